// The statistics family over the long series: stream equals batch bit for
// bit at every bar, and a digest of every output bit stays pinned (taken from
// the library before its fast batches).
#include "ta_long_util.h"

namespace {

// BETA over b at each period, in every lane width: batch against stream at
// every bar.
void expectBetaBatchEqualsStream(const tatest::Bars& b, std::initializer_list<double> periods) {
    const int fn = tatest::findFunction("BETA");
    ASSERT_GE(fn, 0);
    for (const bool narrow : tatest::laneWidths()) {
        const tatest::NarrowLanes keep(narrow);
        for (const double period : periods) {
            const auto p = tatest::params(fn, {{"timeperiod", period}});
            const tatest::Result bt = tatest::batch(fn, b, p), st = tatest::stream(fn, b, p);
            ASSERT_EQ(bt.code, 0) << bq_last_error();
            ASSERT_EQ(st.code, 0) << bq_last_error();
            for (size_t i = 0; i < b.size(); ++i)
                ASSERT_EQ(tatest::bits(bt.out[0][i]), tatest::bits(st.out[0][i]))
                    << "period " << period << " narrow " << narrow << " bar " << i << ": " << bt.out[0][i] << " vs "
                    << st.out[0][i];
        }
    }
}

}  // namespace

// BETA's lanes decide most outputs from near sums and take the window's
// own steps where the margin does not settle the rounding: a second series
// flat while the first moves (a zero numerator, a positive variance), the
// two series flat together (no variance), the second the first's mirror or
// its double (slopes of exactly -1 and 2, near rounding ties), both series
// moving on their own with tiny and large steps; batch against stream at
// every bar.
TEST(TaLongStatistics, BetaBatchEqualsStreamOverFlatSecondSeriesAndExactSlopes) {
    tatest::Bars b;
    std::mt19937_64 rng(43);
    int64_t c = 2000000, y = 900000;
    for (size_t i = 0; i < 9000; ++i) {
        const size_t phase = (i / 180) % 6;
        const int64_t step = static_cast<int64_t>(rng() % 2001) - 1000;
        if (phase != 3) c = std::max<int64_t>(1000, c + step);
        if (phase == 0) y = std::max<int64_t>(1000, y + static_cast<int64_t>(rng() % 21) - 10);
        else if (phase == 2) y = 4000000 - c;  // the mirror, about -1
        else if (phase == 4) y = 2 * c;        // returns equal: a slope of 1
        else if (phase == 5) y = std::max<int64_t>(1000, y + static_cast<int64_t>(rng() % 200001) - 100000);
        // phases 1 and 3: the second series flat (and in 3 the first too)
        b.push(c, c, c, c, 1);
        b.cols[BQ_TA_IN_X1].back() = y;
    }
    expectBetaBatchEqualsStream(b, {2.0, 5.0, 20.0, 64.0});
}

