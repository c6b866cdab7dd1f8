/*
 * Answers JSON requests with numbers computed on the spot: fits of three volatility models, model
 * smiles, indicators, a quote scanner and a strategy replay. Each answering function takes the
 * request body and returns a result or an object with "error"; no state is kept between calls, so
 * equal bodies give equal numbers apart from the measured time. The helpers build on one another:
 * black prices, blackIv inverts it by bisection, and minimise drives the calibrations over
 * unconstrained vectors that are mapped into the parameters' ranges. answerConsoleModules ties the
 * functions to their routes.
 */
#include "stand_console_modules.h"
#include "stand_normal.h"
#include "stand_vol_modules.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QCryptographicHash>
#include <QElapsedTimer>

namespace bq::testing {

namespace {

using Json = ModuleJson;
// Marks a value that is missing or cannot be solved; numbers() turns it into null on the way out.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();


// Black's model on the forward, undiscounted.
double black(bool call, double F, double K, double T, double s) {
    // Without time or volatility only the intrinsic value is left: a call with F 105 and K 100 is
    // worth 5. The negated test also sends a NaN in T or s this way instead of into the logarithm.
    if (!(T > 0 && s > 0)) return std::max(0.0, call ? F - K : K - F);
    const double v = s * std::sqrt(T);
    const double d1 = (std::log(F / K) + 0.5 * v * v) / v, d2 = d1 - v;
    return call ? F * ncdf(d1) - K * ncdf(d2) : K * ncdf(-d2) - F * ncdf(-d1);
}

// The σ of an undiscounted price on the forward, NaN outside its bounds.
double blackIv(bool call, double F, double K, double T, double price) {
    // The search covers σ from 0.0001 to 5. A price at or beyond the prices of those two ends has
    // no solution here, and a NaN price fails both comparisons, so either gives NaN.
    double lo = 1e-4, hi = 5;
    if (!(price > black(call, F, K, T, lo) && price < black(call, F, K, T, hi))) return kNaN;
    // The price rises with σ, so each step keeps the half that holds the solution; 80 halvings
    // shrink the interval to the precision of a double.
    for (int i = 0; i < 80; ++i) {
        const double mid = 0.5 * (lo + hi);
        (black(call, F, K, T, mid) < price ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// A string, a boolean or null counts as absent and gives the fallback, so a caller needs no type
// check of its own.
double num(const Json& v, double fallback = kNaN) { return v.is_number() ? v.get<double>() : fallback; }
// Reads entry i of a column. A plain number stands for a whole column, so "T": 0.5 gives 0.5 at
// each index, while a missing column or an index past the end of a list gives NaN.
double at(const Json& body, const char* name, std::size_t i) {
    const auto it = body.find(name);
    if (it == body.end()) return kNaN;
    if (it->is_array()) return i < it->size() ? num((*it)[i]) : kNaN;
    return num(*it);
}
// A plain number has size 0 here although at() accepts it, so the column that sets the number of
// rows has to be a list.
std::size_t sizeOf(const Json& body, const char* name) {
    const auto it = body.find(name);
    return it != body.end() && it->is_array() ? it->size() : 0;
}
// JSON has no NaN or infinity, so those become null and keep their place in the list.
Json numbers(const std::vector<double>& v) {
    Json a = Json::array();
    for (double x : v) a.push_back(std::isfinite(x) ? Json(x) : Json());
    return a;
}
// Hashes the dumped text of the value, so the digest changes with the numbers as they are printed.
std::string sha256(const Json& j) {
    return QCryptographicHash::hash(QByteArray::fromStdString(j.dump()), QCryptographicHash::Sha256).toHex().toStdString();
}
// Errors travel as an ordinary answer with one key, not as an exception; callers return it
// directly.
Json failure(const std::string& text) { return {{"error", text}}; }

// Nelder-Mead on an unconstrained vector; returns the best point and the
// number of objective evaluations.
std::pair<std::vector<double>, int> minimise(const std::function<double(const std::vector<double>&)>& f,
                                             std::vector<double> x0, int budget = 1500, double step = 0.1) {
    const std::size_t n = x0.size();
    // The simplex starts as x0 and, for each coordinate, a copy of x0 moved by step along it: n +
    // 1 points for n parameters.
    std::vector<std::vector<double>> p(n + 1, x0);
    std::vector<double> fx(n + 1);
    for (std::size_t i = 0; i < n; ++i) p[i + 1][i] += step;
    int evals = 0;
    // Non-finite values become a huge but ordinary number. A NaN would break the ordering that
    // std::sort needs, and this way such a point is simply the worst.
    auto eval = [&](const std::vector<double>& x) {
        ++evals;
        const double v = f(x);
        return std::isfinite(v) ? v : 1e300;
    };
    for (std::size_t i = 0; i <= n; ++i) fx[i] = eval(p[i]);
    // The budget is checked once a round. A round that reflects, contracts and then shrinks costs
    // n + 2 evaluations, so the returned count can end slightly above the budget.
    while (evals < budget) {
        std::vector<std::size_t> order(n + 1);
        std::iota(order.begin(), order.end(), 0);
        // Points and values are reordered together: from here on p[0] is the best point and p[n]
        // the worst, which the steps below rely on.
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return fx[a] < fx[b]; });
        std::vector<std::vector<double>> q;
        std::vector<double> fq;
        for (std::size_t i : order) {
            q.push_back(p[i]);
            fq.push_back(fx[i]);
        }
        p = q;
        fx = fq;
        // Stops when best and worst agree to a relative 1e-14. The small constant lets the test
        // succeed when the values are exactly 0.
        if (std::fabs(fx[n] - fx[0]) <= 1e-14 * (std::fabs(fx[0]) + 1e-14)) break;
        // The centroid leaves out the worst point, as the loop over i ends before n.
        std::vector<double> c(n, 0.0);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) c[j] += p[i][j] / static_cast<double>(n);
        // A point on the line through the centroid and the worst point: t = 1 is the worst point
        // and 0 the centroid. With the worst at 4 and the centroid at 1, t = -1 reflects to -2, t
        // = -2 expands to -5 and t = 0.5 contracts to 2.5.
        auto along = [&](double t) {
            std::vector<double> x(n);
            for (std::size_t j = 0; j < n; ++j) x[j] = c[j] + t * (p[n][j] - c[j]);
            return x;
        };
        const auto r = along(-1);
        const double fr = eval(r);
        // A reflection that beats the best point is tried at twice the distance, and the better of
        // the two replaces the worst point.
        if (fr < fx[0]) {
            const auto e = along(-2);
            const double fe = eval(e);
            if (fe < fr) p[n] = e, fx[n] = fe;
            else p[n] = r, fx[n] = fr;
        } else if (fr < fx[n - 1]) {
            p[n] = r, fx[n] = fr;
        } else {
            const auto k = along(0.5);
            const double fk = eval(k);
            if (fk < fx[n]) {
                p[n] = k, fx[n] = fk;
            } else {
                // Neither reflection nor contraction helped, so all points but the best move
                // halfway towards it. Their old values no longer apply and are computed again.
                for (std::size_t i = 1; i <= n; ++i) {
                    for (std::size_t j = 0; j < n; ++j) p[i][j] = p[0][j] + 0.5 * (p[i][j] - p[0][j]);
                    fx[i] = eval(p[i]);
                }
            }
        }
    }
    // The last round may have replaced a point after the sort, so the best one has to be searched
    // for again.
    const auto best = std::min_element(fx.begin(), fx.end()) - fx.begin();
    return {p[static_cast<std::size_t>(best)], evals};
}

// ---- Heston --------------------------------------------------------------------

struct HestonParams {
    // v0 and theta are variances, not volatilities: 0.04 stands for a σ of 20 %.
    double v0, kappa, theta, xi, rho;
};

// The undiscounted Heston price on the forward by Lewis' single integral of
// the characteristic function (the form that keeps its logarithm on one
// branch).
double hestonPrice(bool call, double F, double K, double T, const HestonParams& h) {
    using C = std::complex<double>;
    const C i(0, 1);
    const double x = std::log(F / K);
    // The characteristic function is taken at u - i/2 below, which is where the denominator u * u
    // + 0.25 of the integral comes from.
    auto phi = [&](C u) {
        const C a = h.kappa - h.rho * h.xi * i * u;
        const C d = std::sqrt(a * a + h.xi * h.xi * (i * u + u * u));
        const C g = (a - d) / (a + d);
        const C e = std::exp(-d * T);
        const C c = h.kappa * h.theta / (h.xi * h.xi) * ((a - d) * T - 2.0 * std::log((1.0 - g * e) / (1.0 - g)));
        const C D = (a - d) / (h.xi * h.xi) * (1.0 - e) / (1.0 - g * e);
        return std::exp(c + D * h.v0);
    };
    // Steps of 0.1 keep the rule's error from the poles at u = ±i/2 near
    // exp(-10 pi); the range reaches where the integrand has decayed.
    const double du = 0.1;
    // The integrand decays more slowly the smaller the total variance is, so the range grows as it
    // shrinks: a variance of 0.04 over T = 0.25 gives 12 / 0.1 = 120, or about 1200 steps. The
    // limits of 40 and 400 bound the work at both ends.
    const double top = std::clamp(12 / std::sqrt(std::max(std::min(h.v0, h.theta), 1e-4) * T), 40.0, 400.0);
    const int n = static_cast<int>(std::ceil(top / du));
    double sum = 0;
    for (int k = 0; k <= n; ++k) {
        const double u = k * du;
        // Trapezoidal rule: the two end points count half.
        const double w = (k == 0 || k == n) ? 0.5 : 1.0;
        sum += w * std::real(std::exp(i * u * x) * phi(C(u, -0.5))) / (u * u + 0.25);
    }
    // The integral gives the call; the put follows from parity, call - put = F - K, which holds
    // without a discount factor because the prices are undiscounted.
    const double callPrice = F - std::sqrt(F * K) / M_PI * sum * du;
    return call ? callPrice : callPrice - (F - K);
}

// The fit's parameters inside bounds that keep it off the degenerate edges
// (a vanishing kappa with an unbounded theta prices the same as their
// product): v0 and theta in [1e-4, 1], kappa in [0.05, 20], xi in [0.01, 5],
// rho in (-0.999, 0.999).
constexpr double kHestonLo[5] = {1e-4, 0.05, 1e-4, 0.01, -0.999}, kHestonHi[5] = {1.0, 20.0, 1.0, 5.0, 0.999};
// A logistic curve maps each unconstrained z to the inside of its bounds, so minimise can move
// freely. A z of 0 gives the middle, for kappa (0.05 + 20) / 2 = 10.025.
HestonParams hestonOf(const std::vector<double>& z) {
    double p[5];
    for (std::size_t j = 0; j < 5; ++j) p[j] = kHestonLo[j] + (kHestonHi[j] - kHestonLo[j]) / (1 + std::exp(-z[j]));
    return {p[0], p[1], p[2], p[3], p[4]};
}
// The inverse of hestonOf, used for the start point. The fraction is kept 1e-6 away from 0 and 1,
// where the logarithm would be infinite and the simplex could not move.
std::vector<double> hestonStart(const double (&p)[5]) {
    std::vector<double> z(5);
    for (std::size_t j = 0; j < 5; ++j) {
        const double u = (std::clamp(p[j], kHestonLo[j], kHestonHi[j]) - kHestonLo[j]) / (kHestonHi[j] - kHestonLo[j]);
        const double inside = std::clamp(u, 1e-6, 1 - 1e-6);
        z[j] = std::log(inside / (1 - inside));
    }
    return z;
}

// ---- SABR ----------------------------------------------------------------------

// Hagan's lognormal volatility of the SABR model.
double sabrVol(double F, double K, double T, double alpha, double beta, double rho, double nu) {
    // For beta = 1 this is 0: fk becomes 1 and the first correction term vanishes, which leaves
    // the purely lognormal case.
    const double b1 = 1 - beta;
    const double fk = std::pow(F * K, b1 / 2);
    const double lfk = std::log(F / K);
    const double corr = 1 + (b1 * b1 * alpha * alpha / (24 * fk * fk) + rho * beta * nu * alpha / (4 * fk) +
                             (2 - 3 * rho * rho) * nu * nu / 24) *
                                T;
    // At the money z and xz both go to 0 and their quotient cannot be computed, so the limit,
    // where it is 1, is used directly.
    if (std::fabs(lfk) < 1e-7) return alpha / std::pow(F, b1) * corr;
    const double z = nu / alpha * fk * lfk;
    // Needs rho below 1 and alpha above 0, as both appear in divisors; the calibration gets them
    // through tanh and exp.
    const double xz = std::log((std::sqrt(1 - 2 * rho * z + z * z) + z - rho) / (1 - rho));
    const double den = fk * (1 + b1 * b1 / 24 * lfk * lfk + std::pow(b1, 4) / 1920 * std::pow(lfk, 4));
    return alpha / den * (z / xz) * corr;
}

// ---- rough Bergomi ---------------------------------------------------------------

// The rough Bergomi model on the forward (F = 1): variance
// v_t = xi0 exp(eta Y_t - eta^2 t^(2H) / 2) with Y_t = sqrt(2H) * integral of
// (t - s)^(H - 1/2) dW_s, and the price driven by rho dW + sqrt(1 - rho^2) dW'.
// Y is simulated by the hybrid scheme (the first cell exact, the rest by the
// optimal discretisation points b_k), on a grid of its own per maturity; the
// price is the Black price given the variance path (the W' part integrated
// out), averaged over antithetic pairs of seeded normals. The same normals
// serve every parameter set, so the fit's objective is smooth in them.
struct RoughBergomi {
    // The normals of one maturity, stored path after path: step i of path p is at p * steps + i.
    // They are drawn once and read by each later pricing.
    struct Slice {
        double T = 0;
        int steps = 0;
        std::vector<double> z1, z2;  // paths x steps
    };
    int paths = 0;  // antithetic pairs
    std::vector<Slice> slices;

