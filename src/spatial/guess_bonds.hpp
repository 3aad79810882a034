// Bonds from interatomic distances, for files that carry none (XYZ, GRO,
// PDB without CONECT records): two atoms are bonded when their distance is
// below bond_guess_factor times the sum of their covalent radii
// (core/elements.hpp). In a periodic cell the distance is the minimum image,
// so bonds across the cell's faces are found; without periodicity it is the
// plain distance.
//
// Atoms get no guessed bonds when their element has no covalent radius (an
// unknown symbol, elements 97 to 103), when it is an alkali metal (Li to Fr)
// or an alkaline-earth metal from Mg to Ra (in the systems zelt models these
// are ions, whose contacts with their neighbours are not covalent bonds,
// though they lie within the distance rule), or when their position is not
// finite. Every bond found has order 1.0: distances alone do not tell bond
// orders.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/cell.hpp"
#include "core/records.hpp"

namespace zelt {

// The factor on the sum of covalent radii: covers stretched bonds (C-H of
// 1.09 Å against the radii's 1.07 Å) and stays below the shortest contacts
// between molecules (hydrogen bonds, H...O from 1.6 Å against 1.16 Å).
inline constexpr double bond_guess_factor = 1.2;

// Whether atoms of atomic number `z` take part in guessed bonds.
bool bonds_guessed_for(std::uint32_t z);

// Every pair i < j of `atoms` whose distance in `cell` (minimum image when
// it is periodic) is below bond_guess_factor × (r_i + r_j), as bonds of
// order 1.0 ordered by i, then j. Found through the cell grid of
// spatial/cell_grid.hpp, in time linear in the number of atoms.
std::vector<Bond> guess_bonds(const Cell& cell, std::span<const Atom> atoms);

}  // namespace zelt
