#include <string>

#include <gtest/gtest.h>

#include "embed/macrocycles.hpp"
#include "smiles/template.hpp"

using namespace zelt;

TEST(Macrocycles, ConjugatedMacrocyclesAreFoundAndOnlyThere) {
    struct Case {
        const char* smiles;
        bool macrocycle;
    };
    for (const Case& c : {
             // Porphine (its pyrrole nitrogens of three bonds too), a
             // phthalocyanine and [18]annulene written with alternating bonds.
             Case{"c1cc2cc3ccc(cc4ccc(cc5ccc(cc1n2)[nH]5)n4)[nH]3", true},
             Case{"c1ccc2c(c1)c1nc2nc2[nH]c(nc3nc(nc4[nH]c(n1)c1ccccc41)c1ccccc31)c1ccccc21", true},
             Case{"C1=CC=CC=CC=CC=CC=CC=CC=C1", true},
             // Rings of up to eight atoms, bowls and helicenes set their own shape.
             Case{"c1ccccc1", false}, Case{"c1cc2ccc3ccc4ccc5ccc1c1c2c3c4c51", false},
             Case{"c1ccc2c(c1)ccc1ccc3ccc4ccccc4c3c12", false}, Case{"C1=CC=CC=CC=C1", false},
             // A cyclic peptide's amides are conjugated, its ring is not.
             Case{"O=C1CNC(=O)CNC(=O)CNC(=O)CNC(=O)CNC(=O)CN1", false},
             // Benzene rings joined by saturated chains into a macrocycle.
             Case{"c1ccc2cc1CCCCc1ccc(cc1)CCCC2", false},
             // A conjugated chain without a ring, and a sulfone in a ring.
             Case{"C=CC=CC=CC=CC=CC=C", false}, Case{"O=S1(=O)C=CC=CC=CC=CC=C1", false}}) {
        auto m = parse_smiles_with_hydrogens(c.smiles);
        ASSERT_TRUE(m.ok()) << c.smiles;
        EXPECT_EQ(has_conjugated_macrocycle(*m), c.macrocycle) << c.smiles;
    }
}
