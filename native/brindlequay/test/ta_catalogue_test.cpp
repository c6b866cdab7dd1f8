// The whole catalogue, generated from the registry: defaults by NaN, groups
// and labels, the input slots each function reads; and values of every group
// against independent straightforward formulas (long double, whole windows).
#include "ta_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

using namespace tatest;
using LD = long double;

namespace {

// Marks a bar where a reference has no value; expectNear then demands NaN from the library at that
// bar as well.
const LD NaN = std::nanl("");

// Looks the function up by name, fills in the named parameters and returns one output of a batch
// run. On an unknown name or an error code it records a non-fatal failure and returns an empty
// vector, which expectNear then rejects on size; callers that index the result directly must check
// for that themselves. output is not range checked. scale is the number of ticks in one price
// unit, so 4242 ticks at 100 are 42.42.
std::vector<double> run(const char* name, const Bars& bars, std::vector<std::pair<std::string, double>> p = {},
                        size_t output = 0, int64_t scale = 100) {
    const int fn = findFunction(name);
    EXPECT_GE(fn, 0) << name;
    if (fn < 0) return {};
    const Result r = batch(fn, bars, params(fn, p), scale);
    EXPECT_EQ(r.code, 0) << name << ": " << bq_last_error();
    return r.code == 0 ? r.out[output] : std::vector<double>{};
}

// Compares bar by bar and stops at the first wrong number. The ASSERT macros return from this
// helper alone, so the calling test carries on with its next function.
void expectNear(const std::vector<double>& got, const std::vector<LD>& want, const std::string& what,
                double rel = 1e-12) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        // An expected NaN is a strict demand: a number that appears one bar too early fails here.
        // The reverse case, NaN where a number is due, fails in ASSERT_NEAR because no comparison
        // with NaN holds.
        if (std::isnan(static_cast<double>(want[i]))) {
            EXPECT_TRUE(std::isnan(got[i])) << what << " bar " << i << " is " << got[i];
            continue;
        }
        // The tolerance is relative for values above 1 in size and absolute below that. With rel
        // 1e-12 a value of 250 may be off by 2.5e-10, while 0.003 may still be off by 1e-12, so
        // results near zero are not held to an impossible precision.
        const LD tol = rel * std::max<LD>(1, std::fabs(want[i]));
        ASSERT_NEAR(got[i], static_cast<double>(want[i]), static_cast<double>(tol)) << what << " bar " << i;
    }
}

// Turns a column of integer ticks into long double units. The default of 100 has to agree with the
// scale that run passes; volumes are counts and are read with a scale of 1.
std::vector<LD> col(const Bars& b, int k, LD scale = 100) {
    std::vector<LD> r;
    for (int64_t v : b.cols[static_cast<size_t>(k)]) r.push_back(v / scale);
    return r;
}

// A reference series: for i >= first, f(i); NaN before.
std::vector<LD> series(size_t n, size_t first, const std::function<LD(size_t)>& f) {
    // Calls f once per bar in ascending order and not at all before first. The lambdas rely on
    // both: they look back as far as first allows without a check, and a few, such as those for
    // DRAWDOWN and MININDEX, carry state from one bar to the next.
    std::vector<LD> r(n, NaN);
    for (size_t i = first; i < n; ++i) r[i] = f(i);
    return r;
}

// Sums the n values that end at bar i. The caller must ensure i >= n - 1, because i - j is
// unsigned and would wrap round to a huge index.
LD windowSum(const std::vector<LD>& x, size_t i, int n) {
    LD s = 0;
    for (int j = 0; j < n; ++j) s += x[i - static_cast<size_t>(j)];
    return s;
}
// Has the same precondition as windowSum. The newest value is the start: if it is NaN the result
// stays NaN, whereas a NaN further back is skipped because the comparison inside std::max is
// false.
LD windowMax(const std::vector<LD>& x, size_t i, int n) {
    LD m = x[i];
    for (int j = 0; j < n; ++j) m = std::max(m, x[i - static_cast<size_t>(j)]);
    return m;
}
// Mirrors windowMax, with the same need for i >= n - 1 and the same treatment of NaN.
LD windowMin(const std::vector<LD>& x, size_t i, int n) {
    LD m = x[i];
    for (int j = 0; j < n; ++j) m = std::min(m, x[i - static_cast<size_t>(j)]);
    return m;
}

// Wilder's smoothing in its classic running-sum form (first value the sum of n,
// then s - s/n + x), divided by n: independent of the library's mean form.
std::vector<LD> wilder(const std::vector<LD>& x, size_t start, int n) {
    // Values before start are not read, so a series with a NaN lead-in can be passed with start at
    // its first real value. The first result falls on bar start + n - 1. With n = 3 and the values
    // 3, 6, 9, 12 the sum reaches 18 and gives 6, then 18 - 6 + 12 = 24 gives 8, which equals the
    // mean form 6 + (12 - 6) / 3.
    std::vector<LD> r(x.size(), NaN);
    LD s = 0;
    for (size_t i = start; i < x.size(); ++i) {
        if (i < start + static_cast<size_t>(n)) {
            s += x[i];
            if (i + 1 == start + static_cast<size_t>(n)) r[i] = s / n;
            continue;
        }
        s = s - s / n + x[i];
        r[i] = s / n;
    }
    return r;
}

// Wilder's running total: the sum of the first n - 1 values from start, then
// s - s/n + x (for n = 1 the values themselves).
std::vector<LD> wilderTotal(const std::vector<LD>& x, size_t start, int n) {
    std::vector<LD> r(x.size(), NaN);
    LD s = 0;
    // Last bar of the plain sum and first bar with a result. For start 1 and n = 14 it is bar 13,
    // holding the sum of bars 1 to 13, and the first decayed step is bar 14. The max keeps n = 1
    // at start itself rather than one bar before it.
    const size_t seeded = start + static_cast<size_t>(std::max(n - 1, 1)) - 1;
    for (size_t i = start; i < x.size(); ++i) {
        // For n = 1 the plain-sum branch is not taken from start on, and s - s / 1 + x leaves just
        // x.
        s = i + 1 < start + static_cast<size_t>(n) ? s + x[i] : s - s / n + x[i];
        if (i >= seeded) r[i] = s;
    }
    return r;
}

// Exponential average seeded with the simple mean of the first n values from start, then moved by
// 2 / (n + 1) of the distance to each new value. The first result is on bar start + n - 1, so when
// averages are chained the next start must be that bar, or the NaN lead-in would enter the seed
// and spread through the whole series.
std::vector<LD> emaRef(const std::vector<LD>& x, size_t start, int n) {
    std::vector<LD> r(x.size(), NaN);
    const size_t first = start + static_cast<size_t>(n) - 1;
    // A series too short for the seed yields NaN throughout instead of reading past its end.
    if (first >= x.size()) return r;
    LD s = 0;
    for (size_t j = start; j <= first; ++j) s += x[j];
    r[first] = s / n;
    for (size_t i = first + 1; i < x.size(); ++i) r[i] = r[i - 1] + 2.0L / (n + 1) * (x[i] - r[i - 1]);
    return r;
}

// Bar 0 has no previous close and stays NaN, which is why the averages built on this series start
// at bar 1.
std::vector<LD> trueRanges(const Bars& b) {
    const auto h = col(b, BQ_TA_IN_HIGH), l = col(b, BQ_TA_IN_LOW), c = col(b, BQ_TA_IN_CLOSE);
    std::vector<LD> tr(h.size(), NaN);
    for (size_t i = 1; i < h.size(); ++i)
        tr[i] = std::max({h[i] - l[i], std::fabs(h[i] - c[i - 1]), std::fabs(l[i] - c[i - 1])});
    return tr;
}

}  // namespace

TEST(TaCatalogue, HoldsTheNamedFunctionsInThePickerGroups) {
    // The total is a lower bound, so new functions may be added freely, while the two group counts
    // below are exact and must be changed together with the registry.
    ASSERT_GE(bq_ta_count(), 160);
    const std::set<std::string> groups = {"Overlap Studies",     "Momentum Indicators", "Volume Indicators",
                                          "Volatility Indicators", "Price Transform",   "Statistic Functions",
                                          "Quant Features",      "Cycle Indicators",    "Pattern Recognition",
                                          "Options and Volatility", "Math Transform",   "Math Operators"};
    std::map<std::string, int> perGroup;
    for (int i = 0; i < bq_ta_count(); ++i) {
        const bq_ta_info_t info = infoOf(i);
        EXPECT_TRUE(groups.count(info.group)) << info.name << " in " << info.group;
        ++perGroup[info.group];
        // Candle patterns have to declare integer exactness and carry the CDL prefix; rfind with
        // position 0 matches at the very start of the name and nowhere else.
        if (std::string(info.group) == "Pattern Recognition") {
            EXPECT_EQ(info.exactness, BQ_TA_INTEGER) << info.name;
            EXPECT_EQ(std::string(info.name).rfind("CDL", 0), 0u) << info.name;
        }
    }
    // Indexing the map creates a zero entry for an absent group, so a misspelt or empty group
    // shows up here as 0 against 61.
    EXPECT_EQ(perGroup["Pattern Recognition"], 61);
    EXPECT_EQ(perGroup["Math Transform"], 15);
    // Every function named by the studies and the picker's popular list.
    for (const char* n :
         {"BBANDS", "KC", "DONCHIAN", "ACCBANDS", "SAR", "SAREXT", "ICHIMOKU", "SUPERTREND", "ZIGZAG", "CKSP", "MAMA",
          "VWAP", "TWAP", "MEDPRICE", "TYPPRICE", "WCLPRICE", "AVGPRICE", "LINEARREG", "TSF", "MEDIAN", "HA", "AVGDEV",
          "RSI", "ULTOSC", "AROON", "STOCH", "STOCHF", "STOCHRSI", "MFI", "ADX", "ADXR", "DX", "PLUS_DI", "MINUS_DI",
          "IVRANK", "AROONOSC", "CHOP", "STC", "CRSI", "WILLR", "CMO", "CCI", "MACD", "MACDEXT", "MACDFIX", "PPO", "APO",
          "MOM", "ROC", "ROCP", "TRIX", "TSI", "DPO", "SQZMOM", "AO", "AC", "BOP", "PERCENTB", "SMA", "EMA", "ATR", "OBV",
          "NATR", "TRANGE", "STDDEV", "VAR", "BETA", "CORREL"})
        EXPECT_GE(findFunction(n), 0) << n;
    // Outputs in the order the studies read them.
    const std::map<std::string, std::vector<std::string>> outputs = {
        {"ICHIMOKU", {"tenkansen", "kijunsen", "senkouspana", "senkouspanb", "chikouspan"}},
        {"AROON", {"aroondown", "aroonup"}},
        {"KC", {"upperband", "middleband", "lowerband"}},
        {"MACDEXT", {"macd", "macdsignal", "macdhist"}},
        {"CKSP", {"highstop", "lowstop"}},
        {"VORTEX", {"plusvi", "minusvi"}},
        {"ELDERRAY", {"bullpower", "bearpower"}},
        {"STOCHRSI", {"fastk", "fastd"}},
        {"HA", {"open", "high", "low", "close"}}};
    // Callers pick outputs by index, so the order is part of the contract: AROON must give the
    // down line at 0 and the up line at 1. The lookup and the output count are asserted first,
    // since the inner loop uses both as indices.
    for (const auto& [name, want] : outputs) {
        const int fn = findFunction(name);
        ASSERT_GE(fn, 0) << name;
        ASSERT_EQ(infoOf(fn).noutputs, static_cast<int>(want.size())) << name;
        for (size_t k = 0; k < want.size(); ++k) {
            bq_ta_output_t o;
            ASSERT_EQ(bq_ta_output(fn, static_cast<int>(k), &o), 0);
            EXPECT_EQ(o.name, want[k]) << name;
        }
    }
}

