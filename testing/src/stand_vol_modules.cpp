#include "stand_vol_modules.h"
#include "stand_console_modules.h"
#include "stand_pricer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <set>

namespace bq::testing {

namespace {

using Json = nlohmann::ordered_json;

double round6(double x) { return std::round(x * 1e6) / 1e6; }
double ncdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }
double npdf(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2 * M_PI); }
double smile(double k) { return 0.18 - k * 0.25 + k * 0.6 * k; }

std::vector<double> lin(int n, double a, double b) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(n == 1 ? a : a + (b - a) * i / (n - 1));
    return v;
}

Json list(const std::vector<double>& v) {
    Json a = Json::array();
    for (double x : v) a.push_back(round6(x));
    return a;
}

// Black-Scholes on a forward, undiscounted.
double bs76(bool call, double F, double K, double T, double s) {
    const double v = s * std::sqrt(T);
    const double d1 = (std::log(F / K) + 0.5 * v * v) / v, d2 = d1 - v;
    return call ? F * ncdf(d1) - K * ncdf(d2) : K * ncdf(-d2) - F * ncdf(-d1);
}

// A Cox-Ross-Rubinstein lattice for an American option; optional cash
// dividends (time, amount) taken off the spot on the ex-date (escrowed).
double american(bool call, double S, double K, double T, double r, double q, double s, int steps = 200,
                const std::vector<std::pair<double, double>>& divs = {}) {
    double pv = 0;
    for (const auto& [t, d] : divs)
        if (t < T) pv += d * std::exp(-r * t);
    const double dt = T / steps, u = std::exp(s * std::sqrt(dt)), disc = std::exp(-r * dt);
    const double p = (std::exp((r - q) * dt) - 1 / u) / (u - 1 / u);
    auto spotAt = [&](int i, int j) {
        double left = 0;
        for (const auto& [t, d] : divs)
            if (t > i * dt && t < T) left += d * std::exp(-r * (t - i * dt));
        return (S - pv) * std::pow(u, 2 * j - i) + left;
    };
    std::vector<double> v(static_cast<std::size_t>(steps) + 1);
    for (int j = 0; j <= steps; ++j) v[j] = std::max(0.0, (call ? 1 : -1) * (spotAt(steps, j) - K));
    for (int i = steps - 1; i >= 0; --i)
        for (int j = 0; j <= i; ++j)
            v[j] = std::max(disc * (p * v[j + 1] + (1 - p) * v[j]), (call ? 1 : -1) * (spotAt(i, j) - K));
    return v[0];
}

