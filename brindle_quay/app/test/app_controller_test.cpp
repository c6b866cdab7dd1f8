/*
 * Drives an AppController through its life: preferences, start options, session restore and
 * hand-over, offline and demo starts, sign-in challenges, the load cache and the start limit. A
 * test typically fills a Stands with stored values, options and server answers, makes a controller
 * from it, runs start() to its end with run() and then checks phase, route and what was stored.
 * Options and answers that the start reads must be set before start() runs. What goes on after
 * start() has returned is awaited with waitFor, and a Spy counts the notifications sent from its
 * creation on.
 */
#include <gtest/gtest.h>


#include <bq_api/catalogue.h>
#include <bq_api/totp.h>

#include <bq_app/module_list.h>

#include <bq_app_testing/app_test_support.h>

using namespace bq::app;
using namespace bq::app::test;
using bq::testing::waitFor;
using bq_api::SignInStep;
using bq_core::Json;

namespace {

// Wall-clock milliseconds since the epoch, the unit the tests use for a session's expiry.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The default form uses - and _ in place of + and / and drops the trailing =, so the text can
// stand in a query value unescaped. The standard form lets a test check that the hand-over accepts
// that alphabet too.
QString base64Url(const std::string& text, bool standardAlphabet = false) {
    auto options = standardAlphabet ? QByteArray::Base64Encoding
                                    : QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
    return QString::fromLatin1(QByteArray::fromStdString(text).toBase64(options));
}

// The body of the hosted service's answer for the signed-in user. The default firm is an empty
// object, which makes an ordinary firm; a test passes internal or onboarding to reach those
// states.
Json firmMe(const std::string& email, Json firm = Json::object(), bool onboarding = false) {
    Json me = Json::object();
    me["email"] = email;
    me["role"] = "analyst";
    me["onboarding"] = onboarding;
    me["firm"] = std::move(firm);
    return me;
}

// Counts the controller's notifications.
struct Spy {
    // The slot captures this, so a Spy must stay where it was built: a copy would not be counted
    // into. The controller is the context object, so the connection also ends with it.
    Spy(AppController* c, void (AppController::*)()) {
        connection = QObject::connect(c, &AppController::changed, c, [this] { ++n; });
    }
    // Tests drop a Spy while its controller lives on, as in the loop over the challenges; a slot
    // left connected would then write to a dead object.
    ~Spy() { QObject::disconnect(connection); }
    QMetaObject::Connection connection;
    int count() const { return n; }
    int n = 0;
};

// The test framework builds a new fixture for each test, so s starts untouched. Tests that need a
// second, independent set of conditions make a local Stands.
class Controller : public ::testing::Test {
protected:
    Stands s;
};

}  // namespace

TEST_F(Controller, StartWithNothingStoredIsSignedOutOnDefaults) {
    auto c = s.make();
    Spy spy(c.get(), &AppController::changed);
    // Making the controller reads nothing yet; the phase leaves starting only through start().
    EXPECT_EQ(c->phase(), Phase::starting);
    run(c->start());
    EXPECT_EQ(c->phase(), Phase::signedOut);
    EXPECT_TRUE(c->dark());
    EXPECT_FALSE(c->sidebarCollapsed());
    EXPECT_TRUE(c->closedGroups().empty());
    EXPECT_EQ(c->uiScale(), 1.0);
    // The empty route is the overview. The sign-in pages have a route of their own, authRoute,
    // which is why both are checked.
    EXPECT_EQ(c->route(), QString());
    EXPECT_EQ(c->authRoute(), QStringLiteral("signin"));
    EXPECT_EQ(spy.count(), 0);  // the start does not notify of its own
    EXPECT_EQ(c->toString(), QStringLiteral("{\"phase\":\"Phase.signedOut\",\"route\":\"\"}"));
}

