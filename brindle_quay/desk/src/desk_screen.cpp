/*
 * Runs the page around a desk section: it finds the route's record, requests the sections that
 * record names, and keeps the header, stream bar, error notes and pane in step with the live
 * state. Changes in the live state or the controller go through schedule(), which folds a burst
 * into one rebuild(). That method checks access first, builds the frame if there is none, and
 * otherwise updates it in place. Section lookups are cached and shared with the panes.
 */
#include <bq_desk/desk_screen.h>

#include <map>

#include <QTimer>
#include <QVBoxLayout>

#include <bq_api/format.h>
#include <bq_core/datetime.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/shell.h>
#include <bq_design_system/ui_scale.h>

#include <bq_app/app_controller.h>
#include <bq_desk/desk_panes.h>
#include <bq_desk/desk_view.h>
#include <bq_desk/desk_sections.h>
#include <bq_app/screen_registry.h>

namespace bq::gd {

QString deskSectionName(const QString& key) {
    static const std::pair<const char*, const char*> names[] = {
        {"summary", "Summary"}, {"pnl", "P&L"},   {"positions", "Positions"}, {"orders", "Orders"},
        {"fills", "Fills"},     {"strategy", "Strategy"}, {"data", "Data"},   {"futures", "Futures"},
        {"analytics", "Analytics"}, {"alerts", "Alerts"},
    };
    for (const auto& [k, name] : names)
        if (key == QLatin1String(k)) return QString::fromLatin1(name);
    // An unlisted key is shown as it stands, so its load error still names a section.
    return key;
}

namespace {

// The record of a section route (a desk screen naming its sections), or none.
const bq::app::ScreenRecord* sectionRecord(const QString& route) {
    const bq::app::ScreenRecord* r = bq::app::ScreenRegistry::instance().find(route);
    // A desk record without sections counts as no section route, so deskSectionOf() gives it the
    // fallback row and deskSectionRoutes() leaves it out.
    return r && r->area == bq::app::ScreenArea::desk && !r->sections.empty() ? r : nullptr;
}

}  // namespace

const DeskSectionInfo& deskSectionOf(const QString& route) {
    // The fallback has an empty route and no keys, so load() requests nothing for it, while its
    // paneRoute still leads to a pane.
    static const DeskSectionInfo unknown{QString(), QStringLiteral("Live P&L"), {}, QString(bq::app::ids::gdPnl)};
    const bq::app::ScreenRecord* r = sectionRecord(route);
    if (!r) return unknown;
    // The registry does not change once read: each route's row is made once.
    static std::map<QString, DeskSectionInfo> rows;
    auto it = rows.find(route);
    // Returning a reference into the map is sound because std::map never moves its nodes when
    // others are added. A found record serves as its own pane route, hence r->id twice.
    if (it == rows.end()) it = rows.emplace(route, DeskSectionInfo{r->id, r->title, r->sections, r->id}).first;
    return it->second;
}

std::vector<QString> deskSectionRoutes() {
    std::vector<QString> out;
    for (const bq::app::ScreenRecord& r : bq::app::ScreenRegistry::instance().records())
        if (sectionRecord(r.id)) out.push_back(r.id);
    return out;
}

void addDeskSection(bq::app::ScreenRegistry& r, bq::app::ScreenRecord record) {
    record.area = bq::app::ScreenArea::desk;
    // The id is read before the record is moved into the registry, and the page closure keeps its
    // own copy.
    const QString route = record.id;
    record.page = [route](bq::app::AppController& c, QWidget* parent) { return makeDeskSectionPage(c, route, parent); };
    r.add(std::move(record));
}

QString streamWord(StreamState state) {
    // There is no default case, so a compiler that checks enum switches can point out a state
    // added later. The return after the switch covers a value outside the list.
    switch (state) {
        case StreamState::off: return QStringLiteral("Off");
        case StreamState::connecting: return QStringLiteral("Connecting");
        case StreamState::live: return QStringLiteral("Live");
        case StreamState::retrying: return QStringLiteral("Reconnecting");
        case StreamState::refused: return QStringLiteral("Refused");
    }
    return {};
}

BqTone streamTone(StreamState state) {
    switch (state) {
        case StreamState::off: return BqTone::neutral;
        case StreamState::connecting: return BqTone::accent;
        case StreamState::live: return BqTone::ok;
        case StreamState::retrying: return BqTone::warn;
        case StreamState::refused: return BqTone::bad;
    }
    return BqTone::neutral;
}

// --- Stream bar ------------------------------------------------------------------

StreamBar::StreamBar(DeskLive& live, QWidget* parent) : QWidget(parent), live_(live) {
    setObjectName(QStringLiteral("deskStreamBar"));
    col_ = new QVBoxLayout(this);
    col_->setContentsMargins(0, 0, 0, 0);
    refresh();
}

namespace {

QString eventsText(const DeskLive& live) { return QString::number(live.eventCount()); }

QString lastText(const DeskLive& live) {
    if (!live.lastEventAt()) return QStringLiteral("\u2014");
    // The time goes through an ISO text wrapped in Json, the form handed to bqAgo().
    return bq_api::bqAgo(Json(bq_core::isoUtcFromMillis(live.lastEventAt()->toMSecsSinceEpoch())));
}

}  // namespace

void StreamBar::refresh() {
    const SummaryAnswer& summary = live_.answers().summary;
    const bool market = summary.loaded;
    const bool isOpen = market && summary.marketOpen;
    // The shape holds all that decides which items the row has and their fixed words and tones:
    // the state's text plus O for open, C for closed or - before the summary has loaded. When the
    // summary arrives with the market open, the ending goes from - to O and the row is remade with
    // its Market item.
    const QString shape = toString(live_.state()) + (market ? (isOpen ? u'O' : u'C') : u'-');
    if (shape == shape_ && bar_) {
        // Only the event count and the age of the last event can change while the shape stays the
        // same.
        events_->setValue(eventsText(live_));
        last_->setValue(lastText(live_));
        return;
    }
    shape_ = shape;
    // events_ and last_ belong to the row deleted here, and both are set anew below before they
    // are used again.
    delete bar_;
    const StreamState state = live_.state();
    std::vector<QWidget*> items;
    items.push_back(new BqStatusItem(streamWord(state), QStringLiteral("Stream"), std::nullopt, streamTone(state), false,
                                     state == StreamState::live));
    events_ = new BqStatusItem(eventsText(live_), QStringLiteral("Events"), std::nullopt, std::nullopt, true);
    items.push_back(events_);
    last_ = new BqStatusItem(lastText(live_), QStringLiteral("Last event"));
    items.push_back(last_);
    if (market)
        items.push_back(new BqStatusItem(isOpen ? QStringLiteral("Open") : QStringLiteral("Closed"),
                                         QStringLiteral("Market"), std::nullopt,
                                         isOpen ? BqTone::ok : BqTone::neutral));
    items.push_back(new BqBadge(QStringLiteral("IBKR paper: Delayed 15 min"), BqTone::warn));
    items.push_back(new BqBadge(QStringLiteral("Alpaca quotes (signals): Indicative"), BqTone::accent));
    bar_ = new BqToolbar(items, this);
    col_->addWidget(bar_);
}

std::vector<BqStatusItem*> StreamBar::items() const {
    std::vector<BqStatusItem*> out;
    if (!bar_) return out;
    // Direct children only, so an item nested deeper in the toolbar is not reported.
    for (auto* item : bar_->findChildren<BqStatusItem*>(QString(), Qt::FindDirectChildrenOnly)) out.push_back(item);
    return out;
}

// --- The section page ----------------------------------------------------------

QString GullwakeDeskScreen::descriptionFor(const std::string& paperAccount) {
    // Trimmed first, so an account of blanks only drops the brackets too: " X1 " gives "(X1)" and
    // "  " gives nothing.
    const QString account = QString::fromStdString(paperAccount).trimmed();
    return QStringLiteral("Our own paper trading on IBKR paper") +
           (account.isEmpty() ? QString() : QStringLiteral(" (") + account + u')') +
           QStringLiteral(", with signals from Alpaca's live quotes, and our data collection, live. Read-only: the desk "
                          "never sends an order.");
}

GullwakeDeskScreen::GullwakeDeskScreen(bq::app::AppController& controller, QString route, QWidget* parent)
    : QWidget(parent), controller_(controller), route_(std::move(route)) {
    setObjectName(QStringLiteral("gullwakeDesk"));
    col_ = new QVBoxLayout(this);
    col_->setContentsMargins(0, 0, 0, 0);
    DeskLive& live = DeskLive::of(controller_);
    live_ = &live;
    live.start();
    // Both signals are connected before load(), so a change raised by the first requests is not
    // missed. The two slots end in schedule(), which defers, so no rebuild can run in the middle
    // of this constructor.
    connect(&live, &DeskLive::changed, this, &GullwakeDeskScreen::schedule);
    connect(&controller_, &bq::app::AppController::changed, this, &GullwakeDeskScreen::controllerChanged);
    load();
    rebuild();
}

GullwakeDeskScreen::~GullwakeDeskScreen() = default;

QString GullwakeDeskScreen::title() const { return deskSectionOf(route_).title; }

QString GullwakeDeskScreen::description() const { return descriptionFor(controller_.config().deskPaperAccount); }

void GullwakeDeskScreen::setRoute(const QString& route) {
    // The same route returns early, which keeps the pane and what the user has chosen in it.
    if (route == route_) return;
    route_ = route;
    delete page_;
    // A null page_ is what makes rebuild() call build() for the new route.
    page_ = nullptr;
    load();
    rebuild();
}

void GullwakeDeskScreen::controllerChanged() {
    load();
    schedule();
}

void GullwakeDeskScreen::load() {
    if (!live_) return;
    const DeskSectionInfo& section = deskSectionOf(route_);
    // Keys already held or being fetched are skipped, so calling this on every controller change
    // sends no duplicate requests. A key that is neither is requested again.
    for (const QString& key : section.keys)
        if (!live_->sections().contains(key) && !live_->loading(key)) live_->refresh(key);
}

void GullwakeDeskScreen::schedule() {
    // A burst of notifications costs one refresh.
    if (pending_) return;
    pending_ = true;
    // With this as the context object, Qt drops the timer's call if the screen is destroyed first.
    // The flag is cleared before rebuild(), so a change raised during the rebuild schedules
    // another one.
    QTimer::singleShot(0, this, [this] {
        pending_ = false;
        rebuild();
    });
}

void GullwakeDeskScreen::build() {
    // live_ is dereferenced unchecked, so build() must be reached only through the access check in
    // rebuild().
    DeskLive& live = *live_;
    const DeskSectionInfo& section = deskSectionOf(route_);
    const std::vector<QString> keys = section.keys;
    // The button's callback holds its own copy of the keys and a guarded pointer, so it does
    // nothing once the live state is gone. Unlike load(), it requests every key, including those
    // already held.
    QPointer<DeskLive> target(live_);
    auto* refresh = refreshButton([target, keys] {
        if (!target) return;
        for (const QString& key : keys) target->refresh(key);
    });
    auto* header = new BqPageHeader(section.title, QStringLiteral("Gullwake Desk \u00B7 internal \u00B7 paper only"),
                                    description(), {refresh});
    bar_ = new StreamBar(live);
    errors_ = new QWidget();
    errors_->setObjectName(QStringLiteral("deskErrors"));
    auto* errorCol = new QVBoxLayout(errors_);
    errorCol->setContentsMargins(0, bqIntPx(10), 0, 0);
    errorCol->setSpacing(bqIntPx(6));
    errors_->hide();
    // The new error box is empty, so the remembered list must be too. Otherwise rebuild() would
    // find the same errors as before and leave the new frame without its notes.
    shownErrors_.clear();
    auto* paneBox = new QWidget();
    auto* paneCol = new QVBoxLayout(paneBox);
    paneCol->setContentsMargins(0, bqIntPx(12), 0, 0);
    pane_ = deskPaneFor(section.paneRoute)(live, paneBox);
    paneCol->addWidget(pane_);
    page_ = new BqPage({header, bar_, errors_, paneBox}, this);
    col_->addWidget(page_);
}

void GullwakeDeskScreen::rebuild() {
    // Access needs a known user, an internal controller and a live state that still exists.
    const bool allowed = controller_.me().has_value() && controller_.internal() && live_;
    if (!allowed && page_) {
        // Losing access destroys the frame. The pointers below refer to widgets inside it, so they
        // are cleared with it, and a later return of access builds a new one.
        delete page_;
        page_ = nullptr;
        bar_ = nullptr;
        pane_ = nullptr;
        errors_ = nullptr;
        shownErrors_.clear();
    }
    if (holdUnavailable(allowed, col_, note_)) return;
    if (!page_) build();
    bar_->refresh();
    // One note per failing section, naming it: two sections down with the
    // same sentence are two notes a reader can tell apart.
    QStringList errors;
    const DeskSectionInfo& section = deskSectionOf(route_);
    for (const QString& key : section.keys)
        if (const QString* e = live_->errors().find(key)) errors << deskSectionName(key) + QStringLiteral(": ") + *e;
    // Notes are remade only when the list differs, so the usual refresh leaves them alone. The
    // comparison includes order, which follows the section's keys.
    if (errors != shownErrors_) {
        shownErrors_ = errors;
        QLayout* lay = errors_->layout();
        // Taking index 0 until none is left empties the layout, as the rest move up each time. The
        // layout does not own its widgets, so the note and its layout item are deleted separately.
        while (QLayoutItem* item = lay->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const QString& e : errors) lay->addWidget(new BqNote(e, BqTone::bad));
        errors_->setVisible(!errors.isEmpty());
    }
    // The pane is refreshed on every pass, whether or not the errors changed.
    pane_->refresh();
}

QWidget* makeDeskSectionPage(bq::app::AppController& controller, const QString& route, QWidget* parent) {
    return new GullwakeDeskScreen(controller, route, parent);
}

}  // namespace bq::gd
