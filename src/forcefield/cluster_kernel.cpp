// The pair loop over the cluster pairs: for each row, the four members of
// its cluster against the four of each listed cluster, a member of the
// first cluster against the second's four at once. The Lennard-Jones term
// is lj_factor lane for lane (lj_lanes.hpp, bit for bit); the real-space
// Ewald pairs are ewald4 (ewald_lanes.hpp, within a few units in the 14th
// digit of coulomb_factor), the other Coulomb pairs coulomb_factor, taken
// pair by pair in the lanes that count.
#include <cmath>

#include "core/simd.hpp"
#include "forcefield/cluster_pairs.hpp"
#include "forcefield/coulomb.hpp"
#include "forcefield/ewald_lanes.hpp"
#include "forcefield/lj_lanes.hpp"

namespace zelt::forcefield::detail {

namespace {

using simd::load4;
using simd::splat4;
using simd::store4;

constexpr std::size_t L = ClusterPairs::lanes;

// The lanes set by each value of the four bits of a cluster pair's row.
alignas(32) constexpr std::int64_t lane_masks[16][4] = {
    {0, 0, 0, 0},    {-1, 0, 0, 0},   {0, -1, 0, 0},   {-1, -1, 0, 0},   {0, 0, -1, 0},   {-1, 0, -1, 0},
    {0, -1, -1, 0},  {-1, -1, -1, 0}, {0, 0, 0, -1},   {-1, 0, 0, -1},   {0, -1, 0, -1},  {-1, -1, 0, -1},
    {0, 0, -1, -1},  {-1, 0, -1, -1}, {0, -1, -1, -1}, {-1, -1, -1, -1}};

ZELT_SIMD_INLINE Mask4 lanes_of(unsigned bits) {
    Mask4 m;
    __builtin_memcpy(&m, lane_masks[bits], sizeof m);
    return m;
}

template <CoulombKernel K, bool V, bool Tables>
ZELT_SIMD_INLINE double rows_in_lanes(const System& s, const ClusterPairs& list, double cutoff,
                                      const ForceLimits& limits, std::size_t begin, std::size_t end, double* f,
                                      const PairExtras& extras) {
    const Topology& t = s.topology();
    const std::size_t slots = list.slot_count();
    double* FX = f;
    double* FY = f + slots;
    double* FZ = f + 2 * slots;
    const double* X = list.x();
    const double* Y = list.y();
    const double* Z = list.z();
    const std::uint32_t* type = list.type();
    const double* pair_x = t.pair_x.data();
    const double* pair_d = t.pair_d.data();
    const std::size_t nt = t.type_count;
    const double* table_x = list.table_x();
    const double* table_d = list.table_d();
    const auto& shifts = list.shifts();
    const double rc = std::fabs(cutoff);
    const LjLanes c = lj_lanes(rc, limits);
    const Double4 rc2 = splat4(cutoff * cutoff), tiny = splat4(1e-6);
    [[maybe_unused]] const double* q = list.charge();
    [[maybe_unused]] const CoulombConstants cc = extras.constants;
    [[maybe_unused]] double coulomb = 0.0;
    [[maybe_unused]] Double4 w4[9] = {};
    [[maybe_unused]] Double4 coulomb4 = {};
    [[maybe_unused]] const ErfcTable& erfc = erfc_table();
    Double4 energy4 = {};
    for (std::size_t row = begin; row < end; ++row) {
        const std::size_t bi = L * list.row_cluster(row);
        double xi[L], yi[L], zi[L];
        std::size_t ti[L];
        [[maybe_unused]] double kqi[L];
        for (std::size_t i = 0; i < L; ++i) {
            xi[i] = X[bi + i];
            yi[i] = Y[bi + i];
            zi[i] = Z[bi + i];
            ti[i] = static_cast<std::size_t>(type[bi + i]) * (Tables ? slots : nt);
            if constexpr (K != CoulombKernel::none) kqi[i] = coulomb_constant * q[bi + i];
        }
        Double4 fix[L] = {}, fiy[L] = {}, fiz[L] = {};
        for (const ClusterPairs::Entry *e = list.row_begin(row), *e_end = list.row_end(row); e != e_end; ++e) {
            const ClusterPairs::Entry& pair = *e;
            const std::size_t bj = L * pair.j;
            const Vec3& shift = shifts[pair.image];
            const Double4 xj = load4(X + bj) + shift[0];
            const Double4 yj = load4(Y + bj) + shift[1];
            const Double4 zj = load4(Z + bj) + shift[2];
            [[maybe_unused]] const std::uint32_t t0 = type[bj], t1 = type[bj + 1], t2 = type[bj + 2], t3 = type[bj + 3];
            Double4 fjx = {}, fjy = {}, fjz = {};
            for (std::size_t i = 0; i < L; ++i) {
                const unsigned bits = (pair.mask >> (L * i)) & 15u;
                if (bits == 0) continue;
                const Double4 dx = xi[i] - xj;
                const Double4 dy = yi[i] - yj;
                const Double4 dz = zi[i] - zj;
                const Double4 r2 = (dx * dx + dy * dy) + dz * dz;
                const Mask4 in = lanes_of(bits) & (r2 < rc2) & (r2 > tiny);
                if (!simd::any(in)) continue;
                const std::size_t ri = ti[i];
                Double4 vx, vd;
                if constexpr (Tables) {
                    vx = load4(table_x + ri + bj);
                    vd = load4(table_d + ri + bj);
                } else {
                    vx = Double4{pair_x[ri + t0], pair_x[ri + t1], pair_x[ri + t2], pair_x[ri + t3]};
                    vd = Double4{pair_d[ri + t0], pair_d[ri + t1], pair_d[ri + t2], pair_d[ri + t3]};
                }
                Double4 en, w;
                lj4(c, r2, vx, vd, en, w);
                en = simd::keep(en, in);
                w = simd::keep(w, in);
                if constexpr (K == CoulombKernel::ewald) {
                    const Double4 kqq = kqi[i] * load4(q + bj);
                    Double4 ce, cf;
                    ewald4(kqq, r2, simd::sqrt4(r2), in, cc.alpha, erfc, ce, cf);
                    coulomb4 += simd::keep(ce, in);
                    w += simd::keep(cf, in);
                } else if constexpr (K != CoulombKernel::none) {
                    for (std::size_t l = 0; l < L; ++l) {
                        if (!in[l]) continue;
                        const double kqq = kqi[i] * q[bj + l];
                        if (kqq == 0.0) continue;
                        const PairFactor cf = coulomb_factor<K>(kqq, r2[l], cc);
                        coulomb += cf.energy;
                        w[l] += cf.factor;
                    }
                }
                const Double4 gx = w * dx, gy = w * dy, gz = w * dz;
                fix[i] += gx;
                fiy[i] += gy;
                fiz[i] += gz;
                fjx += gx;
                fjy += gy;
                fjz += gz;
                energy4 += en;
                if constexpr (V) {
                    w4[0] += dx * gx, w4[1] += dx * gy, w4[2] += dx * gz;
                    w4[3] += dy * gx, w4[4] += dy * gy, w4[5] += dy * gz;
                    w4[6] += dz * gx, w4[7] += dz * gy, w4[8] += dz * gz;
                }
            }
            store4(FX + bj, load4(FX + bj) - fjx);
            store4(FY + bj, load4(FY + bj) - fjy);
            store4(FZ + bj, load4(FZ + bj) - fjz);
        }
        for (std::size_t i = 0; i < L; ++i) {
            FX[bi + i] += simd::horizontal_sum(fix[i]);
            FY[bi + i] += simd::horizontal_sum(fiy[i]);
            FZ[bi + i] += simd::horizontal_sum(fiz[i]);
        }
    }
    if constexpr (K != CoulombKernel::none) extras.out[0] += coulomb + simd::horizontal_sum(coulomb4);
    if constexpr (V)
        for (int a = 0; a < 9; ++a) extras.out[1 + a] += simd::horizontal_sum(w4[a]);
    return simd::horizontal_sum(energy4);
}

// The built kernel takes and returns no vectors: those stay inside the
// always-inlined bodies, in the instruction set of the build they are in.
// One function (not a template) carries every combination, as cloned
// functions cannot be templates for every compiler.
ZELT_SIMD_CLONES double rows_vector(CoulombKernel kernel, bool virial, const System& s, const ClusterPairs& list,
                                    double cutoff, const ForceLimits& limits, std::size_t begin, std::size_t end,
                                    double* f, const PairExtras& extras) {
    // Calls only (no lambdas): a lambda's body would be a function of its
    // own, built for the baseline whatever the clone.
    const bool tables = list.table_x() != nullptr;
    const int form = (virial ? 1 : 0) + (tables ? 2 : 0);
#define ZELT_ROWS(K, V, T) rows_in_lanes<K, V, T>(s, list, cutoff, limits, begin, end, f, extras)
#define ZELT_FORMS(K)                                          \
    switch (form) {                                            \
        case 0: return ZELT_ROWS(K, false, false);             \
        case 1: return ZELT_ROWS(K, true, false);              \
        case 2: return ZELT_ROWS(K, false, true);              \
        default: return ZELT_ROWS(K, true, true);              \
    }
    switch (kernel) {
        case CoulombKernel::ewald: ZELT_FORMS(CoulombKernel::ewald)
        case CoulombKernel::dsf: ZELT_FORMS(CoulombKernel::dsf)
        case CoulombKernel::plain: ZELT_FORMS(CoulombKernel::plain)
        case CoulombKernel::none: break;
    }
    ZELT_FORMS(CoulombKernel::none)
#undef ZELT_FORMS
#undef ZELT_ROWS
}

template <CoulombKernel K, bool V>
double rows_scalar(const System& s, const ClusterPairs& list, double cutoff, const ForceLimits& limits,
                   std::size_t begin, std::size_t end, double* f, const PairExtras& extras) {
    const Topology& t = s.topology();
    const std::size_t slots = list.slot_count();
    const double* X = list.x();
    const double* Y = list.y();
    const double* Z = list.z();
    const std::uint32_t* type = list.type();
    const auto& shifts = list.shifts();
    const double rc = std::fabs(cutoff);
    const double rc2 = cutoff * cutoff;
    [[maybe_unused]] const double* q = list.charge();
    double energy = 0.0, coulomb = 0.0;
    double w[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (std::size_t row = begin; row < end; ++row) {
        const std::size_t bi = L * list.row_cluster(row);
        for (const ClusterPairs::Entry *e = list.row_begin(row), *e_end = list.row_end(row); e != e_end; ++e) {
            const ClusterPairs::Entry& pair = *e;
            const std::size_t bj = L * pair.j;
            const Vec3& shift = shifts[pair.image];
            for (std::size_t i = 0; i < L; ++i)
                for (std::size_t j = 0; j < L; ++j) {
                    if (!((pair.mask >> (L * i + j)) & 1u)) continue;
                    const Vec3 d{X[bi + i] - (X[bj + j] + shift[0]), Y[bi + i] - (Y[bj + j] + shift[1]),
                                 Z[bi + i] - (Z[bj + j] + shift[2])};
                    const double r2 = (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2];
                    if (!(r2 < rc2 && r2 > 1e-6)) continue;
                    const std::size_t pk = static_cast<std::size_t>(type[bi + i]) * t.type_count + type[bj + j];
                    const PairFactor lj = lj_factor(PairConstants{t.pair_x[pk], t.pair_d[pk]}, r2, rc, limits);
                    energy += lj.energy;
                    double factor = lj.factor;
                    if constexpr (K != CoulombKernel::none) {
                        const double kqq = coulomb_constant * q[bi + i] * q[bj + j];
                        if (kqq != 0.0) {
                            const PairFactor cf = coulomb_factor<K>(kqq, r2, extras.constants);
                            coulomb += cf.energy;
                            factor += cf.factor;
                        }
                    }
                    const Vec3 g = factor * d;
                    for (int a = 0; a < 3; ++a) {
                        f[a * slots + bi + i] += g[a];
                        f[a * slots + bj + j] -= g[a];
                    }
                    if constexpr (V)
                        for (int a = 0; a < 3; ++a)
                            for (int b = 0; b < 3; ++b) w[3 * a + b] += d[a] * g[b];
                }
        }
    }
    if constexpr (K != CoulombKernel::none) extras.out[0] += coulomb;
    if constexpr (V)
        for (int a = 0; a < 9; ++a) extras.out[1 + a] += w[a];
    return energy;
}

double dispatch_scalar(const System& s, const ClusterPairs& list, double cutoff, const ForceLimits& limits,
                       std::size_t begin, std::size_t end, double* f, const PairExtras& x) {
    const auto run = [&]<CoulombKernel K>() {
        return x.virial ? rows_scalar<K, true>(s, list, cutoff, limits, begin, end, f, x)
                        : rows_scalar<K, false>(s, list, cutoff, limits, begin, end, f, x);
    };
    return with_coulomb_kernel(x.kernel, run);
}

}  // namespace

double cluster_pair_range(const System& s, const ClusterPairs& list, double cutoff, const ForceLimits& limits,
                          std::size_t begin, std::size_t end, double* f, const PairExtras& extras) {
    return rows_vector(extras.kernel, extras.virial, s, list, cutoff, limits, begin, end, f, extras);
}

double cluster_pair_range_scalar(const System& s, const ClusterPairs& list, double cutoff, const ForceLimits& limits,
                                 std::size_t begin, std::size_t end, double* f, const PairExtras& extras) {
    return dispatch_scalar(s, list, cutoff, limits, begin, end, f, extras);
}

}  // namespace zelt::forcefield::detail
