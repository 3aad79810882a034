/*
 * These tests check how SMILES text becomes a MoleculeTemplate through parse_smiles_with_hydrogens
 * and smiles_molecule: elements, bond lists, added hydrogens, charges, stereo marks, error
 * messages, start coordinates and polymer head/tail indices. The helpers in the anonymous
 * namespace flatten a template into strings and tuples, so one EXPECT_EQ compares a whole
 * structure. The expected data relies on a fixed layout: heavy atoms first in text order, then
 * hydrogens grouped by carrier, with graph bonds listed before hydrogen bonds. The coordinate test
 * seeds thread_rng before building, because build draws positions from it.
 */
#include <array>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/random.hpp"
#include "smiles/polymer_indices.hpp"
#include "smiles/template.hpp"

using namespace zelt;

namespace {

// Records a non-fatal failure naming the SMILES and the parser's message, then returns a default
// template so the rest of the test still runs.
MoleculeTemplate build(const std::string& smiles) {
    auto r = parse_smiles_with_hydrogens(smiles);
    if (!r.ok()) {
        ADD_FAILURE() << smiles << ": " << r.error().message;
        return {};
    }
    return std::move(r).value();
}

// Each symbol is followed by one space, trailing one included, so "CO" gives "C O H H H H " and
// every expected string ends with a space.
std::string elements(const MoleculeTemplate& m) {
    std::string s;
    for (const auto& a : m.atoms) s += a.element + " ";
    return s;
}

using BondList = std::vector<std::tuple<std::uint64_t, std::uint64_t, double>>;

// Keeps the template's bond order, so comparisons check the sequence of bonds and not just the
// set.
BondList bonds_of(const MoleculeTemplate& m) {
    BondList out;
    for (const auto& b : m.bonds) out.emplace_back(b.i, b.j, b.order);
    return out;
}

// Hydrogens bonded to atom k, whichever end of the bond it is.
std::size_t hydrogens_on(const MoleculeTemplate& m, std::uint64_t k) {
    // Each bond is counted once; in ethanol, atom 0 has bonds 0-3, 0-4 and 0-5 to hydrogens,
    // giving 3.
    std::size_t n = 0;
    for (const auto& b : m.bonds)
        if ((b.i == k && m.atoms[b.j].element == "H") || (b.j == k && m.atoms[b.i].element == "H")) ++n;
    return n;
}

}  // namespace

// Expected bonds: the two graph bonds in text order, then hydrogens by carrier: C0 gets 3, 4, 5;
// C1 gets 6, 7; O2 gets 8.
TEST(SmilesTemplate, EthanolAtomsBondsAndRecordFields) {
    const auto m = build("CCO");
    EXPECT_EQ(elements(m), "C C O H H H H H H ");
    EXPECT_EQ(bonds_of(m), (BondList{{0, 1, 1.0}, {1, 2, 1.0}, {0, 3, 1.0}, {0, 4, 1.0}, {0, 5, 1.0},
                                     {1, 6, 1.0}, {1, 7, 1.0}, {2, 8, 1.0}}));
    // Every atom record, hydrogens included, gets residue MOL, a type equal to its element, its
    // own position as index, and zero residue, charge and component.
    for (std::size_t i = 0; i < m.atoms.size(); ++i) {
        const Atom& a = m.atoms[i];
        EXPECT_EQ(a.residue_name, "MOL");
        EXPECT_EQ(a.atom_type, a.element);
        EXPECT_EQ(a.index, i);
        EXPECT_EQ(a.residue_id, 0u);
        EXPECT_EQ(a.charge, 0.0);
        EXPECT_EQ(a.component_id, 0u);
    }
}

