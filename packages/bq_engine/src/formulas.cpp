/*
 * Values European options by the Black-Scholes-Merton formula and American ones on a binomial
 * tree. The European side rests on normCdf, which picks between two expansions of the error
 * function by the size of its argument. Bsm fixes d1 and d2 on construction, and the vector
 * functions work contract by contract. They index their inputs up to the length of S without a
 * check, so the other vectors must be at least that long.
 */
#include <bq_engine/formulas.h>

#include <algorithm>
#include <cmath>

namespace bq_engine {

namespace {
// The greater of v and 1e-9; NaN stays NaN.
double floor9(double v) { return std::isnan(v) ? v : std::max(v, 1e-9); }
}  // namespace

namespace detail {

// Sums the Taylor series of erf: term carries (-1)^i x^(2i+1) / i!, and the factor 2 / sqrt(pi)
// comes last. The terms alternate in sign, so a large x would lose digits to cancellation.
double erfSeries(double x) {
    double term = x, sum = x;
    for (int i = 1; i < 200; ++i) {
        term = term * (-x * x) / i;
        const double d = term / (2 * i + 1);
        sum += d;
        if (std::fabs(d) < std::fabs(sum) * 1e-17) break;
    }
    return sum * 1.1283791670955126;
}

// Evaluates the continued fraction of erfc by Lentz's method, for positive x. The 1e-300 guards
// keep a vanishing c or e from becoming a zero divisor.
double erfcFraction(double x) {
    double f = x, c = x, e = 0.0;
    for (int i = 1; i < 500; ++i) {
        const double a = i / 2.0;
        e = x + a * e;
        if (std::fabs(e) < 1e-300) e = 1e-300;
        c = x + a / c;
        if (std::fabs(c) < 1e-300) c = 1e-300;
        e = 1.0 / e;
        const double delta = c * e;
        f *= delta;
        if (std::fabs(delta - 1.0) < 1e-16) break;
    }
    return std::exp(-x * x) / 1.7724538509055159 / f;
}

}  // namespace detail

double normCdf(double x) {
    const double y = x / 1.4142135623730951;
    // The series serves |x| below about 2.83. A negative tail comes straight from erfc, because 1
    // minus a number near 1 would wipe out small probabilities. NaN fails both tests and leaves
    // through the last return, still NaN.
    if (y == 0.0 || std::fabs(y) < 2.0) return (1.0 + detail::erfSeries(y)) * 0.5;
    if (y > 0.0) return 1.0 - detail::erfcFraction(y) * 0.5;
    return detail::erfcFraction(-y) * 0.5;
}

Bsm::Bsm(double S_, double K_, double T_, double r_, double q_, double sigma_, bool call_)
    : S(S_), K(K_), T(floor9(T_)), r(r_), q(q_), sigma(floor9(sigma_)), call(call_) {
    const double sT = sigma * std::sqrt(T);
    d1 = (std::log(S / K) + (r - q + sigma * sigma / 2.0) * T) / sT;
    d2 = d1 - sT;
}

double Bsm::value() const {
    if (call) return S * std::exp(-q * T) * normCdf(d1) - K * std::exp(-r * T) * normCdf(d2);
    return K * std::exp(-r * T) * normCdf(-d2) - S * std::exp(-q * T) * normCdf(-d1);
}

double crrAmerican(bool call, double S, double K, double T, double r, double q, double sigma) {
    constexpr int n = 120;
    T = floor9(T);
    const double dt = T / n;
    const double u = std::exp(sigma * std::sqrt(dt)), d = 1.0 / u;
    const double g = std::exp((r - q) * dt);
    double p = (g - d) / (u - d);
    // A drift larger than one up or down move pushes p outside 0 to 1; clamping keeps both branch
    // weights non-negative.
    p = std::isnan(p) ? p : std::min(std::max(p, 0.0), 1.0);
    const double disc = std::exp(-r * dt);
    auto payoff = [&](double price) { return std::max(0.0, call ? price - K : K - price); };
    double V[n + 1];
    for (int i = 0; i <= n; ++i) V[i] = payoff(S * std::pow(u, n - i) * std::pow(d, i));
    // Rolls back in place: V[j] needs the later step's V[j] and V[j + 1], so j must ascend.
    for (int i = n - 1; i >= 0; --i)
        for (int j = 0; j <= i; ++j) {
            const double cont = disc * (p * V[j] + (1.0 - p) * V[j + 1]);
            const double ex = payoff(S * std::pow(u, i - j) * std::pow(d, j));
            V[j] = std::max(cont, ex);
        }
    return V[0];
}

std::vector<double> formulaValues(const std::vector<double>& S, const std::vector<double>& K,
                                  const std::vector<double>& T, const std::vector<double>& r,
                                  const std::vector<double>& q, const std::vector<double>& sigma,
                                  const std::vector<int32_t>& flag, const std::vector<bool>& american) {
    std::vector<double> out(S.size());
    for (size_t i = 0; i < S.size(); ++i) {
        const bool call = flag[i] == 1;
        out[i] = american[i] ? crrAmerican(call, S[i], K[i], T[i], r[i], q[i], sigma[i])
                             : Bsm(S[i], K[i], T[i], r[i], q[i], sigma[i], call).value();
    }
    return out;
}

std::vector<double> formulaProbItm(const std::vector<double>& S, const std::vector<double>& K,
                                   const std::vector<double>& T, const std::vector<double>& r,
                                   const std::vector<double>& q, const std::vector<double>& sigma,
                                   const std::vector<int32_t>& flag) {
    std::vector<double> out(S.size());
    for (size_t i = 0; i < S.size(); ++i) {
        const Bsm b(S[i], K[i], T[i], r[i], q[i], sigma[i], flag[i] == 1);
        out[i] = flag[i] == 1 ? normCdf(b.d2) : normCdf(-b.d2);
    }
    return out;
}

}  // namespace bq_engine
