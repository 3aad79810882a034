// Recipe text through a whole build, as `build_system` runs it: the
// templates of the components' SMILES, their polymer attachment points, the
// size check and the packing. Recipes of more than four components,
// molecules of more than 40 atoms, and systems of more than 500 atoms
// (refused by the size check with a pretend memory of that many atoms) are
// left out: they add time per input, not paths (a dense melt of 500 atoms,
// closed up with the force field, takes 10-15 s under the sanitizers).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "builder/packing.hpp"
#include "io/recipe_reader.hpp"
#include "embed/embedding.hpp"
#include "smiles/polymer_indices.hpp"
#include "smiles/template.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto recipe = zelt::Recipe::from_yaml_text(text);
    if (!recipe || recipe->components.size() > 4) return 0;
    zelt::Builder b;
    b.recipe = std::move(recipe).value();
    for (const auto& c : b.recipe->components) {
        if (!c.input.smiles || b.templates.count(c.name)) continue;
        const auto graph = zelt::parse_smiles_with_hydrogens(*c.input.smiles);
        if (!graph || graph->atoms.size() > 40) return 0;
        auto t = zelt::parse_smiles(*c.input.smiles);
        if (!t) return 0;
        b.templates[c.name] = std::move(t).value();
    }
    for (auto& c : b.recipe->components) {
        if (c.role != zelt::ComponentRole::Polymer || !c.input.smiles || !c.polymer_params) continue;
        auto& p = *c.polymer_params;
        auto idx = zelt::resolve_polymer_indices(b.templates.at(c.name), p.head_index, p.tail_index);
        if (!idx) return 0;
        p.head_index = idx->head;
        p.tail_index = idx->tail;
        if (!p.head_leaving_index) p.head_leaving_index = idx->h_leaving;
        if (!p.tail_leaving_index) p.tail_leaving_index = idx->t_leaving;
    }
    if (!zelt::check_component_sizes(*b.recipe, b.templates, 500 * sizeof(zelt::Atom))) return 0;
    (void)b.build();
    return 0;
}
