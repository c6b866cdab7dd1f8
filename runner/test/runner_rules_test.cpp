// The rules both runners share: where the window opens and how an argument
// becomes UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "window_rules.h"

using bq::runner::PixelRect;
using bq::runner::utf16ToUtf8;
using bq::runner::WindowPlacement;
using bq::runner::windowPlacement;

// Rows are filled in member order. The area is in physical pixels but the expected placement is in
// logical units, so the two only compare directly at 96 DPI.
struct PlacementCase {
    const char* name;
    PixelRect area;
    double dpi;
    WindowPlacement expected;
};

// At 144 DPI the scale is 1.5: 1040 / 1.5 is cut to 693 units, which cover 1039 pixels. The odd
// pixel halves to 0, so the top still equals the area's edge and the height counts as filled.
TEST(RunnerRules, WindowPlacementTable) {
    const PlacementCase cases[] = {
        {"large area centres 1440 x 900", {0, 0, 1920, 1040}, 96, {240, 70, 1440, 900}},
        {"at 144 DPI the logical area is smaller and filled from its edge", {0, 0, 1920, 1040}, 144, {0, 0, 1280, 693}},
        {"a smaller area is filled from its edge", {0, 0, 1366, 728}, 96, {0, 0, 1366, 728}},
        {"a laptop's 1280 x 760 is filled, nothing past its edges", {0, 0, 1280, 760}, 96, {0, 0, 1280, 760}},
        {"a filled area below a top panel starts below it", {0, 32, 1366, 736}, 96, {0, 32, 1366, 736}},
        {"a filled area at 125 % within a pixel", {0, 0, 1366, 728}, 120, {0, 0, 1092, 582}},
        {"an empty area gives the default", {0, 0, 0, 0}, 96, {10, 10, 1440, 900}},
        {"an area offset by a taskbar keeps its offset", {0, 40, 1920, 1040}, 96, {240, 110, 1440, 900}},
        {"one dimension small, the other large", {0, 0, 2560, 800}, 96, {560, 0, 1440, 800}},
        {"a secondary monitor on the left: negative origin becomes 10", {-1920, 0, 1920, 1080}, 96, {10, 90, 1440, 900}},
    };
    for (const auto& c : cases) {
        const WindowPlacement p = windowPlacement(c.area, c.dpi);
        // A failed EXPECT_EQ does not end the test, so the remaining rows still run; the row's
        // name tells which one failed.
        EXPECT_EQ(p, c.expected) << c.name << ": got " << p.x << "," << p.y << " " << p.width << "x" << p.height;
    }
}

TEST(RunnerRules, ArgumentTexts) {
    struct Case {
        const char* name;
        std::u16string text;
        std::string expected;
    };
    const Case cases[] = {
        {"text with a space stays one argument", u"a b", "a b"},
        {"empty stays empty", u"", ""},
        {"two- three- and four-byte forms", u"\u00e9\u20ac\U0001F600", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"a high surrogate alone", std::u16string{u'a', char16_t(0xD83D), u'z'}, ""},
        {"a low surrogate alone", std::u16string{u'a', char16_t(0xDE00)}, ""},
        {"a high surrogate at the end", std::u16string{u'a', u'b', char16_t(0xD83D)}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(utf16ToUtf8(c.text.c_str()), c.expected) << c.name;
    // Null stands outside the table because a std::u16string cannot hold it.
    EXPECT_EQ(utf16ToUtf8(nullptr), "");
}

TEST(RunnerRules, ArgumentCutAt32767Units) {
    const std::u16string longText(32768, u'x');
    EXPECT_EQ(utf16ToUtf8(longText.c_str()), std::string(32767, 'x'));
    // Exactly at the limit nothing is lost, which pins the cut to 32767 and not one less.
    const std::u16string exact(32767, u'y');
    EXPECT_EQ(utf16ToUtf8(exact.c_str()).size(), 32767u);
    // A cut inside a surrogate pair leaves a high surrogate alone.
    std::u16string pairAtCut(32768, u'x');
    // Index 32766 is the last unit kept and 32767 the first one dropped, so the result is empty
    // and not 32766 letters.
    pairAtCut[32766] = char16_t(0xD83D);  // U+1F600 across the cut
    pairAtCut[32767] = char16_t(0xDE00);
    EXPECT_EQ(utf16ToUtf8(pairAtCut.c_str()), "");
}
