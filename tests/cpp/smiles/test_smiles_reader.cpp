/*
 * Tests smiles::read, which turns SMILES text into a std::variant holding an AtomGraph or a
 * ReadFailure. Each graph atom keeps its kind, symbol, bracket fields and where it was written. It
 * also keeps its bonds in the order the text meets them, with a bond listed on both of its atoms
 * with the same kind. A failure carries a kind (Reading for the text, Graph for ring bonds that
 * cannot be joined), a position counted in characters and a description. The tests compare all
 * three, and also check that reading stops at the end of a string_view and survives very deep
 * nesting.
 */
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "smiles/reader.hpp"

using namespace zelt::smiles;

namespace {

// On failure the problem is recorded and an empty graph returned, so the caller's size assertion
// ends the test before indexing atoms.
AtomGraph read_ok(std::string_view text) {
    auto r = read(text);
    if (auto* f = std::get_if<ReadFailure>(&r)) {
        ADD_FAILURE() << "'" << text << "' failed: " << f->description;
        return {};
    }
    return std::get<AtomGraph>(std::move(r));
}

// The counterpart of read_ok: an accepted text is recorded as a failure and a default ReadFailure
// is returned.
ReadFailure read_failure(std::string_view text) {
    auto r = read(text);
    if (auto* f = std::get_if<ReadFailure>(&r)) return *f;
    ADD_FAILURE() << "'" << text << "' was accepted";
    return {};
}

using Bonds = std::vector<GraphBond>;

}  // namespace

TEST(SmilesReader, OrganicAromaticStarAndBracketAtoms) {
    // The text runs all atoms together, so the two-letter symbols Cl, Br, At and Ts must be taken
    // whole. The bracket atom's symbol keeps its element alone, without isotope, chirality,
    // hydrogens, charge or class.
    const auto g = read_ok("BCNOSPFClBrIAtTs*bcnops[13C@@H2+:7]");
    const std::vector<std::pair<AtomKind, std::string>> expected{
        {AtomKind::Aliphatic, "B"},  {AtomKind::Aliphatic, "C"},  {AtomKind::Aliphatic, "N"},
        {AtomKind::Aliphatic, "O"},  {AtomKind::Aliphatic, "S"},  {AtomKind::Aliphatic, "P"},
        {AtomKind::Aliphatic, "F"},  {AtomKind::Aliphatic, "Cl"}, {AtomKind::Aliphatic, "Br"},
        {AtomKind::Aliphatic, "I"},  {AtomKind::Aliphatic, "At"}, {AtomKind::Aliphatic, "Ts"},
        {AtomKind::Star, ""},        {AtomKind::Aromatic, "b"},   {AtomKind::Aromatic, "c"},
        {AtomKind::Aromatic, "n"},   {AtomKind::Aromatic, "o"},   {AtomKind::Aromatic, "p"},
        {AtomKind::Aromatic, "s"},   {AtomKind::Bracket, "C"},
    };
    ASSERT_EQ(g.atoms.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(g.atoms[i].kind, expected[i].first) << i;
        EXPECT_EQ(g.atoms[i].symbol, expected[i].second) << i;
    }
}

TEST(SmilesReader, BracketContentsAreKept) {
    struct Case {
        const char* text;
        const char* symbol;
        std::uint32_t hydrogens;
        std::int32_t charge;
        Chirality chirality;
    };
    // @ and @TH1 give Anticlockwise, @@ and @TH2 give Clockwise, and other classes such as @AL1
    // leave None; in [2H] the H is the element, so the hydrogen count is 0.
    for (const Case& c : {Case{"[13C@@H2+:7]", "C", 2, 1, Chirality::Clockwise},
                          Case{"[nH]", "n", 1, 0, Chirality::None}, Case{"[se]", "se", 0, 0, Chirality::None},
                          Case{"[Fe+12]", "Fe", 0, 12, Chirality::None}, Case{"[C--]", "C", 0, -2, Chirality::None},
                          Case{"[NH4+]", "N", 4, 1, Chirality::None}, Case{"[O-2]", "O", 0, -2, Chirality::None},
                          Case{"[C@TH1]", "C", 0, 0, Chirality::Anticlockwise},
                          Case{"[C@TH2]", "C", 0, 0, Chirality::Clockwise},
                          Case{"[C@AL1]", "C", 0, 0, Chirality::None}, Case{"[C@]", "C", 0, 0, Chirality::Anticlockwise},
                          Case{"[2H]", "H", 0, 0, Chirality::None}}) {
        const auto g = read_ok(c.text);
        ASSERT_EQ(g.atoms.size(), 1u) << c.text;
        EXPECT_EQ(g.atoms[0].kind, AtomKind::Bracket) << c.text;
        EXPECT_EQ(g.atoms[0].symbol, c.symbol) << c.text;
        EXPECT_EQ(g.atoms[0].hydrogens, c.hydrogens) << c.text;
        EXPECT_EQ(g.atoms[0].charge, c.charge) << c.text;
        EXPECT_EQ(g.atoms[0].chirality, c.chirality) << c.text;
    }
}

