// The dealer-exposure views of the workspace: the strike plot's numbers
// (walls, drift, earlier days, positioning sensitivity, the zero-gamma flip),
// the pressure map's axes, clock and texts, the positioning bar, and both
// views with the real engine and with a scripted one whose grid answers when
// the test says so.
#include "desk_screens_fake_engine.h"
#include "desk_screens_workspace_util.h"

#include <bq_desktop/workspace/positioning_bar.h>
#include <bq_desktop/workspace/pressure_map.h>
#include <bq_desktop/workspace/strike_plot.h>
#include <bq_desktop/workspace/what_is_this.h>

#include <bq_charts_finance/money.h>
#include <bq_charts_finance/plot_view.h>
#include <bq_core/datetime.h>
#include <bq_design_system/fonts.h>
#include <bq_design_system/theme.h>
#include <bq_engine/local_engine.h>
#include <bq_testing/render_check.h>

#include <QSlider>
#include <QTimer>

#include <cmath>
#include <limits>
#include <memory>

using namespace ws_test;
using bq_engine::Positioning;

namespace {

// Marks a value a row does not have. As a speed it is passed on and sits in the column as a NaN;
// as a dealer position it makes chainOf() leave the quote's field unset.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One quote of a hand-made chain. Rows are written as positional lists, so the order of the fields
// is part of the tables below and a new field belongs at the end. The defaults give each contract
// the same gamma and a spot of 100, which keeps the expected sums short: 0.02 × 100 × 100² / 100 =
// 200 per contract.
struct Row {
    double strike;
    bool call;
    double oi;
    double gamma = 0.02;
    double speed = kNaN;
    std::string expiry = "2027-01-15";
    double dealerPos = kNaN;
    double spot = 100;
};

// A chain of one underlying "XYZ" from rows; computed gamma, delta, vanna,
// charm, speed and iv columns.
DatasetPtr chainOf(const std::vector<Row>& rows, const std::string& source = "file") {
    // Quotes and columns are filled in one pass and stay the same length, because entry i of each
    // computed column belongs to quote i.
    std::vector<bq::data::Quote> q;
    std::vector<double> gamma, delta, vanna, charm, speed, iv;
    for (const Row& r : rows) {
        bq::data::Quote x;
        x.underlying = "XYZ";
        x.expiry = r.expiry;
        x.strike = r.strike;
        x.call = r.call;
        x.spot = r.spot;
        x.T = 0.1;
        x.r = 0.04;
        x.price = 3;
        x.oi = r.oi;
        // An absent position is different from one of 0: strikeData() reports own positions as
        // available when quotes carry them, and the positioning bar then offers its third segment.
        if (!std::isnan(r.dealerPos)) x.dealerPos = r.dealerPos;
        q.push_back(x);
        gamma.push_back(r.gamma);
        delta.push_back(r.call ? 0.5 : -0.5);
        vanna.push_back(0.1);
        charm.push_back(r.call ? -0.01 : 0.01);
        speed.push_back(r.speed);
        iv.push_back(0.2);
    }
    auto d = std::make_shared<bq::data::Dataset>("hand.csv", q, source);
    d->computed["gamma"] = gamma;
    d->computed["delta"] = delta;
    d->computed["vanna"] = vanna;
    d->computed["charm"] = charm;
    d->computed["speed"] = speed;
    d->computed["iv"] = iv;
    return d;
}

// Loads the built library for the tests that need real grid numbers. The path is read from the
// environment after useBuiltEngine() has run, and the engine is given the same path it was opened
// from.
EnginePtr realEngine() {
    desk_test::useBuiltEngine();
    const QString path = qEnvironmentVariable("BRINDLE_QUAY_LIB");
    return std::make_shared<bq_engine::FfiEngine>(bq_engine::Engine::open(path), path, std::nullopt);
}

// An embedded engine whose grid answers only when the test releases the call.
class ScriptedEngine final : public desk_test::EmptyEngine {
public:
    // One grid request held open. The coroutine in grid() waits for the gate's timeout, so the
    // request stays pending until a test starts the timer; spec lets the test check what the view
    // asked for.
    struct Call {
        bq_engine::GridSpec spec;
        std::unique_ptr<QTimer> gate = std::make_unique<QTimer>();
        bq_engine::Grid answer;
        bool fail = false;
        // Answers the call with a "gex" row (or a failure).
        void release(std::vector<double> gex, bool failure = false) {
            // Answer and outcome are stored before the timer starts. start(0) fires from the event
            // loop and not in here, so the view sees the result after release() has returned and
            // the test has let events run.
            answer = {{QStringLiteral("gex"), {std::move(gex)}}};
            fail = failure;
            gate->start(0);
        }
    };
    // Requests in the order they were made. Each is shared with its waiting coroutine, so a call
    // stays in place when the vector grows, and the test can release an older one after a newer
    // one.
    std::vector<std::shared_ptr<Call>> calls;
    bq_engine::GexCalc calc;

    bq_engine::EngineKind kind() const override { return bq_engine::EngineKind::embedded; }
    QString version() const override { return QStringLiteral("scripted"); }
    bq_engine::GexCalc& gex() override { return calc; }
    // Records the request, waits for its gate and then throws or returns the stored answer. Each
    // call has its own gate, which is what lets answers arrive in a different order from the
    // requests; the exception comes out in the view that awaits the grid.
    QCoro::Task<bq_engine::Grid> grid(bq_engine::GridSpec spec) override {
        auto call = std::make_shared<Call>();
        call->spec = std::move(spec);
        call->gate->setSingleShot(true);
        calls.push_back(call);
        co_await desk_test::NextTimeout(*call->gate);
        if (call->fail) throw std::runtime_error("The grid failed.");
        co_return call->answer;
    }
};

// Finds a metric by its label, so the tests do not depend on the order of the strip. The result
// points into the given vector and is null when no label matches.
const BqMetric* metric(const std::vector<BqMetric>& m, const QString& label) {
    for (const auto& x : m)
        if (x.label == label) return &x;
    return nullptr;
}

// The conversion gives an optional that is dereferenced unchecked: UTC has no clock changes, so a
// valid date and time is exactly one instant.
std::chrono::system_clock::time_point utc(int y, int mo, int d, int h, int mi) {
    const auto micros = bq_core::utcMicrosFromZoned(QTimeZone::utc(), {.year = y, .month = mo, .day = d, .hour = h,
                                                                       .minute = mi});
    return std::chrono::system_clock::time_point(std::chrono::microseconds(*micros));
}

}  // namespace

// ---- the strike plot's numbers --------------------------------------------------

TEST(WorkspaceExposure, ExposureSetKeepsTheSymbolsOpenInterestInQuoteOrder) {
    auto d = chainOf({{95, true, 10}, {95, false, 0}, {105, true, 5, 0.02, kNaN, "2027-02-15"}, {105, false, 7}});
    d->quotes[1].oi = bq::data::OptionalDouble{};  // absent counts as 0
    // Quotes 0, 2 and 3 remain, as the 95 put has lost its open interest. The result holds indices
    // into the quotes, in their order, and the expiry narrows it to quote 2.
    EXPECT_EQ(exposureSet(*d, QStringLiteral("XYZ"), std::nullopt), (std::vector<std::int64_t>{0, 2, 3}));
    EXPECT_EQ(exposureSet(*d, QStringLiteral("XYZ"), QStringLiteral("2027-02-15")), (std::vector<std::int64_t>{2}));
    EXPECT_TRUE(exposureSet(*d, QStringLiteral("ABC"), std::nullopt).empty());
}

