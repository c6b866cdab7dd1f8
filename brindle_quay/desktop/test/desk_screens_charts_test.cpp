// The desktop line and bar charts: ranges, value texts, the read-out, bar
// geometry, and what a paint puts on the canvas.
#include <bq_desktop/desk_charts.h>

#include <bq_design_system/tokens.h>
#include <bq_testing/render_check.h>

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

using namespace bq::desktop;

namespace {

// Counts pixels whose red, green and blue differences sum to less than `tol`; alpha is ignored. At
// the default 40, a pixel 13 off in each channel (39) counts and one 20 off in two channels (40)
// does not.
int countColour(const QImage& img, QColor c, int tol = 40) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor p = img.pixelColor(x, y);
            if (std::abs(p.red() - c.red()) + std::abs(p.green() - c.green()) + std::abs(p.blue() - c.blue()) < tol) ++n;
        }
    return n;
}

}  // namespace

// The cases sit near the format switches: 9999.4 is still written out but 12345 takes an exponent,
// as 0.0005 does. Exact halves round away from zero, so -3.25e6 gives -3.3M and -12.5 gives -13.
// 999999 stays whole, just short of a million.
TEST(DeskCharts, YTexts) {
    struct Case {
        double v;
        bool pct;
        const char* text;
    } cases[] = {
        {1234.5, false, "1235.0"}, {0.5, false, "0.5"},       {12345, false, "1.2e+4"},  {-12345, false, "-1.2e+4"},
        {0.0005, false, "5.0e-4"}, {0, false, "0.0"},         {3, false, "3.0"},         {0.123456, false, "0.1235"},
        {0.2, true, "20.0%"},      {0.12345, true, "12.3%"},  {-0.05, true, "-5.0%"},    {9999.4, false, "9999.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(lineYText(c.v, c.pct), QString::fromLatin1(c.text)) << c.v;
    struct Bar {
        double v;
        const char* text;
    } bars[] = {{2.5e9, "2.5B"}, {-3.25e6, "-3.3M"}, {-12.5, "-13"}, {999999, "999999"}, {-12.4, "-12"}, {0, "0"}};
    for (const Bar& b : bars) EXPECT_EQ(barValueText(b.v), QString::fromLatin1(b.text)) << b.v;
}

TEST(DeskCharts, LineRanges) {
    // A series without a single finite point gives no frame, just like an empty list.
    EXPECT_FALSE(lineFrame({{.name = "a", .x = {1, 2}, .y = {NAN, NAN}}}));
    EXPECT_FALSE(lineFrame({}));
    // One point: x ± 1, y ± (5 % + 1e-9), then 6 % padding.
    auto one = lineFrame({{.name = "a", .x = {10}, .y = {100}}});
    ASSERT_TRUE(one);
    EXPECT_DOUBLE_EQ(one->x0, 9);
    EXPECT_DOUBLE_EQ(one->x1, 11);
    // About 95 to 105, so the padding is about 0.6 and the frame runs from about 94.4 to 105.6.
    const double lo = 100 - (5 + 1e-9), hi = 100 + (5 + 1e-9), pad = (hi - lo) * 0.06;
    EXPECT_DOUBLE_EQ(one->y0, lo - pad);
    EXPECT_DOUBLE_EQ(one->y1, hi + pad);
    // Points whose x or y is not finite do not count, over all series.
    auto two = lineFrame({{.name = "a", .x = {0, 1, NAN}, .y = {1, NAN, 50}}, {.name = "b", .x = {4}, .y = {3}}});
    ASSERT_TRUE(two);
    EXPECT_DOUBLE_EQ(two->x0, 0);
    EXPECT_DOUBLE_EQ(two->x1, 4);
    // Only (0, 1) and (4, 3) count, so the y span is 2 and the padding 0.12: 0.88 to 3.12. The 50
    // beside the NAN x must not raise the top. x gets no padding.
    EXPECT_DOUBLE_EQ(two->y0, 1 - 2 * 0.06);
    EXPECT_DOUBLE_EQ(two->y1, 3 + 2 * 0.06);
}

TEST(DeskCharts, Readout) {
    const double day = 86400000.0;
    LineChart one({{.name = "Delta", .x = {0, day, 2 * day}, .y = {0.1, NAN, 0.3}}}, false, 200);
    // Exactly at the plot's left edge and right edge: none.
    EXPECT_TRUE(one.readout(476, 64).isEmpty());
    EXPECT_TRUE(one.readout(476, 464).isEmpty());
    // The middle (x = day) has no finite y there; the first of two equally near wins.
    const QString mid = one.readout(476, 264);
    EXPECT_TRUE(mid.endsWith(QStringLiteral("  0.1"))) << mid.toStdString();
    EXPECT_FALSE(mid.contains(QStringLiteral("Delta")));
    LineChart two({{.name = "a", .x = {0, day}, .y = {1, 2}}, {.name = "b", .x = {0, day}, .y = {NAN, NAN}}}, true, 150);
    // 396 / 400 is 0.99 of the day, nearest to the second point; its y of 2 reads 200.0% because
    // the chart is in percent mode.
    const QString r = two.readout(476, 460);
    EXPECT_TRUE(r.endsWith(QStringLiteral("  a 200.0%"))) << r.toStdString();  // b has no part
}

TEST(DeskCharts, BarGeometry) {
    BarChart neg({1, 2, 3}, {-5, -1, -2}, 2);
    EXPECT_EQ(neg.valueRange(), std::make_pair(-5.0, 0.0));  // zero at the top
    BarChart single({100}, {5}, 100);
    EXPECT_DOUBLE_EQ(single.barCentre(600, 0), 70);  // x1 = x0 + 1: the left edge
    // 82 px of the width lie outside the plot, 70 of them on the left; a lone bar fills 70 % of
    // the other 518 px, 362.6 px.
    EXPECT_DOUBLE_EQ(single.barWidth(600), (600 - 82) * 0.7);
    BarChart many(std::vector<double>(1000, 1), std::vector<double>(1000, 1), 1);
    // 518 / 1000 * 0.7 would be about 0.36 px, so the minimum width of 1.5 applies.
    EXPECT_DOUBLE_EQ(many.barWidth(600), 1.5);
}

TEST(DeskCharts, PaintsSeriesBarsAndNothingWithoutPoints) {
    const BqTokens& k = BqTokens::dark();
    LineChart empty({{.name = "a", .x = {0, 1}, .y = {NAN, NAN}}}, false, 200);
    const QImage e = bq::testing::renderWidget(empty, QSize(500, 200));
    EXPECT_EQ(countColour(e, k.muted, 10), 0);  // no axes either
    std::vector<double> x, y;
    for (int i = 0; i < 100; ++i) {
        x.push_back(i * 86400000.0);
        // Points 5, 35, 65 and 95 are missing, so the painter has to cope with gaps inside the
        // series.
        y.push_back(i % 30 == 5 ? NAN : std::sin(i / 10.0));
    }
    LineChart line({{.name = "sin", .x = x, .y = y, .dots = true}}, false, 200);
    const QImage l = bq::testing::renderWidget(line, QSize(500, 200));
    EXPECT_GT(countColour(l, k.series[0]), 200);
    BarChart bars({90, 100, 110}, {2e6, -1e6, 3e6}, 100);
    const QImage b = bq::testing::renderWidget(bars, QSize(600, 420));
    EXPECT_GT(countColour(b, k.accent), 1000);
    // The one negative bar takes the `bad` colour, the two positive ones the accent.
    EXPECT_GT(countColour(b, k.bad), 500);
    // QImage::save does not create folders. The images are for looking at; a save that fails does
    // not fail the test.
    QDir().mkpath(QStringLiteral(BQ_TEST_OUT_DIR));
    l.save(QStringLiteral(BQ_TEST_OUT_DIR "/desk_line_chart.png"));
    b.save(QStringLiteral(BQ_TEST_OUT_DIR "/desk_bar_chart.png"));
}
