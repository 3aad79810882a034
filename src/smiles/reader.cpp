/*
 * Reads SMILES text into an AtomGraph in one left-to-right pass and reports the first problem as a
 * ReadFailure, whose position counts characters rather than bytes. Reader runs a three-state loop:
 * an atom is needed, a '(' was just read, or an atom was just read. Atoms, bracket atoms and
 * ring-bond numbers each have their own reader; all of them advance one shared byte cursor and
 * feed add_atom and ring_bond, which bond each new atom to the previous one or to the atom holding
 * an open ring number. A malformed character stops reading at once, while a ring bond that cannot
 * be joined is only recorded and reported once the whole text is read. Element symbols are looked
 * up in one table kept in atomic-number order, which also serves atomic_number.
 */
#include "smiles/reader.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>

namespace zelt::smiles {
namespace {

// Element symbols allowed in brackets (all 118 elements).
constexpr std::array<std::string_view, 118> element_symbols{
    "H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne", "Na", "Mg", "Al", "Si", "P",  "S",  "Cl",
    "Ar", "K",  "Ca", "Sc", "Ti", "V",  "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn", "Ga", "Ge", "As", "Se",
    "Br", "Kr", "Rb", "Sr", "Y",  "Zr", "Nb", "Mo", "Tc", "Ru", "Rh", "Pd", "Ag", "Cd", "In", "Sn", "Sb",
    "Te", "I",  "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd", "Pm", "Sm", "Eu", "Gd", "Tb", "Dy", "Ho", "Er",
    "Tm", "Yb", "Lu", "Hf", "Ta", "W",  "Re", "Os", "Ir", "Pt", "Au", "Hg", "Tl", "Pb", "Bi", "Po", "At",
    "Rn", "Fr", "Ra", "Ac", "Th", "Pa", "U",  "Np", "Pu", "Am", "Cm", "Bk", "Cf", "Es", "Fm", "Md", "No",
    "Lr", "Rf", "Db", "Sg", "Bh", "Hs", "Mt", "Ds", "Rg", "Cn", "Nh", "Fl", "Mc", "Lv", "Ts", "Og",
};

// Linear search over the 118 symbols; the comparison is case-sensitive, so "cl" or "CL" is not a
// symbol here.
bool is_element_symbol(std::string_view s) {
    for (const auto e : element_symbols)
        if (e == s) return true;
    return false;
}

// Plain ASCII tests on the int that peek returns, so -1 at the end of the text and bytes above
// 0x7F are never digits or letters, whatever the locale.
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_upper(int c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(int c) { return c >= 'a' && c <= 'z'; }

// Maps a bond character to its kind; bond_symbol below is the inverse, used in messages. Elided,
// the bond written with no symbol, has no character.
std::optional<BondKind> bond_kind(int c) {
    switch (c) {
        case '-': return BondKind::Single;
        case '=': return BondKind::Double;
        case '#': return BondKind::Triple;
        case '$': return BondKind::Quadruple;
        case ':': return BondKind::Aromatic;
        case '/': return BondKind::Up;
        case '\\': return BondKind::Down;
        default: return std::nullopt;
    }
}

// Characters that can start an atom outside brackets.
bool starts_atom(int c) {
    // 'A' and 'T' are let through for At and Ts, and read_atom refuses them when the second letter
    // does not follow; 'C' and 'B' also start Cl and Br.
    switch (c) {
        case '[': case '*':
        case 'B': case 'C': case 'N': case 'O': case 'S': case 'P': case 'F': case 'I': case 'A': case 'T':
        case 'b': case 'c': case 'n': case 'o': case 'p': case 's':
            return true;
        default:
            return false;
    }
}

// One entry per ring number, 0 to 99; the entry is overwritten when the same number is opened
// again after closing.
struct OpenRing {
    bool open = false;
    std::size_t atom = 0;
    BondKind kind = BondKind::Elided;
    // The slot lets the closing side overwrite the placeholder in place, so the ring bond keeps
    // the place in the opening atom's bond list where its digit was written.
    std::size_t slot = 0;         // position of the placeholder in the atom's bond list
    std::uint64_t opened = 0;     // sequence number, to report the earliest ring left open
    std::size_t offset = 0;       // where its number is written ('%' or the digit)
    std::size_t bond_offset = 0;  // where its bond symbol is written, when there is one
};

char bond_symbol(BondKind kind) {
    switch (kind) {
        case BondKind::Single: return '-';
        case BondKind::Double: return '=';
        case BondKind::Triple: return '#';
        case BondKind::Quadruple: return '$';
        case BondKind::Aromatic: return ':';
        case BondKind::Up: return '/';
        case BondKind::Down: return '\\';
        case BondKind::Elided: break;
    }
    // Reached only for Elided.
    return '?';
}

// Length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
    // Follows UTF-8 lead bytes: 0xF0 to 0xF4 start four bytes, 0xE0 to 0xEF three, 0xC2 to 0xDF
    // two; continuation bytes, 0xC0, 0xC1 and 0xF5 upward count as one stray byte.
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2) return 2;
    return 1;
}

// Holds the cursor, the graph being built, the atom the next atom bonds to, the open branches and
// ring numbers, and the failures; run moves the graph out, so one Reader reads one text.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Failures come in this order: a reading failure, then the first ring bond that could not be
    // joined, then a ring number still open. For "C2CC1" both rings stay open and ring 2 is
    // reported, because it was opened first.
    ReadResult run() {
        if (!read_all()) return reading_;
        if (join_) return *join_;
        const OpenRing* first = nullptr;
        std::size_t number = 0;
        for (std::size_t r = 0; r < rings_.size(); ++r)
            if (rings_[r].open && (!first || rings_[r].opened < first->opened)) {
                first = &rings_[r];
                number = r;
            }
        if (first)
            return graph_failure(first->offset,
                                 fmt::format("unclosed ring bond {} opened at position {}", number, at(first->offset)));
        return std::move(graph_);
    }

private:
    // NeedAtom requires an atom next. BranchOpen is the point just after '(', where a bond symbol
    // or a dot may come before the atom. AfterAtom accepts ring bonds, bonds, branches, dots or
    // the next atom.
    enum class State { NeedAtom, BranchOpen, AfterAtom };

