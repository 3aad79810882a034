import inspect
import math
import pathlib

import pytest

import zelt
from conftest import components_of, description, requires, write_text
from guard import run_guarded

WATER_MASS = 15.999 + 2 * 1.008


def _connected_components(n, bonds):
    return len(set(components_of(n, bonds)))


def test_signatures():
    assert str(inspect.signature(zelt.Builder)) == "(box_size=None, density=None, seed=None, charges=None)"
    expected = {
        "set_cell": "(self, box_size)",
        "set_density": "(self, density)",
        "add_molecule": "(self, molecule, count=None, charges=None, region=None, *, molarity=None, mass_fraction=None, fixed=False, position=None, orientation=None)",
        "add_system": "(self, system, fixed=True, name=None)",
        "add_molecule_smiles": "(self, name, count=None, smiles=None, charges=None, region=None, *, molarity=None, mass_fraction=None)",
        "add_polymer": "(self, name, count, degree, smiles=None, head=None, tail=None, h_leaving=None, t_leaving=None, conformation='random_walk', charges=None, region=None, *, tacticity=None, meso_fraction=None, sequence=None, fractions=None, block_lengths=None, dispersity=None, distribution='schulz_zimm', end_groups=None)",
        "add_rdkit_mol": "(self, name, mol)",
        "add_template": "(self, name, positions, elements, bonds, region=None)",
        "load_recipe": "(self, path)",
        "build": "(self, progress=False)",
        "get_system": "(self)",
        "relax": "(self, steps=None, threshold=None, verbose=True, num_threads=0, cutoff=6.0, history_size=10, coulomb=None, coulomb_accuracy=1e-05)",
    }
    for name, text in expected.items():
        assert str(inspect.signature(getattr(zelt.Builder, name))) == text, name
    b = zelt.Builder()
    assert (
        str(inspect.signature(b.add_molecule))
        == "(molecule, count=None, charges=None, region=None, *, molarity=None, mass_fraction=None, fixed=False, position=None, orientation=None)"
    )
    regions = {
        "box": "(lo, hi, *, inside=True, periodic=True, atoms=None)",
        "sphere": "(center, radius, *, inside=True, periodic=True, atoms=None)",
        "cylinder": "(center, axis, radius, length, *, inside=True, periodic=True, atoms=None)",
        "ellipsoid": "(center, radii, *, inside=True, periodic=True, atoms=None)",
        "plane": "(point, normal, *, inside=True, periodic=True, atoms=None)",
        "contains": "(self, point)",
    }
    for name, text in regions.items():
        assert str(inspect.signature(getattr(zelt.Region, name))) == text, name
    assert description(zelt.build_system).splitlines()[0] == "Build a system from a recipe YAML file."
    assert str(inspect.signature(zelt.build_system)) == "(recipe_path, seed=None, progress=False)"


def test_box_argument_rules():
    with pytest.raises(ValueError, match="^Box size must be a list of 3 floats$"):
        zelt.Builder(box_size=[10.0, 10.0])
    with pytest.raises(ValueError, match="^Box size must be a list of 3 floats$"):
        zelt.Builder().set_cell([1, 2, 3, 4])
    with pytest.raises(TypeError):
        zelt.Builder(box_size="abc")
    with pytest.raises(TypeError):
        zelt.Builder().add_molecule_smiles("w", -1, "O")


@pytest.mark.parametrize(
    "setup, message",
    [
        (lambda b: None, "Build failed: No recipe"),
        (lambda b: (b.set_cell([20, 20, 20]), b.add_molecule_smiles("x", 1)), "Build failed: No template"),
        (lambda b: (b.set_density(1.0), b.add_molecule_smiles("x", 1)), "Build failed: No template for x"),
        (lambda b: (b.set_cell([20, 20, 20]), b.add_molecule_smiles("x", 1, "C1CC")),
         "Failed to parse SMILES for x: Failed to parse SMILES 'C1CC': unclosed ring bond 1 opened at position 1"),
        (lambda b: (b.set_cell([30, 30, 30]), b.add_polymer("p", 1, 3, "CC", head=5)),
         "Failed to resolve polymer indices for p: Head/Tail index out of bounds. Found 2 heavy atoms."),
    ],
)
def test_build_failures(setup, message):
    b = zelt.Builder()
    setup(b)
    with pytest.raises(RuntimeError) as info:
        b.build()
    assert str(info.value).startswith(message)


