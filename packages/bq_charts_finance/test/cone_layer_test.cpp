// The expected-move cone: its end prices, the autoscale levels, and what a
// paint draws (labels, the 20.7-bar reach of 30 days, no cone without a
// volatility or while disabled, nothing when the last bar is scrolled away).
#include <bq_charts_finance/cone_layer.h>
#include <bq_charts/render.h>
#include <bq_design_system/fonts.h>

#include <QImage>
#include <gtest/gtest.h>
#include <cmath>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct ConeChart {
    BqBars bars;
    BqChartController c{bars};
    BqPriceScale scale;
    BqChartPane* pane;
    BqCandles candles{bars, QStringLiteral("Price")};
    BqConeLayer cone;
    QImage image{700, 320, QImage::Format_ARGB32_Premultiplied};

    explicit ConeChart(std::int64_t n = 60, double last = 100)
        : pane(&c.addPane(scale, QStringLiteral("Price"), {.id = QStringLiteral("price")})), cone(*pane, bars) {
        std::vector<double> t, o, h, l, cl;
        for (std::int64_t i = 0; i < n; ++i) {
            const double v = last - (n - 1 - i) * 0.1 + std::sin(i * 0.7);
            t.push_back(1.7e12 + i * 86'400'000.0);
            o.push_back(v - 0.3);
            h.push_back(v + 1);
            l.push_back(v - 1);
            cl.push_back(i == n - 1 ? last : v);
        }
        if (n > 0) bars.load(t, o, h, l, cl);
        pane->add(candles);
        c.addLayer(cone);
        c.timeScale.spacing = 10;
        c.timeScale.rightOffset = 30 * BqConeLayer::barsPerDay + 1;
        c.initialBars.reset();
        c.layout(QSizeF(700, 320));
        c.goLatest();
    }
    ~ConeChart() { c.dispose(); }  // before the series it holds go
    void paint() {
        image.fill(Qt::transparent);
        QPainter p(&image);
        c.renderer().paintBase(p, QSizeF(700, 320), BqChartTheme::forTokens(BqTokens::dark()), 1);
    }
    std::vector<QString> texts() const {
        std::vector<QString> out;
        for (const auto& x : cone.painted()) out.push_back(x.text);
        return out;
    }
};

}  // namespace

TEST(ConeLayer, EndsAndScaleLevels) {
    ConeChart k;
    EXPECT_TRUE(std::isnan(k.cone.iv));
    EXPECT_EQ(k.cone.days, 30);
    EXPECT_TRUE(k.cone.enabled);
    EXPECT_TRUE(std::isnan(k.cone.ends().first) && std::isnan(k.cone.ends().second));
    k.cone.iv = 0.2;
    const auto [lo, hi] = k.cone.ends();
    EXPECT_NEAR(lo, 94.4275, 5e-5);
    EXPECT_NEAR(hi, 105.9014, 5e-5);
    EXPECT_DOUBLE_EQ(lo, 100 * std::exp(-0.2 * std::sqrt(30.0 / 365)));

    k.pane->levels = {1, 2, 3};
    k.cone.syncScale();
    ASSERT_EQ(k.pane->levels.size(), 2u);
    EXPECT_DOUBLE_EQ(k.pane->levels[0], lo);
    EXPECT_DOUBLE_EQ(k.pane->levels[1], hi);

    k.cone.iv = kNaN;
    k.cone.syncScale();
    ASSERT_EQ(k.pane->levels.size(), 2u);
    EXPECT_TRUE(std::isnan(k.pane->levels[0]) && std::isnan(k.pane->levels[1]));

    k.cone.iv = 0.2;
    k.cone.enabled = false;
    k.cone.syncScale();
    EXPECT_TRUE(k.pane->levels.empty());

    ConeChart empty(0);
    empty.cone.iv = 0.2;
    EXPECT_TRUE(std::isnan(empty.cone.ends().first));
}

TEST(ConeLayer, AutoscaleTakesInTheWholeCone) {
    ConeChart k;
    k.cone.iv = 0.6;
    k.cone.syncScale();
    k.paint();
    const auto [lo, hi] = k.cone.ends();
    EXPECT_LE(k.scale.lo, lo);
    EXPECT_GE(k.scale.hi, hi);
}

