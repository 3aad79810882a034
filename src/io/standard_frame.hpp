// The orientation that cell-parameter formats assume (PDB CRYST1, the GRO
// box line): a along x, b in the xy plane, c with positive z. A cell given
// otherwise is turned into it, and the atoms with it.
#pragma once

#include <optional>

#include "core/vec3.hpp"

namespace zelt {

struct StandardFrame {
    // The same lattice in the standard orientation: a = (ax, 0, 0),
    // b = (bx, by, 0), c = (cx, cy, cz) with ax, by, cz > 0. A left-handed
    // set of vectors has c reversed (the lattice is the same).
    Mat3 cell{};
    // Rows: the unit vectors of the new x, y and z axes in the old frame;
    // the identity, exactly, for a cell already in the standard orientation.
    Mat3 rotation{};
    bool rotated = false;

    // A position in the new frame.
    Vec3 apply(const Vec3& r) const {
        if (!rotated) return r;
        return {dot(rotation[0], r), dot(rotation[1], r), dot(rotation[2], r)};
    }
};

// Nothing for a cell of zero volume or with numbers that are not finite.
std::optional<StandardFrame> standard_frame(const Mat3& cell);

// Lengths a, b, c (Å) and angles alpha (b, c), beta (a, c), gamma (a, b) in
// degrees.
struct CellParameters {
    double a, b, c, alpha, beta, gamma;
};
CellParameters cell_parameters(const Mat3& cell);

}  // namespace zelt
