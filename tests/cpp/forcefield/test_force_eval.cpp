#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <tuple>
#include <thread>

#include "forcefield/forces.hpp"
#include "forcefield/interactions.hpp"
#include "forcefield/params.hpp"
#include "forcefield_fixtures.hpp"

using namespace zelt::forcefield;
using zelt::Cell, zelt::Mat3, zelt::Vec3, zelt::operator+, zelt::operator-, zelt::operator*, zelt::operator+=, zelt::operator-=;
using zelt::cross, zelt::dot, zelt::norm, zelt::norm2;
using fixtures::all_pairs_vdw, fixtures::forces, fixtures::from_graph;
using fixtures::Molecule;

namespace {

EnergyTerms serial(System& s, double cutoff = 6.0) { return compute_forces_serial(s, cutoff); }

// Each component of a within tol of b, or within rounding (1e-12 of it) of
// a component too large for tol (atoms in close contact, without the
// relaxation's bounds).
void expect_forces_near(const std::vector<Vec3>& a, const std::vector<Vec3>& b, double tol) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        for (int k = 0; k < 3; ++k)
            ASSERT_NEAR(a[i][k], b[i][k], std::max(tol, 1e-12 * std::abs(b[i][k])))
                << "atom " << i << " component " << k;
}

// Each component of a within rel · max(1, |b|) of b (for forces that reach
// many orders of magnitude).
void expect_forces_near_relative(const std::vector<Vec3>& a, const std::vector<Vec3>& b, double rel) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        for (int k = 0; k < 3; ++k)
            ASSERT_NEAR(a[i][k], b[i][k], rel * std::max(1.0, std::abs(b[i][k]))) << "atom " << i << " component " << k;
}

void expect_energies_near(const EnergyTerms& a, const EnergyTerms& b, double rel) {
    const auto tol = [&](double x) { return rel * std::max(1.0, std::abs(x)); };
    EXPECT_NEAR(a.bond, b.bond, tol(a.bond));
    EXPECT_NEAR(a.angle, b.angle, tol(a.angle));
    EXPECT_NEAR(a.torsion, b.torsion, tol(a.torsion));
    EXPECT_NEAR(a.inversion, b.inversion, tol(a.inversion));
    EXPECT_NEAR(a.vdw, b.vdw, tol(a.vdw));
    EXPECT_NEAR(a.total, b.total, tol(a.total));
}

// Minus the central finite-difference gradient of the total energy.
std::vector<Vec3> numeric_forces(System& s, double cutoff, double h = 1e-6) {
    std::vector<Vec3> out(s.atoms().size());
    for (std::size_t i = 0; i < out.size(); ++i)
        for (int k = 0; k < 3; ++k) {
            const double x = s.atoms()[i].position[k];
            s.atoms()[i].position[k] = x + h;
            const double ep = serial(s, cutoff).total;
            s.atoms()[i].position[k] = x - h;
            const double em = serial(s, cutoff).total;
            s.atoms()[i].position[k] = x;
            out[i][k] = -(ep - em) / (2 * h);
        }
    serial(s, cutoff);
    return out;
}

// Atoms without bonds everywhere in the cell (positions unwrapped by up to a
// third of a cell), mixed elements.
Molecule random_gas(std::mt19937_64& rng, std::size_t n, const Mat3& h) {
    std::uniform_real_distribution<double> u(-0.3, 1.3);
    const std::uint64_t elements[] = {6, 8, 1, 7, 17};
    Molecule m;
    for (std::size_t k = 0; k < n; ++k) m.add(elements[k % 5], Cell::from_matrix(h).to_cartesian(Vec3{u(rng), u(rng), u(rng)}));
    return m;
}


// The bit patterns of an evaluation's energies and of every force.
using Bits = std::vector<std::uint64_t>;

Bits bits(const System& s, const EnergyTerms& e) {
    Bits out;
    const auto put = [&](double x) {
        std::uint64_t b;
        std::memcpy(&b, &x, sizeof b);
        out.push_back(b);
    };
    for (const double x : {e.bond, e.angle, e.torsion, e.inversion, e.vdw, e.total}) put(x);
    for (const Atom& a : s.atoms())
        for (int k = 0; k < 3; ++k) put(a.force[k]);
    return out;
}

