"""zelt's force field is RDKit's UFF: the same atom types, the same energy
and the same forces, molecule by molecule.

Each molecule of tests/data/uff_reference.tsv is built by RDKit (hydrogens
added, embedded from a fixed seed, minimised with RDKit's UFF), and zelt
reads that very molecule (``Molecule.from_rdkit``, ``zelt.from_rdkit``: the
same atoms in the same order, RDKit's bond orders with 1.5 for aromatic
bonds, its formal charges and its coordinates). Both sides then evaluate
the same graph at the same coordinates: RDKit's minimum, and that minimum
with every coordinate moved by a seeded random amount of up to 0.15 Å.

RDKit's side is ``UFFGetMoleculeForceField`` with interactions between
fragments (salts) and a van der Waals threshold that reaches every pair: the
molecule alone, all non-bonded pairs beyond 1-3 in full. zelt's side is the
``Molecule`` energy calls (the molecule alone by construction) and a
``System`` holding the molecule in a 1000 Å cube, with a cutoff whose
switching starts beyond the largest distance in the molecule.

Tolerances: energies agree within 1e-6 relative or 1e-6 kcal/mol absolute,
whichever is larger. Forces agree with RDKit's negative gradient in the max
norm: the largest difference of a component is at most 1e-5 times the
largest component of RDKit's gradient, or 1e-5 kcal/mol/Å where that
gradient is smaller than 1 kcal/mol/Å (at RDKit's minimum the gradient
nearly vanishes, and a tolerance relative to it alone would ask for more
digits than either side computes).

RDKit's atom labels are read back from the constants RDKit assigns (its
typing has no Python accessor): an atom's label is the row of the UFF table
(data/uff_params.tsv) of its element whose x1 and D1 give RDKit's van der
Waals constants of the atom with itself, whose theta0 is that of RDKit's
angles centred on the atom, and whose r1 and chi give, with a row left for
each neighbour, RDKit's rest length of every bond. Rows that agree in all of
these (P_3+5 and P_3+q) are equally RDKit's.

Where RDKit departs from the published UFF, the reference is RDKit's: its
typing (resonant R labels for conjugated sp2 C, N, O and S: amide and
carboxylate oxygens are O_R, nitro and guanidinium nitrogens N_R), its angle
forms by the centre's hybridization (the trigonal form for every sp2
centre), and its torsion cases by hybridization and group. The one
exception is RDKit's gradient at group-15 inversion centres, which is not
the gradient of its own energy (see GROUP_15_INVERSION).
"""

import functools
import math
import pathlib
import re
import zlib

import pytest

import zelt
from conftest import requires
from smiles_sets import corpus, realworld

ROOT = pathlib.Path(__file__).resolve().parents[2]
TABLE = ROOT / "tests" / "data" / "uff_reference.tsv"
PARAMS = ROOT / "data" / "uff_params.tsv"

ENERGY_RTOL = 1e-6
ENERGY_ATOL = 1e-6  # kcal/mol
FORCE_RTOL = 1e-5
FORCE_FLOOR = 1.0  # kcal/mol/Å: the gradient scale below which FORCE_RTOL is absolute
DISPLACEMENT = 0.15  # Å, the largest move of a coordinate in the distorted geometry

# RDKit keeps a non-bonded pair when it is closer than this many times x_ij
# (about 3.9 Å for C-C): far past any pair of these molecules.
VDW_THRESHOLD = 100.0
BOX = 1000.0  # Å, the cube of the System route
SYSTEM_CUTOFF = 300.0  # Å; switching from 270 Å, below half the cube


def read_table():
    lines = [line for line in TABLE.read_text().splitlines() if line and not line.startswith("#")]
    header = lines[0].split("\t")
    return [dict(zip(header, line.split("\t"))) for line in lines[1:]]


MOLECULES = read_table()
NAMES = [m["name"] for m in MOLECULES]
SMILES = {m["name"]: m["smiles"] for m in MOLECULES}


def read_params():
    rows = {}
    for line in PARAMS.read_text().splitlines():
        if line.startswith("#") or line.startswith("label\t"):
            continue
        label, *values = line.split("\t")
        rows[label] = dict(zip(("r1", "theta0", "x1", "d1", "zeta", "z1", "chi", "v_sp3"), map(float, values)))
    return rows


def element_of(label):
    """The element of a table label: "S" of "S_3+2", "Si" of "Si3", "Cl" of "Cl"."""
    return re.match(r"[A-Z][a-z]*", label).group(0)


