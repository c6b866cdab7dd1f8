/*
 * Chooses what the desktop area shows for a route and swaps it when the application state changes.
 * DeskScreen::refresh turns the state into a key and rebuilds the body only when the key differs
 * from the last one. A screen is handed its state and navigation, or finds them in an enclosing
 * AppScope, trying again when shown. It also puts its navigation in one shared slot, which
 * Shell::go uses. DeskNoData loads the sample dataset, after which the changed state lets the real
 * screen take its place.
 */
#include <brindle_quay/desktop/desk_screen.h>

#include <brindle_quay/app/app_controller.h>
#include <brindle_quay/app/app_scope.h>
#include <brindle_quay/app/app_controller.h>

#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/icons.h>
#include <bq_design_system/pages.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace bq::desktop {

namespace {

// One slot for the whole process, built on first use. The screen bound last has its navigation
// here.
GoFn& goSlot() {
    static GoFn slot;
    return slot;
}

const std::map<QString, QString>& labelRoutes() {
    static const std::map<QString, QString> m = {
        {QStringLiteral("Data"), QStringLiteral("desk-data")},
        {QStringLiteral("Workspace"), QStringLiteral("workspace")},
        {QStringLiteral("Greeks Engine"), QStringLiteral("desk-greeks")},
        {QStringLiteral("Option Pricer"), QStringLiteral("desk-pricer")},
        {QStringLiteral("Surface Builder"), QStringLiteral("desk-surface")},
        {QStringLiteral("Indicators"), QStringLiteral("desk-indicators")},
        {QStringLiteral("Option History"), QStringLiteral("desk-history")},
        {QStringLiteral("Jobs and certificates"), QStringLiteral("desk-jobs")},
    };
    return m;
}

const QStringList& knownRoutes() {
    static const QStringList r = {"desk-data",    "workspace",   "strike-plot",     "pressure",
                                  "desk-greeks",  "desk-pricer", "desk-surface",    "desk-jobs",
                                  "desk-indicators", "desk-history", "desk-about"};
    return r;
}

// The route a screen is built for: an unknown id shows the data screen.
QString screenRoute(const QString& routeId) {
    return knownRoutes().contains(routeId) ? routeId : QStringLiteral("desk-data");
}

QString screenTitle(const QString& route) {
    static const std::map<QString, QString> t = {
        {"desk-data", "Data"},           {"workspace", "Workspace"},
        {"strike-plot", "Strike Plot"},  {"pressure", "Pressure map"},
        {"desk-greeks", "Greeks Engine"}, {"desk-pricer", "Option Pricer"},
        {"desk-surface", "Surface Builder"}, {"desk-jobs", "Jobs and certificates"},
        {"desk-indicators", "Indicators"}, {"desk-history", "Option History"},
        {"desk-about", "About"}};
    const auto it = t.find(route);
    return it == t.end() ? QStringLiteral("Workspace") : it->second;
}

// A page for a screen that is not part of this build yet.
QWidget* placeholder(const QString& route, QWidget* parent) {
    auto* page = new BqPage({new BqPageHeader(screenTitle(route), QStringLiteral("Trading desk"))}, parent);
    page->setObjectName(QStringLiteral("deskPlaceholder"));
    return page;
}

// takeAt gives up ownership of the item, so it is deleted here. The widget goes later, because
// this can run inside its own signal: a press of the sample button calls openSample, whose rebuild
// removes that button.
void clearLayout(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
}

}  // namespace

// ---- Shell ------------------------------------------------------------------------

void Shell::setGo(GoFn go) { goSlot() = std::move(go); }

// A label without an entry, such as "About", gives workspace.
QString Shell::routeOf(const QString& label) {
    const auto it = labelRoutes().find(label);
    return it == labelRoutes().end() ? QStringLiteral("workspace") : it->second;
}

void Shell::go(const QString& label) {
    // Works on a copy, since navigating may build a new DeskScreen that overwrites the slot while
    // the function is still running.
    const GoFn go = goSlot();
    if (!go) return;
    go(routeOf(label), QMap<QString, QString>());
}

// ---- DeskScreen ------------------------------------------------------------------

std::map<QString, DeskScreenFactory>& DeskScreen::factories() {
    // Entries are looked up when refresh builds a screen, so one set later does not replace a page
    // already on view.
    static std::map<QString, DeskScreenFactory> f;
    return f;
}

