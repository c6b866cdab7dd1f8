// Candle patterns: the edges of the candle settings, candles that must and
// must not make each pattern, the engulfing colour rule, the hikkake
// confirmations, the penetration as a decimal, and that every pattern reads
// only its look-back window, the same bits in stream and batch.
#include "ta_test_util.h"

#include <gtest/gtest.h>

#include <random>

using namespace tatest;

namespace {

struct C {
    int64_t o, h, l, c;
};

// Ten average candles set the scale: body 10, range 30, both shadows 10. A
// candle right after them is judged against: long body > 10, short < 10, doji
// body <= 3, very short shadow < 3, short shadow < 10, near <= 6, equal <= 1.5,
// far > 18.
Bars withBackground(const std::vector<C>& candles, int background = 10) {
    Bars b;
    for (int i = 0; i < background; ++i) b.push(1000, 1020, 990, 1010, 1);
    for (const C& x : candles) b.push(x.o, x.h, x.l, x.c, 1);
    return b;
}

Bars fromCandles(const std::vector<C>& candles) { return withBackground(candles, 0); }

std::vector<double> batchOf(const char* name, const Bars& bars, std::vector<std::pair<std::string, double>> p = {}) {
    const int fn = findFunction(name);
    EXPECT_GE(fn, 0) << name;
    if (fn < 0) return {};
    const Result r = batch(fn, bars, params(fn, p));
    EXPECT_EQ(r.code, 0) << name << ": " << bq_last_error();
    return r.code == 0 ? r.out[0] : std::vector<double>{};
}

// The batch values, checked bit for bit against the stream on the way.
std::vector<double> run(const char* name, const Bars& bars, std::vector<std::pair<std::string, double>> p = {}) {
    const std::vector<double> got = batchOf(name, bars, p);
    const int fn = findFunction(name);
    const Result s = stream(fn, bars, params(fn, p));
    EXPECT_EQ(s.code, 0) << name;
    if (s.code == 0) {
        EXPECT_EQ(s.out[0].size(), got.size()) << name;
        for (size_t i = 0; i < got.size() && i < s.out[0].size(); ++i)
            EXPECT_EQ(bits(s.out[0][i]), bits(got[i])) << name << " bar " << i;
    }
    return got;
}

std::vector<std::string> patternNames() {
    std::vector<std::string> names;
    for (int i = 0; i < bq_ta_count(); ++i)
        if (std::string(infoOf(i).group) == "Pattern Recognition") names.push_back(infoOf(i).name);
    return names;
}

// Small candles around a random walk, with dojis, opening gaps, bars opening at
// the close before and flat runs: most patterns fire somewhere in it.
Bars candleRich(size_t n, uint32_t seed) {
    std::mt19937_64 rng(seed);
    auto uniform = [&](int lo, int hi) { return lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(hi - lo + 1)); };
    Bars b;
    int64_t c = 10000;
    for (size_t i = 0; i < n; ++i) {
        const int64_t kind = uniform(0, 99);
        if (kind < 4) {  // flat
            b.push(c, c, c, c, 1);
            continue;
        }
        int64_t o = kind < 16 ? c + uniform(-80, 80) : kind < 30 ? c : c + uniform(-3, 3);
        o = std::max<int64_t>(100, o);
        c = std::max<int64_t>(100, kind >= 90 ? o : o + uniform(-30, 30));
        const int64_t h = std::max(o, c) + (uniform(0, 6) == 0 ? 0 : uniform(0, 20));
        const int64_t l = std::max<int64_t>(1, std::min(o, c) - (uniform(0, 6) == 0 ? 0 : uniform(0, 20)));
        b.push(o, h, l, c, 1);
    }
    return b;
}

}  // namespace

