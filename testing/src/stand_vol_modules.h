#pragma once
// Answers of the hosted compute routes of the volatility and pricing module
// pages (implied volatility, events, early exercise, the vol index, dealer
// exposure, American pricing, surrogates), shaped like the service's and
// made from the same synthetic inputs as the pages' example requests: a
// lattice for American prices, Black-Scholes inversions for σ, open
// interest for exposure and max pain.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "stand_hosted.h"

namespace bq::testing {

struct VolModuleAnswer {
    std::string route;  // below "hosted/", e.g. "v1/iv/european"
    nlohmann::ordered_json body;
};

// One answer per route, in the pages' order.
std::vector<VolModuleAnswer> volModuleAnswers();

// Answers each of those routes (POST) on the hosted stand-in; the σ and
// American pricing routes compute from the request instead
// (PricerStandIn::answerPricingRoutes).
void answerVolModules(HostedStandIn& hosted);

}  // namespace bq::testing