namespace statistics_family {

using tatest::LongCase;

const std::vector<LongCase>& statisticsCases() {
    static const std::vector<LongCase> c = {
        {"LINEARREG_SLOPE", {}},
        {"LINEARREG_SLOPE", {{"timeperiod", 2}}},
        {"LINEARREG_SLOPE", {{"timeperiod", 512}}},
        {"LINEARREG_SLOPE", {{"timeperiod", 700}}},
        {"LINEARREG_INTERCEPT", {}},
        {"LINEARREG_INTERCEPT", {{"timeperiod", 2}}},
        {"LINEARREG_INTERCEPT", {{"timeperiod", 512}}},
        {"LINEARREG_INTERCEPT", {{"timeperiod", 700}}},
        {"LINEARREG_ANGLE", {}},
        {"LINEARREG_ANGLE", {{"timeperiod", 2}}},
        {"LINEARREG_ANGLE", {{"timeperiod", 512}}},
        {"TSF", {}},
        {"TSF", {{"timeperiod", 2}}},
        {"TSF", {{"timeperiod", 512}}},
        {"TSF", {{"timeperiod", 700}}},
        {"ZSCORE", {}},
        {"ZSCORE", {{"timeperiod", 2}}},
        {"ZSCORE", {{"timeperiod", 2048}}},
        {"ZSCORE", {{"timeperiod", 2100}}},
        {"PERCENTB", {}},
        {"PERCENTB", {{"timeperiod", 2}, {"nbdev", 0.001}}},
        {"PERCENTB", {{"timeperiod", 300}, {"nbdev", 100}}},
        {"PERCENTB", {{"timeperiod", 7}, {"nbdev", 1.5}}},
        {"BBW", {}},
        {"BBW", {{"timeperiod", 2}, {"nbdev", 0}}},
        {"BBW", {{"timeperiod", 1000}, {"nbdev", 0.5}}},
        {"BBW", {{"timeperiod", 9}, {"nbdev", 100}}},
        {"LOGRET", {}},
        {"LOGRET", {{"timeperiod", 5}}},
        {"LOGRET", {{"timeperiod", 300}}},
        {"BETA", {}},
        {"BETA", {{"timeperiod", 3}}},
        {"BETA", {{"timeperiod", 100}}},
        {"BETA", {{"timeperiod", 600}}},
        {"ULCER", {}},
        {"ULCER", {{"timeperiod", 2}}},
        {"ULCER", {{"timeperiod", 100}}},
        {"HV", {}},
        {"HV", {{"timeperiod", 2}, {"annualization", 1}}},
        {"HV", {{"timeperiod", 300}, {"annualization", 1e6}}},
        {"AVGDEV", {}},
        {"AVGDEV", {{"timeperiod", 2}}},
        {"AVGDEV", {{"timeperiod", 160}}},
        {"AVGDEV", {{"timeperiod", 400}}},
        {"LINEARREG_ANGLE", {{"timeperiod", 700}}},
        {"LINEARREG_ANGLE", {{"timeperiod", 3}}},
    };
    return c;
}

}  // namespace statistics_family

TEST(TaLongStatistics, StreamEqualsBatchAndDigestsArePinned) {
    // FNV-1a over every output bit of every series, per case.
    const uint64_t expected[] = {
        0x4b850a0f165ea9d2ull, 0x1db9e45c795e8fe3ull, 0xeaa0ff183a19f3adull, 0x8ca6a2f952937dabull,
        0xea30f90394ea3586ull, 0xc4101986412de1e1ull, 0xad7fcacbbe9e00ddull, 0xbdf609768fdf741full,
        0x6812d859ffe44566ull, 0x45be63c5bce67719ull, 0x2166cf2d0f59a074ull, 0x56ee28aa2c79b18bull,
        0x29f9aa1b8234996bull, 0xb6fa33fbd651fbb2ull, 0x247af0ff9f3fe18dull, 0xf85340c78a6a1803ull,
        0xa062ccbf6edc6e8dull, 0xb60d6697fa60095dull, 0x6cc6d8987b3a55e9ull, 0xb38d784d40dbe684ull,
        0xd37c19f4e8690ecbull, 0x9506728baf8eccc5ull, 0xd9356174a8f2ce48ull, 0xa6a4251dfe84a51eull,
        0x59fdaea03cf6c460ull, 0x89afe9b1f41aab6full, 0x3ac42f41df4c44fbull, 0x05d61bc44cd61318ull,
        0xdfba131b45bc64bcull, 0x214b122d64429596ull, 0x3a750766f234f6d1ull, 0xcbdca6951d5c21dcull,
        0xc849851f72b8998full, 0x4be6695f045c4aa4ull, 0x8a88ec00e719c6d4ull, 0x4707c9c0b5930579ull,
        0x9570fc705c041529ull, 0x70ea6a5abd0eedaaull, 0xd434500f233dd0f6ull, 0xf5f401f52dbbca15ull,
        0x73a855b276648a86ull, 0x8e0b1c32a50b3f7bull, 0x211e2fe1e009383full, 0x5986f01159f80ce1ull,
        0x656e6dc0daeb3ce6ull, 0x328ce8e82ec6bc21ull};
    tatest::expectPinned(statistics_family::statisticsCases(),
                         std::vector<uint64_t>(std::begin(expected), std::end(expected)));
}