# ---------------------------------------------------------------- RDKit side


def seed_of(name):
    return zlib.crc32(name.encode()) & 0x7FFFFFFF


def rdkit_force_field(mol):
    AllChem = requires("rdkit.Chem.AllChem")
    return AllChem.UFFGetMoleculeForceField(mol, vdwThresh=VDW_THRESHOLD, ignoreInterfragInteractions=False)


def smallest_bond_angle(mol):
    """The smallest angle between two bonds of an atom, in degrees."""
    np = requires("numpy")
    x = mol.GetConformer().GetPositions()
    smallest = 180.0
    for atom in mol.GetAtoms():
        c = atom.GetIdx()
        arms = [x[n.GetIdx()] - x[c] for n in atom.GetNeighbors()]
        arms = [a / np.linalg.norm(a) for a in arms]
        for p in range(len(arms)):
            for q in range(p + 1, len(arms)):
                smallest = min(smallest, math.degrees(math.acos(max(-1.0, min(1.0, float(arms[p] @ arms[q]))))))
    return smallest


@functools.lru_cache(maxsize=None)
def minimum(name):
    """RDKit's molecule at RDKit's UFF minimum (a fresh copy is made by
    each user that changes it).

    RDKit's UFF can fold two bonds of a trigonal centre onto each other: its
    angle term there, 1 - cos 3θ, is as low at 0° as at 120°, and atoms two
    bonds apart have no van der Waals term. The nitrate of ethylammonium
    nitrate folds so from most seeds (pulled by the cation's hydrogens).
    Such a minimum is no molecule, and the inversion term is undefined on it
    (the plane of two collinear bonds), so the next seed is taken until no
    bond angle is below 30°."""
    Chem = requires("rdkit.Chem")
    AllChem = requires("rdkit.Chem.AllChem")
    for attempt in range(30):
        mol = Chem.AddHs(Chem.MolFromSmiles(SMILES[name]))
        assert AllChem.EmbedMolecule(mol, randomSeed=seed_of(name) + attempt) == 0, name
        AllChem.UFFOptimizeMolecule(mol, maxIters=20000, vdwThresh=VDW_THRESHOLD,
                                    ignoreInterfragInteractions=False)
        if smallest_bond_angle(mol) > 30.0:
            return mol
    pytest.fail(f"{name}: RDKit's minimum folds a bond angle from every seed tried")


def at_positions(mol, positions):
    """A copy of `mol` whose conformer holds `positions`."""
    Chem = requires("rdkit.Chem")
    Point3D = requires("rdkit.Geometry").Point3D
    out = Chem.Mol(mol)
    conformer = out.GetConformer()
    for i, (x, y, z) in enumerate(positions):
        conformer.SetAtomPosition(i, Point3D(float(x), float(y), float(z)))
    return out


@functools.lru_cache(maxsize=None)
def geometry(name, which):
    """The molecule at RDKit's minimum, or distorted from it."""
    mol = minimum(name)
    if which == "minimum":
        return mol
    np = requires("numpy")
    x = mol.GetConformer().GetPositions()
    rng = np.random.default_rng(seed_of(name))
    return at_positions(mol, x + rng.uniform(-DISPLACEMENT, DISPLACEMENT, size=x.shape))


# A three-coordinate P, As, Sb or Bi: an inversion centre whose term has a
# cos 2ω component. RDKit's analytic gradient of that component has the
# wrong sign (rdkit/rdkit#9229), so that CalcGrad is not the gradient of
# CalcEnergy on such molecules; there RDKit's energy is differentiated
# numerically (errors near 1e-9 kcal/mol/Å with this step).
GROUP_15_INVERSION = "[P,As,Sb,Bi;D3]"
STEP = 1e-5  # Å, of the central differences


def rdkit_energy_and_gradient(mol):
    np = requires("numpy")
    Chem = requires("rdkit.Chem")
    ff = rdkit_force_field(mol)
    if not mol.HasSubstructMatch(Chem.MolFromSmarts(GROUP_15_INVERSION)):
        return ff.CalcEnergy(), np.array(ff.CalcGrad()).reshape(-1, 3)
    x = np.array(ff.Positions(), dtype=float)
    gradient = np.zeros_like(x)
    for k in range(len(x)):
        for sign in (1.0, -1.0):
            moved = x.copy()
            moved[k] += sign * STEP
            gradient[k] += sign * ff.CalcEnergy(moved.tolist()) / (2.0 * STEP)
    return ff.CalcEnergy(x.tolist()), gradient.reshape(-1, 3)


