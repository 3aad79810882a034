#include "io/xyz.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/cell.hpp"
#include "core/elements.hpp"
#include "core/parse.hpp"
#include "core/text.hpp"

namespace zelt {
namespace {

// The key=value pairs of an extended XYZ comment line: values may be quoted
// with "", '', {} or [], a backslash keeps the next character, a key alone
// stands for "T". Nothing when a quote is not closed (a free comment).
std::optional<std::vector<std::pair<std::string, std::string>>> key_values(std::string_view line) {
    std::vector<std::pair<std::string, std::string>> out;
    std::string key, value;
    bool in_value = false, any = false;
    char closing = 0;
    const auto flush = [&] {
        if (any) out.emplace_back(std::move(key), in_value ? std::move(value) : std::string("T"));
        key.clear(), value.clear(), in_value = false, any = false;
    };
    for (std::size_t k = 0; k < line.size(); ++k) {
        const char c = line[k];
        std::string& target = in_value ? value : key;
        if (c == '\\' && k + 1 < line.size()) {
            target += line[++k];
            any = true;
        } else if (closing) {
            if (c == closing) closing = 0;
            else target += c;
        } else if (c == '"' || c == '\'' || c == '{' || c == '[') {
            closing = c == '{' ? '}' : c == '[' ? ']' : c;
            any = true;
        } else if (c == ' ' || c == '\t') {
            flush();
        } else if (c == '=' && !in_value) {
            in_value = true;
            any = true;
        } else {
            target += c;
            any = true;
        }
    }
    if (closing) return std::nullopt;
    flush();
    return out;
}

struct Column {
    std::string name;
    char type;
    std::size_t count;
};

enum class Use { skip, element, number, position, charge, residue };

}  // namespace

Result<XyzFrame> parse_xyz(std::string_view text) {
    const auto lines = text::lines(text);
    const std::string_view count_line = lines.empty() ? std::string_view{} : text::trim(lines[0]);
    const auto count = parse::u64(count_line);
    if (!count.ok()) return fail(fmt::format("line 1 ('{}') is not an atom count", count_line));
    if (lines.size() < 2 + *count)
        return fail(fmt::format("the frame announces {} atoms on line 1 but has {} atom lines", *count,
                                lines.size() < 2 ? 0 : lines.size() - 2));
    XyzFrame frame;

    std::vector<Column> columns{{"species", 'S', 1}, {"pos", 'R', 3}};
    const auto pairs = key_values(lines[1]);
    bool pbc_given = false;
    if (pairs) {
        for (const auto& pair : *pairs) {
            const auto& key = pair.first;
            const auto& value = pair.second;
            const auto bad = [&](std::string_view why) {
                return fail(fmt::format("line 2: {}=\"{}\" {}", key, value, why));
            };
            if (key == "Lattice") {
                const auto tokens = text::split_whitespace(value);
                if (tokens.size() != 9) return bad("needs 9 numbers");
                Mat3 m{};
                for (std::size_t k = 0; k < 9; ++k) {
                    const auto v = parse::f64(tokens[k]);
                    if (!v.ok() || !std::isfinite(*v)) return bad("needs 9 numbers");
                    m[k / 3][k % 3] = *v;
                }
                const double det = determinant(m);
                if (!(std::fabs(det) > 0.0) || !std::isfinite(det)) return bad("is a singular cell");
                frame.lattice = m;
            } else if (key == "pbc") {
                const auto tokens = text::split_whitespace(value);
                if (tokens.size() != 1 && tokens.size() != 3) return bad("needs one or three of T and F");
                for (std::size_t k = 0; k < 3; ++k) {
                    const std::string_view t = tokens[tokens.size() == 1 ? 0 : k];
                    if (t == "T" || t == "True" || t == "true") frame.pbc[k] = true;
                    else if (t == "F" || t == "False" || t == "false") frame.pbc[k] = false;
                    else return bad("needs one or three of T and F");
                }
                pbc_given = true;
            } else if (key == "Properties") {
                columns.clear();
                std::vector<std::string_view> parts;
                for (std::size_t start = 0;;) {
                    const std::size_t colon = value.find(':', start);
                    parts.push_back(std::string_view(value).substr(start, colon - start));
                    if (colon == std::string::npos) break;
                    start = colon + 1;
                }
                if (parts.size() % 3 != 0) return bad("is not a list of name:type:count triples");
                for (std::size_t k = 0; k < parts.size(); k += 3) {
                    const auto n = parse::u64(parts[k + 2]);
                    if (parts[k + 1].size() != 1 || std::string_view("RISL").find(parts[k + 1][0]) == std::string_view::npos ||
                        !n.ok() || *n == 0 || *n > 64)
                        return bad("is not a list of name:type:count triples (types R, I, S, L)");
                    columns.push_back(Column{std::string(parts[k]), parts[k + 1][0], static_cast<std::size_t>(*n)});
                }
            }
        }
    }
    if (frame.lattice && !pbc_given) frame.pbc = {true, true, true};

    // What each column gives.
    std::vector<Use> use;
    bool has_species = false, has_pos = false;
    for (const Column& c : columns) {
        Use u = Use::skip;
        if ((c.name == "species" || c.name == "symbols") && c.type == 'S' && c.count == 1) u = Use::element;
        else if ((c.name == "pos" || c.name == "positions") && c.type == 'R' && c.count == 3) u = Use::position;
        else if ((c.name == "initial_charges" || c.name == "charge" || c.name == "charges") && c.type == 'R' &&
                 c.count == 1)
            u = Use::charge;
        else if (c.name == "residuenames" && c.type == 'S' && c.count == 1) u = Use::residue;
        else if (c.name == "Z" && c.type == 'I' && c.count == 1) u = Use::number;
        has_species |= u == Use::element;
        has_pos |= u == Use::position;
        use.push_back(u);
    }
    const bool by_number = !has_species && std::find(use.begin(), use.end(), Use::number) != use.end();
    if ((!has_species && !by_number) || !has_pos)
        return fail("line 2: the Properties have no species (or Z) column or no pos column");
    std::size_t width = 0;
    for (const Column& c : columns) width += c.count;

    frame.atoms.resize(*count);
    for (std::size_t k = 0; k < *count; ++k) {
        const std::size_t line_no = k + 3;
        const std::string_view line = lines[k + 2];
        const auto tokens = text::split_whitespace(line);
        if (tokens.size() < width)
            return fail(fmt::format("line {} ('{}') has {} columns, the frame's atoms have {}", line_no, line,
                                    tokens.size(), width));
        Atom& atom = frame.atoms[k];
        atom.residue_name = "MOL";
        atom.atom_type = "XX";
        atom.index = k;
        std::size_t t = 0;
        for (std::size_t c = 0; c < columns.size(); t += columns[c].count, ++c) {
            const auto number = [&](std::size_t at) -> Result<double> {
                const auto v = parse::f64(tokens[at]);
                if (!v.ok())
                    return fail(fmt::format("line {} ('{}'): '{}' is not a number", line_no, line, tokens[at]));
                return *v;
            };
            switch (use[c]) {
                case Use::element:
                    atom.element = std::string(tokens[t]);
                    break;
                case Use::number:
                    if (by_number) {
                        const auto z = parse::u64(tokens[t]);
                        if (!z.ok() || *z < 1 || *z > element_count)
                            return fail(fmt::format("line {} ('{}'): '{}' is not an atomic number", line_no, line,
                                                    tokens[t]));
                        const std::string_view s = element_by_number(static_cast<std::uint32_t>(*z)).symbol;
                        atom.element = std::string(s.substr(0, 1)) + text::to_lower(s.substr(1));
                    }
                    break;
                case Use::position:
                    for (int axis = 0; axis < 3; ++axis) {
                        const auto v = number(t + axis);
                        if (!v) return v.error();
                        atom.position[axis] = *v;
                    }
                    break;
                case Use::charge: {
                    const auto v = number(t);
                    if (!v) return v.error();
                    atom.charge = *v;
                    atom.formal_charge = whole_charge(*v);
                    break;
                }
                case Use::residue:
                    atom.residue_name = std::string(tokens[t]);
                    break;
                case Use::skip:
                    break;
            }
        }
    }
    return frame;
}

std::string write_xyz(std::span<const Atom> atoms, const std::optional<Mat3>& cell) {
    const bool residues = !atoms.empty() && std::all_of(atoms.begin(), atoms.end(), [](const Atom& a) {
        return !a.residue_name.empty() && text::split_whitespace(a.residue_name).size() == 1 &&
               text::trim(a.residue_name).size() == a.residue_name.size() &&
               a.residue_name.find_first_of("\"'{}[]\\=:") == std::string::npos;
    });
    std::string out = fmt::format("{}\n", atoms.size());
    if (cell) {
        const Mat3& m = *cell;
        fmt::format_to(std::back_inserter(out), "Lattice=\"{} {} {} {} {} {} {} {} {}\" ", m[0][0], m[0][1], m[0][2],
                       m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2]);
    }
    out += "Properties=species:S:1:pos:R:3:initial_charges:R:1";
    if (residues) out += ":residuenames:S:1";
    out += cell ? " pbc=\"T T T\"\n" : " pbc=\"F F F\"\n";
    for (const Atom& a : atoms) {
        const std::string_view symbol = a.element.empty() ? std::string_view("X") : std::string_view(a.element);
        fmt::format_to(std::back_inserter(out), "{:<2} {:16.8f} {:16.8f} {:16.8f} {:16.8f}", symbol, a.position[0],
                       a.position[1], a.position[2], a.charge);
        if (residues) fmt::format_to(std::back_inserter(out), " {}", a.residue_name);
        out += '\n';
    }
    return out;
}

}  // namespace zelt