TEST(WorkspaceExposure, StrikeDataTable) {
    bq_engine::GexCalc gex;  // the published formulas
    const QString X = QStringLiteral("XYZ");
    // The total is the GEX total whichever lens is drawn; first and second are what that lens
    // draws per strike. h fits (total - opposite) / |opposite|, where the opposite is the total
    // under the other sign rule: -4000 against 4000 gives -8000 / 4000 = -2, and an opposite of 0
    // gives no value.
    struct Case {
        const char* what;
        std::vector<Row> rows;
        QString lens;
        Positioning pos;
        double total;
        std::optional<double> h;
        double callWall, putWall;
        std::vector<double> first, second;
    };
    // GEX of one row: gamma 0.02 × oi × 100 × 100² / 100 = 2000 per 10 contracts.
    const Case cases[] = {
        {"two strikes, standard",
         {{95, true, 10}, {95, false, 20}, {105, true, 10}, {105, false, 20}},
         QStringLiteral("gex"), Positioning::standard, -4000, -2.0, 95, 95, {2000, 2000}, {-4000, -4000}},
        {"the mirror", {{95, true, 10}, {95, false, 20}, {105, true, 10}, {105, false, 20}},
         QStringLiteral("gex"), Positioning::customerLong, 4000, 2.0, 95, 95, {-2000, -2000}, {4000, 4000}},
        {"one strike: both walls", {{100, true, 10}, {100, false, 5}}, QStringLiteral("gex"), Positioning::standard,
         1000, 2.0, 100, 100, {2000}, {-1000}},
        {"the largest call and the smallest put GEX",
         {{90, true, 10}, {100, true, 30}, {110, true, 30}, {90, false, 40}, {110, false, 10}},
         QStringLiteral("gex"), Positioning::standard, 4000, 2.0, 100, 90, {2000, 6000, 6000}, {-8000, 0, -2000}},
        {"no gamma: the opposite total is 0", {{100, true, 10, 0}, {100, false, 5, 0}}, QStringLiteral("gex"),
         Positioning::standard, 0, std::nullopt, 100, 100, {0}, {0}},
        {"open interest: puts drawn down", {{95, true, 10}, {95, false, 20}, {105, true, 3}},
         QStringLiteral("oi"), Positioning::standard, -1400, -2.0, 95, 95, {10, 3}, {-20, 0}},
        {"net open interest", {{95, true, 10}, {95, false, 20}, {105, true, 3}}, QStringLiteral("netoi"),
         Positioning::standard, -1400, -2.0, 95, 95, {-10, 3}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = chainOf(c.rows);
        // The empty reader at the end means there are no earlier days to draw. In the fourth case
        // the calls give 2000 + 6000 + 6000 and the puts -8000 - 2000, a total of 4000.
        const auto s = strikeData(*d, X, std::nullopt, c.lens, c.pos, gex, {});
        ASSERT_TRUE(s);
        EXPECT_NEAR(s->exposure.exposure.total, c.total, 1e-6);
        ASSERT_EQ(s->sensitivity.has_value(), c.h.has_value());
        if (c.h) {
            EXPECT_NEAR(*s->sensitivity, *c.h, 1e-9);
        }
        // A tie goes to the lower strike: 100 and 110 both have a call GEX of 6000 in the fourth
        // case, and the wall is at 100. In the second case the mirror turns the signs but leaves
        // the walls where they were.
        EXPECT_EQ(s->callWall, c.callWall);
        EXPECT_EQ(s->putWall, c.putWall);
        ASSERT_EQ(s->first.size(), c.first.size());
        ASSERT_EQ(s->second.size(), c.second.size());
        for (std::size_t i = 0; i < c.first.size(); ++i) {
            EXPECT_NEAR(s->first[i], c.first[i], 1e-6) << i;
            EXPECT_NEAR(s->second[i], c.second[i], 1e-6) << i;
        }
    }
}

TEST(WorkspaceExposure, NoOpenInterestGivesNothing) {
    bq_engine::GexCalc gex;
    auto d = chainOf({{95, true, 0}, {95, false, 0}});
    // With no open interest above 0 the exposure set is empty, and the answer is no value at all
    // rather than a plot of zeros.
    EXPECT_FALSE(strikeData(*d, QStringLiteral("XYZ"), std::nullopt, QStringLiteral("gex"), Positioning::standard, gex,
                            {}));
}

TEST(WorkspaceExposure, DriftSignsAndOwnPositions) {
    bq_engine::GexCalc gex;
    // Drift of one row: oi × 100 × speed × S² / 100 × S / 100 = 10 × 100 × 0.001 × 100 = 100.
    const std::vector<Row> rows{{100, true, 10, 0.02, 0.001, "2027-01-15", 4},
                                {100, false, 10, 0.02, 0.003, "2027-01-15", -2},
                                {110, true, 10, 0.02, kNaN}};
    // The third row has no speed and no own position: it adds nothing to the drift, adds 2000 of
    // gamma exposure under the standard rule, and adds 0 to the own-position total of 400.
    auto d = chainOf(rows);
    struct Case {
        Positioning pos;
        std::vector<double> drift;
        double total;
    };
    // Own positions: 4 calls and -2 puts at gamma 0.02: (4 - 2) × 200 = 400.
    for (const Case& c : {Case{Positioning::standard, {100 - 300, 0}, 2000 - 2000 + 2000},
                          Case{Positioning::customerLong, {-100 + 300, 0}, -2000},
                          Case{Positioning::customerSupplied, {100 - 300, 0}, 400}}) {
        SCOPED_TRACE(bq_engine::positioningText(c.pos).toStdString());
        // Own positions change the total but not the drift, which keeps the standard signs and the
        // open interest of 10: 100 for the call less 300 for the put at 100. The mirror turns both
        // signs and gives 200.
        const auto s = strikeData(*d, QStringLiteral("XYZ"), std::nullopt, QStringLiteral("drift"), c.pos, gex, {});
        ASSERT_TRUE(s);
        EXPECT_TRUE(s->ownAvailable);
        ASSERT_EQ(s->drift.size(), 2u);
        EXPECT_NEAR(s->drift[0], c.drift[0], 1e-9);
        EXPECT_NEAR(s->drift[1], c.drift[1], 1e-9);  // no finite speed: nothing
        EXPECT_EQ(s->first, s->drift);
        EXPECT_EQ(s->second, std::vector<double>(2, 0.0));
        EXPECT_NEAR(s->exposure.exposure.total, c.total, 1e-6);
    }
    auto plain = chainOf({{100, true, 10}});
    EXPECT_FALSE(strikeData(*plain, QStringLiteral("XYZ"), std::nullopt, QStringLiteral("gex"), Positioning::standard,
                            gex, {})
                     ->ownAvailable);
}

TEST(WorkspaceExposure, EarlierDaysByLens) {
    bq_engine::GexCalc gex;
    auto d = chainOf({{95, true, 10}, {105, false, 20}});
    using V = bq::data::Value;
    const std::vector<EarlierDay> days{
        {QStringLiteral("2027-01-10"),
         {{{"strike", V(95.0)}, {"right", V(std::string("C"))}, {"oi", V(std::int64_t(7))}, {"gamma", V(0.01)}},
          {{"strike", V(105.0)}, {"right", V(std::string("P"))}, {"oi", V(4.0)}, {"gamma", V(0.01)}, {"spot", V(50.0)}},
          {{"strike", V(100.0)}, {"right", V(std::string("C"))}, {"oi", V(99.0)}, {"gamma", V(0.5)}},  // not today's
          {{"strike", V(95.0)}, {"right", V(std::string("P"))}, {"oi", V(1.0)}}}},                    // no gamma
        {QStringLiteral("2027-01-12"), {{{"strike", V(95.0)}, {"right", V(std::string("C"))}}}},       // no oi: 0
    };
    // Counts how often the recording is read; the lenses that draw no earlier lines must not read
    // it at all.
    int reads = 0;
    auto reader = [&] {
        ++reads;
        return days;
    };
    struct Case {
        QString lens;
        Positioning pos;
        std::vector<std::vector<double>> lines;  // newest first
    };
    // The days are handed over oldest first and the lines are expected newest first. In contracts,
    // 95 gets 7 calls less 1 put = 6 and 105 gets -4, and the mirror does not turn these; it turns
    // the gamma lines. Rows without a spot use today's 100, rows without gamma add 0 to the gamma
    // lines, and own positions give the same lines as the standard rule.
    const Case cases[] = {
        // 7 × 100 × 0.01 × 100² / 100 = 700; the put at spot 50: -4 × 100 × 0.01 × 2500 / 100 = -100.
        {QStringLiteral("gex"), Positioning::standard, {{0, 0}, {700, -100}}},
        {QStringLiteral("gex"), Positioning::customerLong, {{0, 0}, {-700, 100}}},
        {QStringLiteral("gex"), Positioning::customerSupplied, {{0, 0}, {700, -100}}},
        {QStringLiteral("oi"), Positioning::standard, {{0, 0}, {6, -4}}},
        {QStringLiteral("netoi"), Positioning::customerLong, {{0, 0}, {6, -4}}},
        {QStringLiteral("vex"), Positioning::standard, {}},
        {QStringLiteral("cex"), Positioning::standard, {}},
        {QStringLiteral("drift"), Positioning::standard, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lens.toStdString());
        reads = 0;
        const auto s = strikeData(*d, QStringLiteral("XYZ"), std::nullopt, c.lens, c.pos, gex, reader);
        ASSERT_TRUE(s);
        EXPECT_EQ(reads, c.lines.empty() ? 0 : 1);
        ASSERT_EQ(s->earlier.size(), c.lines.size());
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(s->earlier[i].label, i == 0 ? QStringLiteral("2027-01-12") : QStringLiteral("2027-01-10"));
            ASSERT_EQ(s->earlier[i].values.size(), 2u);
            EXPECT_NEAR(s->earlier[i].values[0], c.lines[i][0], 1e-9);
            EXPECT_NEAR(s->earlier[i].values[1], c.lines[i][1], 1e-9);
        }
    }
}

