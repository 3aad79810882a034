"""Times zelt's constrained packing against Packmol on four classic jobs,
each given to both tools with the same templates, regions, atom constraints,
fixed atoms and clearance (zelt's clearance = Packmol's tolerance = 2.0 Å):

 1. water 15,000 + urea 1,500 mixed in a periodic box (1.0 g/cm³);
 2. a fixed gold slab (fcc, four (100) layers, 6 Å thick) across the middle of
    the box, a water layer (1.0 g/cm³) above it and an octane layer
    (0.70 g/cm³) below it, each held to a box on its side of the slab;
 3. a bilayer of a nonionic surfactant (C12E2, CCCCCCCCCCCCOCCOCCO): the
    hydroxyl oxygen of the head held beyond the leaflet's outer plane, the
    tail's first carbon beyond its inner plane, water boxes on both sides;
 4. a fixed 14-residue peptide (net charge +2, embedded by zelt) at the
    centre of a sphere of water with Na+ and Cl- (2 more Cl- than Na+).

Packmol has no periodicity: it packs inside the same regions, and in the
periodic boxes (jobs 1-3) each region is cut back to 1 Å from the cell's
faces, as its users do for periodic boxes. The fixed atoms are written to a
PDB file that Packmol reads with `fixed 0. 0. 0. 0. 0. 0.`; every other
template is the shape zelt packed (zelt relaxes each template once per
build: Packmol gets the first copy of zelt's result, so both pack the same
rigid bodies; with --tools packmol alone, the zelt-embedded molecule).

Both results are checked by the same code here (NumPy and SciPy, nothing of
zelt): the atom count and elements in the expected order, every atom (or
every atom a constraint names) against its region — in zelt's periodic
boxes where it lands once wrapped into the cell — and the fixed atoms
against their given positions (violations: atoms beyond by more than
0.001 Å, the precision of Packmol's PDB output), and the closest heavy atoms
of different molecules, minimum image in the cell, for both. zelt's time is
the median of three builds after a first (which parses the templates; each
build still relaxes them and packs); Packmol's is its whole run, once.
The ratio Packmol / zelt is printed per job.

Run: PYTHONPATH=<build>/python /usr/bin/python3 bench/packing_constraints.py
     [--jobs 1,2,3,4] [--tools zelt,packmol]
`make bench` runs it with the other scripts; bench/packing.py times the
unconstrained boxes.
"""
import argparse
import math
import os
import subprocess
import sys
import tempfile
import time
import warnings
from dataclasses import dataclass, field
from typing import Optional

import numpy as np
from scipy.spatial import cKDTree

import zelt

TOLERANCE = 2.0  # Å: zelt's clearance, Packmol's tolerance
MARGIN = 1.0  # Å: Packmol's regions kept this far from a periodic cell's faces
SLACK = 1e-3  # Å: a constraint counts as broken beyond this (PDB precision)
SEED = 20261214
AMU_PER_A3 = 0.602214076  # g/cm³ -> amu/Å³
MASS = {"H": 1.008, "C": 12.011, "N": 14.007, "O": 15.999, "S": 32.06, "Na": 22.990, "Cl": 35.45,
        "Au": 196.967}


# ---- the jobs, described once for both tools ----

@dataclass
class Box:
    lo: tuple
    hi: tuple
    atoms: Optional[list] = None  # template indices (0-based) the region holds; None: all
    query: Optional[str] = None  # the same atoms as a zelt selection query (zelt gets this when set)


@dataclass
class Sphere:
    center: tuple
    radius: float
    atoms: Optional[list] = None
    query: Optional[str] = None


@dataclass
class Plane:
    point: tuple
    normal: tuple  # unit
    over: bool  # True: the side the normal points to (Packmol's "over plane")
    atoms: Optional[list] = None
    query: Optional[str] = None


