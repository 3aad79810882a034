#include "embed/embedding.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "forcefield/relax.hpp"
#include "forcefield/forces.hpp"
#include "smiles/template.hpp"
#include "embed/bowls.hpp"
#include "embed/chairs.hpp"
#include "embed/macrocycles.hpp"
#include "embed/optimizer.hpp"
#include "embed/stereo.hpp"
#include "core/bond_graph.hpp"
#include "core/random.hpp"
#include "embed/rings.hpp"
#include "embed/rules.hpp"
#include "embed/terms.hpp"
#include "core/vec3.hpp"

namespace zelt {
namespace {

// A start from a nearly straight line, with every hydrogen set off along
// +y, -y, +z or -z from its atom, can fold a cage or a fused ring system with
// hydrogens caught inside a ring or a centre turned inside out. The
// minimisation then stalls in a strained shape (bonds stretched by tenths of
// an ångström, atoms pressed together) from which no number of steps
// recovers it. Such a result is recognised, and the embedding starts again
// from fresh random coordinates, from then on shaping the heavy-atom
// skeleton first and setting the hydrogens on its outside.
//
// The centres at risk are tetrahedral atoms inside the skeleton (two or more
// heavy neighbours): their four bonds start out in one plane. Over a corpus
// of small molecules a plain start folds about one time in eight, a
// skeleton-first start about one time in thirty; with several such centres
// (saturated rings, cages, sugars, long chains) the plain start folds in a
// fifth to nearly all of the runs. Molecules with `skeleton_first_centres`
// or more of them are therefore embedded skeleton first from the first
// attempt on; the others, where the plain start almost never folds and costs
// less, start plain.
//
// Before a new start, a result whose fold has a hydrogen caught between the
// other substituents of its centre (see free_caught_hydrogens) is repaired
// and minimised once more; that halves the new starts over the corpus.
//
// Attempts: up to 10, fewer for large molecules (about 5000 atom-attempts,
// never fewer than 2).
constexpr std::size_t max_attempts = 10;
constexpr std::size_t atom_attempt_budget = 5000;
constexpr std::size_t skeleton_first_centres = 4;

constexpr double bond_tolerance = 0.1;         // Å from the force field's rest length, at rest
constexpr double moving_bond_tolerance = 0.3;  // Å, while the minimisation is still moving
constexpr double angle_tolerance = 0.63;       // rad (36°) from the force field's natural angle (angle_strain)
constexpr double min_contact = 1.0;            // Å between atoms neither bonded nor sharing a neighbour

// Bonds a little stretched mean a stalled fold only once the minimisation
// has come to rest; a large molecule may still be moving after its 500
// steps, and a new start would not change that. Bonds far off are faults
// either way.
constexpr double settled_force = 1.0;  // kcal/mol/Å, largest atom force at rest


struct Quality {
    double bond_strain = 0.0;   // largest |length - rest length| over the force field's bonds, in tolerances
    double angle_strain = 0.0;  // largest |angle - natural angle|, three-membered rings aside
    bool crowded = false;       // two atoms neither bonded nor sharing a neighbour closer than 1 Å
    std::size_t stereo = 0;     // centres and double bonds not as the SMILES states them
    bool twisted = false;       // a double bond outside rings turned far from planar