// Each case: the candles after the background, and the last bar's value.
TEST(TaPatterns, CandlesThatMustAndMustNotMakeEachPattern) {
    struct Case {
        const char* name;
        std::vector<C> candles;
        double want;
        const char* why;
    };
    const std::vector<Case> table = {
        {"CDLDOJI", {{1000, 1015, 985, 1003}}, 100, "body 3: a tenth of the average range"},
        {"CDLDOJI", {{1000, 1015, 985, 1004}}, 0, "body 4"},
        {"CDLDRAGONFLYDOJI", {{1000, 1001, 996, 1000}}, 100, "lower shadow 4 is not very short"},
        {"CDLDRAGONFLYDOJI", {{1000, 1001, 997, 1000}}, 0, "lower shadow 3 is very short's edge, not beyond"},
        {"CDLDRAGONFLYDOJI", {{1000, 1003, 980, 1000}}, 0, "upper shadow 3 is not very short"},
        {"CDLGRAVESTONEDOJI", {{1000, 1004, 999, 1000}}, 100, "upper shadow 4"},
        {"CDLGRAVESTONEDOJI", {{1000, 1003, 999, 1000}}, 0, "upper shadow 3"},
        {"CDLLONGLEGGEDDOJI", {{1000, 1001, 980, 1000}}, 100, "one long shadow is enough"},
        {"CDLLONGLEGGEDDOJI", {{1000, 1002, 1000, 1002}}, 0, "no shadow longer than the body"},
        {"CDLTAKURI", {{1000, 1003, 990, 1001}}, 100, "upper 2, lower 10 > twice the body"},
        {"CDLTAKURI", {{1000, 1004, 990, 1001}}, 0, "upper 3 is not very short"},
        {"CDLRICKSHAWMAN", {{1000, 1015, 985, 1001}}, 100, "body at the middle"},
        {"CDLRICKSHAWMAN", {{1000, 1024, 990, 1001}}, 100, "top 1001 exactly near (6) below the middle 1007"},
        {"CDLRICKSHAWMAN", {{1000, 1025, 990, 1001}}, 0, "the middle 1007.5 is more than near above the top"},
        {"CDLMARUBOZU", {{1000, 1011, 1000, 1011}}, 100, "body 11 > 10"},
        {"CDLMARUBOZU", {{1011, 1011, 1000, 1000}}, -100, "black"},
        {"CDLMARUBOZU", {{1000, 1010, 1000, 1010}}, 0, "body 10 is not longer than the average"},
        {"CDLLONGLINE", {{1000, 1020, 991, 1011}}, 100, "shadows 9 < 10"},
        {"CDLLONGLINE", {{1000, 1021, 991, 1011}}, 0, "upper shadow 10"},
        {"CDLSHORTLINE", {{1000, 1018, 991, 1009}}, 100, "body 9, shadows 9"},
        {"CDLSPINNINGTOP", {{1000, 1019, 990, 1009}}, 100, "shadows 10 > body 9"},
        {"CDLSPINNINGTOP", {{1009, 1019, 990, 1000}}, -100, "black"},
        {"CDLHIGHWAVE", {{1000, 1013, 991, 1004}}, 100, "shadows 9 > twice the body"},
        {"CDLHIGHWAVE", {{1000, 1012, 991, 1004}}, 0, "upper shadow 8 is twice the body, not more"},
        {"CDLBELTHOLD", {{1000, 1030, 998, 1011}}, 100, "lower shadow 2"},
        {"CDLBELTHOLD", {{1000, 1030, 997, 1011}}, 0, "lower shadow 3"},
        {"CDLCLOSINGMARUBOZU", {{1000, 1013, 980, 1011}}, 100, "upper shadow 2"},
        // Two candles: the first an average one (the scale does not move).
        {"CDLHAMMER", {{1000, 1020, 990, 1010}, {993, 997, 970, 996}}, 100, "body below the prior low + near"},
        {"CDLHAMMER", {{1000, 1020, 990, 1010}, {996, 1000, 970, 999}}, 100, "bottom 996: exactly near"},
        {"CDLHAMMER", {{1000, 1020, 990, 1010}, {997, 1001, 970, 1000}}, 0, "bottom 997: beyond near"},
        {"CDLHAMMER", {{1000, 1020, 990, 1010}, {993, 999, 970, 996}}, 0, "upper shadow 3"},
        {"CDLHANGINGMAN", {{1000, 1020, 990, 1010}, {1014, 1018, 990, 1017}}, -100, "bottom at the prior high - near"},
        {"CDLHANGINGMAN", {{1000, 1020, 990, 1010}, {1013, 1017, 990, 1016}}, 0, "bottom below it"},
        {"CDLSHOOTINGSTAR", {{1000, 1020, 990, 1010}, {1012, 1040, 1011, 1015}}, -100, "body gaps up"},
        {"CDLSHOOTINGSTAR", {{1000, 1020, 990, 1010}, {1010, 1040, 1009, 1013}}, 0, "bodies touch"},
        {"CDLINVERTEDHAMMER", {{1000, 1020, 990, 1010}, {995, 1020, 994, 998}}, 100, "after a white candle too"},
        {"CDLMATCHINGLOW", {{1010, 1020, 990, 1000}, {1005, 1010, 995, 1001}}, 100, "closes 1 apart: equal"},
        {"CDLMATCHINGLOW", {{1010, 1020, 990, 1000}, {1005, 1010, 995, 1002}}, 0, "closes 2 apart"},
        {"CDLINNECK", {{1030, 1032, 990, 1000}, {980, 1005, 975, 1001}}, -100, "close 1 above the prior close"},
        {"CDLTHRUSTING", {{1030, 1032, 990, 1000}, {980, 1010, 975, 1008}}, -100, "into the body, below the middle"},
        {"CDLTHRUSTING", {{1030, 1032, 990, 1000}, {980, 1005, 975, 1001}}, 0, "only an in-neck"},
        {"CDLONNECK", {{1030, 1032, 990, 1000}, {980, 995, 975, 991}}, -100, "close 1 above the prior low"},
        // Harami: the second body against the average of nine background bodies
        // and the first body of 60, so 15.
        {"CDLHARAMI", {{1060, 1062, 998, 1000}, {1020, 1040, 1015, 1035}}, 100, "body 15, strictly inside"},
        {"CDLHARAMI", {{1060, 1062, 998, 1000}, {1000, 1035, 995, 1012}}, 80, "level with the first close"},
        {"CDLHARAMI", {{1000, 1062, 998, 1060}, {1060, 1062, 1040, 1048}}, -80, "level with the first close"},
        {"CDLHARAMICROSS", {{1060, 1062, 998, 1000}, {1000, 1035, 995, 1000}}, 80, "doji on the edge"},
        // Three candles.
        {"CDL3INSIDE", {{1060, 1062, 998, 1000}, {1000, 1035, 995, 1012}, {1012, 1075, 1010, 1070}}, 0,
         "the harami of three inside must be strict"},
        {"CDLTRISTAR", {{1000, 1010, 990, 1001}, {1005, 1012, 1002, 1006}, {1002, 1008, 998, 1003}}, -100,
         "the third doji lower than the second"},
        {"CDLTRISTAR", {{1000, 1010, 990, 1001}, {1005, 1012, 1002, 1006}, {1006, 1012, 1002, 1006}}, 0,
         "the third doji level with the second"},
        {"CDLUNIQUE3RIVER", {{1060, 1062, 1000, 1000}, {1030, 1032, 980, 1010}, {1000, 1016, 998, 1012}}, 100,
         "the third may close above the second close"},
        {"CDL3WHITESOLDIERS", {{1000, 1031, 998, 1030}, {1020, 1061, 1018, 1060}, {1050, 1091, 1048, 1090}}, 100,
         "three long white candles"},
        {"CDL3WHITESOLDIERS", {{1000, 1031, 998, 1030}, {1020, 1061, 1018, 1060}, {1061, 1071, 1059, 1070}}, 0,
         "the third far shorter than the second"},
        {"CDL3BLACKCROWS",
         {{1095, 1100, 1079, 1080}, {1090, 1092, 1059, 1060}, {1070, 1072, 1029, 1030}, {1040, 1042, 999, 1000}}, 0,
         "no white candle before the crows"},
        {"CDL3BLACKCROWS",
         {{1080, 1095, 1079, 1094}, {1090, 1092, 1059, 1060}, {1070, 1072, 1029, 1030}, {1040, 1042, 999, 1000}},
         -100, "after a white candle"},
    };
    for (const Case& c : table) {
        const Bars b = withBackground(c.candles);
        const auto out = run(c.name, b);
        ASSERT_FALSE(out.empty()) << c.name;
        EXPECT_EQ(out.back(), c.want) << c.name << ": " << c.why;
    }
}

