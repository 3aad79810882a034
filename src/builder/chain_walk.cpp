#include "builder/chain_walk.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <numbers>

#include "builder/polymer.hpp"
#include "builder/random_pose.hpp"
#include "builder/region_fit.hpp"
#include "builder/tacticity.hpp"
#include "core/bond_graph.hpp"
#include "forcefield/relax.hpp"
#include "embed/optimizer.hpp"
#include "embed/stereo.hpp"
#include "core/vec3.hpp"

namespace zelt {
namespace {

constexpr double deg = std::numbers::pi / 180.0;
constexpr int attempts_per_unit = 60;
constexpr Clearance self_clearance{2.0, 1.2};  // Å, within one chain
constexpr double self_tight = 0.85;             // of it, for a unit short of room
constexpr std::uint64_t budget_per_unit = 4;   // steps back allowed per unit of a chain
constexpr std::uint64_t step_back = 6;         // units a step back takes off at most
constexpr std::uint64_t stuck_run = 8;         // failures short of the furthest unit before a chain starts anew
constexpr double start_shift = 0.25;           // Å per such failure that a new start moves, at most
constexpr double widest_shift = 5.0;           // Å
constexpr double torsion_spread = 15.0 * std::numbers::pi / 180.0;  // ± about each torsion state

Vec3 unit_or(const Vec3& a, const Vec3& fallback) {
    const double n = norm(a);
    return n > 1e-9 && std::isfinite(n) ? a * (1.0 / n) : fallback;
}

// Dihedral a–b–c–d in radians, trans = ±π.
double dihedral(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
    const Vec3 b1 = b - a, b2 = c - b, b3 = d - c;
    const Vec3 n1 = cross(b1, b2), n2 = cross(b2, b3);
    const double x = dot(n1, n2);
    const double y = dot(cross(n1, n2), b2) / std::max(norm(b2), 1e-12);
    return std::atan2(y, x);
}

// Rotation by `angle` about the unit axis `k` through `origin`.
struct Turn {
    Vec3 origin, k;
    double c, s;
    Turn(const Vec3& o, const Vec3& axis, double angle) : origin(o), k(axis), c(std::cos(angle)), s(std::sin(angle)) {}
    Vec3 operator()(const Vec3& p) const {
        const Vec3 v = p - origin;
        const Vec3 kv = cross(k, v);
        const double kd = dot(k, v) * (1.0 - c);
        return {origin[0] + v[0] * c + kv[0] * s + k[0] * kd, origin[1] + v[1] * c + kv[1] * s + k[1] * kd,
                origin[2] + v[2] * c + kv[2] * s + k[2] * kd};
    }
};

// Any unit vector perpendicular to `v`.
Vec3 perpendicular(const Vec3& v) {
    const Vec3 t = std::abs(v[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    return unit_or(cross(v, t), Vec3{0, 0, 1});
}

// Rotation taking the unit vector `from` onto the unit vector `to`, as a turn about the origin.
Turn align(const Vec3& from, const Vec3& to) {
    const Vec3 axis = cross(from, to);
    const double s = norm(axis), c = dot(from, to);
    if (s < 1e-12) return c > 0 ? Turn({0, 0, 0}, {1, 0, 0}, 0.0) : Turn({0, 0, 0}, perpendicular(from), std::numbers::pi);
    return Turn({0, 0, 0}, axis * (1.0 / s), std::atan2(s, c));
}

// Position of repeat-unit atom a among a unit's kept atoms.
std::ptrdiff_t plan_tail_local(const std::vector<std::uint64_t>& kept, std::uint64_t a) {
    return std::find(kept.begin(), kept.end(), a) - kept.begin();
}

struct LocalBond {
    int i, j;
    double order;
};

// A unit shape from its atoms' positions and bonds.
Result<UnitShape> make_shape(std::vector<Vec3> pos, const std::vector<char>& heavy, const std::vector<LocalBond>& bonds,
                             int head, int tail, const std::optional<Vec3>& prev, const std::optional<Vec3>& next) {
    UnitShape s;
    s.atoms = pos.size();
    s.head = head;
    s.tail = tail;
    s.heavy = heavy;
    const int n = static_cast<int>(s.atoms);
    if (prev) {
        s.prev = static_cast<int>(pos.size());
        pos.push_back(*prev);
    }
    if (next) {
        s.next = static_cast<int>(pos.size());
        pos.push_back(*next);
    }
    s.pos = std::move(pos);
    const int total = static_cast<int>(s.pos.size());
    // The joins to the neighbouring units come after the unit's own bonds.
    std::vector<LocalBond> joined = bonds;
    if (s.prev >= 0) joined.push_back({head, s.prev, 1.0});
    if (s.next >= 0) joined.push_back({tail, s.next, 1.0});
    const BondGraph graph(static_cast<std::size_t>(total), joined);
    auto bfs = [&](int from, int cut_a, int cut_b, bool real_only) {
        std::vector<int> dist(static_cast<std::size_t>(total), -1);
        std::deque<int> q{from};
        dist[from] = 0;
        while (!q.empty()) {
            const int x = q.front();
            q.pop_front();
            for (int y : graph.neighbors(x)) {
                if ((x == cut_a && y == cut_b) || (x == cut_b && y == cut_a)) continue;
                if (real_only && y >= n) continue;
                if (dist[y] < 0) {
                    dist[y] = dist[x] + 1;
                    q.push_back(y);
                }
            }
        }
        return dist;
    };
    const auto dh = bfs(head, -1, -1, true), dt = bfs(tail, -1, -1, true);
    if (dh[tail] < 0) return fail("Repeat unit head and tail are not joined by bonds");
    for (int k = 0; k < n; ++k) {
        s.to_head.push_back(static_cast<std::uint16_t>(dh[k] < 0 ? 65535 : std::min(dh[k], 65535)));
        s.to_tail.push_back(static_cast<std::uint16_t>(dt[k] < 0 ? 65535 : std::min(dt[k], 65535)));
    }
    // Backbone path: walk from tail down the distances to head.
    for (int x = tail;;) {
        s.path.push_back(x);
        if (x == head) break;
        for (int y : graph.neighbors(x))
            if (y < n && dh[y] == dh[x] - 1) {
                x = y;
                break;
            }
    }
    std::reverse(s.path.begin(), s.path.end());
    // The heavy atoms bonded to x other than `except` (the neighbouring units' joining atoms are heavy).
    auto heavy_neighbors = [&](int x, int except) {
        std::vector<int> out;
        for (int y : graph.neighbors(x))
            if (y != except && (y >= n || heavy[static_cast<std::size_t>(y)])) out.push_back(y);
        return out;
    };
    const int after_head = s.path.size() > 1 ? s.path[1] : -1;
    for (int y : graph.neighbors(head))
        if (y < n && y != after_head) {
            s.head_anchor = y;
            break;
        }
    int tail_anchor = -1;
    const int before_tail = s.path.size() > 1 ? s.path[s.path.size() - 2] : -1;
    for (int y : graph.neighbors(tail))
        if (y < n && y != before_tail) {
            tail_anchor = y;
            break;
        }
    for (std::size_t j = 0; j + 1 < s.path.size(); ++j) {
        const int a = s.path[j], b = s.path[j + 1];
        bool single = false;
        for (const auto& bd : bonds)
            if ((bd.i == a && bd.j == b) || (bd.i == b && bd.j == a)) single = bd.order == 1.0;
        if (!single) continue;
        const int before = j > 0 ? s.path[j - 1] : (s.prev >= 0 ? s.prev : s.head_anchor);
        const int after = j + 2 < s.path.size() ? s.path[j + 2] : (s.next >= 0 ? s.next : tail_anchor);
        if (before < 0 || after < 0) continue;
        const auto side = bfs(b, a, b, false);
        if (side[a] >= 0) continue;  // a ring bond
        UnitShape::Rotor r{before, a, b, after, {}, heavy_neighbors(a, b), heavy_neighbors(b, a)};
        for (int k = 0; k < total; ++k)
            if (side[k] >= 0 && k != b) r.moving.push_back(k);
        s.rotors.push_back(std::move(r));
    }
    s.head_heavy = heavy_neighbors(head, s.prev);
    s.tail_heavy = heavy_neighbors(tail, s.next);
    return s;
}

enum class Torsion : int { trans = 0, gauche_plus = 1, gauche_minus = 2 };

double torsion_angle(Torsion t) {
    switch (t) {
        case Torsion::gauche_plus: return 60.0 * deg;
        case Torsion::gauche_minus: return -60.0 * deg;
        default: return 180.0 * deg;
    }
}

double wrap_angle(double a) {
    a = std::fmod(a + std::numbers::pi, 2.0 * std::numbers::pi);
    if (a < 0.0) a += 2.0 * std::numbers::pi;
    return a - std::numbers::pi;
}

// Heavy-atom gauche contacts across a bond a–b in each torsion state
// (trans, g+, g-), the torsion of reference standing at `now`: each pair of
// a heavy neighbour of a and one of b whose dihedral lies within 90°.
using Contacts = std::array<int, 3>;
Contacts gauche_contacts(double now, const Vec3& a, const Vec3& b, std::span<const Vec3> a_side,
                         std::span<const Vec3> b_side) {
    Contacts c{0, 0, 0};
    for (const Vec3& x : a_side)
        for (const Vec3& y : b_side) {
            const double d = dihedral(x, a, b, y) - now;
            for (int t = 0; t < 3; ++t)
                c[static_cast<std::size_t>(t)] +=
                    std::abs(wrap_angle(d + torsion_angle(static_cast<Torsion>(t)))) < 90.0 * deg;
        }
    return c;
}

// Rotational-isomeric states: each state weighted by its gauche contacts
// beyond the fewest, and a gauche right after a gauche of the opposite sense
// (the crowded "pentane" pair) weighted down further.
Torsion draw_torsion(Torsion previous, const Contacts& contacts, std::mt19937_64& rng) {
    const int fewest = std::min({contacts[0], contacts[1], contacts[2]});
    const auto weight = [&](Torsion t) { return std::pow(gauche_weight, contacts[static_cast<std::size_t>(t)] - fewest); };
    const double wt = weight(Torsion::trans);
    const double wp = weight(Torsion::gauche_plus) * (previous == Torsion::gauche_minus ? opposite_gauche_weight : 1.0);
    const double wm = weight(Torsion::gauche_minus) * (previous == Torsion::gauche_plus ? opposite_gauche_weight : 1.0);
    const double u = unit_uniform(rng) * (wt + wp + wm);
    if (u < wt) return Torsion::trans;
    return u < wt + wp ? Torsion::gauche_plus : Torsion::gauche_minus;
}

// At most this many heavy atoms on either side of a bond count for its contacts.
constexpr std::size_t max_side = 6;
using Side = std::array<Vec3, max_side>;

// The positions of up to `max_side` atoms named by index into `side`; returns how many.
std::size_t gather(std::span<const int> atoms, std::span<const Vec3> p, Side& side) {
    const std::size_t m = std::min(atoms.size(), max_side);
    for (std::size_t k = 0; k < m; ++k) side[k] = p[static_cast<std::size_t>(atoms[k])];
    return m;
}

// Sets the torsion before–a–b–after to `target` by turning `moving` about a–b.
void set_torsion(std::span<Vec3> p, int before, int a, int b, int after, double target,
                 std::span<const int> moving) {
    const double now = dihedral(p[before], p[a], p[b], p[after]);
    const Turn t(p[a], unit_or(p[b] - p[a], Vec3{1, 0, 0}), target - now);
    for (int k : moving) p[k] = t(p[k]);
}

struct Walker {
    const ChainPlan& plan;
    std::mt19937_64& rng;
    bool all_trans;

    // Where the previous unit left off: its tail's heavy neighbours other than the next head among them.
    Vec3 tail{}, next_head{}, before_tail{};
    Torsion last = Torsion::trans;
    Side tail_side{};
    std::size_t tail_sides = 0;
    Side a_scratch{}, b_scratch{};

    // The shape of unit i, or its mirror image.
    const UnitShape& shape_of(std::uint64_t i, bool mirrored = false) const {
        const std::vector<UnitShape>& set = mirrored ? plan.mirrored : plan.shapes;
        return set[plan.shape_index(i)];
    }

    Torsion pick(Torsion previous, const Contacts& contacts) {
        return all_trans ? Torsion::trans : draw_torsion(previous, contacts, rng);
    }

    // The contacts of a bond a–b whose torsion before–a–b–after stands at `now`.
    Contacts contacts_of(double now, const Vec3& a, const Vec3& b, std::span<const Vec3> a_side,
                         std::span<const int> b_heavy, std::span<const Vec3> p) {
        if (all_trans) return {0, 0, 0};
        const std::size_t m = gather(b_heavy, p, b_scratch);
        return gauche_contacts(now, a, b, a_side, std::span<const Vec3>(b_scratch.data(), m));
    }

    double spread = torsion_spread;

    // The angle of a torsion state, spread about its ideal value in a walk.
    double angle_of(Torsion t) {
        const double a = torsion_angle(t);
        return all_trans ? a : a + spread * (2.0 * unit_uniform(rng) - 1.0);
    }

    // Lays unit i into `p` (sized for the shape's positions); returns the
    // last torsion state used.
    Torsion lay(std::uint64_t i, const UnitShape& s, const Vec3& start, std::span<Vec3> p) {
        std::copy(s.pos.begin(), s.pos.end(), p.begin());
        const std::size_t m = s.pos.size();
        Torsion state = last;
        if (i == 0) {
            // A uniformly random orientation about the head, which goes to `start`.
            const Vec3 h = s.pos[s.head];
            const double u1 = unit_uniform(rng), u2 = unit_uniform(rng), u3 = unit_uniform(rng);
            const RandomRotation turn(u1, u2, u3);
            for (std::size_t k = 0; k < m; ++k) p[k] = turn(p[k] - h) + start;
        } else {
            // The unit's (previous tail → head) bond laid onto the previous unit's (tail → next head).
            const Vec3 from = unit_or(s.pos[s.prev] - s.pos[s.head], Vec3{1, 0, 0});
            const Vec3 to = unit_or(tail - next_head, Vec3{1, 0, 0});
            const Turn r = align(from, to);
            const Vec3 h = s.pos[s.head];
            for (std::size_t k = 0; k < m; ++k) p[k] = r(p[k] - h) + next_head;
            // Junction torsion: before_tail – tail – head – the atom after head.
            const int after = s.path.size() > 1 ? s.path[1] : s.next;
            if (after >= 0) {
                const double now = dihedral(before_tail, p[s.prev], p[s.head], p[after]);
                state = pick(state, contacts_of(now, p[s.prev], p[s.head],
                                                std::span<const Vec3>(tail_side.data(), tail_sides), s.head_heavy, p));
                const Turn t(p[s.head], unit_or(p[s.head] - p[s.prev], Vec3{1, 0, 0}),
                             angle_of(state) - now);
                for (std::size_t k = 0; k < m; ++k) p[k] = t(p[k]);
            }
        }
        for (const auto& r : s.rotors) {
            if (!all_trans) {
                const std::size_t na = gather(r.a_heavy, p, a_scratch);
                const double now = dihedral(p[r.before], p[r.a], p[r.b], p[r.after]);
                state = pick(state, contacts_of(now, p[r.a], p[r.b], std::span<const Vec3>(a_scratch.data(), na), r.b_heavy, p));
            }
            set_torsion(p, r.before, r.a, r.b, r.after, angle_of(state), r.moving);
        }
        return state;
    }

    void advance(const UnitShape& s, std::span<const Vec3> p, Torsion state) {
        tail = p[s.tail];
        tail_sides = gather(s.tail_heavy, p, tail_side);
        if (s.next >= 0) next_head = p[s.next];
        if (s.path.size() > 1)
            before_tail = p[s.path[s.path.size() - 2]];
        else if (s.prev >= 0)
            before_tail = p[s.prev];
        else if (s.head_anchor >= 0)
            before_tail = p[s.head_anchor];
        else
            before_tail = tail + (perpendicular(next_head - tail));
        last = state;
    }
};

constexpr double squeezed_angle = 90.0;  // degrees

// The smallest angle between two bonds of one atom, over the atoms outside
// three- and four-membered rings.
double smallest_open_angle(const MoleculeTemplate& t) {
    const std::size_t n = t.atoms.size();
    const BondGraph graph(n, t.bonds);
    auto bonded = [&](std::size_t a, std::size_t b) {
        const auto nb = graph.neighbors(a);
        return std::find(nb.begin(), nb.end(), b) != nb.end();
    };
    double smallest = 180.0;
    for (std::size_t c = 0; c < n; ++c)
        for (std::size_t x = 0; x < graph.degree(c); ++x)
            for (std::size_t y = x + 1; y < graph.degree(c); ++y) {
                const std::size_t a = graph.neighbors(c)[x], b = graph.neighbors(c)[y];
                if (bonded(a, b)) continue;  // a three-membered ring
                bool four = false;
                for (std::size_t z : graph.neighbors(a))
                    if (z != c && bonded(z, b)) four = true;
                if (four) continue;
                const Vec3 u = t.atoms[a].position - t.atoms[c].position, v = t.atoms[b].position - t.atoms[c].position;
                const double cosv = dot(u, v) / std::max(norm(u) * norm(v), 1e-12);
                smallest = std::min(smallest, std::acos(std::clamp(cosv, -1.0, 1.0)) / deg);
            }
    return smallest;
}

// The hands of the repeat unit's centres (four bonds, at most one of them to
// a hydrogen) in every oligomer unit, as the unit has them with its
// attachment atoms standing for the neighbouring units: a relaxation from an
// all-trans start must not turn a centre inside out. `unit_of(i, a)` is the
// oligomer atom of repeat-unit atom a in unit i (or none), `joined(i, a)`
// the neighbouring unit's atom that a leaving atom a stands for.
template <class UnitOf, class Joined>
vsepr::Stereo unit_hands(const MoleculeTemplate& unit, std::uint64_t units, UnitOf&& unit_of, Joined&& joined) {
    const std::size_t n = unit.atoms.size();
    const BondGraph graph(n, unit.bonds);
    std::vector<Vec3> p;
    for (const auto& a : unit.atoms) p.push_back(a.position);
    vsepr::Stereo stereo;
    for (std::size_t c = 0; c < n; ++c) {
        if (graph.degree(c) != 4) continue;
        const auto nb = graph.neighbors(c);
        std::size_t hydrogens = 0;
        for (const std::size_t x : nb) hydrogens += is_hydrogen(unit.atoms[x].element);
        if (hydrogens >= 2) continue;  // exchanging two hydrogens is no change of hand
        vsepr::ChiralMark m{c, {nb[0], nb[1], nb[2], nb[3]}, true};
        const auto centre = vsepr::chiral_centre(m);
        if (!centre) continue;
        const double h = vsepr::chiral_height(*centre, p);
        if (std::abs(h) < 0.05) continue;  // flat as drawn: no hand to keep
        for (std::uint64_t i = 0; i < units; ++i) {
            vsepr::ChiralMark o{0, {}, h > 0.0};
            bool whole = true;
            const auto oc = unit_of(i, c);
            if (!oc) continue;
            o.centre = *oc;
            for (int k = 0; k < 4; ++k) {
                auto x = unit_of(i, m.ligands[static_cast<std::size_t>(k)]);
                if (!x) x = joined(i, m.ligands[static_cast<std::size_t>(k)]);
                if (!x) whole = false;
                else o.ligands[static_cast<std::size_t>(k)] = *x;
            }
            if (whole) stereo.marks.push_back(o);
        }
    }
    return stereo;
}

std::size_t hand_faults(const vsepr::Stereo& stereo, const MoleculeTemplate& t) {
    std::vector<Vec3> p;
    for (const auto& a : t.atoms) p.push_back(a.position);
    return vsepr::stereo_faults(stereo, p);
}

MoleculeTemplate tidy_unit(const MoleculeTemplate& given) {
    // Attachment atoms carry no force-field terms, so a relaxed repeat unit
    // may hold a centre's real bonds folded the other way round from where
    // its attachment atom stands (the hand is right only with that atom
    // counted). The constraint model puts every centre back into a proper
    // tetrahedron with the hand it has.
    MoleculeTemplate unit = given;
    const auto self = [&](std::uint64_t, std::uint64_t a) -> std::optional<std::size_t> { return a; };
    const auto none = [](std::uint64_t, std::uint64_t) -> std::optional<std::size_t> { return std::nullopt; };
    const vsepr::Stereo hands = unit_hands(unit, 1, self, none);
    if (!hands.marks.empty()) VseprOptimizer{1500, 0.15}.optimize(unit.atoms, unit.bonds, hands);
    return unit;
}

}  // namespace

MoleculeTemplate tidy_repeat_unit(const MoleculeTemplate& unit) { return tidy_unit(unit); }

Result<UnitShape> end_group_shape(const MoleculeTemplate& group, bool at_head) {
    const std::size_t n = group.atoms.size();
    std::vector<int> local(n, -1);
    std::size_t marker = n;
    std::vector<Vec3> pos;
    std::vector<char> heavy;
    for (std::size_t a = 0; a < n; ++a) {
        if (group.atoms[a].element == "R") {
            if (marker != n) return fail("An end group has one attachment point (*), this one has more");
            marker = a;
            continue;
        }
        local[a] = static_cast<int>(pos.size());
        pos.push_back(group.atoms[a].position);
        heavy.push_back(!is_hydrogen(group.atoms[a].element));
    }
    if (marker == n || pos.empty()) return fail("An end group needs one attachment point (*) on one of its atoms");
    std::vector<LocalBond> bonds;
    int attach = -1;
    for (const auto& b : group.bonds) {
        if (b.i >= n || b.j >= n) return fail("An end group's bond names an atom it does not have");
        if (b.i == marker || b.j == marker) {
            if (attach >= 0 || b.order != 1.0)
                return fail("An end group's attachment point (*) takes one single bond to one atom");
            attach = local[b.i == marker ? b.j : b.i];
            continue;
        }
        bonds.push_back({local[b.i], local[b.j], b.order});
    }
    if (attach < 0) return fail("An end group's attachment point (*) must be bonded to one of its atoms");
    const Vec3 from = pos[static_cast<std::size_t>(attach)];
    const Vec3 joined = from + unit_or(group.atoms[marker].position - from, Vec3{1, 0, 0}) * junction_length;
    std::optional<Vec3> prev, next;
    if (at_head)
        next = joined;
    else
        prev = joined;
    return make_shape(std::move(pos), heavy, bonds, attach, attach, prev, next);
}

vsepr::Stereo chain_hands(const MoleculeTemplate& unit, const PolymerParams& params) {
    const std::uint64_t d = params.degree;
    if (d == 0 || unit.atoms.empty()) return {};
    const std::uint64_t head = params.head_index.value_or(0);
    const std::uint64_t tail = params.tail_index.value_or(unit.atoms.size() - 1);
    // The chain's atoms unit by unit, as generate_chain lays them out.
    std::vector<std::vector<std::uint64_t>> kept(d);
    std::vector<std::size_t> start{0};
    for (std::uint64_t i = 0; i < d; ++i) {
        for (std::uint64_t a = 0; a < unit.atoms.size(); ++a)
            if (placed_in_unit(unit, params, i, d - 1, a)) kept[i].push_back(a);
        start.push_back(start.back() + kept[i].size());
    }
    auto local_of = [&](std::uint64_t i, std::uint64_t a) -> std::optional<std::size_t> {
        if (i >= d) return std::nullopt;
        const auto k = plan_tail_local(kept[i], a);
        if (k >= static_cast<std::ptrdiff_t>(kept[i].size())) return std::nullopt;
        return start[i] + static_cast<std::size_t>(k);
    };
    auto joined_of = [&](std::uint64_t i, std::uint64_t a) -> std::optional<std::size_t> {
        if (params.head_leaving_index == a && i > 0) return local_of(i - 1, tail);
        if (params.tail_leaving_index == a && i + 1 < d) return local_of(i + 1, head);
        return std::nullopt;
    };
    return unit_hands(unit, d, local_of, joined_of);
}

Result<ChainPlan> plan_chain(const MoleculeTemplate& given, const PolymerParams& params, ChainHand hand) {
    // Written stereocentres: the unit tidied so that its hands carry over.
    const MoleculeTemplate unit = hand == ChainHand::AsGiven ? tidy_unit(given) : given;
    auto full = generate_chain(unit, params);
    if (!full) return full.error();
    ChainPlan plan;
    plan.chain = std::move(full).value();
    plan.degree = params.degree;
    if (params.degree == 0) {
        plan.start = {0};
        return plan;
    }
    const std::uint64_t head = params.head_index.value_or(0);
    const std::uint64_t tail = params.tail_index.value_or(unit.atoms.size() - 1);
    const std::uint64_t d = std::min<std::uint64_t>(params.degree, 3);
    PolymerParams op = params;
    op.degree = d;
    auto oligo_r = generate_chain(unit, op);
    if (!oligo_r) return oligo_r.error();
    MoleculeTemplate oligo = std::move(oligo_r).value();

    // Per oligomer unit: its kept repeat-unit atoms, in order.
    std::vector<std::vector<std::uint64_t>> kept(d);
    for (std::uint64_t i = 0; i < d; ++i)
        for (std::uint64_t a = 0; a < unit.atoms.size(); ++a)
            if (placed_in_unit(unit, op, i, d - 1, a)) kept[i].push_back(a);
    std::vector<std::size_t> ostart{0};
    for (std::uint64_t i = 0; i < d; ++i) ostart.push_back(ostart.back() + kept[i].size());
    if (ostart.back() != oligo.atoms.size()) return fail("Chain units do not add up to the chain's atoms");

    auto shape_for = [&](std::uint64_t i, const std::vector<Vec3>& pos, const std::optional<Vec3>& prev,
                         const std::optional<Vec3>& next) -> Result<UnitShape> {
        std::vector<int> local(unit.atoms.size(), -1);
        for (std::size_t k = 0; k < kept[i].size(); ++k) local[kept[i][k]] = static_cast<int>(k);
        if (local[head] < 0 || local[tail] < 0) return fail("A chain unit lacks its head or tail atom");
        std::vector<LocalBond> bonds;
        for (const auto& b : unit.bonds)
            if (local[b.i] >= 0 && local[b.j] >= 0) bonds.push_back({local[b.i], local[b.j], b.order});
        std::vector<char> heavy;
        for (std::size_t k = 0; k < kept[i].size(); ++k) heavy.push_back(!is_hydrogen(oligo.atoms[ostart[i] + k].element));
        return make_shape(pos, heavy, bonds, local[head], local[tail], prev, next);
    };

    // First shapes from the repeat unit as drawn: the neighbours' joining
    // atoms along the leaving atoms' bonds (or along the head-tail line).
    const Vec3 ph = unit.atoms[head].position, pt = unit.atoms[tail].position;
    const Vec3 axis = unit_or(pt - ph, Vec3{1, 0, 0});
    // The joining direction points away from the atom's other bonds (the
    // attachment dummies carry no force-field terms, so where the repeat unit
    // drew them says little); the leaving atom's direction serves when the
    // other bonds balance out.
    auto toward = [&](std::optional<std::uint64_t> leaving, std::uint64_t from, const Vec3& fallback) {
        Vec3 dir = fallback;
        if (leaving && *leaving < unit.atoms.size() && *leaving != from)
            dir = unit_or((unit.atoms[*leaving].position) - unit.atoms[from].position, fallback);
        Vec3 sum{0, 0, 0};
        int others = 0;
        for (const auto& b : unit.bonds) {
            if (b.i != from && b.j != from) continue;
            const std::uint64_t o = b.i == from ? b.j : b.i;
            if (o >= unit.atoms.size() || leaving == o || unit.atoms[o].element == "R") continue;
            sum = sum + (unit_or(unit.atoms[o].position - unit.atoms[from].position, Vec3{0, 0, 0}));
            ++others;
        }
        if (others > 0 && norm(sum) > 0.2) dir = sum * (-1.0 / norm(sum));
        return unit.atoms[from].position + (dir * junction_length);
    };
    plan.shapes.clear();
    for (std::uint64_t i = 0; i < d; ++i) {
        std::vector<Vec3> pos;
        for (auto a : kept[i]) pos.push_back(unit.atoms[a].position);
        std::optional<Vec3> prev, next;
        if (i > 0) prev = toward(params.head_leaving_index, head, axis * -1.0);
        if (i + 1 < d) next = toward(params.tail_leaving_index, tail, axis);
        auto s = shape_for(i, pos, prev, next);
        if (!s) return s.error();
        plan.shapes.push_back(std::move(s).value());
    }
    // The oligomer joined all-trans, then relaxed. Side groups of
    // neighbouring units go to opposite sides first (every other unit
    // mirrored, unless the unit's hand is given), clear of each other. A
    // relaxation that ends with a squeezed
    // angle (one atom's bonds less than 90° apart outside a small ring: an
    // inverted centre) is tried again from another start.
    plan.degree = d;
    plan.start = ostart;
    plan.mirrored = plan.shapes;
    for (auto& s : plan.mirrored)
        for (auto& q : s.pos) q[2] = -q[2];
    const MoleculeTemplate joined = oligo;
    const vsepr::Stereo hands = hand == ChainHand::AsGiven ? chain_hands(unit, op) : vsepr::Stereo{};
    MoleculeTemplate best_oligo;
    double best_angle = -std::numeric_limits<double>::infinity();
    for (int attempt = 0; attempt < 6 && best_angle < squeezed_angle; ++attempt) {
        MoleculeTemplate work = joined;
        std::mt19937_64 fixed(static_cast<std::uint64_t>(attempt));  // an all-trans walk draws only the first orientation
        Walker w{plan, fixed, true};
        std::vector<Vec3> p;
        for (std::uint64_t i = 0; i < d; ++i) {
            // Atactic: every other unit mirrored on even attempts. Hand given:
            // the whole oligomer mirrored on odd attempts (a start whose
            // junctions put a centre's bonds the other way round).
            const bool mirror = hand == ChainHand::Either ? attempt % 2 == 0 && i % 2 == 1 : attempt % 2 == 1;
            const UnitShape& s = w.shape_of(i, mirror);
            p.assign(s.pos.size(), Vec3{});
            const Torsion st = w.lay(i, s, Vec3{0, 0, 0}, p);
            for (std::size_t k = 0; k < s.atoms; ++k) work.atoms[ostart[i] + k].position = p[k];
            w.advance(s, p, st);
        }
        VseprOptimizer{1500, 0.15}.optimize(work.atoms, work.bonds, hands);
        if (auto st = relax_template(work, smiles_relax_settings()); !st) return st.error();
        // An inverted centre counts as worse than any squeezed angle.
        const double smallest = hand_faults(hands, work) == 0 ? smallest_open_angle(work) : -1.0;
        if (smallest > best_angle) {
            best_angle = smallest;
            best_oligo = std::move(work);
        }
    }
    oligo = std::move(best_oligo);

    // The unit shapes as relaxed, each with its neighbours' joining atoms.
    plan.shapes.clear();
    for (std::uint64_t i = 0; i < d; ++i) {
        std::vector<Vec3> pos;
        for (std::size_t k = ostart[i]; k < ostart[i + 1]; ++k) pos.push_back(oligo.atoms[k].position);
        std::optional<Vec3> prev, next;
        if (i > 0) prev = oligo.atoms[ostart[i - 1] + static_cast<std::size_t>(plan_tail_local(kept[i - 1], tail))].position;
        if (i + 1 < d) next = oligo.atoms[ostart[i + 1] + static_cast<std::size_t>(plan_tail_local(kept[i + 1], head))].position;
        auto s = shape_for(i, pos, prev, next);
        if (!s) return s.error();
        plan.shapes.push_back(std::move(s).value());
    }
    plan.degree = params.degree;
    plan.start = {0};
    for (std::uint64_t i = 0; i < params.degree; ++i) {
        const UnitShape& s = (params.degree == 1 || i == 0) ? plan.shapes[0]
                             : (i == params.degree - 1)     ? plan.shapes.back()
                                                            : plan.shapes[1];
        plan.start.push_back(plan.start.back() + s.atoms);
    }
    if (plan.start.back() != plan.chain.atoms.size()) return fail("Chain units do not add up to the chain's atoms");
    plan.middle_path = plan.shapes.size() == 3 ? plan.shapes[1].path.size() - 1 : 0;
    // The mirror images: a unit with a stereocentre takes either hand at
    // random (an atactic chain); bonds, angles and torsion states are the
    // same. A unit whose hand was specified keeps it (no mirror images),
    // unless a tacticity asks for both hands.
    plan.mirrored.clear();
    if (hand == ChainHand::Either || params.tacticity) {
        plan.mirrored = plan.shapes;
        for (auto& s : plan.mirrored)
            for (auto& q : s.pos) q[2] = -q[2];
    }
    if (params.tacticity) {
        const auto centres = backbone_stereocentres(unit, params);
        if (centres.empty()) return fail("tacticity needs a repeat unit with a stereocentre on its backbone");
        plan.meso = meso_probability(*params.tacticity, params.meso_fraction);
        plan.first_as_given = hand == ChainHand::AsGiven;
        // Each shape's hand at the first backbone centre: the sign of the
        // volume spanned by its bonds to the backbone atom before it, the one
        // after it and its side group (undefined where a chain end caps it).
        std::vector<int> sign(plan.shapes.size(), 0);
        for (std::size_t k = 0; k < plan.shapes.size(); ++k) {
            const UnitShape& s = plan.shapes[k];
            const auto c = plan_tail_local(kept[k], centres[0].centre);
            const auto side = plan_tail_local(kept[k], centres[0].side);
            if (c >= static_cast<std::ptrdiff_t>(kept[k].size()) || side >= static_cast<std::ptrdiff_t>(kept[k].size()))
                continue;
            const auto at = std::find(s.path.begin(), s.path.end(), static_cast<int>(c));
            if (at == s.path.end()) continue;
            const std::size_t j = static_cast<std::size_t>(at - s.path.begin());
            const int before = j > 0 ? s.path[j - 1] : s.prev;
            const int after = j + 1 < s.path.size() ? s.path[j + 1] : s.next;
            if (before < 0 || after < 0) continue;
            const Vec3& pc = s.pos[static_cast<std::size_t>(c)];
            const double v = dot(cross(s.pos[before] - pc, s.pos[after] - pc), s.pos[static_cast<std::size_t>(side)] - pc);
            sign[k] = v > 0.0 ? 1 : -1;
        }
        const std::size_t ref = plan.shapes.size() == 3 && sign[1] != 0 ? 1
                                : static_cast<std::size_t>(std::find_if(sign.begin(), sign.end(), [](int x) { return x != 0; }) - sign.begin());
        plan.flipped.assign(plan.shapes.size(), 0);
        if (ref < sign.size())
            for (std::size_t k = 0; k < sign.size(); ++k) plan.flipped[k] = sign[k] != 0 && sign[k] != sign[ref];
    }
    return plan;
}

namespace {

// Where the walk of one chain stood before a unit, for stepping back.
struct Mark {
    Vec3 tail{}, next_head{}, before_tail{};
    Torsion last = Torsion::trans;
    Side tail_side{};
    std::size_t tail_sides = 0;
};

// One chain being grown: its walker, where it stood before each unit, and
// the grid slots of the units placed so far.
struct Growth {
    const ChainJob* job;
    Walker w;
    std::vector<Mark> marks;
    std::vector<double> clear_ratio;     // of the units as they stand (below 1: crowded)
    std::vector<char> outside;            // units left outside the chain's regions
    std::vector<std::size_t> first_slot;  // grid slot of each placed unit's first atom
    std::uint64_t next = 0;               // the unit to lay next
    std::uint64_t furthest = 0;           // the most units the chain has stood laid
    std::uint64_t stuck = 0;              // steps back since it last got further
    std::size_t budget;                   // steps back left
    Vec3 start;                           // where the first unit's head goes
    std::vector<char> hands;              // of a chain of asked tacticity: each unit mirrored or not

    Growth(const ChainJob& j, std::mt19937_64& rng)
        : job(&j),
          w{*j.plan, rng, false},
          marks(j.plan->degree + 1),
          clear_ratio(j.plan->degree, 1.0),
          outside(j.plan->degree, 0),
          first_slot(j.plan->degree, 0),
          budget(10 + budget_per_unit * j.plan->degree),
          start(j.start) {
        // The hands are drawn once for the whole chain: a unit grown again
        // after a step back keeps its hand, so the tries never favour one.
        const ChainPlan& p = *j.plan;
        if (p.meso >= 0.0 && p.mirrored.size() == p.shapes.size()) {
            draw_hands(p.meso, p.degree - p.first_hand_unit, rng,
                       p.first_as_given ? std::optional<bool>(false) : std::nullopt, hands);
            hands.insert(hands.begin(), p.first_hand_unit, 0);
            for (std::uint64_t i = 0; i < p.degree; ++i) hands[i] = static_cast<char>(hands[i] ^ p.flipped[p.shape_index(i)]);
        }
    }
};

// The score of a try outside the chain's regions: below any try inside.
constexpr double outside_ratio = -0.5;

struct Scratch {
    std::vector<Vec3> trial, best;
};

// Tries to lay the next unit of `g` clear of the atoms around it. A unit
// that cannot be laid clear takes the last few units of its chain off and
// grows them again, within a budget; past the budget the best try is kept.
// A chain whose first units keep failing started in a pocket (coils of
// earlier chains around it): sent back to its first unit after a run of
// failures, or failing on the first unit itself, it starts again a little
// away.
// Returns whether the chain is complete.
bool grow_one_unit(Growth& g, const Clearance& clearance, PlacementGrid& grid, std::mt19937_64& rng, Scratch& sc) {
    const ChainPlan& plan = *g.job->plan;
    const std::uint64_t i = g.next;
    Walker& w = g.w;
    g.marks[i] = Mark{w.tail, w.next_head, w.before_tail, w.last, w.tail_side, w.tail_sides};
    const double heavy2 = clearance.heavy * clearance.heavy, light2 = clearance.light * clearance.light;
    // Within one chain, atoms four or more bonds apart keep the default
    // clearance even when a smaller tolerance is asked. Asking more of them
    // (2.6 Å between heavy atoms) turns away the gauche states of backbones
    // with side groups and leaves those chains too stiff.
    // A unit that finds no room in its first tries makes do with a little less.
    const double self_heavy2_strict = std::max(heavy2, self_clearance.heavy * self_clearance.heavy);
    const double self_light2_strict = std::max(light2, self_clearance.light * self_clearance.light);
    double self_heavy2 = self_heavy2_strict, self_light2 = self_light2_strict;
    const std::uint32_t molecule = g.job->molecule;
    double best_ratio = -1.0;
    Torsion best_state = Torsion::trans;
    // The unit's hand is drawn once, before its torsions are tried: the
    // tries must not favour one hand (the chain is atactic, not shaped by
    // which hand fits best).
    const bool mirrored = !g.hands.empty() ? g.hands[i] != 0
                                           : plan.mirrored.size() == plan.shapes.size() && (rng() >> 63) != 0;
    for (int attempt = 0; attempt < attempts_per_unit && best_ratio < 1.0; ++attempt) {
        if (attempt == attempts_per_unit / 2) {
            self_heavy2 = std::max(heavy2, self_heavy2_strict * self_tight * self_tight);
            self_light2 = std::max(light2, self_light2_strict * self_tight * self_tight);
            best_ratio = -1.0;  // the ratios so far were against the strict clearance
        }
        const UnitShape& s = w.shape_of(i, mirrored);
        const std::span<Vec3> p(sc.trial.data(), s.pos.size());
        // A first unit that finds its start crowded moves away from it.
        Vec3 start = g.start;
        if (i == 0 && attempt >= 10)
            for (int k = 0; k < 3; ++k) start[k] += 0.2 * (attempt - 9) * (2.0 * unit_uniform(rng) - 1.0);
        const Torsion st = w.lay(i, s, start, p);
        // The closest approach to the atoms placed before, as a fraction of
        // the clearance; a try outside the chain's regions comes after every
        // try inside them.
        double worst = 1e300;
        if (g.job->regions && !inside_regions(*g.job->regions, std::span<const Vec3>(p.data(), s.atoms), *g.job->cell))
            worst = outside_ratio;
        for (std::size_t k = 0; k < s.atoms && worst > best_ratio; ++k) {
            const bool hk = s.heavy[k];
            grid.visit(p[k], [&](const PlacedAtom& q, double d2) {
                const bool own = q.molecule == molecule;
                const double lim2 = hk && q.heavy ? (own ? self_heavy2 : heavy2) : (own ? self_light2 : light2);
                if (d2 >= lim2) return true;
                if (own) {
                    const std::uint64_t gap = i - q.unit;  // units apart (q.unit < i)
                    const std::uint64_t bonds = s.to_head[k] + q.to_tail + gap + (gap - 1) * plan.middle_path;
                    if (bonds < 4) return true;
                }
                worst = std::min(worst, std::sqrt(d2 / lim2));
                return worst > best_ratio;
            });
        }
        if (worst > best_ratio) {
            best_ratio = std::min(worst, 1.0);
            best_state = st;
            std::copy(p.begin(), p.end(), sc.best.begin());
        }
    }
    if (best_ratio < 1.0 && g.budget > 0) {
        --g.budget;
        ++g.stuck;
        const std::uint64_t back = i == 0 ? 0 : std::min<std::uint64_t>(i, 1 + rng() % step_back);
        if (back == i && (i == 0 || g.stuck >= stuck_run)) {
            // A new start up to a few ångström away, further the longer the run.
            // A chain held to regions starts again inside them.
            const double shift = std::min(start_shift * static_cast<double>(g.stuck), widest_shift);
            for (int tries = 0; tries < 50; ++tries) {
                Vec3 moved = g.start;
                for (int k = 0; k < 3; ++k) moved[k] += shift * (2.0 * unit_uniform(rng) - 1.0);
                if (!g.job->regions ||
                    inside_regions(*g.job->regions, std::span<const Vec3>(&moved, 1), *g.job->cell)) {
                    g.start = moved;
                    break;
                }
            }
        }
        for (std::uint64_t u = i; u-- > i - back;) {
            const std::size_t n = w.shape_of(u, false).atoms;
            for (std::size_t k = n; k-- > 0;) grid.remove(g.first_slot[u] + k);
        }
        g.next = i - back;
        const Mark& m = g.marks[g.next];
        w.tail = m.tail;
        w.next_head = m.next_head;
        w.before_tail = m.before_tail;
        w.last = m.last;
        w.tail_side = m.tail_side;
        w.tail_sides = m.tail_sides;
        return false;
    }
    const UnitShape& s = w.shape_of(i, mirrored);
    g.outside[i] = best_ratio == outside_ratio;
    g.clear_ratio[i] = g.outside[i] ? 1.0 : best_ratio;
    const std::span<const Vec3> chosen(sc.best.data(), s.pos.size());
    for (std::size_t k = 0; k < s.atoms; ++k) {
        g.job->out[plan.start[i] + k] = chosen[k];
        const std::size_t slot =
            grid.add(PlacedAtom{chosen[k], molecule, static_cast<std::uint32_t>(i), s.to_tail[k], s.heavy[k] != 0});
        if (k == 0) g.first_slot[i] = slot;
    }
    w.advance(s, chosen, best_state);
    g.next = i + 1;
    if (g.next > g.furthest) {
        g.furthest = g.next;
        g.stuck = 0;
    }
    return g.next == plan.degree;
}

}  // namespace

void grow_chains(std::span<const ChainJob> jobs, const Clearance& clearance, PlacementGrid& grid,
                 std::mt19937_64& rng, GrowthStats& stats, Progress& progress) {
    std::size_t widest = 0;
    for (const auto& j : jobs)
        for (const auto& s : j.plan->shapes) widest = std::max(widest, s.pos.size());
    Scratch sc{std::vector<Vec3>(widest), std::vector<Vec3>(widest)};
    std::vector<Growth> chains;
    chains.reserve(jobs.size());
    std::vector<std::size_t> active;
    for (const auto& j : jobs) {
        chains.emplace_back(j, rng);
        if (j.plan->degree > 0) active.push_back(chains.size() - 1);
    }
    // All chains grow together, one unit each in turn, so that every chain
    // meets the box as full as the others do rather than the last chains
    // finding it full.
    while (!active.empty() && !progress.stopped()) {
        std::size_t kept = 0;
        for (const std::size_t c : active)
            if (!grow_one_unit(chains[c], clearance, grid, rng, sc)) active[kept++] = c;
        progress.advance(active.size());
        active.resize(kept);
    }
    for (const auto& g : chains) {
        for (const double r : g.clear_ratio)
            if (r < 1.0) {
                ++stats.crowded_units;
                stats.worst_ratio = std::min(stats.worst_ratio, r);
            }
        stats.outside_units += static_cast<std::size_t>(std::count(g.outside.begin(), g.outside.end(), 1));
    }
}

void grow_chain(const ChainPlan& plan, const Vec3& start, std::uint32_t molecule, const Clearance& clearance,
                PlacementGrid& grid, std::mt19937_64& rng, std::span<Vec3> out, GrowthStats& stats) {
    const ChainJob job{&plan, start, molecule, out, nullptr, nullptr};
    grow_chains(std::span<const ChainJob>(&job, 1), clearance, grid, rng, stats);
}

}  // namespace zelt
