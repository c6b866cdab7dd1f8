// The long series of the fast-batch tests and their check: stream equals
// batch bit for bit at every bar, and an FNV-1a digest of every output bit of
// every series, per case, equals the pinned one (in 512-bit and, where the
// processor has both, in 256-bit lanes).
#pragma once

#include "ta_test_util.h"

#include "simd/paths.h"
#include "ta/lanes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tatest {

struct LongCase {
    const char* name;
    std::vector<std::pair<std::string, double>> params;
};

// A random walk of +-100 ticks around 100000, as the benchmarks use.
inline Bars walk(size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    Bars b;
    int64_t c = 100000;
    for (size_t i = 0; i < n; ++i) {
        const int64_t o = c;
        c += static_cast<int64_t>(rng() % 201) - 100;
        if (c < 100) c = 100;
        b.push(o, std::max(o, c) + static_cast<int64_t>(rng() % 50), std::min(o, c) - static_cast<int64_t>(rng() % 50),
               c, static_cast<int64_t>(rng() % 10000), static_cast<int32_t>(i / 390));
    }
    return b;
}

// Long one-way runs: gains or losses and ranges decay to the smallest doubles.
inline Bars runs(size_t n) {
    Bars b;
    int64_t c = 5000;
    for (size_t i = 0; i < n; ++i) {
        const size_t phase = (i / 3000) % 4;
        if (phase == 0) c += 1;
        else if (phase == 2) c -= 1;
        if (phase == 1 || phase == 3) b.push(c, c, c, c, 1);  // constant: no range at all
        else b.push(c - 1, c, c - 1, c, 1);
    }
    return b;
}

inline std::vector<Bars> longSeries() {
    std::vector<Bars> s;
    s.push_back(walk(120000, 42));
    s.push_back(adversarial(100000, 3));
    s.push_back(adversarial(60000, 5, 1));
    s.push_back(adversarial(60000, 9, int64_t{1} << 50));
    s.push_back(runs(60000));
    return s;
}

// Keeps the lanes to 256 bits while alive.
struct NarrowLanes {
    explicit NarrowLanes(bool narrow) { bq::ta::lanes::keepNarrow(narrow); }
    ~NarrowLanes() { bq::ta::lanes::keepNarrow(false); }
};

// The lane widths that are different code on this processor: the 256-bit
// lanes kept on purpose (narrow) only where it has 512-bit ones; elsewhere
// keeping them narrow runs the same lanes a second time.
inline std::vector<bool> laneWidths() {
    if (bq::simd::available(bq::simd::Path::avx512)) return {false, true};
    return {false};
}

inline uint64_t fold(uint64_t h, double v) {
    const uint64_t u = bits(v);
    for (int k = 0; k < 8; ++k) {
        h ^= (u >> (8 * k)) & 0xff;
        h *= 0x100000001b3ull;
    }
    return h;
}

// Whether two sets of outputs hold the same bits at every bar; where not, the
// first output and bar that differ, with both values.
inline ::testing::AssertionResult sameBits(const std::vector<std::vector<double>>& a,
                                           const std::vector<std::vector<double>>& b) {
    if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " outputs against " << b.size();
    for (size_t k = 0; k < a.size(); ++k) {
        if (a[k].size() != b[k].size())
            return ::testing::AssertionFailure() << "output " << k << ": " << a[k].size() << " bars against "
                                                 << b[k].size();
        for (size_t i = 0; i < a[k].size(); ++i)
            if (bits(a[k][i]) != bits(b[k][i]))
                return ::testing::AssertionFailure() << "output " << k << " bar " << i << ": " << a[k][i] << " vs "
                                                     << b[k][i];
    }
    return ::testing::AssertionSuccess();
}

// Runs every case over every long series; a digest that differs is reported
// with its value (0 where none is pinned yet), so a new case's digest is read
// off the library before a change.
inline void expectPinned(const std::vector<LongCase>& cases, const std::vector<uint64_t>& expected) {
    const auto series = longSeries();
    ASSERT_EQ(cases.size(), expected.size());
    for (size_t ci = 0; ci < cases.size(); ++ci) {
        const LongCase& c = cases[ci];
        const int fn = findFunction(c.name);
        ASSERT_GE(fn, 0) << c.name;
        const auto p = params(fn, c.params);
        // A stream never runs the batches' lanes, so one stream of each series
        // serves every lane width of the batch.
        std::vector<Result> streams;
        for (const Bars& b : series) {
            streams.push_back(stream(fn, b, p));
            ASSERT_EQ(streams.back().code, 0) << c.name << " " << bq_last_error();
        }
        for (const bool narrow : laneWidths()) {
            const NarrowLanes keep(narrow);
            uint64_t h = 0xcbf29ce484222325ull;
            for (size_t si = 0; si < series.size(); ++si) {
                const Result b = batch(fn, series[si], p);
                const Result& s = streams[si];
                ASSERT_EQ(b.code, 0) << c.name << " " << bq_last_error();
                for (size_t k = 0; k < b.out.size(); ++k) {
                    for (size_t i = 0; i < series[si].size(); ++i) {
                        ASSERT_EQ(bits(b.out[k][i]), bits(s.out[k][i]))
                            << c.name << " case " << ci << " output " << k << " bar " << i << " series " << si << ": "
                            << b.out[k][i] << " vs " << s.out[k][i];
                        h = fold(h, b.out[k][i]);
                    }
                }
            }
            EXPECT_EQ(h, expected[ci]) << c.name << " case " << ci << " narrow " << narrow << std::hex
                                       << " digest 0x" << h;
        }
    }
}

}  // namespace tatest
