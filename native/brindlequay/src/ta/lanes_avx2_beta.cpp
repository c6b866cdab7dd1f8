// BETA's lanes on the avx2 path (four lanes); compiled for AVX2 with FMA, as
// every lanes_avx2 source.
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

}  // namespace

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
