"""Partial charges of System and Molecule: assign_charges with the formal,
Gasteiger and QEq methods, set_charges, get_formal_charges, and their
refusals (QEq's own comparison with LAMMPS is in test_qeq_lammps.py).

Gasteiger charges are compared with RDKit's ComputeGasteigerCharges over
both SMILES sets of tests/data. zelt builds each molecule from its SMILES,
and RDKit is handed that very graph (the same atoms in the same order, with
no implicit hydrogens, the same bond orders with aromatic bonds as given,
the same formal charges), read back through the MOL2 text that
``Molecule.to_file`` writes. RDKit sanitises it without its clean-up step,
which would rewrite hypervalent groups into a charge-separated form (a
different graph), and without re-perceiving aromaticity. Where RDKit's
charges are not finite (an atom without parameters), zelt refuses the
molecule, naming the atom.
"""
import copy
import math
import pickle

import pytest

import zelt
from conftest import ON_PYPY, requires
from smiles_sets import corpus, read_back, realworld

MOLECULES = [(name, smiles) for name, smiles in corpus()] + [(name, smiles) for name, _, smiles in realworld()]
TOLERANCE = 1e-4  # e

# Graphs of zelt's SMILES that RDKit's sanitisation refuses as they are,
# with the reason; the test checks that RDKit still refuses them.
RDKIT_REFUSES = {
    # zelt keeps the written Cl(=O)3 with chlorine of valence 7, which RDKit
    # refuses; its clean-up would make it [Cl+3]([O-])4, another graph.
    "perchlorate": "valence",
}


def rdkit_twin(molecule, path):
    """RDKit's molecule of zelt's graph: the same atoms, bonds and formal
    charges; None when RDKit refuses it (with its message)."""
    Chem = requires("rdkit.Chem")
    elements, _, bonds, _ = read_back(molecule, path)
    types = {1.0: Chem.BondType.SINGLE, 1.5: Chem.BondType.AROMATIC, 2.0: Chem.BondType.DOUBLE,
             3.0: Chem.BondType.TRIPLE}
    rw = Chem.RWMol()
    for element, formal in zip(elements, molecule.get_formal_charges().tolist()):
        atom = Chem.Atom("*" if element == "R" else element)
        atom.SetFormalCharge(formal)
        atom.SetNoImplicit(True)
        rw.AddAtom(atom)
    for i, j, order in bonds:
        rw.AddBond(i, j, types[order])
        if order == 1.5:
            rw.GetBondBetweenAtoms(i, j).SetIsAromatic(True)
            rw.GetAtomWithIdx(i).SetIsAromatic(True)
            rw.GetAtomWithIdx(j).SetIsAromatic(True)
    mol = rw.GetMol()
    flags = Chem.SanitizeFlags
    ops = flags.SANITIZE_ALL ^ flags.SANITIZE_CLEANUP ^ flags.SANITIZE_KEKULIZE ^ flags.SANITIZE_SETAROMATICITY
    try:
        Chem.SanitizeMol(mol, ops)
    except Exception as e:  # RDKit's sanitisation errors share no public base class
        return None, str(e)
    return mol, None


def gasteiger_of_rdkit(mol):
    AllChem = requires("rdkit.Chem.AllChem")
    AllChem.ComputeGasteigerCharges(mol)
    return [a.GetDoubleProp("_GasteigerCharge") for a in mol.GetAtoms()]


