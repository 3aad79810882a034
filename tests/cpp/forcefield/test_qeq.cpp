#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/cell.hpp"
#include "core/elements.hpp"
#include "embed/embedding.hpp"
#include "forcefield/params.hpp"
#include "forcefield/qeq.hpp"

using namespace zelt;
namespace ff = zelt::forcefield;

namespace {

constexpr double k_coulomb = 14.4;  // eV·Å

Atom atom(const char* element, Vec3 p, int formal = 0) {
    Atom a;
    a.element = element;
    a.position = p;
    a.formal_charge = formal;
    return a;
}

// Water at `o`, its plane turned by `turn` about z (0.9572 Å, 104.52°).
void add_water(std::vector<Atom>& atoms, std::vector<Bond>& bonds, Vec3 o, double turn = 0.0) {
    const double half = 104.52 / 2.0 * M_PI / 180.0, d = 0.9572;
    const std::uint64_t n = atoms.size();
    atoms.push_back(atom("O", o));
    for (const double s : {1.0, -1.0}) {
        const double x = d * std::sin(half) * s, y = d * std::cos(half);
        atoms.push_back(atom("H", {o[0] + x * std::cos(turn) - y * std::sin(turn),
                                   o[1] + x * std::sin(turn) + y * std::cos(turn), o[2] + 0.1 * s}));
    }
    bonds.push_back({n, n + 1, 1.0});
    bonds.push_back({n, n + 2, 1.0});
}

// χ, J and γ of an atom with the given label, from the tables.
struct Site {
    double chi, j, gamma;
};
Site site(const char* label, const char* element) {
    const ff::QeqParams* q = ff::qeq_params(ff::find_uff_params(label));
    if (!q) throw std::runtime_error(label);
    return {q->chi, 2.0 * q->hardness, ff::qeq_gamma(*q, atomic_number(element))};
}

// The taper as LAMMPS writes it: a polynomial in r with the coefficients of
// its lower radius 0 and upper radius `rc`.
double lammps_taper(double r, double rc) {
    const double c[8] = {1.0, 0.0, 0.0, 0.0, -35.0 / std::pow(rc, 4), 84.0 / std::pow(rc, 5),
                         -70.0 / std::pow(rc, 6), 20.0 / std::pow(rc, 7)};
    double t = c[7];
    for (int k = 6; k >= 0; --k) t = t * r + c[k];
    return t;
}

double kernel(double r, const Site& a, const Site& b, double rc) {
    const double v = k_coulomb / std::cbrt(r * r * r + std::pow(a.gamma * b.gamma, -1.5));
    return std::isfinite(rc) ? (r < rc ? v * lammps_taper(r, rc) : 0.0) : v;
}

// The minimum of χ·q + ½ qᵀAq with the sums of the groups fixed, by
// elimination on the bordered system [A Cᵀ; C 0] [q; μ] = [−χ; Q].
std::vector<double> bordered_solve(const std::vector<std::vector<double>>& a, const std::vector<double>& chi,
                                   const std::vector<std::size_t>& group, const std::vector<double>& total) {
    const std::size_t n = chi.size(), m = total.size(), size = n + m;
    std::vector<std::vector<double>> k(size, std::vector<double>(size + 1, 0.0));
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) k[i][j] = a[i][j];
        k[i][n + group[i]] = 1.0;
        k[n + group[i]][i] = 1.0;
        k[i][size] = -chi[i];
    }
    for (std::size_t g = 0; g < m; ++g) k[n + g][size] = total[g];
    for (std::size_t c = 0; c < size; ++c) {
        std::size_t p = c;
        for (std::size_t r = c + 1; r < size; ++r)
            if (std::fabs(k[r][c]) > std::fabs(k[p][c])) p = r;
        std::swap(k[c], k[p]);
        for (std::size_t r = 0; r < size; ++r) {
            if (r == c) continue;
            const double f = k[r][c] / k[c][c];
            for (std::size_t j = c; j <= size; ++j) k[r][j] -= f * k[c][j];
        }
    }
    std::vector<double> q(n);
    for (std::size_t i = 0; i < n; ++i) q[i] = k[i][size] / k[i][i];
    return q;
}

// A small problem written out by hand: sites, positions, groups and their totals.
struct Hand {
    std::vector<Site> sites;
    std::vector<Vec3> positions;
    std::vector<std::size_t> group;
    std::vector<double> total;
};

// The matrix of the pair term and the self terms: without a cell every pair
// once; with one, every image within `rc` of every pair (the atom's own
// images on the diagonal), found by brute force over lattice translations.
std::vector<std::vector<double>> hand_matrix(const Hand& h, const Cell* cell, double rc) {
    const std::size_t n = h.sites.size();
    std::vector<std::vector<double>> a(n, std::vector<double>(n, 0.0));
    int span = 0;
    if (cell) {
        // Positions lie within 8 Å of the origin here.
        const Mat3& m = cell->matrix;
        const double v = cell->volume();
        const double shortest =
            std::min({v / norm(cross(m[1], m[2])), v / norm(cross(m[2], m[0])), v / norm(cross(m[0], m[1]))});
        span = static_cast<int>(std::ceil((rc + 16.0) / shortest)) + 1;
    }
    for (std::size_t i = 0; i < n; ++i) {
        a[i][i] = h.sites[i].j;
        for (std::size_t j = 0; j < n; ++j) {
            if (!cell) {
                if (i != j) a[i][j] = kernel(norm(h.positions[j] - h.positions[i]), h.sites[i], h.sites[j], INFINITY);
                continue;
            }
            for (int x = -span; x <= span; ++x)
                for (int y = -span; y <= span; ++y)
                    for (int z = -span; z <= span; ++z) {
                        if (i == j && x == 0 && y == 0 && z == 0) continue;
                        const Vec3 shift = cell->to_cartesian({double(x), double(y), double(z)});
                        const double r = norm(h.positions[j] + shift - h.positions[i]);
                        a[i][j] += kernel(r, h.sites[i], h.sites[j], rc);
                    }
        }
    }
    return a;
}

