#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "embed/bowls.hpp"
#include "smiles/template.hpp"

using namespace zelt;

namespace {

MoleculeTemplate molecule(const std::string& smiles) {
    auto m = parse_smiles_with_hydrogens(smiles);
    EXPECT_TRUE(m.ok()) << smiles;
    return m.ok() ? std::move(*m) : MoleculeTemplate{};
}

}  // namespace

TEST(Bowls, CurvedCentresAreTheAtomsOfThreeRingsShortOfAFullTurn) {
    struct Case {
        const char* smiles;
        std::vector<std::size_t> centres;
    };
    for (const Case& c : {
             // Corannulene's hub (its last five atoms: 5 + 6 + 6 rings, 348°).
             Case{"c1cc2ccc3ccc4ccc5ccc1c1c2c3c4c51", {15, 16, 17, 18, 19}},
             // Sumanene's hub: 6 + 6 + 5.
             Case{"C1c2ccc3Cc4ccc5Cc6ccc1c1c6c5c4c3c21", {15, 16, 17, 18, 19, 20}},
             // Flat fused systems: pyrene, coronene's interior is 6 + 6 + 6 = 360°,
             // azulene's fusion atoms lie in two rings only.
             Case{"c1cc2ccc3cccc4ccc(c1)c2c34", {}},
             Case{"c1cc2ccc3ccc4ccc5ccc6ccc1c1c2c3c4c5c61", {}},
             Case{"c1ccc2cccc2cc1", {}},
             // Saturated cages are not trigonal.
             Case{"C12C3C4C1C5C2C3C45", {}}}) {
        EXPECT_EQ(curved_centres(molecule(c.smiles)), c.centres) << c.smiles;
    }
}

TEST(Bowls, AFlatBowlIsBentAndACurvedOneLeftAlone) {
    MoleculeTemplate m = molecule("c1cc2ccc3ccc4ccc5ccc1c1c2c3c4c51");
    const auto centres = curved_centres(m);
    ASSERT_EQ(centres.size(), 5u);
    // Flat: every atom in the plane z = 0 (positions need not be chemical).
    for (std::size_t k = 0; k < m.atoms.size(); ++k)
        m.atoms[k].position = {std::cos(0.7 * static_cast<double>(k)) * (1.0 + 0.1 * static_cast<double>(k)),
                               std::sin(0.7 * static_cast<double>(k)) * (1.0 + 0.1 * static_cast<double>(k)), 0.0};
    const MoleculeTemplate flat = m;
    ASSERT_TRUE(bend_flat_bowl(m, centres));
    for (std::size_t k = 0; k < m.atoms.size(); ++k) {
        const bool centre = std::find(centres.begin(), centres.end(), k) != centres.end();
        EXPECT_NEAR(m.atoms[k].position[0], flat.atoms[k].position[0], 1e-12);
        EXPECT_NEAR(m.atoms[k].position[1], flat.atoms[k].position[1], 1e-12);
        EXPECT_NEAR(std::abs(m.atoms[k].position[2]), centre ? bend_height : 0.0, 1e-12) << k;
    }
    // All to one side.
    for (const std::size_t c : centres) EXPECT_EQ(m.atoms[c].position[2], m.atoms[centres[0]].position[2]);
    // Already curved: nothing moves.
    const MoleculeTemplate bent = m;
    EXPECT_FALSE(bend_flat_bowl(m, centres));
    EXPECT_EQ(m, bent);
}
