// Long series for the functions with a fast batch path: stream equals batch
// bit for bit at every bar, and a digest of every output bit stays pinned.
#include "ta_long_util.h"

using namespace tatest;

namespace {

const std::vector<LongCase>& longCases() {
    static const std::vector<LongCase> c = {
        {"SMA", {}},
        {"EMA", {}},
        {"EMA", {{"timeperiod", 2}}},
        {"EMA", {{"timeperiod", 200}}},
        {"RSI", {}},
        {"RSI", {{"timeperiod", 2}}},
        {"RSI", {{"timeperiod", 60}}},
        {"ATR", {}},
        {"ATR", {{"timeperiod", 1}}},
        {"ATR", {{"timeperiod", 2}}},
        {"BBANDS", {}},
        {"BBANDS", {{"timeperiod", 20}, {"nbdevup", 1.5}, {"nbdevdn", -0.25}}},
        {"BBANDS", {{"timeperiod", 2}, {"nbdevup", 1e-300}, {"nbdevdn", 0}}},
        {"BBANDS", {{"timeperiod", 9}, {"matype", 1}}},
        {"MACD", {}},
        {"MACD", {{"fastperiod", 5}, {"slowperiod", 35}, {"signalperiod", 5}}},
        {"MACD", {{"fastperiod", 30}, {"slowperiod", 8}, {"signalperiod", 1}}},
        {"KC", {}},
        {"KC", {{"timeperiod", 7}, {"multiplier", 0.5}}},
        {"KC", {{"timeperiod", 3}, {"multiplier", 0}}},
        {"SUPERTREND", {}},
        {"SUPERTREND", {{"timeperiod", 3}, {"multiplier", 1.5}}},
        {"SUPERTREND", {{"timeperiod", 1}, {"multiplier", 0}}},
        {"STDDEV", {}},
        {"STDDEV", {{"timeperiod", 2000}, {"nbdev", 2}}},
        {"STDDEV", {{"timeperiod", 7}, {"nbdev", 1e-300}}},
        {"VAR", {}},
        {"VAR", {{"timeperiod", 1}}},
        {"CORREL", {}},
        {"CORREL", {{"timeperiod", 2048}}},
        {"LINEARREG", {}},
        {"LINEARREG", {{"timeperiod", 512}}},
        {"LINEARREG", {{"timeperiod", 2}}},
        {"MFI", {}},
        {"MFI", {{"timeperiod", 2}}},
        {"MFI", {{"timeperiod", 700}}},
        {"CCI", {}},
        {"CCI", {{"timeperiod", 2}}},
        {"CCI", {{"timeperiod", 384}}},
        {"VWAP", {}},
        {"STOCH", {}},
        {"STOCH", {{"fastk_period", 1}, {"slowk_period", 1}, {"slowd_period", 1}}},
        {"STOCH", {{"fastk_period", 50}, {"slowk_period", 7}, {"slowd_period", 300}}},
        {"ATR", {{"timeperiod", 100}}},
        {"KC", {{"timeperiod", 100}}},
        {"MACD", {{"fastperiod", 20}, {"slowperiod", 150}, {"signalperiod", 30}}},
        {"ADX", {}},
        {"ADX", {{"timeperiod", 2}}},
        {"ADX", {{"timeperiod", 60}}},
        {"SUPERTREND", {{"timeperiod", 100}}},
        {"BETA", {}},
        {"BETA", {{"timeperiod", 1}}},
        {"BETA", {{"timeperiod", 2}}},
        {"BETA", {{"timeperiod", 37}}},
        {"BETA", {{"timeperiod", 512}}},
        {"PLUS_DI", {}},
        {"PLUS_DI", {{"timeperiod", 60}}},
        {"MINUS_DI", {}},
        {"MINUS_DI", {{"timeperiod", 2}}},
        {"DX", {}},
        {"DX", {{"timeperiod", 2}}},
        {"DX", {{"timeperiod", 60}}},
        {"PLUS_DM", {}},
        {"PLUS_DM", {{"timeperiod", 2}}},
        {"MINUS_DM", {}},
        {"MINUS_DM", {{"timeperiod", 60}}},
        {"ADXR", {}},
        {"ADXR", {{"timeperiod", 2}}},
        {"ADXR", {{"timeperiod", 60}}},
        {"SAR", {}},
        {"SAR", {{"acceleration", 0.05}, {"maximum", 0.5}}},
        {"SAR", {{"acceleration", 0.0}}},
        {"SAR", {{"acceleration", 0.3}, {"maximum", 0.1}}},
    };
    return c;
}

}  // namespace

