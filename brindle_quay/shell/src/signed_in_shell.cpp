/*
 * Fills the application frame from the controller's state and turns key presses and palette
 * choices back into controller calls. Control runs in a circle: a callback changes the controller,
 * its changed signal queues AppShell::refresh, and refresh hands the frame a new set of
 * parameters. The page is kept across refreshes until the route or query differs, and SectionFrame
 * puts a tab strip above it where the section has several tabs. AppKeys filters key events for the
 * whole application and opens the palette through the shell.
 */
#include <bq_shell/signed_in_shell.h>

#include <algorithm>
#include <array>
#include <chrono>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVBoxLayout>

#include <bq_design_system/controls.h>
#include <bq_design_system/display.h>
#include <bq_design_system/overlay.h>
#include <bq_design_system/tokens.h>

#include <bq_app/app_controller.h>
#include <bq_platform/platform.h>
#include <bq_app/screen_registry.h>
#include <bq_shell/shortcuts_sheet.h>
#include <bq_shell/status_items.h>
#include <bq_shell/symbol_entry.h>
#include <bq_shell/top_menus.h>

namespace bq::app {

namespace {

// Must stay in ascending order: uiScaleStep takes the first match from one end, and its limits are
// the first and last entries.
constexpr std::array<double, 7> kScaleLevels{0.9, 1.0, 1.15, 1.3, 1.5, 1.75, 2.0};

// The documentation site's pages.
QString docsPage(const AppController& c, const QString& page) {
    return QString::fromStdString(c.config().docsSite) + QLatin1Char('/') + page;
}

// Checks each level before reading it, since the account answer may be absent or lack the firm. A
// missing or non-string member gives the fallback.
std::string firmText(const AppController& c, const char* key, const char* fallback) {
    if (!c.me() || !c.me()->is_object()) return fallback;
    auto firm = c.me()->find("firm");
    if (firm == c.me()->end() || !firm->is_object()) return fallback;
    auto it = firm->find(key);
    if (it == firm->end() || !it->is_string()) return fallback;
    return it->get<std::string>();
}

bool firmDemo(const AppController& c) {
    if (!c.me() || !c.me()->is_object()) return false;
    auto firm = c.me()->find("firm");
    if (firm == c.me()->end() || !firm->is_object()) return false;
    auto it = firm->find("demo");
    return it != firm->end() && it->is_boolean() && it->get<bool>();
}

// Goes into the page key in refresh. A query of a=1 and b=2 gives "{a=1, b=2}", an empty one "{}".
QString queryText(const Query& q) {
    QStringList pairs;
    for (auto it = q.cbegin(); it != q.cend(); ++it) pairs << it.key() + u'=' + it.value();
    return u'{' + pairs.join(QStringLiteral(", ")) + u'}';
}

}  // namespace

// Looks for the next level strictly beyond scale, so a value between levels works too: 1.2 steps
// up to 1.3 and down to 1.15. The 1e-9 margin takes a scale a hair under 1.15 as 1.15 itself;
// without it a step up would seem to do nothing. At the ends the limit comes back: 2.0 stepped up
// stays 2.0.
double uiScaleStep(double scale, int direction) {
    if (direction > 0) {
        for (double l : kScaleLevels)
            if (l > scale + 1e-9) return l;
        return kScaleLevels.back();
    }
    for (auto it = kScaleLevels.rbegin(); it != kScaleLevels.rend(); ++it)
        if (*it < scale - 1e-9) return *it;
    return kScaleLevels.front();
}

QString modKey() {
#ifdef Q_OS_MACOS
    return QStringLiteral("⌘");
#else
    return QStringLiteral("Ctrl+");
#endif
}

// ---- SectionFrame -------------------------------------------------------------

SectionFrame::SectionFrame(std::optional<NavSection> section, const QString& route,
                           std::function<void(const QString&)> go, QWidget* page, QWidget* parent)
    : QWidget(parent), page_(page) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (section && section->tabs.size() > 1 && section->tabTitle(route)) {
        std::vector<BqChoice> choices;
        for (const NavTab& t : section->tabs) choices.push_back({t.route, t.title});
        // This frame does not swap its own page when a tab is picked. The tab's route goes to the
        // controller, and the shell's refresh then finds another page key and builds a new
        // SectionFrame.
        auto* tabs = new BqTabs(std::move(choices), route, [go](QVariant v) { go(v.toString()); });
        auto* strip = new QWidget(this);
        auto* row = new QHBoxLayout(strip);
        row->setContentsMargins(16, 6, 16, 0);
        row->addWidget(tabs);
        row->addStretch(1);
        layout->addWidget(strip);
        tabs_ = tabs;
    }
    page->setParent(this);
    layout->addWidget(page, 1);
}

