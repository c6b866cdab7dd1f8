// The long series for the cycles family (the Hilbert functions, MAMA, CRSI,
// SQZMOM, ACCBANDS): stream equals batch bit for bit at every bar, and a
// digest of every output bit stays pinned.
#include "ta_exact_reference.h"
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
        0xa2e8eb0fda184aaeull, 0xe47d0e29c2219a34ull, 0x6b310c546ba79c5dull};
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

// ACCBANDS's batch a block of 240 bars at a time (the upper and lower
// windows' exact sums from prefix sums across the blocks; the middle one's
// short first two-sum where every bar's term is no larger than its sum, the
// block again the full way where one is not): the library's batch and the
// ordinary build's against the stream, over walks of either sign, flat highs
// and lows, zeros, jumps on the blocks' first and last bars, spikes, highs
// and lows crossing zero, cut to lengths about a window and a block.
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

// ACCBANDS's upper and lower terms, as the kernel forms them.
std::pair<bq::ta::DD, bq::ta::DD> accTerms(int64_t h, int64_t l) {
    using namespace bq::ta;
    const __int128 sum = static_cast<__int128>(h) + l;
    const DD f = sum == 0 ? DD(0.0) : ddOf((static_cast<__int128>(h) - l) * 4) / ddOf(sum);
    return {ddOf(h) * (DD(1.0) + f), ddOf(l) * (DD(1.0) - f)};
}

// Bars for ACCBANDS's outer sums: small highs and lows of either sign (terms
// of a few units and their thirds and sevenths, windows whose sums cancel to
// fractions below 1 or to 0), a bar near jump (2^47: terms near it, windows'
// sums of 2^51 and more) and one near 2^46 over 2^45 every 500 bars, bars of
// zeros, flat bars (whole terms); where wide, a bar whose terms pass 2^52
// (h + l = 1) and, later, int64's ends (terms near 2^129).
tatest::Bars accBars(bool wide, int64_t jump = int64_t{1} << 47) {
    tatest::Bars b;
    std::mt19937_64 rng(wide ? 17 : 5);
    const auto push = [&](int64_t h, int64_t l) { b.push(l, h, l, l, 1); };
    for (int i = 0; i < 3000; ++i) {
        if (i % 500 == 77) push(jump + 12345 + i, jump - 999);
        else if (i % 500 == 78) push((int64_t{1} << 46) + 7, (int64_t{1} << 45) + 3);
        else if (i % 97 == 5) push(0, 0);
        else if (i % 89 == 7) push(40 + i % 13, 40 + i % 13);
        else if (wide && i == 1500) push((int64_t{1} << 40) + 1, -(int64_t{1} << 40));
        else if (wide && i >= 2200 && i < 2204) push(INT64_MAX - i % 2, INT64_MIN + 2 + i % 2);
        else {
            const int64_t h = static_cast<int64_t>(rng() % 61) - 20;
            push(h, h - static_cast<int64_t>(rng() % 30));
        }
    }
    return b;
}