// A candle that opens and closes at one price counts as white: a black candle
// can engulf it, a white one cannot; equal edges grade the signal 80.
TEST(TaPatterns, EngulfingTakesADojiAsWhite) {
    struct Case {
        C first, second;
        double want;
    };
    const std::vector<Case> table = {
        {{1005, 1010, 1000, 1005}, {1008, 1012, 998, 1002}, -100},  // black engulfs the doji
        {{1005, 1010, 1000, 1005}, {1002, 1012, 998, 1008}, 0},     // white cannot
        {{1005, 1010, 1000, 1005}, {1005, 1012, 998, 1002}, -80},   // black, open level with it
        {{1010, 1012, 998, 1000}, {1000, 1015, 998, 1012}, 80},     // white opens at the black close
        {{1010, 1012, 998, 1000}, {998, 1015, 995, 1012}, 100},     // strictly around
        {{1010, 1012, 998, 1000}, {1000, 1015, 998, 1010}, 0},      // the same body
        {{1000, 1012, 998, 1010}, {1012, 1015, 995, 998}, -100},
    };
    for (const Case& c : table) {
        const auto out = run("CDLENGULFING", fromCandles({c.first, c.second}));
        ASSERT_EQ(out.size(), 2u);
        EXPECT_TRUE(std::isnan(out[0]));
        EXPECT_EQ(out[1], c.want) << c.first.o << " " << c.first.c << " then " << c.second.o << " " << c.second.c;
    }
}

