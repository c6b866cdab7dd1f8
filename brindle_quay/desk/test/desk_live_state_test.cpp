// The desk's live state against the hosted stand-in: loads, the stream's
// ticket and URL, back-off, reconnects, dispatch and trimming, access
// refusals, and the faults it guards against.
#include <gtest/gtest.h>

#include <bq_testing/stand_desk.h>

#include <bq_app_testing/app_test_support.h>
#include <bq_desk/desk_live.h>
#include <bq_desk/desk_view.h>
#include <bq_desk/sse.h>

using namespace bq::app;
using namespace bq::app::test;
using bq::gd::DeskLive;
using bq::gd::StreamState;
using bq::testing::DeskStandIn;
using bq::testing::HttpResponse;
using bq::testing::SseEvent;
using bq::testing::waitFor;
using bq_core::Json;
using std::chrono::milliseconds;

namespace {

// Delays short enough for tests, and mostly distinct, so that a measured wait tells which rule set
// it: 5 ms is the quick retry, while back-off waits are multiples of 1 ms. The silence limit is
// left at its default.
bq::gd::DeskTimings shortTimings() {
    bq::gd::DeskTimings t;
    t.sectionLimit = milliseconds(5000);
    // One hour, so the periodic reload stays out of the request counts unless a test shortens it.
    t.periodic = milliseconds(3600000);
    t.quickRetry = milliseconds(5);
    t.backoffUnit = milliseconds(1);
    t.soonDefault = milliseconds(15);
    t.pnlSummary = milliseconds(20);
    t.chainData = milliseconds(30);
    t.heavy = milliseconds(10);
    t.futures = milliseconds(5);
    return t;
}

// The profile of a user whose firm is marked internal, which is what signIn() relies on when it
// expects the controller to grant desk access.
Json internalMe(const std::string& email, const std::string& sub) {
    return {{"user", {{"sub", sub}, {"email", email}}},
            {"role", "analyst"},
            {"firm", {{"name", "Gullwake"}, {"tier", "pilot"}, {"internal", true}}}};
}

class DeskLiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // deskTimings() gives a reference to settings shared by the whole process. They are saved
        // here and put back in TearDown, or later tests would run with the short delays.
        saved_ = bq::gd::deskTimings();
        bq::gd::deskTimings() = shortTimings();
    }
    void TearDown() override {
        // The controller and its live state go first, while the timings they were made with are
        // still in place.
        c.reset();
        bq::gd::deskTimings() = saved_;
    }

    // A signed-in user of the internal firm; the live state made with timings.
    DeskLive& signIn(bq::gd::DeskTimings timings = shortTimings()) {
        // The timings go in before DeskLive::of() makes the live state. The returned reference
        // belongs to the controller, and nothing is running yet: a test that wants the stream
        // calls start() itself.
        bq::gd::deskTimings() = timings;
        s.addUser("desk@example.test", internalMe("desk@example.test", "u-desk"));
        s.storeSessionOf("desk@example.test");
        c = s.make();
        run(c->start());
        EXPECT_TRUE(c->internal());
        return DeskLive::of(*c);
    }

    int count(const std::string& section) const { return int(desk.sectionRequests(section).size()); }

    bq::testing::SseStream* stream(qsizetype i) { return s.apiServer.waitForStream(i); }

    // The order of these members matters: desk is built on the servers in s, and the controller,
    // declared after both, is destroyed before them.
    Stands s;
    DeskStandIn desk{s.apiServer, s.hosted};
    std::unique_ptr<AppController> c;

private:
    bq::gd::DeskTimings saved_;
};

}  // namespace

