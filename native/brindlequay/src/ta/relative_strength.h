// Wilder's gains and losses (CMO, STOCHRSI, CRSI) and Connors RSI: their own
// header so that the FMA build of the streams (stream_fma.cpp) compiles the
// same kernels.
#pragma once

#include "simd/vec.h"
#include "ta/common.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace bq::ta {

// Wilder-smoothed gains and losses of a series of integers; ready after n
// changes. Every user divides one by the other (or by their sum), so they are
// kept as totals, n times the averages: s = s (1 - 1/n) + x from the exact sum
// of the first n, one product a bar each.
class GainLoss {
public:
    explicit GainLoss(int n = 1) : n_(n), keep_(DD(1.0) - DD(1.0) / static_cast<double>(n)) {}
    BQ_DD_INLINE bool push(i128 x, DD& gain, DD& loss) {
        if (first_) {
            first_ = false;
            prev_ = x;
            return false;
        }
        const i128 d = x - prev_;
        prev_ = x;
        const i128 up = d > 0 ? d : 0, down = d < 0 ? -d : 0;
        if (count_ < n_) {
            seedGain_ += up;
            seedLoss_ += down;
            if (++count_ < n_) return false;
            gain_ = ddOf(seedGain_);
            loss_ = ddOf(seedLoss_);
        } else {
            gain_ = gain_ * keep_ + ddOf(up);
            loss_ = loss_ * keep_ + ddOf(down);
        }
        gain = gain_;
        loss = loss_;
        return true;
    }
    static DD rsi(DD g, DD l) {
        const DD t = g + l;
        return t.hi == 0.0 ? DD(0.0) : ddQuot(g * 100.0, t);
    }
private:
    int n_;
    DD keep_;
    int count_ = 0;
    i128 seedGain_ = 0, seedLoss_ = 0;
    DD gain_, loss_;
    bool first_ = true;
    i128 prev_ = 0;
};

