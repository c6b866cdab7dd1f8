#pragma once
// Turning a table of quotes (header and rows of cells) into Quote values.
#include <bq_data/csv.h>
#include <bq_data/parquet.h>
#include <bq_data/quote.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bq::data {

// canonical field -> column index, in insertion order
using ColumnMap = std::vector<std::pair<std::string, int>>;

ColumnMap recognise(const std::vector<std::string>& headers, const std::map<std::string, std::string>& mapping);

struct OsiSymbol {
    std::string root;
    std::string expiry;  // 20yy-mm-dd
    bool call = true;
    double strike = 0;
};
std::optional<OsiSymbol> parseOsi(std::string_view text);

// An integer or ISO-8601 instant that lies outside +-8.64e15 ms of 1970.
class TimeRangeError : public std::range_error {
public:
    using std::range_error::range_error;
};

// Integer epochs (seconds, milliseconds, microseconds, nanoseconds, yyyymmdd),
// ISO-8601 date-times (no zone: UTC-5) and dates (21:00 UTC). Throws
// TimeRangeError for an instant out of range.
std::optional<TimePoint> parseTime(std::string_view text);

// Years of 365 days from now to 21:00 UTC of the expiry date, at least one minute.
double yearFraction(TimePoint now, std::string_view expiry);

// Throw LoadIssue when the user must supply something. Never returns an empty list.
std::vector<Quote> quotesFromTable(const std::vector<std::string>& headers,
                                   const std::vector<std::vector<std::string>>& rows, const LoadOptions& options);
// The rows of parseCsv, read in place. In a file delimited by ";" a number
// cell with one comma and digits after it (optionally "." thousands groups
// before it: 1.234,56) has a decimal comma. Throws CsvTextError for a UTF-16
// text.
std::vector<Quote> quotesFromTable(const std::vector<std::string>& headers, const CsvRows& rows,
                                   const LoadOptions& options);
// Cells of any kind (a JSON table, PqTable::rows): numbers are taken as they are.
std::vector<Quote> quotesFromValueTable(const std::vector<std::string>& headers,
                                        const std::vector<std::vector<Value>>& rows, const LoadOptions& options);
std::vector<Quote> quotesFromTable(const PqTable& table, const LoadOptions& options);

namespace detail {
// A cell as a number: trimmed, "NaN"/"nan"/"null"/empty absent, commas dropped.
std::optional<double> num(std::string_view cell);
// The same, except that with decimalComma a cell of the form [sign] digits
// (plain or grouped by ".") "," digits [exponent] reads the comma as the
// decimal point.
std::optional<double> num(std::string_view cell, bool decimalComma);
// A number without the comma removal and word checks.
std::optional<double> plainNumber(std::string_view text);
// yyyy-mm-dd from "yyyy-mm-dd...", "yyyymmdd..." or "m/d/yyyy...".
std::optional<std::string> date(std::string_view text);
}  // namespace detail

}  // namespace bq::data
