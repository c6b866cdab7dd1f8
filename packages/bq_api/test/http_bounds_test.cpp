// The bounds of one HTTP exchange against the loopback server: the whole
// answer's deadline, the size cap, and bodies cut before their end.
#include <bq_api/http.h>
#include <bq_testing/http_server.h>
#include <bq_testing/run_task.h>

#include <gtest/gtest.h>

#include <QNetworkAccessManager>

using bq::testing::HttpResponse;
using bq::testing::HttpServer;
using bq::testing::run;
using bq_api::HttpLimits;
using bq_api::HttpResult;

namespace {

class HttpBounds : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listen()); }
    HttpResult get(const QString& path, HttpLimits limits) {
        QNetworkRequest request(server.url(path));
        return run(bq_api::sendHttp(manager, request, "GET", std::nullopt, limits));
    }
    HttpServer server;
    QNetworkAccessManager manager;
};

TEST_F(HttpBounds, ATricklingBodyEndsAtTheTotalDeadline) {
    // One byte every 20 ms never pauses long enough for the inactivity limit.
    server.route("GET", "/drip", HttpResponse::text(200, QByteArray(400, 'x')).withDrip(1, 20));
    const HttpLimits limits{.deadlineMs = 2000, .inactivityMs = 2000, .totalMs = 300};
    const HttpResult r = get("/drip", limits);
    EXPECT_EQ(r.failure, HttpResult::Failure::TimedOut);
    EXPECT_TRUE(r.totalTimedOut);
    EXPECT_FALSE(r.connectTimedOut);
    EXPECT_TRUE(r.body.isEmpty());
    // Within the deadline the same answer is whole.
    server.route("GET", "/quick", HttpResponse::text(200, QByteArray(5, 'x')).withDrip(1, 5));
    const HttpResult ok = get("/quick", limits);
    EXPECT_TRUE(ok.ok());
    EXPECT_EQ(ok.body, QByteArray(5, 'x'));
}

TEST_F(HttpBounds, ABodyBeyondTheCapIsRefused) {
    const QByteArray big(3 << 20, 'y');
    server.route("GET", "/announced", HttpResponse::text(200, big));
    server.route("GET", "/chunked", HttpResponse::text(200, big).withChunked(64 * 1024));
    const HttpLimits limits{.deadlineMs = 5000, .inactivityMs = 5000, .maxBytes = 1 << 20};
    for (const char* path : {"/announced", "/chunked"}) {
        SCOPED_TRACE(path);
        const HttpResult r = get(QString::fromLatin1(path), limits);
        EXPECT_EQ(r.failure, HttpResult::Failure::Transport);
        EXPECT_TRUE(r.tooLarge);
        EXPECT_EQ(r.errorCode, QStringLiteral("TooLarge"));
        EXPECT_TRUE(r.body.isEmpty());
    }
    // At the cap exactly, the body is read.
    server.route("GET", "/fits", HttpResponse::text(200, QByteArray(1 << 20, 'z')).withChunked(64 * 1024));
    const HttpResult fits = get("/fits", limits);
    ASSERT_TRUE(fits.ok());
    EXPECT_EQ(fits.body.size(), 1 << 20);
}

// Qt 6.4 ends some of these replies without an error. A body shorter than
// its Content-Length fails every run; chunks that stop early (mid-chunk, or
// without the last chunk) fail as a cut whenever Qt reports the closed
// connection, and otherwise arrive shorter than sent: only their content
// can tell then (a JSON answer that does not decode fails in its client).
TEST_F(HttpBounds, ABodyCutBeforeItsEndIsNeverAnAnswer) {
    const QByteArray body(200000, 'c');
    server.route("GET", "/length", HttpResponse::text(200, body).withCloseAfterBodyBytes(120000));
    // Ten whole chunks ("1000\r\n", 4096 bytes, "\r\n") and no last chunk.
    server.route("GET", "/boundary", HttpResponse::text(200, body).withChunked(4096).withCloseAfterBodyBytes(10 * 4104));
    server.route("GET", "/chunks", HttpResponse::text(200, body).withChunked(4096).withCloseAfterBodyBytes(120000));
    const HttpLimits limits{.deadlineMs = 5000, .inactivityMs = 5000};
    for (const char* path : {"/length", "/boundary", "/chunks"}) {
        const bool announced = QByteArray(path) == "/length";
        for (int run = 0; run < 6; ++run) {
            SCOPED_TRACE(std::string(path) + " run " + std::to_string(run));
            QNetworkAccessManager fresh;
            QNetworkRequest request(server.url(QString::fromLatin1(path)));
            const HttpResult r = bq::testing::run(bq_api::sendHttp(fresh, request, "GET", std::nullopt, limits));
            if (announced || !r.ok()) {
                EXPECT_EQ(r.failure, HttpResult::Failure::Transport);
                EXPECT_TRUE(r.cutShort) << r.errorCode.toStdString();
                EXPECT_TRUE(r.body.isEmpty());
            } else {
                EXPECT_LT(r.body.size(), body.size());
            }
        }
    }
    server.route("GET", "/whole", HttpResponse::text(200, body).withChunked(4096));
    EXPECT_EQ(get("/whole", limits).body, body);
}

}  // namespace

namespace {

// A caller's stop ends an exchange that waits on a trickling body, as a
// failure of its own kind (not a time-out), and an exchange started after it
// at once, without a request.
TEST_F(HttpBounds, AStopEndsAnExchangeThatWaits) {
    server.route("GET", "/drip", HttpResponse::text(200, QByteArray(4000, 'x')).withDrip(1, 20));
    const HttpLimits limits{.deadlineMs = 60000, .inactivityMs = 60000, .totalMs = 60000};
    auto stop = std::make_shared<bq_api::HttpCancel>();
    QNetworkRequest request(server.url(QStringLiteral("/drip")));
    auto exchange = bq::testing::start(bq_api::sendHttp(manager, request, "GET", std::nullopt, limits, stop));
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_TRUE(bq::testing::waitFor([&] { return server.openConnectionCount() == 1; }));
    EXPECT_FALSE(exchange.done());
    stop->cancel();
    const HttpResult r = exchange.finish(2000);
    EXPECT_EQ(r.failure, HttpResult::Failure::Transport);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.errorCode, QStringLiteral("Cancelled"));
    EXPECT_TRUE(r.body.isEmpty());
    EXPECT_TRUE(bq::testing::waitFor([&] { return server.openConnectionCount() == 0; }));
    // Stopped already: the next exchange with it ends before a request goes out.
    const qsizetype before = server.requestCount();
    const HttpResult again = run(bq_api::sendHttp(manager, request, "GET", std::nullopt, limits, stop));
    EXPECT_TRUE(again.cancelled);
    EXPECT_EQ(server.requestCount(), before);
    // Without a stop, or with one never used, the same answer is whole.
    server.route("GET", "/quick", HttpResponse::text(200, QByteArray(5, 'x')));
    const HttpResult ok = run(bq_api::sendHttp(manager, QNetworkRequest(server.url(QStringLiteral("/quick"))), "GET",
                                               std::nullopt, limits, std::make_shared<bq_api::HttpCancel>()));
    EXPECT_TRUE(ok.ok());
    EXPECT_FALSE(ok.cancelled);
}

}  // namespace
