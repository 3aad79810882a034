// The derived constants and the interaction kernels, each on its own: the
// constants against the published closed forms and against RDKit's UFF
// (values printed by rdkit.Chem.rdForceFieldHelpers.GetUFF*Params, RDKit
// 2022.09), the kernels against the closed forms of their energies and
// against central finite differences of those energies, the exclusion rule
// against graph distances, and the lane-wise kernels against the scalar
// ones bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/cell.hpp"
#include "forcefield/angle_block.hpp"
#include "forcefield/derived.hpp"
#include "forcefield/exclusions.hpp"
#include "forcefield/interactions.hpp"
#include "forcefield/pair_list.hpp"
#include "forcefield/params.hpp"
#include "forcefield/torsion_block.hpp"
#include "forcefield_fixtures.hpp"

using namespace zelt::forcefield;
using zelt::Cell, zelt::Mat3, zelt::Vec3, zelt::operator+, zelt::operator-, zelt::operator*, zelt::operator+=, zelt::operator-=;
using zelt::cross, zelt::dot, zelt::norm, zelt::norm2;

namespace {

constexpr double deg = M_PI / 180.0;
constexpr double inf = std::numeric_limits<double>::infinity();

const UffParams& row(const char* label) {
    const UffParams* r = exact_uff_params(label);
    if (!r) throw std::runtime_error(std::string("no row ") + label);
    return *r;
}

// Central finite-difference gradient of f with respect to point k of `pts`.
template <std::size_t N>
Vec3 numeric_gradient(const std::function<double(const std::array<Vec3, N>&)>& f, std::array<Vec3, N> pts,
                      std::size_t k, double h = 1e-6) {
    Vec3 g{};
    for (int c = 0; c < 3; ++c) {
        auto plus = pts, minus = pts;
        plus[k][c] += h;
        minus[k][c] -= h;
        g[c] = (f(plus) - f(minus)) / (2 * h);
    }
    return g;
}

// |a - b| within tol · max(1, |b|) per component.
void expect_vec_near(const Vec3& a, const Vec3& b, double tol, const std::string& what) {
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(a[c], b[c], tol * std::max(1.0, std::abs(b[c]))) << what << " component " << c;
}

Vec3 random_point(std::mt19937_64& rng, double spread) {
    std::uniform_real_distribution<double> u(-spread, spread);
    return {u(rng), u(rng), u(rng)};
}

// The published energy of each angle form at θ (radians), force constant K
// and natural angle θ0.
double closed_form_angle(AngleForm form, double k, double theta0, double theta) {
    switch (form) {
        case AngleForm::general: {
            const double c2 = 1.0 / (4.0 * std::sin(theta0) * std::sin(theta0));
            const double c1 = -4.0 * c2 * std::cos(theta0);
            const double c0 = c2 * (2.0 * std::cos(theta0) * std::cos(theta0) + 1.0);
            return k * (c0 + c1 * std::cos(theta) + c2 * std::cos(2.0 * theta));
        }
        case AngleForm::linear: return k * (1.0 + std::cos(theta));
        case AngleForm::axial: return k / 4.0 * (1.0 - std::cos(2.0 * theta));
        case AngleForm::trigonal: return k / 9.0 * (1.0 - std::cos(3.0 * theta));
        case AngleForm::fourfold: return k / 16.0 * (1.0 - std::cos(4.0 * theta));
    }
    return NAN;
}

// Arms of lengths 1.1 and 0.9 Å at angle θ.
std::pair<Vec3, Vec3> arms_at(double theta) {
    return {Vec3{1.1, 0.0, 0.0}, Vec3{0.9 * std::cos(theta), 0.9 * std::sin(theta), 0.0}};
}

double angle_energy(const AngleConstants& k, double theta) {
    const auto [a, b] = arms_at(theta);
    return angle_term(k, a, b)->energy;
}

// Chain vectors b1, b2, b3 of a torsion with dihedral φ about b2 along x.
std::array<Vec3, 3> chain_at(double phi) {
    return {Vec3{0.5, -1.0, 0.0}, Vec3{1.5, 0.0, 0.0}, Vec3{0.5, std::cos(phi), std::sin(phi)}};
}

double torsion_energy(const TorsionConstants& c, double phi) {
    const auto [b1, b2, b3] = chain_at(phi);
    return torsion_term(c, b1, b2, b3)->energy;
}

// Arms a, b of an inversion centre in the plane z = 0 and the out-of-plane
// arm l at angle ω to that plane.
std::array<Vec3, 3> inversion_arms(double omega) {
    const double alpha = 240.0 * deg;
    return {Vec3{1.1, 0.0, 0.0}, Vec3{1.2 * std::cos(120.0 * deg), 1.2 * std::sin(120.0 * deg), 0.0},
            Vec3{1.05 * std::cos(omega) * std::cos(alpha), 1.05 * std::cos(omega) * std::sin(alpha),
                 1.05 * std::sin(omega)}};
}

double inversion_energy(const InversionConstants& k, double omega) {
    const auto [a, b, l] = inversion_arms(omega);
    return inversion_term(k, a, b, l)->energy;
}

}  // namespace

// ---- derived constants --------------------------------------------------------

TEST(DerivedConstants, BondOrderShortensTheRestLength) {
    const auto& c = row("C_R");
    const double single = bond_constants(c, c, 1.0).r0;
    const double aromatic = bond_constants(c, c, 1.5).r0;
    EXPECT_NEAR(single - aromatic, 0.1332 * 1.458 * std::log(1.5), 1e-12);
    EXPECT_DOUBLE_EQ(single, 1.458);  // equal electronegativities: no correction
    EXPECT_DOUBLE_EQ(bond_constants(c, c, 0.0).r0, single);
    EXPECT_DOUBLE_EQ(bond_constants(c, c, 0.5).r0, single);
    // C–O single bond: electronegativity correction.
    const auto& o = row("O_3");
    const auto& ch = row("C_3");
    const double r_en =
        ch.r1 * o.r1 * std::pow(std::sqrt(ch.chi) - std::sqrt(o.chi), 2) / (ch.chi * ch.r1 + o.chi * o.r1);
    const auto co = bond_constants(ch, o, 1.0);
    EXPECT_DOUBLE_EQ(co.r0, ch.r1 + o.r1 - r_en);
    EXPECT_DOUBLE_EQ(co.k, 664.12 * ch.z1 * o.z1 / std::pow(co.r0, 3));
}

