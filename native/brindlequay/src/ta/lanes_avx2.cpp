// The lanes of lanes.h on the avx2 path (four lanes); this file alone is
// compiled for AVX2 with FMA.
#include "ta/lanes_paths.h"

#include "ta/common.h"

#if defined(__x86_64__)
#include "simd/vec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace bq::ta::lanes::avx2 {
#include "ta/lanes_entry.inc"

namespace {

// BETA's output from its four window sums (the kernel's own expression).
double betaOf(DD sx, DD sy, DD sxx, DD sxy, double n) {
    const DD den = sxx * n - sx * sx;
    return den.hi <= 0.0 ? 0.0 : ddDiv(sxy * n - sx * sy, den);
}

// The same in lanes; false where a product's factors are not all zero or of
// 2^-400 to 2^400 (there the fused error and the split one could differ).
inline __attribute__((always_inline)) bool betaLanes(const VD* s, V n, V& out) {
    const VD den = add(mul(s[2], n), neg(mul(s[0], s[0])));
    const VD num = add(mul(s[3], n), neg(mul(s[0], s[1])));
    const V q1 = num.hi / den.hi;
    const auto fits = [](V v) {
        const V a = simd::abs(v);
        return ((a >= set1(0x1p-400)) & (a <= set1(0x1p400))) | (v == set1(0.0));
    };
    const simd::Md positive = den.hi > set1(0.0);
    const simd::Md ok = fits(s[0].hi) & fits(s[1].hi) & fits(s[2].hi) & fits(s[3].hi) & fits(den.hi);
    if (!simd::all(ok & (fits(q1) | !positive))) return false;
    const VD r = add(num, neg(mul(den, q1)));
    out = simd::select(positive, q1 + r.hi / den.hi, set1(0.0));
    return true;
}

// num / den in double-double as ddQuotient (whole numbers below 2^53), 0
// where den is 0.
inline __attribute__((always_inline)) VD quotientOf(V num, V den) {
    const V q1 = num / den;
    const VD p = twoProd(q1, den);
    const VD q = quickTwoSum(q1, ((num - p.hi) - p.lo) / den);
    const simd::Md zero = den == set1(0.0);
    return {simd::select(zero, set1(0.0), q.hi), simd::select(zero, set1(0.0), q.lo)};
}
inline __attribute__((always_inline)) VD returnOf(V x, V px) { return quotientOf(x - px, px); }

// Whether every lane of v is zero or of 2^-400 to 2^400 (products of such
// factors take the same error fused or split).
inline __attribute__((always_inline)) bool moderate(V v) {
    const V a = simd::abs(v);
    return simd::all(((a >= set1(0x1p-400)) & (a <= set1(0x1p400))) | (v == set1(0.0)));
}

// A simple average of double-doubles as SmaDD (moving_average.h) runs it:
// the window sum s += x - old (s += x while filling), zero where every
// value of the window is, and the average s / n as the product s (1 / n).
// Its values arrive a block at a time behind n earlier ones (history), the
// differences are taken in lanes, the sums one by one (step()), and the
// averages in lanes again.
class SmaLane {
public:
    SmaLane(int n, int block)
        : n_(n), cap_(n + block), xh_(static_cast<size_t>(cap_)), xl_(xh_.size()), dh_(xh_.size()), dl_(xh_.size()),
          sh_(xh_.size()), sl_(xh_.size()), inv_(DD(1.0) / static_cast<double>(n)) {}
    // The slots of the block's values (after the history).
    double* hi() { return xh_.data() + n_; }
    double* lo() { return xl_.data() + n_; }
    // The differences of the block's m values.
    void differences(int m) {
        int t = 0;
        for (; t < m && seen_ + t < n_; ++t) {  // filling: the value itself
            dh_[static_cast<size_t>(n_ + t)] = xh_[static_cast<size_t>(n_ + t)];
            dl_[static_cast<size_t>(n_ + t)] = xl_[static_cast<size_t>(n_ + t)];
        }
        for (; t + kWidth <= m; t += kWidth) {
            const size_t at = static_cast<size_t>(n_ + t);
            const VD d = add(VD{load(&xh_[at]), load(&xl_[at])}, neg(VD{load(&xh_[at - n_]), load(&xl_[at - n_])}));
            store(&dh_[at], d.hi);
            store(&dl_[at], d.lo);
        }
        for (; t < m; ++t) {
            const size_t at = static_cast<size_t>(n_ + t);
            const DD d = DD(xh_[at], xl_[at]) - DD(xh_[at - n_], xl_[at - n_]);
            dh_[at] = d.hi;
            dl_[at] = d.lo;
        }
        m_ = m;
    }
    // The sum after value t of the block.
    __attribute__((always_inline)) void step(int t) {
        const size_t at = static_cast<size_t>(n_ + t);
        const bool filling = seen_ + t < n_;
        sum_ = sum_ + DD(dh_[at], dl_[at]);
        if (!filling) nonzero_ -= xh_[at - static_cast<size_t>(n_)] != 0.0;
        nonzero_ += xh_[at] != 0.0;
        if (nonzero_ == 0) sum_ = DD(0.0);
        sh_[at] = sum_.hi;
        sl_[at] = sum_.lo;
    }
    // The averages of the block's values (those with a full window), into
    // hi and lo; then the block joins the history.
    void averages(double* ah, double* al) {
        const VD inv{set1(inv_.hi), set1(inv_.lo)};
        int t = 0;
        for (; t + kWidth <= m_; t += kWidth) {
            const size_t at = static_cast<size_t>(n_ + t);
            const VD s{load(&sh_[at]), load(&sl_[at])};
            if (moderate(s.hi)) {
                const VD a = mul(s, inv);
                store(ah + t, a.hi);
                store(al + t, a.lo);
            } else {
                for (int u = 0; u < kWidth; ++u) {
                    const DD a = DD(sh_[at + static_cast<size_t>(u)], sl_[at + static_cast<size_t>(u)]) * inv_;
                    ah[t + u] = a.hi;
                    al[t + u] = a.lo;
                }
            }
        }
        for (; t < m_; ++t) {
            const size_t at = static_cast<size_t>(n_ + t);
            const DD a = DD(sh_[at], sl_[at]) * inv_;
            ah[t] = a.hi;
            al[t] = a.lo;
        }
        seen_ += m_;
        // The last n values stay as the history.
        std::copy(xh_.begin() + m_, xh_.begin() + m_ + n_, xh_.begin());
        std::copy(xl_.begin() + m_, xl_.begin() + m_ + n_, xl_.begin());
    }
    // Values given so far (before the present block).
    int64_t seen() const { return seen_; }
    int n() const { return n_; }
private:
    int n_, cap_;
    std::vector<double> xh_, xl_, dh_, dl_, sh_, sl_;
    DD inv_, sum_;
    int64_t seen_ = 0;
    int nonzero_ = 0, m_ = 0;
};

}  // namespace