// The ways of evaluating a system that the tests tell apart.
using Path = std::function<EnergyTerms(System&)>;
const Path serial_path = [](System& s) { return compute_forces_serial(s, 6.0); };
const Path process_pool_path = [](System& s) { return compute_forces_parallel(s, 6.0); };
Path private_pool_path(std::size_t threads) {
    return [threads](System& s) {
        zelt::pool::PrivatePool p(threads);
        EnergyTerms e;
        p.run([&] { e = compute_forces_parallel(s, 6.0); });
        return e;
    };
}
Path evaluator_path(std::uint64_t num_threads) {
    return [num_threads](System& s) { return ForceEvaluator::create(num_threads)->evaluate(s, 6.0); };
}

Bits path_bits(System& s, const Path& path) {
    const EnergyTerms e = path(s);
    return bits(s, e);
}

}  // namespace

// Ethane: seven bonds, twelve angles, nine torsions, no inversions; the
// non-bonded term takes the nine H–H pairs three bonds apart in full and
// nothing else; the total is the sum of the parts.
TEST(ForceEvaluation, EthaneTerms) {
    System s = fixtures::ethane().system();
    const auto& t = s.topology();
    EXPECT_EQ(t.bonds.size(), 7u);
    EXPECT_EQ(t.angles.size(), 12u);
    EXPECT_EQ(t.torsions.size(), 9u);
    EXPECT_TRUE(t.inversions.empty());
    const EnergyTerms e = serial(s);
    const double x = 2.886, d = 0.044;  // H_ with H_
    double expected = 0.0;
    for (std::size_t i = 2; i < 5; ++i)
        for (std::size_t j = 5; j < 8; ++j) {
            const double s6 = std::pow(x / norm(s.atoms()[i].position - s.atoms()[j].position), 6);
            expected += d * (s6 * s6 - 2 * s6);
        }
    EXPECT_NEAR(e.vdw, expected, 1e-14);
    EXPECT_NE(e.vdw, 0.0);
    EXPECT_EQ(e.inversion, 0.0);
    EXPECT_DOUBLE_EQ(e.total, e.bond + e.angle + e.torsion + e.inversion + e.vdw);
}

TEST(ForceEvaluation, SmallSystems) {
    Molecule pair;
    pair.add(6, {0, 0, 0});
    pair.add(6, {1.7, 0, 0});
    pair.bond(0, 1);
    System bonded = pair.system();
    const EnergyTerms eb = serial(bonded);
    EXPECT_GT(eb.bond, 0.0);
    EXPECT_EQ(eb.angle, 0.0);
    EXPECT_EQ(eb.torsion, 0.0);
    EXPECT_EQ(eb.vdw, 0.0);
    pair.bonds.clear();
    System free = pair.system();
    const EnergyTerms ef = serial(free);
    EXPECT_EQ(ef.bond, 0.0);
    EXPECT_NE(ef.vdw, 0.0);
    EXPECT_NEAR(free.atoms()[0].force[0], -free.atoms()[1].force[0], 1e-15);
    // No atoms at all.
    System empty = Molecule{}.system(Cell::from_matrix(fixtures::cubic(10)));
    EXPECT_EQ(serial(empty).total, 0.0);
    EXPECT_EQ(compute_forces_parallel(empty, 6.0).total, 0.0);
}

