// Charge equilibration (QEq; Rappé and Goddard, J. Phys. Chem. 95, 3358
// (1991)), the charge model published with the Universal Force Field: the
// charges q that minimise
//
//   E(q) = Σ_i (χ_i q_i + ½ J_i q_i²) + Σ_{i<j} q_i q_j J_ij(r_ij)   (eV)
//
// with each molecule's charges (a molecule: atoms joined by bonds) summing to
// the sum of its formal charges, or, with QeqTotal::system, only the whole
// system's. χ_i is the atom's electronegativity and J_i = 2 · hardness its
// idempotential, from data/uff_qeq.tsv by the atom's force-field label.
//
// The pair term is the shielded Coulomb interaction
//
//   J_ij(r) = k · Tap(r) / (r³ + γ_ij⁻³)^(1/3),   γ_ij = √(γ_i γ_j),
//
// with k = 14.4 eV·Å (the value of LAMMPS's fix qeq/shielded, so that the
// two give the same charges for the same parameters). A molecule on its own
// takes every pair without cutoff or taper. In a periodic cell the pair
// term is summed over all periodic images in one of two ways:
//
// - QeqCoulomb::ewald and ::pme (the default): the same electrostatics as
//   the force field's, the shielded interaction split as
//       J_ij(r) = k / r + k [1 / (r³ + γ_ij⁻³)^(1/3) − 1 / r],
//   the first part summed by Ewald's method (real-space terms
//   k erfc(αr)/r within the cutoff, the reciprocal sum by EwaldSum or
//   PmeGrid, the self term −2kα/√π and the neutralising background
//   −kπ/(Vα²) in the matrix), the second, a shielding correction that falls
//   off as r⁻⁴, over the pairs within the cutoff. α and the reciprocal sum
//   are chosen for the accuracy asked (as CoulombSettings::accuracy) and
//   charges of RMS 1/√2 e, fixed before the solver starts so that the
//   coupling is one linear map.
// - QeqCoulomb::shielded: LAMMPS's fix qeq/shielded, the seventh-order
//   taper Tap(r) = 1 − 35x⁴ + 84x⁵ − 70x⁶ + 20x⁷ of x = r / cutoff applied
//   to the whole interaction, over every pair within the cutoff.
//
// Either way every pair within the cutoff across all periodic images is
// taken, an atom's own images included, however short the cell.
//
// The shielding γ_i (1/Å) comes from the QEq radius R_i: the QEq paper's
// Slater ns orbital of exponent ζ_i = λ (2n + 1) / (2 R_i), λ = 0.4913, n
// the period of the element, has the self-repulsion c_n ζ_i k at zero
// separation (c_1 = 5/8, c_2 = 93/256, c_3 = 793/3072, ...), and γ_i is set
// so that the shielded interaction of two like atoms at zero separation,
// k γ_i, equals it — but never more than J_i: γ_i = min(c_n ζ_i, J_i / k).
// Only hydrogen reaches the bound (its Slater value would be 17.9 eV against
// J_H = 13.9 eV); with it every pair of atoms i, j has J_ij(r) ≤ √(J_i J_j)
// at all distances, so two atoms close together cannot lower the energy
// without bound. In LAMMPS's parameter file the same model reads: chi = χ_i,
// eta = J_i = 2 · hardness (its energy is χq + ½ηq²), gamma = γ_i.
//
// The solver is a preconditioned conjugate-gradient method on the subspace
// of fixed sums (each molecule's sum, or the system's): the coupling
// Σ_j J_ij q_j is applied from a list of pairs made once per call, the
// preconditioner is 1/J_i with each molecule's weighted mean removed, and
// at the end each sum is set exactly to its formal total.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"
#include "core/result.hpp"

