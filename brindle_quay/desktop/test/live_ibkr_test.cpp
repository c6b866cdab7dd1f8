// The Client Portal Gateway client against the HTTPS stand-in on a bare
// self-signed certificate, and the loopback certificate override.
#include <bq_desktop/live/ibkr.h>

#include <bq_testing/hostile_answers.h>
#include <bq_testing/run_task.h>
#include <bq_testing/stand_ibkr_portal.h>
#include <bq_testing/test_tls.h>

#include <gtest/gtest.h>

#include <QSslSocket>
#include <QTcpServer>

#include <cmath>

using namespace bq::desktop;
using bq::testing::failureOf;
using bq::testing::IbkrPortalStandIn;
using Json = bq_core::Json;

namespace {

class IbkrTest : public ::testing::Test {
protected:
    // The TLS check comes first so that a Qt without a backend counts as skipped, not failed. Both
    // the skip and a failed start keep the test body from running.
    void SetUp() override {
        if (!QSslSocket::supportsSsl()) GTEST_SKIP() << "no TLS backend in this Qt";
        ASSERT_TRUE(stand.start());
    }
    // Tests that need another host or time limit copy these settings and change the copy, so the
    // short snapshot gap stays in force for them too.
    IbkrSettings settings() const {
        IbkrSettings s;
        s.snapshotGapMs = 5;
        return s;
    }
    // Each call makes a new client, so nothing is carried over from an earlier call. In
    // client()->status() the temporary client lives until the end of the full expression, which is
    // long enough because run() and failureOf() finish the task inside it.
    std::unique_ptr<Ibkr> client(IbkrSettings s) { return std::make_unique<Ibkr>(stand.port(), s); }
    std::unique_ptr<Ibkr> client() { return client(settings()); }
    // The port is known only after the server has started, so expected sentences are built at run
    // time. They name localhost, the host the default settings lead to.
    QString address() const { return QStringLiteral("https://localhost:") + QString::number(stand.port()); }

