"""Electrostatics and stress of the force field: the energy, forces and
virial of the Ewald, particle-mesh and damped shifted force sums against
LAMMPS (`run 0` on zelt's own input), against finite differences of the
energy, and the argument refusals; the ASE calculator's stress."""
import math
import os

import pytest

import zelt
from conftest import ON_PYPY, requires
from test_lammps import needs_lmp, packed, run_lammps

pytestmark = pytest.mark.skipif(ON_PYPY, reason="NumPy is not available under PyPy")

# 1 kcal/mol/Å³ in atm: LAMMPS's pressure conversion of its "real" units.
ATM_PER_KCAL_MOL_A3 = 68568.415

# LAMMPS evaluates erfc with the polynomial of Abramowitz and Stegun 7.1.26
# (absolute error up to 1.5e-7) in coul/long without tables and in coul/dsf;
# the engine uses the exact function. The tests add the difference of the
# two over the pairs within the cutoff to LAMMPS's figure.
EWALD_P = 0.3275911
A1, A2, A3, A4, A5 = 0.254829592, -0.284496736, 1.421413741, -1.453152027, 1.061405429
COULOMB_CONSTANT = 332.06371


def charged_water(system):
    """TIP3P's charges on the water molecules (O -0.834, H +0.417)."""
    np = requires("numpy")
    symbols = system.get_chemical_symbols()
    system.set_charges(np.array([-0.834 if s == "O" else 0.417 for s in symbols]))
    return system


@pytest.fixture(scope="module")
def water():
    # 16 Å: twice a 6 Å cutoff fits, with room.
    return charged_water(packed(16.0, [("water", 130, "O")], relax_steps=300))


@pytest.fixture(scope="module")
def brine():
    """Water with a sodium and a chloride ion: formal charges on the ions."""
    s = packed(16.0, [("water", 120, "O"), ("na", 2, "[Na+]"), ("cl", 2, "[Cl-]")], relax_steps=300)
    np = requires("numpy")
    q = np.array([{"O": -0.834, "H": 0.417, "Na": 1.0, "Cl": -1.0}[e] for e in s.get_chemical_symbols()])
    s.set_charges(q)
    return s


def erfc_polynomial_gap(system, alpha, cutoff):
    """Σ k q_i q_j (erfc_poly(αr) - erfc(αr)) / r over the pairs within the
    cutoff (nearest image, excluded pairs included: LAMMPS takes their bare
    1/r off after the same approximate erfc)."""
    np = requires("numpy")
    erfc = np.vectorize(math.erfc)

    q = system.get_charges()
    d = system.get_all_distances(mic=True)
    i, j = np.triu_indices(len(q), 1)
    r = d[i, j]
    keep = r < cutoff
    r, qq = r[keep], q[i[keep]] * q[j[keep]]
    x = alpha * r
    t = 1.0 / (1.0 + EWALD_P * x)
    poly = t * (A1 + t * (A2 + t * (A3 + t * (A4 + t * A5)))) * np.exp(-x * x)
    return COULOMB_CONSTANT * float(np.sum(qq * (poly - erfc(x)) / r))


def g_ewald(log):
    # "  G vector (1/distance) = 0.41949" in LAMMPS's kspace set-up.
    for line in log.splitlines():
        if "G vector" in line:
            return float(line.split("=")[1].split()[0])
    raise AssertionError("no G vector in the LAMMPS log")


THERMO = ("thermo_style custom pe evdwl ecoul elong pxx pyy pzz pxy pxz pyz\n"
          "thermo_modify format float %.12f\n"
          "dump forces all custom 1 forces.dump id fx fy fz\n"
          "dump_modify forces sort id format float %.12f\n"
          "run 0\n")


def lammps_forces(directory, n):
    np = requires("numpy")
    lines = open(os.path.join(directory, "forces.dump")).read().splitlines()
    start = lines.index("ITEM: ATOMS id fx fy fz") + 1
    rows = np.array([[float(v) for v in line.split()] for line in lines[start:start + n]])
    return rows[np.argsort(rows[:, 0]), 1:]


