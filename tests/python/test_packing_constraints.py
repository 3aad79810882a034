"""Constrained packing checked from the outside: every atom (or every atom a
region names) where its region says, the clearance between molecules as
asked, the counts as asked, in orthorhombic and skewed cells. The geometry
is worked out here with NumPy, independently of zelt's own region tests."""
import itertools
import math
import warnings

import pytest

import zelt
from conftest import components_of, requires

TOLERANCE = 2.0
ORTHO = [[30.0, 0.0, 0.0], [0.0, 30.0, 0.0], [0.0, 0.0, 30.0]]
SKEWED = [[30.0, 0.0, 0.0], [9.0, 28.0, 0.0], [5.0, -4.0, 27.0]]


def in_shape(np, kind, p, **g):
    """Whether points p (n x 3) lie in a shape, inside=True."""
    if kind == "box":
        lo, hi = np.array(g["lo"]), np.array(g["hi"])
        return ((p >= lo) & (p <= hi)).all(axis=1)
    if kind == "sphere":
        return np.linalg.norm(p - g["center"], axis=1) <= g["radius"]
    if kind == "cylinder":
        axis = np.array(g["axis"], float) / np.linalg.norm(g["axis"])
        d = p - g["center"]
        t = d @ axis
        off = d - np.outer(t, axis)
        return (np.abs(t) <= g["length"] / 2) & (np.linalg.norm(off, axis=1) <= g["radius"])
    if kind == "ellipsoid":
        return (((p - g["center"]) / g["radii"]) ** 2).sum(axis=1) <= 1.0
    if kind == "plane":
        n = np.array(g["normal"], float)
        return (p - g["point"]) @ n >= 0.0
    raise AssertionError(kind)


def centre(np, kind, g):
    return (np.array(g["lo"]) + np.array(g["hi"])) / 2 if kind == "box" else np.array(g.get("center", (0, 0, 0)))


def held(np, cell, kind, p, periodic=True, inside=True, **g):
    """Whether each point is held by a region: a periodic shape repeats with
    the lattice (any image in it: all 27 neighbouring images of the point
    nearest the centre are tried), a periodic plane tests the point in the
    cell, a region that is not periodic the point itself inside the cell."""
    inv = np.linalg.inv(cell)
    eps = 1e-9
    if not periodic:
        f = p @ inv
        inside_cell = ((f >= -eps) & (f <= 1 + eps)).all(axis=1)
        return inside_cell & (in_shape(np, kind, p, **g) == inside)
    if kind == "plane":
        return in_shape(np, kind, p, **g) == inside  # points come wrapped into the cell
    c = centre(np, kind, g)
    f = (p - c) @ inv
    base = (f - np.floor(f + 0.5)) @ cell + c
    hit = np.zeros(len(p), bool)
    for shift in itertools.product((-1, 0, 1), repeat=3):
        hit |= in_shape(np, kind, base + np.array(shift) @ cell, **g)
    return hit == inside


def min_gaps(np, cell, p, molecule, heavy):
    """Closest heavy-heavy and any-pair distances between different
    molecules, over the 27 neighbouring images (brute force)."""
    shifts = np.array(list(itertools.product((-1, 0, 1), repeat=3))) @ np.array(cell)
    inv = np.linalg.inv(cell)
    f = p @ inv
    p = (f - np.floor(f)) @ cell
    worst_heavy = worst_any = math.inf
    for i in range(len(p)):
        d = p[i + 1 :, None, :] - p[i] + shifts[None, :, :]
        r = np.sqrt((d * d).sum(axis=2)).min(axis=1)
        other = molecule[i + 1 :] != molecule[i]
        if other.any():
            worst_any = min(worst_any, r[other].min())
            both = other & heavy[i + 1 :] & heavy[i]
            if both.any():
                worst_heavy = min(worst_heavy, r[both].min())
    return worst_heavy, worst_any


def molecules_of(np, system):
    return np.array(components_of(system.n_atoms, system.get_bonds()))


def array_system(*args, **kwargs):
    """System.from_arrays, which needs NumPy (the test skips without it)."""
    requires("numpy")
    return zelt.System.from_arrays(*args, **kwargs)


def region_of(kind, periodic, inside, atoms, g):
    kw = dict(periodic=periodic, inside=inside, atoms=atoms)
    if kind == "box":
        return zelt.Region.box(g["lo"], g["hi"], **kw)
    if kind == "sphere":
        return zelt.Region.sphere(g["center"], g["radius"], **kw)
    if kind == "cylinder":
        return zelt.Region.cylinder(g["center"], g["axis"], g["radius"], g["length"], **kw)
    if kind == "ellipsoid":
        return zelt.Region.ellipsoid(g["center"], g["radii"], **kw)
    return zelt.Region.plane(g["point"], g["normal"], **kw)