TEST_F(DeskLiveTest, OnePerControllerAndASecondStartDoesNothing) {
    DeskLive& live = signIn();
    EXPECT_EQ(&DeskLive::of(*c), &live);
    EXPECT_EQ(live.state(), StreamState::off);
    int notified = 0;
    QObject::connect(&live, &DeskLive::changed, &live, [&] { ++notified; });
    // The second call must find the desk running and do nothing. Otherwise the ticket, the stream
    // and the four sections below would each be requested twice.
    live.start();
    live.start();
    EXPECT_TRUE(live.running());
    bq::testing::SseStream* st = stream(0);
    ASSERT_NE(st, nullptr);
    for (const char* k : {"summary", "pnl", "positions", "alerts"})
        ASSERT_TRUE(waitFor([&] { return live.sections().contains(QString::fromLatin1(k)); })) << k;
    EXPECT_EQ(desk.ticketRequests().size(), 1);
    EXPECT_EQ(desk.streamRequests().size(), 1);
    for (const char* k : {"summary", "pnl", "positions", "alerts"}) EXPECT_EQ(count(k), 1) << k;
    // "fills" is not part of the first load; it is fetched when something asks for it.
    EXPECT_EQ(count("fills"), 0);
    // The ticket goes as one encoded query component; no id yet, no "since".
    const auto request = desk.streamRequests().front();
    // The ticket "tk 1+/=" holds characters that mean something in a query. A space becomes %20,
    // plus %2B, slash %2F and the equals sign %3D; a bare plus could be read back as a space.
    EXPECT_EQ(request.rawQuery, QByteArray("ticket=tk%201%2B%2F%3D"));
    EXPECT_EQ(request.queryValue(QStringLiteral("ticket")), QStringLiteral("tk 1+/="));
    EXPECT_FALSE(request.headers.contains("authorization"));
    // The server has accepted the stream, but until "hello" arrives the state stays at connecting.
    EXPECT_EQ(live.state(), StreamState::connecting);
    st->send({.data = "{}", .event = "hello"});
    ASSERT_TRUE(waitFor([&] { return live.state() == StreamState::live; }));
    // The "pnl" load fills the ticks.
    EXPECT_EQ(live.ticks().size(), 3u);
    EXPECT_GT(notified, 0);
}

TEST_F(DeskLiveTest, SoonRefreshesOnlyLoadedSectionsOncePerDelay) {
    DeskLive& live = signIn();
    // "fills" has never been loaded, so this request is dropped at once. The later check over 120
    // ms shows that no load was put off instead.
    live.soon(QStringLiteral("fills"), milliseconds(1));
    run(live.refresh(QStringLiteral("summary")));
    EXPECT_EQ(count("summary"), 1);
    live.soon(QStringLiteral("summary"), milliseconds(40));
    // The second call falls into the first one's 40 ms and joins it: the count goes from 1 to 2
    // and not to 3.
    live.soon(QStringLiteral("summary"), milliseconds(40));
    ASSERT_TRUE(waitFor([&] { return count("summary") == 2; }));
    EXPECT_FALSE(waitFor([&] { return count("summary") > 2 || count("fills") > 0; }, 120));
    // A timer armed before a stop still loads its section.
    live.soon(QStringLiteral("summary"), milliseconds(10));
    live.stop();
    ASSERT_TRUE(waitFor([&] { return count("summary") == 3; }));
}

TEST_F(DeskLiveTest, BackOffDoublesToThirtyAndHelloResetsTheCount) {
    DeskLive& live = signIn();
    // Tickets are still granted and just the stream itself is answered with 500, so the failures
    // counted here come from the connection.
    const int refuse = desk.refuseStream(HttpResponse::json(500, R"({"error":"down"})"));
    std::vector<long> waits;
    QObject::connect(&live, &DeskLive::changed, &live, [&] {
        if (live.state() == StreamState::retrying && live.retryDelay()) waits.push_back(long(live.retryDelay()->count()));
    });
    live.start();
    ASSERT_TRUE(waitFor([&] { return waits.size() >= 7; }));
    // The wait after failure n is 2 to the power n units, at most 30. With a unit of 1 ms that
    // gives 2, 4, 8, 16, and then 30 in place of 32 and of all that follow.
    EXPECT_EQ(std::vector<long>(waits.begin(), waits.begin() + 7), (std::vector<long>{2, 4, 8, 16, 30, 30, 30}));
    s.apiServer.removeRoute(refuse);
    // Index 0 although many tries came before, because a refused request never became a stream on
    // the server.
    bq::testing::SseStream* st = stream(0);
    ASSERT_NE(st, nullptr);
    // More tries may fail between the seventh wait and the removal of the route, so the count is
    // not exact here.
    EXPECT_GE(live.failures(), 7);
    st->send({.data = "{}", .event = "hello"});
    ASSERT_TRUE(waitFor([&] { return live.state() == StreamState::live; }));
    EXPECT_EQ(live.failures(), 0);
    waits.clear();
    st->close();
    ASSERT_TRUE(waitFor([&] { return !waits.empty(); }));
    // Back at the first step: the "hello" cleared the count, so this drop is failure number one
    // again and waits 2 ms.
    EXPECT_EQ(waits.front(), 2);
    EXPECT_EQ(live.failures(), 1);
    // Each failed connection was closed and released, not left behind.
    EXPECT_TRUE(waitFor([&] { return live.findChildren<bq::gd::SseConnection*>().size() <= 1; }));
}

