"""SMILES-built molecules over the corpus: the atom graph against RDKit's
(heavy atoms, bond orders with aromatic as 1.5, hydrogen counts), the known
places where the valence-table rule and RDKit part ways, and the shape that
`Molecule.from_smiles` gives (bond lengths near their ideal, no crowding).

zelt's graph is read back from the MOL2 text that `Molecule.to_file` writes,
so only the public interface is used. Heavy atoms come first, in SMILES text
order (the order RDKit keeps too); hydrogens follow, grouped per heavy atom.
The graphs are compared per heavy atom, so the numbering of hydrogens does
not matter.
"""

import math

import pytest

import zelt
from conftest import requires
from smiles_sets import corpus, read_mol2

CORPUS = corpus()


@pytest.fixture(scope="module")
def embedded(tmp_path_factory):
    """SMILES -> (elements, bonds, positions) of `Molecule.from_smiles`,
    built once per SMILES and shared by the tests of this module."""
    folder = tmp_path_factory.mktemp("smiles")
    cache = {}

    def get(smiles):
        if smiles not in cache:
            mol = zelt.Molecule.from_smiles(smiles)
            path = folder / f"m{len(cache)}.mol2"
            mol.to_file(str(path))
            elements, positions, bonds, _ = read_mol2(path.read_text())
            cache[smiles] = (elements, bonds, positions)
            assert len(cache[smiles][0]) == mol.n_atoms
        return cache[smiles]

    return get


def graph_of(elements, bonds):
    """Per heavy atom (in order): element, hydrogen count, and the heavy-heavy
    bonds as {(lower, upper): order}."""
    heavy = [k for k, e in enumerate(elements) if e != "H"]
    slot = {k: n for n, k in enumerate(heavy)}
    hydrogens = [0] * len(heavy)
    heavy_bonds = {}
    for i, j, order in bonds:
        if i in slot and j in slot:
            heavy_bonds[(min(slot[i], slot[j]), max(slot[i], slot[j]))] = order
        elif i in slot:
            hydrogens[slot[i]] += 1
        elif j in slot:
            hydrogens[slot[j]] += 1
    atoms = [(elements[k], hydrogens[slot[k]]) for k in heavy]
    return atoms, heavy_bonds


def rdkit_graph(smiles):
    """The same description of RDKit's MolFromSmiles + AddHs graph."""
    Chem = requires("rdkit.Chem")
    mol = Chem.MolFromSmiles(smiles)
    assert mol is not None, smiles
    full = Chem.AddHs(mol)
    # AddHs appends the hydrogens after the atoms that the SMILES names.
    heavy = list(range(mol.GetNumAtoms()))
    slot = {k: n for n, k in enumerate(heavy)}
    atoms = []
    for k in heavy:
        a = full.GetAtomWithIdx(k)
        h = sum(1 for b in a.GetNeighbors() if b.GetIdx() not in slot)
        atoms.append((a.GetSymbol(), h))
    heavy_bonds = {}
    for b in full.GetBonds():
        i, j = b.GetBeginAtomIdx(), b.GetEndAtomIdx()
        if i in slot and j in slot:
            heavy_bonds[(min(slot[i], slot[j]), max(slot[i], slot[j]))] = b.GetBondTypeAsDouble()
    return atoms, heavy_bonds, full.GetNumAtoms()


@pytest.mark.parametrize("name,smiles", CORPUS, ids=[n for n, _ in CORPUS])
def test_graph_matches_rdkit(embedded, name, smiles):
    expected_atoms, expected_bonds, expected_count = rdkit_graph(smiles)
    elements, bonds, _ = embedded(smiles)
    atoms, heavy_bonds = graph_of(elements, bonds)
    assert len(elements) == expected_count
    # Heavy atoms before hydrogens.
    assert elements[: len(atoms)] == [e for e, _ in atoms]
    assert atoms == expected_atoms
    assert heavy_bonds == expected_bonds


# Where the valence-table rule and RDKit disagree, by design: zelt's graph
# as written out here, and the aspect in which RDKit's differs.
#   atoms: (element, hydrogens) per heavy atom; bonds: {(i, j): order}.
EXCEPTIONS = [
    # Kekulé rings keep their written orders; RDKit perceives aromaticity.
    ("kekule_benzene", "C1=CC=CC=C1", [("C", 1)] * 6,
     {(0, 1): 2.0, (1, 2): 1.0, (2, 3): 2.0, (3, 4): 1.0, (4, 5): 2.0, (0, 5): 1.0}, "bonds"),
    # Boron has no entry in the valence table.
    ("methylborane", "CB", [("C", 3), ("B", 0)], {(0, 1): 1.0}, "atoms"),
    # The quadruple bond counts as a single bond.
    ("quadruple", "C$C", [("C", 3), ("C", 3)], {(0, 1): 1.0}, "atoms"),
    # An unwritten bond between two aromatic atoms is aromatic even between rings.
    ("biphenyl_elided", "c1ccccc1c1ccccc1",
     [("C", 1)] * 5 + [("C", 0), ("C", 0)] + [("C", 1)] * 5,
     {**{(k, k + 1): 1.5 for k in range(5)}, (0, 5): 1.5, (5, 6): 1.5,
      **{(k, k + 1): 1.5 for k in range(6, 11)}, (6, 11): 1.5}, "bonds"),
]


