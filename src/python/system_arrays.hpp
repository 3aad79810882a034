// Per-atom data of a System as arrays and lists, new positions from an
// array, and a System made from arrays.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "python/system.hpp"

namespace zelt::py_api {

// "C2H6O": carbon first, hydrogen second, then alphabetical (Hill order);
// without carbon all alphabetical.
std::string formula(const std::vector<Atom>& atoms);

// Methods get_chemical_symbols, get_cell, get_masses, get_charges,
// get_residue_names, get_molecule_indices, set_positions, the static method
// from_arrays, and len, repr, pickling and copying of System.
void bind_system_arrays(pybind11::class_<PySystem>& cls);

}  // namespace zelt::py_api
