#include "python/files.hpp"

#include <utility>

#include "core/unicode_case.hpp"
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

std::string path_extension(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "." || name == "..") return {};
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return std::string(name.substr(dot + 1));
}

namespace {

// Extensions that name a format by another name.
constexpr std::pair<std::string_view, std::string_view> extension_formats[] = {
    {"sd", "sdf"}, {"ent", "pdb"}, {"data", "lammps-data"}, {"lmp", "lammps-data"},
};

}  // namespace

std::string file_format(std::string_view path, const std::optional<std::string>& given) {
    if (given) return text::unicode_lower(*given);
    std::string ext = text::unicode_lower(path_extension(path));
    for (const auto& [e, f] : extension_formats)
        if (ext == e) return std::string(f);
    return ext;
}

}  // namespace zelt::py_api
