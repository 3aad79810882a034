#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "builder/excluded_volume.hpp"
#include "builder/solvate.hpp"

using namespace zelt;

namespace {

constexpr double pi = std::numbers::pi;

double sphere(double r) { return 4.0 / 3.0 * pi * r * r * r; }

// The lens two equal spheres of radius r share at distance d < 2r.
double lens(double r, double d) { return pi * (4 * r + d) * (2 * r - d) * (2 * r - d) / 12.0; }

Atom atom(const char* element, Vec3 p, double charge = 0.0, int formal = 0) {
    Atom a;
    a.residue_name = "LIG";
    a.element = element;
    a.position = p;
    a.charge = charge;
    a.formal_charge = formal;
    return a;
}

System in_cell(const Mat3& cell, std::vector<Atom> atoms) {
    System s = System::from_cell(cell);
    s.atoms = std::move(atoms);
    return s;
}

const Mat3 cube20{{{20, 0, 0}, {0, 20, 0}, {0, 0, 20}}};
// A hexagonal cell (120° between a and b) and a skewed one.
const Mat3 hexagonal{{{18, 0, 0}, {-9, 9 * std::numbers::sqrt3, 0}, {0, 0, 16}}};
const Mat3 skewed{{{17, 0, 0}, {5, 16, 0}, {-4, 3, 18}}};

// The length of the shortest image of d, searched over the neighbouring
// images of the rounded one (a skewed cell's rounding may miss it).
double shortest_image(const Cell& cell, const Vec3& d) {
    const Vec3 r = cell.minimum_image(d);
    double best = INFINITY;
    for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j)
            for (int k = -1; k <= 1; ++k) {
                const Vec3 e = r + cell.to_cartesian(Vec3{double(i), double(j), double(k)});
                best = std::min(best, std::sqrt(dot(e, e)));
            }
    return best;
}

}  // namespace

// The grid's estimate of one sphere, whole or cut by the cell's faces and
// put together from its periodic images, against 4/3 pi r^3, in cells of
// every shape: within 3 % for one sphere (the grid points that a sphere of
// 8.5 grid steps holds vary with where its centre falls between them).
TEST(ExcludedVolume, OneSphereWhereverItSits) {
    struct Case {
        const char* element;
        Vec3 where;
        const Mat3* cell;
    };
    const Case cases[] = {
        {"C", {10, 10, 10}, &cube20},   {"O", {0, 0, 0}, &cube20},       {"Na", {19.9, 0.1, 10}, &cube20},
        {"H", {3, 4, 5}, &hexagonal},   {"Cl", {-9, 15.5, 0}, &hexagonal}, {"S", {0.2, 0.3, 17.9}, &skewed},
        {"N", {60, -41, 33}, &cube20},  {"Xx", {5, 5, 5}, &skewed},
    };
    for (const Case& c : cases) {
        const System s = in_cell(*c.cell, {atom(c.element, c.where)});
        const double want = sphere(vdw_radius(c.element));
        EXPECT_NEAR(excluded_volume(s), want, 0.03 * want) << c.element;
    }
}

// Overlapping spheres count once: two equal spheres closer than their
// diameter, also when they touch across a face of the cell.
TEST(ExcludedVolume, UnionOfOverlappingSpheres) {
    const double r = vdw_radius("C");
    for (const double d : {0.0, 1.0, 1.5, 2.5, 3.39}) {
        const double want = 2 * sphere(r) - lens(r, d);
        const System inside = in_cell(cube20, {atom("C", {10, 10, 10}), atom("C", {10 + d, 10, 10})});
        EXPECT_NEAR(excluded_volume(inside), want, 0.03 * want) << d;
        const System across = in_cell(cube20, {atom("C", {19.5, 3, 3}), atom("C", {19.5 + d - 20.0, 3, 3})});
        EXPECT_NEAR(excluded_volume(across), want, 0.03 * want) << d;
    }
}

