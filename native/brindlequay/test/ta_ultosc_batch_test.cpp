// ULTOSC's batch over series that keep it on its fast paths and over those
// that leave them: stream equals batch bit for bit at every bar, and a digest
// of every output bit stays pinned (taken from the library before its batch
// took the window sums from prefix sums and the quotients by reciprocals).
#include "ta_long_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace ultoscbatch {

using tatest::Bars;

// A walk of closes kept within [lo, hi], bars spread about them; mode 1 adds
// flat stretches (no range), mode 2 closes outside the bar's range (buying
// pressure below 0 and above the true range).
Bars shapedWalk(size_t n, uint64_t seed, int64_t lo, int64_t hi, int64_t step, int64_t spread, int mode) {
    std::mt19937_64 rng(seed);
    Bars b;
    int64_t c = lo + (hi - lo) / 2;
    for (size_t i = 0; i < n; ++i) {
        const int64_t o = c;
        c += static_cast<int64_t>(rng() % static_cast<uint64_t>(2 * step + 1)) - step;
        c = std::clamp(c, lo, hi);
        int64_t h = std::max(o, c) + static_cast<int64_t>(rng() % static_cast<uint64_t>(spread + 1));
        int64_t l = std::min(o, c) - static_cast<int64_t>(rng() % static_cast<uint64_t>(spread + 1));
        if (mode == 1 && (i / 11) % 4 == 0) h = l = c = o;
        if (mode == 2 && i % 3 == 0) c = (i % 2 ? l - 1 - static_cast<int64_t>(rng() % 5) : h + 1 + static_cast<int64_t>(rng() % 5));
        b.push(o, h, l, c, 1);
    }
    return b;
}

struct Spans {
    int w[3];
};

const std::vector<Spans>& cases() {
    static const std::vector<Spans> c = {
        {{7, 14, 28}},  {{1, 1, 1}},    {{1, 2, 3}},       {{28, 14, 7}},   {{2, 3, 65}},
        {{5, 1024, 3}}, {{1023, 2, 1}}, {{1025, 4, 9}},    {{13, 13, 13}},  {{100, 250, 400}},
    };
    return c;
}

// The series of a case: ordinary walks, flat stretches, closes outside the
// range, ranges near 2^44 (the spans' sums cross 2^48, and 2^51 and 2^53 for
// the longer spans), near 2^47, and walks whose lengths fall either side of
// the block sizes past the longest span.
std::vector<Bars> seriesOf(const Spans& s) {
    const int64_t wmax = std::max({s.w[0], s.w[1], s.w[2]});
    std::vector<Bars> v;
    v.push_back(tatest::walk(30000, 17));
    v.push_back(shapedWalk(6000, 2, 50000, 150000, 100, 40, 1));
    v.push_back(shapedWalk(6000, 3, 50000, 150000, 100, 40, 2));
    v.push_back(shapedWalk(6000, 4, int64_t{1} << 48, int64_t{3} << 48, int64_t{1} << 44, int64_t{1} << 44, 0));
    v.push_back(shapedWalk(3000, 5, int64_t{1} << 48, (int64_t{1} << 50) - 1, int64_t{1} << 47, int64_t{1} << 47, 2));
    for (const int64_t extra : {0, 1, 3, 4, 5, 511, 512, 513, 1023, 1024, 1025, 2049})
        v.push_back(shapedWalk(static_cast<size_t>(wmax + extra), static_cast<uint64_t>(100 + extra), 50000, 150000,
                               100, 40, extra % 2 ? 2 : 0));
    return v;
}

}  // namespace ultoscbatch

TEST(TaUltoscBatch, StreamEqualsBatchAndDigestsArePinned) {
    const uint64_t expected[] = {
        0xd87625db3046ad5aull, 0x138213bf6f45ee62ull, 0x7b4186924b3a8216ull, 0x6ae6f5632ce2769aull, 0x3dae2444d576523full,
        0x5ceb07de85f047daull, 0x82cf14fdb3e08226ull, 0x4174366ee54a7f96ull, 0x79598cbe4a6f36efull, 0x2a51ef15f9db33c3ull,
    };
    const auto& cs = ultoscbatch::cases();
    ASSERT_EQ(cs.size(), std::size(expected));
    const int fn = tatest::findFunction("ULTOSC");
    ASSERT_GE(fn, 0);
    for (size_t ci = 0; ci < cs.size(); ++ci) {
        const auto& w = cs[ci].w;
        const auto p = tatest::params(fn, {{"timeperiod1", w[0]}, {"timeperiod2", w[1]}, {"timeperiod3", w[2]}});
        const auto series = ultoscbatch::seriesOf(cs[ci]);
        std::vector<tatest::Result> streams;
        for (const auto& b : series) {
            streams.push_back(tatest::stream(fn, b, p));
            ASSERT_EQ(streams.back().code, 0);
        }
        for (const bool narrow : tatest::laneWidths()) {
            const tatest::NarrowLanes keep(narrow);
            uint64_t h = 0xcbf29ce484222325ull;
            for (size_t si = 0; si < series.size(); ++si) {
                const tatest::Result b = tatest::batch(fn, series[si], p);
                ASSERT_EQ(b.code, 0);
                ASSERT_TRUE(tatest::sameBits(b.out, streams[si].out))
                    << "spans " << w[0] << "/" << w[1] << "/" << w[2] << ", series " << si << ", narrow " << narrow;
                for (double x : b.out[0]) h = tatest::fold(h, x);
            }
            EXPECT_EQ(h, expected[ci]) << "case " << ci << " narrow " << narrow << std::hex << " digest 0x" << h;
        }
    }
}
