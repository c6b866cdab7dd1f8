// A scripted engine for the desktop screens' tests: counts its calls, answers
// the named Greeks from the inputs, fits with answers set by the test, can
// fail, and can hold its answers until the test opens its gate.
#pragma once

#include <bq_engine/engine.h>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <coroutine>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace desk_test {

// Waits for a timer's next timeout, resumed from the event loop. QCoro's
// signal awaiter passes on every argument of the signal, and QTimer::timeout's
// last one is Qt's private tag, which Qt hands over as a null pointer; this
// awaiter's slot takes no arguments. A coroutine destroyed while it waits
// leaves no connection behind. Awaited as a temporary: g++ 12 copies an
// awaiter named before its await.
class NextTimeout {
public:
    explicit NextTimeout(QTimer& timer) : timer_(&timer) {}
    // Moved only before it waits (the connection is made by the wait).
    NextTimeout(NextTimeout&& other) noexcept : timer_(other.timer_) {}
    NextTimeout(const NextTimeout&) = delete;
    NextTimeout& operator=(const NextTimeout&) = delete;
    NextTimeout& operator=(NextTimeout&&) = delete;
    ~NextTimeout() { QObject::disconnect(connection_); }
    bool await_ready() const noexcept { return timer_.isNull(); }
    void await_suspend(std::coroutine_handle<> waiting) {
        connection_ = QObject::connect(
            timer_.data(), &QTimer::timeout, timer_.data(),
            [this, waiting] {
                QObject::disconnect(connection_);
                waiting.resume();
            },
            Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}

private:
    QPointer<QTimer> timer_;
    QMetaObject::Connection connection_;
};

// Answers held by a gate go on at the next turn of the event loop after open().
class Gate {
public:
    Gate() { timer.setSingleShot(true); }
    bool openFlag = false;
    QTimer timer;
    void open() {
        openFlag = true;
        timer.start(0);
    }
};

// An engine whose every computation answers empty: a test's stand-in derives
// from it and overrides only the calls it scripts.
class EmptyEngine : public bq_engine::BqEngine {
public:
    QCoro::Task<std::vector<double>> impliedVol(std::vector<double>, std::vector<double>, std::vector<double>,
                                                std::vector<double>, std::vector<double>, std::vector<double>,
                                                std::vector<int32_t>, bool) override {
        co_return {};
    }
    QCoro::Task<bq_engine::Columns> greeks(std::vector<double>, std::vector<double>, std::vector<double>,
                                           std::vector<double>, std::vector<double>, std::vector<double>,
                                           std::vector<int32_t>, bool) override {
        co_return {};
    }
    QCoro::Task<std::pair<std::vector<bq_engine::SviFit>, int64_t>> fitSvi(std::vector<std::vector<double>>,
                                                                           std::vector<std::vector<double>>,
                                                                           std::vector<double>) override {
        co_return {};
    }
    QCoro::Task<bq_engine::SsviFit> fitSsvi(std::vector<std::vector<double>>, std::vector<std::vector<double>>,
                                            std::vector<double>) override {
        co_return {};
    }
    QCoro::Task<bq_engine::Partials> partials(std::vector<bq::data::Quote>, std::vector<double>) override {
        co_return {};
    }
    QCoro::Task<bq_engine::BookResult> computeBook(std::vector<bq::data::Quote>, QString) override { co_return {}; }
    QCoro::Task<bq_engine::Grid> grid(bq_engine::GridSpec) override { co_return {}; }
};

class FakeEngine final : public bq_engine::BqEngine {
public:
    bq_engine::EngineKind engineKind = bq_engine::EngineKind::embedded;
    QString versionText = QStringLiteral("9.9.9");
    int greeksCalls = 0, ivCalls = 0, sviCalls = 0, ssviCalls = 0;
    std::vector<bool> americanFlags;
    std::vector<std::size_t> greeksSizes;
    std::optional<std::string> fail;  // every call fails with this text
    double ivAnswer = 0.25;
    // Extra names only the American answers have.
    bool americanExtra = true;
    std::shared_ptr<Gate> gate;  // answers wait until it opens
    // Fit answers; by default a fit per slice with rmse 0.01.
    std::function<std::pair<std::vector<bq_engine::SviFit>, int64_t>(std::size_t)> svi;
    std::function<bq_engine::SsviFit(std::size_t)> ssvi;
    int issuedBeforeAwait = 0;  // fits issued while the other fit had not answered

