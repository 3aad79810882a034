/*
 * Assembles polymer chain plans out of per-kind three-unit plans. plan_kinds walks each unit kind
 * once at degree 3, and at degree 1 for single-unit chains without end groups. compose_chain
 * stitches a chain of any sequence of kinds from the first, middle or last unit of each kind's
 * plan, adds optional head and tail groups, and bonds each unit's head to the previous unit's
 * tail. makeup_mass weighs the same makeup by the same roles without building it, and role_of is
 * the shared rule for which unit each position takes.
 */
#include "builder/chain_layout.hpp"

#include <algorithm>

#include "builder/polymer.hpp"
#include "core/isotopes.hpp"

namespace zelt {
namespace {

// only_role has no unit in a three-unit plan; callers either map it to another role or use the
// one-unit plan.
constexpr std::size_t first_role = 0, middle_role = 1, last_role = 2, only_role = 3;

// The part unit i of a chain of d units plays: the first or last unit keeps
// its end cap unless an end group takes its place; a unit that keeps both
// is the only one (a chain of one).
std::size_t role_of(std::uint64_t i, std::uint64_t d, bool head_group, bool tail_group) {
    // For d = 3 without groups the roles are first, middle, last, and a head group turns unit 0
    // into middle. For d = 1, a head group alone gives last and no groups give only.
    const bool first = i == 0 && !head_group, last = i + 1 == d && !tail_group;
    if (first && last) return only_role;
    if (first) return first_role;
    return last ? last_role : middle_role;
}

PolymerParams with_degree(const PolymerParams& p, std::uint64_t d) {
    PolymerParams q = p;
    q.degree = d;
    return q;
}

double mass_of(const std::vector<Atom>& atoms, std::size_t lo, std::size_t hi) {
    double m = 0.0;
    for (std::size_t a = lo; a < hi; ++a) m += atom_mass(atoms[a]);
    return m;
}

}  // namespace

std::string unit_template_name(const std::string& component, std::size_t k) {
    return component + "[" + std::to_string(k) + "]";
}

std::string end_group_template_name(const std::string& component, bool at_head) {
    return component + (at_head ? "[head]" : "[tail]");
}

// The shape is worked out first, so a fragment it refuses yields nothing. Every atom whose element
// is "R" is then dropped along with each bond touching it, and the kept atoms and bonds are
// renumbered in order.
Result<EndGroup> make_end_group(const MoleculeTemplate& fragment, bool at_head) {
    auto shape = end_group_shape(fragment, at_head);
    if (!shape) return shape.error();
    EndGroup g;
    std::vector<std::size_t> local(fragment.atoms.size(), SIZE_MAX);
    for (std::size_t a = 0; a < fragment.atoms.size(); ++a) {
        if (fragment.atoms[a].element == "R") continue;
        local[a] = g.atoms.atoms.size();
        g.atoms.atoms.push_back(fragment.atoms[a]);
    }
    for (const auto& b : fragment.bonds)
        if (local[b.i] != SIZE_MAX && local[b.j] != SIZE_MAX) g.atoms.bonds.push_back(Bond{local[b.i], local[b.j], b.order});
    g.shape = std::move(shape).value();
    return g;
}

Result<KindPlans> plan_kinds(std::span<const UnitKind> kinds, std::span<const ChainMakeup> chains,
                             const std::optional<EndGroup>& head_group, const std::optional<EndGroup>& tail_group) {
    KindPlans out;
    out.head_group = head_group;
    out.tail_group = tail_group;
    // three holds one degree-3 plan per kind, in kinds order. one is filled only for kinds used by
    // a single-unit chain with no end groups, once per kind. Every sequence entry must be below
    // kinds.size().
    out.one.resize(kinds.size());
    for (const auto& k : kinds) {
        auto plan = plan_chain(k.unit, with_degree(k.params, 3), k.hand);
        if (!plan) return plan.error();
        out.three.push_back(std::move(plan).value());
    }
    for (const auto& c : chains) {
        if (c.sequence.size() != 1 || head_group || tail_group || out.one[c.sequence[0]]) continue;
        const UnitKind& k = kinds[c.sequence[0]];
        auto plan = plan_chain(k.unit, with_degree(k.params, 1), k.hand);
        if (!plan) return plan.error();
        out.one[c.sequence[0]] = std::move(plan).value();
    }
    return out;
}

ChainPlan compose_chain(const KindPlans& plans, const ChainMakeup& makeup) {
    const std::uint64_t d = makeup.sequence.size();
    const bool hg = plans.head_group.has_value(), tg = plans.tail_group.has_value();
    // No units gives an empty plan whose start holds just 0, with the end groups left out.
    if (d == 0) {
        ChainPlan empty;
        empty.start = {0};
        return empty;
    }
    // A lone unit with no end groups copies its one-unit plan, which plan_kinds filled for exactly
    // this makeup.
    if (d == 1 && !hg && !tg) return *plans.one[makeup.sequence[0]];
    ChainPlan out;
    const ChainPlan& first = plans.three[makeup.sequence[0]];
    out.meso = first.meso;
    out.first_as_given = first.first_as_given;
    // The shapes of every kind that the chain uses, three per kind, and the
    // end groups' (their own mirror images: they hold no stereocentre of
    // the chain's).
    const auto add_shape = [&](const UnitShape& s) {
        out.shapes.push_back(s);
        out.mirrored.push_back(s);
        out.flipped.push_back(0);
        return static_cast<std::uint32_t>(out.shapes.size() - 1);
    };
    const std::uint32_t head_shape = hg ? add_shape(plans.head_group->shape) : 0;
    const std::uint32_t tail_shape = tg ? add_shape(plans.tail_group->shape) : 0;
    // Head and tail groups with sequence {0, 1, 0} give the shapes [head, tail, kind 0 first,
    // middle, last, kind 1 first, middle, last], so offset[0] = 2 and offset[1] = 5. Each kind is
    // appended once, at its first use.
    std::vector<std::uint32_t> offset(plans.three.size(), UINT32_MAX);
    for (const std::uint8_t k : makeup.sequence) {
        if (offset[k] != UINT32_MAX) continue;
        const ChainPlan& p = plans.three[k];
        offset[k] = static_cast<std::uint32_t>(out.shapes.size());
        out.shapes.insert(out.shapes.end(), p.shapes.begin(), p.shapes.end());
        // A kind whose hand is its own has no mirror images: it stands for its own.
        const auto& mirrors = p.mirrored.size() == p.shapes.size() ? p.mirrored : p.shapes;
        out.mirrored.insert(out.mirrored.end(), mirrors.begin(), mirrors.end());
        if (p.flipped.size() == p.shapes.size())
            out.flipped.insert(out.flipped.end(), p.flipped.begin(), p.flipped.end());
        else
            out.flipped.insert(out.flipped.end(), p.shapes.size(), 0);
        // Each kind lowers middle_path to its own value if that is smaller, except that a zero
        // already held is replaced by the next kind's value.
        out.middle_path = out.middle_path == 0 ? p.middle_path : std::min(out.middle_path, p.middle_path);
    }
    out.first_hand_unit = hg ? 1 : 0;  // the hands of a tactic chain start after a head group
    // End groups count as units, so start and unit_shape get one entry per unit.
    out.degree = d + hg + tg;
    out.start = {0};
    std::size_t atoms = 0;
    for (std::uint64_t i = 0; i < d; ++i) {
        const ChainPlan& p = plans.three[makeup.sequence[i]];
        const std::size_t r = std::min(role_of(i, d, hg, tg), last_role);
        atoms += p.start[r + 1] - p.start[r];
    }
    if (hg) atoms += plans.head_group->atoms.atoms.size();
    if (tg) atoms += plans.tail_group->atoms.atoms.size();
    out.chain.atoms.reserve(atoms);
    out.unit_shape.reserve(out.degree);
    std::size_t previous_tail = SIZE_MAX;
    // Appends the atoms [lo, hi) of `from` and its bonds among them as walked
    // unit `shape` (residue `residue`), joined to the previous unit.
    const auto append = [&](const MoleculeTemplate& from, std::size_t lo, std::size_t hi, const UnitShape& s,
                            std::uint32_t shape, std::uint64_t residue) {
        // s.head and s.tail are offsets within the unit's own atoms, so adding base turns them
        // into chain indices. The joining bond is single, and the first unit appended gets none.
        const std::size_t base = out.chain.atoms.size();
        for (std::size_t a = lo; a < hi; ++a) {
            Atom atom = from.atoms[a];
            atom.index = out.chain.atoms.size();
            atom.residue_id = residue;
            out.chain.atoms.push_back(std::move(atom));
        }
        for (const auto& b : from.bonds)
            if (b.i >= lo && b.i < hi && b.j >= lo && b.j < hi)
                out.chain.bonds.push_back(Bond{b.i - lo + base, b.j - lo + base, b.order});
        if (previous_tail != SIZE_MAX)
            out.chain.bonds.push_back(Bond{previous_tail, base + static_cast<std::size_t>(s.head), 1.0});
        previous_tail = base + static_cast<std::size_t>(s.tail);
        out.unit_shape.push_back(shape);
        out.start.push_back(out.chain.atoms.size());
    };
    if (hg) {
        const EndGroup& g = *plans.head_group;
        // The head group shares residue 1 with the first unit and the tail group shares d with the
        // last, so a head group, two units and a tail group give residues 1, 1, 2, 2.
        append(g.atoms, 0, g.atoms.atoms.size(), g.shape, head_shape, 1);
    }
    for (std::uint64_t i = 0; i < d; ++i) {
        const std::uint8_t k = makeup.sequence[i];
        const ChainPlan& p = plans.three[k];
        // A single unit between two end groups, or after one, is a middle or
        // last unit; between none it was handled above.
        const std::size_t r = std::min(role_of(i, d, hg, tg), last_role);
        const std::size_t role = role_of(i, d, hg, tg) == only_role ? middle_role : r;
        // The unit's atoms are the slice start[role]..start[role + 1] of the kind's three-unit
        // chain, and its shape index is offset[k] + role.
        append(p.chain, p.start[role], p.start[role + 1], p.shapes[role], offset[k] + static_cast<std::uint32_t>(role),
               i + 1);
    }
    if (tg) {
        const EndGroup& g = *plans.tail_group;
        append(g.atoms, 0, g.atoms.atoms.size(), g.shape, tail_shape, d);
    }
    return out;
}

Result<double> makeup_mass(std::span<const UnitKind> kinds, const ChainMakeup& makeup,
                           const std::optional<EndGroup>& head_group, const std::optional<EndGroup>& tail_group) {
    const std::uint64_t d = makeup.sequence.size();
    // An empty makeup weighs 0 even with end groups, matching the empty plan from compose_chain.
    if (d == 0) return 0.0;
    const bool hg = head_group.has_value(), tg = tail_group.has_value();
    double total = 0.0;
    if (hg) total += mass_of(head_group->atoms.atoms, 0, head_group->atoms.atoms.size());
    if (tg) total += mass_of(tail_group->atoms.atoms, 0, tail_group->atoms.atoms.size());
    if (d == 1 && !hg && !tg) {
        // Reached only without end groups, so total is still 0 and the one-unit chain's mass is
        // the whole answer.
        auto chain = generate_chain(kinds[makeup.sequence[0]].unit, with_degree(kinds[makeup.sequence[0]].params, 1));
        if (!chain) return chain.error();
        return mass_of(chain->atoms, 0, chain->atoms.size());
    }
    // Per kind, the mass of its first, middle and last unit.
    std::vector<std::array<double, 3>> unit_mass(kinds.size(), {-1.0, 0.0, 0.0});
    for (std::uint64_t i = 0; i < d; ++i) {
        const std::uint8_t k = makeup.sequence[i];
        if (unit_mass[k][0] < 0.0) {
            auto chain = generate_chain(kinds[k].unit, with_degree(kinds[k].params, 3));
            if (!chain) return chain.error();
            unit_mass[k] = {0.0, 0.0, 0.0};
            for (const auto& a : chain->atoms) unit_mass[k][a.residue_id - 1] += atom_mass(a);
        }
        const std::size_t role = role_of(i, d, hg, tg);
        total += unit_mass[k][role == only_role ? middle_role : role];
    }
    return total;
}

}  // namespace zelt
