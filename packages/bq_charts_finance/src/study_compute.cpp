/*
 * Converts chart bars into the whole-tick columns an engine function takes and keeps a study's
 * outputs in step with the chart. A batch run passes all bars through the study's input block,
 * which holds converted columns between runs, and replaces the outputs. After that, completed bars
 * go one by one through a stream, while the last, still forming bar gets its value from a fresh
 * batch run that leaves the stream alone. The two ways share the outputs and the parameters, and
 * the fed and computed counts tell the stream path which outputs still need writing.
 */
#include <bq_charts_finance/study.h>
#include <bq_charts_finance/study_compute.h>

#include <chrono>
#include <limits>

namespace bq_charts_finance {

namespace {
// The static sits inside the function so that it is constructed on first use, whatever order other
// statics are initialised in.
std::function<std::int64_t()>& clockSlot() {
    static std::function<std::int64_t()> clock;
    return clock;
}
}  // namespace

std::int64_t liveClockUs() {
    if (const auto& c = clockSlot()) return c();
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void setLiveClock(std::function<std::int64_t()> clock) { clockSlot() = std::move(clock); }

std::vector<double> ticksOf(std::span<const double> values, int scale, std::int64_t n) {
    // A negative n gives an empty vector; cast directly to an unsigned size it would ask for a
    // huge one.
    std::vector<double> out(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
    const auto have = static_cast<std::int64_t>(values.size());
    for (std::int64_t i = 0; i < n; ++i)
        out[static_cast<std::size_t>(i)] = i < have ? tickOf(values[static_cast<std::size_t>(i)], scale) : 0.0;
    return out;
}

std::vector<double> ticksOf(const BqValues& values, int scale, std::int64_t n) {
    return ticksOf(values.values().view(), scale, n);
}

std::vector<std::int32_t> sessionsOf(const BqTimeline& bars) {
    const std::int64_t n = bars.length();
    // The vector starts zeroed, so bar 0 already has session 0; the loop begins at 1 because a
    // session start is defined only for later bars.
    std::vector<std::int32_t> out(static_cast<std::size_t>(n));
    std::int32_t s = 0;
    for (std::int64_t i = 1; i < n; ++i) {
        if (startsSession(bars, i)) ++s;
        out[static_cast<std::size_t>(i)] = s;
    }
    return out;
}

// Resolves the function's input names once into pointers to columns inside in_.series, which is
// why the class can't be copied: a copy would write into the other object's columns. An input
// called x0 is stored under "close", and bid or ask gets a column only when the quotes carry that
// series.
StudyInputs::StudyInputs(const TaFunctionInfo& info, const StudyQuotes* quotes) {
    in_.scale = kTickScale;
    if (quotes) quotes_ = *quotes;
    for (const QString& name : info.inputs) {
        if (name == QStringLiteral("open")) open_ = &in_.series[name];
        else if (name == QStringLiteral("high")) high_ = &in_.series[name];
        else if (name == QStringLiteral("low")) low_ = &in_.series[name];
        else if (name == QStringLiteral("close") || name == QStringLiteral("x0"))
            close_ = &in_.series[QStringLiteral("close")];
        else if (name == QStringLiteral("volume")) volume_ = &in_.series[name];
        else if (name == QStringLiteral("bid") && quotes && quotes->bid) bid_ = &in_.series[name];
        else if (name == QStringLiteral("ask") && quotes && quotes->ask) ask_ = &in_.series[name];
        else if (name == QStringLiteral("session")) sessions_ = true;
    }
    // Created here because update() dereferences it without checking again.
    if (sessions_) in_.sessions.emplace();
}

void StudyInputs::column(std::vector<double>& out, std::span<const double> src, double scale, std::int64_t n,
                         std::int64_t from) {
    // Resizing keeps the entries before from, so a column that grows by one bar needs just its
    // tail converted.
    out.resize(static_cast<std::size_t>(n));
    const auto have = static_cast<std::int64_t>(src.size());
    for (std::int64_t i = from; i < n; ++i)
        out[static_cast<std::size_t>(i)] = i < have ? tickOf(src[static_cast<std::size_t>(i)], scale) : 0.0;
}

const TaInputs& StudyInputs::update(const BqBars& bars, std::int64_t n) {
    // Fewer bars than were kept means the old conversions no longer apply. Otherwise, after 10
    // bars kept_ is 9, and an update to 11 converts bars 9 and 10: bar 9 was still forming last
    // time.
    if (kept_ > n) kept_ = 0;
    in_.length = static_cast<int>(n);
    const double scale = kTickScale;
    if (open_) column(*open_, bars.open().view(), scale, n, kept_);
    if (high_) column(*high_, bars.high().view(), scale, n, kept_);
    if (low_) column(*low_, bars.low().view(), scale, n, kept_);
    if (close_) column(*close_, bars.close().view(), scale, n, kept_);
    if (volume_) column(*volume_, bars.volume().view(), 1, n, kept_);
    // Quotes may be set at any bar: always in full.
    if (bid_) column(*bid_, quotes_.bid->values().view(), scale, n, 0);
    if (ask_) column(*ask_, quotes_.ask->values().view(), scale, n, 0);
    if (sessions_) {
        auto& s = *in_.sessions;
        s.resize(static_cast<std::size_t>(n));
        std::int32_t k = 0;
        for (std::int64_t i = 0; i < n; ++i) {
            if (i > 0 && startsSession(bars, i)) ++k;
            s[static_cast<std::size_t>(i)] = k;
        }
    }
    // Every bar but the last is final until the bars are reloaded.
    kept_ = std::max<std::int64_t>(n - 1, 0);
    // The reference is to the kept block itself, so the next update() changes what it shows.
    return in_;
}

void fillBar(TaBar& bar, const BqBars& bars, std::int64_t i, const StudyQuotes* quotes, std::int32_t session) {
    const double scale = kTickScale;
    bar.open = tickOf(bars.open()[i], scale);
    bar.high = tickOf(bars.high()[i], scale);
    bar.low = tickOf(bars.low()[i], scale);
    bar.close = tickOf(bars.close()[i], scale);
    bar.volume = tickOf(bars.volume()[i], 1);
    // Without a quote series the record's bid or ask is left as it was, not reset.
    if (quotes) {
        if (quotes->bid) bar.bid = tickOf(quotes->bid->at(i), scale);
        if (quotes->ask) bar.ask = tickOf(quotes->ask->at(i), scale);
    }
    bar.session = session;
}

QString failureText(const std::exception& e) {
    if (const auto* t = dynamic_cast<const TaException*>(&e)) return t->text();
    return QString::fromUtf8(e.what());
}

}  // namespace bq_charts_finance

using namespace bq_charts_finance;

void BqStudy::clearAll() {
    for (auto& o : outputs_) o->load({});
}

// Replaces every output the engine returned a column for. A failing computation throws before any
// output is touched, and the markers come last so that they follow the new values.
void BqStudy::computeAll(std::int64_t n) {
    const TaInputs& in = inputs_.update(*bars_, n);
    const auto result = backend_->computeSync(info_.name, in, params_);
    for (std::size_t k = 0; k < outputs_.size() && k < result.size(); ++k) outputs_[k]->load(result[k]);
    rebuildMarkers();
}

// A new completed bar goes through the stream (opened when none is open);
// a function without a stream computes in batch.
bool BqStudy::followNewBars(std::int64_t n) {
    // Returns false when the function can't stream and a full recompute took its place.
    if (!stream_) {
        if (!info_.streams()) {
            recompute();
            return false;
        }
        stream_ = backend_->stream(info_.name, kTickScale, params_);
        // At least one slot is kept even if the stream reports no outputs.
        const auto nout = static_cast<std::size_t>(std::max(stream_->outputCount(), 1));
        if (out_.size() < nout) out_.resize(nout);
        fed_ = 0;
        feedSession_ = 0;
    }
    const std::size_t stored = std::min<std::size_t>(outputs_.size(),
                                                     static_cast<std::size_t>(stream_->outputCount()));
    // Bar n-1 is still forming, so it is held back: with n = 10 a new stream takes bars 0 to 8.
    while (fed_ < n - 1) {
        if (fed_ == 0) feedSession_ = 0;
        else if (startsSession(*bars_, fed_)) ++feedSession_;
        fillBar(bar_, *bars_, fed_, quotes(), feedSession_);
        stream_->update(bar_, out_);
        // Older bars already hold batch values and are fed just to build up the stream's state.
        // With computed_ = 10 and n = 12, bars 9 and 10 are written; bar 9 was the forming one
        // before.
        if (fed_ >= computed_ - 1)
            for (std::size_t k = 0; k < stored; ++k) outputs_[k]->set(fed_, out_[k]);
        ++fed_;
    }
    computed_ = n;
    if (markers_) rebuildMarkers();
    return true;
}

void BqStudy::followFormingBar(std::int64_t n) {
    // Past the limit a batch run per update is too much work, so the forming bar shows no value
    // until it completes.
    if (n > kStudyBarLimit) {
        for (auto& o : outputs_)
            if (o->length() >= n) o->set(n - 1, std::numeric_limits<double>::quiet_NaN());
        return;
    }
    // The empty case goes first, since everything below indexes bar n-1.
    if (n == 0 || !liveDue()) return;
    try {
        const TaInputs& in = inputs_.update(*bars_, n);
        // The whole series is computed but just its last value is used; the unfinished bar stays
        // out of the stream.
        const auto result = backend_->computeSync(info_.name, in, params_);
        for (std::size_t k = 0; k < outputs_.size() && k < result.size(); ++k)
            if (static_cast<std::int64_t>(result[k].size()) >= n) outputs_[k]->set(n - 1, result[k][n - 1]);
    } catch (...) {
        // The forming bar keeps its last value; the next change tries again.
    }
}
