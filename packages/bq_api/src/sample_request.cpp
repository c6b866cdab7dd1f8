/*
 * Builds example request bodies for a set of service routes. sampleRequest finds the route in a
 * table and calls its builder, which returns a new JSON object. The builders share the helpers for
 * lists, strike and time grids, and one smile function, from which many of them compute prices or
 * volatilities that fit the other inputs of the body. Builders that need random numbers start
 * their own generator from a fixed seed, so calls share no changing state. Columns of a body are
 * matched by position, so list lengths and loop counts must be changed together.
 */
#include "sample_request.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <bq_data/samples.h>

namespace bq_api {

namespace {

using bq_core::Json;
using bq::data::SampleRng;
namespace s = bq::data::samples;

// Each builder that draws numbers creates a new generator from this seed, so its draws do not
// depend on which samples were built before.
constexpr std::int64_t kSeed = 20261204;

// Keeps the numbers as reals in the JSON; intList is the counterpart for columns that must stay
// whole numbers.
Json list(const std::vector<double>& v) {
    Json a = Json::array();
    for (double x : v) a.push_back(x);
    return a;
}

Json intList(const std::vector<std::int64_t>& v) {
    Json a = Json::array();
    for (std::int64_t x : v) a.push_back(x);
    return a;
}

// Repeats one value n times to make a constant column. The value may itself be a list: calibSabr
// uses this to make three equal rows.
Json fill(int n, const Json& value) {
    Json a = Json::array();
    for (int i = 0; i < n; ++i) a.push_back(value);
    return a;
}

// Takes the vector by value and changes that copy, so a caller's own vector is untouched.
std::vector<double> rounded(std::vector<double> v, int decimals) {
    for (double& x : v) x = s::roundTo(x, decimals);
    return v;
}

// The example smile at log-moneyness k, evaluated left to right.
double smile(double k) { return 0.18 - k * 0.25 + k * 0.6 * k; }

// The grids of 32 are shared by several builders. gexExposure relies on the length with its fixed
// counts of 32 and 64, and indicatorsChain with its eight strikes, so a new length means changes
// there.
std::vector<double> k32() { return rounded(s::lin(32, 80, 120), 2); }
std::vector<double> t32() { return rounded(s::lin(32, 0.05, 1), 4); }

Json ivEuropean() {
    const auto K = rounded(s::lin(21, 80, 120), 2);
    Json price = Json::array(), isCall = Json::array();
    for (double k : K) {
        // Strikes from the forward of 100 upward are calls and lower ones puts, so the quotes
        // carry no exercise value.
        const bool call = k >= 100;
        isCall.push_back(call ? 1 : 0);
        // The volatility comes from the smile at the strike's log-moneyness: about 0.2657 at
        // strike 80, 0.18 at 100 and 0.1544 at 120.
        price.push_back(s::roundTo(s::bs76(call, 100, k, 0.25, smile(std::log(k / 100))), 6));
    }
    Json b = Json::object();
    b["price"] = price;
    // The 21 repeated values must match the number of strikes, from which the price and is_call
    // columns take their length.
    b["F"] = fill(21, 100.0);
    b["K"] = list(K);
    b["T"] = fill(21, 0.25);
    b["is_call"] = isCall;
    return b;
}

Json ivEuropeanSpot() {
    // The forward and the discount follow from the r, q and T sent below: (0.04 - 0.01) * 0.25 =
    // 0.0075 and 0.04 * 0.25 = 0.01. Changing one of those inputs without these exponents would
    // make the prices disagree with the body.
    const double F = 100 * std::exp(0.0075), D = std::exp(-0.01);
    const auto K = rounded(s::lin(21, 80, 120), 2);
    Json price = Json::array(), isCall = Json::array();
    for (double k : K) {
        // The forward is about 100.75, so a strike of 100 is a put here, whereas in ivEuropean it
        // is a call.
        const bool call = F <= k;
        isCall.push_back(call ? 1 : 0);
        price.push_back(s::roundTo(s::bs76(call, F, k, 0.25, smile(std::log(k / F))) * D, 6));
    }
    Json b = Json::object();
    b["price"] = price;
    b["S"] = fill(21, 100.0);
    b["K"] = list(K);
    b["T"] = fill(21, 0.25);
    b["r"] = fill(21, 0.04);
    b["q"] = fill(21, 0.01);
    b["is_call"] = isCall;
    return b;
}

Json priceAmerican() {
    const auto K = rounded(s::lin(13, 85, 115), 2);
    Json sigma = Json::array();
    // The smile is raised by 0.04, which gives 0.22 at strike 100. The log is taken against the
    // spot and not a forward.
    for (double k : K) sigma.push_back(s::roundTo(smile(std::log(k / 100)) + 0.04, 6));
    Json b = Json::object();
    b["S"] = fill(13, 100.0);
    b["K"] = list(K);
    b["T"] = fill(13, 0.5);
    b["r"] = fill(13, 0.05);
    b["q"] = fill(13, 0.0);
    b["sigma"] = sigma;
    b["is_call"] = fill(13, 0);
    b["greeks"] = true;
    return b;
}

// Makes put prices without an American pricer: a discounted European price is raised by 1 percent
// and held at or above the exercise value plus 0.05.
Json ivAmerican() {
    const auto K = rounded(s::lin(9, 85, 105), 2);
    Json price = Json::array();
    for (double k : K) {
        // The exponent 0.025 is r * T = 0.05 * 0.5 with q at 0. It appears in both the forward and
        // the discount and must follow the inputs sent below.
        const double european =
            s::bs76(false, 100 * std::exp(0.025), k, 0.5, smile(std::log(k / 100)) + 0.04) * std::exp(-0.025) * 1.01;
        // At strike 105 the lower bound is 105 - 100 + 0.05 = 5.05. Below strike 99.95 it is
        // negative and has no effect.
        price.push_back(s::roundTo(std::max(k - 100 + 0.05, european), 6));
    }
    Json b = Json::object();
    b["price"] = price;
    b["S"] = fill(9, 100.0);
    b["K"] = list(K);
    b["T"] = fill(9, 0.5);
    b["r"] = fill(9, 0.05);
    b["q"] = fill(9, 0.0);
    b["is_call"] = fill(9, 0);
    return b;
}

Json surrogatePrice() {
    Json m = Json::array(), t1 = Json::array();
    // Spot over strike, so a strike of 80 gives 1.25, the inverse of the ratio used for the smile.
    for (double k : k32()) m.push_back(s::roundTo(100 / k, 6));
    const auto T = t32();
    // Half of T but at most 0.2: T = 0.1 gives 0.05 and T = 1 gives 0.2. This keeps t1 inside the
    // life of the option for every row.
    for (double t : T) t1.push_back(s::roundTo(std::min(t / 2, 0.2), 6));
    Json inputs = Json::object();
    inputs["m"] = m;
    inputs["T"] = list(T);
    inputs["sigma"] = 0.25;
    inputs["r"] = 0.04;
    inputs["d"] = 0.004;
    inputs["t1"] = t1;
    Json b = Json::object();
    b["model"] = "american_put";
    b["greeks"] = true;
    b["inputs"] = inputs;
    return b;
}

Json surrogateIv() {
    Json b = Json::object();
    b["model"] = "heston";
    b["params"] = list({0.04, 1.5, 0.05, 0.6, -0.6});
    b["k"] = list(rounded(s::lin(32, -0.2, 0.1), 6));
    b["T"] = 0.5;
    b["jacobian"] = true;
    return b;
}

// kMats and kForwards are read by the same index. calibHeston and calibSabr write the same numbers
// out again as "T" and "F", so an edit here must be repeated there.
constexpr double kMats[] = {0.25, 0.5, 1.0};
constexpr double kForwards[] = {100.5, 101.0, 102.0};

Json calibRbergomi() {
    std::vector<double> grid;
    // Nine points in steps of 0.0375, from -0.2 at j = 0 to 0.1 at j = 8.
    for (int j = 0; j < 9; ++j) grid.push_back(s::roundTo(j * 0.30000000000000004 / 8 - 0.2, 6));
    Json T = Json::array(), k = Json::array(), iv = Json::array();
    for (double t : kMats)
        for (double g : grid) {
            T.push_back(t);
            k.push_back(g);
            // The level rises with the square root of time: 0.01 * sqrt(0.25) adds 0.005 and one
            // year adds 0.01. At g = -0.2 and t = 0.25 the result is 0.254 + 0.005 = 0.259.
            iv.push_back(s::roundTo(smile(g) + std::sqrt(t) * 0.01, 6));
        }
    Json b = Json::object();
    // 27 is 3 maturities times 9 points, and the shared index 0 puts all rows in one slice.
    b["slice_idx"] = fill(27, 0);
    b["T"] = T;
    b["k"] = k;
    b["iv_mkt"] = iv;
    return b;
}

Json calibHeston() {
    std::vector<double> D;
    // The rounded factor is both sent and used for the prices, so a price agrees with the "D"
    // beside it.
    for (double t : kMats) D.push_back(s::roundTo(std::exp(t * -0.04), 6));
    Json mat = Json::array(), K = Json::array(), isCall = Json::array(), price = Json::array();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 9; ++j) {
            // Strikes run from 85 to 115 in steps of 3.75.
            const double k = j * 30.0 / 8 + 85;
            // With these forwards the first five strikes (85 to 100) are puts and the last four
            // (103.75 to 115) calls, for each maturity.
            const bool call = k >= kForwards[i];
            // A zero-based index into the T, F and D lists, which therefore need one entry per
            // maturity in the same order.
            mat.push_back(i);
            K.push_back(k);
            isCall.push_back(call ? 1 : 0);
            price.push_back(
                s::roundTo(D[i] * s::bs76(call, kForwards[i], k, kMats[i], smile(std::log(k / kForwards[i]))), 4));
        }
    Json b = Json::object();
    b["T"] = list({0.25, 0.5, 1.0});
    b["F"] = list({100.5, 101.0, 102.0});
    b["D"] = list(D);
    // 0.18 is what smile() gives at log-moneyness 0, so these values must follow a change of its
    // constant term.
    b["atm_vol"] = list({0.18, 0.18, 0.18});
    b["mat_idx"] = mat;
    b["K"] = K;
    b["is_call"] = isCall;
    b["price_mkt"] = price;
    b["p0"] = list({0.04, 1.0, 0.05, 0.5, -0.5});
    return b;
}

// Uses the strikes and forwards of calibHeston, but sends the smile volatilities themselves, so no
// discount or call flag is needed.
Json calibSabr() {
    Json mat = Json::array(), K = Json::array(), iv = Json::array();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 9; ++j) {
            const double k = j * 30.0 / 8 + 85;
            mat.push_back(i);
            K.push_back(k);
            iv.push_back(s::roundTo(smile(std::log(k / kForwards[i])), 6));
        }
    Json b = Json::object();
    b["T"] = list({0.25, 0.5, 1.0});
    b["F"] = list({100.5, 101.0, 102.0});
    b["mat_idx"] = mat;
    b["K"] = K;
    b["iv_mkt"] = iv;
    // One row of three values per maturity, so the count 3 goes with the length of "T".
    b["params0"] = fill(3, list({0.2, -0.3, 0.8}));
    b["beta"] = 1.0;
    return b;
}

