// The oscillators family over the long series: stream equals batch bit for
// bit at every bar, and a digest of every output bit stays pinned (taken from
// the library before these functions had batches of their own).
#include "ta_long_util.h"

namespace oscillators {

using tatest::LongCase;

const std::vector<LongCase>& oscillatorCases() {
    static const std::vector<LongCase> c = {
        {"STOCHF", {}},
        {"STOCHF", {{"fastk_period", 1}, {"fastd_period", 1}}},
        {"STOCHF", {{"fastk_period", 2}, {"fastd_period", 2}}},
        {"STOCHF", {{"fastk_period", 14}, {"fastd_period", 3}, {"fastd_matype", 1}}},
        {"STOCHF", {{"fastk_period", 60}, {"fastd_period", 9}, {"fastd_matype", 2}}},
        {"STOCHF", {{"fastk_period", 300}, {"fastd_period", 200}}},
        {"STOCHF", {{"fastk_period", 5}, {"fastd_period", 4}, {"fastd_matype", 8}}},
        {"WILLR", {}},
        {"WILLR", {{"timeperiod", 2}}},
        {"WILLR", {{"timeperiod", 500}}},
        {"AROON", {}},
        {"AROON", {{"timeperiod", 2}}},
        {"AROON", {{"timeperiod", 25}}},
        {"AROON", {{"timeperiod", 700}}},
        {"AROONOSC", {}},
        {"AROONOSC", {{"timeperiod", 2}}},
        {"AROONOSC", {{"timeperiod", 333}}},
        {"CMO", {}},
        {"CMO", {{"timeperiod", 2}}},
        {"CMO", {{"timeperiod", 90}}},
        {"STOCHRSI", {}},
        {"STOCHRSI", {{"timeperiod", 2}, {"fastk_period", 1}, {"fastd_period", 1}}},
        {"STOCHRSI", {{"timeperiod", 30}, {"fastk_period", 20}, {"fastd_period", 5}, {"fastd_matype", 1}}},
        {"SMI", {}},
        {"SMI", {{"timeperiod", 1}, {"smoothperiod", 1}, {"signalperiod", 1}}},
        {"SMI", {{"timeperiod", 40}, {"smoothperiod", 12}, {"signalperiod", 7}}},
        {"ULTOSC", {}},
        {"ULTOSC", {{"timeperiod1", 1}, {"timeperiod2", 1}, {"timeperiod3", 1}}},
        {"ULTOSC", {{"timeperiod1", 30}, {"timeperiod2", 3}, {"timeperiod3", 200}}},
        {"FISHER", {}},
        {"FISHER", {{"timeperiod", 1}}},
        {"FISHER", {{"timeperiod", 50}}},
        {"CHOP", {}},
        {"CHOP", {{"timeperiod", 2}}},
        {"CHOP", {{"timeperiod", 200}}},
        {"MASSI", {}},
        {"MASSI", {{"fastperiod", 2}, {"slowperiod", 1}}},
        {"MASSI", {{"fastperiod", 40}, {"slowperiod", 100}}},
        {"TSI", {}},
        {"TSI", {{"slowperiod", 1}, {"fastperiod", 1}}},
        {"TSI", {{"slowperiod", 100}, {"fastperiod", 2}}},
        {"STC", {}},
        {"STC", {{"fastperiod", 2}, {"slowperiod", 3}, {"cycleperiod", 2}, {"factor", 1.0}}},
        {"STC", {{"fastperiod", 12}, {"slowperiod", 26}, {"cycleperiod", 30}, {"factor", 0.001}}},
        {"CKSP", {}},
        {"CKSP", {{"p", 1}, {"x", 0}, {"q", 1}}},
        {"CKSP", {{"p", 40}, {"x", 3.5}, {"q", 20}}},
        {"STOCH", {{"fastk_period", 9}, {"slowk_period", 3}, {"slowk_matype", 1}, {"slowd_period", 3}, {"slowd_matype", 2}}},
        {"STOCH", {{"fastk_period", 20}, {"slowk_period", 1}, {"slowd_period", 2}}},
        {"STOCH", {{"fastk_period", 16}, {"slowk_period", 3}, {"slowd_period", 3}}},
        {"STOCH", {{"fastk_period", 17}, {"slowk_period", 3}, {"slowd_period", 3}}},
        {"SUPERTREND", {{"timeperiod", 2}, {"multiplier", 100}}},
        {"SUPERTREND", {{"timeperiod", 14}, {"multiplier", 1e-9}}},
        {"SAR", {{"acceleration", 0.2}, {"maximum", 0.02}}},
        {"SAR", {{"acceleration", 1e-5}, {"maximum", 3}}},
    };
    return c;
}

}  // namespace oscillators

