// ULTOSC's batch over series that keep it on its fast paths and over those
// that leave them: stream equals batch bit for bit at every bar, and a digest
// of every output bit stays pinned (taken from the library before its batch
// took the window sums from prefix sums and the quotients by reciprocals).
#include "ta_long_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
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
        if (mode == 2 && i % 3 == 0)
            c = i % 2 ? l - 1 - static_cast<int64_t>(rng() % 5) : h + 1 + static_cast<int64_t>(rng() % 5);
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

namespace ultoscbatch {

// Bars whose prices are drawn from a few near the ends of +-(2^50 - 1) and
// 2^48 apart, so that the spans' sums fall on the batch's bounds and either
// side of them: true ranges of 2^48 - 1 and 2^48 (the quotients by
// reciprocals or by division), 2^51 - 1 and 2^51, buying pressures of
// 2^51 - 1 and 2^51 (the lanes or the bars left to value()) and the lowest
// there is, -(2^51 - 2) (a span's pressures add up to at least its last
// close less the close before it: each is c - min(l, pc) >= c - pc).
Bars borderBars(size_t n, uint64_t seed) {
    constexpr int64_t m = (int64_t{1} << 50) - 1, q = int64_t{1} << 48;
    const int64_t prices[] = {-m, -m + 1, -m + 2, -m + q - 1, -m + q, -m + q + 1, 0, 1, q - 1, q, m - 2, m - 1, m};
    std::mt19937_64 rng(seed);
    const auto pick = [&] { return prices[rng() % std::size(prices)]; };
    Bars b;
    for (size_t i = 0; i < n; ++i) {
        const int64_t h = pick(), l = pick(), c = pick();
        b.push(c, h, l, c, 1);
    }
    return b;
}

// The spans' sums of every bar from its first full window, in 128 bits.
std::vector<std::array<__int128, 6>> sumsOf(const Bars& b, const int w[3]) {
    const auto& h = b.cols[BQ_TA_IN_HIGH];
    const auto& l = b.cols[BQ_TA_IN_LOW];
    const auto& c = b.cols[BQ_TA_IN_CLOSE];
    const size_t wmax = static_cast<size_t>(std::max({w[0], w[1], w[2]}));
    std::vector<std::array<__int128, 6>> out;
    for (size_t i = wmax; i < b.size(); ++i) {
        std::array<__int128, 6> s{};
        for (int k = 0; k < 3; ++k)
            for (size_t j = i + 1 - static_cast<size_t>(w[k]); j <= i; ++j) {
                const __int128 low = std::min(l[j], c[j - 1]), high = std::max(h[j], c[j - 1]);
                s[2 * k] += c[j] - low;
                s[2 * k + 1] += high - low;
            }
        out.push_back(s);
    }
    return out;
}

}  // namespace ultoscbatch

TEST(TaUltoscBatch, StreamEqualsBatchWhereTheSumsMeetTheBounds) {
    const int fn = tatest::findFunction("ULTOSC");
    ASSERT_GE(fn, 0);
    constexpr __int128 p48 = __int128{1} << 48, p51 = __int128{1} << 51;
    // The sums each case must reach (true ranges, then buying pressures).
    const __int128 ranges[] = {p48 - 1, p48, p51 - 1, p51};
    const __int128 pressures[] = {p51 - 1, p51, -(p51 - 2)};
    const struct {
        int w[3];
        size_t n;
    } cases[] = {
        {{1, 2, 3}, 20000}, {{2, 1, 3}, 20000}, {{3, 2, 1}, 20000}, {{2, 2, 2}, 20000}, {{1, 4, 9}, 9001},
    };
    for (size_t ci = 0; ci < std::size(cases); ++ci) {
        const auto& cs = cases[ci];
        const tatest::Bars bars = ultoscbatch::borderBars(cs.n, 31 + ci);
        const auto sums = ultoscbatch::sumsOf(bars, cs.w);
        for (const __int128 want : ranges)
            EXPECT_TRUE(std::any_of(sums.begin(), sums.end(), [&](const auto& s) {
                return s[1] == want || s[3] == want || s[5] == want;
            })) << "case " << ci << ": no true range sum of " << static_cast<double>(want);
        for (const __int128 want : pressures)
            EXPECT_TRUE(std::any_of(sums.begin(), sums.end(), [&](const auto& s) {
                return s[0] == want || s[2] == want || s[4] == want;
            })) << "case " << ci << ": no pressure sum of " << static_cast<double>(want);
        const auto p = tatest::params(fn, {{"timeperiod1", cs.w[0]}, {"timeperiod2", cs.w[1]}, {"timeperiod3", cs.w[2]}});
        const tatest::Result st = tatest::stream(fn, bars, p);
        ASSERT_EQ(st.code, 0);
        for (const bool narrow : tatest::laneWidths()) {
            const tatest::NarrowLanes keep(narrow);
            const tatest::Result ba = tatest::batch(fn, bars, p);
            ASSERT_EQ(ba.code, 0);
            ASSERT_TRUE(tatest::sameBits(ba.out, st.out)) << "case " << ci << ", narrow " << narrow;
        }
    }
}

