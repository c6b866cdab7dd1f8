// Inputs at the edges of what the technical-analysis functions accept: period
// caps, empty calls, flat markets and prices near the ends of int64.
#include "ta_test_util.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tatest;

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Batch and stream agree bit for bit; answers the batch outputs.
std::vector<std::vector<double>> sameBothWays(const char* name, const Bars& bars,
                                              std::vector<std::pair<std::string, double>> p = {}) {
    const int fn = findFunction(name);
    const auto ps = params(fn, p);
    const Result b = batch(fn, bars, ps), s = stream(fn, bars, ps);
    EXPECT_EQ(b.code, 0) << name << ": " << bq_last_error();
    EXPECT_EQ(s.code, 0) << name << ": " << bq_last_error();
    if (b.code != 0 || s.code != 0) return {};
    for (size_t k = 0; k < b.out.size(); ++k)
        for (size_t i = 0; i < bars.size(); ++i)
            EXPECT_EQ(bits(b.out[k][i]), bits(s.out[k][i])) << name << " output " << k << " bar " << i;
    return b.out;
}

// A random walk for a while, then one price held for `flat` bars.
Bars walkThenFlat(size_t walk, size_t flat) {
    Bars b;
    std::mt19937_64 rng(11);
    int64_t c = 50000;
    for (size_t i = 0; i < walk; ++i) {
        c += static_cast<int64_t>(rng() % 61) - 30;
        b.push(c, c + 20, c - 20, c, 100);
    }
    for (size_t i = 0; i < flat; ++i) b.push(c, c, c, c, 100);
    return b;
}

}  // namespace

TEST(TaLimits, MavpCapsBothPeriodsWithTheRangeError) {
    const int fn = findFunction("MAVP");
    ASSERT_GE(fn, 0);
    const Bars bars = adversarial(50, 3);
    for (const char* which : {"minperiod", "maxperiod"}) {
        for (double v : {1001.0, 30000.0, 100000.0}) {
            const auto p = params(fn, {{which, v}});
            int32_t lb = 0;
            EXPECT_EQ(bq_ta_lookback(fn, p.data(), static_cast<int32_t>(p.size()), &lb), BQ_TA_E_RANGE) << which << v;
            EXPECT_EQ(batch(fn, bars, p).code, BQ_TA_E_RANGE) << which << v;
            void* s = nullptr;
            EXPECT_EQ(bq_ta_stream_create(fn, 1, 100, p.data(), static_cast<int32_t>(p.size()), &s), BQ_TA_E_RANGE);
            EXPECT_EQ(s, nullptr);
        }
    }
    // The cap itself is accepted, whichever bound is the larger.
    EXPECT_EQ(batch(fn, bars, params(fn, {{"minperiod", 1000}, {"maxperiod", 990}})).code, 0);
}

TEST(TaLimits, NoBarsSucceedWithoutInputsOrOutputs) {
    for (int fn = 0; fn < bq_ta_count(); ++fn) {
        const auto p = params(fn);
        bq_ta_call_t h{1, 0, 100, {0, 0, 0}};
        EXPECT_EQ(bq_ta_call(fn, &h, nullptr, p.data(), static_cast<int32_t>(p.size()), nullptr), 0)
            << infoOf(fn).name << ": " << bq_last_error();
        const void* empty[BQ_TA_SLOTS] = {};
        double* noOut[8] = {};
        EXPECT_EQ(bq_ta_call(fn, &h, empty, p.data(), static_cast<int32_t>(p.size()), noOut), 0) << infoOf(fn).name;
    }
    // The header and the parameters are still checked.
    const int sma = findFunction("SMA");
    const double bad = 0.5;
    bq_ta_call_t h{1, 0, 100, {0, 0, 0}};
    EXPECT_EQ(bq_ta_call(sma, &h, nullptr, &bad, 1, nullptr), BQ_TA_E_KIND);
    bq_ta_call_t wrong{2, 0, 100, {0, 0, 0}};
    const double def = std::nan("");
    EXPECT_EQ(bq_ta_call(sma, &wrong, nullptr, &def, 1, nullptr), BQ_TA_E_ARGUMENT);
    // With bars, missing inputs are still an error.
    bq_ta_call_t one{1, 1, 100, {0, 0, 0}};
    EXPECT_EQ(bq_ta_call(sma, &one, nullptr, &def, 1, nullptr), BQ_TA_E_ARGUMENT);
}

