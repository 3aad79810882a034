#include "builder/concentration.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "builder/region_fit.hpp"

namespace zelt {
namespace {

// The points p with dot(n, p) >= d.
struct HalfSpace {
    Vec3 n;
    double d;
};

// A convex polyhedron as its faces, each a polygon of vertices in order
// around it (either way round).
using Polygon = std::vector<Vec3>;
using Polyhedron = std::vector<Polygon>;

Polyhedron cell_polyhedron(const Mat3& m) {
    const Vec3 a = m[0], b = m[1], c = m[2];
    const auto corner = [&](int i, int j, int k) { return double(i) * a + double(j) * b + double(k) * c; };
    return {
        {corner(0, 0, 0), corner(0, 1, 0), corner(0, 1, 1), corner(0, 0, 1)},
        {corner(1, 0, 0), corner(1, 1, 0), corner(1, 1, 1), corner(1, 0, 1)},
        {corner(0, 0, 0), corner(1, 0, 0), corner(1, 0, 1), corner(0, 0, 1)},
        {corner(0, 1, 0), corner(1, 1, 0), corner(1, 1, 1), corner(0, 1, 1)},
        {corner(0, 0, 0), corner(1, 0, 0), corner(1, 1, 0), corner(0, 1, 0)},
        {corner(0, 0, 1), corner(1, 0, 1), corner(1, 1, 1), corner(0, 1, 1)},
    };
}

Vec3 vertex_mean(const Polyhedron& p) {
    Vec3 sum{0.0, 0.0, 0.0};
    std::size_t n = 0;
    for (const Polygon& f : p)
        for (const Vec3& v : f) {
            sum += v;
            ++n;
        }
    return n ? (1.0 / double(n)) * sum : sum;
}

// Twice the area vector of a polygon (Newell's sum), along its normal.
Vec3 area_vector(const Polygon& f) {
    Vec3 s{0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < f.size(); ++i) s += cross(f[i], f[(i + 1) % f.size()]);
    return s;
}

// The sum of the pyramids from an inner point over the faces: no face needs
// a particular orientation.
double volume(const Polyhedron& p) {
    if (p.size() < 4) return 0.0;
    const Vec3 c = vertex_mean(p);
    double v = 0.0;
    for (const Polygon& f : p) {
        Polygon shifted(f);
        for (Vec3& q : shifted) q -= c;
        v += std::abs(dot(area_vector(shifted), shifted[0])) / 6.0;
    }
    return v;
}

// The part of p on the kept side of h. A polyhedron wholly on one side is
// kept whole or dropped whole, so a face lying in the plane is never doubled
// by the cut's new face.
Polyhedron clip(const Polyhedron& p, const HalfSpace& h) {
    bool all_in = true, all_out = true;
    for (const Polygon& f : p)
        for (const Vec3& v : f) {
            const double s = dot(h.n, v) - h.d;
            if (s < 0.0) all_in = false;
            if (s > 0.0) all_out = false;
        }
    if (all_in) return p;
    if (all_out) return {};
    Polyhedron out;
    Polygon cap;
    for (const Polygon& f : p) {
        Polygon kept;
        for (std::size_t i = 0; i < f.size(); ++i) {
            const Vec3& u = f[i];
            const Vec3& w = f[(i + 1) % f.size()];
            const double su = dot(h.n, u) - h.d, sw = dot(h.n, w) - h.d;
            if (su >= 0.0) kept.push_back(u);
            if (su == 0.0) cap.push_back(u);
            if ((su > 0.0 && sw < 0.0) || (su < 0.0 && sw > 0.0)) {
                const double t = su / (su - sw);
                const Vec3 x = u + t * (w - u);
                kept.push_back(x);
                cap.push_back(x);
            }
        }
        if (kept.size() >= 3) out.push_back(std::move(kept));
    }
    if (cap.size() >= 3) {
        // Around the cut's centre, in the cut's plane.
        Vec3 centre{0.0, 0.0, 0.0};
        for (const Vec3& v : cap) centre += v;
        centre = (1.0 / double(cap.size())) * centre;
        const Vec3 n = (1.0 / norm(h.n)) * h.n;
        const Vec3 helper = std::abs(n[0]) < 0.9 ? Vec3{1.0, 0.0, 0.0} : Vec3{0.0, 1.0, 0.0};
        Vec3 e1 = cross(n, helper);
        e1 = (1.0 / norm(e1)) * e1;
        const Vec3 e2 = cross(n, e1);
        std::vector<std::pair<double, Vec3>> around;
        around.reserve(cap.size());
        for (const Vec3& v : cap) around.emplace_back(std::atan2(dot(v - centre, e2), dot(v - centre, e1)), v);
        std::sort(around.begin(), around.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        Polygon face;
        for (const auto& [angle, v] : around) face.push_back(v);
        out.push_back(std::move(face));
    }
    return out;
}

Polyhedron clip_all(Polyhedron p, const std::vector<HalfSpace>& hs) {
    for (const HalfSpace& h : hs) {
        if (p.empty()) break;
        p = clip(p, h);
    }
    return p;
}

void add_box_faces(const Vec3& lo, const Vec3& hi, std::vector<HalfSpace>& out) {
    for (int k = 0; k < 3; ++k) {
        Vec3 e{0.0, 0.0, 0.0};
        e[k] = 1.0;
        if (std::isfinite(lo[k])) out.push_back({e, lo[k]});
        if (std::isfinite(hi[k])) out.push_back({-e, -hi[k]});
    }
}

bool curved(const Region& r) {
    return r.kind == RegionKind::Sphere || r.kind == RegionKind::Cylinder || r.kind == RegionKind::Ellipsoid;
}

// The largest value of dot(n, p − centre) over the shape (n a unit vector).
double support(const Region& r, const Vec3& n) {
    switch (r.kind) {
        case RegionKind::Sphere:
            return r.b[0];
        case RegionKind::Ellipsoid:
            return std::sqrt(std::pow(r.b[0] * n[0], 2) + std::pow(r.b[1] * n[1], 2) + std::pow(r.b[2] * n[2], 2));
        case RegionKind::Cylinder: {
            const double t = dot(n, r.b);
            return 0.5 * r.c[1] * std::abs(t) + r.c[0] * std::sqrt(std::max(0.0, 1.0 - t * t));
        }
        default:
            return INFINITY;
    }
}

double shape_volume(const Region& r) {
    constexpr double pi = std::numbers::pi;
    switch (r.kind) {
        case RegionKind::Sphere: return 4.0 / 3.0 * pi * r.b[0] * r.b[0] * r.b[0];
        case RegionKind::Ellipsoid: return 4.0 / 3.0 * pi * r.b[0] * r.b[1] * r.b[2];
        case RegionKind::Cylinder: return pi * r.c[0] * r.c[0] * r.c[1];
        default: return 0.0;
    }
}

enum class Placement { Inside, Apart, Crossing };

// Where the shape lies against the convex polyhedron: wholly inside, wholly
// beyond one of its faces, or neither (as far as the faces tell).
Placement place(const Region& r, const Polyhedron& p) {
    const Vec3 c = vertex_mean(p);
    bool inside = true;
    for (const Polygon& f : p) {
        Vec3 n = area_vector(f);
        const double len = norm(n);
        if (!(len > 0.0)) continue;
        n = (1.0 / len) * n;
        if (dot(n, f[0] - c) < 0.0) n = -n;  // outward
        const double face = dot(n, f[0]);
        const double centre = dot(n, r.a);
        const double h = support(r, n);
        if (centre - h >= face) return Placement::Apart;
        if (centre + h > face) inside = false;
    }
    return inside ? Placement::Inside : Placement::Crossing;
}

// A shape that repeats with the lattice (a periodic box, sphere, cylinder
// or ellipsoid): the packing tests the image of an atom nearest the shape's
// centre.
bool repeats(const Region& r) { return r.periodic && r.kind != RegionKind::Plane; }

Vec3 shape_centre(const Region& r) { return r.kind == RegionKind::Box ? 0.5 * (r.a + r.b) : r.a; }

// The cell moved so that its centre is `centre`: the images nearest a
// point, one for every point of the cell.
Polyhedron centred_cell(const Mat3& m, const Vec3& centre) {
    Polyhedron p = cell_polyhedron(m);
    const Vec3 shift = centre - 0.5 * (m[0] + m[1] + m[2]);
    for (Polygon& f : p)
        for (Vec3& v : f) v += shift;
    return p;
}

// The faces of a parallelepiped (the cell moved by `shift`) as half-spaces.
void add_cell_faces(const Cell& cell, const Vec3& shift, std::vector<HalfSpace>& out) {
    for (int k = 0; k < 3; ++k) {
        // The column k of the inverse: its dot product with a point is the
        // point's k-th fractional coordinate.
        const Vec3 n{cell.inverse[0][k], cell.inverse[1][k], cell.inverse[2][k]};
        const double at = dot(n, shift);
        out.push_back({n, at});
        out.push_back({-n, -(at + 1.0)});
    }
}

Vec3 lowest(const Polyhedron& p, Vec3* highest) {
    Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
    for (const Polygon& f : p)
        for (const Vec3& v : f)
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], v[k]);
                hi[k] = std::max(hi[k], v[k]);
            }
    *highest = hi;
    return lo;
}

