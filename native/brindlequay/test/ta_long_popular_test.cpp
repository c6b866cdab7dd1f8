// Long series for the picker's popular functions whose batches are their own
// (ICHIMOKU's window extremes, MACD's chains): stream equals batch bit for
// bit at every bar, and a digest of every output bit stays pinned.
#include "ta_long_util.h"

#include "ta/exact.h"
#include "ta/moving_average.h"

#include <cstring>
#include <random>

using namespace tatest;

namespace {

const std::vector<LongCase>& popularCases() {
    static const std::vector<LongCase> c = {
        {"ICHIMOKU", {}},
        {"ICHIMOKU", {{"tenkan", 1}, {"kijun", 1}, {"senkou", 1}}},
        {"ICHIMOKU", {{"tenkan", 52}, {"kijun", 2}, {"senkou", 9}}},
        {"ICHIMOKU", {{"tenkan", 3}, {"kijun", 300}, {"senkou", 1500}}},
    };
    return c;
}

}  // namespace

TEST(TaLongPopular, StreamEqualsBatchAndDigestsArePinned) {
    // FNV-1a over every output bit of every series, per case.
    const uint64_t expected[] = {0x8aebed5e0848a70bull, 0x0ceb939cad92b7a1ull, 0xef404f632bf721f4ull,
                                 0xf721498d691ebd54ull};
    expectPinned(popularCases(), std::vector<uint64_t>(std::begin(expected), std::end(expected)));
}

// A walk of +-spread ticks about base: zero and negative prices about 0,
// numerators that cross 2^53 (four times a price of 2^51) inside a block,
// prices beyond int64's half, where the mids need 128 bits.
static Bars walkAbout(size_t n, int64_t base, int64_t spread, uint64_t seed) {
    std::mt19937_64 rng(seed);
    Bars b;
    int64_t c = base;
    for (size_t i = 0; i < n; ++i) {
        const int64_t o = c;
        c += static_cast<int64_t>(rng() % static_cast<uint64_t>(2 * spread + 1)) - spread;
        if (i % 500 < 40) c = o;  // flat stretches
        const int64_t wick = static_cast<int64_t>(rng() % 7);
        b.push(o, std::max(o, c) + wick, std::min(o, c) - wick, c, 1);
    }
    return b;
}

// ICHIMOKU's batch (blocks of 1,024 bars and the shift before them, one
// division a ratio while numerators and divisors fit 53 bits) against its
// stream: series ending at and around the look-back and the block's ends,
// prices at both sides of the 53-bit numerators, of zero and of 2^61, scales
// whose four times pass 2^53.
TEST(TaLongPopular, IchimokuBatchEqualsStreamAtTheEdges) {
    const int fn = findFunction("ICHIMOKU");
    ASSERT_GE(fn, 0);
    // Windows of one, a tenkan longer than the others, the longest that the
    // batch's segments take (blocks of its length) and one longer (the
    // kernel's queues).
    const std::vector<std::vector<std::pair<std::string, double>>> windows = {
        {}, {{"tenkan", 1}, {"kijun", 1}, {"senkou", 1}}, {{"tenkan", 52}, {"kijun", 2}, {"senkou", 9}},
        {{"kijun", 30}, {"senkou", 4096}}, {{"senkou", 4097}}};
    const std::pair<int64_t, int64_t> prices[] = {
        {0, 30}, {int64_t{1} << 49, 1000}, {(int64_t{1} << 51) - 200, 60}, {int64_t{1} << 61, 1 << 20}};
    const int64_t scales[] = {1, 100, (int64_t{1} << 51) - 1, int64_t{1} << 51, 617673396283947};
    for (const auto& w : windows) {
        const auto p = params(fn, w);
        int32_t lb = 0;
        ASSERT_EQ(bq_ta_lookback(fn, p.data(), static_cast<int32_t>(p.size()), &lb), 0);
        for (const size_t n : {size_t{1}, size_t(lb), size_t(lb + 1), size_t(lb + 2), size_t(lb + 1023),
                               size_t(lb + 1024), size_t(lb + 1025), size_t(lb + 2100)})
            for (const auto& [base, spread] : prices) {
                const Bars bars = walkAbout(n, base, spread, n + static_cast<uint64_t>(spread));
                for (const int64_t scale : scales) {
                    const Result bt = batch(fn, bars, p, scale), st = stream(fn, bars, p, scale);
                    ASSERT_EQ(bt.code, 0) << bq_last_error();
                    ASSERT_EQ(st.code, 0) << bq_last_error();
                    ASSERT_TRUE(sameBits(bt.out, st.out))
                        << "look-back " << lb << " length " << n << " base " << base << " scale " << scale;
                }
            }
    }
}

