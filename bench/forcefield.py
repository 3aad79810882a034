"""Times zelt's force field against RDKit's UFF on periodic boxes of water.

For boxes of 1,500 and 12,000 atoms at liquid density: one energy-and-force
evaluation (through the small C++ program bench_forcefield_eval built next to
the module, since the Python surface has no such call) and a 200-step
System.relax, each with the pool default (num_threads=0) and num_threads=1.
RDKit's UFF gets the same water molecules as one non-periodic molecule, with
the interactions between fragments included (ignoreInterfragInteractions=
False): CalcEnergy + CalcGrad per evaluation and UFFOptimizeMolecule with 200
iterations. RDKit runs on the 1,500-atom box only: its non-bonded list keeps
pairs out to ten times the pair distance, which at 12,000 atoms is tens of
millions of terms.

Then the cost of one call of zelt.Calculator (ASE's get_forces after a
move, so that ASE asks for a new calculation) beside the engine's own
evaluation of the same 10,002-atom water box, best of 30 each (the
calculator's compiled engine called directly in the same process, calls
interleaved, and bench_forcefield_eval), and the overhead of the calculator as a percentage; and the
cost of System.compute_forces, which types the system afresh every call.

Then electrostatics at scale: one energy-and-force evaluation of a
30,000-atom water box with TIP3P's charges and smooth particle-mesh Ewald
(coulomb="pme", accuracy 1e-5, cutoff 6 Å; the calculator's compiled
engine, best of 10) beside LAMMPS on zelt's own input for the same box
(kspace_style pppm at the same accuracy, `mpirun -np <cores> lmp`, the loop
time per step of a 20-step run in which no atom moves, so that every step is
one evaluation), both on every core of the machine, and the ratio.

Then zelt's evaluation beside LAMMPS on the boxes of the engine's speed goal
(water of 3,000 and 30,000 atoms and a 30,000-atom polyethylene melt, each
with and without electrostatics, on one and on two cores; LAMMPS / zelt per
evaluation), and the cost per atom of a relax step from 3,000 to 1,000,002
atoms of water on the pool and on one thread, with each run's peak memory.

Run: PYTHONPATH=<build>/python /usr/bin/python3 bench/forcefield.py
"""
import math
import os
import shutil
import pathlib
import random
import subprocess
import sys
import tempfile
import time
import warnings

import zelt

MOLECULES_PER_A3 = 0.0334  # liquid water
SIZES = (500, 4000)  # molecules: 1,500 and 12,000 atoms
RELAX_STEPS = 200


def water_box(molecules, seed):
    """Whole, randomly oriented water molecules on a jittered cubic lattice."""
    rng = random.Random(seed)
    per_axis = math.ceil(molecules ** (1 / 3))
    edge = (molecules / MOLECULES_PER_A3) ** (1 / 3)
    step = edge / per_axis
    sites = [(i, j, k) for i in range(per_axis) for j in range(per_axis) for k in range(per_axis)]
    rng.shuffle(sites)
    half = math.radians(104.52) / 2
    atoms, bonds = [], []
    for i, j, k in sites[:molecules]:
        o = [(i + 0.5) * step + rng.uniform(-0.2, 0.2), (j + 0.5) * step + rng.uniform(-0.2, 0.2),
             (k + 0.5) * step + rng.uniform(-0.2, 0.2)]
        a, b = rng.uniform(0, 2 * math.pi), rng.uniform(0, 2 * math.pi)
        n = len(atoms)
        atoms.append(("O", tuple(o)))
        for sign in (1, -1):
            x, y, z = 0.9572 * math.sin(half) * sign, 0.9572 * math.cos(half), 0.0
            x, y = x * math.cos(a) - y * math.sin(a), x * math.sin(a) + y * math.cos(a)
            y, z = y * math.cos(b) - z * math.sin(b), y * math.sin(b) + z * math.cos(b)
            atoms.append(("H", (o[0] + x, o[1] + y, o[2] + z)))
        bonds += [(n, n + 1), (n, n + 2)]
    return atoms, bonds, edge


def write_mol2(path, atoms, bonds, edge):
    lines = ["@<TRIPOS>MOLECULE", "water", f"{len(atoms)} {len(bonds)} 1 0 0", "SMALL", "NO_CHARGES", "",
             "@<TRIPOS>ATOM"]
    for k, (e, p) in enumerate(atoms):
        lines.append(f"{k + 1} {e}{k + 1} {p[0]!r} {p[1]!r} {p[2]!r} {e} {k // 3 + 1} WAT 0.0")
    lines.append("@<TRIPOS>BOND")
    for k, (i, j) in enumerate(bonds):
        lines.append(f"{k + 1} {i + 1} {j + 1} 1")
    lines += ["@<TRIPOS>CRYSIN", f"{edge!r} {edge!r} {edge!r} 90.0 90.0 90.0 1 1", ""]
    pathlib.Path(path).write_text("\n".join(lines))


