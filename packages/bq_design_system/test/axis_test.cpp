/*
 * Checks the axis helpers: where ticks fall, how numbers are shortened to labels and how times are
 * written. Most cases are tables of inputs with exact expected results, and the rest probe the
 * edges: empty and reversed ranges, NaN, infinity and steps too small for a double. The expected
 * texts and ticks are the contract, so a change in rounding shows up here.
 */
#include <bq_design_system/axis.h>

#include <bq_core/datetime.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include "kit_test_support.h"

namespace {

using namespace bq::kit_test;


// The count is a target, not a limit: 0 to 1 with count 4 yields five ticks. Ticks stay inside the
// range, so 0 to 17 stops at 15. An empty or reversed range gives just its low end.
TEST(Axis, ValueAxisTicks) {
    struct Case {
        double lo, hi;
        int count;
        std::vector<double> want;
    };
    for (const Case& c : std::vector<Case>{{0, 17, 4, {0, 5, 10, 15}},
                                           {0, 1, 4, {0, 0.25, 0.5, 0.75, 1}},
                                           {3, 3, 4, {3}},
                                           {5, 2, 4, {5}},
                                           {0, 450, 4, {0, 200, 400}},
                                           {-5, -1, 4, {-5, -4, -3, -2, -1}}})
        EXPECT_EQ(bqAxisTicks(c.lo, c.hi, c.count), c.want) << c.lo << " " << c.hi;
}

TEST(Axis, NiceTicks) {
    EXPECT_EQ(niceTicks(0, 100), (std::vector<double>{0, 20, 40, 60, 80, 100}));
    // Unlike bqAxisTicks(), an empty range is widened by 1 on both sides.
    EXPECT_EQ(niceTicks(5, 5), (std::vector<double>{4, 4.5, 5, 5.5, 6}));
    // Starts at the first multiple of the step inside the range, -2, and ends at the last, 6.
    EXPECT_EQ(niceTicks(-3.2, 7.9, 8), (std::vector<double>{-2, 0, 2, 4, 6}));
    // Running sums: the fourth value carries the sum's rounding.
    const auto run = niceTicks(0, 1, 6);
    // Stops the test here on a wrong size, since the next line indexes the list.
    ASSERT_EQ(run.size(), 6u);
    // Compared exactly on purpose: 0.2 + 0.2 + 0.2 is not the double written 0.6.
    EXPECT_EQ(run[3], 0.6000000000000001);
    EXPECT_TRUE(niceTicks(kNaN, 1).empty());
    EXPECT_TRUE(niceTicks(0, kInf).empty());
}

TEST(Axis, TicksFinishWhereTheStepIsBelowThePrecision) {
    // 1e17 + 4 is 1e17 again: the running sum would never pass hi.
    const auto ticks = niceTicks(1e17, 1e17 + 16);
    EXPECT_FALSE(ticks.empty());
    // Bounds the length only; which ticks come out is left open.
    EXPECT_LT(ticks.size(), 10u);
    EXPECT_LT(bqAxisTicks(1e17, 1e17 + 16, 4).size(), 10u);
}

TEST(Axis, AxisNumberTexts) {
    struct Case {
        double x;
        const char* want;
    };
    // Negative zero loses its sign. Only an exact zero prints as "0", while 0.0004 keeps two
    // decimals.
    for (const Case& c : std::vector<Case>{{0, "0"},
                                           {-0.0, "0"},
                                           {12345, "12k"},
                                           {150.4, "150"},
                                           {1.5, "1.5"},
                                           {2, "2"},
                                           {-1.25, "-1.25"},
                                           {0.25, "0.25"},
                                           {0.0004, "0.00"},
                                           {0.1234567, "0.1235"},
                                           {kNaN, "—"}})
        EXPECT_EQ(bqAxisNum(c.x), QString::fromUtf8(c.want)) << c.x;
}

TEST(Axis, CompactTexts) {
    struct Case {
        double x;
        const char* want;
    };
    // In a unit, values under ten keep one decimal and larger ones none: 1234 gives 1.2k, 12345
    // gives 12k. 0.125 is exact in binary, so it is a true tie.
    for (const Case& c : std::vector<Case>{{1234, "1.2k"},
                                           {12345, "12k"},
                                           {-12345, "-12k"},
                                           {2.5e9, "2.5B"},
                                           {4.5e10, "45B"},
                                           {2.5e6, "2.5M"},
                                           {3.14159, "3.14"},
                                           {12.5, "12.5"},
                                           {7, "7"},
                                           {250, "250"},
                                           {-0.5, "-0.50"},
                                           {0.125, "0.13"},  // a tie goes away from zero
                                           {kNaN, "—"},
                                           {-kInf, "—"}})
        EXPECT_EQ(bqCompact(c.x), QString::fromUtf8(c.want)) << c.x;
}

TEST(Axis, LocalTimeTexts) {
    // Built from local time, so the expected texts hold in whatever time zone the test runs.
    const auto micros = bq_core::utcMicrosFromLocal({.year = 2026, .month = 3, .day = 7, .hour = 9, .minute = 5});
    ASSERT_TRUE(micros);
    const double ms = static_cast<double>(*micros / 1000);
    EXPECT_EQ(fmtDay(ms), QStringLiteral("Mar 7"));
    EXPECT_EQ(fmtTime(ms), QStringLiteral("Mar 7 09:05"));
    EXPECT_EQ(fmtTime(ms - 0.5), QStringLiteral("Mar 7 09:05"));  // rounded to the whole millisecond
    // Rounds to 1 ms before 09:05, and the minutes are cut off, not rounded.
    EXPECT_EQ(fmtTime(ms - 0.6), QStringLiteral("Mar 7 09:04"));
    EXPECT_EQ(fmtTime(kNaN), QString());
    // Finite, but far beyond any date, so the text is empty as it is for NaN.
    EXPECT_EQ(fmtDay(1e300), QString());
}

}  // namespace
