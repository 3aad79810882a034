// Energies and forces of a system outside the optimizer: one evaluation,
// with the planarity restraints reported apart from the torsions.
#pragma once

#include "core/result.hpp"
#include "forcefield/forces.hpp"
#include "forcefield/system.hpp"

namespace zelt::forcefield {

// Energies by term, kcal/mol. `torsion` holds the torsions alone and
// `planarity` the restraints of the sp2 centres, which an `EnergyTerms`
// counts with the torsions; `total` is the evaluation's total (bond + angle
// + torsion + planarity + vdw up to rounding).
struct TermEnergies {
    double bond = 0.0;
    double angle = 0.0;
    double torsion = 0.0;
    double planarity = 0.0;
    double vdw = 0.0;
    double total = 0.0;
};

// A cutoff must be a positive finite number of Å.
Status check_cutoff(double cutoff);

// The planarity energy of the system at its current positions; forces are
// not touched.
double planarity_energy(const System& system);

// One evaluation by `evaluator` (forces written into the atoms) with the
// energies split by term.
TermEnergies evaluate_terms(System& system, ForceEvaluator& evaluator, double cutoff);

}  // namespace zelt::forcefield
