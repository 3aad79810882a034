/*
 * Exposes the molecule builder to Python as the class Builder and the function build_system. Each
 * bound function converts and checks its Python arguments, takes an ExclusiveBorrow (to change) or
 * SharedBorrow (to read) on the builder's flag, and works on the core Builder. That means its
 * recipe (cell, density, tolerance, charges, components), its named templates and the regions
 * stored with them. Cell and component calls or load_recipe fill the recipe, build runs it with
 * the interpreter lock released and returns the built system, and get_system and relax need a
 * built system first. state and from_state turn the builder into a versioned tuple and back, for
 * pickling and for copies.
 */
#include "python/builder.hpp"
#include "python/docstrings.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cmath>

#include <fmt/format.h>

#include "builder/chain_sequence.hpp"
#include "builder/packing.hpp"
#include "builder/tacticity.hpp"
#include "core/rotation.hpp"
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

// The Python object: the core builder plus the flag that each method borrows before it reads or
// writes core.
struct PyBuilder {
    Builder core;
    BorrowFlag borrow;
};

// The size is checked first so that the three reads below stay in range; each edge is then
// reported under its own index, so a box of [10, 0, 30] raises a ValueError naming box_size[1].
void check_box(const std::vector<double>& box) {
    if (box.size() != 3) throw ValueError("Box size must be a list of 3 floats");
    static const char* const names[3] = {"box_size[0]", "box_size[1]", "box_size[2]"};
    for (int k = 0; k < 3; ++k) check_positive_finite(names[k], box[k], "Å");
}

// Three edge lengths, or a cell's three rows (a skewed cell): a sequence
// whose items are sequences is taken as rows.
void set_cell(PyBuilder& self, py::handle box_size) {
    // Only the first item decides the form: [10, 20, 30] gives edge lengths and [[10, 0, 0], [0,
    // 20, 0], [0, 0, 30]] gives rows. A string is a sequence to Python but is excluded here.
    // Because && short-circuits, the lambda reads item 0 only once the object is a non-empty
    // sequence. An empty sequence goes the edge-length way and is refused by check_box's size
    // check.
    const bool rows = !PyUnicode_Check(box_size.ptr()) && PySequence_Check(box_size.ptr()) &&
                      PySequence_Size(box_size.ptr()) > 0 && [&] {
                          // PySequence_GetItem returns a new reference that reinterpret_steal
                          // takes over; a null result means Python has an error set, which
                          // error_already_set carries on.
                          const py::object first =
                              py::reinterpret_steal<py::object>(PySequence_GetItem(box_size.ptr(), 0));
                          if (!first) throw py::error_already_set();
                          return !PyUnicode_Check(first.ptr()) && PySequence_Check(first.ptr());
                      }();
    if (!rows) {
        std::vector<double> box;
        try {
            // A failed cast is restated as a TypeError: a non-sequence or a string names its type,
            // while any other sequence with wrong contents gets the shape message.
            box = box_size.cast<std::vector<double>>();
        } catch (const py::cast_error&) {
            const std::string type = py::str(py::type::handle_of(box_size).attr("__name__")).cast<std::string>();
            if (PyUnicode_Check(box_size.ptr()) || !PySequence_Check(box_size.ptr()))
                throw py::type_error(fmt::format("argument 'box_size' must be a sequence, not '{}'", type));
            throw py::type_error("argument 'box_size' must hold 3 numbers or 3 rows of 3 numbers");
        }
        // The borrow comes after conversion and before the write. Edge lengths clear any earlier
        // cell vectors, so of cell_shape and cell_vectors only the last one set remains.
        ExclusiveBorrow b(self.borrow);
        check_box(box);
        self.core.ensure_recipe().system.cell_shape = std::array<double, 3>{box[0], box[1], box[2]};
        self.core.ensure_recipe().system.cell_vectors.reset();
        return;
    }
    // The row count is checked before any row is read, so four rows or two rows never reach the
    // loop.
    if (PySequence_Size(box_size.ptr()) != 3) throw ValueError("A cell's vectors must be 3 rows of 3 numbers");
    Mat3 m{};
    static const char* const names[3] = {"box_size[0]", "box_size[1]", "box_size[2]"};
    for (Py_ssize_t row = 0; row < 3; ++row) {
        const py::object r = py::reinterpret_steal<py::object>(PySequence_GetItem(box_size.ptr(), row));
        if (!r) throw py::error_already_set();
        // Each row is converted under its own name, so a bad second row is reported as
        // box_size[1].
        const Vec3 v = vec3_argument(names[row], r);
        for (int k = 0; k < 3; ++k) {
            if (!std::isfinite(v[k])) throw ValueError(fmt::format("{} must be 3 finite numbers of Å", names[row]));
            m[static_cast<std::size_t>(row)][static_cast<std::size_t>(k)] = v[k];
        }
    }
    // Entries are already finite here, so this refuses only a flat cell: rows [1, 0, 0], [2, 0,
    // 0], [0, 0, 1] have determinant 0. Like the edge branch, this branch writes its own form of
    // the cell and clears the other.
    if (!(std::abs(determinant(m)) > 0.0)) throw ValueError("The cell's vectors must span a volume");
    ExclusiveBorrow b(self.borrow);
    Recipe& r = self.core.ensure_recipe();
    r.system.cell_vectors = m;
    r.system.cell_shape.reset();
}

