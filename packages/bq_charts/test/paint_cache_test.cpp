// The kept picture of a chart's still parts: after every kind of change the
// picture painted over it is the one a whole paint makes, pixel for pixel,
// and the newest bar alone is painted again only while nothing else changed.
#include <bq_charts/controller.h>
#include <bq_charts/markers.h>
#include <bq_charts/paint_cache.h>
#include <bq_charts/render.h>
#include <bq_charts/theme.h>
#include <bq_charts/widget.h>
#include <bq_design_system/fonts.h>
#include <bq_testing/render_check.h>

#include <QImage>
#include <QPainter>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace {

class FontsEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(bq::loadFonts(), QString()); }
};
const auto* const fontsEnvironment = ::testing::AddGlobalTestEnvironment(new FontsEnvironment);

const BqChartTheme& themeOf(bool dark) {
    return BqChartTheme::forTokens(dark ? BqTokens::dark() : BqTokens::light());
}

// A translucent wash over the whole chart: painted once per frame, it shows
// any layer that was kept in the picture and blended a second time.
class Wash : public BqChartLayer {
public:
    void paint(BqChartController&, QPainter& p, QSizeF size) override {
        p.fillRect(QRectF(QPointF(0, 0), size), QColor(200, 120, 40, 40));
    }
};

constexpr double kStep = 60000;

// One-minute bars with a moving average, a band, volume and fills over the
// price; a histogram with a dashed zero line and a line below; a baseline at
// the bottom. tick() moves the forming bar as a stream does.
struct CachedChart {
    BqBars bars;
    BqValues ma, upper, lower, hist, signal, pnl;
    BqPriceScale price, osc, money;
    BqPriceLine zero{.value = 0, .dashed = true, .width = 1.0, .color = std::nullopt, .labelled = false};
    BqMarkers fills{bars, QStringLiteral("Fills")};
    std::unique_ptr<BqChartController> c;
    std::vector<std::unique_ptr<BqChartSeries>> series;
    Wash wash;
    BqCandles* candles = nullptr;
    BqPaintCache cache;
    QImage kept, whole;

    explicit CachedChart(int n, double phase = 0) {
        std::vector<double> t, o, h, l, cl, v, m, up, lo, hi, sg, pl;
        double px = 100;
        for (int i = 0; i < n; ++i) {
            const double nx = px + std::sin(i * 0.45 + phase) * 1.1 + std::cos(i * 0.13) * 0.5;
            t.push_back(1.7e12 + i * kStep);
            o.push_back(px);
            cl.push_back(nx);
            h.push_back(std::max(px, nx) + 0.4 + (i % 5) * 0.2);
            l.push_back(std::min(px, nx) - 0.4 - (i % 3) * 0.2);
            v.push_back(1000 + (i * 37) % 700);
            m.push_back(i < 5 ? NAN : (px + nx) / 2);
            up.push_back(nx + 2);
            lo.push_back(nx - 2);
            hi.push_back(std::sin(i * 0.2) * 3);
            sg.push_back(std::cos(i * 0.2) * 2);
            pl.push_back(std::cos(i * 0.05) * 40 + 5);
            px = nx;
        }
        bars.load(t, o, h, l, cl, std::span<const double>(v));
        ma.load(m);
        upper.load(up);
        lower.load(lo);
        hist.load(hi);
        signal.load(sg);
        pnl.load(pl);
        std::vector<BqMarker> marks;
        for (int i : {n - 40, n - 12, n - 3}) {
            BqMarker mk;
            mk.time = t[static_cast<std::size_t>(i)];
            mk.kind = i % 2 ? BqMarkerKind::buy : BqMarkerKind::sell;
            mk.shape = i % 2 ? BqMarkerShape::arrowUp : BqMarkerShape::arrowDown;
            mk.place = i % 2 ? BqMarkerPlace::belowBar : BqMarkerPlace::aboveBar;
            mk.label = QStringLiteral("100 @ 101.25");
            marks.push_back(mk);
        }
        fills.addAll(marks);
        c = std::make_unique<BqChartController>(bars);
        c->initialBars = 90;
        price.top = 0.08;
        price.bottom = 0.18;
        auto& top = c->addPane(price, QString(), {.id = "price", .weight = 3});
        candles = &top.add(make<BqCandles>(bars, QStringLiteral("Price")));
        top.add(make<BqVolume>(bars, 0.2, QStringLiteral("Vol")));
        top.add(make<BqBand>(upper, lower, QStringLiteral("Band"), BqBandOptions{.quotes = false}));
        top.add(make<BqLine>(ma, QStringLiteral("MA"), 1.5));
        top.add(fills);
        auto& mid = c->addPane(osc, QStringLiteral("Oscillator"), {.id = "osc"});
        mid.add(make<BqHistogram>(hist, QStringLiteral("Hist")));
        mid.add(make<BqLine>(signal, QStringLiteral("Signal"), 1.2));
        mid.addLine(zero);
        auto& low = c->addPane(money, QStringLiteral("P&L"), {.id = "pnl"});
        low.add(make<BqBaseline>(pnl, QStringLiteral("P&L")));
        c->addLayer(wash);
    }
    ~CachedChart() { c->dispose(); }
    template <typename S, typename... A>
    S& make(A&&... a) {
        series.push_back(std::make_unique<S>(std::forward<A>(a)...));
        return static_cast<S&>(*series.back());
    }

