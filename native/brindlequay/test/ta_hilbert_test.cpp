// MAMA and the Hilbert-transform cycle measures: their streams (on processors
// with AVX2 and FMA the FMA kernels, whose double-double operations run in
// register lanes) equal the batch (the baseline code) bit for bit where the
// filters' states decay towards zero, and a steady trend leaves them finite.
#include "ta/hilbert.h"
#include "ta_test_util.h"

#include <gtest/gtest.h>

#include <array>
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

namespace {

uint64_t ddBits(bq::ta::DD v) { return bits(v.hi) ^ (bits(v.lo) * 0x9e3779b97f4a7c15ull); }

// Walk, steady trend, jumps, flat runs and clean cycles, one after another.
std::vector<int64_t> mixedCloses(uint32_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<int64_t> c;
    int64_t x = 200000;
    for (int i = 0; i < 3000; ++i) c.push_back(x += static_cast<int64_t>(rng() % 201) - 100);
    for (int i = 0; i < 2000; ++i) c.push_back(x += 5);
    for (int i = 0; i < 2000; ++i) {
        x += static_cast<int64_t>(rng() % 41) - 20;
        if (rng() % 97 == 0) x += static_cast<int64_t>(rng() % 20001) - 10000;
        c.push_back(x);
    }
    for (int i = 0; i < 1500; ++i) c.push_back(x);
    for (int i = 0; i < 3000; ++i)
        c.push_back(x + static_cast<int64_t>(3000.0 * std::sin(static_cast<double>(i) * 6.283185307179586 / (8 + i / 200))));
    return c;
}

}  // namespace

// Each function runs only the parts of the core its outputs read: its
// outputs, batch and stream, have the bits of the whole core's values.
TEST(TaHilbert, EachFunctionGivesTheWholeCoresValues) {
    using namespace bq::ta;
    using namespace bq::ta::hilbert;
    const char* names[] = {"HT_DCPERIOD", "HT_DCPHASE", "HT_PHASOR", "HT_SINE", "HT_TRENDLINE", "HT_TRENDMODE"};
    for (uint32_t seed : {3u, 4u}) {
        const std::vector<int64_t> c = mixedCloses(seed);
        const Bars bars = closes(c);
        // Each function's outputs from the whole core, bar by bar (scale 100).
        std::vector<std::vector<std::vector<double>>> want(6, std::vector<std::vector<double>>(2));
        HilbertCore<kAllParts> whole;
        for (int64_t x : c) {
            whole.push(x);
            const double values[6][2] = {{whole.period().value(), 0.0},
                                         {whole.phase().value(), 0.0},
                                         {toPrice(whole.inPhase(), 100.0), toPrice(whole.quadrature(), 100.0)},
                                         {whole.sine().value(), whole.leadSine().value()},
                                         {toPrice(whole.trendline(), 100.0), 0.0},
                                         {static_cast<double>(whole.mode()), 0.0}};
            for (size_t f = 0; f < 6; ++f)
                for (size_t k = 0; k < 2; ++k) want[f][k].push_back(values[f][k]);
        }
        for (size_t f = 0; f < 6; ++f) {
            const int fn = findFunction(names[f]);
            const size_t lookback = static_cast<size_t>(infoOf(fn).lookback);
            for (const Result& r : {batch(fn, bars, params(fn)), stream(fn, bars, params(fn))}) {
                ASSERT_EQ(r.code, 0) << names[f];
                for (size_t k = 0; k < r.out.size(); ++k)
                    for (size_t i = lookback; i < c.size(); ++i)
                        ASSERT_EQ(bits(r.out[k][i]), bits(want[f][k][i]))
                            << names[f] << " output " << k << " bar " << i << " seed " << seed << ": " << r.out[k][i]
                            << " vs " << want[f][k][i];
            }
        }
    }
}

