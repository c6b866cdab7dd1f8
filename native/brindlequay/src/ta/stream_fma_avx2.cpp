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

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <variant>
#include <vector>

#if defined(__x86_64__)
#define BQ_TA_FMA_PRODUCTS 1
#define bq bq_fma
#include "ta/functions.h"
#undef bq
#undef BQ_TA_FMA_PRODUCTS

namespace bq::ta::fastStream {

namespace {

namespace k = bq_fma::ta;

template <class K> void* make(const double* p, int64_t scale) { return new (std::nothrow) K(p, scale); }
template <class K> void stepOf(void* kernel, const void* const* slots, double* out) {
    static_cast<K*>(kernel)->step(k::CellIn{slots}, k::CellOut{out});
}

}  // namespace

void* avx2::create(int kind, const double* p, int64_t scale) {
    switch (kind) {
    case kEma: return make<k::FixedMa<k::kEma>>(p, scale);
    case kRsi: return make<k::Rsi>(p, scale);
    case kAtr: return make<k::Atr>(p, scale);
    case kBbands: return make<k::Bbands>(p, scale);
    default: return nullptr;
    }
}

void step(int kind, void* kernel, const void* const* slots, double* out) {
    switch (kind) {
    case kEma: return stepOf<k::FixedMa<k::kEma>>(kernel, slots, out);
    case kRsi: return stepOf<k::Rsi>(kernel, slots, out);
    case kAtr: return stepOf<k::Atr>(kernel, slots, out);
    case kBbands: return stepOf<k::Bbands>(kernel, slots, out);
    default: return;
    }
}

void destroy(int kind, void* kernel) {
    switch (kind) {
    case kEma: delete static_cast<k::FixedMa<k::kEma>*>(kernel); return;
    case kRsi: delete static_cast<k::Rsi*>(kernel); return;
    case kAtr: delete static_cast<k::Atr*>(kernel); return;
    case kBbands: delete static_cast<k::Bbands*>(kernel); return;
    default: return;
    }
}

}  // namespace bq::ta::fastStream

#else

namespace bq::ta::fastStream {
void* avx2::create(int, const double*, int64_t) { return nullptr; }
void step(int, void*, const void* const*, double*) {}
void destroy(int, void*) {}
}  // namespace bq::ta::fastStream

#endif
