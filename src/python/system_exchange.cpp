#include "python/system_exchange.hpp"
#include "python/docstrings.hpp"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/geometry.hpp"
#include "core/isotopes.hpp"
#include "core/unicode_case.hpp"
#include "python/errors.hpp"
#include "python/rdkit_template.hpp"
#include "python/trajectory.hpp"

namespace py = pybind11;

namespace zelt::py_api {

std::string ase_symbol(const std::string& element) {
    std::string s = text::unicode_lower(element);
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

namespace {

py::list xyz(const Vec3& v) {
    py::list out;
    for (const double c : v) out.append(c);
    return out;
}

py::object to_ase(PySystem& self) {
    SharedBorrow borrow(self.borrow);
    return ase_atoms(self.system.atoms, &self.system.cell.matrix);
}

py::object to_rdkit(PySystem& self) {
    SharedBorrow borrow(self.borrow);
    check_bond_atoms(self.system.atoms, self.system.bonds, "system");
    // Bonded molecules whole, so that the conformer shows them unbroken.
    System unwrapped = self.system;
    if (const Status st = unwrap(unwrapped); !st) throw CoreError(st.error());
    return rdkit_mol(unwrapped.atoms, unwrapped.bonds);
}

PySystem from_ase(py::object atoms) {
    const TrajectoryData data = extract_traj_data(atoms);
    if (data.n_frames == 0) throw ValueError("Empty ASE object");
    if (data.atoms.size() < data.n_atoms)
        throw ValueError(fmt::format("The ASE object has {} chemical symbols for {} positions", data.atoms.size(),
                                     data.n_atoms));
    PySystem out;
    out.system.set_cell(data.cell(0));
    out.system.atoms.resize(data.n_atoms);
    for (std::size_t k = 0; k < data.n_atoms; ++k) {
        Atom& a = out.system.atoms[k];
        a.residue_name = data.atoms[k].resname;
        a.element = data.atoms[k].element;
        a.atom_type = data.atoms[k].element;
        a.index = k;
        a.residue_id = 0;
        a.position = {data.positions[3 * k], data.positions[3 * k + 1], data.positions[3 * k + 2]};
        a.charge = 0.0;
        a.component_id = 0;
    }
    return out;
}

PySystem from_rdkit(py::object mol) {
    MoleculeTemplate t = extract_rdkit_template(mol, "MOL");
    PySystem out;
    out.system.atoms = std::move(t.atoms);
    out.system.bonds = std::move(t.bonds);
    out.system.set_cell(cubic_cell(20.0));
    return out;
}

}  // namespace

py::object ase_atoms(const std::vector<Atom>& atoms, const Mat3* cell) {
    const py::object atoms_type = py::module_::import("ase").attr("Atoms");
    // ASE knows the chemical symbols and "X"; anything else (an attachment
    // marker "R", "D", a made-up symbol) is refused here, naming the atom,
    // rather than by ASE's KeyError.
    const py::object known = py::module_::import("ase.data").attr("atomic_numbers");
    py::list symbols, positions;
    for (std::size_t k = 0; k < atoms.size(); ++k) {
        const Atom& a = atoms[k];
        const py::str text(ase_symbol(a.element));
        if (!known.contains(text))
            throw ValueError(fmt::format("atom {} has the element {:?}, which is not a chemical symbol that ASE "
                                         "knows; ASE takes H to Og, or X for a dummy atom",
                                         k, a.element));
        symbols.append(text);
        positions.append(xyz(a.position));
    }
    py::dict kwargs;
    kwargs["symbols"] = symbols;
    // Masses only when an atom is one isotope: ASE's own are the elements'.
    bool isotopes = false;
    for (const Atom& a : atoms) isotopes = isotopes || a.mass_number != 0;
    if (isotopes) {
        py::list masses;
        for (const Atom& a : atoms)
            masses.append(a.mass_number != 0 ? py::object(py::float_(atom_mass(a))) : py::object(py::none()));
        kwargs["masses"] = masses;
    }
    kwargs["positions"] = positions;
    if (cell) {
        py::list rows;
        for (const auto& row : *cell) rows.append(xyz(row));
        kwargs["cell"] = rows;
    }
    kwargs["pbc"] = cell != nullptr;
    return atoms_type(**kwargs);
}

void check_bond_atoms(const std::vector<Atom>& atoms, const std::vector<Bond>& bonds, const char* owner) {
    std::unordered_set<std::uint64_t> present;
    present.reserve(atoms.size());
    for (const Atom& a : atoms) present.insert(a.index);
    for (const Bond& b : bonds)
        for (const std::uint64_t idx : {b.i, b.j})
            if (!present.contains(idx))
                throw ValueError(fmt::format("Bond ({}, {}) refers to atom index {}, which no atom of the {} has", b.i,
                                             b.j, idx, owner));
}

py::object rdkit_mol(const std::vector<Atom>& atoms, const std::vector<Bond>& bonds) {
    const py::module_ chem = py::module_::import("rdkit.Chem");
    py::object mol = chem.attr("RWMol")();

    // Bonds name atoms by their index fields; RDKit numbers them in order.
    std::unordered_map<std::uint64_t, py::object> rdkit_index;
    const py::object atom_type = chem.attr("Atom");
    for (const Atom& a : atoms) {
        py::object atom = atom_type(a.element);
        // The formal charge, so that charged molecules sanitise; partial
        // charges are not formal charges.
        if (a.formal_charge != 0) atom.attr("SetFormalCharge")(static_cast<int>(a.formal_charge));
        if (a.mass_number != 0) atom.attr("SetIsotope")(a.mass_number);
        py::object idx = mol.attr("AddAtom")(atom);
        if (!PyLong_Check(idx.ptr()))
            throw py::type_error(fmt::format("AddAtom() must return an int, got '{}'",
                                             py::str(py::type::handle_of(idx).attr("__name__")).cast<std::string>()));
        rdkit_index[a.index] = std::move(idx);
    }

    const py::object bond_types = chem.attr("BondType");
    const py::object single = bond_types.attr("SINGLE"), aromatic = bond_types.attr("AROMATIC"),
                     double_ = bond_types.attr("DOUBLE"), triple = bond_types.attr("TRIPLE");
    for (const Bond& b : bonds) {
        const py::object& type = b.order == 1.5   ? aromatic
                                 : b.order == 2.0 ? double_
                                 : b.order == 3.0 ? triple
                                                  : single;
        mol.attr("AddBond")(rdkit_index.at(b.i), rdkit_index.at(b.j), type);
    }

    py::object conformer = chem.attr("Conformer")(atoms.size());
    const py::object point = py::module_::import("rdkit.Geometry").attr("Point3D");
    for (std::size_t k = 0; k < atoms.size(); ++k) {
        const Vec3& p = atoms[k].position;
        conformer.attr("SetAtomPosition")(k, point(p[0], p[1], p[2]));
    }
    mol.attr("AddConformer")(conformer, true);
    return mol;
}

void bind_system_exchange(py::class_<PySystem>& cls) {
    cls.def("to_ase", &to_ase, doc::system_to_ase);
    cls.def("to_rdkit", &to_rdkit, doc::system_to_rdkit);
}

void bind_exchange_functions(py::module_& m) {
    m.def("from_ase", &from_ase, py::arg("atoms"),
          doc::from_ase);
    m.def("from_rdkit", &from_rdkit, py::arg("mol"),
          doc::from_rdkit);
}

}  // namespace zelt::py_api
