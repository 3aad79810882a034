// Rotations as given by users: a matrix checked to be one, or three angles.
#pragma once

#include "core/vec3.hpp"

namespace zelt {

// Whether m is a rotation: orthonormal rows to within 1e-6 and determinant +1.
bool is_rotation(const Mat3& m);

// The turn by x degrees about the x axis, then y about y, then z about z
// (the matrix Rz · Ry · Rx, applied to column vectors).
Mat3 rotation_from_degrees(const Vec3& degrees);

// m · v.
inline Vec3 rotate(const Mat3& m, const Vec3& v) {
    return Vec3{m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
                m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

}  // namespace zelt
