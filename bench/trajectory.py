"""Trajectories at scale, in one run, with the ratios against the peers:

1. RDF from a DCD file: a trajectory of 50,000 atoms × 2,000 frames (waters
   O, H, H at random in a 79.4 Å box, float32, about 1.2 GB) is written with
   MDAnalysis into a temporary directory (removed afterwards). O-O g(r),
   r_max 10 Å, 200 bins (1/3 of the atoms in the group):
   - zelt.RDF(...).run(universe): opening the Universe and reading every
     frame included; peak resident memory of the process;
   - MDAnalysis InterRDF on the same Universe, the same way;
   - zelt.RDF with backend="dask" on a local cluster of 2 worker processes
     (started beforehand; together as many zelt threads as the threads
     backend), run right after the threads backend.
   Each of these runs in a process of its own, so that each peak memory is
   its own.
2. MSD of 1,000 atoms over 20,000 frames (an MDAnalysis Universe in memory):
   zelt.MSD(method="fft") against the direct method on the first 2,000
   frames (times and agreement) and against a NumPy FFT reference on all
   frames (NumPy's own FFT, on the coordinates already in memory).

Sizes can be reduced for a quick run (see --help); the defaults are the full
sizes above.

Run: PYTHONPATH=<build>/python /usr/bin/python3 bench/trajectory.py [--frames N ...]
"""
import argparse
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

warnings.filterwarnings("ignore")

R_MAX, N_BINS, BOX_DENSITY = 10.0, 200, 0.1  # atoms per Å³, about that of water


def peak_rss_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def box_edge(n_atoms):
    return (n_atoms / BOX_DENSITY) ** (1.0 / 3.0)


# ---- work done in child processes ----

