// GRO text (GROMACS coordinates): a title, the atom count, one line per atom
// (residue number, residue name, atom name, atom number, position in nm)
// and the box.
//
// Writing: one residue per molecule (number: the molecule's number from 1 in
// the order of first atoms, modulo 100000; name: the atom's residue name,
// its first five characters); atom names from the element and a running
// number within the molecule, spelled as the periodic table does ("C1",
// "Cl1", "Na1"; see atom_names.hpp); positions in nm with three decimals;
// the box as 3 numbers (nm, GROMACS's ten columns each, a blank before a
// value that needs more) for a rectangular cell, else 9 in GROMACS's
// order v1(x) v2(y) v3(z) v1(y) v1(z) v2(x) v2(z) v3(x) v3(y), after
// turning the cell into the standard orientation (a along x, b in the xy
// plane) with the atoms. No bonds, charges or elements of their own.
//
// Reading: the first frame; positions at the precision the first atom line
// shows (GROMACS's rule: the distance between its first two decimal
// points); velocities ignored; elements from the atom names; residue names
// and numbers (wrapped numbers unwrapped); the box (all zeros: the 20 Å
// cube). No bonds.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/records.hpp"
#include "core/result.hpp"

namespace zelt {

// A system with the file's box, or the 20 Å cube for a box of zeros;
// `cell_given`, when not null, tells which.
Result<System> parse_gro(std::string_view text, bool* cell_given = nullptr);

// The text of `atoms` in `cell` (bonds, naming atoms by their index fields,
// give the molecules). Fails, naming the atom, for positions beyond the
// columns, element texts that no atom name can hold and residue names that
// are not printable ASCII.
Result<std::string> write_gro(std::span<const Atom> atoms, std::span<const Bond> bonds, const Mat3& cell);

}  // namespace zelt
