// Recipes: the description of a system to build, as read from a YAML file
// (io/recipe_reader) or set up in memory by the builder.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "builder/region.hpp"
#include "core/result.hpp"
#include "forcefield/charges.hpp"

namespace zelt {

enum class ComponentRole { Polymer, Molecule, Ion };

struct InputSource {
    std::optional<std::string> smiles;
    std::optional<std::string> file;    // a structure file (relative to the recipe's folder), read at build time
    std::optional<std::string> format;  // its format when the extension does not say it
};

// How the chains of a polymer component are laid out: random coils grown in
// the box (the default), or the straight row of translated units.
enum class ChainConformation { RandomWalk, Straight };

// The relative configuration of the backbone stereocentres of consecutive
// units (builder/tacticity.hpp): all the same (isotactic), alternating
// (syndiotactic), or random with a given share of same-hand (meso) dyads.
enum class Tacticity { Isotactic, Syndiotactic, Atactic };

// The order of a copolymer's repeat units along each chain
// (builder/chain_sequence.hpp).
enum class SequenceKind { Block, Alternating, Random, Gradient };

// The distribution of chain degrees of a component with a dispersity.
enum class DegreeDistribution { SchulzZimm, LogNormal };

struct PolymerParams {
    std::uint64_t degree = 0;    // repeat units per chain
    std::uint64_t n_chains = 0;  // number of chains
    std::optional<std::uint64_t> head_index;
    std::optional<std::uint64_t> tail_index;
    std::optional<std::uint64_t> head_leaving_index;
    std::optional<std::uint64_t> tail_leaving_index;
    ChainConformation conformation = ChainConformation::RandomWalk;
    // Absent: each unit takes either hand at random (or the hand its SMILES
    // writes, in every unit).
    std::optional<Tacticity> tacticity;
    std::optional<double> meso_fraction;  // of an atactic chain's dyads (absent: 0.5)
    // A copolymer: its repeat units as SMILES (two or more; the component's
    // input names none then) and their order along each chain, with the
    // share of each unit (random) or the length of each block (block).
    std::vector<std::string> units;
    std::optional<SequenceKind> sequence;
    std::vector<double> fractions;
    std::vector<std::uint64_t> block_lengths;
    // Chain degrees drawn with this dispersity (Mw/Mn) about `degree`, the
    // number average; absent: every chain of `degree` units.
    std::optional<double> dispersity;
    DegreeDistribution distribution = DegreeDistribution::SchulzZimm;
    // End groups in place of the hydrogen caps: SMILES fragments with one
    // attachment point ("*C", "*O", "*C(C)(C)C#N"), at the first unit's head
    // and the last unit's tail.
    std::optional<std::string> head_group, tail_group;
};

struct ComponentConfig {
    std::string name;
    ComponentRole role = ComponentRole::Molecule;
    InputSource input;
    std::optional<std::uint64_t> count;
    std::optional<PolymerParams> polymer_params;
    // The partial charges of the component's molecules (forcefield/charges.hpp):
    // absent, the system's model, else the charges the molecule comes with
    // (its formal charges from SMILES, its file's charges).
    std::optional<ChargeModel> charges;
    // Where the atoms of every copy must lie: all of them hold (a region
    // with chosen atoms holds only those).
    std::vector<Region> regions;
    // In place of a count: the copies that make this concentration (mol/L)
    // in the volume of the component's regions (the cell's where it has
    // none), or this share of the whole system's mass. The build works out
    // the count, writes it into `count` and says what it chose.
    std::optional<double> molarity;
    std::optional<double> mass_fraction;
    // A fixed component: one copy whose atoms stay as given (neither relaxed
    // nor turned nor wrapped); everything else packs around them. With a
    // position, the atoms' mean is moved there; with an orientation (a
    // rotation matrix, rows applied to the template's coordinates about
    // their mean), they are turned first.
    bool fixed = false;
    std::optional<Vec3> position;
    std::optional<Mat3> orientation;
    // A fixed system's atoms keep their own residue names (other copies are
    // named after their component).
    bool own_residue_names = false;
};

struct SystemConfig {
    double density = 0.0;                              // g/cm3
    std::optional<std::array<double, 3>> cell_shape;  // Å along x, y, z
    std::optional<Mat3> cell_vectors;                  // a triclinic cell (rows a, b, c, Å): wins over cell_shape
    std::optional<double> temperature;                // carried, read by no operation
    std::optional<double> tolerance;                  // Å between heavy atoms of different molecules (absent: 2.0)
    std::optional<std::uint64_t> seed;                // reproducible builds (absent: the operating system's randomness)
    std::optional<ChargeModel> charges;               // of every component that names none
};

struct Recipe {
    SystemConfig system;
    std::vector<ComponentConfig> components;

    // Reading, defined with the YAML reader in io/recipe_reader.cpp.
    // Reads and checks a recipe file. Failures: "Failed to read recipe file:
    // {path}" (cause: the operating system's error) and "Failed to parse YAML
    // in recipe: {path}" (cause: the reader's or the schema's detail).
    static Result<Recipe> from_yaml(const std::string& path);

    // The schema check alone; the error is the detailed reader message. Every
    // key must be one the schema lists at its place: another is refused with
    // its line and column and the nearest valid key ("unknown key 'cout' at
    // line 4, column 5; did you mean 'count'?").
    static Result<Recipe> from_yaml_text(std::string_view text);
};

inline constexpr double default_packing_tolerance = 2.0;  // Å

}  // namespace zelt
