"""LAMMPS input written by System.to_lammps, checked by running LAMMPS (the
`lmp` executable) on it: the same energies term by term, a clean NVE run,
and a trajectory that comes back into zelt's analysis."""
import math
import os
import re
import shutil
import subprocess

import pytest

import zelt
from conftest import SMALL_MOL2, requires, write_text

LMP = shutil.which("lmp")
needs_lmp = pytest.mark.skipif(LMP is None, reason="the LAMMPS executable `lmp` is not installed")

# Every term has an exact LAMMPS counterpart except the trigonal, fourfold
# and axial angle forms, which go through a table every 0.1° read by a
# spline; that keeps their energies well within the same tolerance. Their
# forces agree as closely except within 0.06° of a straight angle, where
# LAMMPS bounds 1/sin θ (the trans pairs of a relaxed PF6⁻ are off by up to
# 0.07 kcal/mol/Å there), so forces are compared away from the minimum.
REL = 1e-6


def packed(box, components, polymers=(), relax_steps=600):
    # Seeded: the LAMMPS runs below start from a fixed velocity seed too, so
    # each test sees the same trajectory every time (an unseeded 300 K run
    # of the water-ethanol box brought two oxygens within 2.5 Å in about one
    # run of twenty).
    b = zelt.Builder(box_size=[box, box, box], seed=2024)
    for name, count, smiles in components:
        b.add_molecule_smiles(name, count, smiles)
    for name, count, degree, smiles in polymers:
        b.add_polymer(name, count, degree, smiles)
    b.build()
    b.relax(steps=relax_steps, verbose=False)
    return b.get_system()


@pytest.fixture(scope="module")
def water_ethanol():
    return packed(15.0, [("water", 50, "O"), ("ethanol", 10, "CCO")])


@pytest.fixture(scope="module")
def benzene():
    return packed(16.0, [("benzene", 20, "c1ccccc1")])


@pytest.fixture(scope="module")
def polyethylene():
    return packed(18.0, [], polymers=[("pe", 4, 10, "*CC*")])


@pytest.fixture(scope="module")
def hexafluorophosphate():
    # Octahedral PF6⁻ (fourfold angle form), a group-15 pyramid (its own
    # inversion form), a linear nitrile and sodium ions.
    return packed(16.0, [("pf6", 4, "F[P-](F)(F)(F)(F)F"), ("na", 4, "[Na+]"), ("pme3", 4, "CP(C)C"),
                         ("mecn", 6, "CC#N")])


def run_lammps(directory, system, body, cutoff=6.0, coulomb=None, **write):
    """Writes the system, runs `lmp` on a script that includes the input file
    and adds `body`; returns the thermo rows (dicts by column name)."""
    os.makedirs(directory, exist_ok=True)
    data = os.path.join(directory, "system.data")
    inp = os.path.join(directory, "in.system")
    system.to_lammps(data, inp, cutoff=cutoff, coulomb=coulomb, **write)
    with open(os.path.join(directory, "run.in"), "w") as f:
        f.write("include in.system\n" + body)
    proc = subprocess.run([LMP, "-in", "run.in", "-log", "log.lammps", "-screen", "none", "-nocite"],
                          cwd=directory, capture_output=True, text=True, timeout=300)
    with open(os.path.join(directory, "log.lammps")) as f:
        log = f.read()
    assert proc.returncode == 0, log[-3000:]
    assert "ERROR" not in log, log[-3000:]
    rows, header = [], None
    for line in log.splitlines():
        fields = line.split()
        if fields and fields[0] in ("Step", "PotEng"):
            header = fields
            continue
        if header and len(fields) == len(header):
            try:
                rows.append(dict(zip(header, map(float, fields))))
            except ValueError:
                header = None
        elif header and not fields:
            continue
        else:
            header = None
    return rows, log


SINGLE_POINT = ("thermo_style custom pe ebond eangle edihed eimp evdwl\n"
                "thermo_modify format float %.12f\n"
                "dump forces all custom 1 forces.dump id fx fy fz\n"
                "dump_modify forces sort id format float %.12f\n"
                "run 0\n")


