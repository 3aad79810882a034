"""Times zelt's packing against Packmol on the same boxes (water 4,000 and
benzene 216 at 0.87 g/cm³, tolerance 2.0 Å; Packmol packs inside the box less
a 1 Å margin, as its users do for periodic boxes), prints both build times,
their ratio and the closest heavy atoms of different molecules in both
results; then the build and relax times of polyethylene melts and of an
atactic polystyrene melt (20 chains of 50 units at 1.0 g/cm³), and checks
that build time grows linearly (a 100,000-water box against one of 10,000,
a melt of 200 chains of 500 units against one of 20).

Run: PYTHONPATH=<build>/python /usr/bin/python3 bench/packing.py
(BENCH_SKIP_SCALING=1 leaves out the linear-scaling part.)
Packing with regions, atom constraints and fixed atoms against Packmol:
bench/packing_constraints.py.
"""
import contextlib
import io
import math
import os
import re
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np

import zelt

TOLERANCE = 2.0
AVOGADRO_CM3 = 0.602214076


def box_edge(mass, density):
    return (mass / (density * AVOGADRO_CM3)) ** (1.0 / 3.0)


def template(smiles, directory, name):
    """Elements and positions of a zelt-built molecule (read back from MOL2)."""
    mol = zelt.Molecule.from_smiles(smiles, name=name)
    path = os.path.join(directory, name + ".mol2")
    mol.to_file(path)
    elements, section = [], None
    for line in open(path):
        if line.startswith("@<TRIPOS>"):
            section = line.strip()
            continue
        if section == "@<TRIPOS>ATOM" and line.strip():
            elements.append(line.split()[5].split(".")[0])
    return elements, np.array(mol.get_positions())


MASS = {"H": 1.008, "C": 12.011, "O": 15.999}


def closest_heavy(positions, heavy, molecule, edge):
    """Closest heavy atoms of different molecules, minimum image in a cube."""
    from scipy.spatial import cKDTree

    idx = np.flatnonzero(heavy)
    p = np.mod(positions[idx], edge)
    tree = cKDTree(p, boxsize=edge)
    pairs = tree.query_pairs(3.0, output_type="ndarray")
    pairs = pairs[molecule[idx[pairs[:, 0]]] != molecule[idx[pairs[:, 1]]]]
    if len(pairs) == 0:
        return float("inf")
    d = p[pairs[:, 0]] - p[pairs[:, 1]]
    d -= edge * np.round(d / edge)
    return float(np.sqrt((d * d).sum(1)).min())


def zelt_box(smiles, name, count, density):
    b = zelt.Builder(density=density)
    b.set_tolerance(TOLERANCE)
    b.add_molecule_smiles(name, count, smiles)
    b.build()  # the template is parsed once; the timed build packs only
    start = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        system = b.build()
    return time.perf_counter() - start, system, b.warnings


def packmol_box(elements, positions, count, edge, directory, name):
    xyz = os.path.join(directory, name + "_one.xyz")
    with open(xyz, "w") as f:
        f.write(f"{len(elements)}\n{name}\n")
        for e, (x, y, z) in zip(elements, positions.tolist()):
            f.write(f"{e} {x:.6f} {y:.6f} {z:.6f}\n")
    out = os.path.join(directory, name + "_packed.xyz")
    inp = (f"tolerance {TOLERANCE}\nfiletype xyz\noutput {out}\n"
           f"structure {xyz}\n  number {count}\n  inside cube 1.0 1.0 1.0 {edge - 2.0:.4f}\nend structure\n")
    inp_path = os.path.join(directory, name + ".inp")
    with open(inp_path, "w") as f:
        f.write(inp)
    start = time.perf_counter()
    with open(inp_path) as stdin:  # Packmol wants its input file on standard input
        run = subprocess.run(["packmol"], stdin=stdin, text=True, capture_output=True)
    elapsed = time.perf_counter() - start
    if not os.path.exists(out):
        raise RuntimeError(f"Packmol wrote no result (exit status {run.returncode}):\n{run.stdout[-2000:]}")
    if run.returncode != 0:
        print(f"  (Packmol exit status {run.returncode}: it stopped before reaching the tolerance everywhere)")
    lines = open(out).read().split("\n")[2:]
    packed = np.array([[float(v) for v in line.split()[1:4]] for line in lines if line.strip()])
    return elapsed, packed


