// Stereochemistry that an embedding must reproduce: the handedness of
// tetrahedral centres and the cis or trans arrangement across a bond.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/records.hpp"

namespace zelt::vsepr {

// Marks an absent ligand: a lone pair, or a neighbour left out of the model
// (a hydrogen while the heavy-atom skeleton is embedded on its own).
inline constexpr std::size_t absent_ligand = static_cast<std::size_t>(-1);

// A chirality mark as written: the four neighbours in the order of the mark,
// at most one of them `absent_ligand`; `anticlockwise` when the other three
// turn anticlockwise looking from the first towards the centre ("@"),
// clockwise otherwise ("@@").
struct ChiralMark {
    std::size_t centre = 0;
    std::array<std::size_t, 4> ligands{};
    bool anticlockwise = true;
};

// A tetrahedral centre as the terms use it: with r0, r1, r2 three of its
// neighbours and N = (r1 - r0) × (r2 - r0), the centre lies on the side of
// their plane that N points to when `positive`, on the other side otherwise.
struct ChiralCentre {
    std::size_t centre = 0;
    std::array<std::size_t, 3> ref{};
    bool positive = true;
};

// Substituent a of atom j and substituent d of atom k, across the bond j-k,
// on the same side (cis: the dihedral a-j-k-d near 0) or on opposite sides
// (trans: near 180°).
struct TorsionTarget {
    std::size_t a = 0, j = 0, k = 0, d = 0;
    bool cis = false;
};

struct Stereo {
    std::vector<ChiralMark> marks;
    std::vector<TorsionTarget> torsions;

    bool empty() const { return marks.empty() && torsions.empty(); }
};

// The centre that a mark asks for; nothing when more than one ligand is absent.
std::optional<ChiralCentre> chiral_centre(const ChiralMark& m);

// Signed height of the centre above the plane of its three reference
// neighbours, positive on the side that `positive` asks for; 0 when the three
// are on one line.
double chiral_height(const ChiralCentre& c, std::span<const Vec3> p);

// The dihedral a-j-k-d in radians, (-π, π]; 0 when undefined.
double target_dihedral(const TorsionTarget& t, std::span<const Vec3> p);

// Whether a centre has its handedness (on its side of the plane by more than
// 0.05 Å) and a target its arrangement (within 90° of 0 for cis, of 180° for trans).
bool holds(const ChiralCentre& c, std::span<const Vec3> p);
bool holds(const TorsionTarget& t, std::span<const Vec3> p);

// Whether a mark with four ligands in place holds seen from each of them in
// turn (the centre inside the tetrahedron of its ligands, with the handedness
// asked for). Seen from the first ligand alone, a centre pushed through the
// face of the other three (a flattened carbon whose hydrogen is folded
// against a neighbour) can still look right although its handedness is lost.
// A mark with an absent ligand is judged from the first view only.
bool holds_from_every_ligand(const ChiralMark& m, std::span<const Vec3> p);

// How many marks and targets do not hold (marks without a centre aside).
std::size_t stereo_faults(const Stereo& s, std::span<const Vec3> p);
// The same, every mark with four ligands judged from each of them.
std::size_t settled_stereo_faults(const Stereo& s, std::span<const Vec3> p);

// The same stereochemistry over a subset of the atoms: `slot[i]` is atom i's
// index in the subset, or absent_ligand when it is left out. A missing
// ligand becomes absent; marks whose centre is missing, and targets naming a
// missing atom, are dropped.
Stereo restrict_stereo(const Stereo& s, std::span<const std::size_t> slot);

}  // namespace zelt::vsepr
