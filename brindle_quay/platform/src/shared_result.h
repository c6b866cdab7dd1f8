#pragma once
// A pending result that any number of callers may await, and the time limit
// raced against an awaited step.
#include <any>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include <QObject>

#include <QCoroSignal>
#include <QCoroTask>

namespace bq::app {

class SharedResult : public QObject {
    Q_OBJECT
public:
    bool settled() const { return settled_; }
    const std::any& value() const { return value_; }
    std::exception_ptr failure() const { return failure_; }
    // Completes when the result has settled (at once when it has).
    QCoro::Task<> wait();
    // As wait, giving up after ms; true when settled.
    QCoro::Task<bool> waitFor(int ms);

    void settle(std::any value);
    void fail(std::exception_ptr failure);

signals:
    void done();

private:
    bool settled_ = false;
    std::any value_;
    std::exception_ptr failure_;
};

namespace detail {
template <class T>
QCoro::Task<> feed(QCoro::Task<T> task, std::shared_ptr<SharedResult> result) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            result->settle(std::any(true));
        } else {
            result->settle(std::any(co_await std::move(task)));
        }
    } catch (...) {
        result->fail(std::current_exception());
    }
}
}  // namespace detail

// Awaits task for at most ms: its value, or none when the limit passed
// first (the task keeps running; its late answer is dropped). A failure of
// the task within the limit is passed on.
template <class T>
QCoro::Task<std::optional<T>> withinLimit(QCoro::Task<T> task, int ms) {
    auto result = std::make_shared<SharedResult>();
    detail::feed(std::move(task), result);
    if (!co_await result->waitFor(ms)) co_return std::nullopt;
    if (result->failure()) std::rethrow_exception(result->failure());
    co_return std::any_cast<T>(result->value());
}

// The same for a step without a value: true when it completed in time.
inline QCoro::Task<bool> withinLimit(QCoro::Task<> task, int ms) {
    auto result = std::make_shared<SharedResult>();
    detail::feed(std::move(task), result);
    if (!co_await result->waitFor(ms)) co_return false;
    if (result->failure()) std::rethrow_exception(result->failure());
    co_return true;
}

}  // namespace bq::app
