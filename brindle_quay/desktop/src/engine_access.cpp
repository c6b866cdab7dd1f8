// The default engine access of the desktop state: the local engine over the
// native library, its signing key, and the engine's own book pricing (a fresh
// background worker per run).
#include <bq_desktop/app_state.h>

#include <bq_engine/local_engine.h>

namespace bq::desktop {

EngineAccess EngineAccess::defaults() {
    EngineAccess a;
    a.openLocal = []() -> EnginePtr { return bq_engine::openLocalEngine(); };
    a.loadCertKey = [](bq_engine::BqEngine& engine, const QString& key) {
        auto* local = dynamic_cast<bq_engine::FfiEngine*>(&engine);
        if (!local) return;
        // The key is kept for the book workers only once this engine took it.
        local->engine->loadCertKey(key);
        local->certKey = key;
    };
    a.computeBook = [](EnginePtr engine, std::vector<bq::data::Quote> quotes,
                       QString label) -> QCoro::Task<bq_engine::BookResult> {
        return engine->computeBook(std::move(quotes), std::move(label));
    };
    return a;
}

}  // namespace bq::desktop
