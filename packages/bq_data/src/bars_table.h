#pragma once
// Daily bars of a table (a bars file read as CSV or Parquet): columns
// recognised by name, times and numbers read by the rules of the quote-table
// import.
#include <bq_data/csv.h>
#include <bq_data/parquet.h>
#include <bq_data/progress.h>
#include <bq_data/synthetic.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace bq::data {

// Why a table gives no bars; what() is one sentence ("Row 3: the close 12x
// is not a number."), or "no close column" for a table without one.
class BarsError : public std::runtime_error {
public:
    enum class Kind { NoClose, Row, DateOrder };
    BarsError(Kind kind, const std::string& message) : std::runtime_error(message), kind(kind) {}
    Kind kind;
};

// Roles by the lower-cased header, the leftmost match: time ("time",
// "timestamp", "date", "datetime", "t", "ts"), open ("open", "o"), high
// ("high", "h"), low ("low", "l"), close ("close", "c", "adj close",
// "price"), volume ("volume", "v", "vol"). Open, high and low fall back to
// the close; without a time column every time is 0, without a volume every
// volume NaN.
//
// Times are read as parseTime reads them (zone-less stamps at UTC-5, a date
// alone at 21:00 UTC, integer epochs by magnitude); a column of slashed dates
// is read in the order a part over 12 shows, and one that shows none is
// refused. Numbers are read as the import's number cells; an empty cell or
// NaN/null is a missing value (NaN). A row too short for a column, an empty
// or unreadable time and an unreadable number refuse the table, naming the
// first such row (rows counted from 1 below the header).
//
// With a progress, the rows read are counted there of the table's rows, and
// a cancel request stops the read every few thousand rows with
// ImportCancelled.
Bars barsFromTable(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                   ImportProgress* progress = nullptr);
// The rows of parseCsv: a ";" file may use decimal commas (1.234,5), as
// decided from its number cells. Throws CsvTextError for a UTF-16 text.
Bars barsFromTable(const std::vector<std::string>& header, const CsvRows& rows, ImportProgress* progress = nullptr);
// Cells of a Parquet table: numbers as they are, time stamps as instants.
Bars barsFromTable(const PqTable& table, ImportProgress* progress = nullptr);

}  // namespace bq::data
