// VSEPR rules: steric numbers, geometry classes with their ideal angles,
// ideal bond lengths from covalent radii, and the working
// coordinates that the constraint optimizer starts from. Pure functions of
// the atoms' element texts, the bond list and the starting positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/records.hpp"

namespace zelt::vsepr {

enum class Geometry : std::uint8_t {
    Linear,                 // steric number 0, 1 or 2: 180°
    TrigonalPlanar,         // 3: 120°
    Tetrahedral,            // 4: 109.4712°
    TrigonalBipyramidal,    // 5: 90°
    Octahedral,             // 6: 90°
    PentagonalBipyramidal,  // 7 or more: 72°
};

Geometry geometry_from_steric_number(std::uint64_t steric_number);

// Ideal bond angle in radians.
double ideal_angle(Geometry g);

// Valence electrons by atomic number (0, and 37 or more, give 8).
std::uint32_t valence_electrons(std::uint32_t z);

// Covalent radius in picometres (150 for elements without an entry, and for 0).
double covalent_radius_pm(std::uint32_t z);

// Factor on the sum of radii: 0.82 for order >= 3, 0.88 for >= 2, 0.92 for
// >= 1.5, else 1.0 (also for NaN). The order is compared in single precision.
double bond_order_factor(double order);

// Ideal length in Å of a bond between the two elements with the given order.
double ideal_bond_length(std::string_view element_a, std::string_view element_b, double order);
double ideal_bond_length_z(std::uint32_t za, std::uint32_t zb, double order);

// Bonds at the atom plus its lone pairs: max(valence - charge - order sum,
// 0) / 2, rounded half away from zero, where only a whole-number charge
// counts (NH4+ has none, hydronium one, nitro nitrogen none). Walks the whole bond list; `atom` must be
// smaller than atoms.size().
std::uint64_t calculate_steric_number(std::size_t atom, std::span<const Atom> atoms, std::span<const Bond> bonds);

// The steric numbers of all atoms in one walk of the bond list (the same
// values as calculate_steric_number for each atom). Bonds naming atoms out of
// range count for the atoms in range that they name.
std::vector<std::uint64_t> steric_numbers(std::span<const Atom> atoms, std::span<const Bond> bonds);

// The geometry class of every atom, and which atoms take part in a
// conjugated system. The geometry is the steric number's, except that a
// nitrogen with three single bonds or an oxygen with two, bonded to an atom
// that has a double or aromatic bond (amide, aniline, enamine, ester, phenol,
// enol ether), is trigonal planar: its lone pair is shared with the
// neighbouring multiple bond. The conjugated (pi) atoms are those with a
// double or aromatic bond and those nitrogens and oxygens. Bonds naming
// atoms out of range are ignored for the conjugation test.
struct Conjugation {
    std::vector<Geometry> geometry;
    std::vector<char> pi;
};
Conjugation conjugation(std::span<const Atom> atoms, std::span<const Bond> bonds);
std::vector<Geometry> geometries(std::span<const Atom> atoms, std::span<const Bond> bonds);

// How the bonds of a centre lie around it where one ideal angle between
// every two of them cannot describe the shape: the bonds of a trigonal
// bipyramid or an octahedron take places (axial or equatorial; pairs trans to
// each other), and the angle between two bonds follows from their places.
enum class Arrangement : std::uint8_t {
    Uniform,              // every two bonds at the geometry's ideal angle
    TrigonalBipyramidal,  // one axial pair at 180°, axial to equatorial 90°, equatorial pairs 120°
    Octahedral,           // pairs trans to each other at 180°, every other two bonds at 90°
};

// The arrangement of an atom's bonds. Six bonds are octahedral and five
// trigonal bipyramidal (whatever the lone-pair count, which the valence table
// only approximates for heavier elements and metals), except that five
// bonds and one lone pair make a square pyramid (octahedral). With two to
// four bonds, lone pairs shape the centre only where they are certain: an
// element whose valence count is its own (up to calcium, and the noble
// gases), with an even number of electrons left over (a whole number of
// lone pairs): steric number 5 gives a seesaw, T or line (SF4, ClF3, XeF2),
// steric number 6 a square or line (XeF4). Everything else is uniform.
Arrangement arrangement_of(std::uint32_t z, double charge, std::uint64_t bond_count, double order_sum);
// The arrangement of every atom; bonds are counted as for steric_numbers.
std::vector<Arrangement> arrangements(std::span<const Atom> atoms, std::span<const Bond> bonds);

// Each position plus a fixed per-atom offset in [-0.005, 0.005) Å; a result
// within sqrt(0.001) Å of the origin becomes (cos 1.1k, sin 1.3k, cos 1.7k).
std::vector<Vec3> working_coordinates(std::span<const Atom> atoms);

}  // namespace zelt::vsepr
