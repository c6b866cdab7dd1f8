/*
 * Evaluates European closed forms over columns of independent rows: implied volatility, value,
 * first partials and the twenty named Greeks. Each function whose name ends in On switches on the
 * path it is given and returns straight from the AVX-512 or AVX2 kernel, while the scalar path
 * falls through to the row loop below the switch. The same name without On passes
 * simd::activePath(). The named Greeks have no path choice and run row by row here. In the scalar
 * loops a row with unusable inputs gets NaN in its own outputs and the other rows carry on.
 */
#include "pricing/columns.h"

#include "pricing/bsm.h"
#include "pricing/normal.h"
#include "simd/paths.h"

#include <cmath>

#include <limits>

namespace bq::columns {

// The scalar loops below are the x86-64 baseline; the vector kernels of
// simd/kernels.h replace them on the path chosen at run time (bq_cpu_path).
#define BQ_COLUMN_LOOP

void impliedVolEuropeanOn(simd::Path path, int64_t n, const double* price, const double* S, const double* K,
                          const double* T, const double* r, const double* q, const int32_t* callFlags, double* out,
                          double* vegaOut) {
    switch (path) {
        case simd::Path::avx512: return simd::avx512::impliedVolEuropean(n, price, S, K, T, r, q, callFlags, out, vegaOut);
        case simd::Path::avx2: return simd::avx2::impliedVolEuropean(n, price, S, K, T, r, q, callFlags, out, vegaOut);
        case simd::Path::scalar: break;
    }
    for (int64_t i = 0; i < n; ++i) {
        // Reset for each row, so a row without a solution reports NaN rather than the previous
        // row's vega. The solver gets a null pointer when no vega is wanted and then skips
        // computing it.
        double v = std::numeric_limits<double>::quiet_NaN();
        out[i] = bsmImpliedVol(callFlags[i] == 1, price[i], S[i], K[i], T[i], r[i], q[i], vegaOut ? &v : nullptr);
        if (vegaOut) vegaOut[i] = v;
    }
}

void impliedVolEuropean(int64_t n, const double* price, const double* S, const double* K, const double* T,
                        const double* r, const double* q, const int32_t* callFlags, double* out, double* vegaOut) {
    impliedVolEuropeanOn(simd::activePath(), n, price, S, K, T, r, q, callFlags, out, vegaOut);
}

}  // namespace bq::columns

namespace bq::columns {

namespace {

// Writes nvars + 1 doubles to o: the value, then the partials in S, sigma, r, q, T and K, cut off
// after nvars of them.
inline void firstOrderRow(bool call, double S, double K, double T, double r, double q, double sigma, int nvars,
                          double* o) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // The comparisons are negated as a group so that a NaN, which fails each of them, also lands
    // here; isfinite then catches the infinities.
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
    // One formula serves both kinds: with w = -1 the value becomes Kr N(-d2) - Sq N(-d1), the put.
    // For S = K = 100, T = 1, r = q = 0 and sigma = 0.2, d1 = 0.1 and d2 = -0.1.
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
    // Derivative in time to expiry, so its sign is opposite to the theta that namedRow stores.
    if (nvars >= 6) o[6] = -w * er * n2;
}

}  // namespace

void valueEuropeanOn(simd::Path path, int64_t n, const double* S, const double* K, const double* T, const double* r,
                     const double* q, const double* sigma, const int32_t* kinds, double* out) {
    switch (path) {
        case simd::Path::avx512: return simd::avx512::valueEuropean(n, S, K, T, r, q, sigma, kinds, out);
        case simd::Path::avx2: return simd::avx2::valueEuropean(n, S, K, T, r, q, sigma, kinds, out);
        case simd::Path::scalar: break;
    }
    for (int64_t i = 0; i < n; ++i) {
        // bsmPrice does not check its inputs: with sigma = 0 it would return the discounted
        // intrinsic value, whereas a column reports NaN for such a row.
        const bool valid = S[i] > 0.0 && K[i] > 0.0 && T[i] > 0.0 && sigma[i] > 0.0 && std::isfinite(S[i]) &&
                           std::isfinite(K[i]) && std::isfinite(T[i]) && std::isfinite(r[i]) &&
                           std::isfinite(q[i]) && std::isfinite(sigma[i]);
        // Any kind other than 0 is priced as a put here, so callers must replace the values of
        // rows of a further kind.
        out[i] = valid ? bsmPrice(kinds[i] == 0, S[i], K[i], T[i], r[i], q[i], sigma[i])
                       : std::numeric_limits<double>::quiet_NaN();
    }
}

void valueEuropean(int64_t n, const double* S, const double* K, const double* T, const double* r, const double* q,
                   const double* sigma, const int32_t* kinds, double* out) {
    valueEuropeanOn(simd::activePath(), n, S, K, T, r, q, sigma, kinds, out);
}