// The quasi-random estimate: the share of 2^20 points of the Kronecker
// sequence of the plastic ratio (spread over the box that holds `domain`)
// whose atoms the packing would take as lying in every region, among those
// in `domain`, times the domain's exact volume. The domain is one period of
// the cell (the cell itself, or the cell moved to centre on a repeating
// shape), clipped by half-spaces that hold everything the regions hold;
// each of its points stands for the point of the cell it wraps to.
double estimate(const std::vector<Region>& regions, const Polyhedron& domain,
                const std::vector<HalfSpace>& domain_faces, const Cell& cell) {
    const double domain_volume = volume(domain);
    if (!(domain_volume > 0.0)) return 0.0;
    Vec3 hi;
    const Vec3 lo = lowest(domain, &hi);
    const Vec3 span = hi - lo;
    constexpr double g = 1.2207440846057594754;  // x⁴ = x + 1
    const Vec3 alpha{1.0 / g, 1.0 / (g * g), 1.0 / (g * g * g)};
    Vec3 x{0.5, 0.5, 0.5};
    constexpr std::uint64_t n_points = std::uint64_t{1} << 20;
    std::uint64_t in_domain = 0, hits = 0;
    for (std::uint64_t i = 0; i < n_points; ++i) {
        for (int k = 0; k < 3; ++k) {
            x[k] += alpha[k];
            if (x[k] >= 1.0) x[k] -= 1.0;
        }
        const Vec3 p{lo[0] + x[0] * span[0], lo[1] + x[1] * span[1], lo[2] + x[2] * span[2]};
        bool in = true;
        for (const HalfSpace& h : domain_faces)
            if (dot(h.n, p) < h.d) {
                in = false;
                break;
            }
        if (!in) continue;
        ++in_domain;
        const Vec3 w = cell.wrap(p);
        if (inside_regions(regions, std::span<const Vec3>(&w, 1), cell)) ++hits;
    }
    if (in_domain == 0) return 0.0;
    return domain_volume * double(hits) / double(in_domain);
}

