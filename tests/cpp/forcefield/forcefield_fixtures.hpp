// Small engine systems shared by the force-field tests, and the all-pairs
// non-bonded sum that the tests take as the reference of the pair loops.
#pragma once

#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/cell.hpp"
#include "forcefield/atom.hpp"
#include "forcefield/exclusions.hpp"
#include "forcefield/interactions.hpp"
#include "forcefield/optimizer.hpp"
#include "forcefield/system.hpp"

namespace fixtures {

using namespace zelt::forcefield;
using zelt::Cell, zelt::Mat3, zelt::Vec3, zelt::operator+, zelt::operator-, zelt::operator*, zelt::operator+=, zelt::operator-=;
using zelt::cross, zelt::dot, zelt::norm, zelt::norm2;

// d = r_i - r_j: the switched Lennard-Jones term of two parameter rows.
inline std::optional<PairTerm> calculate_lj(const Vec3& d, const UffParams* i, const UffParams* j, double cutoff,
                                            const ForceLimits& limits = ForceLimits::exact()) {
    if (!i || !j) return std::nullopt;
    return lj_term(pair_constants(*i, *j), d, norm2(d), cutoff * cutoff, cutoff, limits);
}

// Every atom's force.
inline std::vector<Vec3> forces(const System& s) {
    std::vector<Vec3> out;
    for (const Atom& a : s.atoms()) out.push_back(a.force);
    return out;
}

// The non-bonded energy and forces from every pair of atoms, with the
// minimum-image vector of the cell and the exclusion rule read off the bonds.
inline std::pair<double, std::vector<Vec3>> all_pairs_vdw(const System& s, double cutoff,
                                                         const ForceLimits& limits = ForceLimits::exact()) {
    const auto atoms = s.atoms();
    const auto& t = s.topology();
    std::vector<Vec3> f(atoms.size(), Vec3{0, 0, 0});
    double e = 0.0;
    for (std::size_t i = 0; i < atoms.size(); ++i)
        for (std::size_t j = i + 1; j < atoms.size(); ++j) {
            if (is_excluded_pair(i, j, t.graph)) continue;
            const Vec3 d = s.cell().distance_vector(atoms[i].position, atoms[j].position);
            if (const auto term = calculate_lj(d, t.rows[i], t.rows[j], cutoff, limits)) {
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

    std::size_t add(std::uint64_t z, Vec3 p, int charge = 0) {
        atoms.push_back(Atom::make(z, p, charge));
        return atoms.size() - 1;
    }
    void bond(std::size_t i, std::size_t j, float order = 1.0f) { bonds.push_back({i, j, order}); }

    System system(const Cell& cell = Cell::open(), System::Untyped untyped = System::Untyped::refuse) const {
        auto s = System::create(atoms, bonds, cell, untyped);
        if (!s) throw std::runtime_error(s.error().message);
        return std::move(s).value();
    }
};

// A molecule given by its heavy atoms (element, attached hydrogens, formal
// charge) and the bonds between them: the heavy atoms first, in order, then
// the hydrogens of the first heavy atom, of the second, and so on. All
// positions are at the origin (the typing needs none).
struct Heavy {
    std::uint64_t z;
    int hydrogens = 0;
    int charge = 0;
};
struct Link {
    std::size_t i, j;
    float order = 1.0f;
};

inline Molecule from_graph(const std::vector<Heavy>& heavy, const std::vector<Link>& links) {
    Molecule m;
    for (const Heavy& h : heavy) m.add(h.z, {0, 0, 0}, h.charge);
    for (const Link& l : links) m.bond(l.i, l.j, l.order);
    for (std::size_t k = 0; k < heavy.size(); ++k)
        for (int n = 0; n < heavy[k].hydrogens; ++n) m.bond(k, m.add(1, {0, 0, 0}));
    return m;
}

// A ring of the given heavy atoms, every ring bond of the given order.
inline Molecule ring(const std::vector<Heavy>& heavy, float order) {
    std::vector<Link> links;
    for (std::size_t k = 0; k < heavy.size(); ++k) links.push_back({k, (k + 1) % heavy.size(), order});
    return from_graph(heavy, links);
}

inline Vec3 random_unit(std::mt19937_64& rng) {
    std::normal_distribution<double> g;
    for (;;) {
        const Vec3 v{g(rng), g(rng), g(rng)};
        if (norm(v) > 1e-3) return (1.0 / norm(v)) * v;
    }
}

// Positions for any bond graph: a walk along the bonds puts each atom
// 1.1 Å (hydrogen) or 1.5 Å from an atom placed before it, in a random
// direction at least 1.2 Å from every other placed atom where one is found;
// separate molecules start 10 Å apart along x. Bonds that close rings come
// out at whatever length the walk leaves them.
inline void scatter(Molecule& m, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    const zelt::BondGraph graph(m.atoms.size(), m.bonds);
    std::vector<char> placed(m.atoms.size(), 0);
    std::vector<std::size_t> order;
    double start_x = 0.0;
    for (std::size_t root = 0; root < m.atoms.size(); ++root) {
        if (placed[root]) continue;
        m.atoms[root].position = {start_x, 0.0, 0.0};
        start_x += 10.0;
        placed[root] = 1;
        order.assign(1, root);
        for (std::size_t q = 0; q < order.size(); ++q) {
            const std::size_t a = order[q];
            for (const auto b : graph.neighbors(a)) {
                if (placed[b]) continue;
                const double length = (m.atoms[a].atomic_number == 1 || m.atoms[b].atomic_number == 1) ? 1.1 : 1.5;
                Vec3 best{};
                double best_gap = -1.0;
                for (int attempt = 0; attempt < 200 && best_gap < 1.2; ++attempt) {
                    const Vec3 p = m.atoms[a].position + length * random_unit(rng);
                    double gap = 1e9;
                    for (std::size_t o = 0; o < m.atoms.size(); ++o)
                        if (placed[o] && o != a) gap = std::min(gap, norm(p - m.atoms[o].position));
                    if (gap > best_gap) {
                        best_gap = gap;
                        best = p;
                    }
                }
                m.atoms[b].position = best;
                placed[b] = 1;
                order.push_back(b);
            }
        }
    }
}

// The molecule scattered, then relaxed by the engine for `steps` steps (a
// geometry with sensible bonds and angles and no overlapping atoms, from
// which the tests start).
inline Molecule settled(Molecule m, std::uint64_t seed, std::uint64_t steps = 3000) {
    scatter(m, seed);
    System s = m.system();
    UffOptimizer o;
    o.max_iterations = steps;
    o.threshold = 0.05;
    o.num_threads = 1;
    if (!o.optimize(s)) throw std::runtime_error("relaxation failed");
    for (std::size_t k = 0; k < m.atoms.size(); ++k) m.atoms[k].position = s.atoms()[k].position;
    return m;
}

// Every position moved by a normal deviate of the given spread per axis.
inline void jitter(Molecule& m, double spread, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g(0.0, spread);
    for (Atom& a : m.atoms)
        for (double& x : a.position) x += g(rng);
}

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

// Copies of `unit` (centred on its first atom) on a jittered cubic lattice
// of `per_axis`³ sites filling a cube of edge `edge`, randomly oriented.
inline Molecule molecule_box(const Molecule& unit, std::size_t per_axis, double edge, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> jitter(-0.2, 0.2);
    Molecule m;
    const double step = edge / static_cast<double>(per_axis);
    const Vec3 centre = unit.atoms.front().position;
    for (std::size_t i = 0; i < per_axis; ++i)
        for (std::size_t j = 0; j < per_axis; ++j)
            for (std::size_t k = 0; k < per_axis; ++k) {
                const Vec3 site{(i + 0.5) * step + jitter(rng), (j + 0.5) * step + jitter(rng),
                                (k + 0.5) * step + jitter(rng)};
                const auto rot = random_rotation(rng);
                const std::size_t first = m.atoms.size();
                for (const Atom& a : unit.atoms)
                    m.add(a.atomic_number, site + rotate(rot, a.position - centre), a.formal_charge);
                for (const Bond& b : unit.bonds) m.bond(first + b.i, first + b.j, b.order);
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
