// Statistic functions (deviation, variance, beta, correlation, the linear
// regression family, median) and the quant features.
#include "ta/common.h"
#include "ta/lanes.h"
#include "ta/moments_batch.h"
#include "ta/regression.h"
#include "ta/spec_of.h"

#include <algorithm>
#include <memory>

namespace bq::ta {

// The regression kinds', BETA's and CORREL's streams run in the FMA build (the same bits, exact products by FMA).
template <> constexpr int fastStreamOf<LinReg<kSlope>> = fastStream::kLinRegSlope;
template <> constexpr int fastStreamOf<LinReg<kIntercept>> = fastStream::kLinRegIntercept;
template <> constexpr int fastStreamOf<LinReg<kAngle>> = fastStream::kLinRegAngle;
template <> constexpr int fastStreamOf<LinReg<kForecast>> = fastStream::kTsf;
template <> constexpr int fastStreamOf<Beta> = fastStream::kBeta;
template <> constexpr int fastStreamOf<Correl> = fastStream::kCorrel;

namespace {

constexpr const char* kStatistic = "Statistic Functions";
constexpr const char* kQuant = "Quant Features";

// Standard deviation (Root) or variance of the closes, times nbdev.
template <bool Root> struct Dispersion {
    BQ_TA_DESCRIBE(Root ? "STDDEV" : "VAR", kStatistic, Root ? "Standard Deviation" : "Variance", kX0,
                   BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_HELP(Root ? "The population deviation times nbdev, from exact window sums of the ticks."
                    : "The population variance from exact window sums of the ticks; nbdev is accepted and "
                      "left aside, as in the classic definition.")
    BQ_TA_PARAMS(periodParam("timeperiod", 5, Root ? 2 : 1), realParam("nbdev", 1.0, -3.0e37, 3.0e37))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0) - 1; }
    Dispersion(const double* p, int64_t scale)
        : n_(intParam(p, 0)), ring_(n_), k_(p[1]), scale_(double(scale)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        if (!ring_.push(in.at(BQ_TA_IN_X0))) return out.set(0, kNaN);
        i128 d1;
        out.set(0, value(nSquaredVariance(ring_, d1)));
    }
    // Closes within +-2^26 ticks and windows up to 2048 keep both sums in
    // int64 (the squares' below 2^63), read back from the closes; n Q - S^2
    // is then the kernel's exact integer. The kernel takes over, its window
    // refilled from the closes, at the first wider close.
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        Dispersion k(p, scale);
        const auto* c = static_cast<const int64_t*>(slots[BQ_TA_IN_X0]);
        double* o = outs[0];
        const int64_t w = k.n_;
        int64_t i = 0;
        if (w <= 2048) {
            constexpr int64_t kSmall = int64_t{1} << 26;
            int64_t s1 = 0, s2 = 0;
            for (; i < n && i < w - 1; ++i) {
                const int64_t x = c[i];
                if (x >= kSmall || x <= -kSmall) break;
                s1 += x;
                s2 += x * x;
                o[i] = kNaN;
            }
            // In blocks: the exact n^2 variances first, then their outputs,
            // in lanes while every one is a whole double (below 2^53) and the
            // factor keeps the products far from the ends of the exponents.
            // A wider one has its output at once (and -1 in the block).
            const double f = std::fabs(k.k_);
            const bool lanesFit = f == 0.0 || (f >= 0x1p-500 && f <= 0x1p500);
            constexpr int kBlock = 256;
            alignas(64) double vb[kBlock];
            if (i == w - 1)
                while (i < n) {
                    const int64_t at = i, end = std::min<int64_t>(n, i + kBlock);
                    bool whole = true;
                    for (; i < end; ++i) {
                        const int64_t x = c[i];
                        if (x >= kSmall || x <= -kSmall) break;
                        s1 += x;
                        s2 += x * x;
                        const i128 v = static_cast<i128>(s2) * w - static_cast<i128>(s1) * s1;
                        if (v < kExact53) {
                            vb[i - at] = static_cast<double>(static_cast<int64_t>(v));
                        } else {
                            whole = false;
                            vb[i - at] = -1.0;
                            o[i] = k.value(ddOf(v));
                        }
                        const int64_t old = c[i + 1 - w];
                        s1 -= old;
                        s2 -= old * old;
                    }
                    const int count = static_cast<int>(i - at);
                    if (!(whole && lanesFit && lanes::runDispersion(vb, o + at, count, Root, k.k_, k.den_)))
                        for (int b = 0; b < count; ++b)
                            if (vb[b] >= 0.0) o[at + b] = k.value(DD(vb[b]));
                    if (i < end) break;
                }
            if (i == n) return;
            for (int64_t j = std::max<int64_t>(0, i - w); j < i; ++j) k.ring_.push(c[j]);
        }
        k.rest(c, o, i, n);
    }
private:
    // The kernel's bars from i on (its window filled to bar i - 1), a block
    // at a time: the bars it scans go to the lanes in runs of four (a lane a
    // bar), the rest of a run to the scan over the series.
    [[gnu::noinline]] void rest(const int64_t* c, double* o, int64_t i, int64_t n) {
        constexpr int kBlock = 256;
        int64_t bars[kBlock];
        i128 d1s[kBlock];
        alignas(64) double hi[kBlock], lo[kBlock];
        while (i < n) {
            const int64_t end = std::min<int64_t>(n, i + kBlock);
            int m = 0;
            for (; i < end; ++i) {
                if (!ring_.push(c[i])) {
                    o[i] = kNaN;
                    continue;
                }
                i128 v, d1;
                if (ring_.nVar(v) || ring_.nVarNear(v, d1)) {
                    o[i] = value(ddOf(v));
                    continue;
                }
                bars[m] = i;
                d1s[m] = ring_.sum() - static_cast<i128>(c[i]) * n_;
                ++m;
            }
            for (int r = 0; r < m;) {
                int e = r + 1;
                while (e < m && bars[e] == bars[e - 1] + 1) ++e;
                const int lanes = (e - r) & ~3;
                const int done = lanes > 0 && lanes::runScanSquares(c, bars[r], lanes, n_, hi + r, lo + r) ? lanes : 0;
                for (int j = r; j < e; ++j) {
                    const DD d2 = j - r < done ? DD(hi[j], lo[j]) : scanSquaresAt(c, bars[j], n_);
                    o[bars[j]] = value(scannedVariance(d2, d1s[j], n_));
                }
                r = e;
            }
        }
    }
    // The output from n^2 times the variance.
    double value(DD v) const {
        if (Root) return ddDiv(ddSqrt(v) * k_, den_.hi);
        return ddDiv(v, den_);  // VAR leaves nbdev aside, as classically
    }
    int n_;
    WindowMoments ring_;
    double k_, scale_;
    DD den_ = Root ? DD(scale_ * n_) : DD(scale_ * n_) * (scale_ * n_);  // (n scale) or (n scale)^2
};

