#include "analysis/rdf.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "core/cell.hpp"
#include "core/pool.hpp"
#include "core/simd.hpp"
#include "spatial/cell_grid.hpp"
#include "spatial/distance_kernel.hpp"

namespace zelt {
namespace {

constexpr double four_thirds_pi = 4.1887902047863905;

struct Binning {
    double r_max;
    double dr;
    std::size_t n_bins;
    double r2_bound;  // above every square whose root is below r_max
};

// Buffers of one piece of work, reused for all its frames: group B's
// positions, the grid over them, B gathered into flat coordinate arrays
// (in the grid's slot order, or in list order for all pairs) with the atom
// index of every entry, the squared distances of one row of pairs and the
// distances of one atom's pairs that may count.
struct Workspace {
    std::size_t frame = SIZE_MAX;  // the frame the buffers hold
    Cell cell;
    std::vector<Vec3> positions;
    spatial::CellGrid grid;
    std::vector<double> x, y, z;
    std::vector<std::uint64_t> id;
    std::vector<double> dist;
    std::vector<double> near;  // distances of one atom's pairs that may count
    std::size_t n_near = 0;

    // Fills the buffers for frame f (nothing to do when they hold it).
    void load(const TrajectoryView& traj, std::size_t f, std::span<const std::uint64_t> b, RdfMethod method,
              double r_max) {
        if (frame == f) return;
        frame = f;
        cell = Cell::from_matrix(traj.cell(f));
        const std::size_t nb = b.size();
        positions.resize(nb);
        for (std::size_t j = 0; j < nb; ++j) {
            const double* p = traj.atom(f, b[j]);
            positions[j] = {p[0], p[1], p[2]};
        }
        x.resize(nb);
        y.resize(nb);
        z.resize(nb);
        id.resize(nb);
        dist.resize(nb);
        near.resize(nb);
        const bool grid_order = method == RdfMethod::grid;
        if (grid_order) grid.build(positions, cell, r_max);
        for (std::size_t s = 0; s < nb; ++s) {
            const std::size_t j = grid_order ? grid.index()[s] : s;
            x[s] = positions[j][0];
            y[s] = positions[j][1];
            z[s] = positions[j][2];
            id[s] = b[j];
        }
    }

    // Squared minimum-image distances from p to the entries [begin, end).
    void distances(const Vec3& p, std::size_t begin, std::size_t end) {
        minimum_image_distances_sq(cell, p, x.data() + begin, y.data() + begin, z.data() + begin, end - begin,
                                   dist.data() + begin);
    }

    Vec3 entry(std::size_t s) const { return {x[s], y[s], z[s]}; }
};

// Every ordered pair (a from A, b from B, a != b by index) is counted once.
// When A and B are the same list, the pair (b, a) has exactly the distance
// of (a, b) (every step of the minimum image is odd-symmetric in the
// difference vector), so each unordered pair of list entries is measured
// once and counted twice: the same counts for half the work.
constexpr std::uint64_t one_way = 1, both_ways = 2;

// Squared distances of the pairs of one atom of A that may be below r_max,
// gathered row by row without a branch per pair (only a small share is near,
// and a branch on each would be mispredicted often), then binned together.
void gather_row(Workspace& ws, std::size_t begin, std::size_t end, std::uint64_t a_id, const Binning& bins) {
    const double* dist = ws.dist.data();
    const std::uint64_t* id = ws.id.data();
    double* near = ws.near.data();
    const double bound = bins.r2_bound;
    std::size_t n = ws.n_near;
    for (std::size_t j = begin; j < end; ++j) {
        near[n] = dist[j];
        n += (dist[j] <= bound) & (id[j] != a_id) ? 1 : 0;
    }
    ws.n_near = n;
}

// Bin of each distance (v[k] in, its bin out as a double), `none` for a
// distance not below r_max. Built for more than one instruction set: the
// same operations lane by lane, so the same bins.
ZELT_SIMD_CLONES void bin_of_each(double* v, std::size_t n, double r_max, double dr, double none) {
    for (std::size_t k = 0; k < n; ++k) {
        const double r = v[k];
        const double bin = std::floor(r / dr);
        v[k] = r < r_max ? bin : none;
    }
}

// Counts the gathered distances, `weight` each, and starts a new gathering.
void count_near(Workspace& ws, std::uint64_t weight, const Binning& bins, std::uint64_t* hist) {
    const std::size_t n = ws.n_near;
    ws.n_near = 0;
    if (n == 0) return;
    double* v = ws.near.data();
    sqrt_in_place(v, n);
    const double bin_count = static_cast<double>(bins.n_bins);
    bin_of_each(v, n, bins.r_max, bins.dr, bin_count);
    for (std::size_t k = 0; k < n; ++k)
        if (v[k] < bin_count) hist[static_cast<std::size_t>(v[k])] += weight;
}

// One work item: slice `slice` of `slices` of one frame's pairs.
struct Item {
    std::size_t frame;
    std::size_t slice;
    std::size_t slices;

