#include "forcefield/qeq.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>

#include <fmt/format.h>

#include "core/cell.hpp"
#include "core/elements.hpp"
#include "core/molecules.hpp"
#include "core/pool.hpp"
#include "forcefield/atom.hpp"
#include "forcefield/coulomb.hpp"
#include "forcefield/ewald.hpp"
#include "forcefield/pme.hpp"
#include "forcefield/params.hpp"
#include "forcefield/typing.hpp"
#include "uff_qeq_table.hpp"

namespace zelt {

namespace forcefield {

std::span<const QeqParams> uff_qeq_table() { return generated::uff_qeq_rows; }

const QeqParams* qeq_params(const UffParams* row) {
    const auto table = uff_params_table();
    const std::less<const UffParams*> before;
    if (!row || before(row, table.data()) || !before(row, table.data() + table.size())) return nullptr;
    const QeqParams& q = generated::uff_qeq_rows[static_cast<std::size_t>(row - table.data())];
    if (!(q.hardness > 0.0) || !(q.radius > 0.0)) return nullptr;
    return &q;
}

int element_period(std::uint64_t atomic_number) {
    constexpr std::array<std::uint64_t, 7> last{2, 10, 18, 36, 54, 86, 118};
    if (atomic_number == 0) return 0;
    for (std::size_t p = 0; p < last.size(); ++p)
        if (atomic_number <= last[p]) return static_cast<int>(p + 1);
    return 0;
}

double qeq_gamma(const QeqParams& params, std::uint64_t atomic_number) {
    // The Coulomb self-repulsion of a normalised ns Slater density, in units
    // of its exponent ζ: ∫∫ ρ(r) ρ(r') / |r − r'| = c_n ζ.
    constexpr std::array<double, 7> self_repulsion{5.0 / 8.0,           93.0 / 256.0,        793.0 / 3072.0,
                                                   26333.0 / 131072.0,  43191.0 / 262144.0,  1172755.0 / 8388608.0,
                                                   28539857.0 / 234881024.0};
    const int n = std::max(element_period(atomic_number), 1);
    const double zeta = qeq_slater_lambda * (2.0 * n + 1.0) / (2.0 * params.radius);
    const double slater = self_repulsion[static_cast<std::size_t>(n - 1)] * zeta;
    return std::min(slater, 2.0 * params.hardness / qeq_coulomb_constant);
}

double qeq_taper(double r, double cutoff) {
    if (!(r < cutoff)) return 0.0;
    const double x = r / cutoff;
    const double x2 = x * x;
    return 1.0 + x2 * x2 * (-35.0 + x * (84.0 + x * (-70.0 + 20.0 * x)));
}

namespace {

// The pair term from r² and the product h_i h_j of the atoms' γ^(-3/2).
// `cutoff` infinite: no taper.
inline double pair_value(double r2, double hh, double cutoff) {
    const double r = std::sqrt(r2);
    const double v = qeq_coulomb_constant / std::cbrt(r2 * r + hh);
    return std::isfinite(cutoff) ? v * qeq_taper(r, cutoff) : v;
}

// The real-space term of the Ewald-summed pair term: the shielded
// interaction less the part k erf(αr)/r that the reciprocal sum holds.
inline double ewald_pair_value(double r2, double hh, double alpha) {
    const double r = std::sqrt(r2);
    return qeq_coulomb_constant * (1.0 / std::cbrt(r2 * r + hh) - std::erf(alpha * r) / r);
}

}  // namespace

double shielded_coulomb(double r, double gamma_i, double gamma_j, double cutoff) {
    return pair_value(r * r, std::pow(gamma_i * gamma_j, -1.5), cutoff);
}

namespace {

// Sums per group of a per-atom value.
void group_sums(const QeqProblem& p, std::span<const double> v, std::vector<double>& out) {
    std::fill(out.begin(), out.end(), 0.0);
    for (std::size_t i = 0; i < v.size(); ++i) out[p.group[i]] += v[i];
}

std::string group_name(const QeqProblem& p, std::size_t g) {
    if (!p.molecules) return "the system";
    return fmt::format("molecule {} (from atom {})", g, p.first_atom[g]);
}

}  // namespace

double qeq_energy(const QeqProblem& problem, QeqCoupling& coupling, std::span<const double> charges) {
    std::vector<double> kq(charges.size());
    coupling.apply(charges, kq);
    double e = 0.0;
    for (std::size_t i = 0; i < charges.size(); ++i) {
        const double q = charges[i];
        e += problem.chi[i] * q + 0.5 * problem.idempotential[i] * q * q + 0.5 * q * kq[i];
    }
    return e;
}

Result<QeqSolution> solve_qeq(const QeqProblem& pr, QeqCoupling& coupling, double tolerance,
                              std::uint64_t max_iterations) {
    const std::size_t n = pr.chi.size();
    const std::size_t groups = pr.group_total.size();
    QeqSolution out;
    std::vector<double>& q = out.charges;
    q.assign(n, 0.0);
    if (n == 0) return out;

    // The preconditioner G⁻¹: by blocks, or 1/J_i.
    const std::size_t blocks = pr.block_start.empty() ? 0 : pr.block_start.size() - 1;
    if (blocks > 0) {
        std::size_t squares = 0;
        std::vector<char> seen(n, 0);
        bool covered = pr.block_start.front() == 0 && pr.block_start.back() == pr.block_atoms.size() &&
                       pr.block_atoms.size() == n;
        for (std::size_t b = 0; covered && b < blocks; ++b) {
            covered = pr.block_start[b] <= pr.block_start[b + 1];
            const std::size_t m = covered ? pr.block_start[b + 1] - pr.block_start[b] : 0;
            squares += m * m;
            for (std::size_t k = pr.block_start[b]; covered && k < pr.block_start[b + 1]; ++k) {
                const std::uint32_t a = pr.block_atoms[k];
                covered = a < n && !seen[a] && pr.group[a] == pr.group[pr.block_atoms[pr.block_start[b]]];
                if (covered) seen[a] = 1;
            }
        }
        if (!covered || squares != pr.block_inverse.size())
            return fail("QEq's preconditioner blocks do not cover every atom once within its group");
    }
    const auto apply_inverse = [&](std::span<const double> in, std::span<double> result) {
        if (blocks == 0) {
            for (std::size_t i = 0; i < n; ++i) result[i] = in[i] / pr.idempotential[i];
            return;
        }
        const double* inverse = pr.block_inverse.data();
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::uint32_t* atoms = pr.block_atoms.data() + pr.block_start[b];
            const std::size_t m = pr.block_start[b + 1] - pr.block_start[b];
            for (std::size_t a = 0; a < m; ++a) {
                double s = 0.0;
                for (std::size_t c = 0; c < m; ++c) s += inverse[a * m + c] * in[atoms[c]];
                result[atoms[a]] = s;
            }
            inverse += m * m;
        }
    };

