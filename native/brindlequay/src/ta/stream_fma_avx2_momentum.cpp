// The FMA build of the momentum streams of momentum_kernels.h (ULTOSC,
// PERCENTB, SMI) and of CKSP's (stop_kernels.h): the kinds of stream_fma.h
// from kUltOsc on, which the switches of stream_fma_avx2.cpp hand on to here.
// A source of its own, so that neither compiles for long; built as that one
// is (the avx2 path, without weak symbols, native/brindlequay/CMakeLists.txt),
// for the same reasons.
#include "ta/stream_fma.h"

#include "brindlequay.h"
#include "simd/counts.h"
#include "simd/vec.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#if defined(__x86_64__)
namespace bq_fma {
namespace simd = ::bq::simd;
}
#define BQ_TA_FMA_PRODUCTS 1
#define bq bq_fma
#include "ta/kernel.h"
#include "ta/momentum_kernels.h"
#include "ta/stop_kernels.h"
#undef bq
#undef BQ_TA_FMA_PRODUCTS

namespace bq::ta::fastStream {

namespace {

namespace k = bq_fma::ta;

#include "ta/stream_fma_glue.inc"

}  // namespace

#define BQ_FAST_STREAM_KERNELS(X) \
    X(kUltOsc, k::UltOsc)         \
    X(kPercentB, k::PercentB)     \
    X(kSmi, k::Smi)               \
    X(kCksp, k::Cksp)

void* avx2::createMomentum(int kind, const double* p, int64_t scale) {
#define BQ_CASE(kind, K) \
    case kind: return make<K>(p, scale);
    switch (kind) {
        BQ_FAST_STREAM_KERNELS(BQ_CASE)
    default: return nullptr;
    }
#undef BQ_CASE
}

void avx2::batchMomentum(int kind, const double* p, int64_t scale, const void* const* slots, double* const* outs,
                         int64_t n) {
#define BQ_CASE(kind, K) \
    case kind: return batchOf<K>(p, scale, slots, outs, n);
    switch (kind) {
        BQ_FAST_STREAM_KERNELS(BQ_CASE)
    default: return;
    }
#undef BQ_CASE
}

void avx2::stepMomentum(int kind, void* kernel, const void* const* slots, double* out) {
#define BQ_CASE(kind, K) \
    case kind: return stepOf<K>(kernel, slots, out);
    switch (kind) {
        BQ_FAST_STREAM_KERNELS(BQ_CASE)
    default: return;
    }
#undef BQ_CASE
}

void avx2::destroyMomentum(int kind, void* kernel) {
#define BQ_CASE(kind, K) \
    case kind: delete static_cast<K*>(kernel); return;
    switch (kind) {
        BQ_FAST_STREAM_KERNELS(BQ_CASE)
    default: return;
    }
#undef BQ_CASE
}

#undef BQ_FAST_STREAM_KERNELS

}  // namespace bq::ta::fastStream

#else

namespace bq::ta::fastStream {
void* avx2::createMomentum(int, const double*, int64_t) { return nullptr; }
void avx2::batchMomentum(int, const double*, int64_t, const void* const*, double* const*, int64_t) {}
void avx2::stepMomentum(int, void*, const void* const*, double*) {}
void avx2::destroyMomentum(int, void*) {}
}  // namespace bq::ta::fastStream

#endif
