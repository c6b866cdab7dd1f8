// The Bollinger bands and PERCENTB of a window whose sums are plain doubles,
// from one rounding wherever it is decided: the steps over one value type, a double
// (the FMA build's streams) or a packet of them (the lanes, lanes_ops.inc).
#pragma once

namespace bq::ta {

// The bands of a plain window (whole S and D = n s2 - S^2 below 2^53, the
// factors k zero or of 2^-300 to 2^300 in magnitude, den = n scale whole
// below 2^53) without the double-double chain wherever its rounding is
// decided sooner. Take u = 2^-53, a = up (or -dn for the lower band),
// T = (S + a sqrt(D)) / den the exact band, K = |S| + |a| q.
//
// The kernel's band, ddDiv(mid + sd a, scale), is RN(V) for the real V =
// q1 + c of its last addition, and |V - T| <= 20 u^2 K / den: the root's
// double-double q + RN(RN(D - q^2) / 2q) lies within 2.6 u^2 sqrt(D) of
// sqrt(D) (q = RN(sqrt(D)); sqrt(D) - q - (D - q^2) / 2q is -(sqrt(D) -
// q)^2 / 2q, and c's two roundings move it 2.04 u^2 sqrt(D)); the quotients
// by n (three digits) within 4.01 u^2 of theirs, taking the accurate
// double-double sum's bound of 4 u^2 (3 u^2 is known); the product by a
// within 3.01 u^2; the sum mid + width within 4 u^2 (|S| + |a| sqrt(D)) / n,
// so the numerator within 13.7 u^2 of it; the last division's remainder,
// sum and quotient (three roundings of a value below 2.01 u |q1|) within
// 6.1 u^2 |sum| / scale.
//
// Here, with p = RN(a q): c = RN(RN(D - q^2) / 2 max(q, 1)) as above (0
// where D is 0); (h, e1) = twoSum(S, p), exactly S + p; w = RN(a c +
// RN(a q - p)) and low = RN(e1 + w), so that h + low is S + a sqrt(D)
// within 2.61 + 1 + 2.02 + 3.04 = 8.7 u^2 K (|e1| <= u |h|, |w| <= 2.03 u
// |a| q); y = RN(h RN(1 / den)) (within 2.01 u |h| / den of h / den), the
// remainder RN(h - y den) (within 2.01 u^2 |h|), g = RN(rem + low) (|g| <=
// 5.1 u K, within u |g|) and corr = RN(g RN(1 / den)) (within 2.01 u |g| /
// den): F = y + corr lies within 26.2 u^2 K / den of T, 46.2 u^2 K / den of
// V.
//
// With B = RN(RN(|S| + |p|) RN(2^-98 / den)), at least 255 u^2 K / den:
// z1 = RN(y + RN(corr - B)) and z2 = RN(y + RN(corr + B)) bound the
// roundings of every real from F - B + u (|corr| + B) to F + B - u (|corr|
// + B) (RN is monotone), a range that holds V (|corr| <= 5.2 u K / den), so
// where z1 == z2, RN(V) is z1. B > 0 (K > 0) leaves zeros, whose sign the
// comparison does not see, to the kernel's operations: a range of width 2B
// > 2^-460 about a zero holds values of either sign, whose roundings
// differ. Every value is normal: q is 0 or of 1 to 2^27, |a q| of 2^-300 to
// 2^327 or 0, den below 2^53. Where bands() answers false (in a lane), the
// caller takes the kernel's operations.
//
// Ops gives the value type V, its comparisons' type M, set1, sqrt, max,
// abs and the fused fma (a b + c), fms (a b - c) and fnma (c - a b), each
// rounded once; the sources that use it build with -ffp-contract=off, so
// that no other operation here is fused.
template <class Ops> struct PlainBands {
    using V = typename Ops::V;
    using M = typename Ops::M;
    V up, dn, den, rden, bound;
    static PlainBands of(double up, double dn, double den) {
        return {Ops::set1(up), Ops::set1(dn), Ops::set1(den), Ops::set1(1.0 / den), Ops::set1(0x1p-98 / den)};
    }
    // The band S + a sqrt(D), from p = RN(a q), w and S, over den; true
    // where its rounding is decided.
    M band(V s, V p, V w, V bv, V& out) const {
        const V h = s + p, bb = h - s;
        const V e1 = (s - (h - bb)) + (p - bb);
        const V y = h * rden;
        const V corr = ((Ops::fnma(y, den, h) + (e1 + w)) * rden);
        out = y + (corr - bv);
        return (out == y + (corr + bv)) & (bv > Ops::set1(0.0));
    }
    // Both bands of D and S. Where up and dn are the same bits (Same, the
    // default), the lower band's p and w are the upper's negated (the same
    // roundings of the negated values) and its bound the same.
    template <bool Same> M bands(V d, V s, V& upper, V& lower) const {
        const V q = Ops::sqrt(d);
        const V c = Ops::fnma(q, q, d) / (Ops::max(q, Ops::set1(1.0)) * 2.0);
        const V pu = up * q, pd = Same ? pu : dn * q;
        const V wu = Ops::fma(up, c, Ops::fms(up, q, pu));
        const V wd = Same ? wu : Ops::fma(dn, c, Ops::fms(dn, q, pd));
        const V bu = (Ops::abs(s) + Ops::abs(pu)) * bound, bd = Same ? bu : (Ops::abs(s) + Ops::abs(pd)) * bound;
        return band(s, pu, wu, bu, upper) & band(s, -pd, -wd, bd, lower);
    }
};

// PERCENTB's output of whole v (1 <= v < 2^53) and whole d (|d| < 2^53),
// for 2^-10 <= k2 <= 2^10, without the double-double chain wherever its
// rounding is decided sooner. Take u = 2^-53, Q = d / (k2 sqrt(v)) exact,
// T = 0.5 - Q and K = 0.5 + |Q|; q = RN(sqrt(v)), rho* = v - q^2, x =
// rho* / q^2 (|x| <= 2.02 u).
//
// The kernel's output is RN(V) for a real V within 13 u^2 K of T. Its
// divisor b = mul(q + c, k2), c = RN(RN(rho*) / 2q), lies within 5.7 u^2 of
// k2 sqrt(v): q + c within 2.6 u^2 sqrt(v) (sqrt(v) = q + rho* / 2q - q
// x^2 / 8 + ..., and c's two roundings move it 2.04 u^2 q), the product's
// two roundings 1.01 u^2 and 2.04 u^2 of k2 q. Of the quotient's digits,
// the first remainder d - p1 is exact (d - p1.hi by Sterbenz's lemma, and
// where not zero it lies on a grid no finer than half an ulp of p1.hi, so
// at least |p1.lo|), p1 = b q1 within 3.02 u^2 |d| of b q1; the second
// remainder's product within 3.1 u^3 |d|, q3 within 16.4 u^3 |d / b| of its
// exact value; the last addition's one rounding 2.02 u^2 |Q|: 10.9 u^2 |Q|
// in all. Then 0.5 - qk: twoSum(0.5, -qk.hi) = (a0, e0) exactly and b0 =
// RN(e0 - qk.lo), within 2.1 u^2 K of e0 - qk.lo; quickTwoSum(a0, b0) is
// exact (where |a0| < |b0| and a0 is not zero, qk.hi lies in [1/4, 1], e0
// is 0, b0 = -qk.lo, and a0 = 0.5 - qk.hi, a nonzero multiple of half an
// ulp of qk.hi, is at least |qk.lo|), so its high part is RN(V), V = a0 +
// b0, and the rest of the chain keeps that double.
//
// Here: p = RN(k2 q) with pe = k2 q - p exactly (|pe| <= u p), rp = RN(1 /
// p), y = RN(d rp) (within 2.01 u |d / p|), rem = RN(d - y p), a1 = RN(rem
// - y pe), m = RN(k2 rp) (1 / q within 3.01 u), t = RN(RN(m m / 2) RN(rho*))
// (x / 2 within 9.2 u^2) and corr = RN(RN(a1 rp) - y t). Since Q = (d / p)
// (1 + pe / p)^-1 (1 + x)^-1/2 = y + (d - y p) / p - y pe / p - y x / 2 +
// R2, |R2| <= 8.5 u^2 |Q| (the second-order terms), and corr lies within
// 11.8 + 9.2 + 4.3 u^2 |Q| of the first-order part (a1 within 5.3 u^2 |d|
// of d - y p - y pe, its product by rp 2.01 u of its quotient by p, t as
// above, the last rounding of |corr| <= 4.3 u |Q|), F = y + corr lies
// within 35 u^2 |Q| of Q. With (s, e) = twoSum(0.5, -y) exactly and cr =
// RN(e - corr) (within 5.5 u^2 K of it), s + cr lies within 13 + 35 + 5.5
// = 53.5 u^2 K of V.
//
// With B = RN(RN(0.5 + |y|) 2^-98), at least 255 u^2 K: z1 = RN(s + RN(cr
// - B)) and z2 = RN(s + RN(cr + B)) bound the roundings of every real from
// s + cr - B + u (|cr| + B) to s + cr + B - u (|cr| + B) (RN is monotone), a
// range that holds V (u |cr| <= 5.5 u^2 K), so where z1 == z2, RN(V) is z1.
// z1 must not be zero too: the comparison does not see a zero's sign.
// Every value is normal or zero: q of 1 to 2^27, p of 2^-10 to 2^37, |y|
// and |d| zero or at least 2^-37, rho* zero or at least 2^-104. v = 0 gives
// 0.5 (the kernel's) with no test: the caller's. Where the answer is false
// (in a lane), the caller takes the kernel's operations.
template <class Ops>
typename Ops::M percentBDecided(typename Ops::V x, typename Ops::V d, typename Ops::V kv, typename Ops::V& out) {
    using V = typename Ops::V;
    const V half = Ops::set1(0.5), one = Ops::set1(1.0);
    const V q = Ops::sqrt(x);
    const V rho = Ops::fnma(q, q, x);
    const V p = kv * q, pe = Ops::fms(kv, q, p);
    const V rp = one / p;
    const V y = d * rp;
    const V a1 = Ops::fnma(y, pe, Ops::fnma(y, p, d));
    const V m = kv * rp;
    const V t = ((m * half) * m) * rho;
    const V corr = Ops::fnma(y, t, a1 * rp);
    const V s = half - y, bb = s - half;
    const V e = (half - (s - bb)) + (-y - bb);
    const V cr = e - corr, b = (half + Ops::abs(y)) * Ops::set1(0x1p-98);
    const V z1 = s + (cr - b), z2 = s + (cr + b);
    out = z1;
    return (z1 == z2) & !(z1 == Ops::set1(0.0));
}

#if defined(__FMA__)
// One double at a time, for code built with the processor's fused
// multiply-add (elsewhere __builtin_fma is a library call).
struct ScalarOps {
    using V = double;
    using M = bool;
    static double set1(double x) { return x; }
    static double sqrt(double x) { return __builtin_sqrt(x); }
    static double max(double a, double b) { return a > b ? a : b; }
    static double abs(double x) { return __builtin_fabs(x); }
    static double fma(double a, double b, double c) { return __builtin_fma(a, b, c); }
    static double fms(double a, double b, double c) { return __builtin_fma(a, b, -c); }
    static double fnma(double a, double b, double c) { return __builtin_fma(-a, b, c); }
};
#endif

}  // namespace bq::ta
