// UFF atom typing: a label for every atom from its element and its bonds.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/result.hpp"
#include "forcefield/atom.hpp"

namespace zelt::forcefield {

// Label of an atom with atomic number `z`, `bond_count` bonds (a bond listed
// twice counts twice), whether any bond is aromatic (order 1.5) or double
// (order 2.0), and whether the atom is conjugated: all its bonds single, and
// bonded to an atom that has a double or aromatic bond. A conjugated
// three-coordinate nitrogen or two-coordinate oxygen is resonant ("N_R",
// "O_R"), as is any nitrogen with an aromatic bond and a three-coordinate
// nitrogen with a double bond; a two-coordinate nitrogen whose bond orders
// add up to four (`order_sum`) is linear ("N_1").
std::string uff_label(std::uint64_t z, std::size_t bond_count, bool aromatic, bool has_double,
                      bool conjugated = false, double order_sum = 0.0);

// Sets `uff_type` of every atom from the atoms and bonds. Fails, changing
// nothing, when a bond refers to an atom index not below the atom count.
Status auto_assign_uff_types(std::span<Atom> atoms, std::span<const Bond> bonds);

// The bond-index invariant of every engine system: each index below the atom count.
Status check_bond_indices(std::size_t atom_count, std::span<const Bond> bonds);

}  // namespace zelt::forcefield
