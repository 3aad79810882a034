#include "python/system.hpp"
#include "python/docstrings.hpp"

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "io/gro.hpp"
#include "io/lammps_data.hpp"
#include "io/mol2.hpp"
#include "io/pdb.hpp"
#include "io/sdf.hpp"
#include "io/xyz.hpp"
#include "python/errors.hpp"
#include "python/file_formats.hpp"
#include "python/files.hpp"
#include "python/numpy_arrays.hpp"
#include "python/system_arrays.hpp"

namespace py = pybind11;

namespace zelt::py_api {

namespace {

PySystem from_file(const std::filesystem::path& file, const std::optional<std::string>& format, bool guess_bonds) {
    const std::string path = file.string();
    const std::string text = read_text_file(path);
    const std::string fmt = file_format(path, format);
    if (fmt == "xyz" || fmt == "extxyz") return PySystem::from_core(system_from_xyz(text, guess_bonds));
    if (fmt == "pdb" || fmt == "gro") return PySystem::from_core(system_from_pdb_or_gro(text, fmt, guess_bonds));
    if (fmt == "mol2" || fmt == "sdf" || fmt == "mol" || fmt == "lammps-data") refuse_guess_bonds(guess_bonds, fmt);
    if (fmt == "mol2")
        return PySystem::from_core(unwrap_or_raise(parse_mol2_as_system(text), "Failed to parse MOL2 as system: "));
    if (fmt == "sdf" || fmt == "mol")
        return PySystem::from_core(unwrap_or_raise(parse_sdf_as_system(text), "Failed to parse SDF: "));
    if (fmt == "lammps-data")
        return PySystem::from_core(unwrap_or_raise(parse_lammps_data(text), "Failed to parse LAMMPS data: "));
    throw ValueError("Unsupported file format: " + fmt);
}

void to_file(PySystem& self, const std::filesystem::path& file, const std::optional<std::string>& format,
             bool residues, const std::string& records) {
    const std::string path = file.string();
    SharedBorrow b(self.borrow);
    const std::string fmt = file_format(path, format);
    check_residues_option(residues, fmt);
    const SdfRecords sdf_records = sdf_records_option(records, fmt);
    if (fmt == "mol2") return write_text_file(path, residues ? write_mol2_residues(self.system) : write_mol2(self.system));
    if (fmt == "sdf") return write_text_file(path, write_sdf(self.system, sdf_records));
    if (fmt == "mol") return write_text_file(path, write_mol(self.system.atoms, self.system.bonds));
    if (fmt == "xyz" || fmt == "extxyz") return write_text_file(path, write_xyz(self.system.atoms, self.system.cell.matrix));
    // The text is made whole before the file is opened: a refusal writes nothing.
    if (fmt == "pdb")
        return write_text_file(path, unwrap_or_refuse(write_pdb(self.system.atoms, self.system.bonds, self.system.cell.matrix),
                                                      "Cannot write PDB: "));
    if (fmt == "gro")
        return write_text_file(path, unwrap_or_refuse(write_gro(self.system.atoms, self.system.bonds, self.system.cell.matrix),
                                                      "Cannot write GRO: "));
    refuse_write_format(fmt);
}

py::array_t<double> get_positions(PySystem& self) {
    need_numpy("System.get_positions");
    SharedBorrow b(self.borrow);
    return positions_array(self.system.atoms);
}

py::list get_bonds(PySystem& self) {
    SharedBorrow b(self.borrow);
    return bond_tuples(self.system.bonds);
}

}  // namespace

py::class_<PySystem> bind_system(py::module_& m) {
    py::class_<PySystem> cls(m, "System", doc::system_class);
    cls.def_static("from_file", &from_file, py::arg("path"), py::arg("format") = py::none(), py::kw_only(),
                   py::arg("guess_bonds").noconvert() = false, doc::system_from_file);
    cls.def("get_positions", &get_positions, doc::system_get_positions);
    cls.def("get_bonds", &get_bonds, doc::system_get_bonds);
    cls.def("to_file", &to_file, py::arg("path"), py::arg("format") = py::none(), py::kw_only(),
            py::arg("residues").noconvert() = false, py::arg("records") = "molecule", doc::system_to_file);
    cls.def_property_readonly("n_atoms", [](PySystem& self) {
        SharedBorrow b(self.borrow);
        return self.system.atoms.size();
    }, doc::system_n_atoms);
    return cls;
}

}  // namespace zelt::py_api