    // A trade on the forming bar and the studies' values for it.
    void tick(double price, double volume = 40) {
        const std::int64_t k = bars.length() - 1;
        const double move = price - bars.close()[k];
        bars.tick(bars.time(k), price, volume);
        ma.set(k, price - 0.3);
        upper.set(k, price + 1);
        lower.set(k, price - 1);
        hist.set(k, hist.at(k) * 0.9);
        signal.set(k, signal.at(k) * 0.9);
        pnl.set(k, pnl.at(k) + move);
    }
    // The first trade of the next bar.
    void nextBar(double price) {
        const std::int64_t k = bars.length() - 1;
        bars.tick(bars.time(k) + kStep, price, 10);
        for (BqValues* v : {&ma, &upper, &lower, &hist, &signal, &pnl}) v->set(k + 1, v->at(k));
    }
    double lastClose() const { return bars.close()[bars.length() - 1]; }

    // The frame painted over the kept picture, and a whole paint of the same
    // state into a fresh image.
    void paint(const BqChartTheme& theme, QSizeF size = QSizeF(640, 420), double ratio = 1) {
        if (c->size != size) c->layout(size);
        const QSize px(static_cast<int>(std::ceil(size.width() * ratio)),
                       static_cast<int>(std::ceil(size.height() * ratio)));
        if (kept.size() != px) kept = QImage(px, QImage::Format_ARGB32_Premultiplied);
        kept.setDevicePixelRatio(ratio);
        {
            QPainter p(&kept);
            c->renderer().paintBase(p, size, theme, ratio, &cache);
        }
        whole = paintWhole(theme, size, ratio, 1);
    }
    // A whole paint into a fresh image, its plots in `strips` strips.
    QImage paintWhole(const BqChartTheme& theme, QSizeF size, double ratio, int strips) {
        const QSize px(static_cast<int>(std::ceil(size.width() * ratio)),
                       static_cast<int>(std::ceil(size.height() * ratio)));
        QImage image(px, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::magenta);
        const int was = c->renderer().strips;
        c->renderer().strips = strips;
        {
            QPainter p(&image);
            c->renderer().paintBase(p, size, theme, ratio);
        }
        c->renderer().strips = was;
        return image;
    }
    // Paints once so that the axis width has settled, then starts counting.
    void settle(const BqChartTheme& theme, QSizeF size = QSizeF(640, 420), double ratio = 1) {
        paint(theme, size, ratio);
        c->layout(size);
        paint(theme, size, ratio);
        cache.wholePaints = cache.newestPaints = cache.kept = 0;
    }
};

