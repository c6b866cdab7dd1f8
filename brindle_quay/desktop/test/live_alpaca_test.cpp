// The Alpaca client against the HTTPS stand-in on 127.0.0.1: the requests it
// sends, the answers it reads, its failures as sentences.
#include <bq_desktop/live/alpaca.h>

#include <bq_core/datetime.h>
#include <bq_testing/hostile_answers.h>
#include <bq_testing/run_task.h>
#include <bq_testing/stand_alpaca.h>

#include <gtest/gtest.h>

#include <QSslSocket>

using bq::desktop::Alpaca;
using bq::desktop::AlpacaConfig;
using bq::desktop::AlpacaError;
using bq::desktop::AlpacaSettings;
using bq::testing::AlpacaStandIn;
using bq::testing::failureOf;
using bq::testing::run;
using Json = bq_core::Json;

namespace {

class AlpacaTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QSslSocket::supportsSsl()) GTEST_SKIP() << "no TLS backend in this Qt";
        ASSERT_TRUE(stand.start());
        stand.today = QDate(2026, 1, 5);
        clock = QDateTime(QDate(2026, 1, 5), QTime(14, 30), Qt::UTC);
    }

    AlpacaConfig config(bool paper = true) const {
        return {.keyId = QString::fromLatin1(stand.keyId),
                .secret = QString::fromLatin1(stand.secret),
                .paper = paper,
                .optionFeed = QStringLiteral("indicative"),
                .stockFeed = QStringLiteral("iex")};
    }
    AlpacaSettings settings() {
        AlpacaSettings s;
        s.hosts = {.data = stand.dataHost(), .trading = stand.tradingHost(), .paper = stand.paperHost()};
        s.tls = stand.clientTls();
        s.now = [this] { return clock; };
        return s;
    }

    AlpacaStandIn stand;
    QDateTime clock;
};

TEST_F(AlpacaTest, CheckAsksTheAccountWithExactlyTheKeyHeaders) {
    Alpaca paper(config(true), settings());
    EXPECT_EQ(run(paper.check()), QStringLiteral("Paper account PA3STANDIN (ACTIVE)"));
    Alpaca live(config(false), settings());
    EXPECT_EQ(run(live.check()), QStringLiteral("Live account LV9STANDIN (ACTIVE)"));

    // One request on each server shows that the paper flag alone picked the host, with no second
    // try at the other.
    ASSERT_EQ(stand.paper().requestCount(), 1);
    ASSERT_EQ(stand.trading().requestCount(), 1);
    const auto r = stand.paper().request(0);
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, QStringLiteral("/v2/account"));
    EXPECT_TRUE(r.rawQuery.isEmpty());
    // values() returns every header of that name, so comparing with a list of one also catches a
    // key that is sent twice.
    EXPECT_EQ(r.headers.values("APCA-API-KEY-ID"), QList<QByteArray>{stand.keyId});
    EXPECT_EQ(r.headers.values("APCA-API-SECRET-KEY"), QList<QByteArray>{stand.secret});
    EXPECT_EQ(r.header("Accept"), "application/json");
}

