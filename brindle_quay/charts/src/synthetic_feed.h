#pragma once
// The made-up instrument "XYZ" of the charts screen: bars, bid and ask,
// seeded trade fills with the position's profit and loss, the live trade of
// each frame and the sample drawings, all from one seeded random source, so a
// set always yields the same series.
#include <bq_charts/data.h>
#include <bq_charts/markers.h>
#include <bq_charts_finance/drawing_model.h>

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace bq::app {

enum class DemoSet { daily, minutes, million };

// "daily", "minutes", "million"; and the set of such a name, or none.
QString demoSetName(DemoSet set);
std::optional<DemoSet> demoSetNamed(const QString& name);

// The shape of one set.
struct DemoSetInfo {
    std::int64_t bars;
    bool daily;          // one bar per weekday, else 390 one-minute bars per weekday
    int year, month, day;  // the first day
    double vol;          // volatility per bar
    double driftPeriod;  // bars
    double volumeScale;
    double spread;       // half-spread factor
    std::optional<std::int64_t> shown;  // bars shown after a load; none: all
};
const DemoSetInfo& demoSetInfo(DemoSet set);

// round(v / 0.01) × 0.01, halves away from zero.
double cent(double v);

class SyntheticFeed {
public:
    static constexpr std::uint32_t kSeed = 11;
    std::uint32_t seed = kSeed;
    // The generator state, below 2^31.
    std::uint32_t x = kSeed;
    double lastPrice = 0;

    // Sets seed and state to kSeed.
    void reseed() { seed = x = kSeed; }
    // One uniform draw in (0, 1).
    double u();
    // One standard normal draw (two uniform draws).
    double g();
    // Replaces the bars with the set's bars and loads ask and bid; the last
    // close becomes the last price.
    void fill(BqBars& bars, DemoSet set, BqValues& ask, BqValues& bid);
    // Advances the last price by one step and returns it.
    double nextPrice();
};

// The position of the seeded fills, read by every live tick.
struct DemoPosition {
    int quantity = 0;
    double entry = 0;
    double realized = 0;
};

// Recomputes the fill markers and the profit and loss of the loaded bars;
// answers the position they leave.
DemoPosition seedFills(const BqBars& bars, BqMarkers& fills, BqValues& pnl);

// One live trade into the last bar (a new bar every 60th frame, one step
// after the last), with the last bid, ask and profit and loss. frames is the
// frame counter of the stream.
void liveTick(SyntheticFeed& feed, BqBars& bars, BqValues& bid, BqValues& ask, BqValues& pnl,
              const DemoPosition& position, int& frames);

// The five sample drawings on the loaded bars; none below 200 bars.
std::vector<BqDrawing> demoDrawings(const BqBars& bars);

}  // namespace bq::app
