#include "python/errors.hpp"

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace zelt::py_api {

void register_exception_translators() {
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const FileError& e) {
            if (e.os_errno == 0) {
                PyErr_SetString(PyExc_OSError, e.what());
                return;
            }
            try {
                // OSError(errno, ...) picks the subclass for the number.
                const py::object probe = py::reinterpret_borrow<py::object>(PyExc_OSError)(e.os_errno, e.os_message);
                const py::object type = py::reinterpret_borrow<py::object>(py::type::handle_of(probe));
                py::object exc = type(e.what());
                // Only the number: with strerror and filename set as well,
                // Python would print them in place of the message.
                exc.attr("errno") = e.os_errno;
                PyErr_SetObject(type.ptr(), exc.ptr());
            } catch (const py::error_already_set&) {
                PyErr_SetString(PyExc_OSError, e.what());
            }
        } catch (const ValueError& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const CoreError& e) {
            PyErr_SetString(PyExc_RuntimeError, e.what());
        }
    });
}

}  // namespace zelt::py_api