TEST(WorkspaceExposure, ADamagedRecordingDrawsNoEarlierLines) {
    bq_engine::GexCalc gex;
    auto d = chainOf({{95, true, 10}, {105, false, 20}});
    // The reader throws while strikeData() runs. The exception is turned into earlierFailed and an
    // empty list, and today's numbers are still complete: 10 calls give 2000 and 20 puts -4000.
    const auto s = strikeData(*d, QStringLiteral("XYZ"), std::nullopt, QStringLiteral("gex"), Positioning::standard,
                              gex, []() -> std::vector<EarlierDay> { throw std::runtime_error("damaged parquet"); });
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->earlier.empty());
    EXPECT_TRUE(s->earlierFailed);
    EXPECT_NEAR(s->exposure.exposure.total, 2000 - 4000, 1e-6);
}

TEST(WorkspaceExposure, ZeroGammaFlipTable) {
    // 41 spots span 10 % either side in steps of 0.5, so spot i is 90 + 0.5 × i. The late-answer
    // test below relies on this to place its flips.
    const auto s = flipSpots(100);
    ASSERT_EQ(s.size(), 41u);
    EXPECT_DOUBLE_EQ(s.front(), 90);
    EXPECT_DOUBLE_EQ(s.back(), 110);
    EXPECT_NEAR(s[1] - s[0], 0.5, 1e-12);
    struct Case {
        const char* what;
        std::vector<double> s, g;
        std::optional<double> flip;
    };
    // The flip lies on a straight line between the two spots where the sign changes: from -3 at 1
    // to 1 at 2 it crosses at 1 + 3/4 = 1.75. The same line gives the end point when one of the
    // two values is 0. A NaN makes the crossing NaN, which is reported as no flip, and no later
    // change is searched for.
    const Case cases[] = {
        {"no sign change", {1, 2, 3}, {5, 4, 1}, std::nullopt},
        {"all negative", {1, 2, 3}, {-5, -4, -1}, std::nullopt},
        {"interpolated", {1, 2, 3}, {-3, 1, 2}, 1.75},
        {"entering 0 gives that spot", {1, 2, 3}, {2, 0, -2}, 2.0},
        {"leaving 0 gives the spot before", {1, 2, 3}, {0, 0, 4}, 2.0},
        {"the first change only", {1, 2, 3, 4}, {1, -1, -1, 1}, 1.5},
        {"a NaN counts as a change but places nothing", {1, 2, 3}, {1, kNaN, -1}, std::nullopt},
        {"empty", {}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto f = zeroGammaFlip(c.s, c.g);
        ASSERT_EQ(f.has_value(), c.flip.has_value());
        if (f) {
            EXPECT_NEAR(*f, *c.flip, 1e-12);
        }
    }
}

TEST(WorkspaceExposure, FlipKeyAndSpec) {
    auto d = chainOf({{95, true, 10}, {105, false, 20}});
    // The key starts with the dataset and the symbol and also differs by expiry and positioning.
    // StrikePlot uses it to tell whether a flip still belongs to what is shown, so an input
    // missing from the key would keep an outdated flip on screen.
    const QString all = flipKey(*d, QStringLiteral("XYZ"), std::nullopt, Positioning::standard);
    EXPECT_TRUE(all.startsWith(QStringLiteral("hand.csv/XYZ/")));
    EXPECT_TRUE(all.contains(QStringLiteral("/Positioning.standard/")));
    EXPECT_NE(all, flipKey(*d, QStringLiteral("XYZ"), QStringLiteral("2027-01-15"), Positioning::standard));
    EXPECT_NE(all, flipKey(*d, QStringLiteral("XYZ"), std::nullopt, Positioning::customerLong));
    // One time row at hour 0 is enough, because the flip needs gamma across spots and not across
    // the day. The mode carries the positioning into the engine: 4 here, 0 for standard and 1 for
    // the mirror in the view tests.
    const auto spec = flipSpec(*d, {0, 1}, 100, Positioning::customerSupplied);
    EXPECT_EQ(spec.quotes.size(), 2u);
    EXPECT_EQ(spec.ivs, (std::vector<double>{0.2, 0.2}));
    EXPECT_EQ(spec.hours, std::vector<double>{0.0});
    EXPECT_EQ(spec.mode, 4);
    // A chain without the iv column still gives an entry for the quote, filled with NaN, so the
    // vector stays in step with the quotes.
    d->computed.erase("iv");
    EXPECT_TRUE(std::isnan(flipSpec(*d, {0}, 100, Positioning::standard).ivs[0]));
}

TEST(WorkspaceExposure, MetricsAndReadout) {
    QWidget ctx;
    bq_engine::GexCalc gex;
    auto d = chainOf({{95, true, 10}, {95, false, 20}, {105, true, 10}, {105, false, 20}});
    auto s = strikeData(*d, QStringLiteral("XYZ"), std::nullopt, QStringLiteral("gex"), Positioning::standard, gex, {});
    ASSERT_TRUE(s);
    const BqTokens& k = BqTokens::of(&ctx);
    auto m = strikeMetrics(&ctx, *s, std::nullopt, Positioning::standard);
    ASSERT_EQ(m.size(), 6u);
    // The total of -4000 is shortened to thousands with a true minus sign (U+2212), while the
    // percentage below is written with a plain hyphen.
    EXPECT_EQ(metric(m, QStringLiteral("Net GEX per 1%"))->value, QStringLiteral("\u2212$4K"));
    EXPECT_EQ(metric(m, QStringLiteral("Net GEX per 1%"))->color, k.bad);
    // Without a flip the value is an ellipsis, whether the answer is still to come, has failed or
    // found no sign change; the view tests rely on this text.
    EXPECT_EQ(metric(m, QStringLiteral("Zero-gamma flip"))->value, QStringLiteral("…"));
    EXPECT_EQ(metric(m, QStringLiteral("Call wall"))->value, QStringLiteral("95.00"));
    EXPECT_EQ(metric(m, QStringLiteral("Spot"))->value, QStringLiteral("100.00"));
    EXPECT_EQ(metric(m, QStringLiteral("Depends on positioning"))->value, QStringLiteral("-200% vs mirror"));
    EXPECT_EQ(metric(m, QStringLiteral("Depends on positioning"))->detail,
              QStringLiteral("Assumption: Standard: dealers long calls, short puts"));
    m = strikeMetrics(&ctx, *s, 101.234, Positioning::customerLong);
    EXPECT_EQ(metric(m, QStringLiteral("Zero-gamma flip"))->value, QStringLiteral("101.23"));
    EXPECT_TRUE(metric(m, QStringLiteral("Depends on positioning"))->value.endsWith(QStringLiteral("% vs standard")));
    s->sensitivity.reset();
    // The metrics are a temporary here. It lives until the end of the full expression, so the
    // pointer metric() returns into it may be read on the spot but not kept.
    EXPECT_EQ(metric(strikeMetrics(&ctx, *s, std::nullopt, Positioning::standard),
                     QStringLiteral("Depends on positioning"))->value,
              QStringLiteral("–"));

    // Index 1 is the strike of 105, with 10 calls and 20 puts. An index equal to the number of
    // strikes is out of range and gives an empty list.
    const auto rows = strikeReadout(&ctx, *s, 1);
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0].label, QStringLiteral("Call OI"));
    EXPECT_EQ(rows[0].value, QStringLiteral("10"));
    EXPECT_EQ(rows[1].value, QStringLiteral("20"));
    EXPECT_EQ(rows[2].value, QStringLiteral("$2K"));
    EXPECT_EQ(rows[3].value, QStringLiteral("\u2212$4K"));
    EXPECT_EQ(rows[3].color, k.bad.rgba());
    EXPECT_EQ(rows[6].value, QStringLiteral("open in the chain"));
    EXPECT_TRUE(strikeReadout(&ctx, *s, 2).empty());

    EXPECT_EQ(strikeFooter(Positioning::customerLong, false, true),
              QStringLiteral("Mirror: customers long calls, short puts. Open interest does not say who is long; the "
                             "mirror changes the sign of every bar. Greeks: the engine's, American where the contract "
                             "is. Exposure: the module's published formulas (engine without the gex module). "
                             "Synthetic open interest."));
    EXPECT_TRUE(strikeFooter(Positioning::standard, true, false).endsWith(QStringLiteral("Exposure: engine module.")));
}

