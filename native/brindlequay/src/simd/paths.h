// The vector code paths of the column kernels and the run-time choice among them.
#pragma once

#include <cstdint>

namespace bq::simd {

enum class Path { scalar, avx2, avx512 };

// The one query of the vector paths, for every vector code of the library (the
// column kernels, the indicator lanes).
// The widest path this processor runs (AVX-512F with DQ, else AVX2 with FMA,
// else scalar).
Path activePath();
// Whether this processor can run `p`.
bool available(Path p);
// "avx512", "avx2" or "scalar".
const char* pathName(Path p);

// The kernels of one vector path; callers dispatch on activePath(). Arguments
// are those of the bq::columns functions of the same names.
#define BQ_SIMD_KERNELS                                                                                            \
    void firstOrderEuropean(int64_t n, const double* S, const double* K, const double* T, const double* r,     \
                            const double* q, const double* sigma, const int32_t* kinds, int nvars, double* out); \
    void impliedVolEuropean(int64_t n, const double* price, const double* S, const double* K, const double* T, \
                            const double* r, const double* q, const int32_t* callFlags, double* out,           \
                            double* vegaOut);                                                              \
    /* Values only (bq::columns::valueEuropean), kinds 0 and 1. */                                              \
    void valueEuropean(int64_t n, const double* S, const double* K, const double* T, const double* r,          \
                       const double* q, const double* sigma, const int32_t* kinds, double* out);              \
    /* Value and raw partials to order 3 (first `cols` of the order-3 monomials), kinds 0..2. */               \
    void partialsOrder3(int64_t n, const double* S, const double* K, const double* T, const double* r,         \
                        const double* q, const double* sigma, const int32_t* kinds, int nvars, int cols,       \
                        double* out);

namespace avx2 {
BQ_SIMD_KERNELS
}
namespace avx512 {
BQ_SIMD_KERNELS
}

#undef BQ_SIMD_KERNELS

}  // namespace bq::simd
