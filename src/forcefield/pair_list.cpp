#include "forcefield/pair_list.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/simd.hpp"
#include "forcefield/coulomb.hpp"
#include "forcefield/interactions.hpp"
#include "forcefield/lj_lanes.hpp"

namespace zelt::forcefield::detail {

namespace {

using simd::Double4;
using simd::load4;
using simd::Mask4;
using simd::select;
using simd::splat4;
using simd::store4;


ZELT_SIMD_INLINE std::size_t lj_groups(std::size_t n, const double* r2, const double* x, const double* d, double cutoff,
                                       const ForceLimits& limits, double* energy, double* factor) {
    const LjLanes c = lj_lanes(cutoff, limits);
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        Double4 e, w;
        lj4<false>(c, load4(r2 + k), load4(x + k), load4(d + k), e, w);
        store4(energy + k, e);
        store4(factor + k, w);
    }
    return k;
}

// Members' coordinates and force sums laid out flat: row p against the
// later members q, four at a time, each lane outside the cutoff (or at
// coincidence) giving exactly zero. The flat arrays carry three padding
// entries past the last member, with coordinates that are not a number, so
// the last group of a row may run past the members: its extra lanes are
// never within the cutoff.
ZELT_SIMD_INLINE double rows_in_groups(const Topology& t, const double* X, const double* Y, const double* Z, double* FX,
                                       double* FY, double* FZ, double cutoff, double cutoff_squared,
                                       const ForceLimits& limits) {
    const std::size_t m = t.lj_members.size();
    const LjLanes c = lj_lanes(cutoff, limits);
    const Double4 rc2 = splat4(cutoff_squared), tiny = splat4(1e-6);
    Double4 energy4 = {};
    for (std::size_t p = 0; p + 1 < m; ++p) {
        // Row p starts with partner q = p + 1.
        const double* px = t.listed_x.data() + t.listed_row[p];
        const double* pd = t.listed_d.data() + t.listed_row[p];
        const Double4 xi = splat4(X[p]), yi = splat4(Y[p]), zi = splat4(Z[p]);
        Double4 fx4 = {}, fy4 = {}, fz4 = {};
        for (std::size_t q = p + 1; q < m; q += 4) {
            const Double4 dx = xi - load4(X + q);
            const Double4 dy = yi - load4(Y + q);
            const Double4 dz = zi - load4(Z + q);
            const Double4 r2 = (dx * dx + dy * dy) + dz * dz;
            const Mask4 in = (r2 < rc2) & (r2 > tiny);
            if (!simd::any(in)) continue;
            Double4 e, w;
            lj4<false>(c, r2, load4(px + (q - p - 1)), load4(pd + (q - p - 1)), e, w);
            // Masked after the products: a padding lane's difference is not a number.
            e = simd::keep(e, in);
            const Double4 fx = simd::keep(w * dx, in);
            const Double4 fy = simd::keep(w * dy, in);
            const Double4 fz = simd::keep(w * dz, in);
            fx4 += fx;
            fy4 += fy;
            fz4 += fz;
            store4(FX + q, load4(FX + q) - fx);
            store4(FY + q, load4(FY + q) - fy);
            store4(FZ + q, load4(FZ + q) - fz);
            energy4 += e;
        }
        FX[p] += simd::horizontal_sum(fx4);
        FY[p] += simd::horizontal_sum(fy4);
        FZ[p] += simd::horizontal_sum(fz4);
    }
    return simd::horizontal_sum(energy4);
}

// The built kernels take and return no vectors: those stay inside the
// always-inlined bodies, in the instruction set of the build they are in.
ZELT_SIMD_CLONES std::size_t lj_lanes_from(std::size_t n, const double* r2, const double* x, const double* d,
                                           double cutoff, const ForceLimits& limits, double* energy, double* factor) {
    return lj_groups(n, r2, x, d, cutoff, limits, energy, factor);
}

ZELT_SIMD_CLONES double rows_vector(const Topology& t, const double* X, const double* Y, const double* Z, double* FX,
                                    double* FY, double* FZ, double cutoff, double cutoff_squared,
                                    const ForceLimits& limits) {
    return rows_in_groups(t, X, Y, Z, FX, FY, FZ, cutoff, cutoff_squared, limits);
}

void lj_scalar_from(std::size_t k, std::size_t n, const double* r2, const double* x, const double* d,
                    double cutoff, const ForceLimits& limits, double* energy, double* factor) {
    for (; k < n; ++k) {
        const PairFactor p = lj_factor(PairConstants{x[k], d[k]}, r2[k], cutoff, limits);
        energy[k] = p.energy;
        factor[k] = p.factor;
    }
}

// The same rows pair by pair.
double rows_scalar(const Topology& t, const double* X, const double* Y, const double* Z, double* FX, double* FY,
                   double* FZ, double cutoff, double cutoff_squared, const ForceLimits& limits) {
    const std::size_t m = t.lj_members.size();
    double energy = 0.0;
    for (std::size_t p = 0; p + 1 < m; ++p) {
        // Row p starts with partner q = p + 1.
        const double* px = t.listed_x.data() + t.listed_row[p];
        const double* pd = t.listed_d.data() + t.listed_row[p];
        double fx1 = 0.0, fy1 = 0.0, fz1 = 0.0;
        for (std::size_t q = p + 1; q < m; ++q) {
            const double dx = X[p] - X[q], dy = Y[p] - Y[q], dz = Z[p] - Z[q];
            const double r2 = dx * dx + dy * dy + dz * dz;
            if (!(r2 < cutoff_squared && r2 > 1e-6)) continue;
            const PairFactor pf = lj_factor(PairConstants{px[q - p - 1], pd[q - p - 1]}, r2, cutoff, limits);
            const double fx = pf.factor * dx, fy = pf.factor * dy, fz = pf.factor * dz;
            fx1 += fx;
            fy1 += fy;
            fz1 += fz;
            FX[q] -= fx;
            FY[q] -= fy;
            FZ[q] -= fz;
            energy += pf.energy;
        }
        FX[p] += fx1;
        FY[p] += fy1;
        FZ[p] += fz1;
    }
    return energy;
}

}  // namespace

