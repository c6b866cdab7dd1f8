// The rank tree's counting kernels against plain loops: the baseline build's
// packets here, the AVX2 ones (ta_rank_counts_avx2.cpp, which the FMA build
// of the streams runs) where the processor has them; the one-lane build in
// simd_scalar_test.cpp. A wrong rank or mask leaves every count exact (the
// leaves only part badly), so the output tests would not notice.
#include "simd/counts.h"
#include "ta_rank_counts_check.h"

#include <gtest/gtest.h>

float rankCountsAvx2ValueOfRank(const float* a, int t);
uint64_t rankCountsAvx2PlacesBelow(const float* a, float k);

namespace {

float valueOfRank(const float* a, int t) { return bq::simd::valueOfRank(a, t); }
uint64_t placesBelow(const float* a, float k) { return bq::simd::placesBelow(a, k); }

}  // namespace

TEST(TaRankCounts, BaselineKernelsMatchPlainLoops) { bq::testing::expectRankKernels(valueOfRank, placesBelow); }

TEST(TaRankCounts, Avx2KernelsMatchPlainLoops) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this processor";
    bq::testing::expectRankKernels(rankCountsAvx2ValueOfRank, rankCountsAvx2PlacesBelow);
}
