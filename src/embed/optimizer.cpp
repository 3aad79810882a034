/*
 * Moves atoms toward their VSEPR shape over a fixed number of damped passes. A model is built once
 * from the atoms, bonds and stereo. Each pass clears a force array, sums the six constraint kinds
 * into it and moves every working coordinate along its force. The step shrinks from pass to pass.
 */
#include "embed/optimizer.hpp"

#include <cmath>

#include "embed/rules.hpp"
#include "embed/stereo.hpp"
#include "embed/terms.hpp"

namespace zelt {

void VseprOptimizer::optimize(std::vector<Atom>& atoms, const std::vector<Bond>& bonds) const {
    optimize(atoms, bonds, vsepr::Stereo{});
}

void VseprOptimizer::optimize(std::vector<Atom>& atoms, const std::vector<Bond>& bonds,
                              const vsepr::Stereo& stereo) const {
    if (atoms.empty()) return;
    const vsepr::Model model = vsepr::Model::build(atoms, bonds, stereo);
    std::vector<Vec3> p = vsepr::working_coordinates(atoms);
    std::vector<Vec3> f(p.size());
    vsepr::Workspace work;
    const double total = static_cast<double>(iterations);
    for (std::uint64_t it = 0; it < iterations; ++it) {
        for (auto& v : f) v = {0.0, 0.0, 0.0};
        // The decay runs from 1 on the first pass toward e^-3, about 0.05, on the last. With step
        // 0.15, the final moves scale by about 0.0075, so late passes only settle the shape.
        const double decay = std::exp(-3.0 * static_cast<double>(it) / total);
        vsepr::apply_bond_constraints(model, p, f, work);
        vsepr::apply_angle_constraints(model, p, f, work);
        vsepr::apply_planarity_constraints(model, p, f);
        vsepr::apply_chirality_constraints(model, p, f);
        vsepr::apply_torsion_constraints(model, p, f, work);
        vsepr::apply_repulsion_constraints(model, p, f, work);
        const double scale = step * decay;
        for (std::size_t k = 0; k < p.size(); ++k)
            for (int a = 0; a < 3; ++a) p[k][a] += scale * f[k][a];
    }
    // Positions are written back only after all passes; the atoms are untouched until then.
    for (std::size_t k = 0; k < atoms.size(); ++k) atoms[k].position = p[k];
}

}  // namespace zelt
