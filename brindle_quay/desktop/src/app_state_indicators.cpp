// One technical-analysis backend per local engine object, kept in a cache that
// holds its engines weakly: an entry goes once its engine is gone.
#include <bq_desktop/app_state_indicators.h>

#include <bq_desktop/app_state.h>

#include <bq_engine/ffi/ta_ffi.h>
#include <bq_engine/local_engine.h>

#include <map>

namespace bq::desktop {

namespace {

using Cache = std::map<std::weak_ptr<bq_engine::BqEngine>, std::shared_ptr<TaFfi>, std::owner_less<>>;

// Touched on the UI thread only.
Cache& cache() {
    static Cache entries;
    return entries;
}

// What a caller holds: the backend, with its engine kept alive beside it so
// that the library is never unloaded under a backend in use.
struct Held {
    EnginePtr engine;
    std::shared_ptr<TaFfi> backend;
};

std::shared_ptr<TaBackend> holding(EnginePtr engine, std::shared_ptr<TaFfi> backend) {
    auto held = std::make_shared<Held>(Held{std::move(engine), std::move(backend)});
    TaBackend* raw = held->backend.get();
    return std::shared_ptr<TaBackend>(std::move(held), raw);
}

std::shared_ptr<TaBackend> backendOf(const EnginePtr& engine) {
    auto* local = dynamic_cast<bq_engine::FfiEngine*>(engine.get());
    if (!local) return nullptr;
    Cache& entries = cache();
    std::erase_if(entries, [](const auto& entry) { return entry.first.expired(); });
    if (auto it = entries.find(engine); it != entries.end()) return holding(engine, it->second);
    std::shared_ptr<TaFfi> made;
    if (local->engine) made = TaFfi::fromLibrary(local->engine->library, local->version());
    if (!made)
        throw TaException(-2, QStringLiteral("The engine library offers no technical-analysis functions."));
    entries.emplace(engine, made);
    return holding(engine, std::move(made));
}

QCoro::Task<std::shared_ptr<TaBackend>> backendTask(EnginePtr engine) {
    co_return backendOf(engine);
}

}  // namespace

QCoro::Task<std::shared_ptr<TaBackend>> indicatorsFor(const AppState& state) {
    // The engine is read now; the task owns its own reference to it.
    return backendTask(state.engine);
}

}  // namespace bq::desktop