@dataclass
class Component:
    name: str
    elements: list
    positions: np.ndarray  # the template (fixed: the final positions)
    count: int
    regions: list = field(default_factory=list)
    fixed: bool = False
    molecule: object = None  # the zelt Molecule behind the template
    system: object = None  # fixed: a zelt System given to add_system (without one: the molecule, moved)
    whole: bool = False  # the copies' atoms are one molecule for the distance check (a fixed slab)


@dataclass
class Job:
    label: str
    cell: tuple  # orthorhombic, Å
    components: list

    @property
    def n_atoms(self):
        return sum(len(c.elements) * c.count for c in self.components)


def molecule_template(smiles, name):
    mol = zelt.Molecule.from_smiles(smiles, name=name, seed=SEED)
    return mol, list(mol.get_chemical_symbols()), np.array(mol.get_positions())


def copies_for(mass_density, volume, elements):
    """Copies of a molecule that give this density (g/cm³) in this volume (Å³)."""
    return int(mass_density * AMU_PER_A3 * volume / sum(MASS[e] for e in elements))


def smiles_component(smiles, name, count, regions=()):
    mol, elements, positions = molecule_template(smiles, name)
    return Component(name, elements, positions, count, list(regions), molecule=mol)


def water_urea_job():
    water = smiles_component("O", "water", 15000)
    urea = smiles_component("NC(=O)N", "urea", 1500)
    mass = sum(MASS[e] for e in water.elements) * water.count + sum(MASS[e] for e in urea.elements) * urea.count
    edge = round((mass / (1.0 * AMU_PER_A3)) ** (1.0 / 3.0), 2)  # 1.0 g/cm³
    return Job(f"water {water.count} + urea {urea.count}", (edge, edge, edge), [water, urea])


def gold_slab(cells, layers, a=4.08, z0=0.0):
    """(100) layers of fcc gold, cells x cells unit cells each, a/4 in from the
    cell's x and y faces."""
    pos = []
    for k in range(layers):
        offsets = [(0.0, 0.0), (0.5, 0.5)] if k % 2 == 0 else [(0.5, 0.0), (0.0, 0.5)]
        for i in range(cells):
            for j in range(cells):
                for ox, oy in offsets:
                    pos.append(((i + ox + 0.25) * a, (j + oy + 0.25) * a, z0 + k * a / 2))
    return np.array(pos)


def slab_job():
    cells, a, layers = 8, 4.08, 4
    edge = cells * a  # 32.64 Å
    below, above = 34.0, 34.0  # octane and water layers (Å)
    slab_lo = below
    slab = gold_slab(cells, layers, a, z0=slab_lo)
    slab_hi = float(slab[:, 2].max())
    lz = round(slab_hi + above, 2)
    cell = (edge, edge, lz)
    symbols = ["Au"] * len(slab)
    gold = Component("gold", symbols, slab, 1, fixed=True, whole=True,
                     system=zelt.System.from_arrays(symbols, slab, cell=np.diag(cell)))
    water_mol, water_el, water_pos = molecule_template("O", "water")
    octane_mol, octane_el, octane_pos = molecule_template("CCCCCCCC", "octane")
    water_box = Box((0.0, 0.0, slab_hi), (edge, edge, lz))
    octane_box = Box((0.0, 0.0, 0.0), (edge, edge, slab_lo))
    water = Component("water", water_el, water_pos, copies_for(1.0, edge * edge * (lz - slab_hi), water_el),
                      [water_box], molecule=water_mol)
    octane = Component("octane", octane_el, octane_pos, copies_for(0.70, edge * edge * slab_lo, octane_el),
                       [octane_box], molecule=octane_mol)
    return Job(f"Au slab {len(slab)} + water {water.count} above + octane {octane.count} below", cell,
               [gold, water, octane])


