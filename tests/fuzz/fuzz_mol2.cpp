// MOL2 text: any text is read or refused, and what is read writes out and
// reads back in with its atoms, in both layouts. (An atom whose type starts with "." has an
// empty element, which the writer puts in the name column: such a system
// writes a text that does not read back, as the layout has it.)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "io/mol2.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)zelt::parse_mol2(text);
    auto system = zelt::parse_mol2_as_system(text);
    if (system) {
        const std::string written = zelt::write_mol2(*system);
        auto again = zelt::parse_mol2_as_system(written);
        const bool named = std::all_of(system->atoms.begin(), system->atoms.end(),
                                       [](const zelt::Atom& a) { return !a.element.empty(); });
        if (named && (!again || again->atoms.size() != system->atoms.size())) __builtin_trap();
        // With one substructure per molecule every atom has a type and a
        // name, so any system reads back with its atoms and bonds.
        auto residues = zelt::parse_mol2_as_system(zelt::write_mol2_residues(*system));
        if (!residues || residues->atoms.size() != system->atoms.size() ||
            residues->bonds.size() != system->bonds.size())
            __builtin_trap();
    }
    return 0;
}
