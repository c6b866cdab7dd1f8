#include <bq_data/xlsx.h>

#include <bq_data/inflate.h>
#include <bq_data/quote_table.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>

using namespace bq::data;
using Rows = std::vector<std::vector<std::string>>;

namespace {
std::vector<std::uint8_t> fixture(const char* name) {
    std::ifstream f(std::string(BQ_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(f.good()) << name;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::string refusal(const std::vector<std::uint8_t>& bytes, const XlsxReadLimits& limits = {}) {
    try {
        readXlsx(bytes, limits);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(read)";
}

// A workbook of our own writer with its sheet part replaced.
std::vector<std::uint8_t> withSheet(const std::string& sheet, bool deflated = true) {
    auto z = writeXlsx({std::string("a")}, {}, "");
    auto parts = unzipEntries(z);
    parts.back().second = sheet;
    return deflated ? zipDeflated(parts) : zipStored(parts);
}
}  // namespace

TEST(XlsxRead, WorkbooksOnBothDateBases) {
    for (const char* name : {"xlsx_quotes_1900.xlsx", "xlsx_quotes_1904.xlsx"}) {
        SCOPED_TRACE(name);
        const XlsxTable t = readXlsx(fixture(name));
        EXPECT_EQ(t.header, (std::vector<std::string>{"underlying", "expiry", "strike", "right", "bid", "ask", "spot",
                                                      "quote_time", "note"}));
        // the first sheet of the workbook's list, though its part comes second
        ASSERT_EQ(t.rows.size(), 2u);  // the empty row 4 is left out
        EXPECT_EQ(t.rows[0], (std::vector<std::string>{"SPX", "2026-03-20", "5800", "C", "12.5", "12.7", "5790.25",
                                                       "2026-03-20 14:30:00", "Jan close"}));
        EXPECT_EQ(t.rows[1], (std::vector<std::string>{"SPX", "2026-03-20", "5.8E3", "P", "20", "20.4", "",
                                                       "2026-03-20 14:30:00", "inline & kept"}));
        // through the quote import as a CSV table would go
        LoadOptions o;
        o.spots["SPX"] = 5790.25;
        const auto quotes = quotesFromTable(t.header, t.rows, o);
        ASSERT_EQ(quotes.size(), 2u);
        EXPECT_EQ(quotes[1].strike, 5800);
        EXPECT_FALSE(quotes[1].call);
        EXPECT_DOUBLE_EQ(quotes[0].price, 12.6);
        // 14:30 without zone is 19:30Z; the expiry closes at 21:00Z: 1.5 hours
        EXPECT_NEAR(quotes[0].T * 365 * 24, 1.5, 1e-9);
    }
}

TEST(XlsxRead, AWorkbookOfAnotherWriterReads) {
    // saved by openpyxl (test/data/make_xlsx_openpyxl_fixture.py): inline
    // strings, its own date and date-time formats, a dimension
    ImportProgress progress;
    const XlsxTable t = readXlsx(fixture("xlsx_openpyxl_quotes.xlsx"), {}, &progress);
    EXPECT_EQ(progress.total, 3u);
    EXPECT_EQ(t.header, (std::vector<std::string>{"underlying", "expiry", "strike", "right", "bid", "ask", "spot",
                                                  "quote_time", "note"}));
    ASSERT_EQ(t.rows.size(), 3u);
    EXPECT_EQ(t.rows[0], (std::vector<std::string>{"SPX", "2026-04-17", "5800", "C", "12.35", "12.55", "5790.5",
                                                   "2026-03-20 10:30:00", "first"}));
    EXPECT_EQ(t.rows[1][2], "5800.5");
    EXPECT_EQ(t.rows[1][7], "2026-03-20 10:30:15.250");
    EXPECT_EQ(t.rows[2][1], "1900-02-28");  // below the 1900 base's 29 February
    // the first two rows through the quote import: 10:30 without zone is 15:30Z,
    // the expiry closes at 21:00Z 28 days later
    LoadOptions o;
    const auto quotes = quotesFromTable(t.header, Rows(t.rows.begin(), t.rows.begin() + 2), o);
    ASSERT_EQ(quotes.size(), 2u);
    EXPECT_EQ(quotes[1].strike, 5800.5);
    EXPECT_NEAR(quotes[0].T * 365 * 24, 28 * 24 + 5.5, 1e-9);
}

TEST(XlsxRead, DateSerials) {
    struct Case {
        double serial;
        bool base1904, time;
        const char* text;  // none: no date
    } cases[] = {
        {1, false, false, "1900-01-01"},
        {59, false, false, "1900-02-28"},
        {60, false, false, nullptr},  // the 1900 base's 29 February that never was
        {61, false, false, "1900-03-01"},
        {46101, false, false, "2026-03-20"},
        {46101.75, false, false, "2026-03-20"},
        {46101.5, false, true, "2026-03-20 12:00:00"},
        {46101.0 + 0.25 / 86400, false, true, "2026-03-20 00:00:00.250"},
        {46101.9999999999, false, true, "2026-03-21 00:00:00"},  // rounds into the next day
        {0, true, false, "1904-01-01"},
        {44639, true, false, "2026-03-20"},
        {-1, false, false, nullptr},
        {2958466, false, false, nullptr},  // past 9999-12-31
    };
    for (const Case& c : cases) {
        const auto got = detail::serialDateText(c.serial, c.base1904, c.time);
        if (!c.text) EXPECT_FALSE(got) << c.serial;
        else EXPECT_EQ(got.value_or("(none)"), c.text) << c.serial;
    }
}

TEST(XlsxRead, OurWorkbookReadsBack) {
    using namespace std::chrono;
    const TimePoint at = TimePoint(sys_days(year(2026) / 3 / 20).time_since_epoch() + hours(14) + minutes(30) +
                                   milliseconds(250));
    const std::vector<Value> header{std::string("ts"), std::string("strike"), std::string("is_call"),
                                    std::string("note"), std::string("when")};
    const std::vector<std::vector<Value>> rows{
        {at, 5800.0, true, std::string("a&b <c>"), std::string("2026-03-20T14:30:00Z")},
        {Value{}, 0.1, false, std::string("=1+1"), std::string("not a time")},
    };
    const XlsxTable t = readXlsx(writeXlsx(header, rows, "t", {.kinds = {"ts", "double", "bool", "string", "ts"}}));
    EXPECT_EQ(t.header, (std::vector<std::string>{"ts", "strike", "is_call", "note", "when"}));
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[0], (std::vector<std::string>{"2026-03-20 14:30:00.250Z", "5800.0", "true", "a&b <c>",
                                                   "2026-03-20 14:30:00Z"}));
    EXPECT_EQ(t.rows[1], (std::vector<std::string>{"", "0.1", "false", "=1+1", "not a time"}));
    // the time reads back as the same instant
    EXPECT_EQ(parseTime(t.rows[0][0]), at);
}

TEST(XlsxRead, EarlyDatesOfThe1900BaseAreDateCells) {
    // The 1900 base counts a 29 February 1900 (serial 60): the days before it
    // are one serial lower than their distance from 1899-12-30.
    using namespace std::chrono;
    auto at = [](year_month_day d, hours h = hours(0)) { return TimePoint(sys_days(d).time_since_epoch() + h); };
    struct Case {
        TimePoint t;
        std::optional<double> serial;  // none: written as text
        const char* readBack;
    } cases[] = {
        {at(year(1900) / 1 / 1), 1, "1900-01-01 00:00:00Z"},
        {at(year(1900) / 1 / 1, hours(12)), 1.5, "1900-01-01 12:00:00Z"},
        {at(year(1900) / 2 / 28, hours(18)), 59.75, "1900-02-28 18:00:00Z"},
        {at(year(1900) / 3 / 1), 61, "1900-03-01 00:00:00Z"},
        {at(year(1970) / 1 / 1), 25569, "1970-01-01 00:00:00Z"},
        {at(year(9999) / 12 / 31), 2958465, "9999-12-31 00:00:00Z"},
        {at(year(1899) / 12 / 31, hours(23)), std::nullopt, "1899-12-31T23:00:00.000Z"},
        {at(year(10000) / 1 / 1), std::nullopt, nullptr},
    };
    std::vector<std::vector<Value>> rows;
    for (const Case& c : cases) {
        const auto got = detail::dateSerial(c.t.time_since_epoch().count());
        EXPECT_EQ(got, c.serial) << c.readBack;
        rows.push_back({c.t});
    }
    // Written and read back: a date cell on the same day, or the instant as text.
    const XlsxTable t = readXlsx(writeXlsx({std::string("ts")}, rows, ""));
    ASSERT_EQ(t.rows.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        if (cases[i].readBack) {
            EXPECT_EQ(t.rows[i].at(0), cases[i].readBack);
        }
}

TEST(XlsxRead, TheSheetsRowsAreCountedAndACancelStopsTheRead) {
    std::vector<std::vector<Value>> rows;
    for (int i = 0; i < 40'000; ++i) rows.push_back({static_cast<double>(i), std::string("SPX")});
    const auto ours = writeXlsx({std::string("strike"), std::string("root")}, rows, "");
    // with the dimension other writers put before the cells
    auto parts = unzipEntries(ours);
    std::string& sheet = parts.back().second;
    sheet.insert(sheet.find("<sheetViews>"), "<dimension ref=\"A1:B40001\"/>");
    const auto dimensioned = zipDeflated(parts);
    for (const auto* z : {&ours, &dimensioned}) {
        ImportProgress progress;
        const XlsxTable t = readXlsx(*z, {}, &progress);
        ASSERT_EQ(t.rows.size(), 40'000u);
        EXPECT_EQ(t.rows[39'999][0], "39999.0");
        EXPECT_EQ(progress.rows, 40'000u);
        EXPECT_EQ(progress.total, 40'000u);
        EXPECT_FALSE(progress.sheet);  // what counts next is the import's
    }
    ImportProgress cancelled;
    cancelled.cancel = true;
    EXPECT_THROW(readXlsx(ours, {}, &cancelled), ImportCancelled);
}

TEST(XlsxRead, Refusals) {
    const std::string damaged = "The workbook is damaged (";
    EXPECT_TRUE(refusal({'P', 'K', 3, 4, 0, 0}).starts_with(damaged));
    EXPECT_TRUE(refusal(std::vector<std::uint8_t>(100, 0)).starts_with(damaged));
    // an archive without a workbook
    EXPECT_EQ(refusal(zipDeflated({{"a.txt", "x"}})),
              "The workbook is damaged (it has no part xl/workbook.xml); save it again or as CSV (UTF-8).");
    // a cell naming a shared string that is not there
    EXPECT_EQ(refusal(withSheet("<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>3</v></c></row></sheetData></worksheet>")),
              "The workbook is damaged (a cell names a string the workbook lacks); save it again or as CSV (UTF-8).");
    // XML that is not well-formed
    EXPECT_TRUE(refusal(withSheet("<worksheet><sheetData><row>")).starts_with(damaged + "a part is not well-formed XML"));
    // a flipped byte in a stored part fails the CRC
    auto stored = withSheet("<worksheet><sheetData/></worksheet>", false);
    const std::string mark = "<sheetData/>";
    auto at = std::search(stored.begin(), stored.end(), mark.begin(), mark.end());
    ASSERT_NE(at, stored.end());
    at[1] = 'S';
    EXPECT_TRUE(refusal(stored).ends_with("fails its CRC check); save it again or as CSV (UTF-8).")) << refusal(stored);
    // an encrypted entry
    auto locked = zipStored({{"xl/workbook.xml", "<workbook/>"}});
    const std::size_t cd = locked.size() - 22 - 46 - 15;
    locked[cd + 8] |= 1;
    EXPECT_EQ(refusal(locked), "The workbook is protected by a password; save it without one, or as CSV (UTF-8).");
    // cells spread far apart: one cell at XFD on each of many rows
    std::string sparse = "<worksheet><sheetData>";
    for (int r = 1; r <= 20; ++r) sparse += "<row r=\"" + std::to_string(r) + "\"><c r=\"XFD" + std::to_string(r) + "\"><v>1</v></c></row>";
    sparse += "</sheetData></worksheet>";
    EXPECT_EQ(refusal(withSheet(sparse)),
              "The sheet's cells lie too far apart to be read as a table; save the sheet as CSV (UTF-8).");
    // a cell past the last column
    EXPECT_TRUE(refusal(withSheet("<worksheet><sheetData><row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row></sheetData></worksheet>"))
                    .starts_with(damaged + "a cell reference XFE1"));
}

TEST(XlsxRead, PartsBeyondTheLimitsAreRefusedBeforeTheyAreInflated) {
    // 24 MiB of one repeated byte deflates about a thousand times
    const std::string sheet = "<worksheet><sheetData>" + std::string(24u << 20, ' ') + "</sheetData></worksheet>";
    const auto bomb = withSheet(sheet);
    EXPECT_LT(bomb.size(), 200'000u);
    try {
        readXlsx(bomb);
        ADD_FAILURE() << "read";
    } catch (const InflateError& e) {
        EXPECT_EQ(e.kind, InflateError::Kind::Expands);
        EXPECT_TRUE(std::string(e.what()).starts_with("zip: the member xl/worksheets/sheet1.xml expands more than 200 times"))
            << e.what();
    }
    XlsxReadLimits small;
    small.partCeiling = 1 << 20;
    try {
        readXlsx(bomb, small);
        ADD_FAILURE() << "read";
    } catch (const InflateError& e) {
        EXPECT_EQ(e.kind, InflateError::Kind::TooLarge);
        EXPECT_EQ(std::string(e.what()), "zip: the member xl/worksheets/sheet1.xml is larger than 1 MiB and was not read.");
    }
    // a member whose directory claims more than its data gives
    auto parts = unzipEntries(writeXlsx({std::string("a")}, {{1.0}}, ""));
    auto z = zipDeflated(parts);
    // the sheet is the last entry: its uncompressed size in the directory, plus one
    const std::size_t cd = z.size() - 22 - 46 - parts.back().first.size();
    z[cd + 24] = static_cast<std::uint8_t>(z[cd + 24] + 1);
    EXPECT_EQ(refusal(z), "zip: the member xl/worksheets/sheet1.xml is damaged or does not have its declared size.");
}
