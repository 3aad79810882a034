#include "embed/terms.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/cell.hpp"
#include "core/elements.hpp"
#include "core/simd.hpp"
#include "core/vec3.hpp"

namespace zelt::vsepr {
namespace {

constexpr double cell_edge = 1.2;         // Å, also the repulsion range
constexpr double repulsion_max_sq = 1.44;  // 1.2²
constexpr double repulsion_min_sq = 1e-4;  // 0.01²
constexpr std::size_t all_pairs_below = 100;

inline Vec3 unit(const Vec3& a) {
    const double n = norm(a);
    if (n == 0.0) return {1.0, 0.0, 0.0};
    const double inv = 1.0 / n;
    return {a[0] * inv, a[1] * inv, a[2] * inv};
}
inline void add_scaled(Vec3& f, const Vec3& v, double s) {
    f[0] += v[0] * s;
    f[1] += v[1] * s;
    f[2] += v[2] * s;
}
// f += (d / r) * k, and the opposite on g. Unit vectors here are d times
// 1 / r: one division where three would do the same to rounding.
inline void push_pair(Vec3& f, Vec3& g, const Vec3& d, double r, double k) {
    const double inv = 1.0 / r;
    const Vec3 u{d[0] * inv, d[1] * inv, d[2] * inv};
    for (int a = 0; a < 3; ++a) {
        f[a] += u[a] * k;
        g[a] -= u[a] * k;
    }
}

// Unsigned conversion that saturates: NaN and values below 1 give 0 (after truncation).
std::uint64_t saturate(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

std::uint64_t saturating_add_one(std::uint64_t v) {
    return v == std::numeric_limits<std::uint64_t>::max() ? v : v + 1;
}

// Tests one candidate pair and records it if the repulsion term acts on it.
inline void consider(const Model& m, std::span<const Vec3> p, std::size_t i, std::size_t j,
                     std::vector<AtomPair>& out) {
    const Vec3 d = p[i] - p[j];
    const double q = dot(d, d);
    if (q > repulsion_min_sq && q < repulsion_max_sq && !m.excluded(i, j)) out.emplace_back(i, j);
}

void all_pairs(const Model& m, std::span<const Vec3> p, std::vector<AtomPair>& out) {
    const std::size_t n = p.size();
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) consider(m, p, i, j, out);
}

// The cell coordinates that order the grid search: cells of 1.2 Å over the
// bounding box of the positions, per axis ceil(extent / edge) + 1 of them
// (saturating), an atom in cell trunc((x - min) / edge), clamped to the last
// cell when the box has few enough cells to be held densely.
struct GridFrame {
    Vec3 lo{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
            std::numeric_limits<double>::infinity()};
    double edge = cell_edge;
    std::uint64_t count[3] = {0, 0, 0};
    bool dense = false;

    GridFrame(std::span<const Vec3> p, double cell) : edge(cell) {
        Vec3 hi{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                -std::numeric_limits<double>::infinity()};
        for (const auto& x : p)
            for (int a = 0; a < 3; ++a) {
                if (x[a] < lo[a]) lo[a] = x[a];
                if (x[a] > hi[a]) hi[a] = x[a];
            }
        double cells = 1.0;
        for (int a = 0; a < 3; ++a) {
            count[a] = saturating_add_one(saturate(std::ceil((hi[a] - lo[a]) / edge)));
            cells *= static_cast<double>(count[a]);
        }
        dense = cells <= static_cast<double>(dense_grid_limit(p.size()));
    }
    std::uint64_t coord(const Vec3& x, int a) const {
        const std::uint64_t c = saturate((x[a] - lo[a]) / edge);
        return dense ? std::min(c, count[a] - 1) : c;
    }
};

// Calls visit(i, j), i < j, for every pair within `reach` of each other
// (and some farther), through the cell grid over the bounding box.
template <class Visit>
void grid_visit(std::span<const Vec3> p, double reach, spatial::CellGrid& grid, Visit&& visit) {
    grid.build(p, Cell::open(), reach);
    const auto index = grid.index();
    for (std::size_t s = 0; s < index.size(); ++s)
        grid.for_each_later_range(s, [&](std::size_t b, std::size_t e) {
            const std::size_t i = index[s];
            for (std::size_t t = b; t < e; ++t) {
                const std::size_t j = index[t];
                if (i < j) visit(i, j);
                else visit(j, i);
            }
        });
}

// Puts the pairs in the grid order of PairSearch::Grid: the pairs whose 1.2 Å
// cells touch (the other pairs in range are left out, as the search by cells
// never reached them), sorted by the first atom's cell, the second atom's
// cell, then the atoms: the order in which a walk over the cells, x
// outermost and z innermost, then over the up to 27 cells around each,
// then over the atoms of the two cells in atom order, meets them.
void grid_order(std::span<const Vec3> p, std::vector<std::uint64_t>& cells, std::vector<AtomPair>& pairs) {
    if (pairs.empty()) return;
    const GridFrame g(p, cell_edge);
    cells.resize(3 * p.size());
    for (std::size_t k = 0; k < p.size(); ++k)
        for (int a = 0; a < 3; ++a) cells[3 * k + a] = g.coord(p[k], a);
    const std::uint64_t* cell = cells.data();
    const auto touching = [&](const AtomPair& e) {
        for (int a = 0; a < 3; ++a) {
            const std::uint64_t x = cell[3 * e.first + a], y = cell[3 * e.second + a];
            if ((x > y ? x - y : y - x) > 1) return false;
        }
        return true;
    };
    pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [&](const AtomPair& e) { return !touching(e); }),
                pairs.end());
    std::sort(pairs.begin(), pairs.end(), [&](const AtomPair& x, const AtomPair& y) {
        for (const std::size_t off : {std::size_t{0}, std::size_t{1}, std::size_t{2}})
            if (cell[3 * x.first + off] != cell[3 * y.first + off])
                return cell[3 * x.first + off] < cell[3 * y.first + off];
        for (const std::size_t off : {std::size_t{0}, std::size_t{1}, std::size_t{2}})
            if (cell[3 * x.second + off] != cell[3 * y.second + off])
                return cell[3 * x.second + off] < cell[3 * y.second + off];
        return x < y;
    });
}

