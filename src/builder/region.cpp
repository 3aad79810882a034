#include "builder/region.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace zelt {
namespace {

// The unit vector along v (scaled first, so that no square overflows);
// v itself when it is zero or not finite, which check_region refuses.
Vec3 unit(const Vec3& v) {
    const double big = std::max({std::abs(v[0]), std::abs(v[1]), std::abs(v[2])});
    if (!(big > 0.0) || !std::isfinite(big)) return v;
    const Vec3 w{v[0] / big, v[1] / big, v[2] / big};
    const double n = std::sqrt(dot(w, w));
    return Vec3{w[0] / n, w[1] / n, w[2] / n};
}

bool finite(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

bool in_shape(const Region& r, const Vec3& p) {
    const Vec3 d{p[0] - r.a[0], p[1] - r.a[1], p[2] - r.a[2]};
    switch (r.kind) {
        case RegionKind::Box:
            return p[0] >= r.a[0] && p[0] <= r.b[0] && p[1] >= r.a[1] && p[1] <= r.b[1] && p[2] >= r.a[2] &&
                   p[2] <= r.b[2];
        case RegionKind::Sphere:
            return dot(d, d) <= r.b[0] * r.b[0];
        case RegionKind::Cylinder: {
            const double t = dot(d, r.b);
            if (std::abs(t) > 0.5 * r.c[1]) return false;
            const Vec3 off{d[0] - t * r.b[0], d[1] - t * r.b[1], d[2] - t * r.b[2]};
            return dot(off, off) <= r.c[0] * r.c[0];
        }
        case RegionKind::Ellipsoid: {
            const double x = d[0] / r.b[0], y = d[1] / r.b[1], z = d[2] / r.b[2];
            return x * x + y * y + z * z <= 1.0;
        }
        case RegionKind::Plane:
            return dot(d, r.b) >= 0.0;
    }
    return false;
}

Region shaped(RegionKind kind, bool inside, const Vec3& a, const Vec3& b, const Vec3& c = Vec3{}) {
    Region r;
    r.kind = kind;
    r.inside = inside;
    r.a = a;
    r.b = b;
    r.c = c;
    return r;
}

std::string vec(const Vec3& v) { return fmt::format("[{:g}, {:g}, {:g}]", v[0], v[1], v[2]); }

}  // namespace

Region Region::box(const Vec3& lo, const Vec3& hi, bool inside) { return shaped(RegionKind::Box, inside, lo, hi); }

Region Region::sphere(const Vec3& center, double radius, bool inside) {
    return shaped(RegionKind::Sphere, inside, center, {radius, 0.0, 0.0});
}

Region Region::cylinder(const Vec3& center, const Vec3& axis, double radius, double length, bool inside) {
    return shaped(RegionKind::Cylinder, inside, center, unit(axis), {radius, length, 0.0});
}

Region Region::ellipsoid(const Vec3& center, const Vec3& radii, bool inside) {
    return shaped(RegionKind::Ellipsoid, inside, center, radii);
}

Region Region::plane(const Vec3& point, const Vec3& normal, bool inside) {
    return shaped(RegionKind::Plane, inside, point, unit(normal));
}

bool Region::contains(const Vec3& p) const { return in_shape(*this, p) == inside; }

std::optional<std::array<Vec3, 2>> Region::bounds() const {
    if (!inside && kind != RegionKind::Plane) return std::nullopt;
    constexpr double inf = std::numeric_limits<double>::infinity();
    switch (kind) {
        case RegionKind::Box:
            return std::array<Vec3, 2>{a, b};
        case RegionKind::Sphere:
            return std::array<Vec3, 2>{Vec3{a[0] - b[0], a[1] - b[0], a[2] - b[0]},
                                       Vec3{a[0] + b[0], a[1] + b[0], a[2] + b[0]}};
        case RegionKind::Ellipsoid:
            return std::array<Vec3, 2>{Vec3{a[0] - b[0], a[1] - b[1], a[2] - b[2]},
                                       Vec3{a[0] + b[0], a[1] + b[1], a[2] + b[2]}};
        case RegionKind::Cylinder: {
            std::array<Vec3, 2> out{};
            for (int k = 0; k < 3; ++k) {
                const double e = 0.5 * c[1] * std::abs(b[k]) + c[0] * std::sqrt(std::max(0.0, 1.0 - b[k] * b[k]));
                out[0][k] = a[k] - e;
                out[1][k] = a[k] + e;
            }
            return out;
        }
        case RegionKind::Plane: {
            int axis = -1, nonzero = 0;
            for (int k = 0; k < 3; ++k)
                if (b[k] != 0.0) {
                    axis = k;
                    ++nonzero;
                }
            if (nonzero != 1) return std::nullopt;
            std::array<Vec3, 2> out{Vec3{-inf, -inf, -inf}, Vec3{inf, inf, inf}};
            if ((b[axis] > 0.0) == inside)
                out[0][axis] = a[axis];
            else
                out[1][axis] = a[axis];
            return out;
        }
    }
    return std::nullopt;
}

Status check_region(const Region& r) {
    const char* name = region_kind_name(r.kind);
    const char* point = r.kind == RegionKind::Box ? "lo" : r.kind == RegionKind::Plane ? "point" : "center";
    if (!finite(r.a)) return fail(fmt::format("The {} region's {} must be finite numbers", name, point));
    switch (r.kind) {
        case RegionKind::Box:
            if (!finite(r.b)) return fail("The box region's hi must be finite numbers");
            for (int k = 0; k < 3; ++k)
                if (!(r.a[k] < r.b[k]))
                    return fail(fmt::format("The box region's lo must be below its hi along every axis, not {} and {}",
                                            vec(r.a), vec(r.b)));
            break;
        case RegionKind::Sphere:
            if (!(r.b[0] > 0.0) || !std::isfinite(r.b[0]))
                return fail(fmt::format("The sphere region's radius must be a positive finite number of Å, not {:g}", r.b[0]));
            break;
        case RegionKind::Cylinder:
            if (!finite(r.b) || dot(r.b, r.b) == 0.0)
                return fail("The cylinder region's axis must be a finite vector that is not zero");
            if (!(r.c[0] > 0.0) || !std::isfinite(r.c[0]))
                return fail(fmt::format("The cylinder region's radius must be a positive finite number of Å, not {:g}", r.c[0]));
            if (!(r.c[1] > 0.0) || !std::isfinite(r.c[1]))
                return fail(fmt::format("The cylinder region's length must be a positive finite number of Å, not {:g}", r.c[1]));
            break;
        case RegionKind::Ellipsoid:
            for (int k = 0; k < 3; ++k)
                if (!(r.b[k] > 0.0) || !std::isfinite(r.b[k]))
                    return fail(fmt::format("The ellipsoid region's radii must be positive finite numbers of Å, not {}", vec(r.b)));
            break;
        case RegionKind::Plane:
            if (!finite(r.b) || dot(r.b, r.b) == 0.0)
                return fail("The plane region's normal must be a finite vector that is not zero");
            break;
    }
    return Ok{};
}

const char* region_kind_name(RegionKind kind) {
    switch (kind) {
        case RegionKind::Box: return "box";
        case RegionKind::Sphere: return "sphere";
        case RegionKind::Cylinder: return "cylinder";
        case RegionKind::Ellipsoid: return "ellipsoid";
        case RegionKind::Plane: return "plane";
    }
    return "box";
}

std::string describe_region(const Region& r) {
    std::string out = r.inside ? "" : ", inside=False";
    if (!r.periodic) out += ", periodic=False";
    if (r.atom_query) {
        out += fmt::format(", atoms='{}'", *r.atom_query);
    } else if (!r.atoms.empty()) {
        out += fmt::format(", atoms=[{}]", fmt::join(r.atoms, ", "));
    }
    switch (r.kind) {
        case RegionKind::Box: return fmt::format("box(lo={}, hi={}{})", vec(r.a), vec(r.b), out);
        case RegionKind::Sphere: return fmt::format("sphere(center={}, radius={:g}{})", vec(r.a), r.b[0], out);
        case RegionKind::Cylinder:
            return fmt::format("cylinder(center={}, axis={}, radius={:g}, length={:g}{})", vec(r.a), vec(r.b), r.c[0],
                               r.c[1], out);
        case RegionKind::Ellipsoid: return fmt::format("ellipsoid(center={}, radii={}{})", vec(r.a), vec(r.b), out);
        case RegionKind::Plane: return fmt::format("plane(point={}, normal={}{})", vec(r.a), vec(r.b), out);
    }
    return "";
}

}  // namespace zelt
