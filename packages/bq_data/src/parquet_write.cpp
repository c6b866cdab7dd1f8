// Parquet writer: one row group, one uncompressed PLAIN page per column.
#include <bq_data/parquet.h>

#include <bq_core/datetime.h>
#include <bq_core/utf8.h>

#include <bq_data/strings.h>

#include <cmath>
#include <optional>
#include <cstring>

namespace bq::data {

namespace {

// Turns a table of values into the bytes of a Parquet file held in memory. writeParquet maps the
// kind names, builds one page per column with columnPage, checks the page sizes, then lays out
// headers and pages so that offsets are known before parquetFooter records them. Cells pass
// through a converter per kind, whose empty result becomes NULL. This writer encodes page headers
// and footer in Thrift's compact protocol, appending to a caller's vector that must outlive it;
// fields go out in ascending id order between paired beginStruct and endStruct calls.
class ThriftWriter {
public:
    explicit ThriftWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    // Writes no byte: the caller has already sent the field header, or the struct is a list
    // element, which has none. The pushed 0 restarts id deltas for the nested struct.
    void beginStruct() { last_.push_back(0); }
    // The zero byte is the stop marker. Popping brings back the outer struct's last id, so its
    // next delta is right.
    void endStruct() {
        out_.push_back(0);
        last_.pop_back();
    }
    // Packs the id's distance from the previous field and the type into one byte: id 5 after id 3
    // with type 12 gives 0x2C. Other distances take the type byte followed by the full id.
    void field(int id, int type) {
        const int delta = id - last_.back();
        if (delta >= 1 && delta <= 15) out_.push_back(static_cast<std::uint8_t>((delta << 4) | type));
        else {
            out_.push_back(static_cast<std::uint8_t>(type));
            zigzag(id);
        }
        last_.back() = id;
    }
    void i32(int id, std::int64_t v) { field(id, 5); zigzag(v); }
    // A boolean field has no value bytes; the type nibble itself says true (1) or false (2).
    void boolean(int id, bool v) { field(id, v ? 1 : 2); }
    void i64(int id, std::int64_t v) { field(id, 6); zigzag(v); }
    void binary(int id, std::string_view s) { field(id, 8); bytes(s); }
    void bytes(std::string_view s) {
        varint(s.size());
        out_.insert(out_.end(), s.begin(), s.end());
    }
    // Sizes up to 14 share a byte with the element type, so 2 elements of type 5 give 0x25. The
    // nibble 15 announces a separate size, hence the limit. Elements follow bare, without field
    // headers.
    void listHeader(int id, std::size_t size, int elemType) {
        field(id, 9);
        if (size <= 14) out_.push_back(static_cast<std::uint8_t>((size << 4) | elemType));
        else {
            out_.push_back(static_cast<std::uint8_t>(0xF0 | elemType));
            varint(size);
        }
    }
    // Folds the sign into the lowest bit so that small negative numbers stay short: 0, -1, 1
    // become 0, 1, 2.
    void zigzag(std::int64_t n) {
        varint((static_cast<std::uint64_t>(n) << 1) ^ static_cast<std::uint64_t>(n >> 63));
    }
    // Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes AC
    // 02.
    void varint(std::uint64_t v) {
        while (v >= 0x80) {
            out_.push_back(static_cast<std::uint8_t>(v | 0x80));
            v >>= 7;
        }
        out_.push_back(static_cast<std::uint8_t>(v));
    }

private:
    std::vector<std::uint8_t>& out_;
    std::vector<int> last_{0};
};

enum class Kind { String, Ts, Double, Int64, Bool };

// An unknown name falls through to Double, so a misspelt kind raises no error.
Kind kindOf(const std::string& k) {
    if (k == "string") return Kind::String;
    if (k == "ts") return Kind::Ts;
    if (k == "int64") return Kind::Int64;
    if (k == "bool") return Kind::Bool;
    return Kind::Double;
}

int physicalOf(Kind k) {
    switch (k) {
    case Kind::String: return 6;  // BYTE_ARRAY
    case Kind::Ts: return 2;      // INT64
    case Kind::Int64: return 2;
    case Kind::Bool: return 0;    // BOOLEAN
    case Kind::Double: break;
    }
    return 5;  // DOUBLE
}

std::optional<std::int64_t> tsMicros(const Value& v) {
    // The raw tick count goes into a MICROS column unscaled, so TimePoint must tick in
    // microseconds.
    if (auto t = std::get_if<TimePoint>(&v)) return t->time_since_epoch().count();
    if (isAbsent(v)) return std::nullopt;
    std::string text;
    const std::string* s = std::get_if<std::string>(&v);
    // Other value types are parsed through their text form; `text` lives in this scope so that `s`
    // stays valid for the parse.
    if (!s) { text = valueText(v); s = &text; }
    // a text without zone designator is local time
    return bq_core::parseIsoMicros(detail::trim(*s), bq_core::NoZone::Local);
}

// NaN becomes NULL but infinities are kept. Integers beyond 2^53 may be rounded; texts and
// booleans give NULL.
std::optional<double> doubleOf(const Value& v) {
    if (auto d = std::get_if<double>(&v)) return std::isnan(*d) ? std::nullopt : std::optional<double>(*d);
    if (auto i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    return std::nullopt;
}

// A double counts only when it is whole: 3.0 gives 3, 2.5 gives NULL. The 9.2e18 bound lies just
// below 2^63, which keeps the cast defined.
std::optional<std::int64_t> integerOf(const Value& v) {
    if (auto i = std::get_if<std::int64_t>(&v)) return *i;
    if (auto b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    if (auto d = std::get_if<double>(&v))
        if (std::isfinite(*d) && std::floor(*d) == *d && std::fabs(*d) < 9.2e18) return static_cast<std::int64_t>(*d);
    return std::nullopt;
}

// Accepts the exact lower-case words and the integers 0 and 1; anything else, such as "TRUE" or 2,
// is NULL.
std::optional<bool> boolOf(const Value& v) {
    if (auto b = std::get_if<bool>(&v)) return *b;
    if (auto s = std::get_if<std::string>(&v)) {
        if (*s == "true") return true;
        if (*s == "false") return false;
    }
    if (auto i = std::get_if<std::int64_t>(&v)) {
        if (*i == 0 || *i == 1) return *i == 1;
    }
    return std::nullopt;
}

// Copies the host's byte order. The format is little-endian, so this relies on a little-endian
// host, as do the 8-byte values appended in columnPage.
void put32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

// The text of a "string" cell as valid UTF-8 (other readers refuse a file
// with a malformed sequence in a UTF8 column): in place when it is valid,
// else in `scratch` with each malformed sequence replaced by U+FFFD.
const std::string& stringCell(const Value& v, std::string& scratch) {
    // The returned reference points into `v` or `scratch`, so it must be used before `scratch` is
    // written again.
    const std::string* s = std::get_if<std::string>(&v);
    if (!s) {
        scratch = valueText(v);
        s = &scratch;
    }
    if (bq_core::isValidUtf8(*s)) return *s;
    scratch = bq_core::sanitizeUtf8(*s);
    return scratch;
}

// A column's page: the definition levels (bit-packed runs of width 1
// behind their 4-byte length), then the present values, PLAIN.
std::string columnPage(const std::vector<std::vector<Value>>& rows, std::size_t c, Kind kind, std::string& scratch) {
    // Used for rows shorter than the column index, so ragged rows need no padding by the caller.
    static const Value absent;
    const std::size_t nr = rows.size();
    // Bit-packed runs come in groups of eight levels, one byte each at width 1. Ten rows need 2
    // groups, and the run header is 5.
    const std::size_t groups = (nr + 7) / 8;
    std::string levels;
    if (nr) {
        // header: (groups << 1) | 1, as a varint
        std::uint64_t h = (static_cast<std::uint64_t>(groups) << 1) | 1;
        while (h >= 0x80) { levels += static_cast<char>(h | 0x80); h >>= 7; }
        levels += static_cast<char>(h);
    }
    const std::size_t levelStart = levels.size();
    levels.resize(levelStart + groups, '\0');  // nothing without rows
    std::string values;
    // Booleans are packed by their own counter, not by row, because NULLs take no place among the
    // values. For true, NULL, false, true the value bits are 101 and the level bits 1101, highest
    // bit first.
    std::uint8_t bits = 0;
    std::size_t bitCount = 0;
    for (std::size_t r = 0; r < nr; ++r) {
        const Value& v = c < rows[r].size() ? rows[r][c] : absent;
        bool present = false;
        switch (kind) {
        case Kind::Double:
            if (auto d = doubleOf(v)) {
                present = true;
                values.append(reinterpret_cast<const char*>(&*d), 8);
            }
            break;
        case Kind::Ts:
            if (auto us = tsMicros(v)) {
                present = true;
                values.append(reinterpret_cast<const char*>(&*us), 8);
            }
            break;
        case Kind::Int64:
            if (auto i = integerOf(v)) {
                present = true;
                values.append(reinterpret_cast<const char*>(&*i), 8);
            }
            break;
        case Kind::Bool:
            if (auto b = boolOf(v)) {
                present = true;
                if (*b) bits = static_cast<std::uint8_t>(bits | (1u << bitCount));
                if (++bitCount == 8) {
                    values += static_cast<char>(bits);
                    bits = 0;
                    bitCount = 0;
                }
            }
            break;
        case Kind::String:
            if (!isAbsent(v)) {
                present = true;
                const std::string& text = stringCell(v, scratch);
                char len[4];
                // The narrowing cannot reach a finished file: a text that long makes the page
                // exceed the limit writeParquet enforces.
                put32(reinterpret_cast<std::uint8_t*>(len), static_cast<std::uint32_t>(text.size()));
                values.append(len, 4);
                values.append(text);
            }
            break;
        }
        // Row r owns bit r % 8 of byte r / 8, lowest bit first, so row 9 sets bit 1 of the second
        // byte. A NULL leaves its bit 0 and adds no value.
        if (present) levels[levelStart + r / 8] = static_cast<char>(levels[levelStart + r / 8] | (1u << (r % 8)));
    }
    // Flushes a last, partly filled byte of booleans; its unused high bits stay 0.
    if (bitCount) values += static_cast<char>(bits);
    std::string page;
    page.reserve(4 + levels.size() + values.size());
    char len[4];
    // The length covers the run header and the level bytes, not these four bytes. Without rows it
    // is 0 and the page is just this prefix.
    put32(reinterpret_cast<std::uint8_t*>(len), static_cast<std::uint32_t>(levels.size()));
    page.append(len, 4);
    page.append(levels);
    page.append(values);
    return page;
}

// The header of a data page of nr rows.
void writePageHeader(std::vector<std::uint8_t>& into, std::size_t pageSize, std::size_t nr) {
    ThriftWriter w(into);
    w.beginStruct();
    w.i32(1, 0);
    // Uncompressed and compressed size are the same number because the page is stored as it is.
    // Both exclude this header.
    w.i32(2, static_cast<std::int64_t>(pageSize));
    w.i32(3, static_cast<std::int64_t>(pageSize));
    w.field(5, 12);
    w.beginStruct();
    // Counts rows, NULLs included, so a reader knows how many levels to decode.
    w.i32(1, static_cast<std::int64_t>(nr));
    w.i32(2, 0);
    w.i32(3, 3);
    // Repetition levels still need an encoding named, though flat columns have none in the page.
    w.i32(4, 3);
    w.endStruct();
    w.endStruct();
}

// A column's element of the schema, with its converted and logical types.
void writeSchemaElement(ThriftWriter& w, Kind kind, const std::string& name) {
    w.beginStruct();
    w.i32(1, physicalOf(kind));
    w.i32(3, 1);  // OPTIONAL
    w.binary(4, name);
    // The older converted type is written beside the logical type for readers that know only one
    // of them. Double, Int64 and Bool columns carry neither.
    if (kind == Kind::String) w.i32(6, 0);
    else if (kind == Kind::Ts) w.i32(6, 10);
    if (kind == Kind::String || kind == Kind::Ts) {
        w.field(10, 12);  // logicalType
        w.beginStruct();
        if (kind == Kind::String) {
            w.field(1, 12);  // STRING
            // An empty struct is enough: which field of the union is set already names the type.
            w.beginStruct();
            w.endStruct();
        } else {
            w.field(8, 12);  // TIMESTAMP
            w.beginStruct();
            w.boolean(1, true);  // isAdjustedToUTC
            w.field(2, 12);      // unit
            w.beginStruct();
            w.field(2, 12);  // MICROS
            w.beginStruct();
            w.endStruct();
            w.endStruct();
            w.endStruct();
        }
        w.endStruct();
    }
    w.endStruct();
}

// Where each column's chunk (page header and page) lies in the file.
struct ChunkLayout {
    // Parallel vectors with one entry per column. Offsets count from the start of the file, its
    // 4-byte magic included.
    std::vector<std::uint64_t> offset, size;
};

// The file's metadata: the schema, then one row group of nr rows.
std::vector<std::uint8_t> parquetFooter(const std::vector<Kind>& kind, const std::vector<std::string>& names,
                                        const ChunkLayout& chunks, std::size_t nr, const std::string& createdBy) {
    // `names` and both vectors of `chunks` must hold at least this many entries, as they are
    // indexed without a check.
    const std::size_t nc = kind.size();
    std::vector<std::uint8_t> footer;
    ThriftWriter w(footer);
    w.beginStruct();
    w.i32(1, 1);
    // The schema is a flattened tree: the root comes first and counts as an element, hence nc + 1.
    // Its child count tells readers that the columns follow directly beneath it.
    w.listHeader(2, nc + 1, 12);
    w.beginStruct();
    w.binary(4, "schema");
    w.i32(5, static_cast<std::int64_t>(nc));
    w.endStruct();
    for (std::size_t c = 0; c < nc; ++c) writeSchemaElement(w, kind[c], names[c]);
    w.i64(3, static_cast<std::int64_t>(nr));
    // One row group is written even when there are no rows.
    w.listHeader(4, 1, 12);
    w.beginStruct();
    w.listHeader(1, nc, 12);
    std::uint64_t total = 0;
    for (std::size_t c = 0; c < nc; ++c) {
        total += chunks.size[c];
        w.beginStruct();
        w.i64(2, static_cast<std::int64_t>(chunks.offset[c]));
        w.field(3, 12);
        w.beginStruct();
        w.i32(1, physicalOf(kind[c]));
        w.listHeader(2, 2, 5);  // encodings: PLAIN, RLE (the levels)
        w.zigzag(0);
        w.zigzag(3);
        w.listHeader(3, 1, 8);
        // The path is a list with a single part, so a dot within a column name does not split it.
        // It must match the schema's name, which is why both use the same `names`.
        w.bytes(names[c]);
        w.i32(4, 0);
        w.i64(5, static_cast<std::int64_t>(nr));
        w.i64(6, static_cast<std::int64_t>(chunks.size[c]));
        w.i64(7, static_cast<std::int64_t>(chunks.size[c]));
        // The page offset equals the chunk offset because the chunk starts with its only page's
        // header.
        w.i64(9, static_cast<std::int64_t>(chunks.offset[c]));
        w.endStruct();
        w.endStruct();
    }
    w.i64(2, static_cast<std::int64_t>(total));
    w.i64(3, static_cast<std::int64_t>(nr));
    w.endStruct();
    w.binary(6, createdBy);
    w.endStruct();
    return footer;
}

}  // namespace

// Every column is OPTIONAL: a missing value (absent, NaN, a text that is no
// time) is NULL, marked by its definition level. Time stamps carry the
// logical type TIMESTAMP(isAdjustedToUTC, MICROS) beside TIMESTAMP_MICROS,
// texts STRING beside UTF8. Kinds: "string", "ts", "double", "int64", "bool".
std::vector<std::uint8_t> writeParquet(const std::vector<std::string>& columns, const std::vector<std::string>& kinds,
                                       const std::vector<std::vector<Value>>& rows, ParquetWriteOptions options) {
    const std::size_t nc = columns.size();
    const std::size_t nr = rows.size();
    std::vector<Kind> kind(nc);
    // Columns without a kind are written as doubles; surplus kinds are ignored.
    for (std::size_t c = 0; c < nc; ++c) kind[c] = kindOf(c < kinds.size() ? kinds[c] : std::string("double"));

    std::vector<std::string> pages(nc);
    // Shared by the columns so that its buffer can be reused; nothing in it is needed once a cell
    // has been appended.
    std::string scratch;
    for (std::size_t c = 0; c < nc; ++c) pages[c] = columnPage(rows, c, kind[c], scratch);
    // Column names are UTF-8 texts of the footer too.
    std::vector<std::string> names(nc);
    for (std::size_t c = 0; c < nc; ++c) names[c] = bq_core::sanitizeUtf8(columns[c]);
    // The page header stores sizes as 32-bit signed integers, so larger pages are refused before
    // any header is written. The message uses the caller's unsanitized name.
    for (std::size_t c = 0; c < nc; ++c)
        if (pages[c].size() > INT32_MAX) throw ParquetError("column " + columns[c] + " is too large for one page");

    // Page headers, then the layout of the file.
    std::vector<std::vector<std::uint8_t>> headers(nc);
    ChunkLayout chunks{std::vector<std::uint64_t>(nc), std::vector<std::uint64_t>(nc)};
    // The first chunk follows the 4-byte opening magic. With a 20-byte header and a 30-byte page,
    // the second would start at 54.
    std::uint64_t pos = 4;
    for (std::size_t c = 0; c < nc; ++c) {
        writePageHeader(headers[c], pages[c].size(), nr);
        chunks.offset[c] = pos;
        chunks.size[c] = headers[c].size() + pages[c].size();
        pos += chunks.size[c];
    }

    const std::vector<std::uint8_t> footer = parquetFooter(kind, names, chunks, nr, options.createdBy);

    // The extra 8 bytes hold the footer's length and the closing magic.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(pos) + footer.size() + 8);
    std::uint8_t* o = out.data();
    std::memcpy(o, "PAR1", 4);
    for (std::size_t c = 0; c < nc; ++c) {
        std::memcpy(o + chunks.offset[c], headers[c].data(), headers[c].size());
        if (!pages[c].empty()) std::memcpy(o + chunks.offset[c] + headers[c].size(), pages[c].data(), pages[c].size());
    }
    std::uint8_t* f = o + pos;
    if (!footer.empty()) std::memcpy(f, footer.data(), footer.size());
    // Readers start from the end: the last 8 bytes give the footer's length, and from that its
    // start. The length therefore has to stand after the footer, directly before the magic.
    put32(f + footer.size(), static_cast<std::uint32_t>(footer.size()));
    std::memcpy(f + footer.size() + 4, "PAR1", 4);
    return out;
}

}  // namespace bq::data