    // GoogleTest builds a new fixture for each test, so scripts and recorded requests never reach
    // the next one.
    IbkrPortalStandIn stand;
};

TEST_F(IbkrTest, StatusBothWays) {
    EXPECT_EQ(bq::testing::run(client()->status()), QStringLiteral("IBKR gateway connected"));
    // Changed while the server is running: the next status request sees the new value, without a
    // restart.
    stand.authenticated = false;
    EXPECT_EQ(failureOf<IbkrError>(client()->status()),
              ("The gateway is running but not authenticated: sign in at " + address() + ".").toStdString());
    // The last request is the refused one above. Recorded paths carry the /v1/api prefix, while
    // paths given to script() leave it out.
    EXPECT_EQ(stand.server().lastRequest().header("User-Agent"), "BrindleQuayDesktop");
    EXPECT_EQ(stand.server().lastRequest().path, QStringLiteral("/v1/api/iserver/auth/status"));

    // The IPv4 loopback address takes the override too, over a real handshake.
    stand.authenticated = true;
    IbkrSettings v4 = settings();
    v4.host = QStringLiteral("127.0.0.1");
    EXPECT_EQ(bq::testing::run(client(v4)->status()), QStringLiteral("IBKR gateway connected"));
}

TEST_F(IbkrTest, FailuresOfTheGatewayAsSentences) {
    // A 401 gets its own sentence with the sign-in address, and the body "no" does not appear in
    // it.
    stand.script(QStringLiteral("/iserver/auth/status"), bq::testing::HttpResponse::text(401, "no"));
    EXPECT_EQ(failureOf<IbkrError>(client()->status()),
              ("The gateway is not signed in: open " + address() + " and log in with your IBKR account.").toStdString());

    // The body has 300 characters and the sentence keeps the first 200, so a long error page
    // cannot flood the message.
    stand.script(QStringLiteral("/iserver/auth/status"), bq::testing::HttpResponse::text(500, QByteArray(300, 'x')));
    EXPECT_EQ(failureOf<IbkrError>(client()->status()), "IBKR gateway 500: " + std::string(200, 'x'));

    // Silence: the answer limit (shortened) passes.
    stand.script(QStringLiteral("/iserver/auth/status"), bq::testing::HttpResponse::text(200, "{}").withDelay(3000));
    IbkrSettings quick = settings();
    // The answer is held back for 3000 ms, far beyond this limit. The sentence gives the limit in
    // seconds, so 200 ms reads as 0.2 s.
    quick.answerMs = 200;
    EXPECT_EQ(failureOf<IbkrError>(client(quick)->status()),
              ("The IBKR gateway on " + address() + " did not answer within 0.2 s.").toStdString());

    // Status 200 alone is not success: the body must parse as well.
    stand.script(QStringLiteral("/iserver/auth/status"), bq::testing::HttpResponse::text(200, "not json"));
    EXPECT_NE(failureOf<IbkrError>(client()->status()).find("something other than JSON"), std::string::npos);
}

// Any local program can answer on the gateway's port: deep nesting in the
// search answer, as a body or as a member the client reads as text, is a
// sentence, and a connection closed without an answer is not "no gateway".
TEST_F(IbkrTest, HostileAnswersAreSentences) {
    const QString search = QStringLiteral("/iserver/secdef/search");
    // Here the nesting is the whole body, so the JSON reading itself has to turn it down. A crash
    // would end the test program, so reaching the check is part of the proof.
    stand.script(search, bq::testing::HttpResponse::json(200, bq::testing::deepObjects(70000)));
    EXPECT_NE(failureOf<IbkrError>(client()->chain(QStringLiteral("SPY"), 45, 0.05)).find("something other than JSON"),
              std::string::npos);
    // This body gets past the first check and puts arrays where the symbol and the contract id are
    // expected.
    stand.script(search, bq::testing::HttpResponse::json(
                             200, "[{\"symbol\":" + bq::testing::deepArrays(500) + ",\"conid\":" +
                                      bq::testing::deepArrays(500) + "}]"));
    const std::string found = failureOf<IbkrError>(client()->chain(QStringLiteral("SPY"), 45, 0.05));
    EXPECT_FALSE(found.empty());
    // 500 nested arrays need at least 1000 bracket characters, so a sentence below 400 cannot
    // contain such a value whole.
    EXPECT_LT(found.size(), 400u) << found;
    // The scripted answer was used up by the call before, so the same request now loads a normal
    // chain.
    EXPECT_FALSE(bq::testing::run(client()->chain(QStringLiteral("SPY"), 45, 0.05)).empty());

    // Qt sends a request again once when the connection closes unanswered.
    stand.script(QStringLiteral("/iserver/auth/status"), bq::testing::HttpResponse::dropConnection(), 2);
    EXPECT_EQ(failureOf<IbkrError>(client()->status()),
              ("The IBKR gateway on " + address() + " closed the connection before answering. Try again.").toStdString());
}

TEST_F(IbkrTest, NothingListeningNamesTheGateway) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    // Port 0 lets the system pick a free port. It has to be read before close(), because a server
    // that no longer listens reports port 0.
    const quint16 port = probe.serverPort();
    probe.close();
    Ibkr c(port, settings());
    EXPECT_EQ(failureOf<IbkrError>(c.status()),
              ("No IBKR Client Portal Gateway on https://localhost:" + QString::number(port) +
               ". Start it and sign in, then try again.")
                  .toStdString());
}

