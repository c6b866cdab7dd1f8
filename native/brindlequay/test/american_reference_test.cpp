// American prices against an independent reference table (test/data/
// american_reference.csv, made by tools/american_reference.py with another
// library's fixed-point engine on a fine scheme, disputed rows checked on a
// finite-difference grid): every setting over the whole table, the
// low-volatility long-dated pocket densely, then Greeks and implied volatility
// in that pocket.
#include "brindlequay.h"
#include "pricing/american.h"
#include "pricing/bsm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bq::AmericanSetting;

struct Row {
    bool call;
    double S, K, T, r, q, sigma, price, refErr, fd;
    int line;
};

std::vector<Row> table() {
    static const std::vector<Row> rows = [] {
        std::vector<Row> out;
        std::ifstream in(std::string(BQ_TEST_DATA_DIR) + "/american_reference.csv");
        std::string line;
        std::getline(in, line);  // header
        int n = 1;
        while (std::getline(in, line)) {
            ++n;
            std::stringstream ss(line);
            std::string f[10];
            for (auto& x : f) std::getline(ss, x, ',');
            Row r{f[0] == "1", std::stod(f[1]), std::stod(f[2]), std::stod(f[3]), std::stod(f[4]), std::stod(f[5]),
                  std::stod(f[6]), std::stod(f[7]), std::stod(f[8]), f[9].empty() ? NAN : std::stod(f[9]), n};
            out.push_back(r);
        }
        return out;
    }();
    return rows;
}

bool inPocket(const Row& r) {
    const double drift = r.call ? r.q - r.r : r.r - r.q;
    return r.sigma >= 0.04 && r.sigma <= 0.15 && r.T >= 3.0 && drift >= (r.call ? 0.05 : 0.03);
}

std::string describe(const Row& r) {
    char b[200];
    std::snprintf(b, sizeof b, "line %d: %s S=%g K=%g T=%.6g r=%g q=%g sigma=%g", r.line, r.call ? "call" : "put", r.S,
                  r.K, r.T, r.r, r.q, r.sigma);
    return b;
}

// The error measure of the header: relative to the price, with a floor of
// 1e-6 of the strike for options worth less.
double scaleOf(double price, double K) { return std::fabs(price) + 1e-6 * K; }

struct Miss {
    double ratio;
    std::string text;
};

// Fails with the worst rows named when any row's error exceeds its bound.
void report(std::vector<Miss> misses, const char* what) {
    if (misses.empty()) return;
    std::sort(misses.begin(), misses.end(), [](const Miss& a, const Miss& b) { return a.ratio > b.ratio; });
    std::string text;
    for (size_t i = 0; i < misses.size() && i < 8; ++i) text += "\n  " + misses[i].text;
    ADD_FAILURE() << misses.size() << " rows outside the bound (" << what << "), worst first:" << text;
}

TEST(AmericanReference, TableCoversTheRangeAndThePocket) {
    const auto& rows = table();
    ASSERT_GE(rows.size(), 1900u);
    int pocket = 0, calls = 0, shortest = 0, longest = 0;
    for (const Row& r : rows) {
        pocket += inPocket(r);
        calls += r.call;
        shortest += r.T < 2.0 / 365;
        longest += r.T > 20.0;
    }
    EXPECT_GE(pocket, 700);
    EXPECT_GE(calls, 600);
    EXPECT_GT(shortest, 0);
    EXPECT_GT(longest, 20);
}

std::string rel(double x) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2e", x);
    return b;
}

