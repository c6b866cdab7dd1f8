/*
 * Pins the exact text that the bq_api formatters give for numbers, shares, sizes, durations and
 * times. The number tests walk tables of inputs and expected texts, so one loop covers numbers,
 * numeric text, other text and null. Functions that depend on the clock are reached through detail
 * variants that take "now", which keeps their results fixed.
 */
#include <gtest/gtest.h>

#include <bq_api/format.h>
#include <bq_core/datetime.h>

using namespace bq_api;

namespace {
const Json kNull = nullptr;
}

TEST(Format, Int) {
    // Halves round away from zero (2.5 gives 3), and a negative value that rounds to zero keeps
    // its sign: -0.4 gives -0.
    const std::pair<Json, const char*> cases[] = {
        {-1234567, "-1,234,567"}, {999, "999"}, {1234.5, "1,235"}, {-0.4, "-0"}, {"1234", "1,234"},
        {"n/a", "n/a"},           {0, "0"},     {kNull, ""},       {1000, "1,000"}, {2.5, "3"},
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(bqInt(v).toStdString(), want) << v.dump();
}

TEST(Format, Num) {
    // The int counts decimals in plain notation but significant digits in exponent form:
    // 0.00001234 with 4 gives 1.234e-5. 1.005 ends as 1.00 because its double lies just below
    // 1.005, while 0.125 is an exact half and goes up.
    const std::tuple<Json, int, const char*> cases[] = {
        {"", 2, ""},          {"abc", 2, "abc"},        {0.00005, 2, "5.0e-5"},   {0, 4, "0.0000"},
        {0.00001234, 4, "1.234e-5"}, {12345678, 2, "1.2e+7"}, {1.005, 2, "1.00"}, {0.125, 2, "0.13"},
        {-3.14159, 3, "-3.142"}, {"2.5", 1, "2.5"},    {kNull, 2, ""},           {0.0001, 2, "0.00"},
        {9999999.9, 1, "9999999.9"}, {-1e8, 3, "-1.00e+8"},
    };
    for (const auto& [v, d, want] : cases) EXPECT_EQ(bqNum(v, d).toStdString(), want) << v.dump() << " " << d;
    EXPECT_EQ(bqNum(std::numeric_limits<double>::infinity(), 2), "");
}

TEST(Format, PctAndCompact) {
    EXPECT_EQ(bqPct(0.1234), "12.34%");
    EXPECT_EQ(bqPct(0.1234, 1), "12.3%");
    EXPECT_EQ(bqPct(0.5), "50.00%");
    EXPECT_EQ(bqPct(kNull), "");
    EXPECT_EQ(bqPct(std::nan("")), "");
    // Rounding can move a value to the next unit: 999500 would read 1000k, so it becomes 1M. B is
    // the last unit, hence 1,000B.
    const std::pair<double, const char*> compact[] = {
        {12345, "12.3k"}, {10000, "10k"},   {100000, "100k"}, {120000, "120k"}, {1500000, "1.5M"},
        {2000000, "2M"},  {2.5e8, "250M"},  {-45600, "-45.6k"}, {9999, "9,999"}, {999, "999"},
        {1000000, "1M"},  {123456789, "123M"}, {999500, "1M"}, {999.6e6, "1B"}, {1e12, "1,000B"},
    };
    for (const auto& [v, want] : compact) EXPECT_EQ(bqCompactInt(v).toStdString(), want) << v;
}

TEST(Format, BytesAndDur) {
    const std::pair<Json, const char*> bytes[] = {
        {512, "512 B"}, {1536, "1.5 KB"}, {1048576, "1.0 MB"}, {3 * std::pow(1024.0, 5), "3072.0 TB"},
        {0, ""},        {1023, "1023 B"}, {1024, "1.0 KB"},    {"2048", "2.0 KB"}, {kNull, ""}, {"x", ""}, {-5, ""},
    };
    for (const auto& [v, want] : bytes) EXPECT_EQ(bqBytes(v).toStdString(), want) << v.dump();
    // Anything below one second is shown in milliseconds, negative values included: -2 gives -2000
    // ms.
    const std::pair<Json, const char*> durs[] = {
        {0.25, "250 ms"}, {12.34, "12.3 s"}, {5400, "1.5 h"}, {125, "2 min 5 s"}, {0.0004, "0 ms"},
        {60, "1 min 0 s"}, {3600, "1.0 h"}, {"abc", ""},     {kNull, ""},        {-2, "-2000 ms"},
    };
    for (const auto& [v, want] : durs) EXPECT_EQ(bqDur(v).toStdString(), want) << v.dump();
}

TEST(Format, DateAndDay) {
    EXPECT_EQ(bqDay(0), "Jan 1, 1970");
    EXPECT_EQ(bqDay("2025-03-07"), "Mar 7, 2025");
    EXPECT_EQ(bqDay("2025-03-07T23:30:00-05:00"), "Mar 8, 2025");  // UTC of a zoned text
    EXPECT_EQ(bqDay("2025-03-07 23:30:00.5"), "Mar 7, 2025");      // local text keeps its date
    EXPECT_EQ(bqDay("soon"), "");
    EXPECT_EQ(bqDate(1900.7)->micros, 1900000);  // whole milliseconds
    EXPECT_TRUE(bqDate("2025-03-07T09:05:00Z")->utc);
    EXPECT_FALSE(bqDate("2025-03-07T09:05:00")->utc);
    EXPECT_FALSE(bqDate(kNull).has_value());
    EXPECT_EQ(bqWhen("2025-03-07T09:05"), "Mar 7, 2025, 09:05");  // local in, local out
    EXPECT_EQ(bqWhen("soon"), "soon");
    EXPECT_EQ(bqWhen(kNull), "");
    // The expected hour and minute come from this machine's zone, so the check holds wherever the
    // test runs.
    const auto local0 = bq_core::localFromUtcMicros(0).fields;
    EXPECT_TRUE(bqWhen(0).endsWith(_two(local0.hour) + ":" + _two(local0.minute)));
}

TEST(Format, AgoAndShortWhen) {
    // Noon is parsed as local time because the zoneless texts below are local too; otherwise "same
    // day" would depend on the machine's zone.
    const std::int64_t now = *bq_core::parseIsoMicros("2025-06-15T12:00:00", bq_core::NoZone::Local);
    const auto ago = [&](std::int64_t seconds) {
        return detail::bqAgoAt(Json(double((now - seconds * 1000000) / 1000)), now).toStdString();
    };
    EXPECT_EQ(ago(59), "just now");
    EXPECT_EQ(ago(-3600), "just now");
    EXPECT_EQ(ago(61), "1 min ago");
    EXPECT_EQ(ago(3600), "1 h ago");
    EXPECT_EQ(ago(25 * 3600), "1 d ago");
    EXPECT_EQ(detail::bqAgoAt("nope", now), "");
    EXPECT_EQ(detail::bqShortWhenAt("2025-06-15T09:05:00", now), "09:05");
    EXPECT_EQ(detail::bqShortWhenAt("2025-03-07T09:05:00", now), "Mar 7 09:05");
    EXPECT_EQ(detail::bqShortWhenAt("2024-06-15T09:05:00", now), "Jun 15, 2024");
    EXPECT_EQ(detail::bqShortWhenAt(kNull, now), "");
}

TEST(Format, PercentileAndTwo) {
    // The input is sorted first, then interpolated at p * (n - 1): 0.5 * 3 = 1.5 lies halfway
    // between 2 and 3. For the twenty values, 0.95 * 19 = 18.05 gives 19.05.
    EXPECT_DOUBLE_EQ(*bqPercentile({4, 1, 3, 2}, 0.5), 2.5);
    EXPECT_FALSE(bqPercentile({}, 0.5).has_value());
    std::vector<double> twenty;
    for (int i = 1; i <= 20; ++i) twenty.push_back(i);
    EXPECT_DOUBLE_EQ(*bqPercentile(twenty, 0.95), 19.05);
    EXPECT_DOUBLE_EQ(*bqPercentile({5}, 1.0), 5);
    EXPECT_EQ(_two(7), "07");
    EXPECT_EQ(_two(12), "12");
}