// The lanes' quotients by reciprocals, q0 = x r and q0 - (q0 t - x) r (the
// last two fused) from r = 1 / t rounded, are the divisions' own for the x
// they divide: whole numerators b w (|b| < 2^51) and the two remainders
// after them, over divisors t from 1 to 2^48 - 1, and 1 / 7's for the
// final quotient by 7.
TEST(TaUltoscBatch, QuotientsByReciprocalsAreTheDivisions) {
    const auto bitsOf = [](double v) { return tatest::bits(v); };
    const auto byReciprocal = [](double x, double t, double r) {
        const double q0 = x * r;
        return std::fma(-std::fma(q0, t, -x), r, q0);
    };
    constexpr double p48 = 0x1p48, p51 = 0x1p51;
    std::vector<double> dens = {1, 2, 3, 5, 7, 9, 49, 1000, 1e6 + 1, p48 - 1, p48 - 3, 0x1p47 + 1, 0x1p40 + 7};
    std::vector<double> nums = {0, 1, -1, 3, 7, 100, p51 - 1, -(p51 - 1), 4 * (p51 - 1), -4 * (p51 - 1), 2 * p51 - 2};
    std::mt19937_64 rng(99);
    for (int k = 0; k < 300; ++k) {
        dens.push_back(static_cast<double>(1 + rng() % (uint64_t{1} << (1 + k % 47))));
        const double b = static_cast<double>(static_cast<int64_t>(rng() % (uint64_t{1} << (1 + k % 51))));
        nums.push_back((k % 2 ? -b : b) * (k % 3 == 0 ? 4.0 : k % 3 == 1 ? 2.0 : 1.0));
    }
    for (const double t : dens) {
        const double r = 1.0 / t;
        for (const double num : nums) {
            const double q1 = num / t;
            ASSERT_EQ(bitsOf(byReciprocal(num, t, r)), bitsOf(q1)) << num << " / " << t;
            const double r1 = std::fma(-t, q1, num), q2 = r1 / t;
            ASSERT_EQ(bitsOf(byReciprocal(r1, t, r)), bitsOf(q2)) << r1 << " / " << t;
            const double r2 = std::fma(-t, q2, r1);
            ASSERT_EQ(bitsOf(byReciprocal(r2, t, r)), bitsOf(r2 / t)) << r2 << " / " << t;
            const double a = q1 * 100.0;
            ASSERT_EQ(bitsOf(byReciprocal(a, 7.0, 1.0 / 7.0)), bitsOf(a / 7.0)) << a << " / 7";
            ASSERT_EQ(bitsOf(byReciprocal(r2 * 100.0, 7.0, 1.0 / 7.0)), bitsOf(r2 * 100.0 / 7.0)) << r2 << " / 7";
        }
    }
}

// One price beyond the batch's +-2^50 (or just within it) at a bar either
// side of the first window, of the first blocks' ends and of the series' end
// (its length not a multiple of the vectors): the batch goes on by step()
// from that block, its state from the bars before, and equals the stream.
// Besides, bars at the ends of int64 (the high at the top, the low and
// close at the bottom, the next bar's high at the top), whose terms 64-bit
// arithmetic would wrap.
TEST(TaUltoscBatch, StreamEqualsBatchWhereAPriceLeavesTheRange) {
    const int fn = tatest::findFunction("ULTOSC");
    ASSERT_GE(fn, 0);
    constexpr int64_t p50 = int64_t{1} << 50;
    const int64_t prices[] = {p50 - 1, p50,       -(p50 - 1), -p50, int64_t{1} << 55, -(int64_t{1} << 62),
                              INT64_MIN, INT64_MAX};
    const int spans[][3] = {{7, 14, 28}, {1, 1, 1}, {3, 1024, 2}};
    for (const auto& w : spans) {
        const int64_t wmax = std::max({w[0], w[1], w[2]});
        const size_t n = static_cast<size_t>(wmax + 2 * 1024 + 7);
        const int64_t at[] = {0, 1, wmax - 1, wmax, wmax + 1, wmax + 1023, wmax + 1024, wmax + 1025,
                              static_cast<int64_t>(n) - 1};
        const auto p = tatest::params(fn, {{"timeperiod1", w[0]}, {"timeperiod2", w[1]}, {"timeperiod3", w[2]}});
        for (const int64_t bar : at)
            for (const int64_t price : prices)
                for (const int col : {int{BQ_TA_IN_HIGH}, int{BQ_TA_IN_LOW}, int{BQ_TA_IN_CLOSE}, -1}) {
                    tatest::Bars b = ultoscbatch::shapedWalk(n, static_cast<uint64_t>(bar), 50000, 150000, 100, 40, 0);
                    const size_t i = static_cast<size_t>(bar);
                    if (col >= 0) {
                        b.cols[static_cast<size_t>(col)][i] = price;
                    } else {
                        if (price != prices[0]) continue;
                        b.cols[BQ_TA_IN_HIGH][i] = INT64_MAX;
                        b.cols[BQ_TA_IN_LOW][i] = b.cols[BQ_TA_IN_CLOSE][i] = INT64_MIN;
                        if (i + 1 < n) b.cols[BQ_TA_IN_HIGH][i + 1] = INT64_MAX;
                    }
                    const tatest::Result st = tatest::stream(fn, b, p);
                    ASSERT_EQ(st.code, 0);
                    for (const bool narrow : tatest::laneWidths()) {
                        const tatest::NarrowLanes keep(narrow);
                        const tatest::Result ba = tatest::batch(fn, b, p);
                        ASSERT_EQ(ba.code, 0);
                        ASSERT_TRUE(tatest::sameBits(ba.out, st.out))
                            << "spans " << w[0] << "/" << w[1] << "/" << w[2] << ", bar " << bar << ", input " << col
                            << ", price " << price << ", narrow " << narrow;
                    }
                }
    }
}
