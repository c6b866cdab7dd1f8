/*
 * Runs the option trading workspace: a watchlist with a quote, a tabbed centre pane, a chart pane
 * below it and an analysis pane, under one toolbar. Tabs, keys, links and toggles change either
 * the screen's own state or the shared preferences, and refresh() then reads both and brings the
 * panes up to date. Toolbar and side columns are made anew on a build, while the larger bodies
 * stay until their key changes. Splitter drags bypass refresh() and resize the pane directly.
 * Preference, link and layout writes to disk go through guardedWrite(). Three routes share this
 * one class and differ in their starting centre tab.
 */
#include <bq_desktop/workspace/workspace_screen.h>

#include <bq_app/app_controller.h>
#include <bq_app/app_scope.h>
#include <bq_desktop/data_folder.h>
#include <bq_desktop/desk_screen.h>
#include <bq_shell/desk_theme.h>
#include <bq_desktop/workspace/chain_ladder.h>
#include <bq_desktop/workspace/price_chart_layers.h>
#include <bq_desktop/workspace/price_chart_pane.h>
#include <bq_desktop/workspace/quote_pane.h>
#include <bq_desktop/workspace/strike_plot.h>
#include <bq_desktop/workspace/watchlist_pane.h>
#include <bq_app/screen_registry.h>
#include <bq_shell/signed_in_shell.h>

#include <bq_design_system/controls.h>
#include <bq_design_system/icons.h>
#include <bq_design_system/overlay.h>
#include <bq_design_system/panes.h>
#include <bq_design_system/ui_scale.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace bq::desktop {

using bq_core::Json;

namespace {

// The preferences a saved layout carries. The built-in presets set the first six and leave the
// three link keys out.
const char* const kLayoutKeys[] = {"workspace.watchlist", "workspace.analysis", "workspace.chart",
                                   "workspace.chartOn",   "workspace.analysisOn", "workspace.watchOn",
                                   "link.chain",          "link.chart",           "link.watchlist"};

// A missing key or a value that is not a boolean is neither false here nor true in prefIsTrue().
// The caller thereby picks the default: panes tested with !prefIsFalse() start open, the one
// tested with prefIsTrue() starts closed.
bool prefIsFalse(const AppState& s, const char* key) {
    const Json* v = bq_core::findMember(s.prefs, key);
    return v && v->is_boolean() && !v->get<bool>();
}
bool prefIsTrue(const AppState& s, const char* key) {
    const Json* v = bq_core::findMember(s.prefs, key);
    return v && v->is_boolean() && v->get<bool>();
}

// A body whose maker is not part of this build: one line saying what shows there.
QWidget* slotBody(const QString& text) {
    auto* w = new QWidget;
    w->setObjectName(QStringLiteral("workspaceSlot"));
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(bqIntPx(16), bqIntPx(16), bqIntPx(16), bqIntPx(16));
    // The stretches of 1 above and 2 below put the line about a third of the way down.
    l->addStretch(1);
    auto* line = new TextLine(text, [](const T& t) { return t.text(12, {.color = t.k().muted}); });
    line->setObjectName(QStringLiteral("workspaceSlotText"));
    l->addWidget(line, 0, Qt::AlignHCenter);
    l->addStretch(2);
    return w;
}

// A toolbar toggle: its name, tinted with the accent while active.
class PaneToggle : public BqHover {
public:
    // The active state is fixed for the life of the button; buildToolbar() makes new toggles on
    // each build to show a change.
    PaneToggle(const QString& name, bool active, std::function<void()> onTap)
        : BqHover(BqHover::Options{.onTap = std::move(onTap)}), name_(name), active_(active) {
        setObjectName(QStringLiteral("paneToggle"));
        setAccessibleName(name);
        setCursor(Qt::PointingHandCursor);
    }
    bool active() const { return active_; }
    QSize sizeHint() const override {
        // Measured with the same size and weight that paintContent() draws with, plus 10 of
        // padding on each side; rounding up keeps the last letter from being cut.
        const BqTokens& k = BqTokens::read(this);
        return {static_cast<int>(std::ceil(bqTextWidth(k.text(11.5, {.w = 500}), name_) + bqPx(20))), bqIntPx(24)};
    }

protected:
    void paintContent(QPainter& p, const QRect& r, bool hovered, bool) override {
        const BqTokens& k = BqTokens::of(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        QColor fill = active_ ? k.accent : (hovered ? k.hover : QColor(Qt::transparent));
        // The alpha is changed for the accent alone. Applied to the transparent fill of an idle
        // button it would show as a faint black, since transparent is black with alpha 0.
        if (active_) fill.setAlphaF(hovered ? 0.2f : 0.14f);
        QColor edge = active_ ? k.accent : k.border;
        if (active_) edge.setAlphaF(0.5f);
        p.setPen(QPen(edge, 1));
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), bqPx(4), bqPx(4));
        bqDrawText(p, QRectF(r), k.text(11.5, {.color = active_ ? k.accent : k.muted, .w = 500}), name_,
                   Qt::AlignCenter);
    }

private:
    QString name_;
    bool active_;
};

// The folded analysis pane: a chevron over "ANALYSIS" on its side.
class AnalysisRail : public BqHover {
public:
    explicit AnalysisRail(std::function<void()> onTap)
        : BqHover(BqHover::Options{.onTap = std::move(onTap),
                                   .tooltip = QStringLiteral("Analysis (a): click a bid or an ask to add a leg")}) {
        setObjectName(QStringLiteral("analysisRail"));
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override { return {bqIntPx(28), bqIntPx(120)}; }

protected:
    void paintContent(QPainter& p, const QRect& r, bool hovered, bool) override {
        const BqTokens& k = BqTokens::of(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(hovered ? k.hover : k.surface);
        p.drawRoundedRect(QRectF(r), bqPx(3), bqPx(3));
        p.setPen(QPen(k.border, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), bqPx(3), bqPx(3));
        const double s = bqPx(14);
        // The chevron points left: the pane opens towards the middle.
        p.save();
        // The origin moves to the icon's centre, and the icon is drawn from -s/2 to s/2, so the
        // half turn spins it in place instead of swinging it out of the rail.
        p.translate(r.width() / 2.0, bqPx(8) + s / 2);
        p.rotate(180);
        bqPaintIcon(p, BqIcons::chev, QRectF(-s / 2, -s / 2, s, s), hovered ? k.ink : k.muted);
        p.restore();
        p.save();
        p.translate(r.width() / 2.0, bqPx(30));
        // After the quarter turn x runs down the rail, so the text starts 30 from the top and
        // reads downwards. The rectangle is 120 along the rail and 16 across, centred on the
        // rail's middle line.
        p.rotate(90);
        const BqTextStyle st = k.text(10.5, {.color = hovered ? k.ink : k.muted, .spacing = 1.2, .w = 600});
        bqDrawText(p, QRectF(0, -bqPx(8), bqPx(120), bqPx(16)), st, QStringLiteral("ANALYSIS"),
                   Qt::AlignLeft | Qt::AlignVCenter);
        p.restore();
    }
};

// A dialog's card: raised, bordered and rounded.
class DialogCard : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        const BqTokens& k = BqTokens::of(this);
        p.setPen(QPen(k.border, 1));
        p.setBrush(k.surface);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), bqPx(4), bqPx(4));
    }
};

