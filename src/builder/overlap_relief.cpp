#include "builder/overlap_relief.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

#include "core/bond_graph.hpp"
#include "core/geometry.hpp"
#include "core/vec3.hpp"

namespace zelt {
namespace {

constexpr double push_margin = 1.1;     // the repulsion reaches this far beyond the clearance
constexpr double bond_spring = 500.0;   // kcal/mol/Å² scale; only the ratios matter
constexpr double angle_spring = 150.0;  // on the distance of an angle's outer atoms
constexpr double torsion_spring = 30.0; // on the distance of a torsion's outer atoms
constexpr double push_spring = 50.0;
constexpr double skin = 0.4;            // Å of slack in the neighbour lists
constexpr int region_bonds = 6;
constexpr int restore_sweeps = 200;     // bond and angle corrections after the push
constexpr double bond_slack = 0.025;    // Å a bond may stay off its length as placed
constexpr double angle_slack = 0.08;    // Å an angle's outer-atom distance may stray
constexpr int stall_window = 300;       // steps without progress that end a round


// The atoms up to `depth` bonds from `a` (a included), unsorted.
void around(const BondGraph& g, std::uint32_t a, int depth, std::vector<std::uint32_t>& out) {
    out.clear();
    out.push_back(a);
    std::size_t begin = 0;
    for (int d = 0; d < depth; ++d) {
        const std::size_t end = out.size();
        for (std::size_t k = begin; k < end; ++k)
            for (std::uint32_t y : g.neighbors(out[k]))
                if (std::find(out.begin(), out.end(), y) == out.end()) out.push_back(y);
        begin = end;
    }
}

// A cell list over the periodic cell (rebuilt from scratch when asked): a
// box is binned along its edges, a skewed cell along its fractional
// coordinates.
struct Cells {
    std::array<double, 3> box, inv;  // a skewed cell: ones
    bool skewed = false;
    Cell frame = Cell::open();
    std::array<int, 3> n;
    std::vector<std::int64_t> head, link;

