// The desktop surface screen: the slice rule, both fits issued together, the
// spinner while a refit runs, a screen gone before its fit ends, the export
// columns, the dealer exposure's zero-gamma crossing, and the demo book.
#include "desk_screens_fake_engine.h"
#include "desk_state_util.h"

#include <bq_desktop/app_state.h>
#include <bq_shell/desk_theme.h>
#include <bq_desktop/surface_screen.h>

#include <bq_design_system/tokens.h>
#include <bq_testing/render_check.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cmath>

using namespace bq::desktop;
using bq::data::Dataset;
using bq::data::Quote;
using desk_test::run;

namespace {

// Spot 100, no carry (F = 100). Expiry A: calls 100..120 and puts 80..95 (and a
// put at 100, not out of the money); expiry B: five calls; expiry C: four calls.
DatasetPtr chain(const std::string& name = "chain.csv") {
    std::vector<Quote> q;
    std::vector<double> iv;
    auto add = [&](const char* e, double T, double K, bool call, double v) {
        Quote x;
        x.underlying = "SPY";
        x.expiry = e;
        x.strike = K;
        x.call = call;
        x.spot = 100;
        x.T = T;
        x.oi = 10;
        q.push_back(x);
        iv.push_back(v);
    };
    for (double K : {100.0, 110.0, 120.0}) add("2027-06-18", 0.5, K, true, 0.2);
    for (double K : {80.0, 95.0, 100.0}) add("2027-06-18", 0.5, K, false, 0.25);
    for (double K : {100.0, 105.0, 110.0, 115.0, 120.0}) add("2027-01-15", 0.1, K, true, 0.3);
    for (double K : {100.0, 105.0, 110.0, 115.0}) add("2027-12-17", 1.0, K, true, 0.3);
    add("2027-01-15", 0.1, 130, true, NAN);  // no implied volatility
    auto ds = std::make_shared<Dataset>(name, q, "file");
    ds->computed["iv"] = iv;
    ds->computed["gamma"] = std::vector<double>(q.size(), 0.01);
    return ds;
}

// The screen without the studio (the desktop's registration installs it for
// the rest of the process; these tests see the box's own missing-studio line).
struct Rig {
    StudioFactory studio = std::exchange(studioFactory(), nullptr);
    AppState state;
    std::shared_ptr<desk_test::FakeEngine> engine = std::make_shared<desk_test::FakeEngine>();
    Rig() {
        state.engine = engine;
        auto ds = chain();
        state.addDataset(ds);
        state.select(ds);
    }
    ~Rig() { studioFactory() = std::move(studio); }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;
};

}  // namespace

TEST(DeskSurface, SliceRule) {
    auto ds = chain();
    const auto s = surfaceSlices(*ds, QStringLiteral("SPY"));
    ASSERT_EQ(s.size(), 2u);  // the four-quote expiry is left out
    EXPECT_EQ(s[0].label, QStringLiteral("2027-01-15"));  // by T
    EXPECT_EQ(s[1].label, QStringLiteral("2027-06-18"));
    EXPECT_EQ(s[1].k.size(), 5u);  // the call at the forward counts, the put there does not
    EXPECT_TRUE(std::is_sorted(s[1].k.begin(), s[1].k.end()));
    EXPECT_DOUBLE_EQ(s[1].k.front(), std::log(0.8));
    EXPECT_TRUE(surfaceSlices(*ds, QStringLiteral("QQQ")).empty());
    // Empty expiries agree to four decimals: one slice labelled by T.
    std::vector<Quote> q;
    for (int i = 0; i < 5; ++i) {
        Quote x;
        x.underlying = "X";
        x.strike = 100 + i;
        x.spot = 100;
        x.T = 0.25 + i * 1e-6;
        q.push_back(x);
    }
    Dataset t("t", q, "file");
    t.computed["iv"] = std::vector<double>(5, 0.2);
    const auto ts = surfaceSlices(t, QStringLiteral("X"));
    ASSERT_EQ(ts.size(), 1u);
    EXPECT_EQ(ts[0].label, QStringLiteral("T=0.2500"));
}