void clearRow(QLayout* l) { clearDeskLayout(l); }
// The cast is unchecked, so the widget must own a QHBoxLayout. The constructor gives one to each
// of the three tool hosts this is used on.
QHBoxLayout* hrow(QWidget* w) { return static_cast<QHBoxLayout*>(w->layout()); }

}  // namespace

// One table for the whole process, returned by reference so that it can be filled from elsewhere.
// Entries may be empty: the builders below test one before calling it and otherwise show a
// slotBody() line.
WorkspaceBodies& workspaceBodies() {
    static WorkspaceBodies b;
    return b;
}

// Unscaled height for n symbols; the caller applies the UI scale. Three symbols give 46 * 3 + 92 =
// 230, one gives 138 and is raised to 150, and six give 368 and are cut to 340, so a long list
// cannot squeeze out the quote below it.
int watchlistHeight(int n) { return std::clamp(46 * n + 92, 150, 340); }

const QStringList& layoutPresetNames() {
    static const QStringList names{QStringLiteral("Trader"), QStringLiteral("Chain focus"), QStringLiteral("Analytics")};
    return names;
}

// Gives no value for a name that is not built in, which is how applyLayout() knows to look among
// the saved layouts.
std::optional<Json> layoutPreset(const QString& name) {
    // Arguments in order: watchlist width, analysis width, chart height, then whether chart,
    // analysis and watchlist are open. Sizes are unscaled. A closed pane still gets a size, which
    // it takes when it is opened later.
    auto preset = [](double w, double a, double c, bool chartOn, bool analysisOn, bool watchOn) {
        Json j = Json::object();
        j["workspace.watchlist"] = w;
        j["workspace.analysis"] = a;
        j["workspace.chart"] = c;
        j["workspace.chartOn"] = chartOn;
        j["workspace.analysisOn"] = analysisOn;
        j["workspace.watchOn"] = watchOn;
        return j;
    };
    if (name == QStringLiteral("Trader")) return preset(228, 380, 236, true, false, true);
    if (name == QStringLiteral("Chain focus")) return preset(200, 380, 236, false, false, false);
    if (name == QStringLiteral("Analytics")) return preset(210, 400, 360, true, true, true);
    return std::nullopt;
}

// Presets come first, then the saved names. A saved layout that shares a preset's name is not
// listed twice, and applyLayout() resolves that name to the preset too.
QStringList layoutChoices(const AppState& state) {
    QStringList out = layoutPresetNames();
    for (const QString& n : state.layoutNames())
        if (!layoutPresetNames().contains(n)) out << n;
    return out;
}

// Copies just the keys that are set. A preference the user never touched stays absent from the
// saved layout instead of being frozen at today's default.
Json currentLayoutMap(const AppState& state) {
    Json out = Json::object();
    for (const char* k : kLayoutKeys)
        if (const Json* v = bq_core::findMember(state.prefs, k)) out[k] = *v;
    return out;
}

namespace {
// Files the default reader passed over at its last call (on the UI thread).
int& unreadableIvFiles() {
    static int n = 0;
    return n;
}
}  // namespace

// Returned by reference, so the reader can be replaced or emptied; refresh() tests it before the
// call and takes an empty history when there is none.
IvHistoryReader& WorkspaceScreen::ivHistoryReader() {
    // The recorder's readings of this machine's recordings (files cached by
    // path, size and time, so a build's call is cheap).
    static IvHistoryReader reader = [](AppState& state, const QString& u) {
        int unreadable = 0;
        IvHistory h = ivHistory(state, u, &unreadable);
        // Stored after the read has returned. If ivHistory() throws, the counter keeps the 0 that
        // refresh() set, and no notice about unreadable files appears.
        unreadableIvFiles() = unreadable;
        return h;
    };
    return reader;
}

// ---- the screen -------------------------------------------------------------------

