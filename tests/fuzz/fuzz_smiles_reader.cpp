// SMILES text: the grammar reader and the template with hydrogens read or
// refuse any text, and every bond of a template names two of its atoms.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "smiles/reader.hpp"
#include "smiles/template.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)zelt::smiles::read(text);
    auto mol = zelt::parse_smiles_with_hydrogens(text);
    if (mol)
        for (const auto& b : mol->bonds)
            if (b.i >= mol->atoms.size() || b.j >= mol->atoms.size() || b.i == b.j) __builtin_trap();
    return 0;
}
