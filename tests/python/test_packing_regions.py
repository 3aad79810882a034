"""Builder components held to regions: every atom of every copy lies where
its regions say (checked here with formulas of their own), copies stay the
tolerance apart (checked over every pair of atoms), and bad regions are
refused with one sentence."""

import math
import pickle

import warnings

import pytest

import zelt
from conftest import requires, write_text

BOX = [30.0, 30.0, 40.0]
FRAME = zelt.Region.box([1, 1, 1], [29, 29, 39])


def inside(np, kind, args, positions, is_inside=True):
    """Membership of each position, written from the shapes' definitions."""
    p = np.asarray(positions, dtype=float)
    if kind == "box":
        lo, hi = (np.asarray(a, dtype=float) for a in args)
        result = np.all((p >= lo) & (p <= hi), axis=1)
    elif kind == "sphere":
        center, radius = args
        result = np.linalg.norm(p - np.asarray(center, dtype=float), axis=1) <= radius
    elif kind == "cylinder":
        center, axis, radius, length = args
        u = np.asarray(axis, dtype=float) / np.linalg.norm(axis)
        d = p - np.asarray(center, dtype=float)
        along = d @ u
        across = np.linalg.norm(d - np.outer(along, u), axis=1)
        result = (np.abs(along) <= length / 2) & (across <= radius)
    elif kind == "ellipsoid":
        center, radii = args
        result = np.sum(((p - np.asarray(center, dtype=float)) / np.asarray(radii, dtype=float)) ** 2, axis=1) <= 1
    else:  # plane
        point, normal = args
        result = (p - np.asarray(point, dtype=float)) @ np.asarray(normal, dtype=float) >= 0
    return result if is_inside else ~result


# (label, [(kind, args, inside)], water count)
CASES = [
    ("box", [("box", ([5, 5, 5], [20, 15, 25]), True)], 40),
    ("outside a box", [("box", ([8, 8, 8], [22, 22, 32]), False)], 40),
    ("sphere", [("sphere", ([15, 15, 20], 8), True)], 40),
    ("outside a sphere", [("sphere", ([15, 15, 20], 10), False)], 60),
    ("tilted cylinder", [("cylinder", ([15, 15, 20], [1, 1, 2], 5, 20), True)], 30),
    ("outside a cylinder", [("cylinder", ([15, 15, 20], [0, 0, 1], 10, 50), False)], 40),
    ("ellipsoid", [("ellipsoid", ([15, 15, 20], [10, 6, 12]), True)], 40),
    ("outside an ellipsoid", [("ellipsoid", ([15, 15, 20], [10, 10, 15]), False)], 40),
    ("slab of two planes", [("plane", ([0, 0, 18], [0, 0, 1]), True), ("plane", ([0, 0, 22], [0, 0, -1]), True)], 60),
    ("tilted plane", [("plane", ([15, 15, 20], [1, -1, 1]), True)], 60),
    ("half a sphere", [("sphere", ([15, 15, 20], 9), True), ("box", ([0, 0, 20], [30, 30, 40]), True)], 30),
]


def make(kind, args, is_inside):
    factory = getattr(zelt.Region, kind)
    return factory(*args) if kind == "plane" else factory(*args, inside=is_inside)


@pytest.mark.parametrize("label,regions,waters", CASES, ids=[c[0] for c in CASES])
def test_every_atom_where_its_regions_say(label, regions, waters):
    np = requires("numpy")
    held = [make(*r) for r in regions] + [FRAME]
    b = zelt.Builder(box_size=BOX, seed=11)
    b.add_molecule_smiles("water", waters, "O", region=held)
    b.add_molecule_smiles("ar", 40, "[Ar]")
    s = b.build()
    assert b.warnings == []
    pos = s.get_positions()
    assert pos.shape == (3 * waters + 40, 3)
    assert s.get_residue_names() == ["water"] * (3 * waters) + ["ar"] * 40
    water = pos[: 3 * waters]
    for kind, args, is_inside in regions + [("box", ([1, 1, 1], [29, 29, 39]), True)]:
        ok = inside(np, kind, args, water, is_inside)
        assert ok.all(), (label, kind, np.flatnonzero(~ok))
    # Every pair of atoms of different molecules, minimum image: heavy pairs
    # at least the tolerance (2 Å) apart, pairs with a hydrogen 1.2 Å.
    molecule = np.concatenate([np.repeat(np.arange(waters), 3), waters + np.arange(40)])
    heavy = np.array([e != "H" for e in s.get_chemical_symbols()])
    d = pos[:, None, :] - pos[None, :, :]
    d -= np.asarray(BOX) * np.round(d / np.asarray(BOX))
    r = np.linalg.norm(d, axis=2)
    need = np.where(heavy[:, None] & heavy[None, :], 2.0, 1.2)
    other = molecule[:, None] != molecule[None, :]
    assert (r[other] >= need[other] - 1e-9).all(), label


