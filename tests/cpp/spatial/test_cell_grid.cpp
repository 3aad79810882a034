#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "core/cell.hpp"
#include "spatial/cell_grid.hpp"

using zelt::Cell, zelt::Mat3, zelt::Vec3, zelt::norm;
using zelt::operator+, zelt::operator-;
using zelt::spatial::CellGrid, zelt::spatial::PositionView;

namespace {

Mat3 cubic(double edge) { return Mat3{{{edge, 0, 0}, {0, edge, 0}, {0, 0, edge}}}; }

using PairSet = std::set<std::pair<std::uint32_t, std::uint32_t>>;

// Pairs reached by the grid, checking that none is reached twice.
PairSet grid_pairs(const CellGrid& g, const std::vector<Vec3>& atoms, const Cell& cell, double cutoff) {
    PairSet out;
    for (std::size_t s = 0; s < g.size(); ++s)
        g.for_each_later_range(s, [&](std::size_t b, std::size_t e) {
            for (std::size_t t = b; t < e; ++t) {
                const auto i = g.index()[s], j = g.index()[t];
                const double r = norm(cell.distance_vector(atoms[i], atoms[j]));
                if (r < cutoff) {
                    EXPECT_TRUE(out.insert({std::min(i, j), std::max(i, j)}).second) << i << "-" << j;
                }
            }
        });
    return out;
}

PairSet all_pairs(const std::vector<Vec3>& atoms, const Cell& cell, double cutoff) {
    PairSet out;
    for (std::uint32_t i = 0; i < atoms.size(); ++i)
        for (std::uint32_t j = i + 1; j < atoms.size(); ++j)
            if (norm(cell.distance_vector(atoms[i], atoms[j])) < cutoff) out.insert({i, j});
    return out;
}

std::vector<Vec3> random_atoms(std::mt19937_64& rng, std::size_t n, const Mat3& h, double spill) {
    std::uniform_real_distribution<double> u(-spill, 1.0 + spill);
    std::vector<Vec3> atoms;
    for (std::size_t k = 0; k < n; ++k) atoms.push_back(Cell::from_matrix(h).to_cartesian(Vec3{u(rng), u(rng), u(rng)}));
    return atoms;
}

}  // namespace

// Every pair within the cutoff is reached once, across periodic faces
// included, for cubic, skewed and small cells and for unwrapped positions.
TEST(CellGrid, ReachesEveryPairWithinTheCutoff) {
    std::mt19937_64 rng(11);
    const std::vector<Mat3> cells{cubic(30),
                                     cubic(13),
                                     cubic(7),
                                     Mat3{{{25, 0, 0}, {8, 22, 0}, {-5, 6, 20}}},
                                     Mat3{{{18, 2, 0}, {9, 16, 1}, {4, -3, 15}}},
                                     Mat3{{{40, 0, 0}, {0, 12, 0}, {0, 0, 9}}}};
    for (const auto& h : cells) {
        const Cell cell = Cell::from_matrix(h);
        for (const double cutoff : {6.0, 4.0, 2.5}) {
            const auto atoms = random_atoms(rng, 400, h, 0.3);
            CellGrid g;
            g.build(atoms, cell, cutoff);
            const auto want = all_pairs(atoms, cell, cutoff);
            EXPECT_GT(want.size(), 0u);
            EXPECT_EQ(grid_pairs(g, atoms, cell, cutoff), want) << "cutoff " << cutoff << " cell " << h[0][0];
        }
    }
    // Without periodicity: the bounding box of the positions.
    const auto atoms = random_atoms(rng, 500, cubic(35), 0.0);
    CellGrid g;
    g.build(atoms, Cell::open(), 6.0);
    EXPECT_EQ(grid_pairs(g, atoms, Cell::open(), 6.0), all_pairs(atoms, Cell::open(), 6.0));
}

