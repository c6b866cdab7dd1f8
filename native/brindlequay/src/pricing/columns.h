// Column loops of the European closed forms, with a vector path chosen at run time.
#pragma once

#include <cstdint>

namespace bq::columns {

void impliedVolEuropean(int64_t n, const double* price, const double* S, const double* K, const double* T,
                        const double* r, const double* q, const int32_t* callFlags, double* out, double* vegaOut);

}  // namespace bq::columns