// ---- the pressure map's numbers -------------------------------------------------

TEST(WorkspaceExposure, CompactAndLabels) {
    struct Case {
        double v;
        const char* text;
    };
    // The unit and the decimals follow the absolute value: one decimal in millions and billions,
    // none in thousands or from 10 up, and one below 10. The choice is made before rounding, so
    // 9.96 prints as 10.0 while 10 prints as 10; 7.25 is exact in binary and rounds away from zero
    // to 7.3.
    for (const Case& c : {Case{1e3, "1K"}, Case{1e6, "1.0M"}, Case{1e9, "1.0B"}, Case{2.5e9, "2.5B"},
                          Case{999.4, "999"}, Case{10, "10"}, Case{9.96, "10.0"}, Case{7.25, "7.3"}, Case{0, "0.0"},
                          Case{-1234, "\u22121K"}, Case{-3.2, "\u22123.2"}, Case{-4.5e6, "\u22124.5M"}}) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(_compact(c.v), QString::fromUtf8(c.text));
    }
    EXPECT_EQ(money(1.25e9), QStringLiteral("$1.25B"));
    EXPECT_EQ(money(-3.4e6), QStringLiteral("\u2212$3.4M"));
    EXPECT_EQ(pressureHourLabel(6.5), QStringLiteral("6.5 h"));
    EXPECT_EQ(pressureHourLabel(1), QStringLiteral("1.0 h"));
    EXPECT_EQ(pressureHourLabel(0.1), QStringLiteral("6 min"));
    EXPECT_EQ(pressureHourLabel(0.5), QStringLiteral("30 min"));
    EXPECT_EQ(volMoveText(0), QStringLiteral("+0 pts"));
    EXPECT_EQ(volMoveText(-0.03), QStringLiteral("-3 pts"));
    EXPECT_EQ(volMoveText(0.1), QStringLiteral("+10 pts"));
}

