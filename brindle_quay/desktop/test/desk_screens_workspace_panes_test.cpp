// The workspace's watchlist, quote pane and price chart pane: their figures
// at the edges, and pictures of the panes, the toolbar and the rail in both
// schemes.
#include "desk_screens_workspace_util.h"

#include <bq_desktop/workspace/price_chart_pane.h>
#include <bq_desktop/workspace/quote_pane.h>
#include <bq_desktop/workspace/watchlist_pane.h>
#include <bq_desktop/workspace/what_is_this.h>

#include <bq_design_system/fonts.h>
#include <bq_design_system/overlay.h>
#include <bq_design_system/panes.h>
#include <bq_design_system/theme.h>
#include <bq_design_system/transition.h>
#include <bq_design_system/ui_scale.h>

#include <QScrollBar>
#include <QTest>

#include <QScrollArea>

#include <cmath>

using namespace ws_test;

namespace {

// Daily bars with these closes (open = close, high = close + 1, low = close − 1).
bq::data::Bars barsOf(const std::vector<double>& closes) {
    bq::data::Bars b;
    for (std::size_t i = 0; i < closes.size(); ++i) {
        b.time.push_back(1.7e9 + 86400.0 * static_cast<double>(i));
        b.open.push_back(closes[i]);
        b.high.push_back(closes[i] + 1);
        b.low.push_back(closes[i] - 1);
        b.close.push_back(closes[i]);
        b.volume.push_back(1000);
    }
    return b;
}

// Evenly stepped closes with known extremes: ramp(11) runs from 100 to 110, and ramp(300, 1000,
// -1) from 1000 to 701.
std::vector<double> ramp(int n, double from = 100, double step = 1) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(from + step * i);
    return v;
}

// Returns a marker for an absent row, because an empty string is a legitimate value: HV and σ are
// blank when they can't be worked out. A renamed label therefore fails the comparison instead of
// passing as blank.
QString valueOf(const std::vector<QuoteReadout>& rows, const QString& label) {
    for (const auto& r : rows)
        if (r.label == label) return r.value;
    return QStringLiteral("<missing>");
}

}  // namespace

// The change column has two sources: the last two closes when there are two, otherwise the
// expected move to the chosen expiry. A null change in a case stands for that expected move.
TEST(WorkspacePanes, WatchRowsAtTheEdges) {
    struct Case {
        const char* what;
        std::vector<double> closes;
        bool iv;
        const char* sigma;
        const char* change;
        const char* tone;
    };
    // Spot × σ × √T with spot 100, σ 0.2 and the first expiry at T = 0.1, about 6.32, so the text
    // is "±6.32".
    const double move = 100 * 0.2 * std::sqrt(0.1);
    const QString moveText = QString::fromUtf8("±") + fmtNum(move, 2);
    // The percentage is taken on the earlier close: 100 to 101 gives +1.00%, while 101 to 100
    // gives -0.99%. Without iv the σ and ± signs stay but no number follows them.
    const Case cases[] = {
        {"two closes up", {100, 101}, true, "σ 20.0%", "+1.00%", "ok"},
        {"two closes down", {101, 100}, true, "σ 20.0%", "-0.99%", "bad"},
        {"one close", {100}, true, "σ 20.0%", nullptr, ""},
        {"no closes", {}, true, "σ 20.0%", nullptr, ""},
        {"no iv and one close", {100}, false, "σ ", "±", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = chain({"AAA"}, {0.1, 0.3});
        if (!c.iv) d->computed.clear();
        auto state = stateWith(d);
        // For "no closes" the symbol gets no spark entry here, rather than an empty list.
        if (!c.closes.empty()) state->spark[QStringLiteral("AAA")] = c.closes;
        const auto rows = watchRows(*state, QStringLiteral("AAA"));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].sigmaText(), QString::fromUtf8(c.sigma));
        EXPECT_EQ(rows[0].changeText(), c.change ? QString::fromUtf8(c.change) : moveText);
        EXPECT_EQ(rows[0].changeTone(), QString::fromUtf8(c.tone));
        EXPECT_TRUE(rows[0].selected);
    }
}

