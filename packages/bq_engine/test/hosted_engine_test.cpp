/*
 * Runs the hosted engine end to end against local HTTP servers that play the identity and pricing
 * services. A test sets the answer for a route with serve(), calls the engine, and then checks
 * both the result and the request bodies that arrived. Calls go from the engine through the
 * console client, which needs the signed-in session prepared in SetUp. The tests cover splitting
 * large books into ranges, putting answers back on their rows, reading incomplete or malformed
 * answers, and keeping earlier results after a failure. One test also opens a real engine library
 * to compare grids.
 */
#include <bq_testing/run_task.h>

#include <bq_api/cognito.h>
#include <bq_api/console_api.h>
#include <bq_core/json.h>
#include <bq_engine/ffi/engine_ffi.h>
#include <bq_engine/formulas.h>
#include <bq_engine/hosted_engine.h>
#include <bq_engine/workers.h>
#include <bq_testing/http_server.h>
#include <bq_testing/stand_hosted.h>
#include <bq_testing/stand_identity.h>

#include <QNetworkProxy>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

using namespace bq_engine;
using bq::data::Quote;
using bq::testing::HttpRequest;
using bq::testing::HttpResponse;
using bq::testing::run;
using Json = nlohmann::ordered_json;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Wall-clock time, because the session's expiry is a point in time counted in milliseconds since
// the epoch.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An at-the-money quote with half a year to run. Tests vary the price because ivAnswer turns it
// into the row's volatility.
Quote row(double price, bool call = true, bool american = false) {
    Quote q;
    q.strike = 100;
    q.call = call;
    q.american = american;
    q.price = price;
    q.spot = 100;
    q.T = 0.5;
    q.r = 0.03;
    q.q = 0.01;
    return q;
}

// The hosted engine over the real console client and the hosted stand-in.
class Hosted : public ::testing::Test {
protected:
    void SetUp() override {
        // Without this, a proxy set for the application could catch the requests meant for the
        // local servers.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        ASSERT_TRUE(idServer.listen());
        ASSERT_TRUE(apiServer.listen());
        config.region = "us-east-1";
        config.clientId = "abcdefghijklmnopqrstuvwxyz";
        config.identityEndpoint = identity.endpoint();
        config.apiBase = hosted.apiBase();
        config.keysEndpoint = "https://keys.example.test/live";
        config.demoPassword = "FakeDemoPass0000";
        // The session expires an hour from now (3,600,000 ms), so a test doesn't start with one
        // that has run out.
        bq_api::Session s{bq::testing::IdentityStandIn::makeJwt({{"email", "ann@example.test"}}), "access", "ann@example.test",
                          std::string("refresh"), nowMs() + 3600000};
        // The saved session has to be in the store before restore() looks for it.
        store.value = bq_core::writeJson(s.toJson());
        ASSERT_TRUE(run(cognito.restore()));
    }

    // Answers POST hosted/<route> with fn(request body).
    void serve(const char* route, std::function<HttpResponse(const Json&)> fn) {
        // Serving a route again replaces its answer, which several tests do halfway through. The
        // handler keeps its own copy of fn, since it runs after serve() has returned.
        apiServer.route("POST", hosted.fullPath(QStringLiteral("hosted/") + QLatin1String(route)),
                        [fn](const HttpRequest& r) { return fn(bq_core::decodeJson(r.body)); });
    }
    static HttpResponse ok(const Json& body) {
        return HttpResponse::json(200, QByteArray::fromStdString(bq_core::writeJson(body)));
    }
    // Returns every body sent to the route since the test began, in order of arrival. Serving a
    // new answer doesn't clear them, so indexes keep counting.
    std::vector<Json> bodies(const char* route) {
        std::vector<Json> out;
        for (const HttpRequest& r : hosted.requestsTo(QStringLiteral("hosted/") + QLatin1String(route)))
            out.push_back(bq_core::decodeJson(r.body));
        return out;
    }

