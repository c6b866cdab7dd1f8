// The vector lanes of lanes.h: the per-path builds of lanes_paths.h, chosen
// at run time by the one query of simd/paths.h (AVX2 with FMA; 512-bit lanes
// on the avx512 path).
#include "ta/lanes.h"

#include "simd/paths.h"
#include "ta/lanes_paths.h"

namespace bq::ta::lanes {

#if defined(__x86_64__)

namespace {
bool narrowOnly = false;

bool wide() {
    static const bool ok = simd::available(simd::Path::avx512);
    return ok && !narrowOnly;
}
}  // namespace

bool available() {
    static const bool ok = simd::available(simd::Path::avx2);
    return ok;
}

void keepNarrow(bool narrow) { narrowOnly = narrow; }

int64_t runRecurrence(RecurrenceJob& job) {
    if (!available()) return job.begin;
    return wide() ? avx512::recurrence(job) : avx2::recurrence(job);
}

void runBands(const BandsJob& job, const BandsBlock& b, int64_t at, int count) {
    if (!available()) return;
    if (wide()) avx512::bands(job, b, at, 0, count, false);
    else avx2::bands(job, b, at, 0, count, false);
}

bool windowSums(const int64_t* close, int64_t at, int count, int n, int64_t& s1, int64_t& s2, BandsBlock& b,
                bool& plain) {
    if (!available()) return false;
    return wide() ? avx512::sums(close, at, count, n, s1, s2, b, plain) : avx2::sums(close, at, count, n, s1, s2, b, plain);
}

void runPlainBands(const BandsJob& job, const BandsBlock& b, int64_t at, int from, int count) {
    if (!available()) return;
    if (wide()) avx512::bands(job, b, at, from, count, true);
    else avx2::bands(job, b, at, from, count, true);
}

bool runDispersion(const double* v, double* out, int count, bool root, double k, DD den) {
    if (!available()) return false;
    if (wide()) avx512::dispersion(v, out, count, root, k, den);
    else avx2::dispersion(v, out, count, root, k, den);
    return true;
}

bool runCorrelation(const double* cov, const double* vx, const double* vy, double* out, int count) {
    if (!available()) return false;
    if (wide()) avx512::correlation(cov, vx, vy, out, count);
    else avx2::correlation(cov, vx, vy, out, count);
    return true;
}

bool runChannelIndex(const double* num, const double* dev, double* out, int count) {
    if (!available()) return false;
    if (wide()) avx512::channelIndex(num, dev, out, count);
    else avx2::channelIndex(num, dev, out, count);
    return true;
}

bool runWholeQuotients(const double* num, const double* den, int count, double* qh, double* ql) {
    if (!available()) return false;
    if (wide()) avx512::wholeQuotients(num, den, count, qh, ql);
    else avx2::wholeQuotients(num, den, count, qh, ql);
    return true;
}

bool runUltimate(const double* const* bp, const double* const* tr, int count, double* out) {
    if (!available()) return false;
    if (wide()) avx512::ultimate(bp, tr, count, out);
    else avx2::ultimate(bp, tr, count, out);
    return true;
}

bool runQuotientsDD(const double* nh, const double* nl, const double* dh, const double* dl, int count, double* qh,
                    double* ql) {
    if (!available()) return false;
    if (wide()) avx512::quotientsDD(nh, nl, dh, dl, count, qh, ql);
    else avx2::quotientsDD(nh, nl, dh, dl, count, qh, ql);
    return true;
}

bool runBandCandidates(const double* hl, const double* ah, const double* al, int count, double k, double* uh,
                       double* ul, double* lh, double* ll) {
    if (!available()) return false;
    if (wide()) avx512::bandCandidates(hl, ah, al, count, k, uh, ul, lh, ll);
    else avx2::bandCandidates(hl, ah, al, count, k, uh, ul, lh, ll);
    return true;
}

bool runPrices(const double* xh, const double* xl, int count, double scale, double* out) {
    if (!available()) return false;
    if (wide()) avx512::prices(xh, xl, count, scale, out);
    else avx2::prices(xh, xl, count, scale, out);
    return true;
}

// The 256-bit lanes on both paths (its passes are bound by the additions,
// which the 512-bit build has not been measured on).
int64_t runBeta(const int64_t* x, const int64_t* y, double* out, int n, int64_t first, int64_t last) {
    if (!available()) return first;
    return avx2::beta(x, y, out, n, first, last);
}

bool runStoch(const int64_t* h, const int64_t* l, const int64_t* c, double* k, double* d, int64_t n, int nf, int nk,
              int nd) {
    if (!available()) return false;
    if (wide()) avx512::stoch(h, l, c, k, d, n, nf, nk, nd);
    else avx2::stoch(h, l, c, k, d, n, nf, nk, nd);
    return true;
}

// The 256-bit lanes on both paths, as BETA's.
bool runScanSquares(const int64_t* x, int64_t at, int count, int n, double* hi, double* lo) {
    if (!available()) return false;
    avx2::scanSquares(x, at, count, n, hi, lo);
    return true;
}

bool runScanPairs(const int64_t* x, const int64_t* y, int64_t at, int count, int n, double* const* out) {
    if (!available()) return false;
    avx2::scanPairs(x, y, at, count, n, out);
    return true;
}

bool runSar(SarJob& job) {
    if (!available()) return false;
    avx2::sar(job);
    return true;
}

#else

bool runSar(SarJob&) { return false; }
bool runScanSquares(const int64_t*, int64_t, int, int, double*, double*) { return false; }
bool runScanPairs(const int64_t*, const int64_t*, int64_t, int, int, double* const*) { return false; }
bool runStoch(const int64_t*, const int64_t*, const int64_t*, double*, double*, int64_t, int, int, int) {
    return false;
}
bool available() { return false; }
int64_t runBeta(const int64_t*, const int64_t*, double*, int, int64_t first, int64_t) { return first; }
bool runBandCandidates(const double*, const double*, const double*, int, double, double*, double*, double*,
                       double*) {
    return false;
}
bool runPrices(const double*, const double*, int, double, double*) { return false; }
bool runChannelIndex(const double*, const double*, double*, int) { return false; }
bool runWholeQuotients(const double*, const double*, int, double*, double*) { return false; }
bool runUltimate(const double* const*, const double* const*, int, double*) { return false; }
bool runQuotientsDD(const double*, const double*, const double*, const double*, int, double*, double*) { return false; }
bool runCorrelation(const double*, const double*, const double*, double*, int) { return false; }
bool runDispersion(const double*, double*, int, bool, double, DD) { return false; }
void keepNarrow(bool) {}
int64_t runRecurrence(RecurrenceJob& job) { return job.begin; }
void runBands(const BandsJob&, const BandsBlock&, int64_t, int) {}
void runPlainBands(const BandsJob&, const BandsBlock&, int64_t, int, int) {}
bool windowSums(const int64_t*, int64_t, int, int, int64_t&, int64_t&, BandsBlock&, bool&) { return false; }

#endif

}  // namespace bq::ta::lanes