// ---- AppKeys --------------------------------------------------------------------

AppKeys::AppKeys(AppShell* shell, AppController& controller)
    : QObject(shell), shell_(shell), controller_(controller) {
    now = [] { return QDateTime::currentMSecsSinceEpoch(); };
    qApp->installEventFilter(this);
}

AppKeys::~AppKeys() { qApp->removeEventFilter(this); }

// Climbs from the focused widget through its parents, so a focused child inside an editor counts
// as typing too. Without a focused widget the answer is false.
bool AppKeys::typing() {
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
            qobject_cast<QAbstractSpinBox*>(w))
            return true;
    }
    return false;
}

// Returning true swallows the press, so the focused control does not also get a key that onKey
// handled.
bool AppKeys::eventFilter(QObject* watched, QEvent* event) {
    // A key event reaches the filter once per receiver on its way up to the
    // window; only its first receiver counts: the focused widget, or the
    // window when nothing has the focus.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        QWidget* focus = QApplication::focusWidget();
        if (focus ? widget == focus : widget->isWindow()) {
            if (onKey(static_cast<QKeyEvent*>(event))) return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

bool AppKeys::onKey(QKeyEvent* event) {
    // Auto-repeat is ignored, or holding Ctrl+B would flip the sidebar back and forth. The type is
    // tested again because onKey is public and can be called without the filter.
    if (event->type() != QEvent::KeyPress || event->isAutoRepeat()) return false;
    if (!shell_ || controller_.phase() != Phase::ready) return false;
    BqOverlayStack* overlays = BqOverlayStack::of(shell_);
    const bool overlayOpen = overlays && overlays->top();
    // Stands before the typing test, so Escape closes the top overlay even from a text field
    // inside it. With nothing open the key goes on to the focused control.
    if (event->key() == Qt::Key_Escape) {
        if (!overlayOpen) return false;
        overlays->top()->dismiss();
        return true;
    }
    const Qt::KeyboardModifiers mods = event->modifiers();
    // On macOS Qt reports Command as ControlModifier and Control as MetaModifier, so either is
    // taken. Alt is excluded because AltGr arrives as Ctrl+Alt on Windows and is needed to type
    // characters. This branch comes before the typing and overlay tests, so these shortcuts work
    // in both situations.
    if ((mods & (Qt::ControlModifier | Qt::MetaModifier)) && !(mods & Qt::AltModifier)) {
        switch (event->key()) {
            case Qt::Key_K:
                shell_->palette();
                return true;
            case Qt::Key_B:
                controller_.setSidebar(!controller_.sidebarCollapsed());
                return true;
            case Qt::Key_D:
                controller_.setDark(!controller_.dark());
                return true;
            default:
                return false;
        }
    }
    if (typing()) return false;
    if (overlayOpen) return false;
    // Matched by typed character, not key code, since the key that gives "?" differs between
    // keyboard layouts.
    const QString text = event->text();
    if (text == QStringLiteral("?")) {
        if (!showShortcuts) return false;
        showShortcuts();
        return true;
    }
    // A press without text, such as Shift alone, leaves a pending "g" in place.
    if (text.isEmpty()) return false;
    static const std::vector<std::pair<QString, QString>> chords = {
        {QStringLiteral("o"), ids::overview}, {QStringLiteral("j"), ids::jobs},         {QStringLiteral("d"), ids::data},
        {QStringLiteral("k"), ids::keys},     {QStringLiteral("g"), ids::greeksModule}, {QStringLiteral("u"), ids::usage},
        {QStringLiteral("t"), ids::team},
    };
    const qint64 t = now();
    // The second key must come less than 1500 ms after the "g". With "g" at 10000, "k" at 11200
    // opens the keys route; at 11500 it falls through, clears the pending "g" and stays unhandled.
    // This stands before the test that arms the chord: the other way round, a second "g" would arm
    // again and never reach greeksModule.
    if (pendingG_ && t - *pendingG_ < 1500 && !controller_.offline()) {
        for (const auto& [k, route] : chords) {
            if (k != text) continue;
            pendingG_.reset();
            controller_.go(route, {});
            return true;
        }
    }
    if (text == QStringLiteral("g")) {
        pendingG_ = t;
        return true;
    }
    pendingG_.reset();
    return false;
}

// ---- AppShell -------------------------------------------------------------------

std::function<void(AppController&, const QString&)>& AppShell::openSymbol() {
    // One function object for the whole process, returned by reference so that assigning to it
    // replaces the action. The inner call is fully qualified because inside the class the plain
    // name finds this accessor.
    static std::function<void(AppController&, const QString&)> open = [](AppController& c, const QString& symbol) {
        bq::screens::openSymbol(c, symbol);
    };
    return open;
}

AppShell::AppShell(AppController& controller, QWidget* parent) : QWidget(parent), controller_(controller) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    frame_ = new BqShell(BqShell::Params{}, this);
    layout->addWidget(frame_);
    keys_ = new AppKeys(this, controller);
    keys_->showShortcuts = [this] { bq::screens::openShortcuts(this, controller_.offline()); };
    setFocusPolicy(Qt::StrongFocus);
    // Rebuilt after the notifying call has returned: the frame deletes the
    // items it no longer gets, which may be the button that was pressed.
    connect(&controller_, &AppController::changed, this, &AppShell::refresh, Qt::QueuedConnection);
    refresh();
}

AppShell::~AppShell() = default;

// Makes the parameters and their widgets anew, except for the section frame: it is reused while
// its key is unchanged, so a theme or sidebar change does not discard the state of the page.
void AppShell::refresh() {
    AppController& c = controller_;
    const ScreenDef screen = screenFor(c.route(), &c);
    const std::optional<NavSection> section = sectionFor(screen.id, c);
    const std::optional<QString> tabTitle = section ? section->tabTitle(screen.id) : std::nullopt;
    const QString pageTitle = tabTitle.value_or(screen.title);

    QStringList crumbs;
    crumbs << (c.offline() || !c.me() ? QStringLiteral("This machine") : QString::fromStdString(firmText(c, "name", "")));
    if (section && section->title != pageTitle) crumbs << section->title;
    crumbs << pageTitle;

    // The callbacks are stored and run later, so they check a QPointer instead of assuming that
    // the controller still exists.
    QPointer<AppController> controller(&c);
    auto go = [controller](const QString& route) {
        if (controller) controller->go(route, {});
    };

    BqShell::Params p;
    auto* leading = new QWidget();
    auto* row = new QHBoxLayout(leading);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new bq::screens::SymbolEntry(c), 0, Qt::AlignVCenter);
    row->addWidget(new bq::screens::CommandField([this] { palette(); }), 0, Qt::AlignVCenter);
    p.leading = leading;
    p.statusItems = bq::screens::statusItems(c);
    p.edition = c.me() && !c.offline() ? QStringLiteral("Pro") : QStringLiteral("Desk");
    p.groups = navGroups(c);
    p.current = section ? section->id : screen.id;
    p.onNavigate = go;

    // The query is part of the key, so going from id=7 to id=8 on one route builds a new page: the
    // end of the key changes from "?{id=7}" to "?{id=8}". The test of section_ covers the first
    // refresh and a frame deleted since, as a QPointer then reads null.
    const QString key = c.route() + u'?' + queryText(c.query());
    if (!section_ || key != pageKey_) {
        pageKey_ = key;
        // Built without a parent; SectionFrame makes the page its child and so its owner.
        QWidget* page = screen.builder(c, nullptr);
        section_ = new SectionFrame(section, screen.id, go, page);
    }
    p.child = section_;
    p.crumbs = crumbs;

    if (c.offline()) {
        p.actions.push_back(new BqEnvChip(QStringLiteral("Offline"), BqTone::neutral));
    } else {
        // An absent or unknown tier ends as Sandbox in the warning tone; Production needs the
        // exact text "licence".
        const std::string tier = firmText(c, "tier", "sandbox");
        const QString env = tier == "pilot" ? QStringLiteral("Pilot")
                            : tier == "licence" ? QStringLiteral("Production")
                                                : QStringLiteral("Sandbox");
        const BqTone tone = tier == "pilot" ? BqTone::accent : tier == "licence" ? BqTone::ok : BqTone::warn;
        p.actions.push_back(new BqEnvChip(env, tone));
        if (firmDemo(c) && width() >= 1280) {
            auto* demo = new QLabel(QStringLiteral("Demo firm · synthetic data"));
            demo->setObjectName(QStringLiteral("bqDemoFirm"));
            p.actions.push_back(demo);
        }
    }
    p.actions.push_back(new BqFlexSpacer());
    if (!c.offline() && c.me()) p.actions.push_back(new bq::screens::KeyStatus(c));
    p.actions.push_back(new BqBarDivider());
    p.actions.push_back(new bq::screens::TextSize(c));
    // Fixes the icon and label, which name the theme a press leads to. The callback reads the
    // theme again when it runs.
    const bool dark = c.dark();
    p.actions.push_back(new BqIconButton(dark ? BqIcons::sun : BqIcons::moon,
                                         dark ? QStringLiteral("Light mode") : QStringLiteral("Dark mode"),
                                         [controller] { if (controller) controller->setDark(!controller->dark()); }, 26));
    if (c.offline()) {
        p.actions.push_back(new BqButton(QStringLiteral("Sign in"),
                                         [controller] { if (controller) controller->leaveOffline(); },
                                         BqButton::Options{.kind = BqButtonKind::secondary, .small = true}));
    } else if (c.me()) {
        p.actions.push_back(new bq::screens::UserMenu(c, *c.me()));
    }
    p.footLinks = {
        {BqIcons::doc, QStringLiteral("Console guide"), std::nullopt, [docs = docsPage(c, QStringLiteral("docs/console"))] { openLink(docs); }},
        {BqIcons::ext, QStringLiteral("API reference"), std::nullopt, [docs = docsPage(c, QStringLiteral("docs/api"))] { openLink(docs); }},
    };
    p.collapsed = c.sidebarCollapsed();
    p.onCollapsed = [controller](bool collapsed) { if (controller) controller->setSidebar(collapsed); };
    for (const QString& g : c.closedGroups()) p.closedGroups.insert(g);
    p.onClosedGroups = [controller](const QSet<QString>& groups) {
        if (controller) controller->setClosedGroups(std::set<QString>(groups.begin(), groups.end()));
    };
    frame_->setParams(std::move(p));
}

