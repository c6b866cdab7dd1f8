// The one-lane section of the packet layer, the one processors without SSE2
// build: this file alone is compiled as if SSE2 were missing
// (native/brindlequay/CMakeLists.txt), so the packets here are the portable
// ones, held to plain formulas and to the scalar steps.
#include "pricing/fast_exp.h"
#include "simd/counts.h"
#include "ta_rank_counts_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace simd = bq::simd;

static_assert(simd::kWidth == 1, "this file must see the one-lane section");

// Four pixels as the chart kit's column windows blend them: where y0 <= y < y1,
// src + dst (255 - alpha) / 255 per byte, rounded; elsewhere dst.
TEST(SimdScalar, PixelLanesBlendAsPlainFormulas) {
    std::mt19937 g(4);
    for (int it = 0; it < 20'000; ++it) {
        uint32_t d[4], c[4], ia[4], want[4];
        int32_t y0[4], y1[4];
        const int32_t y = static_cast<int32_t>(g() % 20) - 10;
        bool anyIn = false, allIn = true;
        for (int l = 0; l < 4; ++l) {
            d[l] = g();
            ia[l] = it % 5 == 0 ? 0 : g() % 256;
            c[l] = g();
            y0[l] = static_cast<int32_t>(g() % 20) - 10;
            y1[l] = it % 3 == 0 ? 100 : static_cast<int32_t>(g() % 20) - 10;
            if (it % 3 == 0) y0[l] = -100;
            const bool in = y0[l] <= y && y < y1[l];
            anyIn |= in;
            allIn &= in;
            uint32_t o = 0;
            for (int s = 0; s < 32; s += 8)
                o |= ((((c[l] >> s) & 255u) + (((d[l] >> s) & 255u) * ia[l] + 127) / 255) & 255u) << s;
            want[l] = in ? o : d[l];
        }
        const simd::Vi4 dv = simd::load4i(d), yv = simd::set4i(y);
        const simd::Mi4 in = simd::andNot(simd::load4i(y0) > yv, simd::load4i(y1) > yv);
        ASSERT_EQ(simd::any(in), anyIn) << it;
        ASSERT_EQ(simd::all(in), allIn) << it;
        uint32_t got[4];
        simd::store4i(got, simd::select(in, simd::addBytes(simd::scaleBytes(dv, simd::byteScale(simd::load4i(ia))),
                                                           simd::load4i(c)),
                                        dv));
        for (int l = 0; l < 4; ++l) ASSERT_EQ(got[l], want[l]) << it << " lane " << l;
    }
}

TEST(SimdScalar, ExpLaneHasTheBitsOfTheScalarSteps) {
    const double inf = std::numeric_limits<double>::infinity();
    std::mt19937_64 g(8);
    std::uniform_real_distribution<double> u(-760.0, 760.0);
    for (int i = 0; i < 50'000; ++i) {
        const double specials[] = {0.0, -0.0, 708.0, -708.0, 1e6, -1e6, inf, -inf, std::nan(""), 4.9e-324};
        const double x = i < 10 ? specials[i] : u(g);
        double got;
        simd::store(&got, bq::fastExp(simd::set1(x)));
        const double want = bq::fastExp(x);
        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << std::hexfloat << x;
    }
}

namespace {

float oneLaneValueOfRank(const float* a, int t) { return simd::valueOfRank(a, t); }
uint64_t oneLanePlacesBelow(const float* a, float k) { return simd::placesBelow(a, k); }

}  // namespace

// The rank tree's counting kernels in their one-lane build.
TEST(SimdScalar, RankKernelsMatchPlainLoops) {
    bq::testing::expectRankKernels(oneLaneValueOfRank, oneLanePlacesBelow);
}