// The last n values split into a lower half (a max-heap, one more for odd n)
// and an upper half (a min-heap), so the oldest leaves and the newest enters
// in O(log n) and no allocation. The heaps have four children a node, so a
// sift takes half the levels of a binary heap and a node's children lie
// together; each entry holds its value (no load elsewhere to compare) and
// its ring slot, and each slot knows its heap and place.
class SlidingMedian {
public:
    explicit SlidingMedian(int n) : n_(n), where_(static_cast<size_t>(n)) {
        lo_.reserve(static_cast<size_t>(n) / 2 + 1);
        hi_.reserve(static_cast<size_t>(n) / 2 + 1);
    }
    // Pushes x in place of the oldest; true once the window is full.
    bool push(int64_t x) {
        const int s = next_;
        next_ = next_ + 1 == n_ ? 0 : next_ + 1;
        if (count_ == n_) remove(s);
        else ++count_;
        const Node e{x, s};
        if (!lo_.empty() && x <= lo_[0].v) add(lo_, true, e);
        else if (!hi_.empty() && x >= hi_[0].v) add(hi_, false, e);
        else add(lo_, true, e);
        while (lo_.size() > hi_.size() + 1) move(lo_, true, hi_, false);
        while (hi_.size() > lo_.size()) move(hi_, false, lo_, true);
        if (count_ == n_) prefetchNext();
        return count_ == n_;
    }
    // Empties the window, keeping the storage.
    void clear() {
        lo_.clear();
        hi_.clear();
        next_ = count_ = 0;
    }
    // The lower middle and the upper middle (the same value for odd n).
    int64_t lower() const { return lo_[0].v; }
    int64_t upper() const { return n_ % 2 ? lo_[0].v : hi_[0].v; }
private:
    struct Node {
        int64_t v;
        int slot;
    };
    using Heap = std::vector<Node>;
    static constexpr size_t kArity = 4;
    // a before b in heap order: the larger first in the lower half.
    static bool before(bool low, int64_t a, int64_t b) { return low ? a > b : a < b; }
    // Where a slot stands: its place times 2, plus 1 in the lower half.
    void place(Heap& h, bool low, size_t i, const Node& e) {
        h[i] = e;
        where_[static_cast<size_t>(e.slot)] = static_cast<int>(2 * i + (low ? 1 : 0));
    }
    void up(Heap& h, bool low, size_t i) {
        const Node e = h[i];
        while (i > 0) {
            const size_t p = (i - 1) / kArity;
            if (!before(low, e.v, h[p].v)) break;
            place(h, low, i, h[p]);
            i = p;
        }
        place(h, low, i, e);
    }
    void down(Heap& h, bool low, size_t i) {
        const Node e = h[i];
        const size_t m = h.size();
        for (;;) {
            const size_t first = kArity * i + 1;
            if (first >= m) break;
            const size_t last = std::min(first + kArity, m);
            size_t c = first;
            for (size_t k = first + 1; k < last; ++k)
                if (before(low, h[k].v, h[c].v)) c = k;
            if (!before(low, h[c].v, e.v)) break;
            place(h, low, i, h[c]);
            i = c;
        }
        place(h, low, i, e);
    }
    void add(Heap& h, bool low, const Node& e) {
        h.push_back(e);
        up(h, low, h.size() - 1);
    }
    void removeAt(Heap& h, bool low, size_t i) {
        const Node last = h.back();
        h.pop_back();
        if (i == h.size()) return;
        h[i] = last;
        if (i > 0 && before(low, last.v, h[(i - 1) / kArity].v)) up(h, low, i);
        else down(h, low, i);
    }
    void remove(int s) {
        const int w = where_[static_cast<size_t>(s)];
        const bool low = (w & 1) != 0;
        removeAt(low ? lo_ : hi_, low, static_cast<size_t>(w >> 1));
    }
    // The entry that leaves at the next push, and its parent, are far apart in
    // a long window: their loads start now, beside the rest of this bar.
    void prefetchNext() {
        const int w = where_[static_cast<size_t>(next_)];
        const Heap& h = (w & 1) != 0 ? lo_ : hi_;
        const size_t i = static_cast<size_t>(w >> 1);
        __builtin_prefetch(h.data() + i);
        if (i > 0) __builtin_prefetch(h.data() + (i - 1) / kArity);
    }
    void move(Heap& from, bool fromLow, Heap& to, bool toLow) {
        const Node e = from[0];
        removeAt(from, fromLow, 0);
        add(to, toLow, e);
    }
    int n_;
    std::vector<int> where_;
    Heap lo_, hi_;
    int next_ = 0, count_ = 0;
};

