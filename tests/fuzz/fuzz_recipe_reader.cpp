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

// One region: a mapping of one kind key over the shape's keys.
void check_region(const YAML::Node& r) {
    keys_within(r, {"box", "sphere", "cylinder", "ellipsoid", "plane"});
    check(r.size() == 1);
    const std::string kind = r.begin()->first.Scalar();
    const YAML::Node shape = r.begin()->second;
    if (kind == "box") keys_within(shape, {"lo", "hi", "inside", "periodic", "atoms"});
    if (kind == "sphere") keys_within(shape, {"center", "radius", "inside", "periodic", "atoms"});
    if (kind == "cylinder") keys_within(shape, {"center", "axis", "radius", "length", "inside", "periodic", "atoms"});
    if (kind == "ellipsoid") keys_within(shape, {"center", "radii", "inside", "periodic", "atoms"});
    if (kind == "plane") keys_within(shape, {"point", "normal", "inside", "periodic", "atoms"});
}

bool given(const YAML::Node& n) { return n && !n.IsNull(); }

void check_schema(std::string_view text, const zelt::Recipe& recipe) {
    const YAML::Node root = YAML::Load(std::string(text));
    keys_within(root, {"system", "components"});
    keys_within(root["system"], {"density", "cell_shape", "cell_vectors", "temperature", "tolerance", "seed", "charges"});
    double fractions = 0.0;
    for (const auto& c : recipe.components) {
        // At most one way of counting copies; a fixed component is one copy.
        check(int(c.count.has_value()) + int(c.molarity.has_value()) + int(c.mass_fraction.has_value()) <= 1);
        check(!c.fixed || ((!c.count || *c.count == 1) && !c.molarity && !c.mass_fraction));
        check(c.fixed || (!c.position && !c.orientation));
        if (c.mass_fraction) fractions += *c.mass_fraction;
    }
    check(fractions < 1.0);
    for (const auto& c : root["components"]) {
        keys_within(c, {"name", "role", "input", "count", "polymer_params", "charges", "region", "molarity",
                        "mass_fraction", "fixed", "position", "orientation"});
        keys_within(c["input"], {"smiles", "file", "format"});
        const YAML::Node p = c["polymer_params"];
        if (given(p))
            keys_within(p, {"degree", "n_chains", "head_index", "tail_index", "head_leaving_index",
                            "tail_leaving_index", "conformation"});
        const YAML::Node region = c["region"];
        if (given(region) && region.IsSequence())
            for (const auto& r : region) check_region(r);
        else if (given(region))
            check_region(region);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto recipe = zelt::Recipe::from_yaml_text(text);
    if (recipe) {
        check_schema(text, *recipe);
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
