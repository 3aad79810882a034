"""From SMILES to a LAMMPS run and back to zelt's RDF.

A water-ethanol box is built and relaxed with zelt, written as LAMMPS input
with the same force field, run for 2,000 NVE steps in LAMMPS (the `lmp`
executable), and the trajectory is read back with MDAnalysis for zelt's
O-O g(r). The files go to a directory given on the command line (default:
a new temporary directory).

Run: PYTHONPATH=build/cpython/python /usr/bin/python3 examples/lammps_run.py [DIRECTORY]
"""
import os
import subprocess
import sys
import tempfile

import MDAnalysis as mda

import zelt

directory = sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp(prefix="zelt_lammps_")
os.makedirs(directory, exist_ok=True)

# 1. Build and relax a box (the relaxation prints its report).
builder = zelt.Builder(box_size=[20.0, 20.0, 20.0])
builder.add_molecule_smiles("water", 150, "O")
builder.add_molecule_smiles("ethanol", 25, "CCO")
system = builder.build()
system.relax(steps=500)
print("zelt energy terms (kcal/mol):", system.compute_energy_terms())

# 2. LAMMPS input with the same force field.
system.to_lammps(os.path.join(directory, "system.data"), os.path.join(directory, "in.system"))

# 3. A run script that includes it: check the energies, then NVE at 300 K.
script = """include in.system
thermo_style custom step pe ebond eangle edihed eimp evdwl
run 0
velocity all create 300.0 4928459 mom yes rot yes dist gaussian
timestep 0.5
fix 1 all nve
thermo_style custom step temp pe ke etotal
thermo 200
dump 1 all custom 100 traj.dump id type x y z
dump_modify 1 sort id
run 2000
"""
with open(os.path.join(directory, "run.in"), "w") as f:
    f.write(script)
subprocess.run(["lmp", "-in", "run.in", "-log", "log.lammps"], cwd=directory, check=True,
               stdout=subprocess.DEVNULL)

# 4. Back into zelt: the trajectory through MDAnalysis, oxygens by their type.
data = os.path.join(directory, "system.data")
u = mda.Universe(data, os.path.join(directory, "traj.dump"), format="LAMMPSDUMP")
# LAMMPS data files name no elements; type queries need none, element queries do.
u.add_TopologyAttr("elements", system.get_chemical_symbols())
oxygen_type = next(line.split()[0] for line in open(data) if line.rstrip().endswith("# O_3"))
rdf = zelt.RDF(f"type {oxygen_type}", r_max=8.0, n_bins=80).run(u)
peak = rdf.results.r[rdf.results.g.argmax()]
print(f"{len(u.trajectory)} frames; O-O g(r) peaks at {peak:.2f} Å; files in {directory}")
