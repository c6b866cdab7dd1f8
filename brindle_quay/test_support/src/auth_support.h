#pragma once
// Shared set-up of the sign-in, status-bar and menu tests: a controller on
// the identity and hosted stand-ins, a host window, and small widget helpers.
#include <bq_app/app_controller.h>
#include <bq_app/desk_port.h>
#include <bq_app_testing/app_test_support.h>
#include <bq_auth/auth_card.h>

#include <bq_api/cognito.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>

#include <bq_testing/http_server.h>
#include <bq_testing/stand_hosted.h>
#include <bq_testing/stand_identity.h>
#include <bq_testing/wait.h>

#include <QCoreApplication>
#include <QNetworkProxy>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace bq::test {

using bq::testing::HostedStandIn;
using bq::testing::HttpServer;
using bq::testing::IdentityStandIn;
using bq::testing::waitFor;

// A controller on loopback stand-ins with memory stores and no start options.
struct StandIns {
    HttpServer idServer;
    HttpServer apiServer;
    IdentityStandIn identity{idServer};
    HostedStandIn hosted{apiServer};
    std::unique_ptr<app::AppController> ctl;

    bool open(std::unique_ptr<app::DeskPort> desk = nullptr) {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        if (!idServer.listen() || !apiServer.listen()) return false;
        bq_api::BqConfig config = app::test::standInConfig(identity, hosted);
        config.demoPassword = "FakeDemoPass0000";
        app::AppController::Options o = app::test::memoryOptions(std::move(config));
        if (desk) o.desk = std::move(desk);
        ctl = std::make_unique<app::AppController>(std::move(o));
        return true;
    }

    // Signs a user in (no second factor) through the controller; true once ready.
    bool signIn(const std::string& email, const std::string& role = "analyst") {
        identity.addUser(email, {.password = "Secret-pass-1", .groups = {"mfa-exempt"}});
        answerMe(email, role);
        app::test::beginSignIn(*ctl, email, "Secret-pass-1");
        return waitFor([this] { return ctl->phase() == app::Phase::ready; });
    }

    // The "me" answer of a ready user.
    void answerMe(const std::string& email, const std::string& role = "analyst") {
        hosted.answer("GET", QStringLiteral("me"), 200,
                      {{"user", {{"sub", "u-1"}, {"email", email}}},
                       {"role", role},
                       {"firm", {{"firm_id", "f-1"}, {"name", "Quay Capital"}, {"tier", "pilot"}, {"plan", "Team"}}}});
    }
};

using app::test::Host;

// The button with a label among a widget's descendants (visible ones first).
inline BqButton* button(QWidget* root, const QString& label) {
    BqButton* any = nullptr;
    for (BqButton* b : root->findChildren<BqButton*>())
        if (b->label() == label) {
            if (b->isVisibleTo(root)) return b;
            any = b;
        }
    return any;
}

// The sentence of the visible error note under root, or "".
inline QString shownError(QWidget* root) {
    for (BqNote* n : root->findChildren<BqNote*>())
        if (n->isVisibleTo(root) && n->parentWidget() && n->parentWidget()->objectName() == QLatin1String("errorLine"))
            return n->accessibleName();
    return {};
}

}  // namespace bq::test
