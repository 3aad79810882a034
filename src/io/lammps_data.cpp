/*
 * Reads the text of a LAMMPS data file into a System. A LineReader splits the text into numbered
 * lines, each cut at its first "#" into code and comment. Every line up to the first one that
 * starts with a letter is a header line; from there on, each such line opens a section whose data
 * lines are collected as raw atoms, masses, bonds, type labels or bond orders. After the loop, the
 * code checks the counts against the header and finds each atom type's element from its mass and
 * label. It then orders the atoms by ID, unwraps their positions with image flags in the triclinic
 * cell, and maps bond atom IDs to indices. Any bad line ends the parse with an error that names
 * its line number.
 */
#include "io/lammps_data.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "core/elements.hpp"
#include "core/parse.hpp"

namespace zelt {
namespace {

// The title that marks zelt's own files, whose comments the reader trusts.
constexpr std::string_view zelt_title = "LAMMPS data file written by zelt";

// Leaves out '\n', since LineReader already splits on it; '\r' is included so that lines ending in
// CRLF trim cleanly.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// The words of a line, at most `max_tokens` of them kept; `count` is the
// number the line has.
constexpr std::size_t max_tokens = 16;
// Words past the sixteenth are counted but not stored, so a caller must check `count` against
// `max_tokens` before it indexes high words.
struct Tokens {
    std::array<std::string_view, max_tokens> word;
    std::size_t count = 0;
    std::string_view operator[](std::size_t k) const { return word[k]; }
};

// Splits on runs of blanks, so "  1 2  C" gives count 3 and the words "1", "2" and "C". An empty
// or all-blank string gives count 0.
Tokens tokenize(std::string_view s) {
    Tokens t;
    std::size_t i = 0;
    while (true) {
        while (i < s.size() && is_blank(s[i])) ++i;
        if (i == s.size()) break;
        const std::size_t start = i;
        while (i < s.size() && !is_blank(s[i])) ++i;
        if (t.count < max_tokens) t.word[t.count] = s.substr(start, i - start);
        ++t.count;
    }
    return t;
}

// One line: its number, the text before any "#" and the text after it.
struct Line {
    std::size_t number = 0;
    std::string_view code;
    std::string_view comment;
};

// Line numbers start at 1, so 0 can mean "not seen". Text that ends in '\n' yields no extra empty
// line, and a last line without '\n' is still returned.
class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}
    bool next(Line& line) {
        if (pos_ >= text_.size()) return false;
        std::size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos) end = text_.size();
        std::string_view raw = text_.substr(pos_, end - pos_);
        // Without a trailing newline, `end` is the text size and `pos_` goes one past it, which
        // the check at the top of next() still treats as the end.
        pos_ = end + 1;
        ++number_;
        line.number = number_;
        // Only the first "#" splits the line; any later "#" stays part of the comment.
        const std::size_t hash = raw.find('#');
        if (hash == std::string_view::npos) {
            line.code = trim(raw);
            line.comment = {};
        } else {
            line.code = trim(raw.substr(0, hash));
            line.comment = trim(raw.substr(hash + 1));
        }
        return true;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t number_ = 0;
};

// std::from_chars rejects a leading '+', so it is stripped first. A lone "+", trailing characters
// and values outside int64 all fail, and the message quotes the text as given.
Result<std::int64_t> parse_i64(std::string_view s) {
    std::int64_t v = 0;
    std::string_view digits = s;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size())
        return fail(fmt::format("'{}' is not an integer", s));
    return v;
}

Result<std::uint64_t> parse_count(std::string_view s) {
    auto v = parse::u64(s);
    if (!v) return fail(fmt::format("'{}' is not a whole number", s));
    return *v;
}

// Rejects NaN and infinities even where parse::f64 accepts them, so boxes, charges and positions
// are always finite.
Result<double> parse_finite(std::string_view s) {
    auto v = parse::f64(s);
    if (!v || !std::isfinite(*v)) return fail(fmt::format("'{}' is not a finite number", s));
    return *v;
}

Error at_line(std::size_t line, const std::string& what) { return fail(fmt::format("line {}: {}", line, what)); }

