// A first pass over a YAML text, made before any node tree is built from it:
// the number of documents, with the inputs that would make the node builder
// run without end, or make a walk over the tree cost far more than the text,
// refused.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/result.hpp"

namespace zelt {

// The number of YAML documents in `text`, or a failure:
// - the reader's own syntax errors, with its message;
// - a token that cannot start a node where a document must start (a stray
//   ",", "]" or "}" at the top level): the reader would report empty
//   documents at that place for ever;
// - an alias inside the node it names (a tree that contains itself);
// - a tree that, with every alias written out in full, has more than
//   `expansion_limit(text.size())` nodes and characters.
Result<std::size_t> survey_yaml(std::string_view text);

// The largest expanded tree (nodes plus scalar characters) accepted for a
// text of `text_size` bytes: far above any text without aliases.
std::size_t expansion_limit(std::size_t text_size);

}  // namespace zelt
