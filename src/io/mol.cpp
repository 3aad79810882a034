/*
 * Reads and writes MDL molfile records. read_mol_record checks the counts line, the fourth line of
 * a record, and hands the record to read_v2000 or read_v3000. read_v2000 cuts fixed byte columns.
 * read_v3000 first joins continued "M  V30" lines and then walks their BEGIN/END blocks. Both end
 * in read_data_items, which takes the SD data items up to "$$$$" and moves the caller's line
 * cursor, so records can be read one after another. append_mol_record writes V2000 when counts,
 * coordinates and symbols fit its columns, else V3000, using the reader's charge-code and
 * bond-type mappings so that charges, mass numbers and orders read back.
 */
#include "io/mol.hpp"

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "core/parse.hpp"
#include "core/text.hpp"

namespace zelt {
namespace {

// Columns a to b (1-based, both included) of the line; the caller has checked
// that the line is long enough and that the cuts fall between characters.
std::string_view columns(std::string_view line, std::size_t a, std::size_t b) {
    // Example: columns(line, 32, 34) is substr(31, 3), the three bytes of the V2000 element field.
    return line.substr(a - 1, b - a + 1);
}

// A cut c falls between 0-based bytes c-1 and c, so a fixed-column field never starts or ends
// inside a UTF-8 sequence; cuts past the end of the line are not tested.
bool cuts_between_characters(std::string_view line, std::initializer_list<std::size_t> cuts) {
    for (const std::size_t c : cuts)
        if (c <= line.size() && !text::is_char_boundary(line, c)) return false;
    return true;
}

// Unsigned count or atom number; anything unreadable counts as 0.
std::uint64_t lenient_u64(std::string_view field) {
    // Used for V2000 counts, atom numbers and charge codes, so a blank field yields 0: a zero
    // count reads no lines, a zero atom number drops the bond, and code 0 means no charge.
    const auto r = parse::u64(text::trim(field));
    return r.ok() ? *r : 0;
}

// A signed whole number in the range of a formal charge, or nothing.
std::optional<std::int32_t> small_int(std::string_view field) {
    field = text::trim(field);
    // Only a leading '-' is taken as a sign; the magnitude must parse as an unsigned number.
    bool negative = false;
    if (!field.empty() && field[0] == '-') {
        negative = true;
        field.remove_prefix(1);
    }
    const auto r = parse::u64(field);
    // The cap of 1000000 keeps the magnitude inside int32, so neither the cast nor the negation
    // can overflow.
    if (!r.ok() || *r > 1000000) return std::nullopt;
    const auto v = static_cast<std::int32_t>(*r);
    return negative ? -v : v;
}

// The formal charge that a V2000 atom block's charge code stands for (4, a
// doublet radical, and unknown codes: 0).
std::int32_t charge_of_code(std::uint64_t code) {
    switch (code) {
        case 1: return 3;
        case 2: return 2;
        case 3: return 1;
        case 5: return -1;
        case 6: return -2;
        case 7: return -3;
        default: return 0;
    }
}

int code_of_charge(std::int32_t q) {
    // Inverse of charge_of_code for ±1 to ±3: +1 gives 3, +3 gives 1, -1 gives 5, -3 gives 7; any
    // other charge gives code 0 and is carried only by the "M  CHG" lines.
    return (q >= 1 && q <= 3) ? 4 - q : (q <= -1 && q >= -3) ? 4 - q : 0;
}

// Example: type 4 gives 1.5 and type 2 gives 2.0; every other number passes through unchanged, so
// type 8 stays 8.
double order_of_type(double type) { return type == 4.0 ? 1.5 : type; }

// The 0.1 window absorbs rounding: 1.45 writes type 4, while 1.6 (0.1 or more from every listed
// order) writes 1.
int type_of_order(double x) {
    if (std::fabs(x - 1.5) < 0.1) return 4;
    if (std::fabs(x - 2.0) < 0.1) return 2;
    if (std::fabs(x - 3.0) < 0.1) return 3;
    return 1;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool is_record_end(std::string_view line) { return text::trim(line) == "$$$$"; }

// "M  CHGnn8 aaa vvv ..." sets the formal charges it names, "M  ISOnn8 aaa
// vvv ..." the mass numbers.
Status read_property_line(std::string_view line, std::size_t line_no, MoleculeTemplate& mol) {
    // Both tags are 6 bytes long, so tokens start after the tag: first the entry count, then
    // atom–value pairs.
    const bool isotopes = starts_with(line, "M  ISO");
    const auto bad = [&](std::string_view why) {
        return fail(fmt::format("Invalid MOL {} line {} ('{}'): {}", isotopes ? "isotope" : "charge", line_no, line,
                                why));
    };
    const auto tokens = text::split_whitespace(line.substr(6));
    if (tokens.empty()) return bad("no entry count");
    const auto count = parse::u64(tokens[0]);
    // Example: "M  CHG  2   1   1   3  -1" has count 2 and 5 tokens (1 + 2·2); it sets atom 1 to
    // +1 and atom 3 to -1. A count that disagrees with the pairs refuses the line instead of
    // reading part of it.
    if (!count.ok() || tokens.size() != 1 + 2 * *count) return bad("the entry count does not match the entries");
    for (std::size_t k = 0; k < *count; ++k) {
        const auto atom = parse::u64(tokens[1 + 2 * k]);
        if (isotopes) {
            const auto m = parse::u64(tokens[2 + 2 * k]);
            if (!atom.ok() || !m.ok() || *m > 999999) return bad("an entry is not an atom and a mass number");
            // Atom numbers are 1-based positions in mol.atoms, so 0 and numbers past the atoms
            // read so far are refused before indexing.
            if (*atom == 0 || *atom > mol.atoms.size()) return bad(fmt::format("atom {} was not read", *atom));
            mol.atoms[*atom - 1].mass_number = static_cast<std::uint32_t>(*m);
            continue;
        }
        const auto q = small_int(tokens[2 + 2 * k]);
        if (!atom.ok() || !q) return bad("an entry is not two whole numbers");
        if (*atom == 0 || *atom > mol.atoms.size())
            return bad(fmt::format("atom {} was not read", *atom));
        mol.atoms[*atom - 1].formal_charge = *q;
    }
    return Ok{};
}

// The data items and the "$$$$" line after a record's connection table.
void read_data_items(std::span<const std::string_view> lines, std::size_t& i, MolRecord& record) {
    // Lines that do not start with ">" are passed over; i ends after the "$$$$" line, or at the
    // end of lines when there is none.
    while (i < lines.size()) {
        const std::string_view line = lines[i];
        if (is_record_end(line)) {
            ++i;
            return;
        }
        ++i;
        if (!starts_with(line, ">")) continue;
        // The name is the text between the first '<' and the next '>', so "> <LOGP> (1)" gives
        // "LOGP"; without both brackets it stays empty.
        const std::size_t open = line.find('<'), close = line.find('>', open == std::string_view::npos ? 1 : open);
        std::string field;
        if (open != std::string_view::npos && close != std::string_view::npos)
            field = std::string(line.substr(open + 1, close - open - 1));
        std::string value;
        // Value lines run up to a blank line or "$$$$"; the blank line is not consumed here, and
        // the outer loop skips it as a non-">" line.
        for (bool first = true; i < lines.size() && !text::trim(lines[i]).empty() && !is_record_end(lines[i]);
             ++i, first = false) {
            if (!first) value += '\n';
            value += lines[i];
        }
        record.data.emplace_back(std::move(field), std::move(value));
    }
}

// On success `next` moves past the record; on any failure it is left unchanged.
Result<MolRecord> read_v2000(std::span<const std::string_view> lines, std::size_t& next, MolRecord record,
                             std::string_view counts) {
    // The cuts guard the two 3-byte count fields; read_mol_record has already made sure that the
    // line has at least 6 bytes.
    if (!cuts_between_characters(counts, {3, 6})) return fail(fmt::format("Invalid MOL counts line: '{}'", counts));
    const std::uint64_t atom_count = lenient_u64(columns(counts, 1, 3));
    const std::uint64_t bond_count = lenient_u64(columns(counts, 4, 6));
    MoleculeTemplate& mol = record.molecule;
    // Lines next to next+2 are the name, program and comment lines, and next+3 is the counts line,
    // so the atom block starts at next+4.
    std::size_t i = next + 4;
    for (std::uint64_t k = 0; k < atom_count; ++k, ++i) {
        if (i >= lines.size() || is_record_end(lines[i])) return fail("Unexpected EOF in atoms block");
        const std::string_view line = lines[i];
        // A short line still advances k and i, so later atoms keep their line-based index.
        if (line.size() < 34) continue;
        if (!cuts_between_characters(line, {10, 20, 30, 31, 34}))
            return fail(fmt::format("Invalid MOL atom line {}: its columns split a multi-byte character: '{}'",
                                    i + 1, line));
        Atom atom;
        atom.residue_name = record.name;
        for (int axis = 0; axis < 3; ++axis) {
            // x takes bytes 1-10, y 11-20 and z 21-30; the element is bytes 32-34 and the charge
            // code 37-39.
            const auto v = parse::f64(text::trim(columns(line, 1 + 10 * axis, 10 + 10 * axis)));
            if (!v.ok()) return v.error();
            atom.position[axis] = *v;
        }
        atom.element = std::string(text::trim(columns(line, 32, 34)));
        atom.atom_type = "XX";
        atom.index = k;
        // The charge code is optional: a line shorter than 39 bytes keeps the default formal
        // charge.
        if (line.size() >= 39 && cuts_between_characters(line, {36, 39}))
            atom.formal_charge = charge_of_code(lenient_u64(columns(line, 37, 39)));
        mol.atoms.push_back(std::move(atom));
    }

    for (std::uint64_t k = 0; k < bond_count; ++k, ++i) {
        if (i >= lines.size() || is_record_end(lines[i])) return fail("Unexpected EOF in bonds block");
        const std::string_view line = lines[i];
        // A line of 5 bytes or fewer cannot hold two atom numbers; it is skipped but still counts
        // toward bond_count.
        if (line.size() <= 5) continue;
        if (!cuts_between_characters(line, {3, 6, 9}))
            return fail(fmt::format("Invalid MOL bond line {}: its columns split a multi-byte character: '{}'",
                                    i + 1, line));
        const std::uint64_t first = lenient_u64(columns(line, 1, 3));
        const std::uint64_t second = lenient_u64(columns(line, 4, 6));
        double order = 1.0;
        if (line.size() >= 9) {
            // A bond type that is not a finite number counts as single.
            const auto v = parse::f64(text::trim(columns(line, 7, 9)));
            if (v.ok() && std::isfinite(*v)) order = order_of_type(*v);
        }
        // A zero or unreadable atom number drops the bond; any other number past the atoms read so
        // far refuses the record.
        if (first == 0 || second == 0) continue;
        for (const std::uint64_t id : {first, second})
            if (id > mol.atoms.size())
                return fail(fmt::format("bond on line {} ('{}') refers to atom {}, but only {} atoms were read",
                                        i + 1, line, id, mol.atoms.size()));
        mol.bonds.push_back(Bond{first - 1, second - 1, order});
    }

    // Property lines up to "M  END"; "M  CHG" lines replace the atom block's charges.
    bool charges_listed = false;
    for (; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        // A record without "M  END" stops here at "$$$$" or at its first data item, and that line
        // is left for read_data_items.
        if (is_record_end(line) || starts_with(line, ">")) break;
        if (starts_with(line, "M  END")) {
            ++i;
            break;
        }
        if (starts_with(line, "M  CHG")) {
            // The first "M  CHG" line clears every charge taken from the atom block; later entries
            // only set the atoms they name. So an atom with code 3 (+1) and no CHG entry ends at
            // 0.
            if (!charges_listed)
                for (Atom& a : mol.atoms) a.formal_charge = 0;
            charges_listed = true;
            if (auto st = read_property_line(line, i + 1, mol); !st) return st.error();
        }
        if (starts_with(line, "M  ISO"))
            if (auto st = read_property_line(line, i + 1, mol); !st) return st.error();
    }
    // Data items are read even after "M  END", and i then lies past "$$$$", which becomes the
    // caller's next record start.
    read_data_items(lines, i, record);
    next = i;
    return record;
}

// The logical "M  V30" lines of a V3000 record (a line ending in "-" goes on
// in the next), each with the number of its first line, up to "M  END".
struct V30Line {
    // The text after "M  V30 ", with each continuation dash removed and the next line's text
    // appended.
    std::string content;
    std::size_t line_no;
};

Result<MolRecord> read_v3000(std::span<const std::string_view> lines, std::size_t& next, MolRecord record) {
    std::vector<V30Line> v30;
    std::size_t i = next + 4;
    for (; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (is_record_end(line) || starts_with(line, ">")) break;
        if (starts_with(line, "M  END")) {
            ++i;
            break;
        }
        if (!starts_with(line, "M  V30 ")) continue;
        V30Line l{std::string(line.substr(7)), i + 1};
        // Example: "M  V30 1 C 0.0 -" followed by "M  V30 0.0 0.0 0" becomes "1 C 0.0 0.0 0.0 0".
        // A trailing '-' with no V30 line after it stays in the content.
        while (!l.content.empty() && l.content.back() == '-' && i + 1 < lines.size() &&
               starts_with(lines[i + 1], "M  V30 ")) {
            l.content.pop_back();
            l.content += lines[++i].substr(7);
        }
        v30.push_back(std::move(l));
    }
    MoleculeTemplate& mol = record.molecule;
    std::unordered_map<std::uint64_t, std::uint64_t> position_of;  // atom number in the file -> index
    // Only one block is tracked at a time. A BEGIN inside an open block is ignored, and the block
    // closes only at END with its own name, so blocks nested in a skipped block stay skipped.
    enum class Block { none, atom, bond, other } block = Block::none;
    bool ctab = false;
    std::string other;  // the name of a skipped block
    for (const V30Line& l : v30) {
        const auto tokens = text::split_whitespace(l.content);
        if (tokens.empty()) continue;
        const auto bad = [&](std::string_view why) {
            return fail(fmt::format("Invalid V3000 line {} ('M  V30 {}'): {}", l.line_no, l.content, why));
        };
        if (tokens[0] == "BEGIN" && tokens.size() >= 2) {
            if (tokens[1] == "CTAB") ctab = true;
            else if (block == Block::none) {
                block = tokens[1] == "ATOM" ? Block::atom : tokens[1] == "BOND" ? Block::bond : Block::other;
                // The name is kept for ATOM and BOND as well, so that "END ATOM" closes the atom
                // block.
                other = std::string(tokens[1]);
            }
            continue;
        }
        if (tokens[0] == "END") {
            if (tokens.size() >= 2 && tokens[1] == other) block = Block::none;
            continue;
        }
        if (block == Block::atom) {
            // The fields are number, element, x, y, z and map number; keyword options start at the
            // seventh token, and those other than CHG= and MASS= are ignored.
            if (tokens.size() < 6) return bad("an atom needs a number, a type, x, y, z and a map number");
            const auto id = parse::u64(tokens[0]);
            if (!id.ok()) return bad("the atom number is not a whole number");
            Atom atom;
            atom.residue_name = record.name;
            atom.element = std::string(tokens[1]);
            atom.atom_type = "XX";
            // The index is the position in order of appearance, not the file's atom number, which
            // may be sparse; position_of maps one to the other.
            atom.index = mol.atoms.size();
            for (int axis = 0; axis < 3; ++axis) {
                const auto v = parse::f64(tokens[2 + axis]);
                if (!v.ok()) return bad(v.error().message);
                atom.position[axis] = *v;
            }
            for (std::size_t t = 6; t < tokens.size(); ++t)
                if (starts_with(tokens[t], "CHG=")) {
                    const auto q = small_int(tokens[t].substr(4));
                    if (!q) return bad("CHG= is not a whole number");
                    atom.formal_charge = *q;
                } else if (starts_with(tokens[t], "MASS=")) {
                    const auto m = parse::u64(tokens[t].substr(5));
                    if (!m.ok() || *m > 999999) return bad("MASS= is not a mass number");
                    atom.mass_number = static_cast<std::uint32_t>(*m);
                }
            if (!position_of.emplace(*id, mol.atoms.size()).second)
                return bad(fmt::format("atom {} is listed twice", *id));
            mol.atoms.push_back(std::move(atom));
        } else if (block == Block::bond) {
            if (tokens.size() < 4) return bad("a bond needs a number, a type and two atoms");
            const auto type = parse::f64(tokens[1]);
            // An unreadable or non-finite type reads as single, as in V2000.
            double order = type.ok() && std::isfinite(*type) ? order_of_type(*type) : 1.0;
            std::uint64_t ends[2];
            for (int e = 0; e < 2; ++e) {
                const auto id = parse::u64(tokens[2 + e]);
                // Ends go through position_of, so numbering with gaps works: atoms 10 and 20
                // become indices 0 and 1.
                const auto it = id.ok() ? position_of.find(*id) : position_of.end();
                if (it == position_of.end())
                    return bad(fmt::format("the bond refers to atom {}, which was not read", tokens[2 + e]));
                ends[e] = it->second;
            }
            mol.bonds.push_back(Bond{ends[0], ends[1], order});
        }
    }
    // The check comes after all lines, so ATOM and BOND blocks without a "BEGIN CTAB" line are
    // still refused.
    if (!ctab) return fail("V3000 record without a 'M  V30 BEGIN CTAB' line");
    read_data_items(lines, i, record);
    next = i;
    return record;
}

}  // namespace

Result<MolRecord> read_mol_record(std::span<const std::string_view> lines, std::size_t& next) {
    MolRecord record;
    // A record that starts past the last line gets an empty name.
    if (next < lines.size()) record.name = std::string(text::trim(lines[next]));
    const std::string_view counts = next + 3 < lines.size() ? lines[next + 3] : std::string_view{};
    // "V3000" anywhere on the counts line selects V3000, so this test comes before the 6-byte
    // length check that V2000 needs.
    if (counts.find("V3000") != std::string_view::npos) return read_v3000(lines, next, std::move(record));
    if (counts.size() < 6) return fail(fmt::format("Invalid MOL counts line: '{}'", counts));
    return read_v2000(lines, next, std::move(record), counts);
}

Result<MoleculeTemplate> parse_mol(std::string_view input) {
    // Cutting at the first "$$$$" keeps the read to the first record; its data items are read but
    // only the molecule is returned.
    if (const std::size_t end = input.find("$$$$"); end != std::string_view::npos) input = input.substr(0, end);
    const auto lines = text::lines(input);
    std::size_t next = 0;
    auto r = read_mol_record(lines, next);
    if (!r) return r.error();
    return std::move(r->molecule);
}

namespace {

// V2000 writes coordinates in 10 columns with 4 decimals.
bool fits_v2000(double x) { return std::isfinite(x) && x > -9999.99995 && x < 99999.99995; }

// The element as a connection table writes it: "*" for none.
std::string_view symbol_of(const Atom& a) { return a.element.empty() ? std::string_view("*") : a.element; }

// A V3000 line, continued with "-" past 80 columns.
void append_v30(std::string& out, std::string_view content) {
    // 73 is 80 columns minus the 7-byte "M  V30 " prefix. A longer line is cut into 72-byte
    // pieces, each followed by '-', so 150 bytes become 72, 72 and 6.
    constexpr std::size_t width = 80 - 7;
    while (content.size() > width) {
        out += "M  V30 ";
        // read_v3000 removes this dash when joining, so the cut may fall inside a token.
        out += content.substr(0, width - 1);
        out += "-\n";
        content.remove_prefix(width - 1);
    }
    out += "M  V30 ";
    out += content;
    out += '\n';
}

}  // namespace

void append_mol_record(std::string& out, std::string_view name, std::span<const Atom> atoms,
                       std::span<const Bond> bonds) {
    // V2000 has 3-digit counts and a 3-byte element field, so a larger count, a longer symbol or
    // an out-of-range coordinate switches the whole record to V3000. Example: 1000 atoms, or one x
    // of 123456.0.
    bool v2000 = atoms.size() <= 999 && bonds.size() <= 999;
    for (const Atom& a : atoms) {
        if (!v2000) break;
        v2000 = fits_v2000(a.position[0]) && fits_v2000(a.position[1]) && fits_v2000(a.position[2]) &&
                symbol_of(a).size() <= 3;
    }
    out += name;
    // With the empty comment line, the counts line lands on the record's fourth line, where
    // read_mol_record looks for it.
    out += "\n  zelt              3D\n\n";
    if (v2000) {
        fmt::format_to(std::back_inserter(out), "{:3d}{:3d}  0  0  0  0  0  0  0  0999 V2000\n", atoms.size(),
                       bonds.size());
        for (const Atom& a : atoms)
            fmt::format_to(std::back_inserter(out), "{:10.4f}{:10.4f}{:10.4f} {:<3} 0{:3d}  0  0  0  0  0  0  0  0  0  0\n",
                           a.position[0], a.position[1], a.position[2], symbol_of(a), code_of_charge(a.formal_charge));
        for (const Bond& b : bonds)
            fmt::format_to(std::back_inserter(out), "{:3d}{:3d}{:3d}  0\n", b.i + 1, b.j + 1, type_of_order(b.order));
        // "M  CHG" and "M  ISO" lines, eight entries each.
        const auto property_lines = [&](std::string_view tag, auto value) {
            std::vector<std::size_t> listed;
            for (std::size_t k = 0; k < atoms.size(); ++k)
                if (value(atoms[k]) != 0) listed.push_back(k);
            for (std::size_t first = 0; first < listed.size(); first += 8) {
                const std::size_t n = std::min<std::size_t>(8, listed.size() - first);
                fmt::format_to(std::back_inserter(out), "M  {}{:3d}", tag, n);
                for (std::size_t k = first; k < first + n; ++k)
                    fmt::format_to(std::back_inserter(out), " {:3d} {:3d}", listed[k] + 1, value(atoms[listed[k]]));
                out += '\n';
            }
        };
        property_lines("CHG", [](const Atom& a) { return static_cast<std::int64_t>(a.formal_charge); });
        property_lines("ISO", [](const Atom& a) { return static_cast<std::int64_t>(a.mass_number); });
    } else {
        // This counts line holds zeros; the real counts go in the COUNTS line inside CTAB.
        out += "  0  0  0     0  0            999 V3000\n";
        append_v30(out, "BEGIN CTAB");
        append_v30(out, fmt::format("COUNTS {} {} 0 0 0", atoms.size(), bonds.size()));
        append_v30(out, "BEGIN ATOM");
        for (std::size_t k = 0; k < atoms.size(); ++k) {
            const Atom& a = atoms[k];
            // The trailing 0 is the map number; read_v3000 needs six fields before any options.
            std::string line = fmt::format("{} {} {:.4f} {:.4f} {:.4f} 0", k + 1, symbol_of(a), a.position[0],
                                           a.position[1], a.position[2]);
            if (a.formal_charge != 0) line += fmt::format(" CHG={}", a.formal_charge);
            if (a.mass_number != 0) line += fmt::format(" MASS={}", a.mass_number);
            append_v30(out, line);
        }
        append_v30(out, "END ATOM");
        // An empty BOND block is left out; the reader accepts a CTAB with only an ATOM block.
        if (!bonds.empty()) {
            append_v30(out, "BEGIN BOND");
            for (std::size_t k = 0; k < bonds.size(); ++k)
                append_v30(out, fmt::format("{} {} {} {}", k + 1, type_of_order(bonds[k].order), bonds[k].i + 1,
                                            bonds[k].j + 1));
            append_v30(out, "END BOND");
        }
        append_v30(out, "END CTAB");
    }
    out += "M  END\n";
}

}  // namespace zelt
