// Long series for the volume family: stream equals batch bit for bit at every
// bar, and a digest of every output bit stays pinned.
#include "ta_long_util.h"

#include <functional>
#include <limits>
#include <random>
#include <string>

using namespace tatest;

namespace volumefamily {

const std::vector<LongCase>& volumeCases() {
    static const std::vector<LongCase> c = {
        {"AD", {}},
        {"PVT", {}},
        {"ADOSC", {}},
        {"ADOSC", {{"fastperiod", 2}, {"slowperiod", 3}}},
        {"ADOSC", {{"fastperiod", 12}, {"slowperiod", 2}}},
        {"ADOSC", {{"fastperiod", 30}, {"slowperiod", 300}}},
        {"CMF", {}},
        {"CMF", {{"timeperiod", 1}}},
        {"CMF", {{"timeperiod", 2}}},
        {"CMF", {{"timeperiod", 700}}},
        {"EOM", {}},
        {"EOM", {{"timeperiod", 1}}},
        {"EOM", {{"timeperiod", 2}}},
        {"EOM", {{"timeperiod", 500}}},
        {"KVO", {}},
        {"KVO", {{"fastperiod", 2}, {"slowperiod", 3}, {"signalperiod", 1}}},
        {"KVO", {{"fastperiod", 60}, {"slowperiod", 5}, {"signalperiod", 40}}},
        {"NVI", {}},
        {"PVI", {}},
        {"EFI", {}},
        {"EFI", {{"timeperiod", 1}}},
        {"EFI", {{"timeperiod", 2}}},
        {"EFI", {{"timeperiod", 300}}},
        {"VWMA", {}},
        {"VWMA", {{"timeperiod", 1}}},
        {"VWMA", {{"timeperiod", 2}}},
        {"VWMA", {{"timeperiod", 600}}},
        {"VWAP", {}},
        {"MFI", {}},
        {"MFI", {{"timeperiod", 2}}},
        {"MFI", {{"timeperiod", 700}}},
        {"KVO", {{"fastperiod", 5}, {"slowperiod", 8}, {"signalperiod", 3}}},
        {"ADOSC", {{"fastperiod", 5}, {"slowperiod", 60}}},
    };
    return c;
}

// Stretches at the edges of the batches' int64 and lane paths between walks:
// prices near 2^40 and 2^50 ticks (either side), volumes near 2^21 and 2^53
// (wide only), long runs of zero volume, closes of zero and negative, ranges
// of zero, and sessions of one to a few hundred bars.
Bars edgeSeries(bool wide) {
    Bars b;
    std::mt19937_64 rng(2024);
    int64_t c = 5000;
    int32_t session = 0;
    for (size_t i = 0; i < 24000; ++i) {
        constexpr size_t kNarrow[] = {0, 6, 1, 7};  // inside the lanes' ranges
        const size_t phase = wide ? (i / 1500) % 8 : kNarrow[(i / 1500) % 4];
        int64_t base = 0, v = static_cast<int64_t>(rng() % 5000);
        if (phase == 1) base = (int64_t{1} << 40) - 600;        // either side of 2^40
        else if (phase == 3) base = (int64_t{1} << 50) - 600;   // either side of 2^50
        else if (phase == 5) base = -(int64_t{1} << 40) + 600;  // negative, either side of -2^40
        if (phase == 2) v = (int64_t{1} << 21) - 3 + static_cast<int64_t>(rng() % 6);
        else if (phase == 4) v = (int64_t{1} << 53) - 3 + static_cast<int64_t>(rng() % 6);
        else if (phase == 6 && rng() % 8 != 0) v = 0;
        if (phase == 7) c = static_cast<int64_t>(rng() % 5) - 2;  // zero and negative closes
        else c = std::max<int64_t>(1, c % 100000 + static_cast<int64_t>(rng() % 201) - 100);
        const int64_t x = base + c, spread = rng() % 5 == 0 ? 0 : static_cast<int64_t>(rng() % 40);
        if (rng() % 300 == 0) ++session;
        b.push(x, x + spread, x - spread, x + spread / 2, v, session);
    }
    return b;
}

}  // namespace volumefamily