void grid_pairs(const Model& m, std::span<const Vec3> p, RepulsionScratch& s, std::vector<AtomPair>& out) {
    grid_visit(p, cell_edge, s.grid, [&](std::size_t i, std::size_t j) { consider(m, p, i, j, out); });
    grid_order(p, s.cell, out);
}

// The close-pair list: pairs within 1.2 Å + skin, renewed once an atom has
// moved half the skin (less a margin for rounding) from where it stood when
// the list was made.
constexpr double list_skin = 0.8;
constexpr double list_reach_sq = (cell_edge + list_skin) * (cell_edge + list_skin);
constexpr double list_drift_sq = (0.5 * list_skin - 1e-6) * (0.5 * list_skin - 1e-6);

void refresh_close_list(const Model& m, std::span<const Vec3> p, Workspace& w) {
    CloseList& c = w.close;
    const std::size_t n = p.size();
    if (c.valid && c.anchor.size() == n) {
        bool drifted = false;
        for (std::size_t k = 0; k < n && !drifted; ++k) {
            const Vec3 d = p[k] - c.anchor[k];
            drifted = !(dot(d, d) <= list_drift_sq);  // NaN: renew
        }
        if (!drifted) return;
    }
    c.candidates.clear();
    const auto keep = [&](std::size_t i, std::size_t j) {
        const Vec3 d = p[i] - p[j];
        if (dot(d, d) < list_reach_sq && !m.excluded(i, j)) c.candidates.emplace_back(i, j);
    };
    if (!uses_grid(n)) {
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i + 1; j < n; ++j) keep(i, j);
    } else {
        grid_visit(p, cell_edge + list_skin, w.repulsion.grid, keep);
        std::sort(c.candidates.begin(), c.candidates.end());
    }
    c.anchor.assign(p.begin(), p.end());
    c.valid = true;
}

inline void repel(std::span<const Vec3> p, std::span<Vec3> f, std::size_t i, std::size_t j) {
    const Vec3 d = p[i] - p[j];
    const double r = std::sqrt(dot(d, d));
    const double gap = 1.2 - r;
    push_pair(f[i], f[j], d, r, gap * gap * 0.8);
}

inline bool in_repulsion_range(std::span<const Vec3> p, std::size_t i, std::size_t j) {
    const Vec3 d = p[i] - p[j];
    const double q = dot(d, d);
    return q > repulsion_min_sq && q < repulsion_max_sq;
}