def test_nothing_built_yet():
    b = zelt.Builder()
    for call in (b.get_system, b.relax):
        with pytest.raises(RuntimeError, match="^System not built yet$"):
            call()


def test_cell_wins_over_density_and_repeated_builds_differ():
    np = requires("numpy")
    b = zelt.Builder(box_size=[30.0, 30.0, 30.0], density=0.8)
    b.add_molecule_smiles("water", 10, "O")
    first = b.build()
    assert first.n_atoms == 30
    assert first.get_volume() == pytest.approx(27000.0)
    pos = first.get_positions()
    assert (pos >= 0).all() and (pos < 30.0).all()
    second = b.build()
    assert second.get_bonds() == first.get_bonds()
    assert second.get_volume() == pytest.approx(27000.0)
    assert not np.allclose(second.get_positions(), pos)


def test_density_driven_cube():
    b = zelt.Builder(density=0.5)
    b.add_molecule_smiles("water", 20, "O")
    s = b.build()
    edge = (20 * WATER_MASS / (0.5 * 0.602214076)) ** (1.0 / 3.0)
    assert s.get_volume() == pytest.approx(edge**3, rel=1e-12)
    assert s.get_density() == pytest.approx(0.5, rel=1e-12)
    # The computed box is kept: a new density changes nothing until a cell is set.
    b.set_density(2.0)
    assert b.build().get_volume() == pytest.approx(edge**3, rel=1e-12)
    b.set_cell([10, 11, 12])
    assert b.build().get_volume() == pytest.approx(1320.0)


def test_empty_default_box():
    b = zelt.Builder()
    b.set_density(0.0)
    s = b.build()
    assert s.n_atoms == 0
    assert s.get_volume() == pytest.approx(8000.0)


def test_template_then_smiles_component_reuses_it():
    np = requires("numpy")
    b = zelt.Builder(box_size=[25, 25, 25])
    pos = np.array([[0.0, 0.0, 0.0, 9.0], [1.2, 0.0, 0.0, 9.0]])
    b.add_template("co", pos, ["C", "O"], [(0, 1, 3.0)])
    b.add_molecule_smiles("co", 5)
    s = b.build()
    assert s.n_atoms == 10
    assert s.get_bonds() == [(2 * k, 2 * k + 1, 3.0) for k in range(5)]


@pytest.mark.parametrize(
    "positions, elements, bonds",
    [
        ("list", ["C"], []),
        ("int", ["C", "C"], []),
        ("2cols", ["C", "C"], []),
        ("3d", ["C", "C"], []),
        ("ok", ["C"], []),
        ("ok", ["C", "C"], [(0, 2, 1.0)]),
    ],
)
def test_add_template_refusals_store_nothing(positions, elements, bonds):
    np = requires("numpy")
    arrays = {
        "list": [[0.0, 0.0, 0.0]],
        "int": np.zeros((2, 3), dtype=np.int32),
        "2cols": np.zeros((2, 2)),
        "3d": np.zeros((2, 3, 1)),
        "ok": np.zeros((2, 3)),
    }
    b = zelt.Builder(box_size=[20, 20, 20])
    with pytest.raises(ValueError):
        b.add_template("t", arrays[positions], elements, bonds)
    b.add_molecule_smiles("t", 1)
    with pytest.raises(RuntimeError, match="^Build failed: No template$"):
        b.build()


def test_polymer_chains_are_connected_and_capped():
    b = zelt.Builder(box_size=[60, 60, 60])
    b.add_polymer("pe", 3, 10, "*CC*")
    s = b.build()
    per_chain = 6 * 10 + 2
    assert s.n_atoms == 3 * per_chain
    bonds = s.get_bonds()
    assert len(bonds) == 3 * (per_chain - 1)
    assert _connected_components(s.n_atoms, bonds) == 3
    for i, j, _ in bonds:
        assert i // per_chain == j // per_chain