// The volume family's batches (and VWAP's, MFI's, VWMA's) against their
// streams over the edge series, wide and narrow (where CMF's spans and the
// other lanes run throughout), at scales either side of the batches' limits.
TEST(TaLongVolume, StreamEqualsBatchAtTheEdgesOfTheFastPaths) {
    for (const bool wide : {true, false}) {
        const Bars b = volumefamily::edgeSeries(wide);
        const std::vector<LongCase> cases = {
            {"AD", {}},   {"PVT", {}}, {"ADOSC", {}}, {"CMF", {{"timeperiod", 1}}}, {"CMF", {{"timeperiod", 3}}},
            {"CMF", {{"timeperiod", 7}}}, {"CMF", {{"timeperiod", 64}}}, {"CMF", {{"timeperiod", 2048}}},
            {"EOM", {{"timeperiod", 5}}}, {"KVO", {}}, {"KVO", {{"fastperiod", 2}, {"slowperiod", 3}, {"signalperiod", 1}}},
            {"KVO", {{"fastperiod", 5}, {"slowperiod", 8}, {"signalperiod", 3}}}, {"ADOSC", {{"fastperiod", 7}, {"slowperiod", 2}}},
            {"EFI", {{"timeperiod", 4}}}, {"VWMA", {{"timeperiod", 3}}}, {"VWMA", {{"timeperiod", 40}}}, {"VWAP", {}},
            {"MFI", {{"timeperiod", 3}}}, {"MFI", {{"timeperiod", 200}}}, {"NVI", {}}, {"PVI", {}},
        };
        for (const bool narrow : laneWidths()) {
            const NarrowLanes keep(narrow);
            for (const LongCase& c : cases) {
                const int fn = findFunction(c.name);
                const auto p = params(fn, c.params);
                for (const int64_t scale : {int64_t{1}, int64_t{100}, (int64_t{1} << 20) - 1, int64_t{1} << 20,
                                            int64_t{1000000007}}) {
                    const Result bt = batch(fn, b, p, scale), st = stream(fn, b, p, scale);
                    ASSERT_EQ(bt.code, 0) << c.name << " " << bq_last_error();
                    ASSERT_EQ(st.code, 0) << c.name << " " << bq_last_error();
                    for (size_t k = 0; k < bt.out.size(); ++k)
                        for (size_t i = 0; i < b.size(); ++i)
                            ASSERT_EQ(bits(bt.out[k][i]), bits(st.out[k][i]))
                                << c.name << " narrow " << narrow << " scale " << scale << " output " << k << " bar " << i
                                << ": " << bt.out[k][i] << " vs " << st.out[k][i] << " wide " << wide;
                }
            }
        }
    }
}

TEST(TaLongVolume, StreamEqualsBatchAndDigestsArePinned) {
    // FNV-1a over every output bit of every series, per case.
    const uint64_t expected[] = {
        0xcca454fb822f42a0ull, 0x09979ef7214811aaull, 0x878c9fd837b67a00ull, 0x57522b2bdffd63dfull,
        0x2e3080428f8e5d71ull, 0xd5d04851551d5d11ull, 0x57fd4ee9d1e42fa2ull, 0x0bb23f4901ce0c31ull,
        0xb230d03a03cab1dfull, 0x7034a6d81acb6902ull, 0x00f53d503a723bb2ull, 0xa440bd2a2efbe59full,
        0xb6c4b5244bad4eaaull, 0x8061f6ced8a0fc04ull, 0x056619b96fd6ef17ull, 0x28fff2e67d9575d5ull,
        0x3ebb9e2b94ffe9e5ull, 0x9e05d57474cac4ecull, 0x435caf9cd365e159ull, 0x6658d239b5e4b3cdull,
        0xd1cb7aa1876be09aull, 0xda7628aa5ea73de6ull, 0x06b69381aaf33e12ull, 0x9511411af9e9d14cull,
        0xcfc414c6affdf8beull, 0x6dbeefc1cf08a5faull, 0x733e832e2af72697ull, 0x84e8af41289ea5eeull,
        0x2913e8e1e30b9cbeull, 0x823a50e26633dc5aull, 0xf5731e7acef358a4ull, 0x7183e89973fadd2aull, 0xf2d11ed07119ef32ull};
    expectPinned(volumefamily::volumeCases(), std::vector<uint64_t>(std::begin(expected), std::end(expected)));
}

