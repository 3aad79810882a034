"""QEq charges from System.assign_charges("qeq", coulomb="shielded") against
LAMMPS's fix qeq/shielded (the `lmp` executable) on the same atoms with the same
parameters: a periodic water box and an electrolyte box (ethylene and
dimethyl carbonate with sodium and chloride ions), both narrower than twice
the 10 Å cutoff, so that atoms meet several images of one another.

The parameter file given to LAMMPS is written here from tests/data/uff_qeq.tsv
(one row per force-field label: chi, hardness and the QEq radius R) with
zelt's mapping: chi as it is, eta = 2 * hardness (LAMMPS's energy is
chi q + eta q^2 / 2), and gamma from the Slater ns orbital of exponent
zeta = 0.4913 (2n + 1) / (2R), its self-repulsion c_n zeta at zero separation
(c_1 = 5/8, c_2 = 93/256, c_3 = 793/3072), bounded by eta / 14.4."""
import copy
import math
import pathlib
import shutil
import subprocess

import pytest

import zelt
from conftest import components_of, requires

LMP = shutil.which("lmp")
needs_lmp = pytest.mark.skipif(LMP is None, reason="the LAMMPS executable `lmp` is not installed")

DATA = pathlib.Path(__file__).resolve().parent.parent / "data"
CUTOFF = 10.0
COULOMB = 14.4  # eV·Å, as fix qeq/shielded
LAMBDA = 0.4913
SELF_REPULSION = {1: 5 / 8, 2: 93 / 256, 3: 793 / 3072, 4: 26333 / 131072, 5: 43191 / 262144}
PERIOD_ENDS = [2, 10, 18, 36, 54, 86, 118]
ATOMIC_NUMBERS = {"H": 1, "C": 6, "N": 7, "O": 8, "F": 9, "Na": 11, "S": 16, "Cl": 17, "Li": 3, "P": 15}


def qeq_table():
    rows = {}
    lines = [line for line in (DATA / "uff_qeq.tsv").read_text().splitlines() if line and not line.startswith("#")]
    for line in lines[1:]:
        label, chi, hardness, radius = line.split("\t")
        rows[label] = (float(chi), float(hardness), float(radius))
    return rows


def lammps_parameters(label, element):
    chi, hardness, radius = qeq_table()[label]
    z = ATOMIC_NUMBERS[element]
    n = next(p + 1 for p, end in enumerate(PERIOD_ENDS) if z <= end)
    zeta = LAMBDA * (2 * n + 1) / (2 * radius)
    eta = 2 * hardness
    gamma = min(SELF_REPULSION[n] * zeta, eta / COULOMB)
    return chi, eta, gamma


def build(box, components, seed):
    b = zelt.Builder(box_size=[box, box, box], seed=seed)
    for name, count, smiles in components:
        b.add_molecule_smiles(name, count, smiles)
    b.build()
    b.relax(steps=150, verbose=False)
    return b.get_system()


@pytest.fixture(scope="module")
def water_box():
    # 150 waters at about 1 g/cm³: a 16.5 Å cube.
    return build(16.5, [("water", 150, "O")], seed=7)


@pytest.fixture(scope="module")
def electrolyte_box():
    return build(
        18.0,
        [("ec", 18, "C1COC(=O)O1"), ("dmc", 18, "COC(=O)OC"), ("na", 4, "[Na+]"), ("cl", 4, "[Cl-]")],
        seed=11,
    )


def lammps_charges(system, directory):
    """Charges from LAMMPS's fix qeq/shielded on the atoms of `system`:
    one LAMMPS atom type per force-field label, positions wrapped into the
    orthogonal box, `run 0`, then the charges dumped by atom id."""
    np = requires("numpy")
    cell = np.asarray(system.get_cell())
    assert np.allclose(cell, np.diag(np.diag(cell))), "the builder's boxes are orthogonal"
    edges = np.diag(cell)
    labels = system.get_atom_types()
    symbols = system.get_chemical_symbols()
    types = sorted(set(labels))
    element = {label: symbol for label, symbol in zip(labels, symbols)}
    positions = np.asarray(system.get_positions()) % edges

    data = ["QEq comparison", "", f"{len(labels)} atoms", f"{len(types)} atom types", ""]
    for axis, edge in zip("xyz", edges):
        data.append(f"0.0 {edge!r} {axis}lo {axis}hi")
    data += ["", "Masses", ""]
    data += [f"{t + 1} 1.0 # {label}" for t, label in enumerate(types)]
    data += ["", "Atoms # charge", ""]
    for i, (label, p) in enumerate(zip(labels, positions)):
        data.append(f"{i + 1} {types.index(label) + 1} 0.0 {p[0]!r} {p[1]!r} {p[2]!r}")
    (directory / "qeq.data").write_text("\n".join(data) + "\n")

    params = []
    for t, label in enumerate(types):
        chi, eta, gamma = lammps_parameters(label, element[label])
        params.append(f"{t + 1} {chi!r} {eta!r} {gamma!r} 0.0 0.0  # {label}")
    (directory / "param.qeq").write_text("\n".join(params) + "\n")

    script = f"""units           metal
atom_style      charge
boundary        p p p
read_data       qeq.data
pair_style      zero {CUTOFF}
pair_coeff      * *
neighbor        1.0 bin
fix             qeq all qeq/shielded 1 {CUTOFF} 1.0e-10 1000 param.qeq
run             0
write_dump      all custom charges.dump id q modify sort id format float %.15g
"""
    (directory / "in.qeq").write_text(script)
    run = subprocess.run(
        [LMP, "-in", "in.qeq", "-log", "log.lammps", "-screen", "none"],
        cwd=directory,
        capture_output=True,
        text=True,
        timeout=600,
    )
    log = (directory / "log.lammps").read_text()
    assert run.returncode == 0, run.stdout + run.stderr + log
    assert "convergence failed" not in log, log
    lines = (directory / "charges.dump").read_text().splitlines()
    start = lines.index(next(line for line in lines if line.startswith("ITEM: ATOMS"))) + 1
    charges = [0.0] * len(labels)
    for line in lines[start:]:
        atom_id, q = line.split()
        charges[int(atom_id) - 1] = float(q)
    return charges


