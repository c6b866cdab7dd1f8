#include "fits/svi.h"

#include "fits/simplex.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace bq::fits {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kRhoMax = 0.999;
constexpr double kLogSMin = -9.2;  // s >= 1e-4
constexpr double kLogSMax = 1.6;   // s <= 5
// Lee's moment bound on the wings of total variance: b (1 + |rho|) <= 2.
constexpr double kWingSlopeMax = 2.0;
constexpr double kGTolerance = -1e-6;

struct Point {
    double k, w, wt, iv;
    double user;   // the caller's weight
    double price;  // the out-of-the-money price of the quote (otmPrice), set by the SSVI fit
    double ek;     // exp(k), set by the SSVI fit
};

double sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }
double logit(double p) { return std::log(p / (1.0 - p)); }

std::vector<Point> usablePoints(const double* k, const double* iv, const double* weights, int64_t n, double T) {
    std::vector<Point> pts;
    pts.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        const double wt = weights ? weights[i] : 1.0;
        if (!std::isfinite(k[i]) || !std::isfinite(iv[i]) || iv[i] <= 0.0 || !std::isfinite(wt) || wt <= 0.0)
            continue;
        pts.push_back({k[i], iv[i] * iv[i] * T, wt, iv[i], wt, 0.0, 0.0});
    }
    return pts;
}

// The out-of-the-money Black price per unit of forward, undiscounted, at
// log-moneyness k and total deviation v = sigma sqrt(T): the put below the
// forward, the call from it up. 0 for v = 0.
// ek is exp(k), which the SSVI fit computes once per quote.
double otmPrice(double k, double ek, double v) {
    if (!(v > 0.0)) return 0.0;
    constexpr double kInvSqrt2 = 0.70710678118654752440;
    const double d1 = -k / v + 0.5 * v, d2 = d1 - v;
    if (k >= 0.0) return 0.5 * std::erfc(-d1 * kInvSqrt2) - ek * 0.5 * std::erfc(-d2 * kInvSqrt2);
    return ek * 0.5 * std::erfc(d2 * kInvSqrt2) - 0.5 * std::erfc(d1 * kInvSqrt2);
}
double otmPrice(double k, double v) { return otmPrice(k, std::exp(k), v); }

// dP/dv of otmPrice, the normal density at d1 (the vega per unit of forward
// over sqrt(T)).
double vegaDensity(double k, double v) {
    if (!(v > 0.0)) return 0.0;
    const double d1 = -k / v + 0.5 * v;
    return 0.39894228040143267794 * std::exp(-0.5 * d1 * d1);
}

// The weight of a quote's squared volatility error: the squared mean vega
// density between the fitted deviation vf and the quoted vq, (P(vf) -
// P(vq)) / (vf - vq) squared, so that weight times squared error is the
// squared price error (the tangent vega where the two agree). Near the money
// that is the vega weighting of a volatility error; a far quote whose premium
// is a tick or two counts by that premium rather than by its volatility, which
// such a premium leaves undetermined.
double quoteWeight(double k, double vf, double vq) {
    const double d = vf - vq;
    double g;
    if (std::fabs(d) <= 1e-7 * std::max(vf, vq)) g = vegaDensity(k, 0.5 * (vf + vq));
    else g = (otmPrice(k, vf) - otmPrice(k, vq)) / d;
    return g * g;
}

// The root-mean-square error of fitted volatilities (one per point) with
// each point weighted by the caller's weight times omega; the error under
// the caller's weights alone when every omega is 0 (all quotes so far out
// that no vega is left).
double weightedRmse(const std::vector<Point>& pts, const std::vector<double>& omega,
                    const std::vector<double>& fitted) {
    double sq = 0.0, den = 0.0, sq0 = 0.0, den0 = 0.0;
    for (size_t i = 0; i < pts.size(); ++i) {
        const double d = fitted[i] - pts[i].iv;
        sq += pts[i].user * omega[i] * d * d;
        den += pts[i].user * omega[i];
        sq0 += pts[i].user * d * d;
        den0 += pts[i].user;
    }
    return den > 0.0 ? std::sqrt(sq / den) : std::sqrt(sq0 / den0);
}

// The check grid for g: the quotes' range widened by half of it on each side,
// and never narrower than [-1, 1].
void gridRange(const std::vector<Point>& pts, double& lo, double& hi) {
    double kmin = pts.front().k, kmax = kmin;
    for (const Point& p : pts) {
        kmin = std::min(kmin, p.k);
        kmax = std::max(kmax, p.k);
    }
    const double span = kmax - kmin;
    lo = std::min(kmin - 0.5 * span, -1.0);
    hi = std::max(kmax + 0.5 * span, 1.0);
}

double minGOnGrid(const SviParams& p, double lo, double hi, int npts) {
    double g = HUGE_VAL;
    for (int j = 0; j < npts; ++j) {
        const double x = lo + (hi - lo) * j / (npts - 1);
        const double v = sviDurrlemanG(p, x);
        if (!std::isfinite(v)) return -HUGE_VAL;
        g = std::min(g, v);
    }
    return g;
}

double sse(const SviParams& p, const std::vector<Point>& pts) {
    double s = 0.0;
    for (const Point& q : pts) {
        const double d = sviTotalVariance(p, q.k) - q.w;
        s += q.wt * d * d;
    }
    return s;
}