def eval_program():
    build = pathlib.Path(zelt.__file__).resolve().parents[2]  # <build>/python/zelt/__init__.py
    program = build / "bench_forcefield_eval"
    return program if program.exists() else None


def zelt_evaluation(program, path, threads, repeats):
    out = subprocess.run([str(program), str(path), str(repeats), str(threads)], capture_output=True, text=True,
                         check=True).stdout.split()
    return float(out[1])


def zelt_relax(path, threads):
    system = zelt.System.from_file(str(path))
    t0 = time.perf_counter()
    system.relax(steps=RELAX_STEPS, threshold=1e-12, verbose=False, num_threads=threads)
    return time.perf_counter() - t0


def rdkit_molecule(atoms, bonds):
    from rdkit import Chem
    from rdkit.Geometry import Point3D

    mol = Chem.RWMol()
    for element, _ in atoms:
        mol.AddAtom(Chem.Atom(element))
    for i, j in bonds:
        mol.AddBond(i, j, Chem.BondType.SINGLE)
    mol = mol.GetMol()
    Chem.SanitizeMol(mol)
    conf = Chem.Conformer(len(atoms))
    for k, (_, p) in enumerate(atoms):
        conf.SetAtomPosition(k, Point3D(*p))
    mol.AddConformer(conf, assignId=True)
    return mol


def rdkit_times(atoms, bonds, repeats):
    from rdkit.Chem import AllChem

    mol = rdkit_molecule(atoms, bonds)
    t0 = time.perf_counter()
    ff = AllChem.UFFGetMoleculeForceField(mol, ignoreInterfragInteractions=False)
    setup = time.perf_counter() - t0
    ff.CalcEnergy()
    ff.CalcGrad()
    best = math.inf
    for _ in range(repeats):
        t0 = time.perf_counter()
        ff.CalcEnergy()
        ff.CalcGrad()
        best = min(best, time.perf_counter() - t0)
    fresh = rdkit_molecule(atoms, bonds)
    t0 = time.perf_counter()
    AllChem.UFFOptimizeMolecule(fresh, maxIters=RELAX_STEPS, ignoreInterfragInteractions=False)
    optimize = time.perf_counter() - t0
    return setup, best, optimize


def main():
    program = eval_program()
    if program is None:
        print("bench_forcefield_eval not found next to the module: single evaluations are not timed")
    results = {}
    with tempfile.TemporaryDirectory() as tmp:
        for molecules in SIZES:
            atoms, bonds, edge = water_box(molecules, seed=molecules)
            path = pathlib.Path(tmp) / f"water_{len(atoms)}.mol2"
            write_mol2(path, atoms, bonds, edge)
            n = len(atoms)
            print(f"== {n} atoms ({molecules} water molecules, {edge:.2f} Å box, cutoff 6 Å)")
            for threads, label in ((0, "pool default"), (1, "num_threads=1")):
                if program:
                    per_eval = zelt_evaluation(program, path, threads, repeats=20)
                    results[(n, threads)] = per_eval
                    print(f"  zelt {label:<14} evaluation {per_eval * 1e3:9.3f} ms  "
                          f"({per_eval / n * 1e6:.3f} µs/atom)")
                relax = zelt_relax(path, threads)
                print(f"  zelt {label:<14} {RELAX_STEPS}-step relax {relax:9.3f} s")
            if molecules == SIZES[0]:
                try:
                    setup, per_eval, optimize = rdkit_times(atoms, bonds, repeats=5)
                except ImportError:
                    print("  RDKit is not installed: no comparison")
                    continue
                results[(n, "rdkit")] = per_eval
                print(f"  RDKit UFF setup {setup:.3f} s, evaluation {per_eval * 1e3:9.3f} ms "
                      f"({per_eval / n * 1e6:.3f} µs/atom), {RELAX_STEPS}-iteration optimize {optimize:.3f} s")
    small, large = 3 * SIZES[0], 3 * SIZES[1]
    if (small, "rdkit") in results and (small, 0) in results:
        for threads, label in ((0, "pool default"), (1, "num_threads=1")):
            print(f"RDKit / zelt per evaluation at {small} atoms ({label}): "
                  f"{results[(small, 'rdkit')] / results[(small, threads)]:.1f}x")
    if (small, 1) in results and (large, 1) in results:
        for threads, label in ((0, "pool default"), (1, "num_threads=1")):
            ratio = (results[(large, threads)] / large) / (results[(small, threads)] / small)
            print(f"per-atom cost {large} / {small} atoms ({label}): {ratio:.2f}")


