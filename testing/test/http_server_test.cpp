/*
 * Exercises the scripted HTTP server over real sockets from two sides. Qt's network client shows
 * what an application would see, while HttpRawClient shows the exact bytes, their arrival and the
 * moment the connection closes, which Qt hides. Most tests register routes, send requests, wait
 * with a bound by running the event loop, and then compare both the answer and the server's own
 * record of requests. The last two tests build their own server, one for small limits and one to
 * destroy it while answers are pending.
 */
#include <bq_testing/http_raw_client.h>
#include <bq_testing/http_server.h>
#include <bq_testing/wait.h>

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include <memory>

namespace bq::testing {
namespace {

using ReplyPtr = std::unique_ptr<QNetworkReply>;

// GoogleTest builds a new fixture for each test, so routes, recorded requests and connection
// numbers start afresh every time.
class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running against a server that does not
        // listen.
        ASSERT_TRUE(server.listen()) << server.errorString().toStdString();
        // Keeps a proxy configured on the machine from taking the requests meant for the local
        // server.
        nam.setProxy(QNetworkProxy::NoProxy);
    }

    // Sends without waiting; the reply makes progress only while the event loop runs. A time-out
    // of 0 sets no limit. The manager is the reply's QObject parent, so the returned pointer must
    // be released before the manager is destroyed, or the reply would be deleted twice.
    ReplyPtr start(const QByteArray& method, const QString& pathAndQuery, const QByteArray& body = {},
                   const HttpHeaders& headers = {}, int transferTimeoutMs = 0) {
        QNetworkRequest request(server.url(pathAndQuery));
        for (const auto& [name, value] : headers.items()) request.setRawHeader(name, value);
        if (transferTimeoutMs > 0) request.setTransferTimeout(transferTimeoutMs);
        return ReplyPtr(nam.sendCustomRequest(request, method, body));
    }

    // Sends and waits for the reply to finish.
    ReplyPtr fetch(const QByteArray& method, const QString& pathAndQuery, const QByteArray& body = {},
                   const HttpHeaders& headers = {}, int transferTimeoutMs = 0) {
        ReplyPtr reply = start(method, pathAndQuery, body, headers, transferTimeoutMs);
        QNetworkReply* r = reply.get();
        // A non-fatal check, because the fatal kind can only be used in functions returning void.
        // After a time-out the unfinished reply is still returned, and the caller's own checks run
        // on it.
        EXPECT_TRUE(waitFor([r] { return r->isFinished(); })) << pathAndQuery.toStdString();
        return reply;
    }

    // Gives 0 when no status line arrived, since the attribute is then an invalid QVariant.
    static int statusOf(QNetworkReply* reply) {
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    // Declared before the manager and so destroyed after it: the client side goes away while the
    // server still exists.
    HttpServer server;
    QNetworkAccessManager nam;
};

TEST_F(HttpServerTest, ScriptedResponseCarriesStatusReasonHeadersAndBody) {
    server.route("GET", "/thing",
                 HttpResponse{.status = 201,
                              .reason = "Made Here",
                              .headers = {{"X-Trace", "abc"}, {"Content-Type", "application/json"}},
                              .body = R"({"a":1})"});
    ReplyPtr reply = fetch("GET", "/thing");
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);
    EXPECT_EQ(statusOf(reply.get()), 201);
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray(), "Made Here");
    EXPECT_EQ(reply->rawHeader("x-trace"), "abc");
    // The server adds the length itself; {"a":1} is 7 bytes.
    EXPECT_EQ(reply->rawHeader("Content-Length"), "7");
    EXPECT_EQ(reply->readAll(), R"({"a":1})");

    // HEAD gets the head of the same answer without its body.
    HttpRawClient raw(server.port());
    // No HEAD route is registered, so the GET route must answer it. The length still announces the
    // 7 bytes of the body, yet the answer ends at the blank line after the head.
    raw.send("HEAD /thing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(raw.waitClosed());
    EXPECT_TRUE(raw.received().startsWith("HTTP/1.1 201 Made Here\r\n"));
    EXPECT_TRUE(raw.received().contains("Content-Length: 7\r\n"));
    EXPECT_TRUE(raw.received().endsWith("\r\n\r\n"));
}