// KAMA as the %D average of the stochastics: once the window of %K holds no
// step, the efficiency is 1 and the average closes in at the fast rate 4/9.
TEST(TaLimits, KamaSmoothingFollowsAFlatStretchAtTheFastRate) {
    const size_t walk = 300, flat = 40;
    const Bars bars = walkThenFlat(walk, flat);
    struct Use {
        const char* name;
        std::vector<std::pair<std::string, double>> p;
        size_t output;
    };
    const Use uses[] = {{"STOCHF", {{"fastd_matype", 6}}, 1},
                        {"STOCH", {{"slowk_matype", 6}, {"slowd_matype", 0}}, 0},
                        {"STOCH", {{"slowk_matype", 0}, {"slowd_matype", 6}}, 1}};
    for (const Use& u : uses) {
        const auto out = sameBothWays(u.name, bars, u.p);
        ASSERT_FALSE(out.empty());
        const auto& d = out[u.output];
        // %K is 0 on the flat bars (an empty range); from a few bars in, each
        // value is the one before less 4/9 of it.
        for (size_t i = walk + 12; i < walk + flat; ++i) {
            const double want = d[i - 1] * (1.0 - 4.0 / 9.0);
            EXPECT_NEAR(d[i], want, 1e-12 * std::max(1.0, std::fabs(d[i - 1]))) << u.name << " bar " << i;
        }
        EXPECT_LT(std::fabs(d[walk + flat - 1]), 1e-4) << u.name;
    }
}

TEST(TaLimits, StochRsiOfAFlatWindowIsZero) {
    const size_t walk = 200, flat = 60;
    for (double period : {5.0, 14.0}) {
        for (int matype : {0, 1, 6}) {
            const auto out = sameBothWays("STOCHRSI", walkThenFlat(walk, flat),
                                          {{"fastk_period", period}, {"fastd_matype", matype}});
            ASSERT_FALSE(out.empty());
            // The window is flat from period - 1 unchanged closes on.
            for (size_t i = walk + static_cast<size_t>(period) - 1; i < walk + flat; ++i)
                EXPECT_EQ(out[0][i], 0.0) << "fastk_period " << period << " bar " << i;
            EXPECT_NE(out[0][walk - 1], 0.0);  // the walk itself still moves
        }
    }
}