@pytest.mark.parametrize("name, smiles", MOLECULES, ids=[name for name, _ in MOLECULES])
def test_gasteiger_charges_are_rdkit_s(name, smiles, tmp_path):
    requires("numpy")
    requires("rdkit")
    molecule = zelt.Molecule.from_smiles(smiles)
    mol, refusal = rdkit_twin(molecule, tmp_path / "m.mol2")
    if name in RDKIT_REFUSES:
        assert mol is None and RDKIT_REFUSES[name] in refusal
        return
    assert mol is not None, refusal
    reference = gasteiger_of_rdkit(mol)
    before = molecule.__getstate__()
    if not all(math.isfinite(q) for q in reference):
        # RDKit has no parameters for an atom: zelt names it and changes nothing.
        blind = [a for a, q in zip(mol.GetAtoms(), reference) if not math.isfinite(q) and a.GetDegree() > 0]
        with pytest.raises(ValueError, match=r"atom \d+ \(element '\w+'\) has no Gasteiger parameters"):
            molecule.assign_charges("gasteiger")
        assert blind
        assert molecule.__getstate__() == before
        return
    molecule.assign_charges("gasteiger")
    charges = molecule.get_charges().tolist()
    worst = max(abs(a - b) for a, b in zip(charges, reference))
    assert worst <= TOLERANCE, (charges, reference)
    assert sum(charges) == pytest.approx(sum(molecule.get_formal_charges().tolist()), abs=1e-12)


def test_gasteiger_charges_of_rdkit_s_own_molecules():
    """RDKit's graphs (its Kekulé forms, aromaticity and charge-separated
    groups such as perchlorate's) read by from_rdkit give RDKit's charges."""
    requires("numpy")
    Chem = requires("rdkit.Chem")
    AllChem = requires("rdkit.Chem.AllChem")
    compared = 0
    for name, smiles in MOLECULES:
        mol = Chem.AddHs(Chem.MolFromSmiles(smiles))
        AllChem.Compute2DCoords(mol)
        reference = gasteiger_of_rdkit(mol)
        molecule = zelt.Molecule.from_rdkit(mol)
        if not all(math.isfinite(q) for q in reference):
            with pytest.raises(ValueError, match="has no Gasteiger parameters"):
                molecule.assign_charges("gasteiger")
            continue
        molecule.assign_charges("gasteiger")
        charges = molecule.get_charges().tolist()
        assert max(abs(a - b) for a, b in zip(charges, reference)) <= TOLERANCE, name
        compared += 1
    assert compared >= len(MOLECULES) - 10


def molecule_as_rdkit(smiles):
    Chem = requires("rdkit.Chem")
    AllChem = requires("rdkit.Chem.AllChem")
    mol = Chem.AddHs(Chem.MolFromSmiles(smiles))
    AllChem.Compute2DCoords(mol)
    return mol


def totals(values, members):
    """Sums of `values` per component, components in the order of their first atom."""
    order = list(dict.fromkeys(members))
    return [sum(v for v, m in zip(values, members) if m == c) for c in order]


@pytest.mark.parametrize("smiles, expected", [
    ("[NH3+]CC(=O)[O-]", [0]),
    ("[Na+].[Cl-]", [1, -1]),
    ("CC(=O)[O-]", [-1]),
    ("CC(=O)[O-].[Na+]", [-1, 1]),
    ("O=S(=O)([O-])[O-].[NH4+].[NH4+]", [-2, 1, 1]),
    ("NC(N)=[NH2+]", [1]),
    ("c1cc[nH+]cc1.[O-][N+](=O)c1ccccc1", [1, 0]),
])
@pytest.mark.parametrize("method", ["gasteiger", "qeq"])
def test_each_molecule_keeps_its_formal_charge(smiles, expected, method, tmp_path):
    requires("numpy")
    requires("rdkit")
    from conftest import components_of

    molecule = zelt.Molecule.from_smiles(smiles)
    elements, _, bonds, _ = read_back(molecule, tmp_path / "m.mol2")
    system = zelt.from_rdkit(molecule_as_rdkit(smiles))
    for obj, members in ((molecule, components_of(len(elements), bonds)),
                         (system, system.get_molecule_indices().tolist())):
        obj.assign_charges(method)
        charges, formal = obj.get_charges().tolist(), obj.get_formal_charges().tolist()
        assert totals(formal, members) == expected
        assert totals(charges, members) == pytest.approx(expected, abs=1e-12)
        # Ions without bonds keep their charge whole.
        for k, m in enumerate(members):
            if members.count(m) == 1:
                assert charges[k] == formal[k]


