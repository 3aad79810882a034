// MOL text (an MDL molfile, V2000 or V3000), also one record of an SD file:
// the reader of one record and the writer of one record's connection table.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records.hpp"
#include "core/result.hpp"

namespace zelt {

// One record: its name line, its atoms and bonds, and (in an SD file) the
// data items after it, each a field name and its value lines joined by "\n".
struct MolRecord {
    std::string name;
    MoleculeTemplate molecule;
    std::vector<std::pair<std::string, std::string>> data;
};

// Reads one record from lines[next] on and leaves `next` at the line after
// it: after its "$$$$" line, else after "M  END", else (a V2000 record
// without one) after its bond block and property lines.
//
// V2000 (byte columns): the header, the counts line, the atom block and the
// bond block, then the property lines up to "M  END", of which "M  CHG" and
// "M  ISO" (mass numbers) are read. Atoms take the name line as residue name, "XX" as type, their line
// number in the atom block as index (atom lines shorter than 34 bytes are
// skipped but keep their number) and their formal charge from the atom
// block's charge column (3 = +1, 2 = +2, 1 = +3, 5 = -1, 6 = -2, 7 = -3),
// unless the record has "M  CHG" lines, which then give every formal charge.
// Bond type 4 (aromatic) is order 1.5; other types are their number.
// V3000: the "M  V30" lines of the CTAB block (continued lines joined): the
// ATOM block (with CHG= and MASS=) and the BOND block; other blocks are skipped.
// Partial charges are 0.0 here (see io/sdf.hpp for the data item).
//
// Messages: "Invalid MOL counts line: '{}'", "Unexpected EOF in atoms
// block", "Unexpected EOF in bonds block", the coordinate's float parse
// message, and messages naming the line for a malformed "M  CHG", "M  ISO" or V3000
// line, a line whose columns would split a multi-byte character, and a bond
// or charge naming an atom that was not read.
Result<MolRecord> read_mol_record(std::span<const std::string_view> lines, std::size_t& next);

// The first record of `text` (up to its first "$$$$"): atoms and bonds.
Result<MoleculeTemplate> parse_mol(std::string_view text);

// Appends one record's connection table for `atoms` and `bonds` (indices
// into `atoms`): the name line, the program line, an empty comment line, the
// counts line, then V2000 (atom and bond blocks, "M  CHG" and "M  ISO"
// lines) when the
// record has at most 999 atoms and 999 bonds and every coordinate fits
// V2000's 10 columns with 4 decimals, else V3000 (with CHG= and MASS=);
// then "M  END".
// Coordinates with 4 decimals; bond orders within 0.1 of 1.5, 2 and 3 are
// written as types 4 (aromatic), 2 and 3, any other as 1.
void append_mol_record(std::string& out, std::string_view name, std::span<const Atom> atoms,
                       std::span<const Bond> bonds);

}  // namespace zelt
