"""Energies and forces of a System with the force field that relax uses."""
import math
import sys

import pytest

import zelt
from conftest import ON_PYPY, packed_box, requires

TERM_KEYS = {"bond", "angle", "torsion", "planarity", "vdw", "total"}



def packed(box, components, relax_steps=300):
    """A packed box, relaxed (300 steps unless said otherwise)."""
    return packed_box(box, components, relax_steps)


def single(smiles, box=20.0):
    return packed(box, [("m", 1, smiles)], relax_steps=0)


@pytest.fixture(scope="module")
def water_ethanol():
    return packed(15.0, [("water", 30, "O"), ("ethanol", 8, "CCO")])


def test_terms_add_up_to_the_energy(water_ethanol):
    terms = water_ethanol.compute_energy_terms()
    assert set(terms) == TERM_KEYS
    assert all(isinstance(v, float) for v in terms.values())
    parts = sum(terms[k] for k in ("bond", "angle", "torsion", "planarity", "vdw"))
    assert parts == pytest.approx(terms["total"], rel=1e-12, abs=1e-9)
    assert terms["total"] == pytest.approx(water_ethanol.compute_energy(), rel=1e-12)
    # Water and ethanol have no sp2 centre; the box has bonds, angles,
    # torsions (ethanol) and van der Waals contacts.
    assert terms["planarity"] == 0.0
    assert all(terms[k] != 0.0 for k in ("bond", "angle", "torsion", "vdw"))


def test_planarity_is_reported_apart_from_the_torsions():
    s = single("CC(=O)NC")  # N-methylacetamide: an sp2 carbon and a resonant nitrogen
    terms = s.compute_energy_terms()
    assert terms["planarity"] > 0.0 and terms["torsion"] > 0.0
    assert terms["total"] == pytest.approx(sum(terms[k] for k in TERM_KEYS - {"total"}), rel=1e-12)


def test_thread_counts_agree(water_ethanol):
    reference = water_ethanol.compute_energy_terms(num_threads=1)
    for n in (0, 2, 3):
        terms = water_ethanol.compute_energy_terms(num_threads=n)
        for k in TERM_KEYS:
            assert terms[k] == pytest.approx(reference[k], rel=1e-10, abs=1e-10), (n, k)


def test_relax_lowers_the_energy():
    s = packed(14.0, [("water", 20, "O"), ("ethanol", 6, "CCO")], relax_steps=0)
    before = s.compute_energy()
    s.relax(steps=200, verbose=False)
    after = s.compute_energy()
    assert after < before
    # The system itself is not changed by an evaluation.
    again = s.compute_energy()
    assert again == after


def test_cutoff_changes_only_the_non_bonded_term(water_ethanol):
    a = water_ethanol.compute_energy_terms(cutoff=6.0)
    b = water_ethanol.compute_energy_terms(cutoff=5.0)
    for k in ("bond", "angle", "torsion", "planarity"):
        assert a[k] == b[k]
    assert a["vdw"] != b["vdw"]


def test_bad_arguments_are_refused(water_ethanol):
    for bad in (0.0, -6.0, float("nan"), float("inf")):
        for call in (water_ethanol.compute_energy, water_ethanol.compute_energy_terms):
            with pytest.raises(ValueError, match="cutoff"):
                call(cutoff=bad)
    with pytest.raises(TypeError):
        water_ethanol.compute_energy(num_threads=-1)
    with pytest.raises(TypeError):
        water_ethanol.compute_energy(cutoff="6")


def test_empty_system_has_no_energy():
    np = requires("numpy")
    s = zelt.System.from_arrays([], np.zeros((0, 3)))
    assert s.compute_energy() == 0.0
    assert s.compute_energy_terms() == {k: 0.0 for k in TERM_KEYS}


