// The non-bonded neighbour list of the force evaluation: the members in
// clusters of four atoms close in space, and for every cluster the clusters
// (itself included) holding a partner within the cutoff plus a skin, each
// cluster pair once. The list is built on one set of positions and serves
// every later evaluation until an atom has moved half the skin, the cell or
// the cutoff has changed, or another system comes; the pair loop over it
// (cluster_pair_range) is a four-by-four vector kernel.
//
// Inside the list the members have an order of their own: the cells of a
// fine grid (about eight members each) taken along a Morton curve, members
// of one cell in index order, each cell's members cut into clusters of four
// (the last filled with empty slots). Neighbours in space are then
// neighbours in memory, whatever the order of the atoms; the atoms
// themselves stay as they are, and forces go back to them by index.
//
// A periodic cell: each member's position is taken into the cell at build
// time (whole lattice vectors, kept until the next build, so positions in
// the list move as the atoms do), and each cluster pair carries the lattice
// translation of its second cluster. That needs the cutoff plus the skin
// plus the two clusters' extents within half the cell's narrowest width; a
// cell too small for that is left to the pair grid (build returns false).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/cell.hpp"
#include "forcefield/interactions.hpp"
#include "forcefield/phases.hpp"
#include "forcefield/system.hpp"

namespace zelt::forcefield {

class ClusterPairs {
public:
    static constexpr std::size_t lanes = 4;
    // The default skin (Å): pairs out to cutoff + skin are listed.
    static constexpr double default_skin = 0.6;
    static constexpr std::uint32_t empty_slot = 0xffffffffu;

    // One cluster pair: the second cluster, the pairs that count (bit
    // 4 i + j for member i of the first cluster and j of the second: not
    // excluded, not an empty slot, each pair once, within cutoff + skin when
    // built) and the lattice translation of the second cluster (an index
    // into shifts()).
    struct Entry {
        std::uint32_t j;
        std::uint16_t mask;
        std::uint16_t image;
    };

    // Rows point into the entries' storage: a list moves, but is not copied.
    ClusterPairs() = default;
    ClusterPairs(const ClusterPairs&) = delete;
    ClusterPairs& operator=(const ClusterPairs&) = delete;
    ClusterPairs(ClusterPairs&&) = default;
    ClusterPairs& operator=(ClusterPairs&&) = default;

    // Makes the list ready for an evaluation of `system` with `cutoff` at
    // its current positions: refreshes the positions in the list (and the
    // charges per slot when `charge`, per atom, is given) and rebuilds when
    // needed. Returns false when the list cannot serve this system (a
    // periodic cell too small for it); the caller then takes the pair grid.
    bool prepare(const System& system, double cutoff, const double* charge);

    // Forgets the list: the next prepare builds anew.
    void reset() { built_ = too_small_ = false; }

    // The skin of the last build: the one set, or less in a small cell.
    double skin() const { return skin_used_; }
    void set_skin(double skin) {
        skin_ = skin;
        built_ = too_small_ = false;
    }
    // Builds so far (for tests and benchmarks).
    std::uint64_t builds() const { return builds_; }

    std::size_t cluster_count() const { return atom_.size() / lanes; }
    std::size_t slot_count() const { return atom_.size(); }
    // Rows of the list: every cluster once, in the order of the search.
    std::size_t row_count() const { return row_cluster_.size(); }
    std::size_t entry_count() const { return entry_count_; }