// Solves the n x n system a x = y (row-major, n <= 6) by elimination with
// partial pivoting; false when it is singular.
bool solveDense(int n, double* a, double* y, double* x) {
    for (int c = 0; c < n; ++c) {
        int piv = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(a[r * n + c]) > std::fabs(a[piv * n + c])) piv = r;
        if (!(std::fabs(a[piv * n + c]) > 1e-300)) return false;
        if (piv != c) {
            for (int j = 0; j < n; ++j) std::swap(a[c * n + j], a[piv * n + j]);
            std::swap(y[c], y[piv]);
        }
        for (int r = c + 1; r < n; ++r) {
            const double f = a[r * n + c] / a[c * n + c];
            if (f == 0.0) continue;
            for (int j = c; j < n; ++j) a[r * n + j] -= f * a[c * n + j];
            y[r] -= f * y[c];
        }
    }
    for (int c = n - 1; c >= 0; --c) {
        double s = y[c];
        for (int j = c + 1; j < n; ++j) s -= a[c * n + j] * x[j];
        x[c] = s / a[c * n + c];
        if (!std::isfinite(x[c])) return false;
    }
    return true;
}

// One linear constraint g . x <= h of the inner problem.
struct Row {
    double g[3];
    double h;
    double at(const double x[3]) const { return g[0] * x[0] + g[1] * x[1] + g[2] * x[2]; }
};

// Minimises 1/2 x'Hx - q'x subject to rows (g . x <= h) by the primal
// active-set method, from x (feasible) on entry. H is positive definite.
// Returns false when the iteration budget ran out (x is then still feasible).
bool activeSetQp(const double H[3][3], const double q[3], const std::vector<Row>& rows, double x[3]) {
    int work[3];
    int nw = 0;
    for (int iter = 0; iter < 100; ++iter) {
        // The minimiser on the face of the working set, with its multipliers.
        const int n = 3 + nw;
        double K[36] = {}, y[6] = {}, z[6] = {};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) K[i * n + j] = H[i][j];
            y[i] = q[i];
        }
        for (int a = 0; a < nw; ++a) {
            const Row& r = rows[static_cast<size_t>(work[a])];
            for (int j = 0; j < 3; ++j) {
                K[(3 + a) * n + j] = r.g[j];
                K[j * n + 3 + a] = r.g[j];
            }
            y[3 + a] = r.h;
        }
        if (!solveDense(n, K, y, z)) {
            // Dependent rows in the working set: drop the newest.
            if (nw == 0) return false;
            --nw;
            continue;
        }
        const double p[3] = {z[0] - x[0], z[1] - x[1], z[2] - x[2]};
        const double size = std::fabs(p[0]) + std::fabs(p[1]) + std::fabs(p[2]);
        const double scale = std::fabs(x[0]) + std::fabs(x[1]) + std::fabs(x[2]) + 1e-300;
        if (size <= 1e-14 * scale) {
            // At the face's minimiser: optimal when no multiplier is negative.
            int drop = -1;
            double most = -1e-14;
            for (int a = 0; a < nw; ++a)
                if (z[3 + a] < most) {
                    most = z[3 + a];
                    drop = a;
                }
            if (drop < 0) return true;
            work[drop] = work[--nw];
            continue;
        }
        double alpha = 1.0;
        int blocking = -1;
        for (size_t i = 0; i < rows.size(); ++i) {
            bool inWork = false;
            for (int a = 0; a < nw; ++a) inWork = inWork || work[a] == static_cast<int>(i);
            if (inWork) continue;
            const double gp = rows[i].at(p);
            if (!(gp > 0.0)) continue;
            const double t = std::max(0.0, (rows[i].h - rows[i].at(x)) / gp);
            if (t < alpha) {
                alpha = t;
                blocking = static_cast<int>(i);
            }
        }
        for (int j = 0; j < 3; ++j) x[j] += alpha * p[j];
        if (blocking >= 0 && nw < 3) work[nw++] = blocking;
    }
    return false;
}

// The rows of the admissible raw SVI in (a, d, c) = (a, b rho s, b s) for a
// given s: |rho| <= kRhoMax, Lee's bound c (1 + |rho|) <= kWingSlopeMax s,
// and a minimum total variance that is not negative. That last condition,
// a + sqrt(c^2 - d^2) >= 0, is kept by chords of the concave
// sqrt(1 - rho^2) (the chords lie below it, so the rows are sufficient).
void shapeRows(double s, std::vector<Row>& rows) {
    rows.push_back({{0.0, 1.0, -kRhoMax}, 0.0});
    rows.push_back({{0.0, -1.0, -kRhoMax}, 0.0});
    rows.push_back({{0.0, 1.0, 1.0}, kWingSlopeMax * s});
    rows.push_back({{0.0, -1.0, 1.0}, kWingSlopeMax * s});
    static constexpr double kBreaks[] = {-1.0, -0.97, -0.9, -0.75, -0.5, 0.0, 0.5, 0.75, 0.9, 0.97, 1.0};
    for (size_t i = 0; i + 1 < std::size(kBreaks); ++i) {
        const double r1 = kBreaks[i], r2 = kBreaks[i + 1];
        const double g1 = std::sqrt(std::max(0.0, 1.0 - r1 * r1)), g2 = std::sqrt(std::max(0.0, 1.0 - r2 * r2));
        const double beta = (g2 - g1) / (r2 - r1), alpha = g1 - beta * r1;
        // a + alpha c + beta d >= 0
        rows.push_back({{-1.0, -beta, -alpha}, 0.0});
    }
}

