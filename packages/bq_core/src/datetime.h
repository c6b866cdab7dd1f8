#pragma once
// Time points, civil dates, ISO-8601 texts and zone conversions.
//
// Time points are counts since 1970-01-01T00:00:00Z in the proleptic
// Gregorian calendar without leap seconds: int64 microseconds where the
// fraction matters, int64 milliseconds elsewhere. QDateTime keeps only
// milliseconds, so it is used for zone offsets alone.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <QTimeZone>

namespace bq_core {

inline constexpr std::int64_t kMicrosPerMilli = 1000;
inline constexpr std::int64_t kMicrosPerSecond = 1000000;
inline constexpr std::int64_t kMicrosPerDay = 86400 * kMicrosPerSecond;

// Division and remainder rounding toward minus infinity (b > 0):
// floorDiv(-1, 1000) is -1, floorMod(-1, 1000) is 999.
constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
constexpr std::int64_t floorMod(std::int64_t a, std::int64_t b) { return a - floorDiv(a, b) * b; }

// ---- Civil dates ---------------------------------------------------------

struct CivilDate {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

bool isLeapYear(std::int64_t year);
// 28..31; 0 for a month outside 1..12.
int daysInMonth(std::int64_t year, int month);

// Days since 1970-01-01 of a proleptic Gregorian date (year 0 is 1 BC);
// month and day are not checked. Exact for years within +-2^31.
std::int64_t daysFromCivil(std::int64_t year, int month, int day);
// The date of a day count; inverse of daysFromCivil for |days| < 7.8e11.
CivilDate civilFromDays(std::int64_t days);
// 0 = Sunday .. 6 = Saturday.
int weekdayFromDays(std::int64_t days);

// "Jan" .. "Dec" for 1..12, "" otherwise.
std::string_view monthAbbrev(int month);

// ---- Date and time fields ------------------------------------------------

struct DateTimeFields {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;  // 0..999999
    friend bool operator==(const DateTimeFields&, const DateTimeFields&) = default;
};

// Every field within its range (day within its month, second <= 59).
bool isValid(const DateTimeFields& f);

// UTC fields of a time point.
DateTimeFields fieldsFromMicros(std::int64_t micros);
DateTimeFields fieldsFromMillis(std::int64_t millis);
// The time point of fields read as UTC; nullopt when a field is out of range
// or the time point does not fit in int64 microseconds.
std::optional<std::int64_t> microsFromFields(const DateTimeFields& f);

// Milliseconds of a microsecond time point, rounded toward minus infinity.
constexpr std::int64_t millisFromMicros(std::int64_t micros) { return floorDiv(micros, kMicrosPerMilli); }
// nullopt when the product overflows.
std::optional<std::int64_t> microsFromMillis(std::int64_t millis);

// ---- ISO-8601 texts -------------------------------------------------------

// yyyy-mm-ddThh:mm:ss.mmmZ, with three more digits (the microseconds) before
// the Z when they are not zero: 2024-03-10T07:30:00.000Z,
// 2024-03-10T07:30:00.000250Z. Years outside 0..9999 are written with a sign
// and six digits (-000001-12-31T...).
std::string isoUtcFromMicros(std::int64_t micros);
std::string isoUtcFromMillis(std::int64_t millis);

// A parsed ISO-8601 text, as written.
struct IsoDateTime {
    DateTimeFields fields;               // the clock reading of the text
    std::optional<int> offsetSeconds;    // nullopt when the text has no zone
    bool hasTime = false;                // false for a date alone
};

// Parses, with nothing before or after:
//   date        yyyy-mm-dd, or a sign and six year digits (+012345-01-01)
//   date-time   date, "T" (or "t" or one blank), hh:mm[:ss[.fraction]]
//   zone        after a time only: "Z" (or "z"), +hh:mm, +hhmm, +hh (or -)
// The fraction has one or more digits; digits beyond the sixth (below a
// microsecond) are dropped, not rounded. Every field is range-checked
// (2023-02-29 and 24:00 are refused, and so is a leap second 60).
std::optional<IsoDateTime> parseIsoDateTime(std::string_view text);

// How a text without a zone is read.
enum class NoZone {
    Utc,    // as UTC
    Local,  // as the machine's local time (see utcMicrosFromZoned)
};

// The time point of an ISO-8601 text; nullopt when it does not parse or does
// not fit.
std::optional<std::int64_t> parseIsoMicros(std::string_view text, NoZone noZone = NoZone::Utc);
std::optional<std::int64_t> parseIsoMillis(std::string_view text, NoZone noZone = NoZone::Utc);

// ---- Zones ---------------------------------------------------------------

// A clock reading in a zone with the zone's offset from UTC at that instant
// (local = UTC + offsetSeconds; -18000 for US-Eastern standard time).
struct ZonedFields {
    DateTimeFields fields;
    int offsetSeconds = 0;
};

// The zone's clock at a UTC time point.
ZonedFields zonedFromUtcMicros(const QTimeZone& zone, std::int64_t micros);

// Which instant a repeated clock reading (the hour a daylight-saving end
// passes twice) denotes.
enum class RepeatedTime { Earlier, Later };

// The UTC time point of a clock reading in a zone. A reading that occurs twice
// is resolved by `repeated` (by default the earlier instant, still on daylight
// time). A reading that the zone skips (the hour a daylight-saving start
// jumps over) is read with the offset in force before the jump, which moves it
// forward by the jump: 2024-03-10 02:30 in New York is 07:30Z, that is 03:30
// daylight time. nullopt for invalid fields or out of range.
std::optional<std::int64_t> utcMicrosFromZoned(const QTimeZone& zone, const DateTimeFields& local,
                                               RepeatedTime repeated = RepeatedTime::Earlier);

// US-Eastern time, "America/New_York" (the zone of US listed options).
const QTimeZone& easternZone();
ZonedFields easternFromUtcMicros(std::int64_t micros);
ZonedFields easternFromUtcMillis(std::int64_t millis);
std::optional<std::int64_t> utcMicrosFromEastern(const DateTimeFields& local,
                                                 RepeatedTime repeated = RepeatedTime::Earlier);
std::optional<std::int64_t> utcMillisFromEastern(const DateTimeFields& local,
                                                 RepeatedTime repeated = RepeatedTime::Earlier);

// The machine's zone (QTimeZone::systemTimeZone(), read on every call).
ZonedFields localFromUtcMicros(std::int64_t micros);
std::optional<std::int64_t> utcMicrosFromLocal(const DateTimeFields& local,
                                               RepeatedTime repeated = RepeatedTime::Earlier);

}  // namespace bq_core
