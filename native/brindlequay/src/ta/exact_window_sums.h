// Exact window sums of double-double terms by prefix sums of their
// ExactSum numbers (exact_sum.h), a block of terms at a time.
#pragma once

#include "ta/exact_sum.h"
#include "ta/lanes.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace bq::ta {

// The exact sums of windows of n terms, a block at a time, from the terms'
// 192-bit numbers (ExactSum's, exactly the integers its add() adds, modulo
// 2^192): the prefix sums Q_j of the terms before term j (kept for the last
// n + a block, in a ring) in one add-with-carry chain, each window's sum
// Q_(t+1) - Q_(t+1-n) as their difference modulo 2^192, which is the sum
// itself where the callers bound every window's sum within 2^63 (limbs 3
// and 4 its sign). The same integers as an ExactSum that adds each term and
// the negation of each leaving one.
class ExactWindowSums {
public:
    // Windows of n terms, blocks of up to block terms.
    ExactWindowSums(int64_t n, int block) : n_(n) {
        while (ring_ < n + block + 1) ring_ *= 2;
        q_.assign(static_cast<size_t>(3 * ring_), 0);
    }
    // The terms' parts of the block of terms [at, at + count) (at most a
    // block) in s0, s1 and s2, replaced by their windows' sums from slot
    // from on (from: where the first full window is, or later).
    void block(int64_t at, int count, int from, uint64_t* s0, uint64_t* s1, uint64_t* s2) {
        const uint64_t mask = static_cast<uint64_t>(ring_ - 1);
        uint64_t *q0 = q_.data(), *q1 = q0 + ring_, *q2 = q1 + ring_;
        uint64_t a0 = a_[0], a1 = a_[1], a2 = a_[2];
        for (int j = 0; j < count; ++j) {
            exactsum::add3(a0, a1, a2, s0[j], s1[j], s2[j]);
            const uint64_t e = static_cast<uint64_t>(at + j + 1) & mask;
            q0[e] = a0;
            q1[e] = a1;
            q2[e] = a2;
        }
        a_[0] = a0;
        a_[1] = a1;
        a_[2] = a2;
        for (int j = from; j < count; ++j) {
            const uint64_t e = static_cast<uint64_t>(at + j + 1) & mask, f = static_cast<uint64_t>(at + j + 1 - n_) & mask;
            uint64_t d0 = q0[e], d1 = q1[e], d2 = q2[e];
            exactsum::sub3(d0, d1, d2, q0[f], q1[f], q2[f]);
            s0[j] = d0;
            s1[j] = d1;
            s2[j] = d2;
        }
    }
    // The 192-bit numbers of a block's terms (hi, lo): in lanes where every
    // term is of ExactSum's fast path, else each by fastParts or add();
    // false where a term's high part is 2^52 or more (a caller's bound on
    // its windows' sums).
    static bool parts(const double* hi, const double* lo, int count, uint64_t* s0, uint64_t* s1, uint64_t* s2) {
        return lanes::runExactSumParts(hi, lo, count, s0, s1, s2) || scalarParts(hi, lo, count, s0, s1, s2);
    }
    // The same numbers each by fastParts or add() (for a caller with lanes
    // of its own, or none).
    static bool scalarParts(const double* hi, const double* lo, int count, uint64_t* s0, uint64_t* s1, uint64_t* s2) {
        for (int j = 0; j < count; ++j)
            if (!ExactSum::fastParts(DD(hi[j], lo[j]), s0[j], s1[j], s2[j])) {
                if (!(std::fabs(hi[j]) < 0x1p52)) return false;
                ExactSum part;
                part.add(DD(hi[j], lo[j]));
                s0[j] = part.limb[0];
                s1[j] = part.limb[1];
                s2[j] = part.limb[2];
            }
        return true;
    }
    // A window's sum of the block (from block()'s parts) as an ExactSum.
    static ExactSum sumOf(uint64_t s0, uint64_t s1, uint64_t s2) {
        ExactSum s;
        s.limb[0] = s0;
        s.limb[1] = s1;
        s.limb[2] = s2;
        s.widen();
        return s;
    }
private:
    int64_t n_, ring_ = 1;
    std::vector<uint64_t> q_;
    uint64_t a_[3] = {};
};

}  // namespace bq::ta
