// The variance and correlation kernels take a window's value from exact
// integers where the window scan would be exact, and scan it (a lane a bar in
// the batch) where its sums round: both against the scan as it was written
// first, over windows near and across the limits.
#include "ta_test_util.h"

#include "ta/common.h"

#include <gtest/gtest.h>

using namespace tatest;
using bq::ta::DD;
using bq::ta::i128;

namespace {

// The window scans as first written: differences to the newest value through
// ddOf, summed newest first.
DD firstScanVariance(const std::vector<int64_t>& x, size_t b, int n, i128& d1) {
    d1 = 0;
    DD d2;
    for (int k = 0; k < n; ++k) {
        const i128 d = static_cast<i128>(x[b - static_cast<size_t>(k)]) - x[b];
        d1 += d;
        d2 += bq::ta::ddOf(d) * bq::ta::ddOf(d);
    }
    DD v = d2 * static_cast<double>(n) - bq::ta::ddOf(d1) * bq::ta::ddOf(d1);
    return v.hi < 0.0 ? DD(0.0) : v;
}

double firstScanCorrelation(const std::vector<int64_t>& x, const std::vector<int64_t>& y, size_t b, int n) {
    DD sx, sy, sxx, syy, sxy;
    for (int k = 0; k < n; ++k) {
        const size_t i = b - static_cast<size_t>(k);
        const DD a = bq::ta::ddOf(static_cast<i128>(x[i]) - x[b]), e = bq::ta::ddOf(static_cast<i128>(y[i]) - y[b]);
        sx += a;
        sy += e;
        sxx += a * a;
        syy += e * e;
        sxy += a * e;
    }
    const double w = n;
    const DD vx = sxx * w - sx * sx, vy = syy * w - sy * sy;
    if (vx.hi <= 0.0 || vy.hi <= 0.0) return 0.0;
    return bq::ta::ddDiv(sxy * w - sx * sy, bq::ta::ddSqrt(vx) * bq::ta::ddSqrt(vy));
}

uint64_t bitsOf(double v) { return bits(v); }

// A series of closes: stretches at a level, moving by up to step ticks a bar,
// with flat runs and, every few bars, a jump of about jump ticks that comes
// back (so that windows cross from near their newest value to far from it).
struct SeriesCase {
    const char* name;
    int64_t level;
    int64_t step;
    int64_t jump;
    int nearUpTo;  // the longest period with windows expected to take the near form (0: none)
};

std::vector<int64_t> seriesOf(const SeriesCase& c, size_t bars, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<int64_t> x;
    i128 v = c.level;
    for (size_t i = 0; i < bars; ++i) {
        const uint64_t r = rng() % 100;
        if (r < 15) {
            // flat
        } else if (r < 18 && c.jump != 0) {
            v += (rng() % 2 ? c.jump : -c.jump);
        } else {
            v += static_cast<int64_t>(rng() % static_cast<uint64_t>(2 * c.step + 1)) - c.step;
        }
        if (r == 99) v = c.level;  // back to the level
        v = std::min<i128>(INT64_MAX, std::max<i128>(INT64_MIN, v));
        x.push_back(static_cast<int64_t>(v));
    }
    return x;
}

const std::vector<SeriesCase>& seriesCases() {
    static const std::vector<SeriesCase> c = {
        {"ordinary", 100000, 100, 0, 0},
        {"above 2^55 (squares out of the narrow sums)", (int64_t{1} << 56) + 12345, 1000, 0, 300},
        {"below -2^55", -(int64_t{1} << 60), 5000, 0, 300},
        {"squares past 2^100, not huge", (int64_t{1} << 51) - 7, 1 << 20, 0, 300},
        {"near 2^53, jumps of 2^40", int64_t{1} << 53, 300, int64_t{1} << 40, 300},
        {"huge, jumps across 2^104 / n", int64_t{1} << 58, 100, int64_t{1} << 47, 37},
        {"huge, jumps of 2^52", int64_t{1} << 57, 10, int64_t{1} << 52, 37},
        {"at INT64_MAX", INT64_MAX, 3, 0, 300},
        {"at INT64_MIN", INT64_MIN, 3, 0, 300},
        {"from ordinary to INT64_MAX and back", 1000, 50, INT64_MAX / 2, 1},
    };
    return c;
}

constexpr int kPeriods[] = {1, 2, 3, 5, 8, 9, 37, 300};

}  // namespace