// Where every neighbouring cell is one image, the walk that reports images
// reaches from each slot every later slot within the cutoff once, and the
// reported lattice translation moves its wrapped position onto the minimum
// image; gathering over several cells along z only adds candidates.
TEST(CellGrid, ImageWalkGivesTheMinimumImageOfEveryPair) {
    std::mt19937_64 rng(17);
    const std::vector<Mat3> cells{cubic(30), cubic(13), Mat3{{{25, 0, 0}, {8, 22, 0}, {-5, 6, 20}}},
                                  Mat3{{{18, 2, 0}, {9, 16, 1}, {4, -3, 15}}}, Mat3{{{40, 0, 0}, {0, 14, 0}, {0, 0, 13}}}};
    for (const auto& h : cells) {
        const Cell cell = Cell::from_matrix(h);
        for (const double cutoff : {4.0, 2.5}) {
            const auto atoms = random_atoms(rng, 400, h, 0.3);
            CellGrid g;
            g.build(atoms, cell, cutoff, 0.0, 64);  // cells as narrow as the cutoff allows
            ASSERT_TRUE(g.images_unique()) << "cell " << h[0][0] << " cutoff " << cutoff;
            const auto wrapped = [&](std::size_t t) {
                return cell.to_cartesian(Vec3{g.coord(0)[t], g.coord(1)[t], g.coord(2)[t]});
            };
            const std::int64_t widest = static_cast<std::int64_t>(g.counts()[2]) - 2 * CellGrid::reach;
            for (const std::int64_t span : {std::int64_t{1}, std::min<std::int64_t>(3, widest), widest}) {
                for (std::size_t s = 0; s < g.size(); ++s) {
                    std::vector<int> seen(g.size(), 0);
                    std::vector<Vec3> moved(g.size());
                    g.for_each_later_range_with_image(
                        s,
                        [&](std::size_t b, std::size_t e, std::array<int, 3> image) {
                            EXPECT_GT(b, s);
                            for (std::size_t t = b; t < e; ++t) {
                                ++seen[t];
                                moved[t] = wrapped(t) + cell.to_cartesian(Vec3{double(image[0]), double(image[1]),
                                                                               double(image[2])});
                            }
                        },
                        span);
                    for (std::size_t t = s + 1; t < g.size(); ++t) {
                        ASSERT_LE(seen[t], 1) << "slot " << t << " from " << s << " span " << span;
                        const auto i = g.index()[s], j = g.index()[t];
                        const double r = norm(cell.distance_vector(atoms[i], atoms[j]));
                        if (!(r < cutoff)) continue;
                        ASSERT_EQ(seen[t], 1) << i << "-" << j << " span " << span;
                        EXPECT_NEAR(norm(moved[t] - wrapped(s)), r, 1e-9) << i << "-" << j;
                    }
                }
            }
        }
    }
    // Five bins or fewer along an axis: some cells are more than one image.
    CellGrid g;
    g.build(random_atoms(rng, 100, cubic(7), 0.0), Cell::from_matrix(cubic(7)), 2.5);
    EXPECT_FALSE(g.images_unique());
}

// The forward walk splits pairs by the first axis: each pair within the
// cutoff is met once, from one of its two slots, with the minimum image, and
// a slot's partners lie in its own first-axis bin or the `reach` bins above.
TEST(CellGrid, ForwardWalkMeetsEveryPairOnceFromItsLowerBin) {
    std::mt19937_64 rng(23);
    const std::vector<Mat3> cells{cubic(30), Mat3{{{25, 0, 0}, {8, 22, 0}, {-5, 6, 20}}},
                                  Mat3{{{40, 0, 0}, {0, 14, 0}, {0, 0, 13}}}};
    for (const auto& h : cells) {
        const Cell cell = Cell::from_matrix(h);
        const auto atoms = random_atoms(rng, 400, h, 0.3);
        CellGrid g;
        g.build(atoms, cell, 2.5, 0.0, 64);
        ASSERT_TRUE(g.images_unique());
        const auto nx = static_cast<std::int64_t>(g.counts()[0]);
        const auto layer = [&](std::size_t t) {
            return static_cast<std::int64_t>(g.cell_of(t) / (g.counts()[1] * g.counts()[2]));
        };
        const auto wrapped = [&](std::size_t t) {
            return cell.to_cartesian(Vec3{g.coord(0)[t], g.coord(1)[t], g.coord(2)[t]});
        };
        // met[s][t]: times t was met from s.
        std::vector<std::vector<int>> met(g.size(), std::vector<int>(g.size(), 0));
        for (std::size_t s = 0; s < g.size(); ++s)
            g.for_each_forward_range_with_image(s, [&](std::size_t b, std::size_t e, std::array<int, 3> image) {
                for (std::size_t t = b; t < e; ++t) {
                    ASSERT_NE(t, s);
                    ++met[s][t];
                    const std::int64_t up = ((layer(t) - layer(s)) % nx + nx) % nx;
                    EXPECT_LE(up, CellGrid::reach);
                    if (up == 0) EXPECT_GT(t, s);
                    const auto i = g.index()[s], j = g.index()[t];
                    const Vec3 moved =
                        wrapped(t) + cell.to_cartesian(Vec3{double(image[0]), double(image[1]), double(image[2])});
                    const double r = norm(cell.distance_vector(atoms[i], atoms[j]));
                    if (r < 2.5) EXPECT_NEAR(norm(moved - wrapped(s)), r, 1e-9) << i << "-" << j;
                }
            });
        for (std::size_t s = 0; s < g.size(); ++s)
            for (std::size_t t = s + 1; t < g.size(); ++t) {
                const int times = met[s][t] + met[t][s];
                ASSERT_LE(times, 1) << s << "-" << t;
                const double r = norm(cell.distance_vector(atoms[g.index()[s]], atoms[g.index()[t]]));
                if (r < 2.5) ASSERT_EQ(times, 1) << s << "-" << t;
            }
    }
}

