// Oscillators and momentum: directional movement, stochastics, rates of
// change, price oscillators and the composite indices.
#include "ta/common.h"
#include "ta/functions.h"
#include "ta/spec_of.h"

#include <algorithm>


namespace bq::ta {

template <> constexpr int fastStreamOf<Directional<kAdx>> = fastStream::kAdx;
template <> constexpr int fastStreamOf<Crsi> = fastStream::kCrsi;
template <> constexpr int fastStreamOf<SqzMom> = fastStream::kSqzMom;

namespace {

constexpr const char* kMomentum = "Momentum Indicators";

// ---- Relative strength ------------------------------------------------------------

// Chande's momentum oscillator over Wilder-smoothed gains and losses.
struct Cmo {
    BQ_TA_DESCRIBE("CMO", kMomentum, "Chande Momentum Oscillator", kClose, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod", 14))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0); }
    Cmo(const double* p, int64_t) : gl_(intParam(p, 0)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        DD g, l;
        if (!gl_.push(in.at(BQ_TA_IN_CLOSE), g, l)) return out.set(0, kNaN);
        const DD t = g + l;
        out.set(0, t.hi == 0.0 ? 0.0 : ddDiv((g - l) * 100.0, t));
    }
private:
    GainLoss gl_;
};

// A stochastic over a double-double series: fast %K over n values and its average.
class StochOf {
public:
    StochOf(int n, int dType, int dPeriod) : hi_(n), lo_(n), d_(dType, dPeriod) {}
    // flat: the window is known to hold one value n times (its rounding may
    // differ), so %K takes the value of an empty range.
    bool push(DD x, bool flat, DD& k, DD& d) {
        hi_.push(x);
        lo_.push(x);
        if (!hi_.full()) return false;
        const DD range = hi_.value() - lo_.value();
        k = flat || range.hi == 0.0 ? DD(0.0) : (x - lo_.value()) * 100.0 / range;
        return d_.push(k, d);
    }
private:
    Extreme<true, DD> hi_;
    Extreme<false, DD> lo_;
    AnyMa d_;
};

struct StochRsi {
    BQ_TA_DESCRIBE("STOCHRSI", kMomentum, "Stochastic Relative Strength Index", kClose, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_HELP("A fast stochastic of the RSI. A flat window (fastk_period - 1 unchanged closes, so one RSI "
               "value throughout) gives %K 0, as an empty range does; programs that keep rounding noise "
               "in the RSI give 0, 100 or anything between there.")
    BQ_TA_PARAMS(periodParam("timeperiod", 14), periodParam("fastk_period", 5, 1), periodParam("fastd_period", 3, 1),
                 maTypeParam("fastd_matype"))
    BQ_TA_OUTPUTS("fastk", "fastd")
    static int lookback(const double* p) {
        return intParam(p, 0) + intParam(p, 1) - 1 + maLookback(intParam(p, 3), intParam(p, 2));
    }
    StochRsi(const double* p, int64_t)
        : gl_(intParam(p, 0)), st_(intParam(p, 1), intParam(p, 3), intParam(p, 2)), window_(intParam(p, 1)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t c = in.at(BQ_TA_IN_CLOSE);
        // Unchanged closes scale the smoothed gain and loss alike, so the RSI
        // stays the same value: after window - 1 of them the window is flat.
        still_ = !first_ && c == prev_ ? std::min(still_ + 1, window_) : 0;
        first_ = false;
        prev_ = c;
        DD g, l, k, d;
        if (!gl_.push(c, g, l) || !st_.push(GainLoss::rsi(g, l), still_ >= window_ - 1, k, d)) return setNaN(out, 2);
        out.set(0, k.value());
        out.set(1, d.value());
    }
private:
    GainLoss gl_;
    StochOf st_;
    int window_;
    int still_ = 0;
    bool first_ = true;
    int64_t prev_ = 0;
};

// Fast stochastic: %K over the high-low range and its average.
struct StochF {
    BQ_TA_DESCRIBE("STOCHF", kMomentum, "Stochastic Fast", kHLC, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_HELP("An empty high-low range gives %K 0.")
    BQ_TA_PARAMS(periodParam("fastk_period", 5, 1), periodParam("fastd_period", 3, 1), maTypeParam("fastd_matype"))
    BQ_TA_OUTPUTS("fastk", "fastd")
    static int lookback(const double* p) { return intParam(p, 0) - 1 + maLookback(intParam(p, 2), intParam(p, 1)); }
    StochF(const double* p, int64_t) : hi_(intParam(p, 0)), lo_(intParam(p, 0)), d_(intParam(p, 2), intParam(p, 1)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        hi_.push(in.at(BQ_TA_IN_HIGH));
        lo_.push(in.at(BQ_TA_IN_LOW));
        if (!hi_.full()) return setNaN(out, 2);
        const i128 range = static_cast<i128>(hi_.value()) - lo_.value();
        const DD k = range == 0 ? DD(0.0) : ddOf((static_cast<i128>(in.at(BQ_TA_IN_CLOSE)) - lo_.value()) * 100) / ddOf(range);
        DD d;
        if (!d_.push(k, d)) return setNaN(out, 2);
        out.set(0, k.value());
        out.set(1, d.value());
    }
private:
    Extreme<true> hi_;
    Extreme<false> lo_;
    AnyMa d_;
};

// Williams' %R: -100 (highest - close) / (highest - lowest).
struct WillR {
    BQ_TA_DESCRIBE("WILLR", kMomentum, "Williams' %R", kHLC, BQ_TA_ROUNDED)
    BQ_TA_PARAMS(periodParam("timeperiod", 14))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0) - 1; }
    WillR(const double* p, int64_t) : hi_(intParam(p, 0)), lo_(intParam(p, 0)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        hi_.push(in.at(BQ_TA_IN_HIGH));
        lo_.push(in.at(BQ_TA_IN_LOW));
        if (!hi_.full()) return out.set(0, kNaN);
        const i128 range = static_cast<i128>(hi_.value()) - lo_.value();
        out.set(0, range == 0 ? 0.0 : -ratio((static_cast<i128>(hi_.value()) - in.at(BQ_TA_IN_CLOSE)) * 100, range));
    }
private:
    Extreme<true> hi_;
    Extreme<false> lo_;
};

// Aroon: bars since the highest high and the lowest low of the last n+1 bars.
template <bool Osc> struct Aroon {
    BQ_TA_DESCRIBE(Osc ? "AROONOSC" : "AROON", kMomentum, Osc ? "Aroon Oscillator" : "Aroon", kHL, BQ_TA_ROUNDED)
    BQ_TA_PARAMS(periodParam("timeperiod", 14))
    static constexpr std::array<const char*, Osc ? 1 : 2> kOutputs = [] {
        if constexpr (Osc) return std::array<const char*, 1>{{"real"}};
        else return std::array<const char*, 2>{{"aroondown", "aroonup"}};
    }();
    static int lookback(const double* p) { return intParam(p, 0); }
    Aroon(const double* p, int64_t) : n_(intParam(p, 0)), hi_(n_ + 1), lo_(n_ + 1) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        hi_.push(in.at(BQ_TA_IN_HIGH));
        lo_.push(in.at(BQ_TA_IN_LOW));
        if (!hi_.full()) return setNaN(out, Osc ? 1 : 2);
        const i128 up = n_ - hi_.age(), down = n_ - lo_.age();
        if (Osc) return out.set(0, ratio((up - down) * 100, n_));
        out.set(0, ratio(down * 100, n_));
        out.set(1, ratio(up * 100, n_));
    }
private:
    int n_;
    Extreme<true> hi_;
    Extreme<false> lo_;
};

// Money flow index over the typical price (h + l + c) and volume.
struct Mfi {
    BQ_TA_DESCRIBE("MFI", kMomentum, "Money Flow Index", kHLC | kVolume, BQ_TA_ROUNDED)
    BQ_TA_HELP("Exact in ticks: a typical price equal to the one before adds to neither flow (programs on "
               "floating-point prices may count it as a rise or a fall); no flow at all gives 0.")
    BQ_TA_PARAMS(periodParam("timeperiod", 14))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0); }
    Mfi(const double* p, int64_t) : pos_(intParam(p, 0)), neg_(intParam(p, 0)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const i128 tp = static_cast<i128>(in.at(BQ_TA_IN_HIGH)) + in.at(BQ_TA_IN_LOW) + in.at(BQ_TA_IN_CLOSE);
        const bool first = first_;
        first_ = false;
        const i128 prev = prev_;
        prev_ = tp;
        if (first) return out.set(0, kNaN);
        const int64_t v = in.at(BQ_TA_IN_VOLUME);
        pos_.push(tp > prev ? tp : 0, v);
        if (!neg_.push(tp < prev ? tp : 0, v)) return out.set(0, kNaN);
        if (pos_.exact() && neg_.exact()) {
            const i128 total = pos_.sum() + neg_.sum();
            return out.set(0, total == 0 ? 0.0 : ratio(pos_.sum() * 100, total));
        }
        const DD p = pos_.approx(), total = p + neg_.approx();
        out.set(0, total.hi == 0.0 ? 0.0 : ddDiv(p * 100.0, total));
    }
    // Prices within +-2^40 ticks and volumes below 2^21 make every flow an
    // int64 product (below 2^63), summed exactly in 128 bits, the leaving
    // flow computed again from its bars; the kernel takes over at the first
    // wider bar, its state replayed from the window's bars.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Mfi k(p, scale);
        const auto* hs = static_cast<const int64_t*>(slots[BQ_TA_IN_HIGH]);
        const auto* ls = static_cast<const int64_t*>(slots[BQ_TA_IN_LOW]);
        const auto* cs = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        const auto* vs = static_cast<const int64_t*>(slots[BQ_TA_IN_VOLUME]);
        double* o = outs[0];
        const int64_t w = intParam(p, 0);
        constexpr int64_t kPrice = int64_t{1} << 40, kVolume = int64_t{1} << 21;
        const auto fits = [&](int64_t i) {
            return hs[i] < kPrice && hs[i] > -kPrice && ls[i] < kPrice && ls[i] > -kPrice && cs[i] < kPrice &&
                   cs[i] > -kPrice && vs[i] >= 0 && vs[i] < kVolume;
        };
        const auto typical = [&](int64_t i) { return hs[i] + ls[i] + cs[i]; };
        // The signed flow of bar i >= 1: + rising, - falling, 0 unchanged.
        const auto flow = [&](int64_t i, int64_t& up, int64_t& down) {
            const int64_t t = typical(i), before = typical(i - 1);
            up = t > before ? t * vs[i] : 0;
            down = t < before ? t * vs[i] : 0;
        };
        int64_t i = 0;
        if (n > 0 && fits(0)) {
            o[0] = kNaN;
            i = 1;
            i128 up = 0, down = 0;
            for (; i < n && i < w; ++i) {
                if (!fits(i)) break;
                int64_t u, d;
                flow(i, u, d);
                up += u;
                down += d;
                o[i] = kNaN;
            }
            if (i == w)
                for (; i < n; ++i) {
                    if (!fits(i)) break;
                    int64_t u, d;
                    flow(i, u, d);
                    up += u;
                    down += d;
                    const i128 total = up + down;
                    o[i] = total == 0 ? 0.0 : ratio(up * 100, total);
                    flow(i + 1 - w, u, d);
                    up -= u;
                    down -= d;
                }
            if (i == n) return;
            replaySteps(k, slots, std::max<int64_t>(0, i - w - 1), i);
        }
        runSteps(k, slots, outs, i, n);
    }
