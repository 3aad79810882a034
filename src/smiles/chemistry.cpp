/*
 * Checks a parsed SMILES atom graph for chemical sense and returns the first problem as a
 * ReadFailure, or nothing. Check copies the graph's bonds into a flat edge list with bond orders
 * and builds an index of each atom's incident edges. run then works in a fixed order, because each
 * step reads arrays filled by the earlier ones. It records the valences as written and rewrites
 * neutral hypervalent nitrogen and halogen-oxygen forms as charge-separated ones. It checks the
 * valence of organic-subset atoms and derives their implicit hydrogens, and marks ring bonds by
 * bridge finding. Last, for each aromatic ring system, it asks for a perfect matching among the
 * atoms that need a double bond.
 */
#include "smiles/chemistry.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "core/matching.hpp"

namespace zelt::smiles {
namespace {

// RDKit's valence model of an element.
struct Element {
    // Each entry is shifted by the charge before use. The last entry (index count - 1) is the cap
    // that check_valence tests, and a cap of -1 or 0 means no cap. With {2, -1} the default is 2
    // and any higher valence passes; with {-1} the default is negative, so no valence check or
    // implicit hydrogens apply.
    std::array<int, 4> valences;  // allowed valences, lowest first; a final -1: anything higher too
    int count;                    // entries of `valences`
    int outer;                    // outer-shell electrons
    // shifted_charge turns the charge's sign for these elements.
    bool early;                   // left of carbon: a charge counts the other way
};

// By atomic number (0: "*").
constexpr std::array<Element, 119> elements{{
    {{-1}, 1, 0, false}, {{1}, 1, 1, false}, {{0}, 1, 2, false}, {{1}, 1, 1, true},
    {{2}, 1, 2, true}, {{3}, 1, 3, true}, {{4}, 1, 4, false}, {{3}, 1, 5, false},
    {{2}, 1, 6, false}, {{1}, 1, 7, false}, {{0}, 1, 8, false}, {{1}, 1, 1, true},
    {{2, -1}, 2, 2, true}, {{3, 6}, 2, 3, true}, {{4, 6}, 2, 4, false}, {{3, 5, 7}, 3, 5, false},
    {{2, 4, 6}, 3, 6, false}, {{1}, 1, 7, false}, {{0}, 1, 8, false}, {{1}, 1, 1, true},
    {{2, -1}, 2, 2, true}, {{-1}, 1, 3, true}, {{-1}, 1, 4, true}, {{-1}, 1, 5, false},
    {{-1}, 1, 6, false}, {{-1}, 1, 7, false}, {{-1}, 1, 8, false}, {{-1}, 1, 9, false},
    {{-1}, 1, 10, false}, {{-1}, 1, 11, false}, {{-1}, 1, 2, true}, {{3}, 1, 3, true},
    {{4}, 1, 4, true}, {{3, 5, 7}, 3, 5, false}, {{2, 4, 6}, 3, 6, false}, {{1}, 1, 7, false},
    {{0}, 1, 8, false}, {{1}, 1, 1, true}, {{2, -1}, 2, 2, true}, {{-1}, 1, 3, true},
    {{-1}, 1, 4, true}, {{-1}, 1, 5, true}, {{-1}, 1, 6, false}, {{-1}, 1, 7, false},
    {{-1}, 1, 8, false}, {{-1}, 1, 9, false}, {{-1}, 1, 10, false}, {{-1}, 1, 11, false},
    {{-1}, 1, 2, true}, {{3}, 1, 3, true}, {{2, 4}, 2, 4, true}, {{3, 5, 7}, 3, 5, true},
    {{2, 4, 6}, 3, 6, false}, {{1, 3, 5}, 3, 7, false}, {{0, 2, 4, 6}, 4, 8, false}, {{1}, 1, 1, true},
    {{2, -1}, 2, 2, true}, {{-1}, 1, 3, true}, {{-1}, 1, 4, true}, {{-1}, 1, 3, true},
    {{-1}, 1, 4, true}, {{-1}, 1, 5, true}, {{-1}, 1, 6, false}, {{-1}, 1, 7, false},
    {{-1}, 1, 8, false}, {{-1}, 1, 9, false}, {{-1}, 1, 10, false}, {{-1}, 1, 11, false},
    {{-1}, 1, 12, false}, {{-1}, 1, 13, false}, {{-1}, 1, 14, false}, {{-1}, 1, 15, false},
    {{-1}, 1, 4, true}, {{-1}, 1, 5, true}, {{-1}, 1, 6, false}, {{-1}, 1, 7, false},
    {{-1}, 1, 8, false}, {{-1}, 1, 9, false}, {{-1}, 1, 10, false}, {{-1}, 1, 11, false},
    {{-1}, 1, 2, true}, {{3}, 1, 3, true}, {{2, 4}, 2, 4, true}, {{3, 5, 7}, 3, 5, true},
    {{2, 4, 6}, 3, 6, false}, {{1, 3, 5}, 3, 7, false}, {{0}, 1, 8, false}, {{1}, 1, 1, true},
    {{2, -1}, 2, 2, true}, {{-1}, 1, 3, true}, {{-1}, 1, 4, true}, {{-1}, 1, 3, true},
    {{-1}, 1, 4, true}, {{-1}, 1, 5, true}, {{-1}, 1, 6, false}, {{-1}, 1, 7, false},
    {{-1}, 1, 8, false}, {{-1}, 1, 9, false}, {{-1}, 1, 10, false}, {{-1}, 1, 11, false},
    {{-1}, 1, 12, false}, {{-1}, 1, 13, false}, {{-1}, 1, 14, false}, {{-1}, 1, 15, false},
    {{-1}, 1, 2, true}, {{-1}, 1, 2, true}, {{-1}, 1, 2, true}, {{-1}, 1, 2, true},
    {{-1}, 1, 2, true}, {{-1}, 1, 2, true}, {{-1}, 1, 2, true}, {{-1}, 1, 2, true},
    {{-1}, 1, 2, true}, {{-1}, 1, 2, true}, {{-1}, 1, 2, true}, {{-1}, 1, 2, true},
    {{-1}, 1, 2, true}, {{-1}, 1, 2, true}, {{-1}, 1, 2, true},
}};

// Sentinel for "not yet discovered", "no parent edge", "in no ring system" and "not a candidate"
// in the searches below.
constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

enum class Order : std::uint8_t { Single, Double, Triple, Quadruple, Aromatic };

// What a bond adds to the valence of each of its atoms.
double contribution(Order o) {
    // Aromatic bonds count 1.5, so an atom with two aromatic bonds and one written hydrogen sums
    // to 4.0 in explicit_valence.
    switch (o) {
        case Order::Single: return 1.0;
        case Order::Double: return 2.0;
        case Order::Triple: return 3.0;
        case Order::Quadruple: return 4.0;
        case Order::Aromatic: return 1.5;
    }
    // Only reached by a value outside the enumerators.
    return 1.0;
}

struct Edge {
    std::size_t a, b;
    Order order;
    // Set only by find_ring_bonds; until then every edge reads false.
    bool ring = false;  // on a cycle of the graph (not a bridge)
    // Assumes v is one of the two ends; any other atom gets a back.
    std::size_t other(std::size_t v) const { return v == a ? b : a; }
};

// "4", "3 or 5", "2, 4 or 6"
std::string allowed(const Element& el) {
    std::string out;
    int shown = 0;
    // Counts only the leading non-negative valences, so {2, -1} shows "2" and {-1} shows an empty
    // string.
    for (int k = 0; k < el.count && el.valences[k] >= 0; ++k) ++shown;
    // For {2, 4, 6}: k = 1 adds ", ", k = 2 is the last one and adds " or ", giving "2, 4 or 6".
    for (int k = 0; k < shown; ++k) {
        if (k > 0) out += k + 1 == shown ? " or " : ", ";
        out += std::to_string(el.valences[k]);
    }
    return out;
}

class Check {
public:
    // "*" atoms get atomic number 0. Only aromatic or bracket atoms with a lower-case first letter
    // count as aromatic by their symbol.
    Check(std::string_view text, const AtomGraph& graph) : text_(text), graph_(graph), n_(graph.atoms.size()) {
        z_.resize(n_);
        flag_.resize(n_);
        charge_.resize(n_);
        for (std::size_t i = 0; i < n_; ++i) {
            const GraphAtom& a = graph.atoms[i];
            z_[i] = a.kind == AtomKind::Star ? 0u : atomic_number(a.symbol);
            flag_[i] = (a.kind == AtomKind::Aromatic || a.kind == AtomKind::Bracket) && !a.symbol.empty() &&
                       a.symbol[0] >= 'a' && a.symbol[0] <= 'z';
            charge_[i] = a.charge;
        }
        // A bond is kept only from its lower-numbered end, so a bond listed at both of its atoms
        // becomes one edge.
        for (std::size_t j = 0; j < n_; ++j)
            for (const GraphBond& b : graph.atoms[j].bonds)
                if (j < b.partner) edges_.push_back({j, b.partner, order_of(j, b)});
        // Incident edges of each atom, in the order written.
        first_.assign(n_ + 1, 0);
        // Counting sort into compressed rows: first_[i + 1] first holds atom i's degree, and the
        // prefix sum turns these into offsets. For edges (0,1) and (1,2) the counts [0,1,2,1]
        // become [0,1,3,4].
        for (const Edge& e : edges_) {
            ++first_[e.a + 1];
            ++first_[e.b + 1];
        }
        for (std::size_t i = 0; i < n_; ++i) first_[i + 1] += first_[i];
        incident_.resize(2 * edges_.size());
        // Write cursors, one per atom, starting at each atom's offset.
        std::vector<std::size_t> fill(first_.begin(), first_.end() - 1);
        for (std::size_t e = 0; e < edges_.size(); ++e) {
            incident_[fill[edges_[e].a]++] = e;
            incident_[fill[edges_[e].b]++] = e;
        }
    }

