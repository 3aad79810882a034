// Placement of the packing builder's copies without overlaps: every copy
// starts from its own point of a shuffled lattice with a random orientation;
// a copy that comes too close to the atoms already placed is turned and
// shifted until it is clear of them (a cell grid keeps each test local),
// and random-walk chains are grown against what is there. When the box is
// too full for the clearance asked, the best position found is kept and
// the report says how many copies that concerns.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "builder/chain_walk.hpp"
#include "builder/region.hpp"
#include "core/progress.hpp"
#include "core/records.hpp"

namespace zelt {

// One copy to place: a rigid template (molecules, ions, straight chains) or
// a chain grown as a random walk.
struct PlacementJob {
    const MoleculeTemplate* rigid = nullptr;
    const ChainPlan* chain = nullptr;
    const std::string* name = nullptr;
    std::uint64_t component = 0;
    // A rigid copy held to regions: every atom in each of them, and one pose
    // known to lie in them (builder/region_fit.hpp), kept when no draw does.
    const std::vector<Region>* regions = nullptr;
    const std::vector<Vec3>* region_pose = nullptr;
    // A fixed copy of `rigid`: its atoms at these positions, as they are
    // (entered before anything is placed, never moved, not wrapped).
    const std::vector<Vec3>* fixed_pose = nullptr;
    bool own_residue_names = false;  // the template's residue names, not `name`
};

struct PlacementReport {
    std::size_t crowded_copies = 0;      // rigid copies closer than the clearance to others
    std::size_t copies = 0;              // rigid copies placed
    std::size_t crowded_chain_units = 0; // chain units closer than the clearance
    std::size_t chain_units = 0;         // chain units placed
    std::size_t outside_chain_units = 0; // units of chains held to regions left outside them
    std::size_t crowded_held = 0;        // of the crowded copies, those held to regions
    std::size_t held = 0;                // rigid copies held to regions
    double closest_fraction = 1.0;       // smallest distance / clearance among crowded placements
    bool relieved = false;               // overlaps were pushed apart after placement
    std::vector<std::string> warnings;   // for the user, one line each
};

// The clearance for a tolerance between heavy atoms (Å): pairs with a
// hydrogen need 0.6 of it. A tolerance of 0 (or below, or not a number)
// asks for none: copies stay where the lattice and rotation put them.
Clearance clearance_for(double tolerance);

// Copies held to regions take centres drawn from their regions' part of the
// cell and keep only poses with every atom in every region; after the
// overlap relief, a copy it took out of its regions goes back to where it
// was placed (and is counted crowded if it is). A build with such copies is
// not compressed as a melt. Fixed copies are entered first, everything else
// is placed clear of them, and the relief never moves them.
// Places the jobs into a periodic cell: the lattice (of the cell's
// fractional coordinates), the random orientations and the placement tests,
// then the atoms and bonds in job order, wrapped into the cell (fixed
// copies as they are). Overlap relief and melt compression work in
// orthorhombic boxes only; in a skewed cell the placement stands as made.
// A melt (chains whose heavy atoms alone would fill more than
// `melt_growth_fill` of the box with their clearance spheres) is placed in a wider box and
// compressed into this one with the force field, on one thread when
// `serial`. Chain units grown, molecules placed and the steps of overlap
// relief and compression are counted on `progress`; when its listener asks
// to stop, the system returned is unfinished and must not be used.
System place_jobs(const std::vector<PlacementJob>& jobs, const Cell& cell, double tolerance,
                  std::mt19937_64& rng, PlacementReport& report, bool serial = false,
                  Progress& progress = Progress::none());

}  // namespace zelt
