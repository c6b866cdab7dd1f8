// The European column kernels over simd::Vd, compiled once per vector path
// (kernels_avx512.cpp, kernels_avx2.cpp). Each follows the scalar row code in
// pricing/columns.cpp operation for operation, so that the paths differ only by
// the vector exp, log and erfc. BQ_SIMD_NS names the path's namespace.
#pragma once

#include "pricing/bsm.h"
#include "simd/paths.h"
#include "simd/vec.h"
#include "pricing/mills.h"

namespace bq::simd {
namespace {
// a / d for whole d in 1..16, the bits of the division, for a zero or of
// magnitude above 2^-900, without the divider: q = a RN(1 / d) is within two
// ulps of a / d, the rest a - q d is exact (a small multiple of q's last
// place), and q + rest RN(1 / d), rounded once, lies within 2^-51 ulp of a / d,
// while a / d lies at least 2^-6 ulp from every midpoint between doubles
// (a is a double, d small): both round to the same double. Powers of two
// scale exactly.
inline Vd dividedBy(Vd a, int d) {
    const double y = 1.0 / d;
    if ((d & (d - 1)) == 0) return a * y;
    const Vd q = a * y;
    return fma(fnma(q, set1(static_cast<double>(d)), a), set1(y), q);
}

// M_1 and M_2 as black::millsPair, operation for operation (its divisions by
// dividedBy), with the table rows gathered.
inline void millsPairs(Vd m, Md need, Vd& M1, Vd& M2) {
    (void)need;
    const Vd hi = set1(static_cast<double>(black::kMillsRows - 1));
    Vd i = floor(m * 16.0 + 0.5);
    i = select(i > hi, hi, i);
    i = select(i >= set1(0.0), i, set1(0.0));  // NaN too
    const double* base = &black::kMillsGrid[0][0];
    const Vd nd = i / 16.0 - m;
    Vd p1 = gather(base + 11, i, 13), p2 = gather(base + 12, i, 13);
    for (int k = 9; k >= 0; --k) {
        const Vd f = dividedBy(nd, k + 1);
        p1 = gather(base + 1 + k, i, 13) + f * p1;
        p2 = gather(base + 2 + k, i, 13) + f * p2;
    }
    M1 = p1;
    M2 = p2;
}
template <class V, class M>
inline void millsPairs(Pair<V, M> m, MaskPair<M> need, Pair<V, M>& M1, Pair<V, M>& M2) {
    millsPairs(m.lo, need.lo, M1.lo, M2.lo);
    millsPairs(m.hi, need.hi, M1.hi, M2.hi);
}
}  // namespace
}  // namespace bq::simd