@needs_lmp
@pytest.mark.parametrize("coulomb, accuracy", [("ewald", 1e-7), ("pme", 1e-7), ("dsf", None)])
def test_energy_forces_and_pressure_equal_lammps(tmp_path, brine, coulomb, accuracy):
    np = requires("numpy")
    kwargs = {"coulomb": coulomb} if accuracy is None else {"coulomb": coulomb, "coulomb_accuracy": accuracy}
    # Without tables LAMMPS's coul/long uses the polynomial everywhere.
    body = ("pair_modify pair coul/long table 0\n" if coulomb != "dsf" else "") + THERMO
    rows, log = run_lammps(str(tmp_path), brine, body, **kwargs)
    lmp = rows[0]
    terms = brine.compute_energy_terms(**kwargs)
    alpha = 0.2 if coulomb == "dsf" else g_ewald(log)
    gap = erfc_polynomial_gap(brine, alpha, 6.0)
    lmp_coulomb = lmp["E_coul"] + lmp["E_long"] - gap
    # Both sides converged far below the tolerances (accuracy 1e-7: the
    # particle mesh against LAMMPS's pppm, two other approximations of the
    # same sum).
    rel = {"ewald": 1e-5, "pme": 1e-5, "dsf": 1e-6}[coulomb]
    assert terms["coulomb"] == pytest.approx(lmp_coulomb, rel=rel)
    assert terms["vdw"] == pytest.approx(lmp["E_vdwl"], rel=1e-6)
    assert terms["total"] == pytest.approx(lmp["PotEng"] - gap, rel=rel)

    forces = brine.compute_forces(**kwargs)
    reference = lammps_forces(str(tmp_path), len(brine))
    scale = np.sqrt(np.mean(reference ** 2))
    # The erfc polynomial moves forces by about 1e-7 of the pair force.
    assert np.sqrt(np.mean((forces - reference) ** 2)) < {"ewald": 1e-4, "pme": 1e-4, "dsf": 1e-4}[coulomb] * scale

    stress = brine.compute_stress(**kwargs)
    pressure = -stress * ATM_PER_KCAL_MOL_A3  # atm, LAMMPS's sign (no kinetic part at rest)
    expected = np.array([[lmp["Pxx"], lmp["Pxy"], lmp["Pxz"]],
                         [lmp["Pxy"], lmp["Pyy"], lmp["Pyz"]],
                         [lmp["Pxz"], lmp["Pyz"], lmp["Pzz"]]])
    # The polynomial's share of the pressure is far below this.
    np.testing.assert_allclose(pressure, expected, atol={"ewald": 1e-4, "pme": 1e-4, "dsf": 1e-4}[coulomb]
                               * np.abs(expected).max())


def strained_energy(system, strain, **kwargs):
    np = requires("numpy")
    s = system.__copy__()
    cell = s.get_cell()
    s.set_cell(cell @ (np.eye(3) + strain), scale_atoms=True)
    return s.compute_energy(**kwargs)


@pytest.mark.parametrize("coulomb", [None, "ewald", "dsf"])
@pytest.mark.parametrize("skewed", [False, True])
def test_stress_is_the_strain_derivative_of_the_energy(brine, coulomb, skewed):
    np = requires("numpy")
    system = brine.__copy__()
    if skewed:
        # The same atoms in a triclinic cell (a sheared box of the same volume).
        system.set_cell([[16.0, 0.0, 0.0], [1.5, 16.0, 0.0], [-1.0, 2.0, 16.0]], scale_atoms=True)
        system.relax(steps=100, verbose=False)
    kwargs = {"coulomb": coulomb, "coulomb_accuracy": 1e-9} if coulomb else {}
    stress = system.compute_stress(**kwargs)
    np.testing.assert_allclose(stress, stress.T, atol=1e-12 * np.abs(stress).max())
    volume = system.get_volume()
    h = 1e-5
    numeric = np.zeros((3, 3))
    for a in range(3):
        for b in range(a, 3):
            e = np.zeros((3, 3))
            e[a, b] = e[b, a] = h / (1 if a == b else 2)
            plus = strained_energy(system, e, **kwargs)
            minus = strained_energy(system, -e, **kwargs)
            numeric[a, b] = numeric[b, a] = (plus - minus) / (2 * h) / volume
    np.testing.assert_allclose(stress, numeric, rtol=0, atol=1e-5 * np.abs(numeric).max())