def compare(smiles, name, count, density, directory):
    elements, positions = template(smiles, directory, name)
    per = len(elements)
    mass = sum(MASS[e] for e in elements) * count
    edge = box_edge(mass, density)
    heavy = np.array([e != "H" for e in elements] * count)
    molecule = np.repeat(np.arange(count), per)

    t_zelt, system, notes = zelt_box(smiles, name, count, density)
    d_zelt = closest_heavy(np.array(system.get_positions()), heavy, molecule, edge)
    t_pack, packed = packmol_box(elements, positions, count, edge, directory, name)
    d_pack = closest_heavy(packed, heavy, molecule, edge)
    print(f"{name} x {count} in a {edge:.1f} Å box: zelt {t_zelt:.3f} s (closest heavy atoms {d_zelt:.2f} Å"
          f"{'; ' + notes[0] if notes else ''}), Packmol {t_pack:.3f} s (closest {d_pack:.2f} Å, periodic images"
          f" included); Packmol/zelt = {t_pack / t_zelt:.1f}x")
    return t_pack / t_zelt


def bond_lengths(system, edge):
    pos = np.array(system.get_positions())
    bonds = np.array([(int(i), int(j)) for i, j, _ in system.get_bonds()])
    d = pos[bonds[:, 0]] - pos[bonds[:, 1]]
    d -= edge * np.round(d / edge)
    symbols = np.array(system.get_chemical_symbols())
    hydrogen = (symbols[bonds[:, 0]] == "H") | (symbols[bonds[:, 1]] == "H")
    return np.sqrt((d * d).sum(1)), hydrogen


# Rest lengths of polyethylene's bonds in the force field (C_3-C_3, C_3-H_).
PE_REST_CC, PE_REST_CH = 1.514, 1.109


def melt(degree, chains, relax_steps=2000):
    b = zelt.Builder(density=0.85)
    b.add_polymer("pe", chains, degree, "*CC*")
    start = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        system = b.build()
    built = time.perf_counter() - start
    edge = float(np.array(system.get_cell())[0, 0])
    heavy = np.array([s != "H" for s in system.get_chemical_symbols()])
    molecule = np.array(system.get_molecule_indices())
    closest = closest_heavy(np.array(system.get_positions()), heavy, molecule, edge)
    lengths, hydrogen = bond_lengths(system, edge)
    rest = np.where(hydrogen, PE_REST_CH, PE_REST_CC)
    report = io.StringIO()
    start = time.perf_counter()
    with contextlib.redirect_stdout(report):
        b.relax(steps=relax_steps)
    relaxed = time.perf_counter() - start
    reason = re.search(r"Reason: (\S+)", report.getvalue()).group(1)
    after, _ = bond_lengths(b.get_system(), edge)
    print(f"polyethylene melt {chains} x {degree} units at 0.85 g/cm³: build {built:.2f} s (closest heavy atoms of"
          f" different chains {closest:.2f} Å, bonds within {np.abs(lengths - rest).max():.3f} Å of rest;"
          f" {b.warnings[0] if b.warnings else 'no crowding'}), relax ({relax_steps} steps at most) {relaxed:.1f} s:"
          f" {reason}, longest bond {(after / rest).max():.3f} x rest")


def ring_piercings(system, edge):
    """Bonds that pass through a six-membered ring of another part of the
    system: the bond crosses the ring's mean plane inside its hexagon
    (minimum image in a cube)."""
    from scipy.spatial import cKDTree

    pos = np.mod(np.array(system.get_positions()), edge)
    symbols = system.get_chemical_symbols()
    bonds = np.array([(int(i), int(j)) for i, j, _ in system.get_bonds()])
    near = [[] for _ in symbols]
    for i, j in bonds:
        near[i].append(j)
        near[j].append(i)
    rings, seen = [], set()
    for a, s in enumerate(symbols):  # aromatic six-rings: carbons with two ring-carbon neighbours, walked round
        if s != "C" or a in seen:
            continue
        ring, prev, cur = [a], None, a
        for _ in range(6):
            step = [n for n in near[cur] if n != prev and symbols[n] == "C" and
                    sum(symbols[m] == "C" for m in near[n]) >= 2 and len(near[n]) == 3]
            if not step:
                break
            prev, cur = cur, step[0]
            if cur == a:
                break
            ring.append(cur)
        if cur == a and len(ring) == 6:
            rings.append(ring)
            seen.update(ring)
    mid = pos[bonds[:, 0]] + 0.5 * (((pos[bonds[:, 1]] - pos[bonds[:, 0]]) + edge / 2) % edge - edge / 2)
    tree = cKDTree(np.mod(mid, edge), boxsize=edge)
    count = 0
    for ring in rings:
        p = pos[ring[0]] + ((pos[ring] - pos[ring[0]] + edge / 2) % edge - edge / 2)
        centre = p.mean(0)
        normal = np.cross(p[1] - p[0], p[2] - p[0])
        normal /= np.linalg.norm(normal)
        for k in tree.query_ball_point(np.mod(centre, edge), 2.5):
            i, j = bonds[k]
            if i in ring or j in ring:
                continue
            a = centre + ((pos[i] - centre + edge / 2) % edge - edge / 2)
            b = centre + ((pos[j] - centre + edge / 2) % edge - edge / 2)
            da, db = np.dot(a - centre, normal), np.dot(b - centre, normal)
            if da * db >= 0:
                continue
            x = a + (b - a) * (da / (da - db))
            if np.linalg.norm(x - centre) < 1.2:  # inside the hexagon (inner radius of a 1.4 Å ring)
                count += 1
    return count


