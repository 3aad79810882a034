// The terms a system's bonds imply: the torsions about each bond with the
// bond's barrier shared among them, the inversions of each centre, the
// angle form of each centre, and the pairs the non-bonded term counts; and
// the energies these terms give for shapes whose values follow from closed
// forms.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "forcefield/forces.hpp"
#include "forcefield/params.hpp"
#include "forcefield/system.hpp"
#include "forcefield_fixtures.hpp"

using namespace zelt::forcefield;
using zelt::Cell, zelt::Vec3, zelt::operator+, zelt::operator-, zelt::operator*;
using zelt::cross, zelt::dot, zelt::norm, zelt::norm2;
using fixtures::from_graph;
using fixtures::Molecule;

namespace {

constexpr double deg = M_PI / 180.0;

const UffParams& row(const char* label) { return *exact_uff_params(label); }

// 5 √(Uj Uk)(1 + 4.18 ln b): the published barrier between sp2 centres.
double eq17(const char* j, const char* k, double order) {
    return 5.0 * std::sqrt(row(j).u_sp2 * row(k).u_sp2) * (1.0 + 4.18 * std::log(order));
}

// The torsions about the bond j–k, in either direction.
std::vector<Topology::TorsionTerm> about(const Topology& t, std::uint32_t j, std::uint32_t k) {
    std::vector<Topology::TorsionTerm> out;
    for (const auto& x : t.torsions)
        if ((x.j == j && x.k == k) || (x.j == k && x.k == j)) out.push_back(x);
    return out;
}

// Rotates the atoms `moving` about the axis through `a` and `b` by `angle`.
void rotate_about(System& s, std::size_t a, std::size_t b, const std::vector<std::size_t>& moving, double angle) {
    const Vec3 origin = s.atoms()[a].position;
    Vec3 u = s.atoms()[b].position - origin;
    u = (1.0 / norm(u)) * u;
    for (const auto m : moving) {
        const Vec3 v = s.atoms()[m].position - origin;
        const Vec3 along = dot(u, v) * u;
        const Vec3 across = v - along;
        s.atoms()[m].position = origin + along + std::cos(angle) * across + std::sin(angle) * cross(u, across);
    }
}

// The angle between the bond centre–l and the plane of the centre and its
// other two neighbours i and k.
double out_of_plane(const System& s, std::size_t i, std::size_t centre, std::size_t k, std::size_t l) {
    const auto p = [&](std::size_t a) { return s.atoms()[a].position - s.atoms()[centre].position; };
    const Vec3 n = cross(p(i), p(k));
    return std::asin(std::abs(dot(n, p(l))) / (norm(n) * norm(p(l))));
}

}  // namespace

// ---- torsions -------------------------------------------------------------------

// Ethane: nine H–C–C–H torsions, each threefold with a ninth of
// √(V_C · V_C) = 2.119 kcal/mol, so that the torsions alone make the
// eclipsed molecule 2.119 kcal/mol higher than the staggered one, and half
// of that at 30° between.
TEST(Torsions, EthaneSharesItsBarrierAmongNineTorsions) {
    System s = fixtures::ethane().system();
    const auto& t = s.topology();
    ASSERT_EQ(t.torsions.size(), 9u);
    for (const auto& x : t.torsions) {
        EXPECT_EQ(std::min(x.j, x.k), 0u);
        EXPECT_EQ(std::max(x.j, x.k), 1u);
        EXPECT_EQ(s.atoms()[x.i].atomic_number, 1u);
        EXPECT_EQ(s.atoms()[x.l].atomic_number, 1u);
        EXPECT_EQ(x.c.periodicity, 3);
        EXPECT_EQ(x.c.phase, -1.0);
        EXPECT_NEAR(x.c.barrier, 2.119 / 9.0, 1e-15);
    }
    const double staggered = compute_forces_serial(s, 6.0).torsion;
    EXPECT_NEAR(staggered, 0.0, 1e-12);
    rotate_about(s, 0, 1, {5, 6, 7}, 30 * deg);
    EXPECT_NEAR(compute_forces_serial(s, 6.0).torsion, 2.119 / 2, 1e-12);
    rotate_about(s, 0, 1, {5, 6, 7}, 30 * deg);
    EXPECT_NEAR(compute_forces_serial(s, 6.0).torsion - staggered, 2.119, 1e-12);
}