// Zero is accepted; negative, infinite or NaN values raise ValueError.
void set_tolerance(PyBuilder& self, double tolerance) {
    ExclusiveBorrow b(self.borrow);
    check_non_negative_finite("tolerance", tolerance, "Å");
    self.core.ensure_recipe().system.tolerance = tolerance;
}

// A charge model by name; None: not given.
std::optional<ChargeModel> charge_model(const std::optional<std::string>& name) {
    // None means no model is given; a name that charge_model_named does not know is quoted back in
    // the ValueError.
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

// How many copies: exactly one of a count, a molarity (mol/L) and a mass
// fraction; a fixed component is one copy.
void set_amount(ComponentConfig& c, std::optional<std::uint64_t> count, std::optional<double> molarity,
                std::optional<double> mass_fraction, bool fixed) {
    // given counts the amounts passed. For example, molarity=0.5 alone gives 1 and is kept, while
    // count=3 with molarity=0.5 gives 2 and is refused. A fixed component skips this count: count
    // may be None or 1, and c.count becomes 1 either way.
    const int given = int(count.has_value()) + int(molarity.has_value()) + int(mass_fraction.has_value());
    if (fixed) {
        if (molarity || mass_fraction) throw ValueError("A fixed molecule is one copy: it takes no molarity or mass_fraction");
        if (count && *count != 1) throw ValueError(fmt::format("A fixed molecule is one copy, not count={}", *count));
        c.count = 1;
        return;
    }
    if (given != 1)
        throw ValueError(given == 0 ? "Give the number of copies as count, molarity or mass_fraction"
                                    : "Give only one of count, molarity and mass_fraction");
    if (molarity) check_positive_finite("molarity", *molarity, "mol/L");
    // The interval is open, so 0 and 1 are both refused, as is NaN, since the comparisons fail for
    // it.
    if (mass_fraction && !(*mass_fraction > 0.0 && *mass_fraction < 1.0))
        throw ValueError(fmt::format("mass_fraction must lie between 0 and 1, not {}", *mass_fraction));
    // All three are assigned, so the two amounts not given stay empty in the component.
    c.count = count;
    c.molarity = molarity;
    c.mass_fraction = mass_fraction;
}

// A rotation: a 3 x 3 matrix (rows applied to the coordinates) or three
// angles in degrees, turned about x, then y, then z.
Mat3 orientation_argument(py::handle h) {
    // Strings and bytes are sequences to Python but are excluded. As in set_cell, the first item
    // alone decides between three rows and three angles.
    if (PyUnicode_Check(h.ptr()) || PyBytes_Check(h.ptr()) || !PySequence_Check(h.ptr()))
        throw py::type_error("orientation must be a 3 x 3 rotation matrix or 3 angles in degrees");
    const Py_ssize_t n = PySequence_Size(h.ptr());
    // A negative size means the length lookup raised, and that Python error is passed on.
    if (n < 0) throw py::error_already_set();
    if (n != 3) throw ValueError(fmt::format("orientation must hold 3 rows or 3 angles, not {} items", n));
    const py::object first = py::reinterpret_steal<py::object>(PySequence_GetItem(h.ptr(), 0));
    if (!first) throw py::error_already_set();
    Mat3 m{};
    if (!PyUnicode_Check(first.ptr()) && PySequence_Check(first.ptr())) {
        for (Py_ssize_t row = 0; row < 3; ++row) {
            const py::object r = py::reinterpret_steal<py::object>(PySequence_GetItem(h.ptr(), row));
            if (!r) throw py::error_already_set();
            const Vec3 v = vec3_argument("each row of orientation", r);
            for (int k = 0; k < 3; ++k) m[static_cast<std::size_t>(row)][static_cast<std::size_t>(k)] = v[k];
        }
        // Matrix rows are not checked for finiteness here; is_rotation alone must accept the
        // matrix.
        if (!is_rotation(m)) throw ValueError("orientation must be a rotation matrix (orthonormal rows, determinant +1)");
        return m;
    }
    // Only the angle form reaches here; each angle must be finite before rotation_from_degrees
    // turns the three into a matrix.
    const Vec3 deg = vec3_argument("orientation", h);
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(deg[k])) throw ValueError("orientation's angles must be finite numbers of degrees");
    return rotation_from_degrees(deg);
}