// What the inner problem needs beyond the points: the ceiling's total
// variance on the calendar grid (empty without one). Only the grid points
// where a solution rises above the ceiling enter the inner problem as rows,
// which is then solved again, so the problem stays a handful of rows however
// fine the grid.
struct Ceiling {
    std::vector<double> k, w;
};

// For fixed m and s the raw SVI is linear in (a, b rho s, b s): the exact
// solution of that least-squares problem within the admissible set (and under
// the ceiling), moved back to (a, b, rho).
SviParams innerFit(double m, double s, const std::vector<Point>& pts, const Ceiling& ceiling) {
    double H[3][3] = {}, q[3] = {};
    for (const Point& p : pts) {
        const double u = (p.k - m) / s;
        const double basis[3] = {1.0, u, std::sqrt(u * u + 1.0)};
        for (int i = 0; i < 3; ++i) {
            q[i] += p.wt * basis[i] * p.w;
            for (int j = 0; j < 3; ++j) H[i][j] += p.wt * basis[i] * basis[j];
        }
    }
    // A ridge far below the data's own scale keeps H invertible when two
    // basis functions are nearly the same over the points (a very wide s).
    const double ridge = 1e-13 * (H[0][0] + H[1][1] + H[2][2]) + 1e-300;
    for (int i = 0; i < 3; ++i) H[i][i] += ridge;
    auto ceilingRow = [&](size_t g) {
        const double u = (ceiling.k[g] - m) / s;
        return Row{{1.0, u, std::sqrt(u * u + 1.0)}, ceiling.w[g]};
    };
    std::vector<Row> rows;
    rows.reserve(24);
    shapeRows(s, rows);
    std::vector<size_t> used;
    double x[3];
    double Hc[9], qc[3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) Hc[i * 3 + j] = H[i][j];
        qc[i] = q[i];
    }
    bool feasible = solveDense(3, Hc, qc, x);
    if (feasible)
        for (const Row& r : rows)
            if (r.at(x) > r.h + 1e-15 * (std::fabs(r.h) + std::fabs(x[0]) + std::fabs(x[2]))) {
                feasible = false;
                break;
            }
    // A flat smile at the level of the points (or below the ceiling) is admissible.
    double level = 0.0, den = 0.0;
    for (const Point& p : pts) {
        level += p.wt * p.w;
        den += p.wt;
    }
    level = den > 0.0 ? level / den : 0.0;
    for (double w : ceiling.w) level = std::min(level, w);
    level = std::max(level, 0.0);
    for (int round = 0; round < 20; ++round) {
        if (!feasible) {
            x[0] = level * (1.0 - 1e-12);
            x[1] = 0.0;
            x[2] = 0.0;
            activeSetQp(H, q, rows, x);
        }
        // Above the ceiling at grid points not yet in the problem: add them.
        size_t added = 0;
        for (size_t g = 0; g < ceiling.k.size(); ++g) {
            const Row r = ceilingRow(g);
            if (r.at(x) > r.h + 1e-15 * (std::fabs(r.h) + 1e-300)) {
                if (std::find(used.begin(), used.end(), g) != used.end()) continue;
                used.push_back(g);
                rows.push_back(r);
                ++added;
            }
        }
        if (added == 0) break;
        feasible = false;
    }
    SviParams p;
    p.m = m;
    p.s = s;
    p.a = x[0];
    p.b = std::max(x[2], 0.0) / s;
    p.rho = x[2] > 0.0 ? std::clamp(x[1] / x[2], -kRhoMax, kRhoMax) : 0.0;
    return p;
}

// Parameters of the constrained polish: every real vector maps to an admissible raw SVI.
struct Polish {
    static SviParams decode(const std::array<double, 5>& q) {
        SviParams p;
        p.rho = kRhoMax * std::tanh(q[2]);
        p.b = kWingSlopeMax / (1.0 + std::fabs(p.rho)) * sigmoid(q[1]);
        p.s = std::exp(std::clamp(q[4], kLogSMin, kLogSMax));
        p.m = q[3];
        p.a = -p.b * p.s * std::sqrt(1.0 - p.rho * p.rho) + std::exp(q[0]);
        return p;
    }
    static std::array<double, 5> encode(const SviParams& p) {
        std::array<double, 5> q;
        const double rho = std::clamp(p.rho / kRhoMax, -0.999999, 0.999999);
        q[2] = std::atanh(rho);
        const double bmax = kWingSlopeMax / (1.0 + std::fabs(kRhoMax * rho));
        q[1] = logit(std::clamp(p.b / bmax, 1e-9, 1.0 - 1e-9));
        q[4] = std::log(std::max(p.s, 1e-4));
        q[3] = p.m;
        q[0] = std::log(std::max(p.a + p.b * p.s * std::sqrt(1.0 - p.rho * p.rho), 1e-12));
        return q;
    }
};

SviSliceFit failedSlice(int status) {
    SviSliceFit f;
    f.p = {kNaN, kNaN, kNaN, kNaN, kNaN};
    f.rmse = kNaN;
    f.minG = kNaN;
    f.status = status;
    return f;
}

}  // namespace

double sviTotalVariance(const SviParams& p, double k) {
    const double x = k - p.m;
    return p.a + p.b * (p.rho * x + std::sqrt(x * x + p.s * p.s));
}

