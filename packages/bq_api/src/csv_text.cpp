#include "bq_api/csv_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include <sodium.h>

#include <bq_core/number_text.h>

namespace bq_api {

namespace {

std::string cellText(const Json& v) {
    if (v.is_null()) return {};
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d)) return {};
        return bq_core::doubleText(d);
    }
    if (v.is_number_integer()) return v.is_number_unsigned() ? std::to_string(v.get<std::uint64_t>()) : std::to_string(v.get<std::int64_t>());
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    if (v.is_string()) return v.get<std::string>();
    return bq_core::writeJson(v);
}

// One cell of the writer.
void esc(std::string& out, const Json& v) {
    const std::string s = cellText(v);
    if (s.find_first_of("\",\n\r") == std::string::npos) {
        out += s;
        return;
    }
    out += '"';
    for (char ch : s) {
        if (ch == '"') out += '"';
        out += ch;
    }
    out += '"';
}

bool isSpace(std::string_view s, std::size_t i, std::size_t* len) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
        *len = 1;
        return true;
    }
    // U+0085, U+00A0 (C2 85, C2 A0); U+1680 (E1 9A 80); U+2000..U+200A,
    // U+2028, U+2029, U+202F, U+205F (E2 80/81 ..); U+3000 (E3 80 80); U+FEFF (EF BB BF).
    auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
    if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return *len = 2, true;
    if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return *len = 3, true;
    if (c == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
        return *len = 3, true;
    if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return *len = 3, true;
    if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return *len = 3, true;
    if (c == 0xEF && at(1) == 0xBB && at(2) == 0xBF) return *len = 3, true;
    return false;
}

std::string trimmed(std::string_view s) {
    std::size_t b = 0, n = 0;
    while (b < s.size() && isSpace(s, b, &n)) b += n;
    std::size_t e = s.size();
    while (e > b) {
        // Walk back to the start of the last character.
        std::size_t k = e - 1;
        while (k > b && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
        if (!isSpace(s, k, &n) || k + n != e) break;
        e = k;
    }
    return std::string(s.substr(b, e - b));
}

bool isIntLiteral(std::string_view t) {
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (i >= t.size()) return false;
    for (; i < t.size(); ++i)
        if (t[i] < '0' || t[i] > '9') return false;
    return true;
}

// One cell of the reader.
Json val(const std::string& cell) {
    if (cell.empty()) return std::string();
    if (cell == "nan" || cell == "NaN") return std::numeric_limits<double>::quiet_NaN();
    const char c0 = cell[0];
    if (!((c0 >= '0' && c0 <= '9') || c0 == '+' || c0 == '-' || c0 == '.')) return cell;
    const std::string t = trimmed(cell);
    // Integers: optional sign and decimal digits, or optional sign, 0x and hex digits.
    {
        std::string_view body = t;
        bool negative = false;
        if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
            negative = body[0] == '-';
            body.remove_prefix(1);
        }
        if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
            std::uint64_t u = 0;
            const std::string_view hex = body.substr(2);
            const auto r = std::from_chars(hex.data(), hex.data() + hex.size(), u, 16);
            if (r.ec == std::errc() && r.ptr == hex.data() + hex.size()) {
                if (!negative && u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    return static_cast<std::int64_t>(u);
                if (negative && u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
                    return static_cast<std::int64_t>(0 - u);
            }
        } else if (isIntLiteral(t)) {
            std::int64_t v = 0;
            const char* b = t.data() + (t[0] == '+' ? 1 : 0);
            const auto r = std::from_chars(b, t.data() + t.size(), v);
            if (r.ec == std::errc() && r.ptr == t.data() + t.size()) return v;
        }
    }
    // Reals: sign, digits with an optional point and exponent; or a sign and Infinity/NaN.
    {
        std::string_view body = t;
        bool negative = false;
        if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
            negative = body[0] == '-';
            body.remove_prefix(1);
        }
        if (body == "Infinity") return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        if (body == "NaN") return std::numeric_limits<double>::quiet_NaN();
        if (!body.empty() && ((body[0] >= '0' && body[0] <= '9') || body[0] == '.')) {
            double d = 0;
            const auto r = std::from_chars(body.data(), body.data() + body.size(), d, std::chars_format::general);
            if (r.ec == std::errc() && r.ptr == body.data() + body.size()) return negative ? -d : d;
            if (r.ec == std::errc::result_out_of_range && r.ptr == body.data() + body.size())
                return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        }
    }
    return cell;
}

}  // namespace

std::string toCsvText(const std::vector<std::string>& columns, const std::vector<Json>& rows) {
    std::string out;
    out.reserve(64 + rows.size() * columns.size() * 10);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) out += ',';
        esc(out, Json(columns[i]));
    }
    out += '\n';
    static const Json none;
    for (const Json& r : rows) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i) out += ',';
            const Json* v = r.is_object() ? bq_core::findMember(r, columns[i]) : nullptr;
            esc(out, v ? *v : none);
        }
        out += '\n';
    }
    return out;
}

CsvText parseCsvText(std::string_view s) {
    std::vector<std::vector<std::string>> kept;
    std::vector<std::string> row;
    std::size_t i = 0;
    const std::size_t n = s.size();
    auto endRow = [&] {
        if (!(row.size() == 1 && row[0].empty())) kept.push_back(std::move(row));
        row = {};
    };
    bool ended = n == 0;
    while (!ended) {
        std::string field;
        if (i < n && s[i] == '"') {
            ++i;
            while (i < n) {
                if (s[i] == '"') {
                    if (i + 1 < n && s[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += s[i++];
            }
        } else {
            const std::size_t b = i;
            while (i < n && s[i] != ',' && s[i] != '\n' && s[i] != '\r') ++i;
            field.assign(s.substr(b, i - b));
        }
        row.push_back(std::move(field));
        if (i >= n) break;
        const char c = s[i++];
        if (c == ',') {
            if (i >= n) {
                row.emplace_back();
                break;
            }
            continue;
        }
        if (c == '\r' && i < n && s[i] == '\n') ++i;
        endRow();
        if (i >= n) ended = true;
    }
    if (row.size() >= 2 || (row.size() == 1 && !row[0].empty())) kept.push_back(std::move(row));
    CsvText out;
    if (kept.empty()) return out;
    for (const std::string& h : kept[0]) out.header.push_back(trimmed(h));
    out.rows.reserve(kept.size() - 1);
    for (std::size_t r = 1; r < kept.size(); ++r) {
        std::vector<Json> cells;
        cells.reserve(kept[r].size());
        for (const std::string& c : kept[r]) cells.push_back(val(c));
        out.rows.push_back(std::move(cells));
    }
    return out;
}

std::string requestId(const Json& request) {
    const std::string text = bq_core::writeJson(request);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    static const char* hex = "0123456789abcdef";
    std::string out = "req-";
    for (int k = 0; k < 10; ++k) {
        out += hex[digest[k] >> 4];
        out += hex[digest[k] & 15];
    }
    return out;
}

}  // namespace bq_api