// The arithmetic of the bond and angle terms over flat arrays, one pair per
// slot: the difference vector (x, y, z) is turned in place into its unit
// vector d / |d|, `mag` into the force magnitude, `acts` says whether the
// term acts. Exactly the scalar formulas in double precision (no fused
// operations), four slots at a time (core/simd.hpp).
namespace kernel {

// Bond: mag holds the ideal length L on entry; k = (L - r) * 1.2, acting where r > 0.001.
inline void bond_scalar(std::size_t q, std::size_t n, double* ux, double* uy, double* uz, double* mag, char* acts) {
    for (; q < n; ++q) {
        const double r = std::sqrt(ux[q] * ux[q] + uy[q] * uy[q] + uz[q] * uz[q]);
        mag[q] = (mag[q] - r) * 1.2;
        const double inv = 1.0 / r;
        ux[q] *= inv;
        uy[q] *= inv;
        uz[q] *= inv;
        acts[q] = r > 0.001;
    }
}

// Angle pair: mag holds t2 = la² + lb² - 2 la lb cos0 on entry;
// target = sqrt(t2 > 0 ? t2 : 0) (a NaN gives 0), k = (target - r) * 0.2,
// skipped where r <= 0.001.
inline void angle_scalar(std::size_t q, std::size_t n, double* ux, double* uy, double* uz, double* mag, char* acts) {
    for (; q < n; ++q) {
        const double r = std::sqrt(ux[q] * ux[q] + uy[q] * uy[q] + uz[q] * uz[q]);
        const double t2 = mag[q];
        const double target = std::sqrt(t2 > 0.0 ? t2 : 0.0);
        mag[q] = (target - r) * 0.2;
        const double inv = 1.0 / r;
        ux[q] *= inv;
        uy[q] *= inv;
        uz[q] *= inv;
        acts[q] = !(r <= 0.001);
    }
}

// Torsion slot: usable = !(v · v < 1e-6); v becomes unit(v), that is v / |v|,
// or (1, 0, 0) where |v| is 0.
inline void unit_scalar(std::size_t q, std::size_t n, double* ux, double* uy, double* uz, char* usable) {
    for (; q < n; ++q) {
        const double s = ux[q] * ux[q] + uy[q] * uy[q] + uz[q] * uz[q];
        usable[q] = !(s < 1e-6);
        const double r = std::sqrt(s);
        if (r == 0.0) {
            ux[q] = 1.0;
            uy[q] = 0.0;
            uz[q] = 0.0;
        } else {
            const double inv = 1.0 / r;
            ux[q] *= inv;
            uy[q] *= inv;
            uz[q] *= inv;
        }
    }
}

inline void length_scalar(std::size_t q, std::size_t n, const double* ux, const double* uy, const double* uz,
                          double* out) {
    for (; q < n; ++q) out[q] = std::sqrt(ux[q] * ux[q] + uy[q] * uy[q] + uz[q] * uz[q]);
}

using simd::Double4;
using simd::load4;
using simd::Mask4;
using simd::splat4;
using simd::store4;

// The squared length of (x, y, z) on four lanes, in the scalar order.
ZELT_SIMD_INLINE Double4 squared4(Double4 x, Double4 y, Double4 z) { return (x * x + y * y) + z * z; }

ZELT_SIMD_INLINE void bond_groups(std::size_t n, double* ux, double* uy, double* uz, double* mag, char* acts) {
    std::size_t q = 0;
    for (; q + 4 <= n; q += 4) {
        const Double4 x = load4(ux + q), y = load4(uy + q), z = load4(uz + q);
        const Double4 r = simd::sqrt4(squared4(x, y, z));
        store4(mag + q, (load4(mag + q) - r) * 1.2);
        const Double4 inv = 1.0 / r;
        store4(ux + q, x * inv);
        store4(uy + q, y * inv);
        store4(uz + q, z * inv);
        simd::store_flags(acts + q, r > 0.001);
    }
    bond_scalar(q, n, ux, uy, uz, mag, acts);
}

ZELT_SIMD_INLINE void angle_groups(std::size_t n, double* ux, double* uy, double* uz, double* mag, char* acts) {
    std::size_t q = 0;
    for (; q + 4 <= n; q += 4) {
        const Double4 x = load4(ux + q), y = load4(uy + q), z = load4(uz + q);
        const Double4 r = simd::sqrt4(squared4(x, y, z));
        const Double4 t2 = load4(mag + q);
        const Double4 target = simd::sqrt4(simd::select(t2 > 0.0, t2, splat4(0.0)));
        store4(mag + q, (target - r) * 0.2);
        const Double4 inv = 1.0 / r;
        store4(ux + q, x * inv);
        store4(uy + q, y * inv);
        store4(uz + q, z * inv);
        simd::store_flags(acts + q, ~(r <= 0.001));
    }
    angle_scalar(q, n, ux, uy, uz, mag, acts);
}

ZELT_SIMD_INLINE void unit_groups(std::size_t n, double* ux, double* uy, double* uz, char* usable) {
    std::size_t q = 0;
    for (; q + 4 <= n; q += 4) {
        const Double4 x = load4(ux + q), y = load4(uy + q), z = load4(uz + q);
        const Double4 s = squared4(x, y, z);
        simd::store_flags(usable + q, ~(s < 1e-6));
        const Double4 r = simd::sqrt4(s);
        const Mask4 zero_length = r == 0.0;
        const Double4 inv = 1.0 / r;
        store4(ux + q, simd::select(zero_length, splat4(1.0), x * inv));
        store4(uy + q, simd::select(zero_length, splat4(0.0), y * inv));
        store4(uz + q, simd::select(zero_length, splat4(0.0), z * inv));
    }
    unit_scalar(q, n, ux, uy, uz, usable);
}

ZELT_SIMD_INLINE void length_groups(std::size_t n, const double* ux, const double* uy, const double* uz, double* out) {
    std::size_t q = 0;
    for (; q + 4 <= n; q += 4) store4(out + q, simd::sqrt4(squared4(load4(ux + q), load4(uy + q), load4(uz + q))));
    length_scalar(q, n, ux, uy, uz, out);
}

// The built kernels take and return no vectors (see pair_list.cpp).
ZELT_SIMD_CLONES void bond(std::size_t n, double* ux, double* uy, double* uz, double* mag, char* acts) {
    bond_groups(n, ux, uy, uz, mag, acts);
}

ZELT_SIMD_CLONES void angle(std::size_t n, double* ux, double* uy, double* uz, double* mag, char* acts) {
    angle_groups(n, ux, uy, uz, mag, acts);
}

ZELT_SIMD_CLONES void unit(std::size_t n, double* ux, double* uy, double* uz, char* usable) {
    unit_groups(n, ux, uy, uz, usable);
}

ZELT_SIMD_CLONES void length(std::size_t n, const double* ux, const double* uy, const double* uz, double* out) {
    length_groups(n, ux, uy, uz, out);
}

}  // namespace kernel

}  // namespace