TEST(DerivedConstants, BondsMatchRDKit) {
    struct Case {
        const char *i, *j;
        double order, k, r0;
    };
    const Case cases[] = {
        {"C_3", "C_3", 1.0, 699.591798712679, 1.514},                 // ethane
        {"C_3", "H_", 1.0, 662.1387775328197, 1.109400794877744},      // ethane
        {"C_R", "C_R", 1.5, 925.3101082247873, 1.379256405400789},     // benzene
        {"C_2", "O_2", 2.0, 1610.516734104138, 1.2194547241544453},    // formaldehyde
        {"C_1", "N_1", 3.0, 2084.888167807124, 1.1571498316597602},    // acetonitrile
        {"O_3", "H_", 1.0, 1119.9904110500545, 0.9902542040013615},    // water
        {"P_3+5", "F_", 1.0, 703.1227613562801, 1.6740897722270636},   // PF5
        {"S_3+4", "O_2", 2.0, 1170.7086671544414, 1.5221491253045574}, // DMSO
    };
    for (const auto& c : cases) {
        const auto b = bond_constants(row(c.i), row(c.j), c.order);
        EXPECT_NEAR(b.r0, c.r0, 1e-13 * c.r0) << c.i << "-" << c.j;
        EXPECT_NEAR(b.k, c.k, 1e-12 * c.k) << c.i << "-" << c.j;
        // Symmetric in its two atoms.
        EXPECT_EQ(bond_constants(row(c.j), row(c.i), c.order).r0, b.r0);
    }
}

// K of the angle a–c–b from the natural angle of the centre's row (as RDKit
// derives it), for each form the centre's hybridization selects.
TEST(DerivedConstants, AngleForceConstantsMatchRDKit) {
    struct Case {
        const char *a, *c, *b;
        double order_ac, order_cb;
        AngleForm form;
        double k;
    };
    const Case cases[] = {
        {"H_", "O_3", "H_", 1, 1, AngleForm::general, 120.49982186842031},         // water
        {"H_", "C_3", "H_", 1, 1, AngleForm::general, 75.49876565844788},          // ethane
        {"C_3", "C_3", "H_", 1, 1, AngleForm::general, 117.31868258442732},        // ethane
        {"H_", "C_2", "O_2", 1, 2, AngleForm::trigonal, 170.39568426761704},       // formaldehyde
        {"H_", "C_2", "H_", 1, 1, AngleForm::trigonal, 63.5106780804594},          // formaldehyde
        {"C_3", "C_1", "N_1", 1, 3, AngleForm::linear, 179.5862878651641},         // acetonitrile
        {"C_R", "C_R", "C_R", 1.5, 1.5, AngleForm::trigonal, 222.5950166947761},   // benzene
        {"O_3", "P_3+5", "O_2", 1, 2, AngleForm::general, 260.5591948223484},      // phosphoric acid
        {"H_", "P_3+3", "H_", 1, 1, AngleForm::general, 51.72129386456525},        // phosphine
        {"O_3", "Fe6+2", "O_3", 1, 1, AngleForm::fourfold, 267.991028501156},      // [Fe(H2O)6]2+
    };
    for (const auto& c : cases) {
        const double theta0 = row(c.c).theta0 * deg;
        const auto k = angle_constants(row(c.a), row(c.c), row(c.b), c.order_ac, c.order_cb, theta0, c.form);
        EXPECT_NEAR(k.k, c.k, 1e-12 * c.k) << c.a << "-" << c.c << "-" << c.b;
        EXPECT_EQ(k.form, c.form);
        EXPECT_EQ(k.theta0, theta0);
    }
}

// The published rules for the torsion about a bond j–k, as (n, V, cos nφ0):
// sp3–sp3 threefold with V = √(Vj Vk) (twofold with 2.0 for oxygen and 6.8
// for its heavier group-16 kin when both are group 16); sp2–sp2 twofold
// with V = 5 √(Uj Uk)(1 + 4.18 ln b); sp2–sp3 sixfold with V = 1, except
// about a single bond to a group-16 sp3 atom (twofold, V as between sp2
// centres, minimum at 90°) and where an end atom is sp2 (threefold, V = 2).
// The numbers in the comments are RDKit's barriers for the molecules named.
TEST(DerivedConstants, TorsionRules) {
    using H = Hybridization;
    const auto eq17 = [](const char* j, const char* k, double order) {
        return 5.0 * std::sqrt(row(j).u_sp2 * row(k).u_sp2) * (1.0 + 4.18 * std::log(order));
    };
    struct Case {
        const char* what;
        const char *j, *k;
        std::uint64_t zj, zk;
        H hj, hk;
        double order;
        bool end_sp2;
        int n;
        double v, phase;
        double rdkit;  // NAN where no molecule is named
    };
    const Case cases[] = {
        {"ethane", "C_3", "C_3", 6, 6, H::sp3, H::sp3, 1.0, false, 3, std::sqrt(2.119 * 2.119), -1, 2.119},
        {"methylamine", "C_3", "N_3", 6, 7, H::sp3, H::sp3, 1.0, false, 3, std::sqrt(2.119 * 0.45), -1,
         0.9764988479255877},
        {"hydrogen peroxide", "O_3", "O_3", 8, 8, H::sp3, H::sp3, 1.0, false, 2, 2.0, -1, 2.0},
        {"disulfane", "S_3+2", "S_3+2", 16, 16, H::sp3, H::sp3, 1.0, false, 2, 6.8, -1, 6.8},
        {"HO-SH", "O_3", "S_3+2", 8, 16, H::sp3, H::sp3, 1.0, false, 2, std::sqrt(2.0 * 6.8), -1,
         3.687817782917155},
        {"benzene", "C_R", "C_R", 6, 6, H::sp2, H::sp2, 1.5, false, 2, eq17("C_R", "C_R", 1.5), 1,
         26.94844151892127},
        {"2-butene", "C_2", "C_2", 6, 6, H::sp2, H::sp2, 2.0, false, 2, eq17("C_2", "C_2", 2.0), 1,
         38.97355214740571},
        {"methyl vinyl ether", "O_R", "C_R", 8, 6, H::sp2, H::sp2, 1.0, false, 2, eq17("O_R", "C_R", 1.0), 1, 10.0},
        {"thiophene", "S_R", "C_R", 16, 6, H::sp2, H::sp2, 1.5, false, 2, eq17("S_R", "C_R", 1.5), 1,
         21.304613647909694},
        {"propene H-C-C-H", "C_3", "C_2", 6, 6, H::sp3, H::sp2, 1.0, false, 6, 1.0, 1, 1.0},
        {"propene H-C-C=C", "C_3", "C_2", 6, 6, H::sp3, H::sp2, 1.0, true, 3, 2.0, -1, 2.0},
        {"acetaldehyde H-C-C=O", "C_3", "C_2", 6, 6, H::sp3, H::sp2, 1.0, true, 3, 2.0, -1, 2.0},
        {"methyl vinyl sulfide", "S_3+2", "C_2", 16, 6, H::sp3, H::sp2, 1.0, true, 2, eq17("S_3+2", "C_2", 1.0), -1,
         7.905694150420949},
        {"sp2 then sp3 order", "C_2", "S_3+2", 6, 16, H::sp2, H::sp3, 1.0, false, 2, eq17("C_2", "S_3+2", 1.0), -1,
         NAN},
        // Both group 16, one sp2: the sixfold rule.
        {"group 16 both", "O_R", "S_3+2", 8, 16, H::sp2, H::sp3, 1.0, false, 6, 1.0, 1, NAN},
        // Not a single bond: sixfold however the ends are.
        {"sp2=sp3", "C_2", "C_3", 6, 6, H::sp2, H::sp3, 1.5, true, 6, 1.0, 1, NAN},
    };
    for (const auto& c : cases) {
        const auto t = torsion_constants(row(c.j), row(c.k), c.zj, c.zk, c.hj, c.hk, c.order, c.end_sp2);
        EXPECT_EQ(t.periodicity, c.n) << c.what;
        EXPECT_NEAR(t.barrier, c.v, 1e-12) << c.what;
        EXPECT_EQ(t.phase, c.phase) << c.what;
        if (!std::isnan(c.rdkit)) {
            EXPECT_NEAR(t.barrier, c.rdkit, 1e-12) << c.what;
        }
        // The same bond seen from its other end.
        const auto r = torsion_constants(row(c.k), row(c.j), c.zk, c.zj, c.hk, c.hj, c.order, c.end_sp2);
        EXPECT_EQ(r.periodicity, t.periodicity) << c.what;
        EXPECT_NEAR(r.barrier, t.barrier, 1e-12) << c.what;
        EXPECT_EQ(r.phase, t.phase) << c.what;
    }
}

