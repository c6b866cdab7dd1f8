/*
 * Binds the indicator kernels of an already loaded library and runs the rolling variance one over
 * prices turned into whole ticks. tryOpen yields a usable object or null, and variance relies on
 * the runtime_ it sets. variance converts its input through toTick, describes the array in a small
 * block of bytes, calls the kernel and copies the output.
 */
#include <bq_engine/indicators.h>

#include <cmath>
#include <cstring>
#include <string>

namespace bq_engine {

std::shared_ptr<ExactIndicators> ExactIndicators::tryOpen(QLibrary* library) {
    if (!library) return nullptr;
    auto e = std::make_shared<ExactIndicators>(library);
    try {
        e->runtime_ = CRuntime::system();
    } catch (const LibraryLoadError&) {
        return nullptr;
    }
    // All eight or none, looked up in this order.
    for (bool present : {e->sma_.present(), e->ema_.present(), e->rsi_.present(), e->rvar_.present(),
                         e->bb_.present(), e->macd_.present(), e->atr_.present(), e->rv_.present()})
        if (!present) return nullptr;
    return e;
}

// With scale 100, 101.25 becomes tick 10125; with scale 1, -2.5 becomes -3. On false, tick is left
// unwritten.
bool ExactIndicators::toTick(double value, int64_t scale, int64_t& tick) {
    const double x = value * static_cast<double>(scale);
    // Testing the product also refuses a finite value whose multiplication overflows to infinity.
    if (!std::isfinite(x)) return false;
    const double r = std::round(x);  // halves away from zero
    // Doubles at or above 2^63 do not fit a 64-bit tick count.
    if (!(r < 9223372036854775808.0 && r >= -9223372036854775808.0)) return false;
    tick = static_cast<int64_t>(r);
    return true;
}

std::vector<double> ExactIndicators::variance(const std::vector<double>& values, int window, int64_t scale) const {
    const size_t n = values.size();
    Buffers b(*runtime_);
    int64_t* ticks = b.array<int64_t>(n);
    for (size_t i = 0; i < n; ++i)
        if (!toTick(values[i], scale, ticks[i]))
            throw IndicatorException("a value cannot be held as a whole number of ticks");
    // Fields are copied in by byte offset: version at 0, count at 8, scale at 16, flags at 24.
    auto* shape = static_cast<unsigned char*>(b.raw(48));
    const int64_t version = 1, count = static_cast<int64_t>(n);
    const int32_t flags = 0;
    std::memcpy(shape, &version, 8);
    std::memcpy(shape + 8, &count, 8);
    std::memcpy(shape + 16, &scale, 8);
    std::memcpy(shape + 24, &flags, 4);
    double* out = b.out(n);
    const int32_t rc = rvar_(shape, ticks, window, 0, nullptr, out, nullptr);
    if (rc < 0) throw IndicatorException("indicator call failed (" + std::to_string(rc) + ")");
    return std::vector<double>(out, out + n);
}

}  // namespace bq_engine