def dumped_forces(directory):
    with open(os.path.join(directory, "forces.dump")) as f:
        lines = f.read().splitlines()
    first = lines.index("ITEM: ATOMS id fx fy fz") + 1
    return [[float(x) for x in line.split()[1:]] for line in lines[first:]]


def assert_same_energies(system, directory, cutoff=6.0, forces=False):
    rows, _ = run_lammps(directory, system, SINGLE_POINT, cutoff=cutoff)
    lmp = rows[0]
    zelt_terms = system.compute_energy_terms(cutoff=cutoff)
    for column, key in (("E_bond", "bond"), ("E_angle", "angle"), ("E_dihed", "torsion"),
                        ("E_impro", "planarity"), ("E_vdwl", "vdw")):
        assert lmp[column] == pytest.approx(zelt_terms[key], rel=REL, abs=1e-6), (column, lmp, zelt_terms)
    if forces:
        import numpy as np

        lmp_forces = np.array(dumped_forces(directory))
        forces = system.compute_forces(cutoff=cutoff)
        scale = max(1.0, float(np.abs(forces).max()))
        assert np.abs(lmp_forces - forces).max() <= 1e-6 * scale
    return lmp, zelt_terms


def requires_numpy():
    try:
        import numpy  # noqa: F401
    except ImportError:
        return False
    return True


def perturbed(system, scale=0.05, seed=3):
    """A copy of the system with every atom displaced a little, so that no
    term sits at its minimum."""
    import copy

    import numpy as np

    moved = copy.deepcopy(system)
    positions = moved.get_positions() + np.random.default_rng(seed).normal(scale=scale, size=(len(moved), 3))
    moved.set_positions(positions)
    return moved


@needs_lmp
@pytest.mark.parametrize("box", ["water_ethanol", "benzene", "polyethylene", "hexafluorophosphate"])
def test_lammps_energies_equal_zelt_terms(box, request, tmp_path):
    system = request.getfixturevalue(box)
    lmp, terms = assert_same_energies(system, str(tmp_path))
    if box == "benzene":
        assert terms["planarity"] > 0.0 and terms["torsion"] > 0.0
    if box == "polyethylene":
        assert terms["torsion"] > 0.0
    if box == "hexafluorophosphate":
        with open(tmp_path / "in.system") as f:
            assert "table" in f.read()


@needs_lmp
@pytest.mark.skipif(not requires_numpy(), reason="NumPy is not available (PyPy)")
@pytest.mark.parametrize("box", ["benzene", "hexafluorophosphate"])
def test_lammps_forces_equal_zelt_forces_away_from_the_minimum(box, request, tmp_path):
    assert_same_energies(perturbed(request.getfixturevalue(box)), str(tmp_path), forces=True)


@needs_lmp
def test_lammps_energies_with_another_cutoff(water_ethanol, tmp_path):
    assert_same_energies(water_ethanol, str(tmp_path), cutoff=7.0)


def triclinic_copy(system, shear, rotation_angles):
    """The system deformed affinely into a sheared cell, the whole turned
    by two rotations (so that a is not along x), and relaxed again."""
    np = requires("numpy")
    cell = np.array(system.get_cell(), dtype=float)
    x = system.get_positions()
    frac = x @ np.linalg.inv(cell)
    new_cell = cell + np.array(shear, dtype=float)
    a, b = rotation_angles
    rz = np.array([[math.cos(a), -math.sin(a), 0], [math.sin(a), math.cos(a), 0], [0, 0, 1]])
    rx = np.array([[1, 0, 0], [0, math.cos(b), -math.sin(b)], [0, math.sin(b), math.cos(b)]])
    r = rx @ rz
    new_cell = new_cell @ r.T
    new_x = frac @ new_cell
    out = zelt.System.from_arrays(system.get_chemical_symbols(), new_x, cell=new_cell.tolist(),
                                  bonds=system.get_bonds())
    out.relax(steps=300, verbose=False)
    return out


