// Recipe text: any text is read or refused by the YAML reader and the schema
// check, without hanging or growing without bound. A recipe that is read
// holds only keys that the schema lists at their place (checked here by a
// walk of its own over the YAML tree); a refusal for an unknown key says where
// it stands and what was meant or may stand there.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include <yaml-cpp/yaml.h>

#include "io/recipe_reader.hpp"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void keys_within(const YAML::Node& map, std::initializer_list<std::string_view> keys) {
    check(map.IsMap());
    for (auto it = map.begin(); it != map.end(); ++it) {
        check(it->first.IsScalar());
        bool listed = false;
        for (const auto k : keys) listed = listed || it->first.Scalar() == k;
        check(listed);
    }
}

void check_schema(std::string_view text) {
    const YAML::Node root = YAML::Load(std::string(text));
    keys_within(root, {"system", "components"});
    keys_within(root["system"], {"density", "cell_shape", "temperature", "tolerance", "seed"});
    for (const auto& c : root["components"]) {
        keys_within(c, {"name", "role", "input", "count", "polymer_params"});
        keys_within(c["input"], {"smiles", "file", "format"});
        const YAML::Node p = c["polymer_params"];
        if (p && !p.IsNull())
            keys_within(p, {"degree", "n_chains", "head_index", "tail_index", "head_leaving_index",
                            "tail_leaving_index", "conformation"});
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto recipe = zelt::Recipe::from_yaml_text(text);
    if (recipe) {
        check_schema(text);
        return 0;
    }
    const std::string& message = recipe.error().message;
    check(!message.empty());
    const std::string prefix = "unknown key '";
    if (message.compare(0, prefix.size(), prefix) == 0) {
        // Where, then the nearest key, the mapping it belongs to, or the keys that may stand there.
        check(message.find("' at line ", prefix.size()) != std::string::npos);
        check(message.find("; did you mean '") != std::string::npos || message.find("' is a key of ") != std::string::npos ||
              message.find("; the keys of ") != std::string::npos);
    }
    return 0;
}
