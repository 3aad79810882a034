// LAMMPS input for a system with the engine's force field: a data file
// (atom_style full, the topology and every coefficient) and an input file
// that sets the styles, reads the data file and runs nothing.
//
// The engine's terms map one to one onto LAMMPS styles (units real):
// - bonds: harmonic, K = k/2 (LAMMPS's energy K (r - r0)²);
// - angles: harmonic, K = k/2, θ0 in degrees;
// - torsions: harmonic, K = V/2, d = -cos(nπ), n;
// - non-bonded: lj/mdf with the inner cutoff at 0.9 · cutoff, whose taper is
//   the engine's switching polynomial; σ = x_ij / 2^(1/6), ε = D_ij; every
//   type pair is written; special_bonds lj 0 0 0.5 are the exclusions;
// - planarity (20 h², h the centre's height over the plane of its three
//   neighbours): no LAMMPS style measures h, so each centre gets three
//   umbrella impropers (ω0 = 0, the centre first, each neighbour in turn
//   last) whose constants give 20 h² for small deflections of the centre's
//   ideal trigonal geometry (rest bond lengths, 120°): there the umbrella
//   angle ω of every improper is h · (1/r1 + 1/r2 + 1/r3) to first order,
//   and K (1 - cos ω) ≈ K ω² / 2.
#pragma once

#include <string>

#include "core/records.hpp"
#include "core/result.hpp"

namespace zelt {

struct LammpsOptions {
    double cutoff = 6.0;   // Å
    bool coulomb = false;  // overlay coul/long with pppm
    // How the input file's read_data names the data file.
    std::string data_reference = "system.data";
};

struct LammpsText {
    std::string data;
    std::string input;
};

// Both texts. Fails for a system without atoms, a cell of zero (or not
// finite) volume, a cutoff that is not a positive finite number, positions
// or charges that are not finite, an atom without force-field parameters,
// and coulomb with no charged atom.
Result<LammpsText> lammps_text(const System& system, const LammpsOptions& options);

// The name by which an input file at `input_path` reads `data_path`: the
// data file's own name when both are in the same directory (LAMMPS is run
// there), else its absolute path.
std::string lammps_data_reference(const std::string& data_path, const std::string& input_path);

// Writes both files (temporary files renamed into place, so a failure
// leaves neither half-written). Content failures come back without an
// operating-system error number; file failures with it and `failed_path`.
Status write_lammps(const System& system, const std::string& data_path, const std::string& input_path,
                    double cutoff, bool coulomb, std::string* failed_path = nullptr);

}  // namespace zelt