CALCULATOR_MOLECULES = 3334  # 10,002 atoms
CALCULATOR_REPEATS = 30


def calculator_call(atoms, repeats):
    """Best times of atoms.get_forces() after a small move of one atom, and,
    interleaved with it (so that both see the same load of the machine), of
    the calculator's compiled engine alone on the same positions."""
    calc = atoms.calc
    engine = calc._engine
    cell = atoms.cell.array
    best_calc = best_engine = math.inf
    atoms.get_forces()  # warm-up: pool threads, buffers, ASE's first-call bookkeeping
    for k in range(repeats):
        atoms.positions[k % len(atoms), 0] += 1e-4
        t0 = time.perf_counter()
        atoms.get_forces()
        best_calc = min(best_calc, time.perf_counter() - t0)
        t0 = time.perf_counter()
        engine.evaluate(atoms.positions, cell, 1.0)
        best_engine = min(best_engine, time.perf_counter() - t0)
    return best_calc, best_engine


def calculator_overhead(program):
    try:
        import ase  # noqa: F401
    except ImportError:
        print("ASE is not installed: the calculator is not timed")
        return
    with tempfile.TemporaryDirectory() as tmp:
        atoms_list, bonds, edge = water_box(CALCULATOR_MOLECULES, seed=11)
        path = pathlib.Path(tmp) / "water_calc.mol2"
        write_mol2(path, atoms_list, bonds, edge)
        system = zelt.System.from_file(str(path))
        n = len(system)
        print(f"== zelt.Calculator on {n} atoms (best of {CALCULATOR_REPEATS} calls)")
        for threads, label in ((0, "pool default"), (1, "num_threads=1")):
            atoms = system.to_ase()
            atoms.calc = zelt.Calculator(system, num_threads=threads)
            per_call, in_process = calculator_call(atoms, CALCULATOR_REPEATS)
            print(f"  {label:<14} calculator {per_call * 1e3:9.3f} ms   engine in the same process "
                  f"{in_process * 1e3:9.3f} ms   calculator / engine {per_call / in_process:.3f} "
                  f"(overhead {100 * (per_call / in_process - 1):+.1f} %)")
            if program:
                engine = zelt_evaluation(program, path, threads, repeats=CALCULATOR_REPEATS)
                print(f"  {label:<14} engine alone (bench_forcefield_eval) {engine * 1e3:9.3f} ms   "
                      f"calculator / engine {per_call / engine:.3f} (overhead {100 * (per_call / engine - 1):+.1f} %)")
            best = math.inf
            for _ in range(5):
                t0 = time.perf_counter()
                system.compute_forces(num_threads=threads)
                best = min(best, time.perf_counter() - t0)
            print(f"  {label:<14} System.compute_forces (typing every call) {best * 1e3:9.3f} ms")


PME_MOLECULES = 10000  # 30,000 atoms
PME_REPEATS = 10
LAMMPS_STEPS = 20


def lammps_loop_time(directory, processes):
    """Seconds per step of LAMMPS on the input in `directory`, or None."""
    lmp = shutil.which("lmp")
    if lmp is None:
        return None
    script = ("include in.system\n"
              "velocity all set 0.0 0.0 0.0\n"
              "fix 1 all nve\n"
              "timestep 0.0\n"
              "thermo_style custom step pe elong\n"
              "run 0\n"
              f"run {LAMMPS_STEPS}\n")
    (pathlib.Path(directory) / "bench.in").write_text(script)
    command = [lmp, "-in", "bench.in", "-log", "bench.log", "-screen", "none", "-nocite"]
    if processes > 1 and shutil.which("mpirun"):
        command = ["mpirun", "--oversubscribe", "--allow-run-as-root", "-np", str(processes)] + command
    proc = subprocess.run(command, cwd=directory, capture_output=True, text=True)
    if proc.returncode != 0:
        print(f"  LAMMPS failed: {proc.stderr.strip()[-500:]}")
        return None
    loops = [line for line in (pathlib.Path(directory) / "bench.log").read_text().splitlines()
             if line.startswith("Loop time of")]
    # "Loop time of 1.234 on 2 procs for 20 steps with 30000 atoms"
    fields = loops[-1].split()
    return float(fields[3]) / int(fields[8])


