// The interaction terms of the force field: bond stretch, angle bend,
// torsion, inversion, the switched Lennard-Jones pair and the Coulomb pair
// kernels of the electrostatic methods (forcefield/coulomb.hpp). Each is a pure
// function of minimum-image difference vectors and the derived constants;
// an empty result means the term does not apply (degenerate geometry).
// Force evaluation computes the constants once per system and calls these
// kernels (or lane-wise copies of them) in its loops.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "forcefield/derived.hpp"
#include "forcefield/params.hpp"
#include "core/vec3.hpp"

namespace zelt::forcefield {

// Energy and the force on the first atom; the second atom gets its negative.
struct PairTerm {
    double energy;
    Vec3 force;
};

// Energy and the forces on end atom a, centre c and end atom b.
struct AngleTerm {
    double energy;
    std::array<Vec3, 3> forces;
};

// Energy and the forces on i, j, k, l along the chain i–j–k–l.
struct TorsionTerm {
    double energy;
    std::array<Vec3, 4> forces;
};

// Energy and the forces on the first neighbour, the centre, the second
// neighbour and the out-of-plane neighbour.
struct InversionTerm {
    double energy;
    std::array<Vec3, 4> forces;
};

// The bounds that let an overlapping start come apart during relaxation:
// bond forces at most 1000 and non-bonded forces at most 500 kcal/mol/Å,
// and the non-bonded distance raised to 0.4 x_ij where it is shorter. The
// energies and forces of a plain evaluation have none of them (`exact`).
struct ForceLimits {
    double bond_force;
    double lj_force;
    double lj_floor;  // fraction of x_ij

    static constexpr ForceLimits exact() {
        return {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), 0.0};
    }
    static constexpr ForceLimits relaxation() { return {1000.0, 500.0, 0.4}; }
};

// ---- kernels -------------------------------------------------------------

// Harmonic stretch of d = r_i - r_j.
inline std::optional<PairTerm> bond_term(const BondConstants& c, const Vec3& d, double limit) {
    const double r = norm(d);
    if (r < 1e-6) return std::nullopt;
    const double dr = r - c.r0;
    const double w = std::clamp(-c.k * dr, -limit, limit);
    return PairTerm{0.5 * c.k * dr * dr, (w / r) * d};
}

// The angle term between the arms r_a - r_c and r_b - r_c: a polynomial in
// c = cos θ (clamped to [-1, 1]), whose gradient needs no division by sin θ.
inline std::optional<AngleTerm> angle_term(const AngleConstants& k, const Vec3& arm_a, const Vec3& arm_b) {
    const double la = norm(arm_a);
    const double lb = norm(arm_b);
    if (std::min(la, lb) < 1e-6) return std::nullopt;
    const double c = std::clamp(dot(arm_a, arm_b) / (la * lb), -1.0, 1.0);
    const auto& p = k.poly;
    const double energy = p[0] + c * (p[1] + c * (p[2] + c * (p[3] + c * p[4])));
    const double de_dc = p[1] + c * (2.0 * p[2] + c * (3.0 * p[3] + c * 4.0 * p[4]));
    const double lab = la * lb;
    const Vec3 fa = -de_dc * ((1.0 / lab) * arm_b - (c / (la * la)) * arm_a);
    const Vec3 fb = -de_dc * ((1.0 / lab) * arm_a - (c / (lb * lb)) * arm_b);
    return AngleTerm{energy, {fa, -(fa + fb), fb}};
}

// Inversion of a centre J with neighbours I, K and the out-of-plane L:
// a = r_I - r_J, b = r_K - r_J, l = r_L - r_J. With the plane's normal
// m = a × b, sin ω = m · l / (|m| |l|) and cos ω = √(1 - sin² ω).
inline std::optional<InversionTerm> inversion_term(const InversionConstants& k, const Vec3& a, const Vec3& b,
                                                   const Vec3& l) {
    const Vec3 m = cross(a, b);
    const double lm = norm(m);
    const double ll = norm(l);
    if (lm < 1e-9 || ll < 1e-6) return std::nullopt;
    const double s = std::clamp(dot(m, l) / (lm * ll), -1.0, 1.0);
    const double cos_w = std::sqrt(std::max(1.0 - s * s, 0.0));
    const double energy = k.k * (k.c0 + k.c1 * cos_w + k.c2 * (1.0 - 2.0 * s * s));
    // dE/d(sin ω); cos ω kept off zero where the bond stands on the plane.
    const double de_ds = k.k * (-k.c1 * s / std::max(cos_w, 1e-8) - 4.0 * k.c2 * s);
    const Vec3 ds_dl = (1.0 / (lm * ll)) * m - (s / (ll * ll)) * l;
    const Vec3 ds_dm = (1.0 / (lm * ll)) * l - (s / (lm * lm)) * m;
    const Vec3 fi = -de_ds * cross(b, ds_dm);
    const Vec3 fk = -de_ds * cross(ds_dm, a);
    const Vec3 fl = -de_ds * ds_dl;
    return InversionTerm{energy, {fi, -(fi + fk + fl), fk, fl}};
}

