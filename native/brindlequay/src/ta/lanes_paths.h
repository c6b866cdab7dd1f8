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
void line(Line kind, const double* num, const double* sum, double* out, double* lo, int count, DD dx, double sx,
          double n, double scale);
void moments(Moment kind, const double* v, const double* d, double* out, int count, double k2);
void logRatios(const double* num, const double* den, double* hi, double* lo, int count, const DD* inv);
void angles(const double* xh, const double* xl, double* out, int count, const DD* inv, const DD* table, DD deg);
void drawdownSquares(const double* num, const double* den, double* hi, double* lo, int count);
void rootMean(const double* sh, const double* sl, double* out, int count, double n);
void sampleDeviation(const double* sh, const double* sl, const double* qh, const double* ql, double* out, int count,
                     double n, DD factor);
void channelIndex(const double* num, const double* dev, double* out, int count);
void wholeQuotients(const double* num, const double* den, int count, double* qh, double* ql);
void ultimate(const double* const* bp, const double* const* tr, int count, double* out);
void quotientsDD(const double* nh, const double* nl, const double* dh, const double* dl, int count, double* qh,
                 double* ql);
void bandCandidates(const double* hl, const double* ah, const double* al, int count, double k, double* uh, double* ul,
                    double* lh, double* ll);
void prices(const double* xh, const double* xl, int count, double scale, double* out);
int lineSums(const int64_t* close, int64_t at, int count, int n, int64_t& s, int64_t& ws, double* num, double* sum);
int64_t beta(const int64_t* x, const int64_t* y, double* out, int n, int64_t first, int64_t last);

void quotients(const double* num, const double* den, double* out, int count);
void ddProducts(const double* xh, const double* xl, DD k, int count, double* oh, double* ol);
void ddDifferences(const double* ah, const double* al, const double* bh, const double* bl, int count, double* oh,
                   double* ol);
void ddQuotients(const double* xh, const double* xl, const double* den, double* out, int count);
int spanSums(const double* xh, const double* xl, const double* zero, int64_t stride, int n, int spans, double* rh,
             double* rl);
int spanSumsOneSign(const double* xh, const double* xl, const double* zero, int64_t stride, int n, int spans,
                    double* rh, double* rl);
int logReturns(const int64_t* x, const int64_t* p, int count, const DD* inv, double* hi, double* lo,
               uint8_t* other);
void squaresDD(const double* xh, const double* xl, int count, double* qh, double* ql);
void productQuotients(const double* x, const double* y, const double* z, double k, int count, double* hi,
                       double* lo);
int64_t vwapGroups(const int64_t* h, const int64_t* l, const int64_t* c, const int64_t* v, const int32_t* s,
                   int64_t m, int64_t unit, int64_t* sums, double* out);

void simpleOsc(const SimpleOscJob& job, const double* sf, const double* ss, double* out, double* lo, int count);
void macdPrices(const double* mh, const double* ml, const double* gh, const double* gl, int count, double scale,
                double* const* outs);
void rocSums(const double* x, const double* pl, const double* ps, int count, double* xh, double* xl);
void hullInputs(const double* wh, const double* wf, int count, double dh, double df, double* xh, double* xl);
void wmaValues(const double* wh, const double* wl, int count, double denom, double scale, double* out);
void scaledSums(const double* s, int count, DD inv, double* hi, double* lo);
void meanPrices(const double* sh, const double* sl, int count, DD inv, double scale, double* out);
void kamaFactors(const double* change, const double* noise, int count, DD span, DD slow, double* sh, double* sl);
void kamaChain(const double* sh, const double* sl, const int64_t* close, int count, double scale, DD& kama,
               double* out);

void stoch(const int64_t* h, const int64_t* l, const int64_t* c, double* k, double* d, int64_t n, int nf, int nk,
           int nd);
void chopValues(const double* num, const double* den, int count, DD logN, DD ln2, const DD* inv, double* out,
                unsigned char* flags);
void fisherSteps(const double* ph, const double* pl, int nv, double* vh, double* vl, DD& value, const double* xh,
                 const double* xl, int nl, DD ln2, const DD* inv, double* lh, double* ll, unsigned char* flags,
                 const double* gh, const double* gl, int nf, double* o0, double* o1, DD& fish);
void emaValues(const double* xh, const double* xl, int64_t count, DD keep, DD gain, DD& state, double* xv,
               double* ev);
