// The TWS / IB Gateway socket client: the framing as pure functions, then
// whole sessions against the socket stand-in on 127.0.0.1.
#include <bq_desktop/live/ibkr_tws.h>

#include <bq_testing/run_task.h>
#include <bq_testing/stand_tws.h>
#include <bq_testing/wait.h>

#include <gtest/gtest.h>

#include <QTcpServer>

#include <cmath>
#include <set>

using namespace bq::desktop;
using bq::testing::failureOf;
using bq::testing::TwsStandIn;

namespace {

QByteArray bytes(std::initializer_list<int> b) {
    QByteArray out;
    for (const int x : b) out += char(x);
    return out;
}

TEST(TwsWire, HandshakeStartApiAndNumbers) {
    // The size is spelled out because the text contains NUL bytes, where a plain conversion would
    // stop. It is "API", one NUL, a four-byte length of 9, and the nine characters of "v100..163".
    EXPECT_EQ(twsHandshake(), QByteArray("API\0\0\0\0\x09v100..163", 3 + 1 + 4 + 9));
    // Each field ends in a NUL, an empty one included, so the length is 3 + 2 + 3 + 1 = 9. It
    // comes first, high byte first, and does not count its own four bytes.
    EXPECT_EQ(twsFrame({QStringLiteral("71"), QStringLiteral("2"), QStringLiteral("77"), QString()}),
              bytes({0x00, 0x00, 0x00, 0x09, 0x37, 0x31, 0x00, 0x32, 0x00, 0x37, 0x37, 0x00, 0x00}));
    // Whole numbers keep a ".0", so 450 is sent as "450.0".
    EXPECT_EQ(twsNumber(0), QStringLiteral("0.0"));
    EXPECT_EQ(twsNumber(450), QStringLiteral("450.0"));
    EXPECT_EQ(twsNumber(447.5), QStringLiteral("447.5"));
    // The read-only check is a list of permitted ids, and send() refuses what is not on it.
    for (const int id : {1, 2, 9, 59, 71, 78}) EXPECT_TRUE(twsReadOnly(id)) << id;
    for (const int id : {0, 3, 4, 8, 10, 49, 50, 61, 62}) EXPECT_FALSE(twsReadOnly(id)) << id;
}

TEST(TwsWire, RequestIdOfTickOptionComputationByServerVersion) {
    // Up to server version 155 the request id of message 21 is read from index 2, here 7002. From
    // 156 on it is at index 1, here 7001.
    TwsMessage m{{"21", "7001", "7002", "13"}};
    EXPECT_EQ(twsRequestId(m, 155), std::optional<std::int64_t>(7002));
    EXPECT_EQ(twsRequestId(m, 156), std::optional<std::int64_t>(7001));
    EXPECT_EQ(twsRequestId(TwsMessage{{"1", "6"}}, 163), std::nullopt);  // too few fields: absent
    EXPECT_EQ(twsDelayText(1), QStringLiteral("IBKR real-time (your subscription)"));
    EXPECT_EQ(twsDelayText(2), QStringLiteral("IBKR frozen (last close)"));
    EXPECT_EQ(twsDelayText(4), QStringLiteral("Delayed 15 min (IBKR, frozen)"));
    EXPECT_EQ(twsDelayText(3), QStringLiteral("Delayed 15 min (IBKR)"));
    // Without a reported data type the text is the one for type 3, so missing information is never
    // shown as real-time.
    EXPECT_EQ(twsDelayText(std::nullopt), QStringLiteral("Delayed 15 min (IBKR)"));
}

// The reader's edge cases: reads as they arrive, and the messages made.
TEST(TwsWire, ReaderEdgeCases) {
    const QByteArray a = twsFrame({QStringLiteral("1"), QStringLiteral("6"), QStringLiteral("9001")});
    const QByteArray b = twsFrame({QStringLiteral("9"), QStringLiteral("1"), QStringLiteral("5")});
    // A frame of length 1 whose only byte is a NUL: one field, and that field is empty.
    QByteArray empty(4, '\0');
    empty[3] = 1;
    empty += '\0';
    // The length 0x01000001 is 16777217, one more than the limit. No body of that size is needed,
    // since the length alone makes the reader fail.
    QByteArray huge = bytes({0x01, 0x00, 0x00, 0x01});  // 16 MiB + 1
    struct Case {
        const char* name;
        std::vector<QByteArray> reads;
        std::vector<std::vector<std::string>> messages;
        bool failed;
    };
    // Frame a has 4 + 9 = 13 bytes. Cutting it at 5 leaves one byte of content in the first read,
    // and cutting at 2 splits the length itself. In the last row a valid frame follows the
    // oversized one and must not produce a message. The expected UTF-8 text is written as two
    // literals because the "a" would otherwise be read as part of the hex escape.
    const std::vector<Case> cases{
        {"one frame split in two", {a.left(5), a.mid(5)}, {{"1", "6", "9001"}}, false},
        {"length split", {a.left(2), a.mid(2)}, {{"1", "6", "9001"}}, false},
        {"two frames in one read", {a + b}, {{"1", "6", "9001"}, {"9", "1", "5"}}, false},
        {"trailing NUL gives no empty last field", {a}, {{"1", "6", "9001"}}, false},
        {"no trailing NUL keeps the last field", {bytes({0, 0, 0, 3, '4', 0, 'x'})}, {{"4", "x"}}, false},
        {"one empty field is kept", {empty}, {{""}}, false},
        {"malformed UTF-8 replaced", {bytes({0, 0, 0, 3, 0xff, 'a', 0})}, {{"\xef\xbf\xbd" "a"}}, false},
        {"a frame beyond 16 MiB fails the reader", {huge + a}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One reader serves all reads of a row, since it has to keep unfinished bytes from one
        // read to the next.
        TwsReader r;
        std::vector<TwsMessage> out;
        bool ok = true;
        // feed() stands before the && so that it still runs after an earlier failure.
        for (const QByteArray& read : c.reads) ok = r.feed(read.constData(), std::size_t(read.size()), out) && ok;
        EXPECT_EQ(!ok, c.failed);
        EXPECT_EQ(r.failed(), c.failed);
        ASSERT_EQ(out.size(), c.messages.size());
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].fields, c.messages[i]);
    }
    // Fields the message lacks read as absent.
    const TwsMessage shortOne{{"1", "6"}};
    // The message has indexes 0 and 1 only. Reading past them gives a null pointer, an empty text
    // or no number, so callers can handle short messages without checking the length first.
    EXPECT_EQ(shortOne.at(4), nullptr);
    EXPECT_EQ(shortOne.text(4), std::string_view());
    EXPECT_EQ(shortOne.integer(2), std::nullopt);
    EXPECT_EQ(shortOne.integer(1), std::optional<std::int64_t>(6));
}

class TwsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(stand.listen()); }
    TwsConfig config() const { return {.host = QStringLiteral("127.0.0.1"), .port = stand.port(), .clientId = 77, .marketDataType = 3}; }
    // The handshake and session limits of 300 ms decide how long the silent rows take. The limits
    // of 2000 ms leave room for steps that are expected to succeed.
    static TwsTimings quick() {
        return {.connectMs = 2000, .handshakeMs = 300, .sessionMs = 300, .contractMs = 2000, .parametersMs = 2000,
                .underlyingMs = 150, .batchMs = 2000, .pollMs = 10};
    }
    // Used after a chain load and before the client is closed or destroyed, so the cancels still
    // have a connection to travel on.
    void expectOnlyReadOnly() {
        for (const int id : stand.receivedIds()) EXPECT_TRUE(twsReadOnly(id)) << id;
        // Every stream is cancelled (the cancels are on their way).
        EXPECT_TRUE(bq::testing::waitFor([&] { return stand.openStreams() == 0; })) << stand.openStreams();
    }
    TwsStandIn stand;
};

TEST_F(TwsTest, ConnectDescribesTheSession) {
    IbkrTws c(config(), quick());
    EXPECT_EQ(bq::testing::run(c.connect()),
              "IBKR DU1, DU2 (paper) on 127.0.0.1:" + QString::number(stand.port()) + ", server v163");
    EXPECT_TRUE(c.paper());
    EXPECT_EQ(stand.handshake, twsHandshake());
    ASSERT_TRUE(bq::testing::waitFor([&] { return stand.received.size() >= 2; }));
    // Message 71 starts the session with client id 77. Message 59 follows and passes on the
    // configured market data type 3.
    EXPECT_EQ(stand.received[0], (QStringList{QStringLiteral("71"), QStringLiteral("2"), QStringLiteral("77"), QString()}));
    EXPECT_EQ(stand.received[1], (QStringList{QStringLiteral("59"), QStringLiteral("1"), QStringLiteral("3")}));
    c.close();
    EXPECT_FALSE(c.connected());

    // A mixed login counts as live: U7 next to DU1 is enough, although DU1 alone would be paper.
    stand.accounts = {QStringLiteral("DU1"), QStringLiteral("U7")};
    IbkrTws live(config(), quick());
    EXPECT_TRUE(bq::testing::run(live.connect()).contains(QStringLiteral("(live)")));
}

