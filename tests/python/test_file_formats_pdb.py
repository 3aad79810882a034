"""PDB and GRO files: round trips of a mixed box (water, ethanol, Na+, Cl-,
polyethylene chains) in a triclinic cell; MDAnalysis and RDKit reading the
files zelt writes (one residue per molecule, residue names, the box, the
bonds and their orders); zelt reading the files MDAnalysis and RDKit write
from the same structures."""
import math
import warnings

import pytest

import zelt
from conftest import SMALL_MOL2, requires, write_text

# A triclinic cell in the standard orientation (a along x, b in the xy plane).
CELL = [[26.0, 0.0, 0.0], [4.0, 25.0, 0.0], [-3.0, 5.0, 24.0]]
# Characters of a residue name each format keeps.
NAME_WIDTH = {"pdb": 4, "gro": 5}
# Half the last printed digit: PDB prints Å with 3 decimals, GRO nm with 3.
POSITION_TOLERANCE = {"pdb": 5e-4, "gro": 5e-3}


@pytest.fixture(scope="module")
def mixed_box():
    b = zelt.Builder(box_size=[26, 26, 26], seed=7)
    b.add_molecule_smiles("water", 20, "O")
    b.add_molecule_smiles("ethanol", 6, "CCO")
    b.add_molecule_smiles("Na", 3, "[Na+]")
    b.add_molecule_smiles("Cl", 3, "[Cl-]")
    b.add_polymer("pe", 2, 4, "*CC*")
    s = b.build()
    s.set_cell(CELL, scale_atoms=True)
    return s


@pytest.fixture(scope="module")
def unsaturated_box():
    """Aromatic rings, a triple bond, a carboxylate and its counter-ion."""
    b = zelt.Builder(box_size=[22, 22, 22], seed=3)
    b.add_molecule_smiles("phenol", 3, "Oc1ccccc1")
    b.add_molecule_smiles("acn", 3, "CC#N")
    b.add_molecule_smiles("acrylate", 3, "C=CC(=O)[O-]")
    b.add_molecule_smiles("Na", 3, "[Na+]")
    b.add_molecule_smiles("water", 6, "O")
    return b.build()


def molecule_numbers(n, bonds):
    """Each atom's molecule, numbered 0, 1, ... by first atom."""
    parent = list(range(n))

    def find(x):
        while parent[x] != x:
            parent[x] = parent[parent[x]]
            x = parent[x]
        return x

    for i, j, _ in bonds:
        a, b = find(i), find(j)
        if a != b:
            parent[max(a, b)] = min(a, b)
    number, out = {}, []
    for k in range(n):
        out.append(number.setdefault(find(k), len(number)))
    return out


def bond_set(bonds):
    return {(min(i, j), max(i, j), order) for i, j, order in bonds}


def cell_parameters(np, cell):
    a, b, c = (np.asarray(v, dtype=float) for v in cell)

    def angle(u, v):
        return math.degrees(math.acos(np.dot(u, v) / (np.linalg.norm(u) * np.linalg.norm(v))))

    return [np.linalg.norm(a), np.linalg.norm(b), np.linalg.norm(c), angle(b, c), angle(a, c), angle(a, b)]


def mda_universe(path):
    # MDAnalysis warns of its own deprecated imports and of the attributes
    # it guesses.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        mda = requires("MDAnalysis")
        return mda.Universe(str(path))


@pytest.mark.parametrize("fmt", ["pdb", "gro"])
def test_round_trip_keeps_atoms_residues_and_bonds(mixed_box, tmp_path, fmt):
    path = tmp_path / f"box.{fmt}"
    mixed_box.to_file(str(path))
    back = zelt.System.from_file(str(path))
    assert back.n_atoms == mixed_box.n_atoms
    assert back.get_chemical_symbols() == mixed_box.get_chemical_symbols()
    width = NAME_WIDTH[fmt]
    assert back.get_residue_names() == [name[:width] for name in mixed_box.get_residue_names()]
    if fmt == "pdb":
        assert bond_set(back.get_bonds()) == bond_set(mixed_box.get_bonds())
    else:
        assert back.get_bonds() == []
    # The format given by name, whatever the extension; the text is the same.
    other = tmp_path / "box.txt"
    mixed_box.to_file(other, format=fmt.upper())
    assert other.read_text() == path.read_text()
    assert zelt.System.from_file(other, fmt).get_chemical_symbols() == back.get_chemical_symbols()
    assert zelt.Molecule.from_file(other, format=fmt).get_chemical_symbols() == back.get_chemical_symbols()