def pme_against_lammps():
    cores = os.cpu_count() or 1
    with tempfile.TemporaryDirectory() as tmp:
        atoms_list, bonds, edge = water_box(PME_MOLECULES, seed=5)
        path = pathlib.Path(tmp) / "water_pme.mol2"
        write_mol2(path, atoms_list, bonds, edge)
        system = zelt.System.from_file(str(path))
        system.set_charges([-0.834 if s == "O" else 0.417 for s in system.get_chemical_symbols()])
        n = len(system)
        print(f"== {n} atoms ({PME_MOLECULES} water molecules, {edge:.2f} Å box, TIP3P charges, cutoff 6 Å, "
              f"coulomb='pme', accuracy 1e-5, {cores} cores)")
        engine = zelt._zelt._ForceField(system, 6.0, 0, "pme", 1e-5)
        positions = system.get_positions()
        cell = system.get_cell()
        engine.evaluate(positions, cell, 1.0)  # warm-up: pool threads, grid and FFT plans
        best = math.inf
        for _ in range(PME_REPEATS):
            t0 = time.perf_counter()
            engine.evaluate(positions, cell, 1.0)
            best = min(best, time.perf_counter() - t0)
        print(f"  zelt energy + forces (bonded, LJ, PME)  {best * 1e3:9.3f} ms")
        system.to_lammps(str(pathlib.Path(tmp) / "system.data"), str(pathlib.Path(tmp) / "in.system"),
                         coulomb="pme", coulomb_accuracy=1e-5)
        per_step = lammps_loop_time(tmp, cores)
        if per_step is None:
            print("  LAMMPS (`lmp`) is not available: no comparison")
            return
        print(f"  LAMMPS pppm, {cores} processes, per step  {per_step * 1e3:9.3f} ms")
        print(f"LAMMPS / zelt per evaluation with PME at {n} atoms: {per_step / best:.2f}x")


ENGINE_REPEATS = 10


def melt_system(atoms_wanted, charged):
    """A polyethylene melt of about `atoms_wanted` atoms at 0.85 g/cm³ (chains
    of 50 units, 302 atoms each), Gasteiger charges when `charged`."""
    b = zelt.Builder(density=0.85, seed=11, charges="gasteiger" if charged else "none")
    b.add_polymer("pe", max(1, round(atoms_wanted / 302)), 50, "*CC*")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return b.build()


def water_system(molecules, charged, tmp):
    atoms, bonds, edge = water_box(molecules, seed=molecules)
    path = pathlib.Path(tmp) / f"water_{molecules}.mol2"
    write_mol2(path, atoms, bonds, edge)
    system = zelt.System.from_file(str(path))
    if charged:
        system.set_charges([-0.834 if s == "O" else 0.417 for s in system.get_chemical_symbols()])
    return system


def zelt_per_evaluation(system, threads, coulomb):
    engine = zelt._zelt._ForceField(system, 6.0, threads, coulomb, 1e-5)
    positions, cell = system.get_positions(), system.get_cell()
    engine.evaluate(positions, cell, 1.0)  # warm-up: pool threads, grids, FFT plans
    best = math.inf
    for _ in range(ENGINE_REPEATS):
        t0 = time.perf_counter()
        engine.evaluate(positions, cell, 1.0)
        best = min(best, time.perf_counter() - t0)
    return best


def engine_against_lammps():
    """zelt's energy-and-force evaluation beside LAMMPS on zelt's own
    to_lammps input for the same box (the loop time per step of a run in
    which no atom moves, so every step is one evaluation and LAMMPS keeps its
    neighbour list), on one and on two cores, with and without electrostatics
    (TIP3P charges on water, Gasteiger charges on the melt; PME/pppm at
    accuracy 1e-5, cutoff 6 Å)."""
    if shutil.which("lmp") is None:
        print("LAMMPS (`lmp`) is not available: no engine comparison")
        return
    print("== engine per evaluation against LAMMPS (LAMMPS / zelt: above 1, zelt is faster)")
    with tempfile.TemporaryDirectory() as tmp:
        boxes = []
        for charged in (False, True):
            boxes.append((f"water 3,000{' +PME' if charged else ''}", water_system(1000, charged, tmp), charged))
            boxes.append((f"water 30,000{' +PME' if charged else ''}", water_system(10000, charged, tmp), charged))
            boxes.append((f"PE melt 30,000{' +PME' if charged else ''}", melt_system(30000, charged), charged))
        for label, system, charged in boxes:
            coulomb = "pme" if charged else None
            directory = pathlib.Path(tmp) / label.replace(" ", "_").replace(",", "").replace("+", "")
            directory.mkdir()
            system.to_lammps(str(directory / "system.data"), str(directory / "in.system"), coulomb=coulomb,
                             coulomb_accuracy=1e-5)
            for cores in (1, 2):
                ours = zelt_per_evaluation(system, cores, coulomb)
                theirs = lammps_loop_time(directory, cores)
                ratio = f"{theirs / ours:5.2f}x" if theirs else "    -"
                theirs_ms = f"{theirs * 1e3:9.2f}" if theirs else "        -"
                print(f"  {label:<20} {len(system):>7} atoms, {cores} core{'s' if cores > 1 else ' '}: "
                      f"zelt {ours * 1e3:9.2f} ms, LAMMPS {theirs_ms} ms, LAMMPS/zelt {ratio}")