// The window's changes by their nearest doubles, kept as sorted blocks of at
// most kCap quotients (each with its change's slot in the window, for the
// exact comparisons of equal quotients). A block is found by a count over the last quotients of
// every kGroup-th block and then over the kGroup blocks of its group, a place
// in a block by a count over the block: vector comparisons without a branch,
// where a binary search waits for each load before the next. The entries
// before a block are the sizes of the groups before it and of the blocks
// before it in its group. Equal quotients stand in the order they came, so
// the oldest, which leaves first, is the first of its run: an erase needs no
// slot to find its entry. Blocks are split when full and merged when
// a quarter full or less; a change of the order moves the positions' arrays
// and sums the groups from there (no look into the blocks). A block's places
// past its size hold +inf, so that a count may run past the size.
class SortedQuotients {
public:
    static constexpr int kCap = 64, kGroup = 32;
    // Storage for n entries (and the one a bar adds before the oldest
    // leaves), so that no insert allocates: of two neighbouring blocks one
    // holds more than kCap / 4 (a block at kCap / 4 or less merges with a
    // neighbour at that size), so there are at most 2 (n + 1) / (kCap / 4 + 1)
    // + 1 blocks.
    void reserve(int n) {
        const size_t blocks = 2 * (static_cast<size_t>(n) + 1) / (kCap / 4 + 1) + 2;
        qs_.reserve(blocks * kCap);
        slots_.reserve(blocks * kCap);
        order_.reserve(blocks);
        sizes_.reserve(blocks);
        last_.reserve(blocks);
        free_.reserve(blocks);
        groups_.reserve(blocks / kGroup + 1);
        top_.reserve(blocks / kGroup + 1);
    }
    // Quotients below x, and where the first of them not below x stands.
    int countBelow(double x, int& p, int& j) const {
        p = locate<false>(x);
        if (p == blocks()) {
            j = 0;
            return total_;
        }
        j = countIn<false>(p, x);
        return prefix(p) + j;
    }
    // Calls f(slot) for the entries from block position p, place j,
    // while their quotient is x and f returns true.
    template <class F> void walk(double x, int p, int j, F f) const {
        for (; p < blocks(); ++p, j = 0) {
            const int b = id(p);
            for (; j < sizes_[static_cast<size_t>(p)]; ++j) {
                if (q(b)[j] != x || !f(slotsOf(b)[j])) return;
            }
        }
    }
    // Inserts x after the entries equal to it.
    void insert(double x, int32_t slot) {
        if (blocks() == 0) {
            order_.push_back(newBlock());
            last_.push_back(x);
            sizes_.push_back(0);
            regroup(0);
        }
        int p = locate<true>(x);
        if (p == blocks()) p = blocks() - 1;
        insertAt(x, slot, p, countIn<true>(p, x));
    }
    // Inserts x where countBelow(x, p, j) points, or after the entries equal
    // to x where there are some.
    void insert(double x, int32_t slot, int p, int j) {
        if (p == blocks()) {
            p = blocks() - 1;
            j = sizes_[static_cast<size_t>(p)];
        } else if (q(id(p))[j] == x) {
            return insert(x, slot);
        }
        insertAt(x, slot, p, j);
    }
private:
    void insertAt(double x, int32_t slot, int p, int j) {
        const int b = id(p);
        const int s = sizes_[static_cast<size_t>(p)];
        double* qs = q(b);
        int32_t* ns = slotsOf(b);
        std::memmove(qs + j + 1, qs + j, static_cast<size_t>(s - j) * sizeof(double));
        std::memmove(ns + j + 1, ns + j, static_cast<size_t>(s - j) * sizeof(int32_t));
        qs[j] = x;
        ns[j] = slot;
        ++total_;
        if (s + 1 < kCap) {
            setLast(p, qs[s]);
            return add(p, 1);
        }
        // Full: the upper half moves to a new block after it.
        const int nb = newBlock();
        constexpr int h = kCap / 2;
        std::memcpy(q(nb), q(b) + h, (kCap - h) * sizeof(double));
        std::memcpy(slotsOf(nb), slotsOf(b) + h, (kCap - h) * sizeof(int32_t));
        std::fill(q(b) + h, q(b) + kCap, kInf);
        sizes_[static_cast<size_t>(p)] = h;
        order_.insert(order_.begin() + p + 1, nb);
        sizes_.insert(sizes_.begin() + p + 1, kCap - h);
        last_.insert(last_.begin() + p + 1, q(nb)[kCap - h - 1]);
        last_[static_cast<size_t>(p)] = q(b)[h - 1];
        regroup(p);
    }
public:
    // Erases the oldest entry equal to x, which is present.
    void erase(double x) {
        // Where prefetch(x) found it, unless the order changed since.
        const int p = x == hintQ_ && version_ == hintVersion_ ? hintP_ : locate<false>(x);
        const int b = id(p);
        const int s = sizes_[static_cast<size_t>(p)], j = countIn<false>(p, x);
        double* qs = q(b);
        int32_t* ns = slotsOf(b);
        std::memmove(qs + j, qs + j + 1, static_cast<size_t>(s - j - 1) * sizeof(double));
        std::memmove(ns + j, ns + j + 1, static_cast<size_t>(s - j - 1) * sizeof(int32_t));
        qs[s - 1] = kInf;
        --total_;
        add(p, -1);
        if (s - 1 == 0) return drop(p);
        setLast(p, qs[s - 2]);
        if (s - 1 <= kCap / 4 && !mergeInto(p - 1, p)) mergeInto(p, p + 1);
    }
    // Starts the loads of the quotients of the block where x stands.
    // An insert of another entry leaves that block first among those whose
    // last is not below x (an equal entry goes after x's run), so erase(x)
    // takes the block from here while no split or merge came between.
    void prefetch(double x) {
        const int p = locate<false>(x);
        if (p == blocks()) return;
        hintQ_ = x;
        hintP_ = p;
        hintVersion_ = version_;
        const char* at = reinterpret_cast<const char*>(q(id(p)));
        for (size_t k = 0; k < kCap * sizeof(double); k += 64) __builtin_prefetch(at + k);
    }
private:
    static constexpr double kInf = HUGE_VAL;
    int blocks() const { return static_cast<int>(order_.size()); }
    int id(int p) const { return order_[static_cast<size_t>(p)]; }
    double* q(int b) { return qs_.data() + static_cast<size_t>(b) * kCap; }
    const double* q(int b) const { return qs_.data() + static_cast<size_t>(b) * kCap; }
    int32_t* slotsOf(int b) { return slots_.data() + static_cast<size_t>(b) * kCap; }
    const int32_t* slotsOf(int b) const { return slots_.data() + static_cast<size_t>(b) * kCap; }
    // How many quotients of the block at p are below x (OrEqual: not
    // above), counted up to its size rounded up to four (the places past the
    // size hold +inf).
    template <bool OrEqual> int countIn(int p, double x) const {
        return countOf<OrEqual>(q(id(p)), (sizes_[static_cast<size_t>(p)] + 3) & ~3, x);
    }
    // How many of a[0 .. len) are below x (OrEqual: not above).
    template <bool OrEqual> static int countOf(const double* a, int len, double x) {
        const simd::Vd v = simd::set1(x);
        int c = 0, i = 0;
        for (; i + simd::kWidth <= len; i += simd::kWidth)
            c += simd::count(OrEqual ? simd::load(a + i) <= v : simd::load(a + i) < v);
        for (; i < len; ++i) c += (OrEqual ? a[i] <= x : a[i] < x) ? 1 : 0;
        return c;
    }
    // The first position whose block's last quotient is not below x
    // (Above: above x): first among the groups' last quotients, then within
    // the group.
    template <bool Above> int locate(double x) const {
        const int g = countOf<Above>(top_.data(), static_cast<int>(top_.size()), x);
        const int from = g * kGroup, len = std::min(kGroup, blocks() - from);
        if (len <= 0) return blocks();
        return from + countOf<Above>(last_.data() + from, len, x);
    }
    void setLast(int p, double x) {
        last_[static_cast<size_t>(p)] = x;
        if ((p + 1) % kGroup == 0 || p + 1 == blocks()) top_[static_cast<size_t>(p / kGroup)] = x;
    }
    void add(int p, int d) {
        sizes_[static_cast<size_t>(p)] += d;
        groups_[static_cast<size_t>(p / kGroup)] += d;
    }
    int prefix(int p) const {
        const int g = p / kGroup;
        int s = 0;
        for (int k = 0; k < g; ++k) s += groups_[static_cast<size_t>(k)];
        for (int k = g * kGroup; k < p; ++k) s += sizes_[static_cast<size_t>(k)];
        return s;
    }
    // The groups' sizes and last quotients from the group of position p on,
    // after the order changed there.
    void regroup(int p) {
        ++version_;
        const int n = blocks(), groups = (n + kGroup - 1) / kGroup;
        groups_.resize(static_cast<size_t>(groups));
        top_.resize(static_cast<size_t>(groups));
        for (int g = p / kGroup; g < groups; ++g) {
            const int from = g * kGroup, to = std::min(n, from + kGroup);
            int s = 0;
            for (int k = from; k < to; ++k) s += sizes_[static_cast<size_t>(k)];
            groups_[static_cast<size_t>(g)] = s;
            top_[static_cast<size_t>(g)] = last_[static_cast<size_t>(to - 1)];
        }
    }
    int newBlock() {
        if (free_.empty()) {
            free_.push_back(static_cast<int>(qs_.size() / kCap));
            qs_.resize(qs_.size() + kCap, kInf);
            slots_.resize(slots_.size() + kCap);
        }
        const int b = free_.back();
        free_.pop_back();
        std::fill(q(b), q(b) + kCap, kInf);
        return b;
    }
    // Takes the empty block at p out of the order.
    void drop(int p) {
        free_.push_back(id(p));
        order_.erase(order_.begin() + p);
        sizes_.erase(sizes_.begin() + p);
        last_.erase(last_.begin() + p);
        regroup(std::max(0, p - 1));
    }
    // Moves the block at position r into the one at p (adjacent, p < r)
    // where both together stay well below kCap.
    bool mergeInto(int p, int r) {
        if (p < 0 || r >= blocks()) return false;
        const int a = id(p), b = id(r);
        const int sa = sizes_[static_cast<size_t>(p)], sb = sizes_[static_cast<size_t>(r)];
        if (sa + sb > kCap * 3 / 4) return false;
        std::memcpy(q(a) + sa, q(b), static_cast<size_t>(sb) * sizeof(double));
        std::memcpy(slotsOf(a) + sa, slotsOf(b), static_cast<size_t>(sb) * sizeof(int32_t));
        sizes_[static_cast<size_t>(p)] = sa + sb;
        sizes_[static_cast<size_t>(r)] = 0;
        last_[static_cast<size_t>(p)] = last_[static_cast<size_t>(r)];
        drop(r);
        return true;
    }
    std::vector<double> qs_;     // kCap quotients a block, by block number
    std::vector<int32_t> slots_;  // their changes' slots in the window
    std::vector<int> order_;     // block numbers by position in order
    std::vector<int> sizes_;     // entries of each block, by position
    std::vector<double> last_;   // the last quotient of each block, by position
    std::vector<int> groups_;    // entries of each group of kGroup positions
    std::vector<double> top_;    // the last quotient of each group
    std::vector<int> free_;
    int total_ = 0;
    int64_t version_ = 0;  // changes of the order
    double hintQ_ = 0.0;   // the last prefetch: its quotient, position, version
    int hintP_ = 0;
    int64_t hintVersion_ = -1;
};