TEST(WorkspaceExposure, HoursToCloseInUsEasternTime) {
    // Among these sources the live one alone follows the clock; the file and the sample get a
    // fixed 6 hours, whatever the time.
    auto live = chainOf({{100, true, 10}}, "alpaca");
    auto file = chainOf({{100, true, 10}}, "file");
    auto sample = chainOf({{100, true, 10}}, "sample");
    struct Case {
        const char* what;
        std::chrono::system_clock::time_point now;
        double hours;
    };
    // The close is 16:00 in New York, which is 21:00 UTC in winter and 20:00 UTC in summer. The
    // result is capped at a full session of 6.5 hours. A session that is over, a weekend and a
    // close that is 10 minutes away also give 6.5, while 16 minutes are kept as 16/60.
    const Case cases[] = {
        {"winter, 10 minutes before the close", utc(2026, 12, 15, 20, 50), 6.5},
        {"winter, 15:00 UTC", utc(2026, 12, 15, 15, 0), 6.0},
        {"winter, 14:00 UTC: seven hours before", utc(2026, 12, 15, 14, 0), 6.5},
        {"winter, 20:44 UTC: 16 minutes", utc(2026, 12, 15, 20, 44), 16.0 / 60},
        {"winter, after the close", utc(2026, 12, 15, 22, 0), 6.5},
        {"summer: the close is 20:00 UTC", utc(2026, 7, 15, 19, 0), 1.0},
        {"summer, 14:00 UTC", utc(2026, 7, 15, 14, 0), 6.0},
        {"a Saturday", utc(2026, 12, 19, 18, 0), 6.5},
        {"a Sunday", utc(2026, 12, 20, 15, 0), 6.5},
        {"Monday 01:00 UTC is still Sunday in New York", utc(2026, 12, 21, 1, 0), 6.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(hoursToClose(*live, c.now), c.hours, 1e-12);
        EXPECT_EQ(hoursToClose(*file, c.now), 6);
        EXPECT_EQ(hoursToClose(*sample, c.now), 6);
    }
    // The synthetic flag outranks the source: this chain is marked as live but gets the fixed 6
    // hours.
    auto synthetic = chainOf({{100, true, 10}}, "alpaca");
    synthetic->synthetic = true;
    EXPECT_EQ(hoursToClose(*synthetic, utc(2026, 12, 15, 20, 50)), 6);
}

TEST(WorkspaceExposure, PressureInputAxesAndRows) {
    std::vector<Row> rows{
        {100, true, 10, 0.02, kNaN, "2027-01-15"}, {109, false, 10, 0.02, kNaN, "2027-02-15"},
        {111, true, 10, 0.02, kNaN, "2027-01-15"},  // beyond 10 %
        {100, true, 0, 0.02, kNaN, "2027-01-15"},   // no open interest
        {95, true, 10, 0.02, kNaN, "2027-03-15"},  {100, true, 10, 0.02, kNaN, "2027-04-15"},  // a fourth expiry
        {100, true, 10, 0.02, kNaN, "2027-01-15", kNaN, 0},                                     // spot 0: NaN ratio
    };
    auto d = chainOf(rows);
    const auto in = pressureInput(*d, QStringLiteral("XYZ"), Positioning::customerLong, -0.02, utc(2026, 12, 15, 15, 0));
    ASSERT_TRUE(in);
    // Row 1 stays because 109 is 9 % from the spot, while 111 is 11 % away. The expiries kept are
    // the three nearest: January, February and March.
    EXPECT_EQ(in->rows, (std::vector<std::int64_t>{0, 1, 4}));
    EXPECT_EQ(in->hoursToClose, 6);
    ASSERT_EQ(in->spots.size(), 21u);
    EXPECT_DOUBLE_EQ(in->spots.front(), 96);
    EXPECT_DOUBLE_EQ(in->spots.back(), 104);
    ASSERT_EQ(in->hours.size(), 7u);
    EXPECT_DOUBLE_EQ(in->hours.front(), 6);
    // The rows run from the hours to the close down to 0.1 h and do not reach 0.
    EXPECT_NEAR(in->hours.back(), 0.1, 1e-12);
    EXPECT_EQ(pressureHourLabel(in->hours.back()), QStringLiteral("6 min"));
    EXPECT_EQ(in->spec.nowHours, 6);
    EXPECT_EQ(in->spec.volShift, -0.02);
    EXPECT_EQ(in->spec.mode, 1);
    EXPECT_EQ(in->spec.quotes.size(), 3u);
    // 150 is half the spot away and 100 has no open interest: no row is left, so there is no input
    // and nothing to compute.
    auto far = chainOf({{150, true, 10}, {100, true, 0}});
    EXPECT_FALSE(pressureInput(*far, QStringLiteral("XYZ"), Positioning::standard, 0, utc(2026, 12, 15, 15, 0)));
    // A change of volatility has to give a new key, or the map would keep the grid of the old
    // shift.
    EXPECT_NE(pressureKey(*d, QStringLiteral("XYZ"), Positioning::standard, 0),
              pressureKey(*d, QStringLiteral("XYZ"), Positioning::standard, 0.01));
}

TEST(WorkspaceExposure, PositioningBarSegments) {
    std::vector<Positioning> chosen;
    PositioningBar two(Positioning::standard, [&](Positioning p) { chosen.push_back(p); }, false);
    EXPECT_EQ(two.offered(), (std::vector<Positioning>{Positioning::standard, Positioning::customerLong}));
    PositioningBar three(Positioning::customerSupplied, [&](Positioning p) { chosen.push_back(p); }, true);
    EXPECT_EQ(three.offered().size(), 3u);
    auto* seg = three.findChild<BqSegmented*>();
    ASSERT_TRUE(seg);
    ASSERT_EQ(seg->entries().size(), 3u);
    EXPECT_EQ(seg->value().toInt(), static_cast<int>(Positioning::customerSupplied));
    three.choose(Positioning::customerLong);
    // Exactly one entry also shows that building the two bars did not call back; it was choose()
    // that reported the positioning.
    EXPECT_EQ(chosen, std::vector<Positioning>{Positioning::customerLong});
    EXPECT_EQ(positioningAssumptionLabel(Positioning::customerSupplied),
              QStringLiteral("Your positions (dealer_pos column)"));
    EXPECT_EQ(positioningChoiceLabel(Positioning::customerLong), QStringLiteral("Mirror"));
}

TEST(WorkspaceExposure, ExplanationTextStopsAtFourLines) {
    QString longText;
    // 600 characters cannot fit in four lines of 200 pixels, so the text must be cut and the last
    // line must end in the ellipsis. The short text below passes through unchanged.
    for (int i = 0; i < 60; ++i) longText += QStringLiteral("wwwwwwwww ");
    ExplanationText t(longText, 4);
    const QStringList lines = t.shownLines(200);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines.back().endsWith(QStringLiteral("…")));
    ExplanationText s(QStringLiteral("short"), 4);
    EXPECT_EQ(s.shownLines(200), QStringList{QStringLiteral("short")});
}

// ---- the views ------------------------------------------------------------------

namespace {

// Puts at 95 and calls at 105 with a large open interest: dealer gamma is
// negative below spot and positive above it, so the flip lies between.
DatasetPtr flipChain() {
    // Eight quotes: January has 95, 100 and 105, February has 105 and 110, so choosing January
    // removes one strike from the plot.
    return chainOf({{95, false, 400}, {95, true, 10}, {100, true, 50}, {100, false, 50}, {105, true, 500},
                    {105, false, 10}, {105, true, 20, 0.02, kNaN, "2027-02-15"},
                    {110, true, 30, 0.02, kNaN, "2027-02-15"}});
}

// Takes ownership of a view and lays it out as if shown, without putting a window on the screen.
// Declared after the state in each test, it is destroyed first, so the view goes before the state
// it was built on. The raw pointer the test keeps is valid as long as this object is.
struct ShownView {
    std::unique_ptr<QWidget> w;
    template <typename V>
    explicit ShownView(V* v, QSize size = {1100, 640}) : w(v) {
        w->resize(size);
        w->setAttribute(Qt::WA_DontShowOnScreen);
        w->show();
        QApplication::processEvents();
    }
};

// A label that is missing gives a text of its own, so the comparison fails with a readable value
// instead of reading through null.
QString metricValue(const StrikePlot& p, const QString& label) {
    const BqMetric* m = metric(p.metrics(), label);
    return m ? m->value : QStringLiteral("<missing>");
}

}  // namespace