WorkspaceScreen::WorkspaceScreen(QString mode, AppState* state, QString route, QWidget* parent)
    : QWidget(parent), mode_(std::move(mode)), route_(std::move(route)), app_(state) {
    setObjectName(QStringLiteral("workspaceScreen"));
    // The mode is just the starting tab. Later tab changes go to s_.center and leave mode_ as it
    // was.
    s_.center = mode_;
    // Asked by onKey(). The key filter sits on the whole application, so a screen whose route is
    // not the current one has to leave the keys alone.
    routeIsCurrent = [this] {
        try {
            return bq::app::AppScope::read<bq::app::AppController>(this).route() == route_;
        } catch (const std::logic_error&) {
            return true;  // no controller above: the screen is shown on its own
        }
    };
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    empty_ = new QWidget;
    empty_->setObjectName(QStringLiteral("workspaceEmpty"));
    new QVBoxLayout(empty_);
    spinner_ = new QWidget;
    auto* sl = new QVBoxLayout(spinner_);
    sl->addStretch();
    sl->addWidget(new BqSpinner(20), 0, Qt::AlignCenter);
    sl->addStretch();
    frame_ = new QWidget;
    // The first page added is the one a stacked layout shows, so a screen without an app state,
    // for which refresh() does nothing, stays on this page.
    stack_->addWidget(empty_);
    stack_->addWidget(spinner_);
    stack_->addWidget(frame_);

    auto* col = new QVBoxLayout(frame_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    toolbar_ = new QWidget;
    toolbar_->setObjectName(QStringLiteral("workspaceToolbar"));
    toolbar_->setFixedHeight(bqIntPx(34));
    toolbar_->installEventFilter(this);
    toolbarRow_ = new QHBoxLayout(toolbar_);
    toolbarRow_->setContentsMargins(bqIntPx(8), 0, bqIntPx(8), 0);
    toolbarRow_->setSpacing(bqIntPx(8));
    col->addWidget(toolbar_);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(bqIntPx(4), 0, bqIntPx(4), bqIntPx(4));
    row->setSpacing(0);
    col->addLayout(row, 1);

    leftCol_ = new QWidget;
    auto* lc = new QVBoxLayout(leftCol_);
    lc->setContentsMargins(0, 0, 0, 0);
    lc->setSpacing(bqIntPx(5));
    watchHost_ = new QWidget;
    new QVBoxLayout(watchHost_);
    watchHost_->layout()->setContentsMargins(0, 0, 0, 0);
    quoteHost_ = new QWidget;
    new QVBoxLayout(quoteHost_);
    quoteHost_->layout()->setContentsMargins(0, 0, 0, 0);
    lc->addWidget(watchHost_);
    // The watchlist has a fixed height set in buildFrame(); the stretch gives the quote whatever
    // is left of the column.
    lc->addWidget(quoteHost_, 1);
    row->addWidget(leftCol_);
    // The drag is added to the current unscaled width: 228 with a step of 10 becomes 238, and the
    // clamp stops it at 180 and 420. drag() stores the result in sizeW_, so the next step starts
    // from there.
    splitW_ = new BqSplitter(false, [this](double dx) {
        drag(QStringLiteral("workspace.watchlist"), std::clamp(sizeW_ + dx, 180.0, 420.0));
    });
    splitW_->setOnRelease([this] { endDrag(); });
    row->addWidget(splitW_);

    auto* mid = new QVBoxLayout;
    mid->setSpacing(0);
    centreTools_ = new QWidget;
    new QHBoxLayout(centreTools_);
    centreTools_->layout()->setContentsMargins(0, 0, bqIntPx(6), 0);
    const std::vector<BqPaneTab> centreTabs{{QStringLiteral("chain"), QStringLiteral("Chain"), BqIcons::ladder},
                                            {QStringLiteral("strike"), QStringLiteral("Strike Plot"), BqIcons::strike},
                                            {QStringLiteral("pressure"), QStringLiteral("Pressure map"),
                                             BqIcons::pressure}};
    // Body and link are placeholders until buildFrame() fills them in. The pane and its tool host
    // live as long as the screen; the host's contents are replaced on each build.
    centrePane_ = new BqPane({.tabs = centreTabs,
                              .current = s_.center,
                              .onTab =
                                  [this](const QString& id) {
                                      s_.center = id;
                                      refresh();
                                  },
                              .link = 0,
                              .onLink =
                                  [this](std::optional<int> g) {
                                      if (app_) guardedWrite([&] { app_->setPaneLink(QStringLiteral("chain"), g); });
                                  },
                              .trailing = {centreTools_},
                              .body = nullptr,
                              .crossFade = true});
    centrePane_->setObjectName(QStringLiteral("centrePane"));
    mid->addWidget(centrePane_, 1);
    // The chart lies below its handle, so dragging down makes it smaller: 236 with a step of 10
    // gives 226, and a step of -500 gives 736, cut to 640.
    splitC_ = new BqSplitter(true, [this](double dy) {
        drag(QStringLiteral("workspace.chart"), std::clamp(sizeC_ - dy, 140.0, 640.0));
    });
    splitC_->setOnRelease([this] { endDrag(); });
    mid->addWidget(splitC_);
    bottomTools_ = new QWidget;
    new QHBoxLayout(bottomTools_);
    bottomTools_->layout()->setContentsMargins(0, 0, bqIntPx(4), 0);
    bottomTools_->layout()->setSpacing(bqIntPx(8));
    const std::vector<BqPaneTab> bottomTabs{{QStringLiteral("chart"), QStringLiteral("Chart"), BqIcons::indicators},
                                            {QStringLiteral("smile"), QStringLiteral("Smile"), BqIcons::sigma},
                                            {QStringLiteral("term"), QStringLiteral("Term structure"), BqIcons::surface}};
    bottomPane_ = new BqPane({.tabs = bottomTabs,
                              .current = s_.bottom,
                              .onTab =
                                  [this](const QString& id) {
                                      s_.bottom = id;
                                      refresh();
                                  },
                              .link = 0,
                              .onLink =
                                  [this](std::optional<int> g) {
                                      if (!app_) return;
                                      // Unlinking keeps the symbol shown at that moment.
                                      if (!g) s_.chartSymbol = bottomSymbol();
                                      guardedWrite([&] { app_->setPaneLink(QStringLiteral("chart"), g); });
                                  },
                              .trailing = {bottomTools_},
                              .body = nullptr,
                              .crossFade = true});
    bottomPane_->setObjectName(QStringLiteral("bottomPane"));
    mid->addWidget(bottomPane_);
    row->addLayout(mid, 1);

    // The pane is to the right of its handle, hence the minus sign: dragging left, a negative
    // step, widens it.
    splitA_ = new BqSplitter(false, [this](double dx) {
        drag(QStringLiteral("workspace.analysis"), std::clamp(sizeA_ - dx, 320.0, 720.0));
    });
    splitA_->setOnRelease([this] { endDrag(); });
    row->addWidget(splitA_);
    analysisTools_ = new QWidget;
    new QHBoxLayout(analysisTools_);
    analysisTools_->layout()->setContentsMargins(0, 0, bqIntPx(4), 0);
    analysisTools_->layout()->setSpacing(bqIntPx(6));
    analysisPane_ = new BqPane({.title = QStringLiteral("Analysis"), .trailing = {analysisTools_}, .body = nullptr});
    analysisPane_->setObjectName(QStringLiteral("analysisPane"));
    row->addWidget(analysisPane_);
    railGap_ = new QWidget;
    railGap_->setFixedWidth(bqIntPx(4));
    row->addWidget(railGap_);
    // Opens the pane through the preference, like the toolbar toggle and the key, so the choice is
    // saved.
    rail_ = new AnalysisRail([this] { setPref(QStringLiteral("workspace.analysisOn"), true); });
    rail_->setFixedWidth(bqIntPx(28));
    row->addWidget(rail_);

    // Filtering at the application lets the shortcuts work wherever the focus is inside the
    // window. The destructor takes the filter off again.
    qApp->installEventFilter(this);
    if (app_) connect(app_, &AppState::changed, this, &WorkspaceScreen::refresh);
    // The first build; later ones follow from changed() and from the screen's own handlers.
    refresh();
}

WorkspaceScreen::~WorkspaceScreen() { qApp->removeEventFilter(this); }

// Null while the lower pane shows the smile, the term structure or nothing, because the cast
// checks the actual type.
PriceChartPane* WorkspaceScreen::priceChart() const { return qobject_cast<PriceChartPane*>(bottomBody_); }

// The symbol of the chain pane's link group comes first, then the screen's own pick, then the
// first symbol that has data. A candidate without data goes straight to the first symbol: with A
// and B loaded, a group on X gives A even if the own pick was B. Empty without an app state or
// symbols.
std::optional<QString> WorkspaceScreen::und() const {
    if (!app_) return std::nullopt;
    const QStringList symbols = app_->symbols();
    if (symbols.isEmpty()) return std::nullopt;
    std::optional<QString> candidate;
    if (const auto g = app_->paneLink(QStringLiteral("chain"))) candidate = app_->linked(g);
    if (!candidate) candidate = s_.ownSymbol;
    if (candidate && symbols.contains(*candidate)) return candidate;
    return symbols.front();
}

// With the watchlist in a link group the pick goes to that group and the own symbol stays as it
// was. Otherwise it becomes the own symbol, and the chain's group, if there is one, is set as
// well, because und() puts that group ahead of the own symbol.
void WorkspaceScreen::pick(const QString& symbol) {
    if (!app_) return;
    if (const auto g = app_->paneLink(QStringLiteral("watchlist"))) {
        app_->setLinked(*g, symbol);
        return;
    }
    s_.ownSymbol = symbol;
    refresh();
    if (const auto g = app_->paneLink(QStringLiteral("chain"))) app_->setLinked(*g, symbol);
}

// A linked chart pane takes its group's symbol, an unlinked one the symbol chosen for it; both
// fall back to the chain's underlying. Unlike und() this does not check that the symbol has data,
// so bottomBody() has its own fallback.
std::optional<QString> WorkspaceScreen::bottomSymbol() const {
    if (!app_) return std::nullopt;
    const auto u = und();
    if (const auto g = app_->paneLink(QStringLiteral("chart"))) {
        if (auto s = app_->linked(g)) return s;
        return u;
    }
    return s_.chartSymbol ? s_.chartSymbol : u;
}

// Goes to the chain tab and to the first expiry, in list order, that quotes this strike. If both
// the first and the second expiry list 100, the first is chosen even when the second was selected.
// When none lists it, the selected expiry stays.
void WorkspaceScreen::pickStrike(double strike) {
    s_.center = QStringLiteral("chain");
    const auto u = und();
    if (app_ && u) {
        DatasetPtr d = app_->datasetFor(*u);
        if (!d) d = app_->selected;
        const std::string us = u->toStdString();
        bool found = false;
        for (const QString& e : expiries_) {
            // Strikes are compared for exact equality, so the caller has to pass a strike as the
            // quotes hold it, not a rounded or computed one.
            for (const auto& q : d ? d->quotes : std::vector<bq::data::Quote>{})
                if (q.underlying.view() == us && q.strike == strike &&
                    QString::fromStdString(bq::data::Dataset::expiryKey(q)) == e) {
                    found = true;
                    break;
                }
            if (found) {
                s_.expiry = e;
                break;
            }
        }
    }
    refresh();
}

// Runs a write that may fail on disk and turns a DeskFileError into a notice on the screen. Other
// exceptions pass through to the caller.
void WorkspaceScreen::guardedWrite(const std::function<void()>& write) {
    try {
        write();
    } catch (const DeskFileError& e) {
        // The value stays in the map; the screens follow it.
        deskNotice(this, QString::fromUtf8(e.what()));
        if (app_) app_->notify();
    }
}

// The value is set in memory before the save, so the refresh at the end shows the new setting even
// if the file could not be written.
void WorkspaceScreen::setPref(const QString& key, const Json& value) {
    if (!app_) return;
    app_->prefs[key.toStdString()] = value;
    guardedWrite([&] { app_->savePrefs(); });
    refresh();
}

// Sets the pane's size directly instead of calling refresh(), which would rebuild the toolbar and
// the side columns at each mouse step. The preference and the size field hold unscaled values; the
// UI scale is applied when the widget is sized. A key other than the watchlist's or the chart's is
// taken as the analysis width.
void WorkspaceScreen::drag(const QString& key, double value) {
    if (!app_) return;
    // Each step moves the pane; the file is written once, at the release.
    app_->prefs[key.toStdString()] = value;
    if (key == QStringLiteral("workspace.watchlist")) {
        sizeW_ = value;
        leftCol_->setFixedWidth(bqIntPx(value));
    } else if (key == QStringLiteral("workspace.chart")) {
        sizeC_ = value;
        bottomPane_->setFixedHeight(bqIntPx(value));
    } else {
        sizeA_ = value;
        analysisPane_->setFixedWidth(bqIntPx(value));
    }
}

// No refresh is needed here, as drag() has already given the pane its final size.
void WorkspaceScreen::endDrag() {
    if (!app_) return;
    guardedWrite([&] { app_->savePrefs(); });
}

// The second argument is the state the button was drawn with, and the opposite is stored.
void WorkspaceScreen::toggle(const QString& key, bool now) { setPref(key, !now); }

// Presets are looked up before saved layouts. A name found in neither passes an empty map on.
void WorkspaceScreen::applyLayout(const QString& name) {
    if (!app_) return;
    Json map = Json::object();
    if (auto p = layoutPreset(name))
        map = *p;
    else if (auto l = app_->layout(name))
        map = *l;
    guardedWrite([&] { app_->useLayout(name, map); });
}

// A name of nothing but spaces is dropped without saving; otherwise the outer spaces are cut off
// first.
void WorkspaceScreen::saveLayoutAs(const QString& name) {
    if (!app_) return;
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) return;
    const Json map = currentLayoutMap(*app_);
    guardedWrite([&] { app_->saveLayout(trimmed, map); });
}

