/*
 * Checks the kit's display widgets: the texts they show, the copy button's reset, the stacking and
 * expiry of toasts, and the height of code blocks. Two tests then render a sheet of these widgets
 * in the dark and light themes and compare it with a control image. Timings and theme are global,
 * so the fixture saves the timings before a test shortens them and restores both afterwards. Tests
 * that depend on time set their delays first, then trigger the widget and poll until its state
 * changes.
 */
#include <bq_design_system/display.h>
#include <bq_design_system/fonts.h>
#include <bq_design_system/theme.h>
#include <bq_design_system/tokens.h>
#include <bq_design_system/ui_scale.h>
#include <bq_testing/render_check.h>

#include "sheet_util.h"
#include <bq_testing/wait.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <cmath>
#include "kit_test_support.h"

namespace {

using namespace bq::kit_test;

class Display : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(bq::loadFonts(), QString());
        saved = bqKitTimings();
    }
    void TearDown() override {
        bqKitTimings() = saved;
        bqApplyTheme(BqTokens::dark());
    }
    // A copy, not a reference, since the tests write into the shared timings directly.
    BqKitTimings saved;
};

TEST_F(Display, UpperCaseTexts) {
    // The chip is given mixed case and does the conversion itself.
    EXPECT_EQ(BqEnvChip(QStringLiteral("Paper"), BqTone::warn).shownText(), QStringLiteral("PAPER"));
}

TEST_F(Display, KeyValueTexts) {
    // A missing value, be it monostate or an invalid QVariant, shows as an em dash, so a row is
    // never blank. Numbers use their short form: 0.1 must not show its binary rounding digits.
    EXPECT_EQ(BqKeyValues::valueText(std::monostate{}), QStringLiteral("\u2014"));
    EXPECT_EQ(BqKeyValues::valueText(QStringLiteral("abc")), QStringLiteral("abc"));
    EXPECT_EQ(BqKeyValues::valueText(QVariant(42)), QStringLiteral("42"));
    EXPECT_EQ(BqKeyValues::valueText(QVariant(0.1)), QStringLiteral("0.1"));
    EXPECT_EQ(BqKeyValues::valueText(QVariant()), QStringLiteral("\u2014"));
}

TEST_F(Display, CopyButtonCopiesAndResets) {
    // Set before the press, so that the timer started by it uses the short delay.
    bqKitTimings().copyResetMs = 60;
    QWidget host;
    host.setAttribute(Qt::WA_DontShowOnScreen);
    auto* b = new BqCopyButton(QStringLiteral("curl -s x"), QStringLiteral("Copy"), &host);
    host.show();
    b->activate();
    // Copying and the changed look are immediate; only the way back needs the event loop.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("curl -s x"));
    EXPECT_TRUE(b->copied());
    EXPECT_EQ(b->tooltip(), QStringLiteral("Copied"));
    EXPECT_TRUE(bq::testing::waitFor([&] { return !b->copied(); }, 2000));
    EXPECT_EQ(b->tooltip(), QStringLiteral("Copy"));
}

TEST_F(Display, CopyButtonFirstTimerTurnsTheLookBack) {
    bqKitTimings().copyResetMs = 200;
    QWidget host;
    host.setAttribute(Qt::WA_DontShowOnScreen);
    auto* b = new BqCopyButton(QStringLiteral("x"), QStringLiteral("Copy"), &host);
    host.show();
    QElapsedTimer clock;
    // Started before the first press, so the elapsed time includes the whole first delay.
    clock.start();
    b->activate();
    ASSERT_TRUE(bq::testing::waitFor([&] { return clock.elapsed() >= 100; }, 2000));
    b->activate();  // a second press does not extend the first
    ASSERT_TRUE(bq::testing::waitFor([&] { return !b->copied(); }, 2000));
    // The first timer ends after about 200 ms. Had the second press, made at 100 ms or later,
    // restarted it, the reset could not come before 300 ms, so a bound of 290 tells the two apart.
    EXPECT_LT(clock.elapsed(), 290);
}

