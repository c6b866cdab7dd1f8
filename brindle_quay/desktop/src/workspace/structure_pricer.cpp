/*
 * Wraps the two ways of pricing a batch, the local engine's library and the closed forms, in the
 * same pair of functions, so a caller uses either alike. The american flags reach the values call
 * but not the probability call.
 */
#include <bq_desktop/workspace/structure_pricer.h>

#include <bq_engine/formulas.h>
#include <bq_engine/local_engine.h>

namespace bq::desktop {

void PricingBatch::reserve(std::size_t n) {
    S.reserve(n);
    K.reserve(n);
    T.reserve(n);
    r.reserve(n);
    q.reserve(n);
    sigma.reserve(n);
    flags.reserve(n);
    american.reserve(n);
}

StructurePricer formulaPricer() {
    return {[](const PricingBatch& b) {
                return bq_engine::formulaValues(b.S, b.K, b.T, b.r, b.q, b.sigma, b.flags, b.american);
            },
            [](const PricingBatch& b) { return bq_engine::formulaProbItm(b.S, b.K, b.T, b.r, b.q, b.sigma, b.flags); }};
}

StructurePricer pricerFor(const AppState& state) {
    // The cast gives null both for another kind of engine and for no engine at all; a local one
    // without its library object also falls back to the closed forms.
    auto* local = dynamic_cast<bq_engine::FfiEngine*>(state.engine.get());
    if (!local || !local->engine) return formulaPricer();
    // The engine is shared: keep it alive for as long as the functions are.
    std::shared_ptr<bq_engine::BqEngine> keep = state.engine;
    return {[keep, local](const PricingBatch& b) {
                return local->engine->values(b.S, b.K, b.T, b.r, b.q, b.sigma, b.flags, b.american);
            },
            [keep, local](const PricingBatch& b) {
                return local->engine->probItm(b.S, b.K, b.T, b.r, b.q, b.sigma, b.flags);
            }};
}

}  // namespace bq::desktop
