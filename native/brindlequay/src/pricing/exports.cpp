// The pricing exports: argument checks, row loops and the named Greek sets.
#include "brindlequay.h"
#include "cert/cert.h"
#include "core.h"
#include "pricing/american.h"
#include "pricing/bsm.h"
#include "pricing/columns.h"
#include "parallel/rows.h"
#include "pricing/taylor.h"
#include "simd/paths.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Entry i names slot i that namedRow in columns.cpp writes, so a change of order or length has to
// be made in both places.
const char* const kEuropeanNames[] = {"price", "delta", "gamma",  "vega",  "theta",  "rho",       "phi",
                                      "vanna", "charm", "volga",  "veta",  "vera",   "speed",     "color",
                                      "zomma", "ultima", "vanna_vol", "rho2", "phi2", "delta_rho"};
// Also the row stride of out in bq_greeks_european_named, so it must equal the 20 doubles per row
// that namedEuropean writes.
constexpr int kEuropeanCount = 20;
const char* const kAmericanNames[] = {"price", "delta", "gamma", "vega", "theta", "rho",
                                      "phi",   "vanna", "charm", "volga", "speed"};
// Also the row stride of out in bq_greeks_american_named.
constexpr int kAmericanCount = 11;

// Used by partialsRows to decide whether a row can fill the spare lanes of a short block. Rows
// that fail it are not rejected by the exports.
bool validRow(double S, double K, double T, double r, double q, double sigma) {
    return std::isfinite(S) && std::isfinite(K) && std::isfinite(T) && std::isfinite(r) && std::isfinite(q) &&
           std::isfinite(sigma) && S > 0.0 && K > 0.0 && T > 0.0 && sigma > 0.0;
}

// Turns the optional settings block into a setting. A null block means accurate and succeeds;
// otherwise the result of bq::fail is returned, and callers stop when it is negative.
int checkSettings(const void* settings, bq::AmericanSetting& out) {
    out = bq::AmericanSetting::accurate;
    if (!settings) return 0;
    const auto* s = static_cast<const bq_american_settings*>(settings);
    // The size is checked before the setting field is read, so a block too short to hold that
    // field is refused first. A larger struct_size is accepted.
    if (s->struct_size < static_cast<int32_t>(sizeof(bq_american_settings)))
        return bq::fail(BQ_E_ARG, "The American settings block has a wrong struct_size.");
    if (s->setting < 0 || s->setting > 2) return bq::fail(BQ_E_ARG, "The American setting must be 0, 1 or 2.");
    // The cast relies on the range check above: only 0, 1 and 2 reach it.
    out = static_cast<bq::AmericanSetting>(s->setting);
    return 0;
}

// Returns from the function that uses it, so it belongs before any work on the arrays. The
// do/while wrapper makes it act as a single statement, for example under an if without braces.
#define BQ_CHECK_N(n)                                                                   \
    do {                                                                                \
        if ((n) < 0) return bq::fail(BQ_E_ARG, "The row count n must not be negative."); \
    } while (0)

// Null arrays are allowed when n is 0, since no element is read. Optional outputs such as vega_out
// and premium_out are left out of the list by the callers.
bool anyNull(int64_t n, std::initializer_list<const void*> ptrs) {
    if (n == 0) return false;
    for (const void* p : ptrs)
        if (!p) return true;
    return false;
}

int nullFail() { return bq::fail(BQ_E_ARG, "A required array is null."); }

// An optional output column from row b on.
inline double* at(double* p, int64_t b, int64_t perRow = 1) { return p ? p + b * perRow : nullptr; }

// Rough costs of a row in nanoseconds, for the split over threads.
constexpr double kEuropeanIvNs = 120, kEuropeanNamedNs = 150, kEuropeanFirstNs = 40, kPartialsNs = 400,
                 kAmericanNs = 20000, kAmericanIvNs = 110000, kAmericanNamedNs = 40000;

// Certificate records: the arrays of a call as bytes (rows x values per row).
bq::cert::Bytes col(const void* p, int64_t n, size_t bytesPerRow) {
    // A null optional column becomes an empty byte range instead of a length with no data behind
    // it. For 3 rows of 11 doubles the length is 3 * 88 = 264 bytes.
    return {p, p ? static_cast<size_t>(n) * bytesPerRow : 0};
}
bq::cert::Bytes d(const double* p, int64_t n, size_t perRow = 1) { return col(p, n, 8 * perRow); }
bq::cert::Bytes i32(const int32_t* p, int64_t n) { return col(p, n, 4); }
// The American setting a call ran with, as one int32 input.
struct SettingWord {
    int32_t v;
    // The range points into this object, so the SettingWord must live until recordCall returns;
    // the callers keep it in a local variable for that reason.
    bq::cert::Bytes bytes() const { return {&v, sizeof v}; }
};