private:
    FlowSum pos_, neg_;
    bool first_ = true;
    i128 prev_ = 0;
};

// Intraday momentum index: the share of the window's rising candle bodies in
// all its bodies, in percent; 0 for a window without bodies.
struct Imi {
    BQ_TA_DESCRIBE("IMI", kMomentum, "Intraday Momentum Index", bit(BQ_TA_IN_OPEN) | kClose, BQ_TA_ROUNDED)
    BQ_TA_HELP("A window without candle bodies gives 0 (other programs leave it without a value).")
    BQ_TA_PARAMS(periodParam("timeperiod", 14))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0) - 1; }
    Imi(const double* p, int64_t) : up_(intParam(p, 0)), down_(intParam(p, 0)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const i128 body = static_cast<i128>(in.at(BQ_TA_IN_CLOSE)) - in.at(BQ_TA_IN_OPEN);
        up_.push(body > 0 ? body : 0);
        if (!down_.push(body < 0 ? -body : 0)) return out.set(0, kNaN);
        const i128 total = up_.sum() + down_.sum();
        out.set(0, total == 0 ? 0.0 : ratio(up_.sum() * 100, total));
    }
private:
    WindowSum<i128> up_, down_;
};

// Williams' ultimate oscillator: buying pressure over true range on three spans.
struct UltOsc {
    BQ_TA_DESCRIBE("ULTOSC", kMomentum, "Ultimate Oscillator", kHLC, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod1", 7, 1), periodParam("timeperiod2", 14, 1), periodParam("timeperiod3", 28, 1))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return std::max({intParam(p, 0), intParam(p, 1), intParam(p, 2)}); }
    UltOsc(const double* p, int64_t)
        : bp_{WindowSum<i128>(intParam(p, 0)), WindowSum<i128>(intParam(p, 1)), WindowSum<i128>(intParam(p, 2))},
          tr_{WindowSum<i128>(intParam(p, 0)), WindowSum<i128>(intParam(p, 1)), WindowSum<i128>(intParam(p, 2))} {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t h = in.at(BQ_TA_IN_HIGH), l = in.at(BQ_TA_IN_LOW), c = in.at(BQ_TA_IN_CLOSE);
        int64_t pc;
        const bool first = !previous_.take(c, pc);
        if (first) return out.set(0, kNaN);
        const i128 low = std::min(l, pc), high = std::max(h, pc);
        bool ready = true;
        for (int k = 0; k < 3; ++k) {
            bp_[k].push(c - low);
            ready = tr_[k].push(high - low) && ready;
        }
        if (!ready) return out.set(0, kNaN);
        DD sum(0.0);
        const double w[3] = {4.0, 2.0, 1.0};
        for (int k = 0; k < 3; ++k)
            if (tr_[k].sum() != 0) sum += ddOf(bp_[k].sum()) * w[k] / ddOf(tr_[k].sum());
        out.set(0, ddDiv(sum * 100.0, 7.0));
    }
private:
    WindowSum<i128> bp_[3], tr_[3];
    PreviousClose previous_;
};

// Commodity channel index: (T - mean T) / (0.015 mean |T - mean T|) over the
// typical prices T, an exact rational: n (n T - S) 200 / (3 sum |n T_i - S|).
struct Cci {
    BQ_TA_DESCRIBE("CCI", kMomentum, "Commodity Channel Index", kHLC, BQ_TA_ROUNDED)
    BQ_TA_HELP("Exact in ticks: a window of equal typical prices gives 0 (rounding noise gives other "
               "programs values such as +-66.7 there).")
    BQ_TA_PARAMS(periodParam("timeperiod", 14))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0) - 1; }
    Cci(const double* p, int64_t) : n_(intParam(p, 0)), w_(n_) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const i128 t = static_cast<i128>(in.at(BQ_TA_IN_HIGH)) + in.at(BQ_TA_IN_LOW) + in.at(BQ_TA_IN_CLOSE);
        if (!w_.push(t)) return out.set(0, kNaN);
        const i128 s = w_.sum();
        const i128 dev = w_.absDeviations();
        if (dev == 0) return out.set(0, 0.0);
        const i128 num = (t * n_ - s) * n_;
        out.set(0, value(num, dev));
    }
    // Prices within +-2^38 ticks (typical sums within 2^40) and windows up
    // to the scan's keep the window's n T in an int64 ring and its sum and
    // deviations in int64 (below 2^59); the kernel takes over at the first
    // wider bar, its state replayed from the window's bars. Longer windows
    // take the kernel's window throughout.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Cci k(p, scale);
        const auto* hs = static_cast<const int64_t*>(slots[BQ_TA_IN_HIGH]);
        const auto* ls = static_cast<const int64_t*>(slots[BQ_TA_IN_LOW]);
        const auto* cs = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        double* o = outs[0];
        const int w = k.n_;
        int64_t i = 0;
        // The quotients a block at a time, in lanes while every numerator
        // and deviation is a whole double; a wider one's at once (and -1
        // in the block).
        constexpr int kBlock = 256;
        alignas(64) double nb[kBlock], db[kBlock];
        int filled = 0;
        int64_t at = 0;
        bool whole = true;
        const auto flush = [&] {
            if (!(whole && lanes::runChannelIndex(nb, db, o + at, filled)))
                for (int b = 0; b < filled; ++b)
                    if (db[b] >= 0.0)
                        o[at + b] = db[b] == 0.0 ? 0.0
                                                 : value(static_cast<int64_t>(nb[b]), static_cast<int64_t>(db[b]));
            filled = 0;
            whole = true;
        };
        const auto take = [&](i128 num, i128 dev) {
            if (filled == 0) at = i;
            if (dev >= kExact53i || num >= kExact53i || num <= -kExact53i) {
                whole = false;
                o[i] = value(num, dev);
                db[filled] = -1.0;
            } else {
                nb[filled] = static_cast<double>(num);
                db[filled] = static_cast<double>(dev);
            }
            if (++filled == kBlock) flush();
        };
        if (w > kScanTo) {
            // The kernel's window (its ordered sums), the quotients as above.
            for (; i < n; ++i) {
                const i128 t = static_cast<i128>(hs[i]) + ls[i] + cs[i];
                if (!k.w_.push(t)) {
                    o[i] = kNaN;
                    continue;
                }
                const i128 s = k.w_.sum();
                take((t * w - s) * w, k.w_.absDeviations());
            }
            if (filled > 0) flush();
            return;
        }
        {
            constexpr int64_t kPrice = int64_t{1} << 38;
            const auto fits = [&](int64_t b) {
                return hs[b] < kPrice && hs[b] > -kPrice && ls[b] < kPrice && ls[b] > -kPrice && cs[b] < kPrice &&
                       cs[b] > -kPrice;
            };
            std::vector<int64_t> ring(static_cast<size_t>(w)), ts(static_cast<size_t>(w));  // n T and T
            int64_t s = 0;
            int pos = 0;
            for (; i < n; ++i) {
                if (!fits(i)) break;
                const int64_t t = hs[i] + ls[i] + cs[i];
                if (i >= w) s -= ts[static_cast<size_t>(pos)];
                ring[static_cast<size_t>(pos)] = t * w;
                ts[static_cast<size_t>(pos)] = t;
                if (++pos == w) pos = 0;
                s += t;
                if (i < w - 1) {
                    o[i] = kNaN;
                    continue;
                }
                int64_t dev = 0;
                for (int j = 0; j < w; ++j) {
                    const int64_t d = ring[static_cast<size_t>(j)] - s;
                    dev += d < 0 ? -d : d;
                }
                take((t * w - s) * w, dev);
            }
            if (filled > 0) flush();
            if (i == n) return;
            replaySteps(k, slots, std::max<int64_t>(0, i - w), i);
        }
        runSteps(k, slots, outs, i, n);
    }
