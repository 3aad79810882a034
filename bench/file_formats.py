"""Times zelt's PDB and GRO writing and reading on a box of a million atoms
(333,334 waters with their bonds, so that the PDB carries 666,668 bonds in
CONECT records and hybrid-36 serials), and MDAnalysis reading the same GRO
file (it does not read hybrid-36 CONECT records), and prints the times and
file sizes.

Run: PYTHONPATH=<build>/python /usr/bin/python3 bench/file_formats.py
(BENCH_FORMAT_ATOMS sets the number of atoms, default 1,000,000.) The best
of three rounds is reported for zelt, one round for MDAnalysis.
"""
import os
import tempfile
import time
import warnings

import numpy as np

import zelt

warnings.filterwarnings("ignore")

ATOMS = int(os.environ.get("BENCH_FORMAT_ATOMS", 1_000_000))


def water_box(n_atoms):
    waters = (n_atoms + 2) // 3
    edge = (waters / 0.0334) ** (1.0 / 3.0)  # liquid water: 0.0334 molecules/Å³
    rng = np.random.default_rng(1)
    positions = np.repeat(rng.uniform(0.0, edge, size=(waters, 3)), 3, axis=0)
    positions[1::3] += [0.957, 0.0, 0.0]
    positions[2::3] += [-0.240, 0.927, 0.0]
    bonds = [(3 * k, 3 * k + j) for k in range(waters) for j in (1, 2)]
    return zelt.System.from_arrays(["O", "H", "H"] * waters, positions, cell=[edge] * 3, bonds=bonds)


def best(fn, rounds=3):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return min(times), result


def main():
    system = water_box(ATOMS)
    print(f"{system.n_atoms:,} atoms, {len(system.get_bonds()):,} bonds")
    with tempfile.TemporaryDirectory() as directory:
        for fmt in ("pdb", "gro"):
            path = os.path.join(directory, f"box.{fmt}")
            written, _ = best(lambda: system.to_file(path))
            read, back = best(lambda: zelt.System.from_file(path))
            assert back.n_atoms == system.n_atoms
            line = (f"{fmt.upper()}: {os.path.getsize(path) / 1e6:.0f} MB; zelt writes in {written:.2f} s, "
                    f"reads in {read:.2f} s")
            if fmt == "gro":
                import MDAnalysis as mda

                start = time.perf_counter()
                u = mda.Universe(path)
                line += f"; MDAnalysis reads in {time.perf_counter() - start:.2f} s"
                assert len(u.atoms) == system.n_atoms
            print(line)


if __name__ == "__main__":
    main()
