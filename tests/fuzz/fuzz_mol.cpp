// MOL (V2000) and SD text: any text is read or refused.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "io/mol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto mol = zelt::parse_mol(text);
    if (mol)
        for (const auto& b : mol->bonds)
            if (b.i >= mol->atoms.size() || b.j >= mol->atoms.size()) __builtin_trap();
    return 0;
}
