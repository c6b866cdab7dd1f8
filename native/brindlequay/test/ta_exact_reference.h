// A slow reference for exact sums of double-double terms (ta/exact_sum.h):
// sign and magnitude in 32-bit digits, the rounding bit by bit, and the
// nearest double to a sum over a whole number, for the tests of ExactSum and
// of the functions that hold one.
#pragma once

#include "ta/exact.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tatest {

using bq::ta::DD;

// A sum times 2^128 as a sign and a magnitude of 16 32-bit digits (512 bits),
// lowest first.
struct Reference {
    bool negative = false;
    std::vector<uint32_t> mag = std::vector<uint32_t>(16, 0);

    bool zero() const {
        return std::all_of(mag.begin(), mag.end(), [](uint32_t d) { return d == 0; });
    }
    static int compare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
        for (size_t k = a.size(); k-- > 0;)
            if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
        return 0;
    }
    // Adds (neg ? -1 : 1) m for a magnitude m.
    void add(bool neg, const std::vector<uint32_t>& m) {
        if (neg == negative) {
            uint64_t c = 0;
            for (size_t k = 0; k < mag.size(); ++k) {
                c += static_cast<uint64_t>(mag[k]) + m[k];
                mag[k] = static_cast<uint32_t>(c);
                c >>= 32;
            }
            return;
        }
        const bool larger = compare(m, mag) > 0;
        const std::vector<uint32_t>& big = larger ? m : mag;
        const std::vector<uint32_t>& small = larger ? mag : m;
        std::vector<uint32_t> d(mag.size());
        int64_t borrow = 0;
        for (size_t k = 0; k < mag.size(); ++k) {
            int64_t x = static_cast<int64_t>(big[k]) - small[k] - borrow;
            borrow = x < 0;
            if (x < 0) x += int64_t{1} << 32;
            d[k] = static_cast<uint32_t>(x);
        }
        mag = d;
        if (larger) negative = neg;
        if (zero()) negative = false;
    }
    // x 2^128 for a finite double: exact where x's last bit is 2^-128 or
    // more, else rounded to a whole number half away from zero.
    void addDouble(double x) {
        if (x == 0.0) return;
        int e;
        const double f = std::frexp(std::fabs(x), &e);  // |x| = f 2^e, f in [1/2, 1)
        auto m = static_cast<unsigned __int128>(std::ldexp(f, 53));
        int shift = e - 53 + 128;  // |x| 2^128 = m 2^shift
        if (shift < 0) {
            const int s = -shift;
            if (s > 100) return;
            const unsigned __int128 q = m >> s, rem = m - (q << s);
            m = q + (2 * rem >= (static_cast<unsigned __int128>(1) << s) ? 1 : 0);
            shift = 0;
        }
        std::vector<uint32_t> v(mag.size(), 0);
        for (int bit = 0; bit < 128; ++bit)
            if ((m >> bit) & 1) {
                const int at = bit + shift;
                v[static_cast<size_t>(at / 32)] |= uint32_t{1} << (at % 32);
            }
        add(x < 0, v);
    }
    void addTerm(DD t) {
        addDouble(t.hi);
        addDouble(t.lo);
    }
    bool bit(int k) const { return (mag[static_cast<size_t>(k / 32)] >> (k % 32)) & 1; }
    // The nearest double: the leading bit, 53 bits from it, the round bit
    // after them and the sticky bit of all below; a tie to the even one.
    double value() const { return scaledValue(false, 0); }
    // The nearest double to (the magnitude, plus a part below its last bit
    // where sticky) times 2^-(128 + extra).
    double scaledValue(bool below, int extra) const {
        int lead = static_cast<int>(mag.size()) * 32 - 1;
        while (lead >= 0 && !bit(lead)) --lead;
        if (lead < 0) return 0.0;
        uint64_t m = 0;
        for (int k = lead; k > lead - 53; --k) m = (m << 1) | (k >= 0 && bit(k) ? 1 : 0);
        const bool round = lead - 53 >= 0 && bit(lead - 53);
        bool sticky = below;
        for (int k = lead - 54; k >= 0; --k) sticky |= bit(k);
        int exp = lead - 52 - 128 - extra;
        if (round && (sticky || (m & 1))) {
            ++m;
            if (m == uint64_t{1} << 53) {
                m >>= 1;
                ++exp;
            }
        }
        const double d = std::ldexp(static_cast<double>(m), exp);
        return negative ? -d : d;
    }
    // The nearest double to the sum over d (1 <= d < 2^53): the magnitude
    // times 2^160 divided digit by digit (a nonzero sum's quotient then has
    // more than 100 bits), the remainder's being nonzero the sticky bit.
    double quotient(uint64_t d) const {
        Reference q;
        q.negative = negative;
        q.mag.assign(mag.size() + 5, 0);
        std::copy(mag.begin(), mag.end(), q.mag.begin() + 5);
        unsigned __int128 rem = 0;
        for (size_t k = q.mag.size(); k-- > 0;) {
            const unsigned __int128 cur = (rem << 32) | q.mag[k];
            q.mag[k] = static_cast<uint32_t>(cur / d);
            rem = cur % d;
        }
        return q.scaledValue(rem != 0, 160);
    }
    // The nearest double to the sum over any whole d, 0 < |d| < 2^96: the
    // magnitude times 2^192 divided digit by digit (the remainder below d,
    // so each step's dividend below 2^128; a nonzero sum's quotient then has
    // more than 96 bits), the sign the product of the signs.
    double quotientBy(__int128 d) const {
        const bool flip = d < 0;
        const auto m = static_cast<unsigned __int128>(flip ? -d : d);
        Reference q;
        q.negative = negative != flip && !zero();
        q.mag.assign(mag.size() + 6, 0);
        std::copy(mag.begin(), mag.end(), q.mag.begin() + 6);
        unsigned __int128 rem = 0;
        for (size_t k = q.mag.size(); k-- > 0;) {
            const unsigned __int128 cur = (rem << 32) | q.mag[k];
            q.mag[k] = static_cast<uint32_t>(cur / m);
            rem = cur % m;
        }
        return q.scaledValue(rem != 0, 192);
    }
    // Adds the term t k times over (the sum of a weighted window): t's
    // multiples by the powers of two in k, doubled by additions.
    void addTimes(DD t, uint64_t k) {
        Reference one;
        one.addTerm(t);
        for (uint64_t bit = 0; (k >> bit) != 0; ++bit, one.add(one.negative, one.mag))
            if ((k >> bit) & 1) add(one.negative, one.mag);
    }
    // The two's complement in five 64-bit limbs.
    std::vector<uint64_t> limbs() const {
        std::vector<uint64_t> l(5);
        for (int k = 0; k < 5; ++k)
            l[static_cast<size_t>(k)] = static_cast<uint64_t>(mag[static_cast<size_t>(2 * k)]) |
                                        static_cast<uint64_t>(mag[static_cast<size_t>(2 * k + 1)]) << 32;
        if (negative) {
            unsigned __int128 c = 1;
            for (auto& x : l) {
                c += static_cast<uint64_t>(~x);
                x = static_cast<uint64_t>(c);
                c >>= 64;
            }
        }
        return l;
    }
};

}  // namespace tatest
