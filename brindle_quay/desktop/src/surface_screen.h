#pragma once
// The desktop Surface Builder: expiry slices of one underlying from the
// selected dataset's implied volatilities, raw SVI per expiry and one SSVI
// surface fitted by the engine, fit statistics and parameters beside the
// volatility studio, the fit's export, and dealer gamma exposure by strike.
#include <bq_data/quote.h>
#include <bq_engine/engine.h>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QVBoxLayout;

namespace bq::app {
class ScreenRegistry;
}

namespace bq::desktop {

class AppState;

// One expiry slice: label, mean time to expiry, ascending log-moneyness and
// the implied volatilities aligned with it.
struct SurfaceSlice {
    QString label;
    double T = 0;
    std::vector<double> k, iv;
};
// The slices of a symbol: out-of-the-money quotes with a positive implied
// volatility, grouped by expiry key, groups of five or more, by T.
std::vector<SurfaceSlice> surfaceSlices(const bq::data::Dataset& ds, const QString& symbol);

// Dealer gamma exposure by strike.
struct DealerExposure {
    std::vector<double> strikes, values;
    double net = 0;
    std::optional<double> zeroGamma;
    double spot = 0;
    int counted = 0;
};
DealerExposure dealerExposure(const bq::data::Dataset& ds, const QString& symbol);

// What the volatility studio is made from.
struct StudioInput {
    QString key;  // dataset name / symbol / "true" or "false" for the dark scheme
    QString name, symbol;
    std::vector<SurfaceSlice> slices;
    bool synthetic = false;
    bool dark = true;
    // The engine's SSVI fit of the slices (one theta per slice): the studio
    // draws this surface, the one the parameters card shows.
    std::optional<bq_engine::SsviFit> ssvi;
};
// Makes the volatility studio's view for an input; none until the studio is
// part of the build (the box then says so).
using StudioFactory = std::function<QWidget*(const StudioInput& input, QWidget* parent)>;
StudioFactory& studioFactory();

class DesktopSurfaceScreen : public QWidget {
    Q_OBJECT
public:
    explicit DesktopSurfaceScreen(AppState* state, QWidget* parent = nullptr);

    struct Fit {
        std::vector<bq_engine::SviFit> svi;
        std::int64_t calendar = 0;
        bq_engine::SsviFit ssvi;
        double ms = 0;
    };

    QString symbol() const { return symbol_; }
    void setSymbol(const QString& s);
    bool ssviModel() const { return ssvi_; }
    void setSsviModel(bool v);
    bool exposureView() const { return exposure_; }
    void setExposureView(bool v);
    const std::optional<QString>& fitKey() const { return fitKey_; }
    bool fitPending() const { return pending_; }
    const std::optional<Fit>& fit() const { return fit_; }
    const std::optional<QString>& fitError() const { return fitError_; }
    int fitRuns() const { return runs_; }
    const std::vector<SurfaceSlice>& slices() const { return slices_; }
    // The studio's identity key shown now; empty without a studio box.
    QString studioKey() const { return studioKey_; }
    QWidget* studio() const { return studio_; }

    // The export table of the current fit and model.
    std::pair<std::vector<QString>, std::vector<std::vector<double>>> exportData() const;
    QCoro::Task<void> exportFit();

    void rebuild();

signals:
    void fitEnded();

private:
    QCoro::Task<void> runFit(QString key, std::vector<SurfaceSlice> slices);
    // The screen for the current slices; fit is null while it is being fitted
    // (only the panes that show the fit wait).
    QWidget* view(const bq::data::Dataset& ds, const Fit* fit);
    // The parts of view(): the toolbar, the metrics and the parameters' card.
    QWidget* toolbar(const bq::data::Dataset& ds);
    QWidget* metricStrip(const Fit* fit);
    QWidget* paramsCard(const Fit& f);
    QWidget* waitingPane(const QString& name);
    QWidget* exposureCard(const bq::data::Dataset& ds);
    QWidget* studioBox(const bq::data::Dataset& ds);

    QPointer<AppState> state_;
    QString symbol_;
    bool ssvi_ = true, exposure_ = false;
    std::optional<QString> fitKey_;
    bool pending_ = false;
    std::optional<Fit> fit_;
    std::optional<QString> fitError_;
    int runs_ = 0;
    std::vector<SurfaceSlice> slices_;
    std::vector<SurfaceSlice> fitSlices_;  // the slices the fit was made for
    QPointer<QWidget> studio_;
    QString studioKey_;
    int fitsDone_ = 0;     // finished fits, counted: a new fit makes a new studio
    int studioFit_ = -1;   // the finished fit the studio was made from
    QVBoxLayout* root_;
};

void registerSurfaceScreen(bq::app::ScreenRegistry& registry);

}  // namespace bq::desktop
