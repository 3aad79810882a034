// Recipe text: any text is read or refused by the YAML reader and the schema
// check, without hanging or growing without bound.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "io/recipe_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)zelt::Recipe::from_yaml_text(text);
    return 0;
}
