/*
 * Reads PDB text into a System and writes atoms and bonds back as PDB text. parse_pdb makes one
 * pass to count atom records for reserving, then a second that reads the atoms of the first model,
 * the first CRYST1 record through cell_in, and stores the CONECT lines whole. Those lines are
 * resolved only once every atom is known: SerialIndex maps serial numbers to places and
 * conect_bonds turns the entries into bonds. write_pdb first builds a sorted partner list for each
 * atom, then writes the CRYST1 record, fixed 80-column HETATM lines built from a template with
 * ElementCache and AtomNumbers, and CONECT lines. The CRYST1 record is checked by reading it back
 * with the same cell_in that the reader uses.
 */
#include "io/pdb.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "core/elements.hpp"
#include "core/molecules.hpp"
#include "core/parse.hpp"
#include "core/text.hpp"
#include "io/atom_names.hpp"
#include "io/bond_positions.hpp"
#include "io/fixed_columns.hpp"
#include "io/hybrid36.hpp"
#include "io/mol2.hpp"
#include "io/standard_frame.hpp"
#include "io/whole_bond_orders.hpp"

namespace zelt {
namespace {

// Width of the atom serial columns 7-11, given to hybrid-36 both when decoding and when encoding.
constexpr int serial_width = 5;
// Width of the residue number columns 23-26.
constexpr int residue_width = 4;
// Residue numbers are written modulo this; the reader adds it back, and the writer takes (molecule
// + 1) % residue_wrap.
constexpr std::uint32_t residue_wrap = 10000;

// ---------------------------------------------------------------- reading

// Columns `first` to `last` (1-based, inclusive) of a line, as far as the
// line reaches.
std::string_view columns(std::string_view line, std::size_t first, std::size_t last) {
    // `first` must be at least 1. A line ending before `first` gives an empty view; otherwise the
    // view is clipped at the line's end, so columns("ATOM", 3, 6) gives "OM".
    if (line.size() < first) return {};
    return line.substr(first - 1, std::min(last, line.size()) - first + 1);
}

// The record name: the first six columns, blanks added to a shorter line.
std::array<char, 6> record_of(std::string_view line) {
    // Blank padding lets a short line such as "END" compare as "END   " against six-character
    // names.
    std::array<char, 6> r{' ', ' ', ' ', ' ', ' ', ' '};
    for (std::size_t k = 0; k < 6 && k < line.size(); ++k) r[k] = line[k];
    return r;
}

// Compares exactly six characters, so `name` must carry its trailing blanks, as in "ATOM  ".
bool is(const std::array<char, 6>& r, std::string_view name) {
    return std::string_view(r.data(), 6) == name;
}

// Columns are counted in bytes, so a multi-byte character would shift every later field; callers
// reject such lines before cutting columns.
bool is_ascii(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

Result<double> number_in(std::string_view line, std::size_t line_no, std::size_t first, std::size_t last,
                         const char* what) {
    const std::string_view field = text::trim(columns(line, first, last));
    auto v = parse::f64(field);
    // Infinities and NaN are refused just as unparsable text is, so every coordinate and cell
    // number is finite.
    if (!v || !std::isfinite(*v))
        return fail(fmt::format("line {}: the {} '{}' in columns {}-{} is not a number", line_no, what, field, first,
                                last));
    return *v;
}

// "1+", "2-", also "+1", "-1" and "0"; blank is 0.
Result<std::int32_t> formal_charge_in(std::string_view line, std::size_t line_no) {
    const std::string_view field = text::trim(columns(line, 79, 80));
    if (field.empty() || field == "0") return 0;
    // Either order of digit and sign is accepted. "2-" gives d='2' and sign '-', so -2. "+1" gives
    // d='1' and sign '+', so 1. "11" and "1" both fail.
    if (field.size() == 2) {
        const char d = field[0] >= '0' && field[0] <= '9' ? field[0] : field[1];
        const char sign = d == field[0] ? field[1] : field[0];
        if (d >= '0' && d <= '9' && (sign == '+' || sign == '-')) return (sign == '-' ? -1 : 1) * (d - '0');
    }
    return fail(fmt::format("line {}: the formal charge '{}' in columns 79-80 is not a charge such as 1+ or 2-",
                            line_no, field));
}

// The placeholder cell of structures without one: a 1 Å cube, or zero edges.
bool placeholder_cell(const double p[6]) {
    // Zero edges or the exact 1,1,1,90,90,90 cube mean no cell; this is tested before the
    // negative-length check.
    if (p[0] == 0.0 || p[1] == 0.0 || p[2] == 0.0) return true;
    return p[0] == 1.0 && p[1] == 1.0 && p[2] == 1.0 && p[3] == 90.0 && p[4] == 90.0 && p[5] == 90.0;
}

Result<std::optional<Mat3>> cell_in(std::string_view line, std::size_t line_no) {
    // CRYST1 field columns: lengths 9 wide and angles 7 wide, matching the writer's {:9.3f} and
    // {:7.2f}.
    static constexpr std::size_t cols[6][2] = {{7, 15}, {16, 24}, {25, 33}, {34, 40}, {41, 47}, {48, 54}};
    static constexpr const char* names[6] = {"length a", "length b", "length c", "angle alpha", "angle beta",
                                             "angle gamma"};
    double p[6];
    for (int k = 0; k < 6; ++k) {
        auto v = number_in(line, line_no, cols[k][0], cols[k][1], names[k]);
        if (!v) return v.error();
        p[k] = *v;
    }
    // A placeholder is not an error: it yields an empty optional, and parse_pdb then uses the 20 Å
    // cube.
    if (placeholder_cell(p)) return std::optional<Mat3>{};
    if (p[0] < 0.0 || p[1] < 0.0 || p[2] < 0.0)
        return fail(fmt::format("line {}: the CRYST1 record gives a negative cell length", line_no));
    const Mat3 m = cell_from_parameters(p[0], p[1], p[2], p[3], p[4], p[5]);
    const double volume = determinant(m);
    // Written as !(volume > 0.0) so that a NaN determinant also fails, as do angles that give a
    // flat or inverted cell.
    if (!(volume > 0.0) || !std::isfinite(volume))
        return fail(fmt::format("line {}: the CRYST1 angles {}, {} and {} describe no cell", line_no, p[3], p[4],
                                p[5]));
    return std::optional<Mat3>{m};
}

// A line number and a view into the text given to parse_pdb, kept so the record can be read after
// all atoms are known.
struct ConectLine {
    std::size_t line_no;
    std::string_view text;
};

// Atom places by serial number; fails when a serial is not a number or is
// given twice (the CONECT records could not tell the atoms apart).
class SerialIndex {
public:
    // Decodes every serial field. When the serials are exactly 1, 2, ... n in order, no map is
    // built and find is arithmetic; otherwise a hash map from serial to place is filled. Serials
    // 1, 3, 4 give {1:0, 3:1, 4:2}.
    static Result<SerialIndex> make(const std::vector<std::string_view>& fields, const std::vector<std::size_t>& lines) {
        SerialIndex idx;
        std::vector<std::int64_t> serial(fields.size());
        bool plain = true;
        for (std::size_t k = 0; k < fields.size(); ++k) {
            const auto v = hybrid36::decode(fields[k], serial_width);
            if (!v)
                return fail(fmt::format("line {}: the atom serial '{}' in columns 7-11 is not a number, so the "
                                        "CONECT records cannot name the atoms",
                                        lines[k], fields[k]));
            serial[k] = *v;
            // Stays true only while the serial at place k is k + 1.
            plain = plain && *v == static_cast<std::int64_t>(k + 1);
        }
        idx.count_ = fields.size();
        if (plain) return idx;
        idx.plain_ = false;
        idx.place_.reserve(fields.size());
        for (std::size_t k = 0; k < fields.size(); ++k)
            if (const auto [it, fresh] = idx.place_.emplace(serial[k], k); !fresh)
                return fail(fmt::format("atom serial {} is given on lines {} and {}, so the CONECT records cannot "
                                        "tell the atoms apart",
                                        serial[k], lines[it->second], lines[k]));
        return idx;
    }

    std::optional<std::size_t> find(std::int64_t serial) const {
        if (plain_) {
            // In the plain case a serial s in 1..count maps to place s - 1, and anything else is
            // unknown.
            if (serial >= 1 && static_cast<std::uint64_t>(serial) <= count_) return static_cast<std::size_t>(serial - 1);
            return std::nullopt;
        }
        const auto it = place_.find(serial);
        if (it == place_.end()) return std::nullopt;
        return it->second;
    }

private:
    // True when serials are 1..count in order; while it is true, place_ stays empty.
    bool plain_ = true;
    std::size_t count_ = 0;
    std::unordered_map<std::int64_t, std::size_t> place_;
};

// Bonds of the CONECT records. An entry lists a pair from one of its atoms;
// the pair's order is the number of times it is listed from the atom that
// lists it most (writers list each bond from one atom or from both).
Result<std::vector<Bond>> conect_bonds(const std::vector<ConectLine>& records, const SerialIndex& index,
                                       std::size_t atom_count) {
    // A pair held as lower and higher atom place, with from_low telling which of the two atoms
    // listed it.
    struct Entry {
        std::uint32_t low, high;
        bool from_low;
    };
    std::vector<Entry> entries;
    for (const ConectLine& rec : records) {
        if (!is_ascii(rec.text))
            return fail(fmt::format("line {}: the CONECT record holds characters outside ASCII", rec.line_no));
        // The listing atom sits in columns 7-11; partners follow in 5-column fields from column
        // 12.
        const std::string_view src_field = columns(rec.text, 7, 11);
        const auto src = hybrid36::decode(src_field, serial_width);
        if (!src)
            return fail(fmt::format("line {}: the atom serial '{}' in columns 7-11 of the CONECT record is not a "
                                    "number",
                                    rec.line_no, src_field));
        const auto a = index.find(*src);
        if (!a)
            return fail(fmt::format("line {}: the CONECT record names atom serial {}, which no ATOM or HETATM record "
                                    "of the first model has",
                                    rec.line_no, *src));
        // Partner fields are read as far as the line reaches, not just the standard four. Blank
        // fields are skipped, so a short or padded record is accepted.
        for (std::size_t col = 12; col <= rec.text.size(); col += 5) {
            const std::string_view field = columns(rec.text, col, col + 4);
            if (text::trim(field).empty()) continue;
            const auto dst = hybrid36::decode(field, serial_width);
            if (!dst)
                return fail(fmt::format("line {}: the atom serial '{}' in columns {}-{} of the CONECT record is not "
                                        "a number",
                                        rec.line_no, field, col, col + 4));
            const auto b = index.find(*dst);
            if (!b)
                return fail(fmt::format("line {}: the CONECT record names atom serial {}, which no ATOM or HETATM "
                                        "record of the first model has",
                                        rec.line_no, *dst));
            if (*a == *b)
                return fail(fmt::format("line {}: the CONECT record bonds atom serial {} to itself", rec.line_no,
                                        *src));
            const auto lo = static_cast<std::uint32_t>(std::min(*a, *b)), hi = static_cast<std::uint32_t>(std::max(*a, *b));
            // from_low is true when the listing atom is the lower place of the pair.
            entries.push_back(Entry{lo, hi, *a == lo});
        }
    }
    // Entries grouped by their lower atom, then sorted within each group.
    std::vector<std::uint32_t> start(atom_count + 1, 0);
    // Counting sort by lower atom: after the prefix sums, start[k] is the first slot of group k.
    // Entries with low 0, 0 and 2 and three atoms give counts [0,2,0,1], then start [0,2,2,3].
    for (const Entry& e : entries) ++start[e.low + 1];
    for (std::size_t k = 0; k < atom_count; ++k) start[k + 1] += start[k];
    std::vector<std::uint64_t> grouped(entries.size());
    {
        std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
        // Packed as high << 1 | from_low, so sorting a group orders it by partner and puts a
        // pair's entries side by side.
        for (const Entry& e : entries) grouped[fill[e.low]++] = (std::uint64_t{e.high} << 1) | (e.from_low ? 1u : 0u);
    }
    std::vector<Bond> bonds;
    bonds.reserve(entries.size() / 2);
    for (std::size_t low = 0; low < atom_count; ++low) {
        const auto first = grouped.begin() + start[low], last = grouped.begin() + start[low + 1];
        // Runs of equal partner are counted per side, and the order is the larger count. If 1
        // lists 2 twice and 2 lists 1 twice, the order is 2, not 4. One listing from each side
        // gives order 1. The bonds come out sorted by lower and then higher atom.
        std::sort(first, last);
        for (auto it = first; it != last;) {
            const std::uint64_t high = *it >> 1;
            std::uint64_t from_low = 0, from_high = 0;
            for (; it != last && (*it >> 1) == high; ++it) ((*it & 1u) != 0 ? from_low : from_high) += 1;
            bonds.push_back(Bond{low, high, static_cast<double>(std::max(from_low, from_high))});
        }
    }
    return bonds;
}

// ---------------------------------------------------------------- writing

bool printable_ascii(std::string_view s) {
    // With a signed char, bytes of 0x80 and above are negative and fail the first test; otherwise
    // they fail the second.
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// An atom serial in columns 7-11 (or a CONECT field): decimal, then hybrid-36.
void put_serial(char* out, std::uint64_t serial) {
    // Writes serial_width characters at `out`.
    hybrid36::encode_to(out, static_cast<std::int64_t>(serial), serial_width);
}

// What the writer needs of an element text, looked up once per text.
struct ElementColumns {
    std::string symbol;  // upper case: the element columns and the name's start
    std::uint32_t number = 0;
    bool fits = false;   // one or two printable characters, no blank
};

class ElementCache {
public:
    const ElementColumns& get(const std::string& element) {
        // A run of atoms with the same element text skips the hash lookup. The stored pointers
        // stay valid as the map grows, because unordered_map rehashing does not move its elements.
        if (last_ != nullptr && *last_text_ == element) return *last_;
        auto it = cache_.find(element);
        if (it == cache_.end()) {
            ElementColumns c;
            const ElementInfo* e = find_element(element);
            // Text that find_element does not know is kept as its own symbol with number 0.
            // AtomNumbers then counts it by its text.
            c.symbol = e != nullptr ? std::string(e->symbol) : element;
            c.number = e != nullptr ? e->number : 0;
            c.fits = !c.symbol.empty() && c.symbol.size() <= 2 && printable_ascii(c.symbol) &&
                     c.symbol.find(' ') == std::string::npos;
            it = cache_.emplace(element, std::move(c)).first;
        }
        last_text_ = &it->first;
        last_ = &it->second;
        return *last_;
    }

private:
    std::unordered_map<std::string, ElementColumns> cache_;
    const std::string* last_text_ = nullptr;
    const ElementColumns* last_ = nullptr;
};

// Per molecule, the running numbers of the atoms of each element.
class AtomNumbers {
public:
    std::size_t next(std::uint32_t molecule, std::uint32_t z, const std::string& symbol) {
        if (molecule != molecule_) {
            molecule_ = molecule;
            // Only the counters used by the last molecule are reset, not the whole array. Counting
            // restarts whenever the molecule differs from the previous call's, so atoms of one
            // molecule are numbered in one run only while they are contiguous.
            for (const std::uint32_t t : touched_) by_number_[t] = 0;
            touched_.clear();
            others_.clear();
        }
        // Element number 0 is counted by symbol text in others_.
        if (z == 0) return ++others_[symbol];
        if (by_number_[z] == 0) touched_.push_back(z);
        return ++by_number_[z];
    }

private:
    // Matches no molecule id that occurs in practice, so the first call starts fresh.
    std::uint32_t molecule_ = static_cast<std::uint32_t>(-1);
    // Indexed by element number, so z must not exceed element_count.
    std::array<std::size_t, element_count + 1> by_number_{};
    std::vector<std::uint32_t> touched_;
    std::unordered_map<std::string, std::size_t> others_;
};

// Columns 13-16: the upper-case symbol and the number when they fit in four
// characters, else the symbol alone; a one-letter symbol starts in column
// 14 unless the name fills all four.
void put_name(char* out, std::string_view symbol, std::size_t number) {
    char name[24];
    std::size_t len = 0;
    for (const char c : symbol) name[len++] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    char digits[20];
    std::size_t nd = 0;
    for (std::size_t v = number; v != 0; v /= 10) digits[nd++] = static_cast<char>('0' + v % 10);
    // Digits are appended only when the whole name fits in four characters. "C" with 12 gives
    // "C12" in columns 14-16, "CL" with 3 gives "CL3" from column 13, "C" with 123 gives "C123"
    // from column 13, and "C" with 1234 gives "C" alone in column 14. A number of 0 adds no
    // digits.
    if (len + nd <= 4)
        while (nd > 0) name[len++] = digits[--nd];
    const std::size_t at = symbol.size() == 1 && len < 4 ? 1 : 0;
    std::memcpy(out + at, name, len);
}

}  // namespace

Result<System> parse_pdb(std::string_view input, bool* cell_given) {
    const auto lines = text::lines(input);
    std::optional<Mat3> cell;
    bool have_cell_record = false, first_model_done = false;
    std::vector<Atom> atoms;
    std::vector<std::string_view> serials;
    std::vector<std::size_t> atom_lines;
    std::vector<ConectLine> conect;
    std::int64_t previous_residue = 0;
    // Elements by the text of the element columns, or by the atom name
    // (names start with a blank or a letter, element columns with a letter).
    std::unordered_map<std::string_view, std::string> element_of;
    {
        // The count includes atoms of every model, so it is an upper bound for the reserve.
        std::size_t records = 0;
        for (const std::string_view line : lines) {
            const auto rec = record_of(line);
            records += is(rec, "ATOM  ") || is(rec, "HETATM");
        }
        atoms.reserve(records);
        serials.reserve(records);
        atom_lines.reserve(records);
    }

    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string_view line = lines[n];
        const std::size_t line_no = n + 1;
        const auto rec = record_of(line);
        if (is(rec, "ATOM  ") || is(rec, "HETATM")) {
            // Later models' atoms are skipped, but the scan goes on so that CONECT and CRYST1
            // records after them are still read.
            if (first_model_done) continue;
            if (!is_ascii(line))
                return fail(fmt::format("line {}: the {} record holds characters outside ASCII", line_no,
                                        text::trim(line.substr(0, 6))));
            // Column 54 ends the z coordinate; the charge and element columns past it may be
            // missing.
            if (line.size() < 54)
                return fail(fmt::format("line {}: an {} record needs its coordinates in columns 31-54, and the line "
                                        "has {} characters",
                                        line_no, text::trim(line.substr(0, 6)), line.size()));
            Atom atom;
            atom.index = atoms.size();
            // PDB text carries no atom type, so every atom gets "XX".
            atom.atom_type = "XX";
            static constexpr const char* axes[3] = {"x coordinate", "y coordinate", "z coordinate"};
            for (std::size_t k = 0; k < 3; ++k) {
                // x, y and z are in columns 31-38, 39-46 and 47-54.
                auto v = number_in(line, line_no, 31 + 8 * k, 38 + 8 * k, axes[k]);
                if (!v) return v.error();
                atom.position[k] = *v;
            }
            // Columns 18-21 are read, so a four-character name put there by write_pdb reads back
            // whole.
            atom.residue_name = std::string(text::trim(columns(line, 18, 21)));
            const std::string_view seq_field = columns(line, 23, 26);
            // A blank residue number leaves residue_id as the Atom's default and does not move
            // previous_residue.
            if (!text::trim(seq_field).empty()) {
                const auto seq = hybrid36::decode(seq_field, residue_width);
                if (!seq)
                    return fail(fmt::format("line {}: the residue number '{}' in columns 23-26 is not a number",
                                            line_no, seq_field));
                std::int64_t r = *seq;
                // Residue numbers written modulo 10000 go on from the last one.
                while (r - previous_residue < -5000) r += residue_wrap;
                previous_residue = r;
                // Negative residue numbers are stored as 0.
                atom.residue_id = r > 0 ? static_cast<std::uint64_t>(r) : 0;
            }
            const std::string_view element = text::trim(columns(line, 77, 78));
            const std::string_view name = columns(line, 13, 16);
            // Keys are views into the input. A trimmed element text has at most two characters,
            // while a name is always four columns here (the line has at least 54), so the two
            // kinds of key cannot collide.
            auto [known, fresh] = element_of.try_emplace(element.empty() ? name : element);
            if (fresh) known->second = element.empty() ? element_from_pdb_name(name) : element_spelling(element);
            atom.element = known->second;
            if (atom.element.empty())
                return fail(fmt::format("line {}: neither the element columns 77-78 nor the atom name '{}' give an "
                                        "element",
                                        line_no, text::trim(name)));
            auto q = formal_charge_in(line, line_no);
            if (!q) return q.error();
            atom.formal_charge = *q;
            atoms.push_back(std::move(atom));
            // Serials are kept raw and decoded only if there are CONECT records, so bad serials
            // fail only then.
            serials.push_back(columns(line, 7, 11));
            atom_lines.push_back(line_no);
        } else if (is(rec, "CONECT")) {
            conect.push_back(ConectLine{line_no, line});
        } else if (is(rec, "CRYST1")) {
            // Only the first CRYST1 record counts.
            if (have_cell_record) continue;
            if (!is_ascii(line))
                return fail(fmt::format("line {}: the CRYST1 record holds characters outside ASCII", line_no));
            auto c = cell_in(line, line_no);
            if (!c) return c.error();
            cell = *c;
            have_cell_record = true;
        } else if (is(rec, "ENDMDL") || (is(rec, "MODEL ") && !atoms.empty())) {
            // The first model ends at its ENDMDL, or at the next MODEL.
            first_model_done = true;
        } else if (rec[0] == 'E' && rec[1] == 'N' && rec[2] == 'D' && rec[3] == ' ') {
            break;
        }
    }
    if (atoms.empty()) return fail("the text has no ATOM or HETATM record");
    // Keeps atom places within the 32-bit fields that conect_bonds packs them into.
    if (atoms.size() >= (std::size_t{1} << 31))
        return fail(fmt::format("the text has {} atoms, more than a PDB file can number", atoms.size()));

    System sys = System::from_cell(cell ? *cell : cubic_cell(20.0));
    if (cell_given != nullptr) *cell_given = cell.has_value();
    if (!conect.empty()) {
        auto index = SerialIndex::make(serials, atom_lines);
        if (!index) return index.error();
        // Bonds name atoms by place in `atoms`, which matches Atom::index as set above.
        auto bonds = conect_bonds(conect, *index, atoms.size());
        if (!bonds) return bonds.error();
        sys.bonds = std::move(*bonds);
    }
    sys.atoms = std::move(atoms);
    return sys;
}

Result<std::string> write_pdb(std::span<const Atom> atoms, std::span<const Bond> given_bonds,
                              const std::optional<Mat3>& cell) {
    const std::size_t n = atoms.size();
    if (static_cast<std::int64_t>(n) > hybrid36::max_value(serial_width))
        return fail(fmt::format("the system has {} atoms, more than the {} that hybrid-36 atom serials reach", n,
                                hybrid36::max_value(serial_width)));
    // May fail; from here on b.i and b.j are used as places in `atoms`.
    auto placed = bonds_by_position(atoms, given_bonds);
    if (!placed) return placed.error();
    const std::vector<Bond>& bonds = *placed;

    // Each atom's partners, an entry per bond (its order in CONECT entries).
    std::vector<std::uint32_t> start(n + 1, 0);
    for (const Bond& b : bonds) {
        if (b.i == b.j) return fail(fmt::format("bond ({}, {}) bonds atom {} to itself", b.i, b.j, b.i));
        ++start[b.i + 1];
        ++start[b.j + 1];
    }
    for (std::size_t k = 0; k < n; ++k) start[k + 1] += start[k];
    const std::vector<int> repeats = whole_bond_orders(atoms, bonds);
    std::vector<std::uint64_t> partners(start[n]);  // partner << 2 | repeats
    {
        std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
        for (std::size_t k = 0; k < bonds.size(); ++k) {
            const Bond& b = bonds[k];
            const auto r = static_cast<std::uint64_t>(repeats[k]);
            // The low two bits hold the repeat count, and the CONECT loop writes each partner that
            // many times.
            partners[fill[b.i]++] = (b.j << 2) | r;
            partners[fill[b.j]++] = (b.i << 2) | r;
        }
    }
    for (std::size_t a = 0; a < n; ++a) {
        const auto first = partners.begin() + start[a], last = partners.begin() + start[a + 1];
        // Sorting puts a repeated partner next to its twin and also orders each atom's CONECT
        // entries by partner place.
        std::sort(first, last);
        for (auto it = first; it != last && it + 1 != last; ++it)
            if ((*it >> 2) == (*(it + 1) >> 2))
                return fail(fmt::format("atoms {} and {} are bonded twice, which CONECT records would read as one "
                                        "bond of a higher order",
                                        a, *it >> 2));
    }

    std::optional<StandardFrame> frame;
    std::string out;
    // A capacity guess: 81 bytes per atom line and 32 per full CONECT line.
    out.reserve(128 + 81 * n + 32 * bonds.size());
    if (cell) {
        // The atoms are moved into the same frame at the HETATM lines, so they keep their place
        // relative to the turned cell.
        frame = standard_frame(*cell);
        if (!frame)
            return fail("the cell has zero volume or numbers that are not finite, which a CRYST1 record cannot "
                        "describe");
        const CellParameters p = cell_parameters(frame->cell);
        for (const double length : {p.a, p.b, p.c})
            if (!(length < 99999.9995))
                return fail(fmt::format("the cell length {} Å does not fit the 9 columns of a CRYST1 record", length));
        const std::string cryst = fmt::format("CRYST1{:9.3f}{:9.3f}{:9.3f}{:7.2f}{:7.2f}{:7.2f} P 1           1",
                                              p.a, p.b, p.c, p.alpha, p.beta, p.gamma);
        // The record as printed must read back as a cell.
        const auto printed = cell_in(cryst, 1);
        if (!printed || !*printed)
            return fail(fmt::format("the cell of lengths {}, {} and {} Å and angles {}°, {}° and {}° is no cell at "
                                    "the precision of a CRYST1 record (0.001 Å, 0.01°)",
                                    p.a, p.b, p.c, p.alpha, p.beta, p.gamma));
        out += cryst;
        out += '\n';
    }

    // One residue per molecule: molecule[k] gives the residue number and the scope of the
    // atom-name counters.
    const std::vector<std::uint32_t> molecule = molecule_ids(n, bonds);
    AtomNumbers numbers;
    ElementCache elements;
    // Record name, occupancy 1.00 and temperature factor 0.00 in every line.
    char blank[81];
    std::memset(blank, ' ', 80);
    std::memcpy(blank, "HETATM", 6);
    // Occupancy goes in columns 55-60 and the temperature factor in 61-66; byte 80 is the newline
    // of an 80-column line.
    std::memcpy(blank + 54, "  1.00  0.00", 12);
    blank[80] = '\n';
    char line[81];
    for (std::size_t k = 0; k < n; ++k) {
        const Atom& a = atoms[k];
        std::memcpy(line, blank, 81);
        const Vec3 r = frame ? frame->apply(a.position) : a.position;
        for (int c = 0; c < 3; ++c)
            if (!write_fixed(line + 30 + 8 * c, r[c], 8, 3))
                return fail(fmt::format("atom {} has the {} coordinate {} Å, which the 8 columns of a PDB coordinate "
                                        "(-999.999 to 9999.999) cannot hold",
                                        k, "xyz"[c], r[c]));
        const ElementColumns& e = elements.get(a.element);
        // Checked before put_name, whose buffer relies on a symbol of at most two characters.
        if (!e.fits)
            return fail(fmt::format("atom {} has the element '{}', which the two element columns of a PDB file "
                                    "cannot hold",
                                    k, a.element));
        if (!printable_ascii(a.residue_name))
            return fail(fmt::format("atom {} has the residue name '{}', which is not printable ASCII as a PDB file "
                                    "needs",
                                    k, a.residue_name));
        if (a.formal_charge < -9 || a.formal_charge > 9)
            return fail(fmt::format("atom {} has the formal charge {}, beyond the ±9 that the PDB charge columns hold",
                                    k, a.formal_charge));
        put_serial(line + 6, k + 1);
        put_name(line + 12, e.symbol, numbers.next(molecule[k], e.number, e.symbol));
        // The residue name right-aligned in columns 18-20, a fourth character in 21.
        const std::string_view res = std::string_view(a.residue_name).substr(0, 4);
        const std::size_t three = std::min<std::size_t>(res.size(), 3);
        // "ALA" fills columns 18-20, "HO" goes in 19-20, and "ABCD" puts ABC in 18-20 and D in 21;
        // anything longer is cut to four.
        std::memcpy(line + 20 - three, res.data(), three);
        if (res.size() == 4) line[20] = res[3];
        // The 10000th molecule gets residue number 0, which the reader unwraps.
        write_integer(line + 22, (molecule[k] + 1) % residue_wrap, 4);
        // Right-aligned in columns 77-78.
        std::memcpy(line + 78 - e.symbol.size(), e.symbol.data(), e.symbol.size());
        if (a.formal_charge != 0) {
            // Digit then sign, so -2 is written as "2-", which formal_charge_in reads back as -2.
            line[78] = static_cast<char>('0' + std::abs(a.formal_charge));
            line[79] = a.formal_charge > 0 ? '+' : '-';
        }
        out.append(line, 81);
    }

    // "CONECT" plus a 5-column serial, four 5-column partners and a newline make 32 bytes.
    char conect[32];
    std::memcpy(conect, "CONECT", 6);
    for (std::size_t a = 0; a < n; ++a) {
        std::size_t in_line = 0;
        // Written once per atom; a flushed full line leaves it in place, so continuation lines
        // repeat the same source serial.
        put_serial(conect + 6, a + 1);
        for (std::uint32_t e = start[a]; e < start[a + 1]; ++e) {
            for (std::uint64_t r = 0; r < (partners[e] & 3u); ++r) {
                put_serial(conect + 11 + 5 * in_line, (partners[e] >> 2) + 1);
                if (++in_line == 4) {
                    conect[31] = '\n';
                    out.append(conect, 32);
                    in_line = 0;
                }
            }
        }
        if (in_line > 0) {
            // A partial line ends right after its last field, with no trailing blanks.
            conect[11 + 5 * in_line] = '\n';
            out.append(conect, 12 + 5 * in_line);
        }
    }
    out += "END\n";
    return out;
}

}  // namespace zelt
