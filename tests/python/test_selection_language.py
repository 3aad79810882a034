"""The selection language as a user meets it: `or` and parentheses select what
MDAnalysis selects on the same atoms; every misspelt or malformed query is
refused with its position; a group that selects no atom is named in a
warning."""
import re
import sys
import warnings

import pytest

import zelt
from conftest import requires, write_text

ON_PYPY = sys.implementation.name == "pypy"


# ---- The same atoms on both sides ----

# (element, name, resname, resid, type) per atom: three waters, two
# methanols, three ions.
ATOMS = (
    [("O", "OW", "SOL", 1, "1"), ("H", "HW1", "SOL", 1, "2"), ("H", "HW2", "SOL", 1, "2"),
     ("O", "OW", "SOL", 2, "1"), ("H", "HW1", "SOL", 2, "2"), ("H", "HW2", "SOL", 2, "2"),
     ("O", "OW", "SOL", 3, "1"), ("H", "HW1", "SOL", 3, "2"), ("H", "HW2", "SOL", 3, "2")]
    + [row for resid in (4, 5) for row in (
        ("C", "C1", "MOH", resid, "3"), ("O", "O1", "MOH", resid, "4"), ("H", "H1", "MOH", resid, "5"),
        ("H", "H2", "MOH", resid, "5"), ("H", "H3", "MOH", resid, "5"), ("H", "HO", "MOH", resid, "6"))]
    + [("Na", "NA", "NA", 6, "7"), ("Cl", "CL", "CL", 7, "8"), ("K", "K", "K", 8, "7")]
)
N_ATOMS = len(ATOMS)


@pytest.fixture(scope="module")
def universe():
    if ON_PYPY:
        pytest.skip("MDAnalysis is not available under PyPy")
    np = requires("numpy")
    mda = requires("MDAnalysis")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        resids = sorted({a[3] for a in ATOMS})
        resindex = [resids.index(a[3]) for a in ATOMS]
        u = mda.Universe.empty(N_ATOMS, n_residues=len(resids), atom_resindex=resindex, trajectory=True)
        u.add_TopologyAttr("elements", [a[0] for a in ATOMS])
        u.add_TopologyAttr("names", [a[1] for a in ATOMS])
        u.add_TopologyAttr("resnames", [next(a[2] for a in ATOMS if a[3] == r) for r in resids])
        u.add_TopologyAttr("resids", resids)
        u.add_TopologyAttr("types", [a[4] for a in ATOMS])
        u.dimensions = [30.0, 30.0, 30.0, 90.0, 90.0, 90.0]
        u.atoms.positions = np.arange(3 * N_ATOMS, dtype=np.float64).reshape(N_ATOMS, 3) % 29.0
    return u


def zelt_table(universe):
    """The atom table that zelt.RDF and zelt.MSD resolve their queries in
    for this Universe (its elements, resnames and numeric types)."""
    from zelt import sources

    return sources.open_source(universe).table()


# (zelt query, the same selection written for MDAnalysis, or None when the
# text is the same). MDAnalysis compares names with case; its "index a:b"
# includes b, zelt's does not; it has no "residue" and no bare element name.
# MDAnalysis gives "and" and "or" the same precedence, left to right, where
# zelt binds "and" tighter (as Python, SQL and VMD do): its column writes
# zelt's reading out with parentheses.
MDA_TABLE = [
    ("element O", None),
    ("element H", None),
    ("element Na", None),
    ("resname SOL", None),
    ("resname MOH", None),
    ("residue MOH", "resname MOH"),
    ("resname sol and element o", "resname SOL and element O"),
    ("O", "element O"),
    ("Cl", "element Cl"),
    ("type 2", None),
    ("type 5", None),
    ("index 3", None),
    ("index 1 4 7", None),
    ("index 2 to 9", None),
    ("index 2:9", "index 2:8"),
    ("not element H", None),
    ("not resname SOL", None),
    ("not not element H", None),
    ("element O or element H", None),
    ("element Na or element Cl or element K", None),
    ("resname SOL and element O", None),
    ("resname SOL and not element O", None),
    ("not element H and not element O", None),
    ("not element H or resname NA", None),
    ("element H and resname MOH or element Na", None),
    ("element O or element H and resname SOL", "element O or (element H and resname SOL)"),
    ("type 1 or type 3 and resname MOH", "type 1 or (type 3 and resname MOH)"),
    ("(element O or element H) and resname SOL", None),
    ("resname SOL and (element O or element H)", None),
    ("not (element O or element H)", None),
    ("not (resname SOL or resname MOH)", None),
    ("(resname SOL and element H) or (resname MOH and element O)", None),
    ("((element C))", None),
    ("( element O )", None),
    ("(element O)or(element Na)", None),
    ("index 0 to 5 and not element H", None),
    ("(index 0:6 or index 20 to 23) and not element H", "(index 0:5 or index 20 to 23) and not element H"),
    ("index 9 to 20 and (type 5 or element O)", None),
    ("element O and (resname SOL or (resname MOH and index 10 to 15))", None),
    ("not (not (element C or element Cl))", None),
    ("resname SOL or resname MOH and not type 5", "resname SOL or (resname MOH and not type 5)"),
]


