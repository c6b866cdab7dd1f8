// The stand-in service's volatility module routes, asked over HTTP, answer
// from the request they are sent: each figure is checked against a
// computation of its own from the same inputs (closed forms written here, the
// engine library's American prices, the definitions of max pain and the
// variance strip), and a request the service cannot read gets 400 with its
// sentence.
#include <bq_engine/ffi/engine_ffi.h>
#include <bq_testing/http_raw_client.h>
#include <bq_testing/http_server.h>
#include <bq_testing/stand_console_modules.h>
#include <bq_testing/stand_hosted.h>
#include <bq_testing/stand_vol_modules.h>

#include <gtest/gtest.h>

#include <QDateTime>

#include <cmath>
#include <map>
#include <string>

using Json = nlohmann::ordered_json;

namespace {

// Every answer of this binary prices with the engine library built beside it.
const bool kEngineLibrary = [] {
    qputenv("BRINDLE_QUAY_LIB", BQ_ENGINE_LIBRARY);
    return true;
}();

double normalCdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }
double npdf(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2 * M_PI); }
double bs(bool call, double S, double K, double T, double r, double q, double s) {
    const double v = s * std::sqrt(T);
    const double d1 = (std::log(S / K) + (r - q) * T + 0.5 * v * v) / v, d2 = d1 - v;
    return call ? S * std::exp(-q * T) * normalCdf(d1) - K * std::exp(-r * T) * normalCdf(d2)
                : K * std::exp(-r * T) * normalCdf(-d2) - S * std::exp(-q * T) * normalCdf(-d1);
}

struct Answer {
    int status = 0;
    Json body;
};

// The stand-in service on loopback with every module route answered.
class VolRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kEngineLibrary);
        ASSERT_TRUE(server.listen());
        bq::testing::answerVolModules(hosted);
        ASSERT_TRUE(bq::testing::volModulesUseEngine()) << "the engine library did not open: " << BQ_ENGINE_LIBRARY;
    }

    Answer post(const std::string& route, const Json& body) {
        bq::testing::HttpRawClient raw(server.port());
        const QByteArray payload = QByteArray::fromStdString(body.dump());
        raw.send("POST /live/api/hosted/" + QByteArray::fromStdString(route) +
                 " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                 QByteArray::number(payload.size()) + "\r\n\r\n" + payload);
        // Bounded: the rough Bergomi fit is the slowest answer.
        if (!raw.waitForResponses(1, 120000)) {
            ADD_FAILURE() << route << ": no answer";
            return {};
        }
        const auto r = raw.responses().front();
        return {r.status, Json::parse(r.body.toStdString(), nullptr, false)};
    }
    Json ok(const std::string& route, const Json& body) {
        Answer a = post(route, body);
        EXPECT_EQ(a.status, 200) << route << ": " << a.body.dump();
        return a.body;
    }
    void refused(const std::string& route, const Json& body, const std::string& words) {
        const Answer a = post(route, body);
        EXPECT_EQ(a.status, 400) << route << " " << body.dump();
        const std::string text = a.body.is_object() ? a.body.value("error", std::string()) : std::string();
        EXPECT_NE(text.find(words), std::string::npos) << route << ": " << text;
    }

    bq::testing::HttpServer server;
    bq::testing::HostedStandIn hosted{server};
};

// An event chain on the spot with one flat σ: strike text -> discounted mid.
Json chain(double S, double T, double r, double sigma) {
    Json C = Json::object(), P = Json::object();
    for (int K = 564; K <= 636; K += 6) {
        C[std::to_string(K)] = bs(true, S, K, T, r, 0, sigma);
        P[std::to_string(K)] = bs(false, S, K, T, r, 0, sigma);
    }
    return {{"C", C}, {"P", P}};
}

}  // namespace

