/*
 * Builds the grid in one pass of `build`: each member's binning coordinate (wrapped fractional, or
 * Cartesian) is taken, the bin count per axis is chosen from the region's width and then capped,
 * and a counting sort lays the members out by cell in `index_`, `coord_` and `cell_of_slot_`, with
 * `start_` giving each cell's slot range. Cells are numbered with z fastest, so the z bins of one
 * (x, y) column form one contiguous slot range. `bins` and `z_runs` turn a bin into its
 * neighbouring bins along x or y and into runs along z, which the header's walks read.
 */
#include "spatial/cell_grid.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace zelt::spatial {

namespace {

// Bins along one axis for a region `width` wide, each at least (cutoff plus
// margin) / reach wide, at least 1; non-finite values give 1.
std::uint64_t bins_for(double width, double cutoff, double margin) {
    // The relative margin keeps a pair at exactly the cutoff from landing one
    // bin too far through rounding.
    const double n = std::floor(CellGrid::reach * width / (cutoff * (1.0 + 1e-9) + margin));
    // NaN (from an infinite denominator) and counts below one both give 1, as do an empty open set
    // (width -inf) and a flat axis (width 0). Example: width 10, cutoff 2, no margin gives
    // floor(20 / 2.000000002) = 9 bins, not 10, each 1.11 wide against cutoff / reach = 1.
    if (!(n >= 1.0)) return 1;
    return n >= static_cast<double>(CellGrid::max_per_axis) ? CellGrid::max_per_axis : static_cast<std::uint64_t>(n);
}

// A fractional coordinate wrapped into [0, 1): 1.0 from rounding, or not a
// number, gives 0.
double wrapped(double s) {
    const double u = s - std::floor(s);
    // For example, s = -1e-20 has floor -1, and u rounds to exactly 1.0, which would index one bin
    // past the end.
    return u >= 0.0 && u < 1.0 ? u : 0.0;
}

std::uint64_t bin_of(double x, std::uint64_t n) {
    const double b = x * static_cast<double>(n);
    // Zero, negative and NaN products all go to bin 0.
    if (!(b > 0.0)) return 0;
    // The clamp to 1e18 keeps an infinite product from an undefined conversion. The cap at n - 1
    // puts x = 1, the bounding box's upper edge, in the last bin.
    return std::min(static_cast<std::uint64_t>(std::min(b, 1e18)), n - 1);
}

}  // namespace

// everyone_ holds 0 .. n - 1 as the member list and keeps its storage across repeated builds.
void CellGrid::build(PositionView positions, const Cell& cell, double cutoff, double margin, std::uint64_t per_member) {
    everyone_.resize(positions.size());
    std::iota(everyone_.begin(), everyone_.end(), std::uint32_t{0});
    build(positions, everyone_, cell, cutoff, margin, per_member);
}

void CellGrid::build(PositionView positions, std::span<const std::uint32_t> members, const Cell& cell,
                     double cutoff, double margin, std::uint64_t per_member) {
    cutoff = std::fabs(cutoff);
    const std::size_t m = members.size();
    periodic_ = cell.periodic;
    for (auto& v : coord_) v.resize(m);
    index_.resize(m);
    cell_of_slot_.resize(m);
    cell_of_member_.resize(m);

    // Coordinates used for binning, in member order (reordered into slots below).
    for (auto& v : raw_) v.resize(m);
    // Only finite coordinates widen the box. A non-finite one is still stored and later lands in
    // the first or last bin through bin_of.
    Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
    for (std::size_t a = 0; a < m; ++a) {
        const Vec3& p = positions[members[a]];
        if (periodic_) {
            const Vec3 s = cell.to_fractional(p);
            for (int k = 0; k < 3; ++k) raw_[k][a] = wrapped(s[k]);
        } else {
            for (int k = 0; k < 3; ++k) {
                raw_[k][a] = p[k];
                if (!std::isfinite(p[k])) continue;
                lo[k] = std::min(lo[k], p[k]);
                hi[k] = std::max(hi[k], p[k]);
            }
        }
    }

    // Bins per axis, then the cap on the total: halve the largest count.
    margin = std::fabs(margin);
    // A zero, infinite or NaN cutoff leaves one bin per axis, so every pair shares a cell.
    const bool usable = cutoff > 0.0 && std::isfinite(cutoff);
    for (int k = 0; k < 3; ++k) {
        double width;
        // Column k of the inverse has length one over the spacing of the planes spanned by the
        // other two lattice vectors, so width is that spacing in length units.
        if (periodic_)
            width = 1.0 / norm(Vec3{cell.inverse[0][k], cell.inverse[1][k], cell.inverse[2][k]});
        else
            width = hi[k] - lo[k];
        n_[k] = usable ? bins_for(width, cutoff, margin) : 1;
    }
    // Example: with m = 10 the cap is max(64, 20) = 64, and counts {9, 9, 9} halve the first
    // largest each time: {4, 9, 9}, {4, 4, 9}, {4, 4, 4}.
    const std::uint64_t total_cap = std::max<std::uint64_t>(min_total_cap, per_member * m);
    while (n_[0] * n_[1] * n_[2] > total_cap) {
        auto& largest = *std::max_element(n_.begin(), n_.end());
        largest = std::max<std::uint64_t>(1, largest / 2);
    }

    // Cell of every member, then a counting sort into slots (stable, so slots
    // within a cell keep increasing indices).
    const std::uint64_t cells = n_[0] * n_[1] * n_[2];
    start_.assign(cells + 1, 0);
    for (std::size_t a = 0; a < m; ++a) {
        std::array<std::uint64_t, 3> b{};
        for (int k = 0; k < 3; ++k) {
            // A one-bin axis skips the division, which would be by zero for an open set that is
            // flat along that axis.
            if (n_[k] == 1) continue;
            const double x = periodic_ ? raw_[k][a] : (raw_[k][a] - lo[k]) / (hi[k] - lo[k]);
            b[k] = bin_of(x, n_[k]);
        }
        const std::uint64_t c = (b[0] * n_[1] + b[1]) * n_[2] + b[2];
        cell_of_member_[a] = c;
        ++start_[c + 1];
    }
    // Counting one place ahead makes start_[c] the first slot of cell c and start_[c + 1] its end
    // after this sum.
    for (std::uint64_t c = 0; c < cells; ++c) start_[c + 1] += start_[c];
    // fill_ is each cell's next free slot; visiting members in order keeps the sort stable.
    fill_.assign(start_.begin(), start_.end() - 1);
    for (std::size_t a = 0; a < m; ++a) {
        const std::uint64_t c = cell_of_member_[a];
        const std::size_t s = fill_[c]++;
        index_[s] = members[a];
        cell_of_slot_[s] = c;
        for (int k = 0; k < 3; ++k) coord_[k][s] = raw_[k][a];
    }
}