// Prices near the ends of int64: exact while the spread allows, finite and the
// same both ways always.
TEST(TaLimits, BbandsAndMfiHandlePricesNearTheEndsOfInt64) {
    // A narrow window near 2^62: the deviation is that of the offsets.
    const int64_t base = int64_t{1} << 62;
    std::vector<int64_t> offsets = {0, 4, 1, 7, 3, 9, 2, 8, 5, 6, 0, 9};
    Bars near;
    for (int64_t d : offsets) near.push(base + d, base + d, base + d, base + d, int64_t{1} << 40);
    const auto bands = sameBothWays("BBANDS", near, {{"timeperiod", 5}, {"nbdevup", 1}, {"nbdevdn", 1}});
    const auto sdev = sameBothWays("STDDEV", near, {{"timeperiod", 5}});
    ASSERT_FALSE(bands.empty());
    ASSERT_FALSE(sdev.empty());
    for (size_t i = 4; i < offsets.size(); ++i) {
        long double s = 0, s2 = 0;
        for (size_t k = i - 4; k <= i; ++k) {
            s += offsets[k];
            s2 += static_cast<long double>(offsets[k]) * offsets[k];
        }
        const long double sd = std::sqrt(s2 / 5 - (s / 5) * (s / 5));
        EXPECT_NEAR(sdev[0][i], static_cast<double>(sd / 100), 1e-15) << i;
        const long double mid = (static_cast<long double>(base) + s / 5) / 100;
        EXPECT_NEAR(bands[1][i], static_cast<double>(mid), 16.0) << i;
        EXPECT_LE(bands[2][i], bands[1][i]) << i;
        EXPECT_GE(bands[0][i], bands[1][i]) << i;
    }

    // Typical price times volume beyond 2^100: MFI of alternating moves with
    // equal flows in and out is close to one half of its money flows.
    Bars flows;
    for (int i = 0; i < 40; ++i) {
        const int64_t p = base + (i % 2 == 0 ? 0 : 1000);
        flows.push(p, p, p, p, int64_t{1} << 45);
    }
    const auto mfi = sameBothWays("MFI", flows, {{"timeperiod", 4}});
    ASSERT_FALSE(mfi.empty());
    for (size_t i = 4; i < flows.size(); ++i) {
        // Two rising bars of base + 1000 and two falling of base in each window.
        const long double up = 2.0L * static_cast<long double>(base + 1000), dn = 2.0L * static_cast<long double>(base);
        EXPECT_NEAR(mfi[0][i], static_cast<double>(100 * up / (up + dn)), 1e-9) << i;
    }

    // The very ends of int64, in every order: values finite or the empty range.
    Bars ends;
    const int64_t pick[] = {kMax, kMin, kMax - 1, kMin + 1, 0, kMax, kMax, kMin, kMin};
    for (int i = 0; i < 90; ++i) {
        const int64_t c = pick[(i * 7) % 9];
        ends.push(c, c, c, c, i % 3 == 0 ? kMax : (i % 3 == 1 ? kMin : 12345));
    }
    for (const char* name : {"BBANDS", "MFI", "STDDEV", "VAR", "ZSCORE", "PERCENTB", "BBW", "CORREL", "BETA",
                             "CMF", "HV", "CCI", "ADOSC", "AD", "VWMA", "LINEARREG", "SMA", "KC"}) {
        const auto out = sameBothWays(name, ends);
        ASSERT_FALSE(out.empty()) << name;
        for (const auto& o : out)
            for (size_t i = 40; i < o.size(); ++i) EXPECT_FALSE(std::isinf(o[i])) << name << " bar " << i;
    }
}

// The classic conventions the catalogue follows.
TEST(TaLimits, ClassicConventionsHold) {
    const Bars bars = adversarial(600, 21);
    // MACDEXT over exponential averages is MACD, bit for bit.
    const auto macd = sameBothWays("MACD", bars);
    const auto ext = sameBothWays("MACDEXT", bars, {{"fastmatype", 1}, {"slowmatype", 1}, {"signalmatype", 1}});
    ASSERT_EQ(macd.size(), 3u);
    ASSERT_EQ(ext.size(), 3u);
    for (size_t k = 0; k < 3; ++k)
        for (size_t i = 0; i < bars.size(); ++i) EXPECT_EQ(bits(macd[k][i]), bits(ext[k][i])) << k << " bar " << i;
    // VAR leaves nbdev aside; STDDEV multiplies by it.
    const auto v1 = sameBothWays("VAR", bars), v3 = sameBothWays("VAR", bars, {{"nbdev", 3}});
    for (size_t i = 0; i < bars.size(); ++i) EXPECT_EQ(bits(v1[0][i]), bits(v3[0][i])) << i;
    // Equal extremes: a scan takes the oldest, a new equal bar takes over.
    const auto idx = sameBothWays("MAXINDEX", closes({1, 3, 1, 3, 0, 0, 0, 2, 2, 2}), {{"timeperiod", 3}});
    const double want[] = {NAN, NAN, 1, 3, 3, 3, 4, 7, 8, 9};
    for (size_t i = 0; i < 10; ++i) {
        if (std::isnan(want[i])) EXPECT_TRUE(std::isnan(idx[0][i])) << i;
        else EXPECT_EQ(idx[0][i], want[i]) << i;
    }
    // IMI: rising bodies over all bodies of the window, 0 without bodies.
    const auto imi = sameBothWays("IMI", bars);
    const auto& o = bars.cols[BQ_TA_IN_OPEN];
    const auto& c = bars.cols[BQ_TA_IN_CLOSE];
    for (size_t i = 13; i < bars.size(); ++i) {
        long double up = 0, down = 0;
        for (size_t j = i - 13; j <= i; ++j) {
            if (c[j] > o[j]) up += c[j] - o[j];
            else down += o[j] - c[j];
        }
        EXPECT_NEAR(imi[0][i], up + down == 0 ? 0.0 : static_cast<double>(100 * up / (up + down)), 1e-12) << i;
    }
    const auto flat = sameBothWays("IMI", closes(std::vector<int64_t>(20, 500)));
    EXPECT_EQ(flat[0][19], 0.0);
}

