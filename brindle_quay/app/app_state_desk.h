/*
 * Forwards the controller's desk calls to one desktop state that it owns. The constructor relays
 * the state's changed signal as the port's own, so listeners need to know only the port. A start
 * ignores the hosted call it is given, and a demo that fails with a standard exception is printed
 * instead of reaching the caller.
 */
#pragma once
// The desktop state behind the controller's desk interface.
#include <memory>

#include <brindle_quay/desktop/app_state.h>

#include "brindle_quay/app/desk_port.h"

namespace bq::app {

class AppStateDesk : public DeskPort {
    Q_OBJECT
public:
    // Owns a new desktop state.
    explicit AppStateDesk(QObject* parent = nullptr);

    // The reference is valid only while this desk lives, because the desk owns the state.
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

private:
    std::unique_ptr<bq::desktop::AppState> state_;
};

}  // namespace bq::app
