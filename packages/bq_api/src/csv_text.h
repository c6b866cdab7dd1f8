#pragma once
// The console's small CSV writer and reader over JSON cells: the workbench
// export, the pricer's batch table and the results reader use them. Pure
// functions on text; callers do the file input and output.
#include <string>
#include <string_view>
#include <vector>

#include <bq_core/json.h>
#include <bq_data/csv.h>

namespace bq_api {

using bq_core::Json;

// A header line, then one line per row: each column's cell of the row (an
// absent key counts as none). Cells: none, NaN and infinities empty; reals
// in their shortest round-trip text (3.0, 1e+21, -0.0); texts with a quote,
// comma, CR or LF quoted with inner quotes doubled. Every line ends in LF.
std::string toCsvText(const std::vector<std::string>& columns, const std::vector<Json>& rows);

struct CsvText {
    std::vector<std::string> header;
    // Each row keeps its own length; cells are texts, integers, reals or NaN.
    std::vector<std::vector<Json>> rows;
};

// The data files' CSV reader (delimiter ",", ";" or a tab, quoted fields,
// CRLF, LF or CR row ends, blank lines skipped); the header is trimmed (white
// space and U+FEFF); data cells become integers (decimal or 0x hex within 64
// bits), reals (with decimal commas in a ";" file), NaN ("nan", "NaN") or texts.
CsvText parseCsvText(std::string_view text);

// The same reader without JSON cells, for callers that keep the values in
// their own form: the trimmed header, the cells as written, and whether a
// number may carry a decimal comma (a ";" file).
struct CsvCells {
    std::vector<std::string> header;
    bq::data::CsvRows rows;
    bool decimalComma = false;
};
CsvCells parseCsvCells(std::string_view text);
// One data cell as parseCsvText reads it: an integer, a real (NaN and the
// infinities included) or, when neither, the text as written.
struct CsvValue {
    enum class Kind { integer, real, text } kind = Kind::text;
    std::int64_t integer = 0;
    double real = 0;
};
CsvValue csvCellValue(std::string_view cell, bool decimalComma);

// "req-" and the first 20 lowercase hex digits of the SHA-256 of the
// request's compact JSON (member order kept).
std::string requestId(const Json& request);

}  // namespace bq_api
