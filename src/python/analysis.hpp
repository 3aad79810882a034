// The module functions compute_rdf and compute_msd.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/selection.hpp"

namespace zelt::py_api {

void bind_analysis(pybind11::module_& m);

// A new one-dimensional float64 array holding `values`.
pybind11::array_t<double> float_array(const std::vector<double>& values);

// ValueError "Index {} is out of bounds for system with {} atoms" for the
// first index of `s` not below n_atoms.
void check_indices(const Selection& s, std::size_t n_atoms);

// The warning for an RDF whose first, second or both groups select no atom,
// naming the side of the pair query that did; nothing when neither is empty.
std::optional<std::string> empty_groups_message(std::string_view query, bool a_empty, bool b_empty);

// Issues that warning as a UserWarning (an exception when a warning filter
// turns it into one).
void warn_empty_groups(std::string_view query, bool a_empty, bool b_empty);

// The most bins an RDF takes: every frame task keeps a histogram of 64-bit
// counts, so the count is bounded well below what memory holds.
inline constexpr std::uint64_t max_rdf_bins = 10'000'000;

// ValueError unless r_max is a positive finite number of Å and n_bins is at
// most max_rdf_bins; unless dt is a positive finite number.
void check_rdf_settings(double r_max, std::uint64_t n_bins);
void check_msd_settings(double dt);

}  // namespace zelt::py_api