::testing::AssertionResult sameAsWhole(const CachedChart& ch, const QString& name) {
    if (ch.kept == ch.whole) return ::testing::AssertionSuccess();
    // the whole paint is the control; the helper writes the frame and a diff
    const QString control = QStringLiteral(BQ_TEST_OUT_DIR "/") + name + QStringLiteral(".whole.png");
    ch.whole.save(control);
    bq::testing::matchesControl(ch.kept, control, QStringLiteral(BQ_TEST_OUT_DIR));
    return ::testing::AssertionFailure() << name.toStdString() << ": the frame over the kept picture differs";
}

}  // namespace

// Streaming on the forming bar, inside the scales: each frame paints only the
// newest bar again, and each frame equals the whole paint, in both themes, at
// pixel ratios 1 and 2, with wide and with sub-pixel bar spacing.
TEST(PaintCache, StreamingFramesEqualTheWholePaint) {
    struct Case {
        const char* name;
        bool dark;
        double ratio;
        std::optional<std::int64_t> bars;  // in view; none: every bar
        int n;
    } cases[] = {{"dark_x1", true, 1, 90, 400},
                 {"light_x1", false, 1, 90, 400},
                 {"dark_x2", true, 2, 90, 400},
                 {"light_x1_5", false, 1.5, 60, 400},
                 {"dense_dark", true, 1, std::nullopt, 4000},
                 {"densest_light", false, 1, std::nullopt, 40000}};  // slots of 72 bars: kept
    for (const Case& cs : cases) {
        CachedChart ch(cs.n);
        ch.c->initialBars = cs.bars;
        const BqChartTheme& theme = themeOf(cs.dark);
        ch.settle(theme, QSizeF(640, 420), cs.ratio);
        const double p0 = ch.lastClose();
        auto trade = [&](CachedChart& c, int i) { c.tick(p0 + 0.15 * std::sin(i * 1.3), 25); };
        for (int i = 0; i < 12; ++i) {
            trade(ch, i);
            ch.paint(theme, QSizeF(640, 420), cs.ratio);
            ASSERT_TRUE(sameAsWhole(ch, QStringLiteral("stream_%1_%2").arg(cs.name).arg(i))) << cs.name;
        }
        // a trade above every bar in view, then the frame equals a chart
        // that saw the same trades before its first paint (nothing kept from
        // one frame to the next went stale)
        ch.tick(p0 + 25, 25);
        ch.paint(theme, QSizeF(640, 420), cs.ratio);
        ASSERT_TRUE(sameAsWhole(ch, QStringLiteral("stream_%1_high").arg(cs.name))) << cs.name;
        CachedChart fresh(cs.n);
        fresh.c->initialBars = cs.bars;
        for (int i = 0; i < 12; ++i) trade(fresh, i);
        fresh.tick(p0 + 25, 25);
        fresh.settle(theme, QSizeF(640, 420), cs.ratio);
        EXPECT_TRUE(fresh.whole == ch.whole) << cs.name << ": differs from a chart painted after the trades";
        EXPECT_GT(ch.cache.newestPaints, 6) << cs.name;
    }
}

