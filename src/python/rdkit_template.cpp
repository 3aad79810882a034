#include "python/rdkit_template.hpp"

#include <pybind11/numpy.h>

#include <fmt/format.h>

#include "python/errors.hpp"
#include "python/numpy_arrays.hpp"

namespace py = pybind11;

namespace zelt::py_api {
namespace {

std::uint64_t to_index(py::handle v) {
    const unsigned long long x = PyLong_AsUnsignedLongLong(v.ptr());
    if (x == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw py::error_already_set();
    return x;
}

double to_double(py::handle v) {
    const double x = PyFloat_AsDouble(v.ptr());
    if (x == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return x;
}

std::string type_name(py::handle o) { return py::str(py::type::handle_of(o).attr("__name__")).cast<std::string>(); }

// obj.method(): a TypeError naming `what` and the object's type when the
// object has no such method (a duck-typed molecule missing a part, or an
// argument that is no molecule at all).
py::object call(py::handle obj, const char* method, const char* what) {
    if (!py::hasattr(obj, method))
        throw py::type_error(fmt::format("{} must have {}(), and a '{}' has none", what, method, type_name(obj)));
    return obj.attr(method)();
}

}  // namespace

MoleculeTemplate extract_rdkit_template(py::handle mol, const std::string& name) {
    if (!py::hasattr(mol, "GetConformer"))
        throw py::type_error(fmt::format("mol must be an RDKit molecule with a conformer (an object with "
                                         "GetConformer(), GetAtoms() and GetBonds()), not '{}'",
                                         type_name(mol)));
    py::object conformer = call(mol, "GetConformer", "GetConformer()'s result");
    py::object positions = call(conformer, "GetPositions", "GetConformer()'s result");

    // Read in place through the array's own strides: no copy, any layout.
    const auto matrix = as_float64_matrix(positions);
    if (!matrix) {
        std::string got = "'" + type_name(positions) + "'";
        if (py::isinstance<py::array>(positions)) {
            auto a = py::reinterpret_borrow<py::array>(positions);
            got = std::to_string(a.ndim()) + " dimension(s) of dtype " + py::str(a.dtype()).cast<std::string>();
        }
        throw py::type_error("GetPositions() must return a two-dimensional float64 NumPy array, got " + got);
    }
    const py::array& arr = *matrix;
    const auto rows = static_cast<std::size_t>(arr.shape(0));
    if (rows > 0 && arr.shape(1) < 3)
        throw ValueError("GetPositions() must return at least 3 columns (x, y, z), got " +
                         std::to_string(arr.shape(1)));

    MoleculeTemplate t;
    t.atoms.resize(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        Atom& a = t.atoms[i];
        a.residue_name = name;
        a.atom_type = "XX";
        a.index = i;
        a.position = matrix_row_xyz(arr, i);
    }

    std::size_t n = 0;
    for (py::handle atom : call(mol, "GetAtoms", "mol")) {
        if (n == rows) break;  // symbols beyond the conformer's rows are not used
        py::object symbol = call(atom, "GetSymbol", "Each atom of GetAtoms()");
        if (!py::isinstance<py::str>(symbol))
            throw py::type_error("GetSymbol() must return a str, got '" + type_name(symbol) + "'");
        t.atoms[n].element = symbol.cast<std::string>();
        // The formal charge, which the force field's typing needs (ions,
        // charged groups); an atom without the method has none.
        if (py::hasattr(atom, "GetFormalCharge")) {
            py::object charge = atom.attr("GetFormalCharge")();
            if (!PyLong_Check(charge.ptr()))
                throw py::type_error("GetFormalCharge() must return an int, got '" + type_name(charge) + "'");
            const long long q = charge.cast<long long>();
            if (q < -16 || q > 16)
                throw ValueError("GetFormalCharge() gave " + std::to_string(q) + ", beyond any atom's charge");
            t.atoms[n].charge = static_cast<double>(q);
            t.atoms[n].formal_charge = static_cast<std::int32_t>(q);
        }
        // The isotope's mass number (0 for the natural mixture).
        if (py::hasattr(atom, "GetIsotope")) {
            py::object isotope = atom.attr("GetIsotope")();
            if (!PyLong_Check(isotope.ptr()))
                throw py::type_error("GetIsotope() must return an int, got '" + type_name(isotope) + "'");
            const long long m = isotope.cast<long long>();
            if (m < 0 || m > 999999)
                throw ValueError("GetIsotope() gave " + std::to_string(m) + ", which is no mass number");
            t.atoms[n].mass_number = static_cast<std::uint32_t>(m);
        }
        ++n;
    }
    if (n < rows)
        throw ValueError("The molecule has " + std::to_string(n) + " atoms but its conformer has " +
                         std::to_string(rows) + " positions");

    for (py::handle bond : call(mol, "GetBonds", "mol")) {
        const std::uint64_t i = to_index(call(bond, "GetBeginAtomIdx", "Each bond of GetBonds()"));
        const std::uint64_t j = to_index(call(bond, "GetEndAtomIdx", "Each bond of GetBonds()"));
        const double order = to_double(call(bond, "GetBondTypeAsDouble", "Each bond of GetBonds()"));
        // Later operations index the atom array with these numbers.
        if (i >= rows || j >= rows)
            throw ValueError("Bond (" + std::to_string(i) + ", " + std::to_string(j) +
                             ") refers to an atom beyond the molecule's " + std::to_string(rows) + " atoms");
        t.bonds.push_back(Bond{i, j, order});
    }
    return t;
}

}  // namespace zelt::py_api
