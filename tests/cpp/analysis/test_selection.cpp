#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "analysis/selection.hpp"
#include "core/unicode_case.hpp"

using namespace zelt;

namespace {

// Two waters (one with force-field element names), an ion, a ligand with a
// lower-case element, a non-ASCII element and potassium.
SelectionEngine engine() {
    std::vector<AtomInfo> atoms = {
        {"O", "SOL", 0, 0},  {"H", "SOL", 1, 1},  {"H", "SOL", 2, 1},  {"OW", "WAT", 3, 0},
        {"HW", "WAT", 4, 1}, {"Cl", "ION", 5, 2}, {"o", "LIG", 6, 0},  {"H", "LIG", 7, 1},
        {"\xC3\xA9", "UNK", 8, 0}, {"K", "ION", 9, 2},
    };
    return SelectionEngine(std::move(atoms));
}

struct Case {
    std::string query;
    Selection expected;
    std::optional<std::string> error = std::nullopt;
};

}  // namespace

TEST(Selection, QueryTable) {
    const Case cases[] = {
        // Element names: bare (short or long), keyword, any case.
        {"O", {0, 6}},
        {"o", {0, 6}},
        {"element O", {0, 6}},
        {"  ELEMENT o  ", {0, 6}},
        {"Ow", {3}},
        {"OW", {3}},
        {"CL", {5}},
        {"Xe", {}},
        {"\xC3\x89", {8}},     // É lower-cases to é
        {"\xC3\xA9", {8}},     // é itself
        {"\xE2\x84\xAA", {9}},  // the Kelvin sign lower-cases to k
        {"element\xC2\xA0O", {0, 6}},  // no-break space separates tokens
        // Residue names.
        {"resname SOL", {0, 1, 2}},
        {"residue ion", {5, 9}},
        // Conjunction keeps the first part's order and repeats.
        {"resname SOL and element h", {1, 2}},
        {"element h and resname sol", {1, 2}},
        {"index 7 2 2 1 and element h", {7, 2, 2, 1}},
        {"not element h and resname sol", {0}},
        {"type 1 and not resname wat and not resname lig", {1, 2}},
        // Negation.
        {"not element h", {0, 3, 4, 5, 6, 8, 9}},
        {"not not element h", {1, 2, 7}},
        {"NOT element H", {0, 3, 4, 5, 6, 8, 9}},
        {"not\xC2\xA0" "element h", {0, 3, 4, 5, 6, 8, 9}},  // a two-byte space after the keyword
        {"not xe", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        // Types.
        {"type 0", {0, 3, 6, 8}},
        {"type +2", {5, 9}},
        {"type 7", {}},
        // Index forms; numbers are not checked against the atoms.
        {"index 10 to 12", {10, 11, 12}},
        {"index 10 TO 12", {10, 11, 12}},
        {"index 10 x 12 y", {10, 12}},  // no " to ": a list, words skipped
        {"index 10:12", {10, 11}},
        {"index 7 3 x 5", {7, 3, 5}},
        {"index 7 - + 3 99999999999999999999 5", {7, 3, 5}},
        {"index 12 to 10", {}},
        {"index 12 to 12", {12}},
        {"index 3:3", {}},
        {"index 5:2", {}},
        {"index 1:2:3 4", {4}},  // two colons: a list, and "1:2:3" is not a number
        // Failures.
        {"element", {}, "Missing element name"},
        {"resname", {}, "Missing residue name"},
        {"residue", {}, "Missing residue name"},
        {"type", {}, "Missing type ID"},
        {"index", {}, "Missing index range"},
        {"type x", {}, "invalid digit found in string"},
        {"type -1", {}, "invalid digit found in string"},
        {"type +", {}, "invalid digit found in string"},
        {"type 18446744073709551616", {}, "number too large to fit in target type"},
        {"index a to 3", {}, "invalid digit found in string"},
        {"index 1 to b", {}, "invalid digit found in string"},
        {"index to 3", {}, "invalid digit found in string"},
        {"index :3", {}, "cannot parse integer from empty string"},
        {"index 3:", {}, "cannot parse integer from empty string"},
        {"index 0 to 18446744073709551615", {}, "Index range is too large"},
        {"element o and type x", {}, "invalid digit found in string"},
        {"not type", {}, "Missing type ID"},
        // The established messages hold where the operand is an operator or a parenthesis.
        {"element and element h", {}, "Missing element name"},
        {"resname or o", {}, "Missing residue name"},
        {"type (1)", {}, "Missing type ID"},
        {"(index) or o", {}, "Missing index range"},
        {"o or (element)", {}, "Missing element name"},
    };
    const auto eng = engine();
    for (const auto& c : cases) {
        const auto got = eng.select(c.query);
        if (c.error) {
            ASSERT_FALSE(got.ok()) << "query: " << c.query;
            EXPECT_EQ(got.error().message, *c.error) << "query: " << c.query;
        } else {
            ASSERT_TRUE(got.ok()) << "query: " << c.query << ": " << got.error().message;
            EXPECT_EQ(*got, c.expected) << "query: " << c.query;
        }
    }
}

TEST(Selection, LongIndexRangeIsNotCheckedAgainstAtoms) {
    const auto got = engine().select("index 0 to 99");
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got->size(), 100u);
    EXPECT_EQ(got->front(), 0u);
    EXPECT_EQ(got->back(), 99u);
}

