// An exact running sum of double-double terms, in fixed point.
//
// A double-double running sum's bits are those of its chain of additions,
// one after the other. ExactSum holds instead the exact sum of its terms'
// parts as one integer, so that the order of the additions does not matter
// (integer addition is associative), and value() rounds that sum once to the
// nearest double.
//
// The integer is the sum times 2^128 in five 64-bit limbs, two's complement,
// limb 0 the lowest: 128 fraction bits and 192 integer bits with the sign.
//
// - A term's high part is held exactly wherever its last bit is 2^-128 or
//   more, that is for every |hi| of 2^-76 or more, far below the callers'
//   least nonzero term (2^-64; see volume_functions.cpp).
// - A low part's bits below 2^-128 are rounded there, half away from zero
//   (an error of at most 2^-129 a term; none where they are on the grid,
//   as in the faster path below, which takes only such terms).
// - The sum must stay below 2^191 in magnitude: terms below 2^129 (the
//   callers' bound) keep it there for 2^62 terms.
//
// So the sum of n terms is exact to n 2^-129, and value() is the nearest
// double to it (ties to even). add() has a fast path for the usual terms
// (2^-12 <= |hi| < 2^52, lo's exponent 54 to 64 below hi's: its bits on
// the grid) and value() one for the usual sums (2 <= |sum| < 2^53); both
// give the same bits as the general paths, which take every other case.
#pragma once

#include "ta/exact.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace bq::ta {

namespace exactsum {

using u128 = unsigned __int128;

BQ_DD_INLINE uint64_t bitsOf(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}
BQ_DD_INLINE double doubleOf(uint64_t b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}
// 2^e for -1022 <= e <= 1023.
BQ_DD_INLINE double powerOfTwo(int e) { return doubleOf(static_cast<uint64_t>(1023 + e) << 52); }

// a + b + carry, the carry out in carry.
BQ_DD_INLINE uint64_t addCarry(uint64_t a, uint64_t b, unsigned char& carry) {
#if defined(__x86_64__)
    unsigned long long s;
    carry = _addcarry_u64(carry, a, b, &s);
    return s;
#else
    const u128 s = static_cast<u128>(a) + b + carry;
    carry = static_cast<unsigned char>(s >> 64);
    return static_cast<uint64_t>(s);
#endif
}

constexpr uint64_t kMantissa = (uint64_t{1} << 52) - 1, kHidden = uint64_t{1} << 52;

// Three limbs (lowest first) in registers: l += a, one chain of
// add-with-carry (wrapping); the source limbs may stay in memory.
BQ_DD_INLINE void add3(uint64_t& l0, uint64_t& l1, uint64_t& l2, uint64_t a0, uint64_t a1, uint64_t a2) {
#if defined(__x86_64__)
    asm("addq %[a0], %[l0]\n\tadcq %[a1], %[l1]\n\tadcq %[a2], %[l2]"
        : [l0] "+r"(l0), [l1] "+r"(l1), [l2] "+r"(l2)
        : [a0] "rm"(a0), [a1] "rm"(a1), [a2] "rm"(a2)
        : "cc");
#else
    unsigned char c = 0;
    l0 = addCarry(l0, a0, c);
    l1 = addCarry(l1, a1, c);
    l2 = addCarry(l2, a2, c);
#endif
}

// l -= a for three limbs, as add3.
BQ_DD_INLINE void sub3(uint64_t& l0, uint64_t& l1, uint64_t& l2, uint64_t a0, uint64_t a1, uint64_t a2) {
#if defined(__x86_64__)
    asm("subq %[a0], %[l0]\n\tsbbq %[a1], %[l1]\n\tsbbq %[a2], %[l2]"
        : [l0] "+r"(l0), [l1] "+r"(l1), [l2] "+r"(l2)
        : [a0] "rm"(a0), [a1] "rm"(a1), [a2] "rm"(a2)
        : "cc");
#else
    unsigned char c = 1;  // plus the two's complement
    l0 = addCarry(l0, ~a0, c);
    l1 = addCarry(l1, ~a1, c);
    l2 = addCarry(l2, ~a2, c);
#endif
}

// Four-limb two's complement numbers (lowest first) in registers: l += a and
// l -= a, each one chain of add-with-carry (wrapping).
BQ_DD_INLINE void add4(uint64_t& l0, uint64_t& l1, uint64_t& l2, uint64_t& l3, uint64_t a0, uint64_t a1, uint64_t a2,
                       uint64_t a3) {
#if defined(__x86_64__)
    asm("addq %[a0], %[l0]\n\tadcq %[a1], %[l1]\n\tadcq %[a2], %[l2]\n\tadcq %[a3], %[l3]"
        : [l0] "+r"(l0), [l1] "+r"(l1), [l2] "+r"(l2), [l3] "+r"(l3)
        : [a0] "r"(a0), [a1] "r"(a1), [a2] "r"(a2), [a3] "r"(a3)
        : "cc");
#else
    unsigned char c = 0;
    l0 = addCarry(l0, a0, c);
    l1 = addCarry(l1, a1, c);
    l2 = addCarry(l2, a2, c);
    l3 = addCarry(l3, a3, c);
#endif
}
BQ_DD_INLINE void sub4(uint64_t& l0, uint64_t& l1, uint64_t& l2, uint64_t& l3, uint64_t a0, uint64_t a1, uint64_t a2,
                       uint64_t a3) {
#if defined(__x86_64__)
    asm("subq %[a0], %[l0]\n\tsbbq %[a1], %[l1]\n\tsbbq %[a2], %[l2]\n\tsbbq %[a3], %[l3]"
        : [l0] "+r"(l0), [l1] "+r"(l1), [l2] "+r"(l2), [l3] "+r"(l3)
        : [a0] "r"(a0), [a1] "r"(a1), [a2] "r"(a2), [a3] "r"(a3)
        : "cc");
#else
    unsigned char c = 1;
    l0 = addCarry(l0, ~a0, c);
    l1 = addCarry(l1, ~a1, c);
    l2 = addCarry(l2, ~a2, c);
    l3 = addCarry(l3, ~a3, c);
#endif
}

}  // namespace exactsum

