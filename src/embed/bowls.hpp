// Curved conjugated systems: a trigonal atom shared by three small rings
// whose angles add up to less than a full turn (a five-membered ring between
// two six-membered ones: corannulene's hub, sumanene's, fullerenes) cannot
// lie flat; its system is a bowl. An embedding that comes out flat there
// sits on the top of the barrier between the bowl and its mirror image,
// where the force field finds no gradient to leave it.
#pragma once

#include <cstddef>
#include <vector>

#include "core/records.hpp"

namespace zelt {

// The trigonal atoms with three bonds each in a ring of three to seven atoms
// (the smallest ring through the two bonds of every pair) whose rings' ideal
// interior angles, 180° (n - 2) / n each, sum to less than 355°; ascending.
std::vector<std::size_t> curved_centres(const MoleculeTemplate& mol);

// Where those centres lie flat (each less than `flat_height` from the plane
// of its three neighbours), every one is moved `bend_height` along the
// normal of their common best plane, all to the same side, so that the
// minimisation falls into the bowl. True when the atoms were moved.
inline constexpr double flat_height = 0.05;  // Å
inline constexpr double bend_height = 0.25;  // Å
bool bend_flat_bowl(MoleculeTemplate& mol, const std::vector<std::size_t>& centres);

}  // namespace zelt
