// The door of every function and method of the module: calls whose arguments
// the bindings cannot take end in one sentence that names the argument and
// what is wrong with it, never in a list of signatures; objects of the
// module's classes that were made by `__new__` and never initialised are
// refused before any method reads them; an object is initialised once.
//
// Also the range checks that the bindings share: each raises ValueError
// naming the argument and the value it got.
#pragma once

#include <pybind11/pybind11.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/vec3.hpp"

namespace zelt::py_api {

// Replaces every function and method object of the module (module
// functions, methods, static methods and property getters of its classes,
// private ones included) with one that
// - refuses an uninitialised object (made by `Class.__new__` without a
//   constructor) among its arguments, `self` included, with TypeError;
// - refuses `__init__` and `__setstate__` on an object that is already
//   initialised, with TypeError;
// - turns the binding layer's "incompatible arguments" TypeError into a
//   TypeError such as "System.stack() missing required argument 'axis'" or
//   "Builder.add_molecule_smiles() argument 'count' must be a non-negative
//   integer, not -1".
// Runs once, after everything is registered.
void install_argument_checks(pybind11::module_& m);

// Range checks, ValueError "<name> must be ..., not <value>".
void check_positive_finite(const char* name, double value, const char* unit = "");
void check_non_negative_finite(const char* name, double value, const char* unit = "");
void check_at_most(const char* name, std::uint64_t value, std::uint64_t limit);

// ValueError unless every position is finite ("atom 3 has a position that is
// not a finite number: (nan, 0, 0)").
[[noreturn]] void throw_non_finite_position(std::size_t atom, double x, double y, double z);
template <class Atoms>
void check_finite_positions(const Atoms& atoms) {
    for (std::size_t k = 0; k < atoms.size(); ++k) {
        const auto& p = atoms[k].position;
        if (!(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])))
            throw_non_finite_position(k, p[0], p[1], p[2]);
    }
}

// ValueError unless every number of the cell is finite and its volume is not
// zero ("the cell has zero volume; a periodic system needs three independent
// cell vectors").
void check_periodic_cell(const Mat3& cell);

}  // namespace zelt::py_api