namespace zelt {

namespace forcefield {

struct UffParams;

// One row of the charge-equilibration table: the UFF label it belongs to,
// the electronegativity χ (eV), the hardness (eV, half the idempotential J
// of the QEq paper) and the QEq radius R (Å).
struct QeqParams {
    std::string_view label;
    double chi;
    double hardness;
    double radius;
};

// The rows in the order of uff_params_table() (generated from data/uff_qeq.tsv).
std::span<const QeqParams> uff_qeq_table();

// The QEq row of a UFF parameter row (the row at the same position), or
// nullptr when `row` is not a row of uff_params_table() or its QEq row has a
// hardness or radius that is not positive.
const QeqParams* qeq_params(const UffParams* row);

// The Coulomb constant of the pair term, eV·Å.
inline constexpr double qeq_coulomb_constant = 14.4;
// The QEq paper's scale between the QEq radius and the Slater exponent.
inline constexpr double qeq_slater_lambda = 0.4913;

// The period of the element (1 for H and He, ... 7 from Fr); 0 for 0 and
// numbers above 118.
int element_period(std::uint64_t atomic_number);

// γ_i (1/Å) of a QEq row for an atom of the given element (see above).
double qeq_gamma(const QeqParams& params, std::uint64_t atomic_number);

// The taper at distance r for a cutoff: 1 at 0, 0 from the cutoff on, with
// zero first, second and third derivatives at both ends.
double qeq_taper(double r, double cutoff);

// J_ij(r) in eV per e²: k · Tap(r) / (r³ + (γ_i γ_j)^(-3/2))^(1/3); without
// taper when `cutoff` is not finite (0 from the cutoff on otherwise).
double shielded_coulomb(double r, double gamma_i, double gamma_j, double cutoff);

// The coupling of the charges through the pair term: another kernel (a
// lattice sum, say) can take the place of the shielded pairs by
// implementing this.
class QeqCoupling {
public:
    virtual ~QeqCoupling() = default;
    // out_i = Σ_j ∂²E/∂q_i∂q_j over the pair term: each atom's interaction
    // with every other atom and with its own periodic images (eV per e).
    // `out` is overwritten; x and out have one entry per atom.
    virtual void apply(std::span<const double> x, std::span<double> out) = 0;
};

// The linear problem: per atom χ (eV), J (eV, > 0) and group; per group the
// sum its charges must have (e). Groups are numbered from 0, each with at
// least one atom.
struct QeqProblem {
    std::vector<double> chi;
    std::vector<double> idempotential;
    std::vector<std::uint32_t> group;
    std::vector<double> group_total;
    // Whether the groups are molecules (named "molecule g, from atom a" in a
    // failure, with its first atom a) or the whole system.
    bool molecules = true;
    std::vector<std::uint64_t> first_atom;  // per group
    // Appended to the failure for want of a minimum: which atoms are closest.
    std::string closest;
    // The preconditioner, optionally by blocks: block b holds the atoms
    // block_atoms[block_start[b] .. block_start[b + 1]) (every atom in one
    // block, a block within one group) and the inverse of an approximation
    // of their part of the matrix, m × m row by row, the blocks' inverses
    // one after another in block_inverse. Without blocks: 1/J_i.
    std::vector<std::size_t> block_start;
    std::vector<std::uint32_t> block_atoms;
    std::vector<double> block_inverse;
};

struct QeqSolution {
    std::vector<double> charges;
    std::uint64_t iterations = 0;  // products with the coupling after the first
    double residual = 0.0;         // final projected gradient over the starting one
};

// Minimises E on the subspace of the group sums, to a projected gradient
// below `tolerance` times that at the start (the charges spread evenly over
// each group). Fails, naming a group, when the energy has no minimum there
// (a direction of non-positive curvature is met) or when `max_iterations`
// products do not reach the tolerance, or when the blocks do not cover
// the atoms.
Result<QeqSolution> solve_qeq(const QeqProblem& problem, QeqCoupling& coupling, double tolerance,
                              std::uint64_t max_iterations);

// E(q) (eV) of charges for a problem and its coupling.
double qeq_energy(const QeqProblem& problem, QeqCoupling& coupling, std::span<const double> charges);

}  // namespace forcefield

// Which sums the charges keep.
enum class QeqTotal {
    molecule,  // each molecule's charges sum to its atoms' formal charges
    system,    // only the whole system's (LAMMPS's fix qeq)
};

// How the pair term of a periodic cell is summed (see above).
enum class QeqCoulomb { shielded, ewald, pme };

struct QeqOptions {
    QeqTotal total = QeqTotal::molecule;
    double cutoff = 10.0;       // Å: the real-space cutoff (the taper's end) in a periodic cell
    QeqCoulomb coulomb = QeqCoulomb::pme;
    double accuracy = 1e-5;     // Ewald and PME: relative accuracy, as CoulombSettings::accuracy
    double tolerance = 1e-10;   // on the projected gradient, relative to the start
    std::uint64_t max_iterations = 2000;
    // A molecule on its own keeps the values of its pairs when it has at
    // most this many (8 bytes each), and works them out again at every
    // product otherwise, so that memory stays linear in the atoms.
    std::size_t stored_pairs = std::size_t{1} << 24;
};

// The equilibrated charge of every atom (e), in atom order. The atoms are
// typed as the force field types them (element, bonds, formal charge).
// Fails, changing nothing, for an option out of range (a cutoff or
// tolerance that is not a positive finite number, an accuracy outside
// [1e-10, 1), no iterations), a bond
// naming an atom the system does not have, an atom the force field cannot
// type, a position that is not finite, a periodic cell without volume, two
// atoms less than 0.01 Å apart, or a problem the solver cannot balance.
Result<std::vector<double>> qeq_charges(const System& system, const QeqOptions& options = {});
// A molecule (or several) on its own, without periodicity.
Result<std::vector<double>> qeq_charges(const MoleculeTemplate& molecule, const QeqOptions& options = {});
// Atoms and bonds (naming atoms by position) in a cell, periodic or open.
Result<std::vector<double>> qeq_charges(std::span<const Atom> atoms, std::span<const Bond> bonds, const Cell& cell,
                                        const QeqOptions& options = {});

// E(q) (eV) of the given charges (one per atom) under the same model; fails
// as qeq_charges does before its solver runs, or when the count is wrong.
Result<double> qeq_energy(const System& system, std::span<const double> charges, const QeqOptions& options = {});
Result<double> qeq_energy(const MoleculeTemplate& molecule, std::span<const double> charges,
                          const QeqOptions& options = {});

}  // namespace zelt
