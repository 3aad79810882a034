"""zelt.solvate: the cell of a periodic system filled with solvent around
what it holds, and counter-ions that make it neutral. Distances are checked
with ASE's neighbour list, free volumes with a Monte Carlo estimate over
ASE's van der Waals radii, masses with ASE's table."""
import collections
import math
import warnings

import pytest

import zelt
from conftest import requires

AVOGADRO_E24 = 0.602214076


def solute(smiles, box=20.0, seed=1, name="LIG"):
    b = zelt.Builder(box_size=[box, box, box], seed=seed)
    b.add_molecule_smiles(name, 1, smiles)
    return b.build()


def residues(system):
    """Molecules per residue name: atoms of each name over the atoms of one
    molecule of it."""
    return collections.Counter(system.get_residue_names())


def quiet(call, *args, **kwargs):
    """The call, failing on any warning (a cell too full for the clearance)."""
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        return call(*args, **kwargs)


def heavy_contacts(system, first, cutoff):
    """Pairs of heavy atoms of the first `first` atoms and of the rest closer
    than `cutoff` (minimum image), from ASE's neighbour list."""
    ase = requires("ase")
    np = requires("numpy")
    from ase.neighborlist import neighbor_list

    symbols = system.get_chemical_symbols()
    heavy = np.array([k for k, s in enumerate(symbols) if s.upper() != "H"])
    atoms = ase.Atoms([symbols[k] for k in heavy], positions=system.get_positions()[heavy],
                      cell=system.get_cell(), pbc=True)
    i, j, d = neighbor_list("ijd", atoms, cutoff)
    a, b = heavy[i], heavy[j]
    across = (a < first) != (b < first)
    return d[across]


