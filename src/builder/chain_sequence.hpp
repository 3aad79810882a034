// What each chain of a polymer component is made of: its degree (one for
// all chains, or drawn from a distribution of given number-average degree
// and dispersity) and, for a copolymer, the repeat unit of each position.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "builder/recipe.hpp"
#include "core/result.hpp"

namespace zelt {

std::string_view sequence_name(SequenceKind k);
std::optional<SequenceKind> parse_sequence(std::string_view text);
std::string_view distribution_name(DegreeDistribution d);
std::optional<DegreeDistribution> parse_distribution(std::string_view text);

// The copolymer and dispersity settings of a component, checked: a
// sequence needs two or more repeat units and the settings it reads
// (fractions for `random`, one per unit, positive and summing to 1; block
// lengths for `block`, one per unit, positive, adding up to the degree; a
// gradient runs between exactly two units), a dispersity is at least 1
// (exactly 1 without a distribution: all chains alike) and cannot be asked
// of block copolymers; settings that the sequence does not read are
// refused. The message names what is wrong.
Status check_chain_makeup(const PolymerParams& params);

// The degree of each of `n` chains: all `degree` without a dispersity;
// otherwise drawn (at least 1) from the distribution of number-average
// `degree` and dispersity Đ = Mw/Mn (in degrees: units of equal mass):
// Schulz–Zimm, the gamma distribution of shape 1/(Đ − 1), or log-normal
// with σ² = ln Đ.
std::vector<std::uint64_t> draw_degrees(const PolymerParams& params, std::uint64_t n, std::mt19937_64& rng);

// The repeat unit (index into the component's units) of each position of a
// chain of `degree` units: one block after another, strictly alternating,
// each position drawn with the fractions, or a gradient whose share of the
// first unit falls linearly from 1 at the chain's start to 0 at its end.
// A homopolymer is all 0.
std::vector<std::uint8_t> draw_sequence(const PolymerParams& params, std::uint64_t degree, std::mt19937_64& rng);

// The repeat units of a component: the copolymer's list, else the one unit.
inline std::size_t unit_count(const PolymerParams& p) { return p.units.empty() ? 1 : p.units.size(); }

// Draws of the distributions above, exposed for their tests: a standard
// normal value and a gamma value of shape k and scale 1.
double standard_normal(std::mt19937_64& rng);
double gamma_variate(double k, std::mt19937_64& rng);

}  // namespace zelt