TEST(TaLongOscillators, StreamEqualsBatchAndDigestsArePinned) {
    const uint64_t expected[] = {
        0x617c727cf6feafd5ull,
        0xccaf8bd3ddc8ca21ull,
        0x1487d45ac2593270ull,
        0x577f401020ebac5bull,
        0x9ee7c8c5fd709a4cull,
        0xe76c9622448a4bdfull,
        0xb0e1a4bca1d67567ull,
        0x7584865c9b369299ull,
        0x21c6a1080ac15810ull,
        0xa8c1c755385c4fe9ull,
        0x97d8fc6dc22236b9ull,
        0x2ce636cbc694d335ull,
        0xc0d713b0aefe088ull,
        0xbf6ee93d6409ee3dull,
        0xec42fb0aa617f05bull,
        0x313c9a02e34b94a4ull,
        0x59be7e47d9ff80eaull,
        0xbc91b12a6cfafc16ull,
        0xebc91b3ce9887256ull,
        0x6ec8aee9853ffbb9ull,
        0xe8460ae7ade472edull,
        0x258a7b2cbe086785ull,
        0x8e29845b5a9d93eaull,
        0xb7aeb046f11f6046ull,
        0x559f4022e7d1e17dull,
        0x87bd00ba9282f080ull,
        0x9cc9f090bf577e07ull,
        0x2ecdac4344b0a4ecull,
        0x78df9a1a433d7f38ull,
        0x757fb6377b290f0cull,
        0x43a426e09d3f4325ull,
        0xa440d5c5105f8645ull,
        0x4ebf8d27ce7fa71ull,
        0xfc4bada9a3eeb855ull,
        0x94fb088c49814abcull,
        0x80c7fad7c467c87bull,
        0xe154df316e848611ull,
        0x3683b45b615fc5ccull,
        0xb64c67b4d42c37e2ull,
        0x3ba2bd4e88355431ull,
        0xf562b54d402f5482ull,
        0xf8aa78a36f6cb00bull,
        0xcb70b32ef1e94405ull,
        0xab97701bf4709686ull,
        0x668469c2d80c77deull,
        0xd9acabf377019358ull,
        0xf5678fcae118f4aaull,
        0x31cbab800536c648ull,
        0x31ede5a3385d11c8ull,
        0xf8a80f92bce2528dull,
        0x79b262020cebec15ull,
        0x851a627deefddd03ull,
        0x56ebf031062a3979ull,
        0xabdf471767420c9bull,
        0x99cba5f2dabea2cdull,
    };
    const auto& cases = oscillators::oscillatorCases();
    tatest::expectPinned(cases, std::vector<uint64_t>(std::begin(expected), std::end(expected)));
}

namespace oscillators {

// Stretches of ordinary bars, of wide bars near 2^49 ticks (window sums of
// 1,024 bars past 2^53, %K's numerators past 2^53), of flat bars (empty
// ranges) and, with high, of prices either side of 2^55 (the 64-bit
// quotients' bound; past ULTOSC's 2^50, so its kernel throughout).
tatest::Bars wideBars(bool high) {
    tatest::Bars b;
    std::mt19937_64 rng(2026);
    int64_t c = 100000;
    for (size_t i = 0; i < 40000; ++i) {
        const size_t phase = (i / 5000) % 4;
        int64_t h, l;
        if (phase == 1) {
            c = (int64_t{1} << 49) + static_cast<int64_t>(rng() % (uint64_t{1} << 45));
            h = c + static_cast<int64_t>(rng() % (uint64_t{1} << 44));
            l = c - static_cast<int64_t>(rng() % (uint64_t{1} << 44));
        } else if (phase == 2 && high) {
            c = (int64_t{1} << 55) - (int64_t{1} << 40) + static_cast<int64_t>(rng() % (uint64_t{1} << 41));
            h = c + static_cast<int64_t>(rng() % 1000);
            l = c - static_cast<int64_t>(rng() % 1000);
        } else if (phase == 3 && i % 5000 < 2500) {
            h = l = c;
        } else {
            c = std::max<int64_t>(100, (c % 1000000) + static_cast<int64_t>(rng() % 201) - 100);
            h = c + static_cast<int64_t>(rng() % 50);
            l = c - static_cast<int64_t>(rng() % 50);
        }
        b.push(c, h, l, c, 1);
    }
    return b;
}

}  // namespace oscillators

