import inspect

import pytest

import zelt
from conftest import SMALL_MOL2, requires, write_text


def test_no_constructor():
    with pytest.raises(TypeError):
        zelt.Molecule()


@pytest.mark.parametrize(
    "name, text",
    [
        ("from_smiles", "(smiles, name=None, seed=None)"),
        ("from_rdkit", "(mol, name=None)"),
        ("from_file", "(path, name=None, format=None, *, guess_bonds=False)"),
        ("to_file", "(self, path, format=None, *, residues=False)"),
        ("get_positions", "(self)"),
        ("get_atom_types", "(self)"),
        ("compute_energy", "(self, num_threads=0, coulomb=None)"),
        ("compute_energy_terms", "(self, num_threads=0, coulomb=None)"),
        ("compute_forces", "(self, num_threads=0, coulomb=None)"),
        ("relax", "(self, steps=None, threshold=None, verbose=True, num_threads=0, cutoff=6.0, history_size=10, coulomb=None, coulomb_accuracy=1e-05)"),
        ("get_charges", "(self)"),
        ("set_charges", "(self, charges)"),
        ("get_formal_charges", "(self)"),
        ("assign_charges", "(self, method, *, total='molecule', cutoff=10.0, coulomb='pme', coulomb_accuracy=1e-05)"),
        ("get_bonds", "(self)"),
        ("get_chemical_symbols", "(self)"),
        ("get_masses", "(self)"),
        ("to_ase", "(self)"),
        ("to_rdkit", "(self)"),
    ],
)
def test_signatures(name, text):
    if not hasattr(zelt.Molecule, name):
        pytest.skip(f"Molecule.{name} is not built yet")
    assert str(inspect.signature(getattr(zelt.Molecule, name))) == text


def test_from_file_mol2_and_name(tmp_path):
    path = write_text(tmp_path / "x.MOL2", SMALL_MOL2)
    m = zelt.Molecule.from_file(path)
    assert m.n_atoms == 3 and m.name == "MOL"
    assert zelt.Molecule.from_file(path, "acetal").name == "acetal"
    txt = write_text(tmp_path / "x.txt", SMALL_MOL2)
    assert zelt.Molecule.from_file(txt, format="MOL2").n_atoms == 3


@pytest.mark.parametrize(
    "filename, fmt, message",
    [("x.cif", None, "Unsupported file format: cif"), ("noext", None, "Unsupported file format: "),
     ("x.mol2", "CIF", "Unsupported file format: cif")],
)
def test_from_file_unsupported(tmp_path, filename, fmt, message):
    path = write_text(tmp_path / filename, SMALL_MOL2)
    with pytest.raises(ValueError) as info:
        zelt.Molecule.from_file(path, format=fmt)
    assert str(info.value) == message


def test_from_file_errors(tmp_path):
    with pytest.raises(OSError, match="^Failed to read file: "):
        zelt.Molecule.from_file(str(tmp_path / "missing.xyz"))
    bad = write_text(tmp_path / "bad.mol2", "@<TRIPOS>ATOM\n1 C 0 0 x C\n")
    with pytest.raises(RuntimeError, match="^Failed to parse MOL2: invalid float literal$"):
        zelt.Molecule.from_file(bad)


def test_to_file(tmp_path):
    m = zelt.Molecule.from_file(write_text(tmp_path / "m.mol2", SMALL_MOL2), "named")
    bad = tmp_path / "out.cif"
    with pytest.raises(ValueError, match="^Unsupported file format: cif$"):
        m.to_file(str(bad))
    assert not bad.exists()
    with pytest.raises(ValueError, match="^Unsupported file format: cif$"):
        m.to_file(str(tmp_path / "out.mol2"), format="CIF")
    assert not (tmp_path / "out.mol2").exists()
    out = tmp_path / "out.MOL2"
    m.to_file(str(out))
    text = out.read_text()
    assert "named" not in text
    # A molecule is written in the 20 Å cube.
    assert "   20.0000    20.0000    20.0000    90.0000    90.0000    90.0000 1 1\n" in text
    back = zelt.Molecule.from_file(str(out))
    assert back.n_atoms == 3


