"""The hard cases of ring shape from `Molecule.from_smiles`, each against
RDKit's UFF minimum of an ETKDGv3 conformer of the same SMILES (atoms in the
same order: heavy atoms as written, then the hydrogens by their atom):

- substituents of three- and four-membered rings, bridgeheads and cages:
  every angle at a small-ring atom between a substituent and another
  neighbour within 5° of RDKit's (per centre, sorted, so that the numbering
  of equivalent hydrogens does not matter), and sp2 centres of small rings
  planar;
- ring amides: secondary amides in rings of nine atoms and more (lactams,
  cyclic peptides) trans over 20 seeds, as open-chain ones; smaller lactams
  (up to eight atoms) cis, as RDKit has them;
- conjugated macrocycles flat, bowls curved as RDKit has them.
"""

import math

import pytest

import zelt
from conftest import requires

SEEDS = range(1, 21)


def rdkit_minimum(smiles, seed=0xF00D):
    Chem = requires("rdkit.Chem")
    AllChem = requires("rdkit.Chem.AllChem")
    mol = Chem.AddHs(Chem.MolFromSmiles(smiles))
    params = AllChem.ETKDGv3()
    params.randomSeed = seed
    assert AllChem.EmbedMolecule(mol, params) == 0
    ff = AllChem.UFFGetMoleculeForceField(mol, ignoreInterfragInteractions=False)
    ff.Initialize()
    while ff.Minimize(maxIts=10000) == 1:
        pass
    return mol


def angle(p, a, c, b):
    u = [p[a][k] - p[c][k] for k in range(3)]
    v = [p[b][k] - p[c][k] for k in range(3)]
    cosine = sum(x * y for x, y in zip(u, v)) / math.sqrt(sum(x * x for x in u) * sum(y * y for y in v))
    return math.degrees(math.acos(max(-1.0, min(1.0, cosine))))


def dihedral(p, a, b, c, d):
    np = requires("numpy")
    p0, p1, p2, p3 = (np.asarray(p[i]) for i in (a, b, c, d))
    b0, b1, b2 = p0 - p1, p2 - p1, p3 - p2
    b1 = b1 / np.linalg.norm(b1)
    v, w = b0 - np.dot(b0, b1) * b1, b2 - np.dot(b2, b1) * b1
    return math.degrees(math.atan2(np.dot(np.cross(b1, v), w), np.dot(v, w)))


def small_ring_angles(mol, p):
    """Per atom of a three- or four-membered ring, the sorted angles between
    each neighbour outside its small rings and every other neighbour."""
    rings = [set(r) for r in mol.GetRingInfo().AtomRings() if len(r) <= 4]
    out = {}
    for atom in mol.GetAtoms():
        c = atom.GetIdx()
        mine = [r for r in rings if c in r]
        if not mine:
            continue
        neighbours = [n.GetIdx() for n in atom.GetNeighbors()]
        outside = [n for n in neighbours if not any(n in r for r in mine)]
        if outside:
            out[c] = sorted(angle(p, s, c, o) for s in outside for o in neighbours if o != s)
    return out


def sp2_heights(mol, p):
    """Height of every three-coordinate sp2 atom of a small ring above the
    plane of its neighbours."""
    np = requires("numpy")
    Chem = requires("rdkit.Chem")
    rings = [set(r) for r in mol.GetRingInfo().AtomRings() if len(r) <= 4]
    out = []
    for atom in mol.GetAtoms():
        if atom.GetHybridization() != Chem.HybridizationType.SP2 or atom.GetDegree() != 3:
            continue
        if not any(atom.GetIdx() in r for r in rings):
            continue
        a, b, c = (np.asarray(p[n.GetIdx()]) for n in atom.GetNeighbors())
        normal = np.cross(b - a, c - a)
        out.append(abs(np.dot(np.asarray(p[atom.GetIdx()]) - a, normal / np.linalg.norm(normal))))
    return out


