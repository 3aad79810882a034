"""SDF/MOL and (extended) XYZ files: round trips of a mixed box through zelt,
RDKit reading zelt's SDF and writing SDF that zelt reads, ASE reading
zelt's extended XYZ and writing extended XYZ that zelt reads, and bonds
guessed from distances against ASE's neighbour list."""

import pytest

import zelt
from conftest import requires, write_text

# Water, ethanol, Na+, Cl- and a short polystyrene chain (aromatic rings).
COMPONENTS = [("water", 6, "O"), ("ethanol", 3, "CCO"), ("na", 2, "[Na+]"), ("cl", 2, "[Cl-]")]
TRICLINIC = [[32.0, 0.0, 0.0], [4.0, 31.0, 0.0], [-3.0, 2.5, 30.0]]
ALKALI_AND_ALKALINE_EARTH = {"Li", "Na", "K", "Rb", "Cs", "Fr", "Mg", "Ca", "Sr", "Ba", "Ra"}


@pytest.fixture(scope="module")
def mixed_box():
    b = zelt.Builder(box_size=[22.0, 22.0, 22.0], seed=11, charges="gasteiger")
    for name, count, smiles in COMPONENTS:
        b.add_molecule_smiles(name, count, smiles)
    b.add_polymer("ps", 1, 3, "*CC(c1ccccc1)*")
    return b.build()


def graph(bonds):
    return sorted((min(i, j), max(i, j), order) for i, j, order in bonds)


def pairs(bonds):
    return {(min(i, j), max(i, j)) for i, j, _ in bonds}


# ---- SDF -----------------------------------------------------------------------------------------------


@pytest.mark.parametrize("records", ["molecule", "system"])
def test_sdf_round_trip_keeps_graph_names_and_formal_charges(mixed_box, tmp_path, records):
    """The builder's molecules are contiguous, so the atoms come back in
    their order: elements, bonds with their orders (aromatic 1.5 included)
    and residue names as written; no cell, so the 20 Å cube."""
    path = str(tmp_path / "box.sdf")
    mixed_box.to_file(path, records=records)
    back = zelt.System.from_file(path)
    assert back.get_chemical_symbols() == mixed_box.get_chemical_symbols()
    assert graph(back.get_bonds()) == graph(mixed_box.get_bonds())
    assert 1.5 in {order for _, _, order in back.get_bonds()}
    if records == "molecule":
        assert back.get_residue_names() == mixed_box.get_residue_names()
        assert open(path).read().count("$$$$\n") == 6 + 3 + 2 + 2 + 1
    else:
        assert set(back.get_residue_names()) == {"ZELT_System"}
        assert open(path).read().count("$$$$\n") == 1


def test_sdf_round_trip_numbers(mixed_box, tmp_path):
    np = requires("numpy")
    path = str(tmp_path / "box.sdf")
    mixed_box.to_file(path)
    back = zelt.System.from_file(path)
    assert np.abs(back.get_positions() - mixed_box.get_positions()).max() <= 5e-5 + 1e-12
    assert np.abs(back.get_charges() - mixed_box.get_charges()).max() <= 5e-7 + 1e-12
    assert list(back.get_formal_charges()) == list(mixed_box.get_formal_charges())
    assert sorted(set(back.get_formal_charges())) == [-1, 0, 1]
    assert np.array_equal(back.get_cell(), 20.0 * np.eye(3))


def test_rdkit_reads_zelt_sdf(mixed_box, tmp_path):
    """RDKit sanitises every record and finds zelt's atoms, bonds (its
    aromatic bonds where zelt's order is 1.5), formal charges, coordinates
    and the partial charges as the atom property PartialCharge."""
    np = requires("numpy")
    Chem = requires("rdkit.Chem")
    path = str(tmp_path / "box.sdf")
    mixed_box.to_file(path)
    mols = list(Chem.SDMolSupplier(path, removeHs=False, sanitize=True))
    assert all(m is not None for m in mols)
    symbols = mixed_box.get_chemical_symbols()
    positions = mixed_box.get_positions()
    charges = mixed_box.get_charges()
    formal = mixed_box.get_formal_charges()
    names = mixed_box.get_residue_names()
    zelt_graph = graph(mixed_box.get_bonds())
    rdkit_graph, start = [], 0
    for m in mols:
        n = m.GetNumAtoms()
        assert m.GetProp("_Name") == names[start]
        assert [a.GetSymbol() for a in m.GetAtoms()] == symbols[start:start + n]
        assert [a.GetFormalCharge() for a in m.GetAtoms()] == list(formal[start:start + n])
        assert np.allclose([a.GetDoubleProp("PartialCharge") for a in m.GetAtoms()], charges[start:start + n],
                           atol=5e-7)
        assert np.abs(m.GetConformer().GetPositions() - positions[start:start + n]).max() <= 5e-5 + 1e-12
        for bond in m.GetBonds():
            i, j = bond.GetBeginAtomIdx() + start, bond.GetEndAtomIdx() + start
            rdkit_graph.append((min(i, j), max(i, j), bond.GetBondTypeAsDouble()))
        start += n
    assert start == mixed_box.n_atoms
    assert sorted(rdkit_graph) == zelt_graph


