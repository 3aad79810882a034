// SD files: a sequence of MOL records (io/mol.hpp), each closed by "$$$$",
// with data items. zelt writes each record's partial charges as the data
// item sdf_charge_field, one value per atom on one line, which RDKit's SD
// reader turns into the double atom property "PartialCharge", and reads
// them back from it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/records.hpp"
#include "core/result.hpp"

namespace zelt {

inline constexpr std::string_view sdf_charge_field = "atom.dprop.PartialCharge";

// One record per molecule (connected component of the bonds, in the order
// of their first atoms) or one record for the whole system.
enum class SdfRecords { molecule, system };

// Every record, its atoms after those of the records before it (bonds
// renumbered, `index` the atom's position in the system), in the 20 Å cube
// (an SD file has no cell). Each atom's residue name is its record's name
// line; its partial charge comes from the record's sdf_charge_field item,
// 0.0 without one. Messages: those of read_mol_record, prefixed with
// "record {k}: ", and one for a charge item whose values are not one number
// per atom.
Result<System> parse_sdf_as_system(std::string_view text);

// The first record, read as by parse_sdf_as_system.
Result<MoleculeTemplate> parse_sdf_first(std::string_view text);

// The records of `system` (see append_mol_record for each record's layout:
// V2000, or V3000 for records beyond V2000's limits). A molecule record's
// name line is its first atom's residue name; the system record's is the
// residue name its atoms share, else "ZELT_System". The charge item is
// written for every record when any atom has a partial charge other than
// 0.0. With SdfRecords::molecule the atoms are written molecule after
// molecule, so a system whose molecules' atoms are interleaved reads back in
// that order.
std::string write_sdf(const System& system, SdfRecords records);

// One MOL record of all the atoms, without data items or "$$$$" (a MOL file).
std::string write_mol(std::span<const Atom> atoms, std::span<const Bond> bonds);

}  // namespace zelt
