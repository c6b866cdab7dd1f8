// The structure analysis against hand-computed values, on the closed forms
// and on the engine library; the Greek profile's runs.
#include "desk_screens_workspace_chain_util.h"
#include "desk_screens_fake_engine.h"
#include "desk_state_util.h"

#include <bq_desktop/workspace/greek_profile.h>
#include <bq_desktop/workspace/structure_analysis.h>

#include <bq_engine/formulas.h>
#include <bq_engine/local_engine.h>
#include <bq_testing/wait.h>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>

using namespace bq::desktop;
using chain_test::dataset;
using chain_test::quote;

namespace {

// Uses N(x) = erfc(−x/√2) / 2, so x = 0 gives 0.5. Working from the complementary function keeps
// digits for a far negative x, where (1 + erf) / 2 would cancel towards zero.
double normCdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// P(S_T > k) under the quote's drift: N(d2).
double above(double S, double k, double T, double r, double q, double sigma) {
    // With the rates and volatility passed below, 0.04 − 0.02 − 0.2²/2 = 0, so the drift drops out
    // and the argument is ln(S/k) / (σ√T). For S = 100, k = 103.05 and 30 days that is −0.0300 /
    // 0.0573 = −0.524, a probability near 0.30. T and sigma must be above zero because they
    // divide.
    return normCdf((std::log(S / k) + (r - q - sigma * sigma / 2) * T) / (sigma * std::sqrt(T)));
}

// One way of pricing, so that a test body can loop over both with the same expectations. The
// tolerance is per unit of the underlying; checks on money per contract multiply it by 100.
struct Path {
    const char* name;
    StructurePricer pricer;
    double tol;  // the engine's numerics against the closed forms
};

std::vector<Path> paths() {
    std::vector<Path> out{{"closed forms", formulaPricer(), 1e-9}};
    desk_test::useBuiltEngine();
    AppState state;
    state.engine = bq_engine::openLocalEngine();
    // The pricer is used after this function returns and the local state is gone, so it must not
    // depend on the AppState object itself.
    out.push_back({"engine", pricerFor(state), 1e-4});
    return out;
}

// Spot 100, one call at 100 (ask 3.05, bid 2.95) and a far call, 30 days.
bq::data::DatasetPtr oneCall() {
    // Legs name quotes by their index, so the order here is part of the fixture: 0 is the 30-day
    // call at 100, 1 the call at 300, 2 the call at 50 and 3 the 90-day call at 100.
    std::vector<bq::data::Quote> q{quote("AAA", "2027-01-15", 100, true, 100, 3), quote("AAA", "2027-01-15", 300, true, 100, 1),
                                   quote("AAA", "2027-01-15", 50, true, 100, 0)};
    // A zero ask makes the call at 50 free to buy, which gives the position with a profit at each
    // grid spot.
    q[2].bid = q[2].ask = 0.0;
    auto far = quote("AAA", "2027-03-15", 100, true, 100, 6);
    // Set by hand to 90 days; the calendar test counts on 60 days being left when the 30-day call
    // expires.
    far.T = 90.0 / 365;
    q.push_back(far);
    auto d = dataset(q);
    // Computed columns run parallel to the quotes, one value per index, so a quote added above
    // needs a value here too.
    d->computed["delta"] = {0.5, 0.01, 1.0, 0.55};
    d->computed["theta"] = {-36.5, 0, 0, -18.25};
    return d;
}

}  // namespace