@needs_lmp
def test_lammps_energies_in_a_triclinic_cell(water_ethanol, tmp_path):
    np = requires("numpy")
    shear = [[0, 0, 0], [4.0, 0, 0], [-3.0, 2.5, 0]]
    tri = triclinic_copy(water_ethanol, shear, (0.4, -0.3))
    assert_same_energies(tri, str(tmp_path / "small_tilt"))
    # The same lattice given by vectors beyond LAMMPS's tilt limits: the
    # writer reduces them, and LAMMPS sees the same energies.
    cell = np.array(tri.get_cell())
    skewed = cell.copy()
    skewed[1] += 2 * cell[0]
    skewed[2] -= cell[1] - cell[0]
    far = zelt.System.from_arrays(tri.get_chemical_symbols(), tri.get_positions(), cell=skewed.tolist(),
                                  bonds=tri.get_bonds())
    (tmp_path / "large_tilt").mkdir()
    rows, _ = run_lammps(str(tmp_path / "large_tilt"), far, SINGLE_POINT)
    terms = tri.compute_energy_terms()
    for column, key in (("E_bond", "bond"), ("E_angle", "angle"), ("E_dihed", "torsion"), ("E_vdwl", "vdw")):
        assert rows[0][column] == pytest.approx(terms[key], rel=1e-6, abs=1e-6), column


@needs_lmp
@pytest.mark.parametrize("box", ["water_ethanol", "benzene", "hexafluorophosphate"])
def test_nve_run_from_the_relaxed_box(box, request, tmp_path):
    # The tabulated angle forms (benzene's trigonal centres, PF6⁻'s fourfold
    # ones) conserve energy as well as the exact styles.
    system = request.getfixturevalue(box)
    n = len(system)
    rows, log = run_lammps(str(tmp_path), system,
                           "velocity all create 300.0 4928459 mom yes rot yes dist gaussian\n"
                           "timestep 0.5\n"
                           "fix 1 all nve\n"
                           "thermo_style custom step atoms temp etotal pe ke\n"
                           "thermo_modify format float %.8f lost error\n"
                           "thermo 100\n"
                           "run 2000\n")
    steps = [r for r in rows if "Step" in r]
    assert steps[0]["Step"] == 0 and steps[-1]["Step"] == 2000
    assert all(r["Atoms"] == n for r in steps)
    energies = [r["TotEng"] for r in steps]
    drift = max(abs(e - energies[0]) for e in energies)
    assert drift / n < 0.02, energies
    assert all(math.isfinite(r["Temp"]) and 100 < r["Temp"] < 600 for r in steps[1:])


@needs_lmp
def test_coulomb_input_runs(tmp_path):
    np = requires("numpy")
    # NaCl pairs in water: ions carry formal charges; water gets TIP3P-like charges.
    s = packed(16.0, [("water", 60, "O")], relax_steps=200)
    charges = [(-0.834 if sym == "O" else 0.417) for sym in s.get_chemical_symbols()]
    s = zelt.System.from_arrays(s.get_chemical_symbols(), s.get_positions(), cell=np.array(s.get_cell()).tolist(),
                                bonds=s.get_bonds())
    assert s.compute_energy() is not None
    mol2 = str(tmp_path / "charged.mol2")
    s.to_file(mol2)
    # The MOL2 writer keeps charges; set them through the text.
    lines = open(mol2).read().splitlines()
    out, section, k = [], None, 0
    for line in lines:
        if line.startswith("@<TRIPOS>"):
            section = line
        elif section == "@<TRIPOS>ATOM" and line.strip():
            fields = line.split()
            fields[-1] = "{:.4f}".format(charges[k])
            k += 1
            line = " ".join(fields)
        out.append(line)
    open(mol2, "w").write("\n".join(out) + "\n")
    charged = zelt.System.from_file(mol2)
    rows, log = run_lammps(str(tmp_path), charged, "thermo_style custom pe evdwl ecoul elong\nrun 0\n",
                           coulomb=True)
    assert rows[0]["E_vdwl"] == pytest.approx(charged.compute_energy_terms()["vdw"], rel=1e-6, abs=1e-6)
    assert math.isfinite(rows[0]["E_coul"] + rows[0]["E_long"]) and rows[0]["E_long"] != 0.0
    assert "pppm" in log.lower()
    with pytest.raises(ValueError, match="charge"):
        s.to_lammps(str(tmp_path / "a.data"), str(tmp_path / "a.in"), coulomb=True)


