// Long series for the averages family (the chained and adaptive averages and
// the oscillators built from them): stream equals batch bit for bit at every
// bar, and a digest of every output bit stays pinned.
#include "ta_long_util.h"

using namespace tatest;

namespace averages {

const std::vector<LongCase>& averagesCases() {
    static const std::vector<LongCase> c = {
        {"MACDFIX", {}},
        {"MACDFIX", {{"signalperiod", 1}}},
        {"MACDFIX", {{"signalperiod", 40}}},
        {"MACDEXT", {}},
        {"MACDEXT", {{"fastmatype", 1}, {"slowmatype", 1}, {"signalmatype", 1}}},
        {"MACDEXT", {{"fastperiod", 26}, {"fastmatype", 1}, {"slowperiod", 12}, {"slowmatype", 1}, {"signalmatype", 1}}},
        {"MACDEXT", {{"fastperiod", 5}, {"fastmatype", 1}, {"slowperiod", 35}, {"slowmatype", 1}, {"signalperiod", 1},
                     {"signalmatype", 1}}},
        {"MACDEXT", {{"fastmatype", 1}, {"slowmatype", 1}, {"signalmatype", 0}}},
        {"MACDEXT", {{"fastmatype", 0}, {"slowmatype", 1}, {"signalmatype", 2}}},
        {"MACDEXT", {{"fastperiod", 2}, {"slowperiod", 2}, {"signalperiod", 1}}},
        {"MACDEXT", {{"fastperiod", 30}, {"slowperiod", 8}, {"signalperiod", 50}}},
        {"MACDEXT", {{"fastmatype", 3}, {"slowmatype", 4}, {"signalmatype", 8}}},
        {"MACDEXT", {{"fastmatype", 5}, {"slowmatype", 6}, {"signalmatype", 7}}},
        {"APO", {}},
        {"APO", {{"fastperiod", 2}, {"slowperiod", 3}}},
        {"APO", {{"fastperiod", 30}, {"slowperiod", 8}}},
        {"APO", {{"fastperiod", 5}, {"slowperiod", 2000}}},
        {"APO", {{"matype", 1}}},
        {"APO", {{"fastperiod", 40}, {"slowperiod", 3}, {"matype", 1}}},
        {"APO", {{"matype", 2}}},
        {"APO", {{"matype", 3}}},
        {"APO", {{"matype", 4}}},
        {"APO", {{"matype", 5}}},
        {"APO", {{"matype", 6}}},
        {"APO", {{"matype", 7}}},
        {"APO", {{"matype", 8}}},
        {"PPO", {}},
        {"PPO", {{"fastperiod", 2}, {"slowperiod", 3}}},
        {"PPO", {{"fastperiod", 30}, {"slowperiod", 8}}},
        {"PPO", {{"fastperiod", 5}, {"slowperiod", 2000}}},
        {"PPO", {{"matype", 1}}},
        {"PPO", {{"fastperiod", 40}, {"slowperiod", 3}, {"matype", 1}}},
        {"PPO", {{"matype", 2}}},
        {"PPO", {{"matype", 3}}},
        {"PPO", {{"matype", 5}}},
        {"PPO", {{"matype", 6}}},
        {"PPO", {{"matype", 8}}},
        {"DEMA", {}},
        {"DEMA", {{"timeperiod", 2}}},
        {"DEMA", {{"timeperiod", 200}}},
        {"TEMA", {}},
        {"TEMA", {{"timeperiod", 2}}},
        {"TEMA", {{"timeperiod", 100}}},
        {"TRIX", {}},
        {"TRIX", {{"timeperiod", 1}}},
        {"TRIX", {{"timeperiod", 2}}},
        {"TRIX", {{"timeperiod", 100}}},
        {"T3", {}},
        {"T3", {{"timeperiod", 2}}},
        {"T3", {{"timeperiod", 30}}},
        {"T3", {{"vfactor", 0.0}}},
        {"T3", {{"vfactor", 1.0}}},
        {"T3", {{"timeperiod", 9}, {"vfactor", 1e-300}}},
        {"HMA", {}},
        {"HMA", {{"timeperiod", 2}}},
        {"HMA", {{"timeperiod", 3}}},
        {"HMA", {{"timeperiod", 100}}},
        {"HMA", {{"timeperiod", 3000}}},
        {"KAMA", {}},
        {"KAMA", {{"timeperiod", 2}}},
        {"KAMA", {{"timeperiod", 100}}},
        {"TRIMA", {}},
        {"TRIMA", {{"timeperiod", 2}}},
        {"TRIMA", {{"timeperiod", 3}}},
        {"TRIMA", {{"timeperiod", 101}}},
        {"TRIMA", {{"timeperiod", 3000}}},
        {"ZLEMA", {}},
        {"ZLEMA", {{"timeperiod", 2}}},
        {"ZLEMA", {{"timeperiod", 3}}},
        {"ZLEMA", {{"timeperiod", 100}}},
        {"SMMA", {}},
        {"SMMA", {{"timeperiod", 1}}},
        {"SMMA", {{"timeperiod", 2}}},
        {"SMMA", {{"timeperiod", 200}}},
        {"COPPOCK", {}},
        {"COPPOCK", {{"longperiod", 1}, {"shortperiod", 1}, {"timeperiod", 1}}},
        {"COPPOCK", {{"longperiod", 3}, {"shortperiod", 100}, {"timeperiod", 50}}},
        {"COPPOCK", {{"longperiod", 20}, {"shortperiod", 5}, {"timeperiod", 3000}}},
        {"MA", {{"matype", 1}}},
        {"MA", {{"matype", 2}}},
        {"MA", {{"matype", 3}}},
        {"MA", {{"matype", 4}}},
        {"MA", {{"matype", 5}}},
        {"MA", {{"matype", 6}}},
        {"MA", {{"matype", 8}}},
        {"MA", {{"timeperiod", 1}, {"matype", 1}}},
        {"MACD", {{"fastperiod", 2}, {"slowperiod", 2}, {"signalperiod", 2}}},
        {"KC", {{"timeperiod", 2}, {"multiplier", 1e-300}}},
    };
    return c;
}

}  // namespace averages