TEST(StructureAnalysis, OneLongCallOnBothPaths) {
    const auto d = oneCall();
    for (const Path& p : paths()) {
        SCOPED_TRACE(p.name);
        // The leg {0, 1} is quote 0 with quantity +1. A bought leg pays the ask, 3.05 × 100 = 305.
        const auto a = analyseStructure(*d, {{0, 1}}, {}, p.pricer);
        ASSERT_FALSE(a.error) << a.error->toStdString();
        EXPECT_DOUBLE_EQ(a.net, 305);
        // Three and a half standard deviations to the front expiry: 0.2 × 3.5 × 0.2867 = 0.2007.
        // The 121 spots therefore run from about 79.9 to 120.1, with index 60 in the middle at
        // 100.
        const double w = 0.2 * 3.5 * std::sqrt(30.0 / 365);
        EXPECT_DOUBLE_EQ(a.w, w);
        ASSERT_EQ(a.spots.size(), 121u);
        EXPECT_DOUBLE_EQ(a.spots.front(), (1 - w) * 100);
        EXPECT_DOUBLE_EQ(a.spots.back(), (1 + w) * 100);
        ASSERT_EQ(a.breakevens.size(), 1u);
        EXPECT_NEAR(a.breakevens[0], 103.05, 1e-9);  // strike + premium
        EXPECT_DOUBLE_EQ(a.minP, -305);             // "Max loss" = −net
        // The maximum is taken over the grid, not in theory, where a long call has no upper limit:
        // (120.07 − 100) × 100 − 305 is about 1702.
        EXPECT_NEAR(a.maxP, (a.spots.back() - 100) * 100 - 305, 1e-9);
        EXPECT_NEAR(a.pProfit, above(100, 103.05, 30.0 / 365, 0.04, 0.02, 0.2), p.tol);
        EXPECT_EQ(a.nowLabel, QStringLiteral("Today"));
        // The 30 days to expiry are cut into thirds, which gives the curves at 10 and 20 days.
        ASSERT_EQ(a.between.size(), 2u);
        EXPECT_EQ(a.between[0].label, QStringLiteral("T+10d"));
        EXPECT_EQ(a.between[1].label, QStringLiteral("T+20d"));
        // Today at the middle spot: the model value less the premium.
        const auto bsm = bq_engine::Bsm(a.spots[60], 100, 30.0 / 365, 0.04, 0.02, 0.2, true).value();
        EXPECT_NEAR(a.now[60], bsm * 100 - 305, p.tol * 100);
        // Σ Δ and Σ Θ/day per contract.
        EXPECT_DOUBLE_EQ(a.sums[0].second, 50);
        // Theta is stored per year: −36.5 / 365 × 100 = −10 per day and contract.
        EXPECT_DOUBLE_EQ(a.sums[3].second, -10);
    }
}

TEST(StructureAnalysis, ShortCallNoBreakevensAndTheHorizon) {
    const auto d = oneCall();
    for (const Path& p : paths()) {
        SCOPED_TRACE(p.name);
        const auto s = analyseStructure(*d, {{0, -1}}, {}, p.pricer);
        EXPECT_DOUBLE_EQ(s.net, -295);  // a credit at the bid
        // The short call loses most at the top of the grid, where the credit of 295 is set against
        // the payoff owed there.
        EXPECT_NEAR(s.minP, 295 - (s.spots.back() - 100) * 100, 1e-9);
        EXPECT_DOUBLE_EQ(s.maxP, 295);
        // A credit of 2.95 moves the breakeven to 102.95, and the profit lies below it, hence one
        // minus the probability of ending above.
        EXPECT_NEAR(s.pProfit, 1 - above(100, 102.95, 30.0 / 365, 0.04, 0.02, 0.2), p.tol);

        // Always in profit (a deep call bought for nothing) and never (a far call).
        const auto win = analyseStructure(*d, {{2, 1}}, {}, p.pricer);
        // With no breakeven there is no root to measure from, so the probability must follow from
        // the sign of the curve: the strike of 50 lies below the grid's low end and the call cost
        // nothing, which gives 1.
        EXPECT_TRUE(win.breakevens.empty());
        EXPECT_DOUBLE_EQ(win.pProfit, 1);
        const auto lose = analyseStructure(*d, {{1, 1}}, {}, p.pricer);
        EXPECT_TRUE(lose.breakevens.empty());
        EXPECT_DOUBLE_EQ(lose.pProfit, 0);
        // The strike of 300 is beyond the grid's top of about 120, so even the best spot loses the
        // premium of 1.05 × 100.
        EXPECT_DOUBLE_EQ(lose.maxP, -105);

        struct Case {
            double days;
            double H;
            QString label;
            std::size_t between;
        };
        // A request of 100 days passes the expiry, so the horizon stops 1e-6 years short of it
        // while the label keeps the days asked for. With 2 days left the curves in between are
        // gone, with 3.5 left both are there. The label rounds 26.5 up to 27.
        for (const Case& c : {Case{100, 30.0 / 365 - 1e-6, "T+100d", 0}, Case{28, 28.0 / 365, "T+28d", 0},
                              Case{26.5, 26.5 / 365, "T+27d", 2}, Case{0, 0, "Today", 2}}) {
            const auto a = analyseStructure(*d, {{0, 1}}, {.daysForward = c.days}, p.pricer);
            EXPECT_DOUBLE_EQ(a.H, c.H) << c.days;
            EXPECT_EQ(a.nowLabel, c.label);
            EXPECT_EQ(a.between.size(), c.between) << c.days;
        }
    }
}