def test_data_file_reads_back_in_mdanalysis(water_ethanol, tmp_path):
    np = requires("numpy")
    mda = requires("MDAnalysis")
    data = str(tmp_path / "system.data")
    water_ethanol.to_lammps(data, str(tmp_path / "in.system"))
    u = mda.Universe(data, format="DATA")
    assert len(u.atoms) == len(water_ethanol)
    np.testing.assert_allclose(u.atoms.masses, water_ethanol.get_masses(), rtol=1e-12)
    np.testing.assert_allclose(u.atoms.charges, water_ethanol.get_charges(), rtol=1e-12)
    bonds = sorted(tuple(sorted(b)) for b in u.bonds.indices.tolist())
    assert bonds == sorted(tuple(sorted((i, j))) for i, j, _ in water_ethanol.get_bonds())
    # Molecules: one per connected component (50 waters, 10 ethanols).
    assert len(set(u.atoms.resids)) == 60
    # Same positions up to wrapping: every bond keeps its length.
    x = water_ethanol.get_positions()
    for i, j, _ in water_ethanol.get_bonds()[:20]:
        d_zelt = np.linalg.norm(x[i] - x[j])
        d_mda = mda.lib.distances.calc_bonds(u.atoms.positions[i], u.atoms.positions[j], box=u.dimensions)
        assert d_mda == pytest.approx(d_zelt, abs=1e-4)


@needs_lmp
def test_trajectory_comes_back_to_zelt_rdf(water_ethanol, tmp_path):
    np = requires("numpy")
    mda = requires("MDAnalysis")
    run_lammps(str(tmp_path), water_ethanol,
               "velocity all create 300.0 12345 mom yes rot yes dist gaussian\n"
               "timestep 0.5\n"
               "fix 1 all nve\n"
               "dump 1 all custom 100 traj.dump id type x y z\n"
               "dump_modify 1 sort id\n"
               "run 1000\n")
    data = str(tmp_path / "system.data")
    u = mda.Universe(data, str(tmp_path / "traj.dump"), format="LAMMPSDUMP")
    assert len(u.trajectory) == 11
    # The query's type id is the oxygen type of the data file (label O_3).
    masses = open(data).read().split("Masses")[1].split("Bond Coeffs")[0]
    o_type = int(re.search(r"^(\d+) \S+ # O_3$", masses, re.M).group(1))
    # A data file names no elements: the numeric types alone answer a type query.
    assert not hasattr(u.atoms, "elements") and not hasattr(u.atoms, "names")
    rdf = zelt.RDF("type {}".format(o_type), r_max=6.0, n_bins=60).run(u)
    # The same frames as zelt Systems, queried by element.
    frames = []
    bonds = water_ethanol.get_bonds()
    for ts in u.trajectory:
        cell = mda.lib.mdamath.triclinic_vectors(ts.dimensions)
        frames.append(zelt.System.from_arrays(water_ethanol.get_chemical_symbols(), u.atoms.positions.astype(float),
                                              cell=cell.tolist(), bonds=bonds))
    r, g = zelt.compute_rdf(frames, "element O", r_max=6.0, n_bins=60)
    np.testing.assert_allclose(rdf.results.r, r)
    np.testing.assert_allclose(rdf.results.g, g, rtol=1e-5, atol=1e-6)
    # Liquid-like structure without electrostatics: the first O–O peak near
    # the Lennard-Jones minimum of 3.5 Å, and no pair much closer.
    peak = r[np.argmax(g)]
    assert 3.0 < peak < 4.2
    assert g[r < 2.5].max() == 0.0