// Inversion constants: sp2 carbon, nitrogen and oxygen 6 kcal/mol shared by
// the three inversions of the centre (50 for a carbon bonded to an sp2
// oxygen), 1 - cos ω; group 15 a minimum at the pyramid's ω0 with 22
// kcal/mol for the planar centre. RDKit's per-inversion K in the comments.
TEST(DerivedConstants, InversionConstants) {
    struct Case {
        std::uint64_t z;
        bool carbonyl;
        double k;
    };
    const Case planar[] = {{6, false, 2.0},                  // ethene
                           {6, true, 16.666666666666668},    // formaldehyde, acetone
                           {7, false, 2.0},                  // acetamide nitrogen
                           {8, false, 2.0}};
    for (const auto& c : planar) {
        const auto k = inversion_constants(c.z, c.carbonyl);
        EXPECT_NEAR(k.k, c.k, 1e-14) << c.z;
        EXPECT_EQ(k.c0, 1.0);
        EXPECT_EQ(k.c1, -1.0);
        EXPECT_EQ(k.c2, 0.0);
    }
    struct Pyramid {
        std::uint64_t z;
        double omega0_deg;
        double rdkit_k;  // NAN: not checked against RDKit
    };
    const Pyramid pyramids[] = {{15, 84.4339, 4.496661509237746},  // phosphine
                                {33, 86.9735, 4.08682518341991},   // trimethylarsine
                                {51, 87.7047, NAN},
                                {83, 90.0, NAN}};
    for (const auto& p : pyramids) {
        const auto k = inversion_constants(p.z, false);
        const double w0 = p.omega0_deg * deg;
        // Zero energy and zero slope at ω0, 22/3 for the planar centre.
        EXPECT_NEAR(k.c0 + k.c1 * std::cos(w0) + k.c2 * std::cos(2 * w0), 0.0, 1e-14) << p.z;
        EXPECT_NEAR(-k.c1 * std::sin(w0) - 2 * k.c2 * std::sin(2 * w0), 0.0, 1e-14) << p.z;
        EXPECT_NEAR(k.k * (k.c0 + k.c1 + k.c2), 22.0 / 3.0, 1e-13) << p.z;
        EXPECT_EQ(k.c2, 1.0);
        if (!std::isnan(p.rdkit_k)) {
            EXPECT_NEAR(k.k, p.rdkit_k, 1e-12) << p.z;
        }
    }
}

TEST(DerivedConstants, PairConstants) {
    const auto c = pair_constants(row("C_3"), row("H_"));
    EXPECT_DOUBLE_EQ(c.x, std::sqrt(3.851 * 2.886));
    EXPECT_DOUBLE_EQ(c.d, std::sqrt(0.105 * 0.044));
    const auto same = pair_constants(row("O_3"), row("O_3"));
    EXPECT_DOUBLE_EQ(same.x, 3.5);
    EXPECT_DOUBLE_EQ(same.d, 0.06);
}

// ---- bond ------------------------------------------------------------------

TEST(BondTerm, RestLengthAndLimits) {
    const auto k = bond_constants(row("C_3"), row("C_3"), 1.0);
    const double relax = ForceLimits::relaxation().bond_force;
    ASSERT_GT(k.k * 2.0, relax);  // a 2 Å stretch is past the relaxation's bound
    for (const double limit : {inf, relax}) {
        const auto at_rest = bond_term(k, {k.r0, 0, 0}, limit);
        ASSERT_TRUE(at_rest);
        EXPECT_NEAR(at_rest->energy, 0.0, 1e-15);
        expect_vec_near(at_rest->force, {0, 0, 0}, 1e-12, "rest");
        EXPECT_FALSE(bond_term(k, {1e-7, 0, 0}, limit));
    }
    // Stretched by 0.2 Å and compressed by 0.3 Å (below the bound) and
    // stretched by 2 and 5 Å (beyond it): the energy is k/2 Δr² either way;
    // the force is -k Δr exactly, and stops at the bound only under
    // relaxation.
    for (const double stretch : {0.2, 2.0, 5.0, -0.3}) {
        const Vec3 d{0, 0, k.r0 + stretch};
        const auto exact = bond_term(k, d, ForceLimits::exact().bond_force);
        const auto relaxed = bond_term(k, d, relax);
        EXPECT_NEAR(exact->energy, 0.5 * k.k * stretch * stretch, 1e-12 * k.k);
        EXPECT_EQ(relaxed->energy, exact->energy);
        EXPECT_NEAR(exact->force[2], -k.k * stretch, 1e-10 * k.k);
        EXPECT_NEAR(relaxed->force[2], std::clamp(-k.k * stretch, -relax, relax), 1e-10 * k.k) << stretch;
        EXPECT_EQ(exact->force[0], 0.0);
    }
}

// ---- angle forms -------------------------------------------------------------

namespace {

struct AngleFormCase {
    const char* name;
    const char *a, *c, *b;
    AngleForm form;
    double theta0_deg;
    std::vector<double> minima_deg;  // every minimum on (0°, 180°], energy 0 there
};

const AngleFormCase angle_form_cases[] = {
    {"water", "H_", "O_3", "H_", AngleForm::general, 104.51, {104.51}},
    {"methane", "H_", "C_3", "H_", AngleForm::general, 109.47, {109.47}},
    {"axial-equatorial", "F_", "P_3+5", "F_", AngleForm::general, 90.0, {90.0}},
    {"acetonitrile", "C_3", "C_1", "N_1", AngleForm::linear, 180.0, {180.0}},
    {"benzene", "C_R", "C_R", "H_", AngleForm::trigonal, 120.0, {120.0}},
    {"octahedral", "F_", "S_3+6", "F_", AngleForm::fourfold, 90.0, {90.0, 180.0}},
    {"square planar", "Cl", "Pt4+2", "Cl", AngleForm::fourfold, 90.0, {90.0, 180.0}},
    {"axial pair", "F_", "P_3+5", "F_", AngleForm::axial, 90.0, {180.0}},
};

}  // namespace

