// Matchings of graphs: sets of edges of which no two share a vertex.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

namespace zelt {

// The mate of a vertex that no edge of the matching covers.
inline constexpr std::size_t unmatched = std::numeric_limits<std::size_t>::max();

// A perfect matching of the graph whose vertex v has the neighbours
// `adjacency[v]` (each edge in both lists), found with Edmonds' blossom
// algorithm. Fills `mate` with each vertex's partner and returns nothing
// when the matching covers every vertex; otherwise returns a vertex that no
// perfect matching covers (`mate` then holds a partial matching).
std::optional<std::size_t> perfect_matching(const std::vector<std::vector<std::size_t>>& adjacency,
                                            std::vector<std::size_t>& mate);

}  // namespace zelt