@functools.lru_cache(maxsize=None)
def rdkit_labels(name):
    """RDKit's label of every atom, as the set of table rows that give
    RDKit's constants for it (see the module's docstring)."""
    helpers = requires("rdkit.Chem.rdForceFieldHelpers")
    mol = minimum(name)
    rows = read_params()
    candidates = []
    for atom in mol.GetAtoms():
        i = atom.GetIdx()
        x1, d1 = helpers.GetUFFVdWParams(mol, i, i)
        keep = {label for label, p in rows.items()
                if element_of(label) == atom.GetSymbol() and math.isclose(p["x1"], x1, abs_tol=1e-9)
                and math.isclose(p["d1"], d1, abs_tol=1e-9)}
        neighbours = [n.GetIdx() for n in atom.GetNeighbors()]
        if len(neighbours) >= 2:
            theta0 = helpers.GetUFFAngleBendParams(mol, neighbours[0], i, neighbours[1])[1]
            keep = {label for label in keep if math.isclose(rows[label]["theta0"], theta0, abs_tol=1e-9)}
        candidates.append(keep)

    def rest_length(p, q, order):
        # The published rule: bond-order and electronegativity corrections.
        r_bo = -0.1332 * (p["r1"] + q["r1"]) * math.log(order)
        r_en = (p["r1"] * q["r1"] * (math.sqrt(p["chi"]) - math.sqrt(q["chi"])) ** 2
                / (p["chi"] * p["r1"] + q["chi"] * q["r1"]))
        return p["r1"] + q["r1"] + r_bo - r_en

    bonds = []
    for bond in mol.GetBonds():
        i, j = bond.GetBeginAtomIdx(), bond.GetEndAtomIdx()
        bonds.append((i, j, bond.GetBondTypeAsDouble(), helpers.GetUFFBondStretchParams(mol, i, j)[1]))
    changed = True
    while changed:
        changed = False
        for i, j, order, r0 in bonds:
            for a, b in ((i, j), (j, i)):
                keep = {label for label in candidates[a]
                        if any(math.isclose(rest_length(rows[label], rows[other], order), r0, abs_tol=1e-9)
                               for other in candidates[b])}
                if keep != candidates[a]:
                    candidates[a] = keep
                    changed = True
    return candidates


# ---------------------------------------------------------------- zelt side


def alone_in_a_big_cube(mol):
    """The molecule as a System alone in a cube of BOX Å. from_rdkit gives a
    20 Å cube; stacking an empty system of the remaining edge along each
    axis grows it (stack moves only the atoms it adds, here none)."""
    np = requires("numpy")
    system = zelt.from_rdkit(mol)
    pad = zelt.System.from_arrays([], np.zeros((0, 3)), cell=[BOX - 20.0] * 3)
    for axis in range(3):
        system.stack(pad, axis)
    assert np.array_equal(system.get_cell(), BOX * np.eye(3))
    return system


def zelt_evaluation(mol, route):
    """(energy, terms, forces) of zelt for the molecule, by the route."""
    np = requires("numpy")
    if route == "molecule":
        m = zelt.Molecule.from_rdkit(mol)
        return m.compute_energy(), m.compute_energy_terms(), m.compute_forces()
    system = alone_in_a_big_cube(mol)
    x = system.get_positions()
    reach = max(np.linalg.norm(x[:, None, :] - x[None, :, :], axis=-1).max(), 0.0)
    assert reach < 0.9 * SYSTEM_CUTOFF  # no pair is switched
    return (system.compute_energy(cutoff=SYSTEM_CUTOFF), system.compute_energy_terms(cutoff=SYSTEM_CUTOFF),
            system.compute_forces(cutoff=SYSTEM_CUTOFF))


def energy_difference(ours, theirs):
    """The difference, and whether it is within the energy tolerance."""
    diff = ours - theirs
    return diff, abs(diff) <= max(ENERGY_RTOL * abs(theirs), ENERGY_ATOL)


def force_difference(forces, gradient):
    """The largest component difference from -gradient, the scale it is
    measured against, and whether it is within the force tolerance."""
    np = requires("numpy")
    worst = float(np.abs(forces + gradient).max()) if len(forces) else 0.0
    scale = max(float(np.abs(gradient).max()) if len(gradient) else 0.0, FORCE_FLOOR)
    return worst, scale, worst <= FORCE_RTOL * scale


