#pragma once
// The Bar indicators screen: daily bars as candles with volume and the
// engine's exact technical studies on them; the bars come from a synthetic
// series, a bars file or the user's Alpaca daily bars. With the local
// engine's exact kernels a side card compares the exact rolling variance
// with a float64 running-sum variance.
#include <bq_charts/controller.h>
#include <bq_charts/data.h>
#include <bq_charts/scales.h>
#include <bq_charts/series.h>
#include <bq_charts_finance/study.h>
#include <bq_data/synthetic.h>
#include <bq_engine/ta_backend.h>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <vector>

class BqChart;
class BqStudyBar;
class QVBoxLayout;
class QHBoxLayout;

namespace bq::app {
class ScreenRegistry;
}

namespace bq_engine {
class ExactIndicators;
}

namespace bq::desktop {

class AppState;

// The comparison of the card "Why exact matters".
struct VarianceComparison {
    std::vector<double> differences;  // plain − exact, NaN where either is not finite
    double largestError = 0;
    double largestRelative = 0;
    int negatives = 0;
};
// Prices = closes + 1,000,000; throws the kernel's failure.
VarianceComparison compareVariance(const bq_engine::ExactIndicators& exact, const std::vector<double>& closes);
// "4.66e-10", "0.00e+0".
QString exponentTwo(double v);

class IndicatorsScreen : public QWidget {
    Q_OBJECT
public:
    explicit IndicatorsScreen(AppState* state, QWidget* parent = nullptr);
    ~IndicatorsScreen() override;

    const bq::data::Bars& bars() const { return *bars_; }
    QString sourceLabel() const { return source_; }
    const std::optional<QString>& error() const { return error_; }
    QString symbol() const { return symbol_; }
    void setSymbol(const QString& s) { symbol_ = s; }
    bool compare() const { return compare_; }
    void setCompare(bool on);
    const std::shared_ptr<TaBackend>& backend() const { return backend_; }
    bool backendDone() const { return backendDone_; }
    std::vector<BqStudy*> studies() const;
    BqChartController& controller() { return *chart_; }
    BqBars& chartBars() { return chartBars_; }
    // How often the chart was given a new bars object.
    int loads() const { return loads_; }
    // The warn note's text; empty when none is shown.
    QString warnText() const;
    // Whether the engine offers its exact kernels (the chip shows).
    bool hasExact() const;

    void replaceBars(bq::data::Bars bars, QString label);
    void addStudy(const StudyChoice& choice);
    void removeStudy(BqStudy* study);
    QCoro::Task<void> pick(BqStudy* editing = nullptr);
    // The bars file is read on a worker; its rows so far show in the busy
    // text. A cancel, a failure or a later request keeps the bars shown.
    QCoro::Task<void> openFile();
    const std::optional<QString>& busyText() const { return busy_; }
    bool reading() const { return reading_ != nullptr; }
    void cancelRead();
    QCoro::Task<void> fromAlpaca();
    // The export table.
    std::pair<std::vector<QString>, std::vector<std::vector<double>>> exportTableData() const;
    QCoro::Task<void> exportAll();

    void rebuild();

signals:
    void backendSettled();

private:
    QCoro::Task<void> start();
    void show();
    void showReadProgress();
    std::shared_ptr<bq_engine::ExactIndicators> exact() const;

    QPointer<AppState> state_;
    std::shared_ptr<const bq::data::Bars> bars_;
    std::shared_ptr<const bq::data::Bars> shown_;
    QString source_ = QStringLiteral("Synthetic series (not market data)");
    bool compare_ = false;
    std::optional<QString> error_;
    std::optional<QString> busy_;                         // the bars file being read
    QString readingName_;                                 // "Reading spy.csv…"
    std::shared_ptr<bq::data::ImportProgress> reading_;  // that read's progress
    QPointer<QWidget> busyLine_;
    QString symbol_ = QStringLiteral("SPY");
    BqBars chartBars_;
    BqPriceScale priceScale_;
    std::unique_ptr<BqChartController> chart_;  // before the series: they go first
    std::unique_ptr<BqCandles> candles_;
    std::unique_ptr<BqVolume> volume_;
    BqChartPane* price_ = nullptr;
    std::vector<std::unique_ptr<BqStudy>> studies_;
    std::shared_ptr<TaBackend> backend_;
    bool backendDone_ = false;
    int loads_ = 0;
    int generation_ = 0;  // the later bars request wins

    QVBoxLayout* top_ = nullptr;  // rebuilt parts above the chart
    BqStudyBar* studyBar_ = nullptr;
    QPointer<BqChart> chartView_;
    QHBoxLayout* chartRow_ = nullptr;
    QWidget* compareBox_ = nullptr;
};

void registerIndicatorsScreen(bq::app::ScreenRegistry& registry);

}  // namespace bq::desktop
