#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>

#include "core/pool.hpp"
#include "analysis/rdf.hpp"
#include "spatial/cell_grid.hpp"

#include "trajectory_fixture.hpp"

using namespace zelt;

namespace {

using testing_support::Traj;

std::vector<double> flat(const Mat3& h) {
    std::vector<double> out;
    for (const auto& row : h) out.insert(out.end(), row.begin(), row.end());
    return out;
}

// Uniform random atoms in the cell (fractional coordinates in [lo, hi)), the
// same cell in every frame.
Traj random_traj(const Mat3& h, std::size_t frames, std::size_t atoms, std::uint64_t seed, double lo = 0.0,
                 double hi = 1.0) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(lo, hi);
    Traj t;
    t.frames = frames;
    t.atoms = atoms;
    for (std::size_t f = 0; f < frames; ++f) {
        const auto c = flat(h);
        t.cells.insert(t.cells.end(), c.begin(), c.end());
        for (std::size_t i = 0; i < atoms; ++i) {
            const double s[3] = {u(rng), u(rng), u(rng)};
            for (int k = 0; k < 3; ++k) t.positions.push_back(s[0] * h[0][k] + s[1] * h[1][k] + s[2] * h[2][k]);
        }
    }
    return t;
}

Traj two_atoms(const Mat3& h, const Vec3& p, const Vec3& q) {
    Traj t;
    t.frames = 1;
    t.atoms = 2;
    t.cells = flat(h);
    t.positions = {p[0], p[1], p[2], q[0], q[1], q[2]};
    return t;
}

std::vector<std::uint64_t> iota(std::size_t n, std::uint64_t from = 0) {
    std::vector<std::uint64_t> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}

Mat3 box(double x, double y, double z) { return {{{x, 0, 0}, {0, y, 0}, {0, 0, z}}}; }

std::uint64_t total(const std::vector<std::uint64_t>& h) { return std::accumulate(h.begin(), h.end(), 0ull); }

}  // namespace

TEST(Rdf, EmptyGroupsAndZeroBins) {
    const Traj t = random_traj(box(20, 20, 20), 2, 10, 1);
    const auto all = iota(10);
    const std::vector<std::uint64_t> none;
    for (const auto& [a, b] : {std::pair{all, none}, std::pair{none, all}, std::pair{none, none}}) {
        const auto res = compute_rdf_core(t.view(), a, b, 10.0, 4);
        EXPECT_EQ(res.r, (std::vector<double>{1.25, 3.75, 6.25, 8.75}));
        EXPECT_EQ(res.g, std::vector<double>(4, 0.0));
    }
    const auto res = compute_rdf_core(t.view(), all, all, 10.0, 0);
    EXPECT_TRUE(res.r.empty());
    EXPECT_TRUE(res.g.empty());
}

TEST(Rdf, NoFramesGivesZeros) {
    const auto res = compute_rdf_core(TrajectoryView{}, iota(3), iota(3), 5.0, 5);
    EXPECT_EQ(res.r.size(), 5u);
    EXPECT_EQ(res.g, std::vector<double>(5, 0.0));
}

TEST(Rdf, NormalisationOfOnePair) {
    // Two atoms 1.5 Å apart in frames of 1000 and 2000 Å³: the ideal count
    // uses the average volume 1500 Å³ and counts both ordered pairs.
    Traj t = two_atoms(box(10, 10, 10), {1, 1, 1}, {2.5, 1, 1});
    const auto second = flat(box(10, 10, 20));
    t.cells.insert(t.cells.end(), second.begin(), second.end());
    t.positions.insert(t.positions.end(), {1, 1, 1, 2.5, 1, 1});
    t.frames = 2;
    const auto res = compute_rdf_core(t.view(), iota(2), iota(2), 5.0, 10);
    const double shell = 4.1887902047863905 * (2.0 * 2.0 * 2.0 - 1.5 * 1.5 * 1.5);
    const double ideal = (2.0 / 1500.0) * shell * 2.0 * 2.0;
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_DOUBLE_EQ(res.r[i], 0.25 + 0.5 * static_cast<double>(i));
        EXPECT_DOUBLE_EQ(res.g[i], i == 3 ? 4.0 / ideal : 0.0) << i;
    }
}