    RoughBergomi(const std::vector<double>& maturities, int pairs, std::uint64_t seed) : paths(pairs) {
        // The top 53 bits plus a half keep the result above 0, so the logarithm in normal() stays
        // finite. The state is the constructor's own copy of seed and runs on through all
        // maturities.
        auto uniform = [&] {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            return (static_cast<double>(seed >> 11) + 0.5) / static_cast<double>(1ull << 53);
        };
        // Box-Muller with its cosine half only, so each normal uses up two uniforms.
        auto normal = [&] { return std::sqrt(-2 * std::log(uniform())) * std::cos(2 * M_PI * uniform()); };
        for (double T : maturities) {
            Slice s;
            s.T = T;
            // 64 steps a year within limits: T = 0.25 would give 16 and is raised to 24, T = 1
            // gives 64, and T = 2 would give 128 and is cut to 96.
            s.steps = std::clamp(static_cast<int>(std::ceil(T * 64)), 24, 96);
            const std::size_t size = static_cast<std::size_t>(pairs) * static_cast<std::size_t>(s.steps);
            s.z1.resize(size);
            s.z2.resize(size);
            for (std::size_t i = 0; i < size; ++i) s.z1[i] = normal(), s.z2[i] = normal();
            // Each step's normals scaled to a unit second moment across paths
            // (their mean is zero by the antithetic pairs).
            for (int i = 0; i < s.steps; ++i)
                for (std::vector<double>* z : {&s.z1, &s.z2}) {
                    double m2 = 0;
                    for (int p = 0; p < pairs; ++p) m2 += std::pow((*z)[static_cast<std::size_t>(p * s.steps + i)], 2);
                    const double scale = 1 / std::sqrt(m2 / pairs);
                    for (int p = 0; p < pairs; ++p) (*z)[static_cast<std::size_t>(p * s.steps + i)] *= scale;
                }
            slices.push_back(std::move(s));
        }
    }

    // The undiscounted out-of-the-money prices (calls for k >= 0, puts
    // below) at log-strikes ks of the slice, for H, eta, rho and xi0.
    std::vector<double> prices(std::size_t slice, const std::vector<double>& ks, double H, double eta, double rho, double xi0) const {
        const Slice& s = slices[slice];
        const int n = s.steps;
        // The kernel's exponent a is negative for H below 0.5. H must stay off 0.5 itself, where a
        // is 0 and the exponent 1 / a below has no value.
        const double dt = s.T / n, a = H - 0.5;
        // The first cell's pair (dW, integral of (t_{i+1} - u)^a dW_u) by Cholesky.
        const double v11 = dt, v12 = std::pow(dt, a + 1) / (a + 1), v22 = std::pow(dt, 2 * a + 1) / (2 * a + 1);
        // The difference under the root is non-negative in exact arithmetic; the max catches a
        // rounding error that takes it just below 0.
        const double l11 = std::sqrt(v11), l21 = v12 / l11, l22 = std::sqrt(std::max(v22 - l21 * l21, 0.0));
        std::vector<double> weight(static_cast<std::size_t>(n) + 1, 0.0);
        // Starts at 2 because the newest cell is covered exactly by dY. For each older cell, b is
        // the point where the kernel equals its mean over that cell, so b * dt raised to a gives
        // the weight of that cell's dW.
        for (int k = 2; k <= n; ++k) {
            const double b = std::pow((std::pow(k, a + 1) - std::pow(k - 1, a + 1)) / (a + 1), 1 / a);
            weight[static_cast<std::size_t>(k)] = std::pow(b * dt, a);
        }
        const double root2H = std::sqrt(2 * H), cross = std::sqrt(std::max(1 - rho * rho, 0.0));
        std::vector<double> dW(static_cast<std::size_t>(n)), dY(static_cast<std::size_t>(n));
        // What a path leaves behind once the part independent of the variance is integrated out:
        // enough to price each strike with one Black call, without going through the steps again.
        struct End {
            double F, rest, W;  // the forward given the variance path, its remaining σ, the driver's sum
        };
        std::vector<End> ends;
        ends.reserve(2 * static_cast<std::size_t>(paths));
        for (int p = 0; p < paths; ++p)
            for (const double sign : {1.0, -1.0}) {
                // Both signs read the same row, and the negative one flips z1 and z2 together,
                // which gives the antithetic partner.
                const std::size_t row = static_cast<std::size_t>(p) * static_cast<std::size_t>(n);
                for (int i = 0; i < n; ++i) {
                    const double z1 = sign * s.z1[row + static_cast<std::size_t>(i)], z2 = sign * s.z2[row + static_cast<std::size_t>(i)];
                    dW[static_cast<std::size_t>(i)] = l11 * z1;
                    dY[static_cast<std::size_t>(i)] = l21 * z1 + l22 * z2;
                }
                // Left-point sums of sqrt(v) dW and v dt.
                double driven = 0, total = 0, W = 0;
                for (int i = 0; i < n; ++i) {
                    double Y = 0;
                    // Y at step i uses increments before i only, so the variance of a step is
                    // known before its own dW is applied. At i = 0 there is no history: Y is 0 and
                    // v is xi0.
                    if (i > 0) {
                        Y = dY[static_cast<std::size_t>(i - 1)];
                        // Sums over the whole past of the path, so the work per path grows with
                        // the square of the number of steps.
                        for (int k = 2; k <= i; ++k) Y += weight[static_cast<std::size_t>(k)] * dW[static_cast<std::size_t>(i - k)];
                        Y *= root2H;
                    }
                    const double t = i * dt;
                    // The subtracted term is half the variance of eta * Y, which keeps the mean of
                    // v at xi0 in the continuous model.
                    const double v = xi0 * std::exp(eta * Y - 0.5 * eta * eta * std::pow(t, 2 * H));
                    driven += std::sqrt(v) * dW[static_cast<std::size_t>(i)];
                    W += dW[static_cast<std::size_t>(i)];
                    total += v * dt;
                }
                // The correlated part moves the forward by exp(rho * driven - ...), and the
                // independent part leaves a σ of sqrt(1 - rho^2) times the path's root mean
                // variance. At rho = 0 the forward stays 1 and the whole variance goes into σ.
                ends.push_back({std::exp(rho * driven - 0.5 * rho * rho * total), cross * std::sqrt(total / s.T), W});
            }
        // Control variate: the same paths with the variance held at xi0, whose
        // price is Black's at sqrt(xi0) exactly; it takes out the sampling
        // error of the driver itself (all of it as eta goes to 0).
        const double level = std::sqrt(xi0);
        std::vector<double> sum(ks.size(), 0.0);
        for (const End& e : ends) {
            // The forward of the same path with the variance fixed at xi0; it reuses W, so its
            // sampling error closely follows that of e.F when eta is small.
            const double F0 = std::exp(rho * level * e.W - 0.5 * rho * rho * xi0 * s.T);
            for (std::size_t j = 0; j < ks.size(); ++j) {
                const bool call = ks[j] >= 0;
                const double K = std::exp(ks[j]);
                sum[j] += black(call, e.F, K, s.T, e.rest) - black(call, F0, K, s.T, cross * level);
            }
        }
        // The mean difference is added to the exact Black price of the fixed-variance model, whose
        // own simulated mean has just been subtracted.
        for (std::size_t j = 0; j < ks.size(); ++j)
            sum[j] = sum[j] / static_cast<double>(ends.size()) + black(ks[j] >= 0, 1, std::exp(ks[j]), s.T, level);
        return sum;
    }

