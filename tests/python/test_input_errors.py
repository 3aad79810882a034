"""Recipes and SMILES that a user gets wrong are refused with a message that
names what is wrong, in the exception's own text, through every way in:
`build_system`, `Builder.load_recipe`, `Molecule.from_smiles` and
`Builder.add_molecule_smiles` with `build`. A failed call leaves the object
it was called on as it was. What RDKit reads, zelt reads too."""

import pathlib
import pickle

import pytest

import smiles_mutations
import smiles_sets
import zelt
from conftest import requires, write_text

GOOD_RECIPE = """\
system:
  density: 0.5
  seed: 3
components:
  - name: water
    role: molecule
    count: 2
    input: {smiles: O}
"""

# (recipe text, what the exception's text must hold)
RECIPE_MISTAKES = [
    (
        "system:\n  density: 0.5\ncomponents:\n  - name: w\n    cout: 3\n    role: molecule\n    input: {smiles: O}\n",
        "unknown key 'cout' at line 5, column 5; did you mean 'count'?",
    ),
    (
        "system:\n  density: 0.5\ncomponents:\n  - name: w\n    role: molecule\n    input: {smile: O}\n",
        "unknown key 'smile' at line 6, column 13; did you mean 'smiles'?",
    ),
    ("system:\n  densty: 0.5\ncomponents: []\n", "unknown key 'densty' at line 2, column 3; did you mean 'density'?"),
    (
        "system:\n  density: 0.5\n  tolerence: 1.5\ncomponents: []\n",
        "unknown key 'tolerence' at line 3, column 3; did you mean 'tolerance'?",
    ),
    ("system:\n  density: 0.5\n  sed: 4\ncomponents: []\n", "unknown key 'sed' at line 3, column 3; did you mean 'seed'?"),
    (
        "system:\n  density: 0.5\ncomponents:\n  - name: pe\n    role: polymer\n    input: {smiles: '*CC*'}\n"
        "    polymer_params: {degree: 5, n_chain: 2}\n",
        "unknown key 'n_chain' at line 7, column 33; did you mean 'n_chains'?",
    ),
    (
        "system:\n  density: 0.5\ncomponents:\n  - name: pe\n    role: polymer\n    input: {smiles: '*CC*'}\n"
        "    polymer_params: {degree: 5, n_chains: 2, conformaton: straight}\n",
        "unknown key 'conformaton' at line 7, column 46; did you mean 'conformation'?",
    ),
    (
        "system:\n  density: 0.5\ncomponents:\n  - name: w\n    role: molecule\n    smiles: O\n    input: {}\n",
        "unknown key 'smiles' at line 6, column 5; 'smiles' is a key of input",
    ),
    (
        "system:\n  density: 0.5\n  pressure: 1\ncomponents: []\n",
        "unknown key 'pressure' at line 3, column 3; the keys of system are density, cell_shape, cell_vectors, "
        "temperature, tolerance, seed and charges",
    ),
    ("system:\n  cell_shape: [20, 20, 20]\ncomponents: []\n", "system: missing field `density` at line 2, column 3"),
    (
        "system:\n  density: 0.5\ncomponents:\n  - name: w\n    role: gas\n    input: {smiles: O}\n",
        "components[0].role: unknown variant `gas`, expected one of `polymer`, `molecule`, `ion` at line 5, column 11",
    ),
    (
        "system:\n  density: 0.5\ncomponents:\n  - name: w\n    role: molecule\n    count: -2\n    input: {}\n",
        "components[0].count: invalid value, expected a non-negative integer at line 6, column 12",
    ),
    ("system: {density: [1\ncomponents: []\n", "yaml-cpp: error at line 2, column 11: end of sequence flow not found"),
    (
        "system:\n  density: 0.5\ncomponents:\n  - name: w\n    role: molecule\n    input: {smiles: O}\n"
        "    region: {sphere: {center: [1, 2, 3], radus: 4}}\n",
        "unknown key 'radus' at line 7, column 42; did you mean 'radius'?",
    ),
    (
        "system:\n  density: 0.5\ncomponents:\n  - name: w\n    role: molecule\n    input: {smiles: O}\n"
        "    region: {cube: {lo: [0, 0, 0], hi: [1, 1, 1]}}\n",
        "unknown key 'cube' at line 7, column 14; the keys of a region are box, sphere, cylinder, ellipsoid and plane",
    ),
    (
        "system:\n  density: 0.5\ncomponents:\n  - name: w\n    role: molecule\n    input: {smiles: O}\n"
        "    region:\n      - cylinder: {center: [1, 2, 3], axis: [0, 0, 0], radius: 1, length: 2}\n",
        "components[0].region[0].cylinder: invalid value, the cylinder region's axis must be a finite vector that is "
        "not zero at line 8, column 19",
    ),
    (
        "system:\n  density: 0.5\ncomponents:\n  - name: w\n    role: molecule\n    input: {smiles: O}\n"
        "    region: {ellipsoid: {center: [1, 2, 3], radii: [1, 2]}}\n",
        "components[0].region.ellipsoid.radii: invalid length 2, expected 3 numbers at line 7, column 52",
    ),
    (
        "system:\n  density: 0.5\ncomponents:\n  - name: w\n    role: molecule\n    input: {smiles: O}\n"
        "    weight: 3\n",
        "unknown key 'weight' at line 7, column 5; the keys of a component are name, role, input, count, "
        "polymer_params, charges, region, molarity, mass_fraction, fixed, position and orientation",
    ),
    (
        "system:\n  density: 0.5\ncomponents:\n  - name: w\n    role: molecule\n    input: {smiles: O}\n"
        "    count: 3\n    molarity: 0.1\n",
        "components[0]: `count` and `molarity` both give the number of copies; give one of count, molarity and "
        "mass_fraction at line 8, column 15",
    ),
    (
        "system:\n  density: 0.5\ncomponents:\n  - name: w\n    role: molecule\n    input: {smiles: O}\n"
        "    molarity: -0.1\n",
        "components[0].molarity: invalid value, expected a positive number of mol/L at line 7, column 15",
    ),
    (
        "system:\n  density: 0.5\ncomponents:\n  - name: w\n    role: molecule\n    input: {smiles: O}\n"
        "    mass_fraction: 0.6\n  - name: m\n    role: molecule\n    input: {smiles: CO}\n"
        "    mass_fraction: 0.5\n",
        "components[1].mass_fraction: invalid value, the mass fractions add up to 1.1 here; they must add up to less "
        "than 1, leaving the rest to components of given count at line 11, column 20",
    ),
    (
        "system:\n  density: 0.5\ncomponents:\n  - name: w\n    role: molecule\n    input: {smiles: O}\n"
        "    fixed: true\n    count: 2\n",
        "components[0].count: invalid value 2, a fixed component is one copy (leave `count` out or give 1) at line 8, "
        "column 12",
    ),
    (
        "system:\n  density: 0.5\ncomponents:\n  - name: w\n    role: molecule\n    input: {smiles: O}\n"
        "    position: [1, 2, 3]\n",
        "components[0].position: invalid key for a component that is not fixed (add `fixed: true`) at line 7, "
        "column 15",
    ),
    (
        "system:\n  density: 0.5\ncomponents:\n  - name: w\n    role: molecule\n    input: {smiles: O}\n"
        "    fixed: true\n    orientation: [[1, 0, 0], [0, 1, 0], [0, 0, 2]]\n",
        "components[0].orientation: invalid value, expected a rotation matrix (orthonormal rows to 1e-6, determinant 1) "
        "at line 8, column 18",
    ),
    (
        "system:\n  density: 0.5\n  cell_vectors: [[20, 0, 0], [0, 20, 0], [20, 20, 0]]\ncomponents: []\n",
        "system.cell_vectors: invalid value, the cell vectors are singular: the three rows must span a volume at "
        "line 3, column 17",
    ),
    (
        "system:\n  density: 0.5\ncomponents:\n  - name: w\n    role: molecule\n    input: {smiles: O}\n"
        "    region: {plane: {point: [0, 0, 5], normal: [0, 0, 1], atoms: elemnt O}}\n",
        "components[0].region.plane.atoms: invalid value, the selection query 'elemnt O' is refused: unknown keyword "
        "'elemnt' at 1; did you mean 'element'? at line 7, column 66",
    ),
    (
        "system:\n  density: 0.5\ncomponents:\n  - name: w\n    role: molecule\n    input: {smiles: O}\n"
        "    region: {box: {lo: [0, 0, 0], hi: [5, 5, 5], periodic: sometimes}}\n",
        "components[0].region.box.periodic: invalid type, expected true or false at line 7, column 60",
    ),
]

