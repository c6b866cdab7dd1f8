// COPPOCK's lanes on the 256-bit path (lanes_avx2_coppock.cpp), which runs on
// either vector path; the caller asks lanes::available() first.
#pragma once

#include <cstdint>

namespace bq::ta::lanes::avx2 {

// rocSums (lanes.h) with four vectors in flight: the same operations in the
// same order for each bar, so the same double-doubles.
void coppockTerms(const double* x, const double* pl, const double* ps, int count, double* xh, double* xl);
// ExactSum::quotient(den) of the four-limb sums (l3 l2 l1 l0, the fifth limb
// l3's sign), the fast path in lanes and the scalar quotient for any lane
// it does not decide: the nearest double to each sum over den.
void exactQuotients(const uint64_t* l0, const uint64_t* l1, const uint64_t* l2, const uint64_t* l3, int count,
                    uint64_t den, double* out);

}  // namespace bq::ta::lanes::avx2