namespace volumefamily {

// A walk of n bars whose bar at - 20 falls, the bars after it flat (its
// prices again) up to bar at, whose volume of 2^53 + 1 lies beyond the lanes:
// the lanes end in the flat stretch, the batch goes on in the kernel's steps
// with the trend of the fall carried over.
Bars interrupted(size_t n, size_t at) {
    const Bars w = walk(n, 5);
    Bars b;
    for (size_t i = 0; i < n; ++i) {
        int64_t h = w.cols[BQ_TA_IN_HIGH][i], l = w.cols[BQ_TA_IN_LOW][i], c = w.cols[BQ_TA_IN_CLOSE][i];
        int64_t v = w.cols[BQ_TA_IN_VOLUME][i];
        if (i + 20 == at) {
            h = b.cols[BQ_TA_IN_HIGH].back() - 70;
            l = b.cols[BQ_TA_IN_LOW].back() - 70;
            c = b.cols[BQ_TA_IN_CLOSE].back() - 70;
        } else if (i + 20 > at && i <= at) {
            h = b.cols[BQ_TA_IN_HIGH].back();
            l = b.cols[BQ_TA_IN_LOW].back();
            c = b.cols[BQ_TA_IN_CLOSE].back();
            if (i == at) v = (int64_t{1} << 53) + 1;
        }
        b.push(c, h, l, c, v);
    }
    return b;
}

}  // namespace volumefamily

// Walks of lengths either side of where the long batches take their lanes and
// of the lanes' own least lengths, and walks with a bar beyond the lanes
// after a stretch long enough for them (in 512- and 256-bit lanes): stream
// equals batch at every bar.
TEST(TaLongVolume, StreamEqualsBatchAtLengthsAroundTheLanes) {
    const std::vector<LongCase> cases = {
        {"ADOSC", {}},
        {"KVO", {{"fastperiod", 5}, {"slowperiod", 8}, {"signalperiod", 3}}},
    };
    std::vector<Bars> series;
    for (const size_t n : {8190u, 8191u, 8192u, 8193u, 8210u, 9610u, 9640u, 15930u, 15950u, 30001u})
        series.push_back(walk(n, 11 + n));
    series.push_back(volumefamily::interrupted(30000, 12000));
    series.push_back(volumefamily::interrupted(30000, 9700));
    for (const Bars& b : series) {
        const size_t n = b.size();
        for (const bool narrow : laneWidths()) {
            const NarrowLanes keep(narrow);
            for (const LongCase& c : cases) {
                const int fn = findFunction(c.name);
                const auto p = params(fn, c.params);
                const Result bt = batch(fn, b, p), st = stream(fn, b, p);
                ASSERT_EQ(bt.code, 0) << c.name << " " << bq_last_error();
                ASSERT_EQ(st.code, 0) << c.name << " " << bq_last_error();
                for (size_t k = 0; k < bt.out.size(); ++k)
                    for (size_t i = 0; i < n; ++i)
                        ASSERT_EQ(bits(bt.out[k][i]), bits(st.out[k][i]))
                            << c.name << " length " << n << " narrow " << narrow << " output " << k << " bar " << i;
            }
        }
    }
}

namespace volumefamily {

// Stream equals batch, every output at every bar, for each case over each
// series in every lane width.
void expectStreamEqualsBatch(const std::vector<LongCase>& cases, const std::vector<Bars>& series) {
    for (const bool narrow : laneWidths()) {
        const NarrowLanes keep(narrow);
        for (const LongCase& c : cases) {
            const int fn = findFunction(c.name);
            const auto p = params(fn, c.params);
            std::string what = c.name;
            for (const auto& [name, value] : c.params) what += " " + name + " " + std::to_string(value);
            for (const Bars& b : series) {
                const Result bt = batch(fn, b, p), st = stream(fn, b, p);
                ASSERT_EQ(bt.code, 0) << what << " " << bq_last_error();
                ASSERT_EQ(st.code, 0) << what << " " << bq_last_error();
                ASSERT_TRUE(sameBits(bt.out, st.out)) << what << " length " << b.size() << " narrow " << narrow;
            }
        }
    }
}

}  // namespace volumefamily

