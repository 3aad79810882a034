// A grid of cells over a set of positions, from which every pair whose
// minimum-image distance is below a cutoff is reached exactly once, across
// the faces of a periodic cell included: the candidate search of the force
// field's non-bonded term, of the embedding's repulsion, of the RDF (points
// of one group against a grid over the other) and of the neighbour list
// (with the lattice translation of each range where it is unique).
//
// Periodic cells are binned in fractional coordinates wrapped into [0, 1):
// along lattice direction k the bins are at least cutoff / reach wide in
// units of the cell's width perpendicular to the other two vectors, so a
// pair within the cutoff lies at most `reach` bins apart (counted around the
// periodic wrap). Without periodicity the bounding box of the positions is
// binned with edges of at least cutoff / reach. The number of cells is
// capped (per binned position); capping only widens cells, so no pair is
// lost.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/cell.hpp"
#include "spatial/position_view.hpp"

namespace zelt::spatial {

class CellGrid {
public:
    // Neighbouring bins searched on each side along every axis.
    static constexpr int reach = 2;
    // Caps: cells along one axis, and cells in all per binned position (with a floor).
    static constexpr std::uint64_t max_per_axis = 1024;
    static constexpr std::uint64_t min_total_cap = 64;
    static constexpr std::uint64_t cells_per_member = 2;

    // Bins the positions listed in `members` (increasing indices). `cutoff`
    // is taken by magnitude; a zero or non-finite cutoff gives a single cell.
    // `margin` (a length, zero or more) widens the bins beyond the cutoff: a
    // caller whose pair test does not use the binning coordinates themselves
    // (the minimum image of stored, possibly far-off positions) gives there
    // the bound on how far its distances and the binning can disagree.
    // `per_member` replaces cells_per_member in the cap on the cell count
    // (a caller with a costly pair test may want finer cells).
    void build(PositionView positions, std::span<const std::uint32_t> members, const Cell& cell, double cutoff,
               double margin = 0.0, std::uint64_t per_member = cells_per_member);
    // Bins every position.
    void build(PositionView positions, const Cell& cell, double cutoff, double margin = 0.0,
               std::uint64_t per_member = cells_per_member);

    std::size_t size() const { return index_.size(); }
    std::array<std::uint64_t, 3> counts() const { return n_; }
    std::uint64_t cell_count() const { return n_[0] * n_[1] * n_[2]; }

    // Per binned slot, in cell order (within a cell by increasing index):
    // the position's index and the coordinates used for binning (wrapped
    // fractional coordinates of a periodic cell, else Cartesian positions).
    std::span<const std::uint32_t> index() const { return index_; }
    std::span<const double> coord(int axis) const { return coord_[axis]; }
    // The cell of slot `s` (slots of one cell are consecutive).
    std::uint64_t cell_of(std::size_t s) const { return cell_of_slot_[s]; }

    // Calls f(begin, end) for the slot ranges of the cells within reach of
    // slot `s`, each cell once, restricted to slots after `s`. Every pair
    // within the cutoff is thus reached from its first slot only.
    template <class F>
    void for_each_later_range(std::size_t s, F&& f) const {
        const std::uint64_t c = cell_of_slot_[s];
        const std::uint64_t bx = c / (n_[1] * n_[2]), by = (c / n_[2]) % n_[1], bz = c % n_[2];
        const auto xs = bins(0, bx), ys = bins(1, by);
        const auto zr = z_runs(bz);
        for (std::size_t ix = 0; ix < xs.count; ++ix)
            for (std::size_t iy = 0; iy < ys.count; ++iy) {
                const std::uint64_t base = (xs.bin[ix] * n_[1] + ys.bin[iy]) * n_[2];
                for (std::size_t r = 0; r < zr.count; ++r) {
                    std::size_t b = start_[base + zr.first[r]];
                    const std::size_t e = start_[base + zr.last[r] + 1];
                    if (b <= s) b = s + 1;
                    if (b < e) f(b, e);
                }
            }
    }

    // Whether every neighbouring cell of the walk below is one periodic image:
    // a periodic grid with more than 2 * reach + 1 bins along every axis.
    bool images_unique() const {
        return periodic_ && n_[0] > 2 * reach + 1 && n_[1] > 2 * reach + 1 && n_[2] > 2 * reach + 1;
    }

    // As for_each_later_range, for a grid whose images_unique() holds, and
    // calls f(begin, end, image) where image gives the lattice translation
    // (in whole cell vectors, each -1, 0 or 1) that brings the range's cell
    // next to the cell of slot `s`: a slot t of the range stands, as seen
    // from s, at its wrapped coordinates plus `image`. With `z_span` > 1 the
    // ranges cover the cells within reach of any of the z_span cells from
    // that of slot `s` upwards along z (up to the last bin), where z_span +
    // 2 * reach <= counts()[2] must hold so that each is met once.
    template <class F>
    void for_each_later_range_with_image(std::size_t s, F&& f, std::int64_t z_span = 1) const {
        walk_with_image<false>(s, z_span, f);
    }

    // As for_each_later_range_with_image (z_span 1), with the pairs split by
    // the first axis instead of by slot order: the ranges of the cells in the
    // bins 1 .. reach above slot `s`'s along that axis (round the periodic
    // wrap), and of those in its own bin restricted to slots after `s`.
    // Every pair is still reached once; a slot's partners then all lie in
    // its own first-axis bin or the `reach` bins above it, so that the pairs
    // of slabs of at least `reach` bins, each found from its lower slab, add
    // forces only to that slab and the next one up.
    template <class F>
    void for_each_forward_range_with_image(std::size_t s, F&& f) const {
        walk_with_image<true>(s, 1, f);
    }

