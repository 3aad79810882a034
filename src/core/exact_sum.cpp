#include "core/exact_sum.hpp"

#include <cmath>

namespace zelt {

// Shewchuk's grow-expansion: each new term is added to every partial with an
// error-free two-sum, keeping the non-zero low parts.
void ExactSum::add(double x) {
    if (!std::isfinite(x)) {
        special_ += x;
        has_special_ = true;
        return;
    }
    std::size_t kept = 0;
    for (double y : partials_) {
        if (std::fabs(x) < std::fabs(y)) std::swap(x, y);
        const double hi = x + y;
        if (!std::isfinite(hi)) {  // finite terms whose sum overflows, as plain addition would
            special_ += hi;
            has_special_ = true;
            partials_.clear();
            return;
        }
        const double lo = y - (hi - x);
        if (lo != 0.0) partials_[kept++] = lo;
        x = hi;
    }
    partials_.resize(kept);
    partials_.push_back(x);
}

void ExactSum::merge(const ExactSum& other) {
    for (const double p : other.partials_) add(p);
    if (other.has_special_) {
        special_ += other.special_;
        has_special_ = true;
    }
}

double ExactSum::value() const {
    if (has_special_) return special_;
    if (partials_.empty()) return 0.0;
    // From the largest partial down, stopping at the first inexact step;
    // then correct a halfway case by looking at the sign of what follows.
    std::size_t n = partials_.size();
    double hi = partials_[--n];
    double lo = 0.0;
    while (n > 0) {
        const double x = hi;
        const double y = partials_[--n];
        hi = x + y;
        const double yr = hi - x;
        lo = y - yr;
        if (lo != 0.0) break;
    }
    if (n > 0 && ((lo < 0.0 && partials_[n - 1] < 0.0) || (lo > 0.0 && partials_[n - 1] > 0.0))) {
        const double y = lo * 2.0;
        const double x = hi + y;
        if (y == x - hi) hi = x;
    }
    return hi;
}

std::vector<double> ExactSum::state() const {
    std::vector<double> out = partials_;
    out.push_back(has_special_ ? special_ : 0.0);
    out.push_back(has_special_ ? 1.0 : 0.0);
    return out;
}

ExactSum ExactSum::from_state(const std::vector<double>& state) {
    ExactSum s;
    if (state.size() < 2) return s;
    // Re-adding the partials rebuilds a valid expansion whatever was stored.
    for (std::size_t i = 0; i + 2 < state.size(); ++i) s.add(state[i]);
    if (state[state.size() - 1] != 0.0) {
        s.special_ = state[state.size() - 2];
        s.has_special_ = true;
    }
    return s;
}

}  // namespace zelt
