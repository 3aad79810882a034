// The five geometric restoring terms of the VSEPR embedding. Each reads the
// working positions and adds into the per-atom force; none moves an atom.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/bond_graph.hpp"
#include "core/records.hpp"
#include "embed/rules.hpp"
#include "embed/stereo.hpp"
#include "spatial/cell_grid.hpp"

namespace zelt::vsepr {

// What the terms need besides positions, fixed for one optimisation run.
// Besides the bond graph and geometries, the terms' work lists are laid
// out flat here, each in the order in which its term visits them.
struct Model {
    std::span<const Bond> bonds;
    BondGraph graph;                     // bonded neighbors, rows in bond order
    std::vector<Geometry> geometry;      // per atom
    std::vector<double> cos_ideal;       // per atom: cosine of the geometry's ideal angle
    std::vector<double> ideal_length;    // per bond (0 for bonds naming atoms out of range)
    std::vector<char> bond_in_range;     // per bond: both atoms exist

    // Bond term: the bonds naming atoms in range, in bond-list order.
    struct BondTerm {
        std::size_t i, j;
        double length;
    };
    std::vector<BondTerm> bond_terms;

    // Angle term: every atom with two or more neighbours is a centre, in atom
    // order; its arms (neighbours) are arm_atom[first .. first + count).
    // Every pair of arms x < y of a centre, centre by centre, is one angle
    // pair: its two atoms.
    struct AngleCentre {
        std::size_t atom, first, count;
        double cos0;
    };
    std::vector<AngleCentre> angle_centres;
    std::vector<std::size_t> arm_atom;
    std::vector<std::pair<std::size_t, std::size_t>> angle_pairs;
    // The same laid out flat for the loops: per arm its centre; per angle
    // pair its two arms' positions in arm_atom and the centre's cos0.
    std::vector<std::size_t> arm_centre;
    std::vector<std::pair<std::size_t, std::size_t>> angle_pair_arms;
    std::vector<double> angle_pair_cos0;

    // Per atom how its bonds lie (rules.hpp, arrangements).
    std::vector<Arrangement> arrangement;
    // Angle centres whose arms take the places of a trigonal bipyramid or an
    // octahedron (two to five or six arms): the ideal cosine of each of their
    // angle pairs is not fixed but follows, each time the angle term is
    // applied, from the places that fit the current arms best (see
    // assign_places). Their pairs are angle_pairs[first_pair ..), in the
    // centre's order; their angle_pair_cos0 entries are not used.
    struct ShapedCentre {
        std::size_t first_arm, arms, first_pair;
        Arrangement arrangement;
    };
    std::vector<ShapedCentre> shaped_centres;

    // Planarity term: trigonal centres with exactly three neighbours (centre, a, b, e).
    std::vector<std::array<std::size_t, 4>> planar_centres;

    // Torsion term: the double or aromatic bonds j-k between two trigonal
    // centres and the single bonds between two conjugated trigonal centres,
    // in bond-list order. Each has one slot for the bond's unit
    // vector, then one per neighbour a of j other than k (the normals of
    // a-j-k), then one per neighbour d of k other than j (the normals of
    // j-k-d), in neighbour-list order; torsion_atom names a or d per slot.
    struct TorsionTerm {
        std::size_t j, k;
        std::size_t first;         // slot of the bond's unit vector
        std::size_t near, far;     // counts of a and d slots that follow it
        // A bond whose stereochemistry is given: +1 cis, -1 trans (0: none),
        // for the substituents in the slots ref_near and ref_far.
        int target = 0;
        std::size_t ref_near = 0, ref_far = 0;
    };
    std::vector<TorsionTerm> torsion_terms;
    std::vector<std::size_t> torsion_atom;

    // Tetrahedral centres whose handedness is given.
    std::vector<ChiralCentre> chiral;

    // `stereo` names atoms of `atoms`; marks without a centre, and targets
    // across a bond that has no torsion term, are left out.
    static Model build(std::span<const Atom> atoms, std::span<const Bond> bonds, const Stereo& stereo = {});
    std::size_t atom_count() const { return geometry.size(); }

