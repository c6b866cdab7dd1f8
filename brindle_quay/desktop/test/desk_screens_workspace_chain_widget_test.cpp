// The ladder and the analysis pane inside a shown workspace: clicks on bids
// and asks, framing, flashes, chips, the pane's views, metrics and sliders,
// and pictures of both in both schemes.
#include "desk_screens_workspace_chain_util.h"
#include "desk_screens_workspace_util.h"

#include <bq_desktop/workspace/chain_ladder.h>
#include <bq_desktop/workspace/greek_profile.h>
#include <bq_desktop/workspace/position_code.h>
#include <bq_desktop/workspace/structure_pane.h>
#include <bq_desktop/workspace/what_is_this.h>

#include <bq_charts_finance/plot_view.h>
#include <bq_design_system/transition.h>
#include <bq_design_system/fonts.h>
#include <bq_design_system/theme.h>
#include <bq_testing/render_check.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

using namespace bq::desktop;

namespace {

// Strikes 80 … 120 by 5 around a spot of 101, two expiries, with Greeks.
DatasetPtr ladderChain() {
    // The nested loops give 2 expiries × 9 strikes × 2 sides = 36 quotes, the call before the put
    // at each strike. The computed columns below are matched to the quotes by index, so the order
    // must not change once they are filled.
    std::vector<bq::data::Quote> q;
    for (const char* e : {"2027-01-15", "2027-03-19"})
        for (int k = 80; k <= 120; k += 5)
            for (bool call : {true, false}) {
                // The price is the intrinsic value with a floor of 1: the 90 call costs 101 - 90 =
                // 11, while the 100 call costs 1 and the 100 put is lifted to 1.
                auto x = chain_test::quote("AAA", e, k, call, 101, call ? std::max(1.0, 101.0 - k) : std::max(1.0, k - 101.0));
                // chain_test::quote() sets 30 days, so the later expiry needs its own T; the
                // title's 65d comes from here.
                if (std::string(e) == "2027-03-19") x.T = 65.0 / 365;
                q.push_back(x);
            }
    auto d = chain_test::dataset(q);
    const std::size_t n = q.size();
    d->computed["delta"].resize(n);
    d->computed["gamma"].resize(n);
    d->computed["theta"].assign(n, -10);
    d->computed["vega"].assign(n, 12);
    for (std::size_t i = 0; i < n; ++i) {
        // m tells how far the strike lies below the spot, in units of 20. At 90 it is 11/20 =
        // 0.55, so the call's delta is 0.5 + 0.275 = 0.775 and the put's -0.225. Gamma falls off
        // on both sides of the spot, from about 0.0495 at 100 to about 0.0149 at 90.
        const double m = (101 - q[i].strike) / 20;
        d->computed["delta"][i] = q[i].call ? 0.5 + m / 2 : -0.5 + m / 2;
        d->computed["gamma"][i] = 0.05 * std::exp(-m * m * 4);
    }
    return d;
}

// Runs each test with the chain bodies installed. The registry outlives a test, so SetUp() copies
// it before installChainBodies() changes it, and TearDown() writes the copy back before the base
// class cleans up.
class ChainWidgets : public desk_test::DeskFolderTest {
protected:
    void SetUp() override {
        DeskFolderTest::SetUp();
        saved_ = workspaceBodies();
        installChainBodies();
    }
    void TearDown() override {
        workspaceBodies() = saved_;
        DeskFolderTest::TearDown();
    }
    WorkspaceBodies saved_;
};

// The strike row of a strike.
int rowOf(const ChainLadder& l, double k) {
    // An exact comparison is enough because the strikes come from whole numbers. In ladderChain()
    // 80 is row 0 and 100 is row 4; a strike that is not listed gives the row count, which is no
    // valid row.
    const auto& s = l.snapshot().strikes;
    return static_cast<int>(std::find(s.begin(), s.end(), k) - s.begin());
}

// Scrolls the cell into view, sends a mouse click to it and lets the workspace settle. A failed
// ASSERT in here leaves this helper but not the calling test, which goes on without the click.
void click(ChainLadder& l, int row, bool call, const QString& key) {
    const QRect r = l.table()->cellRect(row, call, key);
    ASSERT_TRUE(r.isValid());
    // The rectangle is relative to the viewport, so adding the scroll value gives the position in
    // the whole table; less 60, it puts the row 60 pixels below the top edge. Scrolling moves the
    // cell, so the rectangle is read again before the click.
    l.table()->verticalScrollBar()->setValue(std::max(0, r.top() + l.table()->verticalScrollBar()->value() - 60));
    const QRect now = l.table()->cellRect(row, call, key);
    QTest::mouseClick(l.table()->viewport(), Qt::LeftButton, {}, now.center());
    ws_test::settle();
}

}  // namespace