TEST_F(HttpServerTest, RoutesMatchByMethodPathPrefixAndPredicate) {
    server.route("GET", "/a", HttpResponse::text(200, "exact"));
    server.route("POST", "/a", HttpResponse::text(200, "post"));
    // The prefix includes its final slash, which is why plain "/files" falls through to 404 below.
    server.routePrefix("GET", "/files/", HttpResponse::text(200, "prefix"));
    server.route("*", "/any", HttpResponse::text(200, "any"));
    // The predicate looks at a header alone, so the request matches whatever its method and path;
    // the handler reports the method to show that it received the same request.
    server.routeIf([](const HttpRequest& r) { return r.header("X-Amz-Target") == "Svc.Op"; },
                   [](const HttpRequest& r) { return HttpResponse::json(200, "target " + r.method); });
    struct Case {
        QByteArray method;
        QString path;
        HttpHeaders headers;
        int status;
        QByteArray body;
    };
    const Case cases[] = {
        {"GET", "/a", {}, 200, "exact"},
        {"GET", "/a?x=1", {}, 200, "exact"},  // the query is not part of the path
        {"GET", "/%61", {}, 200, "exact"},    // matched on the decoded path
        {"GET", "/a/b", {}, 404, "Not found\n"},
        {"GET", "/A", {}, 404, "Not found\n"},
        {"POST", "/a", {}, 200, "post"},
        {"PUT", "/a", {}, 404, "Not found\n"},
        {"GET", "/files/x/y.csv", {}, 200, "prefix"},
        {"GET", "/files", {}, 404, "Not found\n"},
        {"DELETE", "/any", {}, 200, "any"},
        {"POST", "/", {{"x-amz-target", "Svc.Op"}}, 200, "target POST"},
        {"POST", "/", {{"X-Amz-Target", "Svc.Other"}}, 404, "Not found\n"},
    };
    for (const Case& c : cases) {
        ReplyPtr reply = fetch(c.method, c.path, {}, c.headers);
        EXPECT_EQ(statusOf(reply.get()), c.status) << c.method.constData() << ' ' << c.path.toStdString();
        EXPECT_EQ(reply->readAll(), c.body) << c.method.constData() << ' ' << c.path.toStdString();
    }
}

TEST_F(HttpServerTest, NewestRouteWinsLimitedRoutesRetireAndFallbackApplies) {
    const int old = server.route("GET", "/r", HttpResponse::text(200, "old"));
    server.routeTimes("GET", "/r", 2, HttpResponse::text(503, "busy"));
    QList<QByteArray> bodies;
    // The limited route is newer and wins twice, then retires, and the third request reaches the
    // older one.
    for (int i = 0; i < 3; ++i) bodies.append(fetch("GET", "/r")->readAll());
    EXPECT_EQ(bodies, (QList<QByteArray>{"busy", "busy", "old"}));

    // A route is removed by the number returned at registration, and only once. With both routes
    // gone, the built-in 404 applies until a fallback is set.
    EXPECT_TRUE(server.removeRoute(old));
    EXPECT_FALSE(server.removeRoute(old));
    EXPECT_EQ(statusOf(fetch("GET", "/r").get()), 404);

    server.setFallback([](const HttpRequest& r) { return HttpResponse::text(418, "no " + r.rawPath); });
    ReplyPtr reply = fetch("GET", "/r");
    EXPECT_EQ(statusOf(reply.get()), 418);
    EXPECT_EQ(reply->readAll(), "no /r");
}