// Which of 2^18 places hold something: a bit a place (4,096 words), a bit a
// word of those (64 words) and a bit a word of those (one), so the nearest
// place taken above or below another is a few words away at any distance.
class Presence {
public:
    static constexpr int kBits = 18;
    static constexpr int kPlaces = 1 << kBits;
    Presence() : l0_(static_cast<size_t>(kWords)) {}
    bool has(int i) const { return (l0_[static_cast<size_t>(i >> 6)] >> (i & 63) & 1) != 0; }
    void mark(int i) {
        const int w = i >> 6, u = w >> 6;
        if (l0_[static_cast<size_t>(w)] == 0) {
            if (l1_[u] == 0) l2_ |= uint64_t{1} << u;
            l1_[u] |= uint64_t{1} << (w & 63);
        }
        l0_[static_cast<size_t>(w)] |= uint64_t{1} << (i & 63);
    }
    void unmark(int i) {
        const int w = i >> 6, u = w >> 6;
        if ((l0_[static_cast<size_t>(w)] &= ~(uint64_t{1} << (i & 63))) != 0) return;
        if ((l1_[u] &= ~(uint64_t{1} << (w & 63))) == 0) l2_ &= ~(uint64_t{1} << u);
    }
    // Clears every word over place i; once done for every place taken, all is
    // empty (a cost of the places taken, not of the 2^18).
    void forget(int i) {
        l0_[static_cast<size_t>(i >> 6)] = 0;
        l1_[i >> 12] = 0;
        l2_ = 0;
    }
    // The first place at or after i (below 2^18) that is taken, or -1.
    int firstFrom(int i) const {
        int w = i >> 6;
        if (const uint64_t b = l0_[static_cast<size_t>(w)] & (~uint64_t{0} << (i & 63))) return (w << 6) | __builtin_ctzll(b);
        if (++w == kWords) return -1;
        int u = w >> 6;
        uint64_t b1 = l1_[u] & (~uint64_t{0} << (w & 63));
        if (b1 == 0) {
            if (++u == kWords / 64) return -1;
            const uint64_t b2 = l2_ & (~uint64_t{0} << u);
            if (b2 == 0) return -1;
            u = __builtin_ctzll(b2);
            b1 = l1_[u];
        }
        w = (u << 6) | __builtin_ctzll(b1);
        return (w << 6) | __builtin_ctzll(l0_[static_cast<size_t>(w)]);
    }
    // The last place at or before i (0 or more) that is taken, or -1.
    int lastFrom(int i) const {
        int w = i >> 6;
        if (const uint64_t b = l0_[static_cast<size_t>(w)] & (~uint64_t{0} >> (63 - (i & 63))))
            return (w << 6) | (63 - __builtin_clzll(b));
        if (--w < 0) return -1;
        int u = w >> 6;
        uint64_t b1 = l1_[u] & (~uint64_t{0} >> (63 - (w & 63)));
        if (b1 == 0) {
            if (--u < 0) return -1;
            const uint64_t b2 = l2_ & (~uint64_t{0} >> (63 - u));
            if (b2 == 0) return -1;
            u = 63 - __builtin_clzll(b2);
            b1 = l1_[u];
        }
        w = (u << 6) | (63 - __builtin_clzll(b1));
        return (w << 6) | (63 - __builtin_clzll(l0_[static_cast<size_t>(w)]));
    }
    void prefetch(int i) const { __builtin_prefetch(l0_.data() + (i >> 6)); }
private:
    static constexpr int kWords = kPlaces / 64;  // level 0; level 1 has kWords / 64
    std::vector<uint64_t> l0_;
    uint64_t l1_[kWords / 64] = {};
    uint64_t l2_ = 0;
};