void stochTerms(const double* xh, const double* xl, const double* hh, const double* hl, const double* lh,
                const double* ll, const double* flat, int count, double* qh, double* ql, signed char* state);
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
void line(Line kind, const double* num, const double* sum, double* out, double* lo, int count, DD dx, double sx,
          double n, double scale);
void moments(Moment kind, const double* v, const double* d, double* out, int count, double k2);
void logRatios(const double* num, const double* den, double* hi, double* lo, int count, const DD* inv);
void angles(const double* xh, const double* xl, double* out, int count, const DD* inv, const DD* table, DD deg);
void drawdownSquares(const double* num, const double* den, double* hi, double* lo, int count);
void rootMean(const double* sh, const double* sl, double* out, int count, double n);
void sampleDeviation(const double* sh, const double* sl, const double* qh, const double* ql, double* out, int count,
                     double n, DD factor);
void channelIndex(const double* num, const double* dev, double* out, int count);
void wholeQuotients(const double* num, const double* den, int count, double* qh, double* ql);
void ultimate(const double* const* bp, const double* const* tr, int count, double* out);
void quotientsDD(const double* nh, const double* nl, const double* dh, const double* dl, int count, double* qh,
                 double* ql);
void bandCandidates(const double* hl, const double* ah, const double* al, int count, double k, double* uh, double* ul,
                    double* lh, double* ll);
void prices(const double* xh, const double* xl, int count, double scale, double* out);
void quotients(const double* num, const double* den, double* out, int count);
void ddProducts(const double* xh, const double* xl, DD k, int count, double* oh, double* ol);
void ddDifferences(const double* ah, const double* al, const double* bh, const double* bl, int count, double* oh,
                   double* ol);
void ddQuotients(const double* xh, const double* xl, const double* den, double* out, int count);
int spanSums(const double* xh, const double* xl, const double* zero, int64_t stride, int n, int spans, double* rh,
             double* rl);
int spanSumsOneSign(const double* xh, const double* xl, const double* zero, int64_t stride, int n, int spans,
                    double* rh, double* rl);
int logReturns(const int64_t* x, const int64_t* p, int count, const DD* inv, double* hi, double* lo,
               uint8_t* other);
void squaresDD(const double* xh, const double* xl, int count, double* qh, double* ql);
void productQuotients(const double* x, const double* y, const double* z, double k, int count, double* hi,
                       double* lo);
int64_t beta(const int64_t* x, const int64_t* y, double* out, int n, int64_t first, int64_t last);
void stoch(const int64_t* h, const int64_t* l, const int64_t* c, double* k, double* d, int64_t n, int nf, int nk,
           int nd);
void scanSquares(const int64_t* x, int64_t at, int count, int n, double* hi, double* lo);
void scanPairs(const int64_t* x, const int64_t* y, int64_t at, int count, int n, double* const* out);
void sar(SarJob& job);
void simpleOsc(const SimpleOscJob& job, const double* sf, const double* ss, double* out, double* lo, int count);
void macdPrices(const double* mh, const double* ml, const double* gh, const double* gl, int count, double scale,
                double* const* outs);
void rocSums(const double* x, const double* pl, const double* ps, int count, double* xh, double* xl);
void hullInputs(const double* wh, const double* wf, int count, double dh, double df, double* xh, double* xl);
void wmaValues(const double* wh, const double* wl, int count, double denom, double scale, double* out);
void scaledSums(const double* s, int count, DD inv, double* hi, double* lo);
void meanPrices(const double* sh, const double* sl, int count, DD inv, double scale, double* out);
void kamaFactors(const double* change, const double* noise, int count, DD span, DD slow, double* sh, double* sl);
void kamaChain(const double* sh, const double* sl, const int64_t* close, int count, double scale, DD& kama,
               double* out);
void chopValues(const double* num, const double* den, int count, DD logN, DD ln2, const DD* inv, double* out,
                unsigned char* flags);
void fisherSteps(const double* ph, const double* pl, int nv, double* vh, double* vl, DD& value, const double* xh,
                 const double* xl, int nl, DD ln2, const DD* inv, double* lh, double* ll, unsigned char* flags,
                 const double* gh, const double* gl, int nf, double* o0, double* o1, DD& fish);
void emaValues(const double* xh, const double* xl, int64_t count, DD keep, DD gain, DD& state, double* xv,
               double* ev);
void stochTerms(const double* xh, const double* xl, const double* hh, const double* hl, const double* lh,
                const double* ll, const double* flat, int count, double* qh, double* ql, signed char* state);
}  // namespace avx2

}  // namespace bq::ta::lanes
