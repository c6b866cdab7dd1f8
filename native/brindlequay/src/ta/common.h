// Building blocks shared by the function groups: rings, window extremes with
// their position, Wilder's smoothing, and double-double elementary functions
// built from the basic operations only (so the same bits on every machine).
#pragma once

#include "ta/dd_lanes.h"
#include "ta/kernel.h"
#include "ta/moving_average.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace bq::ta {

// The last n values pushed; back(k) is the value k pushes ago (0 = newest).
template <class T> class Ring {
public:
    explicit Ring(int n = 1) : n_(n), v_(static_cast<size_t>(n)) {}
    void push(T x) {
        pos_ = pos_ + 1 == n_ ? 0 : pos_ + 1;
        v_[static_cast<size_t>(pos_)] = x;
        if (count_ < n_) ++count_;
    }
    bool full() const { return count_ == n_; }
    int count() const { return count_; }
    int size() const { return n_; }
    const T& back(int k) const {
        int i = pos_ - k;
        if (i < 0) i += n_;
        return v_[static_cast<size_t>(i)];
    }
    // The values in storage order (all n once full), for sums that need no order.
    const T* data() const { return v_.data(); }
    // Where the newest value stands in data(): back(k) is data()[newest() - k],
    // from newest() - k + n where that is negative.
    int newest() const { return pos_; }
private:
    int n_;
    std::vector<T> v_;
    int pos_ = -1, count_ = 0;
};


// Highest (Max) or lowest value of the last n pushed, and how many pushes ago
// it came (the newest on ties, or the oldest with Oldest), in O(1) amortised.
template <bool Max, class T = int64_t, bool Oldest = false> class Extreme {
public:
    explicit Extreme(int n = 1) : n_(n), cap_(n + 1), val_(static_cast<size_t>(cap_)), idx_(static_cast<size_t>(cap_)) {}
    void push(T x) {
        while (size_ > 0 && (Oldest ? (Max ? val_[back()] < x : val_[back()] > x)
                                    : (Max ? val_[back()] <= x : val_[back()] >= x)))
            --size_;
        const size_t b = wrap(head_ + size_);
        val_[b] = x;
        idx_[b] = t_;
        ++size_;
        while (idx_[head_] <= t_ - n_) {
            head_ = wrap(head_ + 1);
            --size_;
        }
        ++t_;
        if (count_ < n_) ++count_;
    }
    bool full() const { return count_ == n_; }
    T value() const { return val_[head_]; }
    int age() const { return static_cast<int>(t_ - 1 - idx_[head_]); }
private:
    // i % cap_ for i < 2 cap_, without a division.
    size_t wrap(size_t i) const { return i >= static_cast<size_t>(cap_) ? i - static_cast<size_t>(cap_) : i; }
    size_t back() const { return wrap(head_ + size_ - 1); }
    int64_t n_;
    int cap_;
    std::vector<T> val_;
    std::vector<int64_t> idx_;
    size_t head_ = 0, size_ = 0;
    int64_t t_ = 0;
    int count_ = 0;
};

// The extremes of the windows of n values of an input array, for a batch,
// without branches on the data: blocks of n values from the first window's
// start, each value's extreme up to it from its block's start (forwards) and
// from it to its block's end (backwards); a window is the end of one block
// and the start of the next. at(k) gives the index of the highest (Max) or
// lowest of x[i - n + 1 .. i], i = first + k, the newest on ties as
// Extreme's: forwards a value at least as high takes over, backwards only a
// higher one, and the newer part wins a tie with the older. T is the
// values' type (any with <, <=, >=, >).
template <bool Max, class T = int64_t> class WindowExtremes {
public:
    // The windows ending at bars [first, first + count), first >= n - 1.
    void run(const T* x, int64_t first, int count, int n) {
        const int64_t s0 = first - n + 1;
        const int len = count + n - 1;
        if (static_cast<int>(fv_.size()) < len) {
            fv_.resize(static_cast<size_t>(len));
            fi_.resize(static_cast<size_t>(len));
            bv_.resize(static_cast<size_t>(len));
            bi_.resize(static_cast<size_t>(len));
            idx_.resize(static_cast<size_t>(count));
        }
        T* fv = fv_.data();
        int64_t* fi = fi_.data();
        T* bv = bv_.data();
        int64_t* bi = bi_.data();
        for (int start = 0; start < len; start += n) {
            const int end = std::min(len, start + n);
            T v = x[s0 + start];
            int64_t at = s0 + start;
            fv[start] = v;
            fi[start] = at;
            for (int j = start + 1; j < end; ++j) {
                const T y = x[s0 + j];
                const bool take = Max ? y >= v : y <= v;
                v = take ? y : v;
                at = take ? s0 + j : at;
                fv[j] = v;
                fi[j] = at;
            }
            v = x[s0 + end - 1];
            at = s0 + end - 1;
            bv[end - 1] = v;
            bi[end - 1] = at;
            for (int j = end - 2; j >= start; --j) {
                const T y = x[s0 + j];
                const bool take = Max ? y > v : y < v;
                v = take ? y : v;
                at = take ? s0 + j : at;
                bv[j] = v;
                bi[j] = at;
            }
        }
        int64_t* out = idx_.data();
        for (int k = 0; k < count; ++k) {
            const T older = bv[k], newer = fv[k + n - 1];
            const bool take = Max ? newer >= older : newer <= older;
            out[k] = take ? fi[k + n - 1] : bi[k];
        }
    }
    int64_t at(int k) const { return idx_[static_cast<size_t>(k)]; }
private:
    std::vector<T> fv_, bv_;
    std::vector<int64_t> fi_, bi_, idx_;
};

// The close of the bar before, for the kernels that start from the second
// bar: take(c, before) keeps this bar's close and gives the one before it;
// false on the first bar, which has none.
class PreviousClose {
public:
    bool take(int64_t c, int64_t& before) {
        before = close_;
        close_ = c;
        const bool had = had_;
        had_ = true;
        return had;
    }

private:
    int64_t close_ = 0;
    bool had_ = false;
};