    // The share of [0, units) that this item takes.
    std::pair<std::size_t, std::size_t> part(std::size_t units) const {
        const pool::Chunking c{units, slices};
        return {c.begin(slice), c.end(slice)};
    }
};

// The grid over B: each atom of A against the B entries of the grid cells
// around it; with A the same list as B, each entry against the entries of
// later slots around it.
void frame_grid(const TrajectoryView& traj, const Item& item, std::span<const std::uint64_t> a, bool same,
                const Binning& bins, Workspace& ws, std::uint64_t* hist) {
    if (!same) {
        const auto [begin, end] = item.part(a.size());
        for (std::size_t i = begin; i < end; ++i) {
            const double* q = traj.atom(item.frame, a[i]);
            const Vec3 p{q[0], q[1], q[2]};
            ws.grid.for_each_range_near(p, ws.cell, [&](std::size_t lo, std::size_t hi) {
                ws.distances(p, lo, hi);
                gather_row(ws, lo, hi, a[i], bins);
            });
            count_near(ws, one_way, bins, hist);
        }
        return;
    }
    const auto [begin, end] = item.part(ws.x.size());
    for (std::size_t s = begin; s < end; ++s) {
        const Vec3 p = ws.entry(s);
        ws.grid.for_each_later_range(s, [&](std::size_t lo, std::size_t hi) {
            ws.distances(p, lo, hi);
            gather_row(ws, lo, hi, ws.id[s], bins);
        });
        count_near(ws, both_ways, bins, hist);
    }
}

// Every pair of A with B.
void frame_all_pairs(const TrajectoryView& traj, const Item& item, std::span<const std::uint64_t> a, bool same,
                     const Binning& bins, Workspace& ws, std::uint64_t* hist) {
    const std::size_t nb = ws.x.size();
    if (!same) {
        const auto [begin, end] = item.part(a.size());
        for (std::size_t i = begin; i < end; ++i) {
            const double* q = traj.atom(item.frame, a[i]);
            ws.distances(Vec3{q[0], q[1], q[2]}, 0, nb);
            gather_row(ws, 0, nb, a[i], bins);
            count_near(ws, one_way, bins, hist);
        }
        return;
    }
    // Row i pairs list entry i with the entries after it; rows i and
    // nb - 1 - i together make equal shares of work.
    auto row = [&](std::size_t i) {
        ws.distances(ws.entry(i), i + 1, nb);
        gather_row(ws, i + 1, nb, ws.id[i], bins);
        count_near(ws, both_ways, bins, hist);
    };
    const auto [begin, end] = item.part((nb + 1) / 2);
    for (std::size_t r = begin; r < end; ++r) {
        row(r);
        if (nb - 1 - r != r) row(nb - 1 - r);
    }
}

// Adds the histogram of every frame of traj into out (n_bins entries).
void add_histogram(const TrajectoryView& traj, std::span<const std::uint64_t> a, std::span<const std::uint64_t> b,
                   double r_max, std::size_t n_bins, RdfMethod method, pool::ArrayAccumulators<std::uint64_t>& pieces,
                   std::uint64_t* out) {
    if (n_bins == 0 || a.empty() || b.empty() || traj.n_frames == 0) return;
    const Binning bins{r_max, r_max / static_cast<double>(n_bins), n_bins, r_max * r_max * (1.0 + 1e-12)};
    const bool same = a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());

