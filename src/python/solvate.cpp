#include "python/solvate.hpp"

#include <pybind11/stl.h>

#include <fmt/format.h>

#include "builder/solvate.hpp"
#include "python/docstrings.hpp"
#include "python/errors.hpp"
#include "python/molecule.hpp"
#include "python/system.hpp"
#include "python/watched_run.hpp"

namespace py = pybind11;

namespace zelt::py_api {
namespace {

std::string type_name(py::handle h) { return py::str(py::type::handle_of(h).attr("__name__")).cast<std::string>(); }

// A SMILES string or a zelt.Molecule.
void solvent_argument(py::handle solvent, SolvateOptions& o) {
    if (py::isinstance<py::str>(solvent)) {
        o.solvent_smiles = solvent.cast<std::string>();
        return;
    }
    if (py::isinstance<PyMolecule>(solvent)) {
        PyMolecule& m = solvent.cast<PyMolecule&>();
        SharedBorrow b(m.borrow);
        o.solvent = m.tmpl;
        return;
    }
    throw py::type_error(fmt::format("solvent must be a SMILES string or a zelt.Molecule, not {}", type_name(solvent)));
}

// A tuple or list of two SMILES strings: the cation, then the anion.
void ions_argument(py::handle ions, SolvateOptions& o) {
    if (!py::isinstance<py::tuple>(ions) && !py::isinstance<py::list>(ions))
        throw py::type_error(
            fmt::format("ions must be a pair of SMILES strings (cation, anion), not {}", type_name(ions)));
    const auto items = py::reinterpret_borrow<py::sequence>(ions);
    if (items.size() != 2)
        throw ValueError(fmt::format("ions must be a pair of SMILES strings (cation, anion), not {} of them",
                                     items.size()));
    for (std::size_t k = 0; k < 2; ++k) {
        const py::object item = items[k];
        if (!py::isinstance<py::str>(item))
            throw py::type_error(fmt::format("ions must be a pair of SMILES strings (cation, anion), not one "
                                             "holding {}",
                                             type_name(item)));
        o.ions[k] = item.cast<std::string>();
    }
}

PySystem solvate(PySystem& system, py::handle solvent, std::optional<double> density,
                 std::optional<std::uint64_t> count, double clearance, bool neutralize, py::handle ions,
                 std::optional<std::uint64_t> seed) {
    SolvateOptions o;
    solvent_argument(solvent, o);
    ions_argument(ions, o);
    o.density = density;
    o.count = count;
    o.clearance = clearance;
    o.neutralize = neutralize;
    o.seed = seed;
    System solute;
    {
        SharedBorrow b(system.borrow);
        solute = system.system;
    }
    WatchedRun watch(false, "zelt solvate");
    std::optional<Result<SolvationPlan>> plan;
    std::optional<Result<Solvated>> done;
    {
        py::gil_scoped_release release;
        plan.emplace(plan_solvation(solute, o));
        if (*plan) done.emplace(build_solvation(solute, std::move(**plan), o, watch.progress()));
    }
    watch.finish();
    // What the inputs cannot give is a ValueError; a failing build, the
    // builder's RuntimeError.
    if (!*plan) throw ValueError(plan->error());
    Result<Solvated>& built = *done;
    if (!built) {
        const Error& e = built.error();
        if (e.cause) raise_core(e.message + ": ", *e.cause);
        raise_core("", e);
    }
    for (const auto& w : built->warnings)
        if (PyErr_WarnEx(PyExc_RuntimeWarning, w.c_str(), 1) != 0) throw py::error_already_set();
    return PySystem::from_core(std::move(built->system));
}

}  // namespace

void bind_solvate(py::module_& m) {
    m.def("solvate", &solvate, py::arg("system"), py::arg("solvent") = "O", py::arg("density") = py::none(),
          py::arg("count") = py::none(), py::arg("clearance") = 2.0, py::arg("neutralize").noconvert() = true,
          py::arg("ions") = py::make_tuple("[Na+]", "[Cl-]"), py::arg("seed") = py::none(), doc::solvate);
}

}  // namespace zelt::py_api
