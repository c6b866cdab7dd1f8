// The desk's event-stream reader: line ends, chunk splits, fields, UTF-8 and
// the size caps, then the streaming request against the loopback server.
#include <gtest/gtest.h>

#include <QNetworkProxy>

#include <bq_testing/http_server.h>
#include <bq_testing/wait.h>

#include <bq_desk/sse.h>

using bq::gd::kSseMaxBytes;
using bq::gd::SseReader;
using bq::testing::HttpResponse;
using bq::testing::HttpServer;
using bq::testing::SseEvent;
using bq::testing::waitFor;

namespace {

// One event as the reader hands it over. The defaulted comparison lets a test compare whole lists
// of events in one expectation.
struct Got {
    QString name, id, data;
    bool operator==(const Got&) const = default;
};

// googletest finds this operator through the type's namespace and uses it to print an event when a
// comparison fails, instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Got& g) {
    return os << g.name.toStdString() << "|" << g.id.toStdString() << "|" << g.data.toStdString();
}

struct Collected {
    std::vector<Got> events;
    int byes = 0;
    bool ok = true;
    QString error;
};

// Feeds the pieces of text cut at the given positions.
Collected readPieces(const QByteArray& text, const std::vector<qsizetype>& cuts) {
    Collected c;
    SseReader reader;
    SseReader::Sink sink;
    // Answers true so that reading goes on after an event; the tests that expect several events
    // depend on it.
    sink.onEvent = [&](const QString& n, const QString& i, const QString& d) {
        c.events.push_back({n, i, d});
        return true;
    };
    sink.onBye = [&] { ++c.byes; };
    qsizetype from = 0;
    std::vector<qsizetype> all = cuts;
    // The end of the text is added as the last cut, so the remainder is fed too and an empty list
    // means one single piece. Cuts must ascend: for ten bytes and the cut 4 the pieces are bytes 0
    // to 3 and 4 to 9.
    all.push_back(text.size());
    for (qsizetype to : all) {
        // feed() answers false once the reader is finished. The remaining pieces are then not
        // offered, as a connection would stop reading.
        if (!reader.feed(text.mid(from, to - from), sink)) break;
        from = to;
    }
    c.ok = !reader.failed();
    c.error = reader.error();
    return c;
}

Collected readAll(const QByteArray& text) { return readPieces(text, {}); }

// One fixture stream: a comment, a retry field, names, ids, multi-line data,
// a field without its space, an id without data, an event with empty data
// and text beyond ASCII.
const QByteArray kFixture =
    ": a comment\n"
    "retry: 1000\n"
    "event: pnl\n"
    "id: 7\n"
    "data: {\"a\":1}\n"
    "\n"
    "data:x\n"
    "data: line one\n"
    "data: line two\n"
    "\n"
    "id: 9\n"
    "\n"
    "event: chain\n"
    "data: \xC3\xA9 \xE6\xBC\xA2 \xF0\x9F\x93\x88\n"
    "\n"
    "event: empty\n"
    "data: \n"
    "\n"
    "event:nospace\n"
    "data: after\n"
    "\n";

// An id stays in force for later events, so the unnamed second event still carries 7, and the id 9
// sent without data shows up on the next ones. A missing name becomes "message". A field with no
// space after its colon is not read, so "data:x" adds no line and "event:nospace" sets no name.
// The event with empty data is not handed on, and its name does not leak into the next.
const std::vector<Got> kExpected = {
    {"pnl", "7", "{\"a\":1}"},
    {"message", "7", "line one\nline two"},
    {"chain", "9", QString::fromUtf8("\xC3\xA9 \xE6\xBC\xA2 \xF0\x9F\x93\x88")},
    {"message", "9", "after"},
};

}  // namespace

