// The loops of force evaluation over ranges of terms, shared by the serial
// and the parallel path. Each adds the forces of its terms into `f` (three
// numbers per atom, or per grid slot for the non-bonded loop) and returns
// the sum of their energies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "forcefield/interactions.hpp"
#include "forcefield/system.hpp"
#include "spatial/cell_grid.hpp"

namespace zelt::forcefield::detail {

// With `virial` not null each also adds its terms' virial W_ab = Σ d_a f_b
// there (nine numbers, row-major), d the minimum-image position of each atom
// of a term relative to one of its atoms and f the force on it. `f` may
// start at atom `origin`: it then holds atoms origin, origin + 1, ...
// (every atom of the terms must be among them).
double bond_range(const System& s, const ForceLimits& limits, std::size_t begin, std::size_t end, double* f,
                  double* virial = nullptr, std::size_t origin = 0);
double angle_range(const System& s, std::size_t begin, std::size_t end, double* f, double* virial = nullptr,
                   std::size_t origin = 0);
double torsion_range(const System& s, std::size_t begin, std::size_t end, double* f, double* virial = nullptr,
                     std::size_t origin = 0);
double inversion_range(const System& s, std::size_t begin, std::size_t end, double* f, double* virial = nullptr,
                       std::size_t origin = 0);

// What a pair loop adds beside the Lennard-Jones term: the Coulomb pairs of
// `kernel` with the charges `charge` (per grid slot for the grid's loop, per
// atom for the listed pairs), and whether to sum the virial. Its sums go to
// `out`: out[0] the Coulomb energy, out[1 .. 9] the virial (when asked),
// both added to what is there.
struct PairExtras {
    CoulombKernel kernel = CoulombKernel::none;
    CoulombConstants constants;
    const double* charge = nullptr;
    bool virial = false;
    double* out = nullptr;

    bool any() const { return kernel != CoulombKernel::none || virial; }
};

// f.template operator()<K>() for the kernel's value K: the one switch of
// the pair loops templated on their Coulomb kernel.
template <class F>
decltype(auto) with_coulomb_kernel(CoulombKernel kernel, F&& f) {
    switch (kernel) {
        case CoulombKernel::ewald: return f.template operator()<CoulombKernel::ewald>();
        case CoulombKernel::dsf: return f.template operator()<CoulombKernel::dsf>();
        case CoulombKernel::plain: return f.template operator()<CoulombKernel::plain>();
        case CoulombKernel::none: break;
    }
    return f.template operator()<CoulombKernel::none>();
}

// Pairs whose first slot lies in [begin, end) of a grid built from the
// system's non-bonded members with the same cutoff. Returns the
// Lennard-Jones energy; `extras` adds the Coulomb pairs within the cutoff
// (charges per grid slot) and the virial. Without extras the loop is the
// Lennard-Jones loop alone, as fast as before there were any.
double non_bonded_range(const System& s, const spatial::CellGrid& grid, double cutoff, const ForceLimits& limits,
                        std::size_t begin, std::size_t end, double* f, const PairExtras& extras = {});

// The plain Coulomb sum k q_i q_j / r over every pair of `charged` (atom
// indices, increasing) whose first atom is at a position in [begin, end),
// excluded pairs left out, without cutoff or periodicity: the electrostatics
// of a system without periodicity beside the grid. Adds into `f` (per atom)
// and `virial` (when not null), returns the energy.
double open_coulomb_range(const System& s, std::span<const std::uint32_t> charged, std::span<const double> charge,
                          std::size_t begin, std::size_t end, double* f, double* virial);

// The correction of every excluded pair i < j of `charged` whose first atom
// is at a position in [begin, end), at its nearest-image distance: kernel
// ewald -k q_i q_j erf(αr)/r at any distance; kernel dsf the damped shifted
// pair less the bare k q_i q_j / r, within the cutoff (constants.cutoff).
// `charge` is per atom. Adds into `f` (per atom) and `virial` (when not
// null), returns the energy.
double excluded_coulomb_range(const System& s, std::span<const std::uint32_t> charged,
                              std::span<const double> charge, CoulombKernel kernel, const CoulombConstants& constants,
                              std::size_t begin, std::size_t end, double* f, double* virial);

// Adds a per-slot force array of the grid to the atoms' forces.
void add_slot_forces(System& s, const spatial::CellGrid& grid, const double* slot_f);

// Adds a per-atom force array to the atoms' forces.
void add_to_atoms(System& s, const double* f);

}  // namespace zelt::forcefield::detail
