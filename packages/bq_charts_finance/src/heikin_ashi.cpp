#include <bq_charts_finance/heikin_ashi.h>

#include <cmath>

#include <stdexcept>

using namespace bq_charts_finance;

namespace {
const QString kHa = QStringLiteral("HA");

TaFunctionInfo haInputs() {
    TaFunctionInfo f;
    f.name = kHa;
    f.inputs = {QStringLiteral("open"), QStringLiteral("high"), QStringLiteral("low"), QStringLiteral("close")};
    return f;
}
}  // namespace

EngineHeikinAshi::EngineHeikinAshi(std::shared_ptr<TaBackend> backend, BqBars& source)
    : BarFollower(source, haInputs(), nullptr, 4, QStringLiteral("The Heikin-Ashi candles failed.")),
      backend_(std::move(backend)) {
    recompute();
    startFollowing();
}

EngineHeikinAshi::~EngineHeikinAshi() { dispose(); }

void EngineHeikinAshi::dispose() { stopFollowing(); }

void EngineHeikinAshi::clearAll() { candles_.clear(); }

void EngineHeikinAshi::computeAll(std::int64_t n) {
    const auto r = backend_->computeSync(kHa, inputs_.update(*bars_, n));
    if (r.size() < 4) throw std::runtime_error("the engine's HA answered fewer than four outputs");
    const auto times = bars_->times().view();
    const auto part = [n](const std::vector<double>& v) {
        return std::span<const double>(v.data(), static_cast<std::size_t>(n));
    };
    candles_.load(times.first(static_cast<std::size_t>(n)), part(r[0]), part(r[1]), part(r[2]), part(r[3]));
}

// A new completed bar goes through the stream (opened when none is open).
bool EngineHeikinAshi::followNewBars(std::int64_t n) {
    if (!stream_) {
        stream_ = backend_->stream(kHa, kTickScale);
        if (stream_->outputCount() < 4) throw std::runtime_error("the engine's HA stream has fewer than four outputs");
        if (out_.size() < static_cast<std::size_t>(stream_->outputCount()))
            out_.resize(static_cast<std::size_t>(stream_->outputCount()));
        fed_ = 0;
    }
    while (fed_ < n - 1) {
        fillBar(bar_, *bars_, fed_, nullptr, 0);
        stream_->update(bar_, out_);
        if (fed_ >= computed_ - 1) candles_.put(bars_->time(fed_), out_[0], out_[1], out_[2], out_[3]);
        ++fed_;
    }
    computed_ = n;
    return true;
}

void EngineHeikinAshi::followFormingBar(std::int64_t n) {
    if (n == 0) return;
    // Above the studies' bar limit a batch over every bar for the forming
    // candle stalls each frame (a tenth of a second on a million bars). The
    // forming candle then follows from the completed candle before it by the
    // engine's rule; the stream gives the engine's own bits once it completes.
    if (n > kStudyBarLimit && candles_.length() >= n - 1) {
        const std::int64_t k = n - 1;
        const double po = candles_.open()[k - 1], pc = candles_.close()[k - 1];
        auto ticks = [](double v) { return std::isfinite(v) ? std::round(v * kTickScale) : 0.0; };
        const double o = ticks(bars_->open()[k]), h = ticks(bars_->high()[k]), l = ticks(bars_->low()[k]),
                     c = ticks(bars_->close()[k]);
        const double close = (o + h + l + c) * 0.25 / kTickScale;
        const double open = (po + pc) * 0.5;
        candles_.put(bars_->time(k), open, std::max(h / kTickScale, std::max(open, close)),
                     std::min(l / kTickScale, std::min(open, close)), close);
        return;
    }
    if (!liveDue(candles_.length() != n)) return;
    try {
        const auto r = backend_->computeSync(kHa, inputs_.update(*bars_, n));
        const auto k = static_cast<std::size_t>(n - 1);
        if (r.size() >= 4 && r[3].size() > k) candles_.put(bars_->time(n - 1), r[0][k], r[1][k], r[2][k], r[3][k]);
    } catch (...) {
        // The forming candle keeps its last look; the next change tries again.
    }
}
