#include <bq_desktop/app_state_desk.h>

#include <bq_app/app_controller.h>
#include <bq_desktop/app_state_indicators.h>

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

std::vector<double> AppStateDesk::recentCloses(const QString& symbol) const {
    auto it = state_->spark.find(symbol);
    if (it != state_->spark.end()) return it->second;
    return {};
}

QCoro::Task<std::shared_ptr<TaBackend>> AppStateDesk::indicators() { return bq::desktop::indicatorsFor(*state_); }

bq::desktop::AppState* appStateOf(AppController& controller) {
    auto* desk = qobject_cast<AppStateDesk*>(&controller.desk());
    return desk ? &desk->state() : nullptr;
}

}  // namespace bq::app
