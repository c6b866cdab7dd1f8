#pragma once
// The charts screen (route "charts"): the made-up instrument "XYZ" in candles
// with volume, an optional bid/ask band, trade fills and the position's
// profit and loss, the engine's studies, drawings per data set, streaming of
// made-up trades at display rate, a PNG snapshot, live paint statistics and
// a benchmark mode that prints "bqbench" lines.
#include <bq_charts_screen/frame_clock.h>
#include <bq_charts_screen/synthetic_feed.h>

#include <bq_charts/controller.h>
#include <bq_charts_finance/drawing_layer.h>
#include <bq_charts_finance/study.h>
#include <bq_engine/ta_backend.h>

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class BqChart;
class BqCheck;
class BqDrawingToolbar;
class BqSelect;
class BqStudyBar;
class EngineHeikinAshi;

namespace bq::app {

class AppController;
class ScreenRegistry;

// What the start option BQ_CHARTS asks for.
struct ChartsOptions {
    BqCandleStyle style = BqCandleStyle::candles;
    DemoSet set = DemoSet::minutes;
    BqScaleMode scale = BqScaleMode::linear;
    bool band = false;
    bool stream = false;
    bool bench = false;
    bool picker = false;
    bool draw = false;
    QString studies = QStringLiteral("EMA:20,BBANDS,RSI,MACD");
    // The crosshair's place as a fraction of the time-scale width.
    std::optional<double> cross;
};
ChartsOptions parseChartsOptions(const QString& value);

// One item of a study list: the upper-cased function name and its number.
struct ChartsStudyItem {
    QString name;
    std::optional<double> number;
};
// The items of a study list ("+" and "," separate them); stopped when an
// item's number does not parse (the items before it are kept).
struct ChartsStudyList {
    std::vector<ChartsStudyItem> items;
    bool stopped = false;
};
ChartsStudyList parseStudyList(const QString& text);

// The p-quantile of a list (sorted copy, index round((n - 1) × p)); 0 when empty.
double chartsPct(const std::vector<double>& values, double p);
// Milliseconds with 2 decimals below 10, else 1.
QString chartsMs(double ms);

// A timer the screen runs; destroying it stops it.
class ChartsTimer {
public:
    virtual ~ChartsTimer() = default;
    virtual void stop() = 0;
};
using ChartsTimerFactory = std::function<std::unique_ptr<ChartsTimer>(int ms, bool repeat, std::function<void()>)>;
// The factory of QTimer-based timers.
ChartsTimerFactory qtChartsTimers();

// What the screen reaches outside itself; tests replace any of it.
struct ChartsDeps {
    std::optional<QString> option;  // the value of BQ_CHARTS
    std::function<QCoro::Task<std::shared_ptr<TaBackend>>()> openBackend;
    std::shared_ptr<BqDrawingStore> store;
    std::function<QCoro::Task<std::optional<QString>>(QString name, QByteArray bytes, QWidget* parent)> save;
    std::function<QCoro::Task<std::optional<StudyChoice>>(QWidget* context, std::shared_ptr<TaBackend>,
                                                         std::optional<StudyChoice> initial, bool hasQuotes)>
        pick;
    std::function<std::unique_ptr<FrameTicker>(QWidget* context)> ticker;
    ChartsTimerFactory timer;
    std::function<void(const QString& line)> print;  // one benchmark line
    bool frameTimings = true;                         // listen to the window's frame timings

    // The program's: the option, the controller's backend and drawing store,
    // the save dialog, the picker, the animation ticker, Qt timers, stdout.
    static ChartsDeps forApp(AppController& app);
};

class ChartsStatsPanel;

class ChartsScreen : public QWidget {
    Q_OBJECT
public:
    explicit ChartsScreen(ChartsDeps deps, QWidget* parent = nullptr);
    ~ChartsScreen() override;

    // --- state, for the owner and tests --------------------------------------
    const ChartsOptions& options() const { return options_; }
    BqBars& bars() { return bars_; }
    BqValues& bid() { return *bid_; }
    BqValues& ask() { return *ask_; }
    BqValues& pnl() { return *pnl_; }
    BqChartController& chart() { return *chart_; }
    BqChartPane& pricePane() { return *price_; }
    BqChartPane& pnlPane() { return *pnlPane_; }
    BqCandles& candles() { return *candles_; }
    BqVolume& volume() { return *volume_; }
    BqBand& band() { return *band_; }
    BqMarkers& fills() { return *fills_; }
    BqDrawingLayer& drawings() { return *drawings_; }
    SyntheticFeed& feed() { return feed_; }
    const DemoPosition& position() const { return position_; }
    DemoSet set() const { return set_; }
    bool streaming() const { return streaming_; }
    bool bandShown() const { return bandShown_; }
    const std::shared_ptr<TaBackend>& backend() const { return backend_; }
    std::vector<BqStudy*> studies() const;
    const std::optional<QString>& status() const { return status_; }
    const std::vector<double>& buildTimes() const { return build_; }
    const std::vector<double>& rasterTimes() const { return raster_; }
    int frames() const { return frames_; }
    BqStudyBar* studyBar() const { return studyBar_; }
    BqDrawingToolbar* drawingToolbar() const { return toolbar_; }
    BqCheck* streamCheck() const { return streamCheck_; }
    BqSelect* setSelect() const { return setSelect_; }
    ChartsStatsPanel* statsPanel() const { return stats_; }
    BqChart* chartView() const { return chartView_; }

