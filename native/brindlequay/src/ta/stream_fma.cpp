// The FMA build of the fastest streams (see stream_fma.h). The kernels'
// headers are compiled here a second time inside their own namespace, so no
// inline function of this build can stand in for the ordinary one at link
// time; every header they need from outside is included before.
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
#pragma GCC push_options
#pragma GCC target("fma")
#define BQ_TA_FMA_PRODUCTS 1
#define bq bq_fma
#include "ta/functions.h"
#undef bq
#undef BQ_TA_FMA_PRODUCTS
#pragma GCC pop_options

namespace bq::ta::fastStream {

namespace {

namespace k = bq_fma::ta;

template <class K> void* make(const double* p, int64_t scale) { return new (std::nothrow) K(p, scale); }
template <class K> void stepOf(void* kernel, const void* const* slots, double* out) {
    static_cast<K*>(kernel)->step(k::CellIn{slots}, k::CellOut{out});
}

bool haveFma() {
    static const bool ok = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("fma");
    }();
    return ok;
}

}  // namespace

void* create(int kind, const double* p, int64_t scale) {
    if (!haveFma()) return nullptr;
    switch (kind) {
    case kEma: return make<k::FixedMa<k::kEma>>(p, scale);
    case kRsi: return make<k::Rsi>(p, scale);
    case kAtr: return make<k::Atr>(p, scale);
    case kBbands: return make<k::Bbands>(p, scale);
    case kStoch: return make<k::Stoch>(p, scale);
    case kMama: return make<k::Mama>(p, scale);
    case kHv: return make<k::Hv>(p, scale);
    case kAdx: return make<k::Directional<k::kAdx>>(p, scale);
    case kCrsi: return make<k::Crsi>(p, scale);
    case kHtDcPeriod: return make<k::Ht<k::kDcPeriod>>(p, scale);
    case kHtDcPhase: return make<k::Ht<k::kDcPhase>>(p, scale);
    case kHtPhasor: return make<k::Ht<k::kPhasor>>(p, scale);
    case kHtSine: return make<k::Ht<k::kSine>>(p, scale);
    case kHtTrendline: return make<k::Ht<k::kTrendline>>(p, scale);
    case kHtTrendMode: return make<k::Ht<k::kTrendMode>>(p, scale);
    default: return nullptr;
    }
}

void step(int kind, void* kernel, const void* const* slots, double* out) {
    switch (kind) {
    case kEma: return stepOf<k::FixedMa<k::kEma>>(kernel, slots, out);
    case kRsi: return stepOf<k::Rsi>(kernel, slots, out);
    case kAtr: return stepOf<k::Atr>(kernel, slots, out);
    case kBbands: return stepOf<k::Bbands>(kernel, slots, out);
    case kStoch: return stepOf<k::Stoch>(kernel, slots, out);
    case kMama: return stepOf<k::Mama>(kernel, slots, out);
    case kHv: return stepOf<k::Hv>(kernel, slots, out);
    case kAdx: return stepOf<k::Directional<k::kAdx>>(kernel, slots, out);
    case kCrsi: return stepOf<k::Crsi>(kernel, slots, out);
    case kHtDcPeriod: return stepOf<k::Ht<k::kDcPeriod>>(kernel, slots, out);
    case kHtDcPhase: return stepOf<k::Ht<k::kDcPhase>>(kernel, slots, out);
    case kHtPhasor: return stepOf<k::Ht<k::kPhasor>>(kernel, slots, out);
    case kHtSine: return stepOf<k::Ht<k::kSine>>(kernel, slots, out);
    case kHtTrendline: return stepOf<k::Ht<k::kTrendline>>(kernel, slots, out);
    case kHtTrendMode: return stepOf<k::Ht<k::kTrendMode>>(kernel, slots, out);
    default: return;
    }
}

void destroy(int kind, void* kernel) {
    switch (kind) {
    case kEma: delete static_cast<k::FixedMa<k::kEma>*>(kernel); return;
    case kRsi: delete static_cast<k::Rsi*>(kernel); return;
    case kAtr: delete static_cast<k::Atr*>(kernel); return;
    case kBbands: delete static_cast<k::Bbands*>(kernel); return;
    case kStoch: delete static_cast<k::Stoch*>(kernel); return;
    case kMama: delete static_cast<k::Mama*>(kernel); return;
    case kHv: delete static_cast<k::Hv*>(kernel); return;
    case kAdx: delete static_cast<k::Directional<k::kAdx>*>(kernel); return;
    case kCrsi: delete static_cast<k::Crsi*>(kernel); return;
    case kHtDcPeriod: delete static_cast<k::Ht<k::kDcPeriod>*>(kernel); return;
    case kHtDcPhase: delete static_cast<k::Ht<k::kDcPhase>*>(kernel); return;
    case kHtPhasor: delete static_cast<k::Ht<k::kPhasor>*>(kernel); return;
    case kHtSine: delete static_cast<k::Ht<k::kSine>*>(kernel); return;
    case kHtTrendline: delete static_cast<k::Ht<k::kTrendline>*>(kernel); return;
    case kHtTrendMode: delete static_cast<k::Ht<k::kTrendMode>*>(kernel); return;
    default: return;
    }
}

}  // namespace bq::ta::fastStream

#else

namespace bq::ta::fastStream {
void* create(int, const double*, int64_t) { return nullptr; }
void step(int, void*, const void* const*, double*) {}
void destroy(int, void*) {}
}  // namespace bq::ta::fastStream

#endif
