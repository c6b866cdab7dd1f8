/* brindlequay.h: the C interface of the Brindle Quay pricing engine library.
 *
 * Conventions shared by every export:
 *  - Return codes: 0 or a positive count is success; a negative code means the
 *    arguments were invalid (a null array with n > 0, n < 0, an unknown kind or
 *    setting), and bq_last_error() then gives one sentence. A row that cannot be
 *    solved or priced is NaN in the output and is not a failure.
 *  - bq_last_error() and every other piece of mutable state (signing key, open
 *    certificate run) are per thread, so concurrent callers on different threads
 *    never see each other's errors or runs. A row call (the pricing exports
 *    over columns) starts by clearing it: after the call it holds the sentence
 *    of the last row that set one, or nothing, never an earlier call's.
 *  - Strings returned by the library are NUL-terminated UTF-8 in static or
 *    per-thread storage owned by the library; callers never free them. The
 *    library never frees a caller's buffer.
 *  - Row columns are parallel arrays of n values (row i at index i); n == 0 is
 *    valid and touches no array. Outputs with c values per row are row-major:
 *    row i occupies out[i*c .. i*c + c - 1].
 *  - Units: S, K prices; T years; r, q continuously compounded per year;
 *    sigma per year as a fraction (0.2 for 20 %).
 *  - Flags per row are int32: "call flags" 1 call, 0 put; "put flags" 1 put,
 *    0 call; "row kinds" 0 call, 1 put, 2 digital (cash-or-nothing call paying 1
 *    at expiry, value e^(-rT) N(d2)). Any call flag other than 1 is a put.
 *  - Error codes: BQ_E_ARG (-1) invalid argument, BQ_E_RANGE (-2) nvars/order
 *    out of range, BQ_E_UNAVAILABLE (-3) not provided by this build,
 *    BQ_E_STATE (-4) call out of order (certificate runs), BQ_E_BUFFER (-5)
 *    buffer too small.
 */
#ifndef BRINDLEQUAY_H
#define BRINDLEQUAY_H

#include <stdint.h>

#if defined(BQ_STATIC)
#  define BQ_API
#elif defined(_WIN32)
#  ifdef BQ_BUILDING_LIBRARY
#    define BQ_API __declspec(dllexport)
#  else
#    define BQ_API __declspec(dllimport)
#  endif
#else
#  define BQ_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define BQ_E_ARG (-1)
#define BQ_E_RANGE (-2)
#define BQ_E_UNAVAILABLE (-3)
#define BQ_E_STATE (-4)
#define BQ_E_BUFFER (-5)

/* ---- Library ---- */

/* Version text of the library, for example "0.1.0". Static storage. */
BQ_API const char* bq_version(void);

/* Name of the vector code path chosen for this processor at load time: "avx512"
 * (AVX-512F, 8 rows a register), "avx2" (AVX2 with FMA, 4 rows) or "scalar"
 * (x86-64 baseline). The European column calls run on it. Static storage. */
BQ_API const char* bq_cpu_path(void);

/* The last error sentence set on the calling thread, or "" when none.
 * Valid until the next failing call on the same thread. */
BQ_API const char* bq_last_error(void);

/* Threads of the column calls. A call with many rows shares them among the
 * calling thread and helper threads started for that call alone (never
 * pooled), all rows finished before it returns; each row is computed as on
 * one thread, so the outputs,
 * and the certificate record of the call, are the same bits whatever the
 * count. Helper threads hold none of the caller's per-thread state; a last
 * error that a row sets on one is handed back to the caller. Short calls stay
 * on the calling thread.
 * bq_set_threads: the most threads a call may use, for the whole process;
 *   0 (the default) means the machine's hardware threads, 1 keeps every call
 *   on its caller. Returns the previous setting, BQ_E_ARG when negative. */
BQ_API int32_t bq_set_threads(int32_t threads);