// The table covers reading: stored preferences and BQ_ options go in, and the state after start()
// comes out. The part after the loop covers writing.
TEST_F(Controller, PreferencesAndDisplayOptions) {
    struct Case {
        const char* name;
        Json prefs;
        std::map<QString, QString> options;
        bool dark, collapsed;
        std::set<QString> groups;
        double scale;
    };
    // In the second row the theme is read first and kept as light, the sidebar's 3 is no string
    // and ends the reading, so the stored scale of 1.5 is not reached and 1.0 stands. An option
    // beats the stored value when it can be read: 3 is clamped to 2.0, while "big" is no number
    // and leaves the stored 1.15 in force.
    const std::vector<Case> cases = {
        {"all read", {{"bq-theme", "light"}, {"bq-sidebar", "collapsed"}, {"bq-nav-closed", {"Trading desk"}}, {"bq-ui-scale", 1.3}},
         {}, false, true, {QStringLiteral("Trading desk")}, 1.3},
        {"wrong type stops the reading", {{"bq-theme", "light"}, {"bq-sidebar", 3}, {"bq-ui-scale", 1.5}}, {}, false, false, {}, 1.0},
        {"dark and light both set: light", Json::object(), {{"BQ_DARK", "1"}, {"BQ_LIGHT", "1"}}, false, false, {}, 1.0},
        {"dark over a stored light theme", {{"bq-theme", "light"}}, {{"BQ_DARK", "1"}}, true, false, {}, 1.0},
        {"scale clamped", Json::object(), {{"BQ_UI_SCALE", "3"}}, true, false, {}, 2.0},
        {"scale not a number", {{"bq-ui-scale", 1.15}}, {{"BQ_UI_SCALE", "big"}}, true, false, {}, 1.15},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A start can write preferences, as the scale option does, so each row gets its own store.
        Stands local;
        local.prefs.values = k.prefs;
        local.options = k.options;
        auto c = local.make();
        run(c->start());
        EXPECT_EQ(c->dark(), k.dark);
        EXPECT_EQ(c->sidebarCollapsed(), k.collapsed);
        EXPECT_EQ(c->closedGroups(), k.groups);
        EXPECT_DOUBLE_EQ(c->uiScale(), k.scale);
    }
    // The option scale is stored as the preference; BQ_LIGHT is not.
    s.options = {{"BQ_UI_SCALE", "3"}, {"BQ_LIGHT", "1"}};
    auto c = s.make();
    run(c->start());
    // The stored value is the clamped one: 3 went in, 2.0 is kept.
    EXPECT_EQ(s.prefs.values["bq-ui-scale"], 2.0);
    EXPECT_FALSE(s.prefs.values.contains("bq-theme"));
    // Unlike BQ_LIGHT, which holds for the run only, the setters write their preference. The dark
    // theme is stored by name although it is also the default.
    c->setDark(true);
    c->setSidebar(true);
    c->setClosedGroups({QStringLiteral("Administration")});
    EXPECT_EQ(s.prefs.values["bq-theme"], "dark");
    EXPECT_EQ(s.prefs.values["bq-sidebar"], "collapsed");
    EXPECT_EQ(s.prefs.values["bq-nav-closed"], Json::array({"Administration"}));
}

TEST_F(Controller, PreferencesThatNeverOpenAreGivenUpAfterTheLimit) {
    // An opener that never answers: the start goes on after the limit with
    // the initial values, and nothing is stored for the rest of the run.
    auto never = std::make_shared<SharedResult>();
    // The opener waits on a result that stays unsettled during start(), so only the limit can let
    // the start go on.
    s.openPreferences = [never]() -> QCoro::Task<std::shared_ptr<PreferencesStore>> {
        co_await never->wait();
        co_return std::make_shared<MemoryPreferences>();
    };
    s.preferencesLimitMs = 50;
    auto c = s.make();
    run(c->start());
    EXPECT_EQ(c->phase(), Phase::signedOut);
    EXPECT_EQ(c->prefs(), nullptr);
    // With no store open, a setter must still work and simply has nowhere to write.
    c->setDark(false);
    // The opener's answer now comes too late, and prefs() must stay null.
    never->settle(std::any(true));
    EXPECT_EQ(c->prefs(), nullptr);
}

