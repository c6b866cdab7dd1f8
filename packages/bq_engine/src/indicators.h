// ExactIndicators: the optional exact indicator kernels of the engine
// library, over prices held as whole ticks.
#pragma once

#include <bq_engine/ffi/binder.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace bq_engine {

class IndicatorException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ExactIndicators : private SymbolTable {
public:
    // Absent when the library lacks any of the eight kernels (or the C
    // runtime cannot be opened).
    static std::shared_ptr<ExactIndicators> tryOpen(QLibrary* library);
    explicit ExactIndicators(QLibrary* library) : SymbolTable(library) {}

    // Rolling variance over window values, in squared price units, one value
    // per input (NaN before the window is full). Values become the nearest
    // whole number of ticks (value x scale, halves away from zero); a value
    // that is not finite or too large for a tick count fails before the call.
    std::vector<double> variance(const std::vector<double>& values, int window, int64_t scale) const;

    // The tick of one value, or nothing when it cannot be one.
    static bool toTick(double value, int64_t scale, int64_t& tick);

private:
    std::shared_ptr<const CRuntime> runtime_;
    BQ_SYMBOL(sma_, bq_indicators_sma);
    BQ_SYMBOL(ema_, bq_indicators_ema);
    BQ_SYMBOL(rsi_, bq_indicators_rsi);
    BQ_SYMBOL(rvar_, bq_indicators_rolling_var);
    BQ_SYMBOL(bb_, bq_indicators_bbands);
    BQ_SYMBOL(macd_, bq_indicators_macd);
    BQ_SYMBOL(atr_, bq_indicators_atr);
    BQ_SYMBOL(rv_, bq_indicators_rv_close);
};

}  // namespace bq_engine
