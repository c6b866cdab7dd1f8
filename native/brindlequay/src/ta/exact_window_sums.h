// Exact window sums of double-double terms from their ExactSum numbers
// (exact_sum.h), a block of terms at a time.
#pragma once

#include "ta/exact_sum.h"
#include "ta/lanes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace bq::ta {

// The exact sums of windows of n terms, a block at a time, from the terms'
// 192-bit numbers (ExactSum's, exactly the integers its add() adds, modulo
// 2^192): the numbers of the last n terms and a block kept in a ring (its
// size a multiple of the block's length, so that a block's terms, from a
// term that is a multiple of it, are one stretch of it), and the window's
// sum moved by each term
// less the one n before (zero before the first: the ring starts zeroed and
// is written in order, a term's slot n back not yet written while it is
// before the first, since the ring is longer than n and a block), one
// add-with-carry chain modulo 2^192, which is the sum itself where the
// callers bound every window's sum within 2^63 (limbs 3 and 4 its sign).
// The same integers as an ExactSum that adds each term and the negation of
// each leaving one.
class ExactWindowSums {
public:
    // Windows of n terms, blocks of block terms (the last one perhaps
    // shorter), each from a multiple of block.
    ExactWindowSums(int64_t n, int block) : n_(n), ring_((n + 2 * block) / block * block) {
        q_.assign(static_cast<size_t>(3 * ring_), 0);
    }
    // Limb k's column of the ring for the block of terms from at (a multiple
    // of a block): the caller writes the block's terms' numbers there.
    uint64_t* column(int k, int64_t at) { return q_.data() + k * ring_ + at % ring_; }
    // The windows' sums of the block of terms [at, at + count) (at most a
    // block, their numbers in the ring's columns) to sums[0], [1] and [2]
    // (limbs 0, 1 and 2; those of windows not yet full of no use). Out of
    // line, one array for the sums' columns: the loop keeps its chain and
    // indices in registers.
    template <int N> __attribute__((noinline)) void block(int64_t at, int count, uint64_t (*sums)[N]) {
        const uint64_t *q0 = q_.data(), *q1 = q0 + ring_, *q2 = q1 + ring_;
        const uint64_t here = static_cast<uint64_t>(at % ring_);
        const uint64_t back = static_cast<uint64_t>(((at - n_) % ring_ + ring_) % ring_);
        uint64_t a0 = a_[0], a1 = a_[1], a2 = a_[2];
        // Terms [j0, j1) of the block, the leaving ones from slot leaving +
        // j0 on (no wrap within).
        const auto run = [&](uint64_t leaving, uint64_t j0, uint64_t j1) __attribute__((always_inline)) {
            for (uint64_t j = j0; j < j1; ++j) {
                // The entering term less the leaving one, off the sum's chain.
                const uint64_t e = here + j, f = leaving + j;
                uint64_t d0 = q0[e], d1 = q1[e], d2 = q2[e];
                exactsum::sub3(d0, d1, d2, q0[f], q1[f], q2[f]);
                exactsum::add3(a0, a1, a2, d0, d1, d2);
                sums[0][j] = a0;
                sums[1][j] = a1;
                sums[2][j] = a2;
            }
        };
        // The leaving slots wrap at most once (the ring is longer than a
        // block), where back + j reaches the ring's end.
        const uint64_t m = static_cast<uint64_t>(count), split = std::min<uint64_t>(m, static_cast<uint64_t>(ring_) - back);
        run(back, 0, split);
        run(back - static_cast<uint64_t>(ring_), split, m);
        a_[0] = a0;
        a_[1] = a1;
        a_[2] = a2;
    }
    // The 192-bit numbers of a block's terms (hi, lo): in lanes where every
    // term is of ExactSum's fast path, else each by ExactSum::partsOf;
    // false where a term's high part is 2^52 or more (a caller's bound on
    // its windows' sums).
    static bool parts(const double* hi, const double* lo, int count, uint64_t* s0, uint64_t* s1, uint64_t* s2) {
        return lanes::runExactSumParts(hi, lo, count, s0, s1, s2) || scalarParts(hi, lo, count, s0, s1, s2);
    }
    // The same numbers each by ExactSum::partsOf (for a caller with lanes
    // of its own, or none).
    static bool scalarParts(const double* hi, const double* lo, int count, uint64_t* s0, uint64_t* s1, uint64_t* s2) {
        for (int j = 0; j < count; ++j) {
            if (!(std::fabs(hi[j]) < 0x1p52)) return false;
            ExactSum::partsOf(DD(hi[j], lo[j]), s0[j], s1[j], s2[j]);
        }
        return true;
    }
    // A window's sum of the block (from block()'s sums) as an ExactSum.
    static ExactSum sumOf(uint64_t s0, uint64_t s1, uint64_t s2) {
        ExactSum s;
        s.limb[0] = s0;
        s.limb[1] = s1;
        s.limb[2] = s2;
        s.widen();
        return s;
    }
private:
    int64_t n_, ring_;
    std::vector<uint64_t> q_;
    uint64_t a_[3] = {};
};

}  // namespace bq::ta