TEST(StructureAnalysis, GridRulesNaNVolatilityAndTheSpotShift) {
    auto d = oneCall();
    // One day to expiry brings the lower limit on the grid's time into play.
    d->quotes[0].T = 1.0 / 365;
    const auto pricer = formulaPricer();
    const auto a = analyseStructure(*d, {{0, 1}}, {}, pricer);
    // The limit of two days gives 0.7 × 0.0740 = 0.0518. One day would give 0.0366, which is also
    // above 0.03, so this line tells the two rules apart.
    EXPECT_DOUBLE_EQ(a.w, std::max(0.03, 0.2 * 3.5 * std::sqrt(2.0 / 365)));  // √(2/365), not √(1/365)
    // A missing volatility falls back to 0.2, the value the quote had before, so the grid and the
    // curve for today must come out exactly equal.
    d->computed["iv"][0] = NAN;
    const auto nan = analyseStructure(*d, {{0, 1}}, {}, pricer);
    EXPECT_DOUBLE_EQ(nan.iv0, 0.2);
    EXPECT_EQ(nan.spots, a.spots);
    EXPECT_EQ(nan.now, a.now);
    const auto shifted = analyseStructure(*d, {{0, 1}}, {.spotShift = 0.1}, pricer);
    // The shift moves the marker alone, 100 × 1.1 = 110. Grid and curves stay as they were,
    // compared without tolerance.
    EXPECT_DOUBLE_EQ(shifted.marker, 110);
    EXPECT_EQ(shifted.spots, a.spots);
    EXPECT_EQ(shifted.now, a.now);
    EXPECT_EQ(shifted.expiry, a.expiry);
    // The volatility shift prices every leg at iv + shift, at least 0.01.
    const auto low = analyseStructure(*d, {{0, 1}}, {.volShift = -0.5}, pricer);
    // 0.2 − 0.5 would be −0.3, so the leg prices at 0.01. The 305 still comes off, because the
    // premium is taken from the quotes and does not follow the shift.
    const double floorValue = bq_engine::Bsm(a.spots[60], 100, 1.0 / 365, 0.04, 0.02, 0.01, true).value();
    EXPECT_NEAR(low.now[60], floorValue * 100 - 305, 1e-9);
}

TEST(StructureAnalysis, CalendarKeepsTheFarLegsTimeValueAtTheFrontExpiry) {
    const auto d = oneCall();
    for (const Path& p : paths()) {
        SCOPED_TRACE(p.name);
        // Sell the 30-day call, buy the 90-day call at the same strike.
        const auto a = analyseStructure(*d, {{0, -1}, {3, 1}}, {}, p.pricer);
        ASSERT_FALSE(a.error);
        EXPECT_DOUBLE_EQ(a.Tmin, 30.0 / 365);
        // The far call is bought at its ask of 6.05 and the near one sold at its bid of 2.95, a
        // debit of 310.
        EXPECT_DOUBLE_EQ(a.net, 100 * (6.05 - 2.95));
        for (std::size_t i : {0u, 60u, 120u}) {
            const double x = a.spots[i];
            // At the front expiry the far call has 90 − 30 = 60 days left and is priced by the
            // model, while the near call is down to its payoff. At the strike the far call is
            // worth about 338, which leaves roughly 28 after the debit.
            const double far = bq_engine::Bsm(x, 100, 60.0 / 365, 0.04, 0.02, 0.2, true).value();
            EXPECT_NEAR(a.expiry[i], -std::max(x - 100, 0.0) * 100 + far * 100 - a.net, p.tol * 100) << i;
        }
        // A tent: loss at both ends, profit at the strike, two breakevens.
        EXPECT_GT(a.expiry[60], 0);
        ASSERT_EQ(a.breakevens.size(), 2u);
        EXPECT_LT(a.breakevens[0], 100);
        EXPECT_GT(a.breakevens[1], 100);
        const double T = 30.0 / 365;
        // The profit lies between the two breakevens, so its probability is that of ending above
        // the lower one less that of ending above the upper one.
        EXPECT_NEAR(a.pProfit, above(100, a.breakevens[0], T, 0.04, 0.02, 0.2) - above(100, a.breakevens[1], T, 0.04, 0.02, 0.2),
                    p.tol);
        // The far leg keeps its time value today too.
        const double farNow = bq_engine::Bsm(a.spots[60], 100, 90.0 / 365, 0.04, 0.02, 0.2, true).value();
        const double nearNow = bq_engine::Bsm(a.spots[60], 100, 30.0 / 365, 0.04, 0.02, 0.2, true).value();
        EXPECT_NEAR(a.now[60], (farNow - nearNow) * 100 - a.net, p.tol * 100);
    }
}