    // What an atom must follow where one is needed: the start, a bond
    // symbol, a dot or an opening parenthesis (at need_offset_).
    enum class Need { Start, Bond, Dot, Branch };

    struct Branch {
        std::size_t atom;    // the atom the branch hangs from
        std::size_t offset;  // its '('
    };

    // Bytes are read as unsigned char, so a byte above 0x7F is a positive value and only the end
    // of the text gives -1.
    int peek(std::size_t ahead = 0) const {
        const std::size_t p = pos_ + ahead;
        return p < text_.size() ? static_cast<unsigned char>(text_[p]) : -1;
    }
    bool at_end() const { return pos_ >= text_.size(); }

    // The character position of a byte offset.
    std::size_t at(std::size_t offset) const { return character_position(text_, offset); }

    // The character at `offset` as a message shows it: quoted when it can be
    // printed, described otherwise.
    std::string shown(std::size_t offset) const {
        // Quotes a printable ASCII character or a whole well-formed UTF-8 character; a control
        // character is named by its code point, and a broken or stray byte by its hex value.
        if (offset >= text_.size()) return "the end of the text";
        const auto c = static_cast<unsigned char>(text_[offset]);
        if (c == ' ') return "' ' (a space)";
        if (c >= 0x21 && c < 0x7F) return fmt::format("'{}'", static_cast<char>(c));
        if (c < 0x80) return fmt::format("the control character U+{:04X}", c);
        const std::size_t n = sequence_length(c);
        // A sequence is whole only when it fits in the text and every byte after the lead has the
        // top bits 10.
        bool whole = n > 1 && offset + n <= text_.size();
        for (std::size_t k = 1; whole && k < n; ++k)
            whole = (static_cast<unsigned char>(text_[offset + k]) & 0xC0) == 0x80;
        if (!whole) return fmt::format("the byte 0x{:02X}", c);
        return fmt::format("'{}'", text_.substr(offset, n));
    }
    // "')' at position 1"
    std::string here(std::size_t offset) const { return fmt::format("{} at position {}", shown(offset), at(offset)); }

    // Always returns false, so callers can write return fail_at(...); a reading failure ends the
    // pass.
    bool fail_at(std::size_t offset, std::string description) {
        reading_ = ReadFailure{FailureKind::Reading, at(offset), std::move(description)};
        return false;
    }
    // Builds a graph failure without storing it: run returns such failures directly, and
    // join_failure keeps only the first.
    ReadFailure graph_failure(std::size_t offset, std::string description) const {
        return ReadFailure{FailureKind::Graph, at(offset), std::move(description)};
    }

