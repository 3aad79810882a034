#include "core/rotation.hpp"

#include <cmath>
#include <numbers>

#include "core/cell.hpp"

namespace zelt {
namespace {

Mat3 product(const Mat3& a, const Mat3& b) {
    Mat3 out{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) out[i][j] += a[i][k] * b[k][j];
    return out;
}

}  // namespace

bool is_rotation(const Mat3& m) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (!(std::abs(dot(m[i], m[j]) - (i == j ? 1.0 : 0.0)) < 1e-6)) return false;
    return determinant(m) > 0.0;
}

Mat3 rotation_from_degrees(const Vec3& degrees) {
    const double x = degrees[0] * std::numbers::pi / 180.0, y = degrees[1] * std::numbers::pi / 180.0,
                 z = degrees[2] * std::numbers::pi / 180.0;
    const Mat3 rx{{{1, 0, 0}, {0, std::cos(x), -std::sin(x)}, {0, std::sin(x), std::cos(x)}}};
    const Mat3 ry{{{std::cos(y), 0, std::sin(y)}, {0, 1, 0}, {-std::sin(y), 0, std::cos(y)}}};
    const Mat3 rz{{{std::cos(z), -std::sin(z), 0}, {std::sin(z), std::cos(z), 0}, {0, 0, 1}}};
    return product(rz, product(ry, rx));
}

}  // namespace zelt