@pytest.mark.parametrize("fmt", ["pdb", "gro"])
def test_round_trip_positions_cell_and_charges(mixed_box, tmp_path, fmt):
    np = requires("numpy")
    path = tmp_path / f"box.{fmt}"
    mixed_box.to_file(path)
    back = zelt.System.from_file(path)
    tolerance = POSITION_TOLERANCE[fmt]
    assert np.abs(back.get_positions() - mixed_box.get_positions()).max() <= tolerance * 1.0001
    # CRYST1: lengths to 0.001 Å, angles to 0.01°; the GRO box: 1e-5 nm.
    assert np.allclose(back.get_cell(), CELL, atol=5e-3 if fmt == "pdb" else 5e-5, rtol=0)
    # Formal charges in the PDB's charge columns; no partial charges in either.
    formal = mixed_box.get_formal_charges()
    assert sorted(set(formal.tolist())) == [-1, 0, 1]
    expected = formal if fmt == "pdb" else np.zeros_like(formal)
    assert back.get_formal_charges().tolist() == expected.tolist()
    assert not back.get_charges().any()


def test_pdb_bond_orders_and_kekule_rings(unsaturated_box, tmp_path):
    path = tmp_path / "unsaturated.pdb"
    unsaturated_box.to_file(path)
    back = zelt.System.from_file(path)
    original = {(min(i, j), max(i, j)): order for i, j, order in unsaturated_box.get_bonds()}
    read = {(min(i, j), max(i, j)): order for i, j, order in back.get_bonds()}
    assert read.keys() == original.keys()
    assert sorted(set(original.values())) == [1.0, 1.5, 2.0, 3.0]
    doubles = [0] * back.n_atoms
    for pair, order in read.items():
        if original[pair] == 1.5:
            assert order in (1.0, 2.0)
            if order == 2.0:
                for k in pair:
                    doubles[k] += 1
        else:
            assert order == original[pair]
    # Every ring carbon gets exactly one double bond in the Kekulé form.
    ring_atoms = {k for pair, order in original.items() if order == 1.5 for k in pair}
    assert len(ring_atoms) == 18
    assert all(doubles[k] == 1 for k in ring_atoms)


@pytest.mark.parametrize("fmt", ["pdb", "gro"])
def test_molecule_round_trip(tmp_path, fmt):
    m = zelt.Molecule.from_smiles("Oc1ccc(Cl)cc1C#N", name="probe", seed=5)
    path = tmp_path / f"m.{fmt}"
    m.to_file(path)
    text = path.read_text()
    back = zelt.Molecule.from_file(path)
    assert back.get_chemical_symbols() == m.get_chemical_symbols()
    if fmt == "pdb":
        # A molecule has no cell: no CRYST1 record.
        assert "CRYST1" not in text
        orders = {(min(i, j), max(i, j)): o for i, j, o in m.get_bonds()}
        read = {(min(i, j), max(i, j)): o for i, j, o in back.get_bonds()}
        assert read.keys() == orders.keys()
        assert all(read[p] == o for p, o in orders.items() if o != 1.5)
        assert sorted(read[p] for p, o in orders.items() if o == 1.5) == [1.0] * 3 + [2.0] * 3
    else:
        # GRO needs a box: the 20 Å cube.
        assert text.splitlines()[-1] == "   2.00000   2.00000   2.00000"
        assert back.get_bonds() == []


