// Overlap studies and price transforms beyond the core averages: channels,
// stops, trend lines and the one-bar prices.
#include "ta/bands.h"
#include "ta/common.h"
#include "ta/lanes.h"
#include "ta/recurrence.h"
#include "ta/spec_of.h"
#include "ta/stop_kernels.h"
#include "ta/weighted_windows.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace bq::ta {

template <> constexpr int fastStreamOf<AccBands> = fastStream::kAccBands;
template <> constexpr int fastStreamOf<Cksp> = fastStream::kCksp;

namespace {

constexpr const char* kOverlap = "Overlap Studies";
constexpr const char* kPrice = "Price Transform";

// ---- Price transforms ---------------------------------------------------------

// A weighted sum of one bar's prices over a fixed divisor: an exact rational.
#define BQ_TA_BAR_PRICE(CLASS, NAME, LABEL, INPUTS, DIVISOR, SUM)                   \
    struct CLASS {                                                                \
        BQ_TA_DESCRIBE(NAME, kPrice, LABEL, INPUTS, BQ_TA_ROUNDED)               \
        BQ_TA_NO_PARAMS                                                           \
        BQ_TA_OUTPUTS("real")                                                     \
        static int lookback(const double*) { return 0; }                          \
        CLASS(const double*, int64_t scale) : den_(static_cast<i128>(scale) * DIVISOR) {} \
        template <class In, class Out> void step(const In& in, const Out& out) {  \
            auto at = [&](int k) { return static_cast<i128>(in.at(k)); };         \
            out.set(0, ratio(SUM, den_));                                         \
        }                                                                         \
    private:                                                                      \
        i128 den_;                                                                \
    };

BQ_TA_BAR_PRICE(MedPrice, "MEDPRICE", "Median Price", kHL, 2, at(BQ_TA_IN_HIGH) + at(BQ_TA_IN_LOW))
BQ_TA_BAR_PRICE(TypPrice, "TYPPRICE", "Typical Price", kHLC, 3,
                at(BQ_TA_IN_HIGH) + at(BQ_TA_IN_LOW) + at(BQ_TA_IN_CLOSE))
BQ_TA_BAR_PRICE(WclPrice, "WCLPRICE", "Weighted Close Price", kHLC, 4,
                at(BQ_TA_IN_HIGH) + at(BQ_TA_IN_LOW) + 2 * at(BQ_TA_IN_CLOSE))
BQ_TA_BAR_PRICE(AvgPrice, "AVGPRICE", "Average Price", kOHLC, 4,
                at(BQ_TA_IN_OPEN) + at(BQ_TA_IN_HIGH) + at(BQ_TA_IN_LOW) + at(BQ_TA_IN_CLOSE))
BQ_TA_BAR_PRICE(MidQuote, "MIDQUOTE", "Quote Midpoint", bit(BQ_TA_IN_BID) | bit(BQ_TA_IN_ASK), 2,
                at(BQ_TA_IN_BID) + at(BQ_TA_IN_ASK))
BQ_TA_BAR_PRICE(Spread, "SPREAD", "Quoted Spread", bit(BQ_TA_IN_BID) | bit(BQ_TA_IN_ASK), 1,
                at(BQ_TA_IN_ASK) - at(BQ_TA_IN_BID))
#undef BQ_TA_BAR_PRICE

// Mean absolute deviation of the closes from their mean: sum |n x - S| / n^2.
struct AvgDev {
    BQ_TA_DESCRIBE("AVGDEV", kPrice, "Average Deviation", kClose, BQ_TA_ROUNDED)
    BQ_TA_PARAMS(periodParam("timeperiod", 14))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0) - 1; }
    AvgDev(const double* p, int64_t scale)
        : n_(intParam(p, 0)), w_(n_), den_(static_cast<i128>(n_) * n_ * scale) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        if (!w_.push(in.at(BQ_TA_IN_CLOSE))) return out.set(0, kNaN);
        out.set(0, ratio(w_.absDeviations(), den_));
    }
private:
    int n_;
    DeviationWindow w_;
    i128 den_;
};

// ---- Channels -----------------------------------------------------------------

// Highest high and lowest low of the window and their midpoint.
struct Donchian {
    BQ_TA_DESCRIBE("DONCHIAN", kOverlap, "Donchian Channels", kHL, BQ_TA_ROUNDED)
    BQ_TA_PARAMS(periodParam("timeperiod", 20, 1))
    BQ_TA_OUTPUTS("upperband", "middleband", "lowerband")
    static int lookback(const double* p) { return intParam(p, 0) - 1; }
    Donchian(const double* p, int64_t scale) : hi_(intParam(p, 0)), lo_(intParam(p, 0)), scale_(scale) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        hi_.push(in.at(BQ_TA_IN_HIGH));
        lo_.push(in.at(BQ_TA_IN_LOW));
        if (!hi_.full()) return setNaN(out, 3);
        const i128 h = hi_.value(), l = lo_.value();
        out.set(0, ratio(h, scale_));
        out.set(1, ratio(h + l, scale_ * 2));
        out.set(2, ratio(l, scale_));
    }
private:
    Extreme<true> hi_;
    Extreme<false> lo_;
    i128 scale_;
};

// Midpoint of the highest and lowest close, or of the highest high and lowest low.
template <bool Bars> struct Midpoint {
    BQ_TA_DESCRIBE(Bars ? "MIDPRICE" : "MIDPOINT", kOverlap,
                   Bars ? "Midpoint Price over period" : "MidPoint over period", Bars ? kHL : kClose, BQ_TA_ROUNDED)
    BQ_TA_PARAMS(periodParam("timeperiod", 14))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0) - 1; }
    Midpoint(const double* p, int64_t scale) : hi_(intParam(p, 0)), lo_(intParam(p, 0)), scale_(scale) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        hi_.push(in.at(Bars ? BQ_TA_IN_HIGH : BQ_TA_IN_CLOSE));
        lo_.push(in.at(Bars ? BQ_TA_IN_LOW : BQ_TA_IN_CLOSE));
        out.set(0, hi_.full() ? ratio(static_cast<i128>(hi_.value()) + lo_.value(), scale_ * 2) : kNaN);
    }
