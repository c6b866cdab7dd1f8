#pragma once
// Parquet files: a reader of flat tables (PLAIN and dictionary encodings, data
// pages v1 and v2, codecs none, Snappy and gzip) and a minimal writer.
#include <bq_data/value.h>

#include <cstdint>
#include <span>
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

// One column of cells, stored by kind: every cell of a column is absent or of
// the column's kind.
struct PqColumn {
    enum class Kind : std::uint8_t { Double, Bool, Text };
    Kind kind = Kind::Double;
    std::vector<std::uint8_t> present;  // 1 where the cell has a value
    std::vector<double> numbers;        // Double and Bool (0 or 1) cells
    std::vector<std::string> texts;     // Text cells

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

struct ParquetWriteOptions {
    std::string createdBy = "Brindle Quay Desktop, powered by Gullwake";
};

// One row group, one PLAIN data page per column, all columns REQUIRED. Kinds:
// "string", "ts" (INT64 microseconds) or "double".
std::vector<std::uint8_t> writeParquet(const std::vector<std::string>& columns, const std::vector<std::string>& kinds,
                                       const std::vector<std::vector<Value>>& rows, ParquetWriteOptions options = {});

}  // namespace bq::data
