/*
 * Turns loosely typed JSON values into short display texts. Number formatters first read the value
 * as a double, then choose a unit or notation from its size and leave the digits to bq_core. Time
 * formatters first resolve the value to microseconds since the epoch, then split that into
 * calendar fields, or take its distance from now. A value that cannot be read gives an empty text
 * or its own text, depending on the formatter. Nothing is kept between calls; only the two
 * clock-reading forms depend on when they run.
 */
#include "format.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <bq_core/datetime.h>
#include <bq_core/number_text.h>

namespace bq_api {

namespace {

using bq_core::MinusSign;

QString q(const std::string& s) { return QString::fromStdString(s); }

// The text form of a loosely typed value: a string as it is, anything else as
// its JSON text; null is the empty text.
std::string textOf(const Json& v) {
    if (v.is_null()) return {};
    if (v.is_string()) return v.get<std::string>();
    return v.dump();
}

// The value as a double: a number as it is, anything else parsed from its
// text form.
std::optional<double> numberOf(const Json& v) {
    if (v.is_number()) return v.get<double>();
    return bq_core::parseDouble(textOf(v));
}

std::int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Drops trailing zeros of a fraction: "12.30" gives "12.3" and "2.00" gives "2". Without a point
// the text is left alone, or "100" would shrink to "1"; in exponent form the last zeros may belong
// to the exponent.
std::string stripFraction(std::string s) {
    if (s.find('.') == std::string::npos || s.find('e') != std::string::npos) return s;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

std::string monthDay(const bq_core::DateTimeFields& f) {
    return std::string(bq_core::monthAbbrev(f.month)) + " " + std::to_string(f.day);
}

std::string hourMinute(const bq_core::DateTimeFields& f) {
    return _two(f.hour).toStdString() + ":" + _two(f.minute).toStdString();
}

bq_core::DateTimeFields localFields(const BqTime& t) { return bq_core::localFromUtcMicros(t.micros).fields; }

}  // namespace

// Only 0 to 9 are padded; a negative number keeps its plain text.
QString _two(std::int64_t n) {
    const std::string s = std::to_string(n);
    return q(n >= 0 && n < 10 ? "0" + s : s);
}

QString bqInt(const Json& value) {
    if (value.is_null()) return {};
    const std::optional<double> x = numberOf(value);
    if (!x) return q(textOf(value));
    if (!std::isfinite(*x)) return {};
    return q(bq_core::groupDigits(bq_core::fixedText(*x, 0, MinusSign::WhenNegative)));
}

QString bqNum(const Json& value, int digits) {
    if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) return {};
    const std::optional<double> x = numberOf(value);
    if (!x) return q(textOf(value));
    if (!std::isfinite(*x)) return {};
    // The exponent form asks for digits - 1 decimals, which must not go below zero.
    digits = std::max(digits, 1);
    const double a = std::fabs(*x);
    // Zero is named apart because it fails the lower bound. 12345678 at 4 digits is past the upper
    // one and gets the mantissa 1.235.
    if (*x == 0 || (a >= 1e-4 && a < 1e7)) return q(bq_core::fixedText(*x, digits, MinusSign::WhenNegative));
    return q(bq_core::exponentialText(*x, digits - 1, MinusSign::WhenNegative));
}

QString bqPct(const Json& fraction, int digits) {
    if (fraction.is_null()) return {};
    const std::optional<double> x = numberOf(fraction);
    // Unlike bqInt and bqNum, a text that is no number gives an empty result here.
    if (!x || !std::isfinite(*x)) return {};
    return q(bq_core::fixedText(*x * 100, digits, MinusSign::WhenNegative) + "%");
}

QString bqCompactInt(double x) {
    if (!std::isfinite(x)) return {};
    static constexpr struct { double scale; const char* unit; } kUnits[] = {{1e3, "k"}, {1e6, "M"}, {1e9, "B"}};
    const double a = std::fabs(x);
    // Picks the starting unit; -1 means below 10000 and plain digits.
    int u = a >= 1e9 ? 2 : a >= 1e6 ? 1 : a >= 10000 ? 0 : -1;
    if (u < 0) return bqInt(x);
    for (; u < 3; ++u) {
        // Three digits that round up to 1000 come back in exponent form, the sign to try the next
        // unit. 999950000 is 999.95 in M, which rounds to 1000, so it goes on to 0.99995 in B and
        // ends as "1B".
        const std::string t = bq_core::precisionText(x / kUnits[u].scale, 3);
        if (t.find('e') == std::string::npos || u == 2) {
            // B has no unit above it, so larger values are grouped: 1234567890000 gives "1,235B".
            if (t.find('e') != std::string::npos)  // 999.5 billion and up: whole billions
                return q(bq_core::groupDigits(bq_core::fixedText(x / 1e9, 0)) + "B");
            return q(stripFraction(t) + kUnits[u].unit);
        }
    }
    return {};
}

QString bqBytes(const Json& value) {
    const std::optional<double> parsed = numberOf(value);
    // Zero and negative sizes are shown as nothing, not as "0 B".
    if (!parsed || !std::isfinite(*parsed) || *parsed <= 0) return {};
    static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
    double v = *parsed;
    int n = 0;
    // Stops at TB, so bigger sizes keep a growing number: 5 * 1024^5 bytes gives "5120.0 TB".
    while (v >= 1024 && n < 4) {
        v /= 1024;
        ++n;
    }
    return q(bq_core::fixedText(v, n == 0 ? 0 : 1) + " " + kUnits[n]);
}

QString bqDur(const Json& seconds) {
    const std::optional<double> parsed = numberOf(seconds);
    if (!parsed || !std::isfinite(*parsed)) return {};
    const double s = *parsed;
    if (s < 1) return q(bq_core::fixedText(s * 1000, 0) + " ms");
    if (s < 60) return q(bq_core::fixedText(s, 1) + " s");
    if (s >= 3600) return q(bq_core::fixedText(s / 3600, 1) + " h");
    // Only 60 up to below 3600 seconds get here: 754 splits into 12 minutes and 34 seconds.
    return q(bq_core::fixedText(std::floor(s / 60), 0) + " min " + bq_core::fixedText(std::fmod(s, 60), 0) + " s");
}

std::optional<BqTime> bqDate(const Json& value) {
    if (value.is_null()) return std::nullopt;
    if (value.is_number()) {
        const double d = value.get<double>();
        // The bound comes before the cast because converting a double outside the int64 range is
        // undefined.
        if (!std::isfinite(d) || std::fabs(d) > 9e15) return std::nullopt;
        const auto micros = bq_core::microsFromMillis(static_cast<std::int64_t>(std::trunc(d)));
        if (!micros) return std::nullopt;
        return BqTime{*micros, true};
    }
    const std::string text = textOf(value);
    // The first parse only tells whether the text names a zone; the second turns it into an
    // instant, reading a text without a zone as local time. Numeric texts take this path too, not
    // the milliseconds one.
    const auto parsed = bq_core::parseIsoDateTime(text);
    if (!parsed) return std::nullopt;
    const bool zoned = parsed->offsetSeconds.has_value();
    const auto micros = bq_core::parseIsoMicros(text, bq_core::NoZone::Local);
    if (!micros) return std::nullopt;
    return BqTime{*micros, zoned};
}

QString bqDay(const Json& value) {
    const auto t = bqDate(value);
    if (!t) return {};
    // A zoned time shows its UTC day, a zoneless one its local day, so a plain date is not shifted
    // by the offset from UTC.
    const bq_core::DateTimeFields f = t->utc ? bq_core::fieldsFromMicros(t->micros) : localFields(*t);
    return q(monthDay(f) + ", " + std::to_string(f.year));
}

QString bqWhen(const Json& value) {
    const auto t = bqDate(value);
    if (!t) return q(textOf(value));
    const bq_core::DateTimeFields f = localFields(*t);
    return q(monthDay(f) + ", " + std::to_string(f.year) + ", " + hourMinute(f));
}

QString detail::bqShortWhenAt(const Json& value, std::int64_t now) {
    const auto t = bqDate(value);
    if (!t) return {};
    const bq_core::DateTimeFields f = localFields(*t);
    const bq_core::DateTimeFields n = bq_core::localFromUtcMicros(now).fields;
    // Compares calendar days, not 24 hours: ten minutes after midnight, a time from 23:50 already
    // shows its date.
    if (f.year == n.year && f.month == n.month && f.day == n.day) return q(hourMinute(f));
    if (f.year == n.year) return q(monthDay(f) + " " + hourMinute(f));
    return q(monthDay(f) + ", " + std::to_string(f.year));
}

QString detail::bqAgoAt(const Json& value, std::int64_t now) {
    const auto t = bqDate(value);
    if (!t) return {};
    // Times ahead of now give a negative count and read "just now". Units are rounded down: 7199
    // seconds is "1 h ago".
    const std::int64_t seconds = (now - t->micros) / bq_core::kMicrosPerSecond;
    if (seconds < 60) return QStringLiteral("just now");
    if (seconds >= 86400) return q(std::to_string(seconds / 86400) + " d ago");
    if (seconds >= 3600) return q(std::to_string(seconds / 3600) + " h ago");
    return q(std::to_string(seconds / 60) + " min ago");
}

QString bqShortWhen(const Json& value) { return detail::bqShortWhenAt(value, nowMicros()); }
QString bqAgo(const Json& value) { return detail::bqAgoAt(value, nowMicros()); }

// Takes the list by value because it sorts it. The values must hold no NaN, which std::sort cannot
// order, and p outside 0..1 would index past the list.
std::optional<double> bqPercentile(std::vector<double> values, double p) {
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    const double x = static_cast<double>(values.size() - 1) * p;
    const auto lo = static_cast<std::size_t>(std::floor(x));
    const auto hi = static_cast<std::size_t>(std::ceil(x));
    // For 10, 20, 30, 40 and p = 0.5, x is 1.5, so the result lies halfway between 20 and 30: 25.
    // When x is whole, lo equals hi and that value is returned.
    return values[lo] + (values[hi] - values[lo]) * (x - static_cast<double>(lo));
}

}  // namespace bq_api
