// Building blocks shared by the function groups: rings, window extremes with
// their position, Wilder's smoothing, and double-double elementary functions
// built from the basic operations only (so the same bits on every machine).
#pragma once

#include "ta/kernel.h"
#include "ta/moving_average.h"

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
private:
    int n_;
    std::vector<T> v_;
    int pos_ = -1, count_ = 0;
};

// Highest (Max) or lowest value of the last n pushed, and how many pushes ago
// it came (the newest on ties), in O(1) amortised.
template <bool Max, class T = int64_t> class Extreme {
public:
    explicit Extreme(int n = 1) : n_(n), cap_(n + 1), val_(static_cast<size_t>(cap_)), idx_(static_cast<size_t>(cap_)) {}
    void push(T x) {
        while (size_ > 0 && (Max ? val_[back()] <= x : val_[back()] >= x)) --size_;
        const size_t b = (head_ + size_) % static_cast<size_t>(cap_);
        val_[b] = x;
        idx_[b] = t_;
        ++size_;
        while (idx_[head_] <= t_ - n_) {
            head_ = (head_ + 1) % static_cast<size_t>(cap_);
            --size_;
        }
        ++t_;
        if (count_ < n_) ++count_;
    }
    bool full() const { return count_ == n_; }
    T value() const { return val_[head_]; }
    int age() const { return static_cast<int>(t_ - 1 - idx_[head_]); }
private:
    size_t back() const { return (head_ + size_ - 1) % static_cast<size_t>(cap_); }
    int64_t n_;
    int cap_;
    std::vector<T> val_;
    std::vector<int64_t> idx_;
    size_t head_ = 0, size_ = 0;
    int64_t t_ = 0;
    int count_ = 0;
};

// Wilder's smoothing: the mean of the first n values, then
// s = s (1 - 1/n) + x / n.
class WilderDD {
public:
    explicit WilderDD(int n = 1) : n_(n), inv_(DD(1.0) / static_cast<double>(n)), keep_(DD(1.0) - inv_) {}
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

inline double toPrice(DD ticks, double scale) { return ddDiv(ticks, scale); }
inline i128 absI128(i128 v) { return v < 0 ? -v : v; }

// ---- Double-double elementary functions --------------------------------------

constexpr DD kLn2{6.931471805599452862e-01, 2.319046813846299558e-17};
constexpr DD kLn10{2.302585092994045901e+00, -2.170756223382249351e-16};
constexpr DD kTwoPi{6.283185307179586232e+00, 2.449293598294706414e-16};

inline DD ddExp(DD a) {
    if (std::isnan(a.hi)) return a;
    if (a.hi > 709.0) return DD(std::numeric_limits<double>::infinity());
    if (a.hi < -745.0) return DD(0.0);
    const double k = std::floor(a.hi / kLn2.hi + 0.5);
    DD r = (a - kLn2 * k) / 1024.0;
    DD term = r, sum = r;
    for (int i = 2; i <= 12; ++i) {
        term = term * r / static_cast<double>(i);
        sum += term;
    }
    for (int i = 0; i < 10; ++i) sum = sum * 2.0 + sum * sum;  // (1+s)^2 - 1
    const DD e = sum + 1.0;
    return e * std::ldexp(1.0, static_cast<int>(k));
}

// Natural logarithm: Newton steps on exp from a rational first guess.
inline DD ddLog(DD a) {
    if (std::isnan(a.hi) || a.hi < 0.0) return DD(std::numeric_limits<double>::quiet_NaN());
    if (a.hi == 0.0) return DD(-std::numeric_limits<double>::infinity());
    if (std::isinf(a.hi)) return a;
    int e = 0;
    const double m = std::frexp(a.hi, &e);
    const DD x = DD(m, std::ldexp(a.lo, -e)) * 1.0;  // a / 2^e, exactly
    DD y(2.0 * (m - 1.0) / (m + 1.0));
    for (int i = 0; i < 5; ++i) y = y + x * ddExp(-y) - 1.0;
    return y + kLn2 * static_cast<double>(e);
}

// sin and cos of a reduced angle |r| <= pi/4 by their series.
inline void ddSinCosSmall(DD r, DD& s, DD& c) {
    const DD r2 = r * r;
    DD term = r, sum = r;
    for (int k = 1; k <= 13; ++k) {
        term = -(term * r2) / static_cast<double>((2 * k) * (2 * k + 1));
        sum += term;
    }
    s = sum;
    term = DD(1.0);
    sum = DD(1.0);
    for (int k = 1; k <= 13; ++k) {
        term = -(term * r2) / static_cast<double>((2 * k - 1) * (2 * k));
        sum += term;
    }
    c = sum;
}

inline void ddSinCos(DD a, DD& s, DD& c) {
    if (!std::isfinite(a.hi)) {
        s = c = DD(std::numeric_limits<double>::quiet_NaN());
        return;
    }
    const double k = std::floor(a.hi / kHalfPi.hi + 0.5);
    const DD r = a - kHalfPi * k;
    DD rs, rc;
    ddSinCosSmall(r, rs, rc);
    const long long q = static_cast<long long>(std::fmod(k, 4.0) + 4.0) % 4;
    switch (q) {
    case 0: s = rs; c = rc; break;
    case 1: s = rc; c = -rs; break;
    case 2: s = -rs; c = -rc; break;
    default: s = -rc; c = rs; break;
    }
}

// A value of real inputs: NaN in, NaN out.
inline DD ddOfReal(double v) { return DD(v); }

}  // namespace bq::ta
