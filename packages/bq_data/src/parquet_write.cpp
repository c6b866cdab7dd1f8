// Parquet writer: one row group, one uncompressed PLAIN page per column.
#include <bq_data/parquet.h>

#include <bq_core/datetime.h>
#include <bq_core/utf8.h>

#include <bq_data/strings.h>

#include <cmath>
#include <cstring>

namespace bq::data {

namespace {

class ThriftWriter {
public:
    explicit ThriftWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    void beginStruct() { last_.push_back(0); }
    void endStruct() {
        out_.push_back(0);
        last_.pop_back();
    }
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
    void i64(int id, std::int64_t v) { field(id, 6); zigzag(v); }
    void binary(int id, std::string_view s) { field(id, 8); bytes(s); }
    void bytes(std::string_view s) {
        varint(s.size());
        out_.insert(out_.end(), s.begin(), s.end());
    }
    void listHeader(int id, std::size_t size, int elemType) {
        field(id, 9);
        if (size <= 14) out_.push_back(static_cast<std::uint8_t>((size << 4) | elemType));
        else {
            out_.push_back(static_cast<std::uint8_t>(0xF0 | elemType));
            varint(size);
        }
    }
    void zigzag(std::int64_t n) {
        varint((static_cast<std::uint64_t>(n) << 1) ^ static_cast<std::uint64_t>(n >> 63));
    }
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

enum class Kind { String, Ts, Double };

Kind kindOf(const std::string& k) {
    if (k == "string") return Kind::String;
    if (k == "ts") return Kind::Ts;
    return Kind::Double;
}

int physicalOf(Kind k) { return k == Kind::String ? 6 : k == Kind::Ts ? 2 : 5; }

std::int64_t tsMicros(const Value& v) {
    if (auto t = std::get_if<TimePoint>(&v)) return t->time_since_epoch().count();
    if (isAbsent(v)) return 0;
    std::string text;
    const std::string* s = std::get_if<std::string>(&v);
    if (!s) { text = valueText(v); s = &text; }
    // a text without zone designator is local time
    return bq_core::parseIsoMicros(detail::trim(*s), bq_core::NoZone::Local).value_or(0);
}

void put32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

// The text of a "string" cell as valid UTF-8 (other readers refuse a file
// with a malformed sequence in a UTF8 column): in place when it is valid,
// else in `scratch` with each malformed sequence replaced by U+FFFD.
const std::string& stringCell(const Value& v, std::string& scratch) {
    const std::string* s = std::get_if<std::string>(&v);
    if (!s) {
        scratch = valueText(v);
        s = &scratch;
    }
    if (bq_core::isValidUtf8(*s)) return *s;
    scratch = bq_core::sanitizeUtf8(*s);
    return scratch;
}

}  // namespace

std::vector<std::uint8_t> writeParquet(const std::vector<std::string>& columns, const std::vector<std::string>& kinds,
                                       const std::vector<std::vector<Value>>& rows, ParquetWriteOptions options) {
    const std::size_t nc = columns.size();
    const std::size_t nr = rows.size();
    std::vector<Kind> kind(nc);
    for (std::size_t c = 0; c < nc; ++c) kind[c] = kindOf(c < kinds.size() ? kinds[c] : std::string("double"));
    auto cellAt = [&](std::size_t r, std::size_t c) -> const Value& {
        static const Value absent;
        return c < rows[r].size() ? rows[r][c] : absent;
    };

    // Page data sizes: fixed for numbers, measured for texts.
    std::vector<std::uint64_t> dataLen(nc, 0);
    for (std::size_t c = 0; c < nc; ++c)
        if (kind[c] != Kind::String) dataLen[c] = 8ull * nr;
    bool anyString = false;
    for (Kind k : kind) anyString |= k == Kind::String;
    if (anyString) {
        std::string scratch;
        for (std::size_t r = 0; r < nr; ++r)
            for (std::size_t c = 0; c < nc; ++c) {
                if (kind[c] != Kind::String) continue;
                dataLen[c] += 4 + stringCell(cellAt(r, c), scratch).size();
            }
    }
    // Column names are UTF-8 texts of the footer too.
    std::vector<std::string> names(nc);
    for (std::size_t c = 0; c < nc; ++c) names[c] = bq_core::sanitizeUtf8(columns[c]);
    for (std::size_t c = 0; c < nc; ++c)
        if (dataLen[c] > INT32_MAX) throw ParquetError("column " + columns[c] + " is too large for one page");

    // Page headers, then the layout of the file.
    std::vector<std::vector<std::uint8_t>> headers(nc);
    std::vector<std::uint64_t> chunkOffset(nc), chunkSize(nc), dataOffset(nc);
    std::uint64_t pos = 4;
    for (std::size_t c = 0; c < nc; ++c) {
        ThriftWriter w(headers[c]);
        w.beginStruct();
        w.i32(1, 0);
        w.i32(2, static_cast<std::int64_t>(dataLen[c]));
        w.i32(3, static_cast<std::int64_t>(dataLen[c]));
        w.field(5, 12);
        w.beginStruct();
        w.i32(1, static_cast<std::int64_t>(nr));
        w.i32(2, 0);
        w.i32(3, 3);
        w.i32(4, 3);
        w.endStruct();
        w.endStruct();
        chunkOffset[c] = pos;
        dataOffset[c] = pos + headers[c].size();
        chunkSize[c] = headers[c].size() + dataLen[c];
        pos += chunkSize[c];
    }

    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> footer;
    {
        ThriftWriter w(footer);
        w.beginStruct();
        w.i32(1, 1);
        w.listHeader(2, nc + 1, 12);
        w.beginStruct();
        w.binary(4, "schema");
        w.i32(5, static_cast<std::int64_t>(nc));
        w.endStruct();
        for (std::size_t c = 0; c < nc; ++c) {
            w.beginStruct();
            w.i32(1, physicalOf(kind[c]));
            w.i32(3, 0);
            w.binary(4, names[c]);
            if (kind[c] == Kind::String) w.i32(6, 0);
            else if (kind[c] == Kind::Ts) w.i32(6, 10);
            w.endStruct();
        }
        w.i64(3, static_cast<std::int64_t>(nr));
        w.listHeader(4, 1, 12);
        w.beginStruct();
        w.listHeader(1, nc, 12);
        std::uint64_t total = 0;
        for (std::size_t c = 0; c < nc; ++c) {
            total += chunkSize[c];
            w.beginStruct();
            w.i64(2, static_cast<std::int64_t>(chunkOffset[c]));
            w.field(3, 12);
            w.beginStruct();
            w.i32(1, physicalOf(kind[c]));
            w.listHeader(2, 1, 5);
            w.zigzag(0);
            w.listHeader(3, 1, 8);
            w.bytes(names[c]);
            w.i32(4, 0);
            w.i64(5, static_cast<std::int64_t>(nr));
            w.i64(6, static_cast<std::int64_t>(chunkSize[c]));
            w.i64(7, static_cast<std::int64_t>(chunkSize[c]));
            w.i64(9, static_cast<std::int64_t>(chunkOffset[c]));
            w.endStruct();
            w.endStruct();
        }
        w.i64(2, static_cast<std::int64_t>(total));
        w.i64(3, static_cast<std::int64_t>(nr));
        w.endStruct();
        w.binary(6, options.createdBy);
        w.endStruct();
    }

    out.resize(static_cast<std::size_t>(pos) + footer.size() + 8);
    std::uint8_t* o = out.data();
    std::memcpy(o, "PAR1", 4);
    for (std::size_t c = 0; c < nc; ++c) std::memcpy(o + chunkOffset[c], headers[c].data(), headers[c].size());
    // One pass over the rows writes every column at its own cursor.
    std::vector<std::uint8_t*> cur(nc);
    for (std::size_t c = 0; c < nc; ++c) cur[c] = o + dataOffset[c];
    const std::uint64_t nanBits = 0xFFF8000000000000ull;
    std::string scratch;
    for (std::size_t r = 0; r < nr; ++r) {
        const auto& row = rows[r];
        for (std::size_t c = 0; c < nc; ++c) {
            const Value& v = c < row.size() ? row[c] : cellAt(r, c);
            std::uint8_t*& p = cur[c];
            switch (kind[c]) {
            case Kind::Double: {
                if (auto d = std::get_if<double>(&v)) std::memcpy(p, d, 8);
                else if (auto i = std::get_if<std::int64_t>(&v)) {
                    const double d2 = static_cast<double>(*i);
                    std::memcpy(p, &d2, 8);
                } else std::memcpy(p, &nanBits, 8);
                p += 8;
                break;
            }
            case Kind::Ts: {
                const std::int64_t us = tsMicros(v);
                std::memcpy(p, &us, 8);
                p += 8;
                break;
            }
            case Kind::String: {
                const std::string& s = stringCell(v, scratch);
                put32(p, static_cast<std::uint32_t>(s.size()));
                if (!s.empty()) std::memcpy(p + 4, s.data(), s.size());
                p += 4 + s.size();
                break;
            }
            }
        }
    }
    std::uint8_t* f = o + pos;
    if (!footer.empty()) std::memcpy(f, footer.data(), footer.size());
    put32(f + footer.size(), static_cast<std::uint32_t>(footer.size()));
    std::memcpy(f + footer.size() + 4, "PAR1", 4);
    return out;
}

}  // namespace bq::data
