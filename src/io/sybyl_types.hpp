// SYBYL atom types, the atom types of MOL2 files, from the bond graph: the
// elements, bond orders (1, 1.5 aromatic, 2, 3) and formal charges, with the
// force field's perception of hybridization where the bonds leave it open.
//
// Carbon: C.cat (the centre of a guanidinium or amidinium group: two or three
// N neighbours, one of them N+ double-bonded to it), C.ar (aromatic bonds to
// two ring atoms), C.1 (a triple bond or two double bonds), C.2 (a double or
// other aromatic bond, or trigonal without one), C.3.
// Nitrogen: N.4 (four single bonds), N.ar (aromatic with two neighbours, or
// charged: pyridine, pyridinium), N.1, N.2 (a double bond and at most two
// neighbours), N.pl3 (trigonal planar: a double bond and three neighbours as
// in nitro groups and iminium ions, an aromatic N-H or N-R as in pyrrole,
// or single bonds conjugated with a π system as in anilines), N.am (bonded
// to the carbon of a C=O: amides, ureas), N.3.
// Oxygen: O.co2 (the two oxygens of a carboxylate), O.2 (a double bond, or
// aromatic), O.3 (the charged oxygens of phosphates and sulfonates among
// them: their single bonds tell their charges).
// Sulfur: S.O2 (four neighbours, two or more terminal oxygens), S.O (three
// neighbours, one terminal oxygen), S.2 (a double bond, or aromatic), S.3.
// Phosphorus: P.3. Hydrogen: H. Other elements: their symbols ("Na", "Cl");
// text that names no element as one word ("_" for blanks), "Du" when empty.
//
// Formal charges that MOL2 has no column for are what readers rebuild from
// these types and the bond orders: N.4 is +1, one oxygen of each O.co2 pair
// is -1, a C.cat group carries +1, and atoms of other elements whose bonds
// exceed or fall short of their usual valence are charged (an O.3 with one
// bond is -1, an N with four bonds +1). Charges on carbon outside C.cat
// (carbocations, carbanions) cannot be told from a MOL2 file.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/records.hpp"

namespace zelt {

// MOL2's bond types: "ar" for aromatic bonds (order 1.5), "2", "3", else
// "1"; except that the aromatic bonds of an N.pl3 in an aromatic ring that
// is in no five-membered ring (the N-H of 2-pyridone, uracil, guanine) are
// written "1": readers of SYBYL types charge an aromatic nitrogen with three
// aromatic-bond neighbours in a six-membered ring, and rebuild the rest of the
// ring's Kekulé structure from its other aromatic bonds.
struct SybylTypes {
    std::vector<std::string> atoms;  // one per atom
    std::vector<const char*> bonds;  // one per bond, in bond order
};

// Bonds naming atoms beyond the list, or an atom twice, are left out of the
// atom types (their bond types follow their orders).
SybylTypes sybyl_types(std::span<const Atom> atoms, std::span<const Bond> bonds);

}  // namespace zelt
