#include "python/system_arrays.hpp"
#include "python/docstrings.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <map>
#include <numeric>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "core/elements.hpp"
#include "core/isotopes.hpp"
#include "python/arguments.hpp"
#include "python/errors.hpp"
#include "python/numpy_arrays.hpp"
#include "python/pickling.hpp"
#include "python/system_exchange.hpp"

namespace py = pybind11;

namespace zelt::py_api {
namespace {

py::array_t<double> cell_array(PySystem& self) {
    need_numpy("System.get_cell");
    SharedBorrow b(self.borrow);
    py::array_t<double> out({py::ssize_t{3}, py::ssize_t{3}});
    auto v = out.mutable_unchecked<2>();
    for (py::ssize_t r = 0; r < 3; ++r)
        for (py::ssize_t c = 0; c < 3; ++c) v(r, c) = self.system.cell.matrix[r][c];
    return out;
}

template <class F>
py::array_t<double> per_atom(PySystem& self, const char* call, F&& value) {
    need_numpy(call);
    SharedBorrow b(self.borrow);
    py::array_t<double> out(static_cast<py::ssize_t>(self.system.atoms.size()));
    auto v = out.mutable_unchecked<1>();
    for (std::size_t k = 0; k < self.system.atoms.size(); ++k) v(static_cast<py::ssize_t>(k)) = value(self.system.atoms[k]);
    return out;
}

py::list residue_names(PySystem& self) {
    SharedBorrow b(self.borrow);
    py::list out;
    for (const Atom& a : self.system.atoms) out.append(a.residue_name);
    return out;
}

// Bonds name atoms by their index fields; each must name an atom.
std::unordered_map<std::uint64_t, std::size_t> positions_by_index(const PySystem& self) {
    std::unordered_map<std::uint64_t, std::size_t> position_of;
    for (std::size_t k = 0; k < self.system.atoms.size(); ++k) position_of.emplace(self.system.atoms[k].index, k);
    for (const Bond& bond : self.system.bonds)
        for (const std::uint64_t idx : {bond.i, bond.j})
            if (!position_of.contains(idx))
                throw ValueError(fmt::format("Bond ({}, {}) refers to atom index {}, which no atom of the system has",
                                             bond.i, bond.j, idx));
    return position_of;
}

// The connected components of the bond graph, numbered 0, 1, ... in the
// order of their first atom.
py::array_t<std::int64_t> molecule_indices(PySystem& self) {
    need_numpy("System.get_molecule_indices");
    SharedBorrow b(self.borrow);
    const auto position_of = positions_by_index(self);
    const std::size_t n = self.system.atoms.size();
    std::vector<std::size_t> root(n);
    std::iota(root.begin(), root.end(), std::size_t{0});
    const auto find = [&root](std::size_t x) {
        while (root[x] != x) x = root[x] = root[root[x]];
        return x;
    };
    for (const Bond& bond : self.system.bonds) {
        const std::size_t i = find(position_of.at(bond.i)), j = find(position_of.at(bond.j));
        if (i != j) root[std::max(i, j)] = std::min(i, j);
    }
    py::array_t<std::int64_t> out(static_cast<py::ssize_t>(n));
    auto v = out.mutable_unchecked<1>();
    std::vector<std::int64_t> number(n, -1);
    std::int64_t next = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t r = find(k);
        if (number[r] < 0) number[r] = next++;
        v(static_cast<py::ssize_t>(k)) = number[r];
    }
    return out;
}

// A float64 (N, 3) view of any array-like, or ValueError naming the argument.
py::array_t<double, py::array::c_style | py::array::forcecast> coordinates(py::handle obj, const char* call,
                                                                            const char* argument, std::size_t rows) {
    need_numpy(call);
    using Matrix = py::array_t<double, py::array::c_style | py::array::forcecast>;
    // NumPy's conversion as array_t::ensure makes it, without clearing the
    // error it raises: what the object's own conversion raised (a refused
    // borrow in its __array__, say) passes through as it is; NumPy's
    // refusal of what is no array of numbers becomes the message below.
    PyObject* raw = py::detail::npy_api::get().PyArray_FromAny_(
        obj.ptr(), py::dtype::of<double>().release().ptr(), 0, 0,
        py::detail::npy_api::NPY_ARRAY_ENSUREARRAY_ | py::array::c_style | py::array::forcecast, nullptr);
    if (!raw) {
        py::error_already_set e;
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw std::move(e);
        throw ValueError(fmt::format("{} must be an array of numbers", argument));
    }
    const auto a = py::reinterpret_steal<Matrix>(raw);
    if (a.ndim() != 2 || a.shape(1) != 3 || static_cast<std::size_t>(a.shape(0)) != rows) {
        std::string shape;
        for (py::ssize_t d = 0; d < a.ndim(); ++d) shape += (d ? ", " : "") + std::to_string(a.shape(d));
        if (a.ndim() == 1) shape += ",";
        throw ValueError(fmt::format("{} must have the shape ({}, 3), not ({})", argument, rows, shape));
    }
    return a;
}

// The system is held exclusively while the argument is converted: an
// array-like whose conversion calls back into Python cannot change the
// system between the shape check and the copy.
void set_positions(PySystem& self, py::handle positions) {
    ExclusiveBorrow b(self.borrow);
    const auto a = coordinates(positions, "System.set_positions", "positions", self.system.atoms.size());
    const auto v = a.unchecked<2>();
    for (std::size_t k = 0; k < self.system.atoms.size(); ++k)
        for (int c = 0; c < 3; ++c) self.system.atoms[k].position[c] = v(static_cast<py::ssize_t>(k), c);
}

Mat3 cell_from(py::handle cell) {
    if (cell.is_none()) return cubic_cell(20.0);
    std::vector<double> values;
    try {
        for (const py::handle row : cell) {
            if (py::isinstance<py::str>(row)) throw ValueError("cell must hold numbers");
            if (py::hasattr(row, "__len__")) {
                for (const py::handle x : row) values.push_back(py::cast<double>(x));
            } else {
                values.push_back(py::cast<double>(row));
            }
        }
    } catch (const py::error_already_set&) {
        throw ValueError("cell must be three lengths or a 3 x 3 matrix of numbers");
    } catch (const py::cast_error&) {
        throw ValueError("cell must be three lengths or a 3 x 3 matrix of numbers");
    }
    Mat3 m{};
    if (values.size() == 3) {
        for (int k = 0; k < 3; ++k) m[k][k] = values[k];
    } else if (values.size() == 9) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) m[r][c] = values[3 * r + c];
    } else {
        throw ValueError(fmt::format("cell must be three lengths or a 3 x 3 matrix, not {} numbers", values.size()));
    }
    for (const auto& row : m)
        for (const double x : row)
            if (!std::isfinite(x)) throw ValueError("cell must hold finite numbers");
    return m;
}

