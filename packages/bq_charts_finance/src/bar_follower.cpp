/*
 * Keeps a computed series in step with a chart's bars. A bar notification enters onBars, which
 * turns exceptions into a kept error, and follow then picks either a full batch run or the
 * subclass hooks for new and forming bars. That choice compares the bars with the counts noted at
 * the last batch, and follow does not advance computed_ after followNewBars, so the subclass hook
 * has to.
 */
#include <bq_charts_finance/bar_follower.h>

namespace bq_charts_finance {

BarFollower::BarFollower(BqBars& bars, const TaFunctionInfo& inputs, const StudyQuotes* quotes, std::size_t outputs,
                         QString failure)
    : bars_(&bars), out_(outputs), inputs_(inputs, quotes), failure_(std::move(failure)) {}

void BarFollower::recompute() {
    const std::int64_t n = bars_->length();
    // Noted before the computation, so a batch that throws is not repeated at each notification
    // for the same bars.
    computed_ = n;
    closeStream();
    fed_ = 0;
    reloads_ = bars_->reloadCount();
    inputs_.invalidate();
    if (n == 0) {
        clearAll();
        return;
    }
    try {
        computeAll(n);
        error_.reset();
    } catch (const std::exception& e) {
        error_ = failureText(e);
    }
}

void BarFollower::startFollowing() {
    listener_ = bqCallback([this] { onBars(); });
    bars_->addListener(listener_);
}

void BarFollower::stopFollowing() {
    if (listener_) {
        bars_->removeListener(listener_);
        listener_.reset();
    }
    closeStream();
}

void BarFollower::closeStream() {
    if (stream_) {
        stream_->close();
        stream_.reset();
    }
}

bool BarFollower::liveDue(bool force) {
    const std::int64_t now = liveClockUs();
    if (!force && now - lastLiveUs_ < kLiveIntervalUs) return false;
    lastLiveUs_ = now;
    return true;
}

void BarFollower::onBars() {
    // Runs inside the bars' notification: nothing may leave it.
    try {
        follow();
    } catch (const std::exception& e) {
        error_ = failureText(e);
        closeStream();
        computed_ = bars_->length();
    } catch (...) {
        error_ = failure_;
        closeStream();
        computed_ = bars_->length();
    }
}

void BarFollower::follow() {
    const std::int64_t n = bars_->length();
    // A reload replaces every bar, also when it brings as many as before.
    if (bars_->reloadCount() != reloads_) {
        recompute();
        return;
    }
    // After a failure at 100 bars, further changes of the 100th bar are ignored and the 101st
    // brings a new batch.
    if (n < computed_ || error_) {
        if (n != computed_) recompute();
        return;
    }
    if (n > computed_ && !followNewBars(n)) return;
    followFormingBar(n);
}

}  // namespace bq_charts_finance
