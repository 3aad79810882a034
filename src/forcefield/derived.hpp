// Combination rules: the per-bond, per-angle, per-torsion, per-inversion and
// per-pair constants of the Universal Force Field (Rappé et al., J. Am.
// Chem. Soc. 1992, 114, 10024) built from the parameter rows of the atoms
// involved.
#pragma once

#include <array>

#include "forcefield/params.hpp"
#include "forcefield/typing.hpp"

namespace zelt::forcefield {

struct BondConstants {
    double r0;  // rest length, Å
    double k;   // force constant, kcal/mol/Å²; the energy is k/2 (r - r0)²
};

// The forms of the angle term. `general`: K (C0 + C1 cos θ + C2 cos 2θ)
// with its minimum at θ0; the others K/n² (1 - cos nθ) for trigonal (n = 3)
// and square-planar or octahedral (n = 4) centres, K/4 (1 - cos 2θ) for the
// axial pair of a trigonal bipyramid, and K (1 + cos θ) for linear centres.
enum class AngleForm : std::uint8_t { general = 0, linear = 1, axial = 2, trigonal = 3, fourfold = 4 };

struct AngleConstants {
    AngleForm form;
    double theta0;  // natural angle, radians (the one K is derived from)
    double k;       // force constant K, kcal/mol
    // The energy as a polynomial in c = cos θ: E = Σ poly[m] c^m (K included).
    std::array<double, 5> poly;
};

struct TorsionConstants {
    int periodicity;  // n: 2, 3 or 6
    double barrier;   // V of this torsion (the bond's barrier shared among its torsions); E = V/2 (1 - phase cos nφ)
    double phase;     // cos(n φ0): +1 or -1
};

// E = k (c0 + c1 cos ω + c2 cos 2ω), ω the angle between the bond to the
// out-of-plane atom and the plane of the centre and the other two neighbours.
struct InversionConstants {
    double k;  // kcal/mol, one third of the centre's constant
    double c0, c1, c2;
};

struct PairConstants {
    double x;  // distance of the well minimum, Å
    double d;  // well depth, kcal/mol
};

// Rest length with the bond-order and electronegativity corrections, and the
// force constant from the effective charges. Orders up to 1 carry no
// bond-order correction.
BondConstants bond_constants(const UffParams& i, const UffParams& j, double order);

// Angle a–c–b with centre c, the orders of the bonds a–c and c–b, natural
// angle `theta0` (radians) and form. K uses the corrected rest lengths of
// both bonds.
AngleConstants angle_constants(const UffParams& a, const UffParams& c, const UffParams& b, double order_ac,
                               double order_cb, double theta0, AngleForm form);

// V = 5 √(U_j U_k) (1 + 4.18 ln b): the barrier about a bond between sp2
// centres (the published equation 17).
double sp2_barrier(const UffParams& j, const UffParams& k, double order);

// The constants of a torsion about the bond j–k of the given order (before
// sharing the barrier among the bond's torsions), from the hybridizations
// and elements of the central atoms and whether an end atom is sp2.
TorsionConstants torsion_constants(const UffParams& j, const UffParams& k, std::uint64_t z_j, std::uint64_t z_k,
                                   Hybridization h_j, Hybridization h_k, double order, bool end_sp2);

// The constants of one of the three inversions of a centre of element `z`;
// `carbonyl` for an sp2 carbon bonded to an sp2 oxygen.
InversionConstants inversion_constants(std::uint64_t z, bool carbonyl);

// Non-bonded pair: x_ij = √(x_i x_j), D_ij = √(D_i D_j).
PairConstants pair_constants(const UffParams& i, const UffParams& j);

}  // namespace zelt::forcefield
