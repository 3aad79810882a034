"""SMILES as databases and RDKit write them (tests/data/smiles_realworld.tsv:
bracket atoms, charges, ions and salts, isotopes, atom classes, aromatic
N-H, tetrahedral and double-bond stereo): the graph against RDKit's, the
stereochemistry of the 3D result against the SMILES, and the geometry.

zelt's graph and formal charges are read back from the MOL2 text that
`Molecule.to_file` writes, so only the public interface is used.
"""

import math
import pathlib
import tempfile

import pytest

import conjugation_geometry as cg
import zelt
from conftest import requires
import smiles_sets
from smiles_sets import corpus, neighbour_lists, read_back, realworld
from test_smiles_rdkit import geometry_faults, RADII

REALWORLD = realworld()
STEREO = [(n, s) for n, _, s in REALWORLD if any(c in s for c in "@/\\")]


def embed(smiles, path, seed=None):
    return read_back(zelt.Molecule.from_smiles(smiles, seed=seed), path)


def zelt_graph(elements, bonds, charges):
    """Per heavy atom (not H) in order: element, formal charge, hydrogens;
    and the heavy-atom bonds {(i, j): order} over heavy-atom positions."""
    heavy = [k for k, e in enumerate(elements) if e != "H"]
    slot = {k: n for n, k in enumerate(heavy)}
    nb = neighbour_lists(len(elements), bonds)
    atoms = [(elements[k], round(charges[k]), sum(1 for x in nb[k] if elements[x] == "H")) for k in heavy]
    heavy_bonds = {}
    for i, j, order in bonds:
        if i in slot and j in slot:
            heavy_bonds[(min(slot[i], slot[j]), max(slot[i], slot[j]))] = order
    return atoms, heavy_bonds


def rdkit_graph(smiles):
    Chem = requires("rdkit.Chem")
    mol = Chem.AddHs(Chem.MolFromSmiles(smiles))
    heavy = [a.GetIdx() for a in mol.GetAtoms() if a.GetAtomicNum() != 1]
    slot = {k: n for n, k in enumerate(heavy)}
    atoms = []
    for k in heavy:
        a = mol.GetAtomWithIdx(k)
        atoms.append((a.GetSymbol(), a.GetFormalCharge(),
                      sum(1 for b in a.GetNeighbors() if b.GetAtomicNum() == 1)))
    heavy_bonds = {}
    for b in mol.GetBonds():
        i, j = b.GetBeginAtomIdx(), b.GetEndAtomIdx()
        if i in slot and j in slot:
            heavy_bonds[(min(slot[i], slot[j]), max(slot[i], slot[j]))] = b.GetBondTypeAsDouble()
    return atoms, heavy_bonds


# Where zelt keeps what is written and RDKit does not: RDKit rewrites the
# perchlorate's Cl=O bonds as charge-separated single bonds, and calls the
# attachment marker "*" where zelt's element is "R".
RDKIT_DIFFERS = {"perchlorate", "polystyrene_unit", "pvc_unit"}


@pytest.mark.parametrize("name,kind,smiles", REALWORLD, ids=[r[0] for r in REALWORLD])
def test_graph_matches_rdkit(tmp_path, name, kind, smiles):
    expected_atoms, expected_bonds = rdkit_graph(smiles)
    elements, _, bonds, charges = embed(smiles, tmp_path / "m.mol2")
    atoms, heavy_bonds = zelt_graph(elements, bonds, charges)
    assert "X" not in elements
    if name in RDKIT_DIFFERS:
        assert set(heavy_bonds) == set(expected_bonds)
        assert atoms != expected_atoms
        return
    assert atoms == expected_atoms
    assert heavy_bonds == expected_bonds


def test_stated_differences():
    """The entries where RDKit writes something else, as zelt has them."""
    requires("rdkit.Chem")
    elements, _, bonds, charges = embedded("[O-]Cl(=O)(=O)=O")
    assert zelt_graph(elements, bonds, charges) == (
        [("O", -1, 0), ("Cl", 0, 0), ("O", 0, 0), ("O", 0, 0), ("O", 0, 0)],
        {(0, 1): 1.0, (1, 2): 2.0, (1, 3): 2.0, (1, 4): 2.0})
    elements, _, bonds, charges = embedded("[*]CC([*])Cl")
    assert zelt_graph(elements, bonds, charges)[0] == [("R", 0, 0), ("C", 0, 2), ("C", 0, 1), ("R", 0, 0),
                                                        ("Cl", 0, 0)]


def embedded(smiles):
    with tempfile.TemporaryDirectory() as tmp:
        return embed(smiles, pathlib.Path(tmp) / "m.mol2")