def bilayer_job():
    mol, elements, positions = molecule_template("CCCCCCCCCCCCOCCOCCO", "c12e2")
    tail, head = 0, 18  # the first carbon, the hydroxyl oxygen
    assert elements[tail] == "C" and elements[head] == "O"
    reach = float(np.linalg.norm(positions[head] - positions[tail]))
    leaflet = math.ceil(reach) + 4.0  # planes 3 Å in from the leaflet's faces: the head-tail span leans up to ~25°
    edge, water_depth, per_leaflet = 40.0, 14.0, 36
    z1 = water_depth  # lower leaflet z1..z2, upper z2..z3
    z2, z3 = z1 + leaflet, z1 + 2 * leaflet
    lz = z3 + water_depth
    up = (0.0, 0.0, 1.0)
    lower = Component("lower", elements, positions, per_leaflet, [
        Box((0.0, 0.0, z1), (edge, edge, z2)),
        Plane((0.0, 0.0, z1 + 3.0), up, over=False, atoms=[head]),
        Plane((0.0, 0.0, z2 - 3.0), up, over=True, atoms=[tail], query=f"index {tail}"),
    ], molecule=mol)
    upper = Component("upper", elements, positions, per_leaflet, [
        Box((0.0, 0.0, z2), (edge, edge, z3)),
        Plane((0.0, 0.0, z2 + 3.0), up, over=False, atoms=[tail], query=f"index {tail}"),
        Plane((0.0, 0.0, z3 - 3.0), up, over=True, atoms=[head]),
    ], molecule=mol)
    water_mol, water_el, water_pos = molecule_template("O", "water")
    n_water = copies_for(1.0, edge * edge * water_depth, water_el)
    water_lo = Component("water_lo", water_el, water_pos, n_water, [Box((0.0, 0.0, 0.0), (edge, edge, z1))],
                         molecule=water_mol)
    water_hi = Component("water_hi", water_el, water_pos, n_water, [Box((0.0, 0.0, z3), (edge, edge, lz))],
                         molecule=water_mol)
    return Job(f"C12E2 bilayer 2 x {per_leaflet} + water 2 x {n_water}", (edge, edge, lz),
               [lower, upper, water_lo, water_hi])


RESIDUES = {"A": "N[C@@H](C)C(=O)", "K": "N[C@@H](CCCC[NH3+])C(=O)", "E": "N[C@@H](CCC(=O)[O-])C(=O)"}


def solute_job():
    sequence = "AKAEAAKAKAEKAA"
    smiles = "".join(RESIDUES[r] for r in sequence) + "O"
    mol = zelt.Molecule.from_smiles(smiles, name="peptide", seed=SEED)
    elements = list(mol.get_chemical_symbols())
    template = np.array(mol.get_positions())
    charge = int(np.sum(mol.get_formal_charges()))
    reach = float(np.linalg.norm(template - template.mean(0), axis=1).max())
    radius = math.ceil(reach) + 36.0
    edge = 2.0 * radius + 6.0
    center = (edge / 2, edge / 2, edge / 2)
    placed = template - template.mean(0) + np.array(center)
    peptide = Component("peptide", elements, placed, 1, fixed=True, molecule=mol)
    sphere = Sphere(center, radius)
    n_na = 8
    na = smiles_component("[Na+]", "sodium", n_na, [sphere])
    cl = smiles_component("[Cl-]", "chloride", n_na + charge, [sphere])
    water_mol, water_el, water_pos = molecule_template("O", "water")
    solute_mass = sum(MASS[e] for e in elements) + n_na * MASS["Na"] + (n_na + charge) * MASS["Cl"]
    volume = 4.0 / 3.0 * math.pi * radius ** 3
    n_water = int((1.0 * AMU_PER_A3 * volume - solute_mass) / sum(MASS[e] for e in water_el))
    water = Component("water", water_el, water_pos, n_water, [sphere], molecule=water_mol)
    return Job(f"peptide {len(elements)} atoms (+{charge}) in a {radius:.0f} Å sphere of water {n_water}"
               f" + {na.count} Na+ + {cl.count} Cl-", (edge, edge, edge), [peptide, water, na, cl])


JOBS = {1: water_urea_job, 2: slab_job, 3: bilayer_job, 4: solute_job}