// The σ at which price(σ) meets the target, by bisection; NaN when the
// target lies outside the prices of σ in [0.001, 5].
double invert(const std::function<double(double)>& price, double target) {
    double lo = 0.001, hi = 5;
    if (target < price(lo) || target > price(hi)) return std::nan("");
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (price(mid) < target ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

Json sigmaList(const std::vector<double>& v) {
    Json a = Json::array();
    for (double x : v) a.push_back(std::isfinite(x) ? Json(round6(x)) : Json());
    return a;
}

Json withRun(Json body, std::size_t n, double ms) {
    body["n"] = n;
    body["compute_ms"] = ms;
    body["version"] = "2.4.1";
    return body;
}

constexpr const char* kWeights = "3f7a9c2e81d4b6f05a1e9d3c7b2f8e4a6d0c5b9a1e7f3d2c8b4a6e0f9d1c3b5a";

Json americanPrice() {
    const auto K = lin(13, 85, 115);
    Json price = Json::array(), delta = Json::array(), gamma = Json::array(), vega = Json::array();
    for (double k : K) {
        const double s = smile(std::log(k / 100)) + 0.04;
        auto at = [&](double S, double sig) { return american(false, S, k, 0.5, 0.05, 0, sig); };
        const double v = at(100, s), up = at(100.5, s), down = at(99.5, s);
        price.push_back(round6(v));
        delta.push_back(round6((up - down) / 1.0));
        gamma.push_back(round6((up - 2 * v + down) / 0.25));
        vega.push_back(round6((at(100, s + 0.005) - at(100, s - 0.005)) / 0.01 / 100));
    }
    Json greeks = Json::object();
    greeks["delta"] = delta;
    greeks["gamma"] = gamma;
    greeks["vega"] = vega;
    Json b = Json::object();
    b["price"] = price;
    b["greeks"] = greeks;
    return withRun(b, 13, 0.84);
}

Json americanIv() {
    const auto K = lin(9, 85, 105);
    std::vector<double> sigma;
    for (double k : K) {
        const double european = bs76(false, 100 * std::exp(0.025), k, 0.5, smile(std::log(k / 100)) + 0.04) * std::exp(-0.025) * 1.01;
        const double target = round6(std::max(k - 100 + 0.05, european));
        sigma.push_back(invert([k](double s) { return american(false, 100, k, 0.5, 0.05, 0, s, 120); }, target));
    }
    return withRun(Json{{"sigma", sigmaList(sigma)}}, 9, 2.1);
}

Json europeanIv(bool spot) {
    const double F = spot ? 100 * std::exp(0.0075) : 100, D = spot ? std::exp(-0.01) : 1;
    std::vector<double> sigma;
    for (double k : lin(21, 80, 120)) {
        const bool call = spot ? F <= k : k >= 100;
        const double target = round6(bs76(call, F, k, 0.25, smile(std::log(k / F))) * D);
        sigma.push_back(invert([&](double s) { return bs76(call, F, k, 0.25, s) * D; }, target));
    }
    return withRun(Json{{"sigma", sigmaList(sigma)}}, 21, 0.31);
}

Json eventImplied() {
    Json result = Json::object();
    result["implied_move_abs"] = 0.041237;
    result["straddle_move"] = 0.043810;
    result["event_var"] = 0.00170049;
    result["base_var"] = 0.0225;
    result["status"] = "ok";
    result["before"] = {{"expiry", "2026-12-15"}, {"iv", 0.15}, {"T", 0.003288}};
    result["after"] = {{"expiry", "2026-12-17"}, {"iv", 0.24}, {"T", 0.008767}};
    return withRun(Json{{"result", result}}, 3, 0.41);
}

Json eventAtm() {
    const double T = 0.00821917808219178, s = 0.2;
    const double straddle = bs76(true, 600, 600, T, s) + bs76(false, 600, 600, T, s);
    return withRun(Json{{"F", Json::array({600.2071})}, {"iv_atm", Json::array({0.2})},
                        {"straddle", Json::array({round6(straddle)})}, {"status", Json::array({"ok"})}},
                   1, 0.3);
}

Json exerciseDecision() {
    // Calls one day before a 1.50 dividend: exercising now takes S - K;
    // holding keeps the option on the spot after the drop.
    constexpr double kDiv = 1.5, kT = 0.4, kR = 0.04, kSigma = 0.25;
    auto held = [&](double S, double k) { return american(true, S - kDiv, k, kT, kR, 0, kSigma, 200); };
    Json exercise = Json::array(), hold = Json::array(), boundary = Json::array(), value = Json::array(), delta = Json::array(),
         should = Json::array();
    for (double k : {80.0, 90.0, 100.0}) {
        const double now = std::max(0.0, 100 - k), keep = held(100, k);
        // The spot from which exercising beats holding.
        double lo = k, hi = 3 * k;
        for (int i = 0; i < 40; ++i) {
            const double mid = 0.5 * (lo + hi);
            (mid - k > held(mid, k) ? hi : lo) = mid;
        }
        const bool exerciseNow = now > keep;
        exercise.push_back(round6(now));
        hold.push_back(round6(keep));
        boundary.push_back(round6(0.5 * (lo + hi)));
        value.push_back(round6(std::max(now, keep)));
        delta.push_back(exerciseNow ? 1.0 : round6(held(100.5, k) - held(99.5, k)));
        should.push_back(exerciseNow);
    }
    return withRun(Json{{"exercise", exercise}, {"hold", hold}, {"boundary", boundary}, {"value", value}, {"delta", delta},
                        {"should", should}},
                   3, 1.7);
}

Json exerciseValue() {
    const std::vector<std::pair<double, double>> divs = {{0.1, 0.8}, {0.35, 0.8}};
    Json value = Json::array(), delta = Json::array();
    for (double k : {90.0, 100.0, 110.0}) {
        value.push_back(round6(american(false, 100, k, 0.5, 0.04, 0, 0.3, 400, divs)));
        delta.push_back(round6(american(false, 100.5, k, 0.5, 0.04, 0, 0.3, 400, divs) -
                               american(false, 99.5, k, 0.5, 0.04, 0, 0.3, 400, divs)));
    }
    return withRun(Json{{"value", value}, {"delta", delta}}, 3, 0.9);
}

Json exerciseIv() {
    const std::vector<std::pair<double, double>> divs = {{0.1, 0.8}};
    std::vector<double> sigma;
    const double prices[] = {12.6, 6.1, 2.4};
    const double strikes[] = {90, 100, 110};
    for (int i = 0; i < 3; ++i) {
        const double k = strikes[i];
        sigma.push_back(invert([&](double s) { return american(true, 100, k, 0.5, 0.04, 0, s, 150, divs); }, prices[i]));
    }
    return withRun(Json{{"sigma", sigmaList(sigma)}}, 3, 1.2);
}

Json ivixStrip() {
    Json terms = Json::array();
    const double Ts[] = {0.06301369863013699, 0.10136986301369863};
    const int minutes[] = {33120, 53280};
    const double sigma2[] = {0.031244, 0.033817};
    for (int i = 0; i < 2; ++i) {
        Json t = Json::object();
        t["T"] = Ts[i];
        t["minutes"] = minutes[i];
        t["F"] = round6(6000 * std::exp(0.042 * Ts[i]));
        t["K0"] = 6015;
        t["sigma2"] = sigma2[i];
        t["n_strikes"] = 41;
        t["strip"] = Json::array({5950, 5975, 6000, 6025, 6050});
        terms.push_back(t);
    }
    const double w = (53280.0 - 43200) / (53280 - 33120);
    const double qvi = 100 * std::sqrt((Ts[0] * sigma2[0] * w + Ts[1] * sigma2[1] * (1 - w)) * 525600 / 43200);
    return withRun(Json{{"terms", terms}, {"qvi", round6(qvi)}}, 2, 0.2);
}

Json ivixConstantMaturity() {
    const double T1 = 0.06301369863013699, T2 = 0.10136986301369863;
    const double w = (53280.0 - 43200) / (53280 - 33120);
    const double qvi = 100 * std::sqrt((T1 * 0.03 * w + T2 * 0.034 * (1 - w)) * 525600 / 43200);
    return withRun(Json{{"qvi", round6(qvi)}}, 1, 0.2);
}

// Open interest of the example rows, seeded so every run shows the same book.
std::vector<int> openInterest(int n, std::uint32_t seed) {
    std::vector<int> out;
    for (int i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        out.push_back(100 + static_cast<int>((seed >> 8) % 4900));
    }
    return out;
}

Json gexExposure() {
    auto K = lin(32, 80, 120);
    for (double& k : K) k = std::round(k * 100) / 100;
    const auto T = lin(32, 0.05, 1);
    const auto oiC = openInterest(32, 7), oiP = openInterest(32, 11);
    const double S = 100;
    Json strike = Json::array(), gc = Json::array(), gp = Json::array(), g = Json::array(), dex = Json::array();
    double GEX = 0, DEX = 0, VEX = 0, CEX = 0;
    double callWall = 0, putWall = 0, callMax = -1, putMax = -1;
    std::vector<double> net;
    for (std::size_t i = 0; i < K.size(); ++i) {
        const double k = K[i], t = T[i], s = smile(std::log(k / S));
        const double F = S * std::exp(0.03 * t), v = s * std::sqrt(t);
        const double d1 = (std::log(F / k) + 0.5 * v * v) / v;
        const double gamma = std::exp(-0.01 * t) * npdf(d1) / (S * v);
        const double unit = gamma * 100 * S * S * 0.01;
        // Calls are held above the spot, puts below.
        const double callOi = oiC[i] * (k >= S ? 1.5 : 0.5), putOi = oiP[i] * (k < S ? 1.5 : 0.5);
        const double c = unit * callOi, p = -unit * putOi;
        const double dc = std::exp(-0.01 * t) * ncdf(d1) * callOi * 100 * S;
        const double dp = -std::exp(-0.01 * t) * (ncdf(d1) - 1) * putOi * 100 * S;
        strike.push_back(round6(k));
        gc.push_back(round6(c));
        gp.push_back(round6(p));
        g.push_back(round6(c + p));
        dex.push_back(round6(dc + dp));
        net.push_back(c + p);
        GEX += c + p;
        DEX += dc + dp;
        VEX += (c + p) * 0.35 * (k - S) / S;
        CEX += -(c + p) * 0.02 / std::max(t, 0.05);
        if (c > callMax) callMax = c, callWall = k;
        if (-p > putMax) putMax = -p, putWall = k;
    }
    // The flip: where the running net exposure from the lowest strike up
    // last turns from negative to positive.
    double flip = std::nan(""), running = 0;
    for (std::size_t i = 0; i < net.size(); ++i) {
        const double before = running;
        running += net[i];
        if (i > 0 && before < 0 && running >= 0) flip = K[i - 1] + (K[i] - K[i - 1]) * before / (before - running);
    }
    Json perStrike = Json::object();
    perStrike["strike"] = strike;
    perStrike["GEX_C"] = gc;
    perStrike["GEX_P"] = gp;
    perStrike["GEX"] = g;
    perStrike["DEX"] = dex;
    Json totals = {{"GEX", round6(GEX)}, {"DEX", round6(DEX)}, {"VEX", round6(VEX)}, {"CEX", round6(CEX)}};
    Json walls = {{"call", {{"strike", round6(callWall)}, {"gex", round6(callMax)}}},
                  {"put", {{"strike", round6(putWall)}, {"gex", round6(-putMax)}}}};
    Json body = {{"per_strike", perStrike}, {"totals", totals}};
    body["flip"] = std::isfinite(flip) ? Json{{"flip", round6(flip)}, {"method", "interpolated"}} : Json{{"flip", nullptr}};
    body["walls"] = walls;
    body["convention"] = "dealer_long_calls_short_puts";
    return withRun(body, 64, 0.35);
}

Json maxPain() {
    auto K = lin(32, 80, 120);
    for (double& k : K) k = std::round(k * 100) / 100;
    const auto oiC = openInterest(32, 3), oiP = openInterest(32, 5);
    std::vector<double> pain;
    for (double at : K) {
        double total = 0;
        for (std::size_t j = 0; j < K.size(); ++j)
            total += std::max(0.0, at - K[j]) * oiC[j] + std::max(0.0, K[j] - at) * oiP[j];
        pain.push_back(total * 100);
    }
    const auto best = std::min_element(pain.begin(), pain.end()) - pain.begin();
    return withRun(Json{{"K", list(K)}, {"pain", list(pain)}, {"max_pain", round6(K[static_cast<std::size_t>(best)])}}, 32, 0.2);
}

Json surrogatePrice() {
    const auto K = lin(32, 80, 120);
    const auto T = lin(32, 0.05, 1);
    Json price = Json::array(), delta = Json::array(), vega = Json::array();
    for (std::size_t i = 0; i < K.size(); ++i) {
        const double m = 100 / K[i], t = T[i];
        const double p = american(false, m, 1, t, 0.04, 0, 0.25, 120, {{std::min(t / 2, 0.2), 0.004}});
        price.push_back(round6(p));
        delta.push_back(round6(american(false, m + 0.005, 1, t, 0.04, 0, 0.25, 120, {{std::min(t / 2, 0.2), 0.004}}) / 0.01 -
                               american(false, m - 0.005, 1, t, 0.04, 0, 0.25, 120, {{std::min(t / 2, 0.2), 0.004}}) / 0.01));
        vega.push_back(round6((american(false, m, 1, t, 0.04, 0, 0.26, 120, {{std::min(t / 2, 0.2), 0.004}}) - p) / 0.01));
    }
    Json greeks = {{"delta", delta}, {"vega", vega}};
    return withRun(Json{{"model", "american_put"}, {"price", price}, {"greeks", greeks}, {"weights_sha256", kWeights}}, 32, 0.6);
}

Json surrogateIv() {
    const auto k = lin(32, -0.2, 0.1);
    Json iv = Json::array(), jac = Json::array();
    for (double x : k) {
        // A Heston-like smile: level from v0 and theta, skew from rho and xi.
        const double level = std::sqrt(0.5 * 0.04 + 0.5 * 0.05);
        const double s = level - 0.6 * 0.6 * x * 0.5 + 0.6 * 0.6 * x * x * 0.4;
        iv.push_back(round6(s));
        jac.push_back(Json::array({round6(0.5 / (2 * level)), round6(-0.002 * x), round6(0.5 / (2 * level)),
                                   round6(-0.6 * x + 0.48 * x * x), round6(-0.18 * x)}));
    }
    return withRun(Json{{"model", "heston"}, {"iv", iv}, {"jacobian", jac}, {"weights_sha256", kWeights}}, 32, 0.4);
}

}  // namespace

std::vector<VolModuleAnswer> volModuleAnswers() {
    return {{"v1/iv/european/spot", europeanIv(true)},
            {"v1/iv/european", europeanIv(false)},
            {"v1/event/implied", eventImplied()},
            {"v1/event/atm", eventAtm()},
            {"v1/exercise/decision", exerciseDecision()},
            {"v1/exercise/value", exerciseValue()},
            {"v1/exercise/iv", exerciseIv()},
            {"v1/ivix/strip", ivixStrip()},
            {"v1/ivix/constant_maturity", ivixConstantMaturity()},
            {"v1/gex/exposure", gexExposure()},
            {"v1/gex/max_pain", maxPain()},
            {"v1/price/american", americanPrice()},
            {"v1/iv/american", americanIv()},
            {"v1/surrogate/price", surrogatePrice()},
            {"v1/surrogate/iv", surrogateIv()}};
}

void answerVolModules(HostedStandIn& hosted) {
    // The σ and American pricing routes compute from what they are sent; the
    // pricer's stand-in answers them the same way (one answerer per route).
    PricerStandIn::answerPricingRoutes(hosted);
    // So do the calibration, indicators, scanner and replay routes, and the
    // surrogate σ route that the rough Bergomi page calls after its fit.
    answerConsoleModules(hosted);
    static const std::set<std::string> computed = {"v1/iv/european/spot", "v1/iv/european", "v1/iv/american",
                                                   "v1/price/american", "v1/surrogate/iv"};
    for (const VolModuleAnswer& a : volModuleAnswers())
        if (!computed.count(a.route))
            hosted.answer("POST", QStringLiteral("hosted/") + QString::fromStdString(a.route), 200, a.body);
}

}  // namespace bq::testing