// Only the members are binned, read in place from records holding the
// positions, and the pairs found are those among the members.
TEST(CellGrid, OnlyMembersAreBinned) {
    struct Record {
        int tag;
        Vec3 position;
        double extra;
    };
    std::mt19937_64 rng(5);
    const auto atoms = random_atoms(rng, 50, cubic(10), 0.0);
    std::vector<Record> records;
    for (const auto& p : atoms) records.push_back({7, p, -1.0});
    const std::vector<std::uint32_t> members{1, 4, 9, 30};
    const Cell cell = Cell::from_matrix(cubic(10));
    CellGrid g;
    g.build(PositionView(std::span<const Record>(records), &Record::position), members, cell, 6.0);
    std::vector<std::uint32_t> seen(g.index().begin(), g.index().end());
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, members);
    PairSet want;
    for (std::size_t a = 0; a < members.size(); ++a)
        for (std::size_t b = a + 1; b < members.size(); ++b)
            if (norm(cell.distance_vector(atoms[members[a]], atoms[members[b]])) < 6.0)
                want.insert({members[a], members[b]});
    EXPECT_EQ(grid_pairs(g, atoms, cell, 6.0), want);
}

// Widely spread atoms: the number of cells stays bounded and the pairs found
// stay those within the cutoff.
TEST(CellGrid, CellCountIsCappedWithoutLosingPairs) {
    std::mt19937_64 rng(2);
    std::vector<Vec3> atoms;
    std::uniform_real_distribution<double> u(0, 8);
    // Two tight clusters a million ångström apart, plus stragglers.
    for (int k = 0; k < 100; ++k) atoms.push_back({u(rng), u(rng), u(rng)});
    for (int k = 0; k < 100; ++k) atoms.push_back({1e6 + u(rng), 1e6 + u(rng), -1e6 + u(rng)});
    atoms.push_back({5e5, 3, 2});
    atoms.push_back({5e5 + 2, 4, 1});
    CellGrid g;
    g.build(atoms, Cell::open(), 6.0);
    EXPECT_LE(g.cell_count(), std::max<std::uint64_t>(CellGrid::min_total_cap, CellGrid::cells_per_member * atoms.size()));
    for (const auto n : g.counts()) EXPECT_LE(n, CellGrid::max_per_axis);
    const auto want = all_pairs(atoms, Cell::open(), 6.0);
    EXPECT_TRUE(want.count({200, 201}));
    EXPECT_EQ(grid_pairs(g, atoms, Cell::open(), 6.0), want);
    // A huge periodic cell is capped the same way.
    CellGrid p;
    const auto big = Cell::from_matrix(cubic(1e6));
    p.build(atoms, big, 6.0);
    EXPECT_LE(p.cell_count(), std::max<std::uint64_t>(CellGrid::min_total_cap, CellGrid::cells_per_member * atoms.size()));
    EXPECT_EQ(grid_pairs(p, atoms, big, 6.0), all_pairs(atoms, big, 6.0));
}

TEST(CellGrid, DegenerateInput) {
    std::vector<Vec3> atoms{{1, 1, 1}, {1, 1, 1}, {2, 1, 1}};
    CellGrid g;
    // No atoms, one point, a zero or non-finite cutoff: a single cell, no crash.
    g.build(atoms, {}, Cell::open(), 6.0);
    EXPECT_EQ(g.size(), 0u);
    for (const double cutoff : {0.0, -6.0, std::nan(""), double(INFINITY)}) {
        g.build(atoms, Cell::open(), cutoff);
        EXPECT_EQ(g.size(), 3u);
    }
    // A non-finite position still gets binned.
    atoms[2] = {std::nan(""), 0, 0};
    g.build(atoms, Cell::from_matrix(cubic(10)), 6.0);
    EXPECT_EQ(g.size(), 3u);
    g.build(atoms, Cell::open(), 6.0);
    EXPECT_EQ(g.size(), 3u);
}
