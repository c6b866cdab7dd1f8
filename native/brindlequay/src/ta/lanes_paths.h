// The lanes of lanes.h as each vector path builds them (lanes_avx512*.cpp,
// lanes_avx2*.cpp, compiled for their instruction sets); lanes.cpp chooses
// among them by the one query of simd/paths.h.
#pragma once

#include "ta/lanes.h"

#include <cstdint>

namespace bq::ta::lanes {

namespace avx512 {
#include "ta/lanes_path_decls.inc"
// The 512-bit path's own.
int lineSums(const int64_t* close, int64_t at, int count, int n, int64_t& s, int64_t& ws, double* num, double* sum);
int64_t vwapGroups(const int64_t* h, const int64_t* l, const int64_t* c, const int64_t* v, const int32_t* s,
                   int64_t m, int64_t unit, int64_t* sums, double* out);
}  // namespace avx512

namespace avx2 {
#include "ta/lanes_path_decls.inc"
// The 256-bit path's own, which lanes.cpp runs on either path.
void scanSquares(const int64_t* x, int64_t at, int count, int n, double* hi, double* lo);
void scanPairs(const int64_t* x, const int64_t* y, int64_t at, int count, int n, double* const* out);
void sar(SarJob& job);
int64_t vwapGroups(const int64_t* h, const int64_t* l, const int64_t* c, const int64_t* v, const int32_t* s,
                   int64_t m, int64_t unit, int64_t* sums, double* out);
int lineSums(const int64_t* close, int64_t at, int count, int n, int64_t& s, int64_t& ws, double* num, double* sum);
bool exactSumParts(const double* hi, const double* lo, int count, uint64_t* s0, uint64_t* s1, uint64_t* s2);
bool exactSumValues(const uint64_t* l0, const uint64_t* l1, const uint64_t* l2, int count, double* out);
bool easeFactors(const int64_t* h, const int64_t* l, const int64_t* v, int count, double* x, double* y, double* z);
void exactQuotientsOver(const uint64_t* l0, const uint64_t* l1, const uint64_t* l2, const double* den, int count,
                        double* out);
void macdSignals(const uint64_t* l0, const uint64_t* l1, const uint64_t* l2, const double* mh, const double* ml,
                 int count, uint64_t w, uint64_t den, double* sig, double* hist);
bool moneyFlowFactors(const int64_t* h, const int64_t* l, const int64_t* c, const int64_t* v, int count, double* x,
                      double* y, double* z);
bool trendFactors(const int64_t* c, const int64_t* v, int count, double* x, double* y, double* z);
}  // namespace avx2

}  // namespace bq::ta::lanes