TEST_F(VolRoutes, EventMoveFromTheTermStructureAroundTheEvent) {
    // Before the event a flat 15 % vol; the expiries after it carry a jump of
    // total variance 0.0016 (a 4 % move) on top of that.
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-14T15:00:00+00:00"), Qt::ISODate);
    auto T = [&](const char* day) {
        return static_cast<double>(now.secsTo(QDateTime(QDate::fromString(QLatin1String(day), Qt::ISODate), QTime(21, 0), Qt::UTC))) /
               (365.0 * 86400);
    };
    const double r = 0.042, base = 0.15 * 0.15, jump = 0.0016;
    auto after = [&](const char* day) { return std::sqrt(base + jump / T(day)); };
    Json body = {{"event_ts", "2026-12-16T20:00:00+00:00"}, {"spot", 600}, {"now", "2026-12-14T15:00:00+00:00"}, {"rate", r},
                 {"expiries",
                  {{"2026-12-15", chain(600, T("2026-12-15"), r, 0.15)},
                   {"2026-12-17", chain(600, T("2026-12-17"), r, after("2026-12-17"))},
                   {"2026-12-18", chain(600, T("2026-12-18"), r, after("2026-12-18"))}}}};
    const Json res = ok("v1/event/implied", body)["result"];
    ASSERT_TRUE(res.is_object());
    EXPECT_NEAR(res["event_var"].get<double>(), jump, 1e-8);
    EXPECT_NEAR(res["base_var"].get<double>(), base, 1e-8);
    EXPECT_NEAR(res["implied_move_abs"].get<double>(), 0.04, 1e-6);
    EXPECT_EQ(res["status"], "ok");
    EXPECT_EQ(res["before"]["expiry"], "2026-12-15");
    EXPECT_EQ(res["after"]["expiry"], "2026-12-17");
    const double Ta = T("2026-12-17");
    const double straddle = bs(true, 600, 600, Ta, r, 0, after("2026-12-17")) + bs(false, 600, 600, Ta, r, 0, after("2026-12-17"));
    EXPECT_NEAR(res["straddle_move"].get<double>(), straddle / 600, 1e-12);
    // Without the expiry before it: the base from the slope between the two after.
    body["expiries"].erase("2026-12-15");
    const Json two = ok("v1/event/implied", body)["result"];
    EXPECT_NEAR(two["event_var"].get<double>(), jump, 1e-8);
    EXPECT_NEAR(two["base_var"].get<double>(), base, 1e-7);
    // No expiry after the event: no result, and why.
    body["event_ts"] = "2026-12-19T20:00:00+00:00";
    const Json none = ok("v1/event/implied", body);
    EXPECT_TRUE(none["result"].is_null());
    EXPECT_FALSE(none.value("reason", std::string()).empty());
    refused("v1/event/implied", {{"spot", 600}, {"event_ts", "2026-12-16T20:00:00+00:00"}, {"expiries", body["expiries"]}}, "ISO");
    refused("v1/event/implied", {{"spot", 600}, {"now", "2026-12-17T20:00:00+00:00"}, {"event_ts", "2026-12-16T20:00:00+00:00"},
                                 {"expiries", body["expiries"]}},
            "after");
}

TEST_F(VolRoutes, AtTheMoneyForwardSigmaAndStraddlePerExpiry) {
    const double T[] = {3.0 / 365, 10.0 / 365}, r = 0.042, sigma[] = {0.2, 0.31};
    const Json body = {{"spot", 600}, {"chains", {chain(600, T[0], r, sigma[0]), chain(600, T[1], r, sigma[1])}},
                       {"T_cal", {T[0], T[1]}}, {"T_tr", {2.5 / 252, 8.0 / 252}}, {"r", {r, r}}};
    const Json a = ok("v1/event/atm", body);
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(a["F"][i].get<double>(), 600 * std::exp(r * T[i]), 1e-9) << i;
        EXPECT_NEAR(a["iv_atm"][i].get<double>(), sigma[i], 1e-8) << i;
        EXPECT_NEAR(a["straddle"][i].get<double>(), bs(true, 600, 600, T[i], r, 0, sigma[i]) + bs(false, 600, 600, T[i], r, 0, sigma[i]), 1e-12);
        EXPECT_EQ(a["status"][i], "ok");
    }
    refused("v1/event/atm", {{"spot", 600}, {"chains", body["chains"]}}, "T_cal");
    refused("v1/event/atm", {{"spot", 600}, {"T_cal", {T[0]}}}, "chains");
}

