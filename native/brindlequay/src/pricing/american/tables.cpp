// The per-put rate tables and the volatility's columns of the boundary
// integrals (tables.h).
#include "pricing/american/tables.h"

#include "pricing/normal.h"
#include "pricing/portable_log.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace bq::american {

namespace {

// The factors of one row's l points (separate arrays, so the loops run in
// lanes); a2 holds e^(r u) on entry, b2 e^(q u).
void pointFactors(int l, double r, double sqt, double isqt, double tau, const Points& P, double* __restrict rs,
                  double* __restrict irs, double* __restrict a1s, double* __restrict a2) {
    const double* __restrict rsN = P.rsN.data();
    const double* __restrict irsN = P.irsN.data();
    const double* __restrict w = P.w.data();
    for (int k = 0; k < l; ++k) {
        const double e = a2[k];
        rs[k] = sqt * rsN[k];  // sqrt(s)
        irs[k] = isqt * irsN[k];
        // du / (sigma sqrt s) = sqrt(tau) w / (sigma sqrt(sN)).
        a1s[k] = r * w[k] * e * sqt * irsN[k] * kInvSqrt2Pi;
        // The value-matching weight, r du e^(r u).
        a2[k] = r * (w[k] * tau) * e;
    }
}

void dividendFactors(int l, double q, double sqt, double tau, const Points& P, double* __restrict b1s,
                     double* __restrict b2, double* __restrict b3) {
    const double* __restrict irsN = P.irsN.data();
    const double* __restrict w = P.w.data();
    for (int k = 0; k < l; ++k) {
        const double f = b2[k];
        b1s[k] = q * w[k] * f * sqt * irsN[k] * kInvSqrt2Pi;
        b2[k] = q * w[k] * f * tau;
        b3[k] = q * (w[k] * tau) * f;  // q du e^(q u)
    }
}

}  // namespace

