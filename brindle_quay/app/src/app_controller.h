#pragma once
// The application-wide controller: the phase machine, the start road, the
// sign-in state the sign-in screens drive, the signed-in user, the current
// route, the frame's display preferences, offline mode and the load cache.
#include <any>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroSignal>
#include <QCoroTask>

#include <bq_api/cognito.h>
#include <bq_api/config.h>
#include <bq_api/console_api.h>
#include <bq_core/json.h>

#include <bq_app/desk_port.h>
#include <bq_platform/shared_result.h>
#include <bq_platform/preferences.h>

namespace bq::app {

using bq_core::Json;

// The desk a controller gets when its options name none: set once at the
// start of the program by its entry point (the desktop's state); a PlainDesk
// when none is set.
using DeskFactory = std::function<std::unique_ptr<DeskPort>()>;
void setDefaultDesk(DeskFactory factory);

enum class Phase { starting, signedOut, onboarding, ready };

// "Phase." followed by the value's name.
QString phaseText(Phase phase);

// A cached value that is not of the type asked for.
class LoadTypeError : public std::runtime_error {
public:
    explicit LoadTypeError(const std::string& key)
        : std::runtime_error("The cached result of \"" + key + "\" has another type.") {}
};

// The query of a route: key to value, keys in order.
using Query = QMap<QString, QString>;

class AppController : public QObject {
    Q_OBJECT
public:
    // Everything the controller reaches outside itself, replaceable in tests.
    struct Options {
        // The service settings; read from the configuration file when absent.
        std::optional<bq_api::BqConfig> config{};
        // The session store; the secure store of the platform when absent.
        std::unique_ptr<bq_api::TokenStore> tokenStore{};
        // Opens the preferences store; the JSON file of the platform when absent.
        std::function<QCoro::Task<std::shared_ptr<PreferencesStore>>()> openPreferences{};
        // Start options by name; the environment (startOption) when absent.
        std::function<std::optional<QString>(const QString&)> startOption{};
        // The desktop state; the program's default desk when absent
        // (setDefaultDesk), else a PlainDesk.
        std::unique_ptr<DeskPort> desk{};
        // Limit of opening and reading the preferences store.
        int preferencesLimitMs = 4000;
    };

    explicit AppController(QObject* parent = nullptr);
    explicit AppController(Options options, QObject* parent = nullptr);
    ~AppController() override;

    // --- state -------------------------------------------------------------
    DeskPort& desk() { return *desk_; }
    const DeskPort& desk() const { return *desk_; }
    bool deskStarted() const { return deskStarted_; }
    bq_api::Cognito& auth() { return *auth_; }
    bq_api::ConsoleApi& api() { return *api_; }
    const bq_api::BqConfig& config() const { return config_; }
    PreferencesStore* prefs() { return prefs_.get(); }