/* ---- American settings ----
 * The optional settings block of the American calls. A null pointer means the
 * accurate setting. struct_size must be sizeof(bq_american_settings).
 * Accuracy of a price: its error relative to the price, or to 1e-6 of the
 * strike for an option worth less, on every row the method covers (S/K from
 * 0.5 to 2, expiries from a day to 30 years, volatility from 2 % to 200 %,
 * rates and yields from -2 % to 12 %, calls and puts; tested over a reference
 * table of about 2,000 such rows made by an independent engine). Every solved
 * boundary is checked against its own equation at its nodes and between them,
 * and the price against the exercise value and the European value; a row that
 * fails is solved again on the next finer setting, and a row that fails on the
 * finest is NaN, with bq_last_error() saying why (the call still returns 0).
 * A value is therefore either within its setting's accuracy or NaN, with one
 * exception the checks do not catch: next to the exercise boundary of rows of
 * low volatility and a large drift (a spot within 3 one-year standard
 * deviations above a put's boundary at T, ln(S / B) < 3 sigma, or below a
 * call's; volatility up to about 15 %, r - q of a put, q - r of a call, from
 * 6 %; expiries from a year) the premium's quadrature resolves the price less
 * well: up to 1.5e-5 on the fast setting and 2e-6 on the accurate one
 * (against the high setting; the accurate setting's 5e-8 is missed there from
 * 20 years, 6.1e-8 at 27 years, r 8 %, q 3 %, sigma 9 %). Every
 * American row that comes back NaN sets bq_last_error() to a sentence naming
 * it and why (inputs not valid, two exercise boundaries, a boundary no setting
 * solves; for bq_iv_american also a price outside its bounds or no volatility
 * found); the last such row's sentence stays after the call. */
#define BQ_AMERICAN_FAST 0     /* 3e-8 relative on 19 rows of 20, at most 5e-7 */
#define BQ_AMERICAN_ACCURATE 1 /* 4e-10 on 19 rows of 20, at most 5e-8 (expiries of 20 to 30 years) */
#define BQ_AMERICAN_HIGH 2     /* within 2e-8 of the reference (its own resolution), slow */
typedef struct bq_american_settings {
    int32_t struct_size;
    int32_t setting; /* BQ_AMERICAN_FAST, _ACCURATE or _HIGH */
} bq_american_settings;

/* ---- Implied volatility ----
 * bq_iv_european_spot: Black-Scholes-Merton with continuous yield q on spot S.
 *   out[i] = the volatility whose price equals price[i] to full double
 *   precision, NaN when the price lies outside the no-arbitrage bounds
 *   (call: max(S e^-qT - K e^-rT, 0) < price < S e^-qT; put likewise), or any
 *   input is non-finite, S, K or T not positive. A price at its upper bound,
 *   or within 4 ulps below it, where no volatility gives it to double
 *   precision, is NaN with bq_last_error() naming the row.
 *   vega_out: optional (may be null); receives dPrice/dsigma at the solution.
 *   reserved: pass null.
 * bq_iv_american: the same arguments; the volatility at which the American
 *   price (the requested setting, see bq_price_american) equals price[i], by a
 *   bracketed secant search on the fast price finished on the requested setting; NaN when the price is at or below the immediate
 *   exercise value or at or above the upper bound (a call: S, or S e^-qT
 *   where the yield is negative; a put: K, or K e^-rT where the rate is
 *   negative).
 *   reserved: a bq_american_settings block or null. */
BQ_API int32_t bq_iv_european_spot(int64_t n, const double* price, const double* S, const double* K,
                                   const double* T, const double* r, const double* q,
                                   const int32_t* call_flags, double* out, double* vega_out,
                                   const void* reserved);
BQ_API int32_t bq_iv_american(int64_t n, const double* price, const double* S, const double* K,
                              const double* T, const double* r, const double* q, const int32_t* call_flags,
                              double* out, double* vega_out, const void* settings);

/* ---- American price ----
 * Spectral exercise-boundary method: fixed-point iteration on Chebyshev nodes
 * of the boundary in the square root of time, the price by quadrature of the
 * early-exercise premium over that boundary. A call with q <= 0 and r >= 0
 * (and a put with r <= 0 and q >= r) is never exercised early and is priced
 * European; calls are priced as puts by put-call symmetry. A put with
 * q < r < 0 (or a call with r < q < 0) has two exercise boundaries, which this
 * method does not cover: NaN. out[i] NaN for invalid rows (non-finite; S, K,
 * T or sigma not positive), and for a row whose boundary fails its checks on
 * every setting (see the settings above; bq_last_error() names the row).
 * premium_out: optional (may be null); receives the early-exercise premium.
 * settings: a bq_american_settings block or null (accurate). */