@pytest.mark.parametrize("name,smiles,atoms,bonds,differs", EXCEPTIONS, ids=[c[0] for c in EXCEPTIONS])
def test_stated_exceptions(embedded, name, smiles, atoms, bonds, differs):
    rd_atoms, rd_bonds, _ = rdkit_graph(smiles)
    elements, zbonds, _ = embedded(smiles)
    got_atoms, got_bonds = graph_of(elements, zbonds)
    assert got_atoms == atoms
    assert got_bonds == bonds
    # The heavy-atom skeleton is the same; only the stated aspect differs.
    assert set(rd_bonds) == set(bonds)
    if differs == "atoms":
        assert rd_atoms != atoms
    else:
        assert rd_bonds != bonds


# Covalent radii in picometres, and the factor on their sum by bond order.
RADII = {"H": 31, "HE": 28, "LI": 128, "BE": 96, "B": 84, "C": 76, "N": 71, "O": 66, "F": 57,
         "SI": 111, "P": 107, "S": 105, "CL": 102, "BR": 120, "SN": 140, "I": 139, "PB": 146}


def ideal_length(a, b, order):
    factor = 0.82 if order >= 3.0 else 0.88 if order >= 2.0 else 0.92 if order >= 1.5 else 1.0
    return (RADII.get(a.upper(), 150) + RADII.get(b.upper(), 150)) / 100.0 * factor


def geometry_faults(elements, bonds, positions):
    """What is wrong with a shape: bonds more than 0.15 Å from their ideal
    length, and atoms neither bonded nor sharing a neighbour closer than
    1.0 Å. Empty when nothing is."""
    faults = []
    n = len(elements)
    neighbours = [set() for _ in range(n)]
    for i, j, order in bonds:
        neighbours[i].add(j)
        neighbours[j].add(i)
        d = math.dist(positions[i], positions[j])
        ideal = ideal_length(elements[i], elements[j], order)
        if not abs(d - ideal) <= 0.15:
            faults.append(f"bond {elements[i]}{i}-{elements[j]}{j} {d:.3f} (ideal {ideal:.3f})")
    for i in range(n):
        near = set(neighbours[i])
        for k in neighbours[i]:
            near |= neighbours[k]
        for j in range(i + 1, n):
            if j not in near and math.dist(positions[i], positions[j]) < 1.0:
                faults.append(f"contact {i}-{j} {math.dist(positions[i], positions[j]):.3f}")
    return faults


def test_geometry_faults_are_seen():
    # The check itself: a stretched bond and a pair pressed together.
    elements = ["C", "C", "H", "H"]
    bonds = [(0, 1, 1.0), (0, 2, 1.0), (1, 3, 1.0)]
    good = [(0.0, 0.0, 0.0), (1.52, 0.0, 0.0), (-0.5, 0.9, 0.0), (2.0, -0.9, 0.0)]
    assert geometry_faults(elements, bonds, good) == []
    stretched = [(0.0, 0.0, 0.0), (1.70, 0.0, 0.0), (-0.5, 0.9, 0.0), (2.2, -0.9, 0.0)]
    assert geometry_faults(elements, bonds, stretched) == ["bond C0-C1 1.700 (ideal 1.520)"]
    # H2 and H3 (on different carbons) are neither bonded nor share a
    # neighbour; at 0.6 Å they are too close, while the bonds are fine.
    crowded = [(0.0, 0.0, 0.0), (1.52, 0.0, 0.0), (0.5, 0.95, 0.0), (1.02, 0.95, 0.3)]
    assert geometry_faults(elements, bonds, crowded) == ["contact 2-3 0.600"]
    # Atoms sharing a neighbour may come that close: H-C-H at 0.9 Å is no fault.
    methylene = [(0.0, 0.0, 0.0), (0.45, 0.97, 0.0), (-0.45, 0.97, 0.0)]
    assert geometry_faults(["C", "H", "H"], [(0, 1, 1.0), (0, 2, 1.0)], methylene) == []


GEOMETRY_CASES = [pytest.param(name, smiles, id=name) for name, smiles in CORPUS]


@pytest.mark.parametrize("name,smiles", GEOMETRY_CASES)
def test_geometry_of_from_smiles(embedded, name, smiles):
    elements, bonds, positions = embedded(smiles)
    assert geometry_faults(elements, bonds, positions) == []
