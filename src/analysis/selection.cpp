#include "analysis/selection.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include <fmt/format.h>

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

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool ascii_letters(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; });
}

// A word as it goes into a message: at most 32 characters, control
// characters and bytes that are not UTF-8 written as \xNN.
std::string shown(std::string_view w) {
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < w.size(); ++chars) {
        if (chars == 32) {
            out += "...";
            break;
        }
        const auto d = text::decode_utf8(w, i);
        if (!d.valid || d.code < 0x20 || d.code == 0x7F)
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(w[i]));
        else
            out.append(w.substr(i, d.length));
        i += d.length;
    }
    return out;
}

// ---- Words ----

enum class Keyword { None, Element, Resname, Type, Index, Not, And, Or, With, To };

// Keywords are ASCII: no character outside ASCII lower-cases to one of their
// letters (the Kelvin sign, the only one that lower-cases to ASCII, gives k),
// so an ASCII comparison ignoring case is the comparison of lower-cased text.
Keyword keyword(std::string_view w) {
    struct Entry {
        std::string_view word;
        Keyword kw;
    };
    static constexpr Entry entries[] = {
        {"element", Keyword::Element}, {"resname", Keyword::Resname}, {"residue", Keyword::Resname},
        {"type", Keyword::Type},       {"index", Keyword::Index},     {"not", Keyword::Not},
        {"and", Keyword::And},         {"or", Keyword::Or},           {"with", Keyword::With},
        {"to", Keyword::To},
    };
    for (const auto& e : entries)
        if (iequals_ascii(w, e.word)) return e.kw;
    return Keyword::None;
}

// The words a misspelling is compared with, in the order ties are broken.
constexpr std::array<std::string_view, 9> kSuggested = {"element", "resname", "residue", "type", "index",
                                                        "not",     "and",     "or",      "with"};
constexpr std::string_view kKeywordList = "element, resname, residue, type, index, not, and, or, with";

// Edit distance with adjacent transpositions (optimal string alignment),
// ASCII case ignored.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    std::vector<std::size_t> prev2(b.size() + 1), prev(b.size() + 1), cur(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const bool same = lower(a[i - 1]) == lower(b[j - 1]);
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (same ? 0 : 1)});
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1]))
                cur[j] = std::min(cur[j], prev2[j - 2] + 1);
        }
        prev2.swap(prev);
        prev.swap(cur);
    }
    return prev[b.size()];
}

// The keyword that `w` (letters only) most likely misspells: one edit away,
// two for words of six letters or more.
std::optional<std::string_view> nearest_keyword(std::string_view w) {
    if (!ascii_letters(w) || w.size() > 10) return std::nullopt;
    const std::size_t allowed = w.size() >= 6 ? 2 : 1;
    std::optional<std::string_view> best;
    std::size_t best_d = allowed + 1;
    for (const std::string_view k : kSuggested) {
        const std::size_t d = edit_distance(w, k);
        if (d < best_d && d < w.size()) {
            best = k;
            best_d = d;
        }
    }
    return best;
}

// ---- Tokens ----

enum class Kind { End, Open, Close, Word };

struct Token {
    Kind kind = Kind::End;
    std::string_view text;   // as written
    std::size_t begin = 0;   // byte offset in the whole query
    std::size_t column = 0;  // 1-based character position in the whole query
};

bool is_word(const Token& t, Keyword k) { return t.kind == Kind::Word && keyword(t.text) == k; }

bool is_operator(const Token& t) {
    if (t.kind != Kind::Word) return false;
    const Keyword k = keyword(t.text);
    return k == Keyword::And || k == Keyword::Or || k == Keyword::With;
}

// What may follow a complete test: the end, ")" or an operator.
bool ends_operand(const Token& t) { return t.kind == Kind::End || t.kind == Kind::Close || is_operator(t); }

// Splits bytes [begin, end) of the whole query into words and parentheses:
// white space separates words, and "(" and ")" are tokens of their own.
// Columns count characters from the start of the whole query.
class Lexer {
public:
    Lexer(std::string_view whole, std::size_t begin, std::size_t end)
        : whole_(whole), pos_(begin), end_(end), column_(1 + text::char_count(whole.substr(0, begin))) {
        advance();
    }

    const Token& peek() const { return cur_; }

