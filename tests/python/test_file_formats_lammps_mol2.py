"""LAMMPS data files read by System.from_file, and MOL2 files written with
residues=True: round trips of a mixed box, LAMMPS's own data files and
unwrapped coordinates, RDKit's reading of the SYBYL types and MDAnalysis's
reading of the residues."""
import os
import shutil
import subprocess

import pytest

import zelt
from conftest import requires, write_text

LMP = shutil.which("lmp")
needs_lmp = pytest.mark.skipif(LMP is None, reason="the LAMMPS executable `lmp` is not installed")

# A triclinic cell in LAMMPS's own orientation (a along x, b in the xy
# plane) with tilts below half the edges, so that the data file's box is
# this cell and not a rotated or reduced copy of it.
TRICLINIC = [[24.0, 0.0, 0.0], [4.0, 23.0, 0.0], [-3.0, 5.0, 22.0]]


@pytest.fixture(scope="module")
def mixed_box():
    """Water, ethanol, Na+, Cl- and a short PEO chain in a triclinic cell,
    with Gasteiger charges; the atoms as packed (some lie outside the cell)."""
    b = zelt.Builder(box_size=[24.0, 24.0, 24.0], seed=11)
    b.add_molecule_smiles("water", 12, "O")
    b.add_molecule_smiles("ethanol", 4, "CCO")
    b.add_molecule_smiles("na", 3, "[Na+]")
    b.add_molecule_smiles("cl", 3, "[Cl-]")
    b.add_polymer("peo", 1, 6, "*CCO*")
    system = b.build()
    system.set_cell(TRICLINIC)
    system.assign_charges("gasteiger")
    return system


def bond_set(system):
    return sorted((min(i, j), max(i, j), order) for i, j, order in system.get_bonds())


def residues_of(system):
    """The residue name of each molecule, in the order of their first atoms."""
    names, seen = [], set()
    for name, m in zip(system.get_residue_names(), system.get_molecule_indices()):
        if m not in seen:
            seen.add(m)
            names.append(name)
    return names


def run_lmp(directory, script):
    with open(os.path.join(directory, "run.in"), "w") as f:
        f.write(script)
    proc = subprocess.run([LMP, "-in", "run.in", "-log", "log.lammps", "-screen", "none", "-nocite"],
                          cwd=directory, capture_output=True, text=True, timeout=300)
    with open(os.path.join(directory, "log.lammps")) as f:
        log = f.read()
    assert proc.returncode == 0 and "ERROR" not in log, log[-3000:]


def dumped_unwrapped(path):
    """LAMMPS's own unwrapped coordinates (xu yu zu), by atom ID."""
    with open(path) as f:
        lines = f.read().splitlines()
    first = lines.index("ITEM: ATOMS id xu yu zu") + 1
    return [[float(x) for x in line.split()[1:]] for line in lines[first:]]


# ---------------------------------------------------------------- LAMMPS data

def test_lammps_data_round_trip_of_the_mixed_box(mixed_box, tmp_path):
    np = requires("numpy")
    data = str(tmp_path / "box.data")
    mixed_box.to_lammps(data, str(tmp_path / "in.box"))
    back = zelt.System.from_file(data)
    # Positions as the system holds them (whole molecules, atoms outside the
    # cell), through the wrapped positions and image flags of the file.
    np.testing.assert_allclose(back.get_positions(), mixed_box.get_positions(), rtol=0, atol=1e-9)
    np.testing.assert_allclose(back.get_cell(), TRICLINIC, rtol=0, atol=1e-12)
    assert back.get_chemical_symbols() == mixed_box.get_chemical_symbols()
    assert bond_set(back) == bond_set(mixed_box)
    assert back.get_charges().tolist() == mixed_box.get_charges().tolist()
    assert back.get_formal_charges().tolist() == mixed_box.get_formal_charges().tolist()
    assert back.get_residue_names() == mixed_box.get_residue_names()
    assert back.get_molecule_indices().tolist() == mixed_box.get_molecule_indices().tolist()
    # The same force field on what was read: the typing saw the same bonds,
    # orders and formal charges.
    assert back.get_atom_types() == mixed_box.get_atom_types()
    # As a molecule: the same atoms and bonds, by extension or by name.
    for path, fmt in ((data, None), (write_text(tmp_path / "box.txt", open(data).read()), "lammps-data")):
        m = zelt.Molecule.from_file(path, name="box", format=fmt)
        assert m.n_atoms == mixed_box.n_atoms and m.name == "box"
        np.testing.assert_allclose(m.get_positions(), mixed_box.get_positions(), rtol=0, atol=1e-9)


