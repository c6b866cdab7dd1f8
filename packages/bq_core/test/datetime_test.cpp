/*
 * Checks the date and time functions, from floor division and day counts up to ISO text and
 * conversion to and from Eastern time. Instants are signed microseconds from 1970-01-01 UTC, so
 * many cases sit just below zero, where flooring and truncating differ. Tables of known values
 * cover the edges, while QDate, QDateTime and round trips cover wider ranges. Expected instants
 * are mostly built by the helper utc, which itself relies on microsFromFields; FieldsAndOverflow
 * checks that function against a literal number.
 */
#include <bq_core/datetime.h>

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <limits>
#include <random>

using namespace bq_core;

namespace {
constexpr std::int64_t kHour = 3600 * kMicrosPerSecond;

// The result is dereferenced unchecked, so pass only fields that microsFromFields accepts.
std::int64_t utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int us = 0) {
    return *microsFromFields({y, mo, d, h, mi, s, us});
}
}  // namespace

TEST(DateTime, FloorDivision) {
    struct Case {
        std::int64_t a, b, q, r;
    };
    // The quotient rounds down and the remainder stays in 0..b-1. For -7 and 2 the built-in
    // operators give -3 and -1, while the floor pair is -4 and 1, and -4 * 2 + 1 is -7 again.
    const Case cases[] = {{7, 2, 3, 1}, {-7, 2, -4, 1}, {-1, 1000, -1, 999}, {-1000, 1000, -1, 0}, {0, 7, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(floorDiv(c.a, c.b), c.q) << c.a;
        EXPECT_EQ(floorMod(c.a, c.b), c.r) << c.a;
    }
}

TEST(DateTime, CivilDaysKnownValues) {
    struct Case {
        int y, m, d;
        std::int64_t days;
        int weekday;
    };
    // Weekdays count from Sunday as 0, so 1970-01-01, a Thursday, is 4. Year 0 exists and is a
    // leap year: its 1 January and 1 March lie 60 days apart (-719528 and -719468), which is 31 +
    // 29.
    const Case cases[] = {
        {1970, 1, 1, 0, 4},         {1969, 12, 31, -1, 3},       {2000, 1, 1, 10957, 6},
        {2000, 3, 1, 11017, 3},     {2024, 2, 29, 19782, 4},     {2024, 3, 10, 19792, 0},
        {1900, 1, 1, -25567, 1},    {0, 3, 1, -719468, 3},       {0, 1, 1, -719528, 6},
        {-1, 12, 31, -719529, 5},   {1600, 2, 29, -135081, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(daysFromCivil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(civilFromDays(c.days), (CivilDate{c.y, c.m, c.d})) << c.days;
        EXPECT_EQ(weekdayFromDays(c.days), c.weekday) << c.days;
    }
}

TEST(DateTime, CivilDaysAgreeWithQDate) {
    // QDate counts Julian days; 2440588 is 1970-01-01. QDate has no year 0,
    // so stay within the common era here.
    for (int y = 1; y <= 3000; y += 7) {
        for (int m = 1; m <= 12; ++m) {
            // The last day of the month is included so that a wrong daysInMonth shows up, either
            // as an invalid QDate or as a wrong count.
            for (int d : {1, 15, daysInMonth(y, m)}) {
                const QDate q(y, m, d);
                ASSERT_TRUE(q.isValid());
                const std::int64_t days = daysFromCivil(y, m, d);
                ASSERT_EQ(days, q.toJulianDay() - 2440588) << y << "-" << m << "-" << d;
                // QDate numbers Monday to Sunday as 1 to 7; the remainder turns Sunday into 0 and
                // leaves the others as they are.
                ASSERT_EQ(weekdayFromDays(days), q.dayOfWeek() % 7);
            }
        }
    }
}

TEST(DateTime, CivilDaysStepByOneDay) {
    // 800000 days are about 2190 years, so the walk crosses year 0 and reaches negative years,
    // which the QDate comparison leaves out.
    CivilDate prev = civilFromDays(-800000);
    for (std::int64_t days = -799999; days <= 800000; ++days) {
        const CivilDate cur = civilFromDays(days);
        CivilDate next = prev;
        // The expected date is carried by hand, independently of civilFromDays: after 31 December
        // the day becomes 32, which resets it and makes the month 13, which in turn resets the
        // month and raises the year.
        if (++next.day > daysInMonth(next.year, next.month)) {
            next.day = 1;
            if (++next.month > 12) {
                next.month = 1;
                ++next.year;
            }
        }
        ASSERT_EQ(cur, next) << days;
        ASSERT_EQ(daysFromCivil(cur.year, cur.month, cur.day), days);
        prev = cur;
    }
}

TEST(DateTime, MonthAbbreviations) {
    const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int m = 1; m <= 12; ++m) EXPECT_EQ(monthAbbrev(m), names[m - 1]);
    EXPECT_EQ(monthAbbrev(0), "");
    EXPECT_EQ(monthAbbrev(13), "");
}

TEST(DateTime, FieldsAndOverflow) {
    // One unit before the epoch belongs to the last second of 1969. Truncating division would
    // leave negative fields here.
    EXPECT_EQ(fieldsFromMicros(-1), (DateTimeFields{1969, 12, 31, 23, 59, 59, 999999}));
    EXPECT_EQ(fieldsFromMillis(-1), (DateTimeFields{1969, 12, 31, 23, 59, 59, 999000}));
    EXPECT_EQ(microsFromFields({2024, 3, 10, 7, 30, 0, 5}), 1710055800000005);
    // Four refusals, one bad field apiece: 29 February of a common year, hour 24, second 60 and a
    // fraction of a whole second.
    EXPECT_FALSE(microsFromFields({2023, 2, 29}));
    EXPECT_FALSE(microsFromFields({2024, 1, 1, 24}));
    EXPECT_FALSE(microsFromFields({2024, 1, 1, 0, 0, 60}));
    EXPECT_FALSE(microsFromFields({2024, 1, 1, 0, 0, 0, 1000000}));
    // An int64 of microseconds reaches about 292,000 years either side of 1970, so the years
    // 300000 and -300000 overflow while 290000 still fits.
    EXPECT_FALSE(microsFromFields({300000, 1, 1}));
    EXPECT_FALSE(microsFromFields({-300000, 1, 1}));
    EXPECT_TRUE(microsFromFields({290000, 1, 1}));
    EXPECT_EQ(microsFromMillis(-5), -5000);
    // The division truncates, so max / 1000 is the last millisecond count that fits and one more
    // overflows when multiplied by 1000. The lower end works the same way.
    EXPECT_FALSE(microsFromMillis(std::numeric_limits<std::int64_t>::max() / 1000 + 1));
    EXPECT_FALSE(microsFromMillis(std::numeric_limits<std::int64_t>::min() / 1000 - 1));
    EXPECT_EQ(millisFromMicros(-1), -1);
    EXPECT_EQ(millisFromMicros(1999), 1);
}

TEST(DateTime, IsoFormatting) {
    // The fraction has three digits when the microseconds are whole milliseconds and six
    // otherwise: 123000 gives .123, 1500 gives .001500. Years outside 0..9999 take a sign and six
    // digits, so the microsecond before year 0 falls in -000001.
    const std::pair<std::int64_t, const char*> micros[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1, "1970-01-01T00:00:00.000001Z"},
        {250, "1970-01-01T00:00:00.000250Z"},
        {1500, "1970-01-01T00:00:00.001500Z"},
        {123000, "1970-01-01T00:00:00.123Z"},
        {-1, "1969-12-31T23:59:59.999999Z"},
        {1710055800000000, "2024-03-10T07:30:00.000Z"},
        {-62167219200000000, "0000-01-01T00:00:00.000Z"},
        {-62167219200000001, "-000001-12-31T23:59:59.999999Z"},
        {253402300800000000, "+010000-01-01T00:00:00.000Z"},
    };
    for (const auto& [us, text] : micros) {
        EXPECT_EQ(isoUtcFromMicros(us), text);
        EXPECT_EQ(parseIsoMicros(text), us) << text;
    }
    EXPECT_EQ(isoUtcFromMillis(-1), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(isoUtcFromMillis(1710055800123), "2024-03-10T07:30:00.123Z");
    // The extremes format without overflow.
    EXPECT_EQ(isoUtcFromMicros(std::numeric_limits<std::int64_t>::min()), "-290308-12-21T19:59:05.224192Z");
    EXPECT_EQ(isoUtcFromMicros(std::numeric_limits<std::int64_t>::max()), "+294247-01-10T04:00:54.775807Z");
    // This many milliseconds would overflow int64 as microseconds, so formatting must not go
    // through that unit. Only a non-empty text is asked for.
    EXPECT_FALSE(isoUtcFromMillis(std::numeric_limits<std::int64_t>::max()).empty());
}

TEST(DateTime, IsoRoundTrip) {
    std::mt19937_64 rng(3);
    // The bounds are twice the instants of year 0 and year 10000, roughly the years -1970 to
    // 18030, so both the plain and the signed year forms come up.
    std::uniform_int_distribution<std::int64_t> dist(-62167219200000000 * 2, 253402300800000000 * 2);
    for (int i = 0; i < 50000; ++i) {
        const std::int64_t us = dist(rng);
        const std::string text = isoUtcFromMicros(us);
        ASSERT_EQ(parseIsoMicros(text), us) << text;
    }
}

struct ParseCase {
    const char* text;
    std::optional<std::int64_t> micros;
};

TEST(DateTime, IsoParsing) {
    const std::int64_t t0 = utc(2024, 3, 10, 7, 30);
    // A text without a zone is read as UTC here. An offset is subtracted from the clock time:
    // 08:30+01:00 and 02:30-0500 both mean 07:30 UTC. The refused texts show how strict the form
    // is: fixed digit counts, no blanks around it, minutes required after the hour, and no zone on
    // a bare date.
    const ParseCase cases[] = {
        {"1970-01-01", 0},
        {"1970-01-01T00:00:00Z", 0},
        {"1970-01-01 00:00:00Z", 0},
        {"1970-01-01t00:00z", 0},
        {"2024-03-10T07:30", t0},
        {"2024-03-10T07:30:00.123456Z", t0 + 123456},
        {"2024-03-10T07:30:00.1234569Z", t0 + 123456},  // beyond microseconds: dropped
        {"2024-03-10T07:30:00.1Z", t0 + 100000},
        {"2024-03-10T08:30:00+01:00", t0},
        {"2024-03-10T02:30:00-0500", t0},
        {"2024-03-10T12:30:00+05", t0},
        {"2024-03-10T13:00:00+05:30", t0},
        {"2024-02-29", utc(2024, 2, 29)},
        {"2023-02-29", std::nullopt},
        {"2024-13-01", std::nullopt},
        {"2024-00-01", std::nullopt},
        {"2024-04-31", std::nullopt},
        {"2024-1-01", std::nullopt},
        {"24-01-01", std::nullopt},
        {"2024-01-01T", std::nullopt},
        {"2024-01-01T10", std::nullopt},
        {"2024-01-01T24:00", std::nullopt},
        {"2024-01-01T23:60", std::nullopt},
        {"2024-01-01T23:59:60", std::nullopt},
        {"2024-01-01T10:00:00.", std::nullopt},
        {"2024-01-01T10:00:00.Z", std::nullopt},
        {"2024-01-01Z", std::nullopt},
        {"2024-01-01T10:00+24:00", std::nullopt},
        {"2024-01-01T10:00+05:", std::nullopt},
        {"2024-01-01T10:00+5", std::nullopt},
        {"2024-01-01T10:00:00Zjunk", std::nullopt},
        {" 2024-01-01", std::nullopt},
        {"2024-01-01  10:00", std::nullopt},
        {"2024/01/01", std::nullopt},
        {"", std::nullopt},
        {"+999999-01-01", std::nullopt},  // does not fit in int64 microseconds
    };
    for (const auto& c : cases) EXPECT_EQ(parseIsoMicros(c.text), c.micros) << '"' << c.text << '"';
    // This is 500 microseconds before the epoch, which floors to -1 millisecond; truncation would
    // give 0.
    EXPECT_EQ(parseIsoMillis("1969-12-31T23:59:59.9995Z"), -1);
}

TEST(DateTime, IsoParseReportsZoneAndTime) {
    const auto a = parseIsoDateTime("2024-03-10");
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->hasTime);
    // An empty offset means that the text names no zone, which differs from the offset 0 that "Z"
    // gives.
    EXPECT_FALSE(a->offsetSeconds);
    const auto b = parseIsoDateTime("2024-03-10T02:30:00.5-05:00");
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->hasTime);
    EXPECT_EQ(b->offsetSeconds, -18000);
    // The fields keep the clock time as written; the offset, -5 * 3600 seconds, is reported beside
    // them and not applied.
    EXPECT_EQ(b->fields, (DateTimeFields{2024, 3, 10, 2, 30, 0, 500000}));
    EXPECT_EQ(parseIsoDateTime("2024-03-10T02:30Z")->offsetSeconds, 0);
}

