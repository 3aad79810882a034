/*
 * Chooses a reader by format name, taken from an explicit argument or from the path's extension
 * with aliases, and reads the whole file as text. Each reader's result is converted into a System.
 * Formats or files that give no cell produce an open cell. Read and parse failures are wrapped
 * with the path as context.
 */
#include "io/system_file.hpp"

#include <utility>

#include "core/unicode_case.hpp"
#include "io/gro.hpp"
#include "io/lammps_data.hpp"
#include "io/mol2.hpp"
#include "io/pdb.hpp"
#include "io/sdf.hpp"
#include "io/text_file.hpp"
#include "io/xyz.hpp"

namespace zelt {
namespace {

// Extensions that name a format by another name.
constexpr std::pair<std::string_view, std::string_view> extension_formats[] = {
    {"sd", "sdf"}, {"ent", "pdb"}, {"data", "lammps-data"}, {"lmp", "lammps-data"},
};

// The system without periodicity when the file named no cell.
System without_cell(System s) {
    s.cell = Cell::open();
    return s;
}

}  // namespace

std::string path_extension(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "." || name == "..") return {};
    const auto dot = name.rfind('.');
    // A leading dot marks a hidden name rather than an extension, so ".bashrc" gives "". A
    // trailing dot, as in "x.", also gives "".
    if (dot == std::string_view::npos || dot == 0) return {};
    return std::string(name.substr(dot + 1));
}

std::string file_format(std::string_view path, const std::optional<std::string>& given) {
    // A given format overrides the extension and is not alias-mapped, so a given "sd" stays "sd"
    // and is then rejected as unsupported.
    if (given) return text::unicode_lower(*given);
    std::string ext = text::unicode_lower(path_extension(path));
    for (const auto& [e, f] : extension_formats)
        if (ext == e) return std::string(f);
    return ext;
}

Result<System> read_system_file(const std::string& path, const std::optional<std::string>& format) {
    const std::string fmt = file_format(path, format);
    // The format is checked before the file is opened, so an unsupported name never touches the
    // filesystem.
    if (fmt != "pdb" && fmt != "gro" && fmt != "mol2" && fmt != "sdf" && fmt != "mol" && fmt != "xyz" &&
        fmt != "extxyz" && fmt != "lammps-data")
        return fail("Unsupported file format: " + (fmt.empty() ? std::string("''") : fmt));
    auto text = read_text_file(path);
    if (!text) return Error("Failed to read file: " + path, text.error());
    std::string upper = fmt;
    // Only ASCII letters are raised, which covers every accepted format name, so "lammps-data"
    // becomes "LAMMPS-DATA".
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    const auto parsed = [&](Result<System> s) -> Result<System> {
        if (!s) return Error("Failed to parse " + upper + " file: " + path, s.error());
        return s;
    };
    if (fmt == "pdb" || fmt == "gro") {
        bool cell_given = false;
        auto s = fmt == "pdb" ? parse_pdb(*text, &cell_given) : parse_gro(*text, &cell_given);
        // A PDB or GRO file without a CRYST1 record or box line comes back open rather than with
        // the reader's cell.
        if (s && !cell_given) return without_cell(std::move(s).value());
        return parsed(std::move(s));
    }
    if (fmt == "mol2") {
        auto data = parse_mol2_internal(*text);
        if (!data) return parsed(data.error());
        System s = data->cell ? System::from_cell(*data->cell) : System{};
        if (!data->cell) s.cell = Cell::open();
        s.atoms = std::move(data->atoms);
        s.bonds = std::move(data->bonds);
        return s;
    }
    if (fmt == "sdf" || fmt == "mol") {
        auto s = parse_sdf_as_system(*text);
        if (!s) return parsed(std::move(s));
        return without_cell(std::move(s).value());
    }
    if (fmt == "lammps-data") return parsed(parse_lammps_data(*text));
    // The remaining formats, xyz and extxyz, both go through parse_xyz. A lattice gives a periodic
    // cell. No bonds are taken from the frame.
    auto frame = parse_xyz(*text);
    if (!frame) return parsed(frame.error());
    System s = frame->lattice ? System::from_cell(*frame->lattice) : System{};
    if (!frame->lattice) s.cell = Cell::open();
    s.atoms = std::move(frame->atoms);
    return s;
}

}  // namespace zelt