@needs_lmp
def test_dump_names_elements_from_the_input_variable(hexafluorophosphate, tmp_path):
    # Two carbon types (C_3, C_1) share an element; every type names its own.
    run_lammps(str(tmp_path), hexafluorophosphate,
               "dump 1 all custom 1 elements.dump id type element x y z\n"
               "dump_modify 1 sort id element ${elements}\n"
               "run 0\n")
    lines = (tmp_path / "elements.dump").read_text().splitlines()
    header = lines.index("ITEM: ATOMS id type element x y z")
    rows = [line.split() for line in lines[header + 1:]]
    assert [int(r[0]) for r in rows] == list(range(1, len(hexafluorophosphate) + 1))
    assert [r[2] for r in rows] == hexafluorophosphate.get_chemical_symbols()
    # One name per type, in type order, as the input file defines them.
    variable = re.search(r'^variable\s+elements\s+string\s+"([^"]*)"$', (tmp_path / "in.system").read_text(), re.M)
    names = variable.group(1).split()
    types = {int(r[1]) for r in rows}
    assert len(names) == len(types) == max(types) and names.count("C") == 2
    assert all(names[int(r[1]) - 1] == r[2] for r in rows)


@needs_lmp
def test_element_dump_reads_in_mdanalysis(water_ethanol, tmp_path):
    np = requires("numpy")
    mda = requires("MDAnalysis")
    run_lammps(str(tmp_path), water_ethanol,
               "dump 1 all custom 1 traj.dump id type element x y z\n"
               "dump_modify 1 sort id element ${elements}\n"
               "run 0\n")
    # The element column between type and x leaves the coordinates as the
    # data file has them.
    data = mda.Universe(str(tmp_path / "system.data"), format="DATA")
    u = mda.Universe(str(tmp_path / "system.data"), str(tmp_path / "traj.dump"), format="LAMMPSDUMP")
    assert len(u.trajectory) == 1
    np.testing.assert_allclose(u.atoms.positions, data.atoms.positions, atol=1e-4)


def test_files_and_refusals(small_system, tmp_path):
    data, inp = str(tmp_path / "small.data"), str(tmp_path / "in.small")
    small_system.to_lammps(data, inp, cutoff=5.0)
    text = open(data).read()
    assert "3 atoms" in text and "2 bonds" in text and "1 angles" in text
    # Charges as stored; the carbonyl carbon is an sp2 centre with only two
    # neighbours here, so no improper.
    lines = [line for line in text.split("Atoms # full")[1].split("Bonds")[0].splitlines() if line.strip()]
    assert [float(line.split()[3]) for line in lines] == [-0.1, 0.2, -0.3]
    # Each atom line ends with its residue name, which LAMMPS takes for a comment.
    assert [line.split("#")[1] for line in lines] == [" small"] * 3
    assert "0 impropers" in text
    written = (open(data).read(), open(inp).read())
    assert "pair_style      lj/mdf 4.5 5" in written[1] and "read_data       small.data" in written[1]

    zero = zelt.System.from_file(write_text(tmp_path / "flat.mol2",
                                            SMALL_MOL2.replace("   14.0000    90.0000", "    0.0000    90.0000")))
    unknown = zelt.System.from_file(write_text(tmp_path / "xx.mol2",
                                               SMALL_MOL2.replace("O.2 ", "Xx  ").replace(" O1 ", " Xx1")))
    for system, kwargs, error, message in (
            (zero, {}, ValueError, "zero volume"),
            (unknown, {}, ValueError, "atom 2 \\(element 'Xx'\\) cannot be typed"),
            (small_system, {"cutoff": 0.0}, ValueError, "cutoff"),
            (small_system, {"cutoff": float("nan")}, ValueError, "cutoff"),
    ):
        with pytest.raises(error, match=message):
            system.to_lammps(data, inp, **kwargs)
    with pytest.raises(ValueError, match="same file"):
        small_system.to_lammps(data, data)
    with pytest.raises(TypeError):
        small_system.to_lammps(data, inp, coulomb=1)
    with pytest.raises(FileNotFoundError, match="missing"):
        small_system.to_lammps(data, str(tmp_path / "missing" / "in.small"))
    with pytest.raises(ValueError, match="zero volume"):
        zero.compute_energy()
    # Nothing written by the failed calls: the files are those of the first call, alone.
    assert (open(data).read(), open(inp).read()) == written
    assert sorted(p.name for p in tmp_path.iterdir()) == ["flat.mol2", "in.small", "small.data", "small.mol2", "xx.mol2"]
