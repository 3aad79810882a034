#include "python/files.hpp"

#include <utility>

#include "io/text_file.hpp"
#include "python/errors.hpp"

namespace zelt::py_api {

void raise_file_error(const std::string& what, const Error& e, const std::string& path) {
    std::string message = what + e.message;
    if (e.os_errno != 0) message += ": '" + path + "'";
    throw FileError(message, e);
}

std::string read_text_file(const std::string& path) {
    auto r = zelt::read_text_file(path);
    if (!r) raise_file_error("Failed to read file: ", r.error(), path);
    return std::move(r).value();
}

void write_text_file(const std::string& path, std::string_view content) {
    auto r = zelt::write_text_file(path, content);
    if (!r) raise_file_error("Failed to write file: ", r.error(), path);
}

}  // namespace zelt::py_api
