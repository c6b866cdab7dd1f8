#include "pricing/columns.h"

#include "pricing/bsm.h"
#include "pricing/normal.h"

#include <cmath>

#include <limits>

namespace bq::columns {

// The column loops are compiled twice, for AVX2 and for the x86-64
// baseline; the loader picks one per processor (reported by bq_cpu_path).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define BQ_COLUMN_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define BQ_COLUMN_LOOP
#endif

BQ_COLUMN_LOOP void impliedVolEuropean(int64_t n, const double* price, const double* S, const double* K, const double* T,
                        const double* r, const double* q, const int32_t* callFlags, double* out, double* vegaOut) {
    for (int64_t i = 0; i < n; ++i) {
        double v = std::numeric_limits<double>::quiet_NaN();
        out[i] = bsmImpliedVol(callFlags[i] == 1, price[i], S[i], K[i], T[i], r[i], q[i], vegaOut ? &v : nullptr);
        if (vegaOut) vegaOut[i] = v;
    }
}

}  // namespace bq::columns

namespace bq::columns {

namespace {

inline void firstOrderRow(bool call, double S, double K, double T, double r, double q, double sigma, int nvars,
                          double* o) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    if (!(S > 0.0 && K > 0.0 && T > 0.0 && sigma > 0.0) || !std::isfinite(S) || !std::isfinite(K) ||
        !std::isfinite(T) || !std::isfinite(r) || !std::isfinite(q) || !std::isfinite(sigma)) {
        for (int k = 0; k <= nvars; ++k) o[k] = nan;
        return;
    }
    const double sqT = std::sqrt(T);
    const double sT = sigma * sqT;
    const double d1 = (std::log(S / K) + (r - q) * T) / sT + 0.5 * sT;
    const double d2 = d1 - sT;
    const double eq = std::exp(-q * T), er = std::exp(-r * T);
    const double w = call ? 1.0 : -1.0;
    const double n1 = normCdf(w * d1), n2 = normCdf(w * d2);
    const double pdf = normPdf(d1);
    const double Sq = S * eq, Kr = K * er;
    o[0] = w * (Sq * n1 - Kr * n2);
    if (nvars >= 1) o[1] = w * eq * n1;
    if (nvars >= 2) o[2] = Sq * pdf * sqT;
    if (nvars >= 3) o[3] = w * Kr * T * n2;
    if (nvars >= 4) o[4] = -w * Sq * T * n1;
    if (nvars >= 5) o[5] = Sq * pdf * sigma / (2.0 * sqT) - w * q * Sq * n1 + w * r * Kr * n2;
    if (nvars >= 6) o[6] = -w * er * n2;
}

}  // namespace

BQ_COLUMN_LOOP void firstOrderEuropean(int64_t n, const double* S, const double* K, const double* T, const double* r,
                        const double* q, const double* sigma, const int32_t* kinds, int nvars, double* out) {
    const int c = nvars + 1;
    for (int64_t i = 0; i < n; ++i)
        firstOrderRow(kinds[i] == 0, S[i], K[i], T[i], r[i], q[i], sigma[i], nvars, out + i * c);
}

}  // namespace bq::columns