@needs_lmp
def test_lammps_reads_zelts_file_and_zelt_reads_lammps_file(mixed_box, tmp_path):
    """LAMMPS reads the data file, moves every atom by a vector (so that
    atoms cross the box's faces and their image flags change) and writes it
    with write_data; zelt's reading of that file has LAMMPS's own unwrapped
    coordinates, the cell, charges and bonds."""
    np = requires("numpy")
    directory = str(tmp_path)
    mixed_box.to_lammps(os.path.join(directory, "box.data"), os.path.join(directory, "in.box"))
    shift = [13.7, -21.3, 40.1]
    run_lmp(directory, "include in.box\n"
                       f"displace_atoms all move {shift[0]} {shift[1]} {shift[2]} units box\n"
                       "write_data out.data nocoeff\n"
                       "write_dump all custom unwrapped.dump id xu yu zu modify sort id format float %.15g\n")
    back = zelt.System.from_file(os.path.join(directory, "out.data"))
    assert back.n_atoms == mixed_box.n_atoms
    lmp_unwrapped = np.array(dumped_unwrapped(os.path.join(directory, "unwrapped.dump")))
    np.testing.assert_allclose(back.get_positions(), lmp_unwrapped, rtol=0, atol=1e-9)
    np.testing.assert_allclose(back.get_positions(), mixed_box.get_positions() + shift, rtol=0, atol=1e-9)
    np.testing.assert_allclose(back.get_cell(), TRICLINIC, rtol=0, atol=1e-12)
    assert back.get_chemical_symbols() == mixed_box.get_chemical_symbols()
    np.testing.assert_allclose(back.get_charges(), mixed_box.get_charges(), rtol=0, atol=1e-15)
    # LAMMPS keeps no bond orders and none of zelt's comments.
    assert bond_set(back) == [(i, j, 1.0) for i, j, _ in bond_set(mixed_box)]
    assert set(back.get_residue_names()) == {"MOL"}
    assert back.get_molecule_indices().tolist() == mixed_box.get_molecule_indices().tolist()


@needs_lmp
@pytest.mark.parametrize("style", ["charge", "atomic", "full"])
def test_lammps_data_files_of_other_styles(tmp_path, style):
    """Atoms that LAMMPS creates itself in a triclinic box, moved across its
    faces: zelt reads the charges, masses and unwrapped positions of the data
    file that LAMMPS writes for each atom style."""
    np = requires("numpy")
    directory = str(tmp_path)
    run_lmp(directory, f"units real\natom_style {style}\nboundary p p p\n"
                       "region box prism 0 17 0 15 0 13 3.5 -2.0 4.0\n"
                       "create_box 2 box\n"
                       "create_atoms 1 random 40 8 NULL\ncreate_atoms 2 random 25 9 NULL\n"
                       "mass 1 22.98977\nmass 2 35.453\n" +
                       ("set type 1 charge 1.0\nset type 2 charge -1.0\n" if style != "atomic" else "") +
                       "displace_atoms all random 30 30 30 5 units box\n"
                       "write_data out.data\n"
                       "write_dump all custom unwrapped.dump id xu yu zu modify sort id format float %.15g\n")
    text = open(os.path.join(directory, "out.data")).read()
    assert f"Atoms # {style}" in text
    back = zelt.System.from_file(os.path.join(directory, "out.data"))
    assert back.n_atoms == 65
    np.testing.assert_allclose(back.get_positions(), dumped_unwrapped(os.path.join(directory, "unwrapped.dump")),
                               rtol=0, atol=1e-9)
    np.testing.assert_allclose(back.get_cell(), [[17, 0, 0], [3.5, 15, 0], [-2, 4, 13]], rtol=0, atol=1e-12)
    symbols = back.get_chemical_symbols()
    assert sorted(set(symbols)) == ["Cl", "Na"] and symbols.count("Na") == 40
    if style == "atomic":
        assert back.get_charges().tolist() == [0.0] * 65
    else:
        assert back.get_charges().tolist() == [1.0 if s == "Na" else -1.0 for s in symbols]
        assert back.get_formal_charges().tolist() == [1 if s == "Na" else -1 for s in symbols]