TEST(WorkspacePanes, WatchSigmaFromTheFirstExpiryAtLeastAWeekOut) {
    // 3 days is under the week, so the 20-day expiry and its 0.5 must win. Each expiry holds six
    // quotes per underlying, a call and a put at three strikes, hence the split at index 6.
    auto d = chain({"AAA"}, {3.0 / 365, 20.0 / 365});
    // iv 0.3 at the first expiry, 0.5 at the second.
    for (std::size_t i = 0; i < d->quotes.size(); ++i) d->computed["iv"][i] = i < 6 ? 0.3 : 0.5;
    auto state = stateWith(d);
    EXPECT_NEAR(watchRows(*state, QString())[0].sigma, 0.5, 1e-12);
    EXPECT_FALSE(watchRows(*state, QString())[0].selected);
    // Every expiry within a week: the first.
    auto near = chain({"AAA"}, {2.0 / 365, 5.0 / 365});
    for (std::size_t i = 0; i < near->quotes.size(); ++i) near->computed["iv"][i] = i < 6 ? 0.3 : 0.5;
    auto s2 = stateWith(near);
    EXPECT_NEAR(watchRows(*s2, QString())[0].sigma, 0.3, 1e-12);
}

// Spark points are in widget coordinates with y growing downwards: the lowest close lies at the
// full height and the highest at 0. A flat series has no range to scale by, and a single close
// makes no line.
TEST(WorkspacePanes, SparkPointsAndFooter) {
    // Flat closes lie along the bottom.
    const auto flat = Spark::points({5, 5, 5}, QSizeF(100, 20));
    ASSERT_EQ(flat.size(), 3u);
    for (const auto& p : flat) EXPECT_DOUBLE_EQ(p.y(), 20);
    EXPECT_DOUBLE_EQ(flat[2].x(), 100);
    EXPECT_TRUE(Spark::points({5}, QSizeF(100, 20)).empty());
    // For {1, 3} in a 10 × 10 box the low lands at y = 10 and the high at y = 0.
    const auto up = Spark::points({1, 3}, QSizeF(10, 10));
    EXPECT_DOUBLE_EQ(up[0].y(), 10);
    EXPECT_DOUBLE_EQ(up[1].y(), 0);

    AppState none;
    EXPECT_EQ(watchFooter(none), QString());
    struct Case {
        const char* delay;
        bool synthetic;
        const char* text;
        bool warn;
    };
    // A stated delay and synthetic data both raise the warning; a plain file does not.
    for (const Case& c : {Case{"15 min delayed", false, "15 min delayed", true}, {"", false, "file", false},
                          {"", true, "Synthetic sample, not market data", true}}) {
        auto d = chain({"AAA"}, {0.1}, c.synthetic);
        d->delay = c.delay;
        auto state = stateWith(d);
        // Reset for each case so that a warning from the one before can't carry over.
        bool warn = false;
        EXPECT_EQ(watchFooter(*state, &warn), QString::fromUtf8(c.text));
        EXPECT_EQ(warn, c.warn);
    }
}

