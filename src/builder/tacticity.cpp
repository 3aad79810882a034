/*
 * Finds the stereocentres on a repeat unit's backbone and draws the relative hands of a chain's
 * units. backbone_stereocentres searches breadth-first from head to tail over the atoms the chain
 * keeps, leaving out attachment markers ("R") and leaving atoms. It then takes each path atom with
 * four chain bonds and two off-path neighbours, and compares the groups hanging from those
 * neighbours by iterated neighbourhood hashes. check_tacticity refuses a tacticity for a unit
 * where this finds nothing. draw_hands turns a meso probability into a sequence of hands, each
 * dyad keeping or flipping the previous one.
 */
#include "builder/tacticity.hpp"

#include <algorithm>
#include <cmath>
#include <deque>

#include <fmt/format.h>

#include "builder/random_pose.hpp"
#include "core/bond_graph.hpp"
#include "core/records.hpp"

namespace zelt {
namespace {

// Marks an atom the breadth-first search has not reached.
constexpr std::uint64_t none = UINT64_MAX;

// Folds v into h, then scrambles with xor-shifts and multiplications so that small input
// differences spread over all bits; the order of the two arguments matters.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    std::uint64_t z = h ^ (v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2));
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Hashes the symbol byte by byte, with lower-case letters shifted to upper case, so "Cl" and "CL"
// give the same code.
std::uint64_t element_code(const std::string& e) {
    std::uint64_t h = 1469598103934665603ULL;
    for (char ch : e) h = (h ^ static_cast<unsigned char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch)) * 1099511628211ULL;
    return h;
}

bool is_hydrogen_atom(const Atom& a) { return a.element == "H" || a.element == "h"; }

// The atoms of the unit that the chain does not hold at a junction: the
// attachment markers and the leaving atoms.
std::vector<char> junction_atoms(const MoleculeTemplate& unit, const PolymerParams& p) {
    // Indices past the unit's atoms are ignored rather than written.
    std::vector<char> out(unit.atoms.size(), 0);
    for (std::size_t a = 0; a < unit.atoms.size(); ++a) out[a] = unit.atoms[a].element == "R";
    if (p.head_leaving_index && *p.head_leaving_index < out.size()) out[*p.head_leaving_index] = 1;
    if (p.tail_leaving_index && *p.tail_leaving_index < out.size()) out[*p.tail_leaving_index] = 1;
    return out;
}

// A group's signature and its count of non-hydrogen atoms, used to rank the two substituents of a
// centre.
struct Branch {
    std::uint64_t signature = 0;
    std::size_t heavy = 0;
};

// A canonical-enough signature of the group hanging from `root` off the
// atom `centre` (iterated neighbourhood hashes of the group's atoms, bond
// orders counted), and its heavy atoms.
Branch branch_of(const MoleculeTemplate& unit, const BondGraph& graph, const std::vector<char>& skip,
                 std::uint64_t centre, std::uint64_t root) {
    // Collects the group by a breadth-first search from root that never passes through the centre
    // or the skipped atoms.
    const std::size_t n = unit.atoms.size();
    std::vector<char> in(n, 0);
    std::vector<std::uint64_t> members;
    std::deque<std::uint64_t> q{root};
    in[root] = 1;
    while (!q.empty()) {
        const std::uint64_t x = q.front();
        q.pop_front();
        members.push_back(x);
        for (const std::uint32_t y : graph.neighbors(x))
            if (y != centre && !skip[y] && !in[y]) {
                in[y] = 1;
                q.push_back(y);
            }
    }
    std::vector<std::uint64_t> h(n, 0), next(n, 0);
    // Starting labels use each atom's degree in the whole graph, so bonds to skipped atoms and to
    // the centre still count.
    for (const auto a : members) h[a] = mix(element_code(unit.atoms[a].element), graph.degree(a));
    // Sets the root apart so that where the group attaches changes the signature.
    h[root] = mix(h[root], 0xC0FFEEULL);  // the atom bonded to the centre
    std::vector<std::uint64_t> around;
    // Runs one round more than the group has atoms, which is always enough for every atom's label
    // to reach the root.
    for (std::size_t round = 0; round <= members.size(); ++round) {
        for (const auto a : members) {
            around.clear();
            const auto nb = graph.neighbors(a);
            const auto bd = graph.bonds(a);
            for (std::size_t k = 0; k < nb.size(); ++k)
                if (in[nb[k]])
                    around.push_back(mix(h[nb[k]], static_cast<std::uint64_t>(std::llround(unit.bonds[bd[k]].order * 2))));
            // Sorting makes the label independent of the order in which bonds were listed.
            std::sort(around.begin(), around.end());
            std::uint64_t v = h[a];
            for (const auto x : around) v = mix(v, x);
            next[a] = v;
        }
        // Labels are updated only after the round, so each round reads the previous round's labels
        // alone.
        for (const auto a : members) h[a] = next[a];
    }
    Branch b{h[root], 0};
    for (const auto a : members) b.heavy += !is_hydrogen_atom(unit.atoms[a]);
    return b;
}

}  // namespace