def test_get_system_hands_out_copies():
    b = zelt.Builder(box_size=[20, 20, 20])
    b.add_molecule_smiles("m", 2, "CC")
    built = b.build()
    got = b.get_system()
    got.stack(built, 0)
    assert got.n_atoms == 32
    assert b.get_system().n_atoms == 16


def test_relax_in_place_and_unwrapped(capsys):
    np = requires("numpy")
    b = zelt.Builder(box_size=[12, 12, 12])
    b.add_molecule_smiles("eth", 4, "CCO")
    b.build()
    before = b.get_system().get_positions()
    b.relax(steps=30, verbose=False)
    assert capsys.readouterr().out == ""
    after = b.get_system()
    assert not np.allclose(after.get_positions(), before)
    # Unwrapped: every bond is short, although molecules may cross the faces.
    pos = after.get_positions()
    for i, j, _ in after.get_bonds():
        assert np.linalg.norm(pos[i] - pos[j]) < 2.0
    with pytest.raises(ValueError):
        b.relax(cutoff=0.0)


def test_add_molecule_copies_the_template():
    b = zelt.Builder(box_size=[20, 20, 20])
    m = zelt.Molecule.from_smiles("C#N", name="hcn")
    b.add_molecule(m, 3)
    s = b.build()
    assert s.n_atoms == 9
    assert s.get_bonds()[0][2] == 3.0
    with pytest.raises(TypeError):
        b.add_molecule("not a molecule", 1)


def test_load_recipe_keeps_templates(tmp_path):
    recipe = write_text(
        tmp_path / "r.yaml",
        "system: {density: 0.0, cell_shape: [20, 20, 20]}\n"
        "components:\n"
        "  - {name: ne, role: ion, count: 4, input: {}}\n",
    )
    b = zelt.Builder()
    b.add_molecule(zelt.Molecule.from_smiles("[Ne]", name="ne"), 1)
    b.load_recipe(recipe)
    assert b.build().n_atoms == 4


def test_build_system_and_recipe_errors(tmp_path):
    missing = str(tmp_path / "missing.yaml")
    with pytest.raises(RuntimeError) as info:
        zelt.build_system(missing)
    assert str(info.value) == (
        'Failed to load recipe: Failed to read recipe file: "' + missing + '": No such file or directory (os error 2)'
    )
    bad = write_text(tmp_path / "bad.yaml", "system: {cell_shape: [1, 2, 3]}\ncomponents: []\n")
    with pytest.raises(RuntimeError) as info:
        zelt.build_system(bad)
    assert str(info.value) == (
        'Failed to load recipe: Failed to parse YAML in recipe: "' + bad + '": '
        "system: missing field `density` at line 1, column 9"
    )
    good = write_text(
        tmp_path / "good.yaml",
        "system:\n  density: 0.9\n"
        "components:\n"
        "  - {name: water, role: molecule, count: 8, input: {smiles: O}}\n"
        "  - {name: pe, role: polymer, input: {smiles: '*CC*'}, polymer_params: {degree: 4, n_chains: 2}}\n",
    )
    s = zelt.build_system(good)
    assert s.n_atoms == 8 * 3 + 2 * (6 * 4 + 2)
    assert s.get_density() == pytest.approx(0.9, rel=1e-9)
    no_template = write_text(
        tmp_path / "nt.yaml", "system: {density: 1.0}\ncomponents:\n  - {name: a, role: molecule, input: {}}\n"
    )
    with pytest.raises(RuntimeError, match="^Build failed: No template for a$"):
        zelt.build_system(no_template)
    no_file = write_text(
        tmp_path / "nf.yaml", "system: {density: 1.0}\ncomponents:\n  - {name: a, role: molecule, input: {file: a.mol2}}\n"
    )
    with pytest.raises(RuntimeError, match="^Failed to read the input file of a: Failed to read file: .*a.mol2"):
        zelt.build_system(no_file)


