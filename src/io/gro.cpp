#include "io/gro.hpp"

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
#include "io/standard_frame.hpp"

namespace zelt {
namespace {

constexpr std::int64_t number_wrap = 100000;
constexpr double nm = 10.0;  // Å

bool is_ascii(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool printable_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

std::optional<std::int64_t> integer(std::string_view s) {
    s = text::trim(s);
    if (s.empty()) return std::nullopt;
    bool negative = false;
    if (s.front() == '-') {
        negative = true;
        s.remove_prefix(1);
    }
    auto v = parse::u64(s);
    if (!v || *v > (std::uint64_t{1} << 62)) return std::nullopt;
    return negative ? -static_cast<std::int64_t>(*v) : static_cast<std::int64_t>(*v);
}

// Per molecule, the running numbers of the atoms of each element.
class AtomNumbers {
public:
    std::size_t next(std::uint32_t molecule, const std::string& symbol) {
        if (molecule != molecule_) {
            molecule_ = molecule;
            count_.clear();
        }
        return ++count_[symbol];
    }

private:
    std::uint32_t molecule_ = static_cast<std::uint32_t>(-1);
    std::unordered_map<std::string, std::size_t> count_;
};

// The table's spelling of each element text, looked up once per text; empty
// for texts that no atom name can hold.
class Spellings {
public:
    const std::string& get(const std::string& element) {
        if (last_ != nullptr && *last_text_ == element) return *last_;
        auto it = cache_.find(element);
        if (it == cache_.end()) {
            std::string s = element_spelling(element);
            if (!printable_ascii(s) || s.find(' ') != std::string::npos) s.clear();
            it = cache_.emplace(element, std::move(s)).first;
        }
        last_text_ = &it->first;
        last_ = &it->second;
        return *last_;
    }

private:
    std::unordered_map<std::string, std::string> cache_;
    const std::string* last_text_ = nullptr;
    const std::string* last_ = nullptr;
};

}  // namespace

Result<System> parse_gro(std::string_view input, bool* cell_given) {
    const auto lines = text::lines(input);
    if (lines.size() < 2) return fail("the text ends before the atom count on line 2");
    const auto count = integer(lines[1]);
    if (!count || *count < 0)
        return fail(fmt::format("line 2: the atom count '{}' is not a number", text::trim(lines[1])));
    const auto n = static_cast<std::size_t>(*count);
    if (lines.size() - 2 < n)
        return fail(fmt::format("the text ends after {} of its {} atoms", lines.size() - 2, n));
    if (lines.size() - 2 == n) return fail(fmt::format("the text has no box line after its {} atoms", n));
    if (n >= (std::size_t{1} << 31)) return fail(fmt::format("the text gives {} atoms, more than zelt reads", n));

    // Field width of the positions: the distance between the first two
    // decimal points of the first atom line (8 when it has none).
    std::size_t width = 8;
    if (n > 0) {
        const std::string_view first = lines[2];
        const auto p1 = first.find('.', 20);
        const auto p2 = p1 == std::string_view::npos ? p1 : first.find('.', p1 + 1);
        if (p2 != std::string_view::npos) width = p2 - p1;
    }

    System sys;
    sys.atoms.resize(n);
    std::vector<std::string_view> names(n), residue_fields(n);
    std::int64_t previous = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::string_view line = lines[2 + k];
        const std::size_t line_no = 3 + k;
        if (!is_ascii(line)) return fail(fmt::format("line {}: the atom line holds characters outside ASCII", line_no));
        if (line.size() < 20 + 3 * width)
            return fail(fmt::format("line {}: an atom line needs its positions in columns 21-{}, and the line has {} "
                                    "characters",
                                    line_no, 20 + 3 * width, line.size()));
        Atom& atom = sys.atoms[k];
        atom.index = k;
        atom.atom_type = "XX";
        const std::string_view number_field = line.substr(0, 5);
        if (!text::trim(number_field).empty()) {
            const auto r = integer(number_field);
            if (!r)
                return fail(fmt::format("line {}: the residue number '{}' in columns 1-5 is not a number", line_no,
                                        text::trim(number_field)));
            std::int64_t v = *r;
            // Residue numbers written modulo 100000 go on from the last one.
            while (v - previous < -number_wrap / 2) v += number_wrap;
            previous = v;
            atom.residue_id = v > 0 ? static_cast<std::uint64_t>(v) : 0;
        }
        residue_fields[k] = line.substr(0, 10);
        atom.residue_name = std::string(text::trim(line.substr(5, 5)));
        names[k] = text::trim(line.substr(10, 5));
        static constexpr const char* axes[3] = {"x", "y", "z"};
        for (std::size_t c = 0; c < 3; ++c) {
            const std::string_view field = text::trim(line.substr(20 + c * width, width));
            const auto v = parse::f64(field);
            if (!v || !std::isfinite(*v))
                return fail(fmt::format("line {}: the {} position '{}' in columns {}-{} is not a number", line_no,
                                        axes[c], field, 21 + c * width, 20 + (c + 1) * width));
            atom.position[c] = *v * nm;
        }
    }
    // Elements from the names; an atom alone in its residue may be a
    // two-letter ion ("NA", "CL").
    std::unordered_map<std::string_view, std::string> by_name[2];  // in a residue of its own or not
    for (std::size_t k = 0; k < n; ++k) {
        const bool alone = (k == 0 || residue_fields[k - 1] != residue_fields[k]) &&
                           (k + 1 == n || residue_fields[k + 1] != residue_fields[k]);
        auto [it, fresh] = by_name[alone].try_emplace(names[k]);
        if (fresh) it->second = element_from_name(names[k], alone);
        sys.atoms[k].element = it->second;
        if (sys.atoms[k].element.empty())
            return fail(fmt::format("line {}: the atom name '{}' gives no element", 3 + k, names[k]));
    }

