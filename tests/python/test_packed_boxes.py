"""Boxes a simulation can start from: small molecules and polymer melts clear
of each other as built, no bond threaded through another, and a relaxation
that reaches a convergence test with every bond near its rest length.

The boxes here are smaller than the ones bench/packing.py builds (water
4,000, benzene 216, ethanol-water 200 + 800, polyethylene 20 x 48 and
100 x 16) so that the relaxations stay short; the bench prints the same
figures for the large boxes."""
import contextlib
import io
import math
import re
import warnings

import pytest

import zelt
from conftest import requires


def _build(builder):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        system = builder.build()
    return system, [str(w.message) for w in caught if issubclass(w.category, RuntimeWarning)]


def _molecules(system):
    """Atom -> molecule number, from the bonds."""
    return [int(m) for m in system.get_molecule_indices()]


def _segment_distance(p1, p2, q1, q2):
    """Closest distance between the segments p1-p2 and q1-q2."""
    u = [b - a for a, b in zip(p1, p2)]
    v = [b - a for a, b in zip(q1, q2)]
    w = [a - b for a, b in zip(p1, q1)]
    a, b, c = sum(x * x for x in u), sum(x * y for x, y in zip(u, v)), sum(x * x for x in v)
    d, e = sum(x * y for x, y in zip(u, w)), sum(x * y for x, y in zip(v, w))
    den = a * c - b * b
    s = 0.0 if den < 1e-12 else min(max((b * e - c * d) / den, 0.0), 1.0)
    t = min(max((b * s + e) / c, 0.0), 1.0) if c > 0 else 0.0
    s = min(max((b * t - d) / a, 0.0), 1.0) if a > 0 else 0.0
    return math.dist([p + s * x for p, x in zip(p1, u)], [q + t * x for q, x in zip(q1, v)])


def _geometry(system):
    """Closest heavy atoms of different molecules, and closest pair of bonds
    that share no atom (minimum image in an orthorhombic box)."""
    pos = [list(map(float, p)) for p in system.get_positions()]
    cell = system.get_cell()
    box = [float(cell[k][k]) for k in range(3)]
    symbols = system.get_chemical_symbols()
    mol = _molecules(system)
    bonds = [(int(i), int(j)) for i, j, _ in system.get_bonds()]
    bonds_of = {}
    for k, (i, j) in enumerate(bonds):
        bonds_of.setdefault(i, []).append(k)
        bonds_of.setdefault(j, []).append(k)

    def image(a, b):
        """b moved to the image nearest to a."""
        return [y - L * round((y - x) / L) for x, y, L in zip(a, b, box)]

    closest_heavy, closest_bonds = math.inf, math.inf
    # Two bonds closer than 0.5 Å have atoms within 0.5 Å plus a bond length.
    seen = set()
    for i, j, d in system.get_neighbor_list(2.1):
        i, j = int(i), int(j)
        if mol[i] != mol[j] and symbols[i] != "H" and symbols[j] != "H":
            closest_heavy = min(closest_heavy, float(d))
        for a in bonds_of.get(i, []):
            for b in bonds_of.get(j, []):
                key = (min(a, b), max(a, b))
                if a == b or key in seen or set(bonds[a]) & set(bonds[b]):
                    continue
                seen.add(key)
                p1 = pos[bonds[a][0]]
                p2 = image(p1, pos[bonds[a][1]])
                q1 = image(p1, pos[bonds[b][0]])
                q2 = image(q1, pos[bonds[b][1]])
                closest_bonds = min(closest_bonds, _segment_distance(p1, p2, q1, q2))
    return closest_heavy, closest_bonds


def _relaxed_report(builder, steps=2000):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        builder.relax(steps=steps)
    reason = re.search(r"Reason: (\S+)", out.getvalue())
    assert reason, out.getvalue()
    return reason.group(1)


def _bond_lengths(system):
    pos = [list(map(float, p)) for p in system.get_positions()]
    cell = system.get_cell()
    box = [float(cell[k][k]) for k in range(3)]
    symbols = system.get_chemical_symbols()
    out = []
    for i, j, order in system.get_bonds():
        i, j = int(i), int(j)
        d = [b - a for a, b in zip(pos[i], pos[j])]
        d = [x - L * round(x / L) for x, L in zip(d, box)]
        out.append((tuple(sorted((symbols[i], symbols[j]))), float(order), math.sqrt(sum(x * x for x in d))))
    return out


def _rest_lengths(smiles_list):
    """Bond lengths of each molecule relaxed alone in a large box, by element
    pair and order (the longest of a kind): what a relaxed box keeps near."""
    rest = {}
    for smiles in smiles_list:
        b = zelt.Builder(box_size=[40.0, 40.0, 40.0])
        b.add_molecule_smiles("one", 1, smiles)
        b.build()
        b.relax(steps=2000, threshold=0.01, verbose=False)
        for key, order, length in _bond_lengths(b.get_system()):
            rest[(key, order)] = max(rest.get((key, order), 0.0), length)
    return rest