namespace {

struct TorsionCase {
    const char* name;
    Molecule molecule;
    std::uint32_t j, k;  // the bond
    // Per (periodicity, cos nφ0): how many torsions and the barrier of each.
    std::map<std::pair<int, double>, std::pair<std::size_t, double>> expected;
};

void PrintTo(const TorsionCase& c, std::ostream* os) { *os << c.name; }

std::vector<TorsionCase> torsion_cases() {
    const double v_cc = 2.119;
    return {
        {"butane_central", from_graph({{6, 3}, {6, 2}, {6, 2}, {6, 3}}, {{0, 1}, {1, 2}, {2, 3}}), 1, 2,
         {{{3, -1.0}, {9, v_cc / 9}}}},
        {"methanol", from_graph({{6, 3}, {8, 1}}, {{0, 1}}), 0, 1, {{{3, -1.0}, {3, std::sqrt(v_cc * 0.018) / 3}}}},
        {"hydrogen_peroxide", from_graph({{8, 1}, {8, 1}}, {{0, 1}}), 0, 1, {{{2, -1.0}, {1, 2.0}}}},
        {"disulfane", from_graph({{16, 1}, {16, 1}}, {{0, 1}}), 0, 1, {{{2, -1.0}, {1, 6.8}}}},
        {"ethene", from_graph({{6, 2}, {6, 2}}, {{0, 1, 2.0f}}), 0, 1, {{{2, 1.0}, {4, eq17("C_2", "C_2", 2.0) / 4}}}},
        {"benzene", fixtures::ring(std::vector<fixtures::Heavy>(6, {6, 1}), 1.5f), 0, 1,
         {{{2, 1.0}, {4, eq17("C_R", "C_R", 1.5) / 4}}}},
        // Propene: about the single bond, H–C–C=C threefold with V = 2 (an
        // end atom is sp2) and H–C–C–H sixfold with V = 1, six in all.
        {"propene_single", from_graph({{6, 3}, {6, 1}, {6, 2}}, {{0, 1}, {1, 2, 2.0f}}), 0, 1,
         {{{3, -1.0}, {3, 2.0 / 6}}, {{6, 1.0}, {3, 1.0 / 6}}}},
        {"propene_double", from_graph({{6, 3}, {6, 1}, {6, 2}}, {{0, 1}, {1, 2, 2.0f}}), 1, 2,
         {{{2, 1.0}, {4, eq17("C_2", "C_2", 2.0) / 4}}}},
        {"acetaldehyde", from_graph({{6, 3}, {6, 1}, {8}}, {{0, 1}, {1, 2, 2.0f}}), 0, 1,
         {{{3, -1.0}, {3, 2.0 / 6}}, {{6, 1.0}, {3, 1.0 / 6}}}},
        // Toluene: both ring neighbours are sp2, so all six are threefold.
        {"toluene",
         from_graph({{6, 3}, {6}, {6, 1}, {6, 1}, {6, 1}, {6, 1}, {6, 1}},
                    {{0, 1}, {1, 2, 1.5f}, {2, 3, 1.5f}, {3, 4, 1.5f}, {4, 5, 1.5f}, {5, 6, 1.5f}, {6, 1, 1.5f}}),
         0, 1, {{{3, -1.0}, {6, 2.0 / 6}}}},
        // Methyl vinyl sulfide: the sp3 sulfur next to the sp2 carbon is
        // twofold with its minimum at 90°; next to the methyl it is sp3–sp3.
        {"sulfide_to_sp2", from_graph({{6, 3}, {16}, {6, 1}, {6, 2}}, {{0, 1}, {1, 2}, {2, 3, 2.0f}}), 1, 2,
         {{{2, -1.0}, {2, eq17("S_3+2", "C_2", 1.0) / 2}}}},
        {"sulfide_to_sp3", from_graph({{6, 3}, {16}, {6, 1}, {6, 2}}, {{0, 1}, {1, 2}, {2, 3, 2.0f}}), 0, 1,
         {{{3, -1.0}, {3, std::sqrt(v_cc * 0.484) / 3}}}},
        // Conjugated single bonds: methyl vinyl ether's O–C and acetamide's C–N.
        {"vinyl_ether", from_graph({{6, 3}, {8}, {6, 1}, {6, 2}}, {{0, 1}, {1, 2}, {2, 3, 2.0f}}), 1, 2,
         {{{2, 1.0}, {2, eq17("O_R", "C_R", 1.0) / 2}}}},
        {"acetamide", from_graph({{6, 3}, {6}, {8}, {7, 2}}, {{0, 1}, {1, 2, 2.0f}, {1, 3}}), 1, 3,
         {{{2, 1.0}, {4, eq17("C_R", "N_R", 1.0) / 4}}}},
    };
}

class TorsionRules : public testing::TestWithParam<TorsionCase> {};

}  // namespace