@pytest.mark.skipif(ON_PYPY, reason="MDAnalysis is not available under PyPy")
@pytest.mark.parametrize("query, mda_query", MDA_TABLE)
def test_selections_equal_mdanalysis(universe, query, mda_query):
    want = universe.select_atoms(mda_query or query).indices.tolist()
    got = zelt_table(universe).select(query, N_ATOMS)
    assert sorted(got) == want, (query, got, want)
    assert len(set(got)) == len(got)


# Pair queries: each side against MDAnalysis.
MDA_PAIRS = [
    ("element O with element H", "element O", "element H"),
    ("element O or element H with element O", "element O or element H", "element O"),
    ("resname SOL and element O with resname MOH or element Na", "resname SOL and element O",
     "resname MOH or element Na"),
    ("(element O) with (resname MOH and not element H)", "element O", "resname MOH and not element H"),
    ("element O - element H", "element O", "element H"),
    ("(element O or element C)-resname NA", "element O or element C", "resname NA"),
    ("not element H", "not element H", "not element H"),
]


@pytest.mark.skipif(ON_PYPY, reason="MDAnalysis is not available under PyPy")
@pytest.mark.parametrize("query, first, second", MDA_PAIRS)
def test_pair_selections_equal_mdanalysis(universe, query, first, second):
    a, b = zelt_table(universe).select_pair(query, N_ATOMS)
    assert sorted(a) == universe.select_atoms(first).indices.tolist()
    assert sorted(b) == universe.select_atoms(second).indices.tolist()


@pytest.mark.skipif(ON_PYPY, reason="MDAnalysis is not available under PyPy")
def test_mixed_and_or_without_parentheses_differs_from_mdanalysis(universe):
    # The one reading that differs: MDAnalysis takes "A or B and C" as
    # "(A or B) and C". Parentheses give both the same meaning.
    query = "element O or element H and resname SOL"
    zelt_reading = sorted(zelt_table(universe).select(query, N_ATOMS))
    assert zelt_reading == universe.select_atoms("element O or (element H and resname SOL)").indices.tolist()
    assert zelt_reading != universe.select_atoms(query).indices.tolist()
    assert universe.select_atoms(query).indices.tolist() == \
        universe.select_atoms("(element O or element H) and resname SOL").indices.tolist()


@pytest.mark.skipif(ON_PYPY, reason="MDAnalysis is not available under PyPy")
def test_rdf_of_a_universe_uses_the_whole_or_query(universe):
    np = requires("numpy")
    # "or" and all after it were once dropped: this counted O-O pairs only.
    with_or = zelt.RDF("element O or element H with element O", r_max=10.0, n_bins=20).run(universe).results
    o_o = zelt.RDF("element O with element O", r_max=10.0, n_bins=20).run(universe).results
    assert with_or.counts.sum() > o_o.counts.sum()
    explicit = zelt.RDF("(element O or element H) with element O", r_max=10.0, n_bins=20).run(universe).results
    assert np.array_equal(explicit.counts, with_or.counts)


# ---- Refusals, on any interpreter ----

# zelt's MOL2 reader takes the residue name from the molecule name: SOL.
MOL2 = """@<TRIPOS>MOLECULE
SOL
7 0 3 0 0
SMALL
NO_CHARGES

@<TRIPOS>ATOM
      1 O1      2.0000    2.0000    2.0000 O     1 SOL      0.0000
      2 H2      2.9000    2.0000    2.0000 H     1 SOL      0.0000
      3 H3      2.0000    2.9000    2.0000 H     1 SOL      0.0000
      4 O4      7.0000    2.0000    2.0000 O     2 SOL      0.0000
      5 H5      7.9000    2.0000    2.0000 H     2 SOL      0.0000
      6 H6      7.0000    2.9000    2.0000 H     2 SOL      0.0000
      7 Na7    12.0000   12.0000   12.0000 Na    3 ION      0.0000
@<TRIPOS>CRYSIN
   20.0000    20.0000    20.0000    90.0000    90.0000    90.0000 1 1
"""


