// COPPOCK's outer average as an exact weighted sum of its double-double
// terms: after a stretch of huge closes has left the window, the value is
// still the nearest double to the weighted mean of the window's terms, where
// running double-double sums keep the residue of the huge terms.
#include "ta/common.h"
#include "ta/exact.h"
#include "ta/moving_average.h"
#include "ta_exact_reference.h"
#include "ta_test_util.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace bq::ta;
using namespace tatest;

namespace {

// A bar's term as the kernel takes it.
DD rocOf(int64_t c, int64_t p) { return p == 0 ? DD(0.0) : ddOf(static_cast<i128>(c) - p) * 100.0 / ddOf(p); }

// Small closes (thirds and sevenths of their moves), a stretch of huge ones,
// small ones again, a stretch of zeros and a last few small ones.
Bars hugeStretch(int64_t huge, int length) {
    Bars b;
    const auto push = [&](int64_t c) { b.push(c, c, c, c, 1); };
    for (int i = 0; i < 300; ++i) push(3 + (i * 7) % 11);
    for (int i = 0; i < length; ++i) push(huge - (i % 5) * 3);
    for (int i = 0; i < 900; ++i) push(3 + (i * 5) % 13);
    for (int i = 0; i < 40; ++i) push(0);
    for (int i = 0; i < 70; ++i) push(7 + i % 3);
    return b;
}

// A random walk of +-100 ticks around 100000, as the benchmarks use (a
// length of 0 for hugeStretch's argument).
Bars walkOf(size_t n) {
    std::mt19937_64 rng(7);
    Bars b;
    int64_t c = 100000;
    for (size_t i = 0; i < n; ++i) {
        c += static_cast<int64_t>(rng() % 201) - 100;
        b.push(c, c, c, c, 1);
    }
    return b;
}

// Batch and stream of COPPOCK (lp, sp, n) over the bars against the nearest
// double to the exact weighted mean of the kernel's terms at every bar; the
// bars where the running double-double sums (the former form) are off, in
// drifted.
void expectExactWeightedMeans(const Bars& bars, int lp, int sp, int n, int& drifted) {
    const int fn = findFunction("COPPOCK");
    const auto p = params(fn, {{"longperiod", lp}, {"shortperiod", sp}, {"timeperiod", n}});
    const Result b = batch(fn, bars, p), s = stream(fn, bars, p);
    ASSERT_EQ(b.code, 0);
    ASSERT_EQ(s.code, 0);
    const auto& c = bars.cols[BQ_TA_IN_CLOSE];
    const int first = std::max(lp, sp);
    const uint64_t den = static_cast<uint64_t>(n) * (n + 1) / 2;
    std::vector<DD> terms;
    WmaDD running(n);
    drifted = 0;
    for (size_t i = 0; i < c.size(); ++i) {
        if (static_cast<int>(i) < first) {
            ASSERT_TRUE(std::isnan(b.out[0][i]) && std::isnan(s.out[0][i])) << i;
            continue;
        }
        terms.push_back(rocOf(c[i], c[i - static_cast<size_t>(lp)]) + rocOf(c[i], c[i - static_cast<size_t>(sp)]));
        DD old;
        const bool full = running.push(terms.back(), old);
        if (!full) {
            ASSERT_TRUE(std::isnan(b.out[0][i]) && std::isnan(s.out[0][i])) << i;
            continue;
        }
        Reference w;
        for (int j = 0; j < n; ++j) w.addTimes(terms[terms.size() - static_cast<size_t>(n) + static_cast<size_t>(j)], static_cast<uint64_t>(j + 1));
        const double want = w.quotient(den);
        ASSERT_EQ(bits(b.out[0][i]), bits(want)) << "n " << n << " bar " << i;
        ASSERT_EQ(bits(s.out[0][i]), bits(want)) << "n " << n << " bar " << i;
        drifted += old.value() != want;
    }
}

}  // namespace

// Batch (lanes within 2^50, the kernel beyond) and stream equal the nearest
// double to the exact weighted mean of the kernel's terms at every bar; the
// running double-double sums (the former form) are off at many bars after
// the huge closes left.
TEST(TaCoppock, ExactWeightedMeanAfterHugeClosesLeft) {
    const struct {
        int64_t huge;
        int length;
        int lp, sp, n;
        int drifts;  // at least this many bars where the running sums are off
    } cases[] = {
        {(int64_t{1} << 49) - 1, 40, 14, 11, 10, 500},  // the batch's lanes
        {(int64_t{1} << 49) - 1, 600, 3, 5, 517, 50},   // across the blocks of 512
        {(int64_t{1} << 62) - 1, 40, 14, 11, 10, 1000}, // the kernel
        {(int64_t{1} << 62) - 1, 25, 1, 2, 1, 0},       // a window of one
        {(int64_t{1} << 62) - 1, 30, 20, 2, 33, 900},
        {0, 0, 14, 11, 10, 0},  // a walk of 20000 bars: the quotients' lanes at length
    };
    for (const auto& k : cases) {
        const Bars bars = k.length == 0 ? walkOf(20000) : hugeStretch(k.huge, k.length);
        int drifted = 0;
        ASSERT_NO_FATAL_FAILURE(expectExactWeightedMeans(bars, k.lp, k.sp, k.n, drifted)) << "huge " << k.huge;
        EXPECT_GE(drifted, k.drifts) << "huge " << k.huge << " n " << k.n;
    }
}

// Closes of 1, then from bar start a run of huge closes (within the lanes),
// then small ones: the run's first lp bars have terms near 2^56.6 (closes
// near 2^49) or 2^57.6 (near 2^50), so that a window's weighted sum over them
// reaches 2^63 and more (beyond three limbs) where n is 50 or more, or 10
// with the larger closes, while the terms of (14, 11, 10) near 2^49 keep it
// below. The run placed so that its large terms end at a block's last bar
// (the next blocks' terms small, their first windows over them), inside a
// block, and across two blocks. Batch and stream equal the exact weighted
// means.
TEST(TaCoppock, WeightedSumsOfLargeTermsAcrossTheBlocks) {
    const int64_t near49 = (int64_t{1} << 49) - 1, near50 = (int64_t{1} << 50) - 1;
    const struct {
        int start, lp, sp, n;
        int64_t huge;
    } cases[] = {
        {512, 100, 100, 50, near49},   // the large terms are bars 512-611, block 0 ends at 611
        {700, 100, 100, 50, near49},   // inside block 1 (612-1123)
        {1080, 100, 60, 50, near49},   // across blocks 1 and 2
        {520, 100, 100, 512, near49},  // a window of a whole block
        {512, 100, 100, 600, near49},  // a window longer than a block, two blocks back
        {300, 14, 11, 10, near49},     // weighted sums just below 2^63
        {300, 14, 11, 10, near50},     // and just above
    };
    for (const auto& k : cases) {
        Bars bars;
        const auto push = [&](int64_t c) { bars.push(c, c, c, c, 1); };
        for (int i = 0; i < k.start; ++i) push(1);
        for (int i = 0; i < 300; ++i) push(k.huge - (i % 5) * 3);
        for (int i = 0; i < 1200; ++i) push(3 + (i * 7) % 11);
        int drifted = 0;
        ASSERT_NO_FATAL_FAILURE(expectExactWeightedMeans(bars, k.lp, k.sp, k.n, drifted)) << "start " << k.start;
    }
}