// Over many atoms the errors of single spheres average out: 125 spheres
// apart from one another, their centres anywhere between grid points.
TEST(ExcludedVolume, ManySpheresAverageOut) {
    std::vector<Atom> atoms;
    std::uint64_t x = 12345;
    auto jitter = [&] {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(x >> 11) * 0x1.0p-53 - 0.5;
    };
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            for (int k = 0; k < 5; ++k)
                atoms.push_back(atom("O", {4.0 * i + jitter(), 4.0 * j + jitter(), 4.0 * k + jitter()}));
    const double want = 125 * sphere(vdw_radius("O"));
    EXPECT_NEAR(excluded_volume(in_cell(cube20, atoms)), want, 0.005 * want);
}

// A sphere larger than the cell covers all of it; a coarser grid (fewer
// points allowed) still estimates within a few per cent.
TEST(ExcludedVolume, LimitsOfTheGrid) {
    const Mat3 tiny{{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}};
    EXPECT_DOUBLE_EQ(excluded_volume(in_cell(tiny, {atom("K", {1, 1, 1})})), 8.0);
    const System one = in_cell(cube20, {atom("C", {7, 8, 9})});
    EXPECT_NEAR(excluded_volume(one, 0.2, 100000), sphere(vdw_radius("C")), 0.05 * sphere(vdw_radius("C")));
    EXPECT_EQ(excluded_volume(in_cell(cube20, {})), 0.0);
}

TEST(ExcludedVolume, RadiiByElementSymbolInAnyCase) {
    EXPECT_EQ(vdw_radius("CL"), vdw_radius("Cl"));
    EXPECT_EQ(vdw_radius("cl"), vdw_radius("Cl"));
    EXPECT_EQ(vdw_radius("Fe"), default_vdw_radius);
    EXPECT_EQ(vdw_radius("R"), default_vdw_radius);
}

// The counter-ions for a net charge, from formal charges or, when any is
// non-zero, partial charges; refused when no whole number of them cancels it.
TEST(Solvate, CounterIonsForTheNetCharge) {
    struct Case {
        std::vector<Atom> atoms;
        std::array<std::string, 2> ions;
        std::array<std::uint64_t, 2> counts;
        long long net;
    };
    const Case cases[] = {
        {{atom("N", {5, 5, 5}, 0.0, 1), atom("N", {9, 5, 5}, 0.0, 1)}, {"[Na+]", "[Cl-]"}, {0, 2}, 2},
        {{atom("O", {5, 5, 5}, 0.0, -1)}, {"[Na+]", "[Cl-]"}, {1, 0}, -1},
        {{atom("O", {5, 5, 5}, 0.0, -1), atom("O", {9, 5, 5}, 0.0, -1)}, {"[Mg+2]", "[Cl-]"}, {1, 0}, -2},
        {{atom("N", {5, 5, 5}, 0.0, 1), atom("N", {9, 5, 5}, 0.0, 1)}, {"[Na+]", "[O-]S(=O)(=O)[O-]"}, {0, 1}, 2},
        // Partial charges win over formal ones.
        {{atom("N", {5, 5, 5}, 0.6, 1), atom("C", {6, 5, 5}, -0.3, 0), atom("C", {7, 5, 5}, -1.298, 0)},
         {"[Na+]", "[Cl-]"}, {1, 0}, -1},
        {{atom("C", {5, 5, 5}), atom("C", {6.5, 5, 5})}, {"[Na+]", "[Cl-]"}, {0, 0}, 0},
    };
    for (const Case& c : cases) {
        SolvateOptions o;
        o.ions = c.ions;
        o.count = 10;
        o.seed = 1;
        auto plan = plan_solvation(in_cell(cube20, c.atoms), o);
        ASSERT_TRUE(plan) << plan.error().message;
        EXPECT_EQ(plan->net_charge, c.net);
        EXPECT_EQ(plan->ion_counts, c.counts);
        EXPECT_EQ(plan->solvent_molecules, 10 - c.counts[0] - c.counts[1]);
    }
}

