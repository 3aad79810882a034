#include "forcefield/cluster_pairs.hpp"

#include <algorithm>
#include <cmath>
#include <bit>
#include <numeric>
#include <type_traits>

#include "core/pool.hpp"
#include "spatial/cell_grid.hpp"
#include "spatial/curve_order.hpp"

namespace zelt::forcefield {

namespace {

// Members per cell of the grid the clusters are cut from, and the bounds on
// the cell's edge (Å): about two clusters per cell, never so small that a
// sparse system fills nothing or so large that clusters spread wide.
constexpr double members_per_bin = 8.0;
constexpr double min_bin_edge = 2.0;
constexpr double max_bin_edge = 5.0;
constexpr std::uint64_t max_bins_per_axis = 1024;
// A skin below this is not worth a list.
constexpr double min_skin = 0.25;

// The lattice translation that takes an atom into the list's frame.
Vec3 image_offset(const Cell& cell, const std::array<std::int32_t, 3>& n) {
    return -cell.to_cartesian(Vec3{static_cast<double>(n[0]), static_cast<double>(n[1]), static_cast<double>(n[2])});
}

constexpr std::uint16_t image_of(int a, int b, int c) { return static_cast<std::uint16_t>((a + 1) * 9 + (b + 1) * 3 + (c + 1)); }
constexpr std::uint16_t no_image = image_of(0, 0, 0);
// Bits 4 i + j with j > i: each pair of a cluster with itself once.
constexpr unsigned upper_triangle = 0b0000'1000'1100'1110;

}  // namespace

bool ClusterPairs::prepare(const System& system, double cutoff, const double* charge) {
    const auto atoms = system.atoms();
    const bool same = system.id() == system_id_ && atoms.size() == atom_count_ && cutoff == cutoff_ &&
                      system.cell() == cell_;
    // A cell found too small for the list stays on the pair grid for as
    // long as nothing of the above changes, rather than failing a build at
    // every evaluation.
    if (same && too_small_) return false;
    bool fresh = built_ && same;
    if (fresh) {
        // Positions into the list's frame; any atom gone half the skin from
        // where the list saw it means a new list.
        const double limit2 = move_limit2_;
        const std::size_t slots = atom_.size();
        const std::size_t chunks = std::clamp<std::size_t>(slots / 4096, 1, 4 * pool::current_thread_count());
        moved_.assign(chunks, 0);
        pool::for_chunks(slots, chunks, [&](std::size_t c, std::size_t b, std::size_t e) {
            bool moved = false;
            for (std::size_t s = b; s < e; ++s) {
                const std::uint32_t a = atom_[s];
                if (a == empty_slot) continue;
                const Vec3& p = atoms[a].position;
                const auto& ref = reference_[s];
                const Vec3 d{p[0] - ref[0], p[1] - ref[1], p[2] - ref[2]};
                moved |= !(norm2(d) <= limit2);
                const Vec3 offset = image_offset(cell_, image_[s]);
                x_[s] = p[0] + offset[0];
                y_[s] = p[1] + offset[1];
                z_[s] = p[2] + offset[2];
            }
            moved_[c] = moved;
        });
        fresh = std::find(moved_.begin(), moved_.end(), 1) == moved_.end();
    }
    if (!fresh) {
        // A small cell may take the list with smaller clusters.
        built_ = build(system, cutoff, 1.0) || build(system, cutoff, 0.6);
        too_small_ = !built_;
        if (!built_) return false;
        ++builds_;
    }
    if (charge) {
        charge_.resize(atom_.size());
        for (std::size_t s = 0; s < atom_.size(); ++s) charge_[s] = atom_[s] == empty_slot ? 0.0 : charge[atom_[s]];
    }
    return true;
}

// Takes the clusters into the order `order` (cluster r of the result is
// cluster order[r]), array by array so that only one spare copy exists at a time.
void ClusterPairs::permute_clusters(std::span<const std::uint32_t> order, std::vector<Vec3>& centre,
                                    std::vector<Vec3>& box_lo, std::vector<Vec3>& box_hi,
                                    std::vector<double>& radius) {
    const auto by_slot = [&](auto& v) {
        std::remove_reference_t<decltype(v)> out(v.size());
        for (std::size_t r = 0; r < order.size(); ++r)
            for (std::size_t l = 0; l < lanes; ++l) out[lanes * r + l] = v[lanes * order[r] + l];
        v.swap(out);
    };
    const auto by_cluster = [&](auto& v) {
        std::remove_reference_t<decltype(v)> out(v.size());
        for (std::size_t r = 0; r < order.size(); ++r) out[r] = v[order[r]];
        v.swap(out);
    };
    by_slot(atom_);
    by_slot(x_);
    by_slot(y_);
    by_slot(z_);
    by_slot(image_);
    by_slot(reference_);
    by_slot(type_);
    by_cluster(holds_);
    by_cluster(holds_lane_);
    by_cluster(centre);
    by_cluster(box_lo);
    by_cluster(box_hi);
    by_cluster(radius);
}

// The wells by slot, for few pair-table types.
void ClusterPairs::fill_tables(const Topology& t) {
    const std::size_t nt = t.type_count;
    const std::size_t slots = atom_.size();
    table_x_.clear();
    table_d_.clear();
    if (nt > max_table_types) return;
    table_x_.assign(nt * slots, 0.0);
    table_d_.assign(nt * slots, 0.0);
    for (std::size_t ty = 0; ty < nt; ++ty)
        for (std::size_t s = 0; s < slots; ++s) {
            table_x_[ty * slots + s] = t.pair_x[ty * nt + type_[s]];
            table_d_[ty * slots + s] = t.pair_d[ty * nt + type_[s]];
        }
}

bool ClusterPairs::build(const System& system, double cutoff, double bin_scale) {
    const auto atoms = system.atoms();
    const Topology& t = system.topology();
    const auto& members = t.lj_members;
    const std::size_t m = members.size();
    const Cell& cell = system.cell();
    const bool periodic = cell.periodic;
    const double rc = std::fabs(cutoff);
    system_id_ = system.id();
    atom_count_ = atoms.size();
    cutoff_ = cutoff;
    cell_ = cell;

    // Each member in the frame (inside the cell when periodic) and the
    // coordinates it is binned by (fractional in the cell, else Cartesian).
    std::vector<Vec3> frame(m), binned(m);
    std::vector<Image> image(m, Image{0, 0, 0});
    double largest_coordinate = 0.0;
    Vec3 lo{0.0, 0.0, 0.0}, hi{0.0, 0.0, 0.0};
    for (std::size_t p = 0; p < m; ++p) {
        const Vec3& r = atoms[members[p]].position;
        if (periodic) {
            Vec3 u = cell.to_fractional(r);
            Vec3 n;
            for (int k = 0; k < 3; ++k) {
                n[k] = std::floor(u[k]);
                u[k] -= n[k];
                if (u[k] >= 1.0) {
                    u[k] = 0.0;
                    n[k] += 1.0;
                }
            }
            // Positions a billion cells away (or not numbers) are left to the pair grid.
            if (!(std::fabs(n[0]) < 1e9 && std::fabs(n[1]) < 1e9 && std::fabs(n[2]) < 1e9)) return false;
            image[p] = {static_cast<std::int32_t>(n[0]), static_cast<std::int32_t>(n[1]),
                        static_cast<std::int32_t>(n[2])};
            frame[p] = r + image_offset(cell, image[p]);
            binned[p] = u;
        } else {
            frame[p] = r;
            binned[p] = r;
            for (int k = 0; k < 3; ++k) {
                lo[k] = p == 0 ? r[k] : std::min(lo[k], r[k]);
                hi[k] = p == 0 ? r[k] : std::max(hi[k], r[k]);
            }
        }
    }

    // The grid.
    std::array<double, 3> extent{};
    double volume = 1.0;
    if (periodic) {
        extent = cell.widths();
        volume = cell.volume();
    } else {
        for (int k = 0; k < 3; ++k) {
            extent[k] = std::max(hi[k] - lo[k], 1.0);
            volume *= extent[k];
        }
    }
    const double density = m > 0 ? static_cast<double>(m) / volume : 1.0;
    const double edge = std::clamp(bin_scale * std::cbrt(members_per_bin / density), min_bin_edge, max_bin_edge);
    std::array<std::uint64_t, 3> nb{};
    for (int k = 0; k < 3; ++k)
        nb[k] = std::clamp<std::uint64_t>(static_cast<std::uint64_t>(extent[k] / edge), 1, max_bins_per_axis);
    const std::size_t bins = nb[0] * nb[1] * nb[2];
    // Along axis k: the bin, and the quarter of the bin (so that a bin's
    // members go into clusters by where they lie inside it).
    const auto bin_along = [&](double v, int k, std::uint64_t& quarter) {
        const double u = (periodic ? v : (v - lo[k]) / extent[k]) * static_cast<double>(nb[k]);
        const auto b = std::clamp<std::int64_t>(static_cast<std::int64_t>(u), 0, static_cast<std::int64_t>(nb[k]) - 1);
        quarter = static_cast<std::uint64_t>(std::clamp(static_cast<int>((u - static_cast<double>(b)) * 4.0), 0, 3));
        return static_cast<std::uint64_t>(b);
    };
    // Cells in Morton order: rank of each cell along the curve.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed(bins);
    for (std::uint64_t bx = 0; bx < nb[0]; ++bx)
        for (std::uint64_t by = 0; by < nb[1]; ++by)
            for (std::uint64_t bz = 0; bz < nb[2]; ++bz) {
                const std::uint64_t b = (bx * nb[1] + by) * nb[2] + bz;
                keyed[b] = {spatial::morton3(bx, by, bz), static_cast<std::uint32_t>(b)};
            }
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::uint32_t> rank(bins);
    for (std::size_t r = 0; r < bins; ++r) rank[keyed[r].second] = static_cast<std::uint32_t>(r);
    bin_of_.resize(m);
    std::vector<std::uint8_t> quarter_key(m);
    std::vector<std::size_t> count(bins + 1, 0);
    for (std::size_t p = 0; p < m; ++p) {
        const Vec3& u = binned[p];
        std::uint64_t qx, qy, qz;
        const std::uint64_t b =
            (bin_along(u[0], 0, qx) * nb[1] + bin_along(u[1], 1, qy)) * nb[2] + bin_along(u[2], 2, qz);
        bin_of_[p] = rank[b];
        quarter_key[p] = static_cast<std::uint8_t>(spatial::morton3(qx, qy, qz));
        ++count[rank[b]];
    }
    // Members by bin, within a bin along the curve through its quarters.
    std::vector<std::size_t> member_start(bins + 1, 0);
    for (std::size_t r = 0; r < bins; ++r) member_start[r + 1] = member_start[r] + count[r];
    std::vector<std::uint32_t> by_bin(m);
    {
        std::vector<std::size_t> next(member_start.begin(), member_start.end() - 1);
        for (std::size_t p = 0; p < m; ++p) by_bin[next[bin_of_[p]]++] = static_cast<std::uint32_t>(p);
    }
    for (std::size_t r = 0; r < bins; ++r)
        std::stable_sort(by_bin.begin() + static_cast<std::ptrdiff_t>(member_start[r]),
                         by_bin.begin() + static_cast<std::ptrdiff_t>(member_start[r + 1]),
                         [&](std::uint32_t a, std::uint32_t b) { return quarter_key[a] < quarter_key[b]; });
    // Slots: each cell's members rounded up to whole clusters.
    std::vector<std::size_t> bin_start(bins + 1, 0);
    for (std::size_t r = 0; r < bins; ++r) bin_start[r + 1] = bin_start[r] + (count[r] + lanes - 1) / lanes * lanes;
    const std::size_t slots = bin_start[bins];
    atom_.assign(slots, empty_slot);
    x_.assign(slots, 0.0);
    y_.assign(slots, 0.0);
    z_.assign(slots, 0.0);
    image_.assign(slots, Image{0, 0, 0});
    reference_.assign(slots, std::array<float, 3>{0.0f, 0.0f, 0.0f});
    type_.assign(slots, 0);
    for (std::size_t k = 0; k < m; ++k) {
        const std::uint32_t p = by_bin[k];
        const std::size_t r = bin_of_[p];
        const std::size_t s = bin_start[r] + (k - member_start[r]);
        const std::uint32_t a = members[p];
        atom_[s] = a;
        x_[s] = frame[p][0];
        y_[s] = frame[p][1];
        z_[s] = frame[p][2];
        image_[s] = image[p];
        const Vec3& at = atoms[a].position;
        reference_[s] = {static_cast<float>(at[0]), static_cast<float>(at[1]), static_cast<float>(at[2])};
        largest_coordinate = std::max({largest_coordinate, std::fabs(at[0]), std::fabs(at[1]), std::fabs(at[2])});
        type_[s] = t.lj_type[a];
    }
    // Empty slots far from everything (and from each other), so that
    // their differences are finite and never within the cutoff.
    for (std::size_t s = 0; s < slots; ++s)
        if (atom_[s] == empty_slot) {
            x_[s] = 1e12 + 1e6 * static_cast<double>(s % lanes);
            y_[s] = z_[s] = 1e12;
        }

    // The build's per-member copies are done with: give their memory back
    // before the pair search takes its own.
    std::vector<Vec3>().swap(frame);
    std::vector<Vec3>().swap(binned);
    std::vector<Image>().swap(image);

    // Which slots of each cluster hold an atom: as rows of the 4 x 4 pair
    // mask (holds_) and as columns (holds_lane_), so that their product is
    // the mask of the pairs of atoms.
    holds_.assign(slots / lanes, 0);
    holds_lane_.assign(slots / lanes, 0);
    for (std::size_t s = 0; s < slots; ++s)
        if (atom_[s] != empty_slot) {
            holds_[s / lanes] |= 1u << (lanes * (s % lanes));
            holds_lane_[s / lanes] |= 1u << (s % lanes);
        }

    // Clusters: centres and radii.
    const std::size_t clusters = slots / lanes;
    std::vector<Vec3> centre(clusters), box_lo(clusters), box_hi(clusters);
    std::vector<double> radius(clusters, 0.0);
    double largest = 0.0;
    for (std::size_t c = 0; c < clusters; ++c) {
        Vec3 sum{0.0, 0.0, 0.0};
        int present = 0;
        for (std::size_t l = 0; l < lanes; ++l) {
            const std::size_t s = lanes * c + l;
            if (atom_[s] == empty_slot) continue;
            sum += Vec3{x_[s], y_[s], z_[s]};
            ++present;
        }
        centre[c] = present > 0 ? (1.0 / present) * sum : Vec3{0.0, 0.0, 0.0};
        double r2 = 0.0;
        box_lo[c] = box_hi[c] = centre[c];
        for (std::size_t l = 0; l < lanes; ++l) {
            const std::size_t s = lanes * c + l;
            if (atom_[s] == empty_slot) continue;
            const Vec3 p{x_[s], y_[s], z_[s]};
            r2 = std::max(r2, norm2(p - centre[c]));
            for (int k = 0; k < 3; ++k) {
                box_lo[c][k] = std::min(box_lo[c][k], p[k]);
                box_hi[c][k] = std::max(box_hi[c][k], p[k]);
            }
        }
        radius[c] = std::sqrt(r2);
        largest = std::max(largest, radius[c]);
    }
    skin_used_ = skin_;
    if (periodic) {
        // One image per cluster pair: the reach of the search within half the narrowest width.
        const auto w = cell.widths();
        const double half = 0.5 * std::min({w[0], w[1], w[2]});
        skin_used_ = std::min(skin_, half - rc - 2.0 * largest);
        if (!(skin_used_ >= min_skin)) return false;
        for (int a = -1; a <= 1; ++a)
            for (int b = -1; b <= 1; ++b)
                for (int c = -1; c <= 1; ++c)
                    shifts_[image_of(a, b, c)] = cell.to_cartesian(Vec3{double(a), double(b), double(c)});
    } else {
        shifts_.fill(Vec3{0.0, 0.0, 0.0});
    }
    // The positions at the build are kept in single precision: their
    // rounding (at most 2^-24 of a coordinate each) comes off the distance
    // an atom may move before the list is rebuilt.
    const double move_limit = 0.5 * skin_used_ - 1e-6 * largest_coordinate;
    move_limit2_ = move_limit > 0.0 ? move_limit * move_limit : -1.0;
    const double reach = rc + skin_used_;
    const double reach2 = reach * reach;

    // Cluster pairs: the centres on a grid that reaches every cluster with a
    // member within `reach` of one of the cluster's own.
    spatial::CellGrid grid;
    grid.build(spatial::PositionView(centre), periodic ? cell : Cell::open(), reach + 2.0 * largest);
    const auto order = grid.index();
    const bool unique_images = periodic && grid.images_unique();
    const std::size_t rows = order.size();
    // With unique images the clusters take the grid's order (cluster r is
    // row r), and the search splits the pairs by the grid's first axis:
    // slabs of whole layers of the grid then add forces only to their own
    // clusters and the next slab's, so that alternate slabs can share one
    // force array (see slab_count).
    slab_row_.clear();
    if (unique_images) {
        permute_clusters(order, centre, box_lo, box_hi, radius);
        const std::uint64_t nx = grid.counts()[0];
        const std::uint64_t layer_cells = grid.counts()[1] * grid.counts()[2];
        const std::uint64_t slabs = (nx / spatial::CellGrid::reach) & ~std::uint64_t{1};
        if (slabs >= 4) {
            slab_row_.assign(slabs + 1, rows);
            slab_row_[0] = 0;
            std::uint64_t k = 1;
            for (std::size_t r = 0; r < rows && k < slabs; ++r)
                while (k < slabs && grid.cell_of(r) / layer_cells >= k * nx / slabs) slab_row_[k++] = r;
        }
    }
    const auto cluster_of_row = [&](std::size_t r) {
        return unique_images ? static_cast<std::uint32_t>(r) : order[r];
    };
    fill_tables(t);
    // Centres and radii in the grid's order, for the screening loop.
    std::vector<double> sx(rows), sy(rows), sz(rows), sr(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        sx[r] = centre[cluster_of_row(r)][0];
        sy[r] = centre[cluster_of_row(r)][1];
        sz[r] = centre[cluster_of_row(r)][2];
        sr[r] = radius[cluster_of_row(r)];
    }
    const std::size_t chunks = std::max<std::size_t>(1, std::min(rows, 4 * pool::current_thread_count()));
    piece_entries_.assign(chunks, {});
    piece_counts_.assign(chunks, {});
    const ExclusionTable& ex = t.exclusions;
    pool::for_chunks(rows, chunks, [&](std::size_t piece, std::size_t b, std::size_t e) {
        auto& out = piece_entries_[piece];
        auto& counts = piece_counts_[piece];
        out.clear();
        counts.assign(e - b, 0);
        for (std::size_t row = b; row < e; ++row) {
            const std::uint32_t ci = cluster_of_row(row);
            const std::size_t bi = lanes * ci;
            const std::size_t before = out.size();
            const auto pair_mask = [&](std::size_t bj, const Vec3& shift, bool self) {
                // Distances first, without branches; then the slots that
                // hold atoms, each pair once, and the exclusions of the pairs left.
                unsigned mask = 0;
                for (std::size_t i = 0; i < lanes; ++i)
                    for (std::size_t j = 0; j < lanes; ++j) {
                        const double dx = x_[bi + i] - (x_[bj + j] + shift[0]);
                        const double dy = y_[bi + i] - (y_[bj + j] + shift[1]);
                        const double dz = z_[bi + i] - (z_[bj + j] + shift[2]);
                        mask |= static_cast<unsigned>(dx * dx + dy * dy + dz * dz < reach2) << (lanes * i + j);
                    }
                mask &= holds_[bi / lanes] * holds_lane_[bj / lanes];
                if (self) mask &= upper_triangle;
                for (unsigned rest = mask; rest != 0; rest &= rest - 1) {
                    const unsigned bit = static_cast<unsigned>(std::countr_zero(rest));
                    if (ex.excluded(atom_[bi + bit / lanes], atom_[bj + bit % lanes])) mask &= ~(1u << bit);
                }
                return static_cast<std::uint16_t>(mask);
            };
            if (const std::uint16_t mask = pair_mask(bi, Vec3{0.0, 0.0, 0.0}, true))
                out.push_back({ci, mask, no_image});
            // A candidate whose centre is within reach plus the two radii.
            const auto candidate = [&](std::uint32_t cj, std::uint16_t image) {
                const Vec3& shift = shifts_[image];
                // The boxes around the two clusters' members.
                double gap2 = 0.0;
                for (int k = 0; k < 3; ++k) {
                    const double g = std::max({0.0, box_lo[ci][k] - (box_hi[cj][k] + shift[k]),
                                               (box_lo[cj][k] + shift[k]) - box_hi[ci][k]});
                    gap2 += g * g;
                }
                if (!(gap2 < reach2)) return;
                if (const std::uint16_t mask = pair_mask(lanes * cj, shift, false)) out.push_back({cj, mask, image});
            };
            if (unique_images) {
                // The grid names the lattice translation of each range.
                // A first, branch-free pass screens a block of centres.
                constexpr std::size_t block = 64;
                double gap[block];
                const double ri = reach + radius[ci];
                grid.for_each_forward_range_with_image(row, [&](std::size_t jb, std::size_t je, std::array<int, 3> n) {
                    const std::uint16_t image = image_of(n[0], n[1], n[2]);
                    const Vec3 from = centre[ci] - shifts_[image];
                    for (std::size_t first = jb; first < je; first += block) {
                        const std::size_t count = std::min(block, je - first);
                        for (std::size_t k = 0; k < count; ++k) {
                            const double dx = from[0] - sx[first + k], dy = from[1] - sy[first + k],
                                         dz = from[2] - sz[first + k], limit = ri + sr[first + k];
                            gap[k] = (dx * dx + dy * dy + dz * dz) - limit * limit;
                        }
                        for (std::size_t k = 0; k < count; ++k)
                            if (gap[k] < 0.0) candidate(static_cast<std::uint32_t>(first + k), image);
                    }
                });
            } else {
                grid.for_each_later_range(row, [&](std::size_t jb, std::size_t je) {
                    for (std::size_t r = jb; r < je; ++r) {
                        const std::uint32_t cj = order[r];
                        std::uint16_t image = no_image;
                        if (periodic) {
                            // The nearest image of the centres (fractional
                            // differences rounded; within half the cell's
                            // width that is the nearest one).
                            const Vec3 u = cell.to_fractional(centre[ci] - centre[cj]);
                            int n[3];
                            for (int k = 0; k < 3; ++k)
                                n[k] = static_cast<int>((u[k] + 6755399441055744.0) - 6755399441055744.0);
                            image = image_of(n[0], n[1], n[2]);
                        }
                        const Vec3 d = centre[ci] - (centre[cj] + shifts_[image]);
                        const double limit = reach + radius[ci] + radius[cj];
                        if (norm2(d) < limit * limit) candidate(cj, image);
                    }
                });
            }
            counts[row - b] = out.size() - before;
        }
        out.shrink_to_fit();
    });
    // Each piece's entries stay where the piece put them; rows point into them.
    row_cluster_.resize(rows);
    for (std::size_t r = 0; r < rows; ++r) row_cluster_[r] = cluster_of_row(r);
    row_begin_.assign(rows, nullptr);
    row_size_.assign(rows, 0);
    entry_count_ = 0;
    std::size_t row = 0;
    for (std::size_t piece = 0; piece < chunks; ++piece) {
        const Entry* next = piece_entries_[piece].data();
        for (const std::size_t k : piece_counts_[piece]) {
            row_begin_[row] = next;
            row_size_[row] = static_cast<std::uint32_t>(k);
            next += k;
            ++row;
        }
        entry_count_ += piece_entries_[piece].size();
    }
    std::vector<std::uint32_t>().swap(bin_of_);
    std::vector<std::vector<std::size_t>>().swap(piece_counts_);
    return true;
}

namespace detail {

void add_cluster_forces(System& s, const ClusterPairs& list, std::span<const double* const> pieces,
                        std::size_t begin, std::size_t end) {
    auto atoms = s.atoms();
    const std::size_t slots = list.slot_count();
    const std::uint32_t* atom = list.atom();
    for (std::size_t sl = begin; sl < end; ++sl) {
        if (atom[sl] == ClusterPairs::empty_slot) continue;
        double fx = 0.0, fy = 0.0, fz = 0.0;
        for (const double* f : pieces) {
            fx += f[sl];
            fy += f[slots + sl];
            fz += f[2 * slots + sl];
        }
        Vec3& force = atoms[atom[sl]].force;
        force[0] += fx;
        force[1] += fy;
        force[2] += fz;
    }
}

}  // namespace detail

}  // namespace zelt::forcefield