// Each form's energy equals its closed form everywhere, whatever the arm
// lengths, and is lowest (zero) at its minima on a 0.01° scan.
TEST(AngleTerm, FormsMatchTheirClosedFormsAndMinima) {
    for (const auto& c : angle_form_cases) {
        SCOPED_TRACE(c.name);
        const double theta0 = c.theta0_deg * deg;
        const auto k = angle_constants(row(c.a), row(c.c), row(c.b), 1.0, 1.0, theta0, c.form);
        ASSERT_GT(k.k, 0.0);
        double lowest = inf;
        std::vector<double> lowest_at;
        for (int step = 1000; step <= 18000; ++step) {  // 10° .. 180°
            const double theta = step * 0.01 * deg;
            const double e = angle_energy(k, theta);
            EXPECT_NEAR(e, closed_form_angle(c.form, k.k, theta0, theta), 1e-12 * k.k) << step * 0.01;
            if (e < lowest - 1e-12 * k.k) {
                lowest = e;
                lowest_at.assign(1, step * 0.01);
            } else if (e < lowest + 1e-12 * k.k) {
                lowest_at.push_back(step * 0.01);
            }
        }
        EXPECT_NEAR(lowest, 0.0, 1e-12 * k.k);
        for (const double m : c.minima_deg) {
            EXPECT_NEAR(angle_energy(k, m * deg), 0.0, 1e-12 * k.k) << m;
            bool found = false;
            for (const double at : lowest_at) found = found || std::abs(at - m) < 0.011;
            EXPECT_TRUE(found) << "minimum at " << m;
        }
        for (const double at : lowest_at) {
            bool expected = false;
            for (const double m : c.minima_deg) expected = expected || std::abs(at - m) < 0.011;
            EXPECT_TRUE(expected) << "unexpected minimum at " << at;
        }
    }
}

TEST(AngleTerm, FormValuesAwayFromTheMinimum) {
    const auto& f = row("F_");
    const auto& p = row("P_3+5");
    const auto fourfold = angle_constants(f, p, f, 1, 1, 90 * deg, AngleForm::fourfold);
    EXPECT_NEAR(angle_energy(fourfold, 135 * deg), fourfold.k / 8, 1e-12 * fourfold.k);  // the barrier between
    const auto trigonal = angle_constants(row("H_"), row("C_R"), row("H_"), 1, 1, 120 * deg, AngleForm::trigonal);
    EXPECT_NEAR(angle_energy(trigonal, 180 * deg), 2 * trigonal.k / 9, 1e-12 * trigonal.k);
    EXPECT_NEAR(angle_energy(trigonal, 90 * deg), trigonal.k / 9, 1e-12 * trigonal.k);
    const auto linear = angle_constants(row("C_3"), row("C_1"), row("N_1"), 1, 3, M_PI, AngleForm::linear);
    EXPECT_NEAR(angle_energy(linear, 90 * deg), linear.k, 1e-12 * linear.k);
    const auto axial = angle_constants(f, p, f, 1, 1, 90 * deg, AngleForm::axial);
    EXPECT_NEAR(angle_energy(axial, 90 * deg), axial.k / 2, 1e-12 * axial.k);
    // General: the curvature at θ0 is K/2 in θ (E ≈ K/2 (θ - θ0)²).
    const auto general = angle_constants(row("H_"), row("O_3"), row("H_"), 1, 1, 104.51 * deg, AngleForm::general);
    const double h = 1e-4;
    const double curvature = (angle_energy(general, 104.51 * deg + h) - 2 * angle_energy(general, 104.51 * deg) +
                              angle_energy(general, 104.51 * deg - h)) /
                             (h * h);
    EXPECT_NEAR(curvature, general.k, 1e-5 * general.k);
    EXPECT_FALSE(angle_term(general, {0, 0, 0}, {1, 0, 0}));
    EXPECT_FALSE(angle_term(general, {1, 0, 0}, {1e-7, 0, 0}));
}

// ---- torsion -----------------------------------------------------------------

TEST(TorsionTerm, EnergyOfTheDihedral) {
    struct Case {
        int n;
        double v, phase;
        std::vector<std::pair<double, double>> values;  // φ in degrees, energy / V
    };
    const Case cases[] = {
        {3, 2.119, -1.0, {{0, 1.0}, {180, 0.0}, {60, 0.0}, {120, 1.0}, {90, 0.5}}},   // sp3–sp3: staggered minima
        {2, 26.9, 1.0, {{0, 0.0}, {180, 0.0}, {90, 1.0}, {45, 0.5}}},                 // sp2–sp2: planar minima
        {2, 6.8, -1.0, {{0, 1.0}, {180, 1.0}, {90, 0.0}}},                            // group 16: 90°
        {6, 1.0, 1.0, {{0, 0.0}, {60, 0.0}, {30, 1.0}, {90, 1.0}}},                   // sp2–sp3
        {3, 2.0, -1.0, {{0, 1.0}, {60, 0.0}, {180, 0.0}}},                            // propene
    };
    for (const auto& c : cases)
        for (const auto& [phi, fraction] : c.values) {
            const TorsionConstants k{c.n, c.v, c.phase};
            EXPECT_NEAR(torsion_energy(k, phi * deg), fraction * c.v, 1e-12) << c.n << " " << phi;
            EXPECT_NEAR(torsion_energy(k, -phi * deg), fraction * c.v, 1e-12) << c.n << " " << -phi;
        }
    // The closed form V/2 (1 - cos nφ0 cos nφ) at random dihedrals.
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(-M_PI, M_PI);
    for (int trial = 0; trial < 200; ++trial) {
        const double phi = u(rng);
        for (const auto& c : cases) {
            const TorsionConstants k{c.n, c.v, c.phase};
            EXPECT_NEAR(torsion_energy(k, phi), 0.5 * c.v * (1.0 - c.phase * std::cos(c.n * phi)), 1e-12);
        }
    }
    const TorsionConstants k{3, 2.119, -1.0};
    EXPECT_FALSE(torsion_term(k, {1.5, 0, 0}, {1.5, 0, 0}, {0.5, 1, 0}));  // first arm along the bond
    EXPECT_FALSE(torsion_term(k, {0.5, 1, 0}, {1.5, 0, 0}, {-2, 0, 0}));   // last arm along the bond
}

// The multiple-angle formulas against the trigonometric functions of n·φ,
// over the whole circle and for points off the unit circle (the torsion
// term passes unnormalised ones), and for periodicities that take the
// fallback.
TEST(TorsionTerm, MultipleAngleMatchesTrigonometry) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> angle(-M_PI, M_PI), radius(0.5, 2.0);
    std::vector<std::array<double, 2>> points{{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {-1, 1e-17}, {-1, -1e-17}};
    for (int i = 0; i < 2000; ++i) {
        const double phi = angle(rng), r = radius(rng);
        points.push_back({r * std::cos(phi), r * std::sin(phi)});
    }
    for (const int n : {0, 1, 2, 3, 4, 6})
        for (const auto& [x, y] : points) {
            const double phi = std::atan2(y, x);
            const auto [c, s] = cos_sin_multiple(x, y, n);
            EXPECT_NEAR(c, std::cos(n * phi), 4e-15) << "n=" << n << " x=" << x << " y=" << y;
            EXPECT_NEAR(s, std::sin(n * phi), 4e-15) << "n=" << n << " x=" << x << " y=" << y;
        }
}