TEST(Rdf, GridAndAllPairsGiveTheSameHistogram) {
    struct Case {
        const char* name;
        Mat3 cell;
    };
    const Case cases[] = {
        {"cube 30", box(30, 30, 30)},
        {"cube 15", box(15, 15, 15)},
        {"cube 25", box(25, 25, 25)},
        {"box 32 x 27 x 36", box(32, 27, 36)},
        {"skewed", Mat3{{{30, 0, 0}, {7, 28, 0}, {-5, 6, 27}}}},
        {"slightly skewed", Mat3{{{30, 0, 0}, {1e-5, 30, 0}, {0, -1e-7, 30}}}},
        {"thin along z", box(30, 30, 6)},
        {"thin and skewed", Mat3{{{8, 0, 0}, {3, 30, 0}, {2, 1, 30}}}},
    };
    for (const Case& c : cases) {
        // Some atoms lie outside the cell; the groups overlap and A repeats atoms.
        const Traj t = random_traj(c.cell, 3, 400, 7, -0.3, 1.3);
        const auto a = iota(250);
        auto b = iota(300, 100);
        b.push_back(5);
        std::vector<std::uint64_t> a_rep = a;
        a_rep.insert(a_rep.end(), {3, 3, 399});
        for (const auto& group_a : {a, a_rep}) {
            const auto grid = rdf_histogram(t.view(), group_a, b, 10.0, 100);
            const auto all_pairs = rdf_histogram(t.view(), group_a, b, 10.0, 100, RdfMethod::all_pairs);
            EXPECT_GT(total(grid), 10000u) << c.name;
            EXPECT_EQ(grid, all_pairs) << c.name;
        }
        // The same list on both sides (measured once per unordered pair)
        // against the same atoms in another order on one side (every
        // ordered pair measured): the same ordered pairs, the same counts.
        const std::vector<std::uint64_t> reversed(a_rep.rbegin(), a_rep.rend());
        const auto same = rdf_histogram(t.view(), a_rep, a_rep, 10.0, 100);
        EXPECT_EQ(same, rdf_histogram(t.view(), a_rep, reversed, 10.0, 100)) << c.name;
        EXPECT_EQ(same, rdf_histogram(t.view(), a_rep, a_rep, 10.0, 100, RdfMethod::all_pairs)) << c.name;
        EXPECT_EQ(same, rdf_histogram(t.view(), a_rep, reversed, 10.0, 100, RdfMethod::all_pairs)) << c.name;
    }
}

TEST(Rdf, EveryOrderedPairOnceInOneCellPerAxis) {
    // A 15 Å box with r_max 10: each pair once with its nearest image (6 Å
    // here, not also the 9 Å image).
    const Traj t = two_atoms(box(15, 15, 15), {1, 1, 1}, {10, 1, 1});
    const auto h = rdf_histogram(t.view(), iota(2), iota(2), 10.0, 10);
    EXPECT_EQ(h[6], 2u);
    EXPECT_EQ(total(h), 2u);
}

TEST(Rdf, SkewedCellUsesTheNearestImage) {
    // Two atoms 29 Å apart along x in a 30 Å box, 1e-5 off the diagonal,
    // are 1.5 Å apart through the boundary.
    Mat3 h = box(30, 30, 30);
    h[1][0] = 1e-5;
    const Traj t = two_atoms(h, {0.5, 5, 5}, {29.0, 5, 5});
    const auto hist = rdf_histogram(t.view(), iota(2), iota(2), 10.0, 10);
    EXPECT_EQ(hist[1], 2u);
    EXPECT_EQ(total(hist), 2u);
    // A box narrower than r_max along z: only the single nearest image
    // (1.5 Å), not the 4.5 Å one.
    const Traj narrow = two_atoms(box(30, 30, 6), {5, 5, 0.5}, {5, 5, 5.0});
    const auto n = rdf_histogram(narrow.view(), iota(1), iota(1, 1), 10.0, 10);
    EXPECT_EQ(n[1], 1u);
    EXPECT_EQ(total(n), 1u);
}

