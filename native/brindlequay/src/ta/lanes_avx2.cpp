// The lanes of lanes.h on the avx2 path (four lanes); this file alone is
// compiled for AVX2 with FMA.
#include "ta/lanes_paths.h"

#if defined(__x86_64__)
#include "simd/vec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace bq::ta::lanes::avx2 {

namespace {
#define BQ_LANE_INLINE static inline __attribute__((always_inline))
#include "ta/lanes_ops.inc"
#undef BQ_LANE_INLINE
}  // namespace

int64_t recurrence(RecurrenceJob& job) {
    switch (job.kind) {
    case Recurrence::kEma: return recurrenceOf<EmaKind>(job);
    case Recurrence::kRsi: return recurrenceOf<RsiKind>(job);
    case Recurrence::kAtr: return recurrenceOf<AtrKind>(job);
    case Recurrence::kAtrState: return recurrenceOf<AtrStateKind>(job);
    case Recurrence::kKeltner: return recurrenceOf<KeltnerKind>(job);
    case Recurrence::kMacd: return recurrenceOf<MacdKind>(job);
    case Recurrence::kAdx: return recurrenceOf<AdxKind>(job);
    }
    return job.begin;
}

void bands(const BandsJob& job, const BandsBlock& b, int64_t at, int from, int count, bool plain) {
    if (plain) lanesBands<true>(job, b, at, from, count);
    else lanesBands<false>(job, b, at, from, count);
}

void dispersion(const double* v, double* out, int count, bool root, double k, DD den) {
    if (root) lanesDispersion<true>(v, out, count, k, den);
    else lanesDispersion<false>(v, out, count, k, den);
}

void correlation(const double* cov, const double* vx, const double* vy, double* out, int count) {
    lanesCorrelation(cov, vx, vy, out, count);
}

void channelIndex(const double* num, const double* dev, double* out, int count) {
    lanesChannelIndex(num, dev, out, count);
}

void bandCandidates(const double* hl, const double* ah, const double* al, int count, double k, double* uh, double* ul,
                    double* lh, double* ll) {
    lanesBandCandidates(hl, ah, al, count, k, uh, ul, lh, ll);
}

void prices(const double* xh, const double* xl, int count, double scale, double* out) {
    lanesPrices(xh, xl, count, scale, out);
}

}  // namespace bq::ta::lanes::avx2
#endif
