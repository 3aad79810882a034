/*
 * Estimates how much of a periodic cell lies inside at least one atom's van der Waals sphere, by
 * marking points of a regular grid in fractional coordinates. The grid is sized from `spacing`
 * along each lattice vector, shrunk evenly to respect `max_points`. Each atom marks the grid
 * points its sphere covers, with indices wrapped into the cell so spheres crossing a face mark
 * points on the far side. The covered share of points, times the cell volume, is the result.
 */
#include "builder/excluded_volume.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/elements.hpp"
#include "core/pool.hpp"

namespace zelt {
namespace {

// One row of the radius table: an atomic number and its radius in Å.
struct Radius {
    std::uint32_t z;
    double r;
};

// Bondi (1964), and Mantina et al. (2009) where Bondi gives none.
constexpr Radius vdw_radii[] = {
    {1, 1.20},  {2, 1.40},  {3, 1.82},  {4, 1.53},  {5, 1.92},  {6, 1.70},  {7, 1.55},  {8, 1.52},
    {9, 1.47},  {10, 1.54}, {11, 2.27}, {12, 1.73}, {13, 1.84}, {14, 2.10}, {15, 1.80}, {16, 1.80},
    {17, 1.75}, {18, 1.88}, {19, 2.75}, {20, 2.31}, {28, 1.63}, {29, 1.40}, {30, 1.39}, {31, 1.87},
    {32, 2.11}, {33, 1.85}, {34, 1.90}, {35, 1.85}, {36, 2.02}, {37, 3.03}, {38, 2.49}, {46, 1.63},
    {47, 1.72}, {48, 1.58}, {49, 1.93}, {50, 2.17}, {51, 2.06}, {52, 2.06}, {53, 1.98}, {54, 2.16},
    {55, 3.43}, {56, 2.68}, {78, 1.72}, {79, 1.66}, {80, 1.55}, {81, 1.96}, {82, 2.02}, {83, 2.07},
    {84, 1.97}, {85, 2.02}, {86, 2.20}, {87, 3.48}, {88, 2.83}, {92, 1.86},
};

}  // namespace

// Linear search of the table by atomic number; an element with no row gets `default_vdw_radius`.
double vdw_radius(std::string_view element) {
    const std::uint32_t z = atomic_number(element);
    for (const Radius& e : vdw_radii)
        if (e.z == z) return e.r;
    return default_vdw_radius;
}

double excluded_volume(const System& system, double spacing, std::size_t max_points) {
    const Mat3& h = system.cell.matrix;
    const Mat3& inv = system.cell.inverse;
    const double volume = system.cell.volume();
    // With no atoms nothing is covered, so the grid is never built.
    if (system.atoms.empty()) return 0.0;

    // Points along each lattice vector: about `spacing` apart, all of them
    // scaled down together when the grid would be too large.
    std::array<double, 3> wanted{};
    double total = 1.0;
    for (int k = 0; k < 3; ++k) {
        const double length = std::sqrt(h[k][0] * h[k][0] + h[k][1] * h[k][1] + h[k][2] * h[k][2]);
        wanted[k] = std::max(1.0, std::ceil(length / spacing));
        total *= wanted[k];
    }
    // Every axis is scaled by the same factor, the cube root of max_points / total, so the grid
    // keeps its shape. For example, 40 points wanted per axis (64000) with max_points 8000 gives a
    // factor of 0.5, about 20 per axis.
    const double shrink = total > static_cast<double>(max_points)
                              ? std::cbrt(static_cast<double>(max_points) / total)
                              : 1.0;
    std::array<std::int64_t, 3> n{};
    // Truncation keeps the scaled count from rising above the scaled target, and each axis keeps
    // at least one point.
    for (int k = 0; k < 3; ++k) n[k] = std::max<std::int64_t>(1, static_cast<std::int64_t>(wanted[k] * shrink));

    // How far a sphere of radius 1 reaches in each fractional coordinate:
    // s_k = r · inv[:, k], so its range is ± |inv[:, k]|.
    std::array<double, 3> reach{};
    for (int k = 0; k < 3; ++k) reach[k] = std::sqrt(inv[0][k] * inv[0][k] + inv[1][k] * inv[1][k] + inv[2][k] * inv[2][k]);
    // One grid step along each lattice vector, in Cartesian coordinates.
    std::array<Vec3, 3> step{};
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c) step[k][c] = h[k][c] / static_cast<double>(n[k]);

    const std::size_t points = static_cast<std::size_t>(n[0] * n[1] * n[2]);
    std::vector<std::uint8_t> covered(points, 0);
    pool::for_range(system.atoms.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t a = begin; a < end; ++a) {
            const Atom& atom = system.atoms[a];
            const double r = vdw_radius(atom.element);
            const double r2 = r * r;
            const Vec3 s = system.cell.to_fractional(atom.position);
            // Grid point i of axis k sits at (i + 0.5) / n_k; those within
            // the sphere's reach along each axis.
            std::array<std::int64_t, 3> lo{}, hi{};
            for (int k = 0; k < 3; ++k) {
                const double nk = static_cast<double>(n[k]);
                // The grid indices i with (i + 0.5) / n within s ± r·reach. For example, n = 10, s
                // = 0.03 and r·reach = 0.1 give lo = ceil(-1.2) = -1 and hi = floor(0.8) = 0.
                // Index -1 then wraps to 9.
                lo[k] = static_cast<std::int64_t>(std::ceil((s[k] - r * reach[k]) * nk - 0.5));
                hi[k] = static_cast<std::int64_t>(std::floor((s[k] + r * reach[k]) * nk - 0.5));
            }
            for (std::int64_t i = lo[0]; i <= hi[0]; ++i) {
                // The offset from the atom to the grid point, counted in grid steps along axis 0;
                // `d` turns it into Å.
                const double fi = (static_cast<double>(i) + 0.5) - s[0] * static_cast<double>(n[0]);
                // A wrap that stays non-negative, because `%` of a negative index is negative in
                // C++.
                const std::int64_t wi = ((i % n[0]) + n[0]) % n[0];
                for (std::int64_t j = lo[1]; j <= hi[1]; ++j) {
                    const double fj = (static_cast<double>(j) + 0.5) - s[1] * static_cast<double>(n[1]);
                    const std::int64_t wj = ((j % n[1]) + n[1]) % n[1];
                    const std::size_t row = static_cast<std::size_t>((wi * n[1] + wj) * n[2]);
                    Vec3 d;
                    for (int c = 0; c < 3; ++c) d[c] = fi * step[0][c] + fj * step[1][c];
                    for (std::int64_t k = lo[2]; k <= hi[2]; ++k) {
                        const double fk = (static_cast<double>(k) + 0.5) - s[2] * static_cast<double>(n[2]);
                        const double x = d[0] + fk * step[2][0];
                        const double y = d[1] + fk * step[2][1];
                        const double zc = d[2] + fk * step[2][2];
                        // The fractional box only bounds the sphere; this exact Cartesian distance
                        // test decides coverage.
                        if (x * x + y * y + zc * zc > r2) continue;
                        const std::int64_t wk = ((k % n[2]) + n[2]) % n[2];
                        // Several atoms, on different threads, may mark the same point. Each only
                        // stores 1, so relaxed ordering suffices and no mark is lost.
                        std::atomic_ref<std::uint8_t>(covered[row + static_cast<std::size_t>(wk)])
                            .store(1, std::memory_order_relaxed);
                    }
                }
            }
        }
    });
    std::size_t inside = 0;
    for (const std::uint8_t c : covered) inside += c;
    return volume * static_cast<double>(inside) / static_cast<double>(points);
}

}  // namespace zelt
