#include "python/system_energy.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "forcefield/relax.hpp"
#include "core/elements.hpp"
#include "forcefield/energy.hpp"
#include "io/lammps.hpp"
#include "core/cell.hpp"
#include "python/arguments.hpp"
#include "python/engine.hpp"
#include "python/errors.hpp"
#include "python/files.hpp"
#include "python/numpy_arrays.hpp"

namespace py = pybind11;

namespace zelt::py_api {

namespace {

namespace ff = forcefield;

// The engine system of the object's atoms, bonds and cell (periodic_engine).
ff::System engine_of(const PySystem& self) { return periodic_engine(self.system); }

// The arguments checked, then `evaluate(engine, cutoff, coulomb)` on the
// engine system of the object, held shared meanwhile.
template <class Evaluate>
auto with_engine(PySystem& self, double cutoff, const py::object& coulomb, double coulomb_accuracy,
                 Evaluate&& evaluate) {
    check_cutoff(cutoff);
    const ff::CoulombSettings c = coulomb_settings(coulomb, coulomb_accuracy);
    SharedBorrow b(self.borrow);
    ff::System engine = engine_of(self);
    return evaluate(engine, cutoff, c);
}

double compute_energy(PySystem& self, double cutoff, std::uint64_t num_threads, const py::object& coulomb,
                      double coulomb_accuracy) {
    return with_engine(self, cutoff, coulomb, coulomb_accuracy, [&](ff::System& e, double r, const auto& c) {
        return engine_energy(e, r, num_threads, c);
    });
}

py::dict compute_energy_terms(PySystem& self, double cutoff, std::uint64_t num_threads, const py::object& coulomb,
                              double coulomb_accuracy) {
    return with_engine(self, cutoff, coulomb, coulomb_accuracy, [&](ff::System& e, double r, const auto& c) {
        return engine_energy_terms(e, r, num_threads, c);
    });
}

py::array_t<double> compute_forces(PySystem& self, double cutoff, std::uint64_t num_threads,
                                   const py::object& coulomb, double coulomb_accuracy) {
    need_numpy("System.compute_forces");
    return with_engine(self, cutoff, coulomb, coulomb_accuracy, [&](ff::System& e, double r, const auto& c) {
        return engine_forces(e, r, num_threads, c);
    });
}

py::array_t<double> compute_stress(PySystem& self, double cutoff, const py::object& coulomb,
                                   std::uint64_t num_threads, double coulomb_accuracy) {
    need_numpy("System.compute_stress");
    return with_engine(self, cutoff, coulomb, coulomb_accuracy, [&](ff::System& e, double r, const auto& c) {
        if (e.atoms().empty()) throw ValueError("the system has no atoms, and so no stress");
        return engine_stress(e, r, num_threads, c);
    });
}

// Typing alone does not need the cell.
std::vector<std::string> get_atom_types(PySystem& self) {
    SharedBorrow b(self.borrow);
    return atom_types(typed_engine(as_periodic_uff_system(self.system)));
}

// The electrostatics of `coulomb`: None, "ewald", "pme" (pppm) or "dsf";
// True and False stand for "pme" and None, as before names were given.
LammpsCoulomb lammps_coulomb(const py::handle& coulomb) {
    if (coulomb.is_none() || coulomb.ptr() == Py_False) return LammpsCoulomb::none;
    if (coulomb.ptr() == Py_True) return LammpsCoulomb::pppm;
    if (py::isinstance<py::str>(coulomb)) {
        const std::string name = coulomb.cast<std::string>();
        if (name == "ewald") return LammpsCoulomb::ewald;
        if (name == "pme") return LammpsCoulomb::pppm;
        if (name == "dsf") return LammpsCoulomb::dsf;
        throw ValueError("coulomb must be None, 'ewald', 'pme' or 'dsf', not '" + name + "'");
    }
    throw py::type_error("coulomb must be None, 'ewald', 'pme' or 'dsf', not '" +
                         py::str(py::type::handle_of(coulomb).attr("__name__")).cast<std::string>() + "'");
}

void to_lammps(PySystem& self, const std::filesystem::path& data_path, const std::filesystem::path& input_path,
               double cutoff, const py::object& coulomb, double coulomb_accuracy) {
    LammpsOptions options;
    options.cutoff = cutoff;
    options.coulomb = lammps_coulomb(coulomb);
    options.accuracy = coulomb_accuracy;
    SharedBorrow b(self.borrow);
    std::string failed;
    const auto st = write_lammps(self.system, data_path.string(), input_path.string(), options, &failed);
    if (st) return;
    // A failure that names no file is one of the system or the arguments.
    const Error& e = st.error();
    if (e.os_errno == 0 && failed.empty()) throw ValueError("Cannot write LAMMPS input: ", e);
    raise_file_error("Failed to write file: ", e, failed);
}

// ---- the calculator's engine -------------------------------------------

class PyForceField {
public:
    PyForceField(PySystem& system, double cutoff, std::uint64_t num_threads, const py::object& coulomb,
                 double coulomb_accuracy)
        : given_(system.system.cell.matrix), cutoff_(cutoff), coulomb_(coulomb_settings(coulomb, coulomb_accuracy)),
          engine_(init(system, cutoff)), ev_(make_evaluator(num_threads)) {
        // The charges are fixed with the engine: check them once.
        if (coulomb_.method != ff::CoulombMethod::none) check_charged(engine_);
        SharedBorrow b(system.borrow);
        numbers_.reserve(system.system.atoms.size());
        for (const Atom& a : system.system.atoms) numbers_.push_back(atomic_number(a.element));
    }

