// COPPOCK's lanes on the 256-bit path (lanes_avx2_coppock.cpp), which runs on
// either vector path; the caller asks lanes::available() first.
#pragma once

#include <cstdint>

namespace bq::ta::lanes::avx2 {

// rocSums (lanes.h) with four vectors in flight: the same operations in the
// same order for each bar, so the same double-doubles.
// The bars' closes from closes[0] (within 2^50, the closes lp and sp bars
// before each there too).
void coppockTerms(const int64_t* closes, int lp, int sp, int count, double* xh, double* xl);
// Each term (hi, lo) as ExactSum adds it, times 2^128: a signed 192-bit
// number (s2 s1 s0), for terms below 2^59; the fast path in lanes, any other
// lane by the general one. Answers the OR of s2 ^ (s2 >> 63) over the terms
// (arithmetic shift): where it is below 2^k, every term lies within 2^k in
// magnitude (s2 in [-2^k, 2^k)).
uint64_t coppockParts(const double* hi, const double* lo, int count, uint64_t* s0, uint64_t* s1, uint64_t* s2);
// ExactSum::quotient(den) of the four-limb sums (l3 l2 l1 l0, the fifth limb
// l3's sign), the fast path in lanes and the scalar quotient for any lane
// it does not decide: the nearest double to each sum over den.
void exactQuotients(const uint64_t* l0, const uint64_t* l1, const uint64_t* l2, const uint64_t* l3, int count,
                    uint64_t den, double* out);

}  // namespace bq::ta::lanes::avx2