def test_guess_bonds_for_gro_and_pdb_without_conect(unsaturated_box, tmp_path):
    pairs = {(i, j) for i, j, _ in bond_set(unsaturated_box.get_bonds())}
    gro = tmp_path / "box.gro"
    unsaturated_box.to_file(gro)
    pdb = tmp_path / "box.pdb"
    unsaturated_box.to_file(pdb)
    bare = tmp_path / "bare.pdb"
    bare.write_text("".join(line for line in pdb.read_text().splitlines(True) if not line.startswith("CONECT")))
    assert zelt.System.from_file(bare).get_bonds() == []
    for path in (gro, bare):
        # The same atoms bonded (across the cell's faces too), every guessed
        # bond single; the Na+ ions beside the carboxylates get none.
        guessed = zelt.System.from_file(path, guess_bonds=True).get_bonds()
        assert {(i, j) for i, j, _ in bond_set(guessed)} == pairs
        assert {order for _, _, order in guessed} == {1.0}
    # A molecule has no cell: plain distances.
    m = zelt.Molecule.from_smiles("Oc1ccc(Cl)cc1C#N", seed=5)
    m.to_file(tmp_path / "m.gro")
    guessed = zelt.Molecule.from_file(tmp_path / "m.gro", guess_bonds=True).get_bonds()
    assert {(i, j) for i, j, _ in bond_set(guessed)} == {(i, j) for i, j, _ in bond_set(m.get_bonds())}
    with pytest.raises(ValueError) as info:
        zelt.System.from_file(pdb, guess_bonds=True)
    assert str(info.value) == "guess_bonds=True is for files without bonds, and this PDB file has CONECT records"
    with pytest.raises(TypeError):
        zelt.Molecule.from_file(gro, guess_bonds="yes")


def expected_residues(system, width):
    """(number of molecules, the residue name of each molecule's first atom)."""
    numbers = molecule_numbers(system.n_atoms, system.get_bonds())
    names = system.get_residue_names()
    first = {}
    for k, n in enumerate(numbers):
        first.setdefault(n, names[k][:width])
    return len(first), [first[n] for n in range(len(first))]


@pytest.mark.parametrize("fmt", ["pdb", "gro"])
def test_mdanalysis_reads_residues_box_and_positions(mixed_box, tmp_path, fmt):
    np = requires("numpy")
    path = tmp_path / f"box.{fmt}"
    mixed_box.to_file(path)
    u = mda_universe(path)
    count, names = expected_residues(mixed_box, NAME_WIDTH[fmt])
    assert len(u.atoms) == mixed_box.n_atoms
    assert len(u.residues) == count == 34
    assert list(u.residues.resnames) == names
    assert list(u.residues.resids) == list(range(1, count + 1))
    assert np.allclose(u.dimensions, cell_parameters(np, CELL), atol=1e-2)
    assert np.abs(u.atoms.positions - mixed_box.get_positions()).max() < POSITION_TOLERANCE[fmt] + 1e-4
    if fmt == "pdb":
        assert list(u.atoms.elements) == mixed_box.get_chemical_symbols()
        assert list(u.atoms.formalcharges) == mixed_box.get_formal_charges().tolist()
        assert {tuple(sorted(b.indices.tolist())) for b in u.bonds} == {
            (i, j) for i, j, _ in bond_set(mixed_box.get_bonds())}