TEST(TaLong, StreamEqualsBatchAndDigestsArePinned) {
    // FNV-1a over every output bit of every series, per case.
    const uint64_t expected[] = {
        0x338d09b1fa40f5cfull, 0x6478e360b71a599cull, 0x784df059fe29745bull, 0x6e561f2d2db57df5ull,
        0x3957fe2f8f2dd159ull, 0x6dccc0688dc34e7cull, 0x96403c863a103455ull, 0x32bb3a1a93be3663ull,
        0x176902f32c103c2cull, 0x50f1197d39354e5aull, 0x430c8be82119022aull, 0xf8d6ba5b77463e33ull,
        0x7be5bcaab06d4c97ull, 0x749d53524465530dull, 0x1aafb1d834b35c9full, 0xa95e0a9039ddb554ull,
        0x4f6f1c7494f85238ull, 0xdac3fc8c8305d850ull, 0xee09a685fd4a33c1ull, 0x2f5922c2597bde8bull,
        0xad4ee84ae24ee03bull, 0x3df931476ff9c5b2ull, 0x5be2159c1e75dc0bull, 0x8f5168760f1a9921ull,
        0xe4a1bcca4331a9ceull, 0x96e4e6d6da48694full, 0x8db4ab4e8ada4315ull, 0x072d953ad230b325ull,
        0x1e7b1e6eb747ff6dull, 0x2f649d6933d1aea0ull, 0xbb10fc18cf54561eull, 0xd63e7a70b289f04cull,
        0xd1561098561159a5ull, 0x2913e8e1e30b9cbeull, 0x823a50e26633dc5aull, 0xf5731e7acef358a4ull, 0x5cdc0d654e17444bull, 0x7d7f5fe864e76b14ull, 0xd74be7043737a768ull, 0x84e8af41289ea5eeull, 0x09218553f2d61dadull, 0xccaf8bd3ddc8ca21ull, 0x58a3fa248e20fbbaull, 0x21b7de9aa3fc19a3ull, 0xf685ef6e15deb182ull, 0x0319af00e6255b10ull, 0x6b82f7c4a364478bull, 0xd3c573672b814ae9ull, 0x03372dcb4ec931c3ull, 0xc5a75ea4296914a3ull,
        0x3a750766f234f6d1ull, 0x59fdaea03cf6c460ull, 0x117890edac554932ull, 0x645694a54e316b66ull, 0x3d441c6d9b750d1eull, 0x5609e0055db84e80ull,
        0x3edbe86c6f9a06fdull, 0x5a6db69991a6d71bull, 0xae346c142db484cfull, 0x78bde7ac836b6c84ull, 0x002c65106e1eac95ull, 0x42d47c5699fd9556ull,
        0xeeca11ccefa8408bull, 0x2b279d80564ddd67ull, 0x11f72531682afa98ull, 0x608a3b0b9e095975ull,
        0xf3af737fa77946fbull, 0xed83f8251e44ee54ull, 0x7bcd4b3ef1cf5935ull,
        0xf605f8c46c83148bull, 0x6dc84f4c1e9a68cbull, 0xa92de3fb56ebce57ull, 0x545f22fc749c0ce8ull};
    expectPinned(longCases(), std::vector<uint64_t>(std::begin(expected), std::end(expected)));
}

