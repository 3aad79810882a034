#include "io/bond_positions.hpp"

#include <unordered_map>

#include <fmt/format.h>

namespace zelt {

Result<std::vector<Bond>> bonds_by_position(std::span<const Atom> atoms, std::span<const Bond> bonds) {
    std::vector<Bond> out(bonds.begin(), bonds.end());
    bool plain = true;
    for (std::size_t k = 0; k < atoms.size() && plain; ++k) plain = atoms[k].index == k;
    if (plain) {
        for (const Bond& b : out)
            for (const std::uint64_t idx : {b.i, b.j})
                if (idx >= atoms.size())
                    return fail(fmt::format("bond ({}, {}) refers to atom index {}, which no atom has", b.i, b.j, idx));
        return out;
    }
    std::unordered_map<std::uint64_t, std::uint64_t> place;
    place.reserve(atoms.size());
    for (std::size_t k = 0; k < atoms.size(); ++k) place.emplace(atoms[k].index, k);
    for (Bond& b : out) {
        const auto i = place.find(b.i), j = place.find(b.j);
        if (i == place.end() || j == place.end())
            return fail(fmt::format("bond ({}, {}) refers to atom index {}, which no atom has", b.i, b.j,
                                    i == place.end() ? b.i : b.j));
        b.i = i->second;
        b.j = j->second;
    }
    return out;
}

}  // namespace zelt
