/*
 * Turns tables of option rows into quotes, whether the cells are strings, CSV text, typed values
 * or typed columns. Each entry point wraps its table in an adapter with the same has, text, num
 * and time calls and hands it to RowImport. That class first settles columns, units, date orders
 * and the decimal mark from the data, then reads the rows, on several threads when the table is
 * large, and gathers the kept quotes in row order. A block's error is held until the gathering, so
 * the earliest row's issue is the one reported. The number, date and time parsers further down
 * serve the adapters.
 */
#include <bq_data/quote_table.h>

#include <bq_data/csv.h>
#include <bq_data/strings.h>

#include <bq_core/datetime.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <exception>
#include <set>
#include <system_error>
#include <thread>

namespace bq::data {

namespace {

using detail::trim;

// The values index both fields() and Cols, and their order is also the order in which
// recogniseCols claims columns: an earlier field gets a header that two fields share. kFieldCount
// must stay last, since it sizes the arrays.
enum Field { kSymbol, kUnderlying, kExpiry, kStrike, kRight, kBid, kAsk, kPrice, kSpot, kT, kR, kQ, kStyle, kTs, kId, kOi, kDealerPos, kFieldCount };

// The name is the key under which the mapping and recognise know the field. The aliases must be
// lower case, because headers are lowered before they are compared.
struct FieldAliases {
    const char* name;
    std::vector<const char*> aliases;
};

// Entries must stand in the order of Field. Within one entry the aliases are tried from left to
// right, so a table with both price and last takes price. The table is built once, on first use.
const std::array<FieldAliases, kFieldCount>& fields() {
    static const std::array<FieldAliases, kFieldCount> f = {{
        {"symbol", {"symbol", "contract", "osi", "option_symbol", "localsymbol", "raw_symbol", "occ", "optionsymbol"}},
        {"underlying", {"underlying", "root", "underlying_symbol", "ticker", "tradingclass", "act_symbol", "symbol"}},
        {"expiry", {"expiry", "expiration", "expiration_date", "exp", "exp_date", "expirdate", "lasttradedateorcontractmonth", "maturity"}},
        {"strike", {"strike", "strike_price", "k"}},
        {"right", {"right", "type", "call_put", "cp_flag", "option_type", "put_call", "callput", "cp"}},
        {"bid", {"bid", "bid_px_00", "bid_price", "best_bid", "bid_1545"}},
        {"ask", {"ask", "ask_px_00", "ask_price", "best_offer", "offer", "ask_1545"}},
        {"price", {"price", "mid", "mark", "mid_price", "close", "last", "settle", "settlement"}},
        {"spot", {"s", "spot", "undprice", "underlying_price", "underlying_last", "active_underlying_price_1545", "underlying_bid", "und_price", "stock_price"}},
        {"T", {"t", "tte", "time_to_expiry", "years"}},
        {"r", {"r", "rate", "risk_free"}},
        {"q", {"q", "dividend_yield", "div_yield", "yield"}},
        {"style", {"style", "exercise", "exercise_style"}},
        {"ts", {"ts_recv", "ts_event", "timestamp", "time", "quote_datetime", "quote_time", "date", "trade_date", "datetime", "ts"}},
        {"id", {"id", "conid", "instrument_id"}},
        {"oi", {"open_interest", "openinterest", "oi", "open_int"}},
        {"dealer_pos", {"dealer_pos", "dealer_position", "mm_position"}},
    }};
    return f;
}

// Roots quoted on the same index share one underlying, so SPXW and SPX rows fall into one chain
// and look up one spot. The result views a literal or the argument's own characters, so the
// argument's storage must outlive it.
std::string_view rootAlias(std::string_view root) {
    if (root == "SPXW" || root == "SPXPM") return "SPX";
    if (root == "NDXP") return "NDX";
    if (root == "RUTW") return "RUT";
    if (root == "VIXW") return "VIX";
    return root;
}

// Decides the exercise style of rows that name none; a root not in the set counts as American. The
// match is exact, so callers pass upper-case roots.
bool europeanRoot(std::string_view r) {
    static const std::set<std::string_view> roots = {"SPX", "SPXW", "SPXPM", "NDX", "NDXP", "RUT", "RUTW", "XSP",
                                                     "VIX", "VIXW", "DJX", "OEX", "XEO", "MRUT", "NANOS", "XND"};
    return roots.count(r) > 0;
}

// An unmapped field and one mapped to an empty text both give an empty string, so callers test
// only for empty.
std::string mappedText(const std::map<std::string, std::string>& mapping, const char* field) {
    auto it = mapping.find(field);
    return it == mapping.end() ? std::string() : it->second;
}

using Cols = std::array<int, kFieldCount>;

// Gives the column index of each field, or -1. A mapped header must match exactly, while aliases
// are compared with the trimmed, lower-case headers. When order is not null, it receives the
// fields found, in the order of Field.
Cols recogniseCols(const std::vector<std::string>& headers, const std::map<std::string, std::string>& mapping,
                   std::vector<int>* order) {
    Cols cols;
    cols.fill(-1);
    std::vector<std::string> norm;
    norm.reserve(headers.size());
    for (const auto& h : headers) norm.push_back(detail::lower(trim(h)));
    std::vector<bool> used(headers.size(), false);
    for (int f = 0; f < kFieldCount; ++f) {
        const std::string m = mappedText(mapping, fields()[f].name);
        if (!m.empty()) {
            auto it = std::find(headers.begin(), headers.end(), m);
            if (it != headers.end()) {
                // A mapped column is taken even if an earlier field already holds it, so a mapping
                // can give one column to two fields. The used flags hold back only the alias
                // search.
                cols[f] = static_cast<int>(it - headers.begin());
                used[cols[f]] = true;
                if (order) order->push_back(f);
            }
            // A mapped field does not fall back to its aliases: when the mapping names a header
            // the table lacks, the field stays at -1.
            continue;
        }
        for (const char* alias : fields()[f].aliases) {
            auto it = std::find(norm.begin(), norm.end(), alias);
            if (it == norm.end()) continue;
            const int c = static_cast<int>(it - norm.begin());
            // Only the first header equal to an alias is looked at; if it is taken, the next alias
            // is tried. With a lone header symbol, kSymbol takes it and kUnderlying stays at -1,
            // which findOsiColumn may change afterwards.
            if (used[c]) continue;
            cols[f] = c;
            used[c] = true;
            if (order) order->push_back(f);
            break;
        }
    }
    return cols;
}

// ASCII digits only, whatever the locale, so bytes of UTF-8 sequences do not count as digits.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr std::size_t kParallelRows = 100'000;  // smaller tables are read on one thread
// A running block looks at the cancel flag at the same moments, so a larger step also makes a stop
// slower.
constexpr std::size_t kProgressRows = 16'384;   // rows between two progress counts

// An OSI symbol's parts in place: ^([A-Z0-9.]{1,6})\s*(\d{6})([CP])(\d{8})$,
// letters of any case.
struct OsiParts {
    // osiParts fills the character arrays, which have no terminating zero; read them only after it
    // has returned true.
    char rootChars[6];
    std::uint8_t rootLen = 0;
    char expiryChars[10];
    bool call = true;
    double strike = 0;
    // Both views point into this object and are valid only as long as it lives.
    std::string_view root() const { return {rootChars, rootLen}; }
    std::string_view expiry() const { return {expiryChars, 10}; }
};

// Works from the end, where the layout is fixed: six date digits, C or P and eight strike digits.
// What stands before them, less its trailing blanks, is the root. "SPXW  240621C05000000" gives
// root SPXW, expiry 2024-06-21, a call and strike 5000.
bool osiParts(std::string_view text, OsiParts& o) {
    std::string_view t = trim(text);
    // the tail has a fixed length of 15
    if (t.size() < 16) return false;
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    const std::string_view tail = t.substr(t.size() - 15);
    for (int i = 0; i < 6; ++i) if (!isDigit(tail[i])) return false;
    const char cp = up(tail[6]);
    if (cp != 'C' && cp != 'P') return false;
    for (int i = 7; i < 15; ++i) if (!isDigit(tail[i])) return false;
    std::string_view root = t.substr(0, t.size() - 15);
    while (!root.empty() && detail::isSpace(root.back())) root.remove_suffix(1);
    if (root.empty() || root.size() > 6) return false;
    for (std::size_t i = 0; i < root.size(); ++i) {
        const char c = up(root[i]);
        if (!((c >= 'A' && c <= 'Z') || isDigit(c) || c == '.')) return false;
        o.rootChars[i] = c;
    }
    o.rootLen = static_cast<std::uint8_t>(root.size());
    char* e = o.expiryChars;
    // The symbol has a two-digit year, which is read as 20yy.
    e[0] = '2'; e[1] = '0'; e[2] = tail[0]; e[3] = tail[1]; e[4] = '-';
    e[5] = tail[2]; e[6] = tail[3]; e[7] = '-'; e[8] = tail[4]; e[9] = tail[5];
    o.call = cp == 'C';
    // The strike is written in thousandths: 00187500 becomes 187500 and then 187.5. Summing in an
    // integer keeps it exact until the one division.
    long long k = 0;
    for (int i = 7; i < 15; ++i) k = k * 10 + (tail[i] - '0');
    o.strike = static_cast<double>(k) / 1000.0;
    return true;
}

// Rows of text cells: vectors of strings or the rows of a CsvTable. In a
// semicolon file a number may have a decimal comma.
template <class Table>
struct TextRows {
    // The adapter only borrows the table, which must outlive it.
    const Table& rows;
    // For a CSV this says only that commas are possible. decimalCommas then looks at the cells,
    // and its verdict comes back to num as the comma argument.
    bool decimalComma = false;
    std::size_t size() const { return rows.size(); }
    // A field without a column has c = -1, and a row may be shorter than the header; both count as
    // no cell. An empty text is still a cell here.
    bool has(std::size_t r, int c) const { return c >= 0 && static_cast<std::size_t>(c) < rows[r].size(); }
    std::string_view text(std::size_t r, int c, std::string&) const { return rows[r][c]; }
    std::optional<double> num(std::size_t r, int c, bool comma) const { return detail::num(rows[r][c], comma); }
    std::optional<TimePoint> time(std::size_t r, int c, DateOrder order) const { return parseTime(rows[r][c], order); }
};

using detail::valueNum;
using detail::valueTime;
// The view points into v or into scratch, so the next call with the same scratch overwrites a text
// that was converted. A caller that keeps one text while it reads another needs two scratches.
std::string_view valueTextView(const Value& v, std::string& scratch) {
    if (auto s = std::get_if<std::string>(&v)) return *s;
    scratch = valueText(v);
    return scratch;
}

struct ValueRows {
    const std::vector<std::vector<Value>>& rows;
    std::size_t size() const { return rows.size(); }
    // Unlike in TextRows, a cell that is there but holds an absent value also counts as no cell.
    bool has(std::size_t r, int c) const {
        return c >= 0 && static_cast<std::size_t>(c) < rows[r].size() && !isAbsent(rows[r][c]);
    }
    std::string_view text(std::size_t r, int c, std::string& scratch) const { return valueTextView(rows[r][c], scratch); }
    // With this fixed to false, decimalCommas returns at once and number texts inside cells are
    // read with a decimal point.
    static constexpr bool decimalComma = false;
    std::optional<double> num(std::size_t r, int c, bool) const { return valueNum(rows[r][c]); }
    std::optional<TimePoint> time(std::size_t r, int c, DateOrder order) const { return valueTime(rows[r][c], order); }
};

// Years 1000 to 9999, where a time's ISO text has four year digits.
constexpr std::int64_t kFourDigitYearsDays[2] = {-354'285, 2'932'896};
// The upper bound is the last microsecond of the last day: the start of the day after it, minus 1.
constexpr std::int64_t kFourDigitYearsMicros[2] = {kFourDigitYearsDays[0] * 86'400'000'000LL,
                                                   (kFourDigitYearsDays[1] + 1) * 86'400'000'000LL - 1};

// Reads cells straight from the typed columns. The kind of the column decides how a cell is read,
// and the present flags say whether there is one.
struct ColumnRows {
    const PqTable& t;
    std::size_t size() const { return t.rowCount(); }
    bool has(std::size_t r, int c) const {
        if (c < 0 || static_cast<std::size_t>(c) >= t.data.size()) return false;
        const auto& col = t.data[c];
        return r < col.size() && col.present[r];
    }
    std::string_view text(std::size_t r, int c, std::string& scratch) const {
        const auto& col = t.data[c];
        // Text cells are viewed in place. The other kinds are written to scratch and last only
        // until it is used again.
        if (col.kind == PqColumn::Kind::Text) return col.texts[r];
        scratch = valueText(col.cell(r));
        return scratch;
    }
    static constexpr bool decimalComma = false;
    std::optional<double> num(std::size_t r, int c, bool) const {
        const auto& col = t.data[c];
        // NaN is how a Double column can say that it has no number, so it is passed on as absent.
        if (col.kind == PqColumn::Kind::Double)
            return std::isnan(col.numbers[r]) ? std::nullopt : std::optional<double>(col.numbers[r]);
        if (col.kind == PqColumn::Kind::Text) return detail::num(col.texts[r]);
        return std::nullopt;
    }
    std::optional<TimePoint> time(std::size_t r, int c, DateOrder order) const {
        // read texts in place: a cell Value would copy each one
        const auto& col = t.data[c];
        if (col.kind == PqColumn::Kind::Text) return parseTime(col.texts[r], order);
        if (col.kind == PqColumn::Kind::Time) {
            // what parseTime makes of the cell's text, without the text
            const std::int64_t us = col.times[r];
            // Times outside these years fall through to valueTime at the end, which takes the cell
            // as a Value.
            if (us >= kFourDigitYearsMicros[0] && us <= kFourDigitYearsMicros[1]) return TimePoint(std::chrono::microseconds(us));
        } else if (col.kind == PqColumn::Kind::Date) {
            // a date without zone: midnight at UTC-5
            const std::int64_t days = col.times[r];
            // Midnight at UTC-5 is 05:00 UTC, hence the five hours added: day 1 gives 86,400 s +
            // 18,000 s = 104,400 s after the epoch. Other days fall through to valueTime.
            if (days >= kFourDigitYearsDays[0] && days <= kFourDigitYearsDays[1])
                return TimePoint(std::chrono::microseconds(days * 86'400'000'000LL + 5 * 3'600'000'000LL));
        }
        return valueTime(col.cell(r));
    }
};

// OSI symbols are found by content: the first column whose first rows all
// read as OSI symbols is the symbol column, unless the mapping names one.
template <class Rows>
void findOsiColumn(const std::vector<std::string>& headers, const Rows& rows, const LoadOptions& options, Cols& cols) {
    // Runs after recogniseCols and corrects its choice by header. A symbol column named by the
    // mapping is left alone, and a table without rows gives nothing to judge by.
    if (!mappedText(options.mapping, "symbol").empty() || rows.size() == 0) return;
    std::string scratch;
    const std::size_t probe = std::min<std::size_t>(5, rows.size());
    int osiCol = -1;
    for (int c = 0; c < static_cast<int>(headers.size()) && osiCol < 0; ++c) {
        bool all = true;
        // One missing or different cell among the first five rows rules the column out. A table
        // with fewer rows is judged by those it has.
        for (std::size_t r = 0; r < probe && all; ++r)
            all = rows.has(r, c) && parseOsi(rows.text(r, c, scratch)).has_value();
        if (all) osiCol = c;
    }
    const int s = cols[kSymbol];
    // The column with the header symbol may hold plain roots while another one holds the OSI
    // symbols. The first then becomes the underlying, unless that field has a column already, and
    // the second becomes the symbol.
    if (osiCol >= 0 && osiCol != s) {
        if (s >= 0 && cols[kUnderlying] < 0) cols[kUnderlying] = s;
        cols[kSymbol] = osiCol;
    } else if (osiCol < 0 && s >= 0) {
        // No column holds OSI symbols, so the one taken for the symbol can at best name the
        // underlying.
        cols[kSymbol] = -1;
        if (cols[kUnderlying] < 0) cols[kUnderlying] = s;
    }
}

// Integer bids of a million or more are nano-units.
template <class Rows>
bool nanoBids(const Rows& rows, const Cols& cols) {
    // The bids of the first 50 rows decide for the bid, ask and price columns together. A single
    // fractional bid is enough to say no, and so is the lack of a bid column.
    if (cols[kBid] < 0) return false;
    bool any = false, whole = true;
    double largest = 0;
    const std::size_t probe = std::min<std::size_t>(50, rows.size());
    for (std::size_t r = 0; r < probe; ++r) {
        if (!rows.has(r, cols[kBid])) continue;
        // The table's own flag is passed here, since the vote on decimal commas is taken only
        // after this call in the constructor.
        auto v = rows.num(r, cols[kBid], rows.decimalComma);
        if (!v) continue;
        any = true;
        // An infinity equals its own floor, so it has to be ruled out separately.
        if (!std::isfinite(*v) || std::floor(*v) != *v) whole = false;
        largest = std::max(largest, std::fabs(*v));
    }
    return any && whole && largest >= 1e6;
}

// A file delimited by ";" has decimal commas unless its numbers show points.
template <class Rows>
bool decimalCommas(const Rows& rows, const Cols& cols) {
    // Only a table whose adapter sets the flag gets past this line, which makes the probe below
    // free for the others.
    if (!rows.decimalComma) return false;
    const std::size_t probe = std::min<std::size_t>(1000, rows.size());
    detail::DecimalCommaVote vote;
    std::string sc;
    bool more = true;
    for (std::size_t r = 0; r < probe && more; ++r)
        for (Field f : {kStrike, kBid, kAsk, kPrice, kSpot}) {
            if (!rows.has(r, cols[f])) continue;
            // The vote returns false as soon as it needs no more cells; more then ends both loops.
            more = vote.see(trim(rows.text(r, cols[f], sc)));
            if (!more) break;
        }
    return vote.decimalComma();
}

// Rows from..to in order; place() gives the slot of each quote kept.
struct QuoteBlock {
    // The range is half open: to is the first row that no longer belongs to the block.
    std::size_t from = 0, to = 0;
    // Counts rows without a strike, a right or a positive price. Rows that lack only a spot go
    // into missing instead.
    std::size_t skipped = 0;
    std::vector<std::string> missing;  // in order of first appearance
    std::set<std::string> missingSet;
    std::exception_ptr error;  // the first issue met; the block stops there
};

// What a row says of its contract, by its OSI symbol or by its own columns.
// The views point into the parts kept here, into literals or into the row.
struct RowContract {
    // osi, upperUnderlying and dateExpiry own characters that underlying and expiry may view. The
    // struct is therefore filled by reference and stays in place while a row is read; a copy would
    // have views into the old object.
    OsiParts osi;
    std::string_view osiText;  // the row's OSI symbol, trimmed; empty if it has none
    std::string upperUnderlying;
    std::optional<std::string> dateExpiry;
    std::string_view underlying;
    std::string_view expiry;
    std::optional<double> strike;
    std::optional<bool> call;
    bool isOsi() const { return !osiText.empty(); }
};

// The quotes of a table's rows, with what the columns' first rows decide
// (which column is which, nano-units, date orders, decimal commas) settled
// as it is made.
template <class Rows>
class RowImport {
public:
    // The order of the steps matters: the columns must be final before units and date orders are
    // read from them, and cellNum needs the decimal mark. slashOrder can throw, so an open date
    // order is reported before any row is read.
    RowImport(const std::vector<std::string>& headers, const Rows& rows, const LoadOptions& options)
        : headers_(headers), rows_(rows), options_(options) {
        cols_ = recogniseCols(headers, options.mapping, nullptr);
        findOsiColumn(headers, rows, options, cols_);
        nano_ = nanoBids(rows, cols_);
        expiryOrder_ = slashOrder(cols_[kExpiry]);
        // One column may serve both fields through the mapping and is then scanned once. The test
        // also holds when both are -1, where the order is Unknown.
        tsOrder_ = cols_[kTs] == cols_[kExpiry] ? expiryOrder_ : slashOrder(cols_[kTs]);
        decimalComma_ = decimalCommas(rows, cols_);
    }

    // Large tables are read in blocks on several threads, each block into
    // the result's slots of its own rows; the kept quotes are then moved
    // together. Issues are told as a reading in row order meets them.
    std::vector<Quote> run() const {
        const std::size_t n = rows_.size();
        if (options_.progress) {
            // The counters are reset before the cancel check, so whoever shows them sees this
            // table's total even when the import stops at once.
            options_.progress->total = n;
            options_.progress->rows = 0;
            if (options_.progress->cancel) throw ImportCancelled();
        }
        std::vector<QuoteBlock> blocks = splitRows(n);
        std::vector<Quote> out;
        // Each block counts in its own element, so threads that run side by side do not write to
        // the same one.
        std::vector<std::size_t> keptIn(blocks.size(), 0);
        readBlocks(blocks, out, keptIn);
        if (options_.progress) {
            // A cancelled block ends with its exception stored. Checking the flag here, before
            // gather looks at the blocks, makes a cancel come out as ImportCancelled even if some
            // block met an issue first.
            if (options_.progress->cancel) throw ImportCancelled();
            // Blocks count in full steps of kProgressRows only: a single block of 20,000 rows
            // reports 16,384. The end value is therefore set here.
            options_.progress->rows = n;
        }
        gather(blocks, keptIn, out);
        return out;
    }

private:
    LoadIssue issue(std::string message, std::vector<std::string> missing = {}) const {
        return LoadIssue(std::move(message), std::move(missing), headers_);
    }

    // Gives nothing when the field has no column, the row has no cell or the cell holds no number.
    // It relies on decimalComma_, so it must not be used before the constructor is done.
    std::optional<double> cellNum(std::size_t r, Field f) const {
        if (!rows_.has(r, cols_[f])) return std::nullopt;
        return rows_.num(r, cols_[f], decimalComma_);
    }

    // Slashed dates a/b/yyyy: the column decides the order by a part over 12;
    // a column where no part is over 12 takes the order the mapping names,
    // or asks for it.
    DateOrder slashOrder(int c) const {
        if (c < 0) return DateOrder::Unknown;
        std::string sc;
        detail::SlashedDateColumn column;
        // The scan stops at the first date that settles the order: 03/04/2024 leaves it open,
        // 25/04/2024 means day first. A column that never settles is read to its last row.
        for (std::size_t r = 0; r < rows_.size(); ++r) {
            if (!rows_.has(r, c)) continue;
            if (!column.see(trim(rows_.text(r, c, sc)))) break;
        }
        // A column without slashed dates returns here too, with Unknown, and raises no question.
        if (!column.slashed() || column.order() != DateOrder::Unknown) return column.order();
        // The mapping is consulted only after the data, so a part over 12 outranks the order it
        // names.
        const std::string named = mappedText(options_.mapping, kDateOrderKey);
        if (named == kDayFirst) return DateOrder::DayFirst;
        if (named == kMonthFirst) return DateOrder::MonthFirst;
        LoadIssue asked = issue("The dates in column " + headers_[static_cast<std::size_t>(c)] + " (such as " +
                                column.sample() + ") read as day/month/year or as month/day/year. Choose the date order.");
        asked.asksDateOrder = true;
        throw asked;
    }

    // Fills c from the OSI symbol when the row has one and otherwise from the separate columns.
    // What cannot be read stays unset, and readRow decides whether the row can do without it.
    void readContract(std::size_t r, RowContract& c, std::string& scratch, std::string& symbolScratch) const {
        if (rows_.has(r, cols_[kSymbol])) {
            // osiText may view symbolScratch until the quote is filled, while scratch is
            // overwritten by each later cell. Using one buffer for both would corrupt the contract
            // text.
            std::string_view t = rows_.text(r, cols_[kSymbol], symbolScratch);
            if (osiParts(t, c.osi)) c.osiText = trim(t);
        }
        // A valid OSI symbol outranks the row's own underlying, expiry, strike and right columns,
        // which are then not read at all.
        if (c.isOsi()) {
            c.underlying = rootAlias(c.osi.root());
            c.expiry = c.osi.expiry();
            c.strike = c.osi.strike;
            c.call = c.osi.call;
            return;
        }
        if (rows_.has(r, cols_[kUnderlying])) {
            std::string_view u = rows_.text(r, cols_[kUnderlying], scratch);
            OsiParts ignored;
            // A cell that is itself an OSI symbol does not name an underlying. It is left out, and
            // readRow then puts ALL in its place.
            if (!osiParts(u, ignored)) {
                c.upperUnderlying = detail::upper(trim(u));
                c.underlying = rootAlias(c.upperUnderlying);
            }
        }
        if (rows_.has(r, cols_[kExpiry])) {
            const std::string_view cell = trim(rows_.text(r, cols_[kExpiry], scratch));
            detail::DateRead d = detail::readDate(cell, expiryOrder_);
            // A cell shaped like a date that names no real day, such as 2024-02-30, stops the
            // import. Text without the form of a date just leaves the expiry empty. Row numbers in
            // messages count data rows from 1.
            if (d.shaped && d.date.empty())
                throw issue("Row " + std::to_string(r + 1) + ": the expiry " + std::string(cell) +
                            " is not a calendar date.");
            // The date moves into c so that the view in expiry has storage that lives as long as c
            // does.
            if (!d.date.empty()) c.dateExpiry = std::move(d.date);
            if (c.dateExpiry) c.expiry = *c.dateExpiry;
        }
        c.strike = cellNum(r, kStrike);
        if (rows_.has(r, cols_[kRight])) {
            std::string_view t = trim(rows_.text(r, cols_[kRight], scratch));
            // Only the first letter counts, and what does not start with C is a put. A blank cell
            // leaves call unset, and the row is then skipped.
            if (!t.empty()) c.call = t[0] == 'C' || t[0] == 'c';
        }
    }

    // The row's time stamp, or the valuation time where it has none.
    std::optional<TimePoint> rowTime(std::size_t r, std::string& scratch) const {
        std::optional<TimePoint> ts;
        if (rows_.has(r, cols_[kTs])) {
            try {
                // A time beyond the supported range throws instead of giving nothing. It is turned
                // into an issue here, so that the caller also gets the headers.
                ts = rows_.time(r, cols_[kTs], tsOrder_);
            } catch (const TimeRangeError& e) {
                throw issue(e.what());
            }
            if (!ts) {
                const std::string_view cell = trim(rows_.text(r, cols_[kTs], scratch));
                // Text with no date form falls back to the valuation time. Text that looks like a
                // date but names no real day is an error, because the fallback would hide it.
                if (!cell.empty() && detail::readDate(cell, tsOrder_).shaped)
                    throw issue("Row " + std::to_string(r + 1) + ": the time stamp " + std::string(cell) +
                                " is not a calendar date and time.");
            }
        }
        if (!ts) ts = options_.valuationTime;
        return ts;
    }

    // A row ends in one of four ways: a quote, a count in skipped, an entry in missing or an issue
    // thrown. place() is called only after the last of these checks, so a row that is dropped
    // takes up no slot.
    template <class Place>
    void readRow(std::size_t r, QuoteBlock& block, std::string& scratch, std::string& symbolScratch, Place& place) const {
        RowContract c;
        readContract(r, c, scratch, symbolScratch);
        auto bid = cellNum(r, kBid);
        auto ask = cellNum(r, kAsk);
        auto price = cellNum(r, kPrice);
        if (nano_) {
            // 5250000000 becomes 5.25. Values from 9.2e18 up, close to the largest 64-bit integer,
            // are taken as no price.
            for (auto* v : {&bid, &ask, &price})
                if (*v) *v = **v >= 9.2e18 ? std::nullopt : std::optional<double>(**v * 1e-9);
        }
        // A usable pair of bid and ask outranks the price column: 1.20 and 1.30 give 1.25. The bid
        // may be 0, but a crossed pair or an ask of 0 leaves the price column in force.
        if (bid && ask && *bid >= 0 && *ask >= *bid && *ask > 0) price = (*bid + *ask) / 2;
        // Written as !(price > 0) so that NaN is refused as well.
        if (!c.strike || !c.call || !price || !(*price > 0)) {
            ++block.skipped;
            return;
        }
        // Set before the lookups below, so rows without an underlying find their spot and yield
        // under the key ALL.
        if (c.underlying.empty()) c.underlying = "ALL";

        const std::optional<TimePoint> ts = rowTime(r, scratch);

        double T;
        // A time to expiry in the row wins, and the row then needs neither an expiry nor a time
        // stamp. Otherwise both are required, and the first row without them stops the import.
        if (auto t = cellNum(r, kT)) {
            T = *t;
        } else {
            if (c.expiry.empty()) throw issue("Rows have no expiry or time to expiry. Map the expiry column.");
            if (!ts) throw issue("The file has no timestamps. Set the valuation time.");
            T = yearFraction(*ts, c.expiry);
        }

        double spot;
        // The row's own spot comes first, then the one given in the options.
        if (auto s = cellNum(r, kSpot)) {
            spot = *s;
        } else if (auto it = options_.spots.find(std::string(c.underlying)); it != options_.spots.end()) {
            spot = it->second;
        } else {
            // The row is dropped but the reading goes on, so that gather can name all the
            // underlyings without a price in one issue. The set keeps each name once, the vector
            // keeps their order.
            if (block.missingSet.insert(std::string(c.underlying)).second) block.missing.emplace_back(c.underlying);
            return;
        }

        bool american;
        std::string_view style;
        if (rows_.has(r, cols_[kStyle])) style = rows_.text(r, cols_[kStyle], scratch);
        // Any style that does not begin with A counts as European. Without a style the root
        // decides, for an OSI symbol the root as written there.
        if (!style.empty()) american = style[0] == 'a' || style[0] == 'A';
        else american = !europeanRoot(c.isOsi() ? c.osi.root() : c.underlying);

        // The options' rate and yields are defaults: a number in the row's own column replaces
        // them. An underlying with neither has a yield of 0.
        double rate = options_.rate;
        if (auto v = cellNum(r, kR)) rate = *v;
        double yield = 0;
        if (auto v = cellNum(r, kQ)) yield = *v;
        else if (!options_.yields.empty())
            if (auto it = options_.yields.find(std::string(c.underlying)); it != options_.yields.end()) yield = it->second;

        // built in place: a Quote is large and a million of them are common
        Quote& q = place();
        q.underlying = c.underlying;
        q.expiry = c.expiry;
        q.strike = *c.strike;
        q.call = *c.call;
        q.american = american;
        q.price = *price;
        q.spot = spot;
        q.T = T;
        q.r = rate;
        q.q = yield;
        q.bid = bid;
        q.ask = ask;
        // The contract keeps the symbol as the table writes it, trimmed but in its own case. Rows
        // without an OSI symbol have none, and label() builds a text for them.
        if (c.isOsi()) q.contract = c.osiText;
        q.ts = ts;
        if (rows_.has(r, cols_[kId])) q.id = rows_.text(r, cols_[kId], scratch);
        q.oi = cellNum(r, kOi);
        if (rows_.has(r, cols_[kDealerPos])) q.dealerPos = detail::plainNumber(trim(rows_.text(r, cols_[kDealerPos], scratch)));
    }

    // Reads the block's rows in order and lets exceptions through to readBlocks, so the block ends
    // at the row that raised one. The two scratch strings are shared by all its rows to save
    // allocations.
    template <class Place>
    void readBlock(QuoteBlock& block, Place&& place) const {
        std::string scratch;
        std::string symbolScratch;  // the symbol's text, kept while the row is read
        ImportProgress* progress = options_.progress;
        for (std::size_t r = block.from; r < block.to; ++r) {
            // True on every 16,384th row of the block. All blocks add to the same atomic counter,
            // and these steps keep them from contending for it on each row.
            if (progress && (r - block.from) % kProgressRows == kProgressRows - 1) {
                progress->rows += kProgressRows;
                if (progress->cancel) throw ImportCancelled();
            }
            readRow(r, block, scratch, symbolScratch, place);
        }
    }

    static std::vector<QuoteBlock> splitRows(std::size_t n) {
        std::size_t parts = 1;
        // At least 25,000 rows fall to a block and there are at most 8 blocks: 100,000 rows allow
        // 4, a million would allow 40 and is held to 8. hardware_concurrency may return 0, which
        // counts as one thread.
        if (n >= kParallelRows) parts = std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, n / (kParallelRows / 4)});
        std::vector<QuoteBlock> blocks(parts);
        for (std::size_t k = 0; k < parts; ++k) {
            blocks[k].from = n / parts * k;
            // The last block also takes the remainder: 100,003 rows in 4 blocks give three of
            // 25,000 and one of 25,003.
            blocks[k].to = k + 1 == parts ? n : n / parts * (k + 1);
        }
        return blocks;
    }

    // One block is read into out as it grows; several into out's slots of
    // their rows, keptIn[k] the count block k keeps.
    void readBlocks(std::vector<QuoteBlock>& blocks, std::vector<Quote>& out, std::vector<std::size_t>& keptIn) const {
        const std::size_t parts = blocks.size();
        const std::size_t n = rows_.size();
        if (parts == 1) {
            // Room for every row up front, so that growing never has to move the quotes already
            // built.
            out.reserve(n);
            try {
                readBlock(blocks[0], [&]() -> Quote& { return out.emplace_back(); });
            } catch (...) {
                blocks[0].error = std::current_exception();
            }
            keptIn[0] = out.size();
            return;
        }
        // All slots exist before a thread starts, so no thread makes the vector move. A block
        // keeps at most one quote per row, so it never writes past its own range.
        out.resize(n);
        auto readPart = [&](std::size_t k) {
            QuoteBlock& block = blocks[k];
            try {
                readBlock(block, [&]() -> Quote& { return out[block.from + keptIn[k]++]; });
            } catch (...) {
                // An exception that leaves a thread's function ends the program. It is kept in the
                // block instead, and gather throws it again on the calling thread.
                block.error = std::current_exception();
            }
        };
        std::vector<std::thread> threads;
        // Block 0 is left for the calling thread. If a thread cannot be started, started stays at
        // the first block without one, and the loop after readPart(0) reads the rest here.
        std::size_t started = 1;
        try {
            for (; started < parts; ++started) threads.emplace_back(readPart, started);
        } catch (const std::system_error&) {
            // no more threads: the rest are read here
        }
        readPart(0);
        for (std::size_t k = started; k < parts; ++k) readPart(k);
        // The threads use blocks, out and keptIn by reference, so they must all have ended before
        // this method returns.
        for (auto& t : threads) t.join();
    }

    // The blocks' issues in row order, their kept quotes moved together, and
    // the underlyings without a price or a table without quotes as issues.
    void gather(std::vector<QuoteBlock>& blocks, const std::vector<std::size_t>& keptIn, std::vector<Quote>& out) const {
        const std::size_t parts = blocks.size();
        const std::size_t n = rows_.size();
        std::size_t skipped = 0;
        std::vector<std::string> missing;
        std::set<std::string> missingSet;
        std::size_t kept = 0;
        for (std::size_t k = 0; k < parts; ++k) {
            QuoteBlock& block = blocks[k];
            // Blocks are visited in row order, so this is the issue of the earliest row, the same
            // one that a single thread would have met. It also comes before any report of missing
            // prices.
            if (block.error) std::rethrow_exception(block.error);
            skipped += block.skipped;
            for (auto& u : block.missing)
                if (missingSet.insert(u).second) missing.push_back(std::move(u));
            if (parts > 1) {
                // If block 0 keeps 24,990 of its 25,000 rows, slot 25,000 moves to slot 24,990.
                // kept never runs ahead of the slot being read, so no unread quote is overwritten,
                // and the test avoids moving a quote onto itself.
                for (std::size_t j = 0; j < keptIn[k]; ++j, ++kept)
                    if (kept != block.from + j) out[kept] = std::move(out[block.from + j]);
            } else {
                kept = keptIn[k];
            }
        }
        if (parts > 1) {
            out.resize(kept);
            // Shrinking may copy all the quotes, so it is done only when less than half of the
            // slots are in use.
            if (kept < n / 2) out.shrink_to_fit();
        }
        if (!missing.empty()) {
            std::string joined;
            for (std::size_t i = 0; i < missing.size(); ++i) joined += (i ? ", " : "") + missing[i];
            // The message names the underlyings in the order of the rows, while the issue carries
            // them sorted.
            std::vector<std::string> sorted = missing;
            std::sort(sorted.begin(), sorted.end());
            throw issue("Enter the underlying price for " + joined + " (the file has none).", std::move(sorted));
        }
        // Comes after the check for missing prices: a table whose rows lack only a spot asks for
        // it rather than for a column mapping.
        if (out.empty())
            throw issue("No option quotes recognised (" + std::to_string(skipped) + " rows skipped). Map the columns.");
    }

    // These three refer to the caller's objects, which must outlive the import.
    const std::vector<std::string>& headers_;
    const Rows& rows_;
    const LoadOptions& options_;
    Cols cols_;
    bool nano_ = false;
    DateOrder expiryOrder_ = DateOrder::Unknown;
    DateOrder tsOrder_ = DateOrder::Unknown;
    bool decimalComma_ = false;
};

// The import object lives only for this one expression, within the lifetime of the headers, rows
// and options it refers to.
template <class Rows>
std::vector<Quote> importRows(const std::vector<std::string>& headers, const Rows& rows, const LoadOptions& options) {
    return RowImport<Rows>(headers, rows, options).run();
}

}  // namespace

// Matches by header alone, with the rules of the import. The import may still move the symbol
// column after looking at the cells, which this function does not see. Fields without a column are
// left out.
ColumnMap recognise(const std::vector<std::string>& headers, const std::map<std::string, std::string>& mapping) {
    std::vector<int> order;
    Cols cols = recogniseCols(headers, mapping, &order);
    ColumnMap m;
    for (int f : order) m.emplace_back(fields()[f].name, cols[f]);
    return m;
}

// The owning form of osiParts: its strings outlive the text. The row import uses OsiParts directly
// to avoid these allocations.
std::optional<OsiSymbol> parseOsi(std::string_view text) {
    OsiParts p;
    if (!osiParts(text, p)) return std::nullopt;
    return OsiSymbol{std::string(p.root()), std::string(p.expiry()), p.call, p.strike};
}

namespace detail {

// Checks the whole form itself before from_chars, which would also accept spellings such as inf
// and would stop quietly at the first foreign character. The sign is taken off first because
// from_chars refuses a plus.
std::optional<double> plainNumber(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::size_t i = 0;
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') { neg = s[0] == '-'; i = 1; }
    std::string_view rest = s.substr(i);
    if (rest == "Infinity") return neg ? -HUGE_VAL : HUGE_VAL;
    if (rest == "NaN") return std::numeric_limits<double>::quiet_NaN();
    // digits [. digits] | . digits, then an optional exponent
    std::size_t j = 0, digits = 0;
    while (j < rest.size() && isDigit(rest[j])) { ++j; ++digits; }
    if (j < rest.size() && rest[j] == '.') {
        ++j;
        while (j < rest.size() && isDigit(rest[j])) { ++j; ++digits; }
    }
    // A point without a digit on either side is not a number, while "5." and ".5" are.
    if (digits == 0) return std::nullopt;
    if (j < rest.size() && (rest[j] == 'e' || rest[j] == 'E')) {
        ++j;
        if (j < rest.size() && (rest[j] == '+' || rest[j] == '-')) ++j;
        std::size_t e = 0;
        while (j < rest.size() && isDigit(rest[j])) { ++j; ++e; }
        if (e == 0) return std::nullopt;
    }
    if (j != rest.size()) return std::nullopt;
    double v = 0;
    auto r = std::from_chars(rest.data(), rest.data() + rest.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars leaves v alone on overflow and underflow: decide by the decimal exponent
        std::size_t intDigits = rest.find('.');
        // Without a point the integer digits end at the exponent, and without that at the end of
        // the text.
        if (intDigits == std::string_view::npos) intDigits = rest.find_first_of("eE");
        if (intDigits == std::string_view::npos) intDigits = rest.size();
        long long exp10 = 0;
        if (auto e = rest.find_first_of("eE"); e != std::string_view::npos) {
            std::string_view ev = rest.substr(e + 1);
            bool eneg = !ev.empty() && ev[0] == '-';
            if (!ev.empty() && (ev[0] == '+' || ev[0] == '-')) ev.remove_prefix(1);
            // Stopping past 100000 keeps a very long exponent from overflowing; the sign of the
            // sum below is all that matters.
            for (char c : ev) { exp10 = exp10 * 10 + (c - '0'); if (exp10 > 100000) break; }
            if (eneg) exp10 = -exp10;
        }
        // 1e400 gives 1 + 400 > 0 and so infinity, 1e-400 gives 1 - 400 < 0 and so 0.
        v = (static_cast<long long>(intDigits) + exp10 > 0) ? HUGE_VAL : 0.0;
    } else if (r.ec != std::errc()) {
        return std::nullopt;
    }
    return neg ? -v : v;
}

namespace {

// The marks that group the digits of a number by three: ".", ",", an
// apostrophe (de-CH: 5'700.00, also the typographic one), a blank, a no-break
// space or a narrow no-break space (fr-FR: 5 700,00). Gives the mark's length
// at the text's start, or 0.
std::size_t groupMarkAt(std::string_view t, std::size_t i, char decimalMark) {
    if (i >= t.size()) return 0;
    const char c = t[i];
    // Of the point and the comma, only the one that is not the decimal mark can group digits.
    if ((c == '.' || c == ',') && c != decimalMark) return 1;
    if (c == '\'' || c == ' ') return 1;
    const std::string_view rest = t.substr(i);
    if (rest.starts_with("\xC2\xA0")) return 2;                                   // U+00A0
    if (rest.starts_with("\xE2\x80\xAF") || rest.starts_with("\xE2\x80\x99")) return 3;  // U+202F, U+2019
    return 0;
}

// A number written with a decimal mark ("." or ",") and digits grouped by
// three with one kind of group mark: [sign] (digits | 1-3 digits (mark 3
// digits)+) [decimal mark digits] [exponent]. Gives the text with "." as the
// decimal point and no group marks, or nothing when the cell has another form.
std::optional<std::string> groupedNumberText(std::string_view t, char decimalMark) {
    std::string out;
    out.reserve(t.size());
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) out += t[i++];
    // Views the mark inside t. Later marks must be the same, so a number that mixes two kinds of
    // mark is refused.
    std::string_view mark;  // the group mark of this number, once met
    std::size_t run = 0, groups = 0, intDigits = 0;
    while (i < t.size()) {
        if (isDigit(t[i])) {
            out += t[i++];
            ++run;
            ++intDigits;
            continue;
        }
        const std::size_t m = groupMarkAt(t, i, decimalMark);
        // Not a digit and not a group mark: the integer part ends here, at the decimal mark, an
        // exponent or something foreign that the last check refuses.
        if (m == 0) break;
        const std::string_view here = t.substr(i, m);
        if (mark.empty()) {
            // The first group may be short. With a decimal comma, 5.700,25 has one digit before
            // the mark and three after it, and gives 5700.25.
            if (run < 1 || run > 3) return std::nullopt;
            mark = here;
        } else if (here != mark || run != 3) {
            return std::nullopt;
        }
        i += m;
        run = 0;
        ++groups;
    }
    // The last group has no mark after it and is checked here: 12.34 ends with two digits, so its
    // point cannot be a group mark. A mark at the very end fails as well.
    if (groups && run != 3) return std::nullopt;
    std::size_t fraction = 0;
    if (i < t.size() && t[i] == decimalMark) {
        ++i;
        out += '.';
        while (i < t.size() && isDigit(t[i])) { out += t[i++]; ++fraction; }
    }
    if (intDigits + fraction == 0) return std::nullopt;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        out += t[i++];
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) out += t[i++];
        std::size_t e = 0;
        while (i < t.size() && isDigit(t[i])) { out += t[i++]; ++e; }
        if (e == 0) return std::nullopt;
    }
    if (i != t.size()) return std::nullopt;
    return out;
}