TEST_F(DeskLiveTest, ByeReconnectsQuicklyAskingForWhatCameAfterTheLastId) {
    DeskLive& live = signIn();
    std::vector<long> waits;
    QObject::connect(&live, &DeskLive::changed, &live, [&] {
        if (live.state() == StreamState::retrying && live.retryDelay()) waits.push_back(long(live.retryDelay()->count()));
    });
    live.start();
    bq::testing::SseStream* first = stream(0);
    ASSERT_NE(first, nullptr);
    first->send({.data = "{}", .event = "hello", .id = QByteArray("h1")});
    // The id has a space, an ampersand, a slash and a letter beyond ASCII, so it would break the
    // query if it were added unencoded.
    first->send({.data = R"({"id":"o1"})", .event = "order", .id = QByteArray("a b&c/\xC3\xA9")});
    first->writeRaw("id: not-complete\n\n");  // an id without data is never handed on
    first->writeRaw("event: bye\n\n");
    bq::testing::SseStream* second = stream(1);
    ASSERT_NE(second, nullptr);
    // The id that came without data did not replace this one. Had it done so, the reconnect would
    // ask for events after a point that was never handed on.
    EXPECT_EQ(live.lastId(), QString::fromUtf8("a b&c/\xC3\xA9"));
    // One wait of 5 ms, the quick retry, and not the 2 ms of a first back-off. A "bye" is a
    // planned end and leaves the failure count at 0.
    EXPECT_EQ(waits, std::vector<long>{5});
    EXPECT_EQ(live.failures(), 0);
    const auto request = desk.streamRequests().at(1);
    // The id follows the ticket as "since", encoded: %20 for the space, %26 for the ampersand, %2F
    // for the slash and %C3%A9 for the two UTF-8 bytes of the letter.
    EXPECT_TRUE(request.rawQuery.endsWith("&since=a%20b%26c%2F%C3%A9")) << request.rawQuery.toStdString();
    EXPECT_EQ(request.queryValue(QStringLiteral("since")), QString::fromUtf8("a b&c/\xC3\xA9"));
    EXPECT_TRUE(waitFor([&] { return !first->isOpen(); }));
    EXPECT_EQ(live.eventCount(), 1);  // hello and bye are not recorded
}

TEST_F(DeskLiveTest, TheSixHundredAndFirstEventLeavesTheNewestFiveHundred) {
    DeskLive& live = signIn();
    live.start();
    bq::testing::SseStream* st = stream(0);
    ASSERT_NE(st, nullptr);
    QByteArray burst;
    for (int i = 1; i <= 600; ++i)
        burst += bq::testing::SseStream::format({.data = "{\"i\":" + QByteArray::number(i) + "}", .event = "decision"});
    burst += "data: not json\n\ndata: [1,2]\n\n";  // ignored: not an object
    st->writeRaw(burst);
    ASSERT_TRUE(waitFor([&] { return live.eventCount() == 600; }));
    // Exactly 600 events are all kept. Trimming starts with the next one and cuts down to 500, so
    // it runs once in about a hundred events and not on each.
    EXPECT_EQ(live.events().size(), 600u);
    st->send({.data = R"({"i":601})", .event = "decision"});
    ASSERT_TRUE(waitFor([&] { return live.eventCount() == 601; }));
    EXPECT_EQ(live.events().size(), 500u);
    EXPECT_EQ(live.events().front().data["i"], 601);
    // Events are stored newest first. After the trim the list runs from 601 down to 102, which is
    // 500 entries, while eventCount() goes on counting those that were dropped.
    EXPECT_EQ(live.events().back().data["i"], 102);
    EXPECT_EQ(live.events().front().kind, QStringLiteral("decision"));
    EXPECT_TRUE(live.lastEventAt().has_value());
}