// Where the estimate in double says the period lies beyond a clamp bound,
// the clamp of the exact period is the clamp of the infinity of that side,
// bit for bit; near the bounds, for tiny or huge ratios and NaN the exact
// period is taken.
TEST(TaHilbert, APeriodBeyondTheClampBoundsIsTheBound) {
    using namespace bq::ta;
    using namespace bq::ta::hilbert;
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const DD inf(__builtin_inf());
    int sides[3] = {0, 0, 0};
    for (double lastPeriod : {0.0, 4.0, 6.0, 9.25, 17.5, 33.0, 44.0, 50.0}) {
        const PeriodProducts last = periodProducts(DD(lastPeriod, lastPeriod * 0x1p-60));
        for (int k = 0; k < 20000; ++k) {
            // A period anywhere from -120 to 120 (about a third near a bound), a
            // ratio of its tangent, parts of any size with low parts.
            double target = 120.0 * unit(rng);
            if (k % 3 == 0) {
                const double bounds[] = {last.up.hi, last.down.hi, 6.0, 50.0};
                target = bounds[k / 3 % 4] * (1.0 + unit(rng) * (k % 2 ? 1e-6 : 1e-13));
            }
            const double ratio = std::tan(6.283185307179586 / target);
            const double re = std::ldexp(1.0 + std::fabs(unit(rng)), static_cast<int>(rng() % 200) - 100);
            const DD im(ratio * re, ratio * re * unit(rng) * 0x1p-54), den(re, re * unit(rng) * 0x1p-54);
            if (im.hi == 0.0) continue;
            const int side = clampedSide(im, den, last);
            ++sides[side + 1];
            if (side == 0) continue;
            const DD exact = clampPeriod(anglePeriod(im, den, DD(lastPeriod)), last);
            const DD shortcut = clampPeriod(side > 0 ? inf : -inf, last);
            ASSERT_EQ(ddBits(exact), ddBits(shortcut))
                << "last " << lastPeriod << " target " << target << " side " << side << ": " << exact.hi << " vs " << shortcut.hi;
            // Within 2^-40 of a bound the exact way is taken (where the bounds
            // leave a range between them; otherwise every period is clamped).
            const double above = std::min(last.up.hi, std::max(50.0, last.down.hi)), below = std::max(last.down.hi, 6.0);
            if (above < below) continue;
            for (double bound : {above, below}) {
                const double near = std::tan(6.283185307179586 / (bound * (1.0 + unit(rng) * 0x1p-40)));
                EXPECT_EQ(clampedSide(DD(near * re), DD(re), last), 0) << "last " << lastPeriod << " bound " << bound;
            }
        }
    }
    EXPECT_GT(sides[0], 10000);
    EXPECT_GT(sides[1], 10000);
    EXPECT_GT(sides[2], 10000);
    // Tiny, huge and NaN ratios, and a NaN last period, take the exact way.
    const PeriodProducts last = periodProducts(DD(20.0));
    EXPECT_EQ(clampedSide(DD(0x1p-1000), DD(1.0), last), 0);
    EXPECT_EQ(clampedSide(DD(1.0), DD(0x1p-1000), last), 0);
    EXPECT_EQ(clampedSide(DD(std::nan("")), DD(1.0), last), 0);
    EXPECT_EQ(clampedSide(DD(1e-3), DD(1.0), periodProducts(DD(std::nan("")))), 0);
    EXPECT_EQ(clampedSide(DD(1e-3), DD(1.0), last), 1);
    EXPECT_EQ(clampedSide(DD(-1e-3), DD(1.0), last), -1);
}

namespace {

// MAMA as defined, both arc tangents and the factor's quotient on every bar.
struct PlainMama {
    PlainMama(double fastLimit, double slowLimit) : fast(fastLimit), slow(slowLimit) {}
    double fast, slow;
    bq::ta::HilbertTransform transform;
    std::array<bq::ta::DD, 4> price{};
    bq::ta::DD period, phase, mama, fama;
    bool started = false;
    void push(bq::ta::DD x) {
        using namespace bq::ta;
        if (!started) {
            price.fill(x);
            mama = fama = x;
            started = true;
        }
        price = {x, price[0], price[1], price[2]};
        const PeriodProducts last = periodProducts(period);
        const DD smooth = weightedFour(price[0], price[1], price[2], price[3]) * (DD(1.0) / 10.0);
        transform.push(smooth, last.gain + 0.54);
        const DD q1 = transform.quadrature(), i1 = transform.inPhase(), re = transform.re(), im = transform.im();
        DD next = period;
        if (im.hi != 0.0 && re.hi != 0.0) {
            const DD angle = ddAtanRatio(im, re);
            if (angle.hi != 0.0) next = cyclePeriod(kTwoPi, angle);
        }
        period = clampPeriod(next, last) * 0.2 + last.keep;
        const DD now = i1.hi != 0.0 ? ddAtanRatio(q1, i1) * degreesPerRadian() : DD(0.0);
        DD step = phase - now;
        phase = now;
        if (step < DD(1.0)) step = DD(1.0);
        DD alpha = ddQuot(DD(fast), step);
        if (alpha < DD(slow)) alpha = DD(slow);
        mama = mama + alpha * (x - mama);
        fama = fama + alpha * 0.5 * (mama - fama);
    }
};

}  // namespace