// The counts of a window's values by value modulo 2^18, for windows whose
// values span less than 2^18 ticks (then no two values share a count), with
// the places whose counts are not zero, and the lower middle as a value and
// the count of values below it. A bar adds the newest value and takes out
// the oldest (a count each, where the neighbouring values do not matter),
// and the middle moves by at most one rank for each: to the next value
// present above or below, a few words of the bitmap. So a bar costs the same
// at any period, and a long window touches two counts and the bitmap's small
// levels, where a tree of the values sifts through levels that leave the
// cache.
class TickCounts {
public:
    static constexpr int kBits = Presence::kBits;
    static constexpr int64_t kSpan = int64_t{1} << kBits;
    TickCounts() : count_(static_cast<size_t>(kSpan)) {}
    // Empties the counts where every value held is forgotten once or more:
    // its count and the bitmap's words over it go to zero, so that emptying
    // costs the window, not the span.
    void forget(int64_t x) {
        const int i = index(x);
        count_[static_cast<size_t>(i)] = 0;
        bits_.forget(i);
        total_ = below_ = 0;
    }
    void add(int64_t x) {
        const int i = index(x);
        if (count_[static_cast<size_t>(i)]++ == 0) bits_.mark(i);
        if (total_++ == 0) {
            m_ = x;
            below_ = 0;
        } else if (x < m_) {
            ++below_;
        }
    }
    // Takes out one x, which is present.
    void remove(int64_t x) {
        const int i = index(x);
        if (--count_[static_cast<size_t>(i)] == 0) bits_.unmark(i);
        --total_;
        if (x < m_) --below_;
    }
    // Moves the middle to the value of rank k (from 0 in value order).
    void settle(int k) {
        while (below_ > k) {
            m_ = before(m_);
            below_ -= at(m_);
        }
        while (below_ + at(m_) <= k) {
            below_ += at(m_);
            m_ = after(m_);
        }
    }
    int64_t middle() const { return m_; }
    // The value of rank k + 1, after settle(k).
    int64_t next(int k) const { return below_ + at(m_) > k + 1 ? m_ : after(m_); }
    void prefetch(int64_t x) const {
        const int i = index(x);
        __builtin_prefetch(count_.data() + i);
        bits_.prefetch(i);
    }
private:
    static int index(int64_t x) { return static_cast<int>(static_cast<uint64_t>(x) & (kSpan - 1)); }
    int at(int64_t x) const { return static_cast<int>(count_[static_cast<size_t>(index(x))]); }
    // The nearest value present above x (below x), going round the counts:
    // the window spans less than kSpan, so the way round never passes it.
    int64_t after(int64_t x) const {
        const int i = index(x) + 1 == kSpan ? 0 : index(x) + 1;
        int j = bits_.firstFrom(i);
        if (j < 0) j = bits_.firstFrom(0);
        return x + ((j - index(x)) & (kSpan - 1));
    }
    int64_t before(int64_t x) const {
        const int i = index(x) == 0 ? static_cast<int>(kSpan - 1) : index(x) - 1;
        int j = bits_.lastFrom(i);
        if (j < 0) j = bits_.lastFrom(static_cast<int>(kSpan - 1));
        return x - ((index(x) - j) & (kSpan - 1));
    }
    std::vector<uint32_t> count_;
    Presence bits_;
    int64_t m_ = 0;
    int total_ = 0, below_ = 0;
};

