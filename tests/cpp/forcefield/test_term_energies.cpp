#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "forcefield/energy.hpp"
#include "forcefield_fixtures.hpp"

using namespace zelt::forcefield;
using zelt::Cell, zelt::Mat3, zelt::Vec3, zelt::operator+, zelt::operator-, zelt::operator*, zelt::operator+=, zelt::operator-=;
using zelt::cross, zelt::dot, zelt::norm, zelt::norm2;
using fixtures::Molecule;

namespace {

// Formaldehyde with the carbon lifted out of the plane of its neighbours.
Molecule pyramidal_formaldehyde(double lift) {
    Molecule m;
    const auto c = m.add(6, {0, 0, lift});
    m.bond(c, m.add(8, {1.21, 0, 0}), 2.0f);
    m.bond(c, m.add(1, {-0.55, 0.95, 0}));
    m.bond(c, m.add(1, {-0.55, -0.95, 0}));
    return m;
}

}  // namespace

// The inversion energy is reported as the planarity term: zero for the
// flat molecule, and for the lifted one the sum over the carbon's three
// inversions of 50/3 (1 - cos ω), ω the angle between the bond to the
// out-of-plane neighbour and the plane of the other two; every other term
// is the evaluation's own, and the parts add up to the total.
TEST(TermEnergies, PlanarityHoldsTheInversionEnergy) {
    for (const double lift : {0.0, 0.1, 0.3}) {
        System s = pyramidal_formaldehyde(lift).system();
        auto ev = std::move(ForceEvaluator::create(1)).value();
        const TermEnergies e = evaluate_terms(s, ev, 6.0);
        System again = pyramidal_formaldehyde(lift).system();
        const EnergyTerms whole = compute_forces_serial(again, 6.0);
        double expected = 0.0;
        const auto at = [&](std::size_t a) { return s.atoms()[a].position - s.atoms()[0].position; };
        for (const auto& [i, k, l] : {std::array<std::size_t, 3>{2, 3, 1}, {1, 3, 2}, {1, 2, 3}}) {
            const Vec3 n = cross(at(i), at(k));
            expected += 50.0 / 3 * (1 - std::cos(std::asin(std::abs(dot(n, at(l))) / (norm(n) * norm(at(l))))));
        }
        EXPECT_NEAR(e.planarity, expected, 1e-12) << lift;
        EXPECT_EQ(e.planarity, whole.inversion);
        EXPECT_EQ(e.bond, whole.bond);
        EXPECT_EQ(e.angle, whole.angle);
        EXPECT_EQ(e.torsion, whole.torsion);
        EXPECT_EQ(e.vdw, whole.vdw);
        EXPECT_EQ(e.total, whole.total);
        EXPECT_NEAR(e.bond + e.angle + e.torsion + e.planarity + e.vdw, e.total, 1e-12);
        if (lift > 0.0) {
            EXPECT_GT(e.planarity, 0.0);
        }
    }
}

// A new cell replaces the old one for every later evaluation, whether the
// system was created periodic or not (a small system without periodicity
// lists its pairs, which a periodic cell must not use).
TEST(TermEnergies, SetCellMatchesASystemCreatedWithThatCell) {
    const Molecule m = fixtures::water_box(3, 9.0, 5);
    const Cell box = Cell::from_matrix(fixtures::cubic(9.0));
    System created = m.system(box);
    const EnergyTerms reference = compute_forces_serial(created, 4.0);
    System moved = m.system();
    ASSERT_TRUE(moved.topology().pairs_listed);
    const EnergyTerms open = compute_forces_serial(moved, 4.0);
    moved.set_cell(box);
    EXPECT_FALSE(moved.topology().pairs_listed);
    const EnergyTerms periodic = compute_forces_serial(moved, 4.0);
    EXPECT_NE(open.vdw, reference.vdw);
    EXPECT_NEAR(periodic.vdw, reference.vdw, 1e-9);
    EXPECT_NEAR(periodic.total, reference.total, 1e-9);
    for (std::size_t i = 0; i < created.atoms().size(); ++i)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(moved.atoms()[i].force[k], created.atoms()[i].force[k], 1e-9);
    // And back: without periodicity the pair grid gives the listed pairs' energy.
    moved.set_cell(Cell::open());
    EXPECT_NEAR(compute_forces_serial(moved, 4.0).total, open.total, 1e-9);
}

TEST(TermEnergies, CutoffMustBePositiveAndFinite) {
    EXPECT_TRUE(check_cutoff(6.0).ok());
    for (const double bad : {0.0, -1.0, std::nan(""), double(INFINITY)}) EXPECT_FALSE(check_cutoff(bad).ok()) << bad;
}