# (SMILES, the reason that follows "Failed to parse SMILES '{smiles}': ")
SMILES_MISTAKES = [
    ("C(C)(C)(C)(C)C", "'C' at position 0 has valence 5, more than C allows (4)"),
    ("CN(C)(C)C", "'N' at position 1 has valence 4, more than N allows (3)"),
    ("CO(C)C", "'O' at position 1 has valence 3, more than O allows (2)"),
    ("CS(=O)(=O)(=O)C", "'S' at position 1 has valence 8, more than S allows (2, 4 or 6)"),
    ("ClCl(C)C", "'Cl' at position 2 has valence 3, more than Cl allows (1)"),
    ("FCl(F)F", "'Cl' at position 1 has valence 3, more than Cl allows (1)"),
    ("c1cc[se]cc1", "no Kekulé form: the aromatic atoms at positions 0, 2, 3, 4, 8 and 9 cannot be given alternating "
                    "single and double bonds ('c' at position 8 is left without a double bond)"),
    ("c1cccc1", "no Kekulé form: the aromatic atoms at positions 0, 2, 3, 4 and 5 cannot be given alternating single "
                "and double bonds ('c' at position 4 is left without a double bond)"),
    ("n1cccc1", "no Kekulé form: the aromatic atoms at positions 0, 2, 3, 4 and 5 cannot be given alternating single "
                "and double bonds ('c' at position 4 is left without a double bond); an aromatic nitrogen that "
                "carries a hydrogen is written [nH], as in c1cc[nH]c1"),
    ("Cc1ccccc1c", "aromatic atom 'c' at position 9 is not in a ring: lower-case symbols are for atoms of aromatic "
                   "rings"),
    ("C1CC", "unclosed ring bond 1 opened at position 1"),
    ("c1ccccc", "unclosed ring bond 1 opened at position 1"),
    ("CC(C", "unclosed branch: '(' at position 2 has no matching ')'"),
    ("CC)C", "')' at position 2 closes no branch"),
    ("C=1CC#1", "ring bond 1 is opened with '=' at position 1 and closed with '#' at position 5"),
    ("CC11", "ring bond 1 at position 3 would bond 'C' at position 1 to itself"),
    ("CCX", "'X' at position 2 is not an atom: outside brackets only B, C, N, O, P, S, F, Cl, Br, I, At, Ts, the "
            "aromatic b, c, n, o, p, s and * stand alone, other elements are written in brackets (as [Na+])"),
    ("[Xy]", "'Xy' at position 1 is not an element symbol"),
    ("[C", "unclosed bracket atom: '[' at position 0 has no matching ']'"),
    ("C==C", "unexpected '=' at position 2: an atom must follow the bond '=' at position 1"),
    ("", "the text is empty: a SMILES starts with an atom"),
]