TEST(TaLongOscillators, StreamEqualsBatchOverWideTicksAndFlatRuns) {
    const tatest::Bars series[2] = {oscillators::wideBars(false), oscillators::wideBars(true)};
    const std::vector<tatest::LongCase> cases = {
        {"ULTOSC", {}},
        {"ULTOSC", {{"timeperiod1", 1}, {"timeperiod2", 500}, {"timeperiod3", 1024}}},
        {"ULTOSC", {{"timeperiod1", 3}, {"timeperiod2", 1025}, {"timeperiod3", 2}}},
        {"STOCHF", {}},
        {"STOCHF", {{"fastk_period", 1}, {"fastd_period", 1}}},
        {"STOCHF", {{"fastk_period", 40}, {"fastd_period", 9}, {"fastd_matype", 3}}},
        {"WILLR", {}},
        {"WILLR", {{"timeperiod", 2}}},
        {"AROON", {{"timeperiod", 3}}},
        {"AROONOSC", {{"timeperiod", 60}}},
        {"STOCHRSI", {}},
        {"CMO", {{"timeperiod", 5}}},
        {"TSI", {}},
        {"MASSI", {}},
        {"CKSP", {{"p", 3}, {"x", 2.5}, {"q", 4}}},
        {"SMI", {}},
        {"SMI", {{"timeperiod", 30}, {"smoothperiod", 1}, {"signalperiod", 2}}},
        {"FISHER", {}},
        {"FISHER", {{"timeperiod", 1025}}},
        {"CHOP", {}},
        {"CHOP", {{"timeperiod", 1025}}},
        {"MASSI", {{"fastperiod", 2}, {"slowperiod", 2048}}},
        {"MASSI", {{"fastperiod", 5}, {"slowperiod", 2049}}},
    };
    for (const bool narrow : tatest::laneWidths()) {
        const tatest::NarrowLanes keep(narrow);
        for (const tatest::LongCase& c : cases)
            for (const tatest::Bars& b : series) {
                const int fn = tatest::findFunction(c.name);
                ASSERT_GE(fn, 0) << c.name;
                const auto p = tatest::params(fn, c.params);
                const tatest::Result bt = tatest::batch(fn, b, p), st = tatest::stream(fn, b, p);
                ASSERT_EQ(bt.code, 0) << c.name << " " << bq_last_error();
                ASSERT_EQ(st.code, 0) << c.name << " " << bq_last_error();
                ASSERT_TRUE(tatest::sameBits(bt.out, st.out)) << c.name << " narrow " << narrow;
            }
    }
}

// Every series length around the batches' blocks: FISHER's and CHOP's blocks
// of 1,024 bars and their vectors of eight, MASSI's spans of its window and
// chunks of spans (4,000 pushes at a window of 100), STOCHRSI's blocks of
// 256, each batch over the first bars against the stream over them all.
TEST(TaLongOscillators, BatchOfEveryLengthAroundTheBlocksEqualsStream) {
    const tatest::Bars all = tatest::walk(4200, 11);
    std::vector<size_t> lengths;
    for (size_t m = 0; m <= 120; ++m) lengths.push_back(m);
    for (const size_t border : {1024u, 2048u, 4000u, 4100u})
        for (size_t m = border - 40; m <= border + 40; ++m) lengths.push_back(m);
    const std::vector<tatest::LongCase> cases = {
        {"FISHER", {}},
        {"FISHER", {{"timeperiod", 1}}},
        {"CHOP", {}},
        {"CHOP", {{"timeperiod", 2}}},
        {"MASSI", {}},
        {"MASSI", {{"fastperiod", 2}, {"slowperiod", 1}}},
        {"MASSI", {{"fastperiod", 3}, {"slowperiod", 3}}},
        {"MASSI", {{"fastperiod", 9}, {"slowperiod", 100}}},
        {"STOCHRSI", {}},
        {"STOCHRSI", {{"timeperiod", 2}, {"fastk_period", 1}, {"fastd_period", 1}}},
        {"STOCHRSI", {{"timeperiod", 3}, {"fastk_period", 40}, {"fastd_period", 4}}},
    };
    for (const bool narrow : tatest::laneWidths()) {
        const tatest::NarrowLanes keep(narrow);
        for (const tatest::LongCase& c : cases) {
            const int fn = tatest::findFunction(c.name);
            ASSERT_GE(fn, 0) << c.name;
            const auto p = tatest::params(fn, c.params);
            const tatest::Result st = tatest::stream(fn, all, p);
            ASSERT_EQ(st.code, 0) << c.name << " " << bq_last_error();
            for (const size_t len : lengths) {
                tatest::Bars part;
                for (size_t i = 0; i < len; ++i)
                    part.push(all.cols[BQ_TA_IN_OPEN][i], all.cols[BQ_TA_IN_HIGH][i], all.cols[BQ_TA_IN_LOW][i],
                              all.cols[BQ_TA_IN_CLOSE][i], all.cols[BQ_TA_IN_VOLUME][i]);
                const tatest::Result bt = tatest::batch(fn, part, p);
                ASSERT_EQ(bt.code, 0) << c.name << " " << bq_last_error();
                for (size_t k = 0; k < bt.out.size(); ++k)
                    for (size_t i = 0; i < len; ++i)
                        ASSERT_EQ(tatest::bits(bt.out[k][i]), tatest::bits(st.out[k][i]))
                            << c.name << " narrow " << narrow << " length " << len << " output " << k << " bar " << i
                            << ": " << bt.out[k][i] << " vs " << st.out[k][i];
            }
        }
    }
}