TEST(StructureAnalysis, HeatGridDaysAndMoneyText) {
    const auto d = oneCall();
    const auto a = analyseStructure(*d, {{0, 1}}, {}, formulaPricer());
    const auto days = plDays(a.Tmin);
    ASSERT_EQ(days.size(), 9u);
    // The rows count down from half a day short of the expiry, 30 − 0.5 = 29.5, in even steps to
    // 0.
    EXPECT_DOUBLE_EQ(days.front(), 29.5);
    EXPECT_DOUBLE_EQ(days[4], 29.5 / 2);
    EXPECT_DOUBLE_EQ(days.back(), 0);
    // Half a day to expiry less half a day would leave nothing to step through, so the first row
    // is held at 1.
    EXPECT_DOUBLE_EQ(plDays(0.5 / 365).front(), 1);
    int calls = 0;
    StructurePricer counting = formulaPricer();
    const auto inner = counting.values;
    // Wraps the real pricer to count batches. The lambda holds the counter and the inner function
    // by reference, so both must outlive the pricer.
    counting.values = [&](const PricingBatch& b) {
        ++calls;
        return inner(b);
    };
    const auto xs = heatSpots(a.spots);
    ASSERT_EQ(xs.size(), 31u);
    // The heat grid takes each fourth of the 121 chart spots, which makes (121 − 1) / 4 + 1 = 31
    // columns.
    EXPECT_DOUBLE_EQ(xs[1], a.spots[4]);
    const auto grid = plGrid(*d, {{0, 1}}, xs, a.net, a.Tmin, 0, counting);
    EXPECT_EQ(calls, 9);  // one batch per row
    ASSERT_EQ(grid.size(), 9u);
    // The last row has 0 days left, so it must agree with the expiry curve at the matching spot,
    // index 4j, to within 1 unit of money.
    for (std::size_t j = 0; j < 31; ++j) EXPECT_NEAR(grid.back()[j], a.expiry[4 * j], 1.0) << j;
    EXPECT_EQ(plMoney(1234), QStringLiteral("1.2k"));
    // A half rounds away from zero: −1.25 thousand becomes −1.3k. Below one thousand the text is a
    // whole number.
    EXPECT_EQ(plMoney(-1250), QStringLiteral("-1.3k"));
    EXPECT_EQ(plMoney(999.4), QStringLiteral("999"));
}

TEST(StructureAnalysis, AFailingBatchIsCaught) {
    const auto d = oneCall();
    StructurePricer broken = formulaPricer();
    // The exception must end up in the result's error with its text and not escape to the caller.
    broken.values = [](const PricingBatch&) -> std::vector<double> { throw std::runtime_error("code -3"); };
    const auto a = analyseStructure(*d, {{0, 1}}, {}, broken);
    ASSERT_TRUE(a.error);
    EXPECT_TRUE(a.error->contains(QStringLiteral("code -3")));
    StructurePricer noDigital = formulaPricer();
    // The prices succeed here, but a failure in the probabilities alone still marks the whole
    // analysis as failed.
    noDigital.probItm = [](const PricingBatch&) -> std::vector<double> { throw std::runtime_error("no digital"); };
    EXPECT_TRUE(analyseStructure(*d, {{0, 1}}, {}, noDigital).error);
    EXPECT_TRUE(analyseStructure(*d, {{0, 1}, {99, 1}}, {}, formulaPricer()).error);  // a quote no longer there
}