private:
    // The batch's own 64-bit scan is the faster up to here (the kernel's
    // window orders from DeviationWindow::kOrderedFrom on).
    static constexpr int kScanTo = 384;
    static double value(i128 num, i128 dev) { return (ddOf(num) * 200.0 / (ddOf(dev) * 3.0)).value(); }
    int n_;
    DeviationWindow w_;
};

// ---- Rates of change ----------------------------------------------------------------

enum RocKind { kMom, kRoc, kRocp, kRocr, kRocr100 };

template <int Kind> struct RateOfChange {
    static constexpr const char* names[] = {"MOM", "ROC", "ROCP", "ROCR", "ROCR100"};
    static constexpr const char* labels[] = {"Momentum", "Rate of change : ((price/prevPrice)-1)*100",
                                             "Rate of change Percentage: (price-prevPrice)/prevPrice",
                                             "Rate of change ratio: (price/prevPrice)",
                                             "Rate of change ratio 100 scale: (price/prevPrice)*100"};
    BQ_TA_DESCRIBE(names[Kind], kMomentum, labels[Kind], kClose, BQ_TA_ROUNDED)
    BQ_TA_PARAMS(periodParam("timeperiod", 10, 1))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0); }
    RateOfChange(const double* p, int64_t scale) : ring_(intParam(p, 0) + 1), scale_(scale) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const i128 c = in.at(BQ_TA_IN_CLOSE);
        ring_.push(in.at(BQ_TA_IN_CLOSE));
        if (!ring_.full()) return out.set(0, kNaN);
        i128 p = ring_.back(ring_.size() - 1);
        if (Kind == kMom) return out.set(0, ratio(c - p, scale_));
        if (p == 0) return out.set(0, 0.0);
        i128 num = Kind == kRoc ? (c - p) * 100 : Kind == kRocp ? c - p : Kind == kRocr ? c : c * 100;
        if (p < 0) {
            p = -p;
            num = -num;
        }
        out.set(0, ratio(num, p));
    }