    // What the missing atom should have followed, for messages.
    std::string need_context() const {
        // need_ and need_offset_ are set by whatever made an atom required (a bond, a dot or a
        // '('), so the message can point back at it, as in "an atom must follow the bond '=' at
        // position 1".
        switch (need_) {
            case Need::Start: return "a SMILES starts with an atom";
            case Need::Bond: return fmt::format("an atom must follow the bond {}", here(need_offset_));
            case Need::Dot: return fmt::format("an atom must follow {}", here(need_offset_));
            case Need::Branch: return fmt::format("a branch opened by {} must start with an atom", here(need_offset_));
        }
        return {};
    }

    // The text ends, or holds something else, where an atom is required.
    bool atom_missing() {
        // An empty text and a text cut short after a bond, dot or '(' get different messages; a
        // letter gets the not-an-atom message with its hint.
        if (at_end()) {
            if (need_ == Need::Start) return fail_at(pos_, "the text is empty: a SMILES starts with an atom");
            return fail_at(pos_, fmt::format("the text ends at position {}: {}", at(pos_), need_context()));
        }
        if (is_upper(peek()) || is_lower(peek())) return not_an_atom(pos_);
        return fail_at(pos_, fmt::format("unexpected {}: {}", here(pos_), need_context()));
    }

    // A letter that starts no atom outside brackets.
    bool not_an_atom(std::size_t offset) {
        // Both callers pass the cursor position, so peek() reads the letter at offset. The hint
        // appears only when the character before is upper case and the pair is an element: in "Na"
        // the N is read as nitrogen, the 'a' lands here, and the hint suggests [Na].
        std::string hint;
        // "Ca", "Na", "Si": a letter after the one-letter atom that it makes an element with.
        if (offset > 0 && is_upper(static_cast<unsigned char>(text_[offset - 1])) && is_lower(peek()) &&
            is_element_symbol(text_.substr(offset - 1, 2)))
            hint = fmt::format("; for the element {0} write [{0}]", text_.substr(offset - 1, 2));
        return fail_at(offset, fmt::format("{} is not an atom: outside brackets only B, C, N, O, P, S, F, Cl, Br, I, "
                                           "At, Ts, the aromatic b, c, n, o, p, s and * stand alone, other elements "
                                           "are written in brackets (as [Na+]){}",
                                           here(offset), hint));
    }

    // Returns true only when the text ends right after an atom with every branch closed; otherwise
    // the loop ends at the first failure.
    bool read_all() {
        State state = State::NeedAtom;
        for (;;) {
            switch (state) {
                case State::NeedAtom: {
                    if (at_end() || !starts_atom(peek())) return atom_missing();
                    if (!read_atom()) return false;
                    state = State::AfterAtom;
                    break;
                }
                case State::BranchOpen: {
                    // For "C(" the message names the innermost open '('.
                    if (at_end())
                        return fail_at(pos_, fmt::format("the text ends at position {} inside the branch opened at "
                                                         "position {}",
                                                         at(pos_), at(branches_.back().offset)));
                    // A bond or a dot right after '(' is allowed, as in "C(=O)" or "C(.C)";
                    // anything else is left for NeedAtom to accept or reject.
                    if (const auto k = bond_kind(peek())) {
                        pending_ = *k;
                        need_ = Need::Bond;
                        need_offset_ = pos_++;
                    } else if (peek() == '.') {
                        has_prev_ = false;
                        need_ = Need::Dot;
                        need_offset_ = pos_++;
                    }
                    state = State::NeedAtom;
                    break;
                }
                case State::AfterAtom: {
                    if (at_end()) {
                        if (branches_.empty()) return true;
                        return fail_at(pos_, fmt::format("unclosed branch: '(' at position {} has no matching ')'",
                                                         at(branches_.back().offset)));
                    }
                    const int c = peek();
                    // A digit or '%' right after an atom is a ring bond with no symbol.
                    if (is_digit(c) || c == '%') {
                        if (!read_ring_bond(BondKind::Elided, pos_)) return false;
                    } else if (const auto k = bond_kind(c)) {
                        const std::size_t bond_at = pos_++;
                        if (at_end())
                            return fail_at(pos_, fmt::format("the text ends at position {}: an atom must follow the "
                                                             "bond {}",
                                                             at(pos_), here(bond_at)));
                        // A bond symbol followed by a ring number gives the ring bond that kind,
                        // as in "C=1CCC1"; otherwise the kind waits in pending_ for the next atom.
                        if (is_digit(peek()) || peek() == '%') {
                            if (!read_ring_bond(*k, bond_at)) return false;
                        } else {
                            pending_ = *k;
                            need_ = Need::Bond;
                            need_offset_ = bond_at;
                            state = State::NeedAtom;
                        }
                    } else if (c == '(') {
                        // The branch records the atom before '(' so that ')' can bond the
                        // following atom back to it: in "CC(O)N" the N bonds to the second C.
                        branches_.push_back({prev_, pos_});
                        need_ = Need::Branch;
                        need_offset_ = pos_++;
                        state = State::BranchOpen;
                    } else if (c == ')') {
                        if (branches_.empty()) return fail_at(pos_, fmt::format("{} closes no branch", here(pos_)));
                        // has_prev_ is set again even when a dot inside the branch cleared it.
                        prev_ = branches_.back().atom;
                        has_prev_ = true;
                        branches_.pop_back();
                        ++pos_;
                    } else if (c == '.') {
                        // A dot leaves the next atom unbonded and starts a new component.
                        has_prev_ = false;
                        need_ = Need::Dot;
                        need_offset_ = pos_++;
                        state = State::NeedAtom;
                    } else if (starts_atom(c)) {
                        // The atom is not consumed here; NeedAtom reads it while pending_ is still
                        // Elided, so the two atoms share an implied bond.
                        state = State::NeedAtom;
                    } else if (is_upper(c) || is_lower(c)) {
                        return not_an_atom(pos_);
                    } else if (c == ']') {
                        return fail_at(pos_, fmt::format("{} closes no bracket atom", here(pos_)));
                    } else {
                        return fail_at(pos_, fmt::format("unexpected {}", here(pos_)));
                    }
                    break;
                }
            }
        }
    }

