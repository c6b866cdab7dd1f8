#pragma once
// Shared pieces of the application-core tests: running tasks from plain
// test code (bq_testing/run_task.h), a token store over a fixture's memory store, and a controller
// wired to the identity and hosted stand-ins.
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QCoreApplication>
#include <QNetworkProxy>
#include <QWidget>

#include <QCoroTask>

#include <bq_api/cognito.h>
#include <bq_testing/http_server.h>
#include <bq_testing/run_task.h>
#include <bq_testing/stand_hosted.h>
#include <bq_testing/stand_identity.h>
#include <bq_testing/wait.h>

#include <bq_app/app_controller.h>
#include <bq_platform/preferences.h>

namespace bq::app::test {

using bq::testing::failureOf;
using bq::testing::run;

// A token store that works on a memory store kept by the fixture, so that
// it outlives the controllers that use it.
class ForwardingStore : public bq_api::TokenStore {
public:
    explicit ForwardingStore(bq_api::MemoryTokenStore& target) : target_(target) {}
    QCoro::Task<std::optional<std::string>> read() override { return target_.read(); }
    QCoro::Task<> write(std::optional<std::string> text) override { return target_.write(std::move(text)); }

private:
    bq_api::MemoryTokenStore& target_;
};

// A preferences store over a fixture's memory store.
class ForwardingPreferences : public PreferencesStore {
public:
    explicit ForwardingPreferences(MemoryPreferences& target) : target_(target) {}
    std::optional<bq_core::Json> get(const std::string& key) const override { return target_.get(key); }
    void set(const std::string& key, bq_core::Json value) override { target_.set(key, std::move(value)); }

private:
    MemoryPreferences& target_;
};

// Identity and hosted stand-ins, the stores and the start options of one
// test, and controllers made on them.
// A hidden top-level window that holds one widget at a size.
struct Host {
    QWidget window;
    explicit Host(QWidget* child, QSize size = {1100, 860}) {
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.resize(size);
        child->setParent(&window);
        child->setGeometry(QRect(QPoint(0, 0), size));
        window.show();
        QCoreApplication::processEvents();
    }
};

// The service settings of a controller on the stand-ins of this machine.
inline bq_api::BqConfig standInConfig(const bq::testing::IdentityStandIn& identity,
                                      const bq::testing::HostedStandIn& hosted) {
    bq_api::BqConfig config;
    config.region = "us-east-1";
    config.clientId = "abcdefghijklmnopqrstuvwxyz";
    config.identityEndpoint = identity.endpoint();
    config.apiBase = hosted.apiBase();
    config.keysEndpoint = "https://keys.example.test/live";
    return config;
}

// A controller's options that keep nothing past it: the session and the
// preferences in memory, no start options.
inline AppController::Options memoryOptions(bq_api::BqConfig config) {
    AppController::Options o;
    o.config = std::move(config);
    o.tokenStore = std::make_unique<bq_api::MemoryTokenStore>();
    o.openPreferences = []() -> QCoro::Task<std::shared_ptr<PreferencesStore>> {
        co_return std::make_shared<MemoryPreferences>();
    };
    o.startOption = [](const QString&) { return std::optional<QString>(); };
    return o;
}

// Starts signing a user without a second factor in through the controller;
// the sign-in goes on in the event loop (wait for the phase).
inline void beginSignIn(AppController& c, std::string email, std::string password) {
    [](AppController& ctl, std::string e, std::string pw) -> QCoro::Task<> {
        bq_api::SignInStep step = co_await ctl.auth().signInAs(e, pw);
        co_await ctl.next(std::move(step));
    }(c, std::move(email), std::move(password));
}

struct Stands {
    Stands() {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        idServer.listen();
        apiServer.listen();
        config = standInConfig(identity, hosted);
        config.demoPassword = "FakeDemoPass0000";
    }

    // A user without a second factor to enrol, and the hosted "me" answer.
    void addUser(const std::string& email, bq_core::Json me = bq_core::Json::object()) {
        identity.addUser(email, {.password = "pw", .groups = {"mfa-exempt"}});
        if (!me.contains("email")) me["email"] = email;
        hosted.answer("GET", QStringLiteral("me"), 200, me);
    }

    // Signs email in with a throw-away client, leaving its session stored.
    void storeSessionOf(const std::string& email) {
        bq_api::Cognito cognito(config, store);
        run(cognito.signIn(email, "pw"));
    }

    std::unique_ptr<AppController> make(PlainDesk** deskOut = nullptr) {
        AppController::Options o;
        o.config = config;
        o.tokenStore = std::make_unique<ForwardingStore>(store);
        if (openPreferences) {
            o.openPreferences = openPreferences;
        } else {
            o.openPreferences = [this]() -> QCoro::Task<std::shared_ptr<PreferencesStore>> {
                co_return std::make_shared<ForwardingPreferences>(prefs);
            };
        }
        o.startOption = [this](const QString& name) -> std::optional<QString> {
            auto it = options.find(name);
            if (it == options.end() || it->second.isEmpty()) return std::nullopt;
            return it->second;
        };
        auto desk = std::make_unique<PlainDesk>();
        if (deskOut) *deskOut = desk.get();
        o.desk = std::move(desk);
        o.preferencesLimitMs = preferencesLimitMs;
        return std::make_unique<AppController>(std::move(o));
    }

    bq::testing::HttpServer idServer;
    bq::testing::HttpServer apiServer;
    bq::testing::IdentityStandIn identity{idServer};
    bq::testing::HostedStandIn hosted{apiServer};
    bq_api::BqConfig config;
    bq_api::MemoryTokenStore store;
    MemoryPreferences prefs;
    std::map<QString, QString> options;
    std::function<QCoro::Task<std::shared_ptr<PreferencesStore>>()> openPreferences;
    int preferencesLimitMs = 4000;
};

}  // namespace bq::app::test