CellGrid::Bins CellGrid::bins(int axis, std::uint64_t b) const {
    Bins out{};
    const std::uint64_t n = n_[axis];
    // With five or fewer bins the offsets -2 .. 2 would wrap onto one bin twice, so each bin is
    // listed once instead.
    if (periodic_ && n <= 2 * reach + 1) {
        for (std::uint64_t k = 0; k < n; ++k) out.bin[out.count++] = k;
        return out;
    }
    // (x + n) % n stays non-negative because x >= -reach and n > 2 * reach + 1 here.
    for (int o = -reach; o <= reach; ++o) {
        const std::int64_t x = static_cast<std::int64_t>(b) + o;
        if (periodic_)
            out.bin[out.count++] = static_cast<std::uint64_t>((x + static_cast<std::int64_t>(n)) % static_cast<std::int64_t>(n));
        else if (x >= 0 && x < static_cast<std::int64_t>(n))
            out.bin[out.count++] = static_cast<std::uint64_t>(x);
    }
    return out;
}

CellGrid::Runs CellGrid::z_runs(std::uint64_t bz) const {
    Runs out{};
    const std::int64_t n = static_cast<std::int64_t>(n_[2]);
    const std::int64_t lo = static_cast<std::int64_t>(bz) - reach, hi = static_cast<std::int64_t>(bz) + reach;
    if (periodic_ && n <= 2 * reach + 1) {
        out.first[0] = 0;
        out.last[0] = static_cast<std::uint64_t>(n - 1);
        out.count = 1;
    } else if (!periodic_) {
        out.first[0] = static_cast<std::uint64_t>(std::max<std::int64_t>(lo, 0));
        out.last[0] = static_cast<std::uint64_t>(std::min<std::int64_t>(hi, n - 1));
        out.count = 1;
    } else if (lo < 0) {
        out.first[0] = 0;
        out.last[0] = static_cast<std::uint64_t>(hi);
        out.first[1] = static_cast<std::uint64_t>(n + lo);
        out.last[1] = static_cast<std::uint64_t>(n - 1);
        out.count = 2;
    } else if (hi >= n) {
        out.first[0] = static_cast<std::uint64_t>(lo);
        out.last[0] = static_cast<std::uint64_t>(n - 1);
        out.first[1] = 0;
        out.last[1] = static_cast<std::uint64_t>(hi - n);
        out.count = 2;
    } else {
        out.first[0] = static_cast<std::uint64_t>(lo);
        out.last[0] = static_cast<std::uint64_t>(hi);
        out.count = 1;
    }
    return out;
}

std::array<std::uint64_t, 3> CellGrid::bin_of_point(const Vec3& p, const Cell& cell) const {
    // As `build` bins a position of a periodic cell.
    const Vec3 s = cell.to_fractional(p);
    std::array<std::uint64_t, 3> b{};
    for (int k = 0; k < 3; ++k) {
        // A one-bin axis keeps bin 0, as in build.
        if (n_[k] == 1) continue;
        b[k] = bin_of(wrapped(s[k]), n_[k]);
    }
    return b;
}

}  // namespace zelt::spatial