TEST(SmilesTemplate, ElementsBondOrdersAndHydrogenCounts) {
    struct Case {
        const char* smiles;
        const char* elements;
        BondList graph_bonds;                 // the bonds before the hydrogens
        std::vector<std::size_t> hydrogens;   // per heavy atom
    };
    // The ring closure bond {0, 5} is listed before {0, 1}. '$' is stored as order 1.0 and still
    // leaves three hydrogens per carbon. A bracket atom with no H, like "[C]", gets none. B, At
    // and Ts get none. "[2H]" stays element H, and ":1" map classes leave counts unchanged. '*'
    // becomes R. Explicit '-', '/' and '\' give 1.0 and ':' gives 1.5. A '.' adds no bond.
    const std::vector<Case> cases{
        {"c1ccccc1", "C C C C C C H H H H H H ",
         {{0, 5, 1.5}, {0, 1, 1.5}, {1, 2, 1.5}, {2, 3, 1.5}, {3, 4, 1.5}, {4, 5, 1.5}}, {1, 1, 1, 1, 1, 1}},
        {"C=O", "C O H H ", {{0, 1, 2.0}}, {2, 0}},
        {"C#N", "C N H ", {{0, 1, 3.0}}, {1, 0}},
        {"C$C", "C C H H H H H H ", {{0, 1, 1.0}}, {3, 3}},
        {"[NH4+]", "N H H H H ", {}, {4}},
        {"B", "B ", {}, {0}},
        {"CS(=O)(=O)C", "C S O O C H H H H H H ", {{0, 1, 1.0}, {1, 2, 2.0}, {1, 3, 2.0}, {1, 4, 1.0}},
         {3, 0, 0, 0, 3}},
        {"ClC(Br)(F)I", "Cl C Br F I ", {{0, 1, 1.0}, {1, 2, 1.0}, {1, 3, 1.0}, {1, 4, 1.0}}, {0, 0, 0, 0, 0}},
        {"[C]C", "C C H H H ", {{0, 1, 1.0}}, {0, 3}},
        {"AtTs", "At Ts ", {{0, 1, 1.0}}, {0, 0}},
        // A bracket atom takes its element and exactly the hydrogens written
        // in it; an aromatic one joins its ring with aromatic bonds, so its
        // neighbours get one hydrogen each.
        {"c1cc[nH]c1", "C C C N C H H H H H ", {{0, 4, 1.5}, {0, 1, 1.5}, {1, 2, 1.5}, {2, 3, 1.5}, {3, 4, 1.5}},
         {1, 1, 1, 1, 1}},
        {"c1cc[se]c1", "C C C Se C H H H H ", {{0, 4, 1.5}, {0, 1, 1.5}, {1, 2, 1.5}, {2, 3, 1.5}, {3, 4, 1.5}},
         {1, 1, 1, 0, 1}},
        {"[Na+].[Cl-]", "Na Cl ", {}, {0, 0}},
        {"C[Se]C", "C Se C H H H H H H ", {{0, 1, 1.0}, {1, 2, 1.0}}, {3, 0, 3}},
        {"[2H]C(Cl)(Cl)Cl", "H C Cl Cl Cl ", {{0, 1, 1.0}, {1, 2, 1.0}, {1, 3, 1.0}, {1, 4, 1.0}}, {0, 1, 0, 0, 0}},
        {"[H]O[H]", "H O H ", {{0, 1, 1.0}, {1, 2, 1.0}}, {0, 2, 0}},
        {"[CH3:1]C(=O)[OH:2]", "C C O O H H H H ", {{0, 1, 1.0}, {1, 2, 2.0}, {1, 3, 1.0}}, {3, 0, 0, 1}},
        {"[*]CC([*])Cl", "R C C R Cl H H H ", {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 1.0}, {2, 4, 1.0}}, {0, 2, 1, 0, 0}},
        {"N.N.Cl[Pt]Cl", "N N Cl Pt Cl H H H H H H ", {{2, 3, 1.0}, {3, 4, 1.0}}, {3, 3, 0, 0, 0}},
        {"C-C=CC#C:C/C\\C", "C C C C C C C C H H H H H H H H H H H H ",
         {{0, 1, 1.0}, {1, 2, 2.0}, {2, 3, 1.0}, {3, 4, 3.0}, {4, 5, 1.5}, {5, 6, 1.0}, {6, 7, 1.0}},
         {3, 1, 1, 0, 0, 2, 2, 3}},
        // Aromatic ring letters become upper-case elements.
        {"n1ccoc1", "N C C O C H H H ", {{0, 4, 1.5}, {0, 1, 1.5}, {1, 2, 1.5}, {2, 3, 1.5}, {3, 4, 1.5}},
         {0, 1, 1, 0, 1}},
        {"CCO.O", "C C O O H H H H H H H H ", {{0, 1, 1.0}, {1, 2, 1.0}}, {3, 2, 1, 2}},
    };
    for (const auto& c : cases) {
        const auto m = build(c.smiles);
        EXPECT_EQ(elements(m), c.elements) << c.smiles;
        const BondList all = bonds_of(m);
        // Asserted first so the prefix range built on the next line cannot run past the end of the
        // bond list.
        ASSERT_GE(all.size(), c.graph_bonds.size()) << c.smiles;
        // Only the leading graph bonds are compared; the hydrogen bonds after them are covered by
        // the counts below.
        EXPECT_EQ(BondList(all.begin(), all.begin() + static_cast<long>(c.graph_bonds.size())), c.graph_bonds)
            << c.smiles;
        // Only the listed atoms are checked, so trailing hydrogens need no entry.
        for (std::size_t k = 0; k < c.hydrogens.size(); ++k)
            EXPECT_EQ(hydrogens_on(m, k), c.hydrogens[k]) << c.smiles << " atom " << k;
    }
}

