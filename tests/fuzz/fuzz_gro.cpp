// GRO text: any text is read or refused, and what is read writes out (or is
// refused for what the format cannot hold) and reads back with its atoms.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "io/gro.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto system = zelt::parse_gro(text);
    if (!system) return 0;
    auto written = zelt::write_gro(system->atoms, system->bonds, system->cell.matrix);
    if (!written) return 0;
    auto again = zelt::parse_gro(*written);
    if (!again || again->atoms.size() != system->atoms.size()) __builtin_trap();
    return 0;
}
