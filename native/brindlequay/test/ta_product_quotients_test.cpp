// The volume family's terms in lanes (lanes::runProductQuotients: x y (k) / z
// as double-doubles) and in scalar steps (ddDivByWhole) against the scalar
// operators they stand for, high and low parts bit for bit: vectors whose
// products are exact (one fused remainder, two digits) and vectors that are
// not (the operator's steps), side by side, in both lane widths, at lengths
// around the vectors and the blocks.
#include "ta_long_util.h"

#include "ta/exact.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace bq::ta;
using namespace tatest;

namespace {

constexpr double kP48 = 0x1p48, kP53 = 0x1p53;

struct Term {
    double x, y, z;
};

// The scalar form: ddOf(x) * ddOf(y) (* k) / ddOf(z), 0 where z is 0.
DD scalarTerm(const Term& t, double k) {
    if (t.z == 0.0) return DD(0.0);
    DD p = DD(t.x) * DD(t.y);
    if (k != 1.0) p = p * k;
    return p / DD(t.z);
}

// Divisors small and large (around 2^48, up to the lanes' 2^53), both signs,
// 0: with negative ones an exact quotient's second digit is -0.
std::vector<double> divisors() {
    return {1.0,        2.0,        3.0,           7.0,        1000.0,          65535.0,      kP48 - 1.0,
            kP48,       kP48 + 1.0, kP48 + 2.0,    0x1p50,     kP53 - 1.0,      -1.0,         -3.0,
            -kP48 + 1.0, -kP48,     -kP48 - 1.0,   -kP53 + 1.0, 0.0,            12345.0,      0x1p47 + 1.0};
}

// Numerator factors whose products are exact or not: zeros, signs, products
// on either side of 2^53 (odd ones above it are not doubles), the largest.
std::vector<std::pair<double, double>> factors() {
    return {{0.0, 5.0},
            {5.0, 0.0},
            {0.0, -5.0},
            {-5.0, 0.0},
            {0.0, 0.0},
            {1.0, 1.0},
            {-1.0, 1.0},
            {1.0, -1.0},
            {-1.0, -1.0},
            {3.0, 7.0},
            {-123456.0, 98765.0},
            {0x1p26 + 1.0, 0x1p27 - 1.0},  // below 2^53, exact
            {0x1p26 + 1.0, 0x1p27 + 1.0},  // just above 2^53, odd: not exact
            {0x1p27, 0x1p26 + 1.0},        // 2^53 + 2^27: exact
            {kP53 - 1.0, kP53 - 1.0},      // far above, not exact
            {-(kP53 - 1.0), 0x1p52},       // exact, a power of two
            {0x1p51 - 3.0, -(kP53 - 3.0)},
            {0x1p40 + 7.0, 0x1p12 + 1.0},
            {999999937.0, 1000003.0}};
}

// k: EOM's, others whole or not, and ones that take the numerators below
// the lanes' 2^-600 (the operator's steps there).
std::vector<double> factorsK() {
    return {1.0, 5000.0, 3.0, 0.1, -7.0, 0x1p-650, 0x1p-560, 0x1p600, -0x1p-40, 0x1p-880, -0x1p-940};
}

// Every (factors, divisor) pair, in an order that puts different kinds of
// lanes side by side in a vector, then runs of one kind (whole vectors of
// exact products and small divisors).
std::vector<Term> table() {
    std::vector<Term> out;
    const auto ds = divisors();
    const auto fs = factors();
    for (size_t i = 0; i < fs.size(); ++i)
        for (size_t j = 0; j < ds.size(); ++j) out.push_back({fs[i].first, fs[i].second, ds[(j + i) % ds.size()]});
    for (const auto& f : fs)
        for (const double d : {1.0, 3.0, 1000.0, kP48 - 1.0, kP48, 0.0, 12345.0, 7.0})
            out.push_back({f.first, f.second, d});
    std::mt19937_64 rng(0x5eed);
    for (int i = 0; i < 600; ++i) {
        const int scale = static_cast<int>(rng() % 52) + 1;
        const auto draw = [&](int bits) {
            const double m = static_cast<double>(rng() >> (64 - bits));
            return rng() & 1 ? -m : m;
        };
        Term t{draw(scale), draw(static_cast<int>(rng() % 53) + 1), draw(static_cast<int>(rng() % 53) + 1)};
        if (i % 5 == 0) t.z = std::fabs(t.z);
        if (i % 7 == 0) t.z = static_cast<double>(rng() % 1000);
        out.push_back(t);
    }
    return out;
}

void expectLanesAsScalar(const std::vector<Term>& terms, double k, size_t from, int count, const char* what) {
    std::vector<double> x(terms.size()), y(terms.size()), z(terms.size());
    for (size_t i = 0; i < terms.size(); ++i) {
        x[i] = terms[i].x;
        y[i] = terms[i].y;
        z[i] = terms[i].z;
    }
    std::vector<double> hi(terms.size() + 1, -1.0), lo(terms.size() + 1, -1.0);
    ASSERT_TRUE(lanes::runProductQuotients(x.data() + from, y.data() + from, z.data() + from, k, count,
                                           hi.data() + from, lo.data() + from));
    for (int j = 0; j < count; ++j) {
        const Term& t = terms[from + j];
        const DD want = scalarTerm(t, k);
        ASSERT_EQ(bits(hi[from + j]), bits(want.hi))
            << what << " k " << k << " x " << t.x << " y " << t.y << " z " << t.z << " at " << from + j;
        ASSERT_EQ(bits(lo[from + j]), bits(want.lo))
            << what << " k " << k << " x " << t.x << " y " << t.y << " z " << t.z << " at " << from + j;
    }
    EXPECT_EQ(hi[from + count], -1.0) << what << ": wrote past the end";
}

}  // namespace

