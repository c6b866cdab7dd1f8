/*
 * Exercises server-sent event streams from the bytes of one event up to what a client receives. A
 * table checks the formatting alone, then a Qt network client reads a stream in both framings, and
 * raw TCP clients check exact bytes, disconnection and a handler's choice of answer. The
 * end-to-end tests listen and register a route before sending the request, then wait for the
 * stream or its bytes before checking them. Those waits matter because network data arrives
 * asynchronously.
 */
#include <bq_testing/http_raw_client.h>
#include <bq_testing/http_server.h>
#include <bq_testing/sse_stream.h>
#include <bq_testing/wait.h>

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include <memory>

namespace bq::testing {
namespace {

TEST(SseStreamFormat, Cases) {
    struct Case {
        const char* name;
        SseEvent event;
        QByteArray ending;
        QByteArray wire;
    };
    // Fields come out as id, event, retry, data, whatever is set. Data is split at LF, CR LF and a
    // lone CR, so "a\nb\r\nc\rd" gives four data lines, and a trailing newline gives an empty last
    // one. An unset id is left out, but an empty one is written. The chosen ending closes each
    // line and, once more, the event.
    const Case cases[] = {
        {"data", {.data = "hello"}, "\n", "data: hello\n\n"},
        {"empty data", {.data = ""}, "\n", "data: \n\n"},
        {"lines", {.data = "a\nb\r\nc\rd"}, "\n", "data: a\ndata: b\ndata: c\ndata: d\n\n"},
        {"trailing newline", {.data = "a\n"}, "\n", "data: a\ndata: \n\n"},
        {"all fields", {.data = "{}", .event = "quote", .id = "42", .retryMs = 1500}, "\n",
         "id: 42\nevent: quote\nretry: 1500\ndata: {}\n\n"},
        {"empty id", {.data = "x", .id = ""}, "\n", "id: \ndata: x\n\n"},
        {"crlf", {.data = "a\nb", .event = "e"}, "\r\n", "event: e\r\ndata: a\r\ndata: b\r\n\r\n"},
        {"cr", {.data = "a", .id = "1"}, "\r", "id: 1\rdata: a\r\r"},
    };
    for (const Case& c : cases) EXPECT_EQ(SseStream::format(c.event, c.ending), c.wire) << c.name;
    // A comment ends with one line ending and no blank line, so it does not complete an event.
    EXPECT_EQ(SseStream::formatComment(""), ":\n");
    EXPECT_EQ(SseStream::formatComment("keep\nalive", "\r\n"), ": keep\r\n: alive\r\n");
}

// The parameter picks the framing: true for chunked transfer, false for a body that ends with the
// connection.
class SseServerTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listen());
        // Keeps a proxy configured on the machine from coming between the client and the local
        // server.
        nam.setProxy(QNetworkProxy::NoProxy);
    }
    HttpServer server;
    QNetworkAccessManager nam;
};