SCALING_SIZES = (1000, 10000, 100000, 333334)  # water molecules: 3,000 to 1,000,002 atoms
SCALING_STEPS = 20


def relax_step_costs():
    """Cost per atom per relax step from 3,000 to 1,000,000 atoms of water,
    on the pool and on one thread, and each run's peak memory (each size in
    its own process, so that the peak is its own). A step's cost is that of
    2k steps less that of k steps from the same box (k = 20 for every size,
    so that every size is timed over the same stretch of its relaxation, when
    atoms move as much and the neighbour list is rebuilt as often), so that
    the set-up of a relaxation (typing, parameters, the first neighbour
    search) is left out; smaller boxes repeat the measurement and keep the
    fastest. The timing process's peak holds three boxes (the builder's, the
    packed box and the copy being relaxed); the "as used" peak is that of a
    process that only builds the box and relaxes it in place for the same
    2k steps (the builder's box and the relaxed one)."""
    print("== relax step cost per atom (a packed water box; peak memory of the process)")
    script = (
        "import resource, sys, time, warnings\n"
        "import zelt\n"
        "n, threads, steps, repeats = (int(a) for a in sys.argv[1:5])\n"
        "b = zelt.Builder(density=1.0, seed=1)\n"
        "b.add_molecule_smiles('w', n, 'O')\n"
        "warnings.simplefilter('ignore')\n"
        "s = b.build()\n"
        "def timed(k):\n"
        "    c = s.__copy__()\n"
        "    t0 = time.perf_counter()\n"
        "    c.relax(steps=k, threshold=1e-12, verbose=False, num_threads=threads)\n"
        "    return time.perf_counter() - t0\n"
        "dt = min(timed(2 * steps) - timed(steps) for _ in range(repeats))\n"
        "print(len(s), dt / steps, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024)\n"
    )
    in_place = (
        "import resource, sys, warnings\n"
        "import zelt\n"
        "n, threads, steps = (int(a) for a in sys.argv[1:4])\n"
        "b = zelt.Builder(density=1.0, seed=1)\n"
        "b.add_molecule_smiles('w', n, 'O')\n"
        "warnings.simplefilter('ignore')\n"
        "s = b.build()\n"
        "s.relax(steps=steps, threshold=1e-12, verbose=False, num_threads=threads)\n"
        "print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024)\n"
    )
    env = dict(os.environ)
    for threads, label in ((0, "pool"), (1, "one thread")):
        first = None
        for molecules in SCALING_SIZES:
            repeats = max(1, min(10, 100000 // molecules))
            out = subprocess.run([sys.executable, "-c", script, str(molecules), str(threads), str(SCALING_STEPS),
                                  str(repeats)], capture_output=True, text=True, env=env)
            if out.returncode != 0:
                print(f"  {molecules} molecules ({label}) failed: {out.stderr.strip()[-300:]}")
                continue
            n, per_step, peak = out.stdout.split()
            n, per_step, peak = int(n), float(per_step), float(peak)
            per_atom = per_step / n * 1e6
            first = first or per_atom
            used = ""
            if threads == 0:
                alone = subprocess.run([sys.executable, "-c", in_place, str(molecules), str(threads),
                                        str(2 * SCALING_STEPS)], capture_output=True, text=True, env=env)
                if alone.returncode == 0:
                    used = f", as used {float(alone.stdout.split()[-1]):.0f} MB"
            print(f"  {label:<10} {n:>9} atoms: {per_step:8.3f} s per step, {per_atom:.3f} µs/atom "
                  f"({per_atom / first:.2f} of the smallest), peak {peak:.0f} MB{used}")


if __name__ == "__main__":
    main()
    calculator_overhead(eval_program())
    pme_against_lammps()
    engine_against_lammps()
    relax_step_costs()
