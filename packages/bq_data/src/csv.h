#pragma once
// CSV text: a reader that guesses the delimiter and a writer for exports.
#include <bq_data/value.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bq::data {

struct CsvTable {
    std::vector<std::string> header;  // cells trimmed
    std::vector<std::vector<std::string>> rows;  // cells as written
};

// Never fails. The delimiter is ",", ";" or a tab, whichever splits the first
// line into the most fields (ties to the earlier).
CsvTable parseCsv(std::string_view text);

// Cells joined by "," and every line ended by LF.
std::string toCsv(const std::vector<Value>& header, const std::vector<std::vector<Value>>& rows);

namespace detail {
void appendCsvCell(std::string& out, const Value& v);
}

}  // namespace bq::data
