"""Seeded runs repeat exactly; builders pickle and copy with everything they hold."""
import copy
import os
import pathlib
import pickle
import subprocess
import sys
import textwrap

import pytest

import zelt

from conftest import write_text

ROOT = pathlib.Path(__file__).resolve().parents[2]


def coordinates(obj):
    """Every atom field of a Molecule or System, positions included, without NumPy."""
    state = obj.__getstate__()
    return state[2] if isinstance(obj, zelt.Molecule) else state[1]


def water_ethanol(seed, **kwargs):
    b = zelt.Builder(box_size=[18.0, 18.0, 18.0], seed=seed, **kwargs)
    b.add_molecule_smiles("water", 30, "O")
    b.add_molecule_smiles("ethanol", 6, "CCO")
    return b


def test_from_smiles_with_a_seed_repeats_and_without_one_does_not():
    smiles = "CC(=O)Oc1ccccc1C(=O)O"
    a = zelt.Molecule.from_smiles(smiles, seed=11)
    b = zelt.Molecule.from_smiles(smiles, seed=11)
    assert coordinates(a) == coordinates(b)
    assert coordinates(zelt.Molecule.from_smiles(smiles, seed=12)) != coordinates(a)
    # No seed: fresh coordinates each call, and a seeded call in between does
    # not leave the thread's generator reseeded.
    assert coordinates(zelt.Molecule.from_smiles(smiles)) != coordinates(zelt.Molecule.from_smiles(smiles))
    # Seeds are unsigned 64-bit integers.
    zelt.Molecule.from_smiles("C", seed=2**64 - 1)
    for bad in (-1, 2**64):
        with pytest.raises((TypeError, OverflowError)):
            zelt.Molecule.from_smiles("C", seed=bad)


def test_seeded_builds_repeat():
    first = water_ethanol(5).build()
    again = water_ethanol(5).build()
    assert first.__getstate__() == again.__getstate__()
    assert water_ethanol(6).build().__getstate__() != first.__getstate__()
    # A second build of the same builder (templates already parsed) repeats
    # the placement too.
    b = water_ethanol(5)
    b.build()
    assert b.build().__getstate__() == first.__getstate__()
    assert b.seed == 5 and zelt.Builder().seed is None


def test_unseeded_builds_differ():
    assert water_ethanol(None).build().__getstate__() != water_ethanol(None).build().__getstate__()


RECIPE = """\
system:
  cell_shape: [16, 16, 16]
  density: 0
{seed}components:
  - name: water
    role: molecule
    input: {{smiles: "O"}}
    count: 20
  - name: pe
    role: polymer
    input: {{smiles: "*CC*"}}
    polymer_params: {{degree: 6, n_chains: 2}}
"""


def test_recipe_seed_and_the_keyword(tmp_path):
    seeded = write_text(tmp_path / "seeded.yaml", RECIPE.format(seed="  seed: 21\n"))
    plain = write_text(tmp_path / "plain.yaml", RECIPE.format(seed=""))
    a = zelt.build_system(seeded)
    assert zelt.build_system(pathlib.Path(seeded)).__getstate__() == a.__getstate__()
    # The keyword wins over the recipe's key, and a builder's seed over a
    # loaded recipe's.
    assert zelt.build_system(plain, seed=21).__getstate__() == a.__getstate__()
    assert zelt.build_system(seeded, seed=22).__getstate__() == zelt.build_system(plain, seed=22).__getstate__()
    b = zelt.Builder(seed=22)
    b.load_recipe(seeded)
    assert b.build().__getstate__() == zelt.build_system(plain, seed=22).__getstate__()
    assert zelt.build_system(plain).__getstate__() != zelt.build_system(plain).__getstate__()


@pytest.mark.parametrize("value", ["-3", "2.5", "'7'", "18446744073709551616", "[1]"])
def test_recipe_seed_refusals(tmp_path, value):
    path = write_text(tmp_path / "bad.yaml", RECIPE.format(seed=f"  seed: {value}\n"))
    with pytest.raises(RuntimeError, match="^Failed to load recipe: Failed to parse YAML in recipe"):
        zelt.build_system(path)


# The same seeded work in interpreters whose process-wide pools have 1 and 3
# threads: a straight chain of 1,200 atoms is relaxed with the pool when not
# seeded, so this also checks that seeded relaxations do not split sums.
POOL_SCRIPT = textwrap.dedent("""
    import hashlib, pickle, zelt
    b = zelt.Builder(box_size=[60.0, 60.0, 60.0], seed=3)
    b.add_polymer("pe", 1, 200, "*CC*", conformation="straight")
    b.add_molecule_smiles("water", 40, "O")
    m = zelt.Molecule.from_smiles("c1ccc2ccccc2c1CCN", seed=3)
    print(hashlib.sha256(pickle.dumps((b.build().__getstate__(), m.__getstate__()))).hexdigest())
""")


def test_seeded_results_do_not_depend_on_the_pool_size():
    digests = set()
    for threads in ("1", "3"):
        env = dict(os.environ, ZELT_NUM_THREADS=threads)
        out = subprocess.run([sys.executable, "-c", POOL_SCRIPT], env=env, capture_output=True, text=True,
                             timeout=300)
        assert out.returncode == 0, out.stderr
        digests.add(out.stdout.strip())
    assert len(digests) == 1


def test_builder_pickles_and_copies_exactly(tmp_path):
    b = zelt.Builder(box_size=[12.0, 12.0, 12.0], seed=9)
    b.set_tolerance(1.5)
    b.add_molecule(zelt.Molecule.from_smiles("CO", name="methanol", seed=1), 3)
    b.add_molecule_smiles("water", 4, "O")
    b.add_polymer("pe", 1, 4, "*CC*", head=0, t_leaving=None, conformation="straight")
    b.build()
    state = b.__getstate__()
    for clone in (pickle.loads(pickle.dumps(b)), copy.copy(b), copy.deepcopy(b)):
        assert isinstance(clone, zelt.Builder)
        assert clone.__getstate__() == state
        assert clone.seed == 9 and clone.warnings == b.warnings
        assert clone.get_system().__getstate__() == b.get_system().__getstate__()
        # The copy carries the recipe (tolerance, chain settings, resolved
        # attachment points) and the templates: it builds what the original builds.
        assert clone.build().__getstate__() == b.build().__getstate__()
    # Copies are independent.
    c = copy.deepcopy(b)
    c.add_molecule_smiles("water", 1)
    assert c.__getstate__() != b.__getstate__()

    empty = pickle.loads(pickle.dumps(zelt.Builder()))
    assert empty.seed is None
    with pytest.raises(RuntimeError, match="^System not built yet$"):
        empty.get_system()
    with pytest.raises(RuntimeError, match="^Build failed: No recipe$"):
        empty.build()


def test_a_crowded_builders_warnings_survive_pickling():
    b = zelt.Builder(box_size=[6.0, 6.0, 6.0], seed=4)
    b.add_molecule_smiles("benzene", 12, "c1ccccc1")
    with pytest.warns(RuntimeWarning):
        b.build()
    assert b.warnings
    assert pickle.loads(pickle.dumps(b)).warnings == b.warnings