// cos(nφ) and sin(nφ) of the angle φ of the point (x, y), which need not be
// of unit length. For the periodicities of the torsion term (1, 2, 3 and 6)
// they follow from cos φ and sin φ of the unit vector by the multiple-angle
// formulas, agreeing with the trigonometric functions of n·atan2(y, x) to
// rounding; any other n takes the trigonometric functions.
inline std::array<double, 2> cos_sin_multiple(double x, double y, int n) {
    if (n != 1 && n != 2 && n != 3 && n != 6) {
        const double phi = std::atan2(y, x);
        return {std::cos(n * phi), std::sin(n * phi)};
    }
    const double inv = 1.0 / std::sqrt(x * x + y * y);
    const double c1 = x * inv;
    const double s1 = y * inv;
    if (n == 1) return {c1, s1};
    if (n == 2) return {(c1 - s1) * (c1 + s1), 2.0 * s1 * c1};
    const double c3 = c1 * (4.0 * c1 * c1 - 3.0);
    const double s3 = s1 * (3.0 - 4.0 * s1 * s1);
    if (n == 3) return {c3, s3};
    return {(c3 - s3) * (c3 + s3), 2.0 * s3 * c3};
}

// Cosine torsion about b2 with b1 = r_j - r_i, b2 = r_k - r_j, b3 = r_l - r_k.
// With the plane normals n1 = b1 × b2 and n2 = b2 × b3, the dihedral φ is
// the angle of the point (n1 · n2, (n1 × b2) · n2 / |b2|); as n2 ⊥ b2 the
// second coordinate is -|b2| (b1 · n2), and both share the factor
// |n1| |n2| that cos_sin_multiple divides out.
inline std::optional<TorsionTerm> torsion_term(const TorsionConstants& c, const Vec3& b1, const Vec3& b2,
                                               const Vec3& b3) {
    const Vec3 n1 = cross(b1, b2);
    const Vec3 n2 = cross(b2, b3);
    const double n1_sq = norm2(n1);
    const double n2_sq = norm2(n2);
    if (std::min(n1_sq, n2_sq) < 1e-9) return std::nullopt;
    const double b2_sq = norm2(b2);
    const double b2_len = std::sqrt(b2_sq);
    const auto [cos_m, sin_m] = cos_sin_multiple(dot(n1, n2), -b2_len * dot(b1, n2), c.periodicity);
    const double m = c.periodicity;
    const double half_v = 0.5 * c.barrier;
    const double energy = half_v * (1.0 - c.phase * cos_m);
    const double g = half_v * m * c.phase * sin_m * b2_len;
    const Vec3 fi = (-g / n1_sq) * n1;
    const Vec3 fl = (g / n2_sq) * n2;
    const double inv_b2_sq = 1.0 / b2_sq;
    const double a = dot(b1, b2) * inv_b2_sq;
    const double q = dot(b3, b2) * inv_b2_sq;
    const Vec3 fj = q * fl - (1.0 + a) * fi;
    const Vec3 fk = -(fi + fj + fl);
    return TorsionTerm{energy, {fi, fj, fk, fl}};
}

// Energy of a pair and the factor that turns its difference vector d into
// the force on the first atom.
struct PairFactor {
    double energy;
    double factor;
};

