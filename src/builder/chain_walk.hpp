// Polymer chains as random coils with chemical geometry.
//
// A short oligomer of the repeat unit (up to three units) is joined with
// every backbone torsion trans, relaxed once, and cut into unit shapes: the
// first, a middle and the last unit, each with the positions where its
// neighbours' joining atoms sit. A chain is grown unit by unit from these
// shapes: each new unit is laid onto the junction bond of the previous one,
// so bond lengths and angles are those of the relaxed oligomer everywhere,
// and every rotatable backbone bond (the junction and the single, non-ring
// bonds on the unit's backbone path) takes a trans or gauche state drawn
// with rotational-isomeric weights. Growth runs inside the periodic box
// against the atoms already placed (a cell grid), retrying the torsions of
// a unit that would come too close to them.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "builder/placement_grid.hpp"
#include "builder/region.hpp"
#include "builder/recipe.hpp"
#include "core/progress.hpp"
#include "core/records.hpp"
#include "core/result.hpp"
#include "embed/stereo.hpp"

namespace zelt {

// One kind of unit (first, middle, last, or the only unit of a chain of one).
struct UnitShape {
    struct Rotor {
        int before, a, b, after;  // torsion before–a–b–after about the bond a–b
        std::vector<int> moving;  // the atoms on b's side, turned with it
        std::vector<int> a_heavy, b_heavy;  // heavy neighbours of a (not b) and of b (not a)
    };
    std::vector<Vec3> pos;        // the unit's atoms in chain order, then `prev` and `next`
    std::size_t atoms = 0;        // real atoms (the first `atoms` entries of pos)
    int head = 0, tail = 0;
    int prev = -1;                // previous unit's tail (absent for the first unit)
    int next = -1;                // next unit's head (absent for the last unit)
    int head_anchor = -1;         // a neighbour of head off the backbone (first unit)
    std::vector<int> path;        // backbone atoms from head to tail
    std::vector<Rotor> rotors;    // rotatable bonds inside the unit, head side first
    std::vector<int> head_heavy;  // heavy neighbours of head in the unit (the junction's far side)
    std::vector<int> tail_heavy;  // heavy neighbours of tail in the unit (the next junction's near side)
    std::vector<std::uint16_t> to_head, to_tail;  // bonds from each atom to head and tail
    std::vector<char> heavy;
};

struct ChainPlan {
    MoleculeTemplate chain;          // the chain's atoms and bonds (positions unset)
    std::vector<UnitShape> shapes;   // first, middle, last (as many as the degree needs)
    std::vector<UnitShape> mirrored; // their mirror images
    std::vector<std::size_t> start;  // first chain atom of each unit, and the atom count at the end
    std::uint64_t degree = 0;
    std::size_t middle_path = 0;     // backbone bonds inside a middle unit
    // A chain of asked tacticity: each dyad meso (the two units of one hand)
    // with probability `meso`; negative: each unit takes either hand at
    // random (or, without mirror images, the unit's own). `flipped` tells
    // which shapes have the opposite hand of the others (their oligomer unit
    // was relaxed mirrored); `first_as_given` starts every chain with the
    // unit's own hand (its SMILES wrote it).
    double meso = -1.0;
    std::vector<char> flipped;
    bool first_as_given = false;
    // The shape of each unit, for a chain composed of several kinds of unit
    // (builder/chain_layout.hpp); empty: first, middle and last as above.
    std::vector<std::uint32_t> unit_shape;
    std::uint64_t first_hand_unit = 0;  // the first unit whose hand a tacticity sets (after a head group)