# (label, [(kind, periodic, inside, atoms, geometry)], copies)
CASES = [
    ("box", [("box", True, True, None, dict(lo=[4, 4, 4], hi=[20, 22, 16]))], 40),
    ("sphere", [("sphere", True, True, None, dict(center=[14, 12, 13], radius=8))], 40),
    ("cylinder any axis", [("cylinder", True, True, None, dict(center=[15, 13, 12], axis=[1, 1, 0.5], radius=5,
                                                                length=20))], 30),
    ("ellipsoid", [("ellipsoid", True, True, None, dict(center=[15, 14, 13], radii=[10, 7, 5]))], 30),
    ("slab between planes",
     [("plane", True, True, None, dict(point=[0, 0, 8], normal=[0, 0, 1])),
      ("plane", True, False, None, dict(point=[0, 0, 16], normal=[0, 0, 1]))], 60),
    ("outside a sphere", [("sphere", True, False, None, dict(center=[14, 13, 12], radius=9))], 60),
    ("sphere across the faces", [("sphere", True, True, None, dict(center=[1, 2, 1], radius=8))], 40),
    ("whole inside a sphere",
     [("sphere", False, True, None, dict(center=[15, 13, 13], radius=9))], 40),
    ("box less a sphere",
     [("box", True, True, None, dict(lo=[2, 2, 2], hi=[24, 24, 22])),
      ("sphere", True, False, None, dict(center=[13, 13, 12], radius=6))], 60),
    ("tilted plane", [("plane", True, True, None, dict(point=[10, 10, 10], normal=[1, 1, 1]))], 60),
]


@pytest.mark.parametrize("cell", [ORTHO, SKEWED], ids=["orthorhombic", "skewed"])
@pytest.mark.parametrize("label,regions,copies", CASES, ids=[c[0] for c in CASES])
def test_every_atom_where_its_regions_say(cell, label, regions, copies):
    np = requires("numpy")
    b = zelt.Builder(box_size=cell, seed=11)
    b.add_molecule_smiles("meoh", copies, "CO", region=[region_of(*r) for r in regions])
    b.add_molecule_smiles("w", 80, "O")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        s = b.build()
    assert np.allclose(s.get_cell(), cell)
    p = s.get_positions()
    assert s.n_atoms == copies * 6 + 80 * 3
    names = s.get_residue_names() if hasattr(s, "get_residue_names") else None
    held_atoms = p[: copies * 6]
    for kind, periodic, inside, atoms, g in regions:
        ok = held(np, np.array(cell), kind, held_atoms, periodic=periodic, inside=inside, **g)
        assert ok.all(), (label, kind, np.flatnonzero(~ok)[:5])
    if not all(r[1] for r in regions):
        # Not periodic: every copy whole inside the cell, as placed.
        mol = molecules_of(np, s)[: copies * 6]
        for m in np.unique(mol):
            q = held_atoms[mol == m]
            assert np.ptp(q, axis=0).max() < 3.0
    heavy = np.array([e != "H" for e in s.get_chemical_symbols()])
    gap_heavy, gap_any = min_gaps(np, np.array(cell), p, molecules_of(np, s), heavy)
    assert gap_heavy >= TOLERANCE - 1e-9
    assert gap_any >= 0.6 * TOLERANCE - 1e-9
    if names is not None:
        assert list(names[: copies * 6]) == ["meoh"] * (copies * 6)