private:
    Extreme<true> hi_;
    Extreme<false> lo_;
    i128 scale_;
};

// Keltner channels: an EMA of the closes plus and minus a multiple of the ATR.
struct Keltner {
    BQ_TA_DESCRIBE("KC", kOverlap, "Keltner Channels", kHLC, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod", 20), realParam("multiplier", 2.0, 0.0, 100.0))
    BQ_TA_OUTPUTS("upperband", "middleband", "lowerband")
    static int lookback(const double* p) { return intParam(p, 0); }
    Keltner(const double* p, int64_t scale) : ema_(intParam(p, 0)), atr_(intParam(p, 0)), k_(p[1]), scale_(double(scale)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        DD m, a;
        const bool haveMid = ema_.push(ddOf(in.at(BQ_TA_IN_CLOSE)), m);
        if (!atr_.push(in.at(BQ_TA_IN_HIGH), in.at(BQ_TA_IN_LOW), in.at(BQ_TA_IN_CLOSE), a) || !haveMid)
            return setNaN(out, 3);
        out.set(0, toPrice(m + a * k_, scale_));
        out.set(1, toPrice(m, scale_));
        out.set(2, toPrice(m - a * k_, scale_));
    }
    // Both averages in lanes once seeded.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Keltner k(p, scale);
        const int64_t i = detail::recurrenceLanes(
            k, slots, outs, n, [&] { return k.ema_.ready() && k.atr_.average().ready(); },
            [&] {
                lanes::RecurrenceJob j =
                    detail::chainsJob(lanes::Recurrence::kKeltner, k.ema_, k.atr_.average());
                j.scale = k.scale_;
                j.factor = k.k_;
                j.outs[1] = outs[1];
                j.outs[2] = outs[2];
                return j;
            });
        runSteps(k, slots, outs, i, n);
    }
    void resume(const DD* state, int64_t close) {
        ema_.setValue(state[0]);
        atr_.resume(state[1], close);
    }
private:
    EmaDD ema_;
    AtrCore atr_;
    double k_, scale_;
};

// ---- Stops ----------------------------------------------------------------------

// Wilder's parabolic stop and reverse with separate factors for long and short
// positions. The first direction follows the first two bars' directional
// movement unless a start value fixes it.
class SarCore {
public:
    struct Factors {
        double start, offset, initLong, stepLong, maxLong, initShort, stepShort, maxShort;
    };
    explicit SarCore(Factors f) : f_(f) {}
    // The stop for this bar; false on the first bar. long_ tells the side.
    bool push(int64_t h, int64_t l, DD& sar) {
        if (count_++ == 0) {
            ph_ = h;
            pl_ = l;
            return false;
        }
        if (count_ == 2) {
            if (f_.start > 0) long_ = true;
            else if (f_.start < 0) long_ = false;
            else {
                const i128 up = static_cast<i128>(h) - ph_, down = static_cast<i128>(pl_) - l;
                long_ = !(down > 0 && down > up);
            }
            if (long_) {
                sar_ = f_.start > 0 ? DD(f_.start) : ddOf(pl_);
                ep_ = ddOf(std::max(h, ph_));
                af_ = f_.initLong;
            } else {
                sar_ = f_.start < 0 ? DD(-f_.start) : ddOf(ph_);
                ep_ = ddOf(std::min(l, pl_));
                af_ = f_.initShort;
            }
        }
        const DD hi = ddOf(h), lo = ddOf(l);
        if (long_) {
            if (lo <= sar_) {
                long_ = false;
                sar_ = ddMax(ep_, ddMax(hi, ddOf(ph_)));
                if (f_.offset != 0) sar_ = sar_ * (1.0 + f_.offset);
                ep_ = lo;
                af_ = f_.initShort;
            } else if (hi > ep_) {
                ep_ = hi;
                af_ = std::min(af_ + f_.stepLong, f_.maxLong);
            }
        } else {
            if (hi >= sar_) {
                long_ = true;
                sar_ = ddMin(ep_, ddMin(lo, ddOf(pl_)));
                if (f_.offset != 0) sar_ = sar_ * (1.0 - f_.offset);
                ep_ = hi;
                af_ = f_.initLong;
            } else if (lo < ep_) {
                ep_ = lo;
                af_ = std::min(af_ + f_.stepShort, f_.maxShort);
            }
        }
        sar = sar_;
        // The stop for the next bar, never inside this bar's or the last bar's range.
        DD next = sar_ + (ep_ - sar_) * af_;
        if (long_) next = ddMin(next, ddMin(lo, ddOf(pl_)));
        else next = ddMax(next, ddMax(hi, ddOf(ph_)));
        sar_ = next;
        ph_ = h;
        pl_ = l;
        return true;
    }
    bool isLong() const { return long_; }
    // The state between bars once the first two have passed, for a batch
    // that runs the steps elsewhere and hands them back.
    lanes::SarJob::State state() const { return {sar_.hi, sar_.lo, ep_.hi, ep_.lo, af_, ph_, pl_, long_}; }
    void setState(const lanes::SarJob::State& s) {
        sar_ = DD(s.sarHi, s.sarLo);
        ep_ = DD(s.epHi, s.epLo);
        af_ = s.af;
        ph_ = s.ph;
        pl_ = s.pl;
        long_ = s.isLong;
        count_ = 2;
    }
    const Factors& factors() const { return f_; }
private:
    Factors f_;
    int64_t count_ = 0;
    int64_t ph_ = 0, pl_ = 0;
    bool long_ = true;
    DD sar_, ep_;
    double af_ = 0;
};

