// Stand-in for bq_core's number, time and UTF-8 texts; moves to bq_core.
#include <bq_data/detail_text.h>

#include <charconv>
#include <cmath>
#include <cstring>

namespace bq::data::detail {

// Without a precision, to_chars gives the shortest digits that read back to x. The code below only
// moves the point or trims the exponent, so the round trip holds. NaN, the infinities and zero
// leave first because their texts are fixed and the rest expects digits with an exponent.
void appendDouble(std::string& out, double x) {
    if (std::isnan(x)) { out += "NaN"; return; }
    if (std::isinf(x)) { out += x < 0 ? "-Infinity" : "Infinity"; return; }
    if (x == 0) { out += std::signbit(x) ? "-0.0" : "0.0"; return; }
    char buf[64];
    const double a = std::fabs(x);
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    if (a >= 1e-6 && a < 1e21) {
        // positional form from the shortest digits: "1.2345e+03" -> "1234.5"
        const char* p = buf;
        if (*p == '-') { out += '-'; ++p; }
        // The shortest digits of a double number at most 17, so 24 is enough; nd holds the length,
        // as nothing ends the array.
        char digits[24];
        int nd = 0;
        const char* e = p;
        for (; *e != 'e'; ++e)
            if (*e != '.') digits[nd++] = *e;
        int exp10 = 0;
        // from_chars accepts a minus but no plus, so "+03" is read from behind its sign and "-04"
        // with it.
        std::from_chars(e + 1 + (e[1] == '+'), r.ptr, exp10);
        // exp10 + 1 digits stand before the point. 1e+02 has one digit and exp10 2, so two zeros
        // and ".0" follow: 100.0. 1.2345e+03 is split after four digits: 1234.5.
        if (exp10 >= 0) {
            if (nd <= exp10 + 1) {
                out.append(digits, nd);
                out.append(exp10 + 1 - nd, '0');
                out += ".0";
            } else {
                out.append(digits, exp10 + 1);
                out += '.';
                out.append(digits + exp10 + 1, nd - exp10 - 1);
            }
        } else {
            // 1.5e-04 has exp10 -4, so three zeros follow the point before the digits 15: 0.00015.
            out += "0.";
            out.append(-exp10 - 1, '0');
            out.append(digits, nd);
        }
        return;
    }
    // "1.5e-07" -> "1.5e-7"
    char* e = static_cast<char*>(std::memchr(buf, 'e', r.ptr - buf));
    // Copies the mantissa, the "e" and the sign, which to_chars also writes for a positive
    // exponent. The loop below then skips leading zeros but keeps the last exponent digit.
    out.append(buf, e + 2);
    char* d = e + 2;
    while (d + 1 < r.ptr && *d == '0') ++d;
    out.append(d, r.ptr);
}

std::string doubleText(double x) {
    std::string s;
    appendDouble(s, x);
    return s;
}

namespace {
// Rounds the digit text of |x| (as from to_chars fixed) at `decimals`, ties away.
std::string roundDigits(const char* b, const char* e, int decimals, bool neg) {
    std::string s(b, e);
    const auto dot = s.find('.');
    std::string intPart = dot == std::string::npos ? s : s.substr(0, dot);
    std::string frac = dot == std::string::npos ? std::string() : s.substr(dot + 1);
    // Only the first dropped digit decides, so the text must not have been rounded up to that 5
    // beforehand; fixedText takes care of this. The size test comes first, as frac may have no
    // digit at that place.
    const bool up = static_cast<int>(frac.size()) > decimals && frac[decimals] >= '5';
    frac.resize(decimals, '0');
    std::string digits = intPart + frac;
    // Carries through trailing nines. 9.996 at 2 decimals gives the digits 999 and rounds up: they
    // become 000, then 1000, which is split as 10.00.
    if (up) {
        int i = static_cast<int>(digits.size()) - 1;
        while (i >= 0 && digits[i] == '9') digits[i--] = '0';
        if (i < 0) digits.insert(digits.begin(), '1'); else ++digits[i];
    }
    std::string out;
    // The sign depends on the rounded digits, so -0.004 at 2 decimals is 0.00 and not -0.00.
    const bool zero = digits.find_first_not_of('0') == std::string::npos;
    if (neg && !zero) out += '-';
    // Counted from the end, so a digit gained by the carry falls into the integer part.
    const size_t ip = digits.size() - decimals;
    out.append(digits, 0, ip);
    if (decimals > 0) { out += '.'; out.append(digits, ip, std::string::npos); }
    return out;
}
}  // namespace

// Expands |x| in decimal and lets roundDigits cut the text. A negative `decimals` counts as 0, and
// negative zero loses its sign.
std::string fixedText(double x, int decimals) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x < 0 ? "-Infinity" : "Infinity";
    if (decimals < 0) decimals = 0;
    const double a = std::fabs(x);
    const bool neg = std::signbit(x) && x != 0;
    // A short expansion decides unless the digits after the cut look like a tie.
    char buf[1500];
    // Twenty digits past the cut settle nearly every number, and the long expansion is needed only
    // close to a tie.
    const int shortPrec = decimals + 20;
    auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, shortPrec);
    const char* dot = static_cast<const char*>(std::memchr(buf, '.', r.ptr - buf));
    bool nearTie = false;
    if (dot) {
        std::string_view tail(dot + 1 + decimals, r.ptr - (dot + 1 + decimals));
        // The short expansion is itself rounded, so a value just below a tie could show up as
        // 5000... and go the wrong way. 1.005 at 2 decimals has the tail 4999999999..., is
        // expanded in full and stays 1.00; 0.125 is a true tie and becomes 0.13.
        nearTie = tail.starts_with("5000000000") || tail.starts_with("4999999999");
    }
    if (nearTie) {
        // No double has more than 1074 decimals, so 1100 write its exact value. With up to 309
        // integer digits and the point this still fits buf.
        r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, 1100);
    }
    return roundDigits(buf, r.ptr, decimals, neg);
}