namespace statistics_family {

// Stretches of 5,000 closes: a walk; windows too wide for one double (closes
// of 3 and 2^25); closes about zero, of both signs, whose even windows sum to
// exactly 0; flat runs; closes at the ends of the 64-bit sums' range (2^26 -
// 1 and -(2^26 - 1)) and past them (2^26, 2^40); then the walk again.
tatest::Bars edgeSeries() {
    tatest::Bars b;
    std::mt19937_64 rng(2026);
    int64_t c = 100000;
    constexpr int64_t kEdge = int64_t{1} << 26;
    for (size_t i = 0; i < 45000; ++i) {
        const size_t phase = i / 5000;
        if (phase == 1) c = (rng() % 2 ? int64_t{1} << 25 : 3) + static_cast<int64_t>(rng() % 5);
        else if (phase == 2) c = i % 2 ? 5 : -5;
        else if (phase == 3) c = static_cast<int64_t>(rng() % 7) - 3;
        else if (phase == 4) c = (i / 40) % 2 ? 77 : -77;  // flat runs of 40
        else if (phase == 5) c = rng() % 2 ? kEdge - 1 : -(kEdge - 1);
        else if (phase == 6) c = rng() % 50 == 0 ? kEdge : kEdge - 1 - static_cast<int64_t>(rng() % 3);
        else if (phase == 7) c = (int64_t{1} << 40) + static_cast<int64_t>(rng() % 1000);
        else c = std::max<int64_t>(1, (c % 200000) + static_cast<int64_t>(rng() % 41) - 20);
        b.push(c, c, c, c, 1);
    }
    return b;
}

}  // namespace statistics_family

// The regression family's and the variance outputs' batches take the 64-bit
// sums and lanes up to the first close past them, a bar at a time where a
// variance or numerator leaves 53 bits, and the kernel after: every path,
// in 512-bit and 256-bit lanes, against the stream, at several scales.
TEST(TaLongStatistics, WindowBatchesEqualStreamAcrossEdges) {
    const tatest::Bars b = statistics_family::edgeSeries();
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, double>> params;
    };
    std::vector<Case> cases;
    for (const char* name : {"LINEARREG_SLOPE", "LINEARREG_INTERCEPT", "LINEARREG_ANGLE", "TSF"})
        for (const double period : {2.0, 3.0, 14.0, 512.0, 513.0}) cases.push_back({name, {{"timeperiod", period}}});
    for (const double period : {2.0, 20.0, 2048.0, 2049.0}) {
        cases.push_back({"ZSCORE", {{"timeperiod", period}}});
        cases.push_back({"PERCENTB", {{"timeperiod", period}, {"nbdev", 0.001}}});
        cases.push_back({"PERCENTB", {{"timeperiod", period}, {"nbdev", 100}}});
        cases.push_back({"BBW", {{"timeperiod", period}, {"nbdev", 0}}});
        cases.push_back({"BBW", {{"timeperiod", period}, {"nbdev", 2.5}}});
    }
    for (const bool narrow : tatest::laneWidths()) {
        const tatest::NarrowLanes keep(narrow);
        for (const Case& c : cases) {
            const int fn = tatest::findFunction(c.name);
            ASSERT_GE(fn, 0) << c.name;
            const auto p = tatest::params(fn, c.params);
            for (const int64_t scale : {int64_t{1}, int64_t{100}, int64_t{3486784401}}) {
                const tatest::Result bt = tatest::batch(fn, b, p, scale), st = tatest::stream(fn, b, p, scale);
                ASSERT_EQ(bt.code, 0) << bq_last_error();
                ASSERT_EQ(st.code, 0) << bq_last_error();
                for (size_t i = 0; i < b.size(); ++i)
                    ASSERT_EQ(tatest::bits(bt.out[0][i]), tatest::bits(st.out[0][i]))
                        << c.name << " " << c.params[0].second << " narrow " << narrow << " scale " << scale
                        << " bar " << i << ": " << bt.out[0][i] << " vs " << st.out[0][i];
            }
        }
    }
}