class ExactSum {
public:
    static constexpr int kLimbs = 5;
    static constexpr int kFractionBits = 128;

    // The limbs, lowest first (two's complement of the sum times 2^128).
    uint64_t limb[kLimbs] = {};

    // Adds hi + lo (|hi| < 2^129, both finite).
    BQ_DD_INLINE void add(DD t) {
        uint64_t s0, s1, s2;
        if (__builtin_expect(fastParts(t, s0, s1, s2), 1)) return addParts(s0, s1, s2);
        addPart(t.hi);
        addPart(t.lo);
    }

    // The usual term (2^-12 <= |hi| < 2^52, or hi zero; lo's exponent 54 to
    // 64 below hi's, or lo zero) times 2^128 as a signed 192-bit number
    // (s2 s1 s0, below 2^181 in magnitude), exactly; false for any other.
    //
    // For hi's exponent E, r = E + 12: hi 2^128 = m 2^64 2^r for its signed
    // mantissa m, and lo 2^128 = y 2^r, y = lo 2^(116 - E), a whole number
    // below 2^63 in magnitude (lo's bits lie within 64 below hi's last one,
    // and lo is below half an ulp of hi), as almost always: lo is at most
    // half an ulp of hi. A zero hi as if in 1's binade (its mantissa is 0
    // there; a subnormal one keeps its exponent 0, outside), a zero lo as if
    // 60 below hi.
    static BQ_DD_INLINE bool fastParts(DD t, uint64_t& s0, uint64_t& s1, uint64_t& s2) {
        using namespace exactsum;
        const uint64_t hb = bitsOf(t.hi), lb = bitsOf(t.lo);
        const uint64_t e = (hb << 1) == 0 ? 1023 : (hb >> 52) & 0x7ff;
        const uint64_t el = (lb << 1) == 0 ? e - 60 : (lb >> 52) & 0x7ff;
        const uint64_t r = e - 1011;
        if (!((r < 64) & (e - 54 - el <= 10))) return false;
        // y as lo's signed mantissa shifted by 64 less the exponents' distance
        // (0 to 10), exactly lo 2^(116 - E).
        const uint64_t ml = (lb & kMantissa) | ((lb << 1) == 0 ? 0 : kHidden);
        const uint64_t sl = static_cast<uint64_t>(static_cast<int64_t>(lb) >> 63);
        const auto yi = static_cast<int64_t>(((ml << (el + 64 - e)) ^ sl) - sl);
        const uint64_t m = (hb & kMantissa) | ((hb << 1) == 0 ? 0 : kHidden);
        const uint64_t sign = static_cast<uint64_t>(static_cast<int64_t>(hb) >> 63);
        // T = m 2^64 + y as a signed 128-bit number (th, tl), times 2^r.
        const uint64_t tl = static_cast<uint64_t>(yi);
        const uint64_t th = ((m ^ sign) - sign) + static_cast<uint64_t>(yi >> 63);
        const int k = static_cast<int>(r);
        s0 = tl << k;
        s1 = (th << k) | ((tl >> 1) >> (63 - k));
        s2 = static_cast<uint64_t>((static_cast<int64_t>(th) >> 1) >> (63 - k));
        return true;
    }