    bq::testing::HttpServer idServer, apiServer;
    bq::testing::IdentityStandIn identity{idServer};
    bq::testing::HostedStandIn hosted{apiServer};
    bq_api::BqConfig config;
    bq_api::MemoryTokenStore store;
    bq_api::Cognito cognito{config, store};
    bq_api::ConsoleApi api{cognito};
    // The engine reaches the service through this callback, so each request passes the real
    // console client with its session handling.
    HostedEngine engine{[this](QString route, Json body) -> QCoro::Task<Json> {
        co_return co_await api.hosted(std::move(route), std::move(body));
    }};
};

// sigma = price / 100, one per row.
HttpResponse ivAnswer(const Json& b, size_t drop = 0) {
    Json sigma = Json::array();
    for (const Json& p : b["price"]) sigma.push_back(p.get<double>() / 100);
    // Takes values off the end, so the answer is short but the rows that remain keep their places.
    // The check for empty stops erase from running on an empty array.
    for (size_t i = 0; i < drop && !sigma.empty(); ++i) sigma.erase(sigma.size() - 1);
    return HttpResponse::json(200, QByteArray::fromStdString(bq_core::writeJson(Json{{"sigma", sigma}})));
}

}  // namespace

TEST_F(Hosted, BookInRangesPlacesEveryRangeOnItsOwnRows) {
    int ivRequests = 0;
    // Only the first request loses a value; the later ones get a full answer.
    serve("v1/iv/european/spot", [&](const Json& b) { return ivAnswer(b, ivRequests++ == 0 ? 1 : 0); });
    serve("v1/greeks/named", [](const Json& b) {
        Json price = Json::array(), delta = Json::array();
        for (const Json& s : b["sigma"]) {
            // The volatility is price / 100, so the model price comes to price / 10, which the row
            // checks below rely on.
            price.push_back(s.get<double>() * 10);
            delta.push_back(0.5);
        }
        return ok({{"greeks", {{"price", price}, {"delta", delta}}},
                   {"certificate", {{"rows", b["sigma"].size()}}},
                   {"version", "hs-2"}});
    });
    std::vector<Quote> rows;
    // Prices run from 10 to 14.9 and repeat every 50 rows. Even rows are calls and odd rows are
    // puts.
    for (int i = 0; i < 9000; ++i) rows.push_back(row(10 + (i % 50) * 0.1, i % 2 == 0));
    const BookResult r = run(engine.computeBook(rows, QStringLiteral("Brindle Quay job 1: big.csv")));
    ASSERT_FALSE(r.error) << r.error->toStdString();
    const auto iv = bodies("v1/iv/european/spot");
    // The 9000 rows go out as 4000, 4000 and 1000.
    ASSERT_EQ(iv.size(), 3u);
    EXPECT_EQ(iv[0]["price"].size(), 4000u);
    EXPECT_EQ(iv[2]["price"].size(), 1000u);
    // Row 1 is a put. This route marks calls with 1, unlike the kind column of the Greeks route
    // checked below.
    EXPECT_EQ(iv[0]["is_call"][1], 0);
    EXPECT_EQ(iv[0]["greeks"], false);
    ASSERT_EQ(r.columns[0].first, QStringLiteral("iv"));
    const auto& col = r.columns[0].second;
    // The first range answered one value short: its last row is NaN, and the
    // next range's values stay on their own rows.
    EXPECT_TRUE(std::isnan(col[3999]));
    EXPECT_DOUBLE_EQ(col[4000], rows[4000].price / 100);
    EXPECT_DOUBLE_EQ(col[8999], rows[8999].price / 100);
    EXPECT_EQ(r.solved, 8999);
    const auto greeks = bodies("v1/greeks/named");
    ASSERT_EQ(greeks.size(), 3u);
    EXPECT_EQ(greeks[0]["kind"][0], 0);  // European: 0 for a call
    EXPECT_EQ(greeks[0]["certificate"], true);
    // Rows without a volatility aren't sent on, so 8999 rows remain and the last range has 999.
    EXPECT_EQ(greeks[2]["sigma"].size(), 999u);
    EXPECT_EQ(r.columns[1].first, QStringLiteral("model_price"));
    EXPECT_EQ(r.columns[2].first, QStringLiteral("delta"));
    EXPECT_TRUE(std::isnan(r.columns[1].second[3999]));
    // With row 3999 left out, row 4000 travels as entry 3999, the last of the first Greeks
    // request. Its value must still come back to row 4000.
    EXPECT_DOUBLE_EQ(r.columns[1].second[4000], rows[4000].price / 10);
    ASSERT_TRUE(r.certificate);
    // The three answers' certificates are gathered into one JSON text under the book's label, in
    // request order.
    const Json cert = bq_core::decodeJson(*r.certificate);
    EXPECT_EQ(cert["label"], "Brindle Quay job 1: big.csv");
    ASSERT_EQ(cert["certificates"].size(), 3u);
    EXPECT_EQ(cert["certificates"][2]["rows"], 999);
    // The version in the label comes from the answers, as nothing else here supplies one.
    EXPECT_EQ(engine.label(), QStringLiteral("Hosted engine hs-2"));
}

