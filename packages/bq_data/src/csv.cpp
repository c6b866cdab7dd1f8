#include <bq_data/csv.h>

#include <bq_data/quote_table.h>
#include <bq_data/strings.h>

#include <bq_core/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

namespace bq::data {

namespace {

// Parses whole rows of text into one segment. Every cell goes to one text
// and every cell end to one list, sized up front: no cell is longer than the
// input and each one ends at a delimiter, a line end or the end of the input.
void parseSegment(std::string_view text, char delim, detail::CsvSegment& rows) {
    std::size_t bounds = 1;
    for (char ch : text) bounds += ch == delim || ch == '\n' || ch == '\r';
    rows.text.resize(text.size());
    rows.cellEnds.reserve(bounds);
    char* const buf = rows.text.data();
    std::size_t len = 0;       // bytes of rows.text in use
    std::size_t rowFirst = 0;  // first cell of the row being read
    bool inQuotes = false;
    const char* p = text.data();
    const char* const end = p + text.size();
    auto endCell = [&] { rows.cellEnds.push_back(len); };
    auto endRow = [&] {
        endCell();
        const std::size_t n = rows.cellEnds.size() - rowFirst;
        const std::size_t cellStart = rowFirst ? rows.cellEnds[rowFirst - 1] : 0;
        if (n >= 2 || len > cellStart) {
            rows.rowEnds.push_back(rows.cellEnds.size());
            rowFirst = rows.cellEnds.size();
        } else {
            rows.cellEnds.pop_back();  // a blank line
        }
    };
    while (p < end) {
        if (inQuotes) {
            // copy up to the next double quote in one step
            const char* q = static_cast<const char*>(std::memchr(p, '"', end - p));
            if (!q) q = end;
            std::memcpy(buf + len, p, q - p);
            len += q - p;
            if (q == end) { p = end; break; }
            p = q + 1;
            if (p < end && *p == '"') { buf[len++] = '"'; ++p; }
            else inQuotes = false;
            continue;
        }
        const char* s = p;
        while (p < end && *p != delim && *p != '"' && *p != '\r' && *p != '\n') ++p;
        std::memcpy(buf + len, s, p - s);
        len += p - s;
        if (p == end) break;
        const char c = *p++;
        if (c == '"') inQuotes = true;
        else if (c == delim) endCell();
        else {
            if (c == '\r' && p < end && *p == '\n') ++p;
            endRow();
        }
    }
    const std::size_t cellStart = rowFirst ? rows.cellEnds[rowFirst - 1] : 0;
    if (len > cellStart || rows.cellEnds.size() > rowFirst) {
        endCell();
        rows.rowEnds.push_back(rows.cellEnds.size());
    }
    rows.text.resize(len);
}

// Where the text may be cut into runs of whole rows: after a line feed that
// lies outside double quotes (an even count of them before it), near each
// of `parts` even shares.
std::vector<std::size_t> rowCuts(std::string_view text, std::size_t parts) {
    std::vector<std::size_t> cuts{0};
    const char* const b = text.data();
    const char* const end = b + text.size();
    const char* p = b;
    bool inQuotes = false;
    for (std::size_t k = 1; k < parts; ++k) {
        const char* target = b + text.size() / parts * k;
        if (target <= p) continue;
        // quotes up to the target
        while (const char* q = static_cast<const char*>(std::memchr(p, '"', target - p))) {
            inQuotes = !inQuotes;
            p = q + 1;
        }
        p = target;
        // then the next line feed outside quotes
        while (p < end && (inQuotes || *p != '\n')) {
            if (*p == '"') inQuotes = !inQuotes;
            ++p;
        }
        if (p == end) break;
        ++p;
        if (p < end) cuts.push_back(static_cast<std::size_t>(p - b));
    }
    cuts.push_back(text.size());
    return cuts;
}

constexpr std::size_t kSerialBytes = 4u << 20;  // smaller texts are read on one thread

// A UTF-16 byte-order mark (FF FE or FE FF), as raw bytes or as the two
// U+FFFD a lenient UTF-8 decoder makes of it, followed by a NUL byte (the
// high or low half of an ASCII character) when it is the decoded form.
bool utf16Text(std::string_view text) {
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) return true;
    constexpr std::string_view kTwoReplacements = "\xEF\xBF\xBD\xEF\xBF\xBD";
    if (!text.starts_with(kTwoReplacements)) return false;
    const std::string_view next = text.substr(kTwoReplacements.size(), 2);
    return next.find('\0') != std::string_view::npos;
}

// The delimiter of a first line "sep=X" (any letter case, optionally ended by
// CR), or 0.
char sepLine(std::string_view first) {
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    if (first.size() != 5) return 0;
    if ((first[0] | 0x20) != 's' || (first[1] | 0x20) != 'e' || (first[2] | 0x20) != 'p' || first[3] != '=') return 0;
    const char c = first[4];
    return c == '"' || c == '\r' || c == '\n' ? 0 : c;
}

}  // namespace