def test_rdkit_reads_the_bonds_and_their_orders(unsaturated_box, tmp_path):
    requires("numpy")
    Chem = requires("rdkit.Chem")
    path = tmp_path / "unsaturated.pdb"
    unsaturated_box.to_file(path)
    # The graph as RDKit builds it from the CONECT records, before any
    # chemistry: the same bonds and orders zelt reads back.
    raw = Chem.MolFromPDBFile(str(path), removeHs=False, sanitize=False)
    assert raw is not None and raw.GetNumAtoms() == unsaturated_box.n_atoms
    rdkit_bonds = {(min(b.GetBeginAtomIdx(), b.GetEndAtomIdx()), max(b.GetBeginAtomIdx(), b.GetEndAtomIdx()),
                    b.GetBondTypeAsDouble()) for b in raw.GetBonds()}
    assert rdkit_bonds == bond_set(zelt.System.from_file(path).get_bonds())
    assert [a.GetFormalCharge() for a in raw.GetAtoms()] == unsaturated_box.get_formal_charges().tolist()
    assert [a.GetSymbol() for a in raw.GetAtoms()] == unsaturated_box.get_chemical_symbols()
    # Sanitised (RDKit's valences and aromaticity), the molecules are the
    # ones zelt holds.
    mol = Chem.MolFromPDBFile(str(path), removeHs=False)
    reference = unsaturated_box.to_rdkit()
    Chem.SanitizeMol(reference)
    assert sorted(Chem.MolToSmiles(mol).split(".")) == sorted(Chem.MolToSmiles(reference).split("."))
    residues = [a.GetPDBResidueInfo() for a in mol.GetAtoms()]
    count, names = expected_residues(unsaturated_box, 3)
    assert len({r.GetResidueNumber() for r in residues}) == count
    assert [r.GetResidueName().strip() for r in residues] == [n[:3] for n in unsaturated_box.get_residue_names()]


def test_reads_the_pdb_rdkit_writes(unsaturated_box, tmp_path):
    np = requires("numpy")
    Chem = requires("rdkit.Chem")
    mol = unsaturated_box.to_rdkit()
    Chem.SanitizeMol(mol)
    path = tmp_path / "rdkit.pdb"
    Chem.MolToPDBFile(mol, str(path))
    s = zelt.System.from_file(path)
    assert s.get_chemical_symbols() == [a.GetSymbol() for a in mol.GetAtoms()]
    assert s.get_formal_charges().tolist() == [a.GetFormalCharge() for a in mol.GetAtoms()]
    # RDKit lists each bond once, from one atom, in its Kekulé form.
    Chem.Kekulize(mol, clearAromaticFlags=True)
    assert bond_set(s.get_bonds()) == {(min(b.GetBeginAtomIdx(), b.GetEndAtomIdx()),
                                        max(b.GetBeginAtomIdx(), b.GetEndAtomIdx()), b.GetBondTypeAsDouble())
                                       for b in mol.GetBonds()}
    assert np.abs(s.get_positions() - mol.GetConformer().GetPositions()).max() <= 5e-4 * 1.0001
    assert set(s.get_residue_names()) == {"UNL"}
    # No CRYST1 record: the 20 Å cube.
    assert np.array_equal(s.get_cell(), np.eye(3) * 20.0)


@pytest.mark.parametrize("fmt", ["pdb", "gro"])
def test_reads_what_mdanalysis_writes(mixed_box, tmp_path, fmt):
    np = requires("numpy")
    ours = tmp_path / f"zelt.{fmt}"
    mixed_box.to_file(ours)
    u = mda_universe(ours)
    theirs = tmp_path / f"mdanalysis.{fmt}"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        u.atoms.write(str(theirs))
    assert theirs.read_text() != ours.read_text()
    s = zelt.System.from_file(theirs)
    assert s.get_chemical_symbols() == mixed_box.get_chemical_symbols()
    assert s.get_residue_names() == list(u.atoms.resnames)
    assert np.abs(s.get_positions() - u.atoms.positions).max() < POSITION_TOLERANCE[fmt] + 1e-4
    assert np.allclose(s.get_cell(), CELL, atol=1e-2, rtol=0)
    if fmt == "pdb":
        # MDAnalysis lists every bond from both atoms, once.
        assert {(i, j) for i, j, _ in bond_set(s.get_bonds())} == {
            (i, j) for i, j, _ in bond_set(mixed_box.get_bonds())}
        assert s.get_formal_charges().tolist() == mixed_box.get_formal_charges().tolist()