SMALL_RINGS = [
    ("methylcyclopropane", "CC1CC1"),
    ("cyclopropanecarboxylic acid", "OC(=O)C1CC1"),
    ("ciprofloxacin", "OC(=O)C1=CN(C2CC2)c2cc(N3CCNCC3)c(F)cc2C1=O"),
    ("methylcubane", "CC12C3C4C1C5C2C3C45"),
    ("cyclobutene", "C1CC=C1"),
    ("beta-propiolactone", "O=C1CCO1"),
    ("housane", "C1CC2CC12"),
    ("bicyclobutane", "C1C2CC21"),
    ("spiropentane", "C1CC11CC1"),
    ("oxetane", "C1COC1"),
    ("methyloxirane", "CC1CO1"),
    ("aziridine", "C1CN1"),
    ("cyclobutanone", "O=C1CCC1"),
    ("beta-lactam", "O=C1CCN1"),
    ("methylenecyclopropane", "C=C1CC1"),
    ("cyclopropene", "C1C=C1"),
    ("bicyclo[1.1.1]pentane", "C1C2CC1C2"),
]


@pytest.mark.parametrize("name,smiles", SMALL_RINGS)
def test_small_ring_substituents_sit_as_in_rdkits_minimum(name, smiles):
    ref = rdkit_minimum(smiles)
    expected = small_ring_angles(ref, ref.GetConformer().GetPositions().tolist())
    assert expected
    for seed in (1, 2, 3):
        m = zelt.Molecule.from_smiles(smiles, seed=seed)
        assert m.get_chemical_symbols() == [a.GetSymbol() for a in ref.GetAtoms()]
        p = m.get_positions().tolist()
        got = small_ring_angles(ref, p)
        for centre, angles in expected.items():
            worst = max(abs(x - y) for x, y in zip(got[centre], angles))
            assert worst < 5.0, (name, seed, centre, got[centre], angles)
        assert all(h < 0.05 for h in sp2_heights(ref, p)), (name, seed, sp2_heights(ref, p))


def ring_amides(mol):
    """(O, C, N, X) of every secondary amide C-N bond in a ring, X the
    nitrogen's other heavy neighbour, with the size of the smallest ring
    through the bond."""
    Chem = requires("rdkit.Chem")
    pattern = Chem.MolFromSmarts("[OX1]=[CX3]-[NX3;H1]-[#6]")
    info = mol.GetRingInfo()
    out = []
    for o, c, n, x in mol.GetSubstructMatches(pattern):
        bond = mol.GetBondBetweenAtoms(c, n)
        if bond.IsInRing():
            size = min(len(r) for r in info.BondRings() if bond.GetIdx() in r)
            out.append(((o, c, n, x), size))
    return out


def amide_is_trans(p, o, c, n, x):
    """A trans amide has its oxygen cis to the nitrogen's other substituent."""
    return abs(dihedral(p, o, c, n, x)) < 90.0


RING_AMIDES = [
    ("2-azacyclononanone", "O=C1CCCCCCCN1"),
    ("2-azacyclodecanone", "O=C1CCCCCCCCN1"),
    ("laurolactam", "O=C1CCCCCCCCCCCN1"),
    ("cyclo-diglycine-diglycine", "O=C1CNC(=O)CNC(=O)CNC(=O)CN1"),
    ("cyclo-hexaglycine", "O=C1CNC(=O)CNC(=O)CNC(=O)CNC(=O)CNC(=O)CN1"),
    ("cyclo-(L-Ala-Gly)3", "C[C@@H]1NC(=O)CNC(=O)[C@H](C)NC(=O)CNC(=O)[C@H](C)NC(=O)CNC1=O"),
    ("benzolactam", "O=C1CCCCCc2ccccc2N1"),
]
SMALL_LACTAMS = [
    ("2-pyrrolidone", "O=C1CCCN1"),
    ("2-piperidone", "O=C1CCCCN1"),
    ("caprolactam", "O=C1CCCCCN1"),
    ("2-azacyclooctanone", "O=C1CCCCCCN1"),
]


@pytest.mark.parametrize("name,smiles", RING_AMIDES + SMALL_LACTAMS)
def test_ring_amides_are_trans_from_nine_atoms_on(name, smiles):
    """RDKit's minimum has them as zelt must: trans from nine ring atoms
    on, cis below; every seed, every amide."""
    ref = rdkit_minimum(smiles)
    amides = ring_amides(ref)
    assert amides
    q = ref.GetConformer().GetPositions().tolist()
    for (o, c, n, x), size in amides:
        assert amide_is_trans(q, o, c, n, x) == (size >= 9), (name, size)
    for seed in SEEDS:
        p = zelt.Molecule.from_smiles(smiles, seed=seed).get_positions().tolist()
        for (o, c, n, x), size in amides:
            assert amide_is_trans(p, o, c, n, x) == (size >= 9), (name, seed, (o, c, n, x))


