// Truncated Taylor arithmetic over blocks of rows: coefficient c of lane l at
// p[c * kLanes + l]. Compiled for AVX2 and the baseline, chosen at load.
#include "pricing/taylor.h"

#include "pricing/normal.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace bq::taylor {

namespace {

// Evaluates the closed-form European option formulas for one block of rows and gets their partial
// derivatives by carrying each input through as a truncated Taylor series. europeanPartialsBlock
// seeds the inputs, then alternates mulB, for products of series, with coefs and composeB, for a
// scalar function of a series. Intermediate series live in a per-thread scratch whose temporaries
// are reused, so the order of the steps matters. At the end the coefficients are scaled and
// transposed to one run of results per row.
constexpr int L = kLanes;

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define BQ_BLOCK_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define BQ_BLOCK_LOOP
#endif

// minA and minB are degrees below which a and b are known to be zero, which lets whole ranges of
// pairs be skipped. out must not overlap a or b, since later coefficients still read their lower
// ones.
BQ_BLOCK_LOOP void mulB(const Space& sp, const double* a, int minA, const double* b, int minB, double* out) {
    const uint16_t* pi = sp.pi.data();
    const uint16_t* pj = sp.pj.data();
    const int w = sp.order + 2;
    const int first = minA + minB <= sp.order ? sp.degStart[minA + minB] : sp.ncoef;
    for (int k = 0; k < first * L; ++k) out[k] = 0.0;
    for (int k = first; k < sp.ncoef; ++k) {
        const int* row = sp.kDeg.data() + static_cast<size_t>(k) * w;
        // Pairs are bounded by the degree of a's factor: for a coefficient of degree 3 with minA =
        // 2 and minB = 1, hi is 3 and only row[2] up to row[3] is summed.
        const int hi = sp.degree[k] - minB + 1;
        double s[L] = {};
        for (int p = row[minA]; p < row[hi]; ++p) {
            const double* x = a + pi[p] * L;
            const double* y = b + pj[p] * L;
            for (int l = 0; l < L; ++l) s[l] += x[l] * y[l];
        }
        for (int l = 0; l < L; ++l) out[k * L + l] = s[l];
    }
}

// out = sum_k g[k][l] (a - a0)^k per lane.
BQ_BLOCK_LOOP void composeB(const Space& sp, const double* a, const double (*g)[L], double* out, double* work) {
    const int n = sp.ncoef;
    double* d = work;
    double* pw = work + n * L;
    double* nx = work + 2 * n * L;
    // Dropping the constant term makes d start at degree 1, so d^k starts at degree k and the sum
    // can stop exactly at the order.
    for (int l = 0; l < L; ++l) d[l] = 0.0;
    for (int i = L; i < n * L; ++i) d[i] = a[i];
    for (int l = 0; l < L; ++l) out[l] = g[0][l];
    if (sp.order < 1) return;
    for (int i = 1; i < n; ++i)
        for (int l = 0; l < L; ++l) out[i * L + l] = g[1][l] * d[i * L + l];
    for (int i = 0; i < n * L; ++i) pw[i] = d[i];
    for (int k = 2; k <= sp.order; ++k) {
        mulB(sp, pw, k - 1, d, 1, nx);
        for (int i = sp.degStart[k]; i < n; ++i)
            for (int l = 0; l < L; ++l) out[i * L + l] += g[k][l] * nx[i * L + l];
        // Swapping pointers keeps the latest power as the next input without a copy, and mulB
        // never writes over what it reads.
        std::swap(pw, nx);
    }
}

// Expands f about each lane's constant term (the first L values of a) and transposes the result
// into the g that composeB takes.
template <typename F>
void coefs(const double* a, int order, double (*g)[L], F f) {
    double one[kMaxOrder + 1];
    for (int l = 0; l < L; ++l) {
        f(a[l], order, one);
        for (int k = 0; k <= order; ++k) g[k][l] = one[k];
    }
}

}  // namespace