TEST_F(DeskLiveTest, PnlTicksFromTheStreamAreTrimmedAsTheEvents) {
    DeskLive& live = signIn();
    live.start();
    bq::testing::SseStream* st = stream(0);
    ASSERT_NE(st, nullptr);
    // The load has to be in before ticks are counted, since its answer sets the list that the
    // stream's ticks are added to.
    ASSERT_TRUE(waitFor([&] { return live.sections().contains(QStringLiteral("pnl")); }));
    const std::size_t loaded = live.ticks().size();
    QByteArray burst;
    // Loaded and streamed ticks share one list. With 3 loaded, 598 are sent: the last one makes
    // 601 and triggers the trim to 500.
    const int sent = 601 - int(loaded);
    for (int i = 1; i <= sent; ++i)
        burst += bq::testing::SseStream::format({.data = "{\"i\":" + QByteArray::number(i) + "}", .event = "pnl"});
    st->writeRaw(burst);
    ASSERT_TRUE(waitFor([&] { return live.eventCount() == sent; }));
    ASSERT_EQ(live.ticks().size(), 500u);
    EXPECT_EQ(live.ticks().back()["i"], sent);  // the newest kept, oldest first
    // Ticks are stored oldest first, the reverse of the events. With 598 sent the list runs from
    // 99 to 598, so the loaded ticks are gone.
    EXPECT_EQ(live.ticks().front()["i"], sent - 499);
}

// A silent but open stream is not "live" for ever: it is dropped and tried
// again.
TEST_F(DeskLiveTest, ASilentStreamIsReconnected) {
    bq::gd::DeskTimings t = shortTimings();
    // Long enough for "hello" to arrive and be seen as live, short enough for the test to wait
    // through the silence.
    t.silence = milliseconds(300);
    DeskLive& live = signIn(t);
    std::vector<StreamState> states;
    // The states are recorded from the signal because retrying lasts about 2 ms here, and a
    // polling wait could miss it.
    QObject::connect(&live, &DeskLive::changed, &live, [&] { states.push_back(live.state()); });
    live.start();
    bq::testing::SseStream* first = stream(0);
    ASSERT_NE(first, nullptr);
    first->send({.data = "{}", .event = "hello"});
    ASSERT_TRUE(waitFor([&] { return live.state() == StreamState::live; }));
    states.clear();
    // Silence counts as a failure like a broken connection does, so the reconnect goes through the
    // back-off.
    ASSERT_TRUE(waitFor([&] { return live.failures() == 1; }, 5000));
    EXPECT_NE(std::find(states.begin(), states.end(), StreamState::retrying), states.end());
    EXPECT_TRUE(waitFor([&] { return !first->isOpen(); }));
    bq::testing::SseStream* second = stream(1);
    ASSERT_NE(second, nullptr);
    second->send({.data = "{}", .event = "hello"});
    EXPECT_TRUE(waitFor([&] { return live.state() == StreamState::live; }));
    // A freshly made settings object shows the real default of 45 seconds, untouched by the short
    // value installed above.
    EXPECT_EQ(bq::gd::DeskTimings().silence, milliseconds(45000));
}

// The ticket rides in the stream's address: plain http only to this machine.
TEST_F(DeskLiveTest, APlainStreamAddressOffThisMachineIsRefused) {
    DeskLive& live = signIn();
    // 0.0.0.0 is not a loopback address, though a connection to it stays on
    // this machine and reaches the stand-in.
    const std::string url = "http://0.0.0.0:" + std::to_string(s.apiServer.port()) + "/desk-events";
    desk.answerTicket(200, {{"url", url}, {"ticket", "tk"}});
    live.start();
    // Two failures show that the refusal feeds the normal back-off and that a new ticket is tried.
    // The next checks show that the address is turned down before a connection object exists, so
    // the ticket never leaves.
    ASSERT_TRUE(waitFor([&] { return live.failures() >= 2; }));
    EXPECT_EQ(live.state(), StreamState::retrying);
    EXPECT_TRUE(desk.streamRequests().isEmpty());
    EXPECT_TRUE(live.findChildren<bq::gd::SseConnection*>().isEmpty());
}