// Switched Lennard-Jones at squared distance r2 (within the cutoff, above
// 1e-6). The well (x, d) includes the exclusion scale; `cutoff` is
// √cutoff_squared. One division serves the common case (beyond the floor
// of 0.4 x and short of the switching shell): s and the force both use
// 1 / r_eff, which is 1 / r there.
inline PairFactor lj_factor(const PairConstants& c, double r2, double cutoff, const ForceLimits& limits) {
    const double r = std::sqrt(r2);
    const double r_eff = std::max(r, limits.lj_floor * c.x);
    const double inv = 1.0 / r_eff;
    const double s = c.x * inv;
    const double s2 = s * s;
    const double g = s2 * s2 * s2;
    double energy = c.d * (g * g - 2.0 * g);
    double w = 12.0 * c.d * inv * (g * g - g);
    const double r_on = 0.9 * cutoff;
    if (r_eff > r_on) {
        const double inv_width = 1.0 / (cutoff - r_on);
        const double t = (r_eff - r_on) * inv_width;
        const double t2 = t * t;
        const double t3 = t2 * t;
        const double sw = 1.0 - 10.0 * t3 + 15.0 * t3 * t - 6.0 * t3 * t2;
        const double dsw = (60.0 * t3 - 30.0 * t2 - 30.0 * t3 * t) * inv_width;
        w = w * sw - energy * dsw;
        energy *= sw;
    }
    w = std::clamp(w, -limits.lj_force, limits.lj_force);
    return {energy, r_eff == r ? w * inv : w / r};
}

// The same for a pair with difference vector d and r2 = |d|², empty
// outside the cutoff and at coincidence.
inline std::optional<PairTerm> lj_term(const PairConstants& c, const Vec3& d, double r2, double cutoff_squared,
                                       double cutoff, const ForceLimits& limits) {
    if (!(r2 < cutoff_squared && r2 > 1e-6)) return std::nullopt;
    const PairFactor p = lj_factor(c, r2, cutoff, limits);
    return PairTerm{p.energy, p.factor * d};
}

// ---- Coulomb pairs ---------------------------------------------------------

// The pair kernel of an electrostatic method: none; the plain Coulomb sum
// k q_i q_j / r; the real-space part of the Ewald sum k q_i q_j erfc(αr)/r;
// the damped shifted force sum (forcefield/coulomb.hpp).
enum class CoulombKernel { none, plain, ewald, dsf };

// The constants of the kernels: α, and for dsf the cutoff Rc, the shift
// erfc(αRc)/Rc and the slope erfc(αRc)/Rc² + 2α/√π exp(-α²Rc²)/Rc.
struct CoulombConstants {
    double alpha = 0.0;
    double shift = 0.0;
    double slope = 0.0;
    double cutoff = 0.0;

    static CoulombConstants ewald(double alpha) { return {alpha, 0.0, 0.0, 0.0}; }
    static CoulombConstants dsf(double alpha, double cutoff) {
        const double rc = std::fabs(cutoff);
        const double e = std::erfc(alpha * rc) / rc;
        return {alpha, e, e / rc + two_over_sqrt_pi * alpha * std::exp(-alpha * alpha * rc * rc) / rc, rc};
    }
    static constexpr double two_over_sqrt_pi = 1.1283791670955126;
};

// Energy and force factor of a pair with kqq = k q_i q_j at squared
// distance r2 (above zero; within the cutoff for ewald and dsf).
template <CoulombKernel K>
inline PairFactor coulomb_factor(double kqq, double r2, const CoulombConstants& c) {
    const double r = std::sqrt(r2);
    if constexpr (K == CoulombKernel::plain) {
        const double e = kqq / r;
        return {e, e / r2};
    } else if constexpr (K == CoulombKernel::ewald) {
        const double er = std::erfc(c.alpha * r);
        const double g = CoulombConstants::two_over_sqrt_pi * c.alpha * std::exp(-c.alpha * c.alpha * r2);
        return {kqq * er / r, kqq * (er / r + g) / r2};
    } else if constexpr (K == CoulombKernel::dsf) {
        const double er = std::erfc(c.alpha * r);
        const double g = CoulombConstants::two_over_sqrt_pi * c.alpha * std::exp(-c.alpha * c.alpha * r2);
        return {kqq * (er / r - c.shift + c.slope * (r - c.cutoff)), kqq * (er / r + g - c.slope * r) / r2};
    } else {
        return {0.0, 0.0};
    }
}

// The Ewald correction of an excluded pair at distance r = √r2:
// -k q_i q_j erf(αr)/r, which at r = 0 is its limit -k q_i q_j 2α/√π.
inline PairFactor excluded_ewald_factor(double kqq, double r2, double alpha) {
    const double r = std::sqrt(r2);
    const double g = CoulombConstants::two_over_sqrt_pi * alpha;
    if (alpha * r < 1e-8) return {-kqq * g, 0.0};
    const double erf = std::erf(alpha * r);
    const double ex = g * std::exp(-alpha * alpha * r2);
    return {-kqq * erf / r, kqq * (ex - erf / r) / r2};
}

}  // namespace zelt::forcefield
