#include "embed/rings.hpp"

#include <algorithm>

namespace zelt {

std::vector<char> ring_bonds(std::size_t n, std::span<const Bond> bonds) {
    const BondGraph graph(n, bonds, BondGraph::Loops::skip);
    constexpr std::size_t unseen = static_cast<std::size_t>(-1);
    std::vector<std::size_t> order(n, unseen), low(n, 0);
    std::vector<char> in_ring(bonds.size(), 1);
    std::size_t counter = 0;
    struct Frame {
        std::size_t atom, via, next;
    };
    for (std::size_t root = 0; root < n; ++root) {
        if (order[root] != unseen) continue;
        std::vector<Frame> stack{{root, unseen, 0}};
        order[root] = low[root] = counter++;
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next < graph.degree(f.atom)) {
                const std::size_t to = graph.neighbors(f.atom)[f.next], bond = graph.bonds(f.atom)[f.next];
                ++f.next;
                if (bond == f.via) continue;
                if (order[to] == unseen) {
                    order[to] = low[to] = counter++;
                    stack.push_back({to, bond, 0});
                } else {
                    low[f.atom] = std::min(low[f.atom], order[to]);
                }
            } else {
                const Frame done = f;
                stack.pop_back();
                if (!stack.empty()) {
                    const std::size_t parent = stack.back().atom;
                    low[parent] = std::min(low[parent], low[done.atom]);
                    if (low[done.atom] > order[parent]) in_ring[done.via] = 0;
                }
            }
        }
    }
    return in_ring;
}

std::size_t smallest_ring(const BondGraph& graph, std::span<const Bond> bonds, std::size_t b, std::size_t limit,
                          std::vector<std::size_t>& dist, std::vector<std::size_t>& queue) {
    constexpr std::size_t far = static_cast<std::size_t>(-1);
    const std::size_t from = bonds[b].i, to = bonds[b].j;
    // Shortest path from `from` to `to` that does not use this bond.
    std::fill(dist.begin(), dist.end(), far);
    dist[from] = 0;
    std::size_t head = 0, tail = 0;
    queue[tail++] = from;
    while (head < tail && dist[to] == far) {
        const std::size_t x = queue[head++];
        if (dist[x] >= limit) break;
        const auto next = graph.neighbors(x), via = graph.bonds(x);
        for (std::size_t e = 0; e < next.size(); ++e) {
            const std::size_t y = next[e];
            if (dist[y] != far || via[e] == b) continue;
            dist[y] = dist[x] + 1;
            queue[tail++] = y;
        }
    }
    return dist[to] == far || dist[to] + 1 > limit ? limit + 1 : dist[to] + 1;
}

}  // namespace zelt
