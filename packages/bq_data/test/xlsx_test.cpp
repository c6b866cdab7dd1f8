/*
 * Tests the XLSX writer by taking its output apart again in memory. unzip walks the ZIP directory,
 * inflates the entries with zlib and checks their CRCs, and the tests then search the XML for
 * exact fragments. Several tests pick parts by position, so they depend on the entry order that
 * PackageParts checks. Where an XML parser's own normalisation matters, sheetTexts reads the sheet
 * through Qt, and refusal turns the limit exception into a string to compare. One test also leaves
 * two workbooks in BQ_TEST_OUT_DIR for other programs to open.
 */
#include <bq_data/xlsx.h>

#include <QXmlStreamReader>

#include <zlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>

using namespace bq::data;

namespace {
// Little-endian, as ZIP stores its numbers. The top byte is cast before the shift because a
// uint8_t promotes to int, where a shift by 24 could reach the sign bit.
std::uint32_t rd32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint32_t rd16(const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }

// Raw deflate inflated by zlib itself, not by the reader under test.
std::string zlibInflate(const std::string& in, std::size_t size) {
    std::string out(size, '\0');
    z_stream zs{};
    // Negative window bits select raw deflate: ZIP entries carry no zlib header or trailer.
    EXPECT_EQ(inflateInit2(&zs, -MAX_WBITS), Z_OK);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    // The buffer has exactly the size the directory declares, so a longer stream cannot reach
    // Z_STREAM_END, and a shorter one fails the total_out check below.
    EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(zs.total_out, size);
    inflateEnd(&zs);
    return out;
}

// Entries of a deflated ZIP read through its central directory, checking every CRC.
std::vector<std::pair<std::string, std::string>> unzip(const std::vector<std::uint8_t>& z) {
    // The end record is 22 bytes when the archive has no comment, so it is found by counting back
    // from the end instead of by a search.
    const std::size_t end = z.size() - 22;
    EXPECT_EQ(rd32(z, end), 0x06054B50u);
    const std::uint32_t count = rd16(z, end + 10);
    std::size_t cd = rd32(z, end + 16);
    std::vector<std::pair<std::string, std::string>> out;
    for (std::uint32_t k = 0; k < count; ++k) {
        EXPECT_EQ(rd32(z, cd), 0x02014B50u);
        EXPECT_EQ(rd16(z, cd + 10), 8u);  // deflated
        const std::uint32_t crc = rd32(z, cd + 16), csize = rd32(z, cd + 20), size = rd32(z, cd + 24);
        const std::uint32_t nameLen = rd16(z, cd + 28), local = rd32(z, cd + 42);
        // The name follows the 46 fixed bytes of a directory entry. The step at the end of the
        // loop adds only those two lengths, so an entry with an extra field or a comment would
        // throw the walk off.
        std::string name(z.begin() + cd + 46, z.begin() + cd + 46 + nameLen);
        EXPECT_EQ(rd32(z, local), 0x04034B50u);
        EXPECT_EQ(rd16(z, local + 8), 8u);
        // The data starts after the local header's 30 fixed bytes and its own copy of the name;
        // the local extra field is taken to be empty.
        const std::size_t data = local + 30 + rd16(z, local + 26);
        std::string bytes = zlibInflate(std::string(z.begin() + data, z.begin() + data + csize), size);
        EXPECT_EQ(crc32(bytes), crc) << name;
        out.emplace_back(name, bytes);
        cd += 46 + nameLen;
    }
    return out;
}
// Relies on the worksheet being the last entry. It returns a copy because the vector from unzip is
// gone when the call ends.
std::string sheetOf(const std::vector<std::uint8_t>& z) { return unzip(z).back().second; }
}  // namespace

TEST(Xlsx, CrcAndColumnLetters) {
    EXPECT_EQ(crc32("abc"), 0x352441C2u);
    // Column letters count in base 26 without a zero digit, so the cases sit on the carries: 26 is
    // Z and 27 is AA, 702 = 26 × 26 + 26 is ZZ, and 703 needs a third letter.
    for (auto [n, s] : std::vector<std::pair<int, const char*>>{{1, "A"}, {26, "Z"}, {27, "AA"}, {52, "AZ"}, {53, "BA"},
                                                                {702, "ZZ"}, {703, "AAA"}})
        EXPECT_EQ(detail::columnLetters(n), s);
}