    // The three low limbs of what add(t) adds (fastParts' number, else the
    // general path's): the signed 192-bit number itself for terms below
    // 2^63 in magnitude.
    static void partsOf(DD t, uint64_t& s0, uint64_t& s1, uint64_t& s2) {
        if (fastParts(t, s0, s1, s2)) return;
        ExactSum part;
        part.addPart(t.hi);
        part.addPart(t.lo);
        s0 = part.limb[0];
        s1 = part.limb[1];
        s2 = part.limb[2];
    }

    // Adds the signed 192-bit number (s2 s1 s0).
    BQ_DD_INLINE void addParts(uint64_t s0, uint64_t s1, uint64_t s2) {
        const auto sx = static_cast<uint64_t>(static_cast<int64_t>(s2) >> 63);
#if defined(__x86_64__)
        // One chain of add-with-carry (the compiler's own, through a flag it
        // may clobber in between, takes more steps).
        asm("addq %[s0], %[l0]\n\tadcq %[s1], %[l1]\n\tadcq %[s2], %[l2]\n\tadcq %[sx], %[l3]\n\tadcq %[sx], %[l4]"
            : [l0] "+r"(limb[0]), [l1] "+r"(limb[1]), [l2] "+r"(limb[2]), [l3] "+r"(limb[3]), [l4] "+r"(limb[4])
            : [s0] "r"(s0), [s1] "r"(s1), [s2] "r"(s2), [sx] "r"(sx)
            : "cc");
#else
        unsigned char c = 0;
        limb[0] = exactsum::addCarry(limb[0], s0, c);
        limb[1] = exactsum::addCarry(limb[1], s1, c);
        limb[2] = exactsum::addCarry(limb[2], s2, c);
        limb[3] = exactsum::addCarry(limb[3], sx, c);
        limb[4] = exactsum::addCarry(limb[4], sx, c);
#endif
    }

    // Whether the sum lies within 2^62 in magnitude: limbs 3 and 4 are then
    // the sign of limb 2, and stay so over 256 more terms of the fast path
    // (each below 2^53), which a three-limb addition then takes.
    bool narrow() const {
        const uint64_t sign = static_cast<uint64_t>(static_cast<int64_t>(limb[2]) >> 63);
        return ((limb[3] ^ sign) | (limb[4] ^ sign)) == 0 && limb[2] + (uint64_t{1} << 62) < (uint64_t{1} << 63);
    }
    // Limbs 3 and 4 from limb 2's sign, after three-limb additions.
    void widen() { limb[3] = limb[4] = static_cast<uint64_t>(static_cast<int64_t>(limb[2]) >> 63); }