// Looks only at which characters occur, not at their order; plainNumber still judges the form.
bool plainAscii(std::string_view t) {
    for (char c : t)
        if (!(isDigit(c) || c == '.' || c == ',' || c == '+' || c == '-' || c == 'e' || c == 'E')) return false;
    return true;
}

}  // namespace

std::optional<double> num(std::string_view cell) { return num(cell, false); }

std::optional<double> num(std::string_view cell, bool decimalComma) {
    std::string_view t = trim(cell);
    // These words and an empty cell mean that there is no number. Other spellings go on to the
    // parsers.
    if (t.empty() || t == "NaN" || t == "nan" || t == "null") return std::nullopt;
    if (decimalComma) {
        // "." and the other marks group digits; "," is the decimal mark
        if (t.find_first_of(".,'  \xC2\xE2") == std::string_view::npos) return plainNumber(t);
        // Grouping is tried first, so in a table with decimal commas 1.234 reads as 1234, and 5,25
        // as 5.25.
        if (auto d = groupedNumberText(t, ',')) return plainNumber(*d);
        // a point that cannot group digits (0.5, 5.8) is a decimal point
        if (t.find(',') == std::string_view::npos && plainAscii(t)) return plainNumber(t);
        // Digits in a form that fits neither reading, such as 1,2,3, give nothing rather than a
        // guess.
        if (std::any_of(t.begin(), t.end(), isDigit)) return std::nullopt;
        return plainNumber(t);  // the words Infinity and NaN
    }
    if (t.find(',') == std::string_view::npos && plainAscii(t)) return plainNumber(t);
    if (plainAscii(t)) {
        // every comma is a thousands separator
        std::string s;
        s.reserve(t.size());
        // The place of the commas is not checked here: 1,234.5 gives 1234.5, and 12,34 gives 1234.
        for (char c : t) if (c != ',') s += c;
        return plainNumber(s);
    }
    // Reached by texts with other characters, such as 5'700.00, which gives 5700.
    if (auto d = groupedNumberText(t, '.')) return plainNumber(*d);
    return plainNumber(t);
}

