// MAMA and the Hilbert-transform cycle measures: their streams (on processors
// with AVX2 and FMA the FMA kernels, whose double-double operations run in
// register lanes) equal the batch (the baseline code) bit for bit where the
// filters' states decay towards zero, and a steady trend leaves them finite.
#include "ta/hilbert.h"
#include "ta_test_util.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tatest;

namespace {

constexpr const char* kCycleFunctions[] = {"MAMA",     "HT_DCPERIOD",  "HT_DCPHASE",  "HT_PHASOR",
                                           "HT_SINE", "HT_TRENDLINE", "HT_TRENDMODE"};

// A random walk, then a steady trend, a jump, a flat run of 5,000 bars (the
// filters decay through 2^-800 to subnormal values and zero, where the fused
// products give way to Dekker's split) and a walk again.
Bars walkTrendGapsAndFlat(uint32_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<int64_t> c;
    int64_t x = 50000;
    for (int i = 0; i < 1500; ++i) c.push_back(x += static_cast<int64_t>(rng() % 41) - 20);
    for (int i = 0; i < 1500; ++i) c.push_back(x += 3);
    c.push_back(x += 4000);
    for (int i = 0; i < 5000; ++i) c.push_back(x);
    for (int i = 0; i < 1500; ++i) c.push_back(x += static_cast<int64_t>(rng() % 2001) - 1000);
    return closes(c);
}

}  // namespace

TEST(TaHilbert, StreamEqualsBatchWhereTheFiltersDecayToZero) {
    for (uint32_t seed : {1u, 2u}) {
        const Bars bars = walkTrendGapsAndFlat(seed);
        for (const char* name : kCycleFunctions) {
            const int fn = findFunction(name);
            ASSERT_GE(fn, 0) << name;
            const auto p = params(fn);
            const Result b = batch(fn, bars, p), s = stream(fn, bars, p);
            ASSERT_EQ(b.code, 0) << name;
            ASSERT_EQ(s.code, 0) << name;
            for (size_t k = 0; k < b.out.size(); ++k)
                for (size_t i = 0; i < bars.size(); ++i)
                    ASSERT_EQ(bits(b.out[k][i]), bits(s.out[k][i]))
                        << name << " output " << k << " bar " << i << " seed " << seed << ": " << b.out[k][i] << " vs "
                        << s.out[k][i];
        }
    }
}

// Over a steady trend the imaginary part of the phase decays towards zero;
// after some 3,300 bars its angle's period quotient overflowed into NaN, and
// every output stayed NaN from there on.
TEST(TaHilbert, ASteadyTrendLeavesTheCycleMeasuresFinite) {
    for (int64_t step : {7, -3}) {
        std::vector<int64_t> c;
        for (int64_t i = 0; i < 6000; ++i) c.push_back(10000000 + step * i + (i < 100 ? i * 37 % 11 : 0));
        const Bars bars = closes(c);
        for (const char* name : kCycleFunctions) {
            const int fn = findFunction(name);
            const Result b = batch(fn, bars, params(fn));
            ASSERT_EQ(b.code, 0) << name;
            for (size_t k = 0; k < b.out.size(); ++k)
                for (size_t i = 64; i < bars.size(); ++i)
                    ASSERT_TRUE(std::isfinite(b.out[k][i])) << name << " output " << k << " bar " << i << " step " << step;
            if (std::string(name) == "HT_DCPERIOD") {
                // The period holds inside the clamp range (its smoothing weights
                // 0.33 and 0.67 sum to a little over 1 in double).
                EXPECT_GE(b.out[0].back(), 6.0);
                EXPECT_LE(b.out[0].back(), 50.0 + 1e-12);
            }
        }
    }
}

// The phase transform takes its products without the range test of the
// exact product: its sines and cosines must be 0 or between 2^-120 and 1.
TEST(TaHilbert, CycleTableEntriesLieInTheRangeOfItsProducts) {
    const auto& t = bq::ta::hilbert::cycleTable();
    for (int p = 1; p <= bq::ta::hilbert::kMaxCycle; ++p)
        for (int i = 0; i < p; ++i)
            for (double v : {t.sHi[p][i], t.cHi[p][i]}) {
                const double a = std::fabs(v);
                EXPECT_TRUE(a == 0.0 || (a >= 0x1p-120 && a <= 1.0)) << p << " " << i << " " << v;
            }
}