    std::optional<ReadFailure> run() {
        written_.resize(n_);
        // Taken before cleanup, so that messages quote the valence as the user wrote it.
        for (std::size_t i = 0; i < n_; ++i) written_[i] = explicit_valence(i, aromatic_atom(i));
        // cleanup changes bond orders and charges, so every valence computed after it sees the
        // rewritten form.
        cleanup();
        valence_.resize(n_);
        implicit_.resize(n_);
        for (std::size_t i = 0; i < n_; ++i) {
            // Atoms with atomic number 0 ("*") are never valence-checked; their implicit_ stays 0.
            if (z_[i] == 0) continue;
            if (auto f = check_valence(i)) return f;
        }
        // Runs after cleanup; cleanup changes bond orders only, never which atoms are bonded.
        find_ring_bonds();
        for (std::size_t i = 0; i < n_; ++i)
            if (flag_[i] && !in_ring(i))
                return failure(FailureKind::Aromaticity, i,
                               fmt::format("aromatic atom {} is not in a ring: lower-case symbols are for atoms of "
                                           "aromatic rings",
                                           atom_here(i)));
        // Needs valence_ and implicit_ from the loop above and the ring marks from
        // find_ring_bonds.
        return check_kekule_forms();
    }

private:
    Order order_of(std::size_t j, const GraphBond& b) const {
        // Written nothing, "/" or "\" between two aromatic atoms: an aromatic bond.
        switch (b.kind) {
            case BondKind::Elided:
            case BondKind::Up:
            // Uses flag_, so the constructor must fill flag_ for every atom before building edges.
            case BondKind::Down: return flag_[j] && flag_[b.partner] ? Order::Aromatic : Order::Single;
            case BondKind::Double: return Order::Double;
            case BondKind::Triple: return Order::Triple;
            case BondKind::Quadruple: return Order::Quadruple;
            case BondKind::Aromatic: return Order::Aromatic;
            case BondKind::Single: return Order::Single;
        }
        return Order::Single;
    }

