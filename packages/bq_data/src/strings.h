#pragma once
// Small text helpers of the data files (ASCII white space and letter case),
// and the shortest double text appended in place.
#include <bq_core/number_text.h>

#include <string>
#include <string_view>

namespace bq::data::detail {

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

inline std::string_view trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

inline std::string upper(std::string_view s) {
    std::string o(s);
    for (char& c : o)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return o;
}

inline std::string lower(std::string_view s) {
    std::string o(s);
    for (char& c : o)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return o;
}

inline void appendDouble(std::string& out, double x) {
    char buf[40];
    out.append(buf, bq_core::writeDoubleText(buf, x));
}

}  // namespace bq::data::detail