# Polyethylene's rest lengths in the force field (C_3-C_3 and C_3-H_).
PE_REST = {(("C", "C"), 1.0): 1.514, (("C", "H"), 1.0): 1.109}


@pytest.mark.parametrize(
    "components, density",
    [
        ([("water", 4000, "O")], 1.0),
        ([("benzene", 216, "c1ccccc1")], 0.87),
        ([("ethanol", 200, "CCO"), ("water", 800, "O")], 0.9),
    ],
)
def test_small_molecule_boxes_relax_to_convergence(components, density):
    requires("numpy")  # positions come back as NumPy arrays
    b = zelt.Builder(density=density)
    for name, count, smiles in components:
        b.add_molecule_smiles(name, count, smiles)
    system, caught = _build(b)
    assert caught == []
    heavy, bonds = _geometry(system)
    assert heavy >= 2.0 and bonds >= 0.5
    assert _relaxed_report(b) != "Max-Iter"
    rest = _rest_lengths([c[2] for c in components])
    for key, order, length in _bond_lengths(b.get_system()):
        assert length <= 1.1 * rest[(key, order)], (key, length)


@pytest.mark.parametrize("degree, chains", [(20, 48), (60, 4), (100, 16)])
def test_polyethylene_melt_starts_clear_and_relaxes(degree, chains):
    requires("numpy")
    b = zelt.Builder(density=0.85, seed=7)
    b.add_polymer("pe", chains, degree, "*CC*")
    system, caught = _build(b)
    assert caught == [] and b.warnings == []
    heavy, bonds = _geometry(system)
    assert heavy >= 1.5, heavy
    assert bonds >= 0.5, bonds
    # As built, every bond near its rest length: the melt is closed up with
    # the force field, whose relaxed melt itself holds bonds up to 0.08 Å
    # off their rest lengths against their neighbours.
    for key, order, length in _bond_lengths(system):
        assert abs(length - PE_REST[(key, order)]) < 0.15, (key, length)
    assert _relaxed_report(b) != "Max-Iter"
    for key, order, length in _bond_lengths(b.get_system()):
        assert length <= 1.1 * PE_REST[(key, order)], (key, length)


def _styrene_hands(system):
    """The hand of each backbone CH of polystyrene chains: the sign of the
    volume spanned by its bonds to the CH2 before it, the CH2 after it and
    the ring, in chain order (minimum image)."""
    np = requires("numpy")
    symbols = system.get_chemical_symbols()
    x = np.asarray(system.get_positions())
    edge = np.diag(np.asarray(system.get_cell()))
    neighbours = [[] for _ in symbols]
    for i, j, _ in system.get_bonds():
        neighbours[int(i)].append(int(j))
        neighbours[int(j)].append(int(i))

    def carbons(a):
        return [n for n in neighbours[a] if symbols[n] == "C"]

    def image(d):
        return d - edge * np.round(d / edge)

    hands = []
    for c, element in enumerate(symbols):
        hydrogens = [n for n in neighbours[c] if symbols[n] == "H"]
        if element != "C" or len(carbons(c)) != 3 or len(hydrogens) != 1:
            continue
        ring = [n for n in carbons(c) if len(carbons(n)) == 3 and len(neighbours[n]) == 3]
        if len(ring) != 1:
            continue
        before, after = sorted(n for n in carbons(c) if n != ring[0])
        volume = np.dot(np.cross(image(x[before] - x[c]), image(x[after] - x[c])), image(x[ring[0]] - x[c]))
        hands.append(1 if volume > 0 else -1)
    return hands


@pytest.mark.parametrize("unit, tactic", [("*CC(*)c1ccccc1", None),
                                          ("*C[C@@H](*)c1ccccc1", "same"),
                                          ("*C[C@H](*)c1ccccc1", "same")])
def test_written_stereocentres_hold_in_every_unit(unit, tactic):
    """A repeat unit whose stereocentre is written keeps its hand in every
    unit (an isotactic chain, the two marks giving opposite hands); without
    a mark the chains are atactic."""
    b = zelt.Builder(box_size=[32.0, 32.0, 32.0], seed=11)
    b.add_polymer("ps", 4, 25, unit)
    system, _ = _build(b)
    found = _styrene_hands(system)
    assert len(found) >= 4 * 23
    if tactic is None:
        assert 0.3 < found.count(1) / len(found) < 0.7
    else:
        assert len(set(found)) == 1
    # Straight chains repeat the unit as written: the same hand as the coils.
    if tactic:
        s = zelt.Builder(box_size=[400.0, 400.0, 400.0], seed=11)
        s.add_polymer("ps", 1, 10, unit, conformation="straight")
        straight, _ = _build(s)
        assert set(_styrene_hands(straight)) == {found[0]}