# Mistakes that RDKit refuses too: all of them but the empty text, which RDKit
# reads as a molecule without atoms, and a ring bond written with two
# different bond symbols, of which RDKit takes the first.
RDKIT_REFUSES = [s for s, _ in SMILES_MISTAKES if s not in ("", "C=1CC#1")]


def state(builder):
    return pickle.dumps(builder)


@pytest.mark.parametrize("text, detail", RECIPE_MISTAKES)
def test_recipe_mistakes_are_named_in_the_exception_text(tmp_path, text, detail):
    path = write_text(tmp_path / "recipe.yaml", text)
    expected = f'Failed to load recipe: Failed to parse YAML in recipe: "{path}": {detail}'
    with pytest.raises(RuntimeError) as info:
        zelt.build_system(path)
    assert str(info.value) == expected
    # The detail is also the cause, as before.
    assert detail in str(info.value.__cause__)

    # A builder that already holds a recipe keeps it.
    builder = zelt.Builder(seed=5)
    builder.load_recipe(write_text(tmp_path / "good.yaml", GOOD_RECIPE))
    before = state(builder)
    with pytest.raises(RuntimeError) as info:
        builder.load_recipe(path)
    assert str(info.value) == expected
    assert state(builder) == before
    assert builder.build().n_atoms == 6