TEST(Selection, ReportsTheIndexField) {
    // Selections report the atoms' index fields, and "not" compares by them.
    SelectionEngine eng({{"O", "A", 40, 0}, {"H", "A", 41, 0}, {"H", "A", 7, 0}});
    EXPECT_EQ(*eng.select("element h"), (Selection{41, 7}));
    EXPECT_EQ(*eng.select("not element h"), (Selection{40}));
    EXPECT_EQ(*eng.select("not index 7 40"), (Selection{41}));
}

TEST(Selection, EmptyQueriesAreRefusedEvenWhenAnAtomHasNoElementText) {
    // The empty query once selected the atoms without element text, and a
    // bare "not" every atom.
    SelectionEngine eng({{"", "A", 0, 0}, {"C", "A", 1, 0}});
    EXPECT_EQ(eng.select("").error().message, "empty query at 1: nothing to select");
    EXPECT_EQ(eng.select(" \t ").error().message, "empty query at 1: nothing to select");
    EXPECT_EQ(eng.select("not").error().message, "'not' at 1 has no test after it");
    EXPECT_EQ(*eng.select("not element c"), (Selection{0}));
}

TEST(Selection, PairTable) {
    struct PairCase {
        std::string query;
        Selection a, b;
        std::optional<std::string> error = std::nullopt;
    };
    const PairCase cases[] = {
        {"element O with element H", {0, 6}, {1, 2, 7}},
        {"O WITH H", {0, 6}, {1, 2, 7}},
        {"element O", {0, 6}, {0, 6}},
        {"element O-element H", {0, 6}, {1, 2, 7}},
        {"element O - element H", {0, 6}, {1, 2, 7}},
        // " with " is preferred to a hyphen that comes first.
        {"index 1-2 with element o", {}, {0, 6}},
        {"index 0 to 2 with resname ion", {0, 1, 2}, {5, 9}},
        {"index 0:3-type 2", {0, 1, 2}, {5, 9}},
        {"index 1-3", {1}, {}},  // the hyphen splits: "index 1" and "3"
        {"element O with element", {}, {}, "Missing element name"},
        {"type x - o", {}, {}, "invalid digit found in string"},
        // Lower-casing changes byte lengths; the split stays between characters.
        {"\xE2\x84\xAA-element o", {9}, {0, 6}},            // Kelvin sign (3 bytes) -> k (1 byte)
        {"\xC8\xBA\xC8\xBA-element h", {}, {1, 2, 7}},      // U+023A (2 bytes) -> U+2C65 (3 bytes)
        {"element h with \xE2\x84\xAA", {1, 2, 7}, {9}},
    };
    const auto eng = engine();
    for (const auto& c : cases) {
        const auto got = eng.select_pair(c.query);
        if (c.error) {
            ASSERT_FALSE(got.ok()) << "query: " << c.query;
            EXPECT_EQ(got.error().message, *c.error) << "query: " << c.query;
        } else {
            ASSERT_TRUE(got.ok()) << "query: " << c.query << ": " << got.error().message;
            EXPECT_EQ(got->first, c.a) << "query: " << c.query;
            EXPECT_EQ(got->second, c.b) << "query: " << c.query;
        }
    }
}