TEST(DateTime, NoZoneAsLocalMatchesQDateTime) {
    // The expected value comes from Qt in the machine's own zone, so the test does not depend on
    // where it runs.
    const QDateTime local(QDate(2024, 6, 1), QTime(12, 34, 56), Qt::LocalTime);
    EXPECT_EQ(parseIsoMillis("2024-06-01T12:34:56", NoZone::Local), local.toMSecsSinceEpoch());
    // A zone in the text wins over NoZone::Local.
    EXPECT_EQ(parseIsoMillis("2024-06-01T12:34:56Z", NoZone::Local), utc(2024, 6, 1, 12, 34, 56) / 1000);
    const ZonedFields z = localFromUtcMicros(local.toMSecsSinceEpoch() * 1000);
    EXPECT_EQ(z.fields, (DateTimeFields{2024, 6, 1, 12, 34, 56, 0}));
    EXPECT_EQ(z.offsetSeconds, local.offsetFromUtc());
}

TEST(DateTime, EasternFromUtc) {
    struct Case {
        std::int64_t utcMicros;
        DateTimeFields eastern;
        int offset;
    };
    // -18000 is standard time (UTC-5) and -14400 daylight time (UTC-4). In March the clock goes
    // from 01:59:59 to 03:00 at 07:00 UTC. In November 05:30 and 06:30 UTC both read 01:30, and
    // only the offset tells them apart.
    const Case cases[] = {
        {utc(2024, 3, 10, 6, 59, 59), {2024, 3, 10, 1, 59, 59, 0}, -18000},
        {utc(2024, 3, 10, 7), {2024, 3, 10, 3, 0, 0, 0}, -14400},
        {utc(2024, 11, 3, 5, 30), {2024, 11, 3, 1, 30, 0, 0}, -14400},
        {utc(2024, 11, 3, 5, 59, 59, 999999), {2024, 11, 3, 1, 59, 59, 999999}, -14400},
        {utc(2024, 11, 3, 6), {2024, 11, 3, 1, 0, 0, 0}, -18000},
        {utc(2024, 11, 3, 6, 30), {2024, 11, 3, 1, 30, 0, 0}, -18000},
        {utc(2024, 7, 4, 16), {2024, 7, 4, 12, 0, 0, 0}, -14400},
        {utc(2024, 1, 15, 14, 30), {2024, 1, 15, 9, 30, 0, 0}, -18000},
        {utc(2025, 1, 1, 3), {2024, 12, 31, 22, 0, 0, 0}, -18000},
    };
    for (const auto& c : cases) {
        const ZonedFields z = easternFromUtcMicros(c.utcMicros);
        EXPECT_EQ(z.fields, c.eastern) << isoUtcFromMicros(c.utcMicros);
        EXPECT_EQ(z.offsetSeconds, c.offset) << isoUtcFromMicros(c.utcMicros);
        // Milliseconds cannot hold the 999999 microseconds of one case, so only the offset and the
        // hour are compared.
        const ZonedFields zm = easternFromUtcMillis(c.utcMicros / 1000);
        EXPECT_EQ(zm.offsetSeconds, c.offset);
        EXPECT_EQ(zm.fields.hour, c.eastern.hour);
    }
}

