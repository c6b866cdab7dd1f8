#include <bq_data/csv.h>

#include <bq_data/strings.h>

#include <cmath>
#include <cstring>

namespace bq::data {

CsvTable parseCsv(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // delimiter vote on the first line
    const std::string_view first = text.substr(0, text.find('\n'));
    char delim = ',';
    std::size_t best = 0;
    for (char c : {',', ';', '\t'}) {
        std::size_t n = 1;
        for (char ch : first) n += ch == c;
        if (n > best) { best = n; delim = c; }
    }

    // Every cell goes to one text and every cell end to one list, sized up
    // front: no cell is longer than the input and each one ends at a
    // delimiter, a line end or the end of the input.
    CsvTable out;
    CsvRows& rows = out.rows;
    std::size_t bounds = 1;
    for (char ch : text) bounds += ch == delim || ch == '\n' || ch == '\r';
    rows.text_.resize(text.size());
    rows.cellEnds_.reserve(bounds);
    char* const buf = rows.text_.data();
    std::size_t len = 0;       // bytes of rows.text_ in use
    std::size_t rowFirst = 0;  // first cell of the row being read
    bool inQuotes = false;
    const char* p = text.data();
    const char* const end = p + text.size();
    auto endCell = [&] { rows.cellEnds_.push_back(len); };
    auto endRow = [&] {
        endCell();
        const std::size_t n = rows.cellEnds_.size() - rowFirst;
        const std::size_t cellStart = rowFirst ? rows.cellEnds_[rowFirst - 1] : 0;
        if (n >= 2 || len > cellStart) {
            rows.rowEnds_.push_back(rows.cellEnds_.size());
            rowFirst = rows.cellEnds_.size();
        } else {
            rows.cellEnds_.pop_back();  // a blank line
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
    const std::size_t cellStart = rowFirst ? rows.cellEnds_[rowFirst - 1] : 0;
    if (len > cellStart || rows.cellEnds_.size() > rowFirst) {
        endCell();
        rows.rowEnds_.push_back(rows.cellEnds_.size());
    }
    rows.text_.resize(len);
    if (rows.rowEnds_.empty()) return out;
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
    if (t->find_first_of(",\"\n") == std::string::npos) { out += *t; return; }
    out += '"';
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