TEST(Xlsx, PackageParts) {
    auto z = writeXlsx({std::string("a"), std::string("b"), std::string("c")}, {}, "");
    auto parts = unzip(z);
    std::vector<std::string> names;
    for (auto& p : parts) names.push_back(p.first);
    // The order is compared too: other tests take the styles from index 5 and the sheet from the
    // back.
    EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "docProps/core.xml", "xl/workbook.xml",
                                               "xl/_rels/workbook.xml.rels", "xl/styles.xml", "xl/worksheets/sheet1.xml"}));
    for (auto& p : parts) EXPECT_TRUE(p.second.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"));
    // An empty title falls back to this default text.
    EXPECT_NE(parts[2].second.find("<dc:title>Brindle Quay export</dc:title>"), std::string::npos);
    const std::string& sheet = parts[6].second;
    EXPECT_NE(sheet.find("<col min=\"1\" max=\"3\" width=\"14\" customWidth=\"1\"/>"), std::string::npos);
    EXPECT_NE(sheet.find("<sheetData><row r=\"1\">"), std::string::npos);
    // Without data rows the sheet ends at the header row.
    EXPECT_EQ(sheet.find("<row r=\"2\""), std::string::npos);
    auto titled = unzip(writeXlsx({}, {}, "a<b"));
    EXPECT_NE(titled[2].second.find("<dc:title>a&lt;b</dc:title>"), std::string::npos);
    // With no header and no rows the column range is written with a maximum of 0.
    EXPECT_NE(titled[6].second.find("max=\"0\""), std::string::npos);
}

TEST(Xlsx, CellShapes) {
    // Covers a cell of each shape: an empty Value and a NaN both leave their cell out, and the
    // cells after them keep their own reference, so 2.5 is still B2 and the boolean still C3. Only
    // the text header gets style 1; the numeric header 7 is a plain number.
    const std::string sheet = sheetOf(writeXlsx({std::string("h"), std::int64_t(7)},
                                                {{Value{}, 2.5, std::string("a&b")}, {5800.0, NAN, true}}, "t"));
    EXPECT_NE(sheet.find("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\" s=\"1\"><is><t>h</t></is></c><c r=\"B1\"><v>7</v></c></row>"),
              std::string::npos);
    EXPECT_NE(sheet.find("<row r=\"2\"><c r=\"B2\"><v>2.5</v></c><c r=\"C2\" t=\"inlineStr\"><is><t>a&amp;b</t></is></c></row>"),
              std::string::npos);
    // a boolean is a boolean cell
    EXPECT_NE(sheet.find("<row r=\"3\"><c r=\"A3\"><v>5800.0</v></c><c r=\"C3\" t=\"b\"><v>1</v></c></row>"),
              std::string::npos);
}

TEST(Xlsx, CharactersXmlCannotHoldAreDropped) {
    // a CR is a character reference: written as it is, a reader would make it a line feed
    EXPECT_EQ(detail::xmlText(std::string("a\x01" "b\tc\nd\re\x1F", 10)), "ab\tc\nd&#13;e");
    // The length is given explicitly, since a plain literal would end at the NUL and test an empty
    // string.
    EXPECT_EQ(detail::xmlText(std::string("\0x", 2)), "x");
    // These three bytes are valid UTF-8 for U+FFFF, which XML 1.0 does not allow, so the character
    // is dropped.
    EXPECT_EQ(detail::xmlText("\xEF\xBF\xBF" "k"), "k");
    // This is a surrogate, U+D800, encoded as if it were a character. That is malformed UTF-8, and
    // each of its three bytes becomes one U+FFFD instead of being dropped.
    EXPECT_EQ(detail::xmlText("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(detail::xmlText("<\"'>&"), "&lt;&quot;'&gt;&amp;");
}