TEST_F(AlpacaTest, ChainSendsTheWindowAndBuildsSortedQuotesWithOpenInterest) {
    Alpaca client(config(), settings());
    const std::vector<bq::data::Quote> quotes = run(client.chain(QStringLiteral("SPY"), 45, 0.04));

    // The price is asked first because the strike window depends on it: 500 less 15 % is 425.00
    // and 500 plus 15 % is 575.00, the bounds in both queries below.
    const auto spot = stand.data().requestsTo(QStringLiteral("/v2/stocks/SPY/snapshot"));
    ASSERT_EQ(spot.size(), 1);
    EXPECT_EQ(spot[0].rawQuery, "feed=iex");
    const auto pages = stand.data().requestsTo(QStringLiteral("/v1beta1/options/snapshots/SPY"));
    ASSERT_EQ(pages.size(), 3);  // 42 contracts, 16 a page
    EXPECT_EQ(pages[0].rawQuery,
              "feed=indicative&limit=1000&expiration_date_gte=2026-01-05&expiration_date_lte=2026-02-19"
              "&strike_price_gte=425.00&strike_price_lte=575.00");
    EXPECT_EQ(pages[1].queryValue(QStringLiteral("page_token")), QStringLiteral("s1"));
    // Open interest comes from the contract list on the trading side, here the paper host because
    // config() defaults to paper. It uses the same expiry and strike window as the snapshots.
    const auto oi = stand.paper().requestsTo(QStringLiteral("/v2/options/contracts"));
    ASSERT_EQ(oi.size(), 3);
    EXPECT_EQ(oi[0].rawQuery,
              "underlying_symbols=SPY&limit=10000&expiration_date_gte=2026-01-05&expiration_date_lte=2026-02-19"
              "&strike_price_gte=425.00&strike_price_lte=575.00");
    EXPECT_EQ(stand.trading().requestCount(), 0);

    const auto expected = stand.contracts(QStringLiteral("SPY"));
    ASSERT_EQ(quotes.size(), expected.size());
    for (std::size_t i = 1; i < quotes.size(); ++i) {
        const auto& a = quotes[i - 1];
        const auto& b = quotes[i];
        // ISO dates sort correctly as text. Strikes are compared with <= because a call and a put
        // of one expiry share a strike.
        EXPECT_TRUE(a.expiry.view() < b.expiry.view() || (a.expiry.view() == b.expiry.view() && a.strike <= b.strike));
    }
    std::map<std::string, AlpacaStandIn::Contract> bySymbol;
    for (const auto& c : expected) bySymbol[c.symbol] = c;
    for (const auto& q : quotes) {
        const auto& c = bySymbol.at(q.contract.value().str());
        EXPECT_EQ(q.underlying.str(), "SPY");
        EXPECT_TRUE(q.american);
        // The price is the middle of bid and ask, not the last trade.
        EXPECT_DOUBLE_EQ(q.price, (c.bid + c.ask) / 2);
        EXPECT_DOUBLE_EQ(q.spot, 500.0);
        EXPECT_DOUBLE_EQ(q.r, 0.04);
        EXPECT_DOUBLE_EQ(q.oi.value(), c.oi);  // as a number and as a text
        EXPECT_TRUE(q.ts.has_value());
    }
    EXPECT_EQ(quotes.front().expiry.str(), "2026-01-12");
}

// The snapshot rules, one row each: is the contract kept, and its T.
TEST(AlpacaSnapshots, EdgeCases) {
    // The parse result is dereferenced unchecked, so each time in the table must be a valid ISO
    // text.
    const auto at = [](const char* iso) {
        return bq::data::TimePoint(std::chrono::microseconds(*bq_core::parseIsoMicros(iso)));
    };
    // One snapshot and the moment it is read at. T is in years of 365 days, that is seconds
    // divided by 31,536,000.
    struct Case {
        const char* name;
        std::string contract;
        Json quote;
        const char* now;
        bool kept;
        double T;  // NaN: not checked
    };
    // NaN serves as the marker because no real T can equal it; it has to be tested with isnan,
    // since NaN does not compare equal to itself.
    const double nan = std::nan("");
    // A quote needs a bid above 0 and an ask not below it; numbers sent as texts count. Expiry is
    // taken at 21:00 UTC. At 21:30 on the expiry day the time left would be negative, so T is held
    // at 60 s: 60 / 31,536,000 = 1.9026e-6. From 21:00:00.900 to 21:00 the next day is 86,399.1 s,
    // which is cut to 86,399 whole seconds.
    const std::vector<Case> cases{
        {"bid 0", "SPY260220C00500000", {{"bp", 0}, {"ap", 1.2}}, "2026-01-05T14:30:00Z", false, nan},
        {"no ask", "SPY260220C00500000", {{"bp", 1.0}}, "2026-01-05T14:30:00Z", false, nan},
        {"bid above ask", "SPY260220C00500000", {{"bp", 1.3}, {"ap", 1.2}}, "2026-01-05T14:30:00Z", false, nan},
        {"bid equal to ask", "SPY260220C00500000", {{"bp", 1.2}, {"ap", 1.2}}, "2026-01-05T14:30:00Z", true, nan},
        {"numeric texts", "SPY260220C00500000", {{"bp", "1.1"}, {"ap", "1.3"}}, "2026-01-05T14:30:00Z", true, nan},
        {"not an OSI symbol", "SPY-JAN-500", {{"bp", 1.1}, {"ap", 1.3}}, "2026-01-05T14:30:00Z", false, nan},
        {"today after 21:00", "SPY260105P00500000", {{"bp", 1.1}, {"ap", 1.3}}, "2026-01-05T21:30:00Z", true,
         1.902587519025875e-6},
        {"whole seconds", "SPY260106P00500000", {{"bp", 1.1}, {"ap", 1.3}}, "2026-01-05T21:00:00.900Z", true,
         86399 / 3.1536e7},  // 86399.1 s
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument below, the open interest, is left empty, which is why a kept quote
        // must have no oi rather than a zero.
        const std::vector<std::pair<std::string, Json>> snaps{{c.contract, Json{{"latestQuote", c.quote}}}};
        const auto quotes = bq::desktop::quotesFromSnapshots(snaps, {}, QStringLiteral("SPY"), 500, 0.04, at(c.now));
        ASSERT_EQ(quotes.size(), c.kept ? 1u : 0u);
        if (c.kept) {
            EXPECT_FALSE(quotes[0].oi.has_value());
            EXPECT_EQ(quotes[0].ts.value(), at(c.now));  // no "t": now
            if (!std::isnan(c.T)) {
                EXPECT_DOUBLE_EQ(quotes[0].T, c.T);
            }
        }
    }
}

