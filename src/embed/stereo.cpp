#include "embed/stereo.hpp"
#include "core/vec3.hpp"

#include <cmath>
#include <utility>

namespace zelt::vsepr {
namespace {


constexpr double held_height = 0.05;  // Å
constexpr double pi_over_2 = 1.5707963267948966;

}  // namespace

std::optional<ChiralCentre> chiral_centre(const ChiralMark& m) {
    std::array<std::size_t, 4> l = m.ligands;
    bool anticlockwise = m.anticlockwise;
    std::size_t absent = 0, at = 0;
    for (std::size_t k = 0; k < 4; ++k)
        if (l[k] == absent_ligand) {
            ++absent;
            at = k;
        }
    if (absent > 1) return std::nullopt;
    // An absent ligand is brought to the front, where the viewer stands: one
    // exchange of two ligands turns the sense of rotation.
    if (absent == 1 && at != 0) {
        std::swap(l[0], l[at]);
        anticlockwise = !anticlockwise;
    }
    // Looking from l0, l1 -> l2 -> l3 anticlockwise puts the centre on the
    // side of the plane of l1, l2, l3 that (l2 - l1) × (l3 - l1) points to.
    return ChiralCentre{m.centre, {l[1], l[2], l[3]}, anticlockwise};
}

double chiral_height(const ChiralCentre& c, std::span<const Vec3> p) {
    const Vec3& r0 = p[c.ref[0]];
    const Vec3 n = cross(p[c.ref[1]] - r0, p[c.ref[2]] - r0);
    const double len = std::sqrt(dot(n, n));
    if (!(len > 1e-12)) return 0.0;
    const double h = dot(p[c.centre] - r0, n) / len;
    return c.positive ? h : -h;
}

double target_dihedral(const TorsionTarget& t, std::span<const Vec3> p) {
    const Vec3 b1 = p[t.j] - p[t.a], b2 = p[t.k] - p[t.j], b3 = p[t.d] - p[t.k];
    const Vec3 n1 = cross(b1, b2), n2 = cross(b2, b3);
    const double lb2 = std::sqrt(dot(b2, b2));
    if (!(lb2 > 1e-12)) return 0.0;
    const Vec3 m1 = cross(n1, Vec3{b2[0] / lb2, b2[1] / lb2, b2[2] / lb2});
    const double x = dot(n1, n2), y = dot(m1, n2);
    if (x == 0.0 && y == 0.0) return 0.0;
    return std::atan2(y, x);
}

bool holds(const ChiralCentre& c, std::span<const Vec3> p) { return chiral_height(c, p) > held_height; }

bool holds(const TorsionTarget& t, std::span<const Vec3> p) {
    const double phi = std::abs(target_dihedral(t, p));
    return t.cis ? phi < pi_over_2 : phi > pi_over_2;
}

namespace {

// Marks with a centre that mark_holds rejects, and targets that do not hold.
template <class MarkHolds>
std::size_t count_faults(const Stereo& s, std::span<const Vec3> p, MarkHolds&& mark_holds) {
    std::size_t faults = 0;
    for (const auto& m : s.marks)
        if (const auto c = chiral_centre(m); c && !mark_holds(m, *c)) ++faults;
    for (const auto& t : s.torsions)
        if (!holds(t, p)) ++faults;
    return faults;
}

}  // namespace

std::size_t stereo_faults(const Stereo& s, std::span<const Vec3> p) {
    return count_faults(s, p, [&](const ChiralMark&, const ChiralCentre& c) { return holds(c, p); });
}

bool holds_from_every_ligand(const ChiralMark& m, std::span<const Vec3> p) {
    const auto& l = m.ligands;
    for (const auto x : l)
        if (x == absent_ligand) {
            const auto c = chiral_centre(m);
            return !c || holds(*c, p);
        }
    // Each ligand in front in turn, the order of the others an even
    // permutation of the mark's, so the same sense of rotation.
    const std::array<std::array<std::size_t, 4>, 4> views = {{
        {l[0], l[1], l[2], l[3]},
        {l[1], l[0], l[3], l[2]},
        {l[2], l[0], l[1], l[3]},
        {l[3], l[0], l[2], l[1]},
    }};
    for (const auto& v : views)
        if (const auto c = chiral_centre(ChiralMark{m.centre, v, m.anticlockwise}); c && !holds(*c, p)) return false;
    return true;
}

std::size_t settled_stereo_faults(const Stereo& s, std::span<const Vec3> p) {
    return count_faults(s, p, [&](const ChiralMark& m, const ChiralCentre&) { return holds_from_every_ligand(m, p); });
}

Stereo restrict_stereo(const Stereo& s, std::span<const std::size_t> slot) {
    const auto map = [&](std::size_t i) { return i < slot.size() ? slot[i] : absent_ligand; };
    Stereo out;
    for (const auto& m : s.marks) {
        ChiralMark r{map(m.centre), {}, m.anticlockwise};
        if (r.centre == absent_ligand) continue;
        for (std::size_t k = 0; k < 4; ++k) r.ligands[k] = m.ligands[k] == absent_ligand ? absent_ligand : map(m.ligands[k]);
        out.marks.push_back(r);
    }
    for (const auto& t : s.torsions) {
        const TorsionTarget r{map(t.a), map(t.j), map(t.k), map(t.d), t.cis};
        if (r.a == absent_ligand || r.j == absent_ligand || r.k == absent_ligand || r.d == absent_ligand) continue;
        out.torsions.push_back(r);
    }
    return out;
}

}  // namespace zelt::vsepr