// ADXR's batch (ADX's states from the lanes into the output itself, the
// means taken over it from the last bar back, the ring's means for the
// bars whose earlier state came before the lanes): against its stream at
// periods whose lanes start early and late, over series whose lanes end at
// different bars, with flat stretches where the totals decay.
TEST(TaLongPopular, AdxrBatchEqualsStreamWhereItsLanesStartAndEnd) {
    const int fn = findFunction("ADXR");
    ASSERT_GE(fn, 0);
    for (const double period : {2.0, 3.0, 14.0, 40.0})
        for (const size_t n : {size_t{6000}, size_t{6007}, size_t{9999}, size_t{50001}}) {
            const Bars bars = walkAbout(n, 100000, 100, n);
            const auto p = params(fn, {{"timeperiod", period}});
            const Result bt = batch(fn, bars, p), st = stream(fn, bars, p);
            ASSERT_EQ(bt.code, 0) << bq_last_error();
            ASSERT_EQ(st.code, 0) << bq_last_error();
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(bits(bt.out[0][i]), bits(st.out[0][i])) << "period " << period << " length " << n << " bar " << i;
        }
}

// ADXR's means of states d bars apart in lanes (in place, from the last
// bar down) against the operators' expression over a copy: states of ADX's
// range with low parts, zeros, and stretches beyond 2^-400 to 2^400 (tiny,
// subnormal, huge, negative) that take the lane-by-lane way; distances 0
// to 40, ranges whose ends fall anywhere in a vector, in both lane widths.
// Odd subnormals among them, whose halves are inexact.
TEST(TaLongPopular, AdxrMeansLanesEqualTheOperators) {
    namespace lanes = bq::ta::lanes;
    using bq::ta::DD;
    if (!lanes::available()) GTEST_SKIP() << "no lanes on this processor";
    const auto bitsOf = [](double v) {
        uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    const double odd[] = {0.0, 0x1p-500, -0x1p-700, 0x1p-1030, 0x1p-1070, 0x3p-1074, 0x1.0000000000001p-1022, 0x1p450, -3.5};
    const int64_t n = 700;
    for (const bool narrow : laneWidths()) {
        const NarrowLanes keep(narrow);
        for (const int64_t d : {0, 1, 2, 3, 4, 5, 8, 13, 40})
            for (const int64_t from : {int64_t{40}, int64_t{41}, int64_t{43}, int64_t{47}})
                for (const int64_t to : {from, from + 1, from + 3, int64_t{600}, int64_t{605}, int64_t{607}}) {
                    std::mt19937_64 rng(static_cast<uint64_t>(d * 1000 + from * 10 + to));
                    std::vector<double> h(n), l(n);
                    for (int64_t t = 0; t < n; ++t) {
                        const DD v = DD(static_cast<double>(rng() % 10000)) / DD(static_cast<double>(rng() % 97 + 3));
                        h[static_cast<size_t>(t)] = v.hi;
                        l[static_cast<size_t>(t)] = v.lo;
                    }
                    // Odd values over a few bars here and there (one in a
                    // vector of an otherwise plain series, or whole vectors).
                    for (int64_t t = 100; t < 140; ++t)
                        if (t % 7 == 0 || t >= 128) {
                            h[static_cast<size_t>(t)] = odd[rng() % std::size(odd)];
                            l[static_cast<size_t>(t)] = h[static_cast<size_t>(t)] == 0.0 ? 0.0 : 0x1p-1074;
                        }
                    for (int64_t t = 300; t < 320; ++t) h[static_cast<size_t>(t)] = l[static_cast<size_t>(t)] = 0.0;
                    std::vector<double> want = h;
                    for (int64_t t = from; t < to; ++t)
                        want[static_cast<size_t>(t)] =
                            ((DD(h[static_cast<size_t>(t)], l[static_cast<size_t>(t)]) +
                              DD(h[static_cast<size_t>(t - d)], l[static_cast<size_t>(t - d)])) *
                             0.5)
                                .value();
                    ASSERT_TRUE(lanes::runMeansApart(h.data(), l.data(), from, to, d));
                    for (int64_t t = 0; t < n; ++t)
                        ASSERT_EQ(bitsOf(h[static_cast<size_t>(t)]), bitsOf(want[static_cast<size_t>(t)]))
                            << "d " << d << " from " << from << " to " << to << " bar " << t << " narrow " << narrow;
                }
    }
}

// MACD's lanes (the fast and slow chains a few steps ahead of the signal's,
// the outputs by block, whole inputs without the low part's product, the
// prices' remainders by one fused step and their first quotient digits from
// the scale's reciprocal) against the stream, in both
// lane widths: series just long enough for the lanes and around their
// blocks of 64 steps, zero and negative closes about 0 (a line and a signal
// of exactly zero), flat stretches, closes next to 2^50 (inputs that go the
// scalar way) and near 2^61 (inputs with a low part), scales of 1 to 2^62;
// MACD's periods at their defaults, the shortest, swapped and a signal of
// one, MACDFIX's gains and MACDEXT's exponential form.
TEST(TaLongPopular, MacdBatchEqualsStreamAroundItsLanes) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, double>> params;
        std::vector<size_t> lengths;
    };
    const std::vector<size_t> shortLengths = {4100, 4137, 4174, 4211, 4248, 4285, 4322, 4359, 5063, 5064, 5065, 9001};
    const std::vector<size_t> longLengths = {15400, 28900, 29000, 40001};
    const std::vector<Case> cases = {
        {"MACD", {{"fastperiod", 2}, {"slowperiod", 3}, {"signalperiod", 1}}, shortLengths},
        {"MACD", {{"fastperiod", 3}, {"slowperiod", 2}, {"signalperiod", 2}}, shortLengths},
        {"MACD", {}, longLengths},
        {"MACDFIX", {{"signalperiod", 1}}, longLengths},
        {"MACDEXT", {{"fastperiod", 2}, {"fastmatype", 1}, {"slowperiod", 4}, {"slowmatype", 1}, {"signalperiod", 3},
                     {"signalmatype", 1}},
         shortLengths},
    };
    const std::pair<int64_t, int64_t> prices[] = {
        {0, 0}, {0, 30}, {100000, 100}, {(int64_t{1} << 50) - 3000, 500}, {int64_t{1} << 61, 1 << 20}};
    // Scales whose prices take the reciprocal's quotients (odd parts below
    // 2^48, up to 2^60) and the divisions (the others).
    const int64_t scales[] = {1, 100, (int64_t{1} << 48) - 1, (int64_t{1} << 48) + 1, int64_t{1} << 51,
                              617673396283947, int64_t{3} << 58, int64_t{1} << 62};
    for (const bool narrow : laneWidths()) {
        const NarrowLanes keep(narrow);
        for (const Case& c : cases) {
            const int fn = findFunction(c.name);
            ASSERT_GE(fn, 0) << c.name;
            const auto p = params(fn, c.params);
            for (const size_t n : c.lengths)
                for (const auto& [base, spread] : prices) {
                    const Bars bars = walkAbout(n, base, spread, n + static_cast<uint64_t>(spread));
                    for (const int64_t scale : scales) {
                        const Result bt = batch(fn, bars, p, scale), st = stream(fn, bars, p, scale);
                        ASSERT_EQ(bt.code, 0) << bq_last_error();
                        ASSERT_EQ(st.code, 0) << bq_last_error();
                        ASSERT_TRUE(sameBits(bt.out, st.out)) << c.name << " narrow " << narrow << " length " << n
                                                              << " base " << base << " scale " << scale;
                    }
                }
        }
    }
}

