// Tacticity of vinyl-type chains: the stereocentres on a repeat unit's
// backbone, and the relative hands of consecutive units that an isotactic,
// syndiotactic or atactic chain asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "builder/recipe.hpp"
#include "core/records.hpp"
#include "core/result.hpp"

namespace zelt {

// A stereocentre on the backbone of a repeat unit (repeat-unit atom
// indices): an atom of the head-to-tail path with four bonds in the chain
// (the joins to the neighbouring units counted, leaving atoms not) whose two
// substituents off the path differ. `side` is the one that ranks higher of
// the two (the heavier group; any fixed choice serves, it names the same
// atom in every unit).
struct BackboneCentre {
    std::uint64_t centre;
    std::uint64_t side;
};

// The backbone stereocentres of `unit`, head side first (none for units
// such as "*CC*" or "*CC(F)(F)*"). The head and tail default as in
// generate_chain.
std::vector<BackboneCentre> backbone_stereocentres(const MoleculeTemplate& unit, const PolymerParams& params);

// The text of a tacticity ("isotactic", "syndiotactic", "atactic"), and back.
std::string_view tacticity_name(Tacticity t);
std::optional<Tacticity> parse_tacticity(std::string_view text);

// The meso fraction a chain is grown with: 1 for isotactic, 0 for
// syndiotactic, the given fraction (0.5 when absent) for atactic.
double meso_probability(Tacticity t, std::optional<double> meso_fraction);

// The tacticity settings of a component, checked without its template:
// a meso fraction only for atactic chains and within [0, 1]; tacticity only
// for chains grown as random walks. The message names what is wrong.
Status check_tacticity_params(const PolymerParams& params);

// The same and, with the repeat unit, that it has a backbone stereocentre.
Status check_tacticity(const MoleculeTemplate& unit, const PolymerParams& params);

// The hand of each unit of a chain of `degree` units relative to the first
// (0: as the first, 1: its mirror image), drawn as a Bernoulli sequence of
// dyads, each meso with probability `meso` (1: isotactic, 0: syndiotactic).
// The first unit's hand is drawn too, unless `first` gives it.
void draw_hands(double meso, std::uint64_t degree, std::mt19937_64& rng, std::optional<bool> first,
                std::vector<char>& hands);

}  // namespace zelt