private:
    Ring<int64_t> ring_;
    i128 scale_;
};

// ---- Price oscillators -----------------------------------------------------------------

// Fast average less slow average (APO), or that as a percentage of the slow one (PPO).
template <bool Percent> struct PriceOsc {
    BQ_TA_DESCRIBE(Percent ? "PPO" : "APO", kMomentum,
                   Percent ? "Percentage Price Oscillator" : "Absolute Price Oscillator", kClose, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_HELP("The average of fastperiod less the average of slowperiod, as given: with fastperiod above "
               "slowperiod the value has the opposite sign of programs that swap the two periods.")
    BQ_TA_PARAMS(periodParam("fastperiod", 12), periodParam("slowperiod", 26), maTypeParam("matype"))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) {
        return std::max(maLookback(intParam(p, 2), intParam(p, 0)), maLookback(intParam(p, 2), intParam(p, 1)));
    }
    PriceOsc(const double* p, int64_t scale)
        : fast_(intParam(p, 2), intParam(p, 0)), slow_(intParam(p, 2), intParam(p, 1)), scale_(double(scale)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const DD x = ddOf(in.at(BQ_TA_IN_CLOSE));
        DD f, s;
        const bool a = fast_.push(x, f);
        if (!slow_.push(x, s) || !a) return out.set(0, kNaN);
        if (!Percent) return out.set(0, toPrice(f - s, scale_));
        out.set(0, s.hi == 0.0 ? 0.0 : ddDiv((f - s) * 100.0, s));
    }
private:
    AnyMa fast_, slow_;
    double scale_;
};