std::vector<double> hand_charges(const Hand& h, const Cell* cell, double rc) {
    std::vector<double> chi;
    for (const Site& s : h.sites) chi.push_back(s.chi);
    return bordered_solve(hand_matrix(h, cell, rc), chi, h.group, h.total);
}

double hand_energy(const Hand& h, const Cell* cell, double rc, const std::vector<double>& q) {
    const auto a = hand_matrix(h, cell, rc);
    double e = 0.0;
    for (std::size_t i = 0; i < q.size(); ++i) {
        e += h.sites[i].chi * q[i];
        for (std::size_t j = 0; j < q.size(); ++j) e += 0.5 * q[i] * a[i][j] * q[j];
    }
    return e;
}

// Sums of the charges over each molecule (atoms joined by bonds).
std::vector<std::pair<double, double>> molecule_sums(const std::vector<Atom>& atoms, const std::vector<Bond>& bonds,
                                                     const std::vector<double>& q) {
    std::vector<std::size_t> root(atoms.size());
    for (std::size_t i = 0; i < root.size(); ++i) root[i] = i;
    const auto find = [&](std::size_t a) {
        while (root[a] != a) a = root[a];
        return a;
    };
    for (const Bond& b : bonds) root[std::max(find(b.i), find(b.j))] = std::min(find(b.i), find(b.j));
    std::vector<std::pair<double, double>> sums(atoms.size(), {0.0, 0.0});  // (charges, formal charges) by root
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        sums[find(i)].first += q[i];
        sums[find(i)].second += atoms[i].formal_charge;
    }
    std::vector<std::pair<double, double>> out;
    for (std::size_t i = 0; i < atoms.size(); ++i)
        if (find(i) == i) out.push_back(sums[i]);
    return out;
}

// Waters on a lattice, turned at random, in a cube of the given edge; the
// last `free` sites of the lattice are left empty (see site_centre).
System water_box(int per_side, double edge, std::uint64_t seed, int free = 0) {
    System s = System::from_cell(cubic_cell(edge));
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> turn(0.0, 2.0 * M_PI), jitter(-0.3, 0.3);
    const double step = edge / per_side;
    for (int i = 0; i < per_side; ++i)
        for (int j = 0; j < per_side; ++j)
            for (int k = 0; k < per_side; ++k) {
                if ((i * per_side + j) * per_side + k >= per_side * per_side * per_side - free) continue;
                add_water(s.atoms, s.bonds,
                          {(i + 0.5) * step + jitter(rng), (j + 0.5) * step + jitter(rng), (k + 0.5) * step},
                          turn(rng));
            }
    return s;
}

// The centre of the lattice site `from_end` places before the end (1: the last).
Vec3 site_centre(int per_side, double edge, int from_end) {
    const int n = per_side * per_side * per_side - from_end;
    const double step = edge / per_side;
    return {(n / (per_side * per_side) + 0.5) * step, ((n / per_side) % per_side + 0.5) * step,
            (n % per_side + 0.5) * step};
}

MoleculeTemplate smiles(const char* text) {
    auto t = parse_smiles(text, 7);
    if (!t) throw std::runtime_error(t.error().message);
    return std::move(t).value();
}

// Appends a template's atoms and bonds shifted by `at`.
void place(std::vector<Atom>& atoms, std::vector<Bond>& bonds, const MoleculeTemplate& t, Vec3 at) {
    const std::uint64_t base = atoms.size();
    for (Atom a : t.atoms) {
        a.position += at;
        atoms.push_back(a);
    }
    for (Bond b : t.bonds) bonds.push_back({b.i + base, b.j + base, b.order});
}

}  // namespace

TEST(QeqParameters, TableFollowsTheForceFieldTable) {
    const auto uff = ff::uff_params_table();
    const auto qeq = ff::uff_qeq_table();
    ASSERT_EQ(qeq.size(), uff.size());
    for (std::size_t i = 0; i < uff.size(); ++i) {
        EXPECT_EQ(qeq[i].label, uff[i].label);
        EXPECT_EQ(ff::qeq_params(&uff[i]), &qeq[i]);
    }
    const ff::QeqParams* o = ff::qeq_params(ff::find_uff_params("O_3"));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->chi, 8.741);
    EXPECT_EQ(o->hardness, 6.682);
    EXPECT_EQ(o->radius, 0.669);
    ff::UffParams stray = uff[0];
    EXPECT_EQ(ff::qeq_params(&stray), nullptr);
    EXPECT_EQ(ff::qeq_params(nullptr), nullptr);
}

TEST(QeqParameters, ShieldingFromTheSlaterOrbitals) {
    // O (period 2): 93/256 of ζ = 0.4913 · 5 / (2 · 0.669 Å).
    EXPECT_NEAR(site("O_3", "O").gamma, 93.0 / 256.0 * 0.4913 * 5.0 / (2.0 * 0.669), 1e-14);
    // Na (period 3): 793/3072 of ζ = 0.4913 · 7 / (2 · 2.085 Å).
    EXPECT_NEAR(site("Na", "Na").gamma, 793.0 / 3072.0 * 0.4913 * 7.0 / (2.0 * 2.085), 1e-14);
    // H: the Slater value (5/8 of 0.4913 · 3 / (2 · 0.371 Å) = 1.24 Å⁻¹)
    // is bounded by J_H / k.
    EXPECT_NEAR(site("H_", "H").gamma, 2.0 * 6.9452 / k_coulomb, 1e-14);
    // The bound holds for every row: k γ_i ≤ J_i.
    const auto uff = ff::uff_params_table();
    for (std::size_t z = 1; z <= 103; ++z) {
        const ff::UffParams* row = ff::element_params(z);
        if (!row) continue;
        const ff::QeqParams* q = ff::qeq_params(row);
        ASSERT_NE(q, nullptr) << row->label;
        EXPECT_LE(k_coulomb * ff::qeq_gamma(*q, z), 2.0 * q->hardness * (1 + 1e-15)) << row->label;
    }
    EXPECT_EQ(ff::element_period(1), 1);
    EXPECT_EQ(ff::element_period(11), 3);
    EXPECT_EQ(ff::element_period(86), 6);
    EXPECT_EQ(ff::element_period(87), 7);
    (void)uff;
}