TEST_F(TwsTest, ARefusedMessageSendsNothing) {
    IbkrTws c(config(), quick());
    bq::testing::run(c.connect());
    // Both session messages must be in before the count is taken. A late one would look like a
    // refused message that was sent after all.
    ASSERT_TRUE(bq::testing::waitFor([&] { return stand.received.size() >= 2; }));
    const std::size_t before = stand.received.size();
    // Three ids that are not permitted, one that is not a number and one that is empty. All get
    // the same refusal, thrown by send() itself.
    for (const char* id : {"3", "4", "8", "x", ""}) {
        SCOPED_TRACE(id);
        try {
            c.send({QString::fromLatin1(id), QStringLiteral("1")});
            ADD_FAILURE() << "sent";
        } catch (const IbkrTwsError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("refused: message ") + id + " is not a read-only request");
        }
    }
    // A request that is let through arrives after all of them: nothing else did.
    c.send({QStringLiteral("2"), QStringLiteral("2"), QStringLiteral("1")});
    ASSERT_TRUE(bq::testing::waitFor([&] { return stand.received.size() == before + 1; }));
    EXPECT_EQ(stand.received.back().value(0), QStringLiteral("2"));
}

TEST_F(TwsTest, ChainOfSpyNearTheMoney) {
    IbkrTws c(config(), quick());
    // No connect() beforehand: chain() opens the session when there is none.
    const auto quotes = bq::testing::run(c.chain(QStringLiteral("SPY"), 45, 0.04));
    ASSERT_FALSE(quotes.empty());
    EXPECT_EQ(c.marketDataType(), std::optional<int>(3));
    std::set<std::string> expiries;
    for (const auto& q : quotes) {
        EXPECT_DOUBLE_EQ(q.spot, 500.0);
        // The distance is measured as a logarithm here. With the spot at 500, 0.08 allows strikes
        // from about 461.6 to 541.6.
        EXPECT_LE(std::abs(std::log(q.strike / 500.0)), 0.08);
        EXPECT_GT(*q.bid, 0.0);
        EXPECT_TRUE(q.american);
        expiries.insert(std::string(q.expiry));
    }
    // Expiries 3, 10, 20, 30, 40 days out are within 45: the first four kept.
    EXPECT_EQ(expiries.size(), 4u);
    EXPECT_EQ(*expiries.begin(), stand.today.addDays(3).toString(QStringLiteral("yyyy-MM-dd")).toStdString());
    // The first quote is a call of the earliest expiry. Its contract text has the date without
    // dashes and the strike as twsNumber() writes it, so 465 ends in "C 465.0".
    const auto& q0 = quotes.front();
    EXPECT_EQ(q0.contract.value_or(""), "SPY " + stand.today.addDays(3).toString(QStringLiteral("yyyyMMdd")).toStdString() +
                                            " C " + twsNumber(q0.strike).toStdString());
    // Puts below 95 % of spot bid 0 and are left out; the locked put at 500 is kept.
    for (const auto& q : quotes) EXPECT_FALSE(!q.call && q.strike < 475.0);
    EXPECT_TRUE(std::any_of(quotes.begin(), quotes.end(),
                            [](const auto& q) { return !q.call && q.strike == 500.0 && *q.bid == *q.ask; }));
    expectOnlyReadOnly();
    c.close();
}

