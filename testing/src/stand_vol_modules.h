#pragma once
// Answers of the hosted compute routes of the volatility and pricing module
// pages (implied volatility, events, early exercise, the vol index, dealer
// exposure, American pricing, surrogates), each computed from the request it
// is sent, in the service's shapes. Prices, σ and Greeks of listed contracts
// come from the engine library when it opens (BRINDLE_QUAY_LIB, or the
// library beside the program), from closed forms otherwise; discrete cash
// dividends, which the library's routes do not take, are valued on an
// escrowed-dividend lattice.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "stand_hosted.h"

namespace bq::testing {

using VolJson = nlohmann::ordered_json;

// Each answers one route; an object with "error" for a request it cannot
// read (the route then answers 400).
VolJson eventImplied(const VolJson& body);      // "v1/event/implied"
VolJson eventAtm(const VolJson& body);          // "v1/event/atm"
VolJson exerciseDecision(const VolJson& body);  // "v1/exercise/decision"
VolJson exerciseValue(const VolJson& body);     // "v1/exercise/value"
VolJson exerciseIv(const VolJson& body);        // "v1/exercise/iv"
VolJson ivixStrip(const VolJson& body);         // "v1/ivix/strip"
VolJson ivixConstantMaturity(const VolJson& body);  // "v1/ivix/constant_maturity"
VolJson gexExposure(const VolJson& body);       // "v1/gex/exposure"
VolJson gexMaxPain(const VolJson& body);        // "v1/gex/max_pain"
VolJson surrogatePrice(const VolJson& body);    // "v1/surrogate/price"
VolJson surrogateIv(const VolJson& body);       // "v1/surrogate/iv" (Heston, rough Bergomi)

// Whether the answers above price with the engine library (it opened).
bool volModulesUseEngine();

struct VolModuleAnswer {
    std::string route;  // below "hosted/", e.g. "v1/iv/european"
    nlohmann::ordered_json body;
};

// The answer of each route to its example request, in the pages' order.
std::vector<VolModuleAnswer> volModuleAnswers();

// Answers each of those routes (POST) on the hosted stand-in from the
// request, with the σ and American pricing routes of
// PricerStandIn::answerPricingRoutes and the calibration, indicators,
// scanner and replay routes of answerConsoleModules.
void answerVolModules(HostedStandIn& hosted);

}  // namespace bq::testing