@pytest.mark.skipif(not ON_PYPY, reason="the NumPy-free path is checked under PyPy")
def test_forces_need_numpy_under_pypy(water_ethanol):
    with pytest.raises(ImportError, match="System.compute_forces needs NumPy"):
        water_ethanol.compute_forces()


def central_differences(system, atoms, h=1e-5, cutoff=6.0):
    np = requires("numpy")
    x0 = system.get_positions()
    out = np.zeros((len(atoms), 3))
    for row, i in enumerate(atoms):
        for k in range(3):
            x = x0.copy()
            x[i, k] += h
            system.set_positions(x)
            e_plus = system.compute_energy(cutoff=cutoff)
            x[i, k] -= 2 * h
            system.set_positions(x)
            e_minus = system.compute_energy(cutoff=cutoff)
            out[row, k] = -(e_plus - e_minus) / (2 * h)
    system.set_positions(x0)
    return out


def far_from_planar_centres(system):
    """Atoms that are neither a planar sp2 centre nor one of its neighbours
    (whose planarity forces are not an exact gradient)."""
    neighbours = {i: set() for i in range(len(system))}
    for i, j, _ in system.get_bonds():
        neighbours[i].add(j)
        neighbours[j].add(i)
    symbols = system.get_chemical_symbols()
    planar = set()
    for i, nb in neighbours.items():
        if symbols[i].upper() in ("C", "N") and len(nb) == 3:
            planar.add(i)
            planar |= nb
    return [i for i in range(len(system)) if i not in planar]


@pytest.mark.parametrize("smiles", ["CCO", "CC(=O)NC", "c1ccccc1C", "CCCCC(F)F", "C#CC=C"])
def test_forces_are_the_gradient_on_molecules(smiles):
    np = requires("numpy")
    s = single(smiles)
    s.relax(steps=20, verbose=False)  # near, but not at, a minimum
    atoms = far_from_planar_centres(s)
    assert atoms, smiles
    forces = s.compute_forces()
    assert forces.shape == (len(s), 3) and forces.dtype == np.float64
    fd = central_differences(s, atoms)
    np.testing.assert_allclose(forces[atoms], fd, rtol=1e-5, atol=2e-5)


def test_forces_are_the_gradient_in_a_periodic_box(water_ethanol):
    np = requires("numpy")
    forces = water_ethanol.compute_forces()
    # Atoms near the faces included: those whose coordinates are closest to
    # the cell boundaries, and a spread of the rest.
    x = water_ethanol.get_positions() % 15.0
    edge = np.argsort(np.minimum(x, 15.0 - x).min(axis=1))[:6]
    atoms = sorted(set(edge.tolist()) | set(range(0, len(water_ethanol), 37)))
    fd = central_differences(water_ethanol, atoms)
    np.testing.assert_allclose(forces[atoms], fd, rtol=1e-5, atol=2e-5)
    # Forces sum to zero: no external field.
    np.testing.assert_allclose(forces.sum(axis=0), 0.0, atol=1e-8)
    for n in (1, 2):
        np.testing.assert_allclose(water_ethanol.compute_forces(num_threads=n), forces, rtol=1e-9, atol=1e-9)


def test_planarity_forces_push_the_centre_back():
    np = requires("numpy")
    s = single("C=O")  # formaldehyde: a planar carbon
    s.relax(steps=500, threshold=1e-4, verbose=False)
    x = s.get_positions()
    symbols = s.get_chemical_symbols()
    c = symbols.index("C")
    others = [i for i in range(len(s)) if i != c]
    p = x[others]
    normal = np.cross(p[1] - p[0], p[2] - p[0])
    normal /= np.linalg.norm(normal)
    e0 = s.compute_energy_terms()["planarity"]
    x[c] += 0.05 * normal
    s.set_positions(x)
    terms = s.compute_energy_terms()
    assert terms["planarity"] - e0 == pytest.approx(20 * 0.05**2, rel=0.02)
    f = s.compute_forces()
    assert np.dot(f[c], normal) < 0
