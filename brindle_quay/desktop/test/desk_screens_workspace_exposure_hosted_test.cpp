// The exposure views with the hosted engine against the hosted stand-in on a
// loopback port: American rows are re-evaluated through "v1/price/american"
// (on time, late, failing); European rows never leave the machine.
#include "desk_screens_workspace_util.h"

#include <bq_desktop/workspace/pressure_map.h>
#include <bq_desktop/workspace/strike_plot.h>

#include <bq_core/json.h>
#include <bq_engine/hosted_engine.h>
#include <bq_testing/http_server.h>
#include <bq_testing/stand_hosted.h>

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cmath>
#include <memory>
#include <stdexcept>

using namespace ws_test;
using bq::testing::HttpRequest;
using bq::testing::HttpResponse;
using bq_engine::Positioning;
using Json = nlohmann::ordered_json;

namespace {

// American calls and puts of "XYZ" at spot 100: many puts at 95 and calls
// at 105, so that dealer gamma changes sign between them.
DatasetPtr americanChain() {
    std::vector<bq::data::Quote> q;
    struct R {
        double K;
        bool call;
        double oi;
    };
    for (const R& r : {R{95, false, 400}, R{95, true, 10}, R{100, true, 50}, R{100, false, 50}, R{105, true, 500},
                       R{105, false, 10}}) {
        bq::data::Quote x;
        x.underlying = "XYZ";
        x.expiry = "2027-01-15";
        x.strike = r.K;
        x.call = r.call;
        x.american = true;
        x.spot = 100;
        x.T = 0.1;
        x.r = 0.04;
        x.price = 3;
        x.oi = r.oi;
        q.push_back(x);
    }
    auto d = std::make_shared<bq::data::Dataset>("am.csv", q, "file");
    d->computed["iv"] = std::vector<double>(q.size(), 0.2);
    d->computed["gamma"] = std::vector<double>(q.size(), 0.02);
    d->computed["delta"] = std::vector<double>(q.size(), 0.5);
    return d;
}

// The stand-in's American Greeks: a gamma bump around each strike (or a flat
// gamma, under which the total never changes sign), a delta that moves with
// the volatility.
HttpResponse americanAnswer(const Json& b, int delayMs = 0, bool flat = false) {
    Json d = Json::array(), g = Json::array();
    for (std::size_t i = 0; i < b["S"].size(); ++i) {
        const double S = b["S"][i].get<double>(), K = b["K"][i].get<double>(), s = b["sigma"][i].get<double>();
        g.push_back(flat ? 0.02 : 0.05 * std::exp(-50 * (S / K - 1) * (S / K - 1)));
        d.push_back(0.4 + s);
    }
    HttpResponse r = HttpResponse::json(200, QByteArray::fromStdString(bq_core::writeJson(
                                                 Json{{"greeks", {{"delta", d}, {"gamma", g}}}, {"version", "hs-9"}})));
    r.delayMs = delayMs;
    return r;
}

class ExposureHosted : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listen());
        engine = std::make_shared<bq_engine::HostedEngine>([this](QString route, Json body) -> QCoro::Task<Json> {
            return post(std::move(route), std::move(body));
        });
    }
    QCoro::Task<Json> post(QString route, Json body) {
        QNetworkRequest req(server.url(hosted.fullPath(QStringLiteral("hosted/") + route)));
        req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply* reply = net.post(req, QByteArray::fromStdString(bq_core::writeJson(body)));
        co_await reply;
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray bytes = reply->readAll();
        if (status != 200) throw std::runtime_error("The hosted engine answered " + std::to_string(status) + ".");
        co_return bq_core::decodeJson(bytes);
    }
    // Answers "v1/price/american" with fn(request number, body).
    void serve(std::function<HttpResponse(int, const Json&)> fn) {
        server.route("POST", hosted.fullPath(QStringLiteral("hosted/v1/price/american")),
                     [this, fn](const HttpRequest& r) { return fn(count++, bq_core::decodeJson(r.body)); });
    }
    qsizetype american() const { return hosted.requestsTo(QStringLiteral("hosted/v1/price/american")).size(); }

    bq::testing::HttpServer server;
    bq::testing::HostedStandIn hosted{server};
    QNetworkAccessManager net;
    std::shared_ptr<bq_engine::HostedEngine> engine;
    int count = 0;
};

struct HostedView {
    std::unique_ptr<QWidget> w;
    explicit HostedView(QWidget* v) : w(v) {
        w->resize(1100, 640);
        w->setAttribute(Qt::WA_DontShowOnScreen);
        w->show();
        QApplication::processEvents();
    }
};

}  // namespace