TEST(SmilesTemplate, BracketChargesAreStored) {
    struct Case {
        const char* smiles;
        std::vector<double> charges;  // per heavy atom
    };
    const std::vector<Case> cases{
        {"[Na+]", {1}}, {"[Mg+2]", {2}}, {"[Ca++]", {2}}, {"[O-]", {-1}}, {"[Fe-3]", {-3}},
        {"C[N+](C)(C)C", {0, 1, 0, 0, 0}}, {"O=[N+]([O-])C", {0, 1, -1, 0}}, {"[Fe+12]", {12}},
    };
    for (const auto& c : cases) {
        const auto m = build(c.smiles);
        for (std::size_t k = 0; k < c.charges.size(); ++k) EXPECT_EQ(m.atoms[k].charge, c.charges[k]) << c.smiles;
        // Every atom past the listed ones, added hydrogens included, has zero charge.
        for (std::size_t k = c.charges.size(); k < m.atoms.size(); ++k) EXPECT_EQ(m.atoms[k].charge, 0.0);
    }
}

// Chirality marks become centres with their ligands in the order of the
// mark: the preceding atom, then the bracket's hydrogen (or a lone pair),
// then ring closures and branches in the order written.
TEST(SmilesTemplate, StereoMarksAreKept) {
    using vsepr::absent_ligand;
    // Expected centre 1 is the bracket carbon.
    const auto alanine = smiles_molecule("N[C@@H](C)C(=O)O");
    ASSERT_TRUE(alanine.ok());
    ASSERT_EQ(alanine->stereo.marks.size(), 1u);
    const auto& m = alanine->stereo.marks[0];
    EXPECT_EQ(m.centre, 1u);
    // Heavy atoms N0 C1 C2 C3 O4 O5; hydrogens follow: N0's two, then C1's.
    EXPECT_EQ(m.ligands, (std::array<std::size_t, 4>{0, 8, 2, 3}));
    // "@@" is stored as anticlockwise false, and "@" below as true.
    EXPECT_FALSE(m.anticlockwise);

    // First atom of the text: the hydrogen leads.
    const auto first = smiles_molecule("[C@H](F)(Cl)Br");
    ASSERT_EQ(first->stereo.marks.size(), 1u);
    // Heavy atoms C0 F1 Cl2 Br3 come first, so the bracket hydrogen is atom 4; with no preceding
    // atom it takes the first slot.
    EXPECT_EQ(first->stereo.marks[0].ligands, (std::array<std::size_t, 4>{4, 1, 2, 3}));
    EXPECT_TRUE(first->stereo.marks[0].anticlockwise);

    // Three neighbours: a lone pair where a hydrogen would be; a ring
    // closure takes its place at its digit.
    const auto sulfoxide = smiles_molecule("C[S@](=O)CC");
    // absent_ligand holds the second slot, where the lone pair stands.
    EXPECT_EQ(sulfoxide->stereo.marks[0].ligands, (std::array<std::size_t, 4>{0, absent_ligand, 2, 3}));
    const auto ring = smiles_molecule("C[C@]1(F)CCO1");
    // Atoms C0 C1 F2 C3 C4 O5: after the preceding atom 0, ring digit 1 (closed by O5) comes
    // before branch F2, then C3.
    EXPECT_EQ(ring->stereo.marks[0].ligands, (std::array<std::size_t, 4>{0, 5, 2, 3}));
    // "@TH2" gives the same ligand order as written and anticlockwise false, matching "@@".
    EXPECT_TRUE(smiles_molecule("[C@TH2](F)(Cl)(Br)I")->stereo.marks[0].ligands ==
                (std::array<std::size_t, 4>{1, 2, 3, 4}));
    EXPECT_FALSE(smiles_molecule("[C@TH2](F)(Cl)(Br)I")->stereo.marks[0].anticlockwise);
    // Other classes and centres without four ligands carry no mark.
    EXPECT_TRUE(smiles_molecule("F[C@SP1](Cl)(Br)I")->stereo.marks.empty());
    // "[C@H2]" has only two ligands, so no centre is recorded.
    EXPECT_TRUE(smiles_molecule("[C@H2]")->stereo.marks.empty());

    // Double bonds: "/" and "\" on both sides, from either end or a branch.
    struct Case {
        const char* smiles;
        std::array<std::size_t, 4> atoms;
        bool cis;
    };
    // Torsions are (a, j, k, d) with j and k the double-bonded atoms. The same mark on both sides
    // is trans and opposite marks are cis. A mark inside a branch before "=", as in "C(/F)", reads
    // reversed: "C(/F)=C/F" is cis, with the branch atom 1 as a.
    for (const Case& c : {Case{"F/C=C/F", {0, 1, 2, 3}, false}, Case{"F/C=C\\F", {0, 1, 2, 3}, true},
                          Case{"F\\C=C/F", {0, 1, 2, 3}, true}, Case{"C(/F)=C/F", {1, 0, 2, 3}, true},
                          Case{"C(\\F)=C/F", {1, 0, 2, 3}, false}, Case{"F/C=C(/F)C", {0, 1, 2, 3}, false},
                          Case{"CC/C=C\\CC", {1, 2, 3, 4}, true}}) {
        const auto mol = smiles_molecule(c.smiles);
        ASSERT_TRUE(mol.ok()) << c.smiles;
        ASSERT_EQ(mol->stereo.torsions.size(), 1u) << c.smiles;
        const auto& t = mol->stereo.torsions[0];
        EXPECT_EQ((std::array<std::size_t, 4>{t.a, t.j, t.k, t.d}), c.atoms) << c.smiles;
        EXPECT_EQ(t.cis, c.cis) << c.smiles;
    }
    // A mark on only one side of the double bond gives no torsion.
    EXPECT_TRUE(smiles_molecule("F/C=CF")->stereo.torsions.empty());  // one side only
    EXPECT_TRUE(smiles_molecule("FC=CF")->stereo.torsions.empty());
}

