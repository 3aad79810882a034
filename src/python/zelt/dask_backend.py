"""The Dask backend of the analysis objects (imported only when asked for).

The work is cut into parts that run where the Dask workers are: the RDF
splits the selected frames into contiguous pieces, the MSD splits the
group's atoms (each part reads every frame of its atoms). Each worker opens
its own reader from a picklable description of the trajectory (a file path
is opened again, an MDAnalysis Universe or AtomGroup is pickled, a list of
frames is sent piece by piece) and returns a small partial result:

- RDF: the integer histogram, the exact sum of the cell volumes and the
  frame count; merged, they give the threads backend's g(r) bit for bit;
- MSD: per-lag sums of squared displacements over the part's atoms; added
  in part order and divided once, they give the threads backend's MSD to
  rounding (about 1e-15 relative).
"""
import contextlib
import operator
import os

from . import _zelt, sources
from .progress import Progress
from .results import Results


def _import_distributed():
    try:
        import distributed
    except ImportError as e:
        raise ImportError("backend='dask' needs Dask's distributed scheduler (the Python package "
                          "'distributed'; on Debian: python3-dask and python3-distributed)") from e
    return distributed


@contextlib.contextmanager
def _client_for(client, n_parts):
    """The given client, or a local cluster of worker processes for this
    call (one per processor, or n_parts if fewer), closed afterwards."""
    if client is not None:
        yield client
        return
    distributed = _import_distributed()
    cpus = os.cpu_count() or 1
    n_workers = max(1, min(cpus, n_parts or cpus))
    env = {}
    if "ZELT_NUM_THREADS" not in os.environ:
        env["ZELT_NUM_THREADS"] = str(max(1, cpus // n_workers))
    cluster = distributed.LocalCluster(n_workers=n_workers, threads_per_worker=1, processes=True,
                                       dashboard_address=None, env=env)
    try:
        with distributed.Client(cluster) as own:
            yield own
    finally:
        cluster.close()


def run(analysis, trajectory, start, stop, step, client, n_parts, progress, topology=None):
    distributed = _import_distributed()
    if client is not None and not isinstance(client, distributed.Client):
        raise TypeError(f"client must be a dask.distributed.Client, not '{type(client).__name__}'")
    if n_parts is not None and (isinstance(n_parts, bool) or operator.index(n_parts) < 1):
        raise ValueError("n_parts must be a positive int")
    source = sources.open_source(trajectory, topology)
    groups, n_atoms = analysis._groups(source), source.n_atoms
    frames = source.frames(start, stop, step)
    with _client_for(client, n_parts) as c:
        if n_parts is None:
            n_parts = max(1, sum(c.nthreads().values()))
        bar = Progress(f"zelt {type(analysis).__name__} on Dask", "parts", None, enabled=bool(progress))
        try:
            analysis._run_dask(__import__(__name__, fromlist=["_"]), source, frames, groups, n_atoms, c,
                               operator.index(n_parts), bar)
        finally:
            bar.close()


def _gather(client, futures, bar):
    """Results of the futures in order; the first failure cancels the rest
    and is raised."""
    distributed = _import_distributed()
    bar.total = len(futures)
    bar.update(0)
    try:
        for future in distributed.as_completed(futures):
            if future.status == "error":
                future.result()  # raises the worker's exception
            bar.update(1)
        return client.gather(futures)
    except BaseException:
        client.cancel(futures)
        raise


def _frames_of(source, frames):
    return source.frames(None, None, None) if frames is None else frames


# ---- RDF: frames split into parts ----

def rdf_part(description, frames, a, b, n_atoms, r_max, n_bins, chunk_frames):
    """On a worker: the RDF state of one piece of the frames."""
    source = sources.reopen(description)
    state = _zelt._RdfState(a, b, n_atoms, r_max, n_bins)
    source.read(state, _frames_of(source, frames), chunk_frames, None)
    return state.state()


def run_rdf(analysis, source, frames, groups, n_atoms, client, n_parts, bar):
    a, b = groups
    futures = [client.submit(rdf_part, description, part, a, b, n_atoms, analysis.r_max, analysis.n_bins,
                             analysis.chunk_frames, pure=False)
               for description, part in source.split(frames, n_parts)]
    state = _zelt._RdfState(a, b, n_atoms, analysis.r_max, analysis.n_bins)
    for saved in _gather(client, futures, bar):
        state.merge(_zelt._RdfState.from_state(saved))
    analysis._install(state, (groups, n_atoms))


# ---- MSD: the group's atoms split into parts ----

def msd_part(description, frames, group, n_atoms, max_lag, method, chunk_frames):
    """On a worker: per-lag sums over one piece of the group's atoms."""
    source = sources.reopen(description)
    frames = _frames_of(source, frames)
    state = _zelt._MsdState(group, n_atoms)
    if isinstance(frames, range):
        state.reserve(len(frames))
    source.read(state, frames, chunk_frames, None)
    x, y, z = state.sums(max_lag, method)
    return x, y, z, state.n_frames


def run_msd(analysis, source, frames, group, n_atoms, client, n_parts, bar):
    description, frames = source.whole(frames)
    m = len(group)
    n_parts = max(1, min(n_parts, m))
    pieces = [group[m * k // n_parts: m * (k + 1) // n_parts] for k in range(n_parts)]
    futures = [client.submit(msd_part, description, frames, piece, n_atoms, analysis.max_lag, analysis.method,
                             analysis.chunk_frames, pure=False)
               for piece in pieces]
    parts = _gather(client, futures, bar)
    n_frames = parts[0][3]
    if any(part[3] != n_frames for part in parts):
        raise RuntimeError("The Dask workers read different numbers of frames: "
                           f"{sorted({part[3] for part in parts})}")
    sums = [list(axis) for axis in parts[0][:3]]
    for part in parts[1:]:
        for total, more in zip(sums, part[:3]):
            for i, value in enumerate(more):
                total[i] += value
    results = _zelt._msd_from_sums(sums[0], sums[1], sums[2], n_frames, m, analysis.dt)
    analysis._install_detached(Results(results), n_frames, (group, n_atoms))
