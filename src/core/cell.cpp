#include "core/cell.hpp"

namespace zelt {

double determinant(const Mat3& m) {
    const double a0 = m[0][0], a1 = m[0][1], a2 = m[0][2];
    const double b0 = m[1][0], b1 = m[1][1], b2 = m[1][2];
    const double c0 = m[2][0], c1 = m[2][1], c2 = m[2][2];
    return c0 * (a1 * b2 - a2 * b1) + c1 * (a2 * b0 - a0 * b2) + c2 * (a0 * b1 - a1 * b0);
}

Mat3 invert(const Mat3& m) {
    const double a0 = m[0][0], a1 = m[0][1], a2 = m[0][2];
    const double b0 = m[1][0], b1 = m[1][1], b2 = m[1][2];
    const double c0 = m[2][0], c1 = m[2][1], c2 = m[2][2];
    const double r = 1.0 / determinant(m);
    Mat3 inv;
    inv[0] = {(b1 * c2 - b2 * c1) * r, (a2 * c1 - a1 * c2) * r, (a1 * b2 - a2 * b1) * r};
    inv[1] = {(b2 * c0 - b0 * c2) * r, (a0 * c2 - a2 * c0) * r, (a2 * b0 - a0 * b2) * r};
    inv[2] = {(b0 * c1 - b1 * c0) * r, (a1 * c0 - a0 * c1) * r, (a0 * b1 - a1 * b0) * r};
    return inv;
}

Mat3 cubic_cell(double edge) {
    Mat3 c{};
    c[0][0] = c[1][1] = c[2][2] = edge;
    return c;
}

Mat3 reduced_basis(const Mat3& m) {
    for (const auto& row : m)
        for (const double x : row)
            if (!std::isfinite(x)) return m;
    const double det = determinant(m);
    if (!(std::fabs(det) > 0.0) || !std::isfinite(det)) return m;
    // A replacement must shorten a row by more than rounding, so that ties
    // (a hexagonal cell's equal vectors) leave the basis as it is.
    const auto shorter = [&](const Vec3& candidate, const Vec3& row) {
        return norm2(candidate) < norm2(row) * (1.0 - 1e-12);
    };
    Mat3 b = m;
    // Every accepted step shortens a row, so the loop ends; the bound only
    // guards against arithmetic that does not behave.
    for (int pass = 0; pass < 1000; ++pass) {
        bool changed = false;
        // Size reduction: the multiple of another row that brings a row
        // closest to the plane perpendicular to it.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                if (i == j) continue;
                const double k = std::round(dot(b[i], b[j]) / norm2(b[j]));
                if (k == 0.0 || !std::isfinite(k)) continue;
                const Vec3 candidate = b[i] - k * b[j];
                if (shorter(candidate, b[i])) {
                    b[i] = candidate;
                    changed = true;
                }
            }
        // Then sums and differences with both other rows.
        for (int i = 0; i < 3; ++i) {
            const int j = (i + 1) % 3, k = (i + 2) % 3;
            for (const double sj : {-1.0, 0.0, 1.0})
                for (const double sk : {-1.0, 0.0, 1.0}) {
                    if (sj == 0.0 && sk == 0.0) continue;
                    const Vec3 candidate = b[i] + sj * b[j] + sk * b[k];
                    if (shorter(candidate, b[i])) {
                        b[i] = candidate;
                        changed = true;
                    }
                }
        }
        if (!changed) break;
    }
    return b;
}

std::array<double, 3> Cell::widths() const {
    const Vec3 a = matrix[0], b = matrix[1], c = matrix[2];
    const double v = volume();
    const auto across = [v](const Vec3& u, const Vec3& w) {
        const Vec3 n = cross(u, w);
        return v / std::sqrt(dot(n, n));
    };
    return {across(b, c), across(c, a), across(a, b)};
}

Vec3 Cell::wrap(const Vec3& r) const {
    Vec3 f = to_fractional(r);
    for (double& x : f) {
        x -= std::trunc(x);
        if (x < 0.0) x += 1.0;
        if (x >= 1.0) x = 0.0;
    }
    return to_cartesian(f);
}

}  // namespace zelt
