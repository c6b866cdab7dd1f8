#include "brindle_quay/app/app_state_desk.h"

#include <cstdio>

namespace bq::app {

AppStateDesk::AppStateDesk(QObject* parent) : DeskPort(parent), state_(std::make_unique<bq::desktop::AppState>()) {
    connect(state_.get(), &bq::desktop::AppState::changed, this, &DeskPort::changed);
}

QCoro::Task<> AppStateDesk::start(std::optional<HostedCall> hosted) {
    // The hosted engine over `hosted` is not built yet: without a local
    // engine the desktop keeps its engine error.
    (void)hosted;
    // Named before the await: g++ 12 may destroy an await operand twice.
    QCoro::Task<void> starting = state_->start(nullptr);
    co_await starting;
}

QCoro::Task<> AppStateDesk::openDemo() {
    try {
        auto opening = state_->openDemo();
        co_await opening;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
}

}  // namespace bq::app
