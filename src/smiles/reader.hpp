// The SMILES reader: OpenSMILES text -> atom graph with ring closures resolved.
//
// The whole syntax is read (organic-subset, aromatic and bracket atoms with
// isotope, symbol, chirality, hydrogen count, charge and class; every bond
// symbol; branches; ring closures with digits and "%nn"; the dot). The graph
// keeps what the molecule builder uses: each atom's kind and symbol, a
// bracket atom's hydrogen count, charge and tetrahedral chirality, and each
// atom's bonds with their kinds and the side they were written from.
// Isotopes and atom classes are checked and dropped.
//
// The reader is a loop over the text with an explicit branch stack, so deep
// nesting and long input cannot exhaust the call stack; it never looks past
// the end of the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zelt::smiles {

enum class AtomKind : std::uint8_t {
    Star,       // "*" outside brackets
    Aliphatic,  // organic subset, upper case: B C N O S P F Cl Br I At Ts
    Aromatic,   // organic subset, lower case: b c n o p s
    Bracket,    // anything in square brackets
};

enum class BondKind : std::uint8_t {
    Elided,     // no bond symbol written
    Single,     // -
    Double,     // =
    Triple,     // #
    Quadruple,  // $
    Aromatic,   // :
    Up,         // /
    Down,       // backslash
};

struct GraphBond {
    std::size_t partner = 0;
    BondKind kind = BondKind::Elided;
    // Whether this atom stands left of the bond in the text (the bond leads
    // from it to the partner). This gives "/" and "\" their direction.
    bool written_from_here = false;

    // Bonds are the same when they join the same atoms with the same kind.
    bool operator==(const GraphBond& o) const { return partner == o.partner && kind == o.kind; }
};

// Tetrahedral chirality of a bracket atom: "@" (or "@TH1") anticlockwise,
// "@@" (or "@TH2") clockwise, looking from the first neighbour. The other
// classes (allene, square planar, bipyramidal, octahedral) are read and not kept.
enum class Chirality : std::uint8_t { None, Anticlockwise, Clockwise };

struct GraphAtom {
    AtomKind kind = AtomKind::Star;
    // As written: the organic symbol of aliphatic and aromatic atoms, the
    // element symbol inside brackets ("Na", "n", "se", "*", "H"); empty for "*".
    std::string symbol;
    std::vector<GraphBond> bonds;  // every bond is listed by both of its atoms
    // Bracket atoms only.
    std::uint32_t hydrogens = 0;   // the hydrogen count written inside the brackets
    std::int32_t charge = 0;       // formal charge
    Chirality chirality = Chirality::None;
    // Whether a bond to a preceding atom leads into this atom (then it is the
    // first entry of `bonds`): the first atom of the text, and the first
    // after a dot, have none. Chirality counts neighbours from there.
    bool has_preceding = false;
};

// Atoms in order of appearance in the text; an atom's position is its index.
// An atom's bonds are listed in the order in which they are written: the bond
// to the preceding atom, then its ring bonds, then branches and the chain.
struct AtomGraph {
    std::vector<GraphAtom> atoms;
};

enum class FailureKind : std::uint8_t {
    Reading,  // the text breaks the grammar: "EndOfLine" or "Character(n)"
    Graph,    // ring closures do not resolve: "Rnum(n)" or "Join(a, b)"
};

// "EndOfLine": the text ends where more is required.
// "Character(n)": the character at 0-based position n (counted in characters)
//     is not allowed where it stands.
// "Rnum(n)": ring-closure number n is opened and never closed.
// "Join(a, b)": the ring closure between atoms a and b cannot be made: its bond
//     is written differently on the two sides, it would bond an atom to itself,
//     or the two atoms are already bonded.
// A text that breaks the grammar is a reading failure even when it also holds
// an unresolvable ring closure.
struct ReadFailure {
    FailureKind kind = FailureKind::Reading;
    std::string description;
    // What was wrong there, in words ("'Xy' is not an element symbol"); may be empty.
    std::string detail;

    // Failures are the same when kind and description are.
    bool operator==(const ReadFailure& o) const { return kind == o.kind && description == o.description; }
};

using ReadResult = std::variant<AtomGraph, ReadFailure>;

ReadResult read(std::string_view text);

}  // namespace zelt::smiles
