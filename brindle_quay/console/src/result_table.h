#pragma once
// A results file's rows kept as columns: per cell one kind byte and one
// 8-byte value (a real or an integer, the index of an interned text, a truth
// value, or the index of a rarer JSON value kept aside). Every distinct text
// is held once, in one buffer of the table. A million rows of a dozen columns
// take about 110 MB here against more than 1 GB as JSON objects.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <bq_core/json.h>

namespace bq::console {

using bq_core::Json;

class ResultTable {
public:
    // absent: the row has no such member (a row shorter than the header).
    enum class Kind : std::uint8_t { absent, null, boolean, integer, real, text, other };
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // Rows of JSON objects; their members' names become the columns in the
    // order first seen.
    static ResultTable fromRows(const std::vector<Json>& rows);

    std::size_t rowCount() const { return rows_; }
    std::size_t columnCount() const { return names_.size(); }
    const std::vector<std::string>& names() const { return names_; }
    // The column of a name, or npos.
    std::size_t column(std::string_view name) const;
    // The number of distinct texts the table holds.
    std::size_t textCount() const { return textEnds_.size(); }

    // Building: a column (the existing one of that name), more rows (their
    // cells absent), and the cells.
    std::size_t addColumn(std::string_view name);
    void resize(std::size_t rows);
    void setNull(std::size_t col, std::size_t row) { put(col, row, Kind::null, 0); }
    void setBool(std::size_t col, std::size_t row, bool v) { put(col, row, Kind::boolean, v ? 1 : 0); }
    void setInteger(std::size_t col, std::size_t row, std::int64_t v);
    void setReal(std::size_t col, std::size_t row, double v);
    void setText(std::size_t col, std::size_t row, std::string_view v);
    // Any JSON value: scalars go to their kinds, arrays and objects aside.
    void setJson(std::size_t col, std::size_t row, const Json& v);

    // Reading; a column npos reads as absent cells.
    Kind kind(std::size_t col, std::size_t row) const {
        return col < columns_.size() ? columns_[col].kinds[row] : Kind::absent;
    }
    // Present and not null.
    bool has(std::size_t col, std::size_t row) const {
        const Kind k = kind(col, row);
        return k != Kind::absent && k != Kind::null;
    }
    // The cell's number (an integer as a double); NaN for any other kind.
    double number(std::size_t col, std::size_t row) const;
    // The cell's text; empty for any other kind.
    std::string_view text(std::size_t col, std::size_t row) const;
    // The cell as JSON (null when absent).
    Json cell(std::size_t col, std::size_t row) const;
    // The row as a JSON object of its present cells, in column order.
    Json row(std::size_t r) const;
    // Two cells with equal keys hold equal values (texts by their index).
    std::pair<Kind, std::uint64_t> key(std::size_t col, std::size_t row) const {
        return {kind(col, row), col < columns_.size() ? columns_[col].values[row] : 0};
    }

private:
    struct Column {
        std::vector<Kind> kinds;
        std::vector<std::uint64_t> values;
    };
    void put(std::size_t col, std::size_t row, Kind k, std::uint64_t v) {
        columns_[col].kinds[row] = k;
        columns_[col].values[row] = v;
    }
    std::string_view textAt(std::uint32_t id) const;
    std::uint32_t intern(std::string_view s);
    void growSlots();

    std::vector<std::string> names_;
    std::vector<Column> columns_;
    std::size_t rows_ = 0;
    std::string texts_;                 // every distinct text, one after another
    std::vector<std::uint32_t> textEnds_;  // end of each text in texts_
    std::vector<std::uint32_t> slots_;     // open addressing over the texts: index + 1, 0 free
    std::vector<Json> others_;
};

}  // namespace bq::console
