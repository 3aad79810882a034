/*
 * Turns a System into the three texts LAMMPS reads (a data file, an input script and, when needed,
 * an angle table file) and writes them. lammps_text checks the system and the options, builds a
 * periodic UFF engine system from it, and turns each bond, angle, torsion and inversion into one
 * LAMMPS style's coefficients. Identical terms are merged into types through TypeTable, which
 * numbers each distinct key from 1 in order of first use. lammps_box turns the cell into LAMMPS's
 * reduced triclinic box, and atoms are written wrapped into it with image flags. write_lammps
 * checks the destination paths first, then works out how the files name each other with
 * lammps_data_reference, then builds the texts and hands every file to write_text_files in one
 * call.
 */
#include "io/lammps.hpp"

#include <algorithm>
#include <cerrno>
#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <numeric>
#include <vector>

#include <fmt/format.h>

#include "forcefield/relax.hpp"
#include "core/elements.hpp"
#include "core/isotopes.hpp"
#include "core/text.hpp"
#include "core/molecules.hpp"
#include "forcefield/derived.hpp"
#include "forcefield/energy.hpp"
#include "io/file_set.hpp"
#include "io/text_file.hpp"
#include "core/vec3.hpp"

namespace zelt {

namespace {

namespace ff = forcefield;

// The image flags that LAMMPS stores: three flags of 10 bits in one 32-bit
// integer in a default build (-512 to 511); a flag beyond them is folded
// into that range without a word when the data file is read.
constexpr double lammps_image_min = -512.0;
// Kept as doubles so that a flag can be range-checked before it is converted to an integer in the
// Atoms loop.
constexpr double lammps_image_max = 511.0;

// LAMMPS's box: a along x, b in the xy plane, c with positive z; the lattice
// vectors reduced so that every tilt is at most half the edge it tilts over.
struct Box {
    // Edge lengths along the box axes and the three tilts, all filled by lammps_box from
    // projections of the reduced lattice vectors.
    double lx = 0, ly = 0, lz = 0, xy = 0, xz = 0, yz = 0;
    Vec3 e1{}, e2{}, e3{};  // rows of the rotation into the box frame
    // Set by snap_tilt when a tilt still exceeds half its edge after reduction; the input file
    // then gets "box tilt large".
    bool tilt_large = false;

    // Exact comparison works because lammps_box sets tilts within noise to 0.0; a box with all
    // three at zero gets no "xy xz yz" line.
    bool triclinic() const { return xy != 0.0 || xz != 0.0 || yz != 0.0; }

    // Projects a Cartesian position on the three orthonormal rows, so a lies along x and b in the
    // xy plane of the result.
    Vec3 rotate(const Vec3& r) const { return {dot(e1, r), dot(e2, r), dot(e3, r)}; }