void firstOrderEuropeanOn(simd::Path path, int64_t n, const double* S, const double* K, const double* T,
                          const double* r, const double* q, const double* sigma, const int32_t* kinds, int nvars,
                          double* out) {
    switch (path) {
        case simd::Path::avx512: return simd::avx512::firstOrderEuropean(n, S, K, T, r, q, sigma, kinds, nvars, out);
        case simd::Path::avx2: return simd::avx2::firstOrderEuropean(n, S, K, T, r, q, sigma, kinds, nvars, out);
        case simd::Path::scalar: break;
    }
    const int c = nvars + 1;
    // Rows are packed without gaps: with nvars = 2 the stride is 3 and row 4 starts at out[12].
    for (int64_t i = 0; i < n; ++i)
        firstOrderRow(kinds[i] == 0, S[i], K[i], T[i], r[i], q[i], sigma[i], nvars, out + i * c);
}

void firstOrderEuropean(int64_t n, const double* S, const double* K, const double* T, const double* r,
                        const double* q, const double* sigma, const int32_t* kinds, int nvars, double* out) {
    firstOrderEuropeanOn(simd::activePath(), n, S, K, T, r, q, sigma, kinds, nvars, out);
}

}  // namespace bq::columns

namespace bq::columns {

namespace {

// Fills the 20 slots of one row. The slot order must match kEuropeanNames in exports.cpp, which
// gives callers the name of each index.
inline void namedRow(bool call, double S, double K, double T, double r, double q, double sg, double* o) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    if (!(S > 0.0 && K > 0.0 && T > 0.0 && sg > 0.0) || !std::isfinite(S) || !std::isfinite(K) || !std::isfinite(T) ||
        !std::isfinite(r) || !std::isfinite(q) || !std::isfinite(sg)) {
        for (int k = 0; k < 20; ++k) o[k] = nan;
        return;
    }
    const double sqT = std::sqrt(T);
    const double v = sg * sqT;
    const double a = std::log(S / K) + (r - q) * T;
    const double d1 = a / v + 0.5 * v, d2 = d1 - v;
    const double eq = std::exp(-q * T), er = std::exp(-r * T);
    const double w = call ? 1.0 : -1.0;
    const double N1 = normCdf(w * d1), N2 = normCdf(w * d2);
    const double p1 = normPdf(d1), p2 = normPdf(d2);
    const double Sq = S * eq, Kr = K * er;
    // Product rule on d1 = a / v + v / 2, with da/dT = r - q and dv/dT = v / (2T). For a = 0, r =
    // q, T = 1 and v = 0.2 it gives 0.05.
    const double d1T = (r - q) / v - a / (2.0 * T * v) + v / (4.0 * T);  // dd1/dT
    // Taken from bsmPrice instead of Sq N1 - Kr N2, whose subtraction would lose relative
    // precision far out of the money.
    const double price = bsmPrice(call, S, K, T, r, q, sg);
    const double delta = w * eq * N1;
    const double gamma = eq * p1 / (S * v);
    const double vega = Sq * p1 * sqT;
    const double dVdT = Sq * p1 * sg / (2.0 * sqT) - w * q * Sq * N1 + w * r * Kr * N2;
    const double rho = w * Kr * T * N2;
    const double phi = -w * Sq * T * N1;
    o[0] = price;
    o[1] = delta;
    o[2] = gamma;
    o[3] = vega;
    o[4] = -dVdT;
    o[5] = rho;
    o[6] = phi;
    o[7] = -eq * p1 * d2 / sg;                                                      // vanna
    o[8] = w * q * eq * N1 - eq * p1 * d1T;                                         // charm
    // The time Greeks charm, veta and color are negated derivatives in T, the same sign convention
    // as theta.
    o[9] = vega * d1 * d2 / sg;                                                     // volga
    o[10] = -vega * (-q - d1 * d1T + 1.0 / (2.0 * T));                              // veta
    o[11] = -vega * d1 * sqT / sg;                                                  // vera
    // The derivative of rho in volatility, written with vega through the identity Sq p1 = Kr p2;
    // both kinds share it.
    o[12] = -gamma / S * (1.0 + d1 / v);                                            // speed
    o[13] = -gamma * (-q - d1 * d1T - 1.0 / (2.0 * T));                             // color
    o[14] = gamma * (d1 * d2 - 1.0) / sg;                                           // zomma
    o[15] = -vega / (sg * sg) * (d1 * d2 * (1.0 - d1 * d2) + d1 * d1 + d2 * d2);    // ultima
    o[16] = -eq * p1 * (d1 * d2 * d2 - d1 - d2) / (sg * sg);                        // vanna_vol
    o[17] = -T * rho + Kr * T * p2 * sqT / sg;                                      // rho2
    o[18] = -T * phi + Sq * T * sqT * p1 / sg;                                      // phi2
    o[19] = eq * p1 * sqT / sg;                                                     // delta_rho
}

}  // namespace

// The flag is tested against 1 for a put, so any other value means a call. In impliedVolEuropeanOn
// the flag marks calls instead, and the two must not be swapped.
BQ_COLUMN_LOOP void namedEuropean(int64_t n, const double* S, const double* K, const double* T, const double* r,
                                  const double* q, const double* sigma, const int32_t* putFlags, double* out) {
    for (int64_t i = 0; i < n; ++i) namedRow(putFlags[i] != 1, S[i], K[i], T[i], r[i], q[i], sigma[i], out + i * 20);
}

}  // namespace bq::columns
