// Small engine systems shared by the force-field tests, and the terms
// worked out from parameter rows that the tests take as references.
#pragma once

#include <cmath>
#include <random>
#include <vector>

#include "forcefield/atom.hpp"
#include "core/cell.hpp"
#include "forcefield/interactions.hpp"
#include "forcefield/system.hpp"

namespace fixtures {

using namespace zelt::forcefield;
using zelt::Cell, zelt::Mat3, zelt::Vec3, zelt::operator+, zelt::operator-, zelt::operator*, zelt::operator+=, zelt::operator-=;
using zelt::cross, zelt::dot, zelt::norm, zelt::norm2;

// The terms from parameter rows, as the topology derives their constants;
// nothing when a row is missing.

// d = r_i - r_j; the order is the stored single-precision order widened.
inline std::optional<PairTerm> calculate_bond(double order, const UffParams* i, const UffParams* j, const Vec3& d) {
    if (!i || !j) return std::nullopt;
    return bond_term(bond_constants(*i, *j, order), d);
}

// arm_a = r_a - r_c, arm_b = r_b - r_c.
inline std::optional<AngleTerm> calculate_angle(const UffParams* a, const UffParams* c, const UffParams* b,
                                                const Vec3& arm_a, const Vec3& arm_b) {
    if (!a || !c || !b) return std::nullopt;
    return angle_term(angle_constants(*a, *c, *b), arm_a, arm_b);
}

// Only the rows of the central atoms j and k enter.
inline std::optional<TorsionTerm> calculate_torsion(const Vec3& b1, const Vec3& b2, const Vec3& b3,
                                                    const UffParams* j, const UffParams* k, float order) {
    if (!j || !k) return std::nullopt;
    return torsion_term(torsion_constants(*j, *k, order), b1, b2, b3);
}

// d = r_i - r_j.
inline std::optional<PairTerm> calculate_lj(const Vec3& d, const UffParams* i, const UffParams* j,
                                            double cutoff_squared, double scale) {
    if (!i || !j) return std::nullopt;
    return lj_term(pair_constants(*i, *j, scale), d, norm2(d), cutoff_squared, std::sqrt(cutoff_squared));
}

// The planarity term of a centre with label `label` and `neighbour_count` neighbours.
inline std::optional<PlanarityTerm> calculate_planarity(std::string_view label, std::size_t neighbour_count,
                                                        const Vec3& s0, const Vec3& e1, const Vec3& e2) {
    if (neighbour_count != 3 || !is_planar_label(label)) return std::nullopt;
    return planarity_term(s0, e1, e2);
}

// Every atom's force.
inline std::vector<Vec3> forces(const System& s) {
    std::vector<Vec3> out;
    for (const Atom& a : s.atoms()) out.push_back(a.force);
    return out;
}

// The non-bonded energy and forces from every pair of atoms, with the
// minimum-image vector of the cell and the exclusion rule.
inline std::pair<double, std::vector<Vec3>> all_pairs_vdw(const System& s, double cutoff) {
    const auto atoms = s.atoms();
    const auto& t = s.topology();
    std::vector<Vec3> f(atoms.size(), Vec3{0, 0, 0});
    double e = 0.0;
    for (std::size_t i = 0; i < atoms.size(); ++i)
        for (std::size_t j = i + 1; j < atoms.size(); ++j) {
            const auto ex = get_exclusion_scale(i, j, t.graph);
            if (ex.excluded) continue;
            const Vec3 d = s.cell().distance_vector(atoms[i].position, atoms[j].position);
            if (const auto term = calculate_lj(d, t.rows[i], t.rows[j], cutoff * cutoff, ex.scale)) {
                e += term->energy;
                f[i] += term->force;
                f[j] -= term->force;
            }
        }
    return {e, f};
}

struct Molecule {
    std::vector<Atom> atoms;
    std::vector<Bond> bonds;

    std::size_t add(std::uint64_t z, Vec3 p) {
        atoms.push_back(Atom::make(z, p));
        return atoms.size() - 1;
    }
    void bond(std::size_t i, std::size_t j, float order = 1.0f) { bonds.push_back({i, j, order}); }

    System system(const Cell& cell = Cell::open()) const {
        auto s = System::create(atoms, bonds, cell);
        if (!s) throw std::runtime_error(s.error().message);
        return std::move(s).value();
    }
};

inline zelt::Mat3 cubic(double edge) { return Mat3{{{edge, 0, 0}, {0, edge, 0}, {0, 0, edge}}}; }

// A uniformly random rotation (from a random unit quaternion).
inline std::array<Vec3, 3> random_rotation(std::mt19937_64& rng) {
    std::normal_distribution<double> g;
    double q[4] = {g(rng), g(rng), g(rng), g(rng)};
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& x : q) x /= n;
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    return {{{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
             {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
             {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}}};
}

inline Vec3 rotate(const std::array<Vec3, 3>& r, const Vec3& v) { return {dot(r[0], v), dot(r[1], v), dot(r[2], v)}; }

// Water molecules on a jittered cubic lattice of `per_axis`³ sites filling a
// cube of edge `edge`, randomly oriented; positions are left unwrapped
// (some hydrogens stick out of the box).
inline Molecule water_box(std::size_t per_axis, double edge, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    const double half = 104.52 * M_PI / 360.0;
    const Vec3 h1{0.9572 * std::sin(half), 0.9572 * std::cos(half), 0.0};
    const Vec3 h2{-0.9572 * std::sin(half), 0.9572 * std::cos(half), 0.0};
    Molecule m;
    const double step = edge / static_cast<double>(per_axis);
    for (std::size_t i = 0; i < per_axis; ++i)
        for (std::size_t j = 0; j < per_axis; ++j)
            for (std::size_t k = 0; k < per_axis; ++k) {
                const Vec3 o{(i + 0.5) * step + jitter(rng), (j + 0.5) * step + jitter(rng),
                             (k + 0.5) * step + jitter(rng)};
                const auto rot = random_rotation(rng);
                const auto io = m.add(8, o);
                m.bond(io, m.add(1, o + rotate(rot, h1)));
                m.bond(io, m.add(1, o + rotate(rot, h2)));
            }
    return m;
}

// Ethane with staggered hydrogens.
inline Molecule ethane() {
    Molecule m;
    const auto c1 = m.add(6, {0, 0, 0});
    const auto c2 = m.add(6, {1.53, 0, 0});
    for (int k = 0; k < 3; ++k) {
        const double a = 2 * M_PI * k / 3;
        m.bond(c1, m.add(1, {-0.36, 1.03 * std::cos(a), 1.03 * std::sin(a)}));
    }
    for (int k = 0; k < 3; ++k) {
        const double a = 2 * M_PI * k / 3 + M_PI / 3;
        m.bond(c2, m.add(1, {1.89, 1.03 * std::cos(a), 1.03 * std::sin(a)}));
    }
    m.bond(c1, c2);
    return m;
}

}  // namespace fixtures
