// The surface-fit exports: argument checks and the 64- and 48-byte blocks.
#include "brindlequay.h"
#include "core.h"
#include "fits/svi.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

// Fits volatility surfaces from the caller's flat quote arrays and counts calendar violations
// among fitted slices. The two fit calls check their arguments, run the fitter, then copy each
// result through a local struct into the caller's untyped buffer; the calendar check reads such
// records back. A negative return means a refused argument, while the outcome of a fit travels in
// its status field, so a call can return 0 and still deliver NaN parameters.
static_assert(sizeof(bq_svi_record) == 64, "bq_svi_record is 64 bytes");
static_assert(offsetof(bq_svi_record, min_g) == 48 && offsetof(bq_svi_record, status) == 60, "SVI record layout");
static_assert(sizeof(bq_ssvi_params) == 48, "bq_ssvi_params is 48 bytes");
static_assert(offsetof(bq_ssvi_params, rmse) == 24 && offsetof(bq_ssvi_params, status) == 36, "SSVI block layout");

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Returns 0, or fail's code with the sentence set. offsets holds m + 1 entries: with m = 2 and {0,
// 5, 5}, expiry 0 owns quotes 0 to 4 and expiry 1 has none, which is allowed. weights is not
// checked because null gives each quote a weight of 1.
int checkLayout(int32_t m, const int64_t* offsets, const double* k, const double* iv, const double* T) {
    if (m < 0) return bq::fail(BQ_E_ARG, "The expiry count m must not be negative.");
    if (m == 0) return 0;
    if (!offsets || !T) return bq::fail(BQ_E_ARG, "A required array is null.");
    if (offsets[0] != 0) return bq::fail(BQ_E_ARG, "The offsets must start at 0.");
    for (int32_t i = 0; i < m; ++i)
        if (offsets[i + 1] < offsets[i]) return bq::fail(BQ_E_ARG, "The offsets must never decrease.");
    // k and iv may both be null when no expiry has a quote.
    if (offsets[m] > 0 && (!k || !iv)) return bq::fail(BQ_E_ARG, "A required array is null.");
    return 0;
}

}  // namespace

