/*
 * Builds repeatable example data: number lists, option chains and a table of quotes as JSON.
 * Prices go through one chain of calls, bs76 to normalCdf to erf, and the builders round them only
 * when storing them. Randomness comes from SampleRng alone, whose state moves on with each draw,
 * so the number and order of draws decide every later value.
 */
#include <bq_data/samples.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace bq::data {

double SampleRng::next() {
    // The product stays below 2^31 * 48271, about 1.04e14, which a double holds exactly, so the
    // remainder is exact too. Seed 8 gives state 386168 and a draw near 0.00018.
    state_ = std::fmod(state_ * 48271.0, 2147483647.0);
    // fmod keeps the sign of its dividend, so a negative seed needs the modulus added back.
    if (state_ < 0) state_ += 2147483647.0;
    return (state_ - 1) / 2147483646.0;
}

namespace samples {

// Both ends are included: lin(41, 0.8, 1.2) steps by 0.01. n = 1 would divide by zero; n <= 0
// gives an empty list.
std::vector<double> lin(int n, double a, double b) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(i * (b - a) / (n - 1) + a);
    return v;
}

// Takes one draw per element from the caller's generator. With lo below 5000 the values run from
// lo to 4999, and 5000 needs a draw of exactly 1.
std::vector<std::int64_t> ints(SampleRng& rng, std::int64_t lo, int n) {
    std::vector<std::int64_t> v;
    for (int i = 0; i < n; ++i) v.push_back(lo + static_cast<std::int64_t>(std::floor(rng.next() * static_cast<double>(5000 - lo))));
    return v;
}

double erf(double x) {
    // The fit holds for |x| and is mirrored by this sign; a zero x makes the factor 0, so erf(0)
    // is exactly 0.
    const double s = x > 0 ? 1.0 : x < 0 ? -1.0 : x;
    const double a = std::fabs(x);
    const double t = 1 / (0.3275911 * a + 1);
    const double e = std::exp(-a * a);
    return s * (1 - ((((1.061405429 * t - 1.453152027) * t + 1.421413741) * t - 0.284496736) * t + 0.254829592) * t * e);
}

double normalCdf(double x) { return (erf(x / 1.4142135623730951) + 1) * 0.5; }

// F, K, T and sigma must be positive, since d divides and the logarithm needs a positive ratio.
double bs76(bool call, double F, double K, double T, double sigma) {
    const double d = sigma * std::sqrt(T);
    const double d1 = (std::log(F / K) + 0.5 * d * d) / d;
    const double d2 = d1 - d;
    if (call) return F * normalCdf(d1) - K * normalCdf(d2);
    return K * normalCdf(-d2) - F * normalCdf(-d1);
}

double roundTo(double x, int decimals) {
    const double p = std::pow(10.0, decimals);
    return std::round(x * p) / p;
}

nlohmann::ordered_json eventChain(double T, double sigma) {
    nlohmann::ordered_json c = nlohmann::ordered_json::object(), p = nlohmann::ordered_json::object();
    for (int i = -6; i <= 6; ++i) {
        // Strikes run from 564 to 636 in steps of 6; rounding clears floating-point residue before
        // the strike becomes a key.
        const auto K = static_cast<std::int64_t>(std::round((i * 0.01 + 1) * 600));
        c[std::to_string(K)] = roundTo(bs76(true, 600, static_cast<double>(K), T, sigma), 3);
        p[std::to_string(K)] = roundTo(bs76(false, 600, static_cast<double>(K), T, sigma), 3);
    }
    nlohmann::ordered_json out;
    out["C"] = c;
    out["P"] = p;
    return out;
}

