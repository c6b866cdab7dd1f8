#pragma once
// Display formatters of numbers, sizes, durations and times. They take what a
// hosted answer holds in a member (a number, a numeric text, a date text or
// nothing: JSON null) and never fail on it. No text follows the locale.
#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

#include <bq_core/json.h>

namespace bq_api {

using bq_core::Json;

// Whole number with thousands commas: -1234567 gives "-1,234,567", 1234.5
// gives "1,235", -0.4 gives "-0"; a text that is no number comes back as it
// is; null gives "".
QString bqInt(const Json& value);

// Fixed `digits` decimals for 1e-4 <= |x| < 1e7 and zero, else exponent form
// with digits - 1 mantissa decimals (0.00001234 at 4 gives "1.234e-5").
QString bqNum(const Json& value, int digits);

// x * 100 with `digits` decimals and "%": 0.1234 gives "12.34%".
QString bqPct(const Json& fraction, int digits = 2);

// Counts with k, M or B and three significant digits: 12345 gives "12.3k",
// 2000000 gives "2M"; below 10000 as bqInt. A value that would round up to
// 1000 of a unit is shown in the next unit (999500 gives "1M").
QString bqCompactInt(double x);

// Sizes in B, KB, MB, GB or TB (powers of 1024): 1536 gives "1.5 KB".
QString bqBytes(const Json& value);

// Durations in seconds: "250 ms", "12.3 s", "2 min 5 s", "1.5 h".
QString bqDur(const Json& seconds);

// A time point: micros since the epoch, and whether it is a UTC time (numbers
// and texts with a zone) or a local one (texts without a zone).
struct BqTime {
    std::int64_t micros = 0;
    bool utc = true;
    bool operator==(const BqTime&) const = default;
};

// A number is whole milliseconds since the epoch (UTC); a text is ISO 8601
// (date, optional time after "T" or a blank, optional fraction and zone).
std::optional<BqTime> bqDate(const Json& value);

// "Mar 7, 2025" in the time's own zone; "" when there is no time.
QString bqDay(const Json& value);
// "Mar 7, 2025, 09:05" in local time; "" for null, the value's own text when
// it gives no time.
QString bqWhen(const Json& value);
// "09:05" today, "Mar 7 09:05" this year, "Mar 7, 2024" otherwise (local).
QString bqShortWhen(const Json& value);
// "just now", "5 min ago", "2 h ago", "3 d ago".
QString bqAgo(const Json& value);

// Linear interpolation between closest ranks (p within 0..1); none for an
// empty list.
std::optional<double> bqPercentile(std::vector<double> values, double p);

// "07" for 7, "12" for 12.
QString _two(std::int64_t n);

namespace detail {
// The clock-reading forms with an explicit "now" (micros since the epoch).
QString bqShortWhenAt(const Json& value, std::int64_t nowMicros);
QString bqAgoAt(const Json& value, std::int64_t nowMicros);
}  // namespace detail

}  // namespace bq_api
