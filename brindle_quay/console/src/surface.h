#pragma once
// The console surface page ("surface"): the results of a finished job (or
// the sandbox's sample) and an underlying; the hosted engine fits raw SVI per
// expiry and one SSVI surface across expiries (both every time, so switching
// the model sends nothing); the fitted view shows the figures, the studio on
// the fitted expiries, the parameters, one expiry's smile, the term
// structure, and exports the fit as JSON. Only the latest fit is shown.
#include <functional>
#include <optional>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <bq_console/page_base.h>
#include <bq_console/results.h>
#include <bq_console/surface_model.h>

namespace bq::studio {
class StudioSlot;
}

namespace bq::console {

// The widgets of the fitted view, top to bottom. The studio goes into the
// "Surface" panel; without one the panel is left out (render checks).
struct SurfaceViewActions {
    std::function<void(int)> chooseExpiry;
    std::function<void()> exportFit;
};
std::vector<QWidget*> surfaceView(const surface::Fit& fit, bool ssviChosen, int expiryIndex, QWidget* studio,
                                  SurfaceViewActions actions);

class ConsoleSurfaceScreen : public ConsolePage {
    Q_OBJECT
public:
    enum class FitState { none, running, failed, done };

    explicit ConsoleSurfaceScreen(bq::app::AppController& c, QWidget* parent = nullptr);

    // The fit of results for an underlying: both hosted fits (or both sample
    // answers) together; fails with the sentence of the first failure.
    static QCoro::Task<surface::Fit> doFit(bq::app::AppController* c, ResultsPtr results, std::optional<QString> underlying);

    JobPicker* picker() const { return picker_; }
    const ResultsPtr& results() const { return results_; }
    const std::vector<QString>& underlyings() const { return underlyings_; }
    const std::optional<QString>& underlying() const { return underlying_; }
    bool ssviChosen() const { return model_; }
    FitState fitState() const { return state_; }
    const std::optional<surface::Fit>& fit() const { return fit_; }
    const QString& fitError() const { return error_; }
    int expiryIndex() const { return expiry_; }
    // Fits started so far.
    int fitsStarted() const { return fitsStarted_; }
    // Fits whose answers are in (shown or dropped) so far.
    int fitsSettled() const { return fitsSettled_; }

    void chooseUnderlying(const QString& u);
    void chooseModel(bool ssvi);
    void chooseExpiry(int index);
    // Offers the fit in the save dialog; "Exported." once saved.
    QCoro::Task<> exportFit();

protected:
    std::vector<QWidget*> build() override;

private:
    static QCoro::Task<> resultsTask(QPointer<ConsoleSurfaceScreen> self, int generation, QCoro::Task<ResultsPtr> pending);
    static QCoro::Task<> fitTask(QPointer<ConsoleSurfaceScreen> self, int generation, bq::app::AppController* c,
                                 ResultsPtr results, std::optional<QString> underlying);
    void onResults(QCoro::Task<ResultsPtr> pending);
    void startFit();
    std::vector<QWidget*> draw();

    JobPicker* picker_ = nullptr;
    bq::studio::StudioSlot* studio_ = nullptr;
    ResultsPtr results_;
    int resultsGeneration_ = 0;
    std::vector<QString> underlyings_;
    std::optional<QString> underlying_;
    bool model_ = true;
    FitState state_ = FitState::none;
    std::optional<surface::Fit> fit_;
    QString error_;
    int fitGeneration_ = 0;
    int studioFit_ = -1;  // the fit generation the shown studio draws
    int fitsStarted_ = 0;
    int fitsSettled_ = 0;
    int expiry_ = 0;
};

}  // namespace bq::console