// Every argument is checked before any borrow is taken and before anything is written, so a
// refused call leaves the builder unchanged. position and orientation require fixed=True, and a
// fixed molecule refuses regions.
void add_molecule(PyBuilder& self, PyMolecule& molecule, std::optional<std::uint64_t> count,
                  const std::optional<std::string>& charges, py::handle region, std::optional<double> molarity,
                  std::optional<double> mass_fraction, bool fixed, py::handle position, py::handle orientation) {
    const auto model = charge_model(charges);
    auto regions = regions_argument(region);
    ComponentConfig c;
    set_amount(c, count, molarity, mass_fraction, fixed);
    if (!fixed && (!position.is_none() || !orientation.is_none()))
        throw ValueError("position and orientation place a fixed molecule: pass fixed=True with them");
    if (fixed && !regions.empty()) throw ValueError("A fixed molecule stays where it is put and takes no region");
    if (!position.is_none()) {
        const Vec3 at = vec3_argument("position", position);
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(at[k])) throw ValueError("position must be 3 finite numbers of Å");
        c.position = at;
    }
    if (!orientation.is_none()) c.orientation = orientation_argument(orientation);
    ExclusiveBorrow b(self.borrow);
    // The molecule is borrowed shared while its template is read into the builder.
    SharedBorrow m(molecule.borrow);
    // The template is stored under the molecule's name and replaces any earlier one of that name,
    // so every component with that name uses the last template added.
    self.core.templates[molecule.name] = molecule.tmpl;
    c.name = molecule.name;
    c.role = ComponentRole::Molecule;
    c.charges = model;
    c.regions = std::move(regions);
    c.fixed = fixed;
    self.core.ensure_recipe().components.push_back(std::move(c));
}

// No template is stored here: the component carries only its name and the SMILES. With
// smiles=None, input.smiles stays empty.
void add_molecule_smiles(PyBuilder& self, const std::string& name, std::optional<std::uint64_t> count,
                         const std::optional<std::string>& smiles, const std::optional<std::string>& charges,
                         py::handle region, std::optional<double> molarity, std::optional<double> mass_fraction) {
    const auto model = charge_model(charges);
    auto regions = regions_argument(region);
    ComponentConfig c;
    set_amount(c, count, molarity, mass_fraction, false);
    ExclusiveBorrow b(self.borrow);
    c.name = name;
    c.role = ComponentRole::Molecule;
    c.input.smiles = smiles;
    c.charges = model;
    c.regions = std::move(regions);
    self.core.ensure_recipe().components.push_back(std::move(c));
}