// MACD with a chosen average for each line.
struct MacdExt {
    BQ_TA_DESCRIBE("MACDEXT", kMomentum, "MACD with controllable MA type", kClose, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_HELP("The average with the shorter start-up begins later, so that both averages give their first "
               "value on the same bar; with exponential averages it equals MACD. The line is the average of "
               "fastperiod less that of slowperiod, as given: with fastperiod above slowperiod its sign is the "
               "opposite of programs that swap the two periods (MACD itself takes the shorter as the fast one).")
    BQ_TA_PARAMS(periodParam("fastperiod", 12), maTypeParam("fastmatype"), periodParam("slowperiod", 26),
                 maTypeParam("slowmatype"), periodParam("signalperiod", 9, 1), maTypeParam("signalmatype"))
    BQ_TA_OUTPUTS("macd", "macdsignal", "macdhist")
    static int lookback(const double* p) {
        return std::max(maLookback(intParam(p, 1), intParam(p, 0)), maLookback(intParam(p, 3), intParam(p, 2))) +
               maLookback(intParam(p, 5), intParam(p, 4));
    }
    // The average with the shorter lookback starts later, so that both give
    // their first value on the same bar, from the same closes (as MACD does).
    MacdExt(const double* p, int64_t scale)
        : fast_(intParam(p, 1), intParam(p, 0)), slow_(intParam(p, 3), intParam(p, 2)),
          signal_(intParam(p, 5), intParam(p, 4)), scale_(double(scale)),
          skipFast_(std::max(0, maLookback(intParam(p, 3), intParam(p, 2)) - maLookback(intParam(p, 1), intParam(p, 0)))),
          skipSlow_(std::max(0, maLookback(intParam(p, 1), intParam(p, 0)) - maLookback(intParam(p, 3), intParam(p, 2)))) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const DD x = ddOf(in.at(BQ_TA_IN_CLOSE));
        DD f, s, sig;
        bool a = false, b = false;
        if (skipFast_ > 0) --skipFast_;
        else a = fast_.push(x, f);
        if (skipSlow_ > 0) --skipSlow_;
        else b = slow_.push(x, s);
        if (!a || !b) return setNaN(out, 3);
        const DD m = f - s;
        if (!signal_.push(m, sig)) return setNaN(out, 3);
        out.set(0, toPrice(m, scale_));
        out.set(1, toPrice(sig, scale_));
        out.set(2, toPrice(m - sig, scale_));
    }
private:
    AnyMa fast_, slow_, signal_;
    double scale_;
    int skipFast_, skipSlow_;
};

// MACD with the fast and slow periods fixed at 12 and 26.
struct MacdFix {
    BQ_TA_DESCRIBE("MACDFIX", kMomentum, "Moving Average Convergence/Divergence Fix 12/26", kClose, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_HELP("The fast and slow averages use the fixed gains 0.15 and 0.075 (not 2/13 and 2/27).")
    BQ_TA_PARAMS(periodParam("signalperiod", 9, 1))
    BQ_TA_OUTPUTS("macd", "macdsignal", "macdhist")
    struct Fixed {
        double v[3];
        explicit Fixed(const double* p) : v{12.0, 26.0, p[0]} {}
    };
    static int lookback(const double* p) { return Macd::lookback(Fixed(p).v); }
    MacdFix(const double* p, int64_t scale) : macd_(Fixed(p).v, scale, DD(3.0) / 20.0, DD(3.0) / 40.0) {}
    template <class In, class Out> void step(const In& in, const Out& out) { macd_.step(in, out); }
private:
    Macd macd_;
};

// TRIX: the one-bar rate of change of a triple EMA, in percent.
struct Trix {
    BQ_TA_DESCRIBE("TRIX", kMomentum, "1-day Rate-Of-Change (ROC) of a Triple Smooth EMA", kClose, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod", 30, 1))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return 3 * (intParam(p, 0) - 1) + 1; }
    Trix(const double* p, int64_t) : e1_(intParam(p, 0)), e2_(intParam(p, 0)), e3_(intParam(p, 0)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        DD a, b, c;
        if (!e1_.push(ddOf(in.at(BQ_TA_IN_CLOSE)), a) || !e2_.push(a, b) || !e3_.push(b, c)) return out.set(0, kNaN);
        const bool have = have_;
        const DD prev = prev_;
        have_ = true;
        prev_ = c;
        if (!have) return out.set(0, kNaN);
        out.set(0, prev.hi == 0.0 ? 0.0 : ddDiv((c - prev) * 100.0, prev));
    }
private:
    EmaDD e1_, e2_, e3_;
    bool have_ = false;
    DD prev_;
};

// True strength index: double-smoothed momentum over double-smoothed |momentum|.
struct Tsi {
    BQ_TA_DESCRIBE("TSI", kMomentum, "True Strength Index", kClose, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("slowperiod", 25, 1), periodParam("fastperiod", 13, 1))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0) + intParam(p, 1) - 1; }
    Tsi(const double* p, int64_t)
        : m1_(intParam(p, 0)), m2_(intParam(p, 1)), a1_(intParam(p, 0)), a2_(intParam(p, 1)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t c = in.at(BQ_TA_IN_CLOSE);
        const bool first = first_;
        first_ = false;
        const i128 m = static_cast<i128>(c) - prev_;
        prev_ = c;
        if (first) return out.set(0, kNaN);
        DD x1, x2, y1, y2;
        const bool a = m1_.push(ddOf(m), x1) && m2_.push(x1, x2);
        if (!(a1_.push(ddOf(absI128(m)), y1) && a2_.push(y1, y2)) || !a) return out.set(0, kNaN);
        out.set(0, y2.hi == 0.0 ? 0.0 : ddDiv(x2 * 100.0, y2));
    }
private:
    EmaDD m1_, m2_, a1_, a2_;
    bool first_ = true;
    int64_t prev_ = 0;
};

