// Streams of the functions that must update fastest, compiled a second time
// for processors with FMA (stream_fma_avx2.cpp) and chosen at run time. The
// kernels are the same code; only the exact products are taken by FMA.
#pragma once

#include <cstdint>

namespace bq::ta::fastStream {

// SMA, TRIMA and HMA are not among them: their exact ratios have no product
// to take by FMA.
enum Kind { kNone = -1, kEma, kRsi, kAtr, kBbands, kStoch, kMama, kHv, kAdx, kCrsi,
            kHtDcPeriod, kHtDcPhase, kHtPhasor, kHtSine, kHtTrendline, kHtTrendMode, kMacd, kHa, kT3, kDema,
            kTema, kTrix, kKama, kAccBands, kSqzMom, kCoppock,
            kLinRegSlope, kLinRegIntercept, kLinRegAngle, kTsf, kBeta, kUlcer, kAdxr, kStc, kPlusDi, kMinusDi, kDx,
            kCorrel,
            // From here on in stream_fma_avx2_momentum.cpp.
            kUltOsc, kPercentB, kSmi, kCksp };

// The kernel of a stream, or null where the processor lacks the avx2 path
// (AVX2 with FMA). step and destroy take only kernels made by create.
void* create(int kind, const double* params, int64_t scale);
void step(int kind, void* kernel, const void* const* slots, double* out);
void destroy(int kind, void* kernel);
// The batch of a kernel without a batch() of its own, by step() over the
// bars in the FMA build; false (nothing written) where the processor lacks
// the avx2 path.
bool batch(int kind, const double* params, int64_t scale, const void* const* slots, double* const* outs, int64_t n);

namespace avx2 {
// The kernel built for the avx2 path (stream_fma_avx2.cpp), with no look at the
// processor: create above calls it only where simd::available says the path runs.
void* create(int kind, const double* params, int64_t scale);
void batch(int kind, const double* params, int64_t scale, const void* const* slots, double* const* outs, int64_t n);
// The same for the kinds of the second source (stream_fma_avx2_momentum.cpp),
// which the first one's switches hand on to.
void* createMomentum(int kind, const double* params, int64_t scale);
void batchMomentum(int kind, const double* params, int64_t scale, const void* const* slots, double* const* outs,
                   int64_t n);
void stepMomentum(int kind, void* kernel, const void* const* slots, double* out);
void destroyMomentum(int kind, void* kernel);
}  // namespace avx2

}  // namespace bq::ta::fastStream
