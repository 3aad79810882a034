"""Reading trajectory files by path against the other routes to the same
frames, in one run (O-H g(r), r_max 8 Å, 100 bins, every frame):

- a LAMMPS text dump with an element column: zelt.RDF on the path (zelt's
  dump reader) against a Universe(path, format="LAMMPSDUMP") given to
  zelt.RDF (MDAnalysis's reader) and against ASE's reader
  (ase.io.iread(path, format="lammps-dump-text")) given to zelt.RDF;
- the same frames as PDB + DCD: zelt.RDF on the DCD path with topology=
  (MDAnalysis's reader) against an mdtraj Trajectory loaded from the files;
- the same frames as XYZ (no cell: no g(r), the reading only): the path
  (ASE's reader) against a Universe (MDAnalysis's).

Each route is timed from the path to the g(r), the file opened and read
whole; the g(r) of the routes agree to the precision of the formats.

Sizes can be reduced for a quick run (see --help); the defaults are 10,000
atoms x 200 frames (a dump of 70 MB).

Run: PYTHONPATH=<build>/python /usr/bin/python3 bench/trajectory_files.py [--atoms N --frames F]
"""
import argparse
import os
import shutil
import tempfile
import time
import warnings

warnings.filterwarnings("ignore")

import numpy as np  # noqa: E402

import zelt  # noqa: E402

QUERY, R_MAX, N_BINS = "element O with element H", 8.0, 100


def timed(fn):
    t0 = time.perf_counter()
    result = fn()
    return time.perf_counter() - t0, result


def write_files(directory, n_atoms, n_frames):
    import MDAnalysis as mda

    edge = (n_atoms / 0.1) ** (1.0 / 3.0)
    rng = np.random.default_rng(1)
    symbols = np.array(["O", "H", "H"] * (n_atoms // 3 + 1))[:n_atoms]
    positions = rng.random((n_atoms, 3)) * edge
    frames = []
    for _ in range(n_frames):
        positions = (positions + rng.normal(0.0, 0.1, positions.shape)) % edge
        frames.append(positions.astype(np.float32))
    paths = {k: os.path.join(directory, k) for k in ("walk.lammpstrj", "top.pdb", "walk.dcd", "walk.xyz")}
    ids = np.arange(1, n_atoms + 1)
    types = np.where(symbols == "O", 1, 2)
    with open(paths["walk.lammpstrj"], "w") as f:
        for k, p in enumerate(frames):
            f.write(f"ITEM: TIMESTEP\n{k}\nITEM: NUMBER OF ATOMS\n{n_atoms}\nITEM: BOX BOUNDS pp pp pp\n"
                    f"0 {edge}\n0 {edge}\n0 {edge}\nITEM: ATOMS id type element x y z\n")
            f.write("".join(f"{i} {t} {s} {x:.5f} {y:.5f} {z:.5f}\n"
                            for i, t, s, (x, y, z) in zip(ids, types, symbols, p.tolist())))
    u = mda.Universe.empty(n_atoms, trajectory=True)
    u.add_TopologyAttr("names", symbols)
    u.add_TopologyAttr("elements", symbols)
    u.load_new(np.array(frames), order="fac",
               dimensions=np.tile(np.array([edge] * 3 + [90.0] * 3, np.float32), (n_frames, 1)))
    u.trajectory[0]
    u.atoms.write(paths["top.pdb"])
    for key in ("walk.dcd", "walk.xyz"):
        with mda.Writer(paths[key], n_atoms) as w:
            for _ in u.trajectory:
                w.write(u.atoms)
    return paths


def rdf(trajectory, query=QUERY, **run):
    return zelt.RDF(query, R_MAX, N_BINS).run(trajectory, **run).results.g


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--atoms", type=int, default=10_000)
    parser.add_argument("--frames", type=int, default=200)
    args = parser.parse_args()
    import ase.io
    import MDAnalysis as mda
    import mdtraj

    directory = tempfile.mkdtemp(prefix="zelt-bench-")
    try:
        paths = write_files(directory, args.atoms, args.frames)
        print(f"{args.atoms} atoms x {args.frames} frames; dump {os.path.getsize(paths['walk.lammpstrj']) / 1e6:.0f} MB")
        dump = paths["walk.lammpstrj"]
        rows = [
            ("LAMMPS dump, path (zelt's reader)", lambda: rdf(dump)),
            # MDAnalysis's dump reader reads the types, not the elements.
            ("LAMMPS dump, MDAnalysis Universe", lambda: rdf(mda.Universe(dump, format="LAMMPSDUMP"),
                                                             "type 1 with type 2")),
            ("LAMMPS dump, ASE iread", lambda: rdf(ase.io.iread(dump, format="lammps-dump-text"))),
            ("DCD, path with topology= (MDAnalysis)", lambda: rdf(paths["walk.dcd"], topology=paths["top.pdb"])),
            ("DCD, mdtraj.load", lambda: rdf(mdtraj.load(paths["walk.dcd"], top=paths["top.pdb"]))),
        ]
        results = {}
        for label, fn in rows:
            seconds, g = timed(fn)
            results[label] = g
            print(f"  {label:42s} {seconds:8.2f} s")
        first = next(iter(results.values()))
        for label, g in results.items():
            assert np.allclose(g, first, rtol=0, atol=2e-3 * first.max()), label
        for label, fn in (("XYZ, path (ASE)", lambda: zelt.MSD("element O").run(paths["walk.xyz"])),
                          ("XYZ, MDAnalysis Universe", lambda: zelt.MSD("element O").run(mda.Universe(paths["walk.xyz"])))):
            seconds, _ = timed(fn)
            print(f"  {label:42s} {seconds:8.2f} s")
    finally:
        shutil.rmtree(directory)


if __name__ == "__main__":
    main()