// Twenty-day volatility needs 20 returns and so 21 closes. With 20 closes there are 19 returns: HV
// is blank and σ / HV shows a dash, yet the table keeps its eleven rows.
TEST(WorkspacePanes, QuoteReadoutsAtTheEdges) {
    struct Case {
        const char* what;
        int closes;
        const char* hv;
        const char* ratio;
    };
    for (const Case& c : {Case{"21 closes", 21, nullptr, nullptr}, {"20 closes", 20, "", "–"}, {"none", 0, "", "–"}}) {
        SCOPED_TRACE(c.what);
        auto state = stateWith(chain({"AAA"}));
        if (c.closes) state->bars[QStringLiteral("AAA")] = barsOf(ramp(c.closes));
        const auto f = quoteFigures(*state, *state->selected, QStringLiteral("AAA"));
        ASSERT_TRUE(f);
        const auto rows = quoteReadouts(*f);
        ASSERT_EQ(rows.size(), 11u);
        if (c.hv) {
            EXPECT_EQ(valueOf(rows, QStringLiteral("HV 20d")), QString::fromUtf8(c.hv));
            EXPECT_EQ(valueOf(rows, QString::fromUtf8("σ / HV")), QString::fromUtf8(c.ratio));
        } else {
            EXPECT_TRUE(std::isfinite(f->hv20));
            EXPECT_NE(valueOf(rows, QStringLiteral("HV 20d")), QString());
        }
    }
    // HV20 by hand: alternating returns.
    std::vector<double> closes{100};
    // Even steps multiply by 0.99 and odd ones by 1.01, which adds 20 closes to the first and
    // gives exactly the 20 returns needed.
    for (int i = 0; i < 20; ++i) closes.push_back(closes.back() * (i % 2 ? 1.01 : 0.99));
    double m = 0, r[20];
    // Fills r with the log returns and sums their mean in the same pass; the deviations below need
    // the finished mean.
    for (int i = 0; i < 20; ++i) m += (r[i] = std::log(closes[i + 1] / closes[i])) / 20;
    double ss = 0;
    for (double x : r) ss += (x - m) * (x - m);
    // Sample variance, divided by 19 for 20 returns, and annualised with 252 trading days; here it
    // comes to about 0.163.
    EXPECT_NEAR(hv20(closes), std::sqrt(ss / 19 * 252), 1e-14);

    // 300 bars: the range covers the last 252.
    auto state = stateWith(chain({"AAA"}));
    state->bars[QStringLiteral("AAA")] = barsOf(ramp(300, 1000, -1));  // 1000 down to 701
    auto rows = quoteReadouts(*quoteFigures(*state, *state->selected, QStringLiteral("AAA")));
    // The last 252 closes run from 952 down to 701. The range uses highs and lows, one above and
    // one below the close, hence 953 and 700. Counting all 300 bars would give a top of 1001.
    EXPECT_EQ(valueOf(rows, QStringLiteral("Range (bars)")), QString::fromUtf8("700 – 953"));
    // With a put / call ratio of 2.00 the total of 270 splits into 180 on puts and 90 on calls.
    EXPECT_EQ(valueOf(rows, QStringLiteral("Open interest")), QStringLiteral("270"));
    EXPECT_EQ(valueOf(rows, QStringLiteral("Put / call OI")), QStringLiteral("2.00"));
    EXPECT_EQ(valueOf(rows, QStringLiteral("Expiries")), QStringLiteral("3"));
    EXPECT_EQ(valueOf(rows, QStringLiteral("Contracts")), QStringLiteral("18"));
    // The change is read from the spark closes and not from the bars: 300 bars are loaded, yet it
    // stays a dash until the spark list is set below.
    EXPECT_EQ(valueOf(rows, QStringLiteral("Change")), QString::fromUtf8("–"));
    state->spark[QStringLiteral("AAA")] = {10, 9.5};
    rows = quoteReadouts(*quoteFigures(*state, *state->selected, QStringLiteral("AAA")));
    EXPECT_EQ(valueOf(rows, QStringLiteral("Change")), QStringLiteral("-0.50"));
    // This reads the tone by position, so it depends on "Change" being the second row.
    EXPECT_EQ(rows[1].tone, QStringLiteral("bad"));
}

TEST(WorkspacePanes, QuoteSigmaAndOpenInterestCases) {
    // Two expiries equally far from 30 days (20 and 40): the earlier one.
    auto d = chain({"AAA"}, {20.0 / 365, 40.0 / 365});
    for (std::size_t i = 0; i < d->quotes.size(); ++i) d->computed["iv"][i] = i < 6 ? 0.25 : 0.4;
    auto state = stateWith(d);
    auto f = quoteFigures(*state, *d, QStringLiteral("AAA"));
    EXPECT_NEAR(f->sigma30, 0.25, 1e-12);
    // No positive iv at the chosen expiry: empty σ, "–" for the move.
    for (std::size_t i = 0; i < 6; ++i) d->computed["iv"][i] = i % 2 ? 0.0 : NAN;
    // The later expiry still has a usable 0.4, but the figures do not fall back to it: the expiry
    // is chosen by its distance first, and its volatilities are looked at afterwards.
    f = quoteFigures(*state, *d, QStringLiteral("AAA"));
    auto rows = quoteReadouts(*f);
    EXPECT_EQ(valueOf(rows, QString::fromUtf8("ATM σ 30d")), QString());
    EXPECT_EQ(valueOf(rows, QStringLiteral("Exp. move 30d")), QString::fromUtf8("–"));
    // Only puts with open interest; then none at all.
    for (auto& q : d->quotes) q.oi = q.call ? bq::data::OptionalDouble{} : bq::data::OptionalDouble{5.0};
    rows = quoteReadouts(*quoteFigures(*state, *d, QStringLiteral("AAA")));
    // Two expiries with three puts each make six puts of 5, so 30. The ratio divides by the calls'
    // total, which is missing, and shows a dash.
    EXPECT_EQ(valueOf(rows, QStringLiteral("Open interest")), QStringLiteral("30"));
    EXPECT_EQ(valueOf(rows, QStringLiteral("Put / call OI")), QString::fromUtf8("–"));
    for (auto& q : d->quotes) q.oi = bq::data::OptionalDouble{};
    rows = quoteReadouts(*quoteFigures(*state, *d, QStringLiteral("AAA")));
    // Unknown open interest is a dash and not a zero, which would claim that nobody holds a
    // contract.
    EXPECT_EQ(valueOf(rows, QStringLiteral("Open interest")), QString::fromUtf8("–"));
    EXPECT_EQ(valueOf(rows, QStringLiteral("Put / call OI")), QString::fromUtf8("–"));
    // No quote of the underlying: nothing.
    EXPECT_FALSE(quoteFigures(*state, *d, QStringLiteral("ZZZ")));
    QuotePane empty(*state, d, QStringLiteral("ZZZ"));
    EXPECT_TRUE(empty.readouts().empty());
}

