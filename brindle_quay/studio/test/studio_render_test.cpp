// Pictures of the studio: the 3-D view and the heatmap with contours, in both
// palettes, at 1440 × 900 and 700 × 500, compared with control images.
#include <bq_app_testing/studio_fixture.h>

#include <bq_studio/studio_view.h>

#include <bq_design_system/fonts.h>
#include <bq_testing/render_check.h>

#include <gtest/gtest.h>

using namespace bq::studio;

namespace {
QString control(const QString& name) { return QStringLiteral(BQ_TEST_DATA_DIR "/studio/") + name; }
}  // namespace

TEST(StudioRender, ThreeDAndHeatmapInBothPalettesAtTwoSizes) {
    // An empty string from loadFonts means success. Stopping here keeps a font failure from
    // showing up as eight picture mismatches.
    ASSERT_EQ(bq::loadFonts(), QString());
    for (const QSize size : {QSize(1440, 900), QSize(700, 500)})
        for (const bool dark : {false, true})
            for (const bool heatmap : {false, true}) {
                StudioParams params;
                if (heatmap) params[QStringLiteral("view")] = QStringLiteral("heatmap");
                // A fresh studio per combination, so no hover, camera or palette carries over from
                // the previous picture.
                Studio studio(fixture::syntheticMarket(), Embed::analytics, dark, true, params, QStringLiteral("k"));
                // Only the 700-pixel pictures carry a hovered point. It has to be set before
                // rendering, and it is set in the 3-D view too.
                if (size.width() < 760) studio.state().hoverFlat(QPointF(200, 120), QSizeF(680, 300));
                const QImage shot = bq::testing::renderWidget(studio, size);
                // For example studio_heatmap_dark_700.png. Only the width enters the name, so a
                // further size needs a width of its own or it would share a control image.
                const QString name = QStringLiteral("studio_%1_%2_%3.png")
                                         .arg(heatmap ? QStringLiteral("heatmap") : QStringLiteral("3d"),
                                              dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                         .arg(size.width());
                // EXPECT rather than ASSERT: a mismatch is reported by name and the remaining
                // combinations are still compared.
                EXPECT_TRUE(bq::testing::matchesControl(shot, control(name), QStringLiteral(BQ_TEST_OUT_DIR),
                                                        {.channelDelta = 24, .pixels = 1500}))
                    << name.toStdString();
            }
}