TEST(StructureAnalysis, BreakevenOnAGridSpotCountsOnce) {
    const std::vector<double> x{1, 2, 3, 4, 5};
    // The value at 3 is exactly zero and belongs to two intervals, yet it must be reported once.
    EXPECT_EQ(breakevensOf(x, {-2, -1, 0, 1, 2}), (std::vector<double>{3}));
    // Roots are interpolated linearly: from 1 to −1 the crossing is halfway, at 1.5.
    EXPECT_EQ(breakevensOf(x, {1, -1, 1, -1, 1}), (std::vector<double>{1.5, 2.5, 3.5, 4.5}));
    // A curve that touches zero without changing sign still counts as having a breakeven.
    EXPECT_TRUE(breakevensOf(x, {1, 1, 0, 1, 1}).empty() == false);
}

// ---- Greek profile ------------------------------------------------------------------

namespace {

// An engine whose greeks answer when released, or fail.
class ScriptedEngine : public desk_test::EmptyEngine {
public:
    bq_engine::EngineKind kind() const override { return bq_engine::EngineKind::hosted; }
    QString version() const override { return QStringLiteral("1"); }
    bq_engine::GexCalc& gex() override { throw std::runtime_error("no"); }
    std::optional<QString> fail;
    bool withVega = true;
    int calls = 0;
    std::vector<bool> americanSeen;
    QCoro::Task<bq_engine::Columns> greeks(std::vector<double> S, std::vector<double>, std::vector<double>,
                                           std::vector<double>, std::vector<double>, std::vector<double>,
                                           std::vector<int32_t>, bool american) override {
        ++calls;
        americanSeen.push_back(american);
        // Both settings are copied before the wait, so a run answers as set when it began, even if
        // the test changes them while it is pending.
        const std::optional<QString> f = fail;
        const bool vega = withVega;
        QTimer t;
        t.setSingleShot(true);
        t.start(1);
        // Suspends until the event loop fires the timer, which leaves room for the spinner to show
        // and for a newer run to start first.
        co_await t;
        if (f) throw std::runtime_error(f->toStdString());
        bq_engine::Columns c{{QStringLiteral("delta"), std::vector<double>(S.size(), 0.5)},
                             {QStringLiteral("gamma"), std::vector<double>(S.size(), 0.01)}};
        // The columns stand in the order delta, gamma, vega, theta. Without vega the answer has
        // three, which is how the test recognises a later run.
        if (vega) c.push_back({QStringLiteral("vega"), std::vector<double>(S.size(), 10)});
        c.push_back({QStringLiteral("theta"), std::vector<double>(S.size(), -36.5)});
        co_return c;
    }
};

GreekProfileInputs inputs(double horizon, double volShift, double marker, std::vector<Leg> legs = {{0, 1}, {3, -2}}) {
    GreekProfileInputs in;
    in.legs = std::move(legs);
    // Steps of two thirds from 80 to 120, so index 30 is the spot of 100.
    for (int i = 0; i < 61; ++i) in.spots.push_back(80 + i * (40.0 / 60));
    in.horizon = horizon;
    in.volShift = volShift;
    in.marker = marker;
    return in;
}

}  // namespace