    // Fractional coordinates of a rotated position.
    Vec3 fractional(const Vec3& p) const {
        // Back-substitution through the upper-triangular map of cartesian: z first, then y, then
        // x. For lx = ly = lz = 10, xy = 5 and p = (7.5, 5, 0): sz = 0, sy = 0.5, sx = (7.5 - 2.5)
        // / 10 = 0.5.
        const double sz = p[2] / lz;
        const double sy = (p[1] - yz * sz) / ly;
        const double sx = (p[0] - xy * sy - xz * sz) / lx;
        return {sx, sy, sz};
    }
    Vec3 cartesian(const Vec3& s) const {
        // s0·a + s1·b + s2·c with a = (lx, 0, 0), b = (xy, ly, 0) and c = (xz, yz, lz) in the box
        // frame.
        return {lx * s[0] + xy * s[1] + xz * s[2], ly * s[1] + yz * s[2], lz * s[2]};
    }
};

// A tilt within rounding of ± half its edge is set to exactly that, so that
// the box passes LAMMPS's limit; anything beyond asks for `box tilt large`.
double snap_tilt(double tilt, double edge, bool& large) {
    // For edge 10, a tilt of -5.0000000000001 gives a ratio within 1e-10 of -0.5 and comes back as
    // exactly -5; a tilt of 6 (ratio 0.6) is returned unchanged and sets `large`. `large` is only
    // ever set, never cleared, so any of the three calls can turn it on.
    const double ratio = tilt / edge;
    if (std::abs(std::abs(ratio) - 0.5) < 1e-10) return std::copysign(0.5 * edge, ratio);
    if (std::abs(ratio) > 0.5) large = true;
    return tilt;
}

Box lammps_box(const Mat3& cell) {
    Vec3 a = cell[0], b = cell[1], c = cell[2];
    // The same lattice with a right-handed set of vectors.
    if ((dot(cross(a, b), c)) < 0) c = -1.0 * c;
    Box box;
    // e1 is the unit vector along a.
    box.e1 = (1.0 / std::sqrt(dot(a, a))) * a;
    const Vec3 n = cross(a, b);
    // e3 is the unit normal of the a-b plane. Because c was flipped to a positive triple product,
    // c·e3 (lz) is positive.
    box.e3 = (1.0 / std::sqrt(dot(n, n))) * n;
    // e3 × e1 completes a right-handed orthonormal frame. Here b·e2 equals |a × b| / |a|, so ly is
    // positive.
    box.e2 = cross(box.e3, box.e1);
    // b changes only by multiples of a and c only by multiples of a and b, so the frame stays the
    // same; only the projections need measuring again after each step.
    const auto measure = [&] {
        box.lx = dot(a, box.e1);
        box.xy = dot(b, box.e1);
        box.ly = dot(b, box.e2);
        box.xz = dot(c, box.e1);
        box.yz = dot(c, box.e2);
        box.lz = dot(c, box.e3);
    };
    measure();
    // Subtracting k·a from b lowers xy by k·lx and leaves ly as it is. For example lx = 10 and xy
    // = 13 give k = 1 and xy = 3. An integer combination keeps the same lattice.
    if (const double k = std::round(box.xy / box.lx); k != 0.0) b = b - (k * a);
    measure();
    // yz is reduced before xz because subtracting b also shifts xz by k·xy, while subtracting a
    // afterwards leaves yz alone.
    if (const double k = std::round(box.yz / box.ly); k != 0.0) c = c - (k * b);
    measure();
    if (const double k = std::round(box.xz / box.lx); k != 0.0) c = c - (k * a);
    measure();
    // After rounding, each tilt is at most about half its edge, so only values at exactly ± half
    // an edge need snapping.
    box.xy = snap_tilt(box.xy, box.lx, box.tilt_large);
    box.xz = snap_tilt(box.xz, box.lx, box.tilt_large);
    box.yz = snap_tilt(box.yz, box.ly, box.tilt_large);
    // Tilts that are rounding noise of a rectangular box are zero.
    const double noise = 1e-12 * std::max({box.lx, box.ly, box.lz});
    for (double* t : {&box.xy, &box.xz, &box.yz})
        if (std::abs(*t) < noise) *t = 0.0;
    return box;
}

// An element as a script names it: the table's symbol with its first letter
// upper case and the rest lower ("Cl" for "CL"); text the table does not
// know as it is, or "X" when it would not be one word of a quoted string.
std::string element_name(const std::string& element) {
    // Known elements are written as the table's symbol, not as the text given.
    if (const ElementInfo* e = find_element(element)) {
        std::string out(e->symbol);
        for (std::size_t k = 1; k < out.size(); ++k)
            if (out[k] >= 'A' && out[k] <= 'Z') out[k] = static_cast<char>(out[k] - 'A' + 'a');
        return out;
    }
    // Text stays only when every character is above a space and is not a quote, '#', '$', '&' or
    // DEL, because the names are joined inside a quoted variable string in the input file. Empty
    // text also becomes "X".
    const bool word = !element.empty() && std::all_of(element.begin(), element.end(), [](char c) {
        return c > ' ' && c != '"' && c != '\'' && c != '#' && c != '$' && c != '&' && c != '\x7f';
    });
    return word ? element : "X";
}

// Types of one kind: one per distinct key, numbered from 1 in order of first use.
struct TypeTable {
    // Maps each key to its 1-based type number; coeffs[t - 1] and comments[t - 1] belong to type
    // t.
    std::map<std::string, std::size_t> index;
    std::vector<std::string> coeffs;    // the coefficient text of each type
    std::vector<std::string> comments;  // its force-field labels