    Token next() {
        Token t = cur_;
        advance();
        return t;
    }

private:
    std::size_t space_at(std::size_t p) const { return text::whitespace_length(whole_.substr(p, end_ - p)); }

    void skip(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            if (!is_continuation(whole_[pos_ + i])) ++column_;
        pos_ += n;
    }

    void advance() {
        while (pos_ < end_) {
            const std::size_t w = space_at(pos_);
            if (w == 0) break;
            skip(w);
        }
        cur_ = Token{Kind::End, {}, pos_, column_};
        if (pos_ >= end_) return;
        const char c = whole_[pos_];
        if (c == '(' || c == ')') {
            cur_.kind = c == '(' ? Kind::Open : Kind::Close;
            cur_.text = whole_.substr(pos_, 1);
            skip(1);
            return;
        }
        std::size_t n = 0;
        while (pos_ + n < end_ && whole_[pos_ + n] != '(' && whole_[pos_ + n] != ')' && space_at(pos_ + n) == 0) ++n;
        cur_.kind = Kind::Word;
        cur_.text = whole_.substr(pos_, n);
        skip(n);
    }

    std::string_view whole_;
    std::size_t pos_;
    std::size_t end_;
    std::size_t column_;
    Token cur_;
};

// ---- Sets of numbers ----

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
        for (auto it = first_touching(r); it != runs_.end() && it->first <= r.last; ++it)
            out.push_back({std::max(it->first, r.first), std::min(it->last, r.last)});
    }

    // The numbers of `r` that are not in the set, appended to `out` in ascending order.
    void subtract(const IndexRun& r, IndexRuns& out) const {
        std::uint64_t from = r.first;  // the first number not yet placed
        for (auto it = first_touching(r); it != runs_.end() && it->first <= r.last; ++it) {
            if (it->first > from) out.push_back({from, it->first - 1});
            if (it->last >= r.last) return;
            from = it->last + 1;
        }
        out.push_back({from, r.last});
    }

private:
    // The first run starting above `v`.
    IndexRuns::const_iterator after(std::uint64_t v) const {
        return std::upper_bound(runs_.begin(), runs_.end(), v,
                                [](std::uint64_t x, const IndexRun& r) { return x < r.first; });
    }

    // The first run that ends at or after the start of `r`.
    IndexRuns::const_iterator first_touching(const IndexRun& r) const {
        auto it = after(r.first);
        if (it != runs_.begin() && std::prev(it)->last >= r.first) --it;
        return it;
    }

    IndexRuns runs_;
};

// `a and b`: the numbers of `a`, in its order and with its repeats, that are in `b`.
IndexRuns intersect(const IndexRuns& a, IndexRuns b) {
    const RunSet keep(std::move(b));
    IndexRuns out;
    for (const auto& r : a) keep.clip(r, out);
    return out;
}

// `a or b`: `a` as it is, then the numbers of `b`, in its order, that are not in `a`.
IndexRuns unite(IndexRuns a, const IndexRuns& b) {
    const RunSet have(a);
    for (const auto& r : b) have.subtract(r, a);
    return a;
}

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

// ---- Pair queries ----

struct Split {
    bool paired = false;
    std::size_t a_begin = 0, a_end = 0, b_begin = 0, b_end = 0;
    std::string_view separator;  // "with" as written, or "-"
    std::size_t column = 0;      // of the separator
};

bool blank(std::string_view s) { return text::trim(s).empty(); }

// The first "with" word outside parentheses, else the first " - ", else the
// first "-".
Result<Split> split_pair(std::string_view q) {
    Lexer lex(q, 0, q.size());
    std::size_t depth = 0;
    for (Token t = lex.next(); t.kind != Kind::End; t = lex.next()) {
        if (t.kind == Kind::Open) {
            ++depth;
        } else if (t.kind == Kind::Close) {
            if (depth > 0) --depth;
        } else if (keyword(t.text) == Keyword::With) {
            if (depth > 0)
                return fail(fmt::format("'{}' at {} stands inside parentheses; it can only join two whole queries",
                                        t.text, t.column));
            const std::size_t after = t.begin + t.text.size();
            if (blank(q.substr(0, t.begin)))
                return fail(fmt::format("nothing before '{}' at {}; a pair query needs a group on each side",
                                        t.text, t.column));
            if (blank(q.substr(after)))
                return fail(fmt::format("nothing after '{}' at {}; a pair query needs a group on each side",
                                        t.text, t.column));
            return Split{true, 0, t.begin, after, q.size(), t.text, t.column};
        }
    }
    std::size_t p = q.find(" - "), length = 3;
    if (p == std::string_view::npos) {
        p = q.find('-');
        length = 1;
    }
    if (p == std::string_view::npos) return Split{false, 0, q.size(), 0, 0, {}, 0};
    const std::size_t hyphen = length == 3 ? p + 1 : p;
    const std::size_t column = 1 + text::char_count(q.substr(0, hyphen));
    if (blank(q.substr(0, p)))
        return fail(fmt::format("nothing before '-' at {}; a pair query needs a group on each side", column));
    if (blank(q.substr(p + length)))
        return fail(fmt::format("nothing after '-' at {}; a pair query needs a group on each side", column));
    return Split{true, 0, p, p + length, q.size(), q.substr(hyphen, 1), column};
}