# ---------------------------------------------------------------- the set itself


# Chemistry the set must hold, as SMARTS matched on RDKit's molecules.
COVERAGE = {
    "cyclopentane ring": "[CH2;R]1[CH2;R][CH2;R][CH2;R][CH2;R]1",
    "tetrahydrofuran ring": "[CH2;R]1[CH2;R][CH2;R][O;R][CH2;R]1",
    "amide": "[CX3](=O)[NX3]",
    "ester": "[CX3](=O)[OX2][#6]",
    "carboxylic acid": "[CX3](=O)[OX2H1]",
    "carboxylate": "[CX3](=O)[O-]",
    "ammonium": "[NX4+]",
    "benzene ring": "c1ccccc1",
    "aromatic nitrogen": "[n]",
    "aromatic oxygen": "[o]",
    "aromatic sulfur": "[s]",
    "fluorine": "[F]",
    "chlorine": "[Cl]",
    "bromine": "[Br]",
    "iodine": "[I]",
    "thiol": "[SX2H1][#6]",
    "thioether": "[#6][SX2][#6]",
    "sulfoxide": "[#6][SX3](=O)[#6]",
    "sulfone": "[#6][SX4](=O)(=O)[#6]",
    "sulfonamide": "[SX4](=O)(=O)[NX3]",
    "phosphate": "[PX4](=O)([OX2,O-])([OX2,O-])[OX2,O-]",
    "phosphine": "[PX3]([#6])([#6])[#6]",
    "nitrile": "[CX2]#[NX1]",
    "nitro": "[N+](=O)[O-]",
    "alkene": "[CX3]=[CX3]",
    "alkyne": "[CX2]#[CX2]",
}
SALT_IONS = ("[Na+]", "[K+]", "[Cl-]", "[Br-]")


def test_the_set_spans_the_chemistry_and_rdkit_types_it():
    Chem = requires("rdkit.Chem")
    AllChem = requires("rdkit.Chem.AllChem")
    assert len(MOLECULES) >= 60 and len(set(NAMES)) == len(NAMES)
    # The molecules taken from the SMILES sets are theirs, name and string.
    sets = {"corpus": dict(corpus()), "realworld": {name: smiles for name, _, smiles in realworld()}}
    for m in MOLECULES:
        source = sets.get(m["source"])
        assert source is not None or m["source"] == "added", m
        if source is not None:
            assert source.get(m["name"]) == m["smiles"], m
    assert {m["source"] for m in MOLECULES} == {"corpus", "realworld", "added"}
    mols = {name: Chem.AddHs(Chem.MolFromSmiles(SMILES[name])) for name in NAMES}
    assert [n for n, mol in mols.items() if not AllChem.UFFHasAllMoleculeParams(mol)] == []
    missing = [what for what, smarts in COVERAGE.items()
               if not any(mol.HasSubstructMatch(Chem.MolFromSmarts(smarts)) for mol in mols.values())]
    assert missing == []
    for ion in SALT_IONS:  # in a salt: a dot-separated SMILES with a counter-ion
        assert any("." in SMILES[n] and ion in SMILES[n].split(".") for n in NAMES), ion


# ---------------------------------------------------------------- atom types


@pytest.mark.parametrize("name", NAMES)
def test_atom_types_are_rdkits(name):
    mol = minimum(name)
    expected = rdkit_labels(name)
    # RDKit's constants are those of some row for every atom.
    assert all(expected), [(i, a.GetSymbol()) for i, a in enumerate(mol.GetAtoms()) if not expected[i]]
    for route, types in (("Molecule", zelt.Molecule.from_rdkit(mol).get_atom_types()),
                         ("System", zelt.from_rdkit(mol).get_atom_types())):
        assert len(types) == mol.GetNumAtoms()
        differ = [f"atom {i} ({mol.GetAtomWithIdx(i).GetSymbol()}): zelt {ours}, RDKit {' or '.join(sorted(theirs))}"
                  for i, (ours, theirs) in enumerate(zip(types, expected)) if ours not in theirs]
        assert not differ, f"{route}: " + "; ".join(differ)


# ---------------------------------------------------------------- energies and forces


