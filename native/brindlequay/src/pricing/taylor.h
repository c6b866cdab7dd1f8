// Truncated multivariate Taylor arithmetic: series in up to 6 variables to
// total order 8, stored as Taylor coefficients (derivative / multi-factorial)
// on the graded monomial order documented in brindlequay.h.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace bq::taylor {

inline constexpr int kMaxVars = 6;
inline constexpr int kMaxOrder = 8;

// The monomials of one (nvars, order) space and its truncated product table.
// Built once per space and shared read-only by every thread.
struct Space {
    int nvars = 0;
    int order = 0;
    int ncoef = 0;
    std::vector<std::array<int8_t, kMaxVars>> exps;  // exponents of monomial i
    std::vector<int> degree;                         // total degree of monomial i
    std::vector<double> factorial;                   // prod of exps! of monomial i
    std::vector<int> degStart;                       // first index of each degree, order + 2 entries
    // Product pairs (i, j) -> k with k the monomial of exps[i] + exps[j], grouped by k.
    std::vector<uint16_t> pi, pj;
    std::vector<int> kStart;  // ncoef + 1 offsets into pi/pj
    // Within the pairs of k (ordered by the degree of i), the first pair whose i has
    // degree d: kDeg[k * (order + 2) + d], d = 0..order + 1.
    std::vector<int> kDeg;
    int seed[kMaxVars] = {};  // index of the degree-1 monomial of each variable
};

// nullptr when nvars is not 1..6 or order not 0..8.
const Space* space(int nvars, int order);

// C(nvars + order, order), or -1 when out of range.
int64_t coefficientCount(int nvars, int order);

// Series operations on coefficient arrays of sp.ncoef doubles. out may not alias a or b.
void mul(const Space& sp, const double* a, const double* b, double* out);
// The same for a with no terms below degree minA and b none below minB.
void mulMin(const Space& sp, const double* a, int minA, const double* b, int minB, double* out);
// out = sum_k g[k] * (a - a0)^k, g[k] the Taylor coefficients of g at a0 = a[0]. out may not alias a.
void compose(const Space& sp, const double* a, const double* g, double* out, double* work);

// Univariate Taylor coefficients at x of order `order` (g[0..order]).
void coefExp(double x, int order, double* g);
void coefLog(double x, int order, double* g);
void coefSqrt(double x, int order, double* g);
void coefRecip(double x, int order, double* g);
void coefNormCdf(double x, int order, double* g);

// Raw partials of a European value for one row into out[sp.ncoef]; kind 0 call,
// 1 put, 2 digital (e^-rT N(d2)). Variables S, sigma, r, q, T, K.
void europeanPartials(const Space& sp, int kind, double S, double K, double T, double r, double q, double sigma,
                      double* out);

}  // namespace bq::taylor

namespace bq::taylor {

// Rows processed together: the same index tables serve every lane, so the
// coefficient loops run over kLanes rows at once in vector registers.
inline constexpr int kLanes = 8;

// europeanPartials for kLanes rows; out[lane * sp.ncoef + c]. Invalid rows give NaN.
void europeanPartialsBlock(const Space& sp, const int* kind, const double* S, const double* K, const double* T,
                           const double* r, const double* q, const double* sigma, double* out);

}  // namespace bq::taylor
