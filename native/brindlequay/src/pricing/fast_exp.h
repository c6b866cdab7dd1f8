// e^x to about one ulp, written without branches or calls so that loops over
// it vectorise (the boundary sums of pricing/american/). One template for a
// plain double and for a register of them (simd::Vd): every lane takes the
// steps of the scalar code, the same bits. Below -708 the result is e^-708
// (negligible in every sum here); NaN stays NaN.
#pragma once

#include "simd/vec.h"

#include <cstdint>

namespace bq {
namespace {

template <class V>
inline V fastExp(V x) {
    x = simd::max(-708.0, x);  // NaN in x is kept (the second operand)
    x = simd::min(708.0, x);
    constexpr double kLog2e = 1.4426950408889634, kLn2Hi = 6.93147180369123816490e-01,
                     kLn2Lo = 1.90821492927058770002e-10, kShift = 6755399441055744.0;  // 1.5 * 2^52
    const V t = x * kLog2e + kShift;
    const V k = t - kShift;
    const V r = (x - k * kLn2Hi) - k * kLn2Lo;
    // Taylor series of e^r on |r| <= ln(2) / 2, degree 12.
    V p = r * (1.0 / 479001600.0) + 1.0 / 39916800.0;
    p = p * r + 1.0 / 3628800.0;
    p = p * r + 1.0 / 362880.0;
    p = p * r + 1.0 / 40320.0;
    p = p * r + 1.0 / 5040.0;
    p = p * r + 1.0 / 720.0;
    p = p * r + 1.0 / 120.0;
    p = p * r + 1.0 / 24.0;
    p = p * r + 1.0 / 6.0;
    p = p * r + 0.5;
    p = p * r + 1.0;
    p = p * r + 1.0;
    const auto ki = simd::bitsOf(t) - std::int64_t{0x4338000000000000};  // the bits of kShift: ki = k
    return p * simd::fromBits((ki + 1023) << 52);
}

}  // namespace
}  // namespace bq
