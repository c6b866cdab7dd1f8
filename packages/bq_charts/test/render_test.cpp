// Render checks: each scene is painted offscreen and compared with a control
// image in test/data (BQ_UPDATE_CONTROLS=1 rewrites the controls).
#include <bq_charts/controller.h>
#include <bq_charts/markers.h>
#include <bq_charts/render.h>
#include <bq_design_system/fonts.h>
#include <bq_testing/render_check.h>

#include <bq_charts/theme.h>

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

// The kit's fonts, registered once before the first test runs.
class FontsEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(bq::loadFonts(), QString()); }
};
const auto* const fontsEnvironment = ::testing::AddGlobalTestEnvironment(new FontsEnvironment);

// Pixels differing by more than 24 in a channel count as changed; a check
// passes with at most 0.5 % changed pixels. A failure writes the actual image
// and a diff next to the test output.
void checkImage(const QImage& actual, const QString& name) {
    const qint64 limit = static_cast<qint64>(0.005 * actual.width() * actual.height());
    EXPECT_TRUE(bq::testing::matchesControl(actual, QStringLiteral(BQ_TEST_DATA_DIR "/") + name + ".png",
                                            QStringLiteral(BQ_TEST_OUT_DIR), {24, limit}));
}

struct Scene {
    BqBars bars;
    BqValues line, upper, lower, osc, base;
    BqPriceScale price, lowerScale;
    std::unique_ptr<BqChartController> c;
    std::vector<std::unique_ptr<BqChartSeries>> series;
    Scene(int n, double step) {
        std::vector<double> t, o, h, l, cl, v;
        double px = 100;
        for (int i = 0; i < n; ++i) {
            const double nx = px + std::sin(i * 0.45) * 1.2 + std::cos(i * 0.13) * 0.6;
            t.push_back(1.7e12 + i * step);
            o.push_back(px);
            cl.push_back(nx);
            h.push_back(std::max(px, nx) + 0.5 + (i % 5) * 0.2);
            l.push_back(std::min(px, nx) - 0.5 - (i % 3) * 0.2);
            v.push_back(1000 + (i * 37) % 700);
            px = nx;
        }
        bars.load(t, o, h, l, cl, std::span<const double>(v));
        std::vector<double> ma, up, lo, os, bs;
        for (int i = 0; i < n; ++i) {
            double s = 0;
            int k = 0;
            for (int j = std::max(0, i - 9); j <= i; ++j) s += cl[static_cast<std::size_t>(j)], ++k;
            ma.push_back(i < 5 ? NAN : s / k);
            up.push_back(s / k + 2);
            lo.push_back(s / k - 2);
            os.push_back(std::sin(i * 0.2) * 3);
            bs.push_back(std::sin(i * 0.15) * 2 + 0.5);
        }
        line.load(ma);
        upper.load(up);
        lower.load(lo);
        osc.load(os);
        base.load(bs);
        c = std::make_unique<BqChartController>(bars);
        c->initialBars = 80;
        price.top = 0.08;
        price.bottom = 0.18;
        lowerScale.top = lowerScale.bottom = 0.12;
    }
    template <typename S, typename... A>
    S& make(A&&... a) {
        series.push_back(std::make_unique<S>(std::forward<A>(a)...));
        return static_cast<S&>(*series.back());
    }
    ~Scene() { c->dispose(); }
    QImage paint(const BqChartTheme& theme, QSize size = QSize(480, 300)) {
        c->layout(size);
        QImage img(size, QImage::Format_ARGB32_Premultiplied);
        for (int pass = 0; pass < 2; ++pass) {  // a second pass after an axis widening
            c->layout(size);
            QPainter p(&img);
            c->renderer().paintBase(p, size, theme, 1);
            c->renderer().paintOverlay(p, size, theme);
        }
        return img;
    }
};

const BqChartTheme& themeOf(bool dark) {
    return BqChartTheme::forTokens(dark ? BqTokens::dark() : BqTokens::light());
}

}  // namespace

TEST(Render, CandleStyles) {
    const std::pair<BqCandleStyle, const char*> styles[] = {
        {BqCandleStyle::candles, "candles"}, {BqCandleStyle::hollow, "hollow"}, {BqCandleStyle::bars, "bars"},
        {BqCandleStyle::line, "line"},       {BqCandleStyle::area, "area"}};
    for (bool dark : {true, false})
        for (auto [style, name] : styles) {
            Scene s(300, 60000);
            auto& pane = s.c->addPane(s.price, "", {.id = "price"});
            pane.add(s.make<BqCandles>(s.bars, "Price", style));
            pane.add(s.make<BqVolume>(s.bars, 0.2, "Vol"));
            checkImage(s.paint(themeOf(dark)), QString("candles_%1_%2").arg(name, dark ? "dark" : "light"));
        }
}