std::int64_t daysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // carry months outside 1..12 into the year
    std::int64_t m0 = m - 1;
    // Floor division, since C++ rounds toward zero. Month 0 has m0 -1 and carry -1, which makes it
    // December of the year before; month 13 becomes January of the next.
    const std::int64_t carry = m0 / 12 - ((m0 % 12 != 0) && (m0 < 0));
    y += carry;
    m0 -= carry * 12;
    const std::int64_t mm = m0 + 1;
    // Years are counted from March, which puts the leap day at the end of the year and keeps the
    // month lengths before it regular.
    y -= mm <= 2;
    // An era is 400 years or 146097 days, after which the calendar repeats. Subtracting 399 makes
    // the division round down for negative years, so yoe stays within 0..399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Days from March 1 to the first of the month: 0 for March, 31 for April, 61 for May.
    const std::int64_t doy = (153 * (mm + (mm > 2 ? -3 : 9)) + 2) / 5;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day count from 0000-03-01 to 1970-01-01, so that date yields 0. The day is
    // added last and unbounded, which lets values past the end of a month run on into the next.
    return era * 146097 + doe - 719468 + (d - 1);
}

// Inverse of daysFromCivil over the same March years and eras. Day 0 gives era 4, doe 135080, yoe
// 369, doy 306 and mp 10, hence January 1, and the year 1969 goes up to 1970.
Civil civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // The corrections take out the leap days before dividing by 365; otherwise days late in a year
    // would land in the following one.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {y + (m <= 2), m, d};
}

namespace {
// Expects v >= 0, because zeros would otherwise precede the minus sign. Numbers wider than `width`
// are written whole.
void pad(std::string& out, std::int64_t v, int width) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    for (int n = static_cast<int>(r.ptr - buf); n < width; ++n) out += '0';
    out.append(buf, r.ptr);
}
// The sign is written apart from the padded magnitude: -5 becomes -000005 and 12345 becomes
// +012345.
void appendYear(std::string& out, std::int64_t y) {
    if (y >= 0 && y <= 9999) { pad(out, y, 4); return; }
    out += y < 0 ? '-' : '+';
    pad(out, y < 0 ? -y : y, 6);
}
}  // namespace

std::string dateText(std::int64_t days) {
    const Civil c = civilFromDays(days);
    std::string out;
    appendYear(out, c.year);
    out += '-';
    pad(out, c.month, 2);
    out += '-';
    pad(out, c.day, 2);
    return out;
}