// ---- inversion ----------------------------------------------------------------

// E(ω) = K (c0 + c1 cos ω + c2 cos 2ω) with ω the angle between the bond to
// the out-of-plane neighbour and the plane of the other two: zero for a
// planar sp2 centre, lowest at ω0 for a group-15 one, the same above and
// below the plane.
TEST(InversionTerm, EnergyOfTheOutOfPlaneAngle) {
    for (const auto& [z, carbonyl] : {std::pair{6, false}, std::pair{6, true}, std::pair{7, false},
                                      std::pair{8, false}, std::pair{15, false}, std::pair{33, false}}) {
        SCOPED_TRACE(z);
        const auto k = inversion_constants(z, carbonyl);
        for (int step = -89; step <= 89; ++step) {
            const double w = step * deg;
            const double expected = k.k * (k.c0 + k.c1 * std::cos(w) + k.c2 * std::cos(2 * w));
            EXPECT_NEAR(inversion_energy(k, w), expected, 1e-12) << step;
            EXPECT_NEAR(inversion_energy(k, -w), inversion_energy(k, w), 1e-12) << step;
        }
    }
    // Planar sp2 centres: exactly nothing, and no force on any atom.
    for (const auto& [z, carbonyl] : {std::pair{6, false}, std::pair{6, true}, std::pair{7, false}}) {
        const auto [a, b, l] = inversion_arms(0.0);
        const auto t = inversion_term(inversion_constants(z, carbonyl), a, b, l);
        ASSERT_TRUE(t);
        EXPECT_NEAR(t->energy, 0.0, 1e-15);
        for (const auto& f : t->forces) expect_vec_near(f, {0, 0, 0}, 1e-12, "planar");
    }
    // sp2 carbon: 1 - cos ω scaled by 6/3, and by 50/3 next to an sp2 oxygen.
    EXPECT_NEAR(inversion_energy(inversion_constants(6, false), 30 * deg), 2.0 * (1 - std::cos(30 * deg)), 1e-14);
    EXPECT_NEAR(inversion_energy(inversion_constants(6, true), 30 * deg), 50.0 / 3 * (1 - std::cos(30 * deg)),
                1e-13);
    // Phosphorus: the lowest energy of a 0.001° scan lies at ω0 = 84.4339°.
    const auto p = inversion_constants(15, false);
    double lowest = inf, at = 0;
    for (int step = 0; step <= 89000; ++step) {
        const double e = inversion_energy(p, step * 0.001 * deg);
        if (e < lowest) {
            lowest = e;
            at = step * 0.001;
        }
    }
    EXPECT_NEAR(at, 84.4339, 0.0011);
    EXPECT_NEAR(lowest, 0.0, 1e-8);
    EXPECT_NEAR(inversion_energy(p, 0.0), 22.0 / 3.0, 1e-12);
    // Degenerate: the two in-plane arms collinear, or a vanishing out-of-plane arm.
    EXPECT_FALSE(inversion_term(p, {1, 0, 0}, {-2, 0, 0}, {0, 0, 1}));
    EXPECT_FALSE(inversion_term(p, {1, 0, 0}, {0, 1, 0}, {0, 0, 1e-7}));
}

// ---- Lennard-Jones -----------------------------------------------------------

TEST(LennardJones, ExactAndRelaxationLimits) {
    const auto& c = row("C_3");
    const double cutoff = 6.0;
    const double x = 3.851, d = 0.105;
    const auto closed = [&](double r) {
        const double s6 = std::pow(x / r, 6);
        return std::pair{d * (s6 * s6 - 2 * s6), 12 * d / r * (s6 * s6 - s6)};  // energy, force along d
    };
    const auto exact = [&](double r) { return *fixtures::calculate_lj({r, 0, 0}, &c, &c, cutoff); };
    const auto relaxed = [&](double r) {
        return *fixtures::calculate_lj({r, 0, 0}, &c, &c, cutoff, ForceLimits::relaxation());
    };
    // Exact: the plain 12-6 well at every distance short of the switching
    // shell, however close, with the force unbounded.
    for (const double r : {0.3, 1.0, 1.5404, 2.5, 3.851, 4.5, 5.3}) {
        const auto [e, f] = closed(r);
        EXPECT_NEAR(exact(r).energy, e, 1e-12 * std::max(1.0, std::abs(e))) << r;
        EXPECT_NEAR(exact(r).force[0], f, 1e-12 * std::max(1.0, std::abs(f))) << r;
    }
    EXPECT_GT(exact(0.3).force[0], 1e6);
    // Relaxation: nearer than 0.4 x acts as 0.4 x apart, and the force stops at 500.
    const double floor = 0.4 * x;
    EXPECT_EQ(relaxed(0.1).energy, relaxed(floor).energy);
    EXPECT_EQ(relaxed(0.1).energy, closed(floor).first);
    EXPECT_DOUBLE_EQ(relaxed(0.1).force[0], 500.0);
    EXPECT_DOUBLE_EQ(relaxed(1.0).force[0], 500.0);
    EXPECT_LT(relaxed(2.9).force[0], 500.0);  // not every force is bounded
    EXPECT_EQ(relaxed(2.9).force[0], exact(2.9).force[0]);
    EXPECT_EQ(relaxed(4.2).energy, exact(4.2).energy);
    EXPECT_NE(exact(0.1).energy, exact(floor).energy);
    // Outside the cutoff and at coincidence: no term.
    EXPECT_FALSE(fixtures::calculate_lj({6.0, 0, 0}, &c, &c, cutoff));
    EXPECT_FALSE(fixtures::calculate_lj({0, 0, 1e-4}, &c, &c, cutoff));
    // At the well bottom: E = -D, F = 0.
    EXPECT_NEAR(exact(3.851).energy, -0.105, 1e-14);
    EXPECT_NEAR(exact(3.851).force[0], 0.0, 1e-14);
}

// From 0.9 of the cutoff to the cutoff the 12-6 energy is scaled by
// 1 - 10 t³ + 15 t⁴ - 6 t⁵, t the fraction of the shell crossed: it falls
// smoothly to zero at the cutoff.
TEST(LennardJones, SwitchingShell) {
    const auto& c = row("C_3");
    const double cutoff = 6.0, r_on = 5.4;
    const double x = 3.851, d = 0.105;
    for (double r = 5.4; r < 6.0; r += 0.01) {
        const double t = (r - r_on) / (cutoff - r_on);
        const double s6 = std::pow(x / r, 6);
        const double sw = 1 - 10 * t * t * t + 15 * t * t * t * t - 6 * t * t * t * t * t;
        EXPECT_NEAR(fixtures::calculate_lj({0, r, 0}, &c, &c, cutoff)->energy, d * (s6 * s6 - 2 * s6) * sw, 1e-15)
            << r;
    }
    EXPECT_NEAR(fixtures::calculate_lj({5.9999999, 0, 0}, &c, &c, cutoff)->energy, 0.0, 1e-12);
    double last = fixtures::calculate_lj({5.4, 0, 0}, &c, &c, cutoff)->energy;
    for (double r = 5.45; r < 6.0; r += 0.05) {
        const double e = fixtures::calculate_lj({r, 0, 0}, &c, &c, cutoff)->energy;
        EXPECT_GT(e, last);
        EXPECT_LT(e, 0.0);
        last = e;
    }
}