// A new cell; with scale_atoms the atoms keep their fractional coordinates
// (the box is strained with its contents), else their Cartesian positions.
// The cell is read whole before the system is held: a refused cell changes
// nothing.
void set_cell(PySystem& self, py::handle cell, bool scale_atoms) {
    if (cell.is_none()) throw ValueError("cell must be three lengths or a 3 x 3 matrix of numbers, not None");
    const Mat3 m = cell_from(cell);
    check_periodic_cell(m);
    ExclusiveBorrow b(self.borrow);
    if (scale_atoms) {
        const Cell old = self.system.cell;
        if (!(old.volume() > 0.0) || !std::isfinite(old.volume()))
            throw ValueError("scale_atoms needs the old cell's fractional coordinates, and the old cell has zero volume");
        const Cell now = Cell::from_matrix(m);
        for (Atom& a : self.system.atoms) a.position = now.to_cartesian(old.to_fractional(a.position));
    }
    self.system.set_cell(m);
}

PySystem from_arrays(const std::vector<std::string>& symbols, py::handle positions, py::handle cell,
                     py::handle bonds) {
    const auto a = coordinates(positions, "System.from_arrays", "positions", symbols.size());
    PySystem out;
    out.system.set_cell(cell_from(cell));
    const auto v = a.unchecked<2>();
    out.system.atoms.resize(symbols.size());
    for (std::size_t k = 0; k < symbols.size(); ++k) {
        Atom& atom = out.system.atoms[k];
        if (symbols[k].empty()) throw ValueError(fmt::format("symbols[{}] is empty", k));
        atom.residue_name = "MOL";
        atom.element = symbols[k];
        atom.atom_type = symbols[k];
        atom.index = k;
        for (int c = 0; c < 3; ++c) atom.position[c] = v(static_cast<py::ssize_t>(k), c);
    }
    if (!bonds.is_none()) {
        std::size_t number = 0;
        std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> seen;  // atom pair -> first bond
        for (const py::handle entry : bonds) {
            std::vector<double> fields;
            try {
                for (const py::handle x : entry) fields.push_back(py::cast<double>(x));
            } catch (const std::exception&) {
                fields.clear();
            }
            if (fields.size() != 2 && fields.size() != 3)
                throw ValueError(fmt::format("bonds[{}] must be (i, j) or (i, j, order)", number));
            const double i = fields[0], j = fields[1], order = fields.size() == 3 ? fields[2] : 1.0;
            const double n = static_cast<double>(symbols.size());
            if (!(i >= 0 && i < n && j >= 0 && j < n) || i != std::floor(i) || j != std::floor(j))
                throw ValueError(fmt::format("bonds[{}] names an atom that does not exist: ({}, {}) for {} atoms",
                                             number, i, j, symbols.size()));
            if (i == j) throw ValueError(fmt::format("bonds[{}] bonds atom {} to itself", number, i));
            const auto a = static_cast<std::uint64_t>(i), c = static_cast<std::uint64_t>(j);
            const std::pair<std::uint64_t, std::uint64_t> key{std::min(a, c), std::max(a, c)};
            if (const auto [it, fresh] = seen.emplace(key, number); !fresh)
                throw ValueError(fmt::format("bonds[{}] bonds atoms {} and {}, as bonds[{}] does already; each pair "
                                             "is bonded once",
                                             number, i, j, it->second));
            if (!(order > 0.0) || !std::isfinite(order))
                throw ValueError(fmt::format("bonds[{}] has the order {}; an order is a positive number", number, order));
            out.system.bonds.push_back(Bond{static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(j), order});
            ++number;
        }
    }
    return out;
}

}  // namespace