TEST_F(DeskLiveTest, ChainEventsMergeAndADataLoadReplaces) {
    DeskLive& live = signIn();
    run(live.refresh(QStringLiteral("data")));
    ASSERT_EQ(live.chains().size(), 2u);
    // Events are passed in directly, without a stream, so the steps run in a fixed order. The
    // fields sent are merged into the stored SPY snapshot: spot is replaced, iv is added, and the
    // rest stays.
    live._onEvent(QStringLiteral("chain"), QString(), R"({"underlying":"SPY","spot":513.0,"iv":0.2})");
    const Json& spy = live.chains()["SPY"];
    EXPECT_EQ(spy["spot"], 513.0);
    EXPECT_EQ(spy["iv"], 0.2);
    EXPECT_EQ(spy["ts"], "2024-03-11T14:30:00Z");  // kept from the stored snapshot
    // An event that names no underlying is not dropped; it is filed under the key "null".
    live._onEvent(QStringLiteral("chain"), QString(), R"({"spot":1})");
    EXPECT_TRUE(live.chains().contains("null"));
    // The "data" reload the event scheduled replaces the snapshot whole.
    ASSERT_TRUE(waitFor([&] { return count("data") == 2; }));
    ASSERT_TRUE(waitFor([&] { return !live.chains()["SPY"].contains("iv"); }));
    // The stored answer is back in full: the streamed spot of 513.0 has given way to the fixture's
    // 512.4, and the merged iv is gone.
    EXPECT_EQ(live.chains()["SPY"]["spot"], 512.4);
}

TEST_F(DeskLiveTest, OnlyAnIbkrLimitIsKeptButEveryLimitReloadsPnl) {
    DeskLive& live = signIn();
    run(live.refresh(QStringLiteral("pnl")));
    // A limit of another broker is not stored, but it still moves the last id and schedules a P&L
    // load. That load takes the count from 1 to 2.
    live._onEvent(QStringLiteral("limit"), QStringLiteral("9"), R"({"broker":"alpaca","headline":"x"})");
    EXPECT_TRUE(live.limit().is_null());
    EXPECT_EQ(live.lastId(), QStringLiteral("9"));
    ASSERT_TRUE(waitFor([&] { return count("pnl") == 2; }));
    live._onEvent(QStringLiteral("limit"), QString(), R"({"broker":"ibkr","headline":"Room"})");
    EXPECT_EQ(live.limit()["headline"], "Room");
    // A "pnl" event appends its tick; unusable data still moves the id.
    const std::size_t ticks = live.ticks().size();
    live._onEvent(QStringLiteral("pnl"), QString(), R"({"pnl":1})");
    EXPECT_EQ(live.ticks().size(), ticks + 1);
    // The text is not JSON, so no tick is added. The id must still advance, or a reconnect would
    // ask for the same unusable event again.
    live._onEvent(QStringLiteral("pnl"), QStringLiteral("10"), QStringLiteral("nope"));
    EXPECT_EQ(live.ticks().size(), ticks + 1);
    EXPECT_EQ(live.lastId(), QStringLiteral("10"));
}

TEST_F(DeskLiveTest, ASection403RecordsTheFixedTextAndStops) {
    DeskLive& live = signIn();
    desk.answer("fills", 403, {{"error", "Forbidden"}});
    desk.answer("futures", 500, {{"error", "Futures feed is down."}});
    live.start();
    bq::testing::SseStream* st = stream(0);
    ASSERT_NE(st, nullptr);
    // A 500 is a fault of one section: its text is recorded from the answer and the desk keeps
    // running.
    run(live.refresh(QStringLiteral("futures")));
    EXPECT_EQ(*live.errors().find(QStringLiteral("futures")), QStringLiteral("Futures feed is down."));
    EXPECT_TRUE(live.running());
    // A 403 speaks about the user and not the section. The fixed sentence is recorded in place of
    // the server's "Forbidden", and the whole desk stops, stream included.
    run(live.refresh(QStringLiteral("fills")));
    EXPECT_EQ(*live.errors().find(QStringLiteral("fills")),
              QStringLiteral("The Gullwake Desk is for the internal firm only."));
    EXPECT_FALSE(live.running());
    EXPECT_EQ(live.state(), StreamState::off);
    EXPECT_EQ(live.connection(), nullptr);
    EXPECT_TRUE(waitFor([&] { return !st->isOpen(); }));
    // A good load removes the section's error.
    desk.answer("futures", 200, DeskStandIn::fixture("futures"));
    // An explicit refresh still works on a stopped desk. Success removes the entry altogether, so
    // find() gives a null pointer rather than an empty text.
    run(live.refresh(QStringLiteral("futures")));
    EXPECT_EQ(live.errors().find(QStringLiteral("futures")), nullptr);
}

