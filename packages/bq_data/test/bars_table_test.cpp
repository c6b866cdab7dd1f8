/*
 * Drives barsFromTable with small tables and compares the bars, or the exact sentence of a
 * refusal. Texts go through parseCsv and then barsFromTable, both inside csvBars; the refusal
 * tests wrap that path and turn the BarsError into its sentence. A Parquet image built in memory
 * takes the other overload, which receives the table itself. Expected times come from utcMs, so
 * both sides are milliseconds since 1970 in UTC.
 */
#include <bq_data/bars_table.h>

#include <bq_data/parquet.h>

#include <bq_core/datetime.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace bq::data;

namespace {
// Milliseconds of a UTC date and time.
double utcMs(int y, int m, int d, int h = 0, int mi = 0) {
    // The LL factors keep the products in 64 bits: 2025-12-01 is day 20,423, and 20,423 ×
    // 86,400,000 = 1,764,547,200,000 does not fit 32 bits. The sum stays far below 2^53, so the
    // double is exact and the tests may compare times with ==.
    return static_cast<double>(bq_core::daysFromCivil(y, m, d) * 86'400'000LL + (h * 60LL + mi) * 60'000LL);
}

Bars csvBars(const std::string& text) {
    const CsvTable t = parseCsv(text);
    return barsFromTable(t.header, t.rows);
}

// A text that is accepted gives "(read)", which equals no expected sentence, so a missing refusal
// fails the comparison. Only BarsError is caught; another exception leaves the helper and fails
// the test.
std::string refusal(const std::string& text) {
    try {
        csvBars(text);
    } catch (const BarsError& e) {
        return e.what();
    }
    return "(read)";
}
}  // namespace

TEST(BarsTable, TimesAndNumbersAsTheQuoteImportReadsThem) {
    struct Case {
        const char* what;
        std::string csv;
        // The expected values describe the first bar only; NAN stands for a missing value, and a
        // table without a time column is expected at time 0.
        double time0, open0, close0, volume0;
    } cases[] = {
        // zone-less stamps are UTC-5, an ISO date its midnight; an integer or
        // dotted date is the close, 21:00 UTC
        {"ISO dates", "Date,Open,High,Low,Close,Volume\n2025-12-01,1,3,0.5,2,100\n", utcMs(2025, 12, 1, 5), 1, 2, 100},
        {"basic dates", "date,price\n20251201,5\n", utcMs(2025, 12, 1, 21), 5, 5, NAN},
        {"zone-less stamp", "time,close\n2025-12-01 14:30,7\n", utcMs(2025, 12, 1, 19, 30), 7, 7, NAN},
        {"zoned stamp", "time,close\n2025-12-01T14:30:00+01:00,7\n", utcMs(2025, 12, 1, 13, 30), 7, 7, NAN},
        {"epoch milliseconds", "ts,close\n1764547200000,1\n", utcMs(2025, 12, 1), 1, 1, NAN},
        {"epoch seconds", "t,c\n1764547200,1\n", utcMs(2025, 12, 1), 1, 1, NAN},
        // a German file: ";" with decimal commas, "." grouping, day-first dotted dates
        {"German", "Date;Open;High;Low;Close;Volume\n17.04.2026;5.800,50;5.850;5.790,25;5.812,75;1.234.567\n",
         utcMs(2026, 4, 17, 21), 5800.5, 5812.75, 1234567},
        // a ";" file whose numbers show decimal points keeps them
        {"semicolon with points", "date;close;volume\n2026-04-17;12.25;300\n", utcMs(2026, 4, 17, 5), 12.25, 12.25, 300},
        // en-GB: 17/04 decides day first for the whole column, 05/04 is 5 April
        {"en-GB slashed", "Date,Close\n05/04/2026,1\n17/04/2026,2\n", utcMs(2026, 4, 5, 21), 1, 1, NAN},
        {"en-US slashed", "Date,Close\n04/05/2026,1\n04/17/2026,2\n", utcMs(2026, 4, 5, 21), 1, 1, NAN},
        {"slashed with a time", "Date,Close\n20/03/2026 14:30,1\n", utcMs(2026, 3, 20, 19, 30), 1, 1, NAN},
        // fr-FR and de-CH groups
        {"fr-FR groups", "date;close\n2026-04-17;5\xE2\x80\xAF" "800,5\n", utcMs(2026, 4, 17, 5), 5800.5, 5800.5, NAN},
        {"de-CH groups", "date,close\n2026-04-17,5'700.25\n", utcMs(2026, 4, 17, 5), 5700.25, 5700.25, NAN},
        // missing numbers are NaN, not a refusal
        {"missing values", "date,open,close,volume\n2026-04-17,,3,null\n", utcMs(2026, 4, 17, 5), NAN, 3, NAN},
        {"no time column", "close\n4\n", 0, 4, 4, NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bars b = csvBars(c.csv);
        ASSERT_GE(b.size(), 1u);
        EXPECT_EQ(b.time[0], c.time0);
        // NaN equals nothing, itself included, so an expected NaN has to be asked for with isnan:
        // same(NaN, NaN) is true and same(0, NaN) is false.
        auto same = [](double got, double want) { return std::isnan(want) ? std::isnan(got) : got == want; };
        // Without an open column the open is the close, as in the "date,price" case (5 and 5); an
        // open column with an empty cell gives NaN instead.
        EXPECT_TRUE(same(b.open[0], c.open0)) << b.open[0];
        EXPECT_TRUE(same(b.close[0], c.close0)) << b.close[0];
        EXPECT_TRUE(same(b.volume[0], c.volume0)) << b.volume[0];
    }
}

// Rows are counted from 1 after the header, so 12x in the second data line is reported as row 2.
// The undecided dates have both leading numbers at 12 or below; a 17 in either place would settle
// the order.
TEST(BarsTable, TheFirstBadRowIsNamed) {
    struct Case {
        const char* what;
        std::string csv;
        const char* sentence;
    } cases[] = {
        {"no close", "time,open\n2025-12-01,1\n", "no close column"},
        {"short row", "time,close,volume\n2025-12-01,1,5\n2025-12-02,1\n", "Row 2 has no cell for the column \"volume\"."},
        {"not a number", "Date,Close\n2025-12-01,1\n2025-12-02,12x\n", "Row 2: the close 12x is not a number."},
        {"mixed marks", "Date,Close\n2025-12-01,\"1,234.5.6\"\n", "Row 1: the close 1,234.5.6 is not a number."},
        {"not a date", "Date,Close\nsoon,1\n", "Row 1: the time stamp soon is not a date or time."},
        {"not a calendar date", "Date,Close\n2026-01-31,1\n2026-02-30,1\n",
         "Row 2: the time stamp 2026-02-30 is not a calendar date and time."},
        {"month 13", "Date,Close\n20261345,1\n", "Row 1: the time stamp 20261345 is not a calendar date and time."},
        {"no time", "Date,Close\n2026-01-31,1\n,2\n", "Row 2: the time is missing."},
        {"out of range", "ts,close\n99999999999999999999999,1\n",
         "Row 1: the time stamp 99999999999999999999999 is out of range."},
        {"undecided order", "Date,Close\n05/04/2026,1\n06/04/2026,2\n",
         "The dates in column Date (such as 05/04/2026) read as day/month/year or as month/day/year; write them as "
         "yyyy-mm-dd."},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(c.csv), c.sentence) << c.what;
}

TEST(BarsTable, ParquetCellsKeepTheirKinds) {
    // a TIMESTAMP column, a plain INT64 column of epoch milliseconds and doubles
    const auto bytes = writeParquet({"ts", "close", "volume"}, {"ts", "double", "int64"},
                                    {{std::string("2026-03-20T14:30:00Z"), 5812.5, std::int64_t(1200)},
                                     {std::string("2026-03-23T14:30:00Z"), Value{}, std::int64_t(900)}});
    const Bars b = barsFromTable(readParquet(std::span<const std::uint8_t>(bytes)));
    ASSERT_EQ(b.size(), 2u);
    // The stamp ends in Z, so the five hours added to zone-less stamps do not apply.
    EXPECT_EQ(b.time[0], utcMs(2026, 3, 20, 14, 30));
    EXPECT_EQ(b.close[0], 5812.5);
    EXPECT_EQ(b.open[0], 5812.5);
    EXPECT_EQ(b.volume[1], 900);
    // The row with the NULL close is kept as a bar, which is why the size above is 2.
    EXPECT_TRUE(std::isnan(b.close[1]));  // NULL
    const auto epochs = writeParquet({"t", "c"}, {"double", "double"}, {{1764547200000.0, 3.0}});
    EXPECT_EQ(barsFromTable(readParquet(std::span<const std::uint8_t>(epochs))).time[0], utcMs(2025, 12, 1));
}
