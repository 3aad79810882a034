// PDB text: a reader of the records that models need (CRYST1, ATOM, HETATM,
// CONECT, MODEL/ENDMDL, END) and a writer of one residue per molecule.
//
// Writing: a CRYST1 record when there is a cell (a cell that is not in the
// standard orientation, a along x and b in the xy plane, is turned into it
// with the atoms); one HETATM record per atom, numbered from 1 in the
// system's order, whose residue is its molecule (residue number: the
// molecule's number from 1 in the order of first atoms; residue name: the
// atom's residue name, in columns 18-20, or 18-21 when it has four
// characters); element and formal charge columns; CONECT records for every
// bond in both directions, an entry repeated as often as the bond's order
// (2 or 3); END. Atom serials beyond 99,999 continue in hybrid-36 ("A0000"),
// in the CONECT records too; residue numbers beyond 9999 wrap to 0 (as
// GROMACS and MDAnalysis write them, and read them back).
//
// Reading: the first model; the cell from CRYST1 (none, or the placeholder
// 1 Å cube, gives the 20 Å cube); elements from columns 77-78, else from the
// atom name; formal charges from columns 79-80; residue names and numbers
// (wrapped numbers unwrapped); bonds from CONECT records, the order of a
// pair being the number of times it is listed from one of its atoms.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/records.hpp"
#include "core/result.hpp"

namespace zelt {

// A system with the file's cell, or the 20 Å cube when it gives none;
// `cell_given`, when not null, tells which.
Result<System> parse_pdb(std::string_view text, bool* cell_given = nullptr);

// The text of `atoms` and `bonds` (bonds naming atoms by their index
// fields); a CRYST1 record for `cell` when one is given. Fails, naming the
// atom or bond, for what the format cannot hold: coordinates beyond its
// columns, formal charges beyond ±9, element texts of more than two
// characters, residue names that are not printable ASCII, an atom bonded
// to itself or a pair bonded twice, more atoms than hybrid-36 numbers.
Result<std::string> write_pdb(std::span<const Atom> atoms, std::span<const Bond> bonds,
                              const std::optional<Mat3>& cell);

}  // namespace zelt
