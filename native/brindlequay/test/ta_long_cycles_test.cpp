// The long series for the cycles family (the Hilbert functions, MAMA, CRSI,
// SQZMOM, ACCBANDS): stream equals batch bit for bit at every bar, and a
// digest of every output bit stays pinned.
#include "ta_long_util.h"

#include "ta/functions.h"

namespace cyclesfamily {

using tatest::LongCase;

const std::vector<LongCase>& cyclesCases() {
    static const std::vector<LongCase> c = {
        {"HT_DCPERIOD", {}},
        {"HT_DCPHASE", {}},
        {"HT_PHASOR", {}},
        {"HT_SINE", {}},
        {"HT_TRENDLINE", {}},
        {"HT_TRENDMODE", {}},
        {"MAMA", {}},
        {"MAMA", {{"fastlimit", 0.99}, {"slowlimit", 0.99}}},
        {"MAMA", {{"fastlimit", 0.01}, {"slowlimit", 0.01}}},
        {"MAMA", {{"fastlimit", 0.05}, {"slowlimit", 0.5}}},
        {"CRSI", {}},
        {"CRSI", {{"timeperiod", 1}, {"streakperiod", 1}, {"rankperiod", 1}}},
        {"CRSI", {{"timeperiod", 14}, {"streakperiod", 5}, {"rankperiod", 300}}},
        {"SQZMOM", {}},
        {"SQZMOM", {{"timeperiod", 2}}},
        {"SQZMOM", {{"timeperiod", 400}}},
        {"ACCBANDS", {}},
        {"ACCBANDS", {{"timeperiod", 2}}},
        {"ACCBANDS", {{"timeperiod", 500}}},
    };
    return c;
}

// The batch of kernel K as the ordinary build runs it (scalar code, the
// split products: the path of processors without AVX2 and FMA), compiled
// here, over the bars with the parameters p in the catalogue's order.
template <class K> std::vector<std::vector<double>> plainBatch(const tatest::Bars& bars, const std::vector<double>& p) {
    const size_t n = bars.size();
    const void* slots[BQ_TA_SLOTS] = {};
    for (int k = 0; k < BQ_TA_INPUT_COUNT; ++k)
        if (K::kInputs & (1u << k)) slots[k] = bars.slot(k);
    std::vector<std::vector<double>> out(K::kOutputs.size(), std::vector<double>(n));
    std::vector<double*> outs;
    for (auto& o : out) outs.push_back(o.data());
    K::batch(p.data(), 100, slots, outs.data(), static_cast<int64_t>(n));
    return out;
}

// That batch against the library's stream over the long series.
template <class K> void expectPlainBatchEqualsStream(const char* name, const std::vector<double>& p) {
    const int fn = tatest::findFunction(name);
    ASSERT_GE(fn, 0) << name;
    for (const tatest::Bars& bars : tatest::longSeries()) {
        std::vector<std::pair<std::string, double>> named;
        for (size_t k = 0; k < p.size(); ++k) {
            bq_ta_param_t info;
            bq_ta_param(fn, static_cast<int>(k), &info);
            named.emplace_back(info.name, p[k]);
        }
        const tatest::Result s = tatest::stream(fn, bars, tatest::params(fn, named));
        ASSERT_EQ(s.code, 0) << name << " " << bq_last_error();
        ASSERT_TRUE(tatest::sameBits(plainBatch<K>(bars, p), s.out)) << name << ", " << bars.size() << " bars";
    }
}

}  // namespace cyclesfamily

TEST(TaLongCycles, StreamEqualsBatchAndDigestsArePinned) {
    // FNV-1a over every output bit of every series, per case.
    const uint64_t expected[] = {
        0x84216f05cfe5c8a0ull, 0x1f3b82fe3dd4b9f9ull, 0xfd31955e892b599bull, 0x971eebf0b2f56abcull,
        0xa5211c209d3b6bdfull, 0xd042257199845c50ull, 0x8aec6b7730fc4057ull, 0x47159d2295868e3dull,
        0xca7d6b3f4aad9fa2ull, 0xd0d0c7ad101c7d5bull, 0xbbeb03cdbba3d4d8ull, 0x9a78f7cad498b0acull,
        0x333f9cc1adfaa5c2ull, 0xbc72b6abfdb1f853ull, 0x821baaa5dec746c2ull, 0x8490d3e6ab3761cbull,
        0xfb85e8b85b432ddcull, 0x7ede43080ec977ceull, 0x23f98424bf3058d4ull};
    tatest::expectPinned(cyclesfamily::cyclesCases(), std::vector<uint64_t>(std::begin(expected), std::end(expected)));
}

