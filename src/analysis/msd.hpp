// Mean squared displacement of one atom group as a function of the time
// lag, averaged over every time origin and every group entry, per Cartesian
// axis and in total, after unwrapping the group across the periodic
// boundaries.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "analysis/trajectory.hpp"

namespace zelt {

// Five lists of L + 1 values, lags 0 .. L.
struct MsdResult {
    std::vector<double> time;   // lag × dt
    std::vector<double> total;  // x + y + z
    std::vector<double> x, y, z;
};

// A group's coordinates as read, frame by frame (x, y, z of each group
// entry in group order), with the box lengths of every frame (the diagonal
// of its cell): all that the MSD needs of a trajectory, gathered once.
struct GroupSeries {
    std::size_t n_entries = 0;    // M
    std::vector<double> coords;   // n_frames × M × 3
    std::vector<double> lengths;  // n_frames × 3

    std::size_t n_frames() const { return lengths.size() / 3; }
    const double* frame(std::size_t f) const { return coords.data() + f * n_entries * 3; }

    // Appends every frame of traj, gathering the group's entries.
    void append(const TrajectoryView& traj, std::span<const std::uint64_t> group);
    // Appends another series of the same entries: its frames follow these.
    void append(const GroupSeries& later);
    // Keeps the first `frames` frames.
    void truncate(std::size_t frames);
};

// Per-lag sums of squared displacements over every origin and entry, per
// axis (unnormalised), lags 0 .. L.
struct MsdSums {
    std::vector<double> x, y, z;
};

enum class MsdMethod { direct, fft };

// The group's trajectory made continuous: F rows of 3M values (x, y, z of
// each group entry in group order). Row 0 is frame 0 as given; every later
// coordinate is moved by the whole number of box lengths (the diagonal entry
// of the previous frame's cell for that axis) that brings it within half a
// box length of the previous unwrapped value. Exactly half a box length
// away is left as it is.
std::vector<double> unwrap_group(const TrajectoryView& traj, std::span<const std::uint64_t> group);
std::vector<double> unwrap_series(const GroupSeries& series);

// L: F - 1 when max_lag is 0, else min(max_lag, F - 1). F must be at least 1.
std::size_t msd_last_lag(std::size_t n_frames, std::uint64_t max_lag);

// Sums of lags 0 .. last over the entries [first, first + count) of the
// unwrapped series.
// direct: each lag summed in origin order then entry order, lags spread over
// the pool; the sums do not depend on the thread count.
// fft: per entry and axis, the sum of squares minus twice the
// autocorrelation, the latter by a real FFT of the zero-padded series
// (O(F log F) per entry and axis); entries are summed in fixed blocks, so
// these sums do not depend on the thread count either. They equal the direct
// sums to rounding.
MsdSums msd_sums(const GroupSeries& series, std::size_t last, MsdMethod method, std::size_t first_entry,
                 std::size_t count);
MsdSums msd_sums(const GroupSeries& series, std::size_t last, MsdMethod method);

// Means over (F - lag) origins and n_entries entries: time, total, x, y, z.
// With no entries every value is 0.
MsdResult msd_from_sums(const MsdSums& sums, std::size_t n_frames, std::size_t n_entries, double dt);

// max_lag 0 means every lag up to F - 1; larger values are cut to F - 1.
// Every index of the group must be below traj.n_atoms; with no frames the
// result is empty. Unwrapping runs on the calling thread, the lags in
// parallel, each lag summed in origin order then group order.
MsdResult compute_msd_core(const TrajectoryView& traj, std::span<const std::uint64_t> group, std::uint64_t max_lag,
                           double dt);

}  // namespace zelt