// A plain evaluation has no bounds: two argon atoms 0.5 Å apart have the
// plain 12-6 energy and force, a bond stretched 2.5 Å past its rest length
// the force k Δr. Under the relaxation's limits the pair acts as 0.4 x apart
// with its force bounded by 500, the bond's force by 1000.
TEST(ForceEvaluation, ExactAndRelaxationLimits) {
    Molecule pair;
    pair.add(18, {0, 0, 0});
    pair.add(18, {0.5, 0, 0});
    System ar = pair.system();
    const double x = 3.868, d = 0.185;  // Ar4+4
    ASSERT_EQ(ar.atoms()[0].uff_type.value, "Ar4+4");
    const auto lj = [&](double r) {
        const double s6 = std::pow(x / r, 6);
        return std::pair{d * (s6 * s6 - 2 * s6), 12 * d / r * (s6 * s6 - s6)};
    };
    const EnergyTerms exact = compute_forces_serial(ar, 6.0, ForceLimits::exact());
    EXPECT_NEAR(exact.vdw, lj(0.5).first, 1e-12 * lj(0.5).first);
    EXPECT_NEAR(ar.atoms()[0].force[0], -lj(0.5).second, 1e-12 * lj(0.5).second);
    EXPECT_EQ(ar.atoms()[1].force[0], -ar.atoms()[0].force[0]);
    const EnergyTerms relaxed = compute_forces_serial(ar, 6.0, ForceLimits::relaxation());
    EXPECT_NEAR(relaxed.vdw, lj(0.4 * x).first, 1e-12 * std::abs(lj(0.4 * x).first));
    EXPECT_DOUBLE_EQ(ar.atoms()[0].force[0], -500.0);
    // The default is exact.
    EXPECT_EQ(compute_forces_serial(ar, 6.0).vdw, exact.vdw);
    EXPECT_EQ(compute_forces_parallel(ar, 6.0).vdw, exact.vdw);
    EXPECT_EQ(compute_forces_parallel(ar, 6.0, ForceLimits::relaxation()).vdw, relaxed.vdw);

    // Ethane with its second methyl group moved 2.5 Å out along the C–C bond.
    System s = fixtures::ethane().system();
    const Topology::BondTerm* carbons = nullptr;
    for (const auto& x : s.topology().bonds)
        if (x.i + x.j == 1u) carbons = &x;
    ASSERT_NE(carbons, nullptr);
    const auto& b = *carbons;
    const Vec3 axis = (1.0 / norm(s.atoms()[1].position - s.atoms()[0].position)) *
                      (s.atoms()[1].position - s.atoms()[0].position);
    const double cc = norm(s.atoms()[1].position - s.atoms()[0].position);
    // The C–H bonds' share of the bond energy, which the move leaves alone.
    const double ch_bonds = compute_forces_serial(s, 6.0).bond - 0.5 * b.c.k * (cc - b.c.r0) * (cc - b.c.r0);
    const Vec3 shift = (b.c.r0 + 2.5 - cc) * axis;
    for (std::size_t a : {1u, 5u, 6u, 7u}) s.atoms()[a].position += shift;
    ASSERT_GT(b.c.k * 2.5, 1000.0);
    // The force on the second carbon along the bond, less the rest of its terms.
    const auto along = [&](const ForceLimits& limits) {
        System free = s;
        compute_forces_serial(free, 6.0, limits);
        const double all = dot(free.atoms()[1].force, axis);
        return std::pair{all, compute_forces_serial(free, 6.0, limits).bond};
    };
    const auto [exact_force, exact_bond] = along(ForceLimits::exact());
    const auto [relaxed_force, relaxed_bond] = along(ForceLimits::relaxation());
    EXPECT_NEAR(exact_bond - ch_bonds, 0.5 * b.c.k * 2.5 * 2.5, 1e-9 * b.c.k);
    EXPECT_EQ(relaxed_bond, exact_bond);
    EXPECT_NEAR(exact_force - relaxed_force, -(b.c.k * 2.5 - 1000.0), 1e-8 * b.c.k);
}