// A system's atoms and bonds placed as they are; its cell becomes the
// builder's when the builder has none.
void add_system(PyBuilder& self, PySystem& system, bool fixed, const std::optional<std::string>& name) {
    // fixed=False is always refused; the argument exists to name the only mode there is.
    if (!fixed)
        throw ValueError("add_system places a system's atoms as they are (fixed=True); pack copies with add_molecule");
    ExclusiveBorrow b(self.borrow);
    SharedBorrow s(system.borrow);
    const System& sys = system.system;
    const std::string component = name.value_or("system");
    // Without a name the component and its template are called "system".
    if (component.empty()) throw ValueError("name must not be empty");
    Recipe& r = self.core.ensure_recipe();
    // A periodic system's cell must match exactly, with no tolerance: it must equal the cell
    // vectors already set, or, when only edge lengths are set, be orthorhombic with those lengths
    // on its diagonal. A builder box of 10 x 20 x 30 accepts an orthorhombic cell with diagonal
    // 10, 20, 30 and refuses 10, 20, 31. A system without periodicity leaves the builder's cell as
    // it is.
    if (sys.cell.periodic) {
        const Mat3& m = sys.cell.matrix;
        const bool box = sys.cell.orthorhombic();
        if (r.system.cell_vectors && *r.system.cell_vectors != m)
            throw ValueError("The system's cell differs from the cell of the system already added");
        if (!r.system.cell_vectors && r.system.cell_shape &&
            !(box && (*r.system.cell_shape)[0] == m[0][0] && (*r.system.cell_shape)[1] == m[1][1] &&
              (*r.system.cell_shape)[2] == m[2][2]))
            throw ValueError(fmt::format("The system's cell differs from the builder's box {} x {} x {} Å",
                                         (*r.system.cell_shape)[0], (*r.system.cell_shape)[1],
                                         (*r.system.cell_shape)[2]));
        r.system.cell_vectors = m;
    }
    // The template takes the system's atoms and bonds as they are, and the component is one fixed
    // copy that keeps its own residue names.
    MoleculeTemplate t;
    t.atoms = sys.atoms;
    t.bonds = sys.bonds;
    self.core.templates[component] = std::move(t);
    ComponentConfig c;
    c.name = component;
    c.role = ComponentRole::Molecule;
    c.count = 1;
    c.fixed = true;
    c.own_residue_names = true;
    r.components.push_back(std::move(c));
}