// ADOSC's batch takes long series a segment at a time (65,536 bars, the last
// up to twice that, longer for slow averages): walks of three to five
// segments, and bars beyond the lanes' range just before, at and after a
// segment's first bar, where its line goes the kernel's way: stream equals
// batch at every bar.
TEST(TaLongVolume, AdOscStreamEqualsBatchAcrossItsSegments) {
    const std::vector<LongCase> cases = {
        {"ADOSC", {}},
        {"ADOSC", {{"fastperiod", 2}, {"slowperiod", 3}}},
        {"ADOSC", {{"fastperiod", 5}, {"slowperiod", 60}}},
        {"ADOSC", {{"fastperiod", 40}, {"slowperiod", 200}}},
    };
    std::vector<Bars> series;
    series.push_back(walk(196608, 77));
    series.push_back(walk(300001, 78));
    for (const size_t at : {65535u, 65536u, 65537u, 131072u, 131090u})
        series.push_back(volumefamily::interrupted(200000, at));
    volumefamily::expectStreamEqualsBatch(cases, series);
}

// The factors' lanes take prices in [-2^50, 2^50) (the ranges, close changes
// and moves then within their exact conversions): stretches of 300 bars whose
// prices lie just inside and just outside that range, highs and lows of
// opposite signs (ranges near 2^51 and 2^52), closes at either end (close
// changes as large) and then about the midpoint, between walks. The bars outside go the kernel's way;
// stream equals batch at every bar.
TEST(TaLongVolume, StreamEqualsBatchAtTheFactorsPriceEdges) {
    const Bars w = walk(900, 31);
    Bars b;
    size_t k = 0;
    for (const int64_t edge : {(int64_t{1} << 50) - 1, int64_t{1} << 50, (int64_t{1} << 51) - 1, int64_t{1} << 51}) {
        for (int i = 0; i < 300; ++i, ++k)
            b.push(w.cols[BQ_TA_IN_CLOSE][k], w.cols[BQ_TA_IN_HIGH][k], w.cols[BQ_TA_IN_LOW][k], w.cols[BQ_TA_IN_CLOSE][k],
                   w.cols[BQ_TA_IN_VOLUME][k] % 900);
        for (int64_t i = 0; i < 300; ++i) {
            // Closes at either end, then about the midpoint (close locations
            // near 0 over the widest ranges).
            const int64_t h = edge - i % 7, l = -edge + i % 5;
            const int64_t c = i >= 150 ? (h + l) / 2 + i % 13 - 6 : i % 2 == 0 ? h - i % 3 : l + i % 11;
            b.push(c, h, l, c, 500 + i % 97);
        }
        k %= 600;
    }
    volumefamily::expectStreamEqualsBatch(
        {{"AD", {}}, {"PVT", {}}, {"ADOSC", {}}, {"CMF", {}}, {"EOM", {}}, {"EOM", {{"timeperiod", 1}}}}, {b});
}

// EOM's batch over short walks, of lengths either side of its blocks and of
// the pieces it takes beside its sum, at windows shorter and longer than
// them: stream equals batch at every bar.
TEST(TaLongVolume, EomStreamEqualsBatchAtLengthsAroundItsBlocks) {
    const int fn = findFunction("EOM");
    for (const size_t n : {2u, 3u, 32u, 33u, 34u, 256u, 257u, 258u, 290u, 512u, 513u, 514u, 1000u}) {
        const Bars b = walk(n, 3 + n);
        for (const double period : {1.0, 5.0, 40.0, 300.0}) {
            const auto p = params(fn, {{"timeperiod", period}});
            const Result bt = batch(fn, b, p), st = stream(fn, b, p);
            ASSERT_EQ(bt.code, 0) << bq_last_error();
            ASSERT_EQ(st.code, 0) << bq_last_error();
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(bits(bt.out[0][i]), bits(st.out[0][i])) << "length " << n << " period " << period << " bar " << i;
        }
    }
}