@pytest.fixture
def system(tmp_path):
    return zelt.System.from_file(write_text(tmp_path / "waters.mol2", MOL2))


KEYWORDS = "the keywords are element, resname, residue, type, index, not, and, or, with"

# (query, message): positions count characters from 1.
REFUSED = [
    # Misspelt or unknown keywords.
    ("elemnt O", "unknown keyword 'elemnt' at 1; did you mean 'element'?"),
    ("elemnt", "unknown keyword 'elemnt' at 1; did you mean 'element'?"),
    ("element O with elemnt H", "unknown keyword 'elemnt' at 16; did you mean 'element'?"),
    ("resnme SOL", "unknown keyword 'resnme' at 1; did you mean 'resname'?"),
    ("Resnam SOL", "unknown keyword 'Resnam' at 1; did you mean 'resname'?"),
    ("tpye 1", "unknown keyword 'tpye' at 1; did you mean 'type'?"),
    ("indx 3", "unknown keyword 'indx' at 1; did you mean 'index'?"),
    ("nto element H", "unknown keyword 'nto' at 1; did you mean 'not'?"),
    ("name OW", f"unknown keyword 'name' at 1; {KEYWORDS}"),
    ("resid 1", f"unknown keyword 'resid' at 1; {KEYWORDS}"),
    ("element O adn element H", "unexpected 'adn' at 11 after a complete test; did you mean 'and'?"),
    ("element O ro element H", "unexpected 'ro' at 11 after a complete test; did you mean 'or'?"),
    ("index 0 1 adn element O", "unknown word 'adn' at 11 in an index list; did you mean 'and'?"),
    # Words left over after a complete test (once dropped without a word).
    ("element O H", "unexpected 'H' at 11 after a complete test; join tests with 'and' or 'or'"),
    ("type 0 1", "unexpected '1' at 8 after a complete test; join tests with 'and' or 'or'"),
    ("element O not element H", "unexpected keyword 'not' at 11 after a complete test; join tests with 'and' or 'or'"),
    ("index 0 1 element O", "keyword 'element' at 11 inside an index list; join tests with 'and' or 'or'"),
    ("index 0 to", "'to' at 9 has no number after it"),
    # Dangling operators.
    ("element O with", "nothing after 'with' at 11; a pair query needs a group on each side"),
    ("with element O", "nothing before 'with' at 1; a pair query needs a group on each side"),
    ("element O -", "nothing after '-' at 11; a pair query needs a group on each side"),
    ("element O and", "'and' at 11 has no test after it"),
    ("element O or", "'or' at 11 has no test after it"),
    ("and element O", "'and' at 1 has no test before it"),
    ("not", "'not' at 1 has no test after it"),
    ("element O and not", "'not' at 15 has no test after it"),
    ("element O or or element H", "'or' at 11 has no test after it"),
    ("element O with element H with type 0",
     "'with' at 26 cannot stand here: the pair query is already split at 'with' at 11"),
    # Parentheses.
    ("resname SOL and (element O", "unbalanced '(' at 17: no ')' closes it"),
    ("resname SOL and element O)", "unbalanced ')' at 26: no '(' opens it"),
    ("(element O with element H)", "'with' at 12 stands inside parentheses; it can only join two whole queries"),
    ("element O or ()", "empty parentheses at 14"),
    ("(" * 101 + "O" + ")" * 101, "parentheses nested deeper than 100 levels at 101"),
    # Empty queries.
    ("", "empty query at 1: nothing to select"),
    ("   ", "empty query at 1: nothing to select"),
    # The established messages stay as they were.
    ("element", "Missing element name"),
    ("element O with resname", "Missing residue name"),
    ("type x", "invalid digit found in string"),
    ("index", "Missing index range"),
]


@pytest.mark.parametrize("query, message", REFUSED)
def test_compute_rdf_refuses_with_the_position(system, query, message):
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        zelt.compute_rdf(system, query)


@pytest.mark.parametrize("query, message", REFUSED)
def test_the_analysis_objects_refuse_alike(system, query, message):
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        zelt.RDF(query).run(system)
    if re.search(r"\bwith\b", query, re.IGNORECASE) or query.endswith(" -"):
        return  # a pair query: the one-group analyses refuse "with" their own way
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        zelt.MSD(query).run(system)
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        zelt.compute_msd(system, query)


@pytest.mark.parametrize("query, message", [
    ("element O with element H", "'with' at 11 pairs two groups, but this query selects one group"),
    ("element O with", "'with' at 11 pairs two groups, but this query selects one group"),
])
def test_one_group_analyses_refuse_with(system, query, message):
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        zelt.compute_msd(system, query)
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        zelt.MSD(query).run(system)