TEST_P(TorsionRules, AboutTheBond) {
    const TorsionCase& c = GetParam();
    const System s = c.molecule.system();
    const auto found = about(s.topology(), c.j, c.k);
    std::map<std::pair<int, double>, std::pair<std::size_t, double>> got;
    for (const auto& x : found) {
        auto& entry = got[{x.c.periodicity, x.c.phase}];
        if (entry.first > 0) {
            EXPECT_EQ(x.c.barrier, entry.second);  // every torsion of a kind alike
        }
        ++entry.first;
        entry.second = x.c.barrier;
    }
    ASSERT_EQ(got.size(), c.expected.size());
    for (const auto& [kind, want] : c.expected) {
        ASSERT_TRUE(got.count(kind)) << "n=" << kind.first << " phase " << kind.second;
        EXPECT_EQ(got[kind].first, want.first) << "n=" << kind.first;
        EXPECT_NEAR(got[kind].second, want.second, 1e-14) << "n=" << kind.first;
    }
}

INSTANTIATE_TEST_SUITE_P(Molecules, TorsionRules, testing::ValuesIn(torsion_cases()),
                         [](const testing::TestParamInfo<TorsionCase>& info) { return std::string(info.param.name); });

// Nothing turns about a bond to a terminal atom or about a bond of an atom
// in a triple bond: acetonitrile and chloromethane have no torsions at all,
// but-1-yne only those about its CH3–CH2 bond.
TEST(Torsions, NoneAboutTerminalOrTripleBondedAtoms) {
    EXPECT_TRUE(from_graph({{6, 3}, {6}, {7}}, {{0, 1}, {1, 2, 3.0f}}).system().topology().torsions.empty());
    EXPECT_TRUE(from_graph({{6, 3}, {17}}, {{0, 1}}).system().topology().torsions.empty());
    EXPECT_TRUE(from_graph({{6, 1}, {6, 1}}, {{0, 1, 3.0f}}).system().topology().torsions.empty());
    const System butyne = from_graph({{6, 3}, {6, 2}, {6}, {6, 1}}, {{0, 1}, {1, 2}, {2, 3, 3.0f}}).system();
    const auto& t = butyne.topology();
    EXPECT_EQ(about(t, 0, 1).size(), 9u);
    EXPECT_EQ(t.torsions.size(), 9u);
}

// ---- inversions -----------------------------------------------------------------