TEST(TaLongAverages, StreamEqualsBatchAndDigestsArePinned) {
    // FNV-1a over every output bit of every series, per case.
    const uint64_t expected[] = {
        0x586f99bb253a2c3dull, 0xa363a8ec1aaf5d94ull, 0xd8b3f9dbcbc80b82ull, 0xde3ec908b29fa044ull,
        0x1aafb1d834b35c9full, 0x0c38ce16ec97c81full, 0x7b3a3a0456ad3555ull, 0x6483f05250562369ull,
        0x090f5e75934993c9ull, 0x143cab5e919d8f30ull, 0x93917539f5066c81ull, 0xb40e8608c2973650ull,
        0xc7c726d96fc87aa5ull, 0x3c8995ecdfadb245ull, 0x9c52c4afad6c2225ull, 0x5b1bee108f7903b2ull,
        0xc719c49e0cfafa56ull, 0x6dd3049e17e82b59ull, 0x4b2beea5c4f5bd8aull, 0xe132e9776644a4bcull,
        0xb988e29f38d68650ull, 0x95f3ad2a1f29fa7bull, 0x69d563342fbab852ull, 0x8341f49d7238fe87ull,
        0x4a4de32958ed0225ull, 0x12dece85fc88e305ull, 0xd1431a728612b26cull, 0x8877e7326d6cec63ull,
        0x0076fa5f4682e436ull, 0x4bbfda9bfd43c34cull, 0x0a19e18ae4c393dcull, 0xc666d51245010b1eull,
        0x7289150900d75543ull, 0x314718ca58325dcdull, 0x5c0d8149e4610cdcull, 0x6664d09e9e97801full,
        0x95703ad12f22ec9bull, 0x6ef1daf5f24ee0c8ull, 0x29b626d690d9133eull, 0x64f56f6d4927a8a9ull,
        0x930416d4400e7f5cull, 0x107463693aca728cull, 0x4110bf9bf5036de9ull, 0x770794ded4b05f87ull,
        0xe1e7ebefb192d173ull, 0xe4a8d3549ef46cadull, 0x2fbe3f9773e8756dull, 0xfccf53bf4fae972full,
        0xac575b9518677a79ull, 0xa06e9cda1db00cd0ull, 0x5c0ee671119bd1afull, 0x66e0c5c0a0066e8bull,
        0x6aaa146d731530b1ull, 0x3222461db75bb757ull, 0x148acfe7bf508197ull, 0x8ca489c68febe749ull,
        0x99a5c77be01d8282ull, 0x869d22a34acc5b0full, 0xa4ad2707319d7e41ull, 0xbcfb4ed68a691626ull,
        0x26df00b08f07dc89ull, 0xe9b1301506dee3cfull, 0xd3fb9353fd50844full, 0x461e32f55c257e32ull,
        0x4ea47366a05948f3ull, 0x5ba4a0c5574cfd62ull, 0x910f7b1a72952cb5ull, 0x784df059fe29745bull,
        0x182ba9610d8964d7ull, 0x07daa9dd550bff9dull, 0xc8eea6e198b90a05ull, 0xcfc414c6affdf8beull,
        0x3825b386c23ace05ull, 0xf765ebc93f8138caull, 0xf868f56587f90f75ull, 0xc9252c6475dce26cull,
        0x9f87067516b8d709ull, 0xb6ace4be91e58662ull, 0x6478e360b71a599cull, 0xddfe3f27641a6f18ull,
        0x6ef1daf5f24ee0c8ull, 0x930416d4400e7f5cull, 0xe9b1301506dee3cfull, 0xa4ad2707319d7e41ull,
        0xa06e9cda1db00cd0ull, 0xcfc414c6affdf8beull, 0x5bf84e97039ee335ull, 0x099abecab6420bf3ull};
    expectPinned(averages::averagesCases(), std::vector<uint64_t>(std::begin(expected), std::end(expected)));
}