TEST(DeskSurface, ExposureCrossing) {
    std::vector<Quote> q;
    auto add = [&](double K, bool call, double oi) {
        Quote x;
        x.underlying = "SPY";
        x.strike = K;
        x.call = call;
        x.spot = 100;
        x.oi = oi;
        q.push_back(x);
    };
    add(90, false, 50);  // −
    add(100, true, 10);  // + but smaller: still below 0
    add(110, true, 100);  // crosses
    add(120, false, 1);  // no oi on the next one
    q.push_back(q.back());
    q.back().oi = bq::data::OptionalDouble{};
    Dataset ds("d", q, "file");
    ds.computed["gamma"] = {0.01, 0.01, 0.01, 0.01, 0.01};
    const DealerExposure e = dealerExposure(ds, QStringLiteral("SPY"));
    EXPECT_EQ(e.counted, 4);
    EXPECT_EQ(e.strikes, (std::vector<double>{90, 100, 110, 120}));
    EXPECT_DOUBLE_EQ(e.values[0], -0.01 * 50 * 100 * 10000 * 0.01);
    ASSERT_TRUE(e.zeroGamma);
    EXPECT_EQ(*e.zeroGamma, 110);
    // Calls only: never a crossing.
    ds.computed["gamma"] = {NAN, 0.01, 0.01, NAN, NAN};
    EXPECT_FALSE(dealerExposure(ds, QStringLiteral("SPY")).zeroGamma);
    ds.computed.erase("gamma");
    EXPECT_EQ(dealerExposure(ds, QStringLiteral("SPY")).counted, 0);
}

TEST(DeskSurface, BothFitsTogetherSpinnerOnRefitAndExport) {
    Rig rig;
    rig.engine->gate = std::make_shared<desk_test::Gate>();
    DesktopSurfaceScreen s(&rig.state);
    EXPECT_TRUE(s.fitPending());
    EXPECT_EQ(rig.engine->sviCalls, 1);
    EXPECT_EQ(rig.engine->ssviCalls, 1);
    EXPECT_EQ(rig.engine->issuedBeforeAwait, 1);  // the second was issued while the first was open
    EXPECT_TRUE(s.findChild<QWidget*>(QStringLiteral("spinner")));
    rig.engine->gate->open();
    ASSERT_TRUE(bq::testing::waitFor([&] { return !s.fitPending(); }));
    ASSERT_TRUE(s.fit());
    EXPECT_TRUE(s.findChild<QWidget*>(QStringLiteral("paramsCard")));
    EXPECT_TRUE(s.findChild<QWidget*>(QStringLiteral("studioMissing")));
    auto [h, rows] = s.exportData();
    EXPECT_EQ(h.size(), 8u);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NEAR(rows[0][2], std::sqrt(0.04 * 0.1 / 0.1), 1e-12);  // atm_vol is a fraction
    s.setSsviModel(false);
    EXPECT_EQ(s.exportData().first.size(), 9u);
    EXPECT_EQ(rig.engine->sviCalls, 1);  // switching the model does not refit
    s.setExposureView(true);
    EXPECT_TRUE(s.findChild<QWidget*>(QStringLiteral("exposureCard")));
    // A newly loaded dataset refits; its spinner shows in place of the old fit.
    rig.engine->gate = std::make_shared<desk_test::Gate>();
    auto other = chain("other.csv");
    rig.state.addDataset(other);
    rig.state.select(other);
    EXPECT_EQ(rig.engine->sviCalls, 2);
    EXPECT_TRUE(s.fitPending());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(s.findChild<QWidget*>(QStringLiteral("paramsCard")));
    rig.engine->gate->open();
    ASSERT_TRUE(bq::testing::waitFor([&] { return !s.fitPending(); }));
    for (bool dark : {true, false}) {
        BqTokens::setScope(&s, dark ? &BqTokens::dark() : &BqTokens::light());
        s.rebuild();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        s.setExposureView(!dark);
        const QImage img = bq::testing::renderWidget(s, QSize(1200, 800));
        img.save(QStringLiteral(BQ_TEST_OUT_DIR "/desk_surface_") + (dark ? "dark" : "light") + ".png");
    }
}

TEST(DeskSurface, FailureTooFewSlicesAndGoneScreen) {
    Rig rig;
    rig.engine->fail = "Engine error -3";
    DesktopSurfaceScreen s(&rig.state);
    ASSERT_TRUE(bq::testing::waitFor([&] { return !s.fitPending(); }));
    EXPECT_EQ(s.fitError().value_or(QString()), QStringLiteral("Engine error -3"));
    EXPECT_TRUE(s.findChild<QWidget*>(QStringLiteral("fitError")));
    // A screen gone before its fit answers.
    rig.engine->fail.reset();
    rig.engine->gate = std::make_shared<desk_test::Gate>();
    auto* gone = new DesktopSurfaceScreen(&rig.state);
    delete gone;
    rig.engine->gate->open();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // Too few slices.
    auto ds = chain("one.csv");
    ds->quotes.resize(6);
    ds->computed["iv"].resize(6);
    ds->computed["gamma"].resize(6);
    rig.state.addDataset(ds);
    rig.state.select(ds);
    auto* n = s.findChild<Note*>(QStringLiteral("fewSlices"));
    ASSERT_TRUE(n);
    EXPECT_TRUE(n->text().startsWith(QStringLiteral("SPY has fewer than two expiries")));
}