// The component is appended only at the very end, so every refusal below leaves the recipe
// unchanged even after the borrow is taken.
void add_polymer(PyBuilder& self, const std::string& name, std::uint64_t count, std::uint64_t degree,
                 py::handle smiles, std::optional<std::uint64_t> head,
                 std::optional<std::uint64_t> tail, std::optional<std::uint64_t> h_leaving,
                 std::optional<std::uint64_t> t_leaving, const std::string& conformation,
                 const std::optional<std::string>& charges, py::handle region,
                 const std::optional<std::string>& tacticity, std::optional<double> meso_fraction,
                 const std::optional<std::string>& sequence, const std::optional<std::vector<double>>& fractions,
                 const std::optional<std::vector<std::uint64_t>>& block_lengths, std::optional<double> dispersity,
                 const std::string& distribution, py::handle end_groups) {
    const auto model = charge_model(charges);
    // One repeat unit as a string, or a copolymer's units as a list of them.
    std::optional<std::string> unit;
    std::vector<std::string> units;
    // A string is tested first so that it is never iterated into single characters as if it were a
    // list of units.
    if (py::isinstance<py::str>(smiles)) {
        unit = smiles.cast<std::string>();
    } else if (!smiles.is_none()) {
        if (!py::isinstance<py::sequence>(smiles))
            throw py::type_error("smiles must be a SMILES string or a list of them (a copolymer's repeat units)");
        for (const py::handle u : smiles.cast<py::sequence>()) {
            if (!py::isinstance<py::str>(u)) throw py::type_error("smiles must be a SMILES string or a list of them");
            units.push_back(u.cast<std::string>());
        }
        if (units.size() < 2)
            throw ValueError("A copolymer needs two or more repeat units; give one unit as smiles=\"...\"");
        // The head, tail and leaving-atom indices belong only to the single-unit form.
        if (head || tail || h_leaving || t_leaving)
            throw ValueError("A copolymer's units join at their * atoms: head, tail, h_leaving and t_leaving are "
                             "for one repeat unit");
    }
    auto regions = regions_argument(region);
    ExclusiveBorrow b(self.borrow);
    ChainConformation shape;
    if (conformation == "random_walk")
        shape = ChainConformation::RandomWalk;
    else if (conformation == "straight")
        shape = ChainConformation::Straight;
    else
        throw ValueError("conformation must be \"random_walk\" or \"straight\", got \"" + conformation + "\"");
    // Regions are checked against the conformation here because the conformation is only known
    // after parsing.
    if (shape == ChainConformation::RandomWalk)
        for (const Region& r : regions)
            if (!r.atoms.empty() || r.atom_query)
                throw ValueError("A random-walk chain is held whole: its regions take no atoms=");
    ComponentConfig c;
    c.name = name;
    c.role = ComponentRole::Polymer;
    c.input.smiles = unit;
    PolymerParams p;
    p.degree = degree;
    p.n_chains = count;
    p.head_index = head;
    p.tail_index = tail;
    p.head_leaving_index = h_leaving;
    p.tail_leaving_index = t_leaving;
    p.conformation = shape;
    if (tacticity) {
        p.tacticity = parse_tacticity(*tacticity);
        if (!p.tacticity)
            throw ValueError("tacticity must be \"isotactic\", \"syndiotactic\" or \"atactic\", got \"" + *tacticity +
                             "\"");
    }
    p.meso_fraction = meso_fraction;
    // Tacticity settings are checked before the copolymer fields are filled in.
    if (auto st = check_tacticity_params(p); !st) throw ValueError(st.error().message);
    p.units = std::move(units);
    if (sequence) {
        p.sequence = parse_sequence(*sequence);
        if (!p.sequence)
            throw ValueError("sequence must be \"block\", \"alternating\", \"random\" or \"gradient\", got \"" +
                             *sequence + "\"");
    }
    if (fractions) p.fractions = *fractions;
    if (block_lengths) p.block_lengths = *block_lengths;
    p.dispersity = dispersity;
    // The distribution is parsed even when no dispersity is given, so an unknown name is refused
    // either way.
    const auto dist = parse_distribution(distribution);
    if (!dist)
        throw ValueError("distribution must be \"schulz_zimm\" or \"log_normal\", got \"" + distribution + "\"");
    p.distribution = *dist;
    // These cross-checks need all the parsed fields, which is why they come after parsing:
    // tacticity with copolymer units is refused, and a straight chain refuses copolymer units,
    // dispersity and, further down, end groups.
    if (!p.units.empty() && p.tacticity) throw ValueError("tacticity applies to chains of one repeat unit");
    if (p.conformation != ChainConformation::RandomWalk && (!p.units.empty() || p.dispersity))
        throw ValueError("copolymers and dispersity apply to chains grown as random walks, not to straight chains");
    if (auto st = check_chain_makeup(p); !st) throw ValueError(st.error().message);
    // End groups: one fragment for both ends, or (head, tail) with None for a hydrogen.
    if (py::isinstance<py::str>(end_groups)) {
        p.head_group = p.tail_group = end_groups.cast<std::string>();
    } else if (!end_groups.is_none()) {
        // An empty sequence stands in for a non-sequence only so that the check below covers both
        // cases with one message; a pair of any length other than 2, such as ("*O",), is refused.
        const auto pair = py::isinstance<py::sequence>(end_groups) ? end_groups.cast<py::sequence>() : py::sequence();
        if (!py::isinstance<py::sequence>(end_groups) || pair.size() != 2)
            throw py::type_error("end_groups must be a SMILES fragment or a pair (head, tail) of them or None");
        std::optional<std::string>* ends[2] = {&p.head_group, &p.tail_group};
        for (std::size_t k = 0; k < 2; ++k) {
            const py::handle g = pair[k];
            // A None end leaves that group empty.
            if (g.is_none()) continue;
            if (!py::isinstance<py::str>(g))
                throw py::type_error("end_groups must be a SMILES fragment or a pair (head, tail) of them or None");
            *ends[k] = g.cast<std::string>();
        }
    }
    if (p.conformation != ChainConformation::RandomWalk && (p.head_group || p.tail_group))
        throw ValueError("end groups apply to chains grown as random walks, not to straight chains");
    c.polymer_params = p;
    c.charges = model;
    c.regions = std::move(regions);
    self.core.ensure_recipe().components.push_back(std::move(c));
}

// Only a template is stored, replacing any of the same name; no component is added to the recipe.
void add_rdkit_mol(PyBuilder& self, const std::string& name, py::handle mol) {
    ExclusiveBorrow b(self.borrow);
    self.core.templates[name] = extract_rdkit_template(mol, name);
}

