// Studies following streaming bars over the engine library, with the live
// clock replaced: throttling of the forming bar, stream values equal to a
// fresh batch, the bar limit, failures and reloads.
#include "study_test_util.h"

#include <bq_charts_finance/study.h>

#include <gtest/gtest.h>

using namespace bq_charts_finance;
using namespace study_test;

namespace {

struct LiveChart {
    LiveChart() : controller(bars) {
        pane = &controller.addPane(price, QStringLiteral("Price"), {.id = QStringLiteral("price")});
    }
    ~LiveChart() { controller.dispose(); }
    std::unique_ptr<BqStudy> add(std::shared_ptr<TaBackend> b, const char* name, TaParams p = {}) {
        return BqStudy::add(std::move(b), controller, bars, QString::fromLatin1(name), p, *pane);
    }
    BqBars bars;
    BqPriceScale price;
    BqChartController controller;
    BqChartPane* pane = nullptr;
};

// Every output of the study equals that of a study made afresh over the same
// bars, bit for bit.
::testing::AssertionResult equalsFresh(const BqStudy& s, const BqBars& bars) {
    BqBars copy;
    const std::int64_t n = bars.length();
    std::vector<double> t(bars.times().view().begin(), bars.times().view().end());
    copy.load(t, bars.open().view(), bars.high().view(), bars.low().view(), bars.close().view(), bars.volume().view());
    LiveChart fresh;
    auto f = BqStudy::add(engine(), fresh.controller, copy, s.info().name, s.params(), *fresh.pane);
    if (f->error()) return ::testing::AssertionFailure() << f->error()->toStdString();
    for (std::size_t k = 0; k < s.outputs().size(); ++k) {
        const BqValues& a = *s.outputs()[k];
        const BqValues& b = *f->outputs()[k];
        if (a.length() != n || b.length() != n)
            return ::testing::AssertionFailure() << "output " << k << " has " << a.length() << " values for " << n;
        for (std::int64_t i = 0; i < n; ++i)
            if (!sameBits(a.at(i), b.at(i)))
                return ::testing::AssertionFailure() << s.info().name.toStdString() << " output " << k << " bar " << i
                                                     << ": " << a.at(i) << " streamed, " << b.at(i) << " in batch";
    }
    f->remove();
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(StudyLive, TenTicksWithinFiftyMillisecondsMakeOneBatch) {
    ClockFixture clock;
    auto counted = std::make_shared<ScriptedBackend>(engine());
    LiveChart chart;
    const Series s = walk(200, false);
    load(chart.bars, s);
    auto ema = chart.add(counted, "EMA", {{"timeperiod", 20}});
    EXPECT_EQ(counted->batches, 1);
    const double t = s.time.back();
    for (int i = 0; i < 10; ++i) {
        chart.bars.tick(t, s.close.back() + 0.01 * (i + 1), 1);
        clock.now += 4'000;  // ten ticks in 40 ms
    }
    EXPECT_EQ(counted->batches, 2);
    EXPECT_EQ(counted->streams, 0);  // the bar count never changed
    clock.now += 10'000;  // 50 ms after the first tick's batch
    chart.bars.tick(t, s.close.back() + 0.5, 1);
    EXPECT_EQ(counted->batches, 3);
    EXPECT_TRUE(equalsFresh(*ema, chart.bars));

    // An appended bar: the completed one goes through the stream at once,
    // the new forming bar waits for the throttle.
    clock.now += 1'000;
    chart.bars.put(t + 86'400'000, 500, 501, 499, 500.5, 10);
    EXPECT_EQ(counted->streams, 1);
    EXPECT_EQ(counted->updates, 200);  // bars 0 .. 199, the first 199 only warming up
    EXPECT_EQ(counted->batches, 3);
    EXPECT_EQ(ema->outputs()[0]->length(), 200);  // no forming value yet
    clock.now += 50'000;
    chart.bars.tick(t + 86'400'000, 500.7, 1);
    EXPECT_EQ(counted->batches, 4);
    EXPECT_TRUE(equalsFresh(*ema, chart.bars));
}

// 500 bars appended and ticked into, on daily and one-minute bars: every
// output of every study equals a fresh batch, bit for bit.
TEST(StudyLive, StreamedValuesEqualABatchBitForBit) {
    for (bool minutes : {false, true}) {
        SCOPED_TRACE(minutes ? "one-minute bars" : "daily bars");
        ClockFixture clock;
        LiveChart chart;
        const Series s = walk(700, minutes, 3);
        load(chart.bars, s, 200);
        std::vector<std::unique_ptr<BqStudy>> studies;
        for (const char* f : {"EMA", "BBANDS", "RSI", "MACD", "VWAP", "SUPERTREND", "STOCH", "ATR", "OBV", "HA",
                              "CDLENGULFING", "ICHIMOKU"})
            studies.push_back(chart.add(engine(), f));
        for (std::size_t i = 200; i < 700; ++i) {
            // The bar opens, trades through its range, closes.
            chart.bars.put(s.time[i], s.open[i], s.open[i], s.open[i], s.open[i], 0);
            clock.now += 7'000;
            chart.bars.tick(s.time[i], s.high[i], s.volume[i] / 2);
            clock.now += 29'000;
            chart.bars.tick(s.time[i], s.low[i], 0);
            clock.now += 23'000;
            chart.bars.put(s.time[i], s.open[i], s.high[i], s.low[i], s.close[i], s.volume[i]);
        }
        clock.now += 60'000;
        chart.bars.put(s.time.back(), s.open.back(), s.high.back(), s.low.back(), s.close.back(), s.volume.back());
        for (const auto& st : studies) {
            EXPECT_FALSE(st->error()) << st->info().name.toStdString();
            EXPECT_TRUE(st->streaming()) << st->info().name.toStdString();
            EXPECT_TRUE(equalsFresh(*st, chart.bars));
        }
    }
}

TEST(StudyLive, BeyondTheBarLimitTheFormingValueIsNaN) {
    ClockFixture clock;
    LiveChart chart;
    const Series s = walk(50'001, true, 5);
    load(chart.bars, s, 50'000);
    auto ema = chart.add(engine(), "EMA", {{"timeperiod", 20}});
    const BqValues& v = *ema->outputs()[0];
    const double before = v.at(49'999);
    EXPECT_TRUE(std::isfinite(before));
    chart.bars.put(s.time.back(), s.open.back(), s.high.back(), s.low.back(), s.close.back(), s.volume.back());
    EXPECT_TRUE(std::isnan(v.at(50'000)));
    clock.now += 100'000;
    chart.bars.tick(s.time.back(), s.close.back() + 1, 1);
    EXPECT_TRUE(std::isnan(v.at(50'000)));
    EXPECT_TRUE(std::isfinite(v.at(49'999)));  // the completed bar came from the stream
    EXPECT_FALSE(ema->error());
}

// A failed batch keeps the outputs and the error while the bar count stays;
// a change of the count computes again.
TEST(StudyLive, AFailedBatchWaitsForTheBarCountToChange) {
    ClockFixture clock;
    auto scripted = std::make_shared<ScriptedBackend>(engine());
    LiveChart chart;
    const Series s = walk(300, false);
    load(chart.bars, s, 299);
    auto rsi = chart.add(scripted, "RSI");
    const std::vector<double> good(rsi->outputs()[0]->values().view().begin(), rsi->outputs()[0]->values().view().end());
    scripted->failBatch = true;
    Series changed = s;
    for (double& c : changed.close) c *= 1.1;
    load(chart.bars, changed, 299);  // a reload recomputes, and that fails
    ASSERT_TRUE(rsi->error());
    EXPECT_EQ(*rsi->error(), QStringLiteral("batch refused"));
    const int batches = scripted->batches;
    for (int i = 0; i < 5; ++i) {
        clock.now += 60'000;
        chart.bars.tick(s.time[298], s.close[298] + i, 1);
    }
    EXPECT_EQ(scripted->batches, batches);  // nothing while the count stays
    ASSERT_EQ(rsi->outputs()[0]->length(), 299);
    for (std::int64_t i = 0; i < 299; ++i) EXPECT_TRUE(sameBits(rsi->outputs()[0]->at(i), good[i])) << i;
    EXPECT_EQ(rsi->error(), QStringLiteral("batch refused"));
    scripted->failBatch = false;
    chart.bars.put(s.time[299], s.open[299], s.high[299], s.low[299], s.close[299], s.volume[299]);
    EXPECT_FALSE(rsi->error());
    EXPECT_EQ(scripted->batches, batches + 1);
    EXPECT_TRUE(equalsFresh(*rsi, chart.bars));
}

// Replacing every bar by as many other bars recomputes every value, not only
// the last; fewer bars and clearing recompute as well.
TEST(StudyLive, ReloadsRecomputeInBatch) {
    ClockFixture clock;
    LiveChart chart;
    load(chart.bars, walk(400, false, 1));
    auto bb = chart.add(engine(), "BBANDS");
    auto vwap = chart.add(engine(), "VWAP");
    load(chart.bars, walk(400, false, 2));  // within 50 ms of nothing: no live step either
    EXPECT_TRUE(equalsFresh(*bb, chart.bars));
    EXPECT_TRUE(equalsFresh(*vwap, chart.bars));
    // Bars stream in, then a same-length reload: the stream is dropped.
    const Series more = walk(402, false, 4);
    chart.bars.put(more.time[400] + 86'400'000, 1, 2, 0.5, 1.5, 3);
    EXPECT_TRUE(bb->streaming());
    std::vector<double> t(chart.bars.times().view().begin(), chart.bars.times().view().end());
    std::vector<double> c(401, 100.0);
    chart.bars.load(t, c, c, c, c);
    EXPECT_FALSE(bb->streaming());
    EXPECT_TRUE(equalsFresh(*bb, chart.bars));
    load(chart.bars, walk(100, false, 9));
    EXPECT_TRUE(equalsFresh(*bb, chart.bars));
    chart.bars.clear();
    for (const auto& o : bb->outputs()) EXPECT_EQ(o->length(), 0);
    EXPECT_FALSE(bb->error());
}

// The stream record carries the session of each bar as a batch sees it, so
// session-aware values do not change once bars stream.
TEST(StudyLive, SessionsFollowGapsAndNewDays) {
    BqBars bars;
    const Series s = walk(800, true);
    load(bars, s);
    const auto sessions = sessionsOf(bars);
    EXPECT_EQ(sessions[0], 0);
    EXPECT_EQ(sessions[389], 0);
    EXPECT_EQ(sessions[390], 1);
    EXPECT_EQ(sessions[799], 2);
    const std::vector<double> ticks = ticksOf(std::vector<double>{0.125, -0.125, 2.5e-3, NAN, INFINITY}, 100, 6);
    EXPECT_EQ(ticks, (std::vector<double>{13, -13, 0, 0, 0, 0}));
}
