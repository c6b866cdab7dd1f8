#include "pricing/american.h"

#include "pricing/bsm.h"
#include "pricing/normal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

namespace bq {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;

struct Rule {
    std::vector<double> x, w;  // Gauss-Legendre on [0, 1]
};

Rule makeRule(int n) {
    Rule r;
    r.x.resize(n);
    r.w.resize(n);
    for (int i = 0; i < n; ++i) {
        double z = std::cos(kPi * (i + 0.75) / (n + 0.5));
        double dp = 0.0;
        for (int it = 0; it < 100; ++it) {
            double p0 = 1.0, p1 = z;
            for (int k = 2; k <= n; ++k) {
                const double p2 = ((2.0 * k - 1.0) * z * p1 - (k - 1.0) * p0) / k;
                p0 = p1;
                p1 = p2;
            }
            if (n == 1) {
                p1 = z;
                p0 = 1.0;
            }
            dp = n * (z * p1 - p0) / (z * z - 1.0);
            const double dz = p1 / dp;
            z -= dz;
            if (std::fabs(dz) < 1e-16) break;
        }
        // Recompute the derivative at the converged node.
        double p0 = 1.0, p1 = z;
        for (int k = 2; k <= n; ++k) {
            const double p2 = ((2.0 * k - 1.0) * z * p1 - (k - 1.0) * p0) / k;
            p0 = p1;
            p1 = p2;
        }
        dp = n * (z * p1 - p0) / (z * z - 1.0);
        r.x[i] = 0.5 * (1.0 - z);
        r.w[i] = 1.0 / ((1.0 - z * z) * dp * dp);  // 2 / (...) halved for [0, 1]
    }
    return r;
}

const Rule& rule(int n) {
    static std::once_flag flags[129];
    static Rule rules[129];
    std::call_once(flags[n], [n] { rules[n] = makeRule(n); });
    return rules[n];
}

// Weighted cosines of the Chebyshev transform on n + 1 extreme points, row k:
// w_i cos(pi i k / n) with the end points halved; built once per n.
const std::vector<double>& cosTable(int n) {
    static std::once_flag flags[129];
    static std::vector<double> tables[129];
    std::call_once(flags[n], [n] {
        std::vector<double>& t = tables[n];
        t.resize(static_cast<size_t>(n + 1) * (n + 1));
        for (int k = 0; k <= n; ++k)
            for (int i = 0; i <= n; ++i) {
                const double w = (i == 0 || i == n) ? 0.5 : 1.0;
                t[static_cast<size_t>(k) * (n + 1) + i] = w * std::cos(kPi * i * k / n);
            }
    });
    return tables[n];
}

struct Params {
    int nodes, iters, quad, price;
};

Params paramsFor(AmericanSetting s) {
    switch (s) {
        case AmericanSetting::fast: return {8, 6, 12, 16};
        case AmericanSetting::accurate: return {16, 12, 24, 32};
        case AmericanSetting::high: return {40, 24, 64, 96};
    }
    return {16, 12, 24, 32};
}

inline void dpm(double s, double ratio, double r, double q, double sigma, double& dp, double& dm) {
    const double v = sigma * std::sqrt(s);
    const double a = std::log(ratio) + (r - q) * s;
    dp = (a + 0.5 * sigma * sigma * s) / v;
    dm = dp - v;
}

// Exercise boundary of a put, H(sqrt u) = ln(B(u) / X)^2 as a Chebyshev series on sqrt(u) in [0, sqrt(T)].
class Boundary {
public:
    Boundary(double K, double T, double r, double q, double sigma, const Params& p)
        : K_(K), T_(T), r_(r), q_(q), sig_(sigma), n_(p.nodes) {
        X_ = (q > r) ? K * r / q : K;
        sqT_ = std::sqrt(T);
        const int n = n_;
        std::vector<double> tau(n + 1), B(n + 1), H(n + 1);
        // Seed from the perpetual boundary.
        const double b = r - q - 0.5 * sigma * sigma;
        const double lam = (-b - std::sqrt(b * b + 2.0 * sigma * sigma * r)) / (sigma * sigma);
        const double binf = K * lam / (lam - 1.0);
        for (int i = 0; i <= n; ++i) {
            const double z = std::cos(kPi * i / n);
            const double st = 0.5 * sqT_ * (1.0 + z);
            tau[i] = st * st;
            double h = ((r - q) * tau[i] - 2.0 * sigma * st) * X_ / std::max(X_ - binf, 1e-12 * X_);
            h = std::min(h, 0.0);
            B[i] = std::min(X_, binf + (X_ - binf) * std::exp(h));
            B[i] = std::max(B[i], 1e-3 * binf);
        }
        B[n] = X_;
        setFrom(B);
        // Quadrature points of every node, fixed across iterations: s = tau - u in
        // [0, t/2] as s = z^2, and u in [0, t/2] as u = z^2. Per point the weights of
        // phi(d-) in N, and of N(d+) and phi(d+) in D.
        struct Pt {
            double u, s, vs, drift, a, bc, bp;
        };
        const Rule& ru = rule(p.quad);
        const size_t per = 2 * ru.x.size();
        std::vector<Pt> pts(static_cast<size_t>(n) * per);
        for (int i = 0; i < n; ++i) {
            const double t = tau[i];
            const double zmax = std::sqrt(0.5 * t);
            for (size_t k = 0; k < ru.x.size(); ++k) {
                const double z = ru.x[k] * zmax, wk = ru.w[k] * zmax;
                for (int half = 0; half < 2; ++half) {
                    Pt& pt = pts[i * per + 2 * k + half];
                    // Weight of f(u) du: half 0 has du = 2z dz and 1/sqrt(s) = 1/z folded in.
                    pt.s = half == 0 ? z * z : t - z * z;
                    pt.u = t - pt.s;
                    pt.vs = sigma * std::sqrt(pt.s);
                    pt.drift = (r - q + 0.5 * sigma * sigma) * pt.s;
                    const double jac = 2.0 * z;
                    const double er = std::exp(r * pt.u), eq = std::exp(q * pt.u);
                    if (half == 0) {
                        pt.a = r * wk * 2.0 * er / sigma;
                        pt.bc = q * wk * eq * 2.0 * z;
                        pt.bp = q * wk * eq * 2.0 / sigma;
                    } else {
                        pt.a = r * wk * jac * er / pt.vs;
                        pt.bc = q * wk * jac * eq;
                        pt.bp = q * wk * jac * eq / pt.vs;
                    }
                }
            }
        }
        for (int it = 0; it < p.iters; ++it) {
            for (int i = 0; i < n; ++i) {
                const double t = tau[i];
                const double Bi = B[i];
                double dp, dm;
                dpm(t, Bi / K, r, q, sigma, dp, dm);
                const double vt = sigma * std::sqrt(t);
                double N = normPdf(dm) / vt;
                double D = normPdf(dp) / vt + normCdf(dp);
                const double lbi = std::log(Bi / X_);
                const Pt* pp = pts.data() + i * per;
                for (size_t k = 0; k < per; ++k) {
                    const Pt& pt = pp[k];
                    // ln(B(tau) / B(u)) = ln(B(tau) / X) + sqrt(H(u)).
                    const double lr = lbi + negLog(pt.u);
                    const double ep = (lr + pt.drift) / pt.vs;
                    const double em = ep - pt.vs;
                    N += pt.a * normPdf(em);
                    D += pt.bc * normCdf(ep) + pt.bp * normPdf(ep);
                }
                double Bn = K * std::exp(-(r - q) * t) * N / D;
                if (!(Bn > 0.0) || !std::isfinite(Bn)) Bn = 0.5 * Bi;
                B[i] = std::min(Bn, X_);
            }
            setFrom(B);
        }
    }

