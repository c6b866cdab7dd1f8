// Candlestick patterns: the candle settings every pattern is sized by, the view
// of a pattern's candles, and the one shape a pattern function takes.
//
// A size judgement ("a long body", "a very short upper shadow", "near the
// prior low") compares a length with a reference taken from the candles before
// the candle judged: a factor times the average of one measure (the body, the
// high-low range, or the mean of the two shadows) over the setting's period,
// or, for a period of 0, the candle's own body. kCandleSettings is the one
// table of those settings; every comparison is exact in integer ticks.
#pragma once

#include "ta/common.h"
#include "ta/spec_of.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <initializer_list>

namespace bq::ta::candles {

// The judgements inline into each pattern, where their settings are constants.
#define BQ_TA_CANDLE_INLINE [[gnu::always_inline]] inline

constexpr const char* kPatternGroup = "Pattern Recognition";

enum class Measure { kBody, kRange, kShadows };

enum Setting : int {
    kBodyLong,
    kBodyVeryLong,
    kBodyShort,
    kBodyDoji,
    kShadowLong,
    kShadowVeryLong,
    kShadowShort,
    kShadowVeryShort,
    kNear,
    kFar,
    kEqual,
    kSettingCount
};

struct CandleSetting {
    const char* name;
    Measure measure;  // what is averaged
    int period;       // candles averaged, before the candle judged; 0: the candle itself
    int num, den;     // the factor, num / den
};

// The classic candle settings. Long and very long bodies and shadows are judged
// "longer than" the reference, short and very short ones "shorter than", a doji
// body "at most"; near and equal allow a distance up to the reference, far
// needs more.
inline constexpr CandleSetting kCandleSettings[kSettingCount] = {
    {"body long", Measure::kBody, 10, 1, 1},
    {"body very long", Measure::kBody, 10, 3, 1},
    {"body short", Measure::kBody, 10, 1, 1},
    {"body doji", Measure::kRange, 10, 1, 10},
    {"shadow long", Measure::kBody, 0, 1, 1},
    {"shadow very long", Measure::kBody, 0, 2, 1},
    {"shadow short", Measure::kShadows, 10, 1, 1},
    {"shadow very short", Measure::kRange, 10, 1, 10},
    {"near", Measure::kRange, 5, 1, 5},
    {"far", Measure::kRange, 5, 3, 5},
    {"equal", Measure::kRange, 5, 1, 20},
};

// The settings in words, the last sentence of every pattern's help; kept in
// step with kCandleSettings.
#define BQ_TA_CANDLE_SIZES                                                                                     \
    "Candle sizes, where the pattern judges them, follow the classic candle settings, each taken from the "   \
    "candles before the candle judged: a long body is longer than the average body of the 10 before, a very " \
    "long one longer than 3 times it, a short body shorter than it; a doji body is at most 0.1 times the "     \
    "average high-low range of the 10 before; a long shadow is longer than the candle's own body, a very "    \
    "long one longer than twice it; a short shadow is shorter than the average shadow (half the sum of the "  \
    "two) of the 10 before, a very short one shorter than 0.1 times the average range of the 10 before; "    \
    "near and equal mean at most 0.2 and 0.05 times the average range of the 5 before, far more than 0.6 "    \
    "times it."

// The sentence of the patterns with a penetration.
#define BQ_TA_PENETRATION_NOTE                                                                                  \
    "The penetration is read as the decimal it is written as (0.3 is three tenths exactly), so a close "       \
    "exactly that share into the body is not beyond it."

// The look-back of a pattern spanning `candles` candles, the oldest of which is
// judged by the settings `uses`: the candles before it that the longest of
// their periods needs.
constexpr int lookbackFor(int candles, std::initializer_list<Setting> uses) {
    int p = 0;
    for (Setting s : uses) p = std::max(p, kCandleSettings[s].period);
    return candles - 1 + p;
}

// A candle's prices, in 128 bits (the stream's ring, and the batch beyond
// the 64-bit bound) or in 64 (the batch's candles within kNarrowPrice).
template <class T> struct CandleOf {
    T o = 0, h = 0, l = 0, c = 0;
    // The body's edges from the sign of c - o as a mask, without a branch on
    // the colour (a coin toss a bar, which the compiler's branches mispredict
    // half the time); c - o fits T for prices of 64 bits in 128 and for the
    // batch's narrow prices in 64.
    BQ_TA_CANDLE_INLINE T fall() const {  // (c - o) & mask: c - o where black, 0 where white
        const T d = c - o;
        return d & (d >> (sizeof(T) * 8 - 1));
    }
    BQ_TA_CANDLE_INLINE T body() const {
        const T d = c - o, m = d >> (sizeof(T) * 8 - 1);
        return (d ^ m) - m;
    }
    BQ_TA_CANDLE_INLINE T range() const { return h - l; }
    BQ_TA_CANDLE_INLINE T top() const { return c - fall(); }
    BQ_TA_CANDLE_INLINE T bottom() const { return o + fall(); }
    BQ_TA_CANDLE_INLINE T upper() const { return h - top(); }
    BQ_TA_CANDLE_INLINE T lower() const { return bottom() - l; }
    // The classic colour rule: a candle that closes at its open counts as white.
    BQ_TA_CANDLE_INLINE bool white() const { return c >= o; }
    BQ_TA_CANDLE_INLINE bool black() const { return c < o; }
    BQ_TA_CANDLE_INLINE int color() const { return c >= o ? 1 : -1; }
};
using Candle = CandleOf<i128>;

template <class T> BQ_TA_CANDLE_INLINE T measureOf(Measure m, const CandleOf<T>& x) {
    switch (m) {
    case Measure::kBody: return x.body();
    case Measure::kRange: return x.range();
    case Measure::kShadows: return x.upper() + x.lower();
    }
    return 0;
}

// A share of a body (the penetration) read as the decimal it is written as:
// the shortest decimal that reads back as the double, so 0.3 is 3/10 and not
// the binary value just below it, and a close exactly 30 % into a body is not
// deeper than 30 %. Values that make no short decimal (below 1e-12 or above
// 1e6) are taken as their binary value, in double-double.
struct Share {
    double value = 0;
    bool decimal = false;
    i128 num = 0, den = 1;
    static Share of(double v) {
        Share s;
        s.value = v;
        if (!(v >= 0 && v <= 1e6)) return s;
        if (v == 0) {
            s.decimal = true;
            return s;
        }
        if (v < 1e-12) return s;
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        *r.ptr = 0;
        i128 digits = 0;
        int fraction = 0;
        const char* c = buf;
        for (bool after = false; *c && *c != 'e'; ++c) {
            if (*c == '.') after = true;
            else {
                digits = digits * 10 + (*c - '0');
                fraction += after;
            }
        }
        int exp10 = (*c == 'e' ? std::atoi(c + 1) : 0) - fraction;
        if (exp10 < -18) return s;
        for (; exp10 > 0; --exp10) digits *= 10;
        s.num = digits;
        for (; exp10 < 0; ++exp10) s.den *= 10;
        s.decimal = true;
        return s;
    }
};

// Candles in columns with exact 128-bit running totals (the stream's, for
// the judgements that read a wide bar): at(k) is the bar k before the one
// pointed at, widened to 128 bits; without totals a window's total is 0.
template <bool kTotals> struct WideCandles {
    using Value = i128;
    const int64_t *o, *h, *l, *c;
    const i128* total[3];
    BQ_TA_CANDLE_INLINE Candle at(int k) const { return {o[-k], h[-k], l[-k], c[-k]}; }
    BQ_TA_CANDLE_INLINE i128 before(int m, int k, int p) const {
        if constexpr (kTotals) return total[m][-k - 1] - total[m][-k - p - 1];
        else return 0;
    }
};

// Prices within kNarrowPrice of 0 keep every length, window sum and scaled
// comparison of a pattern in int64: a length or a difference of the
// patterns' terms is at most 4 kNarrowPrice, a scaled one at most 100 times
// that (the largest den times period of the settings), a window's sum times
// num times 2 at most 240 times it, all below 2^61.
constexpr int64_t kNarrowPrice = int64_t{1} << 52;

// Whether all four prices lie within kNarrowPrice: x + kNarrowPrice below 2^53.
BQ_TA_CANDLE_INLINE uint64_t wideBits(int64_t o, int64_t h, int64_t l, int64_t c) {
    constexpr auto kShift = static_cast<uint64_t>(kNarrowPrice);
    return (static_cast<uint64_t>(o) + kShift) | (static_cast<uint64_t>(h) + kShift) |
           (static_cast<uint64_t>(l) + kShift) | (static_cast<uint64_t>(c) + kShift);
}
BQ_TA_CANDLE_INLINE bool narrow(uint64_t wideBits) { return wideBits >> 53 == 0; }

// Candles all within kNarrowPrice (the batch's input columns, the stream's
// own): at(k) is the bar k before the one pointed at, and the running totals
// of the measures are uint64 that wrap round (a window's difference is
// exact, its sum fitting int64); without totals (kTotals false) a window's
// total is 0.
template <bool kTotals> struct ColumnCandles {
    using Value = int64_t;
    using Total = uint64_t;
    const int64_t *o, *h, *l, *c;
    const Total* total[3];
    BQ_TA_CANDLE_INLINE CandleOf<int64_t> at(int k) const { return {o[-k], h[-k], l[-k], c[-k]}; }
    BQ_TA_CANDLE_INLINE int64_t before(int m, int k, int p) const {
        if constexpr (kTotals) return static_cast<int64_t>(total[m][-k - 1] - total[m][-k - p - 1]);
        else return 0;
    }
};

// The candles of a pattern, at(0) the newest, and the size judgements on them.
template <class Src> class CtxOf {
public:
    using T = typename Src::Value;
    CtxOf(const Src& src, const Share& penetration) : src_(src), pen_(penetration) {}
    BQ_TA_CANDLE_INLINE decltype(auto) at(int k) const { return src_.at(k); }
    BQ_TA_CANDLE_INLINE const Share& pen() const { return pen_; }

    // The sign of x - (base + side share body), side +1 or -1, exactly for a
    // decimal share.
    static int againstShare(i128 x, i128 base, int side, i128 body, const Share& share) {
        if (share.decimal) {
            const i128 lhs = x * share.den, rhs = base * share.den + side * body * share.num;
            return lhs < rhs ? -1 : lhs > rhs ? 1 : 0;
        }
        const DD lhs = ddOf(x), rhs = ddOf(base) + ddOf(body) * (side * share.value);
        return lhs < rhs ? -1 : rhs < lhs ? 1 : 0;
    }

    // The sign of x - times * reference(s) for candle k, exactly:
    // x den max(period, 1) (2 for shadows) against times num sum.
    BQ_TA_CANDLE_INLINE int against(Setting s, int k, T x, int times = 1) const {
        const CandleSetting& c = kCandleSettings[s];
        const int m = static_cast<int>(c.measure);
        const T sum = c.period == 0 ? measureOf(c.measure, at(k)) : src_.before(m, k, c.period);
        const T lhs = x * c.den * std::max(c.period, 1) * (c.measure == Measure::kShadows ? 2 : 1);
        const T rhs = sum * c.num * times;
        return lhs < rhs ? -1 : lhs > rhs ? 1 : 0;
    }
    BQ_TA_CANDLE_INLINE bool exceeds(Setting s, int k, T x) const { return against(s, k, x) > 0; }
    BQ_TA_CANDLE_INLINE bool below(Setting s, int k, T x) const { return against(s, k, x) < 0; }
    BQ_TA_CANDLE_INLINE bool within(Setting s, int k, T x) const { return against(s, k, x) <= 0; }

    BQ_TA_CANDLE_INLINE bool longBody(int k) const { return exceeds(kBodyLong, k, at(k).body()); }
    BQ_TA_CANDLE_INLINE bool veryLongBody(int k) const { return exceeds(kBodyVeryLong, k, at(k).body()); }
    BQ_TA_CANDLE_INLINE bool shortBody(int k) const { return below(kBodyShort, k, at(k).body()); }
    // The two edges of "short": a body no longer than the reference (a star,
    // the second candle of a harami), and one longer than it ("not short").
    BQ_TA_CANDLE_INLINE bool atMostShort(int k) const { return within(kBodyShort, k, at(k).body()); }
    BQ_TA_CANDLE_INLINE bool longerThanShort(int k) const { return exceeds(kBodyShort, k, at(k).body()); }
    BQ_TA_CANDLE_INLINE bool doji(int k) const { return within(kBodyDoji, k, at(k).body()); }
    BQ_TA_CANDLE_INLINE bool longShadow(int k, T s) const { return exceeds(kShadowLong, k, s); }
    BQ_TA_CANDLE_INLINE bool veryLongShadow(int k, T s) const { return exceeds(kShadowVeryLong, k, s); }
    BQ_TA_CANDLE_INLINE bool shortShadow(int k, T s) const { return below(kShadowShort, k, s); }
    BQ_TA_CANDLE_INLINE bool veryShortShadow(int k, T s) const { return below(kShadowVeryShort, k, s); }
    // "Not short" and "not very short": longer than the reference.
    BQ_TA_CANDLE_INLINE bool notShortShadow(int k, T s) const { return exceeds(kShadowShort, k, s); }
    BQ_TA_CANDLE_INLINE bool notVeryShortShadow(int k, T s) const { return exceeds(kShadowVeryShort, k, s); }
    // a lies within the near (equal) distance of b, either side; the distance
    // is sized at candle k.
    BQ_TA_CANDLE_INLINE bool near(int k, T a, T b) const { return within(kNear, k, a - b) && within(kNear, k, b - a); }
    // a lies less than the near distance from b.
    BQ_TA_CANDLE_INLINE bool closeTo(int k, T a, T b) const { return below(kNear, k, a - b) && below(kNear, k, b - a); }
    BQ_TA_CANDLE_INLINE bool equal(int k, T a, T b) const {
        return within(kEqual, k, a - b) && within(kEqual, k, b - a);
    }
    BQ_TA_CANDLE_INLINE bool marubozu(int k) const {
        return longBody(k) && veryShortShadow(k, at(k).upper()) && veryShortShadow(k, at(k).lower());
    }

    // Real-body gaps between candle k and the older candle k + 1.
    BQ_TA_CANDLE_INLINE bool bodyGapUp(int k) const { return at(k).bottom() > at(k + 1).top(); }
    BQ_TA_CANDLE_INLINE bool bodyGapDown(int k) const { return at(k).top() < at(k + 1).bottom(); }
    // Gaps between the high-low ranges.
    BQ_TA_CANDLE_INLINE bool gapUp(int k) const { return at(k).l > at(k + 1).h; }
    BQ_TA_CANDLE_INLINE bool gapDown(int k) const { return at(k).h < at(k + 1).l; }
    // The close of candle k lies above (below) the close of candle j by more
    // than the share of j's body: into a black (white) body from below (above).
    BQ_TA_CANDLE_INLINE bool closesAbove(int k, int j, const Share& share) const {
        return againstShare(at(k).c, at(j).c, 1, at(j).body(), share) > 0;
    }
    BQ_TA_CANDLE_INLINE bool closesBelow(int k, int j, const Share& share) const {
        return againstShare(at(k).c, at(j).c, -1, at(j).body(), share) < 0;
    }

private:
    const Src& src_;
    const Share& pen_;
};

inline constexpr Share kHalf{0.5, true, 1, 2};

// One pattern from its definition D: D::kName, D::kLabel, D::kCandles (how
// many candles detect() reads), D::kLookback, D::kPenetration (the default,
// or a negative number for none), D::kHelp and a static double detect(const X&)
// over the CtxOf of any candle source, answering the output in hundreds: +-1
// a signal, +-0.8 its weaker form, +-2 a confirmation. The value of a bar
// depends only on the bars of its look-back window, so stream and batch are
// one judgement over their own views of the candles.
template <class D> struct Pattern {
    static_assert(D::kLookback >= D::kCandles - 1);
    BQ_TA_DESCRIBE(D::kName, kPatternGroup, D::kLabel, kOHLC, BQ_TA_INTEGER)
    static constexpr const char* kHelp = D::kHelp;
    static constexpr std::array<ParamSpec, D::kPenetration < 0 ? 0 : 1> kParams = [] {
        if constexpr (D::kPenetration < 0) return std::array<ParamSpec, 0>{};
        else return std::array<ParamSpec, 1>{{realParam("penetration", D::kPenetration, 0.0, 3.0e37)}};
    }();
    BQ_TA_OUTPUTS("integer")
    static int lookback(const double*) { return D::kLookback; }
    // The ring keeps one bar more than the window: the totals before its
    // oldest candle (zero before the first bar).
    Pattern(const double* p, int64_t) : pen_(Share::of(D::kPenetration < 0 ? 0.0 : p[0])) {}
    // The stream keeps its bars in columns as the batch reads its inputs, so
    // that its narrow judgements are the batch's code: slot 0 stands for the
    // bar before the first (totals 0), and when the columns are full the last
    // kKeep bars and the totals before them move to the front.
    template <class In, class Out> void step(const In& in, const Out& out) {
        if (at_ + 1 == kCap) {
            const int from = at_ - kKeep;
            for (int j = 0; j <= kKeep; ++j) {
                o_[j] = o_[from + j];
                h_[j] = h_[from + j];
                l_[j] = l_[from + j];
                c_[j] = c_[from + j];
                wideBar_[j] = wideBar_[from + j];
                if constexpr (kAverages)
                    for (int m = 0; m < 3; ++m) {
                        narrowTotal_[m][j] = narrowTotal_[m][from + j];
                        wideTotal_[m][j] = wideTotal_[m][from + j];
                    }
            }
            at_ = kKeep;
        }
        const int i = ++at_;
        const int64_t o = o_[i] = in.at(BQ_TA_IN_OPEN), h = h_[i] = in.at(BQ_TA_IN_HIGH),
                      l = l_[i] = in.at(BQ_TA_IN_LOW), c = c_[i] = in.at(BQ_TA_IN_CLOSE);
        const bool wide = wideBar_[i] = !narrow(wideBits(o, h, l, c));
        if constexpr (kAverages)
            for (int m = 0; m < 3; ++m) {
                const auto x = static_cast<Measure>(m);
                const i128 v = wide ? measureOf(x, Candle{o, h, l, c}) : measureOf(x, CandleOf<int64_t>{o, h, l, c});
                narrowTotal_[m][i] = narrowTotal_[m][i - 1] + static_cast<uint64_t>(v);
                wideTotal_[m][i] = wideTotal_[m][i - 1] + v;
            }
        // The wide bars among the kKeep that a judgement reads.
        wide_ += wide;
        if (++seen_ > kKeep) wide_ -= wideBar_[i - kKeep];
        if (seen_ <= D::kLookback) return out.set(0, std::numeric_limits<double>::quiet_NaN());
        const int t = kAverages ? i : 0;
        const double v =
            wide_ == 0
                ? D::detect(CtxOf<ColumnCandles<kAverages>>(
                      {o_ + i, h_ + i, l_ + i, c_ + i, {narrowTotal_[0] + t, narrowTotal_[1] + t, narrowTotal_[2] + t}},
                      pen_))
                : D::detect(CtxOf<WideCandles<kAverages>>(
                      {o_ + i, h_ + i, l_ + i, c_ + i, {wideTotal_[0] + t, wideTotal_[1] + t, wideTotal_[2] + t}},
                      pen_));
        out.set(0, 100.0 * v);  // 100 * 0.8 rounds to 80 exactly
    }

    // The batch reads the candles from the input columns, a block of bars at
    // a time, with the running totals of the block's window in int64 where
    // every price the block reads lies within kNarrowPrice; a block that
    // reads a wider one is stepped by the stream's kernel. The judgements are
    // exact either way, so the bits are step()'s, which judges in int64
    // likewise where the bars it reads are narrow.
    static void batch(const double* p, int64_t, const void* const* slots, double* const* outs, int64_t n) {
        const Share pen = Share::of(D::kPenetration < 0 ? 0.0 : p[0]);
        const Columns cols{static_cast<const int64_t*>(slots[BQ_TA_IN_OPEN]),
                           static_cast<const int64_t*>(slots[BQ_TA_IN_HIGH]),
                           static_cast<const int64_t*>(slots[BQ_TA_IN_LOW]),
                           static_cast<const int64_t*>(slots[BQ_TA_IN_CLOSE])};
        double* out = outs[0];
        for (int64_t i = 0; i < std::min<int64_t>(n, D::kLookback); ++i)
            out[i] = std::numeric_limits<double>::quiet_NaN();
        for (int64_t s = D::kLookback; s < n; s += kBlock) {
            const int64_t e = std::min<int64_t>(n, s + kBlock), first = s - D::kLookback;
            uint64_t wide = 0;
            for (int64_t j = first; j < e; ++j) wide |= wideBits(cols.o[j], cols.h[j], cols.l[j], cols.c[j]);
            if (narrow(wide)) {
                block(cols, pen, first, s, e, out);
            } else {
                // The stream's kernel from the window's first bar on: its
                // judgements in 128 bits where they read a wide bar.
                Pattern kernel(p, 0);
                replaySteps(kernel, slots, first, s);
                runSteps(kernel, slots, outs, s, e);
            }
        }
    }
private:
    // Only a pattern judged by an average reaches back beyond its candles.
    static constexpr bool kAverages = D::kLookback > D::kCandles - 1;
    static constexpr int64_t kBlock = 512;
    struct Columns {
        const int64_t *o, *h, *l, *c;
    };
    // Bars [s, e) of the batch, whose windows start at bar first, all narrow.
    static void block(const Columns& cols, const Share& pen, int64_t first, int64_t s, int64_t e, double* out) {
        using T = int64_t;
        using Src = ColumnCandles<kAverages>;
        using Total = typename Src::Total;
        // total[m][j]: measure m summed over bars first .. first + j - 1.
        Total total[3][kAverages ? kBlock + D::kLookback + 1 : 1];
        if constexpr (kAverages) {
            Total t[3] = {0, 0, 0};
            total[0][0] = total[1][0] = total[2][0] = 0;
            for (int64_t j = first; j < e; ++j) {
                const CandleOf<T> x{cols.o[j], cols.h[j], cols.l[j], cols.c[j]};
                for (int m = 0; m < 3; ++m) {
                    t[m] += static_cast<Total>(measureOf(static_cast<Measure>(m), x));
                    total[m][j - first + 1] = t[m];
                }
            }
        }
        for (int64_t i = s; i < e; ++i) {
            const int64_t at = kAverages ? i - first + 1 : 0;
            const Src src{cols.o + i, cols.h + i, cols.l + i, cols.c + i,
                          {total[0] + at, total[1] + at, total[2] + at}};
            out[i] = 100.0 * D::detect(CtxOf<Src>(src, pen));
        }
    }
    // The stream's columns: the bars a judgement reads (kKeep) and the totals
    // before them, with room for 32 more before a move.
    static constexpr int kKeep = D::kLookback + 1, kCap = kKeep + 1 + 32, kTotalCap = kAverages ? kCap : 1;
    int64_t o_[kCap] = {}, h_[kCap] = {}, l_[kCap] = {}, c_[kCap] = {};
    bool wideBar_[kCap] = {};
    uint64_t narrowTotal_[3][kTotalCap] = {};
    i128 wideTotal_[3][kTotalCap] = {};
    int at_ = 0, wide_ = 0;
    int64_t seen_ = 0;
    Share pen_;
};

#define BQ_TA_PATTERN(CLASS, NAME, LABEL, CANDLES, LOOKBACK, PENETRATION, HELP) \
    struct CLASS {                                                              \
        static constexpr const char* kName = NAME;                              \
        static constexpr const char* kLabel = LABEL;                            \
        static constexpr int kCandles = CANDLES;                                \
        static constexpr int kLookback = LOOKBACK;                              \
        static constexpr double kPenetration = PENETRATION;                     \
        static constexpr const char* kHelp =                                    \
            PENETRATION < 0 ? HELP " " BQ_TA_CANDLE_SIZES                        \
                            : HELP " " BQ_TA_PENETRATION_NOTE " " BQ_TA_CANDLE_SIZES; \
        template <class X> BQ_TA_CANDLE_INLINE static double detect(const X& x);\
    };                                                                          \
    template <class X> BQ_TA_CANDLE_INLINE double CLASS::detect(const X& x)

// Engulfing: the body of the second candle engulfs the body of the first, of
// the other colour: +-100, or +-80 when one edge is level.
BQ_TA_PATTERN(Engulfing, "CDLENGULFING", "Engulfing Pattern", 2, lookbackFor(2, {}), -1,
              "A candle whose real body engulfs the real body of the candle before, of the other colour: +100 "
              "bullish (white engulfs black), -100 bearish; +80 or -80 when one edge of the two bodies is "
              "level. Colour follows the classic rule, so a first candle that closes at its open counts as "
              "white: a black candle can engulf it (bearish), a white one cannot. The look-back is the one bar "
              "the pattern spans (other programs may give 2).") {
    const auto &a = x.at(1), &b = x.at(0);
    if (a.black() && b.white()) {
        if (b.c > a.o && b.o < a.c) return 1;
        if ((b.c >= a.o && b.o < a.c) || (b.c > a.o && b.o <= a.c)) return 0.8;
    }
    if (a.white() && b.black()) {
        if (b.o > a.c && b.c < a.o) return -1;
        if ((b.o >= a.c && b.c < a.o) || (b.o > a.c && b.c <= a.o)) return -0.8;
    }
    return 0;
}

}  // namespace bq::ta::candles
