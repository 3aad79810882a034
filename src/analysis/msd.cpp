#include "analysis/msd.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/msd_fft.hpp"
#include "core/pool.hpp"
#include "core/simd.hpp"

namespace zelt {
namespace {

// Unwrapped value of p given the previous unwrapped value q and the box
// length l along the axis. One box length when p is more than half a box
// away, as many as it takes when one is not enough.
double unwrap_coordinate(double p, double q, double l) {
    l = std::fabs(l);  // a left-handed cell has the same period
    if (!(l > 0) || !std::isfinite(l)) return p;
    const double diff = p - q, half = 0.5 * l;
    if (diff > half) {
        const double rest = diff - l;
        const double k = rest > half ? 1.0 + std::max(1.0, std::ceil(rest / l - 0.5)) : 1.0;
        return k == 1.0 ? p - l : p - k * l;
    }
    if (diff < -half) {
        const double rest = diff + l;
        const double k = rest < -half ? 1.0 + std::max(1.0, std::ceil(-rest / l - 0.5)) : 1.0;
        return k == 1.0 ? p + l : p + k * l;
    }
    return p;
}

// One group entry of one frame as x, y, z and a zero in four lanes
// (core/simd.hpp): the three axes are summed side by side, each axis in its
// own lane, so every axis keeps its own order of additions.
using simd::Double4;

ZELT_SIMD_INLINE void add_square(Double4& acc, const double* to, const double* from) {
    const Double4 d = simd::load4(to) - simd::load4(from);
    acc += d * d;
}

// Lags are summed in blocks of this many: each lag keeps its own
// accumulators, fed in origin order then group order exactly as it would be
// alone; running several lags side by side only lets the processor overlap
// their otherwise serial additions.
constexpr std::size_t lag_block = 4;

// Adds the squared displacements of origins [begin, end) at `lag` into acc.
ZELT_SIMD_CLONES void accumulate(const double* u, std::size_t m, std::size_t lag, std::size_t begin, std::size_t end,
                                 Double4& acc) {
    Double4 a = acc;
    for (std::size_t i = begin; i < end; ++i) {
        const double* from = u + 4 * i * m;
        const double* to = u + 4 * (i + lag) * m;
        for (std::size_t k = 0; k < 4 * m; k += 4) add_square(a, to + k, from + k);
    }
    acc = a;
}

// Sums of lags first .. first + lag_block - 1, all within the trajectory.
ZELT_SIMD_CLONES void accumulate_block(const double* u, std::size_t frames, std::size_t m, std::size_t first,
                                       Double4 acc[lag_block]) {
    static_assert(lag_block == 4);
    Double4 a0 = {}, a1 = {}, a2 = {}, a3 = {};
    const std::size_t common = frames - (first + lag_block - 1);  // origins that every lag of the block has
    const std::size_t row = 4 * m;
    for (std::size_t i = 0; i < common; ++i) {
        const double* from = u + i * row;
        const double* t0 = u + (i + first) * row;
        for (std::size_t k = 0; k < row; k += 4) {
            add_square(a0, t0 + k, from + k);
            add_square(a1, t0 + row + k, from + k);
            add_square(a2, t0 + 2 * row + k, from + k);
            add_square(a3, t0 + 3 * row + k, from + k);
        }
    }
    acc[0] = a0;
    acc[1] = a1;
    acc[2] = a2;
    acc[3] = a3;
    // The shorter lags have further origins, taken in order after these.
    for (std::size_t l = 0; l + 1 < lag_block; ++l) accumulate(u, m, first + l, common, frames - first - l, acc[l]);
}

}  // namespace

void GroupSeries::append(const TrajectoryView& traj, std::span<const std::uint64_t> group) {
    if (n_frames() == 0 && coords.empty()) n_entries = group.size();
    coords.reserve(coords.size() + traj.n_frames * group.size() * 3);
    lengths.reserve(lengths.size() + traj.n_frames * 3);
    for (std::size_t f = 0; f < traj.n_frames; ++f) {
        for (const std::uint64_t k : group) {
            const double* p = traj.atom(f, k);
            coords.insert(coords.end(), p, p + 3);
        }
        const double* cell = traj.cells.data() + f * 9;
        lengths.insert(lengths.end(), {cell[0], cell[4], cell[8]});
    }
}

void GroupSeries::append(const GroupSeries& later) {
    if (n_frames() == 0) n_entries = later.n_entries;
    coords.insert(coords.end(), later.coords.begin(), later.coords.end());
    lengths.insert(lengths.end(), later.lengths.begin(), later.lengths.end());
}

void GroupSeries::truncate(std::size_t frames) {
    if (frames >= n_frames()) return;
    coords.resize(frames * n_entries * 3);
    lengths.resize(frames * 3);
}

namespace {

// Unwraps entries [first, first + count) of the series into `out`, `stride`
// values per frame with x, y, z of entry k at stride * f + width * k.
void unwrap_into(const GroupSeries& s, std::size_t first, std::size_t count, std::size_t width, double* out) {
    const std::size_t frames = s.n_frames(), stride = width * count;
    for (std::size_t k = 0; k < count; ++k)
        for (int c = 0; c < 3; ++c) out[width * k + c] = s.frame(0)[3 * (first + k) + c];
    for (std::size_t n = 1; n < frames; ++n) {
        const double* len = s.lengths.data() + (n - 1) * 3;
        const double* prev = out + (n - 1) * stride;
        double* row = out + n * stride;
        const double* p = s.frame(n) + 3 * first;
        for (std::size_t k = 0; k < count; ++k)
            for (int c = 0; c < 3; ++c)
                row[width * k + c] = unwrap_coordinate(p[3 * k + c], prev[width * k + c], len[c]);
    }
}

MsdSums zero_sums(std::size_t lags) {
    MsdSums s;
    s.x.assign(lags, 0.0);
    s.y.assign(lags, 0.0);
    s.z.assign(lags, 0.0);
    return s;
}

MsdSums direct_sums(const GroupSeries& series, std::size_t last, std::size_t first, std::size_t m) {
    const std::size_t frames = series.n_frames();
    MsdSums out = zero_sums(last + 1);
    if (m == 0 || last == 0) return out;  // an empty group leaves every value 0
    std::vector<double> u(4 * frames * m, 0.0);  // x, y, z, 0 per entry
    unwrap_into(series, first, m, 4, u.data());  // on the calling thread

    // Lags 1 .. last in blocks of consecutive lags. Lag t costs F - t
    // origins: pairing block b with the block counted from the other end
    // gives every task about the same work.
    auto store = [&](std::size_t lag, const Double4& acc) {
        out.x[lag] = acc[0];
        out.y[lag] = acc[1];
        out.z[lag] = acc[2];
    };
    auto evaluate_block = [&](std::size_t b) {
        const std::size_t lag0 = 1 + b * lag_block;
        Double4 acc[lag_block];
        if (lag0 + lag_block - 1 <= last) {
            accumulate_block(u.data(), frames, m, lag0, acc);
            for (std::size_t l = 0; l < lag_block; ++l) store(lag0 + l, acc[l]);
        } else {
            for (std::size_t lag = lag0; lag <= last; ++lag) {
                Double4 one = {};
                accumulate(u.data(), m, lag, 0, frames - lag, one);
                store(lag, one);
            }
        }
    };
    const std::size_t blocks = (last + lag_block - 1) / lag_block;
    const std::size_t pairs = (blocks + 1) / 2;
    pool::for_range(pairs, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            evaluate_block(i);
            if (blocks - 1 - i != i) evaluate_block(blocks - 1 - i);
        }
    });
    return out;
}

}  // namespace

