// Render checks of the XY plot: each series kind, marks with tags, the legend
// and the read-out, in the light and the dark scheme (BQ_UPDATE_CONTROLS=1
// rewrites the controls).
#include <bq_charts/plot.h>
#include <bq_design_system/fonts.h>
#include <bq_testing/render_check.h>

#include <QCoreApplication>
#include <QImage>
#include <gtest/gtest.h>
#include <cmath>

namespace {

// A colour scheme as a test parameter. Its `name` ends both the control's file name and the test's
// name, so a new entry needs a unique name of letters, digits or underscores, and controls of its
// own. `tokens` holds the function rather than its result, so the tokens are fetched when a test
// asks for its theme, not during static initialisation.
struct Scheme {
    const char* name;
    const BqTokens& (*tokens)();
};
const Scheme kSchemes[] = {{"light", &BqTokens::light}, {"dark", &BqTokens::dark}};

// Paints the base (settling a widened value-axis column first) and the overlay.
QImage render(BqPlotController& c, const BqChartTheme& theme, QSize size = {400, 300}, double dpr = 1) {
    // The image is in device pixels while the painting below stays in logical units: 400 x 300 at
    // ratio 2 gives 800 x 600 pixels. Its memory starts out undefined and is not filled here, so
    // the picture relies on the base covering all of it.
    QImage img(size * dpr, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    for (int pass = 0; pass < 2; ++pass) {
        QPainter p(&img);
        c.paintBase(p, QSizeF(size), theme, dpr);
        // Painting ends before the event loop runs, so work queued by the paint is done with no
        // painter open on the image, and the next pass sees its result.
        p.end();
        QCoreApplication::processEvents();
    }
    // The overlay goes on top of a base painted after both passes, in the same layout, so the
    // crosshair and read-out match the axes beneath them.
    QPainter p(&img);
    c.paintBase(p, QSizeF(size), theme, dpr);
    c.paintOverlay(p, QSizeF(size), theme);
    return img;
}

void check(const QImage& img, const std::string& name) {
    ASSERT_EQ(bq::loadFonts(), QString());
    // The last argument is the tolerance: a channel may differ by 24, and up to 600 pixels may
    // exceed that.
    EXPECT_TRUE(bq::testing::matchesControl(img, QStringLiteral(BQ_TEST_DATA_DIR "/") + QString::fromStdString(name) +
                                                     ".png",
                                            QStringLiteral(BQ_TEST_OUT_DIR), {24, 600}));
}

// Runs each scene once per scheme. Text is part of the pictures, so a failed font load in SetUp
// keeps the test body from running.
class PlotRender : public ::testing::TestWithParam<Scheme> {
protected:
    void SetUp() override { ASSERT_EQ(bq::loadFonts(), QString()); }
    const BqChartTheme& theme() const { return BqChartTheme::forTokens(GetParam().tokens()); }
    // The scene "bars" in the dark scheme gives "plot_bars_dark"; `check` adds the folder and
    // ".png".
    std::string name(const char* scene) const { return std::string("plot_") + scene + "_" + GetParam().name; }
};

TEST_P(PlotRender, Lines) {
    BqPlotController c;
    c.xLabel = QStringLiteral("Spot");
    c.yLabel = QStringLiteral("P/L");
    std::vector<double> xs, a, b, d;
    for (int i = 0; i <= 60; ++i) {
        const double x = 80 + i;
        xs.push_back(x);
        // Flat at -300 up to x = 110, then rising by 40 a unit to 900 at x = 140, so the filled
        // area has parts on both sides of zero.
        a.push_back(std::max(x - 110, 0.0) * 40 - 300);
        // The NaN at x = 110 puts a missing value in the middle of the dashed line.
        b.push_back(i == 30 ? std::numeric_limits<double>::quiet_NaN() : 400 * std::sin(i / 9.0));
        d.push_back(200 + 150 * std::cos(i / 5.0));
    }
    // Twelve points with x values of their own, from 85 to 134.5: series in one plot need not
    // share their x values.
    std::vector<double> sx, sy;
    for (int i = 0; i < 12; ++i) {
        sx.push_back(85 + i * 4.5);
        sy.push_back(-500 + i * 60);
    }
    c.setSeries({std::make_shared<BqPlotLine>(xs, a, QStringLiteral("At expiry"), BqPlotLineOptions{.area = true}),
                 std::make_shared<BqPlotLine>(xs, b, QStringLiteral("Today"), BqPlotLineOptions{.dashed = true}),
                 std::make_shared<BqPlotLine>(xs, d, QStringLiteral("Dots"), BqPlotLineOptions{.dots = true}),
                 std::make_shared<BqPlotLine>(sx, sy, QString(), BqPlotLineOptions{.dotsOnly = true})},
                {});
    check(render(c, theme()), name("lines"));
}

TEST_P(PlotRender, Bars) {
    BqPlotController c;
    std::vector<double> xs, calls, puts;
    for (int i = 0; i < 15; ++i) {
        xs.push_back(90 + i * 2.5);
        // Covers three cases: a bar of exactly zero at x = 107.5, positive bars before it, and
        // negative ones from i = 11 on (about -101 there), so `colorAt` returns both colours.
        calls.push_back(i == 7 ? 0 : 1000 * std::sin(i / 3.0) + 400);
        puts.push_back(-600 * std::cos(i / 4.0));
    }
    // Copied out so that the colour function, which the series keeps, captures plain values and
    // not the fixture.
    const QRgb up = theme().up, down = theme().down;
    c.setSeries({std::make_shared<BqPlotBars>(xs, calls, QStringLiteral("Calls"), 0.4,
                                              BqPlotBarsOptions{.colorAt =
                                                                    [up, down](std::int64_t, double v) {
                                                                        return bq_charts::withAlpha(v >= 0 ? up : down,
                                                                                                    0.4);
                                                                    },
                                                                .offset = -0.5}),
                 std::make_shared<BqPlotBars>(xs, puts, QStringLiteral("Puts"), 0.4, BqPlotBarsOptions{.offset = 0.5})},
                {});
    c.hover({c.plot.left() + 170, 120});  // the band of the bar under the crosshair
    render(c, theme());
    // This hover is in force when the compared picture is painted; the earlier one served only the
    // paint before it.
    c.hover({170, 120});
    check(render(c, theme()), name("bars"));
}

TEST_P(PlotRender, Heatmap) {
    BqPlotController c;
    std::vector<double> xs, ys;
    for (int j = 0; j < 7; ++j) xs.push_back(100 + j * 5);
    for (int i = 0; i < 8; ++i) ys.push_back(i);
    // One row per y and one column per x, so `cells[i][j]` belongs to `ys[i]` and `xs[j]`. Values
    // run from -36 to 36 with zeros along x = 115, except for the missing cell at y = 3.
    std::vector<std::vector<double>> cells(ys.size());
    for (std::size_t i = 0; i < ys.size(); ++i)
        for (std::size_t j = 0; j < xs.size(); ++j)
            cells[i].push_back(i == 3 && j == 3 ? std::numeric_limits<double>::quiet_NaN()
                                                : (static_cast<double>(j) - 3) * (static_cast<double>(i) + 1) * 1.5);
    c.setSeries({std::make_shared<BqHeatmap>(xs, ys, cells, bq_charts::plotDefFmt, QStringLiteral("GEX"),
                                             theme().down, theme().up)},
                {});
    // Painted once first because the hover below is placed relative to `plot`, which has to hold
    // the settled layout.
    render(c, theme());
    c.hover({c.plot.left() + 240, c.plot.top() + 60});
    check(render(c, theme()), name("heatmap"));
}

TEST_P(PlotRender, MarksAndReadOut) {
    BqPlotController c;
    c.xLabel = QStringLiteral("Strike");
    std::vector<double> xs, ys;
    for (int i = 0; i <= 40; ++i) {
        xs.push_back(90 + i);
        // A parabola with its lowest point, 0.2, at x = 112 and about 0.394 at the left end, so
        // the horizontal mark at 0.3 crosses it.
        ys.push_back(0.2 + 0.0004 * (i - 22) * (i - 22));
    }
    // Ignores both arguments, so the read-out gets the same extra row wherever the crosshair
    // stands.
    c.extraRows = [](double, std::optional<double>) {
        return std::vector<BqPlotRow>{{QStringLiteral("Spot"), QStringLiteral("110.25"), std::nullopt}};
    };
    const QRgb accent = theme().accent, warn = theme().warn;
    // The marks at 110 and 111 are one unit apart on data 40 units wide, at most about 10 pixels
    // here, so their top tags compete for the same room.
    c.setSeries({std::make_shared<BqPlotLine>(xs, ys, QStringLiteral("Smile"))},
                {BqPlotMark{.value = 110, .label = QStringLiteral("Spot 110"), .color = accent, .dashed = true,
                            .vertical = true, .labelTop = true, .width = 1.2},
                 BqPlotMark{.value = 111, .label = QStringLiteral("Fwd 111"), .color = warn, .dashed = false,
                            .vertical = true, .labelTop = true, .width = 1.0},
                 BqPlotMark{.value = 128.5, .label = QStringLiteral("Wall"), .color = warn, .dashed = false,
                            .vertical = true, .labelTop = false, .width = 1.0},
                 BqPlotMark{.value = 0.3, .label = QStringLiteral("ATM 0.300"), .color = accent, .dashed = true,
                            .vertical = false, .labelTop = true, .width = 1.0}});
    render(c, theme());
    // Turns x = 104 into pixels with the scale left by the paint above. The hover stays set, so
    // the picture at ratio 2 shows the read-out too.
    c.hover({c.plot.left() + bq_charts::plotXp(c.xScale, 104), c.plot.top() + 150});
    check(render(c, theme()), name("marks"));
    // The same scene at pixel ratio 2: hairlines stay one device pixel, texts sharp.
    check(render(c, theme(), {400, 300}, 2), name("marks_x2"));
}

// A dense line is drawn from the extent of its points in each pixel column;
// the picture must stay close to the full stroke through every point. The
// second line thins out from many points a column to a few; pixel ratio 2
// checks device columns. What still differs lies on single edge pixels
// (about 1.6 % of the pixels here at ratio 1, 0.6 % at 2).
TEST_P(PlotRender, DenseLineMatchesFullStroke) {
    // The limits follow the image size: 2000 of 120,000 pixels at ratio 1, 3050 of 480,000 at
    // ratio 2.
    const struct {
        double dpr;
        qint64 pixels;
    } cases[] = {{1.0, 2000}, {2.0, 3050}};
    for (const auto [dpr, allowed] : cases) {
        BqPlotController c;
        std::vector<double> xs, ys, xs2, ys2;
        // 60,000 points over at most 400 columns leave at least 150 in each, or 75 at ratio 2.
        for (int i = 0; i < 60'000; ++i) {
            xs.push_back(i * 0.01);
            ys.push_back(std::sin(i * 0.0007) * 50 + std::sin(i * 0.05) * 3);
        }
        for (int i = 0; i < 3'000; ++i) {
            const double t = i / 3000.0;
            // Squaring `t` spreads the points unevenly: the first 1.5 units of x hold about 150 of
            // them, the last 1.5 about four.
            xs2.push_back(600 * t * t);
            ys2.push_back(-40 + std::sin(i * 0.9) * 6 + t * 30);
        }
        c.setSeries({std::make_shared<BqPlotLine>(xs, ys, QStringLiteral("Dense")),
                     std::make_shared<BqPlotLine>(xs2, ys2, QStringLiteral("Thinning"))},
                    {});
        c.legend = false;
        auto draw = [&](bool full) {
            // A switch shared by all plots, so it is put back after the paint; left on, later
            // tests would no longer draw the reduced line.
            bq_charts::plotFullResolution = full;
            QImage img(QSize(400, 300) * dpr, QImage::Format_ARGB32_Premultiplied);
            img.setDevicePixelRatio(dpr);
            QPainter p(&img);
            c.paintBase(p, QSizeF(400, 300), theme(), dpr);
            bq_charts::plotFullResolution = false;
            return img;
        };
        const QImage fullImg = draw(true), reduced = draw(false);
        // Scheme and pixel ratio are both in the name, so no case overwrites another's picture.
        const QString stem = QString::fromStdString(name("dense_full")) + QString::number(dpr);
        const QString fullPath = QStringLiteral(BQ_TEST_OUT_DIR "/") + stem + ".png";
        // The control is made by this very run. Stopping when it can't be saved keeps an older
        // file from being compared instead.
        ASSERT_TRUE(fullImg.save(fullPath));
        EXPECT_TRUE(bq::testing::matchesControl(reduced, fullPath, QStringLiteral(BQ_TEST_OUT_DIR), {24, allowed}))
            << "pixel ratio " << dpr;
    }
}

// Painters that are not a plain scaled image (here an image without alpha)
// get the dense columns through the painter: the same picture, only without
// the lift of the edge pixels' cover (hence the wider channel tolerance).
TEST_P(PlotRender, DenseLineOnAnyPainter) {
    BqPlotController c;
    std::vector<double> xs, ys;
    for (int i = 0; i < 20'000; ++i) {
        xs.push_back(i * 0.01);
        ys.push_back(std::sin(i * 0.001) * 50 + std::sin(i * 0.07) * 4);
    }
    c.setSeries({std::make_shared<BqPlotLine>(xs, ys, QStringLiteral("Dense"))}, {});
    c.legend = false;
    // Only the pixel format differs between the two pictures; both are converted to one format
    // afterwards so they can be compared.
    auto draw = [&](QImage::Format format) {
        QImage img(QSize(400, 300), format);
        QPainter p(&img);
        c.paintBase(p, QSizeF(400, 300), theme(), 1);
        p.end();
        return img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    const QImage direct = draw(QImage::Format_ARGB32_Premultiplied);
    // The picture painted straight into the image with alpha serves as the control for the one
    // without.
    const QString path = QStringLiteral(BQ_TEST_OUT_DIR "/") + QString::fromStdString(name("dense_direct")) + ".png";
    ASSERT_TRUE(direct.save(path));
    EXPECT_TRUE(bq::testing::matchesControl(draw(QImage::Format_RGB32), path, QStringLiteral(BQ_TEST_OUT_DIR), {48, 100}));
}

// Names the instances by scheme, as in "Schemes/PlotRender.Lines/dark", instead of by index.
INSTANTIATE_TEST_SUITE_P(Schemes, PlotRender, ::testing::ValuesIn(kSchemes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