    // -ln(B(u) / X) = sqrt(H(sqrt u)).
    double negLog(double u) const {
        if (u <= 0.0) return 0.0;
        const double z = 2.0 * std::sqrt(u) / sqT_ - 1.0;
        double b1 = 0.0, b2 = 0.0;
        for (int k = n_; k >= 1; --k) {
            const double b0 = 2.0 * z * b1 - b2 + a_[k];
            b2 = b1;
            b1 = b0;
        }
        return std::sqrt(std::max(z * b1 - b2 + 0.5 * a_[0], 0.0));
    }

    double X() const { return X_; }

    // Boundary at time to maturity u in [0, T].
    double eval(double u) const {
        if (u <= 0.0) return X_;
        const double z = 2.0 * std::sqrt(u) / sqT_ - 1.0;
        // Clenshaw
        double b1 = 0.0, b2 = 0.0;
        for (int k = n_; k >= 1; --k) {
            const double b0 = 2.0 * z * b1 - b2 + a_[k];
            b2 = b1;
            b1 = b0;
        }
        const double H = std::max(z * b1 - b2 + 0.5 * a_[0], 0.0);
        return X_ * std::exp(-std::sqrt(H));
    }

private:
    void setFrom(const std::vector<double>& B) {
        const int n = n_;
        std::vector<double> H(n + 1);
        for (int i = 0; i <= n; ++i) {
            const double l = std::log(B[i] / X_);
            H[i] = l * l;
        }
        a_.assign(n + 1, 0.0);
        const std::vector<double>& cs = cosTable(n);
        for (int k = 0; k <= n; ++k) {
            double s = 0.0;
            const double* ck = cs.data() + static_cast<size_t>(k) * (n + 1);
            for (int i = 0; i <= n; ++i) s += ck[i] * H[i];
            a_[k] = 2.0 * s / n;
        }
        a_[n] *= 0.5;
    }

