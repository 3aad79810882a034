"""Packed boxes a simulation can start from: copies clear of each other,
chains as coils, the tolerance and the chain layout as recipe keys, and a
crowded box reported rather than refused."""
import math
import warnings

import pytest

import zelt
from conftest import ON_PYPY, components_of, requires, write_text


def _molecules(system):
    """Atom -> molecule number, from the bonds."""
    return components_of(system.n_atoms, system.get_bonds())


def _closest_between_molecules(system, heavy, cutoff=2.5):
    mol = _molecules(system)
    closest = math.inf
    for i, j, d in system.get_neighbor_list(cutoff):
        if mol[i] != mol[j] and heavy[i] and heavy[j]:
            closest = min(closest, d)
    return closest


def _build(builder):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        system = builder.build()
    return system, [str(w.message) for w in caught if issubclass(w.category, RuntimeWarning)]


def _heavy_flags(template_heavy, counts):
    flags = []
    for heavy, count in zip(template_heavy, counts):
        flags += heavy * count
    return flags


@pytest.mark.parametrize(
    "components, density, heavy_per_copy, tolerance",
    [
        ([("water", 400, "O")], 1.0, [[True, False, False]], 2.0),
        ([("benzene", 64, "c1ccccc1")], 0.87, [[True] * 6 + [False] * 6], 2.0),
        ([("ethanol", 40, "CCO"), ("water", 160, "O")], 0.9,
         [[True] * 3 + [False] * 6, [True, False, False]], 2.0),
    ],
)
def test_small_molecules_are_packed_clear_of_each_other(components, density, heavy_per_copy, tolerance):
    b = zelt.Builder(density=density)
    for name, count, smiles in components:
        b.add_molecule_smiles(name, count, smiles)
    system, caught = _build(b)
    assert caught == [] and b.warnings == []
    heavy = _heavy_flags(heavy_per_copy, [c[1] for c in components])
    assert len(heavy) == system.n_atoms
    assert _closest_between_molecules(system, heavy) >= tolerance


def test_ions_are_placed_clear_of_water():
    b = zelt.Builder(density=1.0)
    b.add_molecule_smiles("water", 200, "O")
    b.add_molecule_smiles("na", 10, "[Na+]")
    b.add_molecule_smiles("cl", 10, "[Cl-]")
    system, caught = _build(b)
    assert caught == []
    heavy = [True, False, False] * 200 + [True] * 20
    assert _closest_between_molecules(system, heavy) >= 2.0


def _carbon_flags(system):
    """Carbon atoms of a hydrocarbon: the atoms with more than one bond."""
    degree = [0] * system.n_atoms
    for i, j, _ in system.get_bonds():
        degree[int(i)] += 1
        degree[int(j)] += 1
    return [d > 1 for d in degree]


@pytest.mark.parametrize(
    "box, add, atoms, message",
    [
        # Crowded: a search for room, then the overlaps pushed apart.
        ([12, 12, 12], lambda b: b.add_molecule_smiles("benzene", 60, "c1ccccc1"), 60 * 12,
         "of 60 molecules could not be placed 2.00 Å clear of the others"),
        # Far past any packing (a liquid's density many times over): no
        # search can succeed, and none may take minutes before saying so.
        ([5, 5, 5], lambda b: b.add_molecule_smiles("water", 1000, "O"), 3000,
         "1000 of 1000 molecules could not be placed 2.00 Å clear of the others"),
        ([8, 8, 8], lambda b: b.add_polymer("pe", 1, 400, smiles="*CC*"), 400 * 6 + 2,
         "400 of 400 chain units could not be grown 2.00 Å clear of the atoms around them"),
    ],
)
def test_crowded_box_is_reported_not_refused(box, add, atoms, message):
    b = zelt.Builder(box_size=box)
    add(b)
    system, caught = _build(b)
    assert system.n_atoms == atoms
    assert len(caught) == 1 and caught == b.warnings
    assert message in caught[0] and "the box is too full for the tolerance" in caught[0]
    if not ON_PYPY:  # positions come back as a NumPy array, which PyPy has not here
        for x, y, z in system.get_positions():
            assert all(0.0 <= c <= edge and math.isfinite(c) for c, edge in zip((x, y, z), box))


def test_tolerance_and_conformation_from_a_recipe(tmp_path):
    requires("numpy")  # positions come back as a NumPy array
    path = tmp_path / "melt.yaml"
    write_text(path, "system: {cell_shape: [40, 40, 40], density: 0, tolerance: 0}\n"
                     "components:\n"
                     "  - {name: w, role: molecule, input: {smiles: O}, count: 8}\n"
                     "  - {name: pe, role: polymer, input: {smiles: '*CC*'},\n"
                     "     polymer_params: {degree: 30, n_chains: 1, conformation: straight}}\n")
    system = zelt.build_system(str(path))
    # A straight chain: its ends lie more than 2 Å apart per unit.
    start = 8 * 3
    system.unwrap()
    pos = system.get_positions()
    first, last = pos[start], pos[start + 6 * 29 + 1]
    assert math.dist(first, last) > 29 * 2.0
    bad = tmp_path / "bad.yaml"
    write_text(bad, "system: {density: 1, tolerance: -1}\ncomponents: []\n")
    with pytest.raises(RuntimeError, match="Failed to load recipe"):
        zelt.build_system(str(bad))
    bad.write_text("system: {density: 1}\ncomponents:\n  - {name: p, role: polymer, input: {},"
                   " polymer_params: {degree: 2, n_chains: 1, conformation: helix}}\n")
    with pytest.raises(RuntimeError, match="Failed to load recipe"):
        zelt.build_system(str(bad))


def test_keyword_surface():
    b = zelt.Builder(box_size=[30, 30, 30])
    with pytest.raises(ValueError, match="conformation"):
        b.add_polymer("p", 1, 3, "*CC*", conformation="helix")
    with pytest.raises(ValueError, match="tolerance"):
        b.set_tolerance(-1.0)
    b.set_tolerance(2.5)
    b.add_polymer("p", 2, 10, "*CC*", conformation="random_walk")
    system, caught = _build(b)
    assert caught == [] and b.warnings == []