TEST_F(VolRoutes, AmericanValuesWithAndWithoutCashDividends) {
    std::unique_ptr<bq_engine::Engine> engine = bq_engine::Engine::open(QStringLiteral(BQ_ENGINE_LIBRARY));
    // Without dividends the lattice meets the engine's American price.
    struct Case {
        double S, K, sigma, r, T;
        int call;
    };
    const Case cases[] = {{100, 110, 0.3, 0.05, 0.5, 0}, {100, 90, 0.25, 0.04, 1.0, 0}, {100, 95, 0.2, 0.03, 0.25, 1}};
    for (const Case& c : cases) {
        const Json body = {{"S", c.S}, {"K", {c.K}}, {"sigma", c.sigma}, {"r", c.r}, {"T", c.T}, {"is_call", c.call}, {"steps", 400}};
        const double engineValue = engine->priceAmerican({c.S}, {c.K}, {c.T}, {c.r}, {0.0}, {c.sigma}, {c.call})[0];
        EXPECT_NEAR(ok("v1/exercise/value", body)["value"][0].get<double>(), engineValue, 0.01) << c.K;
        // And the σ route inverts the engine's price.
        const Json iv = {{"price", {engineValue}}, {"S", c.S}, {"K", {c.K}}, {"r", c.r}, {"T", c.T}, {"is_call", c.call}};
        EXPECT_NEAR(ok("v1/exercise/iv", iv)["sigma"][0].get<double>(), c.sigma, 2e-3) << c.K;
    }
    // A call that is never worth exercising early (the dividend is below the
    // interest on the strike) is the European call on the spot less the
    // dividend's present value.
    const Json call = {{"S", 100}, {"K", {90, 100, 110}}, {"sigma", 0.3}, {"r", 0.04}, {"T", 0.5}, {"is_call", 1},
                       {"divs", {{0.1, 0.4}}}, {"steps", 400}};
    const Json v = ok("v1/exercise/value", call);
    const double K[] = {90, 100, 110};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(v["value"][i].get<double>(), bs(true, 100 - 0.4 * std::exp(-0.04 * 0.1), K[i], 0.5, 0.04, 0, 0.3), 0.01) << K[i];
        EXPECT_GT(v["delta"][i].get<double>(), 0);
    }
    // A put gains from the dividend; its σ comes back from its value.
    const Json put = {{"S", 100}, {"K", {100}}, {"sigma", 0.3}, {"r", 0.04}, {"T", 0.5}, {"is_call", 0}, {"divs", {{0.1, 2.0}}}};
    const double withDiv = ok("v1/exercise/value", put)["value"][0].get<double>();
    EXPECT_GT(withDiv, engine->priceAmerican({100}, {100}, {0.5}, {0.04}, {0.0}, {0.3}, {0})[0] + 0.5);
    Json back = put;
    back.erase("sigma");
    back["price"] = {withDiv};
    EXPECT_NEAR(ok("v1/exercise/iv", back)["sigma"][0].get<double>(), 0.3, 1e-3);
    refused("v1/exercise/value", {{"S", 100}, {"sigma", 0.3}, {"T", 0.5}}, "S, K and T");
    refused("v1/exercise/value", {{"S", 100}, {"K", 100}, {"sigma", 0.3}, {"T", 0.5}, {"divs", {1, 2}}}, "pairs");
    refused("v1/exercise/iv", {{"S", 100}, {"K", 100}, {"T", 0.5}}, "price");
}