// Rows priced at the upper bound (S e^-qT for a call, K e^-rT for a put), or
// within four ulps of it, where no volatility gives the price to double
// precision: NaN, and the reason in the last error (for the rows at or above
// the bound that the kernels leave NaN too). Only rows solved with sigma
// sqrt(T) above 10 lie that near the bound (a price 1e-9 below it already
// needs more), so the bound is computed for those and the NaN rows alone.
void atUpperBoundRows(int64_t b, int64_t e, const double* price, const double* S, const double* K, const double* T,
                      const double* r, const double* q, const int32_t* callFlags, double* out, double* vegaOut) {
    constexpr double kNear = 1.0 - 4.0 * std::numeric_limits<double>::epsilon();
    // Indices are those of the whole column, not of the thread's range, so the row number in the
    // message is the caller's.
    for (int64_t i = b; i < e; ++i) {
        // A volatility of 25 with T = 0.25 gives 12.5 and is checked, while 0.3 with T = 1 is
        // skipped. A NaN result fails the first comparison and is let through by the second test.
        if (!(out[i] * std::sqrt(T[i]) > 10.0) && !std::isnan(out[i])) continue;
        const bool call = callFlags[i] == 1;
        const double bound = call ? S[i] * std::exp(-q[i] * T[i]) : K[i] * std::exp(-r[i] * T[i]);
        // Written as a negated comparison so that a NaN price or bound skips the row: it keeps the
        // solver's NaN and sets no message about the bound.
        if (!(price[i] >= bound * kNear)) continue;
        out[i] = kNaN;
        if (vegaOut) vegaOut[i] = kNaN;
        // Only the last error is set. The export still returns 0, so a caller sees the NaN in the
        // row and can ask for the reason.
        bq::setLastError("Row " + std::to_string(i) + ": the price is at the " + (call ? "call" : "put") +
                         "'s upper bound (" + (call ? "S e^-qT" : "K e^-rT") + "), which no volatility reaches.");
    }
}

}  // namespace

extern "C" {

// Returns a failure only for a negative count or a missing required array. A row that cannot be
// solved gets NaN in out, and the call still returns 0.
int32_t bq_iv_european_spot(int64_t n, const double* price, const double* S, const double* K, const double* T,
                            const double* r, const double* q, const int32_t* call_flags, double* out,
                            double* vega_out, const void* reserved) {
    (void)reserved;
    BQ_CHECK_N(n);
    if (anyNull(n, {price, S, K, T, r, q, call_flags, out})) return nullFail();
    // Each range is half open, from b up to but not including e, and writes only its own rows of
    // out and vega_out, so the ranges need no locking between them.
    bq::parallel::forRows(n, kEuropeanIvNs, [&](int64_t b, int64_t e) {
        // The column function counts from 0, so every array is shifted by b. The optional vega
        // goes through at(), which keeps a null pointer null; a plain shift would make it look
        // like a real array.
        bq::columns::impliedVolEuropean(e - b, price + b, S + b, K + b, T + b, r + b, q + b, call_flags + b, out + b,
                                        at(vega_out, b));
        // Has to follow the solve, because it picks its rows by the volatilities just written to
        // out. It takes the unshifted arrays together with b and e.
        atUpperBoundRows(b, e, price, S, K, T, r, q, call_flags, out, vega_out);
    });
    // Recorded after all ranges have finished, so the output bytes are the final ones, including
    // the rows set to NaN at the bound.
    if (bq::cert::recording())
        bq::cert::recordCall("bq_iv_european_spot", n,
                             {d(price, n), d(S, n), d(K, n), d(T, n), d(r, n), d(q, n), i32(call_flags, n)},
                             {d(out, n), d(vega_out, n)});
    return 0;
}

int32_t bq_iv_american(int64_t n, const double* price, const double* S, const double* K, const double* T,
                       const double* r, const double* q, const int32_t* call_flags, double* out, double* vega_out,
                       const void* settings) {
    BQ_CHECK_N(n);
    if (anyNull(n, {price, S, K, T, r, q, call_flags, out})) return nullFail();
    bq::AmericanSetting st;
    // Settings are checked before any row is solved, so a bad block leaves the outputs untouched.
    if (int c = checkSettings(settings, st); c < 0) return c;
    bq::parallel::forRows(n, kAmericanIvNs, [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) {
            // Starts as NaN so that vega_out holds NaN for a row where the solver leaves it unset.
            double v = kNaN;
            out[i] = bq::americanImpliedVol(call_flags[i] == 1, price[i], S[i], K[i], T[i], r[i], q[i], st,
                                            vega_out ? &v : nullptr);
            if (vega_out) vega_out[i] = v;
        }
    });
    if (bq::cert::recording()) {
        // Records the setting after the default is applied, so a null settings block and an
        // explicit accurate one give the same word.
        const SettingWord w{static_cast<int32_t>(st)};
        bq::cert::recordCall("bq_iv_american", n,
                             {d(price, n), d(S, n), d(K, n), d(T, n), d(r, n), d(q, n), i32(call_flags, n), w.bytes()},
                             {d(out, n), d(vega_out, n)});
    }
    return 0;
}

