/*
 * Turns a component's copolymer and dispersity settings into the makeup of each chain. Its name
 * and parse functions map the sequence and distribution kinds to and from their text.
 * `check_chain_makeup` should pass before `draw_degrees` and `draw_sequence` run, because the
 * draws read fractions and block lengths without checking them. `draw_degrees` gives each chain's
 * degree, and `draw_sequence` then fills that many unit indices. `standard_normal` and
 * `gamma_variate` supply the random draws.
 */
#include "builder/chain_sequence.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "builder/random_pose.hpp"

namespace zelt {

std::string_view sequence_name(SequenceKind k) {
    switch (k) {
        case SequenceKind::Block: return "block";
        case SequenceKind::Alternating: return "alternating";
        case SequenceKind::Random: return "random";
        // Any value other than the first three is named "gradient".
        default: return "gradient";
    }
}

std::optional<SequenceKind> parse_sequence(std::string_view text) {
    if (text == "block") return SequenceKind::Block;
    if (text == "alternating") return SequenceKind::Alternating;
    if (text == "random") return SequenceKind::Random;
    if (text == "gradient") return SequenceKind::Gradient;
    return std::nullopt;
}

std::string_view distribution_name(DegreeDistribution d) {
    return d == DegreeDistribution::LogNormal ? "log_normal" : "schulz_zimm";
}

std::optional<DegreeDistribution> parse_distribution(std::string_view text) {
    if (text == "schulz_zimm") return DegreeDistribution::SchulzZimm;
    if (text == "log_normal") return DegreeDistribution::LogNormal;
    return std::nullopt;
}

Status check_chain_makeup(const PolymerParams& p) {
    const std::size_t k = p.units.size();
    // No units means a homopolymer given by one SMILES, so exactly one listed unit is the only
    // count refused here.
    if (k == 1) return fail("A copolymer needs two or more repeat units; give one unit as smiles=\"...\"");
    // The 255 cap lets every unit index fit the std::uint8_t that draw_sequence writes.
    if (k > 255) return fail(fmt::format("A copolymer takes at most 255 repeat units, got {}", k));
    if (k >= 2 && !p.sequence)
        return fail("A copolymer needs a sequence: \"block\", \"alternating\", \"random\" or \"gradient\"");
    if (k == 0 && p.sequence)
        return fail(fmt::format("sequence \"{}\" needs two or more repeat units (a list of SMILES)",
                                sequence_name(*p.sequence)));
    if (!p.fractions.empty() && p.sequence != SequenceKind::Random)
        return fail("fractions are read for sequence=\"random\" only");
    if (!p.block_lengths.empty() && p.sequence != SequenceKind::Block)
        return fail("block_lengths are read for sequence=\"block\" only");
    if (p.sequence == SequenceKind::Random) {
        if (p.fractions.size() != k)
            return fail(fmt::format("sequence \"random\" needs fractions, one per repeat unit: {} for {} units",
                                    p.fractions.size(), k));
        double sum = 0.0;
        for (const double f : p.fractions) {
            // Written as a negation so that a NaN fraction is refused too.
            if (!(f > 0.0 && f <= 1.0))
                return fail(fmt::format("fractions must lie above 0 and at most 1, got {}", f));
            sum += f;
        }
        if (std::abs(sum - 1.0) > 1e-6) return fail(fmt::format("fractions must sum to 1, got {}", sum));
    }
    if (p.sequence == SequenceKind::Block) {
        if (p.block_lengths.size() != k)
            return fail(fmt::format("sequence \"block\" needs block_lengths, one per repeat unit: {} for {} units",
                                    p.block_lengths.size(), k));
        std::uint64_t sum = 0;
        for (const auto n : p.block_lengths) {
            if (n == 0) return fail("block_lengths must be positive");
            sum += n;
        }
        // Example: block_lengths {2, 3} pass only with degree 5.
        if (sum != p.degree)
            return fail(fmt::format("block_lengths add up to {} units, but the degree is {}", sum, p.degree));
        if (p.dispersity)
            return fail("block copolymers have the degree their block lengths give: no dispersity");
    }
    if (p.sequence == SequenceKind::Gradient && k != 2)
        return fail(fmt::format("sequence \"gradient\" runs between two repeat units, got {}", k));
    if (p.dispersity) {
        // The negated test refuses NaN, and isfinite refuses infinity.
        if (!(*p.dispersity >= 1.0) || !std::isfinite(*p.dispersity))
            return fail(fmt::format("dispersity (Mw/Mn) must be at least 1, got {}", *p.dispersity));
        if (p.degree == 0) return fail("a dispersity needs a number-average degree of at least 1");
    }
    return Ok{};
}

double standard_normal(std::mt19937_64& rng) {
    // Box–Muller, from two uniform numbers in (0, 1].
    const double u1 = 1.0 - unit_uniform(rng), u2 = unit_uniform(rng);
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

double gamma_variate(double k, std::mt19937_64& rng) {
    // Marsaglia and Tsang (2000); below shape 1, boosted by U^(1/k).
    if (k < 1.0) {
        const double u = 1.0 - unit_uniform(rng);
        // Draws at shape k + 1, where the loop below works, and scales the result by u^(1/k) to
        // get shape k.
        return gamma_variate(k + 1.0, rng) * std::pow(u, 1.0 / k);
    }
    const double d = k - 1.0 / 3.0, c = 1.0 / std::sqrt(9.0 * d);
    for (;;) {
        double x, v;
        do {
            x = standard_normal(rng);
            v = 1.0 + c * x;
        } while (v <= 0.0);
        v = v * v * v;
        const double u = 1.0 - unit_uniform(rng);
        // This quick test accepts most draws without evaluating a logarithm; the test on the next
        // line decides the rest exactly.
        if (u < 1.0 - 0.0331 * x * x * x * x) return d * v;
        if (std::log(u) < 0.5 * x * x + d * (1.0 - v + std::log(v))) return d * v;
    }
}

std::vector<std::uint64_t> draw_degrees(const PolymerParams& p, std::uint64_t n, std::mt19937_64& rng) {
    std::vector<std::uint64_t> out(n, p.degree);
    // A dispersity of exactly 1 gives every chain the same degree.
    if (!p.dispersity || *p.dispersity <= 1.0) return out;
    const double mean = static_cast<double>(p.degree), pdi = *p.dispersity;
    // Far above any chain the builder can hold: a cap on the draw only.
    const double cap = 1e9;
    for (auto& d : out) {
        double x;
        if (p.distribution == DegreeDistribution::LogNormal) {
            const double s2 = std::log(pdi);
            // With μ = ln(mean) − σ²/2 the mean stays the given degree and Mw/Mn = e^{σ²} = Đ.
            x = std::exp(std::log(mean) - 0.5 * s2 + std::sqrt(s2) * standard_normal(rng));
        } else {
            const double k = 1.0 / (pdi - 1.0);
            // Gamma of shape k scaled by mean/k keeps the mean and gives Mw/Mn = 1 + 1/k. Example:
            // Đ = 1.5 gives k = 2.
            x = gamma_variate(k, rng) * mean / k;
        }
        // Every drawn chain has at least one unit.
        d = static_cast<std::uint64_t>(std::clamp(std::llround(x), 1LL, static_cast<long long>(cap)));
    }
    return out;
}

std::vector<std::uint8_t> draw_sequence(const PolymerParams& p, std::uint64_t degree, std::mt19937_64& rng) {
    std::vector<std::uint8_t> out(degree, 0);
    const std::size_t k = p.units.size();
    // Homopolymers keep the all-zero sequence.
    if (k < 2 || !p.sequence) return out;
    switch (*p.sequence) {
        case SequenceKind::Block: {
            std::uint64_t i = 0;
            for (std::size_t u = 0; u < k && u < p.block_lengths.size(); ++u)
                for (std::uint64_t m = 0; m < p.block_lengths[u] && i < degree; ++m) out[i++] = static_cast<std::uint8_t>(u);
            break;
        }
        case SequenceKind::Alternating:
            // Example: with k = 3 the sequence is 0,1,2,0,1,2,...
            for (std::uint64_t i = 0; i < degree; ++i) out[i] = static_cast<std::uint8_t>(i % k);
            break;
        case SequenceKind::Random: {
            std::vector<double> cumulative;
            double sum = 0.0;
            for (const double f : p.fractions) cumulative.push_back(sum += f);
            for (std::uint64_t i = 0; i < degree; ++i) {
                // Scaling by the fractions' own sum keeps the draw in range when they miss 1 by a
                // rounding error.
                const double u = unit_uniform(rng) * sum;
                std::size_t pick = 0;
                while (pick + 1 < cumulative.size() && u >= cumulative[pick]) ++pick;
                out[i] = static_cast<std::uint8_t>(pick);
            }
            break;
        }
        case SequenceKind::Gradient:
            for (std::uint64_t i = 0; i < degree; ++i) {
                // The chance of unit 1 rises linearly with position. Example: degree 5 at i = 2
                // gives 0.5. A one-unit chain takes an even chance.
                const double second = degree > 1 ? static_cast<double>(i) / static_cast<double>(degree - 1) : 0.5;
                out[i] = unit_uniform(rng) < second ? 1 : 0;
            }
            break;
    }
    return out;
}

}  // namespace zelt