TEST_F(DeskLiveTest, ATicketRefusedWith403IsNotTriedAgain) {
    DeskLive& live = signIn();
    desk.answerTicket(403, {{"error", "no"}});
    live.start();
    ASSERT_TRUE(waitFor([&] { return live.state() == StreamState::refused; }));
    // The first back-off wait would be 2 ms, so 150 ms without a second ticket request shows that
    // refused is a final state and not a long wait.
    EXPECT_FALSE(waitFor([&] { return desk.ticketRequests().size() > 1; }, 150));
    EXPECT_FALSE(live.retryDelay().has_value());
    // Just the stream is given up. The desk counts as running, unlike after a 403 from a section.
    EXPECT_TRUE(live.running());
    EXPECT_TRUE(desk.streamRequests().isEmpty());
}

TEST_F(DeskLiveTest, ATicketRefusedWith401EndsTheSessionAndTheDesk) {
    DeskLive& live = signIn();
    desk.answerTicket(401, {{"message", "Unauthorized"}});
    live.start();
    // A 401 means that the session itself is over: the controller drops the user and the desk
    // stops with it. That leaves the state at off, where a ticket refused with 403 leaves it at
    // refused.
    ASSERT_TRUE(waitFor([&] { return !c->me().has_value(); }));
    EXPECT_FALSE(waitFor([&] { return desk.ticketRequests().size() > 1; }, 150));
    EXPECT_EQ(live.state(), StreamState::off);
    EXPECT_FALSE(live.running());
    EXPECT_TRUE(desk.streamRequests().isEmpty());
}

TEST_F(DeskLiveTest, AStopDuringTheTicketRequestOpensNoStream) {
    DeskLive& live = signIn();
    s.hosted.answerRaw("POST", QStringLiteral("desk/stream"),
                       HttpResponse::json(200, QByteArray::fromStdString(
                                                   Json{{"url", s.apiServer.url(DeskStandIn::eventsPath()).toString().toStdString()},
                                                        {"ticket", "t"}}
                                                       .dump()))
                           .withDelay(60));
    live.start();
    // The request has arrived but its answer is held for 60 ms, so the stop below falls exactly
    // between the two.
    ASSERT_TRUE(waitFor([&] { return desk.ticketRequests().size() == 1; }));
    live.stop();
    // The wait of 300 ms outlasts the delayed answer. The ticket does come, and the live state
    // must see that it was stopped meanwhile and let it go.
    EXPECT_FALSE(waitFor([&] { return !desk.streamRequests().isEmpty() || live.connection(); }, 300));
    EXPECT_EQ(live.state(), StreamState::off);
}

