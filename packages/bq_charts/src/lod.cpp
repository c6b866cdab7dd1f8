#include <bq_charts/lod.h>

#include <limits>

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
std::int64_t ceil32(std::int64_t n) { return (n + 31) / 32; }
}  // namespace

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

void MinMaxPyramid::fill(std::size_t level, std::int64_t j) {
    double lo = kInf, hi = -kInf;
    const std::int64_t a = 32 * j;
    if (level == 0) {
        const F64Buf& s = *source_;
        const std::int64_t b = std::min(a + 32, s.length);
        for (std::int64_t i = a; i < b; ++i) {
            const double v = s[i];
            if (v < lo) lo = v;
            if (v > hi) hi = v;
        }
    } else {
        const F64Buf& bm = mins_[level - 1];
        const F64Buf& bx = maxs_[level - 1];
        const std::int64_t b = std::min(a + 32, bm.length);
        for (std::int64_t i = a; i < b; ++i) {
            if (bm[i] < lo) lo = bm[i];
            if (bx[i] > hi) hi = bx[i];
        }
    }
    mins_[level][j] = lo;
    maxs_[level][j] = hi;
}

void MinMaxPyramid::rebuild() {
    mins_.clear();
    maxs_.clear();
    std::int64_t count = source_->length;
    std::size_t level = 0;
    while (count > 32) {
        count = ceil32(count);
        addLevel(count);
        for (std::int64_t j = 0; j < count; ++j) fill(level, j);
        ++level;
    }
}

void MinMaxPyramid::touch(std::int64_t i) {
    std::int64_t count = source_->length;
    std::size_t level = 0;
    std::int64_t idx = i;
    while (count > 32) {
        idx /= 32;
        count = ceil32(count);
        if (level == mins_.size()) {
            addLevel(count);
            for (std::int64_t j = 0; j < count; ++j) fill(level, j);
        } else {
            if (mins_[level].length < count) {
                mins_[level].ensure(count);
                maxs_[level].ensure(count);
                mins_[level].length = count;
                maxs_[level].length = count;
            }
            fill(level, idx);
        }
        ++level;
    }
}

std::pair<double, double> MinMaxPyramid::range(std::int64_t a, std::int64_t b) const {
    a = std::max<std::int64_t>(a, 0);
    b = std::min<std::int64_t>(b, source_->length - 1);
    double mn = kInf, mx = -kInf;
    if (b < a) return {mn, mx};
    // level -1 is the source itself
    auto scan = [&](int level, std::int64_t from, std::int64_t to) {
        if (level < 0) {
            const F64Buf& s = *source_;
            for (std::int64_t i = from; i <= to; ++i) {
                if (s[i] < mn) mn = s[i];
                if (s[i] > mx) mx = s[i];
            }
        } else {
            const F64Buf& lm = mins_[static_cast<std::size_t>(level)];
            const F64Buf& lx = maxs_[static_cast<std::size_t>(level)];
            for (std::int64_t i = from; i <= to; ++i) {
                if (lm[i] < mn) mn = lm[i];
                if (lx[i] > mx) mx = lx[i];
            }
        }
    };
    int level = -1;
    while (level + 1 < static_cast<int>(mins_.size())) {
        const std::int64_t start = (a + 31) / 32 * 32;
        const std::int64_t lastFull = (b + 1) / 32 * 32 - 1;
        if (start > lastFull || lastFull - start + 1 < 32) break;
        scan(level, a, start - 1);
        scan(level, lastFull + 1, b);
        a = start / 32;
        b = lastFull / 32;
        ++level;
    }
    scan(level, a, b);
    return {mn, mx};
}

void MaxU8Pyramid::addLevel(std::int64_t count) {
    U8Buf l;
    l.ensure(count + count / 2 + 16);
    l.length = count;
    levels_.push_back(std::move(l));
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
    std::int64_t count = source_->length;
    std::size_t level = 0;
    while (count > 32) {
        count = ceil32(count);
        addLevel(count);
        for (std::int64_t j = 0; j < count; ++j) fill(level, j);
        ++level;
    }
}

void MaxU8Pyramid::touch(std::int64_t i) {
    std::int64_t count = source_->length;
    std::size_t level = 0;
    std::int64_t idx = i;
    while (count > 32) {
        idx /= 32;
        count = ceil32(count);
        if (level == levels_.size()) {
            addLevel(count);
            for (std::int64_t j = 0; j < count; ++j) fill(level, j);
        } else {
            if (levels_[level].length < count) {
                levels_[level].ensure(count);
                levels_[level].length = count;
            }
            fill(level, idx);
        }
        ++level;
    }
}