TEST_F(Hosted, AFailedAmericanGreeksRequestKeepsWhatCameBefore) {
    serve("v1/iv/european/spot", [](const Json& b) { return ivAnswer(b); });
    serve("v1/iv/american", [](const Json& b) { return ivAnswer(b); });
    serve("v1/greeks/named", [](const Json& b) {
        // Both styles share this route, so the body tells them apart. Only the American request
        // fails.
        if (b["american"] == true) return HttpResponse::json(500, R"({"error":"The pricing service is down."})");
        return ok({{"greeks", {{"gamma", Json::array({0.01})}}}, {"certificate", {{"one", 1}}}});
    });
    const BookResult r = run(engine.computeBook({row(20), row(30, false, true)}, QStringLiteral("L")));
    ASSERT_TRUE(r.error);
    EXPECT_EQ(*r.error, QStringLiteral("The pricing service is down."));
    // The volatilities and the European gamma survive the error.
    ASSERT_EQ(r.columns.size(), 2u);
    EXPECT_DOUBLE_EQ(r.columns[0].second[1], 0.3);
    EXPECT_DOUBLE_EQ(r.columns[1].second[0], 0.01);
    EXPECT_FALSE(r.certificate);
    // The count is 0 on an error, although both rows have a volatility. The certificate of the
    // European part is withheld as well.
    EXPECT_EQ(r.solved, 0);
    EXPECT_EQ(bodies("v1/greeks/named")[1]["kind"][0], 0);  // American: 0 for a put
}

TEST_F(Hosted, EmptyBooksUnusableBooksAndNonFiniteInputs) {
    serve("v1/iv/european/spot", [](const Json&) { return ok({{"sigma", Json::array({nullptr})}}); });
    BookResult r = run(engine.computeBook({}, QStringLiteral("L")));
    EXPECT_FALSE(r.error);
    // Even an empty book has its volatility column, with no rows in it, and no request is made for
    // it.
    ASSERT_EQ(r.columns.size(), 1u);
    EXPECT_TRUE(r.columns[0].second.empty());
    EXPECT_EQ(apiServer.requestCount(), 0);
    r = run(engine.computeBook({row(20)}, QStringLiteral("L")));
    EXPECT_FALSE(r.error);
    EXPECT_FALSE(r.certificate);  // no usable volatility: no Greeks request
    EXPECT_TRUE(bodies("v1/greeks/named").empty());
    r = run(engine.computeBook({row(kNaN)}, QStringLiteral("L")));
    ASSERT_TRUE(r.error);  // JSON cannot carry NaN: nothing is sent
    // The one request counted is from the book before. This list runs over the whole test.
    EXPECT_EQ(bodies("v1/iv/european/spot").size(), 1u);
    EXPECT_EQ(r.solved, 0);
}