namespace {

struct InversionCase {
    const char* name;
    Molecule molecule;
    std::map<std::uint32_t, double> centres;  // centre -> K of each of its three inversions
};

void PrintTo(const InversionCase& c, std::ostream* os) { *os << c.name; }

std::vector<InversionCase> inversion_cases() {
    return {
        {"formaldehyde", from_graph({{6, 2}, {8}}, {{0, 1, 2.0f}}), {{0, 50.0 / 3}}},
        {"ethene", from_graph({{6, 2}, {6, 2}}, {{0, 1, 2.0f}}), {{0, 2.0}, {1, 2.0}}},
        // Acetamide: the carbonyl carbon 50/3, the amide nitrogen 6/3.
        {"acetamide", from_graph({{6, 3}, {6}, {8}, {7, 2}}, {{0, 1}, {1, 2, 2.0f}, {1, 3}}),
         {{1, 50.0 / 3}, {3, 2.0}}},
        // Acetic acid: both oxygens are sp2, the carbon counts as a carbonyl.
        {"acetic_acid", from_graph({{6, 3}, {6}, {8}, {8, 1}}, {{0, 1}, {1, 2, 2.0f}, {1, 3}}), {{1, 50.0 / 3}}},
        {"urea", from_graph({{7, 2}, {6}, {8}, {7, 2}}, {{0, 1}, {1, 2, 2.0f}, {1, 3}}),
         {{0, 2.0}, {1, 50.0 / 3}, {3, 2.0}}},
        {"nitrate", from_graph({{8}, {7, 0, 1}, {8, 0, -1}, {8, 0, -1}}, {{0, 1, 2.0f}, {1, 2}, {1, 3}}), {{1, 2.0}}},
        {"benzene", fixtures::ring(std::vector<fixtures::Heavy>(6, {6, 1}), 1.5f),
         {{0, 2.0}, {1, 2.0}, {2, 2.0}, {3, 2.0}, {4, 2.0}, {5, 2.0}}},
        // Group 15 (RDKit's K for phosphine and trimethylarsine).
        {"phosphine", from_graph({{15, 3}}, {}), {{0, 4.496661509237746}}},
        {"trimethylphosphine", from_graph({{6, 3}, {15}, {6, 3}, {6, 3}}, {{0, 1}, {1, 2}, {1, 3}}),
         {{1, 4.496661509237746}}},
        {"trimethylarsine", from_graph({{6, 3}, {33}, {6, 3}, {6, 3}}, {{0, 1}, {1, 2}, {1, 3}}),
         {{1, 4.08682518341991}}},
        // None: sp3 nitrogen, boron, a two-neighbour sp carbon, a four-neighbour phosphorus.
        {"ammonia", from_graph({{7, 3}}, {}), {}},
        {"trimethylamine", from_graph({{6, 3}, {7}, {6, 3}, {6, 3}}, {{0, 1}, {1, 2}, {1, 3}}), {}},
        {"boron_trifluoride", from_graph({{5}, {9}, {9}, {9}}, {{0, 1}, {0, 2}, {0, 3}}), {}},
        {"carbon_dioxide", from_graph({{8}, {6}, {8}}, {{0, 1, 2.0f}, {1, 2, 2.0f}}), {}},
        {"phosphoric_acid", from_graph({{8, 1}, {15}, {8}, {8, 1}, {8, 1}}, {{0, 1}, {1, 2, 2.0f}, {1, 3}, {1, 4}}),
         {}},
    };
}

class Inversions : public testing::TestWithParam<InversionCase> {};

}  // namespace

// Three inversions per centre, each neighbour once the out-of-plane atom
// with the other two in the plane.
TEST_P(Inversions, ThreePerCentre) {
    const InversionCase& c = GetParam();
    const System s = c.molecule.system();
    const auto& t = s.topology();
    ASSERT_EQ(t.inversions.size(), 3 * c.centres.size());
    for (const auto& [centre, k] : c.centres) {
        const auto nbrs = t.graph.neighbors(centre);
        ASSERT_EQ(nbrs.size(), 3u);
        std::multiset<std::uint32_t> out_of_plane;
        for (const auto& x : t.inversions) {
            if (x.centre != centre) continue;
            EXPECT_NEAR(x.c.k, k, 1e-12);
            out_of_plane.insert(x.l);
            std::multiset<std::uint32_t> all{x.i, x.k, x.l};
            EXPECT_EQ(all, std::multiset<std::uint32_t>(nbrs.begin(), nbrs.end()));
        }
        EXPECT_EQ(out_of_plane, std::multiset<std::uint32_t>(nbrs.begin(), nbrs.end()));
    }
}

INSTANTIATE_TEST_SUITE_P(Molecules, Inversions, testing::ValuesIn(inversion_cases()),
                         [](const testing::TestParamInfo<InversionCase>& info) {
                             return std::string(info.param.name);
                         });