// Lists the routes that work without priced data, so a new or unknown route counts as guarded
// until it is added here.
bool DeskScreen::guarded(const QString& routeId) {
    static const QStringList open = {"desk-data", "desk-about", "desk-history", "desk-indicators", "desk-jobs"};
    return !open.contains(routeId);
}

// Everything comes from the caller, so bound_ is set at once and showEvent does not look for a
// controller. refresh runs last because it needs both layout_ and state_.
DeskScreen::DeskScreen(QString routeId, AppState* state, GoFn go, std::function<void()> notifyController,
                       QWidget* parent)
    : QWidget(parent),
      routeId_(std::move(routeId)),
      state_(state),
      go_(std::move(go)),
      notifyController_(std::move(notifyController)) {
    bound_ = true;
    if (go_) Shell::setGo(go_);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    if (state_) connect(state_, &AppState::changed, this, &DeskScreen::refresh);
    refresh();
}

DeskScreen::DeskScreen(QString routeId, QWidget* parent) : QWidget(parent), routeId_(std::move(routeId)) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    bindController();
    refresh();
}

// Unwraps the scope that refresh puts around a screen or the empty-state page. The error and
// spinner bodies have no scope and are returned as they are.
QWidget* DeskScreen::body() const {
    if (auto* scope = qobject_cast<bq::app::AppScope*>(body_)) return scope->child();
    return body_;
}

// Binds only once, as a second pass would connect the state twice. When no scope is found it
// returns with bound_ still false; the screen then shows the spinner, and the next show event
// tries again.
void DeskScreen::bindController() {
    if (bound_) return;
    bq::app::AppController* controller = nullptr;
    try {
        controller = &bq::app::AppScope::of<bq::app::AppController>(this, [this] { refresh(); });
    } catch (const std::logic_error&) {
        return;  // not placed under the controller's scope yet
    }
    bound_ = true;
    // The lambdas below are also kept in the shared slot, so they can outlive the controller; with
    // this pointer they then do nothing.
    QPointer<bq::app::AppController> c(controller);
    go_ = [c](const QString& route, const QMap<QString, QString>& query) {
        if (c) c->go(route, query);
    };
    notifyController_ = [c] {
        if (c) c->notifyDesk();
    };
    Shell::setGo(go_);
    state_ = controller->appState();
    if (state_) connect(state_, &AppState::changed, this, &DeskScreen::refresh);
}

void DeskScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!bound_) {
        bindController();
        refresh();
    }
}

// The tests run in order: no state, engine error, engine not ready, no priced data, screen. With a
// ready engine and nothing selected, workspace gives nodata while desk-jobs gives screen, as only
// the first is guarded.
void DeskScreen::refresh() {
    QString key;
    if (!state_) {
        key = QStringLiteral("spinner");
    } else if (state_->engineError) {
        // The message is part of the key, so a different error replaces the page.
        key = QStringLiteral("error:") + *state_->engineError;
    } else if (!state_->engine) {
        key = QStringLiteral("spinner");
    } else if (guarded(routeId_) && (!state_->selected || state_->selected->computed.empty())) {
        key = QStringLiteral("nodata");
    } else {
        key = QStringLiteral("screen");
    }
    // Without this return each state change would tear down the shown screen, along with anything
    // held only in its widgets.
    if (key == bodyKey_ && body_) return;  // the shown screen rebuilds itself from the state
    bodyKey_ = key;
    clearLayout(layout_);
    body_ = nullptr;
    if (key.startsWith(QStringLiteral("error:"))) {
        showing_ = QStringLiteral("error");
        body_ = new BqPage({new BqNote(QStringLiteral("The engine could not start: ") + *state_->engineError,
                                       BqTone::bad)},
                           this);
    } else if (key == QStringLiteral("spinner")) {
        showing_ = QStringLiteral("spinner");
        body_ = new QWidget(this);
        auto* l = new QVBoxLayout(body_);
        l->addStretch();
        l->addWidget(new BqSpinner(20), 0, Qt::AlignCenter);
        l->addStretch();
    } else if (key == QStringLiteral("nodata")) {
        showing_ = QStringLiteral("nodata");
        auto* scope = new bq::app::AppScope(state_, this);
        scope->setChild(new DeskNoData(routeId_, state_, go_, notifyController_, scope));
        body_ = scope;
    } else {
        showing_ = QStringLiteral("screen");
        const QString route = screenRoute(routeId_);
        // The desktop screens read the state from this scope.
        auto* scope = new bq::app::AppScope(state_, this);
        QWidget* screen = nullptr;
        const auto& f = factories();
        // An entry may be missing, hold an empty function or return null; the placeholder covers
        // all three. The state is not null here, since a null state gives the spinner key.
        if (const auto it = f.find(route); it != f.end() && it->second) screen = it->second(*state_, route, scope);
        if (!screen) screen = placeholder(route, scope);
        scope->setChild(screen);
        body_ = scope;
    }
    layout_->addWidget(body_);
}

