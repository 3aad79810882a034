// A system read from a file of any format zelt reads, named by the file's
// extension or given: PDB, GRO, MOL2, SDF/MOL, XYZ/extended XYZ and LAMMPS
// data. Used where a file is named by data rather than by a call (a
// recipe's component input), so the failure is a core error, not an
// exception.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/records.hpp"
#include "core/result.hpp"

namespace zelt {

// The extension of the path's last name, without its dot ("" for none).
std::string path_extension(std::string_view path);

// The format a file is read as: `given` lower-cased, else the extension
// lower-cased, with the extensions that name a format by another name
// ("sd": sdf, "ent": pdb, "data" and "lmp": lammps-data).
std::string file_format(std::string_view path, const std::optional<std::string>& given);

// The file's atoms, bonds and cell (periodic when the file gives one: a PDB
// CRYST1 record, a GRO box, an extended XYZ lattice, LAMMPS data bounds; a
// cell-less file comes back without periodicity). Failures: "Failed to read
// file: {path}" (cause: the operating system's error), "Failed to parse
// {FORMAT} file: {path}" (cause: the reader's detail), "Unsupported file
// format: {format}".
Result<System> read_system_file(const std::string& path, const std::optional<std::string>& format = std::nullopt);

}  // namespace zelt