// Connors RSI: the mean of an RSI of the closes, an RSI of the up/down streak
// and the percent rank of the one-bar change among the previous ones.
struct Crsi {
    BQ_TA_DESCRIBE("CRSI", "Momentum Indicators", "Connors RSI", kClose, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_HELP("The percent rank counts the earlier one-bar changes of the window strictly below this one, "
               "compared exactly as fractions.")
    BQ_TA_PARAMS(periodParam("timeperiod", 3, 1), periodParam("streakperiod", 2, 1), periodParam("rankperiod", 100, 1))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return std::max({intParam(p, 0), intParam(p, 1), intParam(p, 2) + 1}); }
    Crsi(const double* p, int64_t)
        : price_(intParam(p, 0)), streak_(intParam(p, 1)), n_(intParam(p, 2)),
          invN_(DD(1.0) / static_cast<double>(n_)), hundredThirds_(DD(100.0) / 3.0), quotients_(static_cast<size_t>(n_)),
          changes_(n_ <= kScan ? static_cast<size_t>(n_) : 0), closes_(n_ <= kScan ? 0 : static_cast<size_t>(n_)) {
        if (n_ > kScan) ranked_.reserve(n_);
    }
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t c = in.at(BQ_TA_IN_CLOSE);
        int64_t pc;
        const bool first = !previous_.take(c, pc);
        if (!first) {
            if (c > pc) streakLen_ = streakLen_ > 0 ? streakLen_ + 1 : 1;
            else if (c < pc) streakLen_ = streakLen_ < 0 ? streakLen_ - 1 : -1;
            else streakLen_ = 0;
        }
        DD g1, l1, g2, l2;
        const bool a = price_.push(c, g1, l1);
        const bool b = streak_.push(streakLen_, g2, l2);
        if (first) return out.set(0, kNaN);
        // The change as a fraction num / den with den > 0.
        Change now = changeOf(c, pc);
        const bool full = seq_ >= n_;
        const size_t slot = static_cast<size_t>(slot_);
        slot_ = slot_ + 1 == n_ ? 0 : slot_ + 1;  // seq_ % n_ after this push
        int below = 0;
        if (n_ <= kScan) {
            if (full) below = scanBelow(now);
            quotients_[slot] = now.q;
            changes_[slot] = now;
            ++seq_;
        } else {
            // Earlier changes below this one: those whose quotient is below
            // now's, and of those with now's quotient the ones whose fraction
            // is, where two of them may differ (below).
            if (full) {
                int p = 0, j = 0;
                below = ranked_.countBelow(now.q, p, j);
                if (wide_ > 0 || !narrow(now)) {
                    ranked_.walk(now.q, p, j, [&](int32_t k) {
                        const Change x = changeAt(static_cast<size_t>(k));
                        below += x.num * now.den < now.num * x.den;
                        return true;
                    });
                }
                // Now where the count stopped, then the oldest out.
                ranked_.insert(now.q, static_cast<int32_t>(slot), p, j);
                ranked_.erase(quotients_[slot]);
                wide_ -= narrow(changeAt(slot)) ? 0 : 1;
            } else {
                ranked_.insert(now.q, static_cast<int32_t>(slot));
            }
            ++seq_;
            quotients_[slot] = now.q;
            closes_[slot] = Closes{pc, c};
            wide_ += narrow(now) ? 0 : 1;
            // The block of the change that leaves at the next bar.
            if (seq_ >= n_) ranked_.prefetch(quotients_[static_cast<size_t>(slot_)]);
        }
        if (!(a && b && full)) return out.set(0, kNaN);
        // 100/3 (g1 / t1 + g2 / t2 + below / n): two quotients, no division
        // by 3 or by n (constants).
        const DD t1 = g1 + l1, t2 = g2 + l2;
        const DD r1 = t1.hi == 0.0 ? DD(0.0) : ddQuot(g1, t1), r2 = t2.hi == 0.0 ? DD(0.0) : ddQuot(g2, t2);
        out.set(0, ((r1 + r2 + invN_ * static_cast<double>(below)) * hundredThirds_).value());
    }