TEST(QeqParameters, ShieldedCoulombAndTaper) {
    const double gi = 0.9, gj = 0.6;
    // At contact: k γ_ij; far away: k / r.
    EXPECT_NEAR(ff::shielded_coulomb(0.0, gi, gj, INFINITY), k_coulomb * std::sqrt(gi * gj), 1e-12);
    EXPECT_NEAR(ff::shielded_coulomb(1e4, gi, gj, INFINITY), k_coulomb / 1e4, 1e-14);
    for (const double r : {0.5, 1.0, 3.0, 7.5, 9.99}) {
        EXPECT_NEAR(ff::qeq_taper(r, 10.0), lammps_taper(r, 10.0), 1e-13) << r;
        EXPECT_NEAR(ff::shielded_coulomb(r, gi, gj, 10.0),
                    k_coulomb / std::cbrt(r * r * r + std::pow(gi * gj, -1.5)) * lammps_taper(r, 10.0), 1e-12);
    }
    EXPECT_EQ(ff::qeq_taper(0.0, 10.0), 1.0);
    EXPECT_EQ(ff::qeq_taper(10.0, 10.0), 0.0);
    EXPECT_EQ(ff::shielded_coulomb(10.5, gi, gj, 10.0), 0.0);
    // Smooth at both ends: the slope vanishes.
    const double h = 1e-4;
    EXPECT_NEAR((ff::qeq_taper(h, 10.0) - 1.0) / h, 0.0, 1e-9);
    EXPECT_NEAR(ff::qeq_taper(10.0 - h, 10.0) / h, 0.0, 1e-9);
}

// Small molecules on their own against the bordered system solved here.
struct SmallCase {
    std::string name;
    std::vector<std::pair<const char*, const char*>> atoms;  // (element, label)
    std::vector<Vec3> positions;
    std::vector<Bond> bonds;
};

class QeqSmallMolecules : public ::testing::TestWithParam<SmallCase> {};