TEST(TaLimits, TheCatalogueSaysWhereDefinitionsDiffer) {
    for (int fn = 0; fn < bq_ta_count(); ++fn) ASSERT_NE(infoOf(fn).help, nullptr) << infoOf(fn).name;
    for (const char* name : {"ADX", "PLUS_DM", "VAR", "BETA", "STOCHRSI", "MAXINDEX", "MACDEXT", "IMI", "MFI", "CCI"})
        EXPECT_NE(std::string(infoOf(findFunction(name)).help), "") << name;
    EXPECT_EQ(std::string(infoOf(findFunction("SMA")).help), "");
}

TEST(TaLimits, VwapBeyondTheExactSumsTakesDoubleDouble) {
    // Typical prices near 3 * 2^62 times volumes near 2^62 pass 2^127 at the
    // first bar, and a large scale makes the divisor pass it too: the
    // average of the typical prices weighed by volume, near the prices.
    const int fn = findFunction("VWAP");
    struct Case {
        int64_t price, volume, scale;
    };
    for (const Case& c : {Case{kMax / 2, kMax / 2, 1}, Case{kMax - 10, kMax, 1}, Case{1000, kMax, kMax},
                          Case{kMax / 3, 1 << 20, int64_t{1} << 40}, Case{kMin / 2, kMax / 2, 7}}) {
        Bars b;
        for (int i = 0; i < 6; ++i) {
            const int64_t step = c.price > 0 ? -i : i;
            const int64_t p = c.price + step;
            b.push(p, p, p, p, c.volume - i, i < 3 ? 0 : 1);
        }
        const auto p = params(fn);
        const Result r = batch(fn, b, p, c.scale), s = stream(fn, b, p, c.scale);
        ASSERT_EQ(r.code, 0) << bq_last_error();
        ASSERT_EQ(s.code, 0) << bq_last_error();
        for (size_t i = 0; i < b.size(); ++i) {
            EXPECT_EQ(bits(r.out[0][i]), bits(s.out[0][i])) << i;
            // Every bar's typical price lies within 5 ticks of c.price.
            const long double want = static_cast<long double>(c.price) / static_cast<long double>(c.scale);
            const long double slack = 6.0L / static_cast<long double>(c.scale) + 1e-15L * std::fabs(want);
            EXPECT_LE(std::fabs(static_cast<long double>(r.out[0][i]) - want), slack)
                << c.price << " " << c.volume << " " << c.scale << " bar " << i << ": " << r.out[0][i];
        }
    }
}