void europeanPartialsBlock(const Space& sp, const int* kind, const double* S, const double* K, const double* T,
                           const double* r, const double* q, const double* sigma, double* out) {
    const int n = sp.ncoef;
    const size_t blk = static_cast<size_t>(n) * L;
    thread_local std::vector<double> scratch;
    // Grows only; old contents remain between calls, so each slot must be written before it is
    // read.
    if (scratch.size() < blk * 18) scratch.assign(blk * 18, 0.0);
    double* base = scratch.data();
    auto slot = [&](int i) { return base + blk * i; };
    double *vS = slot(0), *vSig = slot(1), *vR = slot(2), *vQ = slot(3), *vT = slot(4), *vK = slot(5);
    double *t1 = slot(6), *t2 = slot(7), *t3 = slot(8), *t4 = slot(9), *t5 = slot(10), *t6 = slot(11);
    double *t7 = slot(12), *work = slot(13);  // work: three slots
    double g[kMaxOrder + 1][L];
    const double* vals[kMaxVars] = {S, sigma, r, q, T, K};
    double* vars[kMaxVars] = {vS, vSig, vR, vQ, vT, vK};
    for (int v = 0; v < kMaxVars; ++v) {
        double* x = vars[v];
        for (size_t i = 0; i < blk; ++i) x[i] = 0.0;
        for (int l = 0; l < L; ++l) x[l] = vals[v][l];
        // Inputs from nvars on stay constants, so the order of vals decides which partials exist:
        // nvars = 2 gives S and sigma only.
        if (v < sp.nvars && sp.order >= 1)
            for (int l = 0; l < L; ++l) x[sp.seed[v] * L + l] = 1.0;
    }
    const int o = sp.order;
    coefs(vT, o, g, coefSqrt);
    composeB(sp, vT, g, t1, work);     // sqrt T
    mulB(sp, vSig, 0, t1, 0, t2);      // sv
    coefs(vS, o, g, coefLog);
    composeB(sp, vS, g, t3, work);     // ln S
    coefs(vK, o, g, coefLog);
    composeB(sp, vK, g, t4, work);     // ln K
    for (size_t i = 0; i < blk; ++i) t5[i] = vR[i] - vQ[i];
    mulB(sp, t5, 0, vT, 0, t6);
    for (size_t i = 0; i < blk; ++i) t3[i] = t3[i] - t4[i] + t6[i];
    coefs(t2, o, g, coefRecip);
    composeB(sp, t2, g, t4, work);     // 1 / sv
    mulB(sp, t3, 0, t4, 0, t5);        // num / sv
    double w[L];
    for (int l = 0; l < L; ++l) w[l] = kind[l] == 1 ? -1.0 : 1.0;
    for (int i = 0; i < n; ++i)
        for (int l = 0; l < L; ++l) {
            const size_t x = static_cast<size_t>(i) * L + l;
            t3[x] = w[l] * (t5[x] + 0.5 * t2[x]);  // +-d1
            t4[x] = w[l] * (t5[x] - 0.5 * t2[x]);  // +-d2
        }
    mulB(sp, vR, 0, vT, 0, t5);
    for (size_t i = 0; i < blk; ++i) t5[i] = -t5[i];
    coefs(t5, o, g, coefExp);
    composeB(sp, t5, g, t1, work);     // e^-rT
    coefs(t4, o, g, coefNormCdf);
    composeB(sp, t4, g, t5, work);     // N(+-d2)
    mulB(sp, t1, 0, t5, 0, t7);        // e^-rT N(+-d2)
    // t6 and t7 must survive to the final loop, while t4 (+-d2) is free from here and is
    // overwritten below.
    mulB(sp, vK, 0, t7, 0, t6);        // K e^-rT N(+-d2)
    mulB(sp, vQ, 0, vT, 0, t5);
    for (size_t i = 0; i < blk; ++i) t5[i] = -t5[i];
    coefs(t5, o, g, coefExp);
    composeB(sp, t5, g, t1, work);     // e^-qT
    coefs(t3, o, g, coefNormCdf);
    composeB(sp, t3, g, t5, work);     // N(+-d1)
    mulB(sp, t1, 0, t5, 0, t4);
    mulB(sp, vS, 0, t4, 0, t2);        // S e^-qT N(+-d1)
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    for (int l = 0; l < L; ++l) {
        double* ol = out + static_cast<size_t>(l) * n;
        // Bad rows run through the arithmetic with the others; lanes never mix, so only their own
        // results need replacing.
        const bool valid = std::isfinite(S[l]) && std::isfinite(K[l]) && std::isfinite(T[l]) && std::isfinite(r[l]) &&
                           std::isfinite(q[l]) && std::isfinite(sigma[l]) && S[l] > 0.0 && K[l] > 0.0 && T[l] > 0.0 &&
                           sigma[l] > 0.0;
        for (int i = 0; i < n; ++i) {
            const size_t x = static_cast<size_t>(i) * L + l;
            // Kind 2 takes the discounted probability alone. For a put with S = K = 100, r = q = 0
            // and sv = 0.2, this is -(46.017 - 53.983) = 7.966.
            const double v = kind[l] == 2 ? t7[x] : w[l] * (t2[x] - t6[x]);
            ol[i] = valid ? v * sp.factorial[i] : nan;
        }
    }
}

}  // namespace bq::taylor
