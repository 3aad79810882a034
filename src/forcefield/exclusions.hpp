// The exclusion rule of the non-bonded term, read off the bond graph.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/bond_graph.hpp"

namespace zelt::forcefield {

// The non-bonded term leaves out pairs one bond apart (1-2) and two bonds
// apart (1-3); every other pair, 1-4 pairs included, counts in full.
bool is_excluded_pair(std::size_t i, std::size_t j, const BondGraph& graph);

// The rule tabulated once per system: for every atom, its sorted excluded
// partners.
class ExclusionTable {
public:
    struct Entry {
        std::uint32_t partner;
    };

    ExclusionTable() = default;
    explicit ExclusionTable(const BondGraph& graph);

    std::span<const Entry> row(std::size_t i) const {
        return {entries_.data() + start_[i], entries_.data() + start_[i + 1]};
    }

    bool excluded(std::size_t i, std::size_t j) const {
        for (const Entry& e : row(i))
            if (e.partner == j) return true;
        return false;
    }

private:
    std::vector<std::size_t> start_;
    std::vector<Entry> entries_;
};

}  // namespace zelt::forcefield
