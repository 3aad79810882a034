// Melts are grown in a wider box and then closed up to their own.
//
// Random-walk chains grown straight into a box at melt density run out of
// room: a quarter of the units of a polyethylene melt at 0.85 g/cm³ end up
// crowded, and chains curl tightly round each other's bonds to find space,
// which no relaxation can undo (the threaded bond is left stretched). Grown
// at about half the density they find room everywhere. The box is then
// shrunk in small stages; each stage scales the cell and every position by
// the same factor and relaxes with the force field for a few steps, so that
// bonds return to their lengths and the chains close up against each other
// without passing through one another.
#pragma once

#include <array>

#include "core/progress.hpp"
#include "core/records.hpp"
#include "core/result.hpp"

namespace zelt {

// The heavy atoms' clearance spheres fill at most this share of the box a melt is grown in.
inline constexpr double melt_growth_fill = 0.08;
// Grown in at most this many times the volume asked.
inline constexpr double melt_growth_expansion = 3.0;
// Each stage shrinks the box by at most this fraction along an axis.
inline constexpr double compression_step = 0.08;
// Force-field steps per stage, and in the last (which settles the melt in its own box).
inline constexpr int compression_stage_steps = 50;
inline constexpr int compression_final_steps = 200;

// Shrinks `system` (orthorhombic) into the box of edge lengths `box` in
// stages, positions wrapped into the new cell at the end. `serial` runs the
// force field on one thread (a seeded build's result must not depend on the
// pool). Fails, leaving the system as it was, when the force field cannot
// take the system. The stages count their force-field steps on `progress`
// as the phase "compressing the melt"; when its listener asks to stop, the
// compression fails with `stopped_failure`.
Status compress_into(System& system, const std::array<double, 3>& box, bool serial,
                     Progress& progress = Progress::none());

}  // namespace zelt
