"""Isotopes: the mass number written in a SMILES bracket atom, or set on an
RDKit atom, stays with the atom; its mass follows it, and it goes through
SD/MOL files, pickling, RDKit and ASE. RDKit's masses are the reference."""

import pickle

import pytest

import zelt
from conftest import requires

# Labelled molecules: deuterated, tritiated, carbon-13, nitrogen-15, oxygen-18,
# chlorine-37, iodine-125 and a mass number outside any table.
LABELLED = [
    "[2H]O[2H]",
    "[3H]C([3H])([3H])O",
    "[13CH4]",
    "[13C]([2H])([2H])([2H])C(=O)O",
    "C[15NH2]",
    "C[18OH]",
    "[37Cl]C(Cl)(Cl)Cl",
    "[125I]c1ccccc1",
    "c1ccc2c(c1)[nH]c1ccccc12.[235U]",
    "[250C]",
]


def one_copy(molecule, seed=1):
    """A system of one packed copy of `molecule`."""
    b = zelt.Builder(box_size=[30.0, 30.0, 30.0], seed=seed)
    b.add_molecule(molecule, 1)
    return b.build()


def rdkit_masses(smiles):
    Chem = requires("rdkit.Chem")
    mol = Chem.AddHs(Chem.MolFromSmiles(smiles))
    return [a.GetMass() for a in mol.GetAtoms()], [a.GetIsotope() for a in mol.GetAtoms()]


@pytest.mark.parametrize("smiles", LABELLED)
def test_masses_follow_the_mass_numbers_as_rdkit_gives_them(smiles):
    """Atom by atom against RDKit (which orders heavy atoms and added
    hydrogens as zelt does): the isotope's mass, the element's weight for
    the others; a mass number that no table has a nuclide for is its own
    value."""
    np = requires("numpy")
    expected, numbers = rdkit_masses(smiles)
    m = zelt.Molecule.from_smiles(smiles, seed=1)
    got = m.get_masses()
    assert len(got) == len(expected)
    for mass, ref, number in zip(got, expected, numbers):
        if number:
            assert mass == pytest.approx(ref, rel=1e-6)
        else:
            assert mass == pytest.approx(ref, abs=5e-3)
    assert one_copy(m).get_total_mass() == pytest.approx(float(np.sum(expected)), rel=1e-4)


def test_heavy_water_is_heavier_than_water():
    heavy = one_copy(zelt.Molecule.from_smiles("[2H]O[2H]", seed=3)).get_total_mass()
    light = one_copy(zelt.Molecule.from_smiles("O", seed=3)).get_total_mass()
    assert heavy == pytest.approx(2 * 2.01410178 + 15.999, abs=1e-3)
    assert heavy - light == pytest.approx(2 * (2.01410178 - 1.008), abs=1e-3)


@pytest.mark.parametrize("smiles", LABELLED)
def test_rdkit_round_trip_keeps_isotopes(smiles):
    """to_rdkit sets each atom's isotope as RDKit reads it from the same
    SMILES; from_rdkit brings them back with the masses."""
    np = requires("numpy")
    _, numbers = rdkit_masses(smiles)
    m = zelt.Molecule.from_smiles(smiles, seed=2)
    rd = m.to_rdkit()
    assert [a.GetIsotope() for a in rd.GetAtoms()] == numbers
    back = zelt.Molecule.from_rdkit(rd)
    np.testing.assert_array_equal(back.get_masses(), m.get_masses())
    assert zelt.from_rdkit(rd).get_total_mass() == pytest.approx(one_copy(m).get_total_mass(), rel=1e-12)


@pytest.mark.parametrize("suffix", ["sdf", "mol"])
@pytest.mark.parametrize("smiles", ["[2H]O[2H]", "[13C]([2H])([2H])([2H])C(=O)O", "[125I]c1ccccc1"])
def test_sdf_and_mol_files_keep_isotopes_for_zelt_and_rdkit(smiles, suffix, tmp_path):
    np = requires("numpy")
    Chem = requires("rdkit.Chem")
    _, numbers = rdkit_masses(smiles)
    m = zelt.Molecule.from_smiles(smiles, seed=4)
    path = str(tmp_path / f"m.{suffix}")
    m.to_file(path)
    np.testing.assert_array_equal(zelt.Molecule.from_file(path).get_masses(), m.get_masses())
    rd = Chem.MolFromMolFile(path, removeHs=False)
    assert [a.GetIsotope() for a in rd.GetAtoms()] == numbers


def test_v3000_records_keep_isotopes(tmp_path):
    """A record too large for V2000 is written as V3000, with MASS=."""
    np = requires("numpy")
    Chem = requires("rdkit.Chem")
    d2o = zelt.Molecule.from_smiles("[2H]O[2H]", name="d2o", seed=5)
    s = one_copy(d2o)
    b = zelt.Builder(box_size=[30.0, 30.0, 30.0], seed=5)
    b.add_molecule(d2o, 400)
    box = b.build()
    path = str(tmp_path / "box.sdf")
    box.to_file(path, records="system")
    assert "MASS=2" in open(path).read()
    back = zelt.System.from_file(path)
    np.testing.assert_array_equal(back.get_masses(), box.get_masses())
    assert box.get_total_mass() == pytest.approx(400 * s.get_total_mass(), rel=1e-12)
    rd = Chem.MolFromMolFile(path, removeHs=False, sanitize=False)
    assert sum(a.GetIsotope() == 2 for a in rd.GetAtoms()) == 800


def test_pickling_and_ase_keep_isotope_masses():
    np = requires("numpy")
    requires("ase")
    m = zelt.Molecule.from_smiles("[13CH3][2H]", seed=6)
    np.testing.assert_array_equal(pickle.loads(pickle.dumps(m)).get_masses(), m.get_masses())
    s = one_copy(m)
    np.testing.assert_array_equal(pickle.loads(pickle.dumps(s)).get_masses(), s.get_masses())
    np.testing.assert_allclose(m.to_ase().get_masses(), m.get_masses(), rtol=1e-12)
    # Without isotopes ASE keeps its own masses.
    plain = zelt.Molecule.from_smiles("C", seed=6)
    np.testing.assert_allclose(plain.to_ase().get_masses(), plain.get_masses(), rtol=1e-3)


def test_lammps_data_types_carry_the_isotope_mass(tmp_path):
    """Deuterium and hydrogen of the same force-field type are separate
    atom types with their own masses."""
    b = zelt.Builder(box_size=[20.0, 20.0, 20.0], seed=7)
    b.add_molecule_smiles("hdo", 5, "[2H]O")
    box = b.build()
    path = tmp_path / "box.data"
    box.to_lammps(str(path), str(tmp_path / "in.lammps"))
    text = path.read_text()
    masses = text.split("Masses")[1].split("\n\n")[1].splitlines()
    values = sorted(round(float(line.split()[1]), 3) for line in masses)
    assert values == [1.008, 2.014, 15.999]