TEST(SmilesReader, BracketAtomsKeepTheirIsotope) {
    struct Case {
        const char* text;
        std::uint32_t isotope;
    };
    // Leading zeros are dropped, so [0013CH4] has isotope 13, and [0C] reads the same as [C].
    for (const Case& c : {Case{"[2H]", 2}, Case{"[13C@@H2+:7]", 13}, Case{"[235U]", 235}, Case{"[0C]", 0},
                          Case{"[C]", 0}, Case{"[0013CH4]", 13}, Case{"[99999999C]", 999999}}) {
        const auto g = read_ok(c.text);
        ASSERT_EQ(g.atoms.size(), 1u) << c.text;
        EXPECT_EQ(g.atoms[0].isotope, c.isotope) << c.text;
    }
    // The unbracketed carbon carries no isotope, so only the bracket nitrogen reads 15.
    for (const auto& a : read_ok("C[15NH2]").atoms) EXPECT_EQ(a.isotope, a.symbol == "N" ? 15u : 0u);
    // "[*]" is the attachment marker, like "*".
    EXPECT_EQ(read_ok("[*]C").atoms[0].kind, AtomKind::Star);
    // Which side a bond was written from, and whether an atom has a preceding one.
    const auto g = read_ok("F/C=C(\\Cl)F.[Na+]");
    EXPECT_TRUE(g.atoms[0].bonds[0].written_from_here);
    EXPECT_FALSE(g.atoms[1].bonds[0].written_from_here);
    EXPECT_TRUE(g.atoms[2].bonds[1].written_from_here);  // C2 -> Cl3 in the branch
    EXPECT_FALSE(g.atoms[0].has_preceding);
    EXPECT_TRUE(g.atoms[3].has_preceding);
    EXPECT_FALSE(g.atoms[5].has_preceding);  // after the dot
    // A ring bond leads from the side whose digit carries its symbol.
    const auto r = read_ok("C/1CCC1");
    EXPECT_TRUE(r.atoms[0].bonds[0].written_from_here);
    EXPECT_FALSE(r.atoms[3].bonds[1].written_from_here);
    const auto q = read_ok("C1CCC/1");
    EXPECT_FALSE(q.atoms[0].bonds[0].written_from_here);
    EXPECT_TRUE(q.atoms[3].bonds[1].written_from_here);
}

TEST(SmilesReader, BracketGrammarIsAcceptedInFull) {
    for (const char* s : {"[H]", "[2H]", "[HH]", "[*]", "[se]", "[as]", "[nH]", "[Fe+2]", "[Fe+12]", "[C--]",
                          "[C++]", "[O-]", "[NH4+]", "[C@]", "[C@@]", "[C@TH1]", "[C@TH2]", "[C@AL2]", "[C@SP3]",
                          "[C@TB1]", "[C@TB20]", "[C@OH9]", "[C@OH30]", "[C@@H]", "[13CH3-:123]", "[Og]", "[Uut]"}) {
        auto r = read(s);
        // Uu is not an element, so this case must fail, while every other entry must give a single
        // atom.
        if (std::string(s) == "[Uut]") {  // not an element symbol
            EXPECT_TRUE(std::holds_alternative<ReadFailure>(r)) << s;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<AtomGraph>(r)) << s << ": " << std::get<ReadFailure>(r).description;
        const auto& g = std::get<AtomGraph>(r);
        ASSERT_EQ(g.atoms.size(), 1u) << s;
        EXPECT_EQ(g.atoms[0].kind, std::string(s) == "[*]" ? AtomKind::Star : AtomKind::Bracket) << s;
    }
}

