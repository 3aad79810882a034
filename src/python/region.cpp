#include "python/region.hpp"

#include <fmt/format.h>
#include <pybind11/stl.h>

#include "python/docstrings.hpp"
#include "python/errors.hpp"
#include "python/pickling.hpp"

namespace py = pybind11;

namespace zelt::py_api {

// A sequence of 3 numbers (list, tuple, NumPy array) as a vector.
Vec3 vec3_argument(const char* name, py::handle h) {
    if (PyUnicode_Check(h.ptr()) || PyBytes_Check(h.ptr()) || !PySequence_Check(h.ptr()))
        throw py::type_error(fmt::format("{} must be a sequence of 3 numbers, not {}", name,
                                         py::str(py::type::handle_of(h).attr("__name__")).cast<std::string>()));
    const Py_ssize_t n = PySequence_Size(h.ptr());
    if (n < 0) throw py::error_already_set();
    if (n != 3) throw ValueError(fmt::format("{} must hold 3 numbers, not {}", name, n));
    Vec3 v{};
    for (Py_ssize_t k = 0; k < 3; ++k) {
        const py::object item = py::reinterpret_steal<py::object>(PySequence_GetItem(h.ptr(), k));
        if (!item) throw py::error_already_set();
        if (PyUnicode_Check(item.ptr()) || PyBytes_Check(item.ptr()) || PyBool_Check(item.ptr()) ||
            !(PyFloat_Check(item.ptr()) || PyLong_Check(item.ptr()) || PyObject_HasAttrString(item.ptr(), "__float__")))
            throw py::type_error(fmt::format("{} must be a sequence of 3 numbers, not one holding {}", name,
                                             py::str(py::type::handle_of(item).attr("__name__")).cast<std::string>()));
        const double x = PyFloat_AsDouble(item.ptr());
        if (x == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            throw py::type_error(fmt::format("{} must be a sequence of 3 numbers", name));
        }
        v[static_cast<std::size_t>(k)] = x;
    }
    return v;
}

namespace {

// The atoms a region holds: None (all), template indices or a query.
void set_atoms(Region& r, py::handle atoms) {
    if (atoms.is_none()) return;
    if (PyUnicode_Check(atoms.ptr())) {
        const auto q = atoms.cast<std::string>();
        if (q.find_first_not_of(" \t\n\r") == std::string::npos)
            throw ValueError("atoms must be a non-empty selection query or a list of atom indices");
        r.atom_query = q;
        return;
    }
    if (PyBytes_Check(atoms.ptr()) || !PySequence_Check(atoms.ptr()))
        throw py::type_error(fmt::format("atoms must be None, a list of atom indices or a selection query, not {}",
                                         py::str(py::type::handle_of(atoms).attr("__name__")).cast<std::string>()));
    const Py_ssize_t n = PySequence_Size(atoms.ptr());
    if (n < 0) throw py::error_already_set();
    if (n == 0) throw ValueError("atoms must name at least one atom");
    for (Py_ssize_t k = 0; k < n; ++k) {
        const py::object item = py::reinterpret_steal<py::object>(PySequence_GetItem(atoms.ptr(), k));
        if (!item) throw py::error_already_set();
        if (PyBool_Check(item.ptr()) || !PyIndex_Check(item.ptr()))
            throw py::type_error(fmt::format("atoms must hold atom indices (integers), not {}",
                                             py::str(py::type::handle_of(item).attr("__name__")).cast<std::string>()));
        const py::int_ index = py::reinterpret_steal<py::int_>(PyNumber_Index(item.ptr()));
        if (!index) throw py::error_already_set();
        const long long v = PyLong_AsLongLong(index.ptr());
        if (v == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            throw ValueError("atoms holds an index too large for any molecule");
        }
        if (v < 0) throw ValueError(fmt::format("atoms must hold non-negative indices, not {}", v));
        r.atoms.push_back(static_cast<std::uint64_t>(v));
    }
}

PyRegion checked(Region r, bool periodic, py::handle atoms) {
    r.periodic = periodic;
    set_atoms(r, atoms);
    if (auto st = check_region(r); !st) throw ValueError(st.error().message);
    return PyRegion{r};
}

py::tuple vec_tuple(const Vec3& v) { return py::make_tuple(v[0], v[1], v[2]); }

Vec3 vec_from(py::handle h) {
    const auto t = h.cast<py::tuple>();
    if (t.size() != 3) throw_state_error("Not a pickled Region of this version");
    return Vec3{t[0].cast<double>(), t[1].cast<double>(), t[2].cast<double>()};
}

}  // namespace

std::vector<Region> regions_argument(py::handle region) {
    std::vector<Region> out;
    if (region.is_none()) return out;
    if (py::isinstance<PyRegion>(region)) {
        out.push_back(region.cast<const PyRegion&>().core);
        return out;
    }
    if (PyUnicode_Check(region.ptr()) || PyBytes_Check(region.ptr()) || !py::hasattr(region, "__iter__"))
        throw py::type_error(fmt::format("region must be a Region or a list of Regions, not {}",
                                         py::str(py::type::handle_of(region).attr("__name__")).cast<std::string>()));
    for (const py::handle item : region) {
        if (!py::isinstance<PyRegion>(item))
            throw py::type_error(fmt::format("region must be a Region or a list of Regions, not a list holding {}",
                                             py::str(py::type::handle_of(item).attr("__name__")).cast<std::string>()));
        out.push_back(item.cast<const PyRegion&>().core);
    }
    return out;
}

py::tuple region_state(const Region& r) {
    py::object atoms = py::none();
    if (r.atom_query)
        atoms = py::str(*r.atom_query);
    else if (!r.atoms.empty())
        atoms = py::tuple(py::cast(r.atoms));
    return py::make_tuple(region_kind_name(r.kind), r.inside, vec_tuple(r.a), vec_tuple(r.b), vec_tuple(r.c),
                          r.periodic, atoms);
}

Region region_from_state(py::handle state) {
    constexpr const char* damaged = "Not a pickled Region of this version";
    return read_state(damaged, [&] {
        const auto t = state.cast<py::tuple>();
        // Five entries: a region of every atom, periodic (as first pickled).
        if (t.size() != 5 && t.size() != 7) throw_state_error(damaged);
        const auto name = t[0].cast<std::string>();
        Region r;
        bool known = false;
        for (const RegionKind k : {RegionKind::Box, RegionKind::Sphere, RegionKind::Cylinder, RegionKind::Ellipsoid,
                                   RegionKind::Plane})
            if (name == region_kind_name(k)) {
                r.kind = k;
                known = true;
            }
        if (!known || !py::isinstance<py::bool_>(t[1])) throw_state_error(damaged);
        r.inside = t[1].cast<bool>();
        r.a = vec_from(t[2]);
        r.b = vec_from(t[3]);
        r.c = vec_from(t[4]);
        if (t.size() == 7) {
            if (!py::isinstance<py::bool_>(t[5])) throw_state_error(damaged);
            r.periodic = t[5].cast<bool>();
            if (py::isinstance<py::str>(t[6]))
                r.atom_query = t[6].cast<std::string>();
            else if (!t[6].is_none())
                r.atoms = t[6].cast<std::vector<std::uint64_t>>();
        }
        if (!check_region(r)) throw_state_error(damaged);
        return r;
    });
}

void bind_region(py::module_& m) {
    py::class_<PyRegion> cls(m, "Region", doc::region_class);
    cls.def_static(
        "box",
        [](py::handle lo, py::handle hi, bool inside, bool periodic, py::handle atoms) {
            return checked(Region::box(vec3_argument("lo", lo), vec3_argument("hi", hi), inside), periodic, atoms);
        },
        py::arg("lo"), py::arg("hi"), py::kw_only(), py::arg("inside").noconvert() = true,
        py::arg("periodic").noconvert() = true, py::arg("atoms") = py::none(), doc::region_box);
    cls.def_static(
        "sphere",
        [](py::handle center, double radius, bool inside, bool periodic, py::handle atoms) {
            return checked(Region::sphere(vec3_argument("center", center), radius, inside), periodic, atoms);
        },
        py::arg("center"), py::arg("radius"), py::kw_only(), py::arg("inside").noconvert() = true,
        py::arg("periodic").noconvert() = true, py::arg("atoms") = py::none(), doc::region_sphere);
    cls.def_static(
        "cylinder",
        [](py::handle center, py::handle axis, double radius, double length, bool inside, bool periodic,
           py::handle atoms) {
            return checked(Region::cylinder(vec3_argument("center", center), vec3_argument("axis", axis), radius,
                                            length, inside),
                           periodic, atoms);
        },
        py::arg("center"), py::arg("axis"), py::arg("radius"), py::arg("length"), py::kw_only(),
        py::arg("inside").noconvert() = true, py::arg("periodic").noconvert() = true, py::arg("atoms") = py::none(),
        doc::region_cylinder);
    cls.def_static(
        "ellipsoid",
        [](py::handle center, py::handle radii, bool inside, bool periodic, py::handle atoms) {
            return checked(Region::ellipsoid(vec3_argument("center", center), vec3_argument("radii", radii), inside),
                           periodic, atoms);
        },
        py::arg("center"), py::arg("radii"), py::kw_only(), py::arg("inside").noconvert() = true,
        py::arg("periodic").noconvert() = true, py::arg("atoms") = py::none(), doc::region_ellipsoid);
    cls.def_static(
        "plane",
        [](py::handle point, py::handle normal, bool inside, bool periodic, py::handle atoms) {
            return checked(Region::plane(vec3_argument("point", point), vec3_argument("normal", normal), inside),
                           periodic, atoms);
        },
        py::arg("point"), py::arg("normal"), py::kw_only(), py::arg("inside").noconvert() = true,
        py::arg("periodic").noconvert() = true, py::arg("atoms") = py::none(), doc::region_plane);
    cls.def_property_readonly(
        "kind", [](const PyRegion& self) { return std::string(region_kind_name(self.core.kind)); }, doc::region_kind);
    cls.def_property_readonly("inside", [](const PyRegion& self) { return self.core.inside; }, doc::region_inside);
    cls.def_property_readonly("periodic", [](const PyRegion& self) { return self.core.periodic; },
                              doc::region_periodic);
    cls.def_property_readonly(
        "atoms",
        [](const PyRegion& self) -> py::object {
            if (self.core.atom_query) return py::str(*self.core.atom_query);
            if (self.core.atoms.empty()) return py::none();
            return py::list(py::cast(self.core.atoms));
        },
        doc::region_atoms);
    cls.def("contains", [](const PyRegion& self, py::handle point) {
        return self.core.contains(vec3_argument("point", point));
    }, py::arg("point"), doc::region_contains);
    cls.def("__repr__", [](const PyRegion& self) { return "Region." + describe_region(self.core); });
    cls.def("__eq__", [](const PyRegion& self, py::handle other) -> py::object {
        if (!py::isinstance<PyRegion>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        return py::bool_(self.core == other.cast<const PyRegion&>().core);
    }, py::arg("other"));
    cls.def("__hash__", [](const PyRegion& self) { return py::hash(region_state(self.core)); });
    cls.def(py::pickle([](const PyRegion& self) { return region_state(self.core); },
                       [](const py::tuple& t) { return PyRegion{region_from_state(t)}; }));
    def_reduce(cls);
    cls.def("__copy__", [](const PyRegion& self) { return self; });
    cls.def("__deepcopy__", [](const PyRegion& self, py::handle) { return self; }, py::arg("memo"));
}

}  // namespace zelt::py_api
