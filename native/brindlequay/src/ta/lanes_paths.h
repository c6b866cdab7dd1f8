// The lanes of lanes.h as each vector path builds them (lanes_avx512*.cpp,
// lanes_avx2*.cpp, compiled for their instruction sets); lanes.cpp chooses
// among them by the one query of simd/paths.h.
#pragma once

#include "ta/lanes.h"

#include <cstdint>

namespace bq::ta::lanes {

namespace avx512 {
int64_t recurrence(RecurrenceJob& job);
// recurrence()'s groups of kinds (lanes_recurrence.inc), each answering its own.
int64_t recurrenceSmooth(RecurrenceJob& job);
int64_t recurrencePaired(RecurrenceJob& job);
int64_t recurrenceAdx(RecurrenceJob& job);
int64_t recurrenceDi(RecurrenceJob& job);
void bands(const BandsJob& job, const BandsBlock& block, int64_t at, int from, int count, bool plain);
bool sums(const int64_t* close, int64_t at, int count, int n, int64_t& s1, int64_t& s2, BandsBlock& block,
          bool& plain);
void dispersion(const double* v, double* out, int count, bool root, double k, DD den);
void correlation(const double* cov, const double* vx, const double* vy, double* out, int count);
void channelIndex(const double* num, const double* dev, double* out, int count);
void wholeQuotients(const double* num, const double* den, int count, double* qh, double* ql);
void ultimate(const double* const* bp, const double* const* tr, int count, double* out);
void quotientsDD(const double* nh, const double* nl, const double* dh, const double* dl, int count, double* qh,
                 double* ql);
void bandCandidates(const double* hl, const double* ah, const double* al, int count, double k, double* uh, double* ul,
                    double* lh, double* ll);
void prices(const double* xh, const double* xl, int count, double scale, double* out);
void stoch(const int64_t* h, const int64_t* l, const int64_t* c, double* k, double* d, int64_t n, int nf, int nk,
           int nd);
}  // namespace avx512

namespace avx2 {
int64_t recurrence(RecurrenceJob& job);
// recurrence()'s groups of kinds (lanes_recurrence.inc), each answering its own.
int64_t recurrenceSmooth(RecurrenceJob& job);
int64_t recurrencePaired(RecurrenceJob& job);
int64_t recurrenceAdx(RecurrenceJob& job);
int64_t recurrenceDi(RecurrenceJob& job);
void bands(const BandsJob& job, const BandsBlock& block, int64_t at, int from, int count, bool plain);
bool sums(const int64_t* close, int64_t at, int count, int n, int64_t& s1, int64_t& s2, BandsBlock& block,
          bool& plain);
void dispersion(const double* v, double* out, int count, bool root, double k, DD den);
void correlation(const double* cov, const double* vx, const double* vy, double* out, int count);
void channelIndex(const double* num, const double* dev, double* out, int count);
void wholeQuotients(const double* num, const double* den, int count, double* qh, double* ql);
void ultimate(const double* const* bp, const double* const* tr, int count, double* out);
void quotientsDD(const double* nh, const double* nl, const double* dh, const double* dl, int count, double* qh,
                 double* ql);
void bandCandidates(const double* hl, const double* ah, const double* al, int count, double k, double* uh, double* ul,
                    double* lh, double* ll);
void prices(const double* xh, const double* xl, int count, double scale, double* out);
int64_t beta(const int64_t* x, const int64_t* y, double* out, int n, int64_t first, int64_t last);
void stoch(const int64_t* h, const int64_t* l, const int64_t* c, double* k, double* d, int64_t n, int nf, int nk,
           int nd);
void scanSquares(const int64_t* x, int64_t at, int count, int n, double* hi, double* lo);
void scanPairs(const int64_t* x, const int64_t* y, int64_t at, int count, int n, double* const* out);
void sar(SarJob& job);
}  // namespace avx2

}  // namespace bq::ta::lanes