    // The Black volatilities of those prices (NaN where a price has none).
    std::vector<double> vols(std::size_t slice, const std::vector<double>& ks, double H, double eta, double rho, double xi0) const {
        const std::vector<double> p = prices(slice, ks, H, eta, rho, xi0);
        std::vector<double> out;
        for (std::size_t j = 0; j < ks.size(); ++j) out.push_back(blackIv(ks[j] >= 0, 1, std::exp(ks[j]), slices[slice].T, p[j]));
        return out;
    }
};

// The request's "seed" and "paths" (antithetic pairs), bounded.
std::uint64_t seedOf(const Json& body) {
    // A missing, negative or non-finite seed falls back to the default, so that a request without
    // one is repeatable too.
    const double s = num(body.value("seed", Json()), 20261204);
    return static_cast<std::uint64_t>(std::isfinite(s) && s >= 0 ? s : 20261204);
}
int pairsOf(const Json& body) {
    const double p = num(body.value("paths", Json()), 1000);
    // Counts pairs, so the paths are twice as many: a request for 10 is raised to 50 pairs, which
    // makes 100 paths.
    return std::clamp(std::isfinite(p) ? static_cast<int>(p) : 1000, 50, 20000);
}

// ---- indicators -----------------------------------------------------------------

using Series = std::vector<double>;

// Keeps a running sum: the newest value goes in and the one w places back goes out. For w = 3 the
// series 1, 2, 3, 4 gives two empty places, then 2 and 3.
Series sma(const Series& x, int w) {
    Series out(x.size(), kNaN);
    double s = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        s += x[i];
        if (i >= static_cast<std::size_t>(w)) s -= x[i - static_cast<std::size_t>(w)];
        if (i + 1 >= static_cast<std::size_t>(w)) out[i] = s / w;
    }
    return out;
}
// The first output is the plain mean of the first w values, and from there each value enters with
// weight 2 / (w + 1). For w = 3 the series 1, 2, 3, 4 gives 2 at the third place, then 0.5 * 4 +
// 0.5 * 2 = 3.
Series ema(const Series& x, int w) {
    Series out(x.size(), kNaN);
    const double a = 2.0 / (w + 1);
    double e = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (i + 1 < static_cast<std::size_t>(w)) {
            e += x[i] / w;
            continue;
        }
        e = i + 1 == static_cast<std::size_t>(w) ? e + x[i] / w : a * x[i] + (1 - a) * e;
        out[i] = e;
    }
    return out;
}
// The newest value has weight w and the oldest 1: for w = 3 the values 1, 2, 3 give (9 + 4 + 1) /
// 6 = 2.33. Needs w of at least 1, as the loop starts at w - 1.
Series wma(const Series& x, int w) {
    Series out(x.size(), kNaN);
    const double weights = w * (w + 1) / 2.0;
    for (std::size_t i = static_cast<std::size_t>(w) - 1; i < x.size(); ++i) {
        double s = 0;
        for (int j = 0; j < w; ++j) s += (w - j) * x[i - static_cast<std::size_t>(j)];
        out[i] = s / weights;
    }
    return out;
}
// Divides by w, not w - 1: the values 1, 2, 3 give sqrt(2 / 3) = 0.816. Each window is computed
// afresh, with its mean first.
Series stdev(const Series& x, int w) {
    Series out(x.size(), kNaN);
    for (std::size_t i = static_cast<std::size_t>(w) - 1; i < x.size(); ++i) {
        double m = 0, v = 0;
        for (int j = 0; j < w; ++j) m += x[i - static_cast<std::size_t>(j)] / w;
        for (int j = 0; j < w; ++j) v += std::pow(x[i - static_cast<std::size_t>(j)] - m, 2) / w;
        out[i] = std::sqrt(v);
    }
    return out;
}
// The first w changes are averaged plainly, later ones enter with weight 1 / w. Changes start at
// index 1, so the first output is at index w, one later than for an average. For w = 2 the series
// 1, 2, 1 has equal gains and losses and gives 50.
Series rsi(const Series& x, int w) {
    Series out(x.size(), kNaN);
    double up = 0, down = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        const double d = x[i] - x[i - 1];
        const double u = std::max(d, 0.0), l = std::max(-d, 0.0);
        if (i <= static_cast<std::size_t>(w)) {
            up += u / w;
            down += l / w;
        } else {
            up = (up * (w - 1) + u) / w;
            down = (down * (w - 1) + l) / w;
        }
        // Without any loss the quotient would divide by zero; the index is then at its limit of
        // 100.
        if (i >= static_cast<std::size_t>(w)) out[i] = down == 0 ? 100 : 100 - 100 / (1 + up / down);
    }
    return out;
}

// Accepts a flat list or a list of lists. Entries that are not numbers become NaN and keep their
// place, and anything but a list gives an empty series, which the caller reports as a missing
// input.
Series seriesOf(const Json& v, double scale) {
    Series out;
    const Json* list = &v;
    if (v.is_array() && !v.empty() && v[0].is_array()) list = &v[0];  // the first instrument
    if (!list->is_array()) return out;
    for (const Json& x : *list) out.push_back(num(x) / scale);
    return out;
}

// ---- scanner and replay helpers ----------------------------------------------------

// Seconds from the epoch to 21:00 UTC of a YYYYMMDD date.
double expiryClose(const std::string& yyyymmdd) {
    // Any other length gives NaN, which then runs through the maturity and makes the quote count
    // as failed.
    if (yyyymmdd.size() != 8) return kNaN;
    const int y = std::stoi(yyyymmdd.substr(0, 4)), m = std::stoi(yyyymmdd.substr(4, 2)), d = std::stoi(yyyymmdd.substr(6, 2));
    // Days from the civil date (Howard Hinnant's algorithm).
    const int yy = y - (m <= 2);
    const int era = (yy >= 0 ? yy : yy - 399) / 400;
    const int yoe = yy - era * 400;
    // The year is counted from March, so a leap day falls at its end and the months before it need
    // no special case.
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const double days = era * 146097.0 + doe - 719468;
    // The day after the epoch gives 86400 + 75600 = 162000.
    return days * 86400 + 21 * 3600;
}

// Returns a reference, either into columns or to one shared null, so columns has to outlive its
// use. A missing column and a short one look the same to the caller.
const Json& cell(const Json& columns, const char* name, std::size_t i) {
    static const Json none;
    const auto it = columns.find(name);
    return it != columns.end() && it->is_array() && i < it->size() ? (*it)[i] : none;
}

// An expiry sent as a number and one sent as a string give the same text, so both fall into the
// same group.
std::string text(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return {};
    return v.dump();
}

}  // namespace

// ---- calibration ----------------------------------------------------------------------

ModuleJson calibrateHeston(const ModuleJson& body) {
    // K sets the number of options; F, T and D are looked up per maturity through mat_idx.
    const std::size_t n = sizeOf(body, "K");
    if (n == 0) return failure("\"K\" must be a non-empty list.");
    struct Option {
        bool call;
        double F, K, T, D, price;
    };
    std::vector<Option> options;
    for (std::size_t i = 0; i < n; ++i) {
        const double m = at(body, "mat_idx", i);
        // A missing or negative index means maturity 0, so a request with a single maturity can
        // leave mat_idx out.
        const std::size_t j = std::isfinite(m) && m >= 0 ? static_cast<std::size_t>(m) : 0;
        const Option o{at(body, "is_call", i) == 1, at(body, "F", j), at(body, "K", i), at(body, "T", j),
                       std::isfinite(at(body, "D", j)) ? at(body, "D", j) : 1.0, at(body, "price_mkt", i)};
        // The negated test also catches NaN, which is what a missing column or an index past its
        // end gives. One bad option refuses the whole request, and the message counts from 1.
        if (!(o.F > 0 && o.K > 0 && o.T > 0 && std::isfinite(o.price)))
            return failure("Option " + std::to_string(i + 1) + " has no usable maturity, strike or price.");
        options.push_back(o);
    }
    std::vector<double> z0 = hestonStart({0.04, 1.5, 0.04, 0.5, -0.5});
    // The given start is taken whole or not at all: unless all five values are usable, the default
    // stays. hestonStart then pulls values outside the fit's bounds inside them.
    if (const auto p0 = body.find("p0"); p0 != body.end() && p0->is_array() && p0->size() == 5) {
        const double v[5] = {num((*p0)[0]), num((*p0)[1]), num((*p0)[2]), num((*p0)[3]), num((*p0)[4])};
        if (v[0] > 0 && v[1] > 0 && v[2] > 0 && v[3] > 0 && std::fabs(v[4]) < 1)
            z0 = hestonStart(v);
    }
    auto sse = [&](const std::vector<double>& z) {
        const HestonParams h = hestonOf(z);
        double s = 0;
        // Model prices are discounted before the comparison, because price_mkt is a discounted
        // market price while hestonPrice is not.
        for (const Option& o : options) s += std::pow(o.D * hestonPrice(o.call, o.F, o.K, o.T, h) - o.price, 2);
        return s;
    };
    const auto [best, evals] = minimise(sse, z0, 900, 0.3);
    const HestonParams h = hestonOf(best);
    const double rmse = std::sqrt(sse(best) / static_cast<double>(n));
    Json out = {{"params", {h.v0, h.kappa, h.theta, h.xi, h.rho}}, {"n", n}};
    // "iterations" holds the number of objective evaluations. "feller" tells whether 2 * kappa *
    // theta reaches xi squared: 2 * 1.5 * 0.04 = 0.12 is below 0.5 squared = 0.25, so the default
    // start would give false.
    out["info"] = {{"iterations", evals}, {"rmse", rmse}, {"feller", 2 * h.kappa * h.theta >= h.xi * h.xi},
                   {"status", evals < 900 ? "converged" : "budget"}};
    return out;
}

