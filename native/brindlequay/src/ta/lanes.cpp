// The vector lanes of lanes.h: the per-path builds of lanes_paths.h, chosen
// at run time by the one query of simd/paths.h (AVX2 with FMA; 512-bit lanes
// on the avx512 path).
#include "ta/lanes.h"

#include "simd/paths.h"
#include "ta/lanes_paths.h"

namespace bq::ta::lanes {

#if defined(__x86_64__)

namespace {
// Read afresh by wide() on each call, so a change steers the next run function called; a call
// already under way keeps the path it picked at its start.
bool narrowOnly = false;

// Says whether the 512-bit build is to be used now. It does not ask for AVX2 itself: the run
// functions test available() first and come here only after that, so the answer just picks between
// two builds.
bool wide() {
    // The processor's answer cannot change while the program runs, so the query is made once, at
    // the first call, and kept; the language makes that first initialisation happen once even with
    // several threads.
    static const bool ok = simd::available(simd::Path::avx512);
    // The switch stays outside the cached value. Folded into ok, it would be frozen at whatever it
    // was on the first call and keepNarrow would have no effect after that.
    return ok && !narrowOnly;
}
}  // namespace

// The gate of every run function below: the avx2 and avx512 builds hold instructions that an older
// processor would stop on, so neither may be entered before this has returned true.
bool available() {
    // Cached as in wide(), so the test costs a load and a branch on later calls, cheap enough to
    // repeat at the head of each run function.
    static const bool ok = simd::available(simd::Path::avx2);
    return ok;
}

// With true, a machine that has the 512-bit lanes runs the avx2 builds instead; false gives the
// choice back to the processor query. It changes nothing where avx512 is absent, nor for the
// functions below that call avx2 directly.
void keepNarrow(bool narrow) { narrowOnly = narrow; }

// Returns a bar index, not a success flag. Without lanes that is job.begin with the job untouched,
// so a caller that goes on from the returned index does every bar itself.
int64_t runRecurrence(RecurrenceJob& job) {
    if (!available()) return job.begin;
    return wide() ? avx512::recurrence(job) : avx2::recurrence(job);
}

// Shares the path's bands() with runPlainBands: here the block is taken from its entry 0 and the
// last argument is false. Nothing is returned, so a caller that has not made sure of available()
// cannot tell that b was left unprocessed.
void runBands(const BandsJob& job, const BandsBlock& b, int64_t at, int count) {
    if (!available()) return;
    if (wide()) avx512::bands(job, b, at, 0, count, false);
    else avx2::bands(job, b, at, 0, count, false);
}

// False has two sources: no lanes, in which case s1, s2, b and plain are exactly as passed in, or
// the path's own refusal. The running sums go by reference, so the path can move them on.
bool windowSums(const int64_t* close, int64_t at, int count, int n, int64_t& s1, int64_t& s2, BandsBlock& b,
                bool& plain) {
    if (!available()) return false;
    return wide() ? avx512::sums(close, at, count, n, s1, s2, b, plain) : avx2::sums(close, at, count, n, s1, s2, b, plain);
}

// The counterpart of runBands with the last argument true and a free start: from is an entry
// within the block, handed on as it is, so a caller can leave the entries before it to other code.
// It too returns silently without lanes.
void runPlainBands(const BandsJob& job, const BandsBlock& b, int64_t at, int from, int count) {
    if (!available()) return;
    if (wide()) avx512::bands(job, b, at, from, count, true);
    else avx2::bands(job, b, at, from, count, true);
}

// Here, and in the other functions that end in a bare return true, the result says that a lane
// build ran over the arrays; it carries nothing about the values computed. On false, out has not
// been written and the caller must fill it by the plain code.
bool runDispersion(const double* v, double* out, int count, bool root, double k, DD den) {
    if (!available()) return false;
    if (wide()) avx512::dispersion(v, out, count, root, k, den);
    else avx2::dispersion(v, out, count, root, k, den);
    return true;
}

// One entry point for several outputs of a fitted line: kind goes through to the path unexamined,
// so a new value of Line has to be handled in the avx2 and the avx512 build alike.
bool runLine(Line kind, const double* num, const double* sum, double* out, double* lo, int count, DD dx, double sx,
             double n, double scale) {
    if (!available()) return false;
    if (wide()) avx512::line(kind, num, sum, out, lo, count, dx, sx, n, scale);
    else avx2::line(kind, num, sum, out, lo, count, dx, sx, n, scale);
    return true;
}

// 0 without lanes, with s, ws and both arrays untouched. Nothing tells this 0 from a 0 returned by
// the path, so a caller has to treat the two alike: as nothing done.
int runLineSums(const int64_t* close, int64_t at, int count, int n, int64_t& s, int64_t& ws, double* num, double* sum) {
    if (!available()) return 0;
    return wide() ? avx512::lineSums(close, at, count, n, s, ws, num, sum)
                  : avx2::lineSums(close, at, count, n, s, ws, num, sum);
}

// kind picks the moment inside the path, as in runLine. count is not checked here, so it must
// already be a number of entries that v, d and out can hold.
bool runMoments(Moment kind, const double* v, const double* d, double* out, int count, double k2) {
    if (!available()) return false;
    if (wide()) avx512::moments(kind, v, d, out, count, k2);
    else avx2::moments(kind, v, d, out, count, k2);
    return true;
}

// inv is a table passed through by pointer: it has to be built before the call and stay alive
// until it returns. The results are double-doubles split over two arrays, high parts in hi and low
// parts in lo, which belong together index by index.
bool runLogRatios(const double* num, const double* den, double* hi, double* lo, int count, const DD* inv) {
    if (!available()) return false;
    if (wide()) avx512::logRatios(num, den, hi, lo, count, inv);
    else avx2::logRatios(num, den, hi, lo, count, inv);
    return true;
}

// The sums come as four separate arrays, high and low parts of two double-double series, rather
// than as an array of DD: a register can then load neighbouring entries of one part directly.
bool runSampleDeviation(const double* sh, const double* sl, const double* qh, const double* ql, double* out,
                        int count, double n, DD factor) {
    if (!available()) return false;
    if (wide()) avx512::sampleDeviation(sh, sl, qh, ql, out, count, n, factor);
    else avx2::sampleDeviation(sh, sl, qh, ql, out, count, n, factor);
    return true;
}

// Returns a number where runSampleDeviation returns a flag: -1 means that no lanes ran and that
// out and unsure hold nothing new, which keeps 0 free as a result of the path. Test for the
// negative value before using it as a number.
int runDecidedDeviation(const double* sh, const double* sl, const double* qh, const double* ql, double* out,
                        uint8_t* unsure, int count, double n, DD factor, double ds, double dq) {
    if (!available()) return -1;
    return wide() ? avx512::decidedDeviation(sh, sl, qh, ql, out, unsure, count, n, factor, ds, dq)
                  : avx2::decidedDeviation(sh, sl, qh, ql, out, unsure, count, n, factor, ds, dq);
}

// Both parts of each result are written, hi and lo, so a later sum can stay in double-double; a
// caller that kept hi alone would lose the low bits.
bool runDrawdownSquares(const double* num, const double* den, double* hi, double* lo, int count) {
    if (!available()) return false;
    if (wide()) avx512::drawdownSquares(num, den, hi, lo, count);
    else avx2::drawdownSquares(num, den, hi, lo, count);
    return true;
}

// The input is double-double but out is plain double, so the rounding to the final value happens
// inside the path, and both builds have to round alike for the output not to depend on the
// processor.
bool runRootMean(const double* sh, const double* sl, double* out, int count, double n) {
    if (!available()) return false;
    if (wide()) avx512::rootMean(sh, sl, out, count, n);
    else avx2::rootMean(sh, sl, out, count, n);
    return true;
}

// Takes two tables, inv and table, and the factor deg, all supplied by the caller: this layer
// holds no constants of its own, so both paths work from the same ones.
bool runAngles(const double* xh, const double* xl, double* out, int count, const DD* inv, const DD* table, DD deg) {
    if (!available()) return false;
    if (wide()) avx512::angles(xh, xl, out, count, inv, table, deg);
    else avx2::angles(xh, xl, out, count, inv, table, deg);
    return true;
}

// -1 without lanes, before sums or out is touched; other values come from the path. It is 64 bits
// wide like m, so a result on the scale of m is not cut short.
int64_t runVwapGroups(const int64_t* h, const int64_t* l, const int64_t* c, const int64_t* v, const int32_t* s,
                      int64_t m, int64_t unit, int64_t* sums, double* out) {
    if (!available()) return -1;
    return wide() ? avx512::vwapGroups(h, l, c, v, s, m, unit, sums, out)
                  : avx2::vwapGroups(h, l, c, v, s, m, unit, sums, out);
}

// 0 stands for no lanes, as in runLineSums, so the caller still has all the spans to do and must
// not read rh or rl.
int runSpanSums(const double* xh, const double* xl, const double* zero, int64_t stride, int n, int spans, double* rh,
                double* rl) {
    if (!available()) return 0;
    return wide() ? avx512::spanSums(xh, xl, zero, stride, n, spans, rh, rl)
                  : avx2::spanSums(xh, xl, zero, stride, n, spans, rh, rl);
}

// The same signature and the same 0 as runSpanSums, but another kernel. By its name it counts on
// terms of one sign; nothing here checks that, so the choice between the two rests with the
// caller.
int runSpanSumsOneSign(const double* xh, const double* xl, const double* zero, int64_t stride, int n, int spans,
                       double* rh, double* rl) {
    if (!available()) return 0;
    return wide() ? avx512::spanSumsOneSign(xh, xl, zero, stride, n, spans, rh, rl)
                  : avx2::spanSumsOneSign(xh, xl, zero, stride, n, spans, rh, rl);
}

// -1 says that the arrays, other among them, were not written. A caller that looked at other
// without testing the result first would read stale marks from an earlier block.
int runLogReturns(const int64_t* x, const int64_t* p, int count, const DD* inv, double* hi, double* lo,
                  uint8_t* other) {
    if (!available()) return -1;
    return wide() ? avx512::logReturns(x, p, count, inv, hi, lo, other) : avx2::logReturns(x, p, count, inv, hi, lo, other);
}

// Interchangeable with runLogReturns in arguments and in the meaning of -1, so a caller can switch
// between them by block; which of them suits the data is not tested here.
int runNearLogReturns(const int64_t* x, const int64_t* p, int count, const DD* inv, double* hi, double* lo,
                      uint8_t* other) {
    if (!available()) return -1;
    return wide() ? avx512::nearLogReturns(x, p, count, inv, hi, lo, other)
                  : avx2::nearLogReturns(x, p, count, inv, hi, lo, other);
}

// Input and output are both split double-doubles: xh[i] and xl[i] make one number, and so do qh[i]
// and ql[i].
bool runSquaresDD(const double* xh, const double* xl, int count, double* qh, double* ql) {
    if (!available()) return false;
    if (wide()) avx512::squaresDD(xh, xl, count, qh, ql);
    else avx2::squaresDD(xh, xl, count, qh, ql);
    return true;
}

// Goes to the avx2 build on every machine, so keepNarrow makes no difference. The && must keep
// this order: it stops before the AVX2 code where available() is false. A false may also be the
// path's own answer, so the caller needs a plain way in both cases.
bool runExactSumParts(const double* hi, const double* lo, int count, uint64_t* s0, uint64_t* s1, uint64_t* s2) {
    return available() && avx2::exactSumParts(hi, lo, count, s0, s1, s2);
}

// The reverse direction of runExactSumParts: three arrays of 64-bit words, one word of each per
// entry, go in and doubles come out. False can again come from either side of the &&.
bool runExactSumValues(const uint64_t* l0, const uint64_t* l1, const uint64_t* l2, int count, double* out) {
    return available() && avx2::exactSumValues(l0, l1, l2, count, out);
}

// Unlike runExactSumValues, the path reports nothing back here, so false means just that no lanes
// ran.
bool runExactQuotientsOver(const uint64_t* l0, const uint64_t* l1, const uint64_t* l2, const double* den, int count,
                           double* out) {
    if (!available()) return false;
    avx2::exactQuotientsOver(l0, l1, l2, den, count, out);
    return true;
}

// Fills two outputs in one pass, sig and hist, and false leaves both unwritten; the fallback has
// to produce the pair, not one of them.
bool runMacdSignals(const uint64_t* l0, const uint64_t* l1, const uint64_t* l2, const double* mh, const double* ml,
                    int count, uint64_t w, uint64_t den, double* sig, double* hist) {
    if (!available()) return false;
    avx2::macdSignals(l0, l1, l2, mh, ml, count, w, den, sig, hist);
    return true;
}

// Produces three factors per bar for a later step instead of a finished value; runProductQuotients
// takes three arrays of the same shape. On false, x, y and z must not be passed on, since the path
// may have declined.
bool runMoneyFlowFactors(const int64_t* h, const int64_t* l, const int64_t* c, const int64_t* v, int count, double* x,
                         double* y, double* z) {
    return available() && avx2::moneyFlowFactors(h, l, c, v, count, x, y, z);
}

// Needs no high or low, yet fills the same three arrays as runMoneyFlowFactors, so the step that
// follows can be shared. False is treated the same way.
bool runTrendFactors(const int64_t* c, const int64_t* v, int count, double* x, double* y, double* z) {
    return available() && avx2::trendFactors(c, v, count, x, y, z);
}

// As the two above, from high, low and volume. The three differ in their inputs alone, and each
// can decline a block through the path's result.
bool runEaseFactors(const int64_t* h, const int64_t* l, const int64_t* v, int count, double* x, double* y, double* z) {
    return available() && avx2::easeFactors(h, l, v, count, x, y, z);
}

bool runDDDifferences(const double* ah, const double* al, const double* bh, const double* bl, int count, double* oh,
                      double* ol) {
    if (!available()) return false;
    if (wide()) avx512::ddDifferences(ah, al, bh, bl, count, oh, ol);
    else avx2::ddDifferences(ah, al, bh, bl, count, oh, ol);
    return true;
}

// One factor k for the whole block, itself a double-double, so that a constant such as 0.1, which
// no double holds exactly, does not bring its rounding error into each product.
bool runDDProducts(const double* xh, const double* xl, DD k, int count, double* oh, double* ol) {
    if (!available()) return false;
    if (wide()) avx512::ddProducts(xh, xl, k, count, oh, ol);
    else avx2::ddProducts(xh, xl, k, count, oh, ol);
    return true;
}

bool runQuotients(const double* num, const double* den, double* out, int count) {
    if (!available()) return false;
    if (wide()) avx512::quotients(num, den, out, count);
    else avx2::quotients(num, den, out, count);
    return true;
}

// Returns the quotient in two parts, hi and lo, where runQuotients gives one double: meant for
// values that go on into further double-double arithmetic.
bool runProductQuotients(const double* x, const double* y, const double* z, double k, int count, double* hi,
                         double* lo) {
    if (!available()) return false;
    if (wide()) avx512::productQuotients(x, y, z, k, count, hi, lo);
    else avx2::productQuotients(x, y, z, k, count, hi, lo);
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

// -1 for no lanes, as in runLogReturns; until that is ruled out neither out nor other may be read.
// w points to the window lengths, several per call, not to one per entry.
int runUltimateSums(const int64_t* pb, const int64_t* pt, const int* w, int count, double* out, uint8_t* other) {
    if (!available()) return -1;
    return wide() ? avx512::ultimateSums(pb, pt, w, count, out, other)
                  : avx2::ultimateSums(pb, pt, w, count, out, other);
}

// Three answers: 1 where the path returned true, 0 where it returned false, -1 where no lanes ran.
// Both 1 and -1 count as true in a condition, so compare with a value: a bare if would take a
// machine without lanes for success.
int runUltimateTerms(const int64_t* h, const int64_t* l, const int64_t* c, int64_t from, int count, uint64_t* sums,
                     int64_t* pb, int64_t* pt) {
    if (!available()) return -1;
    return (wide() ? avx512::ultimateTerms(h, l, c, from, count, sums, pb, pt)
                   : avx2::ultimateTerms(h, l, c, from, count, sums, pb, pt))
               ? 1
               : 0;
}

bool runQuotientsDD(const double* nh, const double* nl, const double* dh, const double* dl, int count, double* qh,
                    double* ql) {
    if (!available()) return false;
    if (wide()) avx512::quotientsDD(nh, nl, dh, dl, count, qh, ql);
    else avx2::quotientsDD(nh, nl, dh, dl, count, qh, ql);
    return true;
}

// s is the state carried from bar to bar. The test comes before the path is entered, so on false s
// is still the state before the block and the plain code can start from it without a copy.
bool runSupertrend(const double* hl, const double* close, const double* ah, const double* al, int count, double k,
                   double scale, SupertrendState& s, double* price, double* dir) {
    if (!available()) return false;
    if (wide()) avx512::supertrend(hl, close, ah, al, count, k, scale, s, price, dir);
    else avx2::supertrend(hl, close, ah, al, count, k, scale, s, price, dir);
    return true;
}

bool runPrices(const double* xh, const double* xl, int count, double scale, double* out) {
    if (!available()) return false;
    if (wide()) avx512::prices(xh, xl, count, scale, out);
    else avx2::prices(xh, xl, count, scale, out);
    return true;
}

// first on a machine without lanes, otherwise the index from the path. With first = 20 and last =
// 100, a return of 20 leaves the bars from 20 on to the plain loop.
int64_t runBeta(const int64_t* x, const int64_t* y, double* out, int n, int64_t first, int64_t last) {
    if (!available()) return first;
    return wide() ? avx512::beta(x, y, out, n, first, last) : avx2::beta(x, y, out, n, first, last);
}

bool runStoch(const int64_t* h, const int64_t* l, const int64_t* c, double* k, double* d, int64_t n, int nf, int nk,
              int nd) {
    if (!available()) return false;
    if (wide()) avx512::stoch(h, l, c, k, d, n, nf, nk, nd);
    else avx2::stoch(h, l, c, k, d, n, nf, nk, nd);
    return true;
}

// h is both read and written, as the one array here that is not const. On false it still holds its
// former contents, so the plain code can work on the same array.
bool runMeansApart(double* h, const double* l, int64_t from, int64_t to, int64_t d) {
    if (!available()) return false;
    if (wide()) avx512::meansApart(h, l, from, to, d);
    else avx2::meansApart(h, l, from, to, d);
    return true;
}

// A separate kernel with one smoothing length fewer than runStoch: nf and nd, no nk.
bool runStochFast(const int64_t* h, const int64_t* l, const int64_t* c, double* k, double* d, int64_t n, int nf,
                  int nd) {
    if (!available()) return false;
    if (wide()) avx512::stochFast(h, l, c, k, d, n, nf, nd);
    else avx2::stochFast(h, l, c, k, d, n, nf, nd);
    return true;
}

// The 256-bit lanes on both paths, as BETA's.
bool runScanSquares(const int64_t* x, int64_t at, int count, int n, double* hi, double* lo) {
    if (!available()) return false;
    avx2::scanSquares(x, at, count, n, hi, lo);
    return true;
}

// out is an array of output pointers, so one pass over the windows can fill several series; each
// pointer must lead to room for count entries.
bool runScanPairs(const int64_t* x, const int64_t* y, int64_t at, int count, int n, double* const* out) {
    if (!available()) return false;
    avx2::scanPairs(x, y, at, count, n, out);
    return true;
}

// Everything goes in and out through the job, state included. Without lanes it is not touched, so
// the same job can be given to the plain code.
bool runSar(SarJob& job) {
    if (!available()) return false;
    avx2::sar(job);
    return true;
}

// job is const: unlike SarJob or RecurrenceJob it carries no progress, and the results come back
// in out and lo alone.
bool runSimpleOsc(const SimpleOscJob& job, const double* sf, const double* ss, double* out, double* lo, int count) {
    if (!available()) return false;
    if (wide()) avx512::simpleOsc(job, sf, ss, out, lo, count);
    else avx2::simpleOsc(job, sf, ss, out, lo, count);
    return true;
}



// The first half of the pair with runKamaChain: the factors of a block depend on their own change
// and noise alone, so they are computed side by side here and then handed over as sh and sl.
bool runKamaFactors(const double* change, const double* noise, int count, DD span, DD slow, double* sh, double* sl) {
    if (!available()) return false;
    if (wide()) avx512::kamaFactors(change, noise, count, span, slow, sh, sl);
    else avx2::kamaFactors(change, noise, count, span, slow, sh, sl);
    return true;
}

// The second half: each average builds on the one before, so kama goes by reference and leaves
// with the state after the block. On false it is unchanged, and the factors already computed
// remain usable for a plain loop.
bool runKamaChain(const double* sh, const double* sl, const int64_t* close, int count, double scale, DD& kama,
                  double* out) {
    if (!available()) return false;
    if (wide()) avx512::kamaChain(sh, sl, close, count, scale, kama, out);
    else avx2::kamaChain(sh, sl, close, count, scale, kama, out);
    return true;
}

// flags gets one byte per entry beside out. True means that the block ran, not that each entry is
// final, so the flags have to be looked at as well.
bool runChopValues(const double* num, const double* den, int count, DD logN, DD ln2, const DD* inv, double* out,
                   unsigned char* flags) {
    if (!available()) return false;
    if (wide()) avx512::chopValues(num, den, count, logN, ln2, inv, out, flags);
    else avx2::chopValues(num, den, count, logN, ln2, inv, out, flags);
    return true;
}

// laned is optional and may be null. It is written on success alone, so a caller that reads it
// after false finds its own old value.
bool runEmaValues(const double* xh, const double* xl, int64_t count, DD keep, DD gain, DD& state, double* xv,
                  double* ev, int64_t* laned) {
    if (!available()) return false;
    // The count from the path is kept apart from the success flag: a run that did no entry in
    // lanes still returns true, with 0 in laned.
    const int64_t inLanes = wide() ? avx512::emaValues(xh, xl, count, keep, gain, state, xv, ev)
                                   : avx2::emaValues(xh, xl, count, keep, gain, state, xv, ev);
    if (laned) *laned = inLanes;
    return true;
}

bool runFisherPlaces(const double* m, int count, int n, double* hi, double* lo, double* num, double* den, double* qh,
                     double* ql) {
    if (!available()) return false;
    if (wide()) avx512::fisherPlaces(m, count, n, hi, lo, num, den, qh, ql);
    else avx2::fisherPlaces(m, count, n, hi, lo, num, den, qh, ql);
    return true;
}

// Does three lengths in one call, nv, nl and nf, each with its own arrays, and carries two states,
// value and fish. Both are unchanged on false, so the fallback must cover all three stretches, not
// just one.
bool runFisherSteps(const double* ph, const double* pl, int nv, double* vh, double* vl, DD& value, const double* xh,
                    const double* xl, int nl, DD ln2, const DD* inv, double* lh, double* ll, unsigned char* flags,
                    const double* gh, const double* gl, int nf, double* o0, double* o1, DD& fish) {
    if (!available()) return false;
    if (wide()) avx512::fisherSteps(ph, pl, nv, vh, vl, value, xh, xl, nl, ln2, inv, lh, ll, flags, gh, gl, nf, o0, o1, fish);
    else avx2::fisherSteps(ph, pl, nv, vh, vl, value, xh, xl, nl, ln2, inv, lh, ll, flags, gh, gl, nf, o0, o1, fish);
    return true;
}

// The number of doubles in a register: 512 / 64 = 8, 256 / 64 = 4, and 0 for no lanes. A job laid
// out for this number must meet the same path in runStc, so keepNarrow must not be called between
// the two.
int stcLanes() { return !available() ? 0 : wide() ? 8 : 4; }

// Passes on the path's own answer, so false may also mean that the lanes were there but did not
// take the job.
bool runStc(StcJob& job) {
    if (!available()) return false;
    return wide() ? avx512::stc(job) : avx2::stc(job);
}

// Returns begin without lanes, with index unchanged. rising selects the direction of volume
// change, so one kernel serves both indexes.
int64_t runVolumeIndex(const int64_t* close, const int64_t* volume, int64_t begin, int64_t end, bool rising, DD& index,
                       double* out) {
    if (!available()) return begin;
    return wide() ? avx512::volumeIndex(close, volume, begin, end, rising, index, out)
                  : avx2::volumeIndex(close, volume, begin, end, rising, index, out);
}

// Each of the three series is a split double-double, hence the six inputs before flat. state has
// one signed byte per entry, valid like qh and ql after true alone.
bool runStochTerms(const double* xh, const double* xl, const double* hh, const double* hl, const double* lh,
                   const double* ll, const double* flat, int count, double* qh, double* ql, signed char* state) {
    if (!available()) return false;
    if (wide()) avx512::stochTerms(xh, xl, hh, hl, lh, ll, flat, count, qh, ql, state);
    else avx2::stochTerms(xh, xl, hh, hl, lh, ll, flat, count, qh, ql, state);
    return true;
}

// Also writes the intermediate series, from mh to ll, not just the quotients. A fallback after
// false has to fill those too if later code reads them.
bool runStochRsiTerms(const double* xh, const double* xl, int n, const double* flat, int count, double* mh,
                      double* ml, double* nh, double* nl, double* hh, double* hl, double* lh, double* ll, double* qh,
                      double* ql, signed char* state) {
    if (!available()) return false;
    if (wide()) avx512::stochRsiTerms(xh, xl, n, flat, count, mh, ml, nh, nl, hh, hl, lh, ll, qh, ql, state);
    else avx2::stochRsiTerms(xh, xl, n, flat, count, mh, ml, nh, nl, hh, hl, lh, ll, qh, ql, state);
    return true;
}

#else

// From here on the builds for other processors: each function gives the answer its counterpart
// above gives when available() is false, so callers need no #if of their own. A function added
// above needs its twin here with the same failure value, or these builds do not link.
bool runStochTerms(const double*, const double*, const double*, const double*, const double*, const double*,
                   const double*, int, double*, double*, signed char*) {
    return false;
}

bool runStochRsiTerms(const double*, const double*, int, const double*, int, double*, double*, double*, double*,
                      double*, double*, double*, double*, double*, double*, signed char*) {
    return false;
}

// 0 as above, never a divisor or a block width: callers have to test it first.
int stcLanes() { return 0; }
bool runStc(StcJob&) { return false; }

bool runEmaValues(const double*, const double*, int64_t, DD, DD, DD&, double*, double*, int64_t*) { return false; }
// begin, not 0: a 0 would send a caller that resumes at the returned index back over bars before
// its range.
int64_t runVolumeIndex(const int64_t*, const int64_t*, int64_t begin, int64_t, bool, DD&, double*) { return begin; }

bool runFisherPlaces(const double*, int, int, double*, double*, double*, double*, double*, double*) { return false; }

bool runFisherSteps(const double*, const double*, int, double*, double*, DD&, const double*, const double*, int, DD,
                    const DD*, double*, double*, unsigned char*, const double*, const double*, int, double*, double*,
                    DD&) {
    return false;
}

bool runChopValues(const double*, const double*, int, DD, DD, const DD*, double*, unsigned char*) { return false; }

bool runKamaFactors(const double*, const double*, int, DD, DD, double*, double*) { return false; }
bool runKamaChain(const double*, const double*, const int64_t*, int, double, DD&, double*) { return false; }
bool runSimpleOsc(const SimpleOscJob&, const double*, const double*, double*, double*, int) { return false; }
bool runSar(SarJob&) { return false; }
bool runScanSquares(const int64_t*, int64_t, int, int, double*, double*) { return false; }
bool runScanPairs(const int64_t*, const int64_t*, int64_t, int, int, double* const*) { return false; }
bool runStoch(const int64_t*, const int64_t*, const int64_t*, double*, double*, int64_t, int, int, int) {
    return false;
}
bool runStochFast(const int64_t*, const int64_t*, const int64_t*, double*, double*, int64_t, int, int) {
    return false;
}
bool runMeansApart(double*, const double*, int64_t, int64_t, int64_t) { return false; }
// A constant false, so code that asks before preparing a block skips the preparation as well.
bool available() { return false; }
int64_t runBeta(const int64_t*, const int64_t*, double*, int, int64_t first, int64_t) { return first; }
bool runSupertrend(const double*, const double*, const double*, const double*, int, double, double, SupertrendState&,
                   double*, double*) {
    return false;
}
bool runPrices(const double*, const double*, int, double, double*) { return false; }
bool runQuotients(const double*, const double*, double*, int) { return false; }
bool runDDProducts(const double*, const double*, DD, int, double*, double*) { return false; }
bool runExactSumParts(const double*, const double*, int, uint64_t*, uint64_t*, uint64_t*) { return false; }
bool runExactSumValues(const uint64_t*, const uint64_t*, const uint64_t*, int, double*) { return false; }
bool runExactQuotientsOver(const uint64_t*, const uint64_t*, const uint64_t*, const double*, int, double*) {
    return false;
}
bool runMacdSignals(const uint64_t*, const uint64_t*, const uint64_t*, const double*, const double*, int, uint64_t,
                    uint64_t, double*, double*) {
    return false;
}
bool runMoneyFlowFactors(const int64_t*, const int64_t*, const int64_t*, const int64_t*, int, double*, double*,
                         double*) {
    return false;
}
bool runTrendFactors(const int64_t*, const int64_t*, int, double*, double*, double*) { return false; }
bool runEaseFactors(const int64_t*, const int64_t*, const int64_t*, int, double*, double*, double*) { return false; }
bool runDDDifferences(const double*, const double*, const double*, const double*, int, double*, double*) {
    return false;
}
int runSpanSums(const double*, const double*, const double*, int64_t, int, int, double*, double*) { return 0; }
int runSpanSumsOneSign(const double*, const double*, const double*, int64_t, int, int, double*, double*) {
    return 0;
}
// -1 and not 0, the same mark as above; in runSpanSums and runLineSums the mark is 0, so the two
// kinds must not be mixed up when editing.
int runLogReturns(const int64_t*, const int64_t*, int, const DD*, double*, double*, uint8_t*) { return -1; }
int runNearLogReturns(const int64_t*, const int64_t*, int, const DD*, double*, double*, uint8_t*) { return -1; }
bool runSquaresDD(const double*, const double*, int, double*, double*) { return false; }
int64_t runVwapGroups(const int64_t*, const int64_t*, const int64_t*, const int64_t*, const int32_t*, int64_t, int64_t,
                      int64_t*, double*) {
    return -1;
}
bool runProductQuotients(const double*, const double*, const double*, double, int, double*, double*) {
    return false;
}
bool runChannelIndex(const double*, const double*, double*, int) { return false; }
bool runWholeQuotients(const double*, const double*, int, double*, double*) { return false; }
int runUltimateSums(const int64_t*, const int64_t*, const int*, int, double*, uint8_t*) { return -1; }
int runUltimateTerms(const int64_t*, const int64_t*, const int64_t*, int64_t, int, uint64_t*, int64_t*, int64_t*) {
    return -1;
}
bool runQuotientsDD(const double*, const double*, const double*, const double*, int, double*, double*) { return false; }
bool runCorrelation(const double*, const double*, const double*, double*, int) { return false; }
bool runLine(Line, const double*, const double*, double*, double*, int, DD, double, double, double) { return false; }
bool runMoments(Moment, const double*, const double*, double*, int, double) { return false; }
bool runLogRatios(const double*, const double*, double*, double*, int, const DD*) { return false; }
bool runAngles(const double*, const double*, double*, int, const DD*, const DD*, DD) { return false; }
int runLineSums(const int64_t*, int64_t, int, int, int64_t&, int64_t&, double*, double*) { return 0; }
bool runDrawdownSquares(const double*, const double*, double*, double*, int) { return false; }
bool runRootMean(const double*, const double*, double*, int, double) { return false; }
bool runSampleDeviation(const double*, const double*, const double*, const double*, double*, int, double, DD) {
    return false;
}
int runDecidedDeviation(const double*, const double*, const double*, const double*, double*, uint8_t*, int, double,
                        DD, double, double) {
    return -1;
}
bool runDispersion(const double*, double*, int, bool, double, DD) { return false; }
// Nothing to narrow here, but the function exists so that a caller can set the switch on any
// platform.
void keepNarrow(bool) {}
int64_t runRecurrence(RecurrenceJob& job) { return job.begin; }
void runBands(const BandsJob&, const BandsBlock&, int64_t, int) {}
void runPlainBands(const BandsJob&, const BandsBlock&, int64_t, int, int) {}
bool windowSums(const int64_t*, int64_t, int, int, int64_t&, int64_t&, BandsBlock&, bool&) { return false; }

#endif

}  // namespace bq::ta::lanes
