#include <bq_platform/shared_result.h>

#include <QTimer>

namespace bq::app {

QCoro::Task<> SharedResult::wait() {
    if (settled_) co_return;
    co_await qCoro(this, &SharedResult::done);
}

QCoro::Task<bool> SharedResult::waitFor(int ms) {
    if (settled_) co_return true;
    // A gate that opens on the result or on the timer, whichever comes
    // first; it goes with this frame, so neither can resume it later.
    auto gate = std::make_unique<SharedResult>();
    SharedResult* g = gate.get();
    connect(this, &SharedResult::done, g, [g] { g->settle(std::any(true)); });
    QTimer::singleShot(ms, g, [g] { g->settle(std::any(false)); });
    co_await g->wait();
    co_return settled_;
}

void SharedResult::settle(std::any value) {
    if (settled_) return;
    value_ = std::move(value);
    settled_ = true;
    emit done();
}

void SharedResult::fail(std::exception_ptr failure) {
    if (settled_) return;
    failure_ = std::move(failure);
    settled_ = true;
    emit done();
}

}  // namespace bq::app