TEST_F(ChainWidgets, ClicksAddLegsThatFrameTheirCells) {
    auto d = ladderChain();
    auto state = ws_test::stateWith(d);
    ws_test::Shown shown(*state);
    auto* ladder = shown->findChild<ChainLadder*>();
    ASSERT_NE(ladder, nullptr);
    EXPECT_DOUBLE_EQ(ladder->snapshot().atm, 100);
    const int r = rowOf(*ladder, 100);
    click(*ladder, r, true, "ask");
    // The ladder is looked up again because the first click changes the state, which may rebuild
    // the body.
    ladder = shown->findChild<ChainLadder*>();
    click(*ladder, r, true, "ask");
    auto& legs = shown->state().legs;
    ASSERT_EQ(legs.size(), 2u);  // two clicks: two legs of +1, never merged
    EXPECT_EQ(legs[0], legs[1]);
    EXPECT_EQ(legs[0].qty, 1);
    EXPECT_TRUE(shown->analysisOn());
    EXPECT_TRUE(ladder->cell(r, true, "ask").framed);
    EXPECT_FALSE(ladder->cell(r, true, "bid").framed);
    EXPECT_EQ(ladder->legsBadge(), QStringLiteral("2 legs in Analysis"));
    click(*ladder, r, true, "bid");
    ASSERT_EQ(legs.size(), 3u);
    EXPECT_EQ(legs[2].qty, -1);
    EXPECT_TRUE(ladder->cell(r, true, "bid").framed);
    // The three legs on this quote add up to +1, yet the frame is now on the bid alone: it does
    // not follow the net quantity.
    EXPECT_FALSE(ladder->cell(r, true, "ask").framed);
    // Put side: a bid sells the put.
    click(*ladder, r, false, "bid");
    EXPECT_FALSE(d->quotes[static_cast<std::size_t>(legs.back().index)].call);
    EXPECT_EQ(ladder->cell(r, true, "ask").tooltip.left(4), QStringLiteral("Buy "));
}

// A new expiry: the chips that change their look (the one left, the one
// chosen) move to it over 120 ms; a first look is taken at once.
TEST_F(ChainWidgets, ExpiryChipsMoveToTheirNewLook) {
    auto d = ladderChain();
    auto state = ws_test::stateWith(d);
    ws_test::Shown shown(*state);
    auto* ladder = shown->findChild<ChainLadder*>();
    ASSERT_NE(ladder, nullptr);
    QWidget* strip = ladder->findChild<QWidget*>(QStringLiteral("chainExpiries"));
    ASSERT_NE(strip, nullptr);
    strip->repaint();
    const auto first = strip->findChildren<BqTransition*>();
    ASSERT_FALSE(first.empty());
    for (BqTransition* tr : first) EXPECT_TRUE(tr->settled());
    ladder->pickExpiry(QStringLiteral("2027-03-19"));
    // One round of events lets the ladder take over the new expiry without waiting out the 120 ms
    // in which the transitions must be caught running. The strip is then looked up again, as the
    // choice may have replaced it.
    QCoreApplication::processEvents();
    strip = ladder->findChild<QWidget*>(QStringLiteral("chainExpiries"));
    ASSERT_NE(strip, nullptr);
    strip->repaint();
    int running = 0;
    for (BqTransition* tr : strip->findChildren<BqTransition*>())
        if (tr->state() == QAbstractAnimation::Running) {
            ++running;
            EXPECT_EQ(tr->duration(), 120);
        }
    EXPECT_GE(running, 4);  // fill and underline of both chips at least
    BqTransition::settleAll(strip);
}

TEST_F(ChainWidgets, CellsTitleChipsAndTints) {
    auto d = ladderChain();
    auto state = ws_test::stateWith(d);
    ws_test::Shown shown(*state);
    auto* ladder = shown->findChild<ChainLadder*>();
    ASSERT_NE(ladder, nullptr);
    const BqTokens& t = BqTokens::of(ladder);
    const int r90 = rowOf(*ladder, 90), r110 = rowOf(*ladder, 110);
    EXPECT_EQ(ladder->cell(r90, true, "bid").background, t.itm());  // a call below the spot
    EXPECT_FALSE(ladder->cell(r110, true, "bid").background);
    EXPECT_EQ(ladder->cell(r110, false, "ask").background, t.itm());
    EXPECT_EQ(ladder->cell(r90, true, "mid").text, QStringLiteral("11.00"));
    EXPECT_EQ(ladder->cell(r90, true, "g0").background, t.heatDelta(std::abs(0.5 + 11.0 / 40)));
    const QStringList title = ladder->titleTexts();
    EXPECT_EQ(title[0], QStringLiteral("AAA"));
    // The call and the put at the strike of 100 cost 1 each, which adds up to ±2.00.
    EXPECT_EQ(title[3], QString::fromUtf8("±") + fmtNum(1.0 + 1.0, 2));
    EXPECT_EQ(title[6], QStringLiteral("20.0%"));
    EXPECT_EQ(title[9], QStringLiteral("30d"));
    EXPECT_EQ(title[12], QStringLiteral("9"));
    EXPECT_EQ(ladder->expiryChips().size(), 2);
    ladder->pickExpiry(QStringLiteral("2027-03-19"));
    ws_test::settle();
    EXPECT_EQ(shown->state().expiry, QStringLiteral("2027-03-19"));
    EXPECT_EQ(ladder->titleTexts()[9], QStringLiteral("65d"));
    // A greek that is not a number gets the plain tint and leaves the gamma heat alone.
    d->computed["gamma"][0] = NAN;
    state->notify();
    EXPECT_GT(ladder->snapshot().maxGamma, 0.01);
}