    // The index into `shapes` of unit i's shape.
    std::size_t shape_index(std::uint64_t i) const {
        if (!unit_shape.empty()) return unit_shape[i];
        if (degree == 1 || i == 0) return 0;
        return i == degree - 1 ? shapes.size() - 1 : 1;
    }
};

// Which hand the units of a chain take: either at random (an atactic chain,
// for a unit whose stereocentres are not specified), or the repeat unit's
// own for every unit (its stereocentres were written, as in
// "*C[C@@H](*)c1ccccc1").
enum class ChainHand { Either, AsGiven };

// The repeat unit with every centre of four bonds (at most one to a
// hydrogen) put into a proper tetrahedron of the hand it has, its attachment
// atoms counted: a relaxed unit may hold a centre's real bonds folded the
// other way round from where its attachment atom stands.
MoleculeTemplate tidy_repeat_unit(const MoleculeTemplate& unit);

// The hands of those centres in every unit of the chain that generate_chain
// builds from `unit` (leaving atoms standing for the neighbouring units'
// joining atoms), for a relaxation of the chain to keep.
vsepr::Stereo chain_hands(const MoleculeTemplate& unit, const PolymerParams& params);

// The chain's atoms and bonds (as the straight chain has them) and the unit
// shapes, from the repeat unit relaxed as an oligomer. With a tacticity in
// `params`, the units' hands follow it (the unit must have a backbone
// stereocentre, builder/tacticity.hpp).
Result<ChainPlan> plan_chain(const MoleculeTemplate& unit, const PolymerParams& params,
                             ChainHand hand = ChainHand::Either);

// The shape of an end group: a fragment with one attachment atom (element
// "R") bonded to one atom, which is both its head and its tail; at the
// chain's head the group comes first (the next unit's head where the marker
// stands, 1.54 Å away), at its tail last (the previous unit's tail there).
// The shape's atoms are the fragment's without the marker, in order.
Result<UnitShape> end_group_shape(const MoleculeTemplate& group, bool at_head);

// Minimum distances asked of a placement.
struct Clearance {
    double heavy = 2.0;  // between heavy atoms
    double light = 1.2;  // for pairs with a hydrogen
};

struct GrowthStats {
    std::size_t crowded_units = 0;  // units placed closer than the clearance
    std::size_t outside_units = 0;  // units of chains held to regions left outside them
    double worst_ratio = 1e300;     // smallest distance / clearance over crowded units
};

// One chain to grow: its first head atom goes to `start`; its unwrapped
// positions are written into `out` (plan.chain atom order) and its atoms
// join the grid as molecule `molecule`.
struct ChainJob {
    const ChainPlan* plan;
    Vec3 start;
    std::uint32_t molecule;
    std::span<Vec3> out;
    // A chain held whole to regions (builder/region_fit.hpp): its units are
    // laid inside them, in this cell; a unit that finds no try inside within
    // the chain's budget is kept where its best try put it, and counted.
    const std::vector<Region>* regions = nullptr;
    const Cell* cell = nullptr;
};

// Grows the chains together, one unit of each in turn, against the atoms
// already in the grid and each other; each unit grown counts one unit of
// `progress`. When its listener asks to stop, the chains stop growing where
// they are (their remaining positions are left unset).
void grow_chains(std::span<const ChainJob> jobs, const Clearance& clearance, PlacementGrid& grid,
                 std::mt19937_64& rng, GrowthStats& stats, Progress& progress = Progress::none());

// Grows one chain (grow_chains with one job).
void grow_chain(const ChainPlan& plan, const Vec3& start, std::uint32_t molecule, const Clearance& clearance,
                PlacementGrid& grid, std::mt19937_64& rng, std::span<Vec3> out, GrowthStats& stats);

// Torsion statistics of the walk. Each state of a backbone bond is weighted
// by the gauche contacts it makes between heavy atoms bonded to the bond's
// two ends: a factor `gauche_weight` for each contact beyond the fewest any
// state of that bond makes (for polyethylene: trans none, either gauche
// one). A state that crowds a side group against the backbone from both
// sides thereby counts against the states that do not.
inline constexpr double gauche_weight = 0.54;        // per gauche contact
inline constexpr double opposite_gauche_weight = 0.09;  // extra factor for g+ after g- and g- after g+

}  // namespace zelt