def test_a_packed_box_gets_the_charges_of_its_molecules():
    """Each molecule of a built box has the charges of the same molecule
    alone; the formal method restores the formal charges."""
    np = requires("numpy")
    builder = zelt.Builder(box_size=[18.0, 18.0, 18.0], seed=7)
    builder.add_molecule_smiles("gly", 3, "[NH3+]CC(=O)[O-]")
    builder.add_molecule_smiles("acetate", 2, "CC(=O)[O-]")
    builder.add_molecule_smiles("na", 2, "[Na+]")
    builder.add_molecule_smiles("water", 5, "O")
    system = builder.build()
    system.assign_charges("gasteiger")
    charges = system.get_charges()
    alone = {}
    for smiles in ("[NH3+]CC(=O)[O-]", "CC(=O)[O-]", "[Na+]", "O"):
        m = zelt.Molecule.from_smiles(smiles)
        m.assign_charges("gasteiger")
        alone[smiles] = m.get_charges()
    expected = np.concatenate([alone["[NH3+]CC(=O)[O-]"]] * 3 + [alone["CC(=O)[O-]"]] * 2 + [alone["[Na+]"]] * 2
                              + [alone["O"]] * 5)
    np.testing.assert_allclose(charges, expected, rtol=0, atol=1e-12)
    assert charges.sum() == pytest.approx(-2.0 + 2.0, abs=1e-10)
    system.assign_charges("formal")
    assert system.get_charges().tolist() == system.get_formal_charges().astype(float).tolist()
    assert system.get_formal_charges().tolist().count(-1) == 5


def test_bonds_name_atoms_by_their_index_fields(tmp_path):
    """A MOL2 file whose atom ids are out of order: the charges follow the
    atoms the bonds name."""
    requires("numpy")
    atoms = {1: ("C", 0.0), 2: ("O", 1.2), 3: ("H", -1.0), 4: ("H", 0.5)}
    order = [3, 1, 4, 2]  # file order: H, C, H, O
    lines = ["@<TRIPOS>MOLECULE", "formaldehyde", "4 3 1 0 0", "SMALL", "NO_CHARGES", "", "@<TRIPOS>ATOM"]
    for n in order:
        element, x = atoms[n]
        lines.append(f"{n:7d} {element}{n} {x:10.4f} {0.3 * n:10.4f} 0.0000 {element} 1 FOR 0.0000")
    lines += ["@<TRIPOS>BOND", "1 1 2 2", "2 1 3 1", "3 1 4 1",
              "@<TRIPOS>CRYSIN", "10.0 10.0 10.0 90.0 90.0 90.0 1 1", ""]
    path = tmp_path / "shuffled.mol2"
    path.write_text("\n".join(lines))
    system = zelt.System.from_file(str(path))
    system.assign_charges("gasteiger")
    shuffled = system.get_charges().tolist()
    plain = zelt.Molecule.from_smiles("C=O")  # C, O, H, H
    plain.assign_charges("gasteiger")
    c, o, h, _ = plain.get_charges().tolist()
    assert shuffled == pytest.approx([h, c, h, o], abs=1e-12)


def test_set_charges_takes_any_sequence_of_numbers_and_keeps_formal_charges():
    requires("numpy")
    import numpy as np

    molecule = zelt.Molecule.from_smiles("[NH3+]CC(=O)[O-]")
    formal = molecule.get_formal_charges().tolist()
    n = molecule.n_atoms
    for charges in ([0.1 * k for k in range(n)], tuple(range(n)), np.linspace(-1, 1, n),
                    np.arange(2 * n, dtype=np.float32)[::2], np.arange(n, dtype=np.int64)):
        molecule.set_charges(charges)
        assert molecule.get_charges().tolist() == np.asarray(charges, dtype=float).tolist()
        assert molecule.get_formal_charges().tolist() == formal
    system = zelt.from_rdkit(molecule_as_rdkit("CC(=O)[O-]"))
    system.set_charges([0.25] * system.n_atoms)
    assert system.get_charges().tolist() == [0.25] * system.n_atoms
    assert system.get_formal_charges().tolist() == [0, 0, 0, -1, 0, 0, 0]
    assert system.get_formal_charges().dtype == np.int64


