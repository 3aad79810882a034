// The overlap relief after packing: what it clears, what it holds, and when
// it gives up.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "builder/overlap_relief.hpp"

namespace zelt {
namespace {

double dist(const Vec3& a, const Vec3& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Closest distance between the segments p0-p1 and q0-q1, by sampling finely
// (independent of the relief's own closed form).
double segment_gap(const Vec3& p0, const Vec3& p1, const Vec3& q0, const Vec3& q1) {
    double best = 1e300;
    const int steps = 400;
    for (int a = 0; a <= steps; ++a)
        for (int b = 0; b <= steps; ++b) {
            const double s = static_cast<double>(a) / steps, t = static_cast<double>(b) / steps;
            Vec3 p, q;
            for (int k = 0; k < 3; ++k) {
                p[k] = p0[k] + s * (p1[k] - p0[k]);
                q[k] = q0[k] + t * (q1[k] - q0[k]);
            }
            best = std::min(best, dist(p, q));
        }
    return best;
}

struct Molecules {
    std::vector<Vec3> pos;
    std::vector<std::uint32_t> molecule;
    std::vector<char> heavy;
    std::vector<std::array<std::uint32_t, 2>> bonds;

    std::uint32_t add(const Vec3& p, std::uint32_t mol, bool is_heavy) {
        pos.push_back(p);
        molecule.push_back(mol);
        heavy.push_back(is_heavy);
        return static_cast<std::uint32_t>(pos.size() - 1);
    }
};

// Two bonds of different molecules crossing at right angles 0.9 Å apart,
// every atom of one 1.39 Å from both atoms of the other.
Molecules crossing_bonds() {
    Molecules m;
    const std::uint32_t a0 = m.add({9.25, 10.0, 10.0}, 0, true);
    const std::uint32_t a1 = m.add({10.75, 10.0, 10.0}, 0, true);
    const std::uint32_t b0 = m.add({10.0, 10.9, 9.25}, 1, true);
    const std::uint32_t b1 = m.add({10.0, 10.9, 10.75}, 1, true);
    m.bonds = {{a0, a1}, {b0, b1}};
    return m;
}

double bond_gap(const Molecules& m) { return segment_gap(m.pos[0], m.pos[1], m.pos[2], m.pos[3]); }

TEST(OverlapRelief, BondsPassingCloseArePushedApartOnlyWhenAsked) {
    const std::array<double, 3> box{30.0, 30.0, 30.0};
    const Molecules start = crossing_bonds();
    ASSERT_NEAR(bond_gap(start), 0.9, 1e-6);

    // Atoms clear of each other: nothing to do, nothing moves.
    Molecules clear = start;
    const ReliefResult r0 =
        relieve_overlaps(clear.pos, clear.molecule, clear.heavy, clear.bonds, box, Clearance{1.2, 1.0}, 1, 800, 0.5, 1.8);
    EXPECT_EQ(r0.overlaps_before, 0u);
    for (std::size_t k = 0; k < clear.pos.size(); ++k) EXPECT_EQ(dist(clear.pos[k], start.pos[k]), 0.0);

    // Atoms just inside their clearance: pushed to it; the bonds, only
    // when a bond clearance is asked, to that.
    Molecules atoms_only = start, with_bonds = start;
    relieve_overlaps(atoms_only.pos, atoms_only.molecule, atoms_only.heavy, atoms_only.bonds, box,
                     Clearance{1.45, 1.0}, 1, 800, 0.5);
    relieve_overlaps(with_bonds.pos, with_bonds.molecule, with_bonds.heavy, with_bonds.bonds, box,
                     Clearance{1.45, 1.0}, 1, 800, 0.5, 1.8);
    EXPECT_LT(bond_gap(atoms_only), 1.3);
    EXPECT_GT(bond_gap(with_bonds), 1.7);
    for (const Molecules* m : {&atoms_only, &with_bonds})
        for (const auto& b : m->bonds) EXPECT_NEAR(dist(m->pos[b[0]], m->pos[b[1]]), 1.5, 0.03);
}

TEST(OverlapRelief, AnOverfullBoxStopsOnceItMakesNoProgress) {
    // 400 single heavy atoms in a 6 Å box: about a tenth of the room 2 Å
    // spheres would need. The relief cannot clear it; each round ends once
    // it stops making progress rather than after its full step budget.
    Molecules m;
    std::uint64_t state = 12345;
    auto uniform = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) * 0x1.0p-53;
    };
    for (std::uint32_t k = 0; k < 400; ++k) m.add({6.0 * uniform(), 6.0 * uniform(), 6.0 * uniform()}, k, true);
    const ReliefResult r =
        relieve_overlaps(m.pos, m.molecule, m.heavy, m.bonds, std::array<double, 3>{6.0, 6.0, 6.0}, Clearance{2.0, 1.2}, 4, 1500);
    EXPECT_GT(r.overlaps_after, 0u);
    EXPECT_LT(r.iterations, 4u * 1500u);
    for (const auto& p : m.pos)
        for (const double c : p) EXPECT_TRUE(std::isfinite(c));
}

// The closest pair of atoms of different molecules over all 27 neighbouring
// images of a cell (brute force, independent of the relief's cell lists).
double closest_between_molecules(const Molecules& m, const Mat3& cell) {
    double best = 1e300;
    for (std::size_t i = 0; i < m.pos.size(); ++i)
        for (std::size_t j = i + 1; j < m.pos.size(); ++j) {
            if (m.molecule[i] == m.molecule[j]) continue;
            for (int a = -1; a <= 1; ++a)
                for (int b = -1; b <= 1; ++b)
                    for (int c = -1; c <= 1; ++c) {
                        Vec3 q = m.pos[j];
                        for (int k = 0; k < 3; ++k) q[k] += a * cell[0][k] + b * cell[1][k] + c * cell[2][k];
                        best = std::min(best, dist(m.pos[i], q));
                    }
        }
    return best;
}

TEST(OverlapRelief, SkewedCellsClearedWithFrozenAtomsKept) {
    // Thirty diatomics dropped at random into a skewed cell, five lone atoms
    // frozen among them: every pair ends the clearance apart over the
    // cell's images, and the frozen atoms stay where they were, bit for bit.
    const Mat3 cell{{{14.0, 0.0, 0.0}, {5.0, 13.0, 0.0}, {-3.0, 4.0, 12.0}}};
    Molecules m;
    std::uint64_t state = 777;
    auto uniform = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) * 0x1.0p-53;
    };
    auto inside = [&] {
        const double u = uniform(), v = uniform(), w = uniform();
        Vec3 p;
        for (int k = 0; k < 3; ++k) p[k] = u * cell[0][k] + v * cell[1][k] + w * cell[2][k];
        return p;
    };
    std::vector<char> frozen;
    for (std::uint32_t k = 0; k < 5; ++k) {
        m.add(inside(), k, true);
        frozen.push_back(1);
    }
    for (std::uint32_t k = 5; k < 35; ++k) {
        const Vec3 p = inside();
        const std::uint32_t a = m.add(p, k, true);
        const std::uint32_t b = m.add({p[0] + 1.5, p[1], p[2]}, k, true);
        m.bonds.push_back({a, b});
        frozen.push_back(0);
        frozen.push_back(0);
    }
    const std::vector<Vec3> before = m.pos;
    ASSERT_LT(closest_between_molecules(m, cell), 1.8);
    const ReliefResult r = relieve_overlaps(m.pos, m.molecule, m.heavy, m.bonds, Cell::from_matrix(cell),
                                            Clearance{1.8, 1.2}, relief_rounds, relief_iterations, 1.0, 0.0,
                                            Progress::none(), frozen);
    EXPECT_EQ(r.overlaps_after, 0u);
    EXPECT_GE(closest_between_molecules(m, cell), 1.8 - 1e-6);
    for (std::size_t k = 0; k < 5; ++k)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(m.pos[k][x], before[k][x]);
    for (std::size_t k = 0; k < m.bonds.size(); ++k)
        EXPECT_NEAR(dist(m.pos[m.bonds[k][0]], m.pos[m.bonds[k][1]]), 1.5, 0.05);
    const std::vector<double> ratio = clearance_ratios(m.pos, m.molecule, m.heavy, m.bonds, Cell::from_matrix(cell),
                                                       Clearance{1.8, 1.2});
    EXPECT_GE(*std::min_element(ratio.begin(), ratio.end()), 1.0 - 1e-9);
}

}  // namespace
}  // namespace zelt