std::string volume_text(double v) { return v >= 10.0 ? fmt::format("{:.0f}", v) : fmt::format("{:.3g}", v); }

const char* copies(std::uint64_t n) { return n == 1 ? "copy" : "copies"; }

// Beyond this a count is no number of copies anyone can build (and no
// longer a whole number in a double).
constexpr double max_count = 9007199254740992.0;  // 2^53

}  // namespace

double region_volume(const std::vector<Region>& regions, const Cell& cell) {
    std::vector<Region> held;
    for (const Region& r : regions)
        if (r.atoms.empty() && !r.atom_query) held.push_back(r);
    if (held.empty()) return cell.volume();

    // The points of the cell a region holds: a plane, and any region that
    // is not periodic, holds the cell's points that lie in it; a repeating
    // shape holds those with an image in it. Of the first kind, planes and
    // boxes that hold their inside are faces that clip the cell; boxes that
    // hold their outside and curved shapes are dealt with after.
    std::vector<HalfSpace> flat;
    std::vector<const Region*> outside_boxes, shapes, repeating;
    for (const Region& r : held) {
        if (repeats(r)) {
            repeating.push_back(&r);
        } else if (r.kind == RegionKind::Plane) {
            const double d = dot(r.b, r.a);
            flat.push_back(r.inside ? HalfSpace{r.b, d} : HalfSpace{-r.b, -d});
        } else if (r.kind == RegionKind::Box) {
            if (r.inside)
                add_box_faces(r.a, r.b, flat);
            else
                outside_boxes.push_back(&r);
        } else {
            shapes.push_back(&r);
        }
    }

    if (repeating.empty()) {
        const Polyhedron base = clip_all(cell_polyhedron(cell.matrix), flat);
        if (base.empty()) return 0.0;
        if (shapes.empty() && outside_boxes.size() <= 6) {
            // Inclusion and exclusion over the boxes taken away.
            const std::size_t k = outside_boxes.size();
            double v = 0.0;
            for (std::uint32_t subset = 0; subset < (1u << k); ++subset) {
                std::vector<HalfSpace> faces;
                int taken = 0;
                for (std::size_t j = 0; j < k; ++j)
                    if (subset & (1u << j)) {
                        add_box_faces(outside_boxes[j]->a, outside_boxes[j]->b, faces);
                        ++taken;
                    }
                const double part = faces.empty() ? volume(base) : volume(clip_all(base, faces));
                v += (taken % 2 ? -1.0 : 1.0) * part;
            }
            return std::max(v, 0.0);
        }
        if (shapes.size() == 1 && outside_boxes.empty()) {
            const Region& s = *shapes[0];
            switch (place(s, base)) {
                case Placement::Inside: return s.inside ? shape_volume(s) : volume(base) - shape_volume(s);
                case Placement::Apart: return s.inside ? 0.0 : volume(base);
                case Placement::Crossing: break;
            }
        }
    } else if (repeating.size() == 1 && held.size() == 1) {
        // One repeating shape: what it holds of the cell centred on it.
        const Region& s = *repeating[0];
        const Polyhedron around = centred_cell(cell.matrix, shape_centre(s));
        std::optional<double> inside;
        if (s.kind == RegionKind::Box) {
            std::vector<HalfSpace> faces;
            add_box_faces(s.a, s.b, faces);
            inside = volume(clip_all(around, faces));
        } else if (place(s, around) == Placement::Inside) {
            inside = shape_volume(s);
        }
        if (inside) return s.inside ? *inside : std::max(cell.volume() - *inside, 0.0);
    }

    // The estimate: over one period centred on the repeating shape that
    // holds its inside with the smallest bounding box (clipped by that box),
    // or over the cell clipped by the flat faces and the bounding boxes of
    // the shapes that hold their inside.
    const Region* anchor = nullptr;
    double anchor_size = INFINITY;
    for (const Region* r : repeating) {
        if (!r->inside) continue;
        const auto b = r->bounds();
        if (!b) continue;
        const double size = ((*b)[1][0] - (*b)[0][0]) * ((*b)[1][1] - (*b)[0][1]) * ((*b)[1][2] - (*b)[0][2]);
        if (size < anchor_size) {
            anchor = r;
            anchor_size = size;
        }
    }
    std::vector<HalfSpace> domain_faces;
    Polyhedron domain;
    if (anchor) {
        const Vec3 shift = shape_centre(*anchor) - 0.5 * (cell.matrix[0] + cell.matrix[1] + cell.matrix[2]);
        add_cell_faces(cell, shift, domain_faces);
        if (const auto b = anchor->bounds()) add_box_faces((*b)[0], (*b)[1], domain_faces);
        domain = clip_all(centred_cell(cell.matrix, shape_centre(*anchor)), domain_faces);
    } else {
        add_cell_faces(cell, Vec3{0.0, 0.0, 0.0}, domain_faces);
        domain_faces.insert(domain_faces.end(), flat.begin(), flat.end());
        for (const Region* r : shapes)
            if (r->inside)
                if (const auto b = r->bounds()) add_box_faces((*b)[0], (*b)[1], domain_faces);
        domain = clip_all(cell_polyhedron(cell.matrix), domain_faces);
    }
    if (domain.empty()) return 0.0;
    return estimate(held, domain, domain_faces, cell);
}