TEST_F(ChainWidgets, ARiseFlashesOnceAndAnUnchangedValueDoesNot) {
    auto d = ladderChain();
    auto state = ws_test::stateWith(d);
    ws_test::Shown shown(*state);
    auto* ladder = shown->findChild<ChainLadder*>();
    ASSERT_NE(ladder, nullptr);
    const int r = rowOf(*ladder, 100);
    const auto qi = *ladder->cell(r, true, "bid").quote;
    const QString bid = QStringLiteral("b") + QString::number(qi), ask = QStringLiteral("a") + QString::number(qi);
    state->notify();
    EXPECT_FALSE(ladder->flashes(bid));
    // The bid was 1 - 0.05 = 0.95, so 9.0 is a rise. The quote is changed in place in the shared
    // dataset; the ladder compares nothing until notify() makes it build again.
    d->quotes[static_cast<std::size_t>(qi)].bid = 9.0;
    state->notify();
    EXPECT_TRUE(ladder->flashes(bid));
    EXPECT_FALSE(ladder->flashes(ask));
    EXPECT_EQ(ladder->cell(r, true, "bid").background, BqTokens::of(ladder).flash(true));
    state->notify();
    EXPECT_FALSE(ladder->flashes(bid));  // one build only
    d->quotes[static_cast<std::size_t>(qi)].bid = 1.0;
    state->notify();
    EXPECT_EQ(ladder->cell(r, true, "bid").background, BqTokens::of(ladder).flash(false));
}

TEST_F(ChainWidgets, NarrowLadderKeepsFourColumnsAndScrolls) {
    auto d = ladderChain();
    auto state = ws_test::stateWith(d);
    ws_test::Shown shown(*state, QStringLiteral("chain"), {700, 700});
    auto* ladder = shown->findChild<ChainLadder*>();
    ASSERT_NE(ladder, nullptr);
    ladder->resize(380, 500);
    EXPECT_EQ(ladder->columns().putKeys, (QStringList{"bid", "ask", "iv", "g0"}));
    EXPECT_TRUE(ladder->columns().scrolls);
}

TEST_F(ChainWidgets, AnalysisPaneQuickStructuresViewsMetricsAndSliders) {
    auto d = ladderChain();
    auto state = ws_test::stateWith(d);
    ws_test::Shown shown(*state);
    // Opened empty: the quick structures.
    state->prefs["workspace.analysisOn"] = true;
    shown->refresh();
    ws_test::settle();
    auto* pane = shown->findChild<StructurePane*>();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->showing(), QStringLiteral("empty"));
    pane->runQuick(QStringLiteral("vertical"));
    ws_test::settle();
    ASSERT_EQ(shown->state().legs.size(), 2u);
    pane = shown->findChild<StructurePane*>();
    EXPECT_EQ(pane->showing(), QStringLiteral("curve"));
    const auto& m = pane->metrics();
    ASSERT_EQ(m.size(), 9u);
    EXPECT_EQ(m[0].label, QStringLiteral("Net debit"));
    EXPECT_EQ(m[5].label, QString::fromUtf8("Σ Δ"));
    EXPECT_EQ(m[7].label, QString::fromUtf8("Σ ν/pt"));
    EXPECT_EQ(pane->chart()->view().series.size(), 4u);  // Today, two dates between, At expiry
    EXPECT_EQ(pane->findChild<WhatIsThis*>()->body(), analysisHelpText());

    // The spot slider moves the mark only.
    const auto now = pane->analysis().now;
    pane->slider(0)->setValue(1000);  // +10 %
    ws_test::settle();
    EXPECT_DOUBLE_EQ(shown->state().spotShift, 0.1);
    EXPECT_EQ(pane->analysis().now, now);
    EXPECT_TRUE(pane->sliderText(0).startsWith(QStringLiteral("+10.0%  ")));
    // Days beyond the front expiry: the slider at its maximum, the label as stored.
    shown->state().daysForward = 90;
    shown->refresh();
    ws_test::settle();
    // The stored 90 days exceed the 30 days to expiry. The slider stops at its maximum, but the
    // stored value is not cut back: the label and the first series still say 90.
    EXPECT_EQ(pane->slider(2)->value(), pane->slider(2)->maximum());
    EXPECT_EQ(pane->sliderText(2), QStringLiteral("90 d"));
    EXPECT_EQ(pane->chart()->view().series.front()->name, QStringLiteral("T+90d"));

    // The heat view over 9 × 31 cells; then the Greek profile.
    shown->state().plView = QStringLiteral("heat");
    shown->refresh();
    ws_test::settle();
    EXPECT_EQ(pane->showing(), QStringLiteral("heat"));
    ASSERT_EQ(pane->heatCells().size(), 9u);
    EXPECT_EQ(pane->heatCells()[0].size(), 31u);
    shown->state().plView = QStringLiteral("greeks");
    shown->refresh();
    ws_test::settle();
    ASSERT_NE(pane->profile(), nullptr);

    // Steps: the short leg stepped up disappears.
    pane->step(1, 1);
    ws_test::settle();
    EXPECT_EQ(shown->state().legs.size(), 1u);
    // The copy puts the code on the clipboard.
    pane->copyCode();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), positionCode(*d, shown->state().legs));
}