def cip_labels(mol):
    labeler = requires("rdkit.Chem.rdCIPLabeler")
    labeler.AssignCIPLabels(mol)
    atoms = {a.GetIdx(): a.GetProp("_CIPCode") for a in mol.GetAtoms() if a.HasProp("_CIPCode")}
    bonds = {(b.GetBeginAtomIdx(), b.GetEndAtomIdx()): b.GetProp("_CIPCode")
             for b in mol.GetBonds() if b.HasProp("_CIPCode")}
    return atoms, bonds


def labels_from_3d(reference, elements, positions, bonds):
    """CIP labels of RDKit's molecule of the SMILES, placed at zelt's
    coordinates: heavy atoms in SMILES order, the hydrogens of each heavy
    atom matched in order."""
    Chem = requires("rdkit.Chem")
    Point3D = requires("rdkit.Geometry").Point3D
    nb = neighbour_lists(len(elements), bonds)
    heavy = reference.GetNumHeavyAtoms()
    mapping = {}
    for k in range(heavy):
        mapping[k] = k
        ours = sorted(x for x in nb[k] if elements[x] == "H")
        theirs = sorted(a.GetIdx() for a in reference.GetAtomWithIdx(k).GetNeighbors() if a.GetAtomicNum() == 1)
        assert len(ours) == len(theirs)
        mapping.update(zip(ours, theirs))
    mol = Chem.Mol(reference)
    conformer = Chem.Conformer(mol.GetNumAtoms())
    for z, r in mapping.items():
        conformer.SetAtomPosition(r, Point3D(*positions[z]))
    mol.RemoveAllConformers()
    mol.AddConformer(conformer, assignId=True)
    Chem.AssignStereochemistryFrom3D(mol)
    return cip_labels(mol)


@pytest.mark.parametrize("name,smiles", STEREO, ids=[s[0] for s in STEREO])
def test_stereo_as_written(tmp_path, name, smiles):
    """Ten embeddings (seeds 0 to 9, so that a run is the same every time):
    every centre and every marked double bond has the CIP label that RDKit
    gives the SMILES."""
    Chem = requires("rdkit.Chem")
    reference = Chem.AddHs(Chem.MolFromSmiles(smiles))
    wanted = cip_labels(Chem.Mol(reference))
    assert wanted[0] or wanted[1]
    for run in range(10):
        elements, positions, bonds, _ = embed(smiles, tmp_path / f"m{run}.mol2", seed=run)
        assert labels_from_3d(reference, elements, positions, bonds) == wanted, run


def test_stereo_no_flattened_centre(tmp_path):
    """Seeds whose embeddings used to keep one of ephedrine's centres
    flattened, its hydrogen folded against a neighbour (H-C-C near 77°):
    right as seen from one ligand, inverted or undefined as seen from
    another, which RDKit read as S or as no centre."""
    Chem = requires("rdkit.Chem")
    smiles = "CN[C@@H](C)[C@H](O)c1ccccc1"
    reference = Chem.AddHs(Chem.MolFromSmiles(smiles))
    wanted = cip_labels(Chem.Mol(reference))
    for seed in (498, 738, 984, 1034):
        elements, positions, bonds, _ = embed(smiles, tmp_path / f"m{seed}.mol2", seed=seed)
        assert labels_from_3d(reference, elements, positions, bonds) == wanted, seed


def test_secondary_amides_come_out_trans(tmp_path):
    """Unmarked secondary amides outside rings: trans (O=C-N-H near 180°) in
    at least 99 % of the embeddings over both sets (fifty embeddings of each
    molecule that has one), and in a dipeptide, acetanilide and lidocaine."""
    requires("rdkit.Chem")
    trans = total = 0
    extra = [("dipeptide", "CC(=O)NC(C)C(=O)NC"), ("acetanilide", "CC(=O)Nc1ccccc1"),
             ("lidocaine", "CCN(CC)CC(=O)Nc1c(C)cccc1C")]
    for name, smiles in corpus() + [(n, s) for n, _, s in REALWORLD] + extra:
        parts = cg.perceive(smiles)
        if not parts["chain_amides"]:
            continue
        for run in range(50):
            elements, positions, bonds, _ = embed(smiles, tmp_path / "m.mol2")
            nb = neighbour_lists(len(elements), bonds)
            for n, c, o in parts["chain_amides"]:
                hydrogens = [x for x in nb[n] if elements[x] == "H"]
                if len(hydrogens) != 1 or len(nb[n]) != 3:
                    continue
                total += 1
                trans += abs(cg.dihedral(positions, o, c, n, hydrogens[0])) > 90.0
    assert total >= 300
    assert trans / total >= 0.99, (trans, total)


