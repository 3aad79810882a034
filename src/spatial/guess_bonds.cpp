#include "spatial/guess_bonds.hpp"

#include <algorithm>
#include <cmath>

#include "core/elements.hpp"
#include "spatial/neighbor_grid.hpp"

namespace zelt {

bool bonds_guessed_for(std::uint32_t z) {
    switch (z) {
        case 3: case 11: case 19: case 37: case 55: case 87:  // alkali metals
        case 12: case 20: case 38: case 56: case 88:          // alkaline-earth metals from Mg
            return false;
        default:
            return covalent_radius(z) > 0.0;
    }
}

std::vector<Bond> guess_bonds(const Cell& cell, std::span<const Atom> atoms) {
    // The atoms that can bond, with their positions and radii in one place.
    std::vector<std::uint64_t> member;
    std::vector<Vec3> positions;
    std::vector<double> radius;
    double largest = 0.0;
    for (std::size_t k = 0; k < atoms.size(); ++k) {
        const Atom& a = atoms[k];
        const std::uint32_t z = atomic_number(a.element);
        if (!bonds_guessed_for(z)) continue;
        if (!(std::isfinite(a.position[0]) && std::isfinite(a.position[1]) && std::isfinite(a.position[2]))) continue;
        member.push_back(k);
        positions.push_back(a.position);
        radius.push_back(bond_guess_factor * covalent_radius(z));
        largest = std::max(largest, radius.back());
    }
    std::vector<Bond> bonds;
    if (member.size() < 2) return bonds;
    const double cutoff = 2.0 * largest;
    // The grid's search; every pair when the cell is too small against the
    // cutoff for a grid to leave pairs out.
    auto pairs = neighbor_grid::search(cell, positions, cutoff);
    if (!pairs) pairs = neighbor_grid::all_pairs(cell, positions, cutoff);
    for (const Neighbor& p : *pairs)
        if (p.distance < radius[p.i] + radius[p.j]) bonds.push_back(Bond{member[p.i], member[p.j], 1.0});
    return bonds;
}

}  // namespace zelt
