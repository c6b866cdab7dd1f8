#include "number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace bq_core {
namespace {

// Large enough for the exact fixed expansion of any double: at most 309
// integer digits or 1074 fractional digits, plus the point.
constexpr int kExactBuf = 1400;

std::size_t writeSpecial(char* out, double x) {
    const char* s = std::isnan(x) ? "NaN" : (x < 0 ? "-Infinity" : "Infinity");
    const std::size_t n = std::strlen(s);
    std::memcpy(out, s, n);
    return n;
}

std::string specialText(double x) {
    char buf[16];
    return std::string(buf, writeSpecial(buf, x));
}

// Count of binary fractional digits of a finite |x|: the k for which
// x = odd * 2^-k. Zero or negative for whole numbers.
int binaryFractionDigits(double ax) {
    if (ax == 0) return 0;
    int e = 0;
    const double m = std::frexp(ax, &e);  // ax = m * 2^e, 0.5 <= m < 1
    auto mant = static_cast<std::uint64_t>(std::ldexp(m, 53));
    const int tz = __builtin_ctzll(mant);
    return 53 - e - tz;
}

// Adds one unit in the last digit of a run of decimal digits that may contain
// one '.'; returns true when the carry ran out of the front (all nines).
bool incrementDigits(char* first, char* last) {
    for (char* p = last; p != first;) {
        --p;
        if (*p == '.') continue;
        if (*p == '9') {
            *p = '0';
        } else {
            ++*p;
            return false;
        }
    }
    return true;
}

bool allZero(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == '0' || c == '.'; });
}

// Exact significant digits of a finite, non-zero |x| with the decimal
// exponent of the first digit: x = 0.d1d2d3... * 10^(exp10 + 1).
struct ExactDigits {
    char digits[kExactBuf];
    int count = 0;
    int exp10 = 0;
};

void exactDigits(double ax, ExactDigits& out) {
    char buf[kExactBuf];
    const int k = std::max(0, binaryFractionDigits(ax));
    auto r = std::to_chars(buf, buf + sizeof buf, ax, std::chars_format::fixed, k);
    const char* end = r.ptr;
    const char* point = std::find(static_cast<const char*>(buf), end, '.');
    const int intLen = static_cast<int>(point - buf);
    int n = 0;
    int firstPos = -1;  // position of the first non-zero digit, counted over all digits
    int pos = 0;
    for (const char* p = buf; p != end; ++p) {
        if (*p == '.') continue;
        if (firstPos < 0 && *p != '0') firstPos = pos;
        if (firstPos >= 0) out.digits[n++] = *p;
        ++pos;
    }
    // Drop trailing zeros: they carry no information.
    while (n > 1 && out.digits[n - 1] == '0') --n;
    out.count = n;
    out.exp10 = intLen - 1 - firstPos;
}

// Rounds exact digits to n significant digits (ties away from zero on the
// magnitude), padding with zeros; may move exp10 on a carry.
void roundSignificant(ExactDigits& d, int n) {
    if (d.count > n) {
        const bool up = d.digits[n] >= '5';
        d.count = n;
        if (up && incrementDigits(d.digits, d.digits + n)) {
            d.digits[0] = '1';
            std::fill(d.digits + 1, d.digits + n, '0');
            d.exp10 += 1;
        }
    }
    while (d.count < n) d.digits[d.count++] = '0';
}

void appendExponent(std::string& s, int e) {
    s += 'e';
    s += e < 0 ? '-' : '+';
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, e < 0 ? -e : e);
    s.append(buf, r.ptr);
}

bool wantsMinus(double x, bool textIsZero, MinusSign minus) {
    if (!(x < 0)) return false;
    return minus == MinusSign::WhenNegative || !textIsZero;
}

}  // namespace