// ---- The parser ----

// Reads bytes [begin, end) of the query as one query and works out its
// selection as it goes: the first failure from the left is the one reported.
class Parser {
public:
    Parser(const std::vector<AtomInfo>& atoms, std::string_view whole, std::size_t begin, std::size_t end,
           const Split* split)
        : atoms_(atoms),
          lex_(whole, begin, end),
          split_(split),
          start_column_(1 + text::char_count(whole.substr(0, begin))) {}

    Result<IndexRuns> parse() {
        if (lex_.peek().kind == Kind::End)
            return fail(fmt::format("empty query at {}: nothing to select", start_column_));
        auto result = disjunction(0);
        if (!result) return result;
        const Token& t = lex_.peek();
        if (t.kind == Kind::Close) return unbalanced_close(t);
        if (t.kind != Kind::End) return misplaced_with(t);  // the only other token a query stops at
        return result;
    }

private:
    Result<IndexRuns> disjunction(std::size_t depth) {
        auto first = conjunction(depth);
        if (!first) return first;
        IndexRuns result = std::move(first).value();
        while (is_word(lex_.peek(), Keyword::Or)) {
            const Token op = lex_.next();
            if (ends_operand(lex_.peek())) return no_test_after(op);
            auto other = conjunction(depth);
            if (!other) return other;
            result = unite(std::move(result), *other);
        }
        return result;
    }

    Result<IndexRuns> conjunction(std::size_t depth) {
        auto first = negation(depth);
        if (!first) return first;
        IndexRuns result = std::move(first).value();
        while (is_word(lex_.peek(), Keyword::And)) {
            const Token op = lex_.next();
            if (ends_operand(lex_.peek())) return no_test_after(op);
            auto other = negation(depth);
            if (!other) return other;
            result = intersect(result, std::move(other).value());
        }
        return result;
    }

    // Any number of "not"s before a test. The keywords are counted rather
    // than followed one call deeper each: with S the atoms whose index is not
    // in the inner selection, a second "not" gives the atoms whose index is
    // in it, and every further pair repeats the two. The stack stays flat and
    // the cost linear in the length of the query.
    Result<IndexRuns> negation(std::size_t depth) {
        std::size_t nots = 0;
        Token last;
        while (is_word(lex_.peek(), Keyword::Not)) {
            last = lex_.next();
            ++nots;
        }
        if (nots > 0 && ends_operand(lex_.peek())) return no_test_after(last);
        auto inner = primary(depth);
        if (!inner || nots == 0) return inner;
        const RunSet set(std::move(inner).value());
        if (nots % 2 == 1) return matching([&](const AtomInfo& a) { return !set.contains(a.index); });
        return matching([&](const AtomInfo& a) { return set.contains(a.index); });
    }

