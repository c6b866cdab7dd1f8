// The exp of the American boundary sums: one template for a double and for a
// register of them, every lane the bits of the plain scalar steps.
#include "pricing/fast_exp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// The steps written out as plain scalar code, the bits every form must give.
double plainExp(double x) {
    x = x < -708.0 ? -708.0 : x;
    x = x > 708.0 ? 708.0 : x;
    const double t = x * 1.4426950408889634 + 6755399441055744.0;
    const double k = t - 6755399441055744.0;
    const double r = (x - k * 6.93147180369123816490e-01) - k * 1.90821492927058770002e-10;
    double p = 1.0 / 479001600.0;
    for (double c : {1.0 / 39916800.0, 1.0 / 3628800.0, 1.0 / 362880.0, 1.0 / 40320.0, 1.0 / 5040.0, 1.0 / 720.0,
                     1.0 / 120.0, 1.0 / 24.0, 1.0 / 6.0, 0.5, 1.0, 1.0})
        p = p * r + c;
    std::int64_t ki;
    std::memcpy(&ki, &t, sizeof ki);
    ki -= 0x4338000000000000LL;
    const std::int64_t bits = (ki + 1023) << 52;
    double scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return p * scale;
}

std::uint64_t bitsOf(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

std::vector<double> arguments() {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> x = {0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 708.0, -708.0, std::nextafter(708.0, 0.0),
                             std::nextafter(-708.0, 0.0), 708.5, -708.5, 709.8, -745.2, 1e6, -1e6, 1e308, -1e308,
                             inf, -inf, nan, -nan, std::nan("7"), 4.9e-324, -4.9e-324, 2.2250738585072014e-308,
                             -1e-310, 1e-300, -1e-17};
    // Either side of the points where the rounding of x / ln 2 moves to the next whole number.
    for (int k = -1022; k <= 1022; k += 7) {
        const double mid = (k + 0.5) * 0.6931471805599453;
        x.push_back(std::nextafter(mid, -inf));
        x.push_back(mid);
        x.push_back(std::nextafter(mid, inf));
    }
    std::mt19937_64 g(21);
    std::uniform_real_distribution<double> wide(-760.0, 760.0), small(-1.0, 1.0);
    for (int i = 0; i < 100'000; ++i) x.push_back(i % 4 == 0 ? small(g) * 1e-3 : wide(g));
    return x;
}

}  // namespace

TEST(FastExp, EveryLaneHasTheBitsOfTheScalarSteps) {
    namespace simd = bq::simd;
    const std::vector<double> x = arguments();
    std::vector<double> packed(x.size());
    // Each argument in every lane position: runs starting at each offset.
    for (int offset = 0; offset < simd::kWidth; ++offset) {
        std::size_t j = static_cast<std::size_t>(offset);
        for (; j + simd::kWidth <= x.size(); j += simd::kWidth) simd::store(&packed[j], bq::fastExp(simd::load(&x[j])));
        for (std::size_t i = static_cast<std::size_t>(offset); i < j; ++i)
            ASSERT_EQ(bitsOf(packed[i]), bitsOf(plainExp(x[i]))) << std::hexfloat << x[i] << " lane " << (i - offset) % simd::kWidth;
    }
    for (double v : x) ASSERT_EQ(bitsOf(bq::fastExp(v)), bitsOf(plainExp(v))) << std::hexfloat << v;
}

TEST(FastExp, WithinFourUlpClampedAndKeepsNaN) {
    std::mt19937_64 g(5);
    std::uniform_real_distribution<double> u(-708.0, 708.0);
    for (int i = 0; i < 100'000; ++i) {
        const double x = u(g), want = std::exp(x);
        ASSERT_LE(std::fabs(bq::fastExp(x) - want), 4 * (std::nextafter(want, INFINITY) - want)) << std::hexfloat << x;
    }
    EXPECT_EQ(bq::fastExp(-1000.0), bq::fastExp(-708.0));
    EXPECT_EQ(bq::fastExp(-std::numeric_limits<double>::infinity()), bq::fastExp(-708.0));
    EXPECT_EQ(bq::fastExp(1000.0), bq::fastExp(708.0));
    EXPECT_TRUE(std::isfinite(bq::fastExp(708.0)));
    EXPECT_EQ(bq::fastExp(0.0), 1.0);
    EXPECT_TRUE(std::isnan(bq::fastExp(std::numeric_limits<double>::quiet_NaN())));
}