Json gexExposure() {
    SampleRng rng(kSeed);
    std::vector<double> strikes = k32(), T = t32();
    // Separate copies are needed as the source: inserting a vector's own range into itself is not
    // allowed, as growth may move its elements.
    const auto k = k32();
    const auto t = t32();
    // Doubling the grid gives 64 rows: the first 32 are calls, and the next 32 are puts with the
    // same strikes and times.
    strikes.insert(strikes.end(), k.begin(), k.end());
    T.insert(T.end(), t.begin(), t.end());
    Json iv = Json::array();
    for (double x : strikes) iv.push_back(s::roundTo(smile(std::log(x / 100)), 6));
    // 32 ones and then 32 zeros, in the order in which the strikes were doubled.
    Json isCall = fill(32, 1);
    for (int i = 0; i < 32; ++i) isCall.push_back(0);
    Json rows = Json::object();
    rows["strike"] = list(strikes);
    rows["T"] = list(T);
    rows["r"] = 0.04;
    rows["q"] = 0.01;
    rows["iv"] = iv;
    // The count 64 must equal the number of strikes after the doubling.
    rows["oi"] = intList(s::ints(rng, 100, 64));
    rows["is_call"] = isCall;
    Json b = Json::object();
    b["spot"] = 100.0;
    b["flip"] = true;
    b["rows"] = rows;
    return b;
}

