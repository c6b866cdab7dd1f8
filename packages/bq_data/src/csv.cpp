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

    CsvTable out;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool inQuotes = false;
    const char* p = text.data();
    const char* const end = p + text.size();
    auto endRow = [&] {
        row.push_back(std::move(field));
        field.clear();
        if (row.size() >= 2 || !row[0].empty()) {
            rows.push_back(std::move(row));
            row = {};
            row.reserve(rows.back().size());
        } else {
            row.clear();
        }
    };
    while (p < end) {
        if (inQuotes) {
            // copy up to the next double quote in one step
            const char* q = static_cast<const char*>(std::memchr(p, '"', end - p));
            if (!q) { field.append(p, end); p = end; break; }
            field.append(p, q);
            p = q + 1;
            if (p < end && *p == '"') { field += '"'; ++p; }
            else inQuotes = false;
            continue;
        }
        const char* s = p;
        while (p < end && *p != delim && *p != '"' && *p != '\r' && *p != '\n') ++p;
        field.append(s, p);
        if (p == end) break;
        const char c = *p++;
        if (c == '"') inQuotes = true;
        else if (c == delim) { row.push_back(std::move(field)); field.clear(); }
        else {
            if (c == '\r' && p < end && *p == '\n') ++p;
            endRow();
        }
    }
    if (!field.empty() || !row.empty()) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
    }
    if (rows.empty()) return out;
    out.header.reserve(rows[0].size());
    for (const auto& h : rows[0]) out.header.emplace_back(detail::trim(h));
    rows.erase(rows.begin());
    out.rows = std::move(rows);
    return out;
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