namespace {

// A system for the gradient test and its cutoff.
struct GradientCase {
    const char* name;
    std::function<std::pair<System, double>()> make;
};

void PrintTo(const GradientCase& c, std::ostream* os) { *os << c.name; }

// The molecule relaxed from a scattered start, then every atom moved by
// about 0.05 Å: a shape near a minimum with every term at work.
std::pair<System, double> near_minimum(const Molecule& m, std::uint64_t seed) {
    Molecule settled = fixtures::settled(m, seed, 2000);
    fixtures::jitter(settled, 0.05, seed + 1);
    return {settled.system(), 6.0};
}

std::vector<GradientCase> gradient_cases() {
    std::vector<GradientCase> out{
        {"ethane_distorted",
         [] {
             Molecule m = fixtures::ethane();
             fixtures::jitter(m, 0.08, 21);
             return std::pair{m.system(), 6.0};
         }},
        // Water molecules across the faces of a small periodic box.
        {"water_box_periodic",
         [] {
             Molecule m = fixtures::water_box(2, 7.0, 4);
             return std::pair{m.system(Cell::from_matrix(fixtures::cubic(7.0))), 3.3};
         }},
        // Two methanol molecules (torsions about C–O) in a skewed cell.
        {"methanol_skewed_cell",
         [] {
             std::mt19937_64 rng(21);
             std::normal_distribution<double> g(0.0, 0.08);
             Molecule m;
             const auto c = m.add(6, {0, 0, 0});
             const auto o = m.add(8, {1.43, 0.05, -0.02});
             m.bond(c, o);
             m.bond(o, m.add(1, {1.75, 0.9, 0.1}));
             for (int k = 0; k < 3; ++k) {
                 const double a = 2 * M_PI * k / 3 + 0.2;
                 m.bond(c, m.add(1, {-0.36 + g(rng), 1.03 * std::cos(a), 1.03 * std::sin(a)}));
             }
             Molecule two = m;
             for (const auto& a : m.atoms) two.add(a.atomic_number, a.position + Vec3{3.1, 2.2, 2.9});
             for (const auto& b : m.bonds) two.bond(b.i + 6, b.j + 6);
             return std::pair{two.system(Cell::from_matrix(Mat3{{{9, 0, 0}, {2.5, 8.5, 0}, {-1.5, 1.0, 8.0}}})),
                              4.0};
         }},
    };
    // Molecules near their minimum, with every kind of term: inversions of
    // carbonyl carbons, amide nitrogens and group-15 pyramids; linear,
    // trigonal, fourfold, axial and small-ring angles; torsions of every
    // periodicity and phase.
    const std::vector<std::tuple<const char*, Molecule>> molecules{
        {"acetone", from_graph({{6, 3}, {6}, {8}, {6, 3}}, {{0, 1}, {1, 2, 2.0f}, {1, 3}})},
        {"acetamide", from_graph({{6, 3}, {6}, {8}, {7, 2}}, {{0, 1}, {1, 2, 2.0f}, {1, 3}})},
        {"trimethylphosphine", from_graph({{6, 3}, {15}, {6, 3}, {6, 3}}, {{0, 1}, {1, 2}, {1, 3}})},
        {"trimethylarsine", from_graph({{6, 3}, {33}, {6, 3}, {6, 3}}, {{0, 1}, {1, 2}, {1, 3}})},
        {"acetonitrile", from_graph({{6, 3}, {6}, {7}}, {{0, 1}, {1, 2, 3.0f}})},
        {"propene", from_graph({{6, 3}, {6, 1}, {6, 2}}, {{0, 1}, {1, 2, 2.0f}})},
        {"azomethane", from_graph({{6, 3}, {7}, {7}, {6, 3}}, {{0, 1}, {1, 2, 2.0f}, {2, 3}})},
        {"hydrogen_peroxide", from_graph({{8, 1}, {8, 1}}, {{0, 1}})},
        {"methyl_vinyl_sulfide", from_graph({{6, 3}, {16}, {6, 1}, {6, 2}}, {{0, 1}, {1, 2}, {2, 3, 2.0f}})},
        {"toluene", from_graph({{6, 3}, {6}, {6, 1}, {6, 1}, {6, 1}, {6, 1}, {6, 1}},
                               {{0, 1}, {1, 2, 1.5f}, {2, 3, 1.5f}, {3, 4, 1.5f}, {4, 5, 1.5f}, {5, 6, 1.5f},
                                {6, 1, 1.5f}})},
        {"cyclopropene", from_graph({{6, 1}, {6, 1}, {6, 2}}, {{0, 1, 2.0f}, {1, 2}, {2, 0}})},
        {"sulfur_hexafluoride",
         from_graph({{16}, {9}, {9}, {9}, {9}, {9}, {9}}, {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}})},
        {"phosphorus_pentafluoride",
         from_graph({{15}, {9}, {9}, {9}, {9}, {9}}, {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}})},
        {"hexaaquairon", from_graph({{26, 0, 2}, {8, 2}, {8, 2}, {8, 2}, {8, 2}, {8, 2}, {8, 2}},
                                    {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}})},
        {"tetrachloroplatinate", from_graph({{78, 0, -2}, {17}, {17}, {17}, {17}}, {{0, 1}, {0, 2}, {0, 3}, {0, 4}})},
    };
    std::uint64_t seed = 100;
    for (const auto& [name, m] : molecules) {
        seed += 10;
        out.push_back({name, [m = m, seed] { return near_minimum(m, seed); }});
    }
    return out;
}