    bq_engine::EngineKind kind() const override { return engineKind; }
    QString version() const override { return versionText; }
    bq_engine::GexCalc& gex() override { throw std::logic_error("no gex"); }

    QCoro::Task<void> hold() {
        if (!gate || gate->openFlag) co_return;
        co_await NextTimeout(gate->timer);
    }

    QCoro::Task<std::vector<double>> impliedVol(std::vector<double> price, std::vector<double>, std::vector<double>,
                                                std::vector<double>, std::vector<double>, std::vector<double>,
                                                std::vector<int32_t>, bool) override {
        ++ivCalls;
        co_await hold();
        if (fail) throw std::runtime_error(*fail);
        co_return std::vector<double>(price.size(), ivAnswer);
    }
    QCoro::Task<bq_engine::Columns> greeks(std::vector<double> S, std::vector<double> K, std::vector<double>,
                                           std::vector<double>, std::vector<double>, std::vector<double> sigma,
                                           std::vector<int32_t> flags, bool american) override {
        ++greeksCalls;
        americanFlags.push_back(american);
        greeksSizes.push_back(S.size());
        co_await hold();
        if (fail) throw std::runtime_error(*fail);
        bq_engine::Columns c;
        std::vector<double> p, d, v;
        for (std::size_t i = 0; i < S.size(); ++i) {
            p.push_back(K[i] / 10 + (flags[i] ? 0 : 0.5));
            d.push_back(flags[i] ? 0.5 : -0.5);
            v.push_back(sigma[i]);
        }
        c.emplace_back(QStringLiteral("price"), p);
        c.emplace_back(QStringLiteral("delta"), d);
        c.emplace_back(QStringLiteral("vega"), v);
        if (american && americanExtra) c.emplace_back(QStringLiteral("early_premium"), std::vector<double>(S.size(), 0.1));
        co_return c;
    }
    int pendingFits = 0;
    QCoro::Task<std::pair<std::vector<bq_engine::SviFit>, int64_t>> fitSvi(std::vector<std::vector<double>> k,
                                                                           std::vector<std::vector<double>>,
                                                                           std::vector<double>) override {
        ++sviCalls;
        if (pendingFits > 0) ++issuedBeforeAwait;
        ++pendingFits;
        co_await hold();
        --pendingFits;
        if (fail) throw std::runtime_error(*fail);
        if (svi) co_return svi(k.size());
        std::vector<bq_engine::SviFit> fits(k.size());
        for (auto& f : fits) f = {.a = 0.01, .b = 0.1, .rho = -0.3, .m = 0, .s = 0.1, .rmse = 0.01, .minG = 0.5};
        co_return std::make_pair(fits, int64_t{0});
    }
    QCoro::Task<bq_engine::SsviFit> fitSsvi(std::vector<std::vector<double>> k, std::vector<std::vector<double>>,
                                            std::vector<double> T) override {
        ++ssviCalls;
        if (pendingFits > 0) ++issuedBeforeAwait;
        ++pendingFits;
        co_await hold();
        --pendingFits;
        if (fail) throw std::runtime_error(*fail);
        if (ssvi) co_return ssvi(k.size());
        bq_engine::SsviFit f{.rho = -0.4, .eta = 1.2, .gamma = 0.5, .rmse = 0.02, .theta = {}};
        for (double t : T) f.theta.push_back(0.04 * t);
        co_return f;
    }
    QCoro::Task<bq_engine::Partials> partials(std::vector<bq::data::Quote>, std::vector<double>) override {
        co_return {};
    }
    QCoro::Task<bq_engine::BookResult> computeBook(std::vector<bq::data::Quote>, QString) override { co_return {}; }
    QCoro::Task<bq_engine::Grid> grid(bq_engine::GridSpec) override { co_return {}; }
};

}  // namespace desk_test
