#include "python/engine.hpp"

#include <algorithm>
#include <cmath>

#include "forcefield/energy.hpp"
#include "forcefield/relax.hpp"
#include "core/cell.hpp"
#include "python/arguments.hpp"
#include "python/errors.hpp"

#include <fmt/format.h>

namespace py = pybind11;

namespace zelt::py_api {

namespace ff = forcefield;

ff::System typed_engine(Result<ff::System>&& built) {
    if (!built) throw ValueError(built.error());
    return std::move(built).value();
}

ff::System isolated_engine(const MoleculeTemplate& tmpl) {
    System alone;
    alone.atoms = tmpl.atoms;
    alone.bonds = tmpl.bonds;
    alone.cell = Cell::open();
    return typed_engine(as_periodic_uff_system(alone));
}

void check_typed(Result<ff::System>&& built) { (void)typed_engine(std::move(built)); }

ff::ForceEvaluator make_evaluator(std::uint64_t num_threads) {
    return unwrap_or_raise(ff::ForceEvaluator::create(num_threads), "Force evaluation failed: ");
}

void check_cutoff(double cutoff) {
    if (auto st = ff::check_cutoff(cutoff); !st) throw ValueError(st.error());
}

namespace {

void check_periodic_input(const System& system) {
    check_finite_positions(system.atoms);
    if (!system.atoms.empty()) check_periodic_cell(system.cell.matrix);
}

}  // namespace

ff::System periodic_engine(const System& system) {
    check_periodic_input(system);
    const Mat3 reduced = reduced_basis(system.cell.matrix);
    if (reduced == system.cell.matrix) return typed_engine(as_periodic_uff_system(system));
    System view = System::from_cell(reduced);
    view.atoms = system.atoms;
    view.bonds = system.bonds;
    return typed_engine(as_periodic_uff_system(view));
}

void relax_periodic(System& system, const ff::UffOptimizer& settings, const std::string& prefix) {
    // Refusals first, with the engine's own view of the cell.
    check_electrostatics(periodic_engine(system), settings.coulomb, settings.cutoff);
    const Mat3 original = system.cell.matrix;
    const Mat3 reduced = reduced_basis(original);
    if (reduced != original) system.set_cell(reduced);
    const Status st = relax_system_in_place(system, settings);
    if (reduced != original) system.set_cell(original);
    if (!st) raise_core(prefix, st.error());
}

ff::CoulombSettings coulomb_settings(const py::handle& coulomb, double accuracy) {
    ff::CoulombSettings out;
    if (coulomb.is_none()) return out;
    if (!py::isinstance<py::str>(coulomb))
        throw py::type_error("coulomb must be None, 'ewald', 'pme' or 'dsf', not '" +
                             py::str(py::type::handle_of(coulomb).attr("__name__")).cast<std::string>() + "'");
    const std::string name = coulomb.cast<std::string>();
    const auto method = ff::parse_coulomb_method(name);
    if (!method || *method == ff::CoulombMethod::none)
        throw ValueError("coulomb must be None, 'ewald', 'pme' or 'dsf', not '" + name + "'");
    out.method = *method;
    if (!(accuracy >= ff::finest_accuracy && accuracy < 1.0))
        throw ValueError(fmt::format("coulomb_accuracy must lie between {} and 1, not {}", ff::finest_accuracy, accuracy));
    out.accuracy = accuracy;
    if (auto st = ff::check_evaluation({out, false}); !st) throw ValueError(st.error());
    return out;
}

void check_charged(const ff::System& engine) {
    for (const ff::Atom& a : engine.atoms())
        if (a.charge != 0.0) return;
    throw ValueError("electrostatics need charges, and every atom's charge is 0 (assign_charges or set_charges "
                     "gives them)");
}

void check_electrostatics(const ff::System& engine, const ff::CoulombSettings& coulomb, double cutoff) {
    if (coulomb.method == ff::CoulombMethod::none) return;
    check_charged(engine);
    double net = 0.0;
    for (const ff::Atom& a : engine.atoms()) net += a.charge;
    const Cell& cell = engine.cell();
    if (!cell.periodic) return;
    const Vec3 w = ff::cell_widths(cell);
    const double half = 0.5 * std::min({w[0], w[1], w[2]});
    if (cutoff > half)
        throw ValueError(fmt::format("with electrostatics the cutoff ({} Å) must not exceed half the cell's shortest "
                                     "width ({:.4f} Å): the real-space sum takes the nearest image of each pair",
                                     cutoff, half));
    if (std::fabs(net) > 1e-6 && coulomb.method != ff::CoulombMethod::dsf) {
        const std::string text = fmt::format(
            "the system has a net charge of {:+.6g} e; the periodic sum adds a uniform neutralising background", net);
        if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) != 0) throw py::error_already_set();
    }
}