// Every setting meets its accuracy over the whole table (the header's figures):
// against the reference, which is trusted to twice its own stated error (the
// difference of its two schemes), and against the high setting, both at worst
// and on 19 rows of 20.
TEST(AmericanReference, EverySettingMeetsItsAccuracyOverTheTable) {
    const double worstBound[3] = {5e-7, 5e-8, 2e-8}, typicalBound[2] = {3e-8, 4e-10};
    std::vector<Miss> vsRef[3], vsHigh[2];
    std::vector<double> spread[2];
    std::string nanRows;
    for (const Row& r : table()) {
        double p[3];
        for (int s = 0; s < 3; ++s)
            p[s] = bq::americanRow(r.call, r.S, r.K, r.T, r.r, r.q, r.sigma, static_cast<AmericanSetting>(s)).price;
        const double scale = scaleOf(r.price, r.K);
        for (int s = 0; s < 3; ++s) {
            if (!std::isfinite(p[s])) nanRows += "\n  " + describe(r) + " setting " + std::to_string(s);
            const double e = std::fabs(p[s] - r.price);
            const double bound = worstBound[s] * scale + 2.0 * r.refErr;
            if (!(e <= bound))
                vsRef[s].push_back({e / bound, describe(r) + " ours " + std::to_string(p[s]) + " reference " +
                                                    std::to_string(r.price) + " rel " + rel(e / scale)});
            if (s < 2) {
                const double d = std::fabs(p[s] - p[2]) / scale;
                spread[s].push_back(d);
                if (!(d <= worstBound[s])) vsHigh[s].push_back({d / worstBound[s], describe(r) + " rel to high " + rel(d)});
            }
        }
        // Never below the exercise value or the European value.
        const double intrinsic = std::max(r.call ? r.S - r.K : r.K - r.S, 0.0);
        EXPECT_GE(p[1], intrinsic - 1e-12 * r.K) << describe(r);
        EXPECT_GE(p[1], bq::bsmPrice(r.call, r.S, r.K, r.T, r.r, r.q, r.sigma) - 1e-12 * r.K) << describe(r);
    }
    EXPECT_TRUE(nanRows.empty()) << "rows without a value:" << nanRows;
    report(vsRef[0], "fast against the reference, 5e-7");
    report(vsRef[1], "accurate against the reference, 5e-8");
    report(vsRef[2], "high against the reference, 2e-8");
    report(vsHigh[0], "fast against high, 5e-7");
    report(vsHigh[1], "accurate against high, 5e-8");
    for (int s = 0; s < 2; ++s) {
        std::sort(spread[s].begin(), spread[s].end());
        EXPECT_LE(spread[s][spread[s].size() * 95 / 100], typicalBound[s]) << "setting " << s << " on 19 rows of 20";
    }
}

// The reference itself: where a grid was run, it agrees with the fixed-point
// engine to the grid's own error (first order in its step next to the exercise
// boundary, where the disputed rows sit: up to about 3e-5 of the strike).
// The boundary maps in vector lanes and point by point agree: every path the
// processor runs against the scalar one over every fifth row of the table
// (the pocket included), on the fast and accurate settings, to far less than
// either setting's error (they differ by rounding: 1e-13 at most).
TEST(AmericanReference, VectorAndScalarPathsAgree) {
    const bq::simd::Path was = bq::americanUsePath(bq::simd::Path::scalar);
    const auto& rows = table();
    std::vector<double> ref[2];
    for (size_t i = 0; i < rows.size(); i += 5)
        for (int s = 0; s < 2; ++s) {
            const Row& r = rows[i];
            ref[s].push_back(
                bq::americanRow(r.call, r.S, r.K, r.T, r.r, r.q, r.sigma, static_cast<AmericanSetting>(s)).price);
        }
    for (bq::simd::Path path : {bq::simd::Path::avx2, bq::simd::Path::avx512}) {
        if (!bq::simd::available(path)) continue;
        bq::americanUsePath(path);
        const double bound[2] = {1e-11, 1e-11};
        std::vector<Miss> misses;
        for (size_t i = 0, k = 0; i < rows.size(); i += 5, ++k)
            for (int s = 0; s < 2; ++s) {
                const Row& r = rows[i];
                const double p =
                    bq::americanRow(r.call, r.S, r.K, r.T, r.r, r.q, r.sigma, static_cast<AmericanSetting>(s)).price;
                const double d = std::fabs(p - ref[s][k]) / scaleOf(r.price, r.K);
                if (!(d <= bound[s]))
                    misses.push_back({d / bound[s], describe(r) + " setting " + std::to_string(s) + " " +
                                                        bq::simd::pathName(path) + " rel " + rel(d)});
            }
        report(misses, "vector path against scalar");
    }
    bq::americanUsePath(was);
}

