#pragma once
// Number, time and UTF-8 texts used by the data files.
// Stand-in until bq_core provides them; this file then moves to bq_core.
#include <bq_data/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bq::data::detail {

// Shortest text that reads back to the same double: positional with at least
// one decimal for 1e-6 <= |x| < 1e21 (3.0, 0.1), exponent form otherwise
// (1e+21, 1.5e-7); 0.0, -0.0, NaN, Infinity, -Infinity.
std::string doubleText(double x);
// Appends doubleText(x) to out without a temporary.
void appendDouble(std::string& out, double x);
// Exactly `decimals` decimals, the exact binary value rounded with ties away from zero.
std::string fixedText(double x, int decimals);

// Days since 1970-01-01 of a proleptic Gregorian date; month and day may lie
// outside their ranges and are carried over.
std::int64_t daysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d);
struct Civil {
    std::int64_t year;
    int month, day;
};
Civil civilFromDays(std::int64_t days);

// yyyy-mm-ddThh:mm:ss.mmmZ, with three more digits when the microseconds are
// not zero; years outside 0..9999 with a sign and six digits.
std::string isoText(std::int64_t micros);
// yyyy-mm-dd of a day count.
std::string dateText(std::int64_t days);

// An ISO-8601 date or date-time as written: year (4 digits, or a sign and up to
// 6), month and day with optional "-", optionally "T" or a blank and hh,
// [:]mm, [:]ss with a fraction after "." or ","; zone "Z" or +-hh[:mm],
// optionally after a blank. Fields are range checked.
struct IsoParts {
    std::int64_t year = 0;
    int month = 1, day = 1, hour = 0, minute = 0, second = 0;
    std::int64_t fractionMicros = 0;  // the fraction of a second, truncated to microseconds
    bool hasTime = false;
    std::optional<int> zoneMinutes;  // offset east of UTC, when a zone is written
};
std::optional<IsoParts> parseIso(std::string_view text);
// Microseconds since the epoch of the parts read as UTC (zone ignored), or
// nothing when the instant lies outside +-8.64e15 ms.
std::optional<std::int64_t> utcMicros(const IsoParts& p, bool withFraction);

// The bytes as UTF-8 with every malformed sequence replaced by U+FFFD.
std::string utf8Valid(std::string_view bytes);
void appendUtf8(std::string& out, char32_t c);

// White space as the texts of the data files know it.
inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
std::string_view trim(std::string_view s);
std::string upper(std::string_view s);
std::string lower(std::string_view s);

}  // namespace bq::data::detail