    // Must be called after the atom's text is consumed, because its length is measured up to the
    // cursor. The new atom is bonded to prev_ with the pending kind; the bond is recorded on both
    // atoms and marked true on the earlier atom's side. The new atom then becomes prev_, and
    // pending_ returns to Elided.
    GraphAtom& add_atom(AtomKind kind, std::string_view symbol, std::size_t offset) {
        const std::size_t index = graph_.atoms.size();
        graph_.atoms.push_back(GraphAtom{kind, std::string(symbol), {}});
        GraphAtom& atom = graph_.atoms[index];
        atom.has_preceding = has_prev_;
        atom.offset = offset;
        atom.length = pos_ - offset;
        if (has_prev_) {
            graph_.atoms[prev_].bonds.push_back({index, pending_, true});
            atom.bonds.push_back({prev_, pending_, false});
        }
        pending_ = BondKind::Elided;
        prev_ = index;
        has_prev_ = true;
        return atom;
    }

    bool read_atom() {
        const int c = peek();
        const std::size_t start = pos_;
        if (c == '[') return read_bracket_atom();
        if (c == '*') {
            ++pos_;
            add_atom(AtomKind::Star, {}, start);
            return true;
        }
        // Lower case here is always one of b, c, n, o, p or s, since starts_atom let nothing else
        // through.
        if (is_lower(c)) {  // b c n o p s
            ++pos_;
            add_atom(AtomKind::Aromatic, text_.substr(start, 1), start);
            return true;
        }
        // Two-letter organic symbols; the second letter can mean nothing else here.
        int second = -1;
        // 'C' pairs with 'l', 'B' with 'r', 'A' with 't' and 'T' with 's'. "Cl" becomes chlorine,
        // while "Cc" is a carbon followed by an aromatic carbon.
        if (c == 'C' || c == 'B' || c == 'A' || c == 'T') second = c == 'C' ? 'l' : c == 'B' ? 'r' : c == 'A' ? 't' : 's';
        if (second != -1 && peek(1) == second) {
            pos_ += 2;
            add_atom(AtomKind::Aliphatic, text_.substr(start, 2), start);
            return true;
        }
        // A lone 'A' or 'T' is not an atom.
        if (c == 'A' || c == 'T') return not_an_atom(start);  // "At" and "Ts" only
        ++pos_;
        add_atom(AtomKind::Aliphatic, text_.substr(start, 1), start);
        return true;
    }