    // The sum rounded to the nearest double, ties to even (+0 for zero).
    BQ_DD_INLINE double value() const {
        const uint64_t sign = static_cast<uint64_t>(static_cast<int64_t>(limb[2]) >> 63);
        // |sum| in [2, 2^53): the integer part is limb 2 (floor), exact as a
        // double; the fraction R in [0, 1) rounded to odd on the grid 2^-53
        // (its 53 top bits, the last one set where any bit below is). The
        // sum's rounding boundaries are multiples of 2^-52 there, and the
        // odd multiple of 2^-53 lies on the same side of each as the
        // fraction (and is it where exact), so the one rounded addition
        // gives the nearest double to the sum.
        const uint64_t a = limb[2] ^ sign;  // |floor| or |floor| - 1
        if (__builtin_expect(((limb[3] ^ sign) | (limb[4] ^ sign)) == 0 && a - 2 < (uint64_t{1} << 53) - 3, 1)) {
            const uint64_t odd = (limb[1] >> 11) | static_cast<uint64_t>(((limb[1] << 53) | limb[0]) != 0);
            return static_cast<double>(static_cast<int64_t>(limb[2])) +
                   static_cast<double>(static_cast<int64_t>(odd)) * 0x1p-53;
        }
        return valueSlow();
    }

    // Adds t times k (t as add() takes it, 1 <= k < 2^32): exactly k times
    // what add(t) adds, its low part's rounding included, so that a weighted
    // window's sum takes each weight as a whole number. The sum must stay
    // within the bound above (k |t| below 2^129 keeps it there for 2^62
    // terms, as for add()).
    BQ_DD_INLINE void addTimes(DD t, uint64_t k) {
        uint64_t s0, s1, s2;
        if (__builtin_expect(fastParts(t, s0, s1, s2), 1)) return addProduct(s0, s1, s2, k);
        ExactSum part;
        part.addPart(t.hi);
        part.addPart(t.lo);
        // The five limbs times k, wrapping: the product of the two's
        // complement is the two's complement of the product.
        uint64_t carry = 0;
        for (int j = 0; j < kLimbs; ++j) {
            const exactsum::u128 p = static_cast<exactsum::u128>(part.limb[j]) * k + carry;
            part.limb[j] = static_cast<uint64_t>(p);
            carry = static_cast<uint64_t>(p >> 64);
        }
        add(part);
    }

    // Adds the signed 192-bit number (s2 s1 s0) times k (k < 2^63): a
    // signed number of at most 255 bits, in four limbs and the sign.
    BQ_DD_INLINE void addProduct(uint64_t s0, uint64_t s1, uint64_t s2, uint64_t k) {
        using exactsum::u128;
        const u128 p0 = static_cast<u128>(s0) * k, p1 = static_cast<u128>(s1) * k;
        const i128 p2 = static_cast<i128>(static_cast<int64_t>(s2)) * static_cast<i128>(k);
        unsigned char c = 0;
        const uint64_t r0 = static_cast<uint64_t>(p0);
        const uint64_t r1 = exactsum::addCarry(static_cast<uint64_t>(p1), static_cast<uint64_t>(p0 >> 64), c);
        const uint64_t r2 = exactsum::addCarry(static_cast<uint64_t>(p2), static_cast<uint64_t>(p1 >> 64), c);
        const uint64_t r3 = static_cast<uint64_t>(p2 >> 64) + c;
        const uint64_t r4 = static_cast<uint64_t>(static_cast<int64_t>(r3) >> 63);
        c = 0;
        limb[0] = exactsum::addCarry(limb[0], r0, c);
        limb[1] = exactsum::addCarry(limb[1], r1, c);
        limb[2] = exactsum::addCarry(limb[2], r2, c);
        limb[3] = exactsum::addCarry(limb[3], r3, c);
        limb[4] = exactsum::addCarry(limb[4], r4, c);
    }