// Detrended price oscillator: the close less the SMA of n/2 + 1 bars ago.
struct Dpo {
    BQ_TA_DESCRIBE("DPO", kMomentum, "Detrended Price Oscillator", kClose, BQ_TA_ROUNDED)
    BQ_TA_PARAMS(periodParam("timeperiod", 20))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0) - 1 + intParam(p, 0) / 2 + 1; }
    Dpo(const double* p, int64_t scale) : n_(intParam(p, 0)), w_(n_), sums_(n_ / 2 + 2), scale_(scale) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t c = in.at(BQ_TA_IN_CLOSE);
        if (!w_.push(c)) return out.set(0, kNaN);
        sums_.push(w_.sum());
        if (!sums_.full()) return out.set(0, kNaN);
        out.set(0, ratio(static_cast<i128>(c) * n_ - sums_.back(sums_.size() - 1), scale_ * n_));
    }
private:
    int n_;
    WindowSum<i128> w_;
    Ring<i128> sums_;
    i128 scale_;
};

// Awesome oscillator SMA(5) - SMA(34) of the median price, and the accelerator
// oscillator AO - SMA(AO, 5); both exact rationals over a common denominator.
template <bool Accel> struct Awesome {
    BQ_TA_DESCRIBE(Accel ? "AC" : "AO", kMomentum, Accel ? "Accelerator Oscillator" : "Awesome Oscillator", kHL,
                   BQ_TA_ROUNDED)
    static constexpr std::array<ParamSpec, 3> kParams{
        {periodParam("fastperiod", 5, 1), periodParam("slowperiod", 34, 1), periodParam("signalperiod", 5, 1)}};
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) {
        return std::max(intParam(p, 0), intParam(p, 1)) - 1 + (Accel ? intParam(p, 2) - 1 : 0);
    }
    Awesome(const double* p, int64_t scale)
        : f_(intParam(p, 0)), s_(intParam(p, 1)), fast_(f_), slow_(s_), sig_(intParam(p, 2)), scale_(scale) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const i128 m = static_cast<i128>(in.at(BQ_TA_IN_HIGH)) + in.at(BQ_TA_IN_LOW);
        const bool a = fast_.push(m);
        if (!slow_.push(m) || !a) return out.set(0, kNaN);
        const i128 ao = fast_.sum() * s_ - slow_.sum() * f_;  // over 2 f s scale
        const i128 den = scale_ * 2 * f_ * s_;
        if (!Accel) return out.set(0, ratio(ao, den));
        if (!sig_.push(ao)) return out.set(0, kNaN);
        const int g = sig_.ring().size();
        out.set(0, ratio(ao * g - sig_.sum(), den * g));
    }
private:
    int f_, s_;
    WindowSum<i128> fast_, slow_, sig_;
    i128 scale_;
};

// Balance of power: (close - open) / (high - low).
struct Bop {
    BQ_TA_DESCRIBE("BOP", kMomentum, "Balance Of Power", kOHLC, BQ_TA_ROUNDED)
    BQ_TA_NO_PARAMS
    BQ_TA_OUTPUTS("real")
    static int lookback(const double*) { return 0; }
    Bop(const double*, int64_t) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const i128 range = static_cast<i128>(in.at(BQ_TA_IN_HIGH)) - in.at(BQ_TA_IN_LOW);
        const i128 body = static_cast<i128>(in.at(BQ_TA_IN_CLOSE)) - in.at(BQ_TA_IN_OPEN);
        out.set(0, range <= 0 ? 0.0 : ratio(body, range));
    }
};

// Percent B: where the close lies between the Bollinger bands (0 lower, 1 upper).
struct PercentB {
    BQ_TA_DESCRIBE("PERCENTB", kMomentum, "Bollinger %B", kClose, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod", 20), realParam("nbdev", 2.0, 0.001, 100.0))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0) - 1; }
    PercentB(const double* p, int64_t) : ring_(intParam(p, 0)), k_(p[1]) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        if (!ring_.push(in.at(BQ_TA_IN_CLOSE))) return out.set(0, kNaN);
        i128 d1;
        const DD root = ddSqrt(nSquaredVariance(ring_, d1));
        // 0.5 + (n x - S) / (2 k sqrt(n d2 - d1^2)), with n x - S = -d1.
        out.set(0, root.hi == 0.0 ? 0.5 : (DD(0.5) - ddOf(d1) / (root * (2.0 * k_))).value());
    }
private:
    WindowMoments ring_;
    double k_;
};

// Vortex indicator: sums of |high - previous low| and |low - previous high|
// over the sum of true ranges.
struct Vortex {
    BQ_TA_DESCRIBE("VORTEX", kMomentum, "Vortex Indicator", kHLC, BQ_TA_ROUNDED)
    BQ_TA_PARAMS(periodParam("timeperiod", 14))
    BQ_TA_OUTPUTS("plusvi", "minusvi")
    static int lookback(const double* p) { return intParam(p, 0); }
    Vortex(const double* p, int64_t) : plus_(intParam(p, 0)), minus_(intParam(p, 0)), tr_(intParam(p, 0)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t h = in.at(BQ_TA_IN_HIGH), l = in.at(BQ_TA_IN_LOW), c = in.at(BQ_TA_IN_CLOSE);
        const bool first = first_;
        first_ = false;
        const int64_t ph = ph_, pl = pl_, pc = pc_;
        ph_ = h;
        pl_ = l;
        pc_ = c;
        if (first) return setNaN(out, 2);
        plus_.push(absI128(static_cast<i128>(h) - pl));
        minus_.push(absI128(static_cast<i128>(l) - ph));
        i128 tr = static_cast<i128>(h) - l;
        tr = std::max({tr, absI128(static_cast<i128>(h) - pc), absI128(static_cast<i128>(l) - pc)});
        if (!tr_.push(tr)) return setNaN(out, 2);
        const i128 t = tr_.sum();
        out.set(0, t == 0 ? 0.0 : ratio(plus_.sum(), t));
        out.set(1, t == 0 ? 0.0 : ratio(minus_.sum(), t));
    }
private:
    WindowSum<i128> plus_, minus_, tr_;
    bool first_ = true;
    int64_t ph_ = 0, pl_ = 0, pc_ = 0;
};