def test_add_rdkit_mol():
    Chem = requires("rdkit.Chem")
    from rdkit.Chem import AllChem

    mol = Chem.AddHs(Chem.MolFromSmiles("O"))
    AllChem.EmbedMolecule(mol, randomSeed=3)
    b = zelt.Builder(box_size=[15, 15, 15])
    b.add_rdkit_mol("w", mol)
    b.add_molecule_smiles("w", 7)
    assert b.build().n_atoms == 21
    with pytest.raises(ValueError):
        b.add_rdkit_mol("bad", Chem.MolFromSmiles("O"))  # no conformer: RDKit's own error


def _mol2_atoms(path):
    """(element, charge) of every atom of a MOL2 file."""
    section, out = None, []
    for line in open(path).read().splitlines():
        if line.startswith("@<TRIPOS>"):
            section = line[9:].strip()
            continue
        tok = line.split()
        if tok and section == "ATOM":
            out.append((tok[1], float(tok[8])))
    return out


NA_MASS, CL_MASS = 22.99, 35.45


def test_ions_from_smiles_are_real_ions(tmp_path):
    """Sodium and chloride given as SMILES are Na and Cl with their masses
    and charges, not placeholders: the box size follows from real masses."""
    builder = zelt.Builder(density=1.0)
    builder.add_molecule_smiles("na", 20, "[Na+]")
    builder.add_molecule_smiles("cl", 20, "[Cl-]")
    system = builder.build()
    assert system.n_atoms == 40
    assert system.get_total_mass() == pytest.approx(20 * (NA_MASS + CL_MASS), abs=0.1)
    system.to_file(str(tmp_path / "ions.mol2"))
    atoms = _mol2_atoms(tmp_path / "ions.mol2")
    assert sorted(set(atoms)) == [("Cl", -1.0), ("Na", 1.0)]


def test_electrolyte_recipe_builds_relaxes_and_pairs_ions(tmp_path):
    """examples/recipes/electrolyte.yaml: 1,000 waters, 20 Na+ and 20 Cl-;
    the density is what the masses give, relaxation lowers nothing out of
    the box, and the Na-Cl g(r) is not empty."""
    recipe = pathlib.Path(__file__).resolve().parents[2] / "examples" / "recipes" / "electrolyte.yaml"
    system = zelt.build_system(str(recipe))
    assert system.n_atoms == 3000 + 40
    mass = 1000 * WATER_MASS + 20 * (NA_MASS + CL_MASS)
    assert system.get_total_mass() == pytest.approx(mass, abs=0.5)
    assert system.get_density() == pytest.approx(1.0, rel=1e-9)
    assert system.get_density() == pytest.approx(mass / system.get_volume() / 0.602214076, rel=1e-9)
    system.relax(steps=200, verbose=False)
    system.to_file(str(tmp_path / "electrolyte.mol2"))
    atoms = _mol2_atoms(tmp_path / "electrolyte.mol2")
    assert atoms.count(("Na", 1.0)) == 20 and atoms.count(("Cl", -1.0)) == 20
    # The recipe's charge model: equilibrated waters, each neutral.
    np = requires("numpy")
    q = system.get_charges()[:3000].reshape(1000, 3)
    assert np.all(q[:, 0] < -0.5) and np.allclose(q.sum(axis=1), 0.0, atol=1e-8)
    r, g = zelt.compute_rdf(system, "element Na with element Cl", r_max=8.0, n_bins=40)
    assert sum(g) > 0.0


