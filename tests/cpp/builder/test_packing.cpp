/*
 * Tests for turning a recipe into a System with `Builder::build` and `Builder::build_recipe`. They
 * cover which box is chosen (a given cell over a density, a density over the default), contiguous
 * component copies with shifted bonds, lattice placement, and error messages, including that a
 * failed build keeps the previous system. They also cover size checks made before anything is
 * built, polymer chains, and templates and seeds derived from SMILES. The helpers build small
 * templates and recipes, and each test sets up its recipe fully before calling build.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "builder/packing.hpp"
#include "builder/random_pose.hpp"
#include "core/random.hpp"
#include "embed/embedding.hpp"

using namespace zelt;

namespace {

// Builds a one-atom template at the origin with charge 0.25 and no bonds, so its element is the
// only thing that differs between copies.
MoleculeTemplate single_atom(const char* element) {
    MoleculeTemplate t;
    t.atoms.push_back(Atom{"X", element, "XX", 0, 0, {0, 0, 0}, 0.25, 0});
    return t;
}

// A water-like three-atom template with two bonds.
MoleculeTemplate water() {
    // The O-H distances are 0.96 and sqrt(0.24² + 0.93²) ≈ 0.9605 Å, and the charges -0.8, 0.4 and
    // 0.4 sum to zero.
    MoleculeTemplate t;
    t.atoms = {Atom{"W", "O", "O", 0, 0, {0, 0, 0}, -0.8, 0}, Atom{"W", "H", "H", 1, 0, {0.96, 0, 0}, 0.4, 0},
               Atom{"W", "H", "H", 2, 0, {-0.24, 0.93, 0}, 0.4, 0}};
    // Bond pairs index into this template's own atom list; the build shifts them by the first atom
    // index of each copy.
    t.bonds = {{0, 1, 1.0}, {0, 2, 1.0}};
    return t;
}

// Leaves every other `ComponentConfig` field at its default, so SMILES input and polymer
// parameters have to be set by the caller.
ComponentConfig component(const std::string& name, ComponentRole role, std::optional<std::uint64_t> count) {
    ComponentConfig c;
    c.name = name;
    c.role = role;
    c.count = count;
    return c;
}

// Five waters and one argon give 16 atoms and 10 bonds, the counts the first test asserts. A
// `cell` of nullopt makes the build fall back to `density`.
Builder water_and_argon(std::optional<std::array<double, 3>> cell, double density) {
    Builder b;
    b.templates["water"] = water();
    b.templates["argon"] = single_atom("Ar");
    auto& r = b.ensure_recipe();
    r.system.cell_shape = cell;
    r.system.density = density;
    r.components.push_back(component("water", ComponentRole::Molecule, 5));
    r.components.push_back(component("argon", ComponentRole::Ion, std::nullopt));  // one copy
    return b;
}

// Converts each position to fractional coordinates by multiplying the row vector by the inverse
// cell (f_k = Σ_j x_j·inverse[j][k]). This works for skewed cells as well, and every value must
// lie in [0, 1).
void expect_inside(const System& s) {
    for (const auto& a : s.atoms)
        for (int k = 0; k < 3; ++k) {
            const double f = a.position[0] * s.cell.inverse[0][k] + a.position[1] * s.cell.inverse[1][k] +
                             a.position[2] * s.cell.inverse[2][k];
            EXPECT_GE(f, 0.0);
            EXPECT_LT(f, 1.0);
        }
}

}  // namespace

// The given 30 × 31 × 32 cell is used even though a density of 0.8 is also set, and the
// off-diagonal terms stay zero.
TEST(Packing, CellWinsOverDensityAndCopiesAreContiguous) {
    Builder b = water_and_argon(std::array<double, 3>{30, 31, 32}, 0.8);
    ASSERT_TRUE(b.build().ok());
    const System& s = *b.system;
    EXPECT_EQ(s.cell.matrix[0][0], 30.0);
    EXPECT_EQ(s.cell.matrix[1][1], 31.0);
    EXPECT_EQ(s.cell.matrix[2][2], 32.0);
    EXPECT_EQ(s.cell.matrix[0][1], 0.0);
    ASSERT_EQ(s.atoms.size(), 16u);
    ASSERT_EQ(s.bonds.size(), 10u);
    for (std::size_t i = 0; i < s.atoms.size(); ++i) {
        EXPECT_EQ(s.atoms[i].index, i);
        // Atoms 0-14 are the five waters of component 0, and atom 15 is the single argon of
        // component 1; residue names come from the component names.
        EXPECT_EQ(s.atoms[i].component_id, i < 15 ? 0u : 1u);
        EXPECT_EQ(s.atoms[i].residue_name, i < 15 ? "water" : "argon");
    }
    EXPECT_EQ(s.atoms[0].element, "O");
    EXPECT_EQ(s.atoms[1].charge, 0.4);
    EXPECT_EQ(s.atoms[15].element, "Ar");
    // The k-th copy's bonds are the template's shifted by 3k.
    for (std::size_t k = 0; k < 5; ++k) {
        // For copy k = 2 the bonds are (6, 7) and (6, 8): the template's (0, 1) and (0, 2) shifted
        // by 3k.
        EXPECT_EQ(s.bonds[2 * k], (Bond{3 * k, 3 * k + 1, 1.0}));
        EXPECT_EQ(s.bonds[2 * k + 1], (Bond{3 * k, 3 * k + 2, 1.0}));
    }
    expect_inside(s);
    // The stored templates are not changed by the build.
    EXPECT_EQ(b.templates["water"], water());
}

TEST(Packing, DensityGivesTheCubeAndStoresIt) {
    Builder b = water_and_argon(std::nullopt, 0.5);
    ASSERT_TRUE(b.build().ok());
    // Molar mass is 5 × 18.015 + 39.948 = 130.023 g/mol. The factor 0.602214076 converts g/cm³ to
    // amu per Å³, so the edge is cbrt(130.023 / 0.30111) ≈ 7.56 Å.
    const double mass = 5 * (15.999 + 2 * 1.008) + 39.948;
    const double edge = std::cbrt(mass / (0.5 * 0.602214076));
    ASSERT_TRUE(b.recipe->system.cell_shape);
    EXPECT_DOUBLE_EQ((*b.recipe->system.cell_shape)[0], edge);
    EXPECT_DOUBLE_EQ(b.system->cell.matrix[2][2], edge);
    // Later density changes have no effect: the stored cell wins.
    b.recipe->system.density = 2.0;
    ASSERT_TRUE(b.build().ok());
    EXPECT_DOUBLE_EQ(b.system->cell.matrix[0][0], edge);
    expect_inside(*b.system);
}

TEST(Packing, EmptyBoxes) {
    Builder b;
    b.ensure_recipe();
    // With neither a cell nor a density set, the build gives a 20 Å cube and does not write it
    // back into the recipe.
    ASSERT_TRUE(b.build().ok());
    EXPECT_TRUE(b.system->atoms.empty());
    EXPECT_EQ(b.system->cell.matrix, cubic_cell(20.0));
    EXPECT_FALSE(b.recipe->system.cell_shape);  // the default box is not stored

    Builder d;
    d.ensure_recipe().system.density = 1.0;
    ASSERT_TRUE(d.build().ok());
    // With density 1.0 and no atoms, the mass is zero, so the derived edge is 0. It is stored, and
    // the build still succeeds because there is nothing to place.
    EXPECT_EQ(*d.recipe->system.cell_shape, (std::array<double, 3>{0, 0, 0}));
    EXPECT_TRUE(d.system->atoms.empty());
}

TEST(Packing, LatticePointsOfSingleAtoms) {
    // The shaping step puts a lone atom sitting at the origin at (1, 0, 1):
    // after rotation it lies sqrt(2) Å from its lattice point.
    auto dist = [](const Vec3& a, const Vec3& b) {
        return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
    };
    Builder one;
    one.templates["a"] = single_atom("Ne");
    one.ensure_recipe().system.cell_shape = std::array<double, 3>{10, 12, 14};
    one.recipe->components.push_back(component("a", ComponentRole::Molecule, 1));
    ASSERT_TRUE(one.build().ok());
    // A single copy goes to the cell centre (5, 6, 7). The rotation leaves the atom's offset of
    // length sqrt(2) from that point unchanged.
    EXPECT_NEAR(dist(one.system->atoms[0].position, Vec3{5, 6, 7}), std::sqrt(2.0), 1e-9);

    // Nine copies take nine distinct centres of a 3 x 3 x 3 division.
    Builder nine = one;
    nine.recipe->components[0].count = 9;
    // A 9 Å cube divided 3 × 3 × 3 gives 3 Å subcells with centres at 1.5 + 3c. Nine copies must
    // land in nine different subcells out of the 27.
    nine.recipe->system.cell_shape = std::array<double, 3>{9, 9, 9};
    ASSERT_TRUE(nine.build().ok());
    std::set<std::array<int, 3>> cells;
    for (const auto& a : nine.system->atoms) {
        std::array<int, 3> c;
        Vec3 centre;
        for (int k = 0; k < 3; ++k) {
            // Flooring by the 3 Å subcell size recovers the subcell index. This relies on the atom
            // staying within 1.5 Å of its centre, which the sqrt(2) offset meets.
            c[k] = static_cast<int>(std::floor(a.position[k] / 3.0));
            centre[k] = 1.5 + 3.0 * c[k];
        }
        EXPECT_NEAR(dist(a.position, centre), std::sqrt(2.0), 1e-9);
        cells.insert(c);
    }
    EXPECT_EQ(cells.size(), 9u);
}

TEST(Packing, RepeatedBuildsDifferOnlyInPositions) {
    // No seed is set, so a second build on the same Builder draws new placements. The topology and
    // cell must repeat, but positions need not.
    Builder b = water_and_argon(std::array<double, 3>{25, 25, 25}, 0.0);
    ASSERT_TRUE(b.build().ok());
    const System first = *b.system;
    ASSERT_TRUE(b.build().ok());
    const System& second = *b.system;
    EXPECT_EQ(first.bonds, second.bonds);
    EXPECT_EQ(first.cell, second.cell);
    ASSERT_EQ(first.atoms.size(), second.atoms.size());
    bool moved = false;
    for (std::size_t i = 0; i < first.atoms.size(); ++i) {
        EXPECT_EQ(first.atoms[i].element, second.atoms[i].element);
        moved = moved || first.atoms[i].position != second.atoms[i].position;
    }
    EXPECT_TRUE(moved);
    // Rotations keep the shape: the O-H distance of every copy is the relaxed one.
    auto dist = [](const Vec3& a, const Vec3& b) {
        return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
    };
    // Atoms 0 and 1 are the oxygen and first hydrogen of copy 0. Their template distance is 0.96
    // Å, so a rotation that distorted the shape would fall outside 0.8-1.2.
    const double d0 = dist(first.atoms[0].position, first.atoms[1].position);
    EXPECT_GT(d0, 0.8);
    EXPECT_LT(d0, 1.2);
}

TEST(Packing, ZeroCountStillNeedsItsTemplate) {
    Builder b;
    b.ensure_recipe().system.cell_shape = std::array<double, 3>{10, 10, 10};
    // A count of zero still has to look up the template, so the build fails until one is
    // registered and then succeeds with no atoms.
    b.recipe->components.push_back(component("ghost", ComponentRole::Molecule, 0));
    auto st = b.build();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, "No template");
    b.templates["ghost"] = single_atom("C");
    ASSERT_TRUE(b.build().ok());
    EXPECT_TRUE(b.system->atoms.empty());
}

TEST(Packing, FailureMessagesAndThePreviousSystemSurvives) {
    Builder none;
    // A Builder that never called `ensure_recipe` fails with this message.
    EXPECT_EQ(none.build().error().message, "No recipe");

    Builder b = water_and_argon(std::array<double, 3>{20, 20, 20}, 0.0);
    ASSERT_TRUE(b.build().ok());
    const System before = *b.system;

    b.recipe->components.push_back(component("missing", ComponentRole::Molecule, 1));
    // On the cell path a missing template gives the bare "No template". Switching to the density
    // path below gives a message that names the component.
    EXPECT_EQ(b.build().error().message, "No template");
    b.recipe->system.cell_shape.reset();
    b.recipe->system.density = 1.0;
    EXPECT_EQ(b.build().error().message, "No template for missing");
    b.recipe->components.pop_back();

    b.templates["pe"] = water();
    b.recipe->components.push_back(component("pe", ComponentRole::Polymer, std::nullopt));
    // The density path reports the missing polymer parameters with the component's name; the cell
    // path reports only "No params".
    EXPECT_EQ(b.build().error().message, "No polymer params for pe");
    b.recipe->system.cell_shape = std::array<double, 3>{20, 20, 20};
    EXPECT_EQ(b.build().error().message, "No params");
    // A chain generator refusal passes through unchanged.
    PolymerParams bad;
    bad.degree = 2;
    bad.n_chains = 1;
    bad.head_index = 7;
    b.recipe->components.back().polymer_params = bad;
    // `head_index` 7 is outside the 3-atom water template used as the repeat unit, and the message
    // from the chain generator reaches the caller unchanged.
    EXPECT_EQ(b.build().error().message, "Head index 7 is out of range for a repeat unit of 3 atoms");

    ASSERT_TRUE(b.system);
    // None of the failed builds above replaced the system from the first successful build.
    EXPECT_EQ(b.system->atoms, before.atoms);
}

TEST(Packing, PolymerChainsAreCopiedPerChain) {
    Builder b;
    MoleculeTemplate unit;
    unit.atoms = {Atom{"P", "C", "C", 0, 0, {0, 0, 0}, 0, 0}, Atom{"P", "C", "C", 1, 0, {1.5, 0, 0}, 0, 0}};
    unit.bonds = {{0, 1, 1.0}};
    b.templates["pe"] = unit;
    b.ensure_recipe().system.cell_shape = std::array<double, 3>{40, 40, 40};
    PolymerParams p;
    p.degree = 4;
    p.n_chains = 3;
    // Polymers take their chain count from `n_chains`, so this 99 has no effect on the result.
    auto c = component("pe", ComponentRole::Polymer, 99);  // count is not read for polymers
    c.polymer_params = p;
    b.recipe->components.push_back(c);
    ASSERT_TRUE(b.build().ok());
    // No leaving atoms are set, so each chain keeps all 4 × 2 = 8 atoms. Its bonds are 4 within
    // units plus 3 joining them, giving 7.
    EXPECT_EQ(b.system->atoms.size(), 3u * 8u);
    EXPECT_EQ(b.system->bonds.size(), 3u * 7u);
    // Atoms 8-15 form the second chain. Residue ids count units from 1 within each chain, so atom
    // 8 is in unit 1 and atom 15 in unit 4.
    EXPECT_EQ(b.system->atoms[8].residue_id, 1u);
    EXPECT_EQ(b.system->atoms[15].residue_id, 4u);
}

TEST(Packing, NoPlacementIntoADegenerateBox) {
    // A zero width along x cannot hold any copy. Because no earlier build succeeded, the system is
    // still empty after the failure.
    Builder b = water_and_argon(std::array<double, 3>{0, 10, 10}, 0.0);
    auto st = b.build();
    ASSERT_FALSE(st.ok());
    EXPECT_FALSE(b.system);
}

TEST(Packing, RotationHelper) {
    const Vec3 p{1.0, -2.0, 0.5};
    for (double u : {0.0, 0.3, 0.99}) {
        const Vec3 q = RandomRotation(u, 1 - u, u / 2)(p);
        // |p|² = 1 + 4 + 0.25 = 5.25, and a rotation must preserve it for each triple of uniforms
        // tried.
        EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2], 5.25, 1e-12);
    }
}

TEST(Packing, CountsThatCannotFitAreRefusedBeforeAnythingIsBuilt) {
    MoleculeTemplate methane = single_atom("C");
    // A carbon plus four hydrogens makes a 5-atom template, so atom totals below are 5 × copies.
    for (int k = 0; k < 4; ++k) methane.atoms.push_back(Atom{"X", "H", "XX", 0, 0, {1.0 * k, 1, 0}, 0, 0});
    MoleculeTemplate markers;
    markers.atoms = {Atom{"P", "R", "XX", 0, 0, {0, 0, 0}, 0, 0}, Atom{"P", "R", "XX", 1, 0, {1, 0, 0}, 0, 0}};
    const auto polymer = [](std::uint64_t chains, std::uint64_t degree) {
        auto c = component("p", ComponentRole::Polymer, std::nullopt);
        PolymerParams p;
        p.degree = degree;
        p.n_chains = chains;
        p.head_index = 0;
        p.tail_index = 1;
        c.polymer_params = p;
        return c;
    };
    struct Case {
        ComponentConfig c;
        const char* message;
    };
    const Case cases[] = {
        {component("w", ComponentRole::Molecule, std::uint64_t{1} << 32),
         "Component w would need 21474836480 atoms (4294967296 copies of 5 atoms), more than fit in memory"},
        {component("w", ComponentRole::Ion, UINT64_MAX),
         "Component w would need 92233720368547758075 atoms (18446744073709551615 copies of 5 atoms), more than fit "
         "in memory"},
        {polymer(1, std::uint64_t{1} << 63),
         "Component p would need 18446744073709551616 atoms (1 chain of 9223372036854775808 units of 2 atoms), more "
         "than fit in memory"},
        // The chain is generated even when none is placed.
        {polymer(0, std::uint64_t{1} << 63),
         "Component p would need 18446744073709551616 atoms (0 chains of 9223372036854775808 units of 2 atoms), more "
         "than fit in memory"},
        {polymer(UINT64_MAX, UINT64_MAX),
         "Component p would need 680564733841876926852962238568698216450 atoms (18446744073709551615 chains of "
         "18446744073709551615 units of 2 atoms), more than fit in memory"},
    };
    // Each oversized case is run on both the cell path and the density path. In every run the
    // earlier successful system must survive the refusal.
    for (const bool by_density : {false, true}) {
        for (const auto& c : cases) {
            Builder b = water_and_argon(std::array<double, 3>{20, 20, 20}, 0.0);
            ASSERT_TRUE(b.build().ok());
            const System before = *b.system;
            b.templates["w"] = methane;
            b.templates["p"] = markers;
            if (by_density) {
                b.recipe->system.cell_shape.reset();
                b.recipe->system.density = 1.0;
            }
            b.recipe->components.push_back(c.c);
            auto st = b.build();
            ASSERT_FALSE(st.ok()) << c.message;
            EXPECT_EQ(st.error().message, c.message);
            EXPECT_EQ(b.system->atoms, before.atoms);
        }
    }
}

TEST(Packing, ComponentsThatFitAloneMayNotFitTogether) {
    // With a pretend memory of a megabyte, each of two components takes a
    // little over half of it.
    const std::uint64_t memory = 1'000'000;
    // Using the assumption of 5 × sizeof(Atom) bytes per copy, one more than half the budget's
    // worth of copies puts each component just over 500,000 bytes. Either fits alone, but the two
    // together do not.
    const std::uint64_t copies = memory / 2 / (5 * sizeof(Atom)) + 1;
    MoleculeTemplate methane = single_atom("C");
    for (int k = 0; k < 4; ++k) methane.atoms.push_back(Atom{"X", "H", "XX", 0, 0, {1.0 * k, 1, 0}, 0, 0});
    Builder b;
    b.templates["a"] = methane;
    b.templates["b"] = methane;
    b.ensure_recipe().system.cell_shape = std::array<double, 3>{20, 20, 20};
    b.recipe->components.push_back(component("a", ComponentRole::Molecule, copies));
    ASSERT_TRUE(check_component_sizes(*b.recipe, b.templates, memory).ok());
    b.recipe->components.push_back(component("b", ComponentRole::Molecule, copies));
    auto st = check_component_sizes(*b.recipe, b.templates, memory);
    ASSERT_FALSE(st.ok());
    // The check keeps a running total across components and names the component at which the total
    // first exceeds the budget.
    EXPECT_EQ(st.error().message, "The components up to b would need " + std::to_string(2 * 5 * copies) +
                                      " atoms together, more than fit in memory");
    // Four times the copies do not fit alone.
    b.recipe->components.back().count = 4 * copies;
    // A single component over the whole budget is reported on its own, with its copy breakdown,
    // rather than as a running total.
    EXPECT_EQ(check_component_sizes(*b.recipe, b.templates, memory).error().message,
              "Component b would need " + std::to_string(20 * copies) + " atoms (" + std::to_string(4 * copies) +
                  " copies of 5 atoms), more than fit in memory");
    // A component that cannot be built ends the check: the build reports it.
    b.recipe->components.insert(b.recipe->components.begin(), component("ghost", ComponentRole::Molecule, 1));
    // The unbuildable "ghost" component placed first stops the size check with success, so the
    // error comes from the build instead.
    EXPECT_TRUE(check_component_sizes(*b.recipe, b.templates, memory).ok());
    EXPECT_EQ(b.build().error().message, "No template");
}

namespace {

ComponentConfig smiles_component(const std::string& name, ComponentRole role, const std::string& smiles,
                                 std::optional<std::uint64_t> count) {
    ComponentConfig c = component(name, role, count);
    // Setting `input.smiles` lets `build_recipe` derive the template itself instead of reading it
    // from `b.templates`.
    c.input.smiles = smiles;
    return c;
}

ComponentConfig smiles_polymer(const std::string& name, const std::string& smiles, std::uint64_t degree,
                               std::uint64_t chains) {
    ComponentConfig c = smiles_component(name, ComponentRole::Polymer, smiles, std::nullopt);
    PolymerParams p;
    p.degree = degree;
    p.n_chains = chains;
    // A straight conformation is chosen for every SMILES polymer here; the default conformation is
    // not exercised.
    p.conformation = ChainConformation::Straight;
    c.polymer_params = p;
    return c;
}

}  // namespace

TEST(RecipeBuild, SmilesComponentsAndPolymerAttachmentsFromTheRecipeAlone) {
    Builder b;
    auto& r = b.ensure_recipe();
    r.system.cell_shape = std::array<double, 3>{30, 30, 30};
    r.components.push_back(smiles_component("water", ComponentRole::Molecule, "O", 4));
    r.components.push_back(smiles_polymer("pe", "*CC*", 3, 2));
    // `build_recipe` writes the derived templates into `b.templates` and the resolved polymer
    // indices back into the recipe.
    ASSERT_TRUE(b.build_recipe().ok());

    ASSERT_EQ(b.templates.count("water"), 1u);
    // "O" gives three atoms, so the hydrogens have been added to the oxygen.
    EXPECT_EQ(b.templates.at("water").atoms.size(), 3u);
    // The markers of *CC* leave at the junctions; the carbons bonded to them
    // are head and tail.
    const PolymerParams& p = *b.recipe->components[1].polymer_params;
    const auto& unit = b.templates.at("pe").atoms;
    ASSERT_TRUE(p.head_index && p.tail_index && p.head_leaving_index && p.tail_leaving_index);
    EXPECT_EQ(unit[*p.head_index].element, "C");
    EXPECT_EQ(unit[*p.tail_index].element, "C");
    EXPECT_NE(*p.head_index, *p.tail_index);
    EXPECT_EQ(unit[*p.head_leaving_index].element, "R");
    EXPECT_EQ(unit[*p.tail_leaving_index].element, "R");
    // Four waters, then two chains of three CH2CH2 units capped by hydrogens.
    EXPECT_EQ(b.system->atoms.size(), 4u * 3u + 2u * (3u * 6u + 2u));
    for (const auto& a : b.system->atoms) EXPECT_NE(a.element, "R");

    // Leaving atoms written in the recipe are kept; head and tail are resolved again.
    Builder given;
    given.ensure_recipe().system.cell_shape = std::array<double, 3>{30, 30, 30};
    auto pe = smiles_polymer("pe", "*CC*", 2, 1);
    // A leaving index written in the recipe is kept, while the head and tail are still resolved.
    // The resolved values must match the first build's.
    pe.polymer_params->head_leaving_index = 4;
    given.recipe->components.push_back(pe);
    ASSERT_TRUE(given.build_recipe().ok());
    const PolymerParams& q = *given.recipe->components[0].polymer_params;
    EXPECT_EQ(q.head_leaving_index, 4u);
    EXPECT_EQ(q.head_index, p.head_index);
    EXPECT_EQ(q.tail_leaving_index, p.tail_leaving_index);
}

TEST(RecipeBuild, SeededBuildsRepeatAndEachSmilesHasItsOwnStream) {
    auto seeded = [](std::optional<std::uint64_t> builder_seed, bool water_known) {
        Builder b;
        b.seed = builder_seed;
        auto& r = b.ensure_recipe();
        r.system.cell_shape = std::array<double, 3>{25, 25, 25};
        // The recipe's seed 11 is used whenever `Builder::seed` is unset, so builds with no
        // builder seed repeat each other.
        r.system.seed = 11;
        if (water_known) b.templates["water"] = water();
        r.components.push_back(smiles_component("water", ComponentRole::Molecule, "O", 3));
        r.components.push_back(smiles_component("ethanol", ComponentRole::Molecule, "CCO", 2));
        EXPECT_TRUE(b.build_recipe().ok());
        return b;
    };
    const Builder a = seeded(std::nullopt, false), again = seeded(std::nullopt, false);
    EXPECT_EQ(a.system->atoms, again.system->atoms);
    // The builder's seed wins over the recipe's.
    EXPECT_EQ(seeded(11, false).system->atoms, a.system->atoms);
    EXPECT_NE(seeded(12, false).system->atoms, a.system->atoms);
    // Component 1's embedding draws from its own stream, whether or not
    // component 0 needed one.
    const auto own = parse_smiles("CCO", derive_seed(11, smiles_seed_stream + 1));
    ASSERT_TRUE(own.ok());
    EXPECT_EQ(a.templates.at("ethanol").atoms, own->atoms);
    EXPECT_EQ(seeded(std::nullopt, true).templates.at("ethanol").atoms, own->atoms);
}

TEST(RecipeBuild, FailuresNameTheStepWithTheDetailAsCause) {
    struct Case {
        ComponentConfig component;
        std::string message, cause;
    };
    const Case cases[] = {
        {smiles_component("ring", ComponentRole::Molecule, "C1CC", 1), "Failed to parse SMILES for ring",
         parse_smiles("C1CC").error().message},
        {smiles_polymer("hh", "[H][H]", 2, 1), "Failed to resolve polymer indices for hh",
         "No heavy atoms found in template"},
        {smiles_component("gas", ComponentRole::Molecule, "[Ar]", 1), "Build failed",
         "Cannot place 1 molecules in a box of 0 x 10 x 10 Å"},
    };
    for (const auto& c : cases) {
        Builder b;
        // The zero-width box is shared by every case. The first two fail before any placement, and
        // only "[Ar]" reaches placement and fails there.
        b.ensure_recipe().system.cell_shape = std::array<double, 3>{0, 10, 10};
        b.recipe->components.push_back(c.component);
        auto st = b.build_recipe();
        ASSERT_FALSE(st.ok()) << c.message;
        EXPECT_EQ(st.error().message, c.message);
        ASSERT_TRUE(st.error().cause) << c.message;
        EXPECT_EQ(st.error().cause->message, c.cause);
        EXPECT_FALSE(b.system);
    }
    Builder none;
    auto st = none.build_recipe();
    ASSERT_FALSE(st.ok());
    // Without a recipe, `build_recipe` still wraps the error under "Build failed", with "No
    // recipe" as its cause.
    EXPECT_EQ(st.error().message, "Build failed");
    ASSERT_TRUE(st.error().cause);
    EXPECT_EQ(st.error().cause->message, "No recipe");
}