// The named Greeks that move the boundary (vega, rho, phi, vanna, volga) on
// every path against the scalar one over every 25th row of the table, on the
// fast and accurate settings: the maps and premiums of the two agree to
// rounding, which the small steps of the differences raise to about 1e-8 of
// each Greek's scale.
TEST(AmericanReference, NamedGreeksAgreeOnEveryPath) {
    const bq::simd::Path was = bq::americanUsePath(bq::simd::Path::scalar);
    const auto& rows = table();
    const int slot[5] = {3, 5, 6, 7, 9};
    std::vector<std::array<double, 5>> ref[2];
    for (size_t i = 0; i < rows.size(); i += 25)
        for (int s = 0; s < 2; ++s) {
            const Row& r = rows[i];
            double out[11];
            bq::americanNamed(r.call, r.S, r.K, r.T, r.r, r.q, r.sigma, static_cast<AmericanSetting>(s), out);
            std::array<double, 5> g{};
            for (int j = 0; j < 5; ++j) g[static_cast<size_t>(j)] = out[slot[j]];
            ref[s].push_back(g);
        }
    for (bq::simd::Path path : {bq::simd::Path::avx2, bq::simd::Path::avx512}) {
        if (!bq::simd::available(path)) continue;
        bq::americanUsePath(path);
        std::vector<Miss> misses;
        for (size_t i = 0, k = 0; i < rows.size(); i += 25, ++k)
            for (int s = 0; s < 2; ++s) {
                const Row& r = rows[i];
                double out[11];
                bq::americanNamed(r.call, r.S, r.K, r.T, r.r, r.q, r.sigma, static_cast<AmericanSetting>(s), out);
                const double p = std::fabs(out[0]) + 1e-6 * r.K;
                const double scale[5] = {p / r.sigma, p * r.T, p * r.T, 1.0 / r.sigma, p / (r.sigma * r.sigma)};
                for (int j = 0; j < 5; ++j) {
                    const double want = ref[s][k][static_cast<size_t>(j)];
                    const double d = std::fabs(out[slot[j]] - want) / (std::fabs(want) + scale[j]);
                    if (!(d <= 1e-6))
                        misses.push_back({d / 1e-6, describe(r) + " setting " + std::to_string(s) + " greek " +
                                                        std::to_string(slot[j]) + " " + bq::simd::pathName(path) +
                                                        " rel " + rel(d)});
                }
            }
        report(misses, "named Greeks, vector path against scalar");
    }
    bq::americanUsePath(was);
}

TEST(AmericanReference, GridAgreesOnDisputedRows) {
    std::vector<Miss> misses;
    int checked = 0;
    for (const Row& r : table()) {
        if (!std::isfinite(r.fd)) continue;
        ++checked;
        const double e = std::fabs(r.fd - r.price), bound = 5e-5 * r.K;
        if (!(e <= bound)) misses.push_back({e / bound, describe(r)});
    }
    EXPECT_GE(checked, 700);
    report(misses, "grid against the fixed-point reference");
}

// The rows the pocket was found on, each on every setting.
TEST(AmericanReference, QuotedPocketRows) {
    // The first rows of the table (every setting was wrong there by up to 25 %).
    for (const Row& r : table()) {
        if (r.line > 6) break;
        for (int s = 0; s < 3; ++s) {
            const double p = bq::americanRow(false, r.S, r.K, r.T, r.r, r.q, r.sigma, static_cast<AmericanSetting>(s)).price;
            const double bound[3] = {5e-7, 5e-8, 2e-8};
            EXPECT_NEAR(p, r.price, bound[s] * scaleOf(r.price, r.K) + 2.0 * r.refErr) << describe(r) << " setting " << s;
        }
    }
}

std::vector<Row> pocketSample(size_t count) {
    std::vector<Row> out;
    const auto& rows = table();
    std::vector<Row> pocket;
    for (const Row& r : rows)
        if (inPocket(r) && r.price > 1e-3 * r.K) pocket.push_back(r);
    const size_t stride = std::max<size_t>(1, pocket.size() / count);
    for (size_t i = 0; i < pocket.size() && out.size() < count; i += stride) out.push_back(pocket[i]);
    return out;
}

