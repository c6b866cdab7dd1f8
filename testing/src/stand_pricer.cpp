#include "stand_pricer.h"
#include "stand_normal.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <tuple>
#include <vector>

#include <QCryptographicHash>

namespace bq::testing {

namespace {

using Json = PricerStandIn::Json;


// Built by position in braces throughout, so the field order is part of the interface. The solves
// pass sigma as 0 because solveSigma overwrites it before the first price.
struct Contract {
    double S, K, T, r, q, sigma;
    bool call;
};

// All sensitivities are per year or per 1.00 of the input, not per day or per point. Adding a
// field means extending the ten-NaN return in americanValues and both the name and the value list
// in greeks.
struct Values {
    double price, delta, gamma, vega, theta, rho, phi, vanna, charm, volga;
};

// Works out the terms common to calls and puts first, then the parts that differ. With S = K =
// 100, T = 1, r = q = 0 and sigma 0.2, d1 is 0.1, d2 is -0.1, and both the call and the put come
// to about 7.97.
Values blackScholes(const Contract& c) {
    // The floors keep the divisor of d1 above zero: T = 0 gives sq = 1e-6. A NaN is not raised to
    // the floor, since std::max returns its first argument when the comparison is false, so bad
    // input still shows in the result.
    const double sq = std::sqrt(std::max(c.T, 1e-12));
    const double v = std::max(c.sigma, 1e-12);
    const double d1 = (std::log(c.S / c.K) + (c.r - c.q + 0.5 * v * v) * c.T) / (v * sq);
    const double d2 = d1 - v * sq;
    const double dq = std::exp(-c.q * c.T), dr = std::exp(-c.r * c.T);
    const double n1 = npdf(d1);
    Values out{};
    out.gamma = dq * n1 / (c.S * v * sq);
    out.vega = c.S * dq * n1 * sq;
    out.vanna = -dq * n1 * d2 / v;
    out.volga = out.vega * d1 * d2 / v;
    // The part of charm that calls and puts have in common. Put delta is call delta less dq, so
    // the two charms differ only by q * dq, which the branches below add.
    const double charmCommon = dq * n1 * (2 * (c.r - c.q) * c.T - d2 * v * sq) / (2 * c.T * v * sq);
    if (c.call) {
        out.price = c.S * dq * ncdf(d1) - c.K * dr * ncdf(d2);
        out.delta = dq * ncdf(d1);
        // Theta is per year of passing time: the loss of time value, the interest on the strike
        // and the yield on the spot. The last two change sign for a put.
        out.theta = -c.S * dq * n1 * v / (2 * sq) - c.r * c.K * dr * ncdf(d2) + c.q * c.S * dq * ncdf(d1);
        out.rho = c.K * c.T * dr * ncdf(d2);
        // The derivative by the yield q: a higher yield lowers the forward, so it is negative for
        // a call and positive for a put.
        out.phi = -c.S * c.T * dq * ncdf(d1);
        out.charm = c.q * dq * ncdf(d1) - charmCommon;
    } else {
        out.price = c.K * dr * ncdf(-d2) - c.S * dq * ncdf(-d1);
        out.delta = -dq * ncdf(-d1);
        out.theta = -c.S * dq * n1 * v / (2 * sq) + c.r * c.K * dr * ncdf(-d2) - c.q * c.S * dq * ncdf(-d1);
        out.rho = -c.K * c.T * dr * ncdf(-d2);
        out.phi = c.S * c.T * dq * ncdf(-d1);
        out.charm = -c.q * dq * ncdf(-d1) - charmCommon;
    }
    return out;
}

// A Cox-Ross-Rubinstein lattice for an American option, with the price, the
// spot sensitivities and the time decay read off its first two steps.
struct Tree {
    double price, delta, gamma, theta;
};
// Index j counts up moves, so after i steps the spot is S * u^(2j - i). The backward pass needs at
// least three steps, because the values after one and two steps are captured on the way to the
// root.
Tree crr(const Contract& c, int steps) {
    // d = 1 / u makes an up and a down move cancel, so the tree recombines and step i has just i +
    // 1 nodes. For T = 1, sigma = 0.2 and 400 steps, dt is 0.0025 and u is exp(0.01), about
    // 1.01005.
    const double dt = c.T / steps, u = std::exp(c.sigma * std::sqrt(dt)), d = 1 / u;
    // p is the up probability under which the spot grows at r - q on average. A sigma of 0 would
    // make u equal to d and divide by zero, which is why americanValues turns it away and
    // solveSigma starts above it.
    const double disc = std::exp(-c.r * dt), p = (std::exp((c.r - c.q) * dt) - d) / (u - d);
    const double sign = c.call ? 1 : -1;
    std::vector<double> v(static_cast<std::size_t>(steps) + 1), s(v.size());
    for (int j = 0; j <= steps; ++j) {
        s[j] = c.S * std::pow(u, 2 * j - steps);
        v[j] = std::max(0.0, sign * (s[j] - c.K));
    }
    double v1[2] = {0, 0}, v2[3] = {0, 0, 0};
    for (int i = steps - 1; i >= 0; --i) {
        for (int j = 0; j <= i; ++j) {
            const double spot = c.S * std::pow(u, 2 * j - i);
            // The array is overwritten in place, so j must rise: v[j + 1] still holds the later
            // step's value when v[j] is replaced. The maximum with the immediate payoff is the
            // early exercise right.
            v[j] = std::max(disc * (p * v[j + 1] + (1 - p) * v[j]), sign * (spot - c.K));
        }
        // Steps 2 and 1 must be copied now, since the next pass overwrites them and only the root
        // value survives the loop.
        if (i == 2) std::copy(v.begin(), v.begin() + 3, v2);
        if (i == 1) std::copy(v.begin(), v.begin() + 2, v1);
    }
    Tree t{};
    t.price = v[0];
    // The two nodes after one step lie at S * u and S * d, so delta is the value difference over
    // that distance, with no extra tree.
    t.delta = (v1[1] - v1[0]) / (c.S * (u - d));
    // After two steps the spots are S * u², S and S * d². Gamma is the change between the upper
    // and lower slopes over half the whole span.
    const double up = (v2[2] - v2[1]) / (c.S * (u * u - 1)), down = (v2[1] - v2[0]) / (c.S * (1 - d * d));
    t.gamma = (up - down) / (0.5 * c.S * (u * u - d * d));
    // The middle node after two steps is back at the starting spot, so its value less the root's
    // is pure time decay over 2 * dt, given per year.
    t.theta = (v2[1] - t.price) / (2 * dt);
    return t;
}
// Two neighbouring step counts averaged: the lattice's odd-even swing cancels.
Tree lattice(const Contract& c, int steps = 400) {
    const Tree a = crr(c, steps), b = crr(c, steps + 1);
    return {0.5 * (a.price + b.price), 0.5 * (a.delta + b.delta), 0.5 * (a.gamma + b.gamma), 0.5 * (a.theta + b.theta)};
}

// The American values of the named set: the lattice's own price, delta,
// gamma and decay, the other sensitivities by central differences of it.
Values americanValues(Contract c) {
    // The parameter is a copy, but bumped still copies it again, so each shift starts from the
    // unshifted contract.
    Values out{};
    // Written as a negated conjunction so that NaN, for which each comparison is false, is caught
    // along with zero and negative values. A NaN rate or yield passes here and spreads through the
    // lattice instead.
    if (!(c.S > 0 && c.K > 0 && c.T > 0 && c.sigma > 0)) {
        const double nan = std::nan("");
        return {nan, nan, nan, nan, nan, nan, nan, nan, nan, nan};
    }
    const Tree at = lattice(c);
    out.price = at.price;
    out.delta = at.delta;
    out.gamma = at.gamma;
    out.theta = at.theta;
    // Revalues the contract with one field shifted. Together with the central value that makes
    // nine lattice calls, or eighteen trees, for each contract, which is why greeks keeps the
    // results of repeated ones.
    auto bumped = [&](double Contract::*field, double h) {
        Contract x = c;
        x.*field += h;
        return lattice(x);
    };
    // The time shift is capped at a quarter of T, so T - ht stays positive: for T = 0.02 it is
    // 0.005 and the shorter contract still has 0.015 years.
    const double hs = 0.01, hr = 0.001, ht = std::min(0.01, c.T / 4);
    const Tree sUp = bumped(&Contract::sigma, hs), sDown = bumped(&Contract::sigma, -hs);
    out.vega = (sUp.price - sDown.price) / (2 * hs);
    // The second difference reuses the unshifted price, so volga needs no trees beyond those of
    // vega.
    out.volga = (sUp.price - 2 * at.price + sDown.price) / (hs * hs);
    out.vanna = (sUp.delta - sDown.delta) / (2 * hs);
    const Tree rUp = bumped(&Contract::r, hr), rDown = bumped(&Contract::r, -hr);
    out.rho = (rUp.price - rDown.price) / (2 * hr);
    const Tree qUp = bumped(&Contract::q, hr), qDown = bumped(&Contract::q, -hr);
    out.phi = (qUp.price - qDown.price) / (2 * hr);
    const Tree tUp = bumped(&Contract::T, ht), tDown = bumped(&Contract::T, -ht);
    // Negated because charm follows passing time, which shortens T. This matches the sign
    // blackScholes uses.
    out.charm = -(tUp.delta - tDown.delta) / (2 * ht);
    return out;
}

// The σ at which price(σ) meets the target, by bisection over [1e-4, 5];
// NaN when the target lies outside the prices there.
double solveSigma(Contract c, double target, const std::function<double(const Contract&)>& price) {
    // The price must rise with sigma for the halving to close in on the right half. Sixty halvings
    // shrink the interval of about 5 to below the resolution of a double.
    double lo = 1e-4, hi = 5.0;
    c.sigma = lo;
    const double pLo = price(c);
    c.sigma = hi;
    const double pHi = price(c);
    // A target equal to either end counts as out of reach. A NaN target, or a contract that prices
    // as NaN, fails the comparisons and also ends here.
    if (!(target > pLo && target < pHi)) return std::nan("");
    for (int k = 0; k < 60; ++k) {
        c.sigma = 0.5 * (lo + hi);
        (price(c) < target ? lo : hi) = c.sigma;
    }
    return 0.5 * (lo + hi);
}

// Element i of the named list. A missing member, a scalar, a short list or a non-number all give
// NaN, so one bad cell spoils its own row and not the batch.
double at(const Json& body, const char* name, std::size_t i) {
    const auto it = body.find(name);
    if (it == body.end() || !it->is_array() || i >= it->size() || !(*it)[i].is_number()) return std::nan("");
    return (*it)[i].get<double>();
}

// The length of "S" sets the row count. Other lists that are shorter read as NaN past their end,
// and a missing or scalar "S" means no rows.
std::size_t rowsOf(const Json& body) {
    const auto it = body.find("S");
    return it != body.end() && it->is_array() ? it->size() : 0;
}

// The digest covers the request as serialized again, not its raw bytes. The ordered JSON type
// keeps the members in the order sent, so the same members in another order give another digest.
Json certificateOf(const Json& body) {
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(body.dump()), QCryptographicHash::Sha256).toHex();
    return {{"result_digest", digest.toStdString()}, {"key_id", "LIC-QC-0007"}, {"alg", "ed25519"}};
}

HttpResponse jsonResponse(const Json& j) { return HttpResponse::json(200, QByteArray::fromStdString(j.dump())); }

// Parsing runs without exceptions; malformed text yields a discarded value, which is not an object
// and becomes an empty one. Such a request is answered with zero rows.
Json parsed(const HttpRequest& r) {
    Json j = Json::parse(r.body.toStdString(), nullptr, false);
    return j.is_object() ? j : Json::object();
}

}  // namespace