TEST(Render, DenseCandlesAndColumns) {
    Scene s(20000, 60000);
    s.c->initialBars.reset();
    auto& pane = s.c->addPane(s.price, "");
    pane.add(s.make<BqCandles>(s.bars, "Price"));
    pane.add(s.make<BqVolume>(s.bars, 0.2, "Vol"));
    checkImage(s.paint(themeOf(true)), "candles_dense_dark");
}

TEST(Render, LinesBandsBaselineHistogramAndMarkers) {
    for (bool dark : {true, false}) {
        Scene s(300, 86400000);
        auto& pane = s.c->addPane(s.price, "", {.id = "price", .weight = 2});
        pane.add(s.make<BqCandles>(s.bars, "Price"));
        pane.add(s.make<BqLine>(s.line, "MA 10", 1.5));
        pane.add(s.make<BqBand>(s.upper, s.lower, "Band", BqBandOptions{.quotes = false}));
        auto& markers = pane.add(s.make<BqMarkers>(s.bars, "Fills"));
        std::vector<BqMarker> ms;
        for (int i : {230, 250, 270, 290}) {
            BqMarker m;
            m.time = s.bars.time(i);
            m.kind = i % 40 == 10 ? BqMarkerKind::buy : BqMarkerKind::sell;
            m.shape = m.kind == BqMarkerKind::buy ? BqMarkerShape::arrowUp : BqMarkerShape::arrowDown;
            m.place = m.kind == BqMarkerKind::buy ? BqMarkerPlace::belowBar : BqMarkerPlace::aboveBar;
            m.label = m.kind == BqMarkerKind::buy ? "B 100" : "S 100";
            ms.push_back(m);
        }
        BqMarker d;
        d.time = s.bars.time(260);
        d.price = s.bars.close()[260];
        d.shape = BqMarkerShape::diamond;
        d.place = BqMarkerPlace::atPrice;
        ms.push_back(d);
        markers.addAll(ms);
        auto& osc = s.c->addPane(s.lowerScale, "Oscillator");
        osc.add(s.make<BqHistogram>(s.osc, "Hist"));
        osc.add(s.make<BqBaseline>(s.base, "Base"));
        checkImage(s.paint(themeOf(dark), QSize(560, 380)), QString("studies_%1").arg(dark ? "dark" : "light"));
    }
}

TEST(Render, CrosshairAndTooltip) {
    for (bool dark : {true, false}) {
        Scene s(300, 300000);
        auto& pane = s.c->addPane(s.price, "", {.id = "price"});
        pane.add(s.make<BqCandles>(s.bars, "Price"));
        pane.add(s.make<BqVolume>(s.bars, 0.2, "Vol"));
        s.c->layout(QSizeF(480, 300));
        s.c->setCrosshair(QPointF(380, 120));
        checkImage(s.paint(themeOf(dark)), QString("crosshair_%1").arg(dark ? "dark" : "light"));
        // the tooltip flips left of the pointer near the right edge
        EXPECT_TRUE(s.c->crosshair.visible());
    }
}

// The snapshot paints base and overlay at pixel ratio 2: hairlines stay one
// device pixel, text and candle edges are drawn at the doubled resolution.
TEST(Render, SnapshotAtPixelRatio2) {
    for (bool dark : {true, false}) {
        Scene s(300, 300000);
        auto& pane = s.c->addPane(s.price, "", {.id = "price"});
        pane.add(s.make<BqCandles>(s.bars, "Price"));
        pane.add(s.make<BqLine>(s.line, "MA 10", 1.5));
        pane.add(s.make<BqVolume>(s.bars, 0.2, "Vol"));
        s.paint(themeOf(dark));  // settles the axis width
        s.c->setCrosshair(QPointF(300, 140));
        const QImage shot = QImage::fromData(s.c->snapshotPng(themeOf(dark)), "PNG");
        ASSERT_EQ(shot.size(), QSize(960, 600));
        checkImage(shot.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                   QString("snapshot_x2_%1").arg(dark ? "dark" : "light"));
    }
}