TEST(SmilesTemplate, BadBracketsFailWithAReason) {
    // Charge digits are checked one by one, so the twenty-digit charge fails at the third digit
    // (position 5), like "+123".
    const std::vector<std::pair<std::string, std::string>> cases{
        {"[Xy]", "Failed to parse SMILES '[Xy]': 'Xy' at position 1 is not an element symbol"},
        {"[Q]", "Failed to parse SMILES '[Q]': 'Q' at position 1 is not an element symbol"},
        {"[", "Failed to parse SMILES '[': unclosed bracket atom: '[' at position 0 has no matching ']'"},
        {"[C", "Failed to parse SMILES '[C': unclosed bracket atom: '[' at position 0 has no matching ']'"},
        {"[]", "Failed to parse SMILES '[]': ']' at position 1: an element symbol is required in brackets"},
        {"[C@@@@H]", "Failed to parse SMILES '[C@@@@H]': '@' at position 4 cannot stand here in the bracket atom "
                     "opened at position 0 (its parts, in order: isotope, element, chirality, hydrogens, charge, "
                     "class)"},
        {"[C+123]", "Failed to parse SMILES '[C+123]': '3' at position 5: a charge has at most two digits"},
        {"[C+99999999999999999999]",
         "Failed to parse SMILES '[C+99999999999999999999]': '9' at position 5: a charge has at most two digits"},
        {"[x]", "Failed to parse SMILES '[x]': 'x' at position 1: the aromatic symbols in brackets are b, c, n, o, "
                "p, s, se and as"},
    };
    for (const auto& [text, message] : cases) {
        const auto r = parse_smiles_with_hydrogens(text);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error().message, message);
    }
}