TEST_F(Controller, StartRoutesAndQueries) {
    // A sign-in page named as the start screen sets authRoute, while other screens, as in the next
    // start, set route and leave authRoute at signin.
    s.options = {{"BQ_SCREEN", "signup"}};
    auto c = s.make();
    run(c->start());
    EXPECT_EQ(c->authRoute(), QStringLiteral("signup"));

    // The query is split before it is decoded: + becomes a space and %26 becomes &, so name is "a
    // b&c" and not cut at the &. location() encodes it again, writing the space as %20.
    s.options = {{"BQ_SCREEN", "jobs?id=7&name=a+b%26c"}};
    auto d = s.make();
    run(d->start());
    EXPECT_EQ(d->route(), QStringLiteral("jobs"));
    EXPECT_EQ(d->query(), (Query{{QStringLiteral("id"), QStringLiteral("7")}, {QStringLiteral("name"), QStringLiteral("a b&c")}}));
    EXPECT_EQ(d->authRoute(), QStringLiteral("signin"));
    EXPECT_EQ(d->location(), QStringLiteral("jobs?id=7&name=a%20b%26c"));
    // Going to a route without a query drops the old one; otherwise id and name would follow the
    // user to keys.
    d->go(QStringLiteral("keys"));
    EXPECT_EQ(d->location(), QStringLiteral("keys"));
}

