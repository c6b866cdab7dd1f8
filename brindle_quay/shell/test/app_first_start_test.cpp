// The first frames a user sees: the real start road under the real root view,
// from the start spinner to the page of the phase the start ends in.
#include <gtest/gtest.h>

#include <QVBoxLayout>
#include <QWidget>

#include <bq_auth/auth_screens.h>
#include <bq_shell/entry.h>
#include <bq_shell/root_view.h>

#include <bq_app_testing/app_test_support.h>

using namespace bq::app;
using namespace bq::app::test;
using bq::testing::waitFor;

namespace {

// The sign-in flow somewhere under the window, shown.
bq::auth::AuthFlow* signInFlow(QWidget& window) {
    for (auto* flow : window.findChildren<bq::auth::AuthFlow*>())
        if (flow->isVisibleTo(&window)) return flow;
    return nullptr;
}

}  // namespace

// A fresh machine: no stored session, no preferences, no service settings and
// nothing to reach. The real entry point mounts the spinner at once; the end
// of the start must reach the view.
TEST(FirstStart, FreshStartShowsTheSignInScreen) {
    QWidget window;
    window.resize(1024, 768);
    attach(&window, 0, nullptr);
    window.show();
    ASSERT_TRUE(waitFor([&] { return signInFlow(window) != nullptr; }, 15000));
    auto* controller = window.findChild<AppController*>();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->phase(), Phase::signedOut);
    EXPECT_EQ(controller->authRoute(), QStringLiteral("signin"));
}

// A stored session that the service no longer accepts: signed out, with the
// sign-in screen in place of the spinner.
TEST(FirstStart, RefusedStoredSessionShowsTheSignInScreen) {
    Stands s;
    s.addUser("ana@firm.test");
    s.storeSessionOf("ana@firm.test");
    s.hosted.answer("GET", QStringLiteral("me"), 401, bq_core::Json{{"message", "Unauthorized"}});
    auto c = s.make();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* root = new RootView(*c);
    layout->addWidget(root);
    window.resize(1024, 768);
    window.show();
    startWithin(*c, 12000);
    ASSERT_TRUE(waitFor([&] { return signInFlow(window) != nullptr; }, 15000));
    EXPECT_EQ(c->phase(), Phase::signedOut);
}

// A start that outlives its limit shows the sign-in screen when the limit
// passes, not a spinner without end.
TEST(FirstStart, StartPastItsLimitShowsTheSignInScreen) {
    Stands s;
    // The preferences never open: the start waits on them.
    auto never = std::make_shared<SharedResult>();
    s.openPreferences = [never]() -> QCoro::Task<std::shared_ptr<PreferencesStore>> {
        co_await never->wait();
        co_return std::shared_ptr<PreferencesStore>{};
    };
    s.preferencesLimitMs = 60000;
    auto c = s.make();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new RootView(*c));
    window.show();
    startWithin(*c, 100);
    ASSERT_TRUE(waitFor([&] { return signInFlow(window) != nullptr; }, 5000));
    never->settle(std::any());
}

// A start still waiting when its controller goes (the window closed while the
// preferences were slow) ends without touching the controller again.
TEST(FirstStart, AStartOutlivingItsControllerEndsQuietly) {
    Stands s;
    auto gate = std::make_shared<SharedResult>();
    auto opened = std::make_shared<bool>(false);
    // A coroutine of its own, not a capturing lambda: the maker goes with the
    // controller while the opening still waits.
    s.openPreferences = [gate, opened] {
        return [](std::shared_ptr<SharedResult> g, std::shared_ptr<bool> done) -> QCoro::Task<std::shared_ptr<PreferencesStore>> {
            co_await g->wait();
            *done = true;
            co_return std::shared_ptr<PreferencesStore>{};
        }(gate, opened);
    };
    s.preferencesLimitMs = 60000;
    auto c = s.make();
    auto started = std::make_shared<bool>(false);
    [](AppController* controller, std::shared_ptr<bool> done) -> QCoro::Task<> {
        co_await startWithin(*controller, 50);
        *done = true;
    }(c.get(), started);
    ASSERT_TRUE(waitFor([&] { return *started; }, 5000));  // the limit passed; the start goes on
    c.reset();
    gate->settle(std::any());
    ASSERT_TRUE(waitFor([&] { return *opened; }, 5000));
    // The start's own wait on the preferences ends in the next turns.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}
