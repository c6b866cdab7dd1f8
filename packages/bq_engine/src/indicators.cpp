#include <bq_engine/indicators.h>

#include <QLibrary>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace bq_engine {

std::shared_ptr<ExactIndicators> ExactIndicators::tryOpen(QLibrary* library) {
    if (!library) return nullptr;
    auto e = std::make_shared<ExactIndicators>();
#ifdef _WIN32
    QLibrary ucrt(QStringLiteral("ucrtbase.dll"));
    e->malloc_ = reinterpret_cast<void* (*)(size_t)>(ucrt.resolve("malloc"));
    e->free_ = reinterpret_cast<void (*)(void*)>(ucrt.resolve("free"));
    if (!e->malloc_ || !e->free_) return nullptr;
#else
    e->malloc_ = &std::malloc;
    e->free_ = &std::free;
#endif
    e->sma_ = reinterpret_cast<SeriesFn>(library->resolve("bq_indicators_sma"));
    e->ema_ = reinterpret_cast<SeriesFn>(library->resolve("bq_indicators_ema"));
    e->rsi_ = reinterpret_cast<SeriesFn>(library->resolve("bq_indicators_rsi"));
    e->rvar_ = reinterpret_cast<RollingVarFn>(library->resolve("bq_indicators_rolling_var"));
    e->bb_ = reinterpret_cast<BbandsFn>(library->resolve("bq_indicators_bbands"));
    e->macd_ = reinterpret_cast<MacdFn>(library->resolve("bq_indicators_macd"));
    e->atr_ = reinterpret_cast<AtrFn>(library->resolve("bq_indicators_atr"));
    e->rv_ = reinterpret_cast<RvFn>(library->resolve("bq_indicators_rv_close"));
    if (!e->sma_ || !e->ema_ || !e->rsi_ || !e->rvar_ || !e->bb_ || !e->macd_ || !e->atr_ || !e->rv_)
        return nullptr;
    return e;
}

bool ExactIndicators::toTick(double value, int64_t scale, int64_t& tick) {
    const double x = value * static_cast<double>(scale);
    if (!std::isfinite(x)) return false;
    const double r = std::round(x);  // halves away from zero
    // Doubles at or above 2^63 do not fit a 64-bit tick count.
    if (!(r < 9223372036854775808.0 && r >= -9223372036854775808.0)) return false;
    tick = static_cast<int64_t>(r);
    return true;
}

std::vector<double> ExactIndicators::variance(const std::vector<double>& values, int window, int64_t scale) const {
    const size_t n = values.size();
    std::vector<void*> buffers;
    struct Release {
        std::vector<void*>& b;
        void (*f)(void*);
        ~Release() {
            for (void* p : b) f(p);
        }
    } release{buffers, free_};
    auto alloc = [&](size_t bytes) {
        void* p = malloc_(bytes);
        if (!p) throw std::bad_alloc();
        buffers.push_back(p);
        return p;
    };
    auto* ticks = static_cast<int64_t*>(alloc(std::max<size_t>(n, 1) * sizeof(int64_t)));
    for (size_t i = 0; i < n; ++i)
        if (!toTick(values[i], scale, ticks[i]))
            throw IndicatorException("a value cannot be held as a whole number of ticks");
    auto* shape = static_cast<unsigned char*>(alloc(48));
    const int64_t version = 1, count = static_cast<int64_t>(n);
    const int32_t flags = 0;
    std::memcpy(shape, &version, 8);
    std::memcpy(shape + 8, &count, 8);
    std::memcpy(shape + 16, &scale, 8);
    std::memcpy(shape + 24, &flags, 4);
    auto* out = static_cast<double*>(alloc(std::max<size_t>(n, 1) * sizeof(double)));
    const int32_t rc = rvar_(shape, ticks, window, 0, nullptr, out, nullptr);
    if (rc < 0) throw IndicatorException("indicator call failed (" + std::to_string(rc) + ")");
    return std::vector<double>(out, out + n);
}

}  // namespace bq_engine
