// Heikin-Ashi candles from the engine library while bars stream, with the
// live clock replaced.
#include "study_test_util.h"

#include <bq_charts_finance/heikin_ashi.h>

#include <gtest/gtest.h>

using namespace study_test;

namespace {

// The candles equal those of a fresh computation over the same bars, bit for bit.
::testing::AssertionResult equalsFresh(EngineHeikinAshi& ha, const BqBars& bars) {
    BqBars copy;
    std::vector<double> t(bars.times().view().begin(), bars.times().view().end());
    copy.load(t, bars.open().view(), bars.high().view(), bars.low().view(), bars.close().view());
    EngineHeikinAshi fresh(engine(), copy);
    BqBars& a = ha.candles();
    BqBars& b = fresh.candles();
    if (a.length() != bars.length() || b.length() != bars.length())
        return ::testing::AssertionFailure() << a.length() << " candles for " << bars.length() << " bars";
    for (std::int64_t i = 0; i < a.length(); ++i) {
        if (a.time(i) != bars.time(i)) return ::testing::AssertionFailure() << "time of candle " << i;
        const double av[] = {a.open()[i], a.high()[i], a.low()[i], a.close()[i]};
        const double bv[] = {b.open()[i], b.high()[i], b.low()[i], b.close()[i]};
        for (int k = 0; k < 4; ++k)
            if (!sameBits(av[k], bv[k]))
                return ::testing::AssertionFailure() << "candle " << i << " field " << k << ": " << av[k] << " vs "
                                                     << bv[k];
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(EngineHeikinAshi, FollowsStreamingBarsExactly) {
    ClockFixture clock;
    auto counted = std::make_shared<ScriptedBackend>(engine());
    BqBars bars;
    const Series s = walk(400, true);
    load(bars, s, 100);
    EngineHeikinAshi ha(counted, bars);
    EXPECT_EQ(ha.candles().length(), 100);
    EXPECT_TRUE(std::isnan(ha.candles().volume()[0]));
    EXPECT_EQ(counted->batches, 1);
    // Ten ticks within 50 ms recompute the forming candle once.
    for (int i = 0; i < 10; ++i) {
        bars.tick(s.time[99], s.close[99] + 0.05 * i, 1);
        clock.now += 4'000;
    }
    EXPECT_EQ(counted->batches, 2);
    // An appended bar has its candle at once, even within 50 ms.
    bars.put(s.time[100], s.open[100], s.high[100], s.low[100], s.close[100]);
    EXPECT_EQ(ha.candles().length(), 101);
    EXPECT_TRUE(ha.streaming());
    for (std::size_t i = 101; i < 400; ++i) {
        clock.now += 21'000;
        bars.put(s.time[i], s.open[i], s.open[i], s.open[i], s.open[i]);
        clock.now += 33'000;
        bars.put(s.time[i], s.open[i], s.high[i], s.low[i], s.close[i]);
    }
    clock.now += 60'000;
    bars.tick(s.time[399], s.close[399], 0);
    EXPECT_FALSE(ha.error());
    EXPECT_TRUE(equalsFresh(ha, bars));
}

TEST(EngineHeikinAshi, ReloadsClearAndFailures) {
    ClockFixture clock;
    auto scripted = std::make_shared<ScriptedBackend>(engine());
    BqBars bars;
    load(bars, walk(200, false, 1));
    EngineHeikinAshi ha(scripted, bars);
    // The same number of other bars: every candle is new.
    load(bars, walk(200, false, 2));
    EXPECT_TRUE(equalsFresh(ha, bars));
    load(bars, walk(120, false, 3));
    EXPECT_TRUE(equalsFresh(ha, bars));
    bars.clear();
    EXPECT_EQ(ha.candles().length(), 0);

    // A failed batch keeps the last good candles.
    load(bars, walk(150, false, 4));
    const double close = ha.candles().close()[149];
    scripted->failBatch = true;
    load(bars, walk(150, false, 5));
    ASSERT_TRUE(ha.error());
    EXPECT_EQ(*ha.error(), QStringLiteral("batch refused"));
    EXPECT_EQ(ha.candles().length(), 150);
    EXPECT_EQ(ha.candles().close()[149], close);

    // A stream that cannot take bars is caught and closed; the next change
    // of the count recomputes.
    scripted->failBatch = false;
    const Series more = walk(160, false, 5);
    bars.put(more.time[150], 1, 2, 0.5, 1.5);  // recomputes: the error was set
    EXPECT_FALSE(ha.error());
    scripted->failUpdate = true;
    EXPECT_NO_THROW(bars.put(more.time[151], 1, 2, 0.5, 1.5));
    ASSERT_TRUE(ha.error());
    EXPECT_EQ(*ha.error(), QStringLiteral("update refused"));
    EXPECT_FALSE(ha.streaming());
    scripted->failUpdate = false;
    scripted->failStream = true;
    EXPECT_NO_THROW(bars.put(more.time[152], 1, 2, 0.5, 1.5));  // a change of count: batch, no stream needed
    EXPECT_FALSE(ha.error());
    EXPECT_NO_THROW(bars.put(more.time[153], 1, 2, 0.5, 1.5));
    EXPECT_EQ(*ha.error(), QStringLiteral("no stream today"));
    scripted->failStream = false;
    bars.put(more.time[154], 1, 2, 0.5, 1.5);
    clock.now += 60'000;
    bars.tick(more.time[154], 1.25, 0);
    EXPECT_FALSE(ha.error());
    EXPECT_TRUE(equalsFresh(ha, bars));
    ha.dispose();
    ha.dispose();
    const auto listeners = bars.listenerCount();
    EXPECT_EQ(listeners, 0u);
}

// Above the studies' bar limit the forming candle is not recomputed in batch:
// it follows from the candle before it (within rounding of the engine's
// double-double state), and completed candles keep the engine's own bits.
TEST(EngineHeikinAshi, LongSeriesFormingCandleWithoutBatches) {
    ClockFixture clock;
    auto counted = std::make_shared<ScriptedBackend>(engine());
    const std::size_t n = 60'000;
    const Series s = walk(n + 2, true);
    BqBars bars;
    load(bars, s, n);
    EngineHeikinAshi ha(counted, bars);
    ASSERT_EQ(counted->batches, 1);
    for (int i = 0; i < 5; ++i) {
        clock.now += 60'000;
        bars.tick(s.time[n - 1], s.close[n - 1] + 0.07 * i, 3);
    }
    bars.put(s.time[n], s.open[n], s.high[n], s.low[n], s.close[n]);
    clock.now += 60'000;
    bars.tick(s.time[n], s.close[n] + 0.11, 2);
    EXPECT_EQ(counted->batches, 1);
    ASSERT_EQ(ha.candles().length(), bars.length());
    BqBars copy;
    std::vector<double> t(bars.times().view().begin(), bars.times().view().end());
    copy.load(t, bars.open().view(), bars.high().view(), bars.low().view(), bars.close().view());
    EngineHeikinAshi fresh(engine(), copy);
    BqBars& a = ha.candles();
    BqBars& b = fresh.candles();
    const std::int64_t last = bars.length() - 1;
    for (std::int64_t i = last - 3; i < last; ++i) {
        EXPECT_TRUE(sameBits(a.open()[i], b.open()[i])) << i;
        EXPECT_TRUE(sameBits(a.close()[i], b.close()[i])) << i;
    }
    EXPECT_NEAR(a.open()[last], b.open()[last], 1e-9);
    EXPECT_NEAR(a.high()[last], b.high()[last], 1e-9);
    EXPECT_NEAR(a.low()[last], b.low()[last], 1e-9);
    EXPECT_NEAR(a.close()[last], b.close()[last], 1e-9);
}
