// Straight polymer chains built from a repeat-unit template.
#pragma once

#include "builder/recipe.hpp"
#include "core/records.hpp"
#include "core/result.hpp"

namespace zelt {

// `degree` translated copies of the repeat unit in a row, joined tail to
// head, with leaving atoms removed at the junctions and attachment markers
// (element "R") turned into hydrogen caps at the chain ends. Deterministic.
// Refuses an empty unit, a head or tail index not below the unit's atom
// count, and a unit bond naming an atom not below it.
Result<MoleculeTemplate> generate_chain(const MoleculeTemplate& unit, const PolymerParams& params);

// Whether repeat-unit atom `a` is part of unit `i` of a chain whose last unit
// is `last`: a marker ("R") only as an end cap (head or head leaving atom of
// the first unit, tail or tail leaving atom of the last), any other atom
// unless it leaves at a junction. The rule of every chain the builder makes.
bool placed_in_unit(const MoleculeTemplate& unit, const PolymerParams& params, std::uint64_t i, std::uint64_t last,
                    std::uint64_t a);

// The length of the bond that joins two units (Å, a C-C single bond); a
// first guess where the chain is relaxed afterwards.
inline constexpr double junction_length = 1.54;

}  // namespace zelt