// The atom styles read, with the columns of each.
enum class Style { full, molecular, charge, atomic };

// The column counts run as follows: full is id, molecule, type, charge, x, y, z (7); molecular is
// 6 without the charge; charge is 6 without the molecule; atomic is 5. Image flags add 3 to any of
// them.
struct StyleInfo {
    Style style;
    std::size_t columns;  // without image flags
    bool has_molecule, has_charge;
};

std::optional<StyleInfo> style_named(std::string_view name) {
    if (name == "full") return StyleInfo{Style::full, 7, true, true};
    // The bond and angle styles share molecular's columns for atoms, so they read the same way.
    if (name == "molecular" || name == "bond" || name == "angle") return StyleInfo{Style::molecular, 6, true, false};
    if (name == "charge") return StyleInfo{Style::charge, 6, false, true};
    if (name == "atomic") return StyleInfo{Style::atomic, 5, false, false};
    return std::nullopt;
}

// Sections of a LAMMPS data file that the reader passes over.
bool is_skipped_section(std::string_view title) {
    static constexpr std::string_view names[] = {"Velocities", "Ellipsoids", "Lines",     "Triangles",
                                                 "Bodies",     "Angles",     "Dihedrals", "Impropers"};
    for (const std::string_view n : names)
        if (title == n) return true;
    const auto ends_with = [&](std::string_view tail) {
        // The title must be longer than the tail, so " Coeffs" alone does not match. "Bond Coeffs"
        // and "Atom Type Labels" would match here, but the caller tests for them before it calls
        // this.
        return title.size() > tail.size() && title.substr(title.size() - tail.size()) == tail;
    };
    return ends_with(" Coeffs") || ends_with(" Type Labels");
}

// Optionals record whether a line was given at all. The tilt stays zero for an orthogonal box
// without an "xy xz yz" line.
struct Header {
    std::optional<std::uint64_t> atoms, bonds, atom_types;
    std::optional<std::array<double, 2>> x, y, z;
    std::array<double, 3> tilt{0.0, 0.0, 0.0};
};

// The header's count keywords that the reader does not use.
bool is_other_count(std::string_view keyword) {
    static constexpr std::string_view names[] = {
        "angles",          "dihedrals",          "impropers",        "bond types",        "angle types",
        "dihedral types",  "improper types",     "ellipsoids",       "lines",             "triangles",
        "bodies",          "extra bond per atom", "extra angle per atom", "extra dihedral per atom",
        "extra improper per atom", "extra special per atom"};
    for (const std::string_view n : names)
        if (keyword == n) return true;
    return false;
}

