#include "analysis/selection.hpp"

#include <algorithm>
#include <iterator>

#include "core/parse.hpp"
#include "core/text.hpp"
#include "core/unicode_case.hpp"

namespace zelt {
namespace {

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Every character alphabetic (true for the empty text).
bool all_alphabetic(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto d = text::decode_utf8(s, i);
        if (!d.valid || !text::is_alphabetic(d.code)) return false;
        i += d.length;
    }
    return true;
}

// A short alphabetic query is an element name.
bool is_short_name(std::string_view q) { return q.size() < 3 && all_alphabetic(q); }

// Trimmed `q` starts with the keyword "not" as a token of its own.
bool starts_with_not(std::string_view q) {
    return q.starts_with("not") && (q.size() == 3 || text::whitespace_length(q.substr(3)) > 0);
}

// Splits at every occurrence of `sep`, left to right, without overlaps.
std::vector<std::string_view> split_all(std::string_view s, std::string_view sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t p = s.find(sep); p != std::string_view::npos; p = s.find(sep, start)) {
        parts.push_back(s.substr(start, p - start));
        start = p + sep.size();
    }
    parts.push_back(s.substr(start));
    return parts;
}

// Membership in a selection, its numbers held as ascending, disjoint,
// non-adjacent runs: a range tests as cheaply as a single number.
class RunSet {
public:
    explicit RunSet(IndexRuns runs) : runs_(std::move(runs)) {
        const auto by_first = [](const IndexRun& a, const IndexRun& b) { return a.first < b.first; };
        // Atom tests come in atom order, usually ascending already.
        if (!std::is_sorted(runs_.begin(), runs_.end(), by_first)) std::sort(runs_.begin(), runs_.end(), by_first);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < runs_.size(); ++i) {
            const IndexRun r = runs_[i];
            if (kept > 0 && (runs_[kept - 1].last == UINT64_MAX || r.first <= runs_[kept - 1].last + 1))
                runs_[kept - 1].last = std::max(runs_[kept - 1].last, r.last);
            else
                runs_[kept++] = r;
        }
        runs_.resize(kept);
    }

    bool contains(std::uint64_t v) const {
        const auto it = after(v);
        return it != runs_.begin() && std::prev(it)->last >= v;
    }

    // The numbers of `r` that are in the set, appended to `out` in ascending order.
    void clip(const IndexRun& r, IndexRuns& out) const {
        auto it = after(r.first);
        if (it != runs_.begin() && std::prev(it)->last >= r.first) --it;
        for (; it != runs_.end() && it->first <= r.last; ++it)
            out.push_back({std::max(it->first, r.first), std::min(it->last, r.last)});
    }

private:
    // The first run starting above `v`.
    IndexRuns::const_iterator after(std::uint64_t v) const {
        return std::upper_bound(runs_.begin(), runs_.end(), v,
                                [](std::uint64_t x, const IndexRun& r) { return x < r.first; });
    }

    IndexRuns runs_;
};

// The numbers of `runs` in order. With a limit the list ends at its first
// number not below it; without one, a list too long to hold is refused.
Result<Selection> expand(const IndexRuns& runs, std::optional<std::uint64_t> limit) {
    Selection out;
    if (!limit) {
        std::uint64_t total = 0;
        for (const auto& r : runs) {
            const std::uint64_t size_minus_one = r.last - r.first;
            if (size_minus_one >= out.max_size() - total) return fail("Index range is too large");
            total += size_minus_one + 1;
        }
        out.reserve(total);
    }
    for (const auto& r : runs) {
        for (std::uint64_t v = r.first;; ++v) {
            out.push_back(v);
            if (limit && v >= *limit) return out;
            if (v == r.last) break;
        }
    }
    return out;
}

}  // namespace

template <class Pred>
IndexRuns SelectionEngine::matching(Pred&& pred) const {
    IndexRuns out;
    for (const auto& a : atoms_)
        if (pred(a)) out.push_back({a.index, a.index});
    return out;
}

Result<IndexRuns> SelectionEngine::conjunction(std::string_view query) const {
    const std::string lowered = text::unicode_lower(text::trim(query));
    const std::string_view q = lowered;

    // " and " binds more loosely than everything else: intersect the parts,
    // keeping the order and repeats of the first. No part holds " and " again.
    if (q.find(" and ") == std::string_view::npos) return conjunct(q);
    const auto parts = split_all(q, " and ");
    auto first = conjunct(parts[0]);
    if (!first) return first.error();
    IndexRuns result = std::move(first).value();
    for (std::size_t i = 1; i < parts.size(); ++i) {
        auto other = conjunct(parts[i]);
        if (!other) return other.error();
        const RunSet keep(std::move(other).value());
        IndexRuns kept;
        for (const auto& r : result) keep.clip(r, kept);
        result = std::move(kept);
    }
    return result;
}

