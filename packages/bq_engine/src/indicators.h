// ExactIndicators: the optional exact indicator kernels of the engine
// library, over prices held as whole ticks.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

class QLibrary;

namespace bq_engine {

class IndicatorException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ExactIndicators {
public:
    // Absent when the library lacks any of the eight kernels.
    static std::shared_ptr<ExactIndicators> tryOpen(QLibrary* library);

    // Rolling variance over window values, in squared price units, one value
    // per input (NaN before the window is full). Values become the nearest
    // whole number of ticks (value x scale, halves away from zero); a value
    // that is not finite or too large for a tick count fails before the call.
    std::vector<double> variance(const std::vector<double>& values, int window, int64_t scale) const;

    // The tick of one value, or nothing when it cannot be one.
    static bool toTick(double value, int64_t scale, int64_t& tick);

    using SeriesFn = int32_t (*)(const void*, const int64_t*, int32_t, double*);
    using RollingVarFn = int32_t (*)(const void*, const int64_t*, int32_t, int32_t, double*, double*, double*);
    using BbandsFn = int32_t (*)(const void*, const int64_t*, int32_t, double, double, double*, double*, double*);
    using MacdFn = int32_t (*)(const void*, const int64_t*, int32_t, int32_t, int32_t, double*, double*, double*);
    using AtrFn = int32_t (*)(const void*, const int64_t*, const int64_t*, const int64_t*, int32_t, double*);
    using RvFn = int32_t (*)(const void*, const int64_t*, int32_t, double, double*);

private:
    void* (*malloc_)(size_t) = nullptr;
    void (*free_)(void*) = nullptr;
    SeriesFn sma_ = nullptr, ema_ = nullptr, rsi_ = nullptr;
    RollingVarFn rvar_ = nullptr;
    BbandsFn bb_ = nullptr;
    MacdFn macd_ = nullptr;
    AtrFn atr_ = nullptr;
    RvFn rv_ = nullptr;
};

}  // namespace bq_engine