CsvTable parseCsv(std::string_view text) {
    const bool utf16 = utf16Text(text);
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // delimiter vote on the first line, unless it is a "sep=" line
    std::string_view first = text.substr(0, text.find('\n'));
    char delim = sepLine(first);
    if (delim) {
        text.remove_prefix(std::min(text.size(), first.size() + 1));
    } else {
        delim = ',';
        std::size_t best = 0;
        for (char c : {',', ';', '\t'}) {
            std::size_t n = 1;
            for (char ch : first) n += ch == c;
            if (n > best) { best = n; delim = c; }
        }
    }

    CsvTable out;
    CsvRows& rows = out.rows;
    rows.delimiter_ = delim;
    rows.utf16_ = utf16;
    std::size_t parts = 1;
    if (text.size() >= kSerialBytes) {
        const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
        parts = std::min<std::size_t>({cores, 8, text.size() / (kSerialBytes / 2)});
    }
    const std::vector<std::size_t> cuts = rowCuts(text, parts);
    std::vector<detail::CsvSegment> segments(cuts.size() - 1);
    if (segments.size() == 1) {
        parseSegment(text, delim, segments[0]);
    } else {
        std::vector<std::exception_ptr> errors(segments.size());
        std::vector<std::thread> threads;
        auto run = [&](std::size_t k) {
            try {
                parseSegment(text.substr(cuts[k], cuts[k + 1] - cuts[k]), delim, segments[k]);
            } catch (...) {
                errors[k] = std::current_exception();
            }
        };
        std::size_t started = 1;
        try {
            for (; started < segments.size(); ++started) threads.emplace_back(run, started);
        } catch (const std::system_error&) {
            // no more threads: the rest are read here
        }
        run(0);
        for (std::size_t k = started; k < segments.size(); ++k) run(k);
        for (auto& t : threads) t.join();
        for (const auto& e : errors)
            if (e) std::rethrow_exception(e);
    }
    for (auto& s : segments) {
        if (s.rowEnds.empty()) continue;
        s.firstRow = rows.rowCount_;
        rows.rowCount_ += s.rowEnds.size();
        rows.segments_.push_back(std::move(s));
    }
    if (rows.rowCount_ == 0) return out;
    const CsvRow head = rows[0];
    out.header.reserve(head.size());
    for (std::string_view h : head) out.header.emplace_back(detail::trim(h));
    rows.firstRow_ = 1;
    return out;
}

std::vector<std::vector<std::string>> CsvRows::toVectors() const {
    std::vector<std::vector<std::string>> out;
    out.reserve(size());
    for (CsvRow r : *this) out.emplace_back(r);
    return out;
}

bool operator==(const CsvRow& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < b.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

bool operator==(const CsvRows& a, const std::vector<std::vector<std::string>>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < b.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

namespace detail {
void appendCsvCell(std::string& out, const Value& v) {
    if (isAbsent(v)) return;
    if (auto d = std::get_if<double>(&v)) {
        if (!std::isfinite(*d)) return;
        appendDouble(out, *d);
        return;
    }
    std::string s;
    const std::string* t;
    if (auto p = std::get_if<std::string>(&v)) t = p;
    else { s = valueText(v); t = &s; }
    // other readers refuse a whole file for one malformed sequence
    if (!bq_core::isValidUtf8(*t)) { s = bq_core::sanitizeUtf8(*t); t = &s; }
    // A text that a spreadsheet would take for a formula (=, +, -, @, a tab
    // or CR first) is written after an apostrophe, quoted, so that it shows
    // as text; a number such as -5 stays as it is.
    const bool formula = !t->empty() && std::string_view("=+-@\t\r").find(t->front()) != std::string_view::npos &&
                         !detail::plainNumber(detail::trim(*t));
    if (!formula && t->find_first_of(",\"\n\r") == std::string::npos) { out += *t; return; }
    out += '"';
    if (formula) out += '\'';
    for (char c : *t) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}
}  // namespace detail

std::string toCsv(const std::vector<Value>& header, const std::vector<std::vector<Value>>& rows) {
    std::string out;
    auto line = [&](const std::vector<Value>& cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i) out += ',';
            detail::appendCsvCell(out, cells[i]);
        }
        out += '\n';
    };
    line(header);
    for (const auto& r : rows) line(r);
    return out;
}

}  // namespace bq::data