BQ_API int32_t bq_price_american(int64_t n, const double* S, const double* K, const double* T,
                                 const double* r, const double* q, const double* sigma,
                                 const int32_t* call_flags, double* out, double* premium_out,
                                 const void* settings);

/* ---- Named Greeks ----
 * set 0 European, set 1 American. bq_greeks_named_count gives the number of
 * names (negative for an unknown set), bq_greeks_named_name the name at an
 * index (null when out of range). Static storage.
 *
 * European set (20 names, in this order; V the option value; all per unit of
 * the variable, time derivatives per year of calendar time, so theta is
 * -dV/dT):
 *   price      V
 *   delta      dV/dS
 *   gamma      d2V/dS2
 *   vega       dV/dsigma        (per 1.00 of volatility; /100 for a point)
 *   theta      -dV/dT           (per year; /365 for a calendar day)
 *   rho        dV/dr
 *   phi        dV/dq            (epsilon)
 *   vanna      d2V/dS dsigma
 *   charm      -d2V/dS dT       (per year)
 *   volga      d2V/dsigma2      (vomma)
 *   veta       -d2V/dsigma dT   (per year)
 *   vera       d2V/dsigma dr
 *   speed      d3V/dS3
 *   color      -d3V/dS2 dT      (per year)
 *   zomma      d3V/dS2 dsigma
 *   ultima     d3V/dsigma3
 *   vanna_vol  d3V/dS dsigma2   (DvannaDvol)
 *   rho2       d2V/dr2
 *   phi2       d2V/dq2
 *   delta_rho  d2V/dS dr
 * American set (11 names): price, delta, gamma, vega, theta, rho, phi, vanna,
 *   charm, volga, speed, with the same meanings, from the spectral American
 *   price: delta, gamma and speed over the row's own exercise boundary (which
 *   does not depend on spot); vega, rho, phi, vanna and volga from the
 *   boundary's own derivatives in sigma, r and q (the implicit function of
 *   its equation), or, on a row where that linearisation does not hold, by
 *   central differences of bumped rows re-solved from the row's boundary;
 *   theta and charm from the pricing equation (zero where the option is
 *   exercised). Accuracy: delta and the price as the setting's figures;
 *   theta, a difference of terms (r V, (r - q) S delta, sigma^2 S^2 gamma / 2)
 *   that nearly cancel on long-dated rows, to the setting's accuracy of the
 *   largest of those terms (1e-6 of it on the fast setting, 5e-8 on the
 *   accurate one), not of theta itself: where theta is small against them
 *   (long-dated rows in the low-volatility pocket, theta of 1e-4 a year and
 *   less) the fast setting's theta can be off by a large share of itself, up
 *   to all of it. In the band next to the exercise boundary above (ln(S / B)
 *   < 3 sigma) gamma, and theta, charm and speed through it, resolve less
 *   well: gamma within 4 % (fast) and 0.5 % (accurate) from 0.1 % of the
 *   boundary away, and within 0.1 % of it up to about half of itself on every
 *   setting (the premium's spot derivatives are sharp in time there).
 *
 * bq_greeks_european_named: put_flags (1 put, 0 call); out[n x 20].
 * bq_greeks_american_named: call_flags (1 call, 0 put); out[n x 11];
 *   settings: bq_american_settings or null, which here means the fast setting
 *   (each row costs about one and a half American prices; a row that
 *   falls back to bumped rows, about seven).
 * bq_greeks_american_alo: call_flags; setting (BQ_AMERICAN_*; callers pass 1);
 *   out[n x 9] per row: 0 price, 1 delta, 2 gamma, 3 early-exercise premium,
 *   4 exercise boundary at T (NaN when never exercised early), 5 European
 *   price, 6 European delta, 7 European gamma, 8 reserved (NaN). */
BQ_API int32_t bq_greeks_named_count(int32_t set);
BQ_API const char* bq_greeks_named_name(int32_t set, int32_t index);
BQ_API int32_t bq_greeks_european_named(int64_t n, const double* S, const double* K, const double* T,
                                        const double* r, const double* q, const double* sigma,
                                        const int32_t* put_flags, double* out);
BQ_API int32_t bq_greeks_american_named(int64_t n, const double* S, const double* K, const double* T,
                                        const double* r, const double* q, const double* sigma,
                                        const int32_t* call_flags, double* out, const void* settings);
