#include <bq_data/csv.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace bq::data;
using Rows = std::vector<std::vector<std::string>>;

TEST(Csv, Reading) {
    struct Case { std::string in; std::vector<std::string> header; Rows rows; };
    const std::vector<Case> cases = {
        {"a;b;c\n1;2;3", {"a", "b", "c"}, {{"1", "2", "3"}}},
        {"a,b;c\n1,2;3", {"a", "b;c"}, {{"1", "2;3"}}},
        {"a\tb\n1\t2\n", {"a", "b"}, {{"1", "2"}}},
        {"\xEF\xBB\xBF Strike ,Bid\n1,2", {"Strike", "Bid"}, {{"1", "2"}}},
        {"h,i\n\"say \"\"quoted\"\"\",2\n", {"h", "i"}, {{"say \"quoted\"", "2"}}},
        {"h\n\"two\nlines\"\n", {"h"}, {{"two\nlines"}}},
        {"h\nab\"c,d\"e\n", {"h"}, {{"abc,de"}}},
        {"a,b\r\n\r\n1,2\r\n", {"a", "b"}, {{"1", "2"}}},
        {"a,b\n,,", {"a", "b"}, {{"", "", ""}}},
        {"a,b\n\"\"", {"a", "b"}, {}},
        {"a,b\n\"\"\n", {"a", "b"}, {}},
        {"a\r1\r2", {"a"}, {{"1"}, {"2"}}},
        {"", {}, {}},
    };
    for (const auto& c : cases) {
        auto t = parseCsv(c.in);
        EXPECT_EQ(t.header, c.header) << c.in;
        EXPECT_EQ(t.rows, c.rows) << c.in;
    }
}

TEST(Csv, CellsServeAsStrings) {
    // callers read cells as texts, keep them as strings and pass them to
    // functions that take a string
    const CsvTable t = parseCsv("k,name\n5800.5,\"a,b\"\n");
    ASSERT_EQ(t.rows.size(), 1u);
    EXPECT_EQ(t.rows[0][1], "a,b");
    EXPECT_DOUBLE_EQ(std::stod(t.rows[0][0]), 5800.5);
    const std::string kept = t.rows[0][1];
    EXPECT_EQ(kept, "a,b");
    const Value v = std::string(t.rows[0][1]);
    EXPECT_EQ(std::get<std::string>(v), "a,b");
    const Rows copied = t.rows;
    EXPECT_EQ(copied, (Rows{{"5800.5", "a,b"}}));
    std::size_t cells = 0;
    for (const auto& row : t.rows)
        for (std::string_view c : row) cells += !c.empty();
    EXPECT_EQ(cells, 2u);
}

TEST(Csv, Writing) {
    EXPECT_EQ(toCsv({std::string("strike"), std::string("iv")}, {{5800.0, std::numeric_limits<double>::quiet_NaN()}}),
              "strike,iv\n5800.0,\n");
    EXPECT_EQ(toCsv({std::string("a,b")}, {{std::string("say \"x\"")}, {std::string("l1\nl2")}, {std::string("cr\ronly")}}),
              "\"a,b\"\n\"say \"\"x\"\"\"\n\"l1\nl2\"\n\"cr\ronly\"\n");
    EXPECT_EQ(toCsv({0.1, 1e15, -42.0, HUGE_VAL}, {{Value{}, std::int64_t(7), true, 1.5e-7}}),
              "0.1,1000000000000000.0,-42.0,\n,7,true,1.5e-7\n");
    // other readers refuse a whole file for one malformed byte
    EXPECT_EQ(toCsv({std::string("Z\xFFrich")}, {{std::string("caf\xC3\xA9,\xC3")}}),
              "Z\xEF\xBF\xBDrich\n\"caf\xC3\xA9,\xEF\xBF\xBD\"\n");
}

TEST(Csv, TextsASpreadsheetWouldEvaluateAreWrittenAsText) {
    struct Case { const char* text; const char* written; };
    for (const Case& c : std::vector<Case>{
             {"=HYPERLINK(\"http://x\",\"SPX\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"SPX\"\")\""},
             {"+cmd", "\"'+cmd\""},
             {"-cmd", "\"'-cmd\""},
             {"@SUM(A1)", "\"'@SUM(A1)\""},
             {"\tx", "\"'\tx\""},
             {"\rx", "\"'\rx\""},
             // numbers and ordinary texts stay as they are
             {"-5", "-5"},
             {"+1.5e3", "+1.5e3"},
             {"SPX", "SPX"},
             {"a=b", "a=b"},
         }) {
        const std::string out = toCsv({std::string("u")}, {{std::string(c.text)}});
        EXPECT_EQ(out, std::string("u\n") + c.written + "\n") << c.text;
        // read back, the cell is the apostrophe and the text
        const CsvTable t = parseCsv(out);
        ASSERT_EQ(t.rows.size(), 1u);
        const std::string expected = std::string(c.written) == c.text ? c.text : std::string("'") + c.text;
        EXPECT_EQ(std::string(t.rows[0][0]), expected);
    }
}