# ---- zelt ----

def zelt_region(region):
    atoms = region.query if region.query is not None else region.atoms
    if isinstance(region, Box):
        return zelt.Region.box(region.lo, region.hi, atoms=atoms)
    if isinstance(region, Sphere):
        return zelt.Region.sphere(region.center, region.radius, atoms=atoms)
    return zelt.Region.plane(region.point, region.normal, inside=region.over, atoms=atoms)


def zelt_builder(job):
    b = zelt.Builder(box_size=list(job.cell), seed=SEED)
    b.set_tolerance(TOLERANCE)
    for c in job.components:
        regions = [zelt_region(r) for r in c.regions] or None
        if c.fixed and c.system is not None:
            b.add_system(c.system, fixed=True, name=c.name)
        elif c.fixed:
            b.add_molecule(c.molecule, 1, fixed=True, position=list(c.positions.mean(0)))
        else:
            b.add_molecule(c.molecule, c.count, region=regions)
    return b


def run_zelt(job):
    b = zelt_builder(job)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        b.build()  # templates worked out once; the timed builds pack only
        times = []
        for _ in range(3):
            start = time.perf_counter()
            system = b.build()
            times.append(time.perf_counter() - start)
    elapsed = float(np.median(times))
    return elapsed, list(system.get_chemical_symbols()), np.array(system.get_positions()), b.warnings


def adopt_shapes(job, positions):
    """zelt packs copies of each template as relaxed at the build: Packmol
    gets that same shape (the first copy, made whole by the minimum image
    from its first atom), so both tools pack the same rigid bodies."""
    at = 0
    cell = np.asarray(job.cell)
    for c in job.components:
        n = len(c.elements)
        if not c.fixed and c.count > 0:
            d = positions[at:at + n] - positions[at]
            d -= cell * np.round(d / cell)
            c.positions = d - d.mean(0)
        at += n * c.count


# ---- Packmol ----

def write_pdb(path, elements, positions, resname):
    with open(path, "w") as f:
        for k, (e, (x, y, z)) in enumerate(zip(elements, positions.tolist()), 1):
            f.write(f"HETATM{k % 100000:5d} {e.upper():<4s} {resname[:3].upper():>3s} A   1    "
                    f"{x:8.3f}{y:8.3f}{z:8.3f}  1.00  0.00          {e.upper():>2s}\n")
        f.write("END\n")


def read_pdb(path):
    elements, positions = [], []
    for line in open(path):
        if line.startswith(("ATOM", "HETATM")):
            positions.append((float(line[30:38]), float(line[38:46]), float(line[46:54])))
            e = line[76:78].strip()
            elements.append(e[0] + e[1:].lower())
    return elements, np.array(positions)


def packmol_region(region, cell):
    """Packmol's words for a region, cut back MARGIN from the cell's faces."""
    if isinstance(region, Box):
        lo = [max(l, MARGIN) for l in region.lo]
        hi = [min(h, c - MARGIN) for h, c in zip(region.hi, cell)]
        return "inside box " + " ".join(f"{v:.4f}" for v in lo + hi)
    if isinstance(region, Sphere):
        return "inside sphere " + " ".join(f"{v:.4f}" for v in (*region.center, region.radius))
    d = float(np.dot(region.point, region.normal))
    side = "over" if region.over else "below"
    return f"{side} plane " + " ".join(f"{v:.4f}" for v in (*region.normal, d))