namespace statistics_family {

// Stretches of 4,000 closes for the returns and drawdowns: a walk; zero and
// negative closes; jumps by factors beyond 4/3; closes about 2^51 (where the
// series' lanes stop) and 2^62; flat runs; closes whose drawdowns from the
// highest pass 2^53 ticks; then the walk again.
tatest::Bars returnSeries() {
    tatest::Bars b;
    std::mt19937_64 rng(51);
    int64_t c = 100000;
    constexpr int64_t k51 = int64_t{1} << 51;
    for (size_t i = 0; i < 36000; ++i) {
        const size_t phase = i / 4000;
        if (phase == 1) c = static_cast<int64_t>(rng() % 7) - 3;
        else if (phase == 2) c = rng() % 3 == 0 ? 100 + static_cast<int64_t>(rng() % 500) : 1000;
        else if (phase == 3) c = k51 + static_cast<int64_t>(rng() % 9) - 4;
        else if (phase == 4) c = (int64_t{1} << 62) - static_cast<int64_t>(rng() % 1000000);
        else if (phase == 5) c = (i / 30) % 2 ? 4242 : 4243;
        else if (phase == 6) c = rng() % 4 == 0 ? INT64_MAX - 5 : static_cast<int64_t>(rng() % 1000) - 500;
        else c = std::max<int64_t>(1, (c % 200000) + static_cast<int64_t>(rng() % 201) - 100);
        b.push(c, c, c, c, 1);
    }
    return b;
}

}  // namespace statistics_family

// HV's batch over steady trends of small returns (every ratio within 2^-10
// of 1 in (x - p) / (x + p), where the batch takes near returns) with
// noise of 0 to 30,000 ticks on prices near 10^9 to 10^10: the windows'
// spread runs from a few ticks' rounding (ss far below its bounds, the
// window's own sums) up to returns of their own, through spreads where
// the near values' distance decides ties. Against the stream at every bar
// for periods across the batch's blocks and span lengths.
TEST(TaLongStatistics, HvBatchEqualsStreamOverSmallReturnsAndNearEqualOnes) {
    const std::vector<int64_t> noise = {0, 1, 7, 60, 500, 4000, 30000};
    const std::vector<double> growth = {1.0005, 0.9997, 1.00002};
    const std::vector<int> periods = {2, 5, 20, 63, 256};
    std::mt19937_64 rng(91);
    for (const bool narrow : tatest::laneWidths()) {
        const tatest::NarrowLanes keep(narrow);
        for (const int64_t k : noise)
            for (const double g : growth) {
                tatest::Bars b;
                double level = 2.0e9;
                for (size_t i = 0; i < 1700; ++i) {
                    level *= g;
                    const int64_t wiggle = k == 0 ? 0 : static_cast<int64_t>(rng() % (2 * k + 1)) - k;
                    const int64_t c = static_cast<int64_t>(std::llround(level)) + wiggle;
                    b.push(c, c, c, c, 1);
                }
                const int fn = tatest::findFunction("HV");
                ASSERT_GE(fn, 0);
                for (const int n : periods) {
                    const auto p = tatest::params(fn, {{"timeperiod", n}});
                    const tatest::Result bt = tatest::batch(fn, b, p), st = tatest::stream(fn, b, p);
                    ASSERT_EQ(bt.code, 0) << bq_last_error();
                    ASSERT_EQ(st.code, 0) << bq_last_error();
                    for (size_t i = 0; i < b.size(); ++i)
                        ASSERT_EQ(tatest::bits(bt.out[0][i]), tatest::bits(st.out[0][i]))
                            << "noise " << k << " growth " << g << " period " << n << " narrow " << narrow
                            << " bar " << i << ": " << bt.out[0][i] << " vs " << st.out[0][i];
                }
            }
    }
}

// LOGRET's, HV's and ULCER's batches (their returns and drawdowns in lanes
// where the kernels' series and quotients allow, the kernels' expressions
// elsewhere) against the stream at every bar, in 512-bit and 256-bit lanes.
TEST(TaLongStatistics, ReturnBatchesEqualStreamAcrossEdges) {
    const tatest::Bars b = statistics_family::returnSeries();
    const std::vector<std::pair<const char*, std::vector<std::pair<std::string, double>>>> cases = {
        {"LOGRET", {{"timeperiod", 1}}},  {"LOGRET", {{"timeperiod", 2}}},
        {"LOGRET", {{"timeperiod", 300}}}, {"HV", {{"timeperiod", 2}, {"annualization", 1}}},
        {"HV", {{"timeperiod", 20}}},      {"HV", {{"timeperiod", 300}, {"annualization", 1e6}}},
        {"ULCER", {{"timeperiod", 2}}},    {"ULCER", {{"timeperiod", 14}}},
        {"ULCER", {{"timeperiod", 100}}},
    };
    for (const bool narrow : tatest::laneWidths()) {
        const tatest::NarrowLanes keep(narrow);
        for (const auto& [name, given] : cases) {
            const int fn = tatest::findFunction(name);
            ASSERT_GE(fn, 0) << name;
            const auto p = tatest::params(fn, given);
            const tatest::Result bt = tatest::batch(fn, b, p), st = tatest::stream(fn, b, p);
            ASSERT_EQ(bt.code, 0) << bq_last_error();
            ASSERT_EQ(st.code, 0) << bq_last_error();
            for (size_t i = 0; i < b.size(); ++i)
                ASSERT_EQ(tatest::bits(bt.out[0][i]), tatest::bits(st.out[0][i]))
                    << name << " " << given[0].second << " narrow " << narrow << " bar " << i << ": "
                    << bt.out[0][i] << " vs " << st.out[0][i];
        }
    }
}