PricerStandIn::PricerStandIn(HttpServer& server, HostedStandIn& hosted) : server_(server), hosted_(hosted) {
    clock_.start();
    auto guarded = [this](std::function<HttpResponse(const HttpRequest&)> answer) {
        return [this, answer = std::move(answer)](const HttpRequest& r) {
            // The token is looked up for each request, so a test may set or change it after
            // construction. An empty one switches the check off; a refused request leaves no
            // Flight.
            if (!hosted_.requiredToken.empty() && r.header("authorization").toStdString() != hosted_.requiredToken)
                return HttpResponse::json(401, R"({"message":"Unauthorized"})");
            return answer(r);
        };
    };
    server_.route("POST", hosted_.fullPath(QStringLiteral("hosted/v1/greeks/named")), guarded([this](const HttpRequest& r) {
                      const Json body = parsed(r);
                      const qint64 now = clock_.nsecsElapsed() / 1000;
                      HttpResponse out = jsonResponse(greeks(body));
                      out.delayMs = delayGreeksMs;
                      // The answer time is foreseen, not measured: the clock after the computation
                      // plus the hold-back. A delay of 50 ms adds 50000 to the microseconds.
                      flights_.push_back({body.value("american", false), now, clock_.nsecsElapsed() / 1000 + 1000 * out.delayMs});
                      return out;
                  }));
    answerPricingRoutes(hosted_);
    server_.route("GET", hosted_.fullPath(QStringLiteral("sample/american")),
                  guarded([](const HttpRequest&) { return jsonResponse(sampleAmerican()); }));
}