TEST_F(HttpServerTest, HandlerReceivesTheParsedRequestAndItIsRecorded) {
    HttpRequest seen;
    // Routes are registered with the decoded path, so "/p q" matches a request for "/p%20q".
    server.route("POST", "/p q", [&](const HttpRequest& r) {
        seen = r;
        // A handler may change the routes while it runs.
        server.route("GET", "/later", HttpResponse::text(200, "added"));
        return HttpResponse::json(200, "{\"echo\":\"" + r.body + "\"}");
    });
    ReplyPtr reply = fetch("POST", "/p%20q?name=J%C3%BCrg+en&flag", "hello",
                           {{"Content-Type", "application/x-amz-json-1.1"}, {"X-Amz-Target", "Svc.Op"}});
    EXPECT_EQ(reply->readAll(), R"({"echo":"hello"})");
    EXPECT_EQ(reply->header(QNetworkRequest::ContentTypeHeader).toString(), "application/json");
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/p q");
    EXPECT_EQ(seen.rawPath, "/p%20q");
    EXPECT_EQ(seen.queryValue("name"), QString::fromUtf8("J\xc3\xbcrg en"));
    // An item without an equals sign counts as present, although its value is empty.
    EXPECT_TRUE(seen.hasQueryItem("flag"));
    EXPECT_EQ(seen.header("x-amz-target"), "Svc.Op");
    EXPECT_EQ(seen.header("CONTENT-TYPE"), "application/x-amz-json-1.1");
    EXPECT_EQ(seen.body, "hello");
    EXPECT_EQ(seen.version, "HTTP/1.1");

    ASSERT_EQ(server.requestCount(), 1);
    // Sequence numbers start at 0 and connection numbers at 1. The record keeps the whole request,
    // body included, after the answer has gone out.
    const HttpRequest recorded = server.request(0);
    EXPECT_EQ(recorded.body, "hello");
    EXPECT_EQ(recorded.sequence, 0);
    EXPECT_EQ(recorded.connectionId, 1);
    EXPECT_TRUE(recorded.receivedAt.isValid());
    EXPECT_EQ(recorded.receivedAt.timeSpec(), Qt::UTC);
    // Proves that the route added from inside the running handler took effect.
    EXPECT_EQ(fetch("GET", "/later")->readAll(), "added");
}

TEST_F(HttpServerTest, RecordWaitsForRequestsWithABound) {
    server.routePrefix("GET", "/n/", HttpResponse::text(200, "ok"));
    std::vector<ReplyPtr> replies;
    // The requests are started together without waiting, and Qt may spread them over several
    // connections, so their order of arrival is not fixed; hence the sort before the paths are
    // compared.
    for (int i = 0; i < 3; ++i) replies.push_back(start("GET", QStringLiteral("/n/%1").arg(i)));
    ASSERT_TRUE(server.waitForRequests(3));
    // No fourth request is coming, so this must give up after 50 ms and return false instead of
    // hanging.
    EXPECT_FALSE(server.waitForRequests(4, 50));
    EXPECT_EQ(server.requestsTo("/n/1").size(), 1);
    QStringList paths;
    for (const HttpRequest& r : server.requests()) paths.append(r.path);
    paths.sort();
    EXPECT_EQ(paths, (QStringList{"/n/0", "/n/1", "/n/2"}));
    // The record is in order of arrival: the sequence equals the index, and the time stamps never
    // go backwards, though two may be equal.
    for (qsizetype i = 1; i < server.requestCount(); ++i) {
        EXPECT_EQ(server.request(i).sequence, i);
        EXPECT_GE(server.request(i).receivedMs, server.request(i - 1).receivedMs);
    }
    EXPECT_EQ(server.lastRequest().sequence, 2);
    // An index outside the record gives an empty request, so a test can probe without checking the
    // count first.
    EXPECT_TRUE(server.request(7).method.isEmpty());
    EXPECT_TRUE(server.request(-1).method.isEmpty());
    // No stream was opened; a negative index is no stream, at once.
    EXPECT_EQ(server.waitForStream(-1, 50), nullptr);
    EXPECT_EQ(server.waitForStream(0, 50), nullptr);
    server.clearRequests();
    EXPECT_EQ(server.requestCount(), 0);
    // The requests had been received, but their answers may still be on the way; this lets every
    // reply finish before it is released.
    for (auto& reply : replies) EXPECT_TRUE(waitFor([r = reply.get()] { return r->isFinished(); }));
}

