/*
 * Orders points by a key that puts a 30-bit Morton code over 1024 steps per axis above the point's
 * index, so one sort orders by code and keeps equal codes in index order. Each point is first
 * mapped into [0, 1) per axis: through the wrapped fractional coordinates of a periodic cell, or
 * else through the bounding box of the finite coordinates.
 */
#include "spatial/curve_order.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelt::spatial {

std::vector<std::uint32_t> curve_order(std::span<const Vec3> points, const Cell& cell) {
    constexpr double steps = 1024.0;
    const std::size_t n = points.size();
    // Open cell: the bounding box of the finite points.
    Vec3 low{0.0, 0.0, 0.0}, scale{1.0, 1.0, 1.0};
    if (!cell.periodic) {
        Vec3 lo{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                std::numeric_limits<double>::infinity()};
        Vec3 hi = -1.0 * lo;
        for (const Vec3& p : points)
            for (int c = 0; c < 3; ++c)
                if (std::isfinite(p[c])) {
                    lo[c] = std::min(lo[c], p[c]);
                    hi[c] = std::max(hi[c], p[c]);
                }
        for (int c = 0; c < 3; ++c) {
            // An axis with no finite coordinate gets low 0, and an axis with no spread gets scale
            // 0, so all its points fall in step 0.
            low[c] = lo[c] <= hi[c] ? lo[c] : 0.0;
            scale[c] = lo[c] < hi[c] ? 1.0 / (hi[c] - lo[c]) : 0.0;
        }
    }
    const auto step = [&](double s) {
        // s = 1.0, at the box's upper edge or from wrapping, gives 1024 and is clamped to 1023.
        const double t = std::floor(s * steps);
        return static_cast<std::uint64_t>(std::clamp(t, 0.0, steps - 1.0));
    };
    // Key: the code above the index, so that one sort keeps ties in order.
    std::vector<std::uint64_t> keyed(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3& p = points[i];
        // Finite codes reach at most 2^30 - 1, so this value sorts after all of them.
        std::uint64_t code = std::uint64_t{1} << 30;  // after every code of a finite point
        if (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) {
            Vec3 s;
            if (cell.periodic) {
                s = cell.to_fractional(p);
                for (int c = 0; c < 3; ++c) s[c] -= std::floor(s[c]);
            } else {
                for (int c = 0; c < 3; ++c) s[c] = (p[c] - low[c]) * scale[c];
            }
            code = morton3(step(s[0]), step(s[1]), step(s[2]));
        }
        // The low 32 bits hold the index, so indices must fit in 32 bits.
        keyed[i] = (code << 32) | static_cast<std::uint64_t>(i);
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::uint32_t> order(n);
    for (std::size_t k = 0; k < n; ++k) order[k] = static_cast<std::uint32_t>(keyed[k] & 0xffffffffu);
    return order;
}

}  // namespace zelt::spatial
