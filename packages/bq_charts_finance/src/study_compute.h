#pragma once
// Turning chart bars into engine inputs (prices as whole ticks, volumes
// rounded, session numbers), the clock of live recomputation, and the input
// block a study or the Heikin-Ashi candles keep between recomputations.
#include <bq_charts/data.h>
#include <bq_engine/ta_backend.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// The ask and bid series of a chart that carries quotes, one value per bar.
struct StudyQuotes {
    BqValues* ask = nullptr;
    BqValues* bid = nullptr;
};

namespace bq_charts_finance {

// Ticks per price unit everywhere in the program.
inline constexpr int kTickScale = 100;
// Above this many bars the forming bar of a study is not recomputed.
inline constexpr std::int64_t kStudyBarLimit = 50'000;
// The forming bar is recomputed at most once in this many microseconds.
inline constexpr std::int64_t kLiveIntervalUs = 50'000;

// round(x × scale), halves away from zero, for a finite x; 0 otherwise.
inline double tickOf(double x, double scale) {
    const double v = x * scale;
    return std::isfinite(v) ? std::round(v) : 0.0;
}

// Entry i (0 .. n-1) is tickOf(value i, scale); values missing past the end
// count as NaN, so they give 0.
std::vector<double> ticksOf(const BqValues& values, int scale, std::int64_t n);
std::vector<double> ticksOf(std::span<const double> values, int scale, std::int64_t n);

// Whether bar i (i > 0) starts a new session: a gap before it, or a new day,
// month or year by its boundary weight.
inline bool startsSession(const BqTimeline& bars, std::int64_t i) {
    const std::uint8_t b = bars.weightBytes()[i];
    return (b & 0x80) != 0 || (b & 0x7F) > 7;
}

// One session number per bar: bar 0 has 0; every later bar the previous
// number, plus 1 when it starts a new session.
std::vector<std::int32_t> sessionsOf(const BqTimeline& bars);

// The wall clock of live recomputation in microseconds since the epoch.
std::int64_t liveClockUs();
// Replaces that clock (tests); an empty function restores the wall clock.
void setLiveClock(std::function<std::int64_t()> clock);

// The engine inputs of one function over a chart's bars, kept between
// batch computations. Bars before the last one change only by a reload
// (load or clear of the bars), so update() converts only the bars it has not
// converted yet and the last bar; invalidate() forgets everything (after a
// reload). Sessions, bid and ask are rebuilt in full every time: gap bits of
// earlier bars move when a smaller bar step appears, and quotes may be set
// anywhere.
class StudyInputs {
public:
    StudyInputs(const TaFunctionInfo& info, const StudyQuotes* quotes);
    StudyInputs(const StudyInputs&) = delete;
    StudyInputs& operator=(const StudyInputs&) = delete;
    void invalidate() { kept_ = 0; }
    const TaInputs& update(const BqBars& bars, std::int64_t n);

private:
    static void column(std::vector<double>& out, std::span<const double> src, double scale, std::int64_t n,
                       std::int64_t from);

    TaInputs in_;
    std::vector<double>* open_ = nullptr;
    std::vector<double>* high_ = nullptr;
    std::vector<double>* low_ = nullptr;
    std::vector<double>* close_ = nullptr;
    std::vector<double>* volume_ = nullptr;
    std::vector<double>* bid_ = nullptr;
    std::vector<double>* ask_ = nullptr;
    StudyQuotes quotes_;
    bool sessions_ = false;
    std::int64_t kept_ = 0;  // bars 0 .. kept_-1 are converted and final
};

// Fills a stream's bar record from bar i: prices in ticks, volume rounded (0
// when absent), bid and ask from the quotes when there are any, and the
// session number given.
void fillBar(TaBar& bar, const BqBars& bars, std::int64_t i, const StudyQuotes* quotes, std::int32_t session);

// The text a failure is shown with.
QString failureText(const std::exception& e);

}  // namespace bq_charts_finance