ModuleJson calibrateSabr(const ModuleJson& body) {
    const std::size_t n = sizeOf(body, "K"), m = sizeOf(body, "T");
    if (n == 0 || m == 0) return failure("\"T\" and \"K\" must be non-empty lists.");
    // Beta is held fixed for all maturities; only alpha, rho and nu are fitted.
    const double beta = std::isfinite(at(body, "beta", 0)) ? at(body, "beta", 0) : 1.0;
    Json params = Json::array();
    for (std::size_t j = 0; j < m; ++j) {
        const double F = at(body, "F", j), T = at(body, "T", j);
        // Each maturity is fitted by itself on the quotes whose mat_idx equals its index; a quote
        // without a finite iv_mkt is left out quietly.
        std::vector<std::pair<double, double>> quotes;  // K, iv
        for (std::size_t i = 0; i < n; ++i)
            if (at(body, "mat_idx", i) == static_cast<double>(j) && std::isfinite(at(body, "iv_mkt", i)))
                quotes.push_back({at(body, "K", i), at(body, "iv_mkt", i)});
        double a0 = 0.2, r0 = -0.3, n0 = 0.8;
        if (const auto p = body.find("params0"); p != body.end() && p->is_array() && j < p->size() && (*p)[j].is_array() &&
                                                 (*p)[j].size() == 3) {
            a0 = num((*p)[j][0], a0);
            r0 = num((*p)[j][1], r0);
            n0 = num((*p)[j][2], n0);
        }
        // Three parameters need at least three quotes. A maturity that cannot be fitted still adds
        // a row of nulls, so that the rows of "params" stay aligned with "T".
        if (quotes.size() < 3 || !(F > 0 && T > 0)) {
            params.push_back(Json::array({Json(), Json(), Json()}));
            continue;
        }
        // Alpha and nu pass through exp and rho through tanh, which keeps the first two positive
        // and rho between -1 and 1 whatever the search tries.
        auto sse = [&](const std::vector<double>& z) {
            double s = 0;
            for (const auto& [K, iv] : quotes) s += std::pow(sabrVol(F, K, T, std::exp(z[0]), beta, std::tanh(z[1]), std::exp(z[2])) - iv, 2);
            return s;
        };
        // The start goes through the inverse functions, with values moved off the points where log
        // and atanh are infinite.
        const auto [z, evals] = minimise(sse, {std::log(std::max(a0, 1e-6)), std::atanh(std::clamp(r0, -0.99, 0.99)),
                                               std::log(std::max(n0, 1e-6))});
        (void)evals;
        params.push_back(Json::array({std::exp(z[0]), std::tanh(z[1]), std::exp(z[2])}));
    }
    return {{"params", params}, {"beta", beta}, {"n", n}};
}

ModuleJson calibrateRoughBergomi(const ModuleJson& body) {
    const std::size_t n = sizeOf(body, "k");
    if (n == 0) return failure("\"k\" must be a non-empty list.");
    std::vector<int> slice(n, 0);
    int slices = 1;
    for (std::size_t i = 0; i < n; ++i) {
        const double s = at(body, "slice_idx", i);
        // An index outside 0 to 63 counts as slice 0, which also limits how many parameters a
        // request can ask for.
        slice[i] = std::isfinite(s) && s >= 0 && s < 64 ? static_cast<int>(s) : 0;
        // The count is the highest index plus one, so a slice number that no quote uses still gets
        // its own xi0.
        slices = std::max(slices, slice[i] + 1);
    }
    std::vector<bool> used(n);
    std::size_t usable = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double k = at(body, "k", i), T = at(body, "T", i), iv = at(body, "iv_mkt", i);
        // A NaN fails these comparisons, so incomplete quotes are dropped here. They are reported
        // in "used" instead of failing the request, as long as four good ones remain.
        used[i] = std::isfinite(k) && std::fabs(k) < 3 && T > 0 && T <= 5 && iv > 0 && iv < 5;
        usable += used[i];
    }
    if (usable < 4) return failure("At least four quotes need a finite k, a T in (0, 5] and a positive iv_mkt.");
    // One simulation per distinct maturity; the quotes grouped by (slice, maturity).
    std::vector<double> maturities;
    // Maturities are matched by exact equality: two values that differ in the last digit get a
    // simulation each.
    for (std::size_t i = 0; i < n; ++i)
        if (used[i] && std::find(maturities.begin(), maturities.end(), at(body, "T", i)) == maturities.end())
            maturities.push_back(at(body, "T", i));
    struct Group {
        int slice;
        std::size_t maturity;
        std::vector<std::size_t> quotes;
        std::vector<double> ks;
    };
    std::vector<Group> groups;
    for (std::size_t i = 0; i < n; ++i) {
        if (!used[i]) continue;
        const std::size_t m = static_cast<std::size_t>(std::find(maturities.begin(), maturities.end(), at(body, "T", i)) - maturities.begin());
        // Quotes with the same slice and maturity share xi0 and paths, so one vols() call prices
        // them together; different slices may still share the simulation of a maturity.
        auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return x.slice == slice[i] && x.maturity == m; });
        if (g == groups.end()) g = groups.insert(groups.end(), Group{slice[i], m, {}, {}});
        g->quotes.push_back(i);
        g->ks.push_back(at(body, "k", i));
    }
    // Built once, before the fit: the search only changes the parameters, so the same vector gives
    // the same error each time.
    const RoughBergomi model(maturities, pairsOf(body), seedOf(body));
    // Bounds: H, eta, rho, then each slice's xi0; "lo" and "hi" narrow them.
    const std::size_t P = 3 + static_cast<std::size_t>(slices);
    std::vector<double> lo = {0.02, 0.1, -0.99}, hi = {0.48, 4.0, 0.99};
    for (int s = 0; s < slices; ++s) lo.push_back(1e-4), hi.push_back(1.0);
    for (std::size_t j = 0; j < P; ++j) {
        // A requested bound can only narrow the range: a "lo" of 0.1 for H is taken, one of 0.01
        // is ignored. "hi" is checked against the "lo" already taken, so the range cannot become
        // empty. A plain number applies to all parameters alike.
        const double l = at(body, "lo", j), h = at(body, "hi", j);
        if (std::isfinite(l) && l > lo[j] && l < hi[j]) lo[j] = l;
        if (std::isfinite(h) && h < hi[j] && h > lo[j]) hi[j] = h;
    }
    auto paramsOf = [&](const std::vector<double>& z) {
        std::vector<double> p(P);
        for (std::size_t j = 0; j < P; ++j) p[j] = lo[j] + (hi[j] - lo[j]) / (1 + std::exp(-z[j]));
        return p;
    };
    // Start: p0 where it is inside the bounds, else H 0.1, eta 1.5, rho -0.7
    // and each slice's mean variance.
    std::vector<double> start = {0.1, 1.5, -0.7};
    // Starts each xi0 at the mean of the squared volatilities: quotes of 0.2 and 0.3 give (0.04 +
    // 0.09) / 2 = 0.065. A slice without quotes starts at 0.04.
    for (int s = 0; s < slices; ++s) {
        double v = 0, c = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (used[i] && slice[i] == s) v += std::pow(at(body, "iv_mkt", i), 2), ++c;
        start.push_back(c > 0 ? v / c : 0.04);
    }
    std::vector<double> z0(P);
    for (std::size_t j = 0; j < P; ++j) {
        const double p0 = at(body, "p0", j);
        // Here p0 is judged parameter by parameter, so a partly usable list still helps. The
        // result lies strictly inside the bounds, where the logarithm below is finite.
        const double x = std::isfinite(p0) && p0 > lo[j] && p0 < hi[j] ? p0 : std::clamp(start[j], lo[j] + 1e-6, hi[j] - 1e-6);
        const double u = (x - lo[j]) / (hi[j] - lo[j]);
        z0[j] = std::log(u / (1 - u));
    }
    // A missing or negative weight counts as 1; a weight of 0 keeps the quote in "used" but takes
    // it out of the error.
    auto weightOf = [&](std::size_t i) {
        const double w = at(body, "weight", i);
        return std::isfinite(w) && w >= 0 ? w : 1.0;
    };
    auto sse = [&](const std::vector<double>& z) {
        const auto p = paramsOf(z);
        double e = 0;
        for (const Group& g : groups) {
            const auto iv = model.vols(g.maturity, g.ks, p[0], p[1], p[2], p[3 + static_cast<std::size_t>(g.slice)]);
            for (std::size_t j = 0; j < g.quotes.size(); ++j) {
                // A quote the model cannot price costs as much as a 50 vol point miss.
                const double miss = std::isfinite(iv[j]) ? iv[j] - at(body, "iv_mkt", g.quotes[j]) : 0.5;
                e += weightOf(g.quotes[j]) * miss * miss;
            }
        }
        return e;
    };
    // One evaluation runs through all paths of all groups, so this fit gets a smaller budget than
    // the Heston one.
    constexpr int kBudget = 500;
    QElapsedTimer watch;
    watch.start();
    const auto [z, evals] = minimise(sse, z0, kBudget, 0.5);
    Json names = {"H", "eta", "rho"};
    for (int s = 0; s < slices; ++s) names.push_back("xi0_" + std::to_string(s));
    Json usedList = Json::array();
    for (bool u : used) usedList.push_back(u);
    // The error is divided by the sum of the weights, not the number of quotes, so that scaling
    // all weights leaves the rmse as it is.
    double wsum = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (used[i]) wsum += weightOf(i);
    // The elapsed time is read while the answer is put together, so it includes the last
    // evaluation made for the rmse.
    return {{"params", numbers(paramsOf(z))},
            {"names", names},
            {"used", usedList},
            {"info",
             {{"iterations", evals},
              {"status", evals < kBudget ? "converged" : "budget"},
              {"rmse", std::sqrt(sse(z) / std::max(wsum, 1e-300))},
              {"method", "hybrid scheme Monte Carlo, conditional on the variance path"},
              {"paths", 2 * model.paths},
              {"compute_ms", static_cast<double>(watch.nsecsElapsed()) / 1e6}}}};
}

