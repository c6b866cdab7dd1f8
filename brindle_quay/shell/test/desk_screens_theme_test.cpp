// The desktop theme's number texts, tone words and small views, painted
// offscreen.
#include <bq_shell/desk_theme.h>

#include <bq_testing/render_check.h>

#include <QImage>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace bq::desktop;

namespace {
// Pixels of an image close to a colour.
int countNear(const QImage& img, const QColor& c, int tol = 10) {
    // The tolerance holds for red, green and blue separately and includes its end value: with tol
    // 10 a red of 100 matches 90 to 110. Alpha is not compared.
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor p = img.pixelColor(x, y);
            if (std::abs(p.red() - c.red()) <= tol && std::abs(p.green() - c.green()) <= tol &&
                std::abs(p.blue() - c.blue()) <= tol)
                ++n;
        }
    return n;
}
}  // namespace

TEST(DeskTheme, NumberTexts) {
    struct IntCase {
        std::int64_t v;
        const char* text;
    };
    for (const IntCase& c : {IntCase{0, "0"}, {999, "999"}, {1234567, "1,234,567"}, {-1234, "-1,234"}})
        EXPECT_EQ(fmtInt(c.v), c.text) << c.v;

    struct NumCase {
        std::optional<double> v;
        int digits;
        const char* text;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The text turns to exponent form between 9999999.0 and 12345678.0, and there digits counts
    // significant places, at least one: 2 gives "1.2e+7" and 0 gives "1e+7". Halves round away
    // from zero, so 0.125 becomes "0.13" and 668.5 becomes "669", where rounding to even would
    // give 0.12 and 668. Missing and non-finite values give no text.
    for (const NumCase& c : {NumCase{0.0, 2, "0.00"},
                             {0.5, 2, "0.50"},
                             {-3.0, 2, "-3.00"},
                             {12345678.0, 2, "1.2e+7"},
                             {0.00001234, 4, "1.234e-5"},
                             {0.0001, 2, "0.00"},
                             {9999999.0, 1, "9999999.0"},
                             {0.125, 2, "0.13"},
                             {439.4, 0, "439"},
                             {668.5, 0, "669"},
                             {12345678.0, 0, "1e+7"},
                             {nan, 2, ""},
                             {std::numeric_limits<double>::infinity(), 2, ""},
                             {std::nullopt, 2, ""}})
        EXPECT_EQ(fmtNum(c.v, c.digits), c.text) << (c.v ? *c.v : -1) << " " << c.digits;

    // The value is a fraction: 0.1234 times 100, with two decimals by default.
    EXPECT_EQ(fmtPct(0.1234), "12.34%");
    EXPECT_EQ(fmtPct(0.5, 1), "50.0%");
    EXPECT_EQ(fmtPct(std::nullopt), "");
    EXPECT_EQ(fmtPct(nan), "");
}

TEST(DeskTheme, ToneWordsAndButtonKinds) {
    EXPECT_EQ(noteTone("ok"), BqTone::ok);
    // The same word "acc" is neutral in a note but accent in a badge.
    EXPECT_EQ(noteTone("acc"), BqTone::neutral);
    EXPECT_EQ(badgeTone("acc"), BqTone::accent);
    EXPECT_EQ(badgeTone("nonsense"), BqTone::neutral);
    Badge2 acc("running", "acc");
    EXPECT_EQ(acc.tone(), BqTone::accent);
    EXPECT_TRUE(acc.dotted());
    Badge2 plain("x", "");
    EXPECT_EQ(plain.tone(), BqTone::neutral);
    EXPECT_FALSE(plain.dotted());
    Badge2 unknown("x", "zzz");
    // The dot depends on whether a word was given, not on its being known.
    EXPECT_TRUE(unknown.dotted());

    // primary wins when both flags are set.
    EXPECT_EQ(Btn("a", [] {}, {.primary = true, .danger = true}).kind(), BqButtonKind::primary);
    EXPECT_EQ(Btn("a", [] {}, {.danger = true}).kind(), BqButtonKind::danger);
    EXPECT_EQ(Btn("a", [] {}).kind(), BqButtonKind::secondary);
    EXPECT_FALSE(Btn("a", nullptr).isActive());
}

TEST(DeskTheme, TextStylesScaleTheTokens) {
    const T& t = T::dark();
    // Sizes are scaled down from the nominal one: 10 × 0.96 = 9.6 for normal text and 10 × 0.92 =
    // 9.2 for mono.
    EXPECT_NEAR(t.text(10).size, 9.6, 1e-9);
    EXPECT_NEAR(t.text(10, {.mono = true}).size, 9.2, 1e-9);
    EXPECT_NEAR(t.text(10).height, 1.35, 1e-9);
    EXPECT_EQ(t.text(12, {.w = 600}).weight, 600);
    EXPECT_EQ(t.text(12).color, BqTokens::dark().ink);
    EXPECT_EQ(t.line2(), BqTokens::dark().border);
    EXPECT_EQ(t.ink2(), BqTokens::dark().ink2);
    QWidget light;
    BqTokens::setScope(&light, &BqTokens::light());
    // Compares addresses, so a copy of the light theme with equal values would not do.
    EXPECT_EQ(&T::of(&light), &T::light());
}

TEST(DeskTheme, StatAndCardPaint) {
    const BqTokens& k = BqTokens::dark();
    Stat stat("Rows", "12,480");
    EXPECT_GE(stat.sizeHint().width(), 96);
    const QImage s = bq::testing::renderWidget(stat, stat.sizeHint());
    // The input colour fills the box; the value is drawn in ink.
    EXPECT_GT(countNear(s, k.input, 3), s.width() * s.height() / 2);
    // The tolerance is wide because the smoothed edges of the glyphs blend ink with the box
    // colour.
    EXPECT_GT(countNear(s, k.ink, 60), 5);

    auto* body = new QWidget;
    body->setFixedHeight(40);
    auto* trailing = new Badge2("ok", "ok");
    CardBox card(body, {.title = "This machine", .note = "A note line.", .trailing = trailing});
    const QImage c = bq::testing::renderWidget(card, QSize(360, 140));
    // Title bar in the hover colour at the top, surface below, a border line.
    EXPECT_EQ(c.pixelColor(180, 10), k.hover);
    EXPECT_EQ(c.pixelColor(180, 120), k.surface);
    EXPECT_EQ(c.pixelColor(180, 28), k.line);
    // The badge's position is known only after the card has been laid out for the render above.
    EXPECT_GT(trailing->geometry().left(), 250);
    EXPECT_EQ(card.title(), "This machine");
}