    std::size_t add(const std::string& key, const std::string& coeff, const std::string& comment) {
        // A new key gets the next number. A repeated key returns its existing number and keeps the
        // first coefficient and comment. For example, adding "a", "b", "a" returns 1, 2, 1.
        auto [it, inserted] = index.try_emplace(key, coeffs.size() + 1);
        if (inserted) {
            coeffs.push_back(coeff);
            comments.push_back(comment);
        }
        return it->second;
    }
    std::size_t size() const { return coeffs.size(); }
};

// Multiplying degrees by it gives radians; dividing radians by it gives degrees.
constexpr double degrees = 0.017453292519943295;  // radians per degree
// Points of the angle tables: every 0.1° from 0° to 180°, read by a spline.
constexpr int angle_table_points = 1801;

// k is 1-based. It is taken from table_angles.size() right after a push when naming, and from k +
// 1 when writing, so the data file's references match the table file's sections.
std::string table_keyword(std::size_t k) { return fmt::format("UFF_ANGLE_{}", k); }

// Used only in data-file comments, next to each angle type's labels.
const char* form_name(ff::AngleForm f) {
    switch (f) {
        case ff::AngleForm::general: return "general";
        case ff::AngleForm::linear: return "linear";
        case ff::AngleForm::axial: return "axial";
        case ff::AngleForm::trigonal: return "trigonal";
        case ff::AngleForm::fourfold: return "fourfold";
    }
    return "general";
}

// The same text goes into the type key and the comment, so bonds of equal order share one type.
std::string order_text(float order) { return fmt::format("{}", static_cast<double>(order)); }

std::string quoted(const std::string& path) {
    // A path without blank, tab, quote, '#' or '$' is written bare. Otherwise it is wrapped in
    // double quotes, or in single quotes when it holds a double quote.
    if (path.find_first_of(" \t'\"#$") == std::string::npos) return path;
    if (path.find('"') == std::string::npos) return "\"" + path + "\"";
    return "'" + path + "'";
}

}  // namespace

std::string lammps_data_reference(const std::string& data_path, const std::string& input_path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path data = fs::absolute(data_path, ec);
    // If either path cannot be made absolute, the data path is returned as given.
    if (ec) return data_path;
    const fs::path input = fs::absolute(input_path, ec);
    if (ec) return data_path;
    // Parent directories are compared after lexical normalisation only, with no symlinks resolved.
    // For example, "out/a.data" read from "out/./in.lmp" is named "a.data".
    if (data.lexically_normal().parent_path() == input.lexically_normal().parent_path())
        return data.filename().string();
    return data.lexically_normal().string();
}

Result<LammpsText> lammps_text(const System& system, const LammpsOptions& options) {
    // All checks run before any engine work; each returns the first failure it finds.
    if (auto st = ff::check_cutoff(options.cutoff); !st) return st.error();
    const double cutoff = options.cutoff;
    const std::size_t n = system.atoms.size();
    if (n == 0) return fail("the system has no atoms");
    const Mat3& cell = system.cell.matrix;
    // The absolute triple product of the cell rows, so a left-handed cell is accepted too.
    const double volume = std::abs(dot(cross(cell[0], cell[1]), cell[2]));
    // The negated comparison also rejects a NaN volume.
    if (!(volume > 1e-9) || !std::isfinite(volume))
        return fail(fmt::format("the cell has zero volume ({} Å³); LAMMPS needs a periodic box", volume));
    for (std::size_t a = 0; a < n; ++a) {
        const Atom& atom = system.atoms[a];
        if (!std::isfinite(atom.position[0]) || !std::isfinite(atom.position[1]) || !std::isfinite(atom.position[2]))
            return fail(fmt::format("atom {} has a position that is not a finite number", a));
        if (!std::isfinite(atom.charge)) return fail(fmt::format("atom {} has a charge that is not a finite number", a));
    }
    // Bond indices are checked here, before molecule_ids uses system.bonds further down.
    for (const Bond& b : system.bonds)
        if (b.i >= n || b.j >= n) return fail(fmt::format("a bond names atom {} of {}", std::max(b.i, b.j), n));
    const bool coulomb = options.coulomb != LammpsCoulomb::none;
    // Electrostatics need at least one atom with a non-zero charge.
    if (coulomb && std::none_of(system.atoms.begin(), system.atoms.end(),
                                [](const Atom& a) { return a.charge != 0.0; }))
        return fail("electrostatics need charges, and every atom's charge is 0 (assign_charges or set_charges "
                    "gives them)");
    // The accuracy is checked only for ewald and pppm; dsf uses dsf_alpha instead.
    if (coulomb && options.coulomb != LammpsCoulomb::dsf && !(options.accuracy > 0.0 && options.accuracy < 1.0))
        return fail(fmt::format("the accuracy must lie between 0 and 1, not {}", options.accuracy));
    if (options.coulomb == LammpsCoulomb::dsf && !(options.dsf_alpha > 0.0 && std::isfinite(options.dsf_alpha)))
        return fail(fmt::format("the damping must be a positive finite number, not {}", options.dsf_alpha));

    // Any failure to build the engine system is returned as is.
    auto engine_r = as_periodic_uff_system(system);
    if (!engine_r) return engine_r.error();
    const ff::System& engine = *engine_r;
    const ff::Topology& topo = engine.topology();
    const auto eatoms = engine.atoms();
    // The engine's atoms are indexed like system.atoms; this gives each atom's force-field label.
    auto label = [&](std::size_t a) -> const std::string& { return eatoms[a].uff_type.value; };

    // Atom types: one per label and mass.
    TypeTable atom_types;
    // The 1-based atom type of each atom.
    std::vector<std::size_t> atom_type(n);
    // type_row, type_mass and type_element are indexed by type - 1. They grow only when add
    // creates a type, so they stay aligned with atom_types.coeffs.
    std::vector<const ff::UffParams*> type_row;
    std::vector<double> type_mass;
    std::vector<std::string> type_element;
    for (std::size_t a = 0; a < n; ++a) {
        const double mass = atom_mass(system.atoms[a]);
        const std::size_t before = atom_types.size();
        // The key joins label and mass, so one label with two masses (for example 1.008 and 2.014)
        // gives two types. The coefficient is the mass text.
        atom_type[a] = atom_types.add(fmt::format("{} {}", label(a), mass), fmt::format("{}", mass), label(a));
        if (atom_types.size() > before) {
            // The parameter row of the first atom of each type is the one used for that type's
            // pair coefficients.
            type_row.push_back(topo.rows[a]);
            type_mass.push_back(mass);
            type_element.push_back(element_name(system.atoms[a].element));
        }
    }

    // Bond orders by atom pair.
    std::map<std::pair<std::uint64_t, std::uint64_t>, float> pair_order;
    // Sorted index pairs, so either bond direction finds the order; try_emplace keeps the first
    // bond's order for a repeated pair. Torsions look up their middle pair here with at().
    for (const ff::Bond& b : engine.bonds()) pair_order.try_emplace({std::min(b.i, b.j), std::max(b.i, b.j)}, b.order);

    TypeTable bond_types, angle_types, dihedral_types, improper_types;
    // A type plus up to four 0-based atom indices; topology_section writes only as many as each
    // section's width.
    struct Row4 {
        std::size_t type;
        std::uint64_t a, b, c, d;
    };
    std::vector<Row4> bonds, angles, dihedrals, impropers;

    for (const ff::Bond& b : engine.bonds()) {
        const ff::BondConstants k = ff::bond_constants(*topo.rows[b.i], *topo.rows[b.j], static_cast<double>(b.order));
        // The labels are sorted, so an i-j bond and a j-i bond share one type.
        const std::string& li = std::min(label(b.i), label(b.j));
        const std::string& lj = std::max(label(b.i), label(b.j));
        // The key includes the order, so bonds between the same labels with different orders get
        // separate types.
        const std::size_t t = bond_types.add(fmt::format("{} {} {}", li, lj, order_text(b.order)),
                                             fmt::format("{} {}", 0.5 * k.k, k.r0),
                                             fmt::format("{} {} order {}", li, lj, order_text(b.order)));
        bonds.push_back({t, b.i, b.j, 0, 0});
    }
    // Angles: the general form is cosine/squared, K (cos θ - cos θ0)² with
    // K = 2 C2 K_uff (the c² coefficient); the linear form is cosine,
    // K (1 + cos θ); the trigonal, fourfold and axial forms have no style of
    // their own and go to a table of the same function.
    std::vector<const ff::AngleConstants*> table_angles;  // per table keyword, in order
    std::vector<std::string> angle_style_of;               // per angle type
    for (const auto& x : topo.angles) {
        // The end labels are sorted and the apex label x.c is kept in the middle, so a-c-b and
        // b-c-a share one type.
        const std::string& la = std::min(label(x.a), label(x.b));
        const std::string& lb = std::max(label(x.a), label(x.b));
        const std::string names = fmt::format("{} {} {}", la, label(x.c), lb);
        // θ0 is stored in radians and written in degrees.
        const double theta0 = x.k.theta0 / degrees;
        std::string style, coeff;
        switch (x.k.form) {
            case ff::AngleForm::general:
                style = "cosine/squared";
                coeff = fmt::format("{} {}", x.k.poly[2], theta0);
                break;
            case ff::AngleForm::linear:
                style = "cosine";
                coeff = fmt::format("{}", x.k.k);
                break;
            default:
                style = "table";
                // At this point the coefficient holds the form, K and θ0 only so that the key can
                // tell table angles apart. When the type is new it is replaced below by the table
                // file and keyword.
                coeff = fmt::format("{} {} {}", static_cast<int>(x.k.form), x.k.k, theta0);
                break;
        }
        // angle_style_of gains one entry per new type, so angle_style_of[t - 1] is type t's style.
        const std::size_t before = angle_types.size();
        const std::size_t t = angle_types.add(style + " " + coeff + " " + names, coeff,
                                              fmt::format("{} {}", names, form_name(x.k.form)));
        if (angle_types.size() > before) {
            angle_style_of.push_back(style);
            if (style == "table") {
                table_angles.push_back(&x.k);
                // The keyword number is the count after the push, so the first table angle type
                // reads UFF_ANGLE_1.
                angle_types.coeffs.back() = fmt::format("{} {}", quoted(options.table_reference),
                                                        table_keyword(table_angles.size()));
            }
        }
        // The apex is written in the middle, as LAMMPS's angle rows expect.
        angles.push_back({t, x.a, x.c, x.b, 0});
    }
    for (const auto& x : topo.torsions) {
        const std::string& lj = std::min(label(x.j), label(x.k));
        const std::string& lk = std::max(label(x.j), label(x.k));
        // The order of the middle bond is part of the key, so torsions about bonds of different
        // order get separate types.
        const float order = pair_order.at({std::min(x.j, x.k), std::max(x.j, x.k)});
        // The sign d is chosen from whether the phase is positive.
        const int d = x.c.phase > 0 ? -1 : 1;
        // Periodicity, barrier and phase are in the key, so torsions with equal labels but
        // different constants split into types.
        const std::size_t t = dihedral_types.add(
            fmt::format("{} {} {} {} {} {}", lj, lk, order_text(order), x.c.periodicity, x.c.barrier, x.c.phase),
            fmt::format("{} {} {}", 0.5 * x.c.barrier, d, x.c.periodicity),
            fmt::format("X {} {} X order {}", lj, lk, order_text(order)));
        dihedrals.push_back({t, x.i, x.j, x.k, x.l});
    }
    // Inversions: umbrella, with the centre first and the out-of-plane atom
    // last. For C, N and O (ω0 = 0) LAMMPS's K (1 - cos ω) is the term
    // itself; for group 15, k (C0 + C1 cos ω + C2 cos 2ω) = 2k (cos ω - cos ω0)²,
    // which is umbrella's ½ K / sin² ω0 (cos ω - cos ω0)² with K = 4 k sin² ω0.
    for (const auto& x : topo.inversions) {
        const ff::InversionConstants& c = x.c;
        std::string coeff;
        // With no cos 2ω term, ω0 is 0 and the energy constant is passed on unchanged.
        if (c.c2 == 0.0) {
            coeff = fmt::format("{} 0.0", c.k);
        } else {
            // In C1 cos ω + C2 (2 cos² ω - 1), the derivative in cos ω vanishes at cos ω = -C1 /
            // (4 C2); that point is cos ω0.
            const double cos_w0 = -c.c1 / (4.0 * c.c2);
            const double w0 = std::acos(cos_w0);
            // The second coefficient is ω0 converted to degrees.
            coeff = fmt::format("{} {}", 4.0 * c.k * c.c2 * std::sin(w0) * std::sin(w0), w0 / degrees);
        }
        const std::size_t t = improper_types.add(fmt::format("{} {}", label(x.centre), coeff), coeff,
                                                 fmt::format("{} centre", label(x.centre)));
        impropers.push_back({t, x.centre, x.i, x.k, x.l});
    }

    const std::vector<std::uint32_t> mol = molecule_ids(n, system.bonds);
    const Box box = lammps_box(cell);
    // Where lj/mdf's taper begins. For the default cutoff of 6 Å, the taper starts at 5.4 Å.
    const double r_inner = 0.9 * cutoff;

    // ---- data file ----
    std::string d;
    auto out = std::back_inserter(d);
    fmt::format_to(out, "LAMMPS data file written by zelt: {} atoms in {} molecules, UFF-based force field\n\n", n,
                   mol.empty() ? 0 : *std::max_element(mol.begin(), mol.end()));
    fmt::format_to(out, "{} atoms\n{} bonds\n{} angles\n{} dihedrals\n{} impropers\n\n", n, bonds.size(),
                   angles.size(), dihedrals.size(), impropers.size());
    fmt::format_to(out, "{} atom types\n{} bond types\n{} angle types\n{} dihedral types\n{} improper types\n\n",
                   atom_types.size(), bond_types.size(), angle_types.size(), dihedral_types.size(),
                   improper_types.size());
    // The box starts at the origin, so wrapped fractional coordinates map straight into it.
    fmt::format_to(out, "0.0 {} xlo xhi\n0.0 {} ylo yhi\n0.0 {} zlo zhi\n", box.lx, box.ly, box.lz);
    if (box.triclinic()) fmt::format_to(out, "{} {} {} xy xz yz\n", box.xy, box.xz, box.yz);

    d += "\nMasses\n\n";
    for (std::size_t t = 0; t < atom_types.size(); ++t)
        fmt::format_to(out, "{} {} # {}\n", t + 1, atom_types.coeffs[t], atom_types.comments[t]);

    // Empty kinds get no section. The style appears only as a comment in the section title.
    const auto coeff_section = [&](const char* title, const char* style, const TypeTable& types) {
        if (types.size() == 0) return;
        fmt::format_to(out, "\n{} Coeffs # {}\n\n", title, style);
        for (std::size_t t = 0; t < types.size(); ++t)
            fmt::format_to(out, "{} {} # {}\n", t + 1, types.coeffs[t], types.comments[t]);
    };
    coeff_section("Bond", "harmonic", bond_types);
    std::vector<std::string> angle_styles;
    // Styles are listed in this fixed order, and only those some type uses; this order is reused
    // by angle_style below.
    for (const char* st : {"cosine/squared", "cosine", "table"})
        if (std::find(angle_style_of.begin(), angle_style_of.end(), st) != angle_style_of.end())
            angle_styles.push_back(st);
    const bool hybrid_angles = angle_styles.size() > 1;
    // With more than one style, each coefficient line starts with its own style name, as LAMMPS's
    // hybrid angle style reads them.
    if (hybrid_angles)
        for (std::size_t t = 0; t < angle_types.size(); ++t)
            angle_types.coeffs[t] = angle_style_of[t] + " " + angle_types.coeffs[t];
    coeff_section("Angle", hybrid_angles ? "hybrid" : (angle_styles.empty() ? "none" : angle_styles[0].c_str()),
                  angle_types);
    coeff_section("Dihedral", "harmonic", dihedral_types);
    coeff_section("Improper", "umbrella", improper_types);

    d += "\nAtoms # full\n\n";
    for (std::size_t a = 0; a < n; ++a) {
        // Rotating into the box frame first lets fractional use the triangular box.
        const Vec3 s = box.fractional(box.rotate(system.atoms[a].position));
        Vec3 w;
        std::array<long long, 3> image{};
        for (int k = 0; k < 3; ++k) {
            // Wraps each fractional coordinate into [0, 1) and keeps the whole boxes as f.
            double f = std::floor(s[k]);
            w[k] = s[k] - f;
            // For a tiny negative s such as -1e-17, floor gives -1 and s - f rounds to 1.0. It is
            // then set to 0 with f back to 0.
            if (w[k] >= 1.0) {
                w[k] = 0.0;
                f += 1.0;
            }
            // The image flag, checked while it is still a floating-point
            // number (a far position would not fit an integer).
            if (!(f >= lammps_image_min && f <= lammps_image_max))
                return fail(fmt::format(
                    "atom {} lies {:.6g} box lengths away along {}, an image flag beyond the {} to {} that LAMMPS "
                    "reads back; wrap the system and unwrap it again (System.wrap, System.unwrap) to bring the atoms "
                    "near the box with their molecules whole",
                    a, f, "abc"[k], lammps_image_min, lammps_image_max));
            // The image flag is the number of whole box vectors taken off, so the wrapped position
            // plus image · edges gives the original back.
            image[k] = static_cast<long long>(f);
        }
        const Vec3 r = box.cartesian(w);
        // The columns are: atom id, molecule id (1-based), type, charge, position, image flags,
        // then a comment with the residue name as one word, or "MOL".
        fmt::format_to(out, "{} {} {} {} {:.12f} {:.12f} {:.12f} {} {} {} # {}", a + 1, mol[a] + 1, atom_type[a],
                       system.atoms[a].charge, r[0], r[1], r[2], image[0], image[1], image[2],
                       text::one_word(system.atoms[a].residue_name, "MOL"));
        // The formal charge is written only when non-zero, with its sign, e.g. " -1".
        if (const std::int32_t f = system.atoms[a].formal_charge; f != 0) fmt::format_to(out, " {:+}", f);
        d += '\n';
    }
    // `width` is the number of atoms in each row. Types are already 1-based; atom indices are made
    // 1-based here.
    const auto topology_section = [&](const char* title, const std::vector<Row4>& rows, int width) {
        if (rows.empty()) return;
        fmt::format_to(out, "\n{}\n\n", title);
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const Row4& r = rows[k];
            fmt::format_to(out, "{} {} {} {}", k + 1, r.type, r.a + 1, r.b + 1);
            if (width > 2) fmt::format_to(out, " {}", r.c + 1);
            if (width > 3) fmt::format_to(out, " {}", r.d + 1);
            d += '\n';
        }
    };
    topology_section("Bonds", bonds, 2);
    topology_section("Angles", angles, 3);
    topology_section("Dihedrals", dihedrals, 4);
    topology_section("Impropers", impropers, 4);

