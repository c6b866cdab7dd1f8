#pragma once
// The batch pricing of the chain and the structure analysis: the local
// engine library when the engine in use is the local one, else the closed
// forms. One call per batch, never one per row.
#include <bq_desktop/app_state.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace bq::desktop {

// Columns of one batch, one entry per row; flags 1 for a call, 0 for a put.
struct PricingBatch {
    std::vector<double> S, K, T, r, q, sigma;
    std::vector<std::int32_t> flags;
    std::vector<bool> american;
    void reserve(std::size_t n);
    std::size_t size() const { return S.size(); }
};

struct StructurePricer {
    // Option values per row; throws on an engine failure.
    std::function<std::vector<double>(const PricingBatch&)> values;
    // Probabilities of finishing in the money per row; throws on a failure.
    std::function<std::vector<double>(const PricingBatch&)> probItm;
};

// The local engine's Engine when the state's engine is the local one, else
// the closed forms.
StructurePricer pricerFor(const AppState& state);
StructurePricer formulaPricer();

}  // namespace bq::desktop
