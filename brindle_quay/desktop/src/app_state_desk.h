#pragma once
// The desktop state behind the controller's desk interface.
#include <memory>

#include <bq_desktop/app_state.h>

#include <bq_app/desk_port.h>

namespace bq::app {

class AppStateDesk : public DeskPort {
    Q_OBJECT
public:
    // Owns a new desktop state.
    explicit AppStateDesk(QObject* parent = nullptr);

    bq::desktop::AppState& state() { return *state_; }

    void setDark(bool dark) override { state_->setDark(dark); }
    QCoro::Task<> start(std::optional<HostedCall> hosted) override;
    QCoro::Task<> openDemo() override;
    bool empty() const override { return state_->datasets.empty(); }
    bool hasEngine() const override { return state_->engine != nullptr; }
    bool onThisMachine() const override { return state_->onThisMachine(); }
    QString version() const override { return state_->version(); }
    QStringList symbols() const override { return state_->symbols(); }
    std::optional<QString> linked(std::optional<int> group) const override { return state_->linked(group); }
    void setLinked(int group, const QString& symbol) override { state_->setLinked(group, symbol); }
    std::shared_ptr<const bq::data::Dataset> selectedDataset() const override { return state_->selected; }
    std::shared_ptr<const bq::data::Dataset> datasetFor(const QString& symbol) const override {
        return state_->datasetFor(symbol);
    }
    std::vector<double> recentCloses(const QString& symbol) const override;
    QCoro::Task<std::shared_ptr<TaBackend>> indicators() override;

private:
    std::unique_ptr<bq::desktop::AppState> state_;
};

class AppController;

// The desktop state behind the controller's desk, when the desk is the
// desktop's (none with a stand-in desk in tests).
bq::desktop::AppState* appStateOf(AppController& controller);

}  // namespace bq::app