namespace {

// Position of the pair (x, y), x < y, of n arms in the order (0, 1), (0, 2), ..., (1, 2), ...
constexpr std::size_t pair_index(std::size_t n, std::size_t x, std::size_t y) {
    return x * n - x * (x + 1) / 2 + (y - x - 1);
}

// Octahedral places: every way of taking n / 2 disjoint pairs of the n arms
// (with an odd n, one arm in no pair), the first arm not yet placed paired
// with each later free arm in turn, then left alone; the least sum of the
// pairs' cosines wins.
struct TransPairs {
    std::size_t n;
    std::span<const double> cosines;
    std::array<std::pair<std::size_t, std::size_t>, max_shaped_arms / 2> current{}, best{};
    std::size_t depth = 0, best_depth = 0;
    double best_sum = 0.0;
    bool found = false;

    void search(unsigned placed, bool may_leave_one, double sum) {
        std::size_t x = 0;
        while (x < n && (placed >> x & 1u)) ++x;
        if (x == n) {
            if (!found || sum < best_sum) {
                found = true;
                best_sum = sum;
                best = current;
                best_depth = depth;
            }
            return;
        }
        for (std::size_t y = x + 1; y < n; ++y) {
            if (placed >> y & 1u) continue;
            current[depth++] = {x, y};
            search(placed | 1u << x | 1u << y, may_leave_one, sum + cosines[pair_index(n, x, y)]);
            --depth;
        }
        if (may_leave_one) search(placed | 1u << x, false, sum);
    }
};

}  // namespace

void assign_places(Arrangement arrangement, std::size_t arms, std::span<const double> cosines,
                   std::span<double> ideal) {
    const std::size_t pairs = arms * (arms - 1) / 2;
    if (arms < 2 || cosines.size() < pairs || ideal.size() < pairs) return;
    if (arrangement == Arrangement::Octahedral && arms <= 6) {
        TransPairs t{arms, cosines};
        t.search(0u, arms % 2 == 1, 0.0);
        std::fill(ideal.begin(), ideal.begin() + static_cast<std::ptrdiff_t>(pairs), 0.0);
        for (std::size_t k = 0; k < t.best_depth; ++k)
            ideal[pair_index(arms, t.best[k].first, t.best[k].second)] = -1.0;
    } else if (arrangement == Arrangement::TrigonalBipyramidal && arms <= 5) {
        // Axial pair (a, b): the least cos(a, b) + 1/2 of the cosines between
        // the other (equatorial) arms.
        std::size_t axial_a = 0, axial_b = 1;
        double best = 0.0;
        bool found = false;
        for (std::size_t a = 0; a < arms; ++a)
            for (std::size_t b = a + 1; b < arms; ++b) {
                double equatorial = 0.0;
                for (std::size_t x = 0; x < arms; ++x)
                    for (std::size_t y = x + 1; y < arms; ++y)
                        if (x != a && x != b && y != a && y != b) equatorial += cosines[pair_index(arms, x, y)];
                const double score = cosines[pair_index(arms, a, b)] + 0.5 * equatorial;
                if (!found || score < best) {
                    found = true;
                    best = score;
                    axial_a = a;
                    axial_b = b;
                }
            }
        for (std::size_t x = 0; x < arms; ++x)
            for (std::size_t y = x + 1; y < arms; ++y) {
                const bool ax = x == axial_a || x == axial_b, ay = y == axial_a || y == axial_b;
                ideal[pair_index(arms, x, y)] = ax && ay ? -1.0 : ax || ay ? 0.0 : -0.5;
            }
    }
}