TEST_F(DeskLiveTest, SigningOutClearsEverythingAndDropsLateAnswers) {
    DeskLive& live = signIn();
    live.start();
    bq::testing::SseStream* st = stream(0);
    ASSERT_NE(st, nullptr);
    // These two events fill the chains, the limit, the event list and the last id, so the checks
    // after signing out have something to find cleared.
    st->send({.data = R"({"underlying":"SPY"})", .event = "chain", .id = QByteArray("e1")});
    st->send({.data = R"({"broker":"ibkr","headline":"h"})", .event = "limit"});
    ASSERT_TRUE(waitFor([&] { return live.eventCount() == 2 && live.sections().contains(QStringLiteral("pnl")); }));
    // An answer still on its way when the user leaves.
    s.hosted.answerRaw("GET", QStringLiteral("desk/orders"),
                       HttpResponse::json(200, R"({"open":[]})").withDelay(80));
    // Started and not waited for, so that the answer is still 80 ms away when the user signs out.
    live.refresh(QStringLiteral("orders"));
    ASSERT_TRUE(waitFor([&] { return count("orders") == 1; }));
    run(c->signOut());
    EXPECT_FALSE(live.running());
    EXPECT_EQ(live.state(), StreamState::off);
    EXPECT_TRUE(live.sections().empty());
    EXPECT_TRUE(live.errors().empty());
    EXPECT_TRUE(live.events().empty());
    EXPECT_TRUE(live.chains().empty());
    EXPECT_TRUE(live.ticks().empty());
    EXPECT_TRUE(live.limit().is_null());
    // With the id gone, the next session's stream starts without a "since" taken from the previous
    // user.
    EXPECT_TRUE(live.lastId().isEmpty());
    EXPECT_EQ(live.eventCount(), 0);
    EXPECT_EQ(live.connection(), nullptr);
    // This outlasts the 80 ms of the orders answer. If it were still accepted, the old user's
    // section would turn up in the cleared state.
    EXPECT_FALSE(waitFor([&] { return !live.sections().empty(); }, 250));
}

TEST_F(DeskLiveTest, ElementsThatAreNotObjectsAreSkippedAndTheLoadFinishes) {
    DeskLive& live = signIn();
    // Of the four elements two are objects, so two ticks remain; the number and the text are
    // passed over without failing the load.
    desk.answer("pnl", 200, {{"day_pnl", 1}, {"ticks", Json::array({{{"a", 1}}, 5, "x", {{"b", 2}}})}});
    desk.answer("data", 200, {{"chains", Json::array({{{"underlying", "SPY"}}, 7, {{"underlying", "QQQ"}}, {{"x", 1}}})}});
    int notified = 0;
    QObject::connect(&live, &DeskLive::changed, &live, [&] { ++notified; });
    run(live.refresh(QStringLiteral("pnl")));
    run(live.refresh(QStringLiteral("data")));
    // One notification for each load, whatever was skipped inside it.
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(live.ticks().size(), 2u);
    // SPY, QQQ and the object without an underlying, which goes under "null"; the 7 is left out.
    ASSERT_EQ(live.chains().size(), 3u);
    EXPECT_TRUE(live.chains().contains("SPY") && live.chains().contains("QQQ") && live.chains().contains("null"));
    EXPECT_TRUE(live.sections().contains(QStringLiteral("data")));
    desk.answer("pnl", 200, {{"ticks", "oops"}});
    run(live.refresh(QStringLiteral("pnl")));
    // Ticks that are not a list empty the stored ticks rather than leaving the previous ones. The
    // section itself still keeps the answer as it came.
    EXPECT_TRUE(live.ticks().empty());
    EXPECT_EQ(live.section(QStringLiteral("pnl"))["ticks"], "oops");
}

// A tick of the stream that comes before the section's answer is kept when
// the answer comes, if it is later than every tick the answer holds; one the
// answer's time span covers is the answer's to give.
TEST_F(DeskLiveTest, AStreamTickBeforeTheAnswerIsKept) {
    DeskLive& live = signIn();
    const auto tick = [](const char* ts, double pnl) { return Json{{"broker", "ibkr"}, {"ts", ts}, {"day_pnl", pnl}}; };
    // Two ticks arrive before any load, one at 14:07 and one at 14:02. The answer set up below
    // covers 14:00 to 14:05, so one lies beyond it and one inside.
    live._onEvent(QStringLiteral("pnl"), QString(), QString::fromStdString(tick("2024-03-11T14:07:00Z", 9).dump()));
    live._onEvent(QStringLiteral("pnl"), QString(), QString::fromStdString(tick("2024-03-11T14:02:00Z", 7).dump()));
    desk.answer("pnl", 200,
                {{"ticks", Json::array({tick("2024-03-11T14:00:00Z", 1), tick("2024-03-11T14:05:00Z", 2)})}});
    run(live.refresh(QStringLiteral("pnl")));
    std::vector<std::string> times;
    for (const Json& t : live.ticks()) times.push_back(t["ts"].get<std::string>());
    // The 14:07 tick is later than the answer's last and is added at the end. The one at 14:02
    // falls in the covered span and is dropped, because the answer does not list it.
    EXPECT_EQ(times, (std::vector<std::string>{"2024-03-11T14:00:00Z", "2024-03-11T14:05:00Z", "2024-03-11T14:07:00Z"}));
    // The next answer holds it: one copy.
    desk.answer("pnl", 200, {{"ticks", Json::array({tick("2024-03-11T14:05:00Z", 2), tick("2024-03-11T14:07:00Z", 9)})}});
    run(live.refresh(QStringLiteral("pnl")));
    // The second answer ends at 14:07 itself, so the kept tick is no longer later than it and is
    // not added again.
    EXPECT_EQ(live.ticks().size(), 2u);
}