extern "C" {

int32_t bq_surface_fit_svi_batch(int32_t m, const int64_t* offsets, const double* k, const double* iv,
                                 const double* weights, const double* T, void* records) {
    if (const int rc = checkLayout(m, offsets, k, iv, T); rc < 0) return rc;
    if (m == 0) return 0;
    if (!records) return bq::fail(BQ_E_ARG, "The records buffer is null.");
    auto* out = static_cast<unsigned char*>(records);
    // Fitted from the longest expiry down, each slice kept at or below the
    // one after it on the calendar grid.
    const std::vector<bq::fits::SviSliceFit> fits = bq::fits::fitSviBatch(m, offsets, k, iv, weights, T);
    for (int32_t i = 0; i < m; ++i) {
        const bq::fits::SviSliceFit& f = fits[static_cast<size_t>(i)];
        bq_svi_record r{};
        r.a = f.p.a;
        r.b = f.p.b;
        r.rho = f.p.rho;
        r.m = f.p.m;
        r.s = f.p.s;
        r.rmse = f.rmse;
        r.min_g = f.minG;
        r.iterations = f.iterations;
        r.status = f.status;
        // Record i starts at byte 64 * i, so i = 2 goes to 128 and the buffer needs m * 64 bytes.
        // The byte copy asks no alignment of the caller's pointer.
        std::memcpy(out + static_cast<size_t>(i) * sizeof r, &r, sizeof r);
    }
    return 0;
}

int32_t bq_surface_fit_ssvi(int32_t m, const int64_t* offsets, const double* k, const double* iv,
                            const double* weights, const double* T, void* params, double* theta) {
    if (const int rc = checkLayout(m, offsets, k, iv, T); rc < 0) return rc;
    if (!params) return bq::fail(BQ_E_ARG, "The parameter block is null.");
    if (m > 0 && !theta) return bq::fail(BQ_E_ARG, "The theta array is null.");
    bq_ssvi_params p{};
    // No expiries is not an error: the block is still written, and theta may then be null.
    if (m == 0) {
        p.rho = p.eta = p.gamma = p.rmse = kNaN;
        p.status = bq::fits::kFitTooFewPoints;
    } else {
        const bq::fits::SsviFit f = bq::fits::fitSsvi(m, offsets, k, iv, weights, T);
        p.rho = f.p.rho;
        p.eta = f.p.eta;
        p.gamma = f.p.gamma;
        p.rmse = f.rmse;
        p.iterations = f.iterations;
        p.status = f.status;
        // theta has m entries in the caller's expiry order; expiries the fit left out are NaN.
        std::copy(f.theta.begin(), f.theta.end(), theta);
    }
    p.reserved = 0.0;
    std::memcpy(params, &p, sizeof p);
    return 0;
}

int64_t bq_svi_calendar_violations(int32_t m, const void* records, const double* T, double k_lo, double k_hi,
                                   int32_t npts) {
    if (m < 0) return bq::fail(BQ_E_ARG, "The expiry count m must not be negative.");
    if (npts < 1) return bq::fail(BQ_E_ARG, "The grid needs at least one point.");
    if (!std::isfinite(k_lo) || !std::isfinite(k_hi) || k_lo > k_hi)
        return bq::fail(BQ_E_ARG, "The grid bounds must be finite with k_lo <= k_hi.");
    if (m == 0) return 0;
    if (!records || !T) return bq::fail(BQ_E_ARG, "A required array is null.");
    struct Slice {
        bq::fits::SviParams p;
        double T;
    };
    std::vector<Slice> slices;
    const auto* in = static_cast<const unsigned char*>(records);
    for (int32_t i = 0; i < m; ++i) {
        bq_svi_record r;
        std::memcpy(&r, in + static_cast<size_t>(i) * sizeof r, sizeof r);
        const bq::fits::SviParams p{r.a, r.b, r.rho, r.m, r.s};
        // Dropped before the sort, because a NaN expiry would break its ordering and NaN
        // parameters would make the comparisons below false, hiding a violation between the slices
        // on either side.
        if (r.status < 0 || !std::isfinite(T[i]) || T[i] <= 0.0 || !std::isfinite(p.a) || !std::isfinite(p.b) ||
            !std::isfinite(p.rho) || !std::isfinite(p.m) || !std::isfinite(p.s))
            continue;
        slices.push_back({p, T[i]});
    }
    std::stable_sort(slices.begin(), slices.end(), [](const Slice& a, const Slice& b) { return a.T < b.T; });
    // A later slice whose total variance falls below the previous one's at a
    // grid point is one violation (adjacent pairs suffice: any inversion
    // between two slices shows up between some adjacent pair).
    int64_t count = 0;
    for (size_t j = 1; j < slices.size(); ++j) {
        // Slices of equal expiry have no calendar order, so such a pair is not compared.
        if (!(slices[j].T > slices[j - 1].T)) continue;
        for (int32_t g = 0; g < npts; ++g) {
            // With bounds -1 and 1 and npts = 5, g = 1 gives -0.5. A single point sits at k_lo,
            // which avoids dividing by zero.
            const double x = npts == 1 ? k_lo : k_lo + (k_hi - k_lo) * g / (npts - 1);
            const double early = bq::fits::sviTotalVariance(slices[j - 1].p, x);
            const double late = bq::fits::sviTotalVariance(slices[j].p, x);
            // The allowance absorbs rounding: 1e-12 for early = 0.04, growing in proportion once
            // early exceeds 1.
            if (late < early - 1e-12 * std::max(1.0, std::fabs(early))) ++count;
        }
    }
    return count;
}

}  // extern "C"