double sviDurrlemanG(const SviParams& p, double k) {
    const double x = k - p.m;
    const double r = std::sqrt(x * x + p.s * p.s);
    const double w = p.a + p.b * (p.rho * x + r);
    if (!(w > 0.0)) return kNaN;
    const double w1 = p.b * (p.rho + x / r);
    const double w2 = p.b * p.s * p.s / (r * r * r);
    const double t = 1.0 - k * w1 / (2.0 * w);
    return t * t - w1 * w1 / 4.0 * (1.0 / w + 0.25) + w2 / 2.0;
}

std::vector<double> calendarGrid(double lo, double hi) {
    const int from = static_cast<int>(std::floor(std::min(-0.5, lo) * 100.0));
    const int to = static_cast<int>(std::ceil(std::max(0.5, hi) * 100.0));
    std::vector<double> g;
    g.reserve(static_cast<size_t>(to - from + 1));
    for (int j = from; j <= to; ++j) g.push_back(j / 100.0);
    return g;
}

namespace {

// The search box of a slice's (m, s): m within two spans of the quotes and s
// from 1e-4 to four spans (at least 1): beyond that the smile is a parabola
// over the quotes, which the points cannot tell from a wider s, and the wings
// it extrapolates only grow steeper.
struct SliceBox {
    double span, kAtMin, mLo, mHi, logSMax;
    SliceBox(double kmin, double kmax, double kAtMinimum)
        : span(std::max(kmax - kmin, 0.05)), kAtMin(kAtMinimum), mLo(kmin - 2.0 * span), mHi(kmax + 2.0 * span),
          logSMax(std::log(std::max(4.0 * span, 1.0))) {}
    void decode(const std::array<double, 2>& q, double& m, double& sv) const {
        m = std::clamp(q[0], mLo, mHi);
        sv = std::exp(std::clamp(q[1], kLogSMin, logSMax));
    }
    bool onEdge(const SviParams& c) const {
        return std::fabs(c.rho) >= 0.99 || std::log(c.s) >= logSMax - 0.02 || std::log(c.s) <= kLogSMin + 0.02 ||
               c.m <= mLo + 0.01 * span || c.m >= mHi - 0.01 * span ||
               c.b * (1.0 + std::fabs(c.rho)) >= 0.99 * kWingSlopeMax;
    }
};

// Noisy quotes over a narrow range leave the least-squares optimum in a flat
// valley that runs out to the edges of the box (s ever wider, m far off, |rho|
// near 1), where the points no longer tell the parameters apart. A fit p that
// ends on an edge is searched again with a small pull towards the middle of
// the box, at most a twentieth of its squared error; it replaces the fit when
// it costs at most 5% of that error, and otherwise the quotes themselves put
// the fit on the edge.
void searchOffTheEdge(const SliceBox& box, const std::vector<Point>& pts, const Ceiling& ceiling, double scale,
                      SviParams& p, std::array<double, 2>& best, bool& converged, int& iterations) {
    const double base = sse(p, pts);
    const double mu = 0.0125 * base;
    auto pull = [&](const SviParams& c) {
        const double dm = (c.m - box.kAtMin) / box.span, ds = std::log(c.s / (0.3 * box.span)),
                     dr = std::atanh(std::clamp(c.rho, -0.999999, 0.999999));
        return dm * dm + 0.25 * ds * ds + 0.25 * dr * dr;
    };
    auto pulled = [&](const std::array<double, 2>& q) {
        double mm, ss;
        box.decode(q, mm, ss);
        ++iterations;
        const SviParams c = innerFit(mm, ss, pts, ceiling);
        return sse(c, pts) + mu * pull(c);
    };
    std::array<double, 2> q = best;
    std::array<double, 2> mid{box.kAtMin, std::log(0.3 * box.span)};
    const SimplexResult r1 = nelderMead<2>(pulled, q, {0.1 * box.span, 0.3}, 400, 1e-10, 1e-10, 1e-30 * scale);
    const SimplexResult r2 = nelderMead<2>(pulled, mid, {0.1 * box.span, 0.3}, 400, 1e-10, 1e-10, 1e-30 * scale);
    const std::array<double, 2>& qb = r2.value < r1.value ? mid : q;
    double m, sv;
    box.decode(qb, m, sv);
    const SviParams c = innerFit(m, sv, pts, ceiling);
    if (sse(c, pts) <= 1.05 * base) {
        p = c;
        best = qb;
        converged = (r2.value < r1.value ? r2 : r1).converged;
    }
}

// Butterfly arbitrage among the quotes: polish all five parameters inside the
// admissible set with a penalty on negative g over [lo, hi] (and on rising
// above the ceiling). The polished slice replaces p only while it still fits
// the quotes (at most twice the squared error, or a small absolute amount for
// a near-exact fit); otherwise p stays as it was, with its negative g.
void polishButterfly(const SliceBox& box, double lo, double hi, const std::vector<Point>& pts, const Ceiling& ceiling,
                     double scale, SviParams& p, bool& converged, int& iterations) {
    auto objective = [&](const std::array<double, 5>& q) {
        SviParams c = Polish::decode(q);
        // The same box for m and s as the search.
        if (c.m < box.mLo || c.m > box.mHi || std::log(c.s) > box.logSMax) return HUGE_VAL;
        double pen = 0.0;
        for (int j = 0; j < 41; ++j) {
            const double x = lo + (hi - lo) * j / 40;
            const double v = sviDurrlemanG(c, x);
            if (!std::isfinite(v)) return HUGE_VAL;
            if (v < 0.0) pen += v * v;
        }
        double over = 0.0;
        for (size_t j = 0; j < ceiling.k.size(); ++j) {
            const double d = sviTotalVariance(c, ceiling.k[j]) - ceiling.w[j];
            if (d > 0.0) over += d * d;
        }
        return sse(c, pts) / scale + 1e4 * pen + 1e6 * over / (scale / static_cast<double>(pts.size()) + 1e-300);
    };
    std::array<double, 5> q = Polish::encode(p);
    SimplexResult r;
    r = nelderMead<5>(objective, q, {0.1, 0.2, 0.1, 0.05 * box.span, 0.2}, 1500, 1e-10, 1e-10, 1e-28);
    iterations += r.evaluations;
    const SviParams polished = Polish::decode(q);
    const double before = sse(p, pts), after = sse(polished, pts);
    bool under = true;
    for (size_t j = 0; j < ceiling.k.size() && under; ++j)
        under = sviTotalVariance(polished, ceiling.k[j]) <= ceiling.w[j];
    if (std::isfinite(r.value) && under && after <= 2.0 * before + 1e-6 * scale) {
        converged = r.converged;
        p = polished;
    }
}

SviSliceFit fitSlice(const double* k, const double* iv, const double* weights, int64_t n, double T,
                     const SviParams* ceilingParams, const std::vector<double>& ceilingGrid) {
    if (!std::isfinite(T) || T <= 0.0) return failedSlice(kFitBadExpiry);
    std::vector<Point> pts = usablePoints(k, iv, weights, n, T);
    if (pts.size() < 5) return failedSlice(kFitTooFewPoints);
    // Each quote's squared volatility error counts by its squared vega (a
    // price error in volatility units, see quoteWeight); a squared
    // total-variance error over iv^2 is a squared volatility error to first
    // order (within a slice T is one number). The first weights take the
    // vega at the quote's own volatility.
    const double sqrtT = std::sqrt(T);
    std::vector<double> omega(pts.size());
    // Every weight stays a positive fraction of the largest, so that a slice
    // whose quotes all lie where the vega underflows is still a least-squares
    // problem (in volatility, then).
    auto applyWeights = [&] {
        const double top = *std::max_element(omega.begin(), omega.end());
        for (size_t i = 0; i < pts.size(); ++i) {
            const double om = top > 0.0 ? std::max(omega[i], 1e-12 * top) : 1.0;
            pts[i].wt = pts[i].user * om / (pts[i].iv * pts[i].iv);
        }
    };
    for (size_t i = 0; i < pts.size(); ++i) {
        const double v = pts[i].iv * sqrtT;
        omega[i] = quoteWeight(pts[i].k, v, v);
    }
    applyWeights();

    double lo, hi;
    gridRange(pts, lo, hi);
    double kmin = pts.front().k, kmax = kmin, kAtMin = kmin, wmin = pts.front().w;
    for (const Point& q : pts) {
        kmin = std::min(kmin, q.k);
        kmax = std::max(kmax, q.k);
        if (q.w < wmin) {
            wmin = q.w;
            kAtMin = q.k;
        }
    }
    // The ceiling: the later slice's total variance on the calendar grid.
    Ceiling ceiling;
    if (ceilingParams)
        for (double x : ceilingGrid) {
            ceiling.k.push_back(x);
            ceiling.w.push_back(sviTotalVariance(*ceilingParams, x));
        }
    const SliceBox box(kmin, kmax, kAtMin);
    const double span = box.span;

    SviSliceFit fit;
    SviParams p;
    double g = 0.0;
    bool converged = false;
    // The quasi-explicit fit under the current weights. Then each weight
    // becomes the squared mean vega between the quote's volatility and the
    // fitted one (the fit's price error in volatility units); a quote whose
    // premium is a tick or two off a smile far below it thereby counts by
    // that premium, not by its volatility. Fitted again while a weight still
    // moves, twice at most.
    for (int round = 0;; ++round) {
        double scale = 0.0;
        for (const Point& q : pts) scale += q.wt * q.w * q.w;
        auto outer = [&](const std::array<double, 2>& q) {
            double m, sv;
            box.decode(q, m, sv);
            ++fit.iterations;
            return sse(innerFit(m, sv, pts, ceiling), pts);
        };
        // A sound start: the best two points of a coarse (m, s) grid over the
        // quotes (the lowest quote among the m), each then searched by simplex.
        struct Seed {
            std::array<double, 2> q;
            double v;
        };
        std::vector<Seed> seeds;
        for (int i = 0; i <= 5; ++i) {
            const double m = i == 5 ? kAtMin : kmin + span * i / 4.0;
            for (double f : {0.03, 0.1, 0.3, 1.0}) {
                const std::array<double, 2> q{m, std::log(f * span)};
                seeds.push_back({q, outer(q)});
            }
        }
        std::stable_sort(seeds.begin(), seeds.end(), [](const Seed& a, const Seed& b) { return a.v < b.v; });
        std::array<double, 2> best = seeds.front().q;
        double bestValue = HUGE_VAL;
        auto searchFrom = [&](std::array<double, 2> q) {
            const SimplexResult r = nelderMead<2>(outer, q, {0.1 * span, 0.3}, 400, 1e-10, 1e-10, 1e-30 * scale);
            if (r.value < bestValue) {
                bestValue = r.value;
                best = q;
                converged = r.converged;
            }
        };
        for (size_t si = 0; si < 2 && si < seeds.size(); ++si) searchFrom(seeds[si].q);
        double m, sv;
        box.decode(best, m, sv);
        p = innerFit(m, sv, pts, ceiling);
        if (box.onEdge(p)) searchOffTheEdge(box, pts, ceiling, scale, p, best, converged, fit.iterations);
        g = minGOnGrid(p, lo, hi, 201);
        // Beyond the quotes a negative g is reported (status 2), not bought
        // with a worse fit of the quotes.
        if (minGOnGrid(p, kmin, kmax, 101) < kGTolerance) {
            polishButterfly(box, lo, hi, pts, ceiling, scale, p, converged, fit.iterations);
            g = minGOnGrid(p, lo, hi, 201);
        }

        // How far a weight moved, against the largest weight.
        double moved = 0.0, top = 0.0;
        for (size_t i = 0; i < pts.size(); ++i) {
            const double vf = std::sqrt(std::max(sviTotalVariance(p, pts[i].k), 0.0));
            const double next = quoteWeight(pts[i].k, vf, pts[i].iv * sqrtT);
            moved = std::max(moved, std::fabs(next - omega[i]));
            top = std::max(top, next);
            omega[i] = next;
        }
        if (round == 2 || !(moved > 1e-3 * top)) break;
        applyWeights();
    }
    fit.p = p;
    fit.minG = g;
    std::vector<double> fitted;
    fitted.reserve(pts.size());
    for (const Point& q : pts) fitted.push_back(std::sqrt(std::max(sviTotalVariance(p, q.k), 0.0) / T));
    fit.rmse = weightedRmse(pts, omega, fitted);
    fit.status = g < kGTolerance ? kFitButterfly : converged ? kFitConverged : kFitIterationLimit;
    return fit;
}

}  // namespace