TEST(TaLimits, SineCosineAndTangentOfLargeAnglesOrTheRangeError) {
    // Up to 2^52 the reduction by pi/2 is exact, so the value is the library
    // function's (which reduces exactly) within an ulp, near multiples of
    // pi/2 too; beyond it the call and the stream update refuse the input.
    const std::vector<double> within = {5e14,     -5e14,   1e15,          3.0e15,  4503599627370496.0,
                                        -4503599627370495.5, 1.0e14 + 0.5, 7.0e14 + 0.25, 355.0 * 1e12,
                                        6381956970095103.0 / 2.0, 1.5707963267948966e15};
    Bars b;
    for (double v : within) {
        b.push(1, 1, 1, 1, 1);
        b.reals[BQ_TA_IN_REAL0].back() = v;
    }
    auto ulps = [](double a, double w) {
        return std::fabs(a - w) / (std::nextafter(std::fabs(w), INFINITY) - std::fabs(w));
    };
    for (const char* name : {"SIN", "COS", "TAN"}) {
        const auto got = sameBothWays(name, b);
        ASSERT_EQ(got.size(), 1u) << name;
        for (size_t i = 0; i < within.size(); ++i) {
            const double x = within[i];
            const double want = name[0] == 'S' ? std::sin(x) : name[0] == 'C' ? std::cos(x) : std::tan(x);
            EXPECT_LE(ulps(got[0][i], want), 1.0) << name << "(" << x << ") = " << got[0][i] << ", not " << want;
        }
    }
    const int sin = findFunction("SIN");
    for (double v : {4503599627370498.0, 5e15, 9e17, -1e300, std::numeric_limits<double>::max()}) {
        Bars big = b;
        big.reals[BQ_TA_IN_REAL0][3] = v;
        EXPECT_EQ(batch(sin, big, params(sin)).code, BQ_TA_E_RANGE) << v;
        EXPECT_NE(std::string(bq_last_error()).find("2^52"), std::string::npos) << bq_last_error();
        void* s = nullptr;
        ASSERT_EQ(bq_ta_stream_create(sin, 1, 100, nullptr, 0, &s), 0);
        const void* slots[BQ_TA_SLOTS] = {};
        double out = 0, x = v;
        slots[BQ_TA_IN_REAL0] = &x;
        EXPECT_EQ(bq_ta_stream_update(s, slots, &out), BQ_TA_E_RANGE) << v;
        x = 0.5;
        ASSERT_EQ(bq_ta_stream_update(s, slots, &out), 0);
        EXPECT_EQ(out, std::sin(0.5));
        bq_ta_stream_free(s);
    }
    // Infinities and NaN have no sine: NaN, as before.
    Bars odd;
    for (double v : {INFINITY, -INFINITY, NAN}) {
        odd.push(1, 1, 1, 1, 1);
        odd.reals[BQ_TA_IN_REAL0].back() = v;
    }
    const auto nan = sameBothWays("SIN", odd);
    ASSERT_EQ(nan.size(), 1u);
    for (double v : nan[0]) EXPECT_TRUE(std::isnan(v));
}

TEST(TaLimits, SmaAndWmaHandTheirWindowToTheKernelAtTheFirstWideClose) {
    // The batches keep 64-bit sums while the closes stay below 2^40 ticks and
    // hand over at the first larger one (in the first window or later, and
    // back below it); the stream is the kernel throughout: the same bits, and
    // the exact means rounded once.
    const int64_t wide = int64_t{1} << 41;
    for (const char* name : {"SMA", "WMA"}) {
        const bool weighted = name[0] == 'W';
        for (int period : {2, 3, 7, 30, 3000}) {
            for (size_t at : {size_t{0}, size_t{1}, size_t{2}, size_t{5}, size_t{9}, size_t{20}, size_t{40}, size_t{4000}}) {
                Bars b;
                for (size_t i = 0; i < (period > 100 ? 4100 : 45); ++i) {
                    const int64_t c = i == at ? wide + 12345
                                      : i > at && i % 4 == 0 ? -wide
                                                             : 1000 + static_cast<int64_t>(i * 37 % 11);
                    b.push(c, c, c, c, 1);
                }
                const auto out = sameBothWays(name, b, {{"timeperiod", period}});
                ASSERT_EQ(out.size(), 1u);
                const auto& c = b.cols[BQ_TA_IN_CLOSE];
                for (size_t i = static_cast<size_t>(period) - 1; i < b.size(); i += period > 100 ? 97 : 1) {
                    __int128 s = 0;
                    for (size_t j = i + 1 - static_cast<size_t>(period), k = 1; j <= i; ++j, ++k)
                        s += weighted ? static_cast<__int128>(c[j]) * static_cast<__int128>(k) : c[j];
                    const long double den = weighted ? 100.0L * period * (period + 1) / 2 : 100.0L * period;
                    const long double want = static_cast<long double>(s) / den;
                    EXPECT_NEAR(out[0][i], static_cast<double>(want), 1e-15 * std::fabs(static_cast<double>(want)) + 1e-12)
                        << name << " period " << period << " wide close at " << at << " bar " << i;
                }
            }
        }
    }
}

