/*
 * Converts between time points, civil date fields, ISO-8601 texts and zone clocks. Everything
 * meets at a day count: time points are split by floor division into a day and a time within it,
 * and the civil-date arithmetic turns that day into year, month and day or back. The text
 * functions and the zone functions are layers over these field conversions, with Qt asked just for
 * UTC offsets. Input that does not parse or does not fit comes back as nullopt, not as an
 * exception. Apart from the cached Eastern zone there is no shared state, so calls need no
 * particular order.
 */
#include "datetime.h"

#include <QDateTime>

#include <algorithm>
#include <climits>

namespace bq_core {

// The remainders are only compared with zero, so negative years work although % keeps their sign:
// 1900 is not a leap year, while 2000 and -400 are.
bool isLeapYear(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month check also guards the table index.
int daysInMonth(std::int64_t year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Howard Hinnant's days_from_civil and civil_from_days, eras of 400 years
// with floor division so that negative years and days are exact.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
    // The year is counted from March, so January and February belong to the year before and the
    // leap day falls at the very end, where it shifts no later month.
    y -= m <= 2;
    const std::int64_t era = floorDiv(y, 400);
    const std::int64_t yoe = y - era * 400;                                         // [0, 399]
    // Months from March (0) to February (11) start at day (153 * mp + 2) / 5, that is 0, 31, 61,
    // 92 and so on. For 2024-03-10 this gives doy 9, then doe 24 * 365 + 6 - 0 + 9 = 8775 in era
    // 5.
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;       // [0, 365]
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;                 // [0, 146096]
    // 719468 is the number of days from 0000-03-01 to 1970-01-01. Continuing the example, 5 *
    // 146097 + 8775 - 719468 = 19792.
    return era * 146097 + doe - 719468;
}

CivilDate civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = floorDiv(z, 146097);
    const std::int64_t doe = z - era * 146097;                                      // [0, 146096]
    // Takes the leap days out before dividing by 365. The last term matters on the final day of an
    // era: for doe 146096 it makes 145999 / 365 = 399, where 146000 would give year 400, outside
    // the era.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365; // [0, 399]
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);               // [0, 365]
    const std::int64_t mp = (5 * doy + 2) / 153;                                    // [0, 11]
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February move back to the following calendar year, undoing the shift made in
    // daysFromCivil.
    const std::int64_t y = yoe + era * 400 + (m <= 2);
    return {static_cast<int>(y), m, d};
}

// Day 0 was a Thursday, hence the 4. The floor modulo keeps earlier days in range: day -1 gives 3,
// a Wednesday.
int weekdayFromDays(std::int64_t days) { return static_cast<int>(floorMod(days + 4, 7)); }

std::string_view monthAbbrev(int month) {
    static constexpr std::string_view kNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return month >= 1 && month <= 12 ? kNames[month - 1] : std::string_view();
}

// The month is tested before daysInMonth is asked, and the day limit depends on the year, so
// February 29 passes in leap years only.
bool isValid(const DateTimeFields& f) {
    return f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= daysInMonth(f.year, f.month) && f.hour >= 0 &&
           f.hour <= 23 && f.minute >= 0 && f.minute <= 59 && f.second >= 0 && f.second <= 59 &&
           f.microsecond >= 0 && f.microsecond <= 999999;
}

DateTimeFields fieldsFromMicros(std::int64_t micros) {
    const std::int64_t days = floorDiv(micros, kMicrosPerDay);
    // A floor modulo: days * kMicrosPerDay overflows at the extremes.
    std::int64_t inDay = micros % kMicrosPerDay;
    // For -1 microsecond the remainder is -1 and becomes the last microsecond of the day, matching
    // the day -1 that floorDiv gave.
    if (inDay < 0) inDay += kMicrosPerDay;
    const CivilDate date = civilFromDays(days);
    const std::int64_t secs = inDay / kMicrosPerSecond;
    return {date.year,
            date.month,
            date.day,
            static_cast<int>(secs / 3600),
            static_cast<int>(secs / 60 % 60),
            static_cast<int>(secs % 60),
            static_cast<int>(inDay % kMicrosPerSecond)};
}

