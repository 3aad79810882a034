// The SMILES reader: OpenSMILES text -> atom graph with ring closures resolved.
//
// The whole syntax is read (organic-subset, aromatic and bracket atoms with
// isotope, symbol, chirality, hydrogen count, charge and class; every bond
// symbol; branches; ring closures with digits and "%nn", also after a
// branch of their atom ("C(C)1CC1", as RDKit reads it); the dot). The graph
// keeps what the molecule builder uses: each atom's kind and symbol, a
// bracket atom's hydrogen count, charge and tetrahedral chirality, and each
// atom's bonds with their kinds and the side they were written from, and a
// bracket atom's isotope. Atom classes are checked and dropped.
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
    std::uint32_t isotope = 0;     // the mass number written before the symbol; 0 when none is
    std::uint32_t hydrogens = 0;   // the hydrogen count written inside the brackets
    std::int32_t charge = 0;       // formal charge
    Chirality chirality = Chirality::None;
    // Whether a bond to a preceding atom leads into this atom (then it is the
    // first entry of `bonds`): the first atom of the text, and the first
    // after a dot, have none. Chirality counts neighbours from there.
    bool has_preceding = false;
    // Where the atom is written: its first byte and its length in bytes
    // ("C", "Cl", "[nH]"), so that messages can quote and place it.
    std::size_t offset = 0;
    std::size_t length = 0;
};

// Atoms in order of appearance in the text; an atom's position is its index.
// An atom's bonds are listed in the order in which they are written: the bond
// to the preceding atom, then its ring bonds, branches and the chain as they
// follow in the text.
struct AtomGraph {
    std::vector<GraphAtom> atoms;
};

enum class FailureKind : std::uint8_t {
    Reading,      // the text breaks the grammar
    Graph,        // a ring bond cannot be made or is never closed
    Valence,      // an atom has more bonds than its element allows (smiles/chemistry)
    Aromaticity,  // aromatic atoms outside rings or without a Kekule form (smiles/chemistry)
};

// Why a text was refused, in words that name the place and the character
// ("')' at position 1 closes no branch", "unclosed ring bond 1 opened at
// position 1"). Positions count characters from 0.
// A text that breaks the grammar is a reading failure even when it also holds
// a ring bond that cannot be made; of several failed ring bonds the first is
// reported, and a ring bond that cannot be made wins over one left open (the
// earliest opened).
struct ReadFailure {
    FailureKind kind = FailureKind::Reading;
    std::size_t position = 0;  // the character the description points at
    std::string description;

    bool operator==(const ReadFailure& o) const = default;
};

using ReadResult = std::variant<AtomGraph, ReadFailure>;

ReadResult read(std::string_view text);

// The number of characters (UTF-8 sequences) in the first `offset` bytes.
std::size_t character_position(std::string_view text, std::size_t offset);

// The element's atomic number for a symbol as a SMILES writes it, in any
// case of its first letter ("C", "c", "Cl", "se"); 0 for anything else.
unsigned atomic_number(std::string_view symbol);

}  // namespace zelt::smiles