TEST(SmilesReader, BondSymbolsAndBothDirectionsOfEveryBond) {
    // Nine atoms are joined by eight bonds whose kinds follow the symbols in order, the last bond
    // having none written; the doubled backslash is a single backslash in the C++ literal.
    const auto g = read_ok("C-C=C#C$C:C/C\\CC");
    const BondKind kinds[] = {BondKind::Single, BondKind::Double, BondKind::Triple,   BondKind::Quadruple,
                              BondKind::Aromatic, BondKind::Up,   BondKind::Down,     BondKind::Elided};
    ASSERT_EQ(g.atoms.size(), 9u);
    EXPECT_EQ(g.atoms[0].bonds, (Bonds{{1, kinds[0]}}));
    // Middle atom i lists its bond to i - 1 first, then its bond to i + 1, each with that bond's
    // kind, so a bond appears identically from both of its ends.
    for (std::size_t i = 1; i < 8; ++i) EXPECT_EQ(g.atoms[i].bonds, (Bonds{{i - 1, kinds[i - 1]}, {i + 1, kinds[i]}}));
    EXPECT_EQ(g.atoms[8].bonds, (Bonds{{7, BondKind::Elided}}));
}

TEST(SmilesReader, BranchesAndDotsAttachToTheRightAtoms) {
    // Atom 0 carries two branches and the chain; the dot inside a branch cuts it off.
    const auto g = read_ok("C(=O)(C.N)C.O");
    ASSERT_EQ(g.atoms.size(), 6u);
    EXPECT_EQ(g.atoms[0].bonds, (Bonds{{1, BondKind::Double}, {2, BondKind::Elided}, {4, BondKind::Elided}}));
    EXPECT_EQ(g.atoms[3].bonds, Bonds{});  // N after the dot
    EXPECT_EQ(g.atoms[5].bonds, Bonds{});  // O after the dot
    // A branch that opens with a dot bonds nothing to atom 0, yet the chain after the branch still
    // does.
    const auto h = read_ok("C(.C)C");
    EXPECT_EQ(h.atoms[0].bonds, (Bonds{{2, BondKind::Elided}}));
    EXPECT_EQ(h.atoms[1].bonds, Bonds{});
    // Atom 1 takes its parent, two branches and the chain, four bonds; atom 2 in the first branch
    // carries its own branch and chain.
    const auto nested = read_ok("CC(C(C)C)(C)C");
    EXPECT_EQ(nested.atoms[1].bonds,
              (Bonds{{0, BondKind::Elided}, {2, BondKind::Elided}, {5, BondKind::Elided}, {6, BondKind::Elided}}));
    EXPECT_EQ(nested.atoms[2].bonds, (Bonds{{1, BondKind::Elided}, {3, BondKind::Elided}, {4, BondKind::Elided}}));
}