TEST(Rdf, DistancesAtTheUpperEdgeAreNotCounted) {
    // Exact distances along x in a large box (exact arithmetic): r_max
    // itself is out, and so is the largest double below 3.3, whose bin
    // index rounds to n_bins.
    const double below = std::nextafter(3.3, 0.0);
    ASSERT_GE(std::floor(below / (3.3 / 3)), 3.0);
    for (const double d : {3.3, below}) {
        const Traj t = two_atoms(box(20, 20, 20), {0, 0, 0}, {d, 0, 0});
        EXPECT_EQ(total(rdf_histogram(t.view(), iota(2), iota(2), 3.3, 3)), 0u) << d;
    }
    const Traj t = two_atoms(box(20, 20, 20), {0, 0, 0}, {3.29, 0, 0});
    EXPECT_EQ(rdf_histogram(t.view(), iota(2), iota(2), 3.3, 3), (std::vector<std::uint64_t>{0, 0, 2}));
}

TEST(Rdf, TinyCutoffAndHugeCellsKeepTheGridBounded) {
    // The grid over B that a frame builds has a bounded number of cells
    // however small r_max or large the cell, and still gives the all-pairs
    // histogram.
    struct Case {
        Mat3 cell;
        double r_max;
        std::size_t atoms;
    };
    for (const Case& c : {Case{box(30, 30, 30), 1e-9, 2}, Case{box(30, 30, 1e12), 1e-3, 100},
                         Case{box(1e9, 1e9, 1e9), 10.0, 50}}) {
        const Traj t = random_traj(c.cell, 1, c.atoms, 3);
        std::vector<Vec3> positions;
        for (std::size_t i = 0; i < c.atoms; ++i)
            positions.push_back({t.positions[3 * i], t.positions[3 * i + 1], t.positions[3 * i + 2]});
        spatial::CellGrid grid;
        grid.build(positions, Cell::from_matrix(c.cell), c.r_max);
        EXPECT_LE(grid.cell_count(),
                  std::max<std::uint64_t>(spatial::CellGrid::min_total_cap,
                                          spatial::CellGrid::cells_per_member * c.atoms));
        EXPECT_EQ(rdf_histogram(t.view(), iota(c.atoms), iota(c.atoms), c.r_max, 10),
                  rdf_histogram(t.view(), iota(c.atoms), iota(c.atoms), c.r_max, 10, RdfMethod::all_pairs));
    }
    const Traj t = two_atoms(box(30, 30, 30), {1, 1, 1}, {1 + 4e-10, 1, 1});
    const auto grid = rdf_histogram(t.view(), iota(2), iota(2), 1e-9, 10);
    EXPECT_EQ(total(grid), 2u);
    EXPECT_EQ(grid, rdf_histogram(t.view(), iota(2), iota(2), 1e-9, 10, RdfMethod::all_pairs));
    const Traj many = random_traj(box(30, 30, 30), 1, 500, 3);
    const auto a = rdf_histogram(many.view(), iota(500), iota(500), 0.6, 6);
    EXPECT_EQ(a, rdf_histogram(many.view(), iota(500), iota(500), 0.6, 6, RdfMethod::all_pairs));
}