// The slow stochastic over simple averages: fast %K bar by bar from the
// window extremes (its quotients in lanes), then its two averages, whose
// sums are the chains: the second average's sums of a block run beside the
// first's of the next block, so that the two chains overlap.
void stoch(const int64_t* hs, const int64_t* ls, const int64_t* cs, double* ok, double* od, int64_t n, int nf,
           int nk, int nd) {
    constexpr int kBlock = 256;
    Extreme<true> highs(nf);
    Extreme<false> lows(nf);
    SmaLane K(nk, kBlock), D(nd, kBlock);
    const int64_t f0 = std::min<int64_t>(n, nf - 1);  // the first bar with fast %K
    for (int64_t i = 0; i < f0; ++i) {
        highs.push(hs[i]);
        lows.push(ls[i]);
        ok[i] = od[i] = kNaN;
    }
    alignas(32) double num[kBlock], den[kBlock], kh[kBlock], kl[kBlock], dh[kBlock], dl[kBlock];
    bool exact[kBlock];
    int dBlock = 0;        // values of D's block waiting for their sums
    int64_t dFirst = 0;    // its first value's bar
    double dValue[kBlock]; // the first average's values of those bars
    const auto finishD = [&] {
        if (dBlock == 0) return;
        const int64_t i0 = D.seen();
        D.averages(dh, dl);
        for (int t = 0; t < dBlock; ++t) {
            const int64_t bar = dFirst + t;
            const bool ready = i0 + t >= nd - 1;
            ok[bar] = ready ? dValue[t] : kNaN;
            od[bar] = ready ? dh[t] + dl[t] : kNaN;
        }
    };
    for (int64_t at = f0; at < n; at += kBlock) {
        const int m = static_cast<int>(std::min<int64_t>(kBlock, n - at));
        // Fast %K; short windows by a scan (the same extremes), prices
        // within +-2^50 ticks in 64 bits.
        const bool scan = nf <= 16;
        for (int t = 0; t < m; ++t) {
            const int64_t i = at + t;
            int64_t hh, ll;
            if (scan) {
                hh = hs[i];
                ll = ls[i];
                for (int64_t q = i - nf + 1; q < i; ++q) {
                    hh = std::max(hh, hs[q]);
                    ll = std::min(ll, ls[q]);
                }
                const int64_t c = cs[i];
                constexpr int64_t kSmall = int64_t{1} << 50;
                if (hh < kSmall && ll > -kSmall && c < kSmall && c > -kSmall) {
                    const int64_t range = hh - ll, top = (c - ll) * 100;
                    exact[t] = range < (int64_t{1} << 53) && top < (int64_t{1} << 53) && top > -(int64_t{1} << 53);
                    if (exact[t]) {
                        num[t] = static_cast<double>(top);
                        den[t] = static_cast<double>(range);
                        continue;
                    }
                }
            } else {
                highs.push(hs[i]);
                lows.push(ls[i]);
                hh = highs.value();
                ll = lows.value();
            }
            const i128 range = static_cast<i128>(hh) - ll, top = (static_cast<i128>(cs[i]) - ll) * 100;
            exact[t] = range < kExact53 && top < kExact53 && top > -kExact53;
            if (exact[t]) {
                num[t] = static_cast<double>(static_cast<int64_t>(top));
                den[t] = static_cast<double>(static_cast<int64_t>(range));
            } else {
                const DD q = range == 0 ? DD(0.0) : ddQuotient(top, range);
                K.hi()[t] = q.hi;
                K.lo()[t] = q.lo;
            }
        }
        int t = 0;
        for (; t + kWidth <= m; t += kWidth) {
            const VD q = quotientOf(load(num + t), load(den + t));
            alignas(32) double qh[kWidth], ql[kWidth];
            store(qh, q.hi);
            store(ql, q.lo);
            for (int u = 0; u < kWidth; ++u)
                if (exact[t + u]) {
                    K.hi()[t + u] = qh[u];
                    K.lo()[t + u] = ql[u];
                }
        }
        for (; t < m; ++t)
            if (exact[t]) {
                const DD q = den[t] == 0.0 ? DD(0.0) : ddQuotient(static_cast<i128>(num[t]), static_cast<i128>(den[t]));
                K.hi()[t] = q.hi;
                K.lo()[t] = q.lo;
            }
        // The first average's sums beside the second's of the block before.
        K.differences(m);
        for (int u = 0; u < std::max(m, dBlock); ++u) {
            if (u < m) K.step(u);
            if (u < dBlock) D.step(u);
        }
        finishD();
        // The first average's values go on to the second average.
        const int64_t j0 = K.seen();
        K.averages(kh, kl);
        dBlock = 0;
        for (int u = 0; u < m; ++u) {
            if (j0 + u < nk - 1) {
                ok[at + u] = od[at + u] = kNaN;
                continue;
            }
            if (dBlock == 0) dFirst = at + u;
            D.hi()[dBlock] = kh[u];
            D.lo()[dBlock] = kl[u];
            dValue[dBlock] = kh[u] + kl[u];
            ++dBlock;
        }
        D.differences(dBlock);
    }
    for (int u = 0; u < dBlock; ++u) D.step(u);
    finishD();
}

