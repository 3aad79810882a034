// An incremental grid of bins over a periodic cell, for the
// placement of molecules and chains against the atoms already placed. Atoms
// are added one at a time (a chain that steps back takes some off again:
// their slots stay, unlinked from their bins); a query visits the 27 bins
// around a point (fewer when the box holds fewer than three bins along an
// axis), so the cost of a placement does not grow with the atoms placed.
// A skewed cell is binned along its fractional coordinates, each bin at
// least `reach` thick between its faces; distances are minimum images
// (exact for pairs within `reach` whenever the cell is at least twice
// `reach` thick across every pair of faces).
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/cell.hpp"
#include "core/geometry.hpp"
#include "core/records.hpp"

namespace zelt {

// Hydrogen, in either case of its symbol; every other atom is heavy.
inline bool is_hydrogen(std::string_view element) { return element == "H" || element == "h"; }

struct PlacedAtom {
    Vec3 position;          // wrapped into the box
    std::uint32_t molecule;  // placed copy or chain the atom belongs to
    std::uint32_t unit;      // repeat unit of a chain (0 for small molecules)
    std::uint16_t to_tail;   // bonds from the atom to its unit's tail (chains)
    bool heavy;              // not hydrogen
};

class PlacementGrid {
public:
    // `box`: the three edge lengths; `reach`: the largest distance a query
    // asks about; `capacity`: the number of atoms that will be added.
    PlacementGrid(const std::array<double, 3>& box, double reach, std::size_t capacity);
    // Any periodic cell (rows a, b, c).
    PlacementGrid(const Cell& cell, double reach, std::size_t capacity);

    // Adds an atom; returns its slot.
    std::size_t add(const PlacedAtom& atom);
    // Removes the atom added last (atoms come off in the reverse order of adding).
    void pop_back();
    // Takes the atom in `slot` out of the searches (its slot is not reused).
    void remove(std::size_t slot);
    // Moves the atom in `slot` to a new position.
    void move(std::size_t slot, const Vec3& position);
    std::size_t size() const { return atoms_.size(); }
    const PlacedAtom& atom(std::size_t k) const { return atoms_[k]; }

    // Position reduced into the cell ([0, L) along each axis of a box).
    Vec3 wrap(const Vec3& p) const;

    // Calls f(atom, squared minimum-image distance) for every atom within
    // `reach` of p (a few beyond it may be visited too; f sees their true
    // distance). f returns false to stop the search early.
    template <class F>
    void visit(const Vec3& p, F&& f) const {
        const std::array<int, 3> c = bins_of(p);
        const std::array<int, 3> lo{span_lo(0), span_lo(1), span_lo(2)};
        const std::array<int, 3> hi{span_hi(0), span_hi(1), span_hi(2)};
        for (int dx = lo[0]; dx <= hi[0]; ++dx) {
            const int x = wrap_bin(c[0] + dx, 0);
            for (int dy = lo[1]; dy <= hi[1]; ++dy) {
                const int y = wrap_bin(c[1] + dy, 1);
                for (int dz = lo[2]; dz <= hi[2]; ++dz) {
                    const int z = wrap_bin(c[2] + dz, 2);
                    for (std::int64_t a = head_[index(x, y, z)]; a >= 0; a = next_[static_cast<std::size_t>(a)]) {
                        const PlacedAtom& q = atoms_[static_cast<std::size_t>(a)];
                        double d2 = 0.0;
                        if (!skewed_) {
                            for (int k = 0; k < 3; ++k) {
                                double d = q.position[k] - p[k];
                                d -= box_[k] * round_half_away(d * inv_box_[k]);
                                d2 += d * d;
                            }
                        } else {
                            const Vec3 d = cell_.minimum_image(q.position - p);
                            d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
                        }
                        if (!f(q, d2)) return;
                    }
                }
            }
        }
    }

private:
    void init(const std::array<double, 3>& widths, double reach, std::size_t capacity);
    void unlink(std::size_t slot);
    int bin_of(double x, int k) const;
    // The bin of a point: along the box's edges, or along a skewed cell's
    // fractional coordinates.
    std::array<int, 3> bins_of(const Vec3& p) const {
        if (!skewed_) return {bin_of(p[0], 0), bin_of(p[1], 1), bin_of(p[2], 2)};
        const Vec3 s = cell_.to_fractional(p);
        return {bin_of(s[0], 0), bin_of(s[1], 1), bin_of(s[2], 2)};
    }
    std::size_t bin_index(const Vec3& p) const {
        const std::array<int, 3> b = bins_of(p);
        return index(b[0], b[1], b[2]);
    }
    int wrap_bin(int b, int k) const { return ((b % bins_[k]) + bins_[k]) % bins_[k]; }
    // With fewer than three bins along an axis every bin is visited once.
    int span_lo(int k) const { return bins_[k] >= 3 ? -1 : 0; }
    int span_hi(int k) const { return bins_[k] >= 3 ? 1 : bins_[k] - 1; }
    // A sparse box (far more bins than atoms) keeps its bins in a hashed
    // table of about twice as many slots as atoms: bins that share a slot
    // only add atoms to test, never hide one.
    std::size_t index(int x, int y, int z) const {
        if (!hashed_)
            return (static_cast<std::size_t>(x) * static_cast<std::size_t>(bins_[1]) + static_cast<std::size_t>(y)) *
                       static_cast<std::size_t>(bins_[2]) +
                   static_cast<std::size_t>(z);
        const std::uint64_t h = static_cast<std::uint64_t>(x) * 73856093u ^ static_cast<std::uint64_t>(y) * 19349663u ^
                                static_cast<std::uint64_t>(z) * 83492791u;
        return static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ull) >> 20) & mask_;
    }

    // A box: edge lengths (and inverses); a skewed cell: ones, the binning
    // then being along fractional coordinates.
    std::array<double, 3> box_{};
    std::array<double, 3> inv_box_{};
    bool skewed_ = false;
    Cell cell_ = Cell::open();
    std::array<int, 3> bins_{};
    bool hashed_ = false;
    std::size_t mask_ = 0;
    std::vector<std::int64_t> head_;
    std::vector<std::int64_t> next_;
    std::vector<PlacedAtom> atoms_;
};

}  // namespace zelt
