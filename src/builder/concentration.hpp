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
// region. Regions with chosen atoms (non-empty `atoms` or an `atom_query`)
// hold only part of each copy and are left out; with none left, the cell's
// volume. A periodic region and one with `periodic` false are measured alike,
// on the cell's own points.
//
// Exact where the geometry allows it: any mix of planes and boxes (the cell
// clipped by their faces, a box outside taken away by inclusion and
// exclusion), and one sphere, cylinder or ellipsoid wholly inside or wholly
// apart from what those leave. Else a deterministic quasi-random estimate
// over 2^20 points of a Kronecker sequence spread over the smallest box that
// holds the candidates (relative error about 1e-4 for smooth shapes). The
// cell must be periodic with a non-singular matrix.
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
