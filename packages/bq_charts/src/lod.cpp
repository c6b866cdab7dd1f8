#include <bq_charts/lod.h>

#include <bq_simd/vec.h>

#include <limits>

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
std::int64_t ceil32(std::int64_t n) { return (n + 31) / 32; }

// Maximum and minimum of acc and p[0..n-1] where an element replaces the
// running value only when it is greater (less), so NaN never enters. The
// packets' max and min keep their second operand when the first is NaN,
// which is that rule, four registers at a time (eight doubles with the
// baseline's two lanes).
template <bool kMax>
double scanExtreme(const double* p, std::int64_t n, double acc) {
    namespace simd = bq::simd;
    constexpr int W = simd::kWidth;
    std::int64_t i = 0;
    if (n >= 4 * W) {
        const auto pick = [](simd::Vd x, simd::Vd y) { return kMax ? simd::max(x, y) : simd::min(x, y); };
        simd::Vd a0 = simd::set1(acc), a1 = a0, a2 = a0, a3 = a0;
        for (; i + 4 * W <= n; i += 4 * W) {
            a0 = pick(simd::load(p + i), a0);
            a1 = pick(simd::load(p + i + W), a1);
            a2 = pick(simd::load(p + i + 2 * W), a2);
            a3 = pick(simd::load(p + i + 3 * W), a3);
        }
        double lanes[W];
        simd::store(lanes, pick(pick(a0, a1), pick(a2, a3)));
        acc = lanes[0];
        for (int l = 1; l < W; ++l) acc = kMax ? std::max(acc, lanes[l]) : std::min(acc, lanes[l]);
    }
    for (; i < n; ++i)
        if (kMax ? p[i] > acc : p[i] < acc) acc = p[i];
    return acc;
}

double scanMax(const double* p, std::int64_t n, double acc) { return scanExtreme<true>(p, n, acc); }
double scanMin(const double* p, std::int64_t n, double acc) { return scanExtreme<false>(p, n, acc); }
}  // namespace

namespace bq_charts::detail {
// The one level walk of both pyramids. Above a source of `length` elements
// every level of more than 32 cells gets a level of ceil(count / 32) cells
// over it; the walk visits the cell above source element i on each level. A
// level that does not exist yet is created and filled whole; an existing one
// is lengthened when the source grew and has that one cell refilled. rebuild()
// is this walk over no levels.
template <class Pyramid>
void walkLevels(Pyramid& p, std::int64_t length, std::int64_t i) {
    std::int64_t count = length;
    std::size_t level = 0;
    std::int64_t idx = i;
    while (count > 32) {
        idx /= 32;
        count = ceil32(count);
        if (level == p.levelCount()) {
            p.addLevel(count);
            for (std::int64_t j = 0; j < count; ++j) p.fill(level, j);
        } else {
            p.lengthen(level, count);
            p.fill(level, idx);
        }
        ++level;
    }
}
}  // namespace bq_charts::detail

using bq_charts::detail::walkLevels;

void MinMaxPyramid::addLevel(std::int64_t count) {
    F64Buf mn, mx;
    const std::int64_t cap = count + count / 2 + 16;
    mn.ensure(cap);
    mx.ensure(cap);
    mn.length = count;
    mx.length = count;
    mins_.push_back(std::move(mn));
    maxs_.push_back(std::move(mx));
}

void MinMaxPyramid::lengthen(std::size_t level, std::int64_t count) {
    if (mins_[level].length >= count) return;
    mins_[level].ensure(count);
    maxs_[level].ensure(count);
    mins_[level].length = count;
    maxs_[level].length = count;
}

void MinMaxPyramid::fill(std::size_t level, std::int64_t j) {
    const std::int64_t a = 32 * j;
    const F64Buf& bm = level == 0 ? *source_ : mins_[level - 1];
    const F64Buf& bx = level == 0 ? *source_ : maxs_[level - 1];
    const std::int64_t n = std::min(a + 32, bm.length) - a;
    mins_[level][j] = scanMin(bm.data() + a, n, kInf);
    maxs_[level][j] = scanMax(bx.data() + a, n, -kInf);
}

void MinMaxPyramid::rebuild() {
    mins_.clear();
    maxs_.clear();
    walkLevels(*this, source_->length, 0);
    slotK_ = 0;
    slotMin_.clear();
    slotMax_.clear();
}

void MinMaxPyramid::touch(std::int64_t i) {
    walkLevels(*this, source_->length, i);
    if (slotK_ == 0 || i < 0) return;
    // a changed slot is read from the levels until keepSlots() fills it again
    const std::int64_t j = i / slotK_;
    if (j == slotHi_ + 1) {
        ++slotHi_;
        slotMin_.push_back(0);
        slotMax_.push_back(0);
    }
    if (slotLo_ <= j && j <= slotHi_) {
        staleLo_ = std::min(staleLo_, j);
        staleHi_ = std::max(staleHi_, j);
    }
}

void MinMaxPyramid::fillSlot(std::int64_t j) {
    const std::int64_t a = j * slotK_;
    const auto [mn, mx] = scanRange(a, std::min(a + slotK_ - 1, source_->length - 1));
    slotMin_[static_cast<std::size_t>(j - slotLo_)] = mn;
    slotMax_[static_cast<std::size_t>(j - slotLo_)] = mx;
}