// Windows whose squared deviation outgrows one double, and closes that leave
// the 64-bit sums, between stretches of ordinary prices: every path of the
// bands' batch, in 512-bit and in 256-bit lanes, against the stream.
TEST(TaLong, BandsStreamEqualsBatchAcrossWideWindows) {
    Bars b;
    std::mt19937_64 rng(77);
    int64_t c = 1000;
    for (size_t i = 0; i < 90000; ++i) {
        const size_t phase = (i / 7000) % 5;
        if (phase == 1) c = (rng() % 2 ? int64_t{1} << 25 : 3) + static_cast<int64_t>(rng() % 5);  // wide windows
        else if (phase == 3) c = (int64_t{1} << 40) + static_cast<int64_t>(rng() % 1000);          // large closes
        else c = std::max<int64_t>(1, (c % 100000) + static_cast<int64_t>(rng() % 41) - 20);
        b.push(c, c, c, c, 1);
    }
    const int fn = findFunction("BBANDS");
    for (const bool narrow : laneWidths()) {
        const NarrowLanes keep(narrow);
        for (const double period : {2.0, 5.0, 20.0, 1500.0}) {
            const auto p = params(fn, {{"timeperiod", period}, {"nbdevup", 2.5}, {"nbdevdn", 1.5}});
            const Result bt = batch(fn, b, p), st = stream(fn, b, p);
            ASSERT_EQ(bt.code, 0) << bq_last_error();
            ASSERT_EQ(st.code, 0) << bq_last_error();
            for (size_t k = 0; k < bt.out.size(); ++k)
                for (size_t i = 0; i < b.size(); ++i)
                    ASSERT_EQ(bits(bt.out[k][i]), bits(st.out[k][i]))
                        << "narrow " << narrow << " period " << period << " output " << k << " bar " << i;
        }
    }
}

// The bands' batch (its window sums in lanes, the lanes' quotients by the
// period, the scale and n times the scale) against the stream over scales
// from 1 to 3^31 ticks, closes of both signs and zero, flat and wide windows,
// closes past the 64-bit sums at the end, and factors at the ends of the
// lanes' range, zero and of either sign.
TEST(TaLong, BandsStreamEqualsBatchAcrossScalesAndFactors) {
    Bars b;
    std::mt19937_64 rng(43);
    int64_t c = 5000;
    for (size_t i = 0; i < 12000; ++i) {
        const size_t phase = i < 10500 ? (i / 1500) % 4 : 4;
        if (phase == 1) c = static_cast<int64_t>(rng() % 9) - 4;                                // zero and negative
        else if (phase == 2) c = (rng() % 2 ? int64_t{1} << 25 : 3) + static_cast<int64_t>(rng() % 5);  // wide
        else if (phase == 4) c = (int64_t{1} << 40) + static_cast<int64_t>(rng() % 100000);
        else if (phase == 0 || rng() % 4 == 0) c = std::max<int64_t>(1, c % 3000000 + static_cast<int64_t>(rng() % 2001) - 1000);
        b.push(c, c, c, c, 1);  // phase 3 mostly flat
    }
    const int fn = findFunction("BBANDS");
    const std::pair<double, double> factors[] = {{2.0, 2.0}, {1e-80, -3.0}, {0x1p-300, -3e37}, {0.0, 1.5}, {-0.7, 0.0}};
    for (const bool narrow : laneWidths()) {
        const NarrowLanes keep(narrow);
        for (const int64_t scale : {int64_t{1}, int64_t{7}, int64_t{100}, int64_t{3486784401}, int64_t{1000000000000},
                                    int64_t{617673396283947}})
            for (const auto& [up, dn] : factors)
                for (const double period : {3.0, 9.0}) {
                    const auto p = params(fn, {{"timeperiod", period}, {"nbdevup", up}, {"nbdevdn", dn}});
                    const Result bt = batch(fn, b, p, scale), st = stream(fn, b, p, scale);
                    ASSERT_EQ(bt.code, 0) << bq_last_error();
                    ASSERT_EQ(st.code, 0) << bq_last_error();
                    for (size_t k = 0; k < bt.out.size(); ++k)
                        for (size_t i = 0; i < b.size(); ++i)
                            ASSERT_EQ(bits(bt.out[k][i]), bits(st.out[k][i]))
                                << "scale " << scale << " factors " << up << ", " << dn << " period " << period
                                << " output " << k << " bar " << i;
                }
    }
}