// Formaldehyde flat, then with its carbon lifted out of the plane of its
// neighbours: the inversion energy is nothing, then Σ 50/3 (1 - cos ω) over
// the three choices of the out-of-plane neighbour.
TEST(InversionEnergy, PlanarAndLiftedCarbonyl) {
    for (const double lift : {0.0, 0.05, 0.2, 0.4}) {
        Molecule m;
        const auto c = m.add(6, {0, 0, lift});
        m.bond(c, m.add(8, {1.21, 0, 0}), 2.0f);
        m.bond(c, m.add(1, {-0.55, 0.95, 0}));
        m.bond(c, m.add(1, {-0.55, -0.95, 0}));
        System s = m.system();
        const EnergyTerms e = compute_forces_serial(s, 6.0);
        double expected = 0.0;
        expected += 50.0 / 3 * (1 - std::cos(out_of_plane(s, 2, 0, 3, 1)));
        expected += 50.0 / 3 * (1 - std::cos(out_of_plane(s, 1, 0, 3, 2)));
        expected += 50.0 / 3 * (1 - std::cos(out_of_plane(s, 1, 0, 2, 3)));
        EXPECT_NEAR(e.inversion, expected, 1e-12) << lift;
        if (lift == 0.0) {
            EXPECT_NEAR(e.inversion, 0.0, 1e-14);
        } else {
            EXPECT_GT(e.inversion, 0.0);
        }
    }
}

// Phosphine at H–P–H angles from 90° to flat: the inversion energy follows
// K (c0 + c1 cos ω + c2 cos 2ω) of the published group-15 form, with
// c1 = -4 cos ω0, c2 = 1, c0 = -(c1 cos ω0 + c2 cos 2ω0) for ω0 = 84.4339°
// and 22 kcal/mol for the flat molecule.
TEST(InversionEnergy, PhosphinePyramid) {
    const double w0 = 84.4339 * deg;
    const double c1 = -4 * std::cos(w0), c2 = 1.0, c0 = -(c1 * std::cos(w0) + c2 * std::cos(2 * w0));
    const double k = 22.0 / (c0 + c1 + c2) / 3.0;
    for (const double height : {0.8, 0.5, 0.2, 0.0}) {
        Molecule m;
        const auto p = m.add(15, {0, 0, height});
        for (int n = 0; n < 3; ++n)
            m.bond(p, m.add(1, {1.2 * std::cos(n * 120 * deg), 1.2 * std::sin(n * 120 * deg), 0}));
        System s = m.system();
        const EnergyTerms e = compute_forces_serial(s, 6.0);
        double expected = 0.0;
        for (const auto& [i, kk, l] : {std::array<int, 3>{2, 3, 1}, {1, 3, 2}, {1, 2, 3}}) {
            const double w = out_of_plane(s, i, 0, kk, l);
            expected += k * (c0 + c1 * std::cos(w) + c2 * std::cos(2 * w));
        }
        EXPECT_NEAR(e.inversion, expected, 1e-11) << height;
        if (height == 0.0) {
            EXPECT_NEAR(e.inversion, 22.0, 1e-11);
        }
    }
}

// ---- angle forms ----------------------------------------------------------------

