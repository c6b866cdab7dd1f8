// STOCH's lanes on the avx2 path (four lanes); compiled for AVX2 with FMA,
// as every lanes_avx2 source.
#include "ta/lanes_paths.h"

#include "ta/common.h"

#if defined(__x86_64__)
#include "simd/vec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace bq::ta::lanes::avx2 {
#include "ta/lanes_unit.inc"

namespace {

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
    // The running sum and the count of nonzero values in the window, held
    // by the caller in locals over a block's steps (as members they went
    // through memory at every step, a store and a load in the chain).
    struct Chain {
        DD sum;
        int nonzero;
    };
    Chain chain() const { return {sum_, nonzero_}; }
    void setChain(const Chain& c) {
        sum_ = c.sum;
        nonzero_ = c.nonzero;
    }
    // The sum after value t of the block.
    __attribute__((always_inline)) void step(int t, Chain& c) {
        const size_t at = static_cast<size_t>(n_ + t);
        const bool filling = seen_ + t < n_;
        c.sum = c.sum + DD(dh_[at], dl_[at]);
        if (!filling) c.nonzero -= xh_[at - static_cast<size_t>(n_)] != 0.0;
        c.nonzero += xh_[at] != 0.0;
        if (c.nonzero == 0) c.sum = DD(0.0);
        sh_[at] = c.sum.hi;
        sl_[at] = c.sum.lo;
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
        {
            SmaLane::Chain kc = K.chain(), dc = D.chain();
            for (int u = 0; u < std::max(m, dBlock); ++u) {
                if (u < m) K.step(u, kc);
                if (u < dBlock) D.step(u, dc);
            }
            K.setChain(kc);
            D.setChain(dc);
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
    SmaLane::Chain dc = D.chain();
    for (int u = 0; u < dBlock; ++u) D.step(u, dc);
    D.setChain(dc);
    finishD();
}

}  // namespace bq::ta::lanes::avx2
#endif