def child_write(args):
    """The topology (PDB) and the DCD trajectory."""
    import numpy as np
    import MDAnalysis as mda

    n, frames = args.atoms, args.frames
    edge = box_edge(n)
    u = mda.Universe.empty(n, n_residues=(n + 2) // 3, atom_resindex=np.arange(n) // 3, trajectory=True)
    symbols = np.array(["O", "H", "H"] * ((n + 2) // 3))[:n]
    u.add_TopologyAttr("names", symbols)
    u.add_TopologyAttr("elements", symbols)
    u.add_TopologyAttr("resnames", ["SOL"] * ((n + 2) // 3))
    u.dimensions = [edge, edge, edge, 90.0, 90.0, 90.0]
    rng = np.random.default_rng(1)
    u.atoms.positions = (rng.random((n, 3)) * edge).astype(np.float32)
    u.atoms.write(os.path.join(args.dir, "top.pdb"))
    with mda.Writer(os.path.join(args.dir, "traj.dcd"), n) as w:
        for _ in range(frames):
            u.atoms.positions = (rng.random((n, 3)) * edge).astype(np.float32)
            w.write(u.atoms)
    return {}


def open_universe(args):
    import MDAnalysis as mda

    return mda.Universe(os.path.join(args.dir, "top.pdb"), os.path.join(args.dir, "traj.dcd"))


def child_zelt_rdf(args):
    import numpy as np
    import zelt

    t0 = time.perf_counter()
    rdf = zelt.RDF("element O", r_max=R_MAX, n_bins=N_BINS).run(open_universe(args))
    seconds = time.perf_counter() - t0
    np.save(os.path.join(args.dir, "zelt_g.npy"), rdf.results.g)
    return {"seconds": seconds, "threads": zelt._pool_threads()}


def child_mda_rdf(args):
    import numpy as np
    from MDAnalysis.analysis.rdf import InterRDF

    t0 = time.perf_counter()
    u = open_universe(args)
    oxygens = u.select_atoms("element O")
    ref = InterRDF(oxygens, oxygens, nbins=N_BINS, range=(0.0, R_MAX), exclusion_block=(1, 1)).run()
    seconds = time.perf_counter() - t0
    np.save(os.path.join(args.dir, "mda_g.npy"), ref.results.rdf)
    return {"seconds": seconds, "n": len(oxygens)}


def child_dask_rdf(args):
    import numpy as np
    from distributed import Client, LocalCluster

    import zelt

    # The two workers together run as many zelt threads as the threads
    # backend's pool: half of it each.
    per_worker = max(1, zelt._pool_threads() // 2)
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                      env={"ZELT_NUM_THREADS": str(per_worker)}) as cluster, \
            Client(cluster) as client:
        client.run(lambda: __import__("zelt") and None)  # workers warm: zelt imported
        u = open_universe(args)
        t0 = time.perf_counter()
        rdf = zelt.RDF("element O", r_max=R_MAX, n_bins=N_BINS).run(u, backend="dask", client=client)
        seconds = time.perf_counter() - t0
    np.save(os.path.join(args.dir, "dask_g.npy"), rdf.results.g)
    return {"seconds": seconds, "per_worker": per_worker}


def walk(args):
    import numpy as np

    rng = np.random.default_rng(2)
    # An unwrapped random walk in a box far bigger than the walk: nothing to
    # unwrap for any of the methods.
    steps = rng.normal(0.0, 0.1, (args.msd_frames, args.msd_atoms, 3)).astype(np.float32)
    return 5000.0 + np.cumsum(steps, axis=0, dtype=np.float64).astype(np.float32)


def memory_universe(positions):
    import numpy as np
    import MDAnalysis as mda
    from MDAnalysis.coordinates.memory import MemoryReader

    frames, n = positions.shape[:2]
    u = mda.Universe.empty(n, trajectory=True)
    u.add_TopologyAttr("elements", ["Ar"] * n)
    u.load_new(positions, format=MemoryReader, order="fac",
               dimensions=np.tile(np.array([1e4, 1e4, 1e4, 90, 90, 90], np.float32), (frames, 1)))
    return u


def numpy_fft_msd(x):
    """All-origins MSD of x (frames, atoms, 3) by FFT: per-axis sums of
    squares minus twice the autocorrelation, averaged over the atoms."""
    import numpy as np

    frames, atoms = x.shape[:2]
    x = x - x.mean(axis=0)  # the MSD does not change; the cancellation below shrinks
    n = 2 * frames
    spectrum = np.fft.rfft(x, n=n, axis=0)
    power = (spectrum * spectrum.conj()).real
    del spectrum
    autocorrelation = np.fft.irfft(power, n=n, axis=0)[:frames].sum(axis=(1, 2))
    del power
    squares = (x * x).sum(axis=(1, 2))
    total = 2.0 * squares.sum()
    sums = np.empty(frames)
    for m in range(frames):  # Σ_{k<F-m} x_k² + Σ_{k>=m} x_k²
        if m:
            total -= squares[m - 1] + squares[frames - m]
        sums[m] = total
    lag_counts = frames - np.arange(frames)
    return (sums - 2.0 * autocorrelation) / (lag_counts * atoms)


def child_msd(args):
    import numpy as np

    import zelt

    positions = walk(args)
    u = memory_universe(positions)
    out = {}
    t0 = time.perf_counter()
    fft = zelt.MSD("element Ar", method="fft").run(u).results.msd
    out["fft_seconds"] = time.perf_counter() - t0

    short = args.msd_direct_frames
    t0 = time.perf_counter()
    direct_short = zelt.MSD("element Ar").run(u, stop=short).results.msd
    out["direct_short_seconds"] = time.perf_counter() - t0
    t0 = time.perf_counter()
    fft_short = zelt.MSD("element Ar", method="fft").run(u, stop=short).results.msd
    out["fft_short_seconds"] = time.perf_counter() - t0
    out["fft_vs_direct"] = float(np.max(np.abs(fft_short[1:] - direct_short[1:]) / direct_short[1:]))

    x = positions.astype(np.float64)
    del u, positions
    t0 = time.perf_counter()
    reference = numpy_fft_msd(x)
    out["numpy_seconds"] = time.perf_counter() - t0
    out["fft_vs_numpy"] = float(np.max(np.abs(fft[1:] - reference[1:]) / reference[1:]))
    return out


CHILDREN = {"write": child_write, "zelt-rdf": child_zelt_rdf, "mda-rdf": child_mda_rdf,
            "dask-rdf": child_dask_rdf, "msd": child_msd}


# ---- the parent: runs the children and prints the comparison ----

def run_child(name, args):
    cmd = [sys.executable, os.path.abspath(__file__), "--child", name, "--dir", args.dir,
           "--atoms", str(args.atoms), "--frames", str(args.frames), "--msd-atoms", str(args.msd_atoms),
           "--msd-frames", str(args.msd_frames), "--msd-direct-frames", str(args.msd_direct_frames)]
    done = subprocess.run(cmd, capture_output=True, text=True)
    if done.returncode != 0:
        sys.stderr.write(done.stderr)
        raise SystemExit(f"bench step {name} failed")
    return json.loads(done.stdout.strip().splitlines()[-1])


def main(args):
    import numpy as np

    n, frames = args.atoms, args.frames
    size_gb = n * frames * 12 / 1e9
    print(f"RDF: DCD of {n:,} atoms x {frames:,} frames ({size_gb:.2f} GB) in a {box_edge(n):.1f} A box, "
          f"O-O ({(n + 2) // 3:,} atoms), r_max {R_MAX} A, {N_BINS} bins; {os.cpu_count()} processors")
    t0 = time.perf_counter()
    run_child("write", args)
    print(f"  trajectory written with MDAnalysis in {time.perf_counter() - t0:.1f} s")

    # The two zelt backends back to back (the same load on the machine),
    # then the peer.
    ours = run_child("zelt-rdf", args)
    dask = run_child("dask-rdf", args)
    theirs = run_child("mda-rdf", args)
    print(f"  {'zelt RDF(...).run(universe), threads':<44} {ours['seconds']:8.1f} s   "
          f"peak RSS {ours['peak_rss_mb']:7.0f} MB   ({ours['threads']} pool threads)")
    print(f"  {'MDAnalysis InterRDF(...).run()':<44} {theirs['seconds']:8.1f} s   "
          f"peak RSS {theirs['peak_rss_mb']:7.0f} MB")
    print(f"  zelt is {theirs['seconds'] / ours['seconds']:.1f}x faster, reading included "
          f"(target: at least 5x; zelt's peak RSS target: below 500 MB)")
    g = np.load(os.path.join(args.dir, "zelt_g.npy"))
    g_mda = np.load(os.path.join(args.dir, "mda_g.npy"))
    n_o = theirs["n"]
    # InterRDF divides by n(n-1) pairs, zelt by n²: g_zelt = g_mda (n-1)/n.
    print(f"  agreement: max |g_zelt - g_mda (n-1)/n| = {np.max(np.abs(g - g_mda * (n_o - 1) / n_o)):.1e} "
          f"(g near 1 at large r: {g[150:].mean():.4f})")

    g_dask = np.load(os.path.join(args.dir, "dask_g.npy"))
    print(f"  {'zelt backend=dask, 2 local worker processes':<44} {dask['seconds']:8.1f} s   "
          f"({dask['per_worker']} pool threads each) "
          f"{dask['seconds'] / ours['seconds']:.2f}x the threads backend's time (target: at most 1.3x); "
          f"g {'identical bit for bit' if np.array_equal(g, g_dask) else 'DIFFERENT'}")

    print(f"\nMSD: {args.msd_atoms:,} atoms over {args.msd_frames:,} frames (a Universe in memory), every lag")
    msd = run_child("msd", args)
    print(f"  {'zelt MSD(method=fft).run(universe)':<44} {msd['fft_seconds']:8.2f} s   "
          f"peak RSS {msd['peak_rss_mb']:7.0f} MB (whole step)")
    print(f"  {'NumPy FFT reference (coordinates in memory)':<44} {msd['numpy_seconds']:8.2f} s   "
          f"zelt is {msd['numpy_seconds'] / msd['fft_seconds']:.1f}x faster (target: at least 2x); "
          f"max relative difference {msd['fft_vs_numpy']:.1e}")
    print(f"  first {args.msd_direct_frames:,} frames: direct {msd['direct_short_seconds']:.2f} s, "
          f"fft {msd['fft_short_seconds']:.2f} s ({msd['direct_short_seconds'] / msd['fft_short_seconds']:.1f}x); "
          f"max relative difference {msd['fft_vs_direct']:.1e} (target: below 1e-9)")


def parse():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--atoms", type=int, default=50_000)
    p.add_argument("--frames", type=int, default=2_000)
    p.add_argument("--msd-atoms", type=int, default=1_000)
    p.add_argument("--msd-frames", type=int, default=20_000)
    p.add_argument("--msd-direct-frames", type=int, default=2_000)
    p.add_argument("--child", choices=sorted(CHILDREN), help=argparse.SUPPRESS)
    p.add_argument("--dir", help=argparse.SUPPRESS)
    return p.parse_args()


if __name__ == "__main__":
    args = parse()
    if args.child:
        result = CHILDREN[args.child](args)
        result["peak_rss_mb"] = peak_rss_mb()
        print(json.dumps(result))
    else:
        args.dir = tempfile.mkdtemp(prefix="zelt-bench-")
        start = time.perf_counter()
        try:
            main(args)
        finally:
            shutil.rmtree(args.dir, ignore_errors=True)
        print(f"\n(bench total {time.perf_counter() - start:.0f} s; temporary files removed)")