// A whole chain over the real handshake with the gateway's self-signed
// certificate; the first snapshot of every set is empty, so prices prove
// the second was used.
TEST_F(IbkrTest, ChainReadsTheSecondSnapshotNearTheMoney) {
    // One client is kept for the whole test because the delay text belongs to it: a general text
    // before the load, then one based on what the gateway reported.
    auto c = client();
    EXPECT_EQ(c->delayText(), QStringLiteral("IBKR (per your market-data subscriptions)"));
    const std::vector<bq::data::Quote> quotes = bq::testing::run(c->chain(QStringLiteral("SPY"), 45, 0.05));
    ASSERT_FALSE(quotes.empty());
    EXPECT_EQ(c->delayText(), QStringLiteral("IBKR delayed (your subscription)"));
    const QDate last = stand.today.addDays(45);
    for (const auto& q : quotes) {
        EXPECT_EQ(std::string(q.underlying), "SPY");
        EXPECT_DOUBLE_EQ(q.spot, 500.0);
        // With the spot at 500, a distance of 0.12 allows strikes from 440 to 560.
        EXPECT_LE(std::abs(q.strike / 500.0 - 1), 0.12);
        EXPECT_LE(*q.bid, *q.ask);
        EXPECT_TRUE(q.american);
        EXPECT_DOUBLE_EQ(q.r, 0.05);
        EXPECT_GE(q.T, 1.902587519025875e-6);
        EXPECT_LE(QDate::fromString(QString::fromStdString(std::string(q.expiry)), QStringLiteral("yyyy-MM-dd")), last);
        // The crossed strike is left out.
        EXPECT_FALSE(q.call && q.strike == 505.0);
    }
    // Expiries 5, 12 and 33 days out fall within 45; the one at 70 does not.
    std::set<std::string> expiries;
    for (const auto& q : quotes) expiries.insert(std::string(q.expiry));
    EXPECT_EQ(expiries.size(), 3u);
    // A chain load goes straight to its own requests and does not ask for the sign-in status
    // first.
    EXPECT_EQ(stand.server().requestsTo(QStringLiteral("/v1/api/iserver/auth/status")).size(), 0);
}