    Result<IndexRuns> primary(std::size_t depth) {
        const Token t = lex_.next();
        switch (t.kind) {
            case Kind::End:
                return fail(fmt::format("the query ends at {} where a test is expected", t.column));
            case Kind::Close:
                return unbalanced_close(t);
            case Kind::Open: {
                if (depth + 1 > kMaxSelectionDepth)
                    return fail(fmt::format("parentheses nested deeper than {} levels at {}", kMaxSelectionDepth,
                                            t.column));
                if (lex_.peek().kind == Kind::Close) return fail(fmt::format("empty parentheses at {}", t.column));
                if (lex_.peek().kind == Kind::End) return unbalanced_open(t);
                auto inner = disjunction(depth + 1);
                if (!inner) return inner;
                const Token& close = lex_.peek();
                if (close.kind == Kind::End) return unbalanced_open(t);
                if (close.kind != Kind::Close) return misplaced_with(close);
                lex_.next();
                return followed(std::move(inner).value());
            }
            case Kind::Word:
                break;
        }
        switch (keyword(t.text)) {
            case Keyword::Element:
                if (!name_follows()) return fail("Missing element name");
                return by_element(lex_.next());
            case Keyword::Resname: {
                if (!name_follows()) return fail("Missing residue name");
                const std::string name = text::unicode_lower(lex_.next().text);
                return followed(matching([&](const AtomInfo& a) { return iequals_ascii(a.resname, name); }));
            }
            case Keyword::Type: {
                if (!name_follows()) return fail("Missing type ID");
                const auto id = parse::u64(lex_.next().text);
                if (!id) return id.error();
                return followed(matching([&](const AtomInfo& a) { return a.type_id == *id; }));
            }
            case Keyword::Index:
                return index();
            case Keyword::And:
            case Keyword::Or:
                return fail(fmt::format("'{}' at {} has no test before it", t.text, t.column));
            case Keyword::With:
                return misplaced_with(t);
            case Keyword::Not:  // taken by `negation`
            case Keyword::To:
            case Keyword::None:
                break;
        }
        // A word on its own names an element; one followed by more words is
        // a keyword the language does not have.
        if (!ends_operand(lex_.peek())) {
            if (const auto k = nearest_keyword(t.text))
                return fail(fmt::format("unknown keyword '{}' at {}; did you mean '{}'?", shown(t.text), t.column, *k));
            return fail(fmt::format("unknown keyword '{}' at {}; the keywords are {}", shown(t.text), t.column,
                                    kKeywordList));
        }
        // Element texts are at most three letters; a longer word one edit or
        // two from a keyword is a misspelt keyword.
        if (t.text.size() >= 4)
            if (const auto k = nearest_keyword(t.text))
                return fail(fmt::format("unknown keyword '{}' at {}; did you mean '{}'?", shown(t.text), t.column, *k));
        return by_element(t);
    }

    Result<IndexRuns> by_element(const Token& name_token) {
        const std::string name = text::unicode_lower(name_token.text);
        return followed(matching([&](const AtomInfo& a) { return iequals_ascii(a.element, name); }));
    }

    // "index" N "to" N | "index" N ":" N | "index" item {item}: the words up
    // to the next operator or parenthesis.
    Result<IndexRuns> index() {
        std::vector<Token> args;
        while (lex_.peek().kind == Kind::Word && !is_operator(lex_.peek())) args.push_back(lex_.next());
        if (args.empty()) return fail("Missing index range");
        IndexRuns out;

        const auto to = std::find_if(args.begin(), args.end(),
                                     [](const Token& t) { return keyword(t.text) == Keyword::To; });
        if (to != args.end()) {
            // Inclusive range "index a to b".
            const auto a = parse::u64(args[0].text);
            if (!a) return a.error();
            if (to != args.begin() + 1)
                return fail(fmt::format("unexpected '{}' at {}; an index range is written 'index N to M'",
                                        shown(args[1].text), args[1].column));
            if (args.size() < 3) return fail(fmt::format("'{}' at {} has no number after it", args[1].text,
                                                         args[1].column));
            const auto b = parse::u64(args[2].text);
            if (!b) return b.error();
            if (args.size() > 3) return unexpected(args[3]);
            if (*b >= *a) out.push_back({*a, *b});
            return followed(std::move(out));
        }

        const std::string_view first = args[0].text;
        if (const auto colon = first.find(':');
            colon != std::string_view::npos && first.find(':', colon + 1) == std::string_view::npos) {
            // Half-open range "index a:b".
            const auto a = parse::u64(first.substr(0, colon));
            if (!a) return a.error();
            const auto b = parse::u64(first.substr(colon + 1));
            if (!b) return b.error();
            if (args.size() > 1) return unexpected(args[1]);
            if (*b > *a) out.push_back({*a, *b - 1});
            return followed(std::move(out));
        }

        // A list of numbers. Other words are skipped, as they always were,
        // but not a keyword or a word that looks like a misspelt one: those
        // mean a test was meant.
        for (const Token& t : args) {
            if (keyword(t.text) != Keyword::None)
                return fail(fmt::format("keyword '{}' at {} inside an index list; join tests with 'and' or 'or'",
                                        shown(t.text), t.column));
            if (t.text.size() >= 3)
                if (const auto k = nearest_keyword(t.text))
                    return fail(fmt::format("unknown word '{}' at {} in an index list; did you mean '{}'?",
                                            shown(t.text), t.column, *k));
            if (const auto v = parse::u64(t.text)) out.push_back({*v, *v});
        }
        return followed(std::move(out));
    }