namespace statistics_family {

// Closes in stretches of 37 bars: steep climbs and falls (slopes past one
// price a bar at scale 1, so angles past 45 degrees), gentle falls, flat
// runs (slope 0) and a walk, through zero and negative closes.
tatest::Bars slopeSeries(size_t n) {
    tatest::Bars b;
    std::mt19937_64 rng(77);
    int64_t c = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t phase = (i / 37) % 5;
        if (phase == 0) c += 40 + static_cast<int64_t>(rng() % 200);
        else if (phase == 1) c -= static_cast<int64_t>(rng() % 3);
        else if (phase == 3) c -= 90 + static_cast<int64_t>(rng() % 300);
        else if (phase == 4) c += static_cast<int64_t>(rng() % 201) - 100;
        b.push(c, c, c, c, 1);
    }
    return b;
}

}  // namespace statistics_family

// The regression batches take their quotients a block of 256 bars at a time
// in vectors of 4 or 8, the angles four vectors together, with shorter
// groups and scalar tails after: every series length up to two blocks and
// more, against the stream bar by bar, nothing written past the end, in
// 512-bit and 256-bit lanes.
TEST(TaLongStatistics, LineBatchesEqualStreamAtEveryLength) {
    const tatest::Bars b = statistics_family::slopeSeries(660);
    const void* slots[BQ_TA_SLOTS] = {};
    slots[BQ_TA_IN_X0] = b.slot(BQ_TA_IN_X0);
    for (const bool narrow : tatest::laneWidths()) {
        const tatest::NarrowLanes keep(narrow);
        for (const char* name : {"LINEARREG_SLOPE", "LINEARREG_INTERCEPT", "LINEARREG_ANGLE", "TSF"}) {
            const int fn = tatest::findFunction(name);
            ASSERT_GE(fn, 0) << name;
            for (const double period : {2.0, 14.0, 61.0}) {
                const auto p = tatest::params(fn, {{"timeperiod", period}});
                for (const int64_t scale : {int64_t{1}, int64_t{100}}) {
                    const tatest::Result st = tatest::stream(fn, b, p, scale);
                    ASSERT_EQ(st.code, 0) << bq_last_error();
                    std::vector<double> out(b.size() + 1);
                    double* outs[1] = {out.data()};
                    for (size_t m = 1; m <= b.size(); ++m) {
                        out[m] = -12345.0;
                        const bq_ta_call_t h{1, static_cast<int64_t>(m), scale, {0, 0, 0}};
                        ASSERT_EQ(bq_ta_call(fn, &h, slots, p.data(), static_cast<int32_t>(p.size()), outs), 0)
                            << bq_last_error();
                        ASSERT_EQ(out[m], -12345.0) << name << " " << period << " length " << m;
                        for (size_t i = 0; i < m; ++i)
                            ASSERT_EQ(tatest::bits(out[i]), tatest::bits(st.out[0][i]))
                                << name << " " << period << " narrow " << narrow << " scale " << scale
                                << " length " << m << " bar " << i << ": " << out[i] << " vs " << st.out[0][i];
                    }
                }
            }
        }
    }
}

// BETA's lanes take prices within 2^50 ticks only (a price's double and its
// returns' quotients exact there): stretches of a walk between stretches of
// prices about 2^60 and -2^60, whose doubles are rounded, moving by odd
// numbers of ticks, against the stream.
TEST(TaLongStatistics, BetaBatchEqualsStreamPastTheLanesRange) {
    tatest::Bars b;
    std::mt19937_64 rng(60);
    int64_t c = 100000;
    for (size_t i = 0; i < 12000; ++i) {
        const size_t phase = (i / 1500) % 4;
        if (phase == 1) c = (int64_t{1} << 60) + static_cast<int64_t>(rng() % 100001) * 2 + 1;
        else if (phase == 3) c = -(int64_t{1} << 60) - static_cast<int64_t>(rng() % 100001) * 2 - 1;
        else c = std::max<int64_t>(100, c % 200000 + static_cast<int64_t>(rng() % 201) - 100);
        b.push(c, c, c, c, 1);
    }
    expectBetaBatchEqualsStream(b, {2.0, 5.0, 37.0});
}

