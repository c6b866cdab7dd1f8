// The FMA streams are made exactly where the processor runs their path (their
// bits against the batch are in ta_stream_test.cpp, which passes either way).
#include "simd/paths.h"
#include "ta/stream_fma.h"

#include <gtest/gtest.h>

TEST(TaFastStream, MadeExactlyWhereTheAvx2PathRuns) {
    namespace fs = bq::ta::fastStream;
    const double params[] = {14, 2, 2, 0};  // period; for the bands deviations up and down, a plain middle
    for (int kind : {fs::kEma, fs::kRsi, fs::kAtr, fs::kBbands}) {
        void* kernel = fs::create(kind, params, 100);
        EXPECT_EQ(kernel != nullptr, bq::simd::available(bq::simd::Path::avx2)) << kind;
        if (kernel) fs::destroy(kind, kernel);
    }
    EXPECT_EQ(fs::create(fs::kNone, params, 100), nullptr);
}
