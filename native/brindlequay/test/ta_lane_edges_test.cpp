// Lanes at their edges against the scalar steps they stand for, bit for
// bit, both lane widths. ULCER's outputs (lanes::runRootMean: sqrt(S / n) of
// a double-double S, rounded) against ddSqrt(S / n).value(): roots that the
// lanes' first estimate decides and roots next to the midpoint between two
// doubles, which it cannot decide and leaves to the double-double steps,
// side by side in one vector and alone, zeros and sums beyond the
// estimate's range. FISHER's logarithms against ddLog across the split of
// their quotients at sqrt(1/2).
#include "ta_long_util.h"

#include "ta/common.h"
#include "ta/exact.h"
#include "ta/lanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace bq::ta;
using namespace tatest;

namespace {

// S = n z^2 as a double-double for a root z.
DD sumOf(double z, double n) {
    const DD s = DD(z) * DD(z) * n;
    return s;
}

// The halfway point above z, a + ulp(a) / 2, as a double-double.
DD halfwaySquare(double z, double n, double nudge) {
    const double up = std::nextafter(z, 2.0 * z + 1.0);
    const DD mid = (DD(z) + DD(up)) * 0.5 + DD(nudge * (up - z));
    return mid * mid * n;
}

struct Case {
    double hi, lo;
};

std::vector<Case> cases(double n) {
    std::vector<Case> out;
    std::mt19937_64 rng(20261218u + static_cast<uint64_t>(n));
    std::uniform_real_distribution<double> root(1e-6, 120.0), tiny(-1e-20, 1e-20);
    for (int i = 0; i < 600; ++i) {
        const double z = root(rng);
        DD s;
        switch (i % 6) {
        case 0:
        case 1:
            s = sumOf(z, n);  // near an exact double root: decided
            break;
        case 2:
            s = halfwaySquare(z, n, 0.0);  // on the halfway point
            break;
        case 3:
            s = halfwaySquare(z, n, tiny(rng));  // within 2^-60 of it
            break;
        case 4:
            s = sumOf(z, n) + DD(z * z * n * 1e-17);
            break;
        default:
            s = halfwaySquare(z, n, (i % 12 < 6 ? 1.0 : -1.0) * 0x1p-40);
            break;
        }
        out.push_back({s.hi, s.lo});
    }
    // Zeros and sums the estimate's range leaves to the double-double steps.
    for (const double h : {0.0, 0x1p-1000, 0x1p-300, 0x1p250, 0x1p700, 0x1p950, 1.0, 4.0})
        out.push_back({h, 0.0});
    return out;
}

}  // namespace

TEST(TaLaneEdges, LanesEqualTheScalarRootOnAndOffTheHalfwayPoints) {
    if (!lanes::available()) GTEST_SKIP() << "no lanes on this processor";
    for (const bool narrow : laneWidths()) {
        const NarrowLanes keep(narrow);
        for (const double n : {1.0, 3.0, 14.0, 100.0, 1023.0}) {
            const std::vector<Case> all = cases(n);
            for (const size_t from : {size_t{0}, size_t{1}, size_t{5}}) {
                const int count = static_cast<int>(all.size() - from);
                std::vector<double> sh(all.size()), sl(all.size()), out(all.size(), -1.0);
                for (size_t i = 0; i < all.size(); ++i) {
                    sh[i] = all[i].hi;
                    sl[i] = all[i].lo;
                }
                ASSERT_TRUE(lanes::runRootMean(sh.data() + from, sl.data() + from, out.data() + from, count, n));
                for (int j = 0; j < count; ++j) {
                    const size_t i = from + static_cast<size_t>(j);
                    const double want = ddSqrt(DD(sh[i], sl[i]) / n).value();
                    ASSERT_EQ(bits(out[i]), bits(want))
                        << (narrow ? "narrow " : "") << "n " << n << " case " << i << " S " << sh[i] << " + "
                        << sl[i] << ": " << out[i] << " vs " << want;
                }
            }
        }
    }
}

// FISHER's logarithms in lanes (runFisherSteps with no values and no
// transform: ddLog((DD(1) + v) / (DD(1) - v)) of each v) against ddLog,
// high and low parts bit for bit where a lane is not flagged: quotients
// whose high part lies just below and just above sqrt(1/2) and sqrt(2)
// times a power of two (the split's two sides), 1, and spread values.
TEST(TaLaneEdges, FisherLogarithmLanesEqualDdLogAcrossTheSplit) {
    if (!lanes::available()) GTEST_SKIP() << "no lanes on this processor";
    std::vector<double> vh, vl;
    const auto put = [&](DD v) {
        vh.push_back(v.hi);
        vl.push_back(v.lo);
    };
    const double edge = 0.70710678118654752;
    for (int e = -3; e <= 3; ++e)
        for (const double base : {edge, 2.0 * edge, 0.70, 0.705, 0.709, 1.40, 1.41, 1.42})
            for (int step = -3; step <= 3; ++step) {
                double a = std::ldexp(base, e);
                for (int s = 0; s < std::abs(step) * 7; ++s) a = std::nextafter(a, step < 0 ? 0.0 : 10.0);
                const DD v = (DD(a) - 1.0) / (DD(a) + 1.0);  // (1 + v) / (1 - v) near a
                if (std::abs(v.hi) < 0.999) put(v);
            }
    put(DD(0.0));
    std::mt19937_64 rng(7u);
    std::uniform_real_distribution<double> any(-0.998, 0.998);
    for (int i = 0; i < 200; ++i) put(DD(any(rng)) * 0.5 + DD(any(rng)) * 1e-20);
    while (vh.size() % 16 != 0) put(DD(0.25));
    const int count = static_cast<int>(vh.size());
    std::vector<double> lh(vh.size()), ll(vh.size());
    std::vector<unsigned char> flags(vh.size(), 2);
    for (const bool narrow : laneWidths()) {
        const NarrowLanes keep(narrow);
        DD value, fish;
        ASSERT_TRUE(lanes::runFisherSteps(nullptr, nullptr, 0, nullptr, nullptr, value, vh.data(), vl.data(), count,
                                          kLn2, ddOddReciprocals().data(), lh.data(), ll.data(), flags.data(),
                                          nullptr, nullptr, 0, nullptr, nullptr, fish));
        int checked = 0;
        for (int i = 0; i < count; ++i) {
            ASSERT_NE(flags[static_cast<size_t>(i)], 2) << "flag not written at " << i;
            if (flags[static_cast<size_t>(i)] != 0) continue;
            const DD v(vh[static_cast<size_t>(i)], vl[static_cast<size_t>(i)]);
            const DD want = ddLog((DD(1.0) + v) / (DD(1.0) - v));
            ASSERT_EQ(bits(lh[static_cast<size_t>(i)]), bits(want.hi)) << (narrow ? "narrow " : "") << "at " << i;
            ASSERT_EQ(bits(ll[static_cast<size_t>(i)]), bits(want.lo)) << (narrow ? "narrow " : "") << "at " << i;
            ++checked;
        }
        EXPECT_GT(checked, count * 9 / 10);
    }
}
