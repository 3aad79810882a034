// Saturated six-membered rings and whether they sit in a chair. An embedding
// can leave such a ring in a twist-boat (cyclohexanol, menthol, decalin,
// sugars, steroids: 6 to 23 kcal/mol above the chair in the force field), a
// basin that the minimisation keeps; parse_smiles then tries more starts.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "core/records.hpp"
#include "core/vec3.hpp"

namespace zelt {

using SixRing = std::array<std::size_t, 6>;

// The six-membered rings of tetrahedral atoms (steric number four: carbon,
// and nitrogen, oxygen or sulphur with their lone pairs, as embed/rules.hpp
// counts them) that are the smallest ring through each of their bonds, each
// in ring order from its lowest atom. Rings of bridged systems, whose bonds
// lie in smaller rings (norbornane's), are left out; so are rings with a
// trigonal atom (cyclohexanone, cyclohexene), which have no chair.
std::vector<SixRing> saturated_six_rings(const MoleculeTemplate& mol);

// Whether the ring is in a chair: its six torsions alternate in sign, each
// at least `chair_torsion` (degrees) from eclipsed.
inline constexpr double chair_torsion = 20.0;
bool is_chair(const SixRing& ring, std::span<const Vec3> p);

// Whether some ring of `rings` is not in a chair at the atoms' positions.
bool has_twisted_ring(const std::vector<SixRing>& rings, const MoleculeTemplate& mol);

// Ring atom ring[k] turned to the other face of its ring: it and its
// hydrogens are mirrored through the plane of its two ring neighbours and
// the ring's centre, which turns a boat's bow into a chair's. Only atoms
// whose other neighbours are all hydrogens (CH2, NH, O) are turned, so no
// stereocentre changes hand; false for any other.
bool turn_ring_atom(MoleculeTemplate& mol, const SixRing& ring, std::size_t k);

}  // namespace zelt
