/*
 * Moves a cell, given as rows a, b and c, into the standard orientation. It builds an orthonormal
 * frame from a and a×b and projects the three vectors onto it. It also turns a cell matrix into
 * its lengths and angles.
 */
#include "io/standard_frame.hpp"

#include <cmath>

#include "core/cell.hpp"

namespace zelt {
namespace {

constexpr double rad_to_deg = 57.29577951308232;

double angle_deg(const Vec3& u, const Vec3& v) {
    const double c = dot(u, v) / (norm(u) * norm(v));
    // Clamping keeps a cosine that rounding has pushed just past ±1 from making acos return NaN.
    return std::acos(std::fmax(-1.0, std::fmin(1.0, c))) * rad_to_deg;
}

}  // namespace

std::optional<StandardFrame> standard_frame(const Mat3& cell) {
    for (const auto& row : cell)
        for (const double x : row)
            if (!std::isfinite(x)) return std::nullopt;
    const double det = determinant(cell);
    // The negated comparison also rejects a NaN determinant.
    if (!(std::fabs(det) > 0.0) || !std::isfinite(det)) return std::nullopt;
    const Vec3 a = cell[0], b = cell[1];
    // Reversing c when the determinant is negative makes the set right-handed, so the projection
    // of c on e3 comes out positive.
    const Vec3 c = det < 0.0 ? -cell[2] : cell[2];
    StandardFrame f;
    // A cell that is already standard is copied as is, and rotated stays false, so apply returns
    // positions without any rounding.
    if (a[1] == 0.0 && a[2] == 0.0 && b[2] == 0.0 && a[0] > 0.0 && b[1] > 0.0 && c[2] > 0.0) {
        f.cell = {a, b, c};
        f.rotation = {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};
        return f;
    }
    const Vec3 e1 = (1.0 / norm(a)) * a;
    const Vec3 n = cross(a, b);
    const Vec3 e3 = (1.0 / norm(n)) * n;
    const Vec3 e2 = cross(e3, e1);
    f.rotation = {e1, e2, e3};
    f.rotated = true;
    f.cell[0] = {dot(e1, a), 0.0, 0.0};
    f.cell[1] = {dot(e1, b), dot(e2, b), 0.0};
    f.cell[2] = {dot(e1, c), dot(e2, c), dot(e3, c)};
    return f;
}

CellParameters cell_parameters(const Mat3& m) {
    return {norm(m[0]), norm(m[1]), norm(m[2]), angle_deg(m[1], m[2]), angle_deg(m[0], m[2]), angle_deg(m[0], m[1])};
}

}  // namespace zelt
