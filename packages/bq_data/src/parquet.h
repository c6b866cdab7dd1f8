#pragma once
// Parquet files: a reader of flat tables (PLAIN and dictionary encodings, data
// pages v1 and v2, codecs none, Snappy, gzip and zstd) and a minimal writer.
#include <bq_data/value.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <stdexcept>
#include <string>
#include <vector>

namespace bq::data {

// The error of the Parquet reader; what() is "Parquet: " and the message.
class ParquetError : public std::exception {
public:
    explicit ParquetError(std::string message) : message(std::move(message)), text_("Parquet: " + this->message) {}
    const char* what() const noexcept override { return text_.c_str(); }
    std::string message;

private:
    std::string text_;
};

// The texts of a column as one buffer of bytes with their end offsets: a
// million texts cost two allocations, not a million.
class PqTexts {
public:
    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::string_view operator[](std::size_t i) const {
        const std::size_t b = i ? ends_[i - 1] : 0;
        return std::string_view(bytes_.data() + b, ends_[i] - b);
    }
    void push_back(std::string_view s) {
        bytes_.append(s);
        ends_.push_back(bytes_.size());
    }
    void reserve(std::size_t count, std::size_t bytes) {
        ends_.reserve(count);
        bytes_.reserve(bytes);
    }
    std::size_t bytes() const { return bytes_.size(); }
    void clear() {
        bytes_.clear();
        ends_.clear();
    }

private:
    std::string bytes_;
    std::vector<std::size_t> ends_;
};

// One column of cells, stored by kind: every cell of a column is absent or of
// the column's kind. Time stamps (INT64 with a time unit, INT96) and dates
// are kept as numbers; their cells read as ISO-8601 texts, as written by
// valueText ("2026-03-20T14:30:00.000Z", "2026-03-20").
struct PqColumn {
    enum class Kind : std::uint8_t { Double, Bool, Text, Time, Date };
    Kind kind = Kind::Double;
    std::vector<std::uint8_t> present;  // 1 where the cell has a value
    std::vector<double> numbers;        // Double and Bool (0 or 1) cells
    PqTexts texts;                      // Text cells
    std::vector<std::int64_t> times;    // Time cells (microseconds since 1970 UTC), Date cells (days since 1970)

    std::size_t size() const { return present.size(); }
    Value cell(std::size_t i) const;  // absent, bool, double or text
};

struct PqTable {
    std::vector<std::string> columns;  // leaf column names in schema order
    std::vector<PqColumn> data;        // one per column

    // The length of the first column (0 without columns).
    std::size_t rowCount() const { return data.empty() ? 0 : data.front().size(); }
    // Cell of a row, absent where a column is shorter.
    Value cell(std::size_t row, std::size_t column) const;
    // Row i holds cell i of every column.
    std::vector<std::vector<Value>> rows() const;
};

PqTable readParquet(std::span<const std::uint8_t> bytes);
PqTable readParquet(const std::string& bytes);

// Decoders used by the reader, exposed for tests and fuzzing. Both throw
// ParquetError on damaged input and never produce more than `limit` bytes.
std::vector<std::uint8_t> snappyDecompress(std::span<const std::uint8_t> in, std::size_t limit);
std::vector<std::uint8_t> gzipDecompress(std::span<const std::uint8_t> in, std::size_t limit);
std::vector<std::uint8_t> zstdDecompress(std::span<const std::uint8_t> in, std::size_t limit);

struct ParquetWriteOptions {
    std::string createdBy = "Brindle Quay Desktop, powered by Gullwake";
};

// One row group, one PLAIN data page per column, every column OPTIONAL (a
// missing value, NaN included, is NULL). Kinds: "string", "ts" (INT64
// microseconds, TIMESTAMP adjusted to UTC), "double", "int64" or "bool".
std::vector<std::uint8_t> writeParquet(const std::vector<std::string>& columns, const std::vector<std::string>& kinds,
                                       const std::vector<std::vector<Value>>& rows, ParquetWriteOptions options = {});

}  // namespace bq::data