def test_a_missing_recipe_file_names_the_system_error(tmp_path):
    missing = str(tmp_path / "missing.yaml")
    with pytest.raises(RuntimeError) as info:
        zelt.build_system(missing)
    assert str(info.value) == (
        f'Failed to load recipe: Failed to read recipe file: "{missing}": No such file or directory (os error 2)'
    )
    assert isinstance(info.value.__cause__, FileNotFoundError)


def test_every_key_of_the_schema_is_accepted(tmp_path):
    recipe = write_text(
        tmp_path / "all_keys.yaml",
        "system:\n  density: 0.3\n  cell_shape: [40, 40, 40]\n  temperature: 300\n  tolerance: 1.5\n  seed: 11\n"
        "components:\n"
        "  - name: water\n    role: molecule\n    count: 3\n    input: {smiles: O, file: water.mol2, format: mol2}\n"
        "  - name: na\n    role: ion\n    count: 1\n    input: {smiles: '[Na+]'}\n"
        "  - name: pe\n    role: polymer\n    input: {smiles: '*CC*'}\n"
        "    polymer_params: {degree: 3, n_chains: 1, head_index: 0, tail_index: 1, head_leaving_index: 2,\n"
        "                     tail_leaving_index: 3, conformation: straight}\n",
    )
    system = zelt.build_system(recipe)
    symbols = system.get_chemical_symbols()
    assert symbols.count("O") == 3 and symbols.count("Na") == 1 and "C" in symbols


def test_the_constrained_packing_keys_build(tmp_path):
    # A triclinic cell, a fixed molecule moved and turned, regions on chosen
    # atoms, periodic or not, and a plane holding the side its normal points
    # away from.
    recipe = write_text(
        tmp_path / "constrained.yaml",
        "system:\n  density: 0\n  cell_vectors: [[30, 0, 0], [6, 30, 0], [0, 0, 30]]\n  seed: 11\n"
        "components:\n"
        "  - {name: ethanol, role: molecule, input: {smiles: CCO}, fixed: true, position: [18, 15, 15],\n"
        "     orientation: [0, 0, 90]}\n"
        "  - name: water\n    role: molecule\n    count: 5\n    input: {smiles: O}\n    region:\n"
        "      - plane: {point: [0, 0, 10], normal: [0, 0, 1], inside: false, periodic: false}\n"
        "      - box: {lo: [-50, -50, 2], hi: [50, 50, 8], atoms: element O}\n"
        "      - sphere: {center: [15, 15, 5], radius: 14, atoms: [1, 2]}\n",
    )
    np = requires("numpy")
    system = zelt.build_system(recipe)
    assert system.n_atoms == 9 + 15
    cell = np.array([[30.0, 0, 0], [6, 30, 0], [0, 0, 30]])
    assert np.array_equal(system.get_cell(), cell)
    positions = system.get_positions()
    oxygen = np.array(system.get_chemical_symbols()) == "O"
    # The fixed molecule comes first, its atoms' mean where it was put.
    np.testing.assert_allclose(positions[:9].mean(axis=0), [18, 15, 15], atol=1e-9)
    water = positions[9:]
    # Below the plane, each copy whole where it was placed inside the cell.
    assert np.all(water[:, 2] <= 10)
    fractional = water @ np.linalg.inv(cell)
    assert np.all((fractional >= 0) & (fractional <= 1))
    # The oxygens in the slab of the box.
    assert np.all((water[oxygen[9:], 2] >= 2) & (water[oxygen[9:], 2] <= 8))
    # Some periodic image of each hydrogen in the sphere.
    images = np.array([[i, j, k] for i in (-1, 0, 1) for j in (-1, 0, 1) for k in (-1, 0, 1)]) @ cell
    hydrogens = water[~oxygen[9:]]
    distances = np.linalg.norm(hydrogens[:, None, :] + images[None, :, :] - [15, 15, 5], axis=2)
    assert np.all(distances.min(axis=1) <= 14 + 1e-9)