Json gexMaxPain() {
    SampleRng rng(kSeed);
    Json b = Json::object();
    b["K"] = list(k32());
    // Calls are drawn before puts from the same generator, with one number per strike of k32().
    b["oi_call"] = intList(s::ints(rng, 0, 32));
    b["oi_put"] = intList(s::ints(rng, 0, 32));
    return b;
}

Json ivixStrip() {
    // The year fraction is the minutes over the 525600 of a 365-day year: 33120 / 525600 =
    // 0.0630... (23 days) and 53280 / 525600 = 0.1013... (37 days). Each pair must be changed
    // together.
    Json first = s::ivixTerm(0.06301369863013699);
    first["minutes"] = 33120;
    Json second = s::ivixTerm(0.10136986301369863);
    second["minutes"] = 53280;
    Json b = Json::object();
    b["terms"] = Json::array({first, second});
    return b;
}

// Uses the same two times as ivixStrip, with the variances given directly, so no option chains are
// needed.
Json ivixConstantMaturity() {
    Json b = Json::object();
    b["T1"] = 0.06301369863013699;
    b["sigma2_1"] = 0.03;
    b["M1"] = 33120;
    b["T2"] = 0.10136986301369863;
    b["sigma2_2"] = 0.034;
    b["M2"] = 53280;
    return b;
}