    // Compressed-row view: atom i's incident edge indices are incident_[first_[i]] up to
    // incident_[first_[i + 1]].
    std::size_t degree(std::size_t i) const { return first_[i + 1] - first_[i]; }
    const std::size_t* begin(std::size_t i) const { return incident_.data() + first_[i]; }
    const std::size_t* end(std::size_t i) const { return incident_.data() + first_[i + 1]; }

    bool bracket(std::size_t i) const { return graph_.atoms[i].kind == AtomKind::Bracket; }
    int hydrogens(std::size_t i) const { return static_cast<int>(graph_.atoms[i].hydrogens); }

    bool has_aromatic_bond(std::size_t i) const {
        for (auto e = begin(i); e != end(i); ++e)
            if (edges_[*e].order == Order::Aromatic) return true;
        return false;
    }
    // Aromatic by its symbol or by a bond.
    bool aromatic_atom(std::size_t i) const { return flag_[i] || has_aromatic_bond(i); }

    // The charge as it shifts the default valence: its sign turned for
    // elements left of carbon, and a positive carbon counted as negative.
    int shifted_charge(std::size_t i) const {
        // Example: carbon with charge +1 gives -1, lowering its default valence 4 to 3; an early
        // element with charge -1 gives +1, raising its default by one.
        int c = charge_[i];
        if (elements[z_[i]].early) c = -c;
        if (z_[i] == 6 && c > 0) c = -c;
        return c;
    }