TEST(Rdf, IdealGasTendsToNMinusOneOverN) {
    // The same 20 atoms on both sides: g tends to (n - 1) / n = 0.95.
    const std::size_t n = 20;
    const Traj t = random_traj(box(20, 20, 20), 1500, n, 11);
    const auto res = compute_rdf_core(t.view(), iota(n), iota(n), 10.0, 10);
    double mean = 0.0;
    for (std::size_t i = 5; i < 10; ++i) mean += res.g[i] / 5.0;
    EXPECT_NEAR(mean, 0.95, 0.01);
    // Disjoint halves of an ideal gas tend to 1.
    const auto half = compute_rdf_core(t.view(), iota(10), iota(10, 10), 10.0, 10);
    double m2 = 0.0;
    for (std::size_t i = 5; i < 10; ++i) m2 += half.g[i] / 5.0;
    EXPECT_NEAR(m2, 1.0, 0.015);
}

TEST(Rdf, HistogramDoesNotDependOnTheThreadCount) {
    const Traj t = random_traj(box(31, 31, 31), 5, 600, 5);
    Mat3 skew = box(31, 31, 31);
    skew[2][0] = 3.0;
    const Traj skewed = random_traj(skew, 5, 600, 6);
    for (const Traj* traj : {&t, &skewed})
        for (const auto& b : {iota(300), iota(600)}) {
            const auto reference = rdf_histogram(traj->view(), iota(600), b, 10.0, 50);
            for (const std::size_t threads : {1u, 2u, 3u}) {
                pool::PrivatePool p(threads);
                std::vector<std::uint64_t> got;
                p.run([&] { got = rdf_histogram(traj->view(), iota(600), b, 10.0, 50); });
                EXPECT_EQ(got, reference) << threads;
            }
            // A single frame is cut into slices: same counts as one thread.
            TrajectoryView one = traj->view();
            one.n_frames = 1;
            pool::PrivatePool serial(1);
            std::vector<std::uint64_t> serial_hist;
            serial.run([&] { serial_hist = rdf_histogram(one, iota(600), b, 10.0, 50); });
            EXPECT_EQ(rdf_histogram(one, iota(600), b, 10.0, 50), serial_hist);
        }
}

TEST(Rdf, AccumulatorMergesAnySplitBitForBit) {
    // Frames with different cells (so the volumes differ), split at every
    // point into two accumulators merged either way round: the same
    // histogram, volume and g(r) as all frames at once, bit for bit.
    Traj t;
    t.atoms = 90;
    std::mt19937_64 rng(41);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (std::size_t f = 0; f < 7; ++f) {
        const double l = 21.3 + 0.37 * static_cast<double>(f);
        const Traj one = random_traj(Mat3{{{l, 0, 0}, {0, l * 1.1, 0}, {0, 0, l * 0.9}}}, 1, t.atoms, 100 + f);
        t.positions.insert(t.positions.end(), one.positions.begin(), one.positions.end());
        t.cells.insert(t.cells.end(), one.cells.begin(), one.cells.end());
        ++t.frames;
    }
    std::vector<std::uint64_t> a, b;
    for (std::uint64_t i = 0; i < t.atoms; ++i) (i % 3 == 0 ? a : b).push_back(i);
    const RdfResult whole = compute_rdf_core(t.view(), a, b, 8.0, 40);
    auto frames = [&](std::size_t begin, std::size_t end) {
        return TrajectoryView{std::span<const double>(t.positions).subspan(begin * t.atoms * 3),
                              std::span<const double>(t.cells).subspan(begin * 9), end - begin, t.atoms};
    };
    for (std::size_t cut = 0; cut <= t.frames; ++cut) {
        RdfAccumulator first(8.0, 40), second(8.0, 40);
        first.add(frames(0, cut), a, b);
        second.add(frames(cut, t.frames), a, b);
        RdfAccumulator forward = first, backward = second;
        forward.merge(second);
        backward.merge(first);
        for (const RdfAccumulator* acc : {&forward, &backward}) {
            EXPECT_EQ(acc->n_frames, t.frames);
            const RdfResult got = acc->result(a.size(), b.size());
            EXPECT_EQ(got.g, whole.g) << cut;
            EXPECT_EQ(got.r, whole.r);
        }
    }
}