TEST(SmilesTemplate, BiphenylLinkOrderDependsOnHowItIsWritten) {
    const auto elided = build("c1ccccc1c1ccccc1");
    const auto single = build("c1ccccc1-c1ccccc1");
    // Returns -1.0 when atoms 5 and 6 share no bond, so a missing link fails both expectations
    // below.
    auto link = [](const MoleculeTemplate& m) {
        for (const auto& b : m.bonds)
            if ((b.i == 5 && b.j == 6) || (b.i == 6 && b.j == 5)) return b.order;
        return -1.0;
    };
    // An unwritten bond between two aromatic atoms becomes aromatic (1.5); an explicit '-' keeps
    // it single (1.0).
    EXPECT_EQ(link(elided), 1.5);
    EXPECT_EQ(link(single), 1.0);
    // Each ring carbon gets one hydrogen except the two linked ones.
    EXPECT_EQ(elided.atoms.size(), 22u);
    EXPECT_EQ(single.atoms.size(), 22u);
}

TEST(SmilesTemplate, HalfValenceRoundsAwayFromZero) {
    // Atom 1: one aromatic bond (1.5) and one single: 4 - 2.5 = 1.5 -> 2 hydrogens.
    const auto m = build("CC:C");
    EXPECT_EQ(hydrogens_on(m, 1), 2u);
    // Atom 1: two aromatic bonds: 4 - 3 = 1. Atom 0: one aromatic bond: 4 - 1.5 = 2.5 -> 3.
    const auto n = build("C:C:C");
    EXPECT_EQ(hydrogens_on(n, 0), 3u);
    EXPECT_EQ(hydrogens_on(n, 1), 1u);
    // An atom whose bonds fill or exceed its hydrogen valence gets none
    // (sulfur's is 2).
    EXPECT_EQ(hydrogens_on(build("O=C=O"), 1), 0u);
    EXPECT_EQ(hydrogens_on(build("CS(=O)(=O)C"), 1), 0u);
}

TEST(SmilesTemplate, HydrogenValenceTable) {
    // Lower-case aromatic and all-caps spellings (c, cl, BR) map like their element; B, Si, At,
    // Ts, markers R and X, and a symbol with a trailing space give 0.
    for (const auto& [sym, v] : std::vector<std::pair<std::string, int>>{
             {"C", 4}, {"c", 4}, {"N", 3}, {"P", 3}, {"O", 2}, {"S", 2}, {"F", 1}, {"Cl", 1}, {"cl", 1},
             {"BR", 1}, {"I", 1}, {"H", 1}, {"B", 0}, {"At", 0}, {"Ts", 0}, {"R", 0}, {"X", 0}, {"Si", 0},
             {"C ", 0}, {"", 0}})
        EXPECT_EQ(hydrogen_valence(sym), v) << "'" << sym << "'";
}

TEST(SmilesTemplate, StartCoordinatesFollowTheDrawOrder) {
    auto& rng = thread_rng();
    rng.seed(20240611);
    // Copies the engine state right after seeding, so replay repeats the exact draws build makes.
    std::mt19937_64 replay = rng;
    const auto m = build("CO");  // C, O, then 3 + 1 hydrogens
    ASSERT_EQ(m.atoms.size(), 6u);
    for (std::size_t i = 0; i < 2; ++i) {
        // Heavy atom i sits at x = 1.5 * i, with y then z drawn from [-0.3, 0.3); these draws come
        // before any hydrogen's.
        const double y = smiles::uniform(replay, -0.3, 0.3), z = smiles::uniform(replay, -0.3, 0.3);
        EXPECT_EQ(m.atoms[i].position, (Vec3{1.5 * static_cast<double>(i), y, z}));
    }
    // Four offsets of length 1.1 along ±y and ±z, taken by each hydrogen's slot on its carrier.
    const Vec3 offsets[4] = {{0, 1.1, 0}, {0, -1.1, 0}, {0, 0, 1.1}, {0, 0, -1.1}};
    // C0 carries the first three hydrogens (slots 0, 1, 2) and O1 the fourth; the slot restarts at
    // 0 for each carrier.
    const std::size_t carrier[4] = {0, 0, 0, 1};
    const std::size_t slot[4] = {0, 1, 2, 0};
    for (std::size_t h = 0; h < 4; ++h) {
        Vec3 expected = m.atoms[carrier[h]].position;
        // Each hydrogen draws three jitters in [-0.1, 0.1), one per axis, added to its offset.
        for (int d = 0; d < 3; ++d) expected[d] += offsets[slot[h]][d] + smiles::uniform(replay, -0.1, 0.1);
        EXPECT_EQ(m.atoms[2 + h].position, expected) << h;
    }
}

