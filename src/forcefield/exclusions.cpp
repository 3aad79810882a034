/*
 * Builds the bonded exclusion rule from the bond graph. is_excluded_pair tests one pair by
 * searching neighbour lists. The ExclusionTable constructor lists each atom's partners one and two
 * bonds away, without duplicates and sorted, in one flat array; start_ marks where each atom's row
 * begins.
 */
#include "forcefield/exclusions.hpp"

#include <algorithm>

namespace zelt::forcefield {

namespace {
bool contains(std::span<const std::uint32_t> list, std::size_t j) {
    return std::find(list.begin(), list.end(), j) != list.end();
}
}  // namespace

bool is_excluded_pair(std::size_t i, std::size_t j, const BondGraph& graph) {
    const auto li = graph.neighbors(i);
    if (contains(li, j)) return true;
    for (const auto k : li)
        if (k != j && contains(graph.neighbors(k), j)) return true;
    return false;
}

// start_ holds atom_count + 1 offsets, with start_[0] = 0, so row(i) always spans start_[i] to
// start_[i + 1].
ExclusionTable::ExclusionTable(const BondGraph& graph) : start_(graph.atom_count() + 1, 0) {
    // seen[n] == i + 1 while atom n already has an entry in row i.
    std::vector<std::size_t> seen(graph.atom_count(), 0);
    std::vector<Entry> row;
    for (std::size_t i = 0; i < graph.atom_count(); ++i) {
        row.clear();
        // This keeps atom i out of its own row when it turns up as a neighbour of one of its
        // neighbours.
        seen[i] = i + 1;  // never a partner of itself
        const auto add = [&](std::uint32_t n) {
            if (seen[n] == i + 1) return;
            seen[n] = i + 1;
            row.push_back({n});
        };
        for (const auto k : graph.neighbors(i)) {
            add(k);
            for (const auto m : graph.neighbors(k)) add(m);
        }
        // Sorts the partners in visit order into ascending order, so visiting 7, 3, 5 stores 3, 5,
        // 7.
        std::sort(row.begin(), row.end(), [](const Entry& a, const Entry& b) { return a.partner < b.partner; });
        entries_.insert(entries_.end(), row.begin(), row.end());
        start_[i + 1] = entries_.size();
    }
}

}  // namespace zelt::forcefield