TEST_F(AlpacaTest, FailuresAreSentences) {
    Alpaca client(config(), settings());
    const QString spotPath = QStringLiteral("/v2/stocks/SPY/snapshot");
    // script() sets the answer the next request to that path gets, so each script line goes with
    // the call right after it. For a 403 the server's own message is added to the sentence.
    stand.script(stand.data(), spotPath, bq::testing::HttpResponse::json(403, R"({"message":"feed not in plan"})"));
    EXPECT_EQ(failureOf<AlpacaError>(client.spot(QStringLiteral("SPY"))),
              "Alpaca refused the keys or the feed (403): feed not in plan");
    // For a 429 the server's message is dropped and a fixed sentence is used.
    stand.script(stand.data(), spotPath, bq::testing::HttpResponse::json(429, R"({"message":"slow down"})"));
    EXPECT_EQ(failureOf<AlpacaError>(client.spot(QStringLiteral("SPY"))), "Alpaca rate limit reached; refresh less often.");
    // An error body that is not JSON is quoted as it came, cut to 200 characters; 300 are sent to
    // show the cut.
    const QByteArray longBody(300, 'x');
    stand.script(stand.data(), spotPath, bq::testing::HttpResponse::text(500, longBody));
    EXPECT_EQ(failureOf<AlpacaError>(client.spot(QStringLiteral("SPY"))), "Alpaca 500: " + std::string(200, 'x'));
    // JSON without a message member falls back to the whole body.
    stand.script(stand.data(), spotPath, bq::testing::HttpResponse::json(422, R"({"code":7})"));
    EXPECT_EQ(failureOf<AlpacaError>(client.spot(QStringLiteral("SPY"))), R"(Alpaca 422: {"code":7})");
    // Status 200 is not enough: spot() needs an object, and an array fails like any other unusable
    // answer.
    stand.script(stand.data(), spotPath, bq::testing::HttpResponse::json(200, R"([1,2])"));
    EXPECT_NE(failureOf<AlpacaError>(client.spot(QStringLiteral("SPY"))).find("other than a JSON object"), std::string::npos);

    // Wrong keys: the stand-in's 401 message.
    AlpacaConfig wrong = config();
    wrong.secret = QStringLiteral("not-the-secret");
    Alpaca refused(wrong, settings());
    EXPECT_EQ(failureOf<AlpacaError>(refused.check()), "Alpaca refused the keys or the feed (401): unauthorized.");
}