// Elder ray: high and low against an EMA of the closes.
struct ElderRay {
    BQ_TA_DESCRIBE("ELDERRAY", kMomentum, "Elder Ray Index", kHLC, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod", 13, 1))
    BQ_TA_OUTPUTS("bullpower", "bearpower")
    static int lookback(const double* p) { return intParam(p, 0) - 1; }
    ElderRay(const double* p, int64_t scale) : ema_(intParam(p, 0)), scale_(double(scale)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        DD e;
        if (!ema_.push(ddOf(in.at(BQ_TA_IN_CLOSE)), e)) return setNaN(out, 2);
        out.set(0, toPrice(ddOf(in.at(BQ_TA_IN_HIGH)) - e, scale_));
        out.set(1, toPrice(ddOf(in.at(BQ_TA_IN_LOW)) - e, scale_));
    }
private:
    EmaDD ema_;
    double scale_;
};

// Stochastic momentum index: the close against the range midpoint, both
// double-smoothed, and an EMA signal.
struct Smi {
    BQ_TA_DESCRIBE("SMI", kMomentum, "Stochastic Momentum Index", kHLC, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod", 10, 1), periodParam("smoothperiod", 3, 1), periodParam("signalperiod", 3, 1))
    BQ_TA_OUTPUTS("smi", "smisignal")
    static int lookback(const double* p) { return intParam(p, 0) - 1 + 2 * (intParam(p, 1) - 1) + intParam(p, 2) - 1; }
    Smi(const double* p, int64_t)
        : hi_(intParam(p, 0)), lo_(intParam(p, 0)), d1_(intParam(p, 1)), d2_(intParam(p, 1)), r1_(intParam(p, 1)),
          r2_(intParam(p, 1)), sig_(intParam(p, 2)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        hi_.push(in.at(BQ_TA_IN_HIGH));
        lo_.push(in.at(BQ_TA_IN_LOW));
        if (!hi_.full()) return setNaN(out, 2);
        const i128 hh = hi_.value(), ll = lo_.value();
        DD a, b, c, d, s;
        const bool x = d1_.push(ddOf(static_cast<i128>(in.at(BQ_TA_IN_CLOSE)) * 2 - hh - ll), a) && d2_.push(a, b);
        if (!(r1_.push(ddOf(hh - ll), c) && r2_.push(c, d)) || !x) return setNaN(out, 2);
        const DD smi = d.hi == 0.0 ? DD(0.0) : b * 100.0 / d;
        if (!sig_.push(smi, s)) return setNaN(out, 2);
        out.set(0, smi.value());
        out.set(1, s.value());
    }
private:
    Extreme<true> hi_;
    Extreme<false> lo_;
    EmaDD d1_, d2_, r1_, r2_, sig_;
};

// Coppock curve: a WMA of the sum of two rates of change, in percent.
struct Coppock {
    BQ_TA_DESCRIBE("COPPOCK", kMomentum, "Coppock Curve", kClose, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("longperiod", 14, 1), periodParam("shortperiod", 11, 1), periodParam("timeperiod", 10, 1))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return std::max(intParam(p, 0), intParam(p, 1)) + intParam(p, 2) - 1; }
    Coppock(const double* p, int64_t)
        : long_(intParam(p, 0)), short_(intParam(p, 1)), ring_(std::max(long_, short_) + 1), wma_(intParam(p, 2)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t c = in.at(BQ_TA_IN_CLOSE);
        ring_.push(c);
        if (!ring_.full()) return out.set(0, kNaN);
        auto roc = [&](int n) {
            const int64_t p = ring_.back(n);
            return p == 0 ? DD(0.0) : ddOf(static_cast<i128>(c) - p) * 100.0 / ddOf(p);
        };
        DD v;
        out.set(0, wma_.push(roc(long_) + roc(short_), v) ? v.value() : kNaN);
    }
private:
    int long_, short_;
    Ring<int64_t> ring_;
    WmaDD wma_;
};

// Ehlers' Fisher transform of the median price's place in its range, and the
// transform one bar earlier as the trigger.
struct Fisher {
    BQ_TA_DESCRIBE("FISHER", kMomentum, "Fisher Transform", kHL, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod", 9, 1))
    BQ_TA_OUTPUTS("fisher", "trigger")
    static int lookback(const double* p) { return intParam(p, 0) - 1; }
    Fisher(const double* p, int64_t) : hi_(intParam(p, 0)), lo_(intParam(p, 0)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const i128 m = static_cast<i128>(in.at(BQ_TA_IN_HIGH)) + in.at(BQ_TA_IN_LOW);
        hi_.push(m);
        lo_.push(m);
        if (!hi_.full()) return setNaN(out, 2);
        const i128 range = hi_.value() - lo_.value();
        const DD pos = range == 0 ? DD(0.0) : ddOf((m - lo_.value()) * 2 - range) / ddOf(range);  // -1 .. 1
        DD v = pos * 0.66 + value_ * 0.67;
        v = ddMin(ddMax(v, DD(-0.999)), DD(0.999));
        value_ = v;
        const DD f = ddLog((DD(1.0) + v) / (DD(1.0) - v)) * 0.5 + fish_ * 0.5;
        const DD trigger = fish_;
        fish_ = f;
        out.set(0, f.value());
        out.set(1, trigger.value());
    }
private:
    Extreme<true, i128> hi_;
    Extreme<false, i128> lo_;
    DD value_, fish_;
};

// Choppiness index: 100 log10(sum of true ranges / (highest - lowest)) / log10(n).
struct Chop {
    BQ_TA_DESCRIBE("CHOP", kMomentum, "Choppiness Index", kHLC, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod", 14))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0); }
    Chop(const double* p, int64_t)
        : tr_(intParam(p, 0)), hi_(intParam(p, 0)), lo_(intParam(p, 0)), logN_(ddLog(DD(double(intParam(p, 0))))) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t h = in.at(BQ_TA_IN_HIGH), l = in.at(BQ_TA_IN_LOW), c = in.at(BQ_TA_IN_CLOSE);
        int64_t pc;
        const bool first = !previous_.take(c, pc);
        if (first) return out.set(0, kNaN);
        i128 tr = static_cast<i128>(h) - l;
        tr = std::max({tr, absI128(static_cast<i128>(h) - pc), absI128(static_cast<i128>(l) - pc)});
        hi_.push(std::max(h, pc));
        lo_.push(std::min(l, pc));
        if (!tr_.push(tr)) return out.set(0, kNaN);
        const i128 range = static_cast<i128>(hi_.value()) - lo_.value();
        if (range == 0 || tr_.sum() == 0) return out.set(0, 0.0);
        out.set(0, ddDiv(ddLog(ddOf(tr_.sum()) / ddOf(range)) * 100.0, logN_));
    }
private:
    WindowSum<i128> tr_;
    Extreme<true> hi_;
    Extreme<false> lo_;
    DD logN_;
    PreviousClose previous_;
};

// Schaff trend cycle: a stochastic of the MACD line, smoothed, stochastic again
// and smoothed again with the factor.
struct Stc {
    BQ_TA_DESCRIBE("STC", kMomentum, "Schaff Trend Cycle", kClose, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("fastperiod", 23), periodParam("slowperiod", 50), periodParam("cycleperiod", 10),
                 realParam("factor", 0.5, 0.001, 1.0))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) {
        return std::max(intParam(p, 0), intParam(p, 1)) - 1 + 2 * (intParam(p, 2) - 1);
    }
    Stc(const double* p, int64_t)
        : fast_(intParam(p, 0)), slow_(intParam(p, 1)), h1_(intParam(p, 2)), l1_(intParam(p, 2)), h2_(intParam(p, 2)),
          l2_(intParam(p, 2)), f_(p[3]) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const DD x = ddOf(in.at(BQ_TA_IN_CLOSE));
        DD f, s;
        const bool a = fast_.push(x, f);
        if (!slow_.push(x, s) || !a) return out.set(0, kNaN);
        const DD m = f - s;
        h1_.push(m);
        l1_.push(m);
        if (!h1_.full()) return out.set(0, kNaN);
        const DD r1 = h1_.value() - l1_.value();
        if (r1.hi != 0.0) k1_ = (m - l1_.value()) * 100.0 / r1;
        pf_ = havePf_ ? pf_ + (k1_ - pf_) * f_ : k1_;
        havePf_ = true;
        h2_.push(pf_);
        l2_.push(pf_);
        if (!h2_.full()) return out.set(0, kNaN);
        const DD r2 = h2_.value() - l2_.value();
        if (r2.hi != 0.0) k2_ = (pf_ - l2_.value()) * 100.0 / r2;
        stc_ = haveStc_ ? stc_ + (k2_ - stc_) * f_ : k2_;
        haveStc_ = true;
        out.set(0, stc_.value());
    }
private:
    EmaDD fast_, slow_;
    Extreme<true, DD> h1_;
    Extreme<false, DD> l1_;
    Extreme<true, DD> h2_;
    Extreme<false, DD> l2_;
    double f_;
    DD k1_, k2_, pf_, stc_;
    bool havePf_ = false, haveStc_ = false;
};

}  // namespace