std::size_t writeDoubleText(char* out, double x, bool bare) {
    if (!std::isfinite(x)) return writeSpecial(out, x);
    char* o = out;
    if (std::signbit(x)) {
        *o++ = '-';
        x = -x;
    }
    if (x == 0) {
        *o++ = '0';
        if (!bare) {
            *o++ = '.';
            *o++ = '0';
        }
        return static_cast<std::size_t>(o - out);
    }
    // Shortest round-trip digits in scientific form: d[.ddd]e(+|-)XX.
    char sci[32];
    auto r = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific);
    const char* e = std::find(sci, r.ptr, 'e');
    char digits[20];
    int n = 0;
    for (const char* p = sci; p != e; ++p)
        if (*p != '.') digits[n++] = *p;
    int exp10 = 0;
    const char* ep = e + 1;
    if (*ep == '+') ++ep;
    std::from_chars(ep, r.ptr, exp10);

    if (exp10 >= -6 && exp10 < 21) {
        if (exp10 >= 0) {
            const int intDigits = exp10 + 1;
            for (int i = 0; i < intDigits; ++i) *o++ = i < n ? digits[i] : '0';
            if (n > intDigits) {
                *o++ = '.';
                for (int i = intDigits; i < n; ++i) *o++ = digits[i];
            } else if (!bare) {
                *o++ = '.';
                *o++ = '0';
            }
        } else {
            *o++ = '0';
            *o++ = '.';
            for (int i = 0; i < -exp10 - 1; ++i) *o++ = '0';
            for (int i = 0; i < n; ++i) *o++ = digits[i];
        }
    } else {
        *o++ = digits[0];
        if (n > 1) {
            *o++ = '.';
            for (int i = 1; i < n; ++i) *o++ = digits[i];
        }
        *o++ = 'e';
        *o++ = exp10 < 0 ? '-' : '+';
        auto er = std::to_chars(o, o + 8, exp10 < 0 ? -exp10 : exp10);
        o = er.ptr;
    }
    return static_cast<std::size_t>(o - out);
}

std::string doubleText(double x) {
    char buf[40];
    return std::string(buf, writeDoubleText(buf, x, false));
}

std::string doubleTextBare(double x) {
    char buf[40];
    return std::string(buf, writeDoubleText(buf, x, true));
}

std::string fixedText(double x, int decimals, MinusSign minus) {
    if (!std::isfinite(x)) return specialText(x);
    decimals = std::clamp(decimals, 0, 400);
    const double ax = std::fabs(x);
    const int k = binaryFractionDigits(ax);
    // Digits: up to 309 integer digits, the point and up to 401 decimals.
    char buf[kExactBuf];
    char* body = buf + 1;  // one spare byte in front for a carry out of the top
    char* end;
    if (k == decimals + 1) {
        // The exact value lies halfway between two texts: its last digit is a
        // 5 one place beyond the kept ones. Round away from zero.
        auto r = std::to_chars(body, buf + sizeof buf, ax, std::chars_format::fixed, decimals + 1);
        end = r.ptr - 1;
        if (end[-1] == '.') --end;  // decimals == 0: drop the point as well
        if (incrementDigits(body, end)) *--body = '1';
    } else {
        // Either exact at this count of decimals, or not a tie: the correctly
        // rounded text of to_chars is the answer.
        auto r = std::to_chars(body, buf + sizeof buf, ax, std::chars_format::fixed, decimals);
        end = r.ptr;
    }
    const std::string_view digits(body, static_cast<std::size_t>(end - body));
    std::string s;
    s.reserve(digits.size() + 1);
    if (wantsMinus(x, allZero(digits), minus)) s += '-';
    s += digits;
    return s;
}

std::string exponentialText(double x, int decimals, MinusSign minus) {
    if (!std::isfinite(x)) return specialText(x);
    decimals = std::clamp(decimals, 0, 400);
    std::string s;
    if (wantsMinus(x, false, minus)) s += '-';
    if (x == 0) {
        s += '0';
        if (decimals > 0) {
            s += '.';
            s.append(static_cast<std::size_t>(decimals), '0');
        }
        s += "e+0";
        return s;
    }
    ExactDigits d;
    exactDigits(std::fabs(x), d);
    roundSignificant(d, decimals + 1);
    s += d.digits[0];
    if (decimals > 0) {
        s += '.';
        s.append(d.digits + 1, static_cast<std::size_t>(decimals));
    }
    appendExponent(s, d.exp10);
    return s;
}

std::string precisionText(double x, int significant, MinusSign minus) {
    if (!std::isfinite(x)) return specialText(x);
    significant = std::clamp(significant, 1, 400);
    if (x == 0) return fixedText(0.0, significant - 1);
    ExactDigits d;
    exactDigits(std::fabs(x), d);
    roundSignificant(d, significant);
    const int e = d.exp10;
    if (e < -6 || e >= significant) return exponentialText(x, significant - 1, minus);
    std::string s;
    if (wantsMinus(x, false, minus)) s += '-';
    if (e >= 0) {
        s.append(d.digits, static_cast<std::size_t>(e + 1));
        if (significant > e + 1) {
            s += '.';
            s.append(d.digits + e + 1, static_cast<std::size_t>(significant - e - 1));
        }
    } else {
        s += "0.";
        s.append(static_cast<std::size_t>(-e - 1), '0');
        s.append(d.digits, static_cast<std::size_t>(significant));
    }
    return s;
}