TEST(SmilesReader, RingClosuresSitWhereTheirDigitsStand) {
    // The digit right after atom 0 puts the ring bond before the chain bond in atom 0's list,
    // while atom 5 meets the closing digit after its chain bond.
    const auto g = read_ok("c1ccccc1");
    ASSERT_EQ(g.atoms.size(), 6u);
    EXPECT_EQ(g.atoms[0].bonds, (Bonds{{5, BondKind::Elided}, {1, BondKind::Elided}}));
    EXPECT_EQ(g.atoms[5].bonds, (Bonds{{4, BondKind::Elided}, {0, BondKind::Elided}}));

    // The kind written on one side is the kind of the bond; both sides may agree.
    EXPECT_EQ(read_ok("C=1CCC1").atoms[3].bonds, (Bonds{{2, BondKind::Elided}, {0, BondKind::Double}}));
    // Atom 0 lists the ring bond to atom 3 first because its digit precedes atom 1, and the kind
    // comes from the closing side.
    EXPECT_EQ(read_ok("C1CCC=1").atoms[0].bonds, (Bonds{{3, BondKind::Double}, {1, BondKind::Elided}}));
    EXPECT_EQ(read_ok("C#1CCC#1").atoms[0].bonds, (Bonds{{3, BondKind::Triple}, {1, BondKind::Elided}}));

    // "%nn", reuse of a number, and several closures on one atom.
    EXPECT_EQ(read_ok("C%10CC%10").atoms[0].bonds, (Bonds{{2, BondKind::Elided}, {1, BondKind::Elided}}));
    // Ring 1 closes at atom 2 and is reopened at atom 3, so atom 3 lists the chain bond to 2, then
    // the new ring bond to 5, then the chain bond to 4.
    const auto reuse = read_ok("C1CC1C1CC1");
    EXPECT_EQ(reuse.atoms[3].bonds, (Bonds{{2, BondKind::Elided}, {5, BondKind::Elided}, {4, BondKind::Elided}}));
    // Cubane's eight atoms each end three bonds, 24 ends for 12 bonds, which shows that two digits
    // on one atom open or close two separate rings.
    const auto cubane = read_ok("C12C3C4C1C5C2C3C45");
    ASSERT_EQ(cubane.atoms.size(), 8u);
    std::size_t ends = 0;
    for (const auto& a : cubane.atoms) {
        EXPECT_EQ(a.bonds.size(), 3u);
        ends += a.bonds.size();
    }
    EXPECT_EQ(ends, 24u);
    // "1" and "%01" are the same ring number.
    EXPECT_EQ(read_ok("C%01CC1").atoms[0].bonds, (Bonds{{2, BondKind::Elided}, {1, BondKind::Elided}}));
}