def test_same_seed_same_box_and_regions_survive_pickling():
    np = requires("numpy")
    slab = [zelt.Region.box([0, 0, 10], [25, 25, 14])]

    def build(builder):
        return builder.build().get_positions()

    a = zelt.Builder(box_size=[25, 25, 30], seed=4)
    a.add_molecule_smiles("water", 50, "O", region=slab)
    a.add_molecule_smiles("ar", 10, "[Ar]")
    copy = pickle.loads(pickle.dumps(a))
    first = build(a)
    assert np.array_equal(first, build(copy))
    assert np.array_equal(first, build(a))
    assert ((first[:150, 2] >= 10) & (first[:150, 2] <= 14)).all()


def test_recipe_regions_build_like_the_python_ones(tmp_path):
    np = requires("numpy")
    recipe = write_text(
        tmp_path / "r.yaml",
        "system:\n  density: 0\n  cell_shape: [30, 30, 30]\n  seed: 9\ncomponents:\n"
        "  - name: water\n    role: molecule\n    input: {smiles: O}\n    count: 30\n"
        "    region:\n      - sphere: {center: [15, 15, 15], radius: 8}\n"
        "      - plane: {point: [0, 0, 15], normal: [0, 0, 2]}\n",
    )
    from_recipe = zelt.build_system(recipe).get_positions()
    b = zelt.Builder(box_size=[30, 30, 30], seed=9)
    b.add_molecule_smiles(
        "water", 30, "O", region=[zelt.Region.sphere([15, 15, 15], 8), zelt.Region.plane([0, 0, 15], [0, 0, 1])]
    )
    assert np.array_equal(from_recipe, b.build().get_positions())
    assert (np.linalg.norm(from_recipe - 15, axis=1) <= 8).all() and (from_recipe[:, 2] >= 15).all()


def test_crowded_region_warns_and_holds_every_atom():
    np = requires("numpy")
    b = zelt.Builder(box_size=[20, 20, 20], seed=2)
    b.add_molecule_smiles("water", 150, "O", region=zelt.Region.sphere([10, 10, 10], 6))
    with pytest.warns(RuntimeWarning, match=r"of 150 molecules held to regions could not be placed 2\.00 Å clear"):
        pos = b.build().get_positions()
    assert (np.linalg.norm(pos - 10, axis=1) <= 6).all()


@pytest.mark.parametrize(
    "region,message",
    [
        (
            zelt.Region.box([40, 40, 40], [50, 50, 50], periodic=False),
            "The regions of component w leave no room inside the box",
        ),
        (zelt.Region.plane([0, 0, 25], [0, 0, 1]), "The regions of component w leave no room inside the box"),
        (zelt.Region.sphere([10, 10, 10], 0.2), "No copy of component w fits inside its regions"),
        (
            [zelt.Region.sphere([10, 10, 10], 4), zelt.Region.box([5, 5, 5], [15, 15, 15], inside=False)],
            "No copy of component w fits inside its regions",
        ),
    ],
)
def test_regions_that_hold_no_copy_fail_the_build(region, message):
    b = zelt.Builder(box_size=[20, 20, 20], seed=1)
    b.add_molecule_smiles("w", 2, "O", region=region)
    with pytest.raises(RuntimeError, match=message):
        b.build()


def test_chains_grow_inside_their_regions(tmp_path):
    """Random-walk coils grown inside a slab, straight chains inside a
    sphere, both from Python and from a recipe; a random-walk chain is held
    whole, never by chosen atoms."""
    np = requires("numpy")
    b = zelt.Builder(box_size=[30, 30, 40], seed=3)
    with pytest.raises(ValueError, match="A random-walk chain is held whole"):
        b.add_polymer("pe", 1, 5, "*CC*", region=zelt.Region.sphere([15, 15, 15], 8, atoms=[0]))
    b.add_polymer("pe", 4, 30, "*CC*", region=zelt.Region.box([-50, -50, 8], [50, 50, 28]))
    b.add_molecule_smiles("w", 100, "O", region=zelt.Region.plane([0, 0, 30], [0, 0, 1]))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        s = b.build()
    pos = s.get_positions()
    chains = pos[: s.n_atoms - 300]
    assert len(chains) == 4 * (30 * 6 + 2)
    assert (chains[:, 2] >= 8).all() and (chains[:, 2] <= 28).all()
    # Coils, not rods: each chain's end-to-end distance well below its length.
    per = len(chains) // 4
    ends = [np.linalg.norm(chains[k * per] - chains[k * per + 3]) for k in range(4)]
    assert all(e < 60 for e in ends)
    assert (pos[s.n_atoms - 300 :, 2] >= 30).all()

    b = zelt.Builder(box_size=[30, 30, 30], seed=3)
    b.add_polymer("pe", 3, 4, "*CC*", conformation="straight", region=zelt.Region.sphere([15, 15, 15], 9))
    pos = b.build().get_positions()
    assert len(pos) > 0 and (np.linalg.norm(pos - 15, axis=1) <= 9).all()
    recipe = write_text(
        tmp_path / "r.yaml",
        "system:\n  density: 0\n  cell_shape: [30, 30, 30]\n  seed: 2\ncomponents:\n  - name: pe\n    role: polymer\n"
        "    input: {smiles: '*CC*'}\n    polymer_params: {degree: 12, n_chains: 2}\n"
        "    region: {sphere: {center: [15, 15, 15], radius: 10}}\n",
    )
    pos = zelt.build_system(recipe).get_positions()
    assert len(pos) == 2 * (12 * 6 + 2) and (np.linalg.norm(pos - 15, axis=1) <= 10).all()