@pytest.mark.parametrize(
    "cell",
    [[[30, 0, 0], [0, 30, 0], [0, 0, 50]], [[30, 0, 0], [9, 28, 0], [5, -4, 50]]],
    ids=["orthorhombic", "skewed"],
)
def test_heads_and_tails_held_by_regions_on_chosen_atoms(cell):
    """A bilayer about z = 25: the sulfate heads of the upper leaflet above
    z = 33 and its chain ends below 28, the lower leaflet mirrored; water
    above and below."""
    np = requires("numpy")
    smiles = "CCCCCCCCCCCCOS(=O)(=O)[O-]"
    mol = zelt.Molecule.from_smiles(smiles, name="ds")
    symbols = mol.get_chemical_symbols()
    sulfur = symbols.index("S")
    b = zelt.Builder(box_size=cell, seed=5)
    b.add_molecule_smiles("up", 10, smiles, region=[
        zelt.Region.plane([0, 0, 33], [0, 0, 1], atoms="element S"),
        zelt.Region.plane([0, 0, 28], [0, 0, -1], atoms=[0]),
        zelt.Region.plane([0, 0, 24], [0, 0, 1]),
    ])
    b.add_molecule_smiles("down", 10, smiles, region=[
        zelt.Region.plane([0, 0, 17], [0, 0, -1], atoms=[sulfur]),
        zelt.Region.plane([0, 0, 22], [0, 0, 1], atoms="index 0"),
        zelt.Region.plane([0, 0, 26], [0, 0, -1]),
    ])
    b.add_molecule_smiles("top", 40, "O", region=zelt.Region.plane([0, 0, 43], [0, 0, 1]))
    b.add_molecule_smiles("bottom", 40, "O", region=zelt.Region.plane([0, 0, 7], [0, 0, 1], inside=False))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        s = b.build()
    p = s.get_positions()
    n = len(symbols)
    up, down = p[: 10 * n].reshape(10, n, 3), p[10 * n : 20 * n].reshape(10, n, 3)
    assert (up[:, sulfur, 2] >= 33).all() and (up[:, 0, 2] <= 28).all() and (up[:, :, 2] >= 24).all()
    assert (down[:, sulfur, 2] <= 17).all() and (down[:, 0, 2] >= 22).all() and (down[:, :, 2] <= 26).all()
    water = p[20 * n :, 2]
    assert (water[:120] >= 43).all() and (water[120:] <= 7).all()
    heavy = np.array([e != "H" for e in s.get_chemical_symbols()])
    gap_heavy, gap_any = min_gaps(np, np.array(cell, float), p, molecules_of(np, s), heavy)
    assert gap_heavy >= TOLERANCE - 1e-9 and gap_any >= 0.6 * TOLERANCE - 1e-9


def test_fixed_system_kept_bit_for_bit_and_packed_around():
    np = requires("numpy")
    # A skewed slab of carbon, 3 layers, in its own cell.
    a = 2.46
    cell = np.array([[8 * a, 0, 0], [4 * a, 8 * a * math.sqrt(3) / 2, 0], [0, 0, 30.0]])
    frac = [(i / 8 + 0.01, j / 8 + 0.02) for i in range(8) for j in range(8)]
    pos = [np.array([u, v, 0]) @ cell + [0, 0, 10.0 + 3.35 * k] for u, v in frac for k in range(3)]
    slab = zelt.System.from_arrays(["C"] * len(pos), np.array(pos), cell=cell)
    b = zelt.Builder(seed=8)
    b.add_system(slab, name="slab")
    b.add_molecule_smiles("w", 150, "O")
    s = b.build()
    assert np.allclose(s.get_cell(), cell)
    p = s.get_positions()
    assert p[: slab.n_atoms].tobytes() == slab.get_positions().tobytes()
    heavy = np.array([e != "H" for e in s.get_chemical_symbols()])
    molecule = molecules_of(np, s)
    molecule[: slab.n_atoms] = -1  # the slab's atoms are one fixed piece
    gap_heavy, gap_any = min_gaps(np, cell, p, molecule, heavy)
    assert gap_heavy >= TOLERANCE - 1e-9 and gap_any >= 0.6 * TOLERANCE - 1e-9
    # Water fills the cell above and below the slab, not only one side.
    z = p[slab.n_atoms :, 2]
    assert (z < 10).any() and (z > 17).any()


