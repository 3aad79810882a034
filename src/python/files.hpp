// Whole-file reading and writing for the Python methods, and the format
// decision from a path's extension.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "io/system_file.hpp"

namespace zelt::py_api {

// FileError: `what` and the failure's message, then, for an operating-system
// failure (which keeps its error number for the exception type), the path.
[[noreturn]] void raise_file_error(const std::string& what, const Error& e, const std::string& path);

// The file as UTF-8 text; FileError "Failed to read file: {}" otherwise.
std::string read_text_file(const std::string& path);

// Creates or truncates; FileError "Failed to write file: {}" on failure.
void write_text_file(const std::string& path, std::string_view content);

// The path's extension and the format it names (io/system_file.hpp).
using zelt::file_format;
using zelt::path_extension;

}  // namespace zelt::py_api