def test_positions_are_copies(tmp_path):
    np = requires("numpy")
    m = zelt.Molecule.from_file(write_text(tmp_path / "m.mol2", SMALL_MOL2))
    p = m.get_positions()
    assert p.dtype == np.float64 and p.shape == (3, 3)
    p[:] = 0
    assert m.get_positions()[1, 0] == 1.5


def _embedded(smiles, hydrogens=False):
    Chem = requires("rdkit.Chem")
    from rdkit.Chem import AllChem

    mol = Chem.MolFromSmiles(smiles)
    if hydrogens:
        mol = Chem.AddHs(mol)
    assert AllChem.EmbedMolecule(mol, randomSeed=42) == 0
    return mol


def test_from_rdkit_atoms_bonds_positions(tmp_path):
    np = requires("numpy")
    plain = zelt.Molecule.from_rdkit(_embedded("CCO"))
    assert plain.n_atoms == 3 and plain.name == "MOL"
    with_h = _embedded("CCO", hydrogens=True)
    m = zelt.Molecule.from_rdkit(with_h, name="ethanol")
    assert m.n_atoms == 9 and m.name == "ethanol"
    assert np.array_equal(m.get_positions(), with_h.GetConformer().GetPositions())
    out = tmp_path / "eth.mol2"
    m.to_file(str(out))
    atom_lines = out.read_text().split("@<TRIPOS>ATOM\n")[1].split("@<TRIPOS>BOND")[0].splitlines()
    # Unassigned types are written as the element.
    assert [line.split()[5] for line in atom_lines] == [a.GetSymbol() for a in with_h.GetAtoms()]
    bond_lines = out.read_text().split("@<TRIPOS>BOND\n")[1].split("@<TRIPOS>CRYSIN")[0].splitlines()
    assert len(bond_lines) == 8


def test_from_rdkit_aromatic_bonds(tmp_path):
    benzene = _embedded("c1ccccc1")
    m = zelt.Molecule.from_rdkit(benzene)
    out = tmp_path / "b.mol2"
    m.to_file(str(out))
    bond_lines = out.read_text().split("@<TRIPOS>BOND\n")[1].split("@<TRIPOS>CRYSIN")[0].splitlines()
    assert [line.split()[3] for line in bond_lines] == ["ar"] * 6


def test_from_rdkit_without_conformer_passes_rdkit_error():
    Chem = requires("rdkit.Chem")
    with pytest.raises(ValueError, match="Bad Conformer Id"):
        zelt.Molecule.from_rdkit(Chem.MolFromSmiles("CC"))


class _Atom:
    def __init__(self, symbol):
        self.symbol = symbol

    def GetSymbol(self):
        return self.symbol


class _Bond:
    def __init__(self, i, j, order):
        self.values = (i, j, order)

    def GetBeginAtomIdx(self):
        return self.values[0]

    def GetEndAtomIdx(self):
        return self.values[1]

    def GetBondTypeAsDouble(self):
        return self.values[2]


class _Conformer:
    def __init__(self, positions):
        self.positions = positions

    def GetPositions(self):
        return self.positions


class _Mol:
    """Answers the same methods as an RDKit molecule."""

    def __init__(self, positions, symbols, bonds):
        self.conformer = _Conformer(positions)
        self.atoms = [_Atom(s) for s in symbols]
        self.bonds = [_Bond(*b) for b in bonds]

    def GetConformer(self):
        return self.conformer

    def GetAtoms(self):
        return self.atoms

    def GetBonds(self):
        return self.bonds