    double K_, T_, r_, q_, sig_;
    int n_;
    double X_ = 0.0, sqT_ = 0.0;
    std::vector<double> a_;
};

struct PutOut {
    double price, delta, gamma, premium, boundary;
};

// Premium, delta and gamma of the premium integral at spot S.
PutOut putFromBoundary(const Boundary& bd, double S, double K, double T, double r, double q, double sigma,
                       const Params& p) {
    PutOut o{};
    o.boundary = bd.eval(T);
    const Rule& ru = rule(p.price);
    const double zmax = std::sqrt(0.5 * T);
    double v = 0.0, dv = 0.0, gv = 0.0;
    auto add = [&](double s, double u, double w) {
        const double Bu = bd.eval(u);
        double dp, dm;
        dpm(s, S / Bu, r, q, sigma, dp, dm);
        const double er = std::exp(-r * s), eq = std::exp(-q * s);
        const double vs = sigma * std::sqrt(s);
        const double pm = normPdf(dm), pp = normPdf(dp);
        v += w * (r * K * er * normCdf(-dm) - q * S * eq * normCdf(-dp));
        dv += w * (-r * K * er * pm / (S * vs) - q * eq * normCdf(-dp) + q * eq * pp / vs);
        gv += w * (r * K * er * pm * (dm / vs + 1.0) / (S * S * vs) + q * eq * pp / (S * vs) -
                   q * eq * dp * pp / (S * vs * vs));
    };
    for (size_t k = 0; k < ru.x.size(); ++k) {
        const double z = ru.x[k] * zmax, wk = ru.w[k] * zmax;
        add(z * z, T - z * z, wk * 2.0 * z);  // s = z^2 in [0, T/2]
        add(T - z * z, z * z, wk * 2.0 * z);  // u = z^2 in [0, T/2]
    }
    o.premium = v;
    o.delta = dv;
    o.gamma = gv;
    return o;
}

void euroGreeks(bool call, double S, double K, double T, double r, double q, double sigma, double& price,
                double& delta, double& gamma) {
    const double sT = sigma * std::sqrt(T);
    const double d1 = (std::log(S / K) + (r - q) * T) / sT + 0.5 * sT;
    const double eq = std::exp(-q * T);
    price = bsmPrice(call, S, K, T, r, q, sigma);
    delta = call ? eq * normCdf(d1) : -eq * normCdf(-d1);
    gamma = eq * normPdf(d1) / (S * sT);
}

AmericanResult nanResult() { return {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN}; }

// A put; the caller has checked the inputs. With bd the boundary of (K, T, r, q,
// sigma) is taken as given, else it is solved here.
AmericanResult americanPut(double S, double K, double T, double r, double q, double sigma, AmericanSetting setting,
                           const Boundary* given = nullptr) {
    AmericanResult res{};
    euroGreeks(false, S, K, T, r, q, sigma, res.euro, res.euroDelta, res.euroGamma);
    if (r <= 0.0) {
        if (q < r) return nanResult();  // two exercise boundaries
        res.price = res.euro;
        res.delta = res.euroDelta;
        res.gamma = res.euroGamma;
        res.premium = 0.0;
        res.boundary = kNaN;
        return res;
    }
    const Params p = paramsFor(setting);
    std::optional<Boundary> own;
    if (!given) own.emplace(K, T, r, q, sigma, p);
    const Boundary& bd = given ? *given : *own;
    const double bT = bd.eval(T);
    res.boundary = bT;
    if (S <= bT) {
        res.price = K - S;
        res.delta = -1.0;
        res.gamma = 0.0;
        res.premium = res.price - res.euro;
        return res;
    }
    const PutOut o = putFromBoundary(bd, S, K, T, r, q, sigma, p);
    res.premium = o.premium;
    res.price = std::max(res.euro + o.premium, K - S);
    res.delta = res.euroDelta + o.delta;
    res.gamma = res.euroGamma + o.gamma;
    return res;
}

bool validRow(double S, double K, double T, double r, double q, double sigma) {
    return std::isfinite(S) && std::isfinite(K) && std::isfinite(T) && std::isfinite(r) && std::isfinite(q) &&
           std::isfinite(sigma) && S > 0.0 && K > 0.0 && T > 0.0 && sigma > 0.0;
}

}  // namespace