TEST_F(Controller, RestoreLoadsTheUserAndStartsTheDeskOnce) {
    s.addUser("ann@example.test", firmMe("ann@example.test", {{"name", "Ann Capital"}, {"tier", "pilot"}}));
    s.hosted.answer("GET", QStringLiteral("hosted/v1/modules"), 200,
                    {{"modules", Json::array({{{"slug", "vol"}, {"title", "Volatility"}}})}});
    s.storeSessionOf("ann@example.test");
    // The goto route is applied in the background after start() has returned, hence the waitFor
    // further down.
    s.options = {{"BQ_GOTO", "desk-pricer"}};
    PlainDesk* desk = nullptr;
    auto c = s.make(&desk);
    run(c->start());
    EXPECT_EQ(c->phase(), Phase::ready);
    ASSERT_TRUE(c->me().has_value());
    EXPECT_FALSE(c->sandbox());
    EXPECT_FALSE(c->admin());
    // The desk checks after this line rely on the wait: they look at what happens once the user is
    // ready.
    ASSERT_TRUE(waitFor([&] { return c->route() == QStringLiteral("desk-pricer"); }));
    EXPECT_TRUE(desk->started());
    EXPECT_TRUE(desk->offeredHosted());
    EXPECT_TRUE(c->deskStarted());
    ASSERT_TRUE(waitFor([&] { return c->liveModules().size() == 1; }));
    EXPECT_TRUE(c->cached(QStringLiteral("modules-live")));
    // The fetched module also lands in the catalogue read through bqModules(), which is not part
    // of this controller. It is put back straight after the check so that later tests do not see
    // Volatility.
    ASSERT_FALSE(bq_api::bqModules().empty());
    EXPECT_EQ(bq_api::bqModules().back().title, QStringLiteral("Volatility"));
    resetCatalogue();
    // A second load of the user runs the ready hook again but not the desk start.
    run(c->loadMe());
    // Still one request in all, although the user has now been loaded twice.
    EXPECT_EQ(s.hosted.requestsTo(QStringLiteral("hosted/v1/modules")).size(), 1);
    // Desk notifications reach the controller's listeners.
    Spy spy(c.get(), &AppController::changed);
    desk->setLinked(0, QStringLiteral("SPY"));
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(Controller, ExpiredSessionThatCannotBeRefreshedStartsSignedOut) {
    // The expiry lies 60 seconds in the past, so the session needs a refresh, and its refresh
    // token was never issued to any user here, so the refresh is refused.
    bq_api::Session old{bq::testing::IdentityStandIn::makeJwt({{"email", "old@example.test"}}), "access-x",
                        "old@example.test", std::string("unknown-refresh"), nowMs() - 60000};
    s.store.value = bq_core::writeJson(old.toJson());
    auto c = s.make();
    run(c->start());
    EXPECT_EQ(c->phase(), Phase::signedOut);
    EXPECT_FALSE(c->me().has_value());
    EXPECT_FALSE(s.store.value.has_value());  // the rejected session is gone
}

TEST_F(Controller, SessionHandOverStoresOnlyASession) {
    // An internal firm without a start route lands on gd-pnl, which the rows below use to show
    // that the hand-over left no route behind.
    s.addUser("hh@example.test", firmMe("hh@example.test", {{"internal", true}}));
    s.storeSessionOf("hh@example.test");
    const std::string valid = *s.store.value;

    struct Case {
        const char* name;
        std::map<QString, QString> options;
        bool replaced;
    };
    // This session has no refresh token but runs for another hour, so it can restore as it is. Its
    // access token differs from the stored one, which makes a replacement visible in the stored
    // text.
    bq_api::Session other{bq::testing::IdentityStandIn::makeJwt({{"email", "hh@example.test"}}), "access-y",
                          "hh@example.test", std::nullopt, nowMs() + 3'600'000};
    const std::string otherText = bq_core::writeJson(other.toJson());
    // The first four rows each fail at another step: Base64, UTF-8, the fields of a session, JSON.
    // They must leave the stored session alone. In the last row the option is unreadable, so the
    // replacement can only have come from the query value.
    const std::vector<Case> cases = {
        {"not Base64", {{"BQ_SESSION", "!!not base64!!"}}, false},
        {"not UTF-8", {{"BQ_SESSION", base64Url("\xff\xfe{")}}, false},
        {"JSON but no session", {{"BQ_SESSION", base64Url("{\"hello\":1}")}}, false},
        {"not JSON", {{"BQ_SESSION", base64Url("plain words")}}, false},
        {"a session, standard alphabet with padding", {{"BQ_SESSION", base64Url(otherText, true)}}, true},
        {"query value wins over the option",
         {{"BQ_SCREEN", "session?s=" + base64Url(otherText)}, {"BQ_SESSION", "!!bad!!"}}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // An earlier row may have replaced the stored session, so it is set anew for each one.
        s.store.value = valid;
        s.options = k.options;
        auto c = s.make();
        run(c->start());
        EXPECT_EQ(*s.store.value, k.replaced ? otherText : valid);
        // The session route of the last row is used up by the hand-over: it neither stays as the
        // route nor leaves the session text in the query.
        EXPECT_EQ(c->route(), QStringLiteral("gd-pnl"));
        EXPECT_TRUE(c->query().isEmpty());
        EXPECT_EQ(c->phase(), Phase::ready);  // either session restores
        EXPECT_TRUE(c->internal());
    }
    // A start route beside the handed-over session holds, query and all.
    s.store.value = valid;
    // Here BQ_SCREEN names a real screen, so it must win over the internal firm's gd-pnl.
    s.options = {{"BQ_SESSION", base64Url(otherText)}, {"BQ_SCREEN", "jobs?job=7"}};
    auto c = s.make();
    run(c->start());
    EXPECT_EQ(*s.store.value, otherText);
    EXPECT_EQ(c->route(), QStringLiteral("jobs"));
    EXPECT_EQ(c->query().value(QStringLiteral("job")), QStringLiteral("7"));
    EXPECT_EQ(c->phase(), Phase::ready);
}

TEST_F(Controller, OfflineStartKeepsTheRouteWithoutQueryAndNoHostedEngine) {
    s.options = {{"BQ_OFFLINE", "1"}, {"BQ_SCREEN", "workspace?tab=2"}, {"BQ_DEMO", "1"}};
    PlainDesk* desk = nullptr;
    auto c = s.make(&desk);
    run(c->start());
    EXPECT_EQ(c->phase(), Phase::ready);
    EXPECT_TRUE(c->offline());
    EXPECT_EQ(c->route(), QStringLiteral("workspace"));
    // The same form of start route keeps its query in an online start; offline it is cut to the
    // route alone.
    EXPECT_TRUE(c->query().isEmpty());
    EXPECT_TRUE(desk->started());
    EXPECT_FALSE(desk->offeredHosted());
    EXPECT_EQ(desk->demosOpened(), 1);
    // An offline start needs no sign-in, so the identity service must not be asked anything.
    EXPECT_EQ(s.idServer.requestsTo(QStringLiteral("/")).size(), 0);

    // Leaving offline mode keeps the route for the sign-in that may follow, whereas signOut() in
    // the next test empties it.
    c->leaveOffline();
    EXPECT_EQ(c->phase(), Phase::signedOut);
    EXPECT_FALSE(c->offline());
    EXPECT_EQ(c->route(), QStringLiteral("workspace"));
}

TEST_F(Controller, SignOutInOfflineModeEndsOfflineMode) {
    s.options = {{"BQ_OFFLINE", "1"}};
    auto c = s.make();
    run(c->start());
    ASSERT_TRUE(c->offline());
    run(c->signOut());
    EXPECT_FALSE(c->offline());
    EXPECT_EQ(c->phase(), Phase::signedOut);
    EXPECT_EQ(c->route(), QString());
    // The next user is an ordinary signed-in user, not an offline one.
    s.addUser("next@example.test", firmMe("next@example.test"));
    // The inner run signs in and yields a step; the outer one hands that step to the controller,
    // which loads the user. An offline flag left over from before would show in the checks below.
    run(c->next(run(c->auth().signIn("next@example.test", "pw"))));
    EXPECT_EQ(c->phase(), Phase::ready);
    EXPECT_FALSE(c->offline());
}

TEST_F(Controller, DemoStartSignsTheGuestInInTheBackground) {
    const std::string seed = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";
    s.config.guestSeat = {"guest@example.test", seed};
    s.identity.addUser("guest@example.test", {.password = s.config.demoPassword, .mfa = true});
    // The server side works out the expected code from the same seed as the guest seat, so the
    // sign-in passes only if the controller answers the authenticator challenge with a code made
    // from it.
    s.identity.checkCode = [&](const std::string&, const std::string& code) { return code == bq_api::totp(seed); };
    // The guest is added to the identity service alone, so the hosted answer for the user has to
    // be set separately.
    s.hosted.answer("GET", QStringLiteral("me"), 200, firmMe("guest@example.test"));
    s.options = {{"BQ_SCREEN", "demo"}};
    auto c = s.make();
    run(c->start());
    EXPECT_EQ(c->route(), QString());
    EXPECT_EQ(c->authRoute(), QStringLiteral("demo"));
    // start() returns while the guest sign-in is still under way; the demo page is shown until it
    // ends.
    EXPECT_NE(c->phase(), Phase::ready);
    ASSERT_TRUE(waitFor([&] { return c->phase() == Phase::ready; }));
    EXPECT_EQ(c->auth().session()->email, "guest@example.test");
    EXPECT_EQ(c->authRoute(), QStringLiteral("signin"));
}

TEST_F(Controller, FailedDemoSignInNamesTheSharedAccount) {
    s.config.guestSeat = {"guest@example.test", "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP"};
    // The password differs from the configured demo password, so the service refuses the guest and
    // the message has to name the account to try by hand.
    s.identity.addUser("guest@example.test", {.password = "something else"});
    s.options = {{"BQ_SCREEN", "demo"}};
    auto c = s.make();
    run(c->start());
    ASSERT_TRUE(waitFor([&] { return c->error().has_value(); }));
    EXPECT_EQ(*c->error(), QStringLiteral("Incorrect email, password or code. Try again, or sign in with guest@example.test."));
    EXPECT_EQ(c->authRoute(), QStringLiteral("signin"));
    EXPECT_EQ(c->phase(), Phase::signedOut);
}

// A demo start that cannot sign in ends on the sign-in page with the sentence
// of its real cause, even when the guest sign-in fails before its first wait.
TEST_F(Controller, DemoStartThatCannotSignInNamesTheCause) {
    struct Case {
        const char* name;
        bool seats;
        bool reachable;
        const char* starts;
    };
    // The first row leaves the guest seat at its default, and the second has a seat but no
    // service. The second sentence is checked only up to its bracket, because what follows depends
    // on the network error.
    const Case cases[] = {
        {"no demo seats in the settings", false, true, "The demo is not set up here"},
        {"no sign-in service to reach", true, false, "Could not reach the sign-in service ("},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Stands t;
        if (k.seats) t.config.guestSeat = {"guest@example.test", "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP"};
        // Nothing is expected to listen on port 1 of the local machine, so the connection fails at
        // once instead of running into a timeout.
        if (!k.reachable) t.config.identityEndpoint = "http://127.0.0.1:1/";
        t.options = {{"BQ_SCREEN", "demo"}};
        auto c = t.make();
        run(c->start());
        ASSERT_TRUE(waitFor([&] { return c->error().has_value(); }));
        EXPECT_TRUE(c->error()->startsWith(QString::fromUtf8(k.starts))) << c->error()->toStdString();
        EXPECT_TRUE(c->error()->contains(QStringLiteral("work offline on this machine"), Qt::CaseInsensitive));
        // This fragment would appear if the sentence for a refused guest were filled with an empty
        // address, as in the row without a seat.
        EXPECT_FALSE(c->error()->contains(QStringLiteral("sign in with .")));
        EXPECT_EQ(c->authRoute(), QStringLiteral("signin"));
        EXPECT_EQ(c->phase(), Phase::signedOut);
    }
}

TEST_F(Controller, RouteIsKeptAcrossALapsedSession) {
    s.addUser("rk@example.test", firmMe("rk@example.test"));
    s.storeSessionOf("rk@example.test");
    auto c = s.make();
    run(c->start());
    ASSERT_EQ(c->phase(), Phase::ready);
    c->go(QStringLiteral("jobs"), {{QStringLiteral("id"), QStringLiteral("7")}});
    Spy spy(c.get(), &AppController::changed);
    // Clearing the session directly, not through signOut(), is how the test makes it lapse. The
    // controller has to notice by itself, with one notification, and keep route and query.
    run(c->auth().clear());
    EXPECT_EQ(c->phase(), Phase::signedOut);
    EXPECT_FALSE(c->me().has_value());
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(c->route(), QStringLiteral("jobs"));
    // Signing in again brings the user back to the kept place, query included.
    run(c->next(run(c->auth().signIn("rk@example.test", "pw"))));
    EXPECT_EQ(c->phase(), Phase::ready);
    EXPECT_EQ(c->route(), QStringLiteral("jobs"));
    EXPECT_EQ(c->query().value(QStringLiteral("id")), QStringLiteral("7"));
    // A sign-in that ends on a sign-in page goes to the overview.
    c->go(QStringLiteral("signin/totp"));
    // A finished step has no challenge, so next() goes on to load the user. Keeping signin/totp as
    // the route would leave a signed-in user on a sign-in page.
    run(c->next(SignInStep::done("rk@example.test")));
    EXPECT_EQ(c->route(), QString());
}

TEST_F(Controller, ChallengesPickTheSignInPage) {
    auto c = s.make();
    run(c->start());
    struct Case {
        const char* challenge;
        const char* page;
    };
    // Each challenge that has a page must set the page, the step and the address and still notify
    // only once, which the Spy made anew in each round counts from zero.
    for (const Case& k : std::vector<Case>{{"SOFTWARE_TOKEN_MFA", "signin/totp"},
                                           {"MFA_SETUP", "signin/setup"},
                                           {"NEW_PASSWORD_REQUIRED", "signin/new-password"}}) {
        SignInStep step;
        step.challenge = k.challenge;
        step.email = "ch@example.test";
        Spy spy(c.get(), &AppController::changed);
        run(c->next(step));
        EXPECT_EQ(c->authRoute(), QString::fromLatin1(k.page));
        EXPECT_EQ(c->step()->challenge, k.challenge);
        EXPECT_EQ(c->email(), QStringLiteral("ch@example.test"));
        EXPECT_EQ(spy.count(), 1);
    }
    SignInStep select;
    select.challenge = "SELECT_MFA_TYPE";
    Spy spy(c.get(), &AppController::changed);
    // A challenge without a page makes next() throw. No notification goes out, yet the step is
    // kept, as the last check of this test shows.
    EXPECT_EQ(failureOf<bq_api::AuthException>(c->next(select)), "Choose your authenticator app to continue.");
    select.challenge = "CUSTOM_CHALLENGE";
    EXPECT_EQ(failureOf<bq_api::AuthException>(c->next(select)), "Unexpected sign-in step: CUSTOM_CHALLENGE");
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(c->step()->challenge, "CUSTOM_CHALLENGE");
}

TEST_F(Controller, LoadingTheUserPhases) {
    // Without an authenticator: the set-up page.
    s.identity.addUser("en@example.test", {.password = "pw"});
    s.storeSessionOf("en@example.test");
    auto c = s.make();
    run(c->start());
    EXPECT_EQ(c->phase(), Phase::signedOut);
    EXPECT_EQ(c->authRoute(), QStringLiteral("signin/setup"));
    ASSERT_TRUE(c->step().has_value());
    EXPECT_EQ(c->step()->challenge, "MFA_SETUP");
    // The step comes from a restored session and not from an answer to a sign-in, so it carries no
    // challenge session to continue.
    EXPECT_FALSE(c->step()->session.has_value());
    EXPECT_EQ(c->step()->email, "en@example.test");
    EXPECT_EQ(c->email(), QStringLiteral("en@example.test"));

    // Onboarding, and a cleared session does not end it.
    Stands t;
    t.addUser("ob@example.test", firmMe("ob@example.test", Json::object(), true));
    t.storeSessionOf("ob@example.test");
    PlainDesk* desk = nullptr;
    auto d = t.make(&desk);
    run(d->start());
    EXPECT_EQ(d->phase(), Phase::onboarding);
    // The desk starts only on reaching ready, so a user still in onboarding must not have started
    // it.
    EXPECT_FALSE(desk->started());
    // Compare the lapsed session of a ready user, which does sign out.
    run(d->auth().clear());
    EXPECT_EQ(d->phase(), Phase::onboarding);

    // A hosted failure: 401 signs out; another status keeps a loaded user.
    Stands u;
    u.addUser("er@example.test", firmMe("er@example.test"));
    u.storeSessionOf("er@example.test");
    auto e = u.make();
    run(e->start());
    ASSERT_EQ(e->phase(), Phase::ready);
    u.hosted.answer("GET", QStringLiteral("me"), 500, {{"error", "Database down"}});
    // The user was loaded before, so a 500 only sets the error and the shell stays usable.
    run(e->loadMe());
    EXPECT_EQ(e->phase(), Phase::ready);
    ASSERT_TRUE(e->error().has_value());
    EXPECT_FALSE(e->error()->isEmpty());
    u.hosted.answer("GET", QStringLiteral("me"), 401, {{"error", "no"}});
    // A 401 says the session itself is refused, so having a loaded user no longer helps.
    run(e->loadMe());
    EXPECT_EQ(e->phase(), Phase::signedOut);
}

TEST_F(Controller, FirstHostedFailureWithoutAUserSignsOut) {
    s.addUser("nf@example.test");
    // The same 500 as above, but on the first load: there is no earlier user to fall back on, so
    // the phase becomes signedOut and the error stays to be shown.
    s.hosted.answer("GET", QStringLiteral("me"), 500, {{"error", "Database down"}});
    s.storeSessionOf("nf@example.test");
    auto c = s.make();
    run(c->start());
    EXPECT_EQ(c->phase(), Phase::signedOut);
    EXPECT_TRUE(c->error().has_value());
}

TEST_F(Controller, LoadCacheIsOneSharedResult) {
    auto c = s.make();
    Spy spy(c.get(), &AppController::changed);
    int calls = 0;
    auto gate = std::make_shared<SharedResult>();
    // A coroutine lambda keeps its captures in the closure and not in the coroutine's frame, so
    // the closure must live until the waiting load has ended. The gate holds the load open until
    // the test settles it with a value.
    auto loader = [&calls, gate]() -> QCoro::Task<int> {
        ++calls;
        co_await gate->wait();
        if (gate->value().has_value() && std::any_cast<int>(gate->value()) < 0) throw std::runtime_error("load failed");
        co_return std::any_cast<int>(gate->value());
    };
    // Two callers while the load is pending share one call.
    auto ta = bq::testing::start(c->load<int>(QStringLiteral("k"), loader));
    auto tb = bq::testing::start(c->load<int>(QStringLiteral("k"), loader));
    EXPECT_EQ(calls, 1);
    gate->settle(std::any(41));
    EXPECT_EQ(ta.finish(), 41);
    EXPECT_EQ(tb.finish(), 41);
    // A call after the load has settled gets the kept 41 and does not run the loader either.
    EXPECT_EQ(run(c->load<int>(QStringLiteral("k"), loader)), 41);
    EXPECT_EQ(calls, 1);
    // The key already holds an int, so asking for a QString under it throws instead of loading
    // again or converting. A key therefore belongs to one type.
    EXPECT_EQ(failureOf<LoadTypeError>(c->load<QString>(QStringLiteral("k"), [] () -> QCoro::Task<QString> { co_return QString(); })),
              "The cached result of \"k\" has another type.");
    // Loading and reading the cache do not notify; only invalidate() does, as counted below.
    EXPECT_EQ(spy.count(), 0);

    // A failure stays until invalidated.
    int failing = 0;
    auto bad = [&failing]() -> QCoro::Task<int> {
        ++failing;
        throw std::runtime_error("load failed");
        // Never reached, but the keyword is what makes this lambda a coroutine. Without it the
        // exception would leave the call itself instead of being carried by the task.
        co_return 0;
    };
    EXPECT_EQ(failureOf<std::runtime_error>(c->load<int>(QStringLiteral("f"), bad)), "load failed");
    // The kept failure is thrown again and the loader is not run, so failing stays at 1 until the
    // key is invalidated.
    EXPECT_EQ(failureOf<std::runtime_error>(c->load<int>(QStringLiteral("f"), bad)), "load failed");
    EXPECT_EQ(failing, 1);
    c->invalidate(QStringLiteral("f"));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(failureOf<std::runtime_error>(c->load<int>(QStringLiteral("f"), bad)), "load failed");
    EXPECT_EQ(failing, 2);
    // Invalidating one key leaves the others; without a key the whole cache goes. Each form
    // notifies once, which makes two.
    EXPECT_TRUE(c->cached(QStringLiteral("k")));
    c->invalidate();
    EXPECT_FALSE(c->cached(QStringLiteral("k")));
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(Controller, SignOutEmptiesTheCacheWithoutItsOwnNotice) {
    s.addUser("co@example.test", firmMe("co@example.test"));
    s.storeSessionOf("co@example.test");
    auto c = s.make();
    run(c->start());
    // Puts a plain entry into the cache, so the check after the sign-out does not depend on what
    // the start itself may have loaded.
    run(c->load<int>(QStringLiteral("x"), []() -> QCoro::Task<int> { co_return 1; }));
    c->go(QStringLiteral("keys"));
    Spy spy(c.get(), &AppController::changed);
    run(c->signOut());
    EXPECT_FALSE(c->cached(QStringLiteral("x")));
    EXPECT_EQ(c->phase(), Phase::signedOut);
    EXPECT_EQ(c->route(), QString());
    EXPECT_FALSE(c->me().has_value());
    EXPECT_FALSE(s.store.value.has_value());
    // Only a lower bound: listeners must hear of the sign-out, but the number of notifications is
    // not fixed here.
    EXPECT_GE(spy.count(), 1);
}

TEST_F(Controller, StartLimitIsHonouredWithASlowSessionStore) {
    s.addUser("sl@example.test", firmMe("sl@example.test"));
    s.storeSessionOf("sl@example.test");
    // Secure storage that answers only when the test lets it.
    struct SlowStore : bq_api::TokenStore {
        // The store refers to the fixture's token store, which outlives the controller made in the
        // test. Only reading waits for the gate; writing passes straight through.
        SlowStore(bq_api::MemoryTokenStore& t, std::shared_ptr<SharedResult> g) : target(t), gate(std::move(g)) {}
        QCoro::Task<std::optional<std::string>> read() override {
            co_await gate->wait();
            co_return target.value;
        }
        QCoro::Task<> write(std::optional<std::string> text) override { return target.write(std::move(text)); }
        bq_api::MemoryTokenStore& target;
        std::shared_ptr<SharedResult> gate;
    };
    auto gate = std::make_shared<SharedResult>();
    // The options are filled by hand so that the slow store can take the place of the usual one.
    // The start option always answers none, so no route or session is handed over.
    AppController::Options o;
    o.config = s.config;
    o.tokenStore = std::make_unique<SlowStore>(s.store, gate);
    o.openPreferences = []() -> QCoro::Task<std::shared_ptr<PreferencesStore>> {
        co_return std::make_shared<MemoryPreferences>();
    };
    o.startOption = [](const QString&) { return std::optional<QString>(); };
    o.desk = std::make_unique<PlainDesk>();
    AppController c(std::move(o));
    // The limit of 50 ms passes while the store is still silent, so startWithin reports false and
    // the sign-in page is shown in the meantime. The start itself is not cancelled.
    EXPECT_FALSE(run(startWithin(c, 50)));
    EXPECT_EQ(c.phase(), Phase::signedOut);
    // The start goes on and its later success switches to the shell.
    Spy spy(&c, &AppController::changed);
    // Lets the store answer with the saved session, from which the pending start goes on to ready.
    gate->settle(std::any(true));
    ASSERT_TRUE(waitFor([&] { return c.phase() == Phase::ready; }));
    EXPECT_GE(spy.count(), 1);
    // A start within its limit reports it.
    Stands t;
    auto d = t.make();
    // With nothing stored, the start ends well inside 5000 ms. True reports that it finished in
    // time, not that somebody is signed in.
    EXPECT_TRUE(run(startWithin(*d, 5000)));
    EXPECT_EQ(d->phase(), Phase::signedOut);
}