TEST_F(Hosted, PerRowCallsReadAnswersLeniently) {
    serve("v1/iv/american", [](const Json&) {
        // A null and a text stand where numbers belong. Each becomes NaN on its own row and the
        // rest of the answer is kept.
        return ok({{"sigma", Json::array({0.2, nullptr, "x"})}, {"version", "7.1"}});
    });
    serve("v1/iv/european/spot", [](const Json&) { return ok({{"version", ""}}); });
    const auto iv = run(engine.impliedVol({1, 2, 3}, {100, 100, 100}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0},
                                            {1, 0, 1}, true));
    ASSERT_EQ(iv.size(), 3u);
    EXPECT_EQ(iv[0], 0.2);
    EXPECT_TRUE(std::isnan(iv[1]) && std::isnan(iv[2]));
    EXPECT_EQ(engine.version(), QStringLiteral("7.1"));
    // Unlike computeBook, a direct call with no rows still sends its request, as the empty price
    // array checked below shows.
    EXPECT_TRUE(run(engine.impliedVol({}, {}, {}, {}, {}, {}, {}, false)).empty());
    EXPECT_EQ(engine.version(), QStringLiteral("7.1"));  // an empty version text changes nothing
    EXPECT_EQ(bodies("v1/iv/european/spot")[0]["price"], Json::array());

    serve("v1/greeks/named", [](const Json&) { return ok({{"greeks", {{"delta", Json::array({0.5, "n"})}}}}); });
    Columns g = run(engine.greeks({100, 100}, {1, 1}, {1, 1}, {0, 0}, {0, 0}, {0.2, 0.2}, {1, 0}, false));
    ASSERT_EQ(g.size(), 1u);
    EXPECT_TRUE(std::isnan(g[0].second[1]));
    run(engine.greeks({100, 100}, {1, 1}, {1, 1}, {0, 0}, {0, 0}, {0.2, 0.2}, {1, 0}, true));
    const auto gb = bodies("v1/greeks/named");
    // The same flags, call then put, go out as 0, 1 for European rows and as 1, 0 for American
    // ones. Mixing up the two codes would price calls as puts.
    EXPECT_EQ(gb[0]["kind"], Json::array({0, 1}));
    EXPECT_EQ(gb[1]["kind"], Json::array({1, 0}));
    EXPECT_EQ(gb[1]["american"], true);
    serve("v1/greeks/named", [](const Json&) { return ok({{"greeks", 3}}); });
    // A single bad value becomes NaN, but a member of the wrong shape leaves nothing to read and
    // raises an error.
    EXPECT_THROW(run(engine.greeks({100}, {1}, {1}, {0}, {0}, {0.2}, {1}, false)), std::runtime_error);

    serve("v1/greeks/european", [](const Json&) {
        // The exponent 2.9 is cut to 2, not rounded, and the null derivative becomes NaN.
        return ok({{"monomials", Json::array({Json::array({0, 0, 0, 0, 0}), Json::array({2.9, 0, 0, 0, 0})})},
                   {"derivatives", Json::array({Json::array({1.5, nullptr})})}});
    });
    const Partials p = run(engine.partials({row(1), row(1, false)}, {0.2, 0.3}));
    EXPECT_EQ(p.first[1][0], 2);
    ASSERT_EQ(p.second.size(), 1u);
    EXPECT_TRUE(std::isnan(p.second[0][1]));
    const Json pb = bodies("v1/greeks/european")[0];
    EXPECT_EQ(pb["kind"], Json::array({0, 1}));
    EXPECT_EQ(pb["nvars"], 5);
    EXPECT_EQ(pb["order"], 3);
    // The service lists spot, volatility, time, rate, dividend; the engine's
    // answer carries the engine library's order (time last), as the local
    // engine's does.
    serve("v1/greeks/european", [](const Json&) {
        return ok({{"monomials", Json::array({Json::array({0, 0, 1, 0, 0}), Json::array({0, 1, 0, 2, 0}),
                                              Json::array({1, 0, 0, 0, 1})})},
                   {"derivatives", Json::array({Json::array({1, 2, 3})})}});
    });
    const Partials ordered = run(engine.partials({row(1)}, {0.2}));
    ASSERT_EQ(ordered.first.size(), 3u);
    // The service's third place, time, moves to the end, and rate and dividend each move up one.
    // So 0, 1, 0, 2, 0 becomes 0, 1, 2, 0, 0.
    EXPECT_EQ(ordered.first[0], (std::vector<int64_t>{0, 0, 0, 0, 1}));
    EXPECT_EQ(ordered.first[1], (std::vector<int64_t>{0, 1, 2, 0, 0}));
    EXPECT_EQ(ordered.first[2], (std::vector<int64_t>{1, 0, 0, 1, 0}));
    serve("v1/greeks/european", [](const Json&) { return ok({{"monomials", Json::array({Json::array({"a"})})}}); });
    EXPECT_THROW(run(engine.partials({row(1)}, {0.2})), std::runtime_error);
}

