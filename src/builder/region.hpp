// Regions of space a packed component is held to: every atom of every copy
// lies where each of the component's regions says. A region is a set of
// points of the infinite space in the box's Cartesian frame (Å), not
// repeated periodically: a copy is tested at its positions as placed,
// before they are wrapped into the box.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "core/result.hpp"

namespace zelt {

enum class RegionKind { Box, Sphere, Cylinder, Ellipsoid, Plane };

struct Region {
    RegionKind kind = RegionKind::Box;
    bool inside = true;  // false: the points outside the shape (a plane: the side its normal points from)
    // Box: lo, hi. Sphere: centre, (radius, -, -). Cylinder: centre, unit
    // axis, (radius, length, -). Ellipsoid: centre, radii. Plane: point,
    // unit normal (inside: the side the normal points to).
    Vec3 a{};
    Vec3 b{};
    Vec3 c{};
    // True: the region is taken in the periodic box (a shape repeats with
    // the lattice, a plane cuts the cell), so a copy may cross the cell's
    // faces. False: a copy is tested where it is placed, whole and inside
    // the cell (never split across a face).
    bool periodic = true;
    // The atoms of each copy the region holds, by index in the template; with
    // neither these nor a query, every atom. The query (a selection over the
    // template's atoms: element, resname, index) is worked out per template
    // into `atoms` before the build places anything.
    std::vector<std::uint64_t> atoms;
    std::optional<std::string> atom_query;

    static Region box(const Vec3& lo, const Vec3& hi, bool inside = true);
    static Region sphere(const Vec3& center, double radius, bool inside = true);
    static Region cylinder(const Vec3& center, const Vec3& axis, double radius, double length, bool inside = true);
    static Region ellipsoid(const Vec3& center, const Vec3& radii, bool inside = true);
    static Region plane(const Vec3& point, const Vec3& normal, bool inside = true);

    // Whether the point is in the region (its boundary included).
    bool contains(const Vec3& p) const;

    // The axis-aligned box that holds every point of the region; absent for
    // an unbounded region (outside a shape, a plane not normal to an axis).
    // A plane normal to an axis bounds that axis on one side only: the
    // other side is ±infinity.
    std::optional<std::array<Vec3, 2>> bounds() const;

    bool operator==(const Region&) const = default;
};

// The checks of a region's numbers, with the argument names of the Python
// and recipe surfaces: finite coordinates, lo < hi, radii and lengths
// positive, axes and normals not zero. The failure is one sentence.
Status check_region(const Region& r);

// The kind's name as written in recipes and by Python ("box", "sphere", ...).
const char* region_kind_name(RegionKind kind);

// A readable description, e.g. "sphere(center=[10, 10, 10], radius=8)".
std::string describe_region(const Region& r);

}  // namespace zelt