TEST_F(VolRoutes, ExerciseBeforeTheExDateWhenTheDividendIsWorthMore) {
    // A 5.00 dividend goes ex overnight, before the next close: the deep call
    // is exercised now, the one at the money is held, and at the boundary
    // spot the two choices are worth the same.
    const Json body = {{"S", 100}, {"K", {60, 100}}, {"sigma", 0.25}, {"r", 0.04}, {"T", 0.4}, {"is_call", 1}, {"h", 1.0 / 365},
                       {"d_ovn", 0.5 / 365}, {"divs", {{0.5 / 365, 5.0}}}, {"steps", 400}};
    const Json a = ok("v1/exercise/decision", body);
    EXPECT_TRUE(a["should"][0].get<bool>());
    EXPECT_DOUBLE_EQ(a["exercise"][0].get<double>(), 40);
    EXPECT_LT(a["hold"][0].get<double>(), 40);
    EXPECT_DOUBLE_EQ(a["delta"][0].get<double>(), 1);
    EXPECT_FALSE(a["should"][1].get<bool>());
    EXPECT_DOUBLE_EQ(a["exercise"][1].get<double>(), 0);
    // Holding is worth at least the European call on the spot after the dividend.
    EXPECT_GE(a["hold"][1].get<double>(), bs(true, 100 - 5 * std::exp(-0.04 * 0.5 / 365), 100, 0.4, 0.04, 0, 0.25) - 0.01);
    EXPECT_DOUBLE_EQ(a["value"][1].get<double>(), a["hold"][1].get<double>());
    const double edge = a["boundary"][0].get<double>();
    EXPECT_GT(edge, 60);
    EXPECT_LT(edge, 100);
    Json there = body;
    there["S"] = edge;
    there["K"] = {60};
    const Json b = ok("v1/exercise/decision", there);
    EXPECT_NEAR(b["exercise"][0].get<double>(), b["hold"][0].get<double>(), 0.02);
    // With the ex-date after the next close there is still time: hold tonight.
    Json later = body;
    later["divs"] = {{2.0 / 365, 5.0}};
    EXPECT_FALSE(ok("v1/exercise/decision", later)["should"][0].get<bool>());
    refused("v1/exercise/decision", {{"S", 100}, {"K", 100}, {"T", 0.5}}, "sigma");
}

TEST_F(VolRoutes, VarianceStripOfAFlatSmileIsItsVariance) {
    // Quotes of one flat 20 % vol a cent either side of the price: the strip's
    // variance is 0.04 and the index 20.
    auto term = [](double T, int minutes) {
        Json t = {{"K", Json::array()}, {"call_bid", Json::array()}, {"call_ask", Json::array()}, {"put_bid", Json::array()},
                  {"put_ask", Json::array()}, {"T", T}, {"R", 0.042}, {"minutes", minutes}};
        for (int K = 4200; K <= 7800; K += 25) {
            const double c = bs(true, 6000, K, T, 0.042, 0, 0.2), p = bs(false, 6000, K, T, 0.042, 0, 0.2);
            t["K"].push_back(K);
            t["call_bid"].push_back(c - 0.01);
            t["call_ask"].push_back(c + 0.01);
            t["put_bid"].push_back(p - 0.01);
            t["put_ask"].push_back(p + 0.01);
        }
        return t;
    };
    const double T1 = 33120.0 / 525600, T2 = 53280.0 / 525600;
    const Json a = ok("v1/ivix/strip", {{"terms", {term(T1, 33120), term(T2, 53280)}}, {"strip", true}});
    for (int i = 0; i < 2; ++i) {
        const double T = i == 0 ? T1 : T2;
        EXPECT_NEAR(a["terms"][i]["F"].get<double>(), 6000 * std::exp(0.042 * T), 1e-6) << i;
        EXPECT_NEAR(a["terms"][i]["sigma2"].get<double>(), 0.04, 0.04 * 0.01) << i;
        // K0: the last strike of the 25-point grid at or below the forward.
        EXPECT_EQ(a["terms"][i]["K0"].get<double>(), 4200 + 25 * std::floor((6000 * std::exp(0.042 * T) - 4200) / 25));
        EXPECT_GT(a["terms"][i]["strip"].size(), 50u);
    }
    EXPECT_NEAR(a["qvi"].get<double>(), 20, 0.1);
    // The index interpolates total variance to 30 days and annualises it.
    const Json cm = {{"T1", T1}, {"sigma2_1", 0.03}, {"M1", 33120}, {"T2", T2}, {"sigma2_2", 0.034}, {"M2", 53280}};
    const double w = (53280.0 - 43200) / (53280 - 33120);
    EXPECT_NEAR(ok("v1/ivix/constant_maturity", cm)["qvi"].get<double>(),
                100 * std::sqrt((T1 * 0.03 * w + T2 * 0.034 * (1 - w)) * 525600 / 43200), 1e-9);
    EXPECT_NEAR(ok("v1/ivix/constant_maturity", {{"T1", T1}, {"sigma2_1", 0.03}, {"M1", 33120}})["qvi"].get<double>(),
                100 * std::sqrt(0.03), 1e-9);
    refused("v1/ivix/constant_maturity", {{"T1", T1}, {"sigma2_1", 0.03}, {"M1", 33120}, {"T2", T2}, {"sigma2_2", 0.03}, {"M2", 100}},
            "M2");
    refused("v1/ivix/strip", {{"terms", Json::array()}}, "terms");
    Json shortList = term(T1, 33120);
    shortList["put_ask"].erase(0);
    refused("v1/ivix/strip", {{"terms", {shortList}}}, "put_ask");
}