@pytest.mark.parametrize("smiles, reason", SMILES_MISTAKES)
def test_smiles_mistakes_are_named(smiles, reason):
    with pytest.raises(RuntimeError) as info:
        zelt.Molecule.from_smiles(smiles)
    assert str(info.value) == f"Failed to parse SMILES: Failed to parse SMILES '{smiles}': {reason}"


@pytest.mark.parametrize("smiles, reason", SMILES_MISTAKES[:10])
def test_smiles_mistakes_stop_a_build_and_leave_the_builder_as_it_was(smiles, reason):
    builder = zelt.Builder(density=0.5, seed=2)
    builder.add_molecule_smiles("water", 2, "O")
    builder.add_molecule_smiles("bad", 1, smiles)
    before = state(builder)
    with pytest.raises(RuntimeError) as info:
        builder.build()
    # The reason is in the exception's own text, not only in its cause.
    assert str(info.value) == f"Failed to parse SMILES for bad: Failed to parse SMILES '{smiles}': {reason}"
    assert state(builder) == before


def test_smiles_mistakes_in_a_recipe_name_the_component(tmp_path):
    recipe = write_text(
        tmp_path / "bad_smiles.yaml",
        "system: {density: 0.5}\ncomponents:\n  - {name: ring, role: molecule, input: {smiles: c1cccc1}}\n",
    )
    with pytest.raises(RuntimeError) as info:
        zelt.build_system(recipe)
    assert str(info.value).startswith("Failed to parse SMILES for ring: Failed to parse SMILES 'c1cccc1': no Kekulé form")


def test_rdkit_refuses_the_same_mistakes():
    Chem = requires("rdkit.Chem")
    requires("rdkit.RDLogger").DisableLog("rdApp.*")
    for smiles in RDKIT_REFUSES:
        assert Chem.MolFromSmiles(smiles) is None, smiles


def test_everything_rdkit_reads_in_the_corpora_is_read():
    Chem = requires("rdkit.Chem")
    texts = [s for _, s in smiles_sets.corpus()] + [s for _, _, s in smiles_sets.realworld()]
    assert len(texts) > 150
    for smiles in texts:
        assert Chem.MolFromSmiles(smiles) is not None, smiles
        assert len(zelt.Molecule.from_smiles(smiles, seed=1)) > 0, smiles


def test_the_recorded_rdkit_verdicts_are_rdkit_s():
    # tests/data/smiles_rdkit_verdicts.tsv, which the C++ tests compare zelt
    # with, holds the edited molecules of smiles_mutations and RDKit's verdict
    # on each.
    requires("rdkit.Chem")
    path = pathlib.Path(__file__).resolve().parents[1] / "data" / "smiles_rdkit_verdicts.tsv"
    rows = [line.rsplit("\t", 1) for line in path.read_text().splitlines()[1:]]
    assert [text for text, _ in rows] == smiles_mutations.texts()
    for text, verdict in rows:
        assert verdict == str(int(smiles_mutations.rdkit_reads(text))), text


def test_a_sample_of_what_rdkit_reads_builds_in_three_dimensions():
    # The edited molecules that RDKit reads, every 40th: zelt reads and
    # embeds each (the C++ tests compare the whole set without embedding).
    path = pathlib.Path(__file__).resolve().parents[1] / "data" / "smiles_rdkit_verdicts.tsv"
    rows = [line.rsplit("\t", 1) for line in path.read_text().splitlines()[1:]]
    read = [text for text, verdict in rows if verdict == "1" and "[H]" not in text]
    for smiles in read[::40]:
        assert len(zelt.Molecule.from_smiles(smiles, seed=1)) > 0, smiles
