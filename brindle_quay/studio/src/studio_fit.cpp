/*
 * Fits an SSVI surface to quoted slices by alternating two searches. fitSsvi first lets nelderMead
 * move the three shared parameters with the θ held still, then searches each slice's θ with the
 * parameters held still, and does both twice. Both searches minimise the same sliceError. The
 * search coordinates are unbounded; rhoOf, etaOf and gamOf turn them into permitted parameters,
 * and monotonePass puts the θ back in order after each round.
 */
#include "studio_fit.h"
#include "studio_numbers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace bq::studio {

namespace {

// The squashing function, its argument limited to ±30: beyond about ±37 the
// double result is exactly 0 or 1, which would put rho, eta and gamma on the
// bounds the transforms promise to stay strictly inside. s(±30) is 1e-13 away.
double sigmoid(double u) {
    // A NaN skips the clamp and carries on into the error, where it ranks last.
    if (!std::isnan(u)) u = std::clamp(u, -30.0, 30.0);
    return 1 / (1 + std::exp(-u));
}

// The smaller of two values; not a number when either is.
double minOrNaN(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
    return std::min(a, b);
}

double surfaceError(const std::vector<Slice>& slices, double rho, double eta, double gamma,
                    const std::vector<double>& thetas) {
    double sum = 0;
    for (std::size_t i = 0; i < slices.size(); ++i) sum += sliceError(slices[i], rho, eta, gamma, thetas[i]);
    return sum;
}

}  // namespace

double rhoOf(double x0) { return 0.999 * (2 * sigmoid(x0) - 1); }
// The ceiling on eta depends on rho, so rho has to be computed first; eta·(1 + |rho|) is then
// 2·s(x1), below 2 for any rho.
double etaOf(double x1, double rho) { return 2 / (1 + std::abs(rho)) * sigmoid(x1); }
double gamOf(double x2) { return 0.01 + 0.49 * sigmoid(x2); }

// Compares volatilities, not variances: w = 0.01 at T = 0.25 is a volatility of 0.2, and against a
// quote of 0.21 it adds 0.0001 times the weight. Entries of k or iv beyond the shorter list are
// ignored.
double sliceError(const Slice& slice, double rho, double eta, double gamma, double theta) {
    const double phi = ssviPhi(eta, gamma, theta);
    const std::vector<double>& weight = slice.weights();
    const std::size_t n = std::min(slice.k.size(), slice.iv.size());
    double error = 0;
    for (std::size_t j = 0; j < n; ++j) {
        double w = ssviW(rho, phi, theta, slice.k[j]);
        // The lower limit keeps the square root from a negative or zero variance, while a NaN is
        // kept so that the candidate is not mistaken for a good one.
        if (!std::isnan(w)) w = std::max(w, 1e-14);
        const double d = std::sqrt(w / slice.T) - slice.iv[j];
        error += weight[j] * d * d;
    }
    return error;
}

// Compares with the predecessor after its own raise: 0.04, 0.039, 0.04 becomes 0.04, 0.040004,
// 0.040008. The value after a NaN is left alone too, since the comparison is then false.
void monotonePass(std::vector<double>& thetas) {
    for (std::size_t i = 1; i < thetas.size(); ++i) {
        const double floor = thetas[i - 1] * 1.0001;
        if (thetas[i] < floor) thetas[i] = floor;
    }
}