#include "pricing/black_kernel.h"
#include "pricing/portable_log.h"
#include "simd/normal_far_tail.h"
#include "simd/partials3.h"

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace bq::simd::BQ_SIMD_NS {
namespace {

inline constexpr double kInvSqrt2Pi = 0.39894228040143267794;
inline constexpr double kInvSqrt2 = 0.70710678118654752440;

// N(x) = erfc(-x / sqrt 2) / 2, as normCdf.
inline Vd normCdf(Vd x) { return 0.5 * erfc(-x * kInvSqrt2); }
inline Vd normPdf(Vd x) { return kInvSqrt2Pi * exp((-0.5 * x) * x); }

// e^x for x <= 709, inline (no call, so no spill of the sums around it): the
// Gaussian factors of the boundary integrals (x <= 0) and the American rate
// tables (rateExp). Round x / ln 2 to k, reduce in two parts of ln 2,
// degree-12 Taylor series on |r| <= ln(2) / 2 (its remainder below 2e-16),
// times 2^k: within about an ulp. Below -708 the result is e^-708,
// negligible in every sum there; NaN stays NaN.
inline Vd expInline(Vd x) {
    x = max(set1(-708.0), x);  // NaN in x is kept (the second operand)
    const Vd k = floor(fma(x, set1(1.4426950408889634), set1(0.5)));
    Vd r = fma(-k, set1(6.93147180369123816490e-01), x);
    r = fma(-k, set1(1.90821492927058770002e-10), r);
    Vd p = set1(1.0 / 479001600.0);
    p = fma(p, r, set1(1.0 / 39916800.0));
    p = fma(p, r, set1(1.0 / 3628800.0));
    p = fma(p, r, set1(1.0 / 362880.0));
    p = fma(p, r, set1(1.0 / 40320.0));
    p = fma(p, r, set1(1.0 / 5040.0));
    p = fma(p, r, set1(1.0 / 720.0));
    p = fma(p, r, set1(1.0 / 120.0));
    p = fma(p, r, set1(1.0 / 24.0));
    p = fma(p, r, set1(1.0 / 6.0));
    p = fma(p, r, set1(0.5));
    p = fma(p, r, set1(1.0));
    p = fma(p, r, set1(1.0));
    return p * powerOfTwo(k);
}

// Q(t) = e^(t^2 / 2) N(-t) on [0, 8 - 2^-8]: sixteen pieces of width 1/2,
// piece k a degree-12 polynomial in d = t - (k / 2 + 1 / 4), coefficient j
// of every piece in row j (fitted at 60 digits at the Chebyshev points of
// each piece: within 2.1e-16 relative, evaluated in double by Horner's rule).
alignas(64) inline constexpr double kNormalTail[13][16] = {
    {0.4140321029477354, 0.30023246233995093, 0.23076032130563176, 0.18523166467823896, 0.15365193742384164, 0.13072473410074711, 0.11345206212929865, 0.10003920963545321, 0.08935931861967142, 0.08067539917254936, 0.07348823085269288, 0.0674492313514587, 0.062308486908362076, 0.057882631723879995, 0.05403435940923554, 0.05065898233519691},
    {-0.2954342546644986, -0.17376793364646945, -0.11049187876939295, -0.0747868672145145, -0.05322542119778899, -0.03944926162437811, -0.030223078481212095, -0.023795244268483163, -0.019165176267829143, -0.015734134331823208, -0.013129068424795096, -0.011109200130545225, -0.009514237224169695, -0.008234516265242704, -0.007193174684475032, -0.006335167303656634},
    {0.1700867696408053, 0.0849532560525494, 0.04632273642194528, 0.027177323526419293, 0.016947369864408205, 0.011119632316853652, 0.007613528532679665, 0.005403521814320675, 0.003953659740698779, 0.0029691305481945587, 0.0022803108112593095, 0.0017856653004118203, 0.0014222521286507408, 0.0011498234667458754, 0.0009419214733957776, 0.0007807178659289988},
    {-0.08430418741820178, -0.03668433053570416, -0.01752948608065745, -0.009075517014427721, -0.005031279667623707, -0.0029567575843435765, -0.0018263702500010768, -0.0011773458215935482, -0.0007873741232864459, -0.0005435880759663526, -0.0003858122218945738, -0.0002805415510590864, -0.0002083871400341886, -0.00015773595490268152, -0.00012141466745188136, -9.486794756896435e-05},
    {0.03725268069659618, 0.014360002037700624, 0.006102719705282829, 0.0028237921877932197, 0.0014067476530638659, 0.0007471372399772493, 0.000419456305044056, 0.0002471187458362225, 0.00015182992918284785, 9.677179683859665e-05, 6.369916157819951e-05, 4.3137845455518424e-05, 2.9958125859265545e-05, 2.1276442788193787e-05, 1.5416283592409456e-05, 1.13728180673813e-05},
    {-0.014998203435659786, -0.005182865799133944, -0.0019802172893411403, -0.0008267761370540412, -0.0003732194896207528, -0.00018042603487453384, -9.262745171965641e-05, -5.013010494094857e-05, -2.8419384851672086e-05, -1.6784408196534642e-05, -1.0278324721779578e-05, -6.499787937961028e-06, -4.229770682751649e-06, -2.8239932164729162e-06, -1.9293222813817664e-06, -1.3457215093514847e-06},
    {0.005583854969063451, 0.001745475447206309, 0.0006045746820655619, 0.00022948899127285663, 9.450063355513116e-05, 4.182760734108457e-05, 1.973618115782256e-05, 9.855142050809705e-06, 5.174590593704363e-06, 2.8409763174448447e-06, 1.6229927981167805e-06, 9.60677468696124e-07, 5.870098486731313e-07, 3.690814294980566e-07, 2.381161753975581e-07, 1.5724606165069896e-07},
    {-0.0019431778207042157, -0.0005533943024394302, -0.0001749284453067356, -6.073863460339647e-05, -2.2941867688450647e-05, -9.342873893948313e-06, -4.0692662421582015e-06, -1.8819032112288957e-06, -9.181964148370146e-07, -4.6996724502767424e-07, -2.5108750593360285e-07, -1.3941321383233207e-07, -8.013701859068004e-08, -4.7527652577730424e-08, -2.899714429357082e-08, -1.8152075957201603e-08},
    {0.0006372577698178686, 0.0001663037577682842, 4.823927543013184e-05, 1.5399550022704373e-05, 5.360179567096633e-06, 2.016838210190664e-06, 8.138832948911528e-07, 3.497506466626628e-07, 1.5903198620665446e-07, 7.607899074369775e-08, 3.809792511411069e-08, 1.9881436614008755e-08, 1.0769185515692782e-08, 6.0337219185936995e-09, 3.4858599530859786e-09, 2.070934144593022e-09},
    {-0.0001981877930748868, -4.762616723889973e-05, -1.2735907227576623e-05, -3.7542282130059023e-06, -1.209014569649343e-06, -4.218311835830337e-07, -1.5823557944278054e-07, -6.337005130400943e-08, -2.6923098557598375e-08, -1.2065681065301285e-08, -5.674784522389367e-09, -2.78831340834187e-09, -1.4255060659628251e-09, -7.555562451160314e-10, -4.138499064424178e-10, -2.3359238590801264e-10},
    {5.8765718864546954e-05, 1.305733827281961e-05, 3.231700533323557e-06, 8.829068208102998e-07, 2.6397415166053066e-07, 8.567575554578686e-08, 2.996036678100605e-08, 1.1210828197933336e-08, 4.460715558857026e-09, 1.8766379393692568e-09, 8.305057441500289e-10, 3.848530627423004e-10, 1.8597272599613742e-10, 9.33696641406866e-11, 4.854383897405989e-11, 2.60588388548822e-11},
    {-1.6927926631282148e-05, -3.4834457047375613e-06, -7.993703203198451e-07, -2.027771146858099e-07, -5.6388702382384084e-08, -1.705475298168626e-08, -5.569138646055063e-09, -1.950169680888059e-09, -7.277749138408439e-10, -2.8780718475584134e-10, -1.199930468753464e-10, -5.249848064928922e-11, -2.4002688103249962e-11, -1.1425221873880033e-11, -5.642815235629626e-12, -2.882952131305802e-12},
    {4.6121161973224354e-06, 8.836076007579228e-07, 1.889120444091838e-07, 4.46927965797104e-08, 1.160600130775382e-08, 3.282997603492687e-09, 1.0043525919831433e-09, 3.300932941632026e-10, 1.1583935491730799e-10, 4.31621424965496e-11, 1.6988398413005012e-11, 7.030476474247756e-12, 3.0462926813792454e-12, 1.3767691187122273e-12, 6.467887009744378e-13, 3.1486970091050536e-13}
};
inline constexpr double kNormalTailEnd = 8.0 - 0x1p-8;

// N(x) from g = e^(-x^2 / 2) as expInline gives it, which the kernels
// have at hand for the normal density: g Q(|x|) below 0, 1 - g Q(|x|) above.
// Q is held at its value at 8 - 2^-8 beyond, where above 0 the term is under
// an ulp of 1 or nearly (N within an ulp), but below -(8 - 2^-8) the result
// is wrong: the caller takes the library's erfc there (belowTail). NaN stays
// NaN (through g), +infinity gives 1.
inline Vd normCdfFromGauss(Vd x, Vd g) {
    const Vd t = min(abs(x), set1(kNormalTailEnd));  // NaN: the end (g carries it)
    const Vd k = floor(t * 2.0);
    const Vd d = t - fma(k, set1(0.5), set1(0.25));
    Vd p = lookup16(kNormalTail[12], k);
    for (int j = 11; j >= 0; --j) p = fma(p, d, lookup16(kNormalTail[j], k));
    const Vd tail = g * p;
    return select(x < set1(0.0), tail, set1(1.0) - tail);
}
inline Md belowTail(Vd x) { return x < set1(-kNormalTailEnd); }

// Rows whose inputs are all finite with S, K, T and sigma positive.
inline Md validRows(Vd S, Vd K, Vd T, Vd r, Vd q, Vd sigma) {
    const Vd z = set1(0.0);
    return (S > z) & (K > z) & (T > z) & (sigma > z) & finite(S) & finite(K) & finite(T) & finite(r) & finite(q) &
           finite(sigma);
}

// Value and first partials in (S, sigma, r, q, T, K) of kWidth rows; o[k][lane].
inline void firstOrderLanes(Vd S, Vd K, Vd T, Vd r, Vd q, Vd sigma, Vd kind, double (*o)[kWidth]) {
    const Md valid = validRows(S, K, T, r, q, sigma);
    const Vd sqT = sqrt(T);
    const Vd sT = sigma * sqT;
    const Vd d1 = (log(S / K) + (r - q) * T) / sT + 0.5 * sT;
    const Vd d2 = d1 - sT;
    const Vd eq = exp(-q * T), er = exp(-r * T);
    const Vd w = select(kind == set1(0.0), set1(1.0), set1(-1.0));
    const Vd n1 = normCdf(w * d1), n2 = normCdf(w * d2);
    const Vd pdf = normPdf(d1);
    const Vd Sq = S * eq, Kr = K * er;
    const Vd nan = set1(__builtin_nan(""));
    const Vd v[7] = {w * (Sq * n1 - Kr * n2),
                     w * eq * n1,
                     Sq * pdf * sqT,
                     w * Kr * T * n2,
                     -w * Sq * T * n1,
                     Sq * pdf * sigma / (2.0 * sqT) - w * q * Sq * n1 + w * r * Kr * n2,
                     -w * er * n2};
    for (int k = 0; k < 7; ++k) store(o[k], select(valid, v[k], nan));
}

}  // namespace

void firstOrderEuropean(int64_t n, const double* S, const double* K, const double* T, const double* r,
                        const double* q, const double* sigma, const int32_t* kinds, int nvars, double* out) {
    constexpr int W = kWidth;
    const int c = nvars + 1;
    double o[7][W];
    int64_t i = 0;
    for (; i + W <= n; i += W) {
        firstOrderLanes(load(S + i), load(K + i), load(T + i), load(r + i), load(q + i), load(sigma + i),
                        loadInt(kinds + i), o);
        double* dst = out + i * c;
        for (int l = 0; l < W; ++l)
            for (int k = 0; k < c; ++k) dst[l * c + k] = o[k][l];
    }
    if (i == n) return;
    // The short last block: valid filler rows behind the real ones.
    const int m = static_cast<int>(n - i);
    double s[W], k_[W], t[W], rr[W], qq[W], v[W];
    int32_t kd[W];
    for (int l = 0; l < W; ++l) {
        const bool real = l < m;
        s[l] = real ? S[i + l] : 100.0;
        k_[l] = real ? K[i + l] : 100.0;
        t[l] = real ? T[i + l] : 1.0;
        rr[l] = real ? r[i + l] : 0.0;
        qq[l] = real ? q[i + l] : 0.0;
        v[l] = real ? sigma[i + l] : 0.2;
        kd[l] = real ? kinds[i + l] : 0;
    }
    firstOrderLanes(load(s), load(k_), load(t), load(rr), load(qq), load(v), loadInt(kd), o);
    double* dst = out + i * c;
    for (int l = 0; l < m; ++l)
        for (int k = 0; k < c; ++k) dst[l * c + k] = o[k][l];
}

namespace {

// v, a portable function's lanes at x, with the libm's value on the lanes
// outside the portable function's range (inRange, its scalar test).
template <class InRange, class Libm>
inline Vd libmOutside(Vd x, Vd v, Md ok, InRange inRange, Libm libm) {
    if (!all(ok)) {
        alignas(64) double a[kWidth], o[kWidth];
        store(a, x);
        store(o, v);
        for (int l = 0; l < kWidth; ++l)
            if (!inRange(a[l])) o[l] = libm(a[l]);
        v = load(o);
    }
    return v;
}

// black::portableLog of a register, the bits of the scalar rows (the libm's
// log on lanes out of its range).
inline Vd logMoneynessLanes(Vd y) {
    return libmOutside(y, black::portableLogLanes(y), normalPositive(y),
                       [](double a) { return black::normalPositive(a); }, [](double a) { return std::log(a); });
}

// black::portableExp of a register, the same way.
inline Vd forwardExpLanes(Vd x) {
    return libmOutside(x, black::portableExpLanes(x), expInRange(x),
                       [](double a) { return black::expInRange(a); }, [](double a) { return std::exp(a); });
}

// The forward, the discount and the log-moneyness of a register of rows, bit
// for bit those of the scalar price and of the implied volatility's solution:
// in the lanes, by the exponential and the logarithm that give the scalar
// row's bits. In two steps, so that a column can take each in its own pass.
inline void forwardAndDiscount(Vd S, Vd T, Vd r, Vd q, Vd& F, Vd& D) {
    F = S * forwardExpLanes((r - q) * T);
    D = forwardExpLanes(-r * T);
}
inline Vd logMoneynessOf(Vd F, Vd K) { return logMoneynessLanes(F / K); }

}  // namespace

void logMoneyness(int64_t n, const double* y, double* out) {
    int64_t i = 0;
    for (; i + kWidth <= n; i += kWidth) store(out + i, logMoneynessLanes(load(y + i)));
    for (; i < n; ++i) out[i] = black::portableLog(y[i]);
}

void forwardExp(int64_t n, const double* x, double* out) {
    int64_t i = 0;
    for (; i + kWidth <= n; i += kWidth) store(out + i, forwardExpLanes(load(x + i)));
    for (; i < n; ++i) out[i] = black::portableExp(x[i]);
}

// The forward, the discount and the log-moneyness of each register of rows
// (S, K, T, r, q in in[0..4]).
template <int W>
inline void forwardsOf(const double (&in)[6][W], double* fw, double* dc, double* lx) {
    static_assert(W % kWidth == 0);
    for (int l = 0; l < W; l += kWidth) {
        Vd F, D;
        forwardAndDiscount(load(in[0] + l), load(in[2] + l), load(in[3] + l), load(in[4] + l), F, D);
        store(fw + l, F);
        store(dc + l, D);
        store(lx + l, logMoneynessOf(F, load(in[1] + l)));
    }
}

void valueEuropean(int64_t n, const double* S, const double* K, const double* T, const double* r, const double* q,
                   const double* sigma, const int32_t* kinds, double* out) {
    constexpr int W = kWidth;
    // Rows in groups of G, each group in passes over its rows (each pass's
    // registers independent of one another, so that their long chains of
    // dependent steps overlap): as bsmPrice, the forward and the discount (one
    // pair of factors for a run of rows of one expiry and rates), then
    // the log-moneyness, bit for bit those of the scalar rows and of the
    // implied volatility's solution; then the arguments and the branch of the
    // normalised price of the out-of-the-money option (black::blackBranches).
    // The normalised prices follow four registers at a time over the rows
    // ordered by branch, the direct difference first, then the series: a step
    // takes one branch, and only the series needs b'(s). Last, the
    // discounted intrinsic value on top, in row order. Each lane's operations
    // are those of its row alone, so a row's bits do not depend on the rows
    // around it; rows in the cancelling region beyond the moment table
    // (hard) are priced by bsmPrice. The passes stay in this one function:
    // they are one group's steps, in order, over the work arrays declared
    // here, which a split would hand from function to function.
    constexpr int G = 256;
    alignas(64) double fw[G], dc[G], lx[G], rt[G], xs[G], hs[G], ts[G], ok[G], scale[G], addend[G], itm[G], bv[G];
    // Four registers a step (two Vd2): more independent chains than two.
    using Vq = Pair<Vd2, Md2>;
    using Mq = MaskPair<Md2>;
    constexpr int R = 4 * W;
    alignas(64) double place[G + 2 * R];
    int direct[G + W], taylor[G + W], hard[G], slot[G + 2 * R];
    alignas(64) static constexpr double kLanes[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    const Vd lanes = load(kLanes);
    const Vd zero = set1(0.0), one = set1(1.0);
    // The expiry and rates of the last chain's rows (T NaN: none yet), and
    // their growth factor e^((r - q) T), discount and sqrt T.
    struct {
        double T = __builtin_nan(""), r = 0.0, q = 0.0;
        Vd growth, discount, root;
    } chain;
    chain.growth = chain.discount = chain.root = zero;
    for (int64_t g = 0; g < n; g += G) {
        const int m = n - g < G ? static_cast<int>(n - g) : G;
        const int mw = (m + W - 1) / W * W;
        const double *Sg = S + g, *Kg = K + g, *Tg = T + g, *rg = r + g, *qg = q + g, *vg = sigma + g;
        const int32_t* kg = kinds + g;
        alignas(64) double fill[6][W];
        int32_t fillKinds[W];
        if (mw != m) {
            // The short last register: valid filler rows behind the real ones.
            const int b = mw - W, c = m - b;
            for (int l = 0; l < W; ++l) {
                const bool real = l < c;
                fill[0][l] = real ? Sg[b + l] : 100.0;
                fill[1][l] = real ? Kg[b + l] : 100.0;
                fill[2][l] = real ? Tg[b + l] : 1.0;
                fill[3][l] = real ? rg[b + l] : 0.0;
                fill[4][l] = real ? qg[b + l] : 0.0;
                fill[5][l] = real ? vg[b + l] : 0.2;
                fillKinds[l] = real ? kg[b + l] : 0;
            }
        }
        const int full = m / W * W;
        const auto in = [&](int k, const double* col, int b) { return b < full ? load(col + b) : load(fill[k]); };
        for (int b = 0; b < mw; b += W) {
            const Vd t = in(2, Tg, b), rr = in(3, rg, b), qq = in(4, qg, b);
            // A chain's rows share the expiry and the rates: a register of
            // such rows takes the factors of the chain's first row (the same
            // operations on the same inputs, so the same bits).
            Vd growth = chain.growth, discount = chain.discount, root = chain.root;
            if (!all((t == set1(chain.T)) & (rr == set1(chain.r)) & (qq == set1(chain.q)))) {
                forwardAndDiscount(one, t, rr, qq, growth, discount);
                // The square roots share the divider with the quotients: one
                // in each of the first two passes.
                root = sqrt(t);
                // A register whose first and last rows share them starts a chain:
                // its first row's factors in every lane.
                const double *T0 = b < full ? Tg + b : fill[2], *r0 = b < full ? rg + b : fill[3],
                             *q0 = b < full ? qg + b : fill[4];
                if (T0[0] == T0[W - 1] && r0[0] == r0[W - 1] && q0[0] == q0[W - 1]) {
                    alignas(64) double first[3][W];
                    store(first[0], growth);
                    store(first[1], discount);
                    store(first[2], root);
                    chain.T = T0[0];
                    chain.r = r0[0];
                    chain.q = q0[0];
                    chain.growth = set1(first[0][0]);
                    chain.discount = set1(first[1][0]);
                    chain.root = set1(first[2][0]);
                }
            }
            store(fw + b, in(0, Sg, b) * growth);
            store(dc + b, discount);
            store(rt + b, root);
        }
        for (int b = 0; b < mw; b += W) {
            const Vd F = load(fw + b), k = in(1, Kg, b);
            store(lx + b, logMoneynessOf(F, k));
            store(scale + b, load(dc + b) * sqrt(F * k));
        }
        int nd = 0, nt = 0, nh = 0;
        for (int b = 0; b < mw; b += W) {
            const Vd s = in(0, Sg, b), k = in(1, Kg, b), t = in(2, Tg, b), v = in(5, vg, b);
            const Vd kf = b < full ? loadInt(kg + b) : loadInt(fillKinds);
            const Md valid = validRows(s, k, t, in(3, rg, b), in(4, qg, b), v);
            const Vd F = load(fw + b), D = load(dc + b), x = load(lx + b);
            // Invalid lanes compute a harmless row and are replaced by NaN.
            const Vd xv = select(valid, -abs(x), zero - 0.1), sv = select(valid, v * load(rt + b), one);
            const black::BlackBranches<Vd, Md> br = black::blackBranches<Vd, Md>(xv, sv);
            store(xs + b, xv);
            store(hs + b, br.h);
            store(ts + b, br.t);
            store(bv + b, zero);
            const Md call = kf == zero;
            store(addend + b, select(call, D * (F - k), D * (k - F)));
            store(itm + b, select((call & (x > zero)) | ((!call) & (x < zero)), one, zero));
            store(ok + b, select(valid, one, zero));
            // The lists without a branch on each row's (unpredictable) kind.
            const Md real = valid & (lanes < static_cast<double>(m - b));
            nd += appendLanes(direct + nd, real & br.direct, b);
            nt += appendLanes(taylor + nt, real & br.taylor, b);
            for (unsigned d = bits(real & br.hard); d != 0; d &= d - 1) hard[nh++] = b + __builtin_ctz(d);
        }
        // The direct rows, then the series rows, each list padded to whole
        // steps with copies of its last row (which give that row's bits
        // again), so that no step takes both branches; the steps gather their
        // arguments (place: the rows as doubles).
        int count = 0;
        for (int j = 0; j < nd; ++j) slot[count++] = direct[j];
        while (count % R != 0) slot[count++] = direct[nd - 1];
        const int seriesFrom = count;
        for (int j = 0; j < nt; ++j) slot[count++] = taylor[j];
        while (count % R != 0) slot[count++] = taylor[nt - 1];
        for (int j = 0; j < count; ++j) place[j] = slot[j];
        for (int b = 0; b < count; b += R) {
            const Vq at{load2(place + b), load2(place + b + 2 * W)};
            const auto gatherAt = [&](const double* p) {
                return Vq{{gather(p, at.lo.lo, 1), gather(p, at.lo.hi, 1)}, {gather(p, at.hi.lo, 1), gather(p, at.hi.hi, 1)}};
            };
            const Vq xv = gatherAt(xs);
            black::BlackBranches<Vq, Mq> br;
            br.h = gatherAt(hs);
            br.t = gatherAt(ts);
            br.taylor = xv < xv;  // no lane (x < x is false, NaN too)
            if (b >= seriesFrom) br.taylor = !br.taylor;
            br.direct = !br.taylor;
            br.hard = br.taylor & br.direct;
            const black::BlackValue<Vq, Mq> bb = black::blackValueOn<false>(br, [&] { return exp(0.5 * xv); });
            alignas(64) double res[R];
            store2(res, bb.b.lo);
            store2(res + 2 * W, bb.b.hi);
            for (int l = 0; l < R; ++l) bv[slot[b + l]] = res[l];
        }
        const Vd nan = set1(__builtin_nan(""));
        for (int b = 0; b < mw; b += W) {
            const Vd otm = load(scale + b) * load(bv + b);
            const Vd price = select(load(itm + b) > zero, otm + load(addend + b), otm);
            const Vd res = select(load(ok + b) > zero, price, nan);
            if (b < full) {
                store(out + g + b, res);
            } else {
                alignas(64) double tail[W];
                store(tail, res);
                for (int l = 0; l < m - b; ++l) out[g + b + l] = tail[l];
            }
        }
        for (int j = 0; j < nh; ++j) {
            const int64_t i = g + hard[j];
            out[i] = bsmPrice(kinds[i] == 0, S[i], K[i], T[i], r[i], q[i], sigma[i]);
        }
    }
}

void impliedVolEuropean(int64_t n, const double* price, const double* S, const double* K, const double* T,
                        const double* r, const double* q, const int32_t* callFlags, double* out, double* vegaOut) {
    constexpr int W = kWidth;
    // Rows in groups of 64 (the alignment of the column calls' chunks, so a
    // row's group is the same whatever the thread count). Each group's rows are
    // prepared, then solved two registers at a time with the rows below the
    // inflection point first: a register whose rows all lie on one side of it
    // skips the other side's start.
    constexpr int G = 64;
    alignas(64) double xs[G], bs[G], bms[G], bcs[G], ok[G], lower[G], sols[G], hards[G];
    int order[G + 2 * W];
    for (int64_t g = 0; g < n; g += G) {
        const int m = n - g < G ? static_cast<int>(n - g) : G;
        for (int b = 0; b < m; b += W) {
            const int c = m - b < W ? m - b : W;
            double in[6][W], pr[W];
            int32_t fl[W];
            // The short last block repeats its first row.
            for (int l = 0; l < W; ++l) {
                const int64_t j = g + b + (l < c ? l : 0);
                in[0][l] = S[j];
                in[1][l] = K[j];
                in[2][l] = T[j];
                in[3][l] = r[j];
                in[4][l] = q[j];
                pr[l] = price[j];
                fl[l] = callFlags[j];
            }
            const Vd s = load(in[0]), k = load(in[1]), t = load(in[2]), rr = load(in[3]), qq = load(in[4]);
            const Vd p = load(pr);
            const Vd zero = set1(0.0);
            const Md valid = (s > zero) & (k > zero) & (t > zero) & finite(s) & finite(k) & finite(t) & finite(rr) &
                             finite(qq) & finite(p);
            // As bsmImpliedVol: the out-of-the-money normalised price. The forward, the
            // discount and the log-moneyness (forwardsOf) are bit for bit those of
            // bsmPrice: a last-place difference in x moves the solution by |h| / s ulps.
            double fw[W], dc[W], lx[W];
            forwardsOf(in, fw, dc, lx);
            const Vd F = load(fw), D = load(dc), x = load(lx);
            const Md call = loadInt(fl) == set1(1.0);
            Vd otm = p / D;
            otm = select(call & (x > zero), otm - (F - k), otm);
            otm = select((!call) & (x < zero), otm - (k - F), otm);
            const Vd beta = otm / sqrt(F * k);
            const Vd nx = -abs(x);
            // The side of the inflection point s_c = sqrt(2 |x|), as impliedS decides it
            // from the same e^(x/2) and b(x, s_c) (rows it leaves unsolved count as below).
            const Vd bmax = exp(0.5 * nx), bc = black::blackAtInflection(nx, bmax);
            const Md solvable = (beta > zero) & (beta < bmax);
            store(xs + b, nx);
            store(bs + b, beta);
            store(bms + b, bmax);
            store(bcs + b, bc);
            store(ok + b, select(valid, set1(1.0), zero));
            store(lower + b, select(solvable & !(beta < bc), zero, set1(1.0)));
        }
        int count = 0;
        for (int l = 0; l < m; ++l)
            if (lower[l] != 0.0) order[count++] = l;
        for (int l = 0; l < m; ++l)
            if (lower[l] == 0.0) order[count++] = l;
        // A short last pair repeats the group's first row in order.
        while (count % (2 * W) != 0) order[count++] = order[0];
        for (int b = 0; b < count; b += 2 * W) {
            alignas(64) double xb[2 * W], bb[2 * W], mb[2 * W], cb[2 * W];
            for (int l = 0; l < 2 * W; ++l) {
                xb[l] = xs[order[b + l]];
                bb[l] = bs[order[b + l]];
                mb[l] = bms[order[b + l]];
                cb[l] = bcs[order[b + l]];
            }
            const black::ImpliedS<Vd2, Md2> sol =
                black::impliedS<Vd2, Md2>(load2(xb), load2(bb), load2(mb), load2(cb));
            alignas(64) double sb[2 * W], hb[2 * W];
            store2(sb, sol.s);
            const Vd2 zero{set1(0.0), set1(0.0)}, one{set1(1.0), set1(1.0)};
            store2(hb, select(sol.hard, one, zero));
            for (int l = 0; l < 2 * W; ++l) {
                sols[order[b + l]] = sb[l];
                hards[order[b + l]] = hb[l];
            }
        }
        for (int l = 0; l < m; ++l) {
            const int64_t j = g + l;
            if (ok[l] == 0.0) out[j] = __builtin_nan("");
            else if (hards[l] != 0.0) out[j] = bsmImpliedVol(callFlags[j] == 1, price[j], S[j], K[j], T[j], r[j], q[j]);
            else out[j] = sols[l] / std::sqrt(T[j]);
        }
    }
    if (vegaOut)
        for (int64_t j = 0; j < n; ++j)
            vegaOut[j] = out[j] == out[j] ? bsmVega(S[j], K[j], T[j], r[j], q[j], out[j])
                                          : __builtin_nan("");
}

void partialsOrder3(int64_t n, const double* S, const double* K, const double* T, const double* r, const double* q,
                    const double* sigma, const int32_t* kinds, int nvars, int cols, double* out) {
    switch (nvars) {
        case 1: return partials3Rows<1>(n, S, K, T, r, q, sigma, kinds, cols, out);
        case 2: return partials3Rows<2>(n, S, K, T, r, q, sigma, kinds, cols, out);
        case 3: return partials3Rows<3>(n, S, K, T, r, q, sigma, kinds, cols, out);
        case 4: return partials3Rows<4>(n, S, K, T, r, q, sigma, kinds, cols, out);
        case 5: return partials3Rows<5>(n, S, K, T, r, q, sigma, kinds, cols, out);
        default: return partials3Rows<6>(n, S, K, T, r, q, sigma, kinds, cols, out);
    }
}

namespace {

// The Chebyshev coefficients a_0..a_n of the interpolant of the node values.
inline void chebyshevCoefficients(const BoundaryMap& m, double* a) {
    constexpr int W = kWidth;
    for (int k = 0; k < m.kp; k += W) {
        Vd c = set1(0.0);
        for (int j = 0; j < m.n; ++j) c = fma(load(m.chebT + static_cast<int64_t>(j) * m.kp + k), set1(m.H[j]), c);
        store(a + k, c);
    }
}

// H at the points of R registers of one row from j (R W points), the row
// having the series coefficients c (n of them) of (H(z) - H(z_i)) / (z -
// z_i) and base = H(z_i), z_i the row's own z: H = base + (z - z_i) Q(z), Q
// by Clenshaw's recurrence b_k = c_k + 2 z b_(k+1) - b_(k+2), Q = c_0 + z b_1
// - b_2, the registers' chains side by side (each step one multiply-add on a
// chain; c_k - b_(k+2) is ready before). Next to the row's own node, where
// the integrands divide sqrt(H) - L_i by sigma sqrt(s), the rounding of the
// sum shrinks with z - z_i as the node weights' did. The weights of every
// node at every point (128 bytes a point on the fast setting, several times
// the first-level cache a map) are not read.
template <int R>
inline void interpolated(const BoundaryMap& m, const double* c, int64_t cs, double base, int64_t j, Vd (&h)[R]) {
    constexpr int W = kWidth;
    const int d = m.n - 1;  // the degree of Q
    Vd z2[R], b1[R], b2[R];
    for (int r = 0; r < R; ++r) {
        const Vd z = load(m.zp + j + r * W);
        z2[r] = z + z;
        b1[r] = set1(c[d * cs]);
        b2[r] = set1(0.0);
    }
    for (int k = d - 1; k >= 1; --k) {
        const Vd ck = set1(c[k * cs]);
        for (int r = 0; r < R; ++r) {
            const Vd b = fma(z2[r], b1[r], ck - b2[r]);
            b2[r] = b1[r];
            b1[r] = b;
        }
    }
    const Vd c0 = set1(c[0]), h0 = set1(base);
    for (int r = 0; r < R; ++r) {
        const Vd q = fma(load(m.zp + j + r * W), b1[r], c0 - b2[r]);
        h[r] = fma(load(m.dz + j + r * W), q, h0);
    }
}

// The lanes of a added in lane order.
inline double laneSum(Vd a) {
    double t[kWidth];
    store(t, a);
    double s = 0.0;
    for (int k = 0; k < kWidth; ++k) s += t[k];
    return s;
}

// sqrt(h) of h >= 0 or NaN, and with inv also 1 / sqrt(h) (0 where h is 0).
// The root alone is the instruction's. With the inverse, both come from the
// estimate of 1 / sqrt: a third-order step on it (to 2^-36 at worst), then
// one Newton step on the root and one on its inverse (to about 2^-70 before
// their last rounding: within an ulp, nearly always the rounded value),
// which costs about what the instruction alone does and saves the division
// (measured: the root alone this way was 3 % slower a map, the pair 4 %
// faster). A register with a lane outside 0 and [2^-120, 2^120] (NaN too)
// takes the instruction and a division.
inline Vd rootOf(Vd h, Vd* inv) {
    const Vd zero = set1(0.0), one = set1(1.0);
    if (!inv) return sqrt(h);
    const Md null = h == zero;
    if (!all(null | ((h >= set1(0x1p-120)) & (h <= set1(0x1p120))))) {
        const Vd s = sqrt(h);
        *inv = select(s > zero, one / s, zero);
        return s;
    }
    const Vd r0 = rsqrtEstimate(h);
    const Vd e = fnma(h * r0, r0, one);  // 1 - h r0^2
    const Vd r1 = fma(r0 * e, fma(e, set1(0.375), set1(0.5)), r0);
    const Vd s1 = h * r1, half = r1 * 0.5;
    *inv = select(null, zero, fma(half, fnma(h * r1, r1, one), r1));
    return select(null, zero, fma(fnma(s1, s1, h), half, s1));
}

// The argument e = (sqrt(max(H, 0)) - L) ivs + cm at every point of rows
// i0..i1-1 into E (from row i0's first point), and with IS 1 / sqrt (0
// where the root is 0) too: row by row, a row's registers side by side (up
// to four: the chains of the interpolation and the root are independent
// from point to point).
inline void mapArguments(const BoundaryMap& m, int i0, int i1, double* E, double* IS) {
    constexpr int W = kWidth;
    const Vd zero = set1(0.0);
    const int64_t j0 = static_cast<int64_t>(i0) * m.l;
    double a[72];
    chebyshevCoefficients(m, a);
    // Per row: the coefficients of Q = (H(z) - H(z_i)) / (z - z_i) (the
    // series divided by z - z_i: b_(n-1) = 2 a_n, b_(k-1) = 2 a_k + 2 z_i b_k
    // - b_(k+1), b_0 = a_1 + z_i b_1 - b_2 / 2) and H(z_i) = L_i^2 (the node
    // value itself at a node, the interpolated one squared at a check point).
    // In lanes over the rows: cq[k rp + (i - i0)].
    const int n = m.n;
    const int64_t rp = (i1 - i0 + W - 1) / W * W;
    double* cq = m.scratch + 6 * static_cast<int64_t>(i1 - i0) * m.l;
    for (int64_t rb = 0; rb < rp; rb += W) {
        double zb[W];
        for (int t = 0; t < W; ++t) zb[t] = m.zrow[i0 + std::min<int64_t>(rb + t, i1 - i0 - 1)];
        const Vd zi = load(zb), zi2 = zi + zi;
        Vd next = zero, cur = set1(2.0 * a[n]);  // b_(k+1), b_k from k = n - 1
        store(cq + (n - 1) * rp + rb, cur);
        for (int k = n - 1; k >= 2; --k) {
            const Vd b = (set1(2.0 * a[k]) + zi2 * cur) - next;
            store(cq + (k - 1) * rp + rb, b);
            next = cur;
            cur = b;
        }
        store(cq + rb, (set1(a[1]) + zi * cur) - 0.5 * next);
    }
    auto rest = [&](int64_t j, Vd hq, Vd Li) {
        Vd is;
        const Vd s = rootOf(select(hq < zero, zero, hq), IS ? &is : nullptr);
        store(E + (j - j0), fma(s - Li, load(m.ivs + j), load(m.cm + j)));  // NaN kept
        if (IS) store(IS + (j - j0), is);
    };
    // Row by row, the row's registers in groups of C side by side.
    auto rowsBy = [&](auto group) {
        constexpr int C = decltype(group)::value;
        for (int i = i0; i < i1; ++i) {
            const double Lrow = m.L[i - i0];
            const Vd Li = set1(Lrow);
            const int64_t r0 = static_cast<int64_t>(i) * m.l;
            for (int64_t j = r0; j < r0 + m.l; j += C * W) {
                Vd h[C];
                interpolated<C>(m, cq + (i - i0), rp, Lrow * Lrow, j, h);
                for (int r = 0; r < C; ++r) rest(j + r * W, h[r], Li);
            }
        }
    };
    using std::integral_constant;
    const int R = m.l / W;
    if (R % 4 == 0) rowsBy(integral_constant<int, 4>{});
    else if (R % 3 == 0) rowsBy(integral_constant<int, 3>{});
    else if (R % 2 == 0) rowsBy(integral_constant<int, 2>{});
    else rowsBy(integral_constant<int, 1>{});
}

// N(x + y) at count points (y may be null) into out: a loop of nothing but
// the library's erfc, whose call then has no live registers to spill.
inline void normCdfs(int64_t count, const double* x, const double* y, double* out) {
    constexpr int W = kWidth;
    if (y)
        for (int64_t k = 0; k < count; k += W) store(out + k, normCdf(load(x + k) + load(y + k)));
    else
        for (int64_t k = 0; k < count; k += W) store(out + k, normCdf(load(x + k)));
}

// Where N was taken from the Gaussian factors (normCdfFromGauss): the
// registers with a lane below its tail again by the library's erfc.
inline void tailCdfs(int64_t count, const double* x, const double* y, double* out) {
    constexpr int W = kWidth;
    for (int64_t k = 0; k < count; k += W) {
        const Vd a = y ? load(x + k) + load(y + k) : load(x + k);
        if (any(belowTail(a))) store(out + k, normCdf(a));
    }
}

// f(k) at k = 0, W, 2 W, ... below count, four registers a round.
template <class F> inline void byPackets(int64_t count, F&& f) {
    constexpr int W = kWidth;
    int64_t k = 0;
    for (; k + 4 * W <= count; k += 4 * W) {
        f(k);
        f(k + W);
        f(k + 2 * W);
        f(k + 3 * W);
    }
    for (; k < count; k += W) f(k);
}

// N(x + y) after a pass over the Gaussian factors: where the table lookup is
// one instruction the pass took N from them (normCdfFromGauss), and only a
// tail in some lane (tail) sends registers to the library's erfc again;
// otherwise every point goes to it.
inline void finishCdfs(int64_t count, const double* x, const double* y, double* out, Md tail) {
    if constexpr (kLookup16Cheap) {
        if (any(tail)) tailCdfs(count, x, y, out);
    } else {
        normCdfs(count, x, y, out);
    }
}

// The lanes of each row's sum, added in lane order.
inline void rowSums(Vd s1, Vd s3, double& I1, double& I3) {
    constexpr int W = kWidth;
    double a[W], b[W];
    store(a, s1);
    store(b, s3);
    double t1 = 0.0, t3 = 0.0;
    for (int k = 0; k < W; ++k) {
        t1 += a[k];
        t3 += b[k];
    }
    I1 = t1;
    I3 = t3;
}

// The value-matching integrals of rows i0..i1-1, the bits of boundaryIntegrals,
// with what their Jacobian needs: per point j (from row i0) the weights gN / s
// and gD / s into m.jwN[j] and m.jwD[j] (0 where s = sqrt(max(H, 0)) is 0),
// gN = a2 ivs phi(e) and gD = b3 ivs phi(e'), and per row their sums in sN and
// sD. In passes over all the rows' points: the arguments, the densities and
// weights, the normal CDFs, then each row's sums in the order of its points.
// Row r of the value-matching map's Jacobian, the map's row i (its node):
// Ln = ln X - ln(K e^(-(r - q) tau)) - ln N + ln D, so d Ln_i / d L_j is
// dD / D - dN / N, whose terms through H are L_j times the sum over the
// row's points of node j's weight times (gD / D - gN / N) / s (the
// interpolation transposed), and whose terms through the row's own L are on
// the diagonal: pN / N - pD / D, pN and pD the row's own terms of dN and dD
// with the points' density sums. N and D are the row's sums; the row's
// weighted densities over s (jwN, jwD) become its weights in place.
inline void jacobianRow(const BoundaryMap& m, int i, int r, double N, double D, double pN, double pD) {
    constexpr int W = kWidth;
    const Vd zero = set1(0.0);
    const Vd cN = set1(1.0 / N), cD = set1(1.0 / D);
    double* w = m.jwN + static_cast<int64_t>(r) * m.l;
    const double* wd = m.jwD + static_cast<int64_t>(r) * m.l;
    for (int k = 0; k < m.l; k += W)
        store(w + k, m.dividends ? fms(load(wd + k), cD, load(w + k) * cN) : zero - load(w + k) * cN);
    // Over the node weights in lanes (the transposed table, in single
    // precision: half the bytes of a table read from the second-level
    // cache once a map; the Jacobian only steers the Newton steps), two
    // registers of nodes and two halves of the points at a time: four
    // independent chains.
    double* out = m.jac + static_cast<int64_t>(r) * m.n;
    const float* t0 = m.binterpT + static_cast<int64_t>(i) * m.l * m.n;
    const int h = m.l / 2;
    int q = 0;
    for (; q + 2 * W <= m.n; q += 2 * W) {
        Vd a0 = zero, a1 = zero, b0 = zero, b1 = zero;
        for (int k = 0; k < h; ++k) {
            const float* ta = t0 + static_cast<int64_t>(k) * m.n + q;
            const float* tb = ta + static_cast<int64_t>(h) * m.n;
            const Vd wa = set1(w[k]), wb = set1(w[k + h]);
            a0 = fma(loadFloats(ta), wa, a0);
            a1 = fma(loadFloats(ta + W), wa, a1);
            b0 = fma(loadFloats(tb), wb, b0);
            b1 = fma(loadFloats(tb + W), wb, b1);
        }
        store(out + q, load(m.Lnode + q) * (a0 + b0));
        store(out + q + W, load(m.Lnode + q + W) * (a1 + b1));
    }
    for (; q + W <= m.n; q += W) {
        Vd a0 = zero, b0 = zero;
        for (int k = 0; k < h; ++k) {
            a0 = fma(loadFloats(t0 + static_cast<int64_t>(k) * m.n + q), set1(w[k]), a0);
            b0 = fma(loadFloats(t0 + static_cast<int64_t>(k + h) * m.n + q), set1(w[k + h]), b0);
        }
        store(out + q, load(m.Lnode + q) * (a0 + b0));
    }
    for (; q < m.n; ++q) {
        double acc = 0.0;
        for (int k = 0; k < m.l; ++k) acc += static_cast<double>(t0[static_cast<int64_t>(k) * m.n + q]) * w[k];
        out[q] = m.Lnode[q] * acc;
    }
    out[i] += pN / N - pD / D;
}

// At point k of argument a, with the point's weight wt: the weighted density
// into P, times 1 / s into jw and, where the table lookup is one instruction,
// N(a) from the density's Gaussian factor into N (tail gathers the lanes
// below the table, which finishCdfs takes again).
inline void densityTerm(int64_t k, Vd a, Vd is, Vd iv, Vd wt, double* P, double* jw, double* N, Md& tail) {
    const Vd g = expInline((-0.5 * a) * a);
    const Vd pa = (wt * iv) * (kInvSqrt2Pi * g);
    store(P + k, pa);
    store(jw + k, pa * is);
    if constexpr (kLookup16Cheap) {
        store(N + k, normCdfFromGauss(a, g));
        tail = tail | belowTail(a);
    }
}

void jacobianIntegrals(const BoundaryMap& m, int i0, int i1, double* I1, double* I3, double* sN, double* sD) {
    constexpr int W = kWidth;
    const Vd zero = set1(0.0);
    const int64_t j0 = static_cast<int64_t>(i0) * m.l, count = static_cast<int64_t>(i1 - i0) * m.l;
    double* E = m.scratch;
    double* IS = E + count;
    double* PN = IS + count;
    double* PD = PN + count;
    double* NE = PD + count;
    double* ND = NE + count;
    mapArguments(m, i0, i1, E, IS);
    // The densities' Gaussian factors give the normal CDFs too where the
    // table lookup is one instruction (normCdfFromGauss).
    Md tail = zero < zero;
    auto density = [&](int64_t k) {
        const int64_t j = j0 + k;
        const Vd e = load(E + k), is = load(IS + k), iv = load(m.ivs + j);
        densityTerm(k, e, is, iv, load(m.a2 + j), PN, m.jwN, NE, tail);
        if (m.dividends) densityTerm(k, e + load(m.vs + j), is, iv, load(m.b3 + j), PD, m.jwD, ND, tail);
    };
    byPackets(count, density);
    finishCdfs(count, E, nullptr, NE, tail);
    if (m.dividends) finishCdfs(count, E, m.vs + j0, ND, tail);
    for (int i = i0; i < i1; ++i) {
        Vd s1 = zero, s3 = zero, gn = zero, gd = zero;
        const int64_t r0 = static_cast<int64_t>(i - i0) * m.l;
        for (int64_t c = r0; c < r0 + m.l; c += W) {
            s1 = fma(load(m.a2 + j0 + c), load(NE + c), s1);
            gn = gn + load(PN + c);
            if (m.dividends) {
                s3 = fma(load(m.b3 + j0 + c), load(ND + c), s3);
                gd = gd + load(PD + c);
            }
        }
        I1[i - i0] = laneSum(s1);
        I3[i - i0] = laneSum(s3);
        sN[i - i0] = laneSum(gn);
        sD[i - i0] = laneSum(gd);
    }
}

}  // namespace

// In passes over all the rows' points (the arguments; the inline
// exponentials and, where the table lookup is one instruction, the normal
// CDF of the same argument from them; the library's erfc in a loop of its own
// for the rest and below the tail), then each row's sums in the order of its
// points.
void boundaryIntegrals(const BoundaryMap& m, int i0, int i1, double* I1, double* I3) {
    constexpr int W = kWidth;
    const Vd zero = set1(0.0);
    const int64_t j0 = static_cast<int64_t>(i0) * m.l, count = static_cast<int64_t>(i1 - i0) * m.l;
    const bool vm = m.valueMatching, dv = m.dividends;
    const double* vs = m.vs + j0;
    // T1: N(e) (value-matching) or e^(-e^2 / 2); T2: e^(-e'^2 / 2)
    // (smooth-pasting); T3: N(e') (both forms, with dividends).
    double* E = m.scratch;
    double* T1 = E + count;
    double* T2 = T1 + count;
    double* T3 = T2 + count;
    mapArguments(m, i0, i1, E, nullptr);
    if (vm) {
        // No exponential is at hand for N: the library's erfc.
        normCdfs(count, E, nullptr, T1);
        if (dv) normCdfs(count, E, vs, T3);
    } else {
        // The Gaussian factors, four registers at a time, and N(e') from the
        // second where the table lookup is one instruction.
        Md tail = zero < zero;
        auto gauss = [&](int64_t k) {
            const Vd e = load(E + k);
            store(T1 + k, expInline((-0.5 * e) * e));
            if (dv) {
                const Vd ep = e + load(vs + k);
                const Vd gp = expInline((-0.5 * ep) * ep);
                store(T2 + k, gp);
                if constexpr (kLookup16Cheap) {
                    store(T3 + k, normCdfFromGauss(ep, gp));
                    tail = tail | belowTail(ep);
                }
            }
        };
        byPackets(count, gauss);
        if (dv) finishCdfs(count, E, vs, T3, tail);
    }
    for (int i = i0; i < i1; ++i) {
        Vd s1 = zero, s3 = zero;
        const int64_t r0 = static_cast<int64_t>(i - i0) * m.l;
        for (int64_t c = r0; c < r0 + m.l; c += W) {
            if (vm) {
                s1 = fma(load(m.a2 + j0 + c), load(T1 + c), s1);
                if (dv) s3 = fma(load(m.b3 + j0 + c), load(T3 + c), s3);
            } else {
                s1 = fma(load(m.a1 + j0 + c), load(T1 + c), s1);
                if (dv) s3 = fma(load(m.b1 + j0 + c), load(T2 + c), fma(load(m.b2 + j0 + c), load(T3 + c), s3));
            }
        }
        rowSums(s1, s3, I1[i - i0], I3[i - i0]);
    }
}

void boundaryMap(const BoundaryMap& m, int i0, int i1, double* Ln) {
    constexpr int W = kWidth;
    double I1[128], I3[128];
    // With the Jacobian: per row the sums of gN and gD, N, D, phi(d-) / vt, phi(d+) / vt.
    double sN[128], sD[128], rowN[128], rowD[128], pm[128], pp[128];
    const bool jac = m.jac && m.valueMatching;
    if (jac) jacobianIntegrals(m, i0, i1, I1, I3, sN, sD);
    else boundaryIntegrals(m, i0, i1, I1, I3);
    for (int i = i0; i < i1; i += W) {
        const int c = i1 - i < W ? i1 - i : W;
        // The short last block repeats its first row.
        double in[6][W];
        for (int k = 0; k < W; ++k) {
            const int j = i + (k < c ? k : 0);
            in[0][k] = m.L[j - i0];
            in[1][k] = I1[j - i0];
            in[2][k] = I3[j - i0];
            in[3][k] = m.vt[j];
            in[4][k] = m.mt[j];
            in[5][k] = m.disc[j];
        }
        const Vd L = load(in[0]), a = load(in[1]), b = load(in[2]), vt = load(in[3]);
        const Vd dm = (set1(m.lnXK) - L + load(in[4])) / vt, dp = dm + vt;
        Vd N, D;
        if (m.valueMatching) {
            N = normCdf(dm) + a;
            D = normCdf(dp) + b;
        } else {
            N = normPdf(dm) / vt + a;
            D = normPdf(dp) / vt + normCdf(dp) + b;
        }
        const Vd f = load(in[5]) * N / D;
        const Vd v = select((f > set1(0.0)) & finite(f), log(set1(m.X) / f), set1(__builtin_nan("")));
        double out[W];
        store(out, v);
        for (int k = 0; k < c; ++k) Ln[i - i0 + k] = out[k];
        if (jac) {
            double o[4][W];
            store(o[0], N);
            store(o[1], D);
            store(o[2], normPdf(dm) / vt);
            store(o[3], normPdf(dp) / vt);
            for (int k = 0; k < c; ++k) {
                rowN[i - i0 + k] = o[0][k];
                rowD[i - i0 + k] = o[1][k];
                pm[i - i0 + k] = o[2][k];
                pp[i - i0 + k] = o[3][k];
            }
        }
    }
    if (!jac) return;
    // Ln = ln X - ln(K e^(-(r - q) tau)) - ln N + ln D (jacobianRow).
    for (int i = i0; i < i1; ++i) {
        const int r = i - i0;
        jacobianRow(m, i, r, rowN[r], rowD[r], pm[r] + sN[r], pp[r] + sD[r]);
    }
}

// The value-matching map at the nodes with its Jacobian (boundaryMap with
// jac on rows 0..rows-1, the same bits) and, from the same passes, each node
// row's sums that the map's derivatives in the volatility, rate and yield
// take at the fixed boundary: out[14 i ..] = sum a2 N(e), sum b3 N(e'), sum
// gN rs e, sum gN rs^2, sum gD rs e, sum gD rs^2, sum a2 u N(e), and with
// dividends sum b3 u N(e'), without them sum du N(e + vs) (the yield's
// weights at q = 0); then the row's own N(d-), N(d+), phi(d-), phi(d+), d-
// and d+. rs is a column of the node rows' points (sqrt(s)); a point's time
// to expiry u is tau uN and its du w tau, tau the row's (tau[i]), uN and w
// the rule's (l each). The first two sums are the map's integrals, so the
// row sums read each point's terms once; the scratch is left as boundaryMap
// leaves it (mapLineBends reads it), N(e + vs) in the place of N(e')
// without dividends.
void implicitMap(const BoundaryMap& m, int rows, const double* rs, const double* tau, const double* uN,
                 const double* w, double* Ln, double* out) {
    constexpr int W = kWidth;
    const Vd zero = set1(0.0);
    const int64_t count = static_cast<int64_t>(rows) * m.l;
    double* E = m.scratch;
    double* IS = E + count;
    double* PN = IS + count;
    double* PD = PN + count;
    double* NE = PD + count;
    double* ND = NE + count;
    mapArguments(m, 0, rows, E, IS);
    // The densities and, where the table lookup is one instruction, the
    // normal CDFs from their Gaussian factors (jacobianIntegrals' pass);
    // without dividends N(e + vs) for the yield's sums the same way.
    Md tail = zero < zero;
    auto density = [&](int64_t k) {
        const Vd e = load(E + k), is = load(IS + k), iv = load(m.ivs + k);
        densityTerm(k, e, is, iv, load(m.a2 + k), PN, m.jwN, NE, tail);
        const Vd ep = e + load(m.vs + k);
        if (m.dividends) {
            densityTerm(k, ep, is, iv, load(m.b3 + k), PD, m.jwD, ND, tail);
        } else if constexpr (kLookup16Cheap) {
            store(ND + k, normCdfFromGauss(ep, expInline((-0.5 * ep) * ep)));
            tail = tail | belowTail(ep);
        }
    };
    byPackets(count, density);
    finishCdfs(count, E, nullptr, NE, tail);
    finishCdfs(count, E, m.vs, ND, tail);
    double I1[128], I3[128], sN[128], sD[128];
    for (int i = 0; i < rows; ++i) {
        Vd s[8] = {zero, zero, zero, zero, zero, zero, zero, zero};
        Vd gn = zero, gd = zero;
        const int64_t r0 = static_cast<int64_t>(i) * m.l;
        const Vd ti = set1(tau[i]);
        for (int64_t c = r0; c < r0 + m.l; c += W) {
            const Vd e = load(E + c), x = load(rs + c), ne = load(NE + c), a = load(m.a2 + c);
            const Vd pn = load(PN + c), ux = ti * load(uN + (c - r0)), nd = load(ND + c);
            s[0] = fma(a, ne, s[0]);
            gn = gn + pn;
            s[2] = fma(pn * x, e, s[2]);
            s[3] = fma(pn * x, x, s[3]);
            s[6] = fma(a * ux, ne, s[6]);
            if (m.dividends) {
                const Vd pd = load(PD + c), b = load(m.b3 + c);
                s[1] = fma(b, nd, s[1]);
                gd = gd + pd;
                s[4] = fma(pd * x, e, s[4]);
                s[5] = fma(pd * x, x, s[5]);
                s[7] = fma(b * ux, nd, s[7]);
            } else {
                s[7] = fma(load(w + (c - r0)) * ti, nd, s[7]);
            }
        }
        for (int k = 0; k < 8; ++k) out[14 * i + k] = laneSum(s[k]);
        I1[i] = out[14 * i];
        I3[i] = out[14 * i + 1];
        sN[i] = laneSum(gn);
        sD[i] = laneSum(gd);
    }
    // The rows' own terms and the new ln(X / B), W rows at a time (the short
    // last block repeats its first row), as boundaryMap has them.
    double rowN[128], rowD[128], pm[128], pp[128];
    for (int i = 0; i < rows; i += W) {
        const int c = rows - i < W ? rows - i : W;
        double in[6][W];
        for (int k = 0; k < W; ++k) {
            const int j = i + (k < c ? k : 0);
            in[0][k] = m.L[j];
            in[1][k] = I1[j];
            in[2][k] = I3[j];
            in[3][k] = m.vt[j];
            in[4][k] = m.mt[j];
            in[5][k] = m.disc[j];
        }
        const Vd L = load(in[0]), vt = load(in[3]);
        const Vd dm = (set1(m.lnXK) - L + load(in[4])) / vt, dp = dm + vt;
        const Vd cm = normCdf(dm), cp = normCdf(dp), fm = normPdf(dm), fp = normPdf(dp);
        const Vd N = cm + load(in[1]), D = cp + load(in[2]);
        const Vd f = load(in[5]) * N / D;
        const Vd v = select((f > set1(0.0)) & finite(f), log(set1(m.X) / f), set1(__builtin_nan("")));
        double o[11][W];
        store(o[0], v);
        store(o[1], N);
        store(o[2], D);
        store(o[3], fm / vt);
        store(o[4], fp / vt);
        store(o[5], cm);
        store(o[6], cp);
        store(o[7], fm);
        store(o[8], fp);
        store(o[9], dm);
        store(o[10], dp);
        for (int k = 0; k < c; ++k) {
            Ln[i + k] = o[0][k];
            rowN[i + k] = o[1][k];
            rowD[i + k] = o[2][k];
            pm[i + k] = o[3][k];
            pp[i + k] = o[4][k];
            for (int e = 0; e < 6; ++e) out[14 * (i + k) + 8 + e] = o[5 + e][k];
        }
    }
    // The Jacobian as boundaryMap takes it.
    for (int i = 0; i < rows; ++i) jacobianRow(m, i, i, rowN[i], rowD[i], pm[i] + sN[i], pp[i] + sD[i]);
}

// The point sums of the second derivative of the value-matching map along
// the line (L + t L1, sigma + t), read from the passes of the map with the
// Jacobian on rows 0..rows-1 (implicitMap; its scratch: e, 1 / sqrt, gN, gD): e = b / vs -
// vs / 2 with b = sqrt(H) - L_i + (r - q) s moves by e1 = b1 / vs - e / sigma
// - rs and bends by e2 = b2 / vs - 2 b1 / (sigma vs) + 2 e / sigma^2 + rs /
// sigma, sqrt(H) by A1 / sqrt(H) and (A2 - (A1 / sqrt(H))^2) / sqrt(H) (A1 and
// A2 the interpolated L L1 and L1^2; binterp[j stride + point] the node
// weights), e' = e + vs by e1 + rs and e2. out[4 i ..] = sum gN vs e1, sum
// gN vs (e2 - e e1^2), and with dividends sum gD vs (e1 + rs), sum gD vs (e2
// - e' (e1 + rs)^2) (a2 phi(e) = gN vs).
//
// A row's registers of points go side by side, up to three (the chains of
// multiply-adds over the nodes are independent from point to point).
void mapLineBends(const BoundaryMap& m, int rows, const double* binterp, int64_t stride, const double* rs,
                  double sigma, const double* L1, double* out) {
    constexpr int W = kWidth;
    const Vd zero = set1(0.0);
    const int64_t count = static_cast<int64_t>(rows) * m.l;
    const double* E = m.scratch;
    const double* IS = E + count;
    const double* PN = IS + count;
    const double* PD = PN + count;
    double v1[128], v2[128];
    for (int j = 0; j < m.n; ++j) {
        v1[j] = m.Lnode[j] * L1[j];
        v2[j] = L1[j] * L1[j];
    }
    const Vd isg = set1(1.0 / sigma), sg = set1(sigma);
    auto rowsBy = [&](auto group) {
        constexpr int R = decltype(group)::value;
        for (int i = 0; i < rows; ++i) {
            Vd s[4] = {zero, zero, zero, zero};
            const int64_t r0 = static_cast<int64_t>(i) * m.l;
            const Vd l1 = set1(L1[i]);
            for (int64_t c0 = r0; c0 < r0 + m.l; c0 += R * W) {
                Vd a1[R], a2[R];
                for (int r = 0; r < R; ++r) a1[r] = a2[r] = zero;
                for (int j = 0; j < m.n; ++j) {
                    const double* b = binterp + static_cast<int64_t>(j) * stride + c0;
                    const Vd x1 = set1(v1[j]), x2 = set1(v2[j]);
                    for (int r = 0; r < R; ++r) {
                        const Vd w = load(b + r * W);
                        a1[r] = fma(w, x1, a1[r]);
                        a2[r] = fma(w, x2, a2[r]);
                    }
                }
                for (int r = 0; r < R; ++r) {
                    const int64_t c = c0 + r * W;
                    const Vd is = load(IS + c), e = load(E + c), x = load(rs + c), iv = load(m.ivs + c);
                    const Vd vs = sg * x;
                    const Vd q1 = a1[r] * is, q2 = fnma(q1, q1, a2[r]) * is;
                    const Vd b1 = q1 - l1;
                    const Vd e1 = fms(b1, iv, fma(e, isg, x));
                    const Vd e2 = fma(q2, iv, fma(isg, fma(set1(2.0) * isg, e, x), set1(-2.0) * (b1 * iv) * isg));
                    const Vd pn = load(PN + c) * vs;
                    s[0] = fma(pn, e1, s[0]);
                    s[1] = fma(pn, fnma(e * e1, e1, e2), s[1]);
                    if (m.dividends) {
                        const Vd pd = load(PD + c) * vs, f1 = e1 + x, ep = e + vs;
                        s[2] = fma(pd, f1, s[2]);
                        s[3] = fma(pd, fnma(ep * f1, f1, e2), s[3]);
                    }
                }
            }
            for (int k = 0; k < 4; ++k) out[4 * i + k] = laneSum(s[k]);
        }
    };
    const int R = m.l / W;
    if (R % 3 == 0) rowsBy(std::integral_constant<int, 3>{});
    else if (R % 2 == 0) rowsBy(std::integral_constant<int, 2>{});
    else rowsBy(std::integral_constant<int, 1>{});
}

void americanPointFactors(int l, double r, double sqt, double isqt, double tau, const double* rsN,
                          const double* irsN, const double* w, double* rs, double* irs, double* a1s, double* a2) {
    constexpr int W = kWidth;
    int k = 0;
    for (; k + W <= l; k += W) {
        const Vd e = load(a2 + k), wk = load(w + k), ik = load(irsN + k);
        store(rs + k, set1(sqt) * load(rsN + k));
        store(irs + k, set1(isqt) * ik);
        store(a1s + k, ((((set1(r) * wk) * e) * set1(sqt)) * ik) * set1(kInvSqrt2Pi));
        store(a2 + k, (set1(r) * (wk * set1(tau))) * e);
    }
    for (; k < l; ++k) {
        const double e = a2[k];
        rs[k] = sqt * rsN[k];
        irs[k] = isqt * irsN[k];
        a1s[k] = r * w[k] * e * sqt * irsN[k] * kInvSqrt2Pi;
        a2[k] = r * (w[k] * tau) * e;
    }
}

void americanDividendFactors(int l, double q, double sqt, double tau, const double* irsN, const double* w,
                             double* b1s, double* b2, double* b3) {
    constexpr int W = kWidth;
    int k = 0;
    for (; k + W <= l; k += W) {
        const Vd f = load(b2 + k), wk = load(w + k);
        store(b1s + k, ((((set1(q) * wk) * f) * set1(sqt)) * load(irsN + k)) * set1(kInvSqrt2Pi));
        store(b2 + k, ((set1(q) * wk) * f) * set1(tau));
        store(b3 + k, (set1(q) * (wk * set1(tau))) * f);
    }
    for (; k < l; ++k) {
        const double f = b2[k];
        b1s[k] = q * w[k] * f * sqt * irsN[k] * kInvSqrt2Pi;
        b2[k] = q * w[k] * f * tau;
        b3[k] = q * (w[k] * tau) * f;
    }
}

// The inline exponential (expInline), four registers at a time, no table;
// a register with a lane beyond |x| <= 700 (or NaN) takes libm's exp there.
// x and out may be the same array.
void rateExp(int64_t n, const double* x, double* out) {
    const int64_t whole = n / kWidth * kWidth;
    byPackets(whole, [&](int64_t i) {
        const Vd a = load(x + i);
        store(out + i, libmOutside(a, expInline(a), expInRange(a), [](double t) { return black::expInRange(t); },
                                   [](double t) { return std::exp(t); }));
    });
    for (int64_t i = whole; i < n; ++i) out[i] = std::exp(x[i]);
}

void scaledColumn(int64_t n, const double* x, double f, double* out) {
    constexpr int W = kWidth;
    int64_t j = 0;
    for (; j + W <= n; j += W) store(out + j, load(x + j) * set1(f));
    for (; j < n; ++j) out[j] = x[j] * f;
}

void premiumSums(const PremiumSums& m, double* out) {
    constexpr int W = kWidth;
    const Vd zero = set1(0.0);
    const Vd sig = set1(m.sigma), lsx = set1(m.lsx), cmF = set1(m.muM / m.sigma);
    const Vd rK = set1(m.r * m.K), qv = set1(m.q), S = set1(m.S);
    Vd v = zero, d = zero, g = zero;
    for (int k = 0; k < m.p; k += W) {
        const Vd rs = load(m.rs + k), vs = sig * rs;
        const Vd dm = (lsx + load(m.sqH + k)) / vs + cmF * rs;
        const Vd pm = normPdf(dm);
        const Vd rk = rK * load(m.ers + k) * load(m.w + k);
        v = fma(rk, 0.5 * erfc(dm * kInvSqrt2), v);
        d = d - rk * pm / (S * vs);
        g = g + rk * pm * (dm / vs + 1.0) / (S * S * vs);
        if (m.q != 0.0) {
            const Vd dp = dm + vs;
            const Vd pp = normPdf(dp), Np = 0.5 * erfc(dp * kInvSqrt2);
            const Vd qe = qv * load(m.eqs + k) * load(m.w + k);
            v = v - qe * S * Np;
            d = d + qe * (pp / vs - Np);
            g = g + qe * (pp / (S * vs) - dp * pp / (S * vs * vs));
        }
    }
    double a[W], b[W], c[W];
    store(a, v);
    store(b, d);
    store(c, g);
    double sv = 0.0, sd = 0.0, sg = 0.0;
    for (int k = 0; k < W; ++k) {
        sv += a[k];
        sd += b[k];
        sg += c[k];
    }
    out[0] = sv;
    out[1] = sd;
    out[2] = sg;
}

// Per point, with d- and d+ as premiumSums has them (to rounding): d- moves with sigma by
// -d+ / sigma + As / vs (d+ by -d- / sigma + As / vs), with r by (Ar - xr) /
// vs + rs / sigma, with q by (Aq - xq) / vs - rs / sigma; r K e^(-r s) w moves
// with r by (1 / r - s) of itself, q e^(-q s) w with q by e^(-q s) w (1 - q s);
// along the volatility's path d- and d+ bend by A2 / vs - 2 As / (sigma vs) +
// (d- + d+) / sigma^2.
//
// The Gaussian factors e^(-d^2 / 2) are 0 beyond |d| of 34.6 (under e^-600:
// products of such factors and the weights would fall to subnormal numbers,
// whose arithmetic stalls the lanes, and nothing of them shows in the sums),
// and N(-d) is 0 or 1 there.
//
// In two passes: the four moves at every point first, four registers side by
// side (independent chains of multiply-adds over the nodes), then the point
// terms with the Gaussian factors inline and, where the table lookup is one
// instruction, the normal CDFs from them (normCdfFromGauss, and below its
// tail farTailCdf), no call in the loop.
// N(-t) for t from 8 - 2^-8 on (belowTail(-t)) from g = e^(-t^2 / 2): g Q(t)
// by kNormalFarTail (simd/normal_far_tail.h), 0 where g is 0 (t beyond 34.6,
// gaussFactor).
inline Vd farTailCdf(Vd t, Vd g) {
    const Vd k = min(max(floor((t - 8.0) * 0.5), set1(0.0)), set1(13.0));
    const Vd d = t - fma(k, set1(2.0), set1(9.0));
    Vd p = lookup16(kNormalFarTail[12], k);
    for (int j = 11; j >= 0; --j) p = fma(p, d, lookup16(kNormalFarTail[j], k));
    return select(g > set1(0.0), g * p, set1(0.0));
}

inline Vd gaussFactor(Vd d) {
    const Vd x = (-0.5 * d) * d;
    return select(x < set1(-600.0), set1(0.0), expInline(x));
}

void premiumSlopes(const PremiumSlopes& m, double* out) {
    constexpr int W = kWidth;
    const Vd zero = set1(0.0), one = set1(1.0);
    double moves[4][512];
    {
        auto at = [&](auto group, int k) {
            constexpr int R = decltype(group)::value;
            Vd h[4][R];
            for (int r = 0; r < R; ++r)
                for (int e = 0; e < 4; ++e) h[e][r] = zero;
            for (int j = 0; j < m.n; ++j) {
                const Vd a1 = set1(m.a1[j]), ar = set1(m.ar[j]), aq = set1(m.aq[j]), a2 = set1(m.a2[j]);
                const double* c = m.c + static_cast<int64_t>(j) * m.p + k;
                for (int r = 0; r < R; ++r) {
                    const Vd cj = load(c + r * W);
                    h[0][r] = fma(cj, a1, h[0][r]);
                    h[1][r] = fma(cj, ar, h[1][r]);
                    h[2][r] = fma(cj, aq, h[2][r]);
                    h[3][r] = fma(cj, a2, h[3][r]);
                }
            }
            for (int r = 0; r < R; ++r)
                for (int e = 0; e < 4; ++e) store(moves[e] + k + r * W, h[e][r]);
        };
        int k = 0;
        for (; k + 2 * W <= m.p; k += 2 * W) at(std::integral_constant<int, 2>{}, k);
        for (; k < m.p; k += W) at(std::integral_constant<int, 1>{}, k);
    }
    const Vd sig = set1(m.sigma), isg = set1(1.0 / m.sigma), lsx = set1(m.lsx), cmF = set1(m.muM / m.sigma);
    const Vd rK = set1(m.r * m.K), qv = set1(m.q), S = set1(m.S), ir = set1(1.0 / m.r), iS = set1(1.0 / m.S);
    const Vd xr = set1(m.xr), xq = set1(m.xq), half = set1(0.5), isv = set1(m.isv);
    Vd vg = zero, va = zero, rh = zero, ph = zero, vo = zero, sp = zero;
    for (int k = 0; k < m.p; k += W) {
        const Vd sq = load(m.sqH + k);
        const Vd isq = select(sq > zero, one / sq, zero);
        const Vd h1 = load(moves[0] + k), A1 = h1 * isq, Ar = load(moves[1] + k) * isq;
        const Vd Aq = load(moves[2] + k) * isq, A2 = fnma(A1, A1, load(moves[3] + k)) * isq;
        const Vd rs = load(m.rs + k), vs = sig * rs, ivs = isv * load(m.irsN + k), s = rs * rs;
        const Vd dm = fma(lsx + sq, ivs, cmF * rs), dp = dm + vs;
        const Vd gm = gaussFactor(dm), gp = gaussFactor(dp);
        const Vd pm = kInvSqrt2Pi * gm, pp = kInvSqrt2Pi * gp;
        Vd Nm, Np;
        if constexpr (kLookup16Cheap) {
            Nm = normCdfFromGauss(zero - dm, gm);
            Np = normCdfFromGauss(zero - dp, gp);
            const Md fm = belowTail(zero - dm), fp = belowTail(zero - dp);
            if (any(fm)) Nm = select(fm, farTailCdf(dm, gm), Nm);
            if (any(fp)) Np = select(fp, farTailCdf(dp, gp), Np);
        } else {
            Nm = half * erfc(dm * kInvSqrt2);
            Np = half * erfc(dp * kInvSqrt2);
        }
        const Vd wk = load(m.w + k), eq = load(m.eqs + k) * wk;
        const Vd rk = rK * load(m.ers + k) * wk, qe = qv * eq;
        const Vd as = A1 * ivs;
        const Vd dms = as - dp * isg, dps = as - dm * isg;
        const Vd qsp = qe * S * pp, rpm = rk * pm;
        vg = vg + (qsp * dps - rpm * dms);
        va = va + (qe * (pp * (zero - dp * dps - isg) * ivs + pp * dps) - rpm * (zero - dm * dms - isg) * (ivs * iS));
        const Vd bend = A2 * ivs - 2.0 * (as * isg) + (dm + dp) * (isg * isg);
        vo = vo + (qsp * (bend - dp * dps * dps) - rpm * (bend - dm * dms * dms));
        // The spot derivative of premiumSums' gamma terms (d- and d+ move by 1 / (S vs)).
        const Vd ga = dm * ivs + one;
        sp = sp + (rpm * ivs * (iS * iS * iS) * (ivs * ivs - dm * ga * ivs - 2.0 * ga) +
                   qe * pp * (ivs * ivs) * (iS * iS) * (zero - dp * (vs - dp) * ivs - ivs - (vs - dp)));
        const Vd dr = (Ar - xr) * ivs + rs * isg;
        rh = rh + (rk * (ir - s) * Nm - rpm * dr + qsp * dr);
        const Vd dq = (Aq - xq) * ivs - rs * isg;
        ph = ph + ((qsp - rpm) * dq - eq * (one - qv * s) * S * Np);
    }
    out[0] = laneSum(vg);
    out[1] = laneSum(va);
    out[2] = laneSum(rh);
    out[3] = laneSum(ph);
    out[4] = laneSum(vo);
    out[5] = laneSum(sp);
}

// The boundary at the premium points: sqH[m] = sqrt(max(sum_j c[j p + m] H_j, 0))
// for m < p (p a multiple of the width), the sums in four partial sums.
void premiumBoundary(int n, int p, const double* c, const double* H, double* sqH) {
    constexpr int W = kWidth;
    const Vd zero = set1(0.0);
    for (int m = 0; m < p; m += W) {
        Vd h0 = zero, h1 = zero, h2 = zero, h3 = zero;
        int j = 0;
        for (; j + 4 <= n; j += 4) {
            const double* b = c + static_cast<int64_t>(j) * p + m;
            h0 = fma(load(b), set1(H[j]), h0);
            h1 = fma(load(b + p), set1(H[j + 1]), h1);
            h2 = fma(load(b + 2 * static_cast<int64_t>(p)), set1(H[j + 2]), h2);
            h3 = fma(load(b + 3 * static_cast<int64_t>(p)), set1(H[j + 3]), h3);
        }
        for (; j < n; ++j) h0 = fma(load(c + static_cast<int64_t>(j) * p + m), set1(H[j]), h0);
        const Vd h = (h0 + h1) + (h2 + h3);
        store(sqH + m, sqrt(select(h < zero, zero, h)));
    }
}

// Forward elimination with partial pivoting of an m x m system with its
// right-hand sides in columns m..end-1 (pricing/american/: the boundary's
// Newton steps, one right-hand side; the named Greeks' moves, three), rows
// `stride` doubles apart (at least end rounded up to 8, plus 8; the columns
// from end zero). The pivot is the first of the largest magnitudes. Each row
// operation is the scalar loop's (a product, then a difference: the same
// bits) on the columns from the pivot's on, in lanes (the lanes past end fall
// in the padding). Each multiplier is the row's entry over the pivot, or with
// byReciprocal times the pivot's reciprocal (one division a step), left below
// the diagonal, and the pivot rows in piv, so that another right-hand side
// can go through the same operations. False at a zero pivot.
bool elimination(int m, int end, double* A, int stride, int* piv, bool byReciprocal) {
    constexpr int W = kWidth;
    const int64_t st = stride;
    for (int a = 0; a < m; ++a) {
        int p = a;
        double best = std::fabs(A[a * st + a]);
        for (int b = a + 1; b < m; ++b) {
            const double v = std::fabs(A[b * st + a]);
            if (v > best) {
                best = v;
                p = b;
            }
        }
        piv[a] = p;
        if (!(best > 0.0)) return false;
        double* ra = A + a * st;
        if (p != a) {
            double* rp = A + p * st;
            for (int e = a; e < end; e += W) {
                const Vd x = load(ra + e), y = load(rp + e);
                store(ra + e, y);
                store(rp + e, x);
            }
        }
        const double pivot = ra[a], ip = 1.0 / pivot;
        for (int b = a + 1; b < m; ++b) {
            double* rb = A + b * st;
            const double fct = byReciprocal ? rb[a] * ip : rb[a] / pivot;
            if (fct != 0.0) {
                const Vd f = set1(fct);
                for (int e = a; e < end; e += W) store(rb + e, load(rb + e) - f * load(ra + e));
            }
            rb[a] = fct;
        }
    }
    return true;
}

// Lanes over the nodes; a lane that has settled keeps its boundary while the
// others step on. The operations of the scalar form in pricing/american/basics.cpp.
void quadraticStart(const QuadraticStart& m) {
    constexpr int W = kWidth;
    const double s2 = m.sigma * m.sigma, alpha = 2.0 * m.r / s2, bm1 = 2.0 * (m.r - m.q) / s2 - 1.0;
    const Vd nr = set1(-m.r), nq = set1(-m.q), drift = set1(m.r - m.q), sig = set1(m.sigma);
    const Vd K = set1(m.K), X = set1(m.X), one = set1(1.0);
    for (int i = 0; i < m.n; i += W) {
        const Vd tau = load(m.tau + i);
        const Vd er = exp(nr * tau), eq = exp(nq * tau);
        const Vd h = one - er;
        const Vd lam = 0.5 * (set1(-bm1) - sqrt(set1(bm1 * bm1) + set1(4.0 * alpha) / h));
        const Vd vt = sig * sqrt(tau), Ker = K * er, dt = drift * tau;
        Vd B = load(m.B + i);
        Md active = B == B;
        for (int it = 0; it < 8 && any(active); ++it) {
            const Vd d1 = (log(B / K) + dt) / vt + 0.5 * vt;
            const Vd Nm = 0.5 * erfc(d1 * kInvSqrt2);
            const Vd N2 = 0.5 * erfc((d1 - vt) * kInvSqrt2);
            const Vd pe = Ker * N2 - B * eq * Nm;
            const Vd em = one - eq * Nm;
            const Vd g = B * em + lam * (K - B - pe);
            const Vd dg = em * (one - lam) + eq * normPdf(d1) / vt;
            Vd Bn = B - g / dg;
            Bn = select(Bn > set1(0.0), Bn, 0.5 * B);
            Bn = min(Bn, X);
            const Md done = abs(Bn - B) < 1e-9 * B;
            B = select(active, Bn, B);
            active = active & !done;
        }
        store(m.B + i, B);
    }
}

}  // namespace bq::simd::BQ_SIMD_NS