    // --- operations ----------------------------------------------------------
    // Regenerates the current set and resets the chart.
    void load();
    // Stops streaming when on, then loads the set.
    void switchSet(DemoSet set);
    void setStyle(BqCandleStyle style);
    void applyStyle();
    void addStudy(const StudyChoice& choice);
    void removeStudy(BqStudy& study);
    QCoro::Task<> pick(BqStudy* editing = nullptr);
    void toggleStream(bool on);
    void setBandShown(bool on);
    void setVolumeShown(bool on);
    void setFillsShown(bool on);
    void setDrawShown(bool on);
    QCoro::Task<> snapshot();
    // One live frame (the ticker's callback).
    void onFrame();
    // One batch of frame timings.
    void onTimings(const std::vector<FrameTiming>& batch);
    // The panel's figures (label, value) in order.
    std::vector<std::pair<QString, QString>> statsItems() const;
    // One benchmark line of the figures now.
    QString benchLine() const;
    // A tick of the benchmark timer.
    void benchTick();

protected:
    void showEvent(QShowEvent* e) override;

private:
    void listenToFrames();
    void setStatus(std::optional<QString> text);
    void refreshStudyBar();
    void afterFirstFrame();
    void putDemoDrawings();
    QCoro::Task<> startBackend();
    QCoro::Task<> useDrawings(QString key, std::uint64_t generation);

    ChartsDeps deps_;
    ChartsOptions options_;
    // Data first: everything below refers to it.
    BqBars bars_;
    std::unique_ptr<BqValues> bid_, ask_, pnl_;
    BqPriceScale priceScale_, pnlScale_;
    std::unique_ptr<BqCandles> candles_;
    std::unique_ptr<BqVolume> volume_;
    std::unique_ptr<BqBand> band_;
    std::unique_ptr<BqMarkers> fills_;
    std::unique_ptr<BqBaseline> pnlLine_;
    std::unique_ptr<BqChartController> chart_;
    BqChartPane* price_ = nullptr;
    BqChartPane* pnlPane_ = nullptr;
    std::unique_ptr<BqDrawingLayer> drawings_;
    std::unique_ptr<EngineHeikinAshi> ha_;
    std::vector<std::unique_ptr<BqStudy>> studies_;
    std::unique_ptr<FrameTicker> ticker_;
    std::unique_ptr<ChartsTimer> firstFrame_, crossTimer_, benchTimer_;
    SyntheticFeed feed_;
    DemoPosition position_;
    DemoSet set_ = DemoSet::minutes;
    BqCandleStyle style_ = BqCandleStyle::candles;
    bool bandShown_ = false;
    bool streaming_ = false;
    bool drawShown_ = false;
    bool warmup_ = false;
    int benchTicks_ = 0;
    int frames_ = 0;
    int timingsId_ = 0;
    QPointer<FrameTimingsHub> hub_;
    std::uint64_t loadGeneration_ = 0;
    std::optional<QString> status_;
    std::vector<double> build_, raster_;
    std::shared_ptr<TaBackend> backend_;

    BqStudyBar* studyBar_ = nullptr;
    BqDrawingToolbar* toolbar_ = nullptr;
    BqCheck* streamCheck_ = nullptr;
    BqSelect* setSelect_ = nullptr;
    QWidget* toolbarSlot_ = nullptr;
    BqChart* chartView_ = nullptr;
    ChartsStatsPanel* stats_ = nullptr;
};

// The statistics row under the chart: rebuilt by its own 500 ms timer.
class ChartsStatsPanel : public QWidget {
    Q_OBJECT
public:
    ChartsStatsPanel(ChartsScreen& screen, const ChartsTimerFactory& timers, QWidget* parent = nullptr);
    // Shows the screen's figures now (what the timer does).
    void refresh();
    // The texts shown: "label  value" per figure, then the status text.
    QStringList texts() const;

private:
    ChartsScreen* screen_;
    std::unique_ptr<ChartsTimer> tick_;
    std::vector<QWidget*> items_;
};

// Registers the "charts" console page.
void registerChartsScreen(ScreenRegistry& registry);

}  // namespace bq::app