Json eventImplied() {
    Json expiries = Json::object();
    expiries["2026-12-15"] = s::eventChain(0.003287671232876712, 0.15);
    expiries["2026-12-17"] = s::eventChain(0.008767123287671234, 0.24);
    expiries["2026-12-18"] = s::eventChain(0.011506849315068493, 0.22);
    Json b = Json::object();
    b["event_ts"] = "2026-12-16T20:00:00+00:00";
    b["spot"] = 600;
    b["now"] = "2026-12-14T15:00:00+00:00";
    b["rate"] = 0.042;
    b["expiries"] = expiries;
    return b;
}

Json eventAtm() {
    Json b = Json::object();
    b["spot"] = 600;
    b["chains"] = Json::array({s::eventChain(0.00821917808219178, 0.2)});
    // The same span on two clocks: 3 / 365 in calendar time and 2.5 / 252 in trading time. The
    // chain above is built with the calendar one. Each list has one entry because there is one
    // chain.
    b["T_cal"] = list({0.00821917808219178});
    b["T_tr"] = list({0.00992063492063492});
    b["r"] = list({0.042});
    return b;
}

// Turns {{0.1, 0.8}, {0.35, 0.8}} into a list of two-number lists, keeping the order given.
Json pairs(std::initializer_list<std::pair<double, double>> ps) {
    Json a = Json::array();
    for (const auto& [x, y] : ps) a.push_back(list({x, y}));
    return a;
}

