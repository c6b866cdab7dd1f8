// The long windows of CCI and AVGDEV take sum |n x - S| from the count and
// the sum of the values at or below floor(S / n), kept in sorted blocks as
// the window moves: both against sums taken directly, over series that split
// and join blocks, tie values across many blocks, jump far and reach the ends
// of the range.
#include "ta_test_util.h"

#include "ta/common.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <random>
#include <string>
#include <vector>

using bq::ta::i128;

namespace {

i128 scanDeviations(const std::vector<i128>& v, size_t last, int n) {
    i128 s = 0, dev = 0;
    for (size_t j = last + 1 - static_cast<size_t>(n); j <= last; ++j) s += v[j];
    for (size_t j = last + 1 - static_cast<size_t>(n); j <= last; ++j) {
        const i128 d = v[j] * n - s;
        dev += d < 0 ? -d : d;
    }
    return dev;
}

std::string text(i128 x) {
    const bool neg = x < 0;
    unsigned __int128 u = neg ? -static_cast<unsigned __int128>(x) : static_cast<unsigned __int128>(x);
    std::string s;
    do {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
        u /= 10;
    } while (u != 0);
    return neg ? "-" + s : s;
}

}  // namespace

TEST(TaDeviation, LongWindowsEqualTheDirectSum) {
    constexpr i128 kMax = INT64_MAX, kMin = INT64_MIN;
    struct Case {
        const char* name;
        std::function<i128(size_t, std::mt19937_64&)> value;
    };
    int64_t walk = 0;
    const std::vector<Case> cases = {
        {"walk", [&](size_t i, std::mt19937_64& r) {
             if (i == 0) walk = 100000;
             walk += static_cast<int64_t>(r() % 201) - 100;
             return static_cast<i128>(walk);
         }},
        // Mostly one value, blips of one tick either way: the mean crosses
        // the run of equal values, which spans many blocks.
        {"flat with blips", [](size_t, std::mt19937_64& r) {
             const uint64_t k = r() % 16;
             return static_cast<i128>(50000 + (k == 0 ? -1 : k == 1 ? 1 : 0));
         }},
        {"three values", [](size_t, std::mt19937_64& r) { return static_cast<i128>(r() % 3); }},
        {"constant", [](size_t, std::mt19937_64&) { return static_cast<i128>(-7); }},
        {"rising", [](size_t i, std::mt19937_64& r) { return static_cast<i128>(i * 5 + r() % 3); }},
        {"falling", [](size_t i, std::mt19937_64&) { return -static_cast<i128>(i) * 11; }},
        // Levels 2^50 apart in turn: the threshold crosses most of the window.
        {"jumps", [](size_t i, std::mt19937_64& r) {
             return static_cast<i128>((i / 97) % 2 == 0 ? 0 : int64_t{1} << 50) + static_cast<i128>(r() % 50);
         }},
        {"sawtooth", [](size_t i, std::mt19937_64&) { return static_cast<i128>(i % 1300) * 1000; }},
        // The ends of int64 (AVGDEV's closes) and of three of them summed
        // (CCI's typical prices).
        {"int64 ends", [=](size_t, std::mt19937_64& r) {
             const i128 v[] = {kMax, kMax - 1, kMin, kMin + 1, 0, -1};
             return v[r() % 6];
         }},
        {"typical sums at the ends", [=](size_t i, std::mt19937_64& r) {
             const i128 v[] = {3 * kMax, 3 * kMax - 2, 3 * kMin, 3 * kMin + 1, kMax, 1};
             return i % 500 < 250 ? v[r() % 6] : 3 * kMax - static_cast<i128>(r() % 4);
         }},
    };
    for (const Case& c : cases) {
        for (int n : {bq::ta::DeviationWindow::kOrderedFrom, bq::ta::DeviationWindow::kOrderedFrom + 1, 700, 2500}) {
            std::mt19937_64 rng(static_cast<uint64_t>(n) * 7 + 1);
            std::vector<i128> v;
            bq::ta::DeviationWindow w(n);
            int mismatches = 0;
            for (size_t i = 0; i < static_cast<size_t>(3 * n + 200); ++i) {
                v.push_back(c.value(i, rng));
                if (!w.push(v.back())) continue;
                const i128 want = scanDeviations(v, i, n), got = w.absDeviations();
                if (got != want && ++mismatches <= 3)
                    ADD_FAILURE() << c.name << " period " << n << " bar " << i << ": " << text(got) << " against "
                                  << text(want);
                if (w.sum() != [&] {
                        i128 s = 0;
                        for (size_t j = i + 1 - static_cast<size_t>(n); j <= i; ++j) s += v[j];
                        return s;
                    }())
                    ADD_FAILURE() << c.name << " period " << n << " bar " << i << ": the sum";
            }
        }
    }
}

