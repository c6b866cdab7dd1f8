// The FMA build of the fastest streams (see stream_fma.h). This file alone is
// compiled for the avx2 path (AVX2 with FMA); stream_fma.cpp makes its kernels
// only where simd::available says the processor runs that path, and step and
// destroy only ever see those kernels. The kernels' headers are compiled here
// a second time inside their own namespace, and the file is built without weak
// symbols (native/brindlequay/CMakeLists.txt), so no inline function of this
// build, the standard library's included, can stand in for the ordinary one
// at link time.
#include "ta/stream_fma.h"

#include "brindlequay.h"
#include "simd/counts.h"
#include "simd/vec.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>
#include <variant>
#include <vector>

#if defined(__x86_64__)
// The kernels reach the packet layer as simd::, here the one of this file's path.
namespace bq_fma {
namespace simd = ::bq::simd;
}
// Set only while the kernels' headers are read, so the macro is defined before them and removed
// straight after. A header already read above with a once-only guard would be skipped here and
// would keep its ordinary names.
#define BQ_TA_FMA_PRODUCTS 1
// The preprocessor replaces whole identifiers only: namespace bq::ta in a header becomes
// bq_fma::ta, while names such as BQ_TA_PARAMS stay as they are. Headers that must keep declaring
// bq, stream_fma.h among them, therefore have to be included above this line.
#define bq bq_fma
#include "ta/functions.h"
#include "ta/regression.h"
#undef bq
#undef BQ_TA_FMA_PRODUCTS

namespace bq::ta::fastStream {

namespace {

namespace k = bq_fma::ta;

#include "ta/stream_fma_glue.inc"

}  // namespace

// Every kind with its kernel, once for the three switches below.
#define BQ_FAST_STREAM_KERNELS(X)                                                                     \
    X(kEma, k::FixedMa<k::kEma>)                                                                     \
    X(kRsi, k::Rsi)                                                                                  \
    X(kAtr, k::Atr)                                                                                  \
    X(kBbands, k::Bbands)                                                                            \
    X(kStoch, k::Stoch)                                                                              \
    X(kMama, k::Mama)                                                                                \
    X(kHv, k::Hv)                                                                                    \
    X(kAdx, k::Directional<k::kAdx>)                                                                 \
    X(kCrsi, k::Crsi)                                                                                \
    X(kHtDcPeriod, k::Ht<k::kDcPeriod>)                                                              \
    X(kHtDcPhase, k::Ht<k::kDcPhase>)                                                                \
    X(kHtPhasor, k::Ht<k::kPhasor>)                                                                  \
    X(kHtSine, k::Ht<k::kSine>)                                                                      \
    X(kHtTrendline, k::Ht<k::kTrendline>)                                                            \
    X(kHtTrendMode, k::Ht<k::kTrendMode>)                                                            \
    X(kMacd, k::Macd)                                                                                \
    X(kHa, k::HeikinAshi)                                                                            \
    X(kT3, k::T3)                                                                                    \
    X(kDema, k::FixedMa<k::kDema>)                                                                   \
    X(kTema, k::FixedMa<k::kTema>)                                                                   \
    X(kTrix, k::Trix)                                                                                \
    X(kKama, k::FixedMa<k::kKama>)                                                                   \
    X(kAccBands, k::AccBands)                                                                        \
    X(kSqzMom, k::SqzMom)                                                                            \
    X(kCoppock, k::Coppock)                                                                          \
    X(kLinRegSlope, k::LinReg<k::kSlope>)                                                            \
    X(kLinRegIntercept, k::LinReg<k::kIntercept>)                                                    \
    X(kLinRegAngle, k::LinReg<k::kAngle>)                                                            \
    X(kTsf, k::LinReg<k::kForecast>)                                                                 \
    X(kBeta, k::Beta)                                                                                \
    X(kUlcer, k::Ulcer)                                                                              \
    X(kAdxr, k::Directional<k::kAdxr>)                                                               \
    X(kStc, k::Stc)                                                                                  \
    X(kPlusDi, k::Directional<k::kPlusDi>)                                                           \
    X(kMinusDi, k::Directional<k::kMinusDi>)                                                         \
    X(kDx, k::Directional<k::kDx>)                                                                   \
    X(kCorrel, k::Correl)

// Picks the kernel's type from kind: kRsi makes a k::Rsi here, while kCksp has no case and goes on
// to createMomentum. A kind in neither list, kNone included, ends there as null. The caller owns
// the result and gives it back to destroy with the same kind.
void* avx2::create(int kind, const double* p, int64_t scale) {
// The macro's kind is the enumerator from the list, not the function's argument that the switch
// tests. A kernel type with a comma between its template arguments would be split into two macro
// arguments, so such a type needs an alias before it can join the list.
#define BQ_CASE(kind, K) \
    case kind: return make<K>(p, scale);
    switch (kind) {
        // One case for each row; a kind listed twice fails to compile as a duplicate case.
        BQ_FAST_STREAM_KERNELS(BQ_CASE)
    default: return createMomentum(kind, p, scale);
    }
#undef BQ_CASE
}

// Takes no kernel from the caller, so a stream made by create is neither read nor advanced by it.
// A kind in neither list writes nothing to outs.
void avx2::batch(int kind, const double* p, int64_t scale, const void* const* slots, double* const* outs,
                 int64_t n) {
#define BQ_CASE(kind, K) \
    case kind: return batchOf<K>(p, scale, slots, outs, n);
    switch (kind) {
        BQ_FAST_STREAM_KERNELS(BQ_CASE)
    default: return batchMomentum(kind, p, scale, slots, outs, n);
    }
#undef BQ_CASE
}

// The pointer carries no type, so kind alone says what it points to and must be the one create was
// given; another kind would read the memory as the wrong kernel. There is no look at the processor
// here, as create has already made that choice.
void step(int kind, void* kernel, const void* const* slots, double* out) {
#define BQ_CASE(kind, K) \
    case kind: return stepOf<K>(kernel, slots, out);
    switch (kind) {
        BQ_FAST_STREAM_KERNELS(BQ_CASE)
    default: return avx2::stepMomentum(kind, kernel, slots, out);
    }
#undef BQ_CASE
}

// Takes the kind the kernel was created with, and the pointer is dead afterwards. Null is
// harmless, since delete ignores it.
void destroy(int kind, void* kernel) {
// The cast back to K is what runs the kernel's own destructor; deleting through void* would be
// undefined.
#define BQ_CASE(kind, K) \
    case kind: delete static_cast<K*>(kernel); return;
    switch (kind) {
        BQ_FAST_STREAM_KERNELS(BQ_CASE)
    default: return avx2::destroyMomentum(kind, kernel);
    }
#undef BQ_CASE
}

#undef BQ_FAST_STREAM_KERNELS

}  // namespace bq::ta::fastStream

#else

namespace bq::ta::fastStream {
// On other processors these four stand in so that the callers still link; null tells the caller
// there is no FMA stream.
void* avx2::create(int, const double*, int64_t) { return nullptr; }
// Leaves outs untouched.
void avx2::batch(int, const double*, int64_t, const void* const*, double* const*, int64_t) {}
// Nothing to update, as create above never hands out a kernel.
void step(int, void*, const void* const*, double*) {}
void destroy(int, void*) {}
}  // namespace bq::ta::fastStream

#endif
