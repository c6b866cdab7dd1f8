// The Greek profile on the hosted engine, over the console client and the
// hosted stand-in on a loopback port: a late answer to a superseded run is
// dropped, and a failing answer shows its text.
#include "desk_screens_workspace_chain_util.h"

#include <bq_desktop/workspace/greek_profile.h>

#include <bq_api/cognito.h>
#include <bq_api/console_api.h>
#include <bq_core/json.h>
#include <bq_engine/hosted_engine.h>
#include <bq_testing/http_server.h>
#include <bq_testing/run_task.h>
#include <bq_testing/stand_hosted.h>
#include <bq_testing/stand_identity.h>
#include <bq_testing/wait.h>

#include <QNetworkProxy>

#include <gtest/gtest.h>

#include <chrono>

using namespace bq::desktop;
using bq::testing::HttpRequest;
using bq::testing::HttpResponse;
using Json = nlohmann::ordered_json;

namespace {

// Milliseconds since the Unix epoch, the unit in which the session below states its expiry.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Runs the view against real HTTP: the engine calls the console client, which posts to a server on
// the loopback interface with a restored session. Tests script the answers through serve().
class HostedProfile : public ::testing::Test {
protected:
    void SetUp() override {
        // Loopback requests must not go through a proxy configured on the machine.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        ASSERT_TRUE(idServer.listen());
        ASSERT_TRUE(apiServer.listen());
        config.region = "us-east-1";
        config.clientId = "abcdefghijklmnopqrstuvwxyz";
        config.identityEndpoint = identity.endpoint();
        config.apiBase = hosted.apiBase();
        config.keysEndpoint = "https://keys.example.test/live";
        config.demoPassword = "FakeDemoPass0000";
        // The session expires an hour from now, 3,600,000 ms, so it is still current while the
        // test runs.
        bq_api::Session s{bq::testing::IdentityStandIn::makeJwt({{"email", "ann@example.test"}}), "access",
                          "ann@example.test", std::string("refresh"), nowMs() + 3600000};
        store.value = bq_core::writeJson(s.toJson());
        // Restoring reads the token store, so the session has to be written there first.
        ASSERT_TRUE(bq::testing::run(cognito.restore()));
        // The callback captures the fixture and uses its api member. app is declared after api and
        // is therefore destroyed before it.
        app.engine = std::make_shared<bq_engine::HostedEngine>([this](QString route, Json body) -> QCoro::Task<Json> {
            co_return co_await api.hosted(std::move(route), std::move(body));
        });
    }

    // Delta = `value` per row, answered after delayMs; a status other than 200 fails.
    void serve(std::function<std::pair<int, int>(int request)> plan) {
        apiServer.route("POST", hosted.fullPath(QStringLiteral("hosted/v1/greeks/named")),
                        [this, plan](const HttpRequest& r) {
                            const Json b = bq_core::decodeJson(r.body);
                            // The plan is asked with a running number that a later call to serve()
                            // does not reset, so a new plan must go on counting from the requests
                            // already made.
                            const auto [status, delay] = plan(requests++);
                            if (status != 200) {
                                HttpResponse e = HttpResponse::json(
                                    status, QByteArray::fromStdString(bq_core::writeJson(Json{{"error", "Pricing service down"}})));
                                e.delayMs = delay;
                                return e;
                            }
                            Json delta = Json::array(), gamma = Json::array();
                            // The answer needs one value per row asked for, and the length of the
                            // sigma column gives the number of rows.
                            for (std::size_t i = 0; i < b["sigma"].size(); ++i) {
                                // The delta marks which answer was used: a delayed one carries
                                // 0.1, an immediate one 0.5.
                                delta.push_back(delay > 0 ? 0.1 : 0.5);
                                gamma.push_back(0.01);
                            }
                            HttpResponse ok = HttpResponse::json(
                                200, QByteArray::fromStdString(bq_core::writeJson(
                                         Json{{"greeks", {{"delta", delta}, {"gamma", gamma}}}, {"version", "hs-2"}})));
                            ok.delayMs = delay;
                            return ok;
                        });
    }

    GreekProfileInputs inputs(double horizon) const {
        GreekProfileInputs in;
        in.legs = {{0, 1}};
        // Steps of one third from 90 to 110, 61 spots in all.
        for (int i = 0; i < 61; ++i) in.spots.push_back(90 + i * (20.0 / 60));
        in.horizon = horizon;
        in.marker = 100;
        return in;
    }

    bq::testing::HttpServer idServer, apiServer;
    bq::testing::IdentityStandIn identity{idServer};
    bq::testing::HostedStandIn hosted{apiServer};
    bq_api::BqConfig config;
    bq_api::MemoryTokenStore store;
    bq_api::Cognito cognito{config, store};
    bq_api::ConsoleApi api{cognito};
    AppState app;
    int requests = 0;
};

}  // namespace

TEST_F(HostedProfile, ALateAnswerIsDroppedAndAFailureShowsItsText) {
    // The first run answers late; the second at once.
    serve([](int n) { return std::pair{200, n == 0 ? 400 : 0}; });
    auto d = chain_test::dataset({chain_test::quote("AAA", "2027-01-15", 100, true, 100)});
    GreekProfileView view(app, d);
    view.setInputs(inputs(0));
    // A new horizon changes the inputs while the first request is still waiting out its 400 ms,
    // which makes that run the superseded one.
    view.setInputs(inputs(1.0 / 365));
    ASSERT_TRUE(bq::testing::waitFor([&] { return view.showing() == QStringLiteral("charts"); }));
    ASSERT_EQ(view.results()->size(), 2u);  // no vega or theta in the answer
    // 0.5 × 100 = 50 comes from the immediate answer; the delayed one would show 10.
    EXPECT_DOUBLE_EQ((*view.results())[0].second[0], 50);
    // Proves that the superseded request really reached the server, since a run that was never
    // sent would pass the check below without testing anything.
    ASSERT_TRUE(bq::testing::waitFor([&] { return apiServer.requestsTo(hosted.fullPath("hosted/v1/greeks/named")).size() == 2; }));
    // The late answer arrives and must not replace the current result.
    ASSERT_TRUE(bq::testing::waitFor([&] { return view.runsEnded() == 2; }));
    EXPECT_DOUBLE_EQ((*view.results())[0].second[0], 50);

    // A failure after success: the note with the service's text; then back.
    serve([](int n) { return std::pair{n == 2 ? 500 : 200, 0}; });
    // This is the third request, number 2 in the running count, which the new plan answers with
    // status 500.
    view.setInputs(inputs(2.0 / 365));
    ASSERT_TRUE(bq::testing::waitFor([&] { return view.showing() == QStringLiteral("note"); }));
    EXPECT_FALSE(view.error()->isEmpty());
    // Request number 3 succeeds again, and the charts must replace the note.
    view.setInputs(inputs(3.0 / 365));
    ASSERT_TRUE(bq::testing::waitFor([&] { return view.showing() == QStringLiteral("charts"); }));
}
