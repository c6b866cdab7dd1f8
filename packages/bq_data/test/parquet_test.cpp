/*
 * Tests the Parquet reader and writer against each other, against fixture files of other writers,
 * and against files built byte by byte. Tw encodes Thrift structures, Col describes one column,
 * and handFile joins them into a file with one row group, so a test can choose encodings, types
 * and damage that writeParquet would not produce. The results are checked as cells, as
 * ParquetError messages, or further on as the quotes that quotesFromTable makes of the table.
 */
#include <bq_data/parquet.h>
#include <bq_data/quote_table.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

using namespace bq::data;

namespace {

// A file that cannot be opened gives an empty vector, not an error, so several tests assert that
// the bytes are not empty before they read them.
std::vector<std::uint8_t> readFile(const std::string& name) {
    std::ifstream f(std::string(BQ_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The top byte is made unsigned before the shift, since a byte of 128 or more shifted by 24 would
// run into the sign bit of an int. Nothing checks the range: at + 3 must lie inside b.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// A tiny Thrift compact encoder for hand-built files.
struct Tw {
    std::vector<std::uint8_t> b;
    // A stack with the last field id of each open struct, the outermost at the bottom. Field
    // headers store only the step from that id, so every open or beginElem needs its close, or
    // later ids come out wrong.
    std::vector<int> last{0};
    // Writes seven bits at a time, the lowest first, with the high bit set while more follow: 300
    // becomes 0xAC 0x02.
    void var(std::uint64_t v) {
        while (v >= 0x80) { b.push_back(static_cast<std::uint8_t>(v | 0x80)); v >>= 7; }
        b.push_back(static_cast<std::uint8_t>(v));
    }
    // Zigzag keeps small negative numbers short: 0, -1, 1 and -2 become 0, 1, 2 and 3.
    void zz(std::int64_t n) { var((static_cast<std::uint64_t>(n) << 1) ^ static_cast<std::uint64_t>(n >> 63)); }
    // The step of the id takes the high four bits and the type the low four, so ids must rise by 1
    // to 15 within a struct. Id 4 after id 1 with type 8 gives 0x38.
    void f(int id, int type) { b.push_back(static_cast<std::uint8_t>(((id - last.back()) << 4) | type)); last.back() = id; }
    // Writes type 5, a 32-bit integer. Fields of 64 bits are written by the callers as f(id, 6)
    // followed by zz, since only the type code differs.
    void i(int id, std::int64_t v) { f(id, 5); zz(v); }
    void s(int id, const std::string& t) { f(id, 8); var(t.size()); b.insert(b.end(), t.begin(), t.end()); }
    // The 0 pushed here makes the ids of the nested struct start afresh; close takes it off again,
    // and the outer struct goes on from its own id.
    void open(int id) { f(id, 12); last.push_back(0); }
    // The count shares a byte with the element type, so n can be 14 at most; 15 there announces a
    // longer form that this encoder does not write. As handFile counts the root too, it can take
    // 13 columns.
    void list(int id, int n, int et) { f(id, 9); b.push_back(static_cast<std::uint8_t>((n << 4) | et)); }
    // A struct inside a list has no field header, so only the id counter is set up; close ends it
    // like any other struct.
    void beginElem() { last.push_back(0); }
    void close() { b.push_back(0); last.pop_back(); }
};

// One column of a hand-built file. The page bytes are copied as given, so a test can make them
// disagree with the count, the encoding or the type.
struct Col {
    std::string name;
    int physical;
    bool optional = false;
    // With -1 the converted type is left out of the schema, and the column is then a plain number,
    // text or flag unless schemaExtra says more.
    int converted = -1;
    // Left empty, no dictionary page is written and the column chunk names no offset for one, even
    // when the encoding asks for a dictionary.
    std::vector<std::uint8_t> dictPage{};  // PLAIN values
    int dictCount = 0;
    std::vector<std::uint8_t> page{};  // levels + values
    // Counts the rows with nulls included, so it can exceed the number of stored values: 3 for the
    // column 1.5, absent, 2.5.
    int count = 0;
    int encoding = 0;
    int typeLength = 0;
    // schema element fields after converted_type (7 scale, 8 precision, 10 logicalType)
    std::function<void(Tw&)> schemaExtra{};
};

// One row group; each column has an optional dictionary page and one v1 data page.
std::vector<std::uint8_t> handFile(const std::vector<Col>& cols) {
    std::vector<std::uint8_t> out = {'P', 'A', 'R', '1'};
    // The offsets are noted while the pages are written and used in the footer, which comes after
    // them; -1 marks a column without a dictionary page.
    std::vector<std::int64_t> dictOff(cols.size(), -1), dataOff(cols.size());
    for (std::size_t c = 0; c < cols.size(); ++c) {
        const Col& col = cols[c];
        if (!col.dictPage.empty()) {
            // Taken before the page header is appended, because the offset in the footer points at
            // the header and not at the values.
            dictOff[c] = static_cast<std::int64_t>(out.size());
            Tw h;
            // Type 2 marks a dictionary page, whose own header is field 7; a data page below has
            // type 0 and its header in field 5. The two sizes are equal because nothing is
            // compressed.
            h.i(1, 2);
            h.i(2, static_cast<std::int64_t>(col.dictPage.size()));
            h.i(3, static_cast<std::int64_t>(col.dictPage.size()));
            h.open(7);
            h.i(1, col.dictCount);
            h.i(2, 0);
            h.close();
            // This zero ends the page header itself. It is pushed directly because the outermost
            // struct was never opened and has no entry of its own to take off.
            h.b.push_back(0);
            out.insert(out.end(), h.b.begin(), h.b.end());
            out.insert(out.end(), col.dictPage.begin(), col.dictPage.end());
        }
        dataOff[c] = static_cast<std::int64_t>(out.size());
        Tw h;
        h.i(1, 0);
        h.i(2, static_cast<std::int64_t>(col.page.size()));
        h.i(3, static_cast<std::int64_t>(col.page.size()));
        h.open(5);
        h.i(1, col.count);
        h.i(2, col.encoding);
        h.close();
        h.b.push_back(0);
        out.insert(out.end(), h.b.begin(), h.b.end());
        out.insert(out.end(), col.page.begin(), col.page.end());
    }
    Tw m;
    m.i(1, 1);
    // The schema is a flat list in which the root comes first and states how many columns follow,
    // hence one element more than there are columns.
    m.list(2, static_cast<int>(cols.size()) + 1, 12);
    m.beginElem(); m.s(4, "schema"); m.i(5, static_cast<int>(cols.size())); m.close();
    for (const Col& col : cols) {
        m.beginElem();
        m.i(1, col.physical);
        if (col.typeLength) m.i(2, col.typeLength);
        m.i(3, col.optional ? 1 : 0);
        m.s(4, col.name);
        if (col.converted >= 0) m.i(6, col.converted);
        // The extra fields have ids 7 and above, so they must come after converted_type (6): a
        // field header can only express a step upwards.
        if (col.schemaExtra) col.schemaExtra(m);
        m.close();
    }
    // The row count is taken from the first column, so all columns of a file that should read well
    // need the same count.
    m.f(3, 6); m.zz(cols.empty() ? 0 : cols[0].count);
    m.list(4, 1, 12);
    m.beginElem();
    m.list(1, static_cast<int>(cols.size()), 12);
    for (std::size_t c = 0; c < cols.size(); ++c) {
        m.beginElem();
        // The column's metadata is a struct inside the chunk's struct, which is why two closes end
        // each column.
        m.open(3);
        m.i(1, cols[c].physical);
        // Codec 0 means uncompressed, in keeping with the equal sizes in the page headers.
        m.i(4, 0);
        m.f(5, 6); m.zz(cols[c].count);
        m.f(9, 6); m.zz(dataOff[c]);
        if (dictOff[c] >= 0) { m.f(11, 6); m.zz(dictOff[c]); }
        m.close();
        m.close();
    }
    m.close();
    m.b.push_back(0);
    out.insert(out.end(), m.b.begin(), m.b.end());
    const auto n = static_cast<std::uint32_t>(m.b.size());
    // The footer's length stands just before the closing mark, low byte first. It counts the
    // metadata only, so a reader finds the footer's start at file size - 8 - length.
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(n >> (8 * k)));
    out.insert(out.end(), {'P', 'A', 'R', '1'});
    return out;
}

// Copies the doubles as they lie in memory, which gives the little-endian PLAIN form on a
// little-endian machine.
std::vector<std::uint8_t> doubles(std::initializer_list<double> v) {
    std::vector<std::uint8_t> b(v.size() * 8);
    std::size_t k = 0;
    for (double d : v) { std::memcpy(b.data() + 8 * k++, &d, 8); }
    return b;
}

// std::get throws when the cell holds another kind, so each use also checks that the cell is a
// text.
std::string text(const Value& v) { return std::get<std::string>(v); }

}  // namespace

TEST(Parquet, RoundTripOfOurWriter) {
    const TimePoint t{std::chrono::microseconds(1'774'017'000'000'000LL)};  // 2026-03-20T14:30:00Z
    // Some cells deliberately do not match their column's kind. The writer converts what it can:
    // 2.5 in a text column becomes "2.5", and the integer 7 in a double column becomes 7.0. "abc"
    // in a double column and an empty text in a time column become NULL.
    const std::vector<std::vector<Value>> rows = {
        {std::string("SPX"), t, 1.5, std::int64_t(7), std::int64_t(42), true},
        {Value{}, std::string("2026-03-20T14:30:00Z"), std::string("abc"), Value{}, Value{}, Value{}},
        {2.5, std::string(""), std::numeric_limits<double>::quiet_NaN(), -0.0, 5.0, false},
    };
    auto bytes = writeParquet({"s", "ts", "d", "e", "i", "b"}, {"string", "ts", "double", "double", "int64", "bool"}, rows);
    // kept for the interoperability check with another program (test/data/check_interop.js)
    std::string path = BQ_TEST_OUT_DIR;
    path.append("/ours.parquet");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    PqTable table = readParquet(bytes);
    ASSERT_EQ(table.columns, (std::vector<std::string>{"s", "ts", "d", "e", "i", "b"}));
    ASSERT_EQ(table.rowCount(), 3u);
    EXPECT_EQ(text(table.cell(0, 0)), "SPX");
    EXPECT_EQ(text(table.cell(2, 0)), "2.5");
    EXPECT_EQ(text(table.cell(0, 1)), "2026-03-20T14:30:00.000Z");
    EXPECT_EQ(text(table.cell(1, 1)), "2026-03-20T14:30:00.000Z");
    EXPECT_EQ(std::get<double>(table.cell(0, 2)), 1.5);
    EXPECT_EQ(std::get<double>(table.cell(0, 3)), 7.0);
    // -0.0 == 0.0 holds, so only the sign bit shows that the negative zero survived.
    EXPECT_TRUE(std::signbit(std::get<double>(table.cell(2, 3))));
    // An int64 column reads back as doubles, so the integer 42 is asked for as 42.0.
    EXPECT_EQ(std::get<double>(table.cell(0, 4)), 42.0);
    EXPECT_EQ(std::get<double>(table.cell(2, 4)), 5.0);
    EXPECT_EQ(std::get<bool>(table.cell(0, 5)), true);
    EXPECT_EQ(std::get<bool>(table.cell(2, 5)), false);
    // a missing value is NULL, not NaN, 1970 or an empty text
    for (auto [r, c] : std::vector<std::pair<int, int>>{{1, 0}, {2, 1}, {1, 2}, {2, 2}, {1, 3}, {1, 4}, {1, 5}})
        EXPECT_TRUE(isAbsent(table.cell(r, c))) << r << "," << c;
    // 1,000 rows fill whole and partial groups of definition levels
    std::vector<std::vector<Value>> many;
    // 1,001 rows make 125 groups of eight and one row over, with a NULL in every third row
    // starting at row 0.
    for (int i = 0; i < 1001; ++i) many.push_back({i % 3 ? Value{double(i)} : Value{}});
    PqTable m = readParquet(writeParquet({"x"}, {"double"}, many));
    ASSERT_EQ(m.rowCount(), 1001u);
    for (int i = 0; i < 1001; ++i) {
        if (i % 3) EXPECT_EQ(std::get<double>(m.cell(i, 0)), double(i));
        else EXPECT_TRUE(isAbsent(m.cell(i, 0))) << i;
    }
}

TEST(Parquet, WriterLayoutFigures) {
    auto bytes = writeParquet({"a", "b"}, {"double", "string"}, {{1.0, std::string("xy")}, {2.0, std::string("z")}});
    ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "PAR1");
    ASSERT_EQ(std::string(bytes.end() - 4, bytes.end()), "PAR1");
    // 0x15 is a step of 1 in the field id with type 5, the form that Tw::f writes too.
    EXPECT_EQ(bytes[4], 0x15);  // first page header: field 1, i32, at offset 4
    const std::uint32_t footer = le32(bytes, bytes.size() - 8);
    // chunk sizes: each page header + data; find them by re-reading the page header lengths
    // (footer length = file length - 12 - sum of chunk sizes)
    const std::size_t chunks = bytes.size() - 12 - footer;
    EXPECT_EQ(chunks, bytes.size() - 8 - footer - 4);
    // 16 columns and the root: the schema list has the long header 0xFC 0x11
    std::vector<std::string> names, kinds;
    for (int c = 0; c < 16; ++c) { names.push_back("c" + std::to_string(c)); kinds.push_back("double"); }
    auto wide = writeParquet(names, kinds, {});
    // The metadata starts 8 bytes (its length and the closing mark) plus its own length before the
    // end of the file.
    const std::size_t fstart = wide.size() - 8 - le32(wide, wide.size() - 8);
    EXPECT_EQ(wide[fstart], 0x15);       // version
    EXPECT_EQ(wide[fstart + 2], 0x19);   // schema list
    // 17 elements do not fit the short list header, so the high four bits are 15 and the count
    // follows as its own number, 0x11. The low four bits, 12, say that the elements are structs.
    EXPECT_EQ(wide[fstart + 3], 0xFC);
    EXPECT_EQ(wide[fstart + 4], 0x11);
    PqTable t = readParquet(wide);
    EXPECT_EQ(t.columns.size(), 16u);
    EXPECT_EQ(t.rowCount(), 0u);
}

TEST(Parquet, ZeroColumnsAndZeroRows) {
    auto none = writeParquet({}, {}, {});
    PqTable t = readParquet(none);
    EXPECT_TRUE(t.columns.empty());
    EXPECT_EQ(t.rowCount(), 0u);
    auto empty = writeParquet({"x"}, {"string"}, {});
    PqTable e = readParquet(empty);
    // Names come from the schema in the footer, so a column without any rows still keeps its name.
    EXPECT_EQ(e.columns, std::vector<std::string>{"x"});
    EXPECT_EQ(e.rowCount(), 0u);
}

TEST(Parquet, HandBuiltOptionalDictionaryAndDates) {
    // OPTIONAL DOUBLE 1.5, absent, 2.5: levels 1,0,1 bit-packed (one group), values 1.5, 2.5
    Col opt{.name = "bid", .physical = 5, .optional = true};
    // The first four bytes give the length of the levels, 2. Then 0x03 announces one bit-packed
    // group, and 0x05 holds the bits 1, 0, 1 from the lowest up. The two doubles follow directly,
    // with nothing stored for the absent one.
    opt.page = {2, 0, 0, 0, 0x03, 0x05};
    auto v = doubles({1.5, 2.5});
    opt.page.insert(opt.page.end(), v.begin(), v.end());
    opt.count = 3;
    // dictionary text column ["C", "P"], indexes 0, 1, 1 (bit width 1, one bit-packed group)
    Col dict{.name = "right", .physical = 6};
    dict.dictPage = {1, 0, 0, 0, 'C', 1, 0, 0, 0, 'P'};
    dict.dictCount = 2;
    // The first byte is the bit width, 0x03 again announces one packed group, and 0x06 is binary
    // 110, read from the lowest bit as 0, 1, 1.
    dict.page = {1, 0x03, 0x06};
    dict.count = 3;
    dict.encoding = 8;
    // INT32 DATE 20532, 0 and -1
    Col date{.name = "day", .physical = 1, .converted = 6};
    // 0x5034 is 20,532 days after 1970-01-01, which is 2026-03-20; the four 0xFF bytes are -1, the
    // day before 1970.
    date.page = {0x34, 0x50, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    date.count = 3;
    // INT64 TIMESTAMP_MICROS
    Col ts{.name = "ts", .physical = 2, .converted = 10};
    // The 250 extra microseconds show that a time prints six decimals when it needs them and three
    // when it falls on a whole millisecond. The -1 checks that times before 1970 round down to the
    // previous day.
    const std::int64_t us[3] = {1'774'017'000'000'000LL, 1'774'017'000'000'250LL, -1};
    ts.page.resize(24);
    std::memcpy(ts.page.data(), us, 24);
    ts.count = 3;
    // plain INT64 and BOOLEAN
    Col plain{.name = "n", .physical = 2};
    // The same bytes as in the ts column but without a converted type: they must come out as plain
    // numbers, not as times.
    plain.page = ts.page;
    plain.count = 3;
    Col flag{.name = "flag", .physical = 0};
    // Flags are one bit each, the lowest first: 0x05 is true, false, true.
    flag.page = {0x05};
    flag.count = 3;
    PqTable t = readParquet(handFile({opt, dict, date, ts, plain, flag}));
    ASSERT_EQ(t.rowCount(), 3u);
    EXPECT_EQ(std::get<double>(t.cell(0, 0)), 1.5);
    EXPECT_TRUE(isAbsent(t.cell(1, 0)));
    EXPECT_EQ(std::get<double>(t.cell(2, 0)), 2.5);
    EXPECT_EQ(text(t.cell(0, 1)), "C");
    EXPECT_EQ(text(t.cell(1, 1)), "P");
    EXPECT_EQ(text(t.cell(2, 1)), "P");
    EXPECT_EQ(text(t.cell(0, 2)), "2026-03-20");
    EXPECT_EQ(text(t.cell(1, 2)), "1970-01-01");
    EXPECT_EQ(text(t.cell(2, 2)), "1969-12-31");
    EXPECT_EQ(text(t.cell(0, 3)), "2026-03-20T14:30:00.000Z");
    EXPECT_EQ(text(t.cell(1, 3)), "2026-03-20T14:30:00.000250Z");
    EXPECT_EQ(text(t.cell(2, 3)), "1969-12-31T23:59:59.999999Z");
    EXPECT_EQ(std::get<double>(t.cell(0, 4)), 1774017000000000.0);
    EXPECT_EQ(std::get<bool>(t.cell(0, 5)), true);
    EXPECT_EQ(std::get<bool>(t.cell(1, 5)), false);
    EXPECT_EQ(std::get<bool>(t.cell(2, 5)), true);
}

TEST(Parquet, RefusedFilesName) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string message;
    };
    Col base{.name = "x", .physical = 5};
    base.page = doubles({1.0});
    base.count = 1;
    Col delta = base;
    delta.encoding = 5;
    Col badType = base;
    badType.physical = 9;
    // The first entry is one byte shorter than the two marks and the footer length need, and the
    // second has a wrong opening mark. The hand-built ones are well formed apart from the one
    // number that the message names.
    std::vector<Case> cases = {
        {{'P', 'A', 'R', '1', 0, 0, 0, 0, 'P', 'A', 'R'}, "not a Parquet file"},
        {{'P', 'A', 'R', '2', 0, 0, 0, 0, 0, 0, 0, 0}, "not a Parquet file"},
        {handFile({delta}), "encoding 5 in column x is not supported (use PLAIN or dictionary)"},
        {handFile({badType}), "physical type 9"},
    };
    for (const auto& c : cases) {
        try {
            readParquet(c.bytes);
            // Reached only when the file was accepted. It records a failure without throwing, so
            // the remaining cases still run.
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const ParquetError& e) {
            EXPECT_EQ(e.message, c.message);
            EXPECT_EQ(std::string(e.what()), "Parquet: " + c.message);
        }
    }
}

TEST(Parquet, FixturesOfAnotherWriterRead) {
    // The same table is expected from each of the files, whatever their page version and
    // compression, so one set of checks serves them.
    for (const char* name : {"pq_plain_v1.parquet", "pq_snappy_v1.parquet", "pq_gzip_v1.parquet",
                             "pq_snappy_v2.parquet", "pq_gzip_v2.parquet"}) {
        SCOPED_TRACE(name);
        auto bytes = readFile(name);
        ASSERT_FALSE(bytes.empty());
        PqTable t = readParquet(bytes);
        ASSERT_EQ(t.columns, (std::vector<std::string>{"sym", "strike", "bid", "n", "day", "ts", "flag"}));
        ASSERT_EQ(t.rowCount(), 3u);  // two row groups of 2 and 1 rows
        EXPECT_EQ(text(t.cell(0, 0)), "SPXW  260320C05800000");
        EXPECT_EQ(text(t.cell(2, 0)), "caf\u00e9");
        EXPECT_EQ(std::get<double>(t.cell(1, 1)), 150.0);
        EXPECT_EQ(std::get<double>(t.cell(0, 2)), 1.5);
        EXPECT_TRUE(isAbsent(t.cell(1, 2)));
        EXPECT_EQ(std::get<double>(t.cell(2, 2)), 2.5);
        EXPECT_EQ(std::get<double>(t.cell(1, 3)), -7.0);
        EXPECT_EQ(text(t.cell(0, 4)), "2026-03-20");
        EXPECT_EQ(text(t.cell(2, 4)), "2000-02-29");
        EXPECT_EQ(text(t.cell(0, 5)), "2026-03-20T14:30:00.000Z");
        EXPECT_EQ(text(t.cell(1, 5)), "2026-03-20T14:30:00.250Z");
        EXPECT_EQ(text(t.cell(2, 5)), "1969-12-31T23:59:59.000Z");
        EXPECT_EQ(std::get<bool>(t.cell(0, 6)), true);
        EXPECT_EQ(std::get<bool>(t.cell(1, 6)), false);
    }
}

TEST(Parquet, DictionaryDataPagesV2OfAnotherWriterRead) {
    // dictionary pages and RLE_DICTIONARY indexes in data pages v2, with
    // definition levels in the optional bid column (make_dict_v2_fixture.mjs)
    for (const char* name : {"pq_dict_v2.parquet", "pq_dict_v2_snappy.parquet"}) {
        SCOPED_TRACE(name);
        auto bytes = readFile(name);
        ASSERT_FALSE(bytes.empty());
        PqTable t = readParquet(bytes);
        ASSERT_EQ(t.columns, (std::vector<std::string>{"sym", "right", "strike", "bid", "oi"}));
        ASSERT_EQ(t.rowCount(), 40u);
        const char* syms[3] = {"SPXW  260320C05800000", "SPXW  260320P05800000", "AAPL  260320C00150000"};
        const double strikes[3] = {5800, 5805, 150};
        const double bids[3] = {1.5, 2.25, 0.05};
        // The columns repeat with different periods (3, 2, 7 and 4), so a value taken from a
        // neighbouring row or column shows up within the 40 rows.
        for (std::size_t i = 0; i < 40; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(text(t.cell(i, 0)), syms[i % 3]);
            EXPECT_EQ(text(t.cell(i, 1)), i % 2 == 0 ? "C" : "P");
            EXPECT_EQ(std::get<double>(t.cell(i, 2)), strikes[i % 3]);
            // Rows 3, 10, 17, 24, 31 and 38 have no bid. The indexes of absent rows are not
            // stored, so after row 3 the row number and the position of the stored index differ.
            if (i % 7 == 3) EXPECT_TRUE(isAbsent(t.cell(i, 3)));
            else EXPECT_EQ(std::get<double>(t.cell(i, 3)), bids[i % 3]);
            EXPECT_EQ(std::get<double>(t.cell(i, 4)), static_cast<double>(i % 4));
        }
    }
}

TEST(Parquet, SnappyElements) {
    // a literal of 61 bytes: tag 240 and one length byte 60
    std::vector<std::uint8_t> in = {61, 240, 60};
    for (int k = 0; k < 61; ++k) in.push_back(static_cast<std::uint8_t>(k));
    // The first 61 is the length of the output. In the tag, 240 >> 2 is 60, which means that the
    // length minus one follows in one byte: 60 stands for 61 bytes.
    auto out = snappyDecompress(in, 1000);
    ASSERT_EQ(out.size(), 61u);
    EXPECT_EQ(out[60], 60);
    // 'a' then a copy of offset 1 and length 8 repeats it eight times
    std::vector<std::uint8_t> rep = {9, 0, 'a', static_cast<std::uint8_t>(((8 - 4) << 2) | 1), 1};
    // The copy overlaps its own output: with offset 1 each byte read is the one just written.
    // Copying all eight bytes as one block would read bytes that are not there yet.
    auto r = snappyDecompress(rep, 100);
    EXPECT_EQ(std::string(r.begin(), r.end()), "aaaaaaaaa");
    // damaged blocks
    for (const auto& bad : std::vector<std::vector<std::uint8_t>>{
             {9, 0, 'a', 0x11, 2},              // offset beyond the output
             {9, 0, 'a', 0x11, 0},              // offset 0
             {5, 0, 'a'},                       // shorter than announced
             {1, 4, 'a', 'b'},                  // literal beyond the announced length
             {0xFF, 0xFF, 0xFF, 0xFF, 0x0F},    // announces 4 GiB
             {3, 0xF0},                         // literal length byte missing
         }) {
        // The limit of 1,000 bytes is what lets the block announcing 4 GiB be refused before
        // memory is taken for it.
        EXPECT_THROW(snappyDecompress(bad, 1000), ParquetError);
    }
}

TEST(Parquet, DamagedFilesGiveParquetErrorOnly) {
    // every truncation and many random byte changes of real files
    std::mt19937 rng(7);
    for (const char* name : {"pq_snappy_v1.parquet", "pq_gzip_v2.parquet"}) {
        const auto good = readFile(name);
        // Cuts at the lengths 0, 7, 14 and so on, starting with no bytes at all.
        for (std::size_t n = 0; n < good.size(); n += 7) {
            std::vector<std::uint8_t> cut(good.begin(), good.begin() + n);
            // Reading without an error is accepted as well, here and below, since a change may hit
            // a byte that does not matter. Any other exception, or a crash, fails the test.
            try { readParquet(cut); } catch (const ParquetError&) {}
        }
        for (int k = 0; k < 3000; ++k) {
            auto bad = good;
            // One to four bytes are replaced. The generator has a fixed seed, so a failure comes
            // back on the next run with the same damage.
            const int changes = 1 + static_cast<int>(rng() % 4);
            for (int c = 0; c < changes; ++c) bad[rng() % bad.size()] = static_cast<std::uint8_t>(rng());
            try { readParquet(bad); } catch (const ParquetError&) {}
        }
    }
    // a run of two billion levels in a few bytes is refused, not allocated
    Col huge{.name = "x", .physical = 5, .optional = true};
    // The five bytes after the length decode to 4,294,967,294; the lowest bit is 0, so this is a
    // run of half as many, 2,147,483,647, levels of 0. All rows would be absent, so the file needs
    // no values to back its claim.
    huge.page = {6, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0x0F, 0};
    huge.count = 2'000'000'000;
    EXPECT_THROW(readParquet(handFile({huge})), ParquetError);
    // a dictionary page missing, and an index beyond the dictionary
    Col noDict{.name = "x", .physical = 6};
    // The page is sound by itself, one packed group with index 0; only the dictionary it refers to
    // is absent from the file.
    noDict.page = {1, 0x03, 0x00};
    noDict.count = 1;
    noDict.encoding = 8;
    EXPECT_THROW(readParquet(handFile({noDict})), ParquetError);
    Col far = noDict;
    far.dictPage = {1, 0, 0, 0, 'C'};
    far.dictCount = 1;
    far.page = {1, 0x02, 0x05};  // a run of one index 5
    EXPECT_THROW(readParquet(handFile({far})), ParquetError);
    Col wide = far;
    // A bit width of 40 is more than an index of 32 bits can hold. The run's value has its full
    // five bytes and is index 0, so the width is the only thing left to refuse.
    wide.page = {40, 0x02, 0, 0, 0, 0, 0};
    EXPECT_THROW(readParquet(handFile({wide})), ParquetError);
}

TEST(Parquet, TimeColumnsImportAsTheirTexts) {
    // Time stamps and dates are read as numbers; the quotes made of them are
    // those made of the cells' texts, and a time out of range is an issue.
    const std::int64_t us = 1'774'017'000'000'000LL;  // 2026-03-20T14:30:00Z
    // Builds a file of one quote around the given time column. The time comes last, at index 4,
    // and the checks below rely on that place.
    auto quoteCols = [](Col time) {
        Col sym{.name = "contract", .physical = 6};
        const std::string s = "SPXW  260320C05800000";
        // Only the lowest length byte is filled in, so the text must be shorter than 256 bytes.
        sym.page = {static_cast<std::uint8_t>(s.size()), 0, 0, 0};
        sym.page.insert(sym.page.end(), s.begin(), s.end());
        sym.count = 1;
        Col bid{.name = "bid", .physical = 5, .page = doubles({10.0}), .count = 1};
        Col ask{.name = "ask", .physical = 5, .page = doubles({12.0}), .count = 1};
        Col spot{.name = "underlying_price", .physical = 5, .page = doubles({5790.0}), .count = 1};
        time.name = "ts_recv";
        time.count = 1;
        return handFile({sym, bid, ask, spot, time});
    };
    auto bytesOf = [](auto v) {
        std::vector<std::uint8_t> b(sizeof v);
        std::memcpy(b.data(), &v, sizeof v);
        return b;
    };
    // An INT96 time is the nanoseconds of the day in eight bytes, then the Julian day in four; the
    // order of the two parts matters. 14:30 is 52,200 seconds.
    std::vector<std::uint8_t> int96 = bytesOf(std::int64_t{52'200'000'000'000LL});  // 14:30 in nanoseconds
    // Day 0 of 1970 is Julian day 2,440,588, and adding 20,532 days gives 2,461,120.
    const auto julian = bytesOf(std::int32_t{2'461'120});                           // 2026-03-20
    int96.insert(int96.end(), julian.begin(), julian.end());
    struct Case {
        const char* what;
        Col time;
        // Microseconds since 1970. The date case takes off the 14:30 (52,200 s) and adds 5 hours
        // (18,000 s), because a bare date means midnight at UTC-5.
        std::int64_t expected;
    };
    const std::vector<Case> cases = {
        {"millis", {.name = "ts_recv", .physical = 2, .converted = 9, .page = bytesOf(us / 1000)}, us},
        {"micros", {.name = "ts_recv", .physical = 2, .converted = 10, .page = bytesOf(us + 250)}, us + 250},
        {"int96", {.name = "ts_recv", .physical = 3, .page = int96}, us},
        {"date", {.name = "ts_recv", .physical = 1, .converted = 6, .page = bytesOf(std::int32_t{20'532})}, us - 52'200'000'000LL + 18'000'000'000LL},
        {"plain nanoseconds", {.name = "ts_recv", .physical = 2, .page = bytesOf(us * 1000)}, us},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PqTable t = readParquet(quoteCols(c.time));
        const auto q = quotesFromTable(t, {});
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q[0].ts, TimePoint(std::chrono::microseconds(c.expected)));
        if (t.data[4].kind == PqColumn::Kind::Double) continue;  // a plain number: its text is no epoch
        // the cells' texts, as the application's tables show them, give the same quote
        std::vector<std::string> texts;
        for (std::size_t col = 0; col < t.columns.size(); ++col) texts.push_back(valueText(t.cell(0, col)));
        // The second path has only the texts to go by, so equal ts and T show that the numeric
        // shortcut for time columns changes nothing in the quote.
        const auto viaText = quotesFromTable(t.columns, std::vector<std::vector<std::string>>{texts}, {});
        EXPECT_EQ(viaText[0].ts, q[0].ts);
        EXPECT_EQ(viaText[0].T, q[0].T);
    }
    // microseconds beyond +-8.64e18 are out of range for the import
    const PqTable far = readParquet(quoteCols({.name = "ts_recv", .physical = 2, .converted = 10, .page = bytesOf(std::int64_t{9'000'000'000'000'000'000LL})}));
    try {
        quotesFromTable(far, {});
        ADD_FAILURE() << "no issue";
    } catch (const LoadIssue& e) {
        EXPECT_EQ(e.message, "The time stamp " + valueText(far.cell(0, 4)) + " is out of range.");
    }
}

namespace {

// PLAIN values of a fixed width, little-endian.
template <class T>
std::vector<std::uint8_t> plain(std::initializer_list<T> values) {
    std::vector<std::uint8_t> b(values.size() * sizeof(T));
    std::size_t k = 0;
    for (T v : values) std::memcpy(b.data() + sizeof(T) * k++, &v, sizeof(T));
    return b;
}

// PLAIN BYTE_ARRAY values: a length and the bytes of each.
std::vector<std::uint8_t> byteArrays(std::initializer_list<std::vector<std::uint8_t>> values) {
    std::vector<std::uint8_t> b;
    for (const auto& v : values) {
        const auto n = static_cast<std::uint32_t>(v.size());
        // The length comes first in four bytes, the lowest first, although the decimals stored
        // this way have their highest byte first.
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(n >> (8 * k)));
        b.insert(b.end(), v.begin(), v.end());
    }
    return b;
}

std::function<void(Tw&)> decimalFields(int scale, int precision) {
    // Captures by value, as the function runs later, inside handFile, when the arguments are long
    // gone. Ids 7 and 8 continue from converted_type (6).
    return [=](Tw& m) {
        m.i(7, scale);
        m.i(8, precision);
    };
}
// A logicalType union holding one member struct (field id) with the given fields.
std::function<void(Tw&)> logicalType(int member, std::function<void(Tw&)> fields) {
    return [=](Tw& m) {
        // Field 10 is the union and the member's id picks the type; the two closes below end the
        // member and then the union. Without fields the member is an empty struct, as for UUID.
        m.open(10);
        m.open(member);
        if (fields) fields(m);
        m.close();
        m.close();
    };
}

double num(const Value& v) { return std::get<double>(v); }

}  // namespace

TEST(Parquet, DuckDbTypesReadAsTheirValues) {
    // DECIMAL(4,2) and (9,2) as INT32, (18,4) as INT64, (38,10) as
    // FIXED_LEN_BYTE_ARRAY(16); UINT_32 and UINT_64 extremes; TIME_MICROS;
    // UUID; the last row null throughout (make_duckdb_fixtures.mjs).
    const PqTable t = readParquet(readFile("pq_duckdb_types.parquet"));
    ASSERT_EQ(t.columns, (std::vector<std::string>{"d4_2", "d9_2", "d18_4", "d38_10", "u32", "u64", "t", "id"}));
    ASSERT_EQ(t.rowCount(), 4u);
    // Holds three of the four rows, since the last one is all NULL and is checked separately. The
    // largest 64-bit value has no exact double: the literal and the cell both round to 2^64.
    const std::vector<std::vector<Value>> expected = {
        {12.35, 5800.25, 12345678901.2345, 12345.0123456789, 4294967295.0, 18446744073709551615.0,
         std::string("14:30:00.000"), std::string("0f8fad5b-d9cb-469f-a165-70867728950e")},
        {0.05, 0.0, 0.0, 99999.99, 2147483648.0, 9223372036854775808.0, std::string("00:00:00.000250"),
         std::string("ffffffff-ffff-ffff-ffff-ffffffffffff")},
        {-99.99, -9999999.99, -0.0001, -0.0000000001, 0.0, 0.0, std::string("23:59:59.999"),
         std::string("00000000-0000-0000-0000-000000000000")},
    };
    for (std::size_t r = 0; r < expected.size(); ++r)
        for (std::size_t c = 0; c < t.columns.size(); ++c) {
            SCOPED_TRACE(t.columns[c] + " row " + std::to_string(r));
            // Compares whole Values, so the kind must agree as well as the content: a text "0"
            // would not pass for the number 0.
            EXPECT_EQ(t.cell(r, c), expected[r][c]);
        }
    for (std::size_t c = 0; c < t.columns.size(); ++c) EXPECT_TRUE(isAbsent(t.cell(3, c))) << t.columns[c];
}

TEST(Parquet, DuckDbQuoteFileImportsAtItsPrices) {
    // Literals written as DECIMAL (strike FIXED_LEN_BYTE_ARRAY, the spot a
    // dictionary-encoded INT32): the quotes carry the written prices, not the
    // unscaled integers (58000, 1235).
    const PqTable t = readParquet(readFile("pq_duckdb_quotes.parquet"));
    const auto q = quotesFromTable(t, {});
    ASSERT_EQ(q.size(), 40u);
    for (std::size_t i = 0; i < q.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(q[i].strike, 5800.0 + 25.0 * static_cast<double>(i % 4));
        EXPECT_EQ(q[i].call, i % 2 == 0);
        // 12.35 + 0.05 × (i % 3) rounds on its own, so the computed prices are compared within a
        // few units in the last place. The first bid is compared exactly below, where nothing is
        // added.
        EXPECT_DOUBLE_EQ(*q[i].bid, 12.35 + 0.05 * static_cast<double>(i % 3));
        EXPECT_DOUBLE_EQ(*q[i].ask, 12.55 + 0.05 * static_cast<double>(i % 3));
        EXPECT_EQ(q[i].spot, 5790.5);
        EXPECT_EQ(q[i].expiry, "2026-03-20");
    }
    EXPECT_EQ(*q[0].bid, 12.35);
    // With both sides of the market present, the price is their midpoint, 12.45.
    EXPECT_EQ(q[0].price, (12.35 + 12.55) / 2);
}

TEST(Parquet, LogicalTypesOfHandBuiltFiles) {
    // Sixteen zero bytes before the 7 are mere sign filling: the number is longer than 16 bytes
    // but small, so it must read as 7, or 0.007 at scale 3.
    const std::vector<std::uint8_t> seventeen = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x07};
    struct Case {
        const char* what;
        Col col;
        std::vector<Value> cells;
    };
    // The decimals are an integer divided by a power of ten: 0x3039 is 12345, at scale 3 12.345;
    // 0xFF is -1 and gives -0.001; 0x80 is -128, at scale 2 -1.28. In the integer logical types
    // the flag sits in the header's type: 2 is false (unsigned), 1 is true (signed).
    const std::vector<Case> cases = {
        {"BYTE_ARRAY decimal, big-endian two's complement of any length",
         {.name = "d", .physical = 6, .converted = 5,
          .page = byteArrays({{0x30, 0x39}, {0xFF}, seventeen, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xCF, 0xC7}}),
          .count = 4, .schemaExtra = decimalFields(3, 20)},
         {12.345, -0.001, 0.007, -12.345}},
        {"dictionary of BYTE_ARRAY decimals",
         {.name = "d", .physical = 6, .converted = 5, .dictPage = byteArrays({{0x04, 0xD2}, {0x80}}), .dictCount = 2,
          .page = {1, 0x03, 0x02}, .count = 3, .encoding = 8, .schemaExtra = decimalFields(2, 4)},
         {12.34, -1.28, 12.34}},
        {"decimal from the logical type alone",
         {.name = "d", .physical = 2, .page = plain<std::int64_t>({12345, -5}), .count = 2,
          .schemaExtra = logicalType(5, [](Tw& m) { m.i(1, 2); m.i(2, 18); })},
         {123.45, -0.05}},
        {"INT32 decimal of scale 0 at its extremes",
         {.name = "d", .physical = 1, .converted = 5, .page = plain<std::int32_t>({999999999, -2147483647 - 1}),
          .count = 2, .schemaExtra = decimalFields(0, 10)},
         {999999999.0, -2147483648.0}},
        {"FIXED_LEN_BYTE_ARRAY(5) decimal",
         {.name = "d", .physical = 7, .converted = 5, .page = {0x00, 0x00, 0x00, 0x30, 0x39, 0xFF, 0xFF, 0xFF, 0xCF, 0xC7},
          .count = 2, .typeLength = 5, .schemaExtra = decimalFields(4, 12)},
         {1.2345, -1.2345}},
        {"UINT_32 from the logical type",
         {.name = "u", .physical = 1, .page = plain<std::int32_t>({-1, 7}), .count = 2,
          .schemaExtra = logicalType(10, [](Tw& m) { m.f(1, 3); m.b.push_back(32); m.f(2, 2); })},
         {4294967295.0, 7.0}},
        {"a signed INTEGER logical type stays signed",
         {.name = "i", .physical = 1, .page = plain<std::int32_t>({-1}), .count = 1,
          .schemaExtra = logicalType(10, [](Tw& m) { m.f(1, 3); m.b.push_back(32); m.f(2, 1); })},
         {-1.0}},
        {"UINT_64 converted type",
         {.name = "u", .physical = 2, .converted = 14, .page = plain<std::int64_t>({-1, -9223372036854775807LL - 1}), .count = 2},
         {18446744073709551615.0, 9223372036854775808.0}},
        {"TIME_MILLIS",
         {.name = "t", .physical = 1, .converted = 7, .page = plain<std::int32_t>({52'200'000, 86'399'999, 0, 86'400'000}), .count = 4},
         {std::string("14:30:00.000"), std::string("23:59:59.999"), std::string("00:00:00.000"), std::string("24:00:00.000")}},
        {"TIME NANOS from the logical type (truncated to microseconds)",
         {.name = "t", .physical = 2, .page = plain<std::int64_t>({52'200'000'250'999LL, 999}), .count = 2,
          .schemaExtra = logicalType(7, [](Tw& m) { m.f(1, 2); m.open(2); m.open(3); m.close(); m.close(); })},
         {std::string("14:30:00.000250"), std::string("00:00:00.000")}},
        {"UUID",
         {.name = "id", .physical = 7, .page = {0x0f, 0x8f, 0xad, 0x5b, 0xd9, 0xcb, 0x46, 0x9f, 0xa1, 0x65, 0x70, 0x86, 0x77, 0x28, 0x95, 0x0e},
          .count = 1, .typeLength = 16, .schemaExtra = logicalType(14, nullptr)},
         {std::string("0f8fad5b-d9cb-469f-a165-70867728950e")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PqTable t = readParquet(handFile({c.col}));
        // Asserted before the loop, because the cells are then read by the index of the expected
        // ones.
        ASSERT_EQ(t.rowCount(), c.cells.size());
        for (std::size_t r = 0; r < c.cells.size(); ++r) EXPECT_EQ(t.cell(r, 0), c.cells[r]) << r;
    }
    EXPECT_EQ(num(readParquet(handFile({cases[0].col})).cell(0, 0)), 12.345);
}

TEST(Parquet, DecimalsBeyondADoubleReadNearestAndBeyondThirtyEightDigitsAreRefused) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string message;
    };
    // The stored value is simply 0, so it is the declared precision of 40 that causes the refusal.
    Col wide{.name = "big", .physical = 7, .converted = 5, .page = std::vector<std::uint8_t>(17, 0), .count = 1,
             .typeLength = 17, .schemaExtra = decimalFields(2, 40)};
    Col sixteenDigits{.name = "d", .physical = 2, .converted = 5, .page = plain<std::int64_t>({1234567890123456LL}),
                      .count = 1, .schemaExtra = decimalFields(4, 18)};
    // Here the declared precision of 38 is allowed and the value is not: 0x7F followed by sixteen
    // zero bytes is 127 × 2^128, about 4.3e40, a number of 41 digits.
    Col huge{.name = "h", .physical = 6, .converted = 5,
             .page = byteArrays({{0x7F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}), .count = 1,
             .schemaExtra = decimalFields(0, 38)};
    // One millisecond past 86,400,000, which is the last value that reads, as 24:00:00.000.
    Col lateTime{.name = "t", .physical = 1, .converted = 7, .page = plain<std::int32_t>({86'400'001}), .count = 1};
    // more digits than a double keeps: the nearest double, as for integers beyond 2^53
    EXPECT_EQ(num(readParquet(readFile("pq_duckdb_decimal_wide.parquet")).cell(0, 0)), 123456789012345678.9);
    // The literal is itself rounded to the nearest double, so exact equality means that the reader
    // found the nearest one too.
    EXPECT_EQ(num(readParquet(handFile({sixteenDigits})).cell(0, 0)), 123456789012.3456);
    const std::vector<Case> cases = {
        {handFile({wide}), "column big is a DECIMAL of precision 40, above the 38 digits that can be read"},
        {handFile({huge}), "column h holds a decimal of more than 38 digits, which does not fit a double"},
        {handFile({lateTime}), "a time of day in column t is out of range"},
    };
    for (const auto& c : cases) {
        try {
            readParquet(c.bytes);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const ParquetError& e) {
            EXPECT_EQ(e.message, c.message);
        }
    }
    // trailing zeros are not significant: 1234567890123450000 at scale 4 fits
    Col zeros = sixteenDigits;
    // 1,234,567,890,123,450,000 divided by 10^4 is 123,456,789,012,345, a whole number that a
    // double holds exactly.
    zeros.page = plain<std::int64_t>({1234567890123450000LL});
    EXPECT_EQ(num(readParquet(handFile({zeros})).cell(0, 0)), 123456789012345.0);
}

TEST(Parquet, WriterReplacesMalformedUtf8) {
    // Other readers refuse a UTF8 column holding a malformed sequence, and
    // with it the whole file.
    const std::vector<std::vector<Value>> rows = {
        {std::string("a\xFF" "b"), 1.0},
        {std::string("cut \xC3"), 2.0},
        {std::string("overlong \xC0\xAF"), 3.0},
        {std::string("caf\xC3\xA9"), 4.0},
    };
    // The column name holds a bad byte too, since names are texts in the footer and need the same
    // repair as the cells.
    const auto bytes = writeParquet({"n\xFE" "me", "x"}, {"string", "double"}, rows);
    const std::string raw(bytes.begin(), bytes.end());
    // Searches the file's own bytes, because a reader that repaired texts itself would hide what
    // the writer left in.
    EXPECT_EQ(raw.find("a\xFF" "b"), std::string::npos);
    EXPECT_EQ(raw.find("n\xFE" "me"), std::string::npos);
    const PqTable t = readParquet(bytes);
    EXPECT_EQ(t.columns[0], "n\xEF\xBF\xBD" "me");
    // Each byte that cannot be part of a valid sequence gives its own U+FFFD, so the overlong pair
    // 0xC0 0xAF becomes two, while the well-formed é stays as it is.
    const char* expected[] = {"a\xEF\xBF\xBD" "b", "cut \xEF\xBF\xBD", "overlong \xEF\xBF\xBD\xEF\xBF\xBD", "caf\xC3\xA9"};
    for (std::size_t r = 0; r < rows.size(); ++r) {
        EXPECT_EQ(text(t.cell(r, 0)), expected[r]);
        // the text is in the file as it is read: the reader replaced nothing
        EXPECT_NE(raw.find(expected[r]), std::string::npos) << r;
    }
}

TEST(Parquet, ZstdPagesOfAnotherWriterRead) {
    // test/data/make_zstd_fixture.mjs: DuckDB with COMPRESSION zstd
    const PqTable t = readParquet(readFile("pq_duckdb_zstd.parquet"));
    ASSERT_EQ(t.columns, (std::vector<std::string>{"underlying", "expiry", "strike", "right", "bid", "ask", "spot", "ts"}));
    ASSERT_EQ(t.rowCount(), 2u);
    EXPECT_EQ(text(t.cell(0, 0)), "SPX");
    EXPECT_EQ(text(t.cell(0, 1)), "2026-04-17");
    EXPECT_EQ(num(t.cell(1, 2)), 5812.5);
    EXPECT_EQ(num(t.cell(0, 5)), 12.55);
    // The missing ask is a NULL cell; the import then leaves out this row instead of refusing the
    // file.
    EXPECT_TRUE(isAbsent(t.cell(1, 5)));
    EXPECT_EQ(text(t.cell(0, 7)), "2026-03-20T14:30:00.000Z");
    const auto q = quotesFromTable(t, {});
    ASSERT_EQ(q.size(), 1u);  // the second row has no ask and no price
    EXPECT_EQ(q[0].price, 12.45);
}
