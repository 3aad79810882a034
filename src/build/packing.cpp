/*
 * Builds a packed system from a recipe. The box comes from a given cell shape, from the target
 * density and the summed masses, or else a 20 Å cube. Each component becomes, once, either a
 * relaxed rigid template or a random-walk chain plan, and one placement job per copy points at
 * that shared instance. The placer's system and warnings are then stored on the builder.
 */
#include "build/packing.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "build/chain_walk.hpp"
#include "build/placement.hpp"
#include "build/polymer.hpp"
#include "build/relax.hpp"
#include "core/elements.hpp"
#include "core/random.hpp"
#include "vsepr/optimizer.hpp"

namespace zelt {
namespace {


double template_mass(const MoleculeTemplate& t) {
    double m = 0.0;
    for (const auto& a : t.atoms) m += atomic_mass(a.element);
    return m;
}


}  // namespace

// For mass 1000 and density 1 the edge is cbrt(1000 / 0.602214076) = cbrt(1660.5), about 11.84;
// build calls it only with a positive density.
double cube_edge_for_density(double mass, double density) { return std::cbrt(mass / (density * 0.602214076)); }

// Turns u1..u3 into a unit quaternion (w, v), since w² + v·v = a² + b² = 1, and rotates p by it;
// u1..u3 uniform on [0, 1) give a uniform rotation. For u1 = 0, u2 = 0.25: a = 1, w = 1, v = 0, so
// p comes back unchanged.
Vec3 random_rotation_apply(double u1, double u2, double u3, const Vec3& p) {
    const double two_pi = 2.0 * std::numbers::pi;
    const double a = std::sqrt(1.0 - u1), b = std::sqrt(u1);
    const double w = a * std::sin(two_pi * u2);
    const Vec3 v{a * std::cos(two_pi * u2), b * std::sin(two_pi * u3), b * std::cos(two_pi * u3)};
    const double vv = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    const double vp = v[0] * p[0] + v[1] * p[1] + v[2] * p[2];
    const Vec3 cross{v[1] * p[2] - v[2] * p[1], v[2] * p[0] - v[0] * p[2], v[0] * p[1] - v[1] * p[0]};
    const double s = w * w - vv;
    return {s * p[0] + 2.0 * vp * v[0] + 2.0 * w * cross[0], s * p[1] + 2.0 * vp * v[1] + 2.0 * w * cross[1],
            s * p[2] + 2.0 * vp * v[2] + 2.0 * w * cross[2]};
}

// inv must be the inverse of cell (rows are lattice vectors): p goes to fractions, each fraction
// is folded into [0, 1) and mapped back. Fraction 2.3 becomes 0.3; −0.25 becomes 0.75.
Vec3 wrap_into_cell(const Vec3& p, const Mat3& cell, const Mat3& inv) {
    Vec3 f;
    for (int k = 0; k < 3; ++k) {
        double x = p[0] * inv[0][k] + p[1] * inv[1][k] + p[2] * inv[2][k];
        x -= std::trunc(x);
        if (x < 0.0) x += 1.0;
        // A tiny negative value plus one rounds to exactly 1: that is the
        // opposite face, i.e. 0.
        if (x >= 1.0) x = 0.0;
        f[k] = x;
    }
    Vec3 r;
    for (int k = 0; k < 3; ++k) r[k] = f[0] * cell[0][k] + f[1] * cell[1][k] + f[2] * cell[2][k];
    return r;
}

Recipe& Builder::ensure_recipe() {
    if (!recipe) recipe = Recipe{};
    return *recipe;
}

Status Builder::build() {
    if (!recipe) return fail("No recipe");
    Recipe& r = *recipe;

    // Box.
    std::array<double, 3> box{20.0, 20.0, 20.0};
    if (r.system.cell_shape) {
        box = *r.system.cell_shape;
    } else if (r.system.density > 0.0) {
        // Polymer copies weigh as the fully generated chain and other components as their
        // template, with count defaulting to 1. A missing template or missing params fails before
        // any box is set.
        double total = 0.0;
        for (const auto& c : r.components) {
            const auto it = templates.find(c.name);
            if (it == templates.end()) return fail(fmt::format("No template for {}", c.name));
            if (c.role == ComponentRole::Polymer) {
                if (!c.polymer_params) return fail(fmt::format("No polymer params for {}", c.name));
                auto chain = generate_chain(it->second, *c.polymer_params);
                if (!chain) return chain.error();
                total += static_cast<double>(c.polymer_params->n_chains) * template_mass(*chain);
            } else {
                total += static_cast<double>(c.count.value_or(1)) * template_mass(it->second);
            }
        }
        const double edge = cube_edge_for_density(total, r.system.density);
        box = {edge, edge, edge};
        // Stored so that a later build takes the cell_shape branch; the write stays even if a
        // later step fails.
        r.system.cell_shape = box;
    }

    // Instances: each component's template relaxed once, shared by its
    // copies; random-walk chains share their unit shapes, relaxed once.
    std::vector<MoleculeTemplate> relaxed(r.components.size());
    std::vector<ChainPlan> plans(r.components.size());
    std::vector<std::uint64_t> copies;
    // Both branches push exactly one entry into copies, so it stays indexed like components,
    // relaxed and plans.
    for (std::size_t ci = 0; ci < r.components.size(); ++ci) {
        const auto& c = r.components[ci];
        const auto it = templates.find(c.name);
        if (it == templates.end()) return fail("No template");
        if (c.role == ComponentRole::Polymer && !c.polymer_params) return fail("No params");
        if (c.role == ComponentRole::Polymer && c.polymer_params->conformation == ChainConformation::RandomWalk) {
            auto plan = plan_chain(it->second, *c.polymer_params);
            if (!plan) return plan.error();
            plans[ci] = std::move(plan).value();
            copies.push_back(c.polymer_params->n_chains);
            continue;
        }
        MoleculeTemplate work;
        std::uint64_t n = 0;
        if (c.role == ComponentRole::Polymer) {
            auto chain = generate_chain(it->second, *c.polymer_params);
            if (!chain) return chain.error();
            work = std::move(chain).value();
            n = c.polymer_params->n_chains;
        } else {
            work = it->second;
            n = c.count.value_or(1);
        }
        // Once per component: the copies share this conformation.
        VseprOptimizer{1500, 0.15}.optimize(work.atoms, work.bonds);
        if (auto st = relax_template(work, packing_relax_settings()); !st) return st.error();
        relaxed[ci] = std::move(work);
        copies.push_back(n);
    }
    // Jobs point into relaxed, plans and the component names, none of which is resized afterwards.
    // They come in component order, with the copies of one component together.
    std::vector<PlacementJob> jobs;
    for (std::size_t c = 0; c < r.components.size(); ++c)
        for (std::uint64_t k = 0; k < copies[c]; ++k) {
            PlacementJob j;
            const auto& comp = r.components[c];
            if (comp.role == ComponentRole::Polymer && comp.polymer_params->conformation == ChainConformation::RandomWalk)
                j.chain = &plans[c];
            else
                j.rigid = &relaxed[c];
            j.name = &r.components[c].name;
            j.component = c;
            jobs.push_back(j);
        }

    // NaN fails !(side > 0); an empty job list skips the check.
    const std::size_t count = jobs.size();
    if (count > 0)
        for (const double side : box)
            if (!(side > 0.0) || !std::isfinite(side))
                return fail(fmt::format("Cannot place {} molecules in a box of {} x {} x {} Å", count, box[0], box[1],
                                        box[2]));

    // Lattice, orientations and placement without overlaps.
    PlacementReport placed;
    System out = place_jobs(jobs, box, r.system.tolerance.value_or(default_packing_tolerance), thread_rng(), placed);
    warnings = std::move(placed.warnings);
    system = std::move(out);
    return Ok{};
}

}  // namespace zelt
