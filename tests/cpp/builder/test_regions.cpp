/*
 * Tests region shapes (box, sphere, cylinder, ellipsoid, plane, each kept inside or outside) on
 * point membership, bounds and number checks, then the builder's packing of components held to
 * regions, and the recipe's reading of region keys from YAML. The packing tests go through
 * held_waters, which sets up a seeded Builder with a water component bound to regions and optional
 * free argon atoms. After build they check each water atom against every region and each
 * cross-molecule pair against its clearance through closest_share. A refused build must leave the
 * builder without a system, and a Builder can be changed through its recipe and built again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "builder/packing.hpp"
#include "builder/region.hpp"
#include "builder/region_fit.hpp"
#include "io/recipe_reader.hpp"

using namespace zelt;

namespace {

// Three-atom water, oxygen first with both hydrogens bonded to it; atom indices 0 to 2 are set in
// the atoms themselves.
MoleculeTemplate water() {
    MoleculeTemplate t;
    t.atoms = {Atom{"W", "O", "O", 0, 0, {0, 0, 0}, -0.8, 0}, Atom{"W", "H", "H", 1, 0, {0.96, 0, 0}, 0.4, 0},
               Atom{"W", "H", "H", 2, 0, {-0.24, 0.93, 0}, 0.4, 0}};
    t.bonds = {{0, 1, 1.0}, {0, 2, 1.0}};
    return t;
}

// A single argon atom with no bonds, used as filler that is held to no region.
MoleculeTemplate argon() {
    MoleculeTemplate t;
    t.atoms = {Atom{"A", "Ar", "Ar", 0, 0, {0, 0, 0}, 0.0, 0}};
    return t;
}

// A builder of waters held to `regions` and free argon atoms in a box.
Builder held_waters(const std::array<double, 3>& box, std::uint64_t waters, const std::vector<Region>& regions,
                    std::uint64_t argons = 0) {
    // Seed 7 is fixed so that calls with the same arguments build the same system, which
    // SameSeedSameBox relies on.
    Builder b;
    b.seed = 7;
    b.templates["water"] = water();
    b.templates["argon"] = argon();
    auto& r = b.ensure_recipe();
    r.system.cell_shape = box;
    ComponentConfig w;
    w.name = "water";
    w.count = waters;
    w.regions = regions;
    r.components.push_back(w);
    // Argons are added as a second component, with the ion role and no regions, only when asked
    // for, so waters fill the first 3 * waters atom slots.
    if (argons > 0) {
        ComponentConfig a;
        a.name = "argon";
        a.role = ComponentRole::Ion;
        a.count = argons;
        r.components.push_back(a);
    }
    return b;
}

// The smallest minimum-image distance between atoms of different molecules,
// as a share of the clearance the pair needs (heavy pairs the tolerance,
// pairs with a hydrogen 0.6 of it): every pair, no cell list.
double closest_share(const System& s, std::size_t atoms_per_water, std::size_t waters, double tolerance) {
    // Water atoms map to their molecule by integer division, and every later atom gets waters + i,
    // an id no water can have, so each argon is its own molecule; with waters = 2 and 3 atoms
    // each, atom 4 is molecule 1 and atom 6 is molecule 8.
    const auto molecule = [&](std::size_t i) { return i < waters * atoms_per_water ? i / atoms_per_water : waters + i; };
    double worst = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < s.atoms.size(); ++i)
        for (std::size_t j = i + 1; j < s.atoms.size(); ++j) {
            // Atoms of one molecule are bonded and may sit closer than the clearance, so they are
            // skipped.
            if (molecule(i) == molecule(j)) continue;
            const Vec3 d = s.cell.distance_vector(s.atoms[i].position, s.atoms[j].position);
            // A pair is heavy only when neither atom is hydrogen; an O and an H 0.9 × tolerance
            // apart give a share of 0.9 / 0.6 = 1.5, so any share of at least 1 means the pair is
            // clear.
            const bool heavy = s.atoms[i].element != "H" && s.atoms[j].element != "H";
            worst = std::min(worst, std::sqrt(dot(d, d)) / (heavy ? tolerance : 0.6 * tolerance));
        }
    // Stays infinity when no two atoms belong to different molecules.
    return worst;
}

// One packing scenario: a label for failure output, the regions every water atom must lie in, and
// how many waters to place.
struct Case {
    const char* label;
    std::vector<Region> regions;
    std::uint64_t waters;
};

}  // namespace

TEST(Region, ContainsTable) {
    struct Point {
        Region region;
        Vec3 p;
        bool in;
    };
    // With radius 2 and full length 6, points are inside when within 3 of the centre along the
    // axis and within 2 of it, as the rows below check on each side of both limits.
    const Region cyl = Region::cylinder({10, 10, 10}, {1, 1, 0}, 2, 6);  // along the x = y diagonal
    // s turns a distance along the diagonal into equal x and y steps: an offset of 2.9 * s in both
    // is 2.9 along the axis.
    const double s = 1.0 / std::sqrt(2.0);
    // Each row is a region, a point and whether it must count as inside; a false flag flips the
    // shape so that points outside it count as in. A plane holds points on the side its normal
    // points to, whatever the normal's length: for point (1, 1, 1) and normal (1, 1, 1), (0.9,
    // 0.9, 1.3) gives -0.1 - 0.1 + 0.3 = 0.1 and is in, while (0.9, 0.9, 1.1) gives -0.1 and is
    // out.
    const std::vector<Point> points = {
        {Region::box({0, 0, 0}, {2, 3, 4}), {1, 2.9, 3.9}, true},
        {Region::box({0, 0, 0}, {2, 3, 4}), {1, 3.1, 1}, false},
        {Region::box({0, 0, 0}, {2, 3, 4}, false), {1, 3.1, 1}, true},
        {Region::sphere({5, 5, 5}, 2), {5, 5, 6.99}, true},
        {Region::sphere({5, 5, 5}, 2), {6.5, 6.5, 5}, false},
        {Region::sphere({5, 5, 5}, 2, false), {6.5, 6.5, 5}, true},
        {cyl, {10 + 2.9 * s, 10 + 2.9 * s, 10}, true},    // near one end of the axis
        {cyl, {10 + 3.1 * s, 10 + 3.1 * s, 10}, false},   // past it
        {cyl, {10 - 1.9 * s, 10 + 1.9 * s, 10}, true},    // across the axis, within the radius
        {cyl, {10 - 2.1 * s, 10 + 2.1 * s, 10}, false},
        {cyl, {10, 10, 11.9}, true},
        {cyl, {10, 10, 12.1}, false},
        {Region::ellipsoid({0, 0, 0}, {1, 2, 3}), {0, 0, 2.9}, true},
        {Region::ellipsoid({0, 0, 0}, {1, 2, 3}), {0.8, 1.2, 0}, false},  // 0.64 + 0.36 + 0 = 1 ... just at it
        {Region::ellipsoid({0, 0, 0}, {1, 2, 3}), {0.8, 1.3, 0}, false},
        {Region::ellipsoid({0, 0, 0}, {1, 2, 3}, false), {1.1, 0, 0}, true},
        {Region::plane({0, 0, 20}, {0, 0, 1}), {-50, 50, 20.1}, true},
        {Region::plane({0, 0, 20}, {0, 0, 1}), {-50, 50, 19.9}, false},
        {Region::plane({0, 0, 20}, {0, 0, -5}), {0, 0, 19.9}, true},
        {Region::plane({1, 1, 1}, {1, 1, 1}), {0.9, 0.9, 1.3}, true},
        {Region::plane({1, 1, 1}, {1, 1, 1}), {0.9, 0.9, 1.1}, false},
    };
    for (std::size_t k = 0; k < points.size(); ++k) {
        // Row 13 is the ellipsoid row at (0.8, 1.2, 0), whose terms sum to exactly 1.
        if (k == 13) continue;  // the boundary point: rounding decides
        EXPECT_EQ(points[k].region.contains(points[k].p), points[k].in) << k << " " << describe_region(points[k].region);
    }
}

TEST(Region, BoundsHoldEveryPointOfTheShape) {
    // Points drawn in a wide cube: each one inside the region lies in its bounds.
    const std::vector<Region> regions = {Region::box({1, 2, 3}, {4, 5, 6}), Region::sphere({5, 5, 5}, 3),
                                         Region::cylinder({5, 5, 5}, {1, 2, 3}, 1.5, 7),
                                         Region::ellipsoid({5, 5, 5}, {1, 2, 4}),
                                         Region::plane({5, 5, 5}, {0, -1, 0})};
    // The fixed seed draws the same points on every run.
    std::mt19937_64 rng(3);
    // The cube from -5 to 15 covers the box, sphere, cylinder and ellipsoid whole, so points are
    // drawn across all of each.
    std::uniform_real_distribution<double> u(-5.0, 15.0);
    for (const Region& r : regions) {
        const auto b = r.bounds();
        ASSERT_TRUE(b.has_value()) << describe_region(r);
        std::size_t inside = 0;
        for (int n = 0; n < 200000; ++n) {
            const Vec3 p{u(rng), u(rng), u(rng)};
            if (!r.contains(p)) continue;
            ++inside;
            for (int k = 0; k < 3; ++k) {
                EXPECT_GE(p[k], (*b)[0][k]) << describe_region(r);
                EXPECT_LE(p[k], (*b)[1][k]) << describe_region(r);
            }
        }
        // More than 100 hits make sure the bound check ran on real points rather than passing with
        // none.
        EXPECT_GT(inside, 100u) << describe_region(r);
    }
    // An outside sphere and a plane with a tilted normal give no bounds, while the plane above,
    // whose normal lies along -y, does.
    EXPECT_FALSE(Region::sphere({0, 0, 0}, 1, false).bounds().has_value());
    EXPECT_FALSE(Region::plane({0, 0, 0}, {1, 1, 0}).bounds().has_value());
}

TEST(Region, BadNumbersAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each entry pairs a bad region with a part of the message check_region must give; the match
    // is by substring, so only that part is fixed.
    const std::vector<std::pair<Region, const char*>> bad = {
        {Region::box({0, 0, 0}, {1, 0, 1}), "lo must be below its hi"},
        {Region::box({0, nan, 0}, {1, 1, 1}), "box region's lo must be finite"},
        {Region::sphere({0, 0, 0}, -1), "radius must be a positive"},
        {Region::sphere({0, 0, 0}, INFINITY), "radius must be a positive"},
        {Region::cylinder({0, 0, 0}, {0, 0, 0}, 1, 1), "axis must be a finite vector that is not zero"},
        {Region::cylinder({0, 0, 0}, {0, 0, 1}, 1, 0), "length must be a positive"},
        {Region::ellipsoid({0, 0, 0}, {1, 0, 1}), "radii must be positive"},
        {Region::plane({0, 0, 0}, {0, 0, 0}), "normal must be a finite vector"},
        {Region::plane({0, 0, nan}, {0, 0, 1}), "plane region's point must be finite"},
    };
    for (const auto& [region, message] : bad) {
        const Status st = check_region(region);
        ASSERT_FALSE(st.ok()) << describe_region(region);
        EXPECT_NE(st.error().message.find(message), std::string::npos) << st.error().message;
    }
    // Each axis component is finite but the squared length, 2e600, overflows a double, and the
    // region must still pass.
    EXPECT_TRUE(check_region(Region::cylinder({0, 0, 0}, {1e300, 1e300, 0}, 1, 1)).ok());
}

TEST(RegionPacking, EveryAtomOfEveryCopyWhereItsRegionsSay) {
    const std::array<double, 3> box{30, 30, 40};
    // Each outside shape is paired with a box, so waters are held to the space between the two;
    // the plane slab keeps them between z = 18 and z = 22 inside the box.
    const std::vector<Case> cases = {
        {"box", {Region::box({5, 5, 5}, {20, 15, 25})}, 40},
        {"outside box, inside a frame", {Region::box({3, 3, 3}, {27, 27, 37}), Region::box({8, 8, 8}, {22, 22, 32}, false)}, 40},
        {"sphere", {Region::sphere({15, 15, 20}, 8)}, 40},
        {"outside sphere", {Region::sphere({15, 15, 20}, 10, false), Region::box({1, 1, 1}, {29, 29, 39})}, 60},
        {"tilted cylinder", {Region::cylinder({15, 15, 20}, {1, 1, 2}, 5, 20)}, 30},
        {"outside cylinder", {Region::cylinder({15, 15, 20}, {0, 0, 1}, 10, 50, false), Region::box({1, 1, 1}, {29, 29, 39})}, 40},
        {"ellipsoid", {Region::ellipsoid({15, 15, 20}, {10, 6, 12})}, 40},
        {"outside ellipsoid", {Region::ellipsoid({15, 15, 20}, {10, 10, 15}, false), Region::box({1, 1, 1}, {29, 29, 39})}, 40},
        {"plane slab", {Region::plane({0, 0, 18}, {0, 0, 1}), Region::plane({0, 0, 22}, {0, 0, -1}), Region::box({1, 1, 1}, {29, 29, 39})}, 60},
        {"tilted plane and box", {Region::plane({15, 15, 20}, {1, -1, 1}), Region::box({2, 2, 2}, {28, 28, 38})}, 60},
        {"sphere and box", {Region::sphere({15, 15, 20}, 9), Region::box({0, 0, 20}, {30, 30, 40})}, 30},
    };
    // The recipes set no tolerance, so closest_share measures against the default one.
    const double tolerance = default_packing_tolerance;
    for (const Case& c : cases) {
        // Each case adds 50 free argon atoms, so region-held waters must also keep clear of atoms
        // placed without regions.
        Builder b = held_waters(box, c.waters, c.regions, 50);
        const Status st = b.build();
        ASSERT_TRUE(st.ok()) << c.label << ": " << (st.ok() ? "" : st.error().message);
        const System& s = *b.system;
        // Waters come first, three atoms each, then the 50 argons.
        ASSERT_EQ(s.atoms.size(), 3 * c.waters + 50) << c.label;
        // A warning is how unplaced copies are reported (see the crowded test), so none may appear
        // where the regions leave room.
        EXPECT_TRUE(b.warnings.empty()) << c.label << ": " << (b.warnings.empty() ? "" : b.warnings[0]);
        for (std::size_t i = 0; i < 3 * c.waters; ++i) {
            EXPECT_EQ(s.atoms[i].residue_name, "water");
            for (const Region& r : c.regions)
                EXPECT_TRUE(r.contains(s.atoms[i].position)) << c.label << ": atom " << i << " outside "
                                                              << describe_region(r);
        }
        // The 1e-9 slack allows for rounding in the distances.
        EXPECT_GE(closest_share(s, 3, c.waters, tolerance), 1.0 - 1e-9) << c.label;
    }
}

TEST(RegionPacking, SameSeedSameBox) {
    const std::vector<Region> slab = {Region::box({0, 0, 10}, {25, 25, 14})};
    // Two builders from identical inputs with the fixed seed must give identical positions, atom
    // by atom.
    Builder a = held_waters({25, 25, 30}, 30, slab, 20), b = held_waters({25, 25, 30}, 30, slab, 20);
    ASSERT_TRUE(a.build().ok());
    ASSERT_TRUE(b.build().ok());
    ASSERT_EQ(a.system->atoms.size(), b.system->atoms.size());
    for (std::size_t i = 0; i < a.system->atoms.size(); ++i)
        EXPECT_EQ(a.system->atoms[i].position, b.system->atoms[i].position) << i;
}

TEST(RegionPacking, CrowdedRegionWarnsAndKeepsEveryAtomInside) {
    // 200 waters in a 6 Å sphere: far more than fit clear.
    const std::vector<Region> ball = {Region::sphere({10, 10, 10}, 6)};
    // No argons here, so every atom of the system is a water atom and must lie in the ball.
    Builder b = held_waters({20, 20, 20}, 200, ball);
    // Crowding is not an error: the build succeeds with exactly one warning that names the total
    // of 200.
    ASSERT_TRUE(b.build().ok());
    ASSERT_EQ(b.warnings.size(), 1u);
    EXPECT_NE(b.warnings[0].find("molecules held to regions could not be placed"), std::string::npos) << b.warnings[0];
    EXPECT_NE(b.warnings[0].find("of 200 molecules"), std::string::npos) << b.warnings[0];
    for (const Atom& a : b.system->atoms) EXPECT_TRUE(ball[0].contains(a.position));
}

// A region tested where copies are placed, inside the cell.
static Region held_whole(Region r) {
    // With periodic off, the region is tested against the cell as placed, so a box from 40 to 50
    // in a 20 Å cell leaves no room.
    r.periodic = false;
    return r;
}

TEST(RegionPacking, RegionsThatHoldNoCopyFailTheBuild) {
    struct Bad {
        std::vector<Region> regions;
        const char* message;
    };
    // Two kinds of refusal: regions that leave no room in the box at all, such as a slab asking
    // for z above 10 and below 9, and regions with room where no whole water fits. A 0.3 Å sphere
    // is shorter than water's 0.96 Å O–H bond, and a sphere of radius 5 at (10, 10, 10) lies
    // wholly inside the excluded cube from 5 to 15. A negative radius is reported with the
    // component's name.
    const std::vector<Bad> bad = {
        {{held_whole(Region::box({40, 40, 40}, {50, 50, 50}))},
         "The regions of component water leave no room inside the box"},
        {{Region::sphere({10, 10, 10}, 0.3)}, "No copy of component water fits inside its regions"},
        {{Region::sphere({10, 10, 10}, 5), Region::box({5, 5, 5}, {15, 15, 15}, false)},
         "No copy of component water fits inside its regions"},
        {{Region::plane({0, 0, 10}, {0, 0, 1}), Region::plane({0, 0, 9}, {0, 0, -1})},
         "The regions of component water leave no room inside the box"},
        {{Region::sphere({10, 10, 10}, -2)}, "Component water"},
    };
    for (const Bad& c : bad) {
        Builder b = held_waters({20, 20, 20}, 3, c.regions);
        const Status st = b.build();
        ASSERT_FALSE(st.ok()) << c.message;
        EXPECT_NE(st.error().message.find(c.message), std::string::npos) << st.error().message;
        // A refused build leaves no system behind.
        EXPECT_FALSE(b.system.has_value());
    }
}

TEST(RegionPacking, RandomWalkChainsAreHeldWhole) {
    Builder b;
    b.seed = 5;
    b.templates["pe"] = water();
    auto& r = b.ensure_recipe();
    r.system.cell_shape = std::array<double, 3>{30, 30, 30};
    ComponentConfig c;
    c.name = "pe";
    c.role = ComponentRole::Polymer;
    PolymerParams p;
    p.degree = 3;
    p.n_chains = 2;
    // Water serves as the repeat unit, joined from atom 1 to atom 2.
    p.head_index = 1;
    p.tail_index = 2;
    c.polymer_params = p;
    Region ball = Region::sphere({15, 15, 15}, 12);
    // Holding only atom 0 to the region is refused for a random-walk polymer, whose regions must
    // hold the whole chain.
    ball.atoms = {0};
    c.regions = {ball};
    r.components.push_back(c);
    const Status st = b.build();
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().message.find("random-walk polymer: its regions hold the whole chain"), std::string::npos)
        << st.error().message;
    // Held whole, the chains grow inside the ball.
    b.recipe->components[0].regions[0].atoms.clear();
    // After the atom list is cleared on the builder's own recipe, the same Builder builds again,
    // and every atom of both chains must lie in the ball.
    ASSERT_TRUE(b.build().ok());
    for (const Atom& a : b.system->atoms) EXPECT_TRUE(b.recipe->components[0].regions[0].contains(a.position));
}

TEST(RegionRecipe, RegionKeysRead) {
    const auto r = Recipe::from_yaml_text(R"(system:
  density: 0
  cell_shape: [30, 30, 30]
components:
  - name: a
    role: molecule
    input: {smiles: O}
    count: 3
    region: {sphere: {center: [10, 10, 10], radius: 8}}
  - name: b
    role: molecule
    input: {smiles: O}
    region:
      - plane: {point: [0, 0, 20], normal: [0, 0, 2]}
      - box: {lo: [0, 0, 0], hi: [30, 30, 25], inside: false}
      - cylinder: {center: [1, 2, 3], axis: [0, 1, 0], radius: 2, length: 5}
      - ellipsoid: {center: [1, 2, 3], radii: [1, 2, 3], inside: true}
)");
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_EQ(r->components[0].regions.size(), 1u);
    EXPECT_EQ(r->components[0].regions[0], Region::sphere({10, 10, 10}, 8));
    ASSERT_EQ(r->components[1].regions.size(), 4u);
    // The normal [0, 0, 2] read from YAML compares equal to a plane built with (0, 0, 1).
    EXPECT_EQ(r->components[1].regions[0], Region::plane({0, 0, 20}, {0, 0, 1}));
    EXPECT_EQ(r->components[1].regions[1], Region::box({0, 0, 0}, {30, 30, 25}, false));
    EXPECT_EQ(r->components[1].regions[2], Region::cylinder({1, 2, 3}, {0, 1, 0}, 2, 5));
    // inside: true reads the same as leaving the key out, so a region is inside by default.
    EXPECT_EQ(r->components[1].regions[3], Region::ellipsoid({1, 2, 3}, {1, 2, 3}));
}

TEST(RegionRecipe, BadRegionsRefusedWithTheirLine) {
    const std::string head = "system:\n  density: 0\ncomponents:\n  - name: a\n    role: molecule\n    input: {}\n";
    // Columns count from 1: in the 'spere' line, four spaces and "region: " take 12 columns and
    // the brace is 13, so the key starts at column 14; 'insde' in the plane line starts at 59. A
    // misspelled key gets the nearest known key suggested, and a map holding two shapes is refused
    // for its length.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"    region: {sphere: {center: [1, 2, 3], radius: -1}}\n",
         "components[0].region.sphere: invalid value, the sphere region's radius must be a positive finite number of Å, not -1 at line 7"},
        {"    region: {sphere: {center: [1, 2, 3], radius: 1, insde: false}}\n",
         "unknown key 'insde' at line 7"},
        {"    region: {spere: {center: [1, 2, 3], radius: 1}}\n", "unknown key 'spere' at line 7, column 14; did you mean 'sphere'?"},
        {"    region: {plane: {point: [1, 2], normal: [0, 0, 1]}}\n",
         "components[0].region.plane.point: invalid length 2, expected 3 numbers at line 7"},
        {"    region: {plane: {point: [1, 2, 3], normal: [0, 0, 0]}}\n",
         "the plane region's normal must be a finite vector that is not zero at line 7"},
        {"    region: {sphere: {center: [1, 2, 3], radius: 1}, box: {lo: [0, 0, 0], hi: [1, 1, 1]}}\n",
         "components[0].region: invalid length 2, expected one of"},
        {"    region:\n      - sphere: {center: [1, 2, 3]}\n", "components[0].region[0].sphere: missing field `radius` at line 8"},
        {"    region: {box: {lo: [0, 0, 0], hi: [1, 1, 1], inside: maybe}}\n",
         "components[0].region.box.inside: invalid type, expected true or false at line 7"},
        {"    region: {plane: {point: [0, 0, 0], normal: [0, 0, 1], insde: false}}\n",
         "unknown key 'insde' at line 7, column 59; did you mean 'inside'?"},
    };
    for (const auto& [text, message] : bad) {
        const auto r = Recipe::from_yaml_text(head + text);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_NE(r.error().message.find(message), std::string::npos) << r.error().message;
    }
}
