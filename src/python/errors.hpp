// Exceptions that the bindings raise, mapped to Python exception types by the
// translator that the module registers. One raised from a core failure keeps
// that failure's causes: Python sees them as the exception's `__cause__`
// chain, each the OSError subclass of its error number when it is a failure
// of file access and a RuntimeError otherwise.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/result.hpp"

namespace zelt::py_api {

// The message Python shows, and the core failures behind it.
struct Raised : std::runtime_error {
    explicit Raised(const std::string& message, std::shared_ptr<const Error> cause = nullptr)
        : std::runtime_error(message), cause(std::move(cause)) {}
    // A core failure's message, with its causes; after a fixed prefix
    // ("Failed to parse MOL2: ") when one is given.
    explicit Raised(const Error& e) : Raised(e.message, e.cause) {}
    Raised(const std::string& prefix, const Error& e) : Raised(prefix + e.message, e.cause) {}
    std::shared_ptr<const Error> cause;
};

// OSError: a file could not be read or written. With the operating
// system's error number it becomes the subclass Python raises for that
// number (FileNotFoundError, PermissionError, IsADirectoryError, ...), with
// its `errno` set; the message names the path.
struct FileError : Raised {
    // The message in full; the failure gives the error number and the causes.
    FileError(const std::string& message, const Error& failure)
        : Raised(message, failure.cause), os_errno(failure.os_errno) {}
    int os_errno = 0;
};

// ValueError: a rejected format, box size, query or argument value.
struct ValueError : Raised {
    using Raised::Raised;
};

// RuntimeError: a core operation failed.
struct CoreError : Raised {
    using Raised::Raised;
};

// CoreError for a core failure, its message after `prefix`.
[[noreturn]] inline void raise_core(const std::string& prefix, const Error& e) { throw CoreError(prefix, e); }

template <class T>
T unwrap_or_raise(Result<T>&& r, const std::string& prefix = {}) {
    if (!r) raise_core(prefix, r.error());
    return std::move(r).value();
}

// ValueError for a core failure that refuses a value (what a file format
// cannot hold), its message after `prefix`.
template <class T>
T unwrap_or_refuse(Result<T>&& r, const std::string& prefix = {}) {
    if (!r) throw ValueError(prefix, r.error());
    return std::move(r).value();
}

void register_exception_translators();

}  // namespace zelt::py_api
