// Molecules of a bond graph: the sets of atoms joined by bonds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/records.hpp"

namespace zelt {

// Each atom's molecule, numbered 0, 1, … in the order of the molecules'
// first atoms. An atom without bonds is a molecule of its own; bonds naming
// an atom at or past `atom_count` are left out.
std::vector<std::uint32_t> molecule_ids(std::size_t atom_count, std::span<const Bond> bonds);

}  // namespace zelt
