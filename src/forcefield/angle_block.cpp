#include "forcefield/angle_block.hpp"

#include <cmath>

#include "core/simd.hpp"

namespace zelt::forcefield::detail {

namespace {

// angle_term written lane-wise without branches, operation for operation in
// the same order (no fused multiply-add, so every rounding is the same):
// std::min(x, y) is "y < x ? y : x" and std::clamp(v, -1, 1) is
// "v < -1 ? -1 : 1 < v ? 1 : v". Lanes whose term does not apply compute
// harmless garbage that is not used.
ZELT_SIMD_CLONES void angle_lanes(AngleBlock& b, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
        const double ax = b.a[0][k], ay = b.a[1][k], az = b.a[2][k];
        const double bx = b.b[0][k], by = b.b[1][k], bz = b.b[2][k];
        const double la = std::sqrt(ax * ax + ay * ay + az * az);
        const double lb = std::sqrt(bx * bx + by * by + bz * bz);
        const double shorter = lb < la ? lb : la;
        b.present[k] = !(shorter < 1e-6);
        const double raw = (ax * bx + ay * by + az * bz) / (la * lb);
        const double c = raw < -1.0 ? -1.0 : 1.0 < raw ? 1.0 : raw;
        const double p0 = b.poly[0][k], p1 = b.poly[1][k], p2 = b.poly[2][k], p3 = b.poly[3][k],
                     p4 = b.poly[4][k];
        b.energy[k] = p0 + c * (p1 + c * (p2 + c * (p3 + c * p4)));
        const double de_dc = p1 + c * (2.0 * p2 + c * (3.0 * p3 + c * 4.0 * p4));
        const double lab = la * lb;
        const double cab = 1.0 / lab, ca = c / (la * la), cb = c / (lb * lb);
        const double w = -de_dc;
        for (int x = 0; x < 3; ++x) {
            const double fa = w * (cab * b.b[x][k] - ca * b.a[x][k]);
            const double fb = w * (cab * b.a[x][k] - cb * b.b[x][k]);
            b.force[0][x][k] = fa;
            b.force[1][x][k] = -(fa + fb);
            b.force[2][x][k] = fb;
        }
    }
}

}  // namespace

void compute_angle_block(AngleBlock& b, std::size_t n) { angle_lanes(b, n); }

}  // namespace zelt::forcefield::detail
