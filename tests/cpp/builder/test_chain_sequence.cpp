// Chain makeups: copolymer sequences, drawn degrees and the checks of the
// settings that ask for them.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "builder/chain_sequence.hpp"
#include "core/random.hpp"

using namespace zelt;

namespace {

// All units are the same "*CC*" because these tests read only the drawn unit indices.
PolymerParams copolymer(std::size_t units, SequenceKind kind, std::uint64_t degree) {
    PolymerParams p;
    p.degree = degree;
    p.n_chains = 1;
    for (std::size_t k = 0; k < units; ++k) p.units.push_back("*CC*");
    p.sequence = kind;
    return p;
}

TEST(ChainSequence, BlocksAsLong_AsAsked) {
    PolymerParams p = copolymer(3, SequenceKind::Block, 10);
    p.block_lengths = {2, 5, 3};
    ASSERT_TRUE(check_chain_makeup(p).ok());
    std::mt19937_64 rng = seeded_rng(1, 0);
    // Blocks 2, 5 and 3 add up to the degree of 10 and are laid down in unit order.
    EXPECT_EQ(draw_sequence(p, 10, rng), (std::vector<std::uint8_t>{0, 0, 1, 1, 1, 1, 1, 2, 2, 2}));
}

TEST(ChainSequence, AlternatingIsStrict) {
    const PolymerParams p = copolymer(3, SequenceKind::Alternating, 7);
    std::mt19937_64 rng = seeded_rng(1, 0);
    // The cycle 0, 1, 2 runs on until the degree and is cut off at 7 units.
    EXPECT_EQ(draw_sequence(p, 7, rng), (std::vector<std::uint8_t>{0, 1, 2, 0, 1, 2, 0}));
}

TEST(ChainSequence, RandomSharesAsDrawn) {
    PolymerParams p = copolymer(3, SequenceKind::Random, 10000);
    p.fractions = {0.2, 0.5, 0.3};
    ASSERT_TRUE(check_chain_makeup(p).ok());
    std::mt19937_64 rng = seeded_rng(4, 0);
    const auto s = draw_sequence(p, 10000, rng);
    std::array<double, 3> count{};
    for (const auto k : s) count[k] += 1.0;
    // Each position drawn on its own: each share within three standard
    // deviations of a binomial draw (under 0.014 here, 3 % of a share of 0.5).
    for (std::size_t k = 0; k < 3; ++k) {
        const double f = p.fractions[k];
        // For f = 0.2 the bound is 3 × sqrt(0.2 × 0.8 / 10000) = 0.012.
        EXPECT_NEAR(count[k] / 10000.0, f, 3.0 * std::sqrt(f * (1.0 - f) / 10000.0));
    }
    // Bernoullian: no memory between neighbours (the share of 0 after 0 is the share of 0).
    double after0 = 0, zeros = 0;
    for (std::size_t i = 1; i < s.size(); ++i)
        if (s[i - 1] == 0) {
            zeros += 1;
            after0 += s[i] == 0;
        }
    // About 2000 positions follow a 0, so the share after a 0 should stay near 0.2.
    EXPECT_NEAR(after0 / zeros, 0.2, 0.03);
}

TEST(ChainSequence, GradientShareFallsAlongTheChain) {
    const PolymerParams p = copolymer(2, SequenceKind::Gradient, 1000);
    std::mt19937_64 rng = seeded_rng(6, 0);
    std::array<double, 4> second{};
    for (int chain = 0; chain < 40; ++chain) {
        const auto s = draw_sequence(p, 1000, rng);
        // i / 250 gives the quarter 0–3, and s[i] is 0 or 1, so the sum counts the second unit;
        // each quarter covers 40 × 250 = 10000 positions.
        for (std::size_t i = 0; i < s.size(); ++i) second[i / 250] += s[i];
    }
    // Quarters: the share of the second unit in each is about 1/8, 3/8, 5/8, 7/8.
    for (std::size_t q = 0; q < 4; ++q) EXPECT_NEAR(second[q] / (40.0 * 250.0), (2.0 * q + 1.0) / 8.0, 0.02);
}

// One invalid setting, with a piece of text its error message must contain.
struct Refusal {
    const char* what;
    PolymerParams params;
    const char* message_part;
};

// p is changed step by step, so each case keeps the fields set before it: the empty-block case is
// still a Block of degree 10, and the last case has dispersity 1.5 with degree 0.
std::vector<Refusal> refusals() {
    std::vector<Refusal> out;
    PolymerParams p = copolymer(2, SequenceKind::Random, 10);
    p.fractions = {0.5, 0.6};
    out.push_back({"fractions over 1", p, "must sum to 1"});
    p.fractions = {0.5};
    out.push_back({"one fraction for two units", p, "one per repeat unit"});
    p.fractions = {1.0, 0.0};
    out.push_back({"a zero fraction", p, "above 0"});
    p = copolymer(2, SequenceKind::Random, 10);
    out.push_back({"random without fractions", p, "needs fractions"});
    p = copolymer(2, SequenceKind::Block, 10);
    p.block_lengths = {4, 5};
    // 4 + 5 = 9, one unit short of the degree.
    out.push_back({"blocks short of the degree", p, "add up to 9 units, but the degree is 10"});
    p.block_lengths = {10, 0};
    out.push_back({"an empty block", p, "must be positive"});
    p.block_lengths = {5, 5};
    p.dispersity = 1.3;
    out.push_back({"blocks with dispersity", p, "no dispersity"});
    p = copolymer(3, SequenceKind::Gradient, 10);
    out.push_back({"gradient of three", p, "between two repeat units"});
    p = copolymer(2, SequenceKind::Alternating, 10);
    p.fractions = {0.5, 0.5};
    out.push_back({"fractions for alternating", p, "for sequence=\"random\" only"});
    p = copolymer(2, SequenceKind::Alternating, 10);
    p.sequence.reset();
    out.push_back({"units without a sequence", p, "needs a sequence"});
    // A fresh PolymerParams has no units listed.
    p = PolymerParams{};
    p.degree = 10;
    p.sequence = SequenceKind::Alternating;
    out.push_back({"a sequence of one unit", p, "two or more repeat units"});
    p = PolymerParams{};
    p.degree = 10;
    p.dispersity = 0.9;
    out.push_back({"dispersity below 1", p, "at least 1, got 0.9"});
    p.dispersity = std::nan("");
    out.push_back({"dispersity not a number", p, "at least 1"});
    p.dispersity = 1.5;
    p.degree = 0;
    out.push_back({"dispersity about no units", p, "number-average degree"});
    return out;
}

class MakeupRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(MakeupRefused, WithAMessage) {
    const auto st = check_chain_makeup(GetParam().params);
    ASSERT_FALSE(st.ok()) << GetParam().what;
    // Only a piece of the message is checked, so the wording around it can change.
    EXPECT_NE(st.error().message.find(GetParam().message_part), std::string::npos) << st.error().message;
}

INSTANTIATE_TEST_SUITE_P(Cases, MakeupRefused, ::testing::ValuesIn(refusals()));

struct DegreeCase {
    DegreeDistribution distribution;
    double mean, dispersity;
};

class DrawnDegrees : public ::testing::TestWithParam<DegreeCase> {};

TEST_P(DrawnDegrees, NumberAverageAndDispersityAsAsked) {
    const auto& c = GetParam();
    PolymerParams p;
    // The asked degree is the number-average degree the draws must reach.
    p.degree = static_cast<std::uint64_t>(c.mean);
    p.dispersity = c.dispersity;
    p.distribution = c.distribution;
    std::mt19937_64 rng = seeded_rng(12, 0);
    const auto d = draw_degrees(p, 20000, rng);
    double n = 0, s1 = 0, s2 = 0;
    for (const auto x : d) {
        EXPECT_GE(x, 1u);
        n += 1;
        s1 += static_cast<double>(x);
        s2 += static_cast<double>(x) * static_cast<double>(x);
    }
    // mn = Σx / n is the number average and mw = Σx² / Σx the weight average; their ratio is the
    // dispersity, e.g. degrees 1 and 3 give mn = 2, mw = 10 / 4 = 2.5, ratio 1.25.
    const double mn = s1 / n, mw = s2 / s1;
    // Within 2 % for the mean and 3 % for the dispersity over 20000 draws.
    EXPECT_NEAR(mn, c.mean, 0.02 * c.mean);
    EXPECT_NEAR(mw / mn, c.dispersity, 0.03 * c.dispersity);
    // The same seed draws the same degrees.
    std::mt19937_64 again = seeded_rng(12, 0);
    EXPECT_EQ(draw_degrees(p, 20000, again), d);
}

INSTANTIATE_TEST_SUITE_P(Distributions, DrawnDegrees,
                         ::testing::Values(DegreeCase{DegreeDistribution::SchulzZimm, 100, 1.1},
                                           DegreeCase{DegreeDistribution::SchulzZimm, 200, 1.5},
                                           DegreeCase{DegreeDistribution::SchulzZimm, 300, 2.0},
                                           DegreeCase{DegreeDistribution::LogNormal, 100, 1.2},
                                           DegreeCase{DegreeDistribution::LogNormal, 250, 1.8}));

TEST(ChainSequence, NoDispersityMeansOneDegree) {
    PolymerParams p;
    p.degree = 17;
    std::mt19937_64 rng = seeded_rng(1, 0);
    // Without dispersity every chain gets exactly the asked degree.
    EXPECT_EQ(draw_degrees(p, 5, rng), std::vector<std::uint64_t>(5, 17));
    p.dispersity = 1.0;
    // A dispersity of exactly 1.0 also gives fixed degrees, even on the rng already used above.
    EXPECT_EQ(draw_degrees(p, 5, rng), std::vector<std::uint64_t>(5, 17));
}

TEST(ChainSequence, GammaMomentsBelowAndAboveShapeOne) {
    for (const double k : {0.4, 1.0, 3.5, 40.0}) {
        // Each shape gets its own stream: k × 10 gives 4, 10, 35 and 400.
        std::mt19937_64 rng = seeded_rng(2, static_cast<std::uint64_t>(k * 10));
        double s1 = 0, s2 = 0;
        const int n = 40000;
        for (int i = 0; i < n; ++i) {
            const double x = gamma_variate(k, rng);
            s1 += x;
            s2 += x * x;
        }
        const double mean = s1 / n, var = s2 / n - mean * mean;
        // With shape k and scale 1 the gamma distribution has mean k and variance k; shapes 0.4
        // and 1.0 test the case at or below one.
        EXPECT_NEAR(mean, k, 0.03 * k + 0.01) << k;
        EXPECT_NEAR(var, k, 0.06 * k + 0.02) << k;
    }
}

}  // namespace
