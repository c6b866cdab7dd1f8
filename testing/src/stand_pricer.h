#pragma once
// The pricer's side of the hosted stand-in: "hosted/v1/greeks/named" (one
// value per row of each Greek it knows, by the Black-Scholes closed forms
// with a continuous dividend yield, the kind code read per exercise style),
// the σ solves and American prices (answerPricingRoutes; bisection on the
// closed form or the lattice, null when the price is out of reach) and the
// sample "sample/american". A "certificate": true request gets a certificate
// object with a digest of the body. The bodies are on the server's record;
// each Greeks request's arrival and answer times are kept so that a test can
// see two requests in flight together (delayGreeksMs holds the answers
// back).
#include <vector>

#include <QElapsedTimer>

#include <nlohmann/json.hpp>

#include "http_server.h"
#include "stand_hosted.h"

namespace bq::testing {

class PricerStandIn {
public:
    using Json = nlohmann::ordered_json;

    PricerStandIn(HttpServer& server, HostedStandIn& hosted);

    // One Greeks request: its style, when it arrived and when its answer left
    // (microseconds on the stand-in's clock).
    struct Flight {
        bool american = false;
        qint64 arrivedUs = 0;
        qint64 answeredUs = 0;
    };
    const std::vector<Flight>& flights() const { return flights_; }
    // The European and an American request were both in flight at one time.
    bool overlapped() const;

    // Answers to Greeks requests wait this long.
    int delayGreeksMs = 0;

    // The answer to a Greeks body, and to a σ body (also used by tests).
    // American rows are valued on a lattice (its price, delta, gamma and
    // decay; the other sensitivities by central differences of it), European
    // rows by the closed forms.
    static Json greeks(const Json& body);
    static Json impliedVol(const Json& body, bool american);
    // "v1/price/american": lattice prices, and delta, gamma and vega (per
    // volatility point) when the body asks for "greeks".
    static Json americanPrice(const Json& body);
    // "v1/iv/european": σ of Black's model on the forward "F" (times "D").
    static Json forwardIv(const Json& body);
    static Json sampleAmerican();

    // The one answerer of each σ and American pricing route, computing from
    // the request: "v1/iv/european/spot", "v1/iv/american", "v1/iv/european"
    // and "v1/price/american".
    static void answerPricingRoutes(HostedStandIn& hosted);

    // The bodies received on a route below "hosted/" ("v1/greeks/named").
    QList<HttpRequest> requestsTo(const QString& route) const { return hosted_.requestsTo(QStringLiteral("hosted/") + route); }

private:
    HttpServer& server_;
    HostedStandIn& hosted_;
    QElapsedTimer clock_;
    std::vector<Flight> flights_;
};

}  // namespace bq::testing
