#pragma once
// The workspace's dealer-exposure strike plot: per strike GEX, open interest,
// net open interest, vanna, charm or gamma drift as call and put bars, with
// the walls, the spot, the zero-gamma flip (from a spot grid of the engine,
// computed after the frame on a worker) and dotted lines of the two previous
// recorded days. Every figure rests on the positioning assumption the user
// picks.
//
// The numbers come from pure functions (exposureSet, strikeData,
// zeroGammaFlip, ...) that the view and the tests share.
#include <bq_desktop/app_state.h>
#include <bq_desktop/live/recorder.h>

#include <bq_charts/plot.h>
#include <bq_charts_finance/option_charts.h>
#include <bq_data/value.h>
#include <bq_design_system/strips.h>
#include <bq_engine/gex.h>

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class BqPlotViewWidget;
class QVBoxLayout;

namespace bq::desktop {

class ExplanationText;

// The indices of the dataset's quotes of the symbol (and of the expiry key,
// when one is given) whose open interest (absent: 0) is above 0, in quote
// order.
std::vector<std::int64_t> exposureSet(const bq::data::Dataset& dataset, const QString& symbol,
                                      const std::optional<QString>& expiryKey);

// One recorded day of the symbol: its day text ("yyyy-MM-dd") and its rows,
// each a map from column name to cell ("strike", "right", "oi", "gamma",
// "spot", ...): the recorder's RecordedDay.
using EarlierDay = RecordedDay;
// The reader of the last snapshot of each of the two latest earlier days on
// which the symbol was recorded. It may throw (a damaged recording).
using PreviousDaysReader = std::function<std::vector<EarlierDay>(AppState&, const QString& symbol)>;
// The reader every strike plot uses: the recorder's previousDays over this
// machine's recordings (tests replace it).
PreviousDaysReader& previousDaysReader();

// The lens keys in display order and their labels.
const QStringList& strikeLensKeys();
QString strikeLensLabel(const QString& key);

// Everything one build of the strike plot shows.
struct StrikeData {
    std::vector<std::int64_t> set;       // exposureSet
    std::vector<double> strikes;         // distinct, ascending
    double spot = 0;                     // of the set's first row
    bq_engine::ExposureResult exposure;  // under the state's positioning
    double oppositeTotal = 0;            // under the opposite assumption
    std::vector<double> drift;           // gamma drift per strike
    std::vector<double> first, second;   // the lens's call and put series
    double callWall = 0, putWall = 0;
    std::vector<BqNamedValues> earlier;  // newest day first
    bool earlierFailed = false;          // the reader threw: no lines
    std::optional<double> sensitivity;   // h = (T - A) / |A|
    bool ownAvailable = false;           // a row of the set has a dealer position
};

// The build's numbers; none when the exposure set is empty. The earlier
// days are read (through `earlier`, which may throw) only for the lenses
// "gex", "oi" and "netoi".
std::optional<StrikeData> strikeData(const bq::data::Dataset& dataset, const QString& symbol,
                                     const std::optional<QString>& expiryKey, const QString& lens,
                                     bq_engine::Positioning positioning, const bq_engine::GexCalc& gex,
                                     const std::function<std::vector<EarlierDay>()>& earlier);

// The earlier-day values per current strike for a lens ("gex", "oi" or
// "netoi"); rows whose strike is not one of the strikes are skipped.
std::vector<double> earlierValues(const EarlierDay& day, const std::vector<double>& strikes, const QString& lens,
                                  bq_engine::Positioning positioning, double spot);

// The key of a flip computation: dataset, symbol, expiry (or "all"),
// positioning and load time.
QString flipKey(const bq::data::Dataset& dataset, const QString& symbol, const std::optional<QString>& expiryKey,
                bq_engine::Positioning positioning);
// The 41 spots 0.9 S to 1.1 S.
std::vector<double> flipSpots(double spot);
// The grid input of the flip: the set's quotes, their "iv" (NaN when the
// column is missing), the spots, time 0.
bq_engine::GridSpec flipSpec(const bq::data::Dataset& dataset, const std::vector<std::int64_t>& set, double spot,
                             bq_engine::Positioning positioning);
// The first sign change of g along s (a NaN counts as a change), linearly
// interpolated; none without one (or when the interpolation is not finite).
std::optional<double> zeroGammaFlip(const std::vector<double>& s, const std::vector<double>& g);

// The value text of the open-interest lenses: the money magnitudes without
// the dollar sign ("12K", "−4K", "250").
QString contractsText(double value);

// The six headline cells.
std::vector<BqMetric> strikeMetrics(const QWidget* context, const StrikeData& data, std::optional<double> flip,
                                    bq_engine::Positioning positioning);
// The read-out rows of strike i.
std::vector<BqPlotRow> strikeReadout(const QWidget* context, const StrikeData& data, std::int64_t i);
// The footer sentence.
QString strikeFooter(bq_engine::Positioning positioning, bool nativeExposure, bool synthetic);
// The help text.
QString strikeHelpText();

// Sets the workspace's "strike" and "pressure" body makers (once, at start-up).
void installExposureBodies();

class StrikePlot : public QWidget {
    Q_OBJECT
public:
    // onStrike receives a clicked strike (the workspace opens the chain at
    // its expiry).
    StrikePlot(AppState& state, DatasetPtr dataset, QString symbol, std::function<void(double)> onStrike,
               QWidget* parent = nullptr);
    ~StrikePlot() override;