py::list chemical_symbols(const std::vector<Atom>& atoms) {
    py::list out;
    for (const Atom& a : atoms) out.append(ase_symbol(a.element));
    return out;
}

py::array_t<double> atomic_masses(const std::vector<Atom>& atoms, const char* call) {
    need_numpy(call);
    py::array_t<double> out(static_cast<py::ssize_t>(atoms.size()));
    double* p = out.mutable_data();
    for (const Atom& a : atoms) *p++ = atom_mass(a);
    return out;
}

py::list bond_tuples(const std::vector<Bond>& bonds) {
    py::list out;
    for (const Bond& bond : bonds) out.append(py::make_tuple(bond.i, bond.j, bond.order));
    return out;
}

std::string formula(const std::vector<Atom>& atoms) {
    std::map<std::string, std::size_t> count;
    for (const Atom& a : atoms) ++count[ase_symbol(a.element)];
    std::string out;
    const auto put = [&](const std::string& s) {
        const auto it = count.find(s);
        if (it == count.end()) return;
        out += s;
        if (it->second > 1) out += std::to_string(it->second);
        count.erase(it);
    };
    if (count.contains("C")) {
        put("C");
        put("H");
    }
    while (!count.empty()) put(count.begin()->first);
    return out;
}

namespace {

std::string repr(PySystem& self) {
    SharedBorrow b(self.borrow);
    const auto length = [](const std::array<double, 3>& r) { return std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]); };
    std::string out = "System(";
    if (!self.system.atoms.empty() && self.system.atoms.size() <= 200) out += formula(self.system.atoms) + ", ";
    out += fmt::format("{} atom{}, {} bond{}, cell {:.3f} x {:.3f} x {:.3f} Å)", self.system.atoms.size(),
                       self.system.atoms.size() == 1 ? "" : "s", self.system.bonds.size(), self.system.bonds.size() == 1 ? "" : "s",
                       length(self.system.cell.matrix[0]), length(self.system.cell.matrix[1]), length(self.system.cell.matrix[2]));
    return out;
}

