/*
 * Checks ring_bonds and smallest_ring against a brute-force shortest-path reference on molecules
 * reduced to their heavy atoms. heavy_atoms strips the hydrogens, and rings_by_relaxation gives
 * each bond its smallest ring size, or zero when it lies in no ring. The test requires both to
 * agree on which bonds are ring bonds, and on each ring bond's size capped at several limits.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "embed/rings.hpp"
#include "smiles/template.hpp"

using namespace zelt;

namespace {

MoleculeTemplate heavy_atoms(const std::string& smiles) {
    auto m = parse_smiles_with_hydrogens(smiles);
    EXPECT_TRUE(m.ok()) << smiles;
    MoleculeTemplate out;
    if (!m.ok()) return out;
    for (const Atom& a : m->atoms)
        if (a.element != "H") out.atoms.push_back(a);
    for (const Bond& b : m->bonds)
        if (b.i < out.atoms.size() && b.j < out.atoms.size()) out.bonds.push_back(b);
    return out;
}

// Per bond, the smallest ring through it counted by brute force: the
// shortest path between its atoms in the graph without that bond, by
// repeated relaxation of every bond (Bellman-Ford).
std::vector<std::size_t> rings_by_relaxation(const MoleculeTemplate& m) {
    // far marks an unreached atom; n rounds are enough because a shortest path has at most n-1
    // bonds.
    const std::size_t n = m.atoms.size(), far = 1000;
    std::vector<std::size_t> out;
    for (std::size_t b = 0; b < m.bonds.size(); ++b) {
        std::vector<std::size_t> d(n, far);
        d[m.bonds[b].i] = 0;
        for (std::size_t round = 0; round < n; ++round)
            for (std::size_t e = 0; e < m.bonds.size(); ++e) {
                if (e == b) continue;
                const auto i = m.bonds[e].i, j = m.bonds[e].j;
                // Bonds are undirected, so each one relaxes both ways.
                d[j] = std::min(d[j], d[i] + 1);
                d[i] = std::min(d[i], d[j] + 1);
            }
        // Ring size is the path plus the removed bond: in CC1CC1 a ring bond's other path has 2
        // bonds, giving 3.
        out.push_back(d[m.bonds[b].j] == far ? 0 : d[m.bonds[b].j] + 1);
    }
    return out;
}

}  // namespace

TEST(Rings, RingBondsAndSmallestRingsAgreeWithAShortestPathSearch) {
    for (const char* smiles : {"CC1CC1", "C1CC2CC12", "C12C3C4C1C5C2C3C45", "O=C1CCCCCCCCCCCN1",
                               "c1ccc2ccccc2c1", "C1CC1CCC1CCCCCCCCCC1", "c1cc2cc3ccc(cc4ccc(cc5ccc(cc1n2)[nH]5)n4)[nH]3",
                               "CCO", "C1CC1.C1CCCCC1"}) {
        const MoleculeTemplate m = heavy_atoms(smiles);
        const auto expected = rings_by_relaxation(m);
        const auto in_ring = ring_bonds(m.atoms.size(), m.bonds);
        const BondGraph graph(m.atoms.size(), m.bonds, BondGraph::Loops::skip);
        std::vector<std::size_t> dist(m.atoms.size()), queue(m.atoms.size());
        for (std::size_t b = 0; b < m.bonds.size(); ++b) {
            EXPECT_EQ(in_ring[b] != 0, expected[b] != 0) << smiles << " bond " << b;
            if (!in_ring[b]) continue;
            for (const std::size_t limit : {3u, 5u, 8u, 30u}) {
                // smallest_ring is expected to report limit + 1 for a larger ring: a 12-membered
                // ring with limit 8 expects 9.
                const std::size_t want = expected[b] <= limit ? expected[b] : limit + 1;
                EXPECT_EQ(smallest_ring(graph, m.bonds, b, limit, dist, queue), want)
                    << smiles << " bond " << b << " limit " << limit;
            }
        }
    }
}