struct Sar {
    BQ_TA_DESCRIBE("SAR", kOverlap, "Parabolic SAR", kHL, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_HELP("The first trend and stop follow from the first two bars; other programs start otherwise, "
               "and the values agree once the first reversals have passed (about 200 bars). The acceleration "
               "grows by adding its step in double precision: where a bar's low or high meets the stop exactly "
               "under the decimal factors (steps such as 0.1), the factor's binary rounding can settle the "
               "reversal the other way from the decimal rule.")
    BQ_TA_PARAMS(realParam("acceleration", 0.02, 0.0, 3.0e37), realParam("maximum", 0.2, 0.0, 3.0e37))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double*) { return 1; }
    Sar(const double* p, int64_t scale)
        : sar_({0, 0, p[0], p[0], std::max(p[0], p[1]), p[0], p[0], std::max(p[0], p[1])}), scale_(double(scale)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        DD s;
        out.set(0, sar_.push(in.at(BQ_TA_IN_HIGH), in.at(BQ_TA_IN_LOW), s) ? toPrice(s, scale_) : kNaN);
    }
    // The stop is one chain through the bars, but two kernels started apart
    // run the same from the bar where their states meet (after a reversal in
    // common, in practice): stretches of kStretch bars go to the lanes side
    // by side, each from a fresh kernel kWarm bars early, and a stretch's
    // outputs stand where its state before its first bar equals, bit for bit,
    // the state the stretch before it reaches there; otherwise the kernel
    // runs that stretch again from the true state.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        constexpr int64_t kStretch = 2048, kWarm = 128, kLanes = lanes::SarJob::kLanes;
        Sar k(p, scale);
        const auto* h = static_cast<const int64_t*>(slots[BQ_TA_IN_HIGH]);
        const auto* l = static_cast<const int64_t*>(slots[BQ_TA_IN_LOW]);
        const SarCore::Factors& f = k.sar_.factors();
        const auto moderate = [](double a) { return a == 0.0 || (a >= 0x1p-100 && a <= 0x1p100); };
        bool fit = n >= kWarm + 2 + kLanes * kStretch && lanes::available() && f.start == 0.0 && f.offset == 0.0;
        for (const double a : {f.initLong, f.stepLong, f.maxLong, f.initShort, f.stepShort, f.maxShort})
            fit = fit && moderate(a);
        if (!fit) return runSteps(k, slots, outs, 0, n);
        int64_t at = kWarm + 2;
        runSteps(k, slots, outs, 0, at);
        lanes::SarJob job{};
        job.high = h;
        job.low = l;
        job.initLong = f.initLong;
        job.stepLong = f.stepLong;
        job.maxLong = f.maxLong;
        job.initShort = f.initShort;
        job.stepShort = f.stepShort;
        job.maxShort = f.maxShort;
        job.scale = k.scale_;
        job.steps = kWarm + kStretch;
        job.warm = kWarm;
        job.out = outs[0];
        for (; at + kLanes * kStretch <= n; at += kLanes * kStretch) {
            for (int j = 0; j < kLanes; ++j) {
                const int64_t first = at + j * kStretch - kWarm;
                SarCore fresh(f);
                DD s;
                fresh.push(h[first - 2], l[first - 2], s);
                fresh.push(h[first - 1], l[first - 1], s);
                job.begin[j] = first;
                job.start[j] = fresh.state();
            }
            lanes::runSar(job);
            for (int j = 0; j < kLanes; ++j) {
                const lanes::SarJob::State truth = k.sar_.state(), met = job.meet[j];
                const bool same = !job.bad[j] && std::memcmp(&truth.sarHi, &met.sarHi, 5 * sizeof(double)) == 0 &&
                                  truth.ph == met.ph && truth.pl == met.pl && truth.isLong == met.isLong;
                const int64_t from = at + j * kStretch;
                if (same) k.sar_.setState(job.end[j]);
                else runSteps(k, slots, outs, from, from + kStretch);
            }
        }
        runSteps(k, slots, outs, at, n);
    }
private:
    SarCore sar_;
    double scale_;
};

// The extended stop: negative while short.
struct SarExt {
    BQ_TA_DESCRIBE("SAREXT", kOverlap, "Parabolic SAR - Extended", kHL, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_HELP("Negative values mark a short position. The start-up follows SAR's and differs from other "
               "programs' for the first reversals (about 200 bars).")
    BQ_TA_PARAMS(realParam("startvalue", 0.0, -3.0e37, 3.0e37), realParam("offsetonreverse", 0.0, 0.0, 3.0e37),
                 realParam("accelerationinitlong", 0.02, 0.0, 3.0e37), realParam("accelerationlong", 0.02, 0.0, 3.0e37),
                 realParam("accelerationmaxlong", 0.2, 0.0, 3.0e37),
                 realParam("accelerationinitshort", 0.02, 0.0, 3.0e37),
                 realParam("accelerationshort", 0.02, 0.0, 3.0e37),
                 realParam("accelerationmaxshort", 0.2, 0.0, 3.0e37))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double*) { return 1; }
    SarExt(const double* p, int64_t scale)
        : sar_({p[0] * double(scale), p[1], std::min(p[2], p[4]), p[3], p[4], std::min(p[5], p[7]), p[6], p[7]}),
          scale_(double(scale)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        DD s;
        if (!sar_.push(in.at(BQ_TA_IN_HIGH), in.at(BQ_TA_IN_LOW), s)) return out.set(0, kNaN);
        const double v = toPrice(s, scale_);
        out.set(0, sar_.isLong() ? v : -v);
    }
private:
    SarCore sar_;
    double scale_;
};