TEST_P(SseServerTest, EventsArriveInOrderAndCloseEndsTheReply) {
    const bool chunked = GetParam();
    server.routeEventStream("GET", "/events", chunked);
    QNetworkRequest request(server.url("/events?since=7"));
    request.setRawHeader("Accept", "text/event-stream");
    std::unique_ptr<QNetworkReply> reply(nam.get(request));
    QByteArray got;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, [&] { got += reply->readAll(); });

    SseStream* stream = server.waitForStream();
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(stream->isOpen());
    EXPECT_EQ(stream->request().queryValue("since"), "7");
    EXPECT_EQ(stream->request().header("accept"), "text/event-stream");
    // No event has been sent yet, so this shows that the response head goes out as soon as the
    // stream opens.
    ASSERT_TRUE(waitFor([&] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200; }));
    EXPECT_EQ(reply->rawHeader("Content-Type"), "text/event-stream");
    EXPECT_EQ(reply->rawHeader("Cache-Control"), "no-cache");

    // Collects the payload alone. The network client removes chunk framing before readAll(), so
    // the same bytes are expected in both modes.
    QByteArray expected;
    EXPECT_TRUE(stream->sendComment("hello"));
    expected += ": hello\n";
    EXPECT_TRUE(stream->sendRetry(2500));
    expected += "retry: 2500\n\n";
    for (int i = 1; i <= 3; ++i) {
        const SseEvent event{.data = "line " + QByteArray::number(i) + "\nsecond", .event = "tick",
                             .id = QByteArray::number(i)};
        EXPECT_TRUE(stream->send(event));
        expected += SseStream::format(event);
        // Each event is on the wire before the next is pushed.
        ASSERT_TRUE(waitFor([&] { return got == expected; })) << i;
    }
    // The count covers the payload without chunk sizes, or it would differ between the two
    // framings.
    EXPECT_EQ(stream->bytesSent(), expected.size());
    EXPECT_FALSE(reply->isFinished());

    bool closedSignal = false;
    // Connected before close(), because the signal is emitted during that call and checked right
    // after it without a wait.
    QObject::connect(stream, &SseStream::closed, [&] { closedSignal = true; });
    stream->close();
    EXPECT_TRUE(closedSignal);
    EXPECT_FALSE(stream->isOpen());
    EXPECT_FALSE(stream->send({.data = "late"}));
    ASSERT_TRUE(waitFor([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);
    got += reply->readAll();
    // Also proves that the refused "late" event left no bytes on the wire.
    EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(Framing, SseServerTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Chunked" : "UntilClose"; });

TEST(SseStreamRaw, BytesSplitAtAnyPointArriveAsWritten) {
    HttpServer server;
    ASSERT_TRUE(server.listen());
    server.routeEventStream("GET", "/events");
    HttpRawClient raw(server.port());
    raw.send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
    SseStream* stream = server.waitForStream();
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(raw.waitForText("\r\n\r\n"));
    // Nothing has been pushed yet, so the bytes so far are the head alone, and its size is the
    // baseline for the counts below.
    const QByteArray head = raw.received();
    EXPECT_TRUE(head.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(head.contains("\r\nContent-Type: text/event-stream\r\n"));
    EXPECT_FALSE(head.contains("Content-Length"));

    // A CR LF frame cut between its CR and LF, and inside a field name.
    const QByteArray frame = SseStream::format({.data = "x", .event = "quote", .id = "9"}, "\r\n");
    // The frame starts with "id: 9\r\n", so its first CR is at index 5. The pieces are "id: 9\r",
    // then "\neve", then the rest from "nt: quote".
    const QList<QByteArray> pieces{frame.first(frame.indexOf('\r') + 1), frame.sliced(frame.indexOf('\r') + 1, 4),
                                   frame.sliced(frame.indexOf('\r') + 5)};
    ASSERT_TRUE(pieces[0].endsWith('\r'));
    ASSERT_TRUE(pieces[1].startsWith('\n'));
    qsizetype expected = head.size();
    for (const QByteArray& piece : pieces) {
        EXPECT_TRUE(stream->writeRaw(piece));
        expected += piece.size();
        // Each piece must arrive before the next is written; otherwise TCP could join two writes
        // into one read and the last arrival would not equal the piece.
        ASSERT_TRUE(raw.waitForBytes(expected));
        EXPECT_EQ(raw.received().size(), expected);  // nothing more, nothing held back
        EXPECT_EQ(raw.arrivals().last(), piece);
    }
    EXPECT_EQ(raw.received().sliced(head.size()), frame);
    stream->close();
    EXPECT_TRUE(raw.waitClosed());
}

TEST(SseStreamRaw, ClientGoingAwayClosesTheStream) {
    HttpServer server;
    ASSERT_TRUE(server.listen());
    server.routeEventStream("GET", "/events", true);
    auto raw = std::make_unique<HttpRawClient>(server.port());
    raw->send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
    SseStream* stream = server.waitForStream();
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(raw->waitForText("\r\n\r\n"));
    EXPECT_TRUE(stream->send({.data = "one"}));
    // Waits for the CR LF that ends the chunk, so that the exact check below sees all of it.
    ASSERT_TRUE(raw->waitForText("data: one\n\n\r\n"));
    // The size line is hexadecimal: "data: one" has 9 bytes and the two newlines make 11, which is
    // b.
    EXPECT_TRUE(raw->received().endsWith("\r\n\r\nb\r\ndata: one\n\n\r\n"));  // one chunk per write

    bool closedSignal = false;
    QObject::connect(stream, &SseStream::closed, [&] { closedSignal = true; });
    raw.reset();
    // The server learns of the disconnect only through its socket, so the signal comes some time
    // after the reset.
    ASSERT_TRUE(waitFor([&] { return closedSignal; }));
    EXPECT_FALSE(stream->isOpen());
    EXPECT_FALSE(stream->sendComment());
    EXPECT_EQ(server.openConnectionCount(), 0);
    // Closed streams stay in the list, which is why the stream pointer can still be used above.
    EXPECT_EQ(server.streams().size(), 1);  // kept for inspection
}

TEST(SseStreamRaw, AHandlerDecidesBetweenAnAnswerAndAStream) {
    HttpServer server;
    ASSERT_TRUE(server.listen());
    // One route gives either a plain response or one from serverEvents(), which opens a stream
    // with its body as the first bytes.
    server.route("GET", "/desk", [](const HttpRequest& r) {
        if (r.header("Authorization") != "Bearer t") return HttpResponse::json(401, R"({"error":"no"})");
        HttpResponse stream = HttpResponse::serverEvents();
        stream.body = SseStream::format({.data = "hello", .event = "ready"});
        return stream;
    });
    HttpRawClient denied(server.port());
    // Asking for the connection to close lets waitClosed() mark the end of the answer.
    denied.send("GET /desk HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(denied.waitClosed());
    EXPECT_EQ(parseHttpResponses(denied.received()).value(0).status, 401);
    EXPECT_TRUE(server.streams().isEmpty());

    HttpRawClient allowed(server.port());
    allowed.send("GET /desk HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer t\r\n\r\n");
    ASSERT_TRUE(allowed.waitForText("data: hello\n\n"));
    // The text has arrived, so the stream exists by now; the refused request added none, hence
    // exactly one.
    ASSERT_EQ(server.streams().size(), 1);
    EXPECT_TRUE(server.streams().first()->isOpen());
}

}  // namespace
}  // namespace bq::testing
