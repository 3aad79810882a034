"""Five- and six-bonded centres built from SMILES keep their shape: an
octahedron has its three trans angles at 180° and its twelve cis angles at
90°; a trigonal bipyramid its axial pair at 180°, its equatorial pairs at
120° and axial to equatorial at 90°; each within 5°."""

import math

import pytest

import zelt
from conftest import requires

OCTAHEDRON = [90.0] * 12 + [180.0] * 3
BIPYRAMID = [90.0] * 6 + [120.0] * 3 + [180.0]


def bond_angles(positions, centre, ligands):
    """The angles in degrees, sorted, between the bonds from `centre` to each
    of `ligands`."""
    c = positions[centre]
    arms = [[positions[i][k] - c[k] for k in range(3)] for i in ligands]
    out = []
    for x in range(len(arms)):
        for y in range(x + 1, len(arms)):
            u, v = arms[x], arms[y]
            cosine = sum(a * b for a, b in zip(u, v)) / math.sqrt(sum(a * a for a in u) * sum(b * b for b in v))
            out.append(math.degrees(math.acos(max(-1.0, min(1.0, cosine)))))
    return sorted(out)


@pytest.mark.parametrize(
    "smiles, centre, ligands, expected",
    [
        ("F[P-](F)(F)(F)(F)F", 1, [0, 2, 3, 4, 5, 6], OCTAHEDRON),
        ("FS(F)(F)(F)(F)F", 1, [0, 2, 3, 4, 5, 6], OCTAHEDRON),
        ("F[Si-2](F)(F)(F)(F)F", 1, [0, 2, 3, 4, 5, 6], OCTAHEDRON),
        ("N#C[Fe-4](C#N)(C#N)(C#N)(C#N)C#N", 2, [1, 3, 5, 7, 9, 11], OCTAHEDRON),
        ("FP(F)(F)(F)F", 1, [0, 2, 3, 4, 5], BIPYRAMID),
    ],
)
@pytest.mark.parametrize("seed", [1, 2])
def test_crowded_centres_keep_their_shape(smiles, centre, ligands, expected, seed):
    requires("numpy")
    m = zelt.Molecule.from_smiles(smiles, seed=seed)
    angles = bond_angles(m.get_positions().tolist(), centre, ligands)
    assert angles == pytest.approx(expected, abs=5.0)