SviSliceFit fitSviSlice(const double* k, const double* iv, const double* weights, int64_t n, double T,
                        const SviParams* ceiling) {
    std::vector<double> grid;
    if (ceiling) {
        double lo = 0.0, hi = 0.0;
        for (int64_t i = 0; i < n; ++i)
            if (std::isfinite(k[i])) {
                lo = std::min(lo, k[i]);
                hi = std::max(hi, k[i]);
            }
        grid = calendarGrid(lo, hi);
    }
    return fitSlice(k, iv, weights, n, T, ceiling, grid);
}

std::vector<SviSliceFit> fitSviBatch(int32_t m, const int64_t* offsets, const double* k, const double* iv,
                                     const double* weights, const double* T) {
    std::vector<SviSliceFit> out(static_cast<size_t>(std::max(m, 0)));
    if (m <= 0) return out;
    double lo = 0.0, hi = 0.0;
    for (int64_t i = 0; i < offsets[m]; ++i)
        if (std::isfinite(k[i])) {
            lo = std::min(lo, k[i]);
            hi = std::max(hi, k[i]);
        }
    const std::vector<double> grid = calendarGrid(lo, hi);
    std::vector<int32_t> order(static_cast<size_t>(m));
    for (int32_t i = 0; i < m; ++i) order[static_cast<size_t>(i)] = i;
    // From the longest expiry to the shortest; expiries that are not numbers
    // go last and fail on their own.
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        const bool fa = std::isfinite(T[a]), fb = std::isfinite(T[b]);
        return fa && fb ? T[a] > T[b] : fa && !fb;
    });
    const SviParams* ceiling = nullptr;
    double ceilingT = 0.0;
    for (int32_t i : order) {
        const int64_t b = offsets[i];
        const bool earlier = ceiling && T[i] < ceilingT;
        SviSliceFit& f = out[static_cast<size_t>(i)];
        f = fitSlice(k + b, iv + b, weights ? weights + b : nullptr, offsets[i + 1] - b, T[i],
                     earlier ? ceiling : nullptr, grid);
        if (f.status >= 0) {
            ceiling = &f.p;
            ceilingT = T[i];
        }
    }
    return out;
}

