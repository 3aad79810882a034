#include "python/charges.hpp"
#include "python/docstrings.hpp"

#include <pybind11/numpy.h>

#include <cmath>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "forcefield/charges.hpp"
#include "forcefield/coulomb.hpp"
#include "python/errors.hpp"
#include "python/numpy_arrays.hpp"

namespace py = pybind11;

namespace zelt::py_api {

namespace {

// ---- the charge methods ----

// What a charge method reads: the atoms, their bonds naming atoms by
// position, the cell (open for a Molecule) and the options of "qeq".
struct ChargeInput {
    std::span<const Atom> atoms;
    std::span<const Bond> bonds;
    const Cell& cell;
    const std::string& total;  // "molecule" or "system"
    double cutoff;             // Å
    const std::string& coulomb;  // "pme", "ewald" or "shielded"
    double accuracy;
};

// A method's charges, one per atom; raises for atoms it cannot charge.
using ChargeMethod = std::vector<double> (*)(const ChargeInput&);

// The charges of a model of the core's, or ValueError with its message.
template <ChargeModel Model>
std::vector<double> model_method(const ChargeInput& in) {
    QeqOptions options;
    options.total = in.total == "system" ? QeqTotal::system : QeqTotal::molecule;
    options.cutoff = in.cutoff;
    options.coulomb = in.coulomb == "ewald"      ? QeqCoulomb::ewald
                      : in.coulomb == "shielded" ? QeqCoulomb::shielded
                                                 : QeqCoulomb::pme;
    options.accuracy = in.accuracy;
    auto q = model_charges(in.atoms, in.bonds, in.cell, Model, options);
    if (!q) throw ValueError(q.error());
    return std::move(q).value();
}

struct MethodRow {
    const char* name;
    ChargeMethod compute;
    bool takes_qeq_options;  // `total`, `cutoff`, `coulomb` and `coulomb_accuracy`
};

// The methods of assign_charges, in the order its messages name them. A
// method is one row here and its function above.
constexpr MethodRow methods[] = {
    {"formal", &model_method<ChargeModel::formal>, false},
    {"gasteiger", &model_method<ChargeModel::gasteiger>, false},
    {"qeq", &model_method<ChargeModel::qeq>, true},
};

constexpr const char* default_total = "molecule";
constexpr double default_cutoff = 10.0;
constexpr const char* default_coulomb = "pme";
constexpr double default_accuracy = 1e-5;

// Python's repr of a text or a number, for messages.
std::string repr_of(const std::string& s) { return py::repr(py::str(s)).cast<std::string>(); }
std::string repr_of(double x) { return py::repr(py::float_(x)).cast<std::string>(); }

const MethodRow& method_row(const std::string& method) {
    std::string accepted;
    for (const MethodRow& row : methods) {
        if (method == row.name) return row;
        accepted += fmt::format("{}'{}'", accepted.empty() ? "" : ", ", row.name);
    }
    throw ValueError(fmt::format("method must be one of {}, not {}", accepted, repr_of(method)));
}

void check_options(const MethodRow& row, const std::string& total, double cutoff, const std::string& coulomb,
                   double accuracy) {
    if (!row.takes_qeq_options) {
        if (coulomb != default_coulomb)
            throw ValueError(fmt::format("coulomb={} is an option of method 'qeq'; method '{}' takes no coulomb",
                                         repr_of(coulomb), row.name));
        if (accuracy != default_accuracy)
            throw ValueError(fmt::format("coulomb_accuracy={} is an option of method 'qeq'; method '{}' takes no "
                                         "coulomb_accuracy",
                                         repr_of(accuracy), row.name));
        if (total != default_total)
            throw ValueError(fmt::format("total={} is an option of method 'qeq'; method '{}' keeps each "
                                         "molecule's formal charge and takes no total",
                                         repr_of(total), row.name));
        if (cutoff != default_cutoff)
            throw ValueError(fmt::format("cutoff={} is an option of method 'qeq'; method '{}' takes no cutoff",
                                         repr_of(cutoff), row.name));
        return;
    }
    if (total != "molecule" && total != "system")
        throw ValueError(fmt::format("total must be 'molecule' or 'system', not {}", repr_of(total)));
    if (!(cutoff > 0.0 && std::isfinite(cutoff)))
        throw ValueError(fmt::format("cutoff must be a positive finite number of Å, not {}", repr_of(cutoff)));
    if (coulomb != "pme" && coulomb != "ewald" && coulomb != "shielded")
        throw ValueError(fmt::format("coulomb must be 'pme', 'ewald' or 'shielded', not {}", repr_of(coulomb)));
    if (!(accuracy >= forcefield::finest_accuracy && accuracy < 1.0))
        throw ValueError(fmt::format("coulomb_accuracy must lie between {} and 1, not {}", forcefield::finest_accuracy,
                                     repr_of(accuracy)));
}

// ---- System and Molecule alike ----

template <class Owner>
struct Access;

template <>
struct Access<PySystem> {
    static constexpr const char* name = "System";
    static constexpr const char* noun = "system";
    static std::vector<Atom>& atoms(PySystem& s) { return s.system.atoms; }
    static const std::vector<Bond>& bonds(PySystem& s) { return s.system.bonds; }
    static Cell cell(PySystem& s) { return s.system.cell; }
};

template <>
struct Access<PyMolecule> {
    static constexpr const char* name = "Molecule";
    static constexpr const char* noun = "molecule";
    static std::vector<Atom>& atoms(PyMolecule& m) { return m.tmpl.atoms; }
    static const std::vector<Bond>& bonds(PyMolecule& m) { return m.tmpl.bonds; }
    static Cell cell(PyMolecule&) { return Cell::open(); }
};

// The bonds with their atoms named by position: bonds name atoms by their
// index fields, each of which must name an atom.
std::vector<Bond> bonds_by_position(std::span<const Atom> atoms, std::span<const Bond> bonds, const char* noun) {
    bool plain = true;  // every atom's index is its position
    for (std::size_t k = 0; k < atoms.size() && plain; ++k) plain = atoms[k].index == k;
    std::unordered_map<std::uint64_t, std::size_t> position_of;
    if (!plain)
        for (std::size_t k = 0; k < atoms.size(); ++k) position_of.emplace(atoms[k].index, k);
    std::vector<Bond> out;
    out.reserve(bonds.size());
    for (const Bond& b : bonds) {
        Bond p = b;
        for (std::uint64_t* end : {&p.i, &p.j}) {
            const std::uint64_t idx = *end;
            if (plain ? idx < atoms.size() : position_of.contains(idx)) {
                if (!plain) *end = position_of.at(idx);
                continue;
            }
            throw ValueError(fmt::format("Bond ({}, {}) refers to atom index {}, which no atom of the {} has", b.i, b.j,
                                         idx, noun));
        }
        out.push_back(p);
    }
    return out;
}

template <class Owner>
void assign_charges(Owner& self, const std::string& method, const std::string& total, double cutoff,
                    const std::string& coulomb, double accuracy) {
    using A = Access<Owner>;
    const MethodRow& row = method_row(method);
    check_options(row, total, cutoff, coulomb, accuracy);
    ExclusiveBorrow b(self.borrow);
    std::vector<Atom>& atoms = A::atoms(self);
    const std::vector<Bond> bonds = bonds_by_position(atoms, A::bonds(self), A::noun);
    const Cell cell = A::cell(self);
    const std::vector<double> q = row.compute(ChargeInput{atoms, bonds, cell, total, cutoff, coulomb, accuracy});
    for (std::size_t k = 0; k < atoms.size(); ++k) atoms[k].charge = q[k];
}

std::string shape_text(std::span<const py::ssize_t> shape) {
    std::string out;
    for (std::size_t d = 0; d < shape.size(); ++d) out += (d ? ", " : "") + std::to_string(shape[d]);
    if (shape.size() == 1) out += ",";
    return out;
}

// The shape NumPy would give a nested sequence, read along the first items.
std::vector<py::ssize_t> nested_shape(py::handle obj) {
    std::vector<py::ssize_t> shape;
    py::object level = py::reinterpret_borrow<py::object>(obj);
    while (shape.size() < 32 && PySequence_Check(level.ptr()) && !PyUnicode_Check(level.ptr()) &&
           !PyBytes_Check(level.ptr()) && !PyByteArray_Check(level.ptr())) {
        const Py_ssize_t size = PySequence_Size(level.ptr());
        if (size < 0) throw py::error_already_set();
        shape.push_back(size);
        if (size == 0) break;
        level = py::reinterpret_steal<py::object>(PySequence_GetItem(level.ptr(), 0));
        if (!level) throw py::error_already_set();
    }
    return shape;
}

[[noreturn]] void refuse_numbers() { throw ValueError("charges must be a sequence of numbers"); }

// The charges as numbers, one per atom: through NumPy's conversion when
// NumPy is there (any array-like), else through the sequence protocol.
std::vector<double> read_charges(py::handle obj, std::size_t n) {
    if (PyUnicode_Check(obj.ptr()) || PyBytes_Check(obj.ptr()) || PyByteArray_Check(obj.ptr()))
        throw ValueError(fmt::format("charges must be a sequence of numbers, not '{}'",
                                     py::str(py::type::handle_of(obj).attr("__name__")).cast<std::string>()));
    std::vector<double> out;
    if (numpy_available()) {
        PyObject* raw = py::detail::npy_api::get().PyArray_FromAny_(
            obj.ptr(), py::dtype::of<double>().release().ptr(), 0, 0,
            static_cast<int>(py::detail::npy_api::NPY_ARRAY_ENSUREARRAY_) | py::array::c_style | py::array::forcecast,
            nullptr);
        if (!raw) {
            py::error_already_set e;
            if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw std::move(e);
            refuse_numbers();
        }
        const auto a = py::reinterpret_steal<py::array_t<double>>(raw);
        if (a.ndim() != 1 || static_cast<std::size_t>(a.shape(0)) != n)
            throw ValueError(fmt::format("charges must have the shape ({},), not ({})", n,
                                         shape_text({a.shape(), static_cast<std::size_t>(a.ndim())})));
        out.assign(a.data(), a.data() + n);
    } else {
        if (!PySequence_Check(obj.ptr()))
            throw ValueError(fmt::format("charges must be a sequence of numbers, not '{}'",
                                         py::str(py::type::handle_of(obj).attr("__name__")).cast<std::string>()));
        const std::vector<py::ssize_t> shape = nested_shape(obj);
        if (shape.size() != 1 || static_cast<std::size_t>(shape[0]) != n)
            throw ValueError(fmt::format("charges must have the shape ({},), not ({})", n, shape_text(shape)));
        const auto size = static_cast<Py_ssize_t>(n);
        out.reserve(n);
        for (Py_ssize_t k = 0; k < size; ++k) {
            const auto item = py::reinterpret_steal<py::object>(PySequence_GetItem(obj.ptr(), k));
            if (!item) throw py::error_already_set();
            if (PyUnicode_Check(item.ptr()) || PyBytes_Check(item.ptr()) || PyByteArray_Check(item.ptr()))
                refuse_numbers();
            const double v = PyFloat_AsDouble(item.ptr());
            if (v == -1.0 && PyErr_Occurred()) {
                py::error_already_set e;
                if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw std::move(e);
                refuse_numbers();
            }
            out.push_back(v);
        }
    }
    for (std::size_t k = 0; k < n; ++k)
        if (!std::isfinite(out[k]))
            throw ValueError(fmt::format("charges[{}] is not a finite number: {}", k, repr_of(out[k])));
    return out;
}

// The object is held exclusively while the argument is converted: an
// array-like whose conversion calls back into Python cannot change it
// between the checks and the copy.
template <class Owner>
void set_charges(Owner& self, py::handle charges) {
    ExclusiveBorrow b(self.borrow);
    std::vector<Atom>& atoms = Access<Owner>::atoms(self);
    const std::vector<double> q = read_charges(charges, atoms.size());
    for (std::size_t k = 0; k < atoms.size(); ++k) atoms[k].charge = q[k];
}

template <class Owner>
py::array_t<double> get_charges(Owner& self) {
    need_numpy(fmt::format("{}.get_charges", Access<Owner>::name).c_str());
    SharedBorrow b(self.borrow);
    const std::vector<Atom>& atoms = Access<Owner>::atoms(self);
    py::array_t<double> out(static_cast<py::ssize_t>(atoms.size()));
    double* p = out.mutable_data();
    for (const Atom& a : atoms) *p++ = a.charge;
    return out;
}

template <class Owner>
py::array_t<std::int64_t> get_formal_charges(Owner& self) {
    need_numpy(fmt::format("{}.get_formal_charges", Access<Owner>::name).c_str());
    SharedBorrow b(self.borrow);
    const std::vector<Atom>& atoms = Access<Owner>::atoms(self);
    py::array_t<std::int64_t> out(static_cast<py::ssize_t>(atoms.size()));
    std::int64_t* p = out.mutable_data();
    for (const Atom& a : atoms) *p++ = a.formal_charge;
    return out;
}

template <class Owner>
void bind_common(py::class_<Owner>& cls, const char* assign_doc, const char* set_doc, const char* formal_doc) {
    cls.def("assign_charges", &assign_charges<Owner>, py::arg("method"), py::kw_only(),
            py::arg("total") = std::string(default_total), py::arg("cutoff") = default_cutoff,
            py::arg("coulomb") = std::string(default_coulomb), py::arg("coulomb_accuracy") = default_accuracy,
            assign_doc);
    cls.def("set_charges", &set_charges<Owner>, py::arg("charges"), set_doc);
    cls.def("get_formal_charges", &get_formal_charges<Owner>, formal_doc);
}

}  // namespace

void bind_system_charges(py::class_<PySystem>& cls) {
    bind_common(cls, doc::system_assign_charges, doc::system_set_charges, doc::system_get_formal_charges);
}

void bind_molecule_charges(py::class_<PyMolecule>& cls) {
    bind_common(cls, doc::molecule_assign_charges, doc::molecule_set_charges, doc::molecule_get_formal_charges);
    cls.def("get_charges", &get_charges<PyMolecule>, doc::molecule_get_charges);
}

}  // namespace zelt::py_api
