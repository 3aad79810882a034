"""The everyday surface of System and Molecule: per-atom accessors, new
positions, systems from arrays, pickling and copying, repr and len, paths as
os.PathLike, OSError subclasses for file failures, the relax report through
sys.stdout, and the short message when NumPy is missing."""

import contextlib
import copy
import io
import os
import pathlib
import pickle

import pytest

import zelt
from conftest import ON_PYPY, SMALL_MOL2, requires, write_text


@pytest.fixture
def water_box():
    builder = zelt.Builder(box_size=[9.0, 10.0, 11.0])
    builder.add_molecule_smiles("water", 6, "O")
    builder.add_molecule_smiles("na", 2, "[Na+]")
    return builder.build()


def test_accessors_agree_with_ase_and_the_mol2_file(small_system, water_box):
    np = requires("numpy")
    requires("ase")
    # The MOL2 fixture: C, C, O with charges, in a 10 x 12 x 14 cell.
    assert small_system.get_chemical_symbols() == ["C", "C", "O"]
    assert small_system.get_charges().tolist() == [-0.1, 0.2, -0.3]
    # The MOL2 reader names residues after the molecule when the file
    # defines no substructures.
    assert small_system.get_residue_names() == ["small", "small", "small"]
    assert small_system.get_cell().tolist() == [[10, 0, 0], [0, 12, 0], [0, 0, 14]]
    assert small_system.get_molecule_indices().tolist() == [0, 0, 0]
    for system in (small_system, water_box):
        atoms = system.to_ase()
        assert system.get_chemical_symbols() == atoms.get_chemical_symbols()
        np.testing.assert_allclose(system.get_masses(), atoms.get_masses(), rtol=1e-3)
        np.testing.assert_array_equal(system.get_cell(), atoms.get_cell()[:])
    assert water_box.get_charges().tolist() == [0.0] * 18 + [1.0, 1.0]
    assert water_box.get_residue_names() == ["water"] * 18 + ["na"] * 2
    # Six waters and two ions: eight molecules, numbered by their first atom.
    assert water_box.get_molecule_indices().tolist() == [k // 3 for k in range(18)] + [6, 7]
    assert len(water_box) == water_box.n_atoms == 20


def test_set_positions_and_its_refusals(small_system):
    np = requires("numpy")
    new = np.arange(9.0).reshape(3, 3)
    small_system.set_positions(new)
    np.testing.assert_array_equal(small_system.get_positions(), new)
    small_system.set_positions(new.T.copy().T)  # any memory layout
    small_system.set_positions([[1, 2, 3]] * 3)  # any array-like of numbers
    assert small_system.get_positions().tolist() == [[1, 2, 3]] * 3
    for bad, message in [(np.zeros((2, 3)), r"\(3, 3\), not \(2, 3\)"), (np.zeros((3, 2)), r"not \(3, 2\)"),
                         (np.zeros(9), r"not \(9,\)"), ([["a", "b", "c"]] * 3, "array of numbers")]:
        with pytest.raises(ValueError, match=message):
            small_system.set_positions(bad)
    assert small_system.get_positions().tolist() == [[1, 2, 3]] * 3  # unchanged


def test_set_cell_keeps_or_scales_the_atoms_and_refuses_bad_cells(small_system):
    np = requires("numpy")
    requires("ase")
    before = small_system.to_ase()
    cell = [[12.0, 0.0, 0.0], [3.0, 11.0, 0.0], [1.0, 2.0, 13.0]]
    positions = small_system.get_positions()
    small_system.set_cell(cell)
    np.testing.assert_array_equal(small_system.get_cell(), cell)
    np.testing.assert_array_equal(small_system.get_positions(), positions)  # Cartesian positions kept
    # Scaled: the fractional coordinates stay, as ASE's set_cell(scale_atoms=True) gives.
    strained = np.array(cell) @ np.diag([1.01, 0.98, 1.0])
    expected = before.copy()
    expected.set_cell(cell, scale_atoms=False)
    expected.set_cell(strained, scale_atoms=True)
    small_system.set_cell(strained, scale_atoms=True)
    np.testing.assert_allclose(small_system.get_positions(), expected.get_positions(), atol=1e-12)
    small_system.set_cell([20.0, 21.0, 22.0])
    np.testing.assert_array_equal(small_system.get_cell(), np.diag([20.0, 21.0, 22.0]))
    kept = (small_system.get_cell().tolist(), small_system.get_positions().tolist())
    for bad, message in [([[1, 0, 0], [0, 1, 0], [1, 1, 0]], "zero volume"), ([1.0, float("nan"), 2.0], "finite"),
                         ([1.0, 2.0], "three lengths"), ("abc", "numbers"), (None, "None")]:
        with pytest.raises(ValueError, match=message):
            small_system.set_cell(bad, scale_atoms=True)
    assert (small_system.get_cell().tolist(), small_system.get_positions().tolist()) == kept


def test_from_arrays_and_its_refusals():
    requires("numpy")
    water = zelt.System.from_arrays(["O", "H", "H"], [[0, 0, 0], [0.96, 0, 0], [-0.24, 0.93, 0]],
                                    cell=[12, 12, 12], bonds=[(0, 1), (0, 2, 1.0)])
    assert water.get_chemical_symbols() == ["O", "H", "H"]
    assert water.get_bonds() == [(0, 1, 1.0), (0, 2, 1.0)]
    assert water.get_cell().tolist() == [[12, 0, 0], [0, 12, 0], [0, 0, 12]]
    assert water.get_density() == pytest.approx(18.015 / 12 ** 3 / 0.602214076, rel=1e-3)
    full = zelt.System.from_arrays(["C"], [[1, 2, 3]], cell=[[10, 0, 0], [2, 9, 0], [0, 0, 8]])
    assert full.get_cell().tolist() == [[10, 0, 0], [2, 9, 0], [0, 0, 8]]
    assert zelt.System.from_arrays(["C"], [[0, 0, 0]]).get_cell().tolist() == [[20, 0, 0], [0, 20, 0], [0, 0, 20]]
    cases = [
        (["O", "H"], [[0, 0, 0]], None, None, r"shape \(2, 3\)"),
        (["O"], [[0, 0]], None, None, r"shape \(1, 3\)"),
        (["O", "H"], [[0, 0, 0], [1, 0, 0]], None, [(0, 2)], "does not exist"),
        (["O", "H"], [[0, 0, 0], [1, 0, 0]], None, [(0, -1)], "does not exist"),
        (["O", "H"], [[0, 0, 0], [1, 0, 0]], None, [(1, 1)], "to itself"),
        (["O", "H"], [[0, 0, 0], [1, 0, 0]], None, [(0,)], r"\(i, j\) or \(i, j, order\)"),
        (["O", "H"], [[0, 0, 0], [1, 0, 0]], None, [(0, 1, 0.0)], "positive"),
        (["O"], [[0, 0, 0]], [1, 2], None, "three lengths or a 3 x 3 matrix"),
        (["O"], [[0, 0, 0]], [1, 2, float("nan")], None, "finite"),
        ([""], [[0, 0, 0]], None, None, "empty"),
    ]
    for symbols, positions, cell, bonds, message in cases:
        with pytest.raises(ValueError, match=message):
            zelt.System.from_arrays(symbols, positions, cell=cell, bonds=bonds)


def test_pickle_and_copies_round_trip_exactly(small_system, water_box):
    ethanol = zelt.Molecule.from_smiles("CCO", name="ethanol")
    for original in (small_system, water_box):
        for clone in (pickle.loads(pickle.dumps(original)), copy.copy(original), copy.deepcopy(original)):
            assert clone is not original
            assert clone.get_bonds() == original.get_bonds()
            assert clone.get_chemical_symbols() == original.get_chemical_symbols()
            assert clone.get_residue_names() == original.get_residue_names()
            assert repr(clone) == repr(original)
            if not ON_PYPY:
                assert clone.get_positions().tolist() == original.get_positions().tolist()
                assert clone.get_charges().tolist() == original.get_charges().tolist()
                assert clone.get_cell().tolist() == original.get_cell().tolist()
    for clone in (pickle.loads(pickle.dumps(ethanol)), copy.deepcopy(ethanol)):
        assert clone.name == "ethanol" and clone.n_atoms == 9
        if not ON_PYPY:
            assert clone.get_positions().tolist() == ethanol.get_positions().tolist()
    # A copy is independent of the original.
    moved = copy.deepcopy(small_system)
    moved.wrap()
    moved.stack(small_system, 0)
    assert small_system.n_atoms == 3


def test_repr_and_len(small_system):
    assert repr(small_system) == "System(C2O, 3 atoms, 2 bonds, cell 10.000 x 12.000 x 14.000 Å)"
    assert len(small_system) == 3
    ethanol = zelt.Molecule.from_smiles("CCO", name="ethanol")
    assert repr(ethanol) == 'Molecule("ethanol", C2H6O, 9 atoms, 8 bonds)'
    assert len(ethanol) == 9


def test_paths_may_be_pathlike(tmp_path):
    path = pathlib.Path(write_text(tmp_path / "small.mol2", SMALL_MOL2))
    system = zelt.System.from_file(path)
    system.to_file(tmp_path / "out.mol2")
    assert zelt.System.from_file(tmp_path / "out.mol2").n_atoms == 3
    molecule = zelt.Molecule.from_file(path)
    molecule.to_file(tmp_path / "m.mol2")
    recipe = tmp_path / "r.yaml"
    recipe.write_text("system:\n  density: 0.5\ncomponents:\n  - name: w\n    role: molecule\n    count: 3\n"
                      "    input:\n      smiles: O\n")
    assert zelt.build_system(recipe).n_atoms == 9
    builder = zelt.Builder()
    builder.load_recipe(recipe)
    assert builder.build().n_atoms == 9


def test_file_failures_are_the_matching_oserror(tmp_path, small_system):
    with pytest.raises(FileNotFoundError, match="^Failed to read file: No such file or directory") as caught:
        zelt.System.from_file(tmp_path / "missing.mol2")
    assert caught.value.errno == 2 and "missing.mol2" in str(caught.value)
    with pytest.raises(FileNotFoundError, match="^Failed to read file: "):
        zelt.Molecule.from_file(tmp_path / "missing.mol")
    with pytest.raises(IsADirectoryError, match="^Failed to read file: "):
        zelt.System.from_file(tmp_path)
    with pytest.raises(FileNotFoundError, match="^Failed to write file: "):
        small_system.to_file(tmp_path / "no" / "such.mol2")
    if os.geteuid() != 0:  # root may write anywhere
        locked = tmp_path / "locked.mol2"
        locked.write_text(SMALL_MOL2)
        locked.chmod(0)
        with pytest.raises(PermissionError, match="^Failed to read file: "):
            zelt.System.from_file(locked)
    # A file that is there but not UTF-8 is still a plain OSError.
    bad = tmp_path / "bad.mol2"
    bad.write_bytes(b"\xff\xfe")
    with pytest.raises(OSError) as caught:
        zelt.System.from_file(bad)
    assert type(caught.value) is OSError


def test_relax_report_goes_through_sys_stdout(small_system):
    captured = io.StringIO()
    with contextlib.redirect_stdout(captured):
        print("before")
        small_system.relax(steps=5)
        print("after")
    lines = captured.getvalue().splitlines()
    assert lines[0] == "before" and lines[-1] == "after"
    assert any("Optimization Finished" in line for line in lines)
    quiet = io.StringIO()
    with contextlib.redirect_stdout(quiet):
        small_system.relax(steps=5, verbose=False)
    assert quiet.getvalue() == ""


@pytest.mark.skipif(not ON_PYPY, reason="NumPy is there under CPython")
def test_without_numpy_array_calls_say_so(small_system):
    for call in (small_system.get_positions, small_system.get_masses, small_system.get_cell):
        with pytest.raises(ImportError) as caught:
            call()
        assert "needs NumPy" in str(caught.value)
        assert len(str(caught.value).splitlines()) == 1
    # Everything that needs no arrays works.
    assert small_system.get_chemical_symbols() == ["C", "C", "O"]
