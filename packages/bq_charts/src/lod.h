#pragma once
// Level-of-detail pyramids with a fan-out of 32: minimum and maximum over a bar
// range, and the bars whose boundary weight reaches a threshold.
#include <bq_charts/buffers.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace bq_charts::detail {
// The one level walk of both pyramids (see lod.cpp).
template <class Pyramid>
void walkLevels(Pyramid& p, std::int64_t length, std::int64_t i);
}  // namespace bq_charts::detail

class MinMaxPyramid {
public:
    explicit MinMaxPyramid(const F64Buf& source) : source_(&source) {}
    void rebuild();
    void touch(std::int64_t i);
    std::pair<double, double> range(std::int64_t a, std::int64_t b) const;
    // One side of range(a, b) at half the reads: the maximum alone
    // (-infinity when empty) or the minimum alone (+infinity when empty).
    double maxOf(std::int64_t a, std::int64_t b) const;
    double minOf(std::int64_t a, std::int64_t b) const;
    // Asks the processor to fetch the source elements that range(a, b) reads
    // directly (the partial blocks at both ends), so that a walk over many
    // neighbouring ranges does not wait for memory at each one; nothing for a
    // kept slot, which reads none.
    void prefetch(std::int64_t a, std::int64_t b) const {
        double mn, mx;
        if (a < 0 || b >= source_->length || b - a < 64 || keptSlot(a, b, mn, mx)) return;
        const double* s = source_->data();
        for (int o = 0; o < 32; o += 8) {
            bq_charts::prefetch(s + a + o);
            bq_charts::prefetch(s + b - o);
        }
    }
    std::size_t levels() const { return mins_.size(); }
    const F64Buf& mins(std::size_t level) const { return mins_[level]; }
    const F64Buf& maxs(std::size_t level) const { return maxs_[level]; }

    // Keeps the extremes of the slots of k elements (slot j: j*k .. j*k + k - 1,
    // the last one ending at the source's end) that cover from..to, so that
    // range(), maxOf() and minOf() of such a slot read two stored figures
    // instead of the levels (a view of a million bars asks for a thousand
    // slots of a thousand bars each, every frame it paints). The slots kept
    // follow touch() and grow with the source; another k, or rebuild(),
    // drops them. Slots shorter than kSlotsFrom are not kept. Not to be called
    // while another thread reads the pyramid.
    static constexpr std::int64_t kSlotsFrom = 32;
    void keepSlots(std::int64_t k, std::int64_t from, std::int64_t to);
    std::int64_t slotsKept() const { return slotK_ > 0 ? slotHi_ - slotLo_ + 1 : 0; }

private:
    // The kept slot a..b when there is one.
    bool keptSlot(std::int64_t a, std::int64_t b, double& mn, double& mx) const {
        if (slotK_ == 0 || a % slotK_ != 0) return false;
        const std::int64_t j = a / slotK_;
        if (j < slotLo_ || j > slotHi_ || (staleLo_ <= j && j <= staleHi_) ||
            b != std::min(a + slotK_ - 1, source_->length - 1))
            return false;
        mn = slotMin_[static_cast<std::size_t>(j - slotLo_)];
        mx = slotMax_[static_cast<std::size_t>(j - slotLo_)];
        return true;
    }
    std::pair<double, double> scanRange(std::int64_t a, std::int64_t b) const;
    void fillSlot(std::int64_t j);
    std::int64_t slotK_ = 0, slotLo_ = 0, slotHi_ = -1;
    // the kept slots touched since they were filled
    std::int64_t staleLo_ = std::numeric_limits<std::int64_t>::max(), staleHi_ = -1;
    std::vector<double> slotMin_, slotMax_;
    template <class P>
    friend void bq_charts::detail::walkLevels(P&, std::int64_t, std::int64_t);
    template <class Scan>
    void query(std::int64_t a, std::int64_t b, Scan&& scan) const;
    std::size_t levelCount() const { return mins_.size(); }
    void addLevel(std::int64_t count);
    void lengthen(std::size_t level, std::int64_t count);
    void fill(std::size_t level, std::int64_t j);
    const F64Buf* source_;
    std::vector<F64Buf> mins_, maxs_;
};

class MaxU8Pyramid {
public:
    explicit MaxU8Pyramid(const U8Buf& source) : source_(&source) {}
    void rebuild();
    void touch(std::int64_t i);
    // Calls f(i) for every i in from..to whose weight (byte & 0x7F) is at least
    // minWeight, in order; f returning false ends the walk.
    template <typename F>
    void each(std::int64_t from, std::int64_t to, int minWeight, F&& f) const {
        if (from < 0) from = 0;
        if (to > source_->length - 1) to = source_->length - 1;
        if (to < from) return;
        walk(static_cast<int>(levels_.size()), from, to, minWeight, f);
    }
    std::size_t levels() const { return levels_.size(); }
    const U8Buf& level(std::size_t l) const { return levels_[l]; }

private:
    template <typename F>
    bool walk(int level, std::int64_t lo, std::int64_t hi, int minWeight, F& f) const {
        if (level == 0) {
            const U8Buf& s = *source_;
            for (std::int64_t i = lo; i <= hi; ++i)
                if ((s[i] & 0x7F) >= minWeight && !f(i)) return false;
            return true;
        }
        const U8Buf& cells = levels_[static_cast<std::size_t>(level - 1)];
        const int sh = 5 * level;
        for (std::int64_t c = lo >> sh; c <= (hi >> sh) && c < cells.length; ++c) {
            if (cells[c] < minWeight) continue;
            const std::int64_t a = std::max(lo, c << sh);
            const std::int64_t b = std::min(hi, (c << sh) + (std::int64_t(1) << sh) - 1);
            if (!walk(level - 1, a, b, minWeight, f)) return false;
        }
        return true;
    }
    template <class P>
    friend void bq_charts::detail::walkLevels(P&, std::int64_t, std::int64_t);
    std::size_t levelCount() const { return levels_.size(); }
    void addLevel(std::int64_t count);
    void lengthen(std::size_t level, std::int64_t count);
    void fill(std::size_t level, std::int64_t j);
    const U8Buf* source_;
    std::vector<U8Buf> levels_;
};