TEST_P(QeqSmallMolecules, MatchTheBorderedSystem) {
    const SmallCase& c = GetParam();
    MoleculeTemplate t;
    Hand h;
    for (std::size_t i = 0; i < c.atoms.size(); ++i) {
        t.atoms.push_back(atom(c.atoms[i].first, c.positions[i]));
        h.sites.push_back(site(c.atoms[i].second, c.atoms[i].first));
        h.positions.push_back(c.positions[i]);
        h.group.push_back(0);
    }
    h.total = {0.0};
    t.bonds = c.bonds;
    const auto q = qeq_charges(t);
    ASSERT_TRUE(q) << q.error().message;
    const auto want = hand_charges(h, nullptr, INFINITY);
    ASSERT_EQ(q->size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR((*q)[i], want[i], 1e-9) << c.name << " atom " << i;
    // The engine's energy of these charges is the energy written out here.
    const auto e = qeq_energy(t, *q);
    ASSERT_TRUE(e);
    EXPECT_NEAR(*e, hand_energy(h, nullptr, INFINITY, want), 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Hand, QeqSmallMolecules,
    ::testing::Values(SmallCase{"H2", {{"H", "H_"}, {"H", "H_"}}, {{0, 0, 0}, {0.74, 0, 0}}, {{0, 1, 1.0}}},
                      SmallCase{"HF", {{"H", "H_"}, {"F", "F_"}}, {{0, 0, 0}, {0.917, 0, 0}}, {{0, 1, 1.0}}},
                      SmallCase{"water",
                                {{"O", "O_3"}, {"H", "H_"}, {"H", "H_"}},
                                {{0, 0, 0}, {0.7570, 0.5859, 0}, {-0.7570, 0.5859, 0}},
                                {{0, 1, 1.0}, {0, 2, 1.0}}}),
    [](const auto& info) { return info.param.name; });

TEST(QeqSmall, WaterChargesHaveTheExpectedSigns) {
    MoleculeTemplate t;
    add_water(t.atoms, t.bonds, {0, 0, 0});
    const auto q = qeq_charges(t);
    ASSERT_TRUE(q);
    EXPECT_LT((*q)[0], -0.3);
    EXPECT_NEAR((*q)[1], (*q)[2], 1e-12);
    EXPECT_NEAR((*q)[0] + (*q)[1] + (*q)[2], 0.0, 1e-12);
    // H2 is symmetric: no charge at all.
    MoleculeTemplate h2;
    h2.atoms = {atom("H", {0, 0, 0}), atom("H", {0.74, 0, 0})};
    h2.bonds = {{0, 1, 1.0}};
    const auto z = qeq_charges(h2);
    ASSERT_TRUE(z);
    EXPECT_EQ((*z)[0], 0.0);
    EXPECT_EQ((*z)[1], 0.0);
}

// Periodic cells, the cutoff longer than the cell: every image of every
// pair counts, an atom's own images too.
struct PeriodicCase {
    std::string name;
    Mat3 cell;
    int waters;
    QeqTotal total;
};

class QeqPeriodic : public ::testing::TestWithParam<PeriodicCase> {};

TEST_P(QeqPeriodic, MatchesTheSumOverImages) {
    const PeriodicCase& c = GetParam();
    System s = System::from_cell(c.cell);
    for (int w = 0; w < c.waters; ++w) add_water(s.atoms, s.bonds, {0.3 + 2.9 * w, 0.8 + 1.7 * w, 1.1 * w}, 0.7 * w);
    Hand h;
    for (std::size_t i = 0; i < s.atoms.size(); ++i) {
        const bool oxygen = s.atoms[i].element == "O";
        h.sites.push_back(oxygen ? site("O_3", "O") : site("H_", "H"));
        h.positions.push_back(s.atoms[i].position);
        h.group.push_back(c.total == QeqTotal::molecule ? i / 3 : 0);
    }
    h.total.assign(c.total == QeqTotal::molecule ? c.waters : 1, 0.0);
    QeqOptions o;
    o.total = c.total;
    o.cutoff = 10.0;
    o.coulomb = QeqCoulomb::shielded;
    const auto q = qeq_charges(s, o);
    ASSERT_TRUE(q) << q.error().message;
    const auto want = hand_charges(h, &s.cell, o.cutoff);
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR((*q)[i], want[i], 1e-9) << c.name << " atom " << i;
    const auto e = qeq_energy(s, *q, o);
    ASSERT_TRUE(e);
    EXPECT_NEAR(*e, hand_energy(h, &s.cell, o.cutoff, want), 1e-8);
    // Atoms moved by whole cell vectors change nothing.
    System moved = s;
    moved.atoms[1].position += s.cell.to_cartesian({2.0, -1.0, 3.0});
    moved.atoms[0].position += s.cell.to_cartesian({-5.0, 0.0, 1.0});
    const auto again = qeq_charges(moved, o);
    ASSERT_TRUE(again);
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR((*again)[i], (*q)[i], 1e-12);
}

// The Ewald-summed pair term, written out by brute force with a splitting
// parameter of its own: real-space terms to 14 Å, every wave vector to
// |k| = 8.5/Å, the self term and the background, and the shielding
// correction k [1/(r³ + γ⁻³)^(1/3) − 1/r] over the images within `rc`.
// The Ewald part does not depend on α; zelt's α is its own choice.
std::vector<std::vector<double>> hand_ewald_matrix(const Hand& h, const Cell& cell, double rc) {
    const std::size_t n = h.sites.size();
    const double alpha = 0.45, real_reach = 14.0, k_reach = 8.5;
    const Mat3& m = cell.matrix;
    const double v = cell.volume();
    const double shortest =
        std::min({v / norm(cross(m[1], m[2])), v / norm(cross(m[2], m[0])), v / norm(cross(m[0], m[1]))});
    const int span = static_cast<int>(std::ceil((std::max(rc, real_reach) + 16.0) / shortest)) + 1;
    std::array<int, 3> kspan{};
    for (int d = 0; d < 3; ++d) kspan[d] = static_cast<int>(std::ceil(k_reach * norm(m[d]) / (2.0 * M_PI))) + 1;
    std::vector<std::vector<double>> a(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < n; ++i) {
        a[i][i] = h.sites[i].j - 2.0 * k_coulomb * alpha / std::sqrt(M_PI);
        for (std::size_t j = 0; j < n; ++j) {
            const double hh = std::pow(h.sites[i].gamma * h.sites[j].gamma, -1.5);
            a[i][j] -= k_coulomb * M_PI / (v * alpha * alpha);
            for (int x = -span; x <= span; ++x)
                for (int y = -span; y <= span; ++y)
                    for (int z = -span; z <= span; ++z) {
                        if (i == j && x == 0 && y == 0 && z == 0) continue;
                        const Vec3 shift = cell.to_cartesian({double(x), double(y), double(z)});
                        const double r = norm(h.positions[j] + shift - h.positions[i]);
                        if (r < real_reach) a[i][j] += k_coulomb * std::erfc(alpha * r) / r;
                        if (r < rc) a[i][j] += k_coulomb * (1.0 / std::cbrt(r * r * r + hh) - 1.0 / r);
                    }
            const Vec3 d = h.positions[j] - h.positions[i];
            for (int x = -kspan[0]; x <= kspan[0]; ++x)
                for (int y = -kspan[1]; y <= kspan[1]; ++y)
                    for (int z = -kspan[2]; z <= kspan[2]; ++z) {
                        if (x == 0 && y == 0 && z == 0) continue;
                        Vec3 k{};
                        for (int c = 0; c < 3; ++c)
                            k[c] = 2.0 * M_PI * (x * cell.inverse[c][0] + y * cell.inverse[c][1] + z * cell.inverse[c][2]);
                        const double k2 = norm2(k);
                        if (k2 > k_reach * k_reach) continue;
                        a[i][j] += 4.0 * M_PI * k_coulomb / v * std::exp(-k2 / (4.0 * alpha * alpha)) / k2 *
                                   std::cos(dot(k, d));
                    }
        }
    }
    return a;
}

// The Ewald-summed charges equal those of the brute-force matrix, by the
// direct reciprocal sum and by the mesh, in cells narrower than the cutoff
// and skewed ones; the energy of the charges too.
TEST_P(QeqPeriodic, EwaldSumsMatchTheBruteForceSum) {
    const PeriodicCase& c = GetParam();
    System s = System::from_cell(c.cell);
    for (int w = 0; w < c.waters; ++w) add_water(s.atoms, s.bonds, {0.3 + 2.9 * w, 0.8 + 1.7 * w, 1.1 * w}, 0.7 * w);
    Hand h;
    std::vector<double> chi;
    for (std::size_t i = 0; i < s.atoms.size(); ++i) {
        const bool oxygen = s.atoms[i].element == "O";
        h.sites.push_back(oxygen ? site("O_3", "O") : site("H_", "H"));
        h.positions.push_back(s.atoms[i].position);
        h.group.push_back(c.total == QeqTotal::molecule ? i / 3 : 0);
        chi.push_back(h.sites.back().chi);
    }
    h.total.assign(c.total == QeqTotal::molecule ? c.waters : 1, 0.0);
    // No lattice vector lies at the cutoff (the triclinic cell's first is
    // 7 Å long): there rounding decides whether an image counts.
    const double rc = 7.3;
    const auto matrix = hand_ewald_matrix(h, s.cell, rc);
    const auto want = bordered_solve(matrix, chi, h.group, h.total);
    for (const auto& [coulomb, accuracy, tolerance] :
         {std::tuple{QeqCoulomb::ewald, 1e-8, 2e-7}, std::tuple{QeqCoulomb::pme, 1e-7, 2e-6},
          std::tuple{QeqCoulomb::pme, 1e-5, 2e-4}}) {
        QeqOptions o;
        o.total = c.total;
        o.cutoff = rc;
        o.coulomb = coulomb;
        o.accuracy = accuracy;
        const auto q = qeq_charges(s, o);
        ASSERT_TRUE(q) << q.error().message;
        for (std::size_t i = 0; i < want.size(); ++i)
            EXPECT_NEAR((*q)[i], want[i], tolerance) << c.name << (coulomb == QeqCoulomb::pme ? " pme " : " ewald ")
                                                     << accuracy << " atom " << i;
        const auto e = qeq_energy(s, want, o);
        ASSERT_TRUE(e);
        double hand = 0.0;
        for (std::size_t i = 0; i < want.size(); ++i) {
            hand += chi[i] * want[i];
            for (std::size_t j = 0; j < want.size(); ++j) hand += 0.5 * want[i] * matrix[i][j] * want[j];
        }
        EXPECT_NEAR(*e, hand, 20.0 * tolerance) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, QeqPeriodic,
    ::testing::Values(PeriodicCase{"cube_6", cubic_cell(6.0), 1, QeqTotal::molecule},
                      PeriodicCase{"cube_9_two", cubic_cell(9.0), 2, QeqTotal::system},
                      PeriodicCase{"triclinic", Mat3{{{7.0, 0.0, 0.0}, {3.1, 6.5, 0.0}, {-2.0, 1.5, 8.0}}}, 2,
                                   QeqTotal::molecule},
                      PeriodicCase{"skewed_same_lattice", Mat3{{{7.0, 0.0, 0.0}, {17.1, 6.5, 0.0}, {18.2, 14.5, 8.0}}},
                                   2, QeqTotal::system},
                      PeriodicCase{"thin_slab", Mat3{{{3.0, 0.0, 0.0}, {0.0, 12.0, 0.0}, {0.0, 0.0, 25.0}}}, 1,
                                   QeqTotal::molecule}),
    [](const auto& info) { return info.param.name; });

// Rock salt (a = 5.64 Å, 64 ions keeping their ±1 e): the pair energy is
// the Madelung energy of point charges, -N M k / (2 r0) with M = 1.747565,
// plus the shielding correction of the pairs within the cutoff.
TEST(QeqEwald, RockSaltPairEnergyIsTheMadelungEnergy) {
    const double a = 5.64, r0 = a / 2.0, rc = 9.0;
    System s = System::from_cell(cubic_cell(2.0 * a));
    std::vector<double> q;
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
            for (int z = 0; z < 4; ++z) {
                const bool na = (x + y + z) % 2 == 0;
                s.atoms.push_back(atom(na ? "Na" : "Cl", {x * r0, y * r0, z * r0}, na ? 1 : -1));
                q.push_back(na ? 1.0 : -1.0);
            }
    const Site na = site("Na", "Na"), cl = site("Cl", "Cl");
    double self = 0.0, correction = 0.0;
    for (std::size_t i = 0; i < q.size(); ++i) {
        const Site& si = q[i] > 0 ? na : cl;
        self += si.chi * q[i] + 0.5 * si.j;
        for (std::size_t j = 0; j < q.size(); ++j) {
            const Site& sj = q[j] > 0 ? na : cl;
            const double hh = std::pow(si.gamma * sj.gamma, -1.5);
            for (int x = -3; x <= 3; ++x)
                for (int y = -3; y <= 3; ++y)
                    for (int z = -3; z <= 3; ++z) {
                        if (i == j && x == 0 && y == 0 && z == 0) continue;
                        const double r = norm(s.atoms[j].position + Vec3{x * 2.0 * a, y * 2.0 * a, z * 2.0 * a} -
                                              s.atoms[i].position);
                        if (r < rc) correction += 0.5 * q[i] * q[j] * k_coulomb * (1.0 / std::cbrt(r * r * r + hh) - 1.0 / r);
                    }
        }
    }
    const double madelung = -64.0 * 1.747565 * k_coulomb / (2.0 * r0);
    for (const QeqCoulomb coulomb : {QeqCoulomb::ewald, QeqCoulomb::pme}) {
        QeqOptions o;
        o.cutoff = rc;
        o.coulomb = coulomb;
        o.accuracy = 1e-7;
        const auto charges = qeq_charges(s, o);
        ASSERT_TRUE(charges) << charges.error().message;
        EXPECT_EQ(*charges, q);  // each ion is a molecule of its own
        const auto e = qeq_energy(s, q, o);
        ASSERT_TRUE(e) << e.error().message;
        EXPECT_NEAR(*e - self, madelung + correction, 1e-4 * std::fabs(madelung));
    }
}

// A neutral molecule alone in a large box has the charges it has without
// a box: its images are 40 Å away.
TEST(QeqEwald, MoleculeInALargeBoxMatchesTheMoleculeAlone) {
    const MoleculeTemplate ethanol = smiles("CCO");
    System s = System::from_cell(cubic_cell(40.0));
    place(s.atoms, s.bonds, ethanol, {20.0, 20.0, 20.0});
    const auto alone = qeq_charges(ethanol);
    ASSERT_TRUE(alone);
    for (const QeqCoulomb coulomb : {QeqCoulomb::ewald, QeqCoulomb::pme}) {
        QeqOptions o;
        o.coulomb = coulomb;
        o.accuracy = 1e-8;
        const auto boxed = qeq_charges(s, o);
        ASSERT_TRUE(boxed) << boxed.error().message;
        for (std::size_t i = 0; i < alone->size(); ++i) EXPECT_NEAR((*boxed)[i], (*alone)[i], 1e-4) << "atom " << i;
    }
    // What differs is the images' dipole field, which falls as the cube of
    // the distance: in a box twice as large the charges are 8 times closer.
    System twice = System::from_cell(cubic_cell(80.0));
    place(twice.atoms, twice.bonds, ethanol, {40.0, 40.0, 40.0});
    QeqOptions o;
    o.coulomb = QeqCoulomb::ewald;
    o.accuracy = 1e-8;
    const auto near = qeq_charges(s, o), far = qeq_charges(twice, o);
    ASSERT_TRUE(near && far);
    double near_gap = 0.0, far_gap = 0.0;
    for (std::size_t i = 0; i < alone->size(); ++i) {
        near_gap = std::max(near_gap, std::fabs((*near)[i] - (*alone)[i]));
        far_gap = std::max(far_gap, std::fabs((*far)[i] - (*alone)[i]));
    }
    EXPECT_GT(near_gap, 1e-6);
    EXPECT_NEAR(far_gap / near_gap, 0.125, 0.03);
}

TEST(QeqSums, IonsZwitterionsAndIonPairsKeepTheirFormalCharges) {
    const MoleculeTemplate glycine = smiles("[NH3+]CC(=O)[O-]");
    const MoleculeTemplate ammonium = smiles("[NH4+]");
    const MoleculeTemplate acetate = smiles("CC(=O)[O-]");
    const MoleculeTemplate sodium = smiles("[Na+]");
    const MoleculeTemplate chloride = smiles("[Cl-]");
    const MoleculeTemplate sulfate = smiles("[O-]S(=O)(=O)[O-]");
    // Molecules and ions in place of waters; sodium and chloride as an ion
    // pair 2.8 Å apart.
    System s = water_box(4, 16.0, 5, 6);
    place(s.atoms, s.bonds, glycine, site_centre(4, 16.0, 1) - Vec3{1.5, 0, 0});
    place(s.atoms, s.bonds, ammonium, site_centre(4, 16.0, 2));
    place(s.atoms, s.bonds, acetate, site_centre(4, 16.0, 3) - Vec3{1.5, 0, 0});
    place(s.atoms, s.bonds, sodium, site_centre(4, 16.0, 4) - Vec3{0, 0, 1.4});
    place(s.atoms, s.bonds, chloride, site_centre(4, 16.0, 4) + Vec3{0, 0, 1.4});
    place(s.atoms, s.bonds, sulfate, site_centre(4, 16.0, 6));
    MoleculeTemplate open;
    place(open.atoms, open.bonds, glycine, {0, 0, 0});
    place(open.atoms, open.bonds, sodium, {6.0, 0, 0});
    place(open.atoms, open.bonds, chloride, {8.8, 0, 0});
    place(open.atoms, open.bonds, sulfate, {0, 7.0, 0});

    const auto periodic = qeq_charges(s);
    ASSERT_TRUE(periodic) << periodic.error().message;
    const auto alone = qeq_charges(open);
    ASSERT_TRUE(alone) << alone.error().message;
    int charged = 0;
    for (const auto& [sum, formal] : molecule_sums(s.atoms, s.bonds, *periodic)) {
        EXPECT_NEAR(sum, formal, 1e-8);
        charged += formal != 0.0;
    }
    EXPECT_EQ(charged, 5);
    for (const auto& [sum, formal] : molecule_sums(open.atoms, open.bonds, *alone)) EXPECT_NEAR(sum, formal, 1e-8);
    // Glycine on its own: the ammonium end (N and its hydrogens) positive,
    // the carboxylate (C and its oxygens) negative, though each atom's
    // charge is far from its formal charge.
    const auto zwitterion = qeq_charges(glycine);
    ASSERT_TRUE(zwitterion);
    double ammonium_end = 0.0, carboxylate = 0.0;
    for (std::size_t i = 0; i < glycine.atoms.size(); ++i) {
        const std::string& e = glycine.atoms[i].element;
        bool on_n = e == "N", on_c = false;
        for (const Bond& b : glycine.bonds) {
            const std::size_t other = b.i == i ? b.j : (b.j == i ? b.i : i);
            if (other == i) continue;
            on_n |= e == "H" && glycine.atoms[other].element == "N";
            on_c |= e == "O" || (e == "C" && glycine.atoms[other].element == "O");
        }
        if (on_n) ammonium_end += (*zwitterion)[i];
        if (on_c) carboxylate += (*zwitterion)[i];
    }
    EXPECT_GT(ammonium_end, 0.05);
    EXPECT_LT(carboxylate, -0.05);
    EXPECT_NE((*zwitterion)[0], 1.0);
}

TEST(QeqSums, SystemTotalLetsMoleculesExchangeCharge) {
    // An ion pair: each ion keeps its charge, or the pair shares it.
    MoleculeTemplate pair;
    pair.atoms = {atom("Na", {0, 0, 0}, 1), atom("Cl", {2.8, 0, 0}, -1)};
    const auto kept = qeq_charges(pair);
    QeqOptions shared_options;
    shared_options.total = QeqTotal::system;
    const auto shared = qeq_charges(pair, shared_options);
    ASSERT_TRUE(kept && shared);
    EXPECT_EQ((*kept)[0], 1.0);
    EXPECT_EQ((*kept)[1], -1.0);
    EXPECT_GT((*shared)[0], 0.05);
    EXPECT_LT((*shared)[0], 0.95);
    EXPECT_NEAR((*shared)[0] + (*shared)[1], 0.0, 1e-12);

    // Waters in a box: neutral molecules, or only a neutral box.
    const System box = water_box(3, 9.3, 11);
    const auto molecules = qeq_charges(box);
    QeqOptions o;
    o.total = QeqTotal::system;
    const auto whole = qeq_charges(box, o);
    ASSERT_TRUE(molecules && whole);
    double total = 0.0, moved = 0.0;
    for (const auto& [sum, formal] : molecule_sums(box.atoms, box.bonds, *whole)) {
        total += sum;
        moved = std::max(moved, std::fabs(sum));
    }
    EXPECT_NEAR(total, 0.0, 1e-8);
    EXPECT_GT(moved, 1e-3);
    for (const auto& [sum, formal] : molecule_sums(box.atoms, box.bonds, *molecules)) EXPECT_NEAR(sum, 0.0, 1e-8);
    // The constraint of the whole box is the weaker one: its energy is lower.
    const auto e_molecules = qeq_energy(box, *molecules, o);
    const auto e_whole = qeq_energy(box, *whole, o);
    ASSERT_TRUE(e_molecules && e_whole);
    EXPECT_LT(*e_whole, *e_molecules);
}

TEST(QeqMinimum, ShiftsWithinTheConstraintRaiseTheEnergy) {
    System box = water_box(3, 10.0, 3, 2);
    place(box.atoms, box.bonds, smiles("[Na+]"), site_centre(3, 10.0, 1));
    place(box.atoms, box.bonds, smiles("CC(=O)[O-]"), site_centre(3, 10.0, 2) - Vec3{1.5, 0, 0});
    for (const QeqTotal total : {QeqTotal::molecule, QeqTotal::system}) {
        QeqOptions o;
        o.total = total;
        const auto q = qeq_charges(box, o);
        ASSERT_TRUE(q) << q.error().message;
        const auto e0 = qeq_energy(box, *q, o);
        ASSERT_TRUE(e0);
        std::mt19937_64 rng(17);
        std::normal_distribution<double> g;
        // Groups: the molecules, or the box.
        std::vector<std::size_t> group(box.atoms.size(), 0);
        if (total == QeqTotal::molecule) {
            const std::size_t waters = 25 * 3;
            for (std::size_t i = 0; i < waters; ++i) group[i] = i / 3;
            group[waters] = 25;
            for (std::size_t i = waters + 1; i < box.atoms.size(); ++i) group[i] = 26;
        }
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<double> d(q->size());
            for (double& x : d) x = g(rng);
            std::vector<double> sum(30, 0.0), count(30, 0.0);
            for (std::size_t i = 0; i < d.size(); ++i) sum[group[i]] += d[i], count[group[i]] += 1;
            for (std::size_t i = 0; i < d.size(); ++i) d[i] -= sum[group[i]] / count[group[i]];
            for (const double step : {1e-3, -1e-3, 0.1}) {
                std::vector<double> shifted = *q;
                for (std::size_t i = 0; i < d.size(); ++i) shifted[i] += step * d[i];
                const auto e = qeq_energy(box, shifted, o);
                ASSERT_TRUE(e);
                EXPECT_GT(*e, *e0) << "trial " << trial << " step " << step;
            }
        }
        // A shift of the total is no shift within the constraint: the
        // gradient along it is the chemical potential, not zero. Checked
        // only to show the minimum above is a constrained one.
    }
}

TEST(QeqOpen, PairsWorkedOutAgainGiveTheSameCharges) {
    MoleculeTemplate t;
    for (int i = 0; i < 4; ++i) add_water(t.atoms, t.bonds, {3.0 * i, 0.5 * i, 0.0}, 0.9 * i);
    place(t.atoms, t.bonds, smiles("CC(=O)[O-]"), {0.0, 5.0, 0.0});
    const auto kept = qeq_charges(t);
    QeqOptions o;
    o.stored_pairs = 0;
    const auto recomputed = qeq_charges(t, o);
    ASSERT_TRUE(kept && recomputed);
    for (std::size_t i = 0; i < kept->size(); ++i) EXPECT_NEAR((*kept)[i], (*recomputed)[i], 1e-12);
}

TEST(QeqRefusals, NameTheProblem) {
    const System good = water_box(2, 6.2, 1);
    struct Case {
        std::string name;
        System system;
        QeqOptions options;
        std::string message;
    };
    std::vector<Case> cases;
    const auto with = [&](std::string name, auto edit, std::string message, QeqOptions o = {}) {
        System s = good;
        edit(s);
        cases.push_back({std::move(name), std::move(s), o, std::move(message)});
    };
    with("unknown element", [](System& s) { s.atoms[3].element = "Xx"; },
         "atom 3 (element 'Xx') cannot be typed");
    with("position not finite", [](System& s) { s.atoms[5].position[1] = NAN; },
         "atom 5 (element 'H') has a position that is not finite");
    with("infinite position", [](System& s) { s.atoms[0].position[0] = INFINITY; },
         "atom 0 (element 'O') has a position that is not finite");
    with("atoms on top of each other", [](System& s) { s.atoms[4].position = s.atoms[1].position; },
         "QEq cannot balance the charges: atoms 1 and 4 are 0 Å apart, on top of each other");
    with("atom on an image of another",
         [](System& s) { s.atoms[7].position = s.atoms[0].position + s.cell.to_cartesian({1.0, 0.0, -2.0}); },
         "QEq cannot balance the charges: atoms 0 and 7 are");
    with("bond past the atoms", [](System& s) { s.bonds.push_back({2, 99, 1.0}); },
         "bond 2-99 names an atom the system does not have (24 atoms)");
    with("flat cell", [](System& s) { s.set_cell(Mat3{{{6.2, 0, 0}, {0, 6.2, 0}, {6.2, 6.2, 0}}}); },
         "QEq needs a periodic cell with a volume");
    QeqOptions once;
    once.max_iterations = 1;
    with("no convergence", [](System&) {},
         "QEq cannot balance the charges of molecule", once);
    QeqOptions once_system = once;
    once_system.total = QeqTotal::system;
    with("no convergence of the system", [](System&) {}, "QEq cannot balance the charges of the system: no "
         "convergence in 1 iterations", once_system);
    for (const double bad : {0.0, -1.0, double(NAN), double(INFINITY)}) {
        QeqOptions o;
        o.cutoff = bad;
        with("cutoff " + std::to_string(bad), [](System&) {}, "cutoff must be a positive finite number of Å", o);
        QeqOptions t;
        t.tolerance = bad;
        with("tolerance " + std::to_string(bad), [](System&) {}, "tolerance must be a positive finite number", t);
    }
    QeqOptions none;
    none.max_iterations = 0;
    with("no iterations", [](System&) {}, "max_iterations must be at least 1", none);

    for (const Case& c : cases) {
        const auto q = qeq_charges(c.system, c.options);
        ASSERT_FALSE(q) << c.name;
        EXPECT_NE(q.error().message.find(c.message), std::string::npos) << c.name << ": " << q.error().message;
    }
    // Energies refuse a charge count that is not the atom count.
    const auto e = qeq_energy(good, std::vector<double>(5, 0.0));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message, "expected 24 charges, one per atom, got 5");
}

TEST(QeqRefusals, OverlappingMoleculesHaveNoMinimum) {
    // Acetate and a sodium ion dropped into a box of waters without making
    // room: a water hydrogen 0.37 Å from an acetate atom. The charges of
    // the box have no minimum, which is said with the closest atoms.
    System box = water_box(3, 9.3, 3);
    place(box.atoms, box.bonds, smiles("[Na+]"), {4.0, 4.0, 8.9});
    place(box.atoms, box.bonds, smiles("CC(=O)[O-]"), {1.0, 7.0, 8.0});
    QeqOptions o;
    o.total = QeqTotal::system;
    const auto q = qeq_charges(box, o);
    ASSERT_FALSE(q);
    EXPECT_NE(q.error().message.find("QEq cannot balance the charges of the system: the electrostatic energy has no "
                                     "minimum"),
              std::string::npos)
        << q.error().message;
    // The closest atoms, found here over the nearest images (the embedded
    // acetate's coordinates depend on the compiler's arithmetic, so the pair
    // is worked out rather than written down).
    double best = INFINITY;
    std::size_t bi = 0, bj = 0;
    for (std::size_t i = 0; i < box.atoms.size(); ++i)
        for (std::size_t j = i + 1; j < box.atoms.size(); ++j) {
            const Vec3 d = box.cell.minimum_image(box.atoms[i].position - box.atoms[j].position);
            const double r2 = dot(d, d);
            if (r2 < best) {
                best = r2;
                bi = i;
                bj = j;
            }
        }
    ASSERT_LT(std::sqrt(best), 0.8);  // the overlap set up above
    char expected[96];
    std::snprintf(expected, sizeof expected, "the closest are atoms %zu and %zu, %.3g Å apart", bi, bj, std::sqrt(best));
    EXPECT_NE(q.error().message.find(expected), std::string::npos) << expected << " in " << q.error().message;
}

// A coupling given as a dense matrix: the solver sees nothing else.
class DenseCoupling final : public ff::QeqCoupling {
public:
    explicit DenseCoupling(std::vector<std::vector<double>> k) : k_(std::move(k)) {}
    void apply(std::span<const double> x, std::span<double> out) override {
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = 0.0;
            for (std::size_t j = 0; j < x.size(); ++j) out[i] += k_[i][j] * x[j];
        }
    }

private:
    std::vector<std::vector<double>> k_;
};

