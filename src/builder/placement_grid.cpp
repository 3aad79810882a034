/*
 * Keeps placed atoms in singly linked lists, one per bin. head_ holds the newest slot of each bin,
 * next_ links each slot to the one before it in the same bin, and -1 ends a list. The bins are
 * sized once at construction. After that, add, move and unlink splice slots in and out of these
 * lists, while atoms_ keeps every slot's data, so slot numbers stay valid until that atom is the
 * last one popped or removed.
 */
#include "builder/placement_grid.hpp"

#include <algorithm>
#include <cmath>

namespace zelt {

PlacementGrid::PlacementGrid(const std::array<double, 3>& box, double reach, std::size_t capacity) : box_(box) {
    for (int k = 0; k < 3; ++k) inv_box_[k] = 1.0 / box_[k];
    init(box, reach, capacity);
}

// Only a cell that is orthorhombic with a positive diagonal is binned as a plain box. Any other
// cell sets box_ and inv_box_ to ones, so bin_of works on fractional coordinates, and its bins are
// sized from the cell's widths.
PlacementGrid::PlacementGrid(const Cell& cell, double reach, std::size_t capacity) {
    const Mat3& m = cell.matrix;
    if (cell.orthorhombic() && m[0][0] > 0.0 && m[1][1] > 0.0 && m[2][2] > 0.0) {
        box_ = {m[0][0], m[1][1], m[2][2]};
        for (int k = 0; k < 3; ++k) inv_box_[k] = 1.0 / box_[k];
        init(box_, reach, capacity);
        return;
    }
    skewed_ = true;
    cell_ = cell;
    box_ = {1.0, 1.0, 1.0};
    inv_box_ = {1.0, 1.0, 1.0};
    init(cell.widths(), reach, capacity);
}

void PlacementGrid::init(const std::array<double, 3>& widths, double reach, std::size_t capacity) {
    // Bins at least `reach` thick.
    double total = 1.0;
    for (int k = 0; k < 3; ++k) {
        // A width of 30 Å with a reach of 4 Å gives 7 bins. A width below the reach, or one that
        // is not a number, gives a single bin, and each axis is capped at 2^20 bins.
        double n = std::floor(widths[k] / std::max(reach, 1e-6));
        if (!(n >= 1.0)) n = 1.0;
        bins_[k] = static_cast<int>(std::min(n, 1048576.0));
        total *= bins_[k];
    }
    const double slots = 2.0 * static_cast<double>(capacity) + 64.0;
    // When there are more than twice as many bins as wanted slots (2·capacity + 64), the heads
    // move to a power-of-two table so a mask can pick the slot. For example, 1000 atoms give 2064
    // slots and a table of 4096.
    if (total > 2.0 * slots) {
        hashed_ = true;
        std::size_t size = 64;
        while (static_cast<double>(size) < slots) size *= 2;
        mask_ = size - 1;
        head_.assign(size, -1);
    } else {
        head_.assign(static_cast<std::size_t>(total), -1);
    }
    next_.reserve(capacity);
    atoms_.reserve(capacity);
}

Vec3 PlacementGrid::wrap(const Vec3& p) const {
    if (skewed_) return cell_.wrap(p);
    Vec3 r;
    for (int k = 0; k < 3; ++k) {
        double x = p[k] - box_[k] * std::floor(p[k] * inv_box_[k]);
        // Rounding can leave x equal to the edge (for a tiny negative coordinate), and a
        // not-a-number passes straight through. Both are sent to 0 so the bin stays in range.
        if (!(x < box_[k]) || x < 0.0) x = 0.0;
        r[k] = x;
    }
    return r;
}

int PlacementGrid::bin_of(double x, int k) const {
    double f = x * inv_box_[k];
    f -= std::floor(f);
    int b = static_cast<int>(f * bins_[k]);
    if (b < 0 || b >= bins_[k]) b = 0;  // also catches not-a-number
    return b;
}

void PlacementGrid::pop_back() {
    if (atoms_.empty()) return;
    const PlacedAtom& a = atoms_.back();
    const std::size_t bin = bin_index(a.position);
    head_[bin] = next_.back();  // the newest atom heads its bin's list
    next_.pop_back();
    atoms_.pop_back();
}

std::size_t PlacementGrid::add(const PlacedAtom& atom) {
    PlacedAtom a = atom;
    a.position = wrap(atom.position);
    std::size_t bin = bin_index(a.position);
    next_.push_back(head_[bin]);
    head_[bin] = static_cast<std::int64_t>(atoms_.size());
    atoms_.push_back(a);
    return atoms_.size() - 1;
}

void PlacementGrid::unlink(std::size_t slot) {
    const PlacedAtom& a = atoms_[slot];
    const std::size_t bin = bin_index(a.position);
    const auto s = static_cast<std::int64_t>(slot);
    if (head_[bin] == s) {
        head_[bin] = next_[slot];
    } else {
        // Bins hold a handful of atoms: a walk along the list finds the one before.
        for (std::int64_t x = head_[bin]; x >= 0; x = next_[static_cast<std::size_t>(x)])
            if (next_[static_cast<std::size_t>(x)] == s) {
                next_[static_cast<std::size_t>(x)] = next_[slot];
                break;
            }
    }
    next_[slot] = -1;
}

void PlacementGrid::remove(std::size_t slot) {
    // An atom in the middle keeps its slot and data, so later slot numbers stay valid; only the
    // last slot is actually freed.
    if (slot >= atoms_.size()) return;
    unlink(slot);
    if (slot + 1 == atoms_.size()) {
        next_.pop_back();
        atoms_.pop_back();
    }
}

void PlacementGrid::move(std::size_t slot, const Vec3& position) {
    if (slot >= atoms_.size()) return;
    unlink(slot);
    PlacedAtom& a = atoms_[slot];
    a.position = wrap(position);
    const std::size_t bin = bin_index(a.position);
    next_[slot] = head_[bin];
    head_[bin] = static_cast<std::int64_t>(slot);
}

}  // namespace zelt
