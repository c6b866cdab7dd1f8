#pragma once
// The answer readers of the workbench renderers: lenient reads of a hosted
// answer (a missing or mistyped member reads as empty or none, never as a
// failure) and the table shapes they build. Pure and free of Qt.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <bq_core/json.h>
#include <bq_core/json_member.h>

namespace bq::console {

using bq_core::Json;

// One table of a result: named columns and rows of column name to value.
struct TableBlock {
    std::vector<std::string> columns;
    std::vector<Json> rows;  // objects
    std::optional<std::string> title;
    int limit = 500;  // the most rows shown
    // The number of rows of the whole table when `rows` holds only its first
    // ones (a shown part; see shownPart); none: rows is the whole table.
    std::optional<std::size_t> wholeRows;

    std::size_t rowCount() const { return wholeRows.value_or(rows.size()); }
};

// The part of a table its view shows: its first `limit` rows, knowing how
// many the whole holds. A result keeps the whole table once, for the export.
TableBlock shownPart(const TableBlock& whole);

// The value when it is an object, else an empty object.
const Json& obj(const Json& v);
// The value when it is a list, else an empty list.
const Json& arr(const Json& v);
// The object's member (bq_core's one reader); null when it is absent or the
// value is no object.
using bq_core::member;
// The number (integers converted), else none.
std::optional<double> dbl(const Json& v);
// The value's text (none: ""), cut to n characters and "…" when longer.
std::string shortText(const Json& v, int n = 12);
// (x, y) pairs where both lists hold numbers, up to the shorter length.
std::vector<std::pair<double, double>> pts(const Json& xs, const Json& ys);
// A table of the map's list members; nested lists as compact JSON text.
TableBlock rowsOf(const Json& columns, std::optional<std::string> title = std::nullopt);
// A table of records; nested lists and maps as compact JSON text.
TableBlock recs(const Json& records, const std::vector<std::string>& drop = {}, std::optional<std::string> title = std::nullopt);
// A "field"/"value" table of the value's members, maps walked with dotted names.
TableBlock kv(const Json& value, std::optional<std::string> title = std::nullopt);
// For each key present in the request: its list, or n copies of its value.
Json inputsOf(const Json& request, std::size_t n, const std::vector<std::string>& keys);

// The text of a value as a cell shows it (none: "", texts as they are).
std::string valueText(const Json& v);

}  // namespace bq::console