TEST(DeskSseReader, EveryLineEndAndEverySplitGiveTheSameEvents) {
    for (const char* ending : {"\n", "\r", "\r\n"}) {
        QByteArray text = kFixture;
        text.replace("\n", ending);
        // The ending is shown in hex because the raw characters would be invisible in a failure
        // message; CR LF reads as 0d0a.
        SCOPED_TRACE(QByteArray(ending).toHex().toStdString());
        EXPECT_EQ(readAll(text).events, kExpected);
        // Both ends are included, so an empty first piece and an empty last piece are tried as
        // well. In between, the cut also falls inside multi-byte characters and between CR and LF.
        for (qsizetype cut = 0; cut <= text.size(); ++cut) {
            const Collected c = readPieces(text, {cut});
            ASSERT_TRUE(c.ok) << "cut at " << cut << ": " << c.error.toStdString();
            ASSERT_EQ(c.events, kExpected) << "cut at " << cut;
        }
        // One byte at a time.
        std::vector<qsizetype> bytes;
        // Cuts at 1 up to size minus 1 leave pieces of exactly one byte; the end of the text is
        // added by readPieces.
        for (qsizetype i = 1; i < text.size(); ++i) bytes.push_back(i);
        EXPECT_EQ(readPieces(text, bytes).events, kExpected);
    }
}

// In both texts "data: a" is 7 bytes and the CR is the eighth, so the cut at 8 comes directly
// after the CR. The reader has to remember that CR across the call to know whether a following LF
// belongs to it.
TEST(DeskSseReader, ACarriageReturnAtAChunkEndIsOneLineEnd) {
    // "data: a" CR | LF "data: b": one event "a\nb", not an empty line between.
    const Collected c = readPieces("data: a\r\ndata: b\r\n\r\n", {8});
    ASSERT_EQ(c.events.size(), 1u);
    EXPECT_EQ(c.events[0].data, QStringLiteral("a\nb"));
    // CR | CR is two line ends: the empty line dispatches.
    EXPECT_EQ(readPieces("data: a\r\r", {8}).events.size(), 1u);
}

TEST(DeskSseReader, MalformedUtf8StopsTheReader) {
    struct Case {
        const char* what;
        QByteArray text;
    };
    // Each text goes on with valid lines after the bad bytes. Since no event at all may come out,
    // the reader must stop for good rather than skip the bad line and carry on.
    const Case cases[] = {
        {"a stray continuation byte", "data: \x80\n\ndata: later\n\n"},
        {"a lead byte without its continuation", "data: \xC3\n\ndata: later\n\n"},
        {"an overlong form", "data: \xC0\xAF\n\ndata: later\n\n"},
        {"a surrogate", "data: \xED\xA0\x80\n\ndata: later\n\n"},
        {"in a field name", "ev\xFFnt: x\ndata: y\n\n"},
    };
    // The split at 7 after this loop falls between the two bytes of one character: 6 bytes of
    // "data: " and the lead byte. An unfinished sequence at the end of a piece is waited for, not
    // reported.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const Collected c = readAll(k.text);
        EXPECT_FALSE(c.ok);
        EXPECT_EQ(c.error, QStringLiteral("malformed UTF-8 in the stream"));
        EXPECT_TRUE(c.events.empty());
    }
    // A sequence split between chunks is fine.
    EXPECT_TRUE(readPieces("data: \xC3\xA9\n\n", {7}).ok);
}

// A bare "bye" calls just the bye callback. With data it is also handed on as an event, with its
// id. Either way the text after it is never read, and the end is not a failure.
TEST(DeskSseReader, ByeEndsTheReaderWithOrWithoutData) {
    Collected bare = readAll("event: bye\n\ndata: never\n\n");
    EXPECT_EQ(bare.byes, 1);
    EXPECT_TRUE(bare.events.empty());
    EXPECT_TRUE(bare.ok);
    Collected withData = readAll("id: 4\nevent: bye\ndata: {}\n\ndata: never\n\n");
    EXPECT_EQ(withData.byes, 1);
    ASSERT_EQ(withData.events.size(), 1u);
    EXPECT_EQ(withData.events[0], (Got{"bye", "4", "{}"}));
}