def test_rdkit_reads_a_large_record_as_v3000(mixed_box, tmp_path):
    """A record of more than 999 atoms is V3000, which RDKit reads the same."""
    np = requires("numpy")
    Chem = requires("rdkit.Chem")
    big = zelt.Builder(box_size=[30.0, 30.0, 30.0], seed=3)
    big.add_polymer("pe", 1, 200, "*CC*")
    chain = big.build()
    assert chain.n_atoms > 999
    path = str(tmp_path / "chain.sdf")
    chain.to_file(path)
    assert "V3000" in open(path).read()
    (m,) = list(Chem.SDMolSupplier(path, removeHs=False))
    assert [a.GetSymbol() for a in m.GetAtoms()] == chain.get_chemical_symbols()
    assert np.abs(m.GetConformer().GetPositions() - chain.get_positions()).max() <= 5e-5 + 1e-12
    assert sorted((min(b.GetBeginAtomIdx(), b.GetEndAtomIdx()), max(b.GetBeginAtomIdx(), b.GetEndAtomIdx()),
                   b.GetBondTypeAsDouble()) for b in m.GetBonds()) == graph(chain.get_bonds())
    back = zelt.System.from_file(path)
    assert graph(back.get_bonds()) == graph(chain.get_bonds())


def test_zelt_reads_rdkit_sdf(tmp_path):
    """RDKit's own SD files: Kekulé bonds, charges in M  CHG, the partial
    charges as RDKit writes an atom property list, and V3000 when RDKit is
    asked for it."""
    np = requires("numpy")
    Chem = requires("rdkit.Chem")
    AllChem = requires("rdkit.Chem.AllChem")
    smiles = ["CC(=O)[O-]", "[NH4+]", "Oc1ccccc1", "C[N+](C)(C)C", "[O-][N+](=O)c1ccccc1"]
    for v3000 in (False, True):
        path = str(tmp_path / f"rdkit{int(v3000)}.sdf")
        writer = Chem.SDWriter(path)
        writer.SetForceV3000(v3000)
        mols = []
        for k, s in enumerate(smiles):
            m = Chem.AddHs(Chem.MolFromSmiles(s))
            AllChem.EmbedMolecule(m, randomSeed=k + 1)
            AllChem.ComputeGasteigerCharges(m)
            for a in m.GetAtoms():
                a.SetDoubleProp("PartialCharge", a.GetDoubleProp("_GasteigerCharge"))
            Chem.CreateAtomDoublePropertyList(m, "PartialCharge")
            m.SetProp("_Name", f"mol{k}")
            writer.write(m)
            mols.append(m)
        writer.close()
        back = zelt.System.from_file(path)
        symbols = [a.GetSymbol() for m in mols for a in m.GetAtoms()]
        assert back.get_chemical_symbols() == symbols
        assert back.get_residue_names() == [f"mol{k}" for k, m in enumerate(mols) for _ in m.GetAtoms()]
        assert list(back.get_formal_charges()) == [a.GetFormalCharge() for m in mols for a in m.GetAtoms()]
        positions = np.vstack([m.GetConformer().GetPositions() for m in mols])
        assert np.abs(back.get_positions() - positions).max() <= 5e-5 + 1e-12
        charges = [float(v) for m in mols for v in m.GetProp("atom.dprop.PartialCharge").split()]
        assert np.allclose(back.get_charges(), charges, atol=1e-12)
        expected, start = [], 0
        for m in mols:
            kekule = Chem.Mol(m)
            Chem.Kekulize(kekule, clearAromaticFlags=True)
            for bond in kekule.GetBonds():
                i, j = bond.GetBeginAtomIdx() + start, bond.GetEndAtomIdx() + start
                expected.append((min(i, j), max(i, j), bond.GetBondTypeAsDouble()))
            start += m.GetNumAtoms()
        assert graph(back.get_bonds()) == sorted(expected)
        # The first record as a molecule.
        first = zelt.Molecule.from_file(path)
        assert first.get_chemical_symbols() == [a.GetSymbol() for a in mols[0].GetAtoms()]