// The signal bar answers +-100; the first close beyond the inside bar within
// three bars answers +-200; later closes, and closes after the window, nothing.
TEST(TaPatterns, HikkakeIsConfirmedOnceWithinThreeBars) {
    const C lead{1000, 1040, 960, 1000};  // same range as the mother bar: no inside bar
    const C mother{1000, 1040, 960, 1010}, inside{1005, 1030, 970, 1010};
    const C breakDown{1000, 1025, 965, 990}, breakUp{1010, 1035, 975, 1020};
    const C quiet{995, 1028, 980, 1020};  // closes within the inside bar
    struct Case {
        const char* what;
        std::vector<C> after;  // bars after the signal
        C signal;
        std::vector<double> want;  // the signal bar, then each bar after
    };
    const std::vector<Case> table = {
        {"bullish, confirmed on the second bar", {quiet, {1020, 1040, 1015, 1035}, {1035, 1050, 1030, 1045}},
         breakDown, {100, 0, 200, 0}},
        {"bullish, confirmed at once", {{990, 1040, 985, 1031}}, breakDown, {100, 200}},
        {"bullish, never within three bars", {quiet, quiet, quiet, {1020, 1040, 1015, 1035}}, breakDown,
         {100, 0, 0, 0, 0}},
        {"bearish, confirmed on the third bar", {quiet, quiet, {1000, 1002, 960, 965}}, breakUp, {-100, 0, 0, -200}},
        {"bullish close level with the high is no confirmation", {{990, 1035, 985, 1030}}, breakDown, {100, 0}},
    };
    for (const Case& c : table) {
        std::vector<C> candles = {lead, lead, lead, mother, inside, c.signal};
        candles.insert(candles.end(), c.after.begin(), c.after.end());
        const auto out = run("CDLHIKKAKE", fromCandles(candles));
        ASSERT_EQ(out.size(), candles.size()) << c.what;
        for (size_t k = 0; k < c.want.size(); ++k) EXPECT_EQ(out[5 + k], c.want[k]) << c.what << ", bar " << k;
    }
    // A newer signal replaces the older one: its own inside bar counts.
    const std::vector<C> twice = {lead, lead, lead, mother, inside, breakDown, {995, 1024, 968, 1000},
                                  {1000, 1020, 960, 990}, {990, 1026, 985, 1025}};
    const auto out = run("CDLHIKKAKE", fromCandles(twice));
    // Bar 7 breaks the inside bar 6 (within 5) downwards: a new signal; bar 8
    // closes above bar 6's high, not above the first inside bar's.
    EXPECT_EQ(out[5], 100);
    EXPECT_EQ(out[7], 100);
    EXPECT_EQ(out[8], 200);
}

TEST(TaPatterns, ModifiedHikkakeNeedsACloseNearTheLowAndConfirms) {
    const C lead{1000, 1060, 940, 1000};
    const C mother{1000, 1060, 940, 1010};
    const C first{1000, 1050, 950, 952};  // inside, closing near its low
    const C second{960, 1040, 960, 990};  // inside the first
    const C breakDown{985, 1035, 955, 990};
    std::vector<C> candles = {lead, lead, lead, lead, lead, lead, lead, mother, first, second, breakDown,
                              {990, 1045, 985, 1041}};
    auto out = run("CDLHIKKAKEMOD", fromCandles(candles));
    ASSERT_EQ(out.size(), candles.size());
    EXPECT_EQ(out[10], 100);
    EXPECT_EQ(out[11], 200);
    candles[8] = {1000, 1050, 950, 1000};  // closing mid-range: no signal
    out = run("CDLHIKKAKEMOD", fromCandles(candles));
    EXPECT_EQ(out[10], 0);
    EXPECT_EQ(out[11], 0);
}