    // Bond orders plus written hydrogens; for an aromatic atom above its
    // default valence, rounded down to an allowed valence within 1.5.
    int explicit_valence(std::size_t i, bool aromatic) const {
        // Written hydrogens count for bracket atoms; for other atoms the count is read as stored
        // in the graph.
        double accum = hydrogens(i);
        for (auto e = begin(i); e != end(i); ++e) accum += contribution(edges_[*e].order);
        const Element& el = elements[z_[i]];
        const int chr = shifted_charge(i);
        const int dv = el.valences[0];
        // Example: an aromatic atom with valences {3, 5, 7}, no charge and three aromatic bonds
        // sums to 4.5. The loop settles on pval 3, since 5 exceeds 4.5, and 4.5 - 3 = 1.5 is
        // within reach, so the valence becomes 3.
        if (aromatic && dv >= 0 && dv + chr >= 0 && accum > dv + chr) {
            int pval = dv + chr;
            for (int k = 0; k < el.count; ++k) {
                if (el.valences[k] == -1) break;
                const int v = el.valences[k] + chr;
                if (v > accum) break;
                pval = v;
            }
            if (accum - pval <= 1.5) accum = pval;
        }
        accum += 0.1;  // x.5 rounds up
        // The cap keeps the conversion to int in range.
        return static_cast<int>(std::round(std::min(accum, 1e9)));
    }

    // Neutral hypervalent forms written without charges become the
    // charge-separated ones that they stand for.
    void cleanup() {
        std::vector<std::size_t> nitrogens;
        for (std::size_t i = 0; i < n_; ++i) {
            // Neutral nitrogen with explicit valence 5, for example the N of a nitro group written
            // N(=O)=O.
            if (z_[i] != 7 || charge_[i] != 0 || explicit_valence(i, has_aromatic_bond(i)) != 5) continue;
            nitrogens.push_back(i);
            for (auto e = begin(i); e != end(i); ++e) {
                Edge& b = edges_[*e];
                const std::size_t o = b.other(i);
                // Only the first neutral double-bonded oxygen is rewritten per nitrogen, so
                // N(=O)=O becomes [N+](=O)[O-] with valence 4.
                if (z_[o] == 8 && charge_[o] == 0 && b.order == Order::Double) {  // N(=O) -> [N+][O-]
                    b.order = Order::Single;
                    charge_[i] = 1;
                    charge_[o] = -1;
                    break;
                }
            }
        }
        // A second pass over the same nitrogens, including those just charged above; it needs a
        // neutral triple-bonded nitrogen partner and sets this atom's charge to +1.
        for (const std::size_t i : nitrogens)
            for (auto e = begin(i); e != end(i); ++e) {
                Edge& b = edges_[*e];
                const std::size_t o = b.other(i);
                if (z_[o] == 7 && charge_[o] == 0 && b.order == Order::Triple) {  // N#N -> [N+]=[N-]
                    b.order = Order::Double;
                    charge_[i] = 1;
                    charge_[o] = -1;
                    break;
                }
            }
        for (std::size_t i = 0; i < n_; ++i) {
            // Atomic numbers 17, 35 and 53, the halogens from chlorine to iodine.
            if (z_[i] != 17 && z_[i] != 35 && z_[i] != 53) continue;
            const int ev = explicit_valence(i, aromatic_atom(i));
            if (charge_[i] != 0 || (ev != 3 && ev != 5 && ev != 7)) continue;
            bool oxygens = true;
            // An atom with no bonds keeps oxygens true, and its charge then stays 0.
            for (auto e = begin(i); e != end(i) && oxygens; ++e) oxygens = z_[edges_[*e].other(i)] == 8;
            if (!oxygens) continue;
            int charge = 0;
            // Every double bond to oxygen becomes single. For example, a halogen with three =O and
            // one -O (valence 7) ends with charge +3 and three O- atoms.
            for (auto e = begin(i); e != end(i); ++e) {  // X(=O) -> [X+][O-]
                Edge& b = edges_[*e];
                if (b.order != Order::Double) continue;
                b.order = Order::Single;
                charge_[b.other(i)] = -1;
                ++charge;
            }
            charge_[i] = charge;
        }
    }

