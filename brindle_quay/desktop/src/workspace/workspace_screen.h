#pragma once
// The desktop options workspace: the watchlist over the quote pane, the
// centre pane (chain, strike plot or pressure map) over the bottom pane
// (price chart, smile or term structure), and the analysis pane that folds
// into a rail; a toolbar of layouts and pane toggles above them, and the
// workspace keys. Pane sizes, visibility, links and layouts are preferences
// of the desktop state ("layout.json").
//
// The centre, smile, term and analysis bodies (and the quick structures of
// the start option BQ_STRUCTURE) come from workspaceBodies(); a body without
// a maker shows a line saying what will show there.
#include <bq_desktop/app_state.h>
#include <bq_desktop/live/recorder.h>

#include <bq_core/json.h>

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class BqOverlayLayer;
class BqPane;
class BqSplitter;
class QHBoxLayout;
class QKeyEvent;
class QStackedLayout;
class QVBoxLayout;

namespace bq::app {
class ScreenRegistry;
}

namespace bq::desktop {

class PriceChartPane;
class WorkspaceScreen;

// One leg of a hypothetical structure: a quote of the workspace's dataset
// and a signed number of contracts.
struct Leg {
    std::int64_t index = 0;
    std::int64_t qty = 0;
    bool operator==(const Leg&) const = default;
};

// Recorded implied volatilities of an underlying's contracts, by contract.
using IvHistoryReader = std::function<IvHistory(AppState&, const QString& underlying)>;

// The screen state's fields (the panes of the centre and the analysis read
// and change them through WorkspaceScreen::state()).
struct WorkspaceState {
    std::optional<QString> ownSymbol;
    std::optional<QString> chartSymbol;
    std::optional<QString> expiry;
    std::optional<QString> legsUnderlying;
    QString greekSet = QStringLiteral("first");
    std::vector<Leg> legs;
    double spotShift = 0;
    double volShift = 0;
    double daysForward = 0;
    QString center;
    QString bottom = QStringLiteral("chart");
    QString plView = QStringLiteral("curve");
    bool started = false;
    IvHistory ivHistory;
    std::optional<QString> ivHistoryFor;
    std::map<QString, double> lastValues;
    std::map<QString, bool> moves;
    std::optional<int> hoverRow;
    std::optional<QString> chainScrollKey;
};

// What a centre or analysis body is made of: the screen (its state), the
// underlying's dataset D, the underlying U and its sorted expiries E.
struct WorkspaceContext {
    WorkspaceScreen& screen;
    AppState& app;
    DatasetPtr dataset;
    QString underlying;
    QStringList expiries;
};

// The makers of the bodies that other parts of the desktop provide. Each
// returns a new widget, made when its pane's key changes (the centre: its
// mode, and the underlying for "strike" and "pressure"; the bottom: its
// tab); between those changes the screen keeps the widget and tells it
// nothing: bodies follow AppState::changed themselves.
struct WorkspaceBodies {
    std::function<QWidget*(const WorkspaceContext&)> chain, strike, pressure, analysis;
    // The smile and term structure of the bottom pane's symbol B in its dataset.
    std::function<QWidget*(WorkspaceScreen&, AppState&, DatasetPtr, const QString& symbol)> smile, term;
    // The quick structures of BQ_STRUCTURE: "vertical", "fly" or any other
    // value (the condor), on D and U.
    std::function<std::vector<Leg>(const WorkspaceContext&, const QString& kind)> quickStructure;
};
WorkspaceBodies& workspaceBodies();

// The watchlist pane's height for n symbols: clamp(46 n + 92, 150, 340).
int watchlistHeight(int symbols);

// The presets' names, in order, and their six pane keys.
const QStringList& layoutPresetNames();
std::optional<bq_core::Json> layoutPreset(const QString& name);
// The layout select's names: the presets, then the saved names in code-unit
// order without those equal to a preset.
QStringList layoutChoices(const AppState& state);
// The current layout map: each of the nine layout keys present in the
// preference map, with its value.
bq_core::Json currentLayoutMap(const AppState& state);

class WorkspaceScreen : public QWidget {
    Q_OBJECT
public:
    // mode: "chain", "strike" or "pressure"; route: the route it is shown for.
    WorkspaceScreen(QString mode, AppState* state, QString route, QWidget* parent = nullptr);
    ~WorkspaceScreen() override;

    // The IV-history reader of every workspace (empty histories by default).
    static IvHistoryReader& ivHistoryReader();

    WorkspaceState& state() { return s_; }
    const WorkspaceState& state() const { return s_; }
    AppState* app() const { return app_; }
    const QString& mode() const { return mode_; }

