// The selection engine: turns a short text query ("element O", "resname SOL
// and not type 2", "element O or (resname SOL and element H)", "index 0 to
// 99", "element O with element H") into lists of atom indices over a flat
// list of per-atom descriptions.
//
// Grammar (keywords and names case-insensitive; `not` binds tighter than
// `and`, `and` tighter than `or`):
//
//   pair query = query [ ("with" | " - " | "-") query ]
//   query      = conjunct { "or" conjunct }
//   conjunct   = negation { "and" negation }
//   negation   = { "not" } primary
//   primary    = "(" query ")" | "element" name | "resname" name
//              | "residue" name | "type" N | "index" N "to" N
//              | "index" N ":" N | "index" item { item } | name
//
// A word the grammar does not know, a test followed by anything but an
// operator, unbalanced parentheses, an operator without its operand and an
// empty query are refused with the 1-based character position of the word
// in the query as given ("unknown keyword 'elemnt' at 1; did you mean
// 'element'?").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace zelt {

struct AtomInfo {
    std::string element;
    std::string resname;
    std::uint64_t index = 0;    // reported for this atom when it is selected
    std::uint64_t type_id = 0;  // numeric atom type
};

// Atom indices (as reported by AtomInfo::index, or the numbers of an index
// query), in selection order; may hold repeats and numbers matching no atom.
using Selection = std::vector<std::uint64_t>;

// Consecutive numbers first..last (first <= last): an index range while a
// query is worked out, kept as its two ends whatever its size.
struct IndexRun {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};
using IndexRuns = std::vector<IndexRun>;

// Parentheses nested deeper than this are refused (the parser recurses once
// per level).
inline constexpr std::size_t kMaxSelectionDepth = 100;

// The two sides of a pair query as written (trimmed), or the whole query as
// `first` when it has no separator.
struct PairSides {
    std::string_view first;
    std::string_view second;
    bool paired = false;
};

// Where a pair query splits; a failure for a separator without a side, or a
// "with" inside parentheses.
Result<PairSides> split_pair_query(std::string_view query);

class SelectionEngine {
public:
    explicit SelectionEngine(std::vector<AtomInfo> atoms) : atoms_(std::move(atoms)) {}

    // One query: element, resname/residue, type and index tests, "not",
    // "and", "or" and parentheses. A query that matches nothing gives an
    // empty selection, not a failure.
    Result<Selection> select(std::string_view query) const;

    // Two queries joined by "with", " - " or "-" (first form found wins);
    // without a separator both groups are the selection of the whole query.
    Result<std::pair<Selection, Selection>> select_pair(std::string_view query) const;

    // As `select` and `select_pair`, but each list ends at its first number
    // not below `limit`, that number included. For callers that refuse such a
    // number (an atom count as the limit): the selection is the same up to the
    // number they refuse, and an index range costs at most `limit` numbers
    // whatever its size.
    Result<Selection> select_until(std::string_view query, std::uint64_t limit) const;
    Result<std::pair<Selection, Selection>> select_pair_until(std::string_view query, std::uint64_t limit) const;

    const std::vector<AtomInfo>& atoms() const { return atoms_; }

private:
    // `limit` absent: every number of every range is wanted (and a list too
    // long to hold is refused).
    Result<Selection> select_with(std::string_view query, std::optional<std::uint64_t> limit) const;
    Result<std::pair<Selection, Selection>> select_pair_with(std::string_view query,
                                                             std::optional<std::uint64_t> limit) const;

    std::vector<AtomInfo> atoms_;
};

}  // namespace zelt