TEST_F(VolRoutes, ExposureSumsGammaTimesOpenInterestTimesSpotSquared) {
    // Three strikes of calls and puts on a spot of 100.
    const double S = 100;
    const std::vector<double> K = {95, 100, 105, 95, 100, 105}, T = {0.1, 0.1, 0.2, 0.1, 0.1, 0.2}, iv = {0.24, 0.2, 0.18, 0.26, 0.22, 0.2};
    const std::vector<double> oi = {1200, 3400, 5100, 4100, 2900, 800};
    const std::vector<int> call = {1, 1, 1, 0, 0, 0};
    const double r = 0.04, q = 0.01;
    const Json rows = {{"strike", K}, {"T", T}, {"r", r}, {"q", q}, {"iv", iv}, {"oi", oi}, {"is_call", call}};
    struct Convention {
        const char* name;
        double callSide, putSide;
    };
    const Convention conventions[] = {{"dealer_long_calls_short_puts", 1, -1}, {"customer_long_calls_short_puts", -1, 1},
                                      {"dealer_short_all", -1, -1}, {"dealer_long_all", 1, 1}};
    for (const Convention& c : conventions) {
        const Json a = ok("v1/gex/exposure", {{"spot", S}, {"flip", true}, {"rows", rows}, {"convention", c.name}});
        double gex = 0, dex = 0;
        std::map<double, double> callGex, putGex;
        for (std::size_t i = 0; i < K.size(); ++i) {
            const double v = iv[i] * std::sqrt(T[i]);
            const double d1 = (std::log(S / K[i]) + (r - q) * T[i] + 0.5 * v * v) / v;
            const double gamma = std::exp(-q * T[i]) * npdf(d1) / (S * v);
            const double delta = call[i] ? std::exp(-q * T[i]) * normalCdf(d1) : -std::exp(-q * T[i]) * normalCdf(-d1);
            const double side = call[i] ? c.callSide : c.putSide;
            const double g = side * gamma * oi[i] * 100 * S * S * 0.01;
            gex += g;
            dex += side * delta * oi[i] * 100 * S;
            (call[i] ? callGex : putGex)[K[i]] += g;
        }
        EXPECT_NEAR(a["totals"]["GEX"].get<double>(), gex, std::fabs(gex) * 1e-7) << c.name;
        EXPECT_NEAR(a["totals"]["DEX"].get<double>(), dex, std::fabs(dex) * 1e-7) << c.name;
        EXPECT_EQ(a["convention"], c.name);
        ASSERT_EQ(a["per_strike"]["strike"], (Json{95.0, 100.0, 105.0}));
        for (std::size_t k = 0; k < 3; ++k) {
            const double strike = a["per_strike"]["strike"][k].get<double>();
            EXPECT_NEAR(a["per_strike"]["GEX_C"][k].get<double>(), callGex[strike], std::fabs(callGex[strike]) * 1e-7);
            EXPECT_NEAR(a["per_strike"]["GEX_P"][k].get<double>(), putGex[strike], std::fabs(putGex[strike]) * 1e-7);
        }
        // Walls: the largest call exposure and the most negative put exposure.
        auto top = std::max_element(callGex.begin(), callGex.end(), [](auto& x, auto& y) { return x.second < y.second; });
        auto low = std::min_element(putGex.begin(), putGex.end(), [](auto& x, auto& y) { return x.second < y.second; });
        EXPECT_EQ(a["walls"]["call"]["strike"].get<double>(), top->first) << c.name;
        EXPECT_EQ(a["walls"]["put"]["strike"].get<double>(), low->first) << c.name;
        // At the flip the book's gamma, valued again there, is zero.
        if (!a["flip"]["flip"].is_null()) {
            const double x = a["flip"]["flip"].get<double>();
            double at = 0, scale = 0;
            for (std::size_t i = 0; i < K.size(); ++i) {
                const double v = iv[i] * std::sqrt(T[i]);
                const double d1 = (std::log(x / K[i]) + (r - q) * T[i] + 0.5 * v * v) / v;
                const double g = (call[i] ? c.callSide : c.putSide) * std::exp(-q * T[i]) * npdf(d1) / (x * v) * oi[i];
                at += g;
                scale += std::fabs(g);
            }
            EXPECT_LT(std::fabs(at), 0.01 * scale) << c.name << " flip " << x;
        }
    }
    // The standard book has both signs and so a flip; every dealer long has none.
    EXPECT_TRUE(ok("v1/gex/exposure", {{"spot", S}, {"flip", true}, {"rows", rows}})["flip"]["flip"].is_number());
    EXPECT_TRUE(ok("v1/gex/exposure", {{"spot", S}, {"flip", true}, {"rows", rows}, {"convention", "dealer_long_all"}})["flip"]["flip"].is_null());
    // The dealer's own positions replace the assumption: -10 of the 100 call only.
    Json own = rows;
    own["dealer_pos"] = {0, -10, 0, 0, 0, 0};
    const Json d = ok("v1/gex/exposure", {{"spot", S}, {"rows", own}});
    const double v = 0.2 * std::sqrt(0.1), d1 = ((r - q) * 0.1 + 0.5 * v * v) / v;
    EXPECT_NEAR(d["totals"]["GEX"].get<double>(), -10 * std::exp(-q * 0.1) * npdf(d1) / (S * v) * 100 * S * S * 0.01, 1e-6);
    refused("v1/gex/exposure", {{"rows", rows}}, "spot");
    refused("v1/gex/exposure", {{"spot", S}, {"rows", rows}, {"convention", "dealers_guess"}}, "convention");
    refused("v1/gex/exposure", {{"spot", S}, {"rows", Json::object()}}, "strike");
}