// Head defaults to atom 0 and tail to the last atom. The result is empty for an empty unit, an
// out-of-range head or tail, or a tail the search cannot reach.
std::vector<BackboneCentre> backbone_stereocentres(const MoleculeTemplate& unit, const PolymerParams& params) {
    const std::size_t n = unit.atoms.size();
    std::vector<BackboneCentre> out;
    if (n == 0) return out;
    const std::uint64_t head = params.head_index.value_or(0);
    const std::uint64_t tail = params.tail_index.value_or(n - 1);
    if (head >= n || tail >= n) return out;
    const BondGraph graph(n, unit.bonds, BondGraph::Loops::skip);
    const std::vector<char> skip = junction_atoms(unit, params);
    // The backbone: the shortest path from head to tail over the atoms the chain keeps.
    std::vector<std::uint64_t> from(n, none);
    std::deque<std::uint64_t> q{head};
    from[head] = head;
    while (!q.empty()) {
        const std::uint64_t x = q.front();
        q.pop_front();
        for (const std::uint32_t y : graph.neighbors(x))
            if (!skip[y] && from[y] == none) {
                from[y] = x;
                q.push_back(y);
            }
    }
    if (from[tail] == none) return out;
    std::vector<std::uint64_t> path;
    // Follows predecessors back from the tail, then reverses so the head side comes first.
    for (std::uint64_t x = tail;; x = from[x]) {
        path.push_back(x);
        if (x == head) break;
    }
    std::reverse(path.begin(), path.end());
    std::vector<char> on_path(n, 0);
    for (const auto a : path) on_path[a] = 1;
    for (std::size_t j = 0; j < path.size(); ++j) {
        const std::uint64_t c = path[j];
        // Bonds in the chain: the unit's kept neighbours, and the joins.
        std::size_t bonds = (c == head) + (c == tail);
        std::vector<std::uint64_t> off;
        for (const std::uint32_t y : graph.neighbors(c)) {
            if (skip[y]) continue;
            ++bonds;
            // Off-path means not on the path, or on it but not next to this atom in path order (a
            // ring closing back onto the backbone).
            if (!on_path[y] || (y != (j > 0 ? path[j - 1] : none) && y != (j + 1 < path.size() ? path[j + 1] : none)))
                off.push_back(y);
        }
        if (bonds != 4 || off.size() != 2) continue;
        const Branch a = branch_of(unit, graph, skip, c, off[0]);
        const Branch b = branch_of(unit, graph, skip, c, off[1]);
        // Two identical groups, such as two hydrogens or two fluorines, give no stereocentre.
        if (a.signature == b.signature) continue;
        // The heavier group wins, and the larger signature breaks a tie. For example, a methyl (1
        // heavy atom) against a hydrogen (0) picks the methyl.
        const bool first = a.heavy != b.heavy ? a.heavy > b.heavy : a.signature > b.signature;
        out.push_back({c, first ? off[0] : off[1]});
    }
    return out;
}

std::string_view tacticity_name(Tacticity t) {
    switch (t) {
        case Tacticity::Isotactic: return "isotactic";
        case Tacticity::Syndiotactic: return "syndiotactic";
        // Any value other than the two named is reported as atactic.
        default: return "atactic";
    }
}

std::optional<Tacticity> parse_tacticity(std::string_view text) {
    if (text == "isotactic") return Tacticity::Isotactic;
    if (text == "syndiotactic") return Tacticity::Syndiotactic;
    if (text == "atactic") return Tacticity::Atactic;
    return std::nullopt;
}

double meso_probability(Tacticity t, std::optional<double> meso_fraction) {
    switch (t) {
        case Tacticity::Isotactic: return 1.0;
        case Tacticity::Syndiotactic: return 0.0;
        default: return meso_fraction.value_or(0.5);
    }
}

Status check_tacticity_params(const PolymerParams& p) {
    if (p.meso_fraction) {
        if (p.tacticity != Tacticity::Atactic)
            return fail("meso_fraction is the share of meso dyads of an atactic chain: it needs tacticity=\"atactic\"");
        // Written negated so that a NaN fraction is also refused.
        if (!(*p.meso_fraction >= 0.0 && *p.meso_fraction <= 1.0))
            return fail(fmt::format("meso_fraction must lie between 0 and 1, got {}", *p.meso_fraction));
    }
    // Any tacticity that is set, atactic included, needs a random-walk chain.
    if (p.tacticity && p.conformation != ChainConformation::RandomWalk)
        return fail("tacticity applies to chains grown as random walks, not to straight chains (which repeat the "
                    "unit as written)");
    return Ok{};
}

Status check_tacticity(const MoleculeTemplate& unit, const PolymerParams& p) {
    if (auto st = check_tacticity_params(p); !st) return st;
    if (p.tacticity && backbone_stereocentres(unit, p).empty())
        return fail(fmt::format("tacticity \"{}\" needs a repeat unit with a stereocentre on its backbone (as in "
                                "\"*CC(*)C\" or \"*CC(*)c1ccccc1\"); this one has none",
                                tacticity_name(*p.tacticity)));
    return Ok{};
}

void draw_hands(double meso, std::uint64_t degree, std::mt19937_64& rng, std::optional<bool> first,
                std::vector<char>& hands) {
    hands.assign(degree, 0);
    if (degree == 0) return;
    // Without `first`, the top bit of one draw gives hand 0 or 1.
    hands[0] = first ? static_cast<char>(*first) : static_cast<char>(rng() >> 63);
    for (std::uint64_t i = 1; i < degree; ++i) {
        bool same;
        // Fractions of 1 or more, or 0 or less, draw nothing from rng. For example, meso 0 with a
        // first hand of 0 gives 0, 1, 0, 1.
        if (meso >= 1.0)
            same = true;
        else if (meso <= 0.0)
            same = false;
        else
            same = unit_uniform(rng) < meso;
        // A meso dyad keeps the previous hand; a racemo dyad flips it.
        hands[i] = same ? hands[i - 1] : static_cast<char>(!hands[i - 1]);
    }
}

}  // namespace zelt