// Supertrend: the median price less (long) or plus (short) a multiple of the
// ATR, ratcheted while the trend lasts; the second output is the direction.
struct Supertrend {
    BQ_TA_DESCRIBE("SUPERTREND", kOverlap, "Supertrend", kHLC, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod", 10, 1), realParam("multiplier", 3.0, 0.0, 100.0))
    BQ_TA_OUTPUTS("supertrend", "direction")
    static int lookback(const double* p) { return intParam(p, 0); }
    Supertrend(const double* p, int64_t scale) : atr_(intParam(p, 0)), k_(p[1]), scale_(double(scale)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t h = in.at(BQ_TA_IN_HIGH), l = in.at(BQ_TA_IN_LOW), c = in.at(BQ_TA_IN_CLOSE);
        DD a;
        const bool ready = atr_.push(h, l, c, a);
        if (!ready) {
            prevClose_ = ddOf(c);
            return setNaN(out, 2);
        }
        band(h, l, c, a, out);
    }
    // The average true range in lanes once seeded (its state written to the
    // two outputs), then the bands from it.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Supertrend k(p, scale);
        int64_t from;
        const int64_t i = detail::atrStateLanes(k, k.atr_.average(), slots, outs, n, &from);
        if (from >= 0) {
            const auto* hs = static_cast<const int64_t*>(slots[BQ_TA_IN_HIGH]);
            const auto* ls = static_cast<const int64_t*>(slots[BQ_TA_IN_LOW]);
            const auto* cs = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
            // A block at a time in lanes (the candidates, the ratchet, the
            // chosen band's price); a block with a price beyond 2^50 ticks
            // bar by bar.
            ArrayOut out{outs, 0};
            constexpr int64_t kPrice = int64_t{1} << 50;
            alignas(64) double hl[lanes::kSupertrendBlock], cl[lanes::kSupertrendBlock];
            for (int64_t at = from; at < i; at += lanes::kSupertrendBlock) {
                const int m = static_cast<int>(std::min<int64_t>(lanes::kSupertrendBlock, i - at));
                bool fits = k.started_;
                for (int b = 0; b < m && fits; ++b) {
                    const int64_t h = hs[at + b], l = ls[at + b], c = cs[at + b];
                    fits = h < kPrice && h > -kPrice && l < kPrice && l > -kPrice && c < kPrice && c > -kPrice;
                    if (!fits) break;
                    hl[b] = static_cast<double>(h + l);  // a sum beyond 64 bits is never formed
                    cl[b] = static_cast<double>(c);
                }
                lanes::SupertrendState st{k.upper_.hi, k.upper_.lo, k.lower_.hi, k.lower_.lo,
                                    k.prevClose_.hi, k.prevClose_.lo, k.up_};
                if (fits && lanes::runSupertrend(hl, cl, outs[0] + at, outs[1] + at, m, k.k_, k.scale_, st,
                                                 outs[0] + at, outs[1] + at)) {
                    k.upper_ = DD(st.upperHi, st.upperLo);
                    k.lower_ = DD(st.lowerHi, st.lowerLo);
                    k.prevClose_ = DD(st.closeHi, st.closeLo);
                    k.up_ = st.up;
                    continue;
                }
                for (int64_t b = at; b < at + m; ++b) {
                    out.i = b;
                    k.band(hs[b], ls[b], cs[b], DD(outs[0][b], outs[1][b]), out);
                }
            }
        }
        runSteps(k, slots, outs, i, n);
    }
    void resume(const DD* state, int64_t close) { atr_.resume(state[0], close); }
private:
    // The bands of a bar whose average true range is a.
    template <class Out> void band(int64_t h, int64_t l, int64_t c, DD a, const Out& out) {
        const DD close = ddOf(c);
        const DD mid = ddOf(static_cast<i128>(h) + l) * 0.5;
        DD upper = mid + a * k_, lower = mid - a * k_;
        if (started_) {
            ratchet(close, upper, lower);
            upper = upper_;
            lower = lower_;
        } else {
            up_ = close >= mid;
            started_ = true;
        }
        upper_ = upper;
        lower_ = lower;
        prevClose_ = close;
        out.set(0, toPrice(up_ ? lower : upper, scale_));
        out.set(1, up_ ? 1.0 : -1.0);
    }
    // The bands of a bar after the first, from its candidates: each holds
    // its level unless the close before crossed it; the trend turns where the
    // close crosses the band. Answers the trend.
    bool ratchet(DD close, DD upper, DD lower) {
        if (!(upper < upper_ || prevClose_ > upper_)) upper = upper_;
        if (!(lower > lower_ || prevClose_ < lower_)) lower = lower_;
        if (up_ && close < lower) up_ = false;
        else if (!up_ && close > upper) up_ = true;
        upper_ = upper;
        lower_ = lower;
        prevClose_ = close;
        return up_;
    }
    AtrCore atr_;
    double k_, scale_;
    bool started_ = false, up_ = true;
    DD upper_, lower_, prevClose_;
};

