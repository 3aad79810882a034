#include "forcefield/ewald.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/pool.hpp"
#include "forcefield/coulomb.hpp"

namespace zelt::forcefield {

namespace {

// Positions are taken in blocks of this many; each block's phase factors
// are worked out once per pass.
constexpr std::size_t block = 64;

constexpr double two_pi = 2.0 * std::numbers::pi;

}  // namespace

void EwaldSum::prepare(const Cell& cell, double alpha, double accuracy) {
    if (chosen_ && !fixed_ && cell == cell_ && alpha == alpha_ && accuracy == accuracy_) return;
    cell_ = cell;
    alpha_ = alpha;
    accuracy_ = accuracy;
    chosen_ = false;
    fixed_ = false;
}

void EwaldSum::prepare(const Cell& cell, double alpha, double accuracy, std::size_t count, double sum_squares) {
    cell_ = cell;
    alpha_ = alpha;
    accuracy_ = accuracy;
    fixed_ = true;
    choose(count, sum_squares);
}

void EwaldSum::choose(std::size_t charged, double sum_q2) {
    const Mat3& inv = cell_.inverse;
    const Mat3& h = cell_.matrix;
    const Vec3 widths = cell_widths(cell_);
    // The cut-off: the longest of the per-direction cut-offs (a hair longer,
    // so that the wave vector that set it is not lost to rounding).
    double kcut = 0.0;
    for (int d = 0; d < 3; ++d) {
        const int kmax = ewald_kmax(widths[d], alpha_, accuracy_, charged, sum_q2);
        kcut = std::max(kcut, two_pi * kmax / widths[d]);
    }
    const double kcut2 = kcut * kcut * (1.0 + 1e-10);
    // |n_d| = |k · a_d| / 2π <= K |a_d| / 2π.
    for (int d = 0; d < 3; ++d) {
        const double len = std::sqrt(h[d][0] * h[d][0] + h[d][1] * h[d][1] + h[d][2] * h[d][2]);
        bound_[d] = static_cast<int>(std::floor(kcut * len / two_pi));
    }
    const double volume = cell_.volume();
    const double pref = 4.0 * std::numbers::pi * coulomb_constant / volume;
    const double inv4a2 = 1.0 / (4.0 * alpha_ * alpha_);
    rows_.clear();
    kx_.clear();
    ky_.clear();
    kz_.clear();
    coef_.clear();
    const auto kvec = [&](int n0, int n1, int n2) {
        Vec3 k;
        for (int a = 0; a < 3; ++a) k[a] = two_pi * (n0 * inv[a][0] + n1 * inv[a][1] + n2 * inv[a][2]);
        return k;
    };
    for (int n0 = 0; n0 <= bound_[0]; ++n0)
        for (int n1 = (n0 == 0 ? 0 : -bound_[1]); n1 <= bound_[1]; ++n1) {
            Row row{n0, n1, 0, -1, coef_.size()};
            const int start = (n0 == 0 && n1 == 0) ? 1 : -bound_[2];
            for (int n2 = start; n2 <= bound_[2]; ++n2) {
                const Vec3 k = kvec(n0, n1, n2);
                const double k2 = norm2(k);
                if (k2 > kcut2) {
                    if (row.hi >= row.lo) break;  // past the run (the ball is convex)
                    continue;
                }
                if (row.hi < row.lo) row.lo = n2;
                row.hi = n2;
                kx_.push_back(k[0]);
                ky_.push_back(k[1]);
                kz_.push_back(k[2]);
                coef_.push_back(pref * std::exp(-k2 * inv4a2) / k2);
            }
            if (row.hi >= row.lo) rows_.push_back(row);
        }
    chosen_ = true;
    chosen_count_ = charged;
    chosen_q2_ = sum_q2;
}

void EwaldSum::phases(std::span<const Vec3> positions, std::size_t begin, std::size_t count, Scratch& s) const {
    const Mat3& inv = cell_.inverse;
    std::size_t offset = 0;
    for (int d = 0; d < 3; ++d) {
        double* re = s.re.data() + offset * block;
        double* im = s.im.data() + offset * block;
        for (std::size_t j = 0; j < count; ++j) {
            const Vec3& r = positions[begin + j];
            const double theta = two_pi * (r[0] * inv[0][d] + r[1] * inv[1][d] + r[2] * inv[2][d]);
            re[j] = 1.0;
            im[j] = 0.0;
            if (bound_[d] >= 1) {
                re[block + j] = std::cos(theta);
                im[block + j] = std::sin(theta);
            }
        }
        for (int n = 2; n <= bound_[d]; ++n) {
            const double* pr = re + (n - 1) * block;
            const double* pi = im + (n - 1) * block;
            const double* cr = re + block;
            const double* ci = im + block;
            double* nr = re + n * block;
            double* ni = im + n * block;
            for (std::size_t j = 0; j < count; ++j) {
                nr[j] = pr[j] * cr[j] - pi[j] * ci[j];
                ni[j] = pr[j] * ci[j] + pi[j] * cr[j];
            }
        }
        offset += static_cast<std::size_t>(bound_[d]) + 1;
    }
}

void EwaldSum::structure_factors(std::span<const Vec3> positions, std::span<const double> charges,
                                 std::size_t begin, std::size_t count, Scratch& s, double* sum) const {
    phases(positions, begin, count, s);
    const std::size_t off1 = static_cast<std::size_t>(bound_[0]) + 1;
    const std::size_t off2 = off1 + static_cast<std::size_t>(bound_[1]) + 1;
    const double* q = charges.data() + begin;
    double* pre = s.pre.data();
    double* pim = s.pim.data();
    for (const Row& row : rows_) {
        const double* ar = s.re.data() + static_cast<std::size_t>(row.n0) * block;
        const double* ai = s.im.data() + static_cast<std::size_t>(row.n0) * block;
        const std::size_t m1 = static_cast<std::size_t>(std::abs(row.n1));
        const double* br = s.re.data() + (off1 + m1) * block;
        const double* bi = s.im.data() + (off1 + m1) * block;
        const double sb = row.n1 < 0 ? -1.0 : 1.0;
        // q_j exp(i (n0 θ0 + n1 θ1)).
        for (std::size_t j = 0; j < count; ++j) {
            const double bim = sb * bi[j];
            pre[j] = q[j] * (ar[j] * br[j] - ai[j] * bim);
            pim[j] = q[j] * (ar[j] * bim + ai[j] * br[j]);
        }
        for (int n2 = row.lo; n2 <= row.hi; ++n2) {
            const std::size_t m2 = static_cast<std::size_t>(std::abs(n2));
            const double* cr = s.re.data() + (off2 + m2) * block;
            const double* ci = s.im.data() + (off2 + m2) * block;
            const double sc = n2 < 0 ? -1.0 : 1.0;
            double sr = 0.0, si = 0.0;
            for (std::size_t j = 0; j < count; ++j) {
                const double cim = sc * ci[j];
                sr += pre[j] * cr[j] - pim[j] * cim;
                si += pre[j] * cim + pim[j] * cr[j];
            }
            const std::size_t k = row.first + static_cast<std::size_t>(n2 - row.lo);
            sum[2 * k] += sr;
            sum[2 * k + 1] += si;
        }
    }
}

void EwaldSum::block_forces(std::span<const Vec3> positions, std::span<const double> charges, std::size_t begin,
                            std::size_t count, Scratch& s, double* forces, double* potential) const {
    phases(positions, begin, count, s);
    const std::size_t off1 = static_cast<std::size_t>(bound_[0]) + 1;
    const std::size_t off2 = off1 + static_cast<std::size_t>(bound_[1]) + 1;
    double* pre = s.pre.data();
    double* pim = s.pim.data();
    double* fx = s.fx.data();
    double* fy = s.fy.data();
    double* fz = s.fz.data();
    double* phi = s.phi.data();
    std::fill_n(fx, count, 0.0);
    std::fill_n(fy, count, 0.0);
    std::fill_n(fz, count, 0.0);
    std::fill_n(phi, count, 0.0);
    for (const Row& row : rows_) {
        const double* ar = s.re.data() + static_cast<std::size_t>(row.n0) * block;
        const double* ai = s.im.data() + static_cast<std::size_t>(row.n0) * block;
        const std::size_t m1 = static_cast<std::size_t>(std::abs(row.n1));
        const double* br = s.re.data() + (off1 + m1) * block;
        const double* bi = s.im.data() + (off1 + m1) * block;
        const double sb = row.n1 < 0 ? -1.0 : 1.0;
        for (std::size_t j = 0; j < count; ++j) {
            const double bim = sb * bi[j];
            pre[j] = ar[j] * br[j] - ai[j] * bim;
            pim[j] = ar[j] * bim + ai[j] * br[j];
        }
        for (int n2 = row.lo; n2 <= row.hi; ++n2) {
            const std::size_t m2 = static_cast<std::size_t>(std::abs(n2));
            const double* cr = s.re.data() + (off2 + m2) * block;
            const double* ci = s.im.data() + (off2 + m2) * block;
            const double sc = n2 < 0 ? -1.0 : 1.0;
            const std::size_t k = row.first + static_cast<std::size_t>(n2 - row.lo);
            // Both halves of the pair k, -k: twice the term of k.
            const double c2 = 2.0 * coef_[k];
            const double gr = c2 * sre_[k], gi = c2 * sim_[k];
            const double kx = kx_[k], ky = ky_[k], kz = kz_[k];
            for (std::size_t j = 0; j < count; ++j) {
                const double cim = sc * ci[j];
                const double er = pre[j] * cr[j] - pim[j] * cim;
                const double ei = pre[j] * cim + pim[j] * cr[j];
                // ∂E/∂r_j = -q_j Σ 2 coef k (Re S sin - Im S cos); φ_j = Σ 2 coef (Re S cos + Im S sin).
                const double t = gr * ei - gi * er;
                fx[j] += t * kx;
                fy[j] += t * ky;
                fz[j] += t * kz;
                phi[j] += gr * er + gi * ei;
            }
        }
    }
    const double* q = charges.data() + begin;
    for (std::size_t j = 0; j < count; ++j) {
        if (forces) {
            double* f = forces + 3 * (begin + j);
            f[0] += q[j] * fx[j];
            f[1] += q[j] * fy[j];
            f[2] += q[j] * fz[j];
        }
        if (potential) potential[begin + j] += phi[j];
    }
}

double EwaldSum::evaluate(std::span<const Vec3> positions, std::span<const double> charges, double* forces,
                          double* potential, double* virial) {
    const std::size_t n = positions.size();
    if (n == 0 || !(alpha_ > 0.0)) return 0.0;
    double sum_q2 = 0.0;
    std::size_t charged = 0;
    for (const double q : charges) {
        sum_q2 += q * q;
        charged += q != 0.0;
    }
    if (charged == 0) return 0.0;
    if (!fixed_ && (!chosen_ || charged != chosen_count_ || sum_q2 != chosen_q2_)) choose(charged, sum_q2);
    const std::size_t waves = coef_.size();
    if (waves == 0) return 0.0;

    const std::size_t blocks = (n + block - 1) / block;
    const std::size_t pieces = std::clamp<std::size_t>(pool::current_thread_count(), 1, blocks);
    if (scratch_.size() < pieces) scratch_.resize(pieces);
    const std::size_t factors = static_cast<std::size_t>(bound_[0] + bound_[1] + bound_[2]) + 3;
    for (std::size_t p = 0; p < pieces; ++p) {
        Scratch& s = scratch_[p];
        s.re.resize(factors * block);
        s.im.resize(factors * block);
        s.pre.resize(block);
        s.pim.resize(block);
        s.fx.resize(block);
        s.fy.resize(block);
        s.fz.resize(block);
        s.phi.resize(block);
    }
    if (partial_.size() < pieces) partial_.resize(pieces);

    // Structure factors: each piece sums its blocks, the pieces are added in order.
    pool::for_chunks(blocks, pieces, [&](std::size_t c, std::size_t b, std::size_t e) {
        std::vector<double>& sum = partial_[c];
        sum.assign(2 * waves, 0.0);
        for (std::size_t blk = b; blk < e; ++blk) {
            const std::size_t first = blk * block;
            structure_factors(positions, charges, first, std::min(block, n - first), scratch_[c], sum.data());
        }
    });
    sre_.assign(waves, 0.0);
    sim_.assign(waves, 0.0);
    for (std::size_t c = 0; c < pieces; ++c)
        for (std::size_t k = 0; k < waves; ++k) {
            sre_[k] += partial_[c][2 * k];
            sim_[k] += partial_[c][2 * k + 1];
        }

    double energy = 0.0;
    double w[6] = {0, 0, 0, 0, 0, 0};  // xx yy zz xy xz yz
    const double inv4a2 = 1.0 / (4.0 * alpha_ * alpha_);
    for (std::size_t k = 0; k < waves; ++k) {
        const double ek = coef_[k] * (sre_[k] * sre_[k] + sim_[k] * sim_[k]);
        energy += ek;
        if (virial) {
            const double kx = kx_[k], ky = ky_[k], kz = kz_[k];
            const double k2 = kx * kx + ky * ky + kz * kz;
            const double g = -2.0 * ek * (1.0 / k2 + inv4a2);
            w[0] += ek + g * kx * kx;
            w[1] += ek + g * ky * ky;
            w[2] += ek + g * kz * kz;
            w[3] += g * kx * ky;
            w[4] += g * kx * kz;
            w[5] += g * ky * kz;
        }
    }
    if (virial) {
        virial[0] += w[0];
        virial[4] += w[1];
        virial[8] += w[2];
        virial[1] += w[3];
        virial[3] += w[3];
        virial[2] += w[4];
        virial[6] += w[4];
        virial[5] += w[5];
        virial[7] += w[5];
    }

    // Forces and potentials: each block on its own (they write disjoint entries).
    pool::for_chunks(blocks, pieces, [&](std::size_t c, std::size_t b, std::size_t e) {
        for (std::size_t blk = b; blk < e; ++blk) {
            const std::size_t first = blk * block;
            block_forces(positions, charges, first, std::min(block, n - first), scratch_[c], forces, potential);
        }
    });
    return energy;
}

}  // namespace zelt::forcefield
