// The bq_indicators_* kernels: indicators over prices held as whole ticks.
//
// The rolling mean and variance keep exact 128-bit running sums of the ticks
// and of their squares, so each value is one exact rational rounded once to a
// double, with no cancellation however far the prices lie from zero. The other
// kernels run the matching function of the technical-analysis catalogue.
#include "brindlequay.h"
#include "core.h"
#include "ta/exact.h"
#include "ta/registry.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace {

using bq::ta::i128;
// Fills the outputs of the rolling kernel until a full window is available.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The block arrives as an untyped pointer and is copied by size, so a change of layout size must
// break the build rather than misread callers' memory.
static_assert(sizeof(bq_series_shape) == 48);

// Copies the block out bytewise, so the caller's pointer needs no particular alignment. n and
// scale are assigned only once every check has passed.
int readShape(const void* shape, int64_t& n, int64_t& scale) {
    if (!shape) return bq::fail(BQ_E_ARG, "The shape block is null.");
    bq_series_shape s;
    std::memcpy(&s, shape, sizeof s);
    if (s.version != 1) return bq::fail(BQ_E_ARG, "The shape block's version must be 1.");
    if (s.n < 0) return bq::fail(BQ_E_ARG, "The number of values must not be negative.");
    if (s.scale < 1) return bq::fail(BQ_E_ARG, "The tick scale must be at least 1.");
    n = s.n;
    scale = s.scale;
    return 0;
}

int checkWindow(int32_t window) {
    if (window < 1 || window > 100000) return bq::fail(BQ_E_ARG, "The window must be 1 to 100000.");
    return 0;
}

// Linear search by exact name, skipping null entries; a null result becomes BQ_E_UNAVAILABLE in
// runCatalogue.
const bq::ta::FunctionSpec* catalogueFunction(std::string_view name) {
    for (int i = 0; i < bq::ta::functionCount(); ++i) {
        const bq::ta::FunctionSpec* f = bq::ta::functionAt(i);
        if (f && name == f->name) return f;
    }
    return nullptr;
}

// Runs a catalogue function over the ticks; outputs may be null (skipped).
int runCatalogue(std::string_view name, const void* shape, std::initializer_list<std::pair<int, const int64_t*>> inputs,
                 std::initializer_list<double> params, std::initializer_list<double*> outs) {
    int64_t n = 0, scale = 1;
    if (int rc = readShape(shape, n, scale); rc < 0) return rc;
    const bq::ta::FunctionSpec* f = catalogueFunction(name);
    if (!f) return bq::fail(BQ_E_UNAVAILABLE, "This build lacks the indicator.");
    // An empty series succeeds before the tick arrays are looked at, so they may be null then.
    if (n == 0) return 0;
    // Slots the caller does not list stay null.
    const void* slots[BQ_TA_SLOTS] = {};
    for (const auto& [slot, p] : inputs) {
        if (!p) return bq::fail(BQ_E_ARG, "A tick array is null.");
        slots[slot] = p;
    }
    std::vector<double> raw(params);
    double resolved[16];
    if (int rc = bq::ta::resolveParams(*f, raw.data(), static_cast<int32_t>(raw.size()), resolved); rc < 0)
        return BQ_E_ARG;
    std::vector<std::vector<double>> scratch;
    std::vector<double*> ptrs;
    for (double* o : outs) {
        if (!o) {
            // Growing scratch moves the inner vectors, which keep their heap buffers, so pointers
            // already stored in ptrs stay valid.
            scratch.emplace_back(static_cast<size_t>(n));
            o = scratch.back().data();
        }
        ptrs.push_back(o);
    }
    f->batch(resolved, scale, slots, ptrs.data(), n);
    return 0;
}