TEST(DateTime, EasternToUtcAcrossTheSwitches) {
    struct Case {
        DateTimeFields eastern;
        RepeatedTime repeated;
        std::int64_t utcMicros;
    };
    const auto E = RepeatedTime::Earlier;
    const auto L = RepeatedTime::Later;
    // A skipped time is read with the offset before the switch: 02:30 plus five hours is 07:30
    // UTC, which the clock shows as 03:30. The repeated 01:30 gives 05:30 UTC for Earlier and
    // 06:30 UTC for Later. At 02:00 in November the repeated hour is over, so both choices agree.
    const Case cases[] = {
        {{2024, 3, 10, 1, 59, 59}, E, utc(2024, 3, 10, 6, 59, 59)},
        {{2024, 3, 10, 2, 0, 0}, E, utc(2024, 3, 10, 7)},       // skipped: 03:00 daylight time
        {{2024, 3, 10, 2, 30, 0}, E, utc(2024, 3, 10, 7, 30)},  // skipped: 03:30 daylight time
        {{2024, 3, 10, 2, 30, 0}, L, utc(2024, 3, 10, 7, 30)},
        {{2024, 3, 10, 3, 0, 0}, E, utc(2024, 3, 10, 7)},
        {{2024, 3, 10, 3, 30, 0}, E, utc(2024, 3, 10, 7, 30)},
        {{2024, 11, 3, 0, 59, 0}, E, utc(2024, 11, 3, 4, 59)},
        {{2024, 11, 3, 1, 0, 0}, E, utc(2024, 11, 3, 5)},
        {{2024, 11, 3, 1, 30, 0}, E, utc(2024, 11, 3, 5, 30)},
        {{2024, 11, 3, 1, 30, 0}, L, utc(2024, 11, 3, 6, 30)},
        {{2024, 11, 3, 2, 0, 0}, E, utc(2024, 11, 3, 7)},
        {{2024, 11, 3, 2, 0, 0}, L, utc(2024, 11, 3, 7)},
        {{2024, 7, 4, 12, 0, 0}, E, utc(2024, 7, 4, 16)},
        {{2024, 1, 15, 9, 30, 0, 250}, E, utc(2024, 1, 15, 14, 30, 0, 250)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utcMicrosFromEastern(c.eastern, c.repeated), c.utcMicros)
            << c.eastern.hour << ":" << c.eastern.minute << " on " << c.eastern.month << "/" << c.eastern.day;
        EXPECT_EQ(utcMillisFromEastern(c.eastern, c.repeated), c.utcMicros / 1000);
    }
    EXPECT_FALSE(utcMicrosFromEastern({2024, 2, 30, 12}));
}

TEST(DateTime, EasternRoundTripThroughBothSwitchDays) {
    for (const std::int64_t start : {utc(2024, 3, 9), utc(2024, 11, 2)}) {
        // Quarter-hour steps over three days, starting the day before the switch, land on the
        // switch itself and inside the skipped or repeated hour.
        for (std::int64_t t = start; t < start + 3 * kMicrosPerDay; t += kHour / 4) {
            const ZonedFields z = easternFromUtcMicros(t);
            const auto earlier = utcMicrosFromEastern(z.fields, RepeatedTime::Earlier);
            const auto later = utcMicrosFromEastern(z.fields, RepeatedTime::Later);
            // The fields alone do not say which pass of a repeated hour they belong to, so one of
            // the two readings has to return t; it need not be both.
            ASSERT_TRUE(earlier == t || later == t) << isoUtcFromMicros(t);
            // Agrees with Qt's own reading of the same instant.
            const QDateTime q = QDateTime::fromMSecsSinceEpoch(t / 1000, easternZone());
            ASSERT_EQ(q.time().hour(), z.fields.hour);
            ASSERT_EQ(q.offsetFromUtc(), z.offsetSeconds);
        }
    }
}
