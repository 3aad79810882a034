#include "python/recipe_state.hpp"

#include <pybind11/stl.h>

#include "builder/chain_sequence.hpp"
#include "builder/tacticity.hpp"
#include "python/errors.hpp"
#include "python/pickling.hpp"
#include "python/region.hpp"

namespace py = pybind11;

namespace zelt::py_api {
namespace {

template <class T>
py::object optional_value(const std::optional<T>& v) {
    return v ? py::cast(*v) : py::none();
}

template <class T>
std::optional<T> value_or_none(py::handle h) {
    if (h.is_none()) return std::nullopt;
    return h.cast<T>();
}

int role_code(ComponentRole r) {
    switch (r) {
        case ComponentRole::Polymer: return 0;
        case ComponentRole::Molecule: return 1;
        case ComponentRole::Ion: return 2;
    }
    return 1;
}

ComponentRole role_from_code(int code) {
    if (code == 0) return ComponentRole::Polymer;
    if (code == 1) return ComponentRole::Molecule;
    if (code == 2) return ComponentRole::Ion;
    throw ValueError("Not a pickled Builder of this version");
}

py::tuple polymer_state(const PolymerParams& p) {
    return py::make_tuple(p.degree, p.n_chains, optional_value(p.head_index), optional_value(p.tail_index),
                          optional_value(p.head_leaving_index), optional_value(p.tail_leaving_index),
                          p.conformation == ChainConformation::Straight ? 1 : 0,
                          p.tacticity ? py::object(py::str(std::string(tacticity_name(*p.tacticity)))) : py::none(),
                          optional_value(p.meso_fraction), py::cast(p.units),
                          p.sequence ? py::object(py::str(std::string(sequence_name(*p.sequence)))) : py::none(),
                          py::cast(p.fractions), py::cast(p.block_lengths), optional_value(p.dispersity),
                          std::string(distribution_name(p.distribution)), optional_value(p.head_group),
                          optional_value(p.tail_group));
}

PolymerParams polymer_from_state(const py::tuple& t) {
    // Seven entries before tacticity, copolymers, dispersity and end groups were kept.
    if (t.size() != 7 && t.size() != 17) throw ValueError("Not a pickled Builder of this version");
    PolymerParams p;
    p.degree = t[0].cast<std::uint64_t>();
    p.n_chains = t[1].cast<std::uint64_t>();
    p.head_index = value_or_none<std::uint64_t>(t[2]);
    p.tail_index = value_or_none<std::uint64_t>(t[3]);
    p.head_leaving_index = value_or_none<std::uint64_t>(t[4]);
    p.tail_leaving_index = value_or_none<std::uint64_t>(t[5]);
    p.conformation = t[6].cast<int>() == 1 ? ChainConformation::Straight : ChainConformation::RandomWalk;
    if (t.size() > 7) {
        if (!t[7].is_none()) {
            const auto tact = parse_tacticity(t[7].cast<std::string>());
            if (!tact) throw ValueError("Not a pickled Builder of this version");
            p.tacticity = tact;
        }
        p.meso_fraction = value_or_none<double>(t[8]);
        p.units = t[9].cast<std::vector<std::string>>();
        if (!t[10].is_none()) {
            p.sequence = parse_sequence(t[10].cast<std::string>());
            if (!p.sequence) throw ValueError("Not a pickled Builder of this version");
        }
        p.fractions = t[11].cast<std::vector<double>>();
        p.block_lengths = t[12].cast<std::vector<std::uint64_t>>();
        p.dispersity = value_or_none<double>(t[13]);
        const auto dist = parse_distribution(t[14].cast<std::string>());
        if (!dist) throw ValueError("Not a pickled Builder of this version");
        p.distribution = *dist;
        p.head_group = value_or_none<std::string>(t[15]);
        p.tail_group = value_or_none<std::string>(t[16]);
    }
    return p;
}

py::object charges_state(const std::optional<ChargeModel>& model) {
    return model ? py::object(py::str(std::string(charge_model_name(*model)))) : py::object(py::none());
}

// States saved before charge models were kept lack the field.
std::optional<ChargeModel> charges_from_state(const py::tuple& t, std::size_t at) {
    if (t.size() <= at || t[at].is_none()) return std::nullopt;
    const auto model = charge_model_named(t[at].cast<std::string>());
    if (!model) throw ValueError("Not a pickled Builder of this version");
    return model;
}

py::list cell_state(const Mat3& cell) {
    py::list out;
    for (const auto& row : cell)
        for (const double v : row) out.append(v);
    return out;
}

// A matrix as 9 numbers row after row, or None.
py::object matrix_state(const std::optional<Mat3>& m) {
    if (!m) return py::none();
    return py::tuple(cell_state(*m));
}

std::optional<Mat3> matrix_from_state(py::handle h) {
    if (h.is_none()) return std::nullopt;
    const auto v = h.cast<std::vector<double>>();
    if (v.size() != 9) throw ValueError("Not a pickled Builder of this version");
    Mat3 m{};
    for (std::size_t k = 0; k < 9; ++k) m[k / 3][k % 3] = v[k];
    return m;
}

py::object vec_state(const std::optional<Vec3>& v) {
    if (!v) return py::none();
    return py::make_tuple((*v)[0], (*v)[1], (*v)[2]);
}

std::optional<Vec3> vec_from_state(py::handle h) {
    if (h.is_none()) return std::nullopt;
    const auto v = h.cast<std::vector<double>>();
    if (v.size() != 3) throw ValueError("Not a pickled Builder of this version");
    return Vec3{v[0], v[1], v[2]};
}

}  // namespace

py::object recipe_state(const std::optional<Recipe>& recipe) {
    if (!recipe) return py::none();
    const SystemConfig& s = recipe->system;
    const py::object cell = s.cell_shape ? py::object(py::make_tuple((*s.cell_shape)[0], (*s.cell_shape)[1],
                                                                      (*s.cell_shape)[2]))
                                         : py::object(py::none());
    const py::tuple system = py::make_tuple(s.density, cell, optional_value(s.temperature),
                                            optional_value(s.tolerance), optional_value(s.seed),
                                            charges_state(s.charges), matrix_state(s.cell_vectors));
    py::list components;
    for (const ComponentConfig& c : recipe->components) {
        py::list regions;
        for (const Region& region : c.regions) regions.append(region_state(region));
        components.append(py::make_tuple(
            c.name, role_code(c.role),
            py::make_tuple(optional_value(c.input.smiles), optional_value(c.input.file),
                           optional_value(c.input.format)),
            optional_value(c.count), c.polymer_params ? py::object(polymer_state(*c.polymer_params)) : py::none(),
            charges_state(c.charges), regions, optional_value(c.molarity), optional_value(c.mass_fraction),
            c.fixed, vec_state(c.position), matrix_state(c.orientation), c.own_residue_names));
    }
    return py::make_tuple(system, components);
}

std::optional<Recipe> recipe_from_state(py::handle state) {
    if (state.is_none()) return std::nullopt;
    const auto t = state.cast<py::tuple>();
    if (t.size() != 2) throw ValueError("Not a pickled Builder of this version");
    const auto s = t[0].cast<py::tuple>();
    // States saved before charge models, or before triclinic cells, were kept lack those fields.
    if (s.size() < 5 || s.size() > 7) throw ValueError("Not a pickled Builder of this version");
    Recipe r;
    r.system.density = s[0].cast<double>();
    if (!s[1].is_none()) {
        const auto c = s[1].cast<py::tuple>();
        r.system.cell_shape = std::array<double, 3>{c[0].cast<double>(), c[1].cast<double>(), c[2].cast<double>()};
    }
    r.system.temperature = value_or_none<double>(s[2]);
    r.system.tolerance = value_or_none<double>(s[3]);
    r.system.seed = value_or_none<std::uint64_t>(s[4]);
    r.system.charges = charges_from_state(s, 5);
    if (s.size() > 6) r.system.cell_vectors = matrix_from_state(s[6]);
    for (const py::handle h : t[1]) {
        const auto f = h.cast<py::tuple>();
        // 5 to 7 fields: states saved before charge models, regions, and
        // counts from concentrations and fixed components were kept.
        if (f.size() < 5 || (f.size() > 7 && f.size() != 12 && f.size() != 13))
            throw ValueError("Not a pickled Builder of this version");
        ComponentConfig c;
        c.name = f[0].cast<std::string>();
        c.role = role_from_code(f[1].cast<int>());
        const auto in = f[2].cast<py::tuple>();
        c.input.smiles = value_or_none<std::string>(in[0]);
        c.input.file = value_or_none<std::string>(in[1]);
        c.input.format = value_or_none<std::string>(in[2]);
        c.count = value_or_none<std::uint64_t>(f[3]);
        if (!f[4].is_none()) c.polymer_params = polymer_from_state(f[4].cast<py::tuple>());
        c.charges = charges_from_state(f, 5);
        // States saved before regions were kept lack the field.
        if (f.size() > 6)
            for (const py::handle region : f[6]) c.regions.push_back(region_from_state(region));
        if (f.size() > 7) {
            c.molarity = value_or_none<double>(f[7]);
            c.mass_fraction = value_or_none<double>(f[8]);
            if (!py::isinstance<py::bool_>(f[9])) throw ValueError("Not a pickled Builder of this version");
            c.fixed = f[9].cast<bool>();
            c.position = vec_from_state(f[10]);
            c.orientation = matrix_from_state(f[11]);
        }
        if (f.size() > 12) {
            if (!py::isinstance<py::bool_>(f[12])) throw ValueError("Not a pickled Builder of this version");
            c.own_residue_names = f[12].cast<bool>();
        }
        r.components.push_back(std::move(c));
    }
    return r;
}

py::dict templates_state(const std::map<std::string, MoleculeTemplate>& templates) {
    py::dict out;
    for (const auto& [name, t] : templates) out[py::str(name)] = py::make_tuple(atoms_state(t.atoms), bonds_state(t.bonds));
    return out;
}

std::map<std::string, MoleculeTemplate> templates_from_state(py::handle state) {
    std::map<std::string, MoleculeTemplate> out;
    for (const auto& [key, value] : state.cast<py::dict>()) {
        const auto t = value.cast<py::tuple>();
        if (t.size() != 2) throw ValueError("Not a pickled Builder of this version");
        out[key.cast<std::string>()] = MoleculeTemplate{atoms_from_state(t[0]), bonds_from_state(t[1])};
    }
    return out;
}

py::object system_state(const std::optional<System>& system) {
    if (!system) return py::none();
    return py::make_tuple(cell_state(system->cell.matrix), atoms_state(system->atoms), bonds_state(system->bonds));
}

std::optional<System> system_from_state(py::handle state) {
    if (state.is_none()) return std::nullopt;
    const auto t = state.cast<py::tuple>();
    if (t.size() != 3) throw ValueError("Not a pickled Builder of this version");
    const auto cell = t[0].cast<std::vector<double>>();
    if (cell.size() != 9) throw ValueError("Not a pickled Builder of this version");
    Mat3 m{};
    for (std::size_t k = 0; k < 9; ++k) m[k / 3][k % 3] = cell[k];
    System s = System::from_cell(m);
    s.atoms = atoms_from_state(t[1]);
    s.bonds = bonds_from_state(t[2]);
    return s;
}

}  // namespace zelt::py_api