    // A name or a number follows: a word that is not an operator.
    bool name_follows() const { return lex_.peek().kind == Kind::Word && !is_operator(lex_.peek()); }

    // A complete test must be followed by the end, ")" or an operator.
    Result<IndexRuns> followed(IndexRuns runs) {
        if (ends_operand(lex_.peek())) return runs;
        return unexpected(lex_.peek());
    }

    Error unexpected(const Token& t) const {
        if (t.kind == Kind::Word && keyword(t.text) != Keyword::None)
            return fail(fmt::format("unexpected keyword '{}' at {} after a complete test; join tests with 'and' or "
                                    "'or'",
                                    t.text, t.column));
        if (t.kind == Kind::Word)
            if (const auto k = nearest_keyword(t.text))
                return fail(fmt::format("unexpected '{}' at {} after a complete test; did you mean '{}'?",
                                        shown(t.text), t.column, *k));
        return fail(fmt::format("unexpected '{}' at {} after a complete test; join tests with 'and' or 'or'",
                                shown(t.text), t.column));
    }

    static Error no_test_after(const Token& op) {
        return fail(fmt::format("'{}' at {} has no test after it", op.text, op.column));
    }
    static Error unbalanced_open(const Token& t) {
        return fail(fmt::format("unbalanced '(' at {}: no ')' closes it", t.column));
    }
    static Error unbalanced_close(const Token& t) {
        return fail(fmt::format("unbalanced ')' at {}: no '(' opens it", t.column));
    }
    Error misplaced_with(const Token& t) const {
        if (split_)
            return fail(fmt::format("'{}' at {} cannot stand here: the pair query is already split at '{}' at {}",
                                    t.text, t.column, split_->separator, split_->column));
        return fail(fmt::format("'{}' at {} pairs two groups, but this query selects one group", t.text, t.column));
    }

    template <class Pred>
    IndexRuns matching(Pred&& pred) const {
        IndexRuns out;
        for (const auto& a : atoms_)
            if (pred(a)) out.push_back({a.index, a.index});
        return out;
    }

    const std::vector<AtomInfo>& atoms_;
    Lexer lex_;
    const Split* split_;
    std::size_t start_column_;
};

}  // namespace

Result<PairSides> split_pair_query(std::string_view query) {
    auto split = split_pair(query);
    if (!split) return split.error();
    if (!split->paired) return PairSides{text::trim(query), {}, false};
    return PairSides{text::trim(query.substr(split->a_begin, split->a_end - split->a_begin)),
                     text::trim(query.substr(split->b_begin, split->b_end - split->b_begin)), true};
}

Result<Selection> SelectionEngine::select_with(std::string_view query, std::optional<std::uint64_t> limit) const {
    auto runs = Parser(atoms_, query, 0, query.size(), nullptr).parse();
    if (!runs) return runs.error();
    return expand(*runs, limit);
}

Result<std::pair<Selection, Selection>> SelectionEngine::select_pair_with(std::string_view query,
                                                                          std::optional<std::uint64_t> limit) const {
    // Words are lower-cased one by one where the query is read, so the split
    // is made in the query as given: its positions are the caller's.
    auto split = split_pair(query);
    if (!split) return split.error();
    if (!split->paired) {
        auto a = select_with(query, limit);
        if (!a) return a.error();
        Selection b = *a;
        return std::pair{std::move(a).value(), std::move(b)};
    }
    const auto side = [&](std::size_t begin, std::size_t end) -> Result<Selection> {
        auto runs = Parser(atoms_, query, begin, end, &*split).parse();
        if (!runs) return runs.error();
        return expand(*runs, limit);
    };
    auto a = side(split->a_begin, split->a_end);
    if (!a) return a.error();
    auto b = side(split->b_begin, split->b_end);
    if (!b) return b.error();
    return std::pair{std::move(a).value(), std::move(b).value()};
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
