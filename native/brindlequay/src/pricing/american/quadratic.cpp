// The quadratic approximation of an American put (quadratic.h).
#include "pricing/american/quadratic.h"

#include "pricing/bsm.h"
#include "pricing/normal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace bq::american {

// One Newton step on the quadratic approximation's smooth-pasting equation for
// the critical price B of a put with vt = sigma sqrt(tau), dt = (r - q) tau,
// eq = e^(-q tau), Ker = K e^(-r tau) and the approximation's exponent lam;
// the step is kept in (0, X].
double quadraticStep(double B, double K, double vt, double dt, double eq, double Ker, double lam, double X) {
    const double d1 = (std::log(B / K) + dt) / vt + 0.5 * vt;
    // The European put at B by its textbook form: only an approximation, which
    // needs none of the care of bsmPrice far from the money.
    const double Nm = 0.5 * std::erfc(d1 * kInvSqrt2);
    const double N2 = 0.5 * std::erfc((d1 - vt) * kInvSqrt2);
    const double pe = Ker * N2 - B * eq * Nm;
    const double em = 1.0 - eq * Nm;
    const double g = B * em + lam * (K - B - pe);
    const double dg = em * (1.0 - lam) + eq * normPdf(d1) / vt;
    double Bn = B - g / dg;
    if (!(Bn > 0.0)) Bn = 0.5 * B;
    return std::min(Bn, X);
}

// Initial boundary: the quadratic-approximation boundary of the put at each node
// (Newton on its smooth-pasting equation), which the iteration then corrects.
// Each node steps from its own start (so the nodes run in the path's lanes,
// simd::quadraticStart, with these operations); B holds the starts on entry.
void quadraticStart(const simd::QuadraticStart& m) {
    if (mapPath == simd::Path::avx512) return simd::avx512::quadraticStart(m);
    if (mapPath == simd::Path::avx2) return simd::avx2::quadraticStart(m);
    const double r = m.r, q = m.q, K = m.K, X = m.X, s2 = m.sigma * m.sigma;
    const double alpha = 2.0 * r / s2, bm1 = 2.0 * (r - q) / s2 - 1.0;
    for (int i = 0; i < m.n; ++i) {
        const double tau = m.tau[i];
        const double er = std::exp(-r * tau), eq = std::exp(-q * tau);
        const double h = 1.0 - er;
        const double lam = 0.5 * (-bm1 - std::sqrt(bm1 * bm1 + 4.0 * alpha / h));
        const double vt = m.sigma * std::sqrt(tau), Ker = K * er, dt = (r - q) * tau;
        double B = m.B[i];
        for (int it = 0; it < 8; ++it) {
            const double Bn = quadraticStep(B, K, vt, dt, eq, Ker, lam, X);
            const bool done = std::fabs(Bn - B) < 1e-9 * B;
            B = Bn;
            if (done) break;
        }
        m.B[i] = B;
    }
}

// The early-exercise premium of the put p at spot s by the quadratic
// approximation, and its critical price (B), NaN where the Newton steps on
// its smooth-pasting equation (as quadraticStart takes them) do not settle.
double quadraticPremium(const Put& p, double s, double* critical, double start) {
    const double r = p.r, q = p.q, K = p.K, T = p.T, s2 = p.sigma * p.sigma;
    const double h = 1.0 - std::exp(-r * T), bm1 = 2.0 * (r - q) / s2 - 1.0;
    if (!(h > 0.0)) return kNaN;
    const double lam = 0.5 * (-bm1 - std::sqrt(bm1 * bm1 + 8.0 * r / (s2 * h)));
    const double vt = p.sigma * std::sqrt(T), eq = std::exp(-q * T), Ker = K * std::exp(-r * T), dt = (r - q) * T;
    const double X = levelOf(p);
    double B = std::min(start > 0.0 ? start : K * lam / (lam - 1.0), X);
    bool settled = false;
    for (int it = 0; it < 30 && !settled; ++it) {
        const double Bn = quadraticStep(B, K, vt, dt, eq, Ker, lam, X);
        settled = std::fabs(Bn - B) < 1e-8 * B;
        B = Bn;
    }
    if (!settled) return kNaN;
    if (critical) *critical = B;
    const double euro = bsmPrice(false, s, K, T, r, q, p.sigma);
    if (!(s > B)) return K - s - euro;
    const double d1 = (std::log(B / K) + dt) / vt + 0.5 * vt;
    const double A = -(B / lam) * (1.0 - eq * 0.5 * std::erfc(d1 * kInvSqrt2));
    return A * std::pow(s / B, lam);
}

}  // namespace bq::american