int32_t bq_price_american(int64_t n, const double* S, const double* K, const double* T, const double* r,
                          const double* q, const double* sigma, const int32_t* call_flags, double* out,
                          double* premium_out, const void* settings) {
    BQ_CHECK_N(n);
    if (anyNull(n, {S, K, T, r, q, sigma, call_flags, out})) return nullFail();
    bq::AmericanSetting st;
    if (int c = checkSettings(settings, st); c < 0) return c;
    bq::parallel::forRows(n, kAmericanNs, [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) {
            const bq::AmericanResult a =
                bq::americanRow(call_flags[i] == 1, S[i], K[i], T[i], r[i], q[i], sigma[i], st);
            out[i] = a.price;
            // The premium comes from the same americanRow result as the price, so asking for it
            // needs no second solve.
            if (premium_out) premium_out[i] = a.premium;
        }
    });
    if (bq::cert::recording()) {
        const SettingWord w{static_cast<int32_t>(st)};
        bq::cert::recordCall("bq_price_american", n,
                             {d(S, n), d(K, n), d(T, n), d(r, n), d(q, n), d(sigma, n), i32(call_flags, n), w.bytes()},
                             {d(out, n), d(premium_out, n)});
    }
    return 0;
}

// Gives the number of doubles per row that a caller must allocate for the matching named call: n *
// 20 for set 0 and n * 11 for set 1.
int32_t bq_greeks_named_count(int32_t set) {
    if (set == 0) return kEuropeanCount;
    if (set == 1) return kAmericanCount;
    return bq::fail(BQ_E_ARG, "The named Greek set must be 0 (European) or 1 (American).");
}

// Returns null for an unknown set or index without setting an error, so a caller can step through
// the indices until null. The strings are static and must not be freed.
const char* bq_greeks_named_name(int32_t set, int32_t index) {
    if (set == 0 && index >= 0 && index < kEuropeanCount) return kEuropeanNames[index];
    if (set == 1 && index >= 0 && index < kAmericanCount) return kAmericanNames[index];
    return nullptr;
}

// Here the flag marks puts, 1 for a put, whereas the implied volatility and American exports take
// flags that mark calls.
int32_t bq_greeks_european_named(int64_t n, const double* S, const double* K, const double* T, const double* r,
                                 const double* q, const double* sigma, const int32_t* put_flags, double* out) {
    BQ_CHECK_N(n);
    if (anyNull(n, {S, K, T, r, q, sigma, put_flags, out})) return nullFail();
    bq::parallel::forRows(n, kEuropeanNamedNs, [&](int64_t b, int64_t e) {
        // Inputs move by one element per row and the output by 20: a range starting at row 100
        // writes from out[2000].
        bq::columns::namedEuropean(e - b, S + b, K + b, T + b, r + b, q + b, sigma + b, put_flags + b,
                                   out + b * kEuropeanCount);
    });
    if (bq::cert::recording())
        bq::cert::recordCall("bq_greeks_european_named", n,
                             {d(S, n), d(K, n), d(T, n), d(r, n), d(q, n), d(sigma, n), i32(put_flags, n)},
                             {d(out, n, kEuropeanCount)});
    return 0;
}

