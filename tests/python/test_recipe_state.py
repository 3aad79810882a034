"""What a recipe says survives in the builder that loads it: every key of the
constrained-packing schema (regions on chosen atoms and periodic or not,
planes on either side, molarities and mass fractions, fixed components with
their position and orientation, a triclinic cell) reaches the builder's
pickled state, and pickling and copying give it back exactly."""

import copy
import pickle

import pytest

import zelt
from conftest import write_text

BASE = """\
system:
  density: 0
  cell_vectors: [[30, 0, 0], [5, 30, 0], [0, 0, 40]]
components:
  - name: slab
    role: molecule
    input: {smiles: C}
    fixed: true
    position: [15, 15, 5]
    orientation: [[0, -1, 0], [1, 0, 0], [0, 0, 1]]
  - name: salt
    role: ion
    input: {smiles: '[Na+]'}
    molarity: 0.15
    region:
      - plane: {point: [0, 0, 10], normal: [0, 0, 1], inside: false, periodic: false}
      - sphere: {center: [15, 15, 20], radius: 8, atoms: [0, 2]}
      - box: {lo: [0, 0, 0], hi: [30, 30, 30], atoms: element O}
  - name: water
    role: molecule
    input: {smiles: O}
    mass_fraction: 0.3
"""

# One key changed at a time: (what is changed, the text before, the text after).
VARIANTS = [
    ("cell_vectors", "[0, 0, 40]]", "[0, 0, 41]]"),
    ("fixed", "fixed: true\n    position: [15, 15, 5]\n    orientation: [[0, -1, 0], [1, 0, 0], [0, 0, 1]]\n",
     "count: 1\n"),
    ("position", "position: [15, 15, 5]", "position: [15, 15, 6]"),
    ("orientation", "orientation: [[0, -1, 0], [1, 0, 0], [0, 0, 1]]", "orientation: [[0, 1, 0], [-1, 0, 0], [0, 0, 1]]"),
    ("molarity", "molarity: 0.15", "molarity: 0.2"),
    ("molarity to count", "molarity: 0.15", "count: 2"),
    ("mass_fraction", "mass_fraction: 0.3", "mass_fraction: 0.25"),
    ("plane inside", "normal: [0, 0, 1], inside: false", "normal: [0, 0, 1], inside: true"),
    ("periodic", "periodic: false", "periodic: true"),
    ("atom indices", "atoms: [0, 2]", "atoms: [0, 1]"),
    ("atom query", "atoms: element O", "atoms: element H"),
    ("query to indices", "atoms: element O", "atoms: [0]"),
]


def loaded(tmp_path, text, name="recipe.yaml"):
    builder = zelt.Builder(seed=1)
    builder.load_recipe(write_text(tmp_path / name, text))
    return builder


def test_every_key_survives_pickling_and_copying(tmp_path):
    builder = loaded(tmp_path, BASE)
    state = builder.__getstate__()
    for clone in (pickle.loads(pickle.dumps(builder)), copy.copy(builder), copy.deepcopy(builder)):
        assert clone.__getstate__() == state
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.loads(pickle.dumps(builder, protocol)).__getstate__() == state


@pytest.mark.parametrize("what, before, after", VARIANTS, ids=[v[0] for v in VARIANTS])
def test_each_key_reaches_the_state(tmp_path, what, before, after):
    assert BASE.count(before) == 1
    base = loaded(tmp_path, BASE).__getstate__()
    changed = loaded(tmp_path, BASE.replace(before, after), "changed.yaml")
    # The changed key is kept: the state differs, and comes back as it is.
    assert changed.__getstate__() != base
    assert pickle.loads(pickle.dumps(changed)).__getstate__() == changed.__getstate__()
    assert copy.deepcopy(changed).__getstate__() == changed.__getstate__()


def test_a_damaged_state_is_refused(tmp_path):
    state = loaded(tmp_path, BASE).__getstate__()
    version, recipe, *rest = state
    system, components = recipe
    clone = zelt.Builder.__new__(zelt.Builder)
    # A fixed flag that is not a bool, a position of 2 numbers, an orientation of 8.
    for field, junk in ((9, "yes"), (10, (1.0, 2.0)), (11, tuple(range(8)))):
        slab = list(components[0])
        slab[field] = junk
        damaged = (version, (system, [tuple(slab), components[1], components[2]]), *rest)
        with pytest.raises(ValueError, match="^Not a pickled Builder of this version$"):
            clone.__setstate__(damaged)
    # A component of a length no version had.
    damaged = (version, (system, [components[0] + (None,), components[1], components[2]]), *rest)
    with pytest.raises(ValueError, match="^Not a pickled Builder of this version$"):
        clone.__setstate__(damaged)
    # A cell of 8 numbers.
    damaged = (version, (tuple(system[:6]) + (tuple(range(8)),), components), *rest)
    with pytest.raises(ValueError, match="^Not a pickled Builder of this version$"):
        clone.__setstate__(damaged)


def test_states_saved_before_these_keys_still_load(tmp_path):
    # The recipe of a state without the new fields: 6 system fields and 7 per component.
    state = loaded(tmp_path, "system: {density: 0.5}\ncomponents:\n"
                             "  - {name: w, role: molecule, count: 2, input: {smiles: O},\n"
                             "     region: {sphere: {center: [5, 5, 5], radius: 4}}}\n").__getstate__()
    version, (system, components), *rest = state
    old = (version, (tuple(system[:6]), [tuple(c[:7]) for c in components]), *rest)
    clone = zelt.Builder.__new__(zelt.Builder)
    clone.__setstate__(old)
    assert clone.__getstate__() == state
