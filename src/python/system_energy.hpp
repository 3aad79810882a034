// Energies, forces, atom types and LAMMPS input of a System with the force
// field that `relax` uses, and the compiled side of the ASE calculator.
#pragma once

#include <pybind11/pybind11.h>

#include "python/system.hpp"

namespace zelt::py_api {

// System.compute_energy, compute_energy_terms, compute_forces, get_atom_types
// and to_lammps.
void bind_system_energy(pybind11::class_<PySystem>& cls);

// The class `_ForceField`: a system's typed engine kept between evaluations
// of new positions and cells (used by zelt.Calculator).
void bind_force_field(pybind11::module_& m);

}  // namespace zelt::py_api
