#include "spatial/distance_kernel.hpp"

#include <cmath>
#include <cstdint>

#include "core/geometry.hpp"
#include "core/simd.hpp"

// The loops below work on four lanes (core/simd.hpp), each lane giving the
// scalar result exactly; the public functions are built for the baseline
// instruction set and for AVX2, the detail ones for the baseline only.

namespace zelt {

namespace {

using simd::Double4;
using simd::load4;
using simd::round_half_away4;
using simd::store4;

// Lengths (Root) or squared lengths. The cell and the point are copied into
// locals first: `out` may alias anything reachable through a reference, so
// reading them through `cell` and `p` would reload and broadcast all 21
// numbers on every pass of the loop.
template <bool Root>
ZELT_SIMD_INLINE void distances_body(const Cell& cell, const Vec3& p, const double* x, const double* y,
                                     const double* z, std::size_t n, double* out) {
    const Mat3 h = cell.matrix;
    const Mat3 inv = cell.inverse;
    const double px = p[0], py = p[1], pz = p[2];
    std::size_t k = 0;
    if (!cell.periodic) {
        // Without periodicity the minimum image is the plain difference.
        for (; k < n; ++k) {
            const double dx = px - x[k], dy = py - y[k], dz = pz - z[k];
            const double d2 = dx * dx + dy * dy + dz * dz;
            out[k] = Root ? std::sqrt(d2) : d2;
        }
        return;
    }
    // Same expressions, in the same order, as minimum_image.
    for (; k + 4 <= n; k += 4) {
        const Double4 dx = px - load4(x + k), dy = py - load4(y + k), dz = pz - load4(z + k);
        Double4 s0 = dx * inv[0][0] + dy * inv[1][0] + dz * inv[2][0];
        Double4 s1 = dx * inv[0][1] + dy * inv[1][1] + dz * inv[2][1];
        Double4 s2 = dx * inv[0][2] + dy * inv[1][2] + dz * inv[2][2];
        s0 -= round_half_away4(s0);
        s1 -= round_half_away4(s1);
        s2 -= round_half_away4(s2);
        const Double4 ex = s0 * h[0][0] + s1 * h[1][0] + s2 * h[2][0];
        const Double4 ey = s0 * h[0][1] + s1 * h[1][1] + s2 * h[2][1];
        const Double4 ez = s0 * h[0][2] + s1 * h[1][2] + s2 * h[2][2];
        const Double4 d2 = ex * ex + ey * ey + ez * ez;
        if constexpr (Root) {
            store4(out + k, simd::sqrt4(d2));
        } else {
            store4(out + k, d2);
        }
    }
    for (; k < n; ++k) {
        const double d2 = minimum_image_distance_sq(cell, Vec3{px, py, pz}, Vec3{x[k], y[k], z[k]});
        out[k] = Root ? std::sqrt(d2) : d2;
    }
}

// Packed where the compiler may drop errno (-fno-math-errno).
ZELT_SIMD_INLINE void sqrt_body(double* v, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) v[k] = std::sqrt(v[k]);
}

}  // namespace

namespace distance_kernel_detail {
void minimum_image_distances_sq_baseline(const Cell& cell, const Vec3& p, const double* x, const double* y,
                                         const double* z, std::size_t n, double* out) {
    distances_body<false>(cell, p, x, y, z, n, out);
}
void minimum_image_distances_baseline(const Cell& cell, const Vec3& p, const double* x, const double* y,
                                      const double* z, std::size_t n, double* out) {
    distances_body<true>(cell, p, x, y, z, n, out);
}
void sqrt_in_place_baseline(double* v, std::size_t n) { sqrt_body(v, n); }
}  // namespace distance_kernel_detail

ZELT_SIMD_CLONES void minimum_image_distances_sq(const Cell& cell, const Vec3& p, const double* x, const double* y,
                                                 const double* z, std::size_t n, double* out) {
    distances_body<false>(cell, p, x, y, z, n, out);
}

ZELT_SIMD_CLONES void minimum_image_distances(const Cell& cell, const Vec3& p, const double* x, const double* y,
                                              const double* z, std::size_t n, double* out) {
    distances_body<true>(cell, p, x, y, z, n, out);
}

ZELT_SIMD_CLONES void sqrt_in_place(double* v, std::size_t n) { sqrt_body(v, n); }

}  // namespace zelt
