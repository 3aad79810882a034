#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "forcefield/cluster_pairs.hpp"
#include "forcefield/ewald_lanes.hpp"
#include "forcefield/forces.hpp"
#include "forcefield/phases.hpp"
#include "spatial/cell_grid.hpp"
#include "forcefield_fixtures.hpp"

using namespace zelt::forcefield;
using zelt::Cell, zelt::Mat3, zelt::Vec3, zelt::operator+, zelt::operator-, zelt::operator*, zelt::operator+=,
    zelt::operator-=;
using zelt::norm2;
using fixtures::Molecule;

namespace {

// Every pair against every image of the partner within reach: the shortest
// image within the cutoff counts (none is nearer than half the cell's width
// in these cells, so there is at most one).
struct Reference {
    double vdw = 0.0;
    double coulomb = 0.0;
    std::vector<Vec3> f;
};

Reference brute_force(const System& s, double cutoff, const ForceLimits& limits, double alpha = 0.0,
                      const std::vector<double>& charge = {}) {
    const auto atoms = s.atoms();
    const auto& t = s.topology();
    Reference out;
    out.f.assign(atoms.size(), Vec3{0, 0, 0});
    const Cell& cell = s.cell();
    const int reach = cell.periodic ? 1 : 0;
    for (std::size_t i = 0; i < atoms.size(); ++i)
        for (std::size_t j = i + 1; j < atoms.size(); ++j) {
            if (!t.rows[i] || !t.rows[j] || t.exclusions.excluded(i, j)) continue;
            for (int a = -reach; a <= reach; ++a)
                for (int b = -reach; b <= reach; ++b)
                    for (int c = -reach; c <= reach; ++c) {
                        const Vec3 lattice = cell.periodic ? cell.to_cartesian(Vec3{double(a), double(b), double(c)})
                                                           : Vec3{0, 0, 0};
                        const Vec3 d = atoms[i].position - (atoms[j].position + lattice);
                        const double r2 = norm2(d);
                        if (!(r2 < cutoff * cutoff && r2 > 1e-6)) continue;
                        const std::size_t pk = t.lj_type[i] * t.type_count + t.lj_type[j];
                        PairFactor p = lj_factor(PairConstants{t.pair_x[pk], t.pair_d[pk]}, r2, cutoff, limits);
                        out.vdw += p.energy;
                        if (alpha > 0.0) {
                            const PairFactor q = coulomb_factor<CoulombKernel::ewald>(
                                coulomb_constant * charge[i] * charge[j], r2, CoulombConstants::ewald(alpha));
                            out.coulomb += q.energy;
                            p.factor += q.factor;
                        }
                        out.f[i] += p.factor * d;
                        out.f[j] -= p.factor * d;
                    }
        }
    return out;
}

// The list's pair loop over every row, forces per atom.
Reference through_list(System& s, ClusterPairs& list, double cutoff, const ForceLimits& limits, bool vector,
                       double alpha = 0.0, const std::vector<double>& charge = {}, double* virial = nullptr) {
    EXPECT_TRUE(list.prepare(s, cutoff, charge.empty() ? nullptr : charge.data()));
    std::vector<double> f(3 * list.slot_count(), 0.0);
    double tail[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    detail::PairExtras x;
    if (alpha > 0.0) {
        x.kernel = CoulombKernel::ewald;
        x.constants = CoulombConstants::ewald(alpha);
    }
    x.virial = virial != nullptr;
    x.out = tail;
    Reference out;
    out.vdw = vector ? detail::cluster_pair_range(s, list, cutoff, limits, 0, list.row_count(), f.data(), x)
                     : detail::cluster_pair_range_scalar(s, list, cutoff, limits, 0, list.row_count(), f.data(), x);
    out.coulomb = tail[0];
    if (virial)
        for (int a = 0; a < 9; ++a) virial[a] = tail[1 + a];
    for (Atom& a : s.atoms()) a.force = {0, 0, 0};
    const double* piece = f.data();
    detail::add_cluster_forces(s, list, std::span<const double* const>(&piece, 1), 0, list.slot_count());
    out.f = fixtures::forces(s);
    return out;
}

void expect_same(const Reference& a, const Reference& b, double rel, const std::string& what) {
    EXPECT_NEAR(a.vdw, b.vdw, rel * std::max(1.0, std::abs(b.vdw))) << what;
    EXPECT_NEAR(a.coulomb, b.coulomb, rel * std::max(1.0, std::abs(b.coulomb))) << what;
    ASSERT_EQ(a.f.size(), b.f.size());
    for (std::size_t i = 0; i < a.f.size(); ++i)
        for (int k = 0; k < 3; ++k)
            ASSERT_NEAR(a.f[i][k], b.f[i][k], rel * std::max(1.0, std::abs(b.f[i][k]))) << what << " atom " << i;
}

Molecule gas(std::uint64_t seed, std::size_t n, const Mat3& h) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-0.2, 1.2);  // some atoms outside the cell
    const std::uint64_t elements[] = {6, 8, 1, 7, 17, 1};
    Molecule m;
    const Cell cell = Cell::from_matrix(h);
    for (std::size_t k = 0; k < n; ++k) m.add(elements[k % 6], cell.to_cartesian(Vec3{u(rng), u(rng), u(rng)}));
    return m;
}