Result<std::vector<std::string>> resolve_concentration_counts(Recipe& r, const std::vector<double>& copy_mass,
                                                              const Cell& cell) {
    std::vector<std::string> notes;
    if (copy_mass.size() != r.components.size())
        return fail(fmt::format("The copy masses are {} for {} components: one is needed per component",
                                copy_mass.size(), r.components.size()));
    bool any = false, any_molarity = false;
    double fraction_sum = 0.0;
    for (std::size_t i = 0; i < r.components.size(); ++i) {
        const ComponentConfig& c = r.components[i];
        const int given = int(c.count.has_value()) + int(c.molarity.has_value()) + int(c.mass_fraction.has_value());
        if (given > 1)
            return fail(fmt::format("Component {} gives more than one of count, molarity and mass_fraction; give one "
                                    "of them",
                                    c.name));
        if (!c.molarity && !c.mass_fraction) continue;
        any = true;
        const char* key = c.molarity ? "molarity" : "mass_fraction";
        if (c.role == ComponentRole::Polymer)
            return fail(fmt::format("Component {} is a polymer, whose number of chains is its n_chains: {} is for "
                                    "molecules and ions",
                                    c.name, key));
        if (c.fixed)
            return fail(fmt::format("Component {} is fixed, which places exactly one copy: {} does not apply", c.name,
                                    key));
        if (c.molarity) {
            any_molarity = true;
            if (!(*c.molarity > 0.0) || !std::isfinite(*c.molarity))
                return fail(fmt::format("Component {}: molarity must be a positive finite number of mol/L, not {:g}",
                                        c.name, *c.molarity));
        } else {
            if (!(*c.mass_fraction > 0.0 && *c.mass_fraction < 1.0))
                return fail(fmt::format("Component {}: mass_fraction must be a number above 0 and below 1, not {:g}",
                                        c.name, *c.mass_fraction));
            if (!(copy_mass[i] > 0.0) || !std::isfinite(copy_mass[i]))
                return fail(fmt::format("Component {} has no mass (none of its atoms is of a known element), so a "
                                        "mass fraction cannot give its count",
                                        c.name));
            fraction_sum += *c.mass_fraction;
        }
    }
    if (!any) return notes;
    for (std::size_t i = 0; i < copy_mass.size(); ++i)
        if (!(copy_mass[i] >= 0.0) || !std::isfinite(copy_mass[i]))
            return fail(fmt::format("The mass of one copy of component {} is not a finite number that is not "
                                    "negative, but {:g}",
                                    r.components[i].name, copy_mass[i]));
    if (fraction_sum >= 1.0)
        return fail(fmt::format("The mass fractions add up to {:g}, which leaves nothing for the other components: "
                                "they must add up to less than 1",
                                fraction_sum));
    if (any_molarity && (!cell.periodic || !(cell.volume() > 0.0) || !std::isfinite(cell.volume())))
        return fail("A molarity needs a periodic cell of positive volume to give a count");

    // Counts from molarities first: they are of given count for the mass
    // fractions. Nothing is written into the recipe before all are known.
    std::vector<std::optional<std::uint64_t>> counts(r.components.size());
    std::vector<std::string> per_component(r.components.size());
    for (std::size_t i = 0; i < r.components.size(); ++i) {
        const ComponentConfig& c = r.components[i];
        if (!c.molarity) continue;
        const double v = region_volume(c.regions, cell);
        if (!(v > 0.0) || !std::isfinite(v))
            return fail(fmt::format("Component {}: its regions leave no volume of the cell, so molarity {:g} mol/L "
                                    "gives no count",
                                    c.name, *c.molarity));
        const double expected = *c.molarity * v * molecules_per_cubic_angstrom_per_molar;
        if (!(expected < max_count))
            return fail(fmt::format("Component {}: molarity {:g} mol/L in {} Å³ gives more copies than can be built",
                                    c.name, *c.molarity, volume_text(v)));
        const auto n = static_cast<std::uint64_t>(std::round(expected));
        counts[i] = n;
        const double reached = double(n) / (v * molecules_per_cubic_angstrom_per_molar);
        per_component[i] = fmt::format("Component {}: {:g} mol/L in {} Å³ gives {} {} ({:.3g} mol/L){}", c.name,
                                        *c.molarity, volume_text(v), n, copies(n), reached,
                                        n == 0 ? ": none is placed" : "");
    }

    if (fraction_sum > 0.0) {
        double given_mass = 0.0;
        for (std::size_t i = 0; i < r.components.size(); ++i) {
            const ComponentConfig& c = r.components[i];
            if (c.mass_fraction) continue;
            double n = 0.0;
            if (c.role == ComponentRole::Polymer)
                n = c.polymer_params ? double(c.polymer_params->n_chains) : 0.0;
            else if (c.fixed)
                n = 1.0;
            else
                n = double(counts[i] ? *counts[i] : c.count.value_or(1));
            given_mass += n * copy_mass[i];
        }
        if (!(given_mass > 0.0)) {
            for (const ComponentConfig& c : r.components)
                if (c.mass_fraction)
                    return fail(fmt::format("Component {}: a mass fraction is a share of the whole system, and nothing "
                                            "of given count and mass stands beside it to set the whole",
                                            c.name));
        }
        const double total = given_mass / (1.0 - fraction_sum);
        double built_mass = given_mass;
        for (std::size_t i = 0; i < r.components.size(); ++i) {
            const ComponentConfig& c = r.components[i];
            if (!c.mass_fraction) continue;
            const double expected = *c.mass_fraction * total / copy_mass[i];
            if (!(expected < max_count))
                return fail(fmt::format("Component {}: mass fraction {:g} gives more copies than can be built", c.name,
                                        *c.mass_fraction));
            counts[i] = static_cast<std::uint64_t>(std::round(expected));
            built_mass += double(*counts[i]) * copy_mass[i];
        }
        for (std::size_t i = 0; i < r.components.size(); ++i) {
            const ComponentConfig& c = r.components[i];
            if (!c.mass_fraction) continue;
            const std::uint64_t n = *counts[i];
            const double reached = double(n) * copy_mass[i] / built_mass;
            per_component[i] = fmt::format("Component {}: mass fraction {:g} gives {} {} (mass fraction {:.3g}){}",
                                            c.name, *c.mass_fraction, n, copies(n), reached,
                                            n == 0 ? ": none is placed" : "");
        }
    }
    for (std::size_t i = 0; i < r.components.size(); ++i)
        if (counts[i]) {
            r.components[i].count = counts[i];
            notes.push_back(std::move(per_component[i]));
        }
    return notes;
}

}  // namespace zelt