int32_t bq_greeks_american_named(int64_t n, const double* S, const double* K, const double* T, const double* r,
                                 const double* q, const double* sigma, const int32_t* call_flags, double* out,
                                 const void* settings) {
    BQ_CHECK_N(n);
    if (anyNull(n, {S, K, T, r, q, sigma, call_flags, out})) return nullFail();
    bq::AmericanSetting st;
    // For a null block this yields accurate, which the next statement replaces; the check still
    // has to come first to refuse a malformed block.
    if (int c = checkSettings(settings, st); c < 0) return c;
    // Without settings this call uses the fast setting.
    if (!settings) st = bq::AmericanSetting::fast;
    bq::parallel::forRows(n, kAmericanNamedNs, [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i)
            bq::americanNamed(call_flags[i] == 1, S[i], K[i], T[i], r[i], q[i], sigma[i], st,
                              out + i * kAmericanCount);
    });
    if (bq::cert::recording()) {
        // Holds the setting the rows ran with, so a call without settings is recorded as fast.
        const SettingWord w{static_cast<int32_t>(st)};
        bq::cert::recordCall("bq_greeks_american_named", n,
                             {d(S, n), d(K, n), d(T, n), d(r, n), d(q, n), d(sigma, n), i32(call_flags, n), w.bytes()},
                             {d(out, n, kAmericanCount)});
    }
    return 0;
}

// Takes the setting as a plain integer instead of a settings block, so there is no default, and
// writes 9 doubles per row.
int32_t bq_greeks_american_alo(int64_t n, const double* S, const double* K, const double* T, const double* r,
                               const double* q, const double* sigma, const int32_t* call_flags, int32_t setting,
                               double* out) {
    BQ_CHECK_N(n);
    if (anyNull(n, {S, K, T, r, q, sigma, call_flags, out})) return nullFail();
    if (setting < 0 || setting > 2) return bq::fail(BQ_E_ARG, "The American setting must be 0, 1 or 2.");
    const auto st = static_cast<bq::AmericanSetting>(setting);
    bq::parallel::forRows(n, kAmericanNs, [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) {
            const bq::AmericanResult a =
                bq::americanRow(call_flags[i] == 1, S[i], K[i], T[i], r[i], q[i], sigma[i], st);
            // Row 2 starts at out[18]. The slot order is part of the layout callers read, and slot
            // 8 is filled with NaN so that no part of the row stays unwritten.
            double* o = out + i * 9;
            o[0] = a.price;
            o[1] = a.delta;
            o[2] = a.gamma;
            o[3] = a.premium;
            o[4] = a.boundary;
            o[5] = a.euro;
            o[6] = a.euroDelta;
            o[7] = a.euroGamma;
            o[8] = kNaN;
        }
    });
    if (bq::cert::recording()) {
        const SettingWord w{setting};
        bq::cert::recordCall("bq_greeks_american_alo", n,
                             {d(S, n), d(K, n), d(T, n), d(r, n), d(q, n), d(sigma, n), i32(call_flags, n), w.bytes()},
                             {d(out, n, 9)});
    }
    return 0;
}

// The count is also the row stride of out in bq_greeks_european. With order 1 that is the value
// plus one partial per variable, so 7 for nvars = 6.
int64_t bq_greeks_ncoef(int32_t nvars, int32_t order) {
    const int64_t c = bq::taylor::coefficientCount(nvars, order);
    if (c < 0) return bq::fail(BQ_E_RANGE, "nvars must be 1..6 and order 0..8");
    return c;
}

// Tells which partial a coefficient index stands for, by writing nvars exponents to out. At order
// 1, an exponent of 1 in position 1 and zeros elsewhere is the partial in sigma.
int32_t bq_greeks_monomial(int32_t nvars, int32_t order, int64_t index, int32_t* out) {
    const bq::taylor::Space* sp = bq::taylor::space(nvars, order);
    if (!sp) return bq::fail(BQ_E_RANGE, "nvars must be 1..6 and order 0..8");
    if (index < 0 || index >= sp->ncoef) return bq::fail(BQ_E_ARG, "The monomial index is out of range.");
    if (!out) return nullFail();
    for (int v = 0; v < nvars; ++v) out[v] = sp->exps[index][v];
    return 0;
}

namespace {
// Declared ahead because the definition comes after the extern "C" block; both unnamed namespaces
// are the same one within this translation unit.
int32_t greeksEuropean(int64_t n, const double* S, const double* K, const double* T, const double* r,
                       const double* q, const double* sigma, const int32_t* row_kinds, int32_t nvars, int32_t order,
                       double* out);
}

