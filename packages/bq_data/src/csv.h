#pragma once
// CSV text: a reader that guesses the delimiter and a writer for exports.
#include <bq_data/value.h>

#include <cstddef>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bq::data {

class CsvRows;
struct CsvTable;

// A cell of a CsvRows: a view of its text that also converts to std::string,
// for callers that keep or pass on a string.
struct CsvCell : std::string_view {
    CsvCell() = default;
    CsvCell(std::string_view text) : std::string_view(text) {}
    operator std::string() const { return std::string(data(), size()); }
};
CsvTable parseCsv(std::string_view text);

// Walks a container that hands out its elements by index, by value.
template <class Owner, class Value>
class CsvIndexIterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Value;
    CsvIndexIterator() = default;
    CsvIndexIterator(const Owner* owner, std::size_t i) : owner_(owner), i_(i) {}
    Value operator*() const { return (*owner_)[i_]; }
    CsvIndexIterator& operator++() { ++i_; return *this; }
    CsvIndexIterator operator++(int) { auto o = *this; ++i_; return o; }
    difference_type operator-(const CsvIndexIterator& o) const {
        return static_cast<difference_type>(i_) - static_cast<difference_type>(o.i_);
    }
    bool operator==(const CsvIndexIterator& o) const { return i_ == o.i_; }
private:
    const Owner* owner_ = nullptr;
    std::size_t i_ = 0;
};

namespace detail {
// A run of whole rows of a CsvRows, parsed on its own: one text of all its
// cells with their end offsets.
struct CsvSegment {
    std::string text;                   // every cell, one after the other
    std::vector<std::size_t> cellEnds;  // end of each cell in text
    std::vector<std::size_t> rowEnds;   // end of each row in cellEnds
    std::size_t firstRow = 0;           // index of its first row in the table

    std::string_view cell(std::size_t i) const {
        const std::size_t b = i ? cellEnds[i - 1] : 0;
        return std::string_view(text.data() + b, cellEnds[i] - b);
    }
};
}  // namespace detail

// One row of a CsvRows: a view of its cells, valid while the table lives.
class CsvRow {
public:
    using const_iterator = CsvIndexIterator<CsvRow, CsvCell>;
    using iterator = const_iterator;
    using value_type = CsvCell;

    CsvRow(const detail::CsvSegment* segment, std::size_t firstCell, std::size_t count)
        : segment_(segment), first_(firstCell), count_(count) {}
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    CsvCell operator[](std::size_t i) const { return segment_->cell(first_ + i); }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, count_}; }
    operator std::vector<std::string>() const { return std::vector<std::string>(begin(), end()); }
    friend bool operator==(const CsvRow& a, const std::vector<std::string>& b);

private:
    const detail::CsvSegment* segment_;
    std::size_t first_, count_;
};

// The rows of a CSV table, kept per run of rows as one text of all cells
// with their end offsets: a million rows cost a few allocations, not
// millions. Large texts are read in runs on several threads.
class CsvRows {
public:
    using const_iterator = CsvIndexIterator<CsvRows, CsvRow>;
    using iterator = const_iterator;
    using value_type = CsvRow;

    std::size_t size() const { return rowCount_ - firstRow_; }
    bool empty() const { return size() == 0; }
    CsvRow operator[](std::size_t r) const {
        const std::size_t i = r + firstRow_;
        std::size_t k = segments_.size() - 1;
        while (k && segments_[k].firstRow > i) --k;
        const detail::CsvSegment& s = segments_[k];
        const std::size_t j = i - s.firstRow;
        const std::size_t first = j ? s.rowEnds[j - 1] : 0;
        return CsvRow(&s, first, s.rowEnds[j] - first);
    }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // The delimiter the text was read with: ",", ";" or a tab, or the one
    // its "sep=" line names.
    char delimiter() const { return delimiter_; }
    // The text was UTF-16 (it began with a UTF-16 byte-order mark, as bytes or
    // as the two replacement characters a UTF-8 decoder makes of them).
    bool utf16() const { return utf16_; }

    // Copies as cell texts, for callers that keep rows of strings.
    std::vector<std::vector<std::string>> toVectors() const;
    operator std::vector<std::vector<std::string>>() const { return toVectors(); }
    friend bool operator==(const CsvRows& a, const std::vector<std::vector<std::string>>& b);

private:
    friend CsvTable parseCsv(std::string_view text);

    std::vector<detail::CsvSegment> segments_;  // in order, none without rows
    std::size_t rowCount_ = 0;
    std::size_t firstRow_ = 0;  // rows before it (the header) are not shown
    char delimiter_ = ',';
    bool utf16_ = false;
};

struct CsvTable {
    std::vector<std::string> header;  // cells trimmed
    CsvRows rows;                     // cells as written
};

// Never fails. The delimiter is ",", ";" or a tab, whichever splits the first
// line into the most fields (ties to the earlier); a first line "sep=X" (as
// spreadsheet programs write it) names the delimiter X and is not a row.
CsvTable parseCsv(std::string_view text);

// A text that is no CSV of UTF-8 cells (a UTF-16 file); what() is one
// sentence for the user.
class CsvTextError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Cells joined by "," and every line ended by LF; a text holding ",", '"',
// LF or CR is quoted, and malformed UTF-8 in a text is written as U+FFFD.
std::string toCsv(const std::vector<Value>& header, const std::vector<std::vector<Value>>& rows);

namespace detail {
void appendCsvCell(std::string& out, const Value& v);
}

}  // namespace bq::data