    // Inside a bracket atom: the text ends, or a character stands out of place.
    bool bracket_unclosed() {
        // The message points back at the '[' that was never closed.
        return fail_at(pos_, fmt::format("unclosed bracket atom: '[' at position {} has no matching ']'",
                                         at(bracket_offset_)));
    }
    bool bracket_character(const std::string& why) {
        if (at_end()) return bracket_unclosed();
        return fail_at(pos_, fmt::format("{}: {}", here(pos_), why));
    }

    // '[' isotope? symbol chiral? hcount? charge? class? ']'
    bool read_bracket_atom() {
        // Reads the parts in their fixed order; each part is optional except the symbol, and
        // whatever follows the last part must be ']'. For "[13CH4+]" this gives isotope 13, symbol
        // C, four hydrogens and charge +1.
        bracket_offset_ = pos_++;  // '['
        std::uint32_t isotope = 0;  // saturates far beyond any nucleus
        // Saturating at 999999 keeps a long run of digits from overflowing.
        for (; is_digit(peek()); ++pos_) isotope = std::min<std::uint32_t>(isotope * 10 + (peek() - '0'), 999999);
        const std::size_t symbol_start = pos_;
        if (!read_bracket_symbol()) return false;
        const std::string_view symbol = text_.substr(symbol_start, pos_ - symbol_start);
        Chirality chirality = Chirality::None;
        if (peek() == '@' && !read_chirality(chirality)) return false;
        std::uint32_t hydrogens = 0;
        if (peek() == 'H') {
            ++pos_;
            hydrogens = 1;
            // A hydrogen count is one digit; in "[CH12]" the '2' is left over and refused by the
            // ']' check.
            if (is_digit(peek())) {
                hydrogens = static_cast<std::uint32_t>(peek() - '0');
                ++pos_;
            }
        }
        std::int32_t charge = 0;
        if (peek() == '+' || peek() == '-') {
            const int sign = peek();
            const std::int32_t unit = sign == '+' ? 1 : -1;
            charge = unit;
            ++pos_;
            // "++" means +2 and "+3" means +3. A second digit makes a two-digit charge: for "-12"
            // the first digit gives -1 and the second gives -1 * 10 - 2 = -12.
            if (peek() == sign) {
                ++pos_;  // "++" and "--"
                charge = 2 * unit;
            } else if (is_digit(peek())) {
                charge = unit * (peek() - '0');
                ++pos_;
                if (is_digit(peek())) {
                    charge = charge * 10 + unit * (peek() - '0');
                    ++pos_;
                }
                if (is_digit(peek())) return bracket_character("a charge has at most two digits");
            }
        }
        // The atom class is checked but not stored.
        if (peek() == ':') {
            ++pos_;
            if (at_end()) return bracket_unclosed();
            if (!is_digit(peek())) return bracket_character("an atom class after ':' is a number");
            while (is_digit(peek())) ++pos_;
        }
        if (at_end()) return bracket_unclosed();
        if (peek() != ']')
            return fail_at(pos_, fmt::format("{} cannot stand here in the bracket atom opened at position {} (its "
                                             "parts, in order: isotope, element, chirality, hydrogens, charge, "
                                             "class)",
                                             here(pos_), at(bracket_offset_)));
        ++pos_;
        // "[*]" becomes a Star atom with an empty symbol, like a bare '*', but keeps any isotope,
        // hydrogens, charge and chirality written in the brackets.
        const bool star = symbol == "*";
        GraphAtom& atom = add_atom(AtomKind::Bracket, star ? std::string_view{} : symbol, bracket_offset_);
        if (star) atom.kind = AtomKind::Star;
        atom.isotope = isotope;
        atom.hydrogens = hydrogens;
        atom.charge = charge;
        atom.chirality = chirality;
        return true;
    }

