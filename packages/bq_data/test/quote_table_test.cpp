/*
 * Checks how text tables, CSV text and Parquet bytes become option quotes, and which message a
 * caller gets when they can't. The early tests pin the cell readers (option symbols, numbers,
 * dates, times, header names); the later ones send whole tables through quotesFromTable, mostly
 * after parseCsv. Expected times are offsets from the shared kInstant, and a time written without
 * a zone counts as UTC-5. Refused input surfaces as a thrown LoadIssue, which two helpers turn
 * back into a value so that its wording can be compared exactly. The large tables also pin that
 * reading on several threads gives the result of reading in row order.
 */
#include <bq_data/quote_table.h>

#include <bq_data/csv.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

using namespace bq::data;

namespace {
// Takes microseconds since the Unix epoch, so offsets in the tests are in microseconds too: one
// hour is 3'600'000'000.
TimePoint at(std::int64_t us) { return TimePoint(std::chrono::microseconds(us)); }
const std::int64_t kInstant = 1'774'017'000'000'000LL;  // 2026-03-20T14:30:00Z

// Runs the import for its failure alone: the quotes are dropped and the message of the LoadIssue
// comes back. The fallback text makes an import that wrongly succeeds show up as a plain string
// mismatch. Exceptions of other types pass through and fail the test.
std::string issueOf(const std::vector<std::string>& h, const std::vector<std::vector<std::string>>& rows,
                    const LoadOptions& o = {}) {
    try {
        quotesFromTable(h, rows, o);
    } catch (const LoadIssue& e) {
        return e.message;
    }
    return "no issue";
}
}  // namespace

TEST(QuoteTable, OsiSymbols) {
    // The root is padded with blanks to six characters, and the last eight digits are the strike
    // in thousandths: 05800000 is 5800.000.
    auto a = parseOsi("SPXW  260320C05800000");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->root, "SPXW");
    EXPECT_EQ(a->expiry, "2026-03-20");
    EXPECT_TRUE(a->call);
    EXPECT_EQ(a->strike, 5800.0);
    // Outer blanks and lower case are accepted, and the root comes back in upper case. The strike
    // digits 00150500 give 150.5, so the thousandths must not be cut off.
    auto b = parseOsi(" aapl260320p00150500 ");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->root, "AAPL");
    EXPECT_FALSE(b->call);
    EXPECT_EQ(b->strike, 150.5);
    auto c = parseOsi("BRK.B 260320C00400000");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->root, "BRK.B");
    // Each entry breaks one rule: empty, root alone, a root of seven letters, a right that is
    // neither C nor P, a date of five digits, a strike of seven digits, a hyphen in the root, no
    // root at all.
    for (const char* bad : {"", "AAPL", "TOOLONG260320C00150000", "AAPL260320X00150000", "AAPL26032C00150000",
                            "AAPL260320C0015000", "A-PL260320C00150000", "260320C00150000"})
        EXPECT_FALSE(parseOsi(bad)) << bad;
}

TEST(QuoteTable, NumbersAndDates) {
    struct N { const char* in; std::optional<double> out; };
    // Spellings of a missing value and text that is only partly a number give no value, not zero.
    // A number too large for a double becomes infinity and one too small becomes zero, so those
    // two do count as read.
    for (const N& n : std::vector<N>{{"1,234.5", 1234.5}, {" 42 ", 42.0}, {"-1e3", -1000.0}, {".5", 0.5},
                                      {"+2.", 2.0}, {"NaN", std::nullopt}, {"nan", std::nullopt},
                                      {"null", std::nullopt}, {"", std::nullopt}, {"abc", std::nullopt},
                                      {"1.2.3", std::nullopt}, {"0x10", std::nullopt}, {"inf", std::nullopt},
                                      {"1e999", HUGE_VAL}, {"1e-999", 0.0}}) {
        EXPECT_EQ(detail::num(n.in), n.out) << n.in;
    }
    // With a sign in front, the spelled-out infinity and NaN are read as values, unlike the bare
    // "inf" and "NaN" above.
    EXPECT_EQ(detail::num("-Infinity"), -HUGE_VAL);
    // NaN is unequal to itself, so this case can't sit in the table above, which compares with
    // EXPECT_EQ.
    EXPECT_TRUE(std::isnan(*detail::num("-NaN")));
    struct D { const char* in; std::optional<std::string> out; };
    // Any time after the date is dropped, and single-digit months and days are padded: 3/7/2026
    // gives 2026-03-07. Text with a month name isn't read.
    for (const D& d : std::vector<D>{{"2026-03-20", "2026-03-20"}, {"20260320", "2026-03-20"},
                                      {"2026-03-20T10:00:00Z", "2026-03-20"}, {"3/7/2026", "2026-03-07"},
                                      {"12/31/2026 16:00", "2026-12-31"}, {"", std::nullopt}, {"Mar 20", std::nullopt}})
        EXPECT_EQ(detail::date(d.in), d.out) << d.in;
}