Model Model::build(std::span<const Atom> atoms, std::span<const Bond> bonds, const Stereo& stereo) {
    Model m;
    const std::size_t n = atoms.size();
    m.bonds = bonds;
    m.graph = BondGraph(n, bonds);
    Conjugation conj = conjugation(atoms, bonds);
    m.geometry = std::move(conj.geometry);
    m.arrangement = arrangements(atoms, bonds);
    m.cos_ideal.resize(n);
    for (std::size_t k = 0; k < n; ++k) m.cos_ideal[k] = std::cos(ideal_angle(m.geometry[k]));
    std::vector<std::uint32_t> z(n);
    for (std::size_t k = 0; k < n; ++k) z[k] = atomic_number(atoms[k].element);
    m.ideal_length.resize(bonds.size(), 0.0);
    m.bond_in_range.resize(bonds.size(), 0);
    for (std::size_t b = 0; b < bonds.size(); ++b) {
        if (bonds[b].i >= n || bonds[b].j >= n) continue;
        m.bond_in_range[b] = 1;
        m.ideal_length[b] = ideal_bond_length_z(z[bonds[b].i], z[bonds[b].j], bonds[b].order);
        m.bond_terms.push_back({bonds[b].i, bonds[b].j, m.ideal_length[b]});
        // Double and aromatic bonds between two trigonal centres, and the
        // single bonds that join two conjugated atoms (butadiene, biphenyl,
        // an amide's C-N, an ester's C-O). A carbon that is trigonal only
        // because its hydrogens are not there yet has no term.
        const std::size_t bi = bonds[b].i, bj = bonds[b].j;
        const bool conjugated = static_cast<float>(bonds[b].order) >= 1.5f || (conj.pi[bi] && conj.pi[bj]);
        if (conjugated && m.geometry[bi] == Geometry::TrigonalPlanar && m.geometry[bj] == Geometry::TrigonalPlanar) {
            const std::size_t j = bonds[b].i, k = bonds[b].j;
            Model::TorsionTerm t{j, k, m.torsion_atom.size(), 0, 0};
            m.torsion_atom.push_back(k);  // the unit vector's slot
            for (const auto e : m.graph.neighbors(j))
                if (e != k) {
                    m.torsion_atom.push_back(e);
                    ++t.near;
                }
            for (const auto e : m.graph.neighbors(k))
                if (e != j) {
                    m.torsion_atom.push_back(e);
                    ++t.far;
                }
            m.torsion_terms.push_back(t);
        }
    }
    for (std::size_t c = 0; c < n; ++c) {
        const auto nb = m.graph.neighbors(c);
        if (nb.size() >= 2) {
            const std::size_t first = m.arm_atom.size();
            m.angle_centres.push_back({c, first, nb.size(), m.cos_ideal[c]});
            const Arrangement shape = m.arrangement[c];
            const std::size_t most = shape == Arrangement::Octahedral            ? 6
                                     : shape == Arrangement::TrigonalBipyramidal ? 5
                                                                                 : 0;
            if (nb.size() <= most) m.shaped_centres.push_back({first, nb.size(), m.angle_pairs.size(), shape});
            for (const auto e : nb) {
                m.arm_atom.push_back(e);
                m.arm_centre.push_back(c);
            }
            for (std::size_t x = 0; x < nb.size(); ++x)
                for (std::size_t y = x + 1; y < nb.size(); ++y) {
                    m.angle_pairs.emplace_back(nb[x], nb[y]);
                    m.angle_pair_arms.emplace_back(first + x, first + y);
                    m.angle_pair_cos0.push_back(m.cos_ideal[c]);
                }
        }
        if (m.geometry[c] == Geometry::TrigonalPlanar && nb.size() == 3)
            m.planar_centres.push_back({c, nb[0], nb[1], nb[2]});
    }
    const auto in_range = [n](std::size_t i) { return i < n; };
    for (const auto& mark : stereo.marks)
        if (const auto c = chiral_centre(mark);
            c && in_range(c->centre) && in_range(c->ref[0]) && in_range(c->ref[1]) && in_range(c->ref[2]))
            m.chiral.push_back(*c);
    for (const auto& target : stereo.torsions)
        for (auto& t : m.torsion_terms) {
            const bool forward = t.j == target.j && t.k == target.k;
            if (!forward && !(t.j == target.k && t.k == target.j)) continue;
            const std::size_t a = forward ? target.a : target.d, d = forward ? target.d : target.a;
            const std::size_t near0 = t.first + 1, far0 = near0 + t.near;
            for (std::size_t x = near0; x < far0; ++x)
                if (m.torsion_atom[x] == a) t.ref_near = x;
            for (std::size_t y = far0; y < far0 + t.far; ++y)
                if (m.torsion_atom[y] == d) t.ref_far = y;
            if (t.ref_near != 0 && t.ref_far != 0) t.target = target.cis ? 1 : -1;
            break;
        }
    return m;
}

bool Model::excluded(std::size_t i, std::size_t j) const {
    for (const auto a : graph.neighbors(i)) {
        if (a == j) return true;
        for (const auto b : graph.neighbors(a))
            if (b == j) return true;
    }
    return false;
}