TEST_F(VolRoutes, MaxPainIsTheStrikeWhereHoldersCollectLeast) {
    const Json body = {{"K", {90, 95, 100, 105, 110}}, {"oi_call", {100, 300, 900, 1500, 400}}, {"oi_put", {1200, 800, 700, 100, 50}}};
    const Json a = ok("v1/gex/max_pain", body);
    double best = 0, least = INFINITY;
    for (std::size_t i = 0; i < 5; ++i) {
        const double settle = body["K"][i].get<double>();
        double pain = 0;
        for (std::size_t j = 0; j < 5; ++j) {
            const double k = body["K"][j].get<double>();
            pain += 100 * (std::max(0.0, settle - k) * body["oi_call"][j].get<double>() + std::max(0.0, k - settle) * body["oi_put"][j].get<double>());
        }
        EXPECT_DOUBLE_EQ(a["pain"][i].get<double>(), pain) << settle;
        if (pain < least) least = pain, best = settle;
    }
    EXPECT_EQ(a["max_pain"].get<double>(), best);
    EXPECT_EQ(best, 100);
    refused("v1/gex/max_pain", {{"K", {90, 100}}, {"oi_call", {1, 2}}, {"oi_put", {1}}}, "oi_put");
    refused("v1/gex/max_pain", {{"K", {90, 100}}, {"oi_call", {1, -2}}, {"oi_put", {1, 1}}}, "open interest");
}