// Positions must be a two-dimensional float64 array with at least 3 columns,
// with one element symbol per row and bonds that name existing rows: the
// template is refused whole otherwise.
void add_template(PyBuilder& self, const std::string& name, py::handle positions,
                  const std::vector<std::string>& elements,
                  const std::vector<std::tuple<std::uint64_t, std::uint64_t, double>>& bonds, py::handle region) {
    // Regions are parsed before the borrow is taken. Every check, including each bond's indices,
    // runs before the template is made, so nothing is stored when any of them fails.
    auto regions = regions_argument(region);
    ExclusiveBorrow b(self.borrow);
    const auto matrix = as_float64_matrix(positions);
    if (!matrix) throw ValueError("positions must be a two-dimensional float64 NumPy array");
    const py::array& arr = *matrix;
    const auto rows = static_cast<std::size_t>(arr.shape(0));
    if (arr.shape(1) < 3)
        throw ValueError("positions must have at least 3 columns (x, y, z), got " + std::to_string(arr.shape(1)));
    // Extra element symbols are allowed and left unused; too few are refused.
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
        // Atoms get the template's name as residue name, the type "XX" and their row as index.
        a.atom_type = "XX";
        a.index = i;
        a.position = matrix_row_xyz(arr, i);
    }
    for (const auto& [i, j, order] : bonds) t.bonds.push_back(Bond{i, j, order});
    self.core.templates[name] = std::move(t);
    // Adding a template without a region drops regions stored earlier under the same name.
    if (regions.empty())
        self.core.template_regions.erase(name);
    else
        self.core.template_regions[name] = std::move(regions);
}

// A successfully loaded recipe replaces the whole current one, including components added before;
// templates and template regions are kept.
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
    // finish runs before the status is checked, so the progress display is closed on failure too.
    watch.finish();
    // The failing step's message, then its detail (the cause).
    if (auto& st = built; !st) {
        const Error& e = st.error();
        // A failure with a cause raises the step's message, then ": ", then the cause.
        if (e.cause) raise_core(e.message + ": ", *e.cause);
        raise_core("", e);
    }
    // What could not be done as asked (a box too full for the tolerance)
    // goes to Python's warnings; the list stays readable on the builder.
    for (const auto& w : core.warnings)
        if (PyErr_WarnEx(PyExc_RuntimeWarning, w.c_str(), 1) != 0) throw py::error_already_set();
    // What the build chose for the user (counts from concentrations) is
    // said as a UserWarning; the list stays readable as `notes`.
    for (const auto& n : core.notes)
        if (PyErr_WarnEx(PyExc_UserWarning, n.c_str(), 1) != 0) throw py::error_already_set();
    // The returned PySystem is made from a System constructed from the stored one.
    return PySystem::from_core(System(*core.system));
}

PySystem get_system(PyBuilder& self) {
    ExclusiveBorrow b(self.borrow);
    // Without a build (or a restored system) this raises instead of returning an empty system.
    if (!self.core.system) throw CoreError("System not built yet");
    return PySystem::from_core(System(*self.core.system));
}

// Pickled state: a version, the recipe, the templates, the last built
// system, its warnings and the seed.
py::tuple state(PyBuilder& self) {
    SharedBorrow b(self.borrow);
    const Builder& c = self.core;
    py::dict regions;
    for (const auto& [name, list] : c.template_regions) {
        py::list states;
        for (const Region& region : list) states.append(region_state(region));
        regions[py::str(name)] = states;
    }
    py::list chains;
    for (const ChainRecord& r : c.chains)
        chains.append(py::make_tuple(r.component,
                                     py::bytes(reinterpret_cast<const char*>(r.sequence.data()), r.sequence.size()),
                                     r.first_atom, r.atoms, r.unit_starts));
    return py::make_tuple(1, recipe_state(c.recipe), templates_state(c.templates), system_state(c.system),
                          py::cast(c.warnings), c.seed ? py::cast(*c.seed) : py::none(), regions, chains);
}