def test_mdanalysis_reads_hybrid36_serials_and_wrapped_residue_numbers(tmp_path):
    np = requires("numpy")
    n = 100002
    positions = np.zeros((n, 3))
    positions[:, 0] = np.arange(n) % 300 * 1.5
    positions[:, 1] = np.arange(n) // 300 * 1.5
    s = zelt.System.from_arrays(["Ar"] * n, positions, cell=[450, 510, 10])
    path = tmp_path / "argon.pdb"
    s.to_file(path)
    u = mda_universe(path)
    # Serials 100,000 on are A0000, A0001, ...; residue numbers 10,000 on
    # wrap to 0, 1, ... and MDAnalysis counts them on.
    assert u.atoms.ids.tolist() == list(range(1, n + 1))
    assert len(u.residues) == n
    assert u.residues.resids.tolist() == list(range(1, n + 1))
    back = zelt.System.from_file(path)
    assert back.n_atoms == n
    assert np.array_equal(back.get_positions(), s.get_positions())


def test_formats_named_by_extension(tmp_path, small_system):
    for name in ("x.PDB", "x.ent", "x.Gro"):
        path = tmp_path / name
        small_system.to_file(path)
        assert zelt.System.from_file(path).get_chemical_symbols() == small_system.get_chemical_symbols()
    assert (tmp_path / "x.ent").read_text() == (tmp_path / "x.PDB").read_text()
    assert (tmp_path / "x.Gro").read_text().startswith("Written by zelt\n    3\n")


@pytest.mark.parametrize(
    "fmt, text, message",
    [
        ("pdb", SMALL_MOL2, "Failed to parse PDB: the text has no ATOM or HETATM record"),
        ("pdb", "HETATM    1  C   MOL     1       0.000   0.000   0.000  1.00  0.00           C  \nCONECT    1    2\n",
         "Failed to parse PDB: line 2: the CONECT record names atom serial 2, which no ATOM or HETATM record of the "
         "first model has"),
        ("gro", "title\nmany\n", "Failed to parse GRO: line 2: the atom count 'many' is not a number"),
        ("gro", "title\n2\n    1MOL      C    1   0.000   0.000   0.000\n",
         "Failed to parse GRO: the text ends after 1 of its 2 atoms"),
    ],
)
def test_parse_failures(tmp_path, fmt, text, message):
    path = write_text(tmp_path / f"bad.{fmt}", text)
    for read in (zelt.System.from_file, zelt.Molecule.from_file):
        with pytest.raises(RuntimeError) as info:
            read(path)
        assert str(info.value) == message


# What the formats cannot hold, from files of other formats: a position of
# 10,000 Å (a GRO file in nm), a formal charge of 12 and a long element text
# (MOL2).
FAR_GRO = "far\n1\n    1MOL      C    11000.000   0.000   0.000\n   2.00000   2.00000   2.00000\n"
MOL2_ATOM = "@<TRIPOS>ATOM\n      1 X   0.0000  0.0000  0.0000 {type}  1 RES  {charge}\n"


@pytest.mark.parametrize(
    "source, text, fmt, message",
    [
        ("gro", FAR_GRO, "pdb", "Cannot write PDB: atom 0 has the x coordinate 10000 Å, which the 8 columns of a "
                                "PDB coordinate (-999.999 to 9999.999) cannot hold"),
        ("mol2", MOL2_ATOM.format(type="C", charge="12.0"), "pdb",
         "Cannot write PDB: atom 0 has the formal charge 12, beyond the ±9 that the PDB charge columns hold"),
        ("mol2", MOL2_ATOM.format(type="Dummy", charge="0.0"), "pdb",
         "Cannot write PDB: atom 0 has the element 'Dummy', which the two element columns of a PDB file cannot "
         "hold"),
    ],
)
def test_refusals_write_nothing(tmp_path, source, text, fmt, message):
    path = write_text(tmp_path / f"in.{source}", text)
    out = tmp_path / f"out.{fmt}"
    for obj in (zelt.System.from_file(path), zelt.Molecule.from_file(path)):
        with pytest.raises(ValueError) as info:
            obj.to_file(out)
        assert str(info.value) == message
        assert not out.exists()


def test_format_argument_types(small_system, tmp_path):
    with pytest.raises(TypeError):
        small_system.to_file(tmp_path / "x.pdb", format=3)
    with pytest.raises(TypeError):
        zelt.Molecule.from_smiles("C").to_file(tmp_path / "x.pdb", format=["pdb"])
    assert not (tmp_path / "x.pdb").exists()