TEST(QuoteTable, TimeForms) {
    // one instant as seconds, milliseconds, microseconds and nanoseconds
    for (const char* t : {"1774017000", "1774017000000", "1774017000000000", "1774017000000000000"})
        EXPECT_EQ(parseTime(t), at(kInstant)) << t;
    // Eight digits are a calendar date, not a count of seconds. With no time given the result is
    // 16:00 at UTC-5, hence the 6.5 hours after 14:30Z.
    EXPECT_EQ(parseTime("20260320"), at(kInstant + 6LL * 3'600'000'000 + 30LL * 60'000'000));
    // 1'774'002'600 seconds is 10:30Z; the added five hours turn it into 10:30 at UTC-5, which is
    // 15:30Z.
    EXPECT_EQ(parseTime("2026-03-20 10:30:00"), at(1'774'002'600'000'000LL + 5 * 3'600'000'000LL));
    EXPECT_EQ(parseTime("2026-03-20T14:30:00Z"), at(kInstant));
    // A written offset replaces the UTC-5 default: 16:30 at +02:00 is 14:30Z, and the fraction
    // .250 adds 250'000 microseconds.
    EXPECT_EQ(parseTime("2026-03-20T16:30:00.250+02:00"), at(kInstant + 250'000));
    EXPECT_EQ(parseTime("3/20/2026"), at(kInstant + 6LL * 3'600'000'000 + 30LL * 60'000'000));
    // Empty or unreadable text gives no value, whereas a readable instant out of range throws.
    // Callers must handle both outcomes.
    EXPECT_EQ(parseTime(""), std::nullopt);
    EXPECT_EQ(parseTime("soon"), std::nullopt);
    // out of range instants are refused, never overflowed
    for (const char* t : {"-9223372036854775808", "99999999999999999999999999999999999", "-9000000000000",
                          "+999999-01-01T00:00:00Z"})
        EXPECT_THROW(parseTime(t), TimeRangeError) << t;
}

TEST(QuoteTable, YearFraction) {
    // Expiry is at 21:00Z on the day, 6.5 hours after 14:30Z, and a year counts as 365 days, or
    // 31'536'000 seconds.
    EXPECT_DOUBLE_EQ(yearFraction(at(kInstant), "2026-03-20"), 6.5 * 3600 / 31'536'000.0);
    // An expiry already past gives a small positive floor, not zero or a negative time: 60 seconds
    // / 31'536'000 is about 1.9026e-6.
    EXPECT_EQ(yearFraction(at(kInstant), "2020-01-01"), 1.902587519025875e-6);
}

TEST(QuoteTable, Recognise) {
    // Headers match without regard to case or outer blanks. Three of them name the strike; the
    // first one takes the field and the others are ignored, so bid keeps its own column index 3.
    auto m = recognise({" Strike ", "STRIKE", "strike", "bid"}, {});
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0], (std::pair<std::string, int>("strike", 0)));
    EXPECT_EQ(m[1], (std::pair<std::string, int>("bid", 3)));
    // an explicit mapping wins, even over a column taken already; a missing header leaves the field unmapped
    auto e = recognise({"K", "Bid Px", "strike"}, {{"strike", "K"}, {"bid", "Bid Px"}, {"ask", "nope"}});
    // Column 2 is literally called "strike", yet the field stays with column 0, because the
    // mapping named "K" for it.
    EXPECT_EQ(e[0], (std::pair<std::string, int>("strike", 0)));
    EXPECT_EQ(e[1], (std::pair<std::string, int>("bid", 1)));
    EXPECT_EQ(e.size(), 2u);
}

TEST(QuoteTable, OsiAndTickerColumns) {
    LoadOptions o;
    o.valuationTime = at(kInstant);
    // "contract" holds OSI symbols, "symbol" tickers: the OSI column becomes the symbol
    auto q = quotesFromTable({"symbol", "contract", "bid", "ask", "spot"},
                             {{"SPXW", "SPXW  260320C05800000", "10", "12", "5790"},
                              {"AAPL", "AAPL260320P00150000", "1.0", "1.2", "151"}},
                             o);
    // The size is asserted before the elements are read, since indexing an empty vector would be
    // undefined behaviour. The other tests follow the same order.
    ASSERT_EQ(q.size(), 2u);
    // The root SPXW is filed under the underlying SPX. With no style column the exercise style
    // follows the underlying: European for SPX, American for AAPL.
    EXPECT_EQ(q[0].underlying, "SPX");
    EXPECT_FALSE(q[0].american);
    EXPECT_EQ(q[0].contract, "SPXW  260320C05800000");
    // There is no price column, so the price is the middle of bid and ask: (10 + 12) / 2 = 11.
    EXPECT_EQ(q[0].price, 11.0);
    EXPECT_EQ(q[1].underlying, "AAPL");
    EXPECT_TRUE(q[1].american);
    EXPECT_FALSE(q[1].call);
    EXPECT_EQ(q[1].strike, 150.0);
    EXPECT_DOUBLE_EQ(q[1].T, yearFraction(at(kInstant), "2026-03-20"));
    // plain tickers in "symbol" become the underlyings
    auto t = quotesFromTable({"symbol", "expiry", "strike", "right", "price", "spot", "t", "style"},
                             {{"spxw", "20260320", "5800", "call", "12", "5790", "0.25", "American"}}, o);
    // The mapping from SPXW to SPX holds for plain tickers as well, in lower case too.
    EXPECT_EQ(t[0].underlying, "SPX");
    EXPECT_EQ(t[0].expiry, "2026-03-20");
    // The time to expiry given in the "t" cell wins over the one that could be worked out from the
    // expiry date.
    EXPECT_EQ(t[0].T, 0.25);
    // The style cell overrides the European default that SPX got in the table above.
    EXPECT_TRUE(t[0].american);
    EXPECT_FALSE(t[0].contract);
}

TEST(QuoteTable, NanoPricesAndMids) {
    LoadOptions o;
    // The price is keyed by the underlying SPX, although the rows carry contracts with the root
    // SPXW. The table has no spot column, so this entry supplies the underlying price.
    o.spots["SPX"] = 5800;
    auto q = quotesFromTable({"raw_symbol", "bid_px_00", "ask_px_00", "ts_recv"},
                             {{"SPXW  260320C05800000", "1250000000", "1270000000", "1774017000000000000"},
                              {"SPXW  260320P05800000", "9223372036854775807", "1270000000", "1774017000000000000"}},
                             o);
    ASSERT_EQ(q.size(), 1u);  // the second row has no bid, no price: skipped
    // The integer prices are in units of 1e-9: 1'250'000'000 becomes 1.25. The mid of 1.25 and
    // 1.27 is then 1.26.
    EXPECT_DOUBLE_EQ(*q[0].bid, 1.25);
    EXPECT_DOUBLE_EQ(*q[0].ask, 1.27);
    EXPECT_DOUBLE_EQ(q[0].price, 1.26);
    EXPECT_EQ(q[0].ts, at(kInstant));
    o.valuationTime = at(kInstant);
    // A bid of zero still makes a mid: (0 + 0.05) / 2 = 0.025. In the other two rows the bid lies
    // above the ask. The one with its own price keeps it; the one without is skipped, because no
    // mid is taken from crossed sides.
    auto m = quotesFromTable({"underlying", "strike", "right", "bid", "ask", "price", "t", "spot"},
                             {{"X", "100", "C", "0", "0.05", "", "0.1", "100"},
                              {"X", "100", "P", "1.2", "1.1", "1.15", "0.1", "100"},
                              {"X", "105", "P", "1.2", "1.1", "", "0.1", "100"}},
                             o);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_DOUBLE_EQ(m[0].price, 0.025);
    EXPECT_DOUBLE_EQ(m[1].price, 1.15);
}

TEST(QuoteTable, Issues) {
    const std::vector<std::string> h = {"underlying", "strike", "right", "price"};
    EXPECT_EQ(issueOf(h, {}), "No option quotes recognised (0 rows skipped). Map the columns.");
    // An empty strike and a price of zero both make a row unusable. Such rows are counted as
    // skipped, and the import fails only because no quote is left.
    EXPECT_EQ(issueOf(h, {{"X", "", "C", "1"}, {"X", "1", "C", "0"}}),
              "No option quotes recognised (2 rows skipped). Map the columns.");
    // The row itself is usable here, so the message moves on from unrecognised quotes to the
    // missing expiry. The next check adds the expiry and then meets the missing time.
    EXPECT_EQ(issueOf(h, {{"X", "100", "C", "1"}}), "Rows have no expiry or time to expiry. Map the expiry column.");
    EXPECT_EQ(issueOf({"underlying", "strike", "right", "price", "expiry"}, {{"X", "100", "C", "1", "2026-03-20"}}),
              "The file has no timestamps. Set the valuation time.");
    try {
        // ZZ stands in two rows but is named once. The message lists the names as they first
        // appear (ZZ, AA), while missingSpots is sorted (AA, ZZ), so the two must not be compared
        // by position.
        quotesFromTable({"underlying", "strike", "right", "price", "t"},
                        {{"ZZ", "1", "C", "1", "0.1"}, {"AA", "1", "C", "1", "0.1"}, {"ZZ", "2", "C", "1", "0.1"}}, {});
        ADD_FAILURE();
    } catch (const LoadIssue& e) {
        EXPECT_EQ(e.message, "Enter the underlying price for ZZ, AA (the file has none).");
        EXPECT_EQ(e.missingSpots, (std::vector<std::string>{"AA", "ZZ"}));
        EXPECT_EQ(e.headers.size(), 5u);
    }
    // an integer time stamp out of range is an issue with a sentence
    EXPECT_EQ(issueOf({"underlying", "strike", "right", "price", "expiry", "timestamp"},
                      {{"X", "100", "C", "1", "2026-03-20", "-9223372036854775808"}}),
              "The time stamp -9223372036854775808 is out of range.");
}

TEST(QuoteTable, CsvToQuotesAndParquetCells) {
    // Underlying, expiry and right have no columns here and must come from the contract symbol.
    // The semicolons and the CRLF line ends are part of what is tested.
    const std::string csv =
        "contract;strike;bid;ask;underlying_price;open_interest;dealer_pos;id\r\n"
        "SPXW  260320C05800000;5800;10;12;5790;1200;-35;123\r\n";
    auto t = parseCsv(csv);
    LoadOptions o;
    o.valuationTime = at(kInstant);
    auto q = quotesFromTable(t.header, t.rows, o);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].oi, 1200.0);
    EXPECT_EQ(q[0].dealerPos, -35.0);
    EXPECT_EQ(q[0].id, "123");
    EXPECT_EQ(q[0].spot, 5790.0);
    // the same table as typed cells and as a Parquet table gives the same quote
    auto bytes = writeParquet({"contract", "bid", "ask", "underlying_price", "timestamp"}, {"string", "double", "double", "double", "ts"},
                              {{std::string("SPXW  260320C05800000"), 10.0, 12.0, 5790.0, at(kInstant)}});
    // No options are passed, so the time must come from the timestamp column. That column holds
    // the instant the CSV import was given as its valuation time, which is why both T values can
    // be compared exactly below.
    auto pq = quotesFromTable(readParquet(bytes), {});
    ASSERT_EQ(pq.size(), 1u);
    EXPECT_EQ(pq[0].price, 11.0);
    EXPECT_EQ(pq[0].ts, at(kInstant));
    EXPECT_EQ(pq[0].T, q[0].T);
}

TEST(QuoteTable, LargeTablesReadInBlocksKeepRowOrder) {
    // Large tables are read on several threads; the quotes and the issues
    // must be those of a reading in row order.
    const std::vector<std::string> h = {"underlying", "expiry", "strike", "right", "bid", "ask", "spot", "timestamp"};
    const std::size_t n = 240'000;
    // Builds a fresh table for each scenario, as the tests below blank out cells. Every row is one
    // second later than the row before, so the time of a quote reveals which row it came from.
    auto table = [&] {
        std::vector<std::vector<std::string>> rows;
        rows.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            // The modulo binds first, so strikes run from 4000 to 5995 in steps of 5 and repeat
            // after 400 rows.
            const std::string k = std::to_string(4000 + i % 400 * 5);
            rows.push_back({i % 3 ? "SPX" : "AAPL", "2026-06-19", k, i % 2 ? "C" : "P", "1.5", "1.7", "5800",
                            std::to_string(kInstant / 1'000'000 + static_cast<std::int64_t>(i))});
        }
        return rows;
    };
    auto rows = table();
    rows[7][4] = "";  // no price: skipped
    rows[7][5] = "";
    const auto q = quotesFromTable(h, rows, {});
    ASSERT_EQ(q.size(), n - 1);
    // The samples lie around the skipped row and at both ends. Quotes after it move up by one:
    // quote 7 comes from row 8, and quote n - 2 from the last row, n - 1.
    for (std::size_t i : {std::size_t(0), std::size_t(6), std::size_t(7), n / 2, n - 2}) {
        const std::size_t src = i < 7 ? i : i + 1;
        SCOPED_TRACE(i);
        EXPECT_EQ(q[i].underlying, src % 3 ? "SPX" : "AAPL");
        EXPECT_EQ(q[i].strike, 4000.0 + static_cast<double>(src % 400 * 5));
        EXPECT_EQ(q[i].call, src % 2 == 1);
        EXPECT_EQ(q[i].ts, at(kInstant + static_cast<std::int64_t>(src) * 1'000'000));
    }

    // underlyings without a price, in order of first appearance
    auto noSpot = table();
    // AAA is placed near the end and ZZZ near the start, so alphabetical order and row order
    // differ. The message must follow the rows even if the block with AAA is finished first.
    noSpot[n - 10][0] = "AAA";
    noSpot[n - 10][6] = "";
    noSpot[3][0] = "ZZZ";
    noSpot[3][6] = "";
    try {
        quotesFromTable(h, noSpot, {});
        ADD_FAILURE() << "no issue";
    } catch (const LoadIssue& e) {
        EXPECT_EQ(e.message, "Enter the underlying price for ZZZ, AAA (the file has none).");
        EXPECT_EQ(e.missingSpots, (std::vector<std::string>{"AAA", "ZZZ"}));
    }

    // the first issue in row order wins, over missing prices too
    auto twoIssues = noSpot;
    // This row comes after both rows that lack an underlying price, yet its issue is the one
    // reported: missing prices are raised only if no row has another issue.
    twoIssues[n - 5][1] = "";  // no expiry
    EXPECT_EQ(issueOf(h, twoIssues), "Rows have no expiry or time to expiry. Map the expiry column.");
    // Row 80'000 comes before row n - 5, so its issue now wins, whichever thread gets there first.
    // With no valuation time in the options, an empty time stamp is an issue.
    twoIssues[n / 3][7] = "";  // no time stamp, earlier
    EXPECT_EQ(issueOf(h, twoIssues), "The file has no timestamps. Set the valuation time.");
}

TEST(QuoteTable, DecimalCommasOfSemicolonFiles) {
    struct N { const char* in; std::optional<double> out; };
    // With a decimal comma, "1,234" is 1.234 and not 1234. Points group only in full sets of three
    // after one to three leading digits, so 1.23,4 and 1234.567,8 are refused, as is a number that
    // mixes two kinds of group separator.
    for (const N& n : std::vector<N>{{"12,35", 12.35}, {"-12,35", -12.35}, {" 1.234,56 ", 1234.56},
                                      {"12.345.678,9", 12345678.9}, {",5", 0.5}, {"1,5E-3", 0.0015},
                                      {"1,234", 1.234},
                                      // "." groups digits wherever it can
                                      {"5.800", 5800.0}, {"1.234.567", 1234567.0}, {"-1.000", -1000.0},
                                      // else it is a decimal point
                                      {"0.5", 0.5}, {"5.8", 5.8}, {"1.2345", 1.2345}, {"12,", 12.0},
                                      // fr-FR groups by a narrow or a plain no-break space, or a blank
                                      {"5\u202F700,25", 5700.25}, {"1\u00A0234\u00A0567", 1234567.0}, {"5 700,5", 5700.5},
                                      // mixed or broken groups are no numbers
                                      {"1,234.5", std::nullopt}, {"1,2,3", std::nullopt}, {"1.23,4", std::nullopt},
                                      {"1234.567,8", std::nullopt}, {"5\u202F700.000,5", std::nullopt},
                                      {"abc", std::nullopt}}) {
        EXPECT_EQ(detail::num(n.in, true), n.out) << n.in;
    }
    // comma files: every comma is a thousands separator, as before
    EXPECT_EQ(detail::num("12,35"), 1235.0);
    // Passing false must equal leaving the argument out. In this mode commas are dropped without a
    // check of the group length, so 12,35 is 1235; the apostrophe groups below are checked.
    EXPECT_EQ(detail::num("12,35", false), 1235.0);
    // and de-CH apostrophes or no-break spaces group by three before a decimal point
    for (const N& n : std::vector<N>{{"5'700.00", 5700.0}, {"1'234'567", 1234567.0}, {"5\u2019700.5", 5700.5},
                                      {"5\u202F700.25", 5700.25}, {"57'00.0", std::nullopt}, {"5'700,00", std::nullopt}})
        EXPECT_EQ(detail::num(n.in), n.out) << n.in;
}

namespace {
// Reads the whole file byte for byte: binary mode keeps line ends as they are, and stream buffer
// iterators don't skip white space. A file that can't be opened gives an empty string, so callers
// check the size first.
std::string fixture(const char* name) {
    std::ifstream f(std::string(BQ_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
}  // namespace

TEST(QuoteTable, CsvFilesOfSpreadsheetPrograms) {
    // the files of make_duckdb_fixtures.mjs: a German-locale export with
    // decimal commas, and one that begins with Excel's "sep=;" line
    struct Q { double strike; bool call; double bid, ask, spot; };
    struct Case { const char* file; std::vector<Q> quotes; };
    const std::vector<Case> cases = {
        {"csv_semicolon_decimal_comma.csv",
         {{5800, true, 12.35, 12.55, 5790.5}, {5812.5, false, 1234.56, 1240.0, 5790.5}, {5825, true, 0.5, 0.75, 5790.5}}},
        {"csv_sep_line.csv", {{5800, true, 12.35, 12.55, 5790.5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string text = fixture(c.file);
        ASSERT_FALSE(text.empty());
        const CsvTable t = parseCsv(text);
        // If the "sep=;" line were taken as the header, the first name would not be "underlying".
        EXPECT_EQ(t.header.front(), "underlying");
        const auto q = quotesFromTable(t.header, t.rows, {});
        ASSERT_EQ(q.size(), c.quotes.size());
        for (std::size_t i = 0; i < q.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(q[i].strike, c.quotes[i].strike);
            EXPECT_EQ(q[i].call, c.quotes[i].call);
            EXPECT_EQ(*q[i].bid, c.quotes[i].bid);
            EXPECT_EQ(*q[i].ask, c.quotes[i].ask);
            EXPECT_EQ(q[i].spot, c.quotes[i].spot);
            EXPECT_EQ(q[i].ts, at(kInstant + 3'600'000'000LL));  // 10:30 without zone is UTC-5
        }
    }
}

TEST(QuoteTable, Utf16FilesAreNamedAsSuch) {
    for (const char* name : {"csv_utf16le.csv", "csv_utf16be.csv"}) {
        SCOPED_TRACE(name);
        const std::string bytes = fixture(name);
        // Guards the substr(2) below, which cuts off the two bytes of the byte order mark and
        // would throw on a shorter string.
        ASSERT_GT(bytes.size(), 2u);
        // as the file's bytes, and as a lenient UTF-8 decoding gives them
        // (each byte of the mark becomes U+FFFD)
        for (const std::string& text : {bytes, "\xEF\xBF\xBD\xEF\xBF\xBD" + bytes.substr(2)}) {
            // Parsing stands outside the try block, so it must get through UTF-16 bytes without
            // throwing. The error is expected only when the table is turned into quotes.
            const CsvTable t = parseCsv(text);
            try {
                quotesFromTable(t.header, t.rows, {});
                ADD_FAILURE() << "no error";
            } catch (const CsvTextError& e) {
                EXPECT_STREQ(e.what(), "The file is UTF-16 text; save it as UTF-8 CSV.");
            }
        }
    }
}

TEST(QuoteTable, CalendarDatesInEveryOrder) {
    struct D { const char* in; DateOrder order; std::optional<std::string> out; };
    // A named order is binding for slashed dates: 17/04/2026 read as month first gives no value
    // instead of switching to day first. Dotted dates ignore the order, and with the order unknown
    // a part over 12 settles it.
    for (const D& d : std::vector<D>{
             {"2026-02-30", DateOrder::Unknown, std::nullopt},  // no such day
             {"20261345", DateOrder::Unknown, std::nullopt},
             {"2026-13-01", DateOrder::Unknown, std::nullopt},
             {"2024-02-29", DateOrder::Unknown, "2024-02-29"},
             {"2026-02-29", DateOrder::Unknown, std::nullopt},
             {"17.04.2026", DateOrder::Unknown, "2026-04-17"},  // de-DE: always day first
             {"17.04.2026", DateOrder::MonthFirst, "2026-04-17"},
             {"31.04.2026", DateOrder::Unknown, std::nullopt},
             {"17/04/2026", DateOrder::Unknown, "2026-04-17"},  // a part over 12 decides
             {"4/17/2026", DateOrder::Unknown, "2026-04-17"},
             {"05/04/2026", DateOrder::DayFirst, "2026-04-05"},
             {"05/04/2026", DateOrder::MonthFirst, "2026-05-04"},
             {"17/04/2026", DateOrder::MonthFirst, std::nullopt},
             {"31/04/2026", DateOrder::DayFirst, std::nullopt},
             {"1/2/20261", DateOrder::Unknown, std::nullopt},
         })
        EXPECT_EQ(detail::date(d.in, d.order), d.out) << d.in;

    // times after slashed and dotted dates are read, without zone at UTC-5
    const std::int64_t h = 3'600'000'000LL;
    // 14:30 at UTC-5 is 19:30Z, five hours after kInstant. The part 20 can't be a month, so no
    // date order is needed.
    EXPECT_EQ(parseTime("20/03/2026 14:30"), at(kInstant + 5 * h));
    EXPECT_EQ(parseTime("20.03.2026 09:30:00"), at(kInstant));
    EXPECT_EQ(parseTime("03/20/2026 9:30"), at(kInstant));
    // Both parts are 12 or less, so the caller's order decides, and it must reach the date part of
    // a date with a time.
    EXPECT_EQ(parseTime("05/04/2026 09:30", DateOrder::DayFirst), parseTime("2026-04-05 09:30"));
    // A day that doesn't exist gives no value. It must not roll over into the next month, and it
    // doesn't throw as an instant out of range does.
    for (const char* bad : {"2026-02-30T10:00:00Z", "2026-02-30", "20261345", "30/02/2026 10:00", "2026-04-31 10:00"})
        EXPECT_EQ(parseTime(bad), std::nullopt) << bad;
}

namespace {
// Passes header and rows on exactly as parseCsv returns them, so these tests cover the CSV reading
// and the quote building together.
std::vector<Quote> importCsv(const std::string& text, const LoadOptions& o = {}) {
    const CsvTable t = parseCsv(text);
    return quotesFromTable(t.header, t.rows, o);
}
// Returns a copy of the whole issue, not just its message, so that a test can also look at flags
// such as asksDateOrder. An import that succeeds gives an issue with the text "no issue".
LoadIssue issueOfCsv(const std::string& text, const LoadOptions& o = {}) {
    try {
        importCsv(text, o);
    } catch (const LoadIssue& e) {
        return e;
    }
    return LoadIssue("no issue", {}, {});
}
}  // namespace

TEST(QuoteTable, LocaleFilesReadRightOrRefused) {
    LoadOptions o;
    o.valuationTime = at(kInstant);
    // en-GB: the column decides day first by a part over 12
    {
        // The first date could be read either way. The 17 in the second row settles the order for
        // the whole column, so the first row becomes 5 April although it comes earlier.
        const auto q = importCsv("underlying,expiry,strike,right,price,spot\n"
                                 "SPX,05/04/2026,5800,C,10,5800\nSPX,17/04/2026,5800,C,10,5800\n", o);
        ASSERT_EQ(q.size(), 2u);
        EXPECT_EQ(std::string(q[0].expiry), "2026-04-05");
        EXPECT_EQ(std::string(q[1].expiry), "2026-04-17");
    }
    // a column that cannot decide asks, and reads in the order given
    const std::string undecided = "underlying,expiry,strike,right,price,spot\nSPX,05/04/2026,5800,C,10,5800\n";
    const LoadIssue asked = issueOfCsv(undecided, o);
    EXPECT_TRUE(asked.asksDateOrder);
    EXPECT_EQ(asked.message, "The dates in column expiry (such as 05/04/2026) read as day/month/year or as "
                             "month/day/year. Choose the date order.");
    // The chosen order travels in the column mapping under a reserved key. Each round starts from
    // a copy of the options, so one choice can't leak into the next.
    for (const auto& [order, expiry] : {std::pair{kDayFirst, "2026-04-05"}, std::pair{kMonthFirst, "2026-05-04"}}) {
        LoadOptions named = o;
        named.mapping[kDateOrderKey] = order;
        EXPECT_EQ(std::string(importCsv(undecided, named).at(0).expiry), expiry);
    }
    // dates that are no calendar dates refuse the row with its reason
    struct Bad { const char* expiry; const char* message; };
    for (const Bad& b : std::vector<Bad>{
             {"2026-02-30", "Row 2: the expiry 2026-02-30 is not a calendar date."},
             {"20261345", "Row 2: the expiry 20261345 is not a calendar date."},
             {"2026-17-04", "Row 2: the expiry 2026-17-04 is not a calendar date."},
             {"31.04.2026", "Row 2: the expiry 31.04.2026 is not a calendar date."}}) {
        // The faulty date stands in the second data row, which shows that row numbers start at 1
        // and leave out the header. One such row refuses the whole import, although the first row
        // is good.
        const std::string text = std::string("underlying,expiry,strike,right,price,spot\n") +
                                 "SPX,2026-03-20,5800,C,10,5800\nSPX," + b.expiry + ",5800,C,10,5800\n";
        EXPECT_EQ(issueOfCsv(text, o).message, b.message) << b.expiry;
    }
    // de-DE: dotted dates, a slashed time stamp, "." groups in a file of decimal commas
    {
        // No options are passed, so the time comes from the file: 10:30 at UTC-5 is 15:30Z, one
        // hour after kInstant. In this file "5.800" has to become 5800, not 5.8.
        const auto q = importCsv("underlying;expiry;strike;right;bid;ask;spot;open_interest;timestamp\n"
                                 "SPX;17.04.2026;5.800;C;12,35;12,55;5.790,50;1.234.567;20/03/2026 10:30\n");
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(std::string(q[0].expiry), "2026-04-17");
        EXPECT_EQ(q[0].strike, 5800.0);
        EXPECT_EQ(*q[0].oi, 1234567.0);
        EXPECT_EQ(q[0].spot, 5790.5);
        EXPECT_EQ(q[0].ts, at(kInstant + 3'600'000'000LL));
    }
    // a ";" file whose numbers have points keeps them as decimal points
    {
        const auto q = importCsv("underlying;expiry;strike;right;bid;ask;spot\n"
                                 "SPX;2026-04-17;5800.5;C;12.35;12.55;5790.5\n", o);
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q[0].strike, 5800.5);
        EXPECT_EQ(*q[0].bid, 12.35);
    }
    // fr-FR: narrow no-break spaces group; de-CH: apostrophes
    {
        const auto q = importCsv("underlying;expiry;strike;right;bid;ask;spot\n"
                                 "SPX;2026-04-17;5\u202F800;C;12,35;12,55;5\u202F790,50\n", o);
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q[0].strike, 5800.0);
        EXPECT_EQ(q[0].spot, 5790.5);
        // Here the comma separates the columns, so the apostrophe groups the digits and the point
        // stays the decimal sign.
        const auto ch = importCsv("underlying,expiry,strike,right,bid,ask,spot\n"
                                  "SPX,2026-04-17,5'800.00,C,12.35,12.55,5'790.50\n", o);
        ASSERT_EQ(ch.size(), 1u);
        EXPECT_EQ(ch[0].strike, 5800.0);
        EXPECT_EQ(ch[0].spot, 5790.5);
    }
    // "ts", the name the recorder and the exports write, is the time
    {
        // Without options there is no valuation time to fall back on, so this import succeeds only
        // if the "ts" column is recognised as the time.
        const auto q = importCsv("ts,underlying,expiry,strike,right,price,spot\n"
                                 "2026-03-20T14:30:00.000Z,SPX,2026-03-20,5800,C,10,5800\n");
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q[0].ts, at(kInstant));
    }
    // a time stamp on no calendar day is refused, not replaced by the valuation time
    EXPECT_EQ(issueOfCsv("underlying,expiry,strike,right,price,spot,timestamp\n"
                         "SPX,2026-04-17,5800,C,10,5800,2026-02-30 10:30\n", o).message,
              "Row 1: the time stamp 2026-02-30 10:30 is not a calendar date and time.");
}

TEST(QuoteTable, ProgressInRowsAndCancel) {
    std::string text = "underlying,expiry,strike,right,price,spot\n";
    const std::size_t n = 150'000;  // read on several threads
    for (std::size_t i = 0; i < n; ++i) text += "SPX,2026-04-17," + std::to_string(5000 + i % 1000) + ",C,10,5800\n";
    const CsvTable t = parseCsv(text);
    // The options hold only a pointer to this object, so it must outlive the imports. The counters
    // are read through load() because the import updates them while it runs.
    ImportProgress progress;
    LoadOptions o;
    o.valuationTime = at(kInstant);
    o.progress = &progress;
    // After a complete run, the rows read equal the total.
    EXPECT_EQ(quotesFromTable(t.header, t.rows, o).size(), n);
    EXPECT_EQ(progress.total.load(), n);
    EXPECT_EQ(progress.rows.load(), n);
    // The flag is set before the call, so the import must notice it by itself and throw. It must
    // not return a partial list of quotes.
    progress.cancel = true;
    EXPECT_THROW(quotesFromTable(t.header, t.rows, o), ImportCancelled);
}
