// Selection queries as the analyses run them, over a small fixed system:
// any query is answered or refused (deep nesting with an error, never by
// overflowing the stack), a selection cut at the atom count ends at its first
// number not below it, and a refusal's positions lie inside the query.
//
// Properties of the grammar, checked on what the fuzzer makes:
// - a query that is answered gives the same selection in parentheses, and a
//   cut at a lower limit is a prefix of a cut at a higher one;
// - a pair query's groups are the selections of its two sides alone;
// - with the input split at its first newline into A and B, each answered
//   alone: "(A) or (B)" is A followed by the numbers of B not in A, and
//   "(A) and (B)" is A without the numbers not in B.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "analysis/selection.hpp"

namespace {

const zelt::SelectionEngine& engine() {
    static const zelt::SelectionEngine e({
        {"O", "SOL", 0, 0},  {"H", "SOL", 1, 1},  {"H", "SOL", 2, 1},          {"OW", "WAT", 3, 0},
        {"HW", "WAT", 4, 1}, {"Cl", "ION", 5, 2}, {"o", "LIG", 6, 0},          {"H", "LIG", 7, 1},
        {"\xC3\xA9", "UNK", 8, 0}, {"K", "ION", 9, 2}, {"", "", 10, 7},         {"Na", "ION", 4, 2},
    });
    return e;
}

void require(bool ok) {
    if (!ok) __builtin_trap();
}

void check(const zelt::Selection& s, std::uint64_t limit) {
    for (std::size_t k = 0; k + 1 < s.size(); ++k) require(s[k] < limit);
}

bool cut_short(const zelt::Selection& s, std::uint64_t limit) {
    return std::any_of(s.begin(), s.end(), [&](std::uint64_t v) { return v >= limit; });
}

std::size_t chars(std::string_view s) {
    std::size_t n = 0;
    for (const char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// Every "at N" of a refusal names a character of the query, or the place
// just after its end.
void check_positions(const std::string& message, std::string_view query) {
    require(!message.empty());
    const std::size_t last = chars(query) + 1;
    for (std::size_t p = message.find(" at "); p != std::string::npos; p = message.find(" at ", p + 1)) {
        std::size_t k = p + 4;
        if (k >= message.size() || !std::isdigit(static_cast<unsigned char>(message[k]))) continue;
        std::uint64_t n = 0;
        for (; k < message.size() && std::isdigit(static_cast<unsigned char>(message[k])) && n <= last; ++k)
            n = n * 10 + static_cast<std::uint64_t>(message[k] - '0');
        require(n >= 1 && n <= last);
    }
}

bool is_depth_refusal(const zelt::Error& e) { return e.message.starts_with("parentheses nested deeper than"); }

void or_and_properties(std::string_view a_text, std::string_view b_text, std::uint64_t limit) {
    const auto& eng = engine();
    const auto a = eng.select_until(a_text, limit);
    const auto b = eng.select_until(b_text, limit);
    if (!a || !b || cut_short(*a, limit) || cut_short(*b, limit)) return;
    const std::string left = "(" + std::string(a_text) + ")";
    const std::string right = "(" + std::string(b_text) + ")";

    const auto either = eng.select_until(left + " or " + right, limit);
    if (!either) {
        require(is_depth_refusal(either.error()));
        return;
    }
    const std::unordered_set<std::uint64_t> in_a(a->begin(), a->end()), in_b(b->begin(), b->end());
    zelt::Selection want = *a;
    for (const std::uint64_t v : *b)
        if (!in_a.count(v)) want.push_back(v);
    require(*either == want);

    const auto both = eng.select_until(left + " and " + right, limit);
    require(both.ok());
    want.clear();
    for (const std::uint64_t v : *a)
        if (in_b.count(v)) want.push_back(v);
    require(*both == want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view query(reinterpret_cast<const char*>(data), size);
    const auto& eng = engine();
    const std::uint64_t limit = eng.atoms().size();

    const auto s = eng.select_until(query, limit);
    if (s) {
        check(*s, limit);
        // A lower cut is a prefix of a higher one.
        const auto low = eng.select_until(query, 3);
        require(low.ok() && low->size() <= s->size() && std::equal(low->begin(), low->end(), s->begin()));
        // The same selection in parentheses (unless that nests too deep).
        const auto wrapped = eng.select_until("(" + std::string(query) + ")", limit);
        if (wrapped)
            require(*wrapped == *s);
        else
            require(is_depth_refusal(wrapped.error()));
    } else {
        check_positions(s.error().message, query);
    }

    const auto p = eng.select_pair_until(query, limit);
    if (p) {
        check(p->first, limit);
        check(p->second, limit);
        const auto sides = zelt::split_pair_query(query);
        require(sides.ok());
        const auto first = eng.select_until(sides->first, limit);
        require(first.ok() && *first == p->first);
        if (sides->paired) {
            const auto second = eng.select_until(sides->second, limit);
            require(second.ok() && *second == p->second);
        } else {
            require(p->first == p->second);
        }
    } else {
        check_positions(p.error().message, query);
    }

    if (const std::size_t nl = query.find('\n'); nl != std::string_view::npos)
        or_and_properties(query.substr(0, nl), query.substr(nl + 1), limit);
    return 0;
}