// Parses one header line (not blank, not a section title) into `h`.
Status read_header_line(const Line& line, Header& h) {
    // A line with more than `max_tokens` words cannot be indexed safely, so it is refused as a
    // header line.
    const Tokens t = tokenize(line.code);
    if (t.count > max_tokens)
        return at_line(line.number, fmt::format("'{}' is no header line of a LAMMPS data file", line.code));
    // Numbers first, then the keyword's words.
    std::string keyword;
    std::size_t numbers = 0;
    // Leading words that do not start with a letter are counted as numbers; every word from the
    // first lettered one on joins the keyword. For example, "0.0 10.0 xlo xhi" gives 2 numbers and
    // "xlo xhi", while "10 atoms 5" gives the keyword "atoms 5", which matches nothing.
    for (std::size_t k = 0; k < t.count; ++k) {
        const char c = t[k].front();
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!word && keyword.empty()) {
            ++numbers;
            continue;
        }
        if (!keyword.empty()) keyword += ' ';
        keyword += t[k];
    }
    // `name.substr(4)` picks the high word: "xlo xhi" gives "xhi". So "5 5 xlo xhi" fails with
    // "the box's xhi must exceed its low bound (5 is not above 5)".
    const auto box = [&](std::optional<std::array<double, 2>>& side, const char* name) -> Status {
        if (numbers != 2) return at_line(line.number, fmt::format("'{}' needs two numbers before '{}'", line.code, name));
        auto lo = parse_finite(t[0]);
        if (!lo) return at_line(line.number, lo.error().message);
        auto hi = parse_finite(t[1]);
        if (!hi) return at_line(line.number, hi.error().message);
        if (!(*hi > *lo))
            return at_line(line.number, fmt::format("the box's {} must exceed its low bound ({} is not above {})",
                                                    std::string_view(name).substr(4), *hi, *lo));
        side = std::array<double, 2>{*lo, *hi};
        return Ok{};
    };
    if (keyword == "xlo xhi") return box(h.x, "xlo xhi");
    if (keyword == "ylo yhi") return box(h.y, "ylo yhi");
    if (keyword == "zlo zhi") return box(h.z, "zlo zhi");
    if (keyword == "xy xz yz") {
        if (numbers != 3) return at_line(line.number, fmt::format("'{}' needs three numbers before 'xy xz yz'", line.code));
        for (int k = 0; k < 3; ++k) {
            auto v = parse_finite(t[k]);
            if (!v) return at_line(line.number, v.error().message);
            h.tilt[k] = *v;
        }
        return Ok{};
    }
    // `target` stays null for the other known counts. Their number is still checked to be one
    // whole count, but it is not kept.
    std::optional<std::uint64_t>* target = nullptr;
    if (keyword == "atoms") target = &h.atoms;
    else if (keyword == "bonds") target = &h.bonds;
    else if (keyword == "atom types") target = &h.atom_types;
    else if (!is_other_count(keyword))
        return at_line(line.number, fmt::format("'{}' is no header line of a LAMMPS data file", line.code));
    if (numbers != 1) return at_line(line.number, fmt::format("'{}' needs one count before '{}'", line.code, keyword));
    auto n = parse_count(t[0]);
    if (!n) return at_line(line.number, n.error().message);
    if (target) *target = *n;
    return Ok{};
}

// `line` feeds later error messages, and `comment` supplies the residue name and formal charge of
// zelt's files.
struct RawAtom {
    std::uint64_t id = 0;
    std::uint64_t molecule = 0;
    std::uint64_t type = 0;
    double charge = 0.0;
    Vec3 position{};
    std::array<std::int64_t, 3> image{0, 0, 0};
    std::size_t line = 0;
    std::string_view comment;
};

struct RawBond {
    std::uint64_t i = 0, j = 0;
    std::int64_t type = 0;
    std::size_t line = 0;
};

struct MassLine {
    double mass = 0.0;
    std::size_t line = 0;
    // The comment's first word; when the Masses line has no comment, the type's entry from Atom
    // Type Labels is used instead.
    std::string_view label;  // the comment's first word, or the type label
};

// The element a label names: a symbol as chemistry writes it (capital, then
// an optional small letter) followed by nothing, "_", ".", "+", "-" or a
// digit ("C_3", "Cl", "Fe3+2", "C.ar", "Na+"); nullptr otherwise ("CT",
// "ca", "opls_135").
const ElementInfo* element_of_label(std::string_view label) {
    // Takes a capital letter plus an optional small one as the symbol: "Fe3+2" gives "Fe" because
    // '3' may follow. "CT" gives nullptr because 'T' is neither a small letter nor an allowed
    // follower.
    if (label.empty() || !(label[0] >= 'A' && label[0] <= 'Z')) return nullptr;
    std::size_t len = 1;
    if (label.size() > 1 && label[1] >= 'a' && label[1] <= 'z') len = 2;
    if (label.size() > len) {
        const char c = label[len];
        if (!(c == '_' || c == '.' || c == '+' || c == '-' || (c >= '0' && c <= '9'))) return nullptr;
    }
    return find_element(label.substr(0, len));
}

// The symbol as chemistry writes it: "Cl" for the table's "CL".
std::string written_symbol(const ElementInfo& e) {
    std::string s(e.symbol);
    // Expects every character after the first to be a capital letter, which this arithmetic turns
    // into its small form.
    for (std::size_t k = 1; k < s.size(); ++k) s[k] = static_cast<char>(s[k] - 'A' + 'a');
    return s;
}