// Below a pixel per bar a line is laid down as one column per slot over the
// slot's range: every slot's extremes are inked, and neighbouring columns join.
TEST(Render, DenseLineColumnsCoverEachSlot) {
    const int n = 20000;
    BqBars bars;
    std::vector<double> t, c;
    for (int i = 0; i < n; ++i) {
        t.push_back(1.7e12 + i * 60000.0);
        c.push_back(100);
    }
    bars.load(t, c, c, c, c);
    BqValues v;
    std::vector<double> vals(n);
    for (int i = 0; i < n; ++i) vals[static_cast<std::size_t>(i)] = (i % 2) ? 110 : 90;  // full range in every slot
    v.load(vals);
    BqPriceScale scale;
    scale.autoScale = false;
    scale.lo = 80;
    scale.hi = 120;
    BqChartController ctl(bars);
    ctl.initialBars.reset();
    auto& pane = ctl.addPane(scale, QString());
    BqLine line(v, QStringLiteral("L"), 1.4);
    pane.add(line);
    ctl.layout(QSizeF(458, 222));
    scale.autoScale = false;
    scale.lo = 80;
    scale.hi = 120;
    ASSERT_LT(ctl.timeScale.spacing, 1.0);
    QImage img(458, 222, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&img);
        ctl.renderer().paintBase(p, QSizeF(458, 222), BqChartTheme::darkSet(), 1);
    }
    const QRgb ink = line.colorOf(BqChartTheme::darkSet());
    const int y90 = static_cast<int>(pane.plotRect.top() + scale.yOf(90));
    const int y110 = static_cast<int>(pane.plotRect.top() + scale.yOf(110));
    const int y100 = (y90 + y110) / 2;
    for (int x : {40, 150, 300}) {
        EXPECT_EQ(img.pixel(x, y100), ink) << x;
        EXPECT_EQ(img.pixel(x, y110 + 1), ink) << x;
        EXPECT_EQ(img.pixel(x, y90 - 1), ink) << x;
        EXPECT_NE(img.pixel(x, y110 - 4), ink) << x;
    }
    ctl.dispose();
}

// A last-value tag that would cover part of a price label takes the label
// away whole: the rows of the label outside the tag are left blank, on a
// chart painted straight and through the paint cache alike.
TEST(Render, LastValueTagTakesAwayTheLabelItCovers) {
    Scene s(300, 300000);
    auto& price = s.c->addPane(s.price, "", {.id = "price", .weight = 3});
    price.add(s.make<BqCandles>(s.bars, "Price"));
    auto& pnl = s.c->addPane(s.lowerScale, "Position P&L", {.id = "pnl", .weight = 1});
    std::vector<double> values(300);
    for (int i = 0; i < 300; ++i) values[static_cast<std::size_t>(i)] = 5000.0 * i / 299;
    s.base.load(values);
    pnl.add(s.make<BqBaseline>(s.base, "Position P&L", 2));
    const BqChartTheme& theme = themeOf(true);
    const QSize size(480, 520);
    s.paint(theme, size);
    // The last value 9 pixels below a labelled tick in the middle of the pane.
    std::vector<double> ticks;
    bq_charts::priceTicks(*pnl.priceScale, ticks, 30);
    const QRectF plot = pnl.plotRect;
    double tick = NAN;
    for (double v : ticks) {
        const double y = plot.top() + pnl.priceScale->yOf(v);
        if (y > plot.top() + 20 && y < plot.bottom() - 20) tick = v;
    }
    ASSERT_TRUE(std::isfinite(tick));
    const double labelY = plot.top() + pnl.priceScale->yOf(tick);
    values.back() = pnl.priceScale->valueAt(labelY + 9 - plot.top());
    s.base.load(values);
    const QImage img = s.paint(theme, size);
    ASSERT_NEAR(plot.top() + pnl.priceScale->yOf(tick), labelY, 0.5);  // the range held
    // The label's rows above the tag (whose top is about 8.5 above its value).
    const QColor bg = QColor::fromRgba(theme.background);
    int inked = 0;
    for (int y = static_cast<int>(std::floor(labelY - 6)); y < static_cast<int>(labelY + 9 - 10); ++y)
        for (int x = static_cast<int>(plot.right()) + 4; x < size.width() - 2; ++x)
            if (img.pixelColor(x, y) != bg) ++inked;
    EXPECT_EQ(inked, 0);
    // A label far from the tag is still drawn.
    int far = 0;
    for (double v : ticks) {
        const double y = plot.top() + pnl.priceScale->yOf(v);
        if (y < plot.top() + 7 || y > plot.bottom() - 7 || std::fabs(y - labelY) < 30) continue;
        for (int x = static_cast<int>(plot.right()) + 4; x < size.width() - 2; ++x)
            if (img.pixelColor(x, static_cast<int>(y)) != bg) ++far;
    }
    EXPECT_GT(far, 0);
}