// Every change a frame may bring after a kept picture: the frame equals the
// whole paint of the new state, never the picture before.
TEST(PaintCache, NoStalePictureAfterAChange) {
    struct Case {
        const char* name;
        std::function<void(CachedChart&)> change;
        const BqChartTheme* theme = nullptr;  // none: the dark one
        QSizeF size{640, 420};
    } cases[] = {
        {"pan", [](CachedChart& ch) { ch.c->pan(37); }},
        {"pan_one_bar", [](CachedChart& ch) { ch.c->pan(ch.c->timeScale.spacing); }},
        {"zoom", [](CachedChart& ch) { ch.c->zoom(1.3, 200); }},
        {"price_zoom", [](CachedChart& ch) {
             ch.c->panes.front()->priceScale->zoom(1.2);
             ch.c->panes.front()->priceScale->autoScale = false;
         }},
        {"log_scale", [](CachedChart& ch) { ch.c->setScaleMode(BqScaleMode::log); }},
        {"scheme", [](CachedChart&) {}, &themeOf(false)},
        {"resize", [](CachedChart&) {}, nullptr, QSizeF(600, 430)},
        {"new_bar", [](CachedChart& ch) { ch.nextBar(ch.lastClose() + 0.1); }},
        {"new_high", [](CachedChart& ch) { ch.tick(ch.lastClose() + 25); }},
        {"tallest_volume", [](CachedChart& ch) { ch.tick(ch.lastClose(), 5000); }},
        {"older_value", [](CachedChart& ch) { ch.ma.set(ch.ma.length() - 8, ch.ma.at(ch.ma.length() - 8) + 1.5); }},
        {"data_set", [](CachedChart& ch) {
             // another set of as many bars, as a set switch loads it
             CachedChart other(400, 1.7);
             std::vector<double> t, o, h, l, c, v;
             for (std::int64_t i = 0; i < other.bars.length(); ++i) {
                 t.push_back(other.bars.time(i));
                 o.push_back(other.bars.open()[i]);
                 h.push_back(other.bars.high()[i]);
                 l.push_back(other.bars.low()[i]);
                 c.push_back(other.bars.close()[i]);
                 v.push_back(other.bars.volume()[i]);
             }
             ch.bars.load(t, o, h, l, c, std::span<const double>(v));
         }},
        {"style", [](CachedChart& ch) {
             ch.candles->style = BqCandleStyle::hollow;
             ch.c->repaint();
         }},
        {"hidden_series", [](CachedChart& ch) { ch.c->panes.front()->series[3]->visible = false; }},
        {"removed_pane", [](CachedChart& ch) { ch.c->removePane(*ch.c->paneById(QStringLiteral("osc"))); }},
    };
    for (const Case& cs : cases) {
        CachedChart ch(400);
        ch.settle(themeOf(true));
        ch.tick(ch.lastClose() + 0.05);
        ch.paint(themeOf(true));
        ASSERT_TRUE(sameAsWhole(ch, QStringLiteral("before_%1").arg(cs.name)));
        const QImage before = ch.kept;
        cs.change(ch);
        ch.paint(cs.theme ? *cs.theme : themeOf(true), cs.size);
        EXPECT_NE(ch.kept, before) << cs.name << ": the change shows nothing";
        EXPECT_TRUE(sameAsWhole(ch, QStringLiteral("after_%1").arg(cs.name))) << cs.name;
    }
}

// Each pane's part of the picture follows what changed in it: nothing keeps
// it, a change at the newest bar alone paints that bar again, an older bar's
// change or a new scale paints the part whole, and anything else the whole
// picture.
TEST(PaintCache, PlansFollowWhatChanged) {
    using Plan = BqPaintCache::Plan;
    using Plans = std::vector<Plan>;
    CachedChart ch(400);
    ch.settle(themeOf(true));
    ch.paint(themeOf(true));
    EXPECT_EQ(ch.cache.plans(), Plans(3, Plan::kept));
    ch.tick(ch.lastClose() + 0.02);
    ch.paint(themeOf(true));
    EXPECT_EQ(ch.cache.plans(), Plans(3, Plan::newest));
    ch.upper.set(10, 500);  // far left of the view: the scales stay, the price pane's part does not
    ch.paint(themeOf(true));
    EXPECT_EQ(ch.cache.plans(), (Plans{Plan::whole, Plan::kept, Plan::kept}));
    EXPECT_TRUE(sameAsWhole(ch, QStringLiteral("plans_older_bar")));
    ch.tick(ch.lastClose() + 0.01);
    ch.pnl.set(ch.pnl.length() - 1, 900);  // a new top of the P&L scale
    ch.paint(themeOf(true));
    EXPECT_EQ(ch.cache.plans(), (Plans{Plan::newest, Plan::newest, Plan::whole}));
    EXPECT_FALSE(ch.cache.whole());
    EXPECT_TRUE(sameAsWhole(ch, QStringLiteral("plans_pnl_scale")));
    ch.c->repaint();
    ch.paint(themeOf(true));
    EXPECT_TRUE(ch.cache.whole());
    EXPECT_TRUE(sameAsWhole(ch, QStringLiteral("plans_repaint")));
}

