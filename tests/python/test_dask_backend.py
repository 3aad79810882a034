"""The Dask backend on a local cluster of 2 worker processes: the same
results as the threads backend (the RDF bit for bit, the MSD within 1e-12
relative), for trajectories in memory, in files and in MDAnalysis
universes; errors on the workers reach the caller."""
import warnings

import pytest

import zelt
from conftest import requires

QUERY_PAIR, R_MAX, N_BINS = "element O with element H", 5.0, 25


@pytest.fixture(scope="module")
def client():
    requires("numpy")
    requires("ase")
    distributed = requires("distributed")
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                       env={"ZELT_NUM_THREADS": "1"})
    try:
        with distributed.Client(cluster) as c:
            yield c
    finally:
        cluster.close(timeout=30)


@pytest.fixture(scope="module")
def frames():
    np = requires("numpy")
    ase = requires("ase")
    rng = np.random.default_rng(17)
    n, box = 48, np.array([12.0, 13.0, 14.0])
    walk = rng.random((n, 3)) * box + np.cumsum(rng.normal(0, 0.5, (19, n, 3)), axis=0)
    return [ase.Atoms(symbols=["O", "H", "H"] * (n // 3), positions=p % (box * (1 + 0.01 * (f % 2))),
                      cell=box * (1 + 0.01 * (f % 2)), pbc=True) for f, p in enumerate(walk)]


def assert_msd_close(got, want):
    np = requires("numpy")
    assert got.time.tolist() == want.time.tolist()
    for key in ("msd", "x", "y", "z"):
        assert np.allclose(got[key], want[key], rtol=1e-12, atol=0), key


@pytest.mark.parametrize("n_parts", [None, 1, 2, 3, 7, 40])
def test_list_of_frames(client, frames, n_parts):
    threads = zelt.RDF(QUERY_PAIR, R_MAX, N_BINS).run(frames).results
    dask = zelt.RDF(QUERY_PAIR, R_MAX, N_BINS).run(frames, backend="dask", client=client, n_parts=n_parts).results
    assert dask.g.tolist() == threads.g.tolist() and dask.counts.tolist() == threads.counts.tolist()
    for method in ("direct", "fft"):
        want = zelt.MSD("element H", max_lag=12, dt=0.5, method=method).run(frames).results
        got = zelt.MSD("element H", max_lag=12, dt=0.5, method=method).run(frames, backend="dask", client=client,
                                                                           n_parts=n_parts).results
        assert_msd_close(got, want)


@pytest.mark.parametrize("start, stop, step", [(3, None, None), (1, 17, 4), (None, None, -2)])
def test_slices_and_files(client, frames, tmp_path, start, stop, step):
    import ase.io

    path = str(tmp_path / "walk.xyz")
    ase.io.write(path, frames, format="extxyz")
    for source in (frames, path):
        if isinstance(source, str) and step is not None and step < 0:
            continue  # a file read with ASE goes forwards only
        threads = zelt.RDF(QUERY_PAIR, R_MAX, N_BINS).run(source, start, stop, step).results
        dask = zelt.RDF(QUERY_PAIR, R_MAX, N_BINS).run(source, start, stop, step, backend="dask", client=client,
                                                       n_parts=3).results
        assert dask.g.tolist() == threads.g.tolist()
        want = zelt.MSD("index 0 to 20").run(source, start, stop, step).results
        got = zelt.MSD("index 0 to 20").run(source, start, stop, step, backend="dask", client=client).results
        assert_msd_close(got, want)


def test_mdanalysis_universe_from_files(client, frames, tmp_path):
    mda = requires("MDAnalysis")
    warnings.filterwarnings("ignore", category=DeprecationWarning)
    from MDAnalysis.coordinates.memory import MemoryReader

    np = requires("numpy")
    n = len(frames[0])
    u = mda.Universe.empty(n, trajectory=True)
    u.add_TopologyAttr("elements", frames[0].get_chemical_symbols())
    dims = [list(f.cell.lengths()) + [90.0] * 3 for f in frames]
    u.load_new(np.array([f.positions for f in frames], dtype=np.float32), format=MemoryReader, order="fac",
               dimensions=np.array(dims, dtype=np.float32))
    top, dcd = str(tmp_path / "top.pdb"), str(tmp_path / "walk.dcd")
    u.atoms.write(top)
    with mda.Writer(dcd, n) as w:
        for _ in u.trajectory:
            w.write(u.atoms)
    from_files = mda.Universe(top, dcd)  # each worker unpickles it and opens the files itself
    for source in (from_files, from_files.atoms[6:40], u):
        threads = zelt.RDF(QUERY_PAIR, R_MAX, N_BINS).run(source).results
        dask = zelt.RDF(QUERY_PAIR, R_MAX, N_BINS).run(source, backend="dask", client=client).results
        assert dask.g.tolist() == threads.g.tolist() and threads.counts.sum() > 0
        assert_msd_close(zelt.MSD("element O", method="fft").run(source, backend="dask", client=client).results,
                         zelt.MSD("element O", method="fft").run(source).results)


def test_results_after_dask_and_merging(client, frames):
    import pickle

    rdf = zelt.RDF(QUERY_PAIR, R_MAX, N_BINS).run(frames[:9], backend="dask", client=client)
    rdf.merge(zelt.RDF(QUERY_PAIR, R_MAX, N_BINS).run(frames[9:], backend="dask", client=client))
    assert rdf.results.g.tolist() == zelt.RDF(QUERY_PAIR, R_MAX, N_BINS).run(frames).results.g.tolist()
    # The MSD's coordinates stay with the workers: its results pickle, but
    # it cannot be extended.
    msd = zelt.MSD("element O").run(frames, backend="dask", client=client)
    copy = pickle.loads(pickle.dumps(msd))
    assert copy.results.msd.tolist() == msd.results.msd.tolist() and copy.n_frames == len(frames)
    for call in (lambda: msd.accumulate(frames), lambda: zelt.MSD("element O").merge(msd)):
        with pytest.raises(ValueError, match="backend='dask'"):
            call()


def test_errors(client, frames, capsys):
    import ase

    rdf = zelt.RDF(QUERY_PAIR, R_MAX, N_BINS).run(frames)
    # A worker's failure reaches the caller; nothing changes.
    short = frames[:10] + [ase.Atoms("O", positions=[[0, 0, 0]], cell=[9, 9, 9], pbc=True)] + frames[10:]
    with pytest.raises(ValueError, match="fewer than the 48 atoms"):
        rdf.run(short, backend="dask", client=client, n_parts=2)
    msd = zelt.MSD("element O").run(frames)
    with pytest.raises(ValueError, match="fewer than the 48 atoms"):
        msd.run(short, backend="dask", client=client)
    assert rdf.n_frames == msd.n_frames == len(frames)
    assert msd.results.msd.tolist() == zelt.compute_msd(frames, "element O")["msd"].tolist()
    # No frames selected: no parts to run, no pairs.
    empty = zelt.RDF(QUERY_PAIR, R_MAX, N_BINS).run(frames, start=100, backend="dask", client=client)
    assert empty.n_frames == 0 and empty.results.counts.sum() == 0
    with pytest.raises(ValueError, match="no frames"):
        zelt.MSD("element O").run(frames, start=100, backend="dask", client=client)
    # A generator cannot be opened again by the workers.
    with pytest.raises(TypeError, match="cannot be reopened"):
        zelt.RDF(QUERY_PAIR).run((f for f in frames), backend="dask", client=client)
    with pytest.raises(TypeError, match="Client"):
        zelt.RDF(QUERY_PAIR).run(frames, backend="dask", client="tcp://127.0.0.1:8786")
    with pytest.raises(ValueError, match="n_parts"):
        zelt.RDF(QUERY_PAIR).run(frames, backend="dask", client=client, n_parts=0)
    # Progress: parts done.
    zelt.RDF(QUERY_PAIR, R_MAX, N_BINS).run(frames, backend="dask", client=client, n_parts=3, progress=True)
    assert "3/3 parts" in capsys.readouterr().err


def test_local_cluster_for_the_call(frames):
    requires("distributed")
    # Without a client, a cluster of worker processes is made for the call
    # and closed afterwards.
    threads = zelt.RDF(QUERY_PAIR, R_MAX, N_BINS).run(frames).results
    dask = zelt.RDF(QUERY_PAIR, R_MAX, N_BINS).run(frames, backend="dask", n_parts=2).results
    assert dask.g.tolist() == threads.g.tolist()


def write_dump(path, frames):
    """A LAMMPS text dump of ASE frames (orthorhombic cells)."""
    with open(path, "w") as f:
        for k, atoms in enumerate(frames):
            lx, ly, lz = atoms.cell.lengths()
            f.write(f"ITEM: TIMESTEP\n{k}\nITEM: NUMBER OF ATOMS\n{len(atoms)}\nITEM: BOX BOUNDS pp pp pp\n"
                    f"0 {lx}\n0 {ly}\n0 {lz}\nITEM: ATOMS id element x y z\n")
            for i, (symbol, p) in enumerate(zip(atoms.get_chemical_symbols(), atoms.positions)):
                f.write(f"{i + 1} {symbol} {p[0]:.6f} {p[1]:.6f} {p[2]:.6f}\n")


def test_files_mdtraj_and_lists_of_files(client, frames, tmp_path):
    mda = requires("MDAnalysis")
    md = requires("mdtraj")
    np = requires("numpy")
    warnings.filterwarnings("ignore", category=DeprecationWarning)
    warnings.filterwarnings("ignore", category=UserWarning)
    n = len(frames[0])
    u = mda.Universe.empty(n, trajectory=True)
    u.add_TopologyAttr("elements", frames[0].get_chemical_symbols())
    u.add_TopologyAttr("names", frames[0].get_chemical_symbols())
    dims = [list(f.cell.lengths()) + [90.0] * 3 for f in frames]
    u.load_new(np.array([f.positions for f in frames], dtype=np.float32), format=mda.coordinates.memory.MemoryReader,
               order="fac", dimensions=np.array(dims, dtype=np.float32))
    top = str(tmp_path / "top.pdb")
    u.atoms.write(top)
    dcds = [str(tmp_path / f"part{k}.dcd") for k in range(2)]
    for path, part in zip(dcds, (slice(0, 8), slice(8, None))):
        with mda.Writer(path, n) as w:
            for _ in u.trajectory[part]:
                w.write(u.atoms)
    dumps = [str(tmp_path / "part0.lammpstrj"), str(tmp_path / "part1.lammpstrj")]
    write_dump(dumps[0], frames[:11])
    write_dump(dumps[1], frames[11:])
    whole = str(tmp_path / "walk.lammpstrj")
    write_dump(whole, frames)
    sources = [
        (whole, {}),
        (dumps, {}),
        ((top, dcds), {}),
        (dcds[0], {"topology": top}),
        (md.load(dcds, top=top), {}),
    ]
    for source, run in sources:
        for start, stop, step in ((None, None, None), (2, 17, 3)):
            threads = zelt.RDF(QUERY_PAIR, R_MAX, N_BINS).run(source, start, stop, step, **run).results
            dask = zelt.RDF(QUERY_PAIR, R_MAX, N_BINS).run(source, start, stop, step, backend="dask", client=client,
                                                           n_parts=3, **run).results
            assert dask.counts.tolist() == threads.counts.tolist() and threads.counts.sum() > 0, source
            assert_msd_close(
                zelt.MSD("element O").run(source, start, stop, step, backend="dask", client=client, **run).results,
                zelt.MSD("element O").run(source, start, stop, step, **run).results)