// ---- every kernel against finite differences of its own energy -------------

namespace {

// A term evaluated on N points: its energy, and the force on each point.
template <std::size_t N>
struct FdCase {
    std::string name;
    std::function<std::optional<std::pair<double, std::array<Vec3, N>>>(const std::array<Vec3, N>&)> term;
    // Whether a random geometry is one the comparison suits (away from the
    // term's kinks and degenerate shapes).
    std::function<bool(const std::array<Vec3, N>&)> suitable;
    double spread;
};

template <std::size_t N>
void check_fd(const FdCase<N>& c, std::mt19937_64& rng, int trials, double tol) {
    SCOPED_TRACE(c.name);
    const std::function<double(const std::array<Vec3, N>&)> energy = [&](const std::array<Vec3, N>& p) {
        return c.term(p)->first;
    };
    int checked = 0;
    for (int trial = 0; trial < trials; ++trial) {
        std::array<Vec3, N> p;
        for (auto& x : p) x = random_point(rng, c.spread);
        if (!c.suitable(p)) continue;
        const auto t = c.term(p);
        ASSERT_TRUE(t);
        for (std::size_t k = 0; k < N; ++k)
            expect_vec_near(t->second[k], -numeric_gradient<N>(energy, p, k), tol, "point " + std::to_string(k));
        ++checked;
    }
    EXPECT_GT(checked, trials / 4);
}

template <class Term>
auto as_pair(const std::optional<Term>& t) {
    using Forces = decltype(t->forces);
    return t ? std::optional<std::pair<double, Forces>>({t->energy, t->forces}) : std::nullopt;
}

}  // namespace

TEST(Gradients, BondsAndPairs) {
    std::mt19937_64 rng(5);
    const auto k = bond_constants(row("C_3"), row("N_3"), 1.0);
    const auto pair = pair_constants(row("C_3"), row("H_"));
    const auto two = [](auto f) {
        return [f](const std::array<Vec3, 2>& p) -> std::optional<std::pair<double, std::array<Vec3, 2>>> {
            const auto t = f(p[0] - p[1]);
            if (!t) return std::nullopt;
            return std::pair{t->energy, std::array<Vec3, 2>{t->force, -t->force}};
        };
    };
    const auto far_enough = [](double lo) {
        return [lo](const std::array<Vec3, 2>& p) { return norm(p[0] - p[1]) > lo; };
    };
    const FdCase<2> cases[] = {
        {"bond exact", two([&](const Vec3& d) { return bond_term(k, d, inf); }), far_enough(0.3), 2.0},
        // Relaxation where the bound does not act: the same exact gradient.
        {"bond relaxation",
         two([&](const Vec3& d) { return bond_term(k, d, ForceLimits::relaxation().bond_force); }),
         [&](const std::array<Vec3, 2>& p) { return std::abs(k.k * (norm(p[0] - p[1]) - k.r0)) < 990.0; }, 1.0},
        // Lennard-Jones with exact limits: below the relaxation's floor, in
        // the well and in the switching shell (cutoff 6).
        {"lj exact",
         two([&](const Vec3& d) { return lj_term(pair, d, norm2(d), 36.0, 6.0, ForceLimits::exact()); }),
         [](const std::array<Vec3, 2>& p) {
             const double r = norm(p[0] - p[1]);
             return r > 0.8 && r < 5.99;
         },
         3.5},
        {"lj relaxation above the floor",
         two([&](const Vec3& d) { return lj_term(pair, d, norm2(d), 36.0, 6.0, ForceLimits::relaxation()); }),
         [](const std::array<Vec3, 2>& p) {
             const double r = norm(p[0] - p[1]);
             return r > 2.9 && r < 5.99;
         },
         3.5},
    };
    for (const auto& c : cases) check_fd<2>(c, rng, 300, 1e-6);
}

TEST(Gradients, EveryAngleForm) {
    std::mt19937_64 rng(6);
    for (const auto& ac : angle_form_cases) {
        const auto k = angle_constants(row(ac.a), row(ac.c), row(ac.b), 1.0, 1.0, ac.theta0_deg * deg, ac.form);
        const FdCase<3> c{ac.name,
                          [k](const std::array<Vec3, 3>& p) {
                              return as_pair(angle_term(k, p[0] - p[1], p[2] - p[1]));
                          },
                          [](const std::array<Vec3, 3>& p) {
                              const Vec3 a = p[0] - p[1], b = p[2] - p[1];
                              return norm(a) > 0.5 && norm(b) > 0.5 && std::abs(dot(a, b)) < 0.999 * norm(a) * norm(b);
                          },
                          1.5};
        check_fd<3>(c, rng, 200, 1e-5);
    }
}

TEST(Gradients, EveryTorsionPeriodicity) {
    std::mt19937_64 rng(8);
    for (const int n : {2, 3, 6})
        for (const double phase : {1.0, -1.0}) {
            const TorsionConstants k{n, 2.5, phase};
            const FdCase<4> c{"n=" + std::to_string(n) + " phase " + std::to_string(phase),
                              [k](const std::array<Vec3, 4>& p) {
                                  return as_pair(torsion_term(k, p[1] - p[0], p[2] - p[1], p[3] - p[2]));
                              },
                              [](const std::array<Vec3, 4>& p) {
                                  const Vec3 b1 = p[1] - p[0], b2 = p[2] - p[1], b3 = p[3] - p[2];
                                  return norm2(cross(b1, b2)) > 0.1 && norm2(cross(b2, b3)) > 0.1 && norm(b2) > 0.5;
                              },
                              1.5};
            check_fd<4>(c, rng, 200, 1e-5);
        }
}

// Centres of C, N, O (with and without the carbonyl constant) and of group
// 15, at random shapes away from the out-of-plane bond standing on the
// plane (where the energy has a kink).
TEST(Gradients, EveryInversionCentre) {
    std::mt19937_64 rng(9);
    for (const auto& [z, carbonyl] : {std::pair{6, false}, std::pair{6, true}, std::pair{7, false},
                                      std::pair{8, false}, std::pair{15, false}, std::pair{33, false},
                                      std::pair{51, false}}) {
        const auto k = inversion_constants(z, carbonyl);
        // Points: first neighbour, centre, second neighbour, out-of-plane neighbour.
        const FdCase<4> c{"z=" + std::to_string(z) + (carbonyl ? " carbonyl" : ""),
                          [k](const std::array<Vec3, 4>& p) {
                              return as_pair(inversion_term(k, p[0] - p[1], p[2] - p[1], p[3] - p[1]));
                          },
                          [](const std::array<Vec3, 4>& p) {
                              const Vec3 a = p[0] - p[1], b = p[2] - p[1], l = p[3] - p[1];
                              const Vec3 m = cross(a, b);
                              if (norm(a) < 0.5 || norm(b) < 0.5 || norm(l) < 0.5 || norm(m) < 0.2) return false;
                              const double s = dot(m, l) / (norm(m) * norm(l));
                              return std::abs(s) < 0.98;
                          },
                          1.5};
        check_fd<4>(c, rng, 200, 1e-5);
    }
}

