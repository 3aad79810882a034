"""Polymers as asked for: the tacticity of vinyl chains measured on the built
coordinates (the dyads' geometry, and RDKit's perception of the centres as
an independent reference), the recipe keys and the mistakes refused."""
import copy
import pickle

import pytest

import zelt
from conftest import requires, write_text

PS = "*CC(*)c1ccccc1"
PP = "*CC(*)C"
PMMA = "*CC(C)(*)C(=O)OC"


def _neighbours(system):
    symbols = system.get_chemical_symbols()
    out = [[] for _ in symbols]
    for i, j, _ in system.get_bonds():
        out[int(i)].append(int(j))
        out[int(j)].append(int(i))
    return out


def _backbone_centres(system, unit_ranges):
    """For each chain (its units' atom ranges), the backbone centre of each
    middle unit of a vinyl chain "*CC(*)X" with its neighbours: (centre,
    before, after, side) = the unit's atom bonded to the next unit, the
    unit's atom bonded to the previous unit, the next unit's atom, and of
    its other heavy neighbours the one with most heavy neighbours (the
    ring, the ester carbon, the methyl of polypropylene)."""
    symbols = system.get_chemical_symbols()
    near = _neighbours(system)
    heavy = [s != "H" for s in symbols]
    result = []
    for bounds in unit_ranges:
        owner = {}
        for k, (lo, hi) in enumerate(bounds):
            for a in range(lo, hi):
                owner[a] = k
        centres = []
        for k in range(1, len(bounds) - 1):
            lo, hi = bounds[k]
            tail = [a for a in range(lo, hi) if any(owner.get(n) == k + 1 for n in near[a])]
            head = [a for a in range(lo, hi) if any(owner.get(n) == k - 1 for n in near[a])]
            assert len(tail) == 1 and len(head) == 1
            c, before = tail[0], head[0]
            after = [n for n in near[c] if owner.get(n) == k + 1][0]
            assert before in near[c]
            side = [n for n in near[c] if heavy[n] and n not in (before, after)]
            side.sort(key=lambda n: -sum(heavy[x] for x in near[n]))
            centres.append((c, before, after, side[0]))
        result.append(centres)
    return result


def _unit_ranges(builder):
    """The atom range of each unit of each chain (Builder.chains)."""
    return [list(zip(c["unit_starts"], c["unit_starts"][1:] + [c["first_atom"] + c["n_atoms"]]))
            for c in builder.chains]


def _hands(system, centres):
    """The hand of each centre: the sign of the volume spanned by its bonds to
    the backbone atom before it, the one after it and its side atom
    (minimum image in the orthorhombic box)."""
    np = requires("numpy")
    x = np.asarray(system.get_positions())
    edge = np.diag(np.asarray(system.get_cell()))

    def image(d):
        return d - edge * np.round(d / edge)

    return [[1 if np.dot(np.cross(image(x[b] - x[c]), image(x[a] - x[c])), image(x[s] - x[c])) > 0 else -1
             for c, b, a, s in chain] for chain in centres]


def _meso_fraction(hands):
    pairs = [(h[k], h[k + 1]) for h in hands for k in range(len(h) - 1)]
    return sum(a == b for a, b in pairs) / len(pairs)


def _tactic_build(unit, chains, degree, seed=3, **kw):
    b = zelt.Builder(box_size=[150.0, 150.0, 150.0], seed=seed)
    b.add_polymer("p", chains, degree, unit, **kw)
    system = b.build()
    return b, system


@pytest.mark.parametrize("unit, tacticity, meso, low, high", [
    (PS, "isotactic", None, 0.98, 1.0),
    (PS, "syndiotactic", None, 0.0, 0.02),
    (PS, "atactic", 0.3, 0.25, 0.35),
    (PS, "atactic", None, 0.45, 0.55),
    (PP, "isotactic", None, 0.98, 1.0),
    (PP, "atactic", 0.8, 0.75, 0.85),
    (PMMA, "syndiotactic", None, 0.0, 0.02),
    (PMMA, "atactic", 0.2, 0.15, 0.25),
])
def test_meso_dyads_of_built_chains(unit, tacticity, meso, low, high):
    """Chains of 100 units: the share of meso dyads, from the coordinates."""
    b, system = _tactic_build(unit, 10, 100, tacticity=tacticity, meso_fraction=meso)
    centres = _backbone_centres(system, _unit_ranges(b))
    assert all(len(c) == 98 for c in centres)
    f = _meso_fraction(_hands(system, centres))
    assert low <= f <= high, f