TEST(WorkspacePanes, ChartConeHorizonsOffsetsAndKeys) {
    struct Case {
        std::optional<double> t;
        double days;
        bool cone;
        double offset;
    };
    // The horizon is held between 3 and 60 days: 1 day becomes 3, 200 days become 60, and no
    // expiry means 30. Without a cone the offset is 3 bars whatever the horizon.
    for (const Case& c : {Case{1.0 / 365, 3, true, 3 * 252.0 / 365 + 1}, {200.0 / 365, 60, true, 60 * 252.0 / 365 + 1},
                          {std::nullopt, 30, true, 30 * 252.0 / 365 + 1}, {200.0 / 365, 60, false, 3}}) {
        EXPECT_NEAR(coneDays(c.t), c.days, 1e-12);
        EXPECT_NEAR(chartRightOffset(c.cone, coneDays(c.t)), c.offset, 1e-12);
    }
    EXPECT_NEAR(chartRightOffset(true, 60), 42.42, 0.01);
    EXPECT_NEAR(chartRightOffset(true, 30), 21.71, 0.01);

    auto state = stateWith(chain({"AAA"}, {3.0 / 365, 0.1, 0.3}));
    EXPECT_EQ(drawingKey(*state, QStringLiteral("AAA")), QStringLiteral("workspace/Trader/AAA"));
    state->prefs["layout"] = "Analytics";
    EXPECT_EQ(drawingKey(*state, QStringLiteral("AAA")), QStringLiteral("workspace/Analytics/AAA"));
    // σ: the four nearest by |K − S| + 50 T among quotes at least 6 days out.
    auto& iv = state->selected->computed["iv"];
    for (std::size_t i = 0; i < iv.size(); ++i) iv[i] = i < 6 ? 0.9 : (i < 12 ? 0.3 : 0.1);
    // At T = 0.1: ATM call and put (distance 5), then the wings (15); T = 0.3 ATM is 15 as well.
    EXPECT_NEAR(coneSigma(*state, QStringLiteral("AAA")), (0.3 * 4) / 4, 1e-12);
    state->selected->computed.clear();
    EXPECT_TRUE(std::isnan(coneSigma(*state, QStringLiteral("AAA"))));
    EXPECT_TRUE(std::isnan(coneSigma(*state, QStringLiteral("ZZZ"))));
    EXPECT_EQ(closeChangeText(100, 100), QStringLiteral("+0.00%"));
    EXPECT_EQ(closeChangeText(99, 100), QStringLiteral("-1.00%"));
}

