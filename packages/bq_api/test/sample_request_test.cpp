/*
 * Checks the example request bodies that sampleRequest() builds for each API route. One test fixes
 * the member names and their order, a second checks that lists describing the same quotes have
 * equal lengths, and the last compares chosen numbers and whole JSON texts. The helpers only
 * inspect the bodies; no request is sent. A new route belongs both in kRoutes and in the table of
 * members, as each list drives a different test.
 */
#include <cmath>

#include <gtest/gtest.h>

#include <bq_api/sample_request.h>

using namespace bq_api;
using bq_core::Json;

namespace {

// The names come in the order in which the map is walked, so comparing them with a vector checks
// the order as well as the names.
std::vector<std::string> keysOf(const Json& map) {
    std::vector<std::string> out;
    for (const auto& [k, v] : map.items()) out.push_back(k);
    return out;
}

// Reads at most n entries. A list that is too short gives a shorter vector, so the comparison
// fails instead of reading past the end.
std::vector<std::int64_t> ints(const Json& list, std::size_t n) {
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i < n && i < list.size(); ++i) out.push_back(list[i].get<std::int64_t>());
    return out;
}

// Walks nested arrays and objects down to each floating-point number. Integers, text, booleans and
// null pass, as do empty containers. JSON has no form for NaN or infinity, so one such value would
// spoil the example.
bool allFinite(const Json& v) {
    if (v.is_number_float()) return std::isfinite(v.get<double>());
    if (v.is_structured())
        for (const auto& e : v)
            if (!allFinite(e)) return false;
    return true;
}

const char* const kRoutes[] = {
    "v1/iv/european",   "v1/iv/european/spot",       "v1/price/american",    "v1/iv/american",
    "v1/surrogate/price", "v1/surrogate/iv",         "v1/calib/rbergomi",    "v1/calib/heston",
    "v1/calib/sabr",    "v1/gex/exposure",           "v1/gex/max_pain",      "v1/ivix/strip",
    "v1/ivix/constant_maturity", "v1/event/implied", "v1/event/atm",         "v1/exercise/decision",
    "v1/exercise/value", "v1/exercise/iv",           "v1/indicators/compute", "v1/indicators/chain",
    "v1/history/compute", "v1/scanner/scan",         "v1/replay/run",
};

}  // namespace

TEST(SampleRequest, MembersInOrderForEveryRoute) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"v1/iv/european", {"price", "F", "K", "T", "is_call"}},
        {"v1/iv/european/spot", {"price", "S", "K", "T", "r", "q", "is_call"}},
        {"v1/price/american", {"S", "K", "T", "r", "q", "sigma", "is_call", "greeks"}},
        {"v1/iv/american", {"price", "S", "K", "T", "r", "q", "is_call"}},
        {"v1/surrogate/price", {"model", "greeks", "inputs"}},
        {"v1/surrogate/iv", {"model", "params", "k", "T", "jacobian"}},
        {"v1/calib/rbergomi", {"slice_idx", "T", "k", "iv_mkt"}},
        {"v1/calib/heston", {"T", "F", "D", "atm_vol", "mat_idx", "K", "is_call", "price_mkt", "p0"}},
        {"v1/calib/sabr", {"T", "F", "mat_idx", "K", "iv_mkt", "params0", "beta"}},
        {"v1/gex/exposure", {"spot", "flip", "rows"}},
        {"v1/gex/max_pain", {"K", "oi_call", "oi_put"}},
        {"v1/ivix/strip", {"terms"}},
        {"v1/ivix/constant_maturity", {"T1", "sigma2_1", "M1", "T2", "sigma2_2", "M2"}},
        {"v1/event/implied", {"event_ts", "spot", "now", "rate", "expiries"}},
        {"v1/event/atm", {"spot", "chains", "T_cal", "T_tr", "r"}},
        {"v1/exercise/decision", {"S", "K", "sigma", "r", "T", "is_call", "h", "d_ovn", "divs", "steps"}},
        {"v1/exercise/value", {"S", "K", "sigma", "r", "T", "is_call", "divs", "steps"}},
        {"v1/exercise/iv", {"price", "S", "K", "r", "T", "is_call", "divs", "steps"}},
        {"v1/indicators/compute", {"indicator", "inputs", "scale", "params"}},
        {"v1/indicators/chain", {"snapshots"}},
        {"v1/history/compute", {"rows", "fields"}},
        {"v1/scanner/scan", {"quotes", "with_ssvi", "label"}},
        {"v1/replay/run", {"synthetic", "strategy", "fill", "label"}},
    };
    for (const auto& [route, members] : cases) {
        const Json b = sampleRequest(route);
        EXPECT_EQ(keysOf(b), members) << route;
        EXPECT_TRUE(allFinite(b)) << route;
        EXPECT_EQ(b, sampleRequest(route)) << route;  // built afresh, the same every time
    }
    // Routes must match exactly: a prefix, a leading slash or capitals give the empty object, the
    // same as an unknown route.
    for (const char* other : {"", "v1/unknown", "hosted/v1/iv/european", "/v1/iv/european", "V1/IV/EUROPEAN"})
        EXPECT_EQ(sampleRequest(other), Json::object()) << other;
}

