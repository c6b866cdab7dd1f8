#include "pricing/bsm.h"

#include "pricing/black_kernel.h"
#include "pricing/portable_log.h"
#include "pricing/normal.h"

#include <cmath>
#include <limits>

namespace bq {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kEps = std::numeric_limits<double>::epsilon();
}  // namespace

double normInv(double p) {
    if (!(p > 0.0 && p < 1.0)) {
        if (p == 0.0) return -std::numeric_limits<double>::infinity();
        if (p == 1.0) return std::numeric_limits<double>::infinity();
        return kNaN;
    }
    const bool upper = p > 0.5;
    const double pp = upper ? 1.0 - p : p;
    const double t = std::sqrt(-2.0 * std::log(pp));
    double x = -(t - (2.515517 + t * (0.802853 + t * 0.010328)) /
                         (1.0 + t * (1.432788 + t * (0.189269 + t * 0.001308))));
    // Halley on N(x) - pp in the lower tail, where N keeps relative precision.
    for (int i = 0; i < 2; ++i) {
        const double e = normCdf(x) - pp;
        const double u = e / normPdf(x);
        x -= u / (1.0 + 0.5 * x * u);
    }
    return upper ? -x : x;
}

double bsmPrice(bool call, double S, double K, double T, double r, double q, double sigma) {
    // Out-of-the-money part through the normalised price, which keeps its
    // relative precision far in the tails; the discounted intrinsic value on top.
    const double F = S * black::portableExp((r - q) * T);
    const double D = black::portableExp(-r * T);
    const double x = black::portableLog(F / K);
    const double otm = D * std::sqrt(F * K) * normalisedBlack(-std::fabs(x), sigma * std::sqrt(T));
    if (call) return x > 0.0 ? otm + D * (F - K) : otm;
    return x < 0.0 ? otm + D * (K - F) : otm;
}

double bsmVega(double S, double K, double T, double r, double q, double sigma) {
    const double sqT = std::sqrt(T);
    const double sT = sigma * sqT;
    const double d1 = (std::log(S / K) + (r - q) * T) / sT + 0.5 * sT;
    return S * std::exp(-q * T) * normPdf(d1) * sqT;
}

namespace {

// 1 - z R(z), R the Mills ratio N(-z) / phi(z), without cancellation for large z.
double millsComplement(double z) {
    // Below 4.5 the direct form loses at most log10(z^2) < 1.3 digits.
    if (z < 4.5) {
        const double R = 0.5 * std::erfc(z * kInvSqrt2) / normPdf(z);
        return 1.0 - z * R;
    }
    // c = 1 / (z + 2 / (z + 3 / (z + ...))) by the modified Lentz method; then 1 - zR = c / (z + c).
    const double tiny = 1e-300;
    double f = tiny, C = f, Dd = 0.0;
    for (int k = 1; k < 500; ++k) {
        const double a = k == 1 ? 1.0 : static_cast<double>(k);
        Dd = z + a * Dd;
        if (Dd == 0.0) Dd = tiny;
        C = z + a / C;
        if (C == 0.0) C = tiny;
        Dd = 1.0 / Dd;
        const double delta = C * Dd;
        f *= delta;
        if (std::fabs(delta - 1.0) < 1e-16) break;
    }
    return f / (z + f);
}

// The quadrature form for the rows the Taylor series of black_kernel.h leaves:
// b = E * integral over [z1, z1 + s] of (1 - z R(z)), E = b'(s), z1 = -h - t.
double normalisedBlackQuadrature(double x, double s) {
    const double h = x / s, t = 0.5 * s;
    const double z1 = -h - t;
    static constexpr double gx[8] = {0.0198550717512319, 0.1016667612931866, 0.2372337950418355,
                                     0.4082826787521751, 0.5917173212478249, 0.7627662049581645,
                                     0.8983332387068134, 0.9801449282487681};
    static constexpr double gw[8] = {0.0506142681451881, 0.1111905172266872, 0.1568533229389436,
                                     0.1813418916891810, 0.1813418916891810, 0.1568533229389436,
                                     0.1111905172266872, 0.0506142681451881};
    double sum = 0.0;
    for (int i = 0; i < 8; ++i) sum += gw[i] * millsComplement(z1 + s * gx[i]);
    return kInvSqrt2Pi * std::exp(-0.5 * (h * h + t * t)) * sum * s;
}

}  // namespace

double normalisedBlack(double x, double s) {
    if (!(s > 0.0)) return s == 0.0 ? 0.0 : std::numeric_limits<double>::quiet_NaN();
    const black::BlackValue<double, bool> v = black::blackValue<double, bool>(x, s);
    return v.hard ? normalisedBlackQuadrature(x, s) : v.b;
}

namespace {

// Derivatives of the normalised Black price in s, divided by b'(s).
struct BlackAt {
    double b, db, r2, r3;  // b, b', b''/b', b'''/b'
};

BlackAt blackAt(double x, double s) {
    BlackAt o;
    o.b = normalisedBlack(x, s);
    const double h = x / s, t = 0.5 * s;
    o.db = kInvSqrt2Pi * std::exp(-0.5 * (h * h + t * t));
    const double a = x * x / (s * s * s) - 0.25 * s;
    o.r2 = a;
    o.r3 = a * a - 3.0 * x * x / (s * s * s * s) - 0.25;
    return o;
}

}  // namespace