    std::vector<double> count(groups, 0.0), weight(groups, 0.0), sums(groups), wsums(groups);
    std::vector<double> w(n);  // G⁻¹ 1
    {
        const std::vector<double> ones(n, 1.0);
        apply_inverse(ones, w);
    }
    for (std::size_t i = 0; i < n; ++i) {
        count[pr.group[i]] += 1.0;
        weight[pr.group[i]] += w[i];
    }
    for (std::size_t i = 0; i < n; ++i) q[i] = pr.group_total[pr.group[i]] / count[pr.group[i]];

    std::vector<double> r(n), z(n), p(n), ap(n), scratch(n);
    // r = −∂E/∂q; its part within the subspace (each group's mean removed)
    // is the gradient that must vanish.
    const auto residual = [&] {
        coupling.apply(q, ap);
        for (std::size_t i = 0; i < n; ++i) r[i] = -(pr.chi[i] + pr.idempotential[i] * q[i] + ap[i]);
    };
    const auto projected_norm = [&](std::span<const double> v) {
        group_sums(pr, v, sums);
        double s = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double d = v[i] - sums[pr.group[i]] / count[pr.group[i]];
            s += d * d;
        }
        return std::sqrt(s);
    };
    // z = the preconditioned residual within the subspace: G⁻¹ (r − μ_g)
    // with each group's μ_g = 1ᵀG⁻¹r / 1ᵀG⁻¹1 over the group, so that z
    // keeps every sum. μ_g (the group's chemical potential, several eV) is
    // taken out of r itself, which changes no step but keeps r as small as
    // the gradient left: otherwise r·z would be a small difference of large
    // numbers once the gradient is small.
    const auto precondition = [&] {
        apply_inverse(r, scratch);
        group_sums(pr, scratch, wsums);
        for (std::size_t i = 0; i < n; ++i) {
            const double mu = wsums[pr.group[i]] / weight[pr.group[i]];
            r[i] -= mu;
            z[i] = scratch[i] - mu * w[i];
        }
    };
    const auto dot = [&](std::span<const double> a, std::span<const double> b) {
        double s = 0.0;
        for (std::size_t i = 0; i < n; ++i) s += a[i] * b[i];
        return s;
    };

