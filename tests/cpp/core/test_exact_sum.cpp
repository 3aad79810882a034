/*
 * Checks that ExactSum returns the correctly rounded value of the exact sum of every term passed
 * to add. It also checks that the result does not depend on the order of the terms or on how they
 * are split between accumulators joined with merge. A state saved with state and rebuilt with
 * from_state must keep summing the same way. Non-finite terms must behave as plain floating-point
 * addition does.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "core/exact_sum.hpp"

using namespace zelt;

namespace {

// Feeds the terms one by one to a fresh accumulator; an empty list gives a fresh accumulator's
// value, which the first case expects to be 0.
double sum_of(const std::vector<double>& v) {
    ExactSum s;
    for (const double x : v) s.add(x);
    return s.value();
}

}  // namespace

TEST(ExactSum, CancellationAndRounding) {
    struct Case {
        std::vector<double> terms;
        double expected;
    };
    const Case cases[] = {
        {{}, 0.0},
        {{1e16, 1.0, -1e16}, 1.0},                      // plain addition gives 0
        {{0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, 1.0},  // plain addition gives 0.9999999999999999
        {{1.0, 1e-16, 1e-16}, 1.0000000000000002},      // two halves of an ulp make one
        {{1.0, -1.0}, 0.0},
        {{2.0, 1.1102230246251565e-16}, 2.0},           // exactly half an ulp of 2: ties to even
    };
    // EXPECT_EQ rather than a tolerance: each result must be the correctly rounded sum, bit for
    // bit, including the tie case that rounds to even.
    for (const auto& c : cases) EXPECT_EQ(sum_of(c.terms), c.expected);
}

// With a NaN, an infinity or an intermediate overflow, the value must match what ordinary
// left-to-right addition would give, so an infinity and a negative infinity make NaN.
TEST(ExactSum, NonFiniteTermsAsPlainAddition) {
    EXPECT_TRUE(std::isnan(sum_of({1.0, std::nan(""), 2.0})));
    EXPECT_EQ(sum_of({1.0, INFINITY, 2.0}), INFINITY);
    EXPECT_TRUE(std::isnan(sum_of({INFINITY, -INFINITY})));
    EXPECT_EQ(sum_of({1e308, 1e308, -1e308}), INFINITY);  // overflows on the way, as plain addition does
}

TEST(ExactSum, OrderAndSplitDoNotMatter) {
    std::mt19937_64 rng(12);
    // Log-normal sizes with sigma 6 span many orders of magnitude and take random signs, so plain
    // addition would lose bits and differ between orders; the exact sum must not.
    std::lognormal_distribution<double> size(0.0, 6.0);
    std::vector<double> terms(500);
    for (auto& t : terms) t = (rng() % 2 ? 1.0 : -1.0) * size(rng);
    const double reference = sum_of(terms);
    for (int trial = 0; trial < 20; ++trial) {
        std::shuffle(terms.begin(), terms.end(), rng);
        // The cut may be 0, leaving accumulator a empty, so merging an empty state is covered too.
        const std::size_t cut = rng() % terms.size();
        ExactSum a, b;
        for (std::size_t i = 0; i < cut; ++i) a.add(terms[i]);
        for (std::size_t i = cut; i < terms.size(); ++i) b.add(terms[i]);
        ExactSum ab = a, ba = b;
        ab.merge(b);
        ba.merge(a);
        EXPECT_EQ(ab.value(), reference);
        EXPECT_EQ(ba.value(), reference);
        // A saved and restored state sums on alike.
        ExactSum restored = ExactSum::from_state(a.state());
        restored.merge(b);
        EXPECT_EQ(restored.value(), reference);
    }
    // The saved state must also carry a non-finite total; an infinite sum read back from the
    // restored state stays infinite.
    ExactSum special;
    special.add(INFINITY);
    EXPECT_EQ(ExactSum::from_state(special.state()).value(), INFINITY);
}