// The microsecond field made here is a multiple of 1000, so isoUtcFromMillis prints three fraction
// digits.
DateTimeFields fieldsFromMillis(std::int64_t millis) {
    // Through days first: every millisecond count has civil fields, while its
    // microseconds may not fit in int64.
    const std::int64_t days = floorDiv(millis, 86400000);
    const std::int64_t inDay = millis - days * 86400000;
    const CivilDate date = civilFromDays(days);
    const std::int64_t secs = inDay / 1000;
    return {date.year,
            date.month,
            date.day,
            static_cast<int>(secs / 3600),
            static_cast<int>(secs / 60 % 60),
            static_cast<int>(secs % 60),
            static_cast<int>(inDay % 1000) * 1000};
}

// Fields are checked first because daysFromCivil accepts any month and day. Int64 microseconds
// reach roughly 292,000 years either side of 1970, so a valid date in year 300000 still ends as
// nullopt at the multiplication.
std::optional<std::int64_t> microsFromFields(const DateTimeFields& f) {
    if (!isValid(f)) return std::nullopt;
    const std::int64_t days = daysFromCivil(f.year, f.month, f.day);
    const std::int64_t inDay =
        (static_cast<std::int64_t>(f.hour) * 3600 + f.minute * 60 + f.second) * kMicrosPerSecond + f.microsecond;
    std::int64_t r;
    if (__builtin_mul_overflow(days, kMicrosPerDay, &r) || __builtin_add_overflow(r, inDay, &r)) return std::nullopt;
    return r;
}

std::optional<std::int64_t> microsFromMillis(std::int64_t millis) {
    std::int64_t r;
    if (__builtin_mul_overflow(millis, kMicrosPerMilli, &r)) return std::nullopt;
    return r;
}

