// The reciprocal part of the Ewald sum, summed directly over wave vectors:
// the reference against which faster reciprocal solvers are measured.
//
// With the reciprocal vectors k = 2π (n_a a* + n_b b* + n_c c*) (a*, b*, c*
// the columns of the cell's inverse) and the structure factor
// S(k) = Σ_j q_j exp(i k·r_j),
//     E = (2π k_e / V) Σ_{k ≠ 0, |k| <= K} exp(-k²/(4α²)) / k² |S(k)|²,
// summed over half of the wave vectors (k and -k give the same term) and
// doubled. The cut-off K is the largest of 2π kmax_d / width_d over the
// three lattice directions d, each kmax_d the smallest meeting the accuracy
// by ewald_kmax (Kolafa and Perram's estimate, for the charged atoms given
// to evaluate); every wave vector of length up to K is summed. The energy has no self energy, no correction of
// excluded pairs and no neutralising background: the caller adds those.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "core/cell.hpp"
#include "core/vec3.hpp"

namespace zelt::forcefield {

class EwaldSum {
public:
    // Takes the cell, the splitting parameter α (1/Å, positive) and the
    // accuracy (as CoulombSettings::accuracy) of the next evaluations. The
    // wave vectors are chosen at the next evaluation (the estimate needs the
    // charges' count and Σ q²) and kept while neither these nor the count
    // and Σ q² of the charges change.
    void prepare(const Cell& cell, double alpha, double accuracy);
    // As above, with the wave vectors chosen here for `count` charged atoms
    // of Σ q² = sum_squares and kept for every evaluation whatever charges
    // it is given, so that the sum is one linear map of the charges (what
    // an iterative solver for charges needs).
    void prepare(const Cell& cell, double alpha, double accuracy, std::size_t count, double sum_squares);

    // The reciprocal energy (kcal/mol) of charges (e) at positions (Å), the
    // cell's periodic images included. Adds the forces into forces[3i ..
    // 3i + 2] (kcal/mol/Å) unless null, the potential ∂E/∂q_i into potential[i]
    // (kcal/mol/e) unless null, and the virial W_ab = -∂E/∂ε_ab (kcal/mol,
    // row-major, for the strain r -> r (I + ε) of positions and cell) into
    // virial[9] unless null. Runs on the current pool.
    double evaluate(std::span<const Vec3> positions, std::span<const double> charges, double* forces,
                    double* potential, double* virial);

    // The wave vectors summed (half of them: one of each pair k, -k) and the
    // largest index along each lattice direction, as last chosen.
    std::size_t wave_count() const { return coef_.size(); }
    std::array<int, 3> index_bounds() const { return bound_; }

private:
    // Wave vectors with the same first two indices (n0, n1) and consecutive
    // third ones, n2 = lo .. hi; their data start at `first`.
    struct Row {
        int n0, n1, lo, hi;
        std::size_t first;
    };
    // Per-piece working space: the phase factors exp(i n θ_d) of one block
    // of positions for n = 0 .. bound_d along each direction, and the
    // products along a row.
    struct Scratch {
        std::vector<double> re, im;  // [(d * (bound + 1) + n) * block + j]
        std::vector<double> pre, pim;
        std::vector<double> fx, fy, fz, phi;
    };

    void choose(std::size_t charged, double sum_q2);
    void phases(std::span<const Vec3> positions, std::size_t begin, std::size_t count, Scratch& s) const;
    void structure_factors(std::span<const Vec3> positions, std::span<const double> charges, std::size_t begin,
                           std::size_t count, Scratch& s, double* sum) const;
    void block_forces(std::span<const Vec3> positions, std::span<const double> charges, std::size_t begin,
                      std::size_t count, Scratch& s, double* forces, double* potential) const;

    Cell cell_;
    double alpha_ = 0.0;
    double accuracy_ = 0.0;
    bool chosen_ = false;
    bool fixed_ = false;  // chosen for given statistics, not the charges'
    std::size_t chosen_count_ = 0;
    double chosen_q2_ = 0.0;
    std::array<int, 3> bound_{0, 0, 0};
    std::vector<Row> rows_;
    std::vector<double> kx_, ky_, kz_, coef_;  // coef: (4π k_e / V) exp(-k²/4α²) / k²
    std::vector<double> sre_, sim_;            // S(k)
    std::vector<Scratch> scratch_;
    std::vector<std::vector<double>> partial_;  // per piece: 2 per wave vector
};

}  // namespace zelt::forcefield