// More changes between two frames than the data remember: the picture is
// painted whole.
TEST(PaintCache, ManyChangesBetweenFramesPaintWhole) {
    CachedChart ch(400);
    ch.settle(themeOf(true));
    for (int i = 0; i < 100; ++i) ch.ma.set(ch.ma.length() - 1, ch.lastClose() - 0.01 * i);
    ch.ma.set(ch.ma.length() - 30, ch.lastClose());
    for (int i = 0; i < 100; ++i) ch.ma.set(ch.ma.length() - 1, ch.lastClose() - 0.01 * i);
    ch.paint(themeOf(true));
    EXPECT_EQ(ch.cache.plans().front(), BqPaintCache::Plan::whole);
    EXPECT_TRUE(sameAsWhole(ch, QStringLiteral("many_changes")));
}

TEST(PaintCache, LowestChangeSinceAVersion) {
    BqValues v;
    v.load(std::vector<double>{1, 2, 3, 4});
    const std::int64_t at = v.version();
    EXPECT_EQ(v.lowestChangeSince(at), std::numeric_limits<std::int64_t>::max());
    v.set(3, 5);
    v.set(2, 6);
    EXPECT_EQ(v.lowestChangeSince(at), 2);
    EXPECT_EQ(v.lowestChangeSince(at + 1), 2);
    v.set(9, 1);  // grows: the bars from the old end on are new
    EXPECT_EQ(v.lowestChangeSince(at + 2), 4);
    v.load(std::vector<double>{1});
    EXPECT_EQ(v.lowestChangeSince(at + 3), 0);
    EXPECT_EQ(v.lowestChangeSince(v.version() + 1), 0);  // not a version of this one
    BqBars bars;
    bars.put(1000, 1, 1, 1, 1);
    bars.put(2000, 1, 1, 1, 1);
    const std::int64_t b = bars.version();
    bars.tick(2000, 2, 1);
    EXPECT_EQ(bars.lowestChangeSince(b), 1);
    bars.put(2500, 1, 1, 1, 1);  // a shorter step marks the gaps anew
    EXPECT_EQ(bars.lowestChangeSince(b + 1), 0);
}

// The view keeps the picture: a stream of ticks on the forming bar shows what
// a chart freshly opened on the same bars shows, and so does a frame that
// only moves the crosshair (the kept picture and the moving parts painted
// again without a paint of the base).
TEST(PaintCache, ChartViewShowsTheStreamedBar) {
    CachedChart ch(400);
    BqChart view(*ch.c);
    const QSize size(640, 420);
    bq::testing::renderWidget(view, size);
    const double p0 = ch.lastClose();
    for (int i = 0; i < 5; ++i) {
        ch.tick(p0 + 0.1 * i);
        bq::testing::renderWidget(view, size);
    }
    EXPECT_GT(view.paintCache().newestPaints, 0);
    const int basePaints = view.basePaints();
    ch.c->setCrosshair(QPointF(300, 200));
    const QImage streamed = bq::testing::renderWidget(view, size);
    EXPECT_EQ(view.basePaints(), basePaints);
    // rendered without being shown first: its one paint paints the base
    BqChart fresh(*ch.c);
    fresh.resize(size);
    QImage opened(size, QImage::Format_ARGB32_Premultiplied);
    opened.fill(Qt::transparent);
    {
        QPainter painter(&opened);
        fresh.render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    }
    EXPECT_EQ(fresh.basePaints(), 1);
    EXPECT_EQ(streamed, opened);
}