namespace {

// Fills from the right, padding with zeros, and returns the position after the last digit. The
// value must not be negative, and digits beyond the width would be lost, so the caller picks a
// width that is large enough.
char* putDigits(char* o, std::int64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) {
        o[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    return o + width;
}

}  // namespace

namespace {

std::string isoFromFields(const DateTimeFields& f) {
    char buf[48];
    char* o = buf;
    if (f.year >= 0 && f.year <= 9999) {
        o = putDigits(o, f.year, 4);
    } else {
        *o++ = f.year < 0 ? '-' : '+';
        // Widened before the sign is changed, since the lowest int has no positive counterpart in
        // int. Its ten digits are also the reason for the wider form in the next step.
        const std::int64_t y = f.year < 0 ? -static_cast<std::int64_t>(f.year) : f.year;
        o = putDigits(o, y, y > 999999 ? 10 : 6);
    }
    *o++ = '-';
    o = putDigits(o, f.month, 2);
    *o++ = '-';
    o = putDigits(o, f.day, 2);
    *o++ = 'T';
    o = putDigits(o, f.hour, 2);
    *o++ = ':';
    o = putDigits(o, f.minute, 2);
    *o++ = ':';
    o = putDigits(o, f.second, 2);
    *o++ = '.';
    o = putDigits(o, f.microsecond / 1000, 3);
    // 7250 microseconds print as 007 and then 250, while 7000 print as 007 alone.
    if (f.microsecond % 1000 != 0) o = putDigits(o, f.microsecond % 1000, 3);
    *o++ = 'Z';
    return std::string(buf, o);
}

}  // namespace

std::string isoUtcFromMicros(std::int64_t micros) { return isoFromFields(fieldsFromMicros(micros)); }

std::string isoUtcFromMillis(std::int64_t millis) { return isoFromFields(fieldsFromMillis(millis)); }

namespace {

// A reading position over the text. At the end peek gives a zero character, so eat simply fails
// there, and digits checks the remaining length before it reads. A failed eat or digits leaves the
// position where it was.
struct Cursor {
    std::string_view s;
    std::size_t i = 0;
    bool done() const { return i >= s.size(); }
    char peek() const { return done() ? '\0' : s[i]; }
    bool eat(char c) {
        if (peek() != c) return false;
        ++i;
        return true;
    }
    // Exactly n digits.
    bool digits(int n, int& out) {
        if (i + static_cast<std::size_t>(n) > s.size()) return false;
        int v = 0;
        for (int k = 0; k < n; ++k) {
            const char c = s[i + static_cast<std::size_t>(k)];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        i += static_cast<std::size_t>(n);
        out = v;
        return true;
    }
};

}  // namespace

std::optional<IsoDateTime> parseIsoDateTime(std::string_view text) {
    Cursor c{text};
    IsoDateTime r;
    DateTimeFields& f = r.fields;
    // A leading sign selects the six-digit year; without one exactly four digits are required.
    if (c.peek() == '+' || c.peek() == '-') {
        const bool neg = c.peek() == '-';
        ++c.i;
        if (!c.digits(6, f.year)) return std::nullopt;
        if (neg) f.year = -f.year;
    } else if (!c.digits(4, f.year)) {
        return std::nullopt;
    }
    if (!c.eat('-') || !c.digits(2, f.month) || !c.eat('-') || !c.digits(2, f.day)) return std::nullopt;
    if (!c.done()) {
        const char sep = c.peek();
        // A zone directly after a date is refused here, because Z and the signs are not
        // separators.
        if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
        ++c.i;
        if (!c.digits(2, f.hour) || !c.eat(':') || !c.digits(2, f.minute)) return std::nullopt;
        r.hasTime = true;
        if (c.eat(':')) {
            if (!c.digits(2, f.second)) return std::nullopt;
            if (c.eat('.')) {
                int count = 0;
                int us = 0;
                while (!c.done() && c.peek() >= '0' && c.peek() <= '9') {
                    // Only six digits are accumulated, which keeps the value below one million
                    // however long the fraction is. The rest are still consumed, so that a zone
                    // can follow.
                    if (count < 6) us = us * 10 + (c.peek() - '0');
                    ++count;
                    ++c.i;
                }
                if (count == 0) return std::nullopt;
                // Scales a short fraction up to microseconds: .25 gives 25 with count 2, and four
                // more factors of ten make 250000.
                for (int k = count; k < 6; ++k) us *= 10;
                f.microsecond = us;
            }
        }
        if (!c.done()) {
            const char z = c.peek();
            if (z == 'Z' || z == 'z') {
                ++c.i;
                r.offsetSeconds = 0;
            } else if (z == '+' || z == '-') {
                ++c.i;
                int oh = 0, om = 0;
                if (!c.digits(2, oh)) return std::nullopt;
                if (!c.done()) {
                    // The colon is optional, so the result of eat is ignored: +05:30 and +0530
                    // read alike, and -05:30 gives -19800 seconds.
                    c.eat(':');
                    if (!c.digits(2, om)) return std::nullopt;
                }
                if (oh > 23 || om > 59) return std::nullopt;
                const int off = (oh * 60 + om) * 60;
                r.offsetSeconds = z == '-' ? -off : off;
            } else {
                return std::nullopt;
            }
        }
    }
    // Leftover characters and out-of-range fields are both caught here, since the steps above
    // check only the shape of the date and time.
    if (!c.done() || !isValid(f)) return std::nullopt;
    return r;
}

std::optional<std::int64_t> parseIsoMicros(std::string_view text, NoZone noZone) {
    const auto p = parseIsoDateTime(text);
    if (!p) return std::nullopt;
    // A zone written in the text wins over noZone; the local zone is used only when the text has
    // none.
    if (!p->offsetSeconds && noZone == NoZone::Local) return utcMicrosFromLocal(p->fields);
    const auto local = microsFromFields(p->fields);
    if (!local) return std::nullopt;
    std::int64_t r;
    // UTC is the clock reading minus its offset: 10:00+02:00 is 08:00Z.
    if (__builtin_sub_overflow(*local, static_cast<std::int64_t>(p->offsetSeconds.value_or(0)) * kMicrosPerSecond, &r))
        return std::nullopt;
    return r;
}

// Goes through microseconds, so a text beyond their range is refused even where its milliseconds
// would fit.
std::optional<std::int64_t> parseIsoMillis(std::string_view text, NoZone noZone) {
    const auto us = parseIsoMicros(text, noZone);
    if (!us) return std::nullopt;
    return millisFromMicros(*us);
}

namespace {

// Flooring to milliseconds keeps an instant one microsecond before a transition on the earlier
// side of it.
int offsetAt(const QTimeZone& zone, std::int64_t micros) {
    return zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(millisFromMicros(micros), QTimeZone::utc()));
}

}  // namespace

ZonedFields zonedFromUtcMicros(const QTimeZone& zone, std::int64_t micros) {
    const int off = offsetAt(zone, micros);
    std::int64_t wall;
    // Near the ends of int64 the wall clock is held at the limit instead of wrapping round; the
    // offset returned is still the zone's own.
    if (__builtin_add_overflow(micros, static_cast<std::int64_t>(off) * kMicrosPerSecond, &wall))
        wall = micros < 0 ? INT64_MIN : INT64_MAX;
    return {fieldsFromMicros(wall), off};
}

std::optional<std::int64_t> utcMicrosFromZoned(const QTimeZone& zone, const DateTimeFields& local,
                                               RepeatedTime repeated) {
    const auto wall = microsFromFields(local);
    if (!wall) return std::nullopt;
    const std::int64_t L = *wall;
    if (L < INT64_MIN / 2 || L > INT64_MAX / 2) return std::nullopt;  // keeps the day steps below in range
    // Offsets a day before and a day after bracket any one transition.
    const std::int64_t before = offsetAt(zone, L - kMicrosPerDay) * kMicrosPerSecond;
    const std::int64_t after = offsetAt(zone, L + kMicrosPerDay) * kMicrosPerSecond;
    const std::int64_t u1 = L - before;
    const std::int64_t u2 = L - after;
    // A candidate is real only if the zone has the assumed offset at that very instant. For New
    // York at 01:30 on 2024-11-03 the offsets are -4 and -5 hours, and both 05:30Z and 06:30Z
    // pass, so the reading is repeated. At 02:30 on 2024-03-10 neither 07:30Z nor 06:30Z passes,
    // so it was skipped.
    const bool ok1 = offsetAt(zone, u1) * kMicrosPerSecond == before;
    const bool ok2 = offsetAt(zone, u2) * kMicrosPerSecond == after;
    if (ok1 && ok2 && u1 != u2)
        return repeated == RepeatedTime::Earlier ? std::min(u1, u2) : std::max(u1, u2);
    if (ok1) return u1;
    if (ok2) return u2;
    // Skipped reading: the offset in force before the jump.
    return u1;
}

const QTimeZone& easternZone() {
    // Built once per thread on first use. The reference belongs to the calling thread and must not
    // outlive it.
    thread_local const QTimeZone zone(QByteArrayLiteral("America/New_York"));
    return zone;
}

ZonedFields easternFromUtcMicros(std::int64_t micros) { return zonedFromUtcMicros(easternZone(), micros); }

ZonedFields easternFromUtcMillis(std::int64_t millis) {
    const auto us = microsFromMillis(millis);
    if (us) return easternFromUtcMicros(*us);
    // Reached when the count does not fit in microseconds; the offset is then looked up and added
    // in milliseconds.
    const int off = easternZone().offsetFromUtc(QDateTime::fromMSecsSinceEpoch(millis, QTimeZone::utc()));
    return {fieldsFromMillis(millis + static_cast<std::int64_t>(off) * 1000), off};
}

std::optional<std::int64_t> utcMicrosFromEastern(const DateTimeFields& local, RepeatedTime repeated) {
    return utcMicrosFromZoned(easternZone(), local, repeated);
}

std::optional<std::int64_t> utcMillisFromEastern(const DateTimeFields& local, RepeatedTime repeated) {
    const auto us = utcMicrosFromEastern(local, repeated);
    if (!us) return std::nullopt;
    return millisFromMicros(*us);
}

ZonedFields localFromUtcMicros(std::int64_t micros) {
    return zonedFromUtcMicros(QTimeZone::systemTimeZone(), micros);
}

std::optional<std::int64_t> utcMicrosFromLocal(const DateTimeFields& local, RepeatedTime repeated) {
    return utcMicrosFromZoned(QTimeZone::systemTimeZone(), local, repeated);
}

}  // namespace bq_core
