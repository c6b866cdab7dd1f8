#pragma once
// Heikin-Ashi candles of a chart's bars computed by the engine's "HA"
// function, kept current while bars stream in: completed bars through an
// engine stream, the forming candle in batch at most every 50 ms.
#include <bq_charts/data.h>
#include <bq_charts_finance/study_compute.h>
#include <bq_engine/ta_backend.h>

#include <memory>
#include <optional>

class EngineHeikinAshi {
public:
    // Computes the candles at once and follows the source from then on. The
    // source must outlive this object (or see dispose first).
    EngineHeikinAshi(std::shared_ptr<TaBackend> backend, BqBars& source);
    ~EngineHeikinAshi();
    EngineHeikinAshi(const EngineHeikinAshi&) = delete;
    EngineHeikinAshi& operator=(const EngineHeikinAshi&) = delete;

    // The candles: time, open, high, low and close; no volume.
    BqBars& candles() { return candles_; }
    // The text of the last failed batch computation (or stream), or none.
    const std::optional<QString>& error() const { return error_; }
    bool streaming() const { return stream_ != nullptr; }
    // Stops following the source and closes the stream. Idempotent.
    void dispose();

    void recompute();

private:
    void onSource();
    void follow();
    void closeStream();

    std::shared_ptr<TaBackend> backend_;
    BqBars* source_;
    BqBars candles_;
    std::optional<QString> error_;
    std::int64_t computed_ = 0;
    std::int64_t reloads_ = 0;
    std::unique_ptr<TaStream> stream_;
    std::int64_t fed_ = 0;
    TaBar bar_;
    std::vector<double> out_;
    std::int64_t lastLiveUs_ = 0;
    std::unique_ptr<bq_charts_finance::StudyInputs> inputs_;
    BqCallback listener_;
};
