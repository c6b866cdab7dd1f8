/*
 * Writes JSON rows as comma-separated text, reads CSV text back into typed cells and derives an id
 * from a request's JSON. On the way out each cell is turned into text by its JSON type, and
 * strings and nested values then pass through the quoting step. On the way in the shared data
 * reader splits the text first; each cell is then tried as a number and stays text when no number
 * form fits it whole. Calls share no changing state, so their order does not matter.
 */
#include "bq_api/csv_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include <sodium.h>

#include <bq_core/number_text.h>
#include <bq_data/csv.h>
#include <bq_data/quote_table.h>

namespace bq_api {

namespace {

// Appends s, quoted when it holds a quote, comma, CR or LF.
void appendCell(std::string& out, std::string_view s) {
    if (s.find_first_of("\",\n\r") == std::string_view::npos) {
        out += s;
        return;
    }
    out += '"';
    for (char ch : s) {
        // An inner quote is written twice: a"b comes out as "a""b".
        if (ch == '"') out += '"';
        out += ch;
    }
    out += '"';
}

// One cell of the writer.
void esc(std::string& out, const Json& v) {
    // The longest 64-bit integer text has 20 characters, so the integer cases below cannot run out
    // of room and leave r.ec unchecked.
    char buf[40];
    switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return;
    case Json::value_t::number_float: {
        const double d = v.get<double>();
        // NaN and the infinities become an empty cell, so they do not survive a round trip: the
        // reader returns an empty cell as text.
        if (!std::isfinite(d)) return;
        out.append(buf, bq_core::writeDoubleText(buf, d));
        return;
    }
    case Json::value_t::number_integer: {
        const auto r = std::to_chars(buf, buf + sizeof buf, v.get<std::int64_t>());
        out.append(buf, r.ptr);
        return;
    }
    // Kept apart from the signed case because values above the int64 maximum would turn negative
    // there. 18446744073709551615 is written in full, but the reader returns it as a real.
    case Json::value_t::number_unsigned: {
        const auto r = std::to_chars(buf, buf + sizeof buf, v.get<std::uint64_t>());
        out.append(buf, r.ptr);
        return;
    }
    case Json::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        return;
    case Json::value_t::string:
        appendCell(out, v.get_ref<const std::string&>());
        return;
    default:
        // Arrays and objects are stored as their JSON text, which needs the quoting: {"a":1}
        // becomes "{""a"":1}".
        appendCell(out, bq_core::writeJson(v));
        return;
    }
}

// Tells whether a white space character starts at byte i and puts its UTF-8 length in *len, which
// is left alone on false. i must be below s.size(); a sequence cut off by the end of s does not
// match, since at() gives 0 there.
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
    // Cuts one trailing character per pass. Stopping at b keeps a text of blanks only from being
    // cut twice.
    while (e > b) {
        // Walk back to the start of the last character.
        std::size_t k = e - 1;
        while (k > b && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
        // The blank must end exactly at e. In a space followed by a stray 0x80 byte, k lands on
        // the space with n = 1, one byte short of e, and the trim stops.
        if (!isSpace(s, k, &n) || k + n != e) break;
        e = k;
    }
    return std::string(s.substr(b, e - b));
}

// Checks the form only, not the range: an empty text or a lone sign fails, and so does "+-5",
// which from_chars would take as -5 once the plus is skipped.
bool isIntLiteral(std::string_view t) {
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (i >= t.size()) return false;
    for (; i < t.size(); ++i)
        if (t[i] < '0' || t[i] > '9') return false;
    return true;
}

CsvValue cellInteger(std::int64_t v) { return {CsvValue::Kind::integer, v, 0}; }
CsvValue cellReal(double v) { return {CsvValue::Kind::real, 0, v}; }
// Carries only the kind, not the characters; whoever asked still holds the cell and copies it from
// there.
CsvValue cellText() { return {}; }

// One cell of the reader.
CsvValue readCellValue(std::string_view cell) {
    if (cell.empty()) return cellText();
    if (cell == "nan" || cell == "NaN") return cellReal(std::numeric_limits<double>::quiet_NaN());
    const char c0 = cell[0];
    // Only a digit, sign or point can open a number here. "-Infinity" therefore goes on to the
    // real branch below, while "Infinity" without a sign stays text.
    if (!((c0 >= '0' && c0 <= '9') || c0 == '+' || c0 == '-' || c0 == '.')) return cellText();
    // Most cells are plain numbers: no blanks to trim, read at once.
    if (!(c0 == '+' && cell.size() > 1 && (cell[1] == '-' || cell[1] == '+'))) {
        const char* b = cell.data();
        const char* e = b + cell.size();
        std::int64_t iv = 0;
        // from_chars takes a minus but no plus. The whole cell must be used up: "12" is an
        // integer, "12.5" stops at the point and is tried as a real next.
        auto r = std::from_chars(b + (c0 == '+' ? 1 : 0), e, iv);
        if (r.ec == std::errc() && r.ptr == e) return cellInteger(iv);
        // Hex cells ("0x1F", "-0x1F") skip the double parse, which would stop at the x, and are
        // handled after trimming.
        if (!(cell.size() > 1 && (cell[1] == 'x' || cell[1] == 'X' || (cell.size() > 2 && (cell[2] == 'x' || cell[2] == 'X'))))) {
            double dv = 0;
            r = std::from_chars(b + (c0 == '+' || c0 == '-' ? 1 : 0), e, dv, std::chars_format::general);
            // With a sign, the next character must be a digit or a point, else "+inf" or "--5"
            // would pass as numbers. b[1] is read only after a successful parse, so a lone "-"
            // never gets that far.
            if (r.ec == std::errc() && r.ptr == e && (c0 != '+' && c0 != '-' ? true : (b[1] >= '0' && b[1] <= '9') || b[1] == '.'))
                return cellReal(c0 == '-' ? -dv : dv);
        }
    }
    // Reached by hex cells, numbers with blanks behind them and whatever the quick path refused:
    // "5 " still becomes the integer 5.
    const std::string t = trimmed(cell);
    // Integers: optional sign and decimal digits, or optional sign, 0x and hex digits.
    {
        std::string_view body = t;
        bool negative = false;
        if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
            negative = body[0] == '-';
            body.remove_prefix(1);
        }
        // More than two characters means at least one digit after the prefix. The prefix is cut
        // off because from_chars in base 16 does not accept it.
        if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
            std::uint64_t u = 0;
            const std::string_view hex = body.substr(2);
            const auto r = std::from_chars(hex.data(), hex.data() + hex.size(), u, 16);
            if (r.ec == std::errc() && r.ptr == hex.data() + hex.size()) {
                if (!negative && u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    return cellInteger(static_cast<std::int64_t>(u));
                // The negative side reaches one further: -0x8000000000000000 is the int64 minimum.
                // Negating in unsigned arithmetic avoids the overflow a signed negation would have
                // there.
                if (negative && u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
                    return cellInteger(static_cast<std::int64_t>(0 - u));
            }
        } else if (isIntLiteral(t)) {
            std::int64_t v = 0;
            const char* b = t.data() + (t[0] == '+' ? 1 : 0);
            const auto r = std::from_chars(b, t.data() + t.size(), v);
            // Digits beyond 64 bits fail here and fall through to the reals: "9223372036854775808
            // " becomes about 9.22e18.
            if (r.ec == std::errc() && r.ptr == t.data() + t.size()) return cellInteger(v);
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
        if (body == "Infinity") return cellReal(negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
        if (body == "NaN") return cellReal(std::numeric_limits<double>::quiet_NaN());
        // Without this test from_chars would also accept "inf" and "nan" in other spellings.
        if (!body.empty() && ((body[0] >= '0' && body[0] <= '9') || body[0] == '.')) {
            double d = 0;
            const auto r = std::from_chars(body.data(), body.data() + body.size(), d, std::chars_format::general);
            if (r.ec == std::errc() && r.ptr == body.data() + body.size()) return cellReal(negative ? -d : d);
            if (r.ec == std::errc::result_out_of_range && r.ptr == body.data() + body.size())
                return cellReal(negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
        }
    }
    return cellText();
}

// A text cell is copied from the untrimmed input, so its blanks are kept.
Json cellJson(std::string_view cell, bool decimalComma) {
    const CsvValue v = csvCellValue(cell, decimalComma);
    if (v.kind == CsvValue::Kind::integer) return v.integer;
    if (v.kind == CsvValue::Kind::real) return v.real;
    return std::string(cell);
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
        // Rows usually hold the columns in order: walk them side by side and
        // look a column up only where the order differs.
        auto it = r.is_object() ? r.begin() : r.end();
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i) out += ',';
            const Json* v = nullptr;
            // The iterator moves only on a match. With columns a, c and a row holding a, b, c, it
            // waits at b while c is found by lookup. A row that is no object starts at end(),
            // because key() throws on other iterators, and gives empty cells.
            if (it != r.end() && it.key() == columns[i]) {
                v = &*it;
                ++it;
            } else if (r.is_object()) {
                v = bq_core::findMember(r, columns[i]);
            }
            esc(out, v ? *v : none);
        }
        out += '\n';
    }
    return out;
}

CsvCells parseCsvCells(std::string_view s) {
    // The data files' one CSV reader: its delimiter (",", ";" or a tab, or
    // the one a "sep=" line names), quoting and row rules.
    bq::data::CsvTable table = bq::data::parseCsv(s);
    CsvCells out;
    // Must be read before the rows are moved out below.
    out.decimalComma = table.rows.delimiter() == ';';
    out.header.reserve(table.header.size());
    for (const std::string& h : table.header) out.header.push_back(trimmed(h));
    out.rows = std::move(table.rows);
    return out;
}

// In a ";" file only cells with a comma or point take the decimal-comma route, which gives a real;
// "12" has neither and stays an integer.
CsvValue csvCellValue(std::string_view cell, bool decimalComma) {
    // In a ";" file a number with a decimal comma (and "." groups) reads as
    // that number.
    if (decimalComma && cell.find_first_of(",.") != std::string_view::npos)
        if (auto d = bq::data::detail::num(cell, true)) return cellReal(*d);
    return readCellValue(cell);
}

CsvText parseCsvText(std::string_view s) {
    CsvText out;
    CsvCells table = parseCsvCells(s);
    out.header = std::move(table.header);
    out.rows.reserve(table.rows.size());
    for (const bq::data::CsvRow& row : table.rows) {
        std::vector<Json> cells;
        cells.reserve(row.size());
        for (std::string_view cell : row) cells.push_back(cellJson(cell, table.decimalComma));
        out.rows.push_back(std::move(cells));
    }
    return out;
}

// The same members in another order give another id, because the hash runs over the text as
// written.
std::string requestId(const Json& request) {
    const std::string text = bq_core::writeJson(request);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    static const char* hex = "0123456789abcdef";
    std::string out = "req-";
    // Ten of the 32 digest bytes, high half first: the byte 0xA3 adds "a3".
    for (int k = 0; k < 10; ++k) {
        out += hex[digest[k] >> 4];
        out += hex[digest[k] & 15];
    }
    return out;
}

}  // namespace bq_api