def test_duck_typed_molecule_and_strided_positions():
    np = requires("numpy")
    big = np.arange(24, dtype=np.float64).reshape(3, 8)
    view = big[:, ::2]  # not contiguous: read through its strides
    m = zelt.Molecule.from_rdkit(_Mol(view, ["C", "Cl", "H", "extra"], [(0, 1, 1.0), (1, 2, 2)]))
    assert m.n_atoms == 3
    assert m.get_positions().tolist() == view[:, :3].tolist()
    fortran = np.asfortranarray(np.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]))
    assert zelt.Molecule.from_rdkit(_Mol(fortran, ["C", "O"], [])).get_positions().tolist() == fortran.tolist()


@pytest.mark.parametrize(
    "positions, symbols, bonds, error",
    [
        ("list", ["C"], [], TypeError),              # not an array
        ("int", ["C"], [], TypeError),               # wrong dtype
        ("1d", ["C"], [], TypeError),                # wrong dimensions
        ("2cols", ["C"], [], ValueError),            # fewer than 3 columns
        ("ok", ["C"], [], ValueError),               # fewer symbols than rows
        ("ok", ["C", 6], [], TypeError),             # a symbol that is not a str
        ("ok", ["C", "C"], [(0, -1, 1.0)], OverflowError),
        ("ok", ["C", "C"], [(0, 1, "x")], TypeError),
        ("ok", ["C", "C"], [(0, 2, 1.0)], ValueError),  # bond beyond the atoms
    ],
)
def test_duck_typed_failures(positions, symbols, bonds, error):
    np = requires("numpy")
    arrays = {
        "list": [[0.0, 0.0, 0.0]],
        "int": np.zeros((2, 3), dtype=np.int64),
        "1d": np.zeros(3),
        "2cols": np.zeros((2, 2)),
        "ok": np.zeros((2, 3)),
    }
    with pytest.raises(error):
        zelt.Molecule.from_rdkit(_Mol(arrays[positions], symbols, bonds))


def test_duck_typed_formal_charges():
    np = requires("numpy")

    class Charged(_Atom):
        def __init__(self, symbol, charge):
            super().__init__(symbol)
            self.charge = charge

        def GetFormalCharge(self):
            return self.charge

    mol = _Mol(np.array([[0.0, 0.0, 0.0], [4.0, 0.0, 0.0], [8.0, 0.0, 0.0]]), ["Na", "Cl", "C"], [])
    mol.atoms[:2] = [Charged("Na", 1), Charged("Cl", -1)]  # the carbon has no GetFormalCharge
    assert zelt.from_rdkit(mol).get_charges().tolist() == [1.0, -1.0, 0.0]
    mol.atoms[0] = Charged("Na", 1.0)
    with pytest.raises(TypeError, match="GetFormalCharge"):
        zelt.Molecule.from_rdkit(mol)


def test_from_rdkit_keeps_formal_charges_for_the_typing():
    Chem = requires("rdkit.Chem")
    AllChem = requires("rdkit.Chem.AllChem")
    mol = Chem.AddHs(Chem.MolFromSmiles("C[NH3+].CC(=O)[O-]"))
    assert AllChem.EmbedMolecule(mol, randomSeed=7) == 0
    charges = [float(a.GetFormalCharge()) for a in mol.GetAtoms()]
    assert zelt.from_rdkit(mol).get_charges().tolist() == charges and sorted(set(charges)) == [-1.0, 0.0, 1.0]
    # Ammonium nitrogen sp3; both carboxylate oxygens resonant.
    types = zelt.Molecule.from_rdkit(mol).get_atom_types()
    assert types[:6] == ["C_3", "N_3", "C_3", "C_R", "O_R", "O_R"]
    # Back to RDKit and in again: the charges survive.
    again = zelt.from_rdkit(zelt.from_rdkit(mol).to_rdkit())
    assert again.get_charges().tolist() == charges


