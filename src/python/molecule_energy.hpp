// Energies, forces and force-field types of a Molecule on its own: every
// pair of atoms, no cell, no cutoff.
#pragma once

#include <pybind11/pybind11.h>

#include "python/molecule.hpp"

namespace zelt::py_api {

// Molecule.get_atom_types, compute_energy, compute_energy_terms and compute_forces.
void bind_molecule_energy(pybind11::class_<PyMolecule>& cls);

}  // namespace zelt::py_api