    // Per slot: the atom (empty_slot for an empty one), the position in the
    // list's frame (x, y, z), the pair-table type and the charge (0 for an
    // empty slot).
    const std::uint32_t* atom() const { return atom_.data(); }
    const double* x() const { return x_.data(); }
    const double* y() const { return y_.data(); }
    const double* z() const { return z_.data(); }
    const std::uint32_t* type() const { return type_.data(); }
    const double* charge() const { return charge_.data(); }
    // Slabs of rows for one shared force array: 0 (none), or an even number,
    // 4 or more, of row ranges slab_begin(k) .. slab_end(k) such that the
    // pairs of slab k add forces only to the clusters of slabs k and k + 1
    // (the last slab: itself and slab 0), clusters being numbered as rows.
    // The even slabs can then run at once, and after them the odd ones. A
    // periodic cell wide enough for it has slabs; a cell without periodicity
    // has none.
    std::size_t slab_count() const { return slab_row_.empty() ? 0 : slab_row_.size() - 1; }
    std::size_t slab_begin(std::size_t k) const { return slab_row_[k]; }
    std::size_t slab_end(std::size_t k) const { return slab_row_[k + 1]; }
    // Row r: its cluster (slots 4c .. 4c + 3) and its entries, row_begin(r) .. row_end(r).
    std::uint32_t row_cluster(std::size_t r) const { return row_cluster_[r]; }
    const Entry* row_begin(std::size_t r) const { return row_begin_[r]; }
    const Entry* row_end(std::size_t r) const { return row_begin_[r] + row_size_[r]; }
    const std::array<Vec3, 27>& shifts() const { return shifts_; }
    // With few pair-table types, the wells by slot: x_T[s] = x of type T with
    // slot s's type at table_x()[T * slot_count() + s] (the same for d), so
    // that a member meets four slots' wells in one load; else nullptr.
    static constexpr std::size_t max_table_types = 8;
    const double* table_x() const { return table_x_.empty() ? nullptr : table_x_.data(); }
    const double* table_d() const { return table_d_.empty() ? nullptr : table_d_.data(); }

private:
    // Cells of the grid `bin_scale` times the usual edge. False when the
    // clusters come out too wide for the cell.
    bool build(const System& system, double cutoff, double bin_scale);
    void permute_clusters(std::span<const std::uint32_t> order, std::vector<Vec3>& centre, std::vector<Vec3>& box_lo,
                          std::vector<Vec3>& box_hi, std::vector<double>& radius);
    void fill_tables(const Topology& t);

    double skin_ = default_skin;
    double skin_used_ = default_skin;  // the last build's (a small cell may take less)
    bool built_ = false;
    bool too_small_ = false;  // the last build found the cell too small
    std::uint64_t builds_ = 0;
    // What the list was built for.
    std::uint64_t system_id_ = 0;
    std::size_t atom_count_ = 0;
    double cutoff_ = 0.0;
    Cell cell_;

    std::vector<std::uint32_t> atom_;
    std::vector<double> x_, y_, z_;
    // Per slot: the lattice translation (whole cell vectors) that takes the
    // atom into the frame, and its position at the build (single precision;
    // move_limit2_ allows for the rounding, -1 when nothing may move).
    using Image = std::array<std::int32_t, 3>;
    std::vector<Image> image_;
    std::vector<std::array<float, 3>> reference_;
    double move_limit2_ = 0.0;
    std::vector<std::uint32_t> type_;
    std::vector<double> charge_;
    std::vector<double> table_x_, table_d_;
    std::vector<std::uint32_t> row_cluster_;
    std::vector<std::size_t> slab_row_;
    // The entries, as the pieces of the search made them, and where each row's are.
    std::vector<std::vector<Entry>> piece_entries_;
    std::vector<const Entry*> row_begin_;
    std::vector<std::uint32_t> row_size_;
    std::size_t entry_count_ = 0;
    std::array<Vec3, 27> shifts_{};
    std::vector<std::uint8_t> moved_;  // per piece of the refresh
    std::vector<unsigned> holds_, holds_lane_;
    // Build scratch.
    std::vector<std::uint32_t> bin_of_;
    std::vector<std::vector<std::size_t>> piece_counts_;
};

namespace detail {

// The pairs of the list's clusters [begin, end) (as in non_bonded_range:
// Lennard-Jones energy returned, `extras` the Coulomb pairs within the
// cutoff with the list's charges per slot, and the virial). Forces go to
// `f` per slot: x components in f[0 .. S), y in f[S .. 2S), z in
// f[2S .. 3S), S = slot_count().
double cluster_pair_range(const System& s, const ClusterPairs& list, double cutoff, const ForceLimits& limits,
                          std::size_t begin, std::size_t end, double* f, const PairExtras& extras = {});

// The same pairs one by one, without vector instructions: the reference of the tests.
double cluster_pair_range_scalar(const System& s, const ClusterPairs& list, double cutoff, const ForceLimits& limits,
                                 std::size_t begin, std::size_t end, double* f, const PairExtras& extras = {});

// Adds the per-slot forces of every array of `pieces` (as
// cluster_pair_range writes them), in piece order, to the atoms of slots
// [begin, end).
void add_cluster_forces(System& s, const ClusterPairs& list, std::span<const double* const> pieces,
                        std::size_t begin, std::size_t end);

}  // namespace detail

}  // namespace zelt::forcefield