@pytest.mark.parametrize("route", ["molecule", "system"])
@pytest.mark.parametrize("which", ["minimum", "distorted"])
@pytest.mark.parametrize("name", NAMES)
def test_energy_and_forces_are_rdkits(name, which, route):
    mol = geometry(name, which)
    energy, gradient = rdkit_energy_and_gradient(mol)
    ours, terms, forces = zelt_evaluation(mol, route)
    assert forces.shape == gradient.shape
    assert terms["total"] == pytest.approx(ours, rel=1e-12, abs=1e-12)
    diff, energy_ok = energy_difference(ours, energy)
    worst, scale, forces_ok = force_difference(forces, gradient)
    assert energy_ok and forces_ok, (
        f"energy: zelt {ours:.9f}, RDKit {energy:.9f} kcal/mol (difference {diff:.3e}); "
        f"forces: largest difference {worst:.3e} kcal/mol/Å against a gradient scale of {scale:.3e}; "
        f"zelt terms {terms}")


def test_ethane_torsion_barrier_is_rdkits():
    """Eclipsed minus staggered ethane, from RDKit's minimum: one methyl
    group turned rigidly about the C-C axis, and the eclipsed molecule
    relaxed by RDKit with its H-C-C-H dihedral held at 0°. (RDKit's UFF puts
    the barrier near 2.9 kcal/mol: 2.97 rigid, 2.92 relaxed.)"""
    Chem = requires("rdkit.Chem")
    AllChem = requires("rdkit.Chem.AllChem")
    transforms = requires("rdkit.Chem.rdMolTransforms")
    staggered = Chem.AddHs(Chem.MolFromSmiles("CC"))
    assert AllChem.EmbedMolecule(staggered, randomSeed=seed_of("ethane")) == 0
    AllChem.UFFOptimizeMolecule(staggered, maxIters=20000, vdwThresh=VDW_THRESHOLD)
    h1, h2 = (next(n.GetIdx() for n in staggered.GetAtomWithIdx(c).GetNeighbors() if n.GetAtomicNum() == 1)
              for c in (0, 1))
    rigid = Chem.Mol(staggered)
    transforms.SetDihedralDeg(rigid.GetConformer(), h1, 0, 1, h2, 0.0)
    ff = rdkit_force_field(rigid)
    ff.UFFAddTorsionConstraint(h1, 0, 1, h2, False, 0.0, 0.0, 1e4)
    ff.Minimize(maxIts=20000)
    relaxed = at_positions(rigid, [ff.Positions()[3 * i:3 * i + 3] for i in range(rigid.GetNumAtoms())])
    assert abs(transforms.GetDihedralDeg(relaxed.GetConformer(), h1, 0, 1, h2)) < 0.01

    def energies(mol):
        return rdkit_force_field(mol).CalcEnergy(), zelt.Molecule.from_rdkit(mol).compute_energy()

    base = energies(staggered)
    for eclipsed in (rigid, relaxed):
        top = energies(eclipsed)
        rdkit_barrier, zelt_barrier = top[0] - base[0], top[1] - base[1]
        assert 2.5 < rdkit_barrier < 3.5
        assert zelt_barrier == pytest.approx(rdkit_barrier, abs=0.05)


# ---------------------------------------------------------------- term by term

# Molecules whose heavy atoms are all sp3 centres outside three- and
# four-membered rings, with no bond between two oxygens or two sulfurs:
# every angle has UFF's general cosine form and every torsion the threefold
# sp3-sp3 form, so that RDKit's constants give each term's energy.
SP3_MOLECULES = ["ethanol", "dimethyl_ether", "hexane", "cyclopentane", "cyclohexane", "tetrahydrofuran",
                 "morpholine", "piperidine", "methanethiol", "dimethyl_sulfide", "trifluoroethanol",
                 "neopentane", "glucose_ring", "iodomethane", "chloroform"]
# Molecules whose bond and van der Waals terms are checked (any chemistry).
TERM_MOLECULES = SP3_MOLECULES + ["benzene", "pyridine", "acetamide", "dimethyl_sulfone", "trimethyl_phosphate",
                                  "acrylonitrile", "nitrobenzene", "sodium_benzoate", "lithium_triflate"]