ModuleJson roughBergomiIv(const ModuleJson& body) {
    const auto p = body.find("params");
    // More than four entries are allowed and the rest ignored, so the start of a one-slice fit's
    // "params" can be passed on as it is.
    if (p == body.end() || !p->is_array() || p->size() < 4) return failure("\"params\" must hold H, eta, rho and xi0.");
    const double H = num((*p)[0]), eta = num((*p)[1]), rho = num((*p)[2]), xi0 = num((*p)[3]);
    if (!(H > 0 && H < 0.5 && eta >= 0 && eta <= 10 && rho >= -1 && rho <= 1 && xi0 > 0 && xi0 < 10))
        return failure("Rough Bergomi needs 0 < H < 0.5, 0 <= eta <= 10, -1 <= rho <= 1 and xi0 > 0.");
    const std::size_t n = sizeOf(body, "k");
    std::vector<double> maturities;
    std::vector<std::size_t> slot(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const double T = at(body, "T", i);
        if (!(T > 0 && T <= 5)) return failure("Quote " + std::to_string(i + 1) + " needs a T in (0, 5].");
        auto it = std::find(maturities.begin(), maturities.end(), T);
        // The slot is taken before push_back, which may move the list and invalidate the iterator;
        // for a new maturity it is already the index it is about to get.
        slot[i] = static_cast<std::size_t>(it - maturities.begin());
        if (it == maturities.end()) maturities.push_back(T);
    }
    const RoughBergomi model(maturities, pairsOf(body), seedOf(body));
    // Results are computed maturity by maturity and written back through "which", so they come out
    // in the order of the request.
    std::vector<double> iv(n, kNaN);
    for (std::size_t m = 0; m < maturities.size(); ++m) {
        std::vector<double> ks;
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < n; ++i)
            if (slot[i] == m) ks.push_back(at(body, "k", i)), which.push_back(i);
        const auto v = model.vols(m, ks, H, eta, rho, xi0);
        for (std::size_t j = 0; j < which.size(); ++j) iv[which[j]] = v[j];
    }
    Json out = {{"model", "rbergomi"}, {"iv", numbers(iv)}, {"n", n}};
    if (body.value("jacobian", false)) {
        // Central differences on the same normals.
        const double par[4] = {H, eta, rho, xi0}, step[4] = {0.005, 0.01, 0.005, xi0 * 0.01};
        std::vector<std::vector<double>> jac(n, std::vector<double>(4, kNaN));
        for (int j = 0; j < 4; ++j) {
            double up[4], down[4];
            std::copy(par, par + 4, up);
            std::copy(par, par + 4, down);
            up[j] += step[j];
            down[j] -= step[j];
            for (std::size_t m = 0; m < maturities.size(); ++m) {
                std::vector<double> ks;
                std::vector<std::size_t> which;
                for (std::size_t i = 0; i < n; ++i)
                    if (slot[i] == m) ks.push_back(at(body, "k", i)), which.push_back(i);
                const auto a = model.vols(m, ks, up[0], up[1], up[2], up[3]), b = model.vols(m, ks, down[0], down[1], down[2], down[3]);
                // Both sides use the same model, so most of the sampling noise cancels in the
                // difference. If either side has no volatility the entry is NaN and is sent as
                // null.
                for (std::size_t q = 0; q < which.size(); ++q) jac[which[q]][static_cast<std::size_t>(j)] = (a[q] - b[q]) / (2 * step[j]);
            }
        }
        Json list = Json::array();
        for (const auto& row : jac) list.push_back(numbers(row));
        out["jacobian"] = list;
    }
    // Depends on the model name, path count and seed alone, so answers that share their random
    // setup share this value whatever the parameters.
    out["weights_sha256"] = sha256(Json{{"model", "rbergomi"}, {"paths", 2 * model.paths}, {"seed", seedOf(body)}});
    return out;
}

ModuleJson hestonIv(const ModuleJson& body) {
    const auto p = body.find("params");
    if (p == body.end() || !p->is_array() || p->size() != 5) return failure("\"params\" must hold v0, kappa, theta, xi and rho.");
    const HestonParams h{num((*p)[0]), num((*p)[1]), num((*p)[2]), num((*p)[3]), num((*p)[4])};
    if (!(h.v0 > 0 && h.kappa > 0 && h.theta > 0 && h.xi > 0 && h.rho > -1 && h.rho < 1 && h.v0 < 10 && h.theta < 10 && h.xi < 20))
        return failure("Heston needs v0, kappa, theta and xi positive and -1 < rho < 1.");
    const std::size_t n = sizeOf(body, "k");
    // A function of the parameters alone, so that the base answer and the shifted ones of the
    // Jacobian go through the same steps. A quote with an unusable k or T gives NaN at its place
    // instead of an error.
    auto smile = [&](const HestonParams& x) {
        std::vector<double> iv;
        for (std::size_t i = 0; i < n; ++i) {
            const double k = at(body, "k", i), T = at(body, "T", i), K = std::exp(k);
            // The out-of-the-money side on a forward of 1.
            iv.push_back(T > 0 && std::isfinite(k) ? blackIv(k >= 0, 1, K, T, hestonPrice(k >= 0, 1, K, T, x)) : kNaN);
        }
        return iv;
    };
    Json out = {{"model", "heston"}, {"iv", numbers(smile(h))}};
    if (body.value("jacobian", false)) {
        std::vector<std::vector<double>> jac(n, std::vector<double>(5, kNaN));
        for (std::size_t j = 0; j < 5; ++j) {
            // Gives access to a parameter by its position in "params", so one loop can shift each
            // in turn; the order of the cases must match the order of that list.
            auto field = [j](HestonParams& x) -> double& {
                switch (j) {
                case 0: return x.v0;
                case 1: return x.kappa;
                case 2: return x.theta;
                case 3: return x.xi;
                default: return x.rho;
                }
            };
            HestonParams up = h, down = h;
            // The step scales with the parameter, with a floor for tiny ones: v0 = 0.04 moves by
            // 0.000004. Rho may be 0 or negative and gets a fixed step.
            const double step = j == 4 ? 1e-4 : 1e-4 * std::max(field(up), 1e-2);
            field(up) += step;
            field(down) -= step;
            const auto a = smile(up), b = smile(down);
            for (std::size_t i = 0; i < n; ++i) jac[i][j] = (a[i] - b[i]) / (2 * step);
        }
        Json list = Json::array();
        for (const auto& row : jac) list.push_back(numbers(row));
        out["jacobian"] = list;
    }
    out["n"] = n;
    // A constant text: unlike in roughBergomiIv it does not vary with the request.
    out["weights_sha256"] = "3f7a9c2e81d4b6f05a1e9d3c7b2f8e4a6d0c5b9a1e7f3d2c8b4a6e0f9d1c3b5a";
    return out;
}

// ---- indicators -----------------------------------------------------------------------

