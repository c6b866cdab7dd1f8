#pragma once
// Generated sample data: completed option chains and daily bars.
#include <bq_data/quote.h>

#include <vector>

namespace bq::data {

// One call and one put per strike of every expiry, the missing side priced by
// put-call parity, every quote given a bid and ask on the option ticks.
std::vector<Quote> completeSyntheticChain(const std::vector<Quote>& quotes);
Quote withSpread(const Quote& quote, double price, bool call);
double syntheticHalfSpread(const Quote& quote, double price);

namespace detail {
// round(value / step) * step, halves away from zero.
double roundTo(double value, double step);
}

// Daily bars as parallel lists; time in milliseconds since the epoch.
struct Bars {
    std::vector<double> time, open, high, low, close, volume;
    std::size_t size() const { return time.size(); }
};

struct SyntheticBarsOptions {
    int n = 260;
    double s0 = 412.5;
    long long seed = 11;
};
Bars syntheticBars(SyntheticBarsOptions options = {});

// Population variance over a window of 20 by running sums; NaN for the first 19.
std::vector<double> float64RollingVariance(const std::vector<double>& values);

}  // namespace bq::data