TEST(SampleRequest, QuoteListsMatchTheirStrikes) {
    for (const char* route : kRoutes) {
        const Json b = sampleRequest(route);
        // The strikes sit either in a "rows" object, under "strike", or directly in the body,
        // under "K". The holder is whichever object has them, and its other lists are compared
        // with them.
        const Json& holder = b.contains("rows") && b["rows"].is_object() && b["rows"].contains("strike") ? b["rows"] : b;
        const char* strikeKey = holder.contains("strike") ? "strike" : "K";
        // Bodies without a strike list here are passed over. That includes v1/calib/rbergomi,
        // which has only a lower-case "k", and v1/ivix/strip, whose strikes lie inside "terms";
        // WorkedValues checks the lengths of both.
        if (!holder.contains(strikeKey) || !holder[strikeKey].is_array()) continue;
        const std::size_t n = holder[strikeKey].size();
        // Members that describe maturities or parameters rather than quotes.
        const bool perMaturity = std::string(route) == "v1/calib/heston" || std::string(route) == "v1/calib/sabr";
        for (const auto& [k, v] : holder.items()) {
            // Single values apply to all the quotes and have no length to compare. The named lists
            // have lengths of their own: v1/exercise/decision has three strikes but one entry in
            // "divs".
            if (!v.is_array() || k == "params" || k == "p0" || k == "params0" || k == "divs") continue;
            // In these two routes the skipped lists hold one entry per maturity. Elsewhere a "T"
            // list has to be as long as the strikes, so the exception must not be widened to other
            // routes.
            if (perMaturity && (k == "T" || k == "F" || k == "D" || k == "atm_vol")) continue;
            EXPECT_EQ(v.size(), n) << route << " " << k;
        }
    }
}