// MAMA leaves out the arc tangents and the quotient whose values the clamp
// or the factor's bounds throw away, and takes a phase it kept as its
// components exactly where the next step needs it: its batch and stream have
// the bits of the plain definition on every bar.
TEST(TaHilbert, MamaGivesThePlainDefinitionsValues) {
    using namespace bq::ta;
    const int fn = findFunction("MAMA");
    ASSERT_GE(fn, 0);
    const double limits[][2] = {{0.5, 0.05}, {0.9, 0.01}, {0.05, 0.5}, {0.3, 0.3}};
    for (uint32_t seed : {5u, 6u}) {
        const std::vector<int64_t> c = mixedCloses(seed);
        const Bars bars = closes(c);
        for (const auto& limit : limits) {
            PlainMama plain(limit[0], limit[1]);
            std::vector<double> want[2];
            for (int64_t x : c) {
                plain.push(ddOf(x));
                want[0].push_back(toPrice(plain.mama, 100.0));
                want[1].push_back(toPrice(plain.fama, 100.0));
            }
            const auto p = params(fn, {{"fastlimit", limit[0]}, {"slowlimit", limit[1]}});
            for (const Result& r : {batch(fn, bars, p), stream(fn, bars, p)}) {
                ASSERT_EQ(r.code, 0);
                for (size_t k = 0; k < 2; ++k)
                    for (size_t i = MamaDD::kLookback; i < c.size(); ++i)
                        ASSERT_EQ(bits(r.out[k][i]), bits(want[k][i]))
                            << "output " << k << " bar " << i << " seed " << seed << " limits " << limit[0] << " "
                            << limit[1] << ": " << r.out[k][i] << " vs " << want[k][i];
            }
        }
    }
}

// Where the estimated step of the phase lies below 1 or beyond fast / slow,
// the factor of the exact step is that side's, bit for bit; within 2^-40 of
// either bound, and for huge ratios, infinite parts and NaN, the exact step
// is taken.
TEST(TaHilbert, APhaseStepBeyondTheFactorsBoundsTakesTheBoundsFactor) {
    using namespace bq::ta;
    std::mt19937_64 rng(12);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const double degree = 3.141592653589793 / 180.0;
    auto components = [&](double phase, DD& q, DD& i) {
        const double re = std::ldexp(1.0 + std::fabs(unit(rng)), static_cast<int>(rng() % 200) - 100);
        const double im = std::tan(phase * degree) * re;
        q = DD(im, im * unit(rng) * 0x1p-54);
        i = DD(re, re * unit(rng) * 0x1p-54);
        if (rng() % 2) {
            q = -q;
            i = -i;
        }
    };
    int sides[3] = {0, 0, 0};
    for (const auto& limit : {std::pair{0.5, 0.05}, std::pair{0.9, 0.01}, std::pair{0.05, 0.5}, std::pair{0.3, 0.3}}) {
        const MamaFactor factor(limit.first, limit.second);
        const double bounds[] = {1.0, limit.first / limit.second};
        for (int k = 0; k < 30000; ++k) {
            // A step anywhere from -170 to 170 degrees, or (two thirds) near a
            // bound; the last phase such that both lie within 90 degrees.
            double step = 170.0 * unit(rng);
            if (k % 3 != 0) step = bounds[k % 2] * (1.0 + unit(rng) * (k % 3 == 1 ? 1e-6 : 1e-13));
            const double room = 90.0 - std::fabs(step) / 2.0;
            const double middle = step / 2.0 + room * 0.999 * unit(rng);
            DD lastQ, lastI, q, i;
            components(middle, lastQ, lastI);
            components(middle - step, q, i);
            const int side = factor.side(MamaDD::phaseEstimate(lastQ, lastI) - MamaDD::phaseEstimate(q, i));
            ++sides[side + 1];
            if (side == 0) continue;
            const DD exact = factor.exact(ddAtanRatio(lastQ, lastI) * degreesPerRadian() - ddAtanRatio(q, i) * degreesPerRadian());
            const DD bound = factor.of(side);
            ASSERT_EQ(ddBits(exact), ddBits(bound)) << "step " << step << " side " << side << ": " << exact.hi << " vs "
                                                    << bound.hi << " limits " << limit.first << " " << limit.second;
        }
        // (Where fast / slow is below 1 every step gives slow.)
        if (bounds[1] < 1.0) continue;
        for (double bound : bounds)
            for (int k = 0; k < 100; ++k) EXPECT_EQ(factor.side(bound * (1.0 + unit(rng) * 0x1p-40)), 0) << bound;
    }
    EXPECT_GT(sides[0], 10000);
    EXPECT_GT(sides[1], 10000);
    EXPECT_GT(sides[2], 10000);
    EXPECT_TRUE(std::isnan(MamaDD::phaseEstimate(DD(1.0), DD(0x1p-1000))));
    EXPECT_TRUE(std::isnan(MamaDD::phaseEstimate(DD(std::nan("")), DD(1.0))));
    EXPECT_TRUE(std::isnan(MamaDD::phaseEstimate(DD(1.0), DD(__builtin_inf()))));
    EXPECT_EQ(MamaDD::phaseEstimate(DD(1.0), DD(0.0)), 0.0);
    EXPECT_EQ(MamaFactor(0.5, 0.05).side(std::nan("")), 0);
}
