// Force evaluation: every atom's force and the energy terms of a system for
// a non-bonded cutoff, serially or on a worker pool.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/pool.hpp"
#include "core/result.hpp"
#include "forcefield/interactions.hpp"
#include "forcefield/system.hpp"
#include "spatial/cell_grid.hpp"

namespace zelt::forcefield {

// Systems at least this large go parallel when the thread count is automatic.
inline constexpr std::size_t parallel_threshold = 1000;
// The largest private pool an evaluation asks for.
inline constexpr std::uint64_t max_private_threads = 1024;

// Scratch arrays of the evaluation (per-piece force accumulators, the pair
// grid, the listed pairs' flat coordinates and force sums), kept between
// evaluations so that repeated evaluations of the same system allocate
// nothing.
struct ForceWorkspace {
    pool::Accumulators pieces;  // 3 numbers per atom (or per grid slot)
    spatial::CellGrid grid;
    std::vector<double> listed;
};

// Sets every force and returns the energies, on the calling thread alone:
// the evaluation in one piece. The bonded terms (and the listed pairs of a
// small system without periodicity) add into one force array. The forces
// are the exact negative gradient of the energy unless `limits` asks for
// the relaxation's bounds (see ForceLimits).
EnergyTerms compute_forces_serial(System& system, double cutoff, ForceWorkspace& ws,
                                  const ForceLimits& limits = ForceLimits::exact());
EnergyTerms compute_forces_serial(System& system, double cutoff, const ForceLimits& limits = ForceLimits::exact());

// The same terms in pieces on the pool current for the calling thread (the
// process-wide pool unless called inside a private pool). Each kind of term
// is accumulated on its own, every piece into its own force array; the
// calling thread adds the arrays to the atoms in piece order after each
// kind. The non-bonded term always runs on the pair grid. Equal to the
// serial result up to rounding, and the same on every run with the same
// pool size.
EnergyTerms compute_forces_parallel(System& system, double cutoff, ForceWorkspace& ws,
                                    const ForceLimits& limits = ForceLimits::exact());
EnergyTerms compute_forces_parallel(System& system, double cutoff, const ForceLimits& limits = ForceLimits::exact());

// Runs the evaluations of one relaxation with a requested thread count:
// 0 automatic (serial below `parallel_threshold` atoms, else parallel on the
// process-wide pool), 1 serial, 2 or more parallel on a private pool of
// exactly that many threads, built once with the evaluator and reused by
// every evaluation.
class ForceEvaluator {
public:
    // Fails when a private pool of that size cannot be built.
    static Result<ForceEvaluator> create(std::uint64_t num_threads);

    EnergyTerms evaluate(System& system, double cutoff, const ForceLimits& limits = ForceLimits::exact());

    std::uint64_t num_threads() const { return num_threads_; }
    // The private pool (num_threads >= 2), else nullptr.
    pool::PrivatePool* private_pool() const { return private_.get(); }

private:
    explicit ForceEvaluator(std::uint64_t n) : num_threads_(n) {}
    std::uint64_t num_threads_;
    std::unique_ptr<pool::PrivatePool> private_;
    ForceWorkspace ws_;
};

}  // namespace zelt::forcefield
