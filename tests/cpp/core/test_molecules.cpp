#include <gtest/gtest.h>

#include "core/molecules.hpp"

using namespace zelt;

TEST(Molecules, NumberedByFirstAtomWithLoneAtomsAndStrayBondsLeftAlone) {
    struct Case {
        const char* what;
        std::size_t n;
        std::vector<Bond> bonds;
        std::vector<std::uint32_t> expected;
    };
    const std::vector<Case> cases = {
        {"no atoms", 0, {}, {}},
        {"ions only", 3, {}, {0, 1, 2}},
        // 0-3 and 1-2 interleave: the molecule of atom 0 is first.
        {"interleaved", 5, {{1, 2, 1.0}, {3, 0, 1.0}}, {0, 1, 1, 0, 2}},
        // A chain closed from its far end joins into one molecule.
        {"ring", 4, {{2, 3, 1.0}, {1, 2, 1.0}, {3, 0, 1.0}, {0, 1, 1.0}}, {0, 0, 0, 0}},
        {"bond to an atom not there", 2, {{0, 7, 1.0}}, {0, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(molecule_ids(c.n, c.bonds), c.expected) << c.what;
}