    Phase phase() const { return phase_; }
    // The signed-in user's "me" answer, or none.
    const std::optional<Json>& me() const { return me_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<bq_api::SignInStep>& step() const { return step_; }
    const QString& email() const { return email_; }
    const std::optional<QString>& pendingPassword() const { return pendingPassword_; }
    std::function<void(const QString&)> onNotice;
    bool dark() const { return dark_; }
    bool sidebarCollapsed() const { return sidebarCollapsed_; }
    const std::set<QString>& closedGroups() const { return closedGroups_; }
    const QString& route() const { return route_; }
    const Query& query() const { return query_; }
    const QString& authRoute() const { return authRoute_; }
    double uiScale() const { return uiScale_; }
    bool offline() const { return offline_; }

    // Written by the sign-in screens (no notification).
    void setError(std::optional<QString> error) { error_ = std::move(error); }
    void setStep(std::optional<bq_api::SignInStep> step) { step_ = std::move(step); }
    void setEmail(QString email) { email_ = std::move(email); }
    void setPendingPassword(std::optional<QString> password) { pendingPassword_ = std::move(password); }

    // --- derived ----------------------------------------------------------
    // route, or route "?" and the form-encoded query.
    QString location() const;
    // True without a user; else the firm's tier is "sandbox".
    bool sandbox() const;
    bool admin() const;
    // The firm's internal flag (the internal desk's sections).
    bool internal() const;
    // {"phase": "Phase.x", "route": "..."}
    QString toString() const;

    // --- operations -------------------------------------------------------
    QCoro::Task<> start();
    void startFailed();
    void _applyRoute(const QString& text);
    void go(const QString& route, const Query& query = {});

    // The shared pending result of key, loading it with loader when absent.
    template <class T>
    QCoro::Task<T> load(QString key, std::function<QCoro::Task<T>()> loader);
    void invalidate(std::optional<QString> key = std::nullopt);
    bool cached(const QString& key) const { return cache_.count(key) > 0; }

    void showAuth(const QString& page);
    // Throws bq_api::AuthException.
    QCoro::Task<> next(bq_api::SignInStep step);
    QCoro::Task<> loadMe();
    QCoro::Task<> loadModules();
    QCoro::Task<> signInGuest();
    QCoro::Task<> signOut();
    QCoro::Task<> goOffline();
    void leaveOffline();
    // offline: no hosted engine is offered.
    QCoro::Task<> startDesk(bool offline = false);
    void notifyDesk();
    void setDark(bool dark);
    void setSidebar(bool collapsed);
    void setClosedGroups(std::set<QString> groups);
    void setUiScale(double scale);

    // The module list last read from the service ("modules" entries), empty
    // until it has been read; the catalogue follows it.
    const Json& liveModules() const { return liveModules_; }

signals:
    // The controller's listeners.
    void changed();

private:
    std::shared_ptr<SharedResult> entry(const QString& key, std::function<QCoro::Task<std::any>()> loader);
    std::optional<QString> option(const QString& name) const;
    QCoro::Task<> readPreferences();
    QCoro::Task<> readyHook();
    void storePref(const std::string& key, Json value);

    bq_api::BqConfig config_;
    std::unique_ptr<bq_api::TokenStore> tokenStore_;
    std::function<QCoro::Task<std::shared_ptr<PreferencesStore>>()> openPreferences_;
    std::function<std::optional<QString>(const QString&)> startOption_;
    int preferencesLimitMs_;

    std::unique_ptr<DeskPort> desk_;
    bool deskStarted_ = false;
    std::unique_ptr<bq_api::Cognito> auth_;
    std::unique_ptr<bq_api::ConsoleApi> api_;
    std::shared_ptr<PreferencesStore> prefs_;
    Phase phase_ = Phase::starting;
    std::optional<Json> me_;
    std::optional<QString> error_;
    std::optional<bq_api::SignInStep> step_;
    QString email_;
    std::optional<QString> pendingPassword_;
    bool dark_ = true;
    bool sidebarCollapsed_ = false;
    std::set<QString> closedGroups_;
    QString route_;
    Query query_;
    QString authRoute_ = QStringLiteral("signin");
    double uiScale_ = 1.0;
    bool offline_ = false;
    std::map<QString, std::shared_ptr<SharedResult>> cache_;
    Json liveModules_ = Json::array();
};

namespace detail {
template <class T>
QCoro::Task<std::any> anyOf(std::function<QCoro::Task<T>()> loader) {
    co_return std::any(co_await loader());
}
}  // namespace detail

template <class T>
QCoro::Task<T> AppController::load(QString key, std::function<QCoro::Task<T>()> loader) {
    // The loader is handed to a coroutine as a parameter: a coroutine lambda's
    // captures would not outlive the lambda object.
    auto result = entry(key, [loader]() { return detail::anyOf<T>(loader); });
    co_await result->wait();
    if (result->failure()) std::rethrow_exception(result->failure());
    const T* value = std::any_cast<T>(&result->value());
    if (!value) throw LoadTypeError(key.toStdString());
    co_return *value;
}

}  // namespace bq::app

namespace bq::app {

// Awaits controller.start() for at most limitMs; when the limit passes the
// controller leaves the phase starting (startFailed) and the start goes on
// in the background. True when the start completed in time.
QCoro::Task<bool> startWithin(AppController& controller, int limitMs);

}  // namespace bq::app