// A walk about base with a stretch of closes at zero from bar zeroFrom
// (zeroLength bars): short averages of it decay through the lanes' tiny
// bound (2^-900) to zero there, and the chains fed by them after them.
static Bars walkWithZeros(size_t n, int64_t base, int64_t spread, size_t zeroFrom, size_t zeroLength, uint64_t seed) {
    const Bars w = walkAbout(n, base, spread, seed);
    Bars b;
    for (size_t i = 0; i < n; ++i) {
        const bool zero = i >= zeroFrom && i < zeroFrom + zeroLength;
        const auto at = [&](int k) { return zero ? int64_t{0} : w.cols[static_cast<size_t>(k)][i]; };
        b.push(at(BQ_TA_IN_OPEN), at(BQ_TA_IN_HIGH), at(BQ_TA_IN_LOW), at(BQ_TA_IN_CLOSE), 1);
    }
    return b;
}

// The chained averages' lanes (DEMA, TEMA, TRIX, T3, TSI, and the mass
// index's and SMI's ratios: each chain a stage behind the chain that feeds
// it, the states kept through the block, the outputs after; DEMA in two
// vectors on the 256-bit path) against the stream, in both lane widths:
// periods of 2 up to the defaults, series just long enough for the lanes
// and around their blocks of 64 steps, zero and negative closes about 0,
// flat stretches, closes next to 2^50 (inputs that go the scalar way) and
// near 2^61 (inputs with a low part), stretches of zero bars where the
// states cross the tiny bounds (2^-900; the ratios' 2^-600), scales that
// take the reciprocal's quotients and the divisions (the ratios, which no
// scale divides, at one scale).
TEST(TaLongPopular, ChainedAveragesBatchEqualsStreamAroundTheirLanes) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, double>> params;
        std::vector<size_t> lengths;
        bool priced = true;
    };
    const std::vector<size_t> shortLengths = {3000, 3700, 3737, 3774, 3811, 4100, 4137, 4174, 4211,
                                              4248, 5063, 5064, 5065, 7001, 9001};
    const std::vector<size_t> longLengths = {15400, 29000, 40001};
    const std::vector<Case> cases = {
        {"DEMA", {{"timeperiod", 2}}, shortLengths},
        {"DEMA", {{"timeperiod", 3}}, shortLengths},
        {"DEMA", {}, longLengths},
        {"TEMA", {{"timeperiod", 2}}, shortLengths},
        {"TEMA", {}, longLengths},
        {"TRIX", {{"timeperiod", 2}}, shortLengths},
        {"TRIX", {}, longLengths},
        {"T3", {{"timeperiod", 2}}, shortLengths},
        {"T3", {{"timeperiod", 2}, {"vfactor", 0.0}}, shortLengths},
        {"T3", {}, longLengths},
        {"TSI", {{"slowperiod", 2}, {"fastperiod", 3}}, shortLengths},
        {"TSI", {{"slowperiod", 3}, {"fastperiod", 2}}, shortLengths},
        {"TSI", {}, longLengths},
        {"MASSI", {{"fastperiod", 2}, {"slowperiod", 3}}, shortLengths, false},
        {"MASSI", {}, shortLengths, false},
        {"MASSI", {{"fastperiod", 40}}, longLengths, false},
        {"SMI", {{"timeperiod", 2}, {"smoothperiod", 2}, {"signalperiod", 1}}, shortLengths, false},
        {"SMI", {}, shortLengths, false},
        {"SMI", {{"smoothperiod", 40}}, longLengths, false},
        // Wilder's two chains, one of them moving a bar; both 0 on a flat
        // series, where the index is 0.
        {"RSI", {}, shortLengths, false},
        {"RSI", {{"timeperiod", 2}}, shortLengths, false},
        {"CMO", {{"timeperiod", 3}}, shortLengths, false},
    };
    struct Prices {
        int64_t base, spread;
        size_t zeroFrom, zeroLength;
    };
    const Prices prices[] = {{0, 0, 0, 0},
                             {0, 30, 0, 0},
                             {100000, 100, 0, 0},
                             {100000, 100, 1000, 2500},
                             {7, 3, 200, 3000},
                             {(int64_t{1} << 50) - 3000, 500, 0, 0},
                             {int64_t{1} << 61, 1 << 20, 0, 0}};
    const int64_t scales[] = {1, 100, (int64_t{1} << 48) + 1, 617673396283947, int64_t{1} << 62};
    for (const bool narrow : laneWidths()) {
        const NarrowLanes keep(narrow);
        for (const Case& c : cases) {
            const int fn = findFunction(c.name);
            ASSERT_GE(fn, 0) << c.name;
            const auto p = params(fn, c.params);
            for (const size_t n : c.lengths)
                for (const Prices& q : prices) {
                    const Bars bars = walkWithZeros(n, q.base, q.spread, q.zeroFrom, q.zeroLength,
                                                    n + static_cast<uint64_t>(q.spread));
                    for (const int64_t scale : scales) {
                        if (!c.priced && scale != 1) continue;
                        const Result bt = batch(fn, bars, p, scale), st = stream(fn, bars, p, scale);
                        ASSERT_EQ(bt.code, 0) << bq_last_error();
                        ASSERT_EQ(st.code, 0) << bq_last_error();
                        ASSERT_TRUE(sameBits(bt.out, st.out)) << c.name << " narrow " << narrow << " length " << n
                                                              << " base " << q.base << " zeros " << q.zeroLength
                                                              << " scale " << scale;
                    }
                }
        }
    }
}