double ssviTotalVariance(const SsviParams& p, double theta, double k) {
    const double phi = p.eta / (std::pow(theta, p.gamma) * std::pow(1.0 + theta, 1.0 - p.gamma));
    const double u = phi * k + p.rho;
    return 0.5 * theta * (1.0 + p.rho * phi * k + std::sqrt(u * u + 1.0 - p.rho * p.rho));
}

double atmTotalVariance(const double* k, const double* iv, const double* weights, int64_t n, double T) {
    std::vector<Point> pts = usablePoints(k, iv, weights, n, T);
    if (pts.empty()) return kNaN;
    std::stable_sort(pts.begin(), pts.end(), [](const Point& a, const Point& b) { return a.k < b.k; });
    // Quotes at one k (a call and a put at the same strike) count as their mean.
    std::vector<double> xs, ws;
    for (size_t i = 0; i < pts.size();) {
        size_t j = i;
        double sum = 0.0;
        while (j < pts.size() && pts[j].k == pts[i].k) sum += pts[j++].w;
        xs.push_back(pts[i].k);
        ws.push_back(sum / static_cast<double>(j - i));
        i = j;
    }
    const size_t above = static_cast<size_t>(std::lower_bound(xs.begin(), xs.end(), 0.0) - xs.begin());
    if (above < xs.size() && xs[above] == 0.0) return ws[above];
    if (above == 0) return ws.front();
    if (above == xs.size()) return ws.back();
    // Up to three quotes on each side: Lagrange's polynomial through them at 0.
    const size_t from = above >= 3 ? above - 3 : 0;
    const size_t to = std::min(xs.size(), above + 3);
    double w = 0.0;
    for (size_t i = from; i < to; ++i) {
        double l = 1.0;
        for (size_t j = from; j < to; ++j)
            if (j != i) l *= (0.0 - xs[j]) / (xs[i] - xs[j]);
        w += l * ws[i];
    }
    // The straddling pair's line when the polynomial leaves their range by
    // more than the pair spans (a noisy wing quote among the four).
    const double w0 = ws[above - 1], w1 = ws[above];
    const double line = w0 + (0.0 - xs[above - 1]) / (xs[above] - xs[above - 1]) * (w1 - w0);
    const double spread = std::fabs(w1 - w0) + 0.05 * std::max(w0, w1);
    if (!std::isfinite(w) || w <= 0.0 || std::fabs(w - line) > spread) return line;
    return w;
}

