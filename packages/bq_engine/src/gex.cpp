/*
 * Sums dealer exposures per strike, split into calls and puts, from per-contract greeks and open
 * interest. GexCalc::exposure asks the native kernel first and falls back to the formulas here
 * whenever GexEngine::run gives nothing. The length of gamma sets the number of contracts on both
 * paths; shorter columns are padded, not rejected. GexEngine remembers a kernel failure for good,
 * but later runs still try the kernel.
 */
#include <bq_engine/gex.h>

#include <cmath>
#include <cstring>

namespace bq_engine {

namespace {
double finiteOr0(double v) { return std::isfinite(v) ? v : 0.0; }
}  // namespace

QString positioningText(Positioning p) {
    switch (p) {
    case Positioning::standard: return QStringLiteral("Positioning.standard");
    case Positioning::customerLong: return QStringLiteral("Positioning.customerLong");
    case Positioning::customerSupplied: return QStringLiteral("Positioning.customerSupplied");
    }
    return {};
}

int32_t positioningCode(Positioning p) {
    switch (p) {
    case Positioning::standard: return 0;
    case Positioning::customerLong: return 1;
    case Positioning::customerSupplied: return 4;
    }
    return 0;
}

// Under mode 1 a put counts positive and a call negative; with an open interest of 50, a call
// gives -50 there and +50 under mode 0.
double gridPosition(const bq::data::Quote& quote, int64_t mode) {
    // A NaN here would poison every cell the quote touches: it counts as 0.
    if (mode == 4) return finiteOr0(quote.dealerPos.value_or(0.0));
    const double oi = finiteOr0(quote.oi.value_or(0.0));
    const bool positive = mode == 1 ? !quote.call : quote.call;
    return positive ? oi : -oi;
}

std::shared_ptr<GexEngine> GexEngine::open(QLibrary* library) {
    auto e = std::make_shared<GexEngine>(library);
    try {
        // The runtime is opened before bound_ can become true, so run may dereference runtime_
        // once it has seen bound_ set.
        e->runtime_ = CRuntime::system();
        e->bound_ = e->kernel_.present();
    } catch (const LibraryLoadError&) {
        e->bound_ = false;
    }
    return e;
}

std::optional<ExposureResult> GexEngine::run(const ExposureInput& in) {
    if (!bound_) return std::nullopt;
    const size_t n = in.gamma.size();
    const size_t strikes = static_cast<size_t>(std::max<int64_t>(in.strikeCount, 0));
    Buffers b(*runtime_);
    auto doubles = [&](const std::vector<double>& v) {
        double* p = b.array<double>(n);
        // Missing greeks are filled with NaN rather than 0, which keeps them distinct from a real
        // zero; flags default to put and strike indexes to -1 below.
        for (size_t i = 0; i < n; ++i) p[i] = i < v.size() ? v[i] : std::nan("");
        return p;
    };
    double *g = doubles(in.gamma), *d = doubles(in.delta), *va = doubles(in.vanna), *ch = doubles(in.charm),
           *oi = doubles(in.oi);
    double* own = b.array<double>(n);
    int32_t* calls = b.array<int32_t>(n);
    int32_t* idx = b.array<int32_t>(n);
    for (size_t i = 0; i < n; ++i) {
        own[i] = in.own && i < in.own->size() ? (*in.own)[i].value_or(0.0) : 0.0;
        calls[i] = i < in.isCall.size() && in.isCall[i] ? 1 : 0;
        idx[i] = i < in.strikeIndex.size() ? static_cast<int32_t>(in.strikeIndex[i]) : -1;
    }
    // Twelve doubles per strike, the six call measures and then the six put measures: the put open
    // interest of strike 2 is at 12 * 2 + 6 + 5 = 35. The minimum of one strike avoids an empty
    // buffer when there are none.
    double* out = b.array<double>(std::max<size_t>(strikes, 1) * 12);
    double* totals = b.array<double>(5);
    const int32_t rc = kernel_(static_cast<int64_t>(n), in.spot, g, d, va, ch, oi, own, nullptr, calls,
                               positioningCode(in.positioning), idx, static_cast<int32_t>(strikes), nullptr, out,
                               totals);
    if (rc < 0) {
        failure_ = rc;
        return std::nullopt;
    }
    ExposureResult r;
    r.calls.resize(strikes);
    r.puts.resize(strikes);
    for (size_t k = 0; k < strikes; ++k)
        for (size_t e = 0; e < 6; ++e) {
            r.calls[k][e] = out[12 * k + e];
            r.puts[k][e] = out[12 * k + 6 + e];
        }
    r.exposure.total = totals[0];
    return r;
}

ExposureResult GexCalc::formulas(const ExposureInput& in) {
    ExposureResult r;
    const size_t strikes = static_cast<size_t>(std::max<int64_t>(in.strikeCount, 0));
    r.calls.assign(strikes, ExposureRow{});
    r.puts.assign(strikes, ExposureRow{});
    const double S = in.spot;
    auto at = [](const std::vector<double>& v, size_t i) { return i < v.size() ? v[i] : std::nan(""); };
    for (size_t i = 0; i < in.gamma.size(); ++i) {
        const double g = in.gamma[i], d = at(in.delta, i);
        // A contract without a finite gamma or delta is left out entirely, including its open
        // interest. A bad vanna or charm only zeroes its own measure.
        if (!std::isfinite(g) || !std::isfinite(d)) continue;
        const double oi = finiteOr0(at(in.oi, i));
        const bool call = i < in.isCall.size() && in.isCall[i];
        double position;
        switch (in.positioning) {
        case Positioning::customerSupplied:
            position = in.own && i < in.own->size() ? finiteOr0((*in.own)[i].value_or(0.0)) : 0.0;
            break;
        case Positioning::customerLong: position = call ? -oi : oi; break;
        default: position = call ? oi : -oi; break;
        }
        const double va = finiteOr0(at(in.vanna, i)), ch = finiteOr0(at(in.charm, i));
        // With gamma 0.02, position 50 and spot 100 this is 0.02 * 50 * 100 * 100 * 100 / 100 =
        // 10000. A put under the standard assumption gives -10000 here but +10000 in ugex, which
        // uses the unsigned open interest.
        const double gex = g * position * 100.0 * S * S / 100.0;
        const double dex = d * position * 100.0 * S;
        const double vex = position * va * 100.0 * S / 100.0;
        const double cex = position * ch * 100.0 * S / 365.0;
        const double ugex = oi * g * 100.0 * S * S / 100.0;
        // A negative index wraps to a huge unsigned value and a missing one becomes strikes, so
        // the single bound check below drops both before they reach the rows or the total.
        const size_t k = i < in.strikeIndex.size() ? static_cast<size_t>(in.strikeIndex[i]) : strikes;
        if (k >= strikes) continue;  // the caller keeps indexes below the count
        ExposureRow& row = call ? r.calls[k] : r.puts[k];
        row[0] += gex;
        row[1] += dex;
        row[2] += vex;
        row[3] += cex;
        row[4] += ugex;
        row[5] += oi;
        r.exposure.total += gex;
    }
    return r;
}

ExposureResult GexCalc::exposure(const ExposureInput& in) const {
    if (engine_)
        if (auto r = engine_->run(in)) return std::move(*r);
    return formulas(in);
}

}  // namespace bq_engine
