// Force evaluation: every atom's force and the energy terms of a system for
// a non-bonded cutoff, serially or on a worker pool.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/pool.hpp"
#include "core/result.hpp"
#include "forcefield/cluster_pairs.hpp"
#include "forcefield/coulomb.hpp"
#include "forcefield/ewald.hpp"
#include "forcefield/interactions.hpp"
#include "forcefield/system.hpp"
#include "spatial/cell_grid.hpp"

// The particle-mesh reciprocal solver, where this build has it: PmeGrid has
// EwaldSum's shape (prepare, evaluate) and takes its place for "pme". A
// build without it sums "pme" with EwaldSum, and check_evaluation refuses
// "pme" there.
#if __has_include("forcefield/pme.hpp")
#include "forcefield/pme.hpp"
#define ZELT_PME_GRID 1
#endif

namespace zelt::forcefield {

#ifdef ZELT_PME_GRID
inline constexpr bool pme_grid_available = true;
using PmeSolver = PmeGrid;
#else
inline constexpr bool pme_grid_available = false;
using PmeSolver = EwaldSum;
#endif

// What an evaluation computes beside the bonded and Lennard-Jones terms:
// the electrostatics (CoulombSettings, forcefield/coulomb.hpp; method none
// by default) and the virial (EnergyTerms::virial; off by default, at no
// cost then). The default is the evaluation every caller had before
// electrostatics, unchanged.
struct Evaluation {
    CoulombSettings coulomb;
    bool virial = false;
};

// Whether an evaluation can be made: the Coulomb settings valid
// (check_coulomb) and, for "pme", the particle-mesh solver in this build.
Status check_evaluation(const Evaluation& how);

// Systems at least this large go parallel when the thread count is automatic.
inline constexpr std::size_t parallel_threshold = 1000;
// A neighbour list of more than this many slots is large: its pair loop
// runs on one shared force array, slab by slab, where the list has slabs,
// else in one piece per thread (smaller lists take two pieces per thread).
inline constexpr std::size_t large_list_slots = 100000;
// The largest private pool an evaluation asks for.
inline constexpr std::uint64_t max_private_threads = 1024;

// Scratch arrays of the evaluation (per-piece force accumulators, the pair
// grid, the listed pairs' flat coordinates and force sums), kept between
// evaluations so that repeated evaluations of the same system allocate
// nothing.
struct ForceWorkspace {
    pool::Accumulators pieces;  // 3 numbers per atom (or per grid or list slot), then 10 for the extras
    // The non-bonded pairs: the cluster-pair list, kept between evaluations
    // of one system, or (a periodic cell too small for the list) the pair
    // grid, built anew at every evaluation.
    ClusterPairs clusters;
    spatial::CellGrid grid;
    std::vector<double> kind_energy;           // per bonded piece: bond, angle, torsion, inversion
    // The bonded pieces' forces (in `pieces`) cover only the atoms
    // window_lo[c] .. window_hi[c] - 1 that their terms touch (worked out
    // for the terms of system windows_of).
    std::uint64_t windows_of = 0;
    std::vector<std::size_t> window_lo, window_hi;
    std::vector<const double*> piece_forces;  // the pair pieces' force arrays
    std::vector<double> slab_sums;             // per slab of a large list: energy, then the extras
    std::vector<double> listed;
    // Electrostatics: the charged non-bonded members, the charges per atom
    // and per grid slot, the charged atoms' positions, charges and
    // reciprocal forces in a row, and the reciprocal solvers.
    std::vector<std::uint32_t> charged;
    std::vector<double> charge;
    std::vector<double> slot_charge;
    std::vector<Vec3> charged_position;
    std::vector<double> charged_charge;
    std::vector<double> charged_force;
    EwaldSum ewald;
    PmeSolver pme;
    // A pool of one thread, in which the serial path runs the reciprocal sum.
    std::unique_ptr<pool::PrivatePool> single;
};

// Sets every force and returns the energies, on the calling thread alone:
// the evaluation in one piece. The bonded terms (and the listed pairs of a
// small system without periodicity) add into one force array. The forces
// are the exact negative gradient of the energy unless `limits` asks for
// the relaxation's bounds (see ForceLimits). `how` adds electrostatics and
// the virial; it must pass check_evaluation.
//
// Electrostatics: the real-space pairs (Ewald, DSF) are summed in the
// Lennard-Jones pair loop, each pair visited once; the listed pairs of a
// small system without periodicity carry the plain Coulomb sum (ewald, pme)
// or the DSF pairs. A larger system without periodicity sums its plain
// Coulomb pairs in a loop of their own over the charged atoms (every pair,
// no cutoff). A periodic Ewald or PME evaluation adds the reciprocal sum
// (EwaldSum, or PmeSolver for "pme"), the self energy, the excluded pairs'
// corrections and the neutralising background; its splitting parameter is
// CoulombSettings::ewald_alpha, or when that is 0 ewald_alpha(cutoff,
// accuracy, every atom, Σ q², V) at every evaluation. The reciprocal sum
// of the serial path runs on a pool of one thread: the calling thread.
EnergyTerms compute_forces_serial(System& system, double cutoff, ForceWorkspace& ws,
                                  const ForceLimits& limits = ForceLimits::exact(), const Evaluation& how = {});
EnergyTerms compute_forces_serial(System& system, double cutoff, const ForceLimits& limits = ForceLimits::exact(),
                                  const Evaluation& how = {});

// The same terms in pieces on the pool current for the calling thread (the
// process-wide pool unless called inside a private pool). Each kind of term
// is accumulated on its own, every piece into its own force array; the
// calling thread adds the arrays to the atoms in piece order after each
// kind. The non-bonded term always runs on the pair grid. Equal to the
// serial result up to rounding, and the same on every run with the same
// pool size.
EnergyTerms compute_forces_parallel(System& system, double cutoff, ForceWorkspace& ws,
                                    const ForceLimits& limits = ForceLimits::exact(), const Evaluation& how = {});
EnergyTerms compute_forces_parallel(System& system, double cutoff, const ForceLimits& limits = ForceLimits::exact(),
                                    const Evaluation& how = {});

// Runs the evaluations of one relaxation with a requested thread count:
// 0 automatic (serial below `parallel_threshold` atoms, else parallel on the
// process-wide pool), 1 serial, 2 or more parallel on a private pool of
// exactly that many threads, built once with the evaluator and reused by
// every evaluation.
class ForceEvaluator {
public:
    // Fails when a private pool of that size cannot be built.
    static Result<ForceEvaluator> create(std::uint64_t num_threads);

