/*
 * Checks the text helpers on their edge cases: doubles written in shortest form or with fixed
 * decimals, times written and parsed as ISO text, and broken UTF-8 repaired. Times are
 * microseconds since 1970, dates are days since 1970.
 */
#include <bq_data/detail_text.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace bq::data::detail;

TEST(Text, ShortestDoubles) {
    struct C { double v; const char* t; };
    // Plain notation holds from 1e-6 up to below 1e21, and whole numbers keep a ".0".
    for (const C& c : std::vector<C>{{3.0, "3.0"}, {0.1, "0.1"}, {1234.5, "1234.5"}, {1e21, "1e+21"}, {1.5e-7, "1.5e-7"},
                                     {0.0, "0.0"}, {-0.0, "-0.0"}, {NAN, "NaN"}, {HUGE_VAL, "Infinity"},
                                     {-HUGE_VAL, "-Infinity"}, {1e-6, "0.000001"}, {123456789012345680000.0, "123456789012345680000.0"},
                                     {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e+308"}})
        EXPECT_EQ(doubleText(c.v), c.t);
}

TEST(Text, FixedDecimalsRoundTheExactValue) {
    struct C { double v; int d; const char* t; };
    // Rounding looks at the stored binary value: 0.125 is an exact tie and goes away from zero,
    // while 2.675 is stored slightly lower and gives 2.67. A result of zero loses its minus sign.
    for (const C& c : std::vector<C>{{0.125, 2, "0.13"}, {2.675, 2, "2.67"}, {-0.125, 2, "-0.13"}, {0.25, 4, "0.2500"},
                                     {5800, 2, "5800.00"}, {0.5, 0, "1"}, {-0.001, 2, "0.00"}, {9.995, 2, "9.99"},
                                     {999.995, 2, "1000.00"}, {1e22, 1, "10000000000000000000000.0"}})
        EXPECT_EQ(fixedText(c.v, c.d), c.t) << c.v;
}

TEST(Text, IsoTimes) {
    EXPECT_EQ(isoText(1'774'017'000'000'000LL), "2026-03-20T14:30:00.000Z");
    EXPECT_EQ(isoText(1'774'017'000'000'250LL), "2026-03-20T14:30:00.000250Z");
    EXPECT_EQ(isoText(-1), "1969-12-31T23:59:59.999999Z");
    EXPECT_EQ(isoText(INT64_MAX), "+294247-01-10T04:00:54.775807Z");
    EXPECT_EQ(isoText(INT64_MIN), "-290308-12-21T19:59:05.224192Z");
    // Year 0 exists in this count, so the microsecond before it falls in year -1.
    EXPECT_EQ(isoText(-62'167'219'200'000'001LL), "-000001-12-31T23:59:59.999999Z");
    EXPECT_EQ(dateText(20532), "2026-03-20");
    auto p = parseIso("2026-03-20T16:30:00,5+02:00");
    ASSERT_TRUE(p);
    EXPECT_EQ(*utcMicros(*p, true), 1'774'017'000'500'000LL);
    EXPECT_FALSE(parseIso("2026-13-01"));
    EXPECT_FALSE(parseIso("2026-03-20T25:00"));
}

TEST(Text, Utf8Repair) {
    EXPECT_EQ(utf8Valid("caf\xC3\xA9"), "caf\xC3\xA9");
    // The literal is split because \xFFb would be read as one hex escape.
    EXPECT_EQ(utf8Valid("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(utf8Valid("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a lone surrogate
    // A sequence cut short yields one replacement character, not one per byte.
    EXPECT_EQ(utf8Valid("\xE2\x82"), "\xEF\xBF\xBD");
}