def test_to_rdkit_sets_formal_charges_so_salts_sanitise():
    Chem = requires("rdkit.Chem")
    mol = zelt.Molecule.from_smiles("CC[NH3+].O=[N+]([O-])[O-]", name="salt")
    builder = zelt.Builder(box_size=[30.0, 30.0, 30.0])
    builder.add_molecule(mol, 1)
    out = builder.build().to_rdkit()
    charges = [a.GetFormalCharge() for a in out.GetAtoms()]
    assert sorted(c for c in charges if c) == [-1, -1, 1, 1]
    Chem.SanitizeMol(out)
    assert Chem.MolToSmiles(Chem.RemoveHs(out)) == Chem.MolToSmiles(Chem.MolFromSmiles("CC[NH3+].O=[N+]([O-])[O-]"))
    assert mol.n_atoms == out.GetNumAtoms()

# Counts and chain lengths that cannot fit in memory, and recipes that once
# hung the reader: each ends at once with an ordinary exception, in a child
# interpreter limited to 4 GB of address space.
@pytest.mark.parametrize(
    "code, message",
    [
        (
            "b = zelt.Builder(density=0.9)\nb.add_polymer('p', 1, 2**63, smiles='**')\nb.build()",
            "Build failed: Component p would need 18446744073709551616 atoms "
            "(1 chain of 9223372036854775808 units of 2 atoms), more than fit in memory",
        ),
        (
            "b = zelt.Builder(density=0.9)\nb.add_polymer('p', 1, 2**63, smiles='*CC*')\nb.build()",
            "Build failed: Component p would need 73786976294838206464 atoms "
            "(1 chain of 9223372036854775808 units of 8 atoms), more than fit in memory",
        ),
        (
            "b = zelt.Builder(box_size=[30.0, 30.0, 30.0])\nb.add_polymer('p', 0, 2**64 - 1, smiles='*CC*')\nb.build()",
            "Build failed: Component p would need 147573952589676412920 atoms "
            "(0 chains of 18446744073709551615 units of 8 atoms), more than fit in memory",
        ),
        (
            "b = zelt.Builder(density=0.9)\nb.add_molecule_smiles('w', 2**32, 'C')\nb.build()",
            "Build failed: Component w would need 21474836480 atoms "
            "(4294967296 copies of 5 atoms), more than fit in memory",
        ),
        (
            "b = zelt.Builder(box_size=[30.0, 30.0, 30.0])\nb.add_molecule_smiles('w', 2**64 - 1, 'O')\nb.build()",
            "Build failed: Component w would need 55340232221128654845 atoms "
            "(18446744073709551615 copies of 3 atoms), more than fit in memory",
        ),
    ],
)
def test_counts_that_cannot_fit_are_refused(code, message):
    assert run_guarded(code) == ("RuntimeError", message)


def test_recipe_counts_that_cannot_fit_are_refused(tmp_path):
    huge = write_text(
        tmp_path / "huge.yaml",
        "system: {density: 1.0}\ncomponents:\n"
        "  - {name: w, role: molecule, count: 18446744073709551615, input: {smiles: O}}\n",
    )
    assert run_guarded("zelt.build_system(path)", path=huge) == (
        "RuntimeError",
        "Build failed: Component w would need 55340232221128654845 atoms "
        "(18446744073709551615 copies of 3 atoms), more than fit in memory",
    )


FINDINGS = pathlib.Path(__file__).parent.parent / "data" / "findings" / "recipe"


@pytest.mark.parametrize("name", sorted(p.name for p in FINDINGS.glob("*.yaml")))
def test_malformed_recipes_found_by_fuzzing_fail_at_once(name):
    path = str(FINDINGS / name)
    expected = 'Failed to load recipe: Failed to parse YAML in recipe: "' + path + '": '
    for call in ("zelt.build_system(path)", "zelt.Builder().load_recipe(path)"):
        kind, message = run_guarded(call, path=path)
        assert kind == "RuntimeError"
        assert message.startswith(expected) and len(message) > len(expected)


def _molecule_sums(system):
    """Per molecule (bonded component): the sums of charges and of formal charges."""
    np = requires("numpy")
    index = system.get_molecule_indices()
    q = system.get_charges()
    formal = system.get_formal_charges()
    n = index.max() + 1
    return np.bincount(index, q, n), np.bincount(index, formal.astype(float), n)