def test_molecule_round_trips_through_sdf_mol_and_xyz(tmp_path):
    m = zelt.Molecule.from_smiles("[O-]C(=O)c1ccc[nH+]c1", name="nicotinate")
    for name in ("m.sdf", "m.mol", "m.xyz", "m.extxyz"):
        path = str(tmp_path / name)
        m.to_file(path)
        bonded = not name.endswith("xyz")
        back = zelt.Molecule.from_file(path) if bonded else zelt.Molecule.from_file(path, guess_bonds=True)
        assert back.get_chemical_symbols() == m.get_chemical_symbols()
        if bonded:
            assert graph(back.get_bonds()) == graph(m.get_bonds())
        else:
            assert pairs(back.get_bonds()) == pairs(m.get_bonds())
            assert zelt.Molecule.from_file(path).get_bonds() == []
    text = open(str(tmp_path / "m.mol")).read()
    assert "$$$$" not in text and text.endswith("M  END\n")


# ---- XYZ and extended XYZ -----------------------------------------------------------------------------


@pytest.fixture(scope="module")
def triclinic_box(mixed_box):
    """The box's whole molecules in a larger, skewed cell, centred on the
    origin and wrapped: molecules cut by the cell's faces."""
    requires("numpy")
    s = mixed_box.__copy__()
    s.unwrap()
    s.set_cell(TRICLINIC)
    s.set_positions(s.get_positions() - 11.0)
    s.wrap()
    return s


@pytest.mark.parametrize("name", ["box.xyz", "box.extxyz"])
def test_xyz_round_trip(triclinic_box, tmp_path, name):
    np = requires("numpy")
    path = str(tmp_path / name)
    triclinic_box.to_file(path)
    back = zelt.System.from_file(path)
    assert np.array_equal(back.get_cell(), triclinic_box.get_cell())
    assert back.get_chemical_symbols() == triclinic_box.get_chemical_symbols()
    assert back.get_residue_names() == triclinic_box.get_residue_names()
    assert np.abs(back.get_positions() - triclinic_box.get_positions()).max() <= 5e-9
    assert np.abs(back.get_charges() - triclinic_box.get_charges()).max() <= 5e-9
    assert list(back.get_formal_charges()) == list(triclinic_box.get_formal_charges())
    assert back.get_bonds() == []
    # Bonds from distances are the builder's, those across the faces included.
    guessed = zelt.System.from_file(path, guess_bonds=True)
    assert pairs(guessed.get_bonds()) == pairs(triclinic_box.get_bonds())
    assert {order for _, _, order in guessed.get_bonds()} == {1.0}


def test_ase_reads_zelt_extxyz(triclinic_box, tmp_path):
    np = requires("numpy")
    ase_io = requires("ase.io")
    for name in ("box.xyz", "box.extxyz"):
        path = str(tmp_path / name)
        triclinic_box.to_file(path)
        atoms = ase_io.read(path)
        assert np.allclose(atoms.cell[:], triclinic_box.get_cell(), rtol=0, atol=1e-12)
        assert list(atoms.pbc) == [True, True, True]
        assert atoms.get_chemical_symbols() == triclinic_box.get_chemical_symbols()
        assert np.abs(atoms.get_positions() - triclinic_box.get_positions()).max() <= 5e-9
        assert np.abs(atoms.get_initial_charges() - triclinic_box.get_charges()).max() <= 5e-9
        assert list(atoms.arrays["residuenames"]) == triclinic_box.get_residue_names()


def test_zelt_reads_ase_extxyz_and_plain_xyz(tmp_path):
    np = requires("numpy")
    ase = requires("ase")
    ase_io = requires("ase.io")
    atoms = ase.Atoms("OH2NaCl", positions=[[0, 0, 0], [0.96, 0, 0], [-0.24, 0.93, 0], [5, 5, 5], [7.5, 5, 5]],
                      cell=[[12.0, 0, 0], [2.0, 11.0, 0], [1.0, -1.5, 10.0]], pbc=True)
    atoms.set_initial_charges([-0.8, 0.4, 0.4, 1.0, -1.0])
    atoms.info["energy_note"] = "from ASE"
    ase_io.write(str(tmp_path / "ase.extxyz"), atoms, format="extxyz")
    s = zelt.System.from_file(str(tmp_path / "ase.extxyz"))
    assert np.array_equal(s.get_cell(), atoms.cell[:])
    assert s.get_chemical_symbols() == atoms.get_chemical_symbols()
    assert np.abs(s.get_positions() - atoms.get_positions()).max() <= 5e-9
    assert np.allclose(s.get_charges(), atoms.get_initial_charges(), atol=5e-9)
    assert list(s.get_formal_charges()) == [0, 0, 0, 1, -1]
    assert pairs(zelt.System.from_file(str(tmp_path / "ase.extxyz"), guess_bonds=True).get_bonds()) == {(0, 1), (0, 2)}
    # ASE's plain XYZ: no cell, so the 20 Å cube, and no charges.
    ase_io.write(str(tmp_path / "plain.xyz"), atoms, format="xyz")
    p = zelt.System.from_file(str(tmp_path / "plain.xyz"))
    assert np.array_equal(p.get_cell(), 20.0 * np.eye(3))
    assert p.get_chemical_symbols() == atoms.get_chemical_symbols()
    assert np.abs(p.get_positions() - atoms.get_positions()).max() <= 5e-9