// Every window's n^2 variance and sum of differences: the kernel's (running
// sums, the whole window's sums near the newest value, or the scan) against
// the scan as first written, in all bits; and the near form taken where the
// narrow sums do not hold.
TEST(TaScan, VarianceOfEveryWindowIsTheFirstScansValue) {
    for (const auto& c : seriesCases()) {
        const auto x = seriesOf(c, 1500, 11);
        for (const int n : kPeriods) {
            bq::ta::WindowMoments m(n);
            int near = 0, narrow = 0;
            for (size_t b = 0; b < x.size(); ++b) {
                if (!m.push(x[b])) continue;
                i128 v, d1, d1Ref;
                if (m.nVar(v)) ++narrow;
                else if (m.nVarNear(v, d1)) ++near;
                const DD got = bq::ta::nSquaredVariance(m, d1);
                const DD ref = firstScanVariance(x, b, n, d1Ref);
                ASSERT_EQ(bitsOf(got.hi), bitsOf(ref.hi)) << c.name << " n " << n << " bar " << b;
                ASSERT_EQ(bitsOf(got.lo), bitsOf(ref.lo)) << c.name << " n " << n << " bar " << b;
                ASSERT_TRUE(d1 == d1Ref) << c.name << " n " << n << " bar " << b;
            }
            // Windows beyond the narrow sums whose values lie near each other
            // take the near form; ordinary ones the narrow sums alone.
            if (n <= c.nearUpTo) {
                EXPECT_GT(near, 0) << c.name << " n " << n;
            }
            if (c.nearUpTo == 0) {
                EXPECT_EQ(near, 0) << c.name << " n " << n;
                EXPECT_GT(narrow, 0) << c.name << " n " << n;
            }
        }
    }
}

// STDDEV, VAR and CORREL over the same series: the batch (exact integers, the
// lanes over runs of scanned windows, the scan over the rest of a run) equals
// the stream, and both the output of the first scan.
TEST(TaScan, DispersionAndCorrelationEqualTheFirstScanInBatchAndStream) {
    const int sd = findFunction("STDDEV"), var = findFunction("VAR"), cor = findFunction("CORREL");
    const double scale = 100;
    for (const auto& c : seriesCases()) {
        const auto x = seriesOf(c, 1200, 5);
        const auto y = seriesOf(c, 1200, 6);
        Bars b;
        for (size_t i = 0; i < x.size(); ++i) b.push(x[i], x[i], x[i], x[i], 1);
        b.cols[BQ_TA_IN_X1] = y;
        for (const int n : kPeriods) {
            const auto ps = params(sd, {{"timeperiod", std::max(2, n)}, {"nbdev", 1.5}});
            const auto pv = params(var, {{"timeperiod", n}});
            const auto pc = params(cor, {{"timeperiod", n}});
            const int ns = std::max(2, n);
            const Result bs = batch(sd, b, ps), ss = stream(sd, b, ps);
            const Result bv = batch(var, b, pv), sv = stream(var, b, pv);
            const Result bc = batch(cor, b, pc), sc = stream(cor, b, pc);
            for (const Result* r : {&bs, &ss, &bv, &sv, &bc, &sc}) ASSERT_EQ(r->code, 0) << bq_last_error();
            const DD denSd(scale * ns), denVar = DD(scale * n) * (scale * n);
            for (size_t i = 0; i < x.size(); ++i) {
                ASSERT_EQ(bits(bs.out[0][i]), bits(ss.out[0][i])) << "STDDEV " << c.name << " n " << ns << " bar " << i;
                ASSERT_EQ(bits(bv.out[0][i]), bits(sv.out[0][i])) << "VAR " << c.name << " n " << n << " bar " << i;
                ASSERT_EQ(bits(bc.out[0][i]), bits(sc.out[0][i])) << "CORREL " << c.name << " n " << n << " bar " << i;
                i128 d1;
                if (i + 1 >= static_cast<size_t>(ns)) {
                    const double want = bq::ta::ddDiv(bq::ta::ddSqrt(firstScanVariance(x, i, ns, d1)) * 1.5, denSd.hi);
                    ASSERT_EQ(bits(bs.out[0][i]), bits(want)) << "STDDEV " << c.name << " n " << ns << " bar " << i;
                }
                if (i + 1 >= static_cast<size_t>(n)) {
                    const double want = bq::ta::ddDiv(firstScanVariance(x, i, n, d1), denVar);
                    ASSERT_EQ(bits(bv.out[0][i]), bits(want)) << "VAR " << c.name << " n " << n << " bar " << i;
                    ASSERT_EQ(bits(bc.out[0][i]), bits(firstScanCorrelation(x, y, i, n)))
                        << "CORREL " << c.name << " n " << n << " bar " << i;
                }
            }
        }
    }
}