std::string groupDigits(std::string_view text) {
    std::size_t start = 0;
    if (start < text.size() && (text[start] == '-' || text[start] == '+')) ++start;
    std::size_t stop = start;
    while (stop < text.size() && text[stop] >= '0' && text[stop] <= '9') ++stop;
    const std::size_t run = stop - start;
    if (run <= 3) return std::string(text);
    std::string s;
    s.reserve(text.size() + run / 3);
    s.append(text.substr(0, start));
    for (std::size_t i = 0; i < run; ++i) {
        if (i > 0 && (run - i) % 3 == 0) s += ',';
        s += text[start + i];
    }
    s.append(text.substr(stop));
    return s;
}

std::string groupedInt(std::int64_t value) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return groupDigits(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

std::string groupedFixed(double x, int decimals, MinusSign minus) {
    return groupDigits(fixedText(x, decimals, minus));
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimmed(std::string_view t, bool allowSpaces) {
    if (!allowSpaces) return t;
    while (!t.empty() && isBlank(t.front())) t.remove_prefix(1);
    while (!t.empty() && isBlank(t.back())) t.remove_suffix(1);
    return t;
}

}  // namespace

std::optional<double> parseDouble(std::string_view text, const ParseNumberOptions& options) {
    std::string_view t = trimmed(text, options.allowSpaces);
    bool negative = false;
    std::string_view body = t;
    if (!body.empty() && (body[0] == '-' || (body[0] == '+' && options.allowPlus))) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (options.allowSpecial) {
        if (body == "Infinity")
            return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        if (body == "NaN" && body.size() == t.size()) return std::numeric_limits<double>::quiet_NaN();
    }
    // Validate [digits][.digits][(e|E)[sign]digits] and note the magnitude.
    std::size_t i = 0;
    const std::size_t n = body.size();
    std::size_t intDigits = 0, intLeadingZeros = 0;
    bool seenNonZero = false;
    while (i < n && isDigit(body[i])) {
        if (body[i] != '0') seenNonZero = true;
        if (!seenNonZero) ++intLeadingZeros;
        ++intDigits;
        ++i;
    }
    std::size_t fracDigits = 0, fracLeadingZeros = 0;
    bool point = false;
    if (i < n && body[i] == '.') {
        point = true;
        ++i;
        while (i < n && isDigit(body[i])) {
            if (body[i] != '0') seenNonZero = true;
            if (!seenNonZero) ++fracLeadingZeros;
            ++fracDigits;
            ++i;
        }
    }
    if (intDigits == 0 && fracDigits == 0) return std::nullopt;
    if (point && (intDigits == 0 || fracDigits == 0) && !options.allowBarePoint) return std::nullopt;
    std::int64_t exp = 0;
    if (i < n && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        bool expNeg = false;
        if (i < n && (body[i] == '+' || body[i] == '-')) expNeg = body[i++] == '-';
        std::size_t expDigits = 0;
        while (i < n && isDigit(body[i])) {
            if (exp < 100000000) exp = exp * 10 + (body[i] - '0');
            ++expDigits;
            ++i;
        }
        if (expDigits == 0) return std::nullopt;
        if (expNeg) exp = -exp;
    }
    if (i != n) return std::nullopt;

    double value = 0;
    auto r = std::from_chars(body.data(), body.data() + n, value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Decimal exponent of the first significant digit decides between
        // overflow and underflow.
        std::int64_t mag = intDigits > intLeadingZeros
                               ? static_cast<std::int64_t>(intDigits - intLeadingZeros) - 1 + exp
                               : -static_cast<std::int64_t>(fracLeadingZeros) - 1 + exp;
        if (mag >= 0) return std::nullopt;
        value = 0;
    } else if (r.ec != std::errc() || r.ptr != body.data() + n) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<std::int64_t> parseInt(std::string_view text, const ParseNumberOptions& options) {
    std::string_view t = trimmed(text, options.allowSpaces);
    if (!t.empty() && t[0] == '+' && options.allowPlus) {
        t.remove_prefix(1);
        if (!t.empty() && t[0] == '-') return std::nullopt;
    }
    if (t.empty()) return std::nullopt;
    std::int64_t v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    return v;
}

}  // namespace bq_core
