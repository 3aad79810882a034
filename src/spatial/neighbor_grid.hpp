// Neighbour search through the cell grid (spatial/cell_grid.hpp), and the
// plain all-pairs search that it replaces. Both return exactly the same list:
// every pair i < j whose minimum-image distance is below the cutoff, ordered
// by i then j, each distance computed by the same function from position
// i − position j.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/geometry.hpp"
#include "core/records.hpp"

namespace zelt::neighbor_grid {

// The bins of the cell grid along each axis (periodic cells: along each
// lattice vector; otherwise: along x, y, z over the positions' bounding box).
struct Layout {
    std::array<std::size_t, 3> bins{};
};

// The grid for the positions in a cell and a cutoff: its bins are widened
// beyond the cutoff by a bound on the rounding of the fractional coordinates
// and of the minimum image, which grows with the cell's condition and with
// the positions' distance from the origin, so that no pair is lost. Nothing
// when the grid would leave no pair of bins out (a cutoff large against the
// cell, or margins that large), when no bound exists (a singular cell,
// non-finite positions), or when the cutoff admits no pair (zero or NaN),
// since then there is nothing to search.
std::optional<Layout> plan(const Cell& cell, std::span<const Vec3> positions, double cutoff);

// The neighbour list found through the grid, or nothing when `plan` gives no
// grid and the cutoff admits pairs (the caller then tests every pair).
std::optional<std::vector<Neighbor>> search(const Cell& cell, std::span<const Vec3> positions, double cutoff);

// The neighbour list by testing every pair i < j.
std::vector<Neighbor> all_pairs(const Cell& cell, std::span<const Vec3> positions, double cutoff);

// The same for the atoms of a system.
std::optional<Layout> plan(const System& system, double cutoff);
std::optional<std::vector<Neighbor>> search(const System& system, double cutoff);
std::vector<Neighbor> all_pairs(const System& system, double cutoff);

}  // namespace zelt::neighbor_grid