// RSI's and CMO's index where it lies at a rounding midpoint: the first
// moves' gains G and losses L have G + L a power of two and 100 G / (G + L)
// (CMO: 100 (G - L) / (G + L)) halfway between two doubles, then the series
// stays flat for 300 bars, so that both averages decay together and the
// index stays at that midpoint (period 2: the factor 1/2 is exact) or
// within a few units of 2^-100 of it, then walks. The lanes' quotients
// there must give the double-double quotient's bits (ties to even), not a
// rounding of their own: their fast way cannot settle such a quotient.
TEST(TaLongPopular, RsiAndCmoBatchEqualsStreamAtARoundingMidpoint) {
    struct Case {
        const char* name;
        int period;
        int64_t gains, losses;
    };
    // RSI: 25 G odd with 54 bits, G + L = 2^49. CMO: G - L = 2 D with 25 D
    // odd with 54 bits, G + L = 2^50. Both indices about 71.05, in [64, 128).
    const int64_t rsiG = 400000000000001, rsiL = (int64_t{1} << 49) - rsiG;
    const int64_t cmoG = (int64_t{1} << 49) + 400000000000001, cmoL = (int64_t{1} << 49) - 400000000000001;
    const std::vector<Case> cases = {{"RSI", 14, rsiG, rsiL}, {"RSI", 2, rsiG, rsiL}, {"RSI", 5, rsiG, rsiL},
                                     {"CMO", 14, cmoG, cmoL}, {"CMO", 2, cmoG, cmoL}, {"CMO", 5, cmoG, cmoL}};
    for (const bool narrow : laneWidths()) {
        const NarrowLanes keep(narrow);
        for (const Case& c : cases) {
            const int fn = findFunction(c.name);
            ASSERT_GE(fn, 0) << c.name;
            const auto p = params(fn, {{"timeperiod", c.period}});
            for (const size_t n : {size_t{7000}, size_t{26000}}) {
                // The first period moves: the ups share G, the downs L, up first.
                const int ups = (c.period + 1) / 2, downs = c.period / 2;
                Bars bars;
                int64_t close = -(int64_t{1} << 49);
                bars.push(close, close, close, close, 1);
                for (int k = 0; k < c.period; ++k) {
                    const bool up = k % 2 == 0;
                    const int64_t total = up ? c.gains : c.losses, count = up ? ups : downs;
                    const int64_t move = total / count + (k / 2 < total % count ? 1 : 0);
                    close += up ? move : -move;
                    bars.push(close, close, close, close, 1);
                }
                // Flat for a stretch, then a walk (a flat series to the end would
                // take the averages below the lanes' range).
                for (int k = 0; k < 300; ++k) bars.push(close, close, close, close, 1);
                uint64_t seed = 12345;
                while (bars.size() < n) {
                    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
                    close += static_cast<int64_t>(seed >> 33) % 201 - 100;
                    bars.push(close, close, close, close, 1);
                }
                const Result bt = batch(fn, bars, p, 1), st = stream(fn, bars, p, 1);
                ASSERT_EQ(bt.code, 0) << bq_last_error();
                ASSERT_EQ(st.code, 0) << bq_last_error();
                ASSERT_TRUE(sameBits(bt.out, st.out))
                    << c.name << " " << c.period << " narrow " << narrow << " length " << n;
            }
        }
    }
}

