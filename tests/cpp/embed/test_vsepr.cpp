#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/random.hpp"
#include "smiles/template.hpp"
#include "embed/optimizer.hpp"
#include "embed/rules.hpp"
#include "embed/stereo.hpp"
#include "embed/terms.hpp"

using namespace zelt;
using namespace zelt::vsepr;

namespace {

Atom atom(const std::string& element, Vec3 position = {0, 0, 0}) {
    Atom a;
    a.element = element;
    a.position = position;
    return a;
}

MoleculeTemplate from_smiles(const std::string& s) {
    auto r = parse_smiles_with_hydrogens(s);
    EXPECT_TRUE(r.ok()) << s;
    return r.ok() ? std::move(r).value() : MoleculeTemplate{};
}

double dist(const Vec3& a, const Vec3& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// A star of `n` atoms: atom 0 bonded to atoms 1..n-1 with `order`.
MoleculeTemplate star(const std::string& centre, const std::string& ligand, std::size_t ligands, double order = 1.0) {
    MoleculeTemplate m;
    m.atoms.push_back(atom(centre));
    for (std::size_t k = 0; k < ligands; ++k) {
        m.atoms.push_back(atom(ligand));
        m.bonds.push_back({0, k + 1, order});
    }
    return m;
}

}  // namespace

TEST(VseprRules, StericNumbersAndGeometries) {
    struct Case {
        MoleculeTemplate mol;
        std::size_t atom;
        std::uint64_t steric;
        Geometry geometry;
        const char* what;
    };
    std::vector<Case> cases{
        {from_smiles("O"), 0, 4, Geometry::Tetrahedral, "water oxygen"},
        {from_smiles("C=O"), 1, 3, Geometry::TrigonalPlanar, "carbonyl oxygen"},
        {from_smiles("O"), 1, 1, Geometry::Linear, "hydrogen"},
        {from_smiles("C#N"), 1, 2, Geometry::Linear, "nitrile nitrogen"},
        {from_smiles("c1ccccc1"), 0, 3, Geometry::TrigonalPlanar, "benzene carbon"},
        {from_smiles("CC"), 0, 4, Geometry::Tetrahedral, "ethane carbon"},
        {star("S", "F", 6), 0, 6, Geometry::Octahedral, "sulphur with six single bonds"},
        {star("Cl", "C", 1), 0, 4, Geometry::Tetrahedral, "chlorine, one bond"},
        {star("Br", "C", 1), 0, 5, Geometry::TrigonalBipyramidal, "bromine: 3.5 lone pairs round to 4"},
        {star("R", "C", 1), 0, 5, Geometry::TrigonalBipyramidal, "unknown element R"},
        {star("X", "C", 1), 0, 5, Geometry::TrigonalBipyramidal, "unknown element X"},
        {star("N", "C", 2), 0, 4, Geometry::Tetrahedral, "nitrogen, two single bonds: 1.5 -> 2 lone pairs"},
        {star("C", "H", 0), 0, 2, Geometry::Linear, "bare carbon: 2 lone pairs"},
        {star("C", "C", 7), 0, 7, Geometry::PentagonalBipyramidal, "seven bonds"},
        {star("C", "C", 9), 0, 9, Geometry::PentagonalBipyramidal, "nine bonds"},
        {star("C", "C", 5), 0, 5, Geometry::TrigonalBipyramidal, "five bonds, valence exceeded"},
        // Formal charges from bracket atoms count; partial charges do not.
        {from_smiles("[NH4+]"), 0, 4, Geometry::Tetrahedral, "ammonium: no lone pair"},
        {from_smiles("[OH3+]"), 0, 4, Geometry::Tetrahedral, "hydronium: one lone pair, pyramidal"},
        {from_smiles("C[N+](=O)[O-]"), 1, 3, Geometry::TrigonalPlanar, "nitro nitrogen"},
        {from_smiles("CC(=O)[O-]"), 1, 3, Geometry::TrigonalPlanar, "carboxylate carbon"},
        {from_smiles("O=S(=O)([O-])[O-]"), 1, 4, Geometry::Tetrahedral, "sulfate sulphur"},
        {from_smiles("O=P([O-])([O-])[O-]"), 1, 4, Geometry::Tetrahedral, "phosphate phosphorus"},
        {from_smiles("[N-]=[N+]=[N-]"), 1, 2, Geometry::Linear, "azide centre"},
        {from_smiles("C[NH-]"), 1, 4, Geometry::Tetrahedral, "amide anion: two lone pairs"},
        {from_smiles("[CH3+]"), 0, 3, Geometry::TrigonalPlanar, "methyl cation"},
        {from_smiles("[CH3-]"), 0, 4, Geometry::Tetrahedral, "methyl anion"},
    };
    {
        MoleculeTemplate water = from_smiles("O");
        water.atoms[0].charge = -0.834;  // a charge model's, not a formal charge
        cases.push_back({water, 0, 4, Geometry::Tetrahedral, "partial charge ignored"});
        water.atoms[0].charge = -1.0 + 1e-3;
        cases.push_back({water, 0, 4, Geometry::Tetrahedral, "nearly whole charge ignored"});
    }
    for (const auto& c : cases) {
        EXPECT_EQ(calculate_steric_number(c.atom, c.mol.atoms, c.mol.bonds), c.steric) << c.what;
        EXPECT_EQ(steric_numbers(c.mol.atoms, c.mol.bonds)[c.atom], c.steric) << c.what;
        EXPECT_EQ(geometry_from_steric_number(c.steric), c.geometry) << c.what;
    }
    // A bond naming an atom that does not exist still counts at the atom that does.
    MoleculeTemplate loose = star("O", "H", 1);
    loose.bonds.push_back({0, 42, 1.0});
    EXPECT_EQ(calculate_steric_number(0, loose.atoms, loose.bonds), 4u);
    EXPECT_EQ(steric_numbers(loose.atoms, loose.bonds)[0], 4u);
    EXPECT_EQ(Model::build(loose.atoms, loose.bonds).graph.degree(0), 1u);
}

TEST(VseprRules, IdealAnglesAndValenceElectrons) {
    const double pi = std::acos(-1.0);
    EXPECT_EQ(ideal_angle(Geometry::Linear), pi);
    EXPECT_DOUBLE_EQ(ideal_angle(Geometry::TrigonalPlanar), 2 * pi / 3);
    EXPECT_EQ(ideal_angle(Geometry::Tetrahedral), 1.9106328761092164);
    EXPECT_NEAR(ideal_angle(Geometry::Tetrahedral) * 180 / pi, 109.4712, 1e-12);
    EXPECT_NE(ideal_angle(Geometry::Tetrahedral), std::acos(-1.0 / 3.0));
    EXPECT_DOUBLE_EQ(ideal_angle(Geometry::TrigonalBipyramidal), pi / 2);
    EXPECT_DOUBLE_EQ(ideal_angle(Geometry::Octahedral), pi / 2);
    EXPECT_DOUBLE_EQ(ideal_angle(Geometry::PentagonalBipyramidal), 2 * pi / 5);
    const std::pair<std::uint32_t, std::uint32_t> ve[] = {{0, 8}, {1, 1}, {2, 2}, {3, 1}, {6, 4}, {10, 8},
                                                          {11, 1}, {16, 6}, {18, 8}, {19, 1}, {26, 8},
                                                          {35, 8}, {36, 8}, {37, 8}, {103, 8}};
    for (const auto& [z, v] : ve) EXPECT_EQ(valence_electrons(z), v) << z;
}

TEST(VseprRules, IdealBondLengths) {
    EXPECT_DOUBLE_EQ(ideal_bond_length("C", "C", 1.0), 1.52);
    EXPECT_DOUBLE_EQ(ideal_bond_length("C", "C", 2.0), 1.3376);
    EXPECT_DOUBLE_EQ(ideal_bond_length("C", "C", 3.0), 1.2464);
    EXPECT_DOUBLE_EQ(ideal_bond_length("c", "C", 1.5), 1.3984);
    EXPECT_DOUBLE_EQ(ideal_bond_length("C", "H", 1.0), 1.07);
    EXPECT_DOUBLE_EQ(ideal_bond_length("N", "H", 1.0), 1.02);
    EXPECT_DOUBLE_EQ(ideal_bond_length("O", "H", 1.0), 0.97);
    EXPECT_DOUBLE_EQ(ideal_bond_length("X", "C", 1.0), 2.26);
    EXPECT_DOUBLE_EQ(ideal_bond_length("Cl", "CL", 1.0), 2.04);
    EXPECT_DOUBLE_EQ(ideal_bond_length("Fe", "C", 1.0), 2.26);  // no radius of its own
    EXPECT_DOUBLE_EQ(ideal_bond_length("C", "C", 4.0), 1.52 * 0.82);
    // Orders are compared in single precision.
    EXPECT_EQ(bond_order_factor(1.4999999999), 0.92);
    EXPECT_EQ(bond_order_factor(1.4999), 1.0);
    EXPECT_EQ(bond_order_factor(2.9999999999), 0.82);
    EXPECT_EQ(bond_order_factor(std::nan("")), 1.0);
    EXPECT_EQ(bond_order_factor(-2.0), 1.0);
}

TEST(VseprRules, WorkingCoordinates) {
    std::vector<Atom> atoms{atom("C", {0, 0, 0}), atom("C", {0, 0, 0}), atom("C", {2, 3, 4})};
    auto w = working_coordinates(atoms);
    EXPECT_EQ(w[0], (Vec3{1.0, 0.0, 1.0}));  // at the origin: replaced
    EXPECT_EQ(w[1], (Vec3{std::cos(1.1), std::sin(1.3), std::cos(1.7)}));
    EXPECT_DOUBLE_EQ(w[2][0], 2 + (74.0 / 100 - 0.5) * 0.01);  // 2·1337 mod 100 = 74
    atoms[0].position = {1, 2, 3};
    atoms[1].position = {1, 2, 3};
    w = working_coordinates(atoms);
    EXPECT_DOUBLE_EQ(w[0][0], 1 - 0.005);
    EXPECT_DOUBLE_EQ(w[0][1], 2 - 0.005);
    EXPECT_DOUBLE_EQ(w[0][2], 3 - 0.005);
    EXPECT_NEAR(w[1][0] - 1, -0.0013, 1e-15);
    EXPECT_NEAR(w[1][1] - 2, -0.0019, 1e-15);
    EXPECT_NEAR(w[1][2] - 3, 0.0023, 1e-15);
    // Close to the origin counts as at the origin; the offsets never exceed 0.005.
    atoms[0].position = {0.02, 0.02, 0.02};
    EXPECT_EQ(working_coordinates(atoms)[0], (Vec3{1.0, 0.0, 1.0}));
    std::vector<Atom> many(1000, atom("C", {10, 10, 10}));
    const auto wm = working_coordinates(many);
    for (const auto& p : wm)
        for (int a = 0; a < 3; ++a) {
            EXPECT_GE(p[a] - 10, -0.005 - 1e-12);
            EXPECT_LT(p[a] - 10, 0.005);
        }
}

TEST(VseprTerms, BondAndRepulsionMagnitudes) {
    // Bonded carbons 1.0 Å apart: k = 0.624, each pulled apart along the bond.
    std::vector<Atom> atoms{atom("C"), atom("C")};
    const std::vector<Bond> bond{{0, 1, 1.0}};
    Model m = Model::build(atoms, bond);
    std::vector<Vec3> p{{0, 0, 0}, {1, 0, 0}}, f(2, Vec3{0, 0, 0});
    apply_bond_constraints(m, p, f);
    EXPECT_NEAR(f[0][0], -0.624, 1e-12);
    EXPECT_NEAR(f[1][0], 0.624, 1e-12);
    EXPECT_NEAR(0.15 * f[1][0], 0.0936, 1e-12);
    RepulsionScratch scratch;
    std::vector<Vec3> g(2, Vec3{0, 0, 0});
    apply_repulsion_constraints(m, p, g, scratch);  // neighbours: no repulsion
    EXPECT_EQ(g[1], (Vec3{0, 0, 0}));

    // Unbonded atoms: f = (1.2 - r)² · 0.8 inside (0.01, 1.2) Å only.
    const std::vector<Bond> none;
    Model free = Model::build(atoms, none);
    for (const auto& [r, expected] : std::vector<std::pair<double, double>>{
             {1.0, 0.032}, {0.5, 0.392}, {1.2, 0.0}, {1.3, 0.0}, {0.01, 0.0}, {0.005, 0.0}, {0.0, 0.0}}) {
        std::vector<Vec3> q{{0, 0, 0}, {0, r, 0}}, h(2, Vec3{0, 0, 0});
        apply_repulsion_constraints(free, q, h, scratch);
        EXPECT_NEAR(h[1][1], expected, 1e-12) << r;
        EXPECT_NEAR(h[0][1], -expected, 1e-12) << r;
    }
    // Second neighbours are excluded as well.
    std::vector<Atom> three{atom("C"), atom("C"), atom("C")};
    const std::vector<Bond> chain{{0, 1, 1.0}, {1, 2, 1.0}};
    Model angle = Model::build(three, chain);
    std::vector<Vec3> q{{0, 0, 0}, {1, 0, 0}, {0.5, 0.3, 0}}, h(3, Vec3{0, 0, 0});
    std::vector<AtomPair> pairs;
    find_repulsion_pairs(angle, q, PairSearch::AllPairs, scratch, pairs);
    EXPECT_TRUE(pairs.empty());
}

TEST(VseprTerms, AngleTermPullsNeighboursToTheIdealDistance) {
    // Water-like centre (tetrahedral), neighbours at 1 Å and 90°: target
    // distance sqrt(2 - 2 cos 109.4712°) is longer than sqrt(2), so they separate.
    std::vector<Atom> atoms{atom("O"), atom("H"), atom("H")};
    const std::vector<Bond> bonds{{0, 1, 1.0}, {0, 2, 1.0}};
    Model m = Model::build(atoms, bonds);
    std::vector<Vec3> p{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, f(3, Vec3{0, 0, 0});
    apply_angle_constraints(m, p, f);
    const double target = std::sqrt(2 - 2 * std::cos(1.9106328761092164));
    const double k = (target - std::sqrt(2.0)) * 0.2;
    EXPECT_NEAR(f[1][0], k / std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(f[1][1], -k / std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(f[2][0], -k / std::sqrt(2.0), 1e-12);
    EXPECT_EQ(f[0], (Vec3{0, 0, 0}));  // the centre feels nothing
}

TEST(VseprRules, CentresOfFiveAndSixBondsTakePlaces) {
    struct Case {
        MoleculeTemplate mol;
        std::size_t atom;
        Arrangement arrangement;
        const char* what;
    };
    const std::string aqua = "[OH2][Fe+2]([OH2])([OH2])([OH2])([OH2])[OH2]";
    const std::vector<Case> cases{
        {from_smiles("FS(F)(F)(F)(F)F"), 1, Arrangement::Octahedral, "SF6"},
        {from_smiles("F[P-](F)(F)(F)(F)F"), 1, Arrangement::Octahedral, "PF6-"},
        {from_smiles("F[Si-2](F)(F)(F)(F)F"), 1, Arrangement::Octahedral, "SiF6 2-"},
        {from_smiles("N#C[Fe-4](C#N)(C#N)(C#N)(C#N)C#N"), 2, Arrangement::Octahedral, "six bonds, steric number 9"},
        {from_smiles(aqua), 1, Arrangement::Octahedral, "hexa-aqua iron"},
        {from_smiles("FP(F)(F)(F)F"), 1, Arrangement::TrigonalBipyramidal, "PF5"},
        {from_smiles("C[Si-](C)(C)(F)F"), 1, Arrangement::TrigonalBipyramidal, "five-bonded silicate"},
        {star("C", "C", 5), 0, Arrangement::TrigonalBipyramidal, "five bonds, valence exceeded"},
        {from_smiles("F[Cl](F)(F)(F)F"), 1, Arrangement::Octahedral, "ClF5: five bonds and a lone pair"},
        {from_smiles("FS(F)(F)F"), 1, Arrangement::TrigonalBipyramidal, "SF4: seesaw"},
        {from_smiles("F[Cl](F)F"), 1, Arrangement::TrigonalBipyramidal, "ClF3: T"},
        {from_smiles("F[Xe]F"), 1, Arrangement::TrigonalBipyramidal, "XeF2: line"},
        {from_smiles("F[Xe](F)(F)F"), 1, Arrangement::Octahedral, "XeF4: square"},
        // One ideal angle for every pair, as before.
        {from_smiles("C"), 0, Arrangement::Uniform, "methane"},
        {from_smiles("O"), 0, Arrangement::Uniform, "water"},
        {from_smiles("CS(C)=O"), 1, Arrangement::Uniform, "sulfoxide"},
        {from_smiles("c1ccsc1"), 3, Arrangement::Uniform, "thiophene sulphur"},
        {star("C", "C", 7), 0, Arrangement::Uniform, "seven bonds"},
        {from_smiles("CBr"), 1, Arrangement::Uniform, "bromine, one bond"},
        // Lone pairs that the valence table does not make certain shape nothing.
        {from_smiles("C[Se]C"), 1, Arrangement::Uniform, "selenium: capped valence, steric number 5"},
        {from_smiles("C[Sn](C)(C)C"), 1, Arrangement::Uniform, "tin: capped valence, steric number 6"},
        {from_smiles("[I-](I)I"), 0, Arrangement::Uniform, "triiodide: capped valence"},
        {from_smiles(aqua), 0, Arrangement::Uniform, "aqua oxygen: three bonds, half a lone pair"},
        {from_smiles("[NH3][Co+3]([NH3])([NH3])([NH3])([NH3])[NH3]"), 0, Arrangement::Uniform, "ammine nitrogen"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(arrangements(c.mol.atoms, c.mol.bonds)[c.atom], c.arrangement) << c.what;
        const Model m = Model::build(c.mol.atoms, c.mol.bonds);
        EXPECT_EQ(m.arrangement[c.atom], c.arrangement) << c.what;
        // The centre's angle pairs take places exactly when it is shaped.
        std::size_t shaped = 0;
        for (const auto& s : m.shaped_centres)
            if (m.arm_centre[s.first_arm] == c.atom) {
                ++shaped;
                EXPECT_EQ(s.arms, m.graph.degree(c.atom)) << c.what;
                EXPECT_EQ(s.arrangement, c.arrangement) << c.what;
                EXPECT_EQ(m.angle_pairs[s.first_pair].first, m.graph.neighbors(c.atom)[0]) << c.what;
            }
        EXPECT_EQ(shaped, c.arrangement == Arrangement::Uniform ? 0u : 1u) << c.what;
    }
}

namespace {

// Every placing of `arms` arms on distinct vertices of the ideal figure that
// keeps the shape's rule (octahedron: arms / 2 trans pairs; bipyramid: both
// axial places taken), as the ideal cosines of the pairs in pair order.
std::vector<std::vector<double>> placings(Arrangement shape, std::size_t arms) {
    const double h = std::sqrt(3.0) / 2;
    const std::vector<Vec3> vertices =
        shape == Arrangement::Octahedral
            ? std::vector<Vec3>{{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}}
            : std::vector<Vec3>{{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-0.5, h, 0}, {-0.5, -h, 0}};
    std::vector<std::vector<double>> out;
    std::vector<std::size_t> pick(arms);
    const auto walk = [&](auto&& self, std::size_t x) -> void {
        if (x == arms) {
            std::vector<double> cosines;
            std::size_t trans = 0, axial = 0;
            for (std::size_t a = 0; a < arms; ++a) {
                axial += pick[a] < 2;
                for (std::size_t b = a + 1; b < arms; ++b) {
                    const Vec3 &u = vertices[pick[a]], &v = vertices[pick[b]];
                    const double c = std::round(2 * (u[0] * v[0] + u[1] * v[1] + u[2] * v[2])) / 2;
                    trans += c == -1.0;
                    cosines.push_back(c);
                }
            }
            if (shape == Arrangement::Octahedral ? trans == arms / 2 : axial == 2) out.push_back(cosines);
            return;
        }
        for (std::size_t v = 0; v < vertices.size(); ++v) {
            if (std::find(pick.begin(), pick.begin() + static_cast<std::ptrdiff_t>(x), v) !=
                pick.begin() + static_cast<std::ptrdiff_t>(x))
                continue;
            pick[x] = v;
            self(self, x + 1);
        }
    };
    walk(walk, 0);
    return out;
}

double squared_misfit(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0;
    for (std::size_t k = 0; k < a.size(); ++k) s += (a[k] - b[k]) * (a[k] - b[k]);
    return s;
}

}  // namespace

TEST(VseprTerms, PlacesAreTheClosestFitOfTheShape) {
    // Against every placing of the arms on the ideal figure: the places
    // chosen are one of them, and none fits the current cosines better.
    std::mt19937_64 rng(7);
    std::normal_distribution<double> normal(0.0, 1.0);
    for (const auto shape : {Arrangement::Octahedral, Arrangement::TrigonalBipyramidal}) {
        const std::size_t most = shape == Arrangement::Octahedral ? 6 : 5;
        for (std::size_t arms = 2; arms <= most; ++arms) {
            const auto all = placings(shape, arms);
            ASSERT_FALSE(all.empty());
            for (int trial = 0; trial < 200; ++trial) {
                std::vector<Vec3> u(arms);
                for (auto& v : u) {
                    v = {normal(rng), normal(rng), normal(rng)};
                    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
                    for (double& x : v) x /= l;
                }
                std::vector<double> cosines;
                for (std::size_t a = 0; a < arms; ++a)
                    for (std::size_t b = a + 1; b < arms; ++b)
                        cosines.push_back(u[a][0] * u[b][0] + u[a][1] * u[b][1] + u[a][2] * u[b][2]);
                std::vector<double> ideal(cosines.size(), 42.0);
                assign_places(shape, arms, cosines, ideal);
                EXPECT_NE(std::find(all.begin(), all.end(), ideal), all.end()) << arms << " arms, trial " << trial;
                double best = 1e300;
                for (const auto& candidate : all) best = std::min(best, squared_misfit(candidate, cosines));
                EXPECT_NEAR(squared_misfit(ideal, cosines), best, 1e-12) << arms << " arms, trial " << trial;
            }
        }
    }
    // An exact octahedron, its arms in any order: the trans pairs are found.
    // Arms +x, +y, -x, +z, -y, -z; pairs (0, 1), (0, 2), ..., (4, 5).
    const std::vector<double> octahedron{0, -1, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, -1, 0};
    std::vector<double> ideal(15);
    assign_places(Arrangement::Octahedral, 6, octahedron, ideal);
    EXPECT_EQ(ideal, octahedron);
}

TEST(VseprTerms, TransPairsStraightenAtFirstOrder) {
    // XeF2 bent 1° from straight: the distance between the fluorines misses
    // its ideal only to second order, yet each fluorine is pushed back across
    // its bond by about 0.1 la sin 1°; the forces add up to nothing.
    const auto mol = from_smiles("F[Xe]F");
    const Model m = Model::build(mol.atoms, mol.bonds);
    ASSERT_EQ(m.shaped_centres.size(), 1u);
    const double l = 2.07, bend = std::acos(-1.0) / 180.0;
    const std::vector<Vec3> p{{-l * std::cos(bend), l * std::sin(bend), 0}, {0, 0, 0}, {l, 0, 0}};
    std::vector<Vec3> f(3, Vec3{0, 0, 0});
    apply_angle_constraints(m, p, f);
    for (int x = 0; x < 3; ++x) EXPECT_NEAR(f[0][x] + f[1][x] + f[2][x], 0.0, 1e-12);
    // Across the bond of fluorine 0 (perpendicular to it, in the plane, toward straight).
    const Vec3 across{-std::sin(bend), -std::cos(bend), 0};
    const double push = f[0][0] * across[0] + f[0][1] * across[1];
    EXPECT_GT(push, 0.9 * 0.1 * l * std::sin(bend));
    EXPECT_LT(push, 1.1 * 0.1 * l * std::sin(bend));
}

TEST(VseprTerms, PlanarityOfTrigonalCentres) {
    // Formaldehyde carbon: three neighbours, TrigonalPlanar.
    const auto mol = from_smiles("C=O");
    Model m = Model::build(mol.atoms, mol.bonds);
    ASSERT_EQ(m.geometry[0], Geometry::TrigonalPlanar);
    std::vector<Vec3> flat{{0, 0, 0}, {1.2, 0, 0}, {-0.5, 0.9, 0}, {-0.5, -0.9, 0}}, f(4, Vec3{0, 0, 0});
    apply_planarity_constraints(m, flat, f);
    for (const auto& v : f) EXPECT_EQ(v, (Vec3{0, 0, 0}));

    // Centre lifted out of the plane: it moves back, neighbours a third as much the other way.
    std::vector<Vec3> lifted = flat;
    lifted[0][2] = 0.3;
    std::fill(f.begin(), f.end(), Vec3{0, 0, 0});
    apply_planarity_constraints(m, lifted, f);
    EXPECT_LT(f[0][2] * 0.3, 0.0);
    EXPECT_NEAR(std::abs(f[0][2]), 0.15, 1e-12);
    for (int k = 1; k < 4; ++k) EXPECT_NEAR(f[k][2], -0.333 * f[0][2], 1e-12);

    // Neighbours on one line: the normal is (1, 0, 0).
    std::vector<Vec3> line{{0.5, 0.3, 0.7}, {-1, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    std::fill(f.begin(), f.end(), Vec3{0, 0, 0});
    apply_planarity_constraints(m, line, f);
    EXPECT_NEAR(f[0][0], -0.75, 1e-12);
    EXPECT_NEAR(f[1][0], 0.24975, 1e-12);
    EXPECT_EQ(f[0][1], 0.0);
}

TEST(VseprTerms, TorsionTurnsTheEndsOfAConjugatedBondIntoOnePlane) {
    // H-C=C-H twisted about the C-C bond; both carbons are trigonal
    // (two bonds and one lone pair by the rounding rule).
    std::vector<Atom> atoms{atom("C"), atom("C"), atom("H"), atom("H")};
    auto run = [&](double order, double twist) {
        const std::vector<Bond> bonds{{0, 1, order}, {0, 2, 1.0}, {1, 3, 1.0}};
        Model m = Model::build(atoms, bonds);
        EXPECT_EQ(m.geometry[0], Geometry::TrigonalPlanar) << order;
        EXPECT_EQ(m.geometry[1], Geometry::TrigonalPlanar) << order;
        std::vector<Vec3> p{{0, 0, 0}, {1.34, 0, 0}, {-0.6, 0.9, 0},
                            {1.94, 0.9 * std::cos(twist), 0.9 * std::sin(twist)}};
        std::vector<Vec3> f(4, Vec3{0, 0, 0});
        apply_torsion_constraints(m, p, f);
        return f;
    };
    for (const auto& v : run(1.5, 0.0)) EXPECT_EQ(v, (Vec3{0, 0, 0}));  // cis and planar
    for (const auto& v : run(2.0, M_PI)) EXPECT_NEAR(v[2], 0.0, 1e-15);  // trans and planar
    const auto f = run(1.5, 0.4);
    // m = -0.05 sin 2φ; a takes -m nA, j +m nA, d +m nB, k -m nB, with
    // nA = (0, 0, 1) and nB = (0, -sin φ, cos φ): back towards cis.
    const double m = -0.05 * std::sin(0.8);
    EXPECT_NEAR(f[3][2], m * std::cos(0.4), 1e-12);
    EXPECT_NEAR(f[3][1], -m * std::sin(0.4), 1e-12);
    EXPECT_NEAR(f[1][2], -m * std::cos(0.4), 1e-12);
    EXPECT_NEAR(f[2][2], -m, 1e-12);
    EXPECT_NEAR(f[0][2], m, 1e-12);
    EXPECT_LT(f[3][2], 0.0);
    // Near trans, towards trans: back to the plane as well.
    EXPECT_LT(run(1.5, M_PI - 0.4)[3][2], 0.0);
    EXPECT_EQ(run(2.0, 0.4)[3], f[3]);
    // Carbons that are trigonal only for want of their hydrogens (a skeleton
    // embedded before its hydrogens are placed) are not conjugated.
    for (const auto& v : run(1.0, 0.4)) EXPECT_EQ(v, (Vec3{0, 0, 0}));

    // Formamide H2N-C(=O)H: the amide nitrogen is trigonal and conjugated,
    // so its single bond to the carbonyl carbon is flattened too.
    {
        std::vector<Atom> fa{atom("N"), atom("C"), atom("O"), atom("H"), atom("H"), atom("H")};
        const std::vector<Bond> bonds{{0, 1, 1.0}, {1, 2, 2.0}, {0, 3, 1.0}, {0, 4, 1.0}, {1, 5, 1.0}};
        const Model m = Model::build(fa, bonds);
        EXPECT_EQ(m.geometry[0], Geometry::TrigonalPlanar);
        // C-N and C=O (the oxygen's end has nothing to turn).
        ASSERT_EQ(m.torsion_terms.size(), 2u);
        EXPECT_EQ(m.torsion_terms[0].j, 0u);
        EXPECT_EQ(m.torsion_terms[0].k, 1u);
        EXPECT_EQ(m.torsion_terms[0].near, 2u);
        EXPECT_EQ(m.torsion_terms[0].far, 2u);
        EXPECT_EQ(m.planar_centres.size(), 2u);  // N and C
    }

    // A tetrahedral end gets no term: H-C=N-H's nitrogen with a single bond
    // to carbon has two lone pairs' worth of electrons left.
    {
        std::vector<Atom> cn{atom("C"), atom("N"), atom("H"), atom("H")};
        const std::vector<Bond> bonds{{0, 1, 1.0}, {0, 2, 1.0}, {1, 3, 1.0}};
        const Model m2 = Model::build(cn, bonds);
        EXPECT_NE(m2.geometry[1], Geometry::TrigonalPlanar);
        EXPECT_TRUE(m2.torsion_terms.empty());
    }
}

// A centre pushed through the face of three of its ligands (a flattened
// carbon with its hydrogen folded against a neighbour) can look right from
// the mark's first ligand; from another ligand its handedness is lost.
TEST(VseprStereo, HandednessHoldsFromEveryLigand) {
    for (const double h : {-0.35, 0.1}) {  // a sound tetrahedron, then ligands 2, 3, 4 past the centre
        const std::vector<Vec3> p{{0, 0, 0}, {0, 0, 1}, {1, 0, h}, {-0.5, 0.866, h}, {-0.5, -0.866, h}};
        std::size_t first_views = 0;
        for (const bool anticlockwise : {true, false}) {
            const ChiralMark m{0, {2, 1, 3, 4}, anticlockwise};
            const bool first = holds(*chiral_centre(m), p);
            first_views += first;
            EXPECT_EQ(holds_from_every_ligand(m, p), h < 0.0 && first) << h << " " << anticlockwise;
            EXPECT_EQ(settled_stereo_faults(Stereo{{m}, {}}, p), h < 0.0 && first ? 0u : 1u);
        }
        EXPECT_EQ(first_views, 1u) << h;
    }
    // With a lone pair the first view is the only one.
    const std::vector<Vec3> flat{{0, 0, 0}, {0, 0, 1}, {1, 0, 0.1}, {-0.5, 0.866, 0.1}, {-0.5, -0.866, 0.1}};
    for (const bool anticlockwise : {true, false}) {
        const ChiralMark m{0, {absent_ligand, 2, 3, 4}, anticlockwise};
        EXPECT_EQ(holds_from_every_ligand(m, flat), holds(*chiral_centre(m), flat));
    }
}

// The four ligands of a mark in order; the centre lies on the side of the
// plane of the last three that (r2 - r1) × (r3 - r1) points to for "@".
TEST(VseprStereo, MarksBecomeCentresOnTheRightSide) {
    // Ligand 0 above (+z), 1, 2, 3 below, anticlockwise seen from above.
    const double h = -0.35;
    std::vector<Vec3> p{{0, 0, 0}, {0, 0, 1}, {1, 0, h}, {-0.5, 0.866, h}, {-0.5, -0.866, h}};
    const ChiralMark anti{0, {1, 2, 3, 4}, true}, clock{0, {1, 2, 3, 4}, false};
    EXPECT_TRUE(holds(*chiral_centre(anti), p));
    EXPECT_FALSE(holds(*chiral_centre(clock), p));
    EXPECT_NEAR(chiral_height(*chiral_centre(anti), p), 0.35, 1e-12);
    EXPECT_NEAR(chiral_height(*chiral_centre(clock), p), -0.35, 1e-12);
    // Swapping two ligands turns the sense; so does a lone pair that is not first.
    EXPECT_FALSE(holds(*chiral_centre(ChiralMark{0, {1, 3, 2, 4}, true}), p));
    EXPECT_TRUE(holds(*chiral_centre(ChiralMark{0, {absent_ligand, 2, 3, 4}, true}), p));
    EXPECT_TRUE(holds(*chiral_centre(ChiralMark{0, {2, absent_ligand, 3, 4}, false}), p));
    EXPECT_FALSE(chiral_centre(ChiralMark{0, {absent_ligand, absent_ligand, 3, 4}, true}));
    // Cis and trans across a bond.
    const std::vector<Vec3> q{{0, 1, 0}, {0, 0, 0}, {1.3, 0, 0}, {1.3, 1, 0}, {1.3, -1, 0}};
    EXPECT_TRUE(holds(TorsionTarget{0, 1, 2, 3, true}, q));
    EXPECT_FALSE(holds(TorsionTarget{0, 1, 2, 3, false}, q));
    EXPECT_TRUE(holds(TorsionTarget{0, 1, 2, 4, false}, q));
    // Restricted to a subset, a missing neighbour becomes absent.
    Stereo s{{ChiralMark{0, {1, 2, 3, 4}, true}}, {TorsionTarget{0, 1, 2, 3, true}}};
    const std::vector<std::size_t> slot{0, absent_ligand, 1, 2, 3};
    const Stereo r = restrict_stereo(s, slot);
    ASSERT_EQ(r.marks.size(), 1u);
    EXPECT_EQ(r.marks[0].ligands, (std::array<std::size_t, 4>{absent_ligand, 1, 2, 3}));
    EXPECT_TRUE(r.torsions.empty());
}

TEST(VseprStereo, ChiralityTermPushesACentreToItsSide) {
    // A centre 0.1 Å on the wrong side of its neighbours' plane is pushed
    // across, the three neighbours a third as much the other way; a centre
    // well on its side feels nothing.
    std::vector<Atom> atoms{atom("C"), atom("F"), atom("Cl"), atom("Br"), atom("I")};
    const std::vector<Bond> bonds{{0, 1, 1.0}, {0, 2, 1.0}, {0, 3, 1.0}, {0, 4, 1.0}};
    const Stereo stereo{{ChiralMark{0, {1, 2, 3, 4}, true}}, {}};
    const Model m = Model::build(atoms, bonds, stereo);
    ASSERT_EQ(m.chiral.size(), 1u);
    const double s = 0.866;
    for (const auto& [h, push] : {std::pair{-0.1, 0.5 * 0.4}, std::pair{0.1, 0.5 * 0.2}, std::pair{0.6, 0.0}}) {
        std::vector<Vec3> p{{0, 0, h}, {0, 0, 2}, {1, 0, 0}, {-0.5, s, 0}, {-0.5, -s, 0}};
        std::vector<Vec3> f(5, Vec3{0, 0, 0});
        apply_chirality_constraints(m, p, f);
        EXPECT_NEAR(f[0][2], push, 1e-12) << h;
        for (int k = 2; k < 5; ++k) EXPECT_NEAR(f[k][2], -push / 3.0, 1e-12) << h;
        EXPECT_EQ(f[1], (Vec3{0, 0, 0}));
    }
}

TEST(VseprTerms, TorsionTurnsAFullySubstitutedBondAsAWhole) {
    // F2C=CF2 with the second end twisted by 0.4 rad: per pair the sines
    // would cancel; the twofold mean turns each end as a whole, every
    // substituent of one end with the same magnitude and the same sense.
    std::vector<Atom> atoms{atom("C"), atom("C"), atom("F"), atom("F"), atom("F"), atom("F")};
    const std::vector<Bond> bonds{{0, 1, 2.0}, {0, 2, 1.0}, {0, 3, 1.0}, {1, 4, 1.0}, {1, 5, 1.0}};
    const Model m = Model::build(atoms, bonds);
    ASSERT_EQ(m.torsion_terms.size(), 1u);
    const double t = 0.4, c = std::cos(2 * M_PI / 3), s = std::sin(2 * M_PI / 3);
    std::vector<Vec3> p{{0, 0, 0},
                        {1.34, 0, 0},
                        {1.3 * c, 1.3 * s, 0},
                        {1.3 * c, -1.3 * s, 0},
                        {1.34 - 1.3 * c, 1.3 * s * std::cos(t), 1.3 * s * std::sin(t)},
                        {1.34 - 1.3 * c, -1.3 * s * std::cos(t), -1.3 * s * std::sin(t)}};
    std::vector<Vec3> f(6, Vec3{0, 0, 0});
    apply_torsion_constraints(m, p, f);
    const double expected = 0.05 * std::sin(2 * t);
    // Torque about the bond (x axis) on the far end: y fz - z fy per atom.
    const auto torque = [&](std::size_t k) { return p[k][1] * f[k][2] - p[k][2] * f[k][1]; };
    EXPECT_NEAR(torque(4), torque(5), 1e-12);
    EXPECT_NEAR(torque(2), torque(3), 1e-12);
    EXPECT_LT(torque(4), 0.0);  // back towards the plane
    EXPECT_GT(torque(2), 0.0);
    EXPECT_NEAR(std::hypot(f[4][1], f[4][2]), expected, 1e-12);
}

TEST(VseprPairs, GridAndAllPairsFindTheSamePairs) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (std::size_t n : {99u, 100u, 101u, 500u}) {
        for (double box : {3.0, 6.0, 12.0}) {
            std::vector<Atom> atoms;
            std::vector<Bond> bonds;
            for (std::size_t k = 0; k < n; ++k) {
                atoms.push_back(atom("C", {u(rng) * box, u(rng) * box, u(rng) * box}));
                if (k > 0 && k % 3 != 0) bonds.push_back({k - 1, k, 1.0});
            }
            Model m = Model::build(atoms, bonds);
            std::vector<Vec3> p;
            for (const auto& a : atoms) p.push_back(a.position);
            RepulsionScratch scratch;
            std::vector<AtomPair> all, grid, automatic;
            find_repulsion_pairs(m, p, PairSearch::AllPairs, scratch, all);
            find_repulsion_pairs(m, p, PairSearch::Grid, scratch, grid);
            find_repulsion_pairs(m, p, PairSearch::Automatic, scratch, automatic);
            EXPECT_FALSE(all.empty());
            EXPECT_EQ(automatic, uses_grid(n) ? grid : all) << n;
            std::sort(grid.begin(), grid.end());
            EXPECT_EQ(all, grid) << n << " atoms in a " << box << " Å box";
        }
    }
    EXPECT_FALSE(uses_grid(99));
    EXPECT_TRUE(uses_grid(100));
}

TEST(VseprPairs, WidelySpreadAtomsKeepTheGridSmall) {
    // Atoms 10^6 Å apart on every axis, plus a few close pairs: a dense grid
    // would need ~10^17 cells.
    std::vector<Atom> atoms;
    for (std::size_t k = 0; k < 75; ++k) {
        const double s = 1e6 * static_cast<double>(k);
        const Vec3 base{s, 1e6 * static_cast<double>(k % 7), -s};
        atoms.push_back(atom("C", base));
        atoms.push_back(atom("C", {base[0] + 0.9, base[1], base[2]}));
    }
    atoms.push_back(atom("C", {std::nan(""), 0, 0}));
    atoms.push_back(atom("C", {std::numeric_limits<double>::infinity(), 0, 0}));
    const std::vector<Bond> none;
    Model m = Model::build(atoms, none);
    std::vector<Vec3> p;
    for (const auto& a : atoms) p.push_back(a.position);
    RepulsionScratch scratch;
    std::vector<AtomPair> all, grid;
    find_repulsion_pairs(m, p, PairSearch::AllPairs, scratch, all);
    find_repulsion_pairs(m, p, PairSearch::Grid, scratch, grid);
    EXPECT_LE(scratch.grid.cell_count(), dense_grid_limit(atoms.size()));
    std::sort(grid.begin(), grid.end());
    EXPECT_EQ(all, grid);
    EXPECT_FALSE(all.empty());

    // The optimizer runs on such a template without allocating a huge grid.
    std::vector<Atom> spread;
    for (std::size_t k = 0; k < 120; ++k)
        spread.push_back(atom("C", {1e6 * static_cast<double>(k), -1e6 * static_cast<double>(k % 3), 1e6}));
    VseprOptimizer{20, 0.15}.optimize(spread, none);
    EXPECT_NEAR(spread[5].position[0], 5e6, 1.0);
}

TEST(VseprOptimizer, EmptyZeroIterationsAndOneStep) {
    std::vector<Atom> empty;
    VseprOptimizer{}.optimize(empty, {});
    EXPECT_TRUE(empty.empty());

    std::vector<Atom> atoms{atom("C", {0, 0, 0}), atom("C", {2, 3, 4})};
    const auto before = atoms;
    VseprOptimizer{0, 0.15}.optimize(atoms, {});
    const auto w = working_coordinates(before);
    EXPECT_EQ(atoms[0].position, w[0]);
    EXPECT_EQ(atoms[1].position, w[1]);
    EXPECT_EQ(atoms[1].element, before[1].element);

    // One iteration: the bond term alone moves two bonded carbons 1 Å apart.
    std::vector<Atom> pair{atom("C", {5, 0, 0}), atom("C", {6, 0, 0})};
    const auto start = working_coordinates(pair);
    VseprOptimizer{1, 0.15}.optimize(pair, {{0, 1, 1.0}});
    const double r0 = dist(start[0], start[1]);
    EXPECT_NEAR(dist(pair[0].position, pair[1].position), r0 + 2 * 0.15 * (1.52 - r0) * 1.2, 1e-12);
    EXPECT_NEAR(dist(pair[1].position, start[1]), 0.0936, 2e-3);
}

TEST(VseprOptimizer, NinetyNineAndOneHundredAtomsAgree) {
    // A 99-atom molecule, and the same with a 100th atom far away: the two
    // runs use different pair enumerations but act on the same pairs.
    const auto mol = from_smiles("CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCO");  // 33 heavy + 66 H... trimmed below
    std::vector<Atom> atoms(mol.atoms.begin(), mol.atoms.begin() + 99);
    std::vector<Bond> bonds;
    for (const auto& b : mol.bonds)
        if (b.i < 99 && b.j < 99) bonds.push_back(b);
    ASSERT_EQ(atoms.size(), 99u);
    const VseprOptimizer opt{300, 0.15};
    auto small = atoms;
    opt.optimize(small, bonds);
    for (double far : {30.0, 1e6}) {
        auto big = atoms;
        big.push_back(atom("C", {far, far, far}));
        opt.optimize(big, bonds);
        double worst = 0;
        for (std::size_t k = 0; k < 99; ++k) worst = std::max(worst, dist(small[k].position, big[k].position));
        EXPECT_LT(worst, 1e-9) << far;
    }
}

TEST(VseprOptimizer, ShapesSmallMoleculesDeterministically) {
    thread_rng().seed(5);  // a fixed start: the shape reached depends on it
    const auto benzene = from_smiles("c1ccccc1");
    auto a = benzene.atoms, b = benzene.atoms;
    const VseprOptimizer opt{};
    opt.optimize(a, benzene.bonds);
    opt.optimize(b, benzene.bonds);
    for (std::size_t k = 0; k < a.size(); ++k) EXPECT_EQ(a[k].position, b[k].position);
    for (const auto& bond : benzene.bonds) {
        const double ideal = ideal_bond_length(a[bond.i].element, a[bond.j].element, bond.order);
        EXPECT_NEAR(dist(a[bond.i].position, a[bond.j].position), ideal, 0.08);
    }
    // Ring angles near the trigonal 120° (the torsion and planarity terms are
    // weak: flattening the ring is left to the force field that follows).
    for (std::size_t k = 0; k < 6; ++k) {
        const Vec3& c = a[k].position;
        const Vec3& p = a[(k + 5) % 6].position;
        const Vec3& q = a[(k + 1) % 6].position;
        const double cosang = ((p[0] - c[0]) * (q[0] - c[0]) + (p[1] - c[1]) * (q[1] - c[1]) +
                               (p[2] - c[2]) * (q[2] - c[2])) / (dist(p, c) * dist(q, c));
        EXPECT_NEAR(std::acos(cosang) * 180 / std::acos(-1.0), 120.0, 15.0) << k;
    }
    // Bonds naming atoms that do not exist are ignored, not read.
    auto c = benzene.atoms;
    auto broken = benzene.bonds;
    broken.push_back({0, 1000, 2.0});
    broken.push_back({2000, 3, 1.5});
    opt.optimize(c, broken);
    for (std::size_t k = 0; k < c.size(); ++k) EXPECT_TRUE(std::isfinite(c[k].position[0]));
}
