// LAMMPS data files read as a System: atoms with their elements, charges,
// molecules and unwrapped positions, bonds, and the box with its tilts.
//
// What the reader takes from a data file:
// - the header's counts and box (xlo xhi, ylo yhi, zlo zhi, xy xz yz): the
//   cell has the rows (xhi - xlo, 0, 0), (xy, yhi - ylo, 0), (xz, yz,
//   zhi - zlo); positions stay as the file gives them (the box origin is not
//   subtracted);
// - Atoms in the styles full, molecular (and bond, angle, which have its
//   columns), charge and atomic, named by the comment after the section
//   title ("Atoms # full") or, without one, told by the column count where
//   only one style fits; image flags, when present, unwrap the positions
//   (x + ix a + iy b + iz c). Atoms come in the order of their IDs, which
//   need not be contiguous; the molecule ID is the residue number (for
//   charge and atomic, which have none, each atom is a residue of its own);
// - the element of each atom type from Masses: the element named by the
//   comment of the type's line ("1 12.011 # C_3", "2 35.45 # Cl": a symbol
//   as written in chemistry, alone or followed by "_" or a digit) when the
//   mass is that element's or no element's, else the one element whose
//   standard mass lies within `mass_tolerance` of the mass; a mass that fits
//   no element or two, or a comment that names another element than the
//   mass, is refused. "Atom Type Labels" count as such comments;
// - Bonds, with order 1;
// - in a file that zelt wrote (its title begins "LAMMPS data file written by
//   zelt"), the comments zelt adds: the bond order of each bond type ("# C_R
//   C_R order 1.5" in Bond Coeffs) and each atom's residue name and formal
//   charge ("# water", "# acetate -1" after an Atoms line).
// Elsewhere residue names are "MOL" and formal charges are the charges that
// are whole numbers (as for MOL2). Velocities, coefficients, angles,
// dihedrals, impropers and any other section are skipped.
//
// Refused, naming the line: a header line of unknown meaning, a missing box
// length or one not positive, an Atoms or Bonds section whose line count
// differs from the header's, an atom line with the wrong number of columns
// or a number that does not parse, an atom ID repeated, positions, charges
// or masses that are not finite, an atom type without a Masses line, a bond
// naming an atom the Atoms section does not list, a section given twice;
// and atom styles other than the ones above, and a file without Masses.
#pragma once

#include <string_view>

#include "core/records.hpp"
#include "core/result.hpp"

namespace zelt {

// Standard atomic masses within this many u of a type's mass name its element.
inline constexpr double mass_tolerance = 0.1;

Result<System> parse_lammps_data(std::string_view text);

}  // namespace zelt