// ---- exclusions -------------------------------------------------------------

namespace {

zelt::BondGraph graph_of(std::size_t n, const std::vector<std::pair<int, int>>& edges) {
    std::vector<Bond> bonds;
    for (auto [a, b] : edges) bonds.push_back({std::uint64_t(a), std::uint64_t(b), 1.0f});
    return zelt::BondGraph(n, bonds);
}

// Bond distances from `from` by breadth-first search (-1: unreachable).
std::vector<int> distances(const zelt::BondGraph& g, std::size_t from) {
    std::vector<int> d(g.atom_count(), -1);
    std::deque<std::size_t> queue{from};
    d[from] = 0;
    while (!queue.empty()) {
        const std::size_t a = queue.front();
        queue.pop_front();
        for (const auto b : g.neighbors(a))
            if (d[b] < 0) {
                d[b] = d[a] + 1;
                queue.push_back(b);
            }
    }
    return d;
}

}  // namespace

TEST(Exclusions, OneTwoAndOneThreeOnly) {
    // A chain 0-1-2-3-4 and a lone atom 5.
    const auto chain = graph_of(6, {{0, 1}, {1, 2}, {2, 3}, {3, 4}});
    EXPECT_TRUE(is_excluded_pair(0, 1, chain));
    EXPECT_TRUE(is_excluded_pair(0, 2, chain));
    EXPECT_TRUE(is_excluded_pair(2, 0, chain));
    EXPECT_FALSE(is_excluded_pair(0, 3, chain));  // 1-4: counted in full
    EXPECT_FALSE(is_excluded_pair(3, 0, chain));
    EXPECT_FALSE(is_excluded_pair(0, 4, chain));
    EXPECT_FALSE(is_excluded_pair(4, 5, chain));
    // Rings of three, four and five atoms: every pair one or two bonds apart.
    for (int n : {3, 4, 5}) {
        std::vector<std::pair<int, int>> edges;
        for (int k = 0; k < n; ++k) edges.emplace_back(k, (k + 1) % n);
        const auto ring = graph_of(n, edges);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                if (i != j) {
                    EXPECT_TRUE(is_excluded_pair(i, j, ring)) << n << ": " << i << "-" << j;
                }
    }
    // A six-membered ring: the para pairs are 1-4 and count; the rest do not.
    const auto hexagon = graph_of(6, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}});
    for (int i = 0; i < 6; ++i)
        for (int j = i + 1; j < 6; ++j) EXPECT_EQ(is_excluded_pair(i, j, hexagon), j - i != 3) << i << "-" << j;
    // Fused rings (naphthalene's skeleton): 1 and 6 are three bonds apart
    // through the fusion bond, and count.
    const auto fused = graph_of(10, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 9}, {9, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 8},
                                     {8, 9}});
    EXPECT_TRUE(is_excluded_pair(3, 5, fused));   // 3-4-5
    EXPECT_FALSE(is_excluded_pair(2, 5, fused));  // 2-3-4-5
    EXPECT_FALSE(is_excluded_pair(0, 5, fused));  // 0-9-4-5
}

// The per-system table and the rule agree with graph distances (excluded
// exactly at one and two bonds) for every pair of random graphs, self
// bonds and repeated bonds included.
TEST(Exclusions, TableAndRuleFollowGraphDistance) {
    std::mt19937_64 rng(3);
    for (int trial = 0; trial < 30; ++trial) {
        const std::size_t n = 5 + trial % 20;
        std::uniform_int_distribution<std::size_t> pick(0, n - 1);
        std::vector<std::pair<int, int>> edges;
        for (std::size_t e = 0; e < n + trial % 7; ++e) edges.emplace_back(int(pick(rng)), int(pick(rng)));
        const auto graph = graph_of(n, edges);
        const ExclusionTable table(graph);
        for (std::size_t i = 0; i < n; ++i) {
            const auto d = distances(graph, i);
            EXPECT_FALSE(table.excluded(i, i));
            for (std::size_t j = 0; j < n; ++j) {
                if (j == i) continue;
                const bool expected = d[j] == 1 || d[j] == 2;
                EXPECT_EQ(is_excluded_pair(i, j, graph), expected) << trial << ": " << i << "-" << j;
                EXPECT_EQ(table.excluded(i, j), expected) << trial << ": " << i << "-" << j;
            }
            // Rows are sorted and hold each partner once.
            const auto r = table.row(i);
            for (std::size_t k = 1; k < r.size(); ++k) EXPECT_LT(r[k - 1].partner, r[k].partner);
        }
    }
}

// ---- vectorised kernels against the reference terms -------------------------
//
// Every kernel that evaluates a reference term several lanes at a time gives
// the term's numbers bit for bit, lane by lane, for block lengths that fill
// the vector lanes and that leave a scalar tail. (The bond and inversion
// terms have no such kernel; the pair loops, which sum their pairs, are
// checked against the all-pairs sum in test_force_eval and test_pair_list.)