TEST(SmilesTemplate, UniformDrawsStayInTheirInterval) {
    std::mt19937_64 rng(7);
    // lo starts above and hi below the interval, so the first draw replaces both.
    double lo = 1, hi = -1;
    for (int i = 0; i < 100000; ++i) {
        const double v = smiles::uniform(rng, -0.3, 0.3);
        ASSERT_GE(v, -0.3);
        ASSERT_LT(v, 0.3);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // Extremes within 0.001 of both ends show the draws span the interval rather than a narrower
    // part.
    EXPECT_LT(lo, -0.299);
    EXPECT_GT(hi, 0.299);
}

TEST(SmilesTemplate, ParserFailuresBecomeMessages) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"C(", "Failed to parse SMILES 'C(': the text ends at position 2 inside the branch opened at position 1"},
        {"CC)", "Failed to parse SMILES 'CC)': ')' at position 2 closes no branch"},
        {"", "Failed to parse SMILES '': the text is empty: a SMILES starts with an atom"},
        {"C1CC", "Failed to parse SMILES 'C1CC': unclosed ring bond 1 opened at position 1"},
        {"C=1CC#1", "Failed to parse SMILES 'C=1CC#1': ring bond 1 is opened with '=' at position 1 and closed with "
                    "'#' at position 5"},
        // The chemistry check follows the grammar.
        {"C(C)(C)(C)(C)C", "Failed to parse SMILES 'C(C)(C)(C)(C)C': 'C' at position 0 has valence 5, more than C "
                           "allows (4)"},
    };
    for (const auto& [smiles, message] : cases) {
        const auto r = parse_smiles_with_hydrogens(smiles);
        ASSERT_FALSE(r.ok()) << smiles;
        EXPECT_EQ(r.error().message, message);
    }
}

// Bonds and elements must match between two builds; the coordinates are redrawn each call.
TEST(SmilesTemplate, RepeatedCallsDifferOnlyInCoordinates) {
    const auto a = build("CC(=O)Oc1ccccc1C(=O)O");
    const auto b = build("CC(=O)Oc1ccccc1C(=O)O");
    EXPECT_EQ(bonds_of(a), bonds_of(b));
    ASSERT_EQ(a.atoms.size(), b.atoms.size());
    bool moved = false;
    for (std::size_t i = 0; i < a.atoms.size(); ++i) {
        EXPECT_EQ(a.atoms[i].element, b.atoms[i].element);
        // Set if any atom's position differs between the two builds.
        moved = moved || a.atoms[i].position != b.atoms[i].position;
    }
    EXPECT_TRUE(moved);
}