def test_only_the_first_frame_is_read(tmp_path):
    path = write_text(tmp_path / "traj.xyz", "1\nframe 1\nAr 0 0 0\n2\nframe 2\nAr 1 1 1\nAr 2 2 2\n")
    assert zelt.System.from_file(path).n_atoms == 1


# ---- guess_bonds ---------------------------------------------------------------------------------------


def test_guess_bonds_agrees_with_ase_neighbor_list(triclinic_box, tmp_path):
    """ASE's natural cutoffs at 1.2 times the covalent radii, through the
    periodic images, give the same pairs, once the alkali and
    alkaline-earth ions that zelt leaves unbonded are set aside; some of
    them cross the cell's faces."""
    np = requires("numpy")
    neighborlist = requires("ase.neighborlist")
    path = str(tmp_path / "box.extxyz")
    triclinic_box.to_file(path)
    guessed = pairs(zelt.System.from_file(path, guess_bonds=True).get_bonds())
    atoms = triclinic_box.to_ase()
    nl = neighborlist.NeighborList(neighborlist.natural_cutoffs(atoms, mult=1.2), self_interaction=False,
                                   bothways=False, skin=0.0)
    nl.update(atoms)
    symbols = atoms.get_chemical_symbols()
    expected = set()
    for i in range(len(atoms)):
        for j in nl.get_neighbors(i)[0]:
            if symbols[i] not in ALKALI_AND_ALKALINE_EARTH and symbols[j] not in ALKALI_AND_ALKALINE_EARTH:
                expected.add((min(i, j), max(i, j)))
    assert guessed == expected
    positions = atoms.get_positions()
    assert any(np.linalg.norm(positions[i] - positions[j]) > 5.0 for i, j in guessed)


# ---- options and refusals ------------------------------------------------------------------------------


def test_options_are_checked(small_system, tmp_path):
    out = tmp_path / "x.xyz"
    with pytest.raises(ValueError, match="^records is only for SDF files, not xyz$"):
        small_system.to_file(str(out), records="system")
    with pytest.raises(ValueError, match="^records must be 'molecule' or 'system', not 'residue'$"):
        small_system.to_file(str(tmp_path / "x.sdf"), records="residue")
    with pytest.raises(TypeError):
        small_system.to_file(str(tmp_path / "x.sdf"), records=1)
    with pytest.raises(ValueError, match="^Unsupported file format: cif$"):
        small_system.to_file(str(out), format="cif")
    assert not out.exists()
    small_system.to_file(str(tmp_path / "x.txt"), format="SDF", records="system")
    assert zelt.System.from_file(str(tmp_path / "x.txt"), format="sdf").n_atoms == 3
    sdf = str(tmp_path / "x.txt")
    with pytest.raises(ValueError, match="^guess_bonds=True is for formats that carry no bonds, and sdf files carry"):
        zelt.System.from_file(sdf, "sdf", guess_bonds=True)
    with pytest.raises(ValueError, match="^guess_bonds=True is for formats that carry no bonds, and mol files carry"):
        zelt.Molecule.from_file(sdf, format="mol", guess_bonds=True)
    for junk in (1, "yes", None):
        with pytest.raises(TypeError):
            zelt.System.from_file(sdf, "sdf", guess_bonds=junk)
    with pytest.raises(TypeError):
        zelt.System.from_file(sdf, "sdf", True)  # keyword only


@pytest.mark.parametrize(
    "name, text, message",
    [
        ("bad.xyz", "2\n\nC 0 0 0\n", "Failed to parse XYZ: the frame announces 2 atoms on line 1 but has 1 atom lines"),
        ("bad.extxyz", "1\nLattice=\"1 2 3\"\nC 0 0 0\n", "Failed to parse XYZ: line 2: Lattice=\"1 2 3\" needs 9 numbers"),
        ("bad.sdf", "x\n\n\n  1  0  0  0  0  0  0  0  0  0999 V2000\n", "Failed to parse SDF: record 1 (line 1): Unexpected EOF in atoms block"),
    ],
)
def test_parse_failures(tmp_path, name, text, message):
    path = write_text(tmp_path / name, text)
    with pytest.raises(RuntimeError) as info:
        zelt.System.from_file(path)
    assert str(info.value) == message
    with pytest.raises(RuntimeError):
        zelt.Molecule.from_file(path)