TEST(ConeLayer, PaintLabelsAndReach) {
    ASSERT_EQ(bq::loadFonts(), QString());
    ConeChart k;
    k.cone.iv = 0.2;
    k.cone.syncScale();
    k.paint();
    ASSERT_EQ(k.texts(), (std::vector<QString>{"TO EXPIRY", "105.90", "94.43"}));
    const auto& high = k.cone.painted()[1].box;
    const auto& low = k.cone.painted()[2].box;
    // The upper label sits just above its end, the lower one just below its
    // end, right-aligned to the end 20.7 bars after the last bar.
    const double apex = k.c.timeScale.xOf(59);
    const double reach = (high.right() + 3 - apex) / k.c.timeScale.spacing;
    EXPECT_NEAR(reach, 30 * 252.0 / 365, 1e-9);
    EXPECT_NEAR(reach, 20.7, 0.05);
    EXPECT_NEAR(high.bottom() + 2, k.pane->plotRect.top() + k.scale.yOf(105.9014), 0.01);
    EXPECT_NEAR(low.top() - 2, k.pane->plotRect.top() + k.scale.yOf(94.4275), 0.01);
    // "TO EXPIRY" at the bottom left of the future region.
    const auto& tag = k.cone.painted()[0].box;
    EXPECT_NEAR(tag.left(), std::round(k.c.timeScale.xOf(59.5) + 4), 0.5);
    EXPECT_NEAR(tag.bottom(), k.pane->plotRect.bottom() - 4, 0.5);
    // The shaded cone covers the accent between the ends, halfway along.
    const QColor inside = k.image.pixelColor(static_cast<int>(apex + 100), static_cast<int>(k.pane->plotRect.top() +
                                                                                          k.scale.yOf(100.5)));
    const QColor bg = QColor::fromRgba(BqChartTheme::forTokens(BqTokens::dark()).background);
    EXPECT_NE(inside, bg);
}

TEST(ConeLayer, LabelsNeverPassThePlotsRightEdge) {
    ASSERT_EQ(bq::loadFonts(), QString());
    ConeChart k;
    k.cone.iv = 0.2;
    k.cone.days = 120;  // the end lies beyond the right edge
    k.paint();
    ASSERT_EQ(k.cone.painted().size(), 3u);
    for (std::size_t i = 1; i < 3; ++i)
        EXPECT_NEAR(k.cone.painted()[i].box.right(), k.pane->plotRect.right() - 3, 1e-9);
}

// A cone of a few days is narrow: its two figures and the region's word
// stay whole and apart, and the word stays inside a narrow future region.
TEST(ConeLayer, ANarrowConeKeepsItsLabelsApartAndWhole) {
    ASSERT_EQ(bq::loadFonts(), QString());
    for (double offset : {30.0, 2.0}) {
        SCOPED_TRACE(offset);
        ConeChart k;
        k.cone.iv = 0.2;
        k.cone.days = 3;
        k.c.timeScale.rightOffset = offset;
        k.c.timeScale.rightEdge = 59 + offset;
        k.cone.syncScale();
        k.paint();
        ASSERT_EQ(k.cone.painted().size(), 3u);
        const QRectF plot = k.pane->plotRect;
        for (const auto& t : k.cone.painted()) {
            EXPECT_GE(t.box.left(), plot.left()) << t.text.toStdString();
            EXPECT_LE(t.box.right(), plot.right()) << t.text.toStdString();
        }
        EXPECT_FALSE(k.cone.painted()[1].box.intersects(k.cone.painted()[2].box));
    }
}

TEST(ConeLayer, NoConeWithoutVolatilityOrWhileDisabled) {
    ASSERT_EQ(bq::loadFonts(), QString());
    ConeChart k;
    k.paint();  // iv NaN
    EXPECT_EQ(k.texts(), std::vector<QString>{"TO EXPIRY"});
    k.cone.iv = 0.2;
    k.cone.enabled = false;
    k.paint();
    EXPECT_EQ(k.texts(), std::vector<QString>{"TO EXPIRY"});
}

TEST(ConeLayer, NothingWhenTheLastBarIsScrolledAwayOrThereAreNoBars) {
    ASSERT_EQ(bq::loadFonts(), QString());
    ConeChart k;
    k.cone.iv = 0.2;
    k.c.timeScale.rightEdge = 40;  // bar 59 lies right of the plot
    k.c.timeScale.follow = false;
    k.paint();
    EXPECT_TRUE(k.cone.painted().empty());
    ConeChart empty(0);
    empty.cone.iv = 0.2;
    empty.paint();
    EXPECT_TRUE(empty.cone.painted().empty());
}

TEST(ConeLayer, SteadyRepaintMakesNoNewTextLayouts) {
    ASSERT_EQ(bq::loadFonts(), QString());
    ConeChart k;
    k.cone.iv = 0.25;
    k.paint();
    const auto made = k.cone.texts().layoutsMade();
    k.paint();
    k.paint();
    EXPECT_EQ(k.cone.texts().layoutsMade(), made);
    k.c.dispose();
    EXPECT_EQ(k.cone.texts().size(), 0);
}