// Deep nesting (about 70,000 levels, a body of a megabyte or less) is refused
// as a sentence, on the account check, in an error's message and in a snapshot
// page; a message that is a large value is shown cut.
TEST_F(AlpacaTest, DeeplyNestedAnswersAreRefusedAsSentences) {
    Alpaca client(config(), settings());
    // The text is valid JSON, so it is the depth that gets it refused, with the sentence used for
    // any answer that is not an object.
    const QByteArray deep = bq::testing::deepObjects(70000);
    stand.script(stand.paper(), QStringLiteral("/v2/account"), bq::testing::HttpResponse::json(200, deep));
    EXPECT_EQ(failureOf<AlpacaError>(client.check()),
              "Alpaca answered /v2/account with something other than a JSON object.");

    // The body is too deep to decode, so its message cannot be picked out. The sentence quotes the
    // first 200 bytes of the raw body instead, beginning with the brace and the member name.
    const QByteArray deepMessage = "{\"message\":" + bq::testing::deepArrays(70000) + "}";
    stand.script(stand.paper(), QStringLiteral("/v2/account"), bq::testing::HttpResponse::json(403, deepMessage));
    EXPECT_EQ(failureOf<AlpacaError>(client.check()),
              "Alpaca refused the keys or the feed (403): " + deepMessage.left(200).toStdString());

    // This body is long but flat, so it is decoded and the message is found. Being an array, it is
    // written out as text and then cut.
    QByteArray wide = "{\"message\":[";
    for (int i = 0; i < 100000; ++i) wide += i ? ",1" : "1";
    wide += "]}";
    stand.script(stand.paper(), QStringLiteral("/v2/account"), bq::testing::HttpResponse::json(403, wide));
    const std::string cut = failureOf<AlpacaError>(client.check());
    // The sentence before the message takes 43 characters, so 300 leaves room for a 200-character
    // cut but not for the 100,000 elements.
    EXPECT_LT(cut.size(), 300u);
    EXPECT_EQ(cut.rfind("Alpaca refused the keys or the feed (403): [1,1,1", 0), 0u) << cut;

    const QString snapPath = QStringLiteral("/v1beta1/options/snapshots/SPY");
    stand.script(stand.data(), snapPath, bq::testing::HttpResponse::json(200, "{\"snapshots\":" + deep + "}"));
    EXPECT_EQ(failureOf<AlpacaError>(client.chain(QStringLiteral("SPY"), 45, 0.04)),
              "Alpaca answered " + snapPath.toStdString() + " with something other than a JSON object.");
    // The same client reads the next answers as before.
    EXPECT_FALSE(bq::testing::run(client.chain(QStringLiteral("SPY"), 45, 0.04)).empty());
}

TEST_F(AlpacaTest, SpotFallsBackToTheLastTradeElseFails) {
    Alpaca client(config(), settings());
    const QString spotPath = QStringLiteral("/v2/stocks/SPY/snapshot");
    // A bid of 501 above an ask of 500 makes the quote unusable, so the last trade is taken, here
    // a price sent as text. The previous close is read from the bar before, independently of which
    // price was used.
    stand.script(stand.data(), spotPath,
                 bq::testing::HttpResponse::json(
                     200, R"({"latestQuote":{"bp":501,"ap":500},"latestTrade":{"p":"499.5"},"prevDailyBar":{"c":498}})"));
    const auto s = run(client.spot(QStringLiteral("SPY")));
    EXPECT_DOUBLE_EQ(s.price, 499.5);
    EXPECT_EQ(s.previousClose, 498.0);
    // With neither a usable quote nor a trade, chain() must stop here: without a price it has no
    // strike window to ask for. The sentence names the feed because another feed may have a price.
    stand.script(stand.data(), spotPath, bq::testing::HttpResponse::json(200, R"({"latestQuote":{"bp":501,"ap":500}})"));
    EXPECT_EQ(failureOf<AlpacaError>(client.chain(QStringLiteral("SPY"), 45, 0.04)), "no price for SPY on the iex feed");
}

