/*
 * Checks the brand mark and the lockup that pairs it with text: their sizes, the colour of single
 * pixels, and whole renderings against stored control images. Tests that lay out or draw text load
 * the fonts first, as sizes and pixels depend on them.
 */
#include <bq_design_system/brand.h>
#include <bq_design_system/fonts.h>
#include <bq_design_system/theme.h>
#include <bq_testing/render_check.h>

#include <QDir>

#include <gtest/gtest.h>
#include "kit_test_support.h"

namespace {

using namespace bq::kit_test;

TEST(Brand, MarkGeometryAndSolidCell) {
    BqMark mark(96.72);
    // The width of 96.72 is rounded up to whole pixels.
    EXPECT_EQ(mark.sizeHint(), QSize(97, 79));
    EXPECT_EQ(BqMark::columnRun(5).second, 8);
    for (int i = 0; i < 11; ++i) EXPECT_LE(BqMark::columnRun(i).first, BqMark::columnRun(i).second);
    // Drawn at its design size: the lowest cell of column 5 is solid #007AFF.
    QImage img(QSize(97, 80), QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    BqMark::paint(p, QPointF(0, 0), 96.72);
    p.end();
    // Samples one pixel inside the cell: x is 48.35 cut to 48, y is 74.66 cut to 74. Building a
    // QColor from the pixel value drops alpha, so only the colour is compared.
    EXPECT_EQ(QColor(img.pixel(static_cast<int>(1 + 8.77 * 5 + 3.5), static_cast<int>(1 + 8.77 * 8 + 3.5))),
              QColor(0x00, 0x7A, 0xFF));
    // The cell above it carries the gradient.
    EXPECT_NE(QColor(img.pixel(static_cast<int>(1 + 8.77 * 5 + 3.5), static_cast<int>(1 + 8.77 * 7 + 3.5))),
              QColor(0x00, 0x7A, 0xFF));
}

TEST(Brand, LockupSizes) {
    ASSERT_EQ(bq::loadFonts(), QString());
    BqLockup compact(QStringLiteral("desk"), true, 1.0);
    // In the compact form the label takes no room: the lockup is as large as its mark.
    EXPECT_EQ(compact.sizeHint(), compact.mark()->sizeHint());
    EXPECT_EQ(compact.mark()->sizeHint().width(), 20);
    BqLockup signIn(QStringLiteral("powered by Gullwake"), false, 1.15);
    // The scale applies to all three sizes: 20, 13 and 11 times 1.15.
    EXPECT_DOUBLE_EQ(signIn.mark()->markSize(), 23);
    EXPECT_DOUBLE_EQ(signIn.nameSize(), 14.95);
    EXPECT_DOUBLE_EQ(signIn.labelSize(), 12.65);
}

TEST(Brand, Render) {
    ASSERT_EQ(bq::loadFonts(), QString());
    for (bool dark : {true, false}) {
        // Applied before the lockup is built, so that each pass is drawn in its own theme.
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        BqLockup lockup(QStringLiteral("powered by Gullwake"), false, 1.15);
        // Has the background painted too, so it is part of the compared image.
        lockup.setAutoFillBackground(true);
        EXPECT_TRUE(bq::testing::renderMatchesControl(
            lockup, lockup.sizeHint(), 1.0, control(dark ? QStringLiteral("brand_dark.png") : QStringLiteral("brand_light.png")),
            QStringLiteral(BQ_TEST_OUT_DIR), {.channelDelta = 24, .pixels = 100}));
    }
    // The loop ends on the light theme, so the dark one is set again for the mark.
    bqApplyTheme(BqTokens::dark());
    BqMark mark(96.72);
    // Holds the mark to tighter limits than the lockup.
    EXPECT_TRUE(bq::testing::renderMatchesControl(mark, QSize(97, 80), 1.0, control(QStringLiteral("mark.png")),
                                                  QStringLiteral(BQ_TEST_OUT_DIR), {.channelDelta = 8, .pixels = 10}));
}

}  // namespace