TEST(SmilesReader, FailuresNameThePlaceTheCharacterAndTheReason) {
    struct Case {
        std::string text;
        FailureKind kind;
        std::size_t position;
        std::string description;
    };
    // R and G stand for the failure kinds: Reading for text that cannot be parsed, Graph for ring
    // bonds that parsed text cannot join.
    const auto R = FailureKind::Reading;
    const auto G = FailureKind::Graph;
    // Shared message endings; bracket_parts gives the order in which a bracket atom's parts must
    // appear.
    const std::string bracket_parts =
        " cannot stand here in the bracket atom opened at position 0 (its parts, in order: isotope, element, "
        "chirality, hydrogens, charge, class)";
    const std::string not_an_atom =
        " is not an atom: outside brackets only B, C, N, O, P, S, F, Cl, Br, I, At, Ts, the aromatic b, c, n, o, p, s "
        "and * stand alone, other elements are written in brackets (as [Na+])";
    // Positions count from 0. An unclosed ring reports its digit, and a mismatched or repeated
    // ring bond reports the closing digit: in C=1CCC#1 the '#' stands at 6 and the digit at 7.
    const std::vector<Case> cases{
        {"", R, 0, "the text is empty: a SMILES starts with an atom"},
        {"C(", R, 2, "the text ends at position 2 inside the branch opened at position 1"},
        {"C(C", R, 3, "unclosed branch: '(' at position 1 has no matching ')'"},
        {"C=", R, 2, "the text ends at position 2: an atom must follow the bond '=' at position 1"},
        {"C.", R, 2, "the text ends at position 2: an atom must follow '.' at position 1"},
        {"[C", R, 2, "unclosed bracket atom: '[' at position 0 has no matching ']'"},
        {"[", R, 1, "unclosed bracket atom: '[' at position 0 has no matching ']'"},
        {"C%1", R, 1, "'%' at position 1 must be followed by two digits (as in %10), not by the end of the text"},
        {"[C:", R, 3, "unclosed bracket atom: '[' at position 0 has no matching ']'"},
        {"[C@TH", R, 5, "unclosed bracket atom: '[' at position 0 has no matching ']'"},
        {"CA", R, 1, "'A' at position 1" + not_an_atom},
        {"C)", R, 1, "')' at position 1 closes no branch"},
        {"()", R, 0, "unexpected '(' at position 0: a SMILES starts with an atom"},
        {"C()", R, 2, "unexpected ')' at position 2: a branch opened by '(' at position 1 must start with an atom"},
        {"=C", R, 0, "unexpected '=' at position 0: a SMILES starts with an atom"},
        {"C..C", R, 2, "unexpected '.' at position 2: an atom must follow '.' at position 1"},
        {"C=.C", R, 2, "unexpected '.' at position 2: an atom must follow the bond '=' at position 1"},
        {"C(=.C)", R, 3, "unexpected '.' at position 3: an atom must follow the bond '=' at position 2"},
        {"C==C", R, 2, "unexpected '=' at position 2: an atom must follow the bond '=' at position 1"},
        {"C%1C", R, 3, "'%' at position 1 must be followed by two digits (as in %10), not by 'C'"},
        {"CAx", R, 1, "'A' at position 1" + not_an_atom},
        {"CX", R, 1, "'X' at position 1" + not_an_atom},
        {"Ca", R, 1, "'a' at position 1" + not_an_atom + "; for the element Ca write [Ca]"},
        {"[X]", R, 1, "'X' at position 1 is not an element symbol"},
        {"[Q]", R, 1, "'Q' at position 1 is not an element symbol"},
        {"[Uut]", R, 1, "'Uu' at position 1 is not an element symbol"},
        {"[ax]", R, 1, "'a' at position 1: the aromatic symbols in brackets are b, c, n, o, p, s, se and as"},
        {"[]", R, 1, "']' at position 1: an element symbol is required in brackets"},
        {"[CH12]", R, 4, "'2' at position 4" + bracket_parts},
        {"[C+++]", R, 4, "'+' at position 4" + bracket_parts},
        {"[C++2]", R, 4, "'2' at position 4" + bracket_parts},
        {"[C+123]", R, 5, "'3' at position 5: a charge has at most two digits"},
        {"[C@TB21]", R, 6, "'1' at position 6" + bracket_parts},
        {"[C@TH3]", R, 5, "'3' at position 5: the chirality class @TH takes a number from 1 to 2"},
        {"[C@TB0]", R, 5, "'0' at position 5: the chirality class @TB takes a number from 1 to 20"},
        {"[C@X]", R, 3, "'X' at position 3" + bracket_parts},
        {"[C:x]", R, 3, "'x' at position 3: an atom class after ':' is a number"},
        {"[CH]C]", R, 5, "']' at position 5 closes no bracket atom"},
        {"C C", R, 1, "unexpected ' ' (a space) at position 1"},
        {"CCO\n", R, 3, "unexpected the control character U+000A at position 3"},
        // Positions count characters, not bytes.
        {"C\xC3\xA9!", R, 1, "unexpected '\xC3\xA9' at position 1"},
        {"CC\xC3\xA9", R, 2, "unexpected '\xC3\xA9' at position 2"},
        {"C\xC3", R, 1, "unexpected the byte 0xC3 at position 1"},
        // A reading failure wins over an unresolved ring.
        {"C1CC(", R, 5, "the text ends at position 5 inside the branch opened at position 4"},
        {"C=1CC#1)", R, 7, "')' at position 7 closes no branch"},
        {"C1CC", G, 1, "unclosed ring bond 1 opened at position 1"},
        {"C2CC1", G, 1, "unclosed ring bond 2 opened at position 1"},
        {"C%42C", G, 1, "unclosed ring bond 42 opened at position 1"},
        {"C1CC1C2", G, 6, "unclosed ring bond 2 opened at position 6"},
        {"C=1CCC#1", G, 7, "ring bond 1 is opened with '=' at position 1 and closed with '#' at position 6"},
        {"C/1CCC\\1", G, 7, "ring bond 1 is opened with '/' at position 1 and closed with '\\' at position 6"},
        {"C-1CCC=1", G, 7, "ring bond 1 is opened with '-' at position 1 and closed with '=' at position 6"},
        {"CC11", G, 3, "ring bond 1 at position 3 would bond 'C' at position 1 to itself"},
        {"C1C1", G, 3, "ring bond 1 at position 3 would bond 'C' at position 0 to 'C' at position 2 a second time"},
        {"C12CC12", G, 6, "ring bond 2 at position 6 would bond 'C' at position 0 to 'C' at position 4 a second time"},
        {"[nH]1Cl1", G, 7,
         "ring bond 1 at position 7 would bond '[nH]' at position 0 to 'Cl' at position 5 a second time"},
        // The first failed join is reported, and it wins over a ring left open.
        {"C1C1.C=2CC#2C3", G, 3,
         "ring bond 1 at position 3 would bond 'C' at position 0 to 'C' at position 2 a second time"},
    };
    // Kind, position and description are checked separately, so a right message at the wrong
    // position still fails.
    for (const auto& c : cases) {
        const ReadFailure f = read_failure(c.text);
        EXPECT_EQ(f.kind, c.kind) << "'" << c.text << "'";
        EXPECT_EQ(f.position, c.position) << "'" << c.text << "'";
        EXPECT_EQ(f.description, c.description) << "'" << c.text << "'";
    }
}