TEST(TaCatalogue, SomeFunctionsReadTheSecondPriceRealsPeriodsAndQuotes) {
    // The inputs field is a bit mask with one bit per slot, and shifting by the slot number brings
    // the wanted bit to the bottom.
    auto reads = [](const char* name, int slot) { return (infoOf(findFunction(name)).inputs >> slot) & 1u; };
    EXPECT_TRUE(reads("CORREL", BQ_TA_IN_X1));
    EXPECT_TRUE(reads("BETA", BQ_TA_IN_X1));
    EXPECT_TRUE(reads("SIN", BQ_TA_IN_REAL0));
    EXPECT_TRUE(reads("IVRANK", BQ_TA_IN_REAL0));
    EXPECT_TRUE(reads("MAVP", BQ_TA_IN_PERIODS));
    EXPECT_TRUE(reads("MIDQUOTE", BQ_TA_IN_BID) && reads("MIDQUOTE", BQ_TA_IN_ASK));
    // Without quotes a quote function is refused with the input named.
    const Bars bars = adversarial(20, 4);
    const int fn = findFunction("MIDQUOTE");
    // Every slot starts as null and the bid alone is filled in, so the ask is the input that
    // MIDQUOTE finds missing. The test wants both the input error code and a message with the word
    // ask in it.
    const void* slots[BQ_TA_SLOTS] = {};
    slots[BQ_TA_IN_BID] = bars.slot(BQ_TA_IN_BID);
    std::vector<double> out(bars.size());
    double* outs[1] = {out.data()};
    bq_ta_call_t h{1, static_cast<int64_t>(bars.size()), 100, {0, 0, 0}};
    EXPECT_EQ(bq_ta_call(fn, &h, slots, nullptr, 0, outs), BQ_TA_E_INPUT);
    EXPECT_NE(std::string(bq_last_error()).find("ask"), std::string::npos);
}

// NaN in every slot gives the same bits as the defaults written out, for every
// function of the registry.
TEST(TaCatalogue, NaNParametersTakeTheDefaults) {
    // One fixed series serves both runs, so a difference in the output can come from the
    // parameters alone.
    const Bars bars = adversarial(400, 11);
    for (int fn = 0; fn < bq_ta_count(); ++fn) {
        const bq_ta_info_t info = infoOf(fn);
        // Reads the declared default of each parameter from the registry. A default changed in the
        // description but not in the computation, or the other way round, makes the two runs below
        // differ.
        std::vector<double> defs(static_cast<size_t>(info.nparams));
        for (int k = 0; k < info.nparams; ++k) {
            bq_ta_param_t p;
            bq_ta_param(fn, k, &p);
            defs[static_cast<size_t>(k)] = p.def;
        }
        // The first run leaves the parameters unset and the second passes the defaults explicitly.
        // The results are compared as bit patterns because the lead-in bars are NaN, which would
        // not compare equal to itself as a number.
        const Result a = batch(fn, bars, params(fn)), b = batch(fn, bars, defs);
        ASSERT_EQ(a.code, 0) << info.name;
        ASSERT_EQ(b.code, 0) << info.name;
        for (size_t k = 0; k < a.out.size(); ++k)
            for (size_t i = 0; i < bars.size(); ++i)
                ASSERT_EQ(bits(a.out[k][i]), bits(b.out[k][i])) << info.name << " output " << k << " bar " << i;
    }
}

// ---- Values by group ------------------------------------------------------------------

TEST(TaGroupValues, DirectionalMovementFollowsWilder) {
    const Bars bars = adversarial(300, 5);
    const auto h = col(bars, BQ_TA_IN_HIGH), l = col(bars, BQ_TA_IN_LOW);
    const size_t n = bars.size();
    // The same chain is checked for two periods, so first bars and divisors that happen to fit 14
    // alone would be noticed at 5.
    for (int period : {14, 5}) {
        // Bar 0 has no earlier bar to move from, so both movements stay NaN there and the
        // smoothing below starts at bar 1.
        std::vector<LD> pdm(n, NaN), mdm(n, NaN);
        const auto& ht = bars.cols[BQ_TA_IN_HIGH];
        const auto& lt = bars.cols[BQ_TA_IN_LOW];
        for (size_t i = 1; i < n; ++i) {
            // Compared in ticks: the price differences are not exact in binary.
            const LD up = static_cast<LD>(ht[i] - ht[i - 1]) / 100, down = static_cast<LD>(lt[i - 1] - lt[i]) / 100;
            // At most one of the two movements counts on a bar. If the high rises 10 ticks and the
            // low falls 10, the tie leaves both at zero, which is why the comparison must be
            // exact; a bar inside the range of the one before also gives zero twice.
            pdm[i] = up > down && up > 0 ? up : 0;
            mdm[i] = down > up && down > 0 ? down : 0;
        }
        const auto tr = trueRanges(bars);
        // The totals of period - 1 movements already have a value at bar period - 1, so for 14 the
        // DM lines begin at bar 13. The DI lines wait for bar 14, the first decayed total.
        const auto spdm = wilderTotal(pdm, 1, period), smdm = wilderTotal(mdm, 1, period),
                   str = wilderTotal(tr, 1, period), atr = wilder(tr, 1, period);
        const size_t p = static_cast<size_t>(period);
        // A total true range of zero means prices stood still, and the directional value is then
        // defined as 0 rather than 0 / 0.
        const auto pdi = series(n, p, [&](size_t i) { return str[i] == 0 ? 0 : 100 * spdm[i] / str[i]; });
        const auto mdi = series(n, p, [&](size_t i) { return str[i] == 0 ? 0 : 100 * smdm[i] / str[i]; });
        const auto dx = series(n, p, [&](size_t i) {
            return pdi[i] + mdi[i] == 0 ? 0 : 100 * std::fabs(pdi[i] - mdi[i]) / (pdi[i] + mdi[i]);
        });
        // DX begins at bar p, so its Wilder mean begins at 2p - 1, bar 27 for a period of 14.
        const auto adx = wilder(dx, p, period);
        // Averages today's ADX with the one p - 1 bars ago. The older value must exist, which puts
        // the first result at 3p - 2: for 14 that is bar 40, the mean of bars 40 and 27.
        const auto adxr = series(n, 3 * p - 2, [&](size_t i) { return (adx[i] + adx[i - p + 1]) / 2; });
        const std::vector<std::pair<std::string, double>> tp = {{"timeperiod", period}};
        expectNear(run("PLUS_DM", bars, tp), spdm, "PLUS_DM");
        expectNear(run("MINUS_DM", bars, tp), smdm, "MINUS_DM");
        expectNear(run("PLUS_DI", bars, tp), pdi, "PLUS_DI");
        expectNear(run("MINUS_DI", bars, tp), mdi, "MINUS_DI");
        expectNear(run("DX", bars, tp), dx, "DX");
        expectNear(run("ADX", bars, tp), adx, "ADX");
        expectNear(run("ADXR", bars, tp), adxr, "ADXR");
        expectNear(run("NATR", bars, tp),
                   series(n, p, [&](size_t i) { return 100 * atr[i] / col(bars, BQ_TA_IN_CLOSE)[i]; }), "NATR");
    }
}

