// Column loops of the European closed forms, with a vector path chosen at run time.
#pragma once

#include "simd/paths.h"

#include <cstdint>

namespace bq::columns {

void impliedVolEuropean(int64_t n, const double* price, const double* S, const double* K, const double* T,
                        const double* r, const double* q, const int32_t* callFlags, double* out, double* vegaOut);
// The same on a given path (which this processor must be able to run).
void impliedVolEuropeanOn(simd::Path path, int64_t n, const double* price, const double* S, const double* K,
                          const double* T, const double* r, const double* q, const int32_t* callFlags, double* out,
                          double* vegaOut);

}  // namespace bq::columns

namespace bq::columns {

// Values alone, as bsmPrice row by row (kinds 0 call, 1 put; NaN for invalid rows).
void valueEuropean(int64_t n, const double* S, const double* K, const double* T, const double* r, const double* q,
                   const double* sigma, const int32_t* kinds, double* out);
void valueEuropeanOn(simd::Path path, int64_t n, const double* S, const double* K, const double* T, const double* r,
                     const double* q, const double* sigma, const int32_t* kinds, double* out);

// Value and its first partials in the first nvars of (S, sigma, r, q, T, K), by
// closed forms; out[n x (nvars + 1)] in the graded order. Kinds 0 call, 1 put.
void firstOrderEuropean(int64_t n, const double* S, const double* K, const double* T, const double* r,
                        const double* q, const double* sigma, const int32_t* kinds, int nvars, double* out);
// The same on a given path (which this processor must be able to run).
void firstOrderEuropeanOn(simd::Path path, int64_t n, const double* S, const double* K, const double* T,
                          const double* r, const double* q, const double* sigma, const int32_t* kinds, int nvars,
                          double* out);

}  // namespace bq::columns

namespace bq::columns {

// The 20 European named Greeks (order of bq_greeks_named_name(0, i)) by closed
// forms; putFlags 1 put, 0 call; out[n x 20].
void namedEuropean(int64_t n, const double* S, const double* K, const double* T, const double* r, const double* q,
                   const double* sigma, const int32_t* putFlags, double* out);

}  // namespace bq::columns