// Cells of any value kind: numbers are taken as they are, texts as texts.
std::optional<double> valueNum(const Value& v) {
    // NaN counts as absent. Of the other kinds, integers are converted, texts are read with a
    // decimal point, and the rest have no number.
    if (auto d = std::get_if<double>(&v)) return std::isnan(*d) ? std::nullopt : std::optional<double>(*d);
    if (auto i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (auto s = std::get_if<std::string>(&v)) return detail::num(*s);
    return std::nullopt;
}
// Integers go through their decimal text, so that the rule by which parseTime tells epoch units
// apart stands in one place. The order matters only for texts.
std::optional<TimePoint> valueTime(const Value& v, DateOrder order) {
    if (auto t = std::get_if<TimePoint>(&v)) return *t;
    if (auto s = std::get_if<std::string>(&v)) return parseTime(*s, order);
    if (auto i = std::get_if<std::int64_t>(&v)) return parseTime(std::to_string(*i));
    if (auto d = std::get_if<double>(&v)) {
        // whole numbers are integer epochs, as a plain INT64 column of a Parquet file gives them
        if (std::isfinite(*d) && std::floor(*d) == *d && std::fabs(*d) < 1e19) {
            char buf[32];
            // Fixed notation without decimals writes 1.7e18 as plain digits, which parseTime takes
            // as an integer. Below 1e19 there are at most 19 digits and a sign, so the buffer is
            // large enough.
            auto res = std::to_chars(buf, buf + sizeof buf, *d, std::chars_format::fixed, 0);
            return parseTime(std::string_view(buf, res.ptr - buf));
        }
        return parseTime(bq_core::doubleText(*d));
    }
    return std::nullopt;
}

// Returns whether more cells are needed. The first cell that is not empty decides whether this is
// a column of slashed dates at all; after that, cells of another form are passed over.
bool SlashedDateColumn::see(std::string_view t) {
    if (done_) return false;
    if (t.empty()) return true;
    const DateRead d = readDate(t, DateOrder::Unknown);
    if (!d.slashed) {
        if (sample_.empty()) done_ = true;  // not a column of slashed dates
        return !done_;
    }
    // The sample is the first slashed date without what follows it, such as a clock time. It is
    // shown when the order has to be asked for.
    if (sample_.empty()) sample_ = std::string(t.substr(0, d.end));
    if (d.first > 12) order_ = DateOrder::DayFirst;
    else if (d.second > 12) order_ = DateOrder::MonthFirst;
    done_ = order_ != DateOrder::Unknown;
    return !done_;
}

bool DecimalCommaVote::see(std::string_view t) {
    if (comma_) return false;
    // One comma settles the vote, and later cells are refused without being looked at.
    if (t.find(',') != std::string_view::npos) comma_ = true;
    else if (t.find('.') != std::string_view::npos && !num(t, true)) point_ = true;
    return !comma_;
}

namespace {

// The month must already be in 1 to 12, since it indexes the table. 2000 is a leap year, 1900 is
// not.
int daysInMonth(std::int64_t y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return kDays[m - 1];
}

// The parts a, b of a slashed date a/b/yyyy at the start of the text.
bool slashedParts(std::string_view t, int& a, int& b, std::size_t& end) {
    std::size_t i = 0, n = 0;
    a = b = 0;
    // Up to three digits are read so that a part of three is seen and refused, instead of being
    // cut to two.
    while (i < t.size() && isDigit(t[i]) && n < 3) { a = a * 10 + (t[i++] - '0'); ++n; }
    if (n < 1 || n > 2 || i >= t.size() || t[i] != '/') return false;
    ++i;
    n = 0;
    while (i < t.size() && isDigit(t[i]) && n < 3) { b = b * 10 + (t[i++] - '0'); ++n; }
    if (n < 1 || n > 2 || i >= t.size() || t[i] != '/') return false;
    ++i;
    for (std::size_t k = 0; k < 4; ++k)
        if (i + k >= t.size() || !isDigit(t[i + k])) return false;
    // A fifth digit means that this is no four-digit year. The values of a and b are not checked
    // against the calendar here.
    if (i + 4 < t.size() && isDigit(t[i + 4])) return false;
    end = i + 4;
    return true;
}

}  // namespace

// The month is tested first, because daysInMonth may only be called with a valid one.
bool validDate(std::int64_t y, int m, int d) { return m >= 1 && m <= 12 && d >= 1 && d <= daysInMonth(y, m); }

// Reads a date at the start of the text and sets end to where it stops, so the caller can look at
// what follows. shaped with an empty date means that the form is right but the day does not exist.
DateRead readDate(std::string_view text, DateOrder order) {
    DateRead out;
    std::string_view t = trim(text);
    if (t.empty()) return out;
    auto digits = [&](std::size_t at, std::size_t n) {
        if (at + n > t.size()) return false;
        for (std::size_t k = 0; k < n; ++k) if (!isDigit(t[at + k])) return false;
        return true;
    };
    auto value = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t k = 0; k < n; ++k) v = v * 10 + (t[at + k] - '0');
        return v;
    };
    auto finish = [&](std::int64_t y, int m, int d, std::size_t end) {
        // Set before the calendar check, so that callers can tell an impossible date from text
        // that is no date.
        out.shaped = true;
        out.end = end;
        if (!validDate(y, m, d)) return out;
        char buf[11];
        buf[0] = static_cast<char>('0' + y / 1000 % 10);
        buf[1] = static_cast<char>('0' + y / 100 % 10);
        buf[2] = static_cast<char>('0' + y / 10 % 10);
        buf[3] = static_cast<char>('0' + y % 10);
        buf[4] = '-';
        buf[5] = static_cast<char>('0' + m / 10);
        buf[6] = static_cast<char>('0' + m % 10);
        buf[7] = '-';
        buf[8] = static_cast<char>('0' + d / 10);
        buf[9] = static_cast<char>('0' + d % 10);
        out.date = std::string(buf, 10);
        out.year = y;
        out.month = m;
        out.day = d;
        return out;
    };
    if (digits(0, 4)) {
        // yyyy-mm-dd or yyyymmdd
        std::size_t i = 4;
        if (i < t.size() && t[i] == '-') ++i;
        if (digits(i, 2)) {
            const std::size_t m = i;
            i += 2;
            if (i < t.size() && t[i] == '-') ++i;
            if (digits(i, 2)) return finish(value(0, 4), value(m, 2), value(i, 2), i + 2);
        }
        // Four leading digits commit to year first, so the other forms are not tried.
        return out;
    }
    // dd.mm.yyyy: always day first
    {
        std::size_t i = 0, n = 0;
        while (i < t.size() && isDigit(t[i]) && n < 3) { ++i; ++n; }
        if (n >= 1 && n <= 2 && i < t.size() && t[i] == '.') {
            const int d = value(0, n);
            const std::size_t ms = ++i;
            std::size_t k = 0;
            while (i < t.size() && isDigit(t[i]) && k < 3) { ++i; ++k; }
            if (k >= 1 && k <= 2 && i < t.size() && t[i] == '.' && digits(i + 1, 4) &&
                !(i + 5 < t.size() && isDigit(t[i + 5])))
                return finish(value(i + 1, 4), value(ms, k), d, i + 5);
            // A number with a point but without the rest, such as 5.25, is neither a date nor
            // shaped like one.
            return out;
        }
    }
    int a, b;
    std::size_t end;
    if (!slashedParts(t, a, b, end)) return out;
    const int y = value(end - 4, 4);
    out.slashed = true;
    bool dayFirst = order == DateOrder::DayFirst;
    // With no order given, 25/04/2024 can only be day first, while 03/04/2024 is read month first,
    // as 2024-03-04.
    if (order == DateOrder::Unknown) dayFirst = a > 12 && b <= 12;
    DateRead r = dayFirst ? finish(y, b, a, end) : finish(y, a, b, end);
    r.slashed = true;
    // The parts go back as written, even if the day does not exist, because SlashedDateColumn
    // judges the order by them.
    r.first = a;
    r.second = b;
    return r;
}