const RateTables& rateTables(const Scheme& sc, int map, double r, double q, double T) {
    constexpr int kKept = 4;
    thread_local std::array<RateTables, kKept> kept;
    thread_local int next = 0;
    for (const RateTables& t : kept)
        if (t.sc == &sc && t.map == map && t.r == r && t.q == q && t.T == T && t.path == mapPath) return t;
    RateTables& t = kept[static_cast<size_t>(next)];
    next = (next + 1) % kKept;
    t.path = mapPath;
    t.sc = &sc;
    t.map = map;
    t.r = r;
    t.q = q;
    t.T = T;
    const int n = sc.n, rows = 2 * n;
    const bool dividends = q != 0.0;
    for (int i = 0; i < rows; ++i) {
        const double sqt = rowSqrtTau(sc, map, T, i);
        t.decay[i] = std::exp(-(r - q) * (sqt * sqt));
    }
    // The exponentials: in the path's lanes by the kernels' inline exponential
    // (no table, a third of the cost of black::portableExp's lanes, which
    // gather from one; within about an ulp), by black::portableExp on the
    // scalar path. The tables of one put are a function of the put and the
    // path alone (the path is part of the key).
    auto exps = [](double* x, size_t count) {
        const int64_t c = static_cast<int64_t>(count);
        if (mapPath == simd::Path::avx512) return simd::avx512::rateExp(c, x, x);
        if (mapPath == simd::Path::avx2) return simd::avx2::rateExp(c, x, x);
        for (size_t j = 0; j < count; ++j) x[j] = black::portableExp(x[j]);
    };
    // The factors of rows i0..i1-1 of l points each of rule P into tables laid
    // out over all the rows.
    auto build = [&](const Points& P, int l, int i0, int i1, RuleTables& tab) {
        auto& [rs, irs, a1s, a2, b1s, b2, b3] = tab;
        const size_t size = static_cast<size_t>(rows) * l;
        for (auto* v : {&rs, &irs, &a1s, &a2}) v->resize(size);
        for (auto* v : {&b1s, &b2, &b3}) v->resize(dividends ? size : 0);
        const size_t j0 = static_cast<size_t>(i0) * l, count = static_cast<size_t>(i1 - i0) * l;
        // The exponents first (into a2 and b2, then their exponentials there).
        double* er = a2.data();
        double* eqq = dividends ? b2.data() : nullptr;
        for (int i = i0; i < i1; ++i) {
            const double sqt = rowSqrtTau(sc, map, T, i);
            const double tau = sqt * sqt;
            for (int k = 0; k < l; ++k) {
                const size_t j = static_cast<size_t>(i) * l + k;
                er[j] = r * (tau * P.uN[k]);
                if (dividends) eqq[j] = q * (tau * P.uN[k]);
            }
        }
        exps(er + j0, count);
        if (dividends) exps(eqq + j0, count);
        for (int i = i0; i < i1; ++i) {
            const double sqt = rowSqrtTau(sc, map, T, i);
            const double tau = sqt * sqt, isqt = 1.0 / sqt;
            const size_t j = static_cast<size_t>(i) * l;
            // In the path's lanes where there are some (the same products: the same bits).
            if (mapPath == simd::Path::scalar) {
                pointFactors(l, r, sqt, isqt, tau, P, rs.data() + j, irs.data() + j, a1s.data() + j, a2.data() + j);
                if (dividends) dividendFactors(l, q, sqt, tau, P, b1s.data() + j, b2.data() + j, b3.data() + j);
                continue;
            }
            const bool wide = mapPath == simd::Path::avx512;
            (wide ? simd::avx512::americanPointFactors : simd::avx2::americanPointFactors)(
                l, r, sqt, isqt, tau, P.rsN.data(), P.irsN.data(), P.w.data(), rs.data() + j, irs.data() + j,
                a1s.data() + j, a2.data() + j);
            if (dividends)
                (wide ? simd::avx512::americanDividendFactors : simd::avx2::americanDividendFactors)(
                    l, q, sqt, tau, P.irsN.data(), P.w.data(), b1s.data() + j, b2.data() + j, b3.data() + j);
        }
    };
    build(sc.bp[map], sc.l, 0, sc.lc ? n : rows, t);
    if (sc.lc) build(sc.cp[map], sc.lc, 0, rows, t.coarse);
    const Points& Q = sc.pp[map];
    const size_t p = static_cast<size_t>(std::min(sc.p, 512));
    t.ers.resize(p);
    t.eqs.resize(p);
    for (size_t m = 0; m < p; ++m) {
        const double s = T * Q.sN[m];
        t.ers[m] = -r * s;
        t.eqs[m] = -q * s;
    }
    exps(t.ers.data(), p);
    if (dividends) exps(t.eqs.data(), p);
    else std::fill(t.eqs.begin(), t.eqs.end(), 1.0);
    return t;
}

Work& work() {
    thread_local Work w;
    return w;
}

// The volatility's factors of a solve from the put's tables (separate arrays,
// so the loops run in lanes).
void scaled(size_t count, const double* __restrict x, double f, double* __restrict out) {
    if (mapPath == simd::Path::avx512) return simd::avx512::scaledColumn(static_cast<int64_t>(count), x, f, out);
    if (mapPath == simd::Path::avx2) return simd::avx2::scaledColumn(static_cast<int64_t>(count), x, f, out);
    for (size_t j = 0; j < count; ++j) out[j] = x[j] * f;
}

// The first count points of a rule's tables into its volatility's columns.
void volatilityTables(size_t count, double sig, double muM, const RuleTables& rt, RuleColumns& w, bool dividends) {
    const double isig = 1.0 / sig, cmF = muM * isig;
    scaled(count, rt.irs.data(), isig, w.ivs.data());
    scaled(count, rt.rs.data(), cmF, w.cm.data());
    scaled(count, rt.a1s.data(), isig, w.a1.data());
    // sigma sqrt(s) enters the dividend terms only.
    if (dividends) {
        scaled(count, rt.rs.data(), sig, w.vs.data());
        scaled(count, rt.b1s.data(), isig, w.b1.data());
    }
}

}  // namespace bq::american
