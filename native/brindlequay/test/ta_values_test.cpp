// Values of the technical-analysis functions against hand-computed series and
// independent straightforward formulas (long double, no running sums).
#include "ta_test_util.h"

#include <gtest/gtest.h>

using namespace tatest;
using LD = long double;

namespace {

// Checks the functions' values against results worked out a second way. run() takes one output
// column from a batch run, and expectNear() holds it against a long double series made by the
// reference helpers or by a loop in the test. NaN marks bars without a value in these series, so
// the comparison covers the lookback as well as the numbers. Small hand-made series are compared
// exactly instead, which demands the very double expected. Closes are in ticks, and prices() and
// run() must use the same scale for their results to agree.
const double NaN = std::nan("");

// Parameters not named in p stay NaN through params(). A failed run is reported here and gives an
// empty vector, so a test that indexes the result needs the run to have succeeded.
std::vector<double> run(const char* name, const Bars& bars, std::vector<std::pair<std::string, double>> p = {},
                        size_t output = 0, int64_t scale = 100) {
    const int fn = findFunction(name);
    const Result r = batch(fn, bars, params(fn, p), scale);
    EXPECT_EQ(r.code, 0) << name << ": " << bq_last_error();
    return r.code == 0 ? r.out[output] : std::vector<double>{};
}

void expectNear(const std::vector<double>& got, const std::vector<LD>& want, const char* what, double rel = 1e-14) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        // NaN is near nothing, so these bars need their own check. The other way round, a NaN from
        // the library where a number is wanted fails the comparison below.
        if (std::isnan(static_cast<double>(want[i]))) {
            EXPECT_TRUE(std::isnan(got[i])) << what << " bar " << i << " is " << got[i];
            continue;
        }
        // The tolerance is relative above 1 and absolute below it: at rel 1e-14 a wanted 250
        // allows 2.5e-12, and a wanted 0.001 allows 1e-14.
        const LD tol = rel * std::max<LD>(1, std::fabs(want[i]));
        EXPECT_NEAR(got[i], static_cast<double>(want[i]), static_cast<double>(tol)) << what << " bar " << i;
    }
}

// Reference averages over a whole series; NaN inside the lookback.
std::vector<LD> refSma(const std::vector<LD>& x, int n) {
    std::vector<LD> r(x.size(), NaN);
    // Leading NaNs are skipped so that averages can be chained: with n = 4 the first pass starts
    // on bar 3 and a second pass over it on bar 6.
    size_t start = 0;
    while (start < x.size() && std::isnan(static_cast<double>(x[start]))) ++start;
    for (size_t i = start + static_cast<size_t>(n) - 1; i < x.size(); ++i) {
        LD s = 0;
        for (int j = 0; j < n; ++j) s += x[i - static_cast<size_t>(j)];
        r[i] = s / n;
    }
    return r;
}

std::vector<LD> refEma(const std::vector<LD>& x, int n) {
    std::vector<LD> r(x.size(), NaN);
    size_t start = 0;
    while (start < x.size() && std::isnan(static_cast<double>(x[start]))) ++start;
    // The seed is the plain mean of the first n values and stands on the last of them. For 1, 2,
    // 3, 6 and n = 3 it is 2 on bar 2; k is 1/2, so bar 3 gives 2 + (6 - 2) / 2 = 4.
    const size_t first = start + static_cast<size_t>(n) - 1;
    // A series too short for the seed stays NaN throughout; without this the sum would read past
    // its end.
    if (first >= x.size()) return r;
    LD s = 0;
    for (size_t j = start; j <= first; ++j) s += x[j];
    r[first] = s / n;
    const LD k = 2.0L / (n + 1);
    for (size_t i = first + 1; i < x.size(); ++i) r[i] = r[i - 1] + k * (x[i] - r[i - 1]);
    return r;
}