// Bonds and angle pairs both run in three passes: the difference vectors
// are gathered, their lengths, unit vectors and force magnitudes worked out
// side by side, and the forces then added in the term's order.
namespace {

inline void size_pair_buffers(Workspace& w, std::size_t n) {
    if (w.ux.size() < n) {
        w.ux.resize(n);
        w.uy.resize(n);
        w.uz.resize(n);
        w.mag.resize(n);
        w.acts.resize(n);
    }
}

inline void add_pair_forces(std::span<Vec3> f, std::size_t a, std::size_t b, const Workspace& w, std::size_t q) {
    const double k = w.mag[q];
    const double x = w.ux[q] * k, y = w.uy[q] * k, z = w.uz[q] * k;
    f[a][0] += x;
    f[b][0] -= x;
    f[a][1] += y;
    f[b][1] -= y;
    f[a][2] += z;
    f[b][2] -= z;
}

}  // namespace

void apply_bond_constraints(const Model& m, std::span<const Vec3> p, std::span<Vec3> f, Workspace& w) {
    const std::size_t n = m.bond_terms.size();
    size_pair_buffers(w, n);
    double *ux = w.ux.data(), *uy = w.uy.data(), *uz = w.uz.data(), *mag = w.mag.data();
    for (std::size_t q = 0; q < n; ++q) {
        const auto& t = m.bond_terms[q];
        ux[q] = p[t.i][0] - p[t.j][0];
        uy[q] = p[t.i][1] - p[t.j][1];
        uz[q] = p[t.i][2] - p[t.j][2];
        mag[q] = t.length;
    }
    kernel::bond(n, ux, uy, uz, mag, w.acts.data());
    for (std::size_t q = 0; q < n; ++q)
        if (w.acts[q]) add_pair_forces(f, m.bond_terms[q].i, m.bond_terms[q].j, w, q);
}

void apply_bond_constraints(const Model& m, std::span<const Vec3> p, std::span<Vec3> f) {
    Workspace w;
    apply_bond_constraints(m, p, f, w);
}

namespace {

// The distance between the two arms of a trans pair falls short of la + lb
// only to second order in the pair's bend, so the distance term alone
// straightens it ever more slowly as it nears 180°. Each arm of a trans pair
// (ideal cosine -1) of a shaped centre c is therefore also drawn toward the
// point opposite the other arm at its own length: a toward c - la ub, b
// toward c - lb ua (ua, ub the unit vectors from c), with strength 0.1 (about
// the stiffness of the distance term at a right angle); the centre takes the
// opposite of the two. The pull is across the arms to first order: bond
// lengths are left to the bond term.
void straighten_trans_pairs(const Model& m, std::span<const Vec3> p, std::span<Vec3> f, const double* cos0) {
    constexpr double strength = 0.1;
    for (const auto& s : m.shaped_centres) {
        const std::size_t c = m.arm_centre[s.first_arm];
        const std::size_t pairs = s.arms * (s.arms - 1) / 2;
        for (std::size_t q = s.first_pair; q < s.first_pair + pairs; ++q) {
            if (cos0[q] != -1.0) continue;
            const std::size_t a = m.angle_pairs[q].first, b = m.angle_pairs[q].second;
            const Vec3 da = p[a] - p[c], db = p[b] - p[c];
            const double la = norm(da), lb = norm(db);
            if (!(la > 1e-9 && lb > 1e-9)) continue;
            Vec3 bend{};
            for (int x = 0; x < 3; ++x) bend[x] = da[x] / la + db[x] / lb;
            for (int x = 0; x < 3; ++x) {
                const double ga = -strength * la * bend[x], gb = -strength * lb * bend[x];
                f[a][x] += ga;
                f[b][x] += gb;
                f[c][x] -= ga + gb;
            }
        }
    }
}

}  // namespace

