// Candlestick patterns of three to five candles (and the hikkake patterns),
// by their classic definitions, sized by the candle settings of patterns.h
// (see pattern_functions.cpp).
#include "ta/patterns.h"

namespace bq::ta {

namespace {

using namespace candles;

// ---- Three candles (at(2) first) --------------------------------------------------------

// Star: a long candle, a small body (a doji) gapping away, a third of the
// other colour that is not short and closes well into the first body.
template <class X> BQ_TA_CANDLE_INLINE int star(const X& x, bool dojiMiddle) {
    // Offsets count back from the latest candle, so at(2) is the first of the three and at(0) the
    // one that completes them. The first test rejects on size before any colour or gap is looked
    // at: at(2) long, at(1) a doji or at most short as the caller asks, at(0) longer than short.
    const auto &a = x.at(2), &c = x.at(0);
    if (!x.longBody(2) || !(dojiMiddle ? x.doji(1) : x.atMostShort(1)) || !x.longerThanShort(0)) return 0;
    // The third close is measured against the body of candle 2. With a black first body from 110
    // down to 100 and a share of 0.3, the white candle has to close above 103. The middle candle's
    // colour plays no part, only its body's gap from the first.
    if (a.black() && x.bodyGapDown(1) && c.white() && x.closesAbove(0, 2, x.pen())) return 1;
    // Mirror of the case above: for a white first body from 100 up to 110 and a share of 0.3, the
    // black candle has to close below 107.
    if (a.white() && x.bodyGapUp(1) && c.black() && x.closesBelow(0, 2, x.pen())) return -1;
    return 0;
}

BQ_TA_PATTERN(MorningStar, "CDLMORNINGSTAR", "Morning Star", 3, lookbackFor(3, {kBodyLong, kBodyShort}), 0.3,
              "A long black candle, a body no longer than the average gapping down from it, then a white "
              "candle with a body longer than the average that closes into the first body by more than the "
              "penetration share. +100.") {
    // star() answers for both directions in one call, so each caller keeps just its own sign.
    // Without the comparison a falling star would show up under the rising pattern's name.
    return star(x, false) > 0 ? 1 : 0;
}
BQ_TA_PATTERN(EveningStar, "CDLEVENINGSTAR", "Evening Star", 3, lookbackFor(3, {kBodyLong, kBodyShort}), 0.3,
              "A long white candle, a body no longer than the average gapping up from it, then a black "
              "candle with a body longer than the average that closes into the first body by more than the "
              "penetration share. -100.") {
    return star(x, false) < 0 ? -1 : 0;
}
// Three size settings are listed because each candle uses a different one: kBodyLong for the
// first, kBodyDoji for the middle and kBodyShort for the third, which has to be longer than short.
// A setting read by the judgement has to be in this list for the look-back to cover its averaging.
BQ_TA_PATTERN(MorningDojiStar, "CDLMORNINGDOJISTAR", "Morning Doji Star", 3,
              lookbackFor(3, {kBodyLong, kBodyDoji, kBodyShort}), 0.3,
              "The morning star with a doji as its middle candle. +100.") {
    return star(x, true) > 0 ? 1 : 0;
}
BQ_TA_PATTERN(EveningDojiStar, "CDLEVENINGDOJISTAR", "Evening Doji Star", 3,
              lookbackFor(3, {kBodyLong, kBodyDoji, kBodyShort}), 0.3,
              "The evening star with a doji as its middle candle. -100.") {
    return star(x, true) < 0 ? -1 : 0;
}

BQ_TA_PATTERN(AbandonedBaby, "CDLABANDONEDBABY", "Abandoned Baby", 3,
              lookbackFor(3, {kBodyLong, kBodyDoji, kBodyShort}), 0.3,
              "A long candle, a doji beyond a gap between their ranges, then a candle of the other colour with "
              "a body longer than the average that gaps back the other way and closes into the first body by more than the "
              "penetration share. +100 after a black first candle, -100 after a white one.") {
    const auto &a = x.at(2), &c = x.at(0);
    if (!x.longBody(2) || !x.doji(1) || !x.longerThanShort(0)) return 0;
    // gapDown and gapUp compare whole ranges, shadows included, where star() is content with a gap
    // between bodies. gapDown(1) sets the doji apart from the first candle and gapUp(0) sets the
    // third apart from the doji, so the doji stands alone on both sides.
    if (a.black() && x.gapDown(1) && c.white() && x.gapUp(0) && x.closesAbove(0, 2, x.pen())) return 1;
    if (a.white() && x.gapUp(1) && c.black() && x.gapDown(0) && x.closesBelow(0, 2, x.pen())) return -1;
    return 0;
}

// Candle k opens within or near the body of the white candle k + 1: above its
// open and at most the near distance above its close.
template <class X> BQ_TA_CANDLE_INLINE bool opensWithinWhite(const X& x, int k) {
    // The two edges differ: the lower one is strict and has no tolerance, the upper one is widened
    // by the near distance of candle k + 1. For an earlier body from 100 to 110 and a near
    // distance of 1, opens above 100 and up to 111 pass. The colour of k + 1 is not checked here,
    // so callers have to make sure it is white, or open and close would be the wrong way round.
    return x.at(k).o > x.at(k + 1).o && x.within(kNear, k + 1, x.at(k).o - x.at(k + 1).c);
}

BQ_TA_PATTERN(ThreeWhiteSoldiers, "CDL3WHITESOLDIERS", "Three Advancing White Soldiers", 3,
              lookbackFor(3, {kShadowVeryShort, kNear, kFar, kBodyShort}), -1,
              "Three white candles with higher closes and very short upper shadows, each opening within or "
              "near the body before and not far shorter than it, the last with a body longer than the average. "
              "+100.") {
    // Colour is settled for all three candles first, because opensWithinWhite() in the next loop
    // relies on the earlier candle being white.
    for (int k = 0; k < 3; ++k)
        if (!x.at(k).white() || !x.veryShortShadow(k, x.at(k).upper())) return 0;
    for (int k = 0; k < 2; ++k) {
        const auto &now = x.at(k), &before = x.at(k + 1);
        if (!(now.c > before.c) || !opensWithinWhite(x, k)) return 0;
        // Limits how much a body may shrink from one candle to the next. With an earlier body of
        // 10 and a far distance of 4, the next has to be larger than 6. A growing body gives a
        // negative difference and passes.
        if (!x.below(kFar, k + 1, before.body() - now.body())) return 0;
    }
    return x.longerThanShort(0) ? 1 : 0;
}

BQ_TA_PATTERN(ThreeBlackCrows, "CDL3BLACKCROWS", "Three Black Crows", 4, lookbackFor(4, {kShadowVeryShort}), -1,
              "A white candle, then three black candles with lower closes and very short lower shadows, each "
              "opening within the body before, the first closing below the white candle's high. -100.") {
    if (!x.at(3).white()) return 0;
    // The white candle at(3) is left out of this loop: it sets the scene and its shadows are not
    // judged.
    for (int k = 0; k < 3; ++k)
        if (!x.at(k).black() || !x.veryShortShadow(k, x.at(k).lower())) return 0;
    for (int k = 0; k < 2; ++k) {
        const auto &now = x.at(k), &before = x.at(k + 1);
        // Both candles are black here, so the earlier body runs from its open down to its close
        // and the new open has to lie strictly between them. An open level with either edge fails.
        if (!(now.c < before.c && now.o < before.o && now.o > before.c)) return 0;
    }
    // The first crow is tied to the white candle by this one comparison alone; the loop above
    // stops at the pair at(1), at(2) and never looks at at(3).
    return x.at(3).h > x.at(2).c ? -1 : 0;
}

BQ_TA_PATTERN(IdenticalThreeCrows, "CDLIDENTICAL3CROWS", "Identical Three Crows", 3,
              lookbackFor(3, {kShadowVeryShort, kEqual}), -1,
              "Three black candles with lower closes and very short lower shadows, each opening at (equal to) "
              "the close before. -100.") {
    for (int k = 0; k < 3; ++k)
        if (!x.at(k).black() || !x.veryShortShadow(k, x.at(k).lower())) return 0;
    // The closes have to fall strictly, while the opens are matched with a tolerance. Each
    // equality is sized at the older candle of its pair, 2 and then 1, so the tolerance does not
    // depend on the candle being tested.
    return x.at(0).c < x.at(1).c && x.at(1).c < x.at(2).c && x.equal(2, x.at(1).o, x.at(2).c) &&
                   x.equal(1, x.at(0).o, x.at(1).c)
               ? -1
               : 0;
}

BQ_TA_PATTERN(ThreeInside, "CDL3INSIDE", "Three Inside Up/Down", 3, lookbackFor(3, {kBodyLong, kBodyShort}), -1,
              "A long candle, a body no longer than the average strictly within it, then a candle of the other colour "
              "closing beyond the first candle's open. +100 after a black first candle, -100 after a white "
              "one.") {
    const auto &a = x.at(2), &b = x.at(1), &c = x.at(0);
    // The containment is strict at both edges, so a second body sharing its top or bottom with the
    // first is rejected outright, with no weaker answer for a level edge.
    if (!x.longBody(2) || !x.atMostShort(1) || !(b.top() < a.top() && b.bottom() > a.bottom())) return 0;
    if (a.black() && c.white() && c.c > a.o) return 1;
    if (a.white() && c.black() && c.c < a.o) return -1;
    return 0;
}

BQ_TA_PATTERN(ThreeOutside, "CDL3OUTSIDE", "Three Outside Up/Down", 3, lookbackFor(3, {}), -1,
              "An engulfing pattern (strict at both edges), then a third candle closing beyond the second. "
              "+100 up, -100 down. The look-back is the two bars the pattern spans (other programs may give "
              "3).") {
    const auto &a = x.at(2), &b = x.at(1), &c = x.at(0);
    // Only prices are compared and no candle has to be long, which is why the settings list is
    // empty. Example: a black body from 105 to 100, a white one from 99 to 106, then a close above
    // 106 gives +1. The third candle's colour is not asked for, only its close.
    if (a.black() && b.white() && b.c > a.o && b.o < a.c && c.c > b.c) return 1;
    if (a.white() && b.black() && b.o > a.c && b.c < a.o && c.c < b.c) return -1;
    return 0;
}

BQ_TA_PATTERN(TwoCrows, "CDL2CROWS", "Two Crows", 3, lookbackFor(3, {kBodyLong}), -1,
              "A long white candle, a black one gapping up, then a black one opening within the second body "
              "and closing within the first. -100.") {
    const auto &a = x.at(2), &b = x.at(1), &c = x.at(0);
    // The third candle bridges the gap: it opens inside the second body and closes inside the
    // first. With a first body from 100 to 110 and a second from 115 down to 112, an open at 114
    // and a close at 105 match.
    return a.white() && x.longBody(2) && b.black() && x.bodyGapUp(1) && c.black() && c.o < b.o && c.o > b.c &&
                   c.c > a.o && c.c < a.c
               ? -1
               : 0;
}

BQ_TA_PATTERN(UpsideGapTwoCrows, "CDLUPSIDEGAP2CROWS", "Upside Gap Two Crows", 3,
              lookbackFor(3, {kBodyLong, kBodyShort}), -1,
              "A long white candle, a short black one gapping up, then a black one engulfing the second body "
              "and closing above the first close. -100.") {
    const auto &a = x.at(2), &b = x.at(1), &c = x.at(0);
    // Unlike TwoCrows, the last candle wraps the second body and the gap stays open, since its
    // close remains above the first close. With a first body from 100 to 110 and a second from 114
    // down to 112, an open at 115 and a close at 111 match.
    return a.white() && x.longBody(2) && b.black() && x.shortBody(1) && x.bodyGapUp(1) && c.black() && c.o > b.o &&
                   c.c < b.c && c.c > a.c
               ? -1
               : 0;
}

BQ_TA_PATTERN(StickSandwich, "CDLSTICKSANDWICH", "Stick Sandwich", 3, lookbackFor(3, {kEqual}), -1,
              "A black candle, a white one trading above its close, then a black one closing at (equal to) "
              "the first close. +100.") {
    const auto &a = x.at(2), &b = x.at(1), &c = x.at(0);
    // The white candle's low is tested, not its body, so even its lower shadow has to stay above
    // the first close. The two black closes are compared with the tolerance sized at the first
    // candle.
    return a.black() && b.white() && b.l > a.c && c.black() && x.equal(2, c.c, a.c) ? 1 : 0;
}

BQ_TA_PATTERN(TriStar, "CDLTRISTAR", "Tristar Pattern", 3, lookbackFor(3, {kBodyDoji}), -1,
              "Three dojis (sized by the candles before the first), the middle one gapping away from both. "
              "-100 when it gaps up, +100 when it gaps down.") {
    // All three bodies are held against the same limit, the one taken at offset 2. Using x.doji(k)
    // instead would let the small bodies of the pattern itself enter the average for the later
    // candles.
    for (int k = 0; k < 3; ++k)
        if (!x.within(kBodyDoji, 2, x.at(k).body())) return 0;
    if (x.bodyGapUp(1) && x.at(0).top() < x.at(1).top()) return -1;
    if (x.bodyGapDown(1) && x.at(0).bottom() > x.at(1).bottom()) return 1;
    return 0;
}

BQ_TA_PATTERN(TasukiGap, "CDLTASUKIGAP", "Tasuki Gap", 3, lookbackFor(3, {kNear}), -1,
              "Two candles of one colour with a body gap between them, then a candle of the other colour of "
              "near the same body size, opening within the second body and closing within the gap. +100 "
              "upside (white, white, black), -100 downside.") {
    const auto &a = x.at(2), &b = x.at(1), &c = x.at(0);
    // The third candle closes between the two bodies, so the gap is entered but not filled. With a
    // first body from 100 to 105 and a second from 108 to 112, a black candle from 111 to 107
    // fits: 107 lies between 105 and 108, and both bodies measure 4.
    if (x.bodyGapUp(1) && b.white() && c.black() && c.o < b.c && c.o > b.o && c.c < b.o && c.c > a.top() &&
        x.closeTo(1, b.body(), c.body()))
        return 1;
    if (x.bodyGapDown(1) && b.black() && c.white() && c.o < b.o && c.o > b.c && c.c > b.o && c.c < a.bottom() &&
        x.closeTo(1, b.body(), c.body()))
        return -1;
    return 0;
}

BQ_TA_PATTERN(GapSideBySideWhite, "CDLGAPSIDESIDEWHITE", "Up/Down-gap side-by-side white lines", 3,
              lookbackFor(3, {kNear, kEqual}), -1,
              "A candle, then two white candles of near the same body size opening at equal prices, both "
              "bodies gapping away from the first. +100 up, -100 down.") {
    const auto &b = x.at(1), &c = x.at(0);
    if (!b.white() || !c.white() || !x.near(1, c.body(), b.body()) || !x.equal(1, c.o, b.o)) return 0;
    // bodyGapUp(1) compares the second candle with the first only, so the third needs its own
    // comparison with the first body.
    if (x.bodyGapUp(1) && c.bottom() > x.at(2).top()) return 1;
    if (x.bodyGapDown(1) && c.top() < x.at(2).bottom()) return -1;
    return 0;
}

BQ_TA_PATTERN(XSideGapThreeMethods, "CDLXSIDEGAP3METHODS", "Upside/Downside Gap Three Methods", 3,
              lookbackFor(3, {}), -1,
              "Two candles of one colour with a body gap between them, then a candle of the other colour "
              "opening within the second body and closing within the first. +100 upside, -100 downside.") {
    const auto &a = x.at(2), &b = x.at(1), &c = x.at(0);
    // After this line the first two candles share a colour and the third has the other one, so the
    // two cases below need to test only a.
    if (a.color() != b.color() || c.color() == b.color()) return 0;
    // Here the last body spans the whole gap, where TasukiGap has it stop inside. With bodies from
    // 100 to 105 and from 108 to 112, an open at 110 and a close at 103 match.
    if (a.white() && x.bodyGapUp(1) && c.o < b.c && c.o > b.o && c.c < a.c && c.c > a.o) return 1;
    if (a.black() && x.bodyGapDown(1) && c.o > b.c && c.o < b.o && c.c > a.c && c.c < a.o) return -1;
    return 0;
}

BQ_TA_PATTERN(AdvanceBlock, "CDLADVANCEBLOCK", "Advance Block", 3,
              lookbackFor(3, {kBodyLong, kShadowShort, kShadowLong, kNear, kFar}), -1,
              "Three white candles with higher closes, each opening within or near the body before, the first "
              "long with a short upper shadow, the next two weakening: shrinking bodies or longer upper "
              "shadows. -100.") {
    const auto &a = x.at(2), &b = x.at(1), &c = x.at(0);
    if (!a.white() || !b.white() || !c.white()) return 0;
    // The colour test comes before this line because opensWithinWhite() takes the earlier candle
    // to be white. Its argument is the later candle of each pair: 1 checks the second against the
    // first, 0 the third against the second.
    if (!(b.c > a.c && c.c > b.c) || !opensWithinWhite(x, 1) || !opensWithinWhite(x, 0)) return 0;
    if (!x.longBody(2) || !x.shortShadow(2, a.upper())) return 0;
    // Any one of four signs is enough. With a far distance of 3 and a near one of 1, bodies of 10,
    // 6, 6 meet the first (a drop of 4, then no real recovery) and 10, 9, 5 the second. Bodies of
    // 10, 9, 8 meet the third only if one of the last two upper shadows is not short. Bodies of
    // 10, 11, 9 can pass by the fourth, which needs a long upper shadow on the last candle.
    const bool weakening =
        (x.exceeds(kFar, 2, a.body() - b.body()) && x.below(kNear, 1, c.body() - b.body())) ||
        x.exceeds(kFar, 1, b.body() - c.body()) ||
        (c.body() < b.body() && b.body() < a.body() &&
         (x.notShortShadow(0, c.upper()) || x.notShortShadow(1, b.upper()))) ||
        (c.body() < b.body() && x.longShadow(0, c.upper()));
    return weakening ? -1 : 0;
}

BQ_TA_PATTERN(StalledPattern, "CDLSTALLEDPATTERN", "Stalled Pattern", 3,
              lookbackFor(3, {kBodyLong, kBodyShort, kShadowVeryShort, kNear}), -1,
              "Two long white candles with higher closes, the second opening within or near the first body "
              "with a very short upper shadow, then a short white body riding on the second's shoulder "
              "(opening near its close). -100.") {
    const auto &a = x.at(2), &b = x.at(1), &c = x.at(0);
    return a.white() && b.white() && c.white() && b.c > a.c && c.c > b.c && x.longBody(2) && x.longBody(1) &&
                   x.veryShortShadow(1, b.upper()) && opensWithinWhite(x, 1) && x.shortBody(0) &&
                   x.within(kNear, 1, b.c - c.body() - c.o)
               ? -1
               : 0;
}

BQ_TA_PATTERN(Unique3River, "CDLUNIQUE3RIVER", "Unique 3 River", 3, lookbackFor(3, {kBodyLong, kBodyShort}), -1,
              "A long black candle, a black harami with a lower low, then a short white candle opening above "
              "the second low and closing below the second close. +100.") {
    const auto &a = x.at(2), &b = x.at(1), &c = x.at(0);
    // The second body is compared edge by edge with the first: its close has to be strictly
    // higher, but its open may be level with the first open.
    return a.black() && x.longBody(2) && b.black() && b.c > a.c && b.o <= a.o && b.l < a.l && c.white() &&
                   x.shortBody(0) && c.o > b.l
               ? 1
               : 0;
}

BQ_TA_PATTERN(ThreeStarsInSouth, "CDL3STARSINSOUTH", "Three Stars In The South", 3,
              lookbackFor(3, {kBodyLong, kShadowLong, kBodyShort, kShadowVeryShort}), -1,
              "A long black candle with a long lower shadow; a smaller black one opening above its close "
              "within its range, with a higher low and a lower shadow that is not very short; then a short "
              "black marubozu within the second range. +100.") {
    const auto &a = x.at(2), &b = x.at(1), &c = x.at(0);
    // The second candle's low has to fall into the first one's lower shadow: below the first
    // close, yet not under the first low. The third is then held strictly inside the second's
    // range, shadows included, so the ranges narrow step by step.
    return a.black() && b.black() && c.black() && x.longBody(2) && x.longShadow(2, a.lower()) &&
                   b.body() < a.body() && b.o > a.c && b.o <= a.h && b.l < a.c && b.l >= a.l &&
                   x.notVeryShortShadow(1, b.lower()) && x.shortBody(0) && x.veryShortShadow(0, c.upper()) &&
                   x.veryShortShadow(0, c.lower()) && c.l > b.l && c.h < b.h
               ? 1
               : 0;
}

// ---- Hikkake: a signal, and its confirmation within three bars ---------------------------

// The hikkake signal whose last candle is at(j): an inside bar at(j + 1) within
// at(j + 2), then a false break of it: +1 with a lower high and low, -1 with a
// higher high and low.
template <class X> BQ_TA_CANDLE_INLINE int hikkakeAt(const X& x, int j) {
    const auto &a = x.at(j + 2), &b = x.at(j + 1), &c = x.at(j);
    // All comparisons are strict, so a bar that merely equals the high or low of the one before it
    // is not inside. The last bar has to move both its high and its low the same way; one that
    // stays inside b, or reaches beyond it on both sides, gives 0.
    if (!(b.h < a.h && b.l > a.l)) return 0;
    if (c.h < b.h && c.l < b.l) return 1;
    if (c.h > b.h && c.l > b.l) return -1;
    return 0;
}

// The modified hikkake, last candle at(j): an inside bar at(j + 2) within
// at(j + 3) closing near its low (high), an inside bar at(j + 1) within it,
// then a false break of the second inside bar.
template <class X> BQ_TA_CANDLE_INLINE int hikkakeModAt(const X& x, int j) {
    const auto &a = x.at(j + 3), &b = x.at(j + 2), &c = x.at(j + 1), &d = x.at(j);
    if (!(b.h < a.h && b.l > a.l && c.h < b.h && c.l > b.l)) return 0;
    // The near distance is sized at the first inside bar. In a very narrow bar the close can be
    // near the low and the high at once; the direction of the last bar then decides which case
    // applies.
    if (x.within(kNear, j + 2, b.c - b.l) && d.h < c.h && d.l < c.l) return 1;
    if (x.within(kNear, j + 2, b.h - b.c) && d.h > c.h && d.l > c.l) return -1;
    return 0;
}

// The signal at(0) (+-1), else the confirmation (+-2) of the latest signal of
// the three bars before: the first close beyond the inside bar's high (low).
template <class X, int (*SignalAt)(const X&, int)>
BQ_TA_CANDLE_INLINE int withConfirmation(const X& x, int insideOffset) {
    // A new signal on the current bar wins over the confirmation of an older one, so a bar that
    // does both reports 1 or -1, not 2 or -2.
    if (const int s = SignalAt(x, 0)) return s;
    // Nothing is stored between bars: the state is worked out again from the candles each time,
    // walking back from the nearest bar, so the first signal found is the latest one.
    for (int j = 1; j <= 3; ++j) {
        const int s = SignalAt(x, j);
        if (!s) continue;
        const auto& inside = x.at(j + insideOffset);
        auto confirms = [&](int k) { return s > 0 ? x.at(k).c > inside.h : x.at(k).c < inside.l; };
        // Checks the bars between the signal and the current one, so that a signal is confirmed
        // once only. Example: a +1 signal whose inside bar has a high of 50, followed by closes of
        // 49, 51 and 52. The bar at 51 answers 2, and the bar at 52 answers 0 because the earlier
        // bar had already confirmed. For j = 1 there is nothing in between and the loop is
        // skipped.
        for (int k = j - 1; k >= 1; --k)
            if (confirms(k)) return 0;  // confirmed before
        // Returns even when nothing is confirmed, so an older signal behind this one is not tried.
        // That is how a newer signal replaces it.
        return confirms(0) ? 2 * s : 0;
    }
    return 0;
}

// Six candles are needed because a signal spans three and may lie three bars back: j = 3 reads up
// to at(5). Widening the confirmation window would mean raising both counts here.
BQ_TA_PATTERN(Hikkake, "CDLHIKKAKE", "Hikkake Pattern", 6, lookbackFor(6, {}), -1,
              "An inside bar, then a bar breaking it falsely: lower high and lower low (+100) or higher high "
              "and higher low (-100). Within the next three bars, the first close above the inside bar's high "
              "(after +100) or below its low (after -100) confirms it: +200 or -200 on that bar. A newer "
              "signal replaces an older one.") {
    return withConfirmation<X, hikkakeAt<X>>(x, 1);
}

// The signal spans four candles, so j = 3 reads up to at(6), seven in all. The near distance is
// taken at j + 2, at most at(5), which is why the size setting is counted from six candles.
BQ_TA_PATTERN(HikkakeMod, "CDLHIKKAKEMOD", "Modified Hikkake Pattern", 7, lookbackFor(6, {kNear}), -1,
              "Two nested inside bars, the first closing near its low (near its high), then a bar breaking the "
              "second falsely: lower high and lower low (+100) or higher high and higher low (-100). Within "
              "the next three bars, the first close above the second inside bar's high (below its low) "
              "confirms it: +200 or -200 on that bar. A newer signal replaces an older one.") {
    // The offset is 1 here as well: confirmation is measured against the second, inner inside bar
    // at(j + 1), not the wider one before it.
    return withConfirmation<X, hikkakeModAt<X>>(x, 1);
}

// ---- Four and five candles ---------------------------------------------------------------

BQ_TA_PATTERN(ThreeLineStrike, "CDL3LINESTRIKE", "Three-Line Strike ", 4, lookbackFor(4, {kNear}), -1,
              "Three candles of one colour with rising (falling) closes, each opening within or near the body "
              "before, then a candle of the other colour opening beyond the third close and closing beyond "
              "the first open. +100 after three white candles, -100 after three black ones.") {
    const int color = x.at(3).color();
    for (int k = 1; k < 3; ++k)
        if (x.at(k).color() != color) return 0;
    const auto& d = x.at(0);
    // Testing the last candle against the shared colour here lets the two cases below choose their
    // direction from color alone.
    if (d.color() == color) return 0;
    for (int k = 1; k <= 2; ++k) {  // candle k opens within or near the body of k + 1
        const auto &now = x.at(k), &before = x.at(k + 1);
        // The two calls are the lower and the upper limit. Since they use the bottom and top of
        // the body, they serve both colours: for a body between 100 and 110 and a near distance of
        // 1, opens from 99 to 111 pass.
        if (!x.within(kNear, k + 1, before.bottom() - now.o) || !x.within(kNear, k + 1, now.o - before.top()))
            return 0;
    }
    // The sign follows the three candles and not the last one, which runs against them and closes
    // beyond where they began.
    if (color > 0 && x.at(2).c > x.at(3).c && x.at(1).c > x.at(2).c && d.o > x.at(1).c && d.c < x.at(3).o) return 1;
    if (color < 0 && x.at(2).c < x.at(3).c && x.at(1).c < x.at(2).c && d.o < x.at(1).c && d.c > x.at(3).o) return -1;
    return 0;
}

BQ_TA_PATTERN(RiseFallThreeMethods, "CDLRISEFALL3METHODS", "Rising/Falling Three Methods", 5,
              lookbackFor(5, {kBodyLong, kBodyShort}), -1,
              "A long candle, three short bodies of the other colour against it that stay within its range, "
              "then a long candle of the first colour opening beyond the fourth close and closing beyond the "
              "first close. +100 rising, -100 falling.") {
    const auto &a = x.at(4), &e = x.at(0);
    // Multiplying prices by this sign lets one set of comparisons serve both directions. For a
    // black first candle, reaction closes of 101 and then 102 become -101 and -102, so the same
    // "less than" that means falling after a white candle means rising here.
    const int color = a.color();
    if (!x.longBody(4) || !x.longBody(0) || e.color() != color) return 0;
    for (int k = 1; k <= 3; ++k) {
        const auto& m = x.at(k);
        if (m.color() != -color || !x.shortBody(k) || !(m.bottom() < a.h && m.top() > a.l)) return 0;
    }
    // The reaction runs against the first candle: closes falling after a white
    // one, rising after a black one.
    if (!(x.at(2).c * color < x.at(3).c * color && x.at(1).c * color < x.at(2).c * color)) return 0;
    // With the sign applied this reads as above for the rising form and below for the falling one.
    // at(1) is the last candle of the reaction, and a is the first of the pattern.
    if (!(e.o * color > x.at(1).c * color && e.c * color > a.c * color)) return 0;
    return color;
}

BQ_TA_PATTERN(ConcealBabySwallow, "CDLCONCEALBABYSWALL", "Concealing Baby Swallow", 4,
              lookbackFor(4, {kShadowVeryShort}), -1,
              "Two black marubozu (very short shadows), a black candle gapping down whose upper shadow "
              "reaches into the second body, then a black candle engulfing the third including its shadows. "
              "+100.") {
    const auto &a = x.at(3), &b = x.at(2), &c = x.at(1), &d = x.at(0);
    // Applied to the first two candles only. The third has to have an upper shadow that reaches
    // back up, so it cannot be held to this test.
    auto bare = [&](int k) { return x.veryShortShadow(k, x.at(k).upper()) && x.veryShortShadow(k, x.at(k).lower()); };
    // The gap is between bodies, which leaves room for the third candle's shadow to cross it. With
    // a second body from 100 to 95 and a third from 93 to 90, a high of 96 satisfies c.h > b.c.
    // The last candle is compared by high and low, so it has to exceed the third's shadows on both
    // sides.
    return a.black() && b.black() && c.black() && d.black() && bare(3) && bare(2) && x.bodyGapDown(1) &&
                   c.h > b.c && d.h > c.h && d.l < c.l
               ? 1
               : 0;
}

BQ_TA_PATTERN(Breakaway, "CDLBREAKAWAY", "Breakaway", 5, lookbackFor(5, {kBodyLong}), -1,
              "A long candle, a candle of its colour gapping away, two more running on (the fourth of the "
              "first colour), then a candle of the other colour closing within the gap. +100 after a fall, "
              "-100 after a rise.") {
    const auto &a = x.at(4), &b = x.at(3), &c = x.at(2), &d = x.at(1), &e = x.at(0);
    // The middle candle c is missing from the colour tests on purpose of the pattern: it may have
    // either colour and is judged below by its high and low alone.
    if (!x.longBody(4) || a.color() != b.color() || a.color() != d.color() || e.color() == a.color()) return 0;
    // The gap lies between a.c and b.o. With a first body from 110 to 100 and a second from 97 to
    // 95, the last close has to fall between 97 and 100. The answer is opposite in sign to the
    // first candle's colour.
    if (a.black() && x.bodyGapDown(3) && c.h < b.h && c.l < b.l && d.h < c.h && d.l < c.l && e.c > b.o &&
        e.c < a.c)
        return 1;
    if (a.white() && x.bodyGapUp(3) && c.h > b.h && c.l > b.l && d.h > c.h && d.l > c.l && e.c < b.o &&
        e.c > a.c)
        return -1;
    return 0;
}

BQ_TA_PATTERN(LadderBottom, "CDLLADDERBOTTOM", "Ladder Bottom", 5, lookbackFor(5, {kShadowVeryShort}), -1,
              "Three black candles with lower opens and closes, a fourth black one with an upper shadow that "
              "is not very short, then a white candle opening above the fourth body and closing above its "
              "high. +100.") {
    const auto &d = x.at(1), &e = x.at(0);
    for (int k = 2; k <= 4; ++k)
        if (!x.at(k).black()) return 0;
    // Compares the neighbours 4 with 3 and 3 with 2. The fourth black candle, at(1), is not part
    // of this descent; its colour and upper shadow are tested in the return.
    for (int k = 2; k <= 3; ++k)
        if (!(x.at(k + 1).o > x.at(k).o && x.at(k + 1).c > x.at(k).c)) return 0;
    return d.black() && x.notVeryShortShadow(1, d.upper()) && e.white() && e.o > d.o && e.c > d.h ? 1 : 0;
}

BQ_TA_PATTERN(MatHold, "CDLMATHOLD", "Mat Hold", 5, lookbackFor(5, {kBodyLong, kBodyShort}), 0.5,
              "A long white candle, a short black one gapping up, two more short bodies falling back but "
              "holding within the first body (not deeper than the penetration share), then a white candle "
              "opening above the fourth close and closing above the highs of the three. +100.") {
    const auto &a = x.at(4), &b = x.at(3), &e = x.at(0);
    if (!a.white() || !x.longBody(4) || !b.black() || !x.bodyGapUp(3) || !e.white()) return 0;
    for (int k = 1; k <= 3; ++k)
        if (!x.shortBody(k)) return 0;
    // Only the last two small candles are held to the depth limit; the first of them, at(3),
    // already gaps above the first body. For a first body from 100 to 110 and a share of 0.5, both
    // bottoms have to lie below 110 and above 105.
    for (int k = 1; k <= 2; ++k) {
        const auto& m = x.at(k);
        if (!(m.bottom() < a.c) || x.againstShare(m.bottom(), a.c, -1, a.body(), x.pen()) <= 0) return 0;
    }
    // The body tops have to step down, the first step being measured from the open of b, which is
    // its top because b is black.
    if (!(x.at(2).top() < b.o && x.at(1).top() < x.at(2).top())) return 0;
    const auto hi = std::max({x.at(1).h, x.at(2).h, x.at(3).h});
    return e.o > x.at(1).c && e.c > hi ? 1 : 0;
}

}  // namespace

// Each pattern defined above has its entry here, and a new one needs its own. The order of the
// entries is not the order of the definitions: ThreeLineStrike and RiseFallThreeMethods are listed
// before AdvanceBlock.
BQ_TA_FUNCTION_LIST(
    patternFunctionsMore, specOf<Pattern<MorningStar>>(), specOf<Pattern<EveningStar>>(),
    specOf<Pattern<MorningDojiStar>>(), specOf<Pattern<EveningDojiStar>>(), specOf<Pattern<AbandonedBaby>>(),
    specOf<Pattern<ThreeWhiteSoldiers>>(), specOf<Pattern<ThreeBlackCrows>>(),
    specOf<Pattern<IdenticalThreeCrows>>(), specOf<Pattern<ThreeInside>>(), specOf<Pattern<ThreeOutside>>(),
    specOf<Pattern<TwoCrows>>(), specOf<Pattern<UpsideGapTwoCrows>>(), specOf<Pattern<StickSandwich>>(),
    specOf<Pattern<TriStar>>(), specOf<Pattern<TasukiGap>>(), specOf<Pattern<GapSideBySideWhite>>(),
    specOf<Pattern<XSideGapThreeMethods>>(), specOf<Pattern<ThreeLineStrike>>(),
    specOf<Pattern<RiseFallThreeMethods>>(), specOf<Pattern<AdvanceBlock>>(), specOf<Pattern<StalledPattern>>(),
    specOf<Pattern<Unique3River>>(), specOf<Pattern<ThreeStarsInSouth>>(), specOf<Pattern<Hikkake>>(),
    specOf<Pattern<HikkakeMod>>(), specOf<Pattern<ConcealBabySwallow>>(), specOf<Pattern<Breakaway>>(),
    specOf<Pattern<LadderBottom>>(), specOf<Pattern<MatHold>>())

}  // namespace bq::ta
