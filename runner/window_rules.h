#pragma once
// Rules shared by the Linux runner and the Win32 module: where the window
// opens and how a UTF-16 argument becomes UTF-8. No Qt and no Windows here,
// so both builds compile this one file.
#include <string>

namespace bq::runner {

// A rectangle in physical pixels; width or height 0 is an empty area (a
// failed work-area query).
struct PixelRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// The window's origin and outer size in logical units (1 unit = 1 pixel at 96 DPI).
struct WindowPlacement {
    int x = 10;
    int y = 10;
    int width = 1440;
    int height = 900;
    bool operator==(const WindowPlacement&) const = default;
};

// 1440 x 900 centred on a large enough work area, the whole work area when it
// is smaller (then from the area's edge in that dimension); any other origin
// that would not be above 0 becomes 10.
WindowPlacement windowPlacement(PixelRect workArea, double dpi);

// Longest argument handed on, in UTF-16 code units; a longer one is cut.
inline constexpr int kMaxArgumentUnits = 0x7FFF;

// The UTF-8 form of a NUL-terminated UTF-16 text, cut at kMaxArgumentUnits
// units. Null, empty, or holding an unpaired surrogate (also one made by the
// cut): "".
std::string utf16ToUtf8(const char16_t* text);

}  // namespace bq::runner