TEST(GreekProfile, RunsOnKeyChangesDropsStaleResultsAndShowsFailures) {
    auto d = oneCall();
    d->quotes[3].american = true;  // one American leg: the whole batch is American
    AppState app;
    auto engine = std::make_shared<ScriptedEngine>();
    app.engine = engine;
    GreekProfileView view(app, d);
    view.setInputs(inputs(0, 0, 100));
    EXPECT_EQ(view.showing(), QStringLiteral("spinner"));
    ASSERT_TRUE(bq::testing::waitFor([&] { return view.showing() == QStringLiteral("charts"); }));
    ASSERT_EQ(view.results()->size(), 4u);
    EXPECT_EQ((*view.results())[2].first, QString::fromUtf8("ν/pt"));
    // Σ over legs per contract: (1 − 2) × 100 × value in display units.
    EXPECT_DOUBLE_EQ((*view.results())[0].second[0], -50);
    // Theta comes per year: (1 − 2) × 100 × (−36.5 / 365) = 10.
    EXPECT_DOUBLE_EQ((*view.results())[3].second[0], 10);
    EXPECT_EQ(engine->americanSeen, (std::vector<bool>{true}));

    // The spot mark is not part of the key: no new run.
    view.setInputs(inputs(0, 0, 110));
    EXPECT_EQ(engine->calls, 1);
    EXPECT_EQ(view.showing(), QStringLiteral("charts"));

    // Two quick changes: the first answer is stale and dropped.
    engine->withVega = false;
    view.setInputs(inputs(5.0 / 365, 0, 100));
    view.setInputs(inputs(6.0 / 365, 0, 100));
    EXPECT_EQ(view.showing(), QStringLiteral("charts"));  // the previous charts stay meanwhile
    ASSERT_TRUE(bq::testing::waitFor([&] { return view.results()->size() == 3u; }));
    // One earlier run and two new ones: the superseded run still reached the engine, and its
    // answer is dropped on return.
    EXPECT_EQ(engine->calls, 3);

    // A failure after success shows the note, the next good run the charts again.
    engine->fail = QStringLiteral("Service unavailable");
    view.setInputs(inputs(0, 0.05, 100));
    ASSERT_TRUE(bq::testing::waitFor([&] { return view.showing() == QStringLiteral("note"); }));
    EXPECT_EQ(view.error(), QStringLiteral("Service unavailable"));
    // The failed run leaves the last good results in place, although the note is on show.
    EXPECT_EQ(view.results()->size(), 3u);
    engine->fail.reset();
    // The shift differs from the failed run's 0.05, so the key changes and a new run starts.
    view.setInputs(inputs(0, 0.06, 100));
    ASSERT_TRUE(bq::testing::waitFor([&] { return view.showing() == QStringLiteral("charts"); }));
}

TEST(GreekProfile, NoVolatilityColumnOrNoEngineSaySo) {
    auto d = oneCall();
    AppState app;
    GreekProfileView none(app, d);
    none.setInputs(inputs(0, 0, 100));
    // Checked without waiting: with no engine the note is there as soon as the inputs are set.
    EXPECT_EQ(none.showing(), QStringLiteral("note"));
    EXPECT_TRUE(none.error()->contains(QStringLiteral("No engine")));
    app.engine = std::make_shared<ScriptedEngine>();
    d->computed.erase("iv");
    GreekProfileView noIv(app, d);
    noIv.setInputs(inputs(0, 0, 100));
    EXPECT_EQ(noIv.error(), QString::fromUtf8("No implied σ yet."));
}

TEST(GreekProfile, TheLocalEngineAnswers) {
    const auto d = oneCall();
    desk_test::useBuiltEngine();
    AppState app;
    app.engine = bq_engine::openLocalEngine();
    GreekProfileView view(app, d);
    view.setInputs(inputs(0, 0, 100, {{0, 1}}));
    // Waits for the end of the spinner and not for the charts, so a failure reaches the next line
    // and prints its text. The longer limit leaves time for a real engine.
    ASSERT_TRUE(bq::testing::waitFor([&] { return view.showing() != QStringLiteral("spinner"); }, 20000));
    ASSERT_EQ(view.showing(), QStringLiteral("charts")) << view.error().value_or(QString()).toStdString();
    const auto& r = *view.results();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0].first, QString::fromUtf8("Δ"));
    // Δ per contract at the middle spot of the one call: 100 × e^(−qT) N(d1).
    const auto b = bq_engine::Bsm(100, 100, 30.0 / 365, 0.04, 0.02, 0.2, true);
    // The middle spot is 100, so the expected value is about 100 × 0.9984 × 0.5229 = 52.2.
    EXPECT_NEAR(r[0].second[30], 100 * std::exp(-0.02 * 30.0 / 365) * bq_engine::normCdf(b.d1), 1e-3);
}