def test_opposite_marks_give_opposite_hands():
    signs = []
    for unit in ("*C[C@@H](*)c1ccccc1", "*C[C@H](*)c1ccccc1"):
        b = zelt.Builder(box_size=[40.0, 40.0, 40.0])
        b.add_polymer("ps", 2, 12, unit)
        system, _ = _build(b)
        signs.append(set(_styrene_hands(system)))
    assert len(signs[0]) == 1 and len(signs[1]) == 1 and signs[0] != signs[1]


def _ring_piercings(system):
    """Bonds that pass through a benzene ring of the system: the bond's ends
    on either side of the ring's mean plane and the crossing point within the
    hexagon's inner radius (minimum image in an orthorhombic box)."""
    np = requires("numpy")
    x = np.asarray(system.get_positions())
    edge = np.diag(np.asarray(system.get_cell()))
    bonds = np.array([(int(i), int(j)) for i, j, _ in system.get_bonds()])
    aromatic = [(int(i), int(j)) for i, j, o in system.get_bonds() if float(o) == 1.5]
    near = {}
    for i, j in aromatic:
        near.setdefault(i, []).append(j)
        near.setdefault(j, []).append(i)
    rings, seen = [], set()
    for a in near:  # walk each aromatic six-ring round
        if a in seen:
            continue
        ring, prev = [a], None
        while len(ring) < 7:
            step = [n for n in near[ring[-1]] if n != prev and (n not in ring or (n == a and len(ring) == 6))]
            if not step:
                break
            prev = ring[-1]
            ring.append(step[0])
        if len(ring) == 7 and ring[-1] == a:
            rings.append(ring[:6])
            seen.update(ring)

    def image(d):
        return d - edge * np.round(d / edge)

    first = x[bonds[:, 0]]
    second = first + image(x[bonds[:, 1]] - first)
    count = 0
    for ring in rings:
        p = x[ring[0]] + image(x[ring] - x[ring[0]])
        centre = p.mean(0)
        normal = np.cross(p[2] - p[0], p[4] - p[0])
        normal /= np.linalg.norm(normal)
        a = centre + image(first - centre)
        b = a + (second - first)
        da, db = (a - centre) @ normal, (b - centre) @ normal
        crossing = (da * db < 0) & ~np.isin(bonds, ring).any(1)
        t = da[crossing] / (da[crossing] - db[crossing])
        points = a[crossing] + (b[crossing] - a[crossing]) * t[:, None]
        count += int((np.linalg.norm(points - centre, axis=1) < 1.2).sum())
    return len(rings), count


def test_atactic_polystyrene_melt_relaxes_with_no_bond_through_a_ring():
    """A dense atactic polystyrene melt (bench/packing.py times one of 20
    chains of 50 units): relaxed to convergence, every bond within 1.1 times
    its rest length, no bond threaded through a phenyl ring."""
    requires("numpy")
    b = zelt.Builder(density=1.0, seed=3)
    b.add_polymer("ps", 8, 25, "*CC(*)c1ccccc1", tacticity="atactic")
    _build(b)
    assert _relaxed_report(b, steps=20000) != "Max-Iter"
    relaxed = b.get_system()
    rest = _rest_lengths(["CC(C)c1ccccc1"])
    for key, order, length in _bond_lengths(relaxed):
        assert length <= 1.1 * rest[(key, order)], (key, order, length)
    rings, through = _ring_piercings(relaxed)
    assert rings == 8 * 25 and through == 0


@pytest.mark.parametrize("offset, expected", [(0.0, 1), (0.5, 1), (2.0, 0)])
def test_ring_piercing_check_sees_a_bond_through_a_ring(offset, expected):
    """The check above, on a benzene ring with a hydrogen molecule through
    it (at the centre, off centre) or beside it."""
    np = requires("numpy")
    angles = np.arange(6) * np.pi / 3
    ring = np.c_[1.39 * np.cos(angles), 1.39 * np.sin(angles), np.zeros(6)] + 10.0
    h2 = np.array([[10.0 + offset, 10.0, 9.6], [10.0 + offset, 10.0, 10.4]])
    bonds = [(k, (k + 1) % 6, 1.5) for k in range(6)] + [(6, 7, 1.0)]
    system = zelt.System.from_arrays(["C"] * 6 + ["H", "H"], np.vstack([ring, h2]), np.eye(3) * 20.0, bonds)
    assert _ring_piercings(system) == (1, expected)