TEST_F(Display, ToastsStackWithoutOverlapAndLeaveOnTime) {
    bqKitTimings().toastMs = 80;
    // far apart, so that a loaded machine cannot let both kinds expire between two polls
    bqKitTimings().toastBadMs = 1500;
    QWidget window;
    window.resize(800, 600);
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    bqToast(&window, QStringLiteral("Saved"), BqTone::ok);
    bqToast(&window, QStringLiteral("Upload failed: the server did not answer"), BqTone::bad);
    bqToast(&window, QStringLiteral("Copied"));
    auto toasts = bqToasts(&window);
    ASSERT_EQ(toasts.size(), 3u);
    for (size_t i = 0; i < toasts.size(); ++i) {
        // QRect::right() is x + width - 1, so a margin of 20 in an 800 wide window gives 779. The
        // bottom edge follows the same rule: 600 - 20 - 1 = 579.
        EXPECT_EQ(toasts[i]->geometry().right(), 800 - 20 - 1);
        // Starting at i + 1 compares each pair once and no toast with itself.
        for (size_t j = i + 1; j < toasts.size(); ++j)
            EXPECT_FALSE(toasts[i]->geometry().intersects(toasts[j]->geometry()));
    }
    // The newest toast sits lowest, and the older ones are pushed up.
    EXPECT_EQ(toasts.back()->geometry().bottom(), 600 - 20 - 1);
    // The two short ones leave first; the bad one stays and moves down.
    ASSERT_TRUE(bq::testing::waitFor([&] { return bqToasts(&window).size() == 1; }, 3000));
    QWidget* bad = bqToasts(&window).front();
    // The survivor must be the same widget, not a new one with the same text.
    EXPECT_EQ(bad, toasts[1]);
    // It was above the third toast before and now takes the lowest place.
    EXPECT_EQ(bad->geometry().bottom(), 600 - 20 - 1);
    ASSERT_TRUE(bq::testing::waitFor([&] { return bqToasts(&window).empty(); }, 5000));
    // A null window must be tolerated; the call only has to return.
    bqToast(nullptr, QStringLiteral("nowhere"));
}

QImage displaySheet(bool dark) {
    // Theme first, then the widgets, as they have to be painted with the tokens used for the
    // background here.
    bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
    const BqTokens& t = dark ? BqTokens::dark() : BqTokens::light();
    QImage out(QSize(520, 330), QImage::Format_ARGB32_Premultiplied);
    out.fill(t.surface);
    QPainter p(&out);
    auto put = [&](QWidget& w, QSize size, QPoint at) { putOnSheet(p, w, size, at, t.surface); };
    int x = 8;
    for (BqTone tone : {BqTone::neutral, BqTone::accent, BqTone::ok, BqTone::warn, BqTone::bad}) {
        // The third argument is false for the neutral tone and true for the others, so the sheet
        // covers both forms of the badge.
        BqBadge b(QStringLiteral("Filled"), tone, tone != BqTone::neutral);
        put(b, b.sizeHint(), QPoint(x, 8));
        BqStatusDot d(tone);
        put(d, d.sizeHint(), QPoint(x, 32));
        BqLiveDot l(tone);
        // A fixed phase keeps the picture independent of when it is painted.
        l.setPhase(0.5);
        put(l, l.sizeHint(), QPoint(x + 20, 34));
        // Five tones at steps of 70 start at 8 and end with the column at 288, clear of the chip
        // at 370.
        x += 70;
    }
    {
        BqEnvChip chip(QStringLiteral("Paper"), BqTone::warn);
        put(chip, chip.sizeHint(), QPoint(370, 8));
        BqKbd k(QStringLiteral("Ctrl K"));
        put(k, k.sizeHint(), QPoint(370, 32));
        BqToolLabel tl(QStringLiteral("Expiry"));
        put(tl, tl.sizeHint(), QPoint(430, 34));
        BqBarDivider div;
        put(div, div.sizeHint(), QPoint(490, 30));
    }
    {
        BqSteps steps({QStringLiteral("Account"), QStringLiteral("Keys"), QStringLiteral("Finish")}, 1);
        put(steps, steps.sizeHint(), QPoint(8, 60));
        // The width is fixed by the sheet and the height comes from the widget's own hint.
        BqCode code(QStringLiteral("bq run --module greeks\n# prices the book"), 260);
        put(code, QSize(300, code.sizeHint().height()), QPoint(8, 90));
    }
    {
        // One row each for a string, a number and a missing value.
        BqKeyValues kv({{QStringLiteral("Expiry"), QStringLiteral("2026-12-18")},
                        {QStringLiteral("Strike"), QVariant(4125.5)},
                        {QStringLiteral("Rate"), std::monostate{}}});
        put(kv, QSize(300, kv.sizeHint().height()), QPoint(8, 170));
        BqNote note(QStringLiteral("The book is priced with the last close."), BqTone::warn);
        put(note, QSize(300, note.sizeHint().height()), QPoint(8, 260));
        BqEmpty e(QStringLiteral("No jobs yet"));
        put(e, QSize(190, e.sizeHint().height()), QPoint(320, 170));
        BqLoading ld(QStringLiteral("Loading"));
        put(ld, QSize(190, ld.sizeHint().height()), QPoint(320, 240));
    }
    p.end();
    return out;
}