// Named Greeks in the pocket against differences of high-setting prices.
TEST(AmericanReference, NamedGreeksInThePocket) {
    for (const Row& c : pocketSample(16)) {
        auto P = [&](double S, double T, double r, double q, double v) {
            return bq::americanRow(c.call, S, c.K, T, r, q, v, AmericanSetting::high).price;
        };
        const double hv = 1e-3 * c.sigma, h = 1e-4, hs = 1e-4 * c.S;
        const double p0 = P(c.S, c.T, c.r, c.q, c.sigma);
        const double ref[7] = {
            p0,
            (P(c.S + hs, c.T, c.r, c.q, c.sigma) - P(c.S - hs, c.T, c.r, c.q, c.sigma)) / (2 * hs),
            (P(c.S + hs, c.T, c.r, c.q, c.sigma) - 2 * p0 + P(c.S - hs, c.T, c.r, c.q, c.sigma)) / (hs * hs),
            (P(c.S, c.T, c.r, c.q, c.sigma + hv) - P(c.S, c.T, c.r, c.q, c.sigma - hv)) / (2 * hv),
            -(P(c.S, c.T + h, c.r, c.q, c.sigma) - P(c.S, c.T - h, c.r, c.q, c.sigma)) / (2 * h),
            (P(c.S, c.T, c.r + h, c.q, c.sigma) - P(c.S, c.T, c.r - h, c.q, c.sigma)) / (2 * h),
            (P(c.S, c.T, c.r, c.q + h, c.sigma) - P(c.S, c.T, c.r, c.q - h, c.sigma)) / (2 * h)};
        // Scales: the price, the spot sensitivities per unit of spot, the rest as they are.
        const double scale[7] = {c.price, 1.0, 1.0 / c.S, c.price / c.sigma, c.price, c.price * c.T, c.price * c.T};
        const double tol[7] = {5e-8, 1e-5, 1e-3, 1e-5, 1e-4, 1e-5, 1e-5};
        for (auto st : {AmericanSetting::fast, AmericanSetting::accurate}) {
            double out[11];
            bq::americanNamed(c.call, c.S, c.K, c.T, c.r, c.q, c.sigma, st, out);
            const double loose = st == AmericanSetting::fast ? 10.0 : 1.0;
            for (int j = 0; j < 7; ++j)
                EXPECT_NEAR(out[j], ref[j], tol[j] * loose * (std::fabs(ref[j]) + scale[j]))
                    << "greek " << j << " setting " << static_cast<int>(st) << " " << describe(c);
        }
    }
}

// Implied volatility in the pocket: the reference price gives back the row's
// volatility, to what the price's sensitivity allows.
TEST(AmericanReference, ImpliedVolInThePocket) {
    for (auto setting : {BQ_AMERICAN_FAST, BQ_AMERICAN_ACCURATE}) {
        const bq_american_settings st{sizeof(bq_american_settings), setting};
        for (const Row& c : pocketSample(24)) {
            const int32_t flag = c.call;
            double iv = 0, vega = 0;
            ASSERT_EQ(bq_iv_american(1, &c.price, &c.S, &c.K, &c.T, &c.r, &c.q, &flag, &iv, &vega, &st), 0);
            const double intrinsic = std::max(c.call ? c.S - c.K : c.K - c.S, 0.0);
            if (c.price - intrinsic < 1e-6 * c.K || !(vega * c.sigma > 1e-4 * c.price)) continue;
            const double tol = (2.0 * c.refErr + 3e-8 * c.price) / vega + 1e-9;
            EXPECT_NEAR(iv, c.sigma, tol) << setting << " " << describe(c);
        }
    }
}