// Opens the dialog and returns at once; the answer arrives later through the callback. Save and
// Enter give the text as typed, while Cancel, dismissal and destruction give no value. The text
// may be blank, which saveLayoutAs() handles.
BqOverlayLayer* WorkspaceScreen::askName(std::function<void(std::optional<QString>)> done) {
    const QString current = app_ ? app_->layoutName() : QString();
    auto* card = new DialogCard;
    card->setObjectName(QStringLiteral("saveLayoutDialog"));
    card->setFixedWidth(bqIntPx(380));
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(bqIntPx(18), bqIntPx(16), bqIntPx(18), bqIntPx(16));
    col->setSpacing(bqIntPx(10));
    col->addWidget(new TextLine(QStringLiteral("Save this layout"), [](const T& t) { return t.text(14, {.w = 600}); }));
    col->addWidget(new TextLine(QStringLiteral("Pane sizes, which panes are open, and their link colours."),
                                [](const T& t) { return t.text(12, {.color = t.k().muted}); }));
    auto shared = std::make_shared<std::function<void(std::optional<QString>)>>(std::move(done));
    auto finished = std::make_shared<bool>(false);
    // One press can reach this several times, since closing the layer may also report a dismissal
    // and then its destruction. The shared flag lets just the first answer through, and it is set
    // before the callback runs so that a nested call finds it set.
    auto finish = [shared, finished](std::optional<QString> v) {
        if (*finished) return;
        *finished = true;
        if (*shared) (*shared)(std::move(v));
    };
    auto* field = new BqField(QStringLiteral("Layout name"), BqField::Options{.autofocus = true});
    field->setObjectName(QStringLiteral("layoutName"));
    // A preset's name is not offered as the default; the name of a saved layout is, so saving over
    // it takes one press.
    field->setText(layoutPresetNames().contains(current) ? QString() : current);
    col->addWidget(field);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new BqButton(QStringLiteral("Cancel"), nullptr, BqButton::Options{.kind = BqButtonKind::secondary});
    auto* save = new BqButton(QStringLiteral("Save"), nullptr, BqButton::Options{.kind = BqButtonKind::primary});
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    col->addLayout(buttons);
    BqOverlayLayer* layer = BqOverlayStack::of(this)->push(card);
    QPointer<BqOverlayLayer> l(layer);
    QPointer<BqField> f(field);
    cancel->setOnPressed([l, finish] {
        finish(std::nullopt);
        if (l) l->close();
    });
    save->setOnPressed([l, f, finish] {
        // The answer has to be given before the layer closes. In the other order the dismissal
        // could answer first with no value, and the typed name would be lost.
        finish(f ? std::optional<QString>(f->text()) : std::nullopt);
        if (l) l->close();
    });
    connect(field, &BqField::submitted, layer, [l, finish](const QString& text) {
        finish(text);
        if (l) l->close();
    });
    connect(layer, &BqOverlayLayer::dismissed, layer, [finish] { finish(std::nullopt); });
    // Covers a layer that goes away without a dismissal, for instance together with its window.
    // The lambda holds the shared state alone, so it touches no widget of the dialog while that is
    // being torn down.
    connect(layer, &QObject::destroyed, [finish] { finish(std::nullopt); });
    if (field->lineEdit()) field->lineEdit()->setFocus();
    return layer;
}

