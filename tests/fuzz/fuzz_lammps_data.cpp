// LAMMPS data text: any text is read or refused, and what is read writes
// out as MOL2 with one substructure per molecule (SYBYL types of any bond
// graph) and reads back in with its atoms and bonds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "io/lammps_data.hpp"
#include "io/mol2.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto system = zelt::parse_lammps_data(text);
    if (system) {
        const std::string written = zelt::write_mol2_residues(*system);
        auto again = zelt::parse_mol2_as_system(written);
        if (!again || again->atoms.size() != system->atoms.size() || again->bonds.size() != system->bonds.size())
            __builtin_trap();
    }
    return 0;
}