    // Neither neighbours nor second neighbours (sharing a neighbour).
    bool excluded(std::size_t i, std::size_t j) const;
};

struct Workspace;  // below

// The most arms a shaped centre has, and the most pairs between them.
constexpr std::size_t max_shaped_arms = 6;
constexpr std::size_t max_shaped_pairs = max_shaped_arms * (max_shaped_arms - 1) / 2;

// Places the `arms` arms of a centre on a trigonal bipyramid (2 to 5 arms)
// or an octahedron (2 to 6 arms) and gives every pair of arms its ideal
// cosine. `cosines` holds the current cosine of every pair, pairs (x, y) with
// x < y in the order (0, 1), (0, 2), ..., (1, 2), ...; `ideal` receives the
// ideal cosines in the same order. The places chosen are those whose ideal
// cosines come closest to the current ones (least sum of squared
// differences):
// - octahedron: arms/2 disjoint pairs are trans (cosine -1), every other pair
//   cis (0); with an odd count one arm is trans to no other (square pyramid, T);
// - trigonal bipyramid: one pair is axial (-1), an axial and an equatorial
//   arm are at 90° (0), two equatorial arms at 120° (-1/2).
// Of equally close choices the first in enumeration order is taken, so the
// result is a pure function of the cosines (NaN cosines give some valid
// choice).
void assign_places(Arrangement arrangement, std::size_t arms, std::span<const double> cosines,
                   std::span<double> ideal);

// Each term in two forms: with a workspace of the caller's (the optimizer
// keeps one for the whole run) or with one of its own.
void apply_bond_constraints(const Model& m, std::span<const Vec3> p, std::span<Vec3> f);
void apply_bond_constraints(const Model& m, std::span<const Vec3> p, std::span<Vec3> f, Workspace& w);
void apply_angle_constraints(const Model& m, std::span<const Vec3> p, std::span<Vec3> f);
void apply_angle_constraints(const Model& m, std::span<const Vec3> p, std::span<Vec3> f, Workspace& w);
void apply_planarity_constraints(const Model& m, std::span<const Vec3> p, std::span<Vec3> f);
// A centre less than 0.3 Å on its side of its reference neighbours' plane (or
// on the wrong side) is pushed across, the neighbours a third as much the
// other way, like the planarity term.
void apply_chirality_constraints(const Model& m, std::span<const Vec3> p, std::span<Vec3> f);
void apply_torsion_constraints(const Model& m, std::span<const Vec3> p, std::span<Vec3> f);
void apply_torsion_constraints(const Model& m, std::span<const Vec3> p, std::span<Vec3> f, Workspace& w);

// Repulsion between atoms closer than 1.2 Å (and farther than 0.01 Å) that
// are neither neighbours nor second neighbours.
enum class PairSearch : std::uint8_t {
    Automatic,  // all pairs below 100 atoms, the cell grid from 100 on
    AllPairs,   // every pair, i ascending, then j from i + 1
    Grid,       // 1.2 Å cells, visited x outermost, z innermost
};

using AtomPair = std::pair<std::size_t, std::size_t>;

// Scratch space reused across iterations so the grid allocates once.
struct RepulsionScratch {
    spatial::CellGrid grid;            // the candidate search
    std::vector<std::uint64_t> cell;   // grid order: per atom, its 1.2 Å cell's coordinates (x, y, z)
    std::vector<AtomPair> pairs;       // pairs found in the current iteration
};

// The pairs that the repulsion term can act on, kept from one iteration to
// the next: every pair that is not excluded and was closer than 1.2 Å plus a
// skin when the list was made. The list stands as long as no atom has moved
// more than half the skin since then; no other pair can have come within
// 1.2 Å. Pairs are tested and applied in the order of the enumeration that
// `PairSearch` names, exactly as a full search each iteration would.
struct CloseList {
    std::vector<AtomPair> candidates;  // all-pairs order (i ascending, then j)
    std::vector<Vec3> anchor;          // positions when the list was made
    bool valid = false;
    std::vector<AtomPair> found;       // grid order: the pairs acted on in this iteration
};

// Working space of one optimisation run, reused across iterations.
struct Workspace {
    RepulsionScratch repulsion;
    CloseList close;
    std::vector<double> arm_length;  // per arm of an angle centre
    std::vector<double> pair_cos0;   // per angle pair: its ideal cosine, shaped centres' as assigned
    std::vector<double> ux, uy, uz;  // per bond or angle pair: difference vector, then unit vector
    std::vector<double> mag;         // per bond or angle pair: force magnitude along the unit vector
    std::vector<char> acts;          // per bond or angle pair: whether the term acts
    std::vector<double> tx, ty, tz;  // per torsion slot: the vector, then its unit vector
    std::vector<char> usable;        // per torsion slot: the normal is long enough to use
};

// Fills `out` with every pair i < j at 0.01 Å < distance < 1.2 Å that is not
// excluded, in the enumeration order of `search`. The grid search runs on
// the spatial cell grid, whose cell count stays proportional to the atom
// count however far apart the atoms are.
void find_repulsion_pairs(const Model& m, std::span<const Vec3> p, PairSearch search, RepulsionScratch& scratch,
                          std::vector<AtomPair>& out);

void apply_repulsion_constraints(const Model& m, std::span<const Vec3> p, std::span<Vec3> f,
                                 RepulsionScratch& scratch, PairSearch search = PairSearch::Automatic);

// The same forces, in the same order, from the close-pair list of `w`
// (made or renewed as needed): the optimizer's form of the term.
void apply_repulsion_constraints(const Model& m, std::span<const Vec3> p, std::span<Vec3> f, Workspace& w,
                                 PairSearch search = PairSearch::Automatic);

// Whether `search` of Automatic would use the grid for this many atoms.
bool uses_grid(std::size_t atom_count);

// Cells of 1.2 Å over the bounding box of `atom_count` atoms at most for the
// grid order to clamp cell coordinates to the box (a wider box leaves them
// unclamped).
std::size_t dense_grid_limit(std::size_t atom_count);

}  // namespace zelt::vsepr