def refusals():
    """(call, argument(s), exception, message) of calls that must change nothing."""
    nan, inf = float("nan"), float("inf")
    return [
        ("assign_charges", ("am1",), {}, ValueError, r"method must be one of 'formal', 'gasteiger', 'qeq', not 'am1'"),
        ("assign_charges", ("Gasteiger",), {}, ValueError, "method must be one of"),
        ("assign_charges", ("gasteiger",), {"total": "system"}, ValueError, r"total='system' is an option of "
                                                                            r"method 'qeq'"),
        ("assign_charges", ("formal",), {"cutoff": 12.0}, ValueError, r"cutoff=12.0 is an option of method 'qeq'"),
        ("assign_charges", ("gasteiger",), {"cutoff": nan}, ValueError, "option of method 'qeq'"),
        ("assign_charges", ("qeq",), {"total": "solvent"}, ValueError,
         r"total must be 'molecule' or 'system', not 'solvent'"),
        ("assign_charges", ("qeq",), {"cutoff": 0.0}, ValueError, r"cutoff must be a positive finite number of Å, not 0.0"),
        ("assign_charges", ("qeq",), {"cutoff": nan}, ValueError, r"cutoff must be a positive finite number of Å, not nan"),
        ("assign_charges", ("gasteiger",), {"coulomb": "ewald"}, ValueError,
         r"coulomb='ewald' is an option of method 'qeq'"),
        ("assign_charges", ("formal",), {"coulomb_accuracy": 1e-6}, ValueError,
         r"coulomb_accuracy=1e-06 is an option of method 'qeq'"),
        ("assign_charges", ("qeq",), {"coulomb": "dsf"}, ValueError,
         r"coulomb must be 'pme', 'ewald' or 'shielded', not 'dsf'"),
        ("assign_charges", ("qeq",), {"coulomb_accuracy": 1.0}, ValueError,
         r"coulomb_accuracy must lie between 1e-10 and 1, not 1.0"),
        ("assign_charges", ("qeq",), {"coulomb_accuracy": nan}, ValueError,
         r"coulomb_accuracy must lie between 1e-10 and 1, not nan"),
        ("assign_charges", ("qeq",), {"coulomb_accuracy": 1e-12}, ValueError,
         r"coulomb_accuracy must lie between 1e-10 and 1, not 1e-12"),
        ("assign_charges", ("qeq",), {"coulomb": None}, TypeError, "argument 'coulomb' must be a str"),
        ("assign_charges", (3,), {}, TypeError, "argument 'method' must be a str"),
        ("assign_charges", ("formal", "molecule"), {}, TypeError, r"takes at most 1 positional argument \(2 given\)"),
        ("set_charges", ([0.0, 1.0],), {}, ValueError, r"shape \(7,\), not \(2,\)"),
        ("set_charges", ([[0.0] * 7],), {}, ValueError, r"shape \(7,\), not \(1, 7\)"),
        ("set_charges", ([0.0] * 6 + [nan],), {}, ValueError, r"charges\[6\] is not a finite number: nan"),
        ("set_charges", ([inf] + [0.0] * 6,), {}, ValueError, r"charges\[0\] is not a finite number: inf"),
        ("set_charges", (["a"] * 7,), {}, ValueError, "charges must be a sequence of numbers"),
        ("set_charges", ("0123456",), {}, ValueError, "charges must be a sequence of numbers, not 'str'"),
        ("set_charges", ([None] * 7,), {}, ValueError, "sequence of numbers|not a finite number"),
        ("set_charges", ((),), {}, ValueError, r"shape \(7,\), not \(0,\)"),
    ]