    std::optional<ReadFailure> check_valence(std::size_t i) {
        const Element& el = elements[z_[i]];
        const bool aromatic = aromatic_atom(i);
        const int ev = explicit_valence(i, aromatic);
        valence_[i] = ev;
        // A bracket atom states its element, hydrogens and charge as meant
        // ("F[Cl](F)F", "[OH2][Fe+2]..."): only organic-subset atoms are held
        // to their element's valences, and only they take hydrogens.
        if (bracket(i)) return std::nullopt;
        // The charge is that of a charge-separated rewriting, if any.
        const int max = el.valences[el.count - 1];
        // Elements with four or more outer electrons lose valence to a positive charge; the others
        // gain. For example, [N+] with four bonds gives 4 - 1 = 3, within a cap of 5.
        const int effective = el.outer >= 4 ? ev - charge_[i] : ev + charge_[i];
        if (max > 0 && effective > max)
            return failure(FailureKind::Valence, i,
                           fmt::format("{} has valence {}, more than {} allows ({})", atom_here(i), written_[i],
                                       element_name(i), allowed(el)));
        const int dv = el.valences[0];
        if (dv < 0) return std::nullopt;
        const int chg = shifted_charge(i);
        if (aromatic) {
            // Example: aromatic carbon with two aromatic bonds has valence 3, default 4, so it
            // takes one implicit hydrogen.
            if (ev <= dv + chg) {
                implicit_[i] = dv + chg - ev;
                return std::nullopt;
            }
            // An aromatic atom above its default passes only by exactly matching a positive
            // allowed valence shifted by the charge.
            for (int k = 0; k < el.count && el.valences[k] > 0; ++k)
                if (ev == el.valences[k] + chg) return std::nullopt;
            return failure(FailureKind::Valence, i,
                           fmt::format("{} has valence {}, which an aromatic {} cannot have ({})", atom_here(i), ev,
                                       element_name(i), allowed(el)));
        }
        // Takes the lowest allowed valence at or above ev. Sulfur-like {2, 4, 6} with valence 3
        // picks 4 and one hydrogen; if none fits, implicit_ stays 0 without failure.
        for (int k = 0; k < el.count && el.valences[k] >= 0; ++k)
            if (ev <= el.valences[k] + chg) {
                implicit_[i] = el.valences[k] + chg - ev;
                break;
            }
        return std::nullopt;
    }

