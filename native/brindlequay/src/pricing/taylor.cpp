#include "pricing/taylor.h"

#include "pricing/normal.h"

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace bq::taylor {

namespace {

std::unique_ptr<Space> build(int nvars, int order) {
    auto sp = std::make_unique<Space>();
    sp->nvars = nvars;
    sp->order = order;
    // Graded order; within a degree, larger exponents of earlier variables first.
    std::array<int8_t, kMaxVars> e{};
    sp->degStart.assign(order + 2, 0);
    for (int d = 0; d <= order; ++d) {
        sp->degStart[d] = static_cast<int>(sp->exps.size());
        // Enumerate compositions of d into nvars parts in descending lexicographic order.
        std::vector<std::array<int8_t, kMaxVars>> level;
        std::array<int8_t, kMaxVars> cur{};
        auto rec = [&](auto&& self, int v, int left) -> void {
            if (v == nvars - 1) {
                cur[v] = static_cast<int8_t>(left);
                level.push_back(cur);
                return;
            }
            for (int x = left; x >= 0; --x) {
                cur[v] = static_cast<int8_t>(x);
                self(self, v + 1, left - x);
            }
        };
        rec(rec, 0, d);
        for (auto& m : level) sp->exps.push_back(m);
    }
    (void)e;
    sp->ncoef = static_cast<int>(sp->exps.size());
    sp->degStart[order + 1] = sp->ncoef;
    std::map<std::array<int8_t, kMaxVars>, int> index;
    for (int i = 0; i < sp->ncoef; ++i) {
        index[sp->exps[i]] = i;
        int deg = 0;
        double f = 1.0;
        for (int v = 0; v < nvars; ++v) {
            deg += sp->exps[i][v];
            for (int k = 2; k <= sp->exps[i][v]; ++k) f *= k;
        }
        sp->degree.push_back(deg);
        sp->factorial.push_back(f);
        if (deg == 1)
            for (int v = 0; v < nvars; ++v)
                if (sp->exps[i][v] == 1) sp->seed[v] = i;
    }
    std::vector<std::vector<std::pair<int, int>>> byK(sp->ncoef);
    for (int i = 0; i < sp->ncoef; ++i)
        for (int j = 0; j < sp->ncoef; ++j) {
            if (sp->degree[i] + sp->degree[j] > order) continue;
            std::array<int8_t, kMaxVars> s{};
            for (int v = 0; v < kMaxVars; ++v) s[v] = static_cast<int8_t>(sp->exps[i][v] + sp->exps[j][v]);
            byK[index[s]].push_back({i, j});
        }
    sp->kStart.push_back(0);
    for (int k = 0; k < sp->ncoef; ++k) {
        for (auto [i, j] : byK[k]) {
            sp->pi.push_back(static_cast<uint16_t>(i));
            sp->pj.push_back(static_cast<uint16_t>(j));
        }
        sp->kStart.push_back(static_cast<int>(sp->pi.size()));
    }
    const int w = order + 2;
    sp->kDeg.assign(static_cast<size_t>(sp->ncoef) * w, 0);
    for (int k = 0; k < sp->ncoef; ++k) {
        int p = sp->kStart[k];
        for (int d = 0; d < w; ++d) {
            while (p < sp->kStart[k + 1] && sp->degree[sp->pi[p]] < d) ++p;
            sp->kDeg[static_cast<size_t>(k) * w + d] = p;
        }
    }
    return sp;
}

}  // namespace

const Space* space(int nvars, int order) {
    if (nvars < 1 || nvars > kMaxVars || order < 0 || order > kMaxOrder) return nullptr;
    static std::once_flag flags[kMaxVars][kMaxOrder + 1];
    static std::unique_ptr<Space> spaces[kMaxVars][kMaxOrder + 1];
    std::call_once(flags[nvars - 1][order], [&] { spaces[nvars - 1][order] = build(nvars, order); });
    return spaces[nvars - 1][order].get();
}

int64_t coefficientCount(int nvars, int order) {
    if (nvars < 1 || nvars > kMaxVars || order < 0 || order > kMaxOrder) return -1;
    int64_t c = 1;
    for (int k = 1; k <= order; ++k) c = c * (nvars + k) / k;
    return c;
}

void mul(const Space& sp, const double* a, const double* b, double* out) {
    const uint16_t* pi = sp.pi.data();
    const uint16_t* pj = sp.pj.data();
    for (int k = 0; k < sp.ncoef; ++k) {
        double s = 0.0;
        for (int p = sp.kStart[k]; p < sp.kStart[k + 1]; ++p) s += a[pi[p]] * b[pj[p]];
        out[k] = s;
    }
}

void mulMin(const Space& sp, const double* a, int minA, const double* b, int minB, double* out) {
    const uint16_t* pi = sp.pi.data();
    const uint16_t* pj = sp.pj.data();
    const int w = sp.order + 2;
    const int first = minA + minB <= sp.order ? sp.degStart[minA + minB] : sp.ncoef;
    for (int k = 0; k < first; ++k) out[k] = 0.0;
    for (int k = first; k < sp.ncoef; ++k) {
        const int* row = sp.kDeg.data() + static_cast<size_t>(k) * w;
        const int hi = sp.degree[k] - minB + 1;
        double s = 0.0;
        for (int p = row[minA]; p < row[hi]; ++p) s += a[pi[p]] * b[pj[p]];
        out[k] = s;
    }
}

void compose(const Space& sp, const double* a, const double* g, double* out, double* work) {
    // out = g0 + g1 d + g2 d^2 + ..., d = a - a0, each power of d starting at its degree.
    const int n = sp.ncoef;
    double* d = work;
    double* pw = work + n;
    double* nx = work + 2 * n;
    d[0] = 0.0;
    for (int i = 1; i < n; ++i) d[i] = a[i];
    out[0] = g[0];
    for (int i = 1; i < n; ++i) out[i] = g[1] * d[i];
    if (sp.order < 1) {
        for (int i = 1; i < n; ++i) out[i] = 0.0;
        return;
    }
    for (int i = 0; i < n; ++i) pw[i] = d[i];
    for (int k = 2; k <= sp.order; ++k) {
        mulMin(sp, pw, k - 1, d, 1, nx);
        for (int i = sp.degStart[k]; i < n; ++i) out[i] += g[k] * nx[i];
        std::swap(pw, nx);
    }
}

void coefExp(double x, int order, double* g) {
    double e = std::exp(x);
    for (int k = 0; k <= order; ++k) {
        g[k] = e;
        e /= (k + 1);
    }
}

void coefLog(double x, int order, double* g) {
    g[0] = std::log(x);
    double p = 1.0 / x;
    for (int k = 1; k <= order; ++k) {
        g[k] = ((k & 1) ? p : -p) / k;
        p /= x;
    }
}

void coefSqrt(double x, int order, double* g) {
    // binom(1/2, k) x^(1/2 - k)
    const double s = std::sqrt(x);
    double c = 1.0, p = s;
    for (int k = 0; k <= order; ++k) {
        g[k] = c * p;
        c *= (0.5 - k) / (k + 1);
        p /= x;
    }
}

void coefRecip(double x, int order, double* g) {
    double p = 1.0 / x;
    for (int k = 0; k <= order; ++k) {
        g[k] = (k & 1) ? -p : p;
        p /= x;
    }
}

void coefNormCdf(double x, int order, double* g) {
    // N^(k)(x) = (-1)^(k-1) He_(k-1)(x) phi(x); He_0 = 1, He_1 = x, He_(n+1) = x He_n - n He_(n-1).
    g[0] = normCdf(x);
    const double ph = normPdf(x);
    double hm = 0.0, h = 1.0, fact = 1.0;
    for (int k = 1; k <= order; ++k) {
        fact *= k;
        const double sign = ((k - 1) & 1) ? -1.0 : 1.0;
        g[k] = sign * h * ph / fact;
        const double hn = x * h - (k - 1) * hm;
        hm = h;
        h = hn;
    }
}

void europeanPartials(const Space& sp, int kind, double S, double K, double T, double r, double q, double sigma,
                      double* out) {
    const int n = sp.ncoef;
    constexpr int kMaxCoef = 3003;  // C(14, 8)
    // Scratch on the heap of this thread, grown once.
    thread_local std::vector<double> scratch;
    const size_t need = static_cast<size_t>(n) * 16;
    if (scratch.size() < need) scratch.assign(need, 0.0);
    (void)kMaxCoef;
    double* base = scratch.data();
    auto slot = [&](int i) { return base + static_cast<size_t>(i) * n; };
    double *vS = slot(0), *vSig = slot(1), *vR = slot(2), *vQ = slot(3), *vT = slot(4), *vK = slot(5);
    double *t1 = slot(6), *t2 = slot(7), *t3 = slot(8), *t4 = slot(9), *t5 = slot(10), *t6 = slot(11);
    double* work = slot(12);  // three slots
    double g[kMaxOrder + 1];
    const double vals[kMaxVars] = {S, sigma, r, q, T, K};
    double* vars[kMaxVars] = {vS, vSig, vR, vQ, vT, vK};
    for (int v = 0; v < kMaxVars; ++v) {
        double* x = vars[v];
        for (int i = 0; i < n; ++i) x[i] = 0.0;
        x[0] = vals[v];
        if (v < sp.nvars && sp.order >= 1) x[sp.seed[v]] = 1.0;
    }
    const int o = sp.order;
    // sv = sigma sqrt(T)
    coefSqrt(T, o, g);
    compose(sp, vT, g, t1, work);  // sqrt T
    mul(sp, vSig, t1, t2);         // sv
    // ln(S/K) + (r - q) T
    coefLog(S, o, g);
    compose(sp, vS, g, t3, work);
    coefLog(K, o, g);
    compose(sp, vK, g, t4, work);
    for (int i = 0; i < n; ++i) t5[i] = vR[i] - vQ[i];
    mul(sp, t5, vT, t6);
    for (int i = 0; i < n; ++i) t3[i] = t3[i] - t4[i] + t6[i];  // numerator in t3
    coefRecip(t2[0], o, g);
    compose(sp, t2, g, t4, work);  // 1 / sv
    mul(sp, t3, t4, t5);           // num / sv
    // d1 in t3, d2 in t4 (sign by kind)
    for (int i = 0; i < n; ++i) {
        t3[i] = t5[i] + 0.5 * t2[i];
        t4[i] = t5[i] - 0.5 * t2[i];
    }
    const double sgn = kind == 1 ? -1.0 : 1.0;
    if (kind == 1)
        for (int i = 0; i < n; ++i) {
            t3[i] = -t3[i];
            t4[i] = -t4[i];
        }
    // e^-rT into t1
    mul(sp, vR, vT, t5);
    for (int i = 0; i < n; ++i) t5[i] = -t5[i];
    coefExp(t5[0], o, g);
    compose(sp, t5, g, t1, work);
    // N(d2) into t5, then K e^-rT N(d2) into t6
    coefNormCdf(t4[0], o, g);
    compose(sp, t4, g, t5, work);
    if (kind == 2) {
        mul(sp, t1, t5, t6);
        for (int i = 0; i < n; ++i) out[i] = t6[i] * sp.factorial[i];
        return;
    }
    mul(sp, t1, t5, t2);
    mul(sp, vK, t2, t6);  // K e^-rT N(+-d2)
    // S e^-qT N(+-d1) into t2
    mul(sp, vQ, vT, t5);
    for (int i = 0; i < n; ++i) t5[i] = -t5[i];
    coefExp(t5[0], o, g);
    compose(sp, t5, g, t1, work);  // e^-qT
    coefNormCdf(t3[0], o, g);
    compose(sp, t3, g, t5, work);  // N(+-d1)
    mul(sp, t1, t5, t4);
    mul(sp, vS, t4, t2);
    for (int i = 0; i < n; ++i) out[i] = sgn * (t2[i] - t6[i]) * sp.factorial[i];
}

}  // namespace bq::taylor