namespace averages {

// Closes of both signs and zero (windows that sum to 0, slow averages of 0),
// long flat stretches, and closes either side of 2^40 ticks (where the
// simple averages' batch leaves its 64-bit sums to the kernel).
Bars edgeSeries(bool wide) {
    Bars b;
    std::mt19937_64 rng(wide ? 17 : 29);
    int64_t c = 5000;
    for (size_t i = 0; i < 30000; ++i) {
        const size_t phase = (i / 2500) % 4;
        if (phase == 2 && rng() % 3 != 0) {  // mostly flat
            b.push(c, c, c, c, 1);
            continue;
        }
        if (phase == 1) c = static_cast<int64_t>(rng() % 7) - 3;  // zero and negative
        else if (phase == 3 && wide) c = (int64_t{1} << 40) - 2 + static_cast<int64_t>(rng() % 4);
        else c = std::max<int64_t>(-50000, c % 100000 + static_cast<int64_t>(rng() % 401) - 200);
        b.push(c, c, c, c, 1);
    }
    return b;
}

}  // namespace averages

// The simple-average forms of APO, PPO and MACDEXT (64-bit window sums, the
// quotients in lanes): batch against stream over the edge series, at
// windows up to the sums' limit of 8192 and past it, scales of 1 tick to
// 10^12.
TEST(TaLongAverages, SimpleOscillatorsStreamEqualsBatchAtTheEdges) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, double>> params;
    };
    const Case cases[] = {
        {"APO", {{"fastperiod", 2}, {"slowperiod", 3}}},
        {"APO", {{"fastperiod", 30}, {"slowperiod", 8}}},
        {"APO", {{"fastperiod", 8192}, {"slowperiod", 5}}},
        {"APO", {{"fastperiod", 8193}, {"slowperiod", 5}}},
        {"PPO", {{"fastperiod", 2}, {"slowperiod", 3}}},
        {"PPO", {{"fastperiod", 12}, {"slowperiod", 8192}}},
        {"PPO", {{"fastperiod", 3}, {"slowperiod", 2}}},
        {"MACDEXT", {{"fastperiod", 2}, {"slowperiod", 3}, {"signalperiod", 1}}},
        {"MACDEXT", {{"fastperiod", 26}, {"slowperiod", 12}, {"signalperiod", 9}}},
        {"MACDEXT", {{"fastperiod", 5}, {"slowperiod", 8192}, {"signalperiod", 600}}},
    };
    for (const bool wide : {false, true}) {
        const Bars b = averages::edgeSeries(wide);
        for (const bool narrow : laneWidths()) {
            const NarrowLanes keep(narrow);
            for (const Case& c : cases)
                for (const int64_t scale : {int64_t{1}, int64_t{100}, int64_t{1000000000000}}) {
                    const int fn = findFunction(c.name);
                    ASSERT_GE(fn, 0) << c.name;
                    const auto p = params(fn, c.params);
                    const Result bt = batch(fn, b, p, scale), st = stream(fn, b, p, scale);
                    ASSERT_EQ(bt.code, 0) << bq_last_error();
                    ASSERT_EQ(st.code, 0) << bq_last_error();
                    for (size_t k = 0; k < bt.out.size(); ++k)
                        for (size_t i = 0; i < b.size(); ++i)
                            ASSERT_EQ(bits(bt.out[k][i]), bits(st.out[k][i]))
                                << c.name << " " << c.params[0].second << "/" << c.params[1].second << " scale "
                                << scale << " wide " << wide << " narrow " << narrow << " output " << k << " bar " << i
                                << ": " << bt.out[k][i] << " vs " << st.out[k][i];
                }
        }
    }
}