// Wilder's smoothing: the mean of the first n values, then
// s = s (1 - 1/n) + x / n.
class WilderDD {
public:
    explicit WilderDD(int n = 1) : n_(n), inv_(DD(1.0) / static_cast<double>(n)), keep_(DD(1.0) - inv_) {}
    // The state, for a batch path that runs s = keep s + gain x itself.
    bool ready() const { return count_ >= n_; }
    DD value() const { return s_; }
    void setValue(DD s) { s_ = s; }
    DD keep() const { return keep_; }
    DD gain() const { return inv_; }
    bool push(DD x, DD& out) {
        if (count_ < n_) {
            sum_ += x;
            if (++count_ < n_) return false;
            s_ = sum_ / static_cast<double>(n_);
        } else {
            s_ = s_ * keep_ + x * inv_;
        }
        out = s_;
        return true;
    }
private:
    int n_;
    DD inv_, keep_;
    int count_ = 0;
    DD sum_, s_;
};

// A sum of products of double-doubles: the products' high parts summed
// without error (two-sum), every low part and error in one double, joined at
// the end (twice the working precision, as a double-double sum).
class DotSum {
public:
    void add(DD a, DD b) {
        const DD p = twoProd(a.hi, b.hi);
        add(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
    }
    // One product handed over in two parts: the high parts' product and the
    // rest (its error plus the cross terms), the same bits as add(a, b) where
    // they come from the same operations. The Hilbert core's phase transform
    // takes its products in a pass of their own, lanes at a time.
    void add(double productHi, double rest) {
        const DD t = twoSum(s_, productHi);
        s_ = t.hi;
        e_ += t.lo + rest;
    }
    DD value() const { return twoSum(s_, e_); }
private:
    double s_ = 0.0, e_ = 0.0;
};

// A running sum of the last n values.
template <class T> class WindowSum {
public:
    explicit WindowSum(int n = 1) : ring_(n) {}
    bool push(T x) {
        if (ring_.full()) sum_ -= ring_.back(ring_.size() - 1);
        ring_.push(x);
        sum_ += x;
        return ring_.full();
    }
    T sum() const { return sum_; }
    const Ring<T>& ring() const { return ring_; }
private:
    Ring<T> ring_;
    T sum_{};
};

// The values of a window in sorted blocks of up to kCap (the blocks in
// order, each with its count and sum), and the count and the sum of the
// values at or below a threshold t that moves with the window's mean. An
// insert or an erase is a search and a short move within one block; a move
// of t takes the values it crosses, whole blocks by their sums, so a run of
// equal values costs a block's sum, not a value's step each.
class SortedBlocks {
public:
    // Room for a window of n values (none for 0).
    explicit SortedBlocks(int n = 0) {
        const size_t blocks = n > 0 ? static_cast<size_t>(4 * n / kCap + 4) : 0;
        keys_.resize(blocks * kCap, kPad);
        for (size_t b = blocks; b-- > 0;) free_.push_back(static_cast<int>(b));
        id_.reserve(blocks);
        size_.reserve(blocks);
        sums_.reserve(blocks);
        first_.reserve(blocks);
    }
    void insert(i128 x) {
        // Whether x lies at or below t is as likely as not: without a branch.
        const int64_t below = x <= t_ ? 1 : 0;
        count_ += below;
        sum_ += x & -static_cast<i128>(below);
        if (id_.empty()) addBlock(0);
        const int j = locate(x, hintIn_);
        i128* k = keysOf(j);
        const int s = size_[static_cast<size_t>(j)];
        const int p = inBlock(k, s, x);
        std::memmove(k + p + 1, k + p, static_cast<size_t>(s - p) * sizeof(i128));
        k[p] = x;
        size_[static_cast<size_t>(j)] = s + 1;
        sums_[static_cast<size_t>(j)] += x;
        if (p == 0) first_[static_cast<size_t>(j)] = x;
        if (s + 1 == kCap) split(j);
    }
    // y must be in the window.
    void erase(i128 y) {
        const int64_t below = y <= t_ ? 1 : 0;
        count_ -= below;
        sum_ -= y & -static_cast<i128>(below);
        // The last block whose first value is at or below y holds y.
        const int j = locate(y, hintOut_);
        i128* k = keysOf(j);
        const int s = size_[static_cast<size_t>(j)];
        const int p = inBlock(k, s, y) - 1;
        std::memmove(k + p, k + p + 1, static_cast<size_t>(s - p - 1) * sizeof(i128));
        k[s - 1] = kPad;
        size_[static_cast<size_t>(j)] = s - 1;
        sums_[static_cast<size_t>(j)] -= y;
        if (s == 1) return removeBlock(j);
        if (p == 0) first_[static_cast<size_t>(j)] = k[0];
        const int m = blocks();
        if (j + 1 < m && s - 1 + size_[static_cast<size_t>(j) + 1] <= kCap / 2) join(j);
        else if (j > 0 && s - 1 + size_[static_cast<size_t>(j) - 1] <= kCap / 2) join(j - 1);
    }
    // Moves the threshold to t.
    void moveTo(i128 t) {
        if (t > t_) {
            between(t_, t, +1);
        } else if (t < t_) {
            between(t, t_, -1);
        }
        t_ = t;
    }
    // The count and the sum of the values at or below the threshold.
    int64_t count() const { return count_; }
    i128 sum() const { return sum_; }

private:
    static constexpr int kCap = 64;
    int blocks() const { return static_cast<int>(id_.size()); }
    i128* keysOf(int j) { return keys_.data() + static_cast<size_t>(id_[static_cast<size_t>(j)]) * kCap; }
    // Beyond its values a block holds the largest i128 (so a search can take
    // all kCap places; a block holds kCap - 1 values at most between calls).
    static constexpr i128 kPad = ~(static_cast<i128>(1) << 127);
    // How many of a block's s values lie at or below x: a search of fixed
    // steps over the whole block, its padding counted off.
    static int inBlock(const i128* k, int s, i128 x) {
        int p = 0;
        for (int step = kCap / 2; step > 0; step /= 2) p += k[p + step - 1] <= x ? step : 0;
        return p < s ? p : s;
    }
    // How many of the s sorted values at k lie at or below x (s >= 1), by a
    // search without branches.
    static int above(const i128* k, int s, i128 x) {
        const i128* b = k;
        for (int len = s; len > 1;) {
            const int half = len / 2;
            b = b[half - 1] <= x ? b + half : b;
            len -= half;
        }
        return static_cast<int>(b - k) + (*b <= x ? 1 : 0);
    }
    // The last block whose first value is at or below v (the first block if
    // none is), trying the block of the last search and its neighbours first.
    int locate(i128 v, int& hint) const {
        const int m = blocks();
        const i128* f = first_.data();
        int j = hint < m ? hint : m - 1;
        if (f[j] <= v) {
            if (j + 1 == m || f[j + 1] > v) return j;
            if (j + 2 == m || f[j + 2] > v) return hint = j + 1;
        } else {
            if (j == 0) return 0;
            if (f[j - 1] <= v) return hint = j - 1;
        }
        j = above(f, m, v) - 1;
        return hint = j < 0 ? 0 : j;
    }
    // Adds sign times the count and the sum of the values in (lo, hi].
    void between(i128 lo, i128 hi, int sign) {
        const int m = blocks();
        if (m == 0) return;
        int64_t c = 0;
        i128 s = 0;
        int j = locate(lo, hintT_);
        {
            const i128* k = keysOf(j);
            const int n = size_[static_cast<size_t>(j)];
            int p = inBlock(k, n, lo);
            for (; p < n && k[p] <= hi; ++p) {
                ++c;
                s += k[p];
            }
            if (p < n) j = m;
        }
        for (++j; j < m; ++j) {
            const i128* k = keysOf(j);
            const int n = size_[static_cast<size_t>(j)];
            if (k[n - 1] <= hi) {
                c += n;
                s += sums_[static_cast<size_t>(j)];
                continue;
            }
            for (int p = 0; k[p] <= hi; ++p) {
                ++c;
                s += k[p];
            }
            break;
        }
        count_ += sign * c;
        sum_ += sign * s;
    }
    void addBlock(int j) {
        if (free_.empty()) {
            free_.push_back(static_cast<int>(keys_.size() / kCap));
            keys_.resize(keys_.size() + kCap, kPad);
        }
        const int b = free_.back();
        free_.pop_back();
        std::fill_n(keys_.data() + static_cast<size_t>(b) * kCap, kCap, kPad);
        const auto at = static_cast<std::ptrdiff_t>(j);
        id_.insert(id_.begin() + at, b);
        size_.insert(size_.begin() + at, 0);
        sums_.insert(sums_.begin() + at, 0);
        first_.insert(first_.begin() + at, 0);
    }
    void removeBlock(int j) {
        free_.push_back(id_[static_cast<size_t>(j)]);
        const auto at = static_cast<std::ptrdiff_t>(j);
        id_.erase(id_.begin() + at);
        size_.erase(size_.begin() + at);
        sums_.erase(sums_.begin() + at);
        first_.erase(first_.begin() + at);
    }
    // Block j full: its upper half to a new block after it.
    void split(int j) {
        addBlock(j + 1);
        i128* to = keysOf(j + 1);
        i128 moved = 0;
        i128* from = keysOf(j) + kCap / 2;
        for (int p = 0; p < kCap / 2; ++p) {
            moved += to[p] = from[p];
            from[p] = kPad;
        }
        const auto a = static_cast<size_t>(j);
        size_[a] = kCap / 2;
        size_[a + 1] = kCap / 2;
        sums_[a] -= moved;
        sums_[a + 1] = moved;
        first_[a + 1] = to[0];
    }
    // Block j + 1 appended to block j.
    void join(int j) {
        const auto a = static_cast<size_t>(j);
        std::memcpy(keysOf(j) + size_[a], keysOf(j + 1), static_cast<size_t>(size_[a + 1]) * sizeof(i128));
        size_[a] += size_[a + 1];
        sums_[a] += sums_[a + 1];
        removeBlock(j + 1);
    }
    std::vector<i128> keys_;  // block b's values from keys_[b kCap]
    std::vector<int> free_;   // blocks not in use
    // By position in value order: the block, its count, sum and first value.
    std::vector<int> id_, size_;
    std::vector<i128> sums_, first_;
    int hintIn_ = 0, hintOut_ = 0, hintT_ = 0;
    i128 t_ = 0;
    int64_t count_ = 0;
    i128 sum_ = 0;
};

// Exact window deviations: the values of a window, how many of them lie at
// 2^40 or beyond in magnitude, and for windows over kOrderedFrom values the
// values in order with their sums.
class DeviationWindow {
public:
    static constexpr int kOrderedFrom = 160;  // the scan is the faster below (about 170: equal)
    explicit DeviationWindow(int n = 1) : n_(n), w_(n), ordered_(n > kOrderedFrom ? n : 0) {}
    bool push(i128 x) {
        if (w_.ring().full() && wide(w_.ring().back(n_ - 1))) --wide_;
        if (wide(x)) ++wide_;
        return n_ > kOrderedFrom ? pushOrdered(x) : w_.push(x);
    }
    i128 sum() const { return w_.sum(); }
    // sum |n x - S| over the full window, S its sum. Over a long window: the
    // values with n x <= S (x <= floor(S / n)) count c and sum B, the others
    // the rest, so the sum is 2 (S c - n B). Otherwise a scan: in 64-bit
    // blocks while every value lies below 2^40 (a term below 2^58, 32 of
    // them below 2^63), in 128 bits otherwise.
    i128 absDeviations() const {
        const i128 s = w_.sum();
        if (n_ > kOrderedFrom) return 2 * (s * ordered_.count() - ordered_.sum() * n_);
        const i128* v = w_.ring().data();
        i128 dev = 0;
        if (wide_ == 0) {
            const int64_t s64 = static_cast<int64_t>(s), n = n_;
            for (int b = 0; b < n_; b += 32) {
                const int e = std::min(n_, b + 32);
                int64_t part = 0;
                for (int k = b; k < e; ++k) {
                    const int64_t d = static_cast<int64_t>(v[k]) * n - s64;
                    part += d < 0 ? -d : d;
                }
                dev += part;
            }
            return dev;
        }
        for (int k = 0; k < n_; ++k) {
            const i128 d = v[k] * n_ - s;
            dev += d < 0 ? -d : d;
        }
        return dev;
    }
private:
    // Out of line, so that the short windows' push stays small.
    [[gnu::noinline]] bool pushOrdered(i128 x) {
        i128 d = x;
        if (w_.ring().full()) {
            const i128 y = w_.ring().back(n_ - 1);
            ordered_.erase(y);
            d -= y;
        }
        ordered_.insert(x);
        moveMean(d);
        if (!w_.push(x)) return false;
        ordered_.moveTo(mean_);
        return true;
    }
    // S changed by d: floor(S / n) and the rest S - n floor(S / n), from 0
    // to n - 1, follow it (a division only where S moves by n or more).
    void moveMean(i128 d) {
        rest_ += d;
        if (rest_ >= 0 && rest_ < n_) return;
        if (rest_ >= n_ && rest_ < 2 * static_cast<i128>(n_)) {
            ++mean_;
            rest_ -= n_;
            return;
        }
        if (rest_ < 0 && rest_ >= -static_cast<i128>(n_)) {
            --mean_;
            rest_ += n_;
            return;
        }
        i128 q = rest_ / n_;
        if (rest_ % n_ != 0 && rest_ < 0) --q;
        mean_ += q;
        rest_ -= q * n_;
    }
    static bool wide(i128 x) { return x >= (static_cast<i128>(1) << 40) || x <= -(static_cast<i128>(1) << 40); }
    int n_;
    WindowSum<i128> w_;
    int wide_ = 0;
    SortedBlocks ordered_;
    i128 mean_ = 0, rest_ = 0;  // floor(S / n) and S - n floor(S / n)
};

// The moments of a window of int64 values as running exact sums: S = sum x
// and Q = sum x^2 in 128 bits. Values from 2^55 on stay out of Q (n of their
// squares could overflow); while one is in the window, or whenever the sums
// are too wide for n Q - S^2 to be exact in a double-double, nVar() says no
// and the caller scans the window instead.
class WindowMoments {
public:
    explicit WindowMoments(int n = 1) : ring_(n), near_(kNear / n) {}
    bool push(int64_t x) {
        if (ring_.full()) {
            const int64_t old = ring_.back(ring_.size() - 1);
            s1_ -= old;
            if (huge(old)) {
                --huge_;
                const i128 q = static_cast<i128>(old) * old;
                hugeHigh_ -= q >> 64;
                hugeLow_ -= q & kLow64;
            } else {
                s2_ -= static_cast<i128>(old) * old;
            }
        }
        ring_.push(x);
        s1_ += x;
        if (huge(x)) {
            ++huge_;
            const i128 q = static_cast<i128>(x) * x;
            hugeHigh_ += q >> 64;
            hugeLow_ += q & kLow64;
        } else {
            s2_ += static_cast<i128>(x) * x;
        }
        return ring_.full();
    }
    bool full() const { return ring_.full(); }
    int size() const { return ring_.size(); }
    const Ring<int64_t>& ring() const { return ring_; }
    i128 sum() const { return s1_; }
    i128 squares() const { return s2_; }
    // The sums fit the exact forms below.
    bool narrow() const { return huge_ == 0 && (s2_ >> 100) == 0 && s1_ >= INT64_MIN && s1_ <= INT64_MAX; }
    // n Q - S^2 (n^2 times the population variance), when exact.
    bool nVar(i128& v) const {
        if (!narrow()) return false;
        v = s2_ * ring_.size() - s1_ * s1_;
        return v < kExactDD;
    }
    static constexpr i128 kExactDD = static_cast<i128>(1) << 106;
    static bool huge(int64_t x) { return x >= kHuge || x <= -kHuge; }
    // The same from the whole window's sums where they are too wide for
    // nVar(): D = sum (x_i - x)^2, x the newest, is Q - 2 x S + n x^2, taken
    // exactly in two 64-bit-weighted parts. Where n D < 2^104 (so every
    // |x_i - x| < 2^52), v = n D - d1^2 and d1 = sum (x_i - x) = S - n x; the
    // scan's double-double sums of such a window are exact at every step
    // (integers below 2^104), so this is the scan's value, exactly.
    bool nVarNear(i128& v, i128& d1) const {
        const int64_t x = ring_.back(0);
        const i128 n = ring_.size();
        i128 high = hugeHigh_ + (s2_ >> 64), low = hugeLow_ + (s2_ & kLow64);
        // - 2 x S, with S = sh 2^64 + sl (sl from 0 to 2^64 - 1).
        const i128 xsl = static_cast<i128>(x) * (s1_ & kLow64);
        high -= 2 * (static_cast<i128>(x) * (s1_ >> 64) + (xsl >> 64));
        low -= 2 * (xsl & kLow64);
        // + n x^2.
        const i128 xx = static_cast<i128>(x) * x;
        high += n * (xx >> 64);
        low += n * (xx & kLow64);
        high += low >> 64;
        low &= kLow64;
        if (high < 0 || high >= (static_cast<i128>(1) << 40)) return false;
        const i128 d = high << 64 | low;
        if (d > near_) return false;
        d1 = s1_ - static_cast<i128>(x) * n;
        v = d * n - d1 * d1;
        return true;
    }
    static constexpr i128 kNear = (static_cast<i128>(1) << 104) - 1;
private:
    static constexpr int64_t kHuge = int64_t{1} << 55;
    static constexpr i128 kLow64 = (static_cast<i128>(1) << 64) - 1;
    Ring<int64_t> ring_;
    i128 near_;  // the largest D with n D < 2^104
    i128 s1_ = 0, s2_ = 0;
    i128 hugeHigh_ = 0, hugeLow_ = 0;  // the squares of the huge values, by their high and low 64 bits
    int huge_ = 0;
};

// a - b exactly as a double-double, the one form ddOf gives it: the exact
// sum of the high 32 bits' difference (times 2^32) and the low 32 bits', by
// one two-sum (no branch on the size of the difference).
BQ_DD_INLINE DD exactDifference(int64_t a, int64_t b) {
    return twoSum(static_cast<double>((a >> 32) - (b >> 32)) * 0x1p32,
                  static_cast<double>((a & 0xffffffff) - (b & 0xffffffff)));
}

// n^2 times the population variance from the scan's double-double sum of
// squared differences d2 and the exact sum of differences d1.
inline DD scannedVariance(DD d2, i128 d1, int n) {
    DD v = d2 * static_cast<double>(n) - ddOf(d1) * ddOf(d1);
    return v.hi < 0.0 ? DD(0.0) : v;
}

// n^2 times the population variance of the window, from differences to the
// newest value (exact sums in 128 bits while they fit), and sum (x_i - x).
// The squares are summed newest first: the window's storage from the newest
// down, then from its end down.
inline DD scanVariance(const Ring<int64_t>& r, i128& d1) {
    const int n = r.size(), top = r.newest();
    const int64_t* v = r.data();
    const int64_t x = v[top];
    i128 s = 0;
    DD d2;
    const auto term = [&](int64_t y) {
        s += y;
        const DD d = exactDifference(y, x);
        d2 += d * d;
    };
    for (int i = top; i >= 0; --i) term(v[i]);
    for (int i = n - 1; i > top; --i) term(v[i]);
    d1 = s - static_cast<i128>(x) * n;
    return scannedVariance(d2, d1, n);
}

// The same sum of squares for the window of bar b of a series (x[b - n + 1]
// to x[b]), newest first.
inline DD scanSquaresAt(const int64_t* x, int64_t b, int n) {
    DD d2;
    for (int k = 0; k < n; ++k) {
        const DD d = exactDifference(x[b - k], x[b]);
        d2 += d * d;
    }
    return d2;
}

// The same from the running sums while they are exact (the same value, so the
// same bits), or from the whole window's sums where the scan would be exact,
// by the scan otherwise.
inline DD nSquaredVariance(const WindowMoments& m, i128& d1) {
    i128 v;
    if (m.nVar(v)) {
        d1 = m.sum() - static_cast<i128>(m.ring().back(0)) * m.size();
        return ddOf(v);
    }
    if (m.nVarNear(v, d1)) return ddOf(v);
    return scanVariance(m.ring(), d1);
}

// Running sums of K double-double series over the last n values that do not
// drift: the values of each span of n pushes are also summed afresh, and when
// a span completes, that fresh sum (of exactly the window) replaces the
// running one. A series whose window holds only zeros sums to exactly 0.
// Bit k of OneSign marks series k as of one sign (squares): its sums take the
// shorter addition, whose error is relative to the terms' magnitudes, here
// the sum's own.
template <int K, unsigned OneSign = 0u> class DDWindowSums {
    static DD add(int k, DD a, DD b) { return (OneSign >> k & 1u) != 0 ? sloppyAdd(a, b) : a + b; }
public:
    using Row = std::array<DD, K>;
    explicit DDWindowSums(int n = 1) : n_(n), ring_(n) {}
    bool push(const Row& x) {
        if (ring_.full()) {
            const Row& old = ring_.back(n_ - 1);
            for (int k = 0; k < K; ++k) {
                run_[k] = add(k, run_[k], -old[k]);
                if (old[k].hi != 0.0) --nonzero_[k];
            }
        }
        ring_.push(x);
        for (int k = 0; k < K; ++k) {
            run_[k] = add(k, run_[k], x[k]);
            fresh_[k] = add(k, fresh_[k], x[k]);
            if (x[k].hi != 0.0) ++nonzero_[k];
        }
        if (++span_ == n_) {
            run_ = fresh_;
            fresh_ = Row{};
            span_ = 0;
        }
        for (int k = 0; k < K; ++k)
            if (nonzero_[k] == 0) run_[k] = DD(0.0);
        return ring_.full();
    }
    DD sum(int k) const { return run_[static_cast<size_t>(k)]; }
    bool full() const { return ring_.full(); }
    // push() of count values (xh[t], xl[t]) in turn (K = 1), the sum's value
    // after each to out[t] (NaN while the window fills; out may be xh): the
    // same steps, with the sums and counts in locals over the run (as
    // members they went through memory in the chain at every push).
    void pushValues(const double* xh, const double* xl, int64_t count, double* out)
        requires(K == 1)
    {
        DD run = run_[0], fresh = fresh_[0];
        int nonzero = nonzero_[0], span = span_;
        for (int64_t t = 0; t < count; ++t) {
            const Row x{DD(xh[t], xl[t])};
            if (ring_.full()) {
                const DD old = ring_.back(n_ - 1)[0];
                run = add(0, run, -old);
                if (old.hi != 0.0) --nonzero;
            }
            ring_.push(x);
            run = add(0, run, x[0]);
            fresh = add(0, fresh, x[0]);
            if (x[0].hi != 0.0) ++nonzero;
            if (++span == n_) {
                run = fresh;
                fresh = Row{}[0];
                span = 0;
            }
            if (nonzero == 0) run = DD(0.0);
            out[t] = ring_.full() ? run.value() : kNaN;
        }
        run_[0] = run;
        fresh_[0] = fresh;
        nonzero_[0] = nonzero;
        span_ = span;
    }
private:
    int n_;
    Ring<Row> ring_;
    Row run_{}, fresh_{};
    std::array<int, K> nonzero_{};
    int span_ = 0;
};

// A running sum of the last n products price x volume. Products below 2^100
// are summed exactly (n of them, times 100, stay inside 128 bits); a larger
// one, which may not even fit 128 bits, joins a double-double sum instead, and
// while the window holds one the sum is only approx().
class FlowSum {
public:
    explicit FlowSum(int n = 1) : ring_(n) {}
    bool push(i128 price, int64_t volume) {
        Flow f;
        const i128 limit = kLimit;
        const i128 v = volume;
        const bool small = price == 0 || volume == 0 ||
                           ((price < 0 ? -price : price) < limit / (v < 0 ? -v : v));
        if (small) {
            f.exact = price * v;
        } else {
            f.big = ddOf(price) * ddOf(volume);
            f.isBig = true;
        }
        if (ring_.full()) remove(ring_.back(ring_.size() - 1));
        ring_.push(f);
        if (f.isBig) {
            big_ += f.big;
            ++bigCount_;
        } else {
            exact_ += f.exact;
        }
        return ring_.full();
    }
    bool exact() const { return bigCount_ == 0; }
    i128 sum() const { return exact_; }
    DD approx() const { return ddOf(exact_) + big_; }
private:
    static constexpr i128 kLimit = static_cast<i128>(1) << 100;
    struct Flow {
        i128 exact = 0;
        DD big;
        bool isBig = false;
    };
    void remove(const Flow& f) {
        if (!f.isBig) {
            exact_ -= f.exact;
        } else if (--bigCount_ == 0) {
            big_ = DD(0.0);
        } else {
            big_ -= f.big;
        }
    }
    Ring<Flow> ring_;
    i128 exact_ = 0;
    DD big_;
    int bigCount_ = 0;
};

inline double toPrice(DD ticks, double scale) { return ddDiv(ticks, scale); }
inline i128 absI128(i128 v) { return v < 0 ? -v : v; }

// ---- Double-double elementary functions --------------------------------------

constexpr DD kLn2{6.931471805599452862e-01, 2.319046813846299558e-17};
constexpr DD kLn10{2.302585092994045901e+00, -2.170756223382249351e-16};

inline DD ddExp(DD a) {
    if (std::isnan(a.hi)) return a;
    if (a.hi > 709.0) return DD(std::numeric_limits<double>::infinity());
    if (a.hi < -745.0) return DD(0.0);
    const double k = std::floor(a.hi / kLn2.hi + 0.5);
    const DD r = (a - kLn2 * k) / 1024.0;
    // r + r^2/2! + ... + r^12/12!, from the last term back.
    const auto& f = ddInverseFactorials();
    DD sum = f[12];
    for (int i = 11; i >= 1; --i) sum = sum * r + f[static_cast<size_t>(i)];
    sum = sum * r;
    for (int i = 0; i < 10; ++i) sum = sum * 2.0 + sum * sum;  // (1+s)^2 - 1
    const DD e = sum + 1.0;
    // Scaled by 2^k part by part, which is exact: a product with 2^k would
    // split the power of two and overflow to NaN from k = 997 (x near 691).
    return DD(std::ldexp(e.hi, static_cast<int>(k)), std::ldexp(e.lo, static_cast<int>(k)));
}

// 2 atanh u = 2 (u + u^3/3 + u^5/5 + ...) for |u| < 0.172, summed up to the
// first term below 2^-110 of u, from the last back (Horner): the terms below
// 2^-56 of u in double (their rounding stays below 2^-109 of u), the larger
// ones in double-double.
inline DD ddLogSeries(DD u) {
    if (u.hi == 0.0) return DD(0.0);
    const DD u2 = u * u;
    const double q = u2.hi;
    // With q below 2^-b (b from its exponent), the terms needed: u2^terms
    // below 2^-110, and the first in double-double from the top: u2^wide
    // below 2^-56.
    uint64_t qb;
    std::memcpy(&qb, &q, sizeof qb);
    const int b = std::min(110, 1022 - static_cast<int>(qb >> 52));
    const size_t bi = static_cast<size_t>(std::max(1, b));
    const int terms = std::min(39, kSeriesTerms.all[bi]), wide = std::min(terms, kSeriesTerms.wide[bi]);
    const auto& inv = ddOddReciprocals();
    double tail = inv[static_cast<size_t>(terms)].hi;
    for (int k = terms - 1; k >= wide; --k) tail = tail * q + inv[static_cast<size_t>(k)].hi;
    DD series(tail);
    // Every term is positive: the sum of one sign.
    for (int k = wide - 1; k >= 0; --k) series = sloppyAdd(series * u2, inv[static_cast<size_t>(k)]);
    return u * series * 2.0;
}

// Natural logarithm: with m = a / 2^e in [sqrt(1/2), sqrt(2)) and
// u = (m - 1) / (m + 1), log m = 2 (u + u^3/3 + u^5/5 + ...), |u| < 0.172,
// summed in double-double up to the first term below 2^-110 of u (so a ratio
// near 1, as a one-bar return, takes a few terms and a far one at most 23),
// from the last term back (Horner), with the basic operations only.
inline DD ddLog(DD a) {
    if (std::isnan(a.hi) || a.hi < 0.0) return DD(std::numeric_limits<double>::quiet_NaN());
    if (a.hi == 0.0) return DD(-std::numeric_limits<double>::infinity());
    if (std::isinf(a.hi)) return a;
    int e = 0;
    double m = std::frexp(a.hi, &e);
    if (m < 0.70710678118654752) {
        m *= 2.0;
        --e;
    }
    const DD x = DD(m, std::ldexp(a.lo, -e)) * 1.0;  // a / 2^e, exactly
    const DD ln2e = kLn2 * static_cast<double>(e);
    return ddLogSeries((x - 1.0) / (x + 1.0)) + ln2e;
}

// log(a / b) for a, b > 0 below 2^63: a ratio within [3/4, 4/3] (a one-bar
// return) takes u = (a - b) / (a + b) from the integers in one quotient.
inline DD ddLogRatio(int64_t a, int64_t b) {
    if (4 * static_cast<i128>(a) < 3 * static_cast<i128>(b) || 3 * static_cast<i128>(a) > 4 * static_cast<i128>(b))
        return ddLog(ddOf(a) / ddOf(b));
    return ddLogSeries(ddQuotient(static_cast<i128>(a) - b, static_cast<i128>(a) + b));
}

// sin and cos of a reduced angle |r| <= pi/4 by their series.
// Both to r^27/27! and r^26/26!, from the last term back.
inline void ddSinCosSmall(DD r, DD& s, DD& c) {
    const DD r2 = r * r;
    const auto& f = ddInverseFactorials();
    DD ss = -f[27], cs = -f[26];
    for (int k = 12; k >= 0; --k) {
        const size_t j = static_cast<size_t>(2 * k);
        ss = ss * r2 + (k % 2 ? -f[j + 1] : f[j + 1]);
        cs = cs * r2 + (k % 2 ? -f[j] : f[j]);
    }
    s = ss * r;
    c = cs;
}

// sin and cos of j/64 for j = 0 .. 51 (up to past pi/4), computed once.
struct SinCosTable {
    std::array<DD, 52> s, c;
};
inline const SinCosTable& ddSinCosTable() {
    static const SinCosTable table = [] {
        SinCosTable t;
        for (size_t j = 0; j < t.s.size(); ++j) ddSinCosSmall(DD(static_cast<double>(j) / 64.0), t.s[j], t.c[j]);
        return t;
    }();
    return table;
}

// sin and cos of |r| <= pi/4: with c = j/64 the nearest and t = r - c,
// |t| <= 1/128, from the table and the series of t to t^13/13! and t^12/12!
// (the terms below 2^-56, from t^8 on, in double).
inline void ddSinCosReduced(DD r, DD& s, DD& c) {
    const int j = std::min(51, static_cast<int>(std::fabs(r.hi) * 64.0 + 0.5));
    const double cj = static_cast<double>(j) / 64.0;
    const bool negative = r.hi < 0.0;
    const DD t = (negative ? -r : r) - cj;
    const DD t2 = t * t;
    const auto& f = ddInverseFactorials();
    // sin t / t = 1 - t^2/3! + ...; cos t = 1 - t^2/2! + ...
    double st = f[13].hi, ct = f[12].hi;
    for (int k = 5; k >= 4; --k) {
        const size_t i = static_cast<size_t>(2 * k);
        st = st * t2.hi + (k % 2 ? -f[i + 1].hi : f[i + 1].hi);
        ct = ct * t2.hi + (k % 2 ? -f[i].hi : f[i].hi);
    }
    const SinCosTable& tab = ddSinCosTable();
    const DD sj = tab.s[static_cast<size_t>(j)], cjt = tab.c[static_cast<size_t>(j)];
#if defined(BQ_TA_DD_LANES)
    // The two series side by side in lanes 0 and 1, then the four products
    // of the table's sine and cosine in one register. Each term outweighs
    // the sum so far times t^2 (below 2^-14 of it): the sums' short form.
    using namespace ddLanes;
    const DD4 t24 = broadcast(t2);
    DD4 sc{simd::set4(st, ct, st, ct), simd::set1(0.0)};
    for (int k = 3; k >= 0; --k) {
        const size_t i = static_cast<size_t>(2 * k);
        const DD4 term = pack(f[i + 1], f[i], f[i + 1], f[i]);
        sc = addSmaller(k % 2 ? neg(term) : term, mul(sc, t24));
    }
    const DD ss = lane(mul(sc, broadcast(t)), 0), cs = lane(sc, 1);
    const DD4 sum = sumAndDifference(mul(pack(sj, cjt, cjt, sj), pack(cs, ss, cs, ss)));
    s = lane(sum, 0);
    c = lane(sum, 1);
#else
    DD ss(st), cs(ct);
    for (int k = 3; k >= 0; --k) {
        const size_t i = static_cast<size_t>(2 * k);
        ss = ss * t2 + (k % 2 ? -f[i + 1] : f[i + 1]);
        cs = cs * t2 + (k % 2 ? -f[i] : f[i]);
    }
    ss = ss * t;
    s = sj * cs + cjt * ss;
    c = cjt * cs - sj * ss;
#endif
    if (negative) s = -s;
}

#if defined(BQ_TA_DD_LANES)
// ddSinCosReduced of two angles at once: the series of the first in lanes 0
// and 1, of the second in lanes 2 and 3, each lane the scalar steps of its
// series; the products of the table's sine and cosine a register each.
inline void ddSinCosReduced2(DD r0, DD r1, DD& s0, DD& c0, DD& s1, DD& c1) {
    using namespace ddLanes;
    struct Part {
        int j;
        bool negative;
        DD t, t2;
        double st, ct;
    };
    const auto& f = ddInverseFactorials();
    auto part = [&f](DD r) {
        Part p;
        p.j = std::min(51, static_cast<int>(std::fabs(r.hi) * 64.0 + 0.5));
        const double cj = static_cast<double>(p.j) / 64.0;
        p.negative = r.hi < 0.0;
        p.t = (p.negative ? -r : r) - cj;
        p.t2 = p.t * p.t;
        p.st = f[13].hi;
        p.ct = f[12].hi;
        for (int k = 5; k >= 4; --k) {
            const size_t i = static_cast<size_t>(2 * k);
            p.st = p.st * p.t2.hi + (k % 2 ? -f[i + 1].hi : f[i + 1].hi);
            p.ct = p.ct * p.t2.hi + (k % 2 ? -f[i].hi : f[i].hi);
        }
        return p;
    };
    const Part a = part(r0), b = part(r1);
    const SinCosTable& tab = ddSinCosTable();
    const DD4 t24 = pack(a.t2, a.t2, b.t2, b.t2);
    DD4 sc{simd::set4(a.st, a.ct, b.st, b.ct), simd::set1(0.0)};
    for (int k = 3; k >= 0; --k) {
        const size_t i = static_cast<size_t>(2 * k);
        const DD4 term = pack(f[i + 1], f[i], f[i + 1], f[i]);
        sc = addSmaller(k % 2 ? neg(term) : term, mul(sc, t24));
    }
    const DD4 st = mul(sc, pack(a.t, a.t, b.t, b.t));
    const DD ss0 = lane(st, 0), cs0 = lane(sc, 1), ss1 = lane(st, 2), cs1 = lane(sc, 3);
    const size_t ja = static_cast<size_t>(a.j), jb = static_cast<size_t>(b.j);
    const DD4 sum0 = sumAndDifference(mul(pack(tab.s[ja], tab.c[ja], tab.c[ja], tab.s[ja]), pack(cs0, ss0, cs0, ss0)));
    const DD4 sum1 = sumAndDifference(mul(pack(tab.s[jb], tab.c[jb], tab.c[jb], tab.s[jb]), pack(cs1, ss1, cs1, ss1)));
    s0 = lane(sum0, 0);
    c0 = lane(sum0, 1);
    s1 = lane(sum1, 0);
    c1 = lane(sum1, 1);
    if (a.negative) s0 = -s0;
    if (b.negative) s1 = -s1;
}
#endif

// The largest angle whose reduction below is exact: beyond 2^52 the quadrant
// count would not be a whole double, and the sine functions answer the range
// error (kSinCosLimitText).
constexpr double kSinCosLimit = 0x1p52;
constexpr const char* kSinCosLimitText = "the input lies beyond +-2^52 (about 4.5e15), where the angle cannot be "
                                         "reduced exactly";

// a - k pi/2 for a whole k with |k| < 2^52 and |a| <= 2^52, to double-double
// precision however near a lies to the multiple: pi/2 in five parts (265
// bits), the products k P1 .. k P4 exact (twoProd), k P5 rounded (below
// 2^-160), and the ten terms summed exactly as a nonoverlapping expansion
// (each term added by a chain of exact sums), which is then rounded once
// from its smallest part up.
inline DD reduceHalfPi(double a, double k) {
    constexpr double kP[5] = {0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54, -0x1.f1976b7ed8fbcp-110,
                              0x1.4cf98e804177dp-164, 0x1.31d89cd9128a5p-218};
    double e[12];
    int m = 0;
    auto grow = [&](double b) {
        int out = 0;
        for (int i = 0; i < m; ++i) {
            const DD t = twoSum(b, e[i]);
            b = t.hi;
            if (t.lo != 0.0) e[out++] = t.lo;
        }
        if (b != 0.0) e[out++] = b;
        m = out;
    };
    grow(a);
    for (int i = 0; i < 4; ++i) {
        const DD p = twoProd(k, kP[i]);
        grow(-p.hi);
        grow(-p.lo);
    }
    grow(-(k * kP[4]));
    DD r(0.0);
    for (int i = 0; i < m; ++i) r = r + e[i];
    return r;
}

// Finite |a| <= kSinCosLimit (the callers check; NaN beyond it).
// The angle a less k pi/2, |r| <= pi/4 (and a little), for a finite angle
// within kSinCosLimit (ddSinCos below); false (NaN) otherwise.
inline bool ddReduceQuadrant(DD a, DD& r, double& k) {
    if (!std::isfinite(a.hi) || std::fabs(a.hi) > kSinCosLimit) return false;
    k = std::floor(a.hi / kHalfPi.hi + 0.5);
    r = a.lo == 0.0 ? reduceHalfPi(a.hi, k) : a - kHalfPi * k;
    // The rounded quotient may miss the nearest multiple by one: |r| <= pi/4
    // (and a little) is what the table below covers.
    if (r.hi > 0.7854) r = reduceHalfPi(a.hi, k += 1.0);
    else if (r.hi < -0.7854) r = reduceHalfPi(a.hi, k -= 1.0);
    return true;
}
// sin and cos of the angle from those of its reduction r = a - k pi/2.
inline void ddSinCosOfQuadrant(double k, DD rs, DD rc, DD& s, DD& c) {
    // The quadrant, k mod 4 in 0 .. 3: the low bits of the integer k (two's
    // complement gives the same residue for negative k).
    const long long q = static_cast<long long>(k) & 3;
    switch (q) {
    case 0: s = rs; c = rc; break;
    case 1: s = rc; c = -rs; break;
    case 2: s = -rs; c = -rc; break;
    default: s = -rc; c = rs; break;
    }
}
inline void ddSinCos(DD a, DD& s, DD& c) {
    DD r;
    double k;
    if (!ddReduceQuadrant(a, r, k)) {
        s = c = DD(std::numeric_limits<double>::quiet_NaN());
        return;
    }
    DD rs, rc;
    ddSinCosReduced(r, rs, rc);
    ddSinCosOfQuadrant(k, rs, rc, s, c);
}

// A value of real inputs: NaN in, NaN out.
inline DD ddOfReal(double v) { return DD(v); }

}  // namespace bq::ta