    // Adds, or subtracts, another sum (wrapping, exactly while within the
    // bound).
    BQ_DD_INLINE void add(const ExactSum& o) {
        unsigned char c = 0;
        for (int j = 0; j < kLimbs; ++j) limb[j] = exactsum::addCarry(limb[j], o.limb[j], c);
    }
    BQ_DD_INLINE void subtract(const ExactSum& o) {
        unsigned char c = 1;
        for (int j = 0; j < kLimbs; ++j) limb[j] = exactsum::addCarry(limb[j], ~o.limb[j], c);
    }

    // The sum divided by d (1 <= d < 2^53) rounded to the nearest double,
    // ties to even (+0 for zero): one rounding of the exact quotient.
    //
    // Where 1 <= |sum| < 2^51 (limbs 3 and 4 the sign of limb 2, limb 2
    // neither 0 nor -1), the sum as a double-double h + l (limb 2 and the
    // fraction's top 53 bits, exact, by one two-sum; the next 52 bits
    // truncated below 2^-105 into l) and two quotient digits q0 = RN(h / d),
    // the exact remainder h - q0 d, q1 = RN((h - q0 d + l) / d). With u =
    // 2^-53 (|h| >= 1): |h + l - sum| <= 4.01 u^2 |h|, the remainder's sum
    // with l rounds by at most 3.01 u^2 |h| and q1 by 3.02 u^2 |h| / d, so
    // that |sum / d - q0 - q1| <= 10.1 u^2 |q0|. With B = 64 u^2 |q0|, q1 -
    // B and q1 + B (rounded: by at most 3.04 u^2 |q0| each) still lie beyond
    // that bound on either side; where q0 + (q1 - B) and q0 + (q1 + B)
    // round to the same double, every number between does (rounding is
    // monotone), the exact quotient among them, and that double is the
    // answer. Otherwise (the quotient within about 2^-49 ulp of a midpoint,
    // or exactly on one) quotientSlow() decides; sums below 1 take the same
    // steps on the sum times 2^32 or 2^64 first, every other sum
    // quotientSlow(). The same double whatever the path: one definition.
    BQ_DD_INLINE double quotient(uint64_t d) const {
        const uint64_t sign = static_cast<uint64_t>(static_cast<int64_t>(limb[2]) >> 63);
        const uint64_t a = limb[2] ^ sign;  // |floor| or |floor| - 1
        if (__builtin_expect(((limb[3] ^ sign) | (limb[4] ^ sign)) == 0 && a - 1 < (uint64_t{1} << 51) - 1 &&
                                 d < (uint64_t{1} << 53),
                             1)) {
            const double v = quotientOfParts(static_cast<int64_t>(limb[2]), limb[1], limb[0], static_cast<double>(d));
            if (v == v) return v;
        } else if (((limb[2] ^ sign) | (limb[3] ^ sign) | (limb[4] ^ sign)) == 0) {
            // |sum| <= 1: zero, or the same steps on the sum times 2^32 or
            // 2^64 (the limbs shifted), the quotient scaled back exactly (no
            // value here comes near the subnormals).
            if ((limb[0] | limb[1] | sign) == 0) return 0.0;
            for (int shift = 32; shift <= 64; shift += 32) {
                const uint64_t h2 = shift == 64 ? limb[1] : (limb[2] << 32) | (limb[1] >> 32);
                const uint64_t h1 = shift == 64 ? limb[0] : (limb[1] << 32) | (limb[0] >> 32);
                const uint64_t h0 = shift == 64 ? 0 : limb[0] << 32;
                const uint64_t b = h2 ^ sign;
                if ((b >> 63) == 0 && b - 1 < (uint64_t{1} << 51) - 1) {
                    const double v = quotientOfParts(static_cast<int64_t>(h2), h1, h0, static_cast<double>(d));
                    if (v == v) return v * (shift == 64 ? 0x1p-64 : 0x1p-32);
                    break;
                }
            }
        }
        return quotientSlow(d);
    }