def test_lammps_data_refusals_name_the_line(tmp_path):
    def data(mass="1.008", style="full", bonds=""):
        return ("t\n2 atoms\n" + ("1 bonds\n" if bonds else "") + "1 atom types\n0 9 xlo xhi\n0 9 ylo yhi\n"
                "0 9 zlo zhi\n" + (f"\nMasses\n\n1 {mass}\n" if mass else "") +
                f"\nAtoms # {style}\n\n1 1 1 0.0 0 0 0\n2 1 1 0.0 1 0 0\n" + (f"\nBonds\n\n{bonds}\n" if bonds else ""))

    cases = [
        (data(bonds="1 1 1 5"), "line 20: the bond names atom 5, which the Atoms section does not list"),
        (data(mass="14.5"), "line 10: atom type 1 has the mass 14.5 u, which is no element's within 0.1 u; name its "
                            "element in a comment on that line, as in '1 14.5 # C'"),
        (data(style="ellipsoid"), "line 12: the atom style 'ellipsoid' is not read; zelt reads data files of the atom "
                                  "styles full, molecular, bond, angle, charge and atomic"),
        (data(mass=None), "the file has no Masses section, so the elements of its atom types are unknown"),
    ]
    for k, (text, message) in enumerate(cases):
        path = write_text(tmp_path / f"bad{k}.lmp", text)
        with pytest.raises(RuntimeError) as info:
            zelt.System.from_file(path)
        assert str(info.value) == "Failed to parse LAMMPS data: " + message
        with pytest.raises(RuntimeError) as info:
            zelt.Molecule.from_file(path)
        assert str(info.value) == "Failed to parse LAMMPS data: " + message
    # The format carries its bonds: no guessing them.
    good = write_text(tmp_path / "good.data", data())
    assert zelt.System.from_file(good).n_atoms == 2
    for read in (zelt.System.from_file, zelt.Molecule.from_file):
        with pytest.raises(ValueError, match="^guess_bonds=True is for formats that carry no bonds, and lammps-data "
                                             "files carry their own$"):
            read(good, guess_bonds=True)


# ---------------------------------------------------------------- MOL2 residues

def test_mol2_residues_round_trip_of_the_mixed_box(mixed_box, tmp_path):
    np = requires("numpy")
    path = str(tmp_path / "box.mol2")
    mixed_box.to_file(path, residues=True)
    back = zelt.System.from_file(path)
    np.testing.assert_allclose(back.get_positions(), mixed_box.get_positions(), rtol=0, atol=5.001e-5)
    np.testing.assert_allclose(back.get_cell(), TRICLINIC, rtol=0, atol=1e-3)
    assert back.get_chemical_symbols() == mixed_box.get_chemical_symbols()
    assert bond_set(back) == bond_set(mixed_box)
    np.testing.assert_allclose(back.get_charges(), mixed_box.get_charges(), rtol=0, atol=5.001e-5)
    assert back.get_residue_names() == mixed_box.get_residue_names()
    assert residues_of(back) == ["water"] * 12 + ["ethanol"] * 4 + ["na"] * 3 + ["cl"] * 3 + ["peo"]
    # The ions' charges are whole numbers, so their formal charges come back,
    # and the force field types every atom as before.
    assert back.get_formal_charges().tolist() == mixed_box.get_formal_charges().tolist()
    assert back.get_atom_types() == mixed_box.get_atom_types()
    text = open(path).read()
    assert "@<TRIPOS>SUBSTRUCTURE\n" in text
    assert text.splitlines()[2].split()[:3] == [str(mixed_box.n_atoms), str(len(mixed_box.get_bonds())), "23"]


