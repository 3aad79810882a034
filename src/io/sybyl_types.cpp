/*
 * Assigns SYBYL atom and bond types. It first keeps only the bonds joining two distinct listed
 * atoms, builds a bond graph from them and tallies each atom's bond orders and neighbours. The
 * force field's hybridization perception is consulted only where the bonds leave the geometry
 * open. Atom types are chosen per element by rules tried in a fixed order. A second pass rewrites
 * as "1" the aromatic bonds of any ring N.pl3 that lies in no five-membered aromatic ring.
 */
#include "io/sybyl_types.hpp"

#include <cmath>
#include <string_view>

#include "core/bond_graph.hpp"
#include "core/elements.hpp"
#include "core/text.hpp"
#include "forcefield/typing.hpp"

namespace zelt {
namespace {

namespace ff = forcefield;

enum class Order { single, aromatic, double_, triple, other };

Order order_of(double o) {
    // Orders within 0.1 of 1, 1.5, 2 or 3 are classed. For example, 1.45 is aromatic, while 1.25
    // is other and is written "1".
    if (std::abs(o - 1.0) < 0.1) return Order::single;
    if (std::abs(o - 1.5) < 0.1) return Order::aromatic;
    if (std::abs(o - 2.0) < 0.1) return Order::double_;
    if (std::abs(o - 3.0) < 0.1) return Order::triple;
    return Order::other;
}

// What the rules ask of an atom's bonds.
struct Tally {
    unsigned degree = 0;
    unsigned aromatic = 0;       // aromatic bonds
    unsigned ring_aromatic = 0;  // aromatic bonds to atoms of two or more neighbours
    unsigned doubles = 0;
    unsigned triples = 0;
    unsigned terminal_oxygens = 0;  // oxygen neighbours without other bonds
};

const char* bond_type(double order) {
    switch (order_of(order)) {
    case Order::aromatic: return "ar";
    case Order::double_: return "2";
    case Order::triple: return "3";
    default: return "1";
    }
}

std::string written_symbol(const Atom& a) {
    const ElementInfo* e = find_element(a.element);
    // When the element text names no element, text::one_word turns it into a single word, with
    // "Du" as its fallback argument.
    if (!e) return text::one_word(a.element, "Du");  // SYBYL's dummy atom for no element
    std::string s(e->symbol);
    // Each character after the first is shifted by the distance from 'A' to 'a', which lowers an
    // upper-case letter.
    for (std::size_t k = 1; k < s.size(); ++k) s[k] = static_cast<char>(s[k] - 'A' + 'a');
    return s;
}

}  // namespace

SybylTypes sybyl_types(std::span<const Atom> atoms, std::span<const Bond> all_bonds) {
    const std::size_t n = atoms.size();
    std::vector<Bond> bonds;
    std::vector<std::size_t> position;  // of each kept bond in `all_bonds`
    bonds.reserve(all_bonds.size());
    position.reserve(all_bonds.size());
    for (std::size_t k = 0; k < all_bonds.size(); ++k) {
        const Bond& b = all_bonds[k];
        // Out-of-range and self bonds are dropped only for typing. position keeps each kept bond's
        // input index so the second pass can address result.bonds, which covers every input bond.
        if (b.i < n && b.j < n && b.i != b.j) {
            bonds.push_back(b);
            position.push_back(k);
        }
    }
    const BondGraph graph(n, bonds);
    std::vector<std::uint32_t> z(n);
    for (std::size_t a = 0; a < n; ++a) z[a] = atomic_number(atoms[a].element);

    // The force field's hybridization, for trigonal atoms without a multiple bond.
    std::vector<ff::Atom> engine_atoms(n);
    for (std::size_t a = 0; a < n; ++a) engine_atoms[a] = ff::Atom::make(z[a], atoms[a].position, atoms[a].formal_charge);
    std::vector<ff::Bond> engine_bonds;
    engine_bonds.reserve(bonds.size());
    for (const Bond& b : bonds) engine_bonds.push_back({b.i, b.j, static_cast<float>(b.order)});
    // If perception fails, typing is empty and trigonal is false for every atom, so those atoms
    // fall through to the sp3 types.
    auto typing = ff::perceive_types(engine_atoms, engine_bonds);
    const auto trigonal = [&](std::size_t a) {
        return typing && (*typing)[a].hybridization == ff::Hybridization::sp2;
    };

    std::vector<Tally> tally(n);
    for (std::size_t a = 0; a < n; ++a) {
        Tally& t = tally[a];
        const auto nbrs = graph.neighbors(a);
        const auto nbr_bonds = graph.bonds(a);
        t.degree = static_cast<unsigned>(nbrs.size());
        for (std::size_t k = 0; k < nbrs.size(); ++k) {
            const Order o = order_of(bonds[nbr_bonds[k]].order);
            t.aromatic += o == Order::aromatic;
            // An aromatic bond counts as a ring bond only when the neighbour has two or more
            // bonds, so an aromatic bond to a terminal atom does not alone make an atom C.ar or
            // N.ar.
            t.ring_aromatic += o == Order::aromatic && graph.degree(nbrs[k]) >= 2;
            t.doubles += o == Order::double_;
            t.triples += o == Order::triple;
            // Terminal oxygens are counted whatever their bond order, so the sulfur rules see both
            // S=O and S-O.
            t.terminal_oxygens += z[nbrs[k]] == 8 && graph.degree(nbrs[k]) == 1;
        }
    }
    // The neighbour list and bond list of atom a are read in step: graph.bonds(a)[k] is taken as
    // the bond to graph.neighbors(a)[k].
    const auto bond_order = [&](std::size_t a, std::size_t k) { return order_of(bonds[graph.bonds(a)[k]].order); };

    // A carbon's double bond to an oxygen without other bonds: a carbonyl.
    const auto is_carbonyl_carbon = [&](std::size_t c) {
        if (z[c] != 6) return false;
        const auto nbrs = graph.neighbors(c);
        for (std::size_t k = 0; k < nbrs.size(); ++k)
            if (z[nbrs[k]] == 8 && graph.degree(nbrs[k]) == 1 && bond_order(c, k) == Order::double_) return true;
        return false;
    };
    // The centre of a guanidinium or amidinium group.
    const auto is_cation_centre = [&](std::size_t c) {
        // A carbon with two or more ring-aromatic bonds is excluded, so it is typed C.ar instead.
        if (z[c] != 6 || tally[c].degree != 3 || tally[c].ring_aromatic >= 2) return false;
        unsigned nitrogens = 0;
        bool charged_double = false;
        const auto nbrs = graph.neighbors(c);
        for (std::size_t k = 0; k < nbrs.size(); ++k) {
            if (z[nbrs[k]] != 7) continue;
            ++nitrogens;
            charged_double = charged_double || (bond_order(c, k) == Order::double_ && atoms[nbrs[k]].formal_charge == 1 &&
                                                graph.degree(nbrs[k]) == 3);
        }
        // Guanidinium, for example, has three nitrogen neighbours, one of them N+ with three bonds
        // and double-bonded to the carbon, so the test is true.
        return charged_double && nitrogens >= 2;
    };
    // The two terminal oxygens of a carboxylate: one single bond and one
    // double bond carrying one negative charge between them, or two
    // aromatic bonds. (Phosphates keep O.2 and O.3: RDKit 2022.09, Debian 12's,
    // refuses a file with O.co2 on phosphorus, and their bonds give their
    // charges.)
    const auto has_co2_pair = [&](std::size_t x) {
        // The carboxyl carbon must have exactly three neighbours, two of which are oxygens with no
        // other bond.
        if (z[x] != 6 || tally[x].degree != 3) return false;
        if (tally[x].terminal_oxygens != 2) return false;
        int charge = 0;
        unsigned singles = 0, doubles = 0, aromatics = 0;
        const auto nbrs = graph.neighbors(x);
        for (std::size_t k = 0; k < nbrs.size(); ++k) {
            if (z[nbrs[k]] != 8 || graph.degree(nbrs[k]) != 1) continue;
            // charge sums the formal charges of the terminal oxygens only.
            charge += atoms[nbrs[k]].formal_charge;
            const Order o = bond_order(x, k);
            singles += o == Order::single;
            doubles += o == Order::double_;
            aromatics += o == Order::aromatic;
        }
        // Two aromatic bonds are how MOL2 files draw a carboxylate; their
        // formal charges, which MOL2 does not carry, may be missing.
        return (charge == -1 && singles == 1 && doubles == 1) || aromatics == 2;
    };

    SybylTypes result;
    std::vector<std::string>& out = result.atoms;
    out.resize(n);
    for (std::size_t a = 0; a < n; ++a) {
        const Tally& t = tally[a];
        const int charge = atoms[a].formal_charge;
        const bool ring_aromatic = t.ring_aromatic >= 2;
        std::string_view type;  // empty: the element's symbol
        switch (z[a]) {
        case 1: type = "H"; break;
        case 6:
            // The first matching rule wins. A carbon with a triple bond and fewer than two
            // ring-aromatic bonds is C.1. One double bond gives C.2. All single bonds without sp2
            // perception give C.3.
            if (is_cation_centre(a)) type = "C.cat";
            else if (ring_aromatic) type = "C.ar";
            else if (t.triples > 0 || t.doubles >= 2) type = "C.1";
            else if (t.doubles == 1 || t.aromatic > 0 || trigonal(a)) type = "C.2";
            else type = "C.3";
            break;
        case 7: {
            const bool all_single = t.doubles == 0 && t.triples == 0 && t.aromatic == 0;
            bool amide = false;
            // The amide test runs only for a neutral nitrogen with at most three neighbours and
            // single bonds only. Any neighbour that is a carbonyl carbon makes it N.am.
            if (all_single && charge == 0 && t.degree <= 3)
                for (const auto nbr : graph.neighbors(a)) amide = amide || is_carbonyl_carbon(nbr);
            // Four single bonds give N.4 before any ring or charge rule is tried.
            if (t.degree == 4 && all_single) type = "N.4";
            else if (ring_aromatic) type = (t.degree == 2 || charge > 0) ? "N.ar" : "N.pl3";
            else if (t.triples > 0 || t.doubles >= 2) type = "N.1";
            else if (t.doubles == 1 || t.aromatic > 0) type = t.degree == 3 ? "N.pl3" : "N.2";
            else if (amide) type = "N.am";
            else if (t.degree == 3 && charge == 0 && trigonal(a)) type = "N.pl3";
            else type = "N.3";
            break;
        }
        case 8: {
            bool co2 = false;
            // Only a terminal oxygen can be a carboxylate oxygen, so the pair test runs on its
            // single neighbour.
            if (t.degree == 1) co2 = has_co2_pair(graph.neighbors(a)[0]);
            if (co2) type = "O.co2";
            else if (t.doubles > 0 || t.aromatic > 0) type = "O.2";
            else type = "O.3";
            break;
        }
        // Phosphorus is P.3 whatever its bonds.
        case 15: type = "P.3"; break;
        case 16:
            if (t.degree == 4 && t.terminal_oxygens >= 2) type = "S.O2";
            else if (t.degree == 3 && t.terminal_oxygens == 1) type = "S.O";
            else if (t.doubles > 0 || t.aromatic > 0) type = "S.2";
            else type = "S.3";
            break;
        default: break;
        }
        // An empty type (every element without a rule here) is written as the element's symbol.
        out[a] = type.empty() ? written_symbol(atoms[a]) : std::string(type);
    }

    // Bond types; the aromatic bonds of a ring N.pl3 outside five-membered rings single.
    result.bonds.resize(all_bonds.size());
    // Every input bond first gets the type of its order, including bonds left out of the atom
    // typing.
    for (std::size_t k = 0; k < all_bonds.size(); ++k) result.bonds[k] = bond_type(all_bonds[k].order);
    const auto aromatic_bond = [&](std::size_t a, std::size_t k) { return bond_order(a, k) == Order::aromatic; };
    // Whether atoms u and v (both aromatic neighbours of `a`) close a ring
    // a-u-x-y-v of aromatic bonds.
    const auto closes_five = [&](std::size_t a, std::size_t u, std::size_t v) {
        const auto un = graph.neighbors(u);
        for (std::size_t p = 0; p < un.size(); ++p) {
            const std::size_t x = un[p];
            // The walk a-u-x-y-v uses aromatic bonds only. x must differ from a and v, and y from
            // a and u, so the path closes a genuine five-atom ring.
            if (x == a || x == v || !aromatic_bond(u, p)) continue;
            const auto xn = graph.neighbors(x);
            for (std::size_t q = 0; q < xn.size(); ++q) {
                const std::size_t y = xn[q];
                if (y == a || y == u || !aromatic_bond(x, q)) continue;
                const auto yn = graph.neighbors(y);
                for (std::size_t r = 0; r < yn.size(); ++r)
                    if (yn[r] == v && aromatic_bond(y, r)) return true;
            }
        }
        return false;
    };
    for (std::size_t a = 0; a < n; ++a) {
        // Only nitrogens typed N.pl3 with at least two ring-aromatic bonds are candidates.
        if (z[a] != 7 || out[a] != "N.pl3" || tally[a].ring_aromatic < 2) continue;
        const auto nbrs = graph.neighbors(a);
        bool in_five = false;
        for (std::size_t p = 0; p < nbrs.size() && !in_five; ++p)
            for (std::size_t q = p + 1; q < nbrs.size() && !in_five; ++q)
                in_five = aromatic_bond(a, p) && aromatic_bond(a, q) && closes_five(a, nbrs[p], nbrs[q]);
        // A nitrogen in some five-membered aromatic ring, as in pyrrole or imidazole, keeps its
        // aromatic bonds.
        if (in_five) continue;
        for (std::size_t p = 0; p < nbrs.size(); ++p)
            if (aromatic_bond(a, p)) result.bonds[position[graph.bonds(a)[p]]] = "1";
    }
    return result;
}

}  // namespace zelt
