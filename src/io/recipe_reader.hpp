// The reader of recipe files: a YAML text, surveyed before any node tree is
// built from it, checked against the recipe's schema and turned into the
// records of builder/recipe.hpp. `Recipe::from_yaml` and
// `Recipe::from_yaml_text`, declared with the records, are defined here.
#pragma once

#include <string>
#include <string_view>

#include "builder/recipe.hpp"

namespace zelt {

// A path as debug text: in double quotes, with quote, backslash and control
// characters escaped.
std::string debug_quoted(std::string_view path);

}  // namespace zelt