def test_mol2_residues_read_by_mdanalysis(mixed_box, tmp_path):
    requires("numpy")
    mda = requires("MDAnalysis")
    path = str(tmp_path / "box.mol2")
    mixed_box.to_file(path, residues=True)
    u = mda.Universe(path)
    assert len(u.residues) == 23
    assert list(u.residues.resnames) == residues_of(mixed_box)
    assert list(u.residues.resids) == list(range(1, 24))
    assert u.atoms.resindices.tolist() == mixed_box.get_molecule_indices().tolist()
    assert len(u.bonds) == len(mixed_box.get_bonds())
    assert list(u.atoms.types[:3]) == ["O.3", "H", "H"]
    assert [e.capitalize() for e in u.atoms.elements] == mixed_box.get_chemical_symbols()
    # MDAnalysis selects by residue name.
    assert len(u.select_atoms("resname ethanol")) == 4 * 9


# Molecules whose SYBYL types and bond orders must give RDKit the formal
# charges and the Lewis structure of the SMILES.
SYBYL_SET = [
    ("acetate", "CC(=O)[O-]"), ("benzoate", "[O-]C(=O)c1ccccc1"), ("glycine", "[NH3+]CC(=O)[O-]"),
    ("nma", "CC(=O)NC"), ("urea", "NC(N)=O"), ("methylammonium", "C[NH3+]"), ("tma", "C[N+](C)(C)C"),
    ("guanidinium", "NC(N)=[NH2+]"), ("arginine", "NC(=[NH2+])NCCCC(N)C(=O)O"), ("benzamidinium", "NC(=[NH2+])c1ccccc1"),
    ("dmso", "CS(C)=O"), ("sulfone", "CS(C)(=O)=O"), ("mesylate", "CS(=O)(=O)[O-]"), ("sulfate", "[O-]S(=O)(=O)[O-]"),
    ("sulfonamide", "CS(N)(=O)=O"), ("dimethylphosphate", "COP(=O)([O-])OC"), ("methylphosphate", "COP(=O)([O-])[O-]"),
    ("nitromethane", "C[N+](=O)[O-]"), ("nitrobenzene", "[O-][N+](=O)c1ccccc1"), ("nitrate", "[O-][N+](=O)[O-]"),
    ("pyridine", "c1ccncc1"), ("pyridinium", "c1cc[nH+]cc1"), ("mepyridinium", "C[n+]1ccccc1"),
    ("pyridine_oxide", "[O-][n+]1ccccc1"), ("pyrrole", "c1cc[nH]c1"), ("imidazolium", "c1c[nH+]c[nH]1"),
    ("indole", "c1ccc2[nH]ccc2c1"), ("furan", "c1ccoc1"), ("thiophene", "c1ccsc1"), ("pyridone", "O=c1cccc[nH]1"),
    ("uracil", "O=c1cc[nH]c(=O)[nH]1"), ("guanine", "Nc1nc2[nH]cnc2c(=O)[nH]1"), ("aniline", "Nc1ccccc1"),
    ("acetonitrile", "CC#N"), ("azide", "CN=[N+]=[N-]"), ("imine", "CC=NC"), ("thioacetamide", "CC(N)=S"),
    ("phenol", "Oc1ccccc1"), ("ethyl_acetate", "CCOC(C)=O"), ("water", "O"), ("hydronium", "[OH3+]"),
    ("hydroxide", "[OH-]"), ("na", "[Na+]"), ("cl", "[Cl-]"), ("ca", "[Ca+2]"), ("ammonium", "[NH4+]"),
]


def rdkit_same_molecule(chem, read, smiles):
    """Whether RDKit's reading of a fragment is the molecule of `smiles`: the
    same canonical SMILES without stereochemistry (which RDKit takes from 3D
    coordinates), or, for charges that resonance places on another atom of
    a group (guanidinium, amidinium), one of its resonance structures."""
    want = chem.MolToSmiles(chem.MolFromSmiles(smiles), isomericSmiles=False)
    got = chem.RemoveHs(read)
    if chem.MolToSmiles(got, isomericSmiles=False) == want:
        return True
    flags = chem.KEKULE_ALL | chem.ALLOW_CHARGE_SEPARATION
    return any(chem.MolToSmiles(r, isomericSmiles=False) == want for r in chem.ResonanceMolSupplier(got, flags))


