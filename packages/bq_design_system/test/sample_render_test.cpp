/*
 * Renders the token sample page in both schemes and compares it with stored control images, dark
 * at density 1 and light at density 2. A test applies its theme before it builds the page. The
 * fixture loads the fonts first and restores the dark theme afterwards, because the applied theme
 * outlives the test.
 */
#include <bq_design_system/fonts.h>
#include <bq_design_system/theme.h>
#include <bq_design_system/tokens.h>
#include <bq_design_system/widgets.h>
#include <bq_testing/render_check.h>

#include <QDir>
#include <QEnterEvent>
#include <QApplication>

#include <gtest/gtest.h>

#include <bq_design_system/token_sample.h>
#include "kit_test_support.h"

namespace {

using namespace bq::kit_test;

// Glyph edges may differ slightly between FreeType builds.
constexpr bq::testing::RenderTolerance kTolerance{.channelDelta = 24, .pixels = 400};


class SampleRender : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(bq::loadFonts(), QString()); }
    void TearDown() override { bqApplyTheme(BqTokens::dark()); }
};

TEST_F(SampleRender, DarkScheme) {
    bqApplyTheme(BqTokens::dark());
    bq::TokenSample page;
    EXPECT_TRUE(bq::testing::renderMatchesControl(page, QSize(1080, 560), 1.0, control(QStringLiteral("sample_dark.png")),
                                                  QStringLiteral(BQ_TEST_OUT_DIR), kTolerance));
}

TEST_F(SampleRender, LightSchemeAtDoubleDensity) {
    bqApplyTheme(BqTokens::light());
    bq::TokenSample page;
    // The first button drawn hovered.
    auto* first = page.findChild<BqHover*>();
    ASSERT_NE(first, nullptr);
    // Sent straight to the widget, so no real pointer is needed; hovered() is then checked before
    // rendering, so a missed hover is not reported as an image difference.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(first, &enter);
    ASSERT_TRUE(first->hovered());
    EXPECT_TRUE(bq::testing::renderMatchesControl(page, QSize(1080, 560), 2.0, control(QStringLiteral("sample_light@2x.png")),
                                                  QStringLiteral(BQ_TEST_OUT_DIR), kTolerance));
}

}  // namespace