    std::size_t n_atoms() const { return numbers_.size(); }
    const std::vector<std::uint32_t>& numbers() const { return numbers_; }

    // Energy (kcal/mol), forces (kcal/mol/Å, times `force_scale`) and, when
    // asked, the stress (kcal/mol/Å³ positive under tension, times
    // `force_scale`; None without periodicity) at new positions in a new cell
    // (None: no periodicity).
    py::tuple evaluate(const py::array_t<double, py::array::c_style | py::array::forcecast>& positions,
                       const py::object& cell, double force_scale, bool stress) {
        const std::size_t n = numbers_.size();
        if (positions.ndim() != 2 || static_cast<std::size_t>(positions.shape(0)) != n || positions.shape(1) != 3)
            throw ValueError("positions must be an array of shape (" + std::to_string(n) + ", 3)");
        const double* p = positions.data();
        for (std::size_t i = 0; i < n; ++i)
            if (!(std::isfinite(p[3 * i]) && std::isfinite(p[3 * i + 1]) && std::isfinite(p[3 * i + 2])))
                throw_non_finite_position(i, p[3 * i], p[3 * i + 1], p[3 * i + 2]);
        set_cell(cell);
        auto atoms = engine_.atoms();
        for (std::size_t i = 0; i < n; ++i) atoms[i].position = {p[3 * i], p[3 * i + 1], p[3 * i + 2]};
        if (coulomb_.method != ff::CoulombMethod::none) check_electrostatics(engine_, coulomb_, cutoff_);
        const bool virial = stress && engine_.cell().periodic;
        const ff::EnergyTerms e = ev_.evaluate(engine_, cutoff_, ff::Evaluation{coulomb_, virial});
        return py::make_tuple(e.total, forces_array(engine_, force_scale),
                              virial ? py::object(stress_array(engine_, e.virial, force_scale)) : py::object(py::none()));
    }

private:
    static ff::System init(PySystem& system, double cutoff) {
        check_cutoff(cutoff);
        SharedBorrow b(system.borrow);
        return engine_of(system);
    }

    // The engine takes the cell through its shortest basis (as
    // periodic_engine does); `given_` is the matrix last given.
    void set_cell(const py::object& cell) {
        if (cell.is_none()) {
            if (engine_.cell().periodic) engine_.set_cell(Cell::open());
            return;
        }
        const auto m = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(cell);
        if (!m || m.ndim() != 2 || m.shape(0) != 3 || m.shape(1) != 3)
            throw ValueError("cell must be a 3 × 3 array or None");
        Mat3 h;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) h[r][c] = m.data()[3 * r + c];
        if (engine_.cell().periodic && given_ == h) return;
        check_periodic_cell(h);
        engine_.set_cell(Cell::from_matrix(reduced_basis(h)));
        given_ = h;
    }

    Mat3 given_{};
    double cutoff_;
    ff::CoulombSettings coulomb_;
    ff::System engine_;
    ff::ForceEvaluator ev_;
    std::vector<std::uint32_t> numbers_;
};

constexpr const char* energy_doc = R"(compute_energy(self, cutoff=6.0, num_threads=0, coulomb=None, coulomb_accuracy=1e-05)
--

Potential energy of the system with the force field that ``relax`` uses.

The same typing, terms, exclusions, cutoff and switching as ``relax``; the
system is periodic along its three cell vectors. Periodic images are those
of the lattice, whatever vectors describe it: a cell written with strongly
skewed vectors gives the energy of the same lattice's shortest vectors.
Nothing of the system changes. For one molecule alone (every pair, no cell) see
``Molecule.compute_energy``.

Parameters
----------
cutoff : float, optional
    Non-bonded cutoff in Å (default 6.0); the Lennard-Jones term is switched
    off smoothly between 0.9 · cutoff and the cutoff.
num_threads : int, optional
    0 automatic (parallel from 1,000 atoms), 1 serial, 2 or more a private
    pool of that many threads.
coulomb : {None, "ewald", "pme", "dsf"}, optional
    Electrostatics between the stored charges (``assign_charges``,
    ``set_charges``), with the force field's exclusions (pairs one or two
    bonds apart left out, pairs three bonds apart in full): "ewald" the
    Ewald sum (the reference), "pme" smooth particle-mesh Ewald (for large
    boxes), "dsf" the damped shifted force sum (damping 0.2 Å⁻¹, cut off
    at `cutoff`; cheap, real space only). The real-space part of all three
    stops at `cutoff`, which must not exceed half the cell's shortest
    width. None (default): no electrostatics. A box with a net charge gets
    a uniform neutralising background under "ewald" and "pme", with a
    RuntimeWarning.
