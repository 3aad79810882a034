#include "python/molecule.hpp"
#include "python/docstrings.hpp"

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <fmt/format.h>

#include "io/gro.hpp"
#include "io/lammps_data.hpp"
#include "io/mol.hpp"
#include "io/mol2.hpp"
#include "io/pdb.hpp"
#include "io/sdf.hpp"
#include "io/xyz.hpp"
#include "python/relax_options.hpp"
#include "embed/embedding.hpp"
#include "python/arguments.hpp"
#include "python/charges.hpp"
#include "python/engine.hpp"
#include "python/errors.hpp"
#include "python/file_formats.hpp"
#include "python/files.hpp"
#include "python/molecule_energy.hpp"
#include "python/numpy_arrays.hpp"
#include "python/pickling.hpp"
#include "python/rdkit_template.hpp"
#include "python/system_arrays.hpp"
#include "python/system_exchange.hpp"

namespace py = pybind11;

namespace zelt::py_api {
namespace {

const char* const default_name = "MOL";

PyMolecule from_smiles(const std::string& smiles, const std::optional<std::string>& name,
                       std::optional<std::uint64_t> seed) {
    return PyMolecule{unwrap_or_raise(parse_smiles(smiles, seed), "Failed to parse SMILES: "), name.value_or(default_name),
                      {}};
}

PyMolecule from_rdkit(py::handle mol, const std::optional<std::string>& name) {
    const std::string n = name.value_or(default_name);
    return PyMolecule{extract_rdkit_template(mol, n), n, {}};
}

PyMolecule from_file(const std::filesystem::path& file, const std::optional<std::string>& name,
                     const std::optional<std::string>& format, bool guess_bonds) {
    const std::string path = file.string();
    const std::string n = name.value_or(default_name);
    const std::string text = read_text_file(path);
    const std::string fmt = file_format(path, format);
    if (fmt == "xyz" || fmt == "extxyz") return PyMolecule{molecule_from_xyz(text, guess_bonds), n, {}};
    if (fmt == "pdb" || fmt == "gro") return PyMolecule{molecule_from_pdb_or_gro(text, fmt, guess_bonds), n, {}};
    if (fmt == "mol2" || fmt == "sdf" || fmt == "mol" || fmt == "lammps-data") refuse_guess_bonds(guess_bonds, fmt);
    if (fmt == "mol2") return PyMolecule{unwrap_or_raise(parse_mol2(text), "Failed to parse MOL2: "), n, {}};
    if (fmt == "mol") return PyMolecule{unwrap_or_raise(parse_mol(text), "Failed to parse MOL: "), n, {}};
    if (fmt == "sdf") return PyMolecule{unwrap_or_raise(parse_sdf_first(text), "Failed to parse SDF: "), n, {}};
    if (fmt == "lammps-data") {
        System s = unwrap_or_raise(parse_lammps_data(text), "Failed to parse LAMMPS data: ");
        return PyMolecule{MoleculeTemplate{std::move(s.atoms), std::move(s.bonds)}, n, {}};
    }
    throw ValueError("Unsupported file format: " + fmt);
}

void to_file(PyMolecule& self, const std::filesystem::path& file, const std::optional<std::string>& format,
             bool residues) {
    const std::string path = file.string();
    SharedBorrow b(self.borrow);
    const std::string fmt = file_format(path, format);
    check_residues_option(residues, fmt);
    const auto& atoms = self.tmpl.atoms;
    const auto& bonds = self.tmpl.bonds;
    if (fmt == "mol2") {
        System s = System::from_cell(cubic_cell(20.0));
        s.atoms = atoms;
        s.bonds = bonds;
        if (!residues) return write_text_file(path, write_mol2(s));
        // The molecule's own name names its substructure.
        for (Atom& a : s.atoms) a.residue_name = self.name;
        return write_text_file(path, write_mol2_residues(s));
    }
    if (fmt == "sdf") {
        System s = System::from_cell(cubic_cell(20.0));
        s.atoms = atoms;
        s.bonds = bonds;
        return write_text_file(path, write_sdf(s, SdfRecords::system));
    }
    if (fmt == "mol") return write_text_file(path, write_mol(atoms, bonds));
    if (fmt == "xyz" || fmt == "extxyz") return write_text_file(path, write_xyz(atoms, std::nullopt));
    // A molecule has no cell: a PDB file gets no CRYST1 record, a GRO file
    // (which needs a box) the 20 Å cube. Refusals come before the file is opened.
    if (fmt == "pdb") return write_text_file(path, unwrap_or_refuse(write_pdb(atoms, bonds, std::nullopt), "Cannot write PDB: "));
    if (fmt == "gro")
        return write_text_file(path, unwrap_or_refuse(write_gro(atoms, bonds, cubic_cell(20.0)), "Cannot write GRO: "));
    refuse_write_format(fmt);
}

void relax(PyMolecule& self, const RelaxOptions& options) {
    ExclusiveBorrow b(self.borrow);
    const auto settings = relax_settings(options);
    check_finite_positions(self.tmpl.atoms);
    // Refuses what the relaxation would (typing does not depend on the cell).
    check_electrostatics(isolated_engine(self.tmpl), settings.coulomb, settings.cutoff);
    if (auto st = relax_molecule_template(self.tmpl, settings); !st) raise_core("", st.error());
}

}  // namespace

void bind_molecule(py::module_& m) {
    py::class_<PyMolecule> cls(m, "Molecule", doc::molecule_class);
    cls.def_static("from_smiles", &from_smiles, py::arg("smiles"), py::arg("name") = py::none(),
                   py::arg("seed") = py::none(),
                   doc::molecule_from_smiles);
    cls.def_static("from_rdkit", &from_rdkit, py::arg("mol"), py::arg("name") = py::none(),
                   doc::molecule_from_rdkit);
    cls.def_static("from_file", &from_file, py::arg("path"), py::arg("name") = py::none(),
                   py::arg("format") = py::none(), py::kw_only(), py::arg("guess_bonds").noconvert() = false,
                   doc::molecule_from_file);
    cls.def("to_file", &to_file, py::arg("path"), py::arg("format") = py::none(), py::kw_only(),
            py::arg("residues").noconvert() = false, doc::molecule_to_file);
    def_relax(cls, &relax);
    bind_molecule_energy(cls);
    bind_molecule_charges(cls);
    cls.def(
        "get_positions",
        [](PyMolecule& self) {
            need_numpy("Molecule.get_positions");
            SharedBorrow b(self.borrow);
            return positions_array(self.tmpl.atoms);
        },
        doc::molecule_get_positions);
    cls.def(
        "get_bonds",
        [](PyMolecule& self) {
            SharedBorrow b(self.borrow);
            return bond_tuples(self.tmpl.bonds);
        },
        doc::molecule_get_bonds);
    cls.def(
        "get_chemical_symbols",
        [](PyMolecule& self) {
            SharedBorrow b(self.borrow);
            return chemical_symbols(self.tmpl.atoms);
        },
        doc::molecule_get_chemical_symbols);
    cls.def(
        "get_masses",
        [](PyMolecule& self) {
            SharedBorrow b(self.borrow);
            return atomic_masses(self.tmpl.atoms, "Molecule.get_masses");
        },
        doc::molecule_get_masses);
    // A molecule has no cell: ASE's Atoms without one, RDKit's molecule with
    // the positions as they are.
    cls.def(
        "to_ase",
        [](PyMolecule& self) {
            SharedBorrow b(self.borrow);
            return ase_atoms(self.tmpl.atoms, nullptr);
        },
        doc::molecule_to_ase);
    cls.def(
        "to_rdkit",
        [](PyMolecule& self) {
            SharedBorrow b(self.borrow);
            check_bond_atoms(self.tmpl.atoms, self.tmpl.bonds, "molecule");
            return rdkit_mol(self.tmpl.atoms, self.tmpl.bonds);
        },
        doc::molecule_to_rdkit);
    cls.def("__repr__", [](PyMolecule& self) {
        SharedBorrow b(self.borrow);
        return fmt::format("Molecule({:?}, {}, {} atom{}, {} bond{})", self.name, formula(self.tmpl.atoms),
                           self.tmpl.atoms.size(), self.tmpl.atoms.size() == 1 ? "" : "s", self.tmpl.bonds.size(),
                           self.tmpl.bonds.size() == 1 ? "" : "s");
    });
    cls.def("__len__", [](PyMolecule& self) {
        SharedBorrow b(self.borrow);
        return self.tmpl.atoms.size();
    });
    // Pickled state: a version, the name, the atoms, the bonds.
    const auto state = [](PyMolecule& self) {
        SharedBorrow b(self.borrow);
        return py::make_tuple(1, self.name, atoms_state(self.tmpl.atoms), bonds_state(self.tmpl.bonds));
    };
    const auto from_state = [](const py::tuple& t) {
        constexpr const char* damaged = "Not a pickled Molecule of this version";
        return read_state(damaged, [&] {
            if (t.size() != 4 || !py::isinstance<py::int_>(t[0]) || t[0].cast<int>() != 1) throw_state_error(damaged);
            return PyMolecule{MoleculeTemplate{atoms_from_state(t[2]), bonds_from_state(t[3])},
                              t[1].cast<std::string>(), {}};
        });
    };
    cls.def(py::pickle(state, from_state));
    def_reduce(cls);
    cls.def("__copy__", [state, from_state](PyMolecule& self) { return from_state(state(self)); });
    cls.def("__deepcopy__", [state, from_state](PyMolecule& self, py::handle) { return from_state(state(self)); },
            py::arg("memo"));
    cls.def_property_readonly("name", [](PyMolecule& self) {
        SharedBorrow b(self.borrow);
        return self.name;
    }, doc::molecule_name);
    cls.def_property_readonly("n_atoms", [](PyMolecule& self) {
        SharedBorrow b(self.borrow);
        return self.tmpl.atoms.size();
    }, doc::molecule_n_atoms);
}

}  // namespace zelt::py_api
