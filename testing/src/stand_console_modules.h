#pragma once
// Answers of the hosted routes of the calibration, indicators, scanner and
// replay module pages, each computed from the request it is sent, in the
// shapes the service answers: Heston and SABR fits by least squares on the
// request's quotes, a rough-volatility smile fitted per slice (the same
// smile answers "v1/surrogate/iv" for the model "rbergomi"), indicators on
// the request's ticks, chain indicators per snapshot, smile fits and flags of
// the scanned quotes, and an iron-condor replay over a seeded synthetic
// history with its P/L attribution.
#include <nlohmann/json.hpp>

#include "stand_hosted.h"

namespace bq::testing {

using ModuleJson = nlohmann::ordered_json;

ModuleJson calibrateHeston(const ModuleJson& body);
ModuleJson calibrateSabr(const ModuleJson& body);
ModuleJson calibrateRoughBergomi(const ModuleJson& body);
// "v1/surrogate/iv" for the model "rbergomi": the smile of the rough fit at
// params [H, eta, rho, xi0] for each (k, T).
ModuleJson roughBergomiIv(const ModuleJson& body);
// "v1/indicators/compute"; an object with "error" for an indicator it does
// not know or inputs it cannot read.
ModuleJson computeIndicator(const ModuleJson& body);
ModuleJson chainIndicators(const ModuleJson& body);
ModuleJson scanQuotes(const ModuleJson& body);
ModuleJson replayStrategy(const ModuleJson& body);

// Answers the routes above (POST) on the hosted stand-in.
void answerConsoleModules(HostedStandIn& hosted);

}  // namespace bq::testing