coulomb_accuracy : float, optional
    Relative accuracy of "ewald" and "pme": the RMS error of the force on
    an atom relative to the force between two unit charges 1 Å apart
    (LAMMPS's kspace accuracy; from 1e-10 to 1, default 1e-5).

Returns
-------
float
    Total energy in kcal/mol.

Raises
------
ValueError
    If `cutoff` is not a positive finite number, a position is not a finite
    number, the cell of a non-empty system is not finite or has zero
    volume, or the force field cannot type an atom (the message names the
    atom); with electrostatics, if every charge is 0, the cutoff exceeds
    half the cell's shortest width, `coulomb` is not one of the names above
    or `coulomb_accuracy` is not between 1e-10 and 1.
TypeError
    If `coulomb` is neither None nor a str.
RuntimeError
    If a worker pool of `num_threads` threads cannot be built.
)";

constexpr const char* terms_doc = R"(compute_energy_terms(self, cutoff=6.0, num_threads=0, coulomb=None, coulomb_accuracy=1e-05)
--

Potential energy of the system split by term.

Parameters
----------
cutoff : float, optional
    Non-bonded cutoff in Å (default 6.0).
num_threads, coulomb, coulomb_accuracy : optional
    As for ``compute_energy``.

Returns
-------
dict
    Energies in kcal/mol under the keys "bond", "angle", "torsion",
    "planarity" (the inversion terms, which hold each three-coordinated
    centre at its angle to the plane of its neighbours), "vdw", "coulomb"
    (0 without electrostatics) and "total" (the sum, equal to
    ``compute_energy``).

Raises
------
ValueError
    As for ``compute_energy``.
RuntimeError
    If a worker pool of `num_threads` threads cannot be built.
)";

constexpr const char* forces_doc = R"(compute_forces(self, cutoff=6.0, num_threads=0, coulomb=None, coulomb_accuracy=1e-05)
--

Forces on the atoms with the force field that ``relax`` uses.

Parameters
----------
cutoff : float, optional
    Non-bonded cutoff in Å (default 6.0).
num_threads, coulomb, coulomb_accuracy : optional
    As for ``compute_energy``.

Returns
-------
numpy.ndarray
    Float64 array of shape (n_atoms, 3), forces in kcal/mol/Å: the
    negative gradient of ``compute_energy``.

Raises
------
ImportError
    If NumPy cannot be imported.
ValueError
    As for ``compute_energy``.
RuntimeError
    If a worker pool of `num_threads` threads cannot be built.
)";

constexpr const char* stress_doc = R"(compute_stress(self, cutoff=6.0, coulomb=None, num_threads=0, coulomb_accuracy=1e-05)
--

Stress of the system's potential energy: the virial of every term.

The derivative of ``compute_energy`` with respect to a homogeneous strain of
the cell and its contents, divided by the volume: every bonded term, the
Lennard-Jones pairs and, with `coulomb`, the electrostatics (real space,
reciprocal space, excluded pairs and the neutralising background). ASE's
sign: positive under tension, so the negative of LAMMPS's virial pressure
(without the kinetic part); 1 kcal/mol/Å³ = 68,568.4 atm = 6.9477 GPa.

Parameters
----------
cutoff, coulomb, num_threads, coulomb_accuracy : optional
    As for ``compute_energy``.

Returns
-------
numpy.ndarray
    Float64 array of shape (3, 3) in kcal/mol/Å³, symmetric.

Raises
------
ImportError
    If NumPy cannot be imported.
ValueError
    As for ``compute_energy``, and for a system without atoms.
RuntimeError
    If a worker pool of `num_threads` threads cannot be built.
)";

constexpr const char* atom_types_doc = R"(get_atom_types(self)
--

The force-field type of every atom, as ``relax`` and the energies use it.

Labels of the Universal Force Field ("C_3", "C_R", "N_R", "O_2", "S_3+6",
"P_3+5", "Na", ...), worked out from each atom's element, bonds (orders
1.5 for aromatic) and formal charge (a whole-number charge). They are not
stored: every call types the atoms afresh.

Returns
-------
list of str
    One label per atom, in atom order.

Raises
------
ValueError
    If the force field cannot type an atom (the message names the atom).
)";

