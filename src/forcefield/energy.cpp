#include "forcefield/energy.hpp"

#include <cmath>

#include <fmt/format.h>

#include "forcefield/interactions.hpp"

namespace zelt::forcefield {

Status check_cutoff(double cutoff) {
    if (!(cutoff > 0.0 && std::isfinite(cutoff)))
        return fail(fmt::format("cutoff must be a positive finite number of Å, got {}", cutoff));
    return Ok{};
}

double planarity_energy(const System& system) {
    const auto atoms = system.atoms();
    const Cell& cell = system.cell();
    double energy = 0.0;
    for (const auto& p : system.topology().planar) {
        const Vec3& rc = atoms[p.c].position;
        const Vec3& r1 = atoms[p.first].position;
        const auto term = planarity_term(cell.distance_vector(r1, rc), cell.distance_vector(atoms[p.second].position, r1),
                                         cell.distance_vector(atoms[p.third].position, r1));
        if (term) energy += term->energy;
    }
    return energy;
}

TermEnergies evaluate_terms(System& system, ForceEvaluator& evaluator, double cutoff) {
    const EnergyTerms e = evaluator.evaluate(system, cutoff);
    TermEnergies out;
    out.bond = e.bond;
    out.angle = e.angle;
    out.planarity = planarity_energy(system);
    out.torsion = e.torsion - out.planarity;
    out.vdw = e.vdw;
    out.total = e.total;
    return out;
}

}  // namespace zelt::forcefield
