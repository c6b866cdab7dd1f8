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
    co_await state_->start(nullptr);
}

QCoro::Task<> AppStateDesk::openDemo() {
    try {
        co_await state_->openDemo();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
}

}  // namespace bq::app
