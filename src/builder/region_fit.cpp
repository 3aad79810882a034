#include "builder/region_fit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "builder/random_pose.hpp"

namespace zelt {
namespace {

// The Cartesian bounding box of the cell's parallelepiped.
std::array<Vec3, 2> cell_bounds(const Cell& cell) {
    std::array<Vec3, 2> out{Vec3{0.0, 0.0, 0.0}, Vec3{0.0, 0.0, 0.0}};
    for (int k = 0; k < 3; ++k)
        for (int row = 0; row < 3; ++row) {
            const double v = cell.matrix[row][k];
            (v < 0.0 ? out[0][k] : out[1][k]) += v;
        }
    return out;
}

// Fractional coordinates within [0, 1] (the faces included).
bool in_cell(const Cell& cell, const Vec3& p) {
    const Vec3 s = cell.to_fractional(p);
    return s[0] >= 0.0 && s[0] <= 1.0 && s[1] >= 0.0 && s[1] <= 1.0 && s[2] >= 0.0 && s[2] <= 1.0;
}

}  // namespace

std::optional<std::array<Vec3, 2>> region_domain(const std::vector<Region>& regions, const Cell& cell, double reach) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const std::array<Vec3, 2> whole = cell_bounds(cell);
    std::array<Vec3, 2> d{Vec3{-inf, -inf, -inf}, Vec3{inf, inf, inf}};
    std::array<bool, 3> clipped{false, false, false};
    for (const Region& r : regions) {
        auto b = r.bounds();
        if (!b) continue;
        // Atoms tested where they are, inside the cell (not periodic) or
        // wrapped into it (a periodic plane): a region past the cell's
        // bounding box holds none.
        if (!r.periodic || r.kind == RegionKind::Plane)
            for (int k = 0; k < 3; ++k)
                if (!((*b)[0][k] <= whole[1][k] && (*b)[1][k] >= whole[0][k])) return std::nullopt;
        for (int k = 0; k < 3; ++k) {
            if (!r.atoms.empty()) {
                (*b)[0][k] -= reach;
                (*b)[1][k] += reach;
            }
            if (!r.periodic) {
                (*b)[0][k] = std::max((*b)[0][k], whole[0][k]);
                (*b)[1][k] = std::min((*b)[1][k], whole[1][k]);
                clipped[static_cast<std::size_t>(k)] = true;
            }
            d[0][k] = std::max(d[0][k], (*b)[0][k]);
            d[1][k] = std::min(d[1][k], (*b)[1][k]);
        }
    }
    // A periodic bound wider than the cell repeats: one period is enough.
    for (int k = 0; k < 3; ++k)
        if (!clipped[static_cast<std::size_t>(k)] && !(d[1][k] - d[0][k] < whole[1][k] - whole[0][k])) {
            d[0][k] = std::max(d[0][k], whole[0][k]);
            d[1][k] = std::min(d[1][k], whole[1][k]);
        }
    for (int k = 0; k < 3; ++k)
        if (!(d[0][k] <= d[1][k])) return std::nullopt;
    return d;
}

bool inside_regions(const std::vector<Region>& regions, std::span<const Vec3> positions, const Cell& cell) {
    const auto holds = [&](const Region& r, const Vec3& p) {
        if (!r.periodic) return in_cell(cell, p) && r.contains(p);
        // A plane cuts the cell: the atom wrapped into it is tested. A shape
        // repeats with the lattice: the atom's image nearest the shape's
        // centre is tested.
        if (r.kind == RegionKind::Plane) return r.contains(cell.wrap(p));
        const Vec3 centre = r.kind == RegionKind::Box ? 0.5 * (r.a + r.b) : r.a;
        return r.contains(centre + cell.minimum_image(p - centre));
    };
    for (const Region& r : regions) {
        if (r.atoms.empty()) {
            for (const Vec3& p : positions)
                if (!holds(r, p)) return false;
        } else {
            for (const std::uint64_t k : r.atoms)
                if (k >= positions.size() || !holds(r, positions[k])) return false;
        }
    }
    return true;
}

HeldShape held_shape(const MoleculeTemplate& tmpl, const std::vector<Region>& regions, const Cell& cell) {
    HeldShape out;
    const std::size_t m = tmpl.atoms.size();
    for (const Atom& a : tmpl.atoms) out.mean += a.position;
    if (m > 0) out.mean = (1.0 / static_cast<double>(m)) * out.mean;
    // The farthest atom from the mean bounds how far a chosen atom lies
    // from the centre.
    double reach = 0.0;
    for (const Atom& a : tmpl.atoms) {
        const Vec3 d = a.position - out.mean;
        reach = std::max(reach, std::sqrt(dot(d, d)));
    }
    out.domain = region_domain(regions, cell, reach);
    return out;
}

Vec3 draw_in(const std::array<Vec3, 2>& domain, std::mt19937_64& rng) {
    Vec3 g;
    for (int k = 0; k < 3; ++k) g[k] = domain[0][k] + unit_uniform(rng) * (domain[1][k] - domain[0][k]);
    return g;
}

bool draw_pose(const MoleculeTemplate& tmpl, const HeldShape& shape, const std::vector<Region>& regions,
               const Cell& cell, std::mt19937_64& rng, std::vector<Vec3>& pose) {
    const Vec3 g = draw_in(*shape.domain, rng);
    const double u1 = unit_uniform(rng), u2 = unit_uniform(rng), u3 = unit_uniform(rng);
    const RandomRotation turn(u1, u2, u3);
    for (std::size_t k = 0; k < tmpl.atoms.size(); ++k) pose[k] = turn(tmpl.atoms[k].position - shape.mean) + g;
    return inside_regions(regions, pose, cell);
}

Result<std::vector<Vec3>> fit_in_regions(const std::string& name, const MoleculeTemplate& tmpl,
                                         const std::vector<Region>& regions, const Cell& cell, std::mt19937_64& rng) {
    const HeldShape shape = held_shape(tmpl, regions, cell);
    if (!shape.domain) return fail(fmt::format("The regions of component {} leave no room inside the box", name));
    std::vector<Vec3> pose(tmpl.atoms.size());
    for (int draw = 0; draw < region_fit_draws; ++draw)
        if (draw_pose(tmpl, shape, regions, cell, rng, pose)) return pose;
    return fail(fmt::format("No copy of component {} fits inside its regions: they are too small for the molecule "
                            "or contradict one another",
                            name));
}

}  // namespace zelt