Json exerciseDecision() {
    Json b = Json::object();
    b["S"] = 100;
    b["K"] = intList({80, 90, 100});
    b["sigma"] = 0.25;
    b["r"] = 0.04;
    b["T"] = 0.4;
    b["is_call"] = 1;
    // These are fractions of a 365-day year: h is one day and d_ovn half a day. The first number
    // in "divs" is two days, well inside T.
    b["h"] = 0.0027397260273972603;
    b["d_ovn"] = 0.0013698630136986301;
    b["divs"] = pairs({{0.005479452054794521, 1.5}});
    b["steps"] = 400;
    return b;
}

Json exerciseValue() {
    Json b = Json::object();
    b["S"] = 100;
    b["K"] = intList({90, 100, 110});
    b["sigma"] = 0.3;
    b["r"] = 0.04;
    b["T"] = 0.5;
    b["is_call"] = 0;
    // Both times, 0.1 and 0.35, lie before T = 0.5.
    b["divs"] = pairs({{0.1, 0.8}, {0.35, 0.8}});
    b["steps"] = 400;
    return b;
}

Json exerciseIv() {
    Json b = Json::object();
    // One price per strike, falling as the strike rises, as calls must. At strike 90 the 12.6
    // stays above the exercise value of 10; new numbers should keep both properties.
    b["price"] = list({12.6, 6.1, 2.4});
    b["S"] = 100;
    b["K"] = intList({90, 100, 110});
    b["r"] = 0.04;
    b["T"] = 0.5;
    b["is_call"] = 1;
    b["divs"] = pairs({{0.1, 0.8}});
    b["steps"] = 300;
    return b;
}

Json indicatorsCompute() {
    SampleRng rng(kSeed);
    std::vector<std::int64_t> closes;
    std::int64_t v = 10000;
    for (int i = 0; i < 300; ++i) {
        const double u = rng.next();
        // For u from 0 up to but not including 1 the step is a whole number from -25 to 25, and u
        // = 0.5 gives 0. Over 300 steps the value can fall by at most 7500, so from 10000 it stays
        // at 2500 or more.
        v += static_cast<std::int64_t>(std::floor(u * 51)) - 25;
        closes.push_back(v);
    }
    Json inputs = Json::object();
    inputs["close"] = intList(closes);
    Json params = Json::object();
    params["w"] = 20;
    Json b = Json::object();
    b["indicator"] = "bbands";
    b["inputs"] = inputs;
    b["scale"] = 100;
    b["params"] = params;
    return b;
}

Json indicatorsChain() {
    const auto K = k32();
    std::vector<double> strikes;
    // Every fourth strike, at indexes 0 to 28, gives the eight that the inner loop below reads.
    for (std::size_t i = 0; i < K.size(); i += 4) strikes.push_back(K[i]);
    constexpr int kDays[] = {7, 30, 60, 90};
    Json contracts = Json::array();
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j) {
            const double T = kDays[i] / 365.0;
            // Calls and puts alternate along the strikes, and the pattern flips from one expiry to
            // the next, so both kinds occur on both sides of the spot.
            const bool call = (i + j) % 2 == 1;
            const double k = strikes[static_cast<std::size_t>(j)];
            const double mid = s::roundTo(s::bs76(call, 100, k, T, smile(std::log(k / 100))), 3);
            // The fields of a contract are known by position alone, so their order must not
            // change.
            contracts.push_back(Json::array({k, T, call ? 1 : 0, mid, 100 + j, 10}));
        }
    Json snapshot = Json::object();
    snapshot["S"] = 100.0;
    snapshot["r"] = 0.04;
    snapshot["q"] = 0;
    snapshot["contracts"] = contracts;
    Json b = Json::object();
    b["snapshots"] = Json::array({snapshot});
    return b;
}

