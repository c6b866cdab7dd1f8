#include "pricing/columns.h"

#include "pricing/bsm.h"

#include <limits>

namespace bq::columns {

void impliedVolEuropean(int64_t n, const double* price, const double* S, const double* K, const double* T,
                        const double* r, const double* q, const int32_t* callFlags, double* out, double* vegaOut) {
    for (int64_t i = 0; i < n; ++i) {
        double v = std::numeric_limits<double>::quiet_NaN();
        out[i] = bsmImpliedVol(callFlags[i] == 1, price[i], S[i], K[i], T[i], r[i], q[i], vegaOut ? &v : nullptr);
        if (vegaOut) vegaOut[i] = v;
    }
}

}  // namespace bq::columns