// The element of an atom type (see the header).
Result<const ElementInfo*> element_of_type(std::uint64_t type, const MassLine& m) {
    // Every element whose mass lies within `mass_tolerance` of the type's mass becomes a
    // candidate, in order of atomic number.
    std::vector<const ElementInfo*> near;
    for (std::uint32_t z = 1; z <= element_count; ++z) {
        const ElementInfo& e = element_by_number(z);
        if (std::abs(e.mass - m.mass) <= mass_tolerance) near.push_back(&e);
    }
    const ElementInfo* named = element_of_label(m.label);
    // Joins the candidates as "A (m u), B (m u) and C (m u)", with "and" before the last of them.
    const auto list = [&] {
        std::string out;
        for (std::size_t k = 0; k < near.size(); ++k) {
            if (k) out += k + 1 == near.size() ? " and " : ", ";
            out += fmt::format("{} ({} u)", written_symbol(*near[k]), near[k]->mass);
        }
        return out;
    };
    if (named) {
        // A recognized label decides when its element is a candidate, and also when no element's
        // mass is near. The label is refused only when other elements match the mass but the named
        // one does not.
        if (near.empty() || std::find(near.begin(), near.end(), named) != near.end()) return named;
        return at_line(m.line, fmt::format("atom type {} is named {} ({} u) but its mass {} u is that of {}", type,
                                           written_symbol(*named), named->mass, m.mass, list()));
    }
    // Without a label, only a single candidate decides; none or several leads to an error that
    // asks for the element in a comment.
    if (near.size() == 1) return near.front();
    if (near.empty())
        return at_line(m.line, fmt::format("atom type {} has the mass {} u, which is no element's within {} u; name "
                                           "its element in a comment on that line, as in '{} {} # C'",
                                           type, m.mass, mass_tolerance, type, m.mass));
    return at_line(m.line, fmt::format("atom type {} has the mass {} u, within {} u of both {}; name its element in "
                                       "a comment on that line, as in '{} {} # {}'",
                                       type, m.mass, mass_tolerance, list(), type, m.mass,
                                       written_symbol(*near.front())));
}

// A bond order from zelt's Bond Coeffs comment "<label> <label> order <x>".
std::optional<double> order_of_comment(std::string_view comment) {
    const Tokens t = tokenize(comment);
    // Reads the last two words, so "CT HC order 1.5" gives 1.5. More than 16 words are refused
    // because the last ones would not be stored. Orders outside (0, 4] are ignored.
    if (t.count < 2 || t.count > max_tokens || t[t.count - 2] != "order") return std::nullopt;
    auto v = parse::f64(t[t.count - 1]);
    if (!v || !(*v > 0.0 && *v <= 4.0)) return std::nullopt;
    // The writer prints the engine's single-precision order: 7 digits are its own.
    return std::stod(fmt::format("{:.7g}", *v));
}

}  // namespace

