#include "builder/region_fit.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "builder/random_pose.hpp"

namespace zelt {

std::optional<std::array<Vec3, 2>> region_domain(const std::vector<Region>& regions, const std::array<double, 3>& box) {
    std::array<Vec3, 2> d{Vec3{0.0, 0.0, 0.0}, Vec3{box[0], box[1], box[2]}};
    for (const Region& r : regions)
        if (const auto b = r.bounds())
            for (int k = 0; k < 3; ++k) {
                d[0][k] = std::max(d[0][k], (*b)[0][k]);
                d[1][k] = std::min(d[1][k], (*b)[1][k]);
            }
    for (int k = 0; k < 3; ++k)
        if (!(d[0][k] <= d[1][k])) return std::nullopt;
    return d;
}

bool inside_regions(const std::vector<Region>& regions, std::span<const Vec3> positions) {
    for (const Vec3& p : positions)
        for (const Region& r : regions)
            if (!r.contains(p)) return false;
    return true;
}

Result<std::vector<Vec3>> fit_in_regions(const std::string& name, const MoleculeTemplate& tmpl,
                                         const std::vector<Region>& regions, const std::array<double, 3>& box,
                                         std::mt19937_64& rng) {
    const auto domain = region_domain(regions, box);
    if (!domain) return fail(fmt::format("The regions of component {} leave no room inside the box", name));
    const std::size_t m = tmpl.atoms.size();
    Vec3 mean{0.0, 0.0, 0.0};
    for (const Atom& a : tmpl.atoms) mean += a.position;
    if (m > 0) mean = (1.0 / static_cast<double>(m)) * mean;
    std::vector<Vec3> pose(m);
    for (int draw = 0; draw < region_fit_draws; ++draw) {
        Vec3 g;
        for (int k = 0; k < 3; ++k) g[k] = (*domain)[0][k] + unit_uniform(rng) * ((*domain)[1][k] - (*domain)[0][k]);
        const double u1 = unit_uniform(rng), u2 = unit_uniform(rng), u3 = unit_uniform(rng);
        const RandomRotation turn(u1, u2, u3);
        for (std::size_t k = 0; k < m; ++k) pose[k] = turn(tmpl.atoms[k].position - mean) + g;
        if (inside_regions(regions, pose)) return pose;
    }
    return fail(fmt::format("No copy of component {} fits inside its regions: they are too small for the molecule "
                            "or contradict one another",
                            name));
}

}  // namespace zelt