def test_cyclic_peptide_keeps_its_stated_centres():
    """The L- and D-residues of a cyclic peptide as written (CIP labels that
    RDKit reads from zelt's coordinates) while its amides turn trans."""
    Chem = requires("rdkit.Chem")
    smiles = "C[C@@H]1NC(=O)[C@@H](C)NC(=O)CNC(=O)[C@H](C)NC(=O)CNC1=O"
    written = Chem.MolFromSmiles(smiles)
    Chem.AssignStereochemistry(written, cleanIt=True, force=True)
    expected = sorted((a.GetIdx(), a.GetProp("_CIPCode")) for a in written.GetAtoms() if a.HasProp("_CIPCode"))
    assert len(expected) == 3
    for seed in range(1, 6):
        m = zelt.Molecule.from_smiles(smiles, seed=seed)
        mol = m.to_rdkit()
        Chem.SanitizeMol(mol)
        Chem.AssignStereochemistryFrom3D(mol)
        got = sorted((a.GetIdx(), a.GetProp("_CIPCode")) for a in mol.GetAtoms()
                     if a.HasProp("_CIPCode") and a.GetIdx() < written.GetNumAtoms())
        assert got == expected, seed


def plane_deviation(points):
    """Root-mean-square distance of the points from their least-squares plane."""
    np = requires("numpy")
    x = np.asarray(points)
    x = x - x.mean(axis=0)
    normal = np.linalg.svd(x)[2][2]
    return float(np.sqrt(np.mean((x @ normal) ** 2)))


# With the bound on the root-mean-square distance from the mean plane: the
# aza-macrocycles ruffle a little in the force field's minimum (RDKit's lowest
# of five ETKDGv3 conformers: 0.16 and 0.11 Å; bent embeddings lie at 0.5 Å
# and more).
MACROCYCLES = [
    ("porphine", "c1cc2cc3ccc(cc4ccc(cc5ccc(cc1n2)[nH]5)n4)[nH]3", 0.15),
    ("phthalocyanine", "c1ccc2c(c1)c1nc2nc2[nH]c(nc3nc(nc4[nH]c(n1)c1ccccc41)c1ccccc31)c1ccccc21", 0.25),
    ("tetraazaporphine", "c1cc2nc3ccc(nc4ccc(nc5ccc(nc1n2)[nH]5)n4)[nH]3", 0.25),
]


def lowest_rdkit_minimum(smiles, count=20):
    """RDKit's molecule with one conformer: the lowest UFF minimum of `count`
    ETKDGv3 conformers."""
    Chem = requires("rdkit.Chem")
    AllChem = requires("rdkit.Chem.AllChem")
    mol = Chem.AddHs(Chem.MolFromSmiles(smiles))
    params = AllChem.ETKDGv3()
    params.randomSeed = 0xF00D
    energies = []
    for conf_id in AllChem.EmbedMultipleConfs(mol, count, params):
        ff = AllChem.UFFGetMoleculeForceField(mol, confId=conf_id, ignoreInterfragInteractions=False)
        ff.Initialize()
        while ff.Minimize(maxIts=10000) == 1:
            pass
        energies.append((ff.CalcEnergy(), conf_id))
    best = min(energies)[1]
    out = Chem.Mol(mol, confId=best)
    return out


@pytest.mark.parametrize("name,smiles,bound", MACROCYCLES)
def test_conjugated_macrocycles_come_out_flat(name, smiles, bound):
    """The heavy atoms within `bound` (root mean square) of their mean plane
    for every seed, before and after relax, as in RDKit's lowest minimum."""
    ref = lowest_rdkit_minimum(smiles)
    heavy = [a.GetIdx() for a in ref.GetAtoms() if a.GetAtomicNum() > 1]
    assert plane_deviation(ref.GetConformer().GetPositions()[heavy]) < bound
    for seed in range(1, 11):
        m = zelt.Molecule.from_smiles(smiles, seed=seed)
        assert plane_deviation(m.get_positions()[heavy]) < bound, (name, seed)
        m.relax(verbose=False)
        assert plane_deviation(m.get_positions()[heavy]) < bound, (name, seed)