// Ichimoku lines. Every line is given at the bar it belongs to: the spans are
// the values of displacement bars ago (drawn forward), the lagging span is the
// close of the bar itself (drawn displacement bars back by the chart).
struct Ichimoku {
    BQ_TA_DESCRIBE("ICHIMOKU", kOverlap, "Ichimoku Cloud", kHLC, BQ_TA_ROUNDED)
    BQ_TA_PARAMS(periodParam("tenkan", 9, 1), periodParam("kijun", 26, 1), periodParam("senkou", 52, 1))
    BQ_TA_OUTPUTS("tenkansen", "kijunsen", "senkouspana", "senkouspanb", "chikouspan")
    static int lookback(const double* p) {
        return std::max({intParam(p, 0), intParam(p, 1), intParam(p, 2)}) - 1 + intParam(p, 1);
    }
    Ichimoku(const double* p, int64_t scale)
        : lb_(lookback(p)), t_{Extreme<true>(intParam(p, 0)), Extreme<true>(intParam(p, 1)), Extreme<true>(intParam(p, 2))},
          b_{Extreme<false>(intParam(p, 0)), Extreme<false>(intParam(p, 1)), Extreme<false>(intParam(p, 2))},
          spanA_(intParam(p, 1) + 1), spanB_(intParam(p, 1) + 1), shift_(intParam(p, 1)), scale_(scale),
          scale2_(scale_ * 2), scale4_(scale_ * 4) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t h = in.at(BQ_TA_IN_HIGH), l = in.at(BQ_TA_IN_LOW);
        i128 mid[3];
        for (int k = 0; k < 3; ++k) {
            t_[k].push(h);
            b_[k].push(l);
            mid[k] = static_cast<i128>(t_[k].value()) + b_[k].value();  // twice the midpoint
        }
        spanA_.push(mid[0] + mid[1]);  // four times span A
        spanB_.push(mid[2]);
        if (count_++ < lb_) return setNaN(out, 5);
        out.set(0, ratio(mid[0], scale2_));
        out.set(1, ratio(mid[1], scale2_));
        out.set(2, ratio(spanA_.back(shift_), scale4_));
        out.set(3, ratio(spanB_.back(shift_), scale2_));
        out.set(4, ratio(in.at(BQ_TA_IN_CLOSE), scale_));
    }
    // A block of bars at a time (at least the longest window): the highest
    // highs and lowest lows of the three windows by segments
    // (windowExtremes), for the block's bars and the shift bars before them
    // (the spans'), then the five ratios of each bar; while every numerator and divisor lies below 2^53 (prices within
    // 2^50 ticks) ratio() is their one IEEE division, taken here over the
    // block, elsewhere ratio() itself.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        const int w[3] = {intParam(p, 0), intParam(p, 1), intParam(p, 2)};
        const int longest = std::max({w[0], w[1], w[2]});
        if (longest > kLongest) {
            // A block's segments cost its window's length: the kernel's queues.
            Ichimoku kernel(p, scale);
            return runSteps(kernel, slots, outs, 0, n);
        }
        const Ichimoku k(p, scale);
        const auto* high = static_cast<const int64_t*>(slots[BQ_TA_IN_HIGH]);
        const auto* low = static_cast<const int64_t*>(slots[BQ_TA_IN_LOW]);
        const auto* close = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        const int64_t lb = std::min<int64_t>(k.lb_, n), shift = k.shift_;
        for (int o = 0; o < 5; ++o) std::fill(outs[o], outs[o] + lb, kNaN);
        if (lb == n) return;
        const bool wholeDivisors = k.scale4_ < kExact53;
        const double d1 = static_cast<double>(scale), d2 = 2.0 * d1, d4 = 4.0 * d1;
        const int block = std::max(1024, longest);
        const int64_t span = block + shift;
        // The mids of the bars [at - shift, at + m): twice each window's
        // midpoint, in 128 bits.
        std::vector<i128> mid[3];
        for (auto& v : mid) v.resize(static_cast<size_t>(span));
        std::vector<int64_t> hh(static_cast<size_t>(span)), ll(static_cast<size_t>(span));
        std::vector<int64_t> scratch(4 * static_cast<size_t>(span + longest));
        for (int64_t at = lb; at < n; at += block) {
            const int64_t m = std::min<int64_t>(block, n - at), from = at - shift;
            for (int j = 0; j < 3; ++j) {
                windowExtremes(high, low, from, at + m, w[j], hh.data(), ll.data(), scratch.data());
                i128* mj = mid[j].data();
                for (int64_t i = 0; i < m + shift; ++i)
                    mj[i] = static_cast<i128>(hh[static_cast<size_t>(i)]) + ll[static_cast<size_t>(i)];
            }
            // Bar at + i: its tenkan and kijun mids at shift + i, its spans'
            // (of bar at + i - shift) at i.
            double* o0 = outs[0] + at;
            double* o1 = outs[1] + at;
            double* o2 = outs[2] + at;
            double* o3 = outs[3] + at;
            double* o4 = outs[4] + at;
            const i128 *m0 = mid[0].data(), *m1 = mid[1].data(), *m2 = mid[2].data();
            bool whole = wholeDivisors;
            for (int64_t i = 0; i < m && whole; ++i) {
                const i128 a = m0[shift + i], b = m1[shift + i], sa = m0[i] + m1[i], sb = m2[i];
                const int64_t c = close[at + i];
                whole = a < kExact53 && a > -kExact53 && b < kExact53 && b > -kExact53 && sa < kExact53 &&
                        sa > -kExact53 && sb < kExact53 && sb > -kExact53 && c < kExact53i && c > -kExact53i;
                o0[i] = static_cast<double>(static_cast<int64_t>(a));
                o1[i] = static_cast<double>(static_cast<int64_t>(b));
                o2[i] = static_cast<double>(static_cast<int64_t>(sa));
                o3[i] = static_cast<double>(static_cast<int64_t>(sb));
                o4[i] = static_cast<double>(c);
            }
            if (whole) {
                for (int64_t i = 0; i < m; ++i) {
                    o0[i] /= d2;
                    o1[i] /= d2;
                    o2[i] /= d4;
                    o3[i] /= d2;
                    o4[i] /= d1;
                }
                continue;
            }
            for (int64_t i = 0; i < m; ++i) {
                o0[i] = ratio(m0[shift + i], k.scale2_);
                o1[i] = ratio(m1[shift + i], k.scale2_);
                o2[i] = ratio(m0[i] + m1[i], k.scale4_);
                o3[i] = ratio(m2[i], k.scale2_);
                o4[i] = ratio(close[at + i], k.scale_);
            }
        }
    }
