// Where copies held to regions are drawn: their centres come uniformly from
// the regions' bounding boxes (not from the whole cell, so that a thin slab
// is found as fast as a wide one), and a draw is kept only when every atom
// a region holds lies in it.
#pragma once

#include <array>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "builder/region.hpp"
#include "core/cell.hpp"
#include "core/records.hpp"
#include "core/result.hpp"

namespace zelt {

// Draws of a copy's centre and turn before its regions are taken to hold no
// copy at all.
inline constexpr int region_fit_draws = 200000;

// The Cartesian box the centres (atoms' means) of copies are drawn from:
// the regions' bounds (widened by `reach`, the farthest atom from the mean,
// for a region that holds chosen atoms only), within the cell's bounding
// box where a region is not periodic or no bound is narrower than a period.
// Absent when nothing is left.
std::optional<std::array<Vec3, 2>> region_domain(const std::vector<Region>& regions, const Cell& cell, double reach);

// Whether every atom each region holds lies in it. A periodic shape repeats
// with the lattice (the atom's image nearest the shape's centre is tested;
// exact for shapes that fit in the cell), a periodic plane cuts the cell
// (the atom wrapped into it is tested); a region that is not periodic tests
// the atom where it is, which must be inside the cell.
bool inside_regions(const std::vector<Region>& regions, std::span<const Vec3> positions, const Cell& cell);

// Where the copies of one template held to regions are drawn: the centres'
// box (region_domain with the template's reach; absent when the regions
// leave no room) and the template's atoms' mean, the point put on a centre.
struct HeldShape {
    std::optional<std::array<Vec3, 2>> domain;
    Vec3 mean{};
};
HeldShape held_shape(const MoleculeTemplate& tmpl, const std::vector<Region>& regions, const Cell& cell);

// A point drawn uniformly from the box `domain`.
Vec3 draw_in(const std::array<Vec3, 2>& domain, std::mt19937_64& rng);

// One drawn pose of the template: its mean on a centre drawn from the
// shape's domain (which must be present), turned at random; `pose` (sized
// to the template) holds the atoms. Whether the pose lies in the regions.
bool draw_pose(const MoleculeTemplate& tmpl, const HeldShape& shape, const std::vector<Region>& regions,
               const Cell& cell, std::mt19937_64& rng, std::vector<Vec3>& pose);

// One pose of the template (centred on its atoms' mean, turned at random)
// that lies in every region, drawn from `rng`: the atoms' positions.
// Failure names the component: its regions leave no room in the cell, or no
// copy fits in them.
Result<std::vector<Vec3>> fit_in_regions(const std::string& name, const MoleculeTemplate& tmpl,
                                         const std::vector<Region>& regions, const Cell& cell, std::mt19937_64& rng);

}  // namespace zelt