BQ_API int32_t bq_greeks_american_alo(int64_t n, const double* S, const double* K, const double* T,
                                      const double* r, const double* q, const double* sigma,
                                      const int32_t* call_flags, int32_t setting, double* out);

/* ---- Raw partial derivatives (European) ----
 * Variables, in this order: spot S, volatility sigma, rate r, dividend yield q,
 * time to expiry T, strike K; nvars takes the first nvars of them (1..6),
 * order 0..8. Coefficients are the raw partial derivatives (not divided by
 * factorials) of the value with respect to these variables (T as time to
 * expiry: dV/dT = -theta).
 * bq_greeks_ncoef: number of monomials of total degree <= order in nvars
 *   variables, C(nvars + order, order); BQ_E_RANGE when out of range.
 * bq_greeks_monomial: writes the nvars exponents of monomial `index` into
 *   out[nvars]. Monomials are ordered by total degree, then by exponents of
 *   the earlier variables first (degree 1: S, sigma, r, q, T, K).
 * bq_greeks_european: row_kinds 0 call, 1 put, 2 digital (e^-rT N(d2));
 *   out[n x ncoef]. */
BQ_API int64_t bq_greeks_ncoef(int32_t nvars, int32_t order);
BQ_API int32_t bq_greeks_monomial(int32_t nvars, int32_t order, int64_t index, int32_t* out);
BQ_API int32_t bq_greeks_european(int64_t n, const double* S, const double* K, const double* T,
                                  const double* r, const double* q, const double* sigma,
                                  const int32_t* row_kinds, int32_t nvars, int32_t order, double* out);

/* ---- Surface fits ----
 * m expiries; offsets[m + 1] int64 (offsets[i] = points before expiry i,
 * offsets[m] = total); k log-moneyness and iv flattened in expiry order;
 * weights: optional per point (null = equal), multiplying the fit's own
 *   weights; a caller that knows a quote has no bid passes 0 for it; T[m].
 * bq_surface_fit_svi_batch writes m records of bq_svi_record (64 bytes).
 * bq_surface_fit_ssvi writes one bq_ssvi_params (48 bytes) and theta[m].
 * bq_svi_calendar_violations counts grid points (npts from k_lo to k_hi) where
 *   total variance of a later slice falls below an earlier one (count, not a
 *   code; negative only for invalid arguments); slices with a negative status
 *   are skipped.
 * Points with a non-finite k, a non-finite or non-positive iv or a weight that
 *   is not positive are left out. Raw SVI slices keep b >= 0, |rho| < 1,
 *   s > 0, b (1 + |rho|) <= 2 and a + b s sqrt(1 - rho^2) >= 0; SSVI uses
 *   phi(theta) = eta / (theta^gamma (1 + theta)^(1 - gamma)) with
 *   eta (1 + |rho|) <= 2, 0 < gamma <= 1/2 and theta never decreasing in T.
 *   The fits weigh each quote's volatility error by its vega: the objective
 *   is the squared error of the fitted out-of-the-money Black price against
 *   the quote's (per unit of forward, at k and total deviation sqrt(w)), in
 *   volatility units of the at-the-money vega of its expiry, times the
 *   caller's weight. Near the money that is the volatility error; a far quote
 *   worth a tick or two counts by that premium rather than by the volatility
 *   it implies. rmse is the root-mean-square volatility error under those
 *   weights (the caller's weight times the squared mean vega between the
 *   quoted and the fitted volatility, relative to the at-the-money one), in
 *   implied-volatility units; iterations counts objective evaluations. Status: 0 converged, 1 stopped at the iteration budget,
 *   2 (SVI) g still negative on the check grid, -1 too few usable points,
 *   -2 T not finite or not positive; a negative status leaves NaN values
 *   (SSVI: NaN theta for an expiry without usable points). */
typedef struct bq_svi_record {
    double a, b, rho, m, s; /* raw SVI; s is the SVI sigma */
    double rmse;
    double min_g;           /* smallest value of the slice's g function */
    int32_t iterations;
    int32_t status;         /* 0 converged; positive: usable; negative: no fit */
} bq_svi_record;            /* 64 bytes */
typedef struct bq_ssvi_params {
    double rho, eta, gamma, rmse;
    int32_t iterations;
    int32_t status;
    double reserved;
} bq_ssvi_params;           /* 48 bytes */
BQ_API int32_t bq_surface_fit_svi_batch(int32_t m, const int64_t* offsets, const double* k, const double* iv,
                                        const double* weights, const double* T, void* records);