void MinMaxPyramid::keepSlots(std::int64_t k, std::int64_t from, std::int64_t to) {
    const std::int64_t n = source_->length;
    if (k < kSlotsFrom || n == 0) {
        if (k != slotK_) {
            slotK_ = 0;
            slotMin_.clear();
            slotMax_.clear();
        }
        return;
    }
    const std::int64_t lo = std::clamp<std::int64_t>(from, 0, n - 1) / k, hi = std::clamp<std::int64_t>(to, 0, n - 1) / k;
    if (k == slotK_) {
        for (std::int64_t j = staleLo_; j <= staleHi_; ++j) fillSlot(j);
        staleLo_ = std::numeric_limits<std::int64_t>::max();
        staleHi_ = -1;
    }
    if (k == slotK_ && slotLo_ <= lo && hi <= slotHi_) return;
    if (k != slotK_ || hi < slotLo_ - 1 || lo > slotHi_ + 1) {
        // none of the kept ones serve
        slotK_ = k;
        staleLo_ = std::numeric_limits<std::int64_t>::max();
        staleHi_ = -1;
        slotLo_ = lo;
        slotHi_ = hi;
        slotMin_.assign(static_cast<std::size_t>(hi - lo + 1), 0);
        slotMax_.assign(static_cast<std::size_t>(hi - lo + 1), 0);
        for (std::int64_t j = lo; j <= hi; ++j) fillSlot(j);
        return;
    }
    // the view moved on: the slots it newly covers are added
    if (lo < slotLo_) {
        const auto more = static_cast<std::size_t>(slotLo_ - lo);
        slotMin_.insert(slotMin_.begin(), more, 0);
        slotMax_.insert(slotMax_.begin(), more, 0);
        const std::int64_t was = slotLo_;
        slotLo_ = lo;
        for (std::int64_t j = lo; j < was; ++j) fillSlot(j);
    }
    if (hi > slotHi_) {
        const std::int64_t was = slotHi_;
        slotHi_ = hi;
        slotMin_.resize(static_cast<std::size_t>(hi - slotLo_ + 1));
        slotMax_.resize(static_cast<std::size_t>(hi - slotLo_ + 1));
        for (std::int64_t j = was + 1; j <= hi; ++j) fillSlot(j);
    }
}

// Walks a..b (clamped) up the levels: on each level the head and tail outside
// the whole aligned blocks of 32 are scanned there, the blocks themselves one
// level up. scan(level, from, to) reads level `level`, -1 being the source.
template <class Scan>
void MinMaxPyramid::query(std::int64_t a, std::int64_t b, Scan&& scan) const {
    a = std::max<std::int64_t>(a, 0);
    b = std::min<std::int64_t>(b, source_->length - 1);
    if (b < a) return;
    int level = -1;
    while (level + 1 < static_cast<int>(mins_.size())) {
        const std::int64_t start = (a + 31) / 32 * 32;
        const std::int64_t lastFull = (b + 1) / 32 * 32 - 1;
        if (start > lastFull || lastFull - start + 1 < 32) break;
        if (start > a) scan(level, a, start - 1);
        if (b > lastFull) scan(level, lastFull + 1, b);
        a = start / 32;
        b = lastFull / 32;
        ++level;
    }
    scan(level, a, b);
}

std::pair<double, double> MinMaxPyramid::range(std::int64_t a, std::int64_t b) const {
    double mn, mx;
    if (keptSlot(a, b, mn, mx)) return {mn, mx};
    return scanRange(a, b);
}

std::pair<double, double> MinMaxPyramid::scanRange(std::int64_t a, std::int64_t b) const {
    double mn = kInf, mx = -kInf;
    query(a, b, [&](int level, std::int64_t from, std::int64_t to) {
        const double* lo = level < 0 ? source_->data() : mins_[static_cast<std::size_t>(level)].data();
        const double* hi = level < 0 ? source_->data() : maxs_[static_cast<std::size_t>(level)].data();
        mn = scanMin(lo + from, to - from + 1, mn);
        mx = scanMax(hi + from, to - from + 1, mx);
    });
    return {mn, mx};
}

double MinMaxPyramid::maxOf(std::int64_t a, std::int64_t b) const {
    double mn, mx;
    if (keptSlot(a, b, mn, mx)) return mx;
    mx = -kInf;
    query(a, b, [&](int level, std::int64_t from, std::int64_t to) {
        const double* hi = level < 0 ? source_->data() : maxs_[static_cast<std::size_t>(level)].data();
        mx = scanMax(hi + from, to - from + 1, mx);
    });
    return mx;
}

double MinMaxPyramid::minOf(std::int64_t a, std::int64_t b) const {
    double mn, mx;
    if (keptSlot(a, b, mn, mx)) return mn;
    mn = kInf;
    query(a, b, [&](int level, std::int64_t from, std::int64_t to) {
        const double* lo = level < 0 ? source_->data() : mins_[static_cast<std::size_t>(level)].data();
        mn = scanMin(lo + from, to - from + 1, mn);
    });
    return mn;
}

void MaxU8Pyramid::addLevel(std::int64_t count) {
    U8Buf l;
    l.ensure(count + count / 2 + 16);
    l.length = count;
    levels_.push_back(std::move(l));
}

void MaxU8Pyramid::lengthen(std::size_t level, std::int64_t count) {
    if (levels_[level].length >= count) return;
    levels_[level].ensure(count);
    levels_[level].length = count;
}

void MaxU8Pyramid::fill(std::size_t level, std::int64_t j) {
    int m = 0;
    const std::int64_t a = 32 * j;
    const U8Buf& below = level == 0 ? *source_ : levels_[level - 1];
    const std::int64_t b = std::min(a + 32, below.length);
    for (std::int64_t i = a; i < b; ++i) m = std::max(m, below[i] & 0x7F);
    levels_[level][j] = static_cast<std::uint8_t>(m);
}

void MaxU8Pyramid::rebuild() {
    levels_.clear();
    walkLevels(*this, source_->length, 0);
}

void MaxU8Pyramid::touch(std::int64_t i) { walkLevels(*this, source_->length, i); }
