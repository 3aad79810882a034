/*
 * Reads Tripos MOL2 text into atoms, bonds and an optional cell, and writes a System back.
 * parse_mol2_internal makes one pass over trimmed lines, dispatching on the current "@<TRIPOS>"
 * section. It checks bond atom numbers only after the last line, and parse_mol2 and
 * parse_mol2_as_system repackage its result. cell_from_parameters turns CRYSIN lengths and angles
 * into cell rows, and write inverts that with row lengths and angles. write has a plain layout and
 * one with a substructure per bonded molecule and SYBYL types.
 */
#include "io/mol2.hpp"

#include <cmath>
#include <map>

#include <fmt/format.h>

#include "core/molecules.hpp"
#include "core/parse.hpp"
#include "core/text.hpp"
#include "core/vec3.hpp"
#include "io/sybyl_types.hpp"

namespace zelt {
namespace {

constexpr std::string_view section_prefix = "@<TRIPOS>";
constexpr double deg_to_rad = 0.017453292519943295;
constexpr double rad_to_deg = 57.29577951308232;

// Unknown types read as single. "ar" and "am" both become 1.5, so an "am" bond is written back as
// "ar".
double bond_order_from_type(std::string_view type) {
    if (type == "1") return 1.0;
    if (type == "2") return 2.0;
    if (type == "3") return 3.0;
    if (type == "ar" || type == "am") return 1.5;
    return 1.0;
}

const char* bond_type_text(double order) {
    if (std::abs(order - 1.5) < 0.1) return "ar";
    if (std::abs(order - 2.0) < 0.1) return "2";
    if (std::abs(order - 3.0) < 0.1) return "3";
    return "1";
}


// The writer uses this for CRYSIN alpha (b, c), beta (a, c) and gamma (a, b).
double angle_deg(const Vec3& u, const Vec3& v) {
    const double dot = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
    return std::acos(dot / (norm(u) * norm(v))) * rad_to_deg;
}

// Keeps each bond's line and raw atom numbers, so the range check after the pass can name the
// line.
struct BondLine {
    std::size_t line_no;
    std::string text;
    std::uint64_t id_i, id_j;
};

// cos(90°) in floating point is 6e-17, not 0: a right angle written as 90
// must give an exactly orthogonal cell, or atoms on a face would not wrap and
// a cube read back would not be a cube.
double cos_deg(double angle) { return angle == 90.0 ? 0.0 : std::cos(angle * deg_to_rad); }
// The sine is exact as well, so a gamma of 90 puts b exactly on the y axis.
double sin_deg(double angle) { return angle == 90.0 ? 1.0 : std::sin(angle * deg_to_rad); }

}  // namespace

// a lies on x and b in the xy plane at gamma from a. c's x and y parts follow from c·a = ac cos
// beta and c·b = bc cos alpha, and its z part from its length. Example: 10, 10, 10, 90, 90, 120
// gives rows (10, 0, 0), (-5, 8.660, 0), (0, 0, 10).
Mat3 cell_from_parameters(double a, double b, double c, double alpha, double beta, double gamma) {
    const double ca = cos_deg(alpha), cb = cos_deg(beta);
    const double cg = cos_deg(gamma), sg = sin_deg(gamma);
    Mat3 m{};
    m[0] = {a, 0.0, 0.0};
    m[1] = {b * cg, b * sg, 0.0};
    const double cx = c * cb;
    const double cy = c * (ca - cb * cg) / sg;
    m[2] = {cx, cy, std::sqrt(c * c - cx * cx - cy * cy)};
    return m;
}

Result<Mol2Data> parse_mol2_internal(std::string_view input) {
    Mol2Data data;
    std::string section;
    bool in_section = false;
    std::vector<BondLine> bond_lines;
    const auto all_lines = text::lines(input);
    bool substructures = false;
    // The ATOM section may come before SUBSTRUCTURE, so its presence is found first; only then are
    // columns 7 and 8 read as residue number and name.
    for (const std::string_view l : all_lines)
        if (text::trim(l) == "@<TRIPOS>SUBSTRUCTURE") substructures = true;

    for (std::size_t n = 0; n < all_lines.size(); ++n) {
        const std::string_view line = text::trim(all_lines[n]);
        if (line.empty() || line.front() == '#') continue;
        // The section name is everything after "@<TRIPOS>"; lines before the first header are
        // skipped.
        if (line.size() > 8 && line.substr(0, section_prefix.size()) == section_prefix) {
            section = std::string(line.substr(section_prefix.size()));
            in_section = true;
            continue;
        }
        if (!in_section) continue;

        if (section == "MOLECULE") {
            // Only the first line of MOLECULE names the molecule; the counts and type lines after
            // it are ignored.
            if (data.name.empty()) data.name = std::string(line);
        } else if (section == "ATOM") {
            const auto tok = text::split_whitespace(line);
            // A line with fewer than six fields is skipped, but a bad id or coordinate fails the
            // whole parse.
            if (tok.size() < 6) continue;
            auto id = parse::u64(tok[0]);
            if (!id) return id.error();
            Atom atom;
            atom.residue_name = data.name;
            // The default writer adds 1 back to index, so the file's ids come back on writing.
            atom.index = *id - 1;  // wraps for id 0
            for (int k = 0; k < 3; ++k) {
                auto x = parse::f64(tok[2 + k]);
                if (!x) return x.error();
                atom.position[k] = *x;
            }
            atom.atom_type = std::string(tok[5]);
            const auto dot = tok[5].find('.');
            // Example: type "C.ar" gives element "C", and "Cl" stays "Cl".
            atom.element = std::string(dot == std::string_view::npos ? tok[5] : tok[5].substr(0, dot));
            // The substructure: its number and name are the residue's,
            // unless the name is the empty field "****".
            if (substructures && tok.size() >= 8) {
                if (auto subst = parse::u64(tok[6])) atom.residue_id = *subst;
                if (tok[7] != "****") atom.residue_name = std::string(tok[7]);
            }
            if (tok.size() >= 9) {
                auto q = parse::f64(tok[8]);
                atom.charge = q ? *q : 0.0;
                // An unreadable charge column reads as 0.0 before the formal charge is derived
                // from it.
                atom.formal_charge = whole_charge(atom.charge);
            }
            data.atoms.push_back(std::move(atom));
        } else if (section == "BOND") {
            const auto tok = text::split_whitespace(line);
            if (tok.size() < 4) continue;
            auto a = parse::u64(tok[1]);
            if (!a) return a.error();
            auto b = parse::u64(tok[2]);
            if (!b) return b.error();
            // The numbers are range-checked only after the loop, once the atom count is final; id
            // 0 is refused there.
            data.bonds.push_back(Bond{*a - 1, *b - 1, bond_order_from_type(tok[3])});
            bond_lines.push_back(BondLine{n + 1, std::string(line), *a, *b});
        } else if (section == "CRYSIN") {
            const auto tok = text::split_whitespace(line);
            if (tok.size() < 6) continue;
            double p[6];
            for (int k = 0; k < 6; ++k) {
                auto v = parse::f64(tok[k]);
                if (!v) return v.error();
                p[k] = *v;
            }
            // Each CRYSIN line replaces the cell; any fields after the six parameters are ignored.
            data.cell = cell_from_parameters(p[0], p[1], p[2], p[3], p[4], p[5]);
        }
    }

    // A bond must name atoms that exist: later operations index the atom
    // array with these numbers.
    const std::uint64_t count = data.atoms.size();
    for (const auto& bl : bond_lines) {
        for (const std::uint64_t id : {bl.id_i, bl.id_j}) {
            if (id == 0 || id > count)
                return fail(fmt::format("bond on line {} ('{}') refers to atom {}, but the file has {} atoms",
                                        bl.line_no, bl.text, id, count));
        }
    }
    return data;
}

Result<MoleculeTemplate> parse_mol2(std::string_view text) {
    auto data = parse_mol2_internal(text);
    if (!data) return data.error();
    return MoleculeTemplate{std::move(data->atoms), std::move(data->bonds)};
}

Result<System> parse_mol2_as_system(std::string_view text) {
    auto data = parse_mol2_internal(text);
    if (!data) return data.error();
    // Without CRYSIN the system gets a cubic cell of side 20.0.
    System sys = System::from_cell(data->cell ? *data->cell : cubic_cell(20.0));
    sys.atoms = std::move(data->atoms);
    sys.bonds = std::move(data->bonds);
    return sys;
}

namespace {

// The writer of both layouts: the default one (every atom in substructure 1
// "RES", the element as atom name and the stored type), or with `residues`
// one substructure per molecule.
std::string write(const System& system, bool residues) {
    const std::size_t n = system.atoms.size();
    std::vector<std::uint32_t> molecule;
    SybylTypes sybyl;
    std::vector<std::string> names, residue_of;
    std::vector<std::uint64_t> first_atom;  // of each molecule
    if (residues) {
        molecule = molecule_ids(n, system.bonds);
        sybyl = sybyl_types(system.atoms, system.bonds);
        // A molecule is registered when its id equals the count registered so far, which is its
        // first atom when ids run in order of first appearance. Its residue name comes from that
        // atom, with "MOL" as fallback.
        for (std::size_t a = 0; a < n; ++a)
            if (molecule[a] == first_atom.size()) {
                first_atom.push_back(a);
                residue_of.push_back(text::one_word(system.atoms[a].residue_name, "MOL"));
            }
        // Atom names: the element and its count within the molecule.
        names.resize(n);
        std::vector<std::map<std::string, unsigned>> counts(first_atom.size());
        for (std::size_t a = 0; a < n; ++a) {
            const std::string& t = sybyl.atoms[a];
            const std::string element = t.substr(0, t.find('.'));
            // Example: a molecule of C, O, C gets the names C1, O1, C2; the counts restart in each
            // molecule.
            names[a] = element + std::to_string(++counts[molecule[a]][element]);
        }
    }
    std::string out;
    out.reserve(128 + 80 * n + 32 * system.bonds.size() + 64 * first_atom.size());
    auto it = std::back_inserter(out);
    out += "@<TRIPOS>MOLECULE\nZELT_System\n";
    // Atoms, bonds, substructures (1 in the plain layout), then zero features and sets.
    fmt::format_to(it, "{:>5} {:>5} {:>5} {:>5} {:>5}\n", n, system.bonds.size(), residues ? first_atom.size() : 1, 0, 0);
    out += "SMALL\nUSER_CHARGES\n\n@<TRIPOS>ATOM\n";
    for (std::size_t k = 0; k < n; ++k) {
        const Atom& a = system.atoms[k];
        // In the plain layout the placeholder type "XX" is replaced by the element.
        const std::string& type = residues ? sybyl.atoms[k] : a.atom_type == "XX" ? a.element : a.atom_type;
        const std::string& name = residues ? names[k] : a.element;
        const std::uint64_t subst = residues ? molecule[k] + 1 : 1;
        const std::string_view subst_name = residues ? std::string_view(residue_of[molecule[k]]) : "RES";
        // The plain layout writes index + 1 as the id; the residue layout writes the position k +
        // 1, which its bonds and substructure roots also use.
        fmt::format_to(it, "{:>7} {} {} {} {} {} {:>5} {} {}\n", residues ? k + 1 : a.index + 1,
                       text::pad_left_aligned(name, 8), text::fixed(a.position[0], 4, 10),
                       text::fixed(a.position[1], 4, 10), text::fixed(a.position[2], 4, 10),
                       text::pad_left_aligned(type, 8), subst, text::pad_left_aligned(subst_name, 8),
                       text::fixed(a.charge, 4, 10));
    }
    out += "@<TRIPOS>BOND\n";
    for (std::size_t k = 0; k < system.bonds.size(); ++k) {
        const auto& b = system.bonds[k];
        fmt::format_to(it, "{:>6} {:>6} {:>6} {:>3}\n", k + 1, b.i + 1, b.j + 1,
                       residues ? sybyl.bonds[k] : bond_type_text(b.order));
    }
    if (residues) {
        // Each molecule's substructure, rooted at its first atom; molecules
        // share no bonds.
        out += "@<TRIPOS>SUBSTRUCTURE\n";
        for (std::size_t m = 0; m < first_atom.size(); ++m)
            fmt::format_to(it, "{:>6} {} {:>6} RESIDUE           0 ****  ****    0 ROOT\n", m + 1,
                           text::pad_left_aligned(residue_of[m], 8), first_atom[m] + 1);
    }
    out += "@<TRIPOS>CRYSIN\n";
    const Mat3& m = system.cell.matrix;
    // The lengths are the row norms; the trailing "1 1" are space group 1 and setting 1.
    fmt::format_to(it, "{} {} {} {} {} {} 1 1\n", text::fixed(norm(m[0]), 4, 10), text::fixed(norm(m[1]), 4, 10),
                   text::fixed(norm(m[2]), 4, 10), text::fixed(angle_deg(m[1], m[2]), 4, 10),
                   text::fixed(angle_deg(m[0], m[2]), 4, 10), text::fixed(angle_deg(m[0], m[1]), 4, 10));
    return out;
}

}  // namespace

std::string write_mol2(const System& system) { return write(system, false); }

std::string write_mol2_residues(const System& system) { return write(system, true); }

}  // namespace zelt