// The batches in passes over blocks of bars, with pairs of bars and lanes of
// four, end wherever a series ends: series of every remainder by a pair, a
// group of four and a block (256 bars), the first ones shorter than the
// look-back, each batch against its stream bit for bit.
TEST(TaLongCycles, BatchEqualsStreamAtEverySeriesLength) {
    const char* names[] = {"HT_DCPHASE", "HT_SINE", "HT_TRENDLINE", "HT_TRENDMODE", "MAMA", "SQZMOM", "ACCBANDS"};
    for (const size_t n : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{40}, size_t{63}, size_t{64}, size_t{65},
                           size_t{255}, size_t{256}, size_t{257}, size_t{258}, size_t{259}, size_t{513},
                           size_t{1027}}) {
        const tatest::Bars bars = tatest::walk(n, 1000 + n);
        for (const char* name : names) {
            const int fn = tatest::findFunction(name);
            ASSERT_GE(fn, 0) << name;
            const auto p = tatest::params(fn, {});
            const tatest::Result b = tatest::batch(fn, bars, p), s = tatest::stream(fn, bars, p);
            ASSERT_EQ(b.code, 0) << name << " " << bq_last_error();
            ASSERT_EQ(s.code, 0) << name << " " << bq_last_error();
            for (size_t k = 0; k < b.out.size(); ++k)
                for (size_t i = 0; i < n; ++i)
                    ASSERT_EQ(tatest::bits(b.out[k][i]), tatest::bits(s.out[k][i]))
                        << name << " length " << n << " output " << k << " bar " << i;
        }
    }
}

// The ordinary build's batches (the passes without lanes) give the stream's
// bits too.
TEST(TaLongCycles, PlainBuildBatchEqualsStream) {
    using namespace bq::ta;
    cyclesfamily::expectPlainBatchEqualsStream<Ht<kDcPhase>>("HT_DCPHASE", {});
    cyclesfamily::expectPlainBatchEqualsStream<Ht<kSine>>("HT_SINE", {});
    cyclesfamily::expectPlainBatchEqualsStream<Ht<kTrendline>>("HT_TRENDLINE", {});
    cyclesfamily::expectPlainBatchEqualsStream<Ht<kTrendMode>>("HT_TRENDMODE", {});
    cyclesfamily::expectPlainBatchEqualsStream<Mama>("MAMA", {0.5, 0.05});
    cyclesfamily::expectPlainBatchEqualsStream<Mama>("MAMA", {0.05, 0.5});
    cyclesfamily::expectPlainBatchEqualsStream<AccBands>("ACCBANDS", {20});
    cyclesfamily::expectPlainBatchEqualsStream<AccBands>("ACCBANDS", {2});
    // The leaving term from the block (240 bars) or from the ring.
    cyclesfamily::expectPlainBatchEqualsStream<AccBands>("ACCBANDS", {239});
    cyclesfamily::expectPlainBatchEqualsStream<AccBands>("ACCBANDS", {240});
    cyclesfamily::expectPlainBatchEqualsStream<AccBands>("ACCBANDS", {241});
    cyclesfamily::expectPlainBatchEqualsStream<SqzMom>("SQZMOM", {20});
    cyclesfamily::expectPlainBatchEqualsStream<SqzMom>("SQZMOM", {2});
    // The windows' extremes by segments up to a block (256 bars), the
    // kernel's queues beyond.
    cyclesfamily::expectPlainBatchEqualsStream<SqzMom>("SQZMOM", {3});
    cyclesfamily::expectPlainBatchEqualsStream<SqzMom>("SQZMOM", {255});
    cyclesfamily::expectPlainBatchEqualsStream<SqzMom>("SQZMOM", {256});
    cyclesfamily::expectPlainBatchEqualsStream<SqzMom>("SQZMOM", {257});
}

