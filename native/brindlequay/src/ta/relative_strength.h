// Wilder's gains and losses (CMO, STOCHRSI, CRSI) and Connors RSI: their own
// header so that the FMA build of the streams (stream_fma.cpp) compiles the
// same kernels.
#pragma once

#include "simd/counts.h"
#include "simd/vec.h"
#include "ta/common.h"

#include <algorithm>
#include <array>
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
    // Past the seed sum: the next push is one product each.
    bool seeded() const { return count_ == n_; }
    // The totals and their factor, for a batch path that runs s = s keep + x
    // itself once seeded and hands back the totals after the value x.
    DD gain() const { return gain_; }
    DD loss() const { return loss_; }
    DD keep() const { return keep_; }
    void resume(DD gain, DD loss, i128 x) {
        gain_ = gain;
        loss_ = loss;
        prev_ = x;
    }
    // The four totals of two seeded series (gain and loss of each) and
    // their factors, as lanes for pushSeeded's FMA form; taken from the
    // series at its first call, which from then on leaves theirs behind.
    struct Lanes {
        alignas(32) double hi[4] = {}, lo[4] = {}, keepHi[4] = {}, keepLo[4] = {};
        bool taken = false;
    };
    // push of two seeded series at once, and each one's gain / (gain +
    // loss) (0 where both are 0): in the FMA build the four products and
    // sums side by side in lanes, then the two quotients, each lane the
    // scalar steps (the same bits as push and ddQuot).
    static BQ_DD_INLINE void pushSeeded(GainLoss& a, i128 xa, GainLoss& b, i128 xb, Lanes& state, DD& ra, DD& rb) {
        const i128 da = xa - a.prev_, db = xb - b.prev_;
        a.prev_ = xa;
        b.prev_ = xb;
#if defined(BQ_TA_DD_LANES)
        using namespace ddLanes;
        if (!state.taken) {
            const DD v[4] = {a.gain_, a.loss_, b.gain_, b.loss_}, k[4] = {a.keep_, a.keep_, b.keep_, b.keep_};
            for (int i = 0; i < 4; ++i) {
                state.hi[i] = v[i].hi;
                state.lo[i] = v[i].lo;
                state.keepHi[i] = k[i].hi;
                state.keepLo[i] = k[i].lo;
            }
            state.taken = true;
        }
        // The moves up and down as exact doubles: below 2^52 by the bits
        // of 2^52 + m less 2^52, else one at a time.
        DD4 x;
        constexpr i128 kBits = static_cast<i128>(1) << 52;
        if (da < kBits && -da < kBits && db < kBits && -db < kBits) {
            const int64_t ia = static_cast<int64_t>(da), ib = static_cast<int64_t>(db);
            x = {simd::exactDoubles(ia > 0 ? ia : 0, ia < 0 ? -ia : 0, ib > 0 ? ib : 0, ib < 0 ? -ib : 0),
                 simd::set1(0.0)};
        } else {
            x = pack(ddOf(da > 0 ? da : 0), ddOf(da < 0 ? -da : 0), ddOf(db > 0 ? db : 0), ddOf(db < 0 ? -db : 0));
        }
        const DD4 keep{simd::load(state.keepHi), simd::load(state.keepLo)};
        const DD4 s = add(mul(DD4{simd::load(state.hi), simd::load(state.lo)}, keep), x);
        simd::store(state.hi, s.hi);
        simd::store(state.lo, s.lo);
        const DD4 g = shuffle<0, 2, 0, 2>(s);
        const DD4 t = add(g, shuffle<1, 3, 1, 3>(s));
        const V q1 = g.hi / t.hi;
        const DD4 r = add(g, neg(mul(t, q1)));
        const DD4 q = quickTwoSum(q1, r.hi / t.hi);
        const simd::Md zero = t.hi == simd::set1(0.0);
        const DD4 z = select(zero, DD4{simd::set1(0.0), simd::set1(0.0)}, q);
        ra = lane(z, 0);
        rb = lane(z, 1);
#else
        (void)state;
        a.gain_ = a.gain_ * a.keep_ + ddOf(da > 0 ? da : 0);
        a.loss_ = a.loss_ * a.keep_ + ddOf(da < 0 ? -da : 0);
        b.gain_ = b.gain_ * b.keep_ + ddOf(db > 0 ? db : 0);
        b.loss_ = b.loss_ * b.keep_ + ddOf(db < 0 ? -db : 0);
        const DD ta = a.gain_ + a.loss_, tb = b.gain_ + b.loss_;
        ra = ta.hi == 0.0 ? DD(0.0) : ddQuot(a.gain_, ta);
        rb = tb.hi == 0.0 ? DD(0.0) : ddQuot(b.gain_, tb);
#endif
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

// The window's changes by their nearest doubles, as a tree of three levels:
// leaves of up to kLeaf keys in no order (each with its change's slot in the
// window; a key is the greatest float not above the quotient, the quotient
// itself kept by slot), nodes of up to kNode leaves, and one row of nodes. A
// leaf and a node each have a fence: none of its quotients lies above it, none
// of the next one's below it (equal quotients may run over several leaves).
// The first leaf whose fence is not below x holds every entry below x that the
// leaves before it do not: the entries below x are the counts of the nodes and
// leaves before it and a vector count over its keys (free places hold +inf): a
// key below x's key has its quotient below x, one above has it above, and only
// where a key equals x's (and x is not that float) are the quotients compared.
// A leaf's keys are half the bytes of its quotients, so that a long window
// keeps more of its leaves in the cache. A new entry goes into that leaf (the
// last leaf, its fences raised, when x lies above every fence), an erase finds
// its entry by its slot (a leaf per slot), so neither moves more than one
// entry nor touches a fence: a bar reads one leaf for the count and insert and
// one for the erase, which is fetched a bar ahead. A full leaf shares its
// entries with a neighbour in its node by their median key where both keep
// room, else splits by its median key (a full node at its middle leaf), so
// the leaves stay fuller than halves; a leaf of kLeaf / 4 or fewer
// merges with a neighbour in its node while both fit three quarters of a leaf,
// a node likewise with a neighbour in the row.
class RankTree {
public:
    static constexpr int kLeaf = 64, kNode = 64;
    // Where a quotient goes: its node's position in the row, the node, the
    // leaf's position in the node, the leaf, and whether it lies above every
    // fence.
    struct Where {
        int r = 0, node = 0, j = 0, leaf = 0;
        bool above = false;
        float key = 0.0f;  // keyOf(x)
    };
    // Storage for n entries, so that no bar allocates: of two neighbouring
    // leaves of a node one holds more than kLeaf / 4, so a node of k leaves
    // holds at least (k - 1) / 2 (kLeaf / 4 + 1) entries; the same for the
    // nodes of the row.
    void reserve(int n) {
        const size_t a = 2 * (static_cast<size_t>(n) + 1) / (kLeaf / 4 + 1) + 1;
        const size_t leaves = (a + 1) * (kNode / 4 + 1) / (kNode / 4 - 1) + 2;
        const size_t nodes = 2 * leaves / (kNode / 4 + 1) + 2;
        leafKey_.reserve(leaves * kLeaf);
        leafSlot_.reserve(leaves * kLeaf);
        leaves_.reserve(leaves);
        freeLeaves_.reserve(leaves);
        nodeFence_.reserve(nodes * kNode);
        nodeCount_.reserve(nodes * kNode);
        nodeLeaf_.reserve(nodes * kNode);
        nodeSize_.reserve(nodes);
        nodePos_.reserve(nodes);
        freeNodes_.reserve(nodes);
        rowFence_.assign(nodes + kPad, kInf);
        rowCount_.assign(nodes + kPad, 0);
        rowNode_.assign(nodes + kPad, 0);
        leafOf_.assign(static_cast<size_t>(n), 0);
        quotientOf_.assign(static_cast<size_t>(n), 0.0);
    }
    bool empty() const { return rowSize_ == 0; }
    // The leaf for x, and the lines of its keys on their way to the cache.
    void locate(double x, Where& w) const {
        if (rowSize_ == 0) {
            w = Where{};
            w.above = true;
            w.key = keyOf(x);
            return;
        }
        w.key = keyOf(x);
        int r = countOf(rowFence_.data(), rowLength(), x);
        if (r == rowSize_) r = rowSize_ - 1;
        const int node = rowNode_[static_cast<size_t>(r)];
        int j = countOf(nodeFence(node), kNode, x);
        w.above = j == nodeSize_[static_cast<size_t>(node)];
        if (w.above) --j;
        w.r = r;
        w.node = node;
        w.j = j;
        w.leaf = nodeLeaf(node)[j];
        const float* at = leafKey(w.leaf);
        for (int k = 0; k < kLeaf; k += 16) __builtin_prefetch(at + k);
    }
    // The entries below x, where locate(x, w) found its leaf.
    int countBelow(double x, const Where& w) const {
        if (rowSize_ == 0) return 0;
        bool tie = false;
        int c = sumBefore(rowCount_.data(), w.r, rowLength()) + sumBefore(nodeCount(w.node), w.j) +
                countKeys(leafKey(w.leaf), w.key, tie);
        if (tie && static_cast<double>(w.key) != x) {
            const float* key = leafKey(w.leaf);
            const int32_t* s = leafSlot(w.leaf);
            for (int k = 0; k < kLeaf; ++k)
                if (key[k] == w.key) c += quotientOf_[static_cast<size_t>(s[k])] < x ? 1 : 0;
        }
        return c;
    }
    // Calls f(slot) for the entries whose quotient is x, from the leaf w.
    template <class F> void walk(double x, const Where& w, F f) const {
        if (rowSize_ == 0) return;
        int r = w.r, j = w.j;
        for (;;) {
            const int node = rowNode_[static_cast<size_t>(r)];
            const int leaf = nodeLeaf(node)[j];
            const float* key = leafKey(leaf);
            const int32_t* s = leafSlot(leaf);
            for (int k = 0; k < kLeaf; ++k)
                if (key[k] == w.key && quotientOf_[static_cast<size_t>(s[k])] == x) f(s[k]);
            if (nodeFence(node)[j] != x) return;
            if (++j == nodeSize_[static_cast<size_t>(node)]) {
                j = 0;
                if (++r == rowSize_) return;
            }
        }
    }
    // Adds x for the window slot, where locate(x, w) found its leaf (w may
    // be moved by a split).
    void insert(double x, int32_t slot, Where& w) {
        if (rowSize_ == 0) start();
        while (leaves_[static_cast<size_t>(w.leaf)].free == 0) {
            if (shareLeaves(w.node, w.j) || shareLeaves(w.node, w.j - 1)) {}
            else if (nodeSize_[static_cast<size_t>(w.node)] == kNode) splitNode(w.r);
            else splitLeaf(w.node, w.j);
            locate(x, w);
        }
        const int leaf = w.leaf;
        uint64_t& free = leaves_[static_cast<size_t>(leaf)].free;
        const int k = __builtin_ctzll(free);
        free &= free - 1;
        leafKey(leaf)[k] = w.key;
        leafSlot(leaf)[k] = slot;
        quotientOf_[static_cast<size_t>(slot)] = x;
        leafOf_[static_cast<size_t>(slot)] = leaf * kLeaf + k;
        ++nodeCount(w.node)[w.j];
        ++rowCount_[static_cast<size_t>(w.r)];
        if (w.above) {
            nodeFence(w.node)[w.j] = x;
            rowFence_[static_cast<size_t>(w.r)] = x;
        }
    }
    // Takes out the entry of the window slot; true where the tree changed
    // shape (a Where found before no longer holds).
    bool erase(int32_t slot) {
        const int at = leafOf_[static_cast<size_t>(slot)], leaf = at / kLeaf, k = at % kLeaf;
        leafKey(leaf)[k] = kInfKey;
        Leaf& e = leaves_[static_cast<size_t>(leaf)];
        e.free |= uint64_t{1} << k;
        const int last = sizeOf(e), node = e.node, j = e.pos;
        --nodeCount(node)[j];
        --rowCount_[static_cast<size_t>(nodePos_[static_cast<size_t>(node)])];
        if (last > kLeaf / 4) return false;
        return mergeLeaves(node, j - 1) || mergeLeaves(node, j);
    }
    // Starts the loads of the leaf that holds the window slot.
    void prefetchSlot(int32_t slot) const {
        const int at = leafOf_[static_cast<size_t>(slot)], leaf = at / kLeaf;
        __builtin_prefetch(leafKey_.data() + at);
        __builtin_prefetch(&leaves_[static_cast<size_t>(leaf)]);
    }
private:
    static constexpr double kInf = HUGE_VAL;
    static constexpr int kPad = 8;  // the row's fences are counted in eights
    // The row's places counted: its size rounded up to eight (the places
    // past the size hold fences of +inf and counts of 0).
    int rowLength() const { return (rowSize_ + kPad - 1) & ~(kPad - 1); }
    static constexpr uint64_t kAllFree = kLeaf == 64 ? ~uint64_t{0} : (uint64_t{1} << kLeaf) - 1;
    float* leafKey(int b) { return leafKey_.data() + static_cast<size_t>(b) * kLeaf; }
    const float* leafKey(int b) const { return leafKey_.data() + static_cast<size_t>(b) * kLeaf; }
    static constexpr float kInfKey = HUGE_VALF;
    // The greatest float not above q (|q| lies within 2^-63 .. 2^64 or is
    // 0, so within the floats' normal range): the nearest float, one step
    // down where it lies above q.
    static float keyOf(double q) {
        float f = static_cast<float>(q);
        uint32_t b;
        std::memcpy(&b, &f, sizeof b);
        const uint32_t down = f > 0.0f ? 0xffffffffu : 1u;  // a step towards -inf
        b += static_cast<double>(f) > q ? down : 0u;
        std::memcpy(&f, &b, sizeof f);
        return f;
    }
    // How many of a leaf's kLeaf keys are below k, and whether one equals it.
    static int countKeys(const float* a, float k, bool& tie) {
        static_assert(kLeaf % 16 == 0, "keys counted in sixteens");
        return simd::countBelow(a, kLeaf, k, tie);
    }
    int32_t* leafSlot(int b) { return leafSlot_.data() + static_cast<size_t>(b) * kLeaf; }
    const int32_t* leafSlot(int b) const { return leafSlot_.data() + static_cast<size_t>(b) * kLeaf; }
    double* nodeFence(int n) { return nodeFence_.data() + static_cast<size_t>(n) * kNode; }
    const double* nodeFence(int n) const { return nodeFence_.data() + static_cast<size_t>(n) * kNode; }
    uint8_t* nodeCount(int n) { return nodeCount_.data() + static_cast<size_t>(n) * kNode; }
    const uint8_t* nodeCount(int n) const { return nodeCount_.data() + static_cast<size_t>(n) * kNode; }
    int32_t* nodeLeaf(int n) { return nodeLeaf_.data() + static_cast<size_t>(n) * kNode; }
    const int32_t* nodeLeaf(int n) const { return nodeLeaf_.data() + static_cast<size_t>(n) * kNode; }
    // How many of a[0 .. len) are below x (len a multiple of eight).
    static int countOf(const double* a, int len, double x) { return simd::countBelow(a, len, x); }
    // a[0] + ... + a[len - 1] of a node's kNode counts (len <= kNode), with
    // no branch on len.
    static int sumBefore(const uint8_t* a, int len) {
        static_assert(kNode % 32 == 0 && kNode < 128 && kLeaf < 256, "byte counts and places");
        return simd::sumFirst(a, len, kNode);
    }
    // a[0] + ... + a[len - 1] of a[0 .. size) (size a multiple of eight):
    // every count taken, those from len on masked out, no branch on len.
    static int sumBefore(const int32_t* a, int len, int size) { return simd::sumFirst(a, len, size); }
    int newLeaf() {
        int b;
        if (freeLeaves_.empty()) {
            b = static_cast<int>(leaves_.size());
            leafKey_.resize(leafKey_.size() + kLeaf, kInfKey);
            leafSlot_.resize(leafSlot_.size() + kLeaf, -1);
            leaves_.push_back(Leaf{});
        } else {
            b = freeLeaves_.back();
            freeLeaves_.pop_back();
        }
        std::fill(leafKey(b), leafKey(b) + kLeaf, kInfKey);
        leaves_[static_cast<size_t>(b)].free = kAllFree;
        return b;
    }
    int newNode() {
        int n;
        if (freeNodes_.empty()) {
            n = static_cast<int>(nodeSize_.size());
            nodeFence_.resize(nodeFence_.size() + kNode, kInf);
            nodeCount_.resize(nodeCount_.size() + kNode, 0);
            nodeLeaf_.resize(nodeLeaf_.size() + kNode, 0);
            nodeSize_.push_back(0);
            nodePos_.push_back(0);
        } else {
            n = freeNodes_.back();
            freeNodes_.pop_back();
        }
        std::fill(nodeFence(n), nodeFence(n) + kNode, kInf);
        std::fill(nodeCount(n), nodeCount(n) + kNode, 0);
        nodeSize_[static_cast<size_t>(n)] = 0;
        return n;
    }
    // The first leaf in the first node.
    void start() {
        const int node = newNode(), leaf = newLeaf();
        nodeLeaf(node)[0] = leaf;
        nodeSize_[static_cast<size_t>(node)] = 1;
        nodeFence(node)[0] = -kInf;
        leaves_[static_cast<size_t>(leaf)].node = node;
        leaves_[static_cast<size_t>(leaf)].pos = 0;
        rowNode_[0] = node;
        rowFence_[0] = -kInf;
        rowCount_[0] = 0;
        nodePos_[static_cast<size_t>(node)] = 0;
        rowSize_ = 1;
    }
    // Makes room at position j of a node (its later leaves move up one).
    void openAt(int node, int j) {
        const int size = nodeSize_[static_cast<size_t>(node)];
        for (int k = size; k > j; --k) {
            nodeFence(node)[k] = nodeFence(node)[k - 1];
            nodeCount(node)[k] = nodeCount(node)[k - 1];
            nodeLeaf(node)[k] = nodeLeaf(node)[k - 1];
            leaves_[static_cast<size_t>(nodeLeaf(node)[k])].pos = k;
        }
        nodeSize_[static_cast<size_t>(node)] = size + 1;
    }
    // Closes position j of a node (its later leaves move down one).
    void closeAt(int node, int j) {
        const int size = nodeSize_[static_cast<size_t>(node)] - 1;
        for (int k = j; k < size; ++k) {
            nodeFence(node)[k] = nodeFence(node)[k + 1];
            nodeCount(node)[k] = nodeCount(node)[k + 1];
            nodeLeaf(node)[k] = nodeLeaf(node)[k + 1];
            leaves_[static_cast<size_t>(nodeLeaf(node)[k])].pos = k;
        }
        nodeFence(node)[size] = kInf;
        nodeCount(node)[size] = 0;
        nodeSize_[static_cast<size_t>(node)] = size;
    }
    void openRowAt(int r) {
        for (int k = rowSize_; k > r; --k) {
            rowFence_[static_cast<size_t>(k)] = rowFence_[static_cast<size_t>(k - 1)];
            rowCount_[static_cast<size_t>(k)] = rowCount_[static_cast<size_t>(k - 1)];
            rowNode_[static_cast<size_t>(k)] = rowNode_[static_cast<size_t>(k - 1)];
            nodePos_[static_cast<size_t>(rowNode_[static_cast<size_t>(k)])] = k;
        }
        ++rowSize_;
    }
    void closeRowAt(int r) {
        --rowSize_;
        for (int k = r; k < rowSize_; ++k) {
            rowFence_[static_cast<size_t>(k)] = rowFence_[static_cast<size_t>(k + 1)];
            rowCount_[static_cast<size_t>(k)] = rowCount_[static_cast<size_t>(k + 1)];
            rowNode_[static_cast<size_t>(k)] = rowNode_[static_cast<size_t>(k + 1)];
            nodePos_[static_cast<size_t>(rowNode_[static_cast<size_t>(k)])] = k;
        }
        rowFence_[static_cast<size_t>(rowSize_)] = kInf;
        rowCount_[static_cast<size_t>(rowSize_)] = 0;
    }
    // Splits the full leaf at position j of a node by its keys: the median
    // key K parts it into the keys below K (whose quotients lie below K),
    // which stay in their places, and the rest (not below K), which move to
    // the new leaf; K the fence, no quotient read. Where a run of equal keys
    // leaves kLeaf / 4 or fewer below K, at the middle quotient instead: the
    // lower half keeps the quotients up to it.
    void splitLeaf(int node, int j) {
        const int a = nodeLeaf(node)[j];
        constexpr int h = kLeaf / 2;
        const float mid = simd::valueOfRank(leafKey(a), h);
        const uint64_t below = simd::placesBelow(leafKey(a), mid);
        int lo = __builtin_popcountll(below);
        double fence = static_cast<double>(mid);
        const int b = newLeaf();
        if (lo > kLeaf / 4) {
            moveEntries(a, ~below & kAllFree, b);
        } else {
            std::array<std::pair<double, int32_t>, kLeaf> d;
            for (int k = 0; k < kLeaf; ++k) {
                const int32_t s = leafSlot(a)[k];
                d[static_cast<size_t>(k)] = {quotientOf_[static_cast<size_t>(s)], s};
            }
            std::nth_element(d.begin(), d.begin() + h, d.end(),
                             [](const auto& u, const auto& v) { return u.first < v.first; });
            fence = std::max_element(d.begin(), d.begin() + h,
                                     [](const auto& u, const auto& v) { return u.first < v.first; })->first;
            std::array<std::pair<float, int32_t>, kLeaf> e;
            for (int k = 0; k < kLeaf; ++k)
                e[static_cast<size_t>(k)] = {keyOf(d[static_cast<size_t>(k)].first), d[static_cast<size_t>(k)].second};
            lo = h;
            placeEntries(e, kLeaf, lo, a, b);
        }
        openAt(node, j + 1);
        nodeLeaf(node)[j + 1] = b;
        nodeFence(node)[j + 1] = nodeFence(node)[j];
        nodeCount(node)[j + 1] = static_cast<uint8_t>(kLeaf - lo);
        nodeFence(node)[j] = fence;
        nodeCount(node)[j] = static_cast<uint8_t>(lo);
        leaves_[static_cast<size_t>(b)].node = node;
        leaves_[static_cast<size_t>(b)].pos = j + 1;
    }
    // Moves the entries at the places of leaf from (a bit each) to free
    // places of leaf to, which has room for them; the others stay where
    // they are.
    void moveEntries(int from, uint64_t places, int to) {
        uint64_t& free = leaves_[static_cast<size_t>(to)].free;
        leaves_[static_cast<size_t>(from)].free |= places;
        for (; places != 0; places &= places - 1) {
            const int k = __builtin_ctzll(places), at = __builtin_ctzll(free);
            free &= free - 1;
            const int32_t s = leafSlot(from)[k];
            leafKey(to)[at] = leafKey(from)[k];
            leafSlot(to)[at] = s;
            leafOf_[static_cast<size_t>(s)] = to * kLeaf + at;
            leafKey(from)[k] = kInfKey;
        }
    }
    // Writes the entries e[0 .. total) (key and window slot) into leaf a (the
    // first lo) and leaf b (the rest), every other place of the two free.
    template <class Entries> void placeEntries(const Entries& e, int total, int lo, int a, int b) {
        for (int k = 0; k < total; ++k) {
            const auto& [key, s] = e[static_cast<size_t>(k)];
            const int to = k < lo ? a : b, at = k < lo ? k : k - lo;
            leafKey(to)[at] = key;
            leafSlot(to)[at] = s;
            leafOf_[static_cast<size_t>(s)] = to * kLeaf + at;
        }
        std::fill(leafKey(a) + lo, leafKey(a) + kLeaf, kInfKey);
        std::fill(leafKey(b) + (total - lo), leafKey(b) + kLeaf, kInfKey);
        leaves_[static_cast<size_t>(a)].free = kAllFree << lo & kAllFree;
        leaves_[static_cast<size_t>(b)].free = kAllFree << (total - lo) & kAllFree;
    }
    // Shares the entries of the leaves at positions j and j + 1 of a node,
    // one of them full, between the two by their median key K as a split
    // does (K the fence between them), where the other holds few enough for
    // both to keep room: the leaves stay fuller than after a split, so the
    // window's keys take fewer lines. Only the entries on the wrong side of
    // K move. False where they cannot (a run of equal keys, or too many):
    // the full leaf splits instead.
    bool shareLeaves(int node, int j) {
        if (j < 0 || j + 1 >= nodeSize_[static_cast<size_t>(node)]) return false;
        const int a = nodeLeaf(node)[j], b = nodeLeaf(node)[j + 1];
        const int sa = sizeOf(leaves_[static_cast<size_t>(a)]), sb = sizeOf(leaves_[static_cast<size_t>(b)]);
        const int total = sa + sb;
        constexpr int kRoom = kLeaf / 8;  // places each keeps free at least
        if (total > 2 * (kLeaf - kRoom) || (sa != kLeaf && sb != kLeaf)) return false;
        // No key of a lies above one of b, so the median of the two is the
        // key of rank h of a where a is full, else of rank h - sa of b.
        const int h = total / 2;
        const float mid = sa == kLeaf ? simd::valueOfRank(leafKey(a), h) : simd::valueOfRank(leafKey(b), h - sa);
        const uint64_t belowA = simd::placesBelow(leafKey(a), mid), belowB = simd::placesBelow(leafKey(b), mid);
        const int lo = __builtin_popcountll(belowA) + __builtin_popcountll(belowB);
        if (lo > kLeaf - kRoom || total - lo > kLeaf - kRoom) return false;
        // a's keys not below K to b and b's below K to a; a's go through a
        // buffer, as b may be full until its own have gone.
        const uint64_t outA = ~leaves_[static_cast<size_t>(a)].free & kAllFree & ~belowA;
        std::array<std::pair<float, int32_t>, kLeaf> held;
        int n = 0;
        for (uint64_t places = outA; places != 0; places &= places - 1) {
            const int k = __builtin_ctzll(places);
            held[static_cast<size_t>(n++)] = {leafKey(a)[k], leafSlot(a)[k]};
            leafKey(a)[k] = kInfKey;
        }
        leaves_[static_cast<size_t>(a)].free |= outA;
        moveEntries(b, belowB, a);
        uint64_t& free = leaves_[static_cast<size_t>(b)].free;
        for (int k = 0; k < n; ++k) {
            const int at = __builtin_ctzll(free);
            free &= free - 1;
            const auto& [key, s] = held[static_cast<size_t>(k)];
            leafKey(b)[at] = key;
            leafSlot(b)[at] = s;
            leafOf_[static_cast<size_t>(s)] = b * kLeaf + at;
        }
        nodeFence(node)[j] = static_cast<double>(mid);
        nodeCount(node)[j] = static_cast<uint8_t>(lo);
        nodeCount(node)[j + 1] = static_cast<uint8_t>(total - lo);
        return true;
    }
    // Splits the full node at position r of the row at its middle leaf.
    void splitNode(int r) {
        const int a = rowNode_[static_cast<size_t>(r)], b = newNode();
        constexpr int h = kNode / 2;
        int moved = 0;
        for (int k = h; k < kNode; ++k) {
            const int t = k - h;
            nodeFence(b)[t] = nodeFence(a)[k];
            nodeCount(b)[t] = nodeCount(a)[k];
            nodeLeaf(b)[t] = nodeLeaf(a)[k];
            moved += nodeCount(a)[k];  // NOLINT
            leaves_[static_cast<size_t>(nodeLeaf(b)[t])].node = b;
            leaves_[static_cast<size_t>(nodeLeaf(b)[t])].pos = t;
            nodeFence(a)[k] = kInf;
            nodeCount(a)[k] = 0;
        }
        nodeSize_[static_cast<size_t>(a)] = h;
        nodeSize_[static_cast<size_t>(b)] = kNode - h;
        openRowAt(r + 1);
        rowNode_[static_cast<size_t>(r + 1)] = b;
        rowFence_[static_cast<size_t>(r + 1)] = rowFence_[static_cast<size_t>(r)];
        rowCount_[static_cast<size_t>(r + 1)] = moved;
        rowFence_[static_cast<size_t>(r)] = nodeFence(a)[h - 1];
        rowCount_[static_cast<size_t>(r)] -= moved;
        nodePos_[static_cast<size_t>(b)] = r + 1;
    }
    // Moves the leaf at position j + 1 of a node into the one at j where
    // both fit three quarters of a leaf.
    bool mergeLeaves(int node, int j) {
        if (j < 0 || j + 1 >= nodeSize_[static_cast<size_t>(node)]) return false;
        const int a = nodeLeaf(node)[j], b = nodeLeaf(node)[j + 1];
        const int sa = sizeOf(leaves_[static_cast<size_t>(a)]), sb = sizeOf(leaves_[static_cast<size_t>(b)]);
        if (sa + sb > kLeaf * 3 / 4) return false;
        uint64_t& free = leaves_[static_cast<size_t>(a)].free;
        for (uint64_t left = ~leaves_[static_cast<size_t>(b)].free & kAllFree; left != 0; left &= left - 1) {
            const int from = __builtin_ctzll(left), to = __builtin_ctzll(free);
            free &= free - 1;
            leafKey(a)[to] = leafKey(b)[from];
            leafSlot(a)[to] = leafSlot(b)[from];
            leafOf_[static_cast<size_t>(leafSlot(b)[from])] = a * kLeaf + to;
        }
        nodeCount(node)[j] = static_cast<uint8_t>(nodeCount(node)[j] + nodeCount(node)[j + 1]);
        nodeFence(node)[j] = nodeFence(node)[j + 1];
        closeAt(node, j + 1);
        freeLeaves_.push_back(b);
        if (nodeSize_[static_cast<size_t>(node)] <= kNode / 4) {
            const int r = nodePos_[static_cast<size_t>(node)];
            if (!mergeNodes(r - 1)) mergeNodes(r);
        }
        return true;
    }
    // Moves the node at position r + 1 of the row into the one at r where
    // both fit three quarters of a node.
    bool mergeNodes(int r) {
        if (r < 0 || r + 1 >= rowSize_) return false;
        const int a = rowNode_[static_cast<size_t>(r)], b = rowNode_[static_cast<size_t>(r + 1)];
        const int sa = nodeSize_[static_cast<size_t>(a)], sb = nodeSize_[static_cast<size_t>(b)];
        if (sa + sb > kNode * 3 / 4) return false;
        for (int k = 0; k < sb; ++k) {
            nodeFence(a)[sa + k] = nodeFence(b)[k];
            nodeCount(a)[sa + k] = nodeCount(b)[k];
            nodeLeaf(a)[sa + k] = nodeLeaf(b)[k];
            leaves_[static_cast<size_t>(nodeLeaf(b)[k])].node = a;
            leaves_[static_cast<size_t>(nodeLeaf(b)[k])].pos = sa + k;
        }
        nodeSize_[static_cast<size_t>(a)] = sa + sb;
        rowCount_[static_cast<size_t>(r)] += rowCount_[static_cast<size_t>(r + 1)];
        rowFence_[static_cast<size_t>(r)] = rowFence_[static_cast<size_t>(r + 1)];
        closeRowAt(r + 1);
        freeNodes_.push_back(b);
        return true;
    }
    std::vector<float> leafKey_;     // kLeaf keys a leaf, by leaf number
    std::vector<int32_t> leafSlot_;  // their changes' slots in the window
    // A leaf's free places (a bit each), its node and position in it.
    struct Leaf {
        uint64_t free = 0;
        int32_t node = 0, pos = 0;
    };
    static int sizeOf(const Leaf& e) { return kLeaf - __builtin_popcountll(e.free); }
    std::vector<Leaf> leaves_;  // by leaf number
    std::vector<double> nodeFence_;   // kNode fences a node (its leaves'), +inf past its size
    std::vector<uint8_t> nodeCount_;  // its leaves' entries (at most kLeaf: a byte each, a node's in one line)
    std::vector<int32_t> nodeLeaf_;   // its leaves' numbers
    std::vector<int> nodeSize_, nodePos_;  // by node: leaves, position in the row
    std::vector<double> rowFence_;    // the nodes' fences by position, +inf past the row
    std::vector<int32_t> rowCount_;   // their entries
    std::vector<int32_t> rowNode_;    // their numbers
    int rowSize_ = 0;
    std::vector<int> freeLeaves_, freeNodes_;
    std::vector<int32_t> leafOf_;  // where each window slot stands: leaf kLeaf + place
    std::vector<double> quotientOf_;  // each window slot's quotient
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
          invN_(DD(1.0) / static_cast<double>(n_)), hundredThirds_(DD(100.0) / 3.0),
          quotients_(n_ <= kScan ? static_cast<size_t>(n_) : 0),
          changes_(n_ <= kScan ? static_cast<size_t>(n_) : 0), befores_(n_ <= kScan ? 0 : static_cast<size_t>(n_)) {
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
        // The change as a fraction num / den with den > 0, and for a long
        // window the leaf it goes to, on its way to the cache while the
        // averages are worked out.
        Change now;
        RankTree::Where w;
        if (!first) {
            now = changeOf(c, pc);
            if (n_ > kScan) ranked_.locate(now.q, w);
        }
        DD g1, l1, g2, l2, r1, r2;
        const bool seeded = price_.seeded() && streak_.seeded();
        bool a = true, b = true;
        if (seeded) {
            GainLoss::pushSeeded(price_, c, streak_, streakLen_, lanes_, r1, r2);
        } else {
            a = price_.push(c, g1, l1);
            b = streak_.push(streakLen_, g2, l2);
        }
        if (first) return out.set(0, kNaN);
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
            // is, where two of them may differ (below). Then the oldest out
            // and now in, into the leaf the count read.
            const bool narrowNow = narrow(c, pc);
            if (full) {
                below = ranked_.countBelow(now.q, w);
                if (wide_ > 0 || !narrowNow) {
                    ranked_.walk(now.q, w, [&](int32_t k) {
                        const Change x = changeAt(static_cast<size_t>(k), slot, pc);
                        below += x.num * now.den < now.num * x.den;
                    });
                }
                if (ranked_.erase(static_cast<int32_t>(slot))) ranked_.locate(now.q, w);
                const size_t next = slot + 1 == static_cast<size_t>(n_) ? 0 : slot + 1;
                wide_ -= narrow(befores_[next], befores_[slot]) ? 0 : 1;
            }
            ranked_.insert(now.q, static_cast<int32_t>(slot), w);
            ++seq_;
            befores_[slot] = pc;
            wide_ += narrowNow ? 0 : 1;
            // The leaf of the change that leaves at the next bar.
            if (seq_ >= n_) ranked_.prefetchSlot(slot_);
        }
        if (!(a && b && full)) return out.set(0, kNaN);
        // 100/3 (g1 / t1 + g2 / t2 + below / n): two quotients, no division
        // by 3 or by n (constants).
        if (!seeded) {
            const DD t1 = g1 + l1, t2 = g2 + l2;
            r1 = t1.hi == 0.0 ? DD(0.0) : ddQuot(g1, t1);
            r2 = t2.hi == 0.0 ? DD(0.0) : ddQuot(g2, t2);
        }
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
    // The change of a slot of the window, for the tree, while the oldest
    // stands at oldest and the newest closed at last: each change's close
    // is the close before the next one, the newest's the last.
    Change changeAt(size_t slot, size_t oldest, int64_t last) const {
        const size_t next = slot + 1 == static_cast<size_t>(n_) ? 0 : slot + 1;
        const int64_t before = befores_[slot], close = next == oldest ? last : befores_[next];
        Change x{static_cast<i128>(close) - before, before == 0 ? 1 : static_cast<i128>(before)};
        if (x.den < 0) x = Change{-x.num, -x.den};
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
    // a power of two, a = A u and the midpoint (2 A + 1) u / 2. Next to 0
    // (a zero change whose den passes 2^53 starts from 0 and its neighbours,
    // u = 2^-1074) k reaches -1075: a scaled side that would pass the other's
    // bound decides by its sign alone, so that no shift leaves 128 bits.
    static int fromMidpoint(i128 num, i128 den, double a, double b) {
        const double u = b - a;
        int e = 0;
        std::frexp(u, &e);  // u = 2^(e - 1)
        const i128 m = 2 * static_cast<i128>(static_cast<int64_t>(a / u)) + 1;
        const int k = e - 2;  // the midpoint is m 2^k
        const i128 md = m * den;  // |m| <= 2^54 + 1, den <= 2^63: |md| < 2^118
        const auto sign = [](i128 v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
        if (k < 0) {
            // num 2^-k against md: a nonzero num with |num| 2^-k >= 2^118
            // outweighs md.
            if (num == 0) return -sign(md);
            const i128 bound = -k >= 118 ? 0 : static_cast<i128>(1) << (118 + k);
            if (-k >= 118 || num >= bound || num <= -bound) return sign(num);
            const i128 l = num * (static_cast<i128>(1) << -k);
            return l < md ? -1 : l > md ? 1 : 0;
        }
        // num against md 2^k: a nonzero md with |md| 2^k >= 2^64 outweighs
        // |num| < 2^64.
        if (md == 0) return sign(num);
        const i128 bound = k >= 64 ? 0 : static_cast<i128>(1) << (64 - k);
        if (k >= 64 || md >= bound || md <= -bound) return -sign(md);
        const i128 r = md * (static_cast<i128>(1) << k);
        return num < r ? -1 : num > r ? 1 : 0;
    }
    // Whether another change with the same nearest double as this one has
    // the same fraction too, where that one is narrow as well: two different
    // fractions a/b and c/d lie at least 1/(b d) apart, more than the 2^-52 |q|
    // their common double spans where |a| d < 2^52 (and 0 is only ever 0).
    static bool narrow(const Change& x) {
        return x.num == 0 || (x.num < (1 << 21) && -x.num < (1 << 21) && x.den < (int64_t{1} << 31));
    }
    // narrow(changeOf(c, pc)) from the closes: the change's numerator is
    // c - pc, its denominator |pc| (1 for 0).
    static bool narrow(int64_t c, int64_t pc) {
        int64_t d;
        if (__builtin_sub_overflow(c, pc, &d)) return false;
        return d == 0 || (d < (1 << 21) && d > -(1 << 21) && pc < (int64_t{1} << 31) && pc > -(int64_t{1} << 31));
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
    GainLoss::Lanes lanes_;
    int n_;
    DD invN_, hundredThirds_;  // 1 / n, 100 / 3
    std::vector<double> quotients_;  // the changes' q by slot
    std::vector<Change> changes_;    // the changes by slot, for the pass
    // The close before each change by slot, for the tree (a sixth of a
    // Change's bytes, so that a long window leaves more of the cache to the
    // leaves).
    std::vector<int64_t> befores_;
    RankTree ranked_;
    int wide_ = 0;  // the changes of the window that are not narrow, for the blocks
    int64_t seq_ = 0;  // changes pushed
    int slot_ = 0;     // seq_ modulo n, where the next change goes
    PreviousClose previous_;
    int64_t streakLen_ = 0;
};

}  // namespace bq::ta