TEST(TaGroupValues, OscillatorsMatchTheirDefinitions) {
    const Bars bars = adversarial(300, 8);
    const auto h = col(bars, BQ_TA_IN_HIGH), l = col(bars, BQ_TA_IN_LOW), c = col(bars, BQ_TA_IN_CLOSE),
               o = col(bars, BQ_TA_IN_OPEN), v = col(bars, BQ_TA_IN_VOLUME, 1);
    const size_t n = bars.size();
    // Called without parameters, so the lookback of 14 written here also pins the default. The
    // result runs from -100 at the low to 0 at the high, and a window with no range gives 0.
    expectNear(run("WILLR", bars), series(n, 13, [&](size_t i) {
                   const LD hh = windowMax(h, i, 14), ll = windowMin(l, i, 14);
                   return hh == ll ? 0 : -100 * (hh - c[i]) / (hh - ll);
               }), "WILLR");
    // The momentum family reads the close 10 bars back, so bar 10 is the first with a value. ROC
    // is the percentage change and ROCR100 the plain ratio times 100, so they differ by exactly
    // 100 in theory: a move from 50 to 55 gives 10 and 110.
    expectNear(run("MOM", bars), series(n, 10, [&](size_t i) { return c[i] - c[i - 10]; }), "MOM");
    expectNear(run("ROC", bars), series(n, 10, [&](size_t i) { return 100 * (c[i] / c[i - 10] - 1); }), "ROC", 1e-10);
    expectNear(run("ROCR100", bars), series(n, 10, [&](size_t i) { return 100 * c[i] / c[i - 10]; }), "ROCR100");
    expectNear(run("BOP", bars),
               series(n, 0, [&](size_t i) { return h[i] == l[i] ? 0 : (c[i] - o[i]) / (h[i] - l[i]); }), "BOP");
    // Aroon over 15 bars, the newest extreme on ties.
    auto since = [&](const std::vector<LD>& x, size_t i, bool max) {
        // Returns how many bars ago the extreme occurred, from 0 to 14. The strict comparison
        // leaves best unchanged on a tie, and as j runs back in time the newer bar wins. A high 3
        // bars ago gives an Aroon up of 100 * (14 - 3) / 14, about 78.57.
        int best = 0;
        for (int j = 1; j <= 14; ++j) {
            const LD a = x[i - static_cast<size_t>(j)], b = x[i - static_cast<size_t>(best)];
            if (max ? a > b : a < b) best = j;
        }
        return static_cast<LD>(best);
    };
    expectNear(run("AROON", bars, {}, 1), series(n, 14, [&](size_t i) { return 100 * (14 - since(h, i, true)) / 14; }),
               "AROON up");
    // This is up minus down with the common 14 cancelled, hence the bars since the low minus the
    // bars since the high.
    expectNear(run("AROONOSC", bars), series(n, 14, [&](size_t i) {
                   return 100 * (since(l, i, false) - since(h, i, true)) / 14;
               }), "AROONOSC");
    // Money flow over typical prices.
    std::vector<LD> tp(n);
    // The typical price is left as the plain sum without dividing by 3. Both users below are
    // ratios, money flow over money flow and deviation over mean deviation, so the factor cancels.
    for (size_t i = 0; i < n; ++i) tp[i] = h[i] + l[i] + c[i];
    expectNear(run("MFI", bars), series(n, 14, [&](size_t i) {
                   // Flow counts as positive or negative by comparison with the previous typical
                   // price, and an unchanged price counts for neither side. The oldest comparison
                   // reaches back to bar i - 14, which makes bar 14 the first result although the
                   // window holds 14 bars.
                   LD pos = 0, neg = 0;
                   for (size_t j = i - 13; j <= i; ++j) {
                       if (tp[j] > tp[j - 1]) pos += tp[j] * v[j];
                       if (tp[j] < tp[j - 1]) neg += tp[j] * v[j];
                   }
                   return pos + neg == 0 ? 0 : 100 * pos / (pos + neg);
               }), "MFI");
    // CCI with the mean deviation.
    expectNear(run("CCI", bars), series(n, 13, [&](size_t i) {
                   // dev is the sum of absolute distances from the window's own mean, so dev / 14
                   // in the result is the mean deviation. A flat window has no deviation and gives
                   // 0.
                   const LD mean = windowSum(tp, i, 14) / 14;
                   LD dev = 0;
                   for (int j = 0; j < 14; ++j) dev += std::fabs(tp[i - static_cast<size_t>(j)] - mean);
                   return dev == 0 ? 0 : (tp[i] - mean) / (0.015L * dev / 14);
               }), "CCI", 1e-10);
    // CMO from Wilder-smoothed gains and losses.
    std::vector<LD> gain(n, NaN), loss(n, NaN);
    // Splits each change into a gain and a loss, both non-negative; an unchanged close puts 0 into
    // both. Starting at bar 1 means the first average over 14 changes falls on bar 14.
    for (size_t i = 1; i < n; ++i) {
        gain[i] = std::max<LD>(0, c[i] - c[i - 1]);
        loss[i] = std::max<LD>(0, c[i - 1] - c[i]);
    }
    const auto g = wilder(gain, 1, 14), ls = wilder(loss, 1, 14);
    expectNear(run("CMO", bars),
               series(n, 14, [&](size_t i) { return g[i] + ls[i] == 0 ? 0 : 100 * (g[i] - ls[i]) / (g[i] + ls[i]); }),
               "CMO", 1e-10);
    // Ultimate oscillator.
    expectNear(run("ULTOSC", bars), series(n, 28, [&](size_t i) {
                   // Buying pressure over true range for the last m bars, with both measured
                   // against the previous close. The longest span of 28 starts at bar 1 when i is
                   // 28 and reads the close of bar 0, so no earlier bar can have a result.
                   auto avg = [&](int m) {
                       LD bp = 0, tr = 0;
                       for (size_t j = i + 1 - static_cast<size_t>(m); j <= i; ++j) {
                           bp += c[j] - std::min(l[j], c[j - 1]);
                           tr += std::max(h[j], c[j - 1]) - std::min(l[j], c[j - 1]);
                       }
                       return tr == 0 ? 0 : bp / tr;
                   };
                   // The weights 4, 2 and 1 favour the shortest span, and dividing by their sum 7
                   // keeps the result between 0 and 100.
                   return 100 * (4 * avg(7) + 2 * avg(14) + avg(28)) / 7;
               }), "ULTOSC", 1e-10);
    // Awesome oscillator over median prices.
    std::vector<LD> med(n);
    for (size_t i = 0; i < n; ++i) med[i] = (h[i] + l[i]) / 2;
    // The 34-bar average sets the first value at bar 33. The accelerator below subtracts a 5-bar
    // mean of this line and so needs four more bars, up to 37.
    const auto ao = series(n, 33, [&](size_t i) { return windowSum(med, i, 5) / 5 - windowSum(med, i, 34) / 34; });
    expectNear(run("AO", bars), ao, "AO");
    expectNear(run("AC", bars), series(n, 37, [&](size_t i) { return ao[i] - windowSum(ao, i, 5) / 5; }), "AC");
    // TRIX: one-bar change of a triple EMA.
    const auto e3 = emaRef(emaRef(emaRef(c, 0, 5), 4, 5), 8, 5);
    // Each EMA of 5 begins four bars after its input, at bars 4, 8 and 12. The change also needs
    // the previous value, so the first result is bar 13.
    expectNear(run("TRIX", bars, {{"timeperiod", 5}}),
               series(n, 13, [&](size_t i) { return 100 * (e3[i] - e3[i - 1]) / e3[i - 1]; }), "TRIX", 1e-9);
    // APO and PPO with EMAs.
    const auto f = emaRef(c, 0, 12), s = emaRef(c, 0, 26);
    // With matype 1 the lines are exponential averages. The fast one is seeded from bars 0 to 11
    // and has moved on by the time the slow one appears at bar 25; seeding it later, in line with
    // the slow one, would give different values.
    expectNear(run("APO", bars, {{"matype", 1}}), series(n, 25, [&](size_t i) { return f[i] - s[i]; }), "APO");
    expectNear(run("PPO", bars, {{"matype", 1}}), series(n, 25, [&](size_t i) { return 100 * (f[i] - s[i]) / s[i]; }),
               "PPO", 1e-10);
}

TEST(TaGroupValues, VolumeIndicatorsMatchTheirDefinitions) {
    const Bars bars = adversarial(300, 12);
    const auto h = col(bars, BQ_TA_IN_HIGH), l = col(bars, BQ_TA_IN_LOW), c = col(bars, BQ_TA_IN_CLOSE),
               v = col(bars, BQ_TA_IN_VOLUME, 1);
    const size_t n = bars.size();
    std::vector<LD> mfv(n), ad(n);
    LD acc = 0;
    for (size_t i = 0; i < n; ++i) {
        // The share of the volume counted runs from -1 for a close at the low to +1 for a close at
        // the high, with 0 at the middle. A bar without range adds nothing.
        mfv[i] = h[i] == l[i] ? 0 : ((c[i] - l[i]) - (h[i] - c[i])) / (h[i] - l[i]) * v[i];
        ad[i] = acc += mfv[i];
    }
    expectNear(run("AD", bars), ad, "AD");
    // Chaikin's averages start from the first value of the line.
    std::vector<LD> e3(n), e10(n);
    for (size_t i = 0; i < n; ++i) {
        // The factors are 2 / (n + 1) for 3 and 10. emaRef does not fit here because it seeds with
        // a mean of n values, while these lines start from the first value of ad.
        e3[i] = i == 0 ? ad[0] : e3[i - 1] + (ad[i] - e3[i - 1]) * 2 / 4;
        e10[i] = i == 0 ? ad[0] : e10[i - 1] + (ad[i] - e10[i - 1]) * 2 / 11;
    }
    // Both averages exist from bar 0, but the function is expected to hold its output back until
    // bar 9, when the longer period of 10 is full.
    expectNear(run("ADOSC", bars), series(n, 9, [&](size_t i) { return e3[i] - e10[i]; }), "ADOSC", 1e-9);
    expectNear(run("CMF", bars), series(n, 19, [&](size_t i) {
                   // The window's signed money flow over its total volume. A window without volume
                   // gives 0.
                   const LD vs = windowSum(v, i, 20);
                   return vs == 0 ? 0 : windowSum(mfv, i, 20) / vs;
               }), "CMF");
    // The running price-volume total starts at 0 and the negative volume index at 1000. The index
    // is moved by multiplication, so its start scales all later values.
    LD pvt = 0, nvi = 1000;
    std::vector<LD> pvts(n), nvis(n);
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) {
            pvt += v[i] * (c[i] - c[i - 1]) / c[i - 1];
            // The index moves just on bars with less volume than the bar before. At 1000, a close
            // going from 100 to 102 on lower volume gives 1020; on equal or higher volume it stays
            // at 1000.
            if (v[i] < v[i - 1]) nvi *= c[i] / c[i - 1];
        }
        pvts[i] = pvt;
        nvis[i] = nvi;
    }
    expectNear(run("PVT", bars), pvts, "PVT", 1e-11);
    expectNear(run("NVI", bars), nvis, "NVI", 1e-11);
    expectNear(run("VWMA", bars), series(n, 19, [&](size_t i) {
                   // Weights each close by its volume. When the whole window has no volume the
                   // weights vanish and the simple mean of the 20 closes takes over.
                   LD pv = 0, vs = 0;
                   for (int j = 0; j < 20; ++j) {
                       pv += c[i - static_cast<size_t>(j)] * v[i - static_cast<size_t>(j)];
                       vs += v[i - static_cast<size_t>(j)];
                   }
                   return vs == 0 ? windowSum(c, i, 20) / 20 : pv / vs;
               }), "VWMA");
}