void unwrap_entry(const GroupSeries& series, std::size_t entry, double* x, double* y, double* z) {
    const std::size_t frames = series.n_frames();
    if (frames == 0) return;
    double* out[3] = {x, y, z};
    for (int c = 0; c < 3; ++c) out[c][0] = series.frame(0)[3 * entry + c];
    for (std::size_t n = 1; n < frames; ++n) {
        const double* len = series.lengths.data() + (n - 1) * 3;
        const double* p = series.frame(n) + 3 * entry;
        for (int c = 0; c < 3; ++c) out[c][n] = unwrap_coordinate(p[c], out[c][n - 1], len[c]);
    }
}

std::vector<double> unwrap_series(const GroupSeries& series) {
    std::vector<double> u(series.n_frames() * 3 * series.n_entries);
    if (series.n_frames() > 0) unwrap_into(series, 0, series.n_entries, 3, u.data());
    return u;
}

std::vector<double> unwrap_group(const TrajectoryView& traj, std::span<const std::uint64_t> group) {
    GroupSeries series;
    series.append(traj, group);
    return unwrap_series(series);
}

std::size_t msd_last_lag(std::size_t n_frames, std::uint64_t max_lag) {
    return max_lag == 0 ? n_frames - 1 : static_cast<std::size_t>(std::min<std::uint64_t>(max_lag, n_frames - 1));
}

MsdSums msd_sums(const GroupSeries& series, std::size_t last, MsdMethod method, std::size_t first_entry,
                 std::size_t count) {
    if (method == MsdMethod::fft) return fft_msd_sums(series, last, first_entry, count);
    return direct_sums(series, last, first_entry, count);
}

MsdSums msd_sums(const GroupSeries& series, std::size_t last, MsdMethod method) {
    return msd_sums(series, last, method, 0, series.n_entries);
}

MsdResult msd_from_sums(const MsdSums& sums, std::size_t n_frames, std::size_t n_entries, double dt) {
    MsdResult out;
    const std::size_t lags = sums.x.size();
    out.time.resize(lags);
    out.total.resize(lags);
    out.x.assign(lags, 0.0);
    out.y.assign(lags, 0.0);
    out.z.assign(lags, 0.0);
    for (std::size_t t = 0; t < lags; ++t) out.time[t] = static_cast<double>(t) * dt;
    if (n_entries > 0)
        for (std::size_t lag = 1; lag < lags; ++lag) {
            const double count = static_cast<double>(n_frames - lag) * static_cast<double>(n_entries);
            out.x[lag] = sums.x[lag] / count;
            out.y[lag] = sums.y[lag] / count;
            out.z[lag] = sums.z[lag] / count;
        }
    for (std::size_t t = 0; t < lags; ++t) out.total[t] = out.x[t] + out.y[t] + out.z[t];
    return out;
}

MsdResult compute_msd_core(const TrajectoryView& traj, std::span<const std::uint64_t> group, std::uint64_t max_lag,
                           double dt) {
    if (traj.n_frames == 0) return {};
    GroupSeries series;
    series.append(traj, group);
    const std::size_t last = msd_last_lag(traj.n_frames, max_lag);
    return msd_from_sums(msd_sums(series, last, MsdMethod::direct), traj.n_frames, group.size(), dt);
}

}  // namespace zelt