TEST_F(DeskLiveTest, AnOverlongStreamLineFailsIntoTheBackOff) {
    DeskLive& live = signIn();
    live.start();
    bq::testing::SseStream* st = stream(0);
    ASSERT_NE(st, nullptr);
    st->send({.data = "{}", .event = "hello"});
    ASSERT_TRUE(waitFor([&] { return live.state() == StreamState::live; }));
    // With "data: " in front the line is 6 bytes over the cap and has no line end. The reader must
    // fail on length alone.
    st->writeRaw("data: " + QByteArray(qsizetype(bq::gd::kSseMaxBytes), 'x'));
    // A longer limit than usual, since a whole mebibyte has to cross the connection first.
    ASSERT_TRUE(waitFor([&] { return live.failures() == 1; }, 10000));
    EXPECT_TRUE(waitFor([&] { return !st->isOpen(); }));
    EXPECT_NE(stream(1), nullptr);  // and it comes back
}

TEST_F(DeskLiveTest, ThePeriodicTickReloadsLoadedSectionsAndChecksAccess) {
    bq::gd::DeskTimings t = shortTimings();
    t.periodic = milliseconds(40);
    DeskLive& live = signIn(t);
    live.start();
    ASSERT_TRUE(waitFor([&] { return live.sections().size() == 4; }));
    // At least 2, not exactly 2, because the tick repeats every 40 ms and may run again before the
    // check. Sections never loaded, such as "fills", are not fetched by it.
    ASSERT_TRUE(waitFor([&] { return count("summary") >= 2 && count("alerts") >= 2; }));
    EXPECT_EQ(count("fills"), 0);
}

TEST_F(DeskLiveTest, TheLimitRecordShownIsTheNewerOfStreamAndSection) {
    using bq::gd::limitOf;
    DeskLive& live = signIn();
    const Json section = {{"headline", "sec"}, {"fresh", true}, {"checked", "2024-03-11T14:30:00Z"}};
    // Without a record from the stream the section's own is shown as it is.
    EXPECT_EQ(limitOf(live, section), section);
    live._onEvent(QStringLiteral("limit"), QString(), R"({"broker":"ibkr","mode":"normal"})");
    // A stream record without "headline" does not count, even against an empty one.
    EXPECT_EQ(limitOf(live, Json::object()), Json::object());
    live._onEvent(QStringLiteral("limit"), QString(), R"({"broker":"ibkr","headline":"ev","ts":"2024-03-11T14:31:00Z"})");
    // The stream's record is from 14:31 and the section was checked at 14:30, so the stream's is
    // the newer. An empty section loses to it as well.
    EXPECT_EQ(limitOf(live, section)["headline"], "ev");
    EXPECT_EQ(limitOf(live, Json::object())["headline"], "ev");
    Json stale = section;
    stale["fresh"] = false;
    EXPECT_EQ(limitOf(live, stale)["headline"], "ev");
    Json newer = section;
    newer["checked"] = "2024-03-11T14:32:00Z";
    // Checked at 14:32, the section is now one minute newer than the stream's record and wins.
    EXPECT_EQ(limitOf(live, newer)["headline"], "sec");
    // This section has no "checked", so its "since" of 15:00 serves as its time and beats 14:31.
    const Json sinceOnly = {{"headline", "sec"}, {"fresh", true}, {"since", "2024-03-11T15:00:00Z"}};
    EXPECT_EQ(limitOf(live, sinceOnly)["headline"], "sec");
}
