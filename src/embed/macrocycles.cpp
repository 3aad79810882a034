/*
 * Reports whether conjugated bonds close a large ring. Bonds are kept only when both ends are pi
 * atoms of at most three bonds. Then each kept bond that lies on a ring is checked for a smallest
 * ring that reaches macrocycle_atoms.
 */
#include "embed/macrocycles.hpp"

#include <vector>

#include "core/bond_graph.hpp"
#include "embed/rings.hpp"
#include "embed/rules.hpp"

namespace zelt {

bool has_conjugated_macrocycle(const MoleculeTemplate& mol) {
    const std::size_t n = mol.atoms.size();
    const vsepr::Conjugation conj = vsepr::conjugation(mol.atoms, mol.bonds);
    std::vector<std::size_t> degree(n, 0);
    // Bonds with an out-of-range index, or that join an atom to itself, add to no degree.
    for (const Bond& b : mol.bonds)
        if (b.i < n && b.j < n && b.i != b.j) {
            ++degree[b.i];
            ++degree[b.j];
        }
    // At most three bonds: a pyrrole nitrogen's lone pair makes it
    // tetrahedral by count, but it is conjugated all the same.
    const auto conjugated = [&](std::size_t a) { return conj.pi[a] && degree[a] <= 3; };
    std::vector<Bond> bonds;
    for (const Bond& b : mol.bonds)
        if (b.i < n && b.j < n && b.i != b.j && conjugated(b.i) && conjugated(b.j)) bonds.push_back(b);
    // A ring of nine atoms needs nine bonds, so fewer kept bonds cannot close one.
    if (bonds.size() < macrocycle_atoms) return false;
    const BondGraph graph(n, bonds, BondGraph::Loops::skip);
    const auto in_ring = ring_bonds(n, bonds);
    std::vector<std::size_t> dist(n), queue(n);
    for (std::size_t b = 0; b < bonds.size(); ++b)
        if (in_ring[b] && smallest_ring(graph, bonds, b, macrocycle_atoms - 1, dist, queue) >= macrocycle_atoms)
            return true;
    return false;
}

}  // namespace zelt
