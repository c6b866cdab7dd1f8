/*
 * Pins down how tables are turned into CSV text and how CSV text is read back into a header and
 * rows of JSON cells. Expected strings and values are written out by hand, so a change to quoting,
 * number format or cell typing shows up as a mismatch. The reading cases run from blank lines and
 * header trimming through typing and quoting to other separators. A round trip then joins writer
 * and reader, and a last case fixes the request id for a known request.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <bq_api/csv_text.h>

namespace {

using bq_api::Json;
using bq_api::parseCsvText;
using bq_api::toCsvText;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(CsvText, WritesCellsByTheirKind) {
    // A null value and a missing key both give an empty cell: the second row has no "b", yet its
    // comma is still written.
    EXPECT_EQ(toCsvText({"a", "b"}, {Json{{"a", 1}, {"b", nullptr}}, Json{{"a", 2.5}}}), "a,b\n1,\n2.5,\n");
    struct Case {
        Json value;
        const char* text;
    };
    // 2.0 keeps its ".0", so it stays distinct from an integer. NaN and the infinities become
    // empty cells. The array is written as compact JSON and quoted because it contains a comma.
    const Case cases[] = {
        {2.0, "2.0"},         {1e21, "1e+21"},       {1.5e-7, "1.5e-7"},    {-0.0, "-0.0"},  {kNaN, ""},
        {kInf, ""},           {-kInf, ""},           {-42, "-42"},          {true, "true"},  {false, "false"},
        {"x,y", "\"x,y\""},   {"say \"hi\"", "\"say \"\"hi\"\"\""},         {"a\nb", "\"a\nb\""},
        {"a\rb", "\"a\rb\""}, {"plain", "plain"},    {Json::array({1, 2}), "\"[1,2]\""},
    };
    for (const Case& c : cases) EXPECT_EQ(toCsvText({"v"}, {Json{{"v", c.value}}}), std::string("v\n") + c.text + "\n") << c.text;
    EXPECT_EQ(toCsvText({"a"}, {}), "a\n");
}

TEST(CsvText, ReadsRowsAndSkipsBlankLines) {
    const auto lf = parseCsvText("a,b\n1,2\n\n3,4\n");
    const auto crlf = parseCsvText("a,b\r\n1,2\r\n\r\n3,4\r\n");
    // ASSERT_EQ ends the test on a mismatch, so the indexing further down does not run past the
    // end of the rows.
    ASSERT_EQ(lf.rows.size(), 2u);
    EXPECT_EQ(lf.header, crlf.header);
    EXPECT_EQ(lf.rows, crlf.rows);
    // A lone comma is not a blank line: it separates two empty cells, even under a one-column
    // header.
    const auto comma = parseCsvText("a\n,\n");
    ASSERT_EQ(comma.rows.size(), 1u);
    EXPECT_EQ(comma.rows[0], (std::vector<Json>{"", ""}));
    const auto trailing = parseCsvText("a,b\n1,");
    ASSERT_EQ(trailing.rows.size(), 1u);
    EXPECT_EQ(trailing.rows[0], (std::vector<Json>{1, ""}));
    // Rows keep their own lengths.
    const auto ragged = parseCsvText("a,b,c\n1\n1,2,3,4\n");
    // A row is neither padded nor cut to the three header names, so code that indexes by column
    // must check the row's size first.
    EXPECT_EQ(ragged.rows[0].size(), 1u);
    EXPECT_EQ(ragged.rows[1].size(), 4u);
}

TEST(CsvText, TrimsTheHeaderNotTheData) {
    // The header starts with a UTF-8 byte order mark and contains a no-break space. The literal is
    // split before "b" because b is a hex digit and would otherwise join the \xA0 escape.
    const auto t = parseCsvText("\xEF\xBB\xBF a ,\xC2\xA0" "b\t\n x , 7 \n");
    EXPECT_EQ(t.header, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(t.rows[0][0], Json(" x "));
    EXPECT_EQ(t.rows[0][1], Json(" 7 "));  // leading blank: not read as a number
}

TEST(CsvText, TypesCells) {
    const auto t = parseCsvText("c\n12\n-3\n0x1F\n1.5e3\n.5\n1.2.3\n12abc\nnan\n+7 \n-Infinity\nabc\n99999999999999999999\n");
    ASSERT_EQ(t.rows.size(), 12u);
    // The whole cell must form a number: 0x1F gives 16 + 15 = 31, while 1.2.3 and 12abc stay text.
    // The blank after +7 does no harm.
    EXPECT_TRUE(t.rows[0][0].is_number_integer());
    EXPECT_EQ(t.rows[0][0], 12);
    EXPECT_EQ(t.rows[1][0], -3);
    EXPECT_EQ(t.rows[2][0], 31);
    EXPECT_TRUE(t.rows[3][0].is_number_float());
    EXPECT_EQ(t.rows[3][0].get<double>(), 1500.0);
    EXPECT_EQ(t.rows[4][0].get<double>(), 0.5);
    EXPECT_EQ(t.rows[5][0], Json("1.2.3"));
    EXPECT_EQ(t.rows[6][0], Json("12abc"));
    // NaN is unequal even to itself, so EXPECT_EQ could not check this cell.
    EXPECT_TRUE(std::isnan(t.rows[7][0].get<double>()));
    EXPECT_EQ(t.rows[8][0], 7);
    EXPECT_EQ(t.rows[9][0].get<double>(), -kInf);
    EXPECT_EQ(t.rows[10][0], Json("abc"));
    // Twenty nines exceed the 64-bit integer range, so the cell becomes a float.
    EXPECT_TRUE(t.rows[11][0].is_number_float());
    // A lone quoted empty field is a blank line; an empty cell beside another stays "".
    EXPECT_TRUE(parseCsvText("c\n\"\"\n").rows.empty());
    EXPECT_EQ(parseCsvText("c,d\n,1\n").rows[0][0], Json(""));
}

TEST(CsvText, QuotedFields) {
    const auto t = parseCsvText("a,b\n\"x\ny\",\"say \"\"hi\"\"\"\n\"open");
    // The line break inside the quotes belongs to the cell, so there are two rows, not three.
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[0][0], Json("x\ny"));
    EXPECT_EQ(t.rows[0][1], Json("say \"hi\""));
    EXPECT_EQ(t.rows[1][0], Json("open"));  // never closed: runs to the end
    // as the data files read it: a quote opens a quoted part anywhere in a field
    const auto plainQuote = parseCsvText("a\nx\"y\"z\n");
    EXPECT_EQ(plainQuote.rows[0][0], Json("xyz"));
}

TEST(CsvText, SemicolonFilesWithDecimalCommasAndTabs) {
    // a German spreadsheet's export: ";" between cells, decimal commas, "." groups
    const auto de = parseCsvText("strike;bid;oi;note\n5.800;12,35;1.234.567;SPX\n");
    ASSERT_EQ(de.header, (std::vector<std::string>{"strike", "bid", "oi", "note"}));
    ASSERT_EQ(de.rows.size(), 1u);
    // With ";" as separator, "." groups digits, so 5.800 is 5800 and not 5.8.
    EXPECT_EQ(de.rows[0][0].get<double>(), 5800.0);
    EXPECT_EQ(de.rows[0][1].get<double>(), 12.35);
    EXPECT_EQ(de.rows[0][2].get<double>(), 1234567.0);
    EXPECT_EQ(de.rows[0][3], Json("SPX"));
    const auto tabs = parseCsvText("S\tK\n100\t95.5\n");
    ASSERT_EQ(tabs.header, (std::vector<std::string>{"S", "K"}));
    EXPECT_EQ(tabs.rows[0][0], 100);
    // In a tab-separated file the dot is still the decimal point.
    EXPECT_EQ(tabs.rows[0][1].get<double>(), 95.5);
    const auto sep = parseCsvText("sep=;\nS;K\n100;95,5\n");
    // The "sep=;" line names the separator and is not taken as the header.
    ASSERT_EQ(sep.header, (std::vector<std::string>{"S", "K"}));
    EXPECT_EQ(sep.rows[0][1].get<double>(), 95.5);
}

TEST(CsvText, EmptyAndHeaderOnly) {
    EXPECT_TRUE(parseCsvText("").header.empty());
    EXPECT_TRUE(parseCsvText("\n\n").header.empty());
    const auto one = parseCsvText("a,b");
    EXPECT_EQ(one.header, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(one.rows.empty());
}

TEST(CsvText, OurWriterReadsBack) {
    const std::vector<Json> rows = {Json{{"k", 90}, {"iv", 0.2125}, {"note", "a, \"b\"\nc"}},
                                    Json{{"k", -5}, {"iv", 1e-9}, {"note", ""}}};
    const auto back = parseCsvText(toCsvText({"k", "iv", "note"}, rows));
    EXPECT_EQ(back.header, (std::vector<std::string>{"k", "iv", "note"}));
    ASSERT_EQ(back.rows.size(), 2u);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // The doubles must match exactly, so the writer has to emit enough digits to restore them.
        EXPECT_EQ(back.rows[r][0], rows[r]["k"]);
        EXPECT_EQ(back.rows[r][1].get<double>(), rows[r]["iv"].get<double>());
        EXPECT_EQ(back.rows[r][2], rows[r]["note"]);
    }
}

TEST(CsvText, RequestIdIsTheHashOfTheCompactRequest) {
    // The digest of sha256sum over printf '%s' '{"S":100,"K":[90,100],"certificate":true}' | sha256sum
    const Json request = bq_core::decodeJson(R"({"S": 100, "K": [90, 100], "certificate": true})");
    // The keys are hashed in the order given, S before K; sorting them would change the id.
    EXPECT_EQ(bq_api::requestId(request), "req-b3ed868ffbcc89b6ec0d");
}

}  // namespace