// ACCBANDS's middle band from the closes' int64 window sums while every close
// lies within 2^52 / period ticks (SmaDD's sums are whole numbers there): the
// library's batch and the ordinary build's against the stream, at closes
// just inside that bound, at it and far past it (the double-double sums,
// where the int64 sum as a double would round), of both signs, zeros (a
// window of zero closes) and a walk.
TEST(TaLongCycles, AccBandsMiddleSumsAtTheirBound) {
    using namespace bq::ta;
    const int fn = tatest::findFunction("ACCBANDS");
    ASSERT_GE(fn, 0);
    for (const int period : {2, 3, 20, 241}) {
        const int64_t limit = (int64_t{1} << 52) / period;
        for (const int64_t edge : {limit - 1, limit, (int64_t{1} << 58) / period}) {
            tatest::Bars bars;
            std::mt19937_64 rng(static_cast<uint64_t>(period));
            for (size_t i = 0; i < 1500; ++i) {
                const size_t phase = (i / 300) % 5;
                int64_t c = 100000 + static_cast<int64_t>(rng() % 201) - 100;
                if (phase == 1) c = rng() % 2 ? edge : edge - static_cast<int64_t>(rng() % 1000);
                else if (phase == 2) c = rng() % 2 ? -edge : -(edge - static_cast<int64_t>(rng() % 1000));
                else if (phase == 3) c = 0;
                else if (phase == 4) c = rng() % 2 ? edge : -edge;
                const int64_t h = c + static_cast<int64_t>(rng() % 50), l = c - static_cast<int64_t>(rng() % 50);
                bars.push(c, h, l, c, 1);
            }
            const auto p = tatest::params(fn, {{"timeperiod", period}});
            const tatest::Result b = tatest::batch(fn, bars, p), s = tatest::stream(fn, bars, p);
            ASSERT_EQ(b.code, 0) << bq_last_error();
            ASSERT_EQ(s.code, 0) << bq_last_error();
            ASSERT_TRUE(tatest::sameBits(b.out, s.out)) << "period " << period << " edge " << edge;
            ASSERT_TRUE(tatest::sameBits(cyclesfamily::plainBatch<AccBands>(bars, {static_cast<double>(period)}), s.out))
                << "plain, period " << period << " edge " << edge;
        }
    }
}

// ACCBANDS's window sums a block of 240 bars at a time, the short first
// two-sum where every bar's term is no larger than its sum, the block again
// the full way where one is not: the library's batch and the ordinary
// build's against the stream, over series that keep to the short sums
// (walks of either sign, flat highs and lows, zeros) and that leave them in
// single blocks (jumps on the blocks' first and last bars, spikes) or often
// (highs and lows crossing zero), cut to lengths about a window and a block.
TEST(TaLongCycles, AccBandsShortSumsEqualStream) {
    using namespace bq::ta;
    const int fn = tatest::findFunction("ACCBANDS");
    ASSERT_GE(fn, 0);
    using Gen = int64_t (*)(std::mt19937_64&, size_t, int64_t);
    const std::pair<const char*, Gen> kinds[] = {
        {"walk", [](std::mt19937_64& r, size_t, int64_t c) { return c + static_cast<int64_t>(r() % 41) - 20; }},
        {"negative walk",
         [](std::mt19937_64& r, size_t i, int64_t c) { return i == 0 ? -90000 : c + static_cast<int64_t>(r() % 41) - 20; }},
        {"flat", [](std::mt19937_64&, size_t, int64_t) { return int64_t{7000}; }},
        {"zeros", [](std::mt19937_64&, size_t, int64_t) { return int64_t{0}; }},
        {"jumps on block borders",
         [](std::mt19937_64& r, size_t i, int64_t c) {
             const size_t k = i % 240;
             if (k == 0 || k == 239 || k == 120) return c > 200000 ? int64_t{90000} : int64_t{900000};
             return c + static_cast<int64_t>(r() % 41) - 20;
         }},
        {"spikes", [](std::mt19937_64& r, size_t, int64_t) { return r() % 7 == 0 ? int64_t{5000000} : int64_t{3}; }},
        {"crossing zero", [](std::mt19937_64& r, size_t, int64_t) { return static_cast<int64_t>(r() % 4001) - 2000; }},
        // Highs of 0 over lows of 0 or below: upper terms of +0 and -0.
        {"zero highs", [](std::mt19937_64&, size_t i, int64_t) { return i % 500 < 250 ? int64_t{0} : int64_t{40}; }},
    };
    for (const int period : {2, 20, 241}) {
        for (const auto& [kind, gen] : kinds) {
            std::mt19937_64 rng(static_cast<uint64_t>(period) * 977 + 3);
            std::vector<int64_t> closes;
            int64_t c = 90000;
            for (size_t i = 0; i < 2000; ++i) closes.push_back(c = gen(rng, i, c));
            for (const size_t n : {1, 19, 20, 239, 240, 241, 480, 481, 2000}) {
                tatest::Bars bars;
                for (size_t i = 0; i < n; ++i) {
                    const bool flat = kind == std::string("flat") || kind == std::string("zeros");
                    const bool zeroHigh = kind == std::string("zero highs") && closes[i] == 0;
                    const int64_t h = closes[i] + (flat || zeroHigh ? 0 : static_cast<int64_t>(rng() % 50));
                    const int64_t l = closes[i] - (flat ? 0 : static_cast<int64_t>(rng() % (zeroHigh ? 3 : 50)));
                    bars.push(closes[i], h, l, closes[i], 1);
                }
                const auto p = tatest::params(fn, {{"timeperiod", period}});
                const tatest::Result b = tatest::batch(fn, bars, p), s = tatest::stream(fn, bars, p);
                ASSERT_EQ(b.code, 0) << bq_last_error();
                ASSERT_EQ(s.code, 0) << bq_last_error();
                ASSERT_TRUE(tatest::sameBits(b.out, s.out)) << kind << " period " << period << " length " << n;
                ASSERT_TRUE(
                    tatest::sameBits(cyclesfamily::plainBatch<AccBands>(bars, {static_cast<double>(period)}), s.out))
                    << "plain, " << kind << " period " << period << " length " << n;
            }
        }
    }
}