def test_chains_that_cannot_grow_inside_their_region_are_reported():
    b = zelt.Builder(box_size=[30, 30, 30], seed=1)
    b.add_polymer("pe", 1, 60, "*CC*", region=zelt.Region.sphere([15, 15, 15], 3))
    with pytest.warns(RuntimeWarning, match=r"of 60 chain units could not be grown inside their regions"):
        b.build()


def test_regions_are_values():
    r = zelt.Region.cylinder([1, 2, 3], [0, 0, 2], 4, 5, inside=False)
    assert repr(r) == "Region.cylinder(center=[1, 2, 3], axis=[0, 0, 1], radius=4, length=5, inside=False)"
    assert repr(zelt.Region.plane([0, 0, 20], [0, 0, 1])) == "Region.plane(point=[0, 0, 20], normal=[0, 0, 1])"
    assert repr(zelt.Region.sphere((1.5, 2, 3), 8)) == "Region.sphere(center=[1.5, 2, 3], radius=8)"
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        copy = pickle.loads(pickle.dumps(r, protocol))
        assert copy == r and hash(copy) == hash(r) and repr(copy) == repr(r)
    assert r != zelt.Region.cylinder([1, 2, 3], [0, 0, 2], 4, 5)
    assert (r.kind, r.inside) == ("cylinder", False)
    assert r.contains([1, 2, 6]) and not r.contains([1, 2, 5])
    with pytest.raises(AttributeError):
        r.inside = True
    with pytest.raises(TypeError):
        zelt.Region()


@pytest.mark.parametrize(
    "call,error,message",
    [
        (lambda: zelt.Region.sphere([0, 0, 0], -1), ValueError, "sphere region's radius must be a positive"),
        (lambda: zelt.Region.sphere([0, 0, 0], math.nan), ValueError, "sphere region's radius must be a positive"),
        (lambda: zelt.Region.sphere([0, 0], 1), ValueError, "center must hold 3 numbers, not 2"),
        (lambda: zelt.Region.sphere("abc", 1), TypeError, "center must be a sequence of 3 numbers, not str"),
        (lambda: zelt.Region.sphere([0, "0", 0], 1), TypeError, "center must be a sequence of 3 numbers"),
        (lambda: zelt.Region.box([0, 0, 0], [1, 1, 0]), ValueError, "lo must be below its hi"),
        (lambda: zelt.Region.box([0, 0, math.inf], [1, 1, 1]), ValueError, "box region's lo must be finite"),
        (lambda: zelt.Region.cylinder([0, 0, 0], [0, 0, 0], 1, 1), ValueError, "axis must be a finite vector"),
        (lambda: zelt.Region.cylinder([0, 0, 0], [0, 0, 1], 1, 0), ValueError, "length must be a positive"),
        (lambda: zelt.Region.ellipsoid([0, 0, 0], [1, -1, 1]), ValueError, "radii must be positive"),
        (lambda: zelt.Region.plane([0, 0, 0], [0, 0, 0]), ValueError, "normal must be a finite vector"),
        (lambda: zelt.Region.box([0, 0, 0], [1, 1, 1], inside=1), TypeError, "inside"),
        (lambda: zelt.Builder().add_molecule_smiles("w", 1, "O", region="sphere"), TypeError,
         "region must be a Region or a list of Regions, not str"),
        (lambda: zelt.Builder().add_molecule_smiles("w", 1, "O", region=[zelt.Region.sphere([0, 0, 0], 1), 3]),
         TypeError, "region must be a Region or a list of Regions, not a list holding int"),
    ],
)
def test_bad_regions_are_refused(call, error, message):
    with pytest.raises(error, match=message):
        call()