// One part of a conjunction, lower-cased already: a test behind any number of
// "not"s. The keywords are counted rather than followed one call deeper each:
// with S the atoms whose index is not in the inner selection, a second "not"
// gives the atoms whose index is in it, and every further pair repeats the
// two. The stack stays flat and the cost linear in the length of the query.
Result<IndexRuns> SelectionEngine::conjunct(std::string_view q) const {
    q = text::trim(q);
    std::size_t nots = 0;
    bool bare = false;
    while (starts_with_not(q)) {
        ++nots;
        // The rest follows the keyword and the white space after it; a bare
        // "not" is the complement of nothing: every atom.
        const std::string_view after = q.substr(3);
        if (after.empty()) {
            bare = true;
            break;
        }
        q = text::trim(after);
    }
    auto inner = bare ? Result<IndexRuns>(IndexRuns{}) : test(q);
    if (!inner) return inner;
    if (nots == 0) return inner;
    const RunSet set(std::move(inner).value());
    if (nots % 2 == 1) return matching([&](const AtomInfo& a) { return !set.contains(a.index); });
    return matching([&](const AtomInfo& a) { return set.contains(a.index); });
}

// One test, lower-cased and trimmed, not a "not".
Result<IndexRuns> SelectionEngine::test(std::string_view q) const {
    if (is_short_name(q)) return matching([&](const AtomInfo& a) { return iequals_ascii(a.element, q); });

    const auto tokens = text::split_whitespace(q);
    if (tokens.empty()) return IndexRuns{};
    const std::string_view head = tokens[0];

    if (head == "type") {
        if (tokens.size() < 2) return fail("Missing type ID");
        const auto id = parse::u64(tokens[1]);
        if (!id) return id.error();
        return matching([&](const AtomInfo& a) { return a.type_id == *id; });
    }

    if (head == "index") {
        if (tokens.size() < 2) return fail("Missing index range");
        IndexRuns out;
        if (q.find(" to ") != std::string_view::npos) {
            // Inclusive range "index a to b"; the word between is not inspected.
            const auto a = parse::u64(tokens[1]);
            if (!a) return a.error();
            const auto b = parse::u64(tokens.size() > 3 ? tokens[3] : std::string_view{});
            if (!b) return b.error();
            if (*b >= *a) out.push_back({*a, *b});
            return out;
        }
        const std::string_view second = tokens[1];
        if (const auto colon = second.find(':');
            colon != std::string_view::npos && second.find(':', colon + 1) == std::string_view::npos) {
            // Half-open range "index a:b".
            const auto a = parse::u64(second.substr(0, colon));
            if (!a) return a.error();
            const auto b = parse::u64(second.substr(colon + 1));
            if (!b) return b.error();
            if (*b > *a) out.push_back({*a, *b - 1});
            return out;
        }
        // A list of numbers; words that are not numbers are skipped.
        for (std::size_t i = 1; i < tokens.size(); ++i)
            if (const auto v = parse::u64(tokens[i])) out.push_back({*v, *v});
        return out;
    }

    if (head == "element") {
        if (tokens.size() < 2) return fail("Missing element name");
        return matching([&](const AtomInfo& a) { return iequals_ascii(a.element, tokens[1]); });
    }

    if (head == "resname" || head == "residue") {
        if (tokens.size() < 2) return fail("Missing residue name");
        return matching([&](const AtomInfo& a) { return iequals_ascii(a.resname, tokens[1]); });
    }

    // Anything else names an element.
    return matching([&](const AtomInfo& a) { return iequals_ascii(a.element, head); });
}

Result<Selection> SelectionEngine::select_with(std::string_view query, std::optional<std::uint64_t> limit) const {
    auto runs = conjunction(query);
    if (!runs) return runs.error();
    return expand(*runs, limit);
}

Result<std::pair<Selection, Selection>> SelectionEngine::select_pair_with(std::string_view query,
                                                                          std::optional<std::uint64_t> limit) const {
    // The split is made in the lower-cased text: lower-casing can change the
    // byte length of non-ASCII text, and both halves are lower-cased by
    // `select` anyway, so positions found there always fall between
    // characters of the text being split.
    const std::string lowered = text::unicode_lower(query);
    for (const std::string_view sep : {" with ", " - ", "-"}) {
        const std::size_t p = lowered.find(sep);
        if (p == std::string::npos) continue;
        const std::string_view whole = lowered;
        auto a = select_with(whole.substr(0, p), limit);
        if (!a) return a.error();
        auto b = select_with(whole.substr(p + sep.size()), limit);
        if (!b) return b.error();
        return std::pair{std::move(a).value(), std::move(b).value()};
    }
    auto a = select_with(query, limit);
    if (!a) return a.error();
    Selection b = *a;
    return std::pair{std::move(a).value(), std::move(b)};
}

Result<Selection> SelectionEngine::select(std::string_view query) const { return select_with(query, std::nullopt); }

Result<std::pair<Selection, Selection>> SelectionEngine::select_pair(std::string_view query) const {
    return select_pair_with(query, std::nullopt);
}

Result<Selection> SelectionEngine::select_until(std::string_view query, std::uint64_t limit) const {
    return select_with(query, limit);
}

Result<std::pair<Selection, Selection>> SelectionEngine::select_pair_until(std::string_view query,
                                                                           std::uint64_t limit) const {
    return select_pair_with(query, limit);
}

}  // namespace zelt