// Implied volatility over the whole table on the accurate setting: every row
// whose price moves with the volatility (by the named Greeks' vega at the
// row's own volatility, not the vega returned, which is the slope at the
// answer and is small where a search settles on a flat stretch) gives back its
// volatility, to what the price's sensitivity allows.
TEST(AmericanReference, ImpliedVolOverTheTable) {
    const bq_american_settings st{sizeof(bq_american_settings), BQ_AMERICAN_ACCURATE};
    std::vector<Miss> misses;
    for (const Row& c : table()) {
        const double intrinsic = std::max(c.call ? c.S - c.K : c.K - c.S, 0.0);
        if (c.price - intrinsic < 1e-6 * c.K) continue;
        double named[11];
        bq::americanNamed(c.call, c.S, c.K, c.T, c.r, c.q, c.sigma, AmericanSetting::accurate, named);
        const double vega = named[3];
        if (!(vega * c.sigma > 1e-4 * c.price)) continue;
        const int32_t flag = c.call;
        double iv = 0;
        ASSERT_EQ(bq_iv_american(1, &c.price, &c.S, &c.K, &c.T, &c.r, &c.q, &flag, &iv, nullptr, &st), 0);
        const double tol = (2.0 * c.refErr + 3e-8 * c.price) / vega + 1e-9;
        if (!(std::fabs(iv - c.sigma) <= tol)) {
            char b[96];
            std::snprintf(b, sizeof b, " implied %.10g (bound %.3g)", iv, tol);
            misses.push_back({std::isfinite(iv) ? std::fabs(iv - c.sigma) / tol : 1e300, describe(c) + b});
        }
    }
    report(misses, "implied volatility, accurate");
}

// The vega returned with the implied volatility is the slope at the
// volatility returned, which the polish's last step (up to 1e-4 of it) may
// have moved from its last solve: the named Greeks' vega there, to 1e-6 of
// vega plus price / sigma, over the table on the accurate setting. Rows worth
// at least 1e-6 K over their exercise value whose price moves with the
// volatility, where early exercise counts (a put with r > 0, a call with
// q > 0) and the named vega comes from the implicit function (q and r more
// than 1e-4 apart). (Without the step's move, four rows of the table were off
// by more than that, up to 4.9 times the bound.)
TEST(AmericanReference, ImpliedVolsVegaIsTheNamedVegaThere) {
    std::vector<Miss> misses;
    for (const Row& c : table()) {
        const double intrinsic = std::max(c.call ? c.S - c.K : c.K - c.S, 0.0);
        if (c.price - intrinsic < 1e-6 * c.K || !((c.call ? c.q : c.r) > 0.0) || std::fabs(c.r - c.q) <= 1e-4)
            continue;
        double vega = NAN;
        const double iv =
            bq::americanImpliedVol(c.call, c.price, c.S, c.K, c.T, c.r, c.q, AmericanSetting::accurate, &vega);
        if (!std::isfinite(iv) || !(vega * iv > 1e-4 * c.price)) continue;
        double named[11];
        bq::americanNamed(c.call, c.S, c.K, c.T, c.r, c.q, iv, AmericanSetting::accurate, named);
        const double tol = 1e-6 * (std::fabs(named[3]) + c.price / iv);
        if (!(std::fabs(vega - named[3]) <= tol)) {
            char b[120];
            std::snprintf(b, sizeof b, " vega %.10g, named %.10g (bound %.3g)", vega, named[3], tol);
            misses.push_back({std::fabs(vega - named[3]) / tol, describe(c) + b});
        }
    }
    report(misses, "vega of the implied volatility, accurate");
}

// The implied volatility of the table's row at `line` on the fast and
// accurate settings comes back to the row's own, to what the price's
// sensitivity allows.
void expectImpliedVolOfLine(int line) {
    const auto& rows = table();
    const Row* c = nullptr;
    for (const Row& r : rows)
        if (r.line == line) c = &r;
    ASSERT_NE(c, nullptr) << line;
    for (auto setting : {BQ_AMERICAN_FAST, BQ_AMERICAN_ACCURATE}) {
        const bq_american_settings st{sizeof(bq_american_settings), setting};
        const int32_t flag = c->call;
        double iv = 0, vega = 0;
        // a sentence of an earlier failure, which is not this call's: a row
        // priced in the end leaves none (its failed trials say nothing)
        ASSERT_LT(bq_set_threads(-1), 0);
        ASSERT_EQ(bq_iv_american(1, &c->price, &c->S, &c->K, &c->T, &c->r, &c->q, &flag, &iv, &vega, &st), 0);
        EXPECT_EQ(std::string(bq_last_error()), "") << setting << " " << describe(*c);
        ASSERT_GT(vega * c->sigma, 1e-4 * c->price) << setting << " " << describe(*c);
        const double tol = (2.0 * c->refErr + 3e-8 * c->price) / vega + 1e-9;
        EXPECT_NEAR(iv, c->sigma, tol) << setting << " " << describe(*c);
    }
}