namespace {

struct Slice {
    std::vector<Point> pts;  // wt: the caller's weight; price: the quote's otmPrice
    double T = 0.0;
    double sqrtT = 0.0;
    double theta = 0.0;
    double logRatio = 0.0;    // ln((1 + theta) / theta)
    double priceToVol = 0.0;  // 1 / the at-the-money vega per unit of forward: price errors to volatility units
    int index = 0;
};

// Residuals sqrt(wt) (P_fit - P) / vega_atm of every point: the price error
// of the fitted volatility against the quote's, in volatility units of the
// expiry's at-the-money vega (the volatility error weighted by the mean vega
// between the two, relative to the money's; see quoteWeight). When jac is
// given, their derivatives by (rho, u, gamma) with eta = u 2 / (1 + |rho|).
double ssviResiduals(const std::array<double, 3>& x, const std::vector<Slice>& slices, double* res, double* jac) {
    const double rho = x[0], u = x[1], gamma = x[2];
    const double etaMax = 2.0 / (1.0 + std::fabs(rho));
    const double eta = u * etaMax;
    const double detaDrho = -u * 2.0 * (rho > 0.0 ? 1.0 : rho < 0.0 ? -1.0 : 0.0) / ((1.0 + std::fabs(rho)) * (1.0 + std::fabs(rho)));
    double f = 0.0;
    size_t row = 0;
    for (const Slice& s : slices) {
        const double phiOverEta = std::pow(s.theta, -gamma) * std::pow(1.0 + s.theta, gamma - 1.0);
        const double phi = eta * phiOverEta;
        for (const Point& q : s.pts) {
            const double pk = phi * q.k;
            const double a = pk + rho;
            const double R = std::sqrt(a * a + 1.0 - rho * rho);
            const double w = 0.5 * s.theta * (1.0 + rho * pk + R);
            const double v = std::sqrt(std::max(w, 1e-300));
            const double sw = std::sqrt(q.wt) * s.priceToVol;
            const double r = sw * (otmPrice(q.k, q.ek, v) - q.price);
            f += r * r;
            if (res) res[row] = r;
            if (jac) {
                // dP/dw = dP/dv / (2 v).
                const double drdw = sw * vegaDensity(q.k, v) / (2.0 * v);
                const double dwdrho = 0.5 * s.theta * pk * (1.0 + 1.0 / R);
                const double dwdphi = 0.5 * s.theta * q.k * (rho + a / R);
                double* j = jac + 3 * row;
                j[0] = drdw * (dwdrho + dwdphi * phiOverEta * detaDrho);
                j[1] = drdw * dwdphi * phiOverEta * etaMax;
                j[2] = drdw * dwdphi * phi * s.logRatio;
            }
            ++row;
        }
    }
    return f;
}

// Levenberg-Marquardt inside the box lo <= x <= hi: a coordinate on a bound
// whose gradient points outwards is held there; steps are cut back onto the box.
struct BoxLm {
    double value = HUGE_VAL;
    int evaluations = 0;
    bool converged = false;
};

BoxLm boxLm(std::array<double, 3>& x, const std::array<double, 3>& lo, const std::array<double, 3>& hi,
            const std::vector<Slice>& slices, size_t npts) {
    BoxLm out;
    std::vector<double> res(npts), jac(3 * npts);
    double lambda = 1e-3;
    double f = ssviResiduals(x, slices, res.data(), jac.data());
    ++out.evaluations;
    for (int iter = 0; iter < 200; ++iter) {
        double A[3][3] = {}, g[3] = {};
        for (size_t r = 0; r < npts; ++r) {
            const double* j = &jac[3 * r];
            for (int a = 0; a < 3; ++a) {
                g[a] += j[a] * res[r];
                for (int b = 0; b < 3; ++b) A[a][b] += j[a] * j[b];
            }
        }
        bool free[3];
        int nf = 0;
        double pg = 0.0;
        for (int a = 0; a < 3; ++a) {
            free[a] = !((x[a] <= lo[a] && g[a] > 0.0) || (x[a] >= hi[a] && g[a] < 0.0));
            if (free[a]) {
                ++nf;
                pg = std::max(pg, std::fabs(g[a]));
            }
        }
        if (nf == 0 || pg <= 1e-15 * (f + 1e-300)) {
            out.converged = true;
            break;
        }
        bool improved = false;
        for (int tries = 0; tries < 40 && !improved; ++tries) {
            double M[9] = {}, y[3] = {}, d[3] = {};
            int idx[3], n = 0;
            for (int a = 0; a < 3; ++a)
                if (free[a]) idx[n++] = a;
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j) M[i * n + j] = A[idx[i]][idx[j]];
                M[i * n + i] += lambda * std::max(A[idx[i]][idx[i]], 1e-12 * (f + 1e-300));
                y[i] = -g[idx[i]];
            }
            if (!solveDense(n, M, y, d)) {
                lambda *= 10.0;
                continue;
            }
            std::array<double, 3> xt = x;
            for (int i = 0; i < n; ++i) xt[idx[i]] = std::clamp(x[idx[i]] + d[i], lo[idx[i]], hi[idx[i]]);
            const double ft = ssviResiduals(xt, slices, nullptr, nullptr);
            ++out.evaluations;
            if (ft < f) {
                const double gain = f - ft;
                double step = 0.0;
                for (int a = 0; a < 3; ++a) step = std::max(step, std::fabs(xt[a] - x[a]));
                x = xt;
                f = ssviResiduals(x, slices, res.data(), jac.data());
                ++out.evaluations;
                lambda = std::max(lambda / 3.0, 1e-12);
                improved = true;
                if (gain <= 1e-13 * f + 1e-300 || step < 1e-13) out.converged = true;
            } else {
                lambda *= 4.0;
            }
        }
        if (!improved) {
            // No smaller value anywhere along the damped steps: a minimum to
            // the precision of the arithmetic.
            out.converged = lambda > 1e8;
            break;
        }
        if (out.converged) break;
    }
    out.value = f;
    return out;
}

}  // namespace