constexpr const char* lammps_doc = R"(to_lammps(self, data_path, input_path, cutoff=6.0, coulomb=None, coulomb_accuracy=1e-05)
--

Write LAMMPS input with the force field that ``relax`` uses.

The data file (``atom_style full``) holds the atoms (molecule ids from the
bonded components, charges as stored, wrapped positions with image flags),
bonds, angles, dihedrals and impropers and every coefficient, each type
named in a comment by its force-field labels. The input file sets
``units real``, the styles and ``special_bonds``, reads the data file and
runs nothing: ``include`` it and add a run. A triclinic cell is rotated
(a along x, b in the xy plane) and reduced to LAMMPS's tilt limits.
Angle forms that LAMMPS has no style for are tabulated in a third file,
``<data_path>.angles``. The files are written to temporary files first and
renamed into place.

Parameters
----------
data_path : str or os.PathLike
    Path of the data file.
input_path : str or os.PathLike
    Path of the input file. When both are in one directory, the input
    reads the data file by its name (run LAMMPS in that directory);
    otherwise by its absolute path.
cutoff : float, optional
    Non-bonded cutoff in Å (default 6.0); ``lj/mdf`` tapers between
    0.9 · cutoff and the cutoff, as the engine's switching does.
coulomb : {None, "ewald", "pme", "dsf"}, optional
    Electrostatics with the stored charges, as the engine computes them
    with the same argument: ``coul/long`` overlaid on ``lj/mdf`` with
    ``kspace_style ewald`` ("ewald") or ``pppm`` ("pme"), or ``coul/dsf``
    with damping 0.2 Å⁻¹ ("dsf"); ``special_bonds coul 0 0 1`` excludes
    the same pairs as the engine. None (the default) writes no
    electrostatics. True and False are taken as "pme" and None.
coulomb_accuracy : float, optional
    The kspace accuracy of "ewald" and "pme" (LAMMPS's relative RMS force
    accuracy, default 1e-5).

Returns
-------
None

Raises
------
ValueError
    If the system has no atoms, its cell has zero volume, an atom has no
    force-field parameters, `cutoff` is not a positive finite number,
    `coulomb` is not one of the names above or is set while every charge
    is 0, `coulomb_accuracy` is not between 1e-10 and 1, an atom lies farther from the
    box than the image flags LAMMPS reads back (-512 to 511 box lengths),
    or two of the files are one: the data and input paths, or the input
    path and the data file's angle table file (``<data_path>.angles``).
OSError
    If a file cannot be written (IsADirectoryError when one of the three
    paths is a directory); no file is then changed.
)";

}  // namespace

void bind_system_energy(py::class_<PySystem>& cls) {
    const auto c = py::arg("coulomb") = py::none();
    const auto acc = py::arg("coulomb_accuracy") = 1e-5;
    cls.def("compute_energy", &compute_energy, py::arg("cutoff") = 6.0, py::arg("num_threads") = 0, c, acc,
            energy_doc);
    cls.def("compute_energy_terms", &compute_energy_terms, py::arg("cutoff") = 6.0, py::arg("num_threads") = 0, c,
            acc, terms_doc);
    cls.def("compute_forces", &compute_forces, py::arg("cutoff") = 6.0, py::arg("num_threads") = 0, c, acc,
            forces_doc);
    cls.def("compute_stress", &compute_stress, py::arg("cutoff") = 6.0, c, py::arg("num_threads") = 0, acc,
            stress_doc);
    cls.def("get_atom_types", &get_atom_types, atom_types_doc);
    cls.def("to_lammps", &to_lammps, py::arg("data_path"), py::arg("input_path"), py::arg("cutoff") = 6.0,
            py::arg("coulomb") = py::none(), py::arg("coulomb_accuracy") = 1e-5, lammps_doc);
}

void bind_force_field(py::module_& m) {
    py::class_<PyForceField>(m, "_ForceField")
        .def(py::init<PySystem&, double, std::uint64_t, const py::object&, double>(), py::arg("system"),
             py::arg("cutoff") = 6.0, py::arg("num_threads") = 0, py::arg("coulomb") = py::none(),
             py::arg("coulomb_accuracy") = 1e-5,
             "_ForceField(system, cutoff=6.0, num_threads=0, coulomb=None, coulomb_accuracy=1e-05)\n--\n\n")
        .def_property_readonly("n_atoms", &PyForceField::n_atoms)
        .def_property_readonly("numbers", &PyForceField::numbers)
        .def("evaluate", &PyForceField::evaluate, py::arg("positions"), py::arg("cell"), py::arg("force_scale") = 1.0,
             py::arg("stress") = false, "evaluate(self, positions, cell, force_scale=1.0, stress=False)\n--\n\n");
}

}  // namespace zelt::py_api
