// Module initialisation: the worker pool first, then the classes, the version
// attribute and the module functions, in that order.
#include <pybind11/pybind11.h>

#include "core/pool.hpp"
#include "python/analysis.hpp"
#include "python/analysis_state.hpp"
#include "python/arguments.hpp"
#include "python/builder.hpp"
#include "python/charges.hpp"
#include "python/errors.hpp"
#include "python/molecule.hpp"
#include "python/region.hpp"
#include "python/signatures.hpp"
#include "python/solvate.hpp"
#include "python/system.hpp"
#include "python/system_arrays.hpp"
#include "python/system_exchange.hpp"
#include "python/system_geometry.hpp"
#include "python/system_relax.hpp"
#include "python/system_energy.hpp"

namespace py = pybind11;
using namespace zelt;

PYBIND11_MODULE(_zelt, m) {
    pool::init_at_import();

    py::options options;
    options.disable_function_signatures();
    py_api::register_exception_translators();

    // Classes, in this order: Builder, System (with the methods that other
    // files add to it), Molecule, Region.
    py_api::bind_builder(m);
    auto system = py_api::bind_system(m);
    py_api::bind_system_exchange(system);
    py_api::bind_system_arrays(system);
    py_api::bind_system_relax(system);
    py_api::bind_system_geometry(system);
    py_api::bind_system_energy(system);
    py_api::bind_system_charges(system);
    (void)system;
    py_api::bind_molecule(m);
    py_api::bind_region(m);

    m.attr("__version__") = "0.9.0";

    // Module functions, in this order: compute_rdf, compute_msd, build_system,
    // solvate, from_ase, from_rdkit.
    py_api::bind_analysis(m);
    py_api::bind_build_system(m);
    py_api::bind_solvate(m);
    py_api::bind_exchange_functions(m);

    // The compiled side of the analysis objects of the Python package.
    py_api::bind_analysis_state(m);

    // The compiled side of zelt.Calculator.
    py_api::bind_force_field(m);

    // For tests and benchmarks: the size of the process-wide pool.
    m.def("_pool_threads", [] { return pool::global_thread_count(); });

    // Every function and method, once all are registered: argument errors
    // as one sentence, uninitialised objects refused.
    py_api::install_argument_checks(m);

    py_api::expose_method_signatures(m);
}