TEST_F(ExposureHosted, PressureMapOnTimeWithTheHostedEngine) {
    serve([](int, const Json& b) { return americanAnswer(b); });
    auto d = americanChain();
    auto state = stateWith(d);
    state->engine = engine;
    auto* m = new PressureMap(*state, d, QStringLiteral("XYZ"));
    HostedView shown(m);
    ASSERT_TRUE(bq::testing::waitFor([&] { return m->grid().has_value(); }, desk_test::kDeskWaitMs));
    EXPECT_EQ(american(), 14);  // 7 hours, each plain and with the volatility bumped
    EXPECT_TRUE(m->badgeText().endsWith(QStringLiteral(" ms · hosted engine"))) << m->badgeText().toStdString();
    EXPECT_TRUE(m->explanation().endsWith(QStringLiteral(
        "European cells use the exact closed forms in this browser; American cells are re-evaluated by the hosted "
        "engine.")));
    EXPECT_TRUE(m->mapShown());
    EXPECT_TRUE(m->error().isEmpty());
}

TEST_F(ExposureHosted, ALateAnswerIsFollowedByTheNewerKey) {
    // The first computation's answers come late; a positioning chosen
    // meanwhile is computed after them, and its grid is the one shown.
    serve([](int n, const Json& b) { return americanAnswer(b, n == 0 ? 300 : 0); });
    auto d = americanChain();
    auto state = stateWith(d);
    state->engine = engine;
    auto* m = new PressureMap(*state, d, QStringLiteral("XYZ"));
    HostedView shown(m);
    ASSERT_TRUE(bq::testing::waitFor([&] { return m->status().has_value(); }));
    m->setPositioning(Positioning::customerLong);
    ASSERT_TRUE(bq::testing::waitFor([&] { return m->grid().has_value(); }, desk_test::kDeskWaitMs));
    ASSERT_TRUE(bq::testing::waitFor([&] { return m->runs() == 2 && !m->status(); }, desk_test::kDeskWaitMs));
    EXPECT_EQ(american(), 28);
    // Under the mirror the puts at 95 are long: gamma at the low spots is positive.
    const auto& gex = m->grid()->front();
    ASSERT_EQ(gex.first, QStringLiteral("gex"));
    EXPECT_GT(gex.second.front().front(), 0);
    EXPECT_LT(gex.second.front().back(), 0);
}

TEST_F(ExposureHosted, AFailingServiceLeavesNotesAndNoLoop) {
    server.route("POST", hosted.fullPath(QStringLiteral("hosted/v1/price/american")),
                 HttpResponse::json(500, R"({"error":"busy"})"));
    auto d = americanChain();
    auto state = stateWith(d);
    state->engine = engine;
    auto* m = new PressureMap(*state, d, QStringLiteral("XYZ"));
    HostedView shownMap(m);
    ASSERT_TRUE(bq::testing::waitFor([&] { return !m->error().isEmpty(); }, desk_test::kDeskWaitMs));
    EXPECT_FALSE(m->status());
    EXPECT_TRUE(m->error().contains(QStringLiteral("500"))) << m->error().toStdString();
    auto* p = new StrikePlot(*state, d, QStringLiteral("XYZ"), nullptr);
    HostedView shownPlot(p);
    ASSERT_TRUE(bq::testing::waitFor([&] { return p->flipAnswers() == 1; }, desk_test::kDeskWaitMs));
    EXPECT_FALSE(p->flip());
    const qsizetype sent = american();
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(american(), sent);  // neither view asks again for the same key
    EXPECT_EQ(m->runs(), 1);
    EXPECT_EQ(p->flipRuns(), 1);
}

TEST_F(ExposureHosted, TheFlipFromTheServiceAndALateOlderOneDropped) {
    // The first flip's first answer is late and would place no flip; the
    // mirror's come at once and place one.
    serve([](int n, const Json& b) { return americanAnswer(b, n == 0 ? 400 : 0, n == 0); });
    auto d = americanChain();
    auto state = stateWith(d);
    state->engine = engine;
    auto* p = new StrikePlot(*state, d, QStringLiteral("XYZ"), nullptr);
    HostedView shown(p);
    ASSERT_TRUE(server.waitForRequests(1, desk_test::kDeskWaitMs));
    p->setPositioning(Positioning::customerLong);
    ASSERT_TRUE(bq::testing::waitFor([&] { return p->flipAnswers() == 2; }, desk_test::kDeskWaitMs));
    EXPECT_EQ(p->flipRuns(), 2);
    ASSERT_TRUE(p->flip());
    EXPECT_GT(*p->flip(), 95);
    EXPECT_LT(*p->flip(), 105);
    EXPECT_EQ(p->positioning(), Positioning::customerLong);
    EXPECT_EQ(p->storedFlipKey(), flipKey(*d, QStringLiteral("XYZ"), std::nullopt, Positioning::customerLong));
}