    // Calls f(begin, end) for the slot ranges of the cells within reach of
    // the point p (Cartesian, binned like a position of `cell`, the cell the
    // grid was built with), each cell once: every binned position within the
    // cutoff of p is in one of them. The point need not be binned itself.
    // Without periodicity every slot is one range.
    template <class F>
    void for_each_range_near(const Vec3& p, const Cell& cell, F&& f) const {
        if (!periodic_) {
            if (!index_.empty()) f(std::size_t{0}, index_.size());
            return;
        }
        const std::array<std::uint64_t, 3> c = bin_of_point(p, cell);
        const auto xs = bins(0, c[0]), ys = bins(1, c[1]);
        const auto zr = z_runs(c[2]);
        for (std::size_t ix = 0; ix < xs.count; ++ix)
            for (std::size_t iy = 0; iy < ys.count; ++iy) {
                const std::uint64_t base = (xs.bin[ix] * n_[1] + ys.bin[iy]) * n_[2];
                for (std::size_t r = 0; r < zr.count; ++r) {
                    const std::size_t b = start_[base + zr.first[r]], e = start_[base + zr.last[r] + 1];
                    if (b < e) f(b, e);
                }
            }
    }
    // The bin along each axis of the point p of a periodic grid's cell.
    std::array<std::uint64_t, 3> bin_of_point(const Vec3& p, const Cell& cell) const;

private:
    struct Bins {
        std::array<std::uint64_t, 2 * reach + 1> bin;
        std::size_t count;
    };
    struct Runs {
        std::array<std::uint64_t, 2> first, last;
        std::size_t count;
    };

    // The two image walks: along the first axis the bins within reach on
    // both sides, slots restricted to those after `s` (later), or the bin of
    // `s` and the `reach` bins above it, restricted only in its own bin
    // (forward).
    template <bool Forward, class F>
    void walk_with_image(std::size_t s, std::int64_t z_span, F& f) const {
        const std::uint64_t c = cell_of_slot_[s];
        const std::int64_t nx = static_cast<std::int64_t>(n_[0]), ny = static_cast<std::int64_t>(n_[1]),
                           nz = static_cast<std::int64_t>(n_[2]);
        const std::int64_t bx = static_cast<std::int64_t>(c / (n_[1] * n_[2]));
        const std::int64_t by = static_cast<std::int64_t>((c / n_[2]) % n_[1]);
        const std::int64_t bz = static_cast<std::int64_t>(c % n_[2]);
        const ImageRuns z = image_z_runs(bz - reach, std::min(bz + z_span, nz) - 1 + reach, nz);
        for (std::int64_t x = Forward ? bx : bx - reach; x <= bx + reach; ++x) {
            const int ix = x < 0 ? -1 : (x >= nx ? 1 : 0);
            const std::int64_t wx = x - ix * nx;
            const bool restrict_to_later = !Forward || x == bx;
            for (std::int64_t y = by - reach; y <= by + reach; ++y) {
                const int iy = y < 0 ? -1 : (y >= ny ? 1 : 0);
                const std::int64_t wy = y - iy * ny;
                const std::uint64_t base = static_cast<std::uint64_t>((wx * ny + wy) * nz);
                for (std::size_t r = 0; r < z.count; ++r) {
                    std::size_t b = start_[base + static_cast<std::uint64_t>(z.first[r])];
                    const std::size_t e = start_[base + static_cast<std::uint64_t>(z.last[r]) + 1];
                    if (restrict_to_later && b <= s) b = s + 1;
                    if (b < e) f(b, e, std::array<int, 3>{ix, iy, z.image[r]});
                }
            }
        }
    }

    // Bins lo .. hi along z (within one cell's count of each other) as one or
    // two runs of stored bins, each with the image (-1, 0 or 1) it stands for.
    struct ImageRuns {
        std::array<std::int64_t, 2> first{}, last{};
        std::array<int, 2> image{};
        std::size_t count = 0;
    };
    static ImageRuns image_z_runs(std::int64_t lo, std::int64_t hi, std::int64_t nz) {
        ImageRuns z;
        const auto add = [&](std::int64_t a, std::int64_t b, int image) {
            z.first[z.count] = a, z.last[z.count] = b, z.image[z.count++] = image;
        };
        if (lo < 0) {
            add(0, hi, 0);
            add(nz + lo, nz - 1, -1);
        } else if (hi >= nz) {
            add(lo, nz - 1, 0);
            add(0, hi - nz, 1);
        } else {
            add(lo, hi, 0);
        }
        return z;
    }

    Bins bins(int axis, std::uint64_t b) const;
    Runs z_runs(std::uint64_t bz) const;

    bool periodic_ = false;
    std::array<std::uint64_t, 3> n_{1, 1, 1};
    std::vector<std::size_t> start_;  // cell_count() + 1 slot offsets
    std::vector<std::uint64_t> cell_of_slot_;
    std::vector<std::uint32_t> index_;
    std::array<std::vector<double>, 3> coord_;
    std::vector<std::uint64_t> cell_of_member_;  // scratch
    std::array<std::vector<double>, 3> raw_;     // scratch
    std::vector<std::size_t> fill_;              // scratch
    std::vector<std::uint32_t> everyone_;        // scratch: 0, 1, ..., n - 1
};

}  // namespace zelt::spatial