// EFI's forces go to the lanes while the close change and its product by the
// volume stay below 2^53: a walk near one end of 64 bits that jumps to the
// other at bar 3001 (a change of about 2^64, which wraps to a small one in
// 64 bits), and jumps of about 2^53 in the change and in its product by the
// volume, each after a stretch of ordinary bars. Stream equals batch at
// every bar.
TEST(TaLongVolume, ForceIndexStreamEqualsBatchWhereTheForcesLeaveTheLanes) {
    const int64_t top = std::numeric_limits<int64_t>::max(), bottom = std::numeric_limits<int64_t>::min();
    struct Jump {
        int64_t before, after, volume;  // the closes' offsets either side; the jump's volume
    };
    const Jump jumps[] = {{bottom + 1, top - (int64_t{1} << 20), 1},
                          {top - (int64_t{1} << 20), bottom + 1, 1},
                          {0, (int64_t{1} << 53) - 1, 1},
                          {0, int64_t{1} << 53, 1},
                          {0, -(int64_t{1} << 53), 1},
                          {0, (int64_t{1} << 26) + 1, (int64_t{1} << 27) - 1},
                          {0, int64_t{1} << 27, int64_t{1} << 26}};
    const int fn = findFunction("EFI");
    const Bars w = walk(6000, 17);
    for (const Jump& jump : jumps) {
        Bars b;
        for (size_t i = 0; i < w.size(); ++i) {
            // The jump's change is the offsets' difference alone.
            const int64_t c = w.cols[BQ_TA_IN_CLOSE][i == 3001 ? 3000 : i] + (i <= 3000 ? jump.before : jump.after);
            b.push(c, c, c, c, i == 3001 ? jump.volume : w.cols[BQ_TA_IN_VOLUME][i]);
        }
        for (const double period : {1.0, 13.0}) {
            const auto p = params(fn, {{"timeperiod", period}});
            const Result bt = batch(fn, b, p), st = stream(fn, b, p);
            ASSERT_EQ(bt.code, 0) << bq_last_error();
            ASSERT_EQ(st.code, 0) << bq_last_error();
            for (size_t i = 0; i < b.size(); ++i)
                ASSERT_EQ(bits(bt.out[0][i]), bits(st.out[0][i]))
                    << "jump to " << jump.after << " period " << period << " bar " << i;
        }
    }
}

// Bars in pairs whose terms cancel exactly (close location +1/3 then -1/3 of
// the range at one volume; the midpoint up then down by one range), so that
// the running sums come back to zero again and again, the high part zero
// against a term: stream equals batch at every bar (in both lane widths).
TEST(TaLongVolume, StreamEqualsBatchWhereTheSumsReturnToZero) {
    Bars b;
    for (int64_t i = 0; i < 10000; ++i) {
        const int64_t base = 100000 + 3 * (i % 2), v = 300 + 7 * (i / 2 % 5);
        b.push(base, base + 3, base, base + (i % 2 == 0 ? 2 : 1), v);
    }
    const std::vector<LongCase> cases = {
        {"AD", {}}, {"ADOSC", {}}, {"ADOSC", {{"fastperiod", 2}, {"slowperiod", 3}}},
        {"EOM", {{"timeperiod", 2}}}, {"EOM", {{"timeperiod", 4}}},
    };
    for (const bool narrow : laneWidths()) {
        const NarrowLanes keep(narrow);
        for (const LongCase& c : cases) {
            const int fn = findFunction(c.name);
            const auto p = params(fn, c.params);
            for (const int64_t scale : {int64_t{1}, int64_t{100}}) {
                const Result bt = batch(fn, b, p, scale), st = stream(fn, b, p, scale);
                ASSERT_EQ(bt.code, 0) << c.name << " " << bq_last_error();
                ASSERT_EQ(st.code, 0) << c.name << " " << bq_last_error();
                for (size_t i = 0; i < b.size(); ++i)
                    ASSERT_EQ(bits(bt.out[0][i]), bits(st.out[0][i]))
                        << c.name << " narrow " << narrow << " scale " << scale << " bar " << i;
            }
        }
    }
}

