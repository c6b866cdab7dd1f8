#pragma once
// The desktop state behind the controller's desk interface: the controller
// starts it, reads its engine and symbols and hears its changes; the route
// switch reaches the AppState itself through state().
#include <brindle_quay/app/desk_port.h>
#include <brindle_quay/desktop/app_state.h>

#include <memory>

namespace bq::desktop {

class DeskStatePort : public bq::app::DeskPort {
    Q_OBJECT
public:
    explicit DeskStatePort(QObject* parent = nullptr);
    ~DeskStatePort() override;

    AppState& state() { return *state_; }

    void setDark(bool dark) override { state_->setDark(dark); }
    // The hosted call is not used yet: no hosted engine is offered, so a
    // failed local engine shows its error (the user's files stay here).
    QCoro::Task<> start(std::optional<HostedCall> hosted) override;
    QCoro::Task<> openDemo() override;
    bool empty() const override { return state_->datasets.empty(); }
    bool hasEngine() const override { return static_cast<bool>(state_->engine); }
    bool onThisMachine() const override { return state_->onThisMachine(); }
    QString version() const override { return state_->version(); }
    QStringList symbols() const override { return state_->symbols(); }
    std::optional<QString> linked(std::optional<int> group) const override { return state_->linked(group); }
    void setLinked(int group, const QString& symbol) override { state_->setLinked(group, symbol); }

private:
    std::unique_ptr<AppState> state_;
};

// The desk the application controller is given.
std::unique_ptr<bq::app::DeskPort> makeDeskState();

// The desktop state behind a controller's desk, or null for another desk.
AppState* deskStateOf(bq::app::DeskPort& desk);

}  // namespace bq::desktop
