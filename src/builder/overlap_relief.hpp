// Overlap relief after packing: atoms of different molecules (or of one
// chain, four or more bonds apart) that ended up closer than the clearance
// are pushed apart by a short minimisation of a soft repulsion, while every
// bond length and every angle (as the distance of its two outer atoms) is
// held to its value as placed by stiff springs. Only the atoms near an
// overlap move (a few bonds around it); the rest of the box stays fixed and
// only pushes back, so the cost follows the overlaps, not the box.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "builder/chain_walk.hpp"
#include "core/cell.hpp"
#include "core/progress.hpp"
#include "core/records.hpp"

namespace zelt {

// Overlap searches of a relief, and most steps of each.
inline constexpr int relief_rounds = 4;
inline constexpr int relief_iterations = 1500;

struct ReliefResult {
    std::size_t overlaps_before = 0;  // atoms closer than the clearance to another, before
    std::size_t overlaps_after = 0;   // and after
    std::size_t moved = 0;            // atoms that were allowed to move
    std::size_t iterations = 0;
};

// For each atom: `pos` (unwrapped within its molecule; changed in place),
// its molecule number and whether it is a heavy atom; `bonds` as pairs of
// atom indices; an orthorhombic periodic box of edge lengths `box`.
// `rounds` overlap searches (each with a wider moving region) of at most
// `iterations` steps each; `push` scales the repulsion against the springs
// (1: overlaps cleared first; less: bonds and angles kept closer). With
// `bond_clearance` > 0, bonds of different molecules are also pushed until
// they pass at least that far from each other (a bond of one chain lying
// across another's backbone closer than that is where a relaxation would
// otherwise pull the two through each other). Each step counts one unit of
// `progress` (a round that ends early counts the steps it did not take);
// when its listener asks to stop, the relief stops where it is. Atoms marked
// in `frozen` (when given, one flag per atom) never move: they only push.
ReliefResult relieve_overlaps(std::span<Vec3> pos, std::span<const std::uint32_t> molecule,
                              std::span<const char> heavy, std::span<const std::array<std::uint32_t, 2>> bonds,
                              const std::array<double, 3>& box, const Clearance& clearance,
                              int rounds = relief_rounds, int iterations = relief_iterations, double push = 1.0,
                              double bond_clearance = 0.0, Progress& progress = Progress::none(),
                              std::span<const char> frozen = {});

// The same in any periodic cell (rows a, b, c): a skewed cell is binned
// along its fractional coordinates and distances are minimum images.
ReliefResult relieve_overlaps(std::span<Vec3> pos, std::span<const std::uint32_t> molecule,
                              std::span<const char> heavy, std::span<const std::array<std::uint32_t, 2>> bonds,
                              const Cell& cell, const Clearance& clearance, int rounds = relief_rounds,
                              int iterations = relief_iterations, double push = 1.0, double bond_clearance = 0.0,
                              Progress& progress = Progress::none(), std::span<const char> frozen = {});

// The smallest distance / clearance of atom k to the atoms of other molecules
// or of its own molecule four or more bonds away (1.0 when nothing is closer
// than the clearance), for every atom.
std::vector<double> clearance_ratios(std::span<const Vec3> pos, std::span<const std::uint32_t> molecule,
                                     std::span<const char> heavy, std::span<const std::array<std::uint32_t, 2>> bonds,
                                     const std::array<double, 3>& box, const Clearance& clearance);
std::vector<double> clearance_ratios(std::span<const Vec3> pos, std::span<const std::uint32_t> molecule,
                                     std::span<const char> heavy, std::span<const std::array<std::uint32_t, 2>> bonds,
                                     const Cell& cell, const Clearance& clearance);

}  // namespace zelt