class WholeSystemGradients : public testing::TestWithParam<GradientCase> {};

}  // namespace

// The forces of a plain evaluation are minus the gradient of its energy,
// every term included.
TEST_P(WholeSystemGradients, ForcesAreMinusTheEnergyGradient) {
    auto [s, cutoff] = GetParam().make();
    const EnergyTerms e = serial(s, cutoff);
    EXPECT_NE(e.angle, 0.0);
    const auto analytic = forces(s);
    expect_forces_near_relative(analytic, numeric_forces(s, cutoff), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Systems, WholeSystemGradients, testing::ValuesIn(gradient_cases()),
                         [](const testing::TestParamInfo<GradientCase>& info) { return std::string(info.param.name); });

// Every kind of term takes part in the systems above.
TEST(ForceEvaluation, GradientSystemsExerciseEveryTerm) {
    std::set<AngleForm> forms;
    std::set<std::pair<int, double>> torsions;
    std::size_t inversions = 0, group15 = 0;
    for (const auto& c : gradient_cases()) {
        auto [s, cutoff] = c.make();
        for (const auto& a : s.topology().angles) forms.insert(a.k.form);
        for (const auto& t : s.topology().torsions) torsions.insert({t.c.periodicity, t.c.phase});
        for (const auto& x : s.topology().inversions) {
            ++inversions;
            group15 += s.atoms()[x.centre].atomic_number == 15 || s.atoms()[x.centre].atomic_number == 33;
        }
    }
    EXPECT_EQ(forms.size(), 5u);
    EXPECT_TRUE(torsions.count({3, -1.0}) && torsions.count({2, 1.0}) && torsions.count({2, -1.0}) &&
                torsions.count({6, 1.0}));
    EXPECT_GT(inversions, 0u);
    EXPECT_GT(group15, 0u);
}

// The non-bonded energy of random periodic boxes equals the all-pairs
// minimum-image sum: no pair across a periodic face is lost.
TEST(ForceEvaluation, PeriodicNonBondedMatchesAllPairs) {
    std::mt19937_64 rng(17);
    const std::vector<Mat3> cells{fixtures::cubic(15), fixtures::cubic(9.5), Mat3{{{14, 0, 0}, {4, 13, 0}, {-3, 2, 12}}},
                                     Mat3{{{20, 1, 0}, {3, 8, 0.5}, {0, -2, 11}}}};
    for (const auto& h : cells) {
        for (const double cutoff : {6.0, 4.5}) {
            System s = random_gas(rng, 150, h).system(Cell::from_matrix(h));
            for (const ForceLimits& limits : {ForceLimits::exact(), ForceLimits::relaxation()}) {
                const auto [e_ref, f_ref] = all_pairs_vdw(s, cutoff, limits);
                // Without the relaxation's bounds, atoms of the gas that
                // nearly coincide have forces of any size.
                const double rel = limits.lj_force == ForceLimits::relaxation().lj_force ? 0.0 : 1e-9;
                const auto check = [&, &expected = f_ref](const std::vector<Vec3>& f) {
                    if (rel == 0.0)
                        expect_forces_near(f, expected, 1e-9);
                    else
                        expect_forces_near_relative(f, expected, rel);
                };
                const EnergyTerms es = compute_forces_serial(s, cutoff, limits);
                EXPECT_NEAR(es.vdw, e_ref, 1e-9 * std::max(1.0, std::abs(e_ref))) << h[0][0] << " " << cutoff;
                check(forces(s));
                const EnergyTerms ep = compute_forces_parallel(s, cutoff, limits);
                EXPECT_NEAR(ep.vdw, e_ref, 1e-9 * std::max(1.0, std::abs(e_ref)));
                check(forces(s));
            }
        }
    }
    // Bonded water in a box, molecules crossing the faces.
    Molecule w = fixtures::water_box(4, 12.4, 8);
    System s = w.system(Cell::from_matrix(fixtures::cubic(12.4)));
    const auto [e_ref, f_ref] = all_pairs_vdw(s, 6.0);
    EXPECT_NEAR(serial(s).vdw, e_ref, 1e-9);
    // The engine's own bonded forces come on top: compare the pair part only.
    std::vector<Vec3> pair_part = forces(s);
    System bonded_only = w.system(Cell::from_matrix(fixtures::cubic(12.4)));
    compute_forces_serial(bonded_only, 1e-300);  // no pair within a vanishing cutoff
    for (std::size_t i = 0; i < pair_part.size(); ++i) pair_part[i] -= bonded_only.atoms()[i].force;
    expect_forces_near(pair_part, f_ref, 1e-9);
}

TEST(ForceEvaluation, ChlorineTakesPartInTheForceField) {
    Molecule m;
    const auto c = m.add(6, {0, 0, 0});
    const auto cl = m.add(17, {2.2, 0, 0});  // stretched C–Cl
    m.bond(c, cl);
    for (int k = 0; k < 3; ++k) {
        const double a = 2 * M_PI * k / 3;
        m.bond(c, m.add(1, {-0.36, 1.03 * std::cos(a), 1.03 * std::sin(a)}));
    }
    System s = m.system();
    const EnergyTerms e = serial(s);
    EXPECT_GT(e.bond, 1.0);
    EXPECT_LT(s.atoms()[cl].force[0], -10.0);  // pulled back towards the carbon
}

// Serial and parallel evaluation of a 3,000-atom periodic box agree within
// rounding, on every path the thread count selects.
TEST(ForceEvaluation, ParallelEqualsSerial) {
    Molecule w = fixtures::water_box(10, 31.0, 1);
    ASSERT_EQ(w.atoms.size(), 3000u);
    System s = w.system(Cell::from_matrix(fixtures::cubic(31.0)));
    const EnergyTerms es = serial(s);
    const auto fs = forces(s);
    EXPECT_NE(es.vdw, 0.0);
    const EnergyTerms ep = compute_forces_parallel(s, 6.0);
    expect_energies_near(ep, es, 1e-12);
    expect_forces_near(forces(s), fs, 1e-9);
    for (const std::uint64_t n : {0u, 1u, 2u, 3u}) {
        auto ev = ForceEvaluator::create(n);
        ASSERT_TRUE(ev.ok());
        expect_energies_near(ev->evaluate(s, 6.0), es, 1e-12);
        expect_forces_near(forces(s), fs, 1e-9);
    }
    // And in a skewed cell.
    System t = w.system(Cell::from_matrix(Mat3{{{31, 0, 0}, {6, 30, 0}, {-4, 3, 32}}}));
    const EnergyTerms ts = serial(t);
    const auto tf = forces(t);
    expect_energies_near(ForceEvaluator::create(3)->evaluate(t, 6.0), ts, 1e-12);
    expect_forces_near(forces(t), tf, 1e-9);
}

// A periodic box of 343 benzene molecules (4116 atoms): every bonded kind
// (angles, torsions and inversions alike) has enough terms to be cut into
// pieces, and serial and parallel evaluation agree within rounding under
// both limits.
TEST(ForceEvaluation, ParallelEqualsSerialForEveryTerm) {
    const Molecule benzene = fixtures::settled(fixtures::ring(std::vector<fixtures::Heavy>(6, {6, 1}), 1.5f), 5, 1500);
    const Molecule box = fixtures::molecule_box(benzene, 7, 45.5, 6);
    System s = box.system(Cell::from_matrix(fixtures::cubic(45.5)));
    const auto& t = s.topology();
    ASSERT_GT(t.angles.size(), 4096u);
    ASSERT_GT(t.torsions.size(), 4096u);
    ASSERT_GT(t.inversions.size(), 4096u);
    for (const ForceLimits& limits : {ForceLimits::exact(), ForceLimits::relaxation()}) {
        const EnergyTerms es = compute_forces_serial(s, 6.0, limits);
        const auto fs = forces(s);
        EXPECT_NE(es.inversion, 0.0);
        EXPECT_NE(es.torsion, 0.0);
        expect_energies_near(compute_forces_parallel(s, 6.0, limits), es, 1e-12);
        expect_forces_near(forces(s), fs, 1e-9);
        for (const std::uint64_t n : {2u, 3u}) {
            auto ev = ForceEvaluator::create(n);
            ASSERT_TRUE(ev.ok());
            expect_energies_near(ev->evaluate(s, 6.0, limits), es, 1e-12);
            expect_forces_near(forces(s), fs, 1e-9);
        }
    }
}

// Which path an evaluator took shows in the rounding: the serial path, the
// process-wide pool and a private pool of n threads cut the work into
// different pieces, and so give results that differ in the last bits, each
// the same on every run. These systems are chosen so that the paths differ.
TEST(ForceEvaluation, PathChoice) {
    // 333 water molecules: 999 atoms run serially with the automatic setting;
    // one more atom makes it parallel on the process-wide pool.
    Molecule w = fixtures::water_box(7, 22.0, 3);
    w.atoms.resize(999);
    w.bonds.resize(666);
    const Cell cell = Cell::from_matrix(fixtures::cubic(22.0));
    {
        System s = w.system(cell);
        const Bits serial_bits = path_bits(s, serial_path);
        ASSERT_NE(serial_bits, path_bits(s, process_pool_path));
        EXPECT_EQ(path_bits(s, evaluator_path(0)), serial_bits);
    }
    w.add(18, {11, 11, 11});
    {
        System s = w.system(cell);
        const Bits pool_bits = path_bits(s, process_pool_path);
        ASSERT_NE(pool_bits, path_bits(s, serial_path));
        EXPECT_EQ(path_bits(s, evaluator_path(0)), pool_bits);
        EXPECT_EQ(ForceEvaluator::create(0)->private_pool(), nullptr);
        EXPECT_EQ(path_bits(s, evaluator_path(1)), path_bits(s, serial_path));
    }
    // Two threads even for a small molecule: a private pool of two.
    System s = fixtures::water_box(3, 9.0, 2).system();
    auto two = ForceEvaluator::create(2);
    ASSERT_TRUE(two.ok());
    ASSERT_NE(two->private_pool(), nullptr);
    EXPECT_EQ(two->private_pool()->thread_count(), 2u);
    const Bits two_bits = path_bits(s, private_pool_path(2));
    ASSERT_NE(two_bits, path_bits(s, serial_path));
    ASSERT_NE(two_bits, path_bits(s, private_pool_path(3)));
    EXPECT_EQ(bits(s, two->evaluate(s, 6.0)), two_bits);
    // A pool beyond the limit cannot be built: an error, no evaluation.
    EXPECT_FALSE(ForceEvaluator::create(max_private_threads + 1).ok());
    EXPECT_FALSE(ForceEvaluator::create(std::uint64_t(1) << 40).ok());
}

// A private pool is built once per evaluator, runs exactly its thread count
// at once, and every evaluation runs in it: each gives the result of a pool
// of three threads, not that of two or of the serial path.
TEST(ForceEvaluation, PrivatePoolReusedAcrossEvaluations) {
    Molecule w = fixtures::water_box(10, 31.0, 5);
    System s = w.system(Cell::from_matrix(fixtures::cubic(31.0)));
    const Bits three_bits = path_bits(s, private_pool_path(3));
    ASSERT_NE(three_bits, path_bits(s, private_pool_path(2)));
    ASSERT_NE(three_bits, path_bits(s, serial_path));
    auto ev = ForceEvaluator::create(3);
    ASSERT_TRUE(ev.ok());
    zelt::pool::PrivatePool* p = ev->private_pool();
    ASSERT_NE(p, nullptr);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(bits(s, ev->evaluate(s, 6.0)), three_bits) << k;
        EXPECT_EQ(ev->private_pool(), p);
    }
    // Each piece, once counted, waits (up to ten seconds) for the pool's
    // other threads, so a worker that wakes late on a loaded machine still
    // takes its share.
    std::mutex m;
    std::condition_variable joined;
    std::set<std::thread::id> pool_threads;
    p->run([&] {
        zelt::pool::for_chunks(24, 24, [&](std::size_t, std::size_t, std::size_t) {
            std::unique_lock lock(m);
            pool_threads.insert(std::this_thread::get_id());
            joined.notify_all();
            joined.wait_for(lock, std::chrono::seconds(10), [&] { return pool_threads.size() >= 3; });
        });
    });
    EXPECT_EQ(pool_threads.size(), 3u);
}
