/*
 * Turns a table of text or typed cells into bar columns: header names pick the columns, then each
 * row is checked, read and appended. The three barsFromTable overloads wrap their table in a cell
 * adapter and hand it to readBars, which sees cells only through that adapter. Two questions about
 * whole columns, the order of slashed dates and the decimal mark, are settled before the first row
 * is converted, since a single cell may not answer them. A table that cannot be read ends in an
 * exception, so no partial bars are returned.
 */
#include <bq_data/bars_table.h>

#include <bq_data/quote_table.h>
#include <bq_data/strings.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>

namespace bq::data {

namespace {

using detail::trim;

// The order matters: kRoleNames is indexed by it, and loops over the number columns start at kOpen
// to leave out the time.
enum Role { kTime, kOpen, kHigh, kLow, kClose, kVolume, kRoleCount };
const char* const kRoleNames[kRoleCount] = {"time", "open", "high", "low", "close", "volume"};

// Cell texts: vectors of strings or the rows of a CsvTable.
template <class Table>
struct TextCells {
    // Held by reference, so the table must outlive the adapter.
    const Table& rows;
    // readBars tests for this member at compile time to decide whether a vote on the decimal mark
    // applies.
    bool decimalComma = false;
    std::size_t size() const { return rows.size(); }
    std::size_t width(std::size_t r) const { return rows[r].size(); }
    std::string_view text(std::size_t r, std::size_t c, std::string&) const { return trim(rows[r][c]); }
    std::optional<double> num(std::size_t r, std::size_t c) const { return detail::num(rows[r][c], decimalComma); }
    std::optional<TimePoint> time(std::size_t r, std::size_t c, DateOrder order) const {
        return parseTime(rows[r][c], order);
    }
};

// Typed cells have no decimal mark to settle, so there is no decimalComma here and the vote is
// compiled out.
struct ValueCells {
    const PqTable& t;
    std::size_t size() const { return t.rowCount(); }
    std::size_t width(std::size_t) const { return t.columns.size(); }
    // The returned view points into scratch and holds only until scratch is next written.
    std::string_view text(std::size_t r, std::size_t c, std::string& scratch) const {
        scratch = valueText(t.cell(r, c));
        return trim(scratch);
    }
    std::optional<double> num(std::size_t r, std::size_t c) const { return detail::valueNum(t.cell(r, c)); }
    std::optional<TimePoint> time(std::size_t r, std::size_t c, DateOrder order) const {
        return detail::valueTime(t.cell(r, c), order);
    }
};

BarsError rowError(std::size_t r, const std::string& what) {
    return BarsError(BarsError::Kind::Row, "Row " + std::to_string(r + 1) + what);
}

constexpr std::size_t kProgressRows = 16'384;  // rows between two progress counts

// Exact spellings, asked only after a cell failed to read as a number.
bool missingWord(std::string_view t) { return t.empty() || t == "NaN" || t == "nan" || t == "null"; }

template <class Cells>
Bars readBars(const std::vector<std::string>& header, Cells cells, bool voteDecimalMark, ImportProgress* progress) {
    // Headers form the outer loop, so position beats the order of the names: with "price" left of
    // "close", "price" becomes the close.
    auto find = [&](std::initializer_list<const char*> names) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < header.size(); ++i) {
            const std::string h = detail::lower(trim(header[i]));
            for (const char* n : names)
                if (h == n) return i;
        }
        return std::nullopt;
    };
    std::optional<std::size_t> col[kRoleCount];
    col[kTime] = find({"time", "timestamp", "date", "datetime", "t", "ts"});
    col[kClose] = find({"close", "c", "adj close", "price"});
    if (!col[kClose]) throw BarsError(BarsError::Kind::NoClose, "no close column");
    // From here open, high and low have a column in any case; a table of closes alone gives flat
    // bars.
    col[kOpen] = find({"open", "o"}).value_or(*col[kClose]);
    col[kHigh] = find({"high", "h"}).value_or(*col[kClose]);
    col[kLow] = find({"low", "l"}).value_or(*col[kClose]);
    col[kVolume] = find({"volume", "v", "vol"});

    const std::size_t n = cells.size();
    if (progress) {
        if (progress->cancel) throw ImportCancelled();
        progress->sheet = false;
        progress->total = n;
        progress->rows = 0;
    }
    std::string scratch;
    // A row too short for a column is named before anything is read from it.
    auto check = [&](std::size_t r, std::size_t c) {
        if (c >= cells.width(r))
            throw BarsError(BarsError::Kind::Row, "Row " + std::to_string(r + 1) + " has no cell for the column \"" +
                                                      header[c] + "\".");
    };