TEST(WorkspaceExposureViews, StrikePlotFlipWithTheRealEngine) {
    auto d = flipChain();
    auto state = stateWith(d);
    state->engine = realEngine();
    auto* p = new StrikePlot(*state, d, QStringLiteral("XYZ"), nullptr);
    // Pending until the engine answers. Read before any event runs: the
    // real engine's grid of these few rows can answer within the first
    // round of events.
    EXPECT_EQ(metricValue(*p, QStringLiteral("Zero-gamma flip")), QStringLiteral("…"));
    ShownView shown(p);
    EXPECT_EQ(p->showing(), QStringLiteral("plot"));
    ASSERT_TRUE(bq::testing::waitFor([&] { return p->flip().has_value(); }, desk_test::kDeskWaitMs));
    EXPECT_GT(*p->flip(), 95);
    EXPECT_LT(*p->flip(), 105);
    EXPECT_EQ(metricValue(*p, QStringLiteral("Zero-gamma flip")), fmtNum(*p->flip(), 2));
    EXPECT_EQ(p->flipRuns(), 1);
    // The zero-gamma mark is on the plot.
    bool marked = false;
    for (const auto& m : p->plot()->view().marks) marked |= std::abs(m.value - *p->flip()) < 1e-9;
    EXPECT_TRUE(marked);

    EXPECT_EQ(p->plot()->view().yFormat(20000), QStringLiteral("$20K"));
    // A lens reuses the flip; open interest is drawn in contracts.
    const double flip = *p->flip();
    p->setLens(QStringLiteral("oi"));
    QApplication::processEvents();
    EXPECT_EQ(p->plot()->view().yFormat(20000), QStringLiteral("20K"));
    EXPECT_EQ(p->plot()->view().yFormat(-400), QStringLiteral("\u2212400"));
    for (const auto& series : p->plot()->view().series) EXPECT_EQ(series->yAxisFormat(-3), QStringLiteral("\u22123"));
    EXPECT_EQ(p->flipRuns(), 1);
    EXPECT_EQ(p->flip(), flip);
    EXPECT_EQ(metricValue(*p, QStringLiteral("Zero-gamma flip")), fmtNum(flip, 2));

    // An expiry recomputes it: "…" until the answer.
    p->setExpiry(QStringLiteral("2027-01-15"));
    EXPECT_EQ(metricValue(*p, QStringLiteral("Zero-gamma flip")), QStringLiteral("…"));
    ASSERT_TRUE(bq::testing::waitFor([&] { return p->flipRuns() == 2 && p->flip(); }, desk_test::kDeskWaitMs));
    // The mirror: every sign turns, the flip stays where it was for the same rows.
    p->setPositioning(Positioning::customerLong);
    // The old flip is dropped as soon as the positioning changes, before the engine has answered
    // for the new key.
    EXPECT_FALSE(p->flip());
    ASSERT_TRUE(bq::testing::waitFor([&] { return p->flipRuns() == 3 && p->flip(); }, desk_test::kDeskWaitMs));
    // The January rows hold 560 calls and 460 puts: 100 contracts × 200 = 20000 under the standard
    // rule and -20000 under the mirror, and (-20000 - 20000) / 20000 is -200 %.
    EXPECT_EQ(metricValue(*p, QStringLiteral("Depends on positioning")), QStringLiteral("-200% vs standard"));
    // Only the expiry's rows: the second expiry's strikes are gone.
    EXPECT_EQ(p->data()->strikes, (std::vector<double>{95, 100, 105}));
    p->setLens(QStringLiteral("gex"));
    EXPECT_EQ(p->plot()->view().yFormat(20000), QStringLiteral("$20K"));
}

TEST(WorkspaceExposureViews, AFlipThatNeverChangesSignShowsNoMark) {
    auto d = chainOf({{100, true, 10}, {105, true, 10}});  // calls only: gamma positive everywhere
    auto state = stateWith(d);
    state->engine = realEngine();
    auto* p = new StrikePlot(*state, d, QStringLiteral("XYZ"), nullptr);
    ShownView shown(p);
    // flipAnswers() counts finished runs even when they place no flip. Waiting for a flip here
    // would end in a timeout.
    ASSERT_TRUE(bq::testing::waitFor([&] { return p->flipAnswers() == 1; }, desk_test::kDeskWaitMs));
    QApplication::processEvents();
    EXPECT_EQ(p->flipRuns(), 1);
    EXPECT_FALSE(p->flip());
    EXPECT_EQ(metricValue(*p, QStringLiteral("Zero-gamma flip")), QStringLiteral("…"));
    for (const auto& m : p->plot()->view().marks) EXPECT_FALSE(m.label.startsWith(QStringLiteral("ZERO")));
}

TEST(WorkspaceExposureViews, ALateFlipForOlderInputsIsDropped) {
    auto d = flipChain();
    auto state = stateWith(d);
    auto engine = std::make_shared<ScriptedEngine>();
    state->engine = engine;
    auto* p = new StrikePlot(*state, d, QStringLiteral("XYZ"), nullptr);
    ShownView shown(p);
    ASSERT_TRUE(bq::testing::waitFor([&] { return engine->calls.size() == 1; }));
    EXPECT_EQ(engine->calls[0]->spec.spots.size(), 41u);
    EXPECT_EQ(engine->calls[0]->spec.mode, 0);
    p->setPositioning(Positioning::customerLong);
    ASSERT_TRUE(bq::testing::waitFor([&] { return engine->calls.size() == 2; }));
    EXPECT_EQ(engine->calls[1]->spec.mode, 1);
    // Both rows cross zero exactly on a spot: 90 + 0.5 × 10 = 95 and 90 + 0.5 × 30 = 105. Two
    // clearly different flips show which answer was kept.
    std::vector<double> up(41), down(41);
    for (int i = 0; i < 41; ++i) {
        up[static_cast<std::size_t>(i)] = i - 10.0;    // flip at spot index 10: 95
        down[static_cast<std::size_t>(i)] = 30.0 - i;  // flip at index 30: 105
    }
    engine->calls[1]->release(down);
    ASSERT_TRUE(bq::testing::waitFor([&] { return p->flip().has_value(); }));
    EXPECT_NEAR(*p->flip(), 105, 1e-9);
    engine->calls[0]->release(up);  // the older key answers last
    // The dropped answer is counted as well, so the count is the sign that it has arrived;
    // checking the flip earlier would prove nothing.
    ASSERT_TRUE(bq::testing::waitFor([&] { return p->flipAnswers() == 2; }));
    QApplication::processEvents();
    EXPECT_NEAR(*p->flip(), 105, 1e-9);
}

TEST(WorkspaceExposureViews, AFailedFlipStaysUnknown) {
    auto d = flipChain();
    auto state = stateWith(d);
    auto engine = std::make_shared<ScriptedEngine>();
    state->engine = engine;
    auto* p = new StrikePlot(*state, d, QStringLiteral("XYZ"), nullptr);
    ShownView shown(p);
    ASSERT_TRUE(bq::testing::waitFor([&] { return engine->calls.size() == 1; }));
    engine->calls[0]->release({}, true);
    ASSERT_TRUE(bq::testing::waitFor([&] { return p->flipAnswers() == 1; }));
    QApplication::processEvents();
    // A failure counts as an answer but leaves no value, and the strip goes on showing the
    // ellipsis.
    EXPECT_FALSE(p->flip());
    EXPECT_EQ(metricValue(*p, QStringLiteral("Zero-gamma flip")), QStringLiteral("…"));
    // The key is kept: the next build does not loop.
    p->setLens(QStringLiteral("vex"));
    QApplication::processEvents();
    EXPECT_EQ(engine->calls.size(), 1u);
}