// The block is as tall as the lines its editor paints, so nothing scrolls
// inside it below maxHeight: a long run without spaces breaks anywhere and
// takes several lines, and a narrower block grows.
TEST_F(Display, CodeBlockHoldsEveryLineItPaints) {
    // 128 characters without a space, so word wrapping alone could not fit it into a narrow block.
    const QString token = QStringLiteral("bq_live_") + QString(120, QLatin1Char('x'));
    const QString cases[] = {
        QStringLiteral("curl -H 'Authorization: Bearer ") + token + QStringLiteral("' https://api.example.test/v1/jobs"),
        token,
        QStringLiteral("{\n  \"module\": \"greeks\",\n  \"rows\": 10000\n}"),
    };
    for (const QString& code : cases) {
        SCOPED_TRACE(code.toStdString());
        // The limit of 2000 is far above what these texts need, so it does not cut the heights
        // measured here.
        BqCode block(code, 2000);
        int previous = 0;
        // The widths go from wide to narrow, so each height must be at least the one before.
        for (int width : {520, 360, 240}) {
            const int h = block.heightForWidth(width);
            // No layout manages the block, so the test gives it the height it asked for.
            block.resize(width, h);
            block.show();
            // Lets pending resize and layout events run before the scroll bar is read.
            QApplication::processEvents();
            auto* editor = block.findChild<QPlainTextEdit*>();
            ASSERT_NE(editor, nullptr);
            // A maximum of 0 means there is nothing to scroll to, so all lines fit.
            EXPECT_EQ(editor->verticalScrollBar()->maximum(), 0) << "width " << width << ", height " << h;
            EXPECT_GE(h, previous) << "width " << width;
            previous = h;
        }
    }
    // Beyond maxHeight the block stops growing and its editor scrolls.
    BqCode tall(QString(40, QLatin1Char('\n')), 120);
    // Forty line breaks make 41 empty lines, more than fit. The height then equals the limit
    // scaled by bqPx and rounded up to whole pixels.
    EXPECT_EQ(tall.heightForWidth(400), static_cast<int>(std::ceil(bqPx(120))));
}

TEST_F(Display, RenderDark) {
    EXPECT_TRUE(bq::testing::matchesControl(displaySheet(true), control(QStringLiteral("display_dark.png")),
                                            QStringLiteral(BQ_TEST_OUT_DIR), {.channelDelta = 24, .pixels = 200}));
}

TEST_F(Display, RenderLight) {
    EXPECT_TRUE(bq::testing::matchesControl(displaySheet(false), control(QStringLiteral("display_light.png")),
                                            QStringLiteral(BQ_TEST_OUT_DIR), {.channelDelta = 24, .pixels = 200}));
}

}  // namespace