def _rdkit_hands(system, centres):
    """The hand of each centre as RDKit perceives it from the 3D coordinates:
    its chiral tag, turned into the parity of the neighbour order (before,
    after, side, the fourth)."""
    Chem = requires("rdkit.Chem")
    s = copy.deepcopy(system)
    s.unwrap()
    mol = s.to_rdkit()
    Chem.AssignStereochemistryFrom3D(mol)
    out = []
    for chain in centres:
        hands = []
        for c, before, after, side in chain:
            atom = mol.GetAtomWithIdx(c)
            order = [bond.GetOtherAtomIdx(c) for bond in atom.GetBonds()]
            wanted = [before, after, side] + [n for n in order if n not in (before, after, side)]
            tag = atom.GetChiralTag()
            if tag not in (Chem.ChiralType.CHI_TETRAHEDRAL_CW, Chem.ChiralType.CHI_TETRAHEDRAL_CCW):
                hands.append(0)
                continue
            perm = [order.index(n) for n in wanted]
            inversions = sum(perm[i] > perm[j] for i in range(4) for j in range(i + 1, 4))
            ccw = tag == Chem.ChiralType.CHI_TETRAHEDRAL_CCW
            hands.append(1 if ccw != (inversions % 2 == 1) else -1)
        out.append(hands)
    return out


@pytest.mark.parametrize("unit, tacticity", [(PS, "isotactic"), (PS, "syndiotactic"), (PMMA, "isotactic"),
                                             (PP, "syndiotactic")])
def test_rdkit_sees_the_same_configurations_after_relaxing(unit, tacticity):
    requires("numpy")
    b, _ = _tactic_build(unit, 2, 30, tacticity=tacticity)
    b.relax(steps=300, verbose=False)
    system = b.get_system()
    centres = _backbone_centres(system, _unit_ranges(b))
    geometric = _hands(system, centres)
    perceived = _rdkit_hands(system, centres)
    for g, r in zip(geometric, perceived):
        tagged = [(x, y) for x, y in zip(g, r) if y != 0]
        assert len(tagged) >= len(g) - 2
        # One fixed relation between RDKit's parity and the volume's sign.
        assert len({x * y for x, y in tagged}) == 1
        dyads = [(r[k], r[k + 1]) for k in range(len(r) - 1) if r[k] and r[k + 1]]
        meso = sum(a == bb for a, bb in dyads) / len(dyads)
        assert meso == (1.0 if tacticity == "isotactic" else 0.0)


def test_written_centre_sets_the_first_hand():
    """A stereocentre written in the SMILES sets the hand of each chain's
    first unit; the tacticity sets the others."""
    hands = {}
    for unit in ("*C[C@@H](*)c1ccccc1", "*C[C@H](*)c1ccccc1"):
        b, system = _tactic_build(unit, 3, 20, tacticity="syndiotactic")
        found = _hands(system, _backbone_centres(system, _unit_ranges(b)))
        assert _meso_fraction(found) == 0.0
        assert len({h[0] for h in found}) == 1
        hands[unit] = found[0][0]
    assert hands["*C[C@@H](*)c1ccccc1"] != hands["*C[C@H](*)c1ccccc1"]


@pytest.mark.parametrize("kwargs, message", [
    (dict(tacticity="isotatic"), 'tacticity must be "isotactic", "syndiotactic" or "atactic", got "isotatic"'),
    (dict(meso_fraction=0.3), "needs tacticity=\"atactic\""),
    (dict(tacticity="isotactic", meso_fraction=0.3), "needs tacticity=\"atactic\""),
    (dict(tacticity="atactic", meso_fraction=1.2), "meso_fraction must lie between 0 and 1, got 1.2"),
    (dict(tacticity="atactic", meso_fraction=float("nan")), "meso_fraction must lie between 0 and 1"),
    (dict(tacticity="isotactic", conformation="straight"), "not to straight chains"),
])
def test_tacticity_mistakes_refused_when_added(kwargs, message):
    b = zelt.Builder(box_size=[40.0, 40.0, 40.0])
    with pytest.raises(ValueError, match=None) as caught:
        b.add_polymer("ps", 1, 5, PS, **kwargs)
    assert message in str(caught.value)


