#include "forcefield/optimizer.hpp"

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "forcefield/report.hpp"
#include "forcefield/ring_buffer.hpp"

namespace zelt::forcefield {

namespace {

// The optimizer's own loops over the atoms run in fixed chunks of this many
// atoms, on the evaluator's threads; sums are added chunk by chunk in order,
// so a relaxation gives the same numbers whatever the thread count.
constexpr std::size_t chunk_atoms = 8192;

struct ForceStats {
    double fmax;
    double frms;
};

// Per chunk: the largest force, the sum of squared forces and the power F·v.
struct ChunkSums {
    double fmax2 = 0.0;
    double f2 = 0.0;
    double power = 0.0;
};

template <class Body>
void for_atom_chunks(ForceEvaluator& evaluator, std::size_t n, Body&& body) {
    if (n == 0) return;
    const std::size_t chunks = (n + chunk_atoms - 1) / chunk_atoms;
    const bool parallel = chunks > 1 && evaluator.run_parallel(n, [&] { pool::for_chunks(n, chunks, body); });
    if (parallel) return;
    const pool::Chunking split{n, chunks};
    for (std::size_t c = 0; c < chunks; ++c) body(c, split.begin(c), split.end(c));
}

}  // namespace

Status UffOptimizer::optimize(System& system) const {
    auto evaluator = ForceEvaluator::create(num_threads);
    if (!evaluator) return evaluator.error();
    optimize(system, *evaluator);
    return Ok{};
}

void UffOptimizer::optimize(System& system, ForceEvaluator& evaluator) const {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    auto atoms = system.atoms();
    const std::size_t n = atoms.size();
    if (report)
        for (const auto& line : report::header({n, system.bonds().size(), cutoff, threshold, max_iterations, num_threads}))
            report(line);

    const Evaluation how{coulomb, false};
    std::vector<Vec3> velocity(n, Vec3{0.0, 0.0, 0.0});
    std::vector<ChunkSums> sums((n + chunk_atoms - 1) / chunk_atoms);
    double dt = 0.02;
    double alpha = 0.1;
    std::uint64_t positive_steps = 0;
    RingBuffer fmax_history(history_size), frms_history(history_size), energy_change_history(history_size);
    double previous_energy = 0.0;
    std::string status = "Max-Iter";
    std::uint64_t last_iteration = 0;
    bool ran = false;

    for (std::uint64_t t = 0; t < max_iterations; ++t) {
        ran = true;
        last_iteration = t;
        const double energy = evaluator.evaluate(system, cutoff, ForceLimits::relaxation(), how).total;
        // Force statistics and the power F·v of the velocities so far, in one pass.
        for_atom_chunks(evaluator, n, [&](std::size_t c, std::size_t b, std::size_t e) {
            ChunkSums acc;
            for (std::size_t i = b; i < e; ++i) {
                const double f2 = norm2(atoms[i].force);
                acc.fmax2 = std::max(acc.fmax2, f2);
                acc.f2 += f2;
                acc.power += dot(atoms[i].force, velocity[i]);
            }
            sums[c] = acc;
        });
        ChunkSums total;
        for (const ChunkSums& c : sums) {
            total.fmax2 = std::max(total.fmax2, c.fmax2);
            total.f2 += c.f2;
            total.power += c.power;
        }
        // No atoms: 0 / 0, not a number.
        const ForceStats stats{std::sqrt(total.fmax2), std::sqrt(total.f2 / (3.0 * static_cast<double>(n)))};
        fmax_history.push(stats.fmax);
        frms_history.push(stats.frms);
        if (t >= 1) energy_change_history.push(std::fabs(energy - previous_energy) / static_cast<double>(n));
        previous_energy = energy;

        bool converged = false;
        if (fmax_history.size() >= history_size) {
            const double w = static_cast<double>(history_size);
            const double avg_fmax = fmax_history.sum() / w;
            const double avg_frms = frms_history.sum() / w;
            if (avg_fmax < threshold) {
                status = "Fmax-Conv";
                converged = true;
            } else if (avg_fmax < 2.0 * threshold && avg_frms < 0.5 * threshold) {
                status = "FRMS-Conv";
                converged = true;
            } else if (!energy_change_history.empty() &&
                       energy_change_history.sum() / static_cast<double>(energy_change_history.size()) < 1e-7) {
                status = "E-Stalled";
                converged = true;
            }
        }
        if (report && (t % 10 == 0 || converged))
            report(report::row(t, stats.fmax, stats.frms, energy, converged ? status : std::string()));
        if (converged) break;

        // Inertial step: the velocities turned towards the forces (or, after
        // an uphill step, stopped), then one step of the dynamics, in one pass.
        const double mix = alpha;
        const bool downhill = total.power > 0.0;
        if (downhill) {
            if (++positive_steps > 5) {
                dt = std::min(1.1 * dt, 0.2);
                alpha *= 0.99;
            }
        } else {
            dt *= 0.5;
            alpha = 0.1;
            positive_steps = 0;
        }
        const double step = dt;
        for_atom_chunks(evaluator, n, [&](std::size_t, std::size_t b, std::size_t e) {
            for (std::size_t i = b; i < e; ++i) {
                Vec3 v{0.0, 0.0, 0.0};
                if (downhill) {
                    v = velocity[i];
                    const double f = norm(atoms[i].force);
                    if (f > 1e-9) v = (1.0 - mix) * v + (mix * norm(v) / f) * atoms[i].force;
                }
                v += step * atoms[i].force;
                velocity[i] = v;
                atoms[i].position += step * v;
            }
        });
    }

    if (!report) return;
    const double elapsed = std::chrono::duration<double>(clock::now() - start).count();
    const double final_energy = evaluator.evaluate(system, cutoff, ForceLimits::relaxation(), how).total;
    const report::Summary summary{status,
                                  elapsed,
                                  ran ? last_iteration + 1 : 1,
                                  final_energy,
                                  fmax_history.empty() ? 0.0 : fmax_history.newest(),
                                  frms_history.empty() ? 0.0 : frms_history.newest()};
    for (const auto& line : report::summary(summary)) report(line);
}

}  // namespace zelt::forcefield
