// The module functions compute_rdf and compute_msd.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

#include "analysis/selection.hpp"

namespace zelt::py_api {

void bind_analysis(pybind11::module_& m);

// A new one-dimensional float64 array holding `values`.
pybind11::array_t<double> float_array(const std::vector<double>& values);

// ValueError "Index {} is out of bounds for system with {} atoms" for the
// first index of `s` not below n_atoms.
void check_indices(const Selection& s, std::size_t n_atoms);

}  // namespace zelt::py_api