// A window's values in 2^18 buckets of 2^s ticks each, laid from a base
// bucket: value x falls in bucket (x >> s) - base, and a value before the
// first bucket or after the last is only counted (below or above). Each
// bucket is a ring of its values in ascending order, equal values in the
// order they came, linked through a node a window slot; the lower middle is
// a node and its rank among the bucketed values. A bar takes out the oldest
// value (the first of its equal values, so its rank against the middle is
// known from the values alone), adds the newest (walking from its bucket's
// highest value down to its place) and moves the middle by a rank or two, to
// the neighbouring node or the first or last of the nearest bucket taken.
// The buckets are laid by the owner so that the middle quarter of the
// window takes a quarter of them or less: a bucket then holds a few values,
// and the middle stays among the buckets while the values drift.
class BucketLists {
public:
    static constexpr int kBuckets = Presence::kPlaces;
    // The most values an add passes in its bucket: past that, add gives up
    // (the window's values crowd into too few buckets for this layout).
    static constexpr int kWalk = 32;
    // The nodes and bucket heads are read only where the bitmap or a link
    // leads, so they are left as they come (a stream made for a narrow
    // window never touches their megabytes).
    explicit BucketLists(int n) : node_(new Node[static_cast<size_t>(n)]), head_(new int[kBuckets]) {}
    // Lays the empty buckets from bucket base, 2^shift ticks each.
    void lay(int shift, i128 base) {
        shift_ = shift;
        base_ = base;
    }
    // Empties the buckets, given every value they hold (and perhaps others):
    // the bitmap words over their buckets, not the 2^18.
    void clear(const int64_t* v, int count) {
        for (int j = 0; j < count; ++j)
            if (const int b = bucketOf(v[j]); b >= 0) bits_.forget(b);
        below_ = held_ = rank_ = 0;
        mid_ = -1;
    }
    // Adds x in window slot s, which holds nothing; false, adding nothing,
    // where its place lies more than kWalk values down from its bucket's
    // highest.
    bool add(int s, int64_t x) {
        Node& e = node_[s];
        const int b = bucketOf(x);
        if (b < 0) {
            e.v = x;
            below_ += b == kBelow;
            return true;
        }
        int& h = head_[b];
        if (!bits_.has(b)) {
            e.next = e.prev = s;
            h = s;
            bits_.mark(b);
        } else {
            // After the last value at or below x, or first.
            int p = node_[h].prev;
            int steps = 0;
            while (node_[p].v > x && p != h) {
                if (++steps > kWalk) return false;
                p = node_[p].prev;
            }
            const bool first = node_[p].v > x;  // p is the head, above x
            if (first) p = node_[p].prev;      // after the last: before the head
            Node& a = node_[p];
            e.prev = p;
            e.next = a.next;
            node_[a.next].prev = s;
            a.next = s;
            if (first) h = s;
        }
        e.v = x;
        ++held_;
        if (mid_ >= 0 && x < node_[mid_].v) ++rank_;
        return true;
    }
    // Takes out the value in slot s, the oldest of the window.
    void remove(int s) {
        const Node& e = node_[s];
        const int b = bucketOf(e.v);
        if (b < 0) {
            below_ -= b == kBelow;
            return;
        }
        if (s == mid_) {
            // Its successor takes its rank, else its predecessor the rank before.
            if (const int n = after(s); n >= 0) {
                mid_ = n;
            } else {
                mid_ = before(s);
                --rank_;
            }
        } else if (mid_ >= 0 && e.v <= node_[mid_].v) {
            --rank_;  // below the middle, or equal and so before it (the oldest comes first)
        }
        int& h = head_[b];
        if (e.next == s) {
            bits_.unmark(b);
        } else {
            node_[e.prev].next = e.next;
            node_[e.next].prev = e.prev;
            if (h == s) h = e.next;
        }
        --held_;
    }
    // Moves the middle to the value of rank k in the window; false where that
    // value, or (with upper) the one after it, lies outside the buckets.
    bool settle(int k, bool upper) {
        const int target = k - below_;
        if (mid_ < 0 || target < 0 || target + (upper ? 1 : 0) >= held_) return false;
        while (rank_ < target) {
            mid_ = after(mid_);
            ++rank_;
        }
        while (rank_ > target) {
            mid_ = before(mid_);
            --rank_;
        }
        return true;
    }
    // The same from the first bucketed value, after the buckets are filled.
    bool start(int k, bool upper) {
        const int b = bits_.firstFrom(0);
        if (b < 0) return false;
        mid_ = head_[b];
        rank_ = 0;
        return settle(k, upper);
    }
    int64_t lower() const { return node_[mid_].v; }
    int64_t upper() const { return node_[after(mid_)].v; }
    void prefetch(int s) const { __builtin_prefetch(node_.get() + s); }
private:
    static constexpr int kBelow = -1, kAbove = -2;
    struct Node {
        int64_t v;
        int next, prev;
    };
    // The bucket of x, or kBelow or kAbove.
    int bucketOf(int64_t x) const {
        const i128 d = static_cast<i128>(x >> shift_) - base_;
        return d < 0 ? kBelow : d >= kBuckets ? kAbove : static_cast<int>(d);
    }
    // The bucketed value after (before) the one in slot s, or -1.
    int after(int s) const {
        const Node& e = node_[s];
        const int b = bucketOf(e.v);
        if (e.next != head_[b]) return e.next;
        const int c = b + 1 < kBuckets ? bits_.firstFrom(b + 1) : -1;
        return c < 0 ? -1 : head_[c];
    }
    int before(int s) const {
        const int b = bucketOf(node_[s].v);
        if (s != head_[b]) return node_[s].prev;
        const int c = b > 0 ? bits_.lastFrom(b - 1) : -1;
        return c < 0 ? -1 : node_[head_[c]].prev;
    }
    std::unique_ptr<Node[]> node_;
    std::unique_ptr<int[]> head_;
    Presence bits_;
    int shift_ = 0;
    i128 base_ = 0;
    int below_ = 0, held_ = 0;  // values before the first bucket; values in the buckets
    int mid_ = -1, rank_ = 0;   // the middle's slot and its rank among the bucketed values
};