// The upper and lower bands against the nearest double to the exact sum of
// the window's terms over n scale (the reference), batch (the library's and
// the ordinary build's) and stream, every bar; the middle band batch against
// stream. drifted: the bars where a running double-double sum (SmaDD's)
// gives another value.
void expectAccBandsExact(const tatest::Bars& bars, int n, int64_t scale, int& drifted) {
    using namespace bq::ta;
    const int fn = tatest::findFunction("ACCBANDS");
    ASSERT_GE(fn, 0);
    const auto p = tatest::params(fn, {{"timeperiod", n}});
    const auto& hs = bars.cols[BQ_TA_IN_HIGH];
    const auto& ls = bars.cols[BQ_TA_IN_LOW];
    const __int128 den = static_cast<__int128>(n) * scale;
    const size_t count = bars.size();
    std::vector<std::vector<double>> want(2, std::vector<double>(count, kNaN)), old = want;
    std::vector<DD> up, down;
    tatest::Reference ru, rd;
    SmaDD su(n), sd(n);
    for (size_t i = 0; i < count; ++i) {
        const auto [u, d] = accTerms(hs[i], ls[i]);
        up.push_back(u);
        down.push_back(d);
        ru.addTerm(u);
        rd.addTerm(d);
        if (i >= static_cast<size_t>(n)) {
            ru.addTerm(-up[i - static_cast<size_t>(n)]);
            rd.addTerm(-down[i - static_cast<size_t>(n)]);
        }
        DD a, c;
        const bool ready = su.push(u, a);
        sd.push(d, c);
        if (!ready) continue;
        want[0][i] = ru.quotientBy(den);
        want[1][i] = rd.quotientBy(den);
        old[0][i] = toPrice(a, static_cast<double>(scale));
        old[1][i] = toPrice(c, static_cast<double>(scale));
    }
    const tatest::Result s = tatest::stream(fn, bars, p, scale);
    ASSERT_EQ(s.code, 0) << bq_last_error();
    std::vector<std::vector<double>> plain(3, std::vector<double>(count));
    {
        const void* slots[BQ_TA_SLOTS] = {};
        for (int k = 0; k < BQ_TA_INPUT_COUNT; ++k)
            if (AccBands::kInputs & (1u << k)) slots[k] = bars.slot(k);
        double* outs[] = {plain[0].data(), plain[1].data(), plain[2].data()};
        const double pn = n;
        AccBands::batch(&pn, scale, slots, outs, static_cast<int64_t>(count));
    }
    for (const bool narrow : tatest::laneWidths()) {
        const tatest::NarrowLanes keep(narrow);
        const tatest::Result b = tatest::batch(fn, bars, p, scale);
        ASSERT_EQ(b.code, 0) << bq_last_error();
        for (size_t i = 0; i < count; ++i)
            for (int k = 0; k < 3; ++k) {
                const double w = k == 1 ? s.out[1][i] : want[static_cast<size_t>(k / 2)][i];
                const auto where = [&] {
                    return "n " + std::to_string(n) + " scale " + std::to_string(scale) + " output " +
                           std::to_string(k) + " bar " + std::to_string(i);
                };
                ASSERT_EQ(tatest::bits(b.out[static_cast<size_t>(k)][i]), tatest::bits(w)) << where();
                ASSERT_EQ(tatest::bits(s.out[static_cast<size_t>(k)][i]), tatest::bits(w)) << "stream " << where();
                ASSERT_EQ(tatest::bits(plain[static_cast<size_t>(k)][i]), tatest::bits(w)) << "plain " << where();
            }
    }
    drifted = 0;
    for (size_t k = 0; k < 2; ++k)
        for (size_t i = 0; i < count; ++i) drifted += tatest::bits(old[k][i]) != tatest::bits(want[k][i]);
}

}  // namespace cyclesfamily

// ACCBANDS's upper and lower bands: the nearest double to the exact window
// sum of their terms over n scale at every bar, batch and stream, where a
// running double-double sum drifts (the terms near 2^47 leave their
// rounding behind); the lanes' sums throughout, the bars by ExactSum from a
// block with a term of 2^52 or more on, windows over 1024 (the largest term
// so far decides: terms near 3 2^50 over 1500 bars are beyond it), and n
// scale of 2^53 and more (the scalar quotients, 2^64 and more the wide one).
TEST(TaLongCycles, AccBandsAreTheExactWindowSumsOverTheirDenominator) {
    const int64_t near47 = int64_t{1} << 47, near52 = int64_t{3} << 50;
    const struct {
        bool wide;
        int64_t jump;
        int n;
        int64_t scale;
        int drifts;  // at least this many bars where the running sums are off
    } cases[] = {{false, near47, 2, 100, 5},           {false, near47, 3, 1, 1},
                 {false, near47, 14, 100, 3},          {false, near47, 20, 7, 1},
                 {false, near47, 300, 100, 0},         {false, near47, 20, 1000000007, 1},
                 {true, near47, 3, 100, 2000},         {true, near47, 20, 1 << 20, 2000},
                 {false, near47, 1025, 100, 0},        {true, near47, 1200, 100, 0},
                 {false, near52, 1500, 100, 0},        {false, near52, 20, 100, 10},
                 {false, near47, 20, int64_t{1} << 50, 0}, {false, near47, 20, (int64_t{1} << 62) + 3, 30}};
    for (const auto& k : cases) {
        int drifted = 0;
        ASSERT_NO_FATAL_FAILURE(
            cyclesfamily::expectAccBandsExact(cyclesfamily::accBars(k.wide, k.jump), k.n, k.scale, drifted));
        EXPECT_GE(drifted, k.drifts) << "wide " << k.wide << " n " << k.n << " scale " << k.scale;
    }
    // Flat bars just below 2^52 (whole terms): windows of 2400 sum to 2^63
    // and more, beyond the prefix sums' 192 bits.
    tatest::Bars flat;
    for (int i = 0; i < 2600; ++i) {
        const int64_t h = (int64_t{1} << 52) - 12345 - i % 7;
        flat.push(h, h, h, h, 1);
    }
    int drifted = 0;
    ASSERT_NO_FATAL_FAILURE(cyclesfamily::expectAccBandsExact(flat, 2400, 100, drifted));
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