    residual();
    const double start = projected_norm(r);
    double norm = start;
    // Restarted from the true residual whenever the recurrence's says it has
    // converged, so that drift in the recurrence cannot end the solve early.
    while (norm > tolerance * start) {
        if (out.iterations >= max_iterations) break;
        precondition();
        p = z;
        double rz = dot(r, z);
        while (out.iterations < max_iterations) {
            coupling.apply(p, ap);
            ++out.iterations;
            for (std::size_t i = 0; i < n; ++i) ap[i] += pr.idempotential[i] * p[i];
            const double curvature = dot(p, ap);
            if (!(curvature > 0.0)) {
                // The group whose own part of the direction curves least.
                for (std::size_t i = 0; i < n; ++i) scratch[i] = p[i] * ap[i];
                group_sums(pr, scratch, sums);
                const std::size_t g =
                    static_cast<std::size_t>(std::min_element(sums.begin(), sums.end()) - sums.begin());
                return fail(fmt::format(
                    "QEq cannot balance the charges of {}: the electrostatic energy has no minimum (a charge "
                    "shift lowers it without bound; are atoms too close together?{}{})",
                    group_name(pr, g), pr.closest.empty() ? "" : " ", pr.closest));
            }
            const double alpha = rz / curvature;
            for (std::size_t i = 0; i < n; ++i) {
                q[i] += alpha * p[i];
                r[i] -= alpha * ap[i];
            }
            if (projected_norm(r) <= tolerance * start) break;
            precondition();
            const double rz_next = dot(r, z);
            const double beta = rz_next / rz;
            rz = rz_next;
            for (std::size_t i = 0; i < n; ++i) p[i] = z[i] + beta * p[i];
        }
        residual();
        norm = projected_norm(r);
    }
    out.residual = start > 0.0 ? norm / start : 0.0;
    if (norm > tolerance * start) {
        // Name the group whose gradient is furthest from zero.
        group_sums(pr, r, sums);
        std::vector<double> worst(groups, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            const double d = r[i] - sums[pr.group[i]] / count[pr.group[i]];
            worst[pr.group[i]] += d * d;
        }
        const std::size_t g = static_cast<std::size_t>(std::max_element(worst.begin(), worst.end()) - worst.begin());
        return fail(fmt::format("QEq cannot balance the charges of {}: no convergence in {} iterations (the "
                                "gradient fell to {:.3g} of its start, {:.3g} was asked for)",
                                group_name(pr, g), out.iterations, out.residual, tolerance));
    }
    // Each sum exactly at its total.
    group_sums(pr, q, sums);
    for (std::size_t i = 0; i < n; ++i) q[i] += (pr.group_total[pr.group[i]] - sums[pr.group[i]]) / count[pr.group[i]];
    return out;
}

namespace {

// Two atoms closer than this are taken for a broken structure.
constexpr double coincident = 0.01;  // Å

struct ClosePair {
    double r2 = std::numeric_limits<double>::infinity();
    std::uint32_t i = 0, j = 0;
    // Keeps the closer pair (of equal distances, the lower indices).
    void take(double d2, std::uint32_t a, std::uint32_t b) {
        if (d2 < r2 || (d2 == r2 && std::make_pair(std::min(a, b), std::max(a, b)) <
                                         std::make_pair(std::min(i, j), std::max(i, j)))) {
            r2 = d2;
            i = std::min(a, b);
            j = std::max(a, b);
        }
    }
};

// Sums a half list of pairs into out: rows are cut into pieces, each
// accumulated into a private array and added in piece order, so the result
// does not depend on how the pieces were scheduled.
template <class Row>
void apply_rows(pool::Accumulators& acc, std::size_t pieces, std::size_t n, std::span<double> out, Row&& row) {
    std::fill(out.begin(), out.end(), 0.0);
    pool::accumulate(
        acc, pieces, pieces, n,
        [&](std::size_t b, std::size_t e, double* y) {
            for (std::size_t c = b; c < e; ++c) row(c, y);
            return 0.0;
        },
        [&](const double* y) {
            for (std::size_t i = 0; i < n; ++i) out[i] += y[i];
        });
}

// The shielded pairs of a periodic cell: every pair within the cutoff over
// all images, an atom's own images included, each pair once, listed when
// made. The cell grid of the force field reaches each pair only through its
// nearest image, so the search here walks bins with their image shifts:
// atoms are binned by wrapped fractional coordinates of the cell's shortest
// basis, and from each atom's bin the bins up to `reach` away along each
// axis are visited with the lattice translation that brings them there
// (a bin visited more than once, in a cell narrower than the cutoff, comes
// each time with another translation). Of two opposite offsets only the
// one that is positive first along a, b, c is walked, and within the own
// bin only later atoms, so that each pair is met once. The rows are the
// atoms in bin order, which keeps the atoms of a row's pairs close in memory.
class PeriodicPairs final : public QeqCoupling {
public:
    // `alpha` 0: the tapered shielded interaction; else the real-space
    // term of the Ewald sum with that splitting parameter.
    ClosePair build(std::span<const Vec3> positions, std::span<const double> h, const Cell& cell, double cutoff,
                    double alpha = 0.0) {
        const std::size_t n = positions.size();
        n_ = n;
        const Mat3 m = reduced_basis(cell.matrix);
        const Mat3 inv = invert(m);
        const double volume = std::fabs(determinant(m));
        const std::array<double, 3> width{volume / norm(cross(m[1], m[2])), volume / norm(cross(m[2], m[0])),
                                          volume / norm(cross(m[0], m[1]))};
        // About three bins per cutoff along each axis, at most two bins per
        // atom (at least 64) in all.
        std::array<std::int64_t, 3> bins{}, reach{};
        for (int k = 0; k < 3; ++k)
            bins[k] = static_cast<std::int64_t>(std::clamp(std::floor(3.0 * width[k] / cutoff), 1.0, 1024.0));
        const double cap = static_cast<double>(std::max<std::size_t>(64, 2 * n));
        while (static_cast<double>(bins[0]) * static_cast<double>(bins[1]) * static_cast<double>(bins[2]) > cap) {
            const int k = static_cast<int>(std::max_element(bins.begin(), bins.end()) - bins.begin());
            bins[k] = std::max<std::int64_t>(1, bins[k] * 3 / 4);
        }
        // Atoms d bins apart along axis k are more than (d − 1) width_k /
        // bins_k apart; every d up to floor(cutoff bins_k / width_k) + 1 may
        // hold a pair within the cutoff.
        for (int k = 0; k < 3; ++k)
            reach[k] = static_cast<std::int64_t>(std::floor(cutoff * static_cast<double>(bins[k]) / width[k])) + 1;

        // Slots in bin order, within a bin by atom index, at the Cartesian
        // positions of their wrapped fractional coordinates.
        const std::size_t total_bins = static_cast<std::size_t>(bins[0] * bins[1] * bins[2]);
        std::vector<Vec3> frac(n);
        std::vector<std::size_t> bin_of(n);
        std::vector<std::size_t> start(total_bins + 1, 0);
        for (std::size_t i = 0; i < n; ++i) {
            std::array<std::int64_t, 3> b{};
            for (int c = 0; c < 3; ++c) {
                const Vec3& r = positions[i];
                double f = r[0] * inv[0][c] + r[1] * inv[1][c] + r[2] * inv[2][c];
                f -= std::floor(f);
                if (!(f < 1.0)) f = 0.0;
                frac[i][c] = f;
                b[c] = std::min(bins[c] - 1, static_cast<std::int64_t>(f * static_cast<double>(bins[c])));
            }
            bin_of[i] = static_cast<std::size_t>((b[0] * bins[1] + b[1]) * bins[2] + b[2]);
            ++start[bin_of[i] + 1];
        }
        for (std::size_t b = 0; b < total_bins; ++b) start[b + 1] += start[b];
        slot_atom_.resize(n);
        std::vector<Vec3> slot_pos(n);
        std::vector<double> slot_h(n);
        std::vector<std::size_t> slot_bin(n);
        {
            std::vector<std::size_t> fill(start.begin(), start.end() - 1);
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t s = fill[bin_of[i]]++;
                slot_atom_[s] = static_cast<std::uint32_t>(i);
                for (int c = 0; c < 3; ++c)
                    slot_pos[s][c] = frac[i][0] * m[0][c] + frac[i][1] * m[1][c] + frac[i][2] * m[2][c];
                slot_h[s] = h[i];
                slot_bin[s] = bin_of[i];
            }
        }
        // The offsets walked: positive first along a, b, c.
        std::vector<std::array<std::int64_t, 3>> offsets;
        for (std::int64_t dx = 0; dx <= reach[0]; ++dx)
            for (std::int64_t dy = dx == 0 ? 0 : -reach[1]; dy <= reach[1]; ++dy)
                for (std::int64_t dz = (dx == 0 && dy == 0) ? 1 : -reach[2]; dz <= reach[2]; ++dz)
                    offsets.push_back({dx, dy, dz});

