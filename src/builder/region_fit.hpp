// Where copies held to regions are drawn: their centres come uniformly from
// the box's part of the regions' bounding boxes (not from the whole box, so
// that a thin slab is found as fast as a wide one), and a draw is kept only
// when every atom lies in every region.
#pragma once

#include <array>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "builder/region.hpp"
#include "core/records.hpp"
#include "core/result.hpp"

namespace zelt {

// Draws of a copy's centre and turn before its regions are taken to hold no
// copy at all.
inline constexpr int region_fit_draws = 200000;

// The part of the box [0, box) in which the regions' bounded sides leave
// room for centres; absent when none is left.
std::optional<std::array<Vec3, 2>> region_domain(const std::vector<Region>& regions, const std::array<double, 3>& box);

// Whether every position lies in every region.
bool inside_regions(const std::vector<Region>& regions, std::span<const Vec3> positions);

// One pose of the template (centred on its atoms' mean, turned at random)
// that lies in every region, drawn from `rng`: the atoms' positions.
// Failure names the component: its regions leave no room in the box, or no
// copy fits in them.
Result<std::vector<Vec3>> fit_in_regions(const std::string& name, const MoleculeTemplate& tmpl,
                                         const std::vector<Region>& regions, const std::array<double, 3>& box,
                                         std::mt19937_64& rng);

}  // namespace zelt