def bowl_depth(mol, p):
    """Distance of the rim (heavy atoms that carry hydrogens) from the plane
    of the hub (the ring that shares no atom with a hydrogen-bearing atom),
    averaged over the rim."""
    np = requires("numpy")
    rim = [a.GetIdx() for a in mol.GetAtoms()
           if a.GetAtomicNum() > 1 and any(n.GetAtomicNum() == 1 for n in a.GetNeighbors())]
    hubs = [r for r in mol.GetRingInfo().AtomRings()
            if all(mol.GetAtomWithIdx(i).GetTotalNumHs() == 0 and
                   not any(n.GetIdx() in rim for n in mol.GetAtomWithIdx(i).GetNeighbors()) for i in r)]
    assert len(hubs) == 1
    x = np.asarray(p)
    centre = x[list(hubs[0])].mean(axis=0)
    normal = np.linalg.svd(x[list(hubs[0])] - centre)[2][2]
    return abs(float(np.mean((x[rim] - centre) @ normal)))


BOWLS = [
    ("corannulene", "c1cc2ccc3ccc4ccc5ccc1c1c2c3c4c51"),
    ("sumanene", "C1c2ccc3Cc4ccc5Cc6ccc1c1c6c5c4c3c21"),
]


@pytest.mark.parametrize("name,smiles", BOWLS)
def test_bowls_keep_their_depth(name, smiles):
    """Bowl depth within 0.2 Å of RDKit's minimum for every seed, and after
    relax."""
    ref = rdkit_minimum(smiles)
    expected = bowl_depth(ref, ref.GetConformer().GetPositions())
    assert expected > 0.5
    for seed in range(1, 11):
        m = zelt.Molecule.from_smiles(smiles, seed=seed)
        assert bowl_depth(ref, m.get_positions()) == pytest.approx(expected, abs=0.2), (name, seed)
        m.relax(verbose=False)
        assert bowl_depth(ref, m.get_positions()) == pytest.approx(expected, abs=0.2), (name, seed)



def six_ring_torsions(mol, p):
    """Per saturated six-membered ring (every atom sp3), its six torsions."""
    Chem = requires("rdkit.Chem")
    out = []
    for ring in mol.GetRingInfo().AtomRings():
        if len(ring) != 6 or any(mol.GetAtomWithIdx(i).GetHybridization() != Chem.HybridizationType.SP3
                                 for i in ring):
            continue
        out.append([dihedral(p, ring[k], ring[(k + 1) % 6], ring[(k + 2) % 6], ring[(k + 3) % 6])
                    for k in range(6)])
    return out


def is_chair(torsions):
    return all(abs(t) > 20.0 for t in torsions) and all(
        (torsions[k] > 0) != (torsions[(k + 1) % 6] > 0) for k in range(6))


SIX_RINGS = [
    ("cyclohexanol", "OC1CCCCC1"),
    ("menthol", "CC(C)C1CCC(C)CC1O"),
    ("trans-decalin", "C1CC[C@H]2CCCC[C@@H]2C1"),
    ("cis-decalin", "C1CC[C@H]2CCCC[C@H]2C1"),
    ("beta-D-glucopyranose", "OC[C@H]1O[C@@H](O)[C@H](O)[C@@H](O)[C@@H]1O"),
    ("piperidine", "C1CCNCC1"),
    ("methylcyclohexane", "CC1CCCCC1"),
    ("tetrahydropyran-2-methanol", "OCC1CCCCO1"),
]


@pytest.mark.parametrize("name,smiles", SIX_RINGS)
def test_saturated_six_rings_come_out_in_chairs(name, smiles):
    """Every saturated six-membered ring in a chair, as in RDKit's lowest
    minimum of twenty conformers (single ETKDGv3 conformers are twist-boats
    now and then, 5 to 10 kcal/mol higher), for every seed."""
    ref = lowest_rdkit_minimum(smiles)
    expected = six_ring_torsions(ref, ref.GetConformer().GetPositions().tolist())
    assert expected and all(is_chair(t) for t in expected)
    for seed in SEEDS:
        p = zelt.Molecule.from_smiles(smiles, seed=seed).get_positions().tolist()
        for torsions in six_ring_torsions(ref, p):
            assert is_chair(torsions), (name, seed, [round(t) for t in torsions])
