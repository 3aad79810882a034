// Four double lanes in the compiler's generic vector types, and the one way
// the vector kernels are built for more than one instruction set.
//
// Every operation here is the IEEE operation of the scalar code applied lane
// by lane: no fused multiply-add (the build has -ffp-contract=off, and the
// AVX2 build does not enable FMA), no reassociation. A kernel written with
// these types therefore gives, in each lane, exactly the number of its
// one-at-a-time formula. Comparisons (a < b, a == b, ...) give a Mask4 with
// all bits set in the lanes where they hold; `!(a <= b)` is written
// `~(a <= b)` and is true in a lane where either side is not a number.
//
// ZELT_SIMD_CLONES on a kernel compiles it twice on x86, for the baseline
// instruction set and for AVX2, and the loader picks the one the processor
// runs. The helpers below are always inlined, so they take the instruction
// set of the kernel they are used in. A built kernel takes and returns no
// vectors, and passes none by value to a function of its own file either:
// the vector code goes in an always-inlined body that the kernel calls with
// pointers and numbers (clang refuses a vector passed between functions
// built for different instruction sets, inlined or not). sqrt4 is packed into one instruction
// only where the file is compiled with -fno-math-errno (CMakeLists.txt).
#pragma once

#include <cmath>
#include <cstdint>

// The vector types never cross a call boundary (the helpers are always
// inlined), so the warning about their argument-passing convention does not
// apply. GCC reports it at the end of the file, which is why it stays off
// for the rest of the including file (GCC's one-line note about the
// convention's history in GCC 4.6 is not a warning and cannot be turned off).
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#if (defined(__x86_64__) || defined(__i386__)) && !defined(ZELT_SIMD_NO_CLONES)
#define ZELT_SIMD_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZELT_SIMD_CLONES
#endif

#define ZELT_SIMD_INLINE [[gnu::always_inline]] inline

namespace zelt::simd {

using Double4 = double __attribute__((vector_size(32)));
using Mask4 = std::int64_t __attribute__((vector_size(32)));

ZELT_SIMD_INLINE Double4 load4(const double* p) {
    Double4 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

ZELT_SIMD_INLINE void store4(double* p, Double4 v) { __builtin_memcpy(p, &v, sizeof v); }

ZELT_SIMD_INLINE Double4 splat4(double v) { return Double4{v, v, v, v}; }

// Lane k is a[k] where m[k] is set, b[k] elsewhere.
ZELT_SIMD_INLINE Double4 select(Mask4 m, Double4 a, Double4 b) { return m ? a : b; }

// v where m is set, +0 elsewhere (whatever v holds there, a NaN included).
ZELT_SIMD_INLINE Double4 keep(Double4 v, Mask4 m) { return (Double4)((Mask4)v & m); }

// Whether any (every) lane of m is set.
ZELT_SIMD_INLINE bool any(Mask4 m) {
    const Mask4 s = m | __builtin_shufflevector(m, m, 2, 3, 0, 1);
    return (s[0] | s[1]) != 0;
}

ZELT_SIMD_INLINE bool all(Mask4 m) {
    const Mask4 s = m & __builtin_shufflevector(m, m, 2, 3, 0, 1);
    return (s[0] & s[1]) != 0;
}

// out[k] = 1 where m[k] is set, 0 elsewhere.
ZELT_SIMD_INLINE void store_flags(char* out, Mask4 m) {
    for (int k = 0; k < 4; ++k) out[k] = static_cast<char>(m[k] & 1);
}

// (v0 + v1) + (v2 + v3).
ZELT_SIMD_INLINE double horizontal_sum(Double4 v) { return (v[0] + v[1]) + (v[2] + v[3]); }

// std::sqrt on every lane, correctly rounded.
ZELT_SIMD_INLINE Double4 sqrt4(Double4 v) {
    Double4 r;
    for (int k = 0; k < 4; ++k) r[k] = std::sqrt(v[k]);
    return r;
}

// round_half_away (geometry.hpp) on every lane, with masks in place of the
// scalar form's branches.
ZELT_SIMD_INLINE Double4 round_half_away4(Double4 x) {
    const Double4 two52 = splat4(4503599627370496.0);
    const Mask4 magnitude = {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX};
    const Double4 a = (Double4)((Mask4)x & magnitude);
    Double4 r = (a + two52) - two52;
    r += keep(splat4(1.0), (a - r) == splat4(0.5));
    const Double4 signed_r = (Double4)((Mask4)r | ((Mask4)x & ~magnitude));
    return select(a < two52, signed_r, x);
}

}  // namespace zelt::simd
