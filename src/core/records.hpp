// Plain value records shared by every subsystem: atoms, bonds, molecule
// templates and periodic systems.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/cell.hpp"
#include "core/vec3.hpp"

namespace zelt {


struct Atom {
    std::string residue_name;
    std::string element;
    std::string atom_type = "XX";  // "XX": no type assigned
    std::uint64_t index = 0;
    std::uint64_t residue_id = 0;
    Vec3 position{0.0, 0.0, 0.0};
    double charge = 0.0;             // partial charge (e): what electrostatics uses
    std::uint64_t component_id = 0;
    // The formal charge (e) of the atom's Lewis structure: ions, charged
    // groups, zwitterions. The force field's typing counts lone pairs with it
    // and charge models keep each molecule's total at the sum of these.
    std::int32_t formal_charge = 0;
    // The nucleus's mass number when one isotope is meant ([2H], [13C],
    // RDKit's isotope); 0 for the element's natural mixture. atom_mass
    // (core/isotopes) gives the mass that follows.
    std::uint32_t mass_number = 0;

    bool operator==(const Atom&) const = default;
};

// The formal charge that a stored charge stands for when no other source
// gives one (MOL2 charge columns, older saved states): the charge itself when
// it is a whole number (within 1e-4, as files print four decimals) of at most
// 16 e, else 0. Partial charges from a charge model are not formal charges.
std::int32_t whole_charge(double charge);

struct Bond {
    std::uint64_t i = 0;
    std::uint64_t j = 0;
    double order = 1.0;

    bool operator==(const Bond&) const = default;
};

struct MoleculeTemplate {
    std::vector<Atom> atoms;
    std::vector<Bond> bonds;

    bool operator==(const MoleculeTemplate&) const = default;
};

// A system periodic along all three lattice vectors.
struct System {
    std::vector<Atom> atoms;
    std::vector<Bond> bonds;
    Cell cell;

    // Empty system with the given cell (and its inverse).
    static System from_cell(const Mat3& cell);
    void set_cell(const Mat3& new_cell) { cell = Cell::from_matrix(new_cell); }
};

}  // namespace zelt
