#include "spatial/neighbor_grid.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/pool.hpp"
#include "core/vec3.hpp"
#include "spatial/cell_grid.hpp"
#include "spatial/distance_kernel.hpp"

namespace zelt::neighbor_grid {

namespace {

// Relative size of the rounding margins, far above the few units in the last
// place that the fractional coordinates and the minimum image can be off by.
constexpr double rounding_margin = 1e-12;
// Cap on the grid's cells per atom: at liquid density and the usual cutoffs
// the cells stay half a cutoff wide.
constexpr std::uint64_t cells_per_atom = 4;
// Consecutive cells along z whose slots share one gathering of candidates
// when the grid knows each neighbouring cell's image: a few atoms' worth at
// that density, which spreads the walk over the cells within reach thinner
// for a few more cheap tests on wrapped positions.
constexpr std::uint64_t cells_per_gather = 8;

double max_abs(const Mat3& m) {
    double out = 0.0;
    for (const auto& row : m)
        for (const double v : row) out = std::max(out, std::fabs(v));
    return out;
}

std::vector<Vec3> positions_of(const System& system) {
    std::vector<Vec3> out(system.atoms.size());
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = system.atoms[k].position;
    return out;
}

// The cell grid bins wrapped fractional coordinates, while a pair is kept on
// the minimum image of its stored positions; the two are computed apart and
// can disagree by rounding, the more so the worse the cell is conditioned
// and the farther the positions lie from the origin. Returns the length by
// which the bins must be widened beyond the cutoff so that no pair within
// the cutoff lies further apart than the grid searches, or nothing when no
// bound exists: a cutoff that is not a positive finite number, a singular
// cell, a non-finite position or fractional coordinate. Along with it, for a
// periodic cell, the reach of the cheap test on wrapped positions: a pair
// whose minimum image is below the cutoff has its wrapped images (moved by
// the lattice translation between their cells) closer than that.
struct Margins {
    double bins = 0.0;
    double wrapped_reach = 0.0;
};

std::optional<Margins> binning_margin(const Cell& cell, std::span<const Vec3> positions, double cutoff) {
    const double r = std::fabs(cutoff);
    if (!(r > 0.0) || !std::isfinite(r)) return std::nullopt;
    double max_pos = 0.0;
    if (!cell.periodic) {
        // Cartesian bins over the bounding box: the bin coordinates and the
        // plain differences are off by a few units in the last place of the
        // coordinates.
        for (const Vec3& p : positions)
            for (int d = 0; d < 3; ++d) {
                if (!std::isfinite(p[d])) return std::nullopt;
                max_pos = std::max(max_pos, std::fabs(p[d]));
            }
        return Margins{rounding_margin * 9.0 * (r + 2.0 * max_pos), 0.0};
    }
    const double volume = std::fabs(determinant(cell.matrix));
    const double cell_size = max_abs(cell.matrix), inv_size = max_abs(cell.inverse);
    if (!std::isfinite(volume) || !(volume > 0.0) || !std::isfinite(cell_size) || !std::isfinite(inv_size))
        return std::nullopt;
    const double condition = 9.0 * cell_size * inv_size;  // bounds the loss of accuracy through the inverse
    double max_frac = 1.0;
    for (const Vec3& p : positions) {
        const Vec3 s = cell.to_fractional(p);
        for (int d = 0; d < 3; ++d) {
            if (!std::isfinite(s[d])) return std::nullopt;
            max_frac = std::max(max_frac, std::fabs(s[d]));
            max_pos = std::max(max_pos, std::fabs(p[d]));
        }
    }
    // The possible error of the computed minimum-image distance, plus twice
    // that of a computed fractional coordinate (in fractional units, turned
    // into a length through the largest height of the cell).
    const double distance_error = rounding_margin * condition * (r + max_pos + cell_size);
    const double frac_error = rounding_margin * condition * max_frac;
    double height = 0.0;
    for (int k = 0; k < 3; ++k)
        height = std::max(height, 1.0 / norm(Vec3{cell.inverse[0][k], cell.inverse[1][k], cell.inverse[2][k]}));
    // A wrapped position is off by at most the fractional error along each
    // of the three cell vectors, plus its own rounding.
    const double position_error = frac_error * 3.0 * std::sqrt(3.0) * cell_size + rounding_margin * cell_size;
    return Margins{distance_error + 2.0 * frac_error * height, r + distance_error + 2.0 * position_error};
}

// Builds the grid for a search; false when there is no bound for its margin,
// or when it would leave no pair of bins out (too few bins along every axis:
// a cutoff large against the cell, or margins as wide as the cell), so that
// testing every pair is the cheaper way to the same list.
bool build_grid(spatial::CellGrid& grid, const Cell& cell, std::span<const Vec3> positions, double cutoff,
                double* wrapped_reach = nullptr) {
    const auto margin = binning_margin(cell, positions, cutoff);
    if (!margin) return false;
    if (wrapped_reach) *wrapped_reach = margin->wrapped_reach;
    // Candidates are costlier than the force field's (a test on wrapped
    // positions, else the exact minimum image): finer cells pay off.
    grid.build(positions, cell, cutoff, margin->bins, cells_per_atom);
    // A periodic axis of at most 2 * reach + 1 bins is searched whole from
    // every bin, an open one of at most reach + 1 from its first bin.
    const std::uint64_t whole = cell.periodic ? 2 * spatial::CellGrid::reach + 1 : spatial::CellGrid::reach + 1;
    const auto counts = grid.counts();
    return std::any_of(counts.begin(), counts.end(), [&](std::uint64_t c) { return c > whole; });
}

// Pieces of [0, n) worked in parallel, each filling its own list; the lists
// are joined in piece order.
template <class Body>
std::vector<Neighbor> collect_in_order(std::size_t n, std::size_t chunks, Body&& body) {
    chunks = std::clamp<std::size_t>(chunks, 1, std::max<std::size_t>(n, 1));
    std::vector<std::vector<Neighbor>> parts(chunks);
    pool::for_chunks(n, chunks, [&](std::size_t c, std::size_t first, std::size_t last) { body(first, last, parts[c]); });
    std::size_t total = 0;
    for (const auto& p : parts) total += p.size();
    std::vector<Neighbor> out;
    out.reserve(total);
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Puts pairs i < j, found in any order and held in several lists, into one
// list in order by i, then j.
std::vector<Neighbor> sort_pairs(const std::vector<std::vector<Neighbor>>& parts, std::size_t n) {
    std::vector<std::size_t> start(n + 1, 0);
    for (const auto& part : parts)
        for (const auto& p : part) ++start[p.i + 1];
    for (std::size_t i = 0; i < n; ++i) start[i + 1] += start[i];
    std::vector<Neighbor> out(start[n]);
    {
        std::vector<std::size_t> fill(start.begin(), start.end() - 1);
        for (const auto& part : parts)
            for (const auto& p : part) out[fill[p.i]++] = p;
    }
    pool::for_range(n, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i != last; ++i) {
            // A handful of entries per atom: insertion sort by j.
            Neighbor* begin = out.data() + start[i];
            Neighbor* end = out.data() + start[i + 1];
            for (Neighbor* it = begin + (begin != end); it < end; ++it) {
                const Neighbor v = *it;
                Neighbor* hole = it;
                for (; hole != begin && (hole - 1)->j > v.j; --hole) *hole = *(hole - 1);
                *hole = v;
            }
        }
    });
    return out;
}

// The search on a periodic grid whose neighbouring cells are each one image
// (CellGrid::images_unique): every slot against the later slots of the cells
// within reach, first on the wrapped positions moved by the cells' lattice
// translation (cheap, with the rounding margins in `wrapped_reach`), then on
// the exact minimum image of the stored positions for those within reach.
std::vector<Neighbor> search_images(const spatial::CellGrid& grid, const Cell& cell, std::span<const Vec3> positions,
                                    double cutoff, double wrapped_reach) {
    const std::size_t n = positions.size();
    const Mat3& h = cell.matrix;
    const auto index = grid.index();
    const auto fa = grid.coord(0), fb = grid.coord(1), fc = grid.coord(2);
    // Per slot: the stored position and the wrapped one (from the grid's
    // wrapped fractional coordinates).
    std::vector<double> xs(n), ys(n), zs(n), wx(n), wy(n), wz(n);
    for (std::size_t s = 0; s < n; ++s) {
        const Vec3& p = positions[index[s]];
        xs[s] = p[0];
        ys[s] = p[1];
        zs[s] = p[2];
        wx[s] = fa[s] * h[0][0] + fb[s] * h[1][0] + fc[s] * h[2][0];
        wy[s] = fa[s] * h[0][1] + fb[s] * h[1][1] + fc[s] * h[2][1];
        wz[s] = fa[s] * h[0][2] + fb[s] * h[1][2] + fc[s] * h[2][2];
    }
    const double cutoff_sq = cutoff * cutoff;
    const double reach_sq = wrapped_reach * wrapped_reach;
    const std::uint64_t bins_z = grid.counts()[2];
    const std::uint64_t z_span = std::min<std::uint64_t>(cells_per_gather, bins_z - 2 * spatial::CellGrid::reach);

    const std::size_t chunks = pool::default_chunks(n);
    std::vector<std::vector<Neighbor>> parts(chunks);
    pool::for_chunks(n, chunks, [&](std::size_t c, std::size_t first, std::size_t last) {
        std::vector<Neighbor>& out = parts[c];
        // The slots after the first of a run of slots of one cell, within
        // reach of that cell: their slots and wrapped positions moved next to
        // the run's cell (three arrays); then, for one slot of the run, the
        // candidates within the wrapped reach, their stored positions and
        // exact squared distances.
        std::vector<std::size_t> run_slot, near;
        std::vector<double> rx, ry, rz, nx, ny, nz, nd;
        for (std::size_t begin = first; begin != last;) {
            // Slots of up to z_span consecutive cells along z share the
            // cells within reach of any of them.
            const std::uint64_t c0 = grid.cell_of(begin), column = c0 / bins_z, z0 = c0 % bins_z;
            std::size_t end = begin + 1;
            while (end != last && grid.cell_of(end) / bins_z == column && grid.cell_of(end) % bins_z - z0 < z_span) ++end;
            const std::int64_t span = static_cast<std::int64_t>(grid.cell_of(end - 1) % bins_z - z0 + 1);
            std::size_t size = 0;
            grid.for_each_later_range_with_image(begin, [&](std::size_t b, std::size_t e, std::array<int, 3> image) {
                std::size_t k = size;
                if (run_slot.size() < k + (e - b)) {
                    const std::size_t grown = std::max(2 * run_slot.size(), k + (e - b));
                    run_slot.resize(grown);
                    near.resize(grown);
                    for (auto* v : {&rx, &ry, &rz, &nx, &ny, &nz, &nd}) v->resize(grown);
                }
                double shift[3];
                for (int d = 0; d < 3; ++d) shift[d] = image[0] * h[0][d] + image[1] * h[1][d] + image[2] * h[2][d];
                std::size_t* slot = run_slot.data();
                double *ox = rx.data(), *oy = ry.data(), *oz = rz.data();
                for (std::size_t t = b; t != e; ++t, ++k) {
                    slot[k] = t;
                    ox[k] = wx[t] + shift[0];
                    oy[k] = wy[t] + shift[1];
                    oz[k] = wz[t] + shift[2];
                }
                size = k;
            }, span);
            if (size == 0) {
                begin = end;
                continue;
            }
            const std::size_t* slot = run_slot.data();
            const double *ox = rx.data(), *oy = ry.data(), *oz = rz.data();
            std::size_t* kept = near.data();
            for (std::size_t s = begin; s != end; ++s) {
                // Without branches: every entry is written, those within the
                // wrapped reach are kept. Slots of the run's own cell that
                // come before s are pairs met from the other side.
                const double cx = wx[s], cy = wy[s], cz = wz[s];
                std::size_t count = 0;
                for (std::size_t t = 0; t < size; ++t) {
                    const double dx = cx - ox[t], dy = cy - oy[t], dz = cz - oz[t];
                    kept[count] = slot[t];
                    count += (dx * dx + dy * dy + dz * dz < reach_sq) & (slot[t] > s);
                }
                if (count == 0) continue;
                for (std::size_t k = 0; k < count; ++k) {
                    const std::size_t t = kept[k];
                    nx[k] = xs[t];
                    ny[k] = ys[t];
                    nz[k] = zs[t];
                }
                // The minimum image of −d is −d' exactly, so measuring from
                // either atom gives the value that the lower index measured
                // from the higher would.
                minimum_image_distances_sq(cell, Vec3{xs[s], ys[s], zs[s]}, nx.data(), ny.data(), nz.data(), count,
                                           nd.data());
                for (std::size_t k = 0; k < count; ++k) {
                    if (!(nd[k] < cutoff_sq)) continue;
                    const std::size_t i = index[s], j = index[kept[k]];
                    out.push_back({std::min(i, j), std::max(i, j), std::sqrt(nd[k])});
                }
            }
            begin = end;
        }
    });
    return sort_pairs(parts, n);
}

}  // namespace

