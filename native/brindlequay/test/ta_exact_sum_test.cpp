// The exact running sum (ta/exact_sum.h) against a slow reference of its own
// (sign and magnitude in 32-bit digits, the rounding bit by bit), and AD's and
// PVT's lines, which it holds, against the reference on series whose
// double-double running sum drifts.
#include "ta/exact.h"
#include "ta/exact_sum.h"
#include "ta_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace bq::ta;
using namespace tatest;

namespace {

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
    double value() const {
        int lead = static_cast<int>(mag.size()) * 32 - 1;
        while (lead >= 0 && !bit(lead)) --lead;
        if (lead < 0) return 0.0;
        uint64_t m = 0;
        for (int k = lead; k > lead - 53; --k) m = (m << 1) | (k >= 0 && bit(k) ? 1 : 0);
        const bool round = lead - 53 >= 0 && bit(lead - 53);
        bool sticky = false;
        for (int k = lead - 54; k >= 0; --k) sticky |= bit(k);
        int exp = lead - 52 - 128;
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

std::vector<uint64_t> limbsOf(const ExactSum& s) { return {s.limb, s.limb + ExactSum::kLimbs}; }

// Both of ExactSum's paths and the reference after every term: the limbs and
// the value bit for bit.
void expectAsReference(const std::vector<DD>& terms, const std::string& what) {
    ExactSum fast, general;
    Reference ref;
    for (size_t i = 0; i < terms.size(); ++i) {
        fast.add(terms[i]);
        general.addPart(terms[i].hi);
        general.addPart(terms[i].lo);
        ref.addTerm(terms[i]);
        ASSERT_EQ(limbsOf(fast), ref.limbs()) << what << " term " << i;
        ASSERT_EQ(limbsOf(general), ref.limbs()) << what << " term " << i;
        ASSERT_EQ(bits(fast.value()), bits(ref.value())) << what << " term " << i << ": " << fast.value() << " "
                                                          << ref.value();
        ASSERT_EQ(bits(fast.valueSlow()), bits(ref.value())) << what << " term " << i;
    }
}

// The term of a bar as the kernels take it (AD's money-flow volume).
DD moneyFlow(int64_t h, int64_t l, int64_t c, int64_t v) {
    const i128 range = static_cast<i128>(h) - l;
    if (range == 0) return DD(0.0);
    const i128 clv = (static_cast<i128>(c) - l) - (static_cast<i128>(h) - c);
    return ddOf(clv) * ddOf(v) / ddOf(range);
}
DD pvtTerm(int64_t c, int64_t pc, int64_t v) { return ddOf(static_cast<i128>(c) - pc) * ddOf(v) / ddOf(pc); }

double p2(int e) { return std::ldexp(1.0, e); }

// The line of function name over bars, batch and stream, against the exact
// sum of the bars' terms at every bar; drifted counts the bars where the
// running double-double sum of the same terms differs from it.
void expectLineIsExactSum(const char* name, const Bars& bars, const std::vector<DD>& terms, int& drifted) {
    const int fn = findFunction(name);
    const Result b = batch(fn, bars, params(fn)), s = stream(fn, bars, params(fn));
    ASSERT_EQ(b.code, 0);
    ASSERT_EQ(s.code, 0);
    Reference ref;
    DD chain;
    drifted = 0;
    for (size_t i = 0; i < terms.size(); ++i) {
        ref.addTerm(terms[i]);
        chain += terms[i];
        ASSERT_EQ(bits(b.out[0][i]), bits(ref.value())) << name << " bar " << i;
        ASSERT_EQ(bits(s.out[0][i]), bits(ref.value())) << name << " bar " << i;
        drifted += chain.value() != ref.value();
    }
}

}  // namespace

TEST(TaExactSum, EdgeTermsAsTheReference) {
    const double ulp1 = p2(-52);
    const struct {
        const char* what;
        std::vector<DD> terms;
    } cases[] = {
        {"zero", {DD(0.0), DD(-0.0), DD(0.0, 0.0)}},
        {"signs", {DD(1.0), DD(-1.0), DD(-1.0), DD(3.5), DD(-2.5)}},
        {"powers of two", {DD(p2(-76)), DD(p2(-64)), DD(p2(-12)), DD(p2(52)), DD(p2(63)), DD(p2(127)), DD(p2(128))}},
        {"negative powers of two", {DD(-p2(-64)), DD(-p2(-13)), DD(-p2(51)), DD(-p2(64)), DD(-p2(128))}},
        {"carry out of limb 0", {DD(p2(-65)), DD(p2(-65)), DD(-p2(-66)), DD(-p2(-66)), DD(-p2(-65))}},
        {"carry into the integer limb", {DD(0.5), DD(0.5), DD(-p2(-128))}},
        {"carry into limbs 3 and 4", {DD(p2(63)), DD(p2(63)), DD(p2(127)), DD(p2(127)), DD(-p2(128)), DD(-p2(128))}},
        {"borrow through every limb", {DD(-p2(-128)), DD(p2(-128)), DD(-p2(-128)), DD(p2(-127))}},
        {"low parts below the grid",
         {DD(1.0, p2(-129)), DD(1.0, -p2(-129)), DD(1.0, 3 * p2(-131)), DD(-1.0, -3 * p2(-131)), DD(p2(-20), p2(-140)),
          DD(-p2(-70), p2(-190)), DD(p2(-60), 5 * p2(-131))}},
        {"low parts at half an ulp", {DD(1.0, p2(-53)), DD(3.0, -p2(-52)), DD(p2(40), p2(-13)), DD(-p2(40), -p2(-13))}},
        {"low parts far below the high", {DD(1.0, p2(-100)), DD(p2(30), -p2(-90)), DD(-7.0, p2(-126))}},
        {"ties to even above 2^53", {DD(p2(53)), DD(1.0), DD(2.0), DD(p2(-128)), DD(-2 * p2(-128))}},
        {"ties to even in the fast range", {DD(2.0), DD(p2(-52)), DD(1.0), DD(p2(-51)), DD(p2(-128)), DD(-p2(-128))}},
        {"the sticky bit decides a tie", {DD(p2(53)), DD(1.0), DD(p2(-128))}},
        {"the sticky bit decides a negative tie", {DD(-p2(53)), DD(-1.0), DD(-p2(-128))}},
        {"the sticky bit decides a tie in the fast range", {DD(2.0), DD(p2(-52)), DD(p2(-128))}},
        {"the sticky bit decides a negative tie in the fast range", {DD(-2.0), DD(-p2(-52)), DD(-p2(-128))}},
        {"ties near 2 and 1", {DD(1.0), DD(ulp1 / 2), DD(1.0), DD(ulp1 / 2), DD(-ulp1), DD(-2.0)}},
        {"around the fast range's ends",
         {DD(-2.0), DD(-1.0), DD(p2(-128)), DD(1.0), DD(p2(53) - 1), DD(-1.0), DD(2.0), DD(p2(-128)), DD(-p2(-129))}},
        {"negative sums near -2 and -3", {DD(-3.0), DD(p2(-60)), DD(1.0), DD(-p2(-60)), DD(-p2(-52)), DD(-p2(-52))}},
        {"the largest terms", {DD(p2(128), p2(74)), DD(p2(128) * (1 - p2(-53)), -p2(73)), DD(-p2(128), -p2(74))}},
        {"a zero high part with a low one", {DD(0.0, p2(-60)), DD(-0.0, -p2(-200))}},
    };
    for (const auto& c : cases) expectAsReference(c.terms, c.what);
}

TEST(TaExactSum, RandomTermsAsTheReferenceInAnyOrder) {
    std::mt19937_64 rng(20261217);
    std::vector<DD> terms;
    for (int i = 0; i < 3000; ++i) {
        const int e = static_cast<int>(rng() % 200) - 70;  // 2^-70 .. 2^129
        const double hi = std::ldexp(static_cast<double>(rng() >> 11) * p2(-53) + 0.5, e) * (rng() & 1 ? -1 : 1);
        // lo within half an ulp of hi, some far below it or below the grid.
        const int below = 53 + static_cast<int>(rng() % (rng() & 3 ? 12 : 90));
        double lo = std::ldexp(static_cast<double>(rng() >> 11) * p2(-53), e - below) * (rng() & 1 ? -1 : 1);
        if (rng() % 8 == 0) lo = 0.0;
        terms.push_back(quickTwoSum(hi, lo));
    }
    expectAsReference(terms, "random");
    // The same terms in another order: the same limbs.
    ExactSum forward, shuffled;
    for (const DD& t : terms) forward.add(t);
    std::shuffle(terms.begin(), terms.end(), rng);
    for (const DD& t : terms) shuffled.add(t);
    EXPECT_EQ(limbsOf(forward), limbsOf(shuffled));
}

// AD: a term near 2^103 (a close 2^51 ticks beyond a one-tick range at a
// volume of 2^52), thirds of a unit for a while, the same term negated, and
// thirds again, with a bar beyond the lanes' range, negative volumes and
// close locations near 2^52 among them. The
// double-double line is some 2^-3 coarse while the large term is in it and
// keeps that error after it leaves; the exact line is the nearest double to
// the sum of the same terms at every bar, in the batch and the stream.
TEST(TaExactSum, AdLineIsTheExactSumWhereTheDoubleDoubleSumDrifts) {
    Bars bars;
    std::vector<DD> terms;
    const int64_t big = int64_t{1} << 52, half = int64_t{1} << 49, edge = (int64_t{1} << 50) - 1;
    const auto push = [&](int64_t h, int64_t l, int64_t c, int64_t v) {
        bars.push(c, h, l, c, v);
        terms.push_back(moneyFlow(h, l, c, v));
    };
    for (int i = 0; i < 3000; ++i) {
        if (i == 255) push(-half + 1, -half, half, big);                // + (2^51 - 1) 2^52
        else if (i == 1700) push(half + 1, half, -half + 1, big);      // - (2^51 - 1) 2^52
        else if (i == 900) push(int64_t{1} << 60, int64_t{1} << 59, int64_t{1} << 60, 0);  // beyond the lanes
        // Close locations near +-2^52 within the lanes' prices.
        else if (i == 2500) push(-edge + 1, -edge, edge, 1);
        else if (i == 2501) push(edge, edge - 1, -edge, 1);
        else if (i % 97 == 0) push(1003, 1000, 1001, -(1 + i % 7));  // negative volumes
        else push(1003 + i % 5, 1000 + i % 5, 1002 + i % 5, 1 + i % 7);  // (v / 3)
    }
    int drifted = 0;
    ASSERT_NO_FATAL_FAILURE(expectLineIsExactSum("AD", bars, terms, drifted));
    // What the exact sum mends: after the large term left, the double-double
    // line was off at every bar.
    EXPECT_GT(drifted, 1000);
}

// PVT: a jump from 3 to 2^49 at a volume of 2^52 ((2^49 - 3) 2^52 / 3, near
// 2^99, its low part near 2^46), small relative moves at volume 1 (about
// 2^-22 each), then -3 to 2^49 - 6 at 2^52 (the same term negated): the
// moves between at no volume add nothing; a close of 0 at the end.
TEST(TaExactSum, PvtLineIsTheExactSumWhereTheDoubleDoubleSumDrifts) {
    Bars bars;
    std::vector<DD> terms;
    const int64_t big = int64_t{1} << 52, top = int64_t{1} << 49;
    std::vector<std::pair<int64_t, int64_t>> cv = {{3, 1}, {top, big}, {3 << 20, 0}};
    for (int i = 0; i < 2000; ++i) cv.push_back({(3 << 20) + 1 + i, i % 89 == 0 ? -2 : 1 + i % 3});
    cv.push_back({-3, 0});
    cv.push_back({top - 6, big});
    for (int i = 0; i < 600; ++i) cv.push_back({(5 << 20) + (i % 2 ? 7 : -3), 1 + i % 4});
    // A close of 0 (no term after it) and one of 1 after it.
    cv.push_back({0, 5});
    cv.push_back({1, 5});
    cv.push_back({2, 5});
    for (size_t i = 0; i < cv.size(); ++i) {
        bars.push(cv[i].first, cv[i].first, cv[i].first, cv[i].first, cv[i].second);
        if (i > 0 && cv[i - 1].first != 0) terms.push_back(pvtTerm(cv[i].first, cv[i - 1].first, cv[i].second));
        else terms.push_back(DD(0.0));
    }
    int drifted = 0;
    ASSERT_NO_FATAL_FAILURE(expectLineIsExactSum("PVT", bars, terms, drifted));
    EXPECT_GT(drifted, 500);
}

// Bars at the ends of int64 (the kernels' terms up to 2^128, the general
// paths): the lines as the reference, batch and stream.
TEST(TaExactSum, LinesAtTheEndsOfInt64AsTheReference) {
    constexpr int64_t kMax = INT64_MAX, kMin = INT64_MIN;
    Bars bars;
    std::vector<DD> ad, pvt;
    std::mt19937_64 rng(7);
    const int64_t picks[] = {kMax, kMin, kMax - 1, kMin + 1, 1, -1, 0, int64_t{1} << 62, -(int64_t{1} << 61)};
    int64_t pc = 0;
    for (int i = 0; i < 700; ++i) {
        const int64_t h = picks[rng() % 9], l = picks[rng() % 9], c = picks[rng() % 9], v = picks[rng() % 9];
        bars.push(c, h, l, c, v);
        ad.push_back(moneyFlow(h, l, c, v));
        pvt.push_back(i > 0 && pc != 0 ? pvtTerm(c, pc, v) : DD(0.0));
        pc = c;
    }
    for (const char* name : {"AD", "PVT"}) {
        const std::vector<DD>& terms = std::string(name) == "AD" ? ad : pvt;
        const int fn = findFunction(name);
        const Result b = batch(fn, bars, params(fn)), s = stream(fn, bars, params(fn));
        ASSERT_EQ(b.code, 0);
        ASSERT_EQ(s.code, 0);
        Reference ref;
        for (size_t i = 0; i < terms.size(); ++i) {
            ref.addTerm(terms[i]);
            ASSERT_EQ(bits(b.out[0][i]), bits(ref.value())) << name << " bar " << i;
            ASSERT_EQ(bits(s.out[0][i]), bits(ref.value())) << name << " bar " << i;
        }
    }
}