TEST_F(HttpServerTest, DelayedAnswerRunsIntoTheClientTimeout) {
    // The 10 s delay is longer than the 5 s that fetch() waits, so the reply can finish in time
    // only through the client's own 100 ms limit.
    server.route("GET", "/slow", HttpResponse::text(200, "late").withDelay(10'000));
    server.route("GET", "/soon", HttpResponse::text(200, "soon").withDelay(20));
    ReplyPtr slow = fetch("GET", "/slow", {}, {}, 100);
    // Qt reports its transfer time-out as a cancelled operation.
    EXPECT_EQ(slow->error(), QNetworkReply::OperationCanceledError);
    // No status at all: the client gave up before any part of the head arrived.
    EXPECT_EQ(slow->attribute(QNetworkRequest::HttpStatusCodeAttribute), QVariant());
    EXPECT_EQ(server.requestsTo("/slow").size(), 1);

    // A short delay within the client's limit is answered, and the server
    // goes on serving after the client gave up on the slow one.
    ReplyPtr soon = fetch("GET", "/soon", {}, {}, 5000);
    EXPECT_EQ(soon->error(), QNetworkReply::NoError);
    EXPECT_EQ(soon->readAll(), "soon");
}

TEST_F(HttpServerTest, CloseMidBodyCutsTheAnnouncedBody) {
    // The head announces 10 bytes, but the connection closes after 4.
    server.route("GET", "/cut", HttpResponse::text(200, "0123456789").withCloseAfterBodyBytes(4));
    ReplyPtr reply = fetch("GET", "/cut");
    // Qt's client usually reports the cut as RemoteHostClosedError but now and
    // then finishes without an error; either way it never gets the whole body.
    EXPECT_TRUE(reply->error() == QNetworkReply::RemoteHostClosedError || reply->readAll() != "0123456789")
        << reply->error();

    HttpRawClient raw(server.port());
    raw.send("GET /cut HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(raw.waitClosed());
    // The raw view settles what Qt leaves open: the announced length is 10, the body received is
    // "0123", and the response is marked incomplete.
    const QList<HttpRawResponse> rs = parseHttpResponses(raw.received());
    ASSERT_EQ(rs.size(), 1);
    EXPECT_EQ(rs[0].headers.value("Content-Length"), "10");
    EXPECT_EQ(rs[0].body, "0123");
    EXPECT_FALSE(rs[0].complete);
}

TEST_F(HttpServerTest, CloseWithoutAnswerSendsNothing) {
    server.route("GET", "/drop", HttpResponse::dropConnection());
    HttpRawClient raw(server.port());
    raw.send("GET /drop HTTP/1.1\r\nHost: x\r\n\r\n");
    // The close must come from the server, because the request did not ask for it.
    ASSERT_TRUE(raw.waitClosed());
    EXPECT_TRUE(raw.received().isEmpty());

    // Qt resends a request whose connection closed before any answer (up to
    // twice), so the route sees the request more than once.
    server.clearRequests();
    ReplyPtr reply = fetch("GET", "/drop");
    EXPECT_EQ(reply->error(), QNetworkReply::RemoteHostClosedError);
    EXPECT_GE(server.requestCount(), 1);
}

TEST_F(HttpServerTest, ChunkedAnswerIsFramedInChunks) {
    // Ten bytes in chunks of 4 make sizes 4, 4 and 2, followed by the zero chunk that ends the
    // body.
    server.route("GET", "/chunks", HttpResponse::text(200, "abcdefghij").withChunked(4));
    server.route("GET", "/one", HttpResponse::text(200, "whole").withChunked());
    EXPECT_EQ(fetch("GET", "/chunks")->readAll(), "abcdefghij");
    EXPECT_EQ(fetch("GET", "/one")->readAll(), "whole");

    HttpRawClient raw(server.port());
    raw.send("GET /chunks HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(raw.waitClosed());
    const QByteArray& bytes = raw.received();
    EXPECT_TRUE(bytes.contains("\r\nTransfer-Encoding: chunked\r\n"));
    // A length must not accompany chunked framing; the chunks alone mark where the body ends.
    EXPECT_FALSE(bytes.contains("Content-Length"));
    EXPECT_TRUE(bytes.endsWith("\r\n\r\n4\r\nabcd\r\n4\r\nefgh\r\n2\r\nij\r\n0\r\n\r\n"));
}

TEST_F(HttpServerTest, DripSendsTheBodyInTimedPieces) {
    // Twelve bytes in pieces of 3, one every 15 ms.
    server.route("GET", "/drip", HttpResponse::text(200, "abcdefghijkl").withDrip(3, 15));
    EXPECT_EQ(fetch("GET", "/drip")->readAll(), "abcdefghijkl");

    HttpRawClient raw(server.port());
    raw.send("GET /drip HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(raw.waitForText("jkl"));
    // The head goes at once; the body comes in four pieces, one per interval.
    ASSERT_GE(raw.arrivals().size(), 2);
    // TCP may deliver the head alone or joined with the first piece, so both are accepted; the
    // second piece must not have come with them, or the body was not spread over time.
    EXPECT_TRUE(raw.arrivals().first().endsWith("\r\n\r\n") || raw.arrivals().first().endsWith("abc"));
    EXPECT_FALSE(raw.arrivals().first().contains("def"));
    const QList<HttpRawResponse> rs = parseHttpResponses(raw.received());
    ASSERT_EQ(rs.size(), 1);
    EXPECT_EQ(rs[0].body, "abcdefghijkl");
    EXPECT_FALSE(raw.isClosed());  // the connection stays for the next request
}

TEST_F(HttpServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
    server.routePrefix("GET", "/k", HttpResponse::text(200, "k"));
    // Each reply is finished before the next request starts, so Qt can reuse the connection, and
    // all three count as one.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fetch("GET", "/k")->readAll(), "k");
    EXPECT_EQ(server.connectionCount(), 1);
    for (const HttpRequest& r : server.requests()) EXPECT_EQ(r.connectionId, 1);

    HttpRawClient raw(server.port());
    raw.send("GET /k1 HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(raw.waitForBytes(1));
    // Waits for the complete first response, so the second request is a true reuse of an idle
    // connection and not a pipelined one.
    ASSERT_TRUE(raw.waitForResponses(1));
    raw.send("GET /k2 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(raw.waitClosed());
    const QList<HttpRawResponse> rs = parseHttpResponses(raw.received());
    ASSERT_EQ(rs.size(), 2);
    // An answer that leaves the connection open carries no Connection header; only the closing one
    // says so.
    EXPECT_FALSE(rs[0].headers.contains("Connection"));
    EXPECT_EQ(rs[1].headers.value("Connection"), "close");
    // Qt's connection was number 1, so the raw client is number 2, and both of its requests carry
    // that number.
    EXPECT_EQ(server.lastRequest().connectionId, 2);
    EXPECT_EQ(server.request(server.requestCount() - 2).connectionId, 2);

    // HTTP/1.0 closes unless asked to keep the connection.
    HttpRawClient old(server.port());
    old.send("GET /k HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(old.waitClosed());
    // value(0) gives a default response if none was parsed, so the check fails instead of indexing
    // an empty list.
    EXPECT_EQ(parseHttpResponses(old.received()).value(0).status, 200);
}

TEST_F(HttpServerTest, PipelinedRequestsAreAnsweredInOrder) {
    // The first answer is held back 50 ms while the second is ready at once; answering out of turn
    // would put "fast" first.
    server.route("GET", "/slow", HttpResponse::text(200, "slow").withDelay(50));
    server.route("GET", "/fast", HttpResponse::text(200, "fast"));
    server.route("POST", "/echo", [](const HttpRequest& r) { return HttpResponse::text(200, "echo " + r.body); });
    HttpRawClient raw(server.port());
    raw.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"
             "GET /fast HTTP/1.1\r\nHost: x\r\n\r\n"
             "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
             "GET /missing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
             "GET /fast HTTP/1.1\r\nHost: x\r\n\r\n");  // after "close": never answered
    ASSERT_TRUE(raw.waitClosed());
    const QList<HttpRawResponse> rs = parseHttpResponses(raw.received());
    // Five requests were sent and four answered. The unmatched path still gets its 404 in turn,
    // and its "close" ends the exchange before the fifth.
    ASSERT_EQ(rs.size(), 4);
    EXPECT_EQ(rs[0].body, "slow");
    EXPECT_EQ(rs[1].body, "fast");
    EXPECT_EQ(rs[2].body, "echo abc");
    EXPECT_EQ(rs[3].status, 404);
    // Only a lower bound, so it stays open whether the request after the close is recorded.
    ASSERT_GE(server.requestCount(), 4);
    EXPECT_EQ(server.request(0).path, "/slow");
    EXPECT_EQ(server.request(2).body, "abc");
}

TEST_F(HttpServerTest, ChunkedRequestBodyIsDecoded) {
    server.route("POST", "/up", [](const HttpRequest& r) { return HttpResponse::text(200, r.body); });
    HttpRawClient raw(server.port());
    // The first chunk is split after "hel" and finished by the next send, so the decoder has to
    // carry a partial chunk over. Sizes 5 and 6 give "hello world"; the extension and the trailer
    // are dropped.
    raw.send("POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5;name=v\r\nhel");
    raw.send("lo\r\n");
    raw.send("6\r\n world\r\n0\r\nX-Sum: 1\r\n\r\n");
    ASSERT_TRUE(raw.waitForResponses(1));
    EXPECT_EQ(parseHttpResponses(raw.received()).value(0).body, "hello world");
    EXPECT_TRUE(server.lastRequest().chunkedBody);
}

// Needs its own server because the limits are given at construction.
TEST(HttpServerLimits, OversizeAndMalformedRequestsAreRefusedAndClosed) {
    HttpServer server(HttpLimits{.maxHeaderBytes = 1024, .maxBodyBytes = 64});
    ASSERT_TRUE(server.listen());
    // The catch-all route would answer 200, so any other status shows that the request was refused
    // before routing. The empty method also lets the POST at the limit through.
    server.routePrefix("", "/", HttpResponse::text(200, "ok"));
    struct Case {
        const char* name;
        QByteArray wire;
        int status;
    };
    // The limit is exact: 64 bytes pass and 65 do not. In the chunked case, 40 in hexadecimal is
    // already 64 bytes, and one more byte tips it over. The accepted case asks for "close" itself,
    // since a served connection would otherwise stay open and the wait for the close would fail.
    const Case cases[] = {
        {"long header", "GET / HTTP/1.1\r\nX-Big: " + QByteArray(2000, 'a') + "\r\n\r\n", 431},
        {"long body", "POST / HTTP/1.1\r\nContent-Length: 65\r\n\r\n", 413},
        {"long chunked body",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n" + QByteArray(64, 'b') + "\r\n1\r\nc\r\n0\r\n\r\n",
         413},
        {"bad request line", "NOT HTTP\r\n\r\n", 400},
        {"length and chunked", "POST / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"body at the limit", "POST / HTTP/1.1\r\nConnection: close\r\nContent-Length: 64\r\n\r\n" + QByteArray(64, 'd'),
         200},
    };
    for (const Case& c : cases) {
        // Clearing first makes the request count below apply to this case alone.
        server.clearRequests();
        HttpRawClient raw(server.port());
        raw.send(c.wire);
        ASSERT_TRUE(raw.waitClosed()) << c.name;
        const QList<HttpRawResponse> rs = parseHttpResponses(raw.received());
        ASSERT_EQ(rs.size(), 1) << c.name;
        EXPECT_EQ(rs[0].status, c.status) << c.name;
        // A refused request never enters the record.
        EXPECT_EQ(server.requestCount(), c.status == 200 ? 1 : 0) << c.name;
        if (c.status != 200) {
            EXPECT_EQ(rs[0].headers.value("Connection"), "close") << c.name;
        }
    }
}

TEST(HttpServerLifetime, GoingAwayWithWorkPendingFailsTheClientCleanly) {
    // Held by pointer so that the server can be destroyed in the middle of the test while the
    // clients live on.
    auto server = std::make_unique<HttpServer>();
    ASSERT_TRUE(server->listen());
    server->route("GET", "/slow", HttpResponse::text(200, "late").withDelay(10'000));
    // One byte every 5 ms makes 1000 bytes last about 5 s, so the drip is still running when the
    // server goes.
    server->route("GET", "/drip", HttpResponse::text(200, QByteArray(1000, 'd')).withDrip(1, 5));
    server->routeEventStream("GET", "/events");
    QNetworkAccessManager nam;
    nam.setProxy(QNetworkProxy::NoProxy);
    std::vector<ReplyPtr> replies;
    for (const char* path : {"/slow", "/drip", "/events"})
        replies.emplace_back(nam.get(QNetworkRequest(server->url(path))));
    // All three requests must have reached the server, or destroying it would test nothing but
    // refused connections.
    ASSERT_TRUE(server->waitForRequests(3));
    SseStream* stream = server->waitForStream();
    ASSERT_NE(stream, nullptr);
    bool streamClosed = false;
    QObject::connect(stream, &SseStream::closed, [&] { streamClosed = true; });
    QNetworkReply* drip = replies[1].get();
    // Waits until part of the body has arrived, so that the cut falls inside a response that has
    // already begun.
    ASSERT_TRUE(waitFor([drip] { return drip->bytesAvailable() >= 2; }));
    EXPECT_TRUE(server->isListening());
    server.reset();
    // Checked before the event loop runs again, so the signal has to be emitted during the
    // destruction itself.
    EXPECT_TRUE(streamClosed);
    // Every client must see its connection end; even the answer delayed by 10 s must not leave its
    // reply hanging.
    for (auto& reply : replies) ASSERT_TRUE(waitFor([r = reply.get()] { return r->isFinished(); }));
    // The drip had sent part of its body, so the cut is an error; the stream's
    // body simply ends at the close.
    EXPECT_EQ(replies[1]->error(), QNetworkReply::RemoteHostClosedError);
}

}  // namespace
}  // namespace bq::testing