def rdkit_terms(mol, sp3):
    """The bond and van der Waals energies (any molecule) and, for an sp3
    molecule, the angle and torsion energies, from RDKit's constants."""
    np = requires("numpy")
    Chem = requires("rdkit.Chem")
    helpers = requires("rdkit.Chem.rdForceFieldHelpers")
    x = mol.GetConformer().GetPositions()
    out = {"bond": 0.0, "vdw": 0.0, "angle": 0.0, "torsion": 0.0}
    for bond in mol.GetBonds():
        i, j = bond.GetBeginAtomIdx(), bond.GetEndAtomIdx()
        kb, r0 = helpers.GetUFFBondStretchParams(mol, i, j)
        out["bond"] += 0.5 * kb * (np.linalg.norm(x[i] - x[j]) - r0) ** 2
    # Pairs three or more bonds apart, and pairs in different fragments.
    topological = Chem.GetDistanceMatrix(mol)
    n = mol.GetNumAtoms()
    for i in range(n):
        for j in range(i + 1, n):
            if 0 < topological[i, j] < 3:
                continue
            x_ij, d_ij = helpers.GetUFFVdWParams(mol, i, j)
            s6 = (x_ij / np.linalg.norm(x[i] - x[j])) ** 6
            out["vdw"] += d_ij * (s6 * s6 - 2.0 * s6)
    if not sp3:
        return out
    for centre in mol.GetAtoms():
        c = centre.GetIdx()
        nb = [a.GetIdx() for a in centre.GetNeighbors()]
        for p in range(len(nb)):
            for q in range(p + 1, len(nb)):
                ka, theta0 = helpers.GetUFFAngleBendParams(mol, nb[p], c, nb[q])
                t0 = math.radians(theta0)
                c2 = 1.0 / (4.0 * math.sin(t0) ** 2)
                c1 = -4.0 * c2 * math.cos(t0)
                c0 = c2 * (2.0 * math.cos(t0) ** 2 + 1.0)
                u, v = x[nb[p]] - x[c], x[nb[q]] - x[c]
                cos_t = float(np.dot(u, v) / (np.linalg.norm(u) * np.linalg.norm(v)))
                out["angle"] += ka * (c0 + c1 * cos_t + c2 * (2.0 * cos_t * cos_t - 1.0))
    transforms = requires("rdkit.Chem.rdMolTransforms")
    for bond in mol.GetBonds():
        j, k = bond.GetBeginAtomIdx(), bond.GetEndAtomIdx()
        outer_j = [a.GetIdx() for a in mol.GetAtomWithIdx(j).GetNeighbors() if a.GetIdx() != k]
        outer_k = [a.GetIdx() for a in mol.GetAtomWithIdx(k).GetNeighbors() if a.GetIdx() != j]
        torsions = [(i, l) for i in outer_j for l in outer_k]
        for i, l in torsions:
            v = helpers.GetUFFTorsionParams(mol, i, j, k, l)
            phi = math.radians(transforms.GetDihedralDeg(mol.GetConformer(), i, j, k, l))
            # The barrier shared among the torsions about the bond.
            out["torsion"] += v / (2.0 * len(torsions)) * (1.0 + math.cos(3.0 * phi))
    return out


@pytest.mark.parametrize("name", TERM_MOLECULES)
def test_term_energies_are_rdkits(name):
    """Bond rest lengths and constants, natural angles and angle constants,
    torsion barriers and van der Waals distances and depths, each seen in the
    energy of its term at the distorted geometry."""
    Chem = requires("rdkit.Chem")
    mol = geometry(name, "distorted")
    sp3 = name in SP3_MOLECULES
    expected = rdkit_terms(mol, sp3)
    if sp3:
        # The molecule is what the list says, and the terms rebuilt from
        # RDKit's constants add up to RDKit's own energy.
        assert all(a.GetHybridization() == Chem.HybridizationType.SP3 for a in mol.GetAtoms() if a.GetDegree() > 1)
        assert not mol.HasSubstructMatch(Chem.MolFromSmarts("[O,S]~[O,S]"))
        assert all(len(ring) > 4 for ring in mol.GetRingInfo().AtomRings())
        total, _ = rdkit_energy_and_gradient(mol)
        assert sum(expected.values()) == pytest.approx(total, rel=1e-9, abs=1e-9)
    terms = zelt.Molecule.from_rdkit(mol).compute_energy_terms()
    checked = ("bond", "vdw", "angle", "torsion") if sp3 else ("bond", "vdw")
    differ = [f"{k}: zelt {terms[k]:.9f}, RDKit {expected[k]:.9f}" for k in checked
              if not energy_difference(terms[k], expected[k])[1]]
    assert not differ, "; ".join(differ)
    if sp3:
        assert terms["planarity"] == 0.0