TEST(TaGroupValues, OverlapsAndPriceTransformsMatchTheirDefinitions) {
    const Bars bars = adversarial(300, 13);
    const auto o = col(bars, BQ_TA_IN_OPEN), h = col(bars, BQ_TA_IN_HIGH), l = col(bars, BQ_TA_IN_LOW),
               c = col(bars, BQ_TA_IN_CLOSE);
    const size_t n = bars.size();
    expectNear(run("MEDPRICE", bars), series(n, 0, [&](size_t i) { return (h[i] + l[i]) / 2; }), "MEDPRICE");
    expectNear(run("TYPPRICE", bars), series(n, 0, [&](size_t i) { return (h[i] + l[i] + c[i]) / 3; }), "TYPPRICE");
    expectNear(run("WCLPRICE", bars), series(n, 0, [&](size_t i) { return (h[i] + l[i] + 2 * c[i]) / 4; }), "WCLPRICE");
    expectNear(run("AVGPRICE", bars), series(n, 0, [&](size_t i) { return (o[i] + h[i] + l[i] + c[i]) / 4; }),
               "AVGPRICE");
    expectNear(run("AVGDEV", bars), series(n, 13, [&](size_t i) {
                   const LD mean = windowSum(c, i, 14) / 14;
                   LD dev = 0;
                   for (int j = 0; j < 14; ++j) dev += std::fabs(c[i - static_cast<size_t>(j)] - mean);
                   return dev / 14;
               }), "AVGDEV");
    // Output 1 is the middle line, halfway between the highest high and the lowest low of 20 bars.
    // MIDPOINT below does the same on closes alone.
    expectNear(run("DONCHIAN", bars, {}, 1),
               series(n, 19, [&](size_t i) { return (windowMax(h, i, 20) + windowMin(l, i, 20)) / 2; }), "DONCHIAN");
    expectNear(run("MIDPOINT", bars),
               series(n, 13, [&](size_t i) { return (windowMax(c, i, 14) + windowMin(c, i, 14)) / 2; }), "MIDPOINT");
    const auto tr = trueRanges(bars);
    // The average has its first value at bar 19 but the smoothed true range, which starts at bar
    // 1, not before bar 20. The channel needs both, so 20 is the first bar expected.
    const auto atr = wilder(tr, 1, 20), ema = emaRef(c, 0, 20);
    expectNear(run("KC", bars, {}, 0), series(n, 20, [&](size_t i) { return ema[i] + 2 * atr[i]; }), "KC upper");
    expectNear(run("KC", bars, {}, 2), series(n, 20, [&](size_t i) { return ema[i] - 2 * atr[i]; }), "KC lower");
    // Ichimoku: the first span is drawn kijun bars later.
    auto midOf = [&](size_t i, int m) { return (windowMax(h, i, m) + windowMin(l, i, m)) / 2; };
    // The windows end 26 bars back. This span alone could start at bar 51, where i - 26 is 25, but
    // its first value is expected at 77, the same bar as the second span, whose 52-bar window
    // needs i - 26 >= 51.
    expectNear(run("ICHIMOKU", bars, {}, 2),
               series(n, 77, [&](size_t i) { return (midOf(i - 26, 9) + midOf(i - 26, 26)) / 2; }), "span A");
    expectNear(run("ICHIMOKU", bars, {}, 3), series(n, 77, [&](size_t i) { return midOf(i - 26, 52); }), "span B");
    // Time-weighted average since the session began.
    std::vector<LD> twap(n);
    LD sum = 0;
    int count = 0;
    for (size_t i = 0; i < n; ++i) {
        // A change of session clears both the sum and the count before the bar is added, so the
        // first bar of a session stands for itself.
        if (i == 0 || bars.session[i] != bars.session[i - 1]) sum = 0, count = 0;
        sum += (o[i] + h[i] + l[i] + c[i]) / 4;
        // The count is raised before the division, so the current bar is included and the divisor
        // is at least 1.
        twap[i] = sum / ++count;
    }
    expectNear(run("TWAP", bars), twap, "TWAP");
}

TEST(TaGroupValues, ParabolicSarFollowsWilderOnAKnownSwing) {
    // A rise then a fall: long from the first low, the stop climbs with the
    // acceleration, reverses to the extreme high when the low pierces it.
    Bars b;
    // Pairs of high and low. They are pushed with the open at the low and the close at the high,
    // and run gets a scale of 1, so the stops can be read directly in these numbers.
    const std::vector<std::pair<int64_t, int64_t>> hl = {{1000, 900}, {1100, 950}, {1200, 1050}, {1300, 1150},
                                                         {1250, 1100}, {1100, 1000}, {1000, 900}};
    for (auto [h, l] : hl) b.push(l, h, l, h, 1);
    const auto sar = run("SAR", b, {}, 0, 1);
    // Reference by hand with af 0.02 step 0.02 max 0.2.
    LD s = 900, ep = 1100, af = 0.02L;
    // Bar 0 has no stop, and bar 1 starts at the first low, 900. The loop then adds 900, 912,
    // 935.28, 957.1632 and finally the reversal at 1300.
    std::vector<LD> want = {NaN, s};
    bool up = true;
    for (size_t i = 2; i < hl.size(); ++i) {
        LD next = s + af * (ep - s);
        // A rising stop may not pass the lows of the two bars before it. At bar 2 the step gives
        // 900 + 0.02 * 200 = 904, which is held down to 900 by the low of bar 0.
        next = std::min({next, static_cast<LD>(hl[i - 1].second), static_cast<LD>(hl[i - 2].second)});
        s = next;
        // At bar 6 the stop has climbed to about 977.73 and the low of 900 is beneath it. The
        // value reported for that bar is already the new short stop: the extreme high 1300, which
        // also lies above the highs of this bar and the one before.
        if (up && hl[i].second <= s) {
            up = false;
            s = std::max({ep, static_cast<LD>(hl[i].first), static_cast<LD>(hl[i - 1].first)});
            ep = hl[i].second;
            af = 0.02L;
            want.push_back(s);
            break;
        }
        want.push_back(s);
        // A new high becomes the extreme and raises the acceleration by one step. This comes after
        // the stop of the bar is stored, so it affects the following bar first.
        if (hl[i].first > ep) {
            ep = hl[i].first;
            af = std::min(af + 0.02L, 0.2L);
        }
    }
    ASSERT_GT(want.size(), 4u);
    // The reference ends at the reversal, so the library's series is cut to the same length before
    // comparing.
    const std::vector<double> got(sar.begin(), sar.begin() + static_cast<long>(want.size()));
    expectNear(got, want, "SAR");
    // Shows that the loop ended through the reversal branch; without it, a swing that did not
    // reach the stop would pass with the reversal untested.
    EXPECT_FALSE(up);
}

TEST(TaGroupValues, StatisticsMatchTheirDefinitions) {
    const Bars bars = adversarial(200, 14);
    const auto c = col(bars, BQ_TA_IN_CLOSE), y = col(bars, BQ_TA_IN_X1);
    const size_t n = bars.size();
    // Population variance, with the divisor m and not m - 1. STDDEV below multiplies its root by
    // nbdev.
    auto var = [&](size_t i, int m) {
        const LD mean = windowSum(c, i, m) / m;
        LD s = 0;
        for (int j = 0; j < m; ++j) s += (c[i - static_cast<size_t>(j)] - mean) * (c[i - static_cast<size_t>(j)] - mean);
        return s / m;
    };
    expectNear(run("VAR", bars), series(n, 4, [&](size_t i) { return var(i, 5); }), "VAR", 1e-10);
    expectNear(run("STDDEV", bars, {{"nbdev", 2}}), series(n, 4, [&](size_t i) { return 2 * std::sqrt(var(i, 5)); }),
               "STDDEV");
    // Least squares through the last 14 closes.
    auto fit = [&](size_t i, LD& a, LD& b) {
        // x runs from 0 at the oldest bar to 13 at the newest. The sums of x are then the same for
        // each window, 91 and 819, and the denominator is 14 * 819 - 91 * 91 = 3185, so it cannot
        // be zero.
        LD sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (int j = 0; j < 14; ++j) {
            const LD xv = j, yv = c[i - 13 + static_cast<size_t>(j)];
            sx += xv, sy += yv, sxx += xv * xv, sxy += xv * yv;
        }
        b = (14 * sxy - sx * sy) / (14 * sxx - sx * sx);
        a = (sy - b * sx) / 14;
    };
    // Overwritten by fit on every call. The lines below read the one fit at different places: a is
    // the line at the oldest bar, a + 13b at the newest and a + 14b one bar ahead.
    LD a, b;
    expectNear(run("LINEARREG", bars), series(n, 13, [&](size_t i) { fit(i, a, b); return a + 13 * b; }), "LINEARREG");
    expectNear(run("LINEARREG_SLOPE", bars), series(n, 13, [&](size_t i) { fit(i, a, b); return b; }), "SLOPE", 1e-9);
    expectNear(run("LINEARREG_INTERCEPT", bars), series(n, 13, [&](size_t i) { fit(i, a, b); return a; }), "INTERCEPT");
    expectNear(run("TSF", bars), series(n, 13, [&](size_t i) { fit(i, a, b); return a + 14 * b; }), "TSF");
    expectNear(run("LINEARREG_ANGLE", bars),
               series(n, 13, [&](size_t i) { fit(i, a, b); return std::atan(b) * 180 / 3.14159265358979323846L; }),
               "ANGLE", 1e-9);
    expectNear(run("CORREL", bars), series(n, 29, [&](size_t i) {
                   // Works from raw sums over 30 pairs. Numerator and denominator both carry a
                   // factor of 30 squared, which cancels, so the means are not needed.
                   LD sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
                   for (int j = 0; j < 30; ++j) {
                       const LD p = c[i - static_cast<size_t>(j)], q = y[i - static_cast<size_t>(j)];
                       sx += p, sy += q, sxx += p * p, syy += q * q, sxy += p * q;
                   }
                   return (30 * sxy - sx * sy) / std::sqrt((30 * sxx - sx * sx) * (30 * syy - sy * sy));
               }), "CORREL", 1e-9);
    expectNear(run("BETA", bars), series(n, 5, [&](size_t i) {
                   // Five returns need six prices, hence the first value at bar 5. A first series
                   // whose returns do not vary has no spread to regress on and gives 0; the test
                   // for <= 0 also catches a slightly negative rounding result.
                   LD sx = 0, sy = 0, sxx = 0, sxy = 0;
                   for (int j = 0; j < 5; ++j) {
                       const size_t k = i - static_cast<size_t>(j);
                       // The second series' returns regressed on the first's.
                       const LD rx = (c[k] - c[k - 1]) / c[k - 1], ry = (y[k] - y[k - 1]) / y[k - 1];
                       sx += rx, sy += ry, sxx += rx * rx, sxy += rx * ry;
                   }
                   const LD den = 5 * sxx - sx * sx;
                   return den <= 0 ? 0 : (5 * sxy - sx * sy) / den;
               }), "BETA", 1e-8);
    expectNear(run("MEDIAN", bars, {{"timeperiod", 4}}), series(n, 3, [&](size_t i) {
                   // Copies bars i - 3 to i, since sorting must not disturb the series. With an
                   // even period the median is the mean of the two middle values.
                   std::vector<LD> w(c.begin() + static_cast<long>(i) - 3, c.begin() + static_cast<long>(i) + 1);
                   std::sort(w.begin(), w.end());
                   return (w[1] + w[2]) / 2;
               }), "MEDIAN");
}

