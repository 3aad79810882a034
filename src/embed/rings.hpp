// Rings of a bond graph as the embedding needs them: which bonds close a
// ring, and the size of the smallest ring through a bond.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/bond_graph.hpp"
#include "core/records.hpp"

namespace zelt {

// Per bond: whether it closes a ring (it is no bridge of the bond graph).
// Bonds naming atoms out of range, and bonds of an atom to itself, are left
// out of the graph (and count as ring bonds). One depth-first walk with an
// explicit stack.
std::vector<char> ring_bonds(std::size_t n, std::span<const Bond> bonds);

// The size of the smallest ring through bond `b` (a ring bond in range),
// counted up to `limit` atoms; `limit` + 1 when the smallest ring is larger.
// `dist` and `queue` are scratch of one entry per atom of `graph`.
std::size_t smallest_ring(const BondGraph& graph, std::span<const Bond> bonds, std::size_t b, std::size_t limit,
                          std::vector<std::size_t>& dist, std::vector<std::size_t>& queue);

}  // namespace zelt