// A long stretch of zero closes between walks: the exponential states decay
// below the lanes' range, the lanes end there and the kernel (or the stages
// side by side of DEMA, TEMA and TRIX) goes on from their state (ZLEMA's
// from its closes too). Batch against stream.
TEST(TaLongAverages, RecurrencesHandBackToTheKernelOverZeros) {
    Bars b;
    std::mt19937_64 rng(5);
    int64_t c = 20000;
    for (size_t i = 0; i < 60000; ++i) {
        if (i >= 15000 && i < 45000) {
            b.push(0, 0, 0, 0, 1);
            continue;
        }
        c = std::max<int64_t>(1, c + static_cast<int64_t>(rng() % 201) - 100);
        b.push(c, c, c, c, 1);
    }
    const std::pair<const char*, double> cases[] = {{"ZLEMA", 2}, {"ZLEMA", 3}, {"ZLEMA", 20}, {"ZLEMA", 101},
                                                    {"SMMA", 2},  {"SMMA", 14}, {"DEMA", 5},   {"DEMA", 2},
                                                    {"TEMA", 4},  {"TEMA", 30}, {"TRIX", 2},   {"TRIX", 30},
                                                    {"T3", 3},    {"EMA", 2},   {"EMA", 30},   {"ATR", 2},
                                                    {"ATR", 14},  {"KC", 20},   {"PLUS_DM", 3}, {"MINUS_DM", 14}};
    for (const bool narrow : laneWidths()) {
        const NarrowLanes keep(narrow);
        for (const auto& [name, period] : cases) {
            const int fn = findFunction(name);
            const auto p = params(fn, {{"timeperiod", period}});
            const Result bt = batch(fn, b, p), st = stream(fn, b, p);
            ASSERT_EQ(bt.code, 0) << bq_last_error();
            ASSERT_EQ(st.code, 0) << bq_last_error();
            for (size_t i = 0; i < b.size(); ++i)
                ASSERT_EQ(bits(bt.out[0][i]), bits(st.out[0][i]))
                    << name << " " << period << " narrow " << narrow << " bar " << i << ": " << bt.out[0][i] << " vs "
                    << st.out[0][i];
        }
    }
}

