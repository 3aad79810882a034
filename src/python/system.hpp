// The record behind the Python class System: the core System itself, which
// every operation reads or changes in place.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

#include "core/records.hpp"
#include "python/borrow.hpp"

namespace zelt::py_api {

struct PySystem {
    System system;
    BorrowFlag borrow;

    static PySystem from_core(System&& s) {
        PySystem out;
        out.system = std::move(s);
        return out;
    }
};

// Registers class System (its file and accessor methods) and returns it so
// that the other binding files can add their methods.
pybind11::class_<PySystem> bind_system(pybind11::module_& m);

}  // namespace zelt::py_api