    // ---- input file ----
    std::string in;
    auto io = std::back_inserter(in);
    in += "# LAMMPS input written by zelt: the force field that zelt relaxes with (UFF\n"
          "# parameters), on the system of the data file read below. It runs nothing;\n"
          "# include it from a script that adds its own settings and run, for example\n"
          "#   include        <this file>\n"
          "#   velocity       all create 300.0 12345 mom yes rot yes\n"
          "#   fix            1 all nve\n"
          "#   run            1000\n"
          "# Bonded coefficients are in the data file, the non-bonded pairs below; each\n"
          "# type is named in a comment by its force-field labels.\n"
          "# Styles: bonds harmonic; angles cosine/squared (general form), cosine (linear)\n"
          "# and table (trigonal, square-planar/octahedral and axial forms, from the\n"
          "# table file beside the data file); dihedrals harmonic; impropers umbrella\n"
          "# (the inversion terms); non-bonded lj/mdf with 1-2 and 1-3 pairs excluded.\n\n";
    in += "units           real\natom_style      full\nboundary        p p p\n";
    // dsf and long-range Coulomb are overlaid on lj/mdf with the same outer cutoff; without
    // electrostatics lj/mdf stands alone.
    if (options.coulomb == LammpsCoulomb::dsf)
        fmt::format_to(io, "pair_style      hybrid/overlay lj/mdf {} {} coul/dsf {} {}\n", r_inner, cutoff,
                       options.dsf_alpha, cutoff);
    else if (coulomb)
        fmt::format_to(io, "pair_style      hybrid/overlay lj/mdf {} {} coul/long {}\n", r_inner, cutoff, cutoff);
    else
        fmt::format_to(io, "pair_style      lj/mdf {} {}\n", r_inner, cutoff);
    // A style line is written only for kinds the data file has.
    if (bond_types.size()) in += "bond_style      harmonic\n";
    if (angle_types.size()) {
        std::vector<std::string> styles;
        if (hybrid_angles) styles.push_back("hybrid");
        for (const std::string& st : angle_styles)
            styles.push_back(st == "table" ? fmt::format("table spline {}", angle_table_points) : st);
        fmt::format_to(io, "angle_style     {}\n", fmt::join(styles, " "));
    }
    if (dihedral_types.size()) in += "dihedral_style  harmonic\n";
    if (improper_types.size()) in += "improper_style  umbrella\n";
    in += coulomb ? "special_bonds   lj 0.0 0.0 1.0 coul 0.0 0.0 1.0\n" : "special_bonds   lj 0.0 0.0 1.0\n";
    if (box.tilt_large) in += "box             tilt large\n";
    // The data file is named by the same quoting rule as the table file.
    fmt::format_to(io, "read_data       {}\n", quoted(options.data_reference));
    // A type is one label and one mass, so one element: a script names them
    // all at once, e.g. dump_modify 1 element ${elements}.
    in += "\n# The element of each atom type, in type order, for a script's\n"
          "#   dump_modify    1 element ${elements}\n";
    // The names are in type order, inside double quotes; element_name keeps quotes and '$' out of
    // them.
    fmt::format_to(io, "variable        elements string \"{}\"\n", fmt::join(type_element, " "));
    // Every pair of atom types, explicitly: ε = D_ij, σ = x_ij / 2^(1/6).
    in += "\n# Non-bonded pairs (lj/mdf): epsilon (kcal/mol), sigma (Å), force-field labels\n";
    // Under hybrid/overlay each pair_coeff must name its substyle.
    const char* pair_prefix = coulomb ? " lj/mdf" : "";
    // 2^(-1/6) ≈ 0.8909, so x = 4.0 Å gives σ ≈ 3.564 Å.
    const double sigma_factor = std::pow(2.0, -1.0 / 6.0);
    // q starts at p, so each unordered pair, self pairs included, is written once: 3 types give 6
    // lines.
    for (std::size_t p = 0; p < atom_types.size(); ++p)
        for (std::size_t q = p; q < atom_types.size(); ++q) {
            // Pair constants come from the parameter row of each type's first atom.
            const ff::PairConstants c = ff::pair_constants(*type_row[p], *type_row[q]);
            fmt::format_to(io, "pair_coeff      {} {}{} {} {} # {} {}\n", p + 1, q + 1, pair_prefix, c.d,
                           c.x * sigma_factor, atom_types.comments[p], atom_types.comments[q]);
        }
    // Coulomb coefficients cover every type pair with one wildcard line; ewald and pppm also set
    // kspace at the requested accuracy.
    switch (options.coulomb) {
    case LammpsCoulomb::none: break;
    case LammpsCoulomb::dsf: in += "pair_coeff      * * coul/dsf\n"; break;
    case LammpsCoulomb::ewald:
    case LammpsCoulomb::pppm:
        fmt::format_to(io, "pair_coeff      * * coul/long\nkspace_style    {} {}\n",
                       options.coulomb == LammpsCoulomb::ewald ? "ewald" : "pppm", options.accuracy);
        break;
    }
    in += "\n";
    in += "neighbor        2.0 bin\nneigh_modify    delay 0 every 1 check yes\n";
    // ---- angle tables ----
    std::string tables;
    if (!table_angles.empty()) {
        auto to = std::back_inserter(tables);
        tables += "# Angle tables written by zelt: the force field's trigonal (1 - cos 3θ)/9,\n"
                  "# fourfold (1 - cos 4θ)/16 and axial (1 - cos 2θ)/4 forms times K; columns:\n"
                  "# index, angle (degrees), energy (kcal/mol), -dE/dθ (kcal/mol per degree).\n";
        for (std::size_t k = 0; k < table_angles.size(); ++k) {
            const ff::AngleConstants& c = *table_angles[k];
            // The EQ value is each form's minimum: 120° for trigonal, 90° for fourfold and 180°
            // otherwise, which here means axial.
            const double minimum = c.form == ff::AngleForm::trigonal ? 120.0 : c.form == ff::AngleForm::fourfold ? 90.0 : 180.0;
            fmt::format_to(to, "\n{}\nN {} EQ {}\n\n", table_keyword(k + 1), angle_table_points, minimum);
            for (int i = 0; i < angle_table_points; ++i) {
                // θ runs from 0° to 180° in steps of 0.1°.
                const double theta = 180.0 * i / (angle_table_points - 1);
                const double cs = std::cos(theta * degrees), sn = std::sin(theta * degrees);
                const auto& p = c.poly;
                // Horner evaluation of the degree-4 polynomial in cos θ.
                const double e = p[0] + cs * (p[1] + cs * (p[2] + cs * (p[3] + cs * p[4])));
                // dE/d(cos θ). Because d(cos θ)/dθ = -sin θ, -dE/dθ equals this times sin θ, and
                // times `degrees` gives it per degree. It is 0 at 0° and 180°.
                const double de_dc = p[1] + cs * (2.0 * p[2] + cs * (3.0 * p[3] + cs * 4.0 * p[4]));
                fmt::format_to(to, "{} {:.10f} {:.15e} {:.15e}\n", i + 1, theta, e, de_dc * sn * degrees);
            }
        }
    }
    // tables stays empty when no angle type uses the table style.
    return LammpsText{std::move(d), std::move(in), std::move(tables)};
}