BQ_API int32_t bq_surface_fit_ssvi(int32_t m, const int64_t* offsets, const double* k, const double* iv,
                                   const double* weights, const double* T, void* params, double* theta);
BQ_API int64_t bq_svi_calendar_violations(int32_t m, const void* records, const double* T, double k_lo,
                                          double k_hi, int32_t npts);

/* ---- Computation certificates (per thread) ----
 * bq_cert_load_key_from_memory: the signing key text and its UTF-8 length.
 * bq_cert_begin: opens a run with a label; every pricing export that succeeds
 *   on this thread until the end (bq_iv_european_spot, bq_iv_american,
 *   bq_price_american, bq_greeks_european_named, bq_greeks_american_named,
 *   bq_greeks_american_alo, bq_greeks_european) is recorded as one call: its
 *   name, n, and SHA-256 digests of its input and output arrays in argument
 *   order, each array hashed as its byte length (8 bytes, little-endian)
 *   followed by its bytes (n values per row; an optional array not given is
 *   an empty one). Inputs end with the American setting (one int32) where the
 *   call takes one, or the nvars and order pair (two int32) of
 *   bq_greeks_european. A refused call is not recorded.
 * bq_cert_end: closes the run. Called with buffer null and capacity 0 it
 *   stores the certificate's byte length in out_len[0] and keeps the run's
 *   text; called with a buffer of at least that length + 1 it copies the text
 *   (NUL-terminated), stores the bytes written in out_len[0] and closes.
 * bq_cert_abort: drops an open run (0, or 1 when none was open).
 * bq_cert_verify_signature: writes a JSON object of details (NUL-terminated,
 *   within capacity) and returns 0 when the signature and its endorsement are
 *   valid, negative otherwise.
 * The key text is a "brindle-quay.certkey" JSON object: "format", "version" (1),
 *   "licence_id", "licensee" (text or null), "public" (64 hex), "secret" (the
 *   64-hex Ed25519 seed), "endorsement" (128 hex, by the root) and "root".
 * A certificate is compact JSON: "format", "version", "label", "engine"
 *   ({"name", "version"}), "machine", "started_utc", "finished_utc", "calls"
 *   (per call "seq", "function", "n", "inputs_sha256", "outputs_sha256"),
 *   "result_digest" (SHA-256 over the calls' output digests), "signer"
 *   ({"key", "endorsement", "licence_id", "licensee", "root"}; {"key": null}
 *   without a key) and last "signature" (Ed25519 over the text before
 *   ,"signature":" followed by "}"; 128 zeros without a key).
 * Details: "signature_valid", "endorsed", "root_checked" (false when the
 *   build pins no root key, so that "endorsed" is false unchecked) and, for a
 *   readable certificate,
 *   "signer_key", "licence_id", "licensee", "label", "calls" (count);
 *   otherwise "error". The root key is the build setting BQ_CERT_ROOT_KEY
 *   (the root's public key only; empty endorses nothing). This text form is
 *   defined once, in src/cert/canonical.h, which signing, this check and the
 *   key tool share; the service clients' offline check accepts exactly it.
 *   Key files are made with the certkey tool (tools/certkey.cpp). */
BQ_API int32_t bq_cert_load_key_from_memory(const char* key, int64_t len);
BQ_API int32_t bq_cert_begin(const char* label);
BQ_API int32_t bq_cert_end(char* buffer, int64_t capacity, int64_t* out_len);
BQ_API int32_t bq_cert_abort(void);
BQ_API int32_t bq_cert_verify_signature(const char* cert, int64_t len, char* out, int64_t capacity);