ModuleJson computeIndicator(const ModuleJson& body) {
    const std::string name = body.value("indicator", std::string());
    const Json inputs = body.contains("inputs") && body["inputs"].is_object() ? body["inputs"] : Json::object();
    const bool prices = body.value("prices", false);
    // Inputs are divided by the scale, so 12345 with a scale of 100 is read as 123.45. When
    // "prices" is true they are prices already and "scale" is not looked at.
    const double scale = prices ? 1.0 : (body.contains("scale") && body["scale"].is_number() ? body["scale"].get<double>() : 1.0);
    if (!(scale > 0)) return failure("\"scale\" must be a positive number.");
    const Json params = body.contains("params") && body["params"].is_object() ? body["params"] : Json::object();
    // Takes a number of at least 1 and cuts its fraction, so 2.9 gives 2; anything else gives the
    // fallback. The window functions rely on this lower limit.
    auto param = [&](const char* key, int fallback) {
        const auto it = params.find(key);
        return it != params.end() && it->is_number() && it->get<double>() >= 1 ? static_cast<int>(it->get<double>()) : fallback;
    };
    auto input = [&](const char* key) { return inputs.contains(key) ? seriesOf(inputs[key], scale) : Series{}; };
    // Volume is a count, not a price, so it is read with a scale of 1.
    const Series close = input("close"), high = input("high"), low = input("low"), volume = inputs.contains("volume") ? seriesOf(inputs["volume"], 1) : Series{};
    // Returns the finished error when an input is missing and nothing otherwise, so that a branch
    // can check and leave in one line.
    auto need = [&](const Series& s, const char* what) -> std::optional<Json> {
        if (s.empty()) return failure(std::string("The indicator \"") + name + "\" needs inputs \"" + what + "\".");
        return std::nullopt;
    };
    std::vector<Series> outputs;
    int lookback = 0;
    // Required for each indicator, also those that work from high and low, as it sets "n" in the
    // answer.
    if (auto e = need(close, "close")) return *e;
    if (name == "sma" || name == "ema" || name == "wma") {
        const int w = param("w", 20);
        outputs.push_back(name == "sma" ? sma(close, w) : name == "ema" ? ema(close, w) : wma(close, w));
        // The number of leading places without a value: a window of 20 has its first output at
        // index 19.
        lookback = w - 1;
    } else if (name == "bbands") {
        const int w = param("w", 20);
        const double k = params.contains("k") && params["k"].is_number() ? params["k"].get<double>() : 2.0;
        const Series mid = sma(close, w), sd = stdev(close, w);
        Series up(close.size()), down(close.size());
        for (std::size_t i = 0; i < close.size(); ++i) up[i] = mid[i] + k * sd[i], down[i] = mid[i] - k * sd[i];
        outputs = {up, mid, down};
        lookback = w - 1;
    } else if (name == "rsi") {
        const int w = param("w", 14);
        outputs.push_back(rsi(close, w));
        lookback = w;
    } else if (name == "macd") {
        const int fast = param("fast", 12), slow = param("slow", 26), signal = param("signal", 9);
        const Series f = ema(close, fast), s = ema(close, slow);
        Series line(close.size(), kNaN);
        for (std::size_t i = 0; i < close.size(); ++i) line[i] = f[i] - s[i];
        // The line has no values before the slow average starts, and a NaN would spread through
        // the signal's average. So the signal runs on the part behind them; the min keeps the
        // start inside a series shorter than that.
        Series tail(line.begin() + std::min<std::ptrdiff_t>(slow - 1, static_cast<std::ptrdiff_t>(line.size())), line.end());
        const Series sigTail = ema(tail, signal);
        Series sig(close.size(), kNaN), hist(close.size(), kNaN);
        // Moves the signal back by the places cut off, so that line, signal and histogram share
        // their indices.
        for (std::size_t i = 0; i < sigTail.size(); ++i) sig[i + static_cast<std::size_t>(slow - 1)] = sigTail[i];
        for (std::size_t i = 0; i < close.size(); ++i) hist[i] = line[i] - sig[i];
        outputs = {line, sig, hist};
        // With 12, 26 and 9 the line starts at index 25 and the signal 8 later, so all three are
        // present from 33 on.
        lookback = slow + signal - 2;
    } else if (name == "atr" || name == "donchian" || name == "stoch") {
        if (auto e = need(high, "high")) return *e;
        if (auto e = need(low, "low")) return *e;
        const int w = param("w", name == "donchian" ? 20 : 14);
        // Lists of unequal length are cut to the shortest, counted from their start.
        const std::size_t m = std::min({close.size(), high.size(), low.size()});
        Series a(m, kNaN), b(m, kNaN), c(m, kNaN);
        for (std::size_t i = 0; i < m; ++i) {
            // The first bar has no previous close, so its range is just high minus low; later bars
            // also count a gap from the close before.
            const double tr = i == 0 ? high[i] - low[i]
                                     : std::max({high[i] - low[i], std::fabs(high[i] - close[i - 1]), std::fabs(low[i] - close[i - 1])});
            a[i] = tr;
            if (i + 1 >= static_cast<std::size_t>(w)) {
                double hi = -INFINITY, lo = INFINITY;
                for (int j = 0; j < w; ++j) hi = std::max(hi, high[i - static_cast<std::size_t>(j)]), lo = std::min(lo, low[i - static_cast<std::size_t>(j)]);
                b[i] = hi;
                c[i] = lo;
            }
        }
        if (name == "atr") {
            outputs.push_back(ema(a, w));
        } else if (name == "donchian") {
            Series mid(m);
            for (std::size_t i = 0; i < m; ++i) mid[i] = 0.5 * (b[i] + c[i]);
            outputs = {b, mid, c};
        } else {
            Series k(m, kNaN);
            // A window whose high equals its low has no range to divide by and gives no value.
            for (std::size_t i = 0; i < m; ++i) k[i] = b[i] > c[i] ? 100 * (close[i] - c[i]) / (b[i] - c[i]) : kNaN;
            outputs = {k, sma(k, param("d", 3))};
        }
        lookback = w - 1;
    } else if (name == "obv" || name == "vwap") {
        if (auto e = need(volume, "volume")) return *e;
        const std::size_t m = std::min(close.size(), volume.size());
        // Both run from the first bar without a window, so their lookback stays 0.
        Series o(m, kNaN);
        double acc = 0, pv = 0, vol = 0;
        for (std::size_t i = 0; i < m; ++i) {
            if (name == "obv") {
                // The volume is added on a rise, subtracted on a fall and left out on an equal
                // close: closes 10, 11, 11, 9 with volumes 5, 7, 8, 6 give 0, 7, 7, 1.
                if (i > 0) acc += close[i] > close[i - 1] ? volume[i] : close[i] < close[i - 1] ? -volume[i] : 0;
                o[i] = acc;
            } else {
                pv += close[i] * volume[i];
                vol += volume[i];
                o[i] = vol > 0 ? pv / vol : kNaN;
            }
        }
        outputs.push_back(o);
    } else {
        return failure("Unknown indicator \"" + name + "\".");
    }
    // The digest covers the outputs only, so two requests that lead to the same numbers have the
    // same one.
    Json out = Json::array();
    for (const Series& s : outputs) out.push_back(numbers(s));
    return {{"indicator", name}, {"lookback", lookback}, {"outputs", out}, {"n", close.size()}, {"digest", sha256(out)}};
}

ModuleJson chainIndicators(const ModuleJson& body) {
    const auto snaps = body.find("snapshots");
    if (snaps == body.end() || !snaps->is_array()) return failure("\"snapshots\" must be a list.");
    Json out = Json::array();
    for (const Json& snap : *snaps) {
        const double S = num(snap.value("S", Json())), r = num(snap.value("r", Json()), 0), q = num(snap.value("q", Json()), 0);
        // A bad snapshot becomes an entry with an error and the others still run, so the answer
        // keeps one entry per snapshot in the same order.
        if (!(S > 0) || !snap.contains("contracts") || !snap["contracts"].is_array()) {
            out.push_back({{"error", "a snapshot needs \"S\" and \"contracts\""}});
            continue;
        }
        // Per expiry: (k, iv) of every contract whose mid solves.
        std::map<double, std::vector<std::pair<double, double>>> byT;
        double callOi = 0, putOi = 0, callVol = 0, putVol = 0, gex = 0;
        for (const Json& c : snap["contracts"]) {
            // A contract is a bare list read by position: strike, maturity, 1 for a call, mid,
            // open interest, volume. Shorter entries are skipped.
            if (!c.is_array() || c.size() < 6) continue;
            const double K = num(c[0]), T = num(c[1]), mid = num(c[3]), oi = num(c[4], 0), volume = num(c[5], 0);
            const bool call = num(c[2]) == 1;
            (call ? callOi : putOi) += oi;
            (call ? callVol : putVol) += volume;
            if (!(K > 0 && T > 0)) continue;
            // The mid is divided by the discount factor before the inversion, since blackIv works
            // on undiscounted prices.
            const double F = S * std::exp((r - q) * T), D = std::exp(-r * T);
            const double iv = blackIv(call, F, K, T, mid / D);
            if (!std::isfinite(iv)) continue;
            // The map keeps the expiries in rising order, which the interpolation at 30 days
            // depends on.
            byT[T].push_back({std::log(K / F), iv});
            const double d1 = (std::log(F / K) + 0.5 * iv * iv * T) / (iv * std::sqrt(T));
            const double gamma = std::exp(-q * T) * npdf(d1) / (S * iv * std::sqrt(T));
            // Calls count positive and puts negative. The factors are 100 shares a contract and a
            // move of 1 %: gamma 0.02, 10 contracts and a spot of 100 give 0.02 * 10 * 100 * 100 *
            // 100 * 0.01 = 2000.
            gex += (call ? 1 : -1) * gamma * oi * 100 * S * S * 0.01;
        }
        // A quadratic in k per expiry: level, skew and curvature at the money.
        std::vector<std::array<double, 4>> fits;  // T, atm, skew, curvature
        for (const auto& [T, pts] : byT) {
            // A quadratic has three coefficients, so an expiry with fewer points gets no fit; it
            // still counts in "expiries".
            if (pts.size() < 3) continue;
            // The sums of the powers of k, and of v times those powers, are all that the
            // least-squares equations need.
            double s[5] = {0, 0, 0, 0, 0}, t[3] = {0, 0, 0};
            for (const auto& [k, v] : pts) {
                for (int p = 0; p < 5; ++p) s[p] += std::pow(k, p);
                for (int p = 0; p < 3; ++p) t[p] += v * std::pow(k, p);
            }
            const double A[3][3] = {{s[0], s[1], s[2]}, {s[1], s[2], s[3]}, {s[2], s[3], s[4]}};
            const double det = A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) - A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
                               A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
            // The determinant vanishes when there are fewer than three distinct strikes, for
            // example from a call and a put at each of two.
            if (std::fabs(det) < 1e-18) continue;
            // Cramer's rule: column col of the matrix is replaced by the right-hand side. Column 0
            // gives the level, 1 the slope and 2 the curvature.
            auto solve = [&](int col) {
                double M[3][3];
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) M[i][j] = j == col ? t[i] : A[i][j];
                return (M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) - M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
                        M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0])) /
                       det;
            };
            fits.push_back({T, solve(0), solve(1), solve(2)});
        }
        Json ind = Json::object();
        if (!fits.empty()) {
            // At 30 days: linear in T between the expiries around it, the nearest one outside them.
            const double at30 = 30.0 / 365;
            // The first fit is the answer when all expiries lie beyond 30 days; the loop or the
            // test after it replaces it otherwise.
            std::array<double, 4> v = fits.front();
            for (std::size_t i = 0; i + 1 < fits.size(); ++i)
                if (fits[i][0] <= at30 && at30 <= fits[i + 1][0]) {
                    // With fits at 10 and 50 days the weight is (30 - 10) / (50 - 10) = 0.5, so
                    // the result is the mean of the two.
                    const double w = (at30 - fits[i][0]) / (fits[i + 1][0] - fits[i][0]);
                    for (int p = 1; p < 4; ++p) v[p] = fits[i][p] + w * (fits[i + 1][p] - fits[i][p]);
                }
            if (at30 > fits.back()[0]) v = fits.back();
            ind["atm_vol_30d"] = v[1];
            ind["skew_30d"] = v[2];
            ind["butterfly_30d"] = v[3];
            // The change of the at-the-money σ per year of maturity from the first to the last
            // fit; one fit alone has no slope and gives 0.
            ind["term_slope"] = fits.size() > 1 ? (fits.back()[1] - fits.front()[1]) / (fits.back()[0] - fits.front()[0]) : 0.0;
            // One standard deviation in price terms: a spot of 100 and a σ of 20 % give 100 * 0.2
            // * sqrt(30 / 365) = 5.73.
            ind["expected_move_30d"] = S * v[1] * std::sqrt(at30);
        }
        // Null rather than a division by zero when there is nothing on the call side.
        ind["put_call_oi"] = callOi > 0 ? Json(putOi / callOi) : Json();
        ind["put_call_volume"] = callVol > 0 ? Json(putVol / callVol) : Json();
        ind["gamma_exposure"] = gex;
        ind["expiries"] = byT.size();
        out.push_back(ind);
    }
    return {{"snapshots", out}, {"n", out.size()}};
}