void apply_angle_constraints(const Model& m, std::span<const Vec3> p, std::span<Vec3> f, Workspace& w) {
    // Arm lengths |P[a] - P[c]|, once per centre and neighbour.
    const std::size_t arms = m.arm_atom.size();
    const std::size_t n = m.angle_pairs.size();
    size_pair_buffers(w, std::max(arms, n));
    if (w.arm_length.size() < arms) w.arm_length.resize(arms);
    double *ux = w.ux.data(), *uy = w.uy.data(), *uz = w.uz.data(), *mag = w.mag.data();
    for (std::size_t x = 0; x < arms; ++x) {
        const Vec3 d = p[m.arm_atom[x]] - p[m.arm_centre[x]];
        ux[x] = d[0];
        uy[x] = d[1];
        uz[x] = d[2];
    }
    kernel::length(arms, ux, uy, uz, w.arm_length.data());
    const double* arm = w.arm_length.data();

    // The ideal cosines: the model's, those of shaped centres from the
    // places that their arms take now.
    const double* cos0 = m.angle_pair_cos0.data();
    if (!m.shaped_centres.empty()) {
        w.pair_cos0.assign(m.angle_pair_cos0.begin(), m.angle_pair_cos0.end());
        std::array<double, max_shaped_pairs> current{}, ideal{};
        for (const auto& s : m.shaped_centres) {
            std::size_t q = 0;
            for (std::size_t x = s.first_arm; x < s.first_arm + s.arms; ++x)
                for (std::size_t y = x + 1; y < s.first_arm + s.arms; ++y)
                    current[q++] = (ux[x] * ux[y] + uy[x] * uy[y] + uz[x] * uz[y]) / (arm[x] * arm[y]);
            assign_places(s.arrangement, s.arms, std::span<const double>(current.data(), q),
                          std::span<double>(ideal.data(), q));
            std::copy(ideal.begin(), ideal.begin() + static_cast<std::ptrdiff_t>(q),
                      w.pair_cos0.begin() + static_cast<std::ptrdiff_t>(s.first_pair));
        }
        cos0 = w.pair_cos0.data();
    }

    // Per pair: d = P[a] - P[b], and t2 = la² + lb² - 2 la lb cos0.
    for (std::size_t q = 0; q < n; ++q) {
        const Vec3& pa = p[m.angle_pairs[q].first];
        const Vec3& pb = p[m.angle_pairs[q].second];
        ux[q] = pa[0] - pb[0];
        uy[q] = pa[1] - pb[1];
        uz[q] = pa[2] - pb[2];
        const double la = arm[m.angle_pair_arms[q].first], lb = arm[m.angle_pair_arms[q].second];
        mag[q] = la * la + lb * lb - 2.0 * la * lb * cos0[q];
    }
    kernel::angle(n, ux, uy, uz, mag, w.acts.data());
    for (std::size_t k = 0; k < n; ++k)
        if (w.acts[k]) add_pair_forces(f, m.angle_pairs[k].first, m.angle_pairs[k].second, w, k);
    if (!m.shaped_centres.empty()) straighten_trans_pairs(m, p, f, cos0);
}

void apply_angle_constraints(const Model& m, std::span<const Vec3> p, std::span<Vec3> f) {
    Workspace w;
    apply_angle_constraints(m, p, f, w);
}

void apply_planarity_constraints(const Model& m, std::span<const Vec3> p, std::span<Vec3> f) {
    for (const auto& [c, a, b, e] : m.planar_centres) {
        const Vec3 n = unit(cross(p[b] - p[a], p[e] - p[a]));
        const double dist = dot(p[c] - p[a], n);
        const double centre = -0.5 * dist;
        const double others = centre * -0.333;
        add_scaled(f[c], n, centre);
        add_scaled(f[a], n, others);
        add_scaled(f[b], n, others);
        add_scaled(f[e], n, others);
    }
}

void apply_chirality_constraints(const Model& m, std::span<const Vec3> p, std::span<Vec3> f) {
    constexpr double wanted = 0.3;  // Å on the centre's side
    for (const auto& c : m.chiral) {
        const Vec3& r0 = p[c.ref[0]];
        Vec3 n = cross(p[c.ref[1]] - r0, p[c.ref[2]] - r0);
        const double len = std::sqrt(dot(n, n));
        if (!(len > 1e-9)) continue;
        for (double& x : n) x /= len;
        if (!c.positive)
            for (double& x : n) x = -x;
        const double h = dot(p[c.centre] - r0, n);
        if (!(h < wanted)) continue;
        const double push = 0.5 * (wanted - h);
        add_scaled(f[c.centre], n, push);
        for (const std::size_t r : c.ref) add_scaled(f[r], n, -push / 3.0);
    }
}

