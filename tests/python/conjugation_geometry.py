"""Shape measures of conjugated chemistry in a 3D structure: how far aromatic
rings are from planar, how high three-coordinate sp2 centres sit above the
plane of their neighbours, how far non-ring double bonds and amides are
twisted from planar (cis or trans alike).

The chemistry is perceived by RDKit on the molecule of the SMILES (rings,
aromaticity, hybridisation, amide groups); the structure is any graph whose
heavy atoms come in SMILES order (zelt's SMILES-built molecules and RDKit's
own), given as neighbour lists over all atoms and positions. Used by the
tests and by bench/smiles3d.py.
"""

import math

AMIDE_SMARTS = "[NX3;!a]-[CX3;!a](=[OX1])"


def _sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def _cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def _dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def _norm(a):
    return math.sqrt(_dot(a, a))


def dihedral(p, a, j, k, d):
    """Dihedral a-j-k-d in degrees, in (-180, 180]."""
    b1, b2, b3 = _sub(p[j], p[a]), _sub(p[k], p[j]), _sub(p[d], p[k])
    n1, n2 = _cross(b1, b2), _cross(b2, b3)
    m1 = _cross(n1, tuple(x / _norm(b2) for x in b2))
    return math.degrees(math.atan2(_dot(m1, n2), _dot(n1, n2)))


def planar_deviation(angle):
    """Distance in degrees of a dihedral from the nearer of 0 and 180."""
    a = abs(angle) % 180.0
    return min(a, 180.0 - a)


def height(p, centre, neighbours):
    """Distance of the centre from the plane through its three neighbours."""
    a, b, c = (p[n] for n in neighbours)
    normal = _cross(_sub(b, a), _sub(c, a))
    return abs(_dot(normal, _sub(p[centre], a))) / _norm(normal)


def plane_deviation(p, atoms):
    """Largest distance of the atoms from their least-squares plane."""
    pts = [p[k] for k in atoms]
    n = len(pts)
    c = tuple(sum(q[t] for q in pts) / n for t in range(3))
    x = [_sub(q, c) for q in pts]
    # The plane's normal is the eigenvector of the smallest eigenvalue of the
    # scatter matrix; found by inverse iteration on a shifted matrix.
    s = [[sum(v[r] * v[t] for v in x) for t in range(3)] for r in range(3)]
    trace = s[0][0] + s[1][1] + s[2][2] + 1e-12
    m = [[(trace if r == t else 0.0) - s[r][t] for t in range(3)] for r in range(3)]
    v = (0.577, 0.577, 0.577)
    for _ in range(200):
        w = tuple(sum(m[r][t] * v[t] for t in range(3)) for r in range(3))
        length = _norm(w)
        if length == 0.0:
            break
        v = tuple(q / length for q in w)
    return max(abs(_dot(q, v)) for q in x)


def perceive(smiles):
    """The parts of a molecule whose shape is measured, from RDKit's reading
    of the SMILES: aromatic rings (heavy-atom indices), sp2 centres, non-ring
    double bonds (j, k), amides (n, c, o), and the amides whose C-N bond is
    not in a ring (a lactam in a medium ring is twisted by the ring itself)."""
    from rdkit import Chem

    mol = Chem.MolFromSmiles(smiles)
    rings = [list(r) for r in mol.GetRingInfo().AtomRings()
             if all(mol.GetAtomWithIdx(k).GetIsAromatic() for k in r)]
    sp2 = [a.GetIdx() for a in mol.GetAtoms()
           if a.GetHybridization() == Chem.HybridizationType.SP2 and a.GetTotalDegree() == 3]
    doubles = [(b.GetBeginAtomIdx(), b.GetEndAtomIdx()) for b in mol.GetBonds()
               if b.GetBondType() == Chem.BondType.DOUBLE and not b.IsInRing()]
    amides = [tuple(m) for m in mol.GetSubstructMatches(Chem.MolFromSmarts(AMIDE_SMARTS))]
    chain_amides = [(n, c, o) for n, c, o in amides if not mol.GetBondBetweenAtoms(n, c).IsInRing()]
    return {"rings": rings, "sp2": sp2, "doubles": doubles, "amides": amides, "chain_amides": chain_amides}


def double_twists(p, neighbours, doubles):
    """Per non-ring double bond j=k whose two ends both carry substituents:
    the mean over substituent pairs of the dihedral's distance from planar."""
    out = []
    for j, k in doubles:
        near = [a for a in neighbours[j] if a != k]
        far = [d for d in neighbours[k] if d != j]
        if near and far:
            out.append(sum(planar_deviation(dihedral(p, a, j, k, d)) for a in near for d in far)
                       / (len(near) * len(far)))
    return out


def amide_twists(p, neighbours, amides):
    """Per amide N-C(=O): the mean over the nitrogen's other substituents X
    of the distance of O=C-N-X from planar."""
    out = []
    for n, c, o in amides:
        xs = [x for x in neighbours[n] if x != c]
        if xs:
            out.append(sum(planar_deviation(dihedral(p, o, c, n, x)) for x in xs) / len(xs))
    return out


def measure(parts, neighbours, positions):
    """{"ring": [...], "sp2": [...], "double": [...], "amide": [...],
    "amide_n": [...]}: ring deviations and heights in Å, twists in degrees."""
    p = positions
    return {
        "ring": [plane_deviation(p, r) for r in parts["rings"]],
        "sp2": [height(p, c, neighbours[c]) for c in parts["sp2"] if len(neighbours[c]) == 3],
        "double": double_twists(p, neighbours, parts["doubles"]),
        "amide": amide_twists(p, neighbours, parts["amides"]),
        "amide_n": [height(p, n, neighbours[n]) for n, _, _ in parts["amides"] if len(neighbours[n]) == 3],
    }


def percentile(values, q):
    """The q-th percentile (0-100) by linear interpolation; nan for no values."""
    if not values:
        return float("nan")
    v = sorted(values)
    x = (len(v) - 1) * q / 100.0
    lo = int(math.floor(x))
    hi = min(lo + 1, len(v) - 1)
    return v[lo] + (v[hi] - v[lo]) * (x - lo)


def summary(values):
    """(median, 95th percentile, max) of the values."""
    return percentile(values, 50), percentile(values, 95), (max(values) if values else float("nan"))