def packmol_input(job, directory, out):
    lines = [f"tolerance {TOLERANCE}", "filetype pdb", f"output {out}", f"seed {SEED % 1000000}", ""]
    whole_cell = Box((0.0, 0.0, 0.0), job.cell)
    for c in job.components:
        path = os.path.join(directory, c.name + ".pdb")
        write_pdb(path, c.elements, c.positions, c.name)
        lines += [f"structure {path}", f"  number {c.count}"]
        if c.fixed:
            lines.append("  fixed 0. 0. 0. 0. 0. 0.")
        else:
            whole = [r for r in c.regions if r.atoms is None]
            picked = [r for r in c.regions if r.atoms is not None]
            for r in whole or [whole_cell]:
                lines.append("  " + packmol_region(r, job.cell))
            for r in picked:
                lines += ["  atoms " + " ".join(str(i + 1) for i in r.atoms),
                          "    " + packmol_region(r, job.cell), "  end atoms"]
        lines += ["end structure", ""]
    return "\n".join(lines)


def run_packmol(job, directory):
    out = os.path.join(directory, "packed.pdb")
    inp = os.path.join(directory, "job.inp")
    with open(inp, "w") as f:
        f.write(packmol_input(job, directory, out))
    start = time.perf_counter()
    with open(inp) as stdin:  # Packmol wants its input file on standard input
        run = subprocess.run(["packmol"], stdin=stdin, text=True, capture_output=True)
    elapsed = time.perf_counter() - start
    notes = []
    if not os.path.exists(out) and os.path.exists(out + "_FORCED"):
        out += "_FORCED"
        notes.append("not converged (FORCED output)")
    if not os.path.exists(out):
        raise RuntimeError(f"Packmol wrote no result (exit status {run.returncode}):\n{run.stdout[-2000:]}")
    if run.returncode != 0:
        notes.append(f"exit status {run.returncode}")
    elements, positions = read_pdb(out)
    return elapsed, elements, positions, notes


# ---- checks (NumPy/SciPy only) ----

def layout(job):
    """Expected elements, and per atom: molecule number, component, template index."""
    elements, molecule, comp, index = [], [], [], []
    m = 0
    for k, c in enumerate(job.components):
        n = len(c.elements)
        for _ in range(c.count):
            elements += c.elements
            molecule += [m] * n
            comp += [k] * n
            index += range(n)
            m += 1
    return elements, np.array(molecule), np.array(comp), np.array(index)


def region_excess(region, p):
    """How far each point lies outside the region (Å; 0 or less: inside)."""
    if isinstance(region, Box):
        return np.maximum(np.asarray(region.lo) - p, p - np.asarray(region.hi)).max(1)
    if isinstance(region, Sphere):
        return np.linalg.norm(p - np.asarray(region.center), axis=1) - region.radius
    signed = (p - np.asarray(region.point)) @ np.asarray(region.normal)
    return -signed if region.over else signed


def wrap(p, cell):
    cell = np.asarray(cell)
    w = np.mod(p, cell)
    return np.where(w >= cell, w - cell, w)


def closest_heavy(elements, positions, molecule, cell):
    """Closest heavy atoms of different molecules, minimum image in the cell."""
    heavy = np.flatnonzero(np.array(elements) != "H")
    p = wrap(positions[heavy], cell)
    tree = cKDTree(p, boxsize=np.asarray(cell))
    pairs = tree.query_pairs(3.0, output_type="ndarray")
    pairs = pairs[molecule[heavy[pairs[:, 0]]] != molecule[heavy[pairs[:, 1]]]]
    if len(pairs) == 0:
        return float("inf")
    d = p[pairs[:, 0]] - p[pairs[:, 1]]
    d -= np.asarray(cell) * np.round(d / np.asarray(cell))
    return float(np.sqrt((d * d).sum(1)).min())


