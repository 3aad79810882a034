"""Interfaces and solvated solutes: constrained packing in three builds.

1. Water above and octane below a fixed graphite slab in a hexagonal cell
   (the slab's atoms kept as they are, each liquid held to its side).
2. A bilayer of dodecyl sulfate: sulfur heads held to the outer planes and
   chain ends to the middle, with water on both sides and sodium ions at
   0.15 mol/L in the water.
3. A charged solute solvated by ``zelt.solvate``: water around it and
   counter-ions that make the box neutral.

Each box is written as PDB into a directory given on the command line
(default: a new temporary directory), with a line on what it holds.

Run: PYTHONPATH=build/cpython/python /usr/bin/python3 examples/interfaces.py [DIRECTORY]
"""
import math
import os
import sys
import tempfile
import time

import numpy as np

import zelt

directory = sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp(prefix="zelt_interfaces_")
os.makedirs(directory, exist_ok=True)


def report(name: str, system: zelt.System, seconds: float) -> None:
    path = os.path.join(directory, name + ".pdb")
    system.to_file(path)
    print(f"{name}: {system.n_atoms} atoms in {seconds:.2f} s -> {path}")


# 1. Three graphene layers (AB-stacked, 3.35 Å apart) in a hexagonal cell of
#    10 x 10 graphene cells, 60 Å tall; water above, octane below.
a = 2.46
cell = np.array([[10 * a, 0.0, 0.0], [5 * a, 10 * a * math.sqrt(3) / 2, 0.0], [0.0, 0.0, 60.0]])
basis = [(0.0, 0.0), (1 / 3, 1 / 3)]
layers = []
for k in range(3):
    shift = (k % 2) / 3
    for i in range(10):
        for j in range(10):
            for u, v in basis:
                frac = np.array([(i + u + shift) / 10, (j + v + shift) / 10, 0.0])
                layers.append(frac @ cell + [0.0, 0.0, 26.0 + 3.35 * k])
slab = zelt.System.from_arrays(["C"] * len(layers), np.array(layers), cell=cell)
start = time.perf_counter()
builder = zelt.Builder(seed=1)
builder.add_system(slab, name="GRA")
builder.add_molecule_smiles("SOL", smiles="O", molarity=50.0, region=[
    zelt.Region.plane([0, 0, 36.0], [0, 0, 1]), zelt.Region.plane([0, 0, 58.0], [0, 0, -1])])
builder.add_molecule_smiles("OCT", 40, "CCCCCCCC", region=[
    zelt.Region.plane([0, 0, 2.0], [0, 0, 1]), zelt.Region.plane([0, 0, 23.0], [0, 0, -1])])
report("slab_water_octane", builder.build(), time.perf_counter() - start)
print("  ", *builder.notes)

# 2. A bilayer about z = 30 in a 40 x 40 x 60 Å box.
surfactant = "CCCCCCCCCCCCOS(=O)(=O)[O-]"
start = time.perf_counter()
builder = zelt.Builder(box_size=[40.0, 40.0, 60.0], seed=2)
builder.add_molecule_smiles("UP", 25, surfactant, region=[
    zelt.Region.plane([0, 0, 40.0], [0, 0, 1], atoms="element S"),
    zelt.Region.plane([0, 0, 32.0], [0, 0, -1], atoms=[0]),
    zelt.Region.plane([0, 0, 29.0], [0, 0, 1])])
builder.add_molecule_smiles("DOWN", 25, surfactant, region=[
    zelt.Region.plane([0, 0, 20.0], [0, 0, -1], atoms="element S"),
    zelt.Region.plane([0, 0, 28.0], [0, 0, 1], atoms=[0]),
    zelt.Region.plane([0, 0, 31.0], [0, 0, -1])])
water = [zelt.Region.plane([0, 0, 44.0], [0, 0, 1]), zelt.Region.plane([0, 0, 58.0], [0, 0, -1])]
builder.add_molecule_smiles("SOL", 700, "O", region=water)
builder.add_molecule_smiles("NA", 50, "[Na+]", region=water)
report("bilayer", builder.build(), time.perf_counter() - start)

# 3. A peptide with a net charge of +2, solvated in a 30 Å box.
peptide = zelt.Molecule.from_smiles("NCC(=O)NC(CCCC[NH3+])C(=O)NC(CCCC[NH3+])C(=O)NCC(=O)O", name="PEP", seed=3)
start = time.perf_counter()
placed = zelt.Builder(box_size=[30.0, 30.0, 30.0], seed=3)
placed.add_molecule(peptide, fixed=True, position=[15.0, 15.0, 15.0])
solute = placed.build()
box = zelt.solvate(solute, solvent="O", seed=4)
report("solvated_peptide", box, time.perf_counter() - start)
names = box.get_residue_names()
print(f"   {names.count('CL')} Cl- for the solute's +2, water: {names.count('SOL') // 3} molecules")