def test_forces_are_the_gradient_with_electrostatics(brine):
    np = requires("numpy")
    for coulomb in ("ewald", "pme", "dsf"):
        kwargs = {"coulomb": coulomb, "coulomb_accuracy": 1e-8}
        forces = brine.compute_forces(**kwargs)
        positions = brine.get_positions()
        s = brine.__copy__()
        for atom in (0, 1, len(brine) - 1, len(brine) - 3):  # water O and H, an ion of each sign
            for axis in range(3):
                e = []
                for step in (1e-5, -1e-5):
                    p = positions.copy()
                    p[atom, axis] += step
                    s.set_positions(p)
                    e.append(s.compute_energy(**kwargs))
                assert forces[atom, axis] == pytest.approx(-(e[0] - e[1]) / 2e-5, rel=1e-5, abs=1e-4), \
                    (coulomb, atom, axis)


def test_pme_meets_its_accuracy_against_ewald(water):
    np = requires("numpy")
    reference = water.compute_forces(coulomb="ewald", coulomb_accuracy=1e-9)
    e_ref = water.compute_energy_terms(coulomb="ewald", coulomb_accuracy=1e-9)["coulomb"]
    errors = []
    for accuracy in (1e-4, 1e-5, 1e-6):
        forces = water.compute_forces(coulomb="pme", coulomb_accuracy=accuracy)
        rms = np.sqrt(np.mean(np.sum((forces - reference) ** 2, axis=1)))
        assert rms < accuracy * COULOMB_CONSTANT, accuracy
        # The accuracy bounds forces; the energy's error is a sum over the
        # atoms of errors of that size times their charges.
        e = water.compute_energy_terms(coulomb="pme", coulomb_accuracy=accuracy)["coulomb"]
        errors.append(abs(e - e_ref))
        assert errors[-1] < 3 * accuracy * COULOMB_CONSTANT * math.sqrt(len(water)), accuracy
    assert errors[0] > errors[1] > errors[2]


def test_molecule_coulomb_is_the_plain_sum_over_counted_pairs(tmp_path):
    np = requires("numpy")
    m = zelt.Molecule.from_smiles("OCCO", seed=3)
    q = np.linspace(-0.4, 0.4, len(m))
    q -= q.mean()
    m.set_charges(q)
    # Pairs one or two bonds apart are left out; every other pair counts in full.
    m.to_file(str(tmp_path / "m.mol2"))
    bonds = [(i, j) for i, j, _ in zelt.System.from_file(str(tmp_path / "m.mol2")).get_bonds()]
    n = len(m)
    neighbours = [set() for _ in range(n)]
    for i, j in bonds:
        neighbours[i].add(j)
        neighbours[j].add(i)
    p = m.get_positions()
    expected = 0.0
    for i in range(n):
        near = set(neighbours[i])
        for k in neighbours[i]:
            near |= neighbours[k]
        for j in range(i + 1, n):
            if j not in near:
                expected += COULOMB_CONSTANT * q[i] * q[j] / np.linalg.norm(p[i] - p[j])
    for name in ("ewald", "pme"):
        assert m.compute_energy_terms(coulomb=name)["coulomb"] == pytest.approx(expected, rel=1e-12)
    with pytest.raises(ValueError, match="dsf"):
        m.compute_energy(coulomb="dsf")