SsviFit fitSsvi(int32_t m, const int64_t* offsets, const double* k, const double* iv, const double* weights,
                const double* T) {
    SsviFit fit;
    fit.theta.assign(static_cast<size_t>(std::max(m, 0)), kNaN);
    std::vector<Slice> slices;
    size_t total = 0;
    bool badExpiry = false;
    for (int32_t i = 0; i < m; ++i) {
        if (!std::isfinite(T[i]) || T[i] <= 0.0) {
            badExpiry = true;
            continue;
        }
        const int64_t b = offsets[i], n = offsets[i + 1] - offsets[i];
        Slice s;
        s.pts = usablePoints(k + b, iv + b, weights ? weights + b : nullptr, n, T[i]);
        s.T = T[i];
        s.index = i;
        if (s.pts.empty()) continue;
        s.theta = atmTotalVariance(k + b, iv + b, weights ? weights + b : nullptr, n, T[i]);
        total += s.pts.size();
        slices.push_back(std::move(s));
    }
    if (total < 3 + slices.size()) {
        fit.p = {kNaN, kNaN, kNaN};
        fit.rmse = kNaN;
        fit.status = badExpiry && slices.empty() ? kFitBadExpiry : kFitTooFewPoints;
        return fit;
    }
    // theta in expiry order never decreases, which keeps the surface free of
    // calendar arbitrage: an expiry whose market level falls below an
    // earlier one's is lifted to it.
    std::stable_sort(slices.begin(), slices.end(), [](const Slice& a, const Slice& b) { return a.T < b.T; });
    for (size_t j = 0; j < slices.size(); ++j) {
        Slice& s = slices[j];
        s.theta = std::max(s.theta, 1e-10);
        if (j > 0) s.theta = std::max(s.theta, slices[j - 1].theta);
        s.logRatio = std::log((1.0 + s.theta) / s.theta);
        s.sqrtT = std::sqrt(s.T);
        s.priceToVol = 1.0 / (vegaDensity(0.0, std::sqrt(s.theta)) * s.sqrtT);
        for (Point& q : s.pts) {
            q.ek = std::exp(q.k);
            q.price = otmPrice(q.k, q.ek, q.iv * s.sqrtT);
        }
    }

    // rho, u = eta (1 + |rho|) / 2 and gamma, from a few starts.
    const std::array<double, 3> lo{-kSsviRhoMax, 0.0, 0.0}, hi{kSsviRhoMax, 1.0, kSsviGammaMax};
    const std::array<double, 3> starts[] = {{-0.5, 0.5, 0.4}, {0.0, 0.3, 0.25}, {-0.85, 0.8, 0.45}, {0.4, 0.5, 0.3}};
    std::array<double, 3> best = starts[0];
    BoxLm bestRun;
    for (const auto& st : starts) {
        std::array<double, 3> x = st;
        const BoxLm r = boxLm(x, lo, hi, slices, total);
        fit.iterations += r.evaluations;
        if (r.value < bestRun.value) {
            bestRun = r;
            best = x;
        }
    }
    fit.p.rho = best[0];
    fit.p.eta = best[1] * 2.0 / (1.0 + std::fabs(best[0]));
    fit.p.gamma = best[2];
    // The volatility error weighted as the fit weighed it.
    std::vector<Point> all;
    std::vector<double> omega, fitted;
    all.reserve(total);
    for (const Slice& s : slices) {
        fit.theta[static_cast<size_t>(s.index)] = s.theta;
        const double atm = vegaDensity(0.0, std::sqrt(s.theta));
        for (const Point& q : s.pts) {
            const double vf = std::sqrt(std::max(ssviTotalVariance(fit.p, s.theta, q.k), 0.0));
            all.push_back(q);
            fitted.push_back(vf / s.sqrtT);
            omega.push_back(quoteWeight(q.k, vf, q.iv * s.sqrtT) / (atm * atm));
        }
    }
    fit.rmse = weightedRmse(all, omega, fitted);
    fit.status = bestRun.converged ? kFitConverged : kFitIterationLimit;
    return fit;
}

}  // namespace bq::fits
