#pragma once
// The workspace's pressure map: dealer hedging pressure of one underlying as
// a heat map over spot (across) and hours to the close (down). Every
// near-the-money contract of the three nearest expiries is re-evaluated by
// the engine on a 21 × 7 grid (on a worker, or by the hosted service); one
// computation runs at a time and the six measures come from it.
#include <bq_desktop/app_state.h>

#include <bq_engine/gex.h>

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class BqBadge;
class BqPlotViewWidget;
class QLabel;
class QSlider;
class QVBoxLayout;

namespace bq::desktop {

class ExplanationText;
class TextLine;

// The cell and scale text: "1.5B", "2.0M", "12K", "250", "7.5"; negative
// values lead with "−" (U+2212).
QString _compact(double value);
// An hour of the map's axis: "6.0 h" from 1 hour, else whole minutes ("6 min").
QString pressureHourLabel(double hours);
// The slider's value text: "+0 pts", "-3 pts".
QString volMoveText(double move);

// Hours from now to today's close (16:00 US-Eastern, 21:00 UTC in winter and
// 20:00 UTC in summer): 6 for synthetic, file and sample data; 6.5 on a
// weekend, when the close is past or at most a quarter hour away, or more
// than six and a half hours away.
double hoursToClose(const bq::data::Dataset& dataset, std::chrono::system_clock::time_point now);
// The clock of every pressure map (the system clock; tests replace it).
std::function<std::chrono::system_clock::time_point()>& pressureClock();

// The lens keys (grid measure names) in display order, their labels and the
// explanation under the map.
const QStringList& pressureLensKeys();
QString pressureLensLabel(const QString& key);
QString pressureLensExplanation(const QString& key);
QString pressureHelpText();

// What one computation re-evaluates.
struct PressureInput {
    std::vector<std::int64_t> rows;  // dataset indices
    double spot = 0;
    double hoursToClose = 0;
    std::vector<double> spots;  // 21
    std::vector<double> hours;  // 7, from H down to 0.1
    bq_engine::GridSpec spec;
};
// None when no contract of the three nearest expiries lies within ±10 % of
// its spot with open interest.
std::optional<PressureInput> pressureInput(const bq::data::Dataset& dataset, const QString& symbol,
                                           bq_engine::Positioning positioning, double volMove,
                                           std::chrono::system_clock::time_point now);
// The key of a computation.
QString pressureKey(const bq::data::Dataset& dataset, const QString& symbol, bq_engine::Positioning positioning,
                    double volMove);
// The explanation under the map.
QString pressureExplanation(const QString& lens, bq_engine::Positioning positioning, bool onThisMachine);

class PressureMap : public QWidget {
    Q_OBJECT
public:
    PressureMap(AppState& state, DatasetPtr dataset, QString symbol, QWidget* parent = nullptr);
    ~PressureMap() override;

    const QString& lens() const { return lens_; }
    bq_engine::Positioning positioning() const { return positioning_; }
    double volMove() const { return volMove_; }
    // Lens: rebuilds only. Positioning and the vol move change the key.
    void setLens(const QString& lens);
    void setPositioning(bq_engine::Positioning p);
    void setVolMove(double move);

    const std::optional<bq_engine::Grid>& grid() const { return grid_; }
    const std::vector<double>& spots() const { return spots_; }
    const std::vector<double>& hours() const { return hours_; }
    const std::optional<QString>& status() const { return status_; }
    const std::optional<QString>& key() const { return key_; }
    std::optional<std::int64_t> elapsedMs() const { return elapsed_; }
    // The last failure shown as a note ("" when none).
    QString error() const { return error_; }
    // Computations started (tests).
    int runs() const { return runs_; }
    QString badgeText() const;
    QString assumptionText() const;
    QString explanation() const;
    bool mapShown() const;
    BqPlotViewWidget* plot() const { return plot_; }
    QSlider* slider() const { return slider_; }
    QWidget* toolbar() const { return toolbar_; }

    void rebuild();

private:
    void buildBar();
    QString badgeTextFor() const;
    void compute();
    QCoro::Task<void> run(QString key, PressureInput input);

    AppState& app_;
    DatasetPtr dataset_;
    QString symbol_;
    QString lens_ = QStringLiteral("gex");
    bq_engine::Positioning positioning_ = bq_engine::Positioning::standard;
    double volMove_ = 0;
    std::optional<bq_engine::Grid> grid_;
    std::vector<double> spots_, hours_;
    std::optional<QString> status_;
    std::optional<QString> key_;
    std::optional<std::int64_t> elapsed_;
    QString error_;
    int runs_ = 0;
    bool queued_ = false;
    QString barKey_;

    QVBoxLayout* root_ = nullptr;
    QWidget* toolbar_ = nullptr;
    QWidget* lensHost_ = nullptr;
    QWidget* barHost_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* sliderValue_ = nullptr;
    BqBadge* badge_ = nullptr;
    QWidget* statusRow_ = nullptr;
    TextLine* statusText_ = nullptr;
    TextLine* assumption_ = nullptr;
    BqPlotViewWidget* plot_ = nullptr;
    QWidget* emptyArea_ = nullptr;
    QWidget* noteHost_ = nullptr;
    ExplanationText* explanation_ = nullptr;
};

}  // namespace bq::desktop