struct ListCase {
    std::string name;
    Mat3 h;
    bool periodic;
};

const std::vector<ListCase> list_cases{
    {"cube", fixtures::cubic(27.0), true},
    {"skewed", Mat3{{{34, 0, 0}, {9, 33, 0}, {-7, 6, 32}}}, true},
    {"open", fixtures::cubic(30.0), false},
};

}  // namespace

TEST(ClusterPairs, EveryPairWithinTheCutoffOnceAgainstBruteForce) {
    for (const ListCase& c : list_cases) {
        // A bonded box (exclusions, molecules across the faces) and a gas of
        // mixed elements with close contacts.
        Molecule water = fixtures::water_box(8, c.h[0][0], 3);
        if (c.h[1][0] != 0.0) water = gas(5, 1200, c.h);
        for (const Molecule* m : {&water}) {
            System s = m->system(c.periodic ? Cell::from_matrix(c.h) : Cell::open());
            for (const double cutoff : {6.0, 4.5})
                for (const ForceLimits& limits : {ForceLimits::exact(), ForceLimits::relaxation()}) {
                    const std::string what = c.name + " cutoff " + std::to_string(cutoff);
                    const Reference ref = brute_force(s, cutoff, limits);
                    ClusterPairs list;
                    const Reference vec = through_list(s, list, cutoff, limits, true);
                    const Reference sca = through_list(s, list, cutoff, limits, false);
                    expect_same(vec, ref, 1e-9, what + " vector");
                    expect_same(sca, ref, 1e-9, what + " scalar");
                    // The vector kernel's pairs are the scalar ones bit for bit; only the order of the sums differs.
                    expect_same(vec, sca, 1e-12, what + " vector against scalar");
                    EXPECT_EQ(list.builds(), 1u) << what;
                }
        }
    }
}

TEST(ClusterPairs, KeptWhileAtomsMoveLessThanHalfTheSkinRebuiltOtherwise) {
    const Mat3 h{{{30, 0, 0}, {7, 29, 0}, {-5, 4, 28}}};
    Molecule m = fixtures::water_box(9, 28.0, 9);
    System s = m.system(Cell::from_matrix(h));
    ClusterPairs list;
    const double cutoff = 6.0;
    through_list(s, list, cutoff, ForceLimits::exact(), true);
    ASSERT_EQ(list.builds(), 1u);
    const double half = 0.5 * list.skin();
    std::mt19937_64 rng(4);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const auto move_all = [&](double by) {
        for (Atom& a : s.atoms()) {
            Vec3 d{u(rng), u(rng), u(rng)};
            a.position += (by / std::sqrt(3.0)) * d;
        }
    };
    // Small moves: the same list, and the pairs of the new positions.
    for (int step = 0; step < 3; ++step) {
        move_all(0.3 * half);  // 0.9 of half the skin in all
        const Reference kept = through_list(s, list, cutoff, ForceLimits::exact(), true);
        EXPECT_EQ(list.builds(), 1u);
        ClusterPairs fresh;
        expect_same(kept, through_list(s, fresh, cutoff, ForceLimits::exact(), true), 1e-11, "kept list");
        expect_same(kept, brute_force(s, cutoff, ForceLimits::exact()), 1e-9, "kept list against brute force");
    }
    // An atom taken to another image of the cell: a new list, the same physics.
    s.atoms()[7].position += Vec3{h[1][0], h[1][1], h[1][2]};
    const Reference wrapped = through_list(s, list, cutoff, ForceLimits::exact(), true);
    EXPECT_EQ(list.builds(), 2u);
    expect_same(wrapped, brute_force(s, cutoff, ForceLimits::exact()), 1e-9, "after a wrap");
    // One atom past half the skin.
    s.atoms()[11].position += Vec3{1.01 * half, 0.0, 0.0};
    through_list(s, list, cutoff, ForceLimits::exact(), true);
    EXPECT_EQ(list.builds(), 3u);
    // Another cutoff, another cell, another system: each a new list.
    through_list(s, list, 5.0, ForceLimits::exact(), true);
    EXPECT_EQ(list.builds(), 4u);
    s.set_cell(Cell::from_matrix(fixtures::cubic(26.5)));
    through_list(s, list, 5.0, ForceLimits::exact(), true);
    EXPECT_EQ(list.builds(), 5u);
    System other = m.system(Cell::from_matrix(fixtures::cubic(26.5)));
    for (std::size_t i = 0; i < other.atoms().size(); ++i) other.atoms()[i].position = s.atoms()[i].position;
    through_list(other, list, 5.0, ForceLimits::exact(), true);
    EXPECT_EQ(list.builds(), 6u);
}

