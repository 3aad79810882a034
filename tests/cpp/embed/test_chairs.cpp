#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "embed/chairs.hpp"
#include "smiles/template.hpp"

using namespace zelt;

namespace {

MoleculeTemplate molecule(const std::string& smiles) {
    auto m = parse_smiles_with_hydrogens(smiles);
    EXPECT_TRUE(m.ok()) << smiles;
    return m.ok() ? std::move(*m) : MoleculeTemplate{};
}

// Six points on a ring of radius 1.45 Å, alternately `up` above and below
// the plane (a chair for up > 0, flat for 0), or, with `boat`, atoms 0 and 3
// both up (a boat).
std::vector<Vec3> ring_points(double up, bool boat = false) {
    std::vector<Vec3> p;
    for (int k = 0; k < 6; ++k) {
        const double phi = k * 3.14159265358979323846 / 3.0;
        const double z = boat ? (k % 3 == 0 ? up : 0.0) : (k % 2 == 0 ? up : -up);
        p.push_back({1.45 * std::cos(phi), 1.45 * std::sin(phi), z});
    }
    return p;
}

}  // namespace

TEST(Chairs, SaturatedSixRingsAreFoundOnceAndOnlyThose) {
    struct Case {
        const char* smiles;
        std::size_t rings;
    };
    for (const Case& c : {Case{"C1CCCCC1", 1}, Case{"OC1CCCCC1", 1}, Case{"C1CCOCC1", 1}, Case{"C1CCC2CCCCC2C1", 2}, Case{"C1CC[C@H]2CCCC[C@H]2C1", 2},
                          Case{"C1C2CC3CC1CC(C2)C3", 4},  // adamantane's four chairs
                          Case{"C1CC2CCC1C2", 0},        // norbornane: its six-ring's bonds lie in five-rings
                          Case{"O=C1CCCCC1", 0}, Case{"C1=CCCCC1", 0}, Case{"c1ccccc1", 0}, Case{"C1CCCCCC1", 0},
                          Case{"C1CC1", 0}}) {
        const MoleculeTemplate m = molecule(c.smiles);
        const auto rings = saturated_six_rings(m);
        EXPECT_EQ(rings.size(), c.rings) << c.smiles;
        for (const SixRing& r : rings) {
            // In ring order: each atom bonded to the next.
            for (std::size_t k = 0; k < 6; ++k) {
                bool bonded = false;
                for (const Bond& b : m.bonds)
                    bonded = bonded || (b.i == r[k] && b.j == r[(k + 1) % 6]) || (b.j == r[k] && b.i == r[(k + 1) % 6]);
                EXPECT_TRUE(bonded) << c.smiles;
            }
        }
    }
}

TEST(Chairs, ChairsAreTellingFromTheirTorsions) {
    const SixRing ring{0, 1, 2, 3, 4, 5};
    EXPECT_TRUE(is_chair(ring, ring_points(0.25)));
    EXPECT_FALSE(is_chair(ring, ring_points(0.0)));
    EXPECT_FALSE(is_chair(ring, ring_points(0.7, true)));
    // A chair read in the other direction is still one.
    EXPECT_TRUE(is_chair(SixRing{5, 4, 3, 2, 1, 0}, ring_points(0.25)));

    MoleculeTemplate m = molecule("C1CCCCC1");
    const auto rings = saturated_six_rings(m);
    ASSERT_EQ(rings.size(), 1u);
    const auto chair = ring_points(0.25);
    for (std::size_t k = 0; k < 6; ++k) m.atoms[k].position = chair[k];
    EXPECT_FALSE(has_twisted_ring(rings, m));
    const auto boat = ring_points(0.7, true);
    for (std::size_t k = 0; k < 6; ++k) m.atoms[k].position = boat[k];
    EXPECT_TRUE(has_twisted_ring(rings, m));
}

TEST(Chairs, TurningARingAtomMirrorsItAndItsHydrogensOnly) {
    MoleculeTemplate m = molecule("CC1CCCCC1");  // methylcyclohexane: ring atoms 1..6
    const auto rings = saturated_six_rings(m);
    ASSERT_EQ(rings.size(), 1u);
    const SixRing& ring = rings[0];
    // Ring atoms on a boat, every other atom 1 Å off its ring atom.
    const auto boat = ring_points(0.7, true);
    for (std::size_t k = 0; k < 6; ++k) m.atoms[ring[k]].position = boat[k];
    for (const Bond& b : m.bonds) {
        const bool in_i = std::find(ring.begin(), ring.end(), b.i) != ring.end();
        const bool in_j = std::find(ring.begin(), ring.end(), b.j) != ring.end();
        if (in_i == in_j) continue;
        const std::size_t inner = in_i ? b.i : b.j, outer = in_i ? b.j : b.i;
        m.atoms[outer].position = m.atoms[inner].position + Vec3{0.3, -0.4, 0.866};
    }
    // The ring atom with the methyl is refused (a heavy substituent).
    std::size_t methylated = 6;
    for (std::size_t k = 0; k < 6; ++k)
        if (ring[k] == 1) methylated = k;
    ASSERT_LT(methylated, 6u);
    MoleculeTemplate same = m;
    EXPECT_FALSE(turn_ring_atom(same, ring, methylated));
    EXPECT_EQ(same, m);
    // Any CH2: it and its hydrogens mirrored, nothing else moves, its bonds keep their lengths.
    const std::size_t k = (methylated + 3) % 6;
    MoleculeTemplate turned = m;
    ASSERT_TRUE(turn_ring_atom(turned, ring, k));
    const std::size_t a = ring[k];
    for (std::size_t x = 0; x < m.atoms.size(); ++x) {
        bool hydrogen_of_a = false;
        for (const Bond& b : m.bonds)
            hydrogen_of_a = hydrogen_of_a || (m.atoms[x].element == "H" && ((b.i == a && b.j == x) || (b.j == a && b.i == x)));
        if (x == a || hydrogen_of_a) {
            EXPECT_GT(norm(turned.atoms[x].position - m.atoms[x].position), 1e-3) << x;
        } else {
            EXPECT_EQ(turned.atoms[x].position, m.atoms[x].position) << x;
        }
    }
    for (const Bond& b : m.bonds)
        EXPECT_NEAR(norm(turned.atoms[b.i].position - turned.atoms[b.j].position),
                    norm(m.atoms[b.i].position - m.atoms[b.j].position), 1e-9);
}