@pytest.mark.parametrize("unit", ["*CC*", "*CC(*)(F)F", "*CCO*", "*CC(*)(C)C"])
def test_tacticity_without_a_backbone_centre_fails_the_build(unit):
    b = zelt.Builder(box_size=[40.0, 40.0, 40.0])
    b.add_polymer("p", 1, 5, unit, tacticity="isotactic")
    with pytest.raises(RuntimeError) as caught:
        b.build()
    assert "needs a repeat unit with a stereocentre on its backbone" in "".join(
        str(e) for e in _chain_of(caught.value))


def _chain_of(error):
    while error is not None:
        yield error
        error = error.__cause__


RECIPE = """\
system: {{density: 0, cell_shape: [120, 120, 120], seed: 4}}
components:
  - name: ps
    role: polymer
    input: {{smiles: '{unit}'}}
    polymer_params: {{degree: 40, n_chains: 3, {params}}}
"""


def test_recipe_tacticity_builds_as_asked(tmp_path):
    path = write_text(tmp_path / "r.yaml", RECIPE.format(unit=PS, params="tacticity: syndiotactic"))
    b = zelt.Builder()
    b.load_recipe(path)
    system = b.build()
    found = _hands(system, _backbone_centres(system, _unit_ranges(b)))
    assert _meso_fraction(found) == 0.0
    # The keys are kept through pickling, and change the state.
    state = b.__getstate__()
    assert pickle.loads(pickle.dumps(b)).__getstate__() == state
    other = zelt.Builder()
    other.load_recipe(write_text(tmp_path / "o.yaml",
                                 RECIPE.format(unit=PS, params="tacticity: atactic, meso_fraction: 0.25")))
    assert other.__getstate__() != zelt.Builder().__getstate__()
    assert pickle.loads(pickle.dumps(other)).__getstate__() == other.__getstate__()
    assert other.__getstate__()[1] != b.__getstate__()[1]


@pytest.mark.parametrize("params, detail", [
    ("tacticity: isotatic", "unknown variant `isotatic`"),
    ("tacticity: atactic, meso_fraction: 1.5", "expected a fraction between 0 and 1"),
    ("meso_fraction: 0.5", "invalid key unless tacticity is `atactic`"),
    ("tacticity: isotactic, conformation: straight", "invalid key for straight chains"),
])
def test_recipe_tacticity_mistakes_refused(tmp_path, params, detail):
    path = write_text(tmp_path / "r.yaml", RECIPE.format(unit=PS, params=params))
    with pytest.raises(RuntimeError) as caught:
        zelt.Builder().load_recipe(path)
    assert detail in "".join(str(e) for e in _chain_of(caught.value))


# Copolymers and chain lengths. Each unit's composition is read back from
# the built system (carbons per residue), independently of Builder.chains.

PE = "*CC*"


def _chains_from_structure(system, builder):
    """For each chain: its first atom, the number of carbons in each of its
    units (Builder.chains' unit ranges) and its mass; each chain checked to
    be one whole molecule."""
    requires("numpy")  # masses and molecule indices come back as NumPy arrays
    symbols = system.get_chemical_symbols()
    masses = [float(m) for m in system.get_masses()]
    molecule = [int(m) for m in system.get_molecule_indices()]
    out = []
    for chain, ranges in zip(builder.chains, _unit_ranges(builder)):
        lo, n = chain["first_atom"], chain["n_atoms"]
        assert len({molecule[a] for a in range(lo, lo + n)}) == 1
        assert lo == 0 or molecule[lo - 1] != molecule[lo]
        carbons = [sum(symbols[a] == "C" for a in range(u, v)) for u, v in ranges]
        out.append((lo, carbons, sum(masses[lo:lo + n])))
    return out


def _copolymer(units, chains, degree, seed=5, box=150.0, **kw):
    b = zelt.Builder(box_size=[box, box, box], seed=seed)
    b.add_polymer("cop", chains, degree, units, **kw)
    system = b.build()
    return b, system


def test_block_copolymer_blocks_exact():
    b, system = _copolymer([PE, PS, PP], 3, 30, sequence="block", block_lengths=[10, 12, 8])
    expected = [0] * 10 + [1] * 12 + [2] * 8
    carbons = {0: 2, 1: 8, 2: 3}
    found = _chains_from_structure(system, b)
    assert len(b.chains) == 3 and len(found) == 3
    for record, (first, per_unit, _) in zip(b.chains, found):
        assert record["sequence"] == expected and record["degree"] == 30
        assert per_unit == [carbons[k] for k in expected]