# Labels of the Universal Force Field, as RDKit's UFF assigns them
# (heavy atoms in SMILES order, then hydrogens).
ATOM_TYPES = [
    ("O", ["O_3", "H_", "H_"]),
    ("C", ["C_3"] + ["H_"] * 4),
    ("CC#N", ["C_3", "C_1", "N_1"] + ["H_"] * 3),
    ("c1ccncc1", ["C_R", "C_R", "C_R", "N_R", "C_R", "C_R"] + ["H_"] * 5),
    ("CC(N)=O", ["C_3", "C_R", "N_R", "O_R"] + ["H_"] * 5),
    ("CS(C)(=O)=O", ["C_3", "S_3+6", "C_3", "O_2", "O_2"] + ["H_"] * 6),
    ("CP(C)C", ["C_3", "P_3+3", "C_3", "C_3"] + ["H_"] * 9),
    ("[Na+].[Cl-]", ["Na", "Cl"]),
    ("[K+]", ["K_"]),
]


@pytest.mark.parametrize("smiles, types", ATOM_TYPES)
def test_atom_types(smiles, types, tmp_path):
    m = zelt.Molecule.from_smiles(smiles, seed=3)
    assert m.get_atom_types() == types
    # The same atoms as a System (through MOL2, which keeps the charges): the same labels.
    path = str(tmp_path / "m.mol2")
    m.to_file(path)
    assert zelt.System.from_file(path).get_atom_types() == types


def test_exceptions_of_the_methods_pass_through():
    class Broken:
        def GetConformer(self):
            raise KeyError("no conformer here")

    with pytest.raises(KeyError, match="no conformer here"):
        zelt.Molecule.from_rdkit(Broken())


def test_from_smiles_counts_names_and_failures():
    m = zelt.Molecule.from_smiles("CCO")
    assert (m.n_atoms, m.name) == (9, "MOL")
    assert zelt.Molecule.from_smiles("CCO", "ethanol").name == "ethanol"
    with pytest.raises(RuntimeError) as info:
        zelt.Molecule.from_smiles("C1CC")
    assert str(info.value) == "Failed to parse SMILES: Failed to parse SMILES 'C1CC': unclosed ring bond 1 opened at position 1"
    with pytest.raises(RuntimeError) as info:
        zelt.Molecule.from_smiles("C(C")
    assert str(info.value).startswith("Failed to parse SMILES: Failed to parse SMILES 'C(C': ")


def _atom_ids(path):
    text = open(path).read()
    return [int(line.split()[0]) for line in text.split("@<TRIPOS>ATOM\n")[1].split("@<TRIPOS>BOND")[0].splitlines()]


def test_smiles_round_trip_through_mol2(tmp_path):
    m = zelt.Molecule.from_smiles("c1ccccc1O")
    out = str(tmp_path / "phenol.mol2")
    m.to_file(out)
    back = zelt.Molecule.from_file(out)
    assert back.n_atoms == m.n_atoms == 13 and back.name == "MOL"
    text = open(out).read()
    bond_types = [line.split()[3] for line in text.split("@<TRIPOS>BOND\n")[1].split("@<TRIPOS>CRYSIN")[0].splitlines()]
    assert bond_types.count("ar") == 6


def test_relax_renumbers_and_keeps_bonds(tmp_path, capfd):
    shifted = (
        "@<TRIPOS>ATOM\n"
        "5 C 0.0 0.0 0.0 C.3\n"
        "6 C 1.9 0.0 0.0 C.3\n"
        "7 O 2.4 1.3 0.0 O.3\n"
        "@<TRIPOS>BOND\n1 1 2 1\n2 2 3 1\n"
    )
    m = zelt.Molecule.from_file(write_text(tmp_path / "s.mol2", shifted))
    before = str(tmp_path / "before.mol2")
    m.to_file(before)
    assert _atom_ids(before) == [5, 6, 7]
    capfd.readouterr()
    assert m.relax(steps=50, verbose=False) is None
    assert capfd.readouterr().out == ""
    after = str(tmp_path / "after.mol2")
    m.to_file(after)
    assert _atom_ids(after) == [1, 2, 3]
    assert open(after).read().split("@<TRIPOS>BOND")[1] == open(before).read().split("@<TRIPOS>BOND")[1]


