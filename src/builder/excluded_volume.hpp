// The volume that the atoms of a periodic system take from the cell: the
// union of their van der Waals spheres, counted on a fine grid of the cell.
// What is left is the free volume that a solvent fills at its density.
#pragma once

#include <string_view>

#include "core/records.hpp"

namespace zelt {

// Van der Waals radius (Å) of an element symbol (case-insensitive): A. Bondi,
// J. Phys. Chem. 68 (1964) 441, with the main-group values that Bondi lacked
// from M. Mantina et al., J. Phys. Chem. A 113 (2009) 5806 (Be, B, Al, Ca,
// Ge, Rb, Sr, Sb, Cs, Ba, Bi, Po, At, Rn, Fr, Ra). Elements without either
// (most transition metals, lanthanides) and unknown symbols: 2.0 Å.
double vdw_radius(std::string_view element);

inline constexpr double default_vdw_radius = 2.0;         // Å
inline constexpr double excluded_volume_spacing = 0.2;    // Å between grid points
inline constexpr std::size_t excluded_volume_points = std::size_t{1} << 26;  // grid points at most

// The volume (Å³) inside the cell covered by at least one atom's van der
// Waals sphere, periodic images included: the cell is divided into
// n_a × n_b × n_c parallelepipeds of about `spacing` Å along each lattice
// vector (coarser when that would exceed `max_points`), and the share of
// their centres that lie in a sphere times the cell's volume is the
// estimate. At 0.2 Å one atom's sphere comes within 3 % (how many points
// it holds depends on where its centre falls between them); over many
// atoms these errors average out to a few tenths of a per cent. The system
// must be periodic with a cell of non-zero volume.
double excluded_volume(const System& system, double spacing = excluded_volume_spacing,
                       std::size_t max_points = excluded_volume_points);

}  // namespace zelt