@pytest.mark.parametrize("kind", ["Molecule", "System"])
@pytest.mark.parametrize("call, args, kwargs, error, message", refusals(),
                         ids=[f"{c[0]}-{k}" for k, c in enumerate(refusals())])
def test_refusals_change_nothing(kind, call, args, kwargs, error, message, tmp_path):
    molecule = zelt.Molecule.from_smiles("CC(=O)[O-]")  # 7 atoms
    if kind == "Molecule":
        obj = molecule
    else:
        molecule.to_file(str(tmp_path / "acetate.mol2"))
        obj = zelt.System.from_file(str(tmp_path / "acetate.mol2"))
    obj.set_charges([-0.1, 0.2, -0.3, 0.4, -0.5, 0.6, -0.3])
    before = obj.__getstate__()
    with pytest.raises(error, match=message):
        getattr(obj, call)(*args, **kwargs)
    assert obj.__getstate__() == before


def test_atoms_without_parameters_are_named_and_nothing_changes():
    molecule = zelt.Molecule.from_smiles("c1cc[se]c1")
    before = molecule.__getstate__()
    with pytest.raises(ValueError, match=r"atom 3 \(element 'Se'\) has no Gasteiger parameters \(sp2\)"):
        molecule.assign_charges("gasteiger")
    assert molecule.__getstate__() == before
    # A metal ion without bonds needs none.
    ions = zelt.Molecule.from_smiles("[Cu+2].[Cl-].[Cl-]")
    ions.set_charges([0.5, -0.25, -0.25])
    expected = copy.deepcopy(ions)
    expected.set_charges([2.0, -1.0, -1.0])
    ions.assign_charges("gasteiger")
    assert ions.__getstate__() == expected.__getstate__()


def test_pickles_and_copies_keep_charges_and_formal_charges():
    requires("numpy")
    system = zelt.from_rdkit(molecule_as_rdkit("[NH3+]CC(=O)[O-].[Na+].[Cl-]"))
    molecule = zelt.Molecule.from_smiles("[NH3+]CC(=O)[O-]")
    for obj in (system, molecule):
        obj.assign_charges("gasteiger")
        charges, formal = obj.get_charges().tolist(), obj.get_formal_charges().tolist()
        assert any(f != 0 for f in formal) and any(q != round(q) for q in charges)
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            back = pickle.loads(pickle.dumps(obj, protocol=protocol))
            assert back.get_charges().tolist() == charges
            assert back.get_formal_charges().tolist() == formal
        for clone in (copy.copy(obj), copy.deepcopy(obj)):
            assert clone.get_charges().tolist() == charges
            assert clone.get_formal_charges().tolist() == formal


def test_partial_charges_do_not_change_the_typing(tmp_path):
    # Partial charges stand beside the formal ones: a water oxygen at -0.834 e
    # (from set_charges or a MOL2 file) is still neutral water's O_3, and an
    # acetate's oxygens keep the charge of their Lewis structure.
    for smiles, partial in (("O", {"O": -0.834, "H": 0.417}), ("CC(=O)[O-]", {"C": 0.1, "O": -0.6, "H": 0.05})):
        m = zelt.Molecule.from_smiles(smiles, seed=2)
        types = m.get_atom_types()
        formal = list(m.get_formal_charges()) if not ON_PYPY else None
        b = zelt.Builder(box_size=[20.0, 20.0, 20.0])
        b.add_molecule(m, 1)
        s = b.build()
        s.set_charges([partial[e] for e in s.get_chemical_symbols()])
        assert s.get_atom_types() == types
        path = str(tmp_path / "charged.mol2")
        s.to_file(path)
        again = zelt.System.from_file(path)
        assert again.get_atom_types() == types
        if not ON_PYPY:
            assert list(s.get_formal_charges()) == formal
            # A file's charges are partial, not formal, unless whole numbers.
            assert list(again.get_formal_charges()) == [0] * len(again)