TEST(UnicodeCase, LowerCasing) {
    const std::pair<std::string, std::string> cases[] = {
        {"ELEMENT Ow", "element ow"},
        {"\xC3\x80" "B", "\xC3\xA0" "b"},                    // ÀB -> àb
        {"\xC4\xB0", "i\xCC\x87"},                           // İ -> i + combining dot above
        {"\xE2\x84\xAA", "k"},                               // Kelvin sign
        {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // ΣΑΣ -> σας (final sigma)
        {"\xCE\xA3", "\xCF\x83"},                            // a lone Σ is not final
        {"\xCE\x91\xCE\xA3 x", "\xCE\xB1\xCF\x82 x"},        // final before a space
        {"a\xFF" "B", "a\xFF" "b"},                          // invalid bytes pass through
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(text::unicode_lower(in), out) << in;
    EXPECT_TRUE(text::is_alphabetic(U'a'));
    EXPECT_TRUE(text::is_alphabetic(U'\u00E9'));
    EXPECT_TRUE(text::is_alphabetic(U'\u0345'));  // a combining mark that is alphabetic
    EXPECT_FALSE(text::is_alphabetic(U'1'));
    EXPECT_FALSE(text::is_alphabetic(U'\u00D7'));  // multiplication sign
}

namespace {

// `select` cut after its first number not below `limit`: what `select_until`
// must give.
Selection cut(Selection s, std::uint64_t limit) {
    const auto at = std::find_if(s.begin(), s.end(), [&](std::uint64_t v) { return v >= limit; });
    if (at != s.end()) s.erase(at + 1, s.end());
    return s;
}

std::string repeated(std::string_view word, std::size_t times) {
    std::string out;
    out.reserve(word.size() * times);
    for (std::size_t k = 0; k < times; ++k) out += word;
    return out;
}

}  // namespace

TEST(Selection, UntilALimitAgreesWithTheFullSelectionUpToTheFirstNumberBeyondIt) {
    const char* const queries[] = {
        "element h",          "not element h",         "index 7 3 12 5 40",  "index 0 to 30",
        "index 5:25",         "index 12 to 10",        "index 0 to 30 and element h",
        "index 0 to 30 and not element h and index 2 4 6 8 10 12 14",
        "index 3 to 20 and index 15:18 and index 0 to 16",
        "index 40 9 10 11 and index 0 to 50",    "type 1 and index 0 to 8",
        "not not index 0 to 5", "resname ion",   "index 30 to 40 and index 35 to 50",
    };
    const auto eng = engine();
    for (const char* q : queries) {
        const auto full = eng.select(q);
        ASSERT_TRUE(full.ok()) << q;
        for (const std::uint64_t limit : {0u, 1u, 5u, 10u, 13u, 36u, 1000u}) {
            const auto got = eng.select_until(q, limit);
            ASSERT_TRUE(got.ok()) << q;
            EXPECT_EQ(*got, cut(*full, limit)) << q << " until " << limit;
        }
    }
    // Failures are the same.
    for (const char* q : {"type x", "index 1 to b", "element o and resname"}) {
        const auto full = eng.select(q);
        const auto got = eng.select_until(q, 10);
        ASSERT_FALSE(full.ok());
        ASSERT_FALSE(got.ok()) << q;
        EXPECT_EQ(got.error().message, full.error().message);
    }
}

TEST(Selection, RangesOfAnySizeStopAtTheLimit) {
    // Ranges found by fuzzing the analyses: each once allocated every number
    // it names before the caller's check refused the first out of bounds.
    const Case cases[] = {
        {"index 0 to 400000000", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"index 0 to 3000000000", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"index 0 to 18446744073709551615", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"index 7:18446744073709551615", {7, 8, 9, 10}},
        {"index 4000000000 to 4000000005", {4000000000}},
        // A conjunction filters the range before anything is cut: the first
        // number kept beyond the atoms is the one reported.
        {"index 0 to 400000000 and index 500 3", {3, 500}},
        {"index 0 to 4000000000 and index 3000000000:3000000002", {3000000000}},
        {"index 0 to 18446744073709551615 and not element h", {0, 3, 4, 5, 6, 8, 9}},
        {"index 0 to 18446744073709551615 and index 5 to 18446744073709551615 and index 8:9", {8}},
        {"index 0 to 3000000000 and element xe", {}},
    };
    const auto eng = engine();
    for (const auto& c : cases) {
        const auto got = eng.select_until(c.query, 10);
        ASSERT_TRUE(got.ok()) << c.query << ": " << got.error().message;
        EXPECT_EQ(*got, c.expected) << c.query;
    }
    const auto pair = eng.select_pair_until("index 0 to 3000000000 with index 2:4000000000", 10);
    ASSERT_TRUE(pair.ok());
    EXPECT_EQ(pair->first, (Selection{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(pair->second, (Selection{2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(Selection, ChainsOfNotAreCountedNotFollowed) {
    // "not " * 20000 + "O" once overflowed the stack (one call per keyword)
    // and copied the rest of the query at every level.
    const auto eng = engine();
    const auto odd = *eng.select("not element h");
    const auto even = *eng.select("not not element h");
    for (const std::size_t n : {1u, 2u, 3u, 4u, 5u, 20000u, 20001u, 400000u, 400001u}) {
        const std::string q = repeated("not ", n) + "element h";
        const auto got = eng.select(q);
        ASSERT_TRUE(got.ok()) << n;
        EXPECT_EQ(*got, n % 2 ? odd : even) << n;
    }
    // The finding's own query, and variations in spacing and case.
    EXPECT_EQ(*eng.select(repeated("not ", 20000) + "O"), *eng.select("not not O"));
    EXPECT_EQ(*eng.select(repeated("NOT \t ", 999) + "o"), *eng.select("not o"));
    // A chain with no test after it is refused at its last keyword; a
    // failure of the test is passed on.
    EXPECT_EQ(eng.select(repeated("not ", 10) + "not").error().message, "'not' at 41 has no test after it");
    EXPECT_EQ(eng.select(repeated("not ", 20000)).error().message, "'not' at 79997 has no test after it");
    const auto failed = eng.select(repeated("not ", 30001) + "type x");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "invalid digit found in string");
    // Chains in every part of a conjunction and of a pair.
    const std::string chain = repeated("not ", 50000);
    EXPECT_EQ(*eng.select(chain + "element h and " + chain + "not resname sol"), (Selection{7}));
    const auto pair = eng.select_pair(chain + "o with " + chain + "not h");
    ASSERT_TRUE(pair.ok());
    EXPECT_EQ(pair->first, (Selection{0, 6}));
    EXPECT_EQ(pair->second, (Selection{0, 3, 4, 5, 6, 8, 9}));
}

TEST(Selection, NegationComparesByTheIndexFieldEvenWithRepeats) {
    // Two atoms share an index: the complement of the complement is every
    // atom whose index is in the inner selection.
    SelectionEngine eng({{"O", "A", 4, 0}, {"H", "A", 4, 0}, {"H", "A", 2, 0}, {"C", "A", 9, 0}});
    EXPECT_EQ(*eng.select("not element h"), (Selection{9}));
    EXPECT_EQ(*eng.select("not not element h"), (Selection{4, 4, 2}));
    EXPECT_EQ(*eng.select("not not not element h"), (Selection{9}));
    EXPECT_EQ(*eng.select("not index 3 to 5"), (Selection{2, 9}));
    EXPECT_EQ(*eng.select("not not index 3 to 5"), (Selection{4, 4}));
    EXPECT_EQ(*eng.select("not not not not index 3 to 18446744073709551615"), (Selection{4, 4, 9}));
}

// ---- "or", parentheses and refusals ----

TEST(Selection, OrAndParenthesesWithTheUsualPrecedence) {
    // not > and > or, as in MDAnalysis; "a or b" keeps a as it is, then the
    // numbers of b that are not in a, in b's order.
    const Case cases[] = {
        {"element O or element H", {0, 6, 1, 2, 7}},
        {"element H or element O", {1, 2, 7, 0, 6}},
        {"O OR H", {0, 6, 1, 2, 7}},
        {"element O or element H and resname SOL", {0, 6, 1, 2}},    // O or (H and SOL)
        {"(element O or element H) and resname SOL", {0, 1, 2}},
        {"resname SOL and element H or element O", {1, 2, 0, 6}},    // (SOL and H) or O
        {"resname SOL and (element H or element O)", {0, 1, 2}},
        {"not element H or element O", {0, 3, 4, 5, 6, 8, 9}},      // (not H) or O
        {"not (element H or element O)", {3, 4, 5, 8, 9}},
        {"not (not (element H))", {1, 2, 7}},
        {"((((element cl))))", {5}},
        {"(element O)", {0, 6}},
        {"( element O )", {0, 6}},
        {"(O)or(H)", {0, 6, 1, 2, 7}},
        {"resname sol and (element O)", {0}},
        {"resname water and (element O)", {}},  // no such residue: empty, not refused
        {"element O or element O", {0, 6}},
        {"element O or element H or resname ion", {0, 6, 1, 2, 7, 5, 9}},
        {"type 2 or not type 2 and resname wat", {5, 9, 3, 4}},
        {"index 7 3 or index 3 1", {7, 3, 1}},
        {"index 1 1 or index 2 2", {1, 1, 2, 2}},
        {"index 5 to 8 or index 2 to 10", {5, 6, 7, 8, 2, 3, 4, 9, 10}},
        {"index 0:3 or index 10 to 12 and not element h", {0, 1, 2}},
        {"(index 0:3 or index 10 to 12) and not element h", {0}},  // "not" ranges over the atoms
        {"(index 0:3 or index 10 to 12) and not index 1", {0, 2}},
        {"index 7 3 x 5 or element cl", {7, 3, 5}},  // 5 is already there
        {"not element h and not element o or element ow", {3, 4, 5, 8, 9}},
        {"(resname sol or resname lig) and not (element h or type 1)", {0, 6}},
    };
    const auto eng = engine();
    for (const auto& c : cases) {
        const auto got = eng.select(c.query);
        ASSERT_TRUE(got.ok()) << "query: " << c.query << ": " << got.error().message;
        EXPECT_EQ(*got, c.expected) << "query: " << c.query;
    }
}

TEST(Selection, EveryMistakeIsRefusedWithItsPosition) {
    // Positions count characters from 1 in the query as given.
    const std::pair<std::string, std::string> cases[] = {
        // Words the language does not know.
        {"elemnt O", "unknown keyword 'elemnt' at 1; did you mean 'element'?"},
        {"elemnt", "unknown keyword 'elemnt' at 1; did you mean 'element'?"},
        {"elemnt (O)", "unknown keyword 'elemnt' at 1; did you mean 'element'?"},
        {"  ELEMNET o", "unknown keyword 'ELEMNET' at 3; did you mean 'element'?"},
        {"resnme SOL", "unknown keyword 'resnme' at 1; did you mean 'resname'?"},
        {"tpye 1", "unknown keyword 'tpye' at 1; did you mean 'type'?"},
        {"indx 3", "unknown keyword 'indx' at 1; did you mean 'index'?"},
        {"nott O", "unknown keyword 'nott' at 1; did you mean 'not'?"},
        {"element O and nott H", "unknown keyword 'nott' at 15; did you mean 'not'?"},
        {"name OW",
         "unknown keyword 'name' at 1; the keywords are element, resname, residue, type, index, not, and, or, with"},
        {"resid 1",
         "unknown keyword 'resid' at 1; the keywords are element, resname, residue, type, index, not, and, or, with"},
        {"O H", "unknown keyword 'O' at 1; the keywords are element, resname, residue, type, index, not, and, or, with"},
        {"\xC3\xA9l\xC3\xA9ment O",  // é counts as one character
         "unknown keyword '\xC3\xA9l\xC3\xA9ment' at 1; the keywords are element, resname, residue, type, index, "
         "not, and, or, with"},
        {"\xC3\xA9 and elemnt O", "unknown keyword 'elemnt' at 7; did you mean 'element'?"},
        // Words after a complete test.
        {"element O extra", "unexpected 'extra' at 11 after a complete test; join tests with 'and' or 'or'"},
        {"element O adn element H", "unexpected 'adn' at 11 after a complete test; did you mean 'and'?"},
        {"element O not element H",
         "unexpected keyword 'not' at 11 after a complete test; join tests with 'and' or 'or'"},
        {"element Na Cl", "unexpected 'Cl' at 12 after a complete test; join tests with 'and' or 'or'"},
        {"type 1 2", "unexpected '2' at 8 after a complete test; join tests with 'and' or 'or'"},
        {"(element O) (element H)", "unexpected '(' at 13 after a complete test; join tests with 'and' or 'or'"},
        {"(element O) H", "unexpected 'H' at 13 after a complete test; join tests with 'and' or 'or'"},
        {"element O(H)", "unexpected '(' at 10 after a complete test; join tests with 'and' or 'or'"},
        // Index forms.
        {"index 1 2 element O", "keyword 'element' at 11 inside an index list; join tests with 'and' or 'or'"},
        {"index 1 not 2", "keyword 'not' at 9 inside an index list; join tests with 'and' or 'or'"},
        {"index 1 2 adn 3", "unknown word 'adn' at 11 in an index list; did you mean 'and'?"},
        {"index 1 to", "'to' at 9 has no number after it"},
        {"index 1 2 to 5", "unexpected '2' at 9; an index range is written 'index N to M'"},
        {"index 1 to 3 4", "unexpected '4' at 14 after a complete test; join tests with 'and' or 'or'"},
        {"index 1:3 4", "unexpected '4' at 11 after a complete test; join tests with 'and' or 'or'"},
        // Operators without an operand.
        {"not", "'not' at 1 has no test after it"},
        {"not not", "'not' at 5 has no test after it"},
        {"element O and", "'and' at 11 has no test after it"},
        {"element O or", "'or' at 11 has no test after it"},
        {"element O or ", "'or' at 11 has no test after it"},
        {"and element O", "'and' at 1 has no test before it"},
        {"or element O", "'or' at 1 has no test before it"},
        {"element O and and element H", "'and' at 11 has no test after it"},
        {"element O and or element H", "'and' at 11 has no test after it"},
        {"element O and not", "'not' at 15 has no test after it"},
        {"not and O", "'not' at 1 has no test after it"},
        {"(and O)", "'and' at 2 has no test before it"},
        {"(O and)", "'and' at 4 has no test after it"},
        {"O and not )", "'not' at 7 has no test after it"},
        // "with" in a single query.
        {"element O with", "'with' at 11 pairs two groups, but this query selects one group"},
        {"element O with element H", "'with' at 11 pairs two groups, but this query selects one group"},
        {"with", "'with' at 1 pairs two groups, but this query selects one group"},
        {"(O with H)", "'with' at 4 pairs two groups, but this query selects one group"},
        // Parentheses.
        {"(element O", "unbalanced '(' at 1: no ')' closes it"},
        {"((element O)", "unbalanced '(' at 1: no ')' closes it"},
        {"element O and (H or (O)", "unbalanced '(' at 15: no ')' closes it"},
        {"(", "unbalanced '(' at 1: no ')' closes it"},
        {"element O)", "unbalanced ')' at 10: no '(' opens it"},
        {"(element O))", "unbalanced ')' at 12: no '(' opens it"},
        {")", "unbalanced ')' at 1: no '(' opens it"},
        {") O (", "unbalanced ')' at 1: no '(' opens it"},
        {"()", "empty parentheses at 1"},
        {"O or ( )", "empty parentheses at 6"},
        {"not ()", "empty parentheses at 5"},
        // Empty queries.
        {"", "empty query at 1: nothing to select"},
        {"   ", "empty query at 1: nothing to select"},
        {"\xC2\xA0", "empty query at 1: nothing to select"},
    };
    const auto eng = engine();
    for (const auto& [query, message] : cases) {
        const auto got = eng.select(query);
        ASSERT_FALSE(got.ok()) << "query: " << query;
        EXPECT_EQ(got.error().message, message) << "query: " << query;
        // The analyses' cut selection refuses the same way.
        const auto until = eng.select_until(query, 10);
        ASSERT_FALSE(until.ok()) << "query: " << query;
        EXPECT_EQ(until.error().message, message) << "query: " << query;
    }
}

TEST(Selection, WordsThatAreNamesStayNames) {
    // A word on its own is an element name, as it always was: short words
    // and words far from every keyword, whatever they match.
    const Case cases[] = {
        {"Ow", {3}}, {"K", {9}}, {"all", {}}, {"water", {}}, {"to", {}}, {"3", {}}, {"elem", {}},
        {"not water", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"element element", {}},  // a name after "element" may be any word but an operator
        {"resname type", {}},
        {"element not", {}},
        {"index 7 - + 3 99999999999999999999 5 x", {7, 3, 5}},  // an index list skips such words
        {"index 10 : 12", {10, 12}},
        {"index 1 ab 2", {1, 2}},  // short words are not taken for misspelt keywords
    };
    const auto eng = engine();
    for (const auto& c : cases) {
        const auto got = eng.select(c.query);
        ASSERT_TRUE(got.ok()) << "query: " << c.query << ": " << got.error().message;
        EXPECT_EQ(*got, c.expected) << "query: " << c.query;
    }
}

TEST(Selection, PairQueriesRefuseMisplacedSeparators) {
    const std::pair<std::string, std::string> cases[] = {
        {"element O with", "nothing after 'with' at 11; a pair query needs a group on each side"},
        {"element O with   ", "nothing after 'with' at 11; a pair query needs a group on each side"},
        {"with element O", "nothing before 'with' at 1; a pair query needs a group on each side"},
        {"with", "nothing before 'with' at 1; a pair query needs a group on each side"},
        {"element O WITH", "nothing after 'WITH' at 11; a pair query needs a group on each side"},
        {"-element H", "nothing before '-' at 1; a pair query needs a group on each side"},
        {"element O -", "nothing after '-' at 11; a pair query needs a group on each side"},
        {"element O-", "nothing after '-' at 10; a pair query needs a group on each side"},
        {"(element O with element H)",
         "'with' at 12 stands inside parentheses; it can only join two whole queries"},
        {"element O with element H with type 1",
         "'with' at 26 cannot stand here: the pair query is already split at 'with' at 11"},
        {"O-with", "'with' at 3 cannot stand here: the pair query is already split at '-' at 2"},
        {"element O or element H with elemnt O", "unknown keyword 'elemnt' at 29; did you mean 'element'?"},
        {"elemnt O with element H", "unknown keyword 'elemnt' at 1; did you mean 'element'?"},
        {"element O with (element H", "unbalanced '(' at 16: no ')' closes it"},
        {"element O with element H)", "unbalanced ')' at 25: no '(' opens it"},
        {"(element O with element H", "'with' at 12 stands inside parentheses; it can only join two whole queries"},
        {"element O) with element H", "unbalanced ')' at 10: no '(' opens it"},
        {"element O or with element H", "'or' at 11 has no test after it"},
        {"element O - or H", "'or' at 13 has no test before it"},
        {"", "empty query at 1: nothing to select"},
        {"\xC3\xA9\xC3\xA9 with", "nothing after 'with' at 4; a pair query needs a group on each side"},
        {"\xE2\x84\xAA-elemnt o", "unknown keyword 'elemnt' at 3; did you mean 'element'?"},
    };
    const auto eng = engine();
    for (const auto& [query, message] : cases) {
        const auto got = eng.select_pair(query);
        ASSERT_FALSE(got.ok()) << "query: " << query;
        EXPECT_EQ(got.error().message, message) << "query: " << query;
        const auto until = eng.select_pair_until(query, 10);
        ASSERT_FALSE(until.ok()) << "query: " << query;
        EXPECT_EQ(until.error().message, message) << "query: " << query;
    }
}

TEST(Selection, PairQueriesWithOrAndParentheses) {
    struct PairCase {
        std::string query;
        Selection a, b;
    };
    const PairCase cases[] = {
        // Once read as "element O with element O": the "or" and all after it dropped.
        {"element O or element H with element O", {0, 6, 1, 2, 7}, {0, 6}},
        {"(element O) with (element H)", {0, 6}, {1, 2, 7}},
        {"(O or H) and resname sol with resname ion or resname wat", {0, 1, 2}, {5, 9, 3, 4}},
        {"element O\twith\telement H", {0, 6}, {1, 2, 7}},  // any white space around "with"
        {"(element O)with(element H)", {0, 6}, {1, 2, 7}},
        {"(element O or element H)-resname sol", {0, 6, 1, 2, 7}, {0, 1, 2}},
        {"not (element h) - element h", {0, 3, 4, 5, 6, 8, 9}, {1, 2, 7}},
        {"element O or element H", {0, 6, 1, 2, 7}, {0, 6, 1, 2, 7}},
    };
    const auto eng = engine();
    for (const auto& c : cases) {
        const auto got = eng.select_pair(c.query);
        ASSERT_TRUE(got.ok()) << "query: " << c.query << ": " << got.error().message;
        EXPECT_EQ(got->first, c.a) << "query: " << c.query;
        EXPECT_EQ(got->second, c.b) << "query: " << c.query;
    }
}

TEST(Selection, PairSidesAsWritten) {
    const auto sides = split_pair_query("  Element O or H  WITH (resname SOL) ");
    ASSERT_TRUE(sides.ok());
    EXPECT_TRUE(sides->paired);
    EXPECT_EQ(sides->first, "Element O or H");
    EXPECT_EQ(sides->second, "(resname SOL)");
    const auto hyphen = split_pair_query("element O - element H");
    ASSERT_TRUE(hyphen.ok());
    EXPECT_EQ(hyphen->first, "element O");
    EXPECT_EQ(hyphen->second, "element H");
    const auto single = split_pair_query(" element O ");
    ASSERT_TRUE(single.ok());
    EXPECT_FALSE(single->paired);
    EXPECT_EQ(single->first, "element O");
    EXPECT_EQ(split_pair_query("element O with").error().message,
              "nothing after 'with' at 11; a pair query needs a group on each side");
}

TEST(Selection, NestingIsBoundedAndChainsStayFlat) {
    const auto eng = engine();
    const auto nested = [](std::size_t depth, std::string_view inner) {
        return repeated("(", depth) + std::string(inner) + repeated(")", depth);
    };
    EXPECT_EQ(*eng.select(nested(kMaxSelectionDepth, "element o")), (Selection{0, 6}));
    EXPECT_EQ(*eng.select(nested(kMaxSelectionDepth - 1, "not (element o)") + " or h"),
              (Selection{1, 2, 3, 4, 5, 7, 8, 9}));
    EXPECT_EQ(eng.select(nested(kMaxSelectionDepth + 1, "o")).error().message,
              "parentheses nested deeper than 100 levels at 101");
    // Deep nesting is refused at the first parenthesis past the bound, however
    // deep the query goes and whether or not it closes.
    for (const std::size_t depth : {101u, 1000u, 100000u, 1000000u}) {
        EXPECT_EQ(eng.select(nested(depth, "o")).error().message, "parentheses nested deeper than 100 levels at 101")
            << depth;
        EXPECT_EQ(eng.select(repeated("(", depth)).error().message,
                  "parentheses nested deeper than 100 levels at 101")
            << depth;
        EXPECT_EQ(eng.select(repeated("not (", depth) + "o").error().message,
                  "parentheses nested deeper than 100 levels at 505")
            << depth;
        const auto pair = eng.select_pair("o with " + nested(depth, "h"));
        EXPECT_EQ(pair.error().message, "parentheses nested deeper than 100 levels at 108") << depth;
    }
    // Long chains of "and" and "or" are loops, not recursion.
    EXPECT_EQ(*eng.select(repeated("element o or ", 200000) + "element h"), (Selection{0, 6, 1, 2, 7}));
    EXPECT_EQ(*eng.select(repeated("not element h and ", 200000) + "element o"), (Selection{0, 6}));
    EXPECT_EQ(*eng.select(repeated("(o) or ", 100000) + "(((cl)))"), (Selection{0, 6, 5}));
}

TEST(Selection, UntilALimitWithOrAndParentheses) {
    const char* const queries[] = {
        "index 12 3 or index 0 to 5",
        "index 0 to 30 or element h",
        "(index 40 9 or index 5:8) and not element h",
        "element h or index 30 to 40 or index 2",
        "not (index 0 to 4 or element cl) or index 11",
    };
    const auto eng = engine();
    for (const char* q : queries) {
        const auto full = eng.select(q);
        ASSERT_TRUE(full.ok()) << q;
        for (const std::uint64_t limit : {0u, 1u, 5u, 10u, 13u, 36u, 1000u}) {
            const auto got = eng.select_until(q, limit);
            ASSERT_TRUE(got.ok()) << q;
            EXPECT_EQ(*got, cut(*full, limit)) << q << " until " << limit;
        }
    }
    // An "or" of huge ranges is worked out as ranges.
    const auto huge = eng.select_until("index 5 to 18446744073709551615 or index 0 to 18446744073709551615", 10);
    ASSERT_TRUE(huge.ok());
    EXPECT_EQ(*huge, (Selection{5, 6, 7, 8, 9, 10}));
    const auto rest = eng.select_until("index 5 to 9 or index 0 to 18446744073709551615", 10);
    EXPECT_EQ(*rest, (Selection{5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 10}));
}