        const double cutoff2 = cutoff * cutoff;
        const double neighbours = static_cast<double>(n) / volume * (4.0 / 3.0) * 3.14159265358979 * cutoff2 * cutoff;
        const std::size_t piece_count = pool::default_chunks(n);
        pieces_.assign(piece_count, Piece{});
        std::vector<ClosePair> close(piece_count);
        pool::for_chunks(n, piece_count, [&](std::size_t c, std::size_t sb, std::size_t se) {
            Piece& piece = pieces_[c];
            piece.first = sb;
            piece.start.reserve(se - sb + 1);
            const auto expected = static_cast<std::size_t>(0.55 * neighbours * static_cast<double>(se - sb) + 16.0);
            piece.cols.reserve(expected);
            piece.vals.reserve(expected);
            piece.start.push_back(0);
            const auto add = [&](std::size_t s, std::size_t t, const Vec3& shift) {
                const Vec3& ps = slot_pos[s];
                const Vec3& pt = slot_pos[t];
                const double dx = pt[0] + shift[0] - ps[0], dy = pt[1] + shift[1] - ps[1],
                             dz = pt[2] + shift[2] - ps[2];
                const double r2 = dx * dx + dy * dy + dz * dz;
                if (!(r2 < cutoff2)) return;
                if (r2 <= close[c].r2) close[c].take(r2, slot_atom_[s], slot_atom_[t]);
                piece.cols.push_back(static_cast<std::uint32_t>(t));
                const double hh = slot_h[s] * slot_h[t];
                piece.vals.push_back(alpha > 0.0 ? ewald_pair_value(r2, hh, alpha) : pair_value(r2, hh, cutoff));
            };
            for (std::size_t s = sb; s < se; ++s) {
                const std::int64_t own = static_cast<std::int64_t>(slot_bin[s]);
                const std::int64_t bx = own / (bins[1] * bins[2]), by = (own / bins[2]) % bins[1],
                                   bz = own % bins[2];
                const Vec3 none{0.0, 0.0, 0.0};
                for (std::size_t t = s + 1; t < start[slot_bin[s] + 1]; ++t) add(s, t, none);
                for (const auto& [dx, dy, dz] : offsets) {
                    const std::int64_t x = bx + dx, y = by + dy, z = bz + dz;
                    const std::int64_t ix = floor_div(x, bins[0]), iy = floor_div(y, bins[1]),
                                       iz = floor_div(z, bins[2]);
                    const std::size_t bin = static_cast<std::size_t>(
                        ((x - ix * bins[0]) * bins[1] + (y - iy * bins[1])) * bins[2] + (z - iz * bins[2]));
                    if (start[bin] == start[bin + 1]) continue;
                    Vec3 shift;
                    for (int k = 0; k < 3; ++k)
                        shift[k] = static_cast<double>(ix) * m[0][k] + static_cast<double>(iy) * m[1][k] +
                                   static_cast<double>(iz) * m[2][k];
                    for (std::size_t t = start[bin]; t < start[bin + 1]; ++t) add(s, t, shift);
                }
                piece.start.push_back(piece.cols.size());
            }
        });
        ClosePair closest;
        for (const ClosePair& p : close) closest.take(p.r2, p.i, p.j);
        return closest;
    }