    const QString& lens() const { return lens_; }
    const std::optional<QString>& expiry() const { return expiry_; }
    bq_engine::Positioning positioning() const { return positioning_; }
    std::optional<double> flip() const { return flip_; }
    const std::optional<QString>& storedFlipKey() const { return flipKey_; }
    // Lens: rebuilds only. Expiry (empty: all) and positioning also clear the flip.
    void setLens(const QString& lens);
    void setExpiry(const std::optional<QString>& expiry);
    void setPositioning(bq_engine::Positioning p);

    // The last build's numbers (none: the warn note or no engine).
    const std::optional<StrikeData>& data() const { return data_; }
    // What the pane shows: "note", "noEngine" or "plot".
    QString showing() const { return showing_; }
    QString noteText() const { return noteText_; }
    const std::vector<BqMetric>& metrics() const { return metrics_; }
    QString footer() const;
    BqPlotViewWidget* plot() const { return plot_; }
    QWidget* toolbar() const { return toolbar_; }
    // Flip computations started (tests).
    int flipRuns() const { return flipRuns_; }
    // Flip computations answered, failed ones included (tests).
    int flipAnswers() const { return flipAnswers_; }
    // Calls the strike callback as a click on the plot does.
    void selectStrike(double strike);

    void rebuild();

private:
    void buildToolbar();
    void scheduleFlip();
    QCoro::Task<void> runFlip(QString key, bq_engine::GridSpec spec, std::vector<double> spots);

    AppState& app_;
    DatasetPtr dataset_;
    QString symbol_;
    std::function<void(double)> onStrike_;
    QString lens_ = QStringLiteral("gex");
    std::optional<QString> expiry_;
    bq_engine::Positioning positioning_ = bq_engine::Positioning::standard;
    std::optional<double> flip_;
    std::optional<QString> flipKey_;
    std::optional<StrikeData> data_;
    std::vector<BqMetric> metrics_;
    QString showing_;
    QString noteText_;
    int flipRuns_ = 0;
    int flipAnswers_ = 0;
    bool flipQueued_ = false;
    QString toolbarKey_;

    QVBoxLayout* root_ = nullptr;
    QWidget* toolbar_ = nullptr;
    QWidget* note_ = nullptr;
    BqMetricStrip* strip_ = nullptr;
    BqPlotViewWidget* plot_ = nullptr;
    ExplanationText* footer_ = nullptr;
};

}  // namespace bq::desktop