@needs_lmp
@pytest.mark.parametrize("box", ["water_box", "electrolyte_box"])
def test_system_total_equals_lammps_fix_qeq_shielded(box, request, tmp_path):
    requires("numpy")  # the charges come back as an array
    system = copy.copy(request.getfixturevalue(box))
    edge = system.get_cell()[0][0]
    assert edge < 2 * CUTOFF  # several images of one pair count
    expected = lammps_charges(system, tmp_path)
    system.assign_charges("qeq", total="system", cutoff=CUTOFF, coulomb="shielded")
    charges = list(system.get_charges())
    worst = max(abs(a - b) for a, b in zip(charges, expected))
    assert worst < 1e-3, f"largest difference {worst:.3g} e"
    # Both conserve the (zero) total; the charges are far from uniform.
    assert abs(sum(charges)) < 1e-8
    assert max(abs(q) for q in charges) > 0.3


@pytest.mark.parametrize("box", ["water_box", "electrolyte_box"])
def test_each_molecule_keeps_its_formal_charge_by_default(box, request):
    requires("numpy")  # the charges come back as an array
    system = copy.copy(request.getfixturevalue(box))
    system.assign_charges("qeq")
    charges = system.get_charges().tolist()
    formal = system.get_formal_charges().tolist()
    component = components_of(len(charges), system.get_bonds())
    sums, totals, sizes = {}, {}, {}
    for c, q, f in zip(component, charges, formal):
        sums[c] = sums.get(c, 0.0) + q
        totals[c] = totals.get(c, 0) + f
        sizes[c] = sizes.get(c, 0) + 1
    assert len(sums) >= 44
    for c in sums:
        assert math.isclose(sums[c], totals[c], abs_tol=1e-8), (c, sums[c], totals[c])
    # Ions alone keep their whole charge; everything else is polarised.
    for c, q, f in zip(component, charges, formal):
        if sizes[c] == 1:
            assert q == f
    assert min(charges) < -0.3 and max(charges) > 0.2


@pytest.mark.parametrize("box", ["water_box", "electrolyte_box"])
def test_periodic_charges_through_the_ewald_sums(box, request):
    """The default sums the periodic images as the energy methods do: by
    the mesh, equal to the direct Ewald sum; and a box beside a copy of
    itself (the same infinite lattice) gives each copy the box's charges,
    which a sum cut off at the cell's edge would not."""
    np = requires("numpy")
    system = request.getfixturevalue(box)
    charges = {}
    for coulomb in (None, "pme", "ewald", "shielded"):
        s = copy.copy(system)
        if coulomb is None:
            s.assign_charges("qeq")
        else:
            s.assign_charges("qeq", coulomb=coulomb)
        charges[coulomb] = s.get_charges()
    assert np.array_equal(charges[None], charges["pme"])
    assert np.abs(charges["pme"] - charges["ewald"]).max() < 1e-4
    # The tapered sum is another model: it halves the interaction at half
    # the cutoff. Close on average, up to 0.2 e apart on some atoms.
    difference = np.abs(charges["pme"] - charges["shielded"])
    assert difference.max() > 1e-2
    assert difference.mean() < 0.05

    double = copy.copy(system)
    double.stack(system, 0)
    double.assign_charges("qeq", coulomb="pme", coulomb_accuracy=1e-6)
    n = len(charges["pme"])
    tiled = double.get_charges()
    single = copy.copy(system)
    single.assign_charges("qeq", coulomb="pme", coulomb_accuracy=1e-6)
    assert np.abs(tiled[:n] - single.get_charges()).max() < 2e-5
    assert np.abs(tiled[n:] - single.get_charges()).max() < 2e-5