// n^2 times the population variance of a window, in double-double, from the
// differences to the newest value (used where the running sums could overflow).
bq::ta::DD windowVariance(const int64_t* x, int w) {
    // Shifting all values by a constant leaves the variance unchanged, so small differences
    // replace large ticks. For 1, 2, 3 the differences are -2, -1, 0, giving 3 * 5 - 9 = 6, which
    // is 9 times the population variance 2/3. The 128-bit type keeps the difference of two extreme
    // 64-bit ticks from overflowing.
    const i128 last = x[w - 1];
    i128 d1 = 0;
    bq::ta::DD d2;
    for (int k = 0; k < w; ++k) {
        const i128 d = x[k] - last;
        d1 += d;
        d2 += bq::ta::ddOf(d) * bq::ta::ddOf(d);
    }
    bq::ta::DD v = d2 * static_cast<double>(w) - bq::ta::ddOf(d1) * bq::ta::ddOf(d1);
    // Rounding can leave a tiny negative result, which would turn the caller's square root into
    // NaN.
    return v.hi < 0.0 ? bq::ta::DD(0.0) : v;
}

}  // namespace

extern "C" {

int32_t bq_indicators_rolling_var(const void* shape, const int64_t* ticks, int32_t window, int32_t ddof,
                                  double* out_mean, double* out_var, double* out_std) {
    int64_t n = 0, scale = 1;
    if (int rc = readShape(shape, n, scale); rc < 0) return rc;
    if (int rc = checkWindow(window); rc < 0) return rc;
    // Keeps w - ddof at least 1, so the variance divisor is never zero.
    if (ddof < 0 || ddof >= window) return bq::fail(BQ_E_ARG, "ddof must be at least 0 and below the window.");
    if (n > 0 && !ticks) return bq::fail(BQ_E_ARG, "The tick array is null.");
    const int w = window;
    // Exact running sums need w * sum(x^2) below 2^126: |x| < 2^40 is ample.
    bool small = true;
    // A single tick outside the range sends the whole series through windowVariance, which costs a
    // pass over the window for each value. Inside it, a window of 100000 (below 2^17) keeps w *
    // sumSq under about 2^114.
    for (int64_t i = 0; i < n && small; ++i) small = ticks[i] > -(int64_t{1} << 40) && ticks[i] < (int64_t{1} << 40);
    const i128 sc = scale;
    // Ticks 100, 101, 102 at scale 100 sum to 303, and 303 / 300 gives a mean of 1.01.
    const i128 meanDen = static_cast<i128>(w) * sc;
    // w (w - ddof) scale^2 overflows 128 bits for scales from about 2^47: the
    // variance is then the double-double quotient by that product (one
    // rounding of each factor's exact double-double form).
    i128 varDen = 0;
    // On overflow varDen holds only the wrapped product, so it may be read only when wideDen is
    // false.
    const bool wideDen = __builtin_mul_overflow(static_cast<i128>(w) * (w - ddof) * sc, sc, &varDen);
    const bq::ta::DD varDenDD =
        bq::ta::DD(static_cast<double>(static_cast<int64_t>(w) * (w - ddof))) * bq::ta::ddOf(scale) * bq::ta::ddOf(scale);
    i128 sum = 0, sumSq = 0;
    for (int64_t i = 0; i < n; ++i) {
        const i128 x = ticks[i];
        // The tick sum is kept for large ticks too, since the mean stays exact in either mode;
        // only the squares are dropped.
        sum += x;
        if (small) sumSq += x * x;
        // The tick leaving the window is subtracted exactly, so no error builds up along the
        // series.
        if (i >= w) {
            const i128 y = ticks[i - w];
            sum -= y;
            if (small) sumSq -= y * y;
        }
        if (i + 1 < w) {
            if (out_mean) out_mean[i] = kNaN;
            if (out_var) out_var[i] = kNaN;
            if (out_std) out_std[i] = kNaN;
            continue;
        }
        if (out_mean) out_mean[i] = bq::ta::ratio(sum, meanDen);
        double v;
        if (small) {
            // For ticks 1, 2, 3 this is 3 * 14 - 36 = 6. At scale 1 with ddof 1 the divisor is 3 *
            // 2 = 6, so the variance is 1. The integer arithmetic is exact, so the numerator
            // cannot be negative.
            const i128 num = static_cast<i128>(w) * sumSq - sum * sum;
            v = wideDen ? (bq::ta::ddOf(num) / varDenDD).value() : bq::ta::ratio(num, varDen);
        } else {
            const bq::ta::DD num = windowVariance(ticks + i + 1 - w, w);
            // Testing wideDen first keeps a wrapped varDen out of the comparison. A divisor below
            // kExact53 is passed as one double; a larger or overflowed one uses the double-double
            // product.
            v = !wideDen && varDen < bq::ta::kExact53 ? bq::ta::ddDiv(num, static_cast<double>(static_cast<int64_t>(varDen)))
                                                       : (num / varDenDD).value();
        }
        if (out_var) out_var[i] = v;
        if (out_std) out_std[i] = std::sqrt(v);
    }
    return 0;
}

// The window is checked before the shape block, so when both are bad the window error is the one
// reported.
int32_t bq_indicators_sma(const void* shape, const int64_t* ticks, int32_t window, double* out) {
    if (int rc = checkWindow(window); rc < 0) return rc;
    return runCatalogue("SMA", shape, {{BQ_TA_IN_CLOSE, ticks}}, {double(window)}, {out});
}

int32_t bq_indicators_ema(const void* shape, const int64_t* ticks, int32_t window, double* out) {
    if (int rc = checkWindow(window); rc < 0) return rc;
    return runCatalogue("EMA", shape, {{BQ_TA_IN_CLOSE, ticks}}, {double(window)}, {out});
}

int32_t bq_indicators_rsi(const void* shape, const int64_t* ticks, int32_t window, double* out) {
    if (int rc = checkWindow(window); rc < 0) return rc;
    return runCatalogue("RSI", shape, {{BQ_TA_IN_CLOSE, ticks}}, {double(window)}, {out});
}

// The outputs are handed over as upper, middle, lower, not in the order of this signature; any of
// them may be null. The fourth parameter is fixed at 0.
int32_t bq_indicators_bbands(const void* shape, const int64_t* ticks, int32_t window, double k_up, double k_down,
                             double* out_mid, double* out_up, double* out_low) {
    if (int rc = checkWindow(window); rc < 0) return rc;
    return runCatalogue("BBANDS", shape, {{BQ_TA_IN_CLOSE, ticks}}, {double(window), k_up, k_down, 0.0},
                        {out_up, out_mid, out_low});
}

// The three periods skip checkWindow and go straight to resolveParams; if it refuses them, the
// call returns BQ_E_ARG.
int32_t bq_indicators_macd(const void* shape, const int64_t* ticks, int32_t fast, int32_t slow, int32_t signal,
                           double* out_macd, double* out_signal, double* out_hist) {
    return runCatalogue("MACD", shape, {{BQ_TA_IN_CLOSE, ticks}}, {double(fast), double(slow), double(signal)},
                        {out_macd, out_signal, out_hist});
}

// All three price arrays must be non-null once n is above zero, and each must hold n ticks on the
// one shared scale.
int32_t bq_indicators_atr(const void* shape, const int64_t* high, const int64_t* low, const int64_t* close,
                          int32_t window, double* out) {
    if (int rc = checkWindow(window); rc < 0) return rc;
    return runCatalogue("ATR", shape, {{BQ_TA_IN_HIGH, high}, {BQ_TA_IN_LOW, low}, {BQ_TA_IN_CLOSE, close}},
                        {double(window)}, {out});
}

// Runs the catalogue's HV function on the closes, with periods_per_year passed through as its
// second parameter and not checked here.
int32_t bq_indicators_rv_close(const void* shape, const int64_t* ticks, int32_t window, double periods_per_year,
                               double* out) {
    if (int rc = checkWindow(window); rc < 0) return rc;
    return runCatalogue("HV", shape, {{BQ_TA_IN_CLOSE, ticks}}, {double(window), periods_per_year}, {out});
}

}  // extern "C"