BQ_TA_FUNCTION_LIST(momentumFunctions, specOf<Directional<kAdx>>(), specOf<Directional<kAdxr>>(),
                    specOf<Directional<kDx>>(), specOf<Directional<kPlusDi>>(), specOf<Directional<kMinusDi>>(),
                    specOf<Directional<kPlusDm>>(), specOf<Directional<kMinusDm>>(), specOf<UltOsc>(),
                    specOf<Aroon<false>>(), specOf<Aroon<true>>(), specOf<StochF>(), specOf<StochRsi>(), specOf<Mfi>(),
                    specOf<Chop>(), specOf<Stc>(), specOf<Crsi>(), specOf<WillR>(), specOf<Cmo>(), specOf<Cci>(),
                    specOf<MacdExt>(), specOf<MacdFix>(), specOf<PriceOsc<true>>(), specOf<PriceOsc<false>>(),
                    specOf<RateOfChange<kMom>>(), specOf<RateOfChange<kRoc>>(), specOf<RateOfChange<kRocp>>(),
                    specOf<RateOfChange<kRocr>>(), specOf<RateOfChange<kRocr100>>(), specOf<Trix>(), specOf<Tsi>(),
                    specOf<Dpo>(), specOf<SqzMom>(), specOf<Awesome<false>>(), specOf<Awesome<true>>(), specOf<Bop>(),
                    specOf<PercentB>(), specOf<Vortex>(), specOf<ElderRay>(), specOf<Smi>(), specOf<Coppock>(),
                    specOf<Fisher>(), specOf<Imi>())

}  // namespace bq::ta
