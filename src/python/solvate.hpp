// The module function solvate: a periodic system's cell filled with solvent
// around what it holds, with counter-ions.
#pragma once

#include <pybind11/pybind11.h>

namespace zelt::py_api {

void bind_solvate(pybind11::module_& m);

}  // namespace zelt::py_api
