// The real-space Ewald pair four pairs at a time, for the vector pair loop:
// exp by range reduction and a polynomial, and erfc(x) = g(x) exp(-x²)
// with g(x) = exp(x²) erfc(x) from Taylor polynomials about the centres of
// short intervals (g' = 2x g - 2/√π gives their coefficients from g at the
// centre). Both agree with the library functions to within a few units in
// the 14th digit; coulomb_factor<ewald> (interactions.hpp) stays the
// reference, with the library functions.
#pragma once

#include <cstdint>

#include "core/simd.hpp"
#include "forcefield/interactions.hpp"

namespace zelt::forcefield::detail {

// g on [0, x_max) in `intervals` pieces of equal width, each a polynomial of
// `degree` in the distance from the piece's centre.
struct ErfcTable {
    static constexpr int intervals = 128;
    static constexpr double x_max = 8.0;
    static constexpr double per_unit = intervals / x_max;
    static constexpr int degree = 9;
    double coef[intervals][degree + 1];  // coef[i][k]: of (x - centre)^k
    double centre[intervals];
};

// Built on first use.
const ErfcTable& erfc_table();

// exp on every lane of x in [-700, 0] (lanes below -700 give exp(-700)).
ZELT_SIMD_INLINE simd::Double4 exp4(simd::Double4 x) {
    using simd::Double4;
    using simd::Mask4;
    const Double4 low = simd::splat4(-700.0);
    x = simd::select(x < low, low, x);
    const Double4 shifter = simd::splat4(6755399441055744.0);  // 1.5 · 2^52: rounds to an integer
    const Double4 t = x * 1.4426950408889634 + shifter;
    const Double4 n = t - shifter;
    // x - n ln 2 in two parts (ln 2's high part has trailing zero bits, so n times it is exact).
    const Double4 r = (x - n * 0.6931471803691238) - n * 1.9082149292705877e-10;
    Double4 p = simd::splat4(1.0 / 6227020800.0);  // 1/13!
    p = p * r + 1.0 / 479001600.0;
    p = p * r + 1.0 / 39916800.0;
    p = p * r + 1.0 / 3628800.0;
    p = p * r + 1.0 / 362880.0;
    p = p * r + 1.0 / 40320.0;
    p = p * r + 1.0 / 5040.0;
    p = p * r + 1.0 / 720.0;
    p = p * r + 1.0 / 120.0;
    p = p * r + 1.0 / 24.0;
    p = p * r + 1.0 / 6.0;
    p = p * r + 0.5;
    p = p * r + 1.0;
    p = p * r + 1.0;
    // 2^n from its exponent bits.
    const Mask4 k = (Mask4)t - (Mask4)shifter;
    const Double4 scale = (Double4)((k + 1023) << 52);
    return p * scale;
}

// Energy and force factor of the real-space Ewald pair on every lane:
// kqq erfc(αr)/r and kqq (erfc(αr)/r + 2α/√π exp(-α²r²)) / r², with
// r = √r2 and `r` given. Lanes beyond αr = x_max take the library
// functions. Lanes not in `in` are not used (and may hold anything).
ZELT_SIMD_INLINE void ewald4(simd::Double4 kqq, simd::Double4 r2, simd::Double4 r, simd::Mask4 in, double alpha,
                             const ErfcTable& table, simd::Double4& energy, simd::Double4& factor) {
    using simd::Double4;
    const Double4 x = alpha * r;
    Double4 u, g = {};
    int index[4];
    for (int l = 0; l < 4; ++l) {
        const double scaled = x[l] * ErfcTable::per_unit;
        index[l] = scaled >= 0.0 && scaled < ErfcTable::intervals ? static_cast<int>(scaled) : 0;
        u[l] = x[l] - table.centre[index[l]];
    }
    for (int k = ErfcTable::degree; k >= 0; --k) {
        const Double4 c = {table.coef[index[0]][k], table.coef[index[1]][k], table.coef[index[2]][k],
                           table.coef[index[3]][k]};
        g = g * u + c;
    }
    const Double4 ex = exp4(-(alpha * alpha) * r2);
    const Double4 inv_r = 1.0 / r;
    const Double4 over_r = (g * ex) * inv_r;
    energy = kqq * over_r;
    factor = (kqq * (over_r + (CoulombConstants::two_over_sqrt_pi * alpha) * ex)) * (inv_r * inv_r);
    const simd::Mask4 far = in & (x >= ErfcTable::x_max);
    if (simd::any(far))
        for (int l = 0; l < 4; ++l)
            if (far[l]) {
                const PairFactor p =
                    coulomb_factor<CoulombKernel::ewald>(kqq[l], r2[l], CoulombConstants::ewald(alpha));
                energy[l] = p.energy;
                factor[l] = p.factor;
            }
}

}  // namespace zelt::forcefield::detail