def check(job, elements, positions, periodic):
    """Counts, constraint violations (count, largest excess) and the closest
    heavy atoms of different molecules. periodic: regions are tested on the
    positions wrapped into the cell (zelt's periodic regions)."""
    expected, molecule, comp, index = layout(job)
    if list(elements) != expected or len(positions) != len(expected):
        return {"counts": False, "violations": -1, "excess": float("nan"), "closest": float("nan")}
    for k, c in enumerate(job.components):
        if c.whole:
            molecule[comp == k] = molecule[comp == k].min()
    tested = wrap(positions, job.cell) if periodic else positions
    broken = np.zeros(len(positions), bool)
    excess = 0.0
    for k, c in enumerate(job.components):
        mine = comp == k
        if c.fixed:  # unwrapped: fixed atoms stay exactly where they were given
            e = np.abs(positions[mine] - np.tile(c.positions, (c.count, 1))).max(1)
            broken[np.flatnonzero(mine)[e > SLACK]] = True
            excess = max(excess, float(e.max()))
            continue
        for r in c.regions:
            held = mine & (np.isin(index, r.atoms) if r.atoms is not None else True)
            e = region_excess(r, tested[held])
            broken[np.flatnonzero(held)[e > SLACK]] = True
            excess = max(excess, float(e.max()))
    return {"counts": True, "violations": int(broken.sum()), "excess": excess,
            "closest": closest_heavy(elements, positions, molecule, job.cell)}


# ---- the run ----

def describe(result):
    if not result["counts"]:
        return "-"
    return f"{result['violations']} ({max(result['excess'], 0.0):.3f} Å)"


def run(numbers, tools):
    rows = []
    for n in numbers:
        job = JOBS[n]()
        print(f"job {n}: {job.label}, {job.n_atoms} atoms in a {' x '.join(f'{v:.2f}' for v in job.cell)} Å cell",
              flush=True)
        row = {"job": n, "atoms": job.n_atoms}
        if "zelt" in tools:
            t, el, pos, notes = run_zelt(job)
            row["zelt"] = (t, check(job, el, pos, periodic=True))
            row["zelt notes"] = notes
            if row["zelt"][1]["counts"]:
                adopt_shapes(job, pos)
            print(f"  zelt    {t:8.3f} s{'; ' + '; '.join(notes) if notes else ''}", flush=True)
        if "packmol" in tools:
            with tempfile.TemporaryDirectory() as directory:
                t, el, pos, notes = run_packmol(job, directory)
            row["packmol"] = (t, check(job, el, pos, periodic=False))
            row["packmol notes"] = notes
            print(f"  Packmol {t:8.3f} s{'; ' + '; '.join(notes) if notes else ''}", flush=True)
        rows.append(row)
    print()
    print("closest: heavy atoms of different molecules (Å); broken: atoms beyond their constraint by more than"
          f" {SLACK} Å (largest excess); atoms: count and elements as expected")
    print(f"{'job':>3} {'atoms':>6} {'zelt s':>8} {'Packmol s':>9} {'Packmol/zelt':>12}  {'closest zelt/Packmol':>20}"
          f"  {'broken zelt / Packmol':>26}  {'atoms':>7}")
    for row in rows:
        z, p = row.get("zelt"), row.get("packmol")
        ratio = f"{p[0] / z[0]:.1f}x" if z and p else "-"
        closest = " / ".join(f"{x[1]['closest']:.2f}" if x else "-" for x in (z, p))
        broken = " / ".join(describe(x[1]) if x else "-" for x in (z, p))
        counts = "/".join(("ok" if x[1]["counts"] else "NO") if x else "-" for x in (z, p))
        t_zelt, t_pack = (f"{x[0]:.3f}" if x else "-" for x in (z, p))
        print(f"{row['job']:>3} {row['atoms']:>6} {t_zelt:>8} {t_pack:>9} {ratio:>12}  {closest:>20}  {broken:>26}"
              f"  {counts:>7}")
    for row in rows:
        for tool in ("zelt", "packmol"):
            if row.get(tool + " notes"):
                print(f"job {row['job']}, {tool}: {'; '.join(row[tool + ' notes'])}")
    return rows


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--jobs", default="1,2,3,4", help="comma-separated job numbers (1-4)")
    parser.add_argument("--tools", default="zelt,packmol", help="zelt, packmol or both")
    args = parser.parse_args(argv)
    run([int(n) for n in args.jobs.split(",")], args.tools.split(","))
    return 0


if __name__ == "__main__":
    sys.exit(main())
