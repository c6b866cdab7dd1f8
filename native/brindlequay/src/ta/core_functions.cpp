// The first functions of the catalogue: the averages, bands and oscillators
// of functions.h, and the engulfing pattern of patterns.h.
#include "ta/functions.h"
#include "ta/patterns.h"
#include "ta/spec_of.h"

namespace bq::ta {

// Ties function types to their fastStream identifiers by specialising fastStreamOf, then builds
// the coreFunctions list from one specOf record per type. The specialisations must stay ahead of
// the list: C++ requires an explicit specialisation to be declared before any use that would
// instantiate the primary template.
template <> constexpr int fastStreamOf<FixedMa<kEma>> = fastStream::kEma;
template <> constexpr int fastStreamOf<Rsi> = fastStream::kRsi;
template <> constexpr int fastStreamOf<Atr> = fastStream::kAtr;
template <> constexpr int fastStreamOf<Bbands> = fastStream::kBbands;
template <> constexpr int fastStreamOf<Stoch> = fastStream::kStoch;
template <> constexpr int fastStreamOf<Mama> = fastStream::kMama;
template <> constexpr int fastStreamOf<Macd> = fastStream::kMacd;
template <> constexpr int fastStreamOf<HeikinAshi> = fastStream::kHa;

// FixedMa is specialised per kind, so each moving average built on it needs its own line; the one
// for kEma does not cover kDema.
template <> constexpr int fastStreamOf<T3> = fastStream::kT3;
template <> constexpr int fastStreamOf<FixedMa<kDema>> = fastStream::kDema;
template <> constexpr int fastStreamOf<FixedMa<kTema>> = fastStream::kTema;
template <> constexpr int fastStreamOf<FixedMa<kKama>> = fastStream::kKama;

// Sma, Wma, Trima, Ma, Vwap, Obv and the engulfing pattern have no fastStreamOf specialisation
// above.
BQ_TA_FUNCTION_LIST(coreFunctions, specOf<Sma>(), specOf<FixedMa<kEma>>(), specOf<Wma>(), specOf<FixedMa<kDema>>(),
                    specOf<FixedMa<kTema>>(), specOf<Trima>(), specOf<FixedMa<kKama>>(), specOf<Mama>(),
                    specOf<T3>(), specOf<Ma>(), specOf<Bbands>(), specOf<Vwap>(), specOf<HeikinAshi>(), specOf<Rsi>(),
                    specOf<Macd>(), specOf<Stoch>(), specOf<Atr>(), specOf<Obv>(), specOf<candles::Pattern<candles::Engulfing>>())

}  // namespace bq::ta