namespace volumefamily {

// A series for NVI's and PVI's batch: close(i) and volume(i) of each bar.
struct IndexCase {
    const char* what;
    size_t n;
    std::function<int64_t(size_t, std::mt19937_64&)> close, volume;
};

int64_t walkClose(size_t i, std::mt19937_64& rng) {
    return 100000 + static_cast<int64_t>(i % 977) * 13 + static_cast<int64_t>(rng() % 201);
}
int64_t coinVolume(size_t, std::mt19937_64& rng) { return static_cast<int64_t>(rng() % 10000); }

const std::vector<IndexCase>& indexCases() {
    static const std::vector<IndexCase> c = {
        // Lengths either side of the lanes' groups (4 and 8 moving bars) and
        // of their blocks of 256 bars.
        {"length 2", 2, walkClose, coinVolume},
        {"length 5", 5, walkClose, coinVolume},
        {"length 9", 9, walkClose, coinVolume},
        {"length 17", 17, walkClose, coinVolume},
        {"length 255", 255, walkClose, coinVolume},
        {"length 256", 256, walkClose, coinVolume},
        {"length 257", 257, walkClose, coinVolume},
        {"length 258", 258, walkClose, coinVolume},
        {"length 1283", 1283, walkClose, coinVolume},
        // Every bar moves NVI (falling volumes), then every bar PVI (rising).
        {"every bar moves", 3000, walkClose,
         [](size_t i, std::mt19937_64&) { return static_cast<int64_t>(i < 1500 ? 100000 - i : i); }},
        // No bar moves either index: one volume throughout.
        {"no bar moves", 700, walkClose, [](size_t, std::mt19937_64&) { return int64_t{500}; }},
        // Flat closes from the start: the index stays 1000 exactly, every
        // quotient exact (remainders of zero), then a walk.
        {"flat closes", 2000,
         [](size_t i, std::mt19937_64& rng) { return i < 900 ? int64_t{4321} : walkClose(i, rng); }, coinVolume},
        // Closes doubling and halving: quotients exact again and again.
        {"exact ratios", 2000, [](size_t i, std::mt19937_64&) { return int64_t{100} << (i % 3); }, coinVolume},
        // A close of 0 midway: the index is 0 from the next moving bar on.
        {"a zero close", 2000,
         [](size_t i, std::mt19937_64& rng) { return i == 1100 ? int64_t{0} : walkClose(i, rng); }, coinVolume},
        // Zeros now and then (a zero close before a bar keeps it still),
        // negative closes, closes of one tick.
        {"zero, negative and unit closes", 4000,
         [](size_t, std::mt19937_64& rng) { return static_cast<int64_t>(rng() % 7) - 3; }, coinVolume},
        // Closes either side of 2^53 ticks (ddOf of two parts beyond it).
        {"closes near 2^53", 3000,
         [](size_t i, std::mt19937_64& rng) {
             const int64_t edge = int64_t{1} << 53;
             return (i / 400) % 2 == 0 ? walkClose(i, rng) : edge - 3 + static_cast<int64_t>(rng() % 7);
         },
         coinVolume},
        // Ratios of 2^40 that take the index beyond 2^700 and on to
        // infinity, after a walk; and ratios of 2^-40 down below 2^-700.
        {"an index beyond 2^700", 3000,
         [](size_t i, std::mt19937_64& rng) {
             return i < 600 ? walkClose(i, rng) : (i % 2 == 0 ? int64_t{1} << 40 : int64_t{1});
         },
         [](size_t i, std::mt19937_64& rng) {
             return i < 600 ? coinVolume(i, rng) : static_cast<int64_t>(i % 2 == 0 ? 10000 - i : 20000 - i);
         }},
        {"an index below 2^-700", 3000,
         [](size_t i, std::mt19937_64& rng) {
             return i < 600 ? walkClose(i, rng) : (i % 2 == 0 ? int64_t{1} : int64_t{1} << 40);
         },
         [](size_t i, std::mt19937_64& rng) {
             return i < 600 ? coinVolume(i, rng) : static_cast<int64_t>(i % 2 == 0 ? 10000 - i : 20000 - i);
         }},
        // A long walk of prices of 2^40 ticks and more.
        {"large prices", 20000,
         [](size_t i, std::mt19937_64& rng) { return (int64_t{1} << 40) + walkClose(i, rng) * 977; }, coinVolume},
    };
    return c;
}

}  // namespace volumefamily

// NVI's and PVI's batch (faster steps checked in lanes, the kernel's steps
// where the lanes do not take a bar) against their streams over the series
// above, in 512- and 256-bit lanes: every output bit the same.
TEST(TaLongVolume, VolumeIndexStreamEqualsBatchAtTheEdgesOfItsLanes) {
    for (const volumefamily::IndexCase& c : volumefamily::indexCases()) {
        std::mt19937_64 rng(c.n * 31 + 7);
        Bars b;
        for (size_t i = 0; i < c.n; ++i) {
            const int64_t x = c.close(i, rng), v = c.volume(i, rng);
            b.push(x, x, x, x, v);
        }
        for (const char* name : {"NVI", "PVI"}) {
            const int fn = findFunction(name);
            const auto p = params(fn, {});
            for (const bool narrow : laneWidths()) {
                const NarrowLanes keep(narrow);
                const Result bt = batch(fn, b, p), st = stream(fn, b, p);
                ASSERT_EQ(bt.code, 0) << name << " " << bq_last_error();
                ASSERT_EQ(st.code, 0) << name << " " << bq_last_error();
                for (size_t i = 0; i < c.n; ++i)
                    ASSERT_EQ(bits(bt.out[0][i]), bits(st.out[0][i]))
                        << name << " " << c.what << " narrow " << narrow << " bar " << i << ": " << bt.out[0][i]
                        << " vs " << st.out[0][i];
            }
        }
    }
}