void lj_block_scalar(std::size_t n, const double* r2, const double* x, const double* d, double cutoff,
                     const ForceLimits& limits, double* energy, double* factor) {
    lj_scalar_from(0, n, r2, x, d, cutoff, limits, energy, factor);
}

void lj_block(std::size_t n, const double* r2, const double* x, const double* d, double cutoff,
              const ForceLimits& limits, double* energy, double* factor) {
    lj_scalar_from(lj_lanes_from(n, r2, x, d, cutoff, limits, energy, factor), n, r2, x, d, cutoff, limits, energy,
                   factor);
}

void lj_block_baseline(std::size_t n, const double* r2, const double* x, const double* d, double cutoff,
                       const ForceLimits& limits, double* energy, double* factor) {
    lj_scalar_from(lj_groups(n, r2, x, d, cutoff, limits, energy, factor), n, r2, x, d, cutoff, limits, energy,
                   factor);
}

double listed_pair_range(const System& s, double cutoff, const ForceLimits& limits, double* f,
                         std::vector<double>& scratch, bool vector) {
    const auto atoms = s.atoms();
    const Topology& t = s.topology();
    const auto& members = t.lj_members;
    const std::size_t m = members.size();
    const std::size_t stride = m + 3;
    scratch.assign(6 * stride, 0.0);
    double* X = scratch.data();
    double *Y = X + stride, *Z = Y + stride, *FX = Z + stride, *FY = FX + stride, *FZ = FY + stride;
    std::fill(X + m, X + stride, std::numeric_limits<double>::quiet_NaN());
    std::fill(Y + m, Y + stride, std::numeric_limits<double>::quiet_NaN());
    std::fill(Z + m, Z + stride, std::numeric_limits<double>::quiet_NaN());
    for (std::size_t p = 0; p < m; ++p) {
        const Vec3& r = atoms[members[p]].position;
        X[p] = r[0];
        Y[p] = r[1];
        Z[p] = r[2];
    }
    const double rc = std::fabs(cutoff);
    const double rc2 = cutoff * cutoff;
    const double energy = vector ? rows_vector(t, X, Y, Z, FX, FY, FZ, rc, rc2, limits)
                                 : rows_scalar(t, X, Y, Z, FX, FY, FZ, rc, rc2, limits);
    for (std::size_t p = 0; p < m; ++p) {
        const std::size_t a = members[p];
        f[3 * a] += FX[p];
        f[3 * a + 1] += FY[p];
        f[3 * a + 2] += FZ[p];
    }
    return energy;
}