TEST_F(VolRoutes, SurrogatePricesPerUnitStrike) {
    std::unique_ptr<bq_engine::Engine> engine = bq_engine::Engine::open(QStringLiteral(BQ_ENGINE_LIBRARY));
    // Without a dividend: the engine's American put of S/K against a strike of 1.
    const Json body = {{"model", "american_put"}, {"greeks", true},
                       {"inputs", {{"m", {0.9, 1.0, 1.1}}, {"T", 0.5}, {"sigma", 0.25}, {"r", 0.04}, {"d", 0.0}, {"t1", 0.2}}}};
    const Json a = ok("v1/surrogate/price", body);
    const double m[] = {0.9, 1.0, 1.1};
    for (int i = 0; i < 3; ++i) {
        const double e = engine->priceAmerican({m[i]}, {1.0}, {0.5}, {0.04}, {0.0}, {0.25}, {0})[0];
        EXPECT_NEAR(a["price"][i].get<double>(), e, 2e-4) << m[i];
        EXPECT_LT(a["greeks"]["delta"][i].get<double>(), 0);
        EXPECT_GT(a["greeks"]["vega"][i].get<double>(), 0);
    }
    // A cash dividend before expiry makes the put worth more.
    Json div = body;
    div["inputs"]["d"] = 0.01;
    const Json b = ok("v1/surrogate/price", div);
    for (int i = 0; i < 3; ++i) EXPECT_GT(b["price"][i].get<double>(), a["price"][i].get<double>() + 1e-3);
    refused("v1/surrogate/price", {{"model", "bermudan_swaption"}, {"inputs", body["inputs"]}}, "model");
    refused("v1/surrogate/price", {{"model", "american_put"}, {"inputs", {{"m", 1.0}, {"T", 0.5}}}}, "sigma");
}

TEST_F(VolRoutes, HestonVolsMeetTheAverageVarianceWhenVolOfVolVanishes) {
    // With almost no vol of vol the smile is flat at the root of the expected
    // average variance, theta + (v0 - theta)(1 - e^(-kappa T)) / (kappa T).
    const double v0 = 0.04, kappa = 1.5, theta = 0.06;
    const Json body = {{"model", "heston"}, {"params", {v0, kappa, theta, 0.01, 0.0}}, {"k", {0.0, 0.0, 0.0}}, {"T", {0.25, 0.5, 1.0}},
                       {"jacobian", true}};
    const Json a = ok("v1/surrogate/iv", body);
    const double Ts[] = {0.25, 0.5, 1.0};
    for (int i = 0; i < 3; ++i) {
        const double avg = theta + (v0 - theta) * (1 - std::exp(-kappa * Ts[i])) / (kappa * Ts[i]);
        EXPECT_NEAR(a["iv"][i].get<double>(), std::sqrt(avg), 1e-4) << Ts[i];
        ASSERT_EQ(a["jacobian"][i].size(), 5u);
        EXPECT_GT(a["jacobian"][i][0].get<double>(), 0);  // more initial variance, more vol
    }
    // A negative correlation skews: the put wing above the call wing.
    const Json skew = ok("v1/surrogate/iv", {{"model", "heston"}, {"params", {0.04, 1.5, 0.04, 0.8, -0.7}}, {"k", {-0.2, 0.2}}, {"T", 0.5}});
    EXPECT_GT(skew["iv"][0].get<double>(), skew["iv"][1].get<double>() + 0.02);
    refused("v1/surrogate/iv", {{"model", "heston"}, {"params", {0.04, 1.5, 0.05, 0.6}}, {"k", {0.0}}, {"T", 0.5}}, "params");
    refused("v1/surrogate/iv", {{"model", "sabr"}, {"params", {0.2, 0.5, 0.3}}, {"k", {0.0}}, {"T", 0.5}}, "model");
}