// Pickled state: a version, the atoms, the bonds, the nine cell numbers.
py::tuple state(PySystem& self) {
    SharedBorrow b(self.borrow);
    py::list cell;
    for (const auto& row : self.system.cell.matrix)
        for (const double x : row) cell.append(x);
    return py::make_tuple(1, atoms_state(self.system.atoms), bonds_state(self.system.bonds), cell);
}

PySystem from_state(const py::tuple& t) {
    constexpr const char* damaged = "Not a pickled System of this version";
    return read_state(damaged, [&] {
        if (t.size() != 4 || !py::isinstance<py::int_>(t[0]) || t[0].cast<int>() != 1) throw_state_error(damaged);
        PySystem out;
        out.system.atoms = atoms_from_state(t[1]);
        out.system.bonds = bonds_from_state(t[2]);
        const auto cell = t[3].cast<std::vector<double>>();
        if (cell.size() != 9) throw_state_error(damaged);
        Mat3 m{};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) m[r][c] = cell[3 * r + c];
        out.system.set_cell(m);
        return out;
    });
}

}  // namespace

void bind_system_arrays(py::class_<PySystem>& cls) {
    cls.def(
        "get_chemical_symbols",
        [](PySystem& self) {
            SharedBorrow b(self.borrow);
            return chemical_symbols(self.system.atoms);
        },
        doc::system_get_chemical_symbols);
    cls.def("get_cell", &cell_array, doc::system_get_cell);
    cls.def(
        "get_masses",
        [](PySystem& self) {
            SharedBorrow b(self.borrow);
            return atomic_masses(self.system.atoms, "System.get_masses");
        },
        doc::system_get_masses);
    cls.def(
        "get_charges",
        [](PySystem& self) { return per_atom(self, "System.get_charges", [](const Atom& a) { return a.charge; }); },
        doc::system_get_charges);
    cls.def("get_residue_names", &residue_names, doc::system_get_residue_names);
    cls.def("get_molecule_indices", &molecule_indices, doc::system_get_molecule_indices);
    cls.def("set_positions", &set_positions, py::arg("positions"), doc::system_set_positions);
    cls.def("set_cell", &set_cell, py::arg("cell"), py::arg("scale_atoms").noconvert() = false, doc::system_set_cell);
    cls.def_static("from_arrays", &from_arrays, py::arg("symbols"), py::arg("positions"),
                   py::arg("cell") = py::none(), py::arg("bonds") = py::none(),
                   doc::system_from_arrays);
    cls.def("__len__", [](PySystem& self) {
        SharedBorrow b(self.borrow);
        return self.system.atoms.size();
    });
    cls.def("__repr__", &repr);
    cls.def(py::pickle(&state, &from_state));
    def_reduce(cls);
    // A copy holds nothing shared with its original; it is made in C++, not
    // through the pickled state, which would hold every atom again as
    // Python objects while the copy is made.
    const auto copy = [](PySystem& self) {
        SharedBorrow b(self.borrow);
        return PySystem::from_core(System(self.system));
    };
    cls.def("__copy__", copy);
    cls.def("__deepcopy__", [copy](PySystem& self, py::handle) { return copy(self); }, py::arg("memo"));
}

}  // namespace zelt::py_api