    // Bonds on a cycle: every edge that is not a bridge (an explicit-stack
    // depth-first search, so that long chains cannot exhaust the call stack).
    // An edge that closes a cycle in the search is a ring bond; an edge of
    // the search tree is one when the subtree below it reaches above it.
    void find_ring_bonds() {
        for (Edge& e : edges_) e.ring = true;
        std::vector<std::size_t> disc(n_, none), low(n_, 0), parent_edge(n_, none);
        std::vector<std::pair<std::size_t, std::size_t>> stack;  // atom, next incident edge
        std::size_t time = 0;
        for (std::size_t r = 0; r < n_; ++r) {
            if (disc[r] != none) continue;
            disc[r] = low[r] = time++;
            stack.push_back({r, 0});
            while (!stack.empty()) {
                const std::size_t v = stack.back().first;
                // The pair's second member is the offset of the next incident edge to try, so a
                // frame resumes where it left off after its child is finished.
                if (stack.back().second < degree(v)) {
                    const std::size_t e = incident_[first_[v] + stack.back().second++];
                    // Skips the tree edge by its index rather than by the neighbouring atom.
                    if (e == parent_edge[v]) continue;
                    const std::size_t w = edges_[e].other(v);
                    if (disc[w] == none) {
                        parent_edge[w] = e;
                        disc[w] = low[w] = time++;
                        stack.push_back({w, 0});
                    } else {
                        // Already discovered: a back edge lowers low[v] to w's discovery time. A
                        // finished descendant has a later time and changes nothing.
                        low[v] = std::min(low[v], disc[w]);
                    }
                    continue;
                }
                // All edges of v are done: pass its low to the parent, and mark the tree edge. In
                // the triangle 0-1-2, the edge 2-0 gives low[2] = 0, so edges 1-2 and 0-1 are both
                // ring bonds. In the chain 0-1, low[1] = 1 > disc[0], so 0-1 is a bridge.
                stack.pop_back();
                if (parent_edge[v] == none) continue;
                const std::size_t p = edges_[parent_edge[v]].other(v);
                low[p] = std::min(low[p], low[v]);
                edges_[parent_edge[v]].ring = low[v] <= disc[p];
            }
        }
    }

    // An atom is in a ring when any of its bonds is a ring bond.
    bool in_ring(std::size_t i) const {
        for (auto e = begin(i); e != end(i); ++e)
            if (edges_[*e].ring) return true;
        return false;
    }

    // Whether the atom of an aromatic system needs a double bond within it.
    bool needs_double_bond(std::size_t i) const {
        const Element& el = elements[z_[i]];
        int sbo = 0;
        for (auto e = begin(i); e != end(i); ++e) {
            const Order o = edges_[*e].order;
            // Aromatic bonds count 1 here, not 1.5, so sbo is the valence with every aromatic bond
            // taken as single.
            sbo += o == Order::Aromatic ? 1 : static_cast<int>(std::lround(contribution(o)));
        }
        const int implicit = bracket(i) ? 0 : implicit_[i];
        sbo += hydrogens(i) + implicit;
        const int chg = shifted_charge(i);
        int dv = el.valences[0] + chg;
        const int tbo = valence_[i] + implicit;
        // While the total valence exceeds the current default, move on to the next positive
        // allowed valence.
        for (int k = 1; tbo > dv && k < el.count && el.valences[k] > 0; ++k) dv = el.valences[k] + chg;
        // The degree counts bonded atoms only, not written hydrogens.
        const auto total_degree = static_cast<long>(degree(i)) + implicit;
        if (total_degree >= dv) return false;
        // A lower-case "n" with two aromatic bonds has sbo 2, dv 3 and degree 2 < 3, so it needs a
        // double bond. A bracket [nH] has sbo 3, so neither condition holds and it does not.
        return dv == sbo + 1 || (bracket(i) && dv == sbo + 2);
    }

    std::optional<ReadFailure> check_kekule_forms() {
        // Ring systems: atoms joined by ring bonds.
        std::vector<std::size_t> system(n_, none);
        std::vector<std::size_t> members, queue;
        std::vector<std::size_t> local(n_, none);
        for (std::size_t r = 0; r < n_; ++r) {
            if (system[r] != none || !in_ring(r)) continue;
            members.clear();
            queue.assign(1, r);
            system[r] = r;
            for (std::size_t q = 0; q < queue.size(); ++q) {
                const std::size_t v = queue[q];
                members.push_back(v);
                for (auto e = begin(v); e != end(v); ++e) {
                    if (!edges_[*e].ring) continue;
                    const std::size_t w = edges_[*e].other(v);
                    if (system[w] == none) {
                        system[w] = r;
                        queue.push_back(w);
                    }
                }
            }
            bool star = false, aromatic = false;
            for (const std::size_t v : members) {
                star = star || z_[v] == 0;
                aromatic = aromatic || aromatic_atom(v);
            }
            // A "*" may stand for an atom with or without a double bond.
            if (star || !aromatic) continue;
            std::vector<std::size_t> candidates;
            for (const std::size_t v : members)
                if (aromatic_atom(v) && needs_double_bond(v)) {
                    local[v] = candidates.size();
                    candidates.push_back(v);
                }
            std::vector<std::vector<std::size_t>> adjacency(candidates.size());
            for (std::size_t k = 0; k < candidates.size(); ++k) {
                const std::size_t v = candidates[k];
                for (auto e = begin(v); e != end(v); ++e) {
                    const Edge& b = edges_[*e];
                    const std::size_t w = b.other(v);
                    // Matching edges are only aromatic ring bonds between two candidates.
                    if (b.ring && b.order == Order::Aromatic && local[w] != none) adjacency[k].push_back(local[w]);
                }
            }
            // A returned index is reported as a candidate left without a double bond.
            const auto left = unmatched_vertex(adjacency);
            // local is shared between systems, so it is reset before the next one.
            for (const std::size_t v : candidates) local[v] = none;
            if (left) return no_kekule_form(members, candidates, candidates[*left]);
        }
        return std::nullopt;
    }