// The table path always derives from the data path, so write_lammps and check_destinations agree
// on it.
std::string lammps_table_path(const std::string& data_path) { return data_path + ".angles"; }

namespace {

// The same file under two names: the same path once made absolute and
// normal with symbolic links resolved, or (both existing) the same file
// by device and inode, a hard link included.
bool same_file(const std::string& a, const std::string& b) {
    namespace fs = std::filesystem;
    std::error_code ec_a, ec_b;
    // weakly_canonical resolves symlinks along the part of the path that exists, so paths to files
    // not yet written still compare.
    const fs::path ca = fs::weakly_canonical(fs::absolute(a, ec_a), ec_a);
    const fs::path cb = fs::weakly_canonical(fs::absolute(b, ec_b), ec_b);
    if (!ec_a && !ec_b && ca == cb) return true;
    // A lexical comparison of the absolute, normal paths is the fallback when canonicalisation
    // fails.
    if (fs::absolute(a, ec_a).lexically_normal() == fs::absolute(b, ec_b).lexically_normal() && !ec_a && !ec_b)
        return true;
    std::error_code ec;
    // equivalent is asked only when both files exist; it also matches hard links.
    return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec) && !ec;
}

// The files a call may write, checked before anything is written: no two
// are one file, and none is a directory (renaming a file onto a directory
// fails only after the files before it were renamed into place).
Status check_destinations(const std::string& data, const std::string& input, const std::string& tables,
                          std::string* failed_path) {
    namespace fs = std::filesystem;
    // The input path is compared with both the data path and the table path.
    if (same_file(data, input))
        return fail(fmt::format("the data file and the input file are the same file: '{}' and '{}'", data, input));
    if (same_file(input, tables))
        return fail(fmt::format("the input file '{}' is the file that holds the data file's angle tables ('{}'); "
                                "name it otherwise",
                                input, tables));
    for (const std::string* path : {&data, &input, &tables}) {
        std::error_code ec;
        // An error from is_directory, for example a path that does not exist yet, counts as not a
        // directory.
        if (fs::is_directory(*path, ec)) {
            if (failed_path) *failed_path = *path;
            // The directory's path is reported through failed_path with EISDIR.
            return os_error(EISDIR);
        }
    }
    return Ok{};
}

}  // namespace

Status write_lammps(const System& system, const std::string& data_path, const std::string& input_path,
                    LammpsOptions options, std::string* failed_path) {
    // Runs before any text is built or any file is touched.
    if (auto st = check_destinations(data_path, input_path, lammps_table_path(data_path), failed_path); !st) return st;
    // The references are computed from the real paths and replace whatever the caller's options
    // held.
    options.data_reference = lammps_data_reference(data_path, input_path);
    const std::string table_path = lammps_table_path(data_path);
    options.table_reference = lammps_data_reference(table_path, input_path);
    auto text = lammps_text(system, options);
    if (!text) return text.error();
    std::vector<TextFileContent> files{TextFileContent{data_path, std::move(text->data)},
                                       TextFileContent{input_path, std::move(text->input)}};
    // The table file is written only when some angle uses a table.
    if (!text->tables.empty()) files.push_back(TextFileContent{table_path, std::move(text->tables)});
    // All files go to write_text_files in one call.
    return write_text_files(files, failed_path);
}

}  // namespace zelt
