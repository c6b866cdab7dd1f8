#pragma once
// One-sheet XLSX workbooks: the writer of exports (a deflated ZIP archive)
// and the reader of the first sheet of a workbook.
#include <bq_data/progress.h>
#include <bq_data/value.h>

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bq::data {

// A part or the archive is too large for a ZIP without ZIP64.
class ZipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A table beyond what a sheet holds (rows, columns, characters of a cell):
// what() names the limit and suggests CSV or Parquet.
class XlsxLimitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kXlsxMaxDataRows = 1'048'575;  // below the header row
inline constexpr std::size_t kXlsxMaxColumns = 16'384;      // A to XFD
inline constexpr std::size_t kXlsxMaxTextLength = 32'767;   // characters (UTF-16 code units) of one cell

struct XlsxWriteOptions {
    // Column kinds as the Parquet writer takes them: the text cells of a "ts"
    // column that read as ISO-8601 instants are written as date cells.
    std::vector<std::string> kinds = {};
};

// The header frozen in view and bold, numbers as numbers, booleans as
// boolean cells, time points as date cells of their UTC time (shown
// yyyy-mm-dd hh:mm:ss.000 with a "Z"), everything else as inline strings;
// the parts deflated. Throws XlsxLimitError, before building anything, for a
// table beyond those limits.
std::vector<std::uint8_t> writeXlsx(const std::vector<Value>& header, const std::vector<std::vector<Value>>& rows,
                                    const std::string& title, const XlsxWriteOptions& options = {});

// A ZIP archive of the entries in order, stored (method 0) or deflated
// (method 8).
std::vector<std::uint8_t> zipStored(const std::vector<std::pair<std::string, std::string>>& entries);
std::vector<std::uint8_t> zipDeflated(const std::vector<std::pair<std::string, std::string>>& entries);

std::uint32_t crc32(std::string_view bytes);

// The first sheet of a workbook as text cells: the first row of the sheet is
// the header (cells trimmed), each later row a row of cells up to its last
// cell. Shared and inline strings are their text, numbers their shortest
// text, booleans "true"/"false", and numbers in a date or time format
// (on the workbook's 1900 or 1904 base) "yyyy-mm-dd" or "yyyy-mm-dd
// hh:mm:ss[.fff]" (with "Z" when the format shows the time as UTC, as our
// own workbooks do). Rows without cells are left out.
struct XlsxTable {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};

// A workbook that cannot be read; what() is one sentence for the user.
class XlsxReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct XlsxReadLimits {
    // The most bytes any one part of the workbook may inflate to.
    std::uint64_t partCeiling = std::uint64_t(1) << 30;
    // Beyond this much, a part that inflates more than maxRatio times is refused.
    std::uint64_t ratioAfter = std::uint64_t(16) << 20;
    double maxRatio = 200;
};

// Throws XlsxReadError (damaged archives, encrypted or ZIP64 workbooks,
// missing parts), or InflateError for a part beyond the limits. With a
// progress, the sheet's data rows are counted there (with `sheet` set until
// the sheet is read), and a cancel request stops the read between parts and
// every few thousand rows with ImportCancelled.
XlsxTable readXlsx(std::span<const std::uint8_t> bytes, const XlsxReadLimits& limits = {},
                   ImportProgress* progress = nullptr);

// The entries of a ZIP archive (stored or deflated) by name, inflated
// within the limits; throws XlsxReadError or InflateError.
std::vector<std::pair<std::string, std::string>> unzipEntries(std::span<const std::uint8_t> bytes,
                                                              const XlsxReadLimits& limits = {});

namespace detail {
// The text of a date serial (days since the base, a fraction of a day for
// the time): "yyyy-mm-dd" without time, else with " hh:mm:ss" and
// milliseconds when they are not zero. None for serials outside the years
// 1900 to 9999 and the 1900 base's day 60 (a day that never was).
std::optional<std::string> serialDateText(double serial, bool base1904, bool withTime);
// XML escaping of &, <, > and " (and CR as a character reference, which a
// reader keeps), after dropping what XML 1.0 cannot hold
// (controls other than tab, LF and CR, U+FFFE, U+FFFF) and replacing
// malformed UTF-8 and lone surrogates by U+FFFD.
std::string xmlText(std::string_view text);
// Bijective base-26 column letters: 1 A, 26 Z, 27 AA.
std::string columnLetters(std::size_t position);
// Appends one sheet row; `timeColumns` marks the columns whose ISO texts are
// written as date cells.
void rowXml(std::string& sheet, std::size_t rowNumber, const std::vector<Value>& cells, bool header = false,
            const std::vector<bool>* timeColumns = nullptr);
// The date serial (1900 base) of an instant's UTC time: 1900-01-01 is 1,
// 1900-02-28 59 and 1900-03-01 61 (60 is the base's 29 February that never
// was); none before 1900-01-01 or after 9999-12-31.
std::optional<double> dateSerial(std::int64_t micros);
}  // namespace detail

}  // namespace bq::data
