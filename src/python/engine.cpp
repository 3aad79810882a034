#include "python/engine.hpp"

#include <algorithm>
#include <cmath>

#include "forcefield/energy.hpp"
#include "forcefield/relax.hpp"
#include "core/cell.hpp"
#include "python/arguments.hpp"
#include "python/errors.hpp"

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
    check_periodic_input(system);
    check_typed(as_periodic_uff_system(system));
    const Mat3 original = system.cell.matrix;
    const Mat3 reduced = reduced_basis(original);
    if (reduced != original) system.set_cell(reduced);
    const Status st = relax_system_in_place(system, settings);
    if (reduced != original) system.set_cell(original);
    if (!st) raise_core(prefix, st.error());
}

std::vector<std::string> atom_types(const ff::System& engine) {
    std::vector<std::string> out;
    out.reserve(engine.atoms().size());
    for (const ff::Atom& a : engine.atoms()) out.push_back(a.uff_type.value);
    return out;
}

double engine_energy(ff::System& engine, double cutoff, std::uint64_t num_threads) {
    ff::ForceEvaluator ev = make_evaluator(num_threads);
    return ev.evaluate(engine, cutoff).total;
}

py::dict engine_energy_terms(ff::System& engine, double cutoff, std::uint64_t num_threads) {
    ff::ForceEvaluator ev = make_evaluator(num_threads);
    const ff::TermEnergies e = ff::evaluate_terms(engine, ev, cutoff);
    py::dict out;
    out["bond"] = e.bond;
    out["angle"] = e.angle;
    out["torsion"] = e.torsion;
    out["planarity"] = e.planarity;
    out["vdw"] = e.vdw;
    out["total"] = e.total;
    return out;
}

py::array_t<double> engine_forces(ff::System& engine, double cutoff, std::uint64_t num_threads) {
    ff::ForceEvaluator ev = make_evaluator(num_threads);
    ev.evaluate(engine, cutoff);
    return forces_array(engine, 1.0);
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