    std::size_t pair_count() const {
        std::size_t s = 0;
        for (const Piece& p : pieces_) s += p.cols.size();
        return s;
    }

    void apply(std::span<const double> x, std::span<double> out) override {
        slot_x_.resize(n_);
        slot_y_.assign(n_, 0.0);
        for (std::size_t s = 0; s < n_; ++s) slot_x_[s] = x[slot_atom_[s]];
        apply_rows(acc_, pieces_.size(), n_, slot_y_, [&](std::size_t c, double* y) {
            const Piece& piece = pieces_[c];
            const double* xs = slot_x_.data();
            for (std::size_t r = 0; r + 1 < piece.start.size(); ++r) {
                const std::size_t s = piece.first + r;
                const double xi = xs[s];
                double yi = 0.0;
                for (std::size_t k = piece.start[r]; k < piece.start[r + 1]; ++k) {
                    const double v = piece.vals[k];
                    const std::uint32_t t = piece.cols[k];
                    yi += v * xs[t];
                    y[t] += v * xi;
                }
                y[s] += yi;
            }
        });
        for (std::size_t s = 0; s < n_; ++s) out[slot_atom_[s]] = slot_y_[s];
    }

private:
    static std::int64_t floor_div(std::int64_t a, std::int64_t b) {
        const std::int64_t q = a / b;
        return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
    }

    // Rows first, first + 1, ... (slots), each with its later pairs.
    struct Piece {
        std::size_t first = 0;
        std::vector<std::size_t> start;
        std::vector<std::uint32_t> cols;
        std::vector<double> vals;
    };
    std::size_t n_ = 0;
    std::vector<std::uint32_t> slot_atom_;
    std::vector<Piece> pieces_;
    std::vector<double> slot_x_, slot_y_;
    pool::Accumulators acc_;
};

// The pair term of a periodic cell summed by Ewald's method: the real-space
// pairs (with the shielding correction), the reciprocal sum (EwaldSum or
// PmeGrid, in kcal/mol, scaled to the pair term's constant), the self term
// and the neutralising background.
template <class Reciprocal>
class EwaldCoupling final : public QeqCoupling {
public:
    ClosePair build(std::span<const Vec3> positions, std::span<const double> h, const Cell& cell, double cutoff,
                    double accuracy) {
        const std::size_t n = positions.size();
        positions_.assign(positions.begin(), positions.end());
        potential_.resize(n);
        // Charges of RMS 1/√2 e: cautious for QEq charges (water's oxygen
        // takes about -0.97 e, its hydrogens +0.48 e; RMS 0.68 e).
        const double sum_squares = 0.5 * static_cast<double>(n);
        const double volume = cell.volume();
        const double alpha = ewald_alpha(cutoff, part_accuracy(accuracy), n, sum_squares, volume);
        recip_.prepare(cell, alpha, part_accuracy(accuracy), n, sum_squares);
        constexpr double pi = 3.141592653589793;
        self_ = -2.0 * qeq_coulomb_constant * alpha / std::sqrt(pi);
        background_ = -qeq_coulomb_constant * pi / (volume * alpha * alpha);
        return real_.build(positions, h, cell, cutoff, alpha);
    }

    void apply(std::span<const double> x, std::span<double> out) override {
        real_.apply(x, out);
        std::fill(potential_.begin(), potential_.end(), 0.0);
        recip_.evaluate(positions_, x, nullptr, potential_.data(), nullptr);
        constexpr double scale = qeq_coulomb_constant / coulomb_constant;  // kcal/mol to eV
        double total = 0.0;
        for (const double v : x) total += v;
        const double uniform = background_ * total;
        for (std::size_t i = 0; i < x.size(); ++i) out[i] += scale * potential_[i] + self_ * x[i] + uniform;
    }

private:
    PeriodicPairs real_;
    Reciprocal recip_;
    std::vector<Vec3> positions_;
    std::vector<double> potential_;
    double self_ = 0.0, background_ = 0.0;
};

