// ULTOSC's and PERCENTB's steps take their quotients and roots in fewer steps
// where the operands allow it (ddDivDoubles, ddSqrtOf, the first quotient's
// sum with 0): the same bits as the double-double operators, checked here
// against those operators directly and against the whole expressions written
// out the long way, over series that reach every branch.
#include "ta_test_util.h"

#include "ta/exact.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace bq::ta;
using namespace tatest;

namespace {

bool sameBits(DD a, DD b) { return bits(a.hi) == bits(b.hi) && bits(a.lo) == bits(b.lo); }

}  // namespace

TEST(TaMomentumStreams, ShortQuotientsAndRootsGiveTheOperatorsBits) {
    const double p53 = 0x1p53, p55 = 0x1p55;
    // Whole numerators of both signs (zeros, powers of two, the ends of 53
    // bits, multiples of 4 up to 2^55) over whole divisors from 1 to 2^53 - 1.
    std::vector<double> nums = {0.0, 1.0, -1.0, 2.0, 3.0, -3.0, 7.0, 100.0, 1e6, -123457.0, p53 - 1, -(p53 - 1),
                                p53, p55 - 4, -(p55 - 4), 4.0 * 1234567891, 0x1p52 + 1};
    std::vector<double> dens = {1.0, 2.0, 3.0, 7.0, 49.0, 1000.0, 1e6 + 1, 0x1p52 - 1, p53 - 1, 0x1p40 + 3,
                                123456789.0};
    std::mt19937_64 rng(7);
    for (int k = 0; k < 400; ++k) {
        nums.push_back(static_cast<double>(static_cast<int64_t>(rng() % (uint64_t{1} << (1 + k % 53)))) *
                       (k % 3 == 0 ? -1.0 : 1.0));
        dens.push_back(static_cast<double>(1 + rng() % (uint64_t{1} << (1 + k % 52))));
    }
    for (double n : nums)
        for (double d : dens) {
            const DD want = DD(n) / DD(d), got = ddDivDoubles(n, d);
            ASSERT_TRUE(sameBits(want, got)) << n << " / " << d;
        }
    // Roots of whole numbers (0 and 1, squares and their neighbours, the ends
    // of 53 bits) and of fractions down to 2^-900.
    std::vector<double> roots = {0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 1e6, 1e6 + 1, 1e12 - 1, 0x1p52 + 1, p53 - 1, p53,
                                 0x1p-900, 0.1, 2.5, 1e300};
    for (int k = 0; k < 2000; ++k) roots.push_back(static_cast<double>(rng() % (uint64_t{1} << (1 + k % 53))));
    for (double a : roots) ASSERT_TRUE(sameBits(ddSqrt(DD(a)), ddSqrtOf(a))) << a;
    // The first quotient's sum with DD(0): the sum's own bits.
    for (double n : nums)
        for (double d : {1.0, 3.0, 7.0, 0x1p52 - 1}) {
            const DD q = DD(n) * 4.0 / DD(d);
            ASSERT_TRUE(sameBits(DD(0.0) + q, DD(0.0 + q.hi, 0.0 + q.lo))) << n << " / " << d;
        }
}