// The chained averages' outputs at midpoints between doubles. With period 3
// (factors of 1/2) the three averages of a close L = m 2^48 held for 150 bars
// lie within a relative 2^-130 of L, and one close after them puts the output
// at a midpoint, off it by the averages' own roundings:
// - TRIX: L + 8 m e (m odd, 25 e odd with 54 bits) moves the third average by
//   m e: the rate lies within 2^-130 of itself from 25 e / 2^46, a midpoint
//   in [128, 256). For m not a power of two the reciprocal of the average is
//   not exact, the lanes' fused rate a little off to either side.
// - TEMA: L + j (m odd, 17 to 31; j of 4 mod 8) takes the averages to about
//   L + j / 2, L + j / 4 and L + j / 8: TEMA is then L + 7 j / 8, a midpoint
//   between doubles (their step is 1 in [2^52, 2^53)).
// An output taken from the lanes' cheaper form without its margin, or without
// the double-double value where the margin is not met, shows.
TEST(TaLongPopular, ChainedBatchEqualsStreamAtARoundingMidpoint) {
    struct Bar {
        int64_t held, moved;
    };
    const struct {
        const char* name;
        Bar (*bar)(int k);  // the k-th held close and the close after it
    } cases[] = {
        {"TRIX",
         [](int k) {
             const int64_t ms[] = {3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31, 1};
             const int64_t m = ms[k % 16], e = 400000000000001 + 2 * (k / 16), close = m << 48;
             return Bar{close, close + 8 * m * e};
         }},
        {"TEMA",
         [](int k) {
             const int64_t m = 17 + 2 * (k % 8), j = 4 + 8 * (k / 8), close = m << 48;
             return Bar{close, close + j};
         }},
    };
    for (const auto& c : cases) {
        const int fn = findFunction(c.name);
        ASSERT_GE(fn, 0);
        const auto p = params(fn, {{"timeperiod", 3}});
        for (const bool narrow : laneWidths()) {
            const NarrowLanes keep(narrow);
            for (const size_t n : {size_t{7000}, size_t{26000}}) {
                Bars bars;
                for (int k = 0; bars.size() < n; ++k) {
                    const Bar b = c.bar(k);
                    for (int f = 0; f < 150; ++f) bars.push(b.held, b.held, b.held, b.held, 1);
                    bars.push(b.moved, b.moved, b.moved, b.moved, 1);
                }
                const Result bt = batch(fn, bars, p, 1), st = stream(fn, bars, p, 1);
                ASSERT_EQ(bt.code, 0) << bq_last_error();
                ASSERT_EQ(st.code, 0) << bq_last_error();
                ASSERT_TRUE(sameBits(bt.out, st.out)) << c.name << " narrow " << narrow << " length " << n;
            }
        }
    }
}