std::vector<LD> refWma(const std::vector<LD>& x, int n) {
    // Leading NaNs are not skipped here, unlike in the other two averages, so the input must have
    // values from bar 0.
    std::vector<LD> r(x.size(), NaN);
    for (size_t i = static_cast<size_t>(n) - 1; i < x.size(); ++i) {
        LD s = 0;
        // The newest value weighs n and the oldest 1, which is why the divisor is n(n + 1) / 2.
        for (int j = 0; j < n; ++j) s += x[i - static_cast<size_t>(j)] * (n - j);
        r[i] = s / (n * (n + 1) / 2.0L);
    }
    return r;
}

std::vector<LD> prices(const Bars& b, int col, LD scale = 100) {
    std::vector<LD> r;
    for (int64_t v : b.cols[static_cast<size_t>(col)]) r.push_back(v / scale);
    return r;
}

// A NaN on either side carries into the result, so it starts where the later of the two series
// does. b must be at least as long as a.
std::vector<LD> combine(const std::vector<LD>& a, const std::vector<LD>& b, LD ka, LD kb) {
    std::vector<LD> r(a.size());
    for (size_t i = 0; i < a.size(); ++i) r[i] = ka * a[i] + kb * b[i];
    return r;
}

}  // namespace

TEST(TaValues, SimpleAndWeightedAveragesAreExactRationals) {
    const Bars b = closes({0, 0, 1, 5, 7});
    // (0 + 0 + 1) / 3 ticks at scale 1 is the double nearest 1/3.
    const auto sma = run("SMA", b, {{"timeperiod", 3}}, 0, 1);
    EXPECT_TRUE(std::isnan(sma[0]) && std::isnan(sma[1]));
    EXPECT_EQ(sma[2], 1.0 / 3.0);
    EXPECT_EQ(sma[3], 2.0);
    EXPECT_EQ(sma[4], 13.0 / 3.0);
    // (1*100 + 2*200 + 3*300) / 6 = 233.33 ticks = 2.3333...
    const auto wma = run("WMA", closes({100, 200, 300}), {{"timeperiod", 3}});
    // Numerator and divisor are whole numbers (600 is the weights' 6 times the scale of 100), so
    // the expected value is rounded just once.
    EXPECT_EQ(wma[2], 1400.0 / 600.0);
}

TEST(TaValues, AveragesMatchIndependentFormulas) {
    const Bars b = adversarial(300, 11);
    const auto c = prices(b, BQ_TA_IN_CLOSE);
    expectNear(run("SMA", b, {{"timeperiod", 10}}), refSma(c, 10), "SMA");
    expectNear(run("WMA", b, {{"timeperiod", 10}}), refWma(c, 10), "WMA");
    expectNear(run("EMA", b, {{"timeperiod", 10}}), refEma(c, 10), "EMA");
    // Each pass needs five more bars, so the three averages start on bars 5, 10 and 15, and DEMA
    // and TEMA on bars 10 and 15.
    const auto e1 = refEma(c, 6), e2 = refEma(e1, 6), e3 = refEma(e2, 6);
    expectNear(run("DEMA", b, {{"timeperiod", 6}}), combine(e1, e2, 2, -1), "DEMA");
    expectNear(run("TEMA", b, {{"timeperiod", 6}}), combine(combine(e1, e2, 3, -3), e3, 1, 1), "TEMA");
    // Two chained windows of a and b bars span a + b - 1: 4 and 4 make the 7, and 4 and 5 the 8 of
    // the next line.
    expectNear(run("TRIMA", b, {{"timeperiod", 7}}), refSma(refSma(c, 4), 4), "TRIMA odd");
    expectNear(run("TRIMA", b, {{"timeperiod", 8}}), refSma(refSma(c, 4), 5), "TRIMA even");
    // T3 with volume factor v from six chained averages.
    const LD v = 0.7L;
    std::vector<std::vector<LD>> e{refEma(c, 4)};
    for (int i = 1; i < 6; ++i) e.push_back(refEma(e.back(), 4));
    const LD c1 = -v * v * v, c2 = 3 * v * v + 3 * v * v * v, c3 = -6 * v * v - 3 * v - 3 * v * v * v,
             c4 = 1 + 3 * v + v * v * v + 3 * v * v;
    std::vector<LD> t3(c.size());
    // The four factors add up to 1, so a constant series would pass unchanged. The sixth average
    // starts on bar 18, and its NaNs hold back the result until then.
    for (size_t i = 0; i < c.size(); ++i) t3[i] = c1 * e[5][i] + c2 * e[4][i] + c3 * e[3][i] + c4 * e[2][i];
    expectNear(run("T3", b, {{"timeperiod", 4}}), t3, "T3", 1e-13);
    // MA with each type equals the function of that type.
    const std::vector<const char*> named = {"SMA", "EMA", "WMA", "DEMA", "TEMA", "TRIMA", "KAMA"};
    // The position in the list is also the matype passed, so the names must stay in the order of
    // the library's type numbers.
    for (int t = 0; t < 7; ++t)
        expectNear(run("MA", b, {{"timeperiod", 9}, {"matype", t}}), [&] {
            std::vector<LD> r;
            for (double x : run(named[static_cast<size_t>(t)], b, {{"timeperiod", 9}})) r.push_back(x);
            return r;
        }(), named[static_cast<size_t>(t)], 1e-15);
}