def test_charge_models_of_components_and_of_the_system(tmp_path):
    np = requires("numpy")
    b = zelt.Builder(box_size=[18.0, 18.0, 18.0], seed=5, charges="gasteiger")
    b.add_molecule_smiles("water", 20, "O", charges="qeq")
    b.add_molecule_smiles("acetate", 4, "CC(=O)[O-]")  # the builder's model
    b.add_molecule_smiles("na", 4, "[Na+]", charges="none")
    b.add_polymer("pe", 2, 6, "*CC(O)*", charges="qeq")
    system = b.build()
    names = system.get_residue_names()
    q = system.get_charges()
    # Every copy of a molecule carries its model's charges for the relaxed
    # molecule: those of the same model on the molecule alone, for a model
    # that needs no geometry.
    alone = zelt.Molecule.from_smiles("CC(=O)[O-]", seed=1)
    alone.assign_charges("gasteiger")
    acetate = q[[k for k, r in enumerate(names) if r == "acetate"]].reshape(4, -1)
    for copy in acetate:
        np.testing.assert_allclose(np.sort(copy), np.sort(alone.get_charges()), atol=1e-12)
    assert np.all(q[[k for k, r in enumerate(names) if r == "na"]] == 0.0)
    water = q[[k for k, r in enumerate(names) if r == "water"]].reshape(20, 3)
    assert np.all(water[:, 0] < -0.3) and np.all(water[:, 1:] > 0.15)  # QEq's polar water
    # Each molecule keeps its formal charge (Na⁺ was asked for no charges).
    sums, formal = _molecule_sums(system)
    charged_ions = [k for k, r in enumerate(names) if r == "na"]
    index = system.get_molecule_indices()
    for m in range(len(sums)):
        if any(index[k] == m for k in charged_ions):
            assert sums[m] == 0.0
        else:
            assert sums[m] == pytest.approx(formal[m], abs=1e-8)
    # The chains were equilibrated each on its own grown shape.
    chains = sorted({index[k] for k, r in enumerate(names) if r == "pe"})
    assert len(chains) == 2
    c0, c1 = ([q[k] for k in range(len(q)) if index[k] == c] for c in chains)
    assert len(c0) == len(c1) and not np.allclose(c0, c1, atol=1e-6)
    # The models survive pickling, and a recipe says the same.
    import pickle

    again = pickle.loads(pickle.dumps(b)).build()
    np.testing.assert_allclose(again.get_charges(), q, atol=1e-9)
    recipe = write_text(tmp_path / "r.yaml",
                        "system: {cell_shape: [14, 14, 14], density: 0, seed: 3, charges: formal}\n"
                        "components:\n"
                        "  - {name: w, role: molecule, count: 10, input: {smiles: O}, charges: gasteiger}\n"
                        "  - {name: cl, role: ion, count: 2, input: {smiles: '[Cl-]'}}\n")
    built = zelt.build_system(recipe)
    names = built.get_residue_names()
    q = built.get_charges()
    assert [q[k] for k, r in enumerate(names) if r == "cl"] == [-1.0, -1.0]
    w = zelt.Molecule.from_smiles("O", seed=1)
    w.assign_charges("gasteiger")
    np.testing.assert_allclose(q[[k for k, r in enumerate(names) if r == "w"]].reshape(10, 3),
                               np.tile(w.get_charges(), (10, 1)), atol=1e-12)


def test_charge_model_refusals():
    with pytest.raises(ValueError, match="charges must be 'qeq', 'gasteiger', 'formal', 'none' or None, not 'am1'"):
        zelt.Builder(charges="am1")
    b = zelt.Builder(box_size=[12.0, 12.0, 12.0])
    with pytest.raises(ValueError, match="not 'QEq'"):
        b.add_molecule_smiles("w", 2, "O", charges="QEq")
    # A model that cannot charge a molecule fails the build, naming both.
    b.add_molecule_smiles("se", 1, "[SeH]C=C", charges="gasteiger")
    with pytest.raises(RuntimeError, match="Cannot assign gasteiger charges to component se"):
        b.build()