// Every pair of atoms without periodicity, cutoff or taper. The values are
// kept when there are at most `stored_limit` pairs and worked out again at
// every product otherwise, so memory stays linear in the atoms.
class OpenPairs final : public QeqCoupling {
public:
    ClosePair build(std::span<const Vec3> positions, std::span<const double> h, std::size_t stored_limit) {
        n_ = positions.size();
        pos_.assign(positions.begin(), positions.end());
        h_.assign(h.begin(), h.end());
        const std::size_t pairs = n_ < 2 ? 0 : n_ * (n_ - 1) / 2;
        // Row i holds the pairs (i, j > i): the pieces are cut where the
        // pairs before them reach an equal share.
        const std::size_t pieces = pool::default_chunks(std::max<std::size_t>(n_, 1));
        first_row_.assign(pieces + 1, n_);
        first_row_[0] = 0;
        std::size_t done = 0, c = 1;
        for (std::size_t i = 0; i < n_ && c < pieces; ++i) {
            while (c < pieces && done >= pairs * c / pieces) first_row_[c++] = i;
            done += n_ - 1 - i;
        }
        stored_ = pairs <= stored_limit;
        values_.assign(pieces, {});
        std::vector<ClosePair> close(pieces);
        pool::for_chunks(pieces, pieces, [&](std::size_t, std::size_t b, std::size_t e) {
            for (std::size_t piece = b; piece < e; ++piece) {
                std::vector<double>& vals = values_[piece];
                for (std::size_t i = first_row_[piece]; i < first_row_[piece + 1]; ++i)
                    for (std::size_t j = i + 1; j < n_; ++j) {
                        const double r2 = norm2(pos_[i] - pos_[j]);
                        if (r2 <= close[piece].r2)
                            close[piece].take(r2, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j));
                        if (stored_) vals.push_back(pair_value(r2, h_[i] * h_[j], infinity));
                    }
            }
        });
        ClosePair closest;
        for (const ClosePair& p : close) closest.take(p.r2, p.i, p.j);
        return closest;
    }

    void apply(std::span<const double> x, std::span<double> out) override {
        apply_rows(acc_, values_.size(), n_, out, [&](std::size_t piece, double* y) {
            const double* v = values_[piece].data();
            for (std::size_t i = first_row_[piece]; i < first_row_[piece + 1]; ++i) {
                const double xi = x[i];
                double yi = 0.0;
                for (std::size_t j = i + 1; j < n_; ++j) {
                    const double value = stored_ ? *v++ : pair_value(norm2(pos_[i] - pos_[j]), h_[i] * h_[j], infinity);
                    yi += value * x[j];
                    y[j] += value * xi;
                }
                y[i] += yi;
            }
        });
    }

private:
    static constexpr double infinity = std::numeric_limits<double>::infinity();
    std::size_t n_ = 0;
    std::vector<Vec3> pos_;
    std::vector<double> h_;
    std::vector<std::size_t> first_row_;
    bool stored_ = true;
    std::vector<std::vector<double>> values_;
    pool::Accumulators acc_;
};

}  // namespace

}  // namespace forcefield