// The outputs see the index's low part only where it tips a rounding, so
// lanes::runVolumeIndex is also held to the kernel's state itself: over the
// series above, in both lane widths, the state it leaves at every return
// (the end, or a bar it does not take) has the bits of the kernel's step
// index * ddOf(c) / ddOf(pc) taken over the same bars, high and low parts;
// the bar it gives back goes by that step, and the lanes go on after it.
TEST(TaLongVolume, VolumeIndexLanesLeaveTheKernelsState) {
    using bq::ta::DD;
    if (!bq::ta::lanes::available()) GTEST_SKIP() << "no lanes on this processor";
    for (const volumefamily::IndexCase& c : volumefamily::indexCases()) {
        std::mt19937_64 rng(c.n * 31 + 7);
        std::vector<int64_t> close(c.n), volume(c.n);
        for (size_t i = 0; i < c.n; ++i) {
            close[i] = c.close(i, rng);
            volume[i] = c.volume(i, rng);
        }
        for (const bool rising : {false, true}) {
            // The kernel's states after each bar, and its outputs.
            std::vector<DD> state(c.n);
            std::vector<double> expected(c.n);
            DD index(1000.0);
            for (size_t i = 0; i < c.n; ++i) {
                const int64_t v = volume[i], pv = i > 0 ? volume[i - 1] : 0, pc = i > 0 ? close[i - 1] : 0;
                if (i > 0 && (rising ? v > pv : v < pv) && pc != 0)
                    index = index * bq::ta::ddOf(close[i]) / bq::ta::ddOf(pc);
                state[i] = index;
                expected[i] = index.value();
            }
            for (const bool narrow : laneWidths()) {
                const NarrowLanes keep(narrow);
                std::vector<double> out(c.n, -1.0);
                DD at(1000.0);
                int64_t from = 1, returns = 0;
                const auto n = static_cast<int64_t>(c.n);
                while (from < n) {
                    const int64_t stop = bq::ta::lanes::runVolumeIndex(close.data(), volume.data(), from, n, rising, at,
                                                                       out.data());
                    ASSERT_GE(stop, from);
                    ++returns;
                    const DD want = state[static_cast<size_t>(stop - 1)];
                    ASSERT_EQ(bits(at.hi), bits(want.hi)) << c.what << " rising " << rising << " narrow " << narrow
                                                          << " stop " << stop;
                    ASSERT_EQ(bits(at.lo), bits(want.lo)) << c.what << " rising " << rising << " narrow " << narrow
                                                          << " stop " << stop;
                    for (int64_t t = from; t < stop; ++t)
                        ASSERT_EQ(bits(out[static_cast<size_t>(t)]), bits(expected[static_cast<size_t>(t)]))
                            << c.what << " rising " << rising << " narrow " << narrow << " bar " << t;
                    if (stop == n) break;
                    at = state[static_cast<size_t>(stop)];
                    from = stop + 1;
                }
                EXPECT_LE(returns, n) << c.what;
            }
        }
    }
}