// HMA's, TRIMA's, KAMA's and COPPOCK's batches (64-bit window sums or
// rates of change in lanes, the outer average's running sums or chain after): batch against
// stream over the edge series (zero closes: rates of change from 0), at
// HMA's windows either side of the weights' limit (127 in the lanes, 128
// not), TRIMA's either side of the inner window's 8192, KAMA's of its 4096
// and COPPOCK's short and long spans.
TEST(TaLongAverages, WeightedAveragesStreamEqualsBatchAtTheEdges) {
    const std::pair<const char*, std::vector<std::pair<std::string, double>>> cases[] = {
        {"HMA", {{"timeperiod", 2}}},
        {"HMA", {{"timeperiod", 5}}},
        {"HMA", {{"timeperiod", 127}}},
        {"HMA", {{"timeperiod", 128}}},
        {"TRIMA", {{"timeperiod", 2}}},
        {"TRIMA", {{"timeperiod", 7}}},
        {"TRIMA", {{"timeperiod", 16383}}},
        {"TRIMA", {{"timeperiod", 16385}}},
        {"KAMA", {{"timeperiod", 2}}},
        {"KAMA", {{"timeperiod", 30}}},
        {"KAMA", {{"timeperiod", 4096}}},
        {"KAMA", {{"timeperiod", 4097}}},
        {"COPPOCK", {{"longperiod", 1}, {"shortperiod", 2}, {"timeperiod", 1}}},
        {"COPPOCK", {{"longperiod", 14}, {"shortperiod", 11}, {"timeperiod", 10}}},
        {"COPPOCK", {{"longperiod", 3}, {"shortperiod", 700}, {"timeperiod", 900}}},
    };
    for (const bool wide : {false, true}) {
        const Bars b = averages::edgeSeries(wide);
        for (const bool narrow : laneWidths()) {
            const NarrowLanes keep(narrow);
            for (const auto& [name, ps] : cases)
                for (const int64_t scale : {int64_t{1}, int64_t{100}, int64_t{1000000000000}}) {
                    const int fn = findFunction(name);
                    ASSERT_GE(fn, 0) << name;
                    const auto p = params(fn, ps);
                    const Result bt = batch(fn, b, p, scale), st = stream(fn, b, p, scale);
                    ASSERT_EQ(bt.code, 0) << bq_last_error();
                    ASSERT_EQ(st.code, 0) << bq_last_error();
                    for (size_t i = 0; i < b.size(); ++i)
                        ASSERT_EQ(bits(bt.out[0][i]), bits(st.out[0][i]))
                            << name << " " << ps[0].second << " scale " << scale << " wide " << wide << " narrow "
                            << narrow << " bar " << i << ": " << bt.out[0][i] << " vs " << st.out[0][i];
                }
        }
    }
}

// T3's recurrence lanes (six chained stages, the weighted sum of four in the
// lanes): batch against stream over closes either side of the lanes' exact
// inputs (2^50 ticks) and near 2^52, of both signs and zero with flat
// stretches, at series lengths either side of the lanes' shortest (by
// period and lane width), and at volume factors whose weights lie just
// inside and just outside the lanes' range (0.7^3 and 2^-60 take the lanes,
// a smaller cube does not).
TEST(TaLongAverages, T3LanesStreamEqualsBatch) {
    std::vector<Bars> series;
    for (const int64_t base : {int64_t{1} << 50, -(int64_t{1} << 50), int64_t{1} << 52}) {
        std::mt19937_64 rng(static_cast<uint64_t>(base) ^ 7);
        Bars b;
        int64_t c = base - 3000;
        for (size_t i = 0; i < 40000; ++i) {
            c += static_cast<int64_t>(rng() % 201) - 100;
            b.push(c, c, c, c, 1);
        }
        series.push_back(b);
    }
    series.push_back(averages::edgeSeries(false));
    const Bars walk = tatest::walk(14000, 11);
    for (const size_t n : {size_t{2000}, size_t{3450}, size_t{3457}, size_t{6199}, size_t{6250}, size_t{11650}, size_t{11700},
                          size_t{12500}, size_t{14000}}) {
        Bars b;
        for (size_t i = 0; i < n; ++i) {
            const int64_t c = walk.cols[BQ_TA_IN_CLOSE][i];
            b.push(c, c, c, c, 1);
        }
        series.push_back(b);
    }
    const std::pair<double, double> cases[] = {{5, 0.7}, {2, 0.7}, {30, 0.0}, {9, 1.0}, {5, 0x1p-20}, {5, 0x1p-21}};
    const int fn = findFunction("T3");
    ASSERT_GE(fn, 0);
    for (const bool narrow : laneWidths()) {
        const NarrowLanes keep(narrow);
        for (const auto& [period, v] : cases)
            for (size_t si = 0; si < series.size(); ++si) {
                const auto p = params(fn, {{"timeperiod", period}, {"vfactor", v}});
                const Result bt = batch(fn, series[si], p), st = stream(fn, series[si], p);
                ASSERT_EQ(bt.code, 0) << bq_last_error();
                ASSERT_EQ(st.code, 0) << bq_last_error();
                for (size_t i = 0; i < series[si].size(); ++i)
                    ASSERT_EQ(bits(bt.out[0][i]), bits(st.out[0][i]))
                        << "T3 " << period << "/" << v << " series " << si << " narrow " << narrow << " bar " << i
                        << ": " << bt.out[0][i] << " vs " << st.out[0][i];
            }
    }
}

