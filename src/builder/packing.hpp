// The packing builder: copies of component templates placed on a shuffled
// lattice of box points with uniformly random orientations, turned and
// shifted where they would overlap; polymer chains grown as random coils.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "builder/recipe.hpp"
#include "core/progress.hpp"
#include "core/records.hpp"
#include "core/result.hpp"

namespace zelt {

// One chain of the last build: its component, its degree, the repeat unit
// of each of its units (an index into the component's units; 0 for a
// homopolymer), its atoms [first_atom, first_atom + atoms) and the first
// atom of each unit (an end group's atoms count with the unit they cap).
struct ChainRecord {
    std::string component;
    std::uint64_t degree = 0;
    std::vector<std::uint8_t> sequence;
    std::size_t first_atom = 0;
    std::size_t atoms = 0;
    std::vector<std::size_t> unit_starts;
};

struct Builder {
    std::optional<Recipe> recipe;
    std::optional<System> system;                         // the last successful build
    std::map<std::string, MoleculeTemplate> templates;   // by template name
    // Regions given with a template: those of every component of that name
    // that gives none itself.
    std::map<std::string, std::vector<Region>> template_regions;
    std::vector<std::string> warnings;                    // what the last build could not do as asked
    std::vector<std::string> notes;                       // what the last build chose (counts from concentrations)
    std::optional<std::uint64_t> seed;                    // wins over the recipe's system.seed
    std::vector<ChainRecord> chains;                      // the polymer chains of the last build, in order

    // The seed of a reproducible build: the builder's own, else the
    // recipe's; none for a build from the operating system's randomness.
    std::optional<std::uint64_t> effective_seed() const;

    // The recipe, created empty (density 0, no cell, no components) if absent.
    Recipe& ensure_recipe();

    // Packs the recipe's components into a periodic orthorhombic box. All
    // failures come before the previous system is touched. A density-driven
    // box is stored as the recipe's cell_shape. With a seed the placement
    // draws from stream `packing_seed_stream` of it and the templates are
    // relaxed serially, so the same inputs give the same coordinates bit for
    // bit whatever the size of the worker pool. The phases (templates
    // relaxed, chain units grown, molecules placed, overlap relief and melt
    // compression steps) are counted on `progress`; when its listener asks
    // to stop, the build fails with `stopped_failure` and the previous
    // system is kept.
    Status build(Progress& progress = Progress::none());

    // The whole build of the recipe as written, with the failing step's
    // message on top and its detail as the cause:
    // - the template of each component that gives SMILES and has none yet,
    //   all collected before any is added (of two components with the same
    //   name the later wins); with a seed, component k's embedding draws from
    //   stream `smiles_seed_stream + k`, whatever other templates are known.
    //   Failure: "Failed to parse SMILES for {name}"; counted on `progress`
    //   as the phase "embedding SMILES";
    // - the attachment points of each polymer component given by SMILES,
    //   written back into its parameters (leaving atoms given in the recipe
    //   are kept). Failure: "Failed to resolve polymer indices for {name}";
    // - `build()`. Failure: "Build failed".
    // Templates added and indices resolved before a failure are kept.
    Status build_recipe(Progress& progress = Progress::none());
};

// Streams of a build's seed (derive_seed): the placement, and the SMILES
// embedding of component k at smiles_seed_stream + k.
inline constexpr std::uint64_t packing_seed_stream = 0;
inline constexpr std::uint64_t smiles_seed_stream = 1;
// The makeup (degrees, sequences) of the chains of component k.
inline constexpr std::uint64_t chain_makeup_seed_stream = std::uint64_t{1} << 40;

// Every component whose template (and chain parameters) can be found, in
// order, then all of them together: a copy count or a chain length whose
// atoms cannot fit in `memory` bytes is refused, naming the component and the
// atoms it would need. The first component that cannot be built ends the
// check (the build reports it). `Builder::build` runs this first, with the
// memory the process can use, so that such counts are refused before
// anything is allocated or walked for them.
Status check_component_sizes(const Recipe& recipe, const std::map<std::string, MoleculeTemplate>& templates,
                             std::uint64_t memory);

// Cube edge (Å) holding `mass` (u) at `density` (g/cm3).
double cube_edge_for_density(double mass, double density);

}  // namespace zelt