// An application filter sees an unaccepted key press again for each parent it travels up to, so
// without the first-receiver test one press of ] could move several expiries. The window
// comparison keeps out keys typed in other windows. Returning true consumes the key, and the
// focused widget does not get it.
bool WorkspaceScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == toolbar_ && event->type() == QEvent::Resize) fitToolbar();
    // Only the event's first receiver counts: the focused widget, or the
    // window when nothing has the focus.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        QWidget* focus = QApplication::focusWidget();
        if ((focus ? widget == focus : widget->isWindow()) && widget->window() == window())
            if (onKey(static_cast<QKeyEvent*>(event))) return true;
    }
    return QWidget::eventFilter(watched, event);
}

bool WorkspaceScreen::onKey(QKeyEvent* event) {
    // Holding a key down acts once: a toggle would otherwise flicker for as long as it was held.
    if (event->type() != QEvent::KeyPress || event->isAutoRepeat()) return false;
    // The shortcuts work on state that a full frame build prepares, such as the expiry list, so
    // they are off on the empty and spinner pages.
    if (!app_ || !isVisible() || showing_ != QStringLiteral("frame")) return false;
    if (bq::app::AppKeys::typing()) return false;
    if (BqOverlayStack* o = BqOverlayStack::of(this); o && o->top()) return false;
    if (routeIsCurrent && !routeIsCurrent()) return false;
    // Shift is left out of the mask because the comparison is on the character produced. Shift
    // with c yields a capital C, which matches nothing below.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const QString c = event->text();
    if (c == QStringLiteral("[") || c == QStringLiteral("]")) {
        const auto u = und();
        if (!u || !app_->datasetFor(*u) || expiries_.isEmpty()) return false;
        const int at = s_.expiry ? static_cast<int>(expiries_.indexOf(*s_.expiry)) : 0;
        // Stops at both ends instead of wrapping. With three expiries, ] on index 2 gives 3, cut
        // back to 2, and [ on index 0 gives -1, raised to 0. The key still counts as handled
        // there.
        const int next = std::clamp(at + (c == QStringLiteral("]") ? 1 : -1), 0, static_cast<int>(expiries_.size()) - 1);
        s_.expiry = expiries_[next];
        refresh();
        return true;
    }
    if (c == QStringLiteral("1") || c == QStringLiteral("2") || c == QStringLiteral("3")) {
        s_.greekSet = c == QStringLiteral("1") ? QStringLiteral("first")
                      : c == QStringLiteral("2") ? QStringLiteral("second")
                                                 : QStringLiteral("third");
        refresh();
        return true;
    }
    if (c == QStringLiteral("c") || c == QStringLiteral("s") || c == QStringLiteral("p")) {
        s_.center = c == QStringLiteral("c") ? QStringLiteral("chain")
                    : c == QStringLiteral("s") ? QStringLiteral("strike")
                                               : QStringLiteral("pressure");
        refresh();
        return true;
    }
    if (c == QStringLiteral("a")) {
        // This pane is closed by default, so a missing preference counts as off and the first
        // press stores true.
        setPref(QStringLiteral("workspace.analysisOn"), !prefIsTrue(*app_, "workspace.analysisOn"));
        return true;
    }
    if (c == QStringLiteral("l")) {
        // The result of prefIsFalse() is itself the next value. The chart is open by default, so a
        // missing preference yields false and the first press hides it; a stored false yields
        // true. The watchlist key works the same way.
        setPref(QStringLiteral("workspace.chartOn"), prefIsFalse(*app_, "workspace.chartOn"));
        return true;
    }
    if (c == QStringLiteral("w")) {
        setPref(QStringLiteral("workspace.watchOn"), prefIsFalse(*app_, "workspace.watchOn"));
        return true;
    }
    return false;
}

// ---- builds -----------------------------------------------------------------------

void WorkspaceScreen::buildEmpty() {
    auto* l = static_cast<QVBoxLayout*>(empty_->layout());
    clearDeskLayout(l);
    l->setContentsMargins(bqIntPx(24), bqIntPx(24), bqIntPx(24), bqIntPx(24));
    l->setSpacing(0);
    l->addWidget(new Note(QStringLiteral("Open data first: a sample, a file, or your Alpaca or IBKR feed."), QString()));
    l->addSpacing(bqIntPx(12));
    auto* row = new QHBoxLayout;
    row->setSpacing(bqIntPx(10));
    row->addWidget(new BqButton(QStringLiteral("Open the synthetic sample"), [this] { openSample(); },
                                BqButton::Options{.kind = BqButtonKind::primary, .busy = sampleRunning_}));
    row->addWidget(new BqButton(QStringLiteral("Go to Data"), [] { Shell::go(QStringLiteral("Data")); },
                                BqButton::Options{.kind = BqButtonKind::secondary}));
    row->addStretch(1);
    l->addLayout(row);
    if (!emptyFailure_.isEmpty()) {
        l->addSpacing(bqIntPx(12));
        l->addWidget(new Note(emptyFailure_, QStringLiteral("bad")));
    }
    l->addStretch(1);
}

