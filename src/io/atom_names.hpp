// Atom names of the structure files without bond tables or with optional
// element columns (PDB, GRO), and the elements read back from them.
//
// zelt names an atom by its element and a running number among the atoms of
// that element in its molecule: C1, C2, O1, H1 … The GRO writer spells the
// symbol as the periodic table does ("Cl1", "Na1"), so that the name tells a
// two-letter element from a one-letter one followed by a letter; the PDB
// writer spells it in upper case ("CL1") and places it by the PDB's
// alignment rule, besides writing the element columns.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelt {

// The table's spelling of an element ("Cl" for "CL" or "cl"); texts that
// are no element come back as they are.
std::string element_spelling(std::string_view element);

// `symbol` followed by `number` when that fits in `width` characters, else
// `symbol` alone cut to `width` characters.
std::string numbered_name(std::string_view symbol, std::size_t number, std::size_t width);

// The element that an atom name stands for (GRO names, and PDB names read
// without their columns' alignment), by these rules in turn, after leading
// blanks and digits:
// 1. an upper-case letter followed by a lower-case one that together spell
//    an element: that element ("Cl1", "Na", "Ca12");
// 2. for an atom alone in its residue, a name of exactly two letters that
//    spell an element in any case: that element (the ions "NA", "CL", "MG");
// 3. a first letter that is an element: that element ("C1", "CA" the alpha
//    carbon, "OW", "HW1");
// 4. otherwise the leading letters as they are ("X", "Du").
// Empty when the name has no letter.
std::string element_from_name(std::string_view name, bool alone_in_residue);

// The element of a PDB atom name (columns 13-16, as written, blanks kept):
// the element columns being empty, the PDB's alignment decides. A name
// starting in column 14 (column 13 blank or a digit) has a one-letter
// element; a name starting in column 13 has the two-letter element its
// first two letters spell, unless it fills all four columns and begins with
// H (the four-character hydrogen names "HG21"), or its first two letters
// spell no element. Mixed case ("Cl1") is read by rule 1 above.
std::string element_from_pdb_name(std::string_view columns_13_to_16);

}  // namespace zelt