TEST_F(VolRoutes, RoughBergomiVolsAndTheirCalibration) {
    // Without vol of vol the model is Black's at the forward variance's root.
    const Json flat = ok("v1/surrogate/iv", {{"model", "rbergomi"}, {"params", {0.1, 1e-6, -0.7, 0.0625}}, {"k", {-0.2, 0.0, 0.15}}, {"T", 0.5}});
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(flat["iv"][i].get<double>(), 0.25, 1e-4) << i;
    // A surface of known parameters, simulated with other normals and four
    // times the paths, is fitted back within: H 0.05, eta 0.35, rho 0.1,
    // xi0 3 %, and reproduced within 0.4 vol points.
    const double H = 0.12, eta = 1.6, rho = -0.75, xi0 = 0.045;
    Json k = Json::array(), T = Json::array();
    for (double t : {0.25, 0.5, 1.0})
        for (int j = 0; j <= 8; ++j) {
            k.push_back(-0.25 + 0.05 * j);
            T.push_back(t);
        }
    const Json surface = ok("v1/surrogate/iv", {{"model", "rbergomi"}, {"params", {H, eta, rho, xi0}}, {"k", k}, {"T", T},
                                                {"seed", 99}, {"paths", 4000}});
    Json slices = Json::array();
    for (std::size_t i = 0; i < k.size(); ++i) slices.push_back(0);
    const Json fit = ok("v1/calib/rbergomi", {{"slice_idx", slices}, {"T", T}, {"k", k}, {"iv_mkt", surface["iv"]}});
    ASSERT_EQ(fit["params"].size(), 4u) << fit.dump();
    EXPECT_NEAR(fit["params"][0].get<double>(), H, 0.05);
    EXPECT_NEAR(fit["params"][1].get<double>(), eta, 0.35);
    EXPECT_NEAR(fit["params"][2].get<double>(), rho, 0.1);
    EXPECT_NEAR(fit["params"][3].get<double>(), xi0, 0.03 * xi0);
    EXPECT_LT(fit["info"]["rmse"].get<double>(), 0.004);
    EXPECT_EQ(fit["names"], (Json{"H", "eta", "rho", "xi0_0"}));
    refused("v1/surrogate/iv", {{"model", "rbergomi"}, {"params", {0.7, 1.5, -0.7, 0.04}}, {"k", {0.0}}, {"T", 0.5}}, "H");
    refused("v1/calib/rbergomi", {{"k", Json::array()}}, "k");
}

TEST_F(VolRoutes, ExampleRequestsAllAnswer) {
    // The pages' example requests each get an answer without an error.
    for (const bq::testing::VolModuleAnswer& a : bq::testing::volModuleAnswers()) {
        EXPECT_TRUE(a.body.is_object()) << a.route;
        EXPECT_FALSE(a.body.contains("error")) << a.route << ": " << a.body.dump();
    }
}

TEST_F(VolRoutes, HestonFitRecoversTheModelsOwnSurfaceAndStaysInBounds) {
    // Prices of a known Heston model (its vols from the surrogate route, priced
    // here by Black's formula) come back with their parameters.
    const double v0 = 0.03, kappa = 2.0, theta = 0.05, xi = 0.6, rho = -0.6;
    const double Ts[] = {0.25, 0.5, 1.0}, Fs[] = {100.5, 101.0, 102.0};
    Json K = Json::array(), mat = Json::array(), calls = Json::array(), price = Json::array(), k = Json::array(), T = Json::array();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j <= 8; ++j) {
            const double strike = 85 + 30.0 * j / 8;
            K.push_back(strike);
            mat.push_back(i);
            calls.push_back(strike >= Fs[i] ? 1 : 0);
            k.push_back(std::log(strike / Fs[i]));
            T.push_back(Ts[i]);
        }
    const Json iv = ok("v1/surrogate/iv", {{"model", "heston"}, {"params", {v0, kappa, theta, xi, rho}}, {"k", k}, {"T", T}})["iv"];
    for (std::size_t q = 0; q < K.size(); ++q) {
        const int i = mat[q].get<int>();
        const double D = std::exp(-0.04 * Ts[i]);
        // Black on the forward: the spot formula with r = q.
        price.push_back(bs(calls[q] == 1, Fs[i] * D, K[q].get<double>(), Ts[i], 0.04, 0.0, iv[q].get<double>()));
    }
    const Json body = {{"T", Ts}, {"F", Fs}, {"D", {std::exp(-0.01), std::exp(-0.02), std::exp(-0.04)}}, {"atm_vol", {0.18, 0.18, 0.18}},
                       {"mat_idx", mat}, {"K", K}, {"is_call", calls}, {"price_mkt", price}, {"p0", {0.04, 1.0, 0.05, 0.5, -0.5}}};
    const Json fit = ok("v1/calib/heston", body);
    const double want[] = {v0, kappa, theta, xi, rho}, tolerance[] = {0.002, 0.5, 0.005, 0.1, 0.05};
    for (int j = 0; j < 5; ++j) EXPECT_NEAR(fit["params"][j].get<double>(), want[j], tolerance[j]) << j;
    EXPECT_LT(fit["info"]["rmse"].get<double>(), 2e-3);
}
