// The default engine access of the desktop state: the local engine over the
// native library, and the book pricing in a fresh background worker that
// opens its own instance of the library.
#include <brindle_quay/desktop/app_state.h>

#include <bq_engine/ffi/engine_ffi.h>

#include <QCoro/QCoroFuture>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <cmath>
#include <variant>

namespace bq::desktop {

namespace {

using bq_engine::BookResult;
using bq_engine::EngineException;

// The local engine kind over one library instance of the UI thread.
class LocalEngine final : public bq_engine::BqEngine {
public:
    // The path is kept beside the open instance because computeBookLocal reads it back to open a
    // second instance in the worker.
    LocalEngine(QString path, std::unique_ptr<bq_engine::Engine> e) : path(std::move(path)), engine_(std::move(e)) {}

    bq_engine::EngineKind kind() const override { return bq_engine::EngineKind::embedded; }
    QString version() const override { return engine_->version(); }

    QCoro::Task<std::vector<double>> impliedVol(std::vector<double> price, std::vector<double> S,
                                                std::vector<double> K, std::vector<double> T, std::vector<double> r,
                                                std::vector<double> q, std::vector<int32_t> callFlags,
                                                bool american) override {
        // Nothing is awaited here, so the library call runs to its end on the calling thread
        // before the caller gets its task back. Long books therefore go through computeBookLocal
        // instead.
        co_return american ? engine_->ivAmerican(price, S, K, T, r, q, callFlags)
                           : engine_->ivEuropeanSpot(price, S, K, T, r, q, callFlags);
    }
    QCoro::Task<bq_engine::Columns> greeks(std::vector<double> S, std::vector<double> K, std::vector<double> T,
                                           std::vector<double> r, std::vector<double> q, std::vector<double> sigma,
                                           std::vector<int32_t> callFlags, bool american) override {
        co_return engine_->greeksNamed(S, K, T, r, q, sigma, callFlags, american);
    }
    QCoro::Task<std::pair<std::vector<bq_engine::SviFit>, int64_t>> fitSvi(std::vector<std::vector<double>>,
                                                                           std::vector<std::vector<double>>,
                                                                           std::vector<double>) override {
        throw EngineException(-3, QStringLiteral("The surface fits are not offered by this engine binding."));
        // Never reached, but it makes the function a coroutine: the exception is then held in the
        // task and comes out at the await, not at the call.
        co_return {};
    }
    QCoro::Task<bq_engine::SsviFit> fitSsvi(std::vector<std::vector<double>>, std::vector<std::vector<double>>,
                                            std::vector<double>) override {
        throw EngineException(-3, QStringLiteral("The surface fits are not offered by this engine binding."));
        co_return {};
    }

    QString path;

private:
    std::unique_ptr<bq_engine::Engine> engine_;
};

using WorkerAnswer = std::variant<BookResult, QString>;

// Runs in the worker: touches no object of the UI thread.
WorkerAnswer priceBook(const QString& path, const std::vector<bq::data::Quote>& quotes) {
    // No exception leaves the worker. Each one becomes a text in the variant, which
    // computeBookLocal turns back into an EngineException on the awaiting side.
    try {
        const auto t0 = std::chrono::steady_clock::now();
        // Opened after the clock is started, so the reported milliseconds include loading the
        // library as well as the pricing.
        auto e = bq_engine::Engine::open(path);
        const size_t n = quotes.size();
        std::vector<double> price(n), S(n), K(n), T(n), r(n), q(n);
        std::vector<int32_t> flags(n);
        for (size_t i = 0; i < n; ++i) {
            const auto& x = quotes[i];
            price[i] = x.price;
            S[i] = x.spot;
            K[i] = x.strike;
            T[i] = x.T;
            r[i] = x.r;
            q[i] = x.q;
            flags[i] = x.call ? 1 : 0;
        }
        BookResult res;
        // Both calls treat each quote as European. The greeks are taken at the volatilities just
        // solved, so the two calls cannot change places, and row i of each column belongs to quote
        // i.
        auto iv = e->ivEuropeanSpot(price, S, K, T, r, q, flags);
        auto g = e->greeksNamed(S, K, T, r, q, iv, flags, false);
        // A row counts as solved when its volatility is finite. The count has to come before iv is
        // moved into the columns below.
        for (double v : iv)
            if (std::isfinite(v)) ++res.solved;
        // The column names become the keys of the dataset's computed values in AppState::run,
        // where the greeks table looks them up.
        res.columns.emplace_back(QStringLiteral("iv"), std::move(iv));
        for (auto& c : g) res.columns.push_back(std::move(c));
        res.millis = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        return res;
    } catch (const EngineException& ex) {
        return ex.text();
    } catch (const std::exception& ex) {
        return QString::fromUtf8(ex.what());
    }
}

// The arguments are taken by value, so they live in the coroutine's frame while the worker runs.
// The unnamed last one is the job label, which local pricing does not use.
QCoro::Task<BookResult> computeBookLocal(EnginePtr engine, std::vector<bq::data::Quote> quotes, QString) {
    auto* local = dynamic_cast<LocalEngine*>(engine.get());
    // Only the LocalEngine of this namespace carries a library path, so an engine of another class
    // is refused even when it also computes locally.
    if (!local) throw EngineException(-3, QStringLiteral("The book pricing needs the engine on this machine."));
    const QString path = local->path;
    // The worker gets its own copy of the path and takes over the quotes, so it shares no data
    // with this frame and never uses the UI thread's engine instance.
    WorkerAnswer a = co_await QtConcurrent::run([path, q = std::move(quotes)] { return priceBook(path, q); });
    if (auto* err = std::get_if<QString>(&a)) throw EngineException(-1, *err);
    co_return std::get<BookResult>(std::move(a));
}

}  // namespace

EngineAccess EngineAccess::defaults() {
    EngineAccess a;
    a.openLocal = []() -> EnginePtr {
        const QString path = bq_engine::Engine::libraryPath();
        // Tested before opening, so that a missing library gives a message naming the path it was
        // expected at. AppState::start catches it and either takes the hosted engine or shows the
        // text.
        if (!QFileInfo::exists(path))
            throw EngineException(-1, QStringLiteral("The Brindle Quay engine is not installed next to the app (") +
                                          path + QStringLiteral(")."));
        return std::make_shared<LocalEngine>(path, bq_engine::Engine::open(path));
    };
    a.loadCertKey = [](bq_engine::BqEngine&, const QString&) {};
    a.computeBook = computeBookLocal;
    return a;
}

}  // namespace bq::desktop