namespace {

namespace ff = forcefield;

// The problem and the pair term of a set of atoms, checked.
struct Prepared {
    ff::QeqProblem problem;
    std::unique_ptr<ff::QeqCoupling> coupling;
};

// Inverts the symmetric m × m matrix `a` (row by row) in place through its
// Cholesky factor, kept in `l`; false, leaving `a` undefined, when it is not
// positive definite.
bool invert_positive_definite(double* a, std::size_t m, std::vector<double>& l, std::vector<double>& y) {
    l.assign(m * m, 0.0);
    y.resize(m);
    for (std::size_t j = 0; j < m; ++j) {
        double d = a[j * m + j];
        for (std::size_t k = 0; k < j; ++k) d -= l[j * m + k] * l[j * m + k];
        if (!(d > 0.0)) return false;
        l[j * m + j] = std::sqrt(d);
        for (std::size_t i = j + 1; i < m; ++i) {
            double s = a[i * m + j];
            for (std::size_t k = 0; k < j; ++k) s -= l[i * m + k] * l[j * m + k];
            l[i * m + j] = s / l[j * m + j];
        }
    }
    // Column c of the inverse: L y = e_c, then Lᵀ x = y.
    for (std::size_t c = 0; c < m; ++c) {
        for (std::size_t i = 0; i < m; ++i) {
            double s = i == c ? 1.0 : 0.0;
            for (std::size_t k = 0; k < i; ++k) s -= l[i * m + k] * y[k];
            y[i] = s / l[i * m + i];
        }
        for (std::size_t i = m; i-- > 0;) {
            double s = y[i];
            for (std::size_t k = i + 1; k < m; ++k) s -= l[k * m + i] * a[k * m + c];
            a[i * m + c] = s / l[i * m + i];
        }
    }
    return true;
}

// The preconditioner's blocks: each molecule, in pieces of at most
// `block_limit` atoms (in atom order), with the inverse of J_i and the
// shielded interaction between its atoms at their nearest images (tapered
// to `taper_end`, infinite for none). Charging a molecule as a whole costs its atoms' interactions as well as their hardness, which a
// preconditioner of 1/J_i alone misjudges several times over; with the
// blocks the whole box's charges (QeqTotal::system) converge in about half
// the products. A block that is not positive definite falls back to 1/J_i.
constexpr std::size_t block_limit = 32;

void add_blocks(ff::QeqProblem& pr, std::span<const std::uint32_t> molecule, std::size_t molecules,
                std::span<const Vec3> positions, std::span<const double> h, const Cell& cell, double taper_end) {
    const std::size_t n = molecule.size();
    std::vector<std::size_t> start(molecules + 1, 0);
    for (const std::uint32_t g : molecule) ++start[g + 1];
    for (std::size_t g = 0; g < molecules; ++g) start[g + 1] += start[g];
    std::vector<std::uint32_t> members(n);
    {
        std::vector<std::size_t> fill(start.begin(), start.end() - 1);
        for (std::size_t i = 0; i < n; ++i) members[fill[molecule[i]]++] = static_cast<std::uint32_t>(i);
    }
    pr.block_atoms.clear();
    pr.block_start.assign(1, 0);
    pr.block_inverse.clear();
    std::vector<double> factor, column;
    for (std::size_t g = 0; g < molecules; ++g)
        for (std::size_t b = start[g]; b < start[g + 1]; b += block_limit) {
            const std::size_t e = std::min(start[g + 1], b + block_limit), m = e - b;
            const std::size_t at = pr.block_inverse.size();
            pr.block_inverse.resize(at + m * m);
            double* a = pr.block_inverse.data() + at;
            for (std::size_t u = 0; u < m; ++u) {
                const std::uint32_t i = members[b + u];
                a[u * m + u] = pr.idempotential[i];
                for (std::size_t v = u + 1; v < m; ++v) {
                    const std::uint32_t j = members[b + v];
                    const double k = ff::pair_value(norm2(cell.distance_vector(positions[j], positions[i])),
                                                    h[i] * h[j], taper_end);
                    a[u * m + v] = a[v * m + u] = k;
                }
                pr.block_atoms.push_back(i);
            }
            if (!invert_positive_definite(a, m, factor, column)) {
                std::fill(a, a + m * m, 0.0);
                for (std::size_t u = 0; u < m; ++u) a[u * m + u] = 1.0 / pr.idempotential[members[b + u]];
            }
            pr.block_start.push_back(pr.block_atoms.size());
        }
}

Result<Prepared> prepare(std::span<const Atom> atoms, std::span<const Bond> bonds, const Cell& cell,
                         const QeqOptions& options) {
    if (!(options.cutoff > 0.0 && std::isfinite(options.cutoff)))
        return fail(fmt::format("cutoff must be a positive finite number of Å, got {}", options.cutoff));
    if (!(options.tolerance > 0.0 && std::isfinite(options.tolerance)))
        return fail(fmt::format("tolerance must be a positive finite number, got {}", options.tolerance));
    if (options.max_iterations == 0) return fail("max_iterations must be at least 1");
    if (!(options.accuracy >= ff::finest_accuracy && options.accuracy < 1.0))
        return fail(fmt::format("accuracy must lie between {} and 1, got {}", ff::finest_accuracy, options.accuracy));
    const std::size_t n = atoms.size();
    if (n >= std::numeric_limits<std::uint32_t>::max())
        return fail(fmt::format("Too many atoms for QEq: {}", n));
    for (const Bond& b : bonds)
        if (b.i >= n || b.j >= n)
            return fail(fmt::format("bond {}-{} names an atom the system does not have ({} atoms)", b.i, b.j, n));
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3& p = atoms[i].position;
        if (!(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])))
            return fail(fmt::format("atom {} (element '{}') has a position that is not finite", i,
                                    atoms[i].element));
    }
    if (cell.periodic) {
        const double v = cell.volume();
        if (!(v > 0.0 && std::isfinite(v)))
            return fail(fmt::format("QEq needs a periodic cell with a volume; this one has {} Å³", v));
    }

    // The force field's types.
    std::vector<ff::Atom> engine_atoms;
    engine_atoms.reserve(n);
    for (const Atom& a : atoms)
        engine_atoms.push_back(ff::Atom::make(atomic_number(a.element), a.position, a.formal_charge));
    std::vector<ff::Bond> engine_bonds;
    engine_bonds.reserve(bonds.size());
    for (const Bond& b : bonds) engine_bonds.push_back({b.i, b.j, static_cast<float>(b.order)});
    auto typing = ff::perceive_types(engine_atoms, engine_bonds);
    if (!typing) return typing.error();

    Prepared out;
    ff::QeqProblem& pr = out.problem;
    pr.chi.resize(n);
    pr.idempotential.resize(n);
    std::vector<double> h(n);
    std::vector<Vec3> positions(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t z = engine_atoms[i].atomic_number;
        const ff::AtomTyping& ty = (*typing)[i];
        if (!ty.row) {
            if (z == 0)
                return fail(fmt::format("atom {} (element '{}') cannot be typed: the force field knows no such element",
                                        i, atoms[i].element));
            return fail(fmt::format("atom {} ({}) cannot be typed: the force field has no parameters for it", i,
                                    ff::element_symbol(z)));
        }
        const ff::QeqParams* q = ff::qeq_params(ty.row);
        if (!q)
            return fail(fmt::format("atom {} ({}, type {}) has no QEq parameters", i, ff::element_symbol(z),
                                    ty.label));
        pr.chi[i] = q->chi;
        pr.idempotential[i] = 2.0 * q->hardness;
        h[i] = std::pow(ff::qeq_gamma(*q, z), -1.5);
        positions[i] = atoms[i].position;
    }

    // The molecules (atoms joined by bonds), numbered by their first atoms.
    const std::vector<std::uint32_t> molecule = molecule_ids(n, bonds);
    std::vector<std::uint64_t> first_atom;
    for (std::size_t i = 0; i < n; ++i)
        if (molecule[i] == first_atom.size()) first_atom.push_back(i);
    // Groups: the molecules, or one.
    pr.molecules = options.total == QeqTotal::molecule;
    if (pr.molecules) {
        pr.group = molecule;
        pr.first_atom = first_atom;
        pr.group_total.assign(first_atom.size(), 0.0);
    } else {
        pr.group.assign(n, 0);
        if (n > 0) {
            pr.group_total.push_back(0.0);
            pr.first_atom.push_back(0);
        }
    }
    for (std::size_t i = 0; i < n; ++i) pr.group_total[pr.group[i]] += atoms[i].formal_charge;
    // The blocks take the pairs within a molecule as the shielded
    // interaction, tapered as the sum is.
    const bool tapered = cell.periodic && options.coulomb == QeqCoulomb::shielded;
    add_blocks(pr, molecule, first_atom.size(), positions, h, cell,
               tapered ? options.cutoff : std::numeric_limits<double>::infinity());

    ff::ClosePair close;
    // (An empty box has nothing to sum: the shielded pairs make no pairs.)
    if (cell.periodic && n > 0 && options.coulomb == QeqCoulomb::ewald) {
        auto pairs = std::make_unique<ff::EwaldCoupling<ff::EwaldSum>>();
        close = pairs->build(positions, h, cell, options.cutoff, options.accuracy);
        out.coupling = std::move(pairs);
    } else if (cell.periodic && n > 0 && options.coulomb == QeqCoulomb::pme) {
        auto pairs = std::make_unique<ff::EwaldCoupling<ff::PmeGrid>>();
        close = pairs->build(positions, h, cell, options.cutoff, options.accuracy);
        out.coupling = std::move(pairs);
    } else if (cell.periodic) {
        auto pairs = std::make_unique<ff::PeriodicPairs>();
        close = pairs->build(positions, h, cell, options.cutoff);
        out.coupling = std::move(pairs);
    } else {
        auto pairs = std::make_unique<ff::OpenPairs>();
        close = pairs->build(positions, h, options.stored_pairs);
        out.coupling = std::move(pairs);
    }
    if (std::isfinite(close.r2)) {
        const std::string where = close.i == close.j ? fmt::format("atom {} and its own periodic image", close.i)
                                                     : fmt::format("atoms {} and {}", close.i, close.j);
        if (close.r2 < ff::coincident * ff::coincident)
            return fail(fmt::format("QEq cannot balance the charges: {} are {:.3g} Å apart, on top of each other",
                                    where, std::sqrt(close.r2)));
        pr.closest = fmt::format("the closest are {}, {:.3g} Å apart", where, std::sqrt(close.r2));
    }
    return out;
}