def free_volume(system, samples=200000, seed=3):
    """The cell's volume less the union of its atoms' van der Waals spheres
    (ASE's radii), by uniform sampling of the cell."""
    np = requires("numpy")
    from ase.data import atomic_numbers
    from ase.data.vdw import vdw_radii

    cell = system.get_cell()
    volume = abs(np.linalg.det(cell))
    if len(system) == 0:
        return volume, 0.0
    radii = np.array([vdw_radii[atomic_numbers[s.capitalize()]] for s in system.get_chemical_symbols()])
    frac_atoms = system.get_positions() @ np.linalg.inv(cell)
    rng = np.random.default_rng(seed)
    covered = 0
    for _ in range(samples // 10000):
        points = rng.random((10000, 3))
        d = points[:, None, :] - frac_atoms[None, :, :]
        d -= np.round(d)
        r = np.linalg.norm(d @ cell, axis=2)
        covered += np.count_nonzero((r < radii[None, :]).any(axis=1))
    share = covered / samples
    return volume * (1 - share), volume * math.sqrt(share * (1 - share) / samples)


def molecules_at(density, volume, mass):
    return density * volume * AVOGADRO_E24 / mass


def water_mass():
    from ase.data import atomic_masses, atomic_numbers

    return atomic_masses[atomic_numbers["O"]] + 2 * atomic_masses[atomic_numbers["H"]]


# (solute SMILES, ions, counter-ions expected by residue name)
CHARGED = [
    ("CC(=O)[O-]", ("[Na+]", "[Cl-]"), {"NA": 1}),
    ("C[NH3+]", ("[Na+]", "[Cl-]"), {"CL": 1}),
    ("[NH3+]CCCC[C@H]([NH3+])C(=O)NC", ("[Na+]", "[Cl-]"), {"CL": 2}),
    ("[O-]C(=O)CCC(=O)[O-]", ("[K+]", "[Br-]"), {"K": 2}),
    ("[O-]C(=O)CCC(=O)[O-]", ("[Ca+2]", "[Cl-]"), {"CA": 1}),
    ("[NH3+]CCCC[C@H]([NH3+])C(=O)NC", ("[Na+]", "[O-]S(=O)(=O)[O-]"), {"O4S": 1}),
    ("[NH4+]", ("[Li+]", "[F-]"), {"F": 1}),
    ("CCO", ("[Na+]", "[Cl-]"), {}),
]


@pytest.mark.parametrize("smiles, ions, counter", CHARGED)
def test_charged_solute_gives_a_neutral_box(smiles, ions, counter):
    s = solute(smiles)
    out = quiet(zelt.solvate, s, count=40, ions=ions, seed=2)
    names = out.get_residue_names()
    per_residue = {"NA": 1, "CL": 1, "K": 1, "CA": 1, "LI": 1, "F": 1, "BR": 1, "O4S": 5}
    ions_placed = {n: c // per_residue[n] for n, c in residues(out).items() if n in per_residue}
    assert ions_placed == counter
    # Each counter-ion took the place of one water.
    assert names.count("SOL") == 3 * (40 - sum(counter.values()))
    assert names[:len(s)] == s.get_residue_names()
    np = requires("numpy")
    assert int(out.get_formal_charges().sum()) == 0
    assert abs(out.get_charges().sum()) < 1e-9


def test_partial_charges_count_when_any_is_nonzero():
    np = requires("numpy")
    s = solute("C[NH3+]")
    q = np.zeros(len(s))
    q[0] = -0.996  # partial charges of -0.996 e in all: one sodium, whatever the formal charges say
    s.set_charges(q)
    out = quiet(zelt.solvate, s, count=20, seed=1)
    assert residues(out)["NA"] == 1 and "CL" not in residues(out)
    out = quiet(zelt.solvate, s, count=20, seed=1, neutralize=False)
    assert "NA" not in residues(out) and residues(out)["SOL"] == 60


def test_polymer_chains_are_kept_bit_for_bit_and_come_first():
    np = requires("numpy")
    b = zelt.Builder(box_size=[24.0, 24.0, 24.0], seed=4, charges="gasteiger")
    b.add_polymer("PE", 3, 12, smiles="*CC*")
    melt = b.build()
    n = len(melt)
    out = quiet(zelt.solvate, melt, seed=5)
    assert np.array_equal(out.get_positions()[:n], melt.get_positions())
    assert out.get_chemical_symbols()[:n] == melt.get_chemical_symbols()
    assert np.array_equal(out.get_charges()[:n], melt.get_charges())
    assert np.array_equal(out.get_formal_charges()[:n], melt.get_formal_charges())
    assert out.get_residue_names()[:n] == melt.get_residue_names()
    assert out.get_atom_types()[:n] == melt.get_atom_types()
    assert out.get_bonds()[:len(melt.get_bonds())] == melt.get_bonds()
    assert np.array_equal(out.get_cell(), melt.get_cell())
    assert set(out.get_residue_names()[n:]) == {"SOL"}
    # No solvent heavy atom within the clearance of a chain's.
    assert len(heavy_contacts(out, n, 2.0)) == 0


@pytest.mark.parametrize("clearance", [1.5, 2.0, 2.6])
def test_solvent_keeps_the_clearance_from_the_solute(clearance):
    requires("numpy")
    s = solute("CC(=O)Nc1ccc(O)cc1", box=18.0)
    out = quiet(zelt.solvate, s, clearance=clearance, count=60, seed=7)
    d = heavy_contacts(out, len(s), clearance)
    assert len(d) == 0, sorted(d)[:5]


def test_density_of_water_in_an_empty_cell():
    np = requires("numpy")
    empty = zelt.System.from_arrays([], np.zeros((0, 3)), cell=[24.0, 23.0, 22.0])
    out = quiet(zelt.solvate, empty, seed=1)
    want = round(molecules_at(1.0, 24.0 * 23.0 * 22.0, water_mass()))
    assert residues(out)["SOL"] == 3 * want
    assert out.get_density() == pytest.approx(1.0, abs=0.5 / want)


@pytest.mark.parametrize("density", [0.7, 1.0])
def test_density_in_the_free_volume_around_a_solute(density):
    np = requires("numpy")
    b = zelt.Builder(box_size=[20.0, 20.0, 20.0], seed=8)
    b.add_polymer("PS", 1, 6, smiles="*CC(c1ccccc1)*", conformation="straight")
    s = b.build()
    out = quiet(zelt.solvate, s, density=density, seed=3)
    volume, error = free_volume(s)
    want = molecules_at(density, volume, water_mass())
    got = residues(out)["SOL"] // 3
    assert abs(got - want) <= 1 + 4 * molecules_at(density, error, water_mass())
    # The whole cell's volume would ask for more molecules than that.
    assert molecules_at(density, 8000.0, water_mass()) - want > 5


def test_another_solvent_as_a_molecule_at_its_density():
    np = requires("numpy")
    from ase.data import atomic_masses, atomic_numbers

    dmso = zelt.Molecule.from_smiles("CS(=O)C", seed=1)
    empty = zelt.System.from_arrays([], np.zeros((0, 3)), cell=[22.0, 22.0, 22.0])
    out = quiet(zelt.solvate, empty, solvent=dmso, density=1.1, seed=2)
    mass = sum(atomic_masses[atomic_numbers[e.capitalize()]] for e in dmso.get_chemical_symbols())
    assert residues(out)["SOL"] == 10 * round(molecules_at(1.1, 22.0 ** 3, mass))
    out = quiet(zelt.solvate, empty, solvent="CO", count=25, seed=2)
    assert residues(out)["SOL"] == 25 * 6


def graphene(n=8, a=2.46, height=20.0):
    """A hexagonal graphene sheet of n x n cells at mid-height of its cell."""
    np = requires("numpy")
    cell = np.array([[n * a, 0, 0], [-n * a / 2, n * a * math.sqrt(3) / 2, 0], [0, 0, height]])
    frac = [[(i + f0) / n, (j + f1) / n, 0.5] for i in range(n) for j in range(n)
            for f0, f1 in ((0, 0), (1 / 3, 2 / 3))]
    return zelt.System.from_arrays(["C"] * len(frac), np.array(frac) @ cell, cell=cell)


def test_triclinic_slab():
    np = requires("numpy")
    sheet = graphene()
    out = quiet(zelt.solvate, sheet, seed=9)
    n = len(sheet)
    assert np.array_equal(out.get_positions()[:n], sheet.get_positions())
    assert np.array_equal(out.get_cell(), sheet.get_cell())
    assert len(heavy_contacts(out, n, 2.0)) == 0
    volume, error = free_volume(sheet)
    want = molecules_at(1.0, volume, water_mass())
    assert abs(residues(out)["SOL"] // 3 - want) <= 1 + 4 * molecules_at(1.0, error, water_mass())
    # No water in the sheet: an oxygen 2 Å from every carbon sits at least
    # sqrt(2² - 1.42²) Å above or below the sheet (1.42 Å: from a hexagon's
    # centre, the farthest point of the plane, to its carbons).
    frac = out.get_positions()[n:] @ np.linalg.inv(out.get_cell())
    z = (frac[:, 2] % 1.0) * 20.0
    oxygens = np.array(out.get_chemical_symbols()[n:]) == "O"
    assert np.all(np.abs(z[oxygens] - 10.0) >= math.sqrt(2.0 ** 2 - (2.46 / math.sqrt(3)) ** 2) - 1e-9)


def test_seed_reproduces_bit_for_bit():
    np = requires("numpy")
    s = solute("CC(=O)[O-]")
    one = quiet(zelt.solvate, s, seed=11)
    two = quiet(zelt.solvate, s, seed=11)
    other = quiet(zelt.solvate, s, seed=12)
    assert np.array_equal(one.get_positions(), two.get_positions())
    assert one.get_residue_names() == two.get_residue_names()
    assert one.get_bonds() == two.get_bonds()
    assert len(other) == len(one)
    assert not np.array_equal(other.get_positions(), one.get_positions())


def test_a_cell_too_full_warns():
    s = solute("CCO", box=12.0)
    # 300 waters in 1728 Å³: their clearance spheres would fill more than
    # the densest packing of spheres does.
    with pytest.warns(RuntimeWarning, match="too full"):
        out = zelt.solvate(s, count=300, seed=1)
    assert residues(out)["SOL"] == 900


REFUSED = [
    (dict(solvent="C1CC"), ValueError, "solvent SMILES 'C1CC'"),
    (dict(solvent="[NH4+]", count=3), ValueError, "neutral"),
    (dict(solvent="CCO"), ValueError, "density= or count="),
    (dict(solvent=5), TypeError, "solvent must be a SMILES string or a zelt.Molecule"),
    (dict(ions=("[Cl-]", "[Na+]")), ValueError, "cation and an anion"),
    (dict(ions=("[Na+]", "[K+]")), ValueError, "cation and an anion"),
    (dict(ions=("[Na+]", "Cl(")), ValueError, "anion SMILES 'Cl('"),
    (dict(ions=("[Na+]", "[O-]S(=O)(=O)[O-]")), ValueError, "cannot neutralize a net charge of +1 e"),
    (dict(ions="[Na+][Cl-]"), TypeError, "ions must be a pair"),
    (dict(ions=("[Na+]", "[Cl-]", "[Br-]")), ValueError, "ions must be a pair"),
    (dict(ions=("[Na+]", 1)), TypeError, "ions must be a pair"),
    (dict(density=-1.0), ValueError, "density"),
    (dict(density=float("nan")), ValueError, "density"),
    (dict(density=float("inf")), ValueError, "density"),
    (dict(clearance=-0.5), ValueError, "clearance"),
    (dict(clearance=float("inf")), ValueError, "clearance"),
    (dict(density=1.0, count=10), ValueError, "not both"),
    (dict(count=-1), TypeError, "count"),
    (dict(count=0), ValueError, "fewer than the 1 counter-ions"),
    (dict(neutralize=1), TypeError, "neutralize"),
]


@pytest.mark.parametrize("kwargs, error, says", REFUSED)
def test_refusals(kwargs, error, says):
    s = solute("C[NH3+]", box=14.0)
    with pytest.raises(error, match=None) as e:
        zelt.solvate(s, **kwargs)
    assert says in str(e.value)


def test_refuses_a_net_charge_that_is_not_whole(small_system):
    with pytest.raises(ValueError, match="not a whole number"):
        zelt.solvate(small_system)
    out = quiet(zelt.solvate, small_system, neutralize=False, count=5, seed=1)
    assert residues(out)["SOL"] == 15


def test_refuses_a_cell_without_volume():
    np = requires("numpy")
    flat = zelt.System.from_arrays(["C"], np.zeros((1, 3)), cell=[10.0, 10.0, 0.0])
    with pytest.raises(ValueError, match="non-zero volume"):
        zelt.solvate(flat)