TEST(TaValues, KamaFollowsEfficiencyRatio) {
    const Bars b = adversarial(200, 13);
    const auto c = prices(b, BQ_TA_IN_CLOSE);
    const int n = 10;
    std::vector<LD> want(c.size(), NaN);
    // The close before the first output seeds the average but is not itself expected as a value:
    // bar 9 stays NaN and bar 10 is the first.
    LD prev = c[static_cast<size_t>(n) - 1];
    const LD fast = 2.0L / 3, slow = 2.0L / 31;
    for (size_t i = static_cast<size_t>(n); i < c.size(); ++i) {
        LD noise = 0;
        for (size_t j = i - static_cast<size_t>(n) + 1; j <= i; ++j) noise += std::fabs(c[j] - c[j - 1]);
        const LD change = std::fabs(c[i] - c[i - static_cast<size_t>(n)]);
        // A window without movement would divide 0 by 0 and counts as fully efficient. The >= also
        // keeps rounding in the summed noise from lifting the ratio above 1 on a one-way run.
        const LD er = noise == 0 || change >= noise ? 1 : change / noise;
        // The squared factor runs from (2/31)^2, about 0.004, in pure noise to (2/3)^2 = 4/9 in a
        // straight move.
        const LD sc = (er * (fast - slow) + slow) * (er * (fast - slow) + slow);
        prev = prev + sc * (c[i] - prev);
        want[i] = prev;
    }
    expectNear(run("KAMA", b, {{"timeperiod", n}}), want, "KAMA", 1e-13);
}

TEST(TaValues, MamaHoldsAConstantAndTracksALevelShift) {
    std::vector<int64_t> x(100, 5000);
    for (size_t i = 60; i < x.size(); ++i) x[i] = 6000;
    const auto m = run("MAMA", closes(x), {}, 0);
    const auto f = run("MAMA", closes(x), {}, 1);
    // Bar 31 is the last without a value. From there the constant must come back exactly, while
    // after the shift at bar 60 only direction and bounds are checked.
    EXPECT_TRUE(std::isnan(m[31]));
    EXPECT_EQ(m[32], 50.0);
    EXPECT_EQ(f[59], 50.0);
    EXPECT_GT(m[70], 50.0);
    EXPECT_LE(m[99], 60.0);
    EXPECT_GT(m[99], f[99]);  // FAMA follows more slowly
}