    DateOrder order = DateOrder::Unknown;
    if (col[kTime]) {
        detail::SlashedDateColumn slashed;
        // Short rows are passed over here; the main loop reports them, in row order.
        for (std::size_t r = 0; r < n; ++r)
            if (*col[kTime] < cells.width(r) && !slashed.see(cells.text(r, *col[kTime], scratch))) break;
        // 03/04/2024 fits both orders, while 13/04/2024 can only be day first.
        if (slashed.slashed() && slashed.order() == DateOrder::Unknown)
            throw BarsError(BarsError::Kind::DateOrder,
                            "The dates in column " + header[*col[kTime]] + " (such as " + slashed.sample() +
                                ") read as day/month/year or as month/day/year; write them as yyyy-mm-dd.");
        order = slashed.order();
    }
    if constexpr (requires { cells.decimalComma; }) {
        if (voteDecimalMark) {
            detail::DecimalCommaVote vote;
            bool more = true;
            // At most the first 1000 rows are sampled, and fewer once the vote needs no more.
            const std::size_t probe = std::min<std::size_t>(n, 1000);
            for (std::size_t r = 0; r < probe && more; ++r)
                for (int role = kOpen; role < kRoleCount && more; ++role)
                    if (col[role] && *col[role] < cells.width(r)) more = vote.see(cells.text(r, *col[role], scratch));
            cells.decimalComma = vote.decimalComma();
        }
    }
    const Cells& in = cells;

    Bars b;
    for (auto* v : {&b.time, &b.open, &b.high, &b.low, &b.close, &b.volume}) v->reserve(n);
    for (std::size_t r = 0; r < n; ++r) {
        // Fires on the last row of each block: r = 16383 reports 16384 rows read.
        if (progress && r % kProgressRows == kProgressRows - 1) {
            if (progress->cancel) throw ImportCancelled();
            progress->rows = r + 1;
        }
        // Runs before any cell of the row is read, as the adapters index without a check of their
        // own.
        for (const auto& c : col)
            if (c) check(r, *c);
        double ms = 0;
        if (col[kTime]) {
            const std::string_view t = in.text(r, *col[kTime], scratch);
            if (t.empty()) throw rowError(r, ": the time is missing.");
            std::optional<TimePoint> at;
            try {
                at = in.time(r, *col[kTime], order);
            } catch (const TimeRangeError&) {
                throw rowError(r, ": the time stamp " + std::string(t) + " is out of range.");
            }
            if (!at) {
                const bool shaped = detail::readDate(t, order).shaped;
                throw rowError(r, ": the time stamp " + std::string(t) +
                                      (shaped ? " is not a calendar date and time." : " is not a date or time."));
            }
            // microseconds to milliseconds, rounded down
            const std::int64_t us = at->time_since_epoch().count();
            // Division truncates toward zero, so negative remainders need one step down: -1500
            // gives -1, then -2, while -2000 stays -2.
            std::int64_t whole = us / 1000;
            if (us % 1000 != 0 && us < 0) --whole;
            ms = static_cast<double>(whole);
        }
        b.time.push_back(ms);
        // the close first: open, high and low may stand for its column
        double v[kRoleCount] = {};
        // With a shared column, a bad cell is thus reported as the close and not as the open.
        for (int role : {kClose, kOpen, kHigh, kLow, kVolume}) {
            // Stays NaN for an absent volume column and for a missing word.
            v[role] = NAN;
            if (!col[role]) continue;
            if (const std::optional<double> x = in.num(r, *col[role])) {
                v[role] = *x;
                continue;
            }
            const std::string_view t = in.text(r, *col[role], scratch);
            if (!missingWord(t))
                throw rowError(r, ": the " + std::string(kRoleNames[role]) + " " + std::string(t) + " is not a number.");
        }
        // Each row appends once to all six vectors, which keeps them equally long and aligned by
        // index.
        b.open.push_back(v[kOpen]);
        b.high.push_back(v[kHigh]);
        b.low.push_back(v[kLow]);
        b.close.push_back(v[kClose]);
        b.volume.push_back(v[kVolume]);
    }
    // Covers the rows after the last full block: of 20000 rows, the loop reported only 16384.
    if (progress) progress->rows = n;
    return b;
}

}  // namespace

Bars barsFromTable(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                   ImportProgress* progress) {
    return readBars(header, TextCells<std::vector<std::vector<std::string>>>{rows}, false, progress);
}

Bars barsFromTable(const std::vector<std::string>& header, const CsvRows& rows, ImportProgress* progress) {
    // Refused before any cell is looked at, so the caller gets this reason and not a misleading
    // one about columns.
    if (rows.utf16()) throw CsvTextError("The file is UTF-16 text; save it as UTF-8 CSV.");
    // Only a ";" file gets the vote on decimal commas; for other delimiters the flag stays false.
    return readBars(header, TextCells<CsvRows>{rows}, rows.delimiter() == ';', progress);
}

Bars barsFromTable(const PqTable& table, ImportProgress* progress) {
    return readBars(table.columns, ValueCells{table}, false, progress);
}

}  // namespace bq::data