// The moving median against a sorted copy of each window, odd and even
// periods, on closes with long flat runs (ties) and a window as long as the
// series; the values are exact (a tick or a half tick over the scale).
TEST(TaGroupValues, MedianIsTheMiddleOfEachSortedWindow) {
    Bars bars;
    std::mt19937_64 rng(7);
    int64_t c = 500;
    for (int i = 0; i < 600; ++i) {
        // The other bars step by -10 to 10 ticks, and a step of 0 adds a few more repeats to those
        // skipped here.
        if (rng() % 3 != 0) c += static_cast<int64_t>(rng() % 21) - 10;  // a third of the bars repeat
        bars.push(c, c + 1, c - 1, c, 1);
    }
    const auto x = bars.cols[BQ_TA_IN_X0];
    // Covers a period of 1, where the median is the price itself, neighbours of both parities such
    // as 16 and 17, and 600, which leaves a single full window on the last bar.
    for (int n : {1, 2, 3, 4, 5, 7, 16, 17, 50, 101, 600}) {
        const std::vector<double> got = run("MEDIAN", bars, {{"timeperiod", n}});
        ASSERT_EQ(got.size(), x.size());
        for (size_t i = 0; i < x.size(); ++i) {
            if (i + 1 < static_cast<size_t>(n)) {
                EXPECT_TRUE(std::isnan(got[i])) << n << " bar " << i;
                continue;
            }
            std::vector<int64_t> w(x.begin() + static_cast<long>(i + 1) - n, x.begin() + static_cast<long>(i) + 1);
            std::sort(w.begin(), w.end());
            const size_t m = static_cast<size_t>(n) / 2;
            // The two middle ticks are added as integers and divided once, so the only rounding is
            // that of one division. The sorted window 498, 500, 503, 510 gives 1003 / 200 = 5.015.
            // This is what allows the exact comparison below.
            const double want = n % 2 ? static_cast<double>(w[m]) / 100 : static_cast<double>(w[m - 1] + w[m]) / 200;
            ASSERT_EQ(got[i], want) << "period " << n << " bar " << i;
        }
    }
}

TEST(TaGroupValues, VolatilityFunctionsMatchTheirDefinitions) {
    const Bars bars = adversarial(200, 15);
    const auto c = col(bars, BQ_TA_IN_CLOSE);
    const size_t n = bars.size();
    const auto tr = trueRanges(bars);
    expectNear(run("TRANGE", bars), tr, "TRANGE");
    expectNear(run("HV", bars), series(n, 20, [&](size_t i) {
                   std::vector<LD> r;
                   // Twenty log returns need 21 closes, so bar 20 is the first. The variance
                   // divides by 19, the sample form, unlike VAR and STDDEV, which divide by the
                   // full count.
                   for (size_t j = i - 19; j <= i; ++j) r.push_back(std::log(c[j] / c[j - 1]));
                   LD mean = 0;
                   for (LD x : r) mean += x;
                   mean /= 20;
                   LD ss = 0;
                   for (LD x : r) ss += (x - mean) * (x - mean);
                   return std::sqrt(ss / 19) * std::sqrt(252.0L) * 100;
               }), "HV", 1e-9);
}

TEST(TaGroupValues, MathTransformsAndOperatorsMatchTheLibraryFunctions) {
    const Bars bars = adversarial(300, 16);
    const auto& r = bars.reals[BQ_TA_IN_REAL0];
    const size_t n = bars.size();
    // The lambdas take long double, so the standard overloads of that type are chosen and the
    // reference carries more precision where the platform's long double is wider than double.
    const std::vector<std::pair<const char*, LD (*)(LD)>> unary = {
        {"ACOS", [](LD x) { return std::acos(x); }}, {"ASIN", [](LD x) { return std::asin(x); }},
        {"ATAN", [](LD x) { return std::atan(x); }}, {"COS", [](LD x) { return std::cos(x); }},
        {"COSH", [](LD x) { return std::cosh(x); }}, {"EXP", [](LD x) { return std::exp(x); }},
        {"LN", [](LD x) { return std::log(x); }},    {"LOG10", [](LD x) { return std::log10(x); }},
        {"SIN", [](LD x) { return std::sin(x); }},   {"SINH", [](LD x) { return std::sinh(x); }},
        {"SQRT", [](LD x) { return std::sqrt(x); }}, {"TAN", [](LD x) { return std::tan(x); }},
        {"TANH", [](LD x) { return std::tanh(x); }}, {"CEIL", [](LD x) { return std::ceil(x); }},
        {"FLOOR", [](LD x) { return std::floor(x); }}};
    // The tolerance of 4e-16 is less than two double epsilons, so the library has to be nearly
    // exact. Where an argument lies outside a function's domain, as for ACOS beyond 1, the
    // reference is NaN and the library must return NaN too.
    for (const auto& [name, f] : unary)
        expectNear(run(name, bars), series(n, 0, [&](size_t i) { return f(r[i]); }), name, 4e-16);
    // Large and negative arguments of the periodic and exponential functions.
    Bars wide;
    // The prices are fillers; the argument under test overwrites the real value of the bar just
    // pushed.
    for (double v : {-40.0, -3.5, 0.0, 1e-9, 7.25, 100.0, 1234.5}) {
        wide.push(1, 1, 1, 1, 1);
        wide.reals[BQ_TA_IN_REAL0].back() = v;
    }
    for (const char* name : {"SIN", "COS", "EXP", "TANH", "ATAN"}) {
        const auto got = run(name, wide);
        for (size_t i = 0; i < got.size(); ++i) {
            const LD x = wide.reals[BQ_TA_IN_REAL0][i];
            const LD want = std::string(name) == "SIN"   ? std::sin(x)
                            : std::string(name) == "COS" ? std::cos(x)
                            : std::string(name) == "EXP" ? std::exp(x)
                            : std::string(name) == "TANH" ? std::tanh(x)
                                                          : std::atan(x);
            // The exponential of 1234.5 is beyond the range of double. The test is made after the
            // conversion, because a wider long double may still hold the value, and the infinities
            // are compared for equality since their difference would be NaN.
            if (std::isinf(static_cast<double>(want))) EXPECT_EQ(got[i], static_cast<double>(want)) << name;
            else
                EXPECT_NEAR(got[i], static_cast<double>(want),
                            1e-15 * std::max<double>(1, std::fabs(static_cast<double>(want))))
                    << name << "(" << static_cast<double>(x) << ")";
        }
    }
    const auto a = col(bars, BQ_TA_IN_X0), b = col(bars, BQ_TA_IN_X1);
    expectNear(run("ADD", bars), series(n, 0, [&](size_t i) { return a[i] + b[i]; }), "ADD");
    expectNear(run("SUB", bars), series(n, 0, [&](size_t i) { return a[i] - b[i]; }), "SUB");
    expectNear(run("MULT", bars), series(n, 0, [&](size_t i) { return a[i] * b[i]; }), "MULT");
    expectNear(run("DIV", bars), series(n, 0, [&](size_t i) { return a[i] / b[i]; }), "DIV");
    expectNear(run("SUM", bars), series(n, 29, [&](size_t i) { return windowSum(a, i, 30); }), "SUM");
    expectNear(run("MAX", bars), series(n, 29, [&](size_t i) { return windowMax(a, i, 30); }), "MAX");
    // Among equal lows: the oldest when the window is scanned (the first full
    // window, and when the low leaves it), else a new bar equal to the low.
    size_t low = 0;
    expectNear(run("MININDEX", bars), series(n, 29, [&](size_t i) {
                   // Relies on series calling in bar order, as low is kept between bars. If the
                   // lows at bars 5 and 10 tie and nothing as low follows, the first scan picks 5;
                   // bar 34 still holds it, and at bar 35 the check 5 + 29 < 35 forces a new scan,
                   // which picks 10.
                   if (i == 29 || low + 29 < i) {
                       low = i - 29;
                       for (size_t j = i - 29; j <= i; ++j)
                           if (a[j] < a[low]) low = j;
                   } else if (a[i] <= a[low]) {
                       low = i;
                   }
                   return static_cast<LD>(low);
               }), "MININDEX");
}