TEST(TaDeviation, SortedBlocksCountAndSumAtOrBelowAnyThreshold) {
    // Inserts, erases and threshold moves in any order, from no room at all
    // (every block comes from growing the store), up to 3,000 values and down
    // to none: the count and the sum at or below the threshold against the
    // values held.
    constexpr i128 kHuge = static_cast<i128>(1) << 100;
    struct Draw {
        const char* name;
        std::function<i128(std::mt19937_64&)> value;
    };
    const std::vector<Draw> draws = {
        {"wide", [](std::mt19937_64& r) { return static_cast<i128>(static_cast<int64_t>(r())) * 1000003; }},
        {"ties", [](std::mt19937_64& r) { return static_cast<i128>(r() % 5) - 2; }},
        {"mixed", [=](std::mt19937_64& r) {
             const uint64_t k = r() % 4;
             return k == 0 ? kHuge : k == 1 ? -kHuge : static_cast<i128>(r() % 2000);
         }},
    };
    for (const Draw& d : draws) {
        std::mt19937_64 rng(11);
        bq::ta::SortedBlocks b;
        std::vector<i128> held;
        i128 t = 0;
        for (int op = 0; op < 30000; ++op) {
            const int phase = op / 7500;  // grow, shrink, grow, shrink
            const uint64_t k = rng() % 10;
            if (k < 6) {
                const bool grow = phase % 2 == 0;
                if ((grow ? k < 4 : k < 2) || held.empty()) {
                    held.push_back(d.value(rng));
                    b.insert(held.back());
                } else {
                    const size_t at = rng() % held.size();
                    b.erase(held[at]);
                    held[at] = held.back();
                    held.pop_back();
                }
            } else {
                // Near the last threshold, at a value held, or anywhere.
                if (k == 6) t += static_cast<i128>(rng() % 7) - 3;
                else if (k == 7 && !held.empty()) t = held[rng() % held.size()];
                else if (k == 8) t = d.value(rng);
                else t = rng() % 2 == 0 ? -(kHuge * 4) : kHuge * 4;
                b.moveTo(t);
            }
            int64_t count = 0;
            i128 sum = 0;
            for (i128 x : held)
                if (x <= t) {
                    ++count;
                    sum += x;
                }
            ASSERT_EQ(b.count(), count) << d.name << " op " << op << " holding " << held.size();
            ASSERT_TRUE(b.sum() == sum) << d.name << " op " << op << ": " << text(b.sum()) << " against " << text(sum);
        }
    }
}

TEST(TaDeviation, LongCciAndAvgdevAreTheQuotientsOfTheExactSums) {
    // Batch and stream, bit for bit, against the one rounding of the exact
    // integers: walks, flat stretches, and prices at the ends of int64 (CCI's
    // typical prices beyond 64 bits, its numerators and deviations beyond
    // 2^53, where the batch's quotients leave the lanes).
    using tatest::Bars;
    constexpr int64_t kMax = INT64_MAX, kMin = INT64_MIN;
    struct Case {
        const char* name;
        std::function<void(Bars&, size_t, std::mt19937_64&)> bar;
    };
    int64_t c = 0;
    const std::vector<Case> cases = {
        {"walk with flat stretches", [&](Bars& b, size_t i, std::mt19937_64& r) {
             if (i == 0) c = 100000;
             if (i % 700 < 400) c += static_cast<int64_t>(r() % 201) - 100;
             b.push(c, c + static_cast<int64_t>(r() % 50), c - static_cast<int64_t>(r() % 50), c, 1);
         }},
        {"the ends of int64", [](Bars& b, size_t i, std::mt19937_64& r) {
             const int64_t v[] = {kMax, kMax - 3, kMin, kMin + 5, 0, 12345};
             const int64_t h = v[r() % 6], l = i % 3 == 0 ? h : v[r() % 6], x = i % 900 < 300 ? kMax : v[r() % 6];
             b.push(x, h, l, x, 1);
         }},
        {"high and jumping", [](Bars& b, size_t i, std::mt19937_64& r) {
             const int64_t x = (int64_t{1} << 61) + ((i / 211) % 2 == 0 ? 0 : int64_t{1} << 58) +
                               static_cast<int64_t>(r() % 1000);
             b.push(x, x, x - 7, x, 1);
         }},
    };
    for (const Case& k : cases) {
        std::mt19937_64 rng(5);
        Bars b;
        for (size_t i = 0; i < 3000; ++i) k.bar(b, i, rng);
        for (int n : {bq::ta::DeviationWindow::kOrderedFrom + 1, 1000}) {
            for (const char* name : {"CCI", "AVGDEV"}) {
                const bool cci = name[0] == 'C';
                const int fn = tatest::findFunction(name);
                const auto ps = tatest::params(fn, {{"timeperiod", n}});
                const tatest::Result bo = tatest::batch(fn, b, ps), so = tatest::stream(fn, b, ps);
                ASSERT_EQ(bo.code, 0);
                ASSERT_EQ(so.code, 0);
                int mismatches = 0;
                for (size_t i = static_cast<size_t>(n) - 1; i < b.size(); ++i) {
                    std::vector<i128> v;
                    for (size_t j = i + 1 - static_cast<size_t>(n); j <= i; ++j)
                        v.push_back(cci ? static_cast<i128>(b.cols[BQ_TA_IN_HIGH][j]) + b.cols[BQ_TA_IN_LOW][j] +
                                              b.cols[BQ_TA_IN_CLOSE][j]
                                        : static_cast<i128>(b.cols[BQ_TA_IN_CLOSE][j]));
                    i128 s = 0;
                    for (i128 x : v) s += x;
                    const i128 dev = scanDeviations(v, v.size() - 1, n);
                    double want;
                    if (cci) {
                        const i128 num = (v.back() * n - s) * n;
                        want = dev == 0 ? 0.0
                                        : (bq::ta::ddOf(num) * 200.0 / (bq::ta::ddOf(dev) * 3.0)).value();
                    } else {
                        want = bq::ta::ratio(dev, static_cast<i128>(n) * n * 100);
                    }
                    if ((tatest::bits(bo.out[0][i]) != tatest::bits(want) ||
                         tatest::bits(so.out[0][i]) != tatest::bits(want)) &&
                        ++mismatches <= 3)
                        ADD_FAILURE() << k.name << " " << name << " period " << n << " bar " << i << ": batch "
                                      << bo.out[0][i] << ", stream " << so.out[0][i] << ", exact " << want;
                }
            }
        }
    }
}
