// The AVX2 build of the rank tree's counting kernels, for
// ta_rank_counts_test.cpp: this file alone is compiled for AVX2
// (native/brindlequay/CMakeLists.txt) and holds nothing but these two calls.
#include "simd/counts.h"

#include <cstdint>

float rankCountsAvx2ValueOfRank(const float* a, int t) { return bq::simd::valueOfRank(a, t); }
uint64_t rankCountsAvx2PlacesBelow(const float* a, float k) { return bq::simd::placesBelow(a, k); }
