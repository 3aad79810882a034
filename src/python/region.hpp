// zelt.Region: the regions of space a Builder component is held to
// (builder/region.hpp), immutable, pickled as a plain tuple.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

#include "builder/region.hpp"

namespace zelt::py_api {

struct PyRegion {
    Region core;
};

void bind_region(pybind11::module_& m);

// The `region=` argument of the Builder's components: None (no region), one
// Region or an iterable of them; TypeError for anything else.
std::vector<Region> regions_argument(pybind11::handle region);

// A sequence of 3 numbers (list, tuple, NumPy array): TypeError for
// another type, ValueError for another length; `name` names the argument.
Vec3 vec3_argument(const char* name, pybind11::handle h);

// (kind, inside, a, b, c, periodic, atoms) with the kind's name and three 3-tuples.
pybind11::tuple region_state(const Region& r);
Region region_from_state(pybind11::handle state);

}  // namespace zelt::py_api