private:
    // Windows up to this long take the batch's segments, longer ones the kernel.
    static constexpr int kLongest = 4096;
    // The highest high and lowest low of the n bars to each of bars [from,
    // to) (from >= n - 1) into hi and lo: segments of n bars from the first
    // window's start, each bar's extreme from its segment's start
    // (forwards) and to its segment's end (backwards); a window is the end
    // of one segment and the start of the next. No branch on the prices.
    static void windowExtremes(const int64_t* high, const int64_t* low, int64_t from, int64_t to, int n, int64_t* hi,
                               int64_t* lo, int64_t* scratch) {
        const int64_t s0 = from - n + 1, len = to - s0;
        int64_t* fh = scratch;
        int64_t* fl = fh + len;
        int64_t* bh = fl + len;
        int64_t* bl = bh + len;
        const int64_t* h = high + s0;
        const int64_t* l = low + s0;
        for (int64_t start = 0; start < len; start += n) {
            const int64_t end = std::min<int64_t>(len, start + n);
            int64_t a = h[start], b = l[start];
            fh[start] = a;
            fl[start] = b;
            for (int64_t j = start + 1; j < end; ++j) {
                a = std::max(a, h[j]);
                b = std::min(b, l[j]);
                fh[j] = a;
                fl[j] = b;
            }
            a = h[end - 1];
            b = l[end - 1];
            bh[end - 1] = a;
            bl[end - 1] = b;
            for (int64_t j = end - 2; j >= start; --j) {
                a = std::max(a, h[j]);
                b = std::min(b, l[j]);
                bh[j] = a;
                bl[j] = b;
            }
        }
        for (int64_t k = 0; k < to - from; ++k) {
            hi[k] = std::max(bh[k], fh[k + n - 1]);
            lo[k] = std::min(bl[k], fl[k + n - 1]);
        }
    }
    int lb_;
    Extreme<true> t_[3];
    Extreme<false> b_[3];
    Ring<i128> spanA_, spanB_;
    int shift_;
    i128 scale_, scale2_, scale4_;
    int count_ = 0;
};

// Zig zag: the extreme of the current swing, the swing's direction and the
// last confirmed pivot; a swing turns when price retraces by the percentage.
struct ZigZag {
    BQ_TA_DESCRIBE("ZIGZAG", kOverlap, "Zig Zag", kHL, BQ_TA_ROUNDED)
    BQ_TA_PARAMS(realParam("deviation", 5.0, 0.001, 100.0))
    BQ_TA_OUTPUTS("zigzag", "direction", "pivot")
    static int lookback(const double*) { return 0; }
    ZigZag(const double* p, int64_t scale) : down_(DD(1.0) - DD(p[0]) / 100.0), up_(DD(1.0) + DD(p[0]) / 100.0), scale_(scale) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t h = in.at(BQ_TA_IN_HIGH), l = in.at(BQ_TA_IN_LOW);
        if (first_) {
            first_ = false;
            ext_ = h;
            pivot_ = l;
        } else if (dir_ > 0) {
            if (h > ext_) ext_ = h;
            else if (ddOf(l) <= ddOf(ext_) * down_) {
                pivot_ = ext_;
                ext_ = l;
                dir_ = -1;
            }
        } else {
            if (l < ext_) ext_ = l;
            else if (ddOf(h) >= ddOf(ext_) * up_) {
                pivot_ = ext_;
                ext_ = h;
                dir_ = 1;
            }
        }
        out.set(0, ratio(ext_, scale_));
        out.set(1, static_cast<double>(dir_));
        out.set(2, ratio(pivot_, scale_));
    }
private:
    DD down_, up_;
    i128 scale_;
    bool first_ = true;
    int dir_ = 1;
    int64_t ext_ = 0, pivot_ = 0;
};

// ---- Averages -----------------------------------------------------------------

// Time-weighted average of the bars' average prices since the session began.
struct Twap {
    BQ_TA_DESCRIBE("TWAP", kOverlap, "Time Weighted Average Price", kOHLC | bit(BQ_TA_IN_SESSION), BQ_TA_ROUNDED)
    BQ_TA_NO_PARAMS
    BQ_TA_OUTPUTS("real")
    static int lookback(const double*) { return 0; }
    Twap(const double*, int64_t scale) : scale_(scale) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int32_t s = in.session();
        if (first_ || s != session_) {
            first_ = false;
            session_ = s;
            sum_ = 0;
            count_ = 0;
        }
        sum_ += static_cast<i128>(in.at(BQ_TA_IN_OPEN)) + in.at(BQ_TA_IN_HIGH) + in.at(BQ_TA_IN_LOW) + in.at(BQ_TA_IN_CLOSE);
        ++count_;
        out.set(0, ratio(sum_, count_ * 4 * scale_));
    }
private:
    i128 scale_;
    bool first_ = true;
    int32_t session_ = 0;
    i128 sum_ = 0, count_ = 0;
};

