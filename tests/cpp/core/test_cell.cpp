#include <gtest/gtest.h>

#include "core/cell.hpp"

using namespace zelt;

TEST(Cell, MinimumImage) {
    // A diagonal box: points 0.5 and 9.5 apart by one across the face.
    const Cell box = Cell::cube(10.0);
    EXPECT_DOUBLE_EQ(box.distance_vector({0.5, 0, 0}, {9.5, 0, 0})[0], 1.0);
    EXPECT_DOUBLE_EQ(box.distance_vector({4, 0, 0}, {0, 0, 0})[0], 4.0);

    // Half a lattice vector rounds away from zero.
    const Cell tri = Cell::from_matrix(Mat3{{{10, 0, 0}, {5, 10, 0}, {0, 0, 10}}});
    const Vec3 half = tri.distance_vector({5, 0, 0}, {0, 0, 0});
    EXPECT_NEAR(half[0], -5.0, 1e-12);
    EXPECT_NEAR(half[1], 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(box.minimum_image({-5, 0, 0})[0], 5.0);
    // A whole number of lattice vectors vanishes; b = (5, 10, 0) is a lattice vector.
    const Vec3 d = tri.distance_vector({12.3, 20.1, -9.8}, {0, 0, 0});
    const Vec3 expect{2.3, 0.1, 0.2};
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(d[k], expect[k], 1e-9) << k;

    // Without periodicity the difference is left as it is.
    EXPECT_EQ(Cell::open().distance_vector({100, 0, 0}, {0, 0, 0})[0], 100.0);
    EXPECT_FALSE(Cell::open().periodic);
}

TEST(Cell, InverseFractionalAndVolume) {
    const Mat3 h{{{9, 1, 0.5}, {2, 11, -1}, {0.3, 0.7, 12}}};
    const Cell cell = Cell::from_matrix(h);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double v = 0.0;
            for (int k = 0; k < 3; ++k) v += h[r][k] * cell.inverse[k][c];
            EXPECT_NEAR(v, r == c ? 1.0 : 0.0, 1e-14) << r << c;
        }
    const Vec3 p{3.0, -4.5, 7.25};
    const Vec3 back = cell.to_cartesian(cell.to_fractional(p));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], p[k], 1e-12);
    // The fractional coordinates of a lattice vector are a unit vector.
    const Vec3 b = cell.to_fractional(h[1]);
    EXPECT_NEAR(b[0], 0.0, 1e-14);
    EXPECT_NEAR(b[1], 1.0, 1e-14);
    EXPECT_NEAR(b[2], 0.0, 1e-14);
    EXPECT_NEAR(cell.volume(), std::fabs(determinant(h)), 0.0);
    EXPECT_DOUBLE_EQ(Cell::cube(3.0).volume(), 27.0);
    // A singular matrix is kept; its inverse is not finite.
    const Cell flat = Cell::from_matrix(Mat3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 0}}});
    EXPECT_EQ(flat.volume(), 0.0);
    EXPECT_FALSE(std::isfinite(flat.inverse[0][0]) && std::isfinite(flat.inverse[2][2]));
}

TEST(Cell, Wrap) {
    const Cell box = Cell::cube(10.0);
    EXPECT_EQ(box.wrap({-1, 10, 25}), (Vec3{9, 0, 5}));
    // A tiny negative coordinate plus one rounds to exactly one cell edge:
    // that is the opposite face, so the image is at 0.
    EXPECT_EQ(box.wrap({-1e-17, 0, 0})[0], 0.0);
    const Cell tri = Cell::from_matrix(Mat3{{{10, 0, 0}, {5, 10, 0}, {0, 0, 10}}});
    for (const Vec3& p : {Vec3{-3, 12, 31}, Vec3{14.9, -0.1, 5}, Vec3{1e5, -1e5, 3}}) {
        const Vec3 s = tri.to_fractional(tri.wrap(p));
        for (int k = 0; k < 3; ++k) {
            EXPECT_GE(s[k], 0.0);
            EXPECT_LT(s[k], 1.0 + 1e-12);
        }
        // The same point up to a lattice vector.
        const Vec3 d = tri.distance_vector(tri.wrap(p), p);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(d[k], 0.0, 1e-9);
    }
}