/* ---- Optional kernels ----
 * bq_gex_exposure: per-strike dealer exposure (see the binding's layout):
 *   n rows; spot; gamma, delta, vanna (per unit vol), charm (per year), oi,
 *   own positions; reserved (null); call flags; positioning (0 standard,
 *   1 customer long, 4 supplied); strike index per row; strike count;
 *   reserved (null); out[strike_count x 12] (six call entries then six put
 *   entries: gex, dex, vex, cex, unsigned gex, oi); totals[5] (0: total gex).
 *   A row with a non-finite gamma or delta adds nothing; a non-finite open
 *   interest, vanna, charm or supplied position counts as 0. Positions:
 *   standard +oi for calls, -oi for puts; customer long the opposite;
 *   supplied own[i] (own may be null: all 0). Entries per row, with P the
 *   position and S the spot: gex g P 100 S S / 100, dex d P 100 S,
 *   vex P vanna 100 S / 100, cex P charm 100 S / 365, unsigned gex
 *   oi g 100 S S / 100, oi; totals: gex, dex, vex, cex, unsigned gex.
 * bq_indicators_*: exact indicator kernels over integer ticks. shape is a
 *   48-byte block: int64 version (1), int64 n, int64 ticks per price unit,
 *   int32 flags (0), 20 reserved bytes (not read). Outputs hold n doubles
 *   each (NaN before the window is full), in price units; a null output is
 *   skipped. Windows are 1 to 100000.
 *   rolling_var(shape, ticks, window, ddof, out_mean, out_var, out_std):
 *   mean, variance (divided by window - ddof) in squared price units, and its
 *   square root; exact 128-bit sums, each value one rational rounded once.
 *   sma, ema, rsi(window); bbands(window, k_up, k_down, mid, up, low) with an
 *   SMA middle band; macd(fast, slow, signal, macd, signal, hist);
 *   atr(high, low, close, window); rv_close(window, periods per year): the
 *   annualised sample deviation of log returns, in percent. These equal the
 *   catalogue functions SMA, EMA, RSI, BBANDS, MACD, ATR and HV below. */
typedef struct bq_series_shape {
    int64_t version;
    int64_t n;
    int64_t scale;
    int32_t flags;
    uint8_t reserved[20];
} bq_series_shape;
BQ_API int32_t bq_gex_exposure(int64_t n, double spot, const double* gamma, const double* delta,
                               const double* vanna, const double* charm, const double* oi, const double* own,
                               const double* reserved1, const int32_t* call_flags, int32_t positioning,
                               const int32_t* strike_index, int32_t strike_count, const void* reserved2,
                               double* out, double* totals);
BQ_API int32_t bq_indicators_sma(const void* shape, const int64_t* ticks, int32_t window, double* out);
BQ_API int32_t bq_indicators_ema(const void* shape, const int64_t* ticks, int32_t window, double* out);
BQ_API int32_t bq_indicators_rsi(const void* shape, const int64_t* ticks, int32_t window, double* out);
BQ_API int32_t bq_indicators_rolling_var(const void* shape, const int64_t* ticks, int32_t window, int32_t ddof,
                                         double* out_mean, double* out_var, double* out_std);
BQ_API int32_t bq_indicators_bbands(const void* shape, const int64_t* ticks, int32_t window, double k_up,
                                    double k_down, double* out_mid, double* out_up, double* out_low);
BQ_API int32_t bq_indicators_macd(const void* shape, const int64_t* ticks, int32_t fast, int32_t slow,
                                  int32_t signal, double* out_macd, double* out_signal, double* out_hist);
BQ_API int32_t bq_indicators_atr(const void* shape, const int64_t* high, const int64_t* low,
                                 const int64_t* close, int32_t window, double* out);
BQ_API int32_t bq_indicators_rv_close(const void* shape, const int64_t* ticks, int32_t window,
                                      double periods_per_year, double* out);