TEST(Xlsx, WrittenForOtherPrograms) {
    // The workbook the interoperability check opens with another program (see test/data/check_interop.js).
    std::vector<Value> header;
    for (const char* h : {"strike", "iv", "note"}) header.emplace_back(std::string(h));
    std::vector<std::vector<Value>> rows(2);
    rows[0] = {5800.0, 0.25};
    rows[0].emplace_back(std::string("a&b <c>"));
    rows[1] = {5805.0, Value{}};
    rows[1].emplace_back(std::string("ctl\x02x"));
    auto z = writeXlsx(header, rows, "Chain");
    std::string path = BQ_TEST_OUT_DIR;
    path.append("/ours.xlsx");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(z.data()), static_cast<std::streamsize>(z.size()));
    EXPECT_EQ(unzip(z).size(), 7u);

    // Typed cells for the openpyxl check (test/data/check_xlsx_openpyxl.py).
    using namespace std::chrono;
    const TimePoint at = TimePoint(sys_days(year(2026) / 3 / 20).time_since_epoch() + hours(14) + minutes(30) +
                                   milliseconds(250));
    // The last two rows hold dates before 1900-03-01, where dateSerial gives no serial; the row
    // with an empty Value leaves its time cell out.
    const auto typed = writeXlsx({std::string("ts"), std::string("strike"), std::string("is_call"), std::string("note")},
                                 {{at, 5800.0, true, std::string("a&b <c>")},
                                  {Value{}, 5805.0, false, std::string("x")},
                                  {TimePoint(sys_days(year(1900) / 1 / 1).time_since_epoch() + hours(12)), 1.0, true,
                                   std::string("before the base's 29 February")},
                                  {TimePoint(sys_days(year(1899) / 12 / 31).time_since_epoch()), 2.0, true,
                                   std::string("before the base")}},
                                 "Typed");
    std::ofstream(std::string(BQ_TEST_OUT_DIR) + "/typed.xlsx", std::ios::binary)
        .write(reinterpret_cast<const char*>(typed.data()), static_cast<std::streamsize>(typed.size()));
}