// The Part's edge cases, one row each.
TEST_F(IbkrTest, EdgeCases) {
    // A row's set function runs before its server starts. The failure text is compared as a
    // prefix, so a row can give just the beginning, and check may be left empty.
    struct Case {
        const char* name;
        std::function<void(IbkrPortalStandIn&)> set;
        std::string failure;                   // empty: the chain loads
        std::function<void(const Ibkr&, const std::vector<bq::data::Quote>&)> check;
    };
    // In the price rows field 84 is the bid, 86 the ask and 31 the last price. 499 and 501.5 give
    // (499 + 501.5) / 2 = 500.25, and the crossed pair 502 and 500 still gives 501, not the last
    // price of 1. "C498.5" loses its letter and reads as 498.5. In the 6509 rows "DR" counts as
    // delayed although it also contains an R.
    const std::vector<Case> cases{
        {"other symbols only: the first entry",
         [](IbkrPortalStandIn& s) {
             // Neither entry is called SPY exactly. The first has the option months, written in
             // capitals like MAR25, and the chain must load from it.
             s.search = Json::array({Json{{"conid", "756733"}, {"symbol", "SPY.OLD"},
                                          {"sections", Json::array({Json{{"secType", "OPT"}, {"months", s.today.addDays(12).toString(QStringLiteral("MMMyy")).toUpper().toStdString()}}})}},
                                     Json{{"conid", "1"}, {"symbol", "OTHER"}}});
         },
         "", [](const Ibkr&, const auto& q) { EXPECT_FALSE(q.empty()); }},
        {"empty search", [](IbkrPortalStandIn& s) { s.search = Json::array(); }, "IBKR does not know SPY", {}},
        {"bid and ask, no last: the mid",
         [](IbkrPortalStandIn& s) { s.underlyingRow = Json{{"conid", 756733}, {"84", "499"}, {"86", "501.5"}}; }, "",
         [](const Ibkr&, const auto& q) { EXPECT_DOUBLE_EQ(q.front().spot, 500.25); }},
        {"only a last price",
         [](IbkrPortalStandIn& s) { s.underlyingRow = Json{{"conid", 756733}, {"31", "C498.5"}}; }, "",
         [](const Ibkr&, const auto& q) { EXPECT_DOUBLE_EQ(q.front().spot, 498.5); }},
        {"bid above the ask: still the mid",
         [](IbkrPortalStandIn& s) { s.underlyingRow = Json{{"conid", 756733}, {"84", "502"}, {"86", "500"}, {"31", "1"}}; }, "",
         [](const Ibkr&, const auto& q) { EXPECT_DOUBLE_EQ(q.front().spot, 501.0); }},
        {"no price", [](IbkrPortalStandIn& s) { s.underlyingRow = Json{{"conid", 756733}}; },
         "no price for SPY (market-data subscription?)", {}},
        {"6509 Z", [](IbkrPortalStandIn& s) { s.availability = QStringLiteral("Z"); }, "",
         [](const Ibkr& c, const auto&) { EXPECT_EQ(c.delayText(), QStringLiteral("IBKR (per your subscriptions)")); }},
        {"6509 R", [](IbkrPortalStandIn& s) { s.availability = QStringLiteral("RpB"); }, "",
         [](const Ibkr& c, const auto&) { EXPECT_EQ(c.delayText(), QStringLiteral("IBKR real-time (your subscription)")); }},
        {"6509 D and R", [](IbkrPortalStandIn& s) { s.availability = QStringLiteral("DR"); }, "",
         [](const Ibkr& c, const auto&) { EXPECT_EQ(c.delayText(), QStringLiteral("IBKR delayed (your subscription)")); }},
        {"more than 40 strikes: the 40 lowest",
         [](IbkrPortalStandIn& s) {
             // A step of 1 puts 121 strikes between 440 and 560, well over the limit of 40. A
             // single expiry keeps the count simple.
             s.strikeStep = 1;
             s.expiryDays = {12};
         },
         "",
         [](const Ibkr&, const auto& q) {
             // A set, because a strike can occur as a call and as a put. Forty strikes upwards
             // from 440 end at 479.
             std::set<double> k;
             for (const auto& x : q) k.insert(x.strike);
             EXPECT_EQ(k.size(), 40u);
             EXPECT_DOUBLE_EQ(*k.begin(), 440.0);
             EXPECT_DOUBLE_EQ(*k.rbegin(), 479.0);
         }},
        {"a call that is not a number",
         [](IbkrPortalStandIn& s) { s.extraCalls = Json::array({"x"}); }, "IBKR gateway: a strike of", {}},
        {"expiries beyond the window only",
         [](IbkrPortalStandIn& s) { s.expiryDays = {70}; }, "no two-sided option quotes for SPY from the gateway", {}},
    };
    for (const Case& c : cases) {
        // Names the row in any failure message. A failed ASSERT leaves the whole test, so the rows
        // after it do not run.
        SCOPED_TRACE(c.name);
        // The row's own server, not the fixture's, so one row's changes cannot affect another.
        IbkrPortalStandIn s;
        c.set(s);
        ASSERT_TRUE(s.start());
        Ibkr client(s.port(), settings());
        if (c.failure.empty()) {
            const auto quotes = bq::testing::run(client.chain(QStringLiteral("SPY"), 45, 0.04));
            ASSERT_FALSE(quotes.empty());
            if (c.check) c.check(client, quotes);
        } else {
            const std::string f = failureOf<IbkrError>(client.chain(QStringLiteral("SPY"), 45, 0.04));
            EXPECT_EQ(f.substr(0, c.failure.size()), c.failure);
        }
    }
}