def test_refusals_change_nothing(water, brine):
    np = requires("numpy")
    neutral = water.__copy__()
    neutral.set_charges(np.zeros(len(neutral)))
    positions = water.get_positions()
    cases = [
        (water, {"coulomb": "pppm"}, ValueError, "coulomb must be None, 'ewald', 'pme' or 'dsf', not 'pppm'"),
        (water, {"coulomb": 1}, TypeError, "coulomb"),
        (water, {"coulomb": "ewald", "coulomb_accuracy": 0.0}, ValueError, "coulomb_accuracy"),
        (water, {"coulomb": "pme", "coulomb_accuracy": 1.5}, ValueError, "coulomb_accuracy"),
        (water, {"coulomb": "pme", "coulomb_accuracy": 1e-12}, ValueError,
         "coulomb_accuracy must lie between 1e-10 and 1, not 1e-12"),
        (water, {"coulomb": "ewald", "cutoff": 9.0}, ValueError, "half the cell's shortest width"),
        (neutral, {"coulomb": "pme"}, ValueError, "every atom's charge is 0"),
    ]
    for system, kwargs, error, message in cases:
        for call in (system.compute_energy, system.compute_energy_terms, system.compute_forces,
                     system.compute_stress):
            with pytest.raises(error, match=message):
                call(**kwargs)
        with pytest.raises(error, match=message):
            system.relax(steps=5, verbose=False, **kwargs)
    np.testing.assert_array_equal(water.get_positions(), positions)


def test_a_charged_box_gets_the_background_and_a_warning(water):
    np = requires("numpy")
    charged = water.__copy__()
    q = charged.get_charges()
    q[0] += 1.0
    charged.set_charges(q)
    with pytest.warns(RuntimeWarning, match=r"net charge of \+1 e"):
        e1 = charged.compute_energy_terms(coulomb="ewald", coulomb_accuracy=1e-9)["coulomb"]
    # The background makes the energy independent of the splitting: sums
    # with another α (another accuracy, the particle mesh) agree within
    # their accuracy (about 1e-4 kcal/mol here). Without it, 1e-8 and 1e-9
    # would differ by k π Q² (1/α₁² − 1/α₂²) / 2V, 0.03 kcal/mol.
    for coulomb in ("ewald", "pme"):
        with pytest.warns(RuntimeWarning):
            e2 = charged.compute_energy_terms(coulomb=coulomb, coulomb_accuracy=1e-8)["coulomb"]
        assert abs(e2 - e1) < 1e-3, coulomb


def test_relax_with_electrostatics_lowers_the_electrostatic_energy():
    np = requires("numpy")
    s = charged_water(packed(16.0, [("water", 130, "O")], relax_steps=50))
    before = s.compute_energy(coulomb="pme")
    s.relax(steps=200, verbose=False, coulomb="pme")
    after = s.compute_energy(coulomb="pme")
    assert after < before
    # The relaxed box's forces with electrostatics are small where the run stopped.
    assert np.abs(s.compute_forces(coulomb="pme")).max() < 50.0


def test_calculator_stress_in_ase_units(brine):
    np = requires("numpy")
    requires("ase")
    from zelt.calculator import KCAL_PER_MOL_IN_EV

    atoms = brine.to_ase()
    atoms.calc = zelt.Calculator(brine, coulomb="ewald", coulomb_accuracy=1e-8)
    stress = atoms.get_stress()  # Voigt: xx yy zz yz xz xy, eV/Å³
    full = brine.compute_stress(coulomb="ewald", coulomb_accuracy=1e-8) * KCAL_PER_MOL_IN_EV
    np.testing.assert_allclose(stress, full.flat[[0, 4, 8, 5, 2, 1]], rtol=1e-9, atol=1e-14)
    # ASE's own check: its numerical stress from cell strains.
    # (its central differences of energies in eV, a strain of 1e-5: good to
    # about 1e-4 of the largest component; the test above holds 1e-5).
    numeric = atoms.calc.calculate_numerical_stress(atoms, d=1e-5)
    np.testing.assert_allclose(stress, numeric, atol=1e-4 * np.abs(numeric).max())
    # A cell filter can use it: one step of a variable-cell optimizer runs and moves the cell.
    from ase.constraints import ExpCellFilter
    from ase.optimize import FIRE

    cell = atoms.cell.array.copy()
    FIRE(ExpCellFilter(atoms), logfile=None).run(fmax=1e-6, steps=3)
    assert not np.allclose(atoms.cell.array, cell)
    # Atoms without periodicity have no stress.
    loose = brine.to_ase()
    loose.pbc = False
    loose.calc = zelt.Calculator(brine, coulomb="ewald")
    from ase.calculators.calculator import PropertyNotImplementedError

    with pytest.raises(PropertyNotImplementedError):
        loose.get_stress()