    bool acceptable() const {
        return bond_strain <= 1.0 && angle_strain <= angle_tolerance && !crowded && stereo == 0 && !twisted;
    }
    // Fewer faults first, then the smaller strain.
    std::size_t faults() const {
        return (bond_strain > 1.0) + (angle_strain > angle_tolerance) + crowded + stereo + twisted;
    }
    bool better_than(const Quality& o) const {
        if (faults() != o.faults()) return faults() < o.faults();
        return bond_strain + angle_strain / angle_tolerance < o.bond_strain + o.angle_strain / angle_tolerance;
    }
};

}  // namespace

double angle_strain(const forcefield::AngleConstants& k, double theta) {
    constexpr double pi = 3.14159265358979323846;
    switch (k.form) {
        case forcefield::AngleForm::general: return std::abs(theta - k.theta0);
        case forcefield::AngleForm::linear:
        case forcefield::AngleForm::axial: return std::abs(theta - pi);
        case forcefield::AngleForm::trigonal: return std::abs(theta - 2.0 * pi / 3.0);
        case forcefield::AngleForm::fourfold: return std::fmin(std::abs(theta - 0.5 * pi), std::abs(theta - pi));
    }
    return std::abs(theta - k.theta0);
}

namespace {

// Whether a double bond outside rings, with substituents on both ends, is
// turned more than `max_double_twist` from planar: the embedding of a crowded
// alkene (tamoxifen's) can leave it half turned, and the force field's
// relaxation turns it back only slowly. Such a result is taken as a fault, so
// that another start is tried.
constexpr double max_double_twist = 15.0 * 3.14159265358979323846 / 180.0;

bool twisted_double_bond(const MoleculeTemplate& mol, std::span<const Vec3> p) {
    const std::size_t n = mol.atoms.size();
    const BondGraph graph(n, mol.bonds, BondGraph::Loops::skip);
    std::vector<char> in_ring;
    for (std::size_t b = 0; b < mol.bonds.size(); ++b) {
        const Bond& bond = mol.bonds[b];
        if (std::abs(bond.order - 2.0) > 0.1 || bond.i >= n || bond.j >= n || bond.i == bond.j) continue;
        if (graph.degree(bond.i) < 2 || graph.degree(bond.j) < 2) continue;
        if (in_ring.empty()) in_ring = ring_bonds(n, mol.bonds);
        if (in_ring[b]) continue;
        const Vec3 axis = p[bond.j] - p[bond.i];
        for (const auto a : graph.neighbors(bond.i)) {
            if (a == bond.j) continue;
            for (const auto d : graph.neighbors(bond.j)) {
                if (d == bond.i) continue;
                const Vec3 n1 = cross(p[a] - p[bond.i], axis);
                const Vec3 n2 = cross(axis, p[d] - p[bond.j]);
                const double l1 = norm(n1), l2 = norm(n2);
                if (!(l1 > 1e-9 && l2 > 1e-9)) continue;
                const double c = std::fabs(dot(n1, n2) / (l1 * l2));
                // 0 for cis or trans, π/2 for a perpendicular pair.
                const double twist = std::acos(std::fmin(1.0, c));
                if (twist > max_double_twist) return true;
            }
        }
    }
    return false;
}

Quality assess(const MoleculeTemplate& mol, const forcefield::System& engine, const vsepr::Stereo& stereo) {
    Quality q;
    const auto atoms = engine.atoms();
    for (const auto& b : engine.topology().bonds) {
        const Vec3& p = atoms[b.i].position;
        const Vec3& r = atoms[b.j].position;
        const double d = std::sqrt((p[0] - r[0]) * (p[0] - r[0]) + (p[1] - r[1]) * (p[1] - r[1]) +
                                   (p[2] - r[2]) * (p[2] - r[2]));
        const double strain = std::abs(d - b.c.r0);
        if (!(strain <= q.bond_strain)) q.bond_strain = strain;  // NaN counts as worst
    }
    double largest_force = 0.0;
    for (const auto& a : atoms) {
        const double f = norm(a.force);
        if (!(f <= largest_force)) largest_force = f;
    }
    // In units of the tolerance that applies.
    q.bond_strain /= largest_force > settled_force ? moving_bond_tolerance : bond_tolerance;
    // Angles: a centre whose four bonds started out in one plane (an sp3 atom
    // in a chain, its two hydrogens set off along +y and -y) can stay caught
    // with two substituents folded together, which the bond lengths do not
    // show. Angles closing a three-membered ring are rightly far from natural.
    const auto& graph = engine.topology().graph;
    for (const auto& t : engine.topology().angles) {
        bool ring3 = false;
        for (const auto k : graph.neighbors(t.a))
            if (k == t.b) ring3 = true;
        if (ring3) continue;
        const Vec3& c = atoms[t.c].position;
        const Vec3 u = atoms[t.a].position - c, v = atoms[t.b].position - c;
        const double cosine = (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / ((norm(u)) * (norm(v)));
        const double theta = std::acos(std::fmax(-1.0, std::fmin(1.0, cosine)));
        const double strain = angle_strain(t.k, theta);
        if (!(strain <= q.angle_strain)) q.angle_strain = strain;
    }
    // Close contacts: the repulsion search of the embedding finds every
    // non-excluded pair between 0.01 and 1.2 Å.
    const vsepr::Model model = vsepr::Model::build(mol.atoms, mol.bonds);
    std::vector<Vec3> p(mol.atoms.size());
    for (std::size_t k = 0; k < p.size(); ++k) p[k] = mol.atoms[k].position;
    vsepr::RepulsionScratch scratch;
    std::vector<vsepr::AtomPair> pairs;
    vsepr::find_repulsion_pairs(model, p, vsepr::PairSearch::Automatic, scratch, pairs);
    for (const auto& [i, j] : pairs) {
        const double dx = p[i][0] - p[j][0], dy = p[i][1] - p[j][1], dz = p[i][2] - p[j][2];
        if (dx * dx + dy * dy + dz * dz < min_contact * min_contact) {
            q.crowded = true;
            break;
        }
    }
    q.stereo = vsepr::settled_stereo_faults(stereo, p);
    q.twisted = twisted_double_bond(mol, p);
    return q;
}

std::vector<Vec3> positions_of(const MoleculeTemplate& mol) {
    std::vector<Vec3> p(mol.atoms.size());
    for (std::size_t k = 0; k < p.size(); ++k) p[k] = mol.atoms[k].position;
    return p;
}

// Per atom its bonded atoms, each with the bond's place in the bond list;
// bonds naming atoms out of range and bonds of an atom to itself left out.
BondGraph bond_graph(std::size_t n, std::span<const Bond> bonds) {
    return BondGraph(n, bonds, BondGraph::Loops::skip);
}

// Whether the molecule has a ring of 7 to 12 atoms (the smallest ring
// through some bond). Such rings fold into strained, eclipsed forms that the
// quality checks do not see (caprolactam's seven-membered ring: 30 kcal/mol
// above its staggered form one embedding in three, with its amide twisted
// by 15°); their embedding is done up to four times and the lowest energy
// kept.
bool has_medium_ring(const MoleculeTemplate& mol) {
    const std::size_t n = mol.atoms.size();
    const BondGraph graph = bond_graph(n, mol.bonds);
    const auto in_ring = ring_bonds(n, mol.bonds);
    std::vector<std::size_t> dist(n), queue(n);
    for (std::size_t b = 0; b < mol.bonds.size(); ++b) {
        if (!in_ring[b] || mol.bonds[b].i >= n || mol.bonds[b].j >= n) continue;
        const std::size_t ring = smallest_ring(graph, mol.bonds, b, 12, dist, queue);
        if (ring >= 7 && ring <= 12) return true;
    }
    return false;
}

// Secondary amides come out trans, as peptides have them: the carbonyl
// oxygen cis to the nitrogen's other heavy substituent. That holds outside
// rings and in rings of `trans_amide_ring` atoms or more (lactams from nine
// atoms on, cyclic peptides); smaller lactams come out cis, where the force
// field's minimum has them (2-azacyclooctanone: cis 18.1 kcal/mol, trans
// 21.7; 2-azacyclononanone: trans 22.9, cis 31.0). Left to the embedding,
// laurolactam came out cis seven times in ten, a cyclic hexapeptide's
// amides one in two.
constexpr std::size_t trans_amide_ring = 9;

void trans_amide_targets(const MoleculeTemplate& mol, vsepr::Stereo& stereo) {
    const std::size_t n = mol.atoms.size();
    const BondGraph graph = bond_graph(n, mol.bonds);
    const auto in_ring = ring_bonds(n, mol.bonds);
    std::vector<std::size_t> dist, queue;
    const auto is = [&](std::size_t a, const char* e) { return mol.atoms[a].element == e; };
    for (std::size_t b = 0; b < mol.bonds.size(); ++b) {
        const Bond& bond = mol.bonds[b];
        if (bond.i >= n || bond.j >= n || std::abs(bond.order - 1.0) > 0.01) continue;
        const bool amide = (is(bond.i, "C") && is(bond.j, "N")) || (is(bond.i, "N") && is(bond.j, "C"));
        if (!amide) continue;
        bool cis = false;
        if (in_ring[b]) {
            if (dist.empty()) {
                dist.resize(n);
                queue.resize(n);
            }
            cis = smallest_ring(graph, mol.bonds, b, trans_amide_ring - 1, dist, queue) < trans_amide_ring;
        }
        for (const auto& [c, nn] : {std::pair{bond.i, bond.j}, std::pair{bond.j, bond.i}}) {
            if (!is(c, "C") || !is(nn, "N") || graph.degree(c) != 3 || graph.degree(nn) != 3) continue;
            std::size_t oxygen = n, other = n, hydrogens = 0;
            const auto around_c = graph.neighbors(c), via_c = graph.bonds(c);
            for (std::size_t e = 0; e < around_c.size(); ++e) {
                const std::size_t x = around_c[e];
                if (is(x, "O") && graph.degree(x) == 1 && std::abs(mol.bonds[via_c[e]].order - 2.0) < 0.01) oxygen = x;
            }
            for (const std::size_t x : graph.neighbors(nn)) {
                if (x == c) continue;
                if (is(x, "H")) ++hydrogens;
                else other = x;
            }
            if (oxygen == n || other == n || hydrogens != 1) continue;
            bool stated = false;
            for (const auto& t : stereo.torsions)
                if ((t.j == c && t.k == nn) || (t.j == nn && t.k == c)) stated = true;
            if (!stated) stereo.torsions.push_back({oxygen, c, nn, other, !cis});
        }
    }
}

// Dot-separated parts of one SMILES (ions of a salt, solvent molecules) are
// set side by side along x, 3 Å apart, so that none starts inside another.
void separate_fragments(MoleculeTemplate& mol) {
    const std::size_t n = mol.atoms.size();
    std::vector<std::size_t> root(n);
    for (std::size_t k = 0; k < n; ++k) root[k] = k;
    const auto find = [&](std::size_t x) {
        while (root[x] != x) x = root[x] = root[root[x]];
        return x;
    };
    for (const auto& b : mol.bonds)
        if (b.i < n && b.j < n) root[find(b.i)] = find(b.j);
    std::vector<std::size_t> part(n), first_atom;
    std::vector<std::size_t> id(n, n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t r = find(k);
        if (id[r] == n) {
            id[r] = first_atom.size();
            first_atom.push_back(k);
        }
        part[k] = id[r];
    }
    if (first_atom.size() < 2) return;
    const std::size_t parts = first_atom.size();
    std::vector<double> low(parts, std::numeric_limits<double>::infinity()),
        high(parts, -std::numeric_limits<double>::infinity());
    for (std::size_t k = 0; k < n; ++k) {
        low[part[k]] = std::min(low[part[k]], mol.atoms[k].position[0]);
        high[part[k]] = std::max(high[part[k]], mol.atoms[k].position[0]);
    }
    constexpr double gap = 3.0;
    std::vector<double> shift(parts, 0.0);
    double edge = high[0];
    for (std::size_t q = 1; q < parts; ++q) {
        shift[q] = edge + gap - low[q];
        edge = high[q] + shift[q];
    }
    for (std::size_t k = 0; k < n; ++k) mol.atoms[k].position[0] += shift[part[k]];
}

// The atoms reached from `start` without passing through `block`.
std::vector<char> side_of(const BondGraph& graph, std::size_t block, std::size_t start) {
    std::vector<char> seen(graph.atom_count(), 0);
    seen[block] = 2;
    seen[start] = 1;
    std::vector<std::size_t> stack{start};
    while (!stack.empty()) {
        const std::size_t x = stack.back();
        stack.pop_back();
        for (const std::size_t y : graph.neighbors(x))
            if (!seen[y]) {
                seen[y] = 1;
                stack.push_back(y);
            }
    }
    seen[block] = 0;
    return seen;
}

// Turns the atoms on k's side of the bond j-k (which closes no ring) about
// the bond's axis by `angle` radians.
void turn_about_bond(MoleculeTemplate& mol, std::size_t j, std::size_t k, double angle) {
    const std::size_t n = mol.atoms.size();
    const std::vector<char> side = side_of(bond_graph(n, mol.bonds), j, k);
    const Vec3 origin = mol.atoms[k].position;
    Vec3 u = origin - mol.atoms[j].position;
    const double lu = norm(u);
    if (!(lu > 1e-9)) return;
    for (double& c : u) c /= lu;
    const double c = std::cos(angle), sn = std::sin(angle);
    for (std::size_t x = 0; x < n; ++x) {
        if (side[x] != 1) continue;
        const Vec3 v = mol.atoms[x].position - origin;
        const Vec3 w = cross(u, v);
        const double along = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
        for (int a = 0; a < 3; ++a)
            mol.atoms[x].position[a] = origin[a] + v[a] * c + w[a] * sn + u[a] * along * (1.0 - c);
    }
}

// Sets a centre of the wrong hand right by exchanging two of its
// substituents: both, with everything hanging from them, are turned by 180°
// about the bisector of their bonds, which carries each onto the other's
// place and keeps their own shape (and handedness). Only substituents whose
// bond to the centre closes no ring can move so; the two smallest are
// taken. False when fewer than two can.
bool exchange_substituents(MoleculeTemplate& mol, std::size_t centre, const std::vector<char>& in_ring) {
    const std::size_t n = mol.atoms.size();
    const BondGraph graph = bond_graph(n, mol.bonds);
    struct Branch {
        std::size_t atom, size;
        std::vector<char> members;
    };
    std::vector<Branch> branches;
    for (std::size_t b = 0; b < mol.bonds.size(); ++b) {
        const auto& bond = mol.bonds[b];
        if (in_ring[b] || (bond.i != centre && bond.j != centre) || bond.i >= n || bond.j >= n) continue;
        const std::size_t other = bond.i == centre ? bond.j : bond.i;
        auto members = side_of(graph, centre, other);
        std::size_t size = 0;
        for (const char m : members) size += m == 1;
        branches.push_back({other, size, std::move(members)});
    }
    if (branches.size() < 2) return false;
    std::sort(branches.begin(), branches.end(), [](const Branch& a, const Branch& b) { return a.size < b.size; });
    const Vec3 c = mol.atoms[centre].position;
    Vec3 ua = mol.atoms[branches[0].atom].position - c, ub = mol.atoms[branches[1].atom].position - c;
    const double la = norm(ua), lb = norm(ub);
    if (!(la > 1e-9 && lb > 1e-9)) return false;
    Vec3 axis{ua[0] / la + ub[0] / lb, ua[1] / la + ub[1] / lb, ua[2] / la + ub[2] / lb};
    const double lx = norm(axis);
    if (!(lx > 1e-9)) return false;
    for (double& x : axis) x /= lx;
    // A half turn about the axis: v -> 2 (u · v) u - v.
    for (int which = 0; which < 2; ++which)
        for (std::size_t x = 0; x < n; ++x) {
            if (branches[which].members[x] != 1) continue;
            const Vec3 v = mol.atoms[x].position - c;
            const double along = axis[0] * v[0] + axis[1] * v[1] + axis[2] * v[2];
            for (int a = 0; a < 3; ++a) mol.atoms[x].position[a] = c[a] + 2.0 * along * axis[a] - v[a];
        }
    return true;
}

// After the embedding: centres of the wrong hand all at once (the embedding
// made the mirror image) are set right by mirroring the molecule, which
// keeps every double bond as it is; a bond the wrong way round that closes
// no ring is turned to its arrangement; a single centre of the wrong hand
// has two substituents exchanged. True when the stereochemistry holds.
bool settle_stereo(MoleculeTemplate& mol, const vsepr::Stereo& stereo) {
    if (stereo.empty()) return true;
    auto p = positions_of(mol);
    if (vsepr::stereo_faults(stereo, p) == 0) return true;
    if (!stereo.torsions.empty()) {
        const auto in_ring = ring_bonds(mol.atoms.size(), mol.bonds);
        for (const auto& t : stereo.torsions) {
            if (vsepr::holds(t, p)) continue;
            bool ring = true;
            for (std::size_t b = 0; b < mol.bonds.size(); ++b)
                if ((mol.bonds[b].i == t.j && mol.bonds[b].j == t.k) || (mol.bonds[b].i == t.k && mol.bonds[b].j == t.j))
                    ring = in_ring[b];
            if (ring) continue;
            const double wanted = t.cis ? 0.0 : 3.14159265358979323846;
            const double turn = wanted - vsepr::target_dihedral(t, p);
            turn_about_bond(mol, t.j, t.k, turn);
            p = positions_of(mol);
            if (!vsepr::holds(t, p)) {  // the other sense of rotation
                turn_about_bond(mol, t.j, t.k, -2.0 * turn);
                p = positions_of(mol);
            }
        }
        if (vsepr::stereo_faults(stereo, p) == 0) return true;
    }
    std::size_t centres = 0, wrong = 0;
    for (const auto& m : stereo.marks)
        if (const auto c = vsepr::chiral_centre(m)) {
            ++centres;
            if (!vsepr::holds(*c, p)) ++wrong;
        }
    vsepr::Stereo bonds_only;
    bonds_only.torsions = stereo.torsions;
    if (centres > 0 && wrong == centres && vsepr::stereo_faults(bonds_only, p) == 0) {
        for (auto& a : mol.atoms) a.position[0] = -a.position[0];
        p = positions_of(mol);
    }
    if (vsepr::stereo_faults(stereo, p) == 0) return true;
    const auto in_ring = ring_bonds(mol.atoms.size(), mol.bonds);
    for (const auto& m : stereo.marks)
        if (const auto c = vsepr::chiral_centre(m); c && !vsepr::holds(*c, p)) {
            if (exchange_substituents(mol, c->centre, in_ring)) p = positions_of(mol);
        }
    return vsepr::stereo_faults(stereo, p) == 0;
}

// Tetrahedral heavy atoms (steric number 4) with two or more heavy neighbours.
std::size_t skeleton_centres(const MoleculeTemplate& mol) {
    const std::size_t n = mol.atoms.size();
    std::vector<std::size_t> heavy_neighbors(n, 0);
    for (const auto& b : mol.bonds) {
        if (b.i >= n || b.j >= n) continue;
        if (mol.atoms[b.j].element != "H") ++heavy_neighbors[b.i];
        if (mol.atoms[b.i].element != "H") ++heavy_neighbors[b.j];
    }
    const auto geometry = vsepr::geometries(mol.atoms, mol.bonds);
    std::size_t centres = 0;
    for (std::size_t k = 0; k < n; ++k)
        if (mol.atoms[k].element != "H" && heavy_neighbors[k] >= 2 && geometry[k] == vsepr::Geometry::Tetrahedral)
            ++centres;
    return centres;
}

// Starting coordinates of a skeleton from its bond graph: the distance in
// bonds between every two atoms gives a target distance (1.5 Å for one bond,
// 2.5 Å for two, 1 Å more for each further bond: rings and cages come out
// compact), and the three leading eigenvectors of the doubly centred squared
// distances (classical multidimensional scaling) place the atoms so that
// their distances come near those targets. Rings start open and unthreaded,
// which a start from a line cannot promise; random noise of 0.3 Å and a
// random mirror make every start different. Skeletons above `graph_start_limit`
// atoms keep their positions (the matrix grows with the square).
constexpr std::size_t graph_start_limit = 400;

void graph_start(std::vector<Atom>& atoms, std::span<const Bond> bonds) {
    const std::size_t n = atoms.size();
    if (n < 4 || n > graph_start_limit) return;
    const BondGraph graph = bond_graph(n, bonds);
    // Squared target distances; atoms of separate fragments 10 bonds apart.
    std::vector<double> d2(n * n);
    std::vector<std::size_t> hops(n), queue(n);
    constexpr std::size_t unreached = static_cast<std::size_t>(-1);
    for (std::size_t s = 0; s < n; ++s) {
        std::fill(hops.begin(), hops.end(), unreached);
        hops[s] = 0;
        std::size_t head = 0, tail = 0;
        queue[tail++] = s;
        while (head < tail) {
            const std::size_t x = queue[head++];
            for (const std::size_t y : graph.neighbors(x))
                if (hops[y] == unreached) {
                    hops[y] = hops[x] + 1;
                    queue[tail++] = y;
                }
        }
        for (std::size_t t = 0; t < n; ++t) {
            const double h = hops[t] == unreached ? 10.0 : static_cast<double>(hops[t]);
            const double d = h == 0.0 ? 0.0 : h == 1.0 ? 1.5 : 2.5 + (h - 2.0);
            d2[s * n + t] = d * d;
        }
    }
    // B = -1/2 J D² J, in place.
    std::vector<double> row(n, 0.0);
    double all = 0.0;
    for (std::size_t s = 0; s < n; ++s) {
        for (std::size_t t = 0; t < n; ++t) row[s] += d2[s * n + t];
        all += row[s];
        row[s] /= static_cast<double>(n);
    }
    all /= static_cast<double>(n * n);
    for (std::size_t s = 0; s < n; ++s)
        for (std::size_t t = 0; t < n; ++t) d2[s * n + t] = -0.5 * (d2[s * n + t] - row[s] - row[t] + all);

    auto& rng = thread_rng();
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<std::vector<double>> axes;
    std::vector<double> v(n), w(n);
    for (int axis = 0; axis < 3; ++axis) {
        for (double& x : v) x = normal(rng);
        double lambda = 0.0;
        for (int it = 0; it < 100; ++it) {
            for (const auto& e : axes) {  // deflate the axes already found
                double dp = 0.0;
                for (std::size_t k = 0; k < n; ++k) dp += e[k] * v[k];
                for (std::size_t k = 0; k < n; ++k) v[k] -= dp * e[k];
            }
            double norm = 0.0;
            for (const double x : v) norm += x * x;
            norm = std::sqrt(norm);
            if (!(norm > 0.0)) break;
            for (double& x : v) x /= norm;
            for (std::size_t s = 0; s < n; ++s) {
                double acc = 0.0;
                const double* b = &d2[s * n];
                for (std::size_t t = 0; t < n; ++t) acc += b[t] * v[t];
                w[s] = acc;
            }
            lambda = 0.0;
            for (std::size_t k = 0; k < n; ++k) lambda += v[k] * w[k];
            v.swap(w);
        }
        double norm = 0.0;
        for (const double x : v) norm += x * x;
        norm = std::sqrt(norm);
        std::vector<double> e(n, 0.0);
        if (norm > 0.0)
            for (std::size_t k = 0; k < n; ++k) e[k] = v[k] / norm;
        const double scale = std::sqrt(std::max(lambda, 0.0)) * (rng() & 1 ? 1.0 : -1.0);
        for (std::size_t k = 0; k < n; ++k) atoms[k].position[axis] = scale * e[k] + 0.3 * normal(rng);
        axes.push_back(std::move(e));
    }
}

// VSEPR on the heavy atoms alone, then every hydrogen 1.09 Å from its atom,
// pointing away from the atom's heavy neighbours (spread on a cone when an
// atom carries several), then VSEPR on the whole molecule.
void embed_skeleton_first(MoleculeTemplate& mol, const VseprOptimizer& vsepr, const vsepr::Stereo& stereo) {
    const std::size_t n = mol.atoms.size();
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::vector<char> hydrogen(n);
    for (std::size_t k = 0; k < n; ++k) hydrogen[k] = mol.atoms[k].element == "H";

    std::vector<std::size_t> slot(n, none);
    std::vector<Atom> skeleton;
    for (std::size_t k = 0; k < n; ++k)
        if (!hydrogen[k]) {
            slot[k] = skeleton.size();
            skeleton.push_back(mol.atoms[k]);
        }
    std::vector<Bond> skeleton_bonds;
    std::vector<std::vector<std::size_t>> heavy_nb(n), hydrogens(n);
    for (const auto& b : mol.bonds) {
        if (b.i >= n || b.j >= n) continue;
        if (!hydrogen[b.i] && !hydrogen[b.j]) {
            skeleton_bonds.push_back({slot[b.i], slot[b.j], b.order});
            heavy_nb[b.i].push_back(b.j);
            heavy_nb[b.j].push_back(b.i);
        } else if (hydrogen[b.j] && !hydrogen[b.i]) {
            hydrogens[b.i].push_back(b.j);
        } else if (hydrogen[b.i] && !hydrogen[b.j]) {
            hydrogens[b.j].push_back(b.i);
        }
    }
    graph_start(skeleton, skeleton_bonds);
    vsepr.optimize(skeleton, skeleton_bonds, vsepr::restrict_stereo(stereo, slot));
    for (std::size_t k = 0; k < n; ++k)
        if (!hydrogen[k]) mol.atoms[k].position = skeleton[slot[k]].position;

    constexpr double pi = 3.14159265358979323846;
    constexpr double h_distance = 1.09;
    for (std::size_t k = 0; k < n; ++k) {
        const auto& hs = hydrogens[k];
        if (hs.empty()) continue;
        const Vec3 centre = mol.atoms[k].position;
        Vec3 away{0.0, 0.0, 0.0};
        for (const std::size_t j : heavy_nb[k]) {
            const Vec3 d = centre - mol.atoms[j].position;
            const double l = norm(d);
            if (l > 1e-9)
                for (int a = 0; a < 3; ++a) away[a] += d[a] / l;
        }
        const double la = norm(away);
        const Vec3 axis = la > 1e-6 ? Vec3{away[0] / la, away[1] / la, away[2] / la} : Vec3{1.0, 0.0, 0.0};
        const Vec3 helper = std::abs(axis[0]) < 0.9 ? Vec3{1.0, 0.0, 0.0} : Vec3{0.0, 1.0, 0.0};
        Vec3 e1 = cross(axis, helper);
        const double l1 = norm(e1);
        for (double& c : e1) c /= l1;
        const Vec3 e2 = cross(axis, e1);
        // Two hydrogens on an atom with two heavy neighbours go above and
        // below the plane of the three; otherwise the hydrogens sit on a cone
        // about the axis (tetrahedral opening when there is no heavy neighbour).
        Vec3 plane_normal{0.0, 0.0, 0.0};
        if (hs.size() == 2 && heavy_nb[k].size() >= 2) {
            plane_normal = cross(mol.atoms[heavy_nb[k][0]].position - centre,
                                 mol.atoms[heavy_nb[k][1]].position - centre);
            const double lp = norm(plane_normal);
            if (lp > 1e-9)
                for (double& c : plane_normal) c /= lp;
            else
                plane_normal = {0.0, 0.0, 0.0};
        }
        const bool bare = heavy_nb[k].empty();
        const double opening = hs.size() == 1 ? 0.0 : bare ? 1.9106332362490186 : 1.2;
        for (std::size_t j = 0; j < hs.size(); ++j) {
            Vec3 dir;
            if ((norm(plane_normal)) > 0.0) {
                const double side = j == 0 ? 1.0 : -1.0;
                for (int a = 0; a < 3; ++a) dir[a] = 0.58 * axis[a] + 0.81 * side * plane_normal[a];
            } else if (bare && j == 0) {
                dir = axis;
            } else {
                const double phi = 2.0 * pi * static_cast<double>(j) / static_cast<double>(hs.size());
                for (int a = 0; a < 3; ++a)
                    dir[a] = std::cos(opening) * axis[a] +
                             std::sin(opening) * (std::cos(phi) * e1[a] + std::sin(phi) * e2[a]);
            }
            const double ld = norm(dir);
            for (int a = 0; a < 3; ++a) mol.atoms[hs[j]].position[a] = centre[a] + h_distance * dir[a] / ld;
        }
    }
    vsepr.optimize(mol.atoms, mol.bonds, stereo);
}

}  // namespace

bool free_caught_hydrogens(MoleculeTemplate& mol, const forcefield::System& engine) {
    const auto atoms = engine.atoms();
    const auto& graph = engine.topology().graph;
    std::vector<char> moved(mol.atoms.size(), 0);
    bool any = false;
    for (const auto& t : engine.topology().angles) {
        const Vec3& c = atoms[t.c].position;
        const Vec3 u = atoms[t.a].position - c, v = atoms[t.b].position - c;
        const double cosine = (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / ((norm(u)) * (norm(v)));
        const double theta = std::acos(std::fmax(-1.0, std::fmin(1.0, cosine)));
        if (!(angle_strain(t.k, theta) > angle_tolerance) || graph.neighbors(t.c).size() != 4) continue;
        for (const std::size_t h : {static_cast<std::size_t>(t.a), static_cast<std::size_t>(t.b)}) {
            if (mol.atoms[h].element != "H" || graph.neighbors(h).size() != 1 || moved[h]) continue;
            Vec3 sum{0.0, 0.0, 0.0};
            for (const auto k : graph.neighbors(t.c)) {
                if (k == h) continue;
                const Vec3 d = atoms[k].position - c;
                const double l = norm(d);
                if (l > 1e-9)
                    for (int a = 0; a < 3; ++a) sum[a] += d[a] / l;
            }
            const double ls = norm(sum);
            if (!(ls > 1e-6)) continue;
            for (int a = 0; a < 3; ++a) mol.atoms[h].position[a] = c[a] - 1.09 * sum[a] / ls;
            moved[h] = 1;
            any = true;
        }
    }
    return any;
}

Result<MoleculeTemplate> parse_smiles(std::string_view smiles, std::optional<std::uint64_t> seed) {
    const ThreadSeedScope seeded(seed, 0);
    forcefield::UffOptimizer settings = smiles_relax_settings();
    // Sums split over the pool's threads round differently for another
    // pool size: a seeded run evaluates its forces in one thread.
    if (seed) settings.num_threads = 1;
    std::optional<MoleculeTemplate> best;
    Quality best_quality;
    std::size_t attempts = max_attempts;
    bool plain_start = true;
    // Embeddings of the wrong isomer are found before the minimisation and
    // cost only the embedding: up to eight of them per attempt are retried
    // without using up an attempt (fused rings with many centres, such as
    // steroids, come out right in about one embedding in five).
    std::size_t isomer_retries = 0;
    bool medium_ring = false;
    constexpr std::size_t medium_ring_embeddings = 4;
    std::size_t medium_ring_results = 0;
    std::vector<std::size_t> curved;  // centres of bowls (embed/bowls.hpp)
    std::vector<SixRing> six_rings;   // saturated six-membered rings (embed/chairs.hpp)
    constexpr std::size_t ring_starts = 4;
    std::size_t twisted_results = 0;
    std::optional<MoleculeTemplate> kept;  // the lower-energy acceptable result so far
    double kept_energy = 0.0;
    for (std::size_t attempt = 0; attempt < attempts; ++attempt) {
        auto built = smiles_molecule(smiles);
        if (!built) return built.error();
        vsepr::Stereo& stereo = built->stereo;
        if (attempt == 0) {
            const std::size_t n = std::max<std::size_t>(built->mol.atoms.size(), 1);
            attempts = std::clamp<std::size_t>(atom_attempt_budget / n, 2, max_attempts);
            medium_ring = has_medium_ring(built->mol);
            curved = curved_centres(built->mol);
            if (!medium_ring) six_rings = saturated_six_rings(built->mol);
            // A conjugated macrocycle started from a line comes out bent or
            // twisted one time in two, from its graph flat.
            plain_start = skeleton_centres(built->mol) < skeleton_first_centres && !has_conjugated_macrocycle(built->mol);
        }
        trans_amide_targets(built->mol, stereo);
        MoleculeTemplate& mol = built->mol;
        const VseprOptimizer vsepr{1500, 0.15};
        if (attempt == 0 && plain_start)
            vsepr.optimize(mol.atoms, mol.bonds, stereo);
        else
            embed_skeleton_first(mol, vsepr, stereo);
        separate_fragments(mol);
        bend_flat_bowl(mol, curved);
        if (!settle_stereo(mol, stereo)) {
            // The wrong isomer: the force field would keep it. A fresh start
            // unless this is the last one.
            if (isomer_retries < 8 * attempts) {
                ++isomer_retries;
                --attempt;
                continue;
            }
            if (attempt + 1 < attempts) continue;
        }
        // The bonds name atoms of the template, so the conversion succeeds, and
        // automatic threading builds no private pool, so the minimisation does.
        auto engine = as_uff_system(mol);
        if (!engine) return std::move(mol);
        (void)settings.optimize(*engine);
        const auto relaxed = engine->atoms();
        for (std::size_t k = 0; k < mol.atoms.size(); ++k) mol.atoms[k].position = relaxed[k].position;
        Quality q = assess(mol, *engine, stereo);
        if (!q.acceptable()) {
            // Free caught hydrogens and minimise once more; keep whichever is better.
            const std::vector<Atom> kept = mol.atoms;
            if (free_caught_hydrogens(mol, *engine)) {
                auto again = as_uff_system(mol);
                Quality r = q;
                if (again) {
                    (void)settings.optimize(*again);
                    const auto freed = again->atoms();
                    for (std::size_t k = 0; k < mol.atoms.size(); ++k) mol.atoms[k].position = freed[k].position;
                    r = assess(mol, *again, stereo);
                }
                if (again && r.better_than(q))
                    q = r;
                else
                    mol.atoms = kept;
            }
        }
        if (q.acceptable()) {
            // A saturated six-membered ring out of its chair: more starts,
            // until one has every such ring in a chair or `ring_starts`
            // results are in; the lowest energy is kept.
            bool twisted = !medium_ring && has_twisted_ring(six_rings, mol);
            // Each ring atom that can be turned to the ring's other face
            // (embed/chairs.hpp), and a fresh minimisation: the lowest
            // acceptable result replaces this one when it is lower, twice
            // at most (two rings, or a ring twisted at two places).
            for (int round = 0; round < 2 && twisted; ++round) {
                std::vector<Vec3> here(mol.atoms.size());
                for (std::size_t k = 0; k < here.size(); ++k) here[k] = mol.atoms[k].position;
                std::optional<MoleculeTemplate> turned;
                double turned_energy = 0.0;
                for (const SixRing& ring : six_rings) {
                    if (is_chair(ring, here)) continue;
                    for (std::size_t k = 0; k < 6; ++k) {
                        MoleculeTemplate trial = mol;
                        if (!turn_ring_atom(trial, ring, k)) continue;
                        auto state = as_uff_system(trial);
                        if (!state) continue;
                        (void)settings.optimize(*state);
                        const auto moved = state->atoms();
                        for (std::size_t a = 0; a < trial.atoms.size(); ++a) trial.atoms[a].position = moved[a].position;
                        if (!assess(trial, *state, stereo).acceptable()) continue;
                        auto final_trial = as_uff_system(trial);
                        const double e = final_trial ? forcefield::compute_forces_serial(*final_trial, 6.0).total : 0.0;
                        if (!turned || e < turned_energy) {
                            turned = std::move(trial);
                            turned_energy = e;
                        }
                    }
                }
                if (turned) {
                    auto current = as_uff_system(mol);
                    const double e = current ? forcefield::compute_forces_serial(*current, 6.0).total : 0.0;
                    if (!(turned_energy < e)) break;
                    mol = std::move(*turned);
                    twisted = has_twisted_ring(six_rings, mol);
                } else {
                    break;
                }
            }
            if (!medium_ring && !twisted && !kept) return std::move(mol);
            auto final_state = as_uff_system(mol);
            const double energy = final_state ? forcefield::compute_forces_serial(*final_state, 6.0).total : 0.0;
            if (!kept || energy < kept_energy) {
                kept = std::move(mol);
                kept_energy = energy;
            }
            if (medium_ring) {
                if (++medium_ring_results == medium_ring_embeddings) return std::move(*kept);
                continue;
            }
            if (!twisted || ++twisted_results == ring_starts) return std::move(*kept);
            continue;
        }
        if (!best || q.better_than(best_quality)) {
            best = std::move(mol);
            best_quality = q;
        }
    }
    if (kept) return std::move(*kept);
    return std::move(*best);
}

}  // namespace zelt
