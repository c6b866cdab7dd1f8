// ExactSum::fastParts (exact_sum.h) four double-doubles at a time, for the
// sources compiled for AVX2 (lanes_avx2_exact_sum.cpp, lanes_avx2_coppock.cpp):
// integer steps only, the same numbers as the scalar ones.
#pragma once

#if defined(__x86_64__)
#include "ta/exact_sum.h"

#include <immintrin.h>

namespace bq::ta::lanes::avx2 {

// The signed 192-bit numbers of the terms (hb, lb: their high and low parts'
// bits) stored to s0, s1, s2 (lowest first), as fastParts gives them where
// it takes the term; answers the lanes it does not take (all ones), whose
// stored parts mean nothing.
BQ_DD_INLINE __m256i exactSumParts4(__m256i hb, __m256i lb, uint64_t* s0, uint64_t* s1, uint64_t* s2) {
    using namespace exactsum;
    const auto set1 = [](int64_t x) __attribute__((always_inline)) { return _mm256_set1_epi64x(x); };
    const __m256i zero = _mm256_setzero_si256();
    const auto negative = [&](__m256i x) __attribute__((always_inline)) { return _mm256_cmpgt_epi64(zero, x); };
    // (m ^ s) - s: m negated where s is all ones.
    const auto withSign = [](__m256i m, __m256i s) __attribute__((always_inline)) {
        return _mm256_sub_epi64(_mm256_xor_si256(m, s), s);
    };
    const __m256i m7ff = set1(0x7ff), mant = set1(static_cast<int64_t>(kMantissa)), hidden = set1(static_cast<int64_t>(kHidden));
    const __m256i c1023 = set1(1023), c60 = set1(60), c1011 = set1(1011), c54 = set1(54), c63 = set1(63), c10 = set1(10),
                  c64 = set1(64);
    const __m256i hz = _mm256_cmpeq_epi64(_mm256_slli_epi64(hb, 1), zero);
    const __m256i lz = _mm256_cmpeq_epi64(_mm256_slli_epi64(lb, 1), zero);
    const __m256i e = _mm256_blendv_epi8(_mm256_and_si256(_mm256_srli_epi64(hb, 52), m7ff), c1023, hz);
    const __m256i el =
        _mm256_blendv_epi8(_mm256_and_si256(_mm256_srli_epi64(lb, 52), m7ff), _mm256_sub_epi64(e, c60), lz);
    const __m256i r = _mm256_sub_epi64(e, c1011);
    const __m256i d = _mm256_sub_epi64(_mm256_sub_epi64(e, c54), el);  // 0 to 10 on the path
    const __m256i bad = _mm256_or_si256(_mm256_or_si256(negative(r), _mm256_cmpgt_epi64(r, c63)),
                                        _mm256_or_si256(negative(d), _mm256_cmpgt_epi64(d, c10)));
    const __m256i ml = _mm256_or_si256(_mm256_and_si256(lb, mant), _mm256_andnot_si256(lz, hidden));
    const __m256i yi = withSign(_mm256_sllv_epi64(ml, _mm256_sub_epi64(c10, d)), negative(lb));
    const __m256i mh = _mm256_or_si256(_mm256_and_si256(hb, mant), _mm256_andnot_si256(hz, hidden));
    const __m256i th = _mm256_sub_epi64(withSign(mh, negative(hb)), _mm256_srli_epi64(yi, 63));
    const __m256i left = _mm256_sub_epi64(c64, r);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s0), _mm256_sllv_epi64(yi, r));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s1),
                        _mm256_or_si256(_mm256_sllv_epi64(th, r), _mm256_srlv_epi64(yi, left)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s2),
                        _mm256_or_si256(_mm256_srlv_epi64(th, left), _mm256_sllv_epi64(negative(th), r)));
    return bad;
}

}  // namespace bq::ta::lanes::avx2
#endif