// Each pattern on a hand-built series: ten average candles (body 10, range 30,
// shadows 10) set the scale, then the pattern's candles.
TEST(TaGroupValues, CandlePatternsFollowTheirStandardDefinitions) {
    // One candle in ticks, in the order open, high, low, close that Bars::push takes.
    struct C {
        int64_t o, h, l, c;
    };
    // Ten lead-in candles fill a ten-candle average exactly when the first pattern candle arrives.
    // From the second pattern candle on, the earlier pattern candles enter that average as well,
    // which must be worked in when a new row is added.
    auto make = [](const std::vector<C>& pattern) {
        Bars b;
        for (int i = 0; i < 10; ++i) b.push(1000, 1020, 990, 1010, 1);
        for (const C& x : pattern) b.push(x.o, x.h, x.l, x.c, 1);
        return b;
    };
    // Rows that differ in one price mark the edge of a rule. For CDLPIERCING the first body runs
    // from 1060 to 1000 with its middle at 1030: a second close at 1045 passes it and counts, one
    // at 1020 does not.
    struct Case {
        const char* name;
        std::vector<C> candles;
        // Expected on the last candle: 100 or -100 for a match with its direction, 0 for no match.
        double want;
    };
    const std::vector<Case> table = {
        {"CDLDOJI", {{1000, 1015, 985, 1000}}, 100},
        {"CDLDOJI", {{1000, 1015, 985, 1010}}, 0},
        {"CDLDRAGONFLYDOJI", {{1000, 1000, 970, 1000}}, 100},
        {"CDLGRAVESTONEDOJI", {{1000, 1030, 1000, 1000}}, 100},
        {"CDLMARUBOZU", {{1000, 1040, 1000, 1040}}, 100},
        {"CDLMARUBOZU", {{1040, 1040, 1000, 1000}}, -100},
        {"CDLMARUBOZU", {{1000, 1050, 990, 1040}}, 0},
        {"CDLSPINNINGTOP", {{1000, 1020, 980, 1004}}, 100},
        {"CDLHAMMER", {{1010, 1020, 1000, 1000}, {990, 996, 960, 995}}, 100},
        {"CDLSHOOTINGSTAR", {{1000, 1040, 995, 1040}, {1045, 1080, 1044, 1049}}, -100},
        {"CDLHARAMI", {{1060, 1062, 998, 1000}, {1020, 1035, 1015, 1028}}, 100},
        {"CDLHARAMI", {{1000, 1062, 998, 1060}, {1040, 1045, 1025, 1032}}, -100},
        // The second body against the average of the ten bodies before it (nine
        // of 10 and the first candle's 60): 16 is not short, 15 is at most.
        {"CDLHARAMI", {{1060, 1062, 998, 1000}, {1020, 1040, 1015, 1036}}, 0},
        {"CDLHARAMI", {{1060, 1062, 998, 1000}, {1020, 1040, 1015, 1035}}, 100},
        {"CDLHARAMICROSS", {{1060, 1062, 998, 1000}, {1025, 1035, 1015, 1025}}, 100},
        {"CDLPIERCING", {{1060, 1062, 1000, 1000}, {990, 1050, 985, 1045}}, 100},
        {"CDLPIERCING", {{1060, 1062, 1000, 1000}, {990, 1050, 985, 1020}}, 0},
        {"CDLDARKCLOUDCOVER", {{1000, 1062, 998, 1060}, {1070, 1075, 1010, 1015}}, -100},
        {"CDLMORNINGSTAR", {{1060, 1062, 1000, 1000}, {985, 990, 975, 980}, {990, 1050, 988, 1045}}, 100},
        {"CDLEVENINGSTAR", {{1000, 1062, 998, 1060}, {1070, 1080, 1068, 1075}, {1065, 1066, 1005, 1010}}, -100},
        {"CDLMORNINGDOJISTAR", {{1060, 1062, 1000, 1000}, {985, 990, 975, 985}, {990, 1050, 988, 1045}}, 100},
        {"CDL3WHITESOLDIERS", {{1000, 1031, 998, 1030}, {1020, 1061, 1018, 1060}, {1050, 1091, 1048, 1090}}, 100},
        {"CDL3BLACKCROWS", {{1080, 1095, 1079, 1094}, {1090, 1092, 1059, 1060}, {1070, 1072, 1029, 1030}, {1040, 1042, 999, 1000}}, -100},
        {"CDL3INSIDE", {{1060, 1062, 998, 1000}, {1020, 1035, 1015, 1028}, {1030, 1075, 1028, 1070}}, 100},
        {"CDL3OUTSIDE", {{1020, 1022, 1008, 1010}, {1005, 1032, 1003, 1030}, {1030, 1045, 1028, 1040}}, 100},
        {"CDLKICKING", {{1040, 1040, 1000, 1000}, {1050, 1090, 1050, 1090}}, 100},
        {"CDLHOMINGPIGEON", {{1060, 1062, 998, 1000}, {1030, 1035, 1018, 1022}}, 100},
        {"CDLCOUNTERATTACK", {{1060, 1062, 998, 1000}, {950, 1002, 948, 1000}}, 100},
        {"CDLABANDONEDBABY", {{1060, 1062, 1000, 1000}, {980, 985, 975, 980}, {990, 1050, 988, 1045}}, 100},
        {"CDL3LINESTRIKE",
         {{1000, 1021, 999, 1020}, {1010, 1041, 1009, 1040}, {1030, 1061, 1029, 1060}, {1065, 1066, 990, 995}},
         100},
        {"CDLRISEFALL3METHODS",
         {{1000, 1062, 998, 1060}, {1055, 1056, 1048, 1050}, {1050, 1051, 1042, 1045}, {1045, 1046, 1038, 1040},
          {1041, 1081, 1038, 1080}},
         100},
        {"CDLENGULFING", {{1020, 1022, 1008, 1010}, {1005, 1032, 1003, 1030}}, 100},
        {"CDLHIKKAKE", {{1000, 1040, 980, 1020}, {1010, 1030, 990, 1015}, {1005, 1025, 985, 990}}, 100},
        {"CDLHIKKAKE", {{1000, 1040, 980, 1020}, {1010, 1030, 990, 1015}, {1015, 1035, 995, 1030}}, -100},
        {"CDLADVANCEBLOCK", {{1000, 1042, 998, 1040}, {1030, 1062, 1028, 1060}, {1055, 1090, 1053, 1070}}, -100},
        {"CDLUNIQUE3RIVER", {{1060, 1062, 1000, 1000}, {1030, 1032, 980, 1010}, {1000, 1006, 998, 1005}}, 100},
        {"CDLBREAKAWAY",
         {{1100, 1102, 1040, 1040}, {1030, 1032, 1018, 1020}, {1020, 1025, 1005, 1010}, {1010, 1015, 995, 1000},
          {1000, 1036, 998, 1035}},
         100},
        {"CDLLADDERBOTTOM",
         {{1100, 1102, 1079, 1080}, {1085, 1086, 1059, 1060}, {1065, 1066, 1039, 1040}, {1045, 1070, 1039, 1040},
          {1050, 1080, 1049, 1078}},
         100},
    };
    for (const Case& c : table) {
        const Bars b = make(c.candles);
        const auto out = run(c.name, b);
        // run returns an empty vector on failure, and back() on an empty vector is undefined, so
        // this has to stop the test first.
        ASSERT_FALSE(out.empty()) << c.name;
        EXPECT_EQ(out.back(), c.want) << c.name << " with " << c.candles.size() << " candles";
    }
}

TEST(TaGroupValues, CycleMeasuresFindAKnownCycle) {
    // A sine wave of 20 bars, 1% around 100.00: the dominant period comes out near
    // 20, the market is in cycle mode and the trend line sits at the centre.
    Bars wave;
    for (int i = 0; i < 400; ++i) {
        const auto c = static_cast<int64_t>(std::llround(10000 + 100 * std::sin(2 * 3.14159265358979323846 * i / 20)));
        wave.push(c, c, c, c, 1);
    }
    const auto period = run("HT_DCPERIOD", wave);
    const auto trend = run("HT_TRENDLINE", wave);
    const auto mode = run("HT_TRENDMODE", wave);
    int cycleBars = 0;
    // The first 300 bars are left for the measures to settle; the 100 checked bars hold five full
    // cycles of 20.
    for (size_t i = 300; i < 400; ++i) {
        EXPECT_NEAR(period[i], 20.0, 1.5) << i;
        EXPECT_NEAR(trend[i], 100.0, 1.0) << i;
        // A mode of 0 means cycle and 1 means trend. More than 80 of the 100 bars must be in cycle
        // mode, which leaves room for short lapses.
        cycleBars += mode[i] == 0;
    }
    EXPECT_GT(cycleBars, 80);
    // The sine wave and its lead are the sines of the phase and of the phase 45 degrees on.
    const auto phase = run("HT_DCPHASE", wave), sine = run("HT_SINE", wave, {}, 0), lead = run("HT_SINE", wave, {}, 1);
    // Bar 63 must already have a value in all three lines, because NaN fails EXPECT_NEAR.
    for (size_t i = 63; i < 400; ++i) {
        // The phase is reported in degrees. The sines are recomputed from the library's own phase,
        // so this checks that the outputs agree with each other and not that the phase itself is
        // right.
        const long double rad = static_cast<long double>(phase[i]) * 3.14159265358979323846L / 180;
        EXPECT_NEAR(sine[i], static_cast<double>(std::sin(rad)), 1e-14) << i;
        EXPECT_NEAR(lead[i], static_cast<double>(std::sin(rad + 3.14159265358979323846L / 4)), 1e-14) << i;
    }
    // A steady climb is a trend.
    Bars ramp;
    // Each bar is 40 ticks higher than the last with no swing back, so the final 50 bars must
    // report trend mode.
    for (int i = 0; i < 300; ++i) ramp.push(10000 + 40 * i, 10000 + 40 * i, 10000 + 40 * i, 10000 + 40 * i, 1);
    const auto rampMode = run("HT_TRENDMODE", ramp);
    for (size_t i = 250; i < 300; ++i) EXPECT_EQ(rampMode[i], 1.0) << i;
    // A constant: no quadrature, the trend line is the price.
    const Bars flat = closes(std::vector<int64_t>(120, 4242));
    // Output 1 of the phasor is the quadrature part. It must be exactly zero on a constant, while
    // the trend line may differ from 42.42 by rounding.
    const auto q = run("HT_PHASOR", flat, {}, 1);
    const auto t = run("HT_TRENDLINE", flat);
    EXPECT_EQ(q.back(), 0.0);
    EXPECT_NEAR(t.back(), 42.42, 1e-13);
}