TEST(WorkspacePanes, ChartPaneBarsReloadAndTheAttachPoint) {
    auto state = stateWith(chain({"AAA"}));
    int attaches = 0;
    QString lastKey;
    PriceChartPane::attachPoint() = [&](PriceChartPane&, BqChartController&, BqChartPane&, const QString& key) {
        ++attaches;
        lastKey = key;
        return PriceChartExtras{.chips = {}, .coneEnabled = true, .belowHeader = nullptr};
    };
    // Clears the static hook even when an ASSERT leaves the test early. It is declared after the
    // captured locals and therefore destroyed before them.
    struct Restore {
        ~Restore() { PriceChartPane::attachPoint() = nullptr; }
    } restore;
    // 9 bars: the empty message; nothing is attached.
    state->bars[QStringLiteral("AAA")] = barsOf(ramp(9));
    // The constructor already builds, so the message can be read without showing the pane. Ten
    // bars are the least the chart takes.
    PriceChartPane pane(*state, QStringLiteral("AAA"), 1.0 / 365);
    EXPECT_EQ(pane.emptyMessage(), QStringLiteral("No daily bars for AAA in this session. Bars come from your feed or "
                                                  "a bars file (Bar indicators)."));
    EXPECT_EQ(attaches, 0);
    // 10 bars: the chart.
    state->bars[QStringLiteral("AAA")] = barsOf(ramp(10));
    pane.build();
    EXPECT_EQ(pane.emptyMessage(), QString());
    EXPECT_EQ(pane.loads(), 1);
    EXPECT_EQ(attaches, 1);
    EXPECT_EQ(lastKey, QStringLiteral("workspace/Trader/AAA"));
    // The 1-day horizon given to the constructor is raised to 3 days, so the offset is about 3.07
    // bars.
    EXPECT_NEAR(pane.rightOffset(), 3 * 252.0 / 365 + 1, 1e-12);
    // Same object, same length: no reload; a longer list reloads.
    pane.build();
    EXPECT_EQ(pane.loads(), 1);
    state->bars[QStringLiteral("AAA")].close.push_back(120);
    // The assignment refills the same map entry; what the pane can notice is the length going from
    // 10 to 11.
    state->bars[QStringLiteral("AAA")] = barsOf(ramp(11));
    pane.build();
    EXPECT_EQ(pane.loads(), 2);
    EXPECT_EQ(pane.barCount(), 11);
    // Another layout: another drawing key.
    state->prefs["layout"] = "Analytics";
    pane.build();
    EXPECT_EQ(lastKey, QStringLiteral("workspace/Analytics/AAA"));
    // The cone gone: the offset is 3 bars again.
    PriceChartPane::attachPoint() = [](PriceChartPane&, BqChartController&, BqChartPane&, const QString&) {
        return PriceChartExtras{};
    };
    // The hook is asked again on a rebuild, so the same pane picks up the new extras; by default
    // these have no cone.
    pane.build();
    EXPECT_DOUBLE_EQ(pane.rightOffset(), 3);
    // Two equal closes: "+0.00%" in the ok colour.
    state->bars[QStringLiteral("AAA")] = barsOf({1, 2, 3, 4, 5, 6, 7, 8, 50, 50});
    pane.build();
    // Stops the test before the indexed reads below could run past the end of a short header.
    ASSERT_GE(pane.headerTexts().size(), 4);
    EXPECT_EQ(pane.headerTexts()[0], QString::fromUtf8("AAA · 1D"));
    EXPECT_EQ(pane.headerTexts()[1], QStringLiteral("50.00"));
    EXPECT_EQ(pane.headerTexts()[2], QStringLiteral("+0.00%"));
    EXPECT_EQ(pane.changeTone(), QStringLiteral("ok"));
    EXPECT_EQ(pane.headerTexts().back(), QStringLiteral("Indicators need the engine"));
}

TEST(WorkspacePanes, WhatIsThisDialogScrollsALongBody) {
    QWidget window;
    // Lets the window be shown and laid out in full without appearing on the screen.
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(900, 400);
    auto* help = new WhatIsThis(QStringLiteral("Dealer exposure"),
                                QStringList(40, QStringLiteral("Open interest does not say who holds an option.")).join("\n\n"),
                                &window);
    window.show();
    // Sizes are settled by events, so they must run before anything is measured; the same goes for
    // the dialog after open().
    QApplication::processEvents();
    EXPECT_EQ(help->toolTip(), QStringLiteral("What is this?"));
    BqOverlayLayer* layer = help->open();
    QApplication::processEvents();
    QWidget* card = layer->content();
    EXPECT_LE(card->width(), bqIntPx(560));
    EXPECT_LE(card->height(), window.height());
    auto* scroll = card->findChild<QScrollArea*>(QStringLiteral("whatIsThisScroll"));
    ASSERT_TRUE(scroll);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    QWidget* title = card->findChild<QWidget*>(QStringLiteral("whatIsThisTitle"));
    // Measured in the card's coordinates before and after scrolling to the end: an unchanged
    // position shows that the title stands outside the scrolled part.
    const QPoint before = title->mapTo(card, QPoint());
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    EXPECT_EQ(title->mapTo(card, QPoint()), before);
    BqIconButton* close = nullptr;
    for (auto* b : card->findChildren<BqIconButton*>())
        if (b->toolTip() == QStringLiteral("Close")) close = b;
    ASSERT_TRUE(close);
    // A QPointer turns null when its object is destroyed, so the wait below checks that closing
    // really deletes the layer and doesn't just hide it. The raw pointer must not be used after
    // the click.
    QPointer<BqOverlayLayer> gone(layer);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_TRUE(bq::testing::waitFor([&] { return !gone; }, 5000));
}