TEST_F(AlpacaTest, NothingLeavesForAHostOutsideTheThreeOrABadSymbol) {
    Alpaca client(config(), settings());
    const bq::desktop::AlpacaQuery none;
    // get() compares the host with the three configured ones, so a server that is up and reachable
    // is still refused. The trailing slash is stripped so that the host is given in the same form
    // as the configured ones.
    EXPECT_EQ(failureOf<AlpacaError>(client.get(stand.elsewhere().url().toString(QUrl::StripTrailingSlash),
                                                QStringLiteral("/v2/account"), none)),
              "host not allowed");
    // A configured host that is not HTTPS would carry the keys in clear.
    AlpacaSettings plain = settings();
    plain.hosts.data = QStringLiteral("http://127.0.0.1:%1").arg(stand.data().port());
    Alpaca clear(config(), plain);
    EXPECT_EQ(failureOf<AlpacaError>(clear.spot(QStringLiteral("SPY"))), "host not allowed");
    // The symbol becomes part of the request path, where a slash, a question mark or a percent
    // sign would change which address is asked. The long one has 22 letters, one more than
    // allowed; the 21-letter one further down passes.
    for (const char* bad : {"", "SPY/../v2/account", "SPY?x=1", "ABCDEFGHIJKLMNOPQRSTUV", "SP Y", "SPY%2F"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(failureOf<AlpacaError>(client.chain(QString::fromLatin1(bad), 45, 0.04)),
                  R"(A symbol is 1 to 21 letters, digits, "." or "-".)");
    }
    EXPECT_TRUE(bq::desktop::isAlpacaSymbol(QStringLiteral("BRK.B")));
    EXPECT_TRUE(bq::desktop::isAlpacaSymbol(QStringLiteral("ABCDEFGHIJKLMNOPQRSTU")));
    // Counted over the whole test: each refusal above came before a request was sent, not from a
    // server's answer.
    EXPECT_EQ(stand.requestCount(), 0);
    EXPECT_EQ(stand.elsewhere().requestCount(), 0);
}

TEST_F(AlpacaTest, ARedirectIsAnErrorAndNothingReachesTheFourthServer) {
    Alpaca client(config(), settings());
    // The redirect points to a server that is not one of the three configured hosts. Following it
    // would carry the key headers there.
    stand.redirectToElsewhere(stand.data(), QStringLiteral("/v2/stocks/SPY/snapshot"));
    EXPECT_EQ(failureOf<AlpacaError>(client.spot(QStringLiteral("SPY"))), "Alpaca 302: redirect refused");
    stand.redirectToElsewhere(stand.paper(), QStringLiteral("/v2/account"));
    EXPECT_EQ(failureOf<AlpacaError>(client.check()), "Alpaca 302: redirect refused");
    EXPECT_EQ(stand.elsewhere().requestCount(), 0);
    // Connections are counted as well as requests, since a client that connected and then gave up
    // would leave the request count at zero.
    EXPECT_EQ(stand.elsewhere().connectionCount(), 0);
}

TEST_F(AlpacaTest, PagesAreBounded) {
    Alpaca client(config(), settings());
    // The snapshot loop stops after 20 pages although a next page is named.
    stand.data().routePrefix("GET", QStringLiteral("/v1beta1/options/snapshots/"), [](const bq::testing::HttpRequest& r) {
        // Every page names a following one, so only the client's own limit ends the loop. Page n
        // carries the same contract with a bid of 1 + n.
        const int n = r.queryValue(QStringLiteral("page_token"), QStringLiteral("0")).toInt();
        Json body{{"snapshots", {{"SPY260220C00500000", {{"latestQuote", {{"bp", 1.0 + n}, {"ap", 1.5 + n}}}}}}},
                  {"next_page_token", std::to_string(n + 1)}};
        return bq::testing::HttpResponse::json(200, QByteArray::fromStdString(body.dump()));
    });
    // The contract list fails on its third page: the first two pages count.
    stand.contractsPerPage = 1;
    // Pages count from 0, so 2 is the third request. Two good pages and the failing one make the
    // three requests checked below, and chain() still returns its quotes.
    stand.failContractsFrom = 2;
    const auto quotes = run(client.chain(QStringLiteral("SPY"), 45, 0.04));
    EXPECT_EQ(stand.data().requestsTo(QStringLiteral("/v1beta1/options/snapshots/SPY")).size(), 20);
    // Twenty pages with one and the same contract give one quote. The last page read has n = 19,
    // hence the bid of 1 + 19 = 20.
    ASSERT_EQ(quotes.size(), 1u);
    EXPECT_DOUBLE_EQ(quotes[0].bid.value(), 20.0);  // the later page's entry replaced the earlier
    EXPECT_EQ(stand.paper().requestsTo(QStringLiteral("/v2/options/contracts")).size(), 3);
    EXPECT_FALSE(quotes[0].oi.has_value());  // not among the first two contracts
}

TEST_F(AlpacaTest, BarsStopAfterTwentyPagesOfNewTokens) {
    Alpaca client(config(), settings());
    // Each token is new, so the check for repeated tokens does not apply and the page limit has to
    // stop the loop.
    stand.data().route("GET", QStringLiteral("/v2/stocks/SPY/bars"), [](const bq::testing::HttpRequest& r) {
        const int n = r.queryValue(QStringLiteral("page_token"), QStringLiteral("0")).toInt();
        const Json body{{"bars", Json::array()}, {"next_page_token", std::to_string(n + 1)}};
        return bq::testing::HttpResponse::json(200, QByteArray::fromStdString(body.dump()));
    });
    // Unlike the snapshots of chain(), which keep what the 20 pages brought, bars() fails as a
    // whole: a series cut short would look complete to its caller.
    EXPECT_EQ(failureOf<AlpacaError>(client.bars(QStringLiteral("SPY"), 140)),
              "Alpaca named more than 20 pages of bars of SPY; the bars were not read.");
    EXPECT_EQ(stand.data().requestsTo(QStringLiteral("/v2/stocks/SPY/bars")).size(), 20);
}

TEST_F(AlpacaTest, BarsFollowPagesAndFailOnARepeatedToken) {
    Alpaca client(config(), settings());
    // The 30 bars are spread over three pages, joined in order by following the tokens; the third
    // page is asked for with b2.
    const auto bars = run(client.bars(QStringLiteral("SPY"), 140));
    ASSERT_EQ(bars.size(), 30u);
    const auto pages = stand.data().requestsTo(QStringLiteral("/v2/stocks/SPY/bars"));
    ASSERT_EQ(pages.size(), 3);
    // start is the clock less 140 days with its time of day kept. The colons are percent-encoded
    // as %3A in the query.
    EXPECT_EQ(pages[0].rawQuery,
              "timeframe=1Day&start=2025-08-18T14%3A30%3A00.000Z&adjustment=split&feed=iex&limit=10000");
    EXPECT_EQ(pages[2].queryValue(QStringLiteral("page_token")), QStringLiteral("b2"));
    EXPECT_DOUBLE_EQ(bars.back().close, 499.0);

    // A token seen before would send the client round the same pages, so it ends the call with its
    // own sentence before the page limit is reached.
    stand.repeatBarsToken = true;
    EXPECT_EQ(failureOf<AlpacaError>(client.bars(QStringLiteral("SPY"), 140)),
              "Alpaca repeated a page token of the bars of SPY; the bars were not read.");
    stand.repeatBarsToken = false;
    // The low is a text that is not a number. One such bar fails the whole call; it is not
    // skipped.
    stand.script(stand.data(), QStringLiteral("/v2/stocks/SPY/bars"),
                 bq::testing::HttpResponse::json(200, R"({"bars":[{"t":"2026-01-02T05:00:00Z","o":1,"h":2,"l":"x","c":1,"v":3}]})"));
    EXPECT_EQ(failureOf<AlpacaError>(client.bars(QStringLiteral("SPY"), 140)), "Alpaca sent a malformed bar for SPY.");
}

TEST_F(AlpacaTest, ASilentServerFailsAtTheLimitAndCloseEndsRequests) {
    AlpacaSettings s = settings();
    // The limit is far below the 5000 ms delay set next, so the client's limit ends the request
    // and not the server. The sentence gives it in seconds: 300 ms is 0.3 s.
    s.answerMs = 300;
    Alpaca client(config(), s);
    stand.dataDelayMs = 5000;
    EXPECT_EQ(failureOf<AlpacaError>(client.spot(QStringLiteral("SPY"))), "Alpaca did not answer within 0.3 s.");

    Alpaca other(config(), settings());
    auto pending = bq::testing::start(other.spot(QStringLiteral("SPY")));
    // The timed-out request above was the first to reach the data server, so the second is the one
    // of this client. Waiting for it makes sure that close() meets a request in flight and not one
    // still to be sent.
    ASSERT_TRUE(stand.data().waitForRequests(2));
    other.close();
    try {
        // close() has to end the waiting call with an AlpacaError. A normal return is a failure,
        // and another exception type would escape the catch and fail the test too.
        pending.finish(5000);
        ADD_FAILURE() << "a closed client answered";
    } catch (const AlpacaError& e) {
        EXPECT_STREQ(e.what(), "The Alpaca connection was closed.");
    }
    // Closing is final: a later call fails with the same sentence instead of opening a new
    // connection.
    EXPECT_EQ(failureOf<AlpacaError>(other.check()), "The Alpaca connection was closed.");
}

}  // namespace

