/*
 * Hosts one trading desk route and decides what stands in its place: a spinner, an engine error, a
 * page asking for data, or the route's own screen. DeskScreen gets its state through the
 * constructor or from the controller in the scope above it, trying again when shown if that scope
 * was not there yet. Each change of the state runs refresh, which boils the state down to a key
 * and swaps the body only when the key differs. The no-data page can open the sample itself, and
 * once priced data is selected the next refresh replaces that page. Navigation by label goes
 * through one function shared by the whole process.
 */
#include <bq_desktop/desk_screen.h>

#include <bq_app/app_controller.h>
#include <bq_app/app_scope.h>
#include <bq_desktop/app_state_desk.h>

#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/icons.h>
#include <bq_design_system/pages.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace bq::desktop {

namespace {

// A local static is built on first use, so the order of static initialisation does not matter.
// There is one slot for all screens, and the last one set wins.
GoFn& goSlot() {
    static GoFn slot;
    return slot;
}

namespace ids = bq::app::ids;

// The record of a desktop route, or none.
const bq::app::ScreenRecord* deskRecord(const QString& routeId) {
    // A route that exists in another area counts as not found here.
    const bq::app::ScreenRecord* r = bq::app::ScreenRegistry::instance().find(routeId);
    return r && r->area == bq::app::ScreenArea::desktop ? r : nullptr;
}

// A page for a screen that is not part of this build yet: its label.
QWidget* placeholder(const bq::app::ScreenRecord& record, QWidget* parent) {
    auto* page = new BqPage({new BqPageHeader(record.shownLabel(), QStringLiteral("Trading desk"))}, parent);
    page->setObjectName(QStringLiteral("deskPlaceholder"));
    return page;
}

// takeAt hands the item to the caller, who must delete it. The widget goes through deleteLater
// because a button's own click can lead here, and that button must outlive its signal.
void clearLayout(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
}

}  // namespace

// ---- Shell ------------------------------------------------------------------------

void Shell::setGo(GoFn go) { goSlot() = std::move(go); }

// A text that matches no label is passed on unchanged, so a route id works here too.
QString Shell::routeOf(const QString& label) {
    const bq::app::ScreenRecord* r = bq::app::ScreenRegistry::instance().byLabel(label);
    return r ? r->id : label;
}

void Shell::go(const QString& label) {
    // Works on a copy: navigating may build a DeskScreen that sets the slot, which would replace
    // the function while it runs.
    const GoFn go = goSlot();
    if (!go) return;
    go(routeOf(label), QMap<QString, QString>());
}

// ---- DeskScreen ------------------------------------------------------------------

bool DeskScreen::guarded(const QString& routeId) {
    // An unknown route is guarded as well, so its "unknown" page shows only once there is priced
    // data.
    const bq::app::ScreenRecord* r = deskRecord(routeId);
    return !r || r->needsPricedData;
}

DeskScreen::DeskScreen(QString routeId, AppState* state, GoFn go, std::function<void()> notifyController,
                       QWidget* parent)
    : QWidget(parent),
      routeId_(std::move(routeId)),
      state_(state),
      go_(std::move(go)),
      notifyController_(std::move(notifyController)) {
    // Everything was handed in, so showEvent must not look for a controller.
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
    // Finds the controller only if the parent is already under its scope. Otherwise bound_ stays
    // false, refresh shows the spinner, and showEvent tries again.
    bindController();
    refresh();
}

// Leaves out the scope that wraps a screen or the no-data page; the spinner and error pages have
// none.
QWidget* DeskScreen::body() const {
    if (auto* scope = qobject_cast<bq::app::AppScope*>(body_)) return scope->child();
    return body_;
}

void DeskScreen::bindController() {
    if (bound_) return;
    bq::app::AppController* controller = nullptr;
    try {
        // The lookup throws when there is no such scope above this widget. That is an expected
        // state, so bound_ is set only after it succeeds.
        controller = &bq::app::AppScope::of<bq::app::AppController>(this, [this] { refresh(); });
    } catch (const std::logic_error&) {
        return;  // not placed under the controller's scope yet
    }
    bound_ = true;
    // The functions below are copied into Shell's slot and can outlive the controller; the
    // QPointer then turns null and the calls do nothing.
    QPointer<bq::app::AppController> c(controller);
    go_ = [c](const QString& route, const QMap<QString, QString>& query) {
        if (c) c->go(route, query);
    };
    notifyController_ = [c] {
        if (c) c->notifyDesk();
    };
    Shell::setGo(go_);
    state_ = bq::app::appStateOf(*controller);
    if (state_) connect(state_, &AppState::changed, this, &DeskScreen::refresh);
}

void DeskScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!bound_) {
        bindController();
        refresh();
    }
}

void DeskScreen::refresh() {
    // The order of the tests matters. The error comes before the missing engine, so that a failed
    // start shows its message and not an endless spinner, and data is looked at only once the
    // engine is there.
    QString key;
    if (!state_) {
        key = QStringLiteral("spinner");
    } else if (state_->engineError) {
        // The message is part of the key, so a different error rebuilds the page.
        key = QStringLiteral("error:") + *state_->engineError;
    } else if (!state_->engine) {
        key = QStringLiteral("spinner");
    } else if (guarded(routeId_) && (!state_->selected || state_->selected->computed.empty())) {
        key = QStringLiteral("nodata");
    } else {
        key = QStringLiteral("screen");
    }
    // Keeping the body also keeps what it holds, such as the no-data page's running_ and failure_
    // while a sample opens.
    if (key == bodyKey_ && body_) return;  // the shown screen rebuilds itself from the state
    bodyKey_ = key;
    clearLayout(layout_);
    // The old body is only waiting for deletion now and must not be reached through this pointer.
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
        // The page is a child of the scope, so removing the scope from the layout later deletes
        // both.
        scope->setChild(new DeskNoData(routeId_, state_, go_, notifyController_, scope));
        body_ = scope;
    } else {
        showing_ = QStringLiteral("screen");
        // The desktop screens read the state from this scope.
        auto* scope = new bq::app::AppScope(state_, this);
        QWidget* screen = nullptr;
        const bq::app::ScreenRecord* record = deskRecord(routeId_);
        if (!record) {
            screen = bq::app::unknownRoutePage(routeId_, scope);
        } else {
            // A record may have no factory, or its factory may return null; both end in the
            // placeholder.
            if (record->desktop) screen = record->desktop(*state_, routeId_, scope);
            if (!screen) screen = placeholder(*record, scope);
        }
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
    // The two workspace views with their own names; every other guarded
    // screen waits under the workspace's title.
    if (routeId_ == ids::strikePlot || routeId_ == ids::pressure) {
        if (const bq::app::ScreenRecord* r = deskRecord(routeId_)) return r->title;
    }
    if (const bq::app::ScreenRecord* r = deskRecord(ids::workspace)) return r->title;
    // Reached when no desktop record exists for the workspace.
    return QStringLiteral("Workspace");
}

void DeskNoData::rebuild() {
    // The cast relies on the constructor having installed a QVBoxLayout before the first call.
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
    // The button takes running_ as it is now, so a change shows only after another rebuild. The
    // task that openSample returns is dropped: a QCoro task starts at once and runs on without its
    // handle.
    h->addWidget(new BqButton(QStringLiteral("Open the synthetic sample"), [this] { openSample(); },
                              BqButton::Options{.icon = &BqIcons::play, .kind = BqButtonKind::primary,
                                                .busy = running_}));
    h->addWidget(new BqButton(QStringLiteral("Open a file or a feed"),
                              [this] {
                                  if (go_) go_(ids::deskData, QMap<QString, QString>());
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
    // A second click during a run is ignored.
    if (!state_ || running_) co_return;
    // Opening the sample can make DeskScreen replace this page while the coroutine waits. What is
    // needed afterwards is therefore copied or guarded before the co_await, and members are
    // touched again only through self.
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
        // A job can end with an error without throwing, so both ways of failing are turned into a
        // text.
        if (job && job->error) failure = QStringLiteral("The sample could not be computed: ") + *job->error;
    } catch (const std::exception& e) {
        failure = QStringLiteral("The sample could not be opened: ") + QString::fromUtf8(e.what());
    }
    // Comes before the check of self, because the controller must hear of the result even when
    // success has removed this page.
    if (notify && state) notify();
    if (!self) co_return;  // the page was replaced while the sample ran
    self->running_ = false;
    // An empty failure clears the note of an earlier attempt.
    self->failure_ = failure;
    self->rebuild();
}

}  // namespace bq::desktop