TEST(DeskSseReader, LinesAndEventsAreCappedAtOneMebibyte) {
    // A line of exactly the cap is read; one byte more fails, also when it
    // arrives in many chunks without a line end.
    const QByteArray prefix = "data: ";
    // The cap covers the whole line with its field name. At 1,048,576 bytes, the 6 of "data: "
    // leave room for 1,048,570 of content; the line end is not counted.
    const QByteArray atCap = prefix + QByteArray(qsizetype(kSseMaxBytes) - prefix.size(), 'x');
    Collected ok = readAll(atCap + "\n\n");
    EXPECT_TRUE(ok.ok);
    ASSERT_EQ(ok.events.size(), 1u);
    const QByteArray over = atCap + "x";
    std::vector<qsizetype> cuts;
    // The line has 1,048,577 bytes, so the 64 KiB cuts give 16 full pieces and a last one of a
    // single byte. That byte must trip the cap although no line end ever comes, or an endless line
    // could fill the memory.
    for (qsizetype i = 65536; i < over.size(); i += 65536) cuts.push_back(i);
    Collected longLine = readPieces(over, cuts);
    EXPECT_FALSE(longLine.ok);
    EXPECT_EQ(longLine.error, QStringLiteral("stream line too long"));
    // Two lines under the cap whose data together exceed it.
    const QByteArray half = prefix + QByteArray(qsizetype(kSseMaxBytes / 2) + 10, 'y') + "\n";
    // Each line is 524,304 bytes, well under the line cap, but the two data parts together hold
    // 1,048,596. The total per event therefore needs its own check.
    Collected big = readAll(half + half + "\n");
    EXPECT_FALSE(big.ok);
    EXPECT_EQ(big.error, QStringLiteral("stream event too large"));
    EXPECT_TRUE(big.events.empty());
}

// --- The streaming request --------------------------------------------------------

namespace {

// What the three callbacks of a connection reported. Errors are kept as a list, so a test can tell
// one report from a repeated one.
struct Calls {
    std::vector<Got> events;
    QStringList errors;
    int byes = 0;
};

// The callbacks hold a reference to calls, so it must outlive the connection. The tests declare it
// before the unique_ptr that owns the returned connection, which destroys the connection first.
bq::gd::SseConnection* open(HttpServer& server, Calls& calls, const QString& path = QStringLiteral("/events")) {
    return bq::gd::openSse(
        server.url(path), [&calls] { ++calls.byes; }, [&calls](const QString& e) { calls.errors << e; },
        [&calls](const QString& n, const QString& i, const QString& d) { calls.events.push_back({n, i, d}); });
}

}  // namespace

TEST(DeskSseConnection, ReadsEventsSendsOnlyTheAcceptHeaderAndReportsTheEnd) {
    // Keeps the request to the loopback server from being sent through a proxy configured on the
    // machine.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    HttpServer server;
    ASSERT_TRUE(server.listen());
    server.routeEventStream("GET", QStringLiteral("/events"), true);
    Calls calls;
    std::unique_ptr<bq::gd::SseConnection> c(open(server, calls));
    bq::testing::SseStream* s = server.waitForStream();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->request().header("accept"), QByteArray("text/event-stream"));
    EXPECT_FALSE(s->request().headers.contains("authorization"));
    s->send({.data = "{\"x\":1}", .event = "pnl", .id = QByteArray("a1")});
    // Half a line must not produce anything. The rest follows in two writes that part CR from LF,
    // and the result is one event "split" that still carries the id a1 of the event before.
    s->writeRaw("data: spl");
    ASSERT_TRUE(waitFor([&] { return calls.events.size() == 1; }));
    s->writeRaw("it\r");
    s->writeRaw("\n\r\n");
    ASSERT_TRUE(waitFor([&] { return calls.events.size() == 2; }));
    EXPECT_EQ(calls.events[1], (Got{"message", "a1", "split"}));
    // The server hangs up without a "bye", which counts as an error; the exact list shows that it
    // is reported once.
    s->close();
    ASSERT_TRUE(waitFor([&] { return !calls.errors.isEmpty(); }));
    EXPECT_EQ(calls.errors, QStringList{QStringLiteral("stream ended")});
    EXPECT_TRUE(c->closed());
}