TEST(TaProductQuotients, LanesEqualTheScalarOperatorsOverTheEdgeTable) {
    if (!lanes::available()) GTEST_SKIP() << "no lanes on this processor";
    const std::vector<Term> terms = table();
    for (const bool narrow : laneWidths()) {
        const NarrowLanes keep(narrow);
        for (const double k : factorsK())
            for (const size_t from : {size_t{0}, size_t{1}, size_t{3}})
                expectLanesAsScalar(terms, k, from, static_cast<int>(terms.size() - from - 1),
                                    narrow ? "narrow" : "wide");
    }
}

// Each table entry alone in a vector of otherwise plain lanes (exact
// products, divisor 3): the entry decides which way the whole vector goes.
TEST(TaProductQuotients, OneLaneDecidesTheVectorsWay) {
    if (!lanes::available()) GTEST_SKIP() << "no lanes on this processor";
    std::vector<Term> terms;
    for (const auto& f : factors())
        for (const double d : divisors())
            for (int lane = 0; lane < 8; ++lane)
                for (int j = 0; j < 8; ++j)
                    terms.push_back(j == lane ? Term{f.first, f.second, d} : Term{12.0, 34.0, 3.0});
    for (const bool narrow : laneWidths()) {
        const NarrowLanes keep(narrow);
        for (const double k : factorsK())
            expectLanesAsScalar(terms, k, 0, static_cast<int>(terms.size() - 1), narrow ? "narrow" : "wide");
    }
}

// Lengths around the vectors and the volume family's blocks (256), from
// aligned and unaligned starts: the whole vectors and the scalar tail.
TEST(TaProductQuotients, LengthsAroundVectorsAndBlocks) {
    if (!lanes::available()) GTEST_SKIP() << "no lanes on this processor";
    std::vector<Term> terms;
    std::mt19937_64 rng(91);
    for (int i = 0; i < 600; ++i) {
        const double x = static_cast<double>(static_cast<int64_t>(rng() % 4001) - 2000);
        const double y = static_cast<double>(rng() % 100000);
        const double z = i % 11 == 0 ? 0.0 : static_cast<double>(rng() % 500 + 1);
        terms.push_back({x, y, z});
    }
    for (const bool narrow : laneWidths()) {
        const NarrowLanes keep(narrow);
        for (const int count : {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 255, 256, 257, 511, 512, 513})
            for (const size_t from : {size_t{0}, size_t{5}})
                for (const double k : {1.0, 5000.0})
                    expectLanesAsScalar(terms, k, from, count, narrow ? "narrow" : "wide");
    }
}

// The scalar steps (every stream's term, the batches' fallbacks) against the
// operator over the table's exact numerators (x y (k) a double, as the
// volume family takes them where it is below 2^53; here of any size the
// steps allow) and nonzero divisors, with every k.
TEST(TaProductQuotients, ScalarStepsEqualTheOperatorOverTheEdgeTable) {
    int checked = 0;
    for (const Term& t : table()) {
        if (t.z == 0.0) continue;
        for (const double k : factorsK()) {
            double num = t.x * t.y;
            if (std::fma(t.x, t.y, -num) != 0.0) continue;
            if (k != 1.0) {
                const double nk = num * k;
                if (std::fma(num, k, -nk) != 0.0) continue;
                num = nk;
            }
            if (num != 0.0 && !(std::fabs(num) >= 0x1p-600 && std::fabs(num) <= 0x1p800)) continue;
            const DD want = scalarTerm(t, k), got = ddDivByWhole(num, t.z);
            ASSERT_EQ(bits(got.hi), bits(want.hi)) << "k " << k << " x " << t.x << " y " << t.y << " z " << t.z;
            ASSERT_EQ(bits(got.lo), bits(want.lo)) << "k " << k << " x " << t.x << " y " << t.y << " z " << t.z;
            ++checked;
        }
    }
    EXPECT_GT(checked, 2000);
}