TEST(TaGroupValues, QuantOptionsAndRemainingIndicatorsMatchTheirDefinitions) {
    const Bars bars = adversarial(300, 17);
    const auto h = col(bars, BQ_TA_IN_HIGH), l = col(bars, BQ_TA_IN_LOW), c = col(bars, BQ_TA_IN_CLOSE),
               v = col(bars, BQ_TA_IN_VOLUME, 1);
    const auto& iv = bars.reals[BQ_TA_IN_REAL0];
    const size_t n = bars.size();
    // A long double copy, so that the window helpers can be used on the volatility series.
    std::vector<LD> ivl(iv.begin(), iv.end());
    expectNear(run("IVRANK", bars, {{"timeperiod", 30}}), series(n, 29, [&](size_t i) {
                   const LD hi = windowMax(ivl, i, 30), lo = windowMin(ivl, i, 30);
                   return hi == lo ? 0 : 100 * (ivl[i] - lo) / (hi - lo);
               }), "IVRANK");
    // The current bar is not compared with itself, so the count is over the 29 earlier bars and
    // the divisor is 29, not 30. The largest value in a window can therefore reach exactly 100.
    expectNear(run("IVPCT", bars, {{"timeperiod", 30}}), series(n, 29, [&](size_t i) {
                   int below = 0;
                   for (size_t j = i - 29; j < i; ++j) below += ivl[j] < ivl[i];
                   return 100.0L * below / 29;
               }), "IVPCT");
    expectNear(run("LOGRET", bars), series(n, 1, [&](size_t i) { return std::log(c[i] / c[i - 1]); }), "LOGRET", 1e-9);
    expectNear(run("ZSCORE", bars), series(n, 19, [&](size_t i) {
                   const LD mean = windowSum(c, i, 20) / 20;
                   LD ss = 0;
                   for (int j = 0; j < 20; ++j) ss += (c[i - static_cast<size_t>(j)] - mean) * (c[i - static_cast<size_t>(j)] - mean);
                   return ss == 0 ? 0 : (c[i] - mean) / std::sqrt(ss / 20);
               }), "ZSCORE", 1e-9);
    // Carried from bar to bar across the whole series, which depends on series calling in
    // ascending order. Bar 0 sets the peak to its own close and gives 0.
    LD peak = 0;
    expectNear(run("DRAWDOWN", bars), series(n, 0, [&](size_t i) {
                   peak = std::max(peak, c[i]);
                   return 100 * (c[i] - peak) / peak;
               }), "DRAWDOWN");
    // Compares the volume with the mean of the 20 bars before it. The window ends at i - 1, so the
    // current bar does not dilute its own reading, and the first value moves to bar 20.
    expectNear(run("RVOL", bars), series(n, 20, [&](size_t i) {
                   const LD avg = windowSum(v, i - 1, 20) / 20;
                   return avg == 0 ? 0 : v[i] / avg;
               }), "RVOL");
    // Fast stochastic with an SMA of %K.
    const auto k = series(n, 4, [&](size_t i) {
        const LD hh = windowMax(h, i, 5), ll = windowMin(l, i, 5);
        return hh == ll ? 0 : 100 * (c[i] - ll) / (hh - ll);
    });
    // The fast line could be reported from bar 4, but it is held back until bar 6, when its 3-bar
    // mean exists, so that both outputs begin together.
    expectNear(run("STOCHF", bars), series(n, 6, [&](size_t i) { return k[i]; }), "STOCHF k");
    expectNear(run("STOCHF", bars, {}, 1), series(n, 6, [&](size_t i) { return windowSum(k, i, 3) / 3; }), "STOCHF d",
               1e-10);
    // The 20-bar mean ends 11 bars back, so the first value needs 11 + 19 = 30 earlier bars.
    expectNear(run("DPO", bars), series(n, 30, [&](size_t i) { return c[i] - windowSum(c, i - 11, 20) / 20; }), "DPO");
    expectNear(run("VORTEX", bars), series(n, 14, [&](size_t i) {
                   // Output 0 is the plus line: distances from each high to the previous low, over
                   // the true range of the same 14 bars.
                   LD vp = 0, tr = 0;
                   for (size_t j = i - 13; j <= i; ++j) {
                       vp += std::fabs(h[j] - l[j - 1]);
                       tr += std::max({h[j] - l[j], std::fabs(h[j] - c[j - 1]), std::fabs(l[j] - c[j - 1])});
                   }
                   return tr == 0 ? 0 : vp / tr;
               }), "VORTEX");
    // Places the close within bands two deviations either side of the mean: 0 is the lower band, 1
    // the upper. When the bands collapse onto the mean the result is 0.5, the middle, and not 0.
    expectNear(run("PERCENTB", bars), series(n, 19, [&](size_t i) {
                   const LD mean = windowSum(c, i, 20) / 20;
                   LD ss = 0;
                   for (int j = 0; j < 20; ++j) ss += (c[i - static_cast<size_t>(j)] - mean) * (c[i - static_cast<size_t>(j)] - mean);
                   const LD sd = std::sqrt(ss / 20);
                   return sd == 0 ? 0.5L : (c[i] - (mean - 2 * sd)) / (4 * sd);
               }), "PERCENTB", 1e-10);
    // The distance between the same two bands over the mean, as a plain ratio and not a
    // percentage.
    expectNear(run("BBW", bars), series(n, 19, [&](size_t i) {
                   const LD mean = windowSum(c, i, 20) / 20;
                   LD ss = 0;
                   for (int j = 0; j < 20; ++j) ss += (c[i - static_cast<size_t>(j)] - mean) * (c[i - static_cast<size_t>(j)] - mean);
                   return 4 * std::sqrt(ss / 20) / mean;
               }), "BBW", 1e-10);
    // Hull: WMA(sqrt n) of 2 WMA(n/2) - WMA(n), n = 16.
    auto wma = [](const std::vector<LD>& x, size_t i, int m) {
        // The newest value has weight m and the oldest weight 1, and the divisor is the sum of the
        // weights, 36 for m = 8.
        LD s = 0;
        for (int j = 0; j < m; ++j) s += x[i - static_cast<size_t>(j)] * (m - j);
        return s / (m * (m + 1) / 2.0L);
    };
    std::vector<LD> raw(n, NaN);
    // The longer average of 16 sets the first value at bar 15; the final average over 4 of these
    // then starts at bar 18.
    for (size_t i = 15; i < n; ++i) raw[i] = 2 * wma(c, i, 8) - wma(c, i, 16);
    expectNear(run("HMA", bars, {{"timeperiod", 16}}), series(n, 18, [&](size_t i) { return wma(raw, i, 4); }), "HMA",
               1e-10);
}

TEST(TaGroupValues, AMissingVolatilityLeavesItsWindowsWithoutAValue) {
    Bars b;
    // Bar 3 is the gap. The values around it are chosen so that the newest is the highest at bars
    // 2 and 6 and the lowest at bar 7.
    const std::vector<double> iv = {0.20, 0.25, 0.30, NAN, 0.22, 0.28, 0.35, 0.21};
    for (double v : iv) {
        b.push(100, 100, 100, 100, 1);
        b.reals[BQ_TA_IN_REAL0].back() = v;
    }
    const auto rank = run("IVRANK", b, {{"timeperiod", 3}});
    // Windows of three that hold bar 3 (bars 3 to 5) have no value; bar 6 ranks 0.35 among 0.22, 0.28, 0.35.
    for (size_t i : {0, 1, 3, 4, 5}) EXPECT_TRUE(std::isnan(rank[i])) << i;
    EXPECT_DOUBLE_EQ(rank[2], 100.0);
    EXPECT_DOUBLE_EQ(rank[6], 100.0);
    EXPECT_NEAR(rank[7], 0.0, 1e-15);
    // A function without a window loses the one bar and is back at bar 4, whereas a window of
    // three does not recover until bar 6.
    const auto sine = run("SIN", b);
    EXPECT_TRUE(std::isnan(sine[3]));
    EXPECT_NEAR(sine[4], std::sin(0.22), 1e-16);
}

// The Connors rank over short windows and windows of many blocks: prices of a few ticks, so
// that changes tie often, also as different fractions of one value (1/50 and
// 2/100), with flat runs and a zero price; the rank counted by the
// definition (exact cross products) against the function, whose RSIs are
// those of RSI over the closes and over the streak.
TEST(TaGroupValues, ConnorsRankCountsEarlierChangesBelowAcrossLargeWindows) {
    std::mt19937_64 rng(23);
    std::vector<int64_t> c;
    int64_t x = 50;
    for (size_t i = 0; i < 9000; ++i) {
        // Phases of 700 bars take turns: 0 and 2 walk by up to two ticks and stop at zero, 1
        // repeats the last price, and 3 swings between about 50 and about 100.
        const size_t phase = (i / 700) % 4;
        if (phase == 3) x = (i % 2 ? 100 : 50) + static_cast<int64_t>(rng() % 3);  // 50 and 100 apart
        else if (phase != 1) x = std::max<int64_t>(0, x + static_cast<int64_t>(rng() % 5) - 2);  // 1: flat
        c.push_back(x);
    }
    // Changes whose double quotients lie closer than their rounding but differ
    // exactly (1/p against 2/(2p + 1), p = 10^15), and repeat exactly.
    const int64_t p = 1000000000000000;
    // Gives the changes 1 / p and 2 / (2p + 1). The second is the smaller, since 2 * p < 1 * (2p +
    // 1), and the repetitions add exact ties, which must not count as below.
    for (int k = 0; k < 150; ++k) {
        for (const int64_t v : {p, p + 1, 2 * p + 1, 2 * p + 3}) c.push_back(v);
    }
    // Changes of one tick near 2^60, each up a little above all before it
    // (down two, up one), whose nearest doubles are all one; and steps of
    // about 2^20 ticks near 2^62, where the quotient of the rounded doubles
    // is a unit of the last place from the nearest double of the fraction.
    int64_t y = int64_t{1} << 60;
    for (int k = 0; k < 1200; ++k) c.push_back(y += k % 2 ? 1 : -2);
    y = int64_t{1} << 62;
    for (int k = 0; k < 1500; ++k)
        c.push_back(y += ((k % 3 == 0) ? -1 : 1) * ((int64_t{1} << 20) + static_cast<int64_t>(rng() % 2048)));
    // Pairs of changes a / p and (a + 1) / q with q about p (a + 1) / a,
    // near 2^61: apart by about a unit of the last place, where the quotient
    // of the rounded doubles orders some pairs the wrong way round.
    const int64_t a = (int64_t{1} << 20) + 12345;
    for (int k = 0; k < 400; ++k) {
        const int64_t from = (int64_t{1} << 61) + k * (int64_t{1} << 33) + static_cast<int64_t>(rng() % (1 << 20));
        // The product of a value near 2^61 and one above 2^20 needs more than 80 bits, so it is
        // formed in 128-bit integers and brought back after the division.
        const int64_t to = static_cast<int64_t>(static_cast<__int128>(from) * (a + 1) / a) +
                           static_cast<int64_t>(rng() % 512) - 256;
        for (const int64_t v : {from, from + a, to, to + a + 1}) c.push_back(v);
    }
    const Bars bars = closes(c);
    const size_t n = c.size();
    // The streak lengths are passed to RSI as if they were prices. Their scale does not matter,
    // because RSI is a ratio of gains to gains plus losses.
    const std::vector<int64_t> streak = streaks(c);
    const auto r1 = run("RSI", bars, {{"timeperiod", 3}}), r2 = run("RSI", closes(streak), {{"timeperiod", 2}});
    // Change j as num / den with den > 0 (a zero price counts as one).
    auto below = [&](size_t j, size_t i) {
        // Both denominators are positive, so cross multiplying keeps the direction of the
        // comparison. The factors stay around 2^62 at most, and their products fit in 128 bits
        // with no rounding.
        const __int128 nj = c[j] - c[j - 1], dj = c[j - 1] == 0 ? 1 : c[j - 1];
        const __int128 ni = c[i] - c[i - 1], di = c[i - 1] == 0 ? 1 : c[i - 1];
        return nj * di < ni * dj;
    };
    // Short windows are counted in one pass, long ones (from 257) in sorted blocks.
    for (const int period : {1, 2, 7, 130, 255, 256, 257, 1000, 4000}) {
        const int fn = findFunction("CRSI");
        const auto p = params(fn, {{"rankperiod", period}});
        // The batch and the stream run must agree to the bit, and the batch result is then held to
        // the definition.
        const Result b = batch(fn, bars, p), s = stream(fn, bars, p);
        ASSERT_EQ(b.code, 0) << bq_last_error();
        ASSERT_EQ(s.code, 0) << bq_last_error();
        const size_t m = static_cast<size_t>(period);
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(bits(b.out[0][i]), bits(s.out[0][i])) << "period " << period << " bar " << i;
            // The rank needs period earlier changes, the first of them at bar 1, so it begins at
            // period + 1. For periods 1 and 2 the limit of 3 applies or coincides, as RSI over 3
            // has no value before bar 3.
            if (i < std::max<size_t>(3, m + 1)) {
                EXPECT_TRUE(std::isnan(b.out[0][i])) << "period " << period << " bar " << i;
                continue;
            }
            int count = 0;
            for (size_t j = i - m; j < i; ++j) count += below(j, i);
            // The tolerance is far smaller than one miscounted change: even at a period of 4000 a
            // single error shifts the result by 100 / 4000 / 3, about 0.008.
            const double want = (r1[i] + r2[i] + 100.0 * count / period) / 3.0;
            ASSERT_NEAR(b.out[0][i], want, 1e-9) << "period " << period << " bar " << i;
        }
    }
}