// Volume-weighted average of the closes over the window; equal weights while
// the window has no volume.
struct Vwma {
    BQ_TA_DESCRIBE("VWMA", kOverlap, "Volume Weighted Moving Average", kClose | kVolume, BQ_TA_ROUNDED)
    BQ_TA_PARAMS(periodParam("timeperiod", 20, 1))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0) - 1; }
    Vwma(const double* p, int64_t scale) : n_(intParam(p, 0)), pv_(n_), v_(n_), c_(n_), scale_(scale) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t c = in.at(BQ_TA_IN_CLOSE), v = in.at(BQ_TA_IN_VOLUME);
        pv_.push(c, v);
        v_.push(v);
        if (!c_.push(c)) return out.set(0, kNaN);
        if (v_.sum() <= 0) return out.set(0, ratio(c_.sum(), scale_ * n_));
        i128 den;
        if (pv_.exact() && !__builtin_mul_overflow(v_.sum(), scale_, &den)) return out.set(0, ratio(pv_.sum(), den));
        out.set(0, ddDiv(pv_.approx() / ddOf(v_.sum()), static_cast<double>(scale_)));
    }
    // Closes within +-2^40 ticks, volumes below 2^21 and products below
    // 2^62 / n keep the window's three sums in int64 (wrapping on the way,
    // exact at each bar), read back from the bars themselves, and with
    // windows below 2^20 bars and scales below 2^20 the divisors too; a block's
    // numerators and divisors first, then its divisions in lanes: ratio()'s
    // one division where both fit a double exactly, elsewhere ratio() itself
    // over 1 (x / 1 is x). The kernel takes over at the first bar beyond, its
    // windows replayed from the bars.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Vwma k(p, scale);
        const auto* cs = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        const auto* vs = static_cast<const int64_t*>(slots[BQ_TA_IN_VOLUME]);
        double* o = outs[0];
        const int64_t w = k.n_;
        int64_t i = 0;
        if (w < (int64_t{1} << 20) && scale < (int64_t{1} << 20)) {
            using u64 = uint64_t;
            constexpr int64_t kPrice = int64_t{1} << 40, kVolume = int64_t{1} << 21;
            const int64_t limit = (int64_t{1} << 62) / w, flat = w * scale;
            const auto fits = [&](int64_t j) {
                const int64_t c = cs[j], v = vs[j];
                if (!(c < kPrice && c > -kPrice && v >= 0 && v < kVolume)) return false;
                const int64_t f = c * v;
                return f < limit && f > -limit;
            };
            constexpr int kBlock = 256;
            alignas(64) double num[kBlock], den[kBlock];
            u64 spv = 0, sv = 0, sc = 0;
            for (; i < n && i < w - 1; ++i) {
                if (!fits(i)) break;
                spv += static_cast<u64>(cs[i] * vs[i]);
                sv += static_cast<u64>(vs[i]);
                sc += static_cast<u64>(cs[i]);
                o[i] = kNaN;
            }
            if (i == w - 1)
                while (i < n) {
                    const int64_t at = i, end = std::min(n, at + kBlock);
                    for (; i < end; ++i) {
                        if (!fits(i)) break;
                        spv += static_cast<u64>(cs[i] * vs[i]);
                        sv += static_cast<u64>(vs[i]);
                        sc += static_cast<u64>(cs[i]);
                        const int64_t a = static_cast<int64_t>(sv > 0 ? spv : sc);
                        const int64_t b = sv > 0 ? static_cast<int64_t>(sv) * scale : flat;
                        const int j = static_cast<int>(i - at);
                        if (a < kExact53i && a > -kExact53i && b < kExact53i) {
                            num[j] = static_cast<double>(a);
                            den[j] = static_cast<double>(b);
                        } else {
                            num[j] = ratio(a, b);
                            den[j] = 1.0;
                        }
                        const int64_t old = i + 1 - w;
                        spv -= static_cast<u64>(cs[old] * vs[old]);
                        sv -= static_cast<u64>(vs[old]);
                        sc -= static_cast<u64>(cs[old]);
                    }
                    const int m = static_cast<int>(i - at);
                    if (!lanes::runQuotients(num, den, o + at, m))
                        for (int j = 0; j < m; ++j) o[at + j] = num[j] / den[j];
                    if (i < end) break;
                }
            if (i == n) return;
            replaySteps(k, slots, std::max<int64_t>(0, i - w), i);
        }
        runSteps(k, slots, outs, i, n);
    }
private:
    int n_;
    FlowSum pv_;  // price x volume, exact while the products allow
    WindowSum<i128> v_, c_;
    i128 scale_;
};

// Zero-lag EMA: an EMA of 2 x - x[(n-1)/2].
struct Zlema {
    BQ_TA_DESCRIBE("ZLEMA", kOverlap, "Zero Lag Exponential Moving Average", kClose, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod", 20))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return (intParam(p, 0) - 1) / 2 + intParam(p, 0) - 1; }
    Zlema(const double* p, int64_t scale)
        : lag_((intParam(p, 0) - 1) / 2), ring_(lag_ + 1), ema_(intParam(p, 0)), scale_(double(scale)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t x = in.at(BQ_TA_IN_CLOSE);
        ring_.push(x);
        if (!ring_.full()) return out.set(0, kNaN);
        DD v;
        out.set(0, ema_.push(ddOf(static_cast<i128>(x) * 2 - ring_.back(lag_)), v) ? toPrice(v, scale_) : kNaN);
    }
    // Once the average is seeded, EMA's recurrence lanes over the series
    // 2 x - x[lag] (closes within 2^48 ticks, so that it stays within the
    // lanes' 2^50); the kernel goes on from the lanes' state and the closes
    // before it.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Zlema k(p, scale);
        const auto* c = static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE]);
        int64_t i = 0;
        for (; i < n && !k.ema_.ready(); ++i) runSteps(k, slots, outs, i, i + 1);
        bool small = i < n && lanes::available();
        constexpr int64_t kSmall = int64_t{1} << 48;
        for (int64_t j = 0; small && j < n; ++j) small = c[j] < kSmall && c[j] > -kSmall;
        if (small) {
            const int lag = k.lag_;
            std::unique_ptr<int64_t[]> d(new int64_t[static_cast<size_t>(n)]);
            for (int64_t j = i - 1; j < n; ++j) d[static_cast<size_t>(j)] = 2 * c[j] - c[j - lag];
            lanes::RecurrenceJob j = detail::emaJob(k.ema_, k.scale_);
            j.close = d.get();
            j.begin = i;
            j.end = n;
            j.out = outs[0];
            const int64_t done = lanes::runRecurrence(j);
            if (done > i) {
                k.ema_.setValue(j.state[0]);
                k.ring_ = Ring<int64_t>(lag + 1);
                for (int64_t m = done - lag - 1; m < done; ++m) k.ring_.push(c[m]);
                i = done;
            }
        }
        runSteps(k, slots, outs, i, n);
    }