TEST(SampleRequest, WorkedValues) {
    const Json r1 = sampleRequest("v1/iv/european");
    ASSERT_EQ(r1["K"].size(), 21u);
    int calls = 0;
    for (std::size_t i = 0; i < 21; ++i) {
        const bool call = r1["is_call"][i] == 1;
        calls += call;
        // Calls begin at the strike of 100, which is index 10, so indices 10 to 20 make the 11
        // calls counted below.
        EXPECT_EQ(call, r1["K"][i].get<double>() >= 100) << i;
    }
    EXPECT_EQ(calls, 11);
    EXPECT_EQ(r1["price"][10], 3.589282);  // the at-the-money call
    // Compared as text because 100 and 100.0 are equal as numbers; only the written form shows
    // that the value stays a floating-point one.
    EXPECT_EQ(bq_core::writeJson(r1["F"][0]), "100.0");
    EXPECT_EQ(bq_core::writeJson(r1["K"][1]), "82.0");

    const Json r2 = sampleRequest("v1/iv/european/spot");
    EXPECT_EQ(r2["K"][10], 100.0);
    EXPECT_EQ(r2["is_call"][10], 0);  // the forward lies above 100
    EXPECT_EQ(r2["is_call"][11], 1);

    // The leading numbers are fixed so that a change in how the series is generated shows up here,
    // even if its length and range stay the same.
    EXPECT_EQ(ints(sampleRequest("v1/gex/exposure")["rows"]["oi"], 4), (std::vector<std::int64_t>{2207, 4013, 4080, 4870}));
    const Json r11 = sampleRequest("v1/gex/max_pain");
    EXPECT_EQ(ints(r11["oi_call"], 4), (std::vector<std::int64_t>{2150, 3993, 4061, 4867}));
    EXPECT_EQ(r11["oi_put"].size(), 32u);
    // Fits 32 even steps from 80 to 120, rounded to cents: 80 + 40/31 = 81.2903, which gives
    // 81.29.
    EXPECT_EQ(r11["K"][1], 81.29);
    EXPECT_EQ(r11["K"][31], 120.0);

    const Json r19 = sampleRequest("v1/indicators/compute");
    ASSERT_EQ(r19["inputs"]["close"].size(), 300u);
    EXPECT_EQ(ints(r19["inputs"]["close"], 5), (std::vector<std::int64_t>{9996, 10011, 10027, 10051, 10073}));

    for (const char* route : {"v1/calib/rbergomi", "v1/calib/heston", "v1/calib/sabr"}) {
        const Json b = sampleRequest(route);
        // The names cover all three calibration routes, and each body has only some of them, hence
        // the test for presence. Every one that is present holds one entry per quote.
        for (const char* k : {"K", "k", "mat_idx", "iv_mkt", "price_mkt", "slice_idx", "is_call"}) {
            if (b.contains(k)) {
                EXPECT_EQ(b[k].size(), 27u) << route << " " << k;
            }
        }
    }
    const Json r8 = sampleRequest("v1/calib/heston");
    EXPECT_EQ(r8["K"][0], 85.0);
    EXPECT_EQ(r8["K"][1], 88.75);
    EXPECT_EQ(r8["mat_idx"][0], 0);
    EXPECT_EQ(r8["is_call"][0], 0);
    EXPECT_EQ(sampleRequest("v1/calib/rbergomi")["k"][1], -0.1625);

    const Json terms = sampleRequest("v1/ivix/strip")["terms"];
    ASSERT_EQ(terms.size(), 2u);
    // The 41 strikes run in steps of 60: 4800 + 40 * 60 = 7200. Both terms must share this grid
    // and the same order of members.
    for (const Json& t : terms) {
        ASSERT_EQ(t["K"].size(), 41u);
        EXPECT_EQ(t["K"][0], 4800);
        EXPECT_EQ(t["K"][1], 4860);
        EXPECT_EQ(t["K"][40], 7200);
        EXPECT_EQ(keysOf(t), (std::vector<std::string>{"K", "call_bid", "call_ask", "put_bid", "put_ask", "T", "R", "minutes"}));
    }
    // 53280 minutes are 37 days of 1440 minutes.
    EXPECT_EQ(terms[1]["minutes"], 53280);

    const Json r15 = sampleRequest("v1/event/atm");
    // The inner map is keyed by the strike as text, since JSON object keys cannot be numbers.
    EXPECT_EQ(r15["chains"][0]["C"]["600"], 4.34);
    EXPECT_EQ(r15["chains"][0]["C"]["594"], 7.965);

    const Json r20 = sampleRequest("v1/indicators/chain")["snapshots"][0];
    ASSERT_EQ(r20["contracts"].size(), 32u);
    // A contract is a plain array, so its meaning depends on position. Only the first six
    // characters are compared: the bracket and the strike to two decimals.
    EXPECT_EQ(bq_core::writeJson(r20["contracts"][1]).substr(0, 6), "[85.16");
    EXPECT_EQ(r20["contracts"][1][2], 1);  // i + j odd: a call
    EXPECT_EQ(r20["contracts"][1][4], 101);
    EXPECT_EQ(r20["q"], 0);

    const Json r21 = sampleRequest("v1/history/compute");
    EXPECT_EQ(r21["fields"], "iv,delta,gamma,vega,theta");
    EXPECT_EQ(r21["rows"]["contract"][4], "X2");
    EXPECT_EQ(r21["rows"]["T"][1], 0.0806);
    ASSERT_EQ(r21["rows"]["price"].size(), 8u);
    EXPECT_GT(r21["rows"]["price"][0].get<double>(), 19.9);  // deep in the money: about 100 - 80

    const Json r16 = sampleRequest("v1/exercise/decision");
    // Comparing the whole text fixes the order of members, the spelling of integers (100, not
    // 100.0) and every digit of the fractions. Here h equals 1/365, d_ovn half of that, and the
    // first number in divs 2/365.
    EXPECT_EQ(bq_core::writeJson(r16), R"({"S":100,"K":[80,90,100],"sigma":0.25,"r":0.04,"T":0.4,"is_call":1,)"
                                       R"("h":0.0027397260273972603,"d_ovn":0.0013698630136986301,)"
                                       R"("divs":[[0.005479452054794521,1.5]],"steps":400})");
    EXPECT_EQ(bq_core::writeJson(sampleRequest("v1/replay/run")),
              R"({"synthetic":{"sym":"SPX","days":2,"seed":7},"strategy":{"name":"iron_condor","params":{}},)"
              R"("fill":{"kind":"natural"},"label":"app synthetic example"})");
    EXPECT_EQ(sampleRequest("v1/scanner/scan")["quotes"]["ts"].size(), 2160u);
}