private:
    // num / den with den > 0; |num| < 2^64 and den <= 2^63, so the cross
    // products compare exactly in 128 bits.
    // q is the double nearest num / den, so that a change below another has
    // a q below or equal to the other's (as num / den, within 1.2e-16).
    struct Change {
        i128 num = 0, den = 1;
        double q = 0.0;
    };
    // The change from pc to c as a fraction with a positive denominator (a
    // zero price counts as one), and its nearest double.
    static Change changeOf(int64_t c, int64_t pc) {
        Change x{static_cast<i128>(c) - pc, pc == 0 ? 1 : static_cast<i128>(pc)};
        if (x.den < 0) x = Change{-x.num, -x.den};
        x.q = nearest(x.num, x.den);
        return x;
    }
    // The change of a slot of the window, for the blocks.
    Change changeAt(size_t slot) const {
        const Closes& k = closes_[slot];
        Change x{static_cast<i128>(k.close) - k.before, k.before == 0 ? 1 : static_cast<i128>(k.before)};
        if (x.den < 0) x = Change{-x.num, -x.den};
        x.q = quotients_[slot];
        return x;
    }
    // The double nearest num / den (den > 0): the quotient of the doubles
    // where both are exact (one rounding), else that quotient moved to the
    // neighbour while num / den lies beyond the midpoint to it (exact
    // comparisons in 128 bits; the quotient of the rounded doubles is within
    // a few units of the last place). A midpoint itself rounds up.
    static double nearest(i128 num, i128 den) {
        const i128 exact = static_cast<i128>(1) << 53;
        if (num < exact && -num < exact && den < exact)  // through int64: no call to convert 128 bits
            return static_cast<double>(static_cast<int64_t>(num)) / static_cast<double>(static_cast<int64_t>(den));
        double r = static_cast<double>(num) / static_cast<double>(den);
        for (int k = 0; k < 8; ++k) {
            const double up = std::nextafter(r, HUGE_VAL), down = std::nextafter(r, -HUGE_VAL);
            if (fromMidpoint(num, den, r, up) >= 0) r = up;
            else if (fromMidpoint(num, den, down, r) < 0) r = down;
            else break;
        }
        return r;
    }
    // The sign of num / den - (a + b) / 2 for neighbouring doubles a < b of
    // the same sign (a change is 0 or at least 2^-63 from it): with u = b - a,
    // a power of two, a = A u and the midpoint (2 A + 1) u / 2.
    static int fromMidpoint(i128 num, i128 den, double a, double b) {
        const double u = b - a;
        int e = 0;
        std::frexp(u, &e);  // u = 2^(e - 1)
        const i128 m = 2 * static_cast<i128>(static_cast<int64_t>(a / u)) + 1;
        const int k = e - 2;  // the midpoint is m 2^k
        // |num| 2^-k is about |m| den < 2^118, and m den 2^k about |num| < 2^65.
        const i128 l = k < 0 ? num * (static_cast<i128>(1) << -k) : num;
        const i128 r = k < 0 ? m * den : (m * den) << k;
        return l < r ? -1 : l > r ? 1 : 0;
    }
    // Whether another change with the same nearest double as this one has
    // the same fraction too, where that one is narrow as well: two different
    // fractions a/b and c/d lie at least 1/(b d) apart, more than the 2^-52 |q|
    // their common double spans where |a| d < 2^52 (and 0 is only ever 0).
    static bool narrow(const Change& x) {
        return x.num == 0 || (x.num < (1 << 21) && -x.num < (1 << 21) && x.den < (int64_t{1} << 31));
    }
    // Up to this many changes the rank is one pass over their quotients
    // (a few dozen nanoseconds, where the sorted blocks' searches and moves
    // cost more); beyond it the blocks.
    static constexpr int kScan = 256;
    // The earlier changes whose fraction is below now's. A quotient q is
    // within 1.2e-16 of its fraction (the nearest double), so a change whose q
    // lies outside [q - w, q + w], w = 2e-15 |q|, compares by its q (where
    // |qi| <= 3 |q| the two errors stay below 1.4e-15 |q|; beyond, the
    // quotients lie far apart); inside, by the exact cross products, in a
    // second pass taken only when some lie there. (A q of 0 is an exact 0.)
    int scanBelow(const Change& now) const {
        const double q = now.q, w = 2e-15 * std::fabs(q), lo = q - w, hi = q + w;
        int64_t below = 0, near = 0;  // near: up to hi, then less those below lo
        const double* qs = quotients_.data();
        int i = 0;
        const simd::Vd vlo = simd::set1(lo), vhi = simd::set1(hi);
        for (; i + simd::kWidth <= n_; i += simd::kWidth) {
            const simd::Vd qi = simd::load(qs + i);
            below += simd::count(qi < vlo);
            near += simd::count(qi <= vhi);
        }
        for (; i < n_; ++i) {
            below += qs[i] < lo ? 1 : 0;
            near += qs[i] <= hi ? 1 : 0;
        }
        near -= below;
        if (near == 0) return static_cast<int>(below);
        for (int k = 0; k < n_; ++k) {
            if (qs[k] < lo || qs[k] > hi) continue;
            const Change& x = changes_[static_cast<size_t>(k)];
            below += x.num * now.den < now.num * x.den;
        }
        return static_cast<int>(below);
    }
    GainLoss price_, streak_;
    int n_;
    DD invN_, hundredThirds_;  // 1 / n, 100 / 3
    std::vector<double> quotients_;  // the changes' q by slot
    std::vector<Change> changes_;    // the changes by slot, for the pass
    // The closes of each change by slot, for the blocks (a third of a
    // Change's bytes, so that a long window leaves more of the cache to the
    // blocks).
    struct Closes {
        int64_t before, close;
    };
    std::vector<Closes> closes_;
    SortedQuotients ranked_;
    int wide_ = 0;  // the changes of the window that are not narrow, for the blocks
    int64_t seq_ = 0;  // changes pushed
    int slot_ = 0;     // seq_ modulo n, where the next change goes
    PreviousClose previous_;
    int64_t streakLen_ = 0;
};

}  // namespace bq::ta