TEST(Csv, RoundTrip) {
    const std::vector<Value> header = {std::string("name"), std::string("value")};
    const std::vector<std::vector<Value>> rows = {{std::string("a,\"b\"\nc"), 0.30000000000000004},
                                                  {std::string(" x "), -0.0},
                                                  {std::string("lone\rCR"), 1.0},
                                                  {std::string("CR LF\r\n"), 2.0}};
    auto t = parseCsv(toCsv(header, rows));
    EXPECT_EQ(t.header, (std::vector<std::string>{"name", "value"}));
    // a CR inside a text must not end the row for any reader
    EXPECT_EQ(t.rows, (Rows{{"a,\"b\"\nc", "0.30000000000000004"}, {" x ", "-0.0"}, {"lone\rCR", "1.0"},
                            {"CR LF\r\n", "2.0"}}));
}

TEST(Csv, SepLineNamesTheDelimiter) {
    struct Case { std::string in; char delimiter; std::vector<std::string> header; Rows rows; };
    const std::vector<Case> cases = {
        {"sep=;\r\na;b\r\n1,5;2\r\n", ';', {"a", "b"}, {{"1,5", "2"}}},
        // the line names a delimiter that the vote would not choose
        {"sep=,\na;b,c\n1;2,3\n", ',', {"a;b", "c"}, {{"1;2", "3"}}},
        {"SEP=|\na|b\n1|2", '|', {"a", "b"}, {{"1", "2"}}},
        {"\xEF\xBB\xBFsep=\t\na\tb\n1\t2\n", '\t', {"a", "b"}, {{"1", "2"}}},
        {"sep=;", ';', {}, {}},
        // not a sep line: a header cell that merely begins so
        {"sep=;x;y\n1;2;3\n", ';', {"sep=", "x", "y"}, {{"1", "2", "3"}}},
        {"sep=\na,b\n", ',', {"sep="}, {{"a", "b"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto t = parseCsv(c.in);
        EXPECT_EQ(t.rows.delimiter(), c.delimiter);
        EXPECT_EQ(t.header, c.header);
        EXPECT_EQ(t.rows, c.rows);
    }
}

TEST(Csv, Utf16TextIsMarked) {
    const std::string le("\xFF\xFEs\0,\0k\0\n\0", 10);
    const std::string be("\xFE\xFF\0s\0,\0k\0\n", 10);
    // as a lenient UTF-8 decoder gives them: each mark byte becomes U+FFFD
    const std::string decoded = "\xEF\xBF\xBD\xEF\xBF\xBD" + le.substr(2);
    for (const std::string& text : {le, be, decoded}) EXPECT_TRUE(parseCsv(text).rows.utf16());
    for (const std::string text : {"a,b\n1,2\n", "\xEF\xBB\xBF" "a,b\n", "\xEF\xBF\xBD\xEF\xBF\xBD" "ab,c\n", ""})
        EXPECT_FALSE(parseCsv(text).rows.utf16()) << text;
}

TEST(Csv, LargeTextReadInRunsKeepsEveryRow) {
    // Several megabytes are read on several threads, cut after line feeds
    // outside quotes: quoted line feeds, doubled quotes, CRLF ends and blank
    // lines anywhere must read as they do in a small text.
    Rows expected;
    std::string text = "id,note,x\r\n";
    for (int i = 0; i < 300'000; ++i) {
        const std::string id = std::to_string(i);
        std::string note;
        switch (i % 5) {
        case 0: note = "plain"; break;
        case 1: note = "two\nlines " + id; break;
        case 2: note = "say \"hi\",\n\n ok"; break;
        case 3: note = ""; break;
        default: note = std::string(40, 'z'); break;
        }
        expected.push_back({id, note, std::to_string(i % 7)});
        text += id + ",";
        if (i % 5 == 1 || i % 5 == 2) {
            text += '"';
            for (char c : note) {
                if (c == '"') text += '"';
                text += c;
            }
            text += '"';
        } else {
            text += note;
        }
        text += "," + std::to_string(i % 7) + (i % 3 ? "\n" : "\r\n");
        if (i % 1000 == 0) text += "\n";  // a blank line
    }
    ASSERT_GT(text.size(), 6u << 20);
    const CsvTable t = parseCsv(text);
    EXPECT_EQ(t.header, (std::vector<std::string>{"id", "note", "x"}));
    ASSERT_EQ(t.rows.size(), expected.size());
    for (std::size_t r = 0; r < expected.size(); ++r) ASSERT_TRUE(t.rows[r] == expected[r]) << "row " << r;

    // a quote left open runs to the end of the text, as in a small one
    const std::string open = text + "last,\"open\n" + std::string(1000, 'q');
    const CsvTable u = parseCsv(open);
    ASSERT_EQ(u.rows.size(), expected.size() + 1);
    EXPECT_EQ(u.rows[expected.size()][1], "open\n" + std::string(1000, 'q'));
}