// ---- DeskNoData -------------------------------------------------------------------

DeskNoData::DeskNoData(QString routeId, AppState* state, GoFn go, std::function<void()> notifyController,
                       QWidget* parent)
    : QWidget(parent),
      routeId_(std::move(routeId)),
      state_(state),
      go_(std::move(go)),
      notifyController_(std::move(notifyController)) {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

QString DeskNoData::title() const {
    if (routeId_ == QStringLiteral("strike-plot")) return QStringLiteral("Strike Plot");
    if (routeId_ == QStringLiteral("pressure")) return QStringLiteral("Pressure map");
    return QStringLiteral("Workspace");
}

// Builds the whole page anew, because the busy mark and the failure note are read only while the
// widgets are made. A change to running_ or failure_ shows only after a call to this.
void DeskNoData::rebuild() {
    auto* l = static_cast<QVBoxLayout*>(layout());
    clearLayout(l);
    std::vector<QWidget*> parts;
    parts.push_back(new BqPageHeader(
        title(), QStringLiteral("Trading desk"),
        QStringLiteral("Open a dataset first: a file of option quotes, a live feed on desktop, or the synthetic sample "
                       "(10,000 options, not market data).")));
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    h->addWidget(new BqButton(QStringLiteral("Open the synthetic sample"), [this] { openSample(); },
                              BqButton::Options{.icon = &BqIcons::play, .kind = BqButtonKind::primary,
                                                .busy = running_}));
    h->addWidget(new BqButton(QStringLiteral("Open a file or a feed"),
                              [this] {
                                  if (go_) go_(QStringLiteral("desk-data"), QMap<QString, QString>());
                              },
                              BqButton::Options{.kind = BqButtonKind::secondary}));
    h->addStretch();
    parts.push_back(row);
    if (failure_) parts.push_back(new BqNote(*failure_, BqTone::bad));
    if (state_ && !state_->onThisMachine())
        parts.push_back(new BqNote(
            QStringLiteral("In the browser the desk computes on the hosted engine with your firm's key (pilot and "
                           "licence firms). Inputs and answers are not kept."),
            BqTone::neutral));
    l->addWidget(new BqPage(parts, this));
}

QCoro::Task<void> DeskNoData::openSample() {
    if (!state_ || running_) co_return;
    // The page can be deleted while the sample loads, so what is needed after the await is held in
    // locals, and members are touched only once self has been checked.
    QPointer<DeskNoData> self(this);
    QPointer<AppState> state(state_);
    auto notify = notifyController_;
    running_ = true;
    failure_.reset();
    rebuild();
    std::optional<QString> failure;
    try {
        QCoro::Task<JobPtr> opening = state->openDemo();
        JobPtr job = co_await opening;
        // A run can fail in two ways, by a job that carries an error or by an exception. A null
        // job leaves no note.
        if (job && job->error) failure = QStringLiteral("The sample could not be computed: ") + *job->error;
    } catch (const std::exception& e) {
        failure = QStringLiteral("The sample could not be opened: ") + QString::fromUtf8(e.what());
    }
    // Comes before the self check, because the state change may already have replaced this page
    // and the controller still has to be told. Notifying may itself delete the page, so self is
    // tested after it.
    if (notify && state) notify();
    if (!self) co_return;  // the page was replaced while the sample ran
    self->running_ = false;
    self->failure_ = failure;
    self->rebuild();
}

}  // namespace bq::desktop
