// The catalogue records of the Hilbert-transform cycle measures (hilbert.h).
#include "ta/functions.h"
#include "ta/spec_of.h"

namespace bq::ta {

// Gives each Ht variant its own fastStream identifier, then lists the six variants as
// cycleFunctions. The specialisations precede the list because a use that instantiates the primary
// template may not come before them.
template <> constexpr int fastStreamOf<Ht<kDcPeriod>> = fastStream::kHtDcPeriod;
template <> constexpr int fastStreamOf<Ht<kDcPhase>> = fastStream::kHtDcPhase;
template <> constexpr int fastStreamOf<Ht<kPhasor>> = fastStream::kHtPhasor;
template <> constexpr int fastStreamOf<Ht<kSine>> = fastStream::kHtSine;
template <> constexpr int fastStreamOf<Ht<kTrendline>> = fastStream::kHtTrendline;
template <> constexpr int fastStreamOf<Ht<kTrendMode>> = fastStream::kHtTrendMode;

// Each variant listed here has its specialisation above, so a new one needs both entries.
BQ_TA_FUNCTION_LIST(cycleFunctions, specOf<Ht<kDcPeriod>>(), specOf<Ht<kDcPhase>>(), specOf<Ht<kPhasor>>(),
                    specOf<Ht<kSine>>(), specOf<Ht<kTrendline>>(), specOf<Ht<kTrendMode>>())

}  // namespace bq::ta