def test_alternating_copolymer_strict():
    b, system = _copolymer([PE, PS], 4, 25, sequence="alternating")
    for record, (_, per_unit, _) in zip(b.chains, _chains_from_structure(system, b)):
        assert record["sequence"] == [k % 2 for k in range(25)]
        assert per_unit == [2 if k % 2 == 0 else 8 for k in range(25)]


def test_random_copolymer_fractions_over_ten_thousand_units():
    b, system = _copolymer([PE, PP], 20, 500, box=300.0, sequence="random", fractions=[0.3, 0.7])
    units = [n for _, per_unit, _ in _chains_from_structure(system, b) for n in per_unit]
    assert len(units) == 10000
    # Each unit drawn on its own: the share within three standard deviations
    # of a binomial draw of 10,000 (0.014, under 5 % of the share).
    share = units.count(2) / len(units)
    assert abs(share - 0.3) <= 3 * (0.3 * 0.7 / len(units)) ** 0.5, share
    assert [n for r in b.chains for n in r["sequence"]] == [0 if n == 2 else 1 for n in units]


def test_gradient_copolymer_share_falls_along_the_chain():
    b, _ = _copolymer([PE, PP], 10, 200, box=200.0, sequence="gradient")
    first = [sum(r["sequence"][:50]) for r in b.chains]
    last = [sum(r["sequence"][-50:]) for r in b.chains]
    assert sum(first) / (50 * 10) < 0.2 and sum(last) / (50 * 10) > 0.8


def test_copolymer_chains_have_chemical_bonds():
    """Junctions between units of different kinds are single bonds of sound
    length, and every unit keeps its own bonds (the chain is one molecule)."""
    np = requires("numpy")
    b, system = _copolymer([PE, PS], 2, 20, sequence="alternating")
    x = np.asarray(system.get_positions())
    edge = np.diag(np.asarray(system.get_cell()))
    symbols = system.get_chemical_symbols()
    for i, j, order in system.get_bonds():
        d = x[int(i)] - x[int(j)]
        d -= edge * np.round(d / edge)
        r = float(np.linalg.norm(d))
        assert (0.9 if "H" in (symbols[int(i)], symbols[int(j)]) else 1.3) < r < 1.65, (i, j, r)
    assert len(set(int(m) for m in system.get_molecule_indices())) == 2


