#pragma once
// The "Greeks by spot" view of the analysis: the position's Δ, Γ, ν and Θ
// against the spot at the analysis horizon and with the volatility shift,
// from the engine in use (asynchronously: the hosted engine answers over the
// network). It keeps its last result and runs again only when its input key
// (legs, horizon, volatility shift, first and last spot) changes; a run whose
// key is no longer current is dropped.
#include <bq_desktop/app_state.h>
#include <bq_desktop/workspace/structure_pricer.h>
#include <bq_desktop/workspace/workspace_screen.h>

#include <QPointer>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

class QVBoxLayout;

namespace bq::desktop {

struct GreekProfileInputs {
    std::vector<Leg> legs;
    std::vector<double> spots;  // 61 ascending
    double horizon = 0;         // years
    double volShift = 0;
    double marker = 0;          // the SPOT mark
};

// The input key: legs, horizon, volatility shift, first and last spot.
QString greekProfileKey(const GreekProfileInputs& in);
// The engine batch of a profile: per leg, per spot. Throws when a leg is
// outside the dataset.
PricingBatch greekProfileBatch(const bq::data::Dataset& ds, const GreekProfileInputs& in);
// Sums the engine's answer over the legs per spot for the Greeks it holds
// (Δ, Γ, ν/pt, Θ/day in that order; a Greek it lacks is left out).
std::vector<std::pair<QString, std::vector<double>>> greekProfileSums(const bq_engine::Columns& answer,
                                                                     const std::vector<Leg>& legs, std::size_t n);

class GreekProfileView : public QWidget {
    Q_OBJECT
public:
    GreekProfileView(AppState& app, DatasetPtr ds, QWidget* parent = nullptr);
    // Shows the inputs: a new key starts a run; the same key only moves the mark.
    void setInputs(GreekProfileInputs in);

    // "spinner", "note" or "charts".
    QString showing() const { return showing_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<std::vector<std::pair<QString, std::vector<double>>>>& results() const { return results_; }
    int runsStarted() const { return runs_; }
    // Runs that ended (installed, dropped as superseded, or failed).
    int runsEnded() const { return ended_; }

private:
    friend struct GreekProfileRun;
    void show_();
    QPointer<AppState> app_;
    DatasetPtr ds_;
    GreekProfileInputs in_;
    std::optional<QString> runKey_;
    std::optional<std::vector<std::pair<QString, std::vector<double>>>> results_;
    std::optional<QString> error_;
    QVBoxLayout* box_ = nullptr;
    QString showing_;
    int runs_ = 0;
    int ended_ = 0;
};

}  // namespace bq::desktop