TEST(WorkspacePanes, RenderOfTheFrameInBothSchemes) {
    // loadFonts() returns an error text, so an empty string means success. Without the fonts the
    // pictures would not show the intended lettering.
    ASSERT_EQ(bq::loadFonts(), QString());
    auto d = chain({"SPX", "NDX", "RUT"}, {0.05, 0.1, 0.3}, true, "sample.csv");
    auto state = stateWith(d);
    state->spark[QStringLiteral("SPX")] = {100, 102, 101, 104, 103, 106};
    state->spark[QStringLiteral("NDX")] = {200, 198, 199, 195};
    state->spark[QStringLiteral("RUT")] = {300, 300, 300};
    state->bars[QStringLiteral("SPX")] = barsOf(ramp(60, 95, 0.2));
    // Each round sets the theme before it builds the frame, then writes six pictures under a base
    // name of its own, so the two schemes do not overwrite each other.
    for (const bool dark : {true, false}) {
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        state->dark = dark;
        Shown ws(*state, QStringLiteral("chain"), {1300, 760});
        QApplication::processEvents();
        const QString base = QStringLiteral(BQ_TEST_OUT_DIR) + (dark ? "/workspace_dark" : "/workspace_light");
        const QImage frame = ws.screen->grab().toImage();
        ASSERT_TRUE(frame.save(base + ".png"));
        ASSERT_TRUE(ws->watchPane()->grab().save(base + "_watchlist.png"));
        ASSERT_TRUE(ws->quotePane()->grab().save(base + "_quote.png"));
        ASSERT_TRUE(ws->toolbar()->grab().save(base + "_toolbar.png"));
        ASSERT_TRUE(ws->rail()->grab().save(base + "_rail.png"));
        // The selected row carries the link colour's bar at its left edge.
        const BqTokens& k = dark ? BqTokens::dark() : BqTokens::light();
        auto* list = ws->watchPane()->findChild<WatchlistPane*>();
        ASSERT_TRUE(list);
        ASSERT_EQ(list->rowWidgets().size(), 3u);
        // The first row is the selected one. Its pixel at x = 0, halfway down, falls on the bar
        // and clear of the text.
        const QImage row = list->rowWidgets()[0]->grab().toImage();
        EXPECT_EQ(QColor(row.pixel(0, row.height() / 2)).rgb(), k.links[0].rgb());
        // The quote pane shows eleven rows and the synthetic note.
        auto* quote = ws->quotePane()->findChild<QuotePane*>();
        ASSERT_TRUE(quote);
        EXPECT_EQ(quote->readouts().size(), 11u);
        EXPECT_FALSE(quote->note().isEmpty());
        // The synthetic badge and the rail's tooltip.
        bool badge = false;
        for (auto* b : ws->toolbar()->findChildren<Badge2*>()) badge |= b->text() == QStringLiteral("Synthetic data");
        EXPECT_TRUE(badge);
        EXPECT_EQ(ws->rail()->toolTip(), QStringLiteral("Analysis (a): click a bid or an ask to add a leg"));
        // The name dialog over the frame.
        BqOverlayLayer* dialog = ws->askName([](std::optional<QString>) {});
        // Jumps the entrance animation to its end, so the picture shows the finished dialog and
        // not a half-faded one. There may be no animation, hence the check.
        if (dialog->entrance()) dialog->entrance()->settle();
        settle();
        ASSERT_TRUE(ws.screen->grab().save(base + "_dialog.png"));
        dialog->close();
        settle();
        // The frame is painted in the scheme: a corner pixel of the surface is dark or light.
        const QColor mid(frame.pixel(frame.width() / 2, frame.height() / 3));
        EXPECT_EQ(mid.lightness() < 128, dark);
    }
}
