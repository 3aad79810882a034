/*
 * Finds saturated six-membered rings, tests whether each sits in a chair from its torsion angles,
 * and can flip one ring atom to the ring's other face. saturated_six_rings marks bonds whose
 * smallest ring has six atoms and walks closed paths over them, yielding each ring once. is_chair
 * and has_twisted_ring read positions through torsion. turn_ring_atom edits one atom of a listed
 * ring in place, after which is_chair can be asked again.
 */
#include "embed/chairs.hpp"

#include <cmath>

#include "core/bond_graph.hpp"
#include "embed/rings.hpp"
#include "embed/rules.hpp"

namespace zelt {
namespace {

// Dihedral a-b-c-d in degrees, from -180 to 180: b0 and b2 are projected onto the plane normal to
// b-c, and the angle between the projections is signed by their cross product along that axis; 0
// when b and c coincide.
double torsion(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
    const Vec3 b0 = a - b, b1 = c - b, b2 = d - c;
    const double l1 = norm(b1);
    if (!(l1 > 1e-12)) return 0.0;
    const Vec3 u{b1[0] / l1, b1[1] / l1, b1[2] / l1};
    const double along0 = dot(b0, u), along2 = dot(b2, u);
    const Vec3 v{b0[0] - along0 * u[0], b0[1] - along0 * u[1], b0[2] - along0 * u[2]};
    const Vec3 w{b2[0] - along2 * u[0], b2[1] - along2 * u[1], b2[2] - along2 * u[2]};
    return std::atan2(dot(cross(u, v), w), dot(v, w)) * 180.0 / 3.14159265358979323846;
}

}  // namespace

std::vector<SixRing> saturated_six_rings(const MoleculeTemplate& mol) {
    const std::size_t n = mol.atoms.size();
    std::vector<SixRing> out;
    const auto geometry = vsepr::geometries(mol.atoms, mol.bonds);
    std::vector<char> usable(n, 0);
    std::size_t count = 0;
    for (std::size_t k = 0; k < n; ++k) {
        // Only tetrahedral heavy atoms can be ring members; fewer than six of them cannot form a
        // ring.
        usable[k] = geometry[k] == vsepr::Geometry::Tetrahedral && mol.atoms[k].element != "H";
        count += usable[k];
    }
    if (count < 6) return out;
    const BondGraph graph(n, mol.bonds, BondGraph::Loops::skip);
    // Per bond between usable atoms: its smallest ring is one of six atoms.
    const auto in_ring = ring_bonds(n, mol.bonds);
    std::vector<char> six(mol.bonds.size(), 0);
    std::vector<std::size_t> dist(n), queue(n);
    for (std::size_t b = 0; b < mol.bonds.size(); ++b) {
        const Bond& bond = mol.bonds[b];
        if (!in_ring[b] || bond.i >= n || bond.j >= n || bond.i == bond.j || !usable[bond.i] || !usable[bond.j])
            continue;
        // With limit 6, a bond whose smallest ring has five atoms, as in a bridged system, stays
        // unmarked, as do all bonds touching an unusable atom.
        six[b] = smallest_ring(graph, mol.bonds, b, 6, dist, queue) == 6;
    }
    // Walks s -> a1 -> ... -> a5 -> s over such bonds, every atom above s,
    // a1 below a5 so that each ring is found once.
    SixRing path{};
    // The generic lambda receives itself so that it can recurse; depth is the number of atoms
    // already on the path.
    const auto walk = [&](auto&& self, std::size_t depth) -> void {
        const std::size_t x = path[depth - 1];
        const auto next = graph.neighbors(x), via = graph.bonds(x);
        for (std::size_t e = 0; e < next.size(); ++e) {
            const std::size_t y = next[e];
            // Only marked bonds are followed, so every atom on the path is usable.
            if (!six[via[e]]) continue;
            if (depth == 6) {
                // The closing bond must lead back to the start; requiring path[1] < path[5] keeps
                // one of the two directions around the ring.
                if (y == path[0] && path[1] < path[5]) out.push_back(path);
                continue;
            }
            // Atoms at or below the start are never entered, so each ring is found only from its
            // lowest atom.
            if (y <= path[0]) continue;
            bool seen = false;
            for (std::size_t d = 1; d < depth; ++d) seen = seen || path[d] == y;
            if (seen) continue;
            path[depth] = y;
            self(self, depth + 1);
        }
    };
    for (std::size_t s = 0; s < n; ++s) {
        if (!usable[s]) continue;
        path[0] = s;
        walk(walk, 1);
    }
    return out;
}

bool is_chair(const SixRing& ring, std::span<const Vec3> p) {
    double previous = 0.0;
    for (std::size_t k = 0; k < 6; ++k) {
        const double t = torsion(p[ring[k]], p[ring[(k + 1) % 6]], p[ring[(k + 2) % 6]], p[ring[(k + 3) % 6]]);
        // Negated so that a NaN torsion also fails.
        if (!(std::abs(t) >= chair_torsion)) return false;
        // Signs must flip at every step, as in a chair's torsions near +55, -55, +55 and so on;
        // two neighbours of equal sign end the test.
        if (k > 0 && (t > 0.0) == (previous > 0.0)) return false;
        previous = t;
    }
    return true;
}

bool has_twisted_ring(const std::vector<SixRing>& rings, const MoleculeTemplate& mol) {
    if (rings.empty()) return false;
    std::vector<Vec3> p(mol.atoms.size());
    for (std::size_t k = 0; k < p.size(); ++k) p[k] = mol.atoms[k].position;
    for (const SixRing& r : rings)
        if (!is_chair(r, p)) return true;
    return false;
}

bool turn_ring_atom(MoleculeTemplate& mol, const SixRing& ring, std::size_t k) {
    const std::size_t n = mol.atoms.size();
    const std::size_t a = ring[k], left = ring[(k + 5) % 6], right = ring[(k + 1) % 6];
    std::vector<std::size_t> hydrogens;
    for (const Bond& b : mol.bonds) {
        // Bonds to the two ring neighbours are skipped; any other neighbour that is not hydrogen
        // ends the call before anything moves.
        if (b.i >= n || b.j >= n || (b.i != a && b.j != a)) continue;
        const std::size_t other = b.i == a ? b.j : b.i;
        if (other == left || other == right) continue;
        if (mol.atoms[other].element != "H") return false;
        hydrogens.push_back(other);
    }
    Vec3 centre{0.0, 0.0, 0.0};
    for (const std::size_t r : ring)
        for (int c = 0; c < 3; ++c) centre[c] += mol.atoms[r].position[c] / 6.0;
    const Vec3 origin = mol.atoms[left].position;
    // Both ring neighbours lie in this plane, so the mirror leaves them fixed and only a and its
    // hydrogens cross it.
    Vec3 normal = cross(mol.atoms[right].position - origin, centre - origin);
    const double l = norm(normal);
    // Collinear points give no plane, and nothing is moved.
    if (!(l > 1e-9)) return false;
    for (double& c : normal) c /= l;
    hydrogens.push_back(a);
    for (const std::size_t x : hydrogens) {
        const double h = dot(mol.atoms[x].position - origin, normal);
        // Subtracting twice the signed height along the unit normal reflects the atom: 0.4 Å above
        // the plane becomes 0.4 Å below.
        for (int c = 0; c < 3; ++c) mol.atoms[x].position[c] -= 2.0 * h * normal[c];
    }
    return true;
}

}  // namespace zelt