namespace {

// The rows pair by pair with the Coulomb kernel K and the virial when V.
template <CoulombKernel K, bool V>
double rows_with_extras(const System& s, const double* X, const double* Y, const double* Z, double* FX, double* FY,
                        double* FZ, double cutoff, double cutoff_squared, const ForceLimits& limits,
                        const PairExtras& x) {
    const Topology& t = s.topology();
    const auto& members = t.lj_members;
    const std::size_t m = members.size();
    [[maybe_unused]] double coulomb = 0.0;
    [[maybe_unused]] double w[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    double energy = 0.0;
    for (std::size_t p = 0; p + 1 < m; ++p) {
        const double* px = t.listed_x.data() + t.listed_row[p];
        const double* pd = t.listed_d.data() + t.listed_row[p];
        const std::uint32_t i = members[p];
        [[maybe_unused]] double kqi = 0.0;
        if constexpr (K != CoulombKernel::none) kqi = coulomb_constant * x.charge[i];
        double fx1 = 0.0, fy1 = 0.0, fz1 = 0.0;
        for (std::size_t q = p + 1; q < m; ++q) {
            const double dx = X[p] - X[q], dy = Y[p] - Y[q], dz = Z[p] - Z[q];
            const double r2 = dx * dx + dy * dy + dz * dz;
            if (!(r2 > 1e-6)) continue;
            const bool within = r2 < cutoff_squared;
            double factor = 0.0;
            if (within) {
                const PairFactor pf = lj_factor(PairConstants{px[q - p - 1], pd[q - p - 1]}, r2, cutoff, limits);
                energy += pf.energy;
                factor = pf.factor;
            }
            if constexpr (K != CoulombKernel::none) {
                const double kqq = kqi * x.charge[members[q]];
                if (kqq != 0.0 && (K == CoulombKernel::plain || within) && !t.exclusions.excluded(i, members[q])) {
                    const PairFactor c = coulomb_factor<K>(kqq, r2, x.constants);
                    coulomb += c.energy;
                    factor += c.factor;
                }
            }
            if (factor == 0.0) continue;
            const double fx = factor * dx, fy = factor * dy, fz = factor * dz;
            fx1 += fx;
            fy1 += fy;
            fz1 += fz;
            FX[q] -= fx;
            FY[q] -= fy;
            FZ[q] -= fz;
            if constexpr (V) {
                w[0] += dx * fx, w[1] += dx * fy, w[2] += dx * fz;
                w[3] += dy * fx, w[4] += dy * fy, w[5] += dy * fz;
                w[6] += dz * fx, w[7] += dz * fy, w[8] += dz * fz;
            }
        }
        FX[p] += fx1;
        FY[p] += fy1;
        FZ[p] += fz1;
    }
    if constexpr (K != CoulombKernel::none) x.out[0] += coulomb;
    if constexpr (V)
        for (int a = 0; a < 9; ++a) x.out[1 + a] += w[a];
    return energy;
}

}  // namespace

double listed_pair_range(const System& s, double cutoff, const ForceLimits& limits, double* f,
                         std::vector<double>& scratch, const PairExtras& extras) {
    if (!extras.any()) return listed_pair_range(s, cutoff, limits, f, scratch, true);
    const auto atoms = s.atoms();
    const auto& members = s.topology().lj_members;
    const std::size_t m = members.size();
    scratch.assign(6 * m, 0.0);
    double* X = scratch.data();
    double *Y = X + m, *Z = Y + m, *FX = Z + m, *FY = FX + m, *FZ = FY + m;
    for (std::size_t p = 0; p < m; ++p) {
        const Vec3& r = atoms[members[p]].position;
        X[p] = r[0];
        Y[p] = r[1];
        Z[p] = r[2];
    }
    const double rc = std::fabs(cutoff);
    const double rc2 = cutoff * cutoff;
    const auto run = [&]<CoulombKernel K>() {
        return extras.virial ? rows_with_extras<K, true>(s, X, Y, Z, FX, FY, FZ, rc, rc2, limits, extras)
                             : rows_with_extras<K, false>(s, X, Y, Z, FX, FY, FZ, rc, rc2, limits, extras);
    };
    const double energy = with_coulomb_kernel(extras.kernel, run);
    for (std::size_t p = 0; p < m; ++p) {
        const std::size_t a = members[p];
        f[3 * a] += FX[p];
        f[3 * a + 1] += FY[p];
        f[3 * a + 2] += FZ[p];
    }
    return energy;
}

}  // namespace zelt::forcefield::detail