// TEMA's lanes from given states, whose low parts are full, to a value
// within about 2^-50 of a midpoint between doubles of [2^52, 2^53) (the
// third state chosen for it): the first bar's price against EmaDD's steps
// and the kernel's price of (y0 - y1) * 3 + y2, bit for bit. There the
// lanes' shorter sum and the kernel's value differ by about as much as the
// value lies off the midpoint, so a price taken from the shorter sum
// without its margin shows.
TEST(TaLongPopular, TemaLanesPriceNextToAMidpointFromGivenStates) {
    namespace lanes = bq::ta::lanes;
    using bq::ta::DD;
    if (!lanes::available()) GTEST_SKIP() << "no lanes on this processor";
    const int64_t n = 7000;
    std::mt19937_64 rng(29);
    const auto full = [&](double hi) {  // hi with a low part of 53 random bits below it
        return DD(hi) + DD(std::ldexp(static_cast<double>(rng() >> 11), -53 - 53 + 52) * (rng() % 2 ? 1.0 : -1.0));
    };
    const DD half(0.5);
    for (const bool narrow : laneWidths()) {
        const NarrowLanes keep(narrow);
        int checked = 0;
        for (int k = 0; k < 200; ++k) {
            const int64_t x = (int64_t{1} << 52) + static_cast<int64_t>(rng() % 1000000);
            const DD s0 = full(static_cast<double>(x + static_cast<int64_t>(rng() % 1000) - 500));
            const DD s1 = full(static_cast<double>(x + static_cast<int64_t>(rng() % 1000) - 500));
            const DD y0 = half * s0 + half * DD(static_cast<double>(x)), y1 = half * s1 + half * y0;
            // y2 = target - 3 (y0 - y1), target = x + 1/2 + rho, |rho| about 2^-50.
            const double rho = std::ldexp(static_cast<double>(rng() % 2048) - 1024.0, -60);
            const DD target = DD(static_cast<double>(x)) + DD(0.5) + DD(rho);
            const DD want2 = target - (y0 - y1) * 3.0;
            const DD s2 = want2 * 2.0 - y1;
            const DD y2 = half * s2 + half * y1;
            const double want = bq::ta::ddDiv((y0 - y1) * 3.0 + y2, 1.0);
            std::vector<int64_t> close(static_cast<size_t>(n), x);
            std::vector<double> out(static_cast<size_t>(n), -1.0);
            lanes::RecurrenceJob j{};
            j.kind = lanes::Recurrence::kTema;
            j.close = close.data();
            j.high = close.data();
            j.low = close.data();
            j.begin = 1;
            j.end = n;
            j.keep = half;
            j.coef = half;
            j.state[0] = s0;
            j.state[1] = s1;
            j.state[2] = s2;
            j.scale = 1.0;
            j.out = out.data();
            j.outs[0] = out.data();
            if (lanes::runRecurrence(j) <= 1) continue;
            ++checked;
            ASSERT_EQ(bits(out[1]), bits(want)) << "narrow " << narrow << " case " << k << ": " << out[1] << " vs "
                                                << want;
        }
        EXPECT_GT(checked, 150) << "narrow " << narrow;
    }
}