namespace oscillators {

// Closes only (STC reads no other input), each bar o = h = l = c.
tatest::Bars closes(const std::vector<int64_t>& c) {
    tatest::Bars b;
    for (const int64_t x : c) b.push(x, x, x, x, 1);
    return b;
}

std::vector<int64_t> walkCloses(size_t n, uint64_t seed, int64_t shift) {
    const tatest::Bars w = tatest::walk(n, seed);
    std::vector<int64_t> c(w.cols[BQ_TA_IN_CLOSE]);
    for (int64_t& x : c) x += shift;
    return c;
}

// The shortest series STC's lanes take with L lanes: the bars after the
// lookback at least 2 L + 1 times the lanes' warming (the fades of the
// averages and of the chains, and two windows), as the batch counts them.
size_t stcBorder(int fast, int slow, int cycle, double factor, int lanes) {
    const double keep = std::max(1.0 - 2.0 / (fast + 1), 1.0 - 2.0 / (slow + 1));
    const auto fade = [](double kept, double bits) {
        return kept <= 0.0 ? int64_t{64} : static_cast<int64_t>(std::ceil(bits / -std::log(kept))) + 64;
    };
    const int64_t warm = fade(keep, 84.0) + 2 * (cycle - 1) + 2 * fade(1.0 - factor, 126.0) + 1;
    const int64_t first = std::max(fast, slow) - 1 + 2 * (cycle - 1) + 1;
    return static_cast<size_t>(first + (2 * lanes + 1) * warm);
}

}  // namespace oscillators