// VWAP's groups of bars in lanes take prices within 2^40 ticks and volumes
// below 2^21 (the product and the session's sums in 64 bits), and leave
// every other bar to the scalar path and the kernel: batch equals stream for
// prices at the edge of that range with volumes just inside and beyond it
// (one whose product with the price wraps in 64 bits to a small number),
// sessions of 1 to 9 bars and longer ones, and sessions without volume.
TEST(TaLongVolume, VwapGroupsStreamEqualsBatchAtTheirRanges) {
    const int fn = findFunction("VWAP");
    const auto p = params(fn);
    struct Case {
        int64_t price, volume;
    };
    const Case cases[] = {{(int64_t{1} << 40) - 1, (int64_t{1} << 21) - 1}, {(int64_t{1} << 40) - 1, int64_t{1} << 21},
                          {-(int64_t{1} << 40) + 1, (int64_t{1} << 21) - 1}, {(int64_t{1} << 40) - 1, int64_t{1} << 23},
                          {(int64_t{1} << 39), 0},                           {12345, (int64_t{1} << 21) - 1},
                          // A typical price times this volume wraps past 2^64 to a small number.
                          {(int64_t{1} << 40) - 1, 5592405}};
    for (const Case& c : cases) {
        std::mt19937_64 rng(static_cast<uint64_t>(c.volume) + 7);
        Bars b;
        int32_t session = 0;
        int left = 0;
        for (int i = 0; i < 3000; ++i) {
            if (left == 0) {
                ++session;
                left = i < 600 ? 1 + static_cast<int>(rng() % 9) : 50 + static_cast<int>(rng() % 400);
            }
            --left;
            const int64_t d = static_cast<int64_t>(rng() % 1000);
            const int64_t price = i < 1500 ? 100000 : c.price;
            const int64_t hi = price > 0 ? price - d : price + 2000 - d, lo = hi - static_cast<int64_t>(rng() % 999);
            // The case's volumes from bar 1500 on, after the groups have run a while.
            const int64_t volume = i < 1500 ? 1000 : c.volume;
            const int64_t vol = volume == 0 ? 0 : volume - static_cast<int64_t>(rng() % 3);
            b.push(hi, hi, lo, (hi + lo) / 2, vol, session);
        }
        const Result bt = batch(fn, b, p), st = stream(fn, b, p);
        ASSERT_EQ(bt.code, 0) << bq_last_error();
        ASSERT_EQ(st.code, 0) << bq_last_error();
        ASSERT_TRUE(sameBits(bt.out, st.out)) << "price " << c.price << " volume " << c.volume;
    }
}

// VWAP's groups once the session has volume: its sum of price times volume
// converts within +-2^51 by one constant and from two halves beyond, up to
// 2^53, where the groups end; the session's volume times the unit is taken
// in doubles, the groups ending where it reaches 2^53. Batch equals stream
// over sessions along which these sums pass those bounds (up and down, at
// every alignment of the groups), in 512- and 256-bit lanes.
TEST(TaLongVolume, VwapGroupsStreamEqualsBatchWhereTheSessionsSumsPassTheirBounds) {
    const int fn = findFunction("VWAP");
    const auto p = params(fn);
    struct Case {
        int64_t price, volume, scale;
        int bars;  // the sessions' length, give or take 8
    };
    const Case cases[] = {
        {int64_t{1} << 26, int64_t{1} << 20, 1, 60},             // |pv| past 2^51 near bar 10, past 2^53 near 42
        {-(int64_t{1} << 26), int64_t{1} << 20, 100, 60},
        {int64_t{1} << 30, int64_t{1} << 18, 1, 12},
        {(int64_t{1} << 22) + 12345, (int64_t{1} << 21) - 1, 7, 600},
        {-(int64_t{1} << 22), (int64_t{1} << 21) - 1, 1000, 600},
        {3, (int64_t{1} << 21) - 1, (int64_t{1} << 20) - 1, 2500},  // v unit past 2^53 near bar 1365, v past 2^32 near 2048
    };
    for (const bool narrow : laneWidths()) {
        const NarrowLanes keep(narrow);
        for (const Case& c : cases) {
            std::mt19937_64 rng(static_cast<uint64_t>(c.bars) + static_cast<uint64_t>(c.scale));
            Bars b;
            int32_t session = 0;
            int left = 0;
            for (int i = 0; i < 8000; ++i) {
                if (left == 0) {
                    ++session;
                    left = c.bars - 8 + static_cast<int>(rng() % 17);
                }
                --left;
                const int64_t hi = c.price + static_cast<int64_t>(rng() % 3), lo = hi - static_cast<int64_t>(rng() % 3);
                b.push(hi, hi, lo, lo, c.volume - static_cast<int64_t>(rng() % 4), session);
            }
            const Result bt = batch(fn, b, p, c.scale), st = stream(fn, b, p, c.scale);
            ASSERT_EQ(bt.code, 0) << bq_last_error();
            ASSERT_EQ(st.code, 0) << bq_last_error();
            ASSERT_TRUE(sameBits(bt.out, st.out)) << "price " << c.price << " volume " << c.volume << " narrow " << narrow;
        }
    }
}
