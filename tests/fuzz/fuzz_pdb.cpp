// PDB text: any text is read or refused, and what is read writes out (or is
// refused for what the format cannot hold) and reads back with its atoms
// and its bonds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "io/pdb.hpp"

namespace {

std::vector<std::tuple<std::uint64_t, std::uint64_t, double>> sorted_bonds(const std::vector<zelt::Bond>& bonds) {
    std::vector<std::tuple<std::uint64_t, std::uint64_t, double>> out;
    for (const zelt::Bond& b : bonds) out.emplace_back(std::min(b.i, b.j), std::max(b.i, b.j), b.order);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto system = zelt::parse_pdb(text);
    if (!system) return 0;
    auto written = zelt::write_pdb(system->atoms, system->bonds, system->cell.matrix);
    if (!written) return 0;
    auto again = zelt::parse_pdb(*written);
    if (!again || again->atoms.size() != system->atoms.size()) __builtin_trap();
    // Orders 1 to 3 come back as they are; read orders are whole numbers,
    // and higher ones are written as single bonds.
    auto expected = sorted_bonds(system->bonds);
    for (auto& [i, j, order] : expected)
        if (order > 3.0) order = 1.0;
    if (sorted_bonds(again->bonds) != expected) __builtin_trap();
    for (std::size_t k = 0; k < system->atoms.size(); ++k)
        if (again->atoms[k].element != system->atoms[k].element ||
            again->atoms[k].formal_charge != system->atoms[k].formal_charge)
            __builtin_trap();
    return 0;
}