def test_positions_count_characters_not_bytes(system):
    # "é" is two bytes in UTF-8 and one character.
    with pytest.raises(ValueError, match=r"^unknown keyword 'elemnt' at 6; did you mean 'element'\?$"):
        zelt.compute_rdf(system, "é or elemnt O")
    with pytest.raises(ValueError, match=r"^nothing after 'with' at 4; "):
        zelt.compute_rdf(system, "éé with ")


# ---- A group that selects no atom ----

def warnings_of(call):
    """The UserWarnings that `call` issues; where NumPy is missing (PyPy) the
    ImportError that follows the selection is expected."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            call()
        except ImportError:
            if not ON_PYPY:
                raise
    return [w for w in caught if issubclass(w.category, UserWarning)]


EMPTY_CASES = [
    ("element O with element Xe",
     "The second group of the pair query 'element O with element Xe', 'element Xe', selects no atom: "
     "g(r) is 0 at every distance"),
    ("resname water and element O with element H",
     "The first group of the pair query 'resname water and element O with element H', "
     "'resname water and element O', selects no atom: g(r) is 0 at every distance"),
    ("element Xe - element Kr",
     "Both groups of the pair query 'element Xe - element Kr', 'element Xe' and 'element Kr', select no atom: "
     "g(r) is 0 at every distance"),
    ("not (element O or element H or element Na)",
     "The query 'not (element O or element H or element Na)' selects no atom (it gives both groups): "
     "g(r) is 0 at every distance"),
]


@pytest.mark.parametrize("query, message", EMPTY_CASES)
def test_compute_rdf_warns_which_group_is_empty(system, query, message):
    caught = warnings_of(lambda: zelt.compute_rdf(system, query, r_max=5.0, n_bins=5))
    assert [str(w.message) for w in caught] == [message]
    assert caught[0].category is UserWarning
    assert caught[0].filename == __file__  # the caller's line


@pytest.mark.parametrize("query, message", EMPTY_CASES)
def test_rdf_object_warns_which_group_is_empty(system, query, message):
    caught = warnings_of(lambda: zelt.RDF(query, r_max=5.0, n_bins=5).run(system))
    assert [str(w.message) for w in caught] == [message]
    assert caught[0].filename == __file__
    caught = warnings_of(lambda: zelt.RDF(query, r_max=5.0, n_bins=5).accumulate(system))
    assert [str(w.message) for w in caught] == [message]


def test_empty_groups_give_zero_and_can_be_made_errors(system):
    np = pytest.importorskip("numpy")
    with pytest.warns(UserWarning, match="second group"):
        r, g = zelt.compute_rdf(system, "element O with element Xe", r_max=5.0, n_bins=5)
    assert g.tolist() == [0.0] * 5 and len(r) == 5
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="first group"):
            zelt.compute_rdf(system, "element Xe with element O")
        with pytest.raises(UserWarning, match="first group"):
            zelt.RDF("element Xe with element O").run(system)
    assert np is not None


@pytest.mark.parametrize("query", ["element O with element H", "element O", "element O or element Xe with H",
                                   "(element O)-(element Na)"])
def test_no_warning_when_both_groups_select_atoms(system, query):
    assert warnings_of(lambda: zelt.compute_rdf(system, query, r_max=5.0, n_bins=5)) == []
    assert warnings_of(lambda: zelt.RDF(query, r_max=5.0, n_bins=5).run(system)) == []


def test_or_and_parentheses_reach_the_analyses(system):
    np = pytest.importorskip("numpy")
    # Once the "or" and all after it were dropped, and the parenthesised
    # query selected nothing: now each counts what it says.
    _, g_or = zelt.compute_rdf(system, "element O or element H with element O", r_max=5.0, n_bins=10)
    _, g_oo = zelt.compute_rdf(system, "element O with element O", r_max=5.0, n_bins=10)
    _, g_paren = zelt.compute_rdf(system, "(element O or element H) with element O", r_max=5.0, n_bins=10)
    assert not np.array_equal(g_or, g_oo)
    assert np.array_equal(g_or, g_paren)
    _, g_sol = zelt.compute_rdf(system, "resname SOL and (element O) with element H", r_max=5.0, n_bins=10)
    _, g_plain = zelt.compute_rdf(system, "element O with element H", r_max=5.0, n_bins=10)
    assert np.array_equal(g_sol, g_plain) and g_sol.any()
    msd = zelt.compute_msd(system, "not (element H or element Na)")
    assert msd["msd"].tolist() == [0.0]