    EnergyTerms evaluate(System& system, double cutoff, const ForceLimits& limits = ForceLimits::exact(),
                         const Evaluation& how = {});
    EnergyTerms evaluate(System& system, double cutoff, const Evaluation& how) {
        return evaluate(system, cutoff, ForceLimits::exact(), how);
    }

    std::uint64_t num_threads() const { return num_threads_; }
    // The private pool (num_threads >= 2), else nullptr.
    pool::PrivatePool* private_pool() const { return private_.get(); }
    // How often the non-bonded neighbour list has been built (benchmarks).
    std::uint64_t list_builds() const { return ws_.clusters.builds(); }

    // Runs f() where this evaluator's evaluations of `atoms` atoms run in
    // parallel (inside the private pool, or on the process-wide pool when
    // the thread count is automatic and the system large enough), so that a
    // caller's own loops over the atoms use the same threads; false, and f
    // not called, when those evaluations run serially.
    template <class F>
    bool run_parallel(std::size_t atoms, F&& f) {
        if (private_) {
            private_->run(f);
            return true;
        }
        if (num_threads_ == 0 && atoms >= parallel_threshold) {
            pool::run(f);
            return true;
        }
        return false;
    }

private:
    explicit ForceEvaluator(std::uint64_t n) : num_threads_(n) {}
    std::uint64_t num_threads_;
    std::unique_ptr<pool::PrivatePool> private_;
    ForceWorkspace ws_;
};

}  // namespace zelt::forcefield
