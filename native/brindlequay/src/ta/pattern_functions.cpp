// Candlestick patterns: +100 bullish, -100 bearish, 0 none (patterns without a
// direction answer +100). Sizes are judged against the average body and range
// of the ten candles before the pattern, by exact integer comparisons.
#include "ta/common.h"
#include "ta/spec_of.h"

#include <algorithm>

namespace bq::ta {

namespace {

constexpr const char* kPatterns = "Pattern Recognition";
constexpr int kAveragePeriod = 10;

struct Candle {
    i128 o = 0, h = 0, l = 0, c = 0;
    i128 body() const { return c > o ? c - o : o - c; }
    i128 range() const { return h - l; }
    i128 top() const { return std::max(o, c); }
    i128 bottom() const { return std::min(o, c); }
    i128 upper() const { return h - top(); }
    i128 lower() const { return bottom() - l; }
    bool white() const { return c > o; }
    bool black() const { return c < o; }
    int color() const { return c >= o ? 1 : -1; }
};

// The candles of a pattern (0 = the current one, older ones higher) and the
// reference sums of the ten candles before its first candle.
class Ctx {
public:
    Ctx(const Ring<Candle>& r, int length, double penetration) : r_(r), pen_(penetration) {
        for (int k = length; k < length + kAveragePeriod; ++k) {
            body_ += r.back(k).body();
            range_ += r.back(k).range();
        }
    }
    const Candle& at(int k) const { return r_.back(k); }
    // x against factor * average, with factor num / den: x den N <op> num sum.
    bool longBody(int k) const { return at(k).body() * kAveragePeriod > body_; }
    bool veryLongBody(int k) const { return at(k).body() * kAveragePeriod > body_ * 3; }
    bool shortBody(int k) const { return at(k).body() * kAveragePeriod < body_; }
    bool doji(int k) const { return at(k).body() * kAveragePeriod * 10 <= range_; }
    bool shadowLong(i128 s) const { return s * kAveragePeriod > body_; }
    bool shadowVeryLong(i128 s) const { return s * kAveragePeriod > body_ * 2; }
    bool shadowShort(i128 s) const { return s * kAveragePeriod < body_; }
    bool shadowVeryShort(i128 s) const { return s * kAveragePeriod * 10 < range_; }
    bool near(i128 a, i128 b) const { return absI128(a - b) * kAveragePeriod * 5 <= range_; }
    bool equal(i128 a, i128 b) const { return absI128(a - b) * kAveragePeriod * 20 <= range_; }
    bool far(i128 a, i128 b) const { return absI128(a - b) * kAveragePeriod * 5 > range_ * 3; }
    // The body of candle k gaps up (down) from the body of candle k + 1.
    bool bodyGapUp(int k) const { return at(k).bottom() > at(k + 1).top(); }
    bool bodyGapDown(int k) const { return at(k).top() < at(k + 1).bottom(); }
    bool gapUp(int k) const { return at(k).l > at(k + 1).h; }
    bool gapDown(int k) const { return at(k).h < at(k + 1).l; }
    // Candle k closes more than the penetration share into the body of candle j.
    bool closesAbove(int k, int j, double share) const {
        const Candle& b = at(j);
        return ddOf(at(k).c) > ddOf(b.bottom()) + ddOf(b.body()) * share;
    }
    bool closesBelow(int k, int j, double share) const {
        const Candle& b = at(j);
        return ddOf(at(k).c) < ddOf(b.top()) - ddOf(b.body()) * share;
    }
    double pen() const { return pen_; }
private:
    const Ring<Candle>& r_;
    double pen_;
    i128 body_ = 0, range_ = 0;
};

// One pattern from its definition D: D::kName, D::kLabel, D::kLength,
// D::kPenetration (the default, or a negative number for none) and
// static int detect(const Ctx&).
template <class D> struct Pattern {
    BQ_TA_DESCRIBE(D::kName, kPatterns, D::kLabel, kOHLC, BQ_TA_INTEGER)
    static constexpr std::array<ParamSpec, D::kPenetration < 0 ? 0 : 1> kParams = [] {
        if constexpr (D::kPenetration < 0) return std::array<ParamSpec, 0>{};
        else return std::array<ParamSpec, 1>{{realParam("penetration", D::kPenetration, 0.0, 3.0e37)}};
    }();
    BQ_TA_OUTPUTS("integer")
    static int lookback(const double*) { return kAveragePeriod + D::kLength - 1; }
    Pattern(const double* p, int64_t) : ring_(kAveragePeriod + D::kLength), pen_(D::kPenetration < 0 ? 0.0 : p[0]) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        ring_.push(Candle{in.at(BQ_TA_IN_OPEN), in.at(BQ_TA_IN_HIGH), in.at(BQ_TA_IN_LOW), in.at(BQ_TA_IN_CLOSE)});
        if (!ring_.full()) return out.set(0, kNaN);
        out.set(0, 100.0 * D::detect(Ctx(ring_, D::kLength, pen_)));
    }
private:
    Ring<Candle> ring_;
    double pen_;
};

#define BQ_TA_PATTERN(CLASS, NAME, LABEL, LENGTH, PENETRATION)                 \
    struct CLASS {                                                             \
        static constexpr const char* kName = NAME;                             \
        static constexpr const char* kLabel = LABEL;                           \
        static constexpr int kLength = LENGTH;                                 \
        static constexpr double kPenetration = PENETRATION;                    \
        static int detect(const Ctx& x);                                       \
    };                                                                         \
    inline int CLASS::detect(const Ctx& x)

// ---- One candle -------------------------------------------------------------------

BQ_TA_PATTERN(Doji, "CDLDOJI", "Doji", 1, -1) { return x.doji(0) ? 1 : 0; }

BQ_TA_PATTERN(DragonflyDoji, "CDLDRAGONFLYDOJI", "Dragonfly Doji", 1, -1) {
    const Candle& a = x.at(0);
    return x.doji(0) && x.shadowVeryShort(a.upper()) && x.shadowLong(a.lower()) ? 1 : 0;
}

BQ_TA_PATTERN(GravestoneDoji, "CDLGRAVESTONEDOJI", "Gravestone Doji", 1, -1) {
    const Candle& a = x.at(0);
    return x.doji(0) && x.shadowVeryShort(a.lower()) && x.shadowLong(a.upper()) ? 1 : 0;
}

BQ_TA_PATTERN(LongLeggedDoji, "CDLLONGLEGGEDDOJI", "Long Legged Doji", 1, -1) {
    const Candle& a = x.at(0);
    return x.doji(0) && x.shadowLong(a.lower()) && x.shadowLong(a.upper()) ? 1 : 0;
}

BQ_TA_PATTERN(Takuri, "CDLTAKURI", "Takuri (Dragonfly Doji with very long lower shadow)", 1, -1) {
    const Candle& a = x.at(0);
    return x.doji(0) && x.shadowVeryShort(a.upper()) && x.shadowVeryLong(a.lower()) ? 1 : 0;
}

BQ_TA_PATTERN(Rickshaw, "CDLRICKSHAWMAN", "Rickshaw Man", 1, -1) {
    const Candle& a = x.at(0);
    const i128 mid2 = a.h + a.l;  // twice the midpoint
    return x.doji(0) && x.shadowLong(a.lower()) && x.shadowLong(a.upper()) &&
                   x.near(a.bottom() * 2, mid2) && x.near(a.top() * 2, mid2)
               ? 1
               : 0;
}

BQ_TA_PATTERN(Marubozu, "CDLMARUBOZU", "Marubozu", 1, -1) {
    const Candle& a = x.at(0);
    return x.longBody(0) && x.shadowVeryShort(a.upper()) && x.shadowVeryShort(a.lower()) ? a.color() : 0;
}

BQ_TA_PATTERN(ClosingMarubozu, "CDLCLOSINGMARUBOZU", "Closing Marubozu", 1, -1) {
    const Candle& a = x.at(0);
    if (!x.longBody(0)) return 0;
    if (a.white() && x.shadowVeryShort(a.upper())) return 1;
    if (a.black() && x.shadowVeryShort(a.lower())) return -1;
    return 0;
}

BQ_TA_PATTERN(BeltHold, "CDLBELTHOLD", "Belt-hold", 1, -1) {
    const Candle& a = x.at(0);
    if (!x.longBody(0)) return 0;
    if (a.white() && x.shadowVeryShort(a.lower())) return 1;
    if (a.black() && x.shadowVeryShort(a.upper())) return -1;
    return 0;
}

BQ_TA_PATTERN(SpinningTop, "CDLSPINNINGTOP", "Spinning Top", 1, -1) {
    const Candle& a = x.at(0);
    return x.shortBody(0) && a.upper() > a.body() && a.lower() > a.body() ? a.color() : 0;
}

BQ_TA_PATTERN(HighWave, "CDLHIGHWAVE", "High-Wave Candle", 1, -1) {
    const Candle& a = x.at(0);
    return x.shortBody(0) && x.shadowVeryLong(a.upper()) && x.shadowVeryLong(a.lower()) ? a.color() : 0;
}

BQ_TA_PATTERN(LongLine, "CDLLONGLINE", "Long Line Candle", 1, -1) {
    const Candle& a = x.at(0);
    return x.longBody(0) && x.shadowShort(a.upper()) && x.shadowShort(a.lower()) ? a.color() : 0;
}

BQ_TA_PATTERN(ShortLine, "CDLSHORTLINE", "Short Line Candle", 1, -1) {
    const Candle& a = x.at(0);
    return x.shortBody(0) && x.shadowShort(a.upper()) && x.shadowShort(a.lower()) ? a.color() : 0;
}

// ---- Two candles (at(1) first, at(0) second) -----------------------------------------

// A small body with a long lower shadow at least twice the body and almost no
// upper shadow, low in (hammer) or above (hanging man) the prior candle.
inline bool hammerShape(const Ctx& x) {
    const Candle& a = x.at(0);
    return x.shortBody(0) && x.shadowLong(a.lower()) && a.lower() >= a.body() * 2 && x.shadowVeryShort(a.upper());
}
inline bool starShape(const Ctx& x) {
    const Candle& a = x.at(0);
    return x.shortBody(0) && x.shadowLong(a.upper()) && a.upper() >= a.body() * 2 && x.shadowVeryShort(a.lower());
}

BQ_TA_PATTERN(Hammer, "CDLHAMMER", "Hammer", 2, -1) {
    const Candle& p = x.at(1);
    return hammerShape(x) && x.at(0).bottom() * 2 <= p.h + p.l ? 1 : 0;
}

BQ_TA_PATTERN(HangingMan, "CDLHANGINGMAN", "Hanging Man", 2, -1) {
    return hammerShape(x) && x.at(0).bottom() >= x.at(1).top() ? -1 : 0;
}

BQ_TA_PATTERN(InvertedHammer, "CDLINVERTEDHAMMER", "Inverted Hammer", 2, -1) {
    return starShape(x) && x.at(1).black() && x.bodyGapDown(0) ? 1 : 0;
}

BQ_TA_PATTERN(ShootingStar, "CDLSHOOTINGSTAR", "Shooting Star", 2, -1) {
    return starShape(x) && x.bodyGapUp(0) ? -1 : 0;
}

inline bool insideBody(const Candle& inner, const Candle& outer) {
    return inner.top() <= outer.top() && inner.bottom() >= outer.bottom();
}

BQ_TA_PATTERN(Harami, "CDLHARAMI", "Harami Pattern", 2, -1) {
    return x.longBody(1) && x.shortBody(0) && insideBody(x.at(0), x.at(1)) ? -x.at(1).color() : 0;
}

BQ_TA_PATTERN(HaramiCross, "CDLHARAMICROSS", "Harami Cross Pattern", 2, -1) {
    return x.longBody(1) && x.doji(0) && insideBody(x.at(0), x.at(1)) ? -x.at(1).color() : 0;
}

BQ_TA_PATTERN(Piercing, "CDLPIERCING", "Piercing Pattern", 2, -1) {
    const Candle &a = x.at(1), &b = x.at(0);
    return a.black() && x.longBody(1) && b.white() && x.longBody(0) && b.o < a.l && b.c < a.o &&
                   x.closesAbove(0, 1, 0.5)
               ? 1
               : 0;
}

BQ_TA_PATTERN(DarkCloud, "CDLDARKCLOUDCOVER", "Dark Cloud Cover", 2, 0.5) {
    const Candle &a = x.at(1), &b = x.at(0);
    return a.white() && x.longBody(1) && b.black() && b.o > a.h && b.c > a.o && x.closesBelow(0, 1, x.pen()) ? -1 : 0;
}

BQ_TA_PATTERN(DojiStar, "CDLDOJISTAR", "Doji Star", 2, -1) {
    const Candle& a = x.at(1);
    if (!x.longBody(1) || !x.doji(0)) return 0;
    if (a.white() && x.bodyGapUp(0)) return -1;
    if (a.black() && x.bodyGapDown(0)) return 1;
    return 0;
}

inline bool marubozu(const Ctx& x, int k) {
    return x.longBody(k) && x.shadowVeryShort(x.at(k).upper()) && x.shadowVeryShort(x.at(k).lower());
}

BQ_TA_PATTERN(Kicking, "CDLKICKING", "Kicking", 2, -1) {
    const Candle &a = x.at(1), &b = x.at(0);
    if (!marubozu(x, 0) || !marubozu(x, 1) || a.color() == b.color()) return 0;
    if (a.black() && x.gapUp(0)) return 1;
    if (a.white() && x.gapDown(0)) return -1;
    return 0;
}

BQ_TA_PATTERN(KickingByLength, "CDLKICKINGBYLENGTH", "Kicking - bull/bear determined by the longer marubozu", 2, -1) {
    const Candle &a = x.at(1), &b = x.at(0);
    if (!marubozu(x, 0) || !marubozu(x, 1) || a.color() == b.color()) return 0;
    if (!((a.black() && x.gapUp(0)) || (a.white() && x.gapDown(0)))) return 0;
    return b.body() >= a.body() ? b.color() : a.color();
}

BQ_TA_PATTERN(HomingPigeon, "CDLHOMINGPIGEON", "Homing Pigeon", 2, -1) {
    const Candle &a = x.at(1), &b = x.at(0);
    return a.black() && b.black() && x.longBody(1) && x.shortBody(0) && b.o < a.o && b.c > a.c ? 1 : 0;
}

BQ_TA_PATTERN(MatchingLow, "CDLMATCHINGLOW", "Matching Low", 2, -1) {
    const Candle &a = x.at(1), &b = x.at(0);
    return a.black() && b.black() && x.equal(a.c, b.c) ? 1 : 0;
}

// A long black candle, then a white one opening below its low and closing at
// (on-neck), just into (in-neck) or into but below the middle of (thrusting) it.
BQ_TA_PATTERN(OnNeck, "CDLONNECK", "On-Neck Pattern", 2, -1) {
    const Candle &a = x.at(1), &b = x.at(0);
    return a.black() && x.longBody(1) && b.white() && b.o < a.l && x.equal(b.c, a.l) ? -1 : 0;
}

BQ_TA_PATTERN(InNeck, "CDLINNECK", "In-Neck Pattern", 2, -1) {
    const Candle &a = x.at(1), &b = x.at(0);
    return a.black() && x.longBody(1) && b.white() && b.o < a.l && b.c > a.c && x.equal(b.c, a.c) ? -1 : 0;
}

BQ_TA_PATTERN(Thrusting, "CDLTHRUSTING", "Thrusting Pattern", 2, -1) {
    const Candle &a = x.at(1), &b = x.at(0);
    return a.black() && x.longBody(1) && b.white() && b.o < a.l && b.c > a.c && !x.equal(b.c, a.c) &&
                   !x.closesAbove(0, 1, 0.5)
               ? -1
               : 0;
}

BQ_TA_PATTERN(Counterattack, "CDLCOUNTERATTACK", "Counterattack", 2, -1) {
    const Candle &a = x.at(1), &b = x.at(0);
    return a.color() != b.color() && x.longBody(1) && x.longBody(0) && x.equal(a.c, b.c) ? b.color() : 0;
}

BQ_TA_PATTERN(SeparatingLines, "CDLSEPARATINGLINES", "Separating Lines", 2, -1) {
    const Candle &a = x.at(1), &b = x.at(0);
    if (a.color() == b.color() || !x.longBody(0) || !x.equal(a.o, b.o)) return 0;
    if (b.white() && x.shadowVeryShort(b.lower())) return 1;
    if (b.black() && x.shadowVeryShort(b.upper())) return -1;
    return 0;
}

// ---- Three candles (at(2) first) --------------------------------------------------------

// Star: a long candle, a small body gapping away, a third of the other colour
// closing well into the first body.
inline int star(const Ctx& x, bool dojiMiddle) {
    const Candle &a = x.at(2), &c = x.at(0);
    if (!x.longBody(2) || !(dojiMiddle ? x.doji(1) : x.shortBody(1))) return 0;
    if (a.black() && x.bodyGapDown(1) && c.white() && x.closesAbove(0, 2, x.pen())) return 1;
    if (a.white() && x.bodyGapUp(1) && c.black() && x.closesBelow(0, 2, x.pen())) return -1;
    return 0;
}

BQ_TA_PATTERN(MorningStar, "CDLMORNINGSTAR", "Morning Star", 3, 0.3) { return star(x, false) > 0 ? 1 : 0; }
BQ_TA_PATTERN(EveningStar, "CDLEVENINGSTAR", "Evening Star", 3, 0.3) { return star(x, false) < 0 ? -1 : 0; }
BQ_TA_PATTERN(MorningDojiStar, "CDLMORNINGDOJISTAR", "Morning Doji Star", 3, 0.3) { return star(x, true) > 0 ? 1 : 0; }
BQ_TA_PATTERN(EveningDojiStar, "CDLEVENINGDOJISTAR", "Evening Doji Star", 3, 0.3) {
    return star(x, true) < 0 ? -1 : 0;
}

BQ_TA_PATTERN(AbandonedBaby, "CDLABANDONEDBABY", "Abandoned Baby", 3, 0.3) {
    const Candle &a = x.at(2), &c = x.at(0);
    if (!x.longBody(2) || !x.doji(1)) return 0;
    if (a.black() && x.gapDown(1) && c.white() && x.gapUp(0) && x.closesAbove(0, 2, x.pen())) return 1;
    if (a.white() && x.gapUp(1) && c.black() && x.gapDown(0) && x.closesBelow(0, 2, x.pen())) return -1;
    return 0;
}

BQ_TA_PATTERN(ThreeWhiteSoldiers, "CDL3WHITESOLDIERS", "Three Advancing White Soldiers", 3, -1) {
    for (int k = 0; k < 3; ++k)
        if (!x.at(k).white() || !x.shadowVeryShort(x.at(k).upper())) return 0;
    for (int k = 0; k < 2; ++k) {
        const Candle &now = x.at(k), &before = x.at(k + 1);
        if (!(now.c > before.c && now.o > before.o && now.o <= before.c)) return 0;
    }
    return 1;
}

BQ_TA_PATTERN(ThreeBlackCrows, "CDL3BLACKCROWS", "Three Black Crows", 3, -1) {
    for (int k = 0; k < 3; ++k)
        if (!x.at(k).black() || !x.shadowVeryShort(x.at(k).lower())) return 0;
    for (int k = 0; k < 2; ++k) {
        const Candle &now = x.at(k), &before = x.at(k + 1);
        if (!(now.c < before.c && now.o < before.o && now.o >= before.c)) return 0;
    }
    return -1;
}

BQ_TA_PATTERN(IdenticalThreeCrows, "CDLIDENTICAL3CROWS", "Identical Three Crows", 3, -1) {
    for (int k = 0; k < 3; ++k)
        if (!x.at(k).black() || !x.shadowVeryShort(x.at(k).lower())) return 0;
    return x.at(0).c < x.at(1).c && x.at(1).c < x.at(2).c && x.equal(x.at(0).o, x.at(1).c) &&
                   x.equal(x.at(1).o, x.at(2).c)
               ? -1
               : 0;
}

BQ_TA_PATTERN(ThreeInside, "CDL3INSIDE", "Three Inside Up/Down", 3, -1) {
    const Candle &a = x.at(2), &c = x.at(0);
    if (!x.longBody(2) || !x.shortBody(1) || !insideBody(x.at(1), a)) return 0;
    if (a.black() && c.white() && c.c > a.o) return 1;
    if (a.white() && c.black() && c.c < a.o) return -1;
    return 0;
}

BQ_TA_PATTERN(ThreeOutside, "CDL3OUTSIDE", "Three Outside Up/Down", 3, -1) {
    const Candle &a = x.at(2), &b = x.at(1), &c = x.at(0);
    if (a.black() && b.white() && b.c > a.o && b.o < a.c && c.c > b.c) return 1;
    if (a.white() && b.black() && b.o > a.c && b.c < a.o && c.c < b.c) return -1;
    return 0;
}

BQ_TA_PATTERN(TwoCrows, "CDL2CROWS", "Two Crows", 3, -1) {
    const Candle &a = x.at(2), &b = x.at(1), &c = x.at(0);
    return a.white() && x.longBody(2) && b.black() && x.bodyGapUp(1) && c.black() && c.o < b.o && c.o > b.c &&
                   c.c > a.o && c.c < a.c
               ? -1
               : 0;
}

BQ_TA_PATTERN(UpsideGapTwoCrows, "CDLUPSIDEGAP2CROWS", "Upside Gap Two Crows", 3, -1) {
    const Candle &a = x.at(2), &b = x.at(1), &c = x.at(0);
    return a.white() && x.longBody(2) && b.black() && x.shortBody(1) && x.bodyGapUp(1) && c.black() && c.o > b.o &&
                   c.c < b.c && c.c > a.c
               ? -1
               : 0;
}

BQ_TA_PATTERN(StickSandwich, "CDLSTICKSANDWICH", "Stick Sandwich", 3, -1) {
    const Candle &a = x.at(2), &b = x.at(1), &c = x.at(0);
    return a.black() && b.white() && b.l > a.c && c.black() && x.equal(c.c, a.c) ? 1 : 0;
}

BQ_TA_PATTERN(TriStar, "CDLTRISTAR", "Tristar Pattern", 3, -1) {
    if (!x.doji(0) || !x.doji(1) || !x.doji(2)) return 0;
    if (x.bodyGapUp(1) && x.at(0).top() < x.at(1).bottom()) return -1;
    if (x.bodyGapDown(1) && x.at(0).bottom() > x.at(1).top()) return 1;
    return 0;
}

BQ_TA_PATTERN(TasukiGap, "CDLTASUKIGAP", "Tasuki Gap", 3, -1) {
    const Candle &a = x.at(2), &b = x.at(1), &c = x.at(0);
    if (x.bodyGapUp(1) && a.white() && b.white() && c.black() && c.o < b.c && c.o > b.o && c.c < b.o &&
        c.c > a.top() && x.near(b.body(), c.body()))
        return 1;
    if (x.bodyGapDown(1) && a.black() && b.black() && c.white() && c.o > b.c && c.o < b.o && c.c > b.o &&
        c.c < a.bottom() && x.near(b.body(), c.body()))
        return -1;
    return 0;
}

BQ_TA_PATTERN(GapSideBySideWhite, "CDLGAPSIDESIDEWHITE", "Up/Down-gap side-by-side white lines", 3, -1) {
    const Candle &b = x.at(1), &c = x.at(0);
    if (!b.white() || !c.white() || !x.near(b.body(), c.body()) || !x.equal(b.o, c.o)) return 0;
    if (x.bodyGapUp(1) && c.bottom() > x.at(2).top()) return 1;
    if (x.bodyGapDown(1) && c.top() < x.at(2).bottom()) return -1;
    return 0;
}

BQ_TA_PATTERN(XSideGapThreeMethods, "CDLXSIDEGAP3METHODS", "Upside/Downside Gap Three Methods", 3, -1) {
    const Candle &a = x.at(2), &b = x.at(1), &c = x.at(0);
    if (a.color() != b.color() || c.color() == b.color()) return 0;
    if (a.white() && x.bodyGapUp(1) && c.o < b.c && c.o > b.o && c.c < a.c && c.c > a.o) return 1;
    if (a.black() && x.bodyGapDown(1) && c.o > b.c && c.o < b.o && c.c > a.c && c.c < a.o) return -1;
    return 0;
}

// ---- Four and five candles ---------------------------------------------------------------

BQ_TA_PATTERN(ThreeLineStrike, "CDL3LINESTRIKE", "Three-Line Strike ", 4, -1) {
    const int color = x.at(3).color();
    for (int k = 1; k < 4; ++k)
        if (x.at(k).color() != color || x.at(k).body() == 0) return 0;
    const Candle& d = x.at(0);
    if (d.color() == color) return 0;
    if (color > 0 && x.at(2).c > x.at(3).c && x.at(1).c > x.at(2).c && d.o > x.at(1).c && d.c < x.at(3).o) return 1;
    if (color < 0 && x.at(2).c < x.at(3).c && x.at(1).c < x.at(2).c && d.o < x.at(1).c && d.c > x.at(3).o) return -1;
    return 0;
}

BQ_TA_PATTERN(RiseFallThreeMethods, "CDLRISEFALL3METHODS", "Rising/Falling Three Methods", 5, -1) {
    const Candle &a = x.at(4), &e = x.at(0);
    if (!x.longBody(4) || !x.longBody(0) || a.color() != e.color()) return 0;
    for (int k = 1; k <= 3; ++k) {
        const Candle& m = x.at(k);
        if (!x.shortBody(k) || m.top() > a.h || m.bottom() < a.l) return 0;
    }
    if (a.white() && x.at(3).black() && x.at(1).c < x.at(3).c && e.c > a.c) return 1;
    if (a.black() && x.at(3).white() && x.at(1).c > x.at(3).c && e.c < a.c) return -1;
    return 0;
}


BQ_TA_PATTERN(AdvanceBlock, "CDLADVANCEBLOCK", "Advance Block", 3, -1) {
    const Candle &a = x.at(2), &b = x.at(1), &c = x.at(0);
    if (!a.white() || !b.white() || !c.white() || !x.longBody(2)) return 0;
    if (!(b.c > a.c && c.c > b.c && b.o > a.o && b.o <= a.c && c.o > b.o && c.o <= b.c)) return 0;
    const bool weakening = (c.body() < b.body() && b.body() < a.body()) || x.shadowLong(c.upper()) ||
                           x.shadowLong(b.upper());
    return weakening ? -1 : 0;
}

BQ_TA_PATTERN(StalledPattern, "CDLSTALLEDPATTERN", "Stalled Pattern", 3, -1) {
    const Candle &a = x.at(2), &b = x.at(1), &c = x.at(0);
    return a.white() && b.white() && c.white() && x.longBody(2) && x.longBody(1) && x.shortBody(0) && b.c > a.c &&
                   c.c > b.c && b.o > a.o && b.o <= a.c && x.shadowVeryShort(b.upper()) && x.near(c.o, b.c)
               ? -1
               : 0;
}

BQ_TA_PATTERN(Unique3River, "CDLUNIQUE3RIVER", "Unique 3 River", 3, -1) {
    const Candle &a = x.at(2), &b = x.at(1), &c = x.at(0);
    return a.black() && x.longBody(2) && b.black() && insideBody(b, a) && b.l < a.l && c.white() && x.shortBody(0) &&
                   c.c < b.c && c.o > b.l
               ? 1
               : 0;
}

BQ_TA_PATTERN(ThreeStarsInSouth, "CDL3STARSINSOUTH", "Three Stars In The South", 3, -1) {
    const Candle &a = x.at(2), &b = x.at(1), &c = x.at(0);
    return a.black() && b.black() && c.black() && x.longBody(2) && x.shadowLong(a.lower()) && b.body() < a.body() &&
                   b.o <= a.h && b.o >= a.l && b.l > a.l && x.shortBody(0) && x.shadowVeryShort(c.upper()) &&
                   x.shadowVeryShort(c.lower()) && c.h <= b.h && c.l >= b.l
               ? 1
               : 0;
}

// Hikkake: an inside bar, then a false break of its range the other way.
BQ_TA_PATTERN(Hikkake, "CDLHIKKAKE", "Hikkake Pattern", 3, -1) {
    const Candle &a = x.at(2), &b = x.at(1), &c = x.at(0);
    if (!(b.h < a.h && b.l > a.l)) return 0;
    if (c.h < b.h && c.l < b.l) return 1;
    if (c.h > b.h && c.l > b.l) return -1;
    return 0;
}

BQ_TA_PATTERN(HikkakeMod, "CDLHIKKAKEMOD", "Modified Hikkake Pattern", 4, -1) {
    const Candle &a = x.at(3), &b = x.at(2), &c = x.at(1), &d = x.at(0);
    if (!(b.h < a.h && b.l > a.l && c.h < b.h && c.l > b.l)) return 0;
    if (x.near(c.c, c.l) && d.h < c.h && d.l < c.l) return 1;
    if (x.near(c.c, c.h) && d.h > c.h && d.l > c.l) return -1;
    return 0;
}

BQ_TA_PATTERN(ConcealBabySwallow, "CDLCONCEALBABYSWALL", "Concealing Baby Swallow", 4, -1) {
    const Candle &a = x.at(3), &b = x.at(2), &c = x.at(1), &d = x.at(0);
    return a.black() && b.black() && c.black() && d.black() && marubozu(x, 3) && marubozu(x, 2) && x.bodyGapDown(1) &&
                   c.h > b.c && d.o > c.h && d.c < c.l
               ? 1
               : 0;
}

BQ_TA_PATTERN(Breakaway, "CDLBREAKAWAY", "Breakaway", 5, -1) {
    const Candle &a = x.at(4), &b = x.at(3), &c = x.at(2), &d = x.at(1), &e = x.at(0);
    if (!x.longBody(4) || a.color() != b.color() || a.color() != d.color() || e.color() == a.color()) return 0;
    if (a.black() && x.bodyGapDown(3) && c.h < b.h && c.l < b.l && d.h < c.h && d.l < c.l && e.c > b.top() &&
        e.c < a.bottom())
        return 1;
    if (a.white() && x.bodyGapUp(3) && c.h > b.h && c.l > b.l && d.h > c.h && d.l > c.l && e.c < b.bottom() &&
        e.c > a.top())
        return -1;
    return 0;
}

BQ_TA_PATTERN(LadderBottom, "CDLLADDERBOTTOM", "Ladder Bottom", 5, -1) {
    const Candle &d = x.at(1), &e = x.at(0);
    for (int k = 2; k <= 4; ++k)
        if (!x.at(k).black()) return 0;
    for (int k = 2; k <= 3; ++k)  // three black candles, each opening and closing lower
        if (!(x.at(k + 1).o > x.at(k).o && x.at(k + 1).c > x.at(k).c)) return 0;
    return d.black() && x.shadowLong(d.upper()) && e.white() && e.o > d.o && e.c > d.h ? 1 : 0;
}

BQ_TA_PATTERN(MatHold, "CDLMATHOLD", "Mat Hold", 5, 0.5) {
    const Candle &a = x.at(4), &e = x.at(0);
    if (!a.white() || !x.longBody(4) || !x.at(3).black() || !x.bodyGapUp(3) || !e.white()) return 0;
    i128 hi = 0;
    for (int k = 1; k <= 3; ++k) {
        if (!x.shortBody(k)) return 0;
        if (ddOf(x.at(k).bottom()) <= ddOf(a.c) - ddOf(a.body()) * x.pen()) return 0;
        hi = std::max(hi, x.at(k).h);
    }
    return x.at(1).c < x.at(3).c && e.o > x.at(1).c && e.c > hi ? 1 : 0;
}

}  // namespace

