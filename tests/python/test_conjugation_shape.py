"""Conjugated chemistry keeps its shape: aromatic rings planar, double bonds
and amides planar (cis or trans as they started), amide nitrogens flat.

Two ways in: relaxing RDKit's UFF minimum with zelt's force field (it must
stay where it is), and building molecules from SMILES with
`Molecule.from_smiles` (it must come out planar), over the organic-subset
corpus and the organic-subset entries of the real-world set (brackets aside).
Measures in conjugation_geometry.py.
"""

import pytest

import conjugation_geometry as cg
import smiles_sets
from smiles_sets import corpus, neighbour_lists, read_back, realworld
import zelt
from conftest import requires

def realworld_organic():
    """Entries of the real-world set without bracket atoms."""
    return [(name, smiles) for name, _, smiles in realworld() if "[" not in smiles]


def rdkit_minimum(smiles):
    requires("rdkit.Chem")
    return smiles_sets.rdkit_minimum(smiles)


def rdkit_neighbours(mol):
    return [[n.GetIdx() for n in a.GetNeighbors()] for a in mol.GetAtoms()]


def pair_dihedrals(p, neighbours, parts):
    """Every dihedral across the non-ring double bonds and the amide C-N bonds."""
    out = []
    for j, k in parts["doubles"]:
        out += [cg.dihedral(p, a, j, k, d) for a in neighbours[j] if a != k for d in neighbours[k] if d != j]
    for n, c, o in parts["amides"]:
        out += [cg.dihedral(p, o, c, n, x) for x in neighbours[n] if x != c]
    return out


def angle_change(a, b):
    d = abs(a - b) % 360.0
    return min(d, 360.0 - d)


@pytest.mark.parametrize("name,smiles", corpus() + realworld_organic())
def test_relaxing_rdkits_minimum_keeps_conjugation(name, smiles):
    mol = rdkit_minimum(smiles)
    parts = cg.perceive(smiles)
    # Lactams in medium rings are twisted and pyramidal at RDKit's own minimum
    # (caprolactam: 38°, nitrogen 0.15 Å out of plane), and the two force
    # fields balance that ring strain differently: amides in chains only.
    parts["amides"] = parts["chain_amides"]
    neighbours = rdkit_neighbours(mol)
    start = [tuple(x) for x in mol.GetConformer().GetPositions()]
    molecule = zelt.Molecule.from_rdkit(mol)
    molecule.relax(steps=2000, verbose=False)
    end = [tuple(x) for x in molecule.get_positions()]

    measured = cg.measure(parts, neighbours, end)
    assert all(d <= 0.02 for d in measured["ring"]), measured["ring"]
    assert all(h < 0.05 for h in measured["amide_n"]), measured["amide_n"]
    # Every dihedral across a double bond or an amide stays within 5° of where
    # it started, or moves towards the plane on its own side (cis stays cis,
    # trans stays trans): each torsion about a conjugated bond carries the
    # whole barrier here, where RDKit's UFF shares it among the bond's
    # torsions, so a bond that steric strain holds 8-11° off planar at
    # RDKit's minimum (maleic acid, paracetamol) comes out flatter.
    before, after = pair_dihedrals(start, neighbours, parts), pair_dihedrals(end, neighbours, parts)
    for a, b in zip(before, after):
        flatter = cg.planar_deviation(b) <= cg.planar_deviation(a) and (abs(a) < 90) == (abs(b) < 90)
        assert angle_change(a, b) <= 5.0 or flatter, list(zip(before, after))


def test_from_smiles_comes_out_planar(tmp_path):
    """Ten embeddings of every corpus molecule: the 95th percentiles of ring
    out-of-plane distance, sp2-centre height, non-ring double-bond twist and
    amide twist stay below 0.03 Å, 0.05 Å, 10° and 15°. An amide is twisted
    at the force field's minimum itself where an aryl group crowds it
    (paracetamol's by 16°, as at RDKit's UFF minimum): amides count by how
    much more they are twisted than at RDKit's minimum."""
    requires("rdkit.Chem")
    found = {k: [] for k in ("ring", "sp2", "double", "amide")}
    for _, smiles in corpus():
        parts = cg.perceive(smiles)
        # Amides in chains: a lactam in a medium ring is twisted by its ring
        # (caprolactam: 38° at RDKit's own minimum; here planar or 15°).
        parts["amides"] = parts["chain_amides"]
        reference = rdkit_amide_twists(smiles, parts) if parts["amides"] else []
        for _ in range(10):
            mol = zelt.Molecule.from_smiles(smiles)
            positions = [tuple(x) for x in mol.get_positions()]
            neighbours = bond_graph(mol, tmp_path / "m.mol2")
            measured = cg.measure(parts, neighbours, positions)
            measured["amide"] = [max(0.0, ours - theirs) for ours, theirs in zip(measured["amide"], reference)]
            for key in found:
                found[key] += measured[key]
    assert len(found["ring"]) > 200 and len(found["double"]) > 50 and len(found["amide"]) >= 40
    limits = {"ring": 0.03, "sp2": 0.05, "double": 10.0, "amide": 15.0}
    for key, limit in limits.items():
        assert cg.percentile(found[key], 95) < limit, (key, cg.summary(found[key]))


def rdkit_amide_twists(smiles, parts):
    """The amide twists of RDKit's UFF minimum of the molecule."""
    mol = smiles_sets.rdkit_minimum(smiles)
    graph = [[n.GetIdx() for n in a.GetNeighbors()] for a in mol.GetAtoms()]
    return cg.amide_twists([tuple(x) for x in mol.GetConformer().GetPositions()], graph, parts["amides"])


def bond_graph(mol, path):
    """The neighbour lists of a Molecule, read back from its MOL2 text."""
    elements, _, bonds, _ = read_back(mol, path)
    return neighbour_lists(len(elements), bonds)