private:
    int lag_;
    Ring<int64_t> ring_;
    EmaDD ema_;
    double scale_;
};

// Wilder's smoothed average (running moving average).
struct Smma {
    BQ_TA_DESCRIBE("SMMA", kOverlap, "Smoothed Moving Average", kClose, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod", 14, 1))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0) - 1; }
    Smma(const double* p, int64_t scale) : w_(intParam(p, 0)), scale_(double(scale)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        DD v;
        out.set(0, w_.push(ddOf(in.at(BQ_TA_IN_CLOSE)), v) ? toPrice(v, scale_) : kNaN);
    }
    // Wilder's step s keep + x gain is EMA's (its lanes' s keep + x coef) with
    // Wilder's factors: EMA's recurrence lanes once seeded, for periods of 2 on.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Smma k(p, scale);
        int64_t i = 0;
        if (intParam(p, 0) >= 2)
            i = detail::recurrenceLanes(k, slots, outs, n, [&] { return k.w_.ready(); },
                                        [&] { return detail::emaJob(k.w_, k.scale_); });
        runSteps(k, slots, outs, i, n);
    }
    void resume(const DD* state, int64_t) { w_.setValue(state[0]); }
private:
    WilderDD w_;
    double scale_;
};

// Moving average with a variable period: each bar takes the average of the
// period given for it (rounded and held within the bounds); one average per
// possible period moves along.
struct Mavp {
    BQ_TA_DESCRIBE("MAVP", kOverlap, "Moving average with variable period", kX0 | bit(BQ_TA_IN_PERIODS),
                   BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_HELP("Each bar's period is rounded to the nearest whole number and held within the bounds, "
               "which are at most 1000. One average of each period runs over every bar from the first, so a "
               "bar's value is that average's; programs that restart an average whenever the period changes "
               "differ with averages other than SMA and WMA (a recursive average's start-up: up to several "
               "hundred bars with KAMA, MAMA or T3).")
    // One average runs per period of the range, so both bounds stay within
    // kMaxPeriods: the state grows with the square of the longest period.
    static constexpr double kMaxPeriods = 1000.0;
    BQ_TA_PARAMS(ParamSpec{"minperiod", BQ_TA_PARAM_INT, 2.0, 2.0, kMaxPeriods},
                 ParamSpec{"maxperiod", BQ_TA_PARAM_INT, 30.0, 2.0, kMaxPeriods}, maTypeParam("matype"))
    BQ_TA_OUTPUTS("real")
    static int lo(const double* p) { return std::min(intParam(p, 0), intParam(p, 1)); }
    static int hi(const double* p) { return std::max(intParam(p, 0), intParam(p, 1)); }
    static int lookback(const double* p) { return maLookback(intParam(p, 2), hi(p)); }
    Mavp(const double* p, int64_t scale) : lo_(lo(p)), lb_(lookback(p)), scale_(double(scale)) {
        for (int n = lo_; n <= hi(p); ++n) mas_.emplace_back(intParam(p, 2), n);
        values_.resize(mas_.size());
        ready_.resize(mas_.size());
    }
    template <class In, class Out> void step(const In& in, const Out& out) {
        const DD x = ddOf(in.at(BQ_TA_IN_X0));
        for (size_t k = 0; k < mas_.size(); ++k) ready_[k] = mas_[k].push(x, values_[k]);
        const double period = in.real(BQ_TA_IN_PERIODS);
        if (count_++ < lb_ || std::isnan(period)) return out.set(0, kNaN);
        const double clamped = std::min(std::max(std::nearbyint(period), double(lo_)), double(lo_ + mas_.size() - 1));
        const size_t k = static_cast<size_t>(clamped) - static_cast<size_t>(lo_);
        out.set(0, ready_[k] ? toPrice(values_[k], scale_) : kNaN);
    }
private:
    int lo_, lb_;
    double scale_;
    std::vector<AnyMa> mas_;
    std::vector<DD> values_;
    std::vector<char> ready_;
    int count_ = 0;
};

}  // namespace

BQ_TA_FUNCTION_LIST(overlapFunctions, specOf<Keltner>(), specOf<Donchian>(), specOf<AccBands>(), specOf<Sar>(),
                    specOf<SarExt>(), specOf<Ichimoku>(), specOf<Supertrend>(), specOf<ZigZag>(), specOf<Cksp>(),
                    specOf<Twap>(), specOf<Midpoint<false>>(), specOf<Midpoint<true>>(), specOf<Vwma>(),
                    specOf<Hma>(), specOf<Zlema>(), specOf<Smma>(), specOf<Mavp>(), specOf<MedPrice>(),
                    specOf<TypPrice>(), specOf<WclPrice>(), specOf<AvgPrice>(), specOf<MidQuote>(), specOf<Spread>(),
                    specOf<AvgDev>())

}  // namespace bq::ta