    // Work items are slices of frames. With fewer frames than threads the
    // frames are cut into several slices, so that one frame still keeps the
    // pool busy; counts are integers, so the split never shows.
    const std::size_t threads = pool::current_thread_count();
    std::size_t slices = 1;
    if (traj.n_frames < 2 * threads)
        slices = std::clamp<std::size_t>((4 * threads + traj.n_frames - 1) / traj.n_frames, 1,
                                         std::max<std::size_t>(1, a.size() / 64));
    const std::size_t items = traj.n_frames * slices;

    pool::accumulate(
        pieces, items, pool::default_chunks(items), n_bins,
        [&](std::size_t begin, std::size_t end, std::uint64_t* hist) {
            Workspace ws;
            for (std::size_t i = begin; i < end; ++i) {
                const Item item{i / slices, i % slices, slices};
                ws.load(traj, item.frame, b, method, r_max);
                if (method == RdfMethod::grid)
                    frame_grid(traj, item, a, same, bins, ws, hist);
                else
                    frame_all_pairs(traj, item, a, same, bins, ws, hist);
            }
            return 0.0;
        },
        [&](const std::uint64_t* hist) {
            for (std::size_t i = 0; i < n_bins; ++i) out[i] += hist[i];
        });
}

}  // namespace

std::vector<std::uint64_t> rdf_histogram(const TrajectoryView& traj, std::span<const std::uint64_t> a,
                                         std::span<const std::uint64_t> b, double r_max, std::size_t n_bins,
                                         RdfMethod method) {
    std::vector<std::uint64_t> hist(n_bins, 0);
    pool::ArrayAccumulators<std::uint64_t> pieces;
    add_histogram(traj, a, b, r_max, n_bins, method, pieces, hist.data());
    return hist;
}

RdfAccumulator::RdfAccumulator(double r_max_, std::size_t n_bins_)
    : r_max(r_max_), n_bins(n_bins_), hist(n_bins_, 0) {}

void RdfAccumulator::add(const TrajectoryView& traj, std::span<const std::uint64_t> a,
                         std::span<const std::uint64_t> b) {
    add_histogram(traj, a, b, r_max, n_bins, RdfMethod::grid, pieces, hist.data());
    for (std::size_t f = 0; f < traj.n_frames; ++f) {
        volume.add(std::fabs(determinant(traj.cell(f))));
    }
    n_frames += traj.n_frames;
}

void RdfAccumulator::merge(const RdfAccumulator& other) {
    for (std::size_t i = 0; i < n_bins && i < other.hist.size(); ++i) hist[i] += other.hist[i];
    volume.merge(other.volume);
    n_frames += other.n_frames;
}

RdfResult RdfAccumulator::result(std::size_t n_a, std::size_t n_b) const {
    RdfResult out;
    out.r.resize(n_bins);
    out.g.assign(n_bins, 0.0);
    if (n_bins == 0) return out;
    const double dr = r_max / static_cast<double>(n_bins);
    // No frames: 0 / 0 is NaN, no ideal count passes "> 0", and g stays 0.
    const double frames = static_cast<double>(n_frames);
    const double average_volume = volume.value() / frames;
    const double na = static_cast<double>(n_a), nb = static_cast<double>(n_b);
    for (std::size_t i = 0; i < n_bins; ++i) {
        const double lo = static_cast<double>(i) * dr, hi = static_cast<double>(i + 1) * dr;
        out.r[i] = lo + 0.5 * dr;
        const double shell = four_thirds_pi * (hi * hi * hi - lo * lo * lo);
        const double ideal = (nb / average_volume) * shell * na * frames;
        if (ideal > 0) out.g[i] = static_cast<double>(hist[i]) / ideal;
    }
    return out;
}

RdfResult compute_rdf_core(const TrajectoryView& traj, std::span<const std::uint64_t> a,
                           std::span<const std::uint64_t> b, double r_max, std::size_t n_bins) {
    RdfAccumulator acc(r_max, n_bins);
    acc.add(traj, a, b);
    return acc.result(a.size(), b.size());
}

}  // namespace zelt