std::vector<double> nelderMead(const std::function<double(const std::vector<double>&)>& f,
                               const std::vector<double>& x0, const std::vector<double>& step) {
    const std::size_t n = x0.size();
    struct Vertex {
        std::vector<double> x;
        double f;
    };
    std::vector<Vertex> v;
    v.reserve(n + 1);
    v.push_back({x0, f(x0)});
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<double> x = x0;
        x[i] += i < step.size() ? step[i] : 0;
        // f has to run before x is moved into the vertex, which leaves x empty.
        const double fx = f(x);
        v.push_back({std::move(x), fx});
    }
    // With centre 2 and worst 3, t = −1 reflects to 1, −2 expands to 0, and 0.5 and −0.5 contract
    // to 2.5 and 1.5.
    auto along = [n](const std::vector<double>& c, const std::vector<double>& worst, double t) {
        // c + t·(worst − c)
        std::vector<double> p(n);
        for (std::size_t i = 0; i < n; ++i) p[i] = c[i] + t * (worst[i] - c[i]);
        return p;
    };
    std::vector<double> c(n);
    for (int iteration = 0; iteration < 400; ++iteration) {
        std::stable_sort(v.begin(), v.end(), [](const Vertex& a, const Vertex& b) { return lessNaNLast(a.f, b.f); });
        Vertex& best = v.front();
        Vertex& worst = v.back();
        const double fb = best.f, fw = worst.f;
        if (std::abs(fw - fb) <= (std::abs(fb) + 1e-30) * 1e-12) break;
        std::fill(c.begin(), c.end(), 0.0);
        // The centre is the mean of the n better vertices; the worst, last after the sort, is left
        // out.
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t i = 0; i < n; ++i) c[i] += v[j].x[i];
        for (double& ci : c) ci /= static_cast<double>(n);
        std::vector<double> r = along(c, worst.x, -1);
        const double fr = f(r);
        if (fr < fb) {
            std::vector<double> e = along(c, worst.x, -2);
            const double fe = f(e);
            if (fe < fr) worst = {std::move(e), fe};
            else worst = {std::move(r), fr};
        } else if (n >= 1 && fr < v[n - 1].f) {
            worst = {std::move(r), fr};
        } else {
            // A reflection no better than the worst vertex contracts on the worst vertex's side,
            // otherwise on the reflected side. A NaN fails both comparisons above and ends up
            // here, and minOrNaN then forces the shrink.
            const bool inside = std::isnan(fr) || fr >= fw;
            std::vector<double> p = along(c, worst.x, inside ? 0.5 : -0.5);
            const double fp = f(p);
            if (fp < minOrNaN(fr, fw)) {
                worst = {std::move(p), fp};
            } else {
                for (std::size_t j = 1; j <= n; ++j) {
                    for (std::size_t i = 0; i < n; ++i) v[j].x[i] = v[0].x[i] + 0.5 * (v[j].x[i] - v[0].x[i]);
                    v[j].f = f(v[j].x);
                }
            }
        }
    }
    // The last iteration may have replaced or shrunk vertices after the sort, so the best one is
    // looked up again.
    std::size_t at = 0;
    for (std::size_t j = 1; j < v.size(); ++j)
        if (lessNaNLast(v[j].f, v[at].f)) at = j;
    return v[at].x;
}

Ssvi fitSsvi(const std::vector<Slice>& slices) {
    std::vector<double> ts, thetas;
    ts.reserve(slices.size());
    thetas.reserve(slices.size());
    for (const Slice& s : slices) {
        ts.push_back(s.T);
        thetas.push_back(s.atmW());
    }
    monotonePass(thetas);

    // These coordinates stand for rho ≈ −0.46, eta ≈ 0.85 and gamma = 0.255.
    std::vector<double> x = {-1.0, 0.5, 0.0};
    // thetas is captured by reference, so the second round's search sees the θ refined in the
    // first.
    auto objective = [&](const std::vector<double>& u) {
        const double rho = rhoOf(u[0]);
        return surfaceError(slices, rho, etaOf(u[1], rho), gamOf(u[2]), thetas);
    };
    constexpr double kGolden = 0.6180339887498949;
    for (int pass = 0; pass < 2; ++pass) {
        x = nelderMead(objective, x, {0.5, 0.5, 0.5});
        const double rho = rhoOf(x[0]), eta = etaOf(x[1], rho), gamma = gamOf(x[2]);
        for (std::size_t i = 0; i < slices.size(); ++i) {
            // The bracket comes from the slice's own quotes, not the current θ.
            const double a = slices[i].atmW();
            // The search runs in log θ, from 0.8 to 1.25 times the slice's own value. Sixty steps,
            // each keeping 0.618 of the interval, narrow its width of 0.446 to about 1e-13.
            double lo = std::log(a / 1.25), hi = std::log(a * 1.25);
            for (int it = 0; it < 60; ++it) {
                const double g = (hi - lo) * kGolden;
                const double x1 = hi - g, x2 = lo + g;
                if (sliceError(slices[i], rho, eta, gamma, std::exp(x1)) <
                    sliceError(slices[i], rho, eta, gamma, std::exp(x2)))
                    hi = x2;
                else
                    lo = x1;
            }
            thetas[i] = std::exp((lo + hi) / 2);
        }
        // The slices were searched independently, so their θ may be out of order until this runs.
        monotonePass(thetas);
    }
    const double rho = rhoOf(x[0]);
    return Ssvi{.rho = rho, .eta = etaOf(x[1], rho), .gamma = gamOf(x[2]), .ts = std::move(ts), .thetas = std::move(thetas)};
}

}  // namespace bq::studio
