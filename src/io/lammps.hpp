// LAMMPS input for a system with the engine's force field: a data file
// (atom_style full, the topology and every coefficient) and an input file
// that sets the styles, reads the data file and runs nothing. Comments in
// the data file name what LAMMPS does not keep, for zelt to read back
// (io/lammps_data.hpp): each type's force-field label in Masses, each bond
// type's order in Bond Coeffs, and after each Atoms line the atom's residue
// name as one word (blanks and control characters made "_") and, when it
// is not 0, its formal charge ("# acetate -1").
//
// The engine's terms map onto LAMMPS styles (units real):
// - bonds: harmonic, K = k/2 (LAMMPS's energy K (r - r0)²);
// - angles: the general form K (C0 + C1 cos θ + C2 cos 2θ) is cosine/squared
//   with K' = 2 C2 K and θ0; the linear form K (1 + cos θ) is cosine; the
//   trigonal, fourfold and axial forms K/n² (1 - cos nθ) are tabulated every
//   0.1° in a table file beside the data file (spline-interpolated by
//   LAMMPS; energies agree to about 1e-9 relative);
// - torsions: harmonic, K = V/2, d = -cos(nφ0), n;
// - inversions: umbrella, the centre first and the out-of-plane atom last,
//   ω0 = 0 for C/N/O, the group-15 ω0 otherwise;
// - non-bonded: lj/mdf with the inner cutoff at 0.9 · cutoff, whose taper is
//   the engine's switching polynomial; σ = x_ij / 2^(1/6), ε = D_ij; every
//   type pair is written; special_bonds lj 0 0 1 (1-2 and 1-3 pairs
//   excluded, 1-4 pairs in full);
// - electrostatics, when asked, with the stored charges and the same
//   exclusions (special_bonds coul 0 0 1): coul/dsf with the damping α
//   (exactly the engine's damped shifted force sum), or coul/long with
//   kspace_style ewald or pppm at the requested accuracy (LAMMPS's relative
//   RMS force accuracy), overlaid on lj/mdf with the same cutoff.
#pragma once

#include <string>

#include "core/records.hpp"
#include "core/result.hpp"

namespace zelt {

// Electrostatics of the input: none, coul/long with kspace_style ewald or
// pppm, or coul/dsf.
enum class LammpsCoulomb { none, ewald, pppm, dsf };

struct LammpsOptions {
    double cutoff = 6.0;  // Å
    LammpsCoulomb coulomb = LammpsCoulomb::none;
    double accuracy = 1e-5;  // kspace accuracy of ewald and pppm
    double dsf_alpha = 0.2;  // Å⁻¹, the damping of coul/dsf
    // How the input file's read_data names the data file, and how the data
    // file names the angle table file.
    std::string data_reference = "system.data";
    std::string table_reference = "system.data.angles";
};

struct LammpsText {
    std::string data;
    std::string input;
    std::string tables;  // the angle tables; empty when no angle needs one
};

// Where the angle tables of a data file go: beside it, its name + ".angles".
std::string lammps_table_path(const std::string& data_path);

// Both texts. Fails for a system without atoms, a cell of zero (or not
// finite) volume, a cutoff that is not a positive finite number, positions
// or charges that are not finite, an atom without force-field parameters,
// electrostatics with no charged atom, an accuracy outside (0, 1) or a
// damping that is not a positive finite number.
Result<LammpsText> lammps_text(const System& system, const LammpsOptions& options);

// The name by which an input file at `input_path` reads `data_path`: the
// data file's own name when both are in the same directory (LAMMPS is run
// there), else its absolute path.
std::string lammps_data_reference(const std::string& data_path, const std::string& input_path);

// Writes both files, and the angle table file when an angle needs one
// (temporary files renamed into place, so a failure leaves none
// half-written). Content failures come back without an
// operating-system error number; file failures with it and `failed_path`.
// The options' cutoff and electrostatics are used; the references are made
// from the paths.
Status write_lammps(const System& system, const std::string& data_path, const std::string& input_path,
                    LammpsOptions options, std::string* failed_path = nullptr);

}  // namespace zelt