// The bands next to a tie: closes repeating four values (x, x + a, x + b,
// x + c), so that every window of four holds them, and a factor k = m 2^j
// with m the denominator of a convergent t / m of sqrt(D) (D = n s2 - S^2
// not a square, m below 2^53): S +- k sqrt(D) then lies within 2^j / m of
// S +- t 2^j, a whole number of exactly 54 significant bits, so each band
// (over den = 4) lies some 2^-106 of itself from a midpoint between two
// doubles, where the lanes must leave the rounding to the kernel's
// operations. The same for k 2^-40, whose bands are far from any tie.
TEST(TaLong, BandsStreamEqualsBatchNextToRoundingTies) {
    using i128 = __int128;
    struct Case {
        int64_t close[4];
        double k;
    };
    std::vector<Case> cases;
    const auto significantBits = [](i128 v) {
        if (v < 0) v = -v;
        int low = 0, high = 0;
        while (((v >> low) & 1) == 0) ++low;
        while ((v >> high) != 0) ++high;
        return high - low;
    };
    const int64_t x = 1000;
    for (int64_t a = 0; a <= 6 && cases.size() < 40; ++a)
        for (int64_t b = a; b <= 7 && cases.size() < 40; ++b)
            for (int64_t c = b; c <= 9 && cases.size() < 40; ++c) {
                const int64_t w[4] = {x, x + a, x + b, x + c};
                int64_t s = 0, s2 = 0;
                for (const int64_t v : w) {
                    s += v;
                    s2 += v * v;
                }
                const int64_t d = 4 * s2 - s * s;
                int64_t r = 0;
                while ((r + 1) * (r + 1) <= d) ++r;
                if (d == 0 || r * r == d) continue;
                // The continued fraction of sqrt(d): m_i, d_i and a_i exactly,
                // the convergents t / m from them.
                int64_t mi = 0, di = 1, ai = r;
                i128 t0 = 1, t1 = r, m0 = 0, m1 = 1;
                while (m1 < (i128{1} << 53)) {
                    for (int j = 0; j <= 1; ++j) {
                        const i128 t = t1 << j;
                        if (significantBits(s + t) == 54 && significantBits(s - t) == 54)
                            cases.push_back({{w[0], w[1], w[2], w[3]}, std::ldexp(static_cast<double>(m1), j)});
                    }
                    mi = di * ai - mi;
                    di = (d - mi * mi) / di;
                    ai = (r + mi) / di;
                    const i128 t2 = ai * t1 + t0, m2 = ai * m1 + m0;
                    t0 = t1;
                    t1 = t2;
                    m0 = m1;
                    m1 = m2;
                }
            }
    ASSERT_GE(cases.size(), 20u);
    const int fn = findFunction("BBANDS");
    for (const bool narrow : laneWidths()) {
        const NarrowLanes keep(narrow);
        for (const Case& e : cases)
            for (const double k : {e.k, e.k * 0x1p-40}) {
                Bars bars;
                for (int i = 0; i < 64; ++i) bars.push(e.close[i % 4], e.close[i % 4], e.close[i % 4], e.close[i % 4], 1);
                const auto p = params(fn, {{"timeperiod", 4.0}, {"nbdevup", k}, {"nbdevdn", k}});
                const Result bt = batch(fn, bars, p, 1), st = stream(fn, bars, p, 1);
                ASSERT_EQ(bt.code, 0) << bq_last_error();
                ASSERT_EQ(st.code, 0) << bq_last_error();
                for (size_t o = 0; o < bt.out.size(); ++o)
                    for (size_t i = 0; i < bars.size(); ++i)
                        ASSERT_EQ(bits(bt.out[o][i]), bits(st.out[o][i]))
                            << "closes " << e.close[0] << ", " << e.close[1] << ", " << e.close[2] << ", " << e.close[3]
                            << " factor " << k << " output " << o << " bar " << i;
            }
    }
}