// A periodic cell wide enough has slabs of rows: the pairs of slab k reach
// only clusters of slabs k and k + 1 (the last slab: itself and slab 0), so
// that alternate slabs may add into one force array at once.
TEST(ClusterPairs, SlabsReachOnlyThemselvesAndTheNextSlab) {
    const Mat3 cells[] = {fixtures::cubic(68.2), Mat3{{{72, 0, 0}, {12, 70, 0}, {-8, 7, 69}}}};
    for (const Mat3& h : cells) {
        Molecule m = fixtures::water_box(22, 68.2, 12);
        System s = m.system(Cell::from_matrix(h));
        ClusterPairs list;
        ASSERT_TRUE(list.prepare(s, 6.0, nullptr));
        const std::size_t slabs = list.slab_count();
        ASSERT_GE(slabs, 4u);
        ASSERT_EQ(slabs % 2, 0u);
        EXPECT_EQ(list.slab_begin(0), 0u);
        EXPECT_EQ(list.slab_end(slabs - 1), list.row_count());
        const auto slab_of = [&](std::size_t cluster) {
            std::size_t k = 0;
            while (cluster >= list.slab_end(k)) ++k;
            return k;
        };
        std::size_t entries = 0;
        for (std::size_t k = 0; k < slabs; ++k) {
            EXPECT_LT(list.slab_begin(k), list.slab_end(k));
            for (std::size_t r = list.slab_begin(k); r < list.slab_end(k); ++r) {
                ASSERT_EQ(slab_of(list.row_cluster(r)), k);
                for (const auto* e = list.row_begin(r); e != list.row_end(r); ++e, ++entries) {
                    const std::size_t to = slab_of(e->j);
                    ASSERT_TRUE(to == k || to == (k + 1) % slabs) << "slab " << k << " reaches slab " << to;
                }
            }
        }
        EXPECT_EQ(entries, list.entry_count());
        // The slabs' list holds the pairs that the pair grid finds.
        zelt::spatial::CellGrid grid;
        grid.build(zelt::spatial::PositionView(s.atoms(), &Atom::position), s.topology().lj_members, s.cell(), 6.0);
        std::vector<double> slot_f(3 * grid.size(), 0.0);
        for (Atom& a : s.atoms()) a.force = {0, 0, 0};
        Reference on_grid;
        on_grid.vdw = detail::non_bonded_range(s, grid, 6.0, ForceLimits::exact(), 0, grid.size(), slot_f.data());
        detail::add_slot_forces(s, grid, slot_f.data());
        for (const Atom& a : s.atoms()) on_grid.f.push_back(a.force);
        expect_same(through_list(s, list, 6.0, ForceLimits::exact(), true), on_grid, 1e-9, "list with slabs");
    }
    // Without periodicity: no slabs.
    Molecule m = fixtures::water_box(14, 43.4, 12);
    System open = m.system(Cell::open());
    ClusterPairs list;
    ASSERT_TRUE(list.prepare(open, 6.0, nullptr));
    EXPECT_EQ(list.slab_count(), 0u);
}

// A large list runs its slabs on one shared force array (even slabs, then
// odd ones) and the bonded terms on windows of the atoms: the same energies
// and forces as the serial evaluation, and the same on pools of every size.
TEST(ClusterPairs, LargeListOnSlabsAgreesWithTheSerialEvaluation) {
    Molecule m = fixtures::water_box(33, 102.3, 21);
    // Stretched bonds, so that the bonded forces count.
    for (std::size_t k = 1; k < m.atoms.size(); k += 3) m.atoms[k].position[0] += 0.1;
    System s = m.system(Cell::from_matrix(fixtures::cubic(102.3)));
    ForceWorkspace serial_ws;
    const EnergyTerms serial = compute_forces_serial(s, 6.0, serial_ws);
    ASSERT_GT(serial_ws.clusters.slot_count(), large_list_slots);
    ASSERT_GE(serial_ws.clusters.slab_count(), 4u);
    std::vector<Vec3> expected;
    for (const Atom& a : s.atoms()) expected.push_back(a.force);
    for (const std::size_t threads : {2u, 3u}) {
        zelt::pool::PrivatePool pool(threads);
        EnergyTerms e;
        ForceWorkspace ws;
        pool.run([&] { e = compute_forces_parallel(s, 6.0, ws); });
        EXPECT_NEAR(e.vdw, serial.vdw, 1e-9 * std::abs(serial.vdw));
        EXPECT_NEAR(e.bond, serial.bond, 1e-9 * std::abs(serial.bond));
        EXPECT_NEAR(e.angle, serial.angle, 1e-9 * std::abs(serial.angle));
        for (std::size_t i = 0; i < expected.size(); ++i)
            for (int k = 0; k < 3; ++k)
                ASSERT_NEAR(s.atoms()[i].force[k], expected[i][k], 1e-9 * std::max(1.0, std::abs(expected[i][k])))
                    << "atom " << i << " on " << threads << " threads";
    }
}

