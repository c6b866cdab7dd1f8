/*
 * Takes the application from its start through sign-in, onboarding or offline work to the ready
 * phase, and holds the route, preferences, cached answers and desk. A start reads the preferences,
 * lets the start options override them, then goes offline, signs in a guest or restores a session.
 * Sign-in steps pass through next, and a finished one goes on to loadMe, which sets the phase and
 * launches the module list and the desk. Listeners follow the changed signal. Coroutines can
 * outlive the controller, so several hold a QPointer and test it after a wait.
 */
#include <bq_app/app_controller.h>

#include <algorithm>
#include <cstdio>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QUrl>

#include <bq_api/catalogue.h>
#include <bq_api/models.h>
#include <bq_core/utf8.h>

#include <bq_app/module_list.h>
#include <bq_platform/platform.h>
#include <bq_app/screen_ids.h>

namespace bq::app {

using bq_api::ApiException;
using bq_api::AuthException;
using bq_api::SignInStep;

namespace {

DeskFactory& deskFactory() {
    static DeskFactory factory;
    return factory;
}

// An unset factory and a factory that returns null both end in a PlainDesk, so desk_ is used
// without null checks.
std::unique_ptr<DeskPort> defaultDesk() {
    const DeskFactory& make = deskFactory();
    std::unique_ptr<DeskPort> desk = make ? make() : nullptr;
    return desk ? std::move(desk) : std::make_unique<PlainDesk>();
}

}  // namespace

// Affects only controllers built afterwards, since the constructor picks its desk once and keeps
// it.
void setDefaultDesk(DeskFactory factory) { deskFactory() = std::move(factory); }

QString phaseText(Phase phase) {
    switch (phase) {
        case Phase::starting: return QStringLiteral("Phase.starting");
        case Phase::signedOut: return QStringLiteral("Phase.signedOut");
        case Phase::onboarding: return QStringLiteral("Phase.onboarding");
        case Phase::ready: return QStringLiteral("Phase.ready");
    }
    return {};
}

namespace {

// The service settings: "config.json" in the data folder beside the program,
// else in the program's config folder. Without one the clients are built on
// empty settings and every request fails with its own sentence.
bq_api::BqConfig readServiceConfig() {
    QStringList paths;
    // applicationDirPath needs an application object; without one only the config folder is
    // searched.
    if (QCoreApplication::instance()) paths << QCoreApplication::applicationDirPath() + QStringLiteral("/data/config.json");
    paths << QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                 QStringLiteral("/Brindle Quay/config.json");
    for (const QString& path : paths) {
        if (!QFile::exists(path)) continue;
        try {
            return bq_api::loadConfig(path);
        } catch (const std::exception& e) {
            // A file that exists but cannot be loaded is reported, and the next path still gets
            // its turn.
            std::fprintf(stderr, "%s\n", e.what());
        }
    }
    bq_api::BqConfig config;
    config.region = "us-east-1";
    return config;
}

// Reads a URL-safe Base64 text (either alphabet, "=" optional) as strict
// UTF-8; none when either step fails.
std::optional<std::string> decodeHandOver(const QString& text) {
    QByteArray b = text.toLatin1();
    // Both alphabets are brought to the URL-safe one and the padding is dropped, so "ab+/==" is
    // decoded as "ab-_".
    b.replace('+', '-').replace('/', '_');
    while (b.endsWith('=')) b.chop(1);
    if (b.isEmpty()) return std::nullopt;
    // Without the abort flag Qt would skip invalid characters and return bytes for a damaged text.
    auto decoded = QByteArray::fromBase64Encoding(
        b, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    std::string bytes = decoded.decoded.toStdString();
    if (!bq_core::isValidUtf8(bytes)) return std::nullopt;
    return bytes;
}

QString formDecode(QString text) {
    // Plus signs are replaced before percent decoding, so that an encoded plus survives: "a+b%2Bc"
    // gives "a b+c".
    text.replace(u'+', u' ');
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// Gives null for an empty optional, a value that is no object, or an absent key. The pointer leads
// into the given object and ends with it, so do not keep it across a new me_.
const Json* member(const std::optional<Json>& object, const char* key) {
    if (!object || !object->is_object()) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}

}  // namespace

AppController::AppController(QObject* parent) : AppController(Options{}, parent) {}

AppController::AppController(Options options, QObject* parent)
    : QObject(parent),
      config_(options.config ? std::move(*options.config) : readServiceConfig()),
      tokenStore_(options.tokenStore ? std::move(options.tokenStore) : sessionStore()),
      openPreferences_(options.openPreferences ? std::move(options.openPreferences)
                                               : [] { return bq::app::openPreferences(); }),
      startOption_(options.startOption ? std::move(options.startOption)
                                       : [](const QString& name) { return bq::app::startOption(name); }),
      preferencesLimitMs_(options.preferencesLimitMs),
      desk_(options.desk ? std::move(options.desk) : defaultDesk()) {
    auth_ = std::make_unique<bq_api::Cognito>(config_, *tokenStore_);
    api_ = std::make_unique<bq_api::ConsoleApi>(*auth_);
    api_->onActivating = [this](const QString& text) {
        if (onNotice) onNotice(text);
    };
    // Losing the session matters here only in the ready phase; during the start and the sign-in
    // those methods set the phase themselves.
    auth_->onChange = [this](const std::optional<bq_api::Session>& session) {
        if (!session && phase_ == Phase::ready) {
            me_.reset();
            phase_ = Phase::signedOut;
            emit changed();
        }
    };
}

AppController::~AppController() {
    // The clients may report during their own teardown.
    if (auth_) auth_->onChange = nullptr;
}

std::optional<QString> AppController::option(const QString& name) const { return startOption_(name); }

// Writes the form that _applyRoute reads: route "a" with k = "x y" gives "a?k=x%20y". A plus
// inside a value is encoded as %2B, so it does not come back as a space.
QString AppController::location() const {
    if (query_.isEmpty()) return route_;
    QStringList pairs;
    for (auto it = query_.cbegin(); it != query_.cend(); ++it) {
        pairs << QString::fromLatin1(QUrl::toPercentEncoding(it.key())) + u'=' +
                     QString::fromLatin1(QUrl::toPercentEncoding(it.value()));
    }
    return route_ + u'?' + pairs.join(u'&');
}

// Whatever is missing or of the wrong type counts as sandbox: no profile, no firm, or a tier that
// is not text.
bool AppController::sandbox() const {
    if (!me_) return true;
    const Json* firm = member(me_, "firm");
    if (!firm || !firm->is_object()) return true;
    auto it = firm->find("tier");
    const std::string tier = (it != firm->end() && it->is_string()) ? it->get<std::string>() : "sandbox";
    return tier == "sandbox";
}

// Here missing data means no: without a profile or a text role the user is not an admin.
bool AppController::admin() const {
    const Json* role = member(me_, "role");
    return role && role->is_string() && role->get<std::string>() == "admin";
}

// The demo flag overrides the internal one, so a firm with both set is not internal.
bool AppController::internal() const {
    const Json* firm = member(me_, "firm");
    if (!firm || !firm->is_object()) return false;
    auto in = firm->find("internal");
    auto demo = firm->find("demo");
    const bool isInternal = in != firm->end() && in->is_boolean() && in->get<bool>();
    const bool isDemo = demo != firm->end() && demo->is_boolean() && demo->get<bool>();
    return isInternal && !isDemo;
}

QString AppController::toString() const {
    Json j = Json::object();
    j["phase"] = phaseText(phase_).toStdString();
    j["route"] = route_.toStdString();
    return QString::fromStdString(bq_core::writeJson(j));
}

// Without an opened store the setting lasts only as long as this controller.
void AppController::storePref(const std::string& key, Json value) {
    if (prefs_) prefs_->set(key, std::move(value));
}

QCoro::Task<> AppController::readPreferences() {
    const QPointer<AppController> alive(this);
    std::optional<std::shared_ptr<PreferencesStore>> opened;
    try {
        opened = co_await withinLimit(openPreferences_(), preferencesLimitMs_);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    // A failed opening, an empty result and a null store all end here: the initial settings stay,
    // and later changes are not stored.
    if (!alive || !opened || !*opened) co_return;
    prefs_ = std::move(*opened);
    // A value of the wrong type ends the reading; later keys keep their
    // initial values.
    if (auto v = prefs_->get("bq-theme")) {
        if (!v->is_string()) co_return;
        // Only "light" turns the dark theme off; an unknown text such as "blue" leaves it on.
        dark_ = v->get<std::string>() != "light";
    }
    if (auto v = prefs_->get("bq-sidebar")) {
        if (!v->is_string()) co_return;
        sidebarCollapsed_ = v->get<std::string>() == "collapsed";
    }
    if (auto v = prefs_->get("bq-nav-closed")) {
        if (!v->is_array()) co_return;
        // Collected aside first, so one entry that is not text leaves closedGroups_ untouched
        // instead of half filled.
        std::set<QString> groups;
        for (const Json& g : *v) {
            if (!g.is_string()) co_return;
            groups.insert(QString::fromStdString(g.get<std::string>()));
        }
        closedGroups_ = std::move(groups);
    }
    if (auto v = prefs_->get("bq-ui-scale")) {
        if (!v->is_number()) co_return;
        uiScale_ = v->get<double>();
    }
}

// The start may outlive its limit and the controller with it (a window closed
// while the keychain or the network is slow): after each wait it goes on only
// while the controller is there.
QCoro::Task<> AppController::start() {
    const QPointer<AppController> alive(this);
    co_await readPreferences();
    if (!alive) co_return;

    // The option overrides the stored scale and, through setUiScale, is limited and stored itself:
    // "5" becomes 2.0. Text that is no number is ignored.
    if (auto scale = option(QStringLiteral("BQ_UI_SCALE"))) {
        bool ok = false;
        const double value = scale->trimmed().toDouble(&ok);  // QString::toDouble ignores the locale
        if (ok) setUiScale(value);
    }
    // These two set the field directly, so unlike setDark they do not change the stored theme.
    // With both given, light wins because it is tested last.
    if (option(QStringLiteral("BQ_DARK")) == QStringLiteral("1")) dark_ = true;
    if (option(QStringLiteral("BQ_LIGHT")) == QStringLiteral("1")) dark_ = false;

    // An unset option gives an empty route and query; "session?s=abc" gives route "session" with s
    // = "abc".
    _applyRoute(option(QStringLiteral("BQ_SCREEN")).value_or(QString()));

    if (option(QStringLiteral("BQ_OFFLINE")) == QStringLiteral("1")) {
        // goOffline ends on the data page, so the requested route is kept aside and opened
        // afterwards.
        const QString remembered = route_;
        co_await goOffline();
        if (!alive) co_return;
        if (option(QStringLiteral("BQ_DEMO")) == QStringLiteral("1")) co_await desk_->openDemo();
        if (!alive) co_return;
        if (!remembered.isEmpty()) go(remembered, {});
        co_return;
    }

    std::optional<QString> handOver =
        route_ == QStringLiteral("session") ? std::optional<QString>(query_.value(QStringLiteral("s")))
                                            : option(QStringLiteral("BQ_SESSION"));
    // A session route without an "s" key falls back to the option. One with an empty "s" does not,
    // and so hands nothing over.
    if (route_ == QStringLiteral("session") && !query_.contains(QStringLiteral("s"))) {
        handOver = option(QStringLiteral("BQ_SESSION"));
    }
    if (handOver && !handOver->isEmpty()) {
        // Only a text that is a session may replace the stored one.
        if (auto text = decodeHandOver(*handOver)) {
            // Parsing comes before writing, so a damaged hand-over leaves the stored session in
            // place. What is written goes to the store that auth_ was built on, ahead of the
            // restore below.
            if (bq_api::Session::fromJson(bq_core::tryDecodeJson(*text))) co_await tokenStore_->write(*text);
            if (!alive) co_return;
        }
        // A start route given beside the session holds; the hand-over's own
        // route (or none) lands on the P&L.
        if (route_.isEmpty() || route_ == QStringLiteral("session")) {
            route_ = ids::gdPnl;
            query_.clear();
        }
    }

    if (route_ == QStringLiteral("demo")) {
        route_.clear();
        co_await auth_->clear();
        if (!alive) co_return;
        // The page first: a guest sign-in that fails before its first wait
        // sets the sign-in page and its sentence, which must stay.
        phase_ = Phase::signedOut;
        authRoute_ = QStringLiteral("demo");
        // Not awaited: the start ends here while the guest sign-in goes on, so the start's time
        // limit does not cover it.
        signInGuest();
        co_return;
    }

    const bool restored = co_await auth_->restore();
    if (!alive) co_return;
    if (restored) {
        co_await loadMe();
    } else {
        phase_ = Phase::signedOut;
        // Any other route stays in route_, and next leaves it there, so the user reaches it after
        // signing in.
        if (route_ == QStringLiteral("signup") || route_ == QStringLiteral("forgot") ||
            route_ == QStringLiteral("signin")) {
            authRoute_ = route_;
        }
    }
}

void AppController::startFailed() {
    // A start that has already chosen a phase is left alone, which makes a call after a successful
    // start harmless.
    if (phase_ == Phase::starting) phase_ = Phase::signedOut;
}



void AppController::_applyRoute(const QString& text) {
    const qsizetype q = text.indexOf(u'?');
    query_.clear();
    // For "chain?u=ABC&x" the route is "chain", u is "ABC" and x has a null value; without a
    // question mark the whole text is the route.
    if (q < 0) {
        route_ = text;
        return;
    }
    route_ = text.left(q);
    const QString rest = text.mid(q + 1);
    for (const QString& pair : rest.split(u'&', Qt::SkipEmptyParts)) {
        // Only the first equals sign divides a pair, so the padding in "s=ab==" stays in the
        // value.
        const qsizetype eq = pair.indexOf(u'=');
        if (eq < 0) {
            query_.insert(formDecode(pair), QString());
        } else {
            query_.insert(formDecode(pair.left(eq)), formDecode(pair.mid(eq + 1)));
        }
    }
}

void AppController::go(const QString& route, const Query& query) {
    route_ = route;
    query_ = query;
    emit changed();
}

// Gives all callers of a key the same result and runs the loader only for the first. A failure is
// kept like a value, so the key is not tried again until it is invalidated.
std::shared_ptr<SharedResult> AppController::entry(const QString& key,
                                                   std::function<QCoro::Task<std::any>()> loader) {
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
    auto result = std::make_shared<SharedResult>();
    // Stored before the loader runs, so a request for the same key made during the load finds this
    // result instead of starting a second one.
    cache_.emplace(key, result);
    try {
        detail::feed(loader(), result);
    } catch (...) {
        // Reached when starting the loader throws; the waiters then get the failure instead of
        // waiting for a result that never settles.
        result->fail(std::current_exception());
    }
    return result;
}

void AppController::invalidate(std::optional<QString> key) {
    if (key) {
        // Callers that already hold the result keep it; only the next entry call for the key loads
        // again.
        cache_.erase(*key);
    } else {
        cache_.clear();
    }
    emit changed();
}

void AppController::showAuth(const QString& page) {
    authRoute_ = page;
    error_.reset();
    emit changed();
}

QCoro::Task<> AppController::next(SignInStep step) {
    email_ = QString::fromStdString(step.email);
    // A finished step leads to the profile, an unfinished one to the page for its challenge.
    if (step.finished()) {
        step_.reset();
        authRoute_ = QStringLiteral("signin");
        co_await loadMe();
        static const QStringList authPages{QStringLiteral("signup"), QStringLiteral("confirm"),
                                           QStringLiteral("forgot"), QStringLiteral("demo")};
        // A sign-in page left in the route would be the target after signing in, so "signup" or
        // "signin/totp" is cleared while an ordinary route is kept.
        if (route_.startsWith(QStringLiteral("signin")) || authPages.contains(route_)) go(QString());
        co_return;
    }
    // Relies on an unfinished step carrying a challenge.
    const std::string challenge = *step.challenge;
    step_ = step;
    if (challenge == "SOFTWARE_TOKEN_MFA") {
        authRoute_ = QStringLiteral("signin/totp");
    } else if (challenge == "MFA_SETUP") {
        authRoute_ = QStringLiteral("signin/setup");
    } else if (challenge == "NEW_PASSWORD_REQUIRED") {
        authRoute_ = QStringLiteral("signin/new-password");
    } else if (challenge == "SELECT_MFA_TYPE") {
        // Thrown after step_ is set and before listeners are told, so the caller must show the
        // failure, as signInGuest does through error_.
        throw AuthException("Choose your authenticator app to continue.");
    } else {
        throw AuthException("Unexpected sign-in step: " + challenge);
    }
    emit changed();
}

QCoro::Task<> AppController::loadMe() {
    const QPointer<AppController> alive(this);
    // Checked before the profile is requested: a user who still has to enrol is sent to the setup
    // page and stays signed out.
    const bool enrol = co_await auth_->needsTotpEnrollment();
    if (!alive) co_return;
    if (enrol) {
        const std::string mail = auth_->session() ? auth_->session()->email : std::string();
        // Built by hand in the shape of a service answer, with the same challenge name and page
        // that next uses for this step.
        SignInStep setup;
        setup.challenge = "MFA_SETUP";
        setup.email = mail;
        step_ = setup;
        email_ = QString::fromStdString(mail);
        authRoute_ = QStringLiteral("signin/setup");
        phase_ = Phase::signedOut;
        emit changed();
        co_return;
    }
    // Only an ApiException is turned into a phase here; other exceptions go on to whoever awaits
    // loadMe.
    try {
        bq_api::Me answer = co_await api_->me();
        if (!alive) co_return;
        me_ = std::move(answer.json);
        const Json* onboarding = member(me_, "onboarding");
        const bool onboards = onboarding && onboarding->is_boolean() && onboarding->get<bool>();
        phase_ = onboards ? Phase::onboarding : Phase::ready;
        error_.reset();
        if (!onboards) {
            // Neither call is awaited, so the ready phase is announced below without waiting for
            // the module list or the desk to finish. A user still onboarding gets neither.
            loadModules();
            readyHook();
        }
    } catch (const ApiException& e) {
        if (!alive) co_return;
        // A refused session signs the user out without a sentence. Other errors are shown, and a
        // user whose profile was loaded before stays in: a 500 on a repeated load keeps the ready
        // phase.
        if (e.status == 401) {
            phase_ = Phase::signedOut;
        } else {
            error_ = QString::fromStdString(e.message());
            phase_ = me_ ? Phase::ready : Phase::signedOut;
        }
    }
    emit changed();
}

QCoro::Task<> AppController::readyHook() {
    co_await startDesk();
    // The demo is opened only into an empty desk, after its start, so data already there is left
    // as it is.
    if (option(QStringLiteral("BQ_DEMO")) == QStringLiteral("1") && desk_->empty()) co_await desk_->openDemo();
    if (auto target = option(QStringLiteral("BQ_GOTO"))) go(*target, {});
}

QCoro::Task<> AppController::loadModules() {
    try {
        Json answer = co_await load<Json>(QStringLiteral("modules-live"), [this]() -> QCoro::Task<Json> {
            return api_->hosted(QStringLiteral("v1/modules"));
        });
        Json list = Json::array();
        if (answer.is_object()) {
            auto it = answer.find("modules");
            if (it != answer.end()) {
                if (!it->is_array()) co_return;
                for (const Json& entry : *it) {
                    // One entry that is not an object rejects the whole answer, so the catalogue
                    // is never replaced by part of a list.
                    if (!entry.is_object()) co_return;
                    list.push_back(entry);
                }
            }
        }
        // An empty answer keeps the present catalogue, so the navigation does not lose its
        // modules.
        if (list.empty()) co_return;
        // Converted before anything is replaced: if this throws, both liveModules_ and the shared
        // modules stay as they were.
        std::vector<bq_api::BqModule> modules = bq_api::bqModulesFrom(list);
        liveModules_ = std::move(list);
        bq_api::setBqModules(std::move(modules));
        emit changed();
    } catch (...) {
        // The catalogue stays as it was.
    }
}

// Turns its standard exceptions into a sentence on the sign-in page, because start launches it
// without awaiting it and would not see them.
QCoro::Task<> AppController::signInGuest() {
    try {
        SignInStep step = co_await auth_->signInGuest();
        co_await next(std::move(step));
    } catch (const bq_api::IdentityUnreachable& e) {
        // No connection: say so, and name the way on that needs none.
        error_ = QString::fromUtf8(e.what()) + QStringLiteral(" Meanwhile you can work offline on this machine.");
        authRoute_ = QStringLiteral("signin");
        emit changed();
    } catch (const std::exception& e) {
        if (!config_.hasDemoSeats()) {
            // Settings without demo seats (or no settings at all): waiting
            // would not help, whatever the seat sentence says.
            error_ = QStringLiteral("The demo is not set up here: the service settings (config.json) name no demo "
                                    "seats. Work offline on this machine to try the desktop.");
        } else if (config_.guestSeat.email.empty()) {
            error_ = QString::fromUtf8(e.what()) + QStringLiteral(" Try again.");
        } else {
            error_ = QString::fromUtf8(e.what()) + QStringLiteral(" Try again, or sign in with ") +
                     QString::fromStdString(config_.guestSeat.email) + QStringLiteral(".");
        }
        authRoute_ = QStringLiteral("signin");
        emit changed();
    }
}

QCoro::Task<> AppController::signOut() {
    co_await auth_->signOut();
    me_.reset();
    step_.reset();
    phase_ = Phase::signedOut;
    authRoute_ = QStringLiteral("signin");
    // Signing out also ends offline mode: the next user starts signed out.
    offline_ = false;
    // Cached answers belong to the user who leaves; the next one must load their own.
    cache_.clear();
    go(QString());
}

QCoro::Task<> AppController::goOffline() {
    const QPointer<AppController> alive(this);
    offline_ = true;
    phase_ = Phase::ready;
    // Offline, the desk is started without a hosted call.
    co_await startDesk(true);
    if (alive) go(ids::deskData);
}

void AppController::leaveOffline() {
    offline_ = false;
    phase_ = Phase::signedOut;
    authRoute_ = QStringLiteral("signin");
    emit changed();
}

QCoro::Task<> AppController::startDesk(bool offline) {
    // The desk starts once per controller, and the first call decides whether it gets a hosted
    // call. The flag is set before the wait, so a second call during the start returns at once
    // instead of waiting for it.
    if (deskStarted_) co_return;
    deskStarted_ = true;
    desk_->setDark(dark_);
    std::optional<DeskPort::HostedCall> hosted;
    if (!offline) {
        // The lambda holds the client's address and not the controller, so it may be called only
        // while api_ exists.
        bq_api::ConsoleApi* api = api_.get();
        hosted = [api](QString route, Json body) -> QCoro::Task<Json> { return api->hosted(route, body); };
    }
    const QPointer<AppController> alive(this);
    co_await desk_->start(std::move(hosted));
    if (!alive) co_return;
    // Connected only after the start, so changes reported during it are not passed on one by one;
    // the signal below covers them together.
    connect(desk_.get(), &DeskPort::changed, this, &AppController::notifyDesk);
    emit changed();
}

void AppController::notifyDesk() { emit changed(); }

void AppController::setDark(bool dark) {
    dark_ = dark;
    // The desk is told at once even if it has not started; startDesk passes the current value
    // again.
    desk_->setDark(dark);
    storePref("bq-theme", dark ? "dark" : "light");
    emit changed();
}

void AppController::setSidebar(bool collapsed) {
    sidebarCollapsed_ = collapsed;
    storePref("bq-sidebar", collapsed ? "collapsed" : "expanded");
    emit changed();
}

void AppController::setClosedGroups(std::set<QString> groups) {
    closedGroups_ = std::move(groups);
    Json list = Json::array();
    for (const QString& g : closedGroups_) list.push_back(g.toStdString());
    storePref("bq-nav-closed", std::move(list));
    emit changed();
}

void AppController::setUiScale(double scale) {
    // The limited value is also the one stored: 3.0 becomes 2.0 and 0.5 becomes 0.9.
    uiScale_ = std::clamp(scale, 0.9, 2.0);
    storePref("bq-ui-scale", uiScale_);
    emit changed();
}

}  // namespace bq::app

namespace bq::app {

namespace {

// The start has ended, or its limit has passed, while the interface is
// mounted: the phase leaves starting, a failed start keeps its sentence, and
// the listeners hear of it. The start road itself does not notify, so a page
// chosen by phase would otherwise never leave the spinner.
void tellStartEnded(AppController& controller, const std::optional<QString>& failure) {
    // Must come before startFailed, which ends the starting phase tested here. A failure after the
    // phase has moved on adds no sentence.
    if (failure && controller.phase() == Phase::starting) {
        controller.setError(QStringLiteral("Brindle Quay could not finish starting: ") + *failure +
                            QStringLiteral(" Sign in again, or work offline on this machine."));
    }
    controller.startFailed();
    controller.notifyDesk();  // notifies every listener of the controller
}

// The start, then its end told; runs to its end even after the limit passed.
QCoro::Task<> startAndTell(QPointer<AppController> controller) {
    // The pointer is a by-value parameter and so lives in the coroutine, which lets the check
    // after the wait work even when the controller is gone.
    std::optional<QString> failure;
    try {
        co_await controller->start();
    } catch (const std::exception& e) {
        // Kept as text because the outcome is told after the try block, on the same road as a
        // success.
        failure = QString::fromUtf8(e.what());
        std::fprintf(stderr, "%s\n", e.what());
    }
    if (controller) tellStartEnded(*controller, failure);
}

}  // namespace

QCoro::Task<bool> startWithin(AppController& controller, int limitMs) {
    const bool done = co_await withinLimit(startAndTell(QPointer<AppController>(&controller)), limitMs);
    // On a timeout the user gets the signed-out page without a sentence. The start itself goes on:
    // it may still reach the ready phase later, and startAndTell then notifies the listeners a
    // second time.
    if (!done) tellStartEnded(controller, std::nullopt);
    co_return done;
}

}  // namespace bq::app
