// Candlestick patterns by their classic definitions, sized by the candle
// settings of patterns.h: +100 bullish, -100 bearish, 0 none (patterns without
// a direction answer the colour of their candle, or +100). The harami patterns
// (and engulfing) answer +-80 for their form with a level edge, the hikkake
// patterns +-200 on the bar that confirms an earlier signal. The patterns of
// one candle are here, those of two in pattern_functions_two.cpp and those
// of three to five (and the hikkake patterns) in pattern_functions_more.cpp,
// in catalogue order (the three compile side by side, each pattern's
// judgement being compiled for the int64 candles of the batch and the stream
// and for the stream's 128-bit ones).
#include "ta/patterns.h"

namespace bq::ta {

namespace {

using namespace candles;

// ---- One candle -------------------------------------------------------------------

BQ_TA_PATTERN(Doji, "CDLDOJI", "Doji", 1, lookbackFor(1, {kBodyDoji}), -1,
              "A candle whose real body is at most a tenth of the average high-low range of the ten candles "
              "before it. Always +100.") {
    return x.doji(0) ? 1 : 0;
}

BQ_TA_PATTERN(DragonflyDoji, "CDLDRAGONFLYDOJI", "Dragonfly Doji", 1,
              lookbackFor(1, {kBodyDoji, kShadowVeryShort}), -1,
              "A doji with a very short upper shadow and a lower shadow that is not very short. Always +100.") {
    const auto& a = x.at(0);
    return x.doji(0) && x.veryShortShadow(0, a.upper()) && x.notVeryShortShadow(0, a.lower()) ? 1 : 0;
}

BQ_TA_PATTERN(GravestoneDoji, "CDLGRAVESTONEDOJI", "Gravestone Doji", 1,
              lookbackFor(1, {kBodyDoji, kShadowVeryShort}), -1,
              "A doji with a very short lower shadow and an upper shadow that is not very short. Always +100.") {
    const auto& a = x.at(0);
    return x.doji(0) && x.veryShortShadow(0, a.lower()) && x.notVeryShortShadow(0, a.upper()) ? 1 : 0;
}

BQ_TA_PATTERN(LongLeggedDoji, "CDLLONGLEGGEDDOJI", "Long Legged Doji", 1, lookbackFor(1, {kBodyDoji, kShadowLong}),
              -1, "A doji with at least one long shadow (longer than its body). Always +100.") {
    const auto& a = x.at(0);
    return x.doji(0) && (x.longShadow(0, a.lower()) || x.longShadow(0, a.upper())) ? 1 : 0;
}

BQ_TA_PATTERN(Takuri, "CDLTAKURI", "Takuri (Dragonfly Doji with very long lower shadow)", 1,
              lookbackFor(1, {kBodyDoji, kShadowVeryShort, kShadowVeryLong}), -1,
              "A doji with a very short upper shadow and a very long lower shadow (more than twice its body). "
              "Always +100.") {
    const auto& a = x.at(0);
    return x.doji(0) && x.veryShortShadow(0, a.upper()) && x.veryLongShadow(0, a.lower()) ? 1 : 0;
}

BQ_TA_PATTERN(Rickshaw, "CDLRICKSHAWMAN", "Rickshaw Man", 1, lookbackFor(1, {kBodyDoji, kShadowLong, kNear}), -1,
              "A doji with two long shadows whose body lies near the middle of its high-low range. Always "
              "+100.") {
    const auto& a = x.at(0);
    const auto mid2 = a.h + a.l;  // twice the midpoint
    return x.doji(0) && x.longShadow(0, a.lower()) && x.longShadow(0, a.upper()) &&
                   x.against(kNear, 0, a.bottom() * 2 - mid2, 2) <= 0 &&
                   x.against(kNear, 0, mid2 - a.top() * 2, 2) <= 0
               ? 1
               : 0;
}

BQ_TA_PATTERN(Marubozu, "CDLMARUBOZU", "Marubozu", 1, lookbackFor(1, {kBodyLong, kShadowVeryShort}), -1,
              "A long body with very short shadows at both ends. +100 white, -100 black.") {
    return x.marubozu(0) ? x.at(0).color() : 0;
}

BQ_TA_PATTERN(ClosingMarubozu, "CDLCLOSINGMARUBOZU", "Closing Marubozu", 1,
              lookbackFor(1, {kBodyLong, kShadowVeryShort}), -1,
              "A long body with a very short shadow at its close. +100 white, -100 black.") {
    const auto& a = x.at(0);
    if (!x.longBody(0)) return 0;
    if (a.white() && x.veryShortShadow(0, a.upper())) return 1;
    if (a.black() && x.veryShortShadow(0, a.lower())) return -1;
    return 0;
}

BQ_TA_PATTERN(BeltHold, "CDLBELTHOLD", "Belt-hold", 1, lookbackFor(1, {kBodyLong, kShadowVeryShort}), -1,
              "A long body with a very short shadow at its open. +100 white, -100 black.") {
    const auto& a = x.at(0);
    if (!x.longBody(0)) return 0;
    if (a.white() && x.veryShortShadow(0, a.lower())) return 1;
    if (a.black() && x.veryShortShadow(0, a.upper())) return -1;
    return 0;
}

BQ_TA_PATTERN(SpinningTop, "CDLSPINNINGTOP", "Spinning Top", 1, lookbackFor(1, {kBodyShort}), -1,
              "A short body with both shadows longer than the body. +100 white, -100 black.") {
    const auto& a = x.at(0);
    return x.shortBody(0) && a.upper() > a.body() && a.lower() > a.body() ? a.color() : 0;
}

BQ_TA_PATTERN(HighWave, "CDLHIGHWAVE", "High-Wave Candle", 1, lookbackFor(1, {kBodyShort, kShadowVeryLong}), -1,
              "A short body with both shadows very long (more than twice the body). +100 white, -100 black.") {
    const auto& a = x.at(0);
    return x.shortBody(0) && x.veryLongShadow(0, a.upper()) && x.veryLongShadow(0, a.lower()) ? a.color() : 0;
}

BQ_TA_PATTERN(LongLine, "CDLLONGLINE", "Long Line Candle", 1, lookbackFor(1, {kBodyLong, kShadowShort}), -1,
              "A long body with short shadows at both ends. +100 white, -100 black.") {
    const auto& a = x.at(0);
    return x.longBody(0) && x.shortShadow(0, a.upper()) && x.shortShadow(0, a.lower()) ? a.color() : 0;
}

BQ_TA_PATTERN(ShortLine, "CDLSHORTLINE", "Short Line Candle", 1, lookbackFor(1, {kBodyShort, kShadowShort}), -1,
              "A short body with short shadows at both ends. +100 white, -100 black.") {
    const auto& a = x.at(0);
    return x.shortBody(0) && x.shortShadow(0, a.upper()) && x.shortShadow(0, a.lower()) ? a.color() : 0;
}

}  // namespace

BQ_TA_FUNCTION_LIST(
    patternFunctions, specOf<Pattern<Doji>>(), specOf<Pattern<DragonflyDoji>>(), specOf<Pattern<GravestoneDoji>>(),
    specOf<Pattern<LongLeggedDoji>>(), specOf<Pattern<Takuri>>(), specOf<Pattern<Rickshaw>>(),
    specOf<Pattern<Marubozu>>(), specOf<Pattern<ClosingMarubozu>>(), specOf<Pattern<BeltHold>>(),
    specOf<Pattern<SpinningTop>>(), specOf<Pattern<HighWave>>(), specOf<Pattern<LongLine>>(),
    specOf<Pattern<ShortLine>>())

}  // namespace bq::ta