TEST(TaValues, BollingerBandsUsePopulationDeviation) {
    // Closes 1, 2, 3, 4, 5 (price units): mean 3, population deviation sqrt(2).
    const Bars b = closes({100, 200, 300, 400, 500});
    const auto up = run("BBANDS", b, {}, 0), mid = run("BBANDS", b, {}, 1), lo = run("BBANDS", b, {}, 2);
    EXPECT_TRUE(std::isnan(up[3]));
    EXPECT_EQ(mid[4], 3.0);
    // Rounded once from the exact value (a plain double evaluation of the
    // lower band loses a bit to cancellation).
    EXPECT_EQ(up[4], static_cast<double>(3.0L + 2.0L * std::sqrt(2.0L)));
    EXPECT_EQ(lo[4], static_cast<double>(3.0L - 2.0L * std::sqrt(2.0L)));
    // Shows that the check above can tell the two evaluations apart; if they agreed, it would pass
    // for either.
    EXPECT_NE(lo[4], 3.0 - 2.0 * std::sqrt(2.0));
    // With an EMA middle the deviation still comes from the simple window.
    const Bars r = adversarial(100, 17);
    const auto c = prices(r, BQ_TA_IN_CLOSE);
    const auto ema = refEma(c, 5), sma = refSma(c, 5);
    std::vector<LD> want(c.size(), NaN);
    for (size_t i = 4; i < c.size(); ++i) {
        LD v = 0;
        // Deviations are taken from the simple mean, not from the EMA that the band is centred on.
        // The two agree on bar 4, where the EMA is seeded, and can differ afterwards.
        for (size_t j = i - 4; j <= i; ++j) v += (c[j] - sma[i]) * (c[j] - sma[i]);
        want[i] = ema[i] + 1.5L * std::sqrt(v / 5);
    }
    expectNear(run("BBANDS", r, {{"nbdevup", 1.5}, {"matype", 1}}, 0), want, "BBANDS EMA upper", 1e-13);
}

