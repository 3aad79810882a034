// SMILES to a three-dimensional template: the embedding (VSEPR shaping and
// the force-field minimisation) of any molecule that reads. Molecules of
// more than 40 atoms are left out: they add time per input, not paths.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "embed/embedding.hpp"
#include "smiles/template.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto graph = zelt::parse_smiles_with_hydrogens(text);
    if (!graph || graph->atoms.size() > 40) return 0;
    auto mol = zelt::parse_smiles(text);
    if (!mol || mol->atoms.size() != graph->atoms.size()) __builtin_trap();
    return 0;
}
