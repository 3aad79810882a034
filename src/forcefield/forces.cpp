// The choice between the serial and the parallel path, and the private pools
// of explicit thread counts.
#include "forcefield/forces.hpp"

#include <exception>

#include <fmt/format.h>

namespace zelt::forcefield {

void ForceWorkspace::reserve_pieces(std::size_t count, std::size_t numbers) {
    if (pieces.size() < count) pieces.resize(count);
    for (std::size_t c = 0; c < count; ++c)
        if (pieces[c].size() < numbers) pieces[c].resize(numbers);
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

EnergyTerms ForceEvaluator::evaluate(System& system, double cutoff) {
    if (private_) {
        EnergyTerms e;
        private_->run([&] { e = compute_forces_parallel(system, cutoff, ws_); });
        return e;
    }
    if (num_threads_ == 0 && system.atoms().size() >= parallel_threshold)
        return compute_forces_parallel(system, cutoff, ws_);
    return compute_forces_serial(system, cutoff, ws_);
}

}  // namespace zelt::forcefield
