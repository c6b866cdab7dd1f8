#pragma once
// The workspace's daily price chart: candles and volume of one symbol's
// daily bars under a header with the last close and its change, or a line
// saying that the session has no bars for it.
//
// The finance layers (studies, the expected-move cone, drawings) attach
// through one point, PriceChartPane::attachPoint(): it is called at every
// build that has bars, after they are loaded, with the chart's controller,
// its price pane and the pane's drawing key "workspace/<layout>/<symbol>".
#include <bq_engine/ta_backend.h>

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class BqBars;
class BqChart;
class BqChartController;
class BqChartPane;
class BqCandles;
class BqPriceScale;
class BqVolume;
class QHBoxLayout;
class QVBoxLayout;

namespace bq::desktop {

class AppState;
class TextLine;

// The cone's volatility for a symbol: the mean "iv" of the four quotes nearest
// the money and in time (|K − S| + 50 T, T ≥ 6/365, iv finite and positive);
// NaN without a dataset, an "iv" column or a qualifying quote.
double coneSigma(const AppState& state, const QString& symbol);
// clamp(T × 365, 3, 60) days; 30 days without a time to expiry.
double coneDays(std::optional<double> timeToExpiry);
// 3 bars without the cone, else days × 252/365 + 1.
double chartRightOffset(bool coneEnabled, double days);
// "workspace/" + layout name + "/" + symbol.
QString drawingKey(const AppState& state, const QString& symbol);
// "+" when last ≥ previous, then the change in percent with 2 decimals.
QString closeChangeText(double last, double previous);

class PriceChartPane;

// What the attached layers give back at a build.
struct PriceChartExtras {
    // Chips for the header, after the change (the pane owns them from then on).
    std::vector<QWidget*> chips;
    // The cone is drawn: the right offset leaves room for it.
    bool coneEnabled = false;
    // A view shown under the header (a drawing toolbar); the pane places it
    // but never deletes it.
    QWidget* belowHeader = nullptr;
};

// The attach point of the finance layers: called at each build that has
// bars (idempotent for the caller: attach once, then follow the key).
using PriceChartAttach = std::function<PriceChartExtras(PriceChartPane& pane, BqChartController& chart,
                                                        BqChartPane& price, const QString& drawKey)>;

class PriceChartPane : public QWidget {
    Q_OBJECT
public:
    PriceChartPane(AppState& state, QString symbol, std::optional<double> timeToExpiry, QWidget* parent = nullptr);
    ~PriceChartPane() override;

    // The one attach point (none by default); set before panes are made.
    static PriceChartAttach& attachPoint();
    // Called before the controller is disposed (layers detach here).
    static std::function<void(PriceChartPane&)>& detachPoint();

    // Shows another symbol or time to expiry (the state lives on).
    void follow(const QString& symbol, std::optional<double> timeToExpiry);
    void build();

    const QString& symbol() const { return symbol_; }
    std::optional<double> timeToExpiry() const { return t_; }
    // What the pane shows: the empty message, or "" with a chart.
    QString emptyMessage() const { return empty_; }
    bool loadedBars() const { return loadedLength_ >= 0; }
    int loads() const { return loads_; }
    double sigma() const { return sigma_; }
    double horizonDays() const { return days_; }
    double rightOffset() const { return rightOffset_; }
    const QString& drawKey() const { return drawKey_; }
    std::shared_ptr<TaBackend> backend() const { return backend_; }
    BqBars& bars() { return *bars_; }
    // The number of bars loaded into the chart.
    std::int64_t barCount() const;
    BqChartController* controller() const { return chart_.get(); }
    BqChart* view() const { return view_; }
    // The header's texts, left to right (tests).
    QStringList headerTexts() const { return headerTexts_; }
    QString changeTone() const { return changeTone_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void askBackend();
    void fitHeader();

    QPointer<AppState> state_;
    QString symbol_;
    std::optional<double> t_;
    std::unique_ptr<BqBars> bars_;
    std::unique_ptr<BqPriceScale> scale_;
    std::unique_ptr<BqChartController> chart_;
    BqChartPane* price_ = nullptr;
    std::unique_ptr<BqCandles> candles_;
    std::unique_ptr<BqVolume> volume_;
    BqChart* view_ = nullptr;
    QWidget* header_ = nullptr;
    QHBoxLayout* headerRow_ = nullptr;
    // The header's chips, last first: the part of the header a narrow pane
    // goes without (the symbol, close and change always show).
    std::vector<QPointer<QWidget>> spareChips_;
    QVBoxLayout* col_ = nullptr;
    QWidget* emptyView_ = nullptr;
    QPointer<QWidget> below_;
    std::shared_ptr<TaBackend> backend_;
    const void* loaded_ = nullptr;
    std::int64_t loadedLength_ = -1;
    double rightOffset_ = -1;
    double sigma_ = 0, days_ = 30;
    QString drawKey_;
    QString empty_;
    QString changeTone_;
    QStringList headerTexts_;
    int loads_ = 0;
};

}  // namespace bq::desktop