TEST(WorkspaceExposureViews, StrikePlotNotes) {
    auto d = chainOf({{95, true, 0}, {105, false, 0}});
    auto state = stateWith(d);
    state->engine = std::make_shared<ScriptedEngine>();
    {
        // The view has a scope of its own, so that it is destroyed before the engine is taken away
        // below.
        auto* p = new StrikePlot(*state, d, QStringLiteral("XYZ"), nullptr);
        ShownView shown(p);
        EXPECT_EQ(p->showing(), QStringLiteral("note"));
        EXPECT_EQ(p->noteText(), QStringLiteral("No open interest for this underlying: the Strike Plot needs it (Alpaca "
                                                "chains carry it; for files, add an open_interest column)."));
        EXPECT_TRUE(p->plot()->isHidden());
    }
    state->engine = nullptr;
    auto* p = new StrikePlot(*state, flipChain(), QStringLiteral("XYZ"), nullptr);
    ShownView shown(p);
    EXPECT_EQ(p->showing(), QStringLiteral("noEngine"));
}

TEST(WorkspaceExposureViews, EarlierDaysFromTheReaderAndADamagedOne) {
    auto d = flipChain();
    auto state = stateWith(d);
    state->engine = std::make_shared<ScriptedEngine>();
    using V = bq::data::Value;
    int calls = 0;
    // A global hook that the view calls for the days before today. It is replaced twice here and
    // cleared at the end, so that later tests read no made-up days.
    previousDaysReader() = [&](AppState&, const QString& symbol) -> std::vector<EarlierDay> {
        ++calls;
        EXPECT_EQ(symbol, QStringLiteral("XYZ"));
        return {{QStringLiteral("2027-01-10"), {{{"strike", V(95.0)}, {"right", V(std::string("P"))}, {"oi", V(3.0)}}}}};
    };
    auto* p = new StrikePlot(*state, d, QStringLiteral("XYZ"), nullptr);
    ShownView shown(p);
    p->setLens(QStringLiteral("oi"));
    ASSERT_EQ(p->data()->earlier.size(), 1u);
    EXPECT_EQ(p->data()->earlier[0].values[0], -3);
    p->setLens(QStringLiteral("cex"));
    EXPECT_TRUE(p->data()->earlier.empty());
    previousDaysReader() = [](AppState&, const QString&) -> std::vector<EarlierDay> {
        throw std::runtime_error("The recording is damaged.");
    };
    p->setLens(QStringLiteral("gex"));
    EXPECT_EQ(p->showing(), QStringLiteral("plot"));
    EXPECT_TRUE(p->data()->earlier.empty());
    previousDaysReader() = nullptr;
}

TEST(WorkspaceExposureViews, AClickOnAStrikeOpensTheChainAtItsExpiry) {
    installExposureBodies();
    auto d = chain({"AAA"}, {0.1, 0.3});
    // A strike only the second expiry lists.
    for (auto& q : d->quotes)
        if (q.expiry.view() == "2027-02-15" && std::abs(q.strike - 110) < 1e-9) q.strike = 115;
    d->computed["gamma"] = std::vector<double>(d->quotes.size(), 0.01);
    d->computed["delta"] = std::vector<double>(d->quotes.size(), 0.5);
    auto state = stateWith(d);
    state->engine = std::make_shared<ScriptedEngine>();
    Shown ws(*state, QStringLiteral("strike"));
    settle();
    auto* plot = ws->findChild<StrikePlot*>();
    ASSERT_TRUE(plot);
    EXPECT_EQ(plot->showing(), QStringLiteral("plot"));
    ASSERT_TRUE(plot->plot()->view().onSelect);
    // 114.2 is no strike. The nearest is 115, which the February expiry alone lists, so the
    // workspace has to go to the chain and change to that expiry as well.
    plot->plot()->view().onSelect(114.2);  // what a click near the strike does
    ASSERT_TRUE(bq::testing::waitFor([&] { return ws->state().center == QStringLiteral("chain"); }));
    EXPECT_EQ(ws->state().expiry, QStringLiteral("2027-02-15"));
    settle();
}

TEST(WorkspaceExposureViews, PressureMapWithTheRealEngine) {
    auto d = flipChain();
    auto state = stateWith(d);
    state->engine = realEngine();
    auto* m = new PressureMap(*state, d, QStringLiteral("XYZ"));
    ShownView shown(m);
    // Either state will do: the real engine may have answered before the first check, in which
    // case the status is already gone.
    ASSERT_TRUE(bq::testing::waitFor([&] { return m->status().has_value() || m->grid().has_value(); }));
    ASSERT_TRUE(bq::testing::waitFor([&] { return m->grid().has_value(); }, desk_test::kDeskWaitMs));
    EXPECT_FALSE(m->status());
    EXPECT_EQ(m->runs(), 1);
    EXPECT_EQ(m->spots().size(), 21u);
    ASSERT_EQ(m->hours().size(), 7u);
    EXPECT_EQ(m->hours().front(), 6);  // a file dataset
    EXPECT_TRUE(m->mapShown());
    EXPECT_TRUE(m->badgeText().endsWith(QStringLiteral(" ms on this machine"))) << m->badgeText().toStdString();
    // One run gives the grids of all the lenses in pressureLensKeys(), each with 7 rows of hours
    // and 21 columns of spots. That is why the change of lens further down leaves runs() at 1.
    for (const QString& k : pressureLensKeys()) {
        bool found = false;
        for (const auto& [name, rows] : *m->grid())
            if (name == k) {
                found = true;
                EXPECT_EQ(rows.size(), 7u);
                EXPECT_EQ(rows.front().size(), 21u);
            }
        EXPECT_TRUE(found) << k.toStdString();
    }
    // A lens computes nothing.
    m->setLens(QStringLiteral("speed"));
    QApplication::processEvents();
    EXPECT_EQ(m->runs(), 1);
    EXPECT_TRUE(m->mapShown());
    EXPECT_TRUE(m->explanation().startsWith(pressureLensExplanation(QStringLiteral("speed"))));
    EXPECT_TRUE(m->explanation().endsWith(
        QStringLiteral("Every cell is re-evaluated by the engine (American exercise where it applies).")));
    EXPECT_EQ(m->assumptionText(), QStringLiteral("ASSUMPTION · Standard: dealers long calls, short puts"));
}

TEST(WorkspaceExposureViews, PressureMapFailureClearsTheStatusAndTheNextKeyComputes) {
    auto d = flipChain();
    auto state = stateWith(d);
    auto engine = std::make_shared<ScriptedEngine>();
    state->engine = engine;
    auto* m = new PressureMap(*state, d, QStringLiteral("XYZ"));
    ShownView shown(m);
    ASSERT_TRUE(bq::testing::waitFor([&] { return engine->calls.size() == 1; }));
    // Seven of the eight quotes: the 110 call, 10 % from the spot, is left out.
    EXPECT_EQ(m->status(), QStringLiteral("Re-evaluating 7 contracts on a 21 × 7 grid with the engine…"));
    EXPECT_EQ(engine->calls[0]->spec.hours.size(), 7u);
    EXPECT_EQ(engine->calls[0]->spec.nowHours, 6);
    // A slider move during the run is computed after it.
    m->slider()->setValue(-3);
    EXPECT_EQ(m->volMove(), -0.03);
    QApplication::processEvents();
    // One computation runs at a time. The slider has changed the key, but the new request is made
    // when the running one has ended, even if that one fails.
    EXPECT_EQ(engine->calls.size(), 1u);
    engine->calls[0]->release({}, true);
    ASSERT_TRUE(bq::testing::waitFor([&] { return !m->status().has_value(); }));
    EXPECT_TRUE(m->error().startsWith(QStringLiteral("The pressure map could not be computed: The grid failed.")));
    ASSERT_TRUE(bq::testing::waitFor([&] { return engine->calls.size() == 2; }));
    // The first failure frees the map for the key that has waited, and the request carries the
    // shift the slider has now.
    EXPECT_NEAR(engine->calls[1]->spec.volShift, -0.03, 1e-12);
    engine->calls[1]->release({}, true);
    ASSERT_TRUE(bq::testing::waitFor([&] { return !m->status().has_value(); }));
    // The failed key is kept: no loop.
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(engine->calls.size(), 2u);
    // The next key computes; its answer clears the note.
    m->setPositioning(Positioning::customerLong);
    ASSERT_TRUE(bq::testing::waitFor([&] { return engine->calls.size() == 3; }));
    EXPECT_EQ(engine->calls[2]->spec.mode, 1);
    engine->calls[2]->release(std::vector<double>(21, 1.0));
    ASSERT_TRUE(bq::testing::waitFor([&] { return m->grid().has_value(); }));
    EXPECT_TRUE(m->error().isEmpty());
    EXPECT_TRUE(m->mapShown());
}