std::optional<std::string> date(std::string_view text) { return date(text, DateOrder::Unknown); }

std::optional<std::string> date(std::string_view text, DateOrder order) {
    DateRead r = readDate(text, order);
    if (r.date.empty()) return std::nullopt;
    return std::move(r.date);
}

}  // namespace detail

namespace {

// The ISO-8601 forms the import accepts: year (4 digits, or a sign and up to
// 6), month and day with optional "-", optionally "T" or a blank and hh,
// [:]mm, [:]ss with a fraction after "." or ","; zone "Z" or +-hh[:mm],
// optionally after a blank. Fields are range checked.
struct IsoParts {
    std::int64_t year = 0;
    // With these defaults a date without a clock time stands for midnight.
    int month = 1, day = 1, hour = 0, minute = 0, second = 0;
    std::int64_t fractionMicros = 0;  // the fraction of a second, truncated to microseconds
    bool hasTime = false;
    // Unset and 0 differ: a text without a zone is taken as UTC-5 by parseTime, one with Z as UTC.
    std::optional<int> zoneMinutes;  // offset east of UTC, when a zone is written
};


// Leaves out untouched on failure, so a minute or second that is not written keeps its default of
// 0.
bool digitsAt(std::string_view s, size_t i, size_t n, int& out) {
    if (i + n > s.size()) return false;
    int v = 0;
    for (size_t k = 0; k < n; ++k) {
        const char c = s[i + k];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

std::optional<IsoParts> parseIso(std::string_view s) {
    IsoParts p;
    size_t i = 0;
    // year
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        const bool neg = s[i] == '-';
        ++i;
        size_t n = 0;
        std::int64_t y = 0;
        while (i < s.size() && isDigit(s[i]) && n < 6) { y = y * 10 + (s[i] - '0'); ++i; ++n; }
        if (n < 4) return std::nullopt;
        p.year = neg ? -y : y;
    } else {
        int y;
        if (!digitsAt(s, i, 4, y)) return std::nullopt;
        p.year = y;
        i += 4;
    }
    auto two = [&](int& v) { if (!digitsAt(s, i, 2, v)) return false; i += 2; return true; };
    bool dash = i < s.size() && s[i] == '-';
    if (dash) ++i;
    if (!two(p.month)) return std::nullopt;
    // A dash after the year requires one after the month. Without the first, the second is
    // optional.
    if (dash) { if (i >= s.size() || s[i] != '-') return std::nullopt; ++i; }
    else if (i < s.size() && s[i] == '-') ++i;
    if (!two(p.day)) return std::nullopt;
    if (i < s.size() && (s[i] == 'T' || s[i] == 't' || s[i] == ' ') && i + 1 < s.size() && isDigit(s[i + 1])) {
        ++i;
        p.hasTime = true;
        if (!two(p.hour)) return std::nullopt;
        // The position before an optional colon. If no two digits follow, the reading goes back to
        // it, so that "12:" leaves the colon over and is refused at the end.
        size_t save = i;
        if (i < s.size() && s[i] == ':') ++i;
        if (two(p.minute)) {
            save = i;
            if (i < s.size() && s[i] == ':') ++i;
            if (two(p.second)) {
                if (i < s.size() && (s[i] == '.' || s[i] == ',') && i + 1 < s.size() && isDigit(s[i + 1])) {
                    ++i;
                    std::int64_t f = 0;
                    int n = 0;
                    while (i < s.size() && isDigit(s[i])) {
                        // Digits past the sixth are read but dropped: .1234567 gives 123456
                        // microseconds. The loop below fills short fractions, so .5 gives 500000.
                        if (n < 6) { f = f * 10 + (s[i] - '0'); ++n; }
                        ++i;
                    }
                    while (n < 6) { f *= 10; ++n; }
                    p.fractionMicros = f;
                }
            } else {
                i = save;
            }
        } else {
            i = save;
        }
    }
    // zone
    size_t z = i;
    if (z < s.size() && s[z] == ' ') ++z;
    if (z < s.size()) {
        if ((s[z] == 'Z' || s[z] == 'z') && z + 1 == s.size()) {
            p.zoneMinutes = 0;
            i = s.size();
        } else if (s[z] == '+' || s[z] == '-') {
            const int sign = s[z] == '-' ? -1 : 1;
            i = z + 1;
            int hh, mm = 0;
            if (!two(hh)) return std::nullopt;
            if (i < s.size() && s[i] == ':') ++i;
            if (i < s.size() && !two(mm)) return std::nullopt;
            if (hh > 23 || mm > 59) return std::nullopt;
            p.zoneMinutes = sign * (hh * 60 + mm);
        }
    }
    if (i != s.size()) return std::nullopt;
    if (!detail::validDate(p.year, p.month, p.day) || p.hour > 24 || p.minute > 59 || p.second > 59)
        return std::nullopt;
    // 24:00:00 is accepted as the end of the day; utcMicros turns it into midnight of the next day
    // by plain arithmetic.
    if (p.hour == 24 && (p.minute || p.second || p.fractionMicros)) return std::nullopt;
    return p;
}

// The days are limited before they are multiplied: 1e8 days are 8.64e18 microseconds, which still
// fits 64 bits. The exact limit is checked again once the clock and the zone are in.
std::optional<std::int64_t> utcMicros(const IsoParts& p, bool withFraction) {
    const std::int64_t days = bq_core::daysFromCivil(p.year, p.month, p.day);
    // +-8.64e15 ms is +-1e8 days
    if (days > 100'000'001 || days < -100'000'001) return std::nullopt;
    std::int64_t us = days * 86'400'000'000LL + (p.hour * 3600LL + p.minute * 60LL + p.second) * 1'000'000LL;
    if (withFraction) us += p.fractionMicros;
    // The offset is east of UTC and is therefore subtracted: 09:30 at -05:00 gives 14:30 UTC.
    if (p.zoneMinutes) us -= *p.zoneMinutes * 60'000'000LL;
    if (us > 8'640'000'000'000'000'000LL || us < -8'640'000'000'000'000'000LL) return std::nullopt;
    return us;
}

}  // namespace

namespace {
// 1e8 days on either side of 1970, the same limit as in utcMicros.
constexpr std::int64_t kMaxMicros = 8'640'000'000'000'000'000LL;

// The time given to a date without a clock: 21:00 UTC, which is 16:00 at UTC-5. yearFraction
// places the expiry at the same hour.
std::optional<TimePoint> atNinePm(std::int64_t y, int m, int d) {
    IsoParts p;
    p.year = y;
    p.month = m;
    p.day = d;
    p.hour = 21;
    if (!detail::validDate(y, m, d)) return std::nullopt;
    auto us = utcMicros(p, false);
    if (!us) return std::nullopt;
    return TimePoint(std::chrono::microseconds(*us));
}

// rowTime catches this error and reports it as an issue of the import.
[[noreturn]] void outOfRange(std::string_view text) {
    throw TimeRangeError("The time stamp " + std::string(text) + " is out of range.");
}
}  // namespace

// A clock time hh:mm[:ss[.fraction]] after a date, the whole rest of the text,
// as microseconds of the day.
std::optional<std::int64_t> clockAfterDate(std::string_view rest) {
    // Nothing is returned unless the whole rest is a clock time. No zone is accepted, and unlike
    // in parseIso the hour 24 is refused.
    if (rest.empty() || (rest[0] != ' ' && rest[0] != 'T' && rest[0] != 't')) return std::nullopt;
    std::size_t i = 1;
    while (i < rest.size() && rest[i] == ' ') ++i;
    auto two = [&](int& v) {
        if (i + 2 > rest.size() || !isDigit(rest[i]) || !isDigit(rest[i + 1])) return false;
        v = (rest[i] - '0') * 10 + (rest[i + 1] - '0');
        i += 2;
        return true;
    };
    int h = 0, m = 0, sec = 0;
    if (i + 1 < rest.size() && isDigit(rest[i]) && rest[i + 1] == ':') {
        h = rest[i] - '0';  // a one-digit hour: 9:30
        ++i;
    } else if (!two(h)) {
        return std::nullopt;
    }
    if (i >= rest.size() || rest[i] != ':') return std::nullopt;
    ++i;
    if (!two(m)) return std::nullopt;
    std::int64_t fraction = 0;
    if (i < rest.size() && rest[i] == ':') {
        ++i;
        if (!two(sec)) return std::nullopt;
        if (i < rest.size() && (rest[i] == '.' || rest[i] == ',')) {
            ++i;
            int n = 0;
            const std::size_t start = i;
            while (i < rest.size() && isDigit(rest[i])) {
                if (n < 6) { fraction = fraction * 10 + (rest[i] - '0'); ++n; }
                ++i;
            }
            if (i == start) return std::nullopt;
            while (n < 6) { fraction *= 10; ++n; }
        }
    }
    if (i != rest.size() || h > 23 || m > 59 || sec > 59) return std::nullopt;
    return (h * 3600LL + m * 60LL + sec) * 1'000'000LL + fraction;
}

// Tries three readings in turn: a whole integer, an ISO text, then a date in another form with an
// optional clock. Text that fits none gives nothing, while a time beyond the limit throws
// TimeRangeError.
std::optional<TimePoint> parseTime(std::string_view text, DateOrder order) {
    std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    // whole-text integers
    {
        std::size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
        bool allDigits = i < t.size();
        for (std::size_t k = i; k < t.size(); ++k) if (!isDigit(t[k])) { allDigits = false; break; }
        if (allDigits) {
            const bool neg = t[0] == '-';
            std::size_t k = i;
            while (k + 1 < t.size() && t[k] == '0') ++k;
            // Leading zeros are already skipped. With at most 30 digits the sum below cannot
            // overflow 128 bits.
            if (t.size() - k > 30) outOfRange(t);
            __int128 v = 0;
            for (; k < t.size(); ++k) v = v * 10 + (t[k] - '0');
            if (neg) v = -v;
            __int128 us;
            // The size tells the unit, largest first: one moment in 2024 is about 1.7e18 in
            // nanoseconds, 1.7e15 in microseconds, 1.7e12 in milliseconds and 1.7e9 in seconds.
            // Negative numbers pass all these tests and count as seconds.
            if (v > static_cast<__int128>(100'000'000'000'000'000LL)) us = v / 1000;  // nanoseconds
            else if (v > static_cast<__int128>(100'000'000'000'000LL)) us = v;        // microseconds
            else if (v > static_cast<__int128>(100'000'000'000LL)) us = v * 1000;     // milliseconds
            else if (v > 19'000'000 && v < 30'000'000) {
                // 20240621 splits into 2024, 6 and 21. A number in this range that is no calendar
                // date gives nothing; it is not read as seconds.
                const int n = static_cast<int>(v);
                return atNinePm(n / 10000, n / 100 % 100, n % 100);
            } else us = v * 1'000'000;  // seconds
            // The limit is checked in 128 bits, so the cast to 64 bits below cannot lose digits.
            if (us > kMaxMicros || us < -kMaxMicros) outOfRange(t);
            return TimePoint(std::chrono::microseconds(static_cast<std::int64_t>(us)));
        }
    }
    // the first blank stands for "T"; copy only when there is one
    std::string copy;
    std::string_view s = t;
    if (auto b = t.find(' '); b != std::string_view::npos) {
        copy.assign(t);
        copy[b] = 'T';
        s = copy;
    }
    if (auto p = parseIso(s)) {
        // The fraction of a second counts only where a zone is written; without one the time is
        // kept to whole seconds.
        auto us = utcMicros(*p, p->zoneMinutes.has_value());
        if (!us) outOfRange(t);
        if (!p->zoneMinutes) {
            // a time without zone is taken as UTC-5
            *us += 5 * 3'600'000'000LL;
            // The five hours may carry a time just below the limit over it, so the upper end is
            // checked once more.
            if (*us > kMaxMicros) outOfRange(t);
        }
        return TimePoint(std::chrono::microseconds(*us));
    }
    const detail::DateRead d = detail::readDate(t, order);
    if (d.date.empty()) return std::nullopt;
    // The clock is looked for right after the date: 21.06.2024 9:30 gives 09:30 at UTC-5, which is
    // 14:30 UTC.
    if (auto clock = clockAfterDate(t.substr(d.end))) {
        // a time without zone is taken as UTC-5
        const std::int64_t us = bq_core::daysFromCivil(d.year, d.month, d.day) * 86'400'000'000LL + *clock +
                                5 * 3'600'000'000LL;
        return TimePoint(std::chrono::microseconds(us));
    }
    // yyyymmdd gets the same hour in the integer branch, while yyyy-mm-dd has already returned
    // above as midnight at UTC-5.
    return atNinePm(d.year, d.month, d.day);
}

double yearFraction(TimePoint now, std::string_view expiry) {
    // One minute in years of 365 days, 1 / 525,600. It is the smallest result, so T stays positive
    // on the expiry day and after it.
    constexpr double kMinute = 1.902587519025875e-6;
    std::string_view e = trim(expiry);
    // An expiry in another form gives NaN rather than an error.
    if (e.size() != 10 || e[4] != '-' || e[7] != '-') return std::numeric_limits<double>::quiet_NaN();
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9}) if (!isDigit(e[i])) return std::numeric_limits<double>::quiet_NaN();
    const int y = (e[0] - '0') * 1000 + (e[1] - '0') * 100 + (e[2] - '0') * 10 + (e[3] - '0');
    const int m = (e[5] - '0') * 10 + (e[6] - '0');
    const int d = (e[8] - '0') * 10 + (e[9] - '0');
    const std::int64_t us = bq_core::daysFromCivil(y, m, d) * 86'400'000'000LL + 21 * 3'600'000'000LL;
    const double diff = static_cast<double>(us - now.time_since_epoch().count());
    // Microseconds to seconds, then to years of 365 days: exactly one week before the expiry gives
    // 604,800 / 31,536,000, about 0.0192.
    const double years = diff / 1'000'000.0 / 31'536'000.0;
    return years > kMinute ? years : kMinute;
}

std::vector<Quote> quotesFromTable(const std::vector<std::string>& headers,
                                   const std::vector<std::vector<std::string>>& rows, const LoadOptions& options) {
    // No delimiter is known here, so decimalComma keeps its default and numbers are read with a
    // decimal point.
    return importRows(headers, TextRows<std::vector<std::vector<std::string>>>{rows}, options);
}

std::vector<Quote> quotesFromTable(const std::vector<std::string>& headers, const CsvRows& rows,
                                   const LoadOptions& options) {
    // Checked before any cell is read, since the parsers work on single bytes and would find no
    // digits side by side in such text.
    if (rows.utf16()) throw CsvTextError("The file is UTF-16 text; save it as UTF-8 CSV.");
    // Only a semicolon file can have decimal commas; where the comma separates the cells, it is
    // read as a group mark inside a number.
    return importRows(headers, TextRows<CsvRows>{rows, rows.delimiter() == ';'}, options);
}

std::vector<Quote> quotesFromValueTable(const std::vector<std::string>& headers,
                                        const std::vector<std::vector<Value>>& rows, const LoadOptions& options) {
    return importRows(headers, ValueRows{rows}, options);
}

std::vector<Quote> quotesFromTable(const PqTable& table, const LoadOptions& options) {
    return importRows(table.columns, ColumnRows{table}, options);
}

}  // namespace bq::data
