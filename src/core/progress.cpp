#include "core/progress.hpp"

#include <algorithm>
#include <utility>

namespace zelt {

Progress::Progress(Listener listener, std::chrono::steady_clock::duration interval)
    : listener_(std::move(listener)), interval_(interval) {}

Progress& Progress::none() {
    // Never written: every member function returns at once without a listener.
    static Progress nothing;
    return nothing;
}

void Progress::begin(std::string_view phase, std::string_view unit, std::uint64_t total) {
    if (!listener_ || stopped_) return;
    if (open_) finish();
    phase_.assign(phase);
    unit_.assign(unit);
    done_ = 0;
    total_ = total;
    open_ = true;
    report();
}

void Progress::advance(std::uint64_t n) {
    if (!listener_ || !open_ || stopped_) return;
    done_ = std::min(total_, done_ + std::min(n, total_));
    if (std::chrono::steady_clock::now() - last_ >= interval_) report();
}

void Progress::finish() {
    if (!listener_ || !open_ || stopped_) return;
    done_ = total_;
    report();
    open_ = false;
}

void Progress::report() {
    last_ = std::chrono::steady_clock::now();
    if (!listener_(ProgressUpdate{phase_, unit_, done_, total_})) stopped_ = true;
}

}  // namespace zelt