TEST(TaValues, RsiMacdAtrStochMatchWilderAndLaneFormulas) {
    const Bars b = adversarial(250, 19);
    const auto c = prices(b, BQ_TA_IN_CLOSE), h = prices(b, BQ_TA_IN_HIGH), l = prices(b, BQ_TA_IN_LOW);
    // RSI 14: seed with plain means of gains and losses, then Wilder's smoothing.
    {
        const int n = 14;
        std::vector<LD> want(c.size(), NaN);
        LD g = 0, s = 0;
        // Fourteen changes need fifteen closes, so the first value falls on bar 14. Falls are
        // added as positive amounts.
        for (int i = 1; i <= n; ++i) {
            const LD d = c[static_cast<size_t>(i)] - c[static_cast<size_t>(i) - 1];
            (d > 0 ? g : s) += std::fabs(d);
        }
        g /= n;
        s /= n;
        want[n] = g + s == 0 ? 0 : 100 * g / (g + s);
        for (size_t i = n + 1; i < c.size(); ++i) {
            const LD d = c[i] - c[i - 1];
            // The previous mean keeps 13/14 of its weight, and a bar without a gain still pulls it
            // down by adding 0.
            g = (g * (n - 1) + (d > 0 ? d : 0)) / n;
            s = (s * (n - 1) + (d < 0 ? -d : 0)) / n;
            want[i] = g + s == 0 ? 0 : 100 * g / (g + s);
        }
        expectNear(run("RSI", b), want, "RSI", 1e-13);
    }
    // MACD 12/26/9: the fast average is seeded over bars 14..25 so both start on bar 25.
    {
        std::vector<LD> late(c);
        // Blanking these bars moves the start refEma() finds to 14 and its seed to bar 14 + 11 =
        // 25. Otherwise the fast average would be seeded on bar 11 and differ from there on.
        for (size_t i = 0; i < 14; ++i) late[i] = NaN;
        const auto fast = refEma(late, 12), slow = refEma(c, 26);
        std::vector<LD> macd(c.size(), NaN);
        for (size_t i = 25; i < c.size(); ++i) macd[i] = fast[i] - slow[i];
        const auto signal = refEma(macd, 9);
        std::vector<LD> m(c.size(), NaN), hist(c.size(), NaN);
        // The signal needs nine MACD values from bar 25 on, so it starts on bar 33, and the MACD
        // line is held back to the same bar.
        for (size_t i = 33; i < c.size(); ++i) {
            m[i] = macd[i];
            hist[i] = macd[i] - signal[i];
        }
        expectNear(run("MACD", b, {}, 0), m, "MACD", 1e-12);
        expectNear(run("MACD", b, {}, 1), signal, "MACD signal", 1e-12);
        // The histogram is a small difference of nearby values, where cancellation magnifies
        // rounding, hence the wider tolerance.
        expectNear(run("MACD", b, {}, 2), hist, "MACD hist", 1e-11);
    }
    // ATR 14.
    {
        const int n = 14;
        std::vector<LD> tr(c.size(), NaN), want(c.size(), NaN);
        for (size_t i = 1; i < c.size(); ++i)
            tr[i] = std::max({h[i] - l[i], std::fabs(h[i] - c[i - 1]), std::fabs(l[i] - c[i - 1])});
        LD a = 0;
        for (int i = 1; i <= n; ++i) a += tr[static_cast<size_t>(i)];
        // Bar 0 has no previous close and so no true range; the mean of bars 1 to 14 is the seed
        // and the first value.
        want[n] = a /= n;
        for (size_t i = n + 1; i < c.size(); ++i) want[i] = a = (a * (n - 1) + tr[i]) / n;
        expectNear(run("ATR", b), want, "ATR", 1e-13);
    }
    // STOCH 5/3/3 with simple averages.
    {
        std::vector<LD> fastk(c.size(), NaN);
        for (size_t i = 4; i < c.size(); ++i) {
            LD hh = h[i], ll = l[i];
            for (size_t j = i - 4; j <= i; ++j) {
                hh = std::max(hh, h[j]);
                ll = std::min(ll, l[j]);
            }
            // A flat range would divide by 0 and is given as 0.
            fastk[i] = hh == ll ? 0 : 100 * (c[i] - ll) / (hh - ll);
        }
        const auto k = refSma(fastk, 3), d = refSma(k, 3);
        std::vector<LD> kk(c.size(), NaN);
        // The raw values start on bar 4, slowk on bar 6 and slowd on bar 8; slowk is expected only
        // from bar 8, with slowd.
        for (size_t i = 8; i < c.size(); ++i) kk[i] = k[i];
        expectNear(run("STOCH", b, {}, 0), kk, "STOCH slowk", 1e-13);
        expectNear(run("STOCH", b, {}, 1), d, "STOCH slowd", 1e-13);
    }
}

