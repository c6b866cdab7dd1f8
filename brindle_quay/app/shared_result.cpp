/*
 * Holds an outcome that is set once, by value or by failure, and wakes the coroutines waiting for
 * it; later outcomes are ignored.
 */
#include "brindle_quay/app/shared_result.h"

namespace bq::app {

QCoro::Task<> SharedResult::wait() {
    if (settled_) co_return;
    co_await qCoro(this, &SharedResult::done);
}

QCoro::Task<bool> SharedResult::waitFor(int ms) {
    if (settled_) co_return true;
    co_await qCoro(this, &SharedResult::done, std::chrono::milliseconds(ms));
    co_return settled_;
}

void SharedResult::settle(std::any value) {
    if (settled_) return;
    value_ = std::move(value);
    // Set before the signal, so a waiter resumed by it already sees the outcome.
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