namespace {

// ULTOSC the long way: each span's sums in 128 bits from the bars, the
// quotients by operator/ summed from DD(0).
std::vector<double> ultimateLongWay(const Bars& b, const int w[3]) {
    const auto& h = b.cols[BQ_TA_IN_HIGH];
    const auto& l = b.cols[BQ_TA_IN_LOW];
    const auto& c = b.cols[BQ_TA_IN_CLOSE];
    const int wmax = std::max({w[0], w[1], w[2]});
    std::vector<double> out(b.size(), kNaN);
    for (size_t i = static_cast<size_t>(wmax); i < b.size(); ++i) {
        DD sum(0.0);
        const double wk[3] = {4.0, 2.0, 1.0};
        for (int k = 0; k < 3; ++k) {
            i128 bp = 0, tr = 0;
            for (size_t j = i + 1 - static_cast<size_t>(w[k]); j <= i; ++j) {
                const i128 low = std::min(l[j], c[j - 1]), high = std::max(h[j], c[j - 1]);
                bp += c[j] - low;
                tr += high - low;
            }
            if (tr != 0) sum += ddOf(bp) * wk[k] / ddOf(tr);
        }
        out[i] = ddDiv(sum * 100.0, 7.0);
    }
    return out;
}

// PERCENTB the long way, for windows whose n Q - S^2 stays below 2^106.
std::vector<double> percentBLongWay(const Bars& b, int n, double k) {
    const auto& c = b.cols[BQ_TA_IN_CLOSE];
    std::vector<double> out(b.size(), kNaN);
    for (size_t i = static_cast<size_t>(n - 1); i < b.size(); ++i) {
        i128 s = 0, q = 0;
        for (size_t j = i + 1 - static_cast<size_t>(n); j <= i; ++j) {
            s += c[j];
            q += static_cast<i128>(c[j]) * c[j];
        }
        const DD v = ddOf(q * n - s * s);
        const i128 d1 = s - static_cast<i128>(c[i]) * n;
        const DD root = ddSqrt(v);
        out[i] = root.hi == 0.0 ? 0.5 : (DD(0.5) - ddOf(d1) / (root * (2.0 * k))).value();
    }
    return out;
}

struct SeriesCase {
    const char* name;
    Bars bars;
};

std::vector<SeriesCase> edgeSeries() {
    std::vector<SeriesCase> s;
    const auto shaped = [](size_t n, uint64_t seed, int64_t base, int64_t step, int64_t spread, int mode) {
        std::mt19937_64 rng(seed);
        Bars b;
        int64_t c = base;
        for (size_t i = 0; i < n; ++i) {
            const int64_t o = c;
            c += static_cast<int64_t>(rng() % static_cast<uint64_t>(2 * step + 1)) - step;
            int64_t h = std::max(o, c) + static_cast<int64_t>(rng() % static_cast<uint64_t>(spread + 1));
            int64_t l = std::min(o, c) - static_cast<int64_t>(rng() % static_cast<uint64_t>(spread + 1));
            if (mode == 1 && (i / 7) % 3 == 0) h = l = c = o;          // flat stretches: no range
            if (mode == 2 && i % 5 == 0) std::swap(h, l);               // a high below the low
            if (mode == 3 && i % 4 == 0) l = c + 1 + static_cast<int64_t>(rng() % 3);  // a close below the low
            b.push(o, h, l, c, 1);
        }
        return b;
    };
    s.push_back({"walk", shaped(900, 1, 100000, 100, 50, 0)});
    s.push_back({"flat stretches", shaped(900, 2, 100000, 100, 50, 1)});
    s.push_back({"highs below lows", shaped(900, 3, 100000, 100, 50, 2)});
    s.push_back({"closes below lows", shaped(900, 4, 100000, 100, 50, 3)});
    s.push_back({"zeros", closes(std::vector<int64_t>(300, 0))});
    s.push_back({"flat", closes(std::vector<int64_t>(300, 777))});
    // Ranges near 2^49: the spans' sums pass 2^53 within 16 bars.
    s.push_back({"sums past 2^53", shaped(600, 5, int64_t{1} << 50, int64_t{1} << 48, int64_t{1} << 49, 0)});
    s.push_back({"near 2^40", shaped(600, 6, int64_t{1} << 40, int64_t{1} << 30, int64_t{1} << 20, 0)});
    return s;
}

}  // namespace

TEST(TaMomentumStreams, UltoscAndPercentBEqualTheirExpressionsTheLongWay) {
    const int ult = findFunction("ULTOSC"), pb = findFunction("PERCENTB");
    ASSERT_GE(ult, 0);
    ASSERT_GE(pb, 0);
    const int spans[][3] = {{1, 1, 1}, {1, 2, 3}, {7, 14, 28}, {2, 3, 65}, {28, 14, 7}};
    const std::pair<int, double> bands[] = {{2, 2.0}, {3, 0.001}, {20, 2.0}, {64, 100.0}};
    for (const SeriesCase& sc : edgeSeries()) {
        for (const auto& w : spans) {
            const std::vector<double> want = ultimateLongWay(sc.bars, w);
            const auto p = params(ult, {{"timeperiod1", w[0]}, {"timeperiod2", w[1]}, {"timeperiod3", w[2]}});
            const Result st = stream(ult, sc.bars, p), ba = batch(ult, sc.bars, p);
            ASSERT_EQ(st.code, 0);
            ASSERT_EQ(ba.code, 0);
            for (size_t i = 0; i < sc.bars.size(); ++i) {
                ASSERT_EQ(bits(st.out[0][i]), bits(want[i])) << "ULTOSC stream, " << sc.name << ", " << w[0] << "/"
                                                             << w[1] << "/" << w[2] << ", bar " << i;
                ASSERT_EQ(bits(ba.out[0][i]), bits(want[i])) << "ULTOSC batch, " << sc.name << ", bar " << i;
            }
        }
        for (const auto& [n, k] : bands) {
            const std::vector<double> want = percentBLongWay(sc.bars, n, k);
            const auto p = params(pb, {{"timeperiod", n}, {"nbdev", k}});
            const Result st = stream(pb, sc.bars, p), ba = batch(pb, sc.bars, p);
            ASSERT_EQ(st.code, 0);
            ASSERT_EQ(ba.code, 0);
            for (size_t i = 0; i < sc.bars.size(); ++i) {
                ASSERT_EQ(bits(st.out[0][i]), bits(want[i])) << "PERCENTB stream, " << sc.name << ", " << n << ", bar "
                                                             << i;
                ASSERT_EQ(bits(ba.out[0][i]), bits(want[i])) << "PERCENTB batch, " << sc.name << ", bar " << i;
            }
        }
    }
}