// Tuples of 6 or 7 entries are still read, and the regions and chains they lack stay empty. Any
// size outside 6 to 8, or a version other than 1, is refused with the damaged message.
std::unique_ptr<PyBuilder> from_state(const py::tuple& t) {
    constexpr const char* damaged = "Not a pickled Builder of this version";
    return read_state(damaged, [&] {
        // Six entries: pickled before templates carried regions; seven,
        // before the chains of the last build were kept.
        if (t.size() < 6 || t.size() > 8 || !py::isinstance<py::int_>(t[0]) || t[0].cast<int>() != 1)
            throw_state_error(damaged);
        auto out = std::make_unique<PyBuilder>();
        Builder& c = out->core;
        c.recipe = recipe_from_state(t[1]);
        c.templates = templates_from_state(t[2]);
        c.system = system_from_state(t[3]);
        c.warnings = t[4].cast<std::vector<std::string>>();
        if (!t[5].is_none()) c.seed = t[5].cast<std::uint64_t>();
        if (t.size() == 8)
            for (const py::handle entry : t[7].cast<py::list>()) {
                const auto e = entry.cast<py::tuple>();
                if (e.size() != 5) throw_state_error(damaged);
                ChainRecord r;
                r.component = e[0].cast<std::string>();
                const std::string seq = e[1].cast<py::bytes>();
                r.sequence.assign(seq.begin(), seq.end());
                // Degree is rebuilt from the sequence's length, and unit_starts must hold one
                // start per unit: a 3-byte sequence with unit_starts [0, 12] is refused.
                r.degree = r.sequence.size();
                r.first_atom = e[2].cast<std::size_t>();
                r.atoms = e[3].cast<std::size_t>();
                r.unit_starts = e[4].cast<std::vector<std::size_t>>();
                if (r.unit_starts.size() != r.degree) throw_state_error(damaged);
                c.chains.push_back(std::move(r));
            }
        if (t.size() >= 7)
            for (const auto& [name, list] : t[6].cast<py::dict>()) {
                std::vector<Region> regions;
                for (const py::handle state : list.cast<py::list>()) regions.push_back(region_from_state(state));
                c.template_regions[name.cast<std::string>()] = std::move(regions);
            }
        return out;
    });
}

// Relaxes the stored system in place, so a later get_system or pickle sees the relaxed positions.
void relax(PyBuilder& self, const RelaxOptions& options) {
    ExclusiveBorrow b(self.borrow);
    if (!self.core.system) throw CoreError("System not built yet");
    const auto settings = relax_settings(options);
    relax_periodic(*self.core.system, settings, "");
}

}  // namespace