// Compares each European flight with each American one. The comparisons are strict: 0 to 100 and
// 90 to 200 overlap, while 0 to 100 and 100 to 200 only touch and do not count.
bool PricerStandIn::overlapped() const {
    for (const Flight& e : flights_)
        for (const Flight& a : flights_)
            if (!e.american && a.american && e.arrivedUs < a.answeredUs && a.arrivedUs < e.answeredUs)
                return true;
    return false;
}

Json PricerStandIn::greeks(const Json& body) {
    const std::size_t n = rowsOf(body);
    const bool american = body.value("american", false);
    static const char* names[] = {"price", "delta", "gamma", "vega", "theta", "rho", "phi", "vanna", "charm", "volga"};
    Json g = Json::object();
    for (const char* name : names) g[name] = Json::array();
    // A batch repeats contracts: each distinct American one is valued once
    // (fourteen lattices each).
    std::map<std::tuple<double, double, double, double, double, double, bool>, Values> valued;
    for (std::size_t i = 0; i < n; ++i) {
        // An unreadable kind is NaN, equal to neither code, so the row is valued as a put.
        const double kind = at(body, "kind", i);
        // European: 0 a call; American: 1 a call.
        const bool call = american ? kind == 1 : kind == 0;
        const Contract c{at(body, "S", i), at(body, "K", i), at(body, "T", i), at(body, "r", i), at(body, "q", i),
                         at(body, "sigma", i), call};
        Values v{};
        const bool comparable = !std::isnan(c.S) && !std::isnan(c.K) && !std::isnan(c.T) && !std::isnan(c.r) &&
                                !std::isnan(c.q) && !std::isnan(c.sigma);  // a NaN key would break the map's order
        if (american && !comparable) {
            v = americanValues(c);
        } else if (american) {
            // The call flag belongs in the key: a call and a put may agree in all six numbers.
            const auto key = std::make_tuple(c.S, c.K, c.T, c.r, c.q, c.sigma, c.call);
            auto it = valued.find(key);
            if (it == valued.end()) it = valued.emplace(key, americanValues(c)).first;
            v = it->second;
        } else {
            v = blackScholes(c);
        }
        // Must list the fields in the order of names above, because the loop pairs them by index.
        // A non-finite value is written as null when the JSON is dumped.
        const double values[] = {v.price, v.delta, v.gamma, v.vega, v.theta, v.rho, v.phi, v.vanna, v.charm, v.volga};
        for (std::size_t k = 0; k < std::size(names); ++k) g[names[k]].push_back(values[k]);
    }
    // The time is made up from the row count, 0.07 for 100 rows, so equal requests get equal
    // answers.
    Json out = {{"greeks", g}, {"n", n}, {"compute_ms", 0.05 + 0.0002 * static_cast<double>(n)}, {"version", "2.4.1"}};
    if (body.value("certificate", false)) out["certificate"] = certificateOf(body);
    return out;
}