TEST_F(IbkrTest, SymbolsAreCheckedAndQueriesFullyEncoded) {
    EXPECT_EQ(failureOf<IbkrError>(client()->chain(QStringLiteral("SPY&x=1"), 45, 0.04)),
              "A symbol is 1 to 21 letters, digits, \".\" or \"-\".");
    // The symbol is refused before anything is sent. This must be checked before the get() below,
    // which adds a request.
    EXPECT_EQ(stand.server().requestCount(), 0);
    // get() takes any value and has to encode it. A raw "&" would start a new parameter, a raw "#"
    // would end the query, and many servers read a raw "+" as a space. Decoding must return the
    // same text.
    bq::testing::run(client()->get(QStringLiteral("/iserver/secdef/search"), {{QStringLiteral("symbol"), QStringLiteral("A+B&C#D =")}}));
    const auto r = stand.server().lastRequest();
    EXPECT_EQ(r.rawQuery, "symbol=A%2BB%26C%23D%20%3D");
    EXPECT_EQ(r.queryValue(QStringLiteral("symbol")), QStringLiteral("A+B&C#D ="));
}

TEST_F(IbkrTest, TheLoopbackOverrideAsATable) {
    const auto& certs = bq::testing::testCertificates();
    // Two different certificates, so that a row can present one after the other has been accepted.
    const QSslCertificate own = certs.selfSigned.certificate, other = certs.leaf.certificate;
    const QList<QSslError> selfSigned{QSslError(QSslError::SelfSignedCertificate, own)};
    struct Case {
        const char* name;
        QString host;
        QList<QSslError> errors;
        QSslCertificate presented;
        bool pinFirst;  // another certificate was accepted before
        bool accepted;
    };
    const std::vector<Case> cases{
        {"localhost", QStringLiteral("localhost"), selfSigned, own, false, true},
        {"127.0.0.1", QStringLiteral("127.0.0.1"), selfSigned, own, false, true},
        {"host name and untrusted root", QStringLiteral("localhost"),
         {QSslError(QSslError::HostNameMismatch, own), QSslError(QSslError::CertificateUntrusted, own)}, own, false, true},
        {"another host", QStringLiteral("gateway.example"), selfSigned, own, false, false},
        {"::1 is not a loopback name of ours", QStringLiteral("::1"), selfSigned, own, false, false},
        {"expired", QStringLiteral("localhost"), {QSslError(QSslError::CertificateExpired, own)}, own, false, false},
        {"revoked among allowed ones", QStringLiteral("localhost"),
         {QSslError(QSslError::SelfSignedCertificate, own), QSslError(QSslError::CertificateRevoked, own)}, own, false, false},
        {"no errors listed", QStringLiteral("localhost"), {}, own, false, false},
        {"a second certificate", QStringLiteral("localhost"), {QSslError(QSslError::SelfSignedCertificate, other)}, other, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Passed in and updated by the call: after an acceptance it must hold the presented
        // certificate, which later calls are compared with.
        std::optional<QSslCertificate> pinned;
        if (c.pinFirst) pinned = own;
        EXPECT_EQ(acceptLoopbackCertificate(c.host, c.errors, c.presented, pinned), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(pinned, std::optional<QSslCertificate>(c.presented));
        }
    }
    // The same certificate again is accepted (one gateway within a load).
    std::optional<QSslCertificate> pinned;
    // The first call fills the empty pin, and the second passes because the certificate equals it.
    EXPECT_TRUE(acceptLoopbackCertificate(QStringLiteral("localhost"), selfSigned, own, pinned));
    EXPECT_TRUE(acceptLoopbackCertificate(QStringLiteral("localhost"), selfSigned, own, pinned));
}

// Prices may come as JSON numbers or as text with a letter in front, so "C450.5" reads as 450.5.
// Null, zero, negative values and plain words all come back as absent, so a caller never takes
// them for a price.
TEST_F(IbkrTest, TheNumberReader) {
    EXPECT_EQ(ibkrNumber(Json()), std::nullopt);
    EXPECT_EQ(ibkrNumber(Json("C450.5")), std::optional<double>(450.5));
    EXPECT_EQ(ibkrNumber(Json(12)), std::optional<double>(12.0));
    EXPECT_EQ(ibkrNumber(Json("0")), std::nullopt);
    EXPECT_EQ(ibkrNumber(Json("-3")), std::nullopt);
    EXPECT_EQ(ibkrNumber(Json("n/a")), std::nullopt);
}

}  // namespace