TEST_F(Hosted, FitsReadTheirMembers) {
    serve("v1/surface/svi", [](const Json&) {
        // The first fit has no b and the second no status. A missing number reads as NaN and a
        // missing status as 0, while 1.7 is cut to 1.
        return ok({{"fits", Json::array({{{"a", 0.1}, {"min_g", 0.02}, {"status", 1.7}}, {{"b", 0.2}}})}});
    });
    auto [fits, violations] =
        run(engine.fitSvi({{-0.1, 0.1}, {0}, {0}}, {{0.2, 0.21}, {0.2}, {0.2}}, {0.1, 0.2, 0.3}));
    // Three expiries were sent and two fits came back. The list isn't padded to the number asked
    // for.
    ASSERT_EQ(fits.size(), 2u);
    EXPECT_EQ(fits[0].a, 0.1);
    EXPECT_EQ(fits[0].minG, 0.02);
    EXPECT_EQ(fits[0].status, 1);
    EXPECT_TRUE(std::isnan(fits[0].b));
    EXPECT_EQ(fits[1].status, 0);
    // The answer has no violation count at all, and that reads as 0.
    EXPECT_EQ(violations, 0);
    const Json body = bodies("v1/surface/svi")[0];
    // Compares the whole text, so member order counts too. The strikes given as 0 go out as 0.0
    // because they are held as doubles.
    EXPECT_EQ(body.dump(), R"({"expiries":[{"k":[-0.1,0.1],"iv":[0.2,0.21],"T":0.1},{"k":[0.0],"iv":[0.2],"T":0.2},{"k":[0.0],"iv":[0.2],"T":0.3}]})");
    serve("v1/surface/svi", [](const Json&) { return ok({{"fits", Json::array({1})}}); });
    EXPECT_THROW(run(engine.fitSvi({{0}}, {{0.2}}, {0.1})), std::runtime_error);

    serve("v1/surface/ssvi", [](const Json&) {
        // Theta appears twice. The list beside the fit is the one used, not the 9 inside it.
        return ok({{"fit", {{"rho", -0.3}, {"eta", 1.1}, {"theta", Json::array({9})}, {"status", 2}}},
                   {"theta", Json::array({0.01, 0.04})}});
    });
    const SsviFit s = run(engine.fitSsvi({{0}, {0}}, {{0.2}, {0.2}}, {0.25, 1.0}));
    EXPECT_EQ(s.rho, -0.3);
    EXPECT_EQ(s.theta, (std::vector<double>{0.01, 0.04}));
    EXPECT_EQ(s.status, 2);
    EXPECT_TRUE(std::isnan(s.gamma));
}

