// Awaiting tasks in tests: the task runs inside a coroutine that catches its
// failure (one must not reach QCoro::waitFor), rethrown here.
#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace bq_engine_test {

template <typename T>
QCoro::Task<> captureInto(QCoro::Task<T> task, std::optional<T>* out, std::exception_ptr* error) {
    try {
        out->emplace(co_await std::move(task));
    } catch (...) {
        *error = std::current_exception();
    }
}

template <typename T>
T await(QCoro::Task<T>&& task) {
    std::exception_ptr error;
    std::optional<T> out;
    QCoro::waitFor(captureInto<T>(std::move(task), &out, &error));
    if (error) std::rethrow_exception(error);
    return std::move(*out);
}

}  // namespace bq_engine_test