TEST(TaGroupValues, CompositeIndicatorsMatchTheirDefinitions) {
    const Bars bars = adversarial(400, 19);
    const auto h = col(bars, BQ_TA_IN_HIGH), l = col(bars, BQ_TA_IN_LOW), c = col(bars, BQ_TA_IN_CLOSE),
               v = col(bars, BQ_TA_IN_VOLUME, 1);
    const auto& ct = bars.cols[BQ_TA_IN_CLOSE];
    const size_t n = bars.size();
    // Connors RSI: RSI(3) of closes, RSI(2) of the streak, percent rank of the change over 100.
    auto rsiOf = [&](const std::vector<LD>& x, int m) {
        // Rebuilds RSI from separately smoothed gains and losses instead of calling the library,
        // so this check of CRSI stands apart from the library's own RSI. No movement at all gives
        // 0.
        std::vector<LD> g(n, NaN), d(n, NaN);
        for (size_t i = 1; i < n; ++i) {
            g[i] = std::max<LD>(0, x[i] - x[i - 1]);
            d[i] = std::max<LD>(0, x[i - 1] - x[i]);
        }
        const auto sg = wilder(g, 1, m), sd = wilder(d, 1, m);
        return series(n, static_cast<size_t>(m), [=](size_t i) {
            return sg[i] + sd[i] == 0 ? 0 : 100 * sg[i] / (sg[i] + sd[i]);
        });
    };
    // Counts consecutive rises as positive and falls as negative. After -3 a rise gives max(-3, 0)
    // + 1 = 1, so a turn restarts the count, and an unchanged close sets it to 0. Ticks are
    // compared, which makes equality exact.
    std::vector<LD> streak(n, 0);
    for (size_t i = 1; i < n; ++i)
        streak[i] = ct[i] > ct[i - 1] ? std::max<LD>(streak[i - 1], 0) + 1
                    : ct[i] < ct[i - 1] ? std::min<LD>(streak[i - 1], 0) - 1
                                         : 0;
    const auto r1 = rsiOf(c, 3), r2 = rsiOf(streak, 2);
    expectNear(run("CRSI", bars), series(n, 101, [&](size_t i) {
                   auto roc = [&](size_t j) { return static_cast<LD>(ct[j] - ct[j - 1]) / static_cast<LD>(ct[j - 1]); };
                   // Among 100 earlier changes the count is already a percentage, so it is added
                   // to the two RSIs as it stands.
                   int below = 0;
                   for (size_t j = i - 100; j < i; ++j) below += roc(j) < roc(i);
                   return (r1[i] + r2[i] + below) / 3;
               }), "CRSI", 1e-10);
    // True strength index.
    std::vector<LD> m(n, NaN), am(n, NaN);
    // Signed and absolute changes go through the same two averages of 25 and 13. The first average
    // starts at bar 25 and the second at bar 37, and the quotient lies between -100 and 100.
    for (size_t i = 1; i < n; ++i) m[i] = c[i] - c[i - 1], am[i] = std::fabs(m[i]);
    const auto num = emaRef(emaRef(m, 1, 25), 25, 13), den = emaRef(emaRef(am, 1, 25), 25, 13);
    expectNear(run("TSI", bars), series(n, 37, [&](size_t i) { return den[i] == 0 ? 0 : 100 * num[i] / den[i]; }),
               "TSI", 1e-9);
    // Ulcer index over 14 bars.
    std::vector<LD> dd(n, NaN);
    // Each drawdown is measured from the peak of its own 14 bars and begins at bar 13. The root
    // mean square takes 14 of these, so the index begins at bar 26.
    for (size_t i = 13; i < n; ++i) {
        const LD peak = windowMax(c, i, 14);
        dd[i] = 100 * (c[i] - peak) / peak;
    }
    expectNear(run("ULCER", bars), series(n, 26, [&](size_t i) {
                   LD s = 0;
                   for (int j = 0; j < 14; ++j) s += dd[i - static_cast<size_t>(j)] * dd[i - static_cast<size_t>(j)];
                   return std::sqrt(s / 14);
               }), "ULCER", 1e-10);
    // Mass index.
    std::vector<LD> range(n);
    for (size_t i = 0; i < n; ++i) range[i] = h[i] - l[i];
    // The second average runs over the first from bar 8 and begins at bar 16. The sum of 25 ratios
    // then starts at bar 40. A second average of zero counts as a ratio of 1.
    const auto e1 = emaRef(range, 0, 9), e2 = emaRef(e1, 8, 9);
    std::vector<LD> ratioSeries(n, NaN);
    for (size_t i = 16; i < n; ++i) ratioSeries[i] = e2[i] == 0 ? 1 : e1[i] / e2[i];
    expectNear(run("MASSI", bars), series(n, 40, [&](size_t i) { return windowSum(ratioSeries, i, 25); }), "MASSI",
               1e-10);
    // Zero-lag EMA and Wilder's smoothed average.
    std::vector<LD> zl(n, NaN);
    // The lag is (19 - 1) / 2 = 9 bars. Adding the change over that lag to the close gives a
    // series that starts at bar 9, so its average starts at bar 27.
    for (size_t i = 9; i < n; ++i) zl[i] = 2 * c[i] - c[i - 9];
    expectNear(run("ZLEMA", bars, {{"timeperiod", 19}}), emaRef(zl, 9, 19), "ZLEMA", 1e-10);
    expectNear(run("SMMA", bars), wilder(c, 0, 14), "SMMA");
    // Elder's force index.
    std::vector<LD> force(n, NaN);
    // Price change times volume exists from bar 1, so the 13-bar average begins at bar 13.
    for (size_t i = 1; i < n; ++i) force[i] = (c[i] - c[i - 1]) * v[i];
    expectNear(run("EFI", bars), emaRef(force, 1, 13), "EFI", 1e-10);
    // Acceleration bands.
    std::vector<LD> up(n), dn(n);
    for (size_t i = 0; i < n; ++i) {
        // Widens each bar by four times its range over high plus low before averaging. A high of
        // 102 and a low of 98 give f = 0.08 and the bounds 110.16 and 90.16.
        const LD f = 4 * (h[i] - l[i]) / (h[i] + l[i]);
        up[i] = h[i] * (1 + f);
        dn[i] = l[i] * (1 - f);
    }
    expectNear(run("ACCBANDS", bars, {}, 0), series(n, 19, [&](size_t i) { return windowSum(up, i, 20) / 20; }),
               "ACCBANDS upper");
    expectNear(run("ACCBANDS", bars, {}, 2), series(n, 19, [&](size_t i) { return windowSum(dn, i, 20) / 20; }),
               "ACCBANDS lower");
    // Chande and Kroll stops.
    const auto atr = wilder(trueRanges(bars), 1, 10);
    std::vector<LD> first(n, NaN), firstLow(n, NaN);
    // The preliminary stops lie one average true range inside the 10-bar extremes and begin at bar
    // 10, where that average starts. The extreme over 9 of them gives the final stops from bar 18.
    for (size_t i = 10; i < n; ++i) {
        first[i] = windowMax(h, i, 10) - atr[i];
        firstLow[i] = windowMin(l, i, 10) + atr[i];
    }
    expectNear(run("CKSP", bars, {}, 0), series(n, 18, [&](size_t i) { return windowMax(first, i, 9); }), "CKSP high");
    expectNear(run("CKSP", bars, {}, 1), series(n, 18, [&](size_t i) { return windowMin(firstLow, i, 9); }), "CKSP low");
}

TEST(TaGroupValues, SwingLinesTurnWhereTheyShould) {
    // Up 10%, down 10%, up again: zig zag at 5% follows the extreme and turns
    // twice; supertrend flips with the trend; SAREXT is negative while short.
    Bars b;
    // Closes climb from 10000 to 11000 at bar 20, fall to 9900 at bar 40 and rise to 11100 at bar
    // 60. Highs and lows lie 5 ticks to either side, so the turning points are 110.05 and 98.95.
    std::vector<int64_t> path;
    for (int i = 0; i <= 20; ++i) path.push_back(10000 + 50 * i);
    for (int i = 1; i <= 20; ++i) path.push_back(11000 - 55 * i);
    for (int i = 1; i <= 20; ++i) path.push_back(9900 + 60 * i);
    for (int64_t p : path) b.push(p, p + 5, p - 5, p, 1);
    // Output 0 follows the extreme of the running leg, 1 is the direction and 2 the last confirmed
    // turning point. At bar 40 the line is therefore at the new low, while the pivot still holds
    // the high of bar 20.
    const auto zz = run("ZIGZAG", b, {}, 0), dir = run("ZIGZAG", b, {}, 1), pivot = run("ZIGZAG", b, {}, 2);
    EXPECT_EQ(dir[20], 1.0);
    EXPECT_DOUBLE_EQ(zz[20], 110.05);
    EXPECT_EQ(dir[40], -1.0);
    EXPECT_DOUBLE_EQ(pivot[40], 110.05);
    EXPECT_DOUBLE_EQ(zz[40], 98.95);
    EXPECT_EQ(dir[60], 1.0);
    EXPECT_DOUBLE_EQ(pivot[60], 98.95);
    // Two changes of direction in the whole path mean that no small step is taken for a turn. A
    // NaN direction would count as a change too, so the direction has to be set from bar 0.
    int turns = 0;
    for (size_t i = 1; i < dir.size(); ++i) turns += dir[i] != dir[i - 1];
    EXPECT_EQ(turns, 2);
    const auto st = run("SUPERTREND", b, {}, 1);
    EXPECT_EQ(st[20], 1.0);
    EXPECT_EQ(st[40], -1.0);
    EXPECT_EQ(st[60], 1.0);
    // The sign carries the side: the stop is reported as positive while long and negative while
    // short.
    const auto sar = run("SAREXT", b);
    EXPECT_GT(sar[20], 0.0);
    EXPECT_LT(sar[40], 0.0);
    EXPECT_GT(sar[60], 0.0);
}