def test_fixed_molecule_turned_and_moved_as_asked():
    np = requires("numpy")
    m = zelt.Molecule.from_smiles("CCCO", name="prop")
    given = np.array(m.get_positions())
    b = zelt.Builder(box_size=[25, 25, 25], seed=4)
    b.add_molecule(m, fixed=True, position=[12, 11, 10], orientation=[30, 0, 90])
    b.add_molecule_smiles("w", 120, "O")
    p = b.build().get_positions()[: len(given)]
    x, z = math.radians(30), math.radians(90)
    rx = np.array([[1, 0, 0], [0, math.cos(x), -math.sin(x)], [0, math.sin(x), math.cos(x)]])
    rz = np.array([[math.cos(z), -math.sin(z), 0], [math.sin(z), math.cos(z), 0], [0, 0, 1]])
    want = (given - given.mean(axis=0)) @ (rz @ rx).T + [12, 11, 10]
    assert np.allclose(p, want, atol=1e-12)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda b, m: b.add_molecule(m, 2, fixed=True), ValueError, "A fixed molecule is one copy, not count=2"),
        (lambda b, m: b.add_molecule(m, 1, position=[1, 2, 3]), ValueError, "pass fixed=True"),
        (lambda b, m: b.add_molecule(m, fixed=True, orientation=[[1, 0, 0], [0, 2, 0], [0, 0, 1]]), ValueError,
         "orientation must be a rotation matrix"),
        (lambda b, m: b.add_molecule(m, fixed=True, region=zelt.Region.sphere([0, 0, 0], 3)), ValueError,
         "takes no region"),
        (lambda b, m: b.add_molecule_smiles("w", smiles="O"), ValueError,
         "Give the number of copies as count, molarity or mass_fraction"),
        (lambda b, m: b.add_molecule_smiles("w", 3, "O", molarity=1.0), ValueError, "Give only one of"),
        (lambda b, m: b.add_molecule_smiles("w", smiles="O", mass_fraction=1.5), ValueError,
         "mass_fraction must lie between 0 and 1"),
        (lambda b, m: b.add_system(array_system(["C"], [[0, 0, 0]], cell=[[9, 0, 0], [0, 9, 0], [0, 0, 9]])),
         ValueError, "differs from the builder's box"),
        (lambda b, m: b.add_system(array_system(["C"], [[0, 0, 0]]), fixed=False), ValueError, "fixed=True"),
        (lambda b, m: zelt.Region.box([0, 0, 0], [1, 1, 1], atoms=[-1]), ValueError, "non-negative"),
        (lambda b, m: zelt.Region.box([0, 0, 0], [1, 1, 1], atoms=[]), ValueError, "at least one atom"),
        (lambda b, m: zelt.Region.box([0, 0, 0], [1, 1, 1], atoms=1.5), TypeError, "atoms must be None"),
        (lambda b, m: b.set_cell([[1, 0, 0], [2, 0, 0], [0, 0, 1]]), ValueError, "span a volume"),
    ],
)
def test_constraint_arguments_refused(call, error, message):
    b = zelt.Builder(box_size=[20, 20, 20])
    m = zelt.Molecule.from_smiles("CO", name="meoh")
    with pytest.raises(error, match=message):
        call(b, m)


@pytest.mark.parametrize(
    "region, message",
    [
        (zelt.Region.sphere([10, 10, 10], 5, atoms=[7]), "a region holds atom 7, beyond the 6 atoms of its molecule"),
        (zelt.Region.sphere([10, 10, 10], 5, atoms="element N"), "selects no atom of its molecule"),
        (zelt.Region.sphere([10, 10, 10], 5, atoms="elment O"), "cannot be read"),
    ],
)
def test_atoms_a_region_names_are_checked_against_the_molecule(region, message):
    b = zelt.Builder(box_size=[20, 20, 20], seed=1)
    b.add_molecule_smiles("meoh", 2, "CO", region=region)
    with pytest.raises(RuntimeError, match=message):
        b.build()


def test_regions_given_with_a_template_hold_its_components():
    np = requires("numpy")
    m = zelt.Molecule.from_smiles("CO", name="meoh")
    b = zelt.Builder(box_size=[20, 20, 20], seed=2)
    b.add_template("meoh", np.array(m.get_positions()), m.get_chemical_symbols(),
                   m.get_bonds(), region=zelt.Region.box([0, 0, 0], [20, 20, 6]))
    b.add_molecule_smiles("meoh", 10)
    p = b.build().get_positions()
    assert (p[:, 2] <= 6).all()


def test_constrained_builds_repeat_and_pickle():
    np = requires("numpy")
    import pickle

    def build(b):
        return b.build().get_positions()

    b = zelt.Builder(box_size=SKEWED, seed=3)
    b.add_molecule_smiles("meoh", 20, "CO", region=zelt.Region.sphere([15, 12, 12], 8, atoms="element O",
                                                                      periodic=False))
    first = build(b)
    again = pickle.loads(pickle.dumps(b))
    assert build(again).tobytes() == first.tobytes()
    r = zelt.Region.plane([0, 0, 1], [0, 0, 1], inside=False, periodic=False, atoms=[0, 2])
    assert pickle.loads(pickle.dumps(r)) == r and r.atoms == [0, 2] and not r.periodic and not r.inside
    assert repr(r) == "Region.plane(point=[0, 0, 1], normal=[0, 0, 1], inside=False, periodic=False, atoms=[0, 2])"


