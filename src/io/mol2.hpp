// MOL2 text: a tolerant reader and a fixed-layout writer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"
#include "core/result.hpp"

namespace zelt {

struct Mol2Data {
    std::optional<Mat3> cell;  // from the last usable CRYSIN line
    std::string name;          // empty until a MOLECULE section gives one
    std::vector<Atom> atoms;
    std::vector<Bond> bonds;
};

// The reader proper. Understands MOLECULE, ATOM, BOND and CRYSIN; ignores
// other sections and lines it cannot use; fails on unparsable numbers and on
// bonds that name no atom read. In a file that defines its substructures
// (it has a SUBSTRUCTURE section) an atom's residue is its substructure (the
// seventh and eighth columns of its line, a name "****" not counted); else,
// as in files whose substructure columns are placeholders (the default
// layout writes "RES" for every atom), the molecule's name with number 0.
Result<Mol2Data> parse_mol2_internal(std::string_view text);

// Atoms and bonds only.
Result<MoleculeTemplate> parse_mol2(std::string_view text);

// A system with the cell read, or the 20 Å cube when the text has none.
Result<System> parse_mol2_as_system(std::string_view text);

// Cell matrix (a along x, b in the xy plane) from lengths and angles in degrees.
Mat3 cell_from_parameters(double a, double b, double c, double alpha, double beta, double gamma);

// Every atom in substructure 1 named "RES", the element as atom name, the
// stored atom type (the element for "XX").
std::string write_mol2(const System& system);

// One substructure per molecule (bonded component, numbered 1, 2, ... in
// the order of the molecules' first atoms), named by the residue name of the
// molecule's first atom as one word ("_" for blanks, "MOL" for none), with
// SYBYL atom types (io/sybyl_types.hpp), atom names made of the element and
// its count within the molecule (C1, C2, H1, ...), atom IDs 1, 2, ... in
// array order, and a SUBSTRUCTURE section.
std::string write_mol2_residues(const System& system);

}  // namespace zelt