TEST(TaValues, ObvVwapHeikinAshiAndEngulfingByHand) {
    Bars b;
    b.push(1000, 1100, 900, 1000, 5, 0);  // typical price 1000 ticks
    b.push(1000, 1300, 1000, 1100, 6, 0);  // typical 1133.33
    b.push(1100, 1100, 1100, 1100, 7, 1);  // new session
    b.push(1100, 1200, 700, 900, 0, 1);   // no volume
    const auto obv = run("OBV", b);
    // The rise adds 6 to the first bar's 5, the unchanged close adds nothing, and the fall
    // subtracts a volume of 0.
    EXPECT_EQ(obv, (std::vector<double>{5, 11, 11, 11}));
    const auto vwap = run("VWAP", b);
    EXPECT_EQ(vwap[0], 10.0);
    // 3000 and 3400 are high + low + close in ticks. The division by 3, the total volume of 11 and
    // the scale are joined in one divisor, so the expected value is rounded once.
    EXPECT_EQ(vwap[1], (3000.0 * 5 + 3400.0 * 6) / (3.0 * 11 * 100));
    EXPECT_EQ(vwap[2], 11.0);
    EXPECT_EQ(vwap[3], 11.0);  // the zero-volume bar adds no weight
    Bars quiet;
    quiet.push(1000, 1100, 900, 1000, 0, 4);
    quiet.push(1000, 1300, 1000, 1100, 0, 4);
    EXPECT_EQ(run("VWAP", quiet)[1], (3000.0 + 3400.0) / 600.0);  // equal weights without volume

    // Heikin-Ashi: close = mean of OHLC, open = midpoint of the previous candle's body.
    const auto haO = run("HA", b, {}, 0), haH = run("HA", b, {}, 1), haL = run("HA", b, {}, 2), haC = run("HA", b, {}, 3);
    EXPECT_EQ(haC[0], 10.0);
    EXPECT_EQ(haO[0], 10.0);
    EXPECT_EQ(haH[0], 11.0);
    EXPECT_EQ(haL[0], 9.0);
    EXPECT_EQ(haO[1], 10.0);
    EXPECT_EQ(haC[1], 11.0);
    EXPECT_EQ(haO[2], 10.5);
    // The low also takes in the candle's own open: the bar never trades below 11.0, but the open
    // is 10.5.
    EXPECT_EQ(haL[2], 10.5);
    // The midpoint is of the previous Heikin-Ashi body, (10.5 + 11) / 2; the raw bar's body would
    // give 11.
    EXPECT_EQ(haO[3], 10.75);
    EXPECT_EQ(haC[3], 9.75);
    EXPECT_EQ(haL[3], 7.0);

    Bars e;
    e.push(1050, 1060, 990, 1000, 1);  // black
    e.push(990, 1070, 980, 1060, 1);   // white engulfing: bullish
    e.push(1070, 1080, 1040, 1050, 1); // black, not engulfing
    e.push(1040, 1090, 1030, 1080, 1); // white engulfing the body 1070..1050: bullish
    e.push(1090, 1095, 1020, 1030, 1); // black engulfing 1040..1080: bearish
    // A NaN never equals itself, so the bar without a predecessor is compared by its bits.
    EXPECT_EQ(bits(run("CDLENGULFING", e)[0]), bits(NaN));
    const auto pat = run("CDLENGULFING", e);
    EXPECT_EQ(pat[1], 100.0);
    EXPECT_EQ(pat[2], 0.0);
    EXPECT_EQ(pat[3], 100.0);
    EXPECT_EQ(pat[4], -100.0);
}

TEST(TaValues, BollingerBandsStayExactAtExtremePrices) {
    // Closes near 2^50 ticks: sums of squares pass 2^100, deviations are small.
    const int64_t base = int64_t{1} << 50;
    // The scale of 1 below keeps prices at tick size, where neighbouring doubles near 2^50 lie
    // 0.25 apart; the expected bands are rounded to that grid.
    const Bars b = closes({base + 100, base + 200, base + 300, base + 400, base + 500, base + 100});
    const auto up = run("BBANDS", b, {}, 0, 1), lo = run("BBANDS", b, {}, 2, 1);
    // Window 1: deviation of 100..500 is 100 * sqrt(2).
    EXPECT_EQ(up[4], static_cast<double>(static_cast<long double>(base) + 300 + 200 * std::sqrt(2.0L)));
    EXPECT_EQ(lo[4], static_cast<double>(static_cast<long double>(base) + 300 - 200 * std::sqrt(2.0L)));
    // Window 2: 200, 300, 400, 500, 100: the same deviation.
    EXPECT_EQ(up[5] - lo[5], up[4] - lo[4]);
}

TEST(TaValues, RsiOfAConstantSeriesIsZeroAndStochOfAFlatRangeIsZero) {
    const Bars flat = closes(std::vector<int64_t>(40, 777));
    const auto rsi = run("RSI", flat);
    // Gains and losses are both 0 here, so this fixes the result of 0 / 0 on the first bar that
    // has a value.
    EXPECT_EQ(rsi[14], 0.0);
    const auto k = run("STOCH", flat);
    EXPECT_EQ(k[8], 0.0);
    const auto bb = run("BBANDS", flat);
    // The deviation must be exactly 0, so that the upper band is the mean itself, 777 / 100.
    EXPECT_EQ(bb[4], 7.77);
}
