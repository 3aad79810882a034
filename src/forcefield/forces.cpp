// One evaluation routine for both paths, the choice between them, and the
// private pools of explicit thread counts.
#include "forcefield/forces.hpp"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "forcefield/pair_list.hpp"
#include "forcefield/phases.hpp"

namespace zelt::forcefield {

namespace {

// Bonded terms are cheap: a piece gets at least this many of them.
constexpr std::size_t min_bonded_piece = 2048;

// Every phase in order: bond, angle, torsion, inversion, non-bonded. In one piece (`split` false) everything runs on the calling
// thread and the bonded terms add into a single force array, which reaches
// the atoms once; a small system without periodicity adds its listed pairs
// there too. Split, each bonded kind is a reduction of its own over the
// current pool's threads, and the listed pairs (a single sweep of rows) give
// way to the pair grid. The non-bonded grid is the same reduction either
// way, over two pieces per thread when split.
EnergyTerms evaluate(System& system, double cutoff, const ForceLimits& limits, ForceWorkspace& ws, bool split) {
    const Topology& t = system.topology();
    const std::size_t width = 3 * system.atoms().size();
    const std::size_t threads = split ? pool::current_thread_count() : 1;
    const auto to_atoms = [&](const double* f) { detail::add_to_atoms(system, f); };
    for (Atom& a : system.atoms()) a.force = {0.0, 0.0, 0.0};

    EnergyTerms e;
    const bool listed = !split && t.pairs_listed;
    if (split) {
        const auto kind = [&](std::size_t terms, auto range) {
            const std::size_t pieces = (terms + min_bonded_piece - 1) / min_bonded_piece;
            return pool::accumulate(
                ws.pieces, terms, std::min(pieces, threads), width,
                [&](std::size_t b, std::size_t end, double* f) { return range(system, b, end, f); }, to_atoms);
        };
        e.bond = kind(t.bonds.size(), [&](const System& s, std::size_t b, std::size_t end, double* f) {
            return detail::bond_range(s, limits, b, end, f);
        });
        e.angle = kind(t.angles.size(), detail::angle_range);
        e.torsion = kind(t.torsions.size(), detail::torsion_range);
        e.inversion = kind(t.inversions.size(), detail::inversion_range);
    } else {
        pool::accumulate(
            ws.pieces, 1, 1, width,
            [&](std::size_t, std::size_t, double* f) {
                e.bond = detail::bond_range(system, limits, 0, t.bonds.size(), f);
                e.angle = detail::angle_range(system, 0, t.angles.size(), f);
                e.torsion = detail::torsion_range(system, 0, t.torsions.size(), f);
                e.inversion = detail::inversion_range(system, 0, t.inversions.size(), f);
                if (listed) e.vdw = detail::listed_pair_range(system, cutoff, limits, f, ws.listed);
                return 0.0;
            },
            to_atoms);
    }

    if (!listed) {
        // Non-bonded forces accumulate per grid slot (there are at most n slots).
        ws.grid.build(spatial::PositionView(system.atoms(), &Atom::position), t.lj_members, system.cell(), cutoff);
        e.vdw = pool::accumulate(
            ws.pieces, ws.grid.size(), split ? 2 * threads : 1, 3 * ws.grid.size(),
            [&](std::size_t b, std::size_t end, double* f) {
                return detail::non_bonded_range(system, ws.grid, cutoff, limits, b, end, f);
            },
            [&](const double* f) { detail::add_slot_forces(system, ws.grid, f); });
    }
    e.total = e.bond + e.angle + e.torsion + e.inversion + e.vdw;
    return e;
}

}  // namespace

EnergyTerms compute_forces_serial(System& system, double cutoff, ForceWorkspace& ws, const ForceLimits& limits) {
    return evaluate(system, cutoff, limits, ws, false);
}

EnergyTerms compute_forces_serial(System& system, double cutoff, const ForceLimits& limits) {
    ForceWorkspace ws;
    return evaluate(system, cutoff, limits, ws, false);
}

EnergyTerms compute_forces_parallel(System& system, double cutoff, ForceWorkspace& ws, const ForceLimits& limits) {
    // Inside the pool once for all phases, rather than once per loop.
    EnergyTerms e;
    pool::run([&] { e = evaluate(system, cutoff, limits, ws, true); });
    return e;
}

EnergyTerms compute_forces_parallel(System& system, double cutoff, const ForceLimits& limits) {
    ForceWorkspace ws;
    return compute_forces_parallel(system, cutoff, ws, limits);
}

Result<ForceEvaluator> ForceEvaluator::create(std::uint64_t num_threads) {
    ForceEvaluator ev(num_threads);
    if (num_threads >= 2) {
        if (num_threads > max_private_threads)
            return fail(fmt::format("Cannot build a worker pool of {} threads (at most {})", num_threads,
                                    max_private_threads));
        try {
            ev.private_ = std::make_unique<pool::PrivatePool>(static_cast<std::size_t>(num_threads));
        } catch (const std::exception& e) {
            return fail(fmt::format("Cannot build a worker pool of {} threads: {}", num_threads, e.what()));
        }
    }
    return ev;
}

EnergyTerms ForceEvaluator::evaluate(System& system, double cutoff, const ForceLimits& limits) {
    if (private_) {
        EnergyTerms e;
        private_->run([&] { e = compute_forces_parallel(system, cutoff, ws_, limits); });
        return e;
    }
    if (num_threads_ == 0 && system.atoms().size() >= parallel_threshold)
        return compute_forces_parallel(system, cutoff, ws_, limits);
    return compute_forces_serial(system, cutoff, ws_, limits);
}

}  // namespace zelt::forcefield