TEST(QeqSolver, AnEnergyWithoutMinimumIsNamed) {
    // Molecule 1's two atoms couple more strongly than their own hardness
    // holds them: moving charge from one to the other lowers E without end.
    ff::QeqProblem p;
    p.chi = {5.0, 6.0, 4.0, 7.0};
    p.idempotential = {10.0, 10.0, 10.0, 10.0};
    p.group = {0, 0, 1, 1};
    p.group_total = {0.0, 1.0};
    p.first_atom = {0, 2};
    DenseCoupling k({{0, 5, 1, 1}, {5, 0, 1, 1}, {1, 1, 0, 14}, {1, 1, 14, 0}});
    const auto q = ff::solve_qeq(p, k, 1e-10, 100);
    ASSERT_FALSE(q);
    EXPECT_EQ(q.error().message,
              "QEq cannot balance the charges of molecule 1 (from atom 2): the electrostatic energy has no minimum "
              "(a charge shift lowers it without bound; are atoms too close together?)");
    // The same with weaker coupling is the bordered system's solution.
    DenseCoupling weak({{0, 5, 1, 1}, {5, 0, 1, 1}, {1, 1, 0, 6}, {1, 1, 6, 0}});
    const auto good = ff::solve_qeq(p, weak, 1e-12, 100);
    ASSERT_TRUE(good) << good.error().message;
    std::vector<std::vector<double>> a{{10, 5, 1, 1}, {5, 10, 1, 1}, {1, 1, 10, 6}, {1, 1, 6, 10}};
    const auto want = bordered_solve(a, p.chi, {0, 0, 1, 1}, p.group_total);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(good->charges[i], want[i], 1e-12);
    EXPECT_LE(good->residual, 1e-12);
    EXPECT_EQ(good->charges[2] + good->charges[3], 1.0);

    // Preconditioned by blocks (any symmetric positive-definite inverse
    // serves): the same charges. Blocks that miss an atom, take one twice or
    // cross groups are refused.
    ff::QeqProblem blocked = p;
    blocked.block_start = {0, 2, 3, 4};
    blocked.block_atoms = {1, 0, 2, 3};
    blocked.block_inverse = {0.2, -0.05, -0.05, 0.1, 0.1, 0.1};
    const auto same = ff::solve_qeq(blocked, weak, 1e-12, 100);
    ASSERT_TRUE(same) << same.error().message;
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(same->charges[i], want[i], 1e-12);
    for (const std::vector<std::uint32_t>& atoms :
         {std::vector<std::uint32_t>{1, 1, 2, 3}, std::vector<std::uint32_t>{0, 2, 1, 3},
          std::vector<std::uint32_t>{0, 1, 2, 7}}) {
        ff::QeqProblem bad = blocked;
        bad.block_atoms = atoms;
        const auto refused = ff::solve_qeq(bad, weak, 1e-12, 100);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "QEq's preconditioner blocks do not cover every atom once within its group");
    }
}

TEST(QeqEdges, EmptyAndSingleAtoms) {
    EXPECT_TRUE(qeq_charges(MoleculeTemplate{})->empty());
    EXPECT_TRUE(qeq_charges(System::from_cell(cubic_cell(10.0)))->empty());
    // A lone ion keeps its charge under either total, even among its own
    // images; a lone neutral atom stays neutral.
    for (const QeqTotal total : {QeqTotal::molecule, QeqTotal::system}) {
        QeqOptions o;
        o.total = total;
        System ion = System::from_cell(cubic_cell(4.0));
        ion.atoms.push_back(atom("Na", {1.0, 1.0, 1.0}, 1));
        const auto q = qeq_charges(ion, o);
        ASSERT_TRUE(q) << q.error().message;
        EXPECT_EQ(*q, std::vector<double>{1.0});
        MoleculeTemplate argon;
        argon.atoms.push_back(atom("Ar", {0.0, 0.0, 0.0}));
        EXPECT_EQ(*qeq_charges(argon, o), std::vector<double>{0.0});
    }
}