// Reads "is_call" rather than "kind": 1 is a call in both exercise styles, and anything else, a
// missing value included, is a put.
Json PricerStandIn::impliedVol(const Json& body, bool american) {
    const std::size_t n = rowsOf(body);
    Json sigma = Json::array();
    for (std::size_t i = 0; i < n; ++i) {
        const Contract c{at(body, "S", i), at(body, "K", i), at(body, "T", i), at(body, "r", i), at(body, "q", i), 0, at(body, "is_call", i) == 1};
        const double price = at(body, "price", i);
        // Each American solve prices the contract 62 times, two trees a time, so it uses 200 steps
        // where the valuations use 400.
        const double s = american ? solveSigma(c, price, [](const Contract& x) { return lattice(x, 200).price; })
                                  : solveSigma(c, price, [](const Contract& x) { return blackScholes(x).price; });
        sigma.push_back(std::isfinite(s) ? Json(s) : Json());
    }
    Json out = {{"sigma", sigma}, {"n", n}, {"compute_ms", american ? 0.61 : 0.18}, {"version", "2.4.1"}};
    if (body.value("certificate", false)) out["certificate"] = certificateOf(body);
    return out;
}

// The sensitivities are computed whether or not the body asks for "greeks"; the flag only decides
// if they are sent.
Json PricerStandIn::americanPrice(const Json& body) {
    const std::size_t n = rowsOf(body);
    Json price = Json::array(), delta = Json::array(), gamma = Json::array(), vega = Json::array();
    auto number = [](double x) { return std::isfinite(x) ? Json(x) : Json(); };
    for (std::size_t i = 0; i < n; ++i) {
        const Contract c{at(body, "S", i), at(body, "K", i), at(body, "T", i), at(body, "r", i), at(body, "q", i),
                         at(body, "sigma", i), at(body, "is_call", i) == 1};
        const Values v = americanValues(c);
        price.push_back(number(v.price));
        delta.push_back(number(v.delta));
        gamma.push_back(number(v.gamma));
        // A vega of 28 per 1.00 of sigma is sent as 0.28.
        vega.push_back(number(v.vega / 100));  // per volatility point
    }
    Json out = {{"price", price}};
    if (body.value("greeks", false)) out["greeks"] = {{"delta", delta}, {"gamma", gamma}, {"vega", vega}};
    out["n"] = n;
    out["compute_ms"] = 0.84;
    out["version"] = "2.4.1";
    if (body.value("certificate", false)) out["certificate"] = certificateOf(body);
    return out;
}