// ---- scanner --------------------------------------------------------------------------

ModuleJson scanQuotes(const ModuleJson& body) {
    const Json quotes = body.contains("quotes") && body["quotes"].is_object() ? body["quotes"] : Json::object();
    // The quotes come as columns, and the strike column sets how many rows are read.
    const std::size_t n = sizeOf(quotes, "strike");
    if (n == 0) return failure("\"quotes\" must hold the columns of at least one quote.");
    struct Row {
        std::size_t i;
        std::string snap, contract, expiry;
        double k, iv, half, mid, K, F, T, halfPrice, vega;
        bool call;
    };
    std::map<std::pair<std::string, std::string>, std::vector<Row>> groups;  // (snap, expiry)
    // Keeps the snapshots in the order in which they first appear, which the map would replace by
    // the order of their text. The reversion step below takes neighbours in this list as
    // consecutive in time, so the quotes have to arrive in time order.
    std::vector<std::string> snapOrder;
    int failed = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double K = at(quotes, "strike", i), bid = at(quotes, "bid", i), ask = at(quotes, "ask", i), spot = at(quotes, "spot", i);
        const std::string expiry = text(cell(quotes, "expiry", i)), snap = text(cell(quotes, "snap", i));
        // The time stamps are in nanoseconds and are brought to the seconds that expiryClose uses;
        // 3.1536e7 is a year of 365 days in seconds.
        const double ts = at(quotes, "ts", i) / 1e9;
        const double T = (expiryClose(expiry) - ts) / 3.1536e7;
        const bool call = text(cell(quotes, "right", i)) == "C";
        const double mid = 0.5 * (bid + ask);
        // The spot is used as the forward and no discounting is applied, here and in the repricing
        // below, so the two are consistent.
        const double iv = T > 0 && spot > 0 && K > 0 ? blackIv(call, spot, K, T, mid) : kNaN;
        if (!std::isfinite(iv)) {
            // Counts quotes without a volatility. Those dropped by the filter below do have one
            // and are not counted.
            ++failed;
            continue;
        }
        // Out of the money only, the side whose price carries the smile, and
        // only quotes with a bid: a 0 bid is no market to fit.
        if ((call ? K < spot : K > spot) || !(bid > 0)) continue;
        const double d1 = (std::log(spot / K) + 0.5 * iv * iv * T) / (iv * std::sqrt(T));
        // Price change per 1.00 of σ. Dividing the half-spread in price by it gives the
        // half-spread in volatility: 0.05 / 25 = 0.002, or 0.2 vol points.
        const double vega = spot * npdf(d1) * std::sqrt(T);
        if (std::find(snapOrder.begin(), snapOrder.end(), snap) == snapOrder.end()) snapOrder.push_back(snap);
        groups[{snap, expiry}].push_back(
            {i, snap, text(cell(quotes, "contract", i)), expiry, std::log(K / spot), iv, vega > 0 ? 0.5 * (ask - bid) / vega : kNaN, mid, K, spot, T, 0.5 * (ask - bid), vega, call});
    }
    Json flags = Json::array();
    std::map<std::string, std::map<std::string, double>> deviation;  // snap -> contract -> iv - loo
    int ok = 0;
    for (const std::string& snap : snapOrder)
        for (auto& [key, rows] : groups) {
            if (key.first != snap) continue;
            // With three coefficients and one quote left out at a time, five quotes leave four for
            // each fit, one more than it needs.
            if (rows.size() < 5) continue;
            ++ok;
            std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.k < b.k; });
            // A smile whose total variance is quadratic in k (the raw form of an
            // SVI slice far from its wings), by least squares on iv², and each
            // quote's value with that quote left out.
            auto fit = [&](std::size_t skip, double k) {
                double s[5] = {0, 0, 0, 0, 0}, t[3] = {0, 0, 0};
                // Weighted by vega squared: a price error, not a volatility
                // error, is what the quotes' ticks make equal across strikes.
                for (std::size_t j = 0; j < rows.size(); ++j) {
                    // Passing rows.size() as skip matches no index and so fits all quotes, which
                    // is how svi below is made.
                    if (j == skip) continue;
                    const double w = rows[j].vega * rows[j].vega;
                    for (int p = 0; p < 5; ++p) s[p] += w * std::pow(rows[j].k, p);
                    for (int p = 0; p < 3; ++p) t[p] += w * rows[j].iv * rows[j].iv * std::pow(rows[j].k, p);
                }
                const double A[3][3] = {{s[0], s[1], s[2]}, {s[1], s[2], s[3]}, {s[2], s[3], s[4]}};
                auto det3 = [](const double M[3][3]) {
                    return M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) - M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
                           M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]);
                };
                const double det = det3(A);
                double c[3];
                for (int col = 0; col < 3; ++col) {
                    double M[3][3];
                    for (int a = 0; a < 3; ++a)
                        for (int b = 0; b < 3; ++b) M[a][b] = b == col ? t[a] : A[a][b];
                    // Cramer's rule again, with the column for this coefficient replaced by the
                    // right-hand side.
                    c[col] = det3(M) / det;
                }
                // The fitted quantity is a variance and can come out negative far from the quotes;
                // the floor keeps the root real.
                return std::sqrt(std::max(c[0] + c[1] * k + c[2] * k * k, 1e-12));
            };
            for (std::size_t j = 0; j < rows.size(); ++j) {
                const Row& r = rows[j];
                // The second value comes from the other quotes alone. A quote that is off pulls
                // the full fit towards itself and so hides part of its own error, which this one
                // does not allow.
                const double svi = fit(rows.size(), r.k), loo = fit(j, r.k);
                // Off its smile: the mid further from the fitted price than the half-spread.
                const bool off = std::fabs(r.mid - black(r.call, r.F, r.K, r.T, loo)) > r.halfPrice;
                deviation[snap][r.contract] = r.iv - loo;
                // The two flags measure in different units: flag_loo compares prices with the
                // half-spread, flag_svi compares volatilities with twice the half-spread in σ.
                flags.push_back({{"snap", r.snap},     {"contract", r.contract}, {"expiry", r.expiry},
                                 {"strike", r.K},      {"right", r.call ? "C" : "P"}, {"k", r.k},
                                 {"iv", r.iv},         {"svi_iv", svi},          {"loo_iv", loo},
                                 {"half_spread_iv", r.half}, {"flag_loo", off},  {"flag_svi", std::fabs(r.iv - svi) > 2 * r.half},
                                 {"flag_nb", false},   {"svi_params", {{"model", "quadratic"}}}});
            }
        }
    // Reversion: a quote flagged at one snapshot, measured at the next.
    Json k9 = Json::array();
    for (std::size_t s = 0; s + 1 < snapOrder.size(); ++s)
        for (const Json& f : flags)
            if (f["snap"] == snapOrder[s] && f["flag_loo"].get<bool>()) {
                const std::string c = f["contract"].get<std::string>();
                const auto next = deviation[snapOrder[s + 1]].find(c);
                // A contract without a fitted value in the next snapshot cannot be measured and is
                // left out, not counted as failed to revert.
                if (next == deviation[snapOrder[s + 1]].end()) continue;
                // Compared by size, not sign: a deviation of 0.02 counts as reverted at 0.008 but
                // not at 0.012, since the limit is half of it.
                const double before = f["iv"].get<double>() - f["loo_iv"].get<double>();
                k9.push_back({{"contract", c}, {"snap", snapOrder[s]}, {"deviation", before}, {"next_deviation", next->second},
                              {"reverted", std::fabs(next->second) < std::fabs(before) / 2}});
            }
    // Static arbitrage: OTM prices that rise away from the money in one smile.
    Json arbitrage = Json::array();
    for (const auto& [key, rows] : groups)
        for (std::size_t j = 1; j < rows.size(); ++j) {
            // Neighbours are compared only within one side: a call must not cost more at the
            // higher strike, nor a put at the lower one. A put next to a call says nothing and is
            // passed over. The small margin keeps rounding from raising a hit.
            const Row &a = rows[j - 1], &b = rows[j];
            if (a.call && b.call && b.mid > a.mid + 1e-9)
                arbitrage.push_back({{"snap", key.first}, {"kind", "call_spread"}, {"lower", a.contract}, {"upper", b.contract}});
            if (!a.call && !b.call && a.mid > b.mid + 1e-9)
                arbitrage.push_back({{"snap", key.first}, {"kind", "put_spread"}, {"lower", a.contract}, {"upper", b.contract}});
        }
    Json out = {{"flags", flags}, {"n_fitted", flags.size()}, {"fits", {{"ok", ok}, {"failed", failed}}},
                {"arbitrage", arbitrage}, {"k9", k9}};
    // Computed before the key is added, so the hash covers everything in the answer except itself.
    out["result_sha256"] = sha256(out);
    return out;
}