// Runs across an await during which the screen may be destroyed. After it no member is touched
// until the guarded pointer has been checked. A second press while the sample is loading returns
// at once.
QCoro::Task<void> WorkspaceScreen::openSample() {
    if (!app_ || sampleRunning_) co_return;
    QPointer<WorkspaceScreen> self(this);
    QPointer<AppState> state(app_);
    // Set before the page is rebuilt, so that the new button is drawn busy; the old failure text
    // is cleared for the same reason.
    sampleRunning_ = true;
    emptyFailure_.clear();
    buildEmpty();
    QString failure;
    try {
        QCoro::Task<JobPtr> opening = state->openDemo();
        JobPtr job = co_await opening;
        // Opening can fail in two ways: the job comes back with an error, or the call throws. Both
        // end up as text on the empty page.
        if (job && job->error) failure = QStringLiteral("The sample could not be computed: ") + *job->error;
    } catch (const std::exception& e) {
        failure = QStringLiteral("The sample could not be opened: ") + QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    // The flag and the text must be in place before refresh(), which redraws the empty page from
    // them if there is still nothing priced.
    self->sampleRunning_ = false;
    self->emptyFailure_ = failure;
    self->refresh();
}

// The single path from state to screen. Calls made while a build is running are dropped, because a
// build can itself cause a change notice, and a nested build would delete widgets the outer one is
// still using.
void WorkspaceScreen::refresh() {
    if (!app_ || building_) return;
    building_ = true;
    // Clears the flag on each way out, early returns and exceptions included. Left set, it would
    // block later builds.
    struct Done {
        bool& b;
        ~Done() { b = false; }
    } done{building_};
    AppState& app = *app_;
    // 1. Nothing priced: the empty state.
    if (!app.selected || app.selected->computed.empty()) {
        showing_ = QStringLiteral("empty");
        buildEmpty();
        stack_->setCurrentWidget(empty_);
        return;
    }
    // 2, 3. The underlying and its dataset; a spinner while it is priced.
    const QString u = und().value_or(QString());
    DatasetPtr d = u.isEmpty() ? nullptr : app.datasetFor(u);
    // A symbol without a dataset of its own falls back to the selected one, which is known to be
    // priced at this point.
    if (!d) d = app.selected;
    if (d->computed.empty()) {
        showing_ = QStringLiteral("spinner");
        stack_->setCurrentWidget(spinner_);
        return;
    }
    // 4. A new underlying drops the structure and the expiry.
    if (s_.legsUnderlying != u) {
        // Legs and expiry belong to one underlying's chain and mean nothing on another's, so they
        // go together.
        s_.legsUnderlying = u;
        s_.legs.clear();
        s_.expiry.reset();
    }
    // 5. The recorded volatilities; a damaged recording gives none (no rank tint).
    if (s_.ivHistoryFor != u) {
        // Noted before the read, so that a recording that fails is not read again on each refresh,
        // but just after the next change of underlying.
        s_.ivHistoryFor = u;
        // Reset first, because a replaced reader need not touch this counter and an old count
        // would then raise a false notice.
        unreadableIvFiles() = 0;
        try {
            s_.ivHistory = ivHistoryReader() ? ivHistoryReader()(app, u) : IvHistory();
        } catch (const std::exception&) {
            s_.ivHistory.clear();
        }
        if (unreadableIvFiles() > 0) deskNotice(this, unreadableRecordingsText(unreadableIvFiles()));
    }
    // 6. The expiries.
    expiries_.clear();
    for (const std::string& e : d->expiries(u.toStdString())) expiries_ << QString::fromStdString(e);
    // The chosen expiry is kept as long as the data still lists it; otherwise the first one is
    // taken, or none if the list is empty.
    if (!s_.expiry || !expiries_.contains(*s_.expiry))
        s_.expiry = expiries_.isEmpty() ? std::nullopt : std::optional<QString>(expiries_.front());
    // 7. The start options, once.
    if (!s_.started) {
        // This has to come after steps 4 and 6: the first build counts as a change of underlying
        // and would clear legs set earlier, and the structure maker is handed the expiry list. The
        // variables are read at the first build that has priced data, not at construction.
        s_.started = true;
        if (const auto v = env(QStringLiteral("BQ_STRUCTURE")); v && s_.legs.empty() && workspaceBodies().quickStructure)
            s_.legs = workspaceBodies().quickStructure({*this, app, d, u, expiries_}, *v);
        if (const auto v = env(QStringLiteral("BQ_PLVIEW"))) s_.plView = *v;
        if (const auto v = env(QStringLiteral("BQ_BOTTOM"))) s_.bottom = *v;
    }
    // 8. The pane preferences.
    sizeW_ = app.pane(QStringLiteral("workspace.watchlist"), 228);
    sizeA_ = app.pane(QStringLiteral("workspace.analysis"), 380);
    sizeC_ = app.pane(QStringLiteral("workspace.chart"), 236);
    chartOn_ = !prefIsFalse(app, "workspace.chartOn");
    watchOn_ = !prefIsFalse(app, "workspace.watchOn");
    // A structure with legs keeps the pane open whatever the preference says.
    analysisOn_ = !s_.legs.empty() || prefIsTrue(app, "workspace.analysisOn");
    // 9. The panes.
    showing_ = QStringLiteral("frame");
    stack_->setCurrentWidget(frame_);
    buildToolbar(d);
    buildFrame(d, u);
    // Sent after full frame builds, not for the empty page or the spinner. The build flag is still
    // set here, so a direct call of refresh() from a connected slot does nothing.
    emit refreshed();
}

// Empties the row and fills it again, so handlers and labels can capture the values of this build.
void WorkspaceScreen::buildToolbar(const DatasetPtr& d) {
    AppState& app = *app_;
    clearRow(toolbarRow_);
    layoutCaption_ = new TextLine(QStringLiteral("Layout"),
                                  [](const T& t) { return t.text(11.5, {.color = t.k().muted, .w = 500}); }, false);
    toolbarRow_->addWidget(layoutCaption_, 0, Qt::AlignVCenter);
    std::vector<BqChoice> choices;
    const QStringList names = layoutChoices(app);
    for (const QString& n : names) choices.push_back({n, n});
    // A layout name that is unset or no longer listed shows as Trader, so the selector has a valid
    // choice.
    const QString current = names.contains(app.layoutName()) ? app.layoutName() : QStringLiteral("Trader");
    auto* select = new BqSelect(choices, current, [this](QVariant v) { applyLayout(v.toString()); },
                                BqSelect::Options{.width = 150});
    select->setObjectName(QStringLiteral("layoutSelect"));
    toolbarRow_->addWidget(select, 0, Qt::AlignVCenter);
    auto* save = new BqButton(QStringLiteral("Save layout"),
                              [this] {
                                  // The dialog can outlive the screen, so its answer goes through
                                  // a guarded pointer.
                                  QPointer<WorkspaceScreen> self(this);
                                  askName([self](std::optional<QString> name) {
                                      if (self && name) self->saveLayoutAs(*name);
                                  });
                              },
                              BqButton::Options{.icon = &BqIcons::plus, .kind = BqButtonKind::ghost, .small = true});
    save->setObjectName(QStringLiteral("saveLayout"));
    toolbarRow_->addWidget(save, 0, Qt::AlignVCenter);
    auto* divider = new BqHover([](QPainter& p, const BqHover& self, bool, bool) {
        p.fillRect(QRectF(0, bqPx(8), 1, self.height() - bqPx(16)), BqTokens::of(&self).border);
    }, {});
    divider->setFixedWidth(1);
    toolbarRow_->addWidget(divider);
    auto addToggle = [&](const QString& name, const QString& key, const QString& pref, bool on) {
        // The handler captures copies: it runs long after this helper's parameters are gone. The
        // state it holds is the one drawn, which toggle() then inverts.
        auto* t = new PaneToggle(name, on, [this, pref, on] { toggle(pref, on); });
        t->setTooltip((on ? QStringLiteral("Hide ") : QStringLiteral("Show ")) + name + QStringLiteral(" (") + key +
                      QStringLiteral(")"));
        toolbarRow_->addWidget(t, 0, Qt::AlignVCenter);
    };
    addToggle(QStringLiteral("Watchlist"), QStringLiteral("w"), QStringLiteral("workspace.watchOn"), watchOn_);
    addToggle(QStringLiteral("Chart"), QStringLiteral("l"), QStringLiteral("workspace.chartOn"), chartOn_);
    addToggle(QStringLiteral("Analysis"), QStringLiteral("a"), QStringLiteral("workspace.analysisOn"), analysisOn_);
    toolbarRow_->addStretch(1);
    // At most one badge: the delay text for real data that has one, or the synthetic mark. Real
    // data without a delay text gets neither.
    if (d && !d->synthetic && !d->delay.empty())
        toolbarRow_->addWidget(new Badge2(QString::fromStdString(d->delay), QStringLiteral("warn")), 0, Qt::AlignVCenter);
    else if (d && d->synthetic)
        toolbarRow_->addWidget(new Badge2(QStringLiteral("Synthetic data"), QStringLiteral("warn")), 0, Qt::AlignVCenter);
    auto* engine = new TextLine(app.engine ? app.engine->label() : QString(),
                                [](const T& t) { return t.text(11.5, {.color = t.k().muted, .mono = true}); }, false);
    engine->setObjectName(QStringLiteral("engineLabel"));
    engineLabel_ = engine;
    toolbarRow_->addWidget(engine, 0, Qt::AlignVCenter);
    toolbarRow_->addWidget(new BqIconButton(
        BqIcons::kbd,
        QString::fromUtf8("Keys: [ ] expiry · 1 2 3 Greek sets · c s p centre pane · a Analysis · l chart · w watchlist"),
        nullptr, 24), 0, Qt::AlignVCenter);
    // A rebuilt row does not resize the toolbar by itself, so the fit that otherwise follows a
    // resize event is made here.
    fitToolbar();
}

void WorkspaceScreen::fitToolbar() {
    fitDeskRow(toolbar_, toolbarRow_, {engineLabel_.data(), layoutCaption_.data()});
}

// Makes a new body for the current tab. A tab id other than strike or pressure gets the chain, so
// an unknown id still shows something.
QWidget* WorkspaceScreen::centreBody(const DatasetPtr& d, const QString& u) {
    const WorkspaceContext ctx{*this, *app_, d, u, expiries_};
    const WorkspaceBodies& b = workspaceBodies();
    if (s_.center == QStringLiteral("strike")) {
        if (b.strike) return b.strike(ctx);
        return slotBody(QStringLiteral("The dealer-exposure strike plot of ") + u + QStringLiteral(" shows here."));
    }
    if (s_.center == QStringLiteral("pressure")) {
        if (b.pressure) return b.pressure(ctx);
        return slotBody(QStringLiteral("The pressure map of ") + u + QStringLiteral(" shows here."));
    }
    if (b.chain) return b.chain(ctx);
    return slotBody(QStringLiteral("The option chain ladder of ") + u + QStringLiteral(" shows here."));
}

QWidget* WorkspaceScreen::bottomBody(const DatasetPtr& d, const QString& bs) {
    // The chart pane may show another symbol than the chain, so its own dataset is looked up; the
    // chain's stands in if there is none.
    DatasetPtr db = app_->datasetFor(bs);
    if (!db) db = d;
    const WorkspaceBodies& b = workspaceBodies();
    if (s_.bottom == QStringLiteral("smile")) {
        if (b.smile) return b.smile(*this, *app_, db, bs);
        return slotBody(QStringLiteral("The volatility smile of ") + bs + QStringLiteral(" shows here."));
    }
    if (s_.bottom == QStringLiteral("term")) {
        if (b.term) return b.term(*this, *app_, db, bs);
        return slotBody(QStringLiteral("The term structure of ") + bs + QStringLiteral(" shows here."));
    }
    return nullptr;  // the price chart: made by the caller
}

// Brings the panes in line with the state refresh() has settled. The watchlist, the quote and the
// small tools are remade on each call, while the centre, bottom and analysis bodies are remade
// when their key or symbol changes, so they keep their widgets across ordinary refreshes.
void WorkspaceScreen::buildFrame(const DatasetPtr& d, const QString& u) {
    AppState& app = *app_;
    const std::string us = u.toStdString();
    const QStringList symbols = app.symbols();  // one scan of the datasets per build
    // The left column.
    leftCol_->setVisible(watchOn_);
    splitW_->setVisible(watchOn_);
    leftCol_->setFixedWidth(bqIntPx(sizeW_));
    if (watchOn_) {
        clearDeskLayout(watchHost_->layout());
        clearDeskLayout(quoteHost_->layout());
        const int n = static_cast<int>(symbols.size());
        watchHost_->setFixedHeight(bqIntPx(watchlistHeight(n)));
        auto* count = new TextLine(QString::number(n), [](const T& t) { return t.text(11, {.color = t.k().muted, .mono = true}); },
                                   false);
        // The handlers below belong to widgets that are replaced on each build, so they reach the
        // screen through a guarded pointer.
        QPointer<WorkspaceScreen> self(this);
        watchPane_ = new BqPane({.title = QStringLiteral("Watchlist"),
                                 .link = app.paneLink(QStringLiteral("watchlist")),
                                 .onLink =
                                     [self](std::optional<int> g) {
                                         if (self && self->app_)
                                             self->guardedWrite(
                                                 [&] { self->app_->setPaneLink(QStringLiteral("watchlist"), g); });
                                     },
                                 .trailing = {count},
                                 .body = new WatchlistPane(app, u, [self](const QString& s) {
                                     if (self) self->pick(s);
                                 })});
        watchPane_->setObjectName(QStringLiteral("watchPane"));
        watchHost_->layout()->addWidget(watchPane_);
        quotePane_ = new BqPane({.title = QString::fromUtf8("Quote · ") + u, .body = new QuotePane(app, d, u)});
        quotePane_->setObjectName(QStringLiteral("quotePane"));
        quoteHost_->layout()->addWidget(quotePane_);
    } else {
        // The pointers are dropped before the widgets are cleared away, so neither is left
        // pointing at a removed pane while the column is hidden.
        watchPane_ = nullptr;
        quotePane_ = nullptr;
        clearDeskLayout(watchHost_->layout());
        clearDeskLayout(quoteHost_->layout());
    }

    // The centre pane.
    centrePane_->setLink(app.paneLink(QStringLiteral("chain")));
    clearDeskLayout(centreTools_->layout());
    // The Greek set applies to the chain, so the other two tabs get no selector.
    if (s_.center == QStringLiteral("chain")) {
        auto* seg = new Seg<QString>({QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")},
                                     {QStringLiteral("Core"), QStringLiteral("2nd order"), QStringLiteral("3rd order")},
                                     s_.greekSet, [this](QString v) {
                                         s_.greekSet = v;
                                         refresh();
                                     });
        seg->setObjectName(QStringLiteral("greekSet"));
        hrow(centreTools_)->addWidget(seg, 0, Qt::AlignVCenter);
    }
    // The key decides whether the body is reused. The strike plot and the pressure map carry the
    // symbol, as in strike/ABC, and are remade when it changes; the chain's key is the bare tab
    // name, so its widget stays across symbols.
    const QString ck = s_.center == QStringLiteral("strike") || s_.center == QStringLiteral("pressure")
                           ? s_.center + QStringLiteral("/") + u
                           : s_.center;
    if (ck != centreKey_ || !centreBody_) {
        centreKey_ = ck;
        centreBody_ = centreBody(d, u);
        centrePane_->setCurrent(s_.center, centreBody_);
    }

    // The bottom pane.
    bottomPane_->setVisible(chartOn_);
    splitC_->setVisible(chartOn_);
    bottomPane_->setFixedHeight(bqIntPx(sizeC_));
    const auto chartLink = app.paneLink(QStringLiteral("chart"));
    bottomPane_->setLink(chartLink);
    const QString bs = bottomSymbol().value_or(u);
    clearDeskLayout(bottomTools_->layout());
    // A linked pane gets its symbol from the group, so a selector is offered just when it is
    // unlinked.
    if (!chartLink) {
        std::vector<BqChoice> syms;
        for (const QString& s : symbols) syms.push_back({s, s});
        auto* select = new BqSelect(syms, bs, [this](QVariant v) {
            s_.chartSymbol = v.toString();
            refresh();
        }, BqSelect::Options{.width = 96, .mono = true});
        select->setObjectName(QStringLiteral("chartSymbolSelect"));
        hrow(bottomTools_)->addWidget(select, 0, Qt::AlignVCenter);
    }
    auto* symText = new TextLine(bs, [](const T& t) { return t.text(11.5, {.mono = true, .w = 600}); }, false);
    symText->setObjectName(QStringLiteral("chartSymbol"));
    hrow(bottomTools_)->addWidget(symText, 0, Qt::AlignVCenter);
    hrow(bottomTools_)->addWidget(new BqIconButton(BqIcons::chevd, QStringLiteral("Hide the chart pane (l)"), [this] {
        setPref(QStringLiteral("workspace.chartOn"), false);
    }), 0, Qt::AlignVCenter);
    if (chartOn_) {
        // An id other than smile or term counts as the chart, which also covers an unknown value
        // from the start options.
        const bool chartTab = s_.bottom != QStringLiteral("smile") && s_.bottom != QStringLiteral("term");
        // The chart's key has no symbol because the existing chart is told to follow a new one.
        // The other two carry it, as in smile/ABC, and are remade.
        const QString bk = chartTab ? QStringLiteral("chart") : s_.bottom + QStringLiteral("/") + bs;
        // The time to expiry of the selected expiry, for the chain's underlying only.
        std::optional<double> tSel;
        // The selected expiry comes from the chain's own list, so it is not applied to another
        // symbol. The first quote of that expiry supplies the time; without a match the value
        // stays empty.
        if (bs == u && s_.expiry)
            for (const auto& q : d->quotes)
                if (q.underlying.view() == us && QString::fromStdString(bq::data::Dataset::expiryKey(q)) == *s_.expiry) {
                    tSel = q.T;
                    break;
                }
        if (bk != bottomKey_ || !bottomBody_) {
            bottomKey_ = bk;
            bottomBody_ = chartTab ? new PriceChartPane(app, bs, tSel) : bottomBody(d, bs);
            bottomPane_->setCurrent(s_.bottom, bottomBody_);
        } else if (auto* chart = priceChart()) {
            // Keeps the chart widget and hands it the current symbol and time, which may have
            // changed although the key did not.
            chart->follow(bs, tSel);
        }
    } else if (bottomBody_) {
        // A hidden bottom pane starts afresh when it is shown again.
        bottomKey_.clear();
        bottomBody_ = nullptr;
        bottomPane_->setCurrent(s_.bottom, slotBody(QString()));
    }

    // The analysis pane or its rail.
    splitA_->setVisible(analysisOn_);
    analysisPane_->setVisible(analysisOn_);
    analysisPane_->setFixedWidth(bqIntPx(sizeA_));
    // The rail and its gap take the place of the folded pane, so they are visible exactly when the
    // pane is not.
    rail_->setVisible(!analysisOn_);
    railGap_->setVisible(!analysisOn_);
    clearDeskLayout(analysisTools_->layout());
    if (!s_.legs.empty())
        hrow(analysisTools_)->addWidget(new BqButton(QStringLiteral("Clear"), [this] {
            // With the legs gone the preference alone decides, so the pane closes too unless it
            // was opened by choice.
            s_.legs.clear();
            refresh();
        }, BqButton::Options{.kind = BqButtonKind::ghost, .small = true}), 0, Qt::AlignVCenter);
    hrow(analysisTools_)->addWidget(new BqIconButton(BqIcons::side, QStringLiteral("Collapse (a)"), [this] {
        // The legs have to go first: as long as there are some, refresh() holds the pane open
        // regardless of the preference stored on the next line.
        s_.legs.clear();
        setPref(QStringLiteral("workspace.analysisOn"), false);
    }), 0, Qt::AlignVCenter);
    // The body is made when the pane is first shown and again when the underlying differs from the
    // one noted in the property. A change of legs alone does not remake it, and nothing is made
    // while the pane is folded.
    if (analysisOn_ && (!analysisPane_->params().body || analysisPane_->property("bqUnderlying").toString() != u)) {
        analysisPane_->setProperty("bqUnderlying", u);
        const WorkspaceContext ctx{*this, app, d, u, expiries_};
        QWidget* body = workspaceBodies().analysis
                            ? workspaceBodies().analysis(ctx)
                            : slotBody(QStringLiteral("The P/L analysis of a structure on ") + u +
                                       QStringLiteral(" shows here: click a bid or an ask in the chain to add a leg."));
        analysisPane_->setCurrent(std::nullopt, body);
    }
}

// ---- registration ------------------------------------------------------------------

void registerWorkspaceScreens(bq::app::ScreenRegistry& r) {
    installPriceChartLayers();
    installChainBodies();
    installExposureBodies();
    namespace ids = bq::app::ids;
    using G = bq::app::NavGroupKind;
    const QString analysis = ids::strikePlot;
    auto factory = [](const char* mode) {
        // The lambda keeps the bare pointer and uses it when the screen is created, so the mode
        // must be a string literal or something else that lives as long as the registry.
        return [mode](AppState& state, const QString& route, QWidget* parent) -> QWidget* {
            return new WorkspaceScreen(QString::fromLatin1(mode), &state, route, parent);
        };
    };
    r.add({.id = ids::workspace, .title = QStringLiteral("Workspace"), .label = QStringLiteral("Workspace"),
           .icon = &BqIcons::workspace, .area = bq::app::ScreenArea::desktop, .nav = {.group = G::trading, .order = 10},
           .needsPricedData = true, .followsSymbol = true, .desktop = factory("chain")});
    r.add({.id = ids::strikePlot, .title = QStringLiteral("Strike Plot"), .icon = &BqIcons::strike,
           .area = bq::app::ScreenArea::desktop,
           .nav = {.group = G::trading, .sectionTitle = QStringLiteral("Analysis"), .order = 30},
           .needsPricedData = true, .followsSymbol = true, .desktop = factory("strike")});
    // Placed in the section that the strike plot entry opens: the section is named by that entry's
    // id, and order 31 puts this one right after its 30.
    r.add({.id = ids::pressure, .title = QStringLiteral("Pressure map"), .icon = &BqIcons::pressure,
           .area = bq::app::ScreenArea::desktop, .nav = {.group = G::trading, .section = analysis, .order = 31},
           .needsPricedData = true, .followsSymbol = true, .desktop = factory("pressure")});
}

}  // namespace bq::desktop