@pytest.mark.parametrize("distribution, dispersity", [("schulz_zimm", 1.5), ("log_normal", 1.3), ("schulz_zimm", 1.0)])
def test_dispersity_of_built_chains(distribution, dispersity):
    b = zelt.Builder(box_size=[300.0, 300.0, 300.0], seed=8)
    b.add_polymer("pe", 200, 40, PE, dispersity=dispersity, distribution=distribution)
    system = b.build()
    found = _chains_from_structure(system, b)
    degrees = [sum(per_unit) // 2 for _, per_unit, _ in found]  # two carbons a unit
    assert [r["degree"] for r in b.chains] == degrees
    masses = [m for _, _, m in found]
    mn = sum(masses) / len(masses)
    mw = sum(m * m for m in masses) / sum(masses)
    # Chain masses include the two end hydrogens: the degrees say the same.
    assert abs(sum(degrees) / len(degrees) - 40) < 0.06 * 40
    assert abs(mw / mn - dispersity) < 0.08 * dispersity
    if dispersity == 1.0:
        assert set(degrees) == {40}


def test_drawn_chains_repeat_with_the_seed_and_fill_the_density():
    def build(seed):
        b = zelt.Builder(density=0.3, seed=seed)
        b.add_polymer("pe", 30, 20, PE, dispersity=1.4)
        b.add_polymer("cop", 5, 20, [PE, PS], sequence="random", fractions=[0.5, 0.5])
        system = b.build()
        return b, system
    b1, s1 = build(3)
    b2, _ = build(3)
    b3, _ = build(4)
    assert b1.chains == b2.chains
    assert b1.chains != b3.chains
    assert s1.get_density() == pytest.approx(0.3, rel=1e-6)


@pytest.mark.parametrize("args, kwargs, message", [
    ([PE, PS], dict(sequence="random", fractions=[0.5, 0.6]), "fractions must sum to 1, got 1.1"),
    ([PE, PS], dict(sequence="random"), "needs fractions, one per repeat unit: 0 for 2 units"),
    ([PE, PS], dict(sequence="block", block_lengths=[5, 4]), "block_lengths add up to 9 units, but the degree is 10"),
    ([PE, PS], dict(), "A copolymer needs a sequence"),
    ([PE, PS], dict(sequence="alternate"), 'sequence must be "block", "alternating", "random" or "gradient"'),
    ([PE, PS, PP], dict(sequence="gradient"), "runs between two repeat units, got 3"),
    ([PE, PS], dict(sequence="alternating", tacticity="isotactic"), "tacticity applies to chains of one repeat unit"),
    ([PE], dict(sequence="alternating"), "two or more repeat units"),
    (PE, dict(sequence="alternating"), "needs two or more repeat units"),
    (PE, dict(dispersity=0.8), "dispersity (Mw/Mn) must be at least 1, got 0.8"),
    (PE, dict(dispersity=1.2, distribution="poisson"), 'distribution must be "schulz_zimm" or "log_normal"'),
    (PE, dict(dispersity=1.2, conformation="straight"), "not to straight chains"),
    ([PE, PS], dict(sequence="block", block_lengths=[5, 5], dispersity=1.2), "no dispersity"),
])
def test_copolymer_and_dispersity_mistakes_refused(args, kwargs, message):
    b = zelt.Builder(box_size=[40.0, 40.0, 40.0])
    with pytest.raises(ValueError) as caught:
        b.add_polymer("p", 2, 10, args, **kwargs)
    assert message in str(caught.value)


def test_units_must_be_strings():
    with pytest.raises(TypeError):
        zelt.Builder().add_polymer("p", 2, 10, [PE, 3], sequence="alternating")


COPOLYMER_RECIPE = """\
system: {{density: 0, cell_shape: [120, 120, 120], seed: 4}}
components:
  - name: cop
    role: polymer
    input: {{smiles: ['{a}', '{b}']}}
    polymer_params: {{degree: 20, n_chains: 3, {params}}}
"""


def test_recipe_copolymer_and_dispersity(tmp_path):
    path = write_text(tmp_path / "r.yaml", COPOLYMER_RECIPE.format(
        a=PE, b=PS, params="sequence: block, block_lengths: [8, 12]"))
    b = zelt.Builder()
    b.load_recipe(path)
    b.build()
    assert [r["sequence"] for r in b.chains] == [[0] * 8 + [1] * 12] * 3
    state = b.__getstate__()
    assert pickle.loads(pickle.dumps(b)).__getstate__() == state
    assert copy.deepcopy(b).chains == b.chains
    path = write_text(tmp_path / "d.yaml", RECIPE.format(unit=PE, params="dispersity: 1.5, distribution: log_normal"))
    d = zelt.Builder()
    d.load_recipe(path)
    d.build()
    assert len({r["degree"] for r in d.chains}) > 1
    assert pickle.loads(pickle.dumps(d)).__getstate__() == d.__getstate__()


@pytest.mark.parametrize("text, detail", [
    (COPOLYMER_RECIPE.format(a=PE, b=PS, params="sequence: random, fractions: [0.2, 0.7]"),
     "fractions must sum to 1"),
    (COPOLYMER_RECIPE.format(a=PE, b=PS, params="sequence: zigzag"), "unknown variant `zigzag`"),
    (COPOLYMER_RECIPE.format(a=PE, b=PS, params="sequence: block, block_lengths: [8, 8]"),
     "block_lengths add up to 16 units, but the degree is 20"),
    (RECIPE.format(unit=PE, params="dispersity: 0.5"), "dispersity (Mw/Mn) must be at least 1"),
    (RECIPE.format(unit=PE, params="dispersity: 1.5, distribution: flat"), "unknown variant `flat`"),
    (RECIPE.format(unit=PE, params="sequence: alternating"), "two or more repeat units"),
])
def test_recipe_copolymer_mistakes_refused(tmp_path, text, detail):
    path = write_text(tmp_path / "r.yaml", text)
    with pytest.raises(RuntimeError) as caught:
        zelt.Builder().load_recipe(path)
    assert detail in "".join(str(e) for e in _chain_of(caught.value))


def _element_counts(system, atoms):
    symbols = system.get_chemical_symbols()
    out = {}
    for a in atoms:
        out[symbols[a]] = out.get(symbols[a], 0) + 1
    return out


@pytest.mark.parametrize("end_groups, extra", [
    ("*C", {"C": 2, "H": 4}),                       # methyl at both ends: CH3 for H, twice
    (("*O", None), {"O": 1, "H": 0}),               # hydroxyl at the head
    ((None, "*C(C)(C)C#N"), {"C": 4, "N": 1, "H": 5}),  # an initiator fragment at the tail
    (("*C(=O)[O-]", "*[NH3+]"), {"C": 1, "O": 2, "N": 1, "H": 1}),
])
def test_end_groups_present_with_bonds_and_charges(end_groups, extra):
    """The chain is the homopolymer with its end hydrogens replaced by the
    groups: the atoms counted, the groups bonded to the end carbons, their
    formal charges kept."""
    requires("numpy")  # formal charges and molecule indices come back as NumPy arrays
    plain = zelt.Builder(box_size=[120.0, 120.0, 120.0], seed=2)
    plain.add_polymer("pe", 2, 12, PE)
    base = plain.build()
    b = zelt.Builder(box_size=[120.0, 120.0, 120.0], seed=2)
    b.add_polymer("pe", 2, 12, PE, end_groups=end_groups)
    system = b.build()
    assert [r["degree"] for r in b.chains] == [12, 12]
    near = _neighbours(system)
    symbols = system.get_chemical_symbols()
    formal = list(system.get_formal_charges())
    for plain_chain, chain in zip(plain.chains, b.chains):
        atoms = range(chain["first_atom"], chain["first_atom"] + chain["n_atoms"])
        before = _element_counts(base, range(plain_chain["first_atom"],
                                             plain_chain["first_atom"] + plain_chain["n_atoms"]))
        after = _element_counts(system, atoms)
        for element in set(before) | set(after) | set(extra):
            assert after.get(element, 0) == before.get(element, 0) + extra.get(element, 0), element
        # The end carbons carry the groups: CH3 only where a hydrogen cap
        # stays, in methyl groups and in the initiator fragment's methyls.
        carbons = [a for a in atoms if symbols[a] == "C"]
        groups = end_groups if isinstance(end_groups, tuple) else (end_groups, end_groups)
        methyl_ends = sum(g == "*C" for g in groups)
        ch3 = [a for a in carbons if sum(symbols[n] == "H" for n in near[a]) == 3]
        capped = sum(g is None for g in groups)  # an end carbon that keeps its hydrogen cap is a CH3
        assert len(ch3) == capped + methyl_ends + 2 * sum(g == "*C(C)(C)C#N" for g in groups)
        charge = sum({"*C(=O)[O-]": -1, "*[NH3+]": 1}.get(g, 0) for g in groups)
        assert sum(int(formal[a]) for a in atoms) == charge
    assert len(set(int(m) for m in system.get_molecule_indices())) == 2


@pytest.mark.parametrize("fragment, message", [
    ("C", "needs one attachment point"),
    ("*C*", "has more"),
    ("*=C", "one single bond"),
])
def test_end_group_without_one_attachment_fails_the_build(fragment, message):
    b = zelt.Builder(box_size=[60.0, 60.0, 60.0])
    b.add_polymer("pe", 1, 5, PE, end_groups=fragment)
    with pytest.raises(RuntimeError) as caught:
        b.build()
    assert message in "".join(str(e) for e in _chain_of(caught.value))


def test_end_groups_in_recipes(tmp_path):
    path = write_text(tmp_path / "e.yaml", RECIPE.format(unit=PE, params="end_groups: ['*O', null]"))
    b = zelt.Builder()
    b.load_recipe(path)
    system = b.build()
    symbols = system.get_chemical_symbols()
    assert symbols.count("O") == 3
    assert pickle.loads(pickle.dumps(b)).__getstate__() == b.__getstate__()
    path = write_text(tmp_path / "f.yaml", RECIPE.format(unit=PE, params="end_groups: ['*O']"))
    with pytest.raises(RuntimeError) as caught:
        zelt.Builder().load_recipe(path)
    assert "expected [head, tail]" in "".join(str(e) for e in _chain_of(caught.value))