TEST_F(ChainWidgets, StartOptionStructureOnAnExpiryWithoutPutsKeepsNoLegs) {
    std::vector<bq::data::Quote> q{chain_test::quote("AAA", "2027-01-15", 100, true, 100)};
    auto state = ws_test::stateWith(chain_test::dataset(q));
    // The variable has to be set before the workspace is constructed and is cleared straight
    // after, so that it starts no structure in later tests. A condor needs puts as well as calls,
    // and this chain has a single call, so no partial structure may remain.
    qputenv("BQ_STRUCTURE", "condor");
    ws_test::Shown shown(*state);
    qunsetenv("BQ_STRUCTURE");
    EXPECT_TRUE(shown->state().legs.empty());
}

TEST_F(ChainWidgets, PicturesOfTheLadderAndTheAnalysisInBothSchemes) {
    ASSERT_EQ(bq::loadFonts(), QString());
    for (const bool dark : {true, false}) {
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        auto d = ladderChain();
    auto state = ws_test::stateWith(d);
        qputenv("BQ_STRUCTURE", "fly");
        ws_test::Shown shown(*state, QStringLiteral("chain"), {1500, 900});
        qunsetenv("BQ_STRUCTURE");
        ws_test::settle();
        auto* ladder = shown->findChild<ChainLadder*>();
        auto* pane = shown->findChild<StructurePane*>();
        ASSERT_NE(ladder, nullptr);
        ASSERT_NE(pane, nullptr);
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        const QImage lad = bq::testing::renderWidget(*ladder, ladder->size());
        lad.save(QStringLiteral(BQ_TEST_OUT_DIR "/chain_ladder_") + scheme + QStringLiteral(".png"));
        const QImage ana = bq::testing::renderWidget(*pane, pane->size());
        ana.save(QStringLiteral(BQ_TEST_OUT_DIR "/chain_analysis_") + scheme + QStringLiteral(".png"));
        // The in-the-money call cell is tinted; the out-of-the-money one is not.
        const QRect itm = ladder->table()->cellRect(rowOf(*ladder, 90), true, "extr");
        const QRect otm = ladder->table()->cellRect(rowOf(*ladder, 110), true, "extr");
        // Cell rectangles are in viewport coordinates but the picture is of the whole ladder, so
        // the viewport's offset is added before pixels are read.
        const QPoint off = ladder->table()->viewport()->mapTo(ladder, QPoint(0, 0));
        // The colours are compared if both cells exist and the 90 row starts below the viewport's
        // top edge; a row scrolled out of sight has no pixels in the picture.
        if (itm.isValid() && otm.isValid() && itm.top() > 0) {
            EXPECT_NE(lad.pixelColor(itm.topLeft() + off + QPoint(2, 2)), lad.pixelColor(otm.topLeft() + off + QPoint(2, 2)))
                << scheme.toStdString();
        }
        EXPECT_GT(lad.width(), 0);
        EXPECT_EQ(pane->showing(), QStringLiteral("curve"));
    }
    // The theme is global and the last round leaves the light one, so dark is put back for the
    // tests that follow.
    bqApplyTheme(BqTokens::dark());
}