TEST(Xlsx, TypedCells) {
    using namespace std::chrono;
    const TimePoint at = TimePoint(sys_days(year(2026) / 3 / 20).time_since_epoch() + hours(14) + minutes(30));
    // The kinds work per column: the text in B2 parses as a time and becomes a date cell equal to
    // A2, while "soon" does not parse and stays text in the same column.
    const auto z = writeXlsx({std::string("ts"), std::string("when"), std::string("flag")},
                             {{at, std::string("2026-03-20T14:30:00Z"), true}, {Value{}, std::string("soon"), false}}, "",
                             {.kinds = {"ts", "ts", "bool"}});
    // The vector needs a name here because sheet and styles are references into it.
    const auto parts = unzip(z);
    const std::string& sheet = parts.back().second;
    // 2026-03-20 is serial 46101, 14:30 is 0.6041666... of a day; style 2 is the date format
    EXPECT_NE(sheet.find("<c r=\"A2\" s=\"2\"><v>46101.604166666664</v></c>"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("<c r=\"B2\" s=\"2\"><v>46101.604166666664</v></c>"), std::string::npos);
    EXPECT_NE(sheet.find("<c r=\"C2\" t=\"b\"><v>1</v></c>"), std::string::npos);
    EXPECT_NE(sheet.find("<c r=\"B3\" t=\"inlineStr\"><is><t>soon</t></is></c>"), std::string::npos);
    EXPECT_NE(sheet.find("<c r=\"C3\" t=\"b\"><v>0</v></c>"), std::string::npos);
    EXPECT_NE(sheet.find("<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"),
              std::string::npos);
    const std::string& styles = parts[5].second;
    EXPECT_NE(styles.find("<numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd hh:mm:ss.000&quot;Z&quot;\"/>"),
              std::string::npos)
        << styles;
    EXPECT_NE(styles.find("<xf numFmtId=\"164\" fontId=\"0\" applyNumberFormat=\"1\"/>"), std::string::npos);
    // before 1900-03-01 no serial means the same day in every program: text
    EXPECT_FALSE(detail::dateSerial(-2'209'075'200'000'000LL));  // 1899-12-31
    // The argument is microseconds since 1970, and 1970-01-01 is serial 25569. An empty result
    // would turn into 0 and fail the comparison.
    EXPECT_EQ(detail::dateSerial(0).value_or(0), 25569.0);
}

TEST(Xlsx, DeflatedPartsAreMuchSmallerThanStored) {
    std::vector<std::vector<Value>> rows;
    for (int i = 0; i < 20'000; ++i) rows.push_back({5000.0 + i, std::string("SPXW"), 0.25});
    const auto deflated = writeXlsx({std::string("strike"), std::string("root"), std::string("iv")}, rows, "");
    auto parts = unzip(deflated);
    // Stores the very parts that were just inflated, so both archives hold the same content and
    // only the compression differs.
    const auto stored = zipStored(parts);
    EXPECT_LT(deflated.size() * 5, stored.size());
    RecordProperty("deflated_bytes", static_cast<int>(deflated.size()));
    RecordProperty("stored_bytes", static_cast<int>(stored.size()));
}

namespace {
// The text of every inline-string cell of a sheet, as an XML reader gives it.
std::vector<std::string> sheetTexts(const std::string& sheet) {
    std::vector<std::string> out;
    // A parser turns a raw CR into a line feed but keeps one written as a character reference,
    // which a search in the raw text could not show.
    QXmlStreamReader x(QByteArray::fromStdString(sheet));
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement() && x.name() == QLatin1String("t")) out.push_back(x.readElementText().toStdString());
    }
    EXPECT_FALSE(x.hasError()) << x.errorString().toStdString();
    return out;
}

// Returns the message of the limit error, or "written" when the table is accepted. Another kind of
// exception passes through and fails the test.
std::string refusal(const std::vector<Value>& header, const std::vector<std::vector<Value>>& rows) {
    try {
        writeXlsx(header, rows, "");
    } catch (const XlsxLimitError& e) {
        return e.what();
    }
    return "written";
}
}  // namespace

TEST(Xlsx, CarriageReturnsSurviveAnXmlReader) {
    const auto texts = sheetTexts(sheetOf(writeXlsx({std::string("note")},
                                                    {{std::string("lone\rCR")}, {std::string("CR LF\r\nend")}}, "")));
    EXPECT_EQ(texts, (std::vector<std::string>{"note", "lone\rCR", "CR LF\r\nend"}));
}

TEST(Xlsx, TablesBeyondASheetAreRefused) {
    const std::string csvOrParquet = "; export it as CSV or Parquet instead.";
    // rows: 1,048,575 below the header fit, one more does not
    std::vector<std::vector<Value>> rows(kXlsxMaxDataRows);
    EXPECT_EQ(refusal({std::string("a")}, rows), "written");
    rows.emplace_back();
    EXPECT_EQ(refusal({std::string("a")}, rows),
              "An XLSX sheet holds at most 1,048,575 rows below its header, and this table has 1,048,576" + csvOrParquet);
    rows.clear();
    // clear keeps the capacity; this asks for the memory of about a million row slots to be given
    // back.
    rows.shrink_to_fit();
    // columns: A to XFD
    std::vector<Value> wide(kXlsxMaxColumns, Value{1.0});
    EXPECT_EQ(refusal(wide, {}), "written");
    // The header is empty here, so the width must be taken from the data rows as well.
    EXPECT_EQ(refusal({}, {std::vector<Value>(kXlsxMaxColumns + 1, Value{1.0})}),
              "An XLSX sheet holds at most 16,384 columns, and this table has 16,385" + csvOrParquet);
    // characters of a cell, counted as UTF-16 code units
    struct Case { std::string text; bool fits; std::string count; };
    // The last two cases separate units from bytes: 32,767 two-byte letters are one unit each and
    // fit, though they take 65,534 bytes, while 16,384 four-byte emoji are two units each, 32,768
    // in all, one too many.
    const std::vector<Case> cases = {
        {std::string(kXlsxMaxTextLength, 'x'), true, ""},
        {std::string(kXlsxMaxTextLength + 1, 'x'), false, "32,768"},
        {[] { std::string s; for (std::size_t i = 0; i < kXlsxMaxTextLength; ++i) s += "\xC3\xA9"; return s; }(), true, ""},
        {[] { std::string s; for (int i = 0; i < 16'384; ++i) s += "\xF0\x9F\x98\x80"; return s; }(), false, "32,768"},
    };
    for (const auto& c : cases) {
        // The text is the second value of the first data row, below the header, hence cell B2 in
        // the message.
        const std::string got = refusal({std::string("h"), std::string("note")}, {{1.0, c.text}});
        if (c.fits) EXPECT_EQ(got, "written");
        else
            EXPECT_EQ(got, "An XLSX cell holds at most 32,767 characters, and the text in cell B2 has " + c.count +
                               "; export the table as CSV or Parquet instead.");
    }
}