namespace cyclesfamily {

// Bars whose prices reach magnitude top (never more) for SQZMOM's 64-bit
// state: stretches near +top and near -top, zero and flat bars, and a walk
// about zero, 2,600 bars (blocks of 256 and a part).
tatest::Bars squeezeBars(int64_t top, uint64_t seed) {
    tatest::Bars b;
    std::mt19937_64 rng(seed);
    const int64_t d = std::max<int64_t>(1, std::min<int64_t>(top / 4, 1000));
    for (size_t i = 0; i < 2600; ++i) {
        const size_t phase = (i / 300) % 5;
        const auto near = [&](int64_t edge) { return edge - static_cast<int64_t>(rng() % static_cast<uint64_t>(d)); };
        int64_t h, l, c;
        if (phase == 0) {
            h = near(top);
            l = h - static_cast<int64_t>(rng() % static_cast<uint64_t>(d));
            c = l + static_cast<int64_t>(rng() % static_cast<uint64_t>(h - l + 1));
        } else if (phase == 1) {
            l = -near(top);
            h = l + static_cast<int64_t>(rng() % static_cast<uint64_t>(d));
            c = h - static_cast<int64_t>(rng() % static_cast<uint64_t>(h - l + 1));
        } else if (phase == 2) {
            h = l = c = 0;
        } else if (phase == 3) {
            h = l = c = top;
        } else {
            c = static_cast<int64_t>(rng() % static_cast<uint64_t>(2 * d + 1)) - d;
            h = c + static_cast<int64_t>(rng() % static_cast<uint64_t>(d));
            l = c - static_cast<int64_t>(rng() % static_cast<uint64_t>(d));
        }
        if (i == 2599 && seed % 2 == 1) h = top;  // the largest magnitude on the last bar only
        b.push(c, h, l, c, 1);
    }
    return b;
}

}  // namespace cyclesfamily

// SQZMOM's batch keeps its window sums in 64 bits where 8 n^3 times the
// largest price magnitude lies below 2^52: at the largest such magnitude and
// one past it (the 128-bit state), for windows of 2, 3, 20, 255, 256 (the
// last the narrow state takes) and 257, in either build's batch; batch
// against stream.
TEST(TaLongCycles, SqzMomBatchEqualsStreamAtItsNarrowStateBound) {
    const int fn = tatest::findFunction("SQZMOM");
    ASSERT_GE(fn, 0);
    for (const int n : {2, 3, 20, 255, 256, 257}) {
        const double cube = 8.0 * n * n * n;
        int64_t top = static_cast<int64_t>(0x1p52 / cube);
        while (8.0 * n * n * n * static_cast<double>(top) >= 0x1p52) --top;
        for (const int64_t magnitude : {top, top + 1, int64_t{1} << 51, int64_t{1000}}) {
            for (const uint64_t seed : {uint64_t{4}, uint64_t{5}}) {
                const tatest::Bars bars = cyclesfamily::squeezeBars(magnitude, seed);
                const auto p = tatest::params(fn, {{"timeperiod", static_cast<double>(n)}});
                const tatest::Result b = tatest::batch(fn, bars, p), s = tatest::stream(fn, bars, p);
                ASSERT_EQ(b.code, 0) << bq_last_error();
                ASSERT_EQ(s.code, 0) << bq_last_error();
                // The ordinary build's batch (compiled here, no FMA) as well.
                ASSERT_TRUE(tatest::sameBits(b.out, s.out))
                    << "window " << n << " magnitude " << magnitude << " seed " << seed;
                ASSERT_TRUE(tatest::sameBits(cyclesfamily::plainBatch<bq::ta::SqzMom>(bars, {static_cast<double>(n)}),
                                             s.out))
                    << "ordinary build, window " << n << " magnitude " << magnitude << " seed " << seed;
            }
        }
    }
}