    // quotient()'s fast path for a sum of limbs (l2 l1 l0) with 1 <= |l2| <
    // 2^51, l2 not -1, and d a whole double in [1, 2^53): the nearest double
    // to the quotient, or NaN where the bound above does not decide it.
    static BQ_DD_INLINE double quotientOfParts(int64_t l2, uint64_t l1, uint64_t l0, double d) {
        const double whole = static_cast<double>(l2);
        const double top = static_cast<double>(static_cast<int64_t>(l1 >> 11)) * 0x1p-53;
        const double next = static_cast<double>(static_cast<int64_t>(((l1 & 0x7ff) << 41) | (l0 >> 23))) * 0x1p-105;
        const DD s = twoSum(whole, top);
        const double h = s.hi, l = s.lo + next;
        const double q0 = h / d;
        const DD p = twoProdBounded(q0, d);
        const double r = (h - p.hi) - p.lo;  // h - q0 d, exactly
        const double q1 = (r + l) / d;
        const double b = __builtin_fabs(q0) * 0x1p-100;
        const double below = q0 + (q1 - b), above = q0 + (q1 + b);
        return below == above ? below : kNaN;
    }

    // The sum's magnitude in kLimbs limbs (lowest first) at a; true where the
    // sum is negative.
    bool magnitudeInto(uint64_t* a) const {
        const bool negative = limb[kLimbs - 1] >> 63;
        unsigned char c = negative ? 1 : 0;
        for (int k = 0; k < kLimbs; ++k) a[k] = exactsum::addCarry(negative ? ~limb[k] : limb[k], 0, c);
        return negative;
    }

    // quotient() for any sum: the magnitude times 2^128 divided by d in
    // whole numbers (seven limbs, the two lowest zeros, so that the
    // quotient of any nonzero sum has 75 bits or more), the remainder's
    // being nonzero a sticky bit, then rounded as valueSlow() rounds.
    double quotientSlow(uint64_t d) const {
        using namespace exactsum;
        constexpr int kWide = kLimbs + 2;
        uint64_t a[kWide] = {};
        const bool negative = magnitudeInto(a + 2);
        u128 rem = 0;
        for (int k = kWide - 1; k >= 0; --k) {
            const u128 cur = (rem << 64) | a[k];
            a[k] = static_cast<uint64_t>(cur / d);
            rem = cur % d;
        }
        const double m = nearestOf(a, kWide, rem != 0, kFractionBits + 128);
        return negative ? -m : m;
    }

    // The sum divided by any whole d, 0 < |d| < 2^126, rounded to the
    // nearest double, ties to even (+0 for zero): quotient() of the sum, or
    // of its negation for a negative d, where |d| < 2^64; quotientWide()
    // beyond. One rounding of the exact quotient either way.
    double quotientBy(i128 d) const {
        using exactsum::u128;
        if (d < 0) {
            ExactSum negated;
            negated.subtract(*this);
            return negated.quotientBy(-d);
        }
        const auto m = static_cast<u128>(d);
        return (m >> 64) == 0 ? quotient(static_cast<uint64_t>(m)) : quotientWide(m);
    }

    // quotientSlow() for 2^64 <= d < 2^126: the magnitude times 2^256 (four
    // zero limbs below, so that the quotient of any nonzero sum, 2^-128 or
    // more, has 130 bits or more) divided bit by bit, the remainder (below d,
    // so below 2^127 after its shift) the sticky bit. Slow; only windows of
    // volumes near 2^63 come here.
    double quotientWide(exactsum::u128 d) const {
        using namespace exactsum;
        constexpr int kWide = kLimbs + 4;
        uint64_t a[kWide] = {};
        const bool negative = magnitudeInto(a + 4);
        u128 rem = 0;
        for (int k = kWide - 1; k >= 0; --k) {
            uint64_t q = 0;
            for (int b = 63; b >= 0; --b) {
                rem = (rem << 1) | ((a[k] >> b) & 1);
                const uint64_t take = rem >= d ? 1 : 0;
                rem -= d & (u128{0} - take);
                q = (q << 1) | take;
            }
            a[k] = q;
        }
        const double m = nearestOf(a, kWide, rem != 0, kFractionBits + 256);
        return negative ? -m : m;
    }

