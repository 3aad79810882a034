"""zelt.Calculator: ASE's optimizers and integrators on zelt's force field."""
import pytest

import zelt
from conftest import packed_box, requires

EV_PER_KCAL = 0.0433641


@pytest.fixture(scope="module")
def box():
    return packed_box(14.0, [("water", 30, "O"), ("ethanol", 6, "CCO")], relax_steps=0)


@pytest.fixture
def ase_modules():
    requires("numpy")
    return requires("ase")


def test_energy_and_forces_are_zelts_in_ase_units(box, ase_modules):
    np = requires("numpy")
    atoms = box.to_ase()
    atoms.calc = zelt.Calculator(box)
    assert atoms.get_potential_energy() == pytest.approx(box.compute_energy() * EV_PER_KCAL, rel=1e-12)
    assert atoms.get_potential_energy(force_consistent=True) == atoms.get_potential_energy()
    np.testing.assert_allclose(atoms.get_forces(), box.compute_forces() * EV_PER_KCAL, rtol=1e-12, atol=1e-12)
    # New positions and a new cell come from the atoms, not the system.
    rng = np.random.default_rng(7)
    atoms.positions += rng.normal(scale=0.02, size=atoms.positions.shape)
    atoms.set_cell(atoms.cell.array * 1.02, scale_atoms=True)
    moved = zelt.System.from_arrays(box.get_chemical_symbols(), atoms.positions, cell=atoms.cell.array.tolist(),
                                    bonds=box.get_bonds())
    assert atoms.get_potential_energy() == pytest.approx(moved.compute_energy() * EV_PER_KCAL, rel=1e-12)
    np.testing.assert_allclose(atoms.get_forces(), moved.compute_forces() * EV_PER_KCAL, rtol=1e-12, atol=1e-12)
    # The system the calculator was built from is untouched.
    np.testing.assert_array_equal(box.get_positions(), box.to_ase().positions)


def test_thread_counts_and_cutoff(box, ase_modules):
    np = requires("numpy")
    atoms = box.to_ase()
    reference = None
    for n in (1, 2, 0):
        atoms.calc = zelt.Calculator(box, cutoff=7.0, num_threads=n)
        e = atoms.get_potential_energy()
        if reference is None:
            reference = e
        assert e == pytest.approx(reference, rel=1e-10)
    assert reference == pytest.approx(box.compute_energy(cutoff=7.0) * EV_PER_KCAL, rel=1e-10)
    with pytest.raises(ValueError, match="cutoff"):
        zelt.Calculator(box, cutoff=0.0)


def test_fire_lowers_the_energy_of_a_packed_box(box, ase_modules):
    from ase.optimize import FIRE

    atoms = box.to_ase()
    atoms.calc = zelt.Calculator(box)
    before = atoms.get_potential_energy()
    fmax_before = (atoms.get_forces() ** 2).sum(axis=1).max() ** 0.5
    FIRE(atoms, logfile=None).run(fmax=0.05, steps=150)
    after = atoms.get_potential_energy()
    assert after < before - 1.0
    assert (atoms.get_forces() ** 2).sum(axis=1).max() ** 0.5 < fmax_before


def test_velocity_verlet_conserves_energy(ase_modules):
    from ase import units
    from ase.md.velocitydistribution import MaxwellBoltzmannDistribution, Stationary
    from ase.md.verlet import VelocityVerlet

    np = requires("numpy")
    s = packed_box(13.0, [("water", 20, "O"), ("ethanol", 5, "CCO")], relax_steps=400)
    atoms = s.to_ase()
    atoms.calc = zelt.Calculator(s)
    MaxwellBoltzmannDistribution(atoms, temperature_K=300, rng=np.random.default_rng(3))
    Stationary(atoms)
    dyn = VelocityVerlet(atoms, timestep=0.25 * units.fs, logfile=None)
    energies = []
    dyn.attach(lambda: energies.append(atoms.get_total_energy()), interval=10)
    dyn.run(400)
    drift = max(abs(e - energies[0]) for e in energies) / EV_PER_KCAL / len(atoms)
    assert drift < 0.02


def test_mismatched_atoms_are_refused(box, ase_modules):
    calc = zelt.Calculator(box)
    atoms = box.to_ase()
    with pytest.raises(ValueError, match="built for a system of {} atoms".format(len(box))):
        calc.get_potential_energy(atoms[:-1])
    swapped = box.to_ase()
    symbols = swapped.get_chemical_symbols()
    i = symbols.index("H")
    symbols[0], symbols[i] = symbols[i], symbols[0]
    swapped.set_chemical_symbols(symbols)
    with pytest.raises(ValueError, match="atom 0 is H here but O in the system"):
        zelt.Calculator(box).get_potential_energy(swapped)
    partial = box.to_ase()
    partial.pbc = [True, True, False]
    with pytest.raises(ValueError, match="pbc"):
        zelt.Calculator(box).get_potential_energy(partial)
    flat = box.to_ase()
    flat.cell[2] = [0.0, 0.0, 0.0]
    with pytest.raises(ValueError, match="zero volume"):
        zelt.Calculator(box).get_potential_energy(flat)


def test_molecule_without_periodicity(ase_modules):
    b = zelt.Builder(box_size=[20.0, 20.0, 20.0])
    b.add_molecule_smiles("m", 1, "CC(=O)NC")
    b.build()
    s = b.get_system()
    atoms = s.to_ase()
    atoms.pbc = False
    atoms.calc = zelt.Calculator(s)
    # A single molecule far from its images: the same energy with or without
    # the periodic box.
    assert atoms.get_potential_energy() == pytest.approx(s.compute_energy() * EV_PER_KCAL, rel=1e-12)


def test_calculator_is_exported():
    assert "Calculator" in zelt.__all__
    assert zelt.Calculator.__module__ == "zelt"
    assert "eV" in zelt.Calculator.__doc__
