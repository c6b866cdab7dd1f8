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

// How a slashed date a/b/yyyy is read: day first (en-GB), month first (en-US),
// or, when unknown, month first unless the first part is over 12.
enum class DateOrder { Unknown, DayFirst, MonthFirst };

// The mapping key that names the order of slashed dates, with one of these values.
inline constexpr const char* kDateOrderKey = "date_order";
inline constexpr const char* kDayFirst = "day/month/year";
inline constexpr const char* kMonthFirst = "month/day/year";

// Integer epochs (seconds, milliseconds, microseconds, nanoseconds, yyyymmdd),
// ISO-8601 date-times (no zone: UTC-5), dates (21:00 UTC), and slashed
// (a/b/yyyy) or dotted (dd.mm.yyyy) dates with an optional time hh:mm[:ss]
// (no zone: UTC-5). Every date is a calendar date. Throws TimeRangeError for
// an instant out of range.
std::optional<TimePoint> parseTime(std::string_view text, DateOrder order = DateOrder::Unknown);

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
// yyyy-mm-dd from "yyyy-mm-dd...", "yyyymmdd...", "dd.mm.yyyy..." or a
// slashed "a/b/yyyy..." read in the given order; nothing unless it is a
// calendar date.
std::optional<std::string> date(std::string_view text);
std::optional<std::string> date(std::string_view text, DateOrder order);

bool validDate(std::int64_t year, int month, int day);

// A date at the start of a text: `shaped` when the text begins with one of
// the date forms, `date` (yyyy-mm-dd) only when it is a calendar date.
struct DateRead {
    bool shaped = false;
    bool slashed = false;  // a/b/yyyy
    int first = 0, second = 0;  // a and b of a slashed date
    std::string date;
    std::int64_t year = 0;
    int month = 0, day = 0;
    std::size_t end = 0;  // of the date in the trimmed text
};
DateRead readDate(std::string_view text, DateOrder order);

// The order of a column of slashed dates a/b/yyyy, decided by a part over 12
// in any of its cells; a column whose first date is not slashed is no such
// column. Cells are seen in row order until see() returns false.
class SlashedDateColumn {
public:
    // Takes a trimmed cell; false once nothing more can change the outcome.
    bool see(std::string_view cell);
    bool slashed() const { return !sample_.empty(); }
    // Unknown for a column no part over 12 decides (or no slashed column).
    DateOrder order() const { return order_; }
    // The first slashed date, for the sentence that asks for the order.
    const std::string& sample() const { return sample_; }

private:
    std::string sample_;
    DateOrder order_ = DateOrder::Unknown;
    bool done_ = false;
};

// Whether the number cells of a ";" file use decimal commas: yes when any
// cell holds a comma, no when a cell holds a point that cannot group digits
// (0.5, 12.25), yes when no cell shows either.
class DecimalCommaVote {
public:
    // Takes a trimmed cell; false once a comma has decided it.
    bool see(std::string_view cell);
    bool decimalComma() const { return comma_ || !point_; }

private:
    bool comma_ = false, point_ = false;
};

// A cell of any value kind as a number or a time, as the value-table import
// reads it: numbers as they are, whole doubles as integer epochs, texts by
// num and parseTime.
std::optional<double> valueNum(const Value& v);
std::optional<TimePoint> valueTime(const Value& v, DateOrder order = DateOrder::Unknown);
}  // namespace detail

}  // namespace bq::data