std::string isoText(std::int64_t micros) {
    const std::int64_t perDay = 86'400'000'000LL;
    // floor division without the product that overflows near the ends of the range
    std::int64_t days = micros / perDay;
    std::int64_t rest = micros % perDay;
    // Times before 1970 leave a negative rest. For -1 it becomes 86399999999 on day -1, so the
    // text is 1969-12-31T23:59:59.999999Z.
    if (rest < 0) {
        rest += perDay;
        --days;
    }
    std::string out = dateText(days);
    out += 'T';
    pad(out, rest / 3'600'000'000LL, 2);
    rest %= 3'600'000'000LL;
    out += ':';
    pad(out, rest / 60'000'000LL, 2);
    rest %= 60'000'000LL;
    out += ':';
    pad(out, rest / 1'000'000, 2);
    rest %= 1'000'000;
    out += '.';
    pad(out, rest / 1000, 3);
    if (rest % 1000) pad(out, rest % 1000, 3);
    out += 'Z';
    return out;
}

namespace {
// Leaves `out` untouched on failure, so a field that is not written keeps its default.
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
bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::optional<IsoParts> parseIso(std::string_view s) {
    IsoParts p;
    size_t i = 0;
    // year
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        const bool neg = s[i] == '-';
        ++i;
        size_t n = 0;
        std::int64_t y = 0;
        // A signed year takes as many as six digits, so before a month without "-" it must be
        // written with all six.
        while (i < s.size() && isDigit(s[i]) && n < 6) { y = y * 10 + (s[i] - '0'); ++i; ++n; }
        if (n < 4) return std::nullopt;
        p.year = neg ? -y : y;
    } else {
        int y;
        if (!digitsAt(s, i, 4, y)) return std::nullopt;
        p.year = y;
        i += 4;
    }
    // Moves i only on success, which lets the optional fields below fall back.
    auto two = [&](int& v) { if (!digitsAt(s, i, 2, v)) return false; i += 2; return true; };
    bool dash = i < s.size() && s[i] == '-';
    if (dash) ++i;
    if (!two(p.month)) return std::nullopt;
    // A "-" after the year demands one after the month; without the first, the second is optional.
    if (dash) { if (i >= s.size() || s[i] != '-') return std::nullopt; ++i; }
    else if (i < s.size() && s[i] == '-') ++i;
    if (!two(p.day)) return std::nullopt;
    // Without a digit after it, a blank is left for the zone, as in "2024-01-05 +02:00".
    if (i < s.size() && (s[i] == 'T' || s[i] == 't' || s[i] == ' ') && i + 1 < s.size() && isDigit(s[i + 1])) {
        ++i;
        p.hasTime = true;
        if (!two(p.hour)) return std::nullopt;
        // When no minutes or seconds follow, i returns to before the ":", and a dangling colon
        // then fails the check for leftover text.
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
                    // Digits past the sixth are read but dropped, and short fractions are scaled
                    // up: ".5" is 500000, ".1234567" is 123456.
                    while (i < s.size() && isDigit(s[i])) {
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
    // The day is held against 31 whatever the month, so 2023-02-30 passes and daysFromCivil counts
    // it as March 2. Second 60 is refused.
    if (p.month < 1 || p.month > 12 || p.day < 1 || p.day > 31 || p.hour > 24 || p.minute > 59 || p.second > 59)
        return std::nullopt;
    // Hour 24 may only mean the midnight that ends the day.
    if (p.hour == 24 && (p.minute || p.second || p.fractionMicros)) return std::nullopt;
    return p;
}

std::optional<std::int64_t> utcMicros(const IsoParts& p, bool withFraction) {
    const std::int64_t days = daysFromCivil(p.year, p.month, p.day);
    // +-8.64e15 ms is +-1e8 days
    if (days > 100'000'001 || days < -100'000'001) return std::nullopt;
    std::int64_t us = days * 86'400'000'000LL + (p.hour * 3600LL + p.minute * 60LL + p.second) * 1'000'000LL;
    if (withFraction) us += p.fractionMicros;
    // A written offset is taken off to reach UTC: 12:00+02:00 is 10:00. Without a zone the fields
    // count as UTC already.
    if (p.zoneMinutes) us -= *p.zoneMinutes * 60'000'000LL;
    if (us > 8'640'000'000'000'000'000LL || us < -8'640'000'000'000'000'000LL) return std::nullopt;
    return us;
}

// Encodes c without a check, so callers must pass a valid code point. U+20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) out += static_cast<char>(c);
    else if (c < 0x800) { out += static_cast<char>(0xC0 | (c >> 6)); out += static_cast<char>(0x80 | (c & 0x3F)); }
    else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string utf8Valid(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) { out += static_cast<char>(c); ++i; continue; }
        int len = 0;
        char32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
        // Stray continuation bytes and C0, C1 and F5..FF can start no sequence; each is replaced
        // singly.
        if (len == 0) { out += "\xEF\xBF\xBD"; ++i; continue; }
        int k = 1;
        for (; k < len && i + k < n; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) break;
            // reject overlong forms, surrogates and values above U+10FFFF early
            if (k == 1) {
                if (c == 0xE0 && cc < 0xA0) break;
                if (c == 0xED && cc > 0x9F) break;
                if (c == 0xF0 && cc < 0x90) break;
                if (c == 0xF4 && cc > 0x8F) break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The good start of a broken sequence becomes one U+FFFD, and reading resumes at the byte
        // that broke it: E2 82 41 gives U+FFFD and "A". k is at least 1, so the loop advances.
        if (k < len) { out += "\xEF\xBF\xBD"; i += k; continue; }
        out.append(s.data() + i, len);
        i += len;
    }
    return out;
}

// Returns a view into the caller's bytes, valid only as long as they are.
std::string_view trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Changes ASCII letters only, whatever the locale, so UTF-8 sequences pass through intact; lower
// does the same.
std::string upper(std::string_view s) {
    std::string o(s);
    for (char& c : o) if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return o;
}

std::string lower(std::string_view s) {
    std::string o(s);
    for (char& c : o) if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return o;
}

}  // namespace bq::data::detail
