// bq_gex_exposure: per-strike dealer exposure over a priced chain.
#include "brindlequay.h"
#include "core.h"

#include <cmath>

namespace {

// Adds per-row greeks into a table of twelve doubles per strike, six for calls then six for puts,
// and into five whole-chain totals. The arguments and every strike index are checked before the
// first write, so a rejected call leaves both outputs untouched. Each row's signed position then
// scales its gamma, delta, vanna and charm, while the unsigned gamma figure uses open interest
// alone. This helper turns a non-finite open interest, supplied position, vanna or charm into
// zero, so one bad value cannot spread NaN through the running sums.
double finiteOr0(double v) { return std::isfinite(v) ? v : 0.0; }

}  // namespace

extern "C" {

int32_t bq_gex_exposure(int64_t n, double spot, const double* gamma, const double* delta, const double* vanna,
                        const double* charm, const double* oi, const double* own, const double* reserved1,
                        const int32_t* call_flags, int32_t positioning, const int32_t* strike_index,
                        int32_t strike_count, const void* reserved2, double* out, double* totals) {
    (void)reserved1;
    (void)reserved2;
    if (n < 0 || strike_count < 0) return bq::fail(BQ_E_ARG, "The row and strike counts must not be negative.");
    if (positioning != 0 && positioning != 1 && positioning != 4)
        return bq::fail(BQ_E_ARG, "The positioning must be 0 (standard), 1 (customer long) or 4 (supplied).");
    if (!totals || (strike_count > 0 && !out)) return bq::fail(BQ_E_ARG, "An output array is null.");
    if (n > 0 && (!gamma || !delta || !vanna || !charm || !oi || !call_flags || !strike_index))
        return bq::fail(BQ_E_ARG, "A required array is null.");
    for (int64_t i = 0; i < n; ++i)
        if (strike_index[i] < 0 || strike_index[i] >= strike_count)
            return bq::fail(BQ_E_ARG, "A strike index lies outside the strike count.");
    for (int64_t k = 0; k < static_cast<int64_t>(strike_count) * 12; ++k) out[k] = 0.0;
    double total = 0.0, totalDex = 0.0, totalVex = 0.0, totalCex = 0.0, totalUnsigned = 0.0;
    const double S = spot;
    for (int64_t i = 0; i < n; ++i) {
        const double g = gamma[i], d = delta[i];
        // Gamma and delta are required: a row lacking either is dropped whole, so its open
        // interest is not counted either.
        if (!std::isfinite(g) || !std::isfinite(d)) continue;
        const double openInterest = finiteOr0(oi[i]);
        const bool call = call_flags[i] == 1;
        double position;
        // A null own array is accepted and gives a zero position; the unsigned gamma and the open
        // interest still accumulate for that row.
        if (positioning == 4)
            position = own ? finiteOr0(own[i]) : 0.0;
        else if (positioning == 1)
            position = call ? -openInterest : openInterest;
        else
            position = call ? openInterest : -openInterest;
        const double va = finiteOr0(vanna[i]), ch = finiteOr0(charm[i]);
        // With gamma 0.02, position 10 and spot 100 this gives 2000; a short position flips the
        // sign.
        const double gex = g * position * 100.0 * S * S / 100.0;
        const double dex = d * position * 100.0 * S;
        const double vex = position * va * 100.0 * S / 100.0;
        const double cex = position * ch * 100.0 * S / 365.0;
        const double ugex = openInterest * g * 100.0 * S * S / 100.0;
        // Strike index 2 starts at element 24 for a call and 30 for a put. The index is widened
        // first so the product cannot overflow 32 bits.
        double* row = out + static_cast<int64_t>(strike_index[i]) * 12 + (call ? 0 : 6);
        row[0] += gex;
        row[1] += dex;
        row[2] += vex;
        row[3] += cex;
        row[4] += ugex;
        row[5] += openInterest;
        total += gex;
        totalDex += dex;
        totalVex += vex;
        totalCex += cex;
        totalUnsigned += ugex;
    }
    totals[0] = total;
    totals[1] = totalDex;
    totals[2] = totalVex;
    totals[3] = totalCex;
    totals[4] = totalUnsigned;
    return 0;
}

}  // extern "C"