    // Bins at least `reach` thick, and no more bins along an axis than the
    // cube root of a few times the atoms (a sparse box gets thicker bins).
    Cells(const Cell& c, double reach, std::size_t atoms) {
        skewed = !c.orthorhombic();
        std::array<double, 3> width{c.matrix[0][0], c.matrix[1][1], c.matrix[2][2]};
        box = width;
        if (skewed) {
            frame = c;
            box = {1.0, 1.0, 1.0};
            width = c.widths();
        }
        std::size_t total = 1;
        const double most = std::clamp(std::ceil(std::cbrt(4.0 * static_cast<double>(atoms) + 64.0)), 1.0, 512.0);
        for (int k = 0; k < 3; ++k) {
            inv[k] = 1.0 / box[k];
            n[k] = static_cast<int>(std::clamp(std::floor(width[k] / reach), 1.0, most));
            total *= static_cast<std::size_t>(n[k]);
        }
        head.assign(total, -1);
    }
    std::array<int, 3> bins(const Vec3& p) const {
        if (!skewed) return {bin(p[0], 0), bin(p[1], 1), bin(p[2], 2)};
        const Vec3 f = frame.to_fractional(p);
        return {bin(f[0], 0), bin(f[1], 1), bin(f[2], 2)};
    }
    int bin(double x, int k) const {
        double f = x * inv[k];
        f -= std::floor(f);
        const int b = static_cast<int>(f * n[k]);
        return b < 0 || b >= n[k] ? 0 : b;
    }
    std::size_t index(int x, int y, int z) const {
        return (static_cast<std::size_t>(x) * static_cast<std::size_t>(n[1]) + static_cast<std::size_t>(y)) *
                   static_cast<std::size_t>(n[2]) +
               static_cast<std::size_t>(z);
    }
    void build(std::span<const Vec3> pos) {
        std::fill(head.begin(), head.end(), -1);
        link.assign(pos.size(), -1);
        for (std::size_t i = 0; i < pos.size(); ++i) {
            const std::array<int, 3> b = bins(pos[i]);
            const std::size_t c = index(b[0], b[1], b[2]);
            link[i] = head[c];
            head[c] = static_cast<std::int64_t>(i);
        }
    }
    Vec3 image(const Vec3& d) const {
        if (skewed) return frame.minimum_image(d);
        Vec3 r = d;
        for (int k = 0; k < 3; ++k) r[k] -= box[k] * round_half_away(r[k] * inv[k]);
        return r;
    }
    // f(j, minimum-image vector from p to atom j) for the atoms in the bins around p.
    template <class F>
    void visit(std::span<const Vec3> pos, const Vec3& p, F&& f) const {
        const std::array<int, 3> c = bins(p);
        std::array<int, 3> lo, hi;
        for (int k = 0; k < 3; ++k) {
            lo[k] = n[k] >= 3 ? -1 : 0;
            hi[k] = n[k] >= 3 ? 1 : n[k] - 1;
        }
        for (int dx = lo[0]; dx <= hi[0]; ++dx)
            for (int dy = lo[1]; dy <= hi[1]; ++dy)
                for (int dz = lo[2]; dz <= hi[2]; ++dz) {
                    const int x = n[0] >= 3 ? (c[0] + dx + n[0]) % n[0] : dx;
                    const int y = n[1] >= 3 ? (c[1] + dy + n[1]) % n[1] : dy;
                    const int z = n[2] >= 3 ? (c[2] + dz + n[2]) % n[2] : dz;
                    for (std::int64_t j = head[index(x, y, z)]; j >= 0; j = link[static_cast<std::size_t>(j)])
                        f(static_cast<std::size_t>(j), image(pos[static_cast<std::size_t>(j)] - p));
                }
    }
};

struct Pair {
    std::uint32_t a, b;
    double rest;
};

// Closest points of the segments p0-p1 and q0-q1: p0 + s (p1 - p0) and
// q0 + t (q1 - q0), s and t in [0, 1].
std::pair<double, double> closest_on_segments(const Vec3& p0, const Vec3& p1, const Vec3& q0, const Vec3& q1) {
    const Vec3 u = p1 - p0, v = q1 - q0, w = p0 - q0;
    const double a = dot(u, u), b = dot(u, v), c = dot(v, v), d = dot(u, w), e = dot(v, w);
    const double den = a * c - b * b;
    double sp = den > 1e-12 ? std::clamp((b * e - c * d) / den, 0.0, 1.0) : 0.0;
    const double tq = c > 1e-12 ? std::clamp((b * sp + e) / c, 0.0, 1.0) : 0.0;
    sp = a > 1e-12 ? std::clamp((b * tq - d) / a, 0.0, 1.0) : 0.0;
    return {sp, tq};
}

// Whether atoms a and b are fewer than four bonds apart.
bool near_in_graph(const BondGraph& g, std::uint32_t a, std::uint32_t b) {
    for (std::uint32_t x : g.neighbors(a)) {
        if (x == b) return true;
        for (std::uint32_t y : g.neighbors(x)) {
            if (y == b) return true;
            for (std::uint32_t z : g.neighbors(y))
                if (z == b) return true;
        }
    }
    return false;
}

struct Setup {
    std::span<const std::uint32_t> molecule;
    std::span<const char> heavy;
    const BondGraph& graph;
    Clearance clearance;

    double limit(std::size_t a, std::size_t b) const {
        return heavy[a] && heavy[b] ? clearance.heavy : clearance.light;
    }
};

// Per atom: the smallest distance / clearance to an atom it must keep clear of.
std::vector<double> ratios(std::span<const Vec3> pos, const Setup& s, const Cells& cells) {
    std::vector<double> out(pos.size(), 1.0);
    for (std::size_t i = 0; i < pos.size(); ++i)
        cells.visit(pos, pos[i], [&](std::size_t j, const Vec3& d) {
            if (j == i) return;
            const double lim = s.limit(i, j);
            const double r2 = dot(d, d);
            if (r2 >= lim * lim) return;
            if (s.molecule[i] == s.molecule[j] &&
                near_in_graph(s.graph, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)))
                return;
            out[i] = std::min(out[i], std::sqrt(r2) / lim);
        });
    return out;
}

// A box as a cell.
Cell box_cell(const std::array<double, 3>& box) {
    Mat3 m{};
    for (int k = 0; k < 3; ++k) m[k][k] = box[k];
    return Cell::from_matrix(m);
}

}  // namespace