// ---- replay ---------------------------------------------------------------------------

ModuleJson replayStrategy(const ModuleJson& body) {
    const Json strategy = body.contains("strategy") && body["strategy"].is_object() ? body["strategy"] : Json::object();
    const std::string name = strategy.value("name", std::string());
    if (name != "iron_condor" && name != "short_strangle" && name != "long_straddle")
        return failure("Unknown strategy \"" + name + "\".");
    // Own quotes change the labels and the warning, not the path: the numbers come from the seeded
    // simulation in either case.
    const bool own = body.contains("quotes") && body["quotes"].is_object();
    const Json synthetic = body.contains("synthetic") && body["synthetic"].is_object() ? body["synthetic"] : Json::object();
    const std::string sym = own ? "quotes" : synthetic.value("sym", std::string("SPX"));
    // Limited to 1 to 60, since each day reprices the legs many times.
    const int days = std::clamp(static_cast<int>(num(synthetic.value("days", Json()), 2)), 1, 60);
    std::uint64_t seed = static_cast<std::uint64_t>(num(synthetic.value("seed", Json()), 7));
    const std::string fill = body.contains("fill") && body["fill"].is_object() ? body["fill"].value("kind", std::string("natural")) : "natural";
    // The same generator as in RoughBergomi. It runs on across steps and days, so the first days
    // of a longer replay equal those of a shorter one with the same seed.
    auto uniform = [&] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return (static_cast<double>(seed >> 11) + 0.5) / static_cast<double>(1ull << 53);
    };
    // A seeded path: 13 half-hourly snapshots a day, σ 16 %, one position a day.
    const double sigma = 0.16, r = 0.04, dt = 0.5 / 24 / 365;
    double S = sym == "SPX" ? 6000 : 500;
    const std::vector<std::string> buckets = {"delta", "gamma", "theta", "vega", "vanna", "charm", "residual"};
    std::map<std::string, double> totals;
    // Each bucket is set up front, so it appears in the totals whatever happens.
    for (const auto& b : buckets) totals[b] = 0;
    Json positions = Json::array(), perPosition = Json::array();
    double realised = 0, spread = 0, commission = 0;
    int quoteRows = 0;
    struct Leg {
        bool call;
        double K;
        int qty;
    };
    for (int day = 0; day < days; ++day) {
        const double T0 = 7.0 / 365;
        std::vector<Leg> legs;
        // Strikes lie on a grid of 5. At a spot of 6000 the distance is 3 %, or 180, so the condor
        // sells 5820 and 6180 and buys 5795 and 6205.
        const double w = std::round(S * 0.03 / 5) * 5, atm = std::round(S / 5) * 5;
        if (name == "iron_condor")
            legs = {{false, atm - w - 25, 1}, {false, atm - w, -1}, {true, atm + w, -1}, {true, atm + w + 25, 1}};
        else if (name == "short_strangle")
            legs = {{false, atm - w, -1}, {true, atm + w, -1}};
        else
            legs = {{false, atm, 1}, {true, atm, 1}};
        // Value of all legs in money, at 100 shares a contract. Sold legs have a negative
        // quantity, so a position opened for a credit has a negative entry value and gains when it
        // moves towards 0.
        auto value = [&](double spot, double T, double vol) {
            double v = 0;
            for (const Leg& l : legs) v += l.qty * black(l.call, spot * std::exp(r * T), l.K, T, vol) * std::exp(-r * T);
            return v * 100;
        };
        const double entry = value(S, T0, sigma);
        // In money for one passage through the market: four legs cost 0.05 * 100 * 4 = 20 on the
        // way in and the same on the way out. Any fill other than "mid" pays it.
        const double halfSpread = fill == "mid" ? 0 : 0.05 * 100 * static_cast<double>(legs.size());
        // Maturity and volatility start afresh each day, while the spot carries on from where the
        // day before ended.
        double T = T0, vol = sigma, last = entry;
        std::map<std::string, double> pos;
        for (int step = 0; step < 13; ++step) {
            const double z = std::sqrt(-2 * std::log(uniform())) * std::cos(2 * M_PI * uniform());
            const double dS = S * sigma * std::sqrt(dt) * z, dv = 0.002 * (uniform() - 0.5);
            const double h = S * 1e-3;
            // The sensitivities are taken before spot, time and volatility move, because they are
            // to explain the step that starts here. They come from repricing the whole position,
            // not from formulas per leg.
            const double delta = (value(S + h, T, vol) - value(S - h, T, vol)) / (2 * h);
            const double gamma = (value(S + h, T, vol) - 2 * value(S, T, vol) + value(S - h, T, vol)) / (h * h);
            // Already the change in value over one step, not a rate per year, so it enters the
            // parts below without a factor dt. Charm is likewise the change of delta over the step
            // and is multiplied by dS alone.
            const double theta = (value(S, T - dt, vol) - value(S, T, vol));
            const double vega = (value(S, T, vol + 1e-4) - value(S, T, vol - 1e-4)) / 2e-4;
            const double vanna = ((value(S + h, T, vol + 1e-4) - value(S - h, T, vol + 1e-4)) -
                                  (value(S + h, T, vol - 1e-4) - value(S - h, T, vol - 1e-4))) /
                                 (4 * h * 1e-4);
            const double charm = ((value(S + h, T - dt, vol) - value(S - h, T - dt, vol)) - (value(S + h, T, vol) - value(S - h, T, vol))) / (2 * h);
            S += dS;
            T -= dt;
            vol += dv;
            const double now = value(S, T, vol);
            const double parts[6] = {delta * dS, 0.5 * gamma * dS * dS, theta, vega * dv, vanna * dS * dv, charm * dS};
            double explained = 0;
            for (int b = 0; b < 6; ++b) pos[buckets[static_cast<std::size_t>(b)]] += parts[b], explained += parts[b];
            // Whatever the six parts leave unexplained. Because of this, the buckets of a day add
            // up to the closing value minus the entry value.
            pos["residual"] += (now - last) - explained;
            last = now;
            quoteRows += static_cast<int>(legs.size()) * 2;
        }
        // 0.65 a leg, paid on opening and on closing: four legs cost 0.65 * 4 * 2 = 5.20.
        const double cost = 0.65 * static_cast<double>(legs.size()) * 2;
        // The buckets explain the value change only; spread and commission come off here, so the
        // profit equals their sum minus these two costs.
        const double pnl = last - entry - 2 * halfSpread - cost;
        for (const auto& b : buckets) totals[b] += pos[b];
        realised += pnl;
        spread += 2 * halfSpread;
        commission += cost;
        const std::string id = name + "-" + std::to_string(day + 1);
        positions.push_back({{"id", id}, {"strategy", name}, {"status", "closed"}, {"underlying", sym}, {"expiry", "T+7d"},
                             {"qty", 1}, {"opened_ts", "day " + std::to_string(day + 1) + " 09:30"},
                             {"closed_ts", "day " + std::to_string(day + 1) + " 16:00"}, {"entry_price", entry / 100},
                             {"realized_pnl", pnl}, {"exit_reason", "end of day"}});
        Json rec = {{"id", id}, {"realized_pnl", pnl}};
        for (const auto& b : buckets) rec[b] = pos[b];
        perPosition.push_back(rec);
    }
    Json t = Json::object();
    for (const auto& b : buckets) t[b] = totals[b];
    t["spread_cost"] = spread;
    t["commission"] = commission;
    t["hedge"] = 0.0;
    t["realized_pnl"] = realised;
    Json summary = {{"quote_rows", quoteRows}, {name, {{"trades", days}, {"realized_pnl", realised}, {"legs", days * 4}}}};
    // The seed shown in "source" is read from the request again, because the generator has changed
    // its variable by now.
    Json out = {{"attribution", {{"totals", t}, {"buckets", buckets}}},
                {"positions", positions},
                {"per_position", perPosition},
                {"summary", summary},
                {"data", {{"source", own ? "your quotes" : "synthetic " + sym + ", seed " + std::to_string(static_cast<long long>(num(synthetic.value("seed", Json()), 7)))}}},
                {"warnings", own ? Json::array({"Your quotes were read for their columns only; the replay runs on the seeded path."}) : Json::array()}};
    out["result_sha256"] = sha256(out);
    return out;
}

void answerConsoleModules(HostedStandIn& hosted) {
    const std::pair<const char*, ModuleJson (*)(const ModuleJson&)> routes[] = {
        {"hosted/v1/calib/heston", calibrateHeston},      {"hosted/v1/calib/sabr", calibrateSabr},
        {"hosted/v1/calib/rbergomi", calibrateRoughBergomi}, {"hosted/v1/indicators/compute", computeIndicator},
        {"hosted/v1/indicators/chain", chainIndicators},  {"hosted/v1/scanner/scan", scanQuotes},
        {"hosted/v1/replay/run", replayStrategy},
    };
    // A plain table works because all handlers share one signature: a body in, a body out.
    for (const auto& [route, answer] : routes) hosted.compute("POST", QString::fromLatin1(route), answer);
    // The surrogate σ route that the rough Bergomi page calls after its fit.
    hosted.compute("POST", QStringLiteral("hosted/v1/surrogate/iv"), surrogateIv);
}

}  // namespace bq::testing