// The outer averages' running sums of double-doubles (TRIMA's and MACDEXT's
// simple signal, HMA's and COPPOCK's weighted one) a block at a time: over
// a stretch of zero closes, not aligned to the blocks, a window of zeros
// sums to exactly 0 again; batch against stream.
TEST(TaLongAverages, OuterRunningSumsRestartOverZeros) {
    Bars b;
    std::mt19937_64 rng(23);
    int64_t c = 40000;
    for (size_t i = 0; i < 9000; ++i) {
        if (i >= 1001 && i < 4100) {
            b.push(0, 0, 0, 0, 1);
            continue;
        }
        c = std::max<int64_t>(1, c + static_cast<int64_t>(rng() % 201) - 100);
        b.push(c, c, c, c, 1);
    }
    const std::pair<const char*, std::vector<std::pair<std::string, double>>> cases[] = {
        {"TRIMA", {{"timeperiod", 4}}},
        {"TRIMA", {{"timeperiod", 30}}},
        {"MACDEXT", {{"fastperiod", 3}, {"slowperiod", 5}, {"signalperiod", 4}}},
        {"HMA", {{"timeperiod", 9}}},
        {"COPPOCK", {{"longperiod", 3}, {"shortperiod", 2}, {"timeperiod", 6}}},
    };
    for (const bool narrow : laneWidths()) {
        const NarrowLanes keep(narrow);
        for (const auto& [name, ps] : cases) {
            const int fn = findFunction(name);
            ASSERT_GE(fn, 0) << name;
            const auto p = params(fn, ps);
            const Result bt = batch(fn, b, p), st = stream(fn, b, p);
            ASSERT_EQ(bt.code, 0) << bq_last_error();
            ASSERT_EQ(st.code, 0) << bq_last_error();
            for (size_t k = 0; k < bt.out.size(); ++k)
                for (size_t i = 0; i < b.size(); ++i)
                    ASSERT_EQ(bits(bt.out[k][i]), bits(st.out[k][i]))
                        << name << " narrow " << narrow << " output " << k << " bar " << i << ": " << bt.out[k][i]
                        << " vs " << st.out[k][i];
        }
    }
}