    bool read_bracket_symbol() {
        if (at_end()) return bracket_unclosed();
        const int c = peek();
        if (c == '*') {
            ++pos_;
            return true;
        }
        // "[]" is refused here with its own message.
        if (c == ']') return bracket_character("an element symbol is required in brackets");
        if (is_upper(c)) {
            // Two letters are tried first, so "[Co]" is cobalt, never carbon followed by an
            // aromatic oxygen.
            if (is_lower(peek(1)) && is_element_symbol(text_.substr(pos_, 2))) {
                pos_ += 2;
                return true;
            }
            // A lower-case letter never follows a symbol: "Uu" is one wrong symbol, not U and a stray "u".
            if (is_element_symbol(text_.substr(pos_, 1)) && !is_lower(peek(1))) {
                ++pos_;
                return true;
            }
            const std::size_t n = is_lower(peek(1)) ? 2 : 1;
            return fail_at(pos_, fmt::format("'{}' at position {} is not an element symbol", text_.substr(pos_, n),
                                             at(pos_)));
        }
        if (is_lower(c)) {
            const int d = peek(1);
            // "se" and "as" are tried before single letters, so "[se]" is not an aromatic s
            // followed by a stray 'e'.
            if ((c == 's' && d == 'e') || (c == 'a' && d == 's')) {
                pos_ += 2;
                return true;
            }
            if (c == 'b' || c == 'c' || c == 'n' || c == 'o' || c == 'p' || c == 's') {
                ++pos_;
                return true;
            }
            return bracket_character("the aromatic symbols in brackets are b, c, n, o, p, s, se and as");
        }
        return bracket_character("an element symbol must follow '[' and an isotope");
    }

    // "@", "@@", "@TH1".."@TH2", "@AL1".."@AL2", "@SP1".."@SP3", "@TB1".."@TB20", "@OH1".."@OH30".
    bool read_chirality(Chirality& chirality) {
        // "@@" gives Clockwise and a lone '@' gives Anticlockwise; a named class takes a number
        // from 1 to its highest.
        ++pos_;  // '@'
        if (peek() == '@') {
            ++pos_;
            chirality = Chirality::Clockwise;
            return true;
        }
        const int a = peek(), b = peek(1);
        int highest = 0;
        if (a == 'T' && b == 'H') highest = 2;
        else if (a == 'A' && b == 'L') highest = 2;
        else if (a == 'S' && b == 'P') highest = 3;
        else if (a == 'T' && b == 'B') highest = 20;
        else if (a == 'O' && b == 'H') highest = 30;
        if (highest == 0) {
            // A lone '@'; a 'T', 'A', 'S' or 'O' that starts no class is refused by the caller.
            chirality = Chirality::Anticlockwise;
            return true;
        }
        pos_ += 2;
        if (at_end()) return bracket_unclosed();
        const int d1 = peek();
        // The first digit must be 1 to 9 and no higher than the class allows. A second digit is
        // consumed only when the two-digit number still fits: "@TB15" reads 15, while in "@TB25"
        // only the 2 is read and the ']' check later refuses the 5.
        if (d1 < '1' || d1 > '9' || d1 - '0' > highest)
            return bracket_character(fmt::format("the chirality class @{}{} takes a number from 1 to {}",
                                                 static_cast<char>(a), static_cast<char>(b), highest));
        ++pos_;
        const int d2 = peek();
        if (is_digit(d2) && (d1 - '0') * 10 + (d2 - '0') <= highest) ++pos_;
        // @TH1 and @TH2 are "@" and "@@"; the other classes are not tetrahedral.
        if (a == 'T' && b == 'H') chirality = d1 == '1' ? Chirality::Anticlockwise : Chirality::Clockwise;
        return true;
    }

    // bond? (DIGIT | '%' DIGIT DIGIT), the bond symbol (if any) already
    // consumed at `bond_at`.
    bool read_ring_bond(BondKind kind, std::size_t bond_at) {
        // A single digit gives ring numbers 0 to 9 and '%' with two digits gives 0 to 99, all
        // within the 100 entries of rings_.
        const std::size_t start = pos_;
        std::size_t number = 0;
        if (peek() == '%') {
            ++pos_;
            for (int k = 0; k < 2; ++k) {
                // At the end of the text, the failure points at the '%' rather than past the end.
                if (!is_digit(peek()))
                    return fail_at(at_end() ? start : pos_,
                                   fmt::format("{} must be followed by two digits (as in %10), not by {}",
                                               here(start), shown(pos_)));
                number = number * 10 + static_cast<std::size_t>(peek() - '0');
                ++pos_;
            }
        } else {
            number = static_cast<std::size_t>(peek() - '0');
            ++pos_;
        }
        ring_bond(number, kind, start, bond_at);
        return true;
    }

    // The atom as written and where: "'C' at position 3".
    std::string atom_here(std::size_t atom) const {
        const GraphAtom& a = graph_.atoms[atom];
        return fmt::format("'{}' at position {}", text_.substr(a.offset, a.length), at(a.offset));
    }