def test_relax_report_and_argument_rules(capfd):
    m = zelt.Molecule.from_smiles("CC")
    m.relax(steps=0)
    out = capfd.readouterr().out
    assert "Reason: Max-Iter" in out
    for bad in ({"verbose": None}, {"num_threads": None}, {"steps": -1}, {"history_size": -2}):
        with pytest.raises(TypeError):
            m.relax(**bad)
    with pytest.raises(ValueError):
        m.relax(cutoff=float("nan"))


def test_relax_changes_positions():
    np = requires("numpy")
    m = zelt.Molecule.from_smiles("CCCC")
    before = m.get_positions()
    m.relax(steps=200, verbose=False, threshold=1e-6)
    after = m.get_positions()
    assert after.shape == before.shape
    # Bond lengths stay chemically sensible after the minimisation.
    assert 1.4 < np.linalg.norm(after[0] - after[1]) < 1.7


def test_from_file_mol(tmp_path):
    mol = (
        "methanol\n  test\n\n"
        "  2  1  0  0  0  0  0  0  0  0999 V2000\n"
        "    0.0000    0.0000    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0\n"
        "    1.4000    0.0000    0.0000 O   0  0  0  0  0  0  0  0  0  0  0  0\n"
        "  1  2  1  0\n"
        "M  END\n"
    )
    m = zelt.Molecule.from_file(write_text(tmp_path / "m.txt", mol), format="mol")
    assert m.n_atoms == 2 and m.name == "MOL"
    with pytest.raises(RuntimeError, match="^Failed to parse MOL: V3000 record without a 'M  V30 BEGIN CTAB' line$"):
        zelt.Molecule.from_file(write_text(tmp_path / "v3.mol", "x\n\n\n  0  0  0     0  0            999 V3000\n"))


# ---- exchange with ASE and RDKit, and the per-atom lists --------------------------------------------------

# Neutral, charged, aromatic (carbocyclic and heterocyclic), zwitterionic,
# conjugated and triple-bonded molecules; an amide and a salt of two ions.
EXCHANGE_SMILES = ["CCO", "c1ccccc1", "c1ccncc1", "c1cc[nH]c1", "Cc1ccc(O)cc1", "CC(=O)[O-]", "C[N+](C)(C)C",
                   "[NH3+]CC(=O)[O-]", "CC(=O)NC", "C=CC=O", "CC#N", "O=C(O)c1ccccc1OC(C)=O", "[Na+].[Cl-]",
                   "F[P-](F)(F)(F)(F)F"]


@pytest.mark.parametrize("smiles", EXCHANGE_SMILES)
def test_to_rdkit_is_rdkits_own_molecule(smiles):
    np = requires("numpy")
    requires("rdkit")
    from rdkit import Chem

    m = zelt.Molecule.from_smiles(smiles, seed=7)
    mol = m.to_rdkit()
    assert isinstance(mol, Chem.RWMol)
    Chem.SanitizeMol(mol)
    # The same graph, hydrogens, formal charges and aromaticity as RDKit's
    # parse of the same SMILES.
    assert Chem.MolToSmiles(mol) == Chem.MolToSmiles(Chem.AddHs(Chem.MolFromSmiles(smiles)))
    assert [a.GetSymbol() for a in mol.GetAtoms()] == m.get_chemical_symbols()
    assert [a.GetFormalCharge() for a in mol.GetAtoms()] == m.get_formal_charges().tolist()
    assert mol.GetNumConformers() == 1
    np.testing.assert_array_equal(mol.GetConformer().GetPositions(), m.get_positions())
    # Bond by bond, the orders as get_bonds gives them.
    orders = {1.0: Chem.BondType.SINGLE, 1.5: Chem.BondType.AROMATIC, 2.0: Chem.BondType.DOUBLE,
              3.0: Chem.BondType.TRIPLE}
    unsanitised = m.to_rdkit()
    assert [(b.GetBeginAtomIdx(), b.GetEndAtomIdx(), b.GetBondType()) for b in unsanitised.GetBonds()] == [
        (i, j, orders[order]) for i, j, order in m.get_bonds()]