// The lanes of the chained kinds (the mass index's and SMI's ratios among
// them) and of MACD reach the end of a plain walk: every lane met the one
// before it (a lane whose start state was taken at another step, or whose
// chains were out of step with their feeds, would not, and the kernel would
// compute the rest; the outputs the same, only the lanes' share smaller).
// Each kind's lanes leave at most one bar a lane of the series to the kernel.
TEST(TaLongPopular, ChainedLanesReachTheSeriesEnd) {
    namespace lanes = bq::ta::lanes;
    using bq::ta::DD;
    if (!lanes::available()) GTEST_SKIP() << "no lanes on this processor";
    const Bars bars = walkAbout(30000, 100000, 100, 11);
    const int64_t n = static_cast<int64_t>(bars.size());
    std::vector<double> o0(bars.size()), o1(bars.size()), o2(bars.size());
    const lanes::Recurrence kinds[] = {
        lanes::Recurrence::kDema, lanes::Recurrence::kTema,      lanes::Recurrence::kTrix, lanes::Recurrence::kT3,
        lanes::Recurrence::kTsi,  lanes::Recurrence::kMassRatio, lanes::Recurrence::kSmi,  lanes::Recurrence::kMacd};
    for (const bool narrow : laneWidths()) {
        const NarrowLanes keep(narrow);
        for (const lanes::Recurrence kind : kinds) {
            lanes::RecurrenceJob j{};
            j.kind = kind;
            j.close = bars.cols[BQ_TA_IN_CLOSE].data();
            j.high = bars.cols[BQ_TA_IN_HIGH].data();
            j.low = bars.cols[BQ_TA_IN_LOW].data();
            j.begin = 1;
            j.end = n;
            j.keep = DD(4.0 / 6.0);
            j.coef = DD(2.0 / 6.0);
            for (int c = 0; c < 4; ++c) {
                j.keeps[c] = DD(c == 1 ? 0.75 : 4.0 / 6.0);
                j.coefs[c] = DD(c == 1 ? 0.25 : 2.0 / 6.0);
                j.weights[c] = DD(0.25 * (c + 1));
            }
            const bool change = kind == lanes::Recurrence::kTsi;
            for (int c = 0; c < 6; ++c) {
                const bool zero = change || (kind == lanes::Recurrence::kMacd && c == 2);
                j.state[c] = DD(zero ? 0.0 : static_cast<double>(j.close[0]));
            }
            j.scale = 100.0;
            j.out = o0.data();
            j.outs[0] = o0.data();
            j.outs[1] = o1.data();
            j.outs[2] = o2.data();
            const int64_t done = lanes::runRecurrence(j);
            EXPECT_GE(done, n - 16) << "kind " << static_cast<int>(kind) << " narrow " << narrow;
        }
    }
}

