// The pickled state of a builder's recipe and templates: plain Python
// tuples, lists and dicts, read back exactly.
#pragma once

#include <pybind11/pybind11.h>

#include <map>
#include <optional>
#include <string>

#include "builder/recipe.hpp"
#include "core/records.hpp"

namespace zelt::py_api {

// None without a recipe; else (system settings, components).
pybind11::object recipe_state(const std::optional<Recipe>& recipe);
std::optional<Recipe> recipe_from_state(pybind11::handle state);

// A dict from template name to (atoms, bonds).
pybind11::dict templates_state(const std::map<std::string, MoleculeTemplate>& templates);
std::map<std::string, MoleculeTemplate> templates_from_state(pybind11::handle state);

// None without a system; else (cell as 9 numbers, atoms, bonds).
pybind11::object system_state(const std::optional<System>& system);
std::optional<System> system_from_state(pybind11::handle state);

}  // namespace zelt::py_api
