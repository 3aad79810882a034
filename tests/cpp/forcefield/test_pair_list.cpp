#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "forcefield/forces.hpp"
#include "forcefield/interactions.hpp"
#include "forcefield/pair_list.hpp"
#include "forcefield_fixtures.hpp"

using namespace zelt::forcefield;
using zelt::Cell, zelt::Mat3, zelt::Vec3, zelt::operator+, zelt::operator-, zelt::operator*, zelt::operator+=, zelt::operator-=;
using zelt::cross, zelt::dot, zelt::norm, zelt::norm2;
using fixtures::all_pairs_vdw, fixtures::forces;
using fixtures::Molecule;

// A small system without periodicity keeps the well of every member pair,
// zero depth for the excluded (1-2 and 1-3) pairs and the full depth for
// all others, and the listed evaluation (with and without vector
// instructions) equals the grid's (the parallel path always takes the grid)
// for cutoffs that take in all, some or none of the pairs, under both
// limits. Ethane has 1-4 pairs, which count in full; the water box
// molecules lie partly outside one another's cutoff.
TEST(ListedPairs, SmallOpenSystemsListTheirPairs) {
    for (const Molecule& mol : {fixtures::ethane(), fixtures::water_box(3, 9.0, 11), fixtures::water_box(4, 16.0, 5)}) {
        System s = mol.system();
        const auto& t = s.topology();
        ASSERT_TRUE(t.pairs_listed);
        const std::size_t n = s.atoms().size();
        ASSERT_EQ(t.lj_members.size(), n);
        ASSERT_EQ(t.listed_row.size(), n + 1);
        ASSERT_EQ(t.listed_row.back(), n * (n - 1) / 2);
        std::size_t k = 0;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i + 1; j < n; ++j, ++k) {
                ASSERT_EQ(t.listed_row[i] + (j - i - 1), k);
                const auto c = pair_constants(*t.rows[i], *t.rows[j]);
                EXPECT_EQ(t.listed_x[k], c.x);
                EXPECT_EQ(t.listed_d[k], is_excluded_pair(i, j, t.graph) ? 0.0 : c.d) << i << " " << j;
            }

        for (const ForceLimits& limits : {ForceLimits::exact(), ForceLimits::relaxation()})
            for (const double cutoff : {6.0, 3.0, 0.0, 1e6}) {
                const EnergyTerms grid = compute_forces_parallel(s, cutoff, limits);
                const auto fg = forces(s);
                const EnergyTerms listed = compute_forces_serial(s, cutoff, limits);
                const auto fl = forces(s);
                EXPECT_NEAR(listed.vdw, grid.vdw, 1e-12 * std::max(1.0, std::abs(grid.vdw))) << cutoff;
                EXPECT_NEAR(listed.total, grid.total, 1e-12 * std::max(1.0, std::abs(grid.total))) << cutoff;
                for (std::size_t a = 0; a < n; ++a)
                    for (int x = 0; x < 3; ++x)
                        ASSERT_NEAR(fl[a][x], fg[a][x], 1e-9) << "cutoff " << cutoff << " atom " << a;
                // The vector and the plain path alone, on the non-bonded forces.
                const auto [e_all, f_all] = all_pairs_vdw(s, cutoff, limits);
                for (const bool vector : {true, false}) {
                    std::vector<double> f(3 * n, 0.0), scratch;
                    const double e = detail::listed_pair_range(s, cutoff, limits, f.data(), scratch, vector);
                    EXPECT_NEAR(e, grid.vdw, 1e-12 * std::max(1.0, std::abs(grid.vdw))) << cutoff << " " << vector;
                    EXPECT_NEAR(e, e_all, 1e-12 * std::max(1.0, std::abs(e_all)));
                    for (std::size_t a = 0; a < n; ++a)
                        for (int x = 0; x < 3; ++x)
                            ASSERT_NEAR(f[3 * a + x], f_all[a][x], 1e-9) << cutoff << " " << vector;
                }
                if (cutoff == 0.0) {
                    EXPECT_EQ(listed.vdw, 0.0);
                }
                if (cutoff == 6.0) {
                    EXPECT_NE(listed.vdw, 0.0);
                }
            }
    }
}

TEST(ListedPairs, PeriodicAndLargerSystemsUseTheGrid) {
    Molecule w = fixtures::water_box(3, 9.0, 12);
    EXPECT_FALSE(w.system(Cell::from_matrix(fixtures::cubic(9.0))).topology().pairs_listed);
    // 86 waters: 258 atoms, two more than are listed.
    Molecule big = fixtures::water_box(5, 15.0, 13);
    big.atoms.resize(258);
    big.bonds.resize(172);
    EXPECT_FALSE(big.system().topology().pairs_listed);
    big.atoms.resize(255);
    big.bonds.resize(170);
    System listed = big.system();
    EXPECT_TRUE(listed.topology().pairs_listed);
}