// BETA's windows in lanes. Its kernel sums each of its four terms (the two
// returns, the square of the first and their product) by a running sum that
// subtracts the leaving term and adds the new one, restarted every n pushes
// from a fresh sum of the n pushes before; the sums of a span of n pushes
// depend only on the span before it. So each lane takes one span: its start
// is the previous span's fresh sum (passes over the block's columns, a
// column a span, the rows its pushes), and every lane runs the kernel's
// operations in its order. A window whose terms are all zero sets the sum to
// zero, as the kernel does; a group of spans where that can happen inside a
// span goes the scalar way.
int64_t beta(const int64_t* xs, const int64_t* ys, double* out, int n, int64_t first, int64_t last) {
    const int64_t maxSpans = std::max<int64_t>(4, (2048 / n) & ~int64_t{3});
    const size_t R = static_cast<size_t>(maxSpans) + 4;  // columns: the span before, the block's, padding
    const size_t rows = static_cast<size_t>(n);
    std::vector<double> in(2 * (rows + 1) * R), terms(8 * rows * R), fresh(8 * R), zero(4 * R);
    double* X = in.data();
    double* Y = X + (rows + 1) * R;
    auto term = [&](int k, bool lo) { return terms.data() + (2 * static_cast<size_t>(k) + lo) * rows * R; };
    const V nv = set1(static_cast<double>(n));
    int64_t m0 = first;
    while (last - m0 >= 4) {
        const int64_t S = std::min(maxSpans, (last - m0) & ~int64_t{3});
        const size_t cols = static_cast<size_t>(S) + 1;
        // The prices of bars (m0 - 1 + c) n + j, j = 0 .. n, column c.
        bool fit = true;
        for (size_t c = 0; c < cols && fit; ++c) {
            const int64_t* x = xs + (m0 - 1 + static_cast<int64_t>(c)) * n;
            const int64_t* y = ys + (m0 - 1 + static_cast<int64_t>(c)) * n;
            for (size_t j = 0; j <= rows; ++j) {
                const int64_t a = x[j], b = y[j];
                // In unsigned arithmetic: a price near the ends of 64 bits wraps
                // (out of the range, as it should) instead of overflowing.
                if (static_cast<uint64_t>(a) + (uint64_t{1} << 50) >= (uint64_t{1} << 51) ||
                    static_cast<uint64_t>(b) + (uint64_t{1} << 50) >= (uint64_t{1} << 51)) {
                    fit = false;
                    break;
                }
                X[j * R + c] = static_cast<double>(a);
                Y[j * R + c] = static_cast<double>(b);
            }
        }
        if (!fit) break;
        for (size_t j = 0; j <= rows; ++j)
            for (size_t c = cols; c < R; ++c) X[j * R + c] = Y[j * R + c] = 0.0;
        // The terms of each push, row r = j - 1.
        for (size_t j = 1; j <= rows; ++j)
            for (size_t c = 0; c < cols; c += kWidth) {
                const size_t at = (j - 1) * R + c;
                const VD a = returnOf(load(X + j * R + c), load(X + (j - 1) * R + c));
                const VD b = returnOf(load(Y + j * R + c), load(Y + (j - 1) * R + c));
                const VD t[4] = {a, b, mul(a, a), mul(a, b)};
                for (int k = 0; k < 4; ++k) {
                    store(term(k, false) + at, t[k].hi);
                    store(term(k, true) + at, t[k].lo);
                }
            }
        // Each span's fresh sum, and whether all its terms are zero.
        for (size_t c = 0; c < cols; c += kWidth) {
            VD f[4];
            simd::Md z[4];
            for (int k = 0; k < 4; ++k) {
                f[k] = {set1(0.0), set1(0.0)};
                z[k] = set1(0.0) == set1(0.0);
            }
            for (size_t r = 0; r < rows; ++r)
                for (int k = 0; k < 4; ++k) {
                    const VD v{load(term(k, false) + r * R + c), load(term(k, true) + r * R + c)};
                    f[k] = add(f[k], v);
                    z[k] = z[k] & (v.hi == set1(0.0));
                }
            for (int k = 0; k < 4; ++k) {
                store(fresh.data() + 2 * static_cast<size_t>(k) * R + c, f[k].hi);
                store(fresh.data() + (2 * static_cast<size_t>(k) + 1) * R + c, f[k].lo);
                store(zero.data() + static_cast<size_t>(k) * R + c, simd::select(z[k], set1(1.0), set1(0.0)));
            }
        }
        // The running sums of spans m0 - 1 + c, c = 1 .. S, from the fresh
        // sums of the spans before.
        const auto startOf = [&](int k, size_t c) {
            const V zv = load(zero.data() + static_cast<size_t>(k) * R + c);
            const simd::Md z = zv == set1(1.0);
            return VD{simd::select(z, set1(0.0), load(fresh.data() + 2 * static_cast<size_t>(k) * R + c)),
                      simd::select(z, set1(0.0), load(fresh.data() + (2 * static_cast<size_t>(k) + 1) * R + c))};
        };
        const auto write = [&](const VD* s, size_t c, size_t r) {
            double* o = out + (m0 - 1 + static_cast<int64_t>(c)) * n + 1 + static_cast<int64_t>(r);
            V v;
            if (betaLanes(s, nv, v)) {
                alignas(32) double lane[kWidth];
                store(lane, v);
                for (int l = 0; l < kWidth; ++l) o[l * n] = lane[l];
                return;
            }
            for (int l = 0; l < kWidth; ++l) {
                DD d[4];
                for (int k = 0; k < 4; ++k) d[k] = DD(simd::lane4(s[k].hi, l), simd::lane4(s[k].lo, l));
                o[l * n] = betaOf(d[0], d[1], d[2], d[3], static_cast<double>(n));
            }
        };
        for (size_t c = 1; c < cols; c += kWidth) {
            // A window inside a span is all zero only if the span's first
            // term and the last of the span before are.
            bool scalar = false;
            if (n > 1)
                for (int k = 0; k < 4; ++k)
                    scalar = scalar || simd::any((load(term(k, false) + c) == set1(0.0)) &
                                                 (load(term(k, false) + (rows - 1) * R + c - 1) == set1(0.0)));
            if (!scalar) {
                VD s[4];
                for (int k = 0; k < 4; ++k) s[k] = startOf(k, c - 1);
                for (size_t r = 0; r + 1 < rows; ++r) {
                    for (int k = 0; k < 4; ++k) {
                        const VD old{load(term(k, false) + r * R + c - 1), load(term(k, true) + r * R + c - 1)};
                        const VD x{load(term(k, false) + r * R + c), load(term(k, true) + r * R + c)};
                        s[k] = add(add(s[k], neg(old)), x);
                    }
                    write(s, c, r);
                }
                for (int k = 0; k < 4; ++k) s[k] = startOf(k, c);
                write(s, c, rows - 1);
                continue;
            }
            for (size_t l = 0; l < static_cast<size_t>(kWidth); ++l) {
                const size_t col = c + l;
                const auto at = [&](int k, size_t r, size_t cc) {
                    return DD(term(k, false)[r * R + cc], term(k, true)[r * R + cc]);
                };
                const auto startAt = [&](int k, size_t cc) {
                    return zero[static_cast<size_t>(k) * R + cc] == 1.0
                               ? DD(0.0)
                               : DD(fresh[2 * static_cast<size_t>(k) * R + cc], fresh[(2 * static_cast<size_t>(k) + 1) * R + cc]);
                };
                DD s[4];
                for (int k = 0; k < 4; ++k) s[k] = startAt(k, col - 1);
                double* o = out + (m0 - 1 + static_cast<int64_t>(col)) * n + 1;
                for (size_t r = 0; r + 1 < rows; ++r) {
                    for (int k = 0; k < 4; ++k) {
                        s[k] = s[k] + (-at(k, r, col - 1));
                        s[k] = s[k] + at(k, r, col);
                        bool any = false;
                        for (size_t q = r + 1; q < rows && !any; ++q) any = term(k, false)[q * R + col - 1] != 0.0;
                        for (size_t q = 0; q <= r && !any; ++q) any = term(k, false)[q * R + col] != 0.0;
                        if (!any) s[k] = DD(0.0);
                    }
                    o[r] = betaOf(s[0], s[1], s[2], s[3], static_cast<double>(n));
                }
                for (int k = 0; k < 4; ++k) s[k] = startAt(k, col);
                o[rows - 1] = betaOf(s[0], s[1], s[2], s[3], static_cast<double>(n));
            }
        }
        m0 += S;
    }
    return m0;
}

}  // namespace bq::ta::lanes::avx2
#endif
