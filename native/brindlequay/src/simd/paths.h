// The vector code paths of the column kernels and the run-time choice among them.
#pragma once

#include <cstdint>

namespace bq::simd {

enum class Path { scalar, avx2, avx512 };

// The one query of the vector paths, for every vector code of the library (the
// column kernels, the indicator lanes).
// The widest path this processor runs (AVX-512F with DQ, else AVX2 with FMA,
// else scalar).
Path activePath();
// Whether this processor can run `p`.
bool available(Path p);
// "avx512", "avx2" or "scalar".
const char* pathName(Path p);

// One map of the American exercise-boundary equation (pricing/american/boundary_map.cpp):
// the two integrals of rows i0..i1-1, each over l points (l a multiple of 8).
// Point j = i l + k of row i; H there is the node values' interpolant,
// summed from its Chebyshev series sum_k a_k T_k(zp[j]) (a_k = sum_m chebT[m
// kp + k] H_m, k = 0..n) as L_i^2 + dz[j] Q(zp[j]), Q the series divided by
// z - zrow[i]; H the n node values, L[i - i0] the row's ln(X / B).
// The smooth-pasting form (valueMatching false) sums a1 e^(-e^2 / 2) and, with
// dividends, b1 e^(-e'^2 / 2) + b2 N(e'); the value-matching form a2 N(e) and
// b3 N(e'), where e = (sqrt(max(H(point), 0)) - L) ivs + cm and e' = e + vs.
struct BoundaryMap {
    int n = 0, l = 0, kp = 0;
    // zrow[i] = z_i of row i (z at its own node or check point), dz[j] = zp[j]
    // - z_i of point j's row.
    const double *zp = nullptr, *chebT = nullptr, *zrow = nullptr, *dz = nullptr;
    const double* H = nullptr;
    const double* L = nullptr;
    const double *ivs = nullptr, *cm = nullptr, *vs = nullptr, *a1 = nullptr, *b1 = nullptr, *b2 = nullptr,
                 *a2 = nullptr, *b3 = nullptr;
    bool valueMatching = false, dividends = false;
    // Per row (indexed from 0 for row 0): sigma sqrt(tau), (r - q - sigma^2 / 2) tau
    // and K e^(-(r - q) tau); ln(X / K) and X. With them boundaryMap gives each
    // row's new ln(X / B): ln(X / f), f = K e^(-(r - q) tau) N / D, NaN where f is
    // not positive and finite.
    const double *vt = nullptr, *mt = nullptr, *disc = nullptr;
    double lnXK = 0.0, X = 0.0;
    // The Jacobian of the value-matching map at the nodes (rows 0..n-1, i0 = 0,
    // where row i's L is node i's): with jac set, boundaryMap also gives
    // jac[i n + j] = d Ln_i / d L_j, the node values being Lnode (H = Lnode^2).
    // With s = sqrt(max(H(point), 0)), de/dL_j = ivs (c_j L_j / s - [i = j]),
    // c_j the weight of node j at the point (0 where H(point) <= 0); N and D
    // move with the row's own L through N(d-) and N(d+) too. jwN and jwD are
    // scratch of n l doubles each; binterpT holds the weights of the node rows
    // transposed, [(i l + k) n + j], rounded to single precision.
    double* jac = nullptr;
    const float* binterpT = nullptr;
    const double* Lnode = nullptr;
    double *jwN = nullptr, *jwD = nullptr;
    // Scratch of (i1 - i0) 6 l + n r doubles (r = i1 - i0 rounded up to 8):
    // the kernels run in passes over all the points of the rows (arguments,
    // integrands, the library's erfc).
    double* scratch = nullptr;
};

// The early-exercise premium of an American put at spot S and its first two
// spot derivatives (pricing/american/premium.cpp), over p points (p a multiple of 8):
// with vs = sigma rs, d- = (lsx + sqH) / vs + muM rs / sigma and d+ = d- + vs,
// v = sum r K ers w N(-d-) - q S eqs w N(-d+), and d, g its derivatives in S.
struct PremiumSums {
    int p = 0;
    const double *sqH = nullptr, *rs = nullptr, *ers = nullptr, *eqs = nullptr, *w = nullptr;
    double r = 0.0, q = 0.0, sigma = 0.0, K = 0.0, S = 0.0, lsx = 0.0, muM = 0.0;
};

// The first derivatives of that premium along three directions of the
// boundary and a parameter (pricing/american/implicit_map.cpp, the named Greeks). With H =
// sum_j c[j p + m] H_j at point m and sqH its root, ln(S / B) moves along
// direction k by sum_j c[j p + m] a_k[j] / sqH (a = L_j D_j for node moves D
// with the volatility, the rate and the yield: a1, ar, aq), and bends along
// the volatility's path by (sum_j c[j p + m] a2[j] - A1^2) / sqH (a2 = D1^2 +
// L D2); all are 0 where sqH is 0. xr and xq are the moves of ln X with the
// rate and the yield; out = d/dsigma, d/dsigma of d/dS, d/dr, d/dq,
// d2/dsigma2 along that path, and d3/dS3.
struct PremiumSlopes {
    int p = 0, n = 0;
    const double *sqH = nullptr, *rs = nullptr, *ers = nullptr, *eqs = nullptr, *w = nullptr, *c = nullptr;
    const double *a1 = nullptr, *ar = nullptr, *aq = nullptr, *a2 = nullptr;
    // 1 / (sigma rs) at point m is isv irsN[m] (rs = sqrt(T) rsN, irsN = 1 / rsN,
    // isv = 1 / (sigma sqrt(T))).
    const double* irsN = nullptr;
    double isv = 0.0;
    double r = 0.0, q = 0.0, sigma = 0.0, K = 0.0, S = 0.0, lsx = 0.0, muM = 0.0, xr = 0.0, xq = 0.0;
};

// The quadratic-approximation boundary of an American put at n times to
// expiry (Newton steps on its smooth-pasting equation, each node from its own
// start): tau and B of n rounded up to the width of the path; B holds the
// starts on entry and the boundaries on return (pricing/american/quadratic.cpp).
struct QuadraticStart {
    int n = 0;
    const double* tau = nullptr;
    double* B = nullptr;
    double r = 0.0, q = 0.0, sigma = 0.0, K = 0.0, X = 0.0;
};

// The kernels of one vector path; callers dispatch on activePath(). Arguments
// are those of the bq::columns functions of the same names.
#define BQ_SIMD_KERNELS                                                                                            \
    void firstOrderEuropean(int64_t n, const double* S, const double* K, const double* T, const double* r,     \
                            const double* q, const double* sigma, const int32_t* kinds, int nvars, double* out); \
    void impliedVolEuropean(int64_t n, const double* price, const double* S, const double* K, const double* T, \
                            const double* r, const double* q, const int32_t* callFlags, double* out,           \
                            double* vegaOut);                                                              \
    /* Values only (bq::columns::valueEuropean), kinds 0 and 1. */                                              \
    void valueEuropean(int64_t n, const double* S, const double* K, const double* T, const double* r,          \
                       const double* q, const double* sigma, const int32_t* kinds, double* out);              \
    /* Value and raw partials to order 3 (first `cols` of the order-3 monomials), kinds 0..2. */               \
    void partialsOrder3(int64_t n, const double* S, const double* K, const double* T, const double* r,         \
                        const double* q, const double* sigma, const int32_t* kinds, int nvars, int cols,       \
                        double* out);                                                                  \
    /* black::portableLog over a column, the bits of the scalar rows. */                                         \
    void logMoneyness(int64_t n, const double* y, double* out);                                                  \
    /* black::portableExp over a column, the bits of the scalar rows. */                                         \
    void forwardExp(int64_t n, const double* x, double* out);                                                    \
    /* The integrals of a map of the American boundary equation (BoundaryMap). */                              \
    void boundaryIntegrals(const BoundaryMap& m, int i0, int i1, double* I1, double* I3);                      \
    /* The new ln(X / B) of rows i0..i1-1 from one map, and its Jacobian where asked (BoundaryMap). */          \
    void boundaryMap(const BoundaryMap& m, int i0, int i1, double* Ln);                                         \
    /* The map with its Jacobian at the nodes and the sums of its derivatives in sigma, r and q. */          \
    void implicitMap(const BoundaryMap& m, int rows, const double* rs, const double* tau, const double* uN,     \
                     const double* w, double* Ln, double* out);                                                  \
    /* The sums of the map's second derivative along (L + t L1, sigma + t) after implicitMap. */           \
    void mapLineBends(const BoundaryMap& m, int rows, const double* binterp, int64_t stride, const double* rs,  \
                      double sigma, const double* L1, double* out);                                              \
    /* The boundary at the American premium points from its node values (pricing/american/premium.cpp). */  \
    void premiumBoundary(int n, int p, const double* c, const double* H, double* sqH);                          \
    /* The American rate tables' factors of one row's l points and a column times f (rateTables and     */   \
    /* volatilityTables of pricing/american/tables.cpp), the bits of their scalar loops: products only. */   \
    void americanPointFactors(int l, double r, double sqt, double isqt, double tau, const double* rsN,           \
                              const double* irsN, const double* w, double* rs, double* irs, double* a1s,         \
                              double* a2);                                                                        \
    void americanDividendFactors(int l, double q, double sqt, double tau, const double* irsN, const double* w,   \
                                 double* b1s, double* b2, double* b3);                                            \
    void scaledColumn(int64_t n, const double* x, double f, double* out);                                        \
    /* e^x of n values within about an ulp (the rate tables' exponentials; |x| > 700 and NaN by libm). */      \
    void rateExp(int64_t n, const double* x, double* out);                                                       \
    /* The premium and its spot derivatives (PremiumSums): out[0..2]. */                                         \
    void premiumSums(const PremiumSums& m, double* out);                                                       \
    /* The premium's slopes along the named Greeks' directions (PremiumSlopes): out[0..5]. */                  \
    void premiumSlopes(const PremiumSlopes& m, double* out);                                                   \
    /* Forward elimination of the American boundary's Newton system and of the named Greeks' moves. */        \
    bool elimination(int m, int end, double* A, int stride, int* piv, bool byReciprocal);                        \
    void quadraticStart(const QuadraticStart& m);

namespace avx2 {
BQ_SIMD_KERNELS
}
namespace avx512 {
BQ_SIMD_KERNELS
}

#undef BQ_SIMD_KERNELS

}  // namespace bq::simd
