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

struct Candle {
    i128 o = 0, h = 0, l = 0, c = 0;
    i128 body() const { return c > o ? c - o : o - c; }
    i128 range() const { return h - l; }
    i128 top() const { return std::max(o, c); }
    i128 bottom() const { return std::min(o, c); }
    i128 upper() const { return h - top(); }
    i128 lower() const { return bottom() - l; }
    // The classic colour rule: a candle that closes at its open counts as white.
    bool white() const { return c >= o; }
    bool black() const { return c < o; }
    int color() const { return c >= o ? 1 : -1; }
};

inline i128 measureOf(Measure m, const Candle& x) {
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

// A candle with the running totals of the three measures up to and including
// it, so that the total over any run of candles is one difference.
struct Bar {
    Candle candle;
    i128 total[3] = {0, 0, 0};
};

// The candles of a pattern, at(0) the newest, and the size judgements on them.
class Ctx {
public:
    Ctx(const Ring<Bar>& r, const Share& penetration) : r_(r), pen_(penetration) {}
    const Candle& at(int k) const { return r_.back(k).candle; }
    const Share& pen() const { return pen_; }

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
    int against(Setting s, int k, i128 x, int times = 1) const {
        const CandleSetting& c = kCandleSettings[s];
        const int m = static_cast<int>(c.measure);
        const i128 sum = c.period == 0 ? measureOf(c.measure, at(k))
                                       : r_.back(k + 1).total[m] - r_.back(k + c.period + 1).total[m];
        const i128 lhs = x * c.den * std::max(c.period, 1) * (c.measure == Measure::kShadows ? 2 : 1);
        const i128 rhs = sum * c.num * times;
        return lhs < rhs ? -1 : lhs > rhs ? 1 : 0;
    }
    bool exceeds(Setting s, int k, i128 x) const { return against(s, k, x) > 0; }
    bool below(Setting s, int k, i128 x) const { return against(s, k, x) < 0; }
    bool within(Setting s, int k, i128 x) const { return against(s, k, x) <= 0; }

    bool longBody(int k) const { return exceeds(kBodyLong, k, at(k).body()); }
    bool veryLongBody(int k) const { return exceeds(kBodyVeryLong, k, at(k).body()); }
    bool shortBody(int k) const { return below(kBodyShort, k, at(k).body()); }
    // The two edges of "short": a body no longer than the reference (a star,
    // the second candle of a harami), and one longer than it ("not short").
    bool atMostShort(int k) const { return within(kBodyShort, k, at(k).body()); }
    bool longerThanShort(int k) const { return exceeds(kBodyShort, k, at(k).body()); }
    bool doji(int k) const { return within(kBodyDoji, k, at(k).body()); }
    bool longShadow(int k, i128 s) const { return exceeds(kShadowLong, k, s); }
    bool veryLongShadow(int k, i128 s) const { return exceeds(kShadowVeryLong, k, s); }
    bool shortShadow(int k, i128 s) const { return below(kShadowShort, k, s); }
    bool veryShortShadow(int k, i128 s) const { return below(kShadowVeryShort, k, s); }
    // "Not short" and "not very short": longer than the reference.
    bool notShortShadow(int k, i128 s) const { return exceeds(kShadowShort, k, s); }
    bool notVeryShortShadow(int k, i128 s) const { return exceeds(kShadowVeryShort, k, s); }
    // a lies within the near (equal) distance of b, either side; the distance
    // is sized at candle k.
    bool near(int k, i128 a, i128 b) const { return within(kNear, k, a - b) && within(kNear, k, b - a); }
    // a lies less than the near distance from b.
    bool closeTo(int k, i128 a, i128 b) const { return below(kNear, k, a - b) && below(kNear, k, b - a); }
    bool equal(int k, i128 a, i128 b) const { return within(kEqual, k, a - b) && within(kEqual, k, b - a); }
    bool marubozu(int k) const {
        return longBody(k) && veryShortShadow(k, at(k).upper()) && veryShortShadow(k, at(k).lower());
    }

    // Real-body gaps between candle k and the older candle k + 1.
    bool bodyGapUp(int k) const { return at(k).bottom() > at(k + 1).top(); }
    bool bodyGapDown(int k) const { return at(k).top() < at(k + 1).bottom(); }
    // Gaps between the high-low ranges.
    bool gapUp(int k) const { return at(k).l > at(k + 1).h; }
    bool gapDown(int k) const { return at(k).h < at(k + 1).l; }
    // The close of candle k lies above (below) the close of candle j by more
    // than the share of j's body: into a black (white) body from below (above).
    bool closesAbove(int k, int j, const Share& share) const {
        return againstShare(at(k).c, at(j).c, 1, at(j).body(), share) > 0;
    }
    bool closesBelow(int k, int j, const Share& share) const {
        return againstShare(at(k).c, at(j).c, -1, at(j).body(), share) < 0;
    }

private:
    const Ring<Bar>& r_;
    const Share& pen_;
};

inline constexpr Share kHalf{0.5, true, 1, 2};

// One pattern from its definition D: D::kName, D::kLabel, D::kCandles (how
// many candles detect() reads), D::kLookback, D::kPenetration (the default,
// or a negative number for none), D::kHelp and static double detect(const Ctx&)
// answering the output in hundreds: +-1 a signal, +-0.8 its weaker form, +-2 a
// confirmation. The value of a bar depends only
// on the bars of its look-back window, so stream and batch are one loop.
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
    Pattern(const double* p, int64_t) : ring_(D::kLookback + 2), pen_(Share::of(D::kPenetration < 0 ? 0.0 : p[0])) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        Bar b;
        b.candle = Candle{in.at(BQ_TA_IN_OPEN), in.at(BQ_TA_IN_HIGH), in.at(BQ_TA_IN_LOW), in.at(BQ_TA_IN_CLOSE)};
        if constexpr (kAverages) {
            const Bar* last = ring_.count() > 0 ? &ring_.back(0) : nullptr;
            for (int m = 0; m < 3; ++m)
                b.total[m] = (last ? last->total[m] : 0) + measureOf(static_cast<Measure>(m), b.candle);
        }
        ring_.push(b);
        if (ring_.count() <= D::kLookback) return out.set(0, std::numeric_limits<double>::quiet_NaN());
        out.set(0, 100.0 * D::detect(Ctx(ring_, pen_)));  // 100 * 0.8 rounds to 80 exactly
    }
private:
    // Only a pattern judged by an average reaches back beyond its candles.
    static constexpr bool kAverages = D::kLookback > D::kCandles - 1;
    Ring<Bar> ring_;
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
        static double detect(const Ctx& x);                                     \
    };                                                                          \
    inline double CLASS::detect(const Ctx& x)

// Engulfing: the body of the second candle engulfs the body of the first, of
// the other colour: +-100, or +-80 when one edge is level.
BQ_TA_PATTERN(Engulfing, "CDLENGULFING", "Engulfing Pattern", 2, lookbackFor(2, {}), -1,
              "A candle whose real body engulfs the real body of the candle before, of the other colour: +100 "
              "bullish (white engulfs black), -100 bearish; +80 or -80 when one edge of the two bodies is "
              "level. Colour follows the classic rule, so a first candle that closes at its open counts as "
              "white: a black candle can engulf it (bearish), a white one cannot. The look-back is the one bar "
              "the pattern spans (other programs may give 2).") {
    const Candle &a = x.at(1), &b = x.at(0);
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
