#pragma once
// Heikin-Ashi candles of a chart's bars computed by the engine's "HA"
// function, kept current while bars stream in: completed bars through an
// engine stream, the forming candle in batch at most every 50 ms.
#include <bq_charts/data.h>
#include <bq_charts_finance/bar_follower.h>
#include <bq_charts_finance/study_compute.h>
#include <bq_engine/ta_backend.h>

#include <memory>
#include <optional>

class EngineHeikinAshi : public bq_charts_finance::BarFollower {
public:
    // Computes the candles at once and follows the source from then on. The
    // source must outlive this object (or see dispose first).
    EngineHeikinAshi(std::shared_ptr<TaBackend> backend, BqBars& source);
    ~EngineHeikinAshi();
    EngineHeikinAshi(const EngineHeikinAshi&) = delete;
    EngineHeikinAshi& operator=(const EngineHeikinAshi&) = delete;

    // The candles: time, open, high, low and close; no volume.
    BqBars& candles() { return candles_; }
    // error(): the text of the last failed batch computation (or stream), or
    // none; streaming(), recompute(): the follower's.
    // Stops following the source and closes the stream. Idempotent.
    void dispose();

private:
    void computeAll(std::int64_t n) override;
    void clearAll() override;
    bool followNewBars(std::int64_t n) override;
    void followFormingBar(std::int64_t n) override;

    std::shared_ptr<TaBackend> backend_;
    BqBars candles_;
};