// Streaming across new bars: the frames before a bar paint the picture of
// the view one bar on, strip by strip, and the frame of the new bar takes
// it. Every frame equals the whole paint, with strips that cut through
// candles, lines, the band and the baseline, at pixel ratios 1, 1.5 and 2,
// wide and dense (the densest with kept slots); with the panes painted
// whole one after the other, or each in three strips at once on the pool.
TEST(PaintCache, NewBarsTakeTheNextPicture) {
    struct Case {
        const char* name;
        bool dark;
        double ratio;
        std::optional<std::int64_t> bars;
        int n;
        double strip;
    } cases[] = {{"dark_x1", true, 1, 90, 400, 37},
                 {"light_x2", false, 2, 90, 400, 53.5},
                 {"dark_x1_5", true, 1.5, 61, 400, 120},
                 {"dense_light", false, 1, std::nullopt, 4000, 41},
                 {"densest_dark", true, 1, std::nullopt, 40000, 29}};
    for (const Case& cs : cases)
        for (int lanes : {1, 3}) {
            CachedChart ch(cs.n);
            ch.c->initialBars = cs.bars;
            ch.c->renderer().nextBudgetUs = 1'000'000'000;  // the whole next picture in one frame
            ch.c->renderer().nextStrip = cs.strip;
            ch.c->renderer().strips = lanes;
            const BqChartTheme& theme = themeOf(cs.dark);
            ch.settle(theme, QSizeF(640, 420), cs.ratio);
            const double p0 = ch.lastClose();
            for (int bar = 0; bar < 4; ++bar) {
                for (int i = 0; i < 3; ++i) {
                    ch.tick(p0 + 0.12 * std::sin(bar * 3 + i), 20);
                    ch.paint(theme, QSizeF(640, 420), cs.ratio);
                    ASSERT_TRUE(sameAsWhole(ch, QStringLiteral("next_%1_%2_%3_%4").arg(cs.name).arg(bar).arg(i).arg(lanes)))
                        << cs.name << ", " << lanes << " at once";
                }
                ch.nextBar(p0 + 0.05 * bar);
                ch.paint(theme, QSizeF(640, 420), cs.ratio);
                ASSERT_TRUE(sameAsWhole(ch, QStringLiteral("next_%1_%2_bar_%3").arg(cs.name).arg(bar).arg(lanes)))
                    << cs.name << ", " << lanes << " at once";
            }
            EXPECT_GE(ch.cache.nextUsed, 3) << cs.name;
        }
}

// A change the next picture does not show, between its last strip and the
// new bar: the frame of the new bar paints what changed (the whole picture,
// or the pane whose scale moved) and still equals the whole paint.
TEST(PaintCache, NextPictureIsNotTakenAfterAChange) {
    struct Case {
        const char* name;
        std::function<void(CachedChart&)> change;
        bool taken;  // the next picture still serves the other panes; the price pane paints whole
    } cases[] = {
        {"older_value", [](CachedChart& ch) { ch.ma.set(ch.ma.length() - 9, ch.ma.at(ch.ma.length() - 9) + 1.2); }, true},
        {"new_high", [](CachedChart& ch) { ch.tick(ch.lastClose() + 25); }, true},
        {"tallest_volume", [](CachedChart& ch) { ch.tick(ch.lastClose(), 9000); }, true},
        {"pan", [](CachedChart& ch) { ch.c->pan(-2 * ch.c->timeScale.spacing); }, false},
        {"repaint", [](CachedChart& ch) { ch.c->repaint(); }, false},
    };
    for (const Case& cs : cases) {
        CachedChart ch(400);
        ch.c->renderer().nextBudgetUs = 1'000'000'000;
        ch.c->renderer().nextStrip = 64;
        ch.settle(themeOf(true));
        ch.tick(ch.lastClose() + 0.03);
        ch.paint(themeOf(true));
        ASSERT_TRUE(ch.cache.nextIsComplete()) << cs.name;
        cs.change(ch);
        ch.c->renderer().nextBudgetUs = 0;
        ch.nextBar(ch.lastClose() + 0.02);
        ch.paint(themeOf(true));
        EXPECT_EQ(ch.cache.nextUsed, cs.taken ? 1 : 0) << cs.name;
        if (cs.taken) {
            EXPECT_EQ(ch.cache.plans().front(), BqPaintCache::Plan::whole) << cs.name;
            EXPECT_EQ(ch.cache.plans()[1], BqPaintCache::Plan::newest) << cs.name;
        }
        EXPECT_TRUE(sameAsWhole(ch, QStringLiteral("not_taken_%1").arg(cs.name))) << cs.name;
    }
}

