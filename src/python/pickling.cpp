#include "python/pickling.hpp"

#include <string>

#include "python/errors.hpp"

namespace py = pybind11;

namespace zelt::py_api {

void throw_state_error(const char* message) { throw ValueError(message); }

py::list atoms_state(const std::vector<Atom>& atoms) {
    py::list out;
    for (const Atom& a : atoms)
        out.append(py::make_tuple(a.residue_name, a.element, a.atom_type, a.index, a.residue_id, a.position[0],
                                  a.position[1], a.position[2], a.charge, a.component_id, a.formal_charge,
                                  a.mass_number));
    return out;
}

std::vector<Atom> atoms_from_state(py::handle state) {
    std::vector<Atom> out;
    for (const py::handle h : state) {
        const auto f = h.cast<py::tuple>();
        // States written before formal charges were kept have 10 fields (a
        // whole-number charge was then the formal charge), those written
        // before isotopes were kept 11.
        if (f.size() < 10 || f.size() > 12) throw std::out_of_range("an atom's state has 12 fields");
        Atom a;
        a.residue_name = f[0].cast<std::string>();
        a.element = f[1].cast<std::string>();
        a.atom_type = f[2].cast<std::string>();
        a.index = f[3].cast<std::uint64_t>();
        a.residue_id = f[4].cast<std::uint64_t>();
        a.position = {f[5].cast<double>(), f[6].cast<double>(), f[7].cast<double>()};
        a.charge = f[8].cast<double>();
        a.component_id = f[9].cast<std::uint64_t>();
        a.formal_charge = f.size() >= 11 ? f[10].cast<std::int32_t>() : whole_charge(a.charge);
        a.mass_number = f.size() == 12 ? f[11].cast<std::uint32_t>() : 0;
        out.push_back(std::move(a));
    }
    return out;
}

py::list bonds_state(const std::vector<Bond>& bonds) {
    py::list out;
    for (const Bond& b : bonds) out.append(py::make_tuple(b.i, b.j, b.order));
    return out;
}

std::vector<Bond> bonds_from_state(py::handle state) {
    std::vector<Bond> out;
    for (const py::handle h : state) {
        const auto f = h.cast<py::tuple>();
        if (f.size() != 3) throw std::out_of_range("a bond's state has 3 fields");
        out.push_back(Bond{f[0].cast<std::uint64_t>(), f[1].cast<std::uint64_t>(), f[2].cast<double>()});
    }
    return out;
}

}  // namespace zelt::py_api