std::vector<double> clearance_ratios(std::span<const Vec3> pos, std::span<const std::uint32_t> molecule,
                                     std::span<const char> heavy, std::span<const std::array<std::uint32_t, 2>> bonds,
                                     const std::array<double, 3>& box, const Clearance& clearance) {
    return clearance_ratios(pos, molecule, heavy, bonds, box_cell(box), clearance);
}

ReliefResult relieve_overlaps(std::span<Vec3> pos, std::span<const std::uint32_t> molecule,
                              std::span<const char> heavy, std::span<const std::array<std::uint32_t, 2>> bonds,
                              const std::array<double, 3>& box, const Clearance& clearance, int rounds,
                              int iterations_per_round, double push, double bond_clearance, Progress& progress,
                              std::span<const char> frozen) {
    for (const double b : box)
        if (!(b > 0.0) || !std::isfinite(b)) return ReliefResult{};
    return relieve_overlaps(pos, molecule, heavy, bonds, box_cell(box), clearance, rounds, iterations_per_round, push,
                            bond_clearance, progress, frozen);
}

std::vector<double> clearance_ratios(std::span<const Vec3> pos, std::span<const std::uint32_t> molecule,
                                     std::span<const char> heavy, std::span<const std::array<std::uint32_t, 2>> bonds,
                                     const Cell& cell, const Clearance& clearance) {
    const BondGraph graph(pos.size(), bonds, BondGraph::Loops::skip);
    const Setup s{molecule, heavy, graph, clearance};
    Cells cells(cell, std::max(clearance.heavy, clearance.light), pos.size());
    cells.build(pos);
    return ratios(pos, s, cells);
}

