// The periodic cell: lattice vectors, their inverse, and the operations that
// depend only on the cell (minimum image, wrapping, fractional coordinates,
// volume). Every subsystem that works with periodic positions uses this one
// type: the core records, the geometry operations, the neighbour searches and
// the force-field engine.
//
// The cell matrix holds the lattice vectors a, b, c as its rows; fractional
// coordinates are the row vector s = r · inverse and r = s · matrix.
#pragma once

#include <array>
#include <cmath>

#include "core/vec3.hpp"

namespace zelt {

// Nearest integer with halves away from zero (0.5 → 1, -0.5 → -1), the same
// value as std::round but written with plain arithmetic so that loops over it
// vectorise instead of calling the library function. Below 2^52 adding and
// subtracting 2^52 rounds |x| to the nearest integer with ties to even; a tie
// that went down is then moved up. Larger magnitudes, infinities and NaN are
// returned as they are (they are already integers, or not numbers).
inline double round_half_away(double x) {
    constexpr double two52 = 4503599627370496.0;
    const double a = std::fabs(x);
    double r = (a + two52) - two52;
    r += (a - r == 0.5) ? 1.0 : 0.0;
    return a < two52 ? std::copysign(r, x) : x;
}

// Adjugate-over-determinant inverse (the reciprocal of the determinant
// computed once); a singular matrix gives non-finite entries.
Mat3 invert(const Mat3& m);

// Signed determinant, expanded along the third row.
double determinant(const Mat3& m);

// Diagonal matrix with edge `edge` (the cube used for systems without a box of their own).
Mat3 cubic_cell(double edge);

// The same lattice with the shortest basis vectors (a Minkowski-reduced
// basis): each row is replaced by itself plus integer multiples of the other
// two while that makes it shorter, until no row can be shortened by adding
// or subtracting the others (in 3D that is Minkowski reduction). Rounding
// fractional coordinates in such a basis gives the nearest image of every
// displacement within half its shortest width, which a strongly skewed basis
// of the same lattice does not. The determinant (and its sign) is kept; a
// basis that is already reduced comes back unchanged, bit for bit, as does
// a singular or non-finite matrix.
Mat3 reduced_basis(const Mat3& m);

struct Cell {
    Mat3 matrix{};   // rows: lattice vectors a, b, c (Å)
    Mat3 inverse{};  // always the inverse of `matrix`
    // False for a molecule on its own: the matrix and inverse are then the
    // identity and the minimum image is the plain difference.
    bool periodic = true;

    // A periodic cell and its inverse. A singular matrix is kept as it is
    // (its inverse has non-finite entries).
    static Cell from_matrix(const Mat3& m) { return Cell{m, invert(m), true}; }
    static Cell cube(double edge) { return from_matrix(cubic_cell(edge)); }
    static Cell open() { return Cell{identity(), identity(), false}; }

    // The minimum image of the displacement d: its fractional coordinates are
    // rounded to the nearest integers (halves away from zero) and subtracted.
    // No search over other images is made, so in strongly skewed cells the
    // result need not be the shortest image. Unchanged without periodicity.
    Vec3 minimum_image(const Vec3& d) const {
        if (!periodic) return d;
        double s[3];
        for (int c = 0; c < 3; ++c) {
            s[c] = d[0] * inverse[0][c] + d[1] * inverse[1][c] + d[2] * inverse[2][c];
            s[c] -= round_half_away(s[c]);
        }
        Vec3 out;
        for (int c = 0; c < 3; ++c) out[c] = s[0] * matrix[0][c] + s[1] * matrix[1][c] + s[2] * matrix[2][c];
        return out;
    }

    // The minimum image of a − b.
    Vec3 distance_vector(const Vec3& a, const Vec3& b) const { return minimum_image(a - b); }

    Vec3 to_fractional(const Vec3& r) const {
        Vec3 s;
        for (int c = 0; c < 3; ++c) s[c] = r[0] * inverse[0][c] + r[1] * inverse[1][c] + r[2] * inverse[2][c];
        return s;
    }
    Vec3 to_cartesian(const Vec3& s) const {
        Vec3 r;
        for (int c = 0; c < 3; ++c) r[c] = s[0] * matrix[0][c] + s[1] * matrix[1][c] + s[2] * matrix[2][c];
        return r;
    }

    // The image of r inside the cell: fractional coordinates in [0, 1) (a
    // value that rounds up to 1 is the opposite face, and is taken as 0).
    Vec3 wrap(const Vec3& r) const;

    // |det(matrix)| in Å³.
    double volume() const { return std::fabs(determinant(matrix)); }

    // Whether the rows lie along x, y and z (an orthorhombic box, its edge
    // lengths on the diagonal).
    bool orthorhombic() const {
        return matrix[0][1] == 0.0 && matrix[0][2] == 0.0 && matrix[1][0] == 0.0 && matrix[1][2] == 0.0 &&
               matrix[2][0] == 0.0 && matrix[2][1] == 0.0;
    }

    // The cell's thickness across each pair of faces (the distance between
    // the planes spanned by b and c, by c and a, by a and b), in Å.
    std::array<double, 3> widths() const;

    bool operator==(const Cell&) const = default;

private:
    static Mat3 identity() { return Mat3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}; }
};

}  // namespace zelt
