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
    double charge = 0.0;
    std::uint64_t component_id = 0;

    bool operator==(const Atom&) const = default;
};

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