// PERCENTB next to zero: closes repeating n values, so that every window
// holds them, and a factor k = d / sqrt(v) (rounded) of the window whose
// newest close is the lowest (d = S - n x, v = n s2 - S^2, not a square):
// there 0.5 - d / (2 k sqrt(v)) lies within about 2^-53 of zero, its ulp
// some 2^-106, finer than the lanes' bound on their own value, so those
// bars must take the kernel's operations; k (1 + j 2^-52) moves it by a few
// ulps of 0.5 either way. The same windows at k 2^-20 and k 37 keep every
// output far from zero.
TEST(TaLong, PercentBStreamEqualsBatchNextToZero) {
    struct Case {
        std::vector<int64_t> close;
        double k;
    };
    std::vector<Case> cases;
    uint64_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return seed >> 33;
    };
    for (const int n : {3, 5, 8, 20, 61}) {
        for (int c = 0; c < 8; ++c) {
            std::vector<int64_t> w(n);
            for (auto& x : w) x = 5000 + static_cast<int64_t>(next() % 400);
            w[n - 1] = 4000 + static_cast<int64_t>(next() % 900);
            int64_t s = 0, s2 = 0, lowest = w[0];
            for (const int64_t x : w) {
                s += x;
                s2 += x * x;
                lowest = std::min(lowest, x);
            }
            const int64_t v = n * s2 - s * s, d = s - n * lowest;
            const auto r = static_cast<int64_t>(std::sqrt(static_cast<double>(v)));
            if (v <= 0 || r * r == v || (r + 1) * (r + 1) == v) continue;
            const double k = static_cast<double>(d) / std::sqrt(static_cast<double>(v));
            if (!(k >= 0.01 && k <= 30.0)) continue;
            cases.push_back({w, k});
        }
    }
    ASSERT_GE(cases.size(), 30u);
    const int fn = findFunction("PERCENTB");
    for (const bool narrow : laneWidths()) {
        const NarrowLanes keep(narrow);
        for (const Case& e : cases)
            for (const double k : {e.k, e.k * (1 - 0x1p-52), e.k * (1 + 0x1p-52), e.k * (1 + 0x1p-51), e.k * 0x1p-20,
                                   e.k * 37.0}) {
                if (!(k >= 0.001 && k <= 100.0)) continue;
                const int n = static_cast<int>(e.close.size());
                Bars bars;
                for (int i = 0; i < 40 * n + 37; ++i) {
                    const int64_t x = e.close[i % n];
                    bars.push(x, x, x, x, 1);
                }
                const auto p = params(fn, {{"timeperiod", static_cast<double>(n)}, {"nbdev", k}});
                const Result bt = batch(fn, bars, p, 1), st = stream(fn, bars, p, 1);
                ASSERT_EQ(bt.code, 0) << bq_last_error();
                ASSERT_EQ(st.code, 0) << bq_last_error();
                for (size_t i = 0; i < bars.size(); ++i)
                    ASSERT_EQ(bits(bt.out[0][i]), bits(st.out[0][i]))
                        << "window " << n << " factor " << k << " bar " << i;
            }
    }
}