// The last n values and their lower and upper middle: up to kHeapsOnly
// values in the two heaps (which stay in L1 there); longer windows in the
// tick counts while their values span less than the counts' span, else in
// the buckets, laid anew from the window where the middle leaves them, and
// in the heaps while the values crowd into too few buckets (the buckets are
// tried again n bars later, and then at longer gaps while they still
// crowd). The counts return once the span is below half theirs, so that a
// window near the limit does not switch at every bar. Everything is made
// with the stream, so that a bar never allocates.
class MovingMedian {
public:
    explicit MovingMedian(int n) : n_(n), heaps_(n) {
        if (n_ <= kHeapsOnly) return;
        counts_ = std::make_unique<TickCounts>();
        buckets_ = std::make_unique<BucketLists>(n);
        mode_ = kCounts;
        wait_ = n;
        ring_.assign(static_cast<size_t>(n), 0);
        scratch_.reset(new int64_t[static_cast<size_t>(n)]);  // written before it is read
        highs_ = Extreme<true>(n);
        lows_ = Extreme<false>(n);
    }
    // Pushes x in place of the oldest; true once the window is full.
    bool push(int64_t x) {
        if (n_ <= kHeapsOnly) return heaps_.push(x);
        const int s = next_;
        const int64_t old = ring_[static_cast<size_t>(s)];
        ring_[static_cast<size_t>(s)] = x;
        next_ = next_ + 1 == n_ ? 0 : next_ + 1;
        const bool full = count_ == n_;
        if (!full) ++count_;
        highs_.push(x);
        lows_.push(x);
        const uint64_t span = static_cast<uint64_t>(highs_.value()) - static_cast<uint64_t>(lows_.value());
        const int k = (count_ - 1) / 2;
        if (mode_ == kCounts) [[likely]] {
            if (span < static_cast<uint64_t>(TickCounts::kSpan)) [[likely]] {
                counts_->add(x);
                if (full) counts_->remove(old);
                counts_->settle(k);
                if (full) counts_->prefetch(ring_[static_cast<size_t>(next_)]);
                return count_ == n_;
            }
            leaveCounts(full, old);
        } else if (mode_ == kBuckets) {
            pushBuckets(s, x, full, span, k);
        } else {
            heaps_.push(x);
            if (span < static_cast<uint64_t>(TickCounts::kSpan / 2)) toCounts();
            else if (--retry_ == 0) tryBuckets();
        }
        return count_ == n_;
    }
    int64_t lower() const {
        if (mode_ == kCounts) [[likely]] return counts_->middle();
        return mode_ == kBuckets ? buckets_->lower() : heaps_.lower();
    }
    int64_t upper() const {
        if (n_ % 2) return lower();
        if (mode_ == kCounts) [[likely]] return counts_->next((count_ - 1) / 2);
        return mode_ == kBuckets ? buckets_->upper() : heaps_.upper();
    }
private:
    // Up to this period the heaps: they stay in L1 (about 60 ns a bar at
    // 100), and a short window takes no megabyte of counts.
    static constexpr int kHeapsOnly = 256;
    enum Mode { kHeapsAlone, kCounts, kBuckets, kHeaps };
    // The value k pushes ago, and its slot.
    int slotBack(int k) const {
        int i = next_ - 1 - k;
        if (i < 0) i += n_;
        return i;
    }
    int64_t back(int k) const { return ring_[static_cast<size_t>(slotBack(k))]; }
    // A bar in the buckets (out of line, so that the counts' bar stays as
    // compact as it was): x in slot s, k the lower middle's rank.
    [[gnu::noinline]] void pushBuckets(int s, int64_t x, bool full, uint64_t span, int k) {
        if (full) buckets_->remove(s);
        if (span < static_cast<uint64_t>(TickCounts::kSpan / 2)) {
            buckets_->clear(ring_.data(), count_);
            toCounts();
            return;
        }
        if (!buckets_->add(s, x)) toHeaps();
        else if (!buckets_->settle(k, count_ % 2 == 0) && !layBuckets()) toHeaps();
        else if (full) buckets_->prefetch(next_);
    }
    // The counts hold the window before this bar (old left it): empties them
    // and lays the buckets, else fills the heaps.
    [[gnu::cold, gnu::noinline]] void leaveCounts(bool full, int64_t old) {
        for (int j = 1; j < count_; ++j) counts_->forget(back(j));
        if (full) counts_->forget(old);
        if (!layBuckets()) toHeaps();
    }
    [[gnu::cold, gnu::noinline]] void toCounts() {
        mode_ = kCounts;
        for (int j = 0; j < count_; ++j) counts_->add(back(j));
        counts_->settle((count_ - 1) / 2);
    }
    // Empties the buckets (they hold the window, or all of it but the newest,
    // or nothing) and fills the heaps.
    [[gnu::cold, gnu::noinline]] void toHeaps() {
        buckets_->clear(ring_.data(), count_);
        mode_ = kHeaps;
        retry_ = wait_;
        heaps_.clear();
        for (int j = 0; j < count_; ++j) heaps_.push(back(count_ - 1 - j));
    }
    // From the heaps, the buckets again; while the values still crowd, the
    // next try waits twice as long (up to 16 n bars), so that a window that
    // stays crowded spends next to nothing on tries.
    [[gnu::cold, gnu::noinline]] void tryBuckets() {
        if (layBuckets()) {
            wait_ = n_;
            return;
        }
        wait_ = std::min(2 * wait_, 16 * n_);
        retry_ = wait_;
    }
    // Lays the buckets over the window, emptied first: the least shift that
    // puts the values of ranks k - count/8 and k + 1 + count/8 (k the lower
    // middle's) fewer than 2^16 buckets apart, the middle in the middle
    // bucket; then adds the values, oldest first. The middle quarter of the
    // window so takes a quarter of the buckets or less (values far from the
    // middle, such as a lone far close or a second group, do not widen the
    // buckets), and at least count/8 bars pass before the middle can leave
    // them. False (the buckets left empty) where the values crowd.
    [[gnu::noinline]] bool layBuckets() {
        buckets_->clear(ring_.data(), count_);
        const int c = count_, k = (c - 1) / 2, e = std::max(0, k - c / 8), f = std::min(c - 1, k + 1 + c / 8);
        int64_t* const v = scratch_.get();
        std::copy(ring_.begin(), ring_.begin() + c, v);  // the slots taken, 0 to c - 1
        std::nth_element(v, v + k, v + c);
        const int64_t m = v[k];
        int64_t lo = m, hi = m;
        if (e < k) {
            std::nth_element(v, v + e, v + k);
            lo = v[e];
        }
        if (f > k) {
            std::nth_element(v + k + 1, v + f, v + c);
            hi = v[f];
        }
        int shift = 0;
        while (static_cast<uint64_t>(hi >> shift) - static_cast<uint64_t>(lo >> shift) >= (uint64_t{1} << 16)) ++shift;
        buckets_->lay(shift, static_cast<i128>(m >> shift) - BucketLists::kBuckets / 2);
        for (int j = c - 1; j >= 0; --j) {
            if (!buckets_->add(slotBack(j), back(j))) {
                buckets_->clear(ring_.data(), c);
                return false;
            }
        }
        if (!buckets_->start(k, c % 2 == 0)) {
            buckets_->clear(ring_.data(), c);
            return false;
        }
        mode_ = kBuckets;
        return true;
    }
    int n_;
    SlidingMedian heaps_;
    std::unique_ptr<TickCounts> counts_;
    std::unique_ptr<BucketLists> buckets_;
    Mode mode_ = kHeapsAlone;
    std::vector<int64_t> ring_;
    std::unique_ptr<int64_t[]> scratch_;
    Extreme<true> highs_;
    Extreme<false> lows_;
    int next_ = 0, count_ = 0;
    int retry_ = 0, wait_ = 0;  // bars to the next try of the buckets from the heaps, and between tries
};

