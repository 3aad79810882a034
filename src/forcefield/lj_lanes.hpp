// lj_factor (interactions.hpp) four pairs at a time, for the vector pair
// loops (the listed pairs of a small molecule, the cluster pairs).
#pragma once

#include "core/simd.hpp"
#include "forcefield/interactions.hpp"

namespace zelt::forcefield::detail {

using simd::Double4;
using simd::Mask4;

// lj_factor's arithmetic four pairs at a time, operation for operation (no
// fused multiply-add, so every rounding is the same). std::max(a, b) is
// "a < b ? b : a" and std::clamp(v, lo, hi) is "v < lo ? lo : hi < v ? hi :
// v", which the compare-and-select pairs reproduce for every input, NaN
// included. The switching shell is computed for every lane and selected
// into those within it (a branch on it mispredicts more often than not in
// a liquid's pair loop), or only when a lane is in it (Shell false); the
// division by r below the floor only when a lane needs it.
struct LjLanes {
    Double4 r_on, inv_width, floor, lo, hi;
};

ZELT_SIMD_INLINE LjLanes lj_lanes(double cutoff, const ForceLimits& limits) {
    const double r_on = 0.9 * cutoff;
    return {simd::splat4(r_on), simd::splat4(1.0 / (cutoff - r_on)), simd::splat4(limits.lj_floor),
            simd::splat4(-limits.lj_force), simd::splat4(limits.lj_force)};
}

// `Shell` false computes the switching shell only when a lane is in it:
// better where most pairs are short of it (the pairs of a small molecule),
// worse in a liquid's pair loop.
template <bool Shell = true>
ZELT_SIMD_INLINE void lj4(const LjLanes& c, Double4 r2, Double4 vx, Double4 vd, Double4& energy, Double4& factor) {
    const Double4 r = simd::sqrt4(r2);
    const Double4 floor = c.floor * vx;
    const Double4 r_eff = simd::select(r < floor, floor, r);
    const Double4 inv = 1.0 / r_eff;
    const Double4 s = vx * inv;
    const Double4 s2 = s * s;
    const Double4 g = (s2 * s2) * s2;
    const Double4 gg = g * g;
    Double4 e = vd * (gg - 2.0 * g);
    Double4 w = ((12.0 * vd) * inv) * (gg - g);
    const Mask4 switching = r_eff > c.r_on;
    if (Shell || simd::any(switching)) {  // the switching shell
        const Double4 t = (r_eff - c.r_on) * c.inv_width;
        const Double4 t2 = t * t;
        const Double4 t3 = t2 * t;
        const Double4 sw = ((1.0 - 10.0 * t3) + (15.0 * t3) * t) - (6.0 * t3) * t2;
        const Double4 dsw = ((60.0 * t3 - 30.0 * t2) - (30.0 * t3) * t) * c.inv_width;
        w = simd::select(switching, w * sw - e * dsw, w);
        e = simd::select(switching, e * sw, e);
    }
    w = simd::select(w < c.lo, c.lo, w);
    w = simd::select(c.hi < w, c.hi, w);
    energy = e;
    factor = w * inv;
    const Mask4 plain = r_eff == r;
    if (!simd::all(plain)) factor = simd::select(plain, factor, w / r);
}

}  // namespace zelt::forcefield::detail