TEST(ClusterPairs, CellTooSmallForTheListGoesToThePairGrid) {
    Molecule m = fixtures::water_box(4, 12.4, 8);
    System s = m.system(Cell::from_matrix(fixtures::cubic(12.4)));
    ClusterPairs list;
    EXPECT_FALSE(list.prepare(s, 6.0, nullptr));
    EXPECT_FALSE(list.prepare(s, 6.0, nullptr));  // remembered, not tried again
    EXPECT_EQ(list.builds(), 0u);
    // The evaluation still counts every pair (on the grid).
    const auto ref = brute_force(s, 6.0, ForceLimits::exact());
    ForceWorkspace ws;
    const EnergyTerms e = compute_forces_serial(s, 6.0, ws);
    EXPECT_NEAR(e.vdw, ref.vdw, 1e-9 * std::abs(ref.vdw));
}

TEST(ClusterPairs, EwaldPairsAndVirialInTheVectorKernel) {
    for (const ListCase& c : list_cases) {
        if (!c.periodic) continue;
        Molecule m = c.h[1][0] != 0.0 ? gas(8, 1200, c.h) : fixtures::water_box(8, c.h[0][0], 12);
        System s = m.system(Cell::from_matrix(c.h));
        std::vector<double> q(s.atoms().size());
        std::mt19937_64 rng(2);
        std::uniform_real_distribution<double> u(-0.9, 0.9);
        for (double& x : q) x = u(rng);
        for (const double alpha : {0.25, 0.45, 1.6}) {  // 1.6: αr past the table's end near the cutoff
            const std::string what = c.name + " alpha " + std::to_string(alpha);
            ClusterPairs list;
            double wv[9], ws_[9];
            const Reference vec = through_list(s, list, 6.0, ForceLimits::relaxation(), true, alpha, q, wv);
            const Reference sca = through_list(s, list, 6.0, ForceLimits::relaxation(), false, alpha, q, ws_);
            expect_same(vec, brute_force(s, 6.0, ForceLimits::relaxation(), alpha, q), 1e-9, what);
            expect_same(vec, sca, 1e-12, what + " vector against scalar");
            for (int a = 0; a < 9; ++a) EXPECT_NEAR(wv[a], ws_[a], 1e-11 * std::max(1.0, std::abs(ws_[a]))) << what;
        }
    }
}

TEST(ClusterPairs, VectorExpAndErfcAgreeWithTheLibrary) {
    const auto& table = detail::erfc_table();
    double worst_exp = 0.0, worst_e = 0.0, worst_f = 0.0;
    for (int k = 0; k < 40000; ++k) {
        const double x = -700.0 * k / 40000.0 - 0.5e-3 * (k % 7);
        const zelt::simd::Double4 v = detail::exp4(zelt::simd::splat4(x));
        worst_exp = std::max(worst_exp, std::abs(v[0] - std::exp(x)) / std::exp(x));
    }
    for (const double alpha : {0.2, 0.5, 1.3}) {
        for (int k = 0; k < 20000; ++k) {
            const double r = 0.05 + 9.0 * k / 20000.0;
            const zelt::simd::Double4 r2 = zelt::simd::splat4(r * r);
            zelt::simd::Double4 e, f;
            detail::ewald4(zelt::simd::splat4(-57.3), r2, zelt::simd::sqrt4(r2), zelt::simd::Mask4{-1, -1, -1, -1}, alpha, table, e, f);
            const PairFactor p = coulomb_factor<CoulombKernel::ewald>(-57.3, r * r, CoulombConstants::ewald(alpha));
            // Relative to the pair's bare Coulomb size: what matters beside the rest of the sum.
            const double scale = 57.3 / r;
            worst_e = std::max(worst_e, std::abs(e[0] - p.energy) / scale);
            worst_f = std::max(worst_f, std::abs(f[0] - p.factor) / (scale / (r * r)));
            EXPECT_EQ(e[0], e[3]);
        }
    }
    EXPECT_LT(worst_exp, 4e-16);
    EXPECT_LT(worst_e, 1e-14);
    EXPECT_LT(worst_f, 1e-14);
}
