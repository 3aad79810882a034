// Counts from concentrations: the volume of the part of a periodic cell that
// a component's regions leave it, and the copy counts that a molarity (mol/L
// in that volume) or a mass fraction (a share of the whole system's mass)
// stand for.
#pragma once

#include <string>
#include <vector>

#include "builder/recipe.hpp"
#include "builder/region.hpp"
#include "core/cell.hpp"
#include "core/result.hpp"

namespace zelt {

// Molecules per Å³ in a solution of 1 mol/L: N_A · 1e-27 L/Å³.
inline constexpr double molecules_per_cubic_angstrom_per_molar = 6.02214076e-4;

// The volume (Å³) of the points of the periodic cell (its own points: the
// parallelepiped of fractional coordinates in [0, 1)) that lie in every
// region, as the packing tests them (builder/region_fit.hpp): a periodic
// box, sphere, cylinder or ellipsoid repeats with the lattice (a sphere
// through a face counts whole), a plane and a region that is not periodic
// hold the cell's points that lie in them. Regions with chosen atoms
// (non-empty `atoms` or an `atom_query`) hold only part of each copy and are
// left out; with none left, the cell's volume.
//
// Exact where the geometry allows it: planes with boxes and at most one
// sphere, cylinder or ellipsoid that are not periodic (the cell clipped by
// the flat faces, boxes that hold their outside taken away by inclusion and
// exclusion, the shape wholly inside what is left or apart from it); one
// periodic shape alone (what it holds of the cell centred on it). Else a
// deterministic quasi-random estimate over 2^20 points of a Kronecker
// sequence spread over the smallest box of one period that holds what the
// regions hold (relative error about 1e-4 for smooth shapes, well under
// 1 %). The cell must be periodic with a non-singular matrix.
double region_volume(const std::vector<Region>& regions, const Cell& cell);

// Works out the copy count of every component given by a molarity or a mass
// fraction, writes it into `count`, and returns one note per such component
// for the user, e.g. "Component salt: 0.15 mol/L in 27000 Å³ gives 2 copies
// (0.123 mol/L)" (the concentration the whole copies reach). `copy_mass` holds
// the mass (u) of one copy of each component, in order (of one chain for a
// polymer).
//
// Molarity M: count = round(M · V · 6.02214076e-4), V the region_volume of
// the component's regions. Mass fractions are solved together: with the mass
// of everything of given count m₀ (counts, polymer chains, fixed components,
// counts from molarities) the whole system weighs m₀ / (1 − Σw), and each
// fraction w takes round(w · total / copy mass) copies. A count that rounds
// to 0 is allowed and said in its note. Refused: a component with more than
// one of count, molarity and mass_fraction (so a recipe whose counts were
// already written is resolved from a copy kept without them), a polymer or
// fixed component with a molarity or mass fraction, values that are not
// positive finite numbers, a mass fraction of 1 or more or fractions adding
// up to 1 or more, mass fractions with nothing of given count (or of any
// mass) beside them, a molarity whose regions leave no volume of the cell, a
// mass fraction of a component without mass, and a count too large to build.
Result<std::vector<std::string>> resolve_concentration_counts(Recipe& r, const std::vector<double>& copy_mass,
                                                              const Cell& cell);

}  // namespace zelt