Result<System> parse_lammps_data(std::string_view text) {
    LineReader reader(text);
    Line line;
    // The first line is the title and carries no data.
    if (!reader.next(line)) return fail("the file is empty; a LAMMPS data file begins with a title line");
    // Compares the raw start of the text, so the title must begin at its first byte to match.
    const bool from_zelt = text.substr(0, zelt_title.size()) == zelt_title;

    Header header;
    std::vector<RawAtom> atoms;
    std::vector<RawBond> bonds;
    std::map<std::uint64_t, MassLine> masses;
    std::map<std::uint64_t, std::string_view> type_labels;
    std::map<std::int64_t, double> bond_type_order;
    std::optional<StyleInfo> style;
    // Zero means the section has not been seen; LineReader numbers lines from 1.
    std::size_t atoms_title_line = 0, bonds_title_line = 0, masses_title_line = 0;

    // The header: every line up to the first section title.
    bool have_line = false;
    // Blank and comment-only lines are skipped. The first line that starts with a letter ends the
    // header and is left in `line` as the first section title.
    while (reader.next(line)) {
        if (line.code.empty()) continue;
        const char c = line.code.front();
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            have_line = true;
            break;
        }
        if (auto st = read_header_line(line, header); !st) return st.error();
    }
    // A box is required even when the file has no atoms.
    if (!header.x || !header.y || !header.z)
        return fail(fmt::format("the header gives no '{}' line", !header.x ? "xlo xhi" : !header.y ? "ylo yhi" : "zlo zhi"));
    // Each atom needs a line of more than one byte, so a count above the text's byte size can
    // never be met. Refusing it here keeps reserve() from sizing a vector for an absurd count.
    if (header.atoms && *header.atoms > text.size())
        return fail(fmt::format("the header announces {} atoms, more than the file has lines", *header.atoms));
    if (header.atoms) atoms.reserve(*header.atoms);
    // An oversized bond count only skips the reserve; the count check after the loop reports the
    // mismatch.
    if (header.bonds && *header.bonds <= text.size()) bonds.reserve(*header.bonds);

    enum class Section { none, atoms, masses, bonds, bond_coeffs, type_labels, skipped };
    Section section = Section::none;
    std::string_view section_title;
    while (have_line) {
        // `line` is a section title.
        section_title = line.code;
        const std::size_t title_line = line.number;
        // Records the title line of the first Atoms, Masses or Bonds section and refuses a second
        // one. Bond Coeffs and Atom Type Labels may repeat.
        const auto once = [&](std::size_t& seen) -> Status {
            if (seen) return at_line(title_line, fmt::format("a second {} section (the first is on line {})", section_title, seen));
            seen = title_line;
            return Ok{};
        };
        if (section_title == "Atoms") {
            if (auto st = once(atoms_title_line); !st) return st.error();
            section = Section::atoms;
            // The style comes from the title's comment, as in "Atoms # full". Without one, it
            // stays unset until the first atom line decides it.
            const Tokens named = tokenize(line.comment);
            if (named.count > 0) {
                style = style_named(named[0]);
                if (!style)
                    return at_line(title_line, fmt::format("the atom style '{}' is not read; zelt reads data files "
                                                           "of the atom styles full, molecular, bond, angle, charge "
                                                           "and atomic",
                                                           named[0]));
            }
        } else if (section_title == "Masses") {
            if (auto st = once(masses_title_line); !st) return st.error();
            section = Section::masses;
        } else if (section_title == "Bonds") {
            if (auto st = once(bonds_title_line); !st) return st.error();
            section = Section::bonds;
        } else if (section_title == "Bond Coeffs") {
            section = Section::bond_coeffs;
        } else if (section_title == "Atom Type Labels") {
            section = Section::type_labels;
        } else if (is_skipped_section(section_title)) {
            section = Section::skipped;
        } else {
            return at_line(title_line, fmt::format("'{}' is no section of a LAMMPS data file", section_title));
        }

        have_line = false;
        // Data lines end at the next line that starts with a letter, so no data line may begin
        // with one.
        while (reader.next(line)) {
            if (line.code.empty()) continue;
            const char c = line.code.front();
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
                have_line = true;
                break;
            }
            // Lines of skipped sections are not even tokenized.
            if (section == Section::skipped) continue;
            const Tokens t = tokenize(line.code);
            switch (section) {
            case Section::atoms: {
                // Only the first atom line picks the style, which then holds for every later line.
                // Six or nine columns fit both charge and molecular, so they cannot decide.
                if (!style) {
                    // No style named: the column count decides where one style fits.
                    const std::size_t n = t.count;
                    if (n == 7 || n == 10) style = style_named("full");
                    else if (n == 5 || n == 8) style = style_named("atomic");
                    else
                        return at_line(line.number,
                                       fmt::format("the Atoms section names no atom style and its {} columns fit "
                                                   "{}; name the style after the title, as in 'Atoms # full'",
                                                   n, n == 6 || n == 9 ? "both charge and molecular" : "no style read"));
                }
                const std::size_t base = style->columns;
                // This check also keeps every index below within the stored words, since no style
                // needs more than 10.
                if (t.count != base && t.count != base + 3)
                    return at_line(line.number, fmt::format("an atom line of style {} has {} or {} columns, not {}",
                                                            style->style == Style::full        ? "full"
                                                            : style->style == Style::molecular ? "molecular"
                                                            : style->style == Style::charge    ? "charge"
                                                                                               : "atomic",
                                                            base, base + 3, t.count));
                RawAtom a;
                a.line = line.number;
                a.comment = line.comment;
                std::size_t k = 0;
                auto id = parse_count(t[k++]);
                if (!id || *id == 0)
                    return at_line(line.number, fmt::format("the atom ID '{}' is not a positive whole number", t[0]));
                a.id = *id;
                // A molecule ID may be 0, unlike atom IDs and types.
                if (style->has_molecule) {
                    auto mol = parse_count(t[k]);
                    if (!mol) return at_line(line.number, fmt::format("the molecule ID '{}' is not a whole number", t[k]));
                    a.molecule = *mol;
                    ++k;
                }
                auto type = parse_count(t[k]);
                if (!type || *type == 0)
                    return at_line(line.number, fmt::format("the atom type '{}' is not a positive whole number", t[k]));
                a.type = *type;
                ++k;
                if (style->has_charge) {
                    auto q = parse_finite(t[k]);
                    if (!q) return at_line(line.number, "the charge " + q.error().message);
                    a.charge = *q;
                    ++k;
                }
                for (int d = 0; d < 3; ++d) {
                    auto x = parse_finite(t[k]);
                    if (!x) return at_line(line.number, "the position " + x.error().message);
                    a.position[d] = *x;
                    ++k;
                }
                // Image flags are optional line by line, and they default to 0.
                if (t.count == base + 3)
                    for (int d = 0; d < 3; ++d) {
                        auto f = parse_i64(t[k]);
                        if (!f) return at_line(line.number, "the image flag " + f.error().message);
                        a.image[d] = *f;
                        ++k;
                    }
                atoms.push_back(a);
                break;
            }
            case Section::masses: {
                if (t.count != 2) return at_line(line.number, fmt::format("a Masses line has two columns, not {}", t.count));
                auto type = parse_count(t[0]);
                if (!type || *type == 0)
                    return at_line(line.number, fmt::format("the atom type '{}' is not a positive whole number", t[0]));
                auto mass = parse_finite(t[1]);
                if (!mass || !(*mass > 0.0))
                    return at_line(line.number, fmt::format("the mass '{}' is not a positive number", t[1]));
                const Tokens label = tokenize(line.comment);
                // Duplicate types are caught by try_emplace, which keeps the first mass and lets
                // the error cite its line.
                auto [it, inserted] = masses.try_emplace(*type, MassLine{*mass, line.number, label.count ? label[0] : std::string_view{}});
                if (!inserted)
                    return at_line(line.number, fmt::format("atom type {} has a second mass (the first is on line {})",
                                                            *type, it->second.line));
                break;
            }
            case Section::type_labels: {
                // Malformed label lines are passed over silently, and emplace keeps a type's first
                // label.
                if (t.count != 2) break;
                if (auto type = parse_count(t[0]); type) type_labels.emplace(*type, t[1]);
                break;
            }
            case Section::bond_coeffs: {
                // Bond orders are read only from files zelt wrote, out of each line's comment; a
                // later line for the same type overwrites an earlier one.
                if (!from_zelt || t.count == 0) break;
                auto type = parse_i64(t[0]);
                if (!type) break;
                if (auto order = order_of_comment(line.comment)) bond_type_order[*type] = *order;
                break;
            }
            case Section::bonds: {
                // The columns are bond ID, type and the two atom IDs; the bond ID is not read.
                if (t.count != 4) return at_line(line.number, fmt::format("a Bonds line has four columns, not {}", t.count));
                RawBond b;
                b.line = line.number;
                auto type = parse_i64(t[1]);
                if (!type) return at_line(line.number, "the bond type " + type.error().message);
                b.type = *type;
                auto i = parse_count(t[2]);
                auto j = parse_count(t[3]);
                if (!i || !j)
                    return at_line(line.number, fmt::format("the atom ID '{}' is not a positive whole number", !i ? t[2] : t[3]));
                // A bond from an atom to itself is refused.
                if (*i == *j) return at_line(line.number, fmt::format("the bond joins atom {} to itself", *i));
                b.i = *i;
                b.j = *j;
                bonds.push_back(b);
                break;
            }
            case Section::none:
            case Section::skipped:
                break;
            }
        }
    }

    // Counts against the header.
    const std::uint64_t atom_count = header.atoms.value_or(0);
    // A missing "atoms" header line means 0 atoms are expected, so any atom lines then fail this
    // check.
    if (atoms.size() != atom_count) {
        if (!atoms_title_line)
            return fail(fmt::format("the header announces {} atoms, but the file has no Atoms section", atom_count));
        return at_line(atoms_title_line, fmt::format("the Atoms section lists {} atoms, the header announces {}",
                                                     atoms.size(), atom_count));
    }
    const std::uint64_t bond_count = header.bonds.value_or(0);
    if (bonds.size() != bond_count) {
        if (!bonds_title_line)
            return fail(fmt::format("the header announces {} bonds, but the file has no Bonds section", bond_count));
        return at_line(bonds_title_line, fmt::format("the Bonds section lists {} bonds, the header announces {}",
                                                     bonds.size(), bond_count));
    }
    // `style` is unset here only if no atom line was read.
    if (!bonds.empty() && style && !style->has_molecule)
        return at_line(bonds_title_line, "the atom style of the Atoms section has no molecules, so no bonds");

    // Elements of the atom types.
    if (!atoms.empty() && masses.empty())
        return fail("the file has no Masses section, so the elements of its atom types are unknown");
    if (!atoms.empty() && !header.atom_types) return fail("the header gives no 'atom types' count");
    // Each type's element symbol, by type through a table when the header's
    // count is small enough for one (it always is in practice), else a map.
    std::vector<std::string> symbols;
    // Up to 2^20 (1,048,576) types use a table indexed by type, otherwise a hash map. Each slot
    // holds the index into `symbols`, or -1 while the type is still unresolved.
    const bool dense = !atoms.empty() && *header.atom_types <= (std::uint64_t{1} << 20);
    // The size is the count plus 1 because types start at 1.
    std::vector<std::int32_t> dense_slot(dense ? *header.atom_types + 1 : 0, -1);
    std::unordered_map<std::uint64_t, std::int32_t> sparse_slot;
    std::vector<std::int32_t> atom_slot(atoms.size());
    // Fills in missing labels from Atom Type Labels and refuses masses beyond the header's type
    // count. `m` is a reference, so the label sticks in `masses`.
    for (auto& [type, m] : masses) {
        if (header.atom_types && type > *header.atom_types)
            return at_line(m.line, fmt::format("atom type {} is beyond the header's {} atom types", type, *header.atom_types));
        if (m.label.empty())
            if (auto it = type_labels.find(type); it != type_labels.end()) m.label = it->second;
    }
    for (std::size_t k = 0; k < atoms.size(); ++k) {
        const RawAtom& a = atoms[k];
        std::int32_t* slot = nullptr;
        // A type above the table's size leaves `slot` null. Every mass's type is at most the
        // header count, so such an atom finds no mass and fails below before `slot` is written.
        if (dense) {
            if (a.type < dense_slot.size()) slot = &dense_slot[a.type];
        } else {
            slot = &sparse_slot.try_emplace(a.type, -1).first->second;
        }
        // Each type's element is found once; later atoms of the type reuse its slot.
        if (slot && *slot >= 0) {
            atom_slot[k] = *slot;
            continue;
        }
        const auto it = masses.find(a.type);
        if (it == masses.end()) {
            if (a.type > *header.atom_types)
                return at_line(a.line, fmt::format("atom {} has the type {}, beyond the header's {} atom types", a.id,
                                                   a.type, *header.atom_types));
            return at_line(a.line, fmt::format("atom {} has the type {}, which the Masses section does not list", a.id,
                                               a.type));
        }
        // Elements are resolved only for types that some atom uses, so an unused Masses line is
        // never checked for its element.
        auto e = element_of_type(a.type, it->second);
        if (!e) return e.error();
        *slot = static_cast<std::int32_t>(symbols.size());
        symbols.push_back(written_symbol(**e));
        atom_slot[k] = *slot;
    }

    // Atoms in the order of their IDs.
    const std::size_t n = atoms.size();
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // When the file already lists atoms by ID, the identity order stands and the sort is skipped.
    const bool sorted = std::is_sorted(atoms.begin(), atoms.end(),
                                       [](const RawAtom& a, const RawAtom& b) { return a.id < b.id; });
    if (!sorted)
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return atoms[a].id < atoms[b].id; });
    std::vector<std::uint64_t> ids(n);
    for (std::size_t k = 0; k < n; ++k) ids[k] = atoms[order[k]].id;
    for (std::size_t k = 1; k < n; ++k)
        if (ids[k] == ids[k - 1])
            return at_line(std::max(atoms[order[k]].line, atoms[order[k - 1]].line),
                           fmt::format("the atom ID {} is given twice (also on line {})", ids[k],
                                       std::min(atoms[order[k]].line, atoms[order[k - 1]].line)));
    // The IDs are distinct and sorted, so first 1 and last n means exactly 1..n and the index is
    // id − 1. For example, {1,2,3} is contiguous, while {1,2,4} needs the binary search.
    const bool contiguous = n == 0 || (ids.front() == 1 && ids.back() == n);
    const auto index_of = [&](std::uint64_t id) -> std::optional<std::uint64_t> {
        if (contiguous) {
            if (id >= 1 && id <= n) return id - 1;
            return std::nullopt;
        }
        const auto it = std::lower_bound(ids.begin(), ids.end(), id);
        if (it == ids.end() || *it != id) return std::nullopt;
        return static_cast<std::uint64_t>(it - ids.begin());
    };

    const double lx = (*header.x)[1] - (*header.x)[0];
    const double ly = (*header.y)[1] - (*header.y)[0];
    const double lz = (*header.z)[1] - (*header.z)[0];
    const auto [xy, xz, yz] = header.tilt;
    // Rows are the LAMMPS triclinic vectors a = (lx,0,0), b = (xy,ly,0) and c = (xz,yz,lz).
    Mat3 cell{};
    cell[0] = {lx, 0.0, 0.0};
    cell[1] = {xy, ly, 0.0};
    cell[2] = {xz, yz, lz};
    System out = System::from_cell(cell);
    out.atoms.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        const RawAtom& r = atoms[order[k]];
        Atom& a = out.atoms[k];
        a.element = symbols[atom_slot[order[k]]];
        a.index = k;
        // Without molecules, each atom gets its own residue numbered from 1.
        a.residue_id = style->has_molecule ? r.molecule : k + 1;
        const double ix = static_cast<double>(r.image[0]), iy = static_cast<double>(r.image[1]),
                     iz = static_cast<double>(r.image[2]);
        // Unwraps the position by adding ix·a + iy·b + iz·c. For example, x = 1 with ix = 1, lx =
        // 10 and no tilt gives 11.
        a.position = {r.position[0] + ix * lx + iy * xy + iz * xz, r.position[1] + iy * ly + iz * yz,
                      r.position[2] + iz * lz};
        a.charge = r.charge;
        a.residue_name = "MOL";
        if (from_zelt) {
            // zelt's comment: the residue name, then the formal charge when it is not 0.
            const Tokens c = tokenize(r.comment);
            if (c.count >= 1) a.residue_name = std::string(c[0]);
            // A formal charge outside −16..16, or one that is not an integer, is not applied.
            if (c.count >= 2)
                if (auto f = parse_i64(c[1]); f && *f >= -16 && *f <= 16) a.formal_charge = static_cast<std::int32_t>(*f);
        } else {
            a.formal_charge = whole_charge(r.charge);
        }
    }

    out.bonds.reserve(bonds.size());
    for (const RawBond& b : bonds) {
        const auto i = index_of(b.i);
        const auto j = index_of(b.j);
        if (!i || !j)
            return at_line(b.line, fmt::format("the bond names atom {}, which the Atoms section does not list",
                                               !i ? b.i : b.j));
        double order = 1.0;
        // Types with no order from a Bond Coeffs comment get bond order 1.
        if (const auto it = bond_type_order.find(b.type); it != bond_type_order.end()) order = it->second;
        out.bonds.push_back(Bond{*i, *j, order});
    }
    return out;
}

}  // namespace zelt