TEST(PolymerIndices, MarkersAndHeavyAtomRules) {
    const auto star = build("*CC*");
    EXPECT_EQ(elements(star), "R C C R H H H H ");
    EXPECT_EQ(hydrogens_on(star, 0), 0u);
    EXPECT_EQ(hydrogens_on(star, 3), 0u);
    // Both markers have a heavy neighbour: head 1 and tail 2 are their carbons, and the markers 0
    // and 3 are the leaving atoms.
    EXPECT_EQ(*resolve_polymer_indices(star, std::nullopt, std::nullopt), (PolymerIndices{1, 2, 0, 3}));
    // The arguments are not consulted when markers decide, not even out-of-range ones.
    EXPECT_EQ(*resolve_polymer_indices(star, 7, 9), (PolymerIndices{1, 2, 0, 3}));

    const auto cc = build("CC");
    // Without markers, head is the first heavy atom and tail the last; each leaving atom is its
    // first hydrogen: C0 has 2, 3, 4 and C1 has 5, 6, 7.
    EXPECT_EQ(*resolve_polymer_indices(cc, std::nullopt, std::nullopt), (PolymerIndices{0, 1, 2, 5}));
    // Ordinals swap head and tail, and their leaving hydrogens follow them.
    EXPECT_EQ(*resolve_polymer_indices(cc, 1, 0), (PolymerIndices{1, 0, 5, 2}));
    const auto oob = resolve_polymer_indices(cc, 5, std::nullopt);
    ASSERT_FALSE(oob.ok());
    EXPECT_EQ(oob.error().message, "Head/Tail index out of bounds. Found 2 heavy atoms.");
    // Ordinals are zero-based, so 2 is already past two heavy atoms.
    EXPECT_FALSE(resolve_polymer_indices(cc, std::nullopt, 2).ok());

    // A lone carbon is both head and tail, and hydrogen 1 leaves at both ends.
    EXPECT_EQ(*resolve_polymer_indices(build("C"), std::nullopt, std::nullopt), (PolymerIndices{0, 0, 1, 1}));

    // One marker is no marker pair: the heavy-atom rule applies and R is skipped.
    const auto one = build("*CC");
    EXPECT_EQ(elements(one), "R C C H H H H H ");
    // Heavy ordinals skip R0, giving C1 and C2; C1's hydrogens are 3, 4 and C2's are 5, 6, 7.
    EXPECT_EQ(*resolve_polymer_indices(one, std::nullopt, std::nullopt), (PolymerIndices{1, 2, 3, 5}));

    const auto alone = resolve_polymer_indices(build("*"), std::nullopt, std::nullopt);
    ASSERT_FALSE(alone.ok());
    EXPECT_EQ(alone.error().message, "No heavy atoms found in template");

    // Ordinals count heavy atoms only; an atom without hydrogens has no leaving atom.
    const auto ketone = build("CC(=O)C");
    // Heavy atoms C0 C1 O2 C3, so ordinal 2 is the oxygen, which has no hydrogens.
    const auto k = *resolve_polymer_indices(ketone, 2, std::nullopt);
    EXPECT_EQ(k.head, 2u);
    EXPECT_EQ(k.h_leaving, std::nullopt);
    EXPECT_EQ(k.tail, 3u);
    // Tail defaults to the last heavy atom, C3; its first hydrogen is 7, after C0's 4, 5, 6.
    EXPECT_EQ(k.t_leaving, std::optional<std::uint64_t>(7));
}

TEST(PolymerIndices, MarkersBondedOnlyToHydrogenOrNothingFallBack) {
    // Markers that are not bonded to heavy atoms do not decide: "*.*C" has two
    // markers but neither is bonded, so the heavy-atom rule applies.
    const auto loose = build("*.*C");
    // Atoms R0 R1 C2: only R1 has a carbon neighbour, so the markers do not decide. C2, the only
    // heavy atom, is head and tail, and hydrogen 3 leaves at both ends.
    EXPECT_EQ(*resolve_polymer_indices(loose, std::nullopt, std::nullopt), (PolymerIndices{2, 2, 3, 3}));

    // Hand-made template: marker 0 bonded to a hydrogen first, then to carbon 1.
    MoleculeTemplate t;
    for (const char* e : {"R", "C", "H", "R"}) {
        Atom a;
        a.element = e;
        a.index = t.atoms.size();
        t.atoms.push_back(a);
    }
    // Marker 0's first bond is to hydrogen 2; the lookup passes it and finds carbon 1 in the next
    // bond.
    t.bonds = {{0, 2, 1.0}, {1, 0, 1.0}, {3, 1, 1.0}, {1, 2, 1.0}};
    EXPECT_EQ(*resolve_polymer_indices(t, std::nullopt, std::nullopt), (PolymerIndices{1, 1, 0, 3}));
    // A bond naming an atom that does not exist is passed over.
    t.bonds = {{0, 99, 1.0}, {0, 1, 1.0}, {3, 1, 1.0}, {1, 42, 1.0}};
    EXPECT_EQ(*resolve_polymer_indices(t, std::nullopt, std::nullopt), (PolymerIndices{1, 1, 0, 3}));
    // Hydrogen 2 is now unbonded, so carbon 1 has no hydrogen to leave at either end.
    t.bonds.clear();  // no bonds: heavy-atom rule, no leaving atoms
    EXPECT_EQ(*resolve_polymer_indices(t, std::nullopt, std::nullopt),
              (PolymerIndices{1, 1, std::nullopt, std::nullopt}));
}
