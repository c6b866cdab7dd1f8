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
        pts.push_back({k[i], iv[i] * iv[i] * T, wt, iv[i]});
    }
    return pts;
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

// Solves the 3x3 system a x = y by elimination with partial pivoting.
bool solve3(double a[3][3], double y[3], double x[3]) {
    for (int c = 0; c < 3; ++c) {
        int piv = c;
        for (int r = c + 1; r < 3; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[piv][c])) piv = r;
        if (!(std::fabs(a[piv][c]) > 1e-300)) return false;
        if (piv != c) {
            for (int j = 0; j < 3; ++j) std::swap(a[c][j], a[piv][j]);
            std::swap(y[c], y[piv]);
        }
        for (int r = c + 1; r < 3; ++r) {
            const double f = a[r][c] / a[c][c];
            for (int j = c; j < 3; ++j) a[r][j] -= f * a[c][j];
            y[r] -= f * y[c];
        }
    }
    for (int c = 2; c >= 0; --c) {
        double s = y[c];
        for (int j = c + 1; j < 3; ++j) s -= a[c][j] * x[j];
        x[c] = s / a[c][c];
    }
    return std::isfinite(x[0]) && std::isfinite(x[1]) && std::isfinite(x[2]);
}

// For fixed m and s the raw SVI is linear in (a, b rho s, b s): solve that
// least-squares problem, then move the result into the admissible set
// (b >= 0, |rho| <= kRhoMax, Lee's bound, non-negative minimum variance).
// feasible tells whether the unconstrained solution was admissible as it was.
SviParams innerFit(double m, double s, const std::vector<Point>& pts, bool& feasible) {
    double a[3][3] = {}, y[3] = {}, x[3] = {};
    for (const Point& q : pts) {
        const double u = (q.k - m) / s;
        const double z = std::sqrt(u * u + 1.0);
        const double basis[3] = {1.0, u, z};
        for (int i = 0; i < 3; ++i) {
            y[i] += q.wt * basis[i] * q.w;
            for (int j = 0; j < 3; ++j) a[i][j] += q.wt * basis[i] * basis[j];
        }
    }
    SviParams p;
    p.m = m;
    p.s = s;
    if (!solve3(a, y, x)) {
        x[0] = 0.0;
        x[1] = 0.0;
        x[2] = 0.0;
    }
    const double c = x[2], d = x[1];
    feasible = c > 0.0;
    p.b = std::max(c, 0.0) / s;
    p.rho = c > 0.0 ? d / c : 0.0;
    if (std::fabs(p.rho) > kRhoMax) {
        feasible = false;
        p.rho = std::copysign(kRhoMax, p.rho);
    }
    if (p.b * (1.0 + std::fabs(p.rho)) > kWingSlopeMax) {
        feasible = false;
        p.b = kWingSlopeMax / (1.0 + std::fabs(p.rho));
    }
    p.a = x[0];
    if (!feasible) {
        // Refit the level alone for the moved (b, rho).
        double num = 0.0, den = 0.0;
        for (const Point& q : pts) {
            const double xm = q.k - m;
            num += q.wt * (q.w - p.b * (p.rho * xm + std::sqrt(xm * xm + s * s)));
            den += q.wt;
        }
        p.a = num / den;
    }
    const double floorA = -p.b * s * std::sqrt(1.0 - p.rho * p.rho);
    if (p.a < floorA) {
        feasible = false;
        p.a = floorA;
    }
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

SviSliceFit fitSviSlice(const double* k, const double* iv, const double* weights, int64_t n, double T) {
    if (!std::isfinite(T) || T <= 0.0) return failedSlice(kFitBadExpiry);
    const std::vector<Point> pts = usablePoints(k, iv, weights, n, T);
    if (pts.size() < 5) return failedSlice(kFitTooFewPoints);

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

    double scale = 0.0;
    for (const Point& q : pts) scale += q.wt * q.w * q.w;

    SviSliceFit fit;
    // Stage 1: (m, log s) by simplex, the rest by linear least squares.
    auto outer = [&](const std::array<double, 2>& q) {
        bool feasible;
        const SviParams p = innerFit(q[0], std::exp(std::clamp(q[1], kLogSMin, kLogSMax)), pts, feasible);
        return sse(p, pts);
    };
    const double span = std::max(kmax - kmin, 0.1);
    const double starts[][2] = {{kAtMin, 0.1 * span}, {0.5 * (kmin + kmax), 0.3 * span}, {0.0, 0.05}, {kAtMin, 0.5}};
    std::array<double, 2> best{starts[0][0], std::log(starts[0][1])};
    double bestValue = HUGE_VAL;
    bool converged = false;
    std::array<double, 2> found[2];
    bool foundConverged[2] = {false, false};
    for (int si = 0; si < 4; ++si) {
        // When the first two starts converge on the same minimum, the smile
        // has one basin: the further starts would only find it again.
        if (si == 2 && foundConverged[0] && foundConverged[1] && std::fabs(found[0][0] - found[1][0]) < 1e-7 &&
            std::fabs(found[0][1] - found[1][1]) < 1e-7)
            break;
        std::array<double, 2> q{starts[si][0], std::log(starts[si][1])};
        const SimplexResult r = nelderMead<2>(outer, q, {0.1 * span, 0.5}, 600, 1e-12, 1e-11, 1e-28 * scale);
        fit.iterations += r.evaluations;
        if (si < 2) {
            found[si] = q;
            foundConverged[si] = r.converged;
        }
        if (r.value < bestValue) {
            bestValue = r.value;
            best = q;
            converged = r.converged;
        }
    }
    bool feasible;
    SviParams p = innerFit(best[0], std::exp(std::clamp(best[1], kLogSMin, kLogSMax)), pts, feasible);
    double g = minGOnGrid(p, lo, hi, 201);

    // Stage 2: when the linear solution had to be moved or shows butterfly
    // arbitrage, polish all five parameters inside the admissible set with a
    // penalty on negative g.
    if (!feasible || g < 0.0) {
        auto objective = [&](const std::array<double, 5>& q) {
            const SviParams c = Polish::decode(q);
            double pen = 0.0;
            for (int j = 0; j < 41; ++j) {
                const double x = lo + (hi - lo) * j / 40;
                const double v = sviDurrlemanG(c, x);
                if (!std::isfinite(v)) return HUGE_VAL;
                if (v < 0.0) pen += v * v;
            }
            return sse(c, pts) / scale + 1e4 * pen;
        };
        std::array<double, 5> q = Polish::encode(p);
        SimplexResult r;
        for (int round = 0; round < 3; ++round) {
            r = nelderMead<5>(objective, q, {0.1, 0.2, 0.1, 0.05 * span, 0.2}, 1500, 1e-12, 1e-10, 1e-28);
            fit.iterations += r.evaluations;
            if (r.converged && round > 0) break;
        }
        converged = r.converged;
        p = Polish::decode(q);
        g = minGOnGrid(p, lo, hi, 201);
    }

    fit.p = p;
    fit.minG = g;
    double sq = 0.0, den = 0.0;
    for (const Point& q : pts) {
        const double d = std::sqrt(std::max(sviTotalVariance(p, q.k), 0.0) / T) - q.iv;
        sq += q.wt * d * d;
        den += q.wt;
    }
    fit.rmse = std::sqrt(sq / den);
    fit.status = g < kGTolerance ? kFitButterfly : converged ? kFitConverged : kFitIterationLimit;
    return fit;
}

double ssviTotalVariance(const SsviParams& p, double theta, double k) {
    const double phi = p.eta / (std::pow(theta, p.gamma) * std::pow(1.0 + theta, 1.0 - p.gamma));
    const double u = phi * k + p.rho;
    return 0.5 * theta * (1.0 + p.rho * phi * k + std::sqrt(u * u + 1.0 - p.rho * p.rho));
}

namespace {

struct Slice {
    std::vector<Point> pts;  // wt: the weight in the total-variance objective
    std::vector<double> quoteWt;  // the caller's weights, for the volatility RMSE
    double T = 0.0;
    int index = 0;
};

// A total-variance error dw at volatility iv and expiry T is a volatility
// error of about dw / (2 iv T). Weighting each squared w residual by
// 1 / (2 iv T)^2 makes the fit minimise volatility errors, the figure the
// fit reports; plain w residuals would let the long expiries outweigh a
// short one by orders of magnitude and leave its at-the-money level far off.
void weighInVolatility(Slice& s) {
    s.quoteWt.clear();
    for (Point& q : s.pts) {
        s.quoteWt.push_back(q.wt);
        const double dvdw = 1.0 / (2.0 * q.iv * s.T);
        q.wt *= dvdw * dvdw;
    }
}

// Every real vector maps to rho in (-1, 1), gamma in (0, 1/2) and
// eta (1 + |rho|) < 2, which keeps the power-law surface free of butterfly
// arbitrage; calendar arbitrage is kept out by a non-decreasing theta.
SsviParams decodeSsvi(const std::array<double, 3>& q) {
    SsviParams p;
    p.rho = kRhoMax * std::tanh(q[0]);
    p.eta = 2.0 / (1.0 + std::fabs(p.rho)) * sigmoid(q[1]);
    p.gamma = 0.5 * sigmoid(q[2]);
    return p;
}

double sliceSse(const SsviParams& p, double theta, const Slice& s) {
    double e = 0.0;
    for (const Point& q : s.pts) {
        const double d = ssviTotalVariance(p, theta, q.k) - q.w;
        e += q.wt * d * d;
    }
    return e;
}

double atmVariance(const std::vector<Point>& pts) {
    const Point* below = nullptr;
    const Point* above = nullptr;
    for (const Point& q : pts) {
        if (q.k <= 0.0 && (!below || q.k > below->k)) below = &q;
        if (q.k >= 0.0 && (!above || q.k < above->k)) above = &q;
    }
    if (below && above) {
        if (above->k == below->k) return below->w;
        const double t = -below->k / (above->k - below->k);
        return below->w + t * (above->w - below->w);
    }
    return below ? below->w : above->w;
}

// Pool-adjacent-violators: the closest non-decreasing sequence (least squares).
void makeNonDecreasing(std::vector<double>& v) {
    std::vector<double> sum, cnt;
    for (double x : v) {
        sum.push_back(x);
        cnt.push_back(1.0);
        while (sum.size() > 1 && sum[sum.size() - 2] / cnt[cnt.size() - 2] > sum.back() / cnt.back()) {
            sum[sum.size() - 2] += sum.back();
            cnt[cnt.size() - 2] += cnt.back();
            sum.pop_back();
            cnt.pop_back();
        }
    }
    size_t i = 0;
    for (size_t b = 0; b < sum.size(); ++b)
        for (int j = 0; j < static_cast<int>(cnt[b]); ++j) v[i++] = sum[b] / cnt[b];
}

// Solves (A + lambda diag(A)) d = g by Cholesky; false when not positive definite.
bool solveDamped(const std::vector<double>& A, const std::vector<double>& g, double lambda, size_t n,
                 std::vector<double>& d) {
    std::vector<double> L(n * n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j <= i; ++j) {
            double s = A[i * n + j];
            if (i == j) s += lambda * std::max(A[i * n + i], 1e-12);
            for (size_t k = 0; k < j; ++k) s -= L[i * n + k] * L[j * n + k];
            if (i == j) {
                if (!(s > 0.0)) return false;
                L[i * n + i] = std::sqrt(s);
            } else {
                L[i * n + j] = s / L[j * n + j];
            }
        }
    }
    for (size_t i = 0; i < n; ++i) {
        double s = g[i];
        for (size_t k = 0; k < i; ++k) s -= L[i * n + k] * d[k];
        d[i] = s / L[i * n + i];
    }
    for (size_t i = n; i-- > 0;) {
        double s = d[i];
        for (size_t k = i + 1; k < n; ++k) s -= L[k * n + i] * d[k];
        d[i] = s / L[i * n + i];
    }
    return true;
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
        weighInVolatility(s);
        total += s.pts.size();
        slices.push_back(std::move(s));
    }
    if (total < 3 + slices.size()) {
        fit.p = {kNaN, kNaN, kNaN};
        fit.rmse = kNaN;
        fit.status = badExpiry && slices.empty() ? kFitBadExpiry : kFitTooFewPoints;
        return fit;
    }
    std::stable_sort(slices.begin(), slices.end(), [](const Slice& a, const Slice& b) { return a.T < b.T; });
    const size_t ns = slices.size();
    std::vector<double> theta;
    for (const Slice& s : slices) theta.push_back(std::max(atmVariance(s.pts), 1e-8));
    makeNonDecreasing(theta);

    double scale = 0.0;
    for (const Slice& s : slices)
        for (const Point& q : s.pts) scale += q.wt * q.w * q.w;

    // Stage 1: the three shape parameters by simplex with theta at the
    // at-the-money total variances.
    auto shapeObjective = [&](const std::array<double, 3>& q) {
        const SsviParams p = decodeSsvi(q);
        double e = 0.0;
        for (size_t j = 0; j < ns; ++j) e += sliceSse(p, theta[j], slices[j]);
        return e / scale;
    };
    std::array<double, 3> q{0.0, 0.0, 0.0};
    fit.iterations += nelderMead<3>(shapeObjective, q, {0.3, 0.5, 0.5}, 400, 1e-8, 1e-6).evaluations;

    // Stage 2: Levenberg-Marquardt over all parameters. theta in expiry order
    // is theta_0 = e^u_0, theta_j = theta_(j-1) + e^u_j: never decreasing.
    const size_t np = 3 + ns;
    std::vector<double> x(np);
    for (int i = 0; i < 3; ++i) x[static_cast<size_t>(i)] = q[static_cast<size_t>(i)];
    for (size_t j = 0; j < ns; ++j)
        x[3 + j] = std::log(j == 0 ? theta[0] : std::max(theta[j] - theta[j - 1], 1e-4 * theta[j]));
    auto thetas = [&](const std::vector<double>& v, std::vector<double>& out) {
        double acc = 0.0;
        for (size_t j = 0; j < ns; ++j) {
            acc += std::exp(v[3 + j]);
            out[j] = acc;
        }
    };
    std::vector<double> th(ns), thTry(ns);
    auto cost = [&](const std::vector<double>& v, std::vector<double>& t) {
        thetas(v, t);
        const SsviParams p = decodeSsvi({v[0], v[1], v[2]});
        double e = 0.0;
        for (size_t j = 0; j < ns; ++j) e += sliceSse(p, t[j], slices[j]);
        ++fit.iterations;
        return e / scale;
    };
    size_t npts = 0;
    for (const Slice& s : slices) npts += s.pts.size();
    std::vector<double> jac(npts * np), res(npts), A(np * np), g(np), delta(np), xTry(np);
    double f = cost(x, th);
    double lambda = 1e-3;
    bool converged = false;
    for (int iter = 0; iter < 200 && !converged; ++iter) {
        // Residuals and Jacobian: the shape columns by central differences,
        // the theta columns through dw/dtheta of each point's own slice.
        thetas(x, th);
        const SsviParams p = decodeSsvi({x[0], x[1], x[2]});
        std::fill(jac.begin(), jac.end(), 0.0);
        size_t row = 0;
        const double inv = 1.0 / std::sqrt(scale);
        for (size_t j = 0; j < ns; ++j) {
            for (const Point& pt : slices[j].pts) {
                const double sw = std::sqrt(pt.wt) * inv;
                res[row] = sw * (ssviTotalVariance(p, th[j], pt.k) - pt.w);
                for (int c = 0; c < 3; ++c) {
                    std::array<double, 3> hi{x[0], x[1], x[2]}, lo = hi;
                    hi[static_cast<size_t>(c)] += 1e-6;
                    lo[static_cast<size_t>(c)] -= 1e-6;
                    jac[row * np + static_cast<size_t>(c)] =
                        sw * (ssviTotalVariance(decodeSsvi(hi), th[j], pt.k) -
                              ssviTotalVariance(decodeSsvi(lo), th[j], pt.k)) / 2e-6;
                }
                const double h = 1e-6 * th[j];
                const double dwdt =
                    (ssviTotalVariance(p, th[j] + h, pt.k) - ssviTotalVariance(p, th[j] - h, pt.k)) / (2 * h);
                for (size_t l = 0; l <= j; ++l) jac[row * np + 3 + l] = sw * dwdt * std::exp(x[3 + l]);
                ++row;
            }
        }
        std::fill(A.begin(), A.end(), 0.0);
        std::fill(g.begin(), g.end(), 0.0);
        for (size_t r = 0; r < npts; ++r) {
            const double* jr = &jac[r * np];
            for (size_t a = 0; a < np; ++a) {
                if (jr[a] == 0.0) continue;
                g[a] += jr[a] * res[r];
                for (size_t b = 0; b < np; ++b) A[a * np + b] += jr[a] * jr[b];
            }
        }
        bool improved = false;
        for (int tries = 0; tries < 30 && !improved; ++tries) {
            if (!solveDamped(A, g, lambda, np, delta)) {
                lambda *= 10.0;
                continue;
            }
            double step = 0.0;
            for (size_t a = 0; a < np; ++a) {
                xTry[a] = x[a] - delta[a];
                step = std::max(step, std::fabs(delta[a]));
            }
            const double fTry = cost(xTry, thTry);
            if (fTry <= f) {
                converged = f - fTry <= 1e-12 * f + 1e-30 || step < 1e-12;
                x = xTry;
                f = fTry;
                lambda = std::max(lambda / 3.0, 1e-12);
                improved = true;
            } else {
                lambda *= 4.0;
            }
        }
        if (!improved) {
            converged = lambda > 1e6 || f < 1e-28;
            break;
        }
    }
    thetas(x, th);
    theta = th;
    q = {x[0], x[1], x[2]};
    fit.p = decodeSsvi(q);
    double sq = 0.0, den = 0.0;
    for (size_t j = 0; j < slices.size(); ++j) {
        fit.theta[static_cast<size_t>(slices[j].index)] = theta[j];
        for (size_t i = 0; i < slices[j].pts.size(); ++i) {
            const Point& pt = slices[j].pts[i];
            const double wt = slices[j].quoteWt[i];
            const double d =
                std::sqrt(std::max(ssviTotalVariance(fit.p, theta[j], pt.k), 0.0) / slices[j].T) - pt.iv;
            sq += wt * d * d;
            den += wt;
        }
    }
    fit.rmse = std::sqrt(sq / den);
    fit.status = converged ? kFitConverged : kFitIterationLimit;
    return fit;
}

}  // namespace bq::fits
