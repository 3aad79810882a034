/*
 * Finds trigonal atoms whose three ring angles cannot close a flat turn, and pushes them all one
 * way off their plane when the embedding left them flat. curved_centres scores each atom with
 * breadth-first ring searches through ring_through, which reuse one dist and one queue buffer
 * across calls. bend_flat_bowl takes that list, checks every centre's height over its neighbours'
 * plane, and moves either all of them along one summed normal or none.
 */
#include "embed/bowls.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/bond_graph.hpp"
#include "core/vec3.hpp"
#include "embed/rules.hpp"

namespace zelt {
namespace {

// The size of the smallest ring through a-c-b (the shortest path from a to b
// that avoids c, plus two), up to `limit` atoms; 0 beyond.
std::size_t ring_through(const BondGraph& graph, std::size_t a, std::size_t c, std::size_t b, std::size_t limit,
                         std::vector<std::size_t>& dist, std::vector<std::size_t>& queue) {
    // Marks unvisited atoms; giving c distance 0 keeps the search from ever walking through the
    // centre.
    constexpr std::size_t far = static_cast<std::size_t>(-1);
    std::fill(dist.begin(), dist.end(), far);
    dist[a] = 0;
    dist[c] = 0;  // never entered
    std::size_t head = 0, tail = 0;
    queue[tail++] = a;
    while (head < tail) {
        const std::size_t x = queue[head++];
        // The first time b is dequeued its distance is shortest; with a and b one bond apart the
        // ring is 1 + 2 = 3 atoms.
        if (x == b) return dist[b] + 2 <= limit ? dist[b] + 2 : 0;
        // Expanding x gives rings of at least dist[x] + 3 atoms; with limit 7, an atom at distance
        // 4 still expands and one at 5 does not.
        if (dist[x] + 3 > limit) continue;
        for (const auto y : graph.neighbors(x))
            if (dist[y] == far) {
                dist[y] = dist[x] + 1;
                queue[tail++] = y;
            }
    }
    return 0;
}

// Unit normal of the plane through three points; zero when they lie on a line.
Vec3 plane_normal(const Vec3& a, const Vec3& b, const Vec3& c) {
    Vec3 n = cross(b - a, c - a);
    const double l = norm(n);
    // Negated so that a NaN length also gives the zero normal.
    if (!(l > 1e-9)) return Vec3{0.0, 0.0, 0.0};
    for (double& x : n) x /= l;
    return n;
}

}  // namespace

std::vector<std::size_t> curved_centres(const MoleculeTemplate& mol) {
    const std::size_t n = mol.atoms.size();
    const BondGraph graph(n, mol.bonds, BondGraph::Loops::skip);
    const auto geometry = vsepr::geometries(mol.atoms, mol.bonds);
    std::vector<std::size_t> out, dist(n), queue(n);
    for (std::size_t c = 0; c < n; ++c) {
        if (graph.degree(c) != 3 || geometry[c] != vsepr::Geometry::TrigonalPlanar) continue;
        const auto nb = graph.neighbors(c);
        double sum = 0.0;
        bool small = true;
        // Each of the three neighbour pairs must close a ring of at most seven atoms.
        for (const auto& [x, y] : {std::pair{0, 1}, std::pair{0, 2}, std::pair{1, 2}}) {
            const std::size_t ring = ring_through(graph, nb[x], c, nb[y], 7, dist, queue);
            if (ring < 3) {
                small = false;
                break;
            }
            // A five-membered ring adds 108 and a six-membered 120: 108 + 120 + 120 = 348 passes
            // the 355 test, three six-membered rings give 360 and fail.
            sum += 180.0 * static_cast<double>(ring - 2) / static_cast<double>(ring);
        }
        if (small && sum < 355.0) out.push_back(c);
    }
    return out;
}

bool bend_flat_bowl(MoleculeTemplate& mol, const std::vector<std::size_t>& centres) {
    if (centres.empty()) return false;
    const std::size_t n = mol.atoms.size();
    const BondGraph graph(n, mol.bonds, BondGraph::Loops::skip);
    Vec3 common{0.0, 0.0, 0.0};
    for (const std::size_t c : centres) {
        const auto nb = graph.neighbors(c);
        const Vec3 normal = plane_normal(mol.atoms[nb[0]].position, mol.atoms[nb[1]].position,
                                         mol.atoms[nb[2]].position);
        // A centre already off its plane ends the call before anything moves. A zero normal from
        // collinear neighbours gives height 0 and counts as flat.
        if (std::abs(dot(mol.atoms[c].position - mol.atoms[nb[0]].position, normal)) >= flat_height) return false;
        // All normals to one side before they are added.
        const double side = dot(normal, common) < 0.0 ? -1.0 : 1.0;
        // The first normal meets a zero sum, so its side is +1 and it fixes the direction the
        // others follow.
        for (int k = 0; k < 3; ++k) common[k] += side * normal[k];
    }
    const double l = norm(common);
    // Normals that cancel leave no direction, and nothing is moved.
    if (!(l > 1e-9)) return false;
    for (const std::size_t c : centres)
        for (int k = 0; k < 3; ++k) mol.atoms[c].position[k] += bend_height * common[k] / l;
    return true;
}

}  // namespace zelt
