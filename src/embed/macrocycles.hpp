// Conjugated systems that run around a macrocycle (porphyrins,
// phthalocyanines, annulenes). Embedded from a nearly straight line they come
// out bent or twisted about one time in two, a basin that the force field
// keeps; from the layout of their bond graph they come out flat.
#pragma once

#include <cstddef>

#include "core/records.hpp"

namespace zelt {

// Whether some conjugated system of `mol` (atoms of at most three bonds,
// conjugated as embed/rules.hpp's `conjugation` says, joined by their bonds)
// closes, by its own bonds, a ring of `macrocycle_atoms` atoms or more.
// Smaller rings (benzene, azulene, cyclooctatetraene, corannulene's) are
// left out: their bonds alone set their shape, flat or bowl.
inline constexpr std::size_t macrocycle_atoms = 9;
bool has_conjugated_macrocycle(const MoleculeTemplate& mol);

}  // namespace zelt
