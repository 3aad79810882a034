// Bonds name atoms by the atoms' index fields; the writers of files that
// number atoms by their place in the file need the places.
#pragma once

#include <span>
#include <vector>

#include "core/records.hpp"
#include "core/result.hpp"

namespace zelt {

// The bonds with i and j replaced by the places of the atoms whose index
// fields they name (the same bonds when every atom's index is its place).
// Fails when a bond names an index that no atom has.
Result<std::vector<Bond>> bonds_by_position(std::span<const Atom> atoms, std::span<const Bond> bonds);

}  // namespace zelt