// 0.3 of a body of 60 is 18 exactly: a close 18 into the body is not deeper
// than the share, 19 is (the binary 0.3 lies just below 0.3).
TEST(TaPatterns, PenetrationIsTheDecimalAsWritten) {
    const C first{1060, 1062, 1000, 1000}, star{985, 990, 975, 980};
    auto last = [&](int64_t close, std::vector<std::pair<std::string, double>> p = {}) {
        return run("CDLMORNINGSTAR", withBackground({first, star, {980, 1050, 978, close}}), p).back();
    };
    EXPECT_EQ(last(1018), 0);
    EXPECT_EQ(last(1019), 100);
    EXPECT_EQ(last(1030, {{"penetration", 0.5}}), 0);
    EXPECT_EQ(last(1031, {{"penetration", 0.5}}), 100);
    EXPECT_EQ(last(1001, {{"penetration", 0}}), 100);
    EXPECT_EQ(last(1000, {{"penetration", 0}}), 0);
    EXPECT_EQ(last(1001, {{"penetration", 1e-13}}), 100);  // no short decimal: the binary value
    EXPECT_EQ(last(1000, {{"penetration", 1e-13}}), 0);
}

// A pattern's value depends only on the bars of its look-back window: bars put
// in front of a series change nothing from the look-back on.
TEST(TaPatterns, EachPatternReadsOnlyItsLookbackWindow) {
    const Bars base = candleRich(4000, 5);
    Bars longer = candleRich(97, 99);
    for (size_t i = 0; i < base.size(); ++i)
        longer.push(base.cols[BQ_TA_IN_OPEN][i], base.cols[BQ_TA_IN_HIGH][i], base.cols[BQ_TA_IN_LOW][i],
                    base.cols[BQ_TA_IN_CLOSE][i], 1);
    for (const std::string& name : patternNames()) {
        const int fn = findFunction(name);
        const auto a = batchOf(name.c_str(), base);
        const auto b = batchOf(name.c_str(), longer);
        const size_t lookback = static_cast<size_t>(infoOf(fn).lookback);
        for (size_t i = 0; i < lookback; ++i) ASSERT_TRUE(std::isnan(a[i])) << name << " bar " << i;
        for (size_t i = lookback; i < a.size(); ++i) ASSERT_EQ(bits(a[i]), bits(b[i + 97])) << name << " bar " << i;
    }
}

// Stream equals batch bit for bit on candles where the patterns fire, also
// with the penetration away from its default and on both of its paths.
TEST(TaPatterns, StreamEqualsBatchWhereThePatternsFire) {
    const Bars bars = candleRich(20000, 3);
    int firing = 0;
    for (const std::string& name : patternNames()) {
        std::vector<std::vector<std::pair<std::string, double>>> sets = {{}};
        const int fn = findFunction(name);
        if (infoOf(fn).nparams == 1)
            for (double pen : {0.0, 0.05, 0.5, 1.25, 1e-13, 2e6}) sets.push_back({{"penetration", pen}});
        bool fires = false;
        for (const auto& p : sets) {
            const auto out = run(name.c_str(), bars, p);  // compares with the stream
            for (double v : out) fires |= !std::isnan(v) && v != 0;
        }
        firing += fires;
    }
    EXPECT_GE(firing, 55);  // the rarest patterns need longer series than this
}

TEST(TaPatterns, EveryPatternDescribesItselfAndTheCandleSizes) {
    for (const std::string& name : patternNames()) {
        const bq_ta_info_t info = infoOf(findFunction(name));
        ASSERT_NE(info.help, nullptr) << name;
        const std::string help = info.help;
        EXPECT_NE(help.find("Candle sizes"), std::string::npos) << name;
        EXPECT_GT(help.size(), 300u) << name;
    }
    const std::string engulfing = infoOf(findFunction("CDLENGULFING")).help;
    EXPECT_NE(engulfing.find("counts as white"), std::string::npos);
    const std::string star = infoOf(findFunction("CDLMORNINGSTAR")).help;
    EXPECT_NE(star.find("three tenths"), std::string::npos);
    const std::string hikkake = infoOf(findFunction("CDLHIKKAKE")).help;
    EXPECT_NE(hikkake.find("+200"), std::string::npos);
    EXPECT_STREQ(infoOf(findFunction("SMA")).help != nullptr ? "set" : "null", "set");
}
