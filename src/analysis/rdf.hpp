// Radial distribution function between two atom groups over a trajectory of
// periodic frames: minimum-image pair-distance histograms accumulated over
// the frames in parallel, normalised by the ideal-gas pair count at the
// average cell volume.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/exact_sum.hpp"
#include "core/pool.hpp"
#include "analysis/trajectory.hpp"

namespace zelt {

struct RdfResult {
    std::vector<double> r;  // bin centres, Å
    std::vector<double> g;  // g(r) per bin
};

// How the pairs of a frame are found: through a cell grid over group B (any
// cell shape), or every pair of A with B (the reference the grid is checked
// against). Both count the same pairs with the same distances.
enum class RdfMethod { grid, all_pairs };

// The summed pair-distance histogram: every ordered pair (a from A, b from
// B, a ≠ b by index) whose minimum-image distance is below r_max, in bins of
// r_max / n_bins. Every index of A and B must be below traj.n_atoms.
std::vector<std::uint64_t> rdf_histogram(const TrajectoryView& traj, std::span<const std::uint64_t> a,
                                         std::span<const std::uint64_t> b, double r_max, std::size_t n_bins,
                                         RdfMethod method = RdfMethod::grid);

// The state of an RDF over any number of frames, added chunk by chunk: the
// summed integer histogram, the exact sum of the cell volumes and the frame
// count. Neither the order of the chunks nor a split of the frames between
// accumulators that are merged afterwards changes the result, bit for bit.
struct RdfAccumulator {
    double r_max = 10.0;
    std::size_t n_bins = 0;
    std::vector<std::uint64_t> hist;
    ExactSum volume;
    std::uint64_t n_frames = 0;
    pool::ArrayAccumulators<std::uint64_t> pieces;  // scratch of `add`, kept between calls

    RdfAccumulator(double r_max, std::size_t n_bins);

    // Adds every frame of traj (indices of A and B below traj.n_atoms).
    void add(const TrajectoryView& traj, std::span<const std::uint64_t> a, std::span<const std::uint64_t> b);
    // Adds another accumulator's frames (same r_max and n_bins).
    void merge(const RdfAccumulator& other);
    // Bin centres and g(r) for groups of n_a and n_b entries.
    RdfResult result(std::size_t n_a, std::size_t n_b) const;
};

// Bin centres and g(r) = histogram / ideal count, the ideal count of bin i
// being (|B| / V) · shell volume_i · |A| · F with V the average |det| of the
// cells. No correction is made for atoms present in both groups.
RdfResult compute_rdf_core(const TrajectoryView& traj, std::span<const std::uint64_t> a,
                           std::span<const std::uint64_t> b, double r_max, std::size_t n_bins);

}  // namespace zelt