namespace {

TEST_F(AlpacaTest, VerificationStaysOnWithoutTheStandInAuthority) {
    AlpacaSettings s = settings();
    s.tls.reset();  // the system's trust store does not know the throwaway authority
    Alpaca client(config(), s);
    const std::string text = failureOf<AlpacaError>(client.check());
    EXPECT_EQ(text.rfind("Could not reach Alpaca: ", 0), 0u) << text;
    // The sentence may be shown to the user, so it must not carry the secret.
    EXPECT_EQ(text.find(stand.secret.toStdString()), std::string::npos);
    // No request arrived, so the key headers were not sent to a server whose certificate did not
    // verify.
    EXPECT_EQ(stand.paper().requestCount(), 0);
}

}  // namespace

namespace {

TEST(AlpacaSnapshotPage, ReadsOnlyTheQuoteMembersAndTheToken) {
    // The extra bp members, inside bs, in latestTrade and under "other", are there to be confused
    // with the quote's own bid. Only bp, ap and t directly inside latestQuote of the top-level
    // snapshots may be picked up.
    const QByteArray body = R"({"snapshots":{
        "SPY260220C00500000":{"greeks":{"delta":0.5},"latestQuote":{"ap":1.3,"bp":"1.1","t":"2026-01-05T15:00:00Z",
                              "bs":[1,{"bp":99}],"c":"A"},"latestTrade":{"p":1.2,"bp":7}},
        "SPY260220P00500000":{"latestTrade":{"bp":3}},
        "SPY260220P00505000":null},
        "other":{"snapshots":{"X":{"latestQuote":{"bp":1}}}},
        "next_page_token":"abc"})";
    const auto page = bq::desktop::decodeSnapshotPage(body);
    ASSERT_TRUE(page);
    // A contract without a latestQuote stays as an empty object, while one whose value is null is
    // left out: three members give two entries.
    ASSERT_EQ(page->entries.size(), 2u);
    EXPECT_EQ(page->entries[0].first, "SPY260220C00500000");
    EXPECT_EQ(page->entries[0].second.dump(), R"({"latestQuote":{"ap":1.3,"bp":"1.1","t":"2026-01-05T15:00:00Z"}})");
    EXPECT_EQ(page->entries[1].second.dump(), "{}");
    EXPECT_EQ(page->next, QStringLiteral("abc"));
    EXPECT_EQ(bq::desktop::decodeSnapshotPage(R"({"snapshots":{},"next_page_token":""})")->next, std::nullopt);
    // A null token means there is no next page, so the caller's loop sees the same result as for a
    // token that is missing.
    EXPECT_EQ(bq::desktop::decodeSnapshotPage(R"({"snapshots":{},"next_page_token":null})")->next, std::nullopt);
    // An answer that is not an object, or is cut off in the middle, yields no page at all, which
    // differs from a page with no entries.
    EXPECT_FALSE(bq::desktop::decodeSnapshotPage("[1,2]"));
    EXPECT_FALSE(bq::desktop::decodeSnapshotPage(R"({"snapshots":)"));
}

}  // namespace

#include <QTcpServer>

namespace {

// A host that accepts the connection and never answers the TLS handshake:
// the connect limit ends the request.
TEST_F(AlpacaTest, AHandshakeThatNeverEndsFailsAtTheConnectLimit) {
    // The system completes the TCP connection for a listening socket, and nothing here reads from
    // it, so the client's first handshake message stays unanswered.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    AlpacaSettings s = settings();
    // Only the data host is replaced. It keeps https, because a plain http host would be refused
    // before any connection and the limit would not be reached.
    s.hosts.data = QStringLiteral("https://127.0.0.1:%1").arg(silent.serverPort());
    // Connecting has a limit of its own, separate from answerMs, and the handshake counts towards
    // it. That is why the sentence speaks of connecting and not of a missing answer.
    s.connectMs = 300;
    Alpaca client(config(), s);
    EXPECT_EQ(failureOf<AlpacaError>(client.spot(QStringLiteral("SPY"))), "Could not connect to Alpaca within 0.3 s.");
}

}  // namespace