// Session failures and stream scripts; each row its own stand-in.
TEST_F(TwsTest, EdgeCases) {
    struct Case {
        const char* name;
        TwsStandIn::Script script;
        QString symbol;
        std::string failure;  // empty: the chain loads
    };
    // The first two rows end through the shortened time limits, each with its own sentence. Rows
    // with an empty failure text disturb the session but must still load a chain.
    const std::vector<Case> cases{
        {"silent handshake", TwsStandIn::Script::silentHandshake, QStringLiteral("SPY"), "TWS did not answer the API handshake"},
        {"no next valid id", TwsStandIn::Script::noNextValidId, QStringLiteral("SPY"),
         "TWS accepted the socket but not the API session (another client id 77? accept the incoming-connection prompt)"},
        {"non-numeric first answer", TwsStandIn::Script::nonNumericFirst, QStringLiteral("SPY"), ""},
        {"split frames", TwsStandIn::Script::splitFrames, QStringLiteral("SPY"), ""},
        {"too few fields", TwsStandIn::Script::tooFewFields, QStringLiteral("SPY"), ""},
        {"unknown symbol", TwsStandIn::Script::normal, QStringLiteral("QQQ"), "IBKR does not know QQQ (STK)"},
        {"bad symbol", TwsStandIn::Script::normal, QStringLiteral("SP Y"), "A symbol is 1 to 21 letters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwsStandIn s;
        s.script = c.script;
        ASSERT_TRUE(s.listen());
        IbkrTws client({.host = QStringLiteral("127.0.0.1"), .port = s.port(), .clientId = 77, .marketDataType = 3}, quick());
        if (c.failure.empty()) {
            const auto quotes = bq::testing::run(client.chain(c.symbol, 45, 0.04));
            EXPECT_FALSE(quotes.empty());
            EXPECT_EQ(client.serverVersion(), 163);
        } else {
            const std::string f = failureOf<IbkrTwsError>(client.chain(c.symbol, 45, 0.04));
            EXPECT_EQ(f.substr(0, c.failure.size()), c.failure);
        }
        // Outside the branches, so failed sessions are held to the read-only rule as well.
        for (const int id : s.receivedIds()) EXPECT_TRUE(twsReadOnly(id)) << id;
    }
}

TEST_F(TwsTest, IndexesCollectTheirTradingClasses) {
    for (const auto& [symbol, classes] : std::vector<std::pair<QString, std::set<QString>>>{
             {QStringLiteral("SPX"), {QStringLiteral("SPXW"), QStringLiteral("SPX")}}, {QStringLiteral("XSP"), {QStringLiteral("XSP")}}}) {
        SCOPED_TRACE(symbol.toStdString());
        stand.received.clear();
        IbkrTws c(config(), quick());
        const auto quotes = bq::testing::run(c.chain(symbol, 45, 0.04));
        ASSERT_FALSE(quotes.empty());
        std::set<QString> asked, exchanges;
        // Picks the market data requests for options. value() returns an empty text for a missing
        // index, so shorter messages are passed over without harm.
        for (const QStringList& m : stand.received)
            if (m.value(0) == QLatin1String("1") && m.value(5) == QLatin1String("OPT")) {
                asked.insert(m.value(14));
                exchanges.insert(m.value(10));
            }
        // Compared as whole sets: SPX must ask for both SPXW and SPX, and XSP for nothing but its
        // own class.
        EXPECT_EQ(asked, classes);
        EXPECT_EQ(exchanges, std::set<QString>{QStringLiteral("CBOE")});
        // Index options are European here, unlike those on SPY.
        EXPECT_FALSE(quotes.front().american);
        expectOnlyReadOnly();
    }
}

TEST_F(TwsTest, NothingListeningNamesThePortTwice) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    // Read while the probe still listens, since close() resets it. Closing then leaves a port
    // where the connection is refused.
    const int port = probe.serverPort();
    probe.close();
    IbkrTws c({.host = QStringLiteral("127.0.0.1"), .port = port, .clientId = 77, .marketDataType = 3}, quick());
    const QString p = QString::number(port);
    EXPECT_EQ(failureOf<IbkrTwsError>(c.connect()),
              ("No TWS / IB Gateway API on 127.0.0.1:" + p +
               ". Start it, log in, and enable the API (Configure > API > Settings: socket port " + p +
               "; Read-Only API is fine).")
                  .toStdString());
}

TEST_F(TwsTest, AnOversizedFrameClosesTheSocket) {
    stand.script = TwsStandIn::Script::oversized;
    IbkrTws c(config(), quick());
    // The session itself still opens. The test never calls close(), so the connection can only end
    // through the oversized frame, possibly a little later, hence the wait.
    bq::testing::run(c.connect());
    EXPECT_TRUE(bq::testing::waitFor([&] { return !c.connected(); }));
}

}  // namespace