// KAMA's chain by runs of 64 bars (the short steps where the close less the
// average is exact and the step no larger than the average, the full steps
// for a run where either fails): batch against stream over series that keep
// to the short steps (walks of either sign, flat, closes near 2^40), that
// leave them in single runs (jumps on the first and last bars of runs and
// blocks), and often (closes crossing zero, spikes from zero), cut to
// lengths about one run, one block and beyond, in both lane widths.
TEST(TaLongAverages, KamaRunsOfTheChainEqualStream) {
    const int fn = findFunction("KAMA");
    ASSERT_GE(fn, 0);
    using Gen = int64_t (*)(std::mt19937_64&, size_t, int, int64_t);
    const std::pair<const char*, Gen> kinds[] = {
        {"walk", [](std::mt19937_64& r, size_t, int, int64_t c) { return c + static_cast<int64_t>(r() % 41) - 20; }},
        {"negative walk",
         [](std::mt19937_64& r, size_t i, int, int64_t c) {
             return i == 0 ? -5000 : c + static_cast<int64_t>(r() % 41) - 20;
         }},
        {"flat", [](std::mt19937_64&, size_t, int, int64_t) { return int64_t{7000}; }},
        {"near 2^40",
         [](std::mt19937_64& r, size_t, int, int64_t) {
             return (int64_t{1} << 40) - 1 - static_cast<int64_t>(r() % 1000);
         }},
        {"jumps on run borders",
         [](std::mt19937_64& r, size_t i, int period, int64_t c) {
             const size_t k = i < static_cast<size_t>(period) ? 1 : (i - static_cast<size_t>(period)) % 512;
             if (k == 63 || k == 64 || k == 127 || k == 511 || k == 0) return c > 10000 ? int64_t{5000} : int64_t{40000};
             return c + static_cast<int64_t>(r() % 41) - 20;
         }},
        {"crossing zero", [](std::mt19937_64& r, size_t, int, int64_t) { return static_cast<int64_t>(r() % 4001) - 2000; }},
        {"spikes from zero",
         [](std::mt19937_64& r, size_t, int, int64_t) { return r() % 9 == 0 ? int64_t{1000000} : int64_t{0}; }},
    };
    for (const int period : {2, 30}) {
        for (const auto& [kind, gen] : kinds) {
            std::mt19937_64 rng(static_cast<uint64_t>(period) * 131 + 7);
            const size_t p = static_cast<size_t>(period);
            std::vector<int64_t> closes;
            int64_t c = 5000;
            for (size_t i = 0; i < p + 3000; ++i) closes.push_back(c = gen(rng, i, period, c));
            for (const size_t extra : {1, 63, 64, 65, 511, 512, 513, 3000}) {
                Bars b;
                for (size_t i = 0; i < p + extra; ++i) b.push(closes[i], closes[i], closes[i], closes[i], 1);
                for (const bool narrow : laneWidths()) {
                    const NarrowLanes keep(narrow);
                    for (const int64_t scale : {int64_t{1}, int64_t{100}}) {
                        const auto ps = params(fn, {{"timeperiod", period}});
                        const Result bt = batch(fn, b, ps, scale), st = stream(fn, b, ps, scale);
                        ASSERT_EQ(bt.code, 0) << bq_last_error();
                        ASSERT_EQ(st.code, 0) << bq_last_error();
                        for (size_t i = 0; i < b.size(); ++i)
                            ASSERT_EQ(bits(bt.out[0][i]), bits(st.out[0][i]))
                                << "KAMA " << period << " " << kind << " length " << b.size() << " scale " << scale
                                << " narrow " << narrow << " bar " << i << ": " << bt.out[0][i] << " vs "
                                << st.out[0][i];
                    }
                }
            }
        }
    }
}

// The recurrence lanes' prices take their first quotient digit from the
// scale's reciprocal where the scale's odd part lies below 2^48, and divide
// otherwise: batch equals stream for scales of both sorts (1, 2^60, 10^12,
// 100; 3^33 and 10^15 + 1, whose odd parts are wider), over a walk and over
// long one-way runs whose averages and ranges come close to zero.
TEST(TaLongAverages, RecurrencePricesEqualStreamAtEveryScale) {
    const std::vector<Bars> series = {walk(6000, 17), runs(15000)};
    const LongCase cases[] = {{"EMA", {{"timeperiod", 10}}},  {"DEMA", {{"timeperiod", 10}}},
                              {"TEMA", {{"timeperiod", 5}}},  {"ATR", {{"timeperiod", 14}}},
                              {"KC", {{"timeperiod", 20}}},   {"PLUS_DM", {{"timeperiod", 14}}},
                              {"MINUS_DM", {{"timeperiod", 3}}}};
    const int64_t scales[] = {1, int64_t{1} << 60, 1000000000000, 100, 5559060566555523, 1000000000000001};
    for (const LongCase& c : cases) {
        const int fn = findFunction(c.name);
        ASSERT_GE(fn, 0) << c.name;
        const auto p = params(fn, c.params);
        for (const Bars& b : series)
            for (const int64_t scale : scales)
                for (const bool narrow : laneWidths()) {
                    const NarrowLanes keep(narrow);
                    const Result bt = batch(fn, b, p, scale), st = stream(fn, b, p, scale);
                    ASSERT_EQ(bt.code, 0) << bq_last_error();
                    ASSERT_EQ(st.code, 0) << bq_last_error();
                    ASSERT_TRUE(sameBits(bt.out, st.out)) << c.name << " scale " << scale << " narrow " << narrow;
                }
    }
}