// The seeded average's steps in lanes (runEmaValues, SMI's signal) against
// EmaDD's own steps bit for bit, in every lane width: periods 2, 3, 7 and
// 40 over 3,000 to 40,001 values, about the lanes' segments; the values
// quotients with low parts, plain or with a stretch of zeros (the state
// decaying through the lanes' range to the subnormals and to 0), of values
// near 2^-800 or near 2^750; written in place (x's value over the high
// parts, e's over the low parts, as SMI) and apart. On the plain values the
// lanes' segments, every lane meeting the one before, take most of the bars.
TEST(TaLongPopular, EmaValuesLanesEqualEmaSteps) {
    namespace lanes = bq::ta::lanes;
    using bq::ta::DD;
    if (!lanes::available()) GTEST_SKIP() << "no lanes on this processor";
    struct Stretch {
        size_t from, length;
        double value;  // 0: zeros; else the quotients times this
    };
    const Stretch stretches[] = {{0, 0, 1.0}, {1000, 3000, 0.0}, {2000, 60, 0x1p-800}, {500, 20, 0x1p750}};
    const int periods[] = {2, 3, 7, 40};
    const size_t lengths[] = {3000, 3500, 9001, 15400, 40001};
    const auto bitsOf = [](double v) {
        uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    for (const bool narrow : laneWidths()) {
        const NarrowLanes keep(narrow);
        for (const int period : periods)
            for (const size_t n : lengths)
                for (const Stretch& st : stretches)
                    for (const bool inPlace : {true, false}) {
                        std::mt19937_64 rng(n * 31 + static_cast<uint64_t>(period));
                        std::vector<DD> x(n);
                        for (size_t t = 0; t < n; ++t) {
                            const auto r = static_cast<int64_t>(rng() % 1000 + 1);
                            const int64_t m = static_cast<int64_t>(rng() % static_cast<uint64_t>(2 * r + 1)) - r;
                            DD q = DD(static_cast<double>(m)) * 100.0 / DD(static_cast<double>(r));
                            if (t >= st.from && t < st.from + st.length) q = st.value == 0.0 ? DD(0.0) : q * st.value;
                            x[t] = q;
                        }
                        bq::ta::EmaDD ref(period);
                        size_t seed = 0;
                        DD out;
                        while (!ref.push(x[seed++], out)) {
                        }
                        DD state = ref.value();
                        const DD keepF = ref.keep(), gain = ref.gain();
                        const size_t count = n - seed;
                        std::vector<double> xh(count), xl(count), xv(count), ev(count);
                        for (size_t t = 0; t < count; ++t) {
                            xh[t] = x[seed + t].hi;
                            xl[t] = x[seed + t].lo;
                        }
                        int64_t laned = -1;
                        double* v = inPlace ? xh.data() : xv.data();
                        double* e = inPlace ? xl.data() : ev.data();
                        ASSERT_TRUE(lanes::runEmaValues(xh.data(), xl.data(), static_cast<int64_t>(count), keepF, gain,
                                                        state, v, e, &laned));
                        for (size_t t = 0; t < count; ++t) {
                            ref.push(x[seed + t], out);
                            ASSERT_EQ(bitsOf(v[t]), bitsOf(x[seed + t].value()))
                                << "period " << period << " length " << n << " bar " << t;
                            ASSERT_EQ(bitsOf(e[t]), bitsOf(out.value()))
                                << "period " << period << " length " << n << " stretch " << st.from << " bar " << t
                                << " narrow " << narrow << " in place " << inPlace;
                        }
                        ASSERT_EQ(bitsOf(state.hi), bitsOf(ref.value().hi));
                        ASSERT_EQ(bitsOf(state.lo), bitsOf(ref.value().lo));
                        if (st.length == 0 && n >= 15400 && period <= 7) {
                            EXPECT_GE(laned, static_cast<int64_t>(count / 2)) << "period " << period << " length " << n;
                        }
                    }
    }
}

// The DIs' lanes take four steps' quotients side by side, 0 where the
// range's total is 0: series that open flat (every total 0) for some
// thousands of bars, then walk, so that lanes meet their first range at
// every step of those four; stream equals batch at every bar, in 512- and
// 256-bit lanes.
TEST(TaLongPopular, DirectionalIndicatorsBatchEqualsStreamWhereTheRangesTotalLeavesZero) {
    for (const char* name : {"PLUS_DI", "MINUS_DI", "DX"}) {
        const int fn = findFunction(name);
        ASSERT_GE(fn, 0);
        for (const size_t flat : {size_t{3001}, size_t{9002}, size_t{20003}, size_t{26004}})
            for (const double period : {2.0, 14.0}) {
                const Bars w = walk(40000, flat);
                Bars b;
                for (size_t i = 0; i < w.size(); ++i) {
                    if (i < flat) {
                        b.push(7000, 7000, 7000, 7000, 100, 0);
                    } else {
                        b.push(w.cols[BQ_TA_IN_OPEN][i], w.cols[BQ_TA_IN_HIGH][i], w.cols[BQ_TA_IN_LOW][i],
                               w.cols[BQ_TA_IN_CLOSE][i], w.cols[BQ_TA_IN_VOLUME][i], 0);
                    }
                }
                const auto p = params(fn, {{"timeperiod", period}});
                for (const bool narrow : laneWidths()) {
                    const NarrowLanes keep(narrow);
                    const Result bt = batch(fn, b, p), st = stream(fn, b, p);
                    ASSERT_EQ(bt.code, 0) << bq_last_error();
                    ASSERT_EQ(st.code, 0) << bq_last_error();
                    for (size_t i = 0; i < b.size(); ++i)
                        ASSERT_EQ(bits(bt.out[0][i]), bits(st.out[0][i]))
                            << name << " flat " << flat << " period " << period << " bar " << i;
                }
            }
    }
}