std::optional<Layout> plan(const Cell& cell, std::span<const Vec3> positions, double cutoff) {
    spatial::CellGrid grid;
    if (!build_grid(grid, cell, positions, cutoff)) return std::nullopt;
    Layout layout;
    for (int k = 0; k < 3; ++k) layout.bins[k] = static_cast<std::size_t>(grid.counts()[k]);
    return layout;
}

std::optional<std::vector<Neighbor>> search(const Cell& cell, std::span<const Vec3> positions, double cutoff) {
    const std::size_t n = positions.size();
    // d² < cutoff² holds for no pair when the cutoff is 0 or NaN.
    if (n < 2 || !(std::fabs(cutoff) > 0.0)) return std::vector<Neighbor>{};
    spatial::CellGrid grid;
    double wrapped_reach = 0.0;
    if (!build_grid(grid, cell, positions, cutoff, &wrapped_reach)) return std::nullopt;
    if (grid.images_unique()) return search_images(grid, cell, positions, cutoff, wrapped_reach);

    // The stored positions in slot order, for contiguous reads.
    const auto index = grid.index();
    std::vector<double> xs(n), ys(n), zs(n);
    for (std::size_t s = 0; s < n; ++s) {
        const Vec3& p = positions[index[s]];
        xs[s] = p[0];
        ys[s] = p[1];
        zs[s] = p[2];
    }
    const double cutoff_sq = cutoff * cutoff;

    // Every slot against the later slots of the cells within reach: each pair
    // of atoms is met once, and kept on the exact minimum image of its stored
    // positions.
    const std::size_t chunks = pool::default_chunks(n);
    std::vector<std::vector<Neighbor>> parts(chunks);
    pool::for_chunks(n, chunks, [&](std::size_t c, std::size_t first, std::size_t last) {
        std::vector<Neighbor>& out = parts[c];
        // The slots after the first of a run of slots of one cell, within
        // reach of that cell: their slots, stored positions (three arrays)
        // and squared distances from one slot of the run.
        std::vector<std::size_t> run_slot, kept;
        std::vector<double> rx, ry, rz, rd;
        for (std::size_t begin = first; begin != last;) {
            // Slots of one cell share the cells within reach.
            std::size_t end = begin + 1;
            while (end != last && grid.cell_of(end) == grid.cell_of(begin)) ++end;
            std::size_t size = 0;
            grid.for_each_later_range(begin, [&](std::size_t b, std::size_t e) {
                std::size_t k = size;
                if (run_slot.size() < k + (e - b)) {
                    const std::size_t grown = std::max(2 * run_slot.size(), k + (e - b));
                    run_slot.resize(grown);
                    kept.resize(grown);
                    for (auto* v : {&rx, &ry, &rz, &rd}) v->resize(grown);
                }
                std::size_t* slot = run_slot.data();
                double *wx = rx.data(), *wy = ry.data(), *wz = rz.data();
                for (std::size_t t = b; t != e; ++t, ++k) {
                    slot[k] = t;
                    wx[k] = xs[t];
                    wy[k] = ys[t];
                    wz[k] = zs[t];
                }
                size = k;
            });
            if (size == 0) {
                begin = end;
                continue;
            }
            for (std::size_t s = begin; s != end; ++s) {
                // The minimum image of −d is −d' exactly, so measuring from
                // either atom gives the value that the lower index measured
                // from the higher would.
                minimum_image_distances_sq(cell, Vec3{xs[s], ys[s], zs[s]}, rx.data(), ry.data(), rz.data(), size,
                                           rd.data());
                // Without branches: every entry is written, those within the
                // cutoff are kept. Slots of the run's own cell that come
                // before s are pairs met from the other side.
                std::size_t count = 0;
                for (std::size_t t = 0; t < size; ++t) {
                    kept[count] = t;
                    count += (rd[t] < cutoff_sq) & (run_slot[t] > s);
                }
                for (std::size_t k = 0; k < count; ++k) {
                    const std::size_t t = kept[k];
                    const std::size_t i = index[s], j = index[run_slot[t]];
                    out.push_back({std::min(i, j), std::max(i, j), std::sqrt(rd[t])});
                }
            }
            begin = end;
        }
    });
    return sort_pairs(parts, n);
}

