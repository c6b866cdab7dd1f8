#pragma once
// A one-sheet XLSX workbook, packed into a stored (uncompressed) ZIP archive.
#include <bq_data/value.h>

#include <cstdint>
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

// Throws XlsxLimitError, before building anything, for a table beyond those limits.
std::vector<std::uint8_t> writeXlsx(const std::vector<Value>& header, const std::vector<std::vector<Value>>& rows,
                                    const std::string& title);

std::vector<std::uint8_t> zipStored(const std::vector<std::pair<std::string, std::string>>& entries);

std::uint32_t crc32(std::string_view bytes);

namespace detail {
// XML escaping of &, <, > and " (and CR as a character reference, which a
// reader keeps), after dropping what XML 1.0 cannot hold
// (controls other than tab, LF and CR, U+FFFE, U+FFFF) and replacing
// malformed UTF-8 and lone surrogates by U+FFFD.
std::string xmlText(std::string_view text);
// Bijective base-26 column letters: 1 A, 26 Z, 27 AA.
std::string columnLetters(std::size_t position);
// Appends one sheet row.
void rowXml(std::string& sheet, std::size_t rowNumber, const std::vector<Value>& cells, bool header = false);
}  // namespace detail

}  // namespace bq::data