// EMA's batch equals its stream on series of lengths about where each set
// of its lanes takes over: the full set (three vectors on 256-bit
// processors), two vectors where the series is too short for the full set,
// one where it is too short for two (at periods 2, 10 and 30).
TEST(TaLongAverages, EmaBatchEqualsStreamWhereEachSetOfLanesTakesOver) {
    const int fn = findFunction("EMA");
    ASSERT_GE(fn, 0);
    const std::pair<double, size_t> cases[] = {{2, 2300},   {2, 3000},   {2, 3700},  {10, 8100},
                                               {10, 10000}, {10, 12500}, {30, 28000}, {30, 34000}};
    for (const auto& [period, bars] : cases) {
        const Bars b = walk(bars, 23);
        const auto p = params(fn, {{"timeperiod", period}});
        for (const bool narrow : laneWidths()) {
            const NarrowLanes keep(narrow);
            const Result bt = batch(fn, b, p, 100), st = stream(fn, b, p, 100);
            ASSERT_EQ(bt.code, 0) << bq_last_error();
            ASSERT_EQ(st.code, 0) << bq_last_error();
            ASSERT_TRUE(sameBits(bt.out, st.out)) << "period " << period << " bars " << bars << " narrow " << narrow;
        }
    }
}

// MA with a type runs that type's function where one exists: the same bits
// as the function's batch (and MA's own stream) over a walk, flat stretches
// of zeros and closes near 2^50 and 2^61 ticks, at periods of 2, 3 and 30;
// a period of 1, which only MA takes, by MA's own steps.
TEST(TaLongAverages, MovingAverageTypesEqualTheirFunctions) {
    Bars b;
    std::mt19937_64 rng(17);
    int64_t c = 30000;
    for (size_t i = 0; i < 12000; ++i) {
        const size_t phase = (i / 2000) % 6;
        if (phase == 1) c = 0;
        else if (phase == 3) c = (int64_t{1} << 50) - static_cast<int64_t>(rng() % 4000);
        else if (phase == 5) c = (int64_t{1} << 61) + static_cast<int64_t>(rng() % 4000);
        else c = std::max<int64_t>(1, c % 100000 + static_cast<int64_t>(rng() % 201) - 100);
        b.push(c, c, c, c, 1);
    }
    const std::pair<int, const char*> types[] = {{0, "SMA"},  {1, "EMA"},   {2, "WMA"}, {3, "DEMA"},
                                                 {4, "TEMA"}, {5, "TRIMA"}, {6, "KAMA"}};
    const int ma = findFunction("MA");
    for (const bool narrow : laneWidths()) {
        const NarrowLanes keep(narrow);
        for (const auto& [type, name] : types)
            for (const double period : {1.0, 2.0, 3.0, 30.0}) {
                const auto mp = params(ma, {{"timeperiod", period}, {"matype", static_cast<double>(type)}});
                const Result m = batch(ma, b, mp), ms = stream(ma, b, mp);
                ASSERT_EQ(m.code, 0) << bq_last_error();
                ASSERT_EQ(ms.code, 0) << bq_last_error();
                ASSERT_TRUE(sameBits(m.out, ms.out)) << "MA type " << type << " period " << period;
                if (period < 2) continue;
                const int fn = findFunction(name);
                const Result f = batch(fn, b, params(fn, {{"timeperiod", period}}));
                ASSERT_EQ(f.code, 0) << bq_last_error();
                ASSERT_TRUE(sameBits(m.out, f.out)) << "MA type " << type << " against " << name << " period " << period;
            }
    }
}