/* ---- Technical analysis (bq_ta_*) ---- */
/*
 * A catalogue of functions over bars, each with a batch form and a streaming
 * form that gives bit for bit the same values bar by bar.
 *
 * Prices enter as whole numbers of ticks (int64): a tick is 1/scale of a price
 * unit. Volumes enter as whole units (int64), sessions as int32 numbers. Every
 * output is a double in the units a chart shows: prices in price units (not
 * ticks), oscillators in their own units, patterns as -100, 0 or +100 (a few
 * grade a weaker form +-80 or a later confirmation +-200, as their help says).
 * A bar without a value (inside the lookback) is NaN, and the number of
 * leading NaN values of every output equals bq_ta_lookback.
 *
 * Records are filled completely by the library; the caller need not clear them.
 * Texts returned in records are static and stay valid for the life of the
 * library. Buffers passed in belong to the caller, who allocates and frees
 * them; the library never frees a caller's buffer and keeps no pointer to it
 * after a call returns (streams keep only their own state).
 *
 * Parameters are passed as an array of doubles in catalogue order, one slot per
 * parameter of the function (the count passed must be the catalogue's count).
 * NaN in a slot selects the parameter's default. Types: "int" and "matype"
 * values must be whole numbers within [minimum, maximum]; "real" values must be
 * finite within [minimum, maximum]. Moving-average types ("matype"): 0 SMA,
 * 1 EMA, 2 WMA, 3 DEMA, 4 TEMA, 5 TRIMA, 6 KAMA, 7 MAMA, 8 T3.
 *
 * Exactness (bq_ta_info_t.exactness):
 *   BQ_TA_INTEGER       exact values: whole numbers and exact comparisons;
 *   BQ_TA_ROUNDED       an exact rational, rounded to the nearest double;
 *   BQ_TA_DOUBLE_DOUBLE evaluated in double-double (about 106 bits) and
 *                       rounded once to a double.
 * The library is built without floating-point contraction or fast-math, so the
 * values are the same on every machine.
 */

/* Canonical inputs: bit k of bq_ta_info_t.inputs names input k, and slot k of
 * the input block belongs to it. Slots 15 to 18 are reserved and stay null. */
enum {
    BQ_TA_IN_OPEN = 0, BQ_TA_IN_HIGH = 1, BQ_TA_IN_LOW = 2, BQ_TA_IN_CLOSE = 3,
    BQ_TA_IN_VOLUME = 4, BQ_TA_IN_X0 = 5, BQ_TA_IN_X1 = 6, BQ_TA_IN_REAL0 = 7,
    BQ_TA_IN_REAL1 = 8, BQ_TA_IN_PERIODS = 9, BQ_TA_IN_BID = 10, BQ_TA_IN_ASK = 11,
    BQ_TA_IN_BID_SIZE = 12, BQ_TA_IN_ASK_SIZE = 13, BQ_TA_IN_SESSION = 14,
    BQ_TA_INPUT_COUNT = 15,
    BQ_TA_SLOTS = 19
};
/* Slot contents. Batch: a pointer to n values; stream: a pointer to one value.
 *   int64:  open high low close volume x0 x1 bid ask bid_size ask_size
 *   double: real0 real1 periods
 *   int32:  session
 * A null slot means the input is not supplied. A function that reads "x0" takes
 * the "close" slot when the "x0" slot is null.
 * Uses beyond the bar: "x1" is the second price series of the two-series
 * functions (BETA, CORREL, ADD, SUB, MULT, DIV); "real0" is a real series in
 * its own units, read by the "Math Transform" group and by IVRANK and IVPCT
 * (an implied volatility); "periods" gives MAVP each bar's period, rounded to
 * the nearest whole number and held within [minperiod, maxperiod]; "bid" and
 * "ask" are quoted prices in ticks (MIDQUOTE, SPREAD).
 * Every output of a function is given at the bar it is computed on: ICHIMOKU's
 * two spans are the values of "kijun" bars before (drawn forward by the
 * caller), and its lagging span is the bar's own close (drawn "kijun" bars
 * back). */

enum { BQ_TA_INTEGER = 0, BQ_TA_ROUNDED = 1, BQ_TA_DOUBLE_DOUBLE = 2 };
enum { BQ_TA_PARAM_INT = 0, BQ_TA_PARAM_REAL = 1, BQ_TA_PARAM_MATYPE = 2 };
enum { BQ_TA_FLAG_STREAM = 1 };

/* Negative codes of the bq_ta_ functions (bq_last_error gives the sentence). */
enum {
    BQ_TA_E_FUNCTION = -1,  /* function number, parameter or output index out of range */
    BQ_TA_E_ARGUMENT = -2,  /* null pointer, bad header, n < 0, scale < 1, wrong count */
    BQ_TA_E_INPUT = -3,     /* a required input is not supplied */
    BQ_TA_E_RANGE = -4,     /* a parameter outside its range, or an input outside the
                               function's domain (SIN, COS, TAN beyond +-2^52) */
    BQ_TA_E_KIND = -5,      /* a parameter of the wrong kind (not whole, not finite) */
    BQ_TA_E_STREAM = -6     /* not a live stream handle */
};

