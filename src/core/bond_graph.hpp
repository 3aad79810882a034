// The bond graph: each atom's bonded neighbors in compressed rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace zelt {

// Walking the bonds in order, bond p = (i, j) appends j to i's row, then i
// to j's row, each entry with p beside it: every row keeps bond order. A
// bond naming an atom at or past `atom_count` is left out; a bond of an
// atom to itself is kept (the atom lists itself twice) unless `loops` is
// `Loops::skip`. A duplicated bond gives duplicated entries. Atoms and bond
// positions are held in 32 bits.
//
// Bonds are any records with fields `i` and `j`, or pairs of indices
// (`std::array<T, 2>`).
class BondGraph {
public:
    enum class Loops { keep, skip };

    BondGraph() = default;
    template <class Bonds>
    BondGraph(std::size_t atom_count, const Bonds& bonds, Loops loops = Loops::keep);

    std::size_t atom_count() const { return start_.empty() ? 0 : start_.size() - 1; }
    std::size_t degree(std::size_t atom) const { return start_[atom + 1] - start_[atom]; }
    // The atoms bonded to `atom`, in bond order.
    std::span<const std::uint32_t> neighbors(std::size_t atom) const {
        return {atoms_.data() + start_[atom], atoms_.data() + start_[atom + 1]};
    }
    // Beside neighbors(atom): the position in the bond list of each entry's bond.
    std::span<const std::uint32_t> bonds(std::size_t atom) const {
        return {bonds_.data() + start_[atom], bonds_.data() + start_[atom + 1]};
    }

private:
    template <class B>
    static std::pair<std::uint64_t, std::uint64_t> ends(const B& b) {
        if constexpr (requires { b.i; })
            return {static_cast<std::uint64_t>(b.i), static_cast<std::uint64_t>(b.j)};
        else
            return {static_cast<std::uint64_t>(b[0]), static_cast<std::uint64_t>(b[1])};
    }
    // Turns the counts in start_[a + 1] into row starts and sizes the rows.
    void lay_out_rows();

    std::vector<std::size_t> start_;
    std::vector<std::uint32_t> atoms_;
    std::vector<std::uint32_t> bonds_;
};

template <class Bonds>
BondGraph::BondGraph(std::size_t atom_count, const Bonds& bonds, Loops loops) : start_(atom_count + 1, 0) {
    const auto kept = [&](std::uint64_t i, std::uint64_t j) {
        return i < atom_count && j < atom_count && (loops == Loops::keep || i != j);
    };
    for (const auto& b : bonds)
        if (const auto [i, j] = ends(b); kept(i, j)) {
            ++start_[i + 1];
            ++start_[j + 1];
        }
    lay_out_rows();
    std::vector<std::size_t> fill(start_.begin(), start_.end() - 1);
    std::uint32_t p = 0;
    for (const auto& b : bonds) {
        if (const auto [i, j] = ends(b); kept(i, j)) {
            const std::size_t fi = fill[i]++;
            atoms_[fi] = static_cast<std::uint32_t>(j);
            bonds_[fi] = p;
            const std::size_t fj = fill[j]++;
            atoms_[fj] = static_cast<std::uint32_t>(i);
            bonds_[fj] = p;
        }
        ++p;
    }
}

}  // namespace zelt