BQ_TA_FUNCTION_LIST(
    patternFunctions, specOf<Pattern<Doji>>(), specOf<Pattern<DragonflyDoji>>(), specOf<Pattern<GravestoneDoji>>(),
    specOf<Pattern<LongLeggedDoji>>(), specOf<Pattern<Takuri>>(), specOf<Pattern<Rickshaw>>(),
    specOf<Pattern<Marubozu>>(), specOf<Pattern<ClosingMarubozu>>(), specOf<Pattern<BeltHold>>(),
    specOf<Pattern<SpinningTop>>(), specOf<Pattern<HighWave>>(), specOf<Pattern<LongLine>>(),
    specOf<Pattern<ShortLine>>(), specOf<Pattern<Hammer>>(), specOf<Pattern<HangingMan>>(),
    specOf<Pattern<InvertedHammer>>(), specOf<Pattern<ShootingStar>>(), specOf<Pattern<Harami>>(),
    specOf<Pattern<HaramiCross>>(), specOf<Pattern<Piercing>>(), specOf<Pattern<DarkCloud>>(),
    specOf<Pattern<DojiStar>>(), specOf<Pattern<Kicking>>(), specOf<Pattern<KickingByLength>>(),
    specOf<Pattern<HomingPigeon>>(), specOf<Pattern<MatchingLow>>(), specOf<Pattern<OnNeck>>(),
    specOf<Pattern<InNeck>>(), specOf<Pattern<Thrusting>>(), specOf<Pattern<Counterattack>>(),
    specOf<Pattern<SeparatingLines>>(), specOf<Pattern<MorningStar>>(), specOf<Pattern<EveningStar>>(),
    specOf<Pattern<MorningDojiStar>>(), specOf<Pattern<EveningDojiStar>>(), specOf<Pattern<AbandonedBaby>>(),
    specOf<Pattern<ThreeWhiteSoldiers>>(), specOf<Pattern<ThreeBlackCrows>>(), specOf<Pattern<IdenticalThreeCrows>>(),
    specOf<Pattern<ThreeInside>>(), specOf<Pattern<ThreeOutside>>(), specOf<Pattern<TwoCrows>>(),
    specOf<Pattern<UpsideGapTwoCrows>>(), specOf<Pattern<StickSandwich>>(), specOf<Pattern<TriStar>>(),
    specOf<Pattern<TasukiGap>>(), specOf<Pattern<GapSideBySideWhite>>(), specOf<Pattern<XSideGapThreeMethods>>(),
    specOf<Pattern<ThreeLineStrike>>(), specOf<Pattern<RiseFallThreeMethods>>(), specOf<Pattern<AdvanceBlock>>(),
    specOf<Pattern<StalledPattern>>(), specOf<Pattern<Unique3River>>(), specOf<Pattern<ThreeStarsInSouth>>(),
    specOf<Pattern<Hikkake>>(), specOf<Pattern<HikkakeMod>>(), specOf<Pattern<ConcealBabySwallow>>(),
    specOf<Pattern<Breakaway>>(), specOf<Pattern<LadderBottom>>(), specOf<Pattern<MatHold>>())

}  // namespace bq::ta