TEST(DeskSseConnection, AStatusOtherThan200IsRefused) {
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    HttpServer server;
    ASSERT_TRUE(server.listen());
    server.route("GET", QStringLiteral("/events"), HttpResponse::json(500, R"({"error":"down"})"));
    // The redirect leads to the path that the first case asks for. One request there in total thus
    // means that the second case reported the 302 and went no further.
    server.route("GET", QStringLiteral("/moved"),
                 HttpResponse::empty(302).withHeader("location", server.url(QStringLiteral("/events")).toEncoded()));
    for (const auto& [path, text] : {std::pair{"/events", "stream refused (500)"}, {"/moved", "stream refused (302)"}}) {
        Calls calls;
        std::unique_ptr<bq::gd::SseConnection> c(open(server, calls, QString::fromLatin1(path)));
        ASSERT_TRUE(waitFor([&] { return !calls.errors.isEmpty(); }));
        EXPECT_EQ(calls.errors, QStringList{QString::fromLatin1(text)});
        EXPECT_TRUE(calls.events.empty());
    }
    // The redirect was not followed: the ticket stays with the address it was made for.
    EXPECT_EQ(server.requestsTo(QStringLiteral("/events")).size(), 1);
}

TEST(DeskSseConnection, ByeClosesAndNothingRunsAfterClose) {
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    HttpServer server;
    ASSERT_TRUE(server.listen());
    server.routeEventStream("GET", QStringLiteral("/events"));
    {
        Calls calls;
        std::unique_ptr<bq::gd::SseConnection> c(open(server, calls));
        bq::testing::SseStream* s = server.waitForStream(0);
        ASSERT_NE(s, nullptr);
        s->writeRaw("event: bye\n\n");
        ASSERT_TRUE(waitFor([&] { return calls.byes == 1; }));
        EXPECT_TRUE(c->closed());
        // The server has not closed its side, so the stream can end here only because the client
        // hung up after the "bye".
        ASSERT_TRUE(waitFor([&] { return !s->isOpen(); }));
        EXPECT_TRUE(calls.errors.isEmpty());
    }
    {
        Calls calls;
        std::unique_ptr<bq::gd::SseConnection> c(open(server, calls));
        // Index 1, because the server still counts the stream of the first block.
        bq::testing::SseStream* s = server.waitForStream(1);
        ASSERT_NE(s, nullptr);
        s->send({.data = "first"});
        ASSERT_TRUE(waitFor([&] { return calls.events.size() == 1; }));
        c->close();
        // Sent on a stream whose client has already closed. The wait of 200 ms is meant to run
        // out: neither the event nor the hang-up may reach the callbacks.
        s->send({.data = "after close"});
        s->close();
        // The server's side ends; the closed connection reports nothing.
        EXPECT_FALSE(waitFor([&] { return calls.events.size() > 1 || !calls.errors.isEmpty(); }, 200));
        EXPECT_EQ(calls.events.size(), 1u);
    }
}

TEST(DeskSseConnection, MalformedBytesOnTheWireFailTheStream) {
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    HttpServer server;
    ASSERT_TRUE(server.listen());
    server.routeEventStream("GET", QStringLiteral("/events"));
    Calls calls;
    std::unique_ptr<bq::gd::SseConnection> c(open(server, calls));
    bq::testing::SseStream* s = server.waitForStream();
    ASSERT_NE(s, nullptr);
    // Good and bad events travel in one write. The first is handed over before the bad byte is
    // reached, so a failure does not take back what was already read.
    s->writeRaw("data: ok\n\ndata: \xFE\n\n");
    ASSERT_TRUE(waitFor([&] { return !calls.errors.isEmpty(); }));
    EXPECT_EQ(calls.events.size(), 1u);
    EXPECT_EQ(calls.errors, QStringList{QStringLiteral("malformed UTF-8 in the stream")});
    EXPECT_TRUE(c->closed());
}