/* Info record, 96 bytes. */
typedef struct bq_ta_info_t {
    uint32_t size;          /*  0: 96 */
    int32_t index;          /*  4: the function number */
    const char* name;       /*  8: short name, e.g. "SMA" */
    const char* group;      /* 16: e.g. "Overlap Studies" */
    const char* label;      /* 24: display title */
    uint32_t inputs;        /* 32: input mask, bits 0 to 14 */
    int32_t nparams;        /* 36 */
    int32_t noutputs;       /* 40 */
    int32_t exactness;      /* 44: BQ_TA_INTEGER, BQ_TA_ROUNDED, BQ_TA_DOUBLE_DOUBLE */
    int32_t flags;          /* 48: BQ_TA_FLAG_STREAM */
    int32_t lookback;       /* 52: lookback with every parameter at its default */
    const char* help;       /* 56: how the function is defined, where it differs
                               from other programs; never null, may be "" */
    uint8_t reserved[32];   /* 64: zero */
} bq_ta_info_t;

/* Parameter record, 64 bytes. */
typedef struct bq_ta_param_t {
    const char* name;       /*  0: e.g. "timeperiod" */
    int32_t type;           /*  8: BQ_TA_PARAM_INT, _REAL, _MATYPE */
    int32_t reserved0;      /* 12: zero */
    double def;             /* 16: default value */
    double min;             /* 24 */
    double max;             /* 32 */
    uint8_t reserved[24];   /* 40: zero */
} bq_ta_param_t;

/* Output record, 32 bytes. */
typedef struct bq_ta_output_t {
    const char* name;       /*  0: e.g. "upperband", "real" */
    uint8_t reserved[24];   /*  8: zero */
} bq_ta_output_t;

/* Call header, 48 bytes. */
typedef struct bq_ta_call_t {
    int64_t version;        /*  0: 1 */
    int64_t n;              /*  8: number of bars */
    int64_t scale;          /* 16: ticks per price unit, at least 1 */
    int64_t reserved[3];    /* 24: zero */
} bq_ta_call_t;

/* Number of functions in the catalogue. */
BQ_API int32_t bq_ta_count(void);
/* Fills *out with function fn's record. */
BQ_API int32_t bq_ta_info(int32_t fn, bq_ta_info_t* out);
/* Fills *out with parameter k of function fn. */
BQ_API int32_t bq_ta_param(int32_t fn, int32_t k, bq_ta_param_t* out);
/* Fills *out with output k of function fn. */
BQ_API int32_t bq_ta_output(int32_t fn, int32_t k, bq_ta_output_t* out);
/* Writes the number of leading bars without a value to *out. */
BQ_API int32_t bq_ta_lookback(int32_t fn, const double* params, int32_t nparams, int32_t* out);
/* Batch form: inputs is the block of BQ_TA_SLOTS pointers, outputs an array of
 * noutputs pointers to n doubles each. n = 0 succeeds and writes nothing once
 * the header and the parameters are valid; the inputs and outputs may then be
 * null. */
BQ_API int32_t bq_ta_call(int32_t fn, const bq_ta_call_t* header, const void* const* inputs,
                          const double* params, int32_t nparams, double* const* outputs);
/* Streaming form: creates a stream (version must be 1) and writes its handle to
 * *handle. Feed each completed bar once, oldest first, to bq_ta_stream_update,
 * whose input block points at one value per slot and whose out receives
 * bq_ta_stream_nout doubles (the catalogue's output count); the values equal
 * those of a batch call over the same bars, including each bar's session.
 * A failed update leaves the stream as it was. Free with bq_ta_stream_free. */
BQ_API int32_t bq_ta_stream_create(int32_t fn, int64_t version, int64_t scale, const double* params,
                                   int32_t nparams, void** handle);
BQ_API int32_t bq_ta_stream_update(void* handle, const void* const* inputs, double* out);
BQ_API int32_t bq_ta_stream_nout(void* handle);
/* Frees a stream; null is ignored. */
BQ_API void bq_ta_stream_free(void* handle);

#ifdef __cplusplus
}
#endif

#endif /* BRINDLEQUAY_H */
