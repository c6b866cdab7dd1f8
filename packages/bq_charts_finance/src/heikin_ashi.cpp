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
    : backend_(std::move(backend)), source_(&source), out_(4),
      inputs_(std::make_unique<StudyInputs>(haInputs(), nullptr)) {
    recompute();
    listener_ = bqCallback([this] { onSource(); });
    source_->addListener(listener_);
}

EngineHeikinAshi::~EngineHeikinAshi() { dispose(); }

void EngineHeikinAshi::dispose() {
    if (listener_) {
        source_->removeListener(listener_);
        listener_.reset();
    }
    closeStream();
}

void EngineHeikinAshi::closeStream() {
    if (stream_) {
        stream_->close();
        stream_.reset();
    }
}

void EngineHeikinAshi::recompute() {
    const std::int64_t n = source_->length();
    computed_ = n;
    closeStream();
    fed_ = 0;
    reloads_ = source_->reloadCount();
    inputs_->invalidate();
    if (n == 0) {
        candles_.clear();
        return;
    }
    try {
        const auto r = backend_->computeSync(kHa, inputs_->update(*source_, n));
        if (r.size() < 4) throw std::runtime_error("the engine's HA answered fewer than four outputs");
        const auto times = source_->times().view();
        const auto part = [n](const std::vector<double>& v) {
            return std::span<const double>(v.data(), static_cast<std::size_t>(n));
        };
        candles_.load(times.first(static_cast<std::size_t>(n)), part(r[0]), part(r[1]), part(r[2]), part(r[3]));
        error_.reset();
    } catch (const std::exception& e) {
        error_ = failureText(e);
    }
}

void EngineHeikinAshi::onSource() {
    // Inside the source's notification nothing may leave: a stream that cannot
    // open or take a bar is kept as the error, and the next change of the bar
    // count recomputes in batch.
    try {
        follow();
    } catch (const std::exception& e) {
        error_ = failureText(e);
        closeStream();
        computed_ = source_->length();
    } catch (...) {
        error_ = QStringLiteral("The Heikin-Ashi candles failed.");
        closeStream();
        computed_ = source_->length();
    }
}

void EngineHeikinAshi::follow() {
    const std::int64_t n = source_->length();
    // A reload replaces every bar, also when it brings as many as before.
    if (source_->reloadCount() != reloads_) {
        recompute();
        return;
    }
    if (n < computed_ || error_) {
        if (n != computed_) recompute();
        return;
    }
    if (n > computed_) {
        if (!stream_) {
            stream_ = backend_->stream(kHa, kTickScale);
            if (stream_->outputCount() < 4) throw std::runtime_error("the engine's HA stream has fewer than four outputs");
            if (out_.size() < static_cast<std::size_t>(stream_->outputCount()))
                out_.resize(static_cast<std::size_t>(stream_->outputCount()));
            fed_ = 0;
        }
        while (fed_ < n - 1) {
            fillBar(bar_, *source_, fed_, nullptr, 0);
            stream_->update(bar_, out_);
            if (fed_ >= computed_ - 1) candles_.put(source_->time(fed_), out_[0], out_[1], out_[2], out_[3]);
            ++fed_;
        }
        computed_ = n;
    }
    if (n == 0) return;
    // Above the studies' bar limit a batch over every bar for the forming
    // candle stalls each frame (a tenth of a second on a million bars). The
    // forming candle then follows from the completed candle before it by the
    // engine's rule; the stream gives the engine's own bits once it completes.
    if (n > kStudyBarLimit && candles_.length() >= n - 1) {
        const std::int64_t k = n - 1;
        const double po = candles_.open()[k - 1], pc = candles_.close()[k - 1];
        auto ticks = [](double v) { return std::isfinite(v) ? std::round(v * kTickScale) : 0.0; };
        const double o = ticks(source_->open()[k]), h = ticks(source_->high()[k]), l = ticks(source_->low()[k]),
                     c = ticks(source_->close()[k]);
        const double close = (o + h + l + c) * 0.25 / kTickScale;
        const double open = (po + pc) * 0.5;
        candles_.put(source_->time(k), open, std::max(h / kTickScale, std::max(open, close)),
                     std::min(l / kTickScale, std::min(open, close)), close);
        return;
    }
    const std::int64_t now = liveClockUs();
    if (now - lastLiveUs_ < kLiveIntervalUs && candles_.length() == n) return;
    lastLiveUs_ = now;
    try {
        const auto r = backend_->computeSync(kHa, inputs_->update(*source_, n));
        const auto k = static_cast<std::size_t>(n - 1);
        if (r.size() >= 4 && r[3].size() > k) candles_.put(source_->time(n - 1), r[0][k], r[1][k], r[2][k], r[3][k]);
    } catch (...) {
        // The forming candle keeps its last look; the next change tries again.
    }
}