Result<double> energy_of(std::span<const Atom> atoms, std::span<const Bond> bonds, const Cell& cell,
                         std::span<const double> charges, const QeqOptions& options) {
    if (charges.size() != atoms.size())
        return fail(fmt::format("expected {} charges, one per atom, got {}", atoms.size(), charges.size()));
    auto prepared = prepare(atoms, bonds, cell, options);
    if (!prepared) return prepared.error();
    return ff::qeq_energy(prepared->problem, *prepared->coupling, charges);
}

}  // namespace

Result<std::vector<double>> qeq_charges(std::span<const Atom> atoms, std::span<const Bond> bonds, const Cell& cell,
                                        const QeqOptions& options) {
    auto prepared = prepare(atoms, bonds, cell, options);
    if (!prepared) return prepared.error();
    auto solved = ff::solve_qeq(prepared->problem, *prepared->coupling, options.tolerance, options.max_iterations);
    if (!solved) return solved.error();
    return std::move(solved->charges);
}

Result<std::vector<double>> qeq_charges(const System& system, const QeqOptions& options) {
    return qeq_charges(system.atoms, system.bonds, system.cell, options);
}

Result<std::vector<double>> qeq_charges(const MoleculeTemplate& molecule, const QeqOptions& options) {
    return qeq_charges(molecule.atoms, molecule.bonds, Cell::open(), options);
}

Result<double> qeq_energy(const System& system, std::span<const double> charges, const QeqOptions& options) {
    return energy_of(system.atoms, system.bonds, system.cell, charges, options);
}

Result<double> qeq_energy(const MoleculeTemplate& molecule, std::span<const double> charges,
                          const QeqOptions& options) {
    return energy_of(molecule.atoms, molecule.bonds, Cell::open(), charges, options);
}

}  // namespace zelt
