#include "window_rules.h"

namespace bq::runner {

WindowPlacement windowPlacement(PixelRect workArea, double dpi) {
    const double s = (dpi > 0 ? dpi : 96.0) / 96.0;
    const int w = static_cast<int>(workArea.width / s);
    const int h = static_cast<int>(workArea.height / s);
    WindowPlacement p;
    p.width = (w >= 1 && w <= 1439) ? w : 1440;
    p.height = (h >= 1 && h <= 899) ? h : 900;
    // Integer division rounds toward zero, as the work area's own arithmetic does.
    const int left = workArea.left + (workArea.width - static_cast<int>(p.width * s)) / 2;
    const int top = workArea.top + (workArea.height - static_cast<int>(p.height * s)) / 2;
    // A window that fills the work area in a dimension starts at the area's
    // edge there: at 10 it would hang 10 units past the far edge (the status
    // bar and the scroll bars of a laptop screen cut off).
    const bool fillsWidth = workArea.width > 0 && left == workArea.left;
    const bool fillsHeight = workArea.height > 0 && top == workArea.top;
    p.x = fillsWidth ? static_cast<int>(workArea.left / s) : left > 0 ? static_cast<int>(left / s) : 10;
    p.y = fillsHeight ? static_cast<int>(workArea.top / s) : top > 0 ? static_cast<int>(top / s) : 10;
    return p;
}

std::string utf16ToUtf8(const char16_t* text) {
    if (!text) return {};
    int n = 0;
    while (n < kMaxArgumentUnits && text[n] != 0) ++n;
    std::string out;
    out.reserve(static_cast<size_t>(n) * 3);
    for (int i = 0; i < n; ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= n || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return {};
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return {};
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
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
    return out;
}

}  // namespace bq::runner