namespace {

struct AngleCase {
    const char* name;
    Molecule molecule;
    std::uint32_t centre;
    // Per (form, natural angle in degrees): how many angles at the centre.
    std::map<std::pair<AngleForm, double>, std::size_t> expected;
};

void PrintTo(const AngleCase& c, std::ostream* os) { *os << c.name; }

// Phosphorus pentafluoride as a trigonal bipyramid whose axial fluorines
// are the second and the fourth neighbour.
Molecule trigonal_bipyramid() {
    Molecule m;
    const auto p = m.add(15, {0, 0, 0});
    m.bond(p, m.add(9, {1.55, 0, 0}));
    m.bond(p, m.add(9, {0, 0, 1.6}));
    m.bond(p, m.add(9, {1.55 * std::cos(120 * deg), 1.55 * std::sin(120 * deg), 0}));
    m.bond(p, m.add(9, {0.05, 0, -1.6}));
    m.bond(p, m.add(9, {1.55 * std::cos(240 * deg), 1.55 * std::sin(240 * deg), 0}));
    return m;
}

std::vector<AngleCase> angle_cases() {
    using F = AngleForm;
    return {
        {"water", from_graph({{8, 2}}, {}), 0, {{{F::general, 104.51}, 1}}},
        {"methane", from_graph({{6, 4}}, {}), 0, {{{F::general, 109.47}, 6}}},
        {"acetonitrile", from_graph({{6, 3}, {6}, {7}}, {{0, 1}, {1, 2, 3.0f}}), 1, {{{F::linear, 180.0}, 1}}},
        {"formaldehyde", from_graph({{6, 2}, {8}}, {{0, 1, 2.0f}}), 0, {{{F::trigonal, 120.0}, 3}}},
        {"imine_nitrogen", from_graph({{6, 3}, {6, 1}, {7}, {6, 3}}, {{0, 1}, {1, 2, 2.0f}, {2, 3}}), 2,
         {{{F::trigonal, 111.2}, 1}}},
        // Hypervalent main-group centres take 90° where their row is tetrahedral.
        {"sulfur_hexafluoride",
         from_graph({{16}, {9}, {9}, {9}, {9}, {9}, {9}}, {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}}), 0,
         {{{F::fourfold, 90.0}, 15}}},
        {"hexafluorophosphate",
         from_graph({{15, 0, -1}, {9}, {9}, {9}, {9}, {9}, {9}}, {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}}), 0,
         {{{F::fourfold, 90.0}, 15}}},
        {"phosphorus_pentafluoride", trigonal_bipyramid(), 0,
         {{{F::axial, 90.0}, 1}, {{F::trigonal, 90.0}, 3}, {{F::general, 90.0}, 6}}},
        // Metal centres: octahedral and square planar fourfold, tetrahedral general.
        {"hexaaquairon",
         from_graph({{26, 0, 2}, {8, 2}, {8, 2}, {8, 2}, {8, 2}, {8, 2}, {8, 2}},
                    {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}}),
         0, {{{F::fourfold, 90.0}, 15}}},
        {"tetrachloroplatinate", from_graph({{78, 0, -2}, {17}, {17}, {17}, {17}}, {{0, 1}, {0, 2}, {0, 3}, {0, 4}}),
         0, {{{F::fourfold, 90.0}, 6}}},
        {"titanium_tetrachloride", from_graph({{22}, {17}, {17}, {17}, {17}}, {{0, 1}, {0, 2}, {0, 3}, {0, 4}}), 0,
         {{{F::general, 109.47}, 6}}},
        // sp2 centres in three- and four-membered rings: general forms with
        // natural angles fit for the ring (60° and 150°, 90° and 135°).
        {"cyclopropene", from_graph({{6, 1}, {6, 1}, {6, 2}}, {{0, 1, 2.0f}, {1, 2}, {2, 0}}), 0,
         {{{F::general, 60.0}, 1}, {{F::general, 150.0}, 2}}},
        {"cyclopropene_sp3", from_graph({{6, 1}, {6, 1}, {6, 2}}, {{0, 1, 2.0f}, {1, 2}, {2, 0}}), 2,
         {{{F::general, 109.47}, 6}}},
        {"cyclobutene", from_graph({{6, 1}, {6, 1}, {6, 2}, {6, 2}}, {{0, 1, 2.0f}, {1, 2}, {2, 3}, {3, 0}}), 0,
         {{{F::general, 90.0}, 1}, {{F::general, 135.0}, 2}}},
        // A terminal-atom row at a centre of four neighbours (perchlorate's
        // chlorine): the natural angle of its sp3 hybridization.
        {"perchlorate",
         from_graph({{17}, {8}, {8}, {8}, {8, 0, -1}}, {{0, 1, 2.0f}, {0, 2, 2.0f}, {0, 3, 2.0f}, {0, 4}}), 0,
         {{{F::general, 109.47}, 6}}},
    };
}