    ReadFailure no_kekule_form(const std::vector<std::size_t>& members, const std::vector<std::size_t>& candidates,
                               std::size_t left) const {
        std::vector<std::size_t> aromatic;
        for (const std::size_t v : members)
            if (aromatic_atom(v)) aromatic.push_back(v);
        std::sort(aromatic.begin(), aromatic.end());
        std::string where;
        // Sorted atom indices, at most 12 shown. With 14 atoms, twelve are joined by ", " and "
        // and 2 more" follows; " and " comes before the last entry only when all are shown.
        const std::size_t shown = std::min<std::size_t>(aromatic.size(), 12);
        for (std::size_t k = 0; k < shown; ++k) {
            if (k > 0) where += k + 1 == aromatic.size() ? " and " : ", ";
            where += std::to_string(position(aromatic[k]));
        }
        if (shown < aromatic.size()) where += fmt::format(" and {} more", aromatic.size() - shown);
        std::string hint;
        // The hint appears when any candidate is a lower-case "n" written outside brackets.
        for (const std::size_t v : candidates)
            if (graph_.atoms[v].kind == AtomKind::Aromatic && graph_.atoms[v].symbol == "n") {
                hint = "; an aromatic nitrogen that carries a hydrogen is written [nH], as in c1cc[nH]c1";
                break;
            }
        return failure(FailureKind::Aromaticity, left,
                       fmt::format("no Kekulé form: the aromatic atoms at positions {} cannot be given alternating "
                                   "single and double bonds ({} is left without a double bond){}",
                                   where, atom_here(left), hint));
    }

    // Turns the atom's byte offset into a character position in text_.
    std::size_t position(std::size_t i) const { return character_position(text_, graph_.atoms[i].offset); }
    std::string atom_here(std::size_t i) const {
        const GraphAtom& a = graph_.atoms[i];
        return fmt::format("'{}' at position {}", text_.substr(a.offset, a.length), position(i));
    }
    std::string element_name(std::size_t i) const {
        std::string s = graph_.atoms[i].symbol;
        // Upper-cases a lower-case first letter, so "c" is named "C".
        if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
        return s;
    }
    ReadFailure failure(FailureKind kind, std::size_t i, std::string description) const {
        return ReadFailure{kind, position(i), std::move(description)};
    }

    std::string_view text_;
    const AtomGraph& graph_;
    std::size_t n_;
    std::vector<unsigned> z_;
    std::vector<char> flag_;  // aromatic by its symbol
    std::vector<int> charge_;
    std::vector<Edge> edges_;
    // Compressed-row index of each atom's incident edges; see the constructor.
    std::vector<std::size_t> first_, incident_;
    std::vector<int> written_;   // valence as written, before the charge-separated rewriting
    std::vector<int> valence_;   // explicit valence after it
    std::vector<int> implicit_;  // hydrogens of organic-subset atoms
};


}  // namespace

// mate is filled by the matching and then dropped; only the unmatched vertex is returned.
std::optional<std::size_t> unmatched_vertex(const std::vector<std::vector<std::size_t>>& adjacency) {
    std::vector<std::size_t> mate;
    return perfect_matching(adjacency, mate);
}

// Check keeps text and graph by reference, so both are read only during this call.
std::optional<ReadFailure> check_chemistry(std::string_view text, const AtomGraph& graph) {
    return Check(text, graph).run();
}

}  // namespace zelt::smiles
