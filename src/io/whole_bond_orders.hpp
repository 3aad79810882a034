// Whole bond orders for formats that know only single, double and triple
// bonds (PDB CONECT records).
#pragma once

#include <span>
#include <vector>

#include "core/records.hpp"

namespace zelt {

// For each bond (i and j are places in `atoms`): 1, 2 or 3. Orders 1, 2
// and 3 are kept; aromatic bonds (order 1.5) get a Kekulé form, alternating
// single and double, where their ring system has one: the atoms that need a
// double bond (those whose valence, counting each aromatic bond as one and
// the formal charge, is one short: the carbons and pyridine-like nitrogens
// of aromatic rings, not pyrrole-like NH, furan O or thiophene S) are
// paired along aromatic bonds, and the pairs become double bonds. Aromatic
// bonds of a ring system without a Kekulé form, and any other order, are 1.
std::vector<int> whole_bond_orders(std::span<const Atom> atoms, std::span<const Bond> bonds);

}  // namespace zelt
