#include "forcefield/exclusions.hpp"

#include <algorithm>

namespace zelt::forcefield {

namespace {
bool contains(std::span<const std::uint32_t> list, std::size_t j) {
    return std::find(list.begin(), list.end(), j) != list.end();
}
}  // namespace

Exclusion get_exclusion_scale(std::size_t i, std::size_t j, const BondGraph& graph) {
    const auto li = graph.neighbors(i);
    if (li.empty()) return {false, 1.0};
    if (contains(li, j)) return {true, 0.0};
    for (const auto k : li)
        if (contains(graph.neighbors(k), j)) return {true, 0.0};
    for (const auto k : li)
        for (const auto m : graph.neighbors(k))
            if (contains(graph.neighbors(m), j)) return {false, 0.5};
    return {false, 1.0};
}

ExclusionTable::ExclusionTable(const BondGraph& graph) : start_(graph.atom_count() + 1, 0) {
    // seen[n] == i + 1 while atom n already has an entry in row i.
    std::vector<std::size_t> seen(graph.atom_count(), 0);
    std::vector<Entry> row;
    for (std::size_t i = 0; i < graph.atom_count(); ++i) {
        row.clear();
        seen[i] = i + 1;  // never a partner of itself
        const auto add = [&](std::uint32_t n, float scale) {
            if (seen[n] == i + 1) return;
            seen[n] = i + 1;
            row.push_back({n, scale});
        };
        // Excluded partners (1-2 and 1-3) first, so that a pair that is also
        // 1-4 (small rings) stays excluded.
        for (const auto k : graph.neighbors(i)) {
            add(k, 0.0f);
            for (const auto m : graph.neighbors(k)) add(m, 0.0f);
        }
        for (const auto k : graph.neighbors(i))
            for (const auto m : graph.neighbors(k))
                for (const auto n : graph.neighbors(m)) add(n, 0.5f);
        std::sort(row.begin(), row.end(), [](const Entry& a, const Entry& b) { return a.partner < b.partner; });
        entries_.insert(entries_.end(), row.begin(), row.end());
        start_[i + 1] = entries_.size();
    }
}

}  // namespace zelt::forcefield