ReliefResult relieve_overlaps(std::span<Vec3> pos, std::span<const std::uint32_t> molecule,
                              std::span<const char> heavy, std::span<const std::array<std::uint32_t, 2>> bonds,
                              const Cell& cell, const Clearance& clearance, int rounds,
                              int iterations_per_round, double push, double bond_clearance, Progress& progress,
                              std::span<const char> frozen) {
    ReliefResult result;
    const std::size_t n = pos.size();
    if (n == 0 || !(clearance.heavy > 0.0)) return result;
    if (!(cell.volume() > 0.0) || !std::isfinite(cell.volume())) return result;
    const BondGraph graph(n, bonds, BondGraph::Loops::skip);
    const Setup s{molecule, heavy, graph, clearance};
    const double reach = push_margin * std::max(clearance.heavy, clearance.light) + skin;
    Cells cells(cell, reach, n);
    cells.build(pos);
    std::vector<double> ratio = ratios(pos, s, cells);
    for (const double r : ratio) result.overlaps_before += r < 1.0;
    result.overlaps_after = result.overlaps_before;
    if (result.overlaps_before == 0) return result;

    // Bond lengths and angles (as the distance of their outer atoms) as
    // placed, before any round: every round holds them to these, so rounds
    // do not build on each other's stretch.
    std::vector<double> bond_rest(bonds.size(), 0.0);
    for (std::size_t k = 0; k < bonds.size(); ++k) {
        const auto& b = bonds[k];
        if (b[0] < n && b[1] < n) bond_rest[k] = std::sqrt(dot(pos[b[0]] - pos[b[1]], pos[b[0]] - pos[b[1]]));
    }
    std::vector<std::size_t> angle_first(n + 1, 0);
    for (std::size_t c = 0; c < n; ++c) {
        const std::size_t k = graph.neighbors(c).size();
        angle_first[c + 1] = angle_first[c] + k * (k - 1) / 2;
    }
    std::vector<double> angle_rest(angle_first[n]);
    for (std::size_t c = 0; c < n; ++c) {
        const auto nb = graph.neighbors(c);
        std::size_t slot_k = angle_first[c];
        for (std::size_t x = 0; x < nb.size(); ++x)
            for (std::size_t y = x + 1; y < nb.size(); ++y) {
                const Vec3 d = pos[nb[x]] - pos[nb[y]];
                angle_rest[slot_k++] = std::sqrt(dot(d, d));
            }
    }

    // Torsions likewise (as the distance of their outer atoms, weaker): a
    // push that turned hydrogens into eclipsed positions would hand the
    // relaxation a start far above its minimum.
    std::vector<Pair> torsion_rest;
    for (const auto& bd : bonds) {
        if (bd[0] >= n || bd[1] >= n) continue;
        for (const std::uint32_t a : graph.neighbors(bd[0]))
            for (const std::uint32_t d : graph.neighbors(bd[1])) {
                if (a == bd[1] || d == bd[0] || a == d) continue;
                const Vec3 v = pos[a] - pos[d];
                torsion_rest.push_back({a, d, std::sqrt(dot(v, v))});
            }
    }

    std::vector<char> mobile(n, 0);
    std::vector<std::uint32_t> scratch;
    for (int round = 0; round < rounds && result.overlaps_after > 0 && !progress.stopped(); ++round) {
        // The moving region: every atom within a few bonds of an overlap,
        // wider each round.
        const int depth = region_bonds * (round + 1);
        for (std::size_t i = 0; i < n; ++i) {
            if (ratio[i] >= 1.0) continue;
            around(graph, static_cast<std::uint32_t>(i), depth, scratch);
            for (auto a : scratch) mobile[a] = frozen.empty() || !frozen[a];
        }
        std::vector<std::uint32_t> moving;
        std::vector<std::int64_t> slot(n, -1);
        for (std::size_t i = 0; i < n; ++i)
            if (mobile[i]) {
                slot[i] = static_cast<std::int64_t>(moving.size());
                moving.push_back(static_cast<std::uint32_t>(i));
            }
        result.moved = moving.size();

        // Springs on every bond and angle that touches the moving region,
        // at their lengths as placed.
        std::vector<Pair> springs_b, springs_a, springs_t;
        for (const Pair& p : torsion_rest)
            if (mobile[p.a] || mobile[p.b]) springs_t.push_back(p);
        for (std::size_t k = 0; k < bonds.size(); ++k) {
            const auto& b = bonds[k];
            if (b[0] < n && b[1] < n && (mobile[b[0]] || mobile[b[1]])) springs_b.push_back({b[0], b[1], bond_rest[k]});
        }
        for (std::size_t c = 0; c < n; ++c) {
            const auto nb = graph.neighbors(c);
            std::size_t slot_k = angle_first[c];
            for (std::size_t x = 0; x < nb.size(); ++x)
                for (std::size_t y = x + 1; y < nb.size(); ++y, ++slot_k) {
                    const std::uint32_t a = nb[x], b = nb[y];
                    if (!(mobile[a] || mobile[b] || mobile[c])) continue;
                    springs_a.push_back({a, b, angle_rest[slot_k]});
                }
        }

        // Neighbour lists of the moving atoms: the atoms they must keep
        // clear of, within the repulsion's reach plus the skin.
        std::vector<std::vector<std::uint32_t>> near(moving.size()), excluded(moving.size());
        for (std::size_t m = 0; m < moving.size(); ++m) {
            around(graph, moving[m], 3, excluded[m]);
            std::sort(excluded[m].begin(), excluded[m].end());
        }
        // Bonds of different molecules that pass close to each other (found
        // from their heavy atoms, within the cells' reach): each pair kept
        // once, as two bonds of an atom pair, when asked for.
        struct BondPair {
            std::uint32_t a0, a1, b0, b1;
        };
        std::vector<BondPair> crossing;
        const double bond_reach = std::min(bond_clearance + 1.6 + skin, reach);
        // The two bonds relative to a0 (minimum images): a1, b0 and b1.
        auto frame = [&](std::uint32_t a0, std::uint32_t a1, std::uint32_t b0, std::uint32_t b1) {
            const Vec3 p1 = cells.image(pos[a1] - pos[a0]);
            const Vec3 q0 = cells.image(pos[b0] - pos[a0]);
            const Vec3 e = cells.image(pos[b1] - pos[b0]);
            return std::array<Vec3, 3>{p1, q0, Vec3{q0[0] + e[0], q0[1] + e[1], q0[2] + e[2]}};
        };
        auto gap_of = [&](const std::array<Vec3, 3>& f, double sp, double tq) {
            Vec3 gap;
            for (int k = 0; k < 3; ++k) gap[k] = sp * f[0][k] - (f[1][k] + tq * (f[2][k] - f[1][k]));
            return gap;
        };
        auto find_crossing = [&] {
            crossing.clear();
            if (!(bond_clearance > 0.0)) return;
            const double lim = bond_clearance * push_margin + skin;
            for (const std::uint32_t i : moving) {
                if (!heavy[i]) continue;
                cells.visit(pos, pos[i], [&](std::size_t jj, const Vec3& d) {
                    const auto j = static_cast<std::uint32_t>(jj);
                    if (!heavy[j] || molecule[j] == molecule[i] || dot(d, d) >= bond_reach * bond_reach) return;
                    if (j < i && slot[j] >= 0) return;  // a pair of moving atoms is seen from its lower atom
                    for (const std::uint32_t i2 : graph.neighbors(i))
                        for (const std::uint32_t j2 : graph.neighbors(j)) {
                            const auto f = frame(i, i2, j, j2);
                            const auto [sp, tq] = closest_on_segments(Vec3{0, 0, 0}, f[0], f[1], f[2]);
                            const Vec3 gap = gap_of(f, sp, tq);
                            if (dot(gap, gap) >= lim * lim) continue;
                            // Each bond as (lower, higher) atom, the pair in order.
                            BondPair bp{std::min(i, i2), std::max(i, i2), std::min(j, j2), std::max(j, j2)};
                            if (bp.b0 < bp.a0) bp = BondPair{bp.b0, bp.b1, bp.a0, bp.a1};
                            crossing.push_back(bp);
                        }
                });
            }
            // A bond between two heavy atoms is met from both of its ends.
            const auto key = [](const BondPair& p) { return std::tuple(p.a0, p.a1, p.b0, p.b1); };
            std::sort(crossing.begin(), crossing.end(), [&](const BondPair& x, const BondPair& y) { return key(x) < key(y); });
            crossing.erase(std::unique(crossing.begin(), crossing.end(),
                                       [&](const BondPair& x, const BondPair& y) { return key(x) == key(y); }),
                           crossing.end());
        };

        std::vector<Vec3> built_at(moving.size());
        auto rebuild = [&] {
            cells.build(pos);
            find_crossing();
            for (std::size_t m = 0; m < moving.size(); ++m) {
                const std::uint32_t i = moving[m];
                built_at[m] = pos[i];
                near[m].clear();
                cells.visit(pos, pos[i], [&](std::size_t j, const Vec3& d) {
                    if (j == i) return;
                    const double lim = push_margin * s.limit(i, j) + skin;
                    if (dot(d, d) >= lim * lim) return;
                    if (molecule[i] == molecule[j] &&
                        std::binary_search(excluded[m].begin(), excluded[m].end(), static_cast<std::uint32_t>(j)))
                        return;
                    near[m].push_back(static_cast<std::uint32_t>(j));
                });
            }
        };
        rebuild();

        // A damped inertial descent (FIRE) on the moving atoms.
        std::vector<Vec3> force(moving.size()), velocity(moving.size(), Vec3{0, 0, 0});
        double dt = 0.01, alpha = 0.1;
        int positive = 0;
        // Progress: a new closest approach further out, or fewer pairs
        // inside the clearance. A box too full for the clearance stops
        // making either long before the step limit; its round ends there.
        double best_ratio = -1.0;
        std::size_t fewest_inside = static_cast<std::size_t>(-1);
        int last_progress = 0;
        auto add_force = [&](std::uint32_t atom, const Vec3& f) {
            const std::int64_t m = slot[atom];
            if (m < 0) return;
            for (int k = 0; k < 3; ++k) force[static_cast<std::size_t>(m)][k] += f[k];
        };
        auto spring = [&](const Pair& p, double k) -> double {
            const Vec3 d = pos[p.a] - pos[p.b];
            const double r = std::sqrt(dot(d, d));
            if (!(r > 1e-9)) return 0.0;
            const double dev = r - p.rest;
            const double g = -2.0 * k * dev / r;
            add_force(p.a, {g * d[0], g * d[1], g * d[2]});
            add_force(p.b, {-g * d[0], -g * d[1], -g * d[2]});
            return std::abs(dev);
        };
        const std::size_t round_start = result.iterations;
        for (int it = 0; it < iterations_per_round; ++it) {
            progress.advance();
            if (progress.stopped()) break;
            ++result.iterations;
            for (auto& f : force) f = {0, 0, 0};
            double worst_bond = 0.0, worst_angle = 0.0, worst_ratio = 1e300;
            std::size_t inside = 0;
            for (const auto& p : springs_b) worst_bond = std::max(worst_bond, spring(p, bond_spring));
            for (const auto& p : springs_a) worst_angle = std::max(worst_angle, spring(p, angle_spring));
            for (const auto& p : springs_t) spring(p, torsion_spring);
            // A contact r apart against its limit: counted, and the push per
            // Å of its separation (none beyond the push's reach).
            const auto push_of = [&](double r, double lim) {
                worst_ratio = std::min(worst_ratio, r / lim);
                inside += r < lim;
                const double reach_ij = push_margin * lim;
                if (r >= reach_ij || !(r > 1e-9)) return 0.0;
                return 2.0 * push * push_spring * (reach_ij - r) / r;
            };
            for (std::size_t m = 0; m < moving.size(); ++m) {
                const std::uint32_t i = moving[m];
                for (const std::uint32_t j : near[m]) {
                    const Vec3 d = cells.image(pos[i] - pos[j]);
                    // Each atom of a pair takes its own half; a pair of
                    // moving atoms is seen from both sides.
                    const double g = push_of(std::sqrt(dot(d, d)), s.limit(i, j));
                    if (g == 0.0) continue;
                    for (int k = 0; k < 3; ++k) force[m][k] += g * d[k];
                }
            }
            // Bonds that pass too close are pushed apart along the line
            // between their closest points, each end taking its share.
            for (const BondPair& bp : crossing) {
                const auto f = frame(bp.a0, bp.a1, bp.b0, bp.b1);
                const auto [sp, tq] = closest_on_segments(Vec3{0, 0, 0}, f[0], f[1], f[2]);
                const Vec3 gap = gap_of(f, sp, tq);
                const double g = push_of(std::sqrt(dot(gap, gap)), bond_clearance);
                if (g == 0.0) continue;
                const auto share = [&](std::uint32_t atom, double w) {
                    add_force(atom, {w * g * gap[0], w * g * gap[1], w * g * gap[2]});
                };
                share(bp.a0, 1.0 - sp);
                share(bp.a1, sp);
                share(bp.b0, tq - 1.0);
                share(bp.b1, -tq);
            }
            if (worst_ratio >= 1.0 && worst_bond < 0.01 && worst_angle < 0.03) break;
            if (inside == 0 || worst_ratio > best_ratio + 1e-3 || inside < fewest_inside) last_progress = it;
            best_ratio = std::max(best_ratio, worst_ratio);
            fewest_inside = std::min(fewest_inside, inside);
            if (it - last_progress > stall_window) break;
            // Inertial step.
            double power = 0.0, vv = 0.0, ff = 0.0;
            for (std::size_t m = 0; m < moving.size(); ++m) {
                power += dot(force[m], velocity[m]);
                vv += dot(velocity[m], velocity[m]);
                ff += dot(force[m], force[m]);
            }
            const double mix = ff > 0.0 ? std::sqrt(vv / ff) : 0.0;
            for (std::size_t m = 0; m < moving.size(); ++m)
                for (int k = 0; k < 3; ++k)
                    velocity[m][k] = (1.0 - alpha) * velocity[m][k] + alpha * mix * force[m][k];
            if (power > 0.0) {
                if (++positive > 5) {
                    dt = std::min(dt * 1.1, 0.03);
                    alpha *= 0.99;
                }
            } else {
                for (auto& v : velocity) v = {0, 0, 0};
                dt *= 0.5;
                alpha = 0.1;
                positive = 0;
            }
            double moved2 = 0.0;
            for (std::size_t m = 0; m < moving.size(); ++m) {
                Vec3 step;
                for (int k = 0; k < 3; ++k) {
                    velocity[m][k] += dt * force[m][k];
                    step[k] = dt * velocity[m][k];
                }
                // No atom jumps more than 0.1 Å in one step.
                const double len = std::sqrt(dot(step, step));
                if (len > 0.1)
                    for (int k = 0; k < 3; ++k) step[k] *= 0.1 / len;
                const std::uint32_t i = moving[m];
                for (int k = 0; k < 3; ++k) pos[i][k] += step[k];
                const Vec3 since = pos[i] - built_at[m];
                moved2 = std::max(moved2, dot(since, since));
            }
            if (moved2 > 0.25 * skin * skin) rebuild();
        }
        // A round that ended early: the steps it did not take.
        if (const std::size_t taken = result.iterations - round_start;
            taken < static_cast<std::size_t>(std::max(iterations_per_round, 0)))
            progress.advance(static_cast<std::size_t>(iterations_per_round) - taken);
        cells.build(pos);
        ratio = ratios(pos, s, cells);
        result.overlaps_after = 0;
        for (const double r : ratio) result.overlaps_after += r < 1.0;
    }

    // The springs give a little where the push is strong: the moved atoms'
    // bonds and angles that strayed more than a slack from their lengths as
    // placed are brought back to it by a few sweeps of pairwise corrections
    // (each pair's error shared by its moving atoms), a move of hundredths
    // of an ångström that leaves the rest of the relief alone.
    auto correct = [&](std::uint32_t a, std::uint32_t b, double rest, double slack) {
        const Vec3 d = pos[a] - pos[b];
        const double r = std::sqrt(dot(d, d));
        if (!(r > 1e-9)) return 0.0;
        const double off = r - rest;
        if (std::abs(off) <= slack) return 0.0;
        const double dev = off > 0.0 ? off - slack : off + slack;
        const double wa = mobile[a] ? 1.0 : 0.0, wb = mobile[b] ? 1.0 : 0.0;
        if (wa + wb == 0.0) return 0.0;
        const double g = dev / (r * (wa + wb));
        for (int k = 0; k < 3; ++k) {
            pos[a][k] -= wa * g * d[k];
            pos[b][k] += wb * g * d[k];
        }
        return std::abs(dev);
    };
    for (int sweep = 0; sweep < restore_sweeps; ++sweep) {
        double worst = 0.0;
        for (std::size_t k = 0; k < bonds.size(); ++k) {
            const auto& b = bonds[k];
            if (b[0] < n && b[1] < n) worst = std::max(worst, correct(b[0], b[1], bond_rest[k], bond_slack));
        }
        for (std::size_t c = 0; c < n; ++c) {
            const auto nb = graph.neighbors(c);
            std::size_t slot_k = angle_first[c];
            for (std::size_t x = 0; x < nb.size(); ++x)
                for (std::size_t y = x + 1; y < nb.size(); ++y, ++slot_k)
                    worst = std::max(worst, correct(nb[x], nb[y], angle_rest[slot_k], angle_slack));
        }
        if (worst < 1e-3) break;
    }
    if (result.moved > 0) {
        cells.build(pos);
        ratio = ratios(pos, s, cells);
        result.overlaps_after = 0;
        for (const double r : ratio) result.overlaps_after += r < 1.0;
    }
    return result;
}

}  // namespace zelt
