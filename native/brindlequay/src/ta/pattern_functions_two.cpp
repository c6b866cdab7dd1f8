// Candlestick patterns of two candles by their classic definitions, sized by
// the candle settings of patterns.h (see pattern_functions.cpp).
#include "ta/patterns.h"

namespace bq::ta {

namespace {

using namespace candles;

// ---- Two candles (at(1) first, at(0) second) -----------------------------------------

// A short body with a long lower (upper) shadow and a very short upper (lower)
// one.
template <class X> BQ_TA_CANDLE_INLINE bool hammerShape(const X& x) {
    const auto& a = x.at(0);
    // The shadow is measured against the candle's own body, the other two lengths against averages
    // of the 10 bars before, and all three tests are strict. With an average body of 10 and an
    // average range of 20, open 100, close 104, low 94 and high 105 pass: body 4 < 10, lower 6 >
    // 4, upper 1 < 2. Colour plays no part.
    return x.shortBody(0) && x.longShadow(0, a.lower()) && x.veryShortShadow(0, a.upper());
}
template <class X> BQ_TA_CANDLE_INLINE bool starShape(const X& x) {
    const auto& a = x.at(0);
    // When open equals close the body is 0, so an upper shadow of a single tick already counts as
    // long.
    return x.shortBody(0) && x.longShadow(0, a.upper()) && x.veryShortShadow(0, a.lower());
}

// The look-back is 2 - 1 + 10 = 11 bars: the longest period listed, counted back from the older
// candle. A setting that detect() judges by must be in this list, or its average could reach
// before the window.
BQ_TA_PATTERN(Hammer, "CDLHAMMER", "Hammer", 2,
              lookbackFor(2, {kBodyShort, kShadowLong, kShadowVeryShort, kNear}), -1,
              "A short body with a long lower shadow (longer than the body) and a very short upper shadow, "
              "its body below or near the low of the candle before. +100.") {
    // The difference is signed, so a body below the prior low gives a negative length and passes
    // at once. The near distance is sized from the 5 bars before candle 1: with an average range
    // of 20 it is 4, so over a prior low of 100 a body bottom of 104 passes and 105 does not.
    return hammerShape(x) && x.within(kNear, 1, x.at(0).bottom() - x.at(1).l) ? 1 : 0;
}

BQ_TA_PATTERN(HangingMan, "CDLHANGINGMAN", "Hanging Man", 2,
              lookbackFor(2, {kBodyShort, kShadowLong, kShadowVeryShort, kNear}), -1,
              "The hammer's shape with its body above or near the high of the candle before. -100.") {
    // No trend is checked, so one bar can be both this and a hammer when the prior range is
    // narrow: with a near distance of 4 and a prior candle from 97 to 100, a body bottom of 98
    // meets both tests.
    return hammerShape(x) && x.within(kNear, 1, x.at(1).h - x.at(0).bottom()) ? -1 : 0;
}

BQ_TA_PATTERN(InvertedHammer, "CDLINVERTEDHAMMER", "Inverted Hammer", 2,
              lookbackFor(2, {kBodyShort, kShadowLong, kShadowVeryShort}), -1,
              "A short body with a long upper shadow and a very short lower shadow, its body gapping down "
              "from the body before. +100.") {
    // Only the bodies must be apart; the shadows may overlap, and bodies that touch are no gap.
    return starShape(x) && x.bodyGapDown(0) ? 1 : 0;
}

BQ_TA_PATTERN(ShootingStar, "CDLSHOOTINGSTAR", "Shooting Star", 2,
              lookbackFor(2, {kBodyShort, kShadowLong, kShadowVeryShort}), -1,
              "A short body with a long upper shadow and a very short lower shadow, its body gapping up from "
              "the body before. -100.") {
    return starShape(x) && x.bodyGapUp(0) ? -1 : 0;
}

// 1 when the body of `inner` lies strictly within the body of `outer`, 0.8
// when within with a level edge, else 0.
BQ_TA_CANDLE_INLINE double insideBody(const auto& inner, const auto& outer) {
    // For an outer body of 100 to 110, an inner one of 102 to 108 gives 1, 100 to 108 gives 0.8,
    // and 99 to 108 gives 0. Two level edges also give 0.8.
    if (inner.top() < outer.top() && inner.bottom() > outer.bottom()) return 1;
    return inner.top() <= outer.top() && inner.bottom() >= outer.bottom() ? 0.8 : 0;
}

BQ_TA_PATTERN(Harami, "CDLHARAMI", "Harami Pattern", 2, lookbackFor(2, {kBodyLong, kBodyShort}), -1,
              "A long body, then a body no longer than the average within it: +100 after a black candle, "
              "-100 after a white one; +80 or -80 when an edge of the two bodies is level.") {
    // Each body is judged by its own 10 bars, so the long first candle is part of the second one's
    // average: nine bodies of 10 and one of 30 make that reference 12, and a body of exactly 12
    // still passes.
    const double inside = x.longBody(1) && x.atMostShort(0) ? insideBody(x.at(0), x.at(1)) : 0;
    // The sign comes from the first candle alone. The test for 0 also keeps a negative zero out of
    // the output after a white candle.
    return inside > 0 ? -x.at(1).color() * inside : 0;
}

BQ_TA_PATTERN(HaramiCross, "CDLHARAMICROSS", "Harami Cross Pattern", 2, lookbackFor(2, {kBodyLong, kBodyDoji}), -1,
              "A long body, then a doji within it: +100 after a black candle, -100 after a white one; +80 or "
              "-80 when an edge of the two bodies is level.") {
    const double inside = x.longBody(1) && x.doji(0) ? insideBody(x.at(0), x.at(1)) : 0;
    return inside > 0 ? -x.at(1).color() * inside : 0;
}

BQ_TA_PATTERN(Piercing, "CDLPIERCING", "Piercing Pattern", 2, lookbackFor(2, {kBodyLong}), -1,
              "A long black candle, then a long white one opening below its low and closing above the middle "
              "of its body but below its open. +100.") {
    const auto &a = x.at(1), &b = x.at(0);
    // With a first candle opening at 110, closing at 100 and a low of 98, the second must open
    // below 98 and close above 105 but below 110. A close of exactly 105 fails, as the half is
    // compared exactly.
    return a.black() && x.longBody(1) && b.white() && x.longBody(0) && b.o < a.l && b.c < a.o &&
                   x.closesAbove(0, 1, kHalf)
               ? 1
               : 0;
}

// A penetration of 0 or more gives the pattern a parameter with this default; the -1 of the other
// patterns means they have none.
BQ_TA_PATTERN(DarkCloud, "CDLDARKCLOUDCOVER", "Dark Cloud Cover", 2, lookbackFor(2, {kBodyLong}), 0.5,
              "A long white candle, then a black one opening above its high and closing within its body, "
              "deeper than the penetration share of it. -100.") {
    const auto &a = x.at(1), &b = x.at(0);
    // The second body's length is not judged. For a first body from 100 to 110 and a share of 0.5,
    // the close must lie between 100 and 105, both excluded. A share of 1 or more leaves no such
    // close, so the result is then 0 throughout.
    return a.white() && x.longBody(1) && b.black() && b.o > a.h && b.c > a.o && x.closesBelow(0, 1, x.pen()) ? -1
                                                                                                           : 0;
}

BQ_TA_PATTERN(DojiStar, "CDLDOJISTAR", "Doji Star", 2, lookbackFor(2, {kBodyLong, kBodyDoji}), -1,
              "A long candle, then a doji whose body gaps away from it in its direction. -100 after a white "
              "candle, +100 after a black one.") {
    const auto& a = x.at(1);
    if (!x.longBody(1) || !x.doji(0)) return 0;
    // A gap against the first candle's direction falls through to 0.
    if (a.white() && x.bodyGapUp(0)) return -1;
    if (a.black() && x.bodyGapDown(0)) return 1;
    return 0;
}

BQ_TA_PATTERN(Kicking, "CDLKICKING", "Kicking", 2, lookbackFor(2, {kBodyLong, kShadowVeryShort}), -1,
              "A marubozu, then a marubozu of the other colour beyond a gap between their ranges. The "
              "second candle's colour: +100 white, -100 black.") {
    const auto &a = x.at(1), &b = x.at(0);
    if (!x.marubozu(0) || !x.marubozu(1) || a.color() == b.color()) return 0;
    // This gap is between the full ranges, stricter than the body gap of the star patterns.
    if (a.black() && x.gapUp(0)) return 1;
    if (a.white() && x.gapDown(0)) return -1;
    return 0;
}

BQ_TA_PATTERN(KickingByLength, "CDLKICKINGBYLENGTH", "Kicking - bull/bear determined by the longer marubozu", 2,
              lookbackFor(2, {kBodyLong, kShadowVeryShort}), -1,
              "The kicking pattern, signed by the colour of the longer of the two marubozu.") {
    const auto &a = x.at(1), &b = x.at(0);
    if (!x.marubozu(0) || !x.marubozu(1) || a.color() == b.color()) return 0;
    if (!((a.black() && x.gapUp(0)) || (a.white() && x.gapDown(0)))) return 0;
    // Equal bodies take the first candle's colour. A black body of 12 followed by a white one of 9
    // above the gap gives -1, where Kicking gives 1.
    return b.body() > a.body() ? b.color() : a.color();
}

BQ_TA_PATTERN(HomingPigeon, "CDLHOMINGPIGEON", "Homing Pigeon", 2, lookbackFor(2, {kBodyLong, kBodyShort}), -1,
              "A long black candle, then a short black one whose body lies within its body. +100.") {
    const auto &a = x.at(1), &b = x.at(0);
    // Both candles are black, so open is the top and close the bottom of each body. A level edge
    // gives 0 here, not the 0.8 of the harami.
    return a.black() && b.black() && x.longBody(1) && x.shortBody(0) && b.o < a.o && b.c > a.c ? 1 : 0;
}

BQ_TA_PATTERN(MatchingLow, "CDLMATCHINGLOW", "Matching Low", 2, lookbackFor(2, {kEqual}), -1,
              "Two black candles closing at equal prices. +100.") {
    const auto &a = x.at(1), &b = x.at(0);
    // The look-back is only 1 + 5 = 6 bars, as no body length is judged. If the 5 bars before the
    // first candle have no range, the closes must match exactly.
    return a.black() && b.black() && x.equal(1, b.c, a.c) ? 1 : 0;
}

// A long black candle, then a white one opening below its low and closing at
// its low (on-neck), at or just above its close (in-neck) or into but below the
// middle of its body (thrusting).
BQ_TA_PATTERN(OnNeck, "CDLONNECK", "On-Neck Pattern", 2, lookbackFor(2, {kBodyLong, kEqual}), -1,
              "A long black candle, then a white one opening below its low and closing at (equal to) its "
              "low. -100.") {
    const auto &a = x.at(1), &b = x.at(0);
    return a.black() && x.longBody(1) && b.white() && b.o < a.l && x.equal(1, b.c, a.l) ? -1 : 0;
}

BQ_TA_PATTERN(InNeck, "CDLINNECK", "In-Neck Pattern", 2, lookbackFor(2, {kBodyLong, kEqual}), -1,
              "A long black candle, then a white one opening below its low and closing at or just above its "
              "close (within the equal distance). -100.") {
    const auto &a = x.at(1), &b = x.at(0);
    // The lower bound is needed because a negative difference would pass within(). With an average
    // range of 40 the distance is 2, so after a close of 100 the closes 100 to 102 count.
    return a.black() && x.longBody(1) && b.white() && b.o < a.l && b.c >= a.c && x.within(kEqual, 1, b.c - a.c)
               ? -1
               : 0;
}

BQ_TA_PATTERN(Thrusting, "CDLTHRUSTING", "Thrusting Pattern", 2, lookbackFor(2, {kBodyLong, kEqual}), -1,
              "A long black candle, then a white one opening below its low and closing into its body, more "
              "than the equal distance above its close but not above the middle of the body. -100.") {
    const auto &a = x.at(1), &b = x.at(0);
    // These two tests complement those of InNeck and Piercing, so a bar matches at most one of the
    // three. For a first body from 110 to 100 and a distance of 2, closes of 103 to 105 land here.
    return a.black() && x.longBody(1) && b.white() && b.o < a.l && x.exceeds(kEqual, 1, b.c - a.c) &&
                   !x.closesAbove(0, 1, kHalf)
               ? -1
               : 0;
}

BQ_TA_PATTERN(Counterattack, "CDLCOUNTERATTACK", "Counterattack", 2, lookbackFor(2, {kBodyLong, kEqual}), -1,
              "Two long candles of opposite colours closing at equal prices. The second candle's colour: "
              "+100 white, -100 black.") {
    const auto &a = x.at(1), &b = x.at(0);
    return a.color() != b.color() && x.longBody(1) && x.longBody(0) && x.equal(1, b.c, a.c) ? b.color() : 0;
}

BQ_TA_PATTERN(SeparatingLines, "CDLSEPARATINGLINES", "Separating Lines", 2,
              lookbackFor(2, {kBodyLong, kShadowVeryShort, kEqual}), -1,
              "Two candles of opposite colours opening at equal prices, the second a belt-hold (long body, "
              "very short shadow at its open). The second candle's colour: +100 white, -100 black.") {
    const auto &a = x.at(1), &b = x.at(0);
    // Only the second body must be long; the first may have any length.
    if (a.color() == b.color() || !x.longBody(0) || !x.equal(1, b.o, a.o)) return 0;
    // A white candle opens at the bottom of its body, so the shadow at its open is the lower one;
    // for a black candle it is the upper. The shadow at the close is left free.
    if (b.white() && x.veryShortShadow(0, b.lower())) return 1;
    if (b.black() && x.veryShortShadow(0, b.upper())) return -1;
    return 0;
}

}  // namespace

// The definitions sit in an unnamed namespace, so a new pattern can be reached from elsewhere only
// if it is added to this list, wrapped in Pattern, which supplies its stream and batch forms.
BQ_TA_FUNCTION_LIST(
    patternFunctionsTwo, specOf<Pattern<Hammer>>(), specOf<Pattern<HangingMan>>(),
    specOf<Pattern<InvertedHammer>>(), specOf<Pattern<ShootingStar>>(), specOf<Pattern<Harami>>(),
    specOf<Pattern<HaramiCross>>(), specOf<Pattern<Piercing>>(), specOf<Pattern<DarkCloud>>(),
    specOf<Pattern<DojiStar>>(), specOf<Pattern<Kicking>>(), specOf<Pattern<KickingByLength>>(),
    specOf<Pattern<HomingPigeon>>(), specOf<Pattern<MatchingLow>>(), specOf<Pattern<OnNeck>>(),
    specOf<Pattern<InNeck>>(), specOf<Pattern<Thrusting>>(), specOf<Pattern<Counterattack>>(),
    specOf<Pattern<SeparatingLines>>())

}  // namespace bq::ta
