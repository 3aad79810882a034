#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include "core/cell.hpp"
#include "spatial/curve_order.hpp"

using zelt::Cell, zelt::Vec3, zelt::norm;
using zelt::operator-;
using zelt::spatial::curve_order, zelt::spatial::morton3;

namespace {

std::vector<Vec3> random_points(std::size_t n, double edge, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, edge);
    std::vector<Vec3> p(n);
    for (Vec3& x : p) x = {u(rng), u(rng), u(rng)};
    return p;
}

bool is_permutation(const std::vector<std::uint32_t>& order, std::size_t n) {
    std::vector<std::uint32_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::uint32_t> expected(n);
    std::iota(expected.begin(), expected.end(), 0u);
    return sorted == expected;
}

// Mean distance between points that follow each other in `order`.
double mean_step(const std::vector<Vec3>& p, const std::vector<std::uint32_t>& order, const Cell& cell) {
    double sum = 0.0;
    for (std::size_t k = 1; k < order.size(); ++k) sum += norm(cell.distance_vector(p[order[k]], p[order[k - 1]]));
    return sum / static_cast<double>(order.size() - 1);
}

}  // namespace

TEST(CurveOrder, MortonCodeInterleavesTheAxes) {
    EXPECT_EQ(morton3(0, 0, 0), 0u);
    EXPECT_EQ(morton3(0, 0, 1), 1u);
    EXPECT_EQ(morton3(0, 1, 0), 2u);
    EXPECT_EQ(morton3(1, 0, 0), 4u);
    EXPECT_EQ(morton3(1023, 1023, 1023), (std::uint64_t{1} << 30) - 1);
    EXPECT_EQ(morton3(2, 0, 0), 32u);
}

TEST(CurveOrder, NeighboursInSpaceFollowEachOther) {
    // 20,000 random points in a 60 Å box: taken in the given (random) order
    // consecutive points are a box's width apart on average; along the
    // curve, a few ångströms.
    const Cell cells[] = {Cell::cube(60.0), Cell::open(),
                          Cell::from_matrix({{{60.0, 0, 0}, {20.0, 55.0, 0}, {-10.0, 15.0, 58.0}}})};
    const auto p = random_points(20000, 60.0, 3);
    for (const Cell& cell : cells) {
        const auto order = curve_order(p, cell);
        ASSERT_TRUE(is_permutation(order, p.size()));
        std::vector<std::uint32_t> given(p.size());
        std::iota(given.begin(), given.end(), 0u);
        EXPECT_LT(mean_step(p, order, cell), 0.15 * mean_step(p, given, cell));
    }
}

TEST(CurveOrder, PeriodicImagesShareTheirPlaceTiesAndOddPointsKeepTheirOrder) {
    const Cell cell = Cell::cube(10.0);
    // Point 1 is point 0 moved by whole cell vectors; point 2 sits in the
    // same step as point 0; point 3 is not a number and goes last; point 4
    // sits near the far corner.
    const std::vector<Vec3> p{{0.001, 0.001, 0.001},
                              {20.001, -9.999, 30.001},
                              {0.002, 0.002, 0.002},
                              {std::nan(""), 0.0, 0.0},
                              {9.99, 9.99, 9.99},
                              {5.0, 5.0, 5.0}};
    const auto order = curve_order(p, cell);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{0, 1, 2, 5, 4, 3}));
    // Open cell: the bounding box of the finite points, the far point last
    // of them; a single point or none.
    const auto open = curve_order(std::vector<Vec3>{{1.0, 1.0, 1.0}, {-3.0, 0.0, 2.0}, {0.0, 0.0, 0.0}}, Cell::open());
    EXPECT_EQ(open, (std::vector<std::uint32_t>{1, 2, 0}));
    EXPECT_EQ(curve_order(std::vector<Vec3>{{1.0, 2.0, 3.0}}, Cell::open()), std::vector<std::uint32_t>{0});
    EXPECT_TRUE(curve_order(std::vector<Vec3>{}, cell).empty());
}