TEST(Solvate, Refusals) {
    const System charged = in_cell(cube20, {atom("N", {5, 5, 5}, 0.0, 1)});
    struct Case {
        System system;
        SolvateOptions options;
        const char* says;
    };
    std::vector<Case> cases;
    auto add = [&](const System& s, auto change, const char* says) {
        SolvateOptions o;
        change(o);
        cases.push_back(Case{s, o, says});
    };
    System open = charged;
    open.cell = Cell::open();
    add(open, [](SolvateOptions&) {}, "periodic");
    add(charged, [](SolvateOptions& o) { o.solvent_smiles = "C1CC"; }, "solvent SMILES 'C1CC'");
    add(charged, [](SolvateOptions& o) { o.ions = {"[Cl-]", "[Na+]"}; }, "cation and an anion");
    add(charged, [](SolvateOptions& o) { o.ions = {"[Na+]", "[K+]"}; }, "cation and an anion");
    add(charged, [](SolvateOptions& o) { o.ions = {"[Na+]", "Cl("}; }, "anion SMILES 'Cl('");
    add(charged, [](SolvateOptions& o) { o.ions = {"[Na+]", "[O-]S(=O)(=O)[O-]"}; }, "+1 e with anion ions");
    add(charged, [](SolvateOptions& o) { o.density = -1.0; }, "density");
    add(charged, [](SolvateOptions& o) { o.density = std::nan(""); }, "density");
    add(charged, [](SolvateOptions& o) { o.clearance = INFINITY; }, "clearance");
    add(charged, [](SolvateOptions& o) { o.density = 1.0, o.count = 5; }, "not both");
    add(charged, [](SolvateOptions& o) { o.solvent_smiles = "CCO"; }, "other than water");
    add(charged, [](SolvateOptions& o) { o.solvent_smiles = "[NH4+]"; o.count = 4; }, "neutral");
    add(charged, [](SolvateOptions& o) { o.count = 0; }, "fewer than the 1 counter-ions");
    add(in_cell(cube20, {atom("C", {1, 1, 1}, 0.3)}), [](SolvateOptions&) {}, "not a whole number");
    add(in_cell(cube20, {atom("C", {NAN, 1, 1})}), [](SolvateOptions&) {}, "atom 0");
    for (const Case& c : cases) {
        auto got = solvate(c.system, c.options);
        ASSERT_FALSE(got) << c.says;
        EXPECT_NE(got.error().message.find(c.says), std::string::npos) << got.error().message;
    }
}

// The solute's atoms and bonds come first exactly as given (outside the
// cell, in a skewed cell), then the solvent and the ions, each heavy atom
// of theirs at least the clearance from the solute's.
TEST(Solvate, SoluteKeptAsGivenInASkewedCell) {
    System s = System::from_cell(skewed);
    s.atoms = {atom("N", {-3, 2, 40}, 0.0, 1), atom("H", {-2, 2, 40}), atom("C", {30, 30, -5}, 0.0, 0)};
    s.atoms[0].residue_name = "AMM";
    s.atoms[0].atom_type = "N_3";
    s.atoms[0].component_id = 3;
    s.atoms[2].residue_id = 7;
    for (std::size_t k = 0; k < 3; ++k) s.atoms[k].index = k;
    s.bonds = {{0, 1, 1.0}};
    SolvateOptions o;
    o.seed = 4;
    o.clearance = 2.2;
    auto done = solvate(s, o);
    ASSERT_TRUE(done) << done.error().message;
    const System& out = done->system;
    ASSERT_GT(out.atoms.size(), 3u);
    EXPECT_EQ(out.cell, s.cell);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(out.atoms[k], s.atoms[k]) << k;
    EXPECT_EQ(out.bonds.front(), s.bonds.front());
    EXPECT_TRUE(done->warnings.empty());
    std::size_t chloride = 0;
    for (std::size_t k = 3; k < out.atoms.size(); ++k) {
        const Atom& a = out.atoms[k];
        chloride += a.residue_name == "CL";
        EXPECT_TRUE(a.residue_name == "SOL" || a.residue_name == "CL") << a.residue_name;
        EXPECT_EQ(a.component_id, a.residue_name == "SOL" ? 4u : 5u);
        if (a.element == "H") continue;
        for (std::size_t i : {0, 2}) EXPECT_GE(shortest_image(out.cell, a.position - s.atoms[i].position), 2.2) << k;
    }
    EXPECT_EQ(chloride, 1u);
    EXPECT_EQ(done->plan.ion_counts, (std::array<std::uint64_t, 2>{0, 1}));
}
