#include "stand_pricer.h"

#include <algorithm>
#include <cmath>

#include <QCryptographicHash>

namespace bq::testing {

namespace {

using Json = PricerStandIn::Json;

double ncdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }
double npdf(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2.0 * M_PI); }

struct Contract {
    double S, K, T, r, q, sigma;
    bool call;
};

struct Values {
    double price, delta, gamma, vega, theta, rho, phi, vanna, charm, volga;
};

Values blackScholes(const Contract& c) {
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
    const double charmCommon = dq * n1 * (2 * (c.r - c.q) * c.T - d2 * v * sq) / (2 * c.T * v * sq);
    if (c.call) {
        out.price = c.S * dq * ncdf(d1) - c.K * dr * ncdf(d2);
        out.delta = dq * ncdf(d1);
        out.theta = -c.S * dq * n1 * v / (2 * sq) - c.r * c.K * dr * ncdf(d2) + c.q * c.S * dq * ncdf(d1);
        out.rho = c.K * c.T * dr * ncdf(d2);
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

double at(const Json& body, const char* name, std::size_t i) {
    const auto it = body.find(name);
    if (it == body.end() || !it->is_array() || i >= it->size() || !(*it)[i].is_number()) return std::nan("");
    return (*it)[i].get<double>();
}

std::size_t rowsOf(const Json& body) {
    const auto it = body.find("S");
    return it != body.end() && it->is_array() ? it->size() : 0;
}

Json certificateOf(const Json& body) {
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(body.dump()), QCryptographicHash::Sha256).toHex();
    return {{"result_digest", digest.toStdString()}, {"key_id", "LIC-QC-0007"}, {"alg", "ed25519"}};
}

HttpResponse jsonResponse(const Json& j) { return HttpResponse::json(200, QByteArray::fromStdString(j.dump())); }

Json parsed(const HttpRequest& r) {
    Json j = Json::parse(r.body.toStdString(), nullptr, false);
    return j.is_object() ? j : Json::object();
}

}  // namespace

PricerStandIn::PricerStandIn(HttpServer& server, HostedStandIn& hosted) : server_(server), hosted_(hosted) {
    clock_.start();
    auto guarded = [this](std::function<HttpResponse(const HttpRequest&)> answer) {
        return [this, answer = std::move(answer)](const HttpRequest& r) {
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
                      flights_.push_back({body.value("american", false), now, clock_.nsecsElapsed() / 1000 + 1000 * out.delayMs});
                      return out;
                  }));
    server_.route("POST", hosted_.fullPath(QStringLiteral("hosted/v1/iv/european/spot")),
                  guarded([](const HttpRequest& r) { return jsonResponse(impliedVol(parsed(r), false)); }));
    server_.route("POST", hosted_.fullPath(QStringLiteral("hosted/v1/iv/american")),
                  guarded([](const HttpRequest& r) { return jsonResponse(impliedVol(parsed(r), true)); }));
    server_.route("GET", hosted_.fullPath(QStringLiteral("sample/american")),
                  guarded([](const HttpRequest&) { return jsonResponse(sampleAmerican()); }));
}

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
    for (std::size_t i = 0; i < n; ++i) {
        const double kind = at(body, "kind", i);
        // European: 0 a call; American: 1 a call.
        const bool call = american ? kind == 1 : kind == 0;
        const Values v = blackScholes({at(body, "S", i), at(body, "K", i), at(body, "T", i), at(body, "r", i), at(body, "q", i),
                                       at(body, "sigma", i), call});
        const double values[] = {v.price, v.delta, v.gamma, v.vega, v.theta, v.rho, v.phi, v.vanna, v.charm, v.volga};
        for (std::size_t k = 0; k < std::size(names); ++k) g[names[k]].push_back(values[k]);
    }
    Json out = {{"greeks", g}, {"n", n}, {"compute_ms", 0.05 + 0.0002 * static_cast<double>(n)}, {"version", "2.4.1"}};
    if (body.value("certificate", false)) out["certificate"] = certificateOf(body);
    return out;
}

Json PricerStandIn::impliedVol(const Json& body, bool american) {
    const std::size_t n = rowsOf(body);
    Json sigma = Json::array();
    for (std::size_t i = 0; i < n; ++i) {
        Contract c{at(body, "S", i), at(body, "K", i), at(body, "T", i), at(body, "r", i), at(body, "q", i), 0, at(body, "is_call", i) == 1};
        const double price = at(body, "price", i);
        double lo = 1e-4, hi = 5.0;
        c.sigma = lo;
        const double pLo = blackScholes(c).price;
        c.sigma = hi;
        const double pHi = blackScholes(c).price;
        if (!(price > pLo && price < pHi)) {
            sigma.push_back(nullptr);
            continue;
        }
        for (int k = 0; k < 100; ++k) {
            c.sigma = 0.5 * (lo + hi);
            (blackScholes(c).price < price ? lo : hi) = c.sigma;
        }
        sigma.push_back(0.5 * (lo + hi));
    }
    Json out = {{"sigma", sigma}, {"n", n}, {"compute_ms", american ? 0.61 : 0.18}, {"version", "2.4.1"}};
    if (body.value("certificate", false)) out["certificate"] = certificateOf(body);
    return out;
}

Json PricerStandIn::sampleAmerican() {
    const Json inputs = {{"S", {100.0}}, {"K", {105.0}}, {"T", {0.5}}, {"r", {0.04}}, {"q", {0.01}}, {"sigma", {0.24}}, {"is_call", {0}}};
    Json body = {{"S", {100.0}}, {"K", {105.0}}, {"T", {0.5}}, {"r", {0.04}}, {"q", {0.01}}, {"sigma", {0.24}}, {"kind", {0}},
                 {"american", true}};
    Json g = greeks(body)["greeks"];
    // An early-exercise premium over the European value, as the tree gives it.
    g["price"][0] = g["price"][0].get<double>() + 0.0981;
    return {{"sample", "American put on the synthetic chain"}, {"inputs", inputs}, {"price", g["price"]}, {"greeks", g},
            {"compute_ms", 0.84}, {"version", "2.4.1"}};
}

}  // namespace bq::testing
