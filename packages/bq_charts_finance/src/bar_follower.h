#pragma once
// What a study and the Heikin-Ashi candles share in following a chart's
// bars: every bar computed in batch, then each completed bar through an
// engine stream, the forming bar at most once a live interval. A reload of
// the bars, or fewer bars, computes again in batch; a failure is kept as the
// error and never leaves the bars' notification (the next change of the bar
// count computes again in batch).
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include <bq_charts/data.h>
#include <bq_charts_finance/study_compute.h>
#include <bq_engine/ta_backend.h>

namespace bq_charts_finance {

class BarFollower {
public:
    BarFollower(const BarFollower&) = delete;
    BarFollower& operator=(const BarFollower&) = delete;

    // The text of the last failed computation (or stream), or none.
    const std::optional<QString>& error() const { return error_; }
    // Whether an engine stream is open.
    bool streaming() const { return stream_ != nullptr; }
    // Batch computation over all bars.
    void recompute();

protected:
    // inputs and quotes make the engine inputs; outputs is the least size of
    // a stream's output record; failure is the sentence of a failure that
    // carries none.
    BarFollower(BqBars& bars, const TaFunctionInfo& inputs, const StudyQuotes* quotes, std::size_t outputs,
                QString failure);
    virtual ~BarFollower() = default;

    // Every bar in batch (n > 0); a throw is kept as the error.
    virtual void computeAll(std::int64_t n) = 0;
    // No bars: the outputs emptied.
    virtual void clearAll() = 0;
    // The bar count grew past what was computed: opens a stream when none is
    // open, feeds the completed bars and stores what is new; false when it
    // computed in batch instead (the forming bar is then left alone).
    virtual bool followNewBars(std::int64_t n) = 0;
    // The forming (last) bar of n.
    virtual void followFormingBar(std::int64_t n) = 0;

    // Follows the bars from now on / no longer (idempotent; closes the stream).
    void startFollowing();
    void stopFollowing();
    void closeStream();
    // Whether the forming bar is due again (always when forced); a due bar
    // starts the next live interval.
    bool liveDue(bool force = false);

    BqBars* bars_;
    std::optional<QString> error_;
    std::unique_ptr<TaStream> stream_;
    std::int64_t fed_ = 0;       // bars fed to the stream
    std::int64_t computed_ = 0;  // the bar count last computed for
    std::int64_t reloads_ = 0;   // the bars' reload count last computed for
    TaBar bar_;
    std::vector<double> out_;
    StudyInputs inputs_;

private:
    void onBars();
    void follow();

    QString failure_;
    std::int64_t lastLiveUs_ = 0;
    BqCallback listener_;
};

}  // namespace bq_charts_finance