std::vector<Neighbor> all_pairs(const Cell& cell, std::span<const Vec3> positions, double cutoff) {
    const std::size_t n = positions.size();
    const double cutoff_sq = cutoff * cutoff;
    std::vector<double> xs(n), ys(n), zs(n);
    for (std::size_t k = 0; k < n; ++k) {
        xs[k] = positions[k][0];
        ys[k] = positions[k][1];
        zs[k] = positions[k][2];
    }
    // Early rows hold more pairs than late ones: many pieces even that out.
    const std::size_t chunks = std::min<std::size_t>(n, 16 * pool::current_thread_count());
    return collect_in_order(n, chunks, [&](std::size_t first, std::size_t last, std::vector<Neighbor>& out) {
        std::vector<double> d2(n);
        for (std::size_t i = first; i != last; ++i) {
            const std::size_t from = i + 1;
            minimum_image_distances_sq(cell, positions[i], xs.data() + from, ys.data() + from, zs.data() + from,
                                       n - from, d2.data());
            for (std::size_t j = from; j < n; ++j) {
                const double v = d2[j - from];
                if (v < cutoff_sq) out.push_back({i, j, std::sqrt(v)});
            }
        }
    });
}

std::optional<Layout> plan(const System& system, double cutoff) {
    return plan(system.cell, positions_of(system), cutoff);
}

std::optional<std::vector<Neighbor>> search(const System& system, double cutoff) {
    return search(system.cell, positions_of(system), cutoff);
}

std::vector<Neighbor> all_pairs(const System& system, double cutoff) {
    return all_pairs(system.cell, positions_of(system), cutoff);
}

}  // namespace zelt::neighbor_grid
