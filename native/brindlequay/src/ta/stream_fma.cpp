// The choice of the FMA streams (stream_fma.h), compiled for the baseline like
// every caller: their kernels come from stream_fma_avx2.cpp only where the
// processor runs the avx2 path.
#include "ta/stream_fma.h"

#include "simd/paths.h"

namespace bq::ta::fastStream {

void* create(int kind, const double* p, int64_t scale) {
    return simd::available(simd::Path::avx2) ? avx2::create(kind, p, scale) : nullptr;
}

bool batch(int kind, const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
    if (!simd::available(simd::Path::avx2)) return false;
    avx2::batch(kind, p, scale, slots, outs, n);
    return true;
}

}  // namespace bq::ta::fastStream
