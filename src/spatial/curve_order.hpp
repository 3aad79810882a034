// Points ordered along a space-filling (Morton) curve: points close in space
// end up close in the order, so that arrays laid out in that order are read
// with few cache misses by loops over neighbours.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/cell.hpp"
#include "core/vec3.hpp"

namespace zelt::spatial {

// The bits of x (below 1024) spread to every third position: one axis of a
// three-dimensional Morton code.
constexpr std::uint64_t spread3(std::uint64_t x) {
    std::uint64_t r = 0;
    for (int b = 0; b < 10; ++b) r |= ((x >> b) & 1u) << (3 * b);
    return r;
}

// The Morton code of cell (x, y, z), each below 1024.
constexpr std::uint64_t morton3(std::uint64_t x, std::uint64_t y, std::uint64_t z) {
    return (spread3(x) << 2) | (spread3(y) << 1) | spread3(z);
}

// The indices of `points` along a Morton curve over 1024 steps per axis: of
// the cell's fractional coordinates taken into [0, 1) when the cell is
// periodic, else of the points' bounding box. Points of one step keep their
// order; so do points that are not finite numbers, after all the others.
std::vector<std::uint32_t> curve_order(std::span<const Vec3> points, const Cell& cell);

}  // namespace zelt::spatial
