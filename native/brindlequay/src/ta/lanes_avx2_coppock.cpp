// COPPOCK's terms and quotients in lanes (lanes_coppock.h); compiled for AVX2
// with FMA, as every lanes_avx2 source.
#include "ta/lanes_coppock.h"

#include "ta/lanes_paths.h"

#if defined(__x86_64__)
#include "simd/vec.h"
#include "ta/exact_sum.h"
#include "ta/exact_sum_avx2.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace bq::ta::lanes::avx2 {
#include "ta/lanes_unit.inc"

namespace {
inline DD rocOfWhole(double x, double p) { return p == 0.0 ? DD(0.0) : DD(x - p) * 100.0 / DD(p); }
}  // namespace

// rocSums's steps, four vectors of bars side by side: each rate's three
// quotient digits are a chain of dependent divisions that alone leaves the
// dividers waiting.
void coppockTerms(const int64_t* closes, int lp, int sp, int count, double* xh, double* xl) {
    constexpr int kVectors = 4, kStep = kVectors * kWidth;
    // Closes within 2^50 as doubles, exactly: x + 1.5 2^52 as a double's
    // bits, less 1.5 2^52.
    const __m256i magic = _mm256_set1_epi64x(0x4338000000000000);
    const V offset = set1(0x1.8p52);
    auto whole = [&](const int64_t* at) __attribute__((always_inline)) {
        const __m256i b = _mm256_add_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), magic);
        return V{_mm256_castsi256_pd(b)} - offset;
    };
    const V zero = set1(0.0), hundred = set1(100.0);
    auto roc = [&](V c, V p) __attribute__((always_inline)) {
        const VD q = divDD(mul(VD{c - p, zero}, hundred), VD{p, zero});
        const simd::Md none = p == zero;
        return VD{simd::select(none, zero, q.hi), simd::select(none, zero, q.lo)};
    };
    // Where 100 |c - p| < 2^53: the numerator 100 (c - p) is one whole
    // double (its product's error +0), so the operator's quotient of (num,
    // +0) by (p, +0), p whole below 2^50, is exactNumeratorQuotient's two
    // digits (lanes_ops.inc), the same double-double up to the signs of zero
    // parts, which no sum of the terms reads.
    const V limit = set1(0x1p53 / 100.0);
    auto rocWhole = [&](V c, V p) __attribute__((always_inline)) {
        const VD q = exactNumeratorQuotient((c - p) * hundred, p);
        const simd::Md none = p == zero;
        return VD{simd::select(none, zero, q.hi), simd::select(none, zero, q.lo)};
    };
    int i = 0;
    for (; i + kStep <= count; i += kStep) {
        VD r[kVectors];
        bool moderate = true;
        V c[kVectors], pl[kVectors], ps[kVectors];
        for (int v = 0; v < kVectors; ++v) {
            const int k = i + v * kWidth;
            c[v] = whole(closes + k);
            pl[v] = whole(closes + k - lp);
            ps[v] = whole(closes + k - sp);
            moderate &= simd::all(simd::abs(c[v] - pl[v]) < limit) && simd::all(simd::abs(c[v] - ps[v]) < limit);
        }
        for (int v = 0; v < kVectors; ++v)
            r[v] = moderate ? add(rocWhole(c[v], pl[v]), rocWhole(c[v], ps[v])) : add(roc(c[v], pl[v]), roc(c[v], ps[v]));
        for (int v = 0; v < kVectors; ++v) {
            store(xh + i + v * kWidth, r[v].hi);
            store(xl + i + v * kWidth, r[v].lo);
        }
    }
    for (; i + kWidth <= count; i += kWidth) {
        const V c = whole(closes + i);
        const VD r = add(roc(c, whole(closes + i - lp)), roc(c, whole(closes + i - sp)));
        store(xh + i, r.hi);
        store(xl + i, r.lo);
    }
    for (; i < count; ++i) {
        const double x = static_cast<double>(closes[i]);
        const DD r = rocOfWhole(x, static_cast<double>(closes[i - lp])) + rocOfWhole(x, static_cast<double>(closes[i - sp]));
        xh[i] = r.hi;
        xl[i] = r.lo;
    }
}

// exactSumParts (lanes_avx2_exact_sum.cpp) with each lane outside the fast
// path (terms below 2^-12, among them) by ExactSum::partsOf, in place (the
// batch's terms lie below 2^59, so three limbs hold them on either path).
uint64_t coppockParts(const double* hi, const double* lo, int count, uint64_t* s0, uint64_t* s1, uint64_t* s2) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i bound = zero;
    int j = 0;
    for (; j + 4 <= count; j += 4) {
        const __m256i hb = _mm256_castpd_si256(_mm256_loadu_pd(hi + j));
        const __m256i lb = _mm256_castpd_si256(_mm256_loadu_pd(lo + j));
        const __m256i bad = exactSumParts4(hb, lb, s0 + j, s1 + j, s2 + j);
        forEachSetLane(bad, j, [&](int k) { ExactSum::partsOf(DD(hi[k], lo[k]), s0[k], s1[k], s2[k]); });
        const __m256i top = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s2 + j));
        bound = _mm256_or_si256(bound, _mm256_xor_si256(top, _mm256_cmpgt_epi64(zero, top)));
    }
    alignas(32) uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), bound);
    uint64_t out = lanes[0] | lanes[1] | lanes[2] | lanes[3];
    for (; j < count; ++j) {
        ExactSum::partsOf(DD(hi[j], lo[j]), s0[j], s1[j], s2[j]);
        out |= s2[j] ^ static_cast<uint64_t>(static_cast<int64_t>(s2[j]) >> 63);
    }
    return out;
}

// ExactSum::quotient(den) four lanes at a time by exactQuotient4 (the one
// reciprocal RN(1 / den) for every lane), where the sum's limbs 3 and 4 are
// the sign of limb 2; any other lane, or one the bound does not decide, by
// the scalar quotient.
void exactQuotients(const uint64_t* l0, const uint64_t* l1, const uint64_t* l2, const uint64_t* l3, int count,
                    uint64_t den, double* out) {
    exactQuotientsBy<true>(l0, l1, l2, l3, count, den, out);
}

}  // namespace bq::ta::lanes::avx2
#endif