namespace {

// A call from the put of the symmetric row: C(S, K, r, q) = P(K, S, q, r).
AmericanResult callFromPut(const AmericanResult& p, double S, double K) {
    AmericanResult c{};
    c.price = p.price;
    c.premium = p.premium;
    c.euro = p.euro;
    c.delta = (p.price - K * p.delta) / S;
    c.gamma = p.gamma * K * K / (S * S);
    c.euroDelta = (p.euro - K * p.euroDelta) / S;
    c.euroGamma = p.euroGamma * K * K / (S * S);
    c.boundary = std::isfinite(p.boundary) ? K * S / p.boundary : kNaN;
    return c;
}

}  // namespace

AmericanResult americanRow(bool call, double S, double K, double T, double r, double q, double sigma,
                           AmericanSetting setting) {
    if (!validRow(S, K, T, r, q, sigma)) return nanResult();
    if (!call) return americanPut(S, K, T, r, q, sigma, setting);
    return callFromPut(americanPut(K, S, T, q, r, sigma, setting), S, K);
}

void americanRowSpots(bool call, double S, double K, double T, double r, double q, double sigma,
                      AmericanSetting setting, const double* spots, int count, AmericanResult* out) {
    const bool solve = validRow(S, K, T, r, q, sigma) && (call ? q : r) > 0.0;
    const Params p = paramsFor(setting);
    // The put's boundary does not depend on its spot. A call is the put of strike
    // S and spot K; at spot s it is, by homogeneity, c P(K / c, S) with c = s / S,
    // so one boundary of strike S serves every spot.
    std::optional<Boundary> bd;
    if (solve) bd.emplace(call ? S : K, T, call ? q : r, call ? r : q, sigma, p);
    for (int j = 0; j < count; ++j) {
        const double s = spots[j];
        if (!solve || !validRow(s, K, T, r, q, sigma)) {
            out[j] = americanRow(call, s, K, T, r, q, sigma, setting);
            continue;
        }
        if (!call) {
            out[j] = americanPut(s, K, T, r, q, sigma, setting, &*bd);
            continue;
        }
        const double c = s / S;
        AmericanResult pr = americanPut(K / c, S, T, q, r, sigma, setting, &*bd);
        pr.price *= c;
        pr.premium *= c;
        pr.euro *= c;
        pr.gamma /= c;
        pr.euroGamma /= c;
        pr.boundary *= c;
        out[j] = callFromPut(pr, s, K);
    }
}

