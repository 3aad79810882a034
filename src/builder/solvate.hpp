// Solvation: a periodic system (a solute, a slab, a polymer melt) kept as it
// is while the rest of its cell is filled with solvent molecules, with
// counter-ions that bring the net charge to zero. Built on the packing
// builder: the system is a fixed component, the cell (triclinic allowed) the
// builder's cell, the clearance its tolerance.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "builder/packing.hpp"
#include "core/progress.hpp"
#include "core/records.hpp"
#include "core/result.hpp"

namespace zelt {

struct SolvateOptions {
    // The solvent: a molecule given as it is, else one made from SMILES.
    std::string solvent_smiles = "O";
    std::optional<MoleculeTemplate> solvent;
    // How much solvent, one of them or neither: molecules in all, counter-
    // ions included, or the solvent's density (g/cm³) in the free volume.
    // Neither: water at 1.0 g/cm³; another solvent needs one of them.
    std::optional<double> density;
    std::optional<std::uint64_t> count;
    double clearance = default_packing_tolerance;  // Å between heavy atoms of different molecules
    bool neutralize = true;
    std::array<std::string, 2> ions{"[Na+]", "[Cl-]"};  // SMILES of the cation and the anion
    std::optional<std::uint64_t> seed;
};

inline constexpr double water_density = 1.0;  // g/cm³

// What a solvation will place, worked out before anything is built.
struct SolvationPlan {
    MoleculeTemplate solvent;               // as given or embedded, residue "SOL"
    std::array<MoleculeTemplate, 2> ions;   // cation, anion as embedded
    std::array<std::string, 2> ion_names;   // their residue names ("NA", "CL")
    std::array<int, 2> ion_charges{};       // their net formal charges (e)
    std::uint64_t solvent_molecules = 0;
    std::array<std::uint64_t, 2> ion_counts{};  // cations, anions
    long long net_charge = 0;               // of the solute, rounded (e); 0 when not neutralized
    double free_volume = 0.0;               // Å³: the cell less the solute's van der Waals spheres
};

// Checks the system and the options and works out the molecules to place.
// Refusals, one sentence each: a system without periodicity, a non-finite
// position, a SMILES that cannot be parsed (named), a solvent that is empty,
// charged or has attachment points, ions that are not a cation and an anion,
// a negative or non-finite density or clearance, a density and a count
// together, no amount for a solvent other than water, a net charge that is
// not whole (within 0.01 e) or that the ions cannot cancel, a count or a
// density with room for fewer molecules than the counter-ions.
//
// Net charge: the sum of the atoms' partial charges when any is non-zero,
// else of their formal charges. Each counter-ion replaces one solvent
// molecule. From a density the molecules are density × free volume ×
// 0.602214076 / solvent mass, rounded to the nearest whole number, the free
// volume being the cell's less the union of the solute atoms' van der Waals
// spheres (builder/excluded_volume.hpp).
Result<SolvationPlan> plan_solvation(const System& solute, const SolvateOptions& options);

struct Solvated {
    System system;
    SolvationPlan plan;
    std::vector<std::string> warnings;  // the builder's: a cell too full for the clearance
};

// Places what the plan holds: the solute's atoms and bonds first, exactly as
// given (positions not wrapped; names, types, charges and component numbers
// kept; the solvent and the ions are the next components), then the
// solvent molecules (residue "SOL"), then the cations and the anions
// (residue their element symbol upper-cased, or their formula for ions of
// several atoms), in the solute's cell. With a seed the result is the same
// bit for bit on every run. A build failure comes as the builder's, after
// "Solvation failed"; a cell too full for the clearance is no failure but a
// warning.
Result<Solvated> build_solvation(const System& solute, SolvationPlan plan, const SolvateOptions& options,
                                 Progress& progress = Progress::none());

// plan_solvation, then build_solvation.
Result<Solvated> solvate(const System& solute, const SolvateOptions& options, Progress& progress = Progress::none());

// Seed streams of a solvation's SMILES embeddings (solvent, cation, anion).
inline constexpr std::uint64_t solvate_seed_stream = 1u << 20;

}  // namespace zelt
