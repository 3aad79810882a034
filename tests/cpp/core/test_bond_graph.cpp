#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "core/bond_graph.hpp"
#include "core/records.hpp"

using namespace zelt;

namespace {

struct Row {
    std::vector<std::uint32_t> atoms, bonds;
};

void expect_rows(const BondGraph& g, const std::vector<Row>& want) {
    ASSERT_EQ(g.atom_count(), want.size());
    for (std::size_t a = 0; a < want.size(); ++a) {
        const auto atoms = g.neighbors(a), bonds = g.bonds(a);
        EXPECT_EQ(std::vector<std::uint32_t>(atoms.begin(), atoms.end()), want[a].atoms) << "atom " << a;
        EXPECT_EQ(std::vector<std::uint32_t>(bonds.begin(), bonds.end()), want[a].bonds) << "atom " << a;
        EXPECT_EQ(g.degree(a), want[a].atoms.size()) << "atom " << a;
    }
}

}  // namespace

// Rows follow the bond list, not atom numbers: angle, torsion and embedding
// terms are laid out in this order, and the unwrapping walk follows it.
TEST(BondGraph, RowsFollowTheBondList) {
    const std::vector<Bond> bonds{{1, 0, 1.0}, {0, 2, 1.0}, {2, 7, 1.0}, {2, 1, 2.0}, {3, 3, 1.0}};
    // The bond to atom 7 is left out; the loop at 3 lists 3 twice.
    expect_rows(BondGraph(4, bonds), {{{1, 2}, {0, 1}}, {{0, 2}, {0, 3}}, {{0, 1}, {1, 3}}, {{3, 3}, {4, 4}}});
    expect_rows(BondGraph(4, bonds, BondGraph::Loops::skip), {{{1, 2}, {0, 1}}, {{0, 2}, {0, 3}}, {{0, 1}, {1, 3}}, {}});
    // Duplicated bonds give duplicated entries, each with its own position.
    const std::vector<Bond> twice{{2, 0}, {0, 3}, {1, 0}, {3, 2}, {0, 3}};
    expect_rows(BondGraph(4, twice),
                {{{2, 3, 1, 3}, {0, 1, 2, 4}}, {{0}, {2}}, {{0, 3}, {0, 3}}, {{0, 2, 0}, {1, 3, 4}}});
}

// A bond naming a missing atom adds nothing, and the bonds after it keep
// their place in the list; pairs of indices read like bond records.
TEST(BondGraph, BondsOutOfRangeAreLeftOut) {
    const std::vector<std::array<std::uint32_t, 2>> pairs{{0, 5}, {1, 2}, {3, 0}, {0, 1}};
    const std::vector<Row> want{{{1}, {3}}, {{2, 0}, {1, 3}}, {{1}, {1}}};
    expect_rows(BondGraph(3, pairs), want);
    const std::vector<Bond> records{{0, 5}, {1, 2}, {3, 0}, {0, 1}};
    expect_rows(BondGraph(3, records), want);
    expect_rows(BondGraph(0, records), {});
    EXPECT_EQ(BondGraph().atom_count(), 0u);
}
