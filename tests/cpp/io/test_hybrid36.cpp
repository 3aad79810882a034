#include <gtest/gtest.h>

#include "io/hybrid36.hpp"

using namespace zelt;

namespace {

struct Case {
    std::int64_t value;
    int width;
    const char* text;
};

// The published hybrid-36 sequence: decimal while it fits, then upper-case
// base 36 from A0000, then lower case from a0000.
const Case cases[] = {
    {0, 5, "    0"},      {1, 5, "    1"},      {99999, 5, "99999"},  {100000, 5, "A0000"},
    {100001, 5, "A0001"}, {100035, 5, "A000Z"}, {100036, 5, "A0010"}, {43770015, 5, "ZZZZZ"},
    {43770016, 5, "a0000"}, {87440031, 5, "zzzzz"}, {9999, 4, "9999"},  {10000, 4, "A000"},
    {1223055, 4, "ZZZZ"}, {1223056, 4, "a000"},   {2436111, 4, "zzzz"},
};

TEST(Hybrid36, EncodesAndDecodesTheSequence) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hybrid36::encode(c.value, c.width), std::string(c.text));
        EXPECT_EQ(hybrid36::decode(c.text, c.width), c.value);
    }
    EXPECT_EQ(hybrid36::max_value(5), 87440031);
    EXPECT_EQ(hybrid36::max_value(4), 2436111);
}

TEST(Hybrid36, EveryNumberRoundTripsAcrossTheCaseBoundaries) {
    for (const std::int64_t start : {std::int64_t{99990}, std::int64_t{43770000}}) {
        for (std::int64_t v = start; v < start + 40; ++v) {
            const auto text = hybrid36::encode(v, 5);
            ASSERT_TRUE(text);
            ASSERT_EQ(text->size(), 5u);
            EXPECT_EQ(hybrid36::decode(*text, 5), v);
        }
    }
}

TEST(Hybrid36, RefusesWhatItCannotHold) {
    EXPECT_FALSE(hybrid36::encode(-1, 5));
    EXPECT_FALSE(hybrid36::encode(87440032, 5));
    for (const char* bad : {"", "     ", "A000", "Aa000", "A00!0", "12x45", "--1"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(hybrid36::decode(bad, 5));
    }
    // Decimal text may carry a sign and blanks.
    EXPECT_EQ(hybrid36::decode("   -3", 5), -3);
    EXPECT_EQ(hybrid36::decode(" 12  ", 5), 12);
}

}  // namespace
