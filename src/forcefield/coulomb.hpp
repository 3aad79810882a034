// Electrostatics of the engine: the methods, their settings, and the choice
// of the Ewald splitting parameter and reciprocal cut-off from an accuracy.
//
// Every method sums k q_i q_j / r over the pairs the Lennard-Jones term
// counts: pairs one or two bonds apart are left out, pairs three bonds apart
// count in full (one exclusion rule everywhere, Topology::exclusions). Only
// atoms that take part in the non-bonded term (Topology::lj_members) carry
// their charge into it; an atom left out of every term carries none.
//
// - ewald, pme: in a periodic cell the Ewald sum, split with a Gaussian of
//   width 1/α. Real space: k q_i q_j erfc(αr)/r for the pairs within the
//   non-bonded cutoff (nearest image); reciprocal space: EwaldSum (ewald) or
//   the particle-mesh grid (pme); the self energy -k α/√π Σ q_i²; every
//   excluded pair gets -k q_i q_j erf(αr)/r at its nearest-image distance,
//   whatever that distance, so that it takes no part in the sum at all; and
//   a cell with net charge Q gets the energy of a uniform neutralising
//   background, -k π Q² / (2 V α²). Without periodicity both mean the plain
//   Coulomb sum k q_i q_j / r over every counted pair, without cutoff (the
//   limit of the Ewald sum for an isolated system in vacuum).
// - dsf: the damped shifted force sum of Fennell and Gezelter (J. Chem.
//   Phys. 124, 234104 (2006)) with damping α and cut-off Rc = the non-bonded
//   cutoff, for every counted pair within Rc (periodic or not):
//     k q_i q_j [erfc(αr)/r - erfc(αRc)/Rc + (erfc(αRc)/Rc² + 2α/√π exp(-α²Rc²)/Rc)(r - Rc)],
//   whose energy and force both vanish at Rc, plus for every charged atom the
//   self term -k q_i² (erfc(αRc)/Rc + α/√π (1 + exp(-α²Rc²))). An excluded
//   pair within Rc gets the same damped pair less its bare k q_i q_j / r, so
//   that, as in the Ewald sum, its own interaction is taken out of the sum
//   rather than only left out of the pair loop. These are the energies of
//   LAMMPS's coul/dsf with special_bonds coul 0 0 1 (which keeps excluded
//   pairs in its list with weight 0 and takes their 1/r off), except that
//   LAMMPS evaluates erfc by a polynomial fit (relative error up to about
//   1e-7) where the engine uses the exact function.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/cell.hpp"
#include "core/result.hpp"

namespace zelt::forcefield {

// k = 1 / (4π ε0) in kcal/mol·Å/e² (the value of LAMMPS's "real" units).
inline constexpr double coulomb_constant = 332.06371;

enum class CoulombMethod { none, ewald, pme, dsf };

// "none", "ewald", "pme", "dsf" (exactly these words); anything else gives nothing.
std::optional<CoulombMethod> parse_coulomb_method(std::string_view name);
std::string_view coulomb_method_name(CoulombMethod method);

struct CoulombSettings {
    CoulombMethod method = CoulombMethod::none;
    // Ewald and PME: the RMS error of the force on an atom, relative to the
    // force between two unit charges 1 Å apart (k · 1 e² / 1 Å²), which the
    // real-space cutoff and the reciprocal sum are chosen to meet together:
    // each part is held to part_accuracy (the two errors are independent,
    // so their RMS sum stays within the accuracy).
    double accuracy = 1e-5;
    // DSF: the damping parameter α (1/Å).
    double dsf_alpha = 0.2;
    // Ewald and PME: the splitting parameter α (1/Å); 0 chooses it from the
    // cutoff and the accuracy (ewald_alpha) at every evaluation.
    double ewald_alpha = 0.0;
};

// The accuracy each of the real-space and reciprocal parts is held to:
// accuracy / √2.
inline double part_accuracy(double accuracy) { return accuracy * 0.7071067811865476; }

// The finest accuracy taken: near the rounding of the sums themselves, and
// already a grid of several hundred points along each vector of a small box.
inline constexpr double finest_accuracy = 1e-10;

// Whether the settings can be used: accuracy in [finest_accuracy, 1), dsf_alpha and
// ewald_alpha finite and not negative. Names the offending field.
Status check_coulomb(const CoulombSettings& settings);

// The Ewald splitting parameter for a real-space cutoff rc (Å), an accuracy
// as in CoulombSettings, and a system of N atoms (`atoms`) with
// Σ q_i² = sum_q2 (e²) in a cell of volume `volume` (Å³).
//
// Kolafa and Perram (Mol. Simul. 9, 351 (1992)) estimate the RMS error of
// the real-space force over the N atoms from the terms beyond rc as
//     ΔF_real = 2 k Σq² exp(-α² rc²) / √(N rc V).
// Setting ΔF_real = accuracy · k gives α = √(-ln x) / rc with
// x = accuracy √(N rc V) / (2 Σq²). Where x >= 1 (so few or so weak charges
// that any α meets the accuracy) α = (1.35 - 0.15 ln(accuracy)) / rc. N is
// every atom of the system and these are the choices LAMMPS makes, so that
// the same cutoff and accuracy give the same α. No charge or no atom gives 0.
double ewald_alpha(double cutoff, double accuracy, std::size_t atoms, double sum_q2, double volume);

// Kolafa and Perram's estimate of the RMS error of the reciprocal-space
// force over N atoms when the sum along a lattice direction stops at index
// kmax (k up to 2π kmax / width, `width` the cell's width across that
// direction):
//     ΔF_rec = 2 k Σq² α / width · √(1 / (π kmax N)) · exp(-(π kmax / (α width))²).
double ewald_reciprocal_error(int kmax, double width, double alpha, std::size_t atoms, double sum_q2);

// The smallest kmax >= 1 whose ewald_reciprocal_error is at most
// accuracy · k (at most 1 << 20; no charge gives 1).
int ewald_kmax(double width, double alpha, double accuracy, std::size_t atoms, double sum_q2);

// The cell's width across each lattice direction (the distance between the
// faces spanned by the two other vectors): V / |b × c| and so on.
Vec3 cell_widths(const Cell& cell);

}  // namespace zelt::forcefield
