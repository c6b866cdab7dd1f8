// The exact running sum (ta/exact_sum.h) against a slow reference of its own
// (sign and magnitude in 32-bit digits, the rounding bit by bit), and AD's and
// PVT's lines, which it holds, against the reference on series whose
// double-double running sum drifts.
#include "ta/common.h"
#include "ta/exact.h"
#include "ta/exact_sum.h"
#include "ta/lanes.h"
#include "ta/moving_average.h"
#include "ta_exact_reference.h"
#include "ta_long_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace bq::ta;
using namespace tatest;

namespace {

// Reorders every vector by one random permutation (the same for all), so that
// each kind of case shares vectors of lanes with the others.
template <class First, class... V> void shuffleAlike(std::mt19937_64& rng, First& first, V&... v) {
    std::vector<size_t> order(first.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    const auto permute = [&](auto& x) {
        auto out = x;
        for (size_t i = 0; i < order.size(); ++i) out[i] = x[order[i]];
        x = std::move(out);
    };
    permute(first);
    (permute(v), ...);
}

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

// addTimes: k times the term, exactly as k additions of it, on both of add's
// paths (terms of the fast path, and terms beyond it: tiny, huge, low parts
// below the grid), with weights from 1 to 2^32 - 1; each then taken out again
// by its negation, back to zero limb for limb.
TEST(TaExactSum, WeightedTermsAsTheReference) {
    const std::vector<DD> terms = {
        DD(1.0),          DD(-3.0, p2(-60)),      DD(p2(51) + 1, -0.5 * p2(-4)), DD(p2(-12)),
        DD(-p2(-13)),     DD(p2(-70), p2(-140)),  DD(1.0, p2(-129)),             DD(-7.0, -3 * p2(-131)),
        DD(p2(70), p2(17)), DD(-p2(100), p2(40)), DD(0.0, -p2(-60)),             DD(100.0 / 3, p2(-50) / 3),
    };
    const uint64_t weights[] = {1, 2, 3, 10, 3000, 100000, (uint64_t{1} << 32) - 1};
    for (const DD& t : terms)
        for (const uint64_t k : weights) {
            ExactSum s;
            s.add(DD(0.25));
            s.addTimes(t, k);
            Reference ref;
            ref.addTerm(DD(0.25));
            // Against k additions one by one where k is small.
            if (k <= 3000)
                for (uint64_t j = 0; j < k; ++j) ref.addTerm(t);
            else ref.addTimes(t, k);
            ASSERT_EQ(limbsOf(s), ref.limbs()) << t.hi << " " << t.lo << " times " << k;
            s.addTimes(DD(-t.hi, -t.lo), k);
            ExactSum quarter;
            quarter.add(DD(0.25));
            ASSERT_EQ(limbsOf(s), limbsOf(quarter)) << t.hi << " " << t.lo << " times " << k;
        }
}

// quotient(d): the nearest double to the sum over d, ties to even, on every
// path: sums of 1 to 2^51 (and their negations) with quotients on either side
// of midpoints and exactly on them, sums below 1 (times 2^32 or 2^64 in the
// fast path, or below its reach), zero, and sums beyond 2^51 (the exact
// division); divisors 1 to 2^53 - 1.
TEST(TaExactSum, QuotientsAsTheReference) {
    const uint64_t divisors[] = {1, 3, 55, 5050, 4498500, 5000050000, (uint64_t{1} << 53) - 1};
    std::vector<std::vector<DD>> sums = {
        {DD(0.0)},
        {DD(1.0)},
        {DD(-1.0)},
        {DD(-2.0)},
        {DD(p2(51) - 1)},
        {DD(-p2(51))},
        {DD(p2(51))},
        {DD(p2(60), 3.0)},
        {DD(p2(128), p2(70))},
        {DD(0.5)},
        {DD(-p2(-20), p2(-90))},
        {DD(p2(-40))},
        {DD(-p2(-63), p2(-120))},
        {DD(p2(-100))},
        {DD(-p2(-128))},
        {DD(1.0), DD(-p2(-128))},
        {DD(100.0 / 3, p2(-50) / 3), DD(-1.0, p2(-128))},
    };
    std::mt19937_64 rng(5);
    for (int i = 0; i < 400; ++i) {
        const int e = static_cast<int>(rng() % 140) - 80;  // 2^-80 .. 2^60
        const double hi = std::ldexp(static_cast<double>(rng() >> 11) * p2(-53) + 0.5, e) * (rng() & 1 ? -1 : 1);
        const double lo = std::ldexp(static_cast<double>(rng() >> 11) * p2(-53), e - 54 - static_cast<int>(rng() % 40));
        sums.push_back({quickTwoSum(hi, rng() & 1 ? lo : -lo)});
    }
    for (const uint64_t d : divisors) {
        auto check = [&](const ExactSum& s, const Reference& ref, const char* what) {
            const double want = ref.quotient(d);
            ASSERT_EQ(bits(s.quotient(d)), bits(want)) << what << " over " << d << ": " << s.valueSlow();
            ASSERT_EQ(bits(s.quotientSlow(d)), bits(want)) << what << " over " << d << ": " << s.valueSlow();
        };
        for (const auto& terms : sums) {
            ExactSum s;
            Reference ref;
            for (const DD& t : terms) {
                s.add(t);
                ref.addTerm(t);
            }
            check(s, ref, "sum");
        }
        // d times a midpoint between doubles (an exact tie, to the even
        // one), and one unit of 2^-128 either side of it.
        const DD mids[] = {DD(p2(52), 0.5), DD(3.0, p2(-52)), DD(-(p2(30) + 1), -p2(-23)), DD(p2(-20), p2(-73))};
        for (const DD& m : mids)
            for (const double nudge : {0.0, p2(-128), -p2(-128)}) {
                ExactSum s;
                s.addTimes(m, d);
                s.add(DD(nudge));
                Reference ref;
                ref.addTimes(m, d);
                ref.addTerm(DD(nudge));
                check(s, ref, "a midpoint");
            }
    }
}

namespace {

// CMF over bars at period w, batch (in every lane width) and stream, against
// the exact sum of the window's terms over the window's volume, rounded once
// (the reference's, a running exact sum: each term added, and taken out
// again when it leaves); drifted counts the bars where the running
// double-double window sums (DDWindowSums, restarted each span) over the
// same volume differ from it.
void expectMoneyFlowIsExact(const Bars& bars, int w, int& drifted) {
    const int fn = findFunction("CMF");
    const auto p = params(fn, {{"timeperiod", w}});
    const auto& hs = bars.cols[BQ_TA_IN_HIGH];
    const auto& ls = bars.cols[BQ_TA_IN_LOW];
    const auto& cs = bars.cols[BQ_TA_IN_CLOSE];
    const auto& vs = bars.cols[BQ_TA_IN_VOLUME];
    std::vector<DD> terms;
    for (size_t i = 0; i < bars.size(); ++i) terms.push_back(moneyFlow(hs[i], ls[i], cs[i], vs[i]));
    std::vector<double> want(bars.size(), 0.0), old(bars.size(), 0.0);
    {
        Reference ref;
        DDWindowSums<1> running(w);
        __int128 volume = 0;
        for (size_t i = 0; i < bars.size(); ++i) {
            ref.addTerm(terms[i]);
            volume += vs[i];
            running.push({terms[i]});
            if (i >= static_cast<size_t>(w)) {
                ref.addTerm(-terms[i - static_cast<size_t>(w)]);
                volume -= vs[i - static_cast<size_t>(w)];
            }
            want[i] = volume == 0 ? 0.0 : ref.quotientBy(volume);
            old[i] = volume == 0 ? 0.0 : ddDiv(running.sum(0), ddOf(volume));
        }
    }
    const Result s = stream(fn, bars, p);
    ASSERT_EQ(s.code, 0);
    for (const bool narrow : laneWidths()) {
        const NarrowLanes keep(narrow);
        const Result b = batch(fn, bars, p);
        ASSERT_EQ(b.code, 0);
        for (size_t i = 0; i < bars.size(); ++i) {
            if (i + 1 < static_cast<size_t>(w)) {
                ASSERT_TRUE(std::isnan(b.out[0][i]) && std::isnan(s.out[0][i])) << "n " << w << " bar " << i;
                continue;
            }
            ASSERT_EQ(bits(b.out[0][i]), bits(want[i]))
                << "n " << w << " narrow " << narrow << " bar " << i << ": " << b.out[0][i] << " " << want[i];
            ASSERT_EQ(bits(s.out[0][i]), bits(want[i])) << "n " << w << " bar " << i << ": " << s.out[0][i] << " " << want[i];
        }
    }
    drifted = 0;
    for (size_t i = static_cast<size_t>(w) - 1; i < bars.size(); ++i) drifted += bits(old[i]) != bits(want[i]);
}

// Bars for CMF: thirds and sevenths of small volumes (from bar 1700 on
// sevenths of either sign in turn, so that the window's sum is small), with a term of about
// 2^50 (a volume near 2^52 at a third of the range) every 450 bars, whose
// leaving the running double-double sums do not mend until their span ends;
// terms of exactly their volume near 2^52 (window sums of 2^51 and more);
// stretches of tiny terms (2^-20: sums below 1) and of zero volume; and,
// where wide, a negative volume, a bar beyond the lanes' prices and volumes
// near 2^62 (windows of 2^64 volume and more) at the end.
Bars moneyFlowSeries(bool wide) {
    Bars b;
    const auto push = [&](int64_t h, int64_t l, int64_t c, int64_t v) { b.push(c, h, l, c, v); };
    const int64_t big = int64_t{1} << 52;
    for (int i = 0; i < 4000; ++i) {
        if (i % 450 == 17) push(1003, 1000, 1001, big - 1 - i);       // -(v / 3)
        else if (i % 450 == 230) push(2000, 1990, 2000, big - 5 - i);  // the volume itself
        else if (i >= 1200 && i < 1300) push(1000 + (1 << 20), 1000, 1001 + (1 << 19) - i % 2 * 2, 1);  // +-2^-20
        else if (i >= 1600 && i < 1680) push(1010, 1000, 1004, 0);
        else if (wide && i == 2600) push(1007, 1000, 1002, -3);
        else if (wide && i == 2601) push(1007, 1000, 1005, -40);  // windows of negative volume
        else if (wide && i == 3300) push(int64_t{1} << 55, (int64_t{1} << 55) - 9, (int64_t{1} << 55) - 2, 4);
        else if (i < 1700) push(1007, 1000, 1000 + i % 7, 1 + i % 5);  // (2 (i % 7) - 7) v / 7
        else push(1007, 1000, 1003 + i % 2, 1 + i % 5);  // +-v / 7: window sums near 0
    }
    if (wide)
        for (int i = 0; i < 60; ++i) push(5003, 5000, 5001 + i % 3, (int64_t{1} << 62) - 1 - i);
    return b;
}

}  // namespace

// CMF: the nearest double to the exact window sum of its terms over the
// window's volume at every bar, batch and stream, where the running
// double-double window sums drift (periods of 1, 2, 20 and 300; the lanes
// throughout, and the kernel's way from a block with a bar beyond them on).
TEST(TaExactSum, MoneyFlowIsTheExactWindowSumOverItsVolume) {
    const struct {
        bool wide;
        int n;
        int drifts;  // at least this many bars where the running sums are off
    } cases[] = {{false, 1, 0}, {false, 2, 0}, {false, 20, 400}, {false, 300, 0},
                 {true, 3, 200},  {true, 8, 20},  {true, 300, 0}};
    for (const auto& k : cases) {
        int drifted = 0;
        ASSERT_NO_FATAL_FAILURE(expectMoneyFlowIsExact(moneyFlowSeries(k.wide), k.n, drifted));
        EXPECT_GE(drifted, k.drifts) << "wide " << k.wide << " n " << k.n;
    }
}

// lanes::runExactQuotientsOver against ExactSum::quotient and the reference:
// sums within 2^62 on every path of the lanes (zero, below 1, 1 to 2^51 and
// beyond, both signs, d times midpoints and a unit of 2^-128 either side),
// divisors of 0 to 2^53 - 1 side by side, at every offset of a vector.
TEST(TaExactSum, QuotientsOverInLanesAsTheScalar) {
    const uint64_t divisors[] = {0, 1, 3, 7, 55, 5050, 4498500, 5000050000, (uint64_t{1} << 53) - 1};
    std::vector<std::vector<DD>> sums = {
        {DD(0.0)}, {DD(1.0)}, {DD(-1.0)}, {DD(-2.0)}, {DD(p2(51) - 1)}, {DD(-p2(51))}, {DD(p2(51))},
        {DD(p2(60), 3.0)}, {DD(-p2(61), 0.25)}, {DD(0.5)}, {DD(-p2(-20), p2(-90))}, {DD(p2(-40))},
        {DD(-p2(-63), p2(-120))}, {DD(-p2(-128))}, {DD(1.0), DD(-p2(-128))}, {DD(100.0 / 3, p2(-50) / 3), DD(-1.0, p2(-128))},
    };
    const DD mids[] = {DD(3.0, p2(-52)), DD(-(p2(30) + 1), -p2(-23)), DD(p2(-20), p2(-73)), DD(5.0, p2(-51))};
    std::mt19937_64 rng(11);
    for (int i = 0; i < 300; ++i) {
        const int e = static_cast<int>(rng() % 110) - 60;  // 2^-60 .. 2^50
        const double hi = std::ldexp(static_cast<double>(rng() >> 11) * p2(-53) + 0.5, e) * (rng() & 1 ? -1 : 1);
        const double lo = std::ldexp(static_cast<double>(rng() >> 11) * p2(-53), e - 54 - static_cast<int>(rng() % 40));
        sums.push_back({quickTwoSum(hi, rng() & 1 ? lo : -lo)});
    }
    std::vector<uint64_t> l0, l1, l2;
    std::vector<double> den, want;
    for (const uint64_t d : divisors) {
        const auto take = [&](const ExactSum& s, const Reference& ref) {
            if (!s.narrow()) return;
            l0.push_back(s.limb[0]);
            l1.push_back(s.limb[1]);
            l2.push_back(s.limb[2]);
            den.push_back(static_cast<double>(d));
            want.push_back(d == 0 ? 0.0 : ref.quotient(d));
            if (d != 0) {
                ASSERT_EQ(bits(s.quotient(d)), bits(want.back()));
            }
        };
        for (const auto& terms : sums) {
            ExactSum s;
            Reference ref;
            for (const DD& t : terms) {
                s.add(t);
                ref.addTerm(t);
            }
            take(s, ref);
        }
        for (const DD& m : mids)
            for (const double nudge : {0.0, p2(-128), -p2(-128)}) {
                ExactSum s;
                Reference ref;
                s.addTimes(m, d == 0 ? 1 : d);
                ref.addTimes(m, d == 0 ? 1 : d);
                s.add(DD(nudge));
                ref.addTerm(DD(nudge));
                take(s, ref);
            }
    }
    shuffleAlike(rng, l0, l1, l2, den, want);
    for (const int offset : {0, 1, 2, 3}) {
        const int count = static_cast<int>(want.size()) - offset;
        std::vector<double> out(want.size(), -1.0);
        if (!lanes::runExactQuotientsOver(l0.data() + offset, l1.data() + offset, l2.data() + offset, den.data() + offset,
                                          count, out.data() + offset))
            GTEST_SKIP() << "no lanes";
        for (int j = 0; j < count; ++j)
            ASSERT_EQ(bits(out[static_cast<size_t>(offset + j)]), bits(want[static_cast<size_t>(offset + j)]))
                << "offset " << offset << " at " << j << " over " << den[static_cast<size_t>(offset + j)];
    }
}

// ExactSum::quotientBy over divisors of both signs, up to 2^64 and beyond it
// (quotientWide), against the reference: the sums of the quotient test's
// table, and |d| times midpoints between doubles (exact ties, to the even
// one) and a unit of 2^-128 either side of them.
TEST(TaExactSum, QuotientsByAnyDivisorAsTheReference) {
    using i128 = __int128;
    // Each divisor as a sum of multiples k 2^e of its terms (k < 2^32), so
    // that m d is a sum of exact terms.
    const std::vector<std::vector<std::pair<uint64_t, int>>> parts = {
        {{1, 0}}, {{3, 0}}, {{1, 64}}, {{1, 64}, {1, 0}}, {{3, 70}, {5, 0}}, {{7, 90}, {1, 40}, {9, 0}}, {{1, 95}, {3, 0}},
        {{0xffffffffu, 32}, {0xffffffffu, 0}},  // 2^64 - 1
    };
    const DD sums[] = {DD(0.0), DD(1.0), DD(-p2(51)), DD(p2(60), 3.0), DD(-p2(-20), p2(-90)), DD(-p2(-128)),
                       DD(100.0 / 3, p2(-50) / 3), DD(p2(90), -p2(30) / 7)};
    const DD mids[] = {DD(3.0, p2(-52)), DD(-(p2(30) + 1), -p2(-23)), DD(p2(-20), p2(-73)), DD(5.0, p2(-51))};
    for (const auto& ps : parts) {
        i128 d = 0;
        for (const auto& [k, e] : ps) d += static_cast<i128>(k) << e;
        for (const int sign : {1, -1}) {
            const i128 sd = sign * d;
            for (const DD& t : sums) {
                ExactSum s;
                Reference ref;
                s.add(t);
                ref.addTerm(t);
                ASSERT_EQ(bits(s.quotientBy(sd)), bits(ref.quotientBy(sd))) << t.hi << " over " << static_cast<double>(sd);
            }
            for (const DD& m : mids)
                for (const double nudge : {0.0, p2(-128), -p2(-128)}) {
                    ExactSum s;
                    Reference ref;
                    for (const auto& [k, e] : ps) {
                        const DD scaled(std::ldexp(m.hi, e), std::ldexp(m.lo, e));
                        s.addTimes(scaled, k);
                        ref.addTimes(scaled, k);
                    }
                    s.add(DD(nudge));
                    ref.addTerm(DD(nudge));
                    ASSERT_EQ(bits(s.quotientBy(sd)), bits(ref.quotientBy(sd))) << m.hi << " over " << static_cast<double>(sd);
                }
        }
    }
}

namespace {

// EOM over bars at period w and scale, batch (in every lane width) and
// stream, against the exact sum of the window's terms over w scale^2 (the
// double scale^2, a whole number), rounded once (the reference's running
// exact sum and quotient); drifted counts the bars where the simple
// average's running double-double sum (SmaDD) and its price differ from it.
void expectEaseOfMovementIsExact(const Bars& bars, int w, int64_t scale, int& drifted) {
    const int fn = findFunction("EOM");
    const auto p = params(fn, {{"timeperiod", w}});
    const auto& hs = bars.cols[BQ_TA_IN_HIGH];
    const auto& ls = bars.cols[BQ_TA_IN_LOW];
    const auto& vs = bars.cols[BQ_TA_IN_VOLUME];
    const double scale2 = static_cast<double>(scale) * static_cast<double>(scale);
    const __int128 den = static_cast<__int128>(scale2) * w;
    std::vector<double> want(bars.size(), 0.0), old(bars.size(), 0.0);
    {
        std::vector<DD> terms;
        Reference ref;
        SmaDD running(w);
        for (size_t i = 1; i < bars.size(); ++i) {
            const __int128 move = (static_cast<__int128>(hs[i]) + ls[i]) - (static_cast<__int128>(hs[i - 1]) + ls[i - 1]);
            terms.push_back(vs[i] == 0 ? DD(0.0)
                                       : ddOf(move) * ddOf(static_cast<__int128>(hs[i]) - ls[i]) * 5000.0 / ddOf(vs[i]));
            ref.addTerm(terms.back());
            if (terms.size() > static_cast<size_t>(w)) ref.addTerm(-terms[terms.size() - 1 - static_cast<size_t>(w)]);
            DD a;
            old[i] = running.push(terms.back(), a) ? toPrice(a, scale2) : kNaN;
            want[i] = terms.size() < static_cast<size_t>(w) ? kNaN : ref.quotientBy(den);
        }
    }
    const Result s = stream(fn, bars, p, scale);
    ASSERT_EQ(s.code, 0);
    for (const bool narrow : laneWidths()) {
        const NarrowLanes keep(narrow);
        const Result b = batch(fn, bars, p, scale);
        ASSERT_EQ(b.code, 0);
        for (size_t i = 0; i < bars.size(); ++i) {
            if (i < static_cast<size_t>(w)) {
                ASSERT_TRUE(std::isnan(b.out[0][i]) && std::isnan(s.out[0][i])) << "n " << w << " bar " << i;
                continue;
            }
            ASSERT_EQ(bits(b.out[0][i]), bits(want[i])) << "n " << w << " scale " << scale << " narrow " << narrow
                                                         << " bar " << i << ": " << b.out[0][i] << " " << want[i];
            ASSERT_EQ(bits(s.out[0][i]), bits(want[i]))
                << "n " << w << " scale " << scale << " bar " << i << ": " << s.out[0][i] << " " << want[i];
        }
    }
    drifted = 0;
    for (size_t i = static_cast<size_t>(w); i < bars.size(); ++i) drifted += bits(old[i]) != bits(want[i]);
}

// Bars for EOM: small moves over volumes near 2^40 (terms near 2^-28 and
// their thirds), a move of 2^37 over a range of 3 at a volume of 1 (a term
// near 2^51) every 700 bars, zero volumes, ranges of zero; where wide, a
// term beyond 2^52 (a move of 2^45) and one near 2^110 (a range of 2^48),
// a bar beyond the lanes' prices and int64's ends at the close of the series;
// moves near +-2^52 between prices near -+2^50 (within the lanes).
Bars easeSeries(bool wide) {
    Bars b;
    const auto push = [&](int64_t h, int64_t l, int64_t v) { b.push(l, h, l, l, v); };
    const int64_t vol = int64_t{1} << 40;
    int64_t low = 1000;
    for (int i = 0; i < 3000; ++i) {
        if (i % 700 == 99) low += int64_t{1} << 36, push(low + 3, low, 1);  // (2^37 + 3) 3 5000
        else if (i % 700 == 100) low -= int64_t{1} << 36, push(low + 3, low, 3);
        else if (i % 97 == 5) push(low + 2, low, 0);
        else if (i % 89 == 7) push(low, low, vol);
        else if (wide && i == 1500) low += int64_t{1} << 44, push(low + 7, low, 1);  // beyond 2^52
        else if (wide && i == 1800) push(low + (int64_t{1} << 48), low, 1);  // near 2^110, within the prices
        else if (i >= 2500 && i < 2540) {
            // Moves of about +-2^52 (beyond 2^51) within the lanes' prices.
            const int64_t edge = (int64_t{1} << 50) - 9 - i % 5;
            push(i % 2 ? edge : -edge + 3, i % 2 ? edge - 3 : -edge, vol + i % 7);
        }
        else if (wide && i == 2200) push(int64_t{1} << 55, (int64_t{1} << 55) - 3, 5);
        else {
            low += static_cast<int64_t>(i % 3) - 1;
            push(low + 1 + i % 4, low, vol + i % 11);
        }
    }
    if (wide)
        for (int i = 0; i < 30; ++i) push(INT64_MAX - i % 3, i % 2 ? INT64_MIN + 5 : INT64_MAX - 9, 1 + i % 2);
    return b;
}

}  // namespace

// EOM: the nearest double to the exact window sum of its terms over w
// scale^2 at every bar, batch and stream, where the simple average's running
// double-double sum drifts (scales whose square is a power of two times an
// odd part below 2^53, and 10^9 + 7, whose square is rounded; the lanes
// throughout, the kernel's way from a block with a bar beyond them on, and
// windows beyond the lanes' 2048).
TEST(TaExactSum, EaseOfMovementIsTheExactWindowSumOverItsDenominator) {
    const struct {
        bool wide;
        int n;
        int64_t scale;
        int drifts;  // at least this many bars where the running sum is off
    } cases[] = {{false, 1, 100, 0},          {false, 2, 1, 0},      {false, 14, 100, 2000},     {false, 300, 100, 1000},
                 {false, 14, 1000000007, 2000}, {true, 3, 100, 400}, {true, 14, 1 << 20, 2000}, {true, 300, 7, 1000},
                 {false, 2500, 100, 0},         {true, 2049, 100, 0}};
    for (const auto& k : cases) {
        int drifted = 0;
        ASSERT_NO_FATAL_FAILURE(expectEaseOfMovementIsExact(easeSeries(k.wide), k.n, k.scale, drifted));
        EXPECT_GE(drifted, k.drifts) << "wide " << k.wide << " n " << k.n << " scale " << k.scale;
    }
}

namespace {

// MACDEXT with a simple signal over bars (fast and slow averages of type
// lineType), batch (in every lane width) and stream, against the exact sum S
// of the window's w lines (the lines as the kernel's averages give them, in
// double-double; the reference's running exact sum): the signal S / (w
// scale) and the histogram (w m - S) / (w scale), each rounded once, and the
// line's price. drifted counts the bars where the signal's running
// double-double sum (SmaDD) and its prices differ from them.
void expectMacdSignalIsExact(const Bars& bars, int nf, int ns, int w, int lineType, int64_t scale, int& drifted) {
    const int fn = findFunction("MACDEXT");
    const auto p = params(fn, {{"fastperiod", nf},
                               {"fastmatype", lineType},
                               {"slowperiod", ns},
                               {"slowmatype", lineType},
                               {"signalperiod", w},
                               {"signalmatype", 0}});
    const auto& cs = bars.cols[BQ_TA_IN_CLOSE];
    const double sc = static_cast<double>(scale);
    const __int128 den = static_cast<__int128>(scale) * w;
    std::vector<std::vector<double>> want(3, std::vector<double>(bars.size(), kNaN)), old = want;
    {
        // Both averages give their first value on the same bar: the one
        // with the shorter start-up skips the closes before (as the kernel).
        AnyMa fast(lineType, nf), slow(lineType, ns);
        const int lf = maLookback(lineType, nf), ls = maLookback(lineType, ns);
        int skipFast = std::max(0, ls - lf), skipSlow = std::max(0, lf - ls);
        std::vector<DD> lines;
        Reference sum;
        SmaDD running(w);
        for (size_t i = 0; i < bars.size(); ++i) {
            const DD x = ddOf(cs[i]);
            DD f, s, g;
            bool a = false, b = false;
            if (skipFast > 0) --skipFast;
            else a = fast.push(x, f);
            if (skipSlow > 0) --skipSlow;
            else b = slow.push(x, s);
            if (!a || !b) continue;
            const DD m = f - s;
            lines.push_back(m);
            sum.addTerm(m);
            if (lines.size() > static_cast<size_t>(w)) sum.addTerm(-lines[lines.size() - 1 - static_cast<size_t>(w)]);
            if (!running.push(m, g)) continue;
            Reference h;
            h.addTimes(m, static_cast<uint64_t>(w));
            h.add(!sum.negative, sum.mag);
            want[0][i] = old[0][i] = toPrice(m, sc);
            want[1][i] = sum.quotientBy(den);
            want[2][i] = h.quotientBy(den);
            old[1][i] = toPrice(g, sc);
            old[2][i] = toPrice(m - g, sc);
        }
    }
    const auto check = [&](const Result& r, const char* what) {
        ASSERT_EQ(r.code, 0);
        for (size_t k = 0; k < 3; ++k)
            for (size_t i = 0; i < bars.size(); ++i)
                ASSERT_EQ(bits(r.out[k][i]), bits(want[k][i]))
                    << what << " " << nf << "/" << ns << "/" << w << " type " << lineType << " scale " << scale
                    << " output " << k << " bar " << i << ": " << r.out[k][i] << " " << want[k][i];
    };
    ASSERT_NO_FATAL_FAILURE(check(stream(fn, bars, p, scale), "stream"));
    for (const bool narrow : laneWidths()) {
        const NarrowLanes keep(narrow);
        ASSERT_NO_FATAL_FAILURE(check(batch(fn, bars, p, scale), narrow ? "narrow batch" : "batch"));
    }
    drifted = 0;
    for (size_t k = 1; k < 3; ++k)
        for (size_t i = 0; i < bars.size(); ++i) drifted += bits(old[k][i]) != bits(want[k][i]);
}

// Closes for MACDEXT's signal: spikes of 2^39 ticks over closes of 0 to 3
// (lines near 2^36 next to lines near 1, whose differences a running sum
// rounds and keeps), stretches of zeros (simple lines of 0, exponential ones
// decaying), closes alternating 4 and -3 (at 3 and 5 bars, lines of about
// +-7/15 whose windows of two or four sum to a rounding residue or to 0),
// and a walk; where wide, a close of 2^41 and a walk from it (beyond the
// batch's 2^40: the kernel).
Bars macdSeries(bool wide) {
    Bars b;
    std::mt19937_64 rng(wide ? 41 : 43);
    int64_t c = 1000;
    for (int i = 0; i < 4000; ++i) {
        const int phase = (i / 250) % 4;
        if (phase == 0) c = (i % 40 < 3 ? int64_t{1} << 39 : 0) + static_cast<int64_t>(rng() % 4);
        else if (phase == 1) c = 0;
        else if (phase == 2) c = i % 2 ? 4 : -3;
        else c = wide && i % 1000 == 777 ? (int64_t{1} << 41) : c + static_cast<int64_t>(rng() % 5) - 2;
        b.push(c, c, c, c, 1);
    }
    return b;
}

}  // namespace

// MACDEXT's simple signal: the nearest doubles to the exact window sum of its
// lines over w scale and to w times the line less it, at every bar, batch and
// stream, where the running double-double sum drifts: simple lines (the
// batch's whole sums and lanes) at the defaults, short and long windows, and
// exponential lines (the kernel); scales whose w scale is below 2^53 (the
// quotients' lanes) and beyond (quotientBy).
TEST(TaExactSum, MacdSignalIsTheExactWindowSumOfItsLines) {
    const struct {
        bool wide;
        int nf, ns, w, type;
        int64_t scale;
        int drifts;  // at least this many values where the running sum is off
    } cases[] = {{false, 12, 26, 9, 0, 100, 10},  {false, 2, 3, 1, 0, 1, 300},   {false, 30, 8, 50, 0, 7, 0},
                 {false, 3, 5, 4, 0, 100, 1000}, {true, 3, 5, 2, 0, 1, 1000},   {true, 12, 26, 9, 0, 100, 10},
                 {false, 12, 26, 9, 0, 1000000000000000, 10},                   {false, 12, 26, 9, 1, 100, 1},
                 {true, 5, 35, 300, 1, 1, 0}};
    for (const auto& k : cases) {
        int drifted = 0;
        ASSERT_NO_FATAL_FAILURE(expectMacdSignalIsExact(macdSeries(k.wide), k.nf, k.ns, k.w, k.type, k.scale, drifted));
        EXPECT_GE(drifted, k.drifts) << "wide " << k.wide << " " << k.nf << "/" << k.ns << "/" << k.w << " type "
                                     << k.type << " scale " << k.scale;
    }
}

// MACDEXT's signal and histogram lanes against the reference: windows' sums
// S and lines m of many sizes (sums below 1 and of 2^51 and more, which the
// lanes leave; lines of 0, near 2^-100, and with a low part beyond half an
// ulp of the high one, up to about the high part, whose w ml rounds where
// the lanes' bound does not hold), and sums placed so that the histogram's numerator w
// m - S or S itself is den times a midpoint between doubles, exactly or
// 2^-128 off, at w of 1 (a numerator of 0), 2, 9 and 300 and scales of 1, 7,
// 100 and 2^20 + 1; shuffled, at each offset of a vector.
TEST(TaExactSum, MacdSignalsInLanesAsTheReference) {
    std::mt19937_64 rng(19);
    const auto randomDD = [&](int lowE, int highE) {
        const int e = lowE + static_cast<int>(rng() % static_cast<uint64_t>(highE - lowE));
        const double hi = std::ldexp(static_cast<double>(rng() >> 11) * p2(-53) + 0.5, e) * (rng() & 1 ? -1 : 1);
        const double lo = std::ldexp(static_cast<double>(rng() >> 11) * p2(-53), e - 54 - static_cast<int>(rng() % 30));
        return quickTwoSum(hi, rng() & 1 ? lo : -lo);
    };
    const DD mids[] = {DD(3.0, p2(-52)), DD(-(p2(30) + 1), -p2(-23)), DD(p2(-20), p2(-73)), DD(5.0, p2(-51)),
                       DD(-7.5, -p2(-50))};
    for (const uint64_t w : {uint64_t{1}, uint64_t{2}, uint64_t{9}, uint64_t{300}})
        for (const uint64_t scale : {uint64_t{1}, uint64_t{7}, uint64_t{100}, (uint64_t{1} << 20) + 1}) {
            const uint64_t den = w * scale;
            std::vector<uint64_t> l0, l1, l2;
            std::vector<double> mh, ml, wantSig, wantHist;
            const auto take = [&](DD m, const ExactSum& s, const Reference& ref) {
                ASSERT_TRUE(s.narrow());
                Reference h;
                h.addTimes(m, w);
                h.add(!ref.negative, ref.mag);
                l0.push_back(s.limb[0]);
                l1.push_back(s.limb[1]);
                l2.push_back(s.limb[2]);
                mh.push_back(m.hi);
                ml.push_back(m.lo);
                wantSig.push_back(ref.quotient(den));
                wantHist.push_back(h.quotient(den));
            };
            std::vector<DD> lines = {DD(0.0),          DD(p2(-100)),       DD(-p2(-100), p2(-160)),
                                     DD(1.0, p2(-40)), DD(-3.0, -p2(-45)), DD(p2(40) / 3, p2(-15) / 3),
                                     DD(1.0, 0.7),     DD(-5.0, 3.3)};
            for (int i = 0; i < 40; ++i) lines.push_back(randomDD(-30, 40));
            for (const DD& m : lines) {
                // Sums of terms about the line's size, below 1, and beyond 2^51.
                for (const DD& t : {randomDD(-20, 45), randomDD(-40, 0), DD(p2(51) + 3.0), DD(m.hi * 9, m.lo * 9)}) {
                    ExactSum s;
                    Reference ref;
                    s.add(t);
                    ref.addTerm(t);
                    ASSERT_NO_FATAL_FAILURE(take(m, s, ref));
                }
                for (const DD& mid : mids)
                    for (const double nudge : {0.0, p2(-128), -p2(-128)}) {
                        // w m - S = den mid + nudge.
                        ExactSum s;
                        Reference ref;
                        s.addTimes(m, w);
                        ref.addTimes(m, w);
                        s.addTimes(-mid, den);
                        ref.addTimes(-mid, den);
                        s.add(DD(-nudge));
                        ref.addTerm(DD(-nudge));
                        ASSERT_NO_FATAL_FAILURE(take(m, s, ref));
                        // S = den mid + nudge.
                        ExactSum t;
                        Reference tref;
                        t.addTimes(mid, den);
                        tref.addTimes(mid, den);
                        t.add(DD(nudge));
                        tref.addTerm(DD(nudge));
                        ASSERT_NO_FATAL_FAILURE(take(m, t, tref));
                    }
            }
            shuffleAlike(rng, l0, l1, l2, mh, ml, wantSig, wantHist);
            for (const int offset : {0, 1, 2, 3}) {
                const int count = static_cast<int>(wantSig.size()) - offset;
                std::vector<double> sig(wantSig.size(), -1.0), hist(wantSig.size(), -1.0);
                const size_t o = static_cast<size_t>(offset);
                if (!lanes::runMacdSignals(l0.data() + o, l1.data() + o, l2.data() + o, mh.data() + o, ml.data() + o,
                                           count, w, den, sig.data() + o, hist.data() + o))
                    GTEST_SKIP() << "no lanes";
                for (size_t j = o; j < wantSig.size(); ++j) {
                    ASSERT_EQ(bits(sig[j]), bits(wantSig[j])) << "w " << w << " scale " << scale << " at " << j;
                    ASSERT_EQ(bits(hist[j]), bits(wantHist[j]))
                        << "w " << w << " scale " << scale << " at " << j << ": " << hist[j] << " " << wantHist[j]
                        << " line " << mh[j] << " " << ml[j];
                }
            }
        }
}
