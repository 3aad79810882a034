// Atoms and bonds as plain Python tuples, the pickled state of the classes
// that hold them (System, Molecule).
#pragma once

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <vector>

#include "core/records.hpp"

namespace zelt::py_api {

// One tuple per atom: residue name, element, atom type, index, residue id,
// x, y, z, charge, component id.
pybind11::list atoms_state(const std::vector<Atom>& atoms);
std::vector<Atom> atoms_from_state(pybind11::handle state);

// `__reduce_ex__` and `__reduce__` for a class pickled through its
// `__getstate__` and `__setstate__`: at every protocol, 0 and 1 included, the
// object is made again by `cls.__new__(cls)` (copyreg.__newobj__) and
// restored by `__setstate__`. Without them, protocols 0 and 1 would take the
// generic path of copyreg, which cannot make these objects.
template <class T>
void def_reduce(pybind11::class_<T>& cls) {
    namespace py = pybind11;
    const auto reduce = [](py::handle self) {
        return py::make_tuple(py::module_::import("copyreg").attr("__newobj__"),
                              py::make_tuple(py::type::handle_of(self)), self.attr("__getstate__")());
    };
    cls.def("__reduce_ex__", [reduce](py::handle self, py::handle /*protocol*/) { return reduce(self); },
            py::arg("protocol"));
    cls.def("__reduce__", reduce);
}

[[noreturn]] void throw_state_error(const char* message);

// Reads a pickled state with `read`; anything in it of the wrong kind or
// shape (a failed conversion, a missing item) is ValueError `message`.
template <class Read>
auto read_state(const char* message, Read&& read) -> decltype(read()) {
    try {
        return read();
    } catch (const pybind11::cast_error&) {
    } catch (const pybind11::error_already_set&) {
    } catch (const std::out_of_range&) {
    } catch (const std::invalid_argument&) {
    }
    throw_state_error(message);
}

// One tuple (i, j, order) per bond.
pybind11::list bonds_state(const std::vector<Bond>& bonds);
std::vector<Bond> bonds_from_state(pybind11::handle state);

}  // namespace zelt::py_api