namespace {

// The safeguarded solver for the rows the kernel's iteration flags (far in the
// cancelling region, or slow to settle): more starts and up to 40 steps.
double normalisedImpliedSGuarded(double x, double beta) {
    if (!(x <= 0.0) || !(beta > 0.0)) return kNaN;
    const double bmax = std::exp(0.5 * x);
    if (!(beta < bmax)) return kNaN;
    const double ax = -x;
    const double sc = std::sqrt(2.0 * ax);
    const double bc = normalisedBlack(x, sc);
    double s;
    const bool lower = beta < bc;
    if (lower) {
        // Tail asymptote b ~ phi-factor * s^3 / x^2, solved by a few fixed-point steps.
        if (ax == 0.0) {
            s = 2.0 * normInv(0.5 * (1.0 + beta));
        } else {
            const double lb = std::log(beta);
            s = ax / std::sqrt(std::fmax(-2.0 * lb, 1e-300));
            for (int i = 0; i < 4; ++i) {
                const double rhs = 3.0 * std::log(s) - 2.0 * std::log(ax) - 0.9189385332046728 - lb - s * s / 8.0;
                if (!(rhs > 0.0)) break;
                const double sn = ax / std::sqrt(2.0 * rhs);
                if (!(sn > 0.0 && sn < sc)) break;
                s = sn;
            }
            if (!(s > 0.0 && s <= sc)) s = sc;
            // Near the money the tail asymptote is poor: also try the at-the-money inverse
            // b(0, s) = 2 N(s/2) - 1 with the price's time value, and keep the closer start.
            const double sa = std::min(2.0 * normInv(0.5 * (1.0 + beta * std::exp(-0.5 * x))), sc);
            if (sa > 0.0 && std::isfinite(sa)) {
                const double ea = std::fabs(std::log(normalisedBlack(x, sa) / beta));
                const double et = std::fabs(std::log(normalisedBlack(x, s) / beta));
                if (!(et <= ea)) s = sa;
            }
        }
    } else {
        // Upper branch: bmax - b ~ (e^(x/2) + e^(-x/2)) N(-s/2), exact at x = 0.
        const double g = (bmax - beta) / (bmax + 1.0 / bmax);
        s = -2.0 * normInv(g);
        if (!(s >= sc) || !std::isfinite(s)) s = sc;
    }
    // Householder steps of order 4: on ln b in the lower branch, on b above.
    for (int it = 0; it < 40; ++it) {
        const BlackAt v = blackAt(x, s);
        double nu, h2, h3;
        if (lower) {
            if (!(v.b > 0.0)) {
                s *= 1.5;
                continue;
            }
            const double f = std::log(v.b) - std::log(beta);
            const double g1 = v.db / v.b;  // f'
            const double f2 = g1 * (v.r2 - g1);
            const double f3 = g1 * (v.r3 - 3.0 * v.r2 * g1 + 2.0 * g1 * g1);
            nu = -f / g1;
            h2 = f2 / g1;
            h3 = f3 / g1;
        } else {
            nu = -(v.b - beta) / v.db;
            h2 = v.r2;
            h3 = v.r3;
        }
        const double den = 1.0 + h2 * nu + h3 * nu * nu / 6.0;
        double ds = nu * (1.0 + 0.5 * h2 * nu) / den;
        if (!std::isfinite(ds) || den <= 0.0) ds = nu;
        double sn = s + ds;
        if (!(sn > 0.0)) sn = 0.5 * s;
        if (!std::isfinite(sn)) return kNaN;
        // Order-4 steps: once a step is below 1e-7 relative, the error after it is far
        // below the double precision of s, so no confirming step is needed.
        const bool done = std::fabs(sn - s) <= 1e-7 * sn;
        s = sn;
        if (done) break;
    }
    return s;
}

}  // namespace

double normalisedImpliedS(double x, double beta) {
    const black::ImpliedS<double, bool> r = black::impliedS<double, bool>(x, beta);
    return r.hard ? normalisedImpliedSGuarded(x, beta) : r.s;
}

double bsmImpliedVol(bool call, double price, double S, double K, double T, double r, double q, double* vega) {
    if (vega) *vega = kNaN;
    if (!(S > 0.0) || !(K > 0.0) || !(T > 0.0) || !std::isfinite(S) || !std::isfinite(K) || !std::isfinite(T) ||
        !std::isfinite(r) || !std::isfinite(q) || !std::isfinite(price))
        return kNaN;
    const double F = S * black::portableExp((r - q) * T);
    const double D = black::portableExp(-r * T);
    const double x = black::portableLog(F / K);
    // Remove the discounted intrinsic value and solve for the out-of-the-money option.
    double otm = price / D;
    if (call && x > 0.0) otm -= F - K;
    if (!call && x < 0.0) otm -= K - F;
    const double beta = otm / std::sqrt(F * K);
    const double s = normalisedImpliedS(-std::fabs(x), beta);
    if (!std::isfinite(s)) return kNaN;
    const double sigma = s / std::sqrt(T);
    if (vega) *vega = bsmVega(S, K, T, r, q, sigma);
    return sigma;
}

}  // namespace bq