@pytest.mark.parametrize("name,kind,smiles", REALWORLD, ids=[r[0] for r in REALWORLD])
def test_geometry(tmp_path, name, kind, smiles):
    """Bonds near their ideal length (elements with a covalent radius in the
    table; attachment markers have no force-field row and are left out) and
    no atoms pressed together; dot-separated parts apart."""
    elements, positions, bonds, _ = embed(smiles, tmp_path / "m.mol2")
    checked = [(i, j, o) for i, j, o in bonds
               if elements[i].upper() in RADII and elements[j].upper() in RADII]
    faults = [f for f in geometry_faults(elements, checked, positions) if f.startswith("bond")]
    # Contacts are checked over all bonds (so that bonded pairs are not contacts).
    faults += [f for f in geometry_faults(elements, bonds, positions) if f.startswith("contact")]
    assert faults == []


def rdkit_double_twists(smiles, parts):
    """The double-bond twists of RDKit's UFF minimum of the molecule."""
    requires("rdkit.Chem")
    mol = smiles_sets.rdkit_minimum(smiles)
    graph = [[n.GetIdx() for n in a.GetNeighbors()] for a in mol.GetAtoms()]
    return cg.double_twists([tuple(x) for x in mol.GetConformer().GetPositions()], graph, parts["doubles"])


def rdkit_amide_twists(smiles, parts):
    """The amide twists of RDKit's UFF minimum of the molecule."""
    requires("rdkit.Chem")
    mol = smiles_sets.rdkit_minimum(smiles)
    graph = [[n.GetIdx() for n in a.GetNeighbors()] for a in mol.GetAtoms()]
    return cg.amide_twists([tuple(x) for x in mol.GetConformer().GetPositions()], graph, parts["amides"])


def test_planarity_of_the_realworld_set(tmp_path):
    """The conjugation limits of the corpus hold for the real-world set too
    (95th percentiles over ten embeddings each). A crowded double bond is
    twisted at the force field's minimum itself (Z-tamoxifen's, with three
    aryl groups, by 10°, as at RDKit's UFF minimum): double bonds, and
    amides likewise, count by how much more they are twisted than at RDKit's
    minimum."""
    requires("rdkit.Chem")
    found = {k: [] for k in ("ring", "sp2", "double", "amide")}
    for name, kind, smiles in REALWORLD:
        parts = cg.perceive(smiles)
        reference = rdkit_double_twists(smiles, parts) if parts["doubles"] else []
        amide_reference = rdkit_amide_twists(smiles, parts) if parts["amides"] else []
        for _ in range(10):
            elements, positions, bonds, _ = embed(smiles, tmp_path / "m.mol2")
            measured = cg.measure(parts, neighbour_lists(len(elements), bonds), positions)
            measured["double"] = [max(0.0, ours - theirs) for ours, theirs in zip(measured["double"], reference)]
            measured["amide"] = [max(0.0, ours - theirs)
                                 for ours, theirs in zip(measured["amide"], amide_reference)]
            for key in found:
                found[key] += measured[key]
    limits = {"ring": 0.03, "sp2": 0.05, "double": 10.0, "amide": 15.0}
    for key, limit in limits.items():
        assert cg.percentile(found[key], 95) < limit, (key, cg.summary(found[key]))


@pytest.mark.parametrize("smiles,message", [
    ("[Xy]", "'Xy' at position 1 is not an element symbol"),
    ("[", "unclosed bracket atom: '[' at position 0 has no matching ']'"),
    ("[C", "unclosed bracket atom: '[' at position 0 has no matching ']'"),
    ("[]", "an element symbol is required in brackets"),
    ("[C@@@@H]", "'@' at position 4 cannot stand here in the bracket atom"),
    ("[C+123]", "a charge has at most two digits"),
    ("[C+" + "9" * 40 + "]", "a charge has at most two digits"),
    ("[Na+", "unclosed bracket atom: '[' at position 0 has no matching ']'"),
])
def test_bad_brackets_fail_clearly(smiles, message):
    with pytest.raises(RuntimeError) as caught:
        zelt.Molecule.from_smiles(smiles)
    assert message in str(caught.value)
    assert str(caught.value).startswith(f"Failed to parse SMILES: Failed to parse SMILES '{smiles}'")


def test_ions_are_real_elements():
    """Single-atom ions keep their element, mass and charge."""
    for smiles, element, charge in [("[Na+]", "Na", 1), ("[Cl-]", "Cl", -1), ("[Mg+2]", "Mg", 2), ("[K+]", "K", 1),
                                    ("[Li+]", "Li", 1), ("[F-]", "F", -1), ("[Ca+2]", "Ca", 2)]:
        elements, positions, bonds, charges = embedded(smiles)
        assert elements == [element] and charges == [charge] and bonds == []
        assert all(math.isfinite(x) for x in positions[0])
