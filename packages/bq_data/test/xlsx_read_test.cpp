/*
 * Drives the workbook reader with fixture files, with workbooks made by the project's own writer,
 * and with archives altered on purpose. Helpers unzip a written workbook, swap or add parts and
 * zip it again, so a test controls the sheet's XML or single archive bytes while the rest stays
 * valid. Accepted input is compared as text cells, in places carried on through the quote import;
 * refused input is compared by its message or error kind. Several tests rely on the writer placing
 * the sheet last in the archive and on exact header offsets.
 */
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
    // A missing fixture is recorded as a failure but does not stop here; the caller then goes on
    // with an empty vector.
    EXPECT_TRUE(f.good()) << name;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Turns the outcome into text, so a test can compare the message directly. A workbook that is read
// without an exception gives "(read)", which then shows up in the failure output in place of a
// message.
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
    // The writer puts the sheet last, so back() is the part to replace. If the order of parts
    // changed, the tests would overwrite something else.
    parts.back().second = sheet;
    // Stored parts keep their bytes as they are, which lets a test find and alter XML inside the
    // finished archive.
    return deflated ? zipDeflated(parts) : zipStored(parts);
}
}  // namespace

TEST(XlsxRead, WorkbooksOnBothDateBases) {
    // The two files count days from different starts, yet both must give the same text.
    for (const char* name : {"xlsx_quotes_1900.xlsx", "xlsx_quotes_1904.xlsx"}) {
        SCOPED_TRACE(name);
        const XlsxTable t = readXlsx(fixture(name));
        EXPECT_EQ(t.header, (std::vector<std::string>{"underlying", "expiry", "strike", "right", "bid", "ask", "spot",
                                                      "quote_time", "note"}));
        // the first sheet of the workbook's list, though its part comes second
        ASSERT_EQ(t.rows.size(), 2u);  // the empty row 4 is left out
        EXPECT_EQ(t.rows[0], (std::vector<std::string>{"SPX", "2026-03-20", "5800", "C", "12.5", "12.7", "5790.25",
                                                       "2026-03-20 14:30:00", "Jan close"}));
        // The strike stays as the file spells it, 5.8E3; turning it into a number is left to the
        // quote import, which yields 5800 below.
        EXPECT_EQ(t.rows[1], (std::vector<std::string>{"SPX", "2026-03-20", "5.8E3", "P", "20", "20.4", "",
                                                       "2026-03-20 14:30:00", "inline & kept"}));
        // through the quote import as a CSV table would go
        LoadOptions o;
        // The second row has no spot of its own, so the import needs one for SPX from the options.
        o.spots["SPX"] = 5790.25;
        const auto quotes = quotesFromTable(t.header, t.rows, o);
        ASSERT_EQ(quotes.size(), 2u);
        EXPECT_EQ(quotes[1].strike, 5800);
        EXPECT_FALSE(quotes[1].call);
        // The price is the middle of bid and ask: (12.5 + 12.7) / 2.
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
    // The total counts the rows below the header, so it matches the three data rows.
    EXPECT_EQ(progress.total, 3u);
    EXPECT_EQ(t.header, (std::vector<std::string>{"underlying", "expiry", "strike", "right", "bid", "ask", "spot",
                                                  "quote_time", "note"}));
    ASSERT_EQ(t.rows.size(), 3u);
    EXPECT_EQ(t.rows[0], (std::vector<std::string>{"SPX", "2026-04-17", "5800", "C", "12.35", "12.55", "5790.5",
                                                   "2026-03-20 10:30:00", "first"}));
    EXPECT_EQ(t.rows[1][2], "5800.5");
    // Milliseconds are written only where there are some; the first row's time ends at whole
    // seconds.
    EXPECT_EQ(t.rows[1][7], "2026-03-20 10:30:15.250");
    EXPECT_EQ(t.rows[2][1], "1900-02-28");  // below the 1900 base's 29 February
    // the first two rows through the quote import: 10:30 without zone is 15:30Z,
    // the expiry closes at 21:00Z 28 days later
    LoadOptions o;
    // The third row, with its expiry in 1900, is left out of the import.
    const auto quotes = quotesFromTable(t.header, Rows(t.rows.begin(), t.rows.begin() + 2), o);
    ASSERT_EQ(quotes.size(), 2u);
    EXPECT_EQ(quotes[1].strike, 5800.5);
    EXPECT_NEAR(quotes[0].T * 365 * 24, 28 * 24 + 5.5, 1e-9);
}

TEST(XlsxRead, DateSerials) {
    struct Case {
        double serial;
        // The time flag asks for the clock part too. Without it the fraction is dropped, so
        // 46101.75 is still 2026-03-20. The two bases lie 1462 days apart: 44639 on the 1904 base
        // and 46101 on the 1900 base name the same day.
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
        // A null text means the serial must be refused, not turned into a neighbouring date.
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
    // The second row holds the awkward values: an empty one, a string that looks like a formula,
    // and a string in a time column that is no time.
    const std::vector<std::vector<Value>> rows{
        {at, 5800.0, true, std::string("a&b <c>"), std::string("2026-03-20T14:30:00Z")},
        {Value{}, 0.1, false, std::string("=1+1"), std::string("not a time")},
    };
    // The last column holds strings but is declared "ts": text that parses as a time comes back in
    // the date cell form, and "not a time" stays as it was. The empty value reads back as an empty
    // string and "=1+1" as plain text.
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
        // 1 January 1900 is two days after 1899-12-30 and gets serial 1; 28 February at 18:00 is
        // 60.75 days after it and gets 59.75. From 1 March on, the serial equals the distance,
        // here 61. Instants before 1900 or after 9999 have no serial.
        std::optional<double> serial;  // none: written as text
        // Null skips the comparison of the text; the row must still be present in the table.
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
    // The strike equals the row's index, so the last row's value shows that no row was lost or
    // moved.
    for (int i = 0; i < 40'000; ++i) rows.push_back({static_cast<double>(i), std::string("SPX")});
    const auto ours = writeXlsx({std::string("strike"), std::string("root")}, rows, "");
    // with the dimension other writers put before the cells
    auto parts = unzipEntries(ours);
    std::string& sheet = parts.back().second;
    // The range ends at row 40001 because it includes the header; the reported total must still be
    // 40,000, the same as for the workbook without a dimension.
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
    // The flag is set before the read begins, so the reader must notice it by itself and leave by
    // exception, not return a partial table.
    cancelled.cancel = true;
    EXPECT_THROW(readXlsx(ours, {}, &cancelled), ImportCancelled);
}

TEST(XlsxRead, Refusals) {
    const std::string damaged = "The workbook is damaged (";
    // These bytes open like a zip entry and then break off; the next input has no zip signature at
    // all.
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
    // Changing a letter's case keeps the length, so the sizes in the archive still agree and only
    // the checksum can tell.
    at[1] = 'S';
    EXPECT_TRUE(refusal(stored).ends_with("fails its CRC check); save it again or as CSV (UTF-8).")) << refusal(stored);
    // an encrypted entry
    auto locked = zipStored({{"xl/workbook.xml", "<workbook/>"}});
    // Counts back from the end of the archive: 22 bytes of end record, 46 of fixed directory
    // header and 15 for the name xl/workbook.xml. This holds only while the archive has one entry
    // and neither extra fields nor a comment.
    const std::size_t cd = locked.size() - 22 - 46 - 15;
    // Offset 8 of a directory header holds the flags, and bit 0 marks the entry as encrypted.
    locked[cd + 8] |= 1;
    EXPECT_EQ(refusal(locked), "The workbook is protected by a password; save it without one, or as CSV (UTF-8).");
    // cells spread far apart: one cell at XFD on each of many rows
    std::string sparse = "<worksheet><sheetData>";
    // XFD is column 16384, so twenty single values would need a table of 327,680 cells.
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
    // Confirms that the archive itself is small, so the refusal must come from what it would
    // expand to.
    EXPECT_LT(bomb.size(), 200'000u);
    try {
        readXlsx(bomb);
        // Reached only if the read did not throw. The exception is caught here and not through
        // refusal() because its kind is checked as well.
        ADD_FAILURE() << "read";
    } catch (const InflateError& e) {
        EXPECT_EQ(e.kind, InflateError::Kind::Expands);
        EXPECT_TRUE(std::string(e.what()).starts_with("zip: the member xl/worksheets/sheet1.xml expands more than 200 times"))
            << e.what();
    }
    XlsxReadLimits small;
    // With a ceiling of 1 MiB the same member breaks both limits, and the size is the one
    // reported.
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
    // Offset 24 is the low byte of the uncompressed size. Should it wrap from 255 to 0, the
    // declared size would still be wrong, which is what the test needs.
    z[cd + 24] = static_cast<std::uint8_t>(z[cd + 24] + 1);
    EXPECT_EQ(refusal(z), "zip: the member xl/worksheets/sheet1.xml is damaged or does not have its declared size.");
}

namespace {
// A workbook of our own writer with its sheet part replaced and a shared
// strings part added.
std::vector<std::uint8_t> withSheetAndStrings(const std::string& sheet, const std::string& strings) {
    auto parts = unzipEntries(writeXlsx({std::string("a")}, {}, ""));
    // The sheet must be replaced before the strings are appended, since afterwards back() would be
    // the new part.
    parts.back().second = sheet;
    parts.emplace_back("xl/sharedStrings.xml", strings);
    return zipDeflated(parts);
}

std::string utf16le(std::string_view ascii) {
    // FF FE is the byte-order mark of little-endian UTF-16. Following each character with a zero
    // byte is correct for ASCII input only.
    std::string out = "\xFF\xFE";
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}
}  // namespace

TEST(XlsxRead, TheXmlOfASheetAsWritersWriteIt) {
    const std::string ns = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    const std::string end = "</sheetData></worksheet>";
    const std::string head = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>h</t></is></c></row>";
    // Neither row nor cell carries a reference here, so their place follows from what stands
    // before them.
    auto inl = [](const std::string& t) { return "<row><c t=\"inlineStr\"><is>" + t + "</is></c></row>"; };
    struct Case {
        const char* what;
        std::string sheet;
        // Rows are not fitted to the one-column header: they may be wider, gaps before a cell
        // become empty strings, and trailing empty cells are dropped. In the shared strings case
        // D2 names the empty string 1, so that row ends after three cells.
        Rows rows;  // below the header h
    } cases[] = {
        {"the five entities", ns + head + inl("<t>a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;</t>") + end,
         {{"a & b <c> \"d\" 'e'"}}},
        {"character references", ns + head + inl("<t>&#x41;&#66;&#xe9;&#233;&#x1F600;&#10;</t>") + end,
         {{"AB\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80\n"}}},
        {"self-closing cells and a cell without <v>",
         ns + head + "<row r=\"2\"><c r=\"A2\"/><c r=\"B2\" s=\"0\"></c><c r=\"C2\"><v>3</v></c></row>" + end,
         {{"", "", "3"}}},
        {"cells without r follow the cell before them",
         ns + head + "<row><c><v>1</v></c><c r=\"C2\"><v>3</v></c><c><v>4</v></c></row>" + end, {{"1", "", "3", "4"}}},
        {"rows out of order keep the order of the file",
         ns + head + "<row r=\"3\"><c r=\"A3\"><v>3</v></c></row><row r=\"2\"><c r=\"A2\"><v>2</v></c></row>" + end,
         {{"3"}, {"2"}}},
        {"whitespace of texts kept, with and without xml:space",
         ns + head + inl("<t xml:space=\"preserve\">  two  spaces </t>") + inl("<t> \t lead</t>") + end,
         {{"  two  spaces "}, {" \t lead"}}},
        {"line ends normalised", ns + head + inl("<t>a\r\nb\rc\nd</t>") + end, {{"a\nb\nc\nd"}}},
        {"CDATA sections", ns + head + "<row><c><v><![CDATA[12.5]]></v></c></row>" +
                               inl("<t>x<![CDATA[<b>&amp;</b>]]>y</t>") + end,
         {{"12.5"}, {"x<b>&amp;</b>y"}}},
        {"comments and processing instructions pass", ns + "<!-- c -->" + head + "<row><c><v>1<!-- x -->2<?p q?></v></c></row>" + end,
         {{"12"}}},
        {"namespace prefixes",
         "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:sheetData>"
         "<x:row><x:c t=\"inlineStr\"><x:is><x:t>h</x:t></x:is></x:c></x:row>"
         "<x:row><x:c x:r=\"B2\"><x:v>7</x:v></x:c></x:row></x:sheetData></x:worksheet>",
         {{"", "7"}}},
        {"rich text runs, phonetic runs left out",
         ns + head + inl("<r><t>ab</t></r><r><rPr><b/><sz val=\"11\"/></rPr><t>cd</t></r><rPh sb=\"0\" eb=\"1\"><t>no</t></rPh>") + end,
         {{"abcd"}}},
        {"shared strings, booleans and attributes in single quotes",
         ns + head + "<row><c r='A2' t='s'><v>0</v></c><c r=\"B2\" t=\"s\"><v>2</v></c><c r=\"C2\" t=\"b\"><v>1</v></c>"
                     "<c r=\"D2\" t=\"s\"><v> 1</v></c></row>" + end,
         {{"x&y", "pq", "true"}}},
        {"a declaration and a byte-order mark",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n" + ns + head +
             "<row>\n  <c>\n    <v>1</v>\n  </c>\n</row>\n" + end + "\n",
         {{"1"}}},
        {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + ns + head + inl("<t>caf\xE9</t>") + end,
         {{"caf\xC3\xA9"}}},
        {"UTF-16", utf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + ns + head + "<row><c><v>5</v></c></row>" + end),
         {{"5"}}},
    };
    // The empty <si/> must take index 1, otherwise the cell that names string 2 would miss "pq".
    // The last entry checks that its runs are joined.
    const std::string strings =
        "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>x&amp;y</t></si><si/>"
        "<si><r><t>p</t></r><r><t>q</t></r></si></sst>";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A case that throws is recorded under its name and the remaining cases still run.
        try {
            const XlsxTable t = readXlsx(withSheetAndStrings(c.sheet, strings));
            EXPECT_EQ(t.header, (std::vector<std::string>{"h"}));
            EXPECT_EQ(t.rows, c.rows);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

TEST(XlsxRead, XmlThatIsNotWellFormedIsRefusedInOneSentence) {
    const std::string start = "<worksheet><sheetData><row r=\"1\">";
    const std::string end = "</row></sheetData></worksheet>";
    struct Case {
        const char* what;
        std::string sheet;
        // Only the part of the message that names the fault; the sentence around it is the same
        // for these cases and is checked in the loop.
        const char* fault;
    } cases[] = {
        {"cut short", "<worksheet><sheetData><row>", "it ends before <row> is closed"},
        {"an end tag of another element", start + "<c><v>1</c></v>" + end, "the end tag </c> closes <v>"},
        {"an entity never declared", start + "<c t=\"inlineStr\"><is><t>a&nbsp;b</t></is></c>" + end, "the entity &nbsp; is not declared"},
        {"an & alone", start + "<c t=\"inlineStr\"><is><t>a & b</t></is></c>" + end, "an & that starts no reference"},
        {"a reference to no character", start + "<c><v>&#1;</v></c>" + end, "&#1; names no character"},
        {"a reference to a surrogate", start + "<c><v>&#xD800;</v></c>" + end, "&#xD800; names no character"},
        {"a prefix never declared", "<x:worksheet><x:sheetData/></x:worksheet>", "the namespace prefix x is not declared"},
        {"an attribute given twice", start + "<c r=\"A1\" r=\"B1\"><v>1</v></c>" + end, "the attribute r is given twice"},
        {"an attribute not quoted", start + "<c r=A1><v>1</v></c>" + end, "the attribute r is not quoted"},
        {"a < in an attribute", start + "<c r=\"A<1\"><v>1</v></c>" + end, "the attribute r holds a <"},
        {"text after the root", "<worksheet><sheetData/></worksheet>x", "text outside its root element"},
        {"a second root", "<worksheet><sheetData/></worksheet><worksheet/>", "content after its root element"},
        {"an element inside a value", start + "<c><v>1<b/></v></c>" + end, "<v> holds an element"},
        {"a document type", "<!DOCTYPE worksheet [<!ENTITY e \"x\">]><worksheet><sheetData/></worksheet>", "document type declaration"},
        {"invalid UTF-8", start + "<c t=\"inlineStr\"><is><t>\xC3(</t></is></c>" + end, "invalid UTF-8"},
        {"a control character", start + "<c><v>1\x01</v></c>" + end, "a character XML does not allow"},
        {"]]> in text", start + "<c><v>1]]>2</v></c>" + end, "its text holds ]]>"},
        {"no element", "  ", "it has no element"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string got = refusal(withSheet(c.sheet));
        EXPECT_TRUE(got.starts_with("The workbook is damaged (a part is not well-formed XML: xl/worksheets/sheet1.xml, line "))
            << got;
        EXPECT_NE(got.find(c.fault), std::string::npos) << got;
        EXPECT_TRUE(got.ends_with("); save it again or as CSV (UTF-8).")) << got;
        // The message must stay on one line even when the XML it describes does not.
        EXPECT_EQ(got.find('\n'), std::string::npos) << got;
    }
    // the line of the fault is named
    EXPECT_NE(refusal(withSheet("<worksheet>\n<sheetData>\r\n<row>\n</sheetData></worksheet>")).find("line 4: the end tag </sheetData> closes <row>"),
              std::string::npos);
    // in the shared strings too
    const std::string sheet = "<worksheet><sheetData><row><c t=\"s\"><v>0</v></c></row></sheetData></worksheet>";
    // The sheet itself is well-formed here, so the message has to name the strings part as the
    // place of the fault.
    EXPECT_EQ(refusal(withSheetAndStrings(sheet, "<sst><si><t>a</si></sst>")),
              "The workbook is damaged (a part is not well-formed XML: xl/sharedStrings.xml, line 1: the end tag </si> "
              "closes <t>); save it again or as CSV (UTF-8).");
}
