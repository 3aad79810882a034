/*
 * Checks region_volume and resolve_concentration_counts against hand-worked numbers. Volumes are
 * measured for boxes, spheres, cylinders, ellipsoids, planes and their combinations, in a cubic
 * and a triclinic cell, periodic and not. The counts tests give a recipe, one copy mass per
 * component in recipe order, and a cell. They then check the count written into each component and
 * the note returned for it, and on a refusal they check the message and that no count changed.
 * Small helpers return modified copies of a Region or ComponentConfig so each case table stays a
 * single expression.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "builder/concentration.hpp"

using namespace zelt;

namespace {

constexpr double pi = std::numbers::pi;

// Closed forms used as the expected values below.
double sphere_volume(double r) { return 4.0 / 3.0 * pi * r * r * r; }

// The smaller piece of a sphere of radius r cut off by a plane at distance
// r − h from its centre.
double cap_volume(double r, double h) { return pi * h * h * (3.0 * r - h) / 3.0; }

// Takes the Region by value and returns the changed copy, so it can wrap a Region::sphere(...)
// call inside a case table; a region with atoms set is left out of the volume, as the cases show.
Region with_atoms(Region r, std::vector<std::uint64_t> atoms) {
    r.atoms = std::move(atoms);
    return r;
}

// Same pattern as with_atoms, for a query string; such a region is also left out of the volume.
Region with_query(Region r, std::string query) {
    r.atom_query = std::move(query);
    return r;
}

// With periodicity off, only the part of the shape inside the cell counts, and nothing comes in
// through the opposite face.
Region not_periodic(Region r) {
    r.periodic = false;
    return r;
}

// 27000 Å³, the whole-cell volume most expected values start from.
const Cell cube30 = Cell::cube(30.0);
// Upper triangular, so its volume is 30 · 30 · 30, and z runs along c alone.
const Cell skewed = Cell::from_matrix(Mat3{{{30, 0, 0}, {10, 30, 0}, {5, 8, 30}}});

// One row of AnalyticVolumes: the regions measured together in one cell and the expected volume in
// Å³.
struct VolumeCase {
    const char* name;
    const Cell* cell;
    // An empty list measures the whole cell. Several regions count only where all hold, as the
    // expected values show: the 20 Å box beside the outside of the box from 10 to 30 gives 8000 −
    // 1000.
    std::vector<Region> regions;
    double expected;
    // Relative: multiplied by the expected volume in the check at the end of the test.
    double relative_tolerance;
};

}  // namespace

TEST(RegionVolume, AnalyticVolumes) {
    // Closed-form results must match to 1e-9 relative. Results that region_volume estimates must
    // match to 0.2 %; the next test calls these estimates.
    const double exact = 1e-9, estimated = 2e-3;
    const Vec3 mid{15, 15, 15};
    // Worked values for the less plain rows. The oblique plane keeps x + y + z < 10, a corner
    // tetrahedron of 10³/6. The lens of two spheres of radius 8 whose centres are 6 apart is π(4·8
    // + 6)(16 − 6)²/12. In the skewed cell, z rises along c alone, so cutting at z = 10 leaves two
    // thirds (18000) and the box from z = 0 to 15 takes half (13500).
    const std::vector<VolumeCase> cases = {
        {"no region", &cube30, {}, 27000.0, exact},
        {"box", &cube30, {Region::box({5, 5, 5}, {15, 20, 25})}, 10.0 * 15.0 * 20.0, exact},
        // Periodic, the box's part past x = 0 comes in at x = 25..30, and it
        // spans z; not periodic, only its part in the cell counts.
        {"box past the cell's faces", &cube30, {Region::box({-5, 0, 0}, {10, 30, 40})}, 15.0 * 30.0 * 30.0, exact},
        {"box past the cell's faces, not periodic", &cube30, {not_periodic(Region::box({-5, 0, 0}, {10, 30, 40}))},
         10.0 * 30.0 * 30.0, exact},
        {"box one period away", &cube30, {Region::box({40, 0, 0}, {50, 30, 30})}, 10.0 * 30.0 * 30.0, exact},
        {"box apart from the cell, not periodic", &cube30, {not_periodic(Region::box({40, 0, 0}, {50, 30, 30}))}, 0.0,
         exact},
        {"outside a box", &cube30, {Region::box({5, 5, 5}, {15, 15, 15}, false)}, 27000.0 - 1000.0, exact},
        {"box without a box", &cube30,
         {not_periodic(Region::box({0, 0, 0}, {20, 20, 20})), not_periodic(Region::box({10, 10, 10}, {30, 30, 30}, false))},
         8000.0 - 1000.0, exact},
        {"box without a box, periodic", &cube30,
         {Region::box({0, 0, 0}, {20, 20, 20}), Region::box({10, 10, 10}, {30, 30, 30}, false)}, 8000.0 - 1000.0,
         estimated},
        {"two boxes taken away", &cube30,
         {not_periodic(Region::box({0, 0, 0}, {20, 20, 20}, false)),
          not_periodic(Region::box({10, 10, 10}, {30, 30, 30}, false))},
         27000.0 - 8000.0 - 8000.0 + 1000.0, exact},
        {"sphere", &cube30, {Region::sphere(mid, 8)}, sphere_volume(8), exact},
        {"outside a sphere", &cube30, {Region::sphere(mid, 8, false)}, 27000.0 - sphere_volume(8), exact},
        // Periodic, a sphere through a face is whole (its cap comes in at the
        // opposite face); not periodic, the cap is cut off.
        {"sphere through a face", &cube30, {Region::sphere({15, 15, 3}, 8)}, sphere_volume(8), exact},
        {"sphere through a face, not periodic", &cube30, {not_periodic(Region::sphere({15, 15, 3}, 8))},
         sphere_volume(8) - cap_volume(8, 5), estimated},
        {"outside a sphere through a face", &cube30, {Region::sphere({15, 15, 3}, 8, false)},
         27000.0 - sphere_volume(8), exact},
        {"sphere larger than the cell", &cube30, {Region::sphere(mid, 100)}, 27000.0, estimated},
        {"sphere one period away", &cube30, {Region::sphere({50, 15, 15}, 8)}, sphere_volume(8), exact},
        {"sphere apart from the cell, not periodic", &cube30, {not_periodic(Region::sphere({50, 15, 15}, 8))}, 0.0,
         exact},
        {"cylinder", &cube30, {Region::cylinder(mid, {0, 0, 1}, 5, 20)}, pi * 25.0 * 20.0, exact},
        {"oblique cylinder", &cube30, {Region::cylinder(mid, {1, 1, 1}, 3, 10)}, pi * 9.0 * 10.0, exact},
        {"cylinder through the cell", &cube30, {Region::cylinder(mid, {0, 0, 1}, 5, 100)}, pi * 25.0 * 30.0,
         estimated},
        {"cylinder through the cell, not periodic", &cube30, {not_periodic(Region::cylinder(mid, {0, 0, 1}, 5, 100))},
         pi * 25.0 * 30.0, estimated},
        {"outside a cylinder through the cell", &cube30, {Region::cylinder(mid, {0, 1, 0}, 5, 100, false)},
         27000.0 - pi * 25.0 * 30.0, estimated},
        {"ellipsoid", &cube30, {Region::ellipsoid(mid, {5, 7, 9})}, 4.0 / 3.0 * pi * 5 * 7 * 9, exact},
        {"ellipsoid across a corner", &cube30, {Region::ellipsoid({0, 0, 0}, {5, 7, 9})}, 4.0 / 3.0 * pi * 5 * 7 * 9,
         exact},
        {"plane normal to z", &cube30, {Region::plane({0, 0, 10}, {0, 0, 1})}, 30.0 * 30.0 * 20.0, exact},
        {"plane normal to z, other side", &cube30, {Region::plane({0, 0, 10}, {0, 0, 1}, false)}, 30.0 * 30.0 * 10.0,
         exact},
        {"plane normal to z, not periodic", &cube30, {not_periodic(Region::plane({0, 0, 10}, {0, 0, 1}))},
         30.0 * 30.0 * 20.0, exact},
        {"slab between two planes", &cube30,
         {Region::plane({0, 0, 5}, {0, 0, 1}), Region::plane({0, 0, 25}, {0, 0, 3}, false)}, 30.0 * 30.0 * 20.0, exact},
        {"oblique plane cutting a corner", &cube30, {Region::plane({10, 0, 0}, {1, 1, 1}, false)}, 1000.0 / 6.0, exact},
        {"plane apart from the cell", &cube30, {Region::plane({0, 0, 40}, {0, 0, 1})}, 0.0, exact},
        {"half a sphere", &cube30, {Region::sphere(mid, 8), Region::plane(mid, {0, 0, 1})}, sphere_volume(8) / 2.0,
         estimated},
        // A sphere on the floor of the cell, periodic: its upper half lies
        // above z = 0, its lower half comes in below z = 30.
        {"sphere on the floor below a plane", &cube30,
         {Region::sphere({15, 15, 0}, 8), Region::plane({0, 0, 15}, {0, 0, 1}, false)}, sphere_volume(8) / 2.0,
         estimated},
        {"sphere on the floor above a plane", &cube30,
         {Region::sphere({15, 15, 0}, 8), Region::plane({0, 0, 15}, {0, 0, 1})}, sphere_volume(8) / 2.0, estimated},
        {"sphere in a slab", &cube30, {not_periodic(Region::sphere(mid, 4)), Region::plane({0, 0, 5}, {0, 0, 1})},
         sphere_volume(4), exact},
        {"sphere in a slab, periodic", &cube30, {Region::sphere(mid, 4), Region::plane({0, 0, 5}, {0, 0, 1})},
         sphere_volume(4), estimated},
        {"sphere beyond a plane", &cube30, {not_periodic(Region::sphere(mid, 4)), Region::plane({0, 0, 20}, {0, 0, 1})},
         0.0, exact},
        {"lens of two spheres", &cube30, {Region::sphere(mid, 8), Region::sphere({15, 15, 21}, 8)},
         pi * (4.0 * 8.0 + 6.0) * (2.0 * 8.0 - 6.0) * (2.0 * 8.0 - 6.0) / 12.0, estimated},
        {"lens of two spheres across a face", &cube30, {Region::sphere({15, 15, 27}, 8), Region::sphere({15, 15, 3}, 8)},
         pi * (4.0 * 8.0 + 6.0) * (2.0 * 8.0 - 6.0) * (2.0 * 8.0 - 6.0) / 12.0, estimated},
        {"outside a box and a sphere", &cube30,
         {Region::box({0, 0, 0}, {5, 5, 5}, false), Region::sphere(mid, 8, false)},
         27000.0 - 125.0 - sphere_volume(8), estimated},
        {"shell between two spheres", &cube30, {Region::sphere(mid, 10), Region::sphere(mid, 6, false)},
         sphere_volume(10) - sphere_volume(6), estimated},
        {"regions of chosen atoms are left out", &cube30,
         {with_atoms(Region::sphere(mid, 8), {0, 2}), with_query(Region::plane(mid, {0, 0, 1}), "element O")},
         27000.0, exact},
        {"chosen atoms beside a region of all", &cube30,
         {with_atoms(Region::sphere(mid, 2), {0}), Region::box({0, 0, 0}, {10, 10, 10})}, 1000.0, exact},
        {"triclinic cell", &skewed, {}, 27000.0, exact},
        {"triclinic cell, plane normal to c", &skewed, {Region::plane({0, 0, 10}, {0, 0, 1})}, 18000.0, exact},
        {"triclinic cell, box across it", &skewed, {Region::box({-100, -100, 0}, {100, 100, 15})}, 13500.0, exact},
        {"triclinic cell, box across it, not periodic", &skewed,
         {not_periodic(Region::box({-100, -100, 0}, {100, 100, 15}))}, 13500.0, exact},
        {"triclinic cell, box around it", &skewed, {Region::box({-1, -1, -1}, {50, 50, 50})}, 27000.0, exact},
        {"triclinic cell, sphere inside", &skewed, {Region::sphere({22.5, 19, 15}, 6)}, sphere_volume(6), exact},
        {"triclinic cell, sphere on a corner", &skewed, {Region::sphere({0, 0, 0}, 6)}, sphere_volume(6), exact},
        {"triclinic cell, sphere on its floor, not periodic", &skewed, {not_periodic(Region::sphere({20, 15, 0}, 5))},
         sphere_volume(5) / 2.0, estimated},
        {"triclinic cell, outside a sphere on its floor, not periodic", &skewed,
         {not_periodic(Region::sphere({20, 15, 0}, 5, false))}, 27000.0 - sphere_volume(5) / 2.0, estimated},
        {"triclinic cell, sphere on its floor below a plane", &skewed,
         {Region::sphere({20, 15, 0}, 5), Region::plane({0, 0, 15}, {0, 0, 1}, false)}, sphere_volume(5) / 2.0,
         estimated},
    };
    for (const VolumeCase& c : cases) {
        // Each row is measured on its own, so a wrong row does not disturb the others.
        const double v = region_volume(c.regions, *c.cell);
        // The 1e-9 floor gives the rows that expect 0 a tolerance above zero, since 2e-3 · 0 would
        // demand an exact 0.
        EXPECT_NEAR(v, c.expected, std::max(c.relative_tolerance * c.expected, 1e-9)) << c.name;
    }
}

TEST(RegionVolume, EstimatesAreSmallShapesToo) {
    // Small spheres in a large cell: the points are spread over the box
    // around them, not over the cell, so their share stays exact to well
    // under 1 %. Not periodic, one eighth of a sphere on a corner lies in
    // the cell; periodic, two spheres overlap across the corner.
    const Cell big = Cell::cube(500.0);
    // Centred on the origin and not periodic, so only the octant with positive x, y and z lies in
    // the cell: one eighth of 113.1 Å³.
    const std::vector<Region> corner = {not_periodic(Region::sphere({0, 0, 0}, 3))};
    const double v = region_volume(corner, big);
    EXPECT_NEAR(v, sphere_volume(3) / 8.0, 2e-3 * sphere_volume(3) / 8.0);
    // The same twice gives the same number: the estimate is deterministic.
    EXPECT_EQ(v, region_volume(corner, big));
    // Lens of two spheres of radius 3 whose centres are 2 apart: π(4·3 + 2)(6 − 2)²/12 =
    // π·14·16/12.
    const double lens = pi * (4.0 * 3.0 + 2.0) * (2.0 * 3.0 - 2.0) * (2.0 * 3.0 - 2.0) / 12.0;
    // The centres at x = 499 and x = 1 are 498 apart in the plain coordinates but 2 apart across
    // the periodic face, so the expected lens only appears if periodic images are joined.
    EXPECT_NEAR(region_volume({Region::sphere({499, 0, 0}, 3), Region::sphere({1, 0, 0}, 3)}, big), lens, 2e-3 * lens);
}

namespace {

// The SMILES is only a placeholder so the config is complete. The masses the resolver uses come
// from the vector passed beside the recipe.
ComponentConfig component(const std::string& name) {
    ComponentConfig c;
    c.name = name;
    c.input.smiles = "O";
    return c;
}

// A component of given count, which resolve_concentration_counts leaves as it is.
ComponentConfig counted(const std::string& name, std::uint64_t n) {
    ComponentConfig c = component(name);
    c.count = n;
    return c;
}

// A component whose count is to be worked out from mol/L, optionally inside the given regions.
ComponentConfig molar(const std::string& name, double m, std::vector<Region> regions = {}) {
    ComponentConfig c = component(name);
    c.molarity = m;
    c.regions = std::move(regions);
    return c;
}

// A component whose count is to be worked out as a share of the whole system's mass.
ComponentConfig fraction(const std::string& name, double w) {
    ComponentConfig c = component(name);
    c.mass_fraction = w;
    return c;
}

Recipe recipe_of(std::vector<ComponentConfig> components) {
    Recipe r;
    r.components = std::move(components);
    return r;
}

}  // namespace

TEST(ConcentrationCounts, Molarity) {
    // 0.15 mol/L in 27000 Å³ stands for 2.44 ions.
    Recipe r = recipe_of({counted("water", 900), molar("salt", 0.15)});
    auto notes = resolve_concentration_counts(r, {18.015, 58.44}, cube30);
    ASSERT_TRUE(notes.ok()) << notes.error().message;
    EXPECT_EQ(r.components[0].count, 900u);
    EXPECT_EQ(r.components[1].count, 2u);
    // Only components whose count was worked out get a note, so the counted water adds none.
    ASSERT_EQ(notes->size(), 1u);
    EXPECT_EQ((*notes)[0], "Component salt: 0.15 mol/L in 27000 Å³ gives 2 copies (0.123 mol/L)");

    // 1 mol/L: 16.26 in the cell, 8.13 in the half above a plane, 2.52 in
    // a sphere of 10 Å; a region of chosen atoms does not count.
    struct Case {
        std::vector<Region> regions;
        std::uint64_t count;
        const char* note;
    };
    // The counts follow round-to-nearest: 16.26 gives 16, 8.13 gives 8, and 2.52 gives 3. The
    // non-periodic sphere centred on the floor keeps its upper half, 2094 Å³ and 1.26 copies,
    // which gives 1 at 1 / 1.26 = 0.793 mol/L.
    const std::vector<Case> cases = {
        {{}, 16, "Component ion: 1 mol/L in 27000 Å³ gives 16 copies (0.984 mol/L)"},
        {{Region::plane({0, 0, 15}, {0, 0, 1})}, 8, "Component ion: 1 mol/L in 13500 Å³ gives 8 copies (0.984 mol/L)"},
        {{Region::sphere({15, 15, 15}, 10)}, 3, "Component ion: 1 mol/L in 4189 Å³ gives 3 copies (1.19 mol/L)"},
        {{with_atoms(Region::sphere({15, 15, 15}, 10), {0})}, 16,
         "Component ion: 1 mol/L in 27000 Å³ gives 16 copies (0.984 mol/L)"},
        // Periodic, a sphere through a face counts whole; not periodic, its cap is cut off.
        {{Region::sphere({15, 15, 0}, 10)}, 3, "Component ion: 1 mol/L in 4189 Å³ gives 3 copies (1.19 mol/L)"},
        {{not_periodic(Region::sphere({15, 15, 0}, 10))}, 1,
         "Component ion: 1 mol/L in 2094 Å³ gives 1 copy (0.793 mol/L)"},
    };
    for (const Case& c : cases) {
        // A fresh recipe each round, since the resolver writes the count into the recipe it is
        // given.
        Recipe one = recipe_of({molar("ion", 1.0, c.regions)});
        auto n = resolve_concentration_counts(one, {22.99}, cube30);
        ASSERT_TRUE(n.ok()) << n.error().message;
        EXPECT_EQ(one.components[0].count, c.count);
        ASSERT_EQ(n->size(), 1u);
        EXPECT_EQ((*n)[0], c.note);
    }

    // A count that rounds to none is allowed, and said.
    Recipe few = recipe_of({molar("trace", 0.001)});
    // 0.001 · 16.26 = 0.016 copies, which rounds to 0. The note adds that none is placed.
    auto f = resolve_concentration_counts(few, {100.0}, cube30);
    ASSERT_TRUE(f.ok()) << f.error().message;
    EXPECT_EQ(few.components[0].count, 0u);
    EXPECT_EQ((*f)[0], "Component trace: 0.001 mol/L in 27000 Å³ gives 0 copies (0 mol/L): none is placed");
}

TEST(ConcentrationCounts, MassFractions) {
    // 100 waters weigh 1801.5 u; a tenth of the whole is 200.2 u of salt:
    // 3.43 formula units.
    Recipe r = recipe_of({counted("water", 100), fraction("salt", 0.1)});
    auto notes = resolve_concentration_counts(r, {18.015, 58.44}, cube30);
    ASSERT_TRUE(notes.ok()) << notes.error().message;
    EXPECT_EQ(r.components[1].count, 3u);
    ASSERT_EQ(notes->size(), 1u);
    EXPECT_EQ((*notes)[0], "Component salt: mass fraction 0.1 gives 3 copies (mass fraction 0.0887)");

    // Two fractions together, beside 1000 u of given count (a polymer of two
    // chains, a fixed copy, an ion counted from its molarity, a component
    // without a count, which is one copy): the whole is 2000 u.
    ComponentConfig pe = component("pe");
    // A polymer weighs n_chains times its copy mass here, 2 · 250 u.
    pe.role = ComponentRole::Polymer;
    pe.polymer_params = PolymerParams{};
    pe.polymer_params->degree = 10;
    pe.polymer_params->n_chains = 2;
    ComponentConfig slab = component("slab");
    // Fixed counts as exactly one copy, 180 u.
    slab.fixed = true;
    Recipe two = recipe_of({pe, slab, molar("ion", 1.0), component("one"), fraction("a", 0.2), fraction("b", 0.3)});
    // 16 ions from 1 mol/L at 10 u: 160 u; 2 · 250 + 180 + 160 + 160 = 1000.
    auto n = resolve_concentration_counts(two, {250.0, 180.0, 10.0, 160.0, 100.0, 50.0}, cube30);
    ASSERT_TRUE(n.ok()) << n.error().message;
    EXPECT_EQ(two.components[2].count, 16u);
    EXPECT_EQ(two.components[4].count, 4u);
    EXPECT_EQ(two.components[5].count, 12u);
    // Counts that were never given stay empty: the polymer, the fixed component and the one
    // without a count are read as one or n_chains copies without being written.
    EXPECT_FALSE(two.components[0].count);
    EXPECT_FALSE(two.components[1].count);
    EXPECT_FALSE(two.components[3].count);
    // Notes come in component order: the ion's molarity note first, then a and b.
    ASSERT_EQ(n->size(), 3u);
    EXPECT_EQ((*n)[1], "Component a: mass fraction 0.2 gives 4 copies (mass fraction 0.2)");
    EXPECT_EQ((*n)[2], "Component b: mass fraction 0.3 gives 12 copies (mass fraction 0.3)");
}

TEST(ConcentrationCounts, NothingToWorkOut) {
    // The "ion" here has no count, molarity or fraction, so nothing needs working out.
    Recipe r = recipe_of({counted("water", 5), component("ion")});
    // A cell without periodicity is of no concern when nothing needs a volume.
    auto notes = resolve_concentration_counts(r, {18.0, 23.0}, Cell::open());
    ASSERT_TRUE(notes.ok()) << notes.error().message;
    // With nothing to work out there are no notes and no error, even though the cell is open.
    EXPECT_TRUE(notes->empty());
    EXPECT_EQ(r.components[0].count, 5u);
    EXPECT_FALSE(r.components[1].count);
}

TEST(ConcentrationCounts, Refusals) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Giving more than one way to set the count is refused rather than one way taking precedence.
    ComponentConfig both = counted("salt", 3);
    both.molarity = 0.1;
    ComponentConfig two_ways = molar("salt", 0.1);
    two_ways.mass_fraction = 0.1;
    // The polymer is refused for mass_fraction even though its masses would allow a count.
    ComponentConfig pe = fraction("pe", 0.2);
    pe.role = ComponentRole::Polymer;
    // Fixed places exactly one copy, so a molarity on it is refused.
    ComponentConfig slab = molar("slab", 1.0);
    slab.fixed = true;
    struct Case {
        const char* name;
        std::vector<ComponentConfig> components;
        std::vector<double> masses;
        Cell cell;
        const char* message;
    };
    // The checks reach the mass fractions only after the molarities, as the last two rows show. In
    // "beside nothing of mass", a count of 0 leaves no mass to set the whole. In the last row,
    // 0.001 mol/L rounds to 0 copies, which likewise gives no mass. The 1e300 row overflows what a
    // count can hold.
    const std::vector<Case> cases = {
        {"count and molarity", {both}, {58.0}, cube30,
         "Component salt gives more than one of count, molarity and mass_fraction; give one of them"},
        {"molarity and mass fraction", {counted("w", 9), two_ways}, {18.0, 58.0}, cube30,
         "Component salt gives more than one of count, molarity and mass_fraction; give one of them"},
        {"polymer", {counted("w", 9), pe}, {18.0, 58.0}, cube30,
         "Component pe is a polymer, whose number of chains is its n_chains: mass_fraction is for molecules and ions"},
        {"fixed", {slab}, {58.0}, cube30,
         "Component slab is fixed, which places exactly one copy: molarity does not apply"},
        {"negative molarity", {molar("salt", -1)}, {58.0}, cube30,
         "Component salt: molarity must be a positive finite number of mol/L, not -1"},
        {"zero molarity", {molar("salt", 0)}, {58.0}, cube30,
         "Component salt: molarity must be a positive finite number of mol/L, not 0"},
        {"molarity not a number", {molar("salt", nan)}, {58.0}, cube30,
         "Component salt: molarity must be a positive finite number of mol/L, not nan"},
        {"infinite molarity", {molar("salt", inf)}, {58.0}, cube30,
         "Component salt: molarity must be a positive finite number of mol/L, not inf"},
        {"mass fraction of 1", {counted("w", 9), fraction("salt", 1.0)}, {18.0, 58.0}, cube30,
         "Component salt: mass_fraction must be a number above 0 and below 1, not 1"},
        {"mass fraction of 0", {counted("w", 9), fraction("salt", 0.0)}, {18.0, 58.0}, cube30,
         "Component salt: mass_fraction must be a number above 0 and below 1, not 0"},
        {"mass fraction not a number", {counted("w", 9), fraction("salt", nan)}, {18.0, 58.0}, cube30,
         "Component salt: mass_fraction must be a number above 0 and below 1, not nan"},
        {"fractions adding up to 1 or more", {counted("w", 9), fraction("a", 0.6), fraction("b", 0.4)},
         {18.0, 58.0, 30.0}, cube30,
         "The mass fractions add up to 1, which leaves nothing for the other components: they must add up to less "
         "than 1"},
        {"a mass fraction alone", {fraction("salt", 0.5)}, {58.0}, cube30,
         "Component salt: a mass fraction is a share of the whole system, and nothing of given count and mass stands "
         "beside it to set the whole"},
        {"beside nothing of mass", {counted("w", 0), fraction("salt", 0.5)}, {18.0, 58.0}, cube30,
         "Component salt: a mass fraction is a share of the whole system, and nothing of given count and mass stands "
         "beside it to set the whole"},
        {"without mass", {counted("w", 9), fraction("x", 0.5)}, {18.0, 0.0}, cube30,
         "Component x has no mass (none of its atoms is of a known element), so a mass fraction cannot give its count"},
        {"regions apart from the cell", {molar("salt", 1.0, {not_periodic(Region::sphere({60, 60, 60}, 5))})}, {58.0},
         cube30,
         "Component salt: its regions leave no volume of the cell, so molarity 1 mol/L gives no count"},
        {"no periodic cell", {molar("salt", 1.0)}, {58.0}, Cell::open(),
         "A molarity needs a periodic cell of positive volume to give a count"},
        {"too many copies", {molar("salt", 1e300)}, {58.0}, cube30,
         "Component salt: molarity 1e+300 mol/L in 27000 Å³ gives more copies than can be built"},
        {"masses of another recipe", {molar("salt", 1.0)}, {58.0, 18.0}, cube30,
         "The copy masses are 2 for 1 components: one is needed per component"},
        // The molarity is worked out before the fraction fails: its count is not written either.
        {"a molarity beside a failing fraction", {molar("ion", 1.0), fraction("a", 0.7), fraction("b", 0.7)},
         {10.0, 50.0, 50.0}, cube30,
         "The mass fractions add up to 1.4, which leaves nothing for the other components: they must add up to less "
         "than 1"},
        {"a molarity beside a fraction of nothing", {molar("ion", 0.001), fraction("a", 0.5)}, {10.0, 50.0}, cube30,
         "Component a: a mass fraction is a share of the whole system, and nothing of given count and mass stands "
         "beside it to set the whole"},
    };
    for (const Case& c : cases) {
        Recipe r = recipe_of(c.components);
        // A copy taken before the call, to show afterwards that a refusal leaves every count as it
        // was, including counts worked out before the failure.
        const Recipe before = r;
        auto notes = resolve_concentration_counts(r, c.masses, c.cell);
        // ASSERT stops this test at the first case that wrongly succeeds, since the later checks
        // read the error.
        ASSERT_FALSE(notes.ok()) << c.name;
        EXPECT_EQ(notes.error().message, c.message) << c.name;
        // Nothing is written on a failure.
        for (std::size_t i = 0; i < r.components.size(); ++i)
            EXPECT_EQ(r.components[i].count, before.components[i].count) << c.name;
    }
}