int32_t bq_greeks_european(int64_t n, const double* S, const double* K, const double* T, const double* r,
                           const double* q, const double* sigma, const int32_t* row_kinds, int32_t nvars,
                           int32_t order, double* out) {
    const int32_t rc = greeksEuropean(n, S, K, T, r, q, sigma, row_kinds, nvars, order, out);
    // The test on rc also protects the count below: after a rejected nvars or order it would be
    // negative and turn into a huge size_t.
    if (rc >= 0 && bq::cert::recording()) {
        const int32_t shape[2] = {nvars, order};
        const int64_t c = bq::taylor::coefficientCount(nvars, order);
        bq::cert::recordCall("bq_greeks_european", n,
                             {d(S, n), d(K, n), d(T, n), d(r, n), d(q, n), d(sigma, n), i32(row_kinds, n),
                              {shape, sizeof shape}},
                             {d(out, n, static_cast<size_t>(c))});
    }
    return rc;
}

}  // extern "C"

namespace {

// The partials of rows already checked, on the calling thread.
void partialsRows(const bq::taylor::Space& space, bool digital, int64_t n, const double* S, const double* K,
                  const double* T, const double* r, const double* q, const double* sigma, const int32_t* row_kinds,
                  int32_t nvars, int32_t order, double* out) {
    // Doubles per output row, and the stride for every kernel used below.
    const int c = space.ncoef;
    if (order <= 1 && !digital) {
        // Value and first partials by closed forms.
        if (order == 0) bq::columns::valueEuropean(n, S, K, T, r, q, sigma, row_kinds, out);
        else bq::columns::firstOrderEuropean(n, S, K, T, r, q, sigma, row_kinds, nvars, out);
        return;
    }
    // Orders up to 3 on a vector path: the unrolled kernels.
    if (order <= 3) {
        // Reached for orders 2 and 3, and for orders 0 and 1 only when digital is set. The scalar
        // path leaves the switch and goes on to the block loop.
        switch (bq::simd::activePath()) {
            case bq::simd::Path::avx512:
                bq::simd::avx512::partialsOrder3(n, S, K, T, r, q, sigma, row_kinds, nvars, c, out);
                return;
            case bq::simd::Path::avx2:
                bq::simd::avx2::partialsOrder3(n, S, K, T, r, q, sigma, row_kinds, nvars, c, out);
                return;
            case bq::simd::Path::scalar: break;
        }
    }
    // Blocks of rows share the index tables; a short last block repeats a valid row.
    constexpr int L = bq::taylor::kLanes;
    for (int64_t b = 0; b < n; b += L) {
        // Rows really present in this block. If L were 8, a column of 20 rows would give m = 8, 8
        // and 4.
        const int m = static_cast<int>(std::min<int64_t>(L, n - b));
        int kinds[L];
        double s[L], k[L], t[L], rr[L], qq[L], v[L];
        for (int l = 0; l < L; ++l) {
            // Lanes past the end read row b, the first of the block, so no index goes beyond n.
            const int64_t i = b + (l < m ? l : 0);
            // Real lanes pass their inputs on unchanged, even unusable ones. Only a filler lane is
            // tested, and if row b is not valid it takes the plain inputs 100, 100, 1, 0, 0 and
            // 0.2 instead.
            const bool ok = l < m || validRow(S[i], K[i], T[i], r[i], q[i], sigma[i]);
            kinds[l] = row_kinds[i];
            s[l] = ok ? S[i] : 100.0;
            k[l] = ok ? K[i] : 100.0;
            t[l] = ok ? T[i] : 1.0;
            rr[l] = ok ? r[i] : 0.0;
            qq[l] = ok ? q[i] : 0.0;
            v[l] = ok ? sigma[i] : 0.2;
        }
        if (m == L) {
            // A full block can be written in place. A short one cannot, because the kernel fills
            // all L rows and would run past the end of out.
            bq::taylor::europeanPartialsBlock(space, kinds, s, k, t, rr, qq, v, out + b * c);
        } else {
            // One scratch buffer per thread, kept between calls to avoid a fresh allocation. It is
            // resized each time because c changes with nvars and order.
            thread_local std::vector<double> tail;
            tail.resize(static_cast<size_t>(c) * L);
            bq::taylor::europeanPartialsBlock(space, kinds, s, k, t, rr, qq, v, tail.data());
            // Copies the m real rows and drops the filler lanes.
            std::copy(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(m) * c, out + b * c);
        }
    }
}

// Values and first partials of a column with digital rows: the calls and puts
// by the closed forms, the digital rows gathered and by the partials kernels,
// so that each row's values are those it has alone, whatever rows share its
// column.
void firstOrderMixedRows(const bq::taylor::Space& space, int64_t n, const double* S, const double* K,
                         const double* T, const double* r, const double* q, const double* sigma,
                         const int32_t* row_kinds, int32_t nvars, int32_t order, double* out) {
    // Passing digital as false forces the closed forms for all rows. Those know only calls and
    // puts, so what they leave in the digital rows is temporary and is overwritten below.
    partialsRows(space, false, n, S, K, T, r, q, sigma, row_kinds, nvars, order, out);
    std::vector<int64_t> rows;
    for (int64_t i = 0; i < n; ++i)
        if (row_kinds[i] == 2) rows.push_back(i);
    // The caller decides on this function for the whole column, so a single thread's range may
    // hold no digital row at all.
    if (rows.empty()) return;
    const size_t m = rows.size(), c = static_cast<size_t>(space.ncoef);
    // Six input columns of m values stored one after another, in the order S, K, T, r, q, sigma
    // that the call below relies on.
    std::vector<double> cols(6 * m), values(m * c);
    std::vector<int32_t> kinds(m, 2);
    for (size_t j = 0; j < m; ++j) {
        const int64_t i = rows[j];
        cols[j] = S[i];
        cols[m + j] = K[i];
        cols[2 * m + j] = T[i];
        cols[3 * m + j] = r[i];
        cols[4 * m + j] = q[i];
        cols[5 * m + j] = sigma[i];
    }
    // Passing digital as true skips the closed-form branch, which would otherwise take these low
    // orders.
    partialsRows(space, true, static_cast<int64_t>(m), cols.data(), cols.data() + m, cols.data() + 2 * m,
                 cols.data() + 3 * m, cols.data() + 4 * m, cols.data() + 5 * m, kinds.data(), nvars, order,
                 values.data());
    // Puts each result back in its original row. With rows = {1, 4} and c = 3, the second result,
    // values[3] to values[5], goes to out[12] to out[14].
    for (size_t j = 0; j < m; ++j)
        std::copy_n(values.data() + j * c, c, out + static_cast<size_t>(rows[j]) * c);
}

// Does all checks for bq_greeks_european before the rows are split over threads. The space is
// looked up before the null check, so a bad nvars or order is reported even when n is 0.
int32_t greeksEuropean(int64_t n, const double* S, const double* K, const double* T, const double* r,
                       const double* q, const double* sigma, const int32_t* row_kinds, int32_t nvars, int32_t order,
                       double* out) {
    BQ_CHECK_N(n);
    const bq::taylor::Space* sp = bq::taylor::space(nvars, order);
    if (!sp) return bq::fail(BQ_E_RANGE, "nvars must be 1..6 and order 0..8");
    if (anyNull(n, {S, K, T, r, q, sigma, row_kinds, out})) return nullFail();
    // The whole column is checked first, so a bad kind in the last row fails the call before any
    // output is written.
    for (int64_t i = 0; i < n; ++i)
        if (row_kinds[i] < 0 || row_kinds[i] > 2)
            return bq::fail(BQ_E_ARG, "A row kind must be 0 (call), 1 (put) or 2 (digital).");
    const int c = sp->ncoef;
    bool digital = false;
    // Looks at the whole column and stops at the first digital row, so all thread ranges take the
    // same branch wherever the split falls.
    for (int64_t i = 0; i < n && !digital; ++i) digital = row_kinds[i] == 2;
    // One digital row raises the estimated cost of every row from 40 to 400 ns. The estimate
    // serves the split over threads only and does not affect the values.
    bq::parallel::forRows(n, order <= 1 && !digital ? kEuropeanFirstNs : kPartialsNs, [&](int64_t b, int64_t e) {
        if (order <= 1 && digital)
            firstOrderMixedRows(*sp, e - b, S + b, K + b, T + b, r + b, q + b, sigma + b, row_kinds + b, nvars, order,
                                out + b * c);
        else
            partialsRows(*sp, digital, e - b, S + b, K + b, T + b, r + b, q + b, sigma + b, row_kinds + b, nvars,
                         order, out + b * c);
    });
    return 0;
}

}  // namespace