std::vector<std::string> atom_types(const ff::System& engine) {
    std::vector<std::string> out;
    out.reserve(engine.atoms().size());
    for (const ff::Atom& a : engine.atoms()) out.push_back(a.uff_type.value);
    return out;
}

double engine_energy(ff::System& engine, double cutoff, std::uint64_t num_threads, const ff::CoulombSettings& coulomb) {
    check_electrostatics(engine, coulomb, cutoff);
    ff::ForceEvaluator ev = make_evaluator(num_threads);
    return ev.evaluate(engine, cutoff, ff::Evaluation{coulomb, false}).total;
}

py::dict engine_energy_terms(ff::System& engine, double cutoff, std::uint64_t num_threads,
                             const ff::CoulombSettings& coulomb) {
    check_electrostatics(engine, coulomb, cutoff);
    ff::ForceEvaluator ev = make_evaluator(num_threads);
    const ff::TermEnergies e = ff::evaluate_terms(engine, ev, cutoff, ff::Evaluation{coulomb, false});
    py::dict out;
    out["bond"] = e.bond;
    out["angle"] = e.angle;
    out["torsion"] = e.torsion;
    out["planarity"] = e.planarity;
    out["vdw"] = e.vdw;
    out["coulomb"] = e.coulomb;
    out["total"] = e.total;
    return out;
}

py::array_t<double> engine_forces(ff::System& engine, double cutoff, std::uint64_t num_threads,
                                  const ff::CoulombSettings& coulomb) {
    check_electrostatics(engine, coulomb, cutoff);
    ff::ForceEvaluator ev = make_evaluator(num_threads);
    ev.evaluate(engine, cutoff, ff::Evaluation{coulomb, false});
    return forces_array(engine, 1.0);
}

py::array_t<double> engine_stress(ff::System& engine, double cutoff, std::uint64_t num_threads,
                                  const ff::CoulombSettings& coulomb) {
    check_electrostatics(engine, coulomb, cutoff);
    ff::ForceEvaluator ev = make_evaluator(num_threads);
    const ff::EnergyTerms e = ev.evaluate(engine, cutoff, ff::Evaluation{coulomb, true});
    return stress_array(engine, e.virial);
}

py::array_t<double> stress_array(const ff::System& engine, const Mat3& virial, double scale) {
    const double factor = -scale / engine.cell().volume();
    py::array_t<double> out({py::ssize_t{3}, py::ssize_t{3}});
    double* p = out.mutable_data();
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) *p++ = factor * virial[a][b];
    return out;
}

py::array_t<double> forces_array(const ff::System& engine, double scale) {
    const auto atoms = engine.atoms();
    py::array_t<double> out({static_cast<py::ssize_t>(atoms.size()), py::ssize_t{3}});
    double* p = out.mutable_data();
    for (const auto& a : atoms) {
        *p++ = scale * a.force[0];
        *p++ = scale * a.force[1];
        *p++ = scale * a.force[2];
    }
    return out;
}

double cutoff_beyond(std::span<const Atom> atoms) {
    // No distance between two atoms exceeds the diagonal of their bounding box.
    Vec3 lo{0.0, 0.0, 0.0}, hi{0.0, 0.0, 0.0};
    for (std::size_t k = 0; k < atoms.size(); ++k) {
        const Vec3& p = atoms[k].position;
        for (int c = 0; c < 3; ++c) {
            if (!std::isfinite(p[c]))
                throw ValueError("atom " + std::to_string(k) + " has a position that is not a finite number");
            lo[c] = k == 0 ? p[c] : std::min(lo[c], p[c]);
            hi[c] = k == 0 ? p[c] : std::max(hi[c], p[c]);
        }
    }
    const double diagonal = std::sqrt(norm2(hi - lo));
    // Switching starts at 0.9 · cutoff = 1.8 · diagonal + 9 Å, past every pair.
    const double cutoff = 2.0 * diagonal + 10.0;
    if (!std::isfinite(cutoff)) throw ValueError("the atoms are too far apart for a finite cutoff");
    return cutoff;
}

}  // namespace zelt::py_api