TEST(WorkspaceExposureViews, PressureMapWithoutRowsOrEngine) {
    auto d = chainOf({{150, true, 10}, {100, true, 0}});
    auto state = stateWith(d);
    auto engine = std::make_shared<ScriptedEngine>();
    state->engine = engine;
    {
        auto* m = new PressureMap(*state, d, QStringLiteral("XYZ"));
        ShownView shown(m);
        // Two rounds of events give a deferred start the chance to happen, since the test is for a
        // request that is not made.
        QApplication::processEvents();
        QApplication::processEvents();
        EXPECT_FALSE(m->status());
        EXPECT_FALSE(m->mapShown());
        EXPECT_TRUE(engine->calls.empty());
    }
    state->engine = nullptr;
    auto* m = new PressureMap(*state, flipChain(), QStringLiteral("XYZ"));
    ShownView shown(m);
    QApplication::processEvents();
    EXPECT_FALSE(m->status());
    EXPECT_EQ(m->runs(), 0);
}

TEST(WorkspaceExposureViews, RenderOfToolbarsAndMetricsInBothSchemes) {
    ASSERT_EQ(bq::loadFonts(), QString());
    auto d = flipChain();
    d->quotes[0].dealerPos = 5.0;  // three positioning segments
    for (const bool dark : {true, false}) {
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        auto state = stateWith(d);
        auto engine = std::make_shared<ScriptedEngine>();
        state->engine = engine;
        auto* p = new StrikePlot(*state, d, QStringLiteral("XYZ"), nullptr);
        ShownView shownPlot(p, {1100, 600});
        auto* bar = p->toolbar()->findChild<PositioningBar*>();
        ASSERT_TRUE(bar);
        EXPECT_EQ(bar->offered().size(), 3u);
        const QString out = QStringLiteral(BQ_TEST_OUT_DIR) + QStringLiteral("/exposure_");
        ASSERT_TRUE(p->grab().save(out + QStringLiteral("strike_") + scheme + QStringLiteral(".png")));
        auto* strip = p->findChild<BqMetricStrip*>();
        ASSERT_TRUE(strip);
        const QImage metrics = strip->grab().toImage();
        ASSERT_TRUE(metrics.save(out + QStringLiteral("metrics_") + scheme + QStringLiteral(".png")));
        const QImage tools = p->toolbar()->grab().toImage();
        ASSERT_TRUE(tools.save(out + QStringLiteral("strike_toolbar_") + scheme + QStringLiteral(".png")));
        // The strip is painted in the scheme and carries the figures' colours.
        const BqTokens& k = dark ? BqTokens::dark() : BqTokens::light();
        bool bad = false, warn = false;
        // Looks for at least one pixel close to each colour, with the three channel differences
        // adding up to less than 24. Exact equality would be too strict, because antialiased text
        // mixes its colour with the background.
        for (int y = 0; y < metrics.height(); ++y)
            for (int x = 0; x < metrics.width(); ++x) {
                const QColor c = metrics.pixelColor(x, y);
                bad |= std::abs(c.red() - k.bad.red()) + std::abs(c.green() - k.bad.green()) +
                           std::abs(c.blue() - k.bad.blue()) < 24;
                warn |= std::abs(c.red() - k.warn.red()) + std::abs(c.green() - k.warn.green()) +
                            std::abs(c.blue() - k.warn.blue()) < 24;
            }
        EXPECT_TRUE(bad);
        EXPECT_TRUE(warn);
        // A pixel near the lower left corner is taken as the background: dark in one scheme and
        // light in the other.
        EXPECT_EQ(QColor(metrics.pixel(2, metrics.height() - 3)).lightness() < 128, dark);
        const QString controls = QStringLiteral(BQ_TEST_DATA_DIR) + QStringLiteral("/exposure_");
        EXPECT_TRUE(bq::testing::matchesControl(metrics, controls + QStringLiteral("metrics_") + scheme +
                                                             QStringLiteral(".png"),
                                                QStringLiteral(BQ_TEST_OUT_DIR), {.channelDelta = 24, .pixels = 300}));
        EXPECT_TRUE(bq::testing::matchesControl(tools, controls + QStringLiteral("strike_toolbar_") + scheme +
                                                           QStringLiteral(".png"),
                                                QStringLiteral(BQ_TEST_OUT_DIR), {.channelDelta = 24, .pixels = 300}));

        auto* m = new PressureMap(*state, d, QStringLiteral("XYZ"));
        ShownView shownMap(m, {1100, 600});
        // The strike plot is still shown, and its flip request is the first call, left open here.
        // The map's request is therefore the second.
        ASSERT_TRUE(bq::testing::waitFor([&] { return engine->calls.size() == 2; }));
        std::vector<double> row(21);
        // Runs from -1e6 to 1e6 with 0 in the middle column, so both signs are in the picture.
        for (int j = 0; j < 21; ++j) row[static_cast<std::size_t>(j)] = (j - 10) * 1e5;
        // Filled in by hand because release() takes a single row, and the map has one for each of
        // its 7 hours. The answer has to be set before the gate starts.
        engine->calls[1]->answer = {{QStringLiteral("gex"), std::vector<std::vector<double>>(7, row)}};
        engine->calls[1]->gate->start(0);
        ASSERT_TRUE(bq::testing::waitFor([&] { return m->grid().has_value(); }));
        QApplication::processEvents();
        ASSERT_TRUE(m->grab().save(out + QStringLiteral("pressure_") + scheme + QStringLiteral(".png")));
        const QImage mapTools = m->toolbar()->grab().toImage();
        ASSERT_TRUE(mapTools.save(out + QStringLiteral("pressure_toolbar_") + scheme + QStringLiteral(".png")));
        EXPECT_EQ(QColor(mapTools.pixel(1, 1)).lightness() < 128, dark);
        // The slider's handle sits mid-way (+0 pts); the badge's time varies, so the
        // control covers the lens and positioning part only.
        const QImage lensAndBar = mapTools.copy(0, 0, std::min(mapTools.width(), 600), mapTools.height());
        EXPECT_TRUE(bq::testing::matchesControl(lensAndBar, controls + QStringLiteral("pressure_toolbar_") + scheme +
                                                                QStringLiteral(".png"),
                                                QStringLiteral(BQ_TEST_OUT_DIR), {.channelDelta = 24, .pixels = 300}));
    }
    // The loop ends in the light theme, and the theme is global, so dark is put back for later
    // tests.
    bqApplyTheme(BqTokens::dark());
}