// STC's lanes against the kernel's stream: series lengths on both sides of
// the shortest the lanes take (four lanes of 256 bits, eight of 512) and past
// it by parts of a block of 64 steps (each length moves lane 0's start and
// the chunks), the longest window the lanes take and the next, closes at the
// last tick the lanes take (2^50 - 1) and one at 2^50, closes around and at
// zero, long stretches of zeros (the averages fade to tiny values), flat
// stretches (empty windows keep %K, the chains settle: a stretch long enough
// for the chains' differences to fall below 2^-900 within a lane), a fast
// period longer than the slow one. Each batch over the first bars of its series.
TEST(TaLongOscillators, StcLanesEqualStreamAroundTheirBorders) {
    using oscillators::closes;
    using oscillators::stcBorder;
    using oscillators::walkCloses;
    struct Case {
        int fast, slow, cycle;
        double factor;
        std::vector<int64_t> series;
        std::vector<size_t> lengths;
    };
    const auto around = [](std::initializer_list<size_t> borders, std::initializer_list<int> offsets) {
        std::vector<size_t> v;
        for (const size_t b : borders)
            for (const int o : offsets) v.push_back(static_cast<size_t>(static_cast<int64_t>(b) + o));
        return v;
    };
    // Flat stretches of 400 bars every 1,000; a top at 2^50 - 1 and the same
    // with one close at 2^50; a walk about zero; 25,000 zeros in a walk.
    std::vector<int64_t> flat = walkCloses(20000, 5, 0);
    for (size_t i = 0; i < flat.size(); ++i)
        if (i % 1000 >= 600) flat[i] = flat[i - i % 1000 + 599];
    std::vector<int64_t> top = walkCloses(20000, 6, 0);
    const int64_t most = *std::max_element(top.begin(), top.end());
    for (int64_t& x : top) x += (int64_t{1} << 50) - 1 - most;
    std::vector<int64_t> over = top;
    over[17000] = int64_t{1} << 50;
    std::vector<int64_t> zeros = walkCloses(45000, 8, 0);
    for (size_t i = 10000; i < 35000; ++i) zeros[i] = 0;
    // One flat stretch of 5,000 bars inside lane 1's stretch (of eight or
    // four lanes): both chains settle, their differences falling through the
    // smallest doubles.
    std::vector<int64_t> settle = walkCloses(80000, 9, 0);
    for (size_t i = 13000; i < 18000; ++i) settle[i] = settle[12999];
    const std::vector<Case> cases = {
        {2, 3, 2, 1.0, walkCloses(20000, 1, 0),
         around({stcBorder(2, 3, 2, 1.0, 4), stcBorder(2, 3, 2, 1.0, 8)}, {-1, 0, 1, 3, 7, 63, 64, 65, 200})},
        {23, 50, 10, 0.5, walkCloses(100000, 2, 0),
         around({stcBorder(23, 50, 10, 0.5, 4), stcBorder(23, 50, 10, 0.5, 8)}, {-1, 0, 1, 69})},
        {5, 8, 256, 0.9, walkCloses(30000, 3, 0), {30000}},
        {5, 8, 257, 0.9, walkCloses(30000, 3, 0), {30000}},
        {50, 23, 10, 0.5, walkCloses(60000, 4, 0), {60000}},
        {2, 3, 10, 0.5, flat, {stcBorder(2, 3, 10, 0.5, 8) + 1000, 20000}},
        {2, 3, 10, 0.5, top, {20000}},
        {2, 3, 10, 0.5, over, {20000}},
        {4, 9, 3, 0.25, walkCloses(20000, 7, -100000), {20000}},
        {4, 9, 3, 0.25, zeros, {9000, 45000}},
        {2, 3, 10, 0.3, settle, {80000}},
    };
    const int fn = tatest::findFunction("STC");
    ASSERT_GE(fn, 0);
    for (const bool narrow : tatest::laneWidths()) {
        const tatest::NarrowLanes keep(narrow);
        for (size_t ci = 0; ci < cases.size(); ++ci) {
            const Case& c = cases[ci];
            const auto p = tatest::params(fn, {{"fastperiod", c.fast},
                                               {"slowperiod", c.slow},
                                               {"cycleperiod", c.cycle},
                                               {"factor", c.factor}});
            const size_t longest = *std::max_element(c.lengths.begin(), c.lengths.end());
            ASSERT_LE(longest, c.series.size()) << "case " << ci;
            const tatest::Result st = tatest::stream(fn, closes(c.series), p);
            ASSERT_EQ(st.code, 0) << bq_last_error();
            for (const size_t len : c.lengths) {
                const tatest::Bars part = closes(std::vector<int64_t>(c.series.begin(), c.series.begin() + len));
                const tatest::Result bt = tatest::batch(fn, part, p);
                ASSERT_EQ(bt.code, 0) << bq_last_error();
                for (size_t i = 0; i < len; ++i)
                    ASSERT_EQ(tatest::bits(bt.out[0][i]), tatest::bits(st.out[0][i]))
                        << "case " << ci << " narrow " << narrow << " length " << len << " bar " << i << ": "
                        << bt.out[0][i] << " vs " << st.out[0][i];
            }
        }
    }
}

