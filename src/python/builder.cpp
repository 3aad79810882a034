#include "python/builder.hpp"
#include "python/docstrings.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cmath>

#include "builder/packing.hpp"
#include "python/arguments.hpp"
#include "python/engine.hpp"
#include "python/errors.hpp"
#include "python/molecule.hpp"
#include "python/numpy_arrays.hpp"
#include "python/pickling.hpp"
#include "python/rdkit_template.hpp"
#include "python/recipe_state.hpp"
#include "python/region.hpp"
#include "python/relax_options.hpp"
#include "python/system.hpp"
#include "python/watched_run.hpp"

namespace py = pybind11;

namespace zelt::py_api {
namespace {

struct PyBuilder {
    Builder core;
    BorrowFlag borrow;
};

void check_box(const std::vector<double>& box) {
    if (box.size() != 3) throw ValueError("Box size must be a list of 3 floats");
    static const char* const names[3] = {"box_size[0]", "box_size[1]", "box_size[2]"};
    for (int k = 0; k < 3; ++k) check_positive_finite(names[k], box[k], "Å");
}

void set_cell(PyBuilder& self, const std::vector<double>& box) {
    ExclusiveBorrow b(self.borrow);
    check_box(box);
    self.core.ensure_recipe().system.cell_shape = std::array<double, 3>{box[0], box[1], box[2]};
}

void set_tolerance(PyBuilder& self, double tolerance) {
    ExclusiveBorrow b(self.borrow);
    check_non_negative_finite("tolerance", tolerance, "Å");
    self.core.ensure_recipe().system.tolerance = tolerance;
}

// A charge model by name; None: not given.
std::optional<ChargeModel> charge_model(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    if (const auto model = charge_model_named(*name)) return model;
    throw ValueError("charges must be 'qeq', 'gasteiger', 'formal', 'none' or None, not '" + *name + "'");
}

// 0 is the recipe's "no density".
void set_density(PyBuilder& self, double density) {
    ExclusiveBorrow b(self.borrow);
    check_non_negative_finite("density", density, "g/cm³");
    self.core.ensure_recipe().system.density = density;
}

void add_molecule(PyBuilder& self, PyMolecule& molecule, std::uint64_t count,
                  const std::optional<std::string>& charges, py::handle region) {
    const auto model = charge_model(charges);
    auto regions = regions_argument(region);
    ExclusiveBorrow b(self.borrow);
    SharedBorrow m(molecule.borrow);
    self.core.templates[molecule.name] = molecule.tmpl;
    ComponentConfig c;
    c.name = molecule.name;
    c.role = ComponentRole::Molecule;
    c.count = count;
    c.charges = model;
    c.regions = std::move(regions);
    self.core.ensure_recipe().components.push_back(std::move(c));
}

void add_molecule_smiles(PyBuilder& self, const std::string& name, std::uint64_t count,
                         const std::optional<std::string>& smiles, const std::optional<std::string>& charges,
                         py::handle region) {
    const auto model = charge_model(charges);
    auto regions = regions_argument(region);
    ExclusiveBorrow b(self.borrow);
    ComponentConfig c;
    c.name = name;
    c.role = ComponentRole::Molecule;
    c.count = count;
    c.input.smiles = smiles;
    c.charges = model;
    c.regions = std::move(regions);
    self.core.ensure_recipe().components.push_back(std::move(c));
}

void add_polymer(PyBuilder& self, const std::string& name, std::uint64_t count, std::uint64_t degree,
                 const std::optional<std::string>& smiles, std::optional<std::uint64_t> head,
                 std::optional<std::uint64_t> tail, std::optional<std::uint64_t> h_leaving,
                 std::optional<std::uint64_t> t_leaving, const std::string& conformation,
                 const std::optional<std::string>& charges, py::handle region) {
    const auto model = charge_model(charges);
    auto regions = regions_argument(region);
    ExclusiveBorrow b(self.borrow);
    ChainConformation shape;
    if (conformation == "random_walk")
        shape = ChainConformation::RandomWalk;
    else if (conformation == "straight")
        shape = ChainConformation::Straight;
    else
        throw ValueError("conformation must be \"random_walk\" or \"straight\", got \"" + conformation + "\"");
    if (!regions.empty() && shape == ChainConformation::RandomWalk)
        throw ValueError("region holds straight chains only: random-walk chains cannot yet be grown inside regions");
    ComponentConfig c;
    c.name = name;
    c.role = ComponentRole::Polymer;
    c.input.smiles = smiles;
    PolymerParams p;
    p.degree = degree;
    p.n_chains = count;
    p.head_index = head;
    p.tail_index = tail;
    p.head_leaving_index = h_leaving;
    p.tail_leaving_index = t_leaving;
    p.conformation = shape;
    c.polymer_params = p;
    c.charges = model;
    c.regions = std::move(regions);
    self.core.ensure_recipe().components.push_back(std::move(c));
}

void add_rdkit_mol(PyBuilder& self, const std::string& name, py::handle mol) {
    ExclusiveBorrow b(self.borrow);
    self.core.templates[name] = extract_rdkit_template(mol, name);
}

// Positions must be a two-dimensional float64 array with at least 3 columns,
// with one element symbol per row and bonds that name existing rows: the
// template is refused whole otherwise.
void add_template(PyBuilder& self, const std::string& name, py::handle positions,
                  const std::vector<std::string>& elements,
                  const std::vector<std::tuple<std::uint64_t, std::uint64_t, double>>& bonds) {
    ExclusiveBorrow b(self.borrow);
    const auto matrix = as_float64_matrix(positions);
    if (!matrix) throw ValueError("positions must be a two-dimensional float64 NumPy array");
    const py::array& arr = *matrix;
    const auto rows = static_cast<std::size_t>(arr.shape(0));
    if (arr.shape(1) < 3)
        throw ValueError("positions must have at least 3 columns (x, y, z), got " + std::to_string(arr.shape(1)));
    if (elements.size() < rows)
        throw ValueError("elements has " + std::to_string(elements.size()) + " entries for " + std::to_string(rows) +
                         " rows of positions");
    for (const auto& [i, j, order] : bonds)
        if (i >= rows || j >= rows)
            throw ValueError("Bond (" + std::to_string(i) + ", " + std::to_string(j) + ") refers to an atom beyond the " +
                             std::to_string(rows) + " rows of positions");
    MoleculeTemplate t;
    t.atoms.resize(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        Atom& a = t.atoms[i];
        a.residue_name = name;
        a.element = elements[i];
        a.atom_type = "XX";
        a.index = i;
        a.position = matrix_row_xyz(arr, i);
    }
    for (const auto& [i, j, order] : bonds) t.bonds.push_back(Bond{i, j, order});
    self.core.templates[name] = std::move(t);
}

void load_recipe(PyBuilder& self, const std::filesystem::path& file) {
    const std::string path = file.string();
    ExclusiveBorrow b(self.borrow);
    auto r = Recipe::from_yaml(path);
    if (!r) raise_core("Failed to load recipe: ", r.error());
    self.core.recipe = std::move(r).value();
}

// The build runs with the interpreter lock released; Ctrl-C or a failing
// progress bar stops it, and the builder keeps its previous system.
PySystem build(PyBuilder& self, bool progress) {
    ExclusiveBorrow b(self.borrow);
    Builder& core = self.core;
    WatchedRun watch(progress, "zelt build");
    Status built = Ok{};
    {
        py::gil_scoped_release release;
        built = core.build_recipe(watch.progress());
    }
    watch.finish();
    // The failing step's message, then its detail (the cause).
    if (auto& st = built; !st) {
        const Error& e = st.error();
        if (e.cause) raise_core(e.message + ": ", *e.cause);
        raise_core("", e);
    }
    // What could not be done as asked (a box too full for the tolerance)
    // goes to Python's warnings; the list stays readable on the builder.
    for (const auto& w : core.warnings)
        if (PyErr_WarnEx(PyExc_RuntimeWarning, w.c_str(), 1) != 0) throw py::error_already_set();
    return PySystem::from_core(System(*core.system));
}

PySystem get_system(PyBuilder& self) {
    ExclusiveBorrow b(self.borrow);
    if (!self.core.system) throw CoreError("System not built yet");
    return PySystem::from_core(System(*self.core.system));
}

// Pickled state: a version, the recipe, the templates, the last built
// system, its warnings and the seed.
py::tuple state(PyBuilder& self) {
    SharedBorrow b(self.borrow);
    const Builder& c = self.core;
    return py::make_tuple(1, recipe_state(c.recipe), templates_state(c.templates), system_state(c.system),
                          py::cast(c.warnings), c.seed ? py::cast(*c.seed) : py::none());
}

std::unique_ptr<PyBuilder> from_state(const py::tuple& t) {
    constexpr const char* damaged = "Not a pickled Builder of this version";
    return read_state(damaged, [&] {
        if (t.size() != 6 || !py::isinstance<py::int_>(t[0]) || t[0].cast<int>() != 1) throw_state_error(damaged);
        auto out = std::make_unique<PyBuilder>();
        Builder& c = out->core;
        c.recipe = recipe_from_state(t[1]);
        c.templates = templates_from_state(t[2]);
        c.system = system_from_state(t[3]);
        c.warnings = t[4].cast<std::vector<std::string>>();
        if (!t[5].is_none()) c.seed = t[5].cast<std::uint64_t>();
        return out;
    });
}

void relax(PyBuilder& self, const RelaxOptions& options) {
    ExclusiveBorrow b(self.borrow);
    if (!self.core.system) throw CoreError("System not built yet");
    const auto settings = relax_settings(options);
    relax_periodic(*self.core.system, settings, "");
}

}  // namespace

void bind_builder(py::module_& m) {
    py::class_<PyBuilder> cls(m, "Builder", doc::builder_class);
    cls.def(py::init([](const std::optional<std::vector<double>>& box_size, std::optional<double> density,
                        std::optional<std::uint64_t> seed, const std::optional<std::string>& charges) {
                auto b = std::make_unique<PyBuilder>();
                if (box_size) set_cell(*b, *box_size);
                if (density) set_density(*b, *density);
                b->core.seed = seed;
                if (charges) b->core.ensure_recipe().system.charges = charge_model(charges);
                return b;
            }),
            py::arg("box_size") = py::none(), py::arg("density") = py::none(), py::arg("seed") = py::none(),
            py::arg("charges") = py::none(),
            doc::builder_init);
    cls.def("set_cell", &set_cell, py::arg("box_size"), doc::builder_set_cell);
    cls.def("set_tolerance", &set_tolerance, py::arg("tolerance"), doc::builder_set_tolerance);
    cls.def_property_readonly(
        "warnings",
        [](PyBuilder& self) {
            SharedBorrow b(self.borrow);
            return self.core.warnings;
        },
        doc::builder_warnings);
    cls.def("set_density", &set_density, py::arg("density"), doc::builder_set_density);
    cls.def("add_molecule", &add_molecule, py::arg("molecule"), py::arg("count"), py::arg("charges") = py::none(),
            py::arg("region") = py::none(), doc::builder_add_molecule);
    cls.def("add_molecule_smiles", &add_molecule_smiles, py::arg("name"), py::arg("count"),
            py::arg("smiles") = py::none(), py::arg("charges") = py::none(), py::arg("region") = py::none(),
            doc::builder_add_molecule_smiles);
    cls.def("add_polymer", &add_polymer, py::arg("name"), py::arg("count"), py::arg("degree"),
            py::arg("smiles") = py::none(), py::arg("head") = py::none(), py::arg("tail") = py::none(),
            py::arg("h_leaving") = py::none(), py::arg("t_leaving") = py::none(),
            py::arg("conformation") = "random_walk", py::arg("charges") = py::none(), py::arg("region") = py::none(),
            doc::builder_add_polymer);
    cls.def("add_rdkit_mol", &add_rdkit_mol, py::arg("name"), py::arg("mol"), doc::builder_add_rdkit_mol);
    cls.def("add_template", &add_template, py::arg("name"), py::arg("positions"), py::arg("elements"),
            py::arg("bonds"), doc::builder_add_template);
    cls.def("load_recipe", &load_recipe, py::arg("path"), doc::builder_load_recipe);
    cls.def("build", &build, py::arg("progress").noconvert() = false, doc::builder_build);
    cls.def("get_system", &get_system, doc::builder_get_system);
    def_relax(cls, &relax);
    cls.def_property_readonly(
        "seed",
        [](PyBuilder& self) {
            SharedBorrow b(self.borrow);
            // The seed builds use: the builder's own, else the loaded recipe's.
            return self.core.effective_seed();
        },
        doc::builder_seed);
    cls.def(py::pickle(&state, &from_state));
    def_reduce(cls);
    cls.def("__copy__", [](PyBuilder& self) { return from_state(state(self)); });
    cls.def("__deepcopy__", [](PyBuilder& self, py::handle) { return from_state(state(self)); }, py::arg("memo"));
}

void bind_build_system(py::module_& m) {
    m.def(
        "build_system",
        [](const std::filesystem::path& recipe_path, std::optional<std::uint64_t> seed, bool progress) {
            PyBuilder b;
            b.core.seed = seed;
            load_recipe(b, recipe_path);
            return build(b, progress);
        },
        py::arg("recipe_path"), py::arg("seed") = py::none(), py::arg("progress").noconvert() = false,
        doc::build_system);
}

}  // namespace zelt::py_api