namespace statistics_family {

// Every behaviour within a few hundred bars, so that every prefix of the
// lengths below holds them: a walk; flat closes (zero returns; windows of
// zero drawdowns); a steady climb (each close its window's highest); zero and
// negative closes; jumps beyond 4/3; closes about 2^52.
tatest::Bars mixedReturns(size_t n) {
    tatest::Bars b;
    std::mt19937_64 rng(77);
    int64_t c = 100000;
    for (size_t i = 0; i < n; ++i) {
        const size_t phase = (i / 37) % 7;
        if (phase == 0 || phase == 3) c = std::max<int64_t>(1, c + static_cast<int64_t>(rng() % 201) - 100);
        else if (phase == 2) c += 7;
        else if (phase == 4) c = static_cast<int64_t>(rng() % 3) - 1;
        else if (phase == 5) c = rng() % 2 ? 1000 : 3000;
        else if (phase == 6) c = (int64_t{1} << 52) + static_cast<int64_t>(rng() % 5);
        if (phase == 6 && i % 37 == 36) c = 100000;
        b.push(c, c, c, c, 1);
    }
    return b;
}

}  // namespace statistics_family

// HV's and ULCER's window sums by spans of n pushes side by side: the batch of
// every length about a span, two spans, a group of eight spans and a chunk of
// spans (spanChunk) against the stream of the whole series, at periods from
// 2 up to windows longer than the series, in 512-bit and 256-bit lanes.
TEST(TaLongStatistics, SpanSumBatchesEqualStreamAtEveryLength) {
    const tatest::Bars all = statistics_family::mixedReturns(9000);
    for (const bool narrow : tatest::laneWidths()) {
        const tatest::NarrowLanes keep(narrow);
        for (const char* name : {"HV", "ULCER"}) {
            const int fn = tatest::findFunction(name);
            ASSERT_GE(fn, 0) << name;
            for (const int period : {2, 3, 8, 9, 20, 255, 257, 3000, 10000}) {
                const auto p = tatest::params(fn, {{"timeperiod", period}});
                const tatest::Result st = tatest::stream(fn, all, p);
                ASSERT_EQ(st.code, 0) << bq_last_error();
                // Pushes: HV's from the second bar, ULCER's from its first whole window.
                const int64_t lag = std::string(name) == "HV" ? 1 : period - 1;
                const int64_t chunk = std::max(8, (2048 / period) & ~7);
                std::vector<int64_t> lengths;
                for (const int64_t spans : {int64_t{1}, int64_t{2}, int64_t{8}, int64_t{9}, chunk + 1, 2 * chunk + 1})
                    for (const int64_t d : {-1, 0, 1}) lengths.push_back(lag + spans * period + d);
                lengths.push_back(1);
                lengths.push_back(static_cast<int64_t>(all.size()));
                for (const int64_t len : lengths) {
                    if (len < 1 || len > static_cast<int64_t>(all.size())) continue;
                    tatest::Bars part;
                    for (int64_t i = 0; i < len; ++i) {
                        const int64_t c = all.cols[BQ_TA_IN_CLOSE][static_cast<size_t>(i)];
                        part.push(c, c, c, c, 1);
                    }
                    const tatest::Result bt = tatest::batch(fn, part, p);
                    ASSERT_EQ(bt.code, 0) << bq_last_error();
                    for (int64_t i = 0; i < len; ++i)
                        ASSERT_EQ(tatest::bits(bt.out[0][static_cast<size_t>(i)]),
                                  tatest::bits(st.out[0][static_cast<size_t>(i)]))
                            << name << " " << period << " length " << len << " narrow " << narrow << " bar " << i
                            << ": " << bt.out[0][static_cast<size_t>(i)] << " vs " << st.out[0][static_cast<size_t>(i)];
                }
            }
        }
    }
}