def polystyrene_melt(chains=20, degree=50, relax_steps=20000):
    """An atactic polystyrene melt at 1.0 g/cm³ built and relaxed to
    convergence: the times, the longest bond against its rest length and
    the bonds through rings."""
    b = zelt.Builder(density=1.0, seed=3)
    b.add_polymer("ps", chains, degree, "*CC(*)c1ccccc1", tacticity="atactic")
    start = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        system = b.build()
    built = time.perf_counter() - start
    edge = float(np.array(system.get_cell())[0, 0])
    report = io.StringIO()
    start = time.perf_counter()
    with contextlib.redirect_stdout(report):
        b.relax(steps=relax_steps)
    relaxed = time.perf_counter() - start
    reason = re.search(r"Reason: (\S+)", report.getvalue()).group(1)
    after = b.get_system()
    lengths, _ = bond_lengths(after, edge)
    # Rest lengths by element pair and order: cumene's, relaxed alone.
    one = zelt.Builder(box_size=[40.0, 40.0, 40.0])
    one.add_molecule_smiles("cumene", 1, "CC(C)c1ccccc1")
    one.build()
    with contextlib.redirect_stdout(io.StringIO()):
        one.relax(steps=2000, threshold=0.01)
    alone = one.get_system()
    rest = {}
    for key, length in zip(bond_keys(alone), bond_lengths(alone, 40.0)[0]):
        rest[key] = max(rest.get(key, 0.0), length)
    ratio = lengths / np.array([rest[key] for key in bond_keys(after)])
    print(f"atactic polystyrene melt {chains} x {degree} units at 1.0 g/cm³: build {built:.2f} s, relax {relaxed:.1f} s"
          f" ({reason}); build + relax {built + relaxed:.1f} s; longest bond {ratio.max():.3f} x its rest length,"
          f" bonds through rings: {ring_piercings(after, edge)}")


def bond_keys(system):
    symbols = system.get_chemical_symbols()
    return [(tuple(sorted((symbols[int(i)], symbols[int(j)]))), float(o)) for i, j, o in system.get_bonds()]


def timed_build(builder):
    start = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        builder.build()
    return time.perf_counter() - start


def scaling(label, make_small, make_large, large_repeats=1):
    """Best of several builds of each size: a build of a few milliseconds
    scatters by a third from run to run and between processes (10,000
    waters: 0.019-0.026 s), so one short timing says little."""
    small = make_small()
    timed_build(small)  # templates parsed once
    t_small = min(timed_build(small) for _ in range(5))
    large = make_large()
    timed_build(large)
    t_large = min(timed_build(large) for _ in range(large_repeats))
    ratio = t_large / (10.0 * t_small)
    print(f"{label}: tenth {t_small:.3f} s, full {t_large:.3f} s, full / (10 x tenth) = {ratio:.2f}"
          f" ({'within' if ratio <= 1.5 else 'beyond'} 1.5)")
    return ratio


def water_builder(n):
    b = zelt.Builder(density=1.0)
    b.add_molecule_smiles("water", n, "O")
    return b


def chain_builder(n):
    b = zelt.Builder(density=0.85)
    b.add_polymer("pe", n, 500, "*CC*")
    return b


def main():
    with tempfile.TemporaryDirectory() as directory:
        ratios = [compare("O", "water", 4000, 1.0, directory),
                  compare("c1ccccc1", "benzene", 216, 0.87, directory)]
    print(f"build time ratio (Packmol/zelt): water {ratios[0]:.1f}x, benzene {ratios[1]:.1f}x")
    melt(20, 48)
    melt(100, 16)
    polystyrene_melt()
    if os.environ.get("BENCH_SKIP_SCALING") != "1":
        scaling("water box 10,000 -> 100,000 molecules", lambda: water_builder(10_000), lambda: water_builder(100_000),
                large_repeats=3)
        scaling("melt 20 -> 200 chains of 500 units", lambda: chain_builder(20), lambda: chain_builder(200))
    return 0


if __name__ == "__main__":
    sys.exit(main())