void apply_torsion_constraints(const Model& m, std::span<const Vec3> p, std::span<Vec3> f, Workspace& w) {
    // Per slot the vector to normalise: b2 = P[k] - P[j] for the bond, nA =
    // (P[j] - P[a]) × b2 for a neighbour a of j, nB = b2 × (P[d] - P[k]) for
    // a neighbour d of k.
    const std::size_t slots = m.torsion_atom.size();
    if (w.tx.size() < slots) {
        w.tx.resize(slots);
        w.ty.resize(slots);
        w.tz.resize(slots);
        w.usable.resize(slots);
    }
    double *tx = w.tx.data(), *ty = w.ty.data(), *tz = w.tz.data();
    for (const auto& t : m.torsion_terms) {
        const Vec3 b2 = p[t.k] - p[t.j];
        std::size_t s = t.first;
        tx[s] = b2[0];
        ty[s] = b2[1];
        tz[s] = b2[2];
        for (++s; s <= t.first + t.near; ++s) {
            const Vec3 v = cross(p[t.j] - p[m.torsion_atom[s]], b2);
            tx[s] = v[0];
            ty[s] = v[1];
            tz[s] = v[2];
        }
        for (; s <= t.first + t.near + t.far; ++s) {
            const Vec3 v = cross(b2, p[m.torsion_atom[s]] - p[t.k]);
            tx[s] = v[0];
            ty[s] = v[1];
            tz[s] = v[2];
        }
    }
    kernel::unit(slots, tx, ty, tz, w.usable.data());

    // The twist of the bond: over every a (in order) and d (in order) with
    // usable normals, s = (nA × nB) · u and c = nA · nB are the sine and
    // cosine of the dihedral a-j-k-d, and the mean of sin 2φ = 2 s c is 0
    // when the two ends are in one plane, cis or trans alike. The term turns
    // the two ends against each other as wholes, every a along -nA (j takes
    // +nA) and every d along +nB (k takes -nB) with the one magnitude
    // m = -0.05 · mean sin 2φ, which drives each dihedral to the nearer of 0
    // and 180°. Acting per pair instead, the pairs of a fully substituted
    // bond would cancel, and two substituents of one end could each turn to
    // the same side.
    for (const auto& t : m.torsion_terms) {
        const Vec3 u{tx[t.first], ty[t.first], tz[t.first]};
        const std::size_t near0 = t.first + 1, far0 = near0 + t.near, end = far0 + t.far;
        double sum = 0.0;
        std::size_t pairs = 0;
        for (std::size_t x = near0; x < far0; ++x) {
            if (!w.usable[x]) continue;
            const Vec3 nA{tx[x], ty[x], tz[x]};
            for (std::size_t y = far0; y < end; ++y) {
                if (!w.usable[y]) continue;
                const Vec3 nB{tx[y], ty[y], tz[y]};
                sum += 2.0 * dot(cross(nA, nB), u) * dot(nA, nB);
                ++pairs;
            }
        }
        if (pairs == 0) continue;
        double mag = -0.05 * sum / static_cast<double>(pairs);
        // A bond whose arrangement is given turns towards it alone: one-fold
        // in the dihedral of its reference pair, 0 for cis and 180° for trans.
        if (t.target != 0 && w.usable[t.ref_near] && w.usable[t.ref_far]) {
            const Vec3 nA{tx[t.ref_near], ty[t.ref_near], tz[t.ref_near]};
            const Vec3 nB{tx[t.ref_far], ty[t.ref_far], tz[t.ref_far]};
            const double sine = dot(cross(nA, nB), u);
            mag = t.target > 0 ? -0.3 * sine : 0.3 * sine;
        }
        for (std::size_t x = near0; x < far0; ++x) {
            if (!w.usable[x]) continue;
            const Vec3 nA{tx[x], ty[x], tz[x]};
            add_scaled(f[m.torsion_atom[x]], nA, -mag);
            add_scaled(f[t.j], nA, mag);
        }
        for (std::size_t y = far0; y < end; ++y) {
            if (!w.usable[y]) continue;
            const Vec3 nB{tx[y], ty[y], tz[y]};
            add_scaled(f[m.torsion_atom[y]], nB, mag);
            add_scaled(f[t.k], nB, -mag);
        }
    }
}

void apply_torsion_constraints(const Model& m, std::span<const Vec3> p, std::span<Vec3> f) {
    Workspace w;
    apply_torsion_constraints(m, p, f, w);
}

std::size_t dense_grid_limit(std::size_t atom_count) {
    return std::max<std::size_t>(4096, 8 * atom_count);
}

bool uses_grid(std::size_t atom_count) { return atom_count >= all_pairs_below; }

void find_repulsion_pairs(const Model& m, std::span<const Vec3> p, PairSearch search, RepulsionScratch& scratch,
                          std::vector<AtomPair>& out) {
    out.clear();
    if (search == PairSearch::Automatic) search = uses_grid(p.size()) ? PairSearch::Grid : PairSearch::AllPairs;
    if (search == PairSearch::AllPairs) all_pairs(m, p, out);
    else grid_pairs(m, p, scratch, out);
}

void apply_repulsion_constraints(const Model& m, std::span<const Vec3> p, std::span<Vec3> f,
                                 RepulsionScratch& scratch, PairSearch search) {
    find_repulsion_pairs(m, p, search, scratch, scratch.pairs);
    for (const auto& [i, j] : scratch.pairs) repel(p, f, i, j);
}

void apply_repulsion_constraints(const Model& m, std::span<const Vec3> p, std::span<Vec3> f, Workspace& w,
                                 PairSearch search) {
    if (search == PairSearch::Automatic) search = uses_grid(p.size()) ? PairSearch::Grid : PairSearch::AllPairs;
    refresh_close_list(m, p, w);
    CloseList& c = w.close;
    if (search == PairSearch::AllPairs) {
        for (const auto& [i, j] : c.candidates)
            if (in_repulsion_range(p, i, j)) repel(p, f, i, j);
        return;
    }
    // Grid order: the pairs in range, in the order of the grid search.
    c.found.clear();
    for (const auto& [i, j] : c.candidates)
        if (in_repulsion_range(p, i, j)) c.found.emplace_back(i, j);
    grid_order(p, w.repulsion.cell, c.found);
    for (const auto& [i, j] : c.found) repel(p, f, i, j);
}

}  // namespace zelt::vsepr