TEST_F(Hosted, GridPricesEuropeanQuotesLocallyAndAsksForAmericanOnes) {
    GridSpec spec;
    Quote c = row(0), p = row(0, false), nanOi = row(0);
    c.oi = 10;
    p.oi = 4;
    p.strike = 95;
    nanOi.oi = kNaN;  // no position: left out, never a NaN cell
    spec.quotes = {c, p, nanOi};
    spec.ivs = {0.2, 0.25, 0.3};
    spec.spots = {98, 100, 102};
    spec.hours = {6.5, 3.0};
    spec.nowHours = 6.5;
    const Grid g = run(engine.grid(spec));
    // European quotes are priced in this process, so the grid is complete without a single
    // request.
    EXPECT_EQ(apiServer.requestCount(), 0);
    // The same cells as the local worker's named Greeks.
    auto local = Engine::open(QStringLiteral(BQ_REAL_ENGINE));
    // This needs the real library at BQ_REAL_ENGINE, since the fake one returns made-up numbers
    // that the local formulas couldn't match.
    const Grid l = gridOn(*local, spec);
    // Six measures, each indexed by hour and then by spot, in the order the spec lists them.
    for (size_t m = 0; m < 6; ++m)
        for (size_t t = 0; t < 2; ++t)
            for (size_t s = 0; s < 3; ++s) {
                const double a = g[m].second[t][s], b = l[m].second[t][s];
                EXPECT_TRUE(std::isfinite(a));
                // The tolerance is 1e-8 near zero and grows with the size of the value, as the
                // measures differ widely in scale.
                EXPECT_NEAR(a, b, 1e-8 * (1 + std::abs(b))) << g[m].first.toStdString();
            }

    serve("v1/price/american", [](const Json& b) {
        Json d = Json::array(), gm = Json::array();
        for (const Json& s : b["sigma"]) {
            // Delta rises one for one with volatility, so its slope is exactly 1 and the expected
            // vex can be worked out by hand.
            d.push_back(0.4 + s.get<double>());
            gm.push_back(0.02);
        }
        return ok({{"greeks", {{"delta", d}, {"gamma", gm}}}});
    });
    GridSpec am;
    Quote a = row(0, true, true);
    a.oi = 2;
    am.quotes = {a};
    am.ivs = {0.2};
    am.spots = {100};
    // Seven times from 6 hours down to 0.1: j = 0 gives 6, j = 3 gives 3.05 and j = 6 gives 0.1.
    for (int j = 0; j < 7; ++j) am.hours.push_back((1 - j / 6.0) * 6 + j * 0.1 / 6);
    am.nowHours = 6;
    const Grid ga = run(engine.grid(am));
    const auto sent = bodies("v1/price/american");
    // Two requests for each of the seven times, one at the quote's volatility and one at 0.01
    // above it.
    ASSERT_EQ(sent.size(), 14u);
    EXPECT_EQ(sent[0]["accuracy"], "fast");
    EXPECT_NEAR(sent[1]["sigma"][0].get<double>(), sent[0]["sigma"][0].get<double>() + 0.01, 1e-15);
    // Works out to 400: the gamma of 0.02 times 200, where 200 stands for the oi of 2, times 100 ·
    // 100 / 100.
    EXPECT_DOUBLE_EQ(ga[0].second[0][0], 0.02 * 200 * 100 * 100 / 100);
    // Delta goes from 0.60 to 0.61 over a bump of 0.01, a slope of 1, so the cell is 200. The
    // tolerance allows for the rounding in that difference.
    EXPECT_NEAR(ga[2].second[0][0], 200 * 1.0 * 100 / 100, 1e-9);  // vex from the bumped delta
    am.hours = {};
    // With no hours, the measures that come back have no rows.
    for (const auto& [k, v] : run(engine.grid(am))) EXPECT_TRUE(v.empty());
}

TEST_F(Hosted, ChunkedRangesAreSequentialAndPadded) {
    std::vector<std::pair<int64_t, int64_t>> ranges;
    // One row more than a full range, so the callback runs twice, the second time for a single
    // row.
    const NamedLists out = run(engine.chunked(4001, [&](int64_t lo, int64_t hi) -> QCoro::Task<NamedLists> {
        ranges.emplace_back(lo, hi);
        NamedLists l;
        l.emplace_back(QStringLiteral("a"), std::vector<double>(static_cast<size_t>(hi - lo), double(lo)));
        // The list b is missing from the first range and too long in the second, so this one line
        // tests both padding and cutting.
        if (lo > 0) l.emplace_back(QStringLiteral("b"), std::vector<double>{7, 8, 9});  // more than its one row
        co_return l;
    }));
    // The second range is requested after the first, and hi is exclusive: row 4000 belongs to the
    // second.
    EXPECT_EQ(ranges, (std::vector<std::pair<int64_t, int64_t>>{{0, 4000}, {4000, 4001}}));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].second.size(), 4001u);
    EXPECT_EQ(out[0].second[4000], 4000.0);
    ASSERT_EQ(out[1].second.size(), 4001u);
    // A list that first appears in a later range gets NaN for the rows before it. Of its 7, 8 and
    // 9 only the 7 fits, at row 4000.
    EXPECT_TRUE(std::isnan(out[1].second[0]));
    EXPECT_EQ(out[1].second[4000], 7.0);
    // With no rows the result has no lists at all.
    EXPECT_TRUE(run(engine.chunked(0, [](int64_t, int64_t) -> QCoro::Task<NamedLists> { co_return NamedLists{}; }))
                    .empty());
}