def test_mol2_residues_read_by_rdkit(tmp_path):
    requires("rdkit")
    from rdkit import Chem, RDLogger
    RDLogger.DisableLog("rdApp.*")
    b = zelt.Builder(box_size=[60.0, 60.0, 60.0], seed=3)
    for name, smiles in SYBYL_SET:
        b.add_molecule_smiles(name, 1, smiles)
    system = b.build()
    path = str(tmp_path / "set.mol2")
    system.to_file(path, residues=True)
    mol = Chem.MolFromMol2File(path, removeHs=False)  # sanitized
    assert mol is not None
    fragments = Chem.GetMolFrags(mol, asMols=True)
    assert len(fragments) == len(SYBYL_SET)
    for (name, smiles), fragment in zip(SYBYL_SET, fragments):
        assert rdkit_same_molecule(Chem, fragment, smiles), (name, Chem.MolToSmiles(fragment))
        assert Chem.GetFormalCharge(fragment) == Chem.GetFormalCharge(Chem.MolFromSmiles(smiles)), name
    # Each on its own, written by Molecule.to_file: the molecule's name names
    # its substructure.
    for name, smiles in SYBYL_SET:
        out = str(tmp_path / f"{name}.mol2")
        zelt.Molecule.from_smiles(smiles, name=name, seed=1).to_file(out, residues=True)
        read = Chem.MolFromMol2File(out, removeHs=False)
        assert read is not None and rdkit_same_molecule(Chem, read, smiles), name
        assert {line.split()[7] for line in open(out).read().split("@<TRIPOS>ATOM\n")[1]
                .split("@<TRIPOS>BOND\n")[0].splitlines()} == {name}


def test_residue_names_as_one_word_and_the_default_layout(tmp_path):
    b = zelt.Builder(box_size=[15.0, 15.0, 15.0], seed=2)
    b.add_molecule_smiles("ethylene carbonate", 2, "O=C1OCCO1")
    b.add_molecule_smiles("na", 1, "[Na+]")
    system = b.build()
    with_residues = str(tmp_path / "r.mol2")
    system.to_file(with_residues, residues=True)
    back = zelt.System.from_file(with_residues)
    assert back.get_residue_names() == ["ethylene_carbonate"] * 20 + ["na"]
    # The default layout: one substructure RES, the bare element as type, no
    # SUBSTRUCTURE section; residues=False and format="mol2" are the default.
    texts = []
    for k, kwargs in enumerate([{}, {"residues": False}, {"format": "mol2"}, {"format": "MOL2", "residues": False}]):
        out = str(tmp_path / f"d{k}.txt" if kwargs.get("format") else tmp_path / f"d{k}.mol2")
        system.to_file(out, **kwargs)
        texts.append(open(out).read())
    assert texts[1:] == texts[:1] * 3
    assert "SUBSTRUCTURE" not in texts[0]
    # Without a SUBSTRUCTURE section the columns are placeholders: the
    # residues are named after the molecule.
    assert set(zelt.System.from_file(str(tmp_path / "d0.mol2")).get_residue_names()) == {"ZELT_System"}


def test_residues_is_for_mol2_only(mixed_box, tmp_path):
    for name, fmt, message in [
        ("x.data", None, "residues=True is only for MOL2 files, not lammps-data"),
        ("x.mol2", "xyz", "residues=True is only for MOL2 files, not xyz"),
        ("x.cif", None, "residues=True is only for MOL2 files, not cif"),
    ]:
        out = tmp_path / name
        with pytest.raises(ValueError) as info:
            mixed_box.to_file(str(out), fmt, residues=True)
        assert str(info.value) == message
        assert not out.exists()
    with pytest.raises(ValueError, match=r"^Unsupported file format: lammps-data \(System.to_lammps writes LAMMPS "
                                         r"data files\)$"):
        mixed_box.to_file(str(tmp_path / "x.lmp"))
    molecule = zelt.Molecule.from_smiles("O", seed=1)
    with pytest.raises(ValueError, match="^residues=True is only for MOL2 files, not sdf$"):
        molecule.to_file(str(tmp_path / "m.sdf"), residues=True)
    for junk in ("yes", 1, None, 1.0):
        with pytest.raises(TypeError):
            mixed_box.to_file(str(tmp_path / "x.mol2"), residues=junk)
        with pytest.raises(TypeError):
            molecule.to_file(str(tmp_path / "m.mol2"), residues=junk)
    with pytest.raises(TypeError):
        mixed_box.to_file(str(tmp_path / "x.mol2"), "mol2", True)  # residues is keyword-only