class AngleForms : public testing::TestWithParam<AngleCase> {};

}  // namespace

// The forms and natural angles at a centre, each angle's force constant
// derived from that natural angle and the bonds' orders.
TEST_P(AngleForms, AtTheCentre) {
    const AngleCase& c = GetParam();
    const System s = c.molecule.system();
    const auto& t = s.topology();
    std::map<std::pair<AngleForm, double>, std::size_t> got;
    const auto order = [&](std::uint32_t a, std::uint32_t b) {
        for (const Bond& bond : s.bonds())
            if ((bond.i == a && bond.j == b) || (bond.i == b && bond.j == a)) return static_cast<double>(bond.order);
        return 0.0;
    };
    for (const auto& a : t.angles) {
        if (a.c != c.centre) continue;
        const double theta0_deg = std::round(a.k.theta0 / deg * 100) / 100;
        ++got[{a.k.form, theta0_deg}];
        const auto k = angle_constants(*t.rows[a.a], *t.rows[a.c], *t.rows[a.b], order(a.a, a.c), order(a.c, a.b),
                                       theta0_deg * deg, a.k.form);
        EXPECT_NEAR(a.k.k, k.k, 1e-9 * k.k);
    }
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Molecules, AngleForms, testing::ValuesIn(angle_cases()),
                         [](const testing::TestParamInfo<AngleCase>& info) { return std::string(info.param.name); });

// The axial pair of a trigonal bipyramid is the most nearly opposite pair
// when the system is made: for the bipyramid above, the second and fourth
// fluorines.
TEST(AngleForms, AxialPairFromTheGeometry) {
    const System s = trigonal_bipyramid().system();
    int axial = 0;
    for (const auto& a : s.topology().angles) {
        if (a.k.form != AngleForm::axial) continue;
        ++axial;
        EXPECT_EQ(std::min(a.a, a.b), 2u);
        EXPECT_EQ(std::max(a.a, a.b), 4u);
    }
    EXPECT_EQ(axial, 1);
}

// ---- non-bonded pairs -----------------------------------------------------------

// Benzene, scattered: the non-bonded energy is the plain 12-6 sum over every
// pair three or more bonds apart (the para carbons among them) with
// x = √(x_i x_j) and D = √(D_i D_j), and over no pair one or two bonds
// apart.
TEST(NonBondedPairs, OneFourPairsCountInFull) {
    Molecule m = fixtures::ring(std::vector<fixtures::Heavy>(6, {6, 1}), 1.5f);
    m = fixtures::settled(m, 3, 1500);
    System s = m.system();
    const auto& t = s.topology();
    double expected = 0.0;
    std::size_t counted = 0, para = 0;
    for (std::size_t i = 0; i < m.atoms.size(); ++i) {
        std::vector<int> d(m.atoms.size(), -1);
        std::deque<std::size_t> queue{i};
        d[i] = 0;
        while (!queue.empty()) {
            const auto a = queue.front();
            queue.pop_front();
            for (const auto b : t.graph.neighbors(a))
                if (d[b] < 0) {
                    d[b] = d[a] + 1;
                    queue.push_back(b);
                }
        }
        for (std::size_t j = i + 1; j < m.atoms.size(); ++j) {
            if (d[j] < 3) continue;
            const UffParams &ri = *t.rows[i], &rj = *t.rows[j];
            const double x = std::sqrt(ri.x1 * rj.x1), depth = std::sqrt(ri.d1 * rj.d1);
            const double s6 = std::pow(x / norm(m.atoms[i].position - m.atoms[j].position), 6);
            expected += depth * (s6 * s6 - 2 * s6);
            ++counted;
            para += i < 6 && j < 6;
        }
    }
    EXPECT_EQ(para, 3u);
    EXPECT_EQ(counted, 3u + 18u + 15u);  // C–C para; C–H three and four bonds apart; every H–H
    const EnergyTerms e = compute_forces_serial(s, 100.0);
    EXPECT_NEAR(e.vdw, expected, 1e-12 * std::max(1.0, std::abs(expected)));
}
