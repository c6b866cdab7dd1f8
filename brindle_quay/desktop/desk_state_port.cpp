/*
 * Adapts AppState to the DeskPort interface: the port owns the state, passes on its changed signal
 * and forwards start and openDemo to it.
 */
#include <brindle_quay/desktop/desk_state_port.h>

namespace bq::desktop {

DeskStatePort::DeskStatePort(QObject* parent) : DeskPort(parent), state_(std::make_unique<AppState>()) {
    connect(state_.get(), &AppState::changed, this, &DeskPort::changed);
}

DeskStatePort::~DeskStatePort() = default;

QCoro::Task<> DeskStatePort::start(std::optional<HostedCall>) {
    // Named before the await (g++ 12 may destroy an await operand twice).
    QCoro::Task<void> starting = state_->start(nullptr);
    co_await starting;
}

QCoro::Task<> DeskStatePort::openDemo() {
    QCoro::Task<JobPtr> opening = state_->openDemo();
    co_await opening;
}

std::unique_ptr<bq::app::DeskPort> makeDeskState() { return std::make_unique<DeskStatePort>(); }

// Gives null when the desk is another kind of port. The port keeps ownership, so the pointer is
// good only while the port lives.
AppState* deskStateOf(bq::app::DeskPort& desk) {
    auto* port = qobject_cast<DeskStatePort*>(&desk);
    return port ? &port->state() : nullptr;
}

}  // namespace bq::desktop
