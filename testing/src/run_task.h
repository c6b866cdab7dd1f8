#pragma once
// Running a coroutine task to completion from plain test code, with a bound.
// The task is awaited inside a coroutine of ours that catches its failure (a
// failure must not escape into the event loop), and the failure is rethrown to
// the caller. The outcome is kept in shared state, so a task that finishes
// after the bound has passed writes into live memory, not into a gone frame.
#include <bq_testing/wait.h>

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace bq::testing {

// The bound of run(): generous, since tasks in tests may price whole books
// on a loaded machine; a task that never finishes fails instead of hanging.
inline constexpr int kTaskWaitMs = 60000;

// What run() throws when the task has not finished within the bound.
class TaskTimeout : public std::runtime_error {
public:
    explicit TaskTimeout(int boundMs)
        : std::runtime_error("the task did not finish within " + std::to_string(boundMs) + " ms") {}
};

namespace detail {

template <typename T>
struct TaskOutcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

template <>
struct TaskOutcome<void> {
    std::exception_ptr error;
    bool done = false;
};

template <typename T>
QCoro::Task<> settle(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            outcome->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

}  // namespace detail

// A task started from test code: it runs while the test goes on, and
// finish() waits for it (the event loop runs meanwhile), gives its result or
// rethrows its failure, and throws TaskTimeout when boundMs passes first.
template <typename T>
class StartedTask {
public:
    explicit StartedTask(QCoro::Task<T>&& task)
        : outcome_(std::make_shared<detail::TaskOutcome<T>>()),
          settling_(detail::settle<T>(std::move(task), outcome_)) {}

    bool done() const { return outcome_->done; }

    T finish(int boundMs = kTaskWaitMs) {
        if (!waitFor([this] { return outcome_->done; }, boundMs)) throw TaskTimeout(boundMs);
        if (outcome_->error) std::rethrow_exception(outcome_->error);
        if constexpr (!std::is_void_v<T>) return std::move(*outcome_->value);
    }

private:
    std::shared_ptr<detail::TaskOutcome<T>> outcome_;
    QCoro::Task<> settling_;
};

template <typename T>
StartedTask<T> start(QCoro::Task<T>&& task) {
    return StartedTask<T>(std::move(task));
}

// Runs the task to completion: its result, or its failure rethrown; throws
// TaskTimeout when boundMs passes first.
template <typename T>
T run(QCoro::Task<T>&& task, int boundMs = kTaskWaitMs) {
    return start(std::move(task)).finish(boundMs);
}

// The sentence of the failure of type E that the task ends with, or a marker
// naming another failure, or "<no failure>".
template <typename E, typename T>
std::string failureOf(QCoro::Task<T>&& task, int boundMs = kTaskWaitMs) {
    try {
        run(std::move(task), boundMs);
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("<other failure: ") + e.what() + ">";
    }
    return "<no failure>";
}

}  // namespace bq::testing
