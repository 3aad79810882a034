#include "core/molecules.hpp"

#include <algorithm>
#include <limits>
#include <numeric>

namespace zelt {

std::vector<std::uint32_t> molecule_ids(std::size_t atom_count, std::span<const Bond> bonds) {
    std::vector<std::uint32_t> parent(atom_count);
    std::iota(parent.begin(), parent.end(), 0u);
    const auto find = [&](std::size_t x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    };
    for (const Bond& b : bonds) {
        if (b.i >= atom_count || b.j >= atom_count) continue;
        const std::size_t p = find(b.i), q = find(b.j);
        if (p != q) parent[std::max(p, q)] = static_cast<std::uint32_t>(std::min(p, q));
    }
    constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> number(atom_count, none), id(atom_count);
    std::uint32_t next = 0;
    for (std::size_t a = 0; a < atom_count; ++a) {
        const std::size_t r = find(a);
        if (number[r] == none) number[r] = next++;
        id[a] = number[r];
    }
    return id;
}

}  // namespace zelt