TEST(SmilesReader, RingBondsMayFollowABranchOfTheirAtom) {
    // As RDKit reads them: the digit after ")" belongs to the atom the branch hangs from.
    const auto g = read_ok("C(C)1CC1");
    ASSERT_EQ(g.atoms.size(), 4u);
    EXPECT_EQ(g.atoms[0].bonds, (Bonds{{1, BondKind::Elided}, {3, BondKind::Elided}, {2, BondKind::Elided}}));
    // A bond symbol before a digit that follows a branch sets that ring bond's kind.
    EXPECT_EQ(read_ok("C(C)=1CC1").atoms[0].bonds[1], (GraphBond{3, BondKind::Double}));
    // Where each atom is written.
    const auto w = read_ok("C[nH]Cl");
    EXPECT_EQ(w.atoms[1].offset, 1u);
    EXPECT_EQ(w.atoms[1].length, 4u);
    EXPECT_EQ(w.atoms[2].offset, 5u);
    EXPECT_EQ(w.atoms[2].length, 2u);
}

TEST(SmilesReader, NeverLooksPastTheEndOfTheText) {
    // Each view ends inside a longer buffer; what follows must not be read.
    const std::string buffer = "C[C]Cl%12";
    const std::string unclosed = "unclosed bracket atom: '[' at position 1 has no matching ']'";
    // The views end inside the buffer's bracket atom, where reading on would find a ']' and accept
    // the text; the unclosed message shows the reader stopped at the view's end.
    EXPECT_EQ(read_failure(std::string_view(buffer).substr(0, 2)).description, unclosed);  // "C["
    EXPECT_EQ(read_failure(std::string_view(buffer).substr(0, 3)).description, unclosed);  // "C[C"
    // A view of the C alone must read as carbon, not as chlorine by taking the l beyond the view.
    const auto c = read_ok(std::string_view(buffer).substr(4, 1));                            // "C" of "Cl"
    ASSERT_EQ(c.atoms.size(), 1u);
    EXPECT_EQ(c.atoms[0].symbol, "C");
    // In Cl%1 the '%' is followed by one digit and the view's end, though the buffer has a 2 next;
    // the position 2 counts from the view's start.
    EXPECT_EQ(read_failure(std::string_view(buffer).substr(4, 4)).position, 2u);  // "Cl%1": the '%'
    const std::string at = "CAt";
    // Reading on would make A into At, an atom; within the view A alone is refused at position 1.
    EXPECT_EQ(read_failure(std::string_view(at).substr(0, 2)).position, 1u);  // "CA": an 'A' alone
}

TEST(SmilesReader, DeepNestingAndLongInputDoNotExhaustTheStack) {
    // Each '(C' opens a branch holding one atom bonded to the atom before it, so the last atom,
    // number 300000, has a single bond to atom 299999.
    const std::size_t depth = 300000;
    std::string nested = "C";
    for (std::size_t i = 0; i < depth; ++i) nested += "(C";
    nested.append(depth, ')');
    const auto g = read_ok(nested);
    ASSERT_EQ(g.atoms.size(), depth + 1);
    EXPECT_EQ(g.atoms.back().bonds, (Bonds{{depth - 1, BondKind::Elided}}));

    // The second '(' at position 2 comes where a branch must start with an atom, so it is refused
    // there.
    EXPECT_EQ(read_failure("C" + std::string(depth, '(')).position, 2u);
    // Dropping one ')' leaves the outermost branch open, so the failure names the '(' at position
    // 1.
    std::string unbalanced = nested.substr(0, nested.size() - 1);
    EXPECT_EQ(read_failure(unbalanced).description, "unclosed branch: '(' at position 1 has no matching ')'");

    // A chain of a million carbons must be read whole, one atom per character.
    const std::string chain(1000000, 'C');
    const auto long_chain = read_ok(chain);
    EXPECT_EQ(long_chain.atoms.size(), chain.size());
}