Json historyCompute() {
    const auto K = k32();
    const auto T = t32();
    Json ts = Json::array(), contract = Json::array(), price = Json::array();
    for (int i = 0; i < 8; ++i) {
        ts.push_back(i);
        // Rows 0 to 3 belong to the first contract and rows 4 to 7 to the second.
        contract.push_back(i < 4 ? "X1" : "X2");
        const double k = K[static_cast<std::size_t>(i)], t = T[static_cast<std::size_t>(i)];
        // The Black-Scholes call price at volatility 0.22 with spot 100. It has no discounting
        // because r and q are sent as 0. The time must be above zero, since d is a divisor.
        const double d = 0.22 * std::sqrt(t);
        const double d1 = (std::log(100 / k) + d * 0.5 * d) / d;
        price.push_back(s::roundTo(100 * s::normalCdf(d1) - k * s::normalCdf(d1 - d), 4));
    }
    Json rows = Json::object();
    rows["ts"] = ts;
    rows["contract"] = contract;
    rows["S"] = 100.0;
    // The first eight grid entries, the same ones the price loop has read by index.
    rows["K"] = list(std::vector<double>(K.begin(), K.begin() + 8));
    rows["T"] = list(std::vector<double>(T.begin(), T.begin() + 8));
    rows["r"] = 0;
    rows["q"] = 0;
    rows["is_call"] = 1;
    rows["price"] = price;
    Json b = Json::object();
    b["rows"] = rows;
    b["fields"] = "iv,delta,gamma,vega,theta";
    return b;
}

Json scannerScan() {
    Json b = Json::object();
    b["quotes"] = s::syntheticQuotes("C", 7430, 3, 0.6);
    b["with_ssvi"] = false;
    b["label"] = "app synthetic example";
    return b;
}

Json replayRun() {
    Json synthetic = Json::object();
    synthetic["sym"] = "SPX";
    synthetic["days"] = 2;
    synthetic["seed"] = 7;
    Json strategy = Json::object();
    strategy["name"] = "iron_condor";
    strategy["params"] = Json::object();
    // Not named fill, because a local of that name would hide the helper function.
    Json fillKind = Json::object();
    fillKind["kind"] = "natural";
    Json b = Json::object();
    b["synthetic"] = synthetic;
    b["strategy"] = strategy;
    b["fill"] = fillKind;
    b["label"] = "app synthetic example";
    return b;
}

}  // namespace

// Returns the example body for a route, matched in full and by case, so "/v1/iv/european" with a
// leading slash is not found. An unknown route gives an empty object and no error.
Json sampleRequest(std::string_view route) {
    using Builder = Json (*)();
    // The table holds function pointers, so only the builder that matches runs. The names refer to
    // string literals, which live as long as the program.
    static const std::pair<std::string_view, Builder> kRoutes[] = {
        {"v1/iv/european", ivEuropean},
        {"v1/iv/european/spot", ivEuropeanSpot},
        {"v1/price/american", priceAmerican},
        {"v1/iv/american", ivAmerican},
        {"v1/surrogate/price", surrogatePrice},
        {"v1/surrogate/iv", surrogateIv},
        {"v1/calib/rbergomi", calibRbergomi},
        {"v1/calib/heston", calibHeston},
        {"v1/calib/sabr", calibSabr},
        {"v1/gex/exposure", gexExposure},
        {"v1/gex/max_pain", gexMaxPain},
        {"v1/ivix/strip", ivixStrip},
        {"v1/ivix/constant_maturity", ivixConstantMaturity},
        {"v1/event/implied", eventImplied},
        {"v1/event/atm", eventAtm},
        {"v1/exercise/decision", exerciseDecision},
        {"v1/exercise/value", exerciseValue},
        {"v1/exercise/iv", exerciseIv},
        {"v1/indicators/compute", indicatorsCompute},
        {"v1/indicators/chain", indicatorsChain},
        {"v1/history/compute", historyCompute},
        {"v1/scanner/scan", scannerScan},
        {"v1/replay/run", replayRun},
    };
    for (const auto& [name, build] : kRoutes)
        if (name == route) return build();
    return Json::object();
}

}  // namespace bq_api