nlohmann::ordered_json ivixTerm(double T) {
    std::set<std::int64_t> ks;
    // The set keeps the strikes unique and ascending: 0.8 gives 4800, 0.81 gives 4860, up to 7200.
    for (double v : lin(41, 0.8, 1.2)) ks.insert(static_cast<std::int64_t>(std::round(v * 6000 / 5)) * 5);
    const double c = std::exp(-0.042 * T);
    nlohmann::ordered_json out;
    out["K"] = nlohmann::ordered_json::array();
    for (auto k : ks) out["K"].push_back(k);
    for (const char* n : {"call_bid", "call_ask", "put_bid", "put_ask"}) out[n] = nlohmann::ordered_json::array();
    out["T"] = T;
    out["R"] = 0.042;
    for (auto K : ks) {
        const double k = std::log(static_cast<double>(K) / 6000);
        // A skewed smile: 0.18 at the money, about 0.266 at strike 4800, where k is -0.223.
        const double sigma = 0.18 - k * 0.25 + k * 0.6 * k;
        const double call = bs76(true, 6000, static_cast<double>(K), T, sigma);
        const double put = bs76(false, 6000, static_cast<double>(K), T, sigma);
        out["call_bid"].push_back(roundTo(std::max(call * c - 0.1, 0.0), 2));
        out["call_ask"].push_back(roundTo(call * c + 0.1, 2));
        out["put_bid"].push_back(roundTo(std::max(put * c - 0.1, 0.0), 2));
        out["put_ask"].push_back(roundTo(put * c + 0.1, 2));
    }
    return out;
}

nlohmann::ordered_json syntheticQuotes(const std::string& right, std::int64_t strike, int snapshot, double bump) {
    SampleRng rng(8);
    const std::string E = "20261202";
    nlohmann::ordered_json out;
    for (const char* n : {"ts", "snap", "underlying", "expiry", "right", "strike", "bid", "ask", "contract", "spot"})
        out[n] = nlohmann::ordered_json::array();
    const std::int64_t close = 1796245200;
    std::vector<std::int64_t> strikes;
    // 90 strikes, 7175 to 7620; with 12 snapshots and two sides that makes the 2160 rows.
    for (std::int64_t k = 1435 * 5; k <= 7622; k += 5) strikes.push_back(k);
    double s = 7400;
    for (int i = 0; i < 12; ++i) {
        const std::int64_t t = close - 14400 + 600 * i;
        const double r = 14400 - 600 * i;
        const double T = std::max(r, 60.0) / 3.1536e7;
        const double omega = std::sqrt(T) * 0.12;
        const double spotValue = roundTo(s, 4);
        for (const char* side : {"C", "P"}) {
            for (std::int64_t K : strikes) {
                const double v = std::log(static_cast<double>(K) / s);
                const double w = v * -0.4 / omega * 0.1 + 1;
                const double q = (v / omega) * (v / omega);
                // With x = v / omega the radicand is 1 - 0.04x + 0.02x^2, which has no real root,
                // so it stays positive.
                const double sigma = std::sqrt(w + q * 0.02) * 0.12;
                double mid = bs76(side[0] == 'C', s, static_cast<double>(K), T, sigma);
                // The bump lands on one row, and on none if the strike is off the grid or the
                // snapshot is outside 0 to 11.
                if (right == side && K == strike && i == snapshot) mid += bump;
                // Quotes sit on a 0.05 grid around mid: 1.00 gives 0.95 and 1.05. The 1e-9 stops
                // rounding noise from moving a value already on the grid by a whole step.
                const double bid = std::max(std::floor((mid - 0.025) / 0.05 + 1e-9) * 0.05, 0.0);
                const double ask = std::max(std::ceil((mid + 0.025) / 0.05 - 1e-9) * 0.05, 0.05);
                // The strike in thousandths, padded to eight digits: 7200 becomes 07200000.
                std::string ks = std::to_string(K * 1000);
                if (ks.size() < 8) ks.insert(0, 8 - ks.size(), '0');
                out["ts"].push_back(t * 1'000'000'000LL);
                out["snap"].push_back("synthetic:SPX:" + E + ":" + std::to_string(t));
                out["underlying"].push_back("SPX");
                out["expiry"].push_back(E);
                out["right"].push_back(side);
                out["strike"].push_back(K);
                out["bid"].push_back(roundTo(bid, 2));
                out["ask"].push_back(roundTo(ask, 2));
                out["contract"].push_back("SPXW" + E.substr(2) + side + ks);
                out["spot"].push_back(spotValue);
            }
        }
        // A draw can be 0, whose logarithm is infinite, hence the floor.
        const double u1 = std::max(rng.next(), 1e-12);
        const double u2 = rng.next();
        const double z = std::sqrt(-2 * std::log(u1)) * std::cos(u2 * 6.283185307179586);
        // The constant term is minus half the squared step deviation, so the expected spot does
        // not drift.
        s = s * std::exp(z * 0.0012104550653376047 - 7.326007326007326e-7);
    }
    return out;
}

}  // namespace samples
}  // namespace bq::data
