// The normalised Black price and its inverse, written once over a lane type V:
// double (with bool masks) for the scalar rows, simd::Vd for the vector paths.
// A lane type brings + - * /, comparisons giving its mask type, select, any,
// fma, sqrt, abs, exp, log and erfc. Everything here has internal linkage, so
// that each instruction set's file keeps its own copy.
//
// Normalised price of an out-of-the-money call, x = ln(F/K) <= 0, s = sigma sqrt(T):
//   b(x, s) = e^(x/2) N(x/s + s/2) - e^(-x/2) N(x/s - s/2),   0 < b < e^(x/2).
#pragma once

#include "pricing/mills.h"

#include <cmath>

namespace bq::black {
namespace {

// The double lane.
inline void millsPairs(double m, bool, double& M1, double& M2) { millsPair(m, M1, M2); }
inline bool any(bool m) { return m; }
inline bool all(bool m) { return m; }
inline double select(bool m, double a, double b) { return m ? a : b; }
inline double fma(double a, double b, double c) { return std::fma(a, b, c); }
inline double sqrt(double a) { return std::sqrt(a); }
inline double abs(double a) { return std::fabs(a); }
inline double exp(double a) { return std::exp(a); }
inline double log(double a) { return std::log(a); }
inline double logFast(double a) { return std::log(a); }
inline double erfc(double a) { return std::erfc(a); }

inline constexpr double kInvSqrt2PiK = 0.39894228040143267794;
inline constexpr double kInvSqrt2K = 0.70710678118654752440;
// The moment table ends here (pricing/mills.h): rows in the cancelling region beyond
// it take the quadrature of bsm.cpp.
inline constexpr double kTaylorMaxM = 32.0;
// A Householder step of order 4 below this (relative) leaves an error of order its
// fourth power: far below the precision of s, so no confirming step follows.
inline constexpr double kDoneStep = 1e-4;

template <class V>
V normCdfK(V x) {
    return 0.5 * erfc(-x * kInvSqrt2K);
}

// exp(-a / 2) for a = p + e with p = fl(u * u) and e its rounding error.
template <class V>
V expHalfSquare(V u) {
    const V p = u * u;
    const V e = fma(u, u, -p);
    return exp(-0.5 * p) * (1.0 - 0.5 * e);
}

template <class V, class M>
struct BlackValue {
    V b;   // b(x, s)
    V db;  // db/ds = exp(-(h^2 + t^2) / 2) / sqrt(2 pi)
    M hard;  // lanes in the cancelling region beyond kTaylorMaxM: b not computed
};

// Where h = x/s is far below -s/2, or t is small, the two terms of b nearly
// cancel; there b = b'(s) (R(m - t) - R(m + t)) with R the Mills ratio
// N(-z) / phi(z), m = -h, t = s/2, summed as the odd Taylor series in t
// (blackSeries). Each lane takes one of three branches: the series, the
// direct difference, or (hard) the cancelling region beyond the moment table.
template <class V, class M>
struct BlackBranches {
    V h, t;  // x / s and s / 2
    M direct, taylor, hard;
};

template <class V, class M>
BlackBranches<V, M> blackBranches(V x, V s) {
    BlackBranches<V, M> o;
    o.h = x / s;
    o.t = 0.5 * s;
    const V m = -o.h;
    const V z1 = m - o.t;
    const M cancel = (z1 > 0.0) & (s < 0.25 * z1);
    o.hard = cancel & (m >= kTaylorMaxM);
    // Small t cancels too (both terms near N(h)): the series serves it as well.
    o.taylor = (m < kTaylorMaxM) & (cancel | (o.t < 0.25));
    o.direct = !(o.taylor | o.hard);
    return o;
}

// b'(s) = exp(-(h^2 + t^2) / 2) / sqrt(2 pi), with the roundings of both squares
// and of their sum carried.
template <class V>
V blackSlope(V h, V t) {
    const V ph = h * h, pt = t * t;
    const V eh = fma(h, h, -ph), et = fma(t, t, -pt);
    const V sum = ph + pt;
    const V bb = sum - ph;
    const V es = (ph - (sum - bb)) + (pt - bb);
    return kInvSqrt2PiK * (exp(-0.5 * sum) * (1.0 - 0.5 * ((eh + et) + es)));
}

// b on the series lanes (others compute a harmless row): 2 b'(s) sum M_k(m) t^k / k!
// over odd k, M_k = (-1)^k R^(k) (pricing/mills.h), from accurate M_1 and M_2 by
// M_(k+1) = k M_(k-1) - m M_k: the terms after the first are below 1/81 of it,
// so the recurrence's growing errors stay below an ulp of b.
template <class V, class M>
V blackSeries(V h, V t, V db, M taylor) {
    const V mm = select(taylor, -h, 1.0 + 0.0 * t), tt = select(taylor, t, 0.01 + 0.0 * t);
    V M1, M2;
    millsPairs(mm, taylor, M1, M2);
    const V t2 = tt * tt;
    V a = M1, b = M2, term = tt, sum = M1 * tt;
    for (int k = 2; k < 17; k += 2) {
        const V c3 = k * a - mm * b;        // M_(k+1)
        const V c4 = (k + 1) * b - mm * c3;  // M_(k+2)
        a = c3;
        b = c4;
        term = term * t2 * (1.0 / (k * (k + 1)));
        sum = fma(c3, term, sum);
    }
    return 2.0 * sum * db;
}

// b (and b' where kSlope, else only on the series lanes) from the lanes'
// branches; halfExp() gives e^(x/2), called only where a lane takes the
// direct difference.
template <bool kSlope, class V, class M, class HalfExp>
BlackValue<V, M> blackValueOn(const BlackBranches<V, M>& br, HalfExp halfExp) {
    BlackValue<V, M> o;
    o.hard = br.hard;
    if (kSlope || any(br.taylor)) o.db = blackSlope(br.h, br.t);
    else o.db = 0.0 * br.t;
    o.b = 0.0 * br.t;
    if (any(br.direct)) {
        const V ex = halfExp();
        const V d = ex * normCdfK(br.h + br.t) - normCdfK(br.h - br.t) / ex;
        o.b = select(br.direct, d, o.b);
    }
    if (any(br.taylor)) o.b = select(br.taylor, blackSeries(br.h, br.t, o.db, br.taylor), o.b);
    return o;
}

// b and b' at (x, s), x <= 0 < s.
template <class V, class M>
BlackValue<V, M> blackValue(V x, V s) {
    return blackValueOn<true>(blackBranches<V, M>(x, s), [&] { return exp(0.5 * x); });
}

// The same with ex = exp(x / 2) given.
template <class V, class M>
BlackValue<V, M> blackValue(V x, V s, V ex) {
    return blackValueOn<true>(blackBranches<V, M>(x, s), [&] { return ex; });
}

// Rational start for the normal quantile in the lower half (absolute error below
// 4.5e-4) and one Halley step on N(x) - p.
template <class V>
V normInvLowerK(V p) {
    const V t = sqrt(-2.0 * logFast(p));
    V x = -(t - (2.515517 + t * (0.802853 + t * 0.010328)) / (1.0 + t * (1.432788 + t * (0.189269 + t * 0.001308))));
    const V u = (normCdfK(x) - p) / (kInvSqrt2PiK * expHalfSquare(x));
    x = x - u / (1.0 + 0.5 * x * u);
    return x;
}

// Quantile of p in (0, 1).
template <class V, class M>
V normInvK(V p) {
    const M upper = p > 0.5;
    const V x = normInvLowerK(select(upper, 1.0 - p, p));
    return select(upper, -x, x);
}

template <class V, class M>
struct ImpliedS {
    V s;     // NaN where beta is outside (0, e^(x/2))
    M hard;  // lanes the caller must solve on the scalar path
    int steps = 0;  // Householder steps taken (by the slowest lane)
};

// s with b(x, s) = beta, x <= 0: a start from the asymptotes of b (below and above
// the inflection point s_c = sqrt(2|x|)), then Householder steps of order 4 (on ln b
// below s_c, on b above) until a step is below 1e-7 relative: after it the error is
// far below the precision of s. Lanes that meet the cancelling region beyond
// kTaylorMaxM, or do not settle in 16 steps, are flagged hard.
template <class V, class M>
ImpliedS<V, M> impliedS(V x, V beta, V bmax, V bc0);

// b at s_c = sqrt(2 |x|), where h = -t: e^(x/2) / 2 - e^(-x/2) N(-s_c), with
// bmax = e^(x/2). Only the branch of impliedS hangs on it.
template <class V>
V blackAtInflection(V x, V bmax) {
    return 0.5 * bmax - normCdfK(-sqrt(-2.0 * x)) / bmax;
}

template <class V, class M>
ImpliedS<V, M> impliedS(V x, V beta) {
    const V bmax = exp(0.5 * x);
    return impliedS<V, M>(x, beta, bmax, blackAtInflection(x, bmax));
}

// The same with bmax = e^(x/2) and bc0 = blackAtInflection(x, bmax) given.
template <class V, class M>
ImpliedS<V, M> impliedS(V x, V beta, V bmax, V bc0) {
    const V zero = 0.0 * beta;
    const V nan = zero + __builtin_nan("");
    M active = (x <= zero) & (beta > zero) & (beta < bmax);
    ImpliedS<V, M> o;
    o.s = nan;
    o.hard = active & !active;
    if (!any(active)) return o;
    const V ax = select(active, -x, 1.0 + zero);
    const V bt = select(active, beta, 0.1 + zero);
    const V sc = sqrt(2.0 * ax);
    // Lanes left unsolved count as below (their values are never used).
    const M lower = (bt < bc0) | !active;
    V s = sc;
    if (any(lower)) {
        // Below s_c, b = b'(s) 2 (t M_1(m) + t^3 M_3(m) / 6 + ...), m = |x| / s, with
        // b'(s) = exp(-(m^2 + t^2) / 2) / sqrt(2 pi), 1 / M_1 ~ 1 + m^2 + m g(m),
        // g = sqrt(pi / 2) / (1 + 0.38 m + 0.02 m^2), and M_3 / M_1 ~ 6 / (m^2 + 3):
        // within 2 %. Newton steps in ln s on that model bring the start within 1 %.
        const V lb = logFast(bt);
        V sl = ax / sqrt(-2.0 * lb);
        const V sp = bt * 2.50662827463100050242;  // b ~ s / sqrt(2 pi) near the money
        sl = select(sp > sl, sp, sl);
        sl = select(sl < sc, sl, sc);
        for (int i = 0; i < 3; ++i) {
            const V mm = ax / sl, t = 0.5 * sl;
            const V g = 1.2533141373155003 / (1.0 + mm * (0.38 + 0.02 * mm));
            const V q = 1.0 + mm * (mm + g);
            const V f = (1.0 + t * t / (mm * mm + 3.0)) / q;
            const V r = logFast(sl * f) - 0.9189385332046728 - 0.5 * (mm * mm + t * t) - lb;
            const V dr = 1.0 + mm * mm - t * t + mm * (2.0 * mm + g) / q;  // d r / d ln s
            const V sn = sl * exp(-r / dr);
            sl = select((sn > 0.0) & (sn < sc), sn, sl);
        }
        s = select(lower, sl, s);
    }
    if (any(!lower)) {
        // Above s_c: bmax - b ~ (e^(x/2) + e^(-x/2)) N(-s/2), exact at x = 0.
        const V g = (bmax - bt) / (bmax + 1.0 / bmax);
        V su = -2.0 * normInvK<V, M>(g);
        su = select((su >= sc) & (su < __builtin_inf()), su, sc);
        s = select(lower, s, su);
    }
    const V lbeta = log(bt);
    for (int it = 0; it < 16 && any(active); ++it) {
        ++o.steps;
        const BlackValue<V, M> v = blackValue<V, M>(-ax, s, bmax);
        o.hard = o.hard | (active & v.hard);
        const V s3 = s * s * s;
        const V r2 = ax * ax / s3 - 0.25 * s;
        const V r3 = r2 * r2 - 3.0 * ax * ax / (s3 * s) - 0.25;
        // Lower branch: f = ln b - ln beta.
        const V g1 = v.db / v.b;
        // ln(b / beta); near the solution by its series, which saves the logarithm.
        // Each lane takes the series or the logarithm by its own u alone, so a
        // row's value does not hang on the rows beside it in the register.
        const V u = (v.b - bt) / bt;
        const M nearSolution = abs(u) < 1e-3;
        const V series = u * (1.0 - u * (0.5 - u * ((1.0 / 3.0) - u * (0.25 - u * 0.2))));
        const V lr = all(nearSolution | !active) ? series : select(nearSolution, series, log(v.b) - lbeta);
        const V nuL = -lr / g1;
        const V h2L = r2 - g1;
        const V h3L = r3 - 3.0 * r2 * g1 + 2.0 * g1 * g1;
        const V nuU = -(v.b - bt) / v.db;
        const V nu = select(lower, nuL, nuU), h2 = select(lower, h2L, r2), h3 = select(lower, h3L, r3);
        const V den = 1.0 + h2 * nu + h3 * nu * nu * (1.0 / 6.0);
        V ds = nu * (1.0 + 0.5 * h2 * nu) / den;
        ds = select((abs(ds) < __builtin_inf()) & (den > 0.0), ds, nu);
        V sn = s + ds;
        sn = select(sn > 0.0, sn, 0.5 * s);
        // A lower-branch lane whose b underflowed grows s instead.
        sn = select(lower & !(v.b > 0.0), 1.5 * s, sn);
        const M done = abs(sn - s) <= kDoneStep * sn;
        s = select(active, sn, s);
        active = active & !done & (abs(s) < __builtin_inf());
    }
    o.hard = o.hard | active;
    const M ok = (x <= zero) & (beta > zero) & (beta < bmax) & (abs(s) < __builtin_inf());
    o.s = select(ok, s, nan);
    return o;
}

}  // namespace
}  // namespace bq::black