    void join_failure(std::size_t offset, std::string description) {
        if (!join_) join_ = graph_failure(offset, std::move(description));
    }

    // The first use of a number opens the ring at prev_ with a placeholder bond; the second use
    // closes it. Closing fails without ending the read in three cases: the two sides write
    // different symbols ("C=1CC-1"), the ring returns to the same atom ("C11"), or the two atoms
    // are already bonded ("C1C1", where the chain already bonds the second C to the first).
    void ring_bond(std::size_t number, BondKind kind, std::size_t offset, std::size_t bond_at) {
        const std::size_t atom = prev_;
        OpenRing& ring = rings_[number];
        if (!ring.open) {
            auto& bonds = graph_.atoms[atom].bonds;
            ring = OpenRing{true, atom, kind, bonds.size(), ++ring_sequence_, offset, bond_at};
            bonds.push_back({atom, kind});  // placeholder, completed when the ring closes
            return;
        }
        ring.open = false;
        const std::size_t other = ring.atom;
        BondKind joined = kind;
        if (ring.kind != BondKind::Elided && kind != BondKind::Elided && ring.kind != kind) {
            join_failure(offset, fmt::format("ring bond {} is opened with '{}' at position {} and closed with '{}' at "
                                             "position {}",
                                             number, bond_symbol(ring.kind), at(ring.bond_offset), bond_symbol(kind),
                                             at(bond_at)));
            return;
        }
        // A symbol on either side decides the kind: in "C=1CCC1" the closing digit has none, and
        // the bond is double.
        if (kind == BondKind::Elided) joined = ring.kind;
        if (other == atom) {
            join_failure(offset, fmt::format("ring bond {} at position {} would bond {} to itself", number, at(offset),
                                             atom_here(atom)));
            return;
        }
        auto& bonds = graph_.atoms[atom].bonds;
        for (const auto& b : bonds)
            if (b.partner == other) {
                join_failure(offset, fmt::format("ring bond {} at position {} would bond {} to {} a second time",
                                                 number, at(offset), atom_here(other), atom_here(atom)));
                return;
            }
        // The bond leads from the side whose digit carries its symbol (the
        // opening side when both or neither do).
        const bool from_opening = kind == BondKind::Elided || ring.kind != BondKind::Elided;
        graph_.atoms[other].bonds[ring.slot] = {atom, joined, from_opening};
        bonds.push_back({other, joined, !from_opening});
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    AtomGraph graph_;
    std::size_t prev_ = 0;  // the atom that the next atom bonds to, when has_prev_
    bool has_prev_ = false;
    BondKind pending_ = BondKind::Elided;
    Need need_ = Need::Start;
    // Byte offset of the bond, dot or '(' that made an atom required.
    std::size_t need_offset_ = 0;
    std::size_t bracket_offset_ = 0;  // the '[' of the bracket atom being read
    std::vector<Branch> branches_;    // the open branches, innermost last
    // Indexed by ring number.
    std::array<OpenRing, 100> rings_{};
    // Increases with every ring opened and supplies OpenRing::opened.
    std::uint64_t ring_sequence_ = 0;
    // Set by fail_at and returned by run when read_all fails.
    ReadFailure reading_;
    // The first ring bond that could not be joined; it is kept while reading goes on past it.
    std::optional<ReadFailure> join_;
};

}  // namespace

ReadResult read(std::string_view text) { return Reader(text).run(); }

// Counts the bytes before offset that are not UTF-8 continuation bytes, which gives the character
// index; an offset past the end counts the whole text. For "éC" the 'C' at byte 2 is at position
// 1.
std::size_t character_position(std::string_view text, std::size_t offset) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++chars;
    return chars;
}

// The table is in atomic-number order, so index plus one is the atomic number: "C" gives 6, and an
// aromatic symbol is upper-cased first, so "c" also gives 6. Empty, "*", longer or unknown symbols
// give 0.
unsigned atomic_number(std::string_view symbol) {
    if (symbol.empty() || symbol.size() > 2) return 0;
    std::string s(symbol);
    if (is_lower(static_cast<unsigned char>(s[0]))) s[0] = static_cast<char>(s[0] - 'a' + 'A');
    for (std::size_t z = 0; z < element_symbols.size(); ++z)
        if (element_symbols[z] == s) return static_cast<unsigned>(z + 1);
    return 0;
}

}  // namespace zelt::smiles
