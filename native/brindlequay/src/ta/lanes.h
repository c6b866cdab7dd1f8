// Batch paths that split one long series into lanes computed side by side in
// vector registers, for the functions whose sequential form is bound by the
// latency of its double-double chain.
//
// Every lane performs exactly the operations of the sequential code, with the
// exact products taken by fused multiply-add instead of Dekker's splitting
// (both give the exact error of the product, so the same bits). A recurrence
// (exponential or Wilder smoothing) is split into chunks; a chunk starts from
// a guess some bars early, and its state must equal, bit for bit, the state
// the previous chunk reaches on the same bar before its outputs are accepted.
// The recurrence is deterministic, so from that bar on the chunk follows the
// sequential values exactly; a chunk that does not meet it, or a state so
// small that the products could lose bits, ends the lanes there and the caller
// goes on sequentially.
#pragma once

#include "ta/exact.h"
#include "ta/plain_bands.h"

#include <cstdint>

namespace bq::ta::lanes {

// Whether the processor runs the lanes (AVX2 and FMA; 512-bit lanes where it
// has AVX-512 too); checked once.
bool available();
// Keeps the lanes to 256-bit vectors even with AVX-512 (for the tests of
// that path on processors that have both).
void keepNarrow(bool narrow);

// kAtrState writes the average true range's double-double state itself (high
// part to out, low part to outs[1]), for a caller that goes on from it bar by
// bar; kMacd chains the signal's average to the difference of the other two;
// kAdx runs Wilder's three totals (chains 0 to 2, keep) and the average of
// their DX (chain 3, keeps[3] and coefs[3]); kPlusDi, kMinusDi and kDx the
// three totals alone and the one indicator; kPlusDm and kMinusDm the one
// movement total (chain 0), as a price; kAdxState ADX's chains with the
// average's state written itself (high part to out, low part to outs[1]);
// kDema and kTema two and three exponential averages chained, each of the
// one before (chains 0 to 2, all with keep and coef), and their combination;
// kTrix three, the third's value of the bar before (chain 3) and TRIX's rate.
// kCmo Wilder's totals of the gains and the losses (s = s keep + x, coef
// unused) and Chande's oscillator of them; kTsi the exponential averages of
// the close's change (chain 0, keep and coef) and of its size (chain 2, the
// same factors), each smoothed again (chains 1 and 3, keeps[1] and coefs[1]
// for both), and their quotient; kMassRatio the mass index's average of the
// range (chain 0) and its average (chain 1, keeps[1] and coefs[1]), and
// their quotient as a double-double (high part to out, low part to
// outs[1]); kGainLossRsi kCmo's totals and the index of their ratio as a
// double-double (GainLoss::rsi: high part to out, low part to outs[1]);
// kSmi the stochastic momentum index's two double averages (of close[i],
// chains 0 and 1, and of high[i], chains 2 and 3: the caller's series of
// 2c - hh - ll and hh - ll, one factor for all four) and their quotient as
// a double-double (high part to out, low part to outs[1]). kT3 six
// exponential averages chained as kTema's (chains 0 to 5, keep and coef)
// and the weighted sum of chains 5, 4, 3 and 2 by weights[0..3] as a price.
// kKvo Klinger's fast and slow averages of the caller's signed volumes (in
// close, chains 0 and 1) and the signal's average of their difference (chain
// 2), the difference to out and the signal to outs[1], each rounded to a
// double; kAdOsc Chaikin's fast and slow averages (chains 0 and 1) of the
// caller's double-double line (high parts in dd[0], low parts in dd[1]) and
// their difference, rounded to a double.
enum class Recurrence {
    kEma, kRsi, kAtr, kAtrState, kKeltner, kMacd, kAdx, kAdxState, kPlusDi, kMinusDi, kDx, kPlusDm, kMinusDm,
    kDema, kTema, kTrix, kCmo, kTsi, kMassRatio, kGainLossRsi, kSmi, kT3, kKvo, kAdOsc
};

// A running double-double sum carried beside a recurrence's lanes (kAdOsc:
// the line of the next stretch while the lanes take this one's averages):
// slot by slot from at to end, sum = addToSum(sum, (th, tl)), each sum's
// parts to sh and sl (which may be th and tl: a slot's term is read before
// its sum is written). The lanes' steps wait on long chains of their own, and
// so does this sum (one dependent chain of additions), so the two run side by
// side in the processor; the caller finishes what the lanes leave.
struct RunningSum {
    const double* th;
    const double* tl;
    double* sh;
    double* sl;
    int64_t at, end;
    DD sum;
    // The sum s carried over the next count slots (to end at most).
    BQ_DD_INLINE DD advance(DD s, int64_t count) {
        const int64_t stop = end - at < count ? end : at + count;
        for (int64_t t = at; t < stop; ++t) {
            s = addToSum(s, DD(th[t], tl[t]));
            sh[t] = s.hi;
            sl[t] = s.lo;
        }
        at = stop;
        return s;
    }
};

struct RecurrenceJob {
    Recurrence kind;
    const int64_t* close;
    const int64_t* high;
    const int64_t* low;
    int64_t begin, end;  // the bars to compute, begin >= 1
    DD keep, coef;       // s = s * keep + x * coef, per chain
    DD state[6];         // in: after bar begin - 1; out: after the bar before the answer
    double scale;
    double* out;
    // The factors of chains 1 to 3 for the kinds whose chains differ (KC's
    // true-range average, MACD's slow and signal averages, ADX's average);
    // chain 0 takes keep and coef.
    DD keeps[4], coefs[4];
    double factor;       // KC's multiple of the range
    double* outs[3];     // outputs after the first (out is outs[0])
    DD weights[4];       // kT3's weights of its chains 5, 4, 3 and 2
    const double* dd[2]; // the kinds over a double-double series: its high and low parts
    RunningSum* alongside; // kAdOsc: a sum to carry beside the steps, or none
};

// Writes the outputs of bars [begin, answer) and leaves the state after bar
// answer - 1; answer == begin when the lanes do not apply.
int64_t runRecurrence(RecurrenceJob& job);

// Bollinger bands over a simple average: the window sums of each bar, already
// exact, arrive in blocks; the lanes take the square root, the quotients and
// the three rounded outputs of four bars at a time (eight with AVX-512).
struct BandsBlock {
    static constexpr int kSize = 256;
    double dh[kSize], dl[kSize];    // n * sum(x^2) - sum(x)^2, as a double-double
    double sh[kSize], sl[kSize];    // sum(x), as a double-double
    double s1[kSize];               // sum(x), exact in a double
    int64_t skip[kSize];            // nonzero: the bar's outputs are written already
};
struct BandsJob {
    double n, up, dn, scale, den;  // den = n * scale, exact in a double
    double* upper;
    double* middle;
    double* lower;
};
// Writes the bars [at, at + count) of a block.
void runBands(const BandsJob& job, const BandsBlock& block, int64_t at, int count);
// The same for bars [at + from, at + count) of a block whose sums are exact
// in one double each: dh and sh only, nothing skipped.
void runPlainBands(const BandsJob& job, const BandsBlock& block, int64_t at, int from, int count);
// Fills the block for bars [at, at + count) of a full window of n <= 1024
// (at >= n) from the sums of bar at - 1, which it moves on; plain when every
// bar's sums fit one double. False, with the sums left as they were, when
// a close of the block is 2^26 ticks or more, or where the processor lacks
// the lanes.
bool windowSums(const int64_t* close, int64_t at, int count, int n, int64_t& s1, int64_t& s2, BandsBlock& block,
                bool& plain);

// VAR's and STDDEV's outputs from n^2 times the variance, v[i] (whole
// numbers below 2^53): ddDiv(v, den) for VAR (and LINEARREG's quotient of
// its whole numerator), ddDiv(sqrt(v) k, den.hi) for STDDEV. False (nothing
// written) where the processor lacks the lanes.
bool runDispersion(const double* v, double* out, int count, bool root, double k, DD den);
// The regression line's outputs from its whole slope numerators W n - S sx
// and window sums S (below 2^53; dx = n sum x^2 - (sum x)^2, sx = sum x):
// the slope, intercept or forecast in prices, or (kAngle) the slope over
// the scale in double-double, high parts to out and low parts to lo. False
// (nothing written) where the processor lacks the lanes.
enum class Line { kSlope, kIntercept, kAngle, kForecast };
// The regression line's window sums S and slope numerators W n - sx S of
// bars [at, at + count) (at >= n, n <= 512) as doubles, from the sums s
// (the newest n - 1 closes before bar at) and ws (their weights 0 .. n - 2),
// which it moves on: the bars done, a multiple of the lanes' width (8 or
// 4), up to the first vector with a close of 2^26 ticks or more; 0 where the
// processor lacks the lanes.
int runLineSums(const int64_t* close, int64_t at, int count, int n, int64_t& s, int64_t& ws, double* num, double* sum);
bool runLine(Line kind, const double* num, const double* sum, double* out, double* lo, int count, DD dx, double sx,
             double n, double scale);
// The angles in degrees of slopes in prices x (double-doubles, high parts
// xh, low parts xl): (ddAtan(x) deg).value(), count a multiple of 8; inv,
// table and deg are ddOddReciprocals, ddAtanTable and degreesPerRadian
// (passed in, so that no lanes source builds them). False (nothing
// written) where the processor lacks the lanes.
bool runAngles(const double* xh, const double* xl, double* out, int count, const DD* inv, const DD* table, DD deg);
// ZSCORE's, PERCENTB's and BBW's outputs from whole n^2 variances v and d
// (below 2^53): the sum of differences to the newest close S - n x (ZSCORE,
// PERCENTB) or the window sum S (BBW); k2 twice the factor of the
// deviation. False (nothing written) where the processor lacks the lanes.
enum class Moment { kZScore, kPercentB, kBbw };
bool runMoments(Moment kind, const double* v, const double* d, double* out, int count, double k2);
// log(x / p) in double-double (ddLogRatio's value, high parts to hi, low
// parts to lo) of ratios within [3/4, 4/3] from whole num = x - p and den =
// x + p (0 < den < 2^53), count a multiple of 8; inv the table of
// ddOddReciprocals (passed in, so that no lanes source builds it). False
// (nothing written) where the processor lacks the lanes.
bool runLogRatios(const double* num, const double* den, double* hi, double* lo, int count, const DD* inv);
// HV's outputs from its double-double window sums of the returns (sh, sl)
// and of their squares (qh, ql): ss = Q n - S S, (sqrt(ss) factor) rounded,
// 0 where ss is not positive. False (nothing written) where the processor
// lacks the lanes.
bool runSampleDeviation(const double* sh, const double* sl, const double* qh, const double* ql, double* out,
                        int count, double n, DD factor);
// HV's outputs as runSampleDeviation's from sums near the window's own
// (each within ds, dq of the exact window sum, as the window's own sums
// are): out[i] where unsure[i] is 0, the rest left to the caller (the
// bounds and the margin beside lanesDecidedDeviation). count a multiple of
// eight. Answers how many are unsure, -1 (nothing written) where the
// processor lacks the lanes.
int runDecidedDeviation(const double* sh, const double* sl, const double* qh, const double* ql, double* out,
                        uint8_t* unsure, int count, double n, DD factor, double ds, double dq);
// ULCER's squared drawdowns d d, d = (c - h) 100 / h in double-double, from
// whole num = c - h and den = h (below 2^53, h not 0), high parts to hi and
// low parts to lo; and its outputs sqrt(sum / n), rounded, from its
// double-double window sums of them. False (nothing written) where the
// processor lacks the lanes.
bool runDrawdownSquares(const double* num, const double* den, double* hi, double* lo, int count);
bool runRootMean(const double* sh, const double* sl, double* out, int count, double n);
// CORREL's outputs from its whole n^2 covariance and variances (below 2^53):
// ddDiv(cov, sqrt(vx) sqrt(vy)), 0 where a variance is 0.
bool runCorrelation(const double* cov, const double* vx, const double* vy, double* out, int count);
// Prices ddDiv(x, scale) of double-doubles. False (nothing written) where the
// processor lacks the lanes.
bool runPrices(const double* xh, const double* xl, int count, double scale, double* out);
// SUPERTREND's bands between blocks: the last upper and lower bands and the
// close before, as double-doubles, and the trend (up: long).
struct SupertrendState {
    double upperHi, upperLo, lowerHi, lowerLo, closeHi, closeLo;
    bool up;
};
constexpr int kSupertrendBlock = 256;
// SUPERTREND over a block of count bars (at most kSupertrendBlock) after its
// first: from the bars' whole h + l (hl, below 2^53), their closes (whole, below
// 2^53) and average true range a, the candidates mid = (h + l) 0.5,
// mid + a k and mid - a k; the ratchet of the bands from them and s, which it
// moves on; the chosen band's price ddDiv(band, scale) to price and the
// trend (1 or -1) to dir. False (nothing written) where the processor lacks
// the lanes.
bool runSupertrend(const double* hl, const double* close, const double* ah, const double* al, int count, double k,
                   double scale, SupertrendState& s, double* price, double* dir);
// CCI's outputs from its whole numerators and deviations (below 2^53):
// (num 200 / (dev 3)) in double-double, rounded; 0 where dev is 0.
bool runChannelIndex(const double* num, const double* dev, double* out, int count);
// The fast stochastics' %K: num / den of whole numbers below 2^53 (den
// nonzero) as operator/(DD, DD), into qh and ql. False (nothing written)
// where the processor lacks the lanes.
bool runWholeQuotients(const double* num, const double* den, int count, double* qh, double* ql);
// ULTOSC's outputs of count bars from the prefix sums of its terms, pb (the
// buying pressure) and pt (the true range) modulo 2^64, one a bar, readable
// from pb[-w[k]] on: the span k's sums at bar i are pb[i] - pb[i - w[k]] and
// pt[i] - pt[i - w[k]]. A bar is marked in other (1, the others 0) and left
// to the caller where a sum of the vector it is in lies outside -2^51 ..
// 2^51 - 1 (a true range outside 0 .. 2^51 - 1), and past the last whole
// vector. Answers how many it marked, -1 (nothing written) where the
// processor lacks the lanes.
int runUltimateSums(const int64_t* pb, const int64_t* pt, const int* w, int count, double* out, uint8_t* other);
// The prefix sums above of bars [from, from + count) (from >= 1) into pb[0 ..
// count) and pt, from the sums through bar from - 1 in sums[0] (pressure) and
// sums[1] (range), which it moves on: a bar's terms are c - min(l, pc) and
// max(h, pc) - min(l, pc), pc the close before (within +-2^50). 0 where a
// high, low or close of the bars lies outside -2^50 .. 2^50 (exclusive; the
// sums then of no use), -1 (nothing written) where the processor lacks the
// lanes, 1 otherwise.
int runUltimateTerms(const int64_t* h, const int64_t* l, const int64_t* c, int64_t from, int count, uint64_t* sums,
                     int64_t* pb, int64_t* pt);
// Quotients of double-doubles (nh + nl) / (dh + dl), divisors not zero, as
// operator/(DD, DD), into qh and ql. False (nothing written) where the
// processor lacks the lanes.
bool runQuotientsDD(const double* nh, const double* nl, const double* dh, const double* dl, int count, double* qh,
                    double* ql);

// VWAP's int64 path eight bars at a time, from bar 1 of the pointers on
// (s[0] is the session so far): sums[] = {pv, v, tps, count} of the session
// move on over the groups of eight bars that stay in it and in the ranges of
// the scalar path (prices of -2^40 to 2^40 ticks, volumes below 2^21, |pv|
// below 2^62, the session's volume below 2^32) and whose quotients are one
// division each (numerator and divisor below 2^53), out[j] = num / den.
// Returns the bars done (whole groups; the caller goes on with the next bar
// itself), -1 where the processor lacks the lanes. Four bars at a time on
// the 256-bit path.
int64_t runVwapGroups(const int64_t* h, const int64_t* l, const int64_t* c, const int64_t* v, const int32_t* s,
                      int64_t m, int64_t unit, int64_t* sums, double* out);

// CMF's running window sums of double-double terms (DDWindowSums<1>: each
// span of n pushes summed afresh, the running sum restarted from that sum
// when its span completes, set to 0 where the window holds only zero terms)
// by spans side by side, a lane a span. The terms of bar r of span j at
// r * stride + j (span 0 the one before the first computed); zero[] is 1
// where the bar's window holds no nonzero term. Writes the running sums of
// spans 1 .. done (whole groups of lanes, done <= spans) in the same layout
// and returns done; 0 where the processor lacks the lanes.
int runSpanSums(const double* xh, const double* xl, const double* zero, int64_t stride, int n, int spans, double* rh,
                double* rl);
// The same for a series of one sign (DDWindowSums's shorter sum, sloppyAdd:
// HV's squared returns).
int runSpanSumsOneSign(const double* xh, const double* xl, const double* zero, int64_t stride, int n, int spans,
                       double* rh, double* rl);
// log(x[i] / p[i]) of count bars as logRatioBlocks takes them (ddLogRatio's
// series from one quotient, prices below 2^51 ticks, ratios within [3/4,
// 4/3]) from the int64 prices: high parts to hi and low parts to lo, or the
// value to hi where lo is null; a bar the lanes leave is marked 1 in other
// (the others 0). Answers how many it marked, -1 (nothing written) where the
// processor lacks the lanes.
int runLogReturns(const int64_t* x, const int64_t* p, int count, const DD* inv, double* hi, double* lo,
                  uint8_t* other);
// runLogReturns, but where every ratio of a vector lies within 2^-10 of 1
// in U = (x - p) / (x + p), a near value within 2^-70 |r| of ddLogRatio's
// r, marked 2 (the bound beside nearLogReturns).
int runNearLogReturns(const int64_t* x, const int64_t* p, int count, const DD* inv, double* hi, double* lo,
                      uint8_t* other);
// x x as operator*(DD, DD) of double-doubles x of 2^-400 to 2^400 in
// magnitude or 0 (high parts to qh, low parts to ql); false (nothing
// written) where the processor lacks the lanes.
bool runSquaresDD(const double* xh, const double* xl, int count, double* qh, double* ql);

// The terms DD(hi, lo) of ExactSum's fast path (exact_sum.h, fastParts) as
// its signed 192-bit numbers (s2 s1 s0); false where a term is not of it
// (what was written then is of no use) or the processor lacks the lanes.
bool runExactSumParts(const double* hi, const double* lo, int count, uint64_t* s0, uint64_t* s1, uint64_t* s2);

// ExactSum's value() of sums (l2 l1 l0) within 2^62 in magnitude (limbs 3
// and 4 their sign) for 2 <= |sum| < 2^51; false where a sum is not in that
// range (what was written then is of no use) or the processor lacks the
// lanes.
bool runExactSumValues(const uint64_t* l0, const uint64_t* l1, const uint64_t* l2, int count, double* out);

// ExactSum::quotient(den[k]) of sums (l2 l1 l0) within 2^62 in magnitude
// (limbs 3 and 4 their sign) over whole den[k] below 2^53, 0 where den[k] is
// 0: the nearest double to each quotient; false (nothing written) where the
// processor lacks the lanes.
bool runExactQuotientsOver(const uint64_t* l0, const uint64_t* l1, const uint64_t* l2, const double* den, int count,
                           double* out);

// MACDEXT's simple signal and histogram from the windows' exact sums S (l2
// l1 l0, within 2^62 in magnitude) and the lines m (mh, ml): ExactSum's
// quotient(den) of S to sig and of w m - S (m as ExactSum::addTimes takes
// it, w times) to hist, for den = w scale below 2^53; false (nothing
// written) where the processor lacks the lanes.
bool runMacdSignals(const uint64_t* l0, const uint64_t* l1, const uint64_t* l2, const double* mh, const double* ml,
                    int count, uint64_t w, uint64_t den, double* sig, double* hist);

// AD's factors of count bars as whole doubles (x the close location (c - l)
// - (h - c), y the volume, z the range h - l), where every price lies within
// 2^50 and every volume and close location within 2^51; false otherwise or
// where the processor lacks the lanes (what was written is then of no use).
// EOM's factors of count bars as whole doubles (x the move of h + l from the
// bar before, whose prices h[-1] and l[-1] are read; y the range h - l; z
// the volume), where every price lies within 2^50 and every volume and move
// within 2^51; false otherwise or where the processor lacks the lanes (what
// was written is then of no use).
bool runEaseFactors(const int64_t* h, const int64_t* l, const int64_t* v, int count, double* x, double* y, double* z);

bool runMoneyFlowFactors(const int64_t* h, const int64_t* l, const int64_t* c, const int64_t* v, int count, double* x,
                         double* y, double* z);

// PVT's factors likewise (x the close change c - c[-1], y the volume, z the
// close before; c[-1] is read).
bool runTrendFactors(const int64_t* c, const int64_t* v, int count, double* x, double* y, double* z);

// DD(ah, al) - DD(bh, bl) as operator-(DD, DD); false (nothing written)
// where the processor lacks the lanes.
bool runDDDifferences(const double* ah, const double* al, const double* bh, const double* bl, int count, double* oh,
                      double* ol);

// k * DD(xh, xl) as operator*(DD, DD), k first; false (nothing written)
// where the processor lacks the lanes.
bool runDDProducts(const double* xh, const double* xl, DD k, int count, double* oh, double* ol);

// num / den, one IEEE division a value (the batches' correctly rounded
// ratios of whole numbers below 2^53); false (nothing written) where the
// processor lacks the lanes.
bool runQuotients(const double* num, const double* den, double* out, int count);

// The money-flow quotients of the volume indicators, ddOf(x) * ddOf(y) /
// ddOf(z) (times k between the product and the quotient where k is not 1),
// of whole numbers below 2^53 in magnitude: the double-double's high and low
// parts, 0 where z is 0. False (nothing written) where the processor lacks
// the lanes.
bool runProductQuotients(const double* x, const double* y, const double* z, double k, int count, double* hi,
                         double* lo);

// BETA's outputs (n the window) of the spans [first, last) of n pushes each,
// first >= 1, span m the bars m n + 1 .. (m + 1) n (bar 0 has no push); reads
// the bars from (first - 1) n. Returns the span it reached: every bar before
// it is written; it stops before a block whose prices leave +-2^50 ticks, and
// returns first where the processor lacks the lanes.
int64_t runBeta(const int64_t* x, const int64_t* y, double* out, int n, int64_t first, int64_t last);

// The window scans of the variance and correlation kernels where their sums
// round (scanVariance, CORREL's scan), a lane a bar: for the bars [at, at +
// count), count a multiple of four and at >= n - 1, the double-double sum in
// the kernel's order (newest first) of (x_i - x)^2 over the window, x the
// bar's value (scanSquares: hi, lo), or of (x_i - x)^2, (y_i - y)^2 and
// (x_i - x)(y_i - y) (scanPairs: out[0..5], the high and low parts of the
// three). False (nothing written) where the processor lacks the lanes.
bool runScanSquares(const int64_t* x, int64_t at, int count, int n, double* hi, double* lo);
bool runScanPairs(const int64_t* x, const int64_t* y, int64_t at, int count, int n, double* const* out);

// SAR's stop over kLanes stretches of the series side by side, a lane a
// stretch: lane j runs the kernel's step from its state before bar begin[j]
// for steps bars (the same operations in the same order, branches as
// selections), writes the outputs of the bars from begin[j] + warm on and
// leaves its state before bar begin[j] + warm (meet) and after its last bar
// (end). Factors of 2^-300 to 2^300 (or 0) only; bad[j] marks a lane where
// a product's split and fused errors could differ, or with a bar (its own or
// the two before its state) of 2^52 ticks or more (its outputs and states are
// then not the kernel's). False (nothing written) where the processor lacks
// the lanes.
struct SarJob {
    static constexpr int kLanes = 8;
    struct State {
        double sarHi, sarLo, epHi, epLo, af;
        int64_t ph, pl;
        bool isLong;
    };
    const int64_t* high;
    const int64_t* low;
    double initLong, stepLong, maxLong, initShort, stepShort, maxShort, scale;
    int64_t begin[kLanes];
    int64_t steps, warm;
    State start[kLanes], meet[kLanes], end[kLanes];
    bool bad[kLanes];
    double* out;
};
bool runSar(SarJob& job);

// The slow stochastic over simple averages (fast %K over nf bars, averages
// of nk and nd): both outputs of all n bars. False (nothing written) where
// the processor lacks the lanes.
bool runStoch(const int64_t* h, const int64_t* l, const int64_t* c, double* k, double* d, int64_t n, int nf, int nk,
              int nd);
// ADXR's means of ADX's states d bars apart, in place (high parts h, low
// parts l): h[t] becomes ((DD(h[t], l[t]) + DD(h[t - d], l[t - d])) 0.5)
// .value() for from <= t < to. False (nothing written) where the processor
// lacks the lanes.
bool runMeansApart(double* h, const double* l, int64_t from, int64_t to, int64_t d);
// The fast stochastic over a simple %D (fast %K over nf bars, %D of nd):
// both outputs of all n bars. False (nothing written) where the processor
// lacks the lanes.
bool runStochFast(const int64_t* h, const int64_t* l, const int64_t* c, double* k, double* d, int64_t n, int nf,
                  int nd);

// The difference of two simple averages from their window sums sf and ss
// (whole numbers below 2^53): f = sf invF and s = ss invS in double-double,
// then APO's ddDiv(f - s, scale), PPO's ddDiv((f - s) 100, s) (0 where s is
// 0), or f - s itself (high part to out, low part to lo; MACDEXT's line).
struct SimpleOscJob {
    enum Mode { kAbsolute, kPercent, kLine };
    DD invF, invS;
    double scale;
    Mode mode;
};
// False (nothing written) where the processor lacks the lanes.
bool runSimpleOsc(const SimpleOscJob& job, const double* sf, const double* ss, double* out, double* lo, int count);


// KAMA's smoothing factors from its whole change and noise (below 2^53):
// er = change / noise in double-double where noise is not 0 and change lies
// below it, 1 otherwise; sc = er span + slow, squared (hi to sh, lo to sl).
bool runKamaFactors(const double* change, const double* noise, int count, DD span, DD slow, double* sh, double* sl);
// KAMA's chain over a block from those factors and closes below 2^53:
// kama = kama + sc (x - kama) as KamaDD's, from and back into kama, and
// its prices toPrice(kama, scale), the exact products by fused multiply-add
// where they equal the split ones (one scalar chain, the FMA build's
// products).
bool runKamaChain(const double* sh, const double* sl, const int64_t* close, int count, double scale, DD& kama,
                  double* out);

// CHOP's outputs from whole num (the true ranges' sum) and den (the range),
// below 2^53, den not 0: ddDiv(ddLog(DD(num) / DD(den)) * 100.0, logN).
// ln2 and inv are kLn2 and ddOddReciprocals (passed in, so that no lanes
// source builds them). flags[t] is 1 where the value written may not be
// that (an argument or a quotient digit outside the range where fused and
// split products agree, or a bar past the last whole pair of vectors): the
// caller's to take. False (nothing written) where the processor lacks the
// lanes.
bool runChopValues(const double* num, const double* den, int count, DD logN, DD ln2, const DD* inv, double* out,
                   unsigned char* flags);

// FISHER's positions in its windows of n: from m (the bars' h + l, whole
// numbers of magnitude below 2^51, as doubles; count + n - 1 of them, the
// windows ending at m[n - 1 + t]) the quotients ((m - lo) 2 - range) /
// range of each window's extremes, 0 / 1 where the range is 0, as
// operator/(DD, DD) into qh and ql; hi and lo (count + n - 1 doubles), num
// and den (count) are the caller's room. False (nothing written) where the
// processor lacks the lanes.
bool runFisherPlaces(const double* m, int count, int n, double* hi, double* lo, double* num, double* den, double* qh,
                     double* ql);

// FISHER's stages of three blocks side by side, step()'s operations in its
// order (its exact products fused where that gives the split's bits): the
// clamped values v = pos 0.66 + value 0.67 of nv bars from their positions
// (ph, pl) to (vh, vl), value moved on; ddLog((DD(1) + v) / (DD(1) - v)) of
// the nl values v (xh, xl) of the block before to (lh, ll), with flags as
// runChopValues' (ln2 and inv as there); and the transform f = log 0.5 +
// fish 0.5 of nf bars from their logarithms (gh, gl), fish moved on, f's
// value to o0 and the fish before's to o1. False (nothing written) where
// the processor lacks the lanes.
bool runFisherSteps(const double* ph, const double* pl, int nv, double* vh, double* vl, DD& value, const double* xh,
                    const double* xl, int nl, DD ln2, const DD* inv, double* lh, double* ll, unsigned char* flags,
                    const double* gh, const double* gl, int nf, double* o0, double* o1, DD& fish);

// A seeded EmaDD's steps e = keep e + gain x bar by bar (its exact
// products fused where that gives the split's bits) over count
// double-doubles x (high parts xh, low parts xl): x's value to xv[t], e's
// to ev[t] (either may be xh or xl), state moved on; the bars of them in
// segments of lanes that every lane finished (each met the lane before) to
// *laned where given. False
// (nothing written) where the processor lacks the lanes.
bool runEmaValues(const double* xh, const double* xl, int64_t count, DD keep, DD gain, DD& state, double* xv,
                  double* ev, int64_t* laned = nullptr);

// STOCHRSI's %K from the RSI x and its window's extremes hi and lo
// (double-doubles, high parts *h, low parts *l), as StochOf::place and the
// quotient: state[t] 0 where flat[t] is not 0 or hi - lo is 0, else 1 and
// ((x - lo) * 100.0) / (hi - lo) into qh and ql. False (nothing written)
// where the processor lacks the lanes.
bool runStochTerms(const double* xh, const double* xl, const double* hh, const double* hl, const double* lh,
                   const double* ll, const double* flat, int count, double* qh, double* ql, signed char* state);

// STOCHRSI's %K over count bars from the RSI x (high parts xh, low parts xl,
// count + n - 1 values: the n - 1 before the first bar, then the bars'),
// as runStochTerms from each bar's window of n values and its highest and
// lowest (the newest of equal ones, as Extreme's): the extremes to hh, hl,
// lh and ll (count each), mh, ml, nh and nl room for count + n - 1 values
// each. False (nothing written) where the processor lacks the lanes.
bool runStochRsiTerms(const double* xh, const double* xl, int n, const double* flat, int count, double* mh,
                      double* ml, double* nh, double* nl, double* hh, double* hl, double* lh, double* ll, double* qh,
                      double* ql, signed char* state);

// STC's steps over lanes side by side, each lane over its own stretch of the
// bars (lane j from bar first + j chunk, steps bars): the kernel's steady
// step (both averages seeded, both windows full) from a guessed state (the
// averages at the lane's first close, %K 0, the chains at 50), the windows'
// first c - 1 values the lane's first. A lane's state is the kernel's once
// it meets the lane before (or, for lane 0, the kernel): head[j] holds lane
// j's states after its steps check[0] (the two averages), check[1] (k1 and
// the first chain) and check[2] (k2 and the last chain), tail[j] the same
// after steps - 1 - (check[2] - check[k]), the next lane's check bars; the
// caller compares them. check[1] >= check[0] + c - 1 and check[2] >= check[1]
// + c - 1 make the three meetings the whole state's (the windows of m and of
// the first chain included). Closes within 2^50 ticks, cycle from 2 to
// kMaxCycle; writes the value of every lane's every step to out. tiny: a
// state or difference below 2^-900 met a product (its error fused might
// not be the split one), the outputs then not to be taken. lanes: the lanes
// run. False (nothing written) where the processor lacks the lanes.
struct StcJob {
    static constexpr int kMaxLanes = 8, kMaxCycle = 256;
    const int64_t* close;
    int64_t first, chunk, steps;
    int cycle;
    int64_t check[3];
    DD keepFast, coefFast, keepSlow, coefSlow;
    double factor;
    double* out;
    DD head[kMaxLanes][6], tail[kMaxLanes][6];
    int lanes;
    bool tiny;
    // Written too: the lanes that met a tiny value (bit j lane j), each
    // lane's states after its last step (as head's), and where windows is
    // not null the last c - 1 values of m and of the first chain of every
    // lane, oldest first: 4 (c - 1) lanes doubles, m's high parts by row and
    // lane, then m's low parts, the chain's high and low parts.
    unsigned tinyLanes;
    DD last[kMaxLanes][6];
    double* windows;
};
// The lanes runStc runs (0 where the processor lacks them).
int stcLanes();
bool runStc(StcJob& job);

// NVI's (rising false) and PVI's (rising true) index over bars [begin, end)
// of the columns (begin >= 1), the kernel's state in index: a bar whose
// volume falls (rises) from the bar before, that bar's close not 0, moves
// it to index * ddOf(c) / ddOf(pc), the value to out[t] on every bar; the
// same bits as the kernel's steps. Returns end; or the first moving bar it
// could not take (a close of 0 or of 2^53 or more in magnitude, an index
// beyond 2^-700..2^700, and the rare bar whose faster steps and the
// kernel's differ), with index the state before it; begin where the
// processor lacks the lanes.
int64_t runVolumeIndex(const int64_t* close, const int64_t* volume, int64_t begin, int64_t end, bool rising, DD& index,
                       double* out);

}  // namespace bq::ta::lanes