// Panes painted whole in strips at once, each strip on a thread of its own:
// the picture equals the serial paint pixel for pixel, with strip edges that
// cut through candles, lines, the band's fill, the fills' labels and the
// baseline, at pixel ratios 1, 1.5 and 2, wide and dense; and so does every
// streaming frame whose price pane is painted whole (each trade a new high or
// low) in strips over the kept picture.
TEST(PaintCache, StripsPaintWhatOneSerialPaintDoes) {
    struct Case {
        const char* name;
        bool dark;
        double ratio;
        std::optional<std::int64_t> bars;
        int n;
        int strips;
    } cases[] = {{"dark_x1", true, 1, 90, 400, 3},
                 {"light_x1_5", false, 1.5, 61, 400, 5},
                 {"dark_x2", true, 2, 90, 400, 2},
                 {"dense_light_x1_5", false, 1.5, std::nullopt, 4000, 4},
                 {"dense_dark_x2", true, 2, std::nullopt, 4000, 7}};
    const QSizeF size(640, 420);
    for (const Case& cs : cases) {
        CachedChart ch(cs.n);
        ch.c->initialBars = cs.bars;
        const BqChartTheme& theme = themeOf(cs.dark);
        ch.settle(theme, size, cs.ratio);
        BqRenderer& r = ch.c->renderer();
        const std::int64_t before = r.stripsPainted;
        const QImage strips = ch.paintWhole(theme, size, cs.ratio, cs.strips);
        // every pane, in that many strips
        EXPECT_EQ(r.stripsPainted - before, 3 * cs.strips) << cs.name;
        ch.kept = strips;
        ch.whole = ch.paintWhole(theme, size, cs.ratio, 1);
        ASSERT_TRUE(sameAsWhole(ch, QStringLiteral("strips_%1").arg(cs.name))) << cs.name;

        r.strips = cs.strips;
        const double p0 = ch.lastClose();
        for (int i = 0; i < 6; ++i) {
            ch.tick(p0 + (i % 2 ? 1 : -1) * (20.0 + 5 * i));
            const std::int64_t was = r.stripsPainted;
            ch.paint(theme, size, cs.ratio);
            EXPECT_EQ(ch.cache.plans().front(), BqPaintCache::Plan::whole) << cs.name << " " << i;
            EXPECT_GE(r.stripsPainted - was, cs.strips) << cs.name << " " << i;
            ASSERT_TRUE(sameAsWhole(ch, QStringLiteral("strips_stream_%1_%2").arg(cs.name).arg(i))) << cs.name;
        }
    }
}

namespace {
// A line that does not say its paint may run on several threads at once.
class SerialLine : public BqLine {
public:
    using BqLine::BqLine;
    bool readyForStrips(const BqChartTheme&) override { return false; }
};
}  // namespace

// A pane with a series that is not ready for strips is painted serially; the
// other panes still go in strips, and the picture is the serial paint's.
TEST(PaintCache, PaneWithASerialSeriesPaintsSerially) {
    CachedChart ch(400);
    ch.c->initialBars = 90;
    ch.c->panes.back()->add(ch.make<SerialLine>(ch.signal, QStringLiteral("Serial"), 1.3));
    const BqChartTheme& theme = themeOf(false);
    ch.settle(theme);
    BqRenderer& r = ch.c->renderer();
    const std::int64_t before = r.stripsPainted;
    ch.kept = ch.paintWhole(theme, QSizeF(640, 420), 1.5, 4);
    EXPECT_EQ(r.stripsPainted - before, 2 * 4);
    ch.whole = ch.paintWhole(theme, QSizeF(640, 420), 1.5, 1);
    EXPECT_TRUE(sameAsWhole(ch, QStringLiteral("strips_serial_pane")));
}
