// Atoms and bonds as plain Python tuples, the pickled state of the classes
// that hold them (System, Molecule).
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

#include "core/records.hpp"

namespace zelt::py_api {

// One tuple per atom: residue name, element, atom type, index, residue id,
// x, y, z, charge, component id.
pybind11::list atoms_state(const std::vector<Atom>& atoms);
std::vector<Atom> atoms_from_state(pybind11::handle state);

// One tuple (i, j, order) per bond.
pybind11::list bonds_state(const std::vector<Bond>& bonds);
std::vector<Bond> bonds_from_state(pybind11::handle state);

}  // namespace zelt::py_api
