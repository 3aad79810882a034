// Exceptions that the bindings raise, mapped to Python exception types by the
// translator that the module registers.
#pragma once

#include <stdexcept>
#include <string>

#include "core/result.hpp"

namespace zelt::py_api {

// OSError: a file could not be read or written. With the operating
// system's error number it becomes the subclass Python raises for that
// number (FileNotFoundError, PermissionError, IsADirectoryError, ...), with
// its `errno` set; the message names the path.
struct FileError : std::runtime_error {
    using std::runtime_error::runtime_error;
    FileError(const std::string& message, int os_errno, std::string os_message, std::string path)
        : std::runtime_error(message), os_errno(os_errno), os_message(std::move(os_message)), path(std::move(path)) {}
    int os_errno = 0;
    std::string os_message;
    std::string path;
};

// ValueError: a rejected format, box size, query or argument value.
struct ValueError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// RuntimeError: a core operation failed.
struct CoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A core failure's top message after a fixed prefix ("Failed to parse MOL2: ").
[[noreturn]] inline void raise_core(const std::string& prefix, const Error& e) { throw CoreError(prefix + e.message); }

template <class T>
T unwrap_or_raise(Result<T>&& r, const std::string& prefix = {}) {
    if (!r) raise_core(prefix, r.error());
    return std::move(r).value();
}

void register_exception_translators();

}  // namespace zelt::py_api