Json PricerStandIn::forwardIv(const Json& body) {
    const std::size_t n = [&] {
        const auto it = body.find("F");
        return it != body.end() && it->is_array() ? it->size() : std::size_t{0};
    }();
    Json sigma = Json::array();
    for (std::size_t i = 0; i < n; ++i) {
        // Black's model on the forward, discounted by "D" where the request gives it.
        const double D = std::isfinite(at(body, "D", i)) ? at(body, "D", i) : 1.0;
        // With the forward in the place of the spot and both rates 0, blackScholes gives Black's
        // undiscounted value, and the lambda below multiplies it by D. At F = K = 100, T = 1,
        // sigma 0.2 and D = 0.95 the price to match is about 7.57.
        const Contract c{at(body, "F", i), at(body, "K", i), at(body, "T", i), 0, 0, 0, at(body, "is_call", i) == 1};
        const double s = solveSigma(c, at(body, "price", i), [D](const Contract& x) { return D * blackScholes(x).price; });
        sigma.push_back(std::isfinite(s) ? Json(s) : Json());
    }
    Json out = {{"sigma", sigma}, {"n", n}, {"compute_ms", 0.31}, {"version", "2.4.1"}};
    if (body.value("certificate", false)) out["certificate"] = certificateOf(body);
    return out;
}

void PricerStandIn::answerPricingRoutes(HostedStandIn& hosted) {
    hosted.compute("POST", QStringLiteral("hosted/v1/iv/european/spot"), [](const Json& b) { return impliedVol(b, false); });
    hosted.compute("POST", QStringLiteral("hosted/v1/iv/american"), [](const Json& b) { return impliedVol(b, true); });
    hosted.compute("POST", QStringLiteral("hosted/v1/iv/european"), [](const Json& b) { return forwardIv(b); });
    hosted.compute("POST", QStringLiteral("hosted/v1/price/american"), [](const Json& b) { return americanPrice(b); });
}

// The inputs shown carry "is_call" while the body valued carries "kind"; for an American row 0
// means a put in both, so the two must be changed together.
Json PricerStandIn::sampleAmerican() {
    const Json inputs = {{"S", {100.0}}, {"K", {105.0}}, {"T", {0.5}}, {"r", {0.04}}, {"q", {0.01}}, {"sigma", {0.24}}, {"is_call", {0}}};
    Json body = {{"S", {100.0}}, {"K", {105.0}}, {"T", {0.5}}, {"r", {0.04}}, {"q", {0.01}}, {"sigma", {0.24}}, {"kind", {0}},
                 {"american", true}};
    const Json g = greeks(body)["greeks"];
    return {{"sample", "American put on the synthetic chain"}, {"inputs", inputs}, {"price", g["price"]}, {"greeks", g},
            {"compute_ms", 0.84}, {"version", "2.4.1"}};
}

}  // namespace bq::testing
