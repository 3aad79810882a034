#include "forcefield/system.hpp"

#include <atomic>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "forcefield/interactions.hpp"
#include "forcefield/typing.hpp"

namespace zelt::forcefield {

namespace {

constexpr double degrees_to_radians = 0.017453292519943295;

// Whether atom `a` lies on a cycle of exactly `size` (3 or 4) atoms.
bool on_small_ring(const BondGraph& g, std::uint32_t a, int size) {
    const auto nbrs = g.neighbors(a);
    for (std::size_t p = 0; p < nbrs.size(); ++p)
        for (std::size_t q = p + 1; q < nbrs.size(); ++q) {
            const auto b = nbrs[p], c = nbrs[q];
            if (b == c) continue;
            for (const auto d : g.neighbors(b)) {
                if (size == 3 && d == c) return true;
                if (size == 4 && d != a && d != c)
                    for (const auto e : g.neighbors(d))
                        if (e == c) return true;
            }
        }
    return false;
}

double bond_order(std::span<const Bond> bonds, const BondGraph& g, std::uint32_t atom, std::size_t slot) {
    return static_cast<double>(bonds[g.bonds(atom)[slot]].order);
}

// The angles at one centre: the form from its hybridization; sp2 centres
// in three- and four-membered rings take the general form with natural
// angles fit for the ring (60° and 90° inside, 150° and 135° to a
// substituent), as molecular codes do to keep such rings sound.
void add_centre_angles(Topology& t, std::span<const AtomTyping> typing, std::span<const Atom> atoms,
                       std::span<const Bond> bonds, std::uint32_t c) {
    const auto& rows = t.rows;
    const auto& g = t.graph;
    const AtomTyping& ty = typing[c];
    const auto list = g.neighbors(c);
    // A row made for terminal atoms (θ0 = 180°: halogens, alkali metals) at
    // a centre of three or more neighbours (perchlorate, iodine
    // pentafluoride) takes the natural angle of the centre's hybridization.
    double theta0_deg = ty.hypervalent ? 90.0 : rows[c]->theta0;
    if (theta0_deg >= 179.0 && list.size() >= 3) {
        switch (ty.hybridization) {
            case Hybridization::sp2: theta0_deg = 120.0; break;
            case Hybridization::sp3: theta0_deg = 109.47; break;
            default: theta0_deg = 90.0; break;
        }
    }
    const double row_theta0 = theta0_deg * degrees_to_radians;
    const auto add = [&](std::size_t p, std::size_t q, AngleForm form, double theta0) {
        const auto a = list[p], b = list[q];
        if (!rows[a] || !rows[b]) return;
        t.angles.push_back({a, c, b,
                            angle_constants(*rows[a], *rows[c], *rows[b], bond_order(bonds, g, c, p),
                                            bond_order(bonds, g, c, q), theta0, form)});
    };
    if (ty.hybridization == Hybridization::sp3d && list.size() >= 2 && list.size() <= 5) {
        // Trigonal bipyramid, whole (PF5) or with lone pairs in equatorial
        // places (SF4 seesaw, ClF3 T, XeF2 line): the most nearly opposite
        // pair of neighbours (at creation) is axial, straight; the others
        // are equatorial, 120° apart, and 90° from the axial ones.
        const std::size_t n = list.size();
        std::size_t ax1 = 0, ax2 = 1;
        double most_negative = 100.0;
        for (std::size_t p = 0; p < n; ++p)
            for (std::size_t q = p + 1; q < n; ++q) {
                const Vec3 u = atoms[list[p]].position - atoms[c].position;
                const Vec3 v = atoms[list[q]].position - atoms[c].position;
                const double nu = norm(u), nv = norm(v);
                const double d = (nu > 0 && nv > 0) ? dot(u, v) / (nu * nv) : 0.0;
                if (d < most_negative) {
                    most_negative = d;
                    ax1 = p;
                    ax2 = q;
                }
            }
        for (std::size_t p = 0; p < n; ++p)
            for (std::size_t q = p + 1; q < n; ++q) {
                const int axial = (p == ax1 || p == ax2) + (q == ax1 || q == ax2);
                if (axial == 2) add(p, q, AngleForm::axial, row_theta0);
                else if (axial == 0) add(p, q, AngleForm::trigonal, row_theta0);
                else add(p, q, AngleForm::general, 90.0 * degrees_to_radians);
            }
        return;
    }
    AngleForm form = AngleForm::general;
    switch (ty.hybridization) {
        case Hybridization::sp: form = AngleForm::linear; break;
        case Hybridization::sp2: form = AngleForm::trigonal; break;
        case Hybridization::sp2d:
        case Hybridization::sp3d2: form = AngleForm::fourfold; break;
        default: break;
    }
    const bool ring3 = form == AngleForm::trigonal && on_small_ring(g, c, 3);
    const bool ring4 = form == AngleForm::trigonal && !ring3 && on_small_ring(g, c, 4);
    for (std::size_t p = 0; p < list.size(); ++p)
        for (std::size_t q = p + 1; q < list.size(); ++q) {
            if (ring3 || ring4) {
                const int size = ring3 ? 3 : 4;
                const bool in_a = on_small_ring(g, list[p], size), in_b = on_small_ring(g, list[q], size);
                if (in_a != in_b) {
                    add(p, q, AngleForm::general, (ring3 ? 150.0 : 135.0) * degrees_to_radians);
                    continue;
                }
                if (in_a && in_b) {
                    add(p, q, AngleForm::general, (ring3 ? 60.0 : 90.0) * degrees_to_radians);
                    continue;
                }
            }
            add(p, q, form, row_theta0);
        }
}

void add_bonded_terms(Topology& t, std::span<const AtomTyping> typing, std::span<const Atom> atoms,
                      std::span<const Bond> bonds) {
    const auto& rows = t.rows;
    const auto& graph = t.graph;
    const auto& ty = typing;
    for (const Bond& b : bonds) {
        const auto* ri = rows[b.i];
        const auto* rj = rows[b.j];
        if (ri && rj)
            t.bonds.push_back({static_cast<std::uint32_t>(b.i), static_cast<std::uint32_t>(b.j),
                               bond_constants(*ri, *rj, static_cast<double>(b.order))});
    }
    for (std::uint32_t c = 0; c < atoms.size(); ++c)
        if (graph.degree(c) >= 2 && rows[c]) add_centre_angles(t, typing, atoms, bonds, c);

    // Torsions about every bond between sp2 or sp3 atoms that are neither
    // terminal nor in a triple bond, between end atoms with parameters; the
    // bond's barrier is shared equally among all its torsions.
    const auto torsion_centre = [&](std::uint64_t a) {
        const Hybridization h = ty[a].hybridization;
        return rows[a] && ty[a].degree > 1 && !ty[a].in_triple && (h == Hybridization::sp2 || h == Hybridization::sp3);
    };
    for (const Bond& bond : bonds) {
        const auto j = static_cast<std::uint32_t>(bond.i), k = static_cast<std::uint32_t>(bond.j);
        if (!torsion_centre(j) || !torsion_centre(k)) continue;
        const std::size_t first = t.torsions.size();
        std::size_t count = 0;
        for (const auto i : graph.neighbors(j)) {
            if (i == k) continue;
            for (const auto l : graph.neighbors(k)) {
                if (l == j || l == i || !rows[i] || !rows[l]) continue;
                ++count;
                const bool end_sp2 = ty[i].hybridization == Hybridization::sp2 || ty[l].hybridization == Hybridization::sp2;
                const TorsionConstants c =
                    torsion_constants(*rows[j], *rows[k], atoms[j].atomic_number, atoms[k].atomic_number,
                                      ty[j].hybridization, ty[k].hybridization, static_cast<double>(bond.order), end_sp2);
                if (c.barrier != 0.0) t.torsions.push_back({i, j, k, l, c});
            }
        }
        for (std::size_t x = first; x < t.torsions.size(); ++x) t.torsions[x].c.barrier /= static_cast<double>(count);
    }

    // Inversions: sp2 carbon, nitrogen and oxygen centres and group-15
    // centres of three neighbours with parameters, each neighbour out of the
    // plane of the other two once.
    for (std::uint32_t c = 0; c < atoms.size(); ++c) {
        const auto list = graph.neighbors(c);
        if (list.size() != 3 || !rows[c] || !rows[list[0]] || !rows[list[1]] || !rows[list[2]]) continue;
        const std::uint64_t z = atoms[c].atomic_number;
        const bool sp2_cno = (z == 6 || z == 7 || z == 8) && ty[c].hybridization == Hybridization::sp2;
        const bool group15 = z == 15 || z == 33 || z == 51 || z == 83;
        if (!sp2_cno && !group15) continue;
        bool carbonyl = false;
        for (const auto n : list)
            carbonyl = carbonyl || (z == 6 && atoms[n].atomic_number == 8 && ty[n].hybridization == Hybridization::sp2);
        const InversionConstants k = inversion_constants(z, carbonyl);
        t.inversions.push_back({list[0], c, list[1], list[2], k});
        t.inversions.push_back({list[0], c, list[2], list[1], k});
        t.inversions.push_back({list[1], c, list[2], list[0], k});
    }
}

void add_pair_tables(Topology& t) {
    std::unordered_map<const UffParams*, std::uint32_t> type_of;
    std::vector<const UffParams*> types;
    t.lj_type.assign(t.rows.size(), 0);
    for (std::size_t a = 0; a < t.rows.size(); ++a) {
        const UffParams* row = t.rows[a];
        if (!row) continue;
        auto [it, inserted] = type_of.try_emplace(row, static_cast<std::uint32_t>(types.size()));
        if (inserted) types.push_back(row);
        t.lj_type[a] = it->second;
        t.lj_members.push_back(static_cast<std::uint32_t>(a));
    }
    t.type_count = types.size();
    t.pair_x.resize(types.size() * types.size());
    t.pair_d.resize(types.size() * types.size());
    for (std::size_t p = 0; p < types.size(); ++p)
        for (std::size_t q = 0; q < types.size(); ++q) {
            const PairConstants c = pair_constants(*types[p], *types[q]);
            t.pair_x[p * types.size() + q] = c.x;
            t.pair_d[p * types.size() + q] = c.d;
        }
}

void add_listed_pairs(Topology& t) {
    t.pairs_listed = true;
    const auto& members = t.lj_members;
    const std::size_t m = members.size(), nt = t.type_count;
    t.listed_row.reserve(m + 1);
    t.listed_x.reserve(m * (m - (m > 0)) / 2 + 3);
    t.listed_d.reserve(m * (m - (m > 0)) / 2 + 3);
    for (std::size_t p = 0; p < m; ++p) {
        t.listed_row.push_back(t.listed_x.size());
        for (std::size_t q = p + 1; q < m; ++q) {
            const std::uint32_t i = members[p], j = members[q];
            const std::size_t pk = static_cast<std::size_t>(t.lj_type[i]) * nt + t.lj_type[j];
            t.listed_x.push_back(t.pair_x[pk]);
            t.listed_d.push_back(t.exclusions.excluded(i, j) ? 0.0 : t.pair_d[pk]);
        }
    }
    t.listed_row.push_back(t.listed_x.size());
    // Rows are read four entries at a time: the last may run three past the end.
    t.listed_x.resize(t.listed_x.size() + 3, 1.0);
    t.listed_d.resize(t.listed_d.size() + 3, 0.0);
}

}  // namespace

Result<System> System::create(std::vector<Atom> atoms, std::vector<Bond> bonds, Cell cell, Untyped untyped) {
    if (atoms.size() >= std::numeric_limits<std::uint32_t>::max())
        return fail(fmt::format("Too many atoms for the force field: {}", atoms.size()));
    auto typing = perceive_types(atoms, bonds);
    if (!typing) return typing.error();
    for (std::size_t a = 0; a < atoms.size(); ++a) {
        const AtomTyping& ty = (*typing)[a];
        if (!ty.row && untyped == Untyped::refuse) {
            const std::uint64_t z = atoms[a].atomic_number;
            if (z == 0 || z > 103)
                return fail(fmt::format("atom {} has an element the force field does not know; every atom needs "
                                        "a known element to be typed",
                                        a));
            return fail(fmt::format("atom {} ({}) cannot be typed: the force field has no parameters for it", a,
                                    element_symbol(z)));
        }
        atoms[a].uff_type.value = ty.label;
    }
    static std::atomic<std::uint64_t> next_id{1};
    System s;
    s.id_ = next_id.fetch_add(1, std::memory_order_relaxed);
    s.cell_ = cell;
    s.atoms_ = std::move(atoms);
    s.bonds_ = std::move(bonds);
    Topology& t = s.topology_;
    // The typing is needed only to work out the terms.
    const std::vector<AtomTyping>& typed = *typing;
    t.rows.resize(s.atoms_.size());
    for (std::size_t a = 0; a < s.atoms_.size(); ++a) t.rows[a] = typed[a].row;
    t.graph = BondGraph(s.atoms_.size(), s.bonds_);
    t.exclusions = ExclusionTable(t.graph);
    add_bonded_terms(t, typed, s.atoms_, s.bonds_);
    // The terms are kept for the system's life: no room to spare.
    t.bonds.shrink_to_fit();
    t.angles.shrink_to_fit();
    t.torsions.shrink_to_fit();
    t.inversions.shrink_to_fit();
    add_pair_tables(t);
    if (!s.cell_.periodic && t.lj_members.size() <= listed_pair_limit) add_listed_pairs(t);
    return s;
}

void System::set_cell(const Cell& cell) {
    cell_ = cell;
    if (cell_.periodic && topology_.pairs_listed) {
        topology_.pairs_listed = false;
        topology_.listed_row.clear();
        topology_.listed_x.clear();
        topology_.listed_d.clear();
    }
}

}  // namespace zelt::forcefield
