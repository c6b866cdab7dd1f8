// Desktop states for the benchmarks over application screens: started (the
// local engine open), and started with the priced demo book, made once.
#pragma once

#include <bq_desktop/app_state.h>

#include <QCoro/QCoroTask>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <memory>

namespace bq_bench {

namespace detail {
inline QCoro::Task<> startInto(bq::desktop::AppState& s, QEventLoop* loop, bool* done) {
    QCoro::Task<void> t = s.start();
    co_await t;
    *done = true;
    loop->quit();
}

inline QCoro::Task<> demoInto(bq::desktop::AppState& s, QEventLoop* loop, bool* done) {
    QCoro::Task<bq::desktop::JobPtr> t = s.openDemo();
    co_await t;
    *done = true;
    loop->quit();
}
}  // namespace detail

// A new state, started.
inline std::unique_ptr<bq::desktop::AppState> startedState() {
    auto s = std::make_unique<bq::desktop::AppState>();
    QEventLoop loop;
    bool done = false;
    auto runner = detail::startInto(*s, &loop, &done);
    if (!done) loop.exec();
    return s;
}

// The started state with the priced demo, made once; null when the engine or
// the demo could not be had.
inline bq::desktop::AppState* pricedDemoState() {
    static std::unique_ptr<bq::desktop::AppState> s = [] {
        auto st = startedState();
        if (!st->engine) return std::unique_ptr<bq::desktop::AppState>();
        QEventLoop loop;
        bool done = false;
        auto b = detail::demoInto(*st, &loop, &done);
        if (!done) loop.exec();
        if (!st->selected || st->selected->computed.empty()) return std::unique_ptr<bq::desktop::AppState>();
        return st;
    }();
    return s.get();
}

// The priced demo state, or null with the benchmark skipped and told why.
inline bq::desktop::AppState* pricedDemoOrSkip(benchmark::State& state) {
    bq::desktop::AppState* s = pricedDemoState();
    if (!s) state.SkipWithError("the demo could not be priced");
    return s;
}

}  // namespace bq_bench