// Median of the last n closes (the mean of the middle two for even n).
struct Median {
    BQ_TA_DESCRIBE("MEDIAN", kStatistic, "Moving Median", kX0, BQ_TA_ROUNDED)
    BQ_TA_HELP("The middle close of the window, or the mean of the middle two for an even period. Windows of "
               "more than 256 closes are kept as counts by tick while they span fewer than 262,144 ticks, else "
               "in 262,144 buckets laid around the middle (a bar costs about the same at any period); shorter "
               "windows, and closes crowded into a few buckets, in two heaps (O(log n) a bar).")
    BQ_TA_PARAMS(periodParam("timeperiod", 5, 1))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0) - 1; }
    Median(const double* p, int64_t scale) : n_(intParam(p, 0)), window_(n_), scale_(scale) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        if (!window_.push(in.at(BQ_TA_IN_X0))) return out.set(0, kNaN);
        if (n_ % 2 == 0) return out.set(0, ratio(static_cast<i128>(window_.lower()) + window_.upper(), scale_ * 2));
        out.set(0, ratio(window_.lower(), scale_));
    }
private:
    int n_;
    MovingMedian window_;
    i128 scale_;
};

// ---- Quant features -------------------------------------------------------------

// Logarithmic return over n bars.
struct LogReturn {
    BQ_TA_DESCRIBE("LOGRET", kQuant, "Log Return", kX0, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod", 1, 1))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0); }
    LogReturn(const double* p, int64_t) : ring_(intParam(p, 0) + 1) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t x = in.at(BQ_TA_IN_X0);
        ring_.push(x);
        if (!ring_.full()) return out.set(0, kNaN);
        const int64_t p = ring_.back(ring_.size() - 1);
        out.set(0, x > 0 && p > 0 ? ddLogRatio(x, p).value() : 0.0);
    }
    // The price n bars back from the input array (no ring); the ratios that
    // ddLogRatio sums by its series from one quotient go to the lanes, which
    // write their values straight to the output, the others (a zero or
    // negative price, a ratio beyond [3/4, 4/3], prices from 2^51 ticks) take
    // the kernel's expression after them.
    static void batch(const double* p, int64_t, const void* const* slots, double* const* outs, int64_t n) {
        const int64_t w = intParam(p, 0);
        const auto* c = static_cast<const int64_t*>(slots[BQ_TA_IN_X0]);
        double* o = outs[0];
        for (int64_t i = 0; i < std::min(n, w); ++i) o[i] = kNaN;
        constexpr int kBlock = 1024;
        uint8_t other[kBlock];
        const DD* inv = ddOddReciprocals().data();
        for (int64_t i = w; i < n;) {
            const int count = static_cast<int>(std::min<int64_t>(kBlock, n - i));
            const int marked = lanes::runLogReturns(c + i, c + i - w, count, inv, o + i, nullptr, other);
            if (marked < 0) return logRatioBlocks(c, c, w, n, [o](int64_t t, DD r) { o[t] = r.value(); });
            if (marked > 0)
                for (int b = 0; b < count; ++b)
                    if (other[b] != 0) o[i + b] = logReturnOf(c[i + b], c[i + b - w]).value();
            i += count;
        }
    }
private:
    Ring<int64_t> ring_;
};

