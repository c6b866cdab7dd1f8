// The Bollinger bands of a window whose sums are plain doubles, from one
// rounding wherever it is decided: the steps over one value type, a double
// (the FMA build's stream) or a packet of them (the lanes, lanes_ops.inc).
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
