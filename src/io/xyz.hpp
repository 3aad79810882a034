// XYZ text: plain (an atom count, a comment line, "element x y z" lines) and
// extended XYZ, whose comment line holds key=value pairs: Lattice (the
// three cell vectors, "ax ay az bx by bz cx cy cz"), Properties (the columns
// of the atom lines as name:type:count triples) and pbc.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"
#include "core/result.hpp"

namespace zelt {

// The first frame of an XYZ text.
struct XyzFrame {
    std::vector<Atom> atoms;
    std::optional<Mat3> lattice;           // from Lattice=
    std::array<bool, 3> pbc{false, false, false};  // from pbc=, else all true with a Lattice
};

// Reads the first frame, plain or extended alike (a comment line without
// Properties= has the columns species and pos). Columns read: species (or
// Z without it) as element, pos as position, initial_charges, charge or
// charges as partial charge (the formal charge is then the whole-number
// value a charge stands for, as for MOL2 charges), residuenames as residue
// name ("MOL" without it); other columns are skipped. Atoms take "XX" as
// type and their position in the frame as index. Lines after the frame are
// not read. Messages name the line: a bad atom count, a missing or short atom
// line, a number that does not parse, a Lattice that is not 9 numbers or is
// singular, a Properties value without species and pos.
Result<XyzFrame> parse_xyz(std::string_view text);

// Extended XYZ of `atoms`, as ASE writes it: a Lattice of `cell` and pbc="T T
// T" with a cell, pbc="F F F" without one; Properties species:S:1:pos:R:3,
// then initial_charges:R:1 (the partial charges), then residuenames:S:1 when
// every residue name is one word; positions and charges with 8 decimals.
std::string write_xyz(std::span<const Atom> atoms, const std::optional<Mat3>& cell);

}  // namespace zelt
