// A sum of doubles kept exactly (as a short list of non-overlapping
// partials) and rounded once when read: the value does not depend on the
// order in which terms were added, nor on how the terms were split between
// sums that were later merged.
#pragma once

#include <vector>

namespace zelt {

class ExactSum {
public:
    void add(double x);
    void merge(const ExactSum& other);

    // The exact sum rounded to the nearest double (ties to even). Infinite
    // or NaN terms, and partial sums beyond the largest double, make the sum
    // infinite or NaN as plain addition would.
    double value() const;

    // The state, for saving and restoring: the partials followed by the sum
    // of non-finite terms.
    std::vector<double> state() const;
    static ExactSum from_state(const std::vector<double>& state);

private:
    std::vector<double> partials_;  // increasing magnitude, non-overlapping
    double special_ = 0.0;          // sum of the non-finite terms
    bool has_special_ = false;
};

}  // namespace zelt