namespace oscillators {

// Bars for FISHER's and STOCHRSI's block paths: a walk; a flat stretch of
// 3,000 bars (FISHER's value and transform decay through 2^-798, where the
// transform's halving takes its product's steps again, to subnormals and
// zero; STOCHRSI's flat windows); a steady climb and fall (values clamped
// for thousands of bars) with single bars against it; a zigzag of period 3
// (values that leave the clamp every few bars); and highs and lows at the
// edges of FISHER's 2^50 (sums of h + l next to 2^51 either side).
tatest::Bars fisherBars(int kind) {
    tatest::Bars b;
    std::mt19937_64 rng(77 + kind);
    int64_t c = 100000;
    const int64_t edge = (int64_t{1} << 50) - 1;
    for (size_t i = 0; i < 9000; ++i) {
        int64_t h, l;
        if (kind == 0) {
            c += static_cast<int64_t>(rng() % 201) - 100;
            h = c + static_cast<int64_t>(rng() % 50);
            l = c - static_cast<int64_t>(rng() % 50);
        } else if (kind == 1) {
            if (i < 2000 || i >= 5000) c += static_cast<int64_t>(rng() % 201) - 100;
            h = l = c;
            if (i < 2000 || i >= 5000) h += static_cast<int64_t>(rng() % 7);
        } else if (kind == 2) {
            c += i % 3000 < 1500 ? 10 : -10;
            if (i % 97 == 0) c += i % 3000 < 1500 ? -40 : 40;
            h = c + 3;
            l = c - 3;
        } else if (kind == 3) {
            c = 100000 + static_cast<int64_t>((i % 3) * 40) + static_cast<int64_t>(rng() % 5);
            h = c + 1;
            l = c - 1;
        } else {
            const bool top = (i / 700) % 2 == 0;
            const int64_t d = static_cast<int64_t>(rng() % 1000);
            h = top ? edge - d : -edge + 1000 + d;
            l = h - static_cast<int64_t>(rng() % 1000);
            c = l;
        }
        b.push(c, h, l, c, 1);
    }
    return b;
}

}  // namespace oscillators

// FISHER's extremes by doubling (its windows up to 512: each power of two
// and one past it, 512 and 513 the last and first past the doubling), its
// clamped values' logarithms and its transform's halving; STOCHRSI's simple
// average of %K a block at a time (fastd of 1, 3 and 300, and other types
// by the kernel's average) and its windows either side of the extremes by
// doubling (fastk of 256 and 257): batch against stream over every series above,
// in 512- and 256-bit lanes.
TEST(TaLongOscillators, FisherAndStochRsiBatchEqualsStreamOnTheirBlockPaths) {
    std::vector<tatest::Bars> series;
    for (int kind = 0; kind < 5; ++kind) series.push_back(oscillators::fisherBars(kind));
    std::vector<tatest::LongCase> cases;
    for (const int w : {1, 2, 3, 4, 7, 8, 9, 16, 17, 100, 511, 512, 513})
        cases.push_back({"FISHER", {{"timeperiod", static_cast<double>(w)}}});
    cases.push_back({"STOCHRSI", {}});
    cases.push_back({"STOCHRSI", {{"timeperiod", 2}, {"fastk_period", 1}, {"fastd_period", 1}}});
    cases.push_back({"STOCHRSI", {{"timeperiod", 5}, {"fastk_period", 9}, {"fastd_period", 300}}});
    // The last window of the extremes by doubling, the first and a longer
    // one of the extremes by WindowExtremes.
    for (const double w : {256.0, 257.0, 600.0})
        cases.push_back({"STOCHRSI", {{"timeperiod", 5}, {"fastk_period", w}, {"fastd_period", 3}}});
    cases.push_back({"STOCHRSI", {{"timeperiod", 14}, {"fastk_period", 5}, {"fastd_period", 3}, {"fastd_matype", 1}}});
    cases.push_back({"STOCHRSI", {{"timeperiod", 14}, {"fastk_period", 5}, {"fastd_period", 4}, {"fastd_matype", 2}}});
    for (const bool narrow : tatest::laneWidths()) {
        const tatest::NarrowLanes keep(narrow);
        for (size_t ci = 0; ci < cases.size(); ++ci)
            for (size_t s = 0; s < series.size(); ++s) {
                const tatest::LongCase& c = cases[ci];
                const tatest::Bars& b = series[s];
                const int fn = tatest::findFunction(c.name);
                ASSERT_GE(fn, 0) << c.name;
                const auto p = tatest::params(fn, c.params);
                const tatest::Result bt = tatest::batch(fn, b, p), st = tatest::stream(fn, b, p);
                ASSERT_EQ(bt.code, 0) << c.name << " " << bq_last_error();
                ASSERT_EQ(st.code, 0) << c.name << " " << bq_last_error();
                ASSERT_TRUE(tatest::sameBits(bt.out, st.out))
                    << c.name << " case " << ci << " series " << s << " narrow " << narrow;
            }
    }
}