    const std::size_t box_no = 3 + n;
    const auto fields = text::split_whitespace(lines[2 + n]);
    if (fields.size() != 3 && fields.size() != 9)
        return fail(fmt::format("line {}: the box line has {} numbers, and a box has 3 or 9", box_no, fields.size()));
    double v[9] = {};
    for (std::size_t k = 0; k < fields.size(); ++k) {
        const auto x = parse::f64(fields[k]);
        if (!x || !std::isfinite(*x))
            return fail(fmt::format("line {}: the box value '{}' is not a number", box_no, fields[k]));
        v[k] = *x * nm;
    }
    const bool zeros = std::all_of(v, v + 9, [](double x) { return x == 0.0; });
    if (cell_given != nullptr) *cell_given = !zeros;
    if (zeros) {
        sys.set_cell(cubic_cell(20.0));
    } else {
        const Mat3 m{Vec3{v[0], v[3], v[4]}, Vec3{v[5], v[1], v[6]}, Vec3{v[7], v[8], v[2]}};
        const double volume = determinant(m);
        if (!(volume > 0.0) || !std::isfinite(volume))
            return fail(fmt::format("line {}: the box vectors span no volume", box_no));
        sys.set_cell(m);
    }
    return sys;
}

Result<std::string> write_gro(std::span<const Atom> atoms, std::span<const Bond> bonds, const Mat3& cell) {
    const std::size_t n = atoms.size();
    auto placed = bonds_by_position(atoms, bonds);
    if (!placed) return placed.error();
    const auto frame = standard_frame(cell);
    if (!frame) return fail("the cell has zero volume or numbers that are not finite, which a GRO box cannot describe");
    const std::vector<std::uint32_t> molecule = molecule_ids(n, *placed);

    std::string out;
    out.reserve(64 + 45 * n);
    fmt::format_to(std::back_inserter(out), "Written by zelt\n{:5}\n", n);
    AtomNumbers numbers;
    Spellings spellings;
    // %5d%-5s%5s%5d%8.3f%8.3f%8.3f: residue number, residue name, atom name,
    // atom number, position.
    char line[45];
    for (std::size_t k = 0; k < n; ++k) {
        const Atom& a = atoms[k];
        std::memset(line, ' ', 44);
        line[44] = '\n';
        const std::string& symbol = spellings.get(a.element);
        if (symbol.empty())
            return fail(fmt::format("atom {} has the element '{}', which a GRO atom name cannot hold", k, a.element));
        if (!printable_ascii(a.residue_name))
            return fail(fmt::format("atom {} has the residue name '{}', which is not printable ASCII as a GRO file "
                                    "needs",
                                    k, a.residue_name));
        const Vec3 r = frame->apply(a.position);
        for (int c = 0; c < 3; ++c)
            if (!write_fixed(line + 20 + 8 * c, r[c] / nm, 8, 3))
                return fail(fmt::format("atom {} has the {} coordinate {} Å, which the 8 columns of a GRO position "
                                        "(-999.999 to 9999.999 nm) cannot hold",
                                        k, "xyz"[c], r[c]));
        write_integer(line, (molecule[k] + 1) % number_wrap, 5);
        const std::string_view res = std::string_view(a.residue_name).substr(0, 5);
        std::memcpy(line + 5, res.data(), res.size());
        const std::string name = numbered_name(symbol, numbers.next(molecule[k], symbol), 5);
        std::memcpy(line + 15 - name.size(), name.data(), name.size());
        write_integer(line + 15, (k + 1) % number_wrap, 5);
        out.append(line, 45);
    }
    const Mat3& m = frame->cell;
    const double box[9] = {m[0][0], m[1][1], m[2][2], m[0][1], m[0][2], m[1][0], m[1][2], m[2][0], m[2][1]};
    const bool triclinic = box[5] != 0.0 || box[7] != 0.0 || box[8] != 0.0;
    // GROMACS's "%10.5f" for each value, with a blank before a value that
    // fills its ten columns or more, so that the values stay apart.
    double printed[9] = {};
    for (int k = 0; k < (triclinic ? 9 : 3); ++k) {
        char text[32];
        int width = 10;
        while (!write_fixed(text, box[k] / nm, width, 5))
            if (++width > 30) return fail(fmt::format("the cell component {} Å has no GRO box value", box[k]));
        if (text[0] != ' ') out += ' ';
        out.append(text, static_cast<std::size_t>(width));
        printed[k] = *parse::f64(text::trim(std::string_view(text, static_cast<std::size_t>(width))));
    }
    out += '\n';
    // The box as printed must read back as a cell.
    const Mat3 back{Vec3{printed[0], printed[3], printed[4]}, Vec3{printed[5], printed[1], printed[6]},
                    Vec3{printed[7], printed[8], printed[2]}};
    if (!(determinant(back) > 0.0))
        return fail("the cell spans no volume at the precision of a GRO box (0.00001 nm)");
    return out;
}

}  // namespace zelt