namespace {

std::uint64_t bits(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// One lane: whether the kernel and the term give a term, and then their
// numbers side by side (energy first).
struct Lane {
    bool kernel_present = false, term_present = false;
    std::vector<double> kernel, term;

    void add(double k, double t) {
        kernel.push_back(k);
        term.push_back(t);
    }
};

struct KernelCase {
    const char* name;
    std::uint64_t seed;
    std::vector<std::size_t> lengths;
    // The kernel and the term on `n` random inputs of the kernel's kind.
    std::function<std::vector<Lane>(std::size_t n, std::mt19937_64& rng)> lanes;
};

void PrintTo(const KernelCase& c, std::ostream* os) { *os << c.name; }

// Random arms, a straight and a folded angle (the cosine clamped) and a
// vanishing arm (no term), with the polynomials of every form.
std::vector<Lane> angle_block_lanes(std::size_t n, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(-1.6, 1.6);
    const AngleForm forms[] = {AngleForm::general, AngleForm::linear, AngleForm::trigonal, AngleForm::fourfold,
                               AngleForm::axial};
    const char* centres[] = {"C_3", "C_1", "C_R", "S_3+6", "P_3+5"};
    detail::AngleBlock block;
    std::vector<std::array<Vec3, 2>> arms(n);
    std::vector<AngleConstants> constants;
    for (std::size_t k = 0; k < n; ++k) {
        Vec3 a{u(rng), u(rng), u(rng)}, b{u(rng), u(rng), u(rng)};
        if (k % 7 == 2) b = -1.3 * a;          // straight
        if (k % 7 == 4) b = 0.8 * a;           // folded
        if (k % 7 == 6) a = {1e-7, 0.0, 0.0};  // vanishing arm
        arms[k] = {a, b};
        for (int x = 0; x < 3; ++x) {
            block.a[x][k] = a[x];
            block.b[x][k] = b[x];
        }
        const double theta0 = (90.0 + 5.0 * static_cast<double>(k % 7)) * deg;
        constants.push_back(angle_constants(row("H_"), row(centres[k % 5]), row("O_2"), 1.0, 1.0 + 0.5 * (k % 3),
                                            theta0, forms[k % 5]));
        for (int m = 0; m < 5; ++m) block.poly[m][k] = constants.back().poly[m];
    }
    detail::compute_angle_block(block, n);
    std::vector<Lane> lanes(n);
    for (std::size_t k = 0; k < n; ++k) {
        const auto term = angle_term(constants[k], arms[k][0], arms[k][1]);
        lanes[k].kernel_present = block.present[k];
        lanes[k].term_present = term.has_value();
        if (!term) continue;
        lanes[k].add(block.energy[k], term->energy);
        for (int atom = 0; atom < 3; ++atom)
            for (int x = 0; x < 3; ++x) lanes[k].add(block.force[atom][x][k], term->forces[atom][x]);
    }
    return lanes;
}

// Random chains (some with an arm nearly or exactly along the central bond,
// where the term does not apply), every periodicity the kernel handles
// lane-wise and one it hands back to torsion_term.
std::vector<Lane> torsion_block_lanes(std::size_t n, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(-1.6, 1.6);
    const double periodicities[] = {3, 2, 1, 6, 4};
    detail::TorsionBlock block;
    std::vector<std::array<Vec3, 3>> chains(n);
    for (std::size_t k = 0; k < n; ++k) {
        Vec3 b1{u(rng), u(rng), u(rng)}, b2{u(rng), u(rng), u(rng)}, b3{u(rng), u(rng), u(rng)};
        if (k % 9 == 4) b1 = 0.7 * b2;                         // collinear: no term
        if (k % 9 == 7) b3 = 1.3 * b2 + Vec3{1e-6, 0.0, 0.0};  // nearly collinear
        chains[k] = {b1, b2, b3};
        for (int a = 0; a < 3; ++a) {
            block.b1[a][k] = b1[a];
            block.b2[a][k] = b2[a];
            block.b3[a][k] = b3[a];
        }
        block.periodicity[k] = periodicities[k % 5];
        block.barrier[k] = 0.5 + k;
        block.phase[k] = k % 2 ? 1.0 : -1.0;
    }
    detail::compute_torsion_block(block, n);
    std::vector<Lane> lanes(n);
    for (std::size_t k = 0; k < n; ++k) {
        const TorsionConstants c{static_cast<int>(block.periodicity[k]), block.barrier[k], block.phase[k]};
        const auto term = torsion_term(c, chains[k][0], chains[k][1], chains[k][2]);
        lanes[k].kernel_present = block.present[k];
        lanes[k].term_present = term.has_value();
        if (!term) continue;
        lanes[k].add(block.energy[k], term->energy);
        for (int atom = 0; atom < 4; ++atom)
            for (int a = 0; a < 3; ++a) lanes[k].add(block.force[atom][a][k], term->forces[atom][a]);
    }
    return lanes;
}

// lj_factor in every regime: nearer than 0.4 x (floored or not, by the
// limits), in the plain well, in the switching shell and with the force
// bounded (or not), for finite cutoffs and an infinite one.
using LjKernel = void (*)(std::size_t, const double*, const double*, const double*, double, const ForceLimits&,
                          double*, double*);

std::vector<Lane> lj_lanes(LjKernel kernel, const ForceLimits& limits, std::size_t n, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<Lane> lanes;
    for (const double cutoff : {6.0, 2.5, 12.0, inf}) {
        std::vector<double> r2(n), x(n), d(n), e(n), w(n);
        const double reach = std::isfinite(cutoff) ? cutoff : 20.0;
        for (std::size_t k = 0; k < n; ++k) {
            x[k] = 2.0 + 2.5 * u(rng);
            d[k] = (k % 7 == 0 ? 50.0 : 0.3) * u(rng);  // deep wells reach the force bound at short range
            double r;
            switch (k % 4) {
                case 0: r = 0.4 * x[k] * u(rng); break;                   // below the floor
                case 1: r = 0.88 * reach + 0.12 * reach * u(rng); break;  // switching shell
                default: r = reach * u(rng); break;
            }
            r2[k] = std::max(r * r, 1.1e-6);
            if (!(r2[k] < cutoff * cutoff)) r2[k] = 0.99 * cutoff * cutoff;
        }
        kernel(n, r2.data(), x.data(), d.data(), cutoff, limits, e.data(), w.data());
        for (std::size_t k = 0; k < n; ++k) {
            const PairFactor p = lj_factor(PairConstants{x[k], d[k]}, r2[k], cutoff, limits);
            Lane lane{true, true, {}, {}};
            lane.add(e[k], p.energy);
            lane.add(w[k], p.factor);
            lanes.push_back(std::move(lane));
        }
    }
    return lanes;
}

KernelCase lj_case(const char* name, LjKernel kernel, const ForceLimits& limits) {
    return {name, 7, {0, 1, 3, 4, 5, 7, 64, 1001},
            [kernel, limits](std::size_t n, std::mt19937_64& rng) { return lj_lanes(kernel, limits, n, rng); }};
}

const KernelCase kernel_cases[] = {
    {"angle_block", 5, {1, 3, 8, 31, 32}, angle_block_lanes},
    {"torsion_block", 11, {1, 2, 5, 31, 32}, torsion_block_lanes},
    lj_case("lj_block_exact", detail::lj_block, ForceLimits::exact()),
    lj_case("lj_block_relaxation", detail::lj_block, ForceLimits::relaxation()),
    // The one-pair-at-a-time path (the kernel's tail of fewer than four pairs).
    lj_case("lj_block_scalar_exact", detail::lj_block_scalar, ForceLimits::exact()),
    lj_case("lj_block_scalar_relaxation", detail::lj_block_scalar, ForceLimits::relaxation()),
    // The four lanes built for the baseline instruction set (taken on processors without AVX2).
    lj_case("lj_block_baseline_exact", detail::lj_block_baseline, ForceLimits::exact()),
    lj_case("lj_block_baseline_relaxation", detail::lj_block_baseline, ForceLimits::relaxation()),
};

class KernelMatchesTerm : public testing::TestWithParam<KernelCase> {};

}  // namespace

TEST_P(KernelMatchesTerm, BitForBit) {
    const KernelCase& c = GetParam();
    std::mt19937_64 rng(c.seed);
    for (const std::size_t n : c.lengths) {
        const std::vector<Lane> lanes = c.lanes(n, rng);
        for (std::size_t k = 0; k < lanes.size(); ++k) {
            const Lane& lane = lanes[k];
            ASSERT_EQ(lane.kernel_present, lane.term_present) << "n " << n << " lane " << k;
            ASSERT_EQ(lane.kernel.size(), lane.term.size());
            for (std::size_t v = 0; v < lane.term.size(); ++v)
                ASSERT_EQ(bits(lane.kernel[v]), bits(lane.term[v])) << "n " << n << " lane " << k << " number " << v;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelMatchesTerm, testing::ValuesIn(kernel_cases),
                         [](const testing::TestParamInfo<KernelCase>& info) { return std::string(info.param.name); });