def test_counts_from_concentrations_are_worked_out_and_said():
    b = zelt.Builder(box_size=[30, 30, 30], seed=1)
    lower = zelt.Region.box([0, 0, 0], [30, 30, 15])
    b.add_molecule_smiles("w", smiles="O", molarity=55.3, region=lower)
    b.add_molecule_smiles("na", smiles="[Na+]", molarity=0.5, region=lower)
    b.add_molecule_smiles("eth", smiles="CCO", mass_fraction=0.1)
    with pytest.warns(UserWarning) as said:
        s = b.build()
    # 55.3 mol/L in 30 x 30 x 15 Å³: 55.3 · 13500 · 6.02214076e-4 = 449.6 waters.
    water = round(55.3 * 13500 * 6.02214076e-4)
    sodium = round(0.5 * 13500 * 6.02214076e-4)
    rest = water * 18.015 + sodium * 22.990
    ethanol = round(0.1 * rest / 0.9 / 46.069)
    names = s.get_residue_names()
    assert [names.count(k) for k in ("w", "na", "eth")] == [3 * water, sodium, 9 * ethanol]
    assert b.notes[0] == f"Component w: 55.3 mol/L in 13500 Å³ gives {water} copies (55.4 mol/L)"
    assert [str(w.message) for w in said if w.category is UserWarning] == b.notes
    # The recipe keeps what was asked: a second build works the counts out again.
    with pytest.warns(UserWarning, match="Component w: 55.3 mol/L"):
        assert b.build().n_atoms == s.n_atoms


def test_fixed_content_names():
    requires("numpy")
    b = zelt.Builder(box_size=[20, 20, 20], seed=1)
    b.add_molecule(zelt.Molecule.from_smiles("CCCO", name="prop"), fixed=True)
    b.add_system(zelt.System.from_arrays(["Na", "Cl"], [[2, 2, 2], [5, 5, 5]], cell=[[20, 0, 0], [0, 20, 0], [0, 0, 20]]))
    b.add_molecule_smiles("w", 3, "O")
    names = b.build().get_residue_names()
    given = zelt.System.from_arrays(["Na", "Cl"], [[2, 2, 2], [5, 5, 5]]).get_residue_names()
    assert names[:12] == ["prop"] * 12 and names[12:14] == given and names[14:] == ["w"] * 9


def test_recipe_packs_around_a_fixed_slab_read_from_a_file(tmp_path):
    """A recipe names a slab file relative to itself; the slab keeps the
    file's atoms bit for bit and residue names, the recipe takes its skewed
    cell, and water fills a layer above it."""
    np = requires("numpy")
    a = 2.46
    cell = np.array([[8 * a, 0, 0], [4 * a, 8 * a * math.sqrt(3) / 2, 0], [0, 0, 30.0]])
    frac = [(i / 8 + 0.01, j / 8 + 0.02) for i in range(8) for j in range(8)]
    pos = [np.array([u, v, 0]) @ cell + [0, 0, 5.0 + 3.35 * k] for u, v in frac for k in range(2)]
    (tmp_path / "slabs").mkdir()
    zelt.System.from_arrays(["C"] * len(pos), np.array(pos), cell=cell).to_file(tmp_path / "slabs" / "sheet.pdb")
    recipe = tmp_path / "layer.yaml"
    recipe.write_text(
        "system:\n  density: 0\n  seed: 4\ncomponents:\n"
        "  - name: sheet\n    role: molecule\n    input: {file: slabs/sheet.pdb}\n    fixed: true\n"
        "  - name: water\n    role: molecule\n    input: {smiles: O}\n    count: 120\n"
        "    region: {plane: {point: [0, 0, 12], normal: [0, 0, 1]}}\n"
    )
    read = zelt.System.from_file(tmp_path / "slabs" / "sheet.pdb")
    s = zelt.build_system(recipe)
    n = read.n_atoms
    assert np.allclose(s.get_cell(), read.get_cell())
    assert s.get_positions()[:n].tobytes() == read.get_positions().tobytes()
    assert s.get_residue_names()[:n] == read.get_residue_names()
    assert (s.get_positions()[n:, 2] >= 12).all() and s.n_atoms == n + 360
    recipe.write_text(recipe.read_text().replace("slabs/sheet.pdb", "slabs/none.pdb"))
    with pytest.raises(RuntimeError, match="Failed to read the input file of sheet: Failed to read file: .*none.pdb"):
        zelt.build_system(recipe)