// BETA's windows of zero returns (flat stretches of every length, so that a
// window inside a span is all zero, or a whole span is), zero and negative
// prices, and prices that leave 2^50 ticks and come back: its batch against
// its stream at short and long windows.
TEST(TaLong, BetaStreamEqualsBatchAcrossFlatStretchesAndWidePrices) {
    Bars b;
    std::mt19937_64 rng(91);
    int64_t c = 5000;
    for (size_t i = 0; i < 40000; ++i) {
        const size_t phase = (i / 5000) % 4;
        if (rng() % 7 == 0) {
            const size_t flat = 1 + rng() % 12;
            for (size_t k = 0; k < flat; ++k) b.push(c, c, c, c, 1);
        }
        if (phase == 1) c = (int64_t{1} << 50) + static_cast<int64_t>(rng() % 1000) - 500;  // either side of 2^50
        else if (phase == 3) c = static_cast<int64_t>(rng() % 9) - 4;                        // zero and negative
        else c = std::max<int64_t>(100, c % 100000 + static_cast<int64_t>(rng() % 201) - 100);
        b.push(c, c, c, c, 1);
    }
    const int fn = findFunction("BETA");
    for (const double period : {1.0, 2.0, 3.0, 5.0, 11.0, 64.0, 512.0, 513.0}) {
        const auto p = params(fn, {{"timeperiod", period}});
        const Result bt = batch(fn, b, p), st = stream(fn, b, p);
        ASSERT_EQ(bt.code, 0) << bq_last_error();
        ASSERT_EQ(st.code, 0) << bq_last_error();
        for (size_t i = 0; i < b.size(); ++i)
            ASSERT_EQ(bits(bt.out[0][i]), bits(st.out[0][i])) << "period " << period << " bar " << i;
    }
}

// SAR's batch runs stretches of the series side by side from kernels started
// early, which must meet the true state: a walk (they meet), long trends
// without a reversal and flat stretches (they do not, and the kernel runs the
// stretch again), closes either side of 2^52 ticks (the lanes stop) and
// tiny or zero factors: its batch against its stream.
TEST(TaLong, SarStreamEqualsBatchAcrossTrendsFlatsAndFactors) {
    Bars b;
    std::mt19937_64 rng(29);
    int64_t c = 50000;
    for (size_t i = 0; i < 120000; ++i) {
        const size_t phase = (i / 6000) % 6;
        int64_t step = static_cast<int64_t>(rng() % 201) - 100;
        if (phase == 1) step = 7;                 // a trend longer than any warm-up
        else if (phase == 3) step = 0;            // flat, no range at all
        else if (phase == 5 && i % 6000 == 0) c = (int64_t{1} << 51) + static_cast<int64_t>(rng() % 1000);
        else if (phase == 0 && i % 6000 == 0) c = 50000;
        c += step;
        const int64_t spread = phase == 3 ? 0 : static_cast<int64_t>(rng() % 40);
        b.push(c, c + spread, c - spread, c, 1);
    }
    // The same with one high at 2^52 ticks, where the lanes do not go.
    Bars wide = b;
    wide.cols[BQ_TA_IN_HIGH][70000] = int64_t{1} << 52;
    const int fn = findFunction("SAR");
    const std::vector<std::vector<std::pair<std::string, double>>> factors = {
        {}, {{"acceleration", 0x1p-90}, {"maximum", 0x1p-80}}, {{"acceleration", 0.0}, {"maximum", 0.0}},
        {{"acceleration", 0.5}, {"maximum", 4.0}}, {{"acceleration", 0x1p-110}}};
    for (const Bars* series : {&b, &wide})
        for (const auto& f : factors) {
            const auto p = params(fn, f);
            const Result bt = batch(fn, *series, p), st = stream(fn, *series, p);
            ASSERT_EQ(bt.code, 0) << bq_last_error();
            ASSERT_EQ(st.code, 0) << bq_last_error();
            for (size_t i = 0; i < series->size(); ++i)
                ASSERT_EQ(bits(bt.out[0][i]), bits(st.out[0][i]))
                    << "factors " << (f.empty() ? 0.0 : f[0].second) << " wide " << (series == &wide) << " bar " << i;
        }
}