// A put worth 6.5e-175 (line 203: deep out of the money, 2.1 % volatility):
// its vega (2.5e-170) squares to zero in doubles, and the polish's step must
// not lose its curvature term to that (it doubled the step, 1.2e-6 off the
// target). The volatility returned prices back to the target on each setting,
// to what its own rounding allows (the price moves 800 times as fast as the
// volatility, relatively).
TEST(AmericanReference, ImpliedVolOfARowWorthAlmostNothing) {
    const auto& rows = table();
    const Row* c = nullptr;
    for (const Row& r : rows)
        if (r.line == 203) c = &r;
    ASSERT_NE(c, nullptr);
    ASSERT_LT(c->price, 1e-170);
    for (auto setting : {AmericanSetting::fast, AmericanSetting::accurate}) {
        double vega = 0;
        const double iv = bq::americanImpliedVol(c->call, c->price, c->S, c->K, c->T, c->r, c->q, setting, &vega);
        ASSERT_TRUE(std::isfinite(iv)) << static_cast<int>(setting);
        ASSERT_GT(vega * iv, 1e2 * c->price) << static_cast<int>(setting);
        const double back = bq::americanRow(c->call, c->S, c->K, c->T, c->r, c->q, iv, setting).price;
        EXPECT_NEAR(back, c->price, 1e-13 * (c->price + vega * iv)) << static_cast<int>(setting);
    }
}

// Rows whose implied-volatility search meets trial volatilities that fail on
// the fast and accurate settings and does not settle without the finest one:
// the search runs again with it, and the row's volatility comes back (the
// failed trials say nothing in the thread's last error).
TEST(AmericanReference, ImpliedVolWhereTheSearchNeedsTheFinestSetting) {
    for (int line : {176, 1311, 1471}) expectImpliedVolOfLine(line);
}

// A pocket row (a call, q - r = 5.9 %, 7 years, sigma 5.2 %) whose search
// steps far below the answer, to volatilities where no setting solves the
// boundary: that trial bounds the search from below, not from above (it came
// back NaN).
TEST(AmericanReference, ImpliedVolAfterATrialFarBelowTheAnswer) { expectImpliedVolOfLine(1210); }

// Far outside the covered range (a total variance of 100) the boundary does
// not settle on any setting: the value is NaN, never a number, the call still
// succeeds and the thread's last error says which row and why; the row next to
// it is priced as usual.
TEST(AmericanReference, UnsolvableRowIsNaNWithAReason) {
    const double S[] = {100, 100}, K[] = {80, 80}, T[] = {4, 4}, r[] = {0.04, 0.04}, q[] = {0.07, 0.07},
                 v[] = {5.0, 1.2};
    const int32_t puts[] = {0, 0};
    double out[2];
    for (int setting : {BQ_AMERICAN_FAST, BQ_AMERICAN_ACCURATE, BQ_AMERICAN_HIGH}) {
        const bq_american_settings st{sizeof(bq_american_settings), setting};
        ASSERT_EQ(bq_price_american(2, S, K, T, r, q, v, puts, out, nullptr, &st), 0);
        EXPECT_TRUE(std::isnan(out[0])) << setting;
        EXPECT_NE(std::string(bq_last_error()).find("could not be priced"), std::string::npos) << bq_last_error();
        EXPECT_NE(std::string(bq_last_error()).find("volatility 5"), std::string::npos) << bq_last_error();
        EXPECT_NEAR(out[1], 54.5257758, 5e-7 * 54.53) << setting;
    }
}

}  // namespace