    // The nearest double to (the kWide-limb magnitude a, plus a sticky
    // amount below its last bit where sticky) times 2^-fraction: its leading
    // 64 bits rounded to odd, then converted, as valueSlow().
    static double nearestOf(const uint64_t* a, int count, bool sticky, int fraction) {
        using namespace exactsum;
        int j = count - 1;
        while (j >= 0 && a[j] == 0) --j;
        if (j < 0) return 0.0;  // zero (whose remainder is zero too)
        const int lz = __builtin_clzll(a[j]);
        uint64_t top = a[j] << lz, rest = sticky ? 1 : 0;
        if (j > 0) {
            if (lz > 0) top |= a[j - 1] >> (64 - lz);
            rest |= a[j - 1] << lz;
            for (int k = 0; k < j - 1; ++k) rest |= a[k];
        }
        const uint64_t odd = (top >> 1) | (top & 1) | static_cast<uint64_t>(rest != 0);
        // The leading bit is bit 64 j + 63 - lz, bit 62 of odd; the scale
        // lies within [-320, 200] for the callers' sizes.
        return static_cast<double>(static_cast<int64_t>(odd)) * powerOfTwo(64 * j - lz + 1 - fraction);
    }

    bool operator==(const ExactSum& o) const {
        for (int k = 0; k < kLimbs; ++k)
            if (limb[k] != o.limb[k]) return false;
        return true;
    }

    // Adds one double (finite, |x| < 2^190): exactly where its last bit is
    // 2^-128 or more, else rounded to 2^-128 half away from zero.
    void addPart(double x) {
        using namespace exactsum;
        const uint64_t b = bitsOf(x);
        const int e = static_cast<int>((b >> 52) & 0x7ff);
        if (e == 0) return;  // a zero, or below 2^-1022: 0 on the grid
        const uint64_t m = (b & kMantissa) | kHidden;
        const int p = e - 947;  // x 2^128 = m 2^p
        uint64_t mag[kLimbs] = {};
        if (p < 0) {
            if (p < -53) return;  // m 2^p < 2^53 2^-54: rounds to 0
            mag[0] = (m + (uint64_t{1} << (-p - 1))) >> -p;
        } else {
            const int q = p >> 6;
            if (q >= kLimbs) return;  // beyond the bound above: not reached
            const u128 w = static_cast<u128>(m) << (p & 63);
            mag[q] = static_cast<uint64_t>(w);
            if (q + 1 < kLimbs) mag[q + 1] = static_cast<uint64_t>(w >> 64);
        }
        // Plus the magnitude, or plus its two's complement (~mag + 1).
        const uint64_t flip = b >> 63 ? ~uint64_t{0} : 0;
        unsigned char c = static_cast<unsigned char>(flip & 1);
        for (int k = 0; k < kLimbs; ++k) limb[k] = addCarry(limb[k], mag[k] ^ flip, c);
    }

    // value() for any sum: the magnitude's leading 64 bits rounded to odd
    // (63 bits, the last one set where any bit below is), then to 53 bits
    // by the conversion, which is the nearest double to the magnitude (63
    // bits are at least two more than 53).
    double valueSlow() const {
        using namespace exactsum;
        uint64_t a[kLimbs];
        const bool negative = magnitudeInto(a);
        int j = kLimbs - 1;
        while (j >= 0 && a[j] == 0) --j;
        if (j < 0) return 0.0;
        const int lz = __builtin_clzll(a[j]);
        uint64_t top = a[j] << lz, rest = 0;
        if (j > 0) {
            if (lz > 0) top |= a[j - 1] >> (64 - lz);
            rest = a[j - 1] << lz;
            for (int k = 0; k < j - 1; ++k) rest |= a[k];
        }
        const uint64_t odd = (top >> 1) | (top & 1) | static_cast<uint64_t>(rest != 0);
        // The leading bit is bit 64 j + 63 - lz of the integer, bit 62 of odd.
        const double d = static_cast<double>(static_cast<int64_t>(odd)) * powerOfTwo(64 * j - lz + 1 - kFractionBits);
        return negative ? -d : d;
    }

};

}  // namespace bq::ta