TEST(TaLimits, LongDeviationWindowsAgreeWithTheScan) {
    // Over long windows CCI and AVGDEV take sum |n x - S| from the
    // window's ordered counts and sums: the exact sum of the scan, over walks
    // near zero, far from it (where the scan leaves 64 bits), below it, and
    // with long runs of equal values.
    struct Walk {
        int64_t base, step;
        bool flat;
    };
    for (const Walk& wk : {Walk{100000, 60, false}, Walk{int64_t{1} << 45, 9000, false}, Walk{-500000, 40, false},
                           Walk{20000, 30, true}}) {
        Bars b;
        std::mt19937_64 rng(static_cast<uint64_t>(wk.base & 0xffff) + 3);
        int64_t c = wk.base;
        for (int i = 0; i < 900; ++i) {
            if (!(wk.flat && i % 200 < 120)) c += static_cast<int64_t>(rng() % (2 * wk.step + 1)) - wk.step;
            b.push(c, c + 7, c - 5, c, 100);
        }
        for (int period : {97, 385, 500}) {
            for (const char* name : {"CCI", "AVGDEV"}) {
                const bool cci = name[0] == 'C';
                const auto out = sameBothWays(name, b, {{"timeperiod", period}});
                ASSERT_EQ(out.size(), 1u) << name;
                for (size_t i = static_cast<size_t>(period) - 1; i < b.size(); i += 7) {
                    std::vector<__int128> v;
                    for (size_t j = i + 1 - static_cast<size_t>(period); j <= i; ++j)
                        v.push_back(cci ? static_cast<__int128>(b.cols[BQ_TA_IN_HIGH][j]) + b.cols[BQ_TA_IN_LOW][j] +
                                              b.cols[BQ_TA_IN_CLOSE][j]
                                        : static_cast<__int128>(b.cols[BQ_TA_IN_CLOSE][j]));
                    __int128 s = 0, dev = 0;
                    for (__int128 x : v) s += x;
                    for (__int128 x : v) dev += x * period - s < 0 ? s - x * period : x * period - s;
                    long double want;
                    if (cci) {
                        const __int128 num = (v.back() * period - s) * period;
                        want = dev == 0 ? 0.0L : static_cast<long double>(num) * 200.0L / (static_cast<long double>(dev) * 3.0L);
                    } else {
                        want = static_cast<long double>(dev) / (100.0L * period * period);
                    }
                    EXPECT_NEAR(out[0][i], static_cast<double>(want), 1e-13 * std::fabs(static_cast<double>(want)) + 1e-12)
                        << name << " period " << period << " base " << wk.base << " bar " << i;
                }
            }
        }
    }
}

// Highs 2^54 + 2 below the lows: the range of STOCHF's and WILLR's quotients
// is -(2^54 + 2), beyond the doubles' whole numbers (as a double it rounds to
// -2^54), over a whole numerator 100 2^45. The quotient rounded once is
// 0x1.8ffffffffffffp-3 (0.22 ulp from it); one IEEE division of the rounded
// range gives 0x1.9p-3. Batch and stream alike (STOCH's %K, the average of
// those quotients, too).
TEST(TaLimits, QuotientsOverARangeOfHighsBelowLowsBeyond53Bits) {
    const int64_t low = (int64_t{1} << 54) + 2;
    const struct {
        const char* name;
        int64_t high, close;
    } cases[] = {
        {"WILLR", 0, -(int64_t{1} << 45)},        // -(h - c) 100 / (h - l)
        {"STOCHF", 0, low - (int64_t{1} << 45)},  // (c - l) 100 / (h - l)
        {"STOCH", 0, low - (int64_t{1} << 45)},
    };
    for (const auto& c : cases) {
        Bars bars;
        for (int i = 0; i < 40; ++i) bars.push(c.close, c.high, low, c.close, 100);
        const auto out = sameBothWays(c.name, bars);
        ASSERT_FALSE(out.empty()) << c.name;
        EXPECT_EQ(bits(out[0].back()), bits(0x1.8ffffffffffffp-3)) << c.name;
    }
}
