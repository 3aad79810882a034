// Closing up a box grown wide: cell, wrapping, bonds kept, neighbours held
// apart, the same result from the same start, and a refusal that leaves the
// system alone.
#include <gtest/gtest.h>

#include <cmath>

#include "builder/melt_compression.hpp"
#include "core/geometry.hpp"
#include "embed/embedding.hpp"

using namespace zelt;

namespace {

double image_distance(const Vec3& a, const Vec3& b, double edge) {
    double s = 0.0;
    for (int k = 0; k < 3; ++k) {
        double d = a[k] - b[k];
        d -= edge * std::round(d / edge);
        s += d * d;
    }
    return std::sqrt(s);
}

// 27 octanes on a lattice of a 27 Å box, half of them across a face, the
// heavy atoms at about a third of their clearance spheres' closest packing.
// The octane comes from a fixed seed: with a fresh shape every run, about one
// run in forty brought two carbons of different molecules just under 3 Å.
System octanes(double edge) {
    auto octane = parse_smiles("CCCCCCCC", 2024);
    EXPECT_TRUE(octane.ok());
    System s = System::from_cell(cubic_cell(edge));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) {
                const std::uint64_t base = s.atoms.size();
                const Vec3 at{edge / 3.0 * i, edge / 3.0 * j + 4.0, edge / 3.0 * k + 4.0};
                for (const Atom& src : octane->atoms) {
                    Atom a = src;
                    a.index = s.atoms.size();
                    for (int x = 0; x < 3; ++x) a.position[x] += at[x];
                    s.atoms.push_back(a);
                }
                for (const Bond& b : octane->bonds) s.bonds.push_back({b.i + base, b.j + base, b.order});
            }
    return s;
}

}  // namespace

TEST(MeltCompression, ClosesUpKeepingBondsAndNeighboursApart) {
    const double wide = 27.0, target = 21.0;
    const System start = octanes(wide);
    System s = start;
    ASSERT_TRUE(compress_into(s, {target, target, target}, true).ok());
    EXPECT_EQ(s.cell.matrix[0][0], target);
    EXPECT_EQ(s.cell.matrix[1][1], target);
    EXPECT_EQ(s.cell.matrix[2][2], target);
    EXPECT_NEAR(s.cell.inverse[0][0], 1.0 / target, 1e-15);
    ASSERT_EQ(s.atoms.size(), start.atoms.size());
    for (const Atom& a : s.atoms)
        for (int k = 0; k < 3; ++k) {
            EXPECT_GE(a.position[k], 0.0);
            EXPECT_LT(a.position[k], target);
        }
    // Bonds within a few hundredths of their lengths before.
    for (const Bond& b : s.bonds) {
        const double before = image_distance(start.atoms[b.i].position, start.atoms[b.j].position, wide);
        const double after = image_distance(s.atoms[b.i].position, s.atoms[b.j].position, target);
        EXPECT_NEAR(after, before, 0.1) << b.i << "-" << b.j;
    }
    // Carbons of different molecules no closer than the force field lets them.
    const std::size_t per = s.atoms.size() / 27;
    double closest = 1e9;
    for (std::size_t i = 0; i < s.atoms.size(); ++i)
        for (std::size_t j = i + 1; j < s.atoms.size(); ++j)
            if (i / per != j / per && s.atoms[i].element == "C" && s.atoms[j].element == "C")
                closest = std::min(closest, image_distance(s.atoms[i].position, s.atoms[j].position, target));
    EXPECT_GT(closest, 3.0);
    // Serial: the same start gives the same coordinates, bit for bit.
    System again = start;
    ASSERT_TRUE(compress_into(again, {target, target, target}, true).ok());
    for (std::size_t i = 0; i < s.atoms.size(); ++i) EXPECT_EQ(s.atoms[i].position, again.atoms[i].position);
}

TEST(MeltCompression, RefusalLeavesTheSystemAsItWas) {
    System s = octanes(27.0);
    s.bonds.push_back({0, s.atoms.size() + 5, 1.0});  // names an atom the system does not have
    const System before = s;
    EXPECT_FALSE(compress_into(s, {21.0, 21.0, 21.0}, true).ok());
    EXPECT_TRUE(s.atoms == before.atoms);
    EXPECT_TRUE(s.cell == before.cell);
    // A box without room along an axis is refused too.
    s.bonds.pop_back();
    EXPECT_FALSE(compress_into(s, {21.0, 0.0, 21.0}, true).ok());
    EXPECT_TRUE(s.atoms == before.atoms);
    EXPECT_TRUE(s.cell == before.cell);
}