// Registers the class: the constructor, setters, read-only properties, the add methods, build,
// get_system, relax, pickling and copying.
void bind_builder(py::module_& m) {
    py::class_<PyBuilder> cls(m, "Builder", doc::builder_class);
    cls.def(py::init([](py::handle box_size, std::optional<double> density, std::optional<std::uint64_t> seed,
                        const std::optional<std::string>& charges) {
                // Each setter called here takes its own borrow on the new object and runs its full
                // checks. Omitted arguments leave the builder untouched, and the recipe's charges
                // change only when a name is given.
                auto b = std::make_unique<PyBuilder>();
                if (!box_size.is_none()) set_cell(*b, box_size);
                if (density) set_density(*b, *density);
                b->core.seed = seed;
                if (charges) b->core.ensure_recipe().system.charges = charge_model(charges);
                return b;
            }),
            py::arg("box_size") = py::none(), py::arg("density") = py::none(), py::arg("seed") = py::none(),
            py::arg("charges") = py::none(),
            doc::builder_init);
    // set_cell takes a handle rather than a list so that it can tell edge lengths from cell rows
    // itself.
    cls.def("set_cell", &set_cell, py::arg("box_size"), doc::builder_set_cell);
    cls.def("set_tolerance", &set_tolerance, py::arg("tolerance"), doc::builder_set_tolerance);
    cls.def_property_readonly(
        "warnings",
        [](PyBuilder& self) {
            SharedBorrow b(self.borrow);
            return self.core.warnings;
        },
        doc::builder_warnings);
    cls.def_property_readonly(
        "notes",
        [](PyBuilder& self) {
            SharedBorrow b(self.borrow);
            return self.core.notes;
        },
        doc::builder_notes);
    cls.def_property_readonly(
        "chains",
        [](PyBuilder& self) {
            SharedBorrow b(self.borrow);
            py::list out;
            // Each chain becomes a dict, with its sequence turned from bytes into a list of ints.
            for (const ChainRecord& r : self.core.chains) {
                py::dict d;
                d["component"] = r.component;
                d["degree"] = r.degree;
                d["sequence"] = std::vector<int>(r.sequence.begin(), r.sequence.end());
                d["first_atom"] = r.first_atom;
                d["n_atoms"] = r.atoms;
                d["unit_starts"] = r.unit_starts;
                out.append(d);
            }
            return out;
        },
        doc::builder_chains);
    cls.def("set_density", &set_density, py::arg("density"), doc::builder_set_density);
    // noconvert on fixed lets only real booleans through, so fixed=1 fails argument conversion.
    // molarity and everything after it must be passed by keyword.
    cls.def("add_molecule", &add_molecule, py::arg("molecule"), py::arg("count") = py::none(),
            py::arg("charges") = py::none(), py::arg("region") = py::none(), py::kw_only(),
            py::arg("molarity") = py::none(), py::arg("mass_fraction") = py::none(),
            py::arg("fixed").noconvert() = false, py::arg("position") = py::none(), py::arg("orientation") = py::none(),
            doc::builder_add_molecule);
    cls.def("add_system", &add_system, py::arg("system"), py::arg("fixed").noconvert() = true,
            py::arg("name") = py::none(), doc::builder_add_system);
    cls.def("add_molecule_smiles", &add_molecule_smiles, py::arg("name"), py::arg("count") = py::none(),
            py::arg("smiles") = py::none(), py::arg("charges") = py::none(), py::arg("region") = py::none(),
            py::kw_only(), py::arg("molarity") = py::none(), py::arg("mass_fraction") = py::none(),
            doc::builder_add_molecule_smiles);
    cls.def("add_polymer", &add_polymer, py::arg("name"), py::arg("count"), py::arg("degree"),
            py::arg("smiles") = py::none(), py::arg("head") = py::none(), py::arg("tail") = py::none(),
            py::arg("h_leaving") = py::none(), py::arg("t_leaving") = py::none(),
            py::arg("conformation") = "random_walk", py::arg("charges") = py::none(), py::arg("region") = py::none(),
            py::kw_only(), py::arg("tacticity") = py::none(), py::arg("meso_fraction") = py::none(),
            py::arg("sequence") = py::none(), py::arg("fractions") = py::none(), py::arg("block_lengths") = py::none(),
            py::arg("dispersity") = py::none(), py::arg("distribution") = "schulz_zimm",
            py::arg("end_groups") = py::none(), doc::builder_add_polymer);
    cls.def("add_rdkit_mol", &add_rdkit_mol, py::arg("name"), py::arg("mol"), doc::builder_add_rdkit_mol);
    cls.def("add_template", &add_template, py::arg("name"), py::arg("positions"), py::arg("elements"),
            py::arg("bonds"), py::arg("region") = py::none(), doc::builder_add_template);
    cls.def("load_recipe", &load_recipe, py::arg("path"), doc::builder_load_recipe);
    cls.def("build", &build, py::arg("progress").noconvert() = false, doc::builder_build);
    cls.def("get_system", &get_system, doc::builder_get_system);
    def_relax(cls, &relax);
    cls.def_property_readonly(
        "seed",
        [](PyBuilder& self) {
            // The property does not lock in the seed; it reports effective_seed each time it is
            // read.
            SharedBorrow b(self.borrow);
            // The seed builds use: the builder's own, else the loaded recipe's.
            return self.core.effective_seed();
        },
        doc::builder_seed);
    cls.def(py::pickle(&state, &from_state));
    def_reduce(cls);
    // Copies go through state and from_state, so a copy is rebuilt from the pickled tuple: it has
    // no notes, and deepcopy ignores its memo.
    cls.def("__copy__", [](PyBuilder& self) { return from_state(state(self)); });
    cls.def("__deepcopy__", [](PyBuilder& self, py::handle) { return from_state(state(self)); }, py::arg("memo"));
}

void bind_build_system(py::module_& m) {
    m.def(
        "build_system",
        [](const std::filesystem::path& recipe_path, std::optional<std::uint64_t> seed, bool progress) {
            // The seed is set before the recipe is loaded, so a given seed is the builder's own.
            // The temporary builder is discarded and only the built system is returned.
            PyBuilder b;
            b.core.seed = seed;
            load_recipe(b, recipe_path);
            return build(b, progress);
        },
        py::arg("recipe_path"), py::arg("seed") = py::none(), py::arg("progress").noconvert() = false,
        doc::build_system);
}

}  // namespace zelt::py_api