// A snapshot for one opening of the palette: labels follow the state now, while the toggle actions
// read the controller again when run.
std::vector<BqCommand> AppShell::paletteCommands() {
    AppController& c = controller_;
    QPointer<AppController> controller(&c);
    std::vector<BqCommand> out;
    for (const NavTarget& t : navTargets(c)) {
        const QString route = t.route;
        out.push_back({QStringLiteral("Go to ") + t.label, std::nullopt, *screenFor(route, &c).icon, t.group,
                       [controller, route] { if (controller) controller->go(route, {}); }});
    }
    for (const QString& symbol : c.desk().symbols()) {
        out.push_back({QStringLiteral("Open ") + symbol, symbol, BqIcons::workspace, QStringLiteral("Symbol"),
                       [controller, symbol] { if (controller) openSymbol()(*controller, symbol); }});
    }
    const bool dark = c.dark();
    const QString mod = modKey();
    out.push_back({dark ? QStringLiteral("Light mode") : QStringLiteral("Dark mode"), mod + u'D',
                   dark ? BqIcons::sun : BqIcons::moon, QString(),
                   [controller] { if (controller) controller->setDark(!controller->dark()); }});
    // Steps from the scale at the time the command runs. At the largest level, 2.0, the command is
    // still listed and sets 2.0 again.
    out.push_back({QStringLiteral("Larger text"), mod + u'=', BqIcons::search, QString(),
                   [controller] { if (controller) controller->setUiScale(uiScaleStep(controller->uiScale(), 1)); }});
    out.push_back({QStringLiteral("Smaller text"), mod + QChar(0x2212), BqIcons::search, QString(),
                   [controller] { if (controller) controller->setUiScale(uiScaleStep(controller->uiScale(), -1)); }});
    out.push_back({c.sidebarCollapsed() ? QStringLiteral("Expand the sidebar") : QStringLiteral("Collapse the sidebar"),
                   mod + u'B', BqIcons::side, QString(),
                   [controller] { if (controller) controller->setSidebar(!controller->sidebarCollapsed()); }});
    out.push_back({QStringLiteral("Open the Console guide"), std::nullopt, BqIcons::help, QString(),
                   [docs = docsPage(c, QStringLiteral("docs/console"))] { openLink(docs); }});
    out.push_back({QStringLiteral("Sign out"), std::nullopt, BqIcons::out, QString(),
                   [controller] { if (controller) controller->signOut(); }});
    return out;
}

void AppShell::palette() {
    // Keeps a second Ctrl+K from stacking another palette. The flag is set before the palette is
    // shown and cleared in the callback, which holds the shell by QPointer because the shell may
    // be gone by then.
    if (paletteOpen_) return;
    paletteOpen_ = true;
    QPointer<AppShell> self(this);
    showBqPalette(this, paletteCommands(), [self] {
        if (self) self->paletteOpen_ = false;
    });
}

}  // namespace bq::app