double americanImpliedVol(bool call, double price, double S, double K, double T, double r, double q,
                          AmericanSetting setting, double* vega) {
    if (vega) *vega = kNaN;
    if (!validRow(S, K, T, r, q, 1.0) || !std::isfinite(price)) return kNaN;
    const double intrinsic = call ? std::max(S - K, 0.0) : std::max(K - S, 0.0);
    const double upper = call ? S : K;
    if (!(price > intrinsic) || !(price < upper)) return kNaN;
    auto f = [&](double s) { return americanRow(call, S, K, T, r, q, s, setting).price - price; };
    // Start from the European volatility of the same price (an upper estimate).
    double s0 = bsmImpliedVol(call, price, S, K, T, r, q);
    if (!std::isfinite(s0)) s0 = 0.3;
    s0 = std::clamp(s0, 1e-4, 10.0);
    double f0 = f(s0);
    if (!std::isfinite(f0)) return kNaN;
    // Bracket.
    double lo, hi, flo, fhi;
    double s1 = s0 - f0 / std::max(bsmVega(S, K, T, r, q, s0), 1e-300);
    if (!(s1 > 0.0) || !std::isfinite(s1)) s1 = f0 > 0.0 ? 0.5 * s0 : 2.0 * s0;
    s1 = std::clamp(s1, 1e-6, 20.0);
    double f1 = f(s1);
    if (!std::isfinite(f1)) return kNaN;
    if (f0 > 0.0) {
        hi = s0;
        fhi = f0;
        lo = s1;
        flo = f1;
    } else {
        lo = s0;
        flo = f0;
        hi = s1;
        fhi = f1;
    }
    for (int k = 0; k < 60 && flo > 0.0; ++k) {
        hi = lo;
        fhi = flo;
        lo *= 0.5;
        if (lo < 1e-8) return kNaN;
        flo = f(lo);
    }
    for (int k = 0; k < 60 && fhi < 0.0; ++k) {
        lo = hi;
        flo = fhi;
        hi *= 2.0;
        if (hi > 100.0) return kNaN;
        fhi = f(hi);
    }
    if (flo == 0.0) return lo;
    if (fhi == 0.0) return hi;
    // Brent's method between lo (f < 0) and hi (f > 0), starting from the secant.
    double a = lo, fa = flo, b = hi, fb = fhi, c = a, fc = fa, d = b - a, e = d;
    for (int it = 0; it < 100; ++it) {
        if ((fb > 0.0) == (fc > 0.0)) {
            c = a;
            fc = fa;
            d = e = b - a;
        }
        if (std::fabs(fc) < std::fabs(fb)) {
            a = b;
            b = c;
            c = a;
            fa = fb;
            fb = fc;
            fc = fa;
        }
        const double tol = 2.0 * 2.2e-16 * std::fabs(b) + 1e-15;
        const double m = 0.5 * (c - b);
        if (std::fabs(m) <= tol || fb == 0.0) break;
        if (std::fabs(e) >= tol && std::fabs(fa) > std::fabs(fb)) {
            double pp, qq, rr;
            const double s = fb / fa;
            if (a == c) {
                pp = 2.0 * m * s;
                qq = 1.0 - s;
            } else {
                qq = fa / fc;
                rr = fb / fc;
                pp = s * (2.0 * m * qq * (qq - rr) - (b - a) * (rr - 1.0));
                qq = (qq - 1.0) * (rr - 1.0) * (s - 1.0);
            }
            if (pp > 0.0) qq = -qq;
            pp = std::fabs(pp);
            if (2.0 * pp < std::min(3.0 * m * qq - std::fabs(tol * qq), std::fabs(e * qq))) {
                e = d;
                d = pp / qq;
            } else {
                d = m;
                e = d;
            }
        } else {
            d = m;
            e = d;
        }
        a = b;
        fa = fb;
        b += std::fabs(d) > tol ? d : (m > 0.0 ? tol : -tol);
        fb = f(b);
        if (!std::isfinite(fb)) return kNaN;
    }
    if (vega) {
        const double h = 1e-4 * b;
        *vega = (f(b + h) - f(b - h)) / (2.0 * h);
    }
    return b;
}

}  // namespace bq
