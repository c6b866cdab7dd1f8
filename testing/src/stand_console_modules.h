#pragma once
// Answers of the hosted routes of the calibration, indicators, scanner and
// replay module pages, each computed from the request it is sent, in the
// shapes the service answers: Heston and SABR fits by least squares on the
// request's quotes, the rough Bergomi model fitted by a seeded Monte Carlo
// (the same model answers "v1/surrogate/iv" for "rbergomi"), indicators on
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
// "v1/surrogate/iv" for the model "rbergomi": the rough Bergomi model's
// Black volatilities at params [H, eta, rho, xi0] for each (k, T) (a seeded
// Monte Carlo; optional "seed" and "paths"), with the Jacobian when asked.
ModuleJson roughBergomiIv(const ModuleJson& body);
// "v1/surrogate/iv" for the model "heston": Black volatilities of Heston
// prices at params [v0, kappa, theta, xi, rho] for each (k, T), with the
// Jacobian by central differences when asked.
ModuleJson hestonIv(const ModuleJson& body);
// "v1/indicators/compute"; an object with "error" for an indicator it does
// not know or inputs it cannot read.
ModuleJson computeIndicator(const ModuleJson& body);
ModuleJson chainIndicators(const ModuleJson& body);
ModuleJson scanQuotes(const ModuleJson& body);
ModuleJson replayStrategy(const ModuleJson& body);

// Answers the routes above (POST) on the hosted stand-in.
void answerConsoleModules(HostedStandIn& hosted);

}  // namespace bq::testing
