#include "python/errors.hpp"

#include <pybind11/pybind11.h>

#include <cstring>
#include <string>

namespace py = pybind11;

namespace zelt::py_api {

namespace {

// The OSError subclass that Python raises for the error number, with the
// message and `errno` set. Only the number: with strerror and filename set
// as well, Python would print them in place of the message.
py::object os_error(const std::string& message, int os_errno) {
    const py::handle os_error_type(PyExc_OSError);
    // OSError(errno, ...) picks the subclass for the number.
    const py::object probe = os_error_type(os_errno, std::strerror(os_errno));
    py::object exc = py::type::handle_of(probe)(message);
    exc.attr("errno") = os_errno;
    return exc;
}

// One failure of a cause chain, with the failures behind it as its own cause.
py::object cause_exception(const Error& e) {
    py::object exc = e.os_errno != 0 ? os_error(e.message, e.os_errno) : py::handle(PyExc_RuntimeError)(e.message);
    if (e.cause) exc.attr("__cause__") = cause_exception(*e.cause);
    return exc;
}

// The exception's own text: the message, then the message of each cause
// that it does not hold already, after ": ", so that what went wrong is read
// without walking `__cause__`.
std::string text_with_causes(const Raised& e) {
    std::string text = e.what();
    for (const Error* c = e.cause.get(); c; c = c->cause.get())
        if (!c->message.empty() && text.find(c->message) == std::string::npos) text += ": " + c->message;
    return text;
}

// Sets the Python error for `e`: an instance of `type` (or of the OSError
// subclass for the error number) with its causes, or the message alone when
// Python cannot make the objects.
void raise(const Raised& e, PyObject* type, int os_errno = 0) {
    const std::string text = text_with_causes(e);
    try {
        py::object exc = os_errno != 0 ? os_error(text, os_errno) : py::handle(type)(text);
        if (e.cause) exc.attr("__cause__") = cause_exception(*e.cause);
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    } catch (const py::error_already_set&) {
        PyErr_SetString(type, text.c_str());
    }
}

}  // namespace

void register_exception_translators() {
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const FileError& e) {
            raise(e, PyExc_OSError, e.os_errno);
        } catch (const ValueError& e) {
            raise(e, PyExc_ValueError);
        } catch (const CoreError& e) {
            raise(e, PyExc_RuntimeError);
        }
    });
}

}  // namespace zelt::py_api