    // The workspace's underlying, or none without symbols.
    std::optional<QString> und() const;
    // The watchlist's pick.
    void pick(const QString& symbol);
    // The strike plot's strike callback: to the chain at the first expiry
    // listing the strike.
    void pickStrike(double strike);
    // The bottom pane's symbol.
    std::optional<QString> bottomSymbol() const;
    // Stores a preference, writes "layout.json" (a failure is shown as a
    // notice; the value stays in the map) and rebuilds.
    void setPref(const QString& key, const bq_core::Json& value);
    // The key handler; true when handled.
    bool onKey(QKeyEvent* event);
    // Applies the layout of the select's name.
    void applyLayout(const QString& name);
    // Saves the current layout under the trimmed name (nothing for a blank).
    void saveLayoutAs(const QString& name);
    // Opens the name dialog; done receives the text or none.
    BqOverlayLayer* askName(std::function<void(std::optional<QString>)> done);
    // Runs one write of the state's preferences ("layout.json"); a failure is
    // shown as a desk notice and the state notifies (the value stays in the map).
    void guardedWrite(const std::function<void()>& write);
    // Whether the screen's route is the current one (set by tests; by default
    // the controller's route, true without a controller).
    std::function<bool()> routeIsCurrent;

    // Rebuilds from the state.
    void refresh();

    // What the screen shows: "empty", "spinner" or "frame".
    QString showing() const { return showing_; }
    // The last build's flags and sizes.
    bool chartOn() const { return chartOn_; }
    bool watchOn() const { return watchOn_; }
    bool analysisOn() const { return analysisOn_; }
    QStringList expiries() const { return expiries_; }
    // Parts of the frame (tests).
    BqPane* watchPane() const { return watchPane_; }
    BqPane* quotePane() const { return quotePane_; }
    BqPane* centrePane() const { return centrePane_; }
    BqPane* bottomPane() const { return bottomPane_; }
    BqPane* analysisPane() const { return analysisPane_; }
    QWidget* rail() const { return rail_; }
    QWidget* toolbar() const { return toolbar_; }
    BqSplitter* watchSplitter() const { return splitW_; }
    BqSplitter* chartSplitter() const { return splitC_; }
    BqSplitter* analysisSplitter() const { return splitA_; }
    PriceChartPane* priceChart() const;
    QWidget* emptyPage() const { return empty_; }
    // The empty state's failure note ("" when none).
    QString emptyFailure() const { return emptyFailure_; }
    // Runs "Open the synthetic sample".
    QCoro::Task<void> openSample();

Q_SIGNALS:
    // After every rebuild that showed the frame: the kept bodies read the
    // state again (legs, expiry, Greek set, shifts).
    void refreshed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildEmpty();
    void buildToolbar(const DatasetPtr& d);
    void buildFrame(const DatasetPtr& d, const QString& u);
    QWidget* centreBody(const DatasetPtr& d, const QString& u);
    QWidget* bottomBody(const DatasetPtr& d, const QString& symbol);
    void drag(const QString& key, double value);
    void endDrag();
    void toggle(const QString& key, bool now);
    // Drops the toolbar's optional texts (the engine's name, which the status
    // bar also shows, then the "Layout" caption) when the row is too narrow.
    void fitToolbar();

    QString mode_;
    QString route_;
    QPointer<AppState> app_;
    WorkspaceState s_;
    QStackedLayout* stack_ = nullptr;
    QWidget* empty_ = nullptr;
    QWidget* spinner_ = nullptr;
    QWidget* frame_ = nullptr;
    QWidget* toolbar_ = nullptr;
    QHBoxLayout* toolbarRow_ = nullptr;
    QPointer<QWidget> layoutCaption_;
    QPointer<QWidget> engineLabel_;
    QWidget* leftCol_ = nullptr;
    QWidget* watchHost_ = nullptr;
    QWidget* quoteHost_ = nullptr;
    BqPane* watchPane_ = nullptr;
    BqPane* quotePane_ = nullptr;
    BqPane* centrePane_ = nullptr;
    BqPane* bottomPane_ = nullptr;
    BqPane* analysisPane_ = nullptr;
    QWidget* centreTools_ = nullptr;
    QWidget* bottomTools_ = nullptr;
    QWidget* analysisTools_ = nullptr;
    QWidget* rail_ = nullptr;
    QWidget* railGap_ = nullptr;
    BqSplitter* splitW_ = nullptr;
    BqSplitter* splitC_ = nullptr;
    BqSplitter* splitA_ = nullptr;
    QString centreKey_, bottomKey_;
    QWidget* centreBody_ = nullptr;
    QWidget* bottomBody_ = nullptr;
    QString showing_;
    bool chartOn_ = true, watchOn_ = true, analysisOn_ = false;
    double sizeW_ = 228, sizeA_ = 380, sizeC_ = 236;
    QStringList expiries_;
    QString emptyFailure_;
    bool sampleRunning_ = false;
    bool building_ = false;
};

// Registers the "workspace", "strike-plot" and "pressure" screens.
void registerWorkspaceScreens(bq::app::ScreenRegistry& registry);

}  // namespace bq::desktop