// Z-score of the close within its window: (x - mean) / population deviation.
struct ZScore {
    BQ_TA_DESCRIBE("ZSCORE", kQuant, "Z-Score", kX0, BQ_TA_DOUBLE_DOUBLE)
    BQ_TA_PARAMS(periodParam("timeperiod", 20))
    BQ_TA_OUTPUTS("real")
    static int lookback(const double* p) { return intParam(p, 0) - 1; }
    ZScore(const double* p, int64_t) : ring_(intParam(p, 0)) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        if (!ring_.push(in.at(BQ_TA_IN_X0))) return out.set(0, kNaN);
        i128 d1;
        const DD v = nSquaredVariance(ring_, d1);
        out.set(0, value(v, d1));
    }
    static void batch(const double* p, int64_t scale, const void* const* slots, double* const* outs, int64_t n) {
        ZScore k(p, scale);
        momentsBatch(k, k.ring_, lanes::Moment::kZScore, 0.0, value, slots, BQ_TA_IN_X0, outs, n);
    }
private:
    // (x - S/n) / (sqrt(v) / n) = -d1 / sqrt(v).
    static double value(DD v, i128 d1) { return v.hi == 0.0 ? 0.0 : -ddDiv(ddOf(d1), ddSqrt(v)); }
    WindowMoments ring_;
};

// Drawdown from the highest close so far, in percent (0 or negative).
struct Drawdown {
    BQ_TA_DESCRIBE("DRAWDOWN", kQuant, "Drawdown", kX0, BQ_TA_ROUNDED)
    BQ_TA_NO_PARAMS
    BQ_TA_OUTPUTS("real")
    static int lookback(const double*) { return 0; }
    Drawdown(const double*, int64_t) {}
    template <class In, class Out> void step(const In& in, const Out& out) {
        const int64_t x = in.at(BQ_TA_IN_X0);
        if (first_ || x > peak_) peak_ = x;
        first_ = false;
        out.set(0, peak_ <= 0 ? 0.0 : ratio((static_cast<i128>(x) - peak_) * 100, peak_));
    }
private:
    bool first_ = true;
    int64_t peak_ = 0;
};

}  // namespace

BQ_TA_FUNCTION_LIST(statisticFunctions, specOf<Dispersion<true>>(), specOf<Dispersion<false>>(), specOf<Beta>(),
                    specOf<Correl>(), specOf<LinReg<kEnd>>(), specOf<LinReg<kSlope>>(), specOf<LinReg<kIntercept>>(),
                    specOf<LinReg<kAngle>>(), specOf<LinReg<kForecast>>(), specOf<Median>(), specOf<LogReturn>(),
                    specOf<ZScore>(), specOf<Drawdown>())

}  // namespace bq::ta