@pytest.mark.parametrize("smiles", ["CC(=O)[O-]", "c1ccncc1", "ClCCBr", "[Na+].[Cl-]"])
def test_to_ase_symbols_and_positions_without_a_cell(smiles):
    np = requires("numpy")
    requires("ase")
    m = zelt.Molecule.from_smiles(smiles, seed=3)
    atoms = m.to_ase()
    assert atoms.get_chemical_symbols() == m.get_chemical_symbols()
    np.testing.assert_array_equal(atoms.get_positions(), m.get_positions())
    assert atoms.pbc.tolist() == [False, False, False]
    assert atoms.cell.rank == 0
    np.testing.assert_allclose(atoms.get_masses(), m.get_masses(), rtol=1e-3)


@pytest.mark.parametrize("smiles", EXCHANGE_SMILES)
def test_lists_equal_the_same_molecule_as_a_system(smiles, tmp_path):
    m = zelt.Molecule.from_smiles(smiles, seed=5)
    path = str(tmp_path / "m.mol2")
    m.to_file(path)
    s = zelt.System.from_file(path)
    assert m.get_bonds() == s.get_bonds()
    assert m.get_chemical_symbols() == s.get_chemical_symbols()
    # As the builder places it: the same bonds and symbols.
    b = zelt.Builder(box_size=[30.0, 30.0, 30.0], seed=1)
    b.add_molecule(m, 1)
    built = b.build()
    assert built.get_bonds() == m.get_bonds()
    assert built.get_chemical_symbols() == m.get_chemical_symbols()


def test_masses_equal_the_same_molecule_as_a_system(tmp_path):
    requires("numpy")
    m = zelt.Molecule.from_smiles("OCC[N+](C)(C)C.[Cl-]", seed=5)
    m.to_file(str(tmp_path / "m.mol2"))
    masses = m.get_masses()
    assert masses.dtype.name == "float64" and masses.shape == (len(m),)
    assert masses.tolist() == zelt.System.from_file(str(tmp_path / "m.mol2")).get_masses().tolist()
    assert masses[m.get_chemical_symbols().index("Cl")] == pytest.approx(35.45, abs=0.01)


def with_state(molecule, atoms=None, bonds=None):
    """A copy of `molecule` through its pickled state, with atoms or bonds replaced."""
    version, name, atom_state, bond_state = molecule.__getstate__()
    out = zelt.Molecule.__new__(zelt.Molecule)
    out.__setstate__((version, name, atom_state if atoms is None else atoms(atom_state),
                      bond_state if bonds is None else bonds))
    return out


@pytest.mark.parametrize("symbol", ["Xx", "D", "R"])
def test_to_ase_names_a_symbol_it_does_not_know(symbol):
    requires("numpy")
    requires("ase")
    water = zelt.Molecule.from_smiles("O", seed=1)
    odd = with_state(water, atoms=lambda a: [a[0], (a[1][0], symbol) + tuple(a[1][2:]), a[2]])
    assert odd.get_chemical_symbols()[1] == symbol
    with pytest.raises(ValueError, match=rf'^atom 1 has the element "{symbol}", which is not a chemical symbol that '
                                         r"ASE knows; ASE takes H to Og, or X for a dummy atom$"):
        odd.to_ase()


def test_to_rdkit_refuses_a_bond_to_a_missing_atom():
    # Refused before RDKit is needed, as System.to_rdkit refuses it.
    water = zelt.Molecule.from_smiles("O", seed=1)
    broken = with_state(water, bonds=[(0, 1, 1.0), (0, 7, 1.0)])
    with pytest.raises(ValueError, match="^Bond \\(0, 7\\) refers to atom index 7, which no atom of the molecule has$"):
        broken.to_rdkit()
