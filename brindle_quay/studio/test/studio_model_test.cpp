// The studio's input, its SSVI surface and the studio's own fit: the worked
// values, the parameter constraints and the round trip of an exact surface.
#include <bq_studio/studio_fit.h>
#include <bq_studio/studio_model.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace bq::studio;

namespace {
constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

// Quotes exactly on a surface: eleven from k = −0.3 to 0.3 at each expiry.
std::vector<Slice> exactSlices(const Ssvi& s) {
    std::vector<Slice> out;
    for (double T : s.ts) {
        std::vector<double> k, iv;
        // j = 5 lands at k = 0, where the surface's total variance is θ, so each slice's
        // at-the-money value starts the fit at the true θ.
        for (int j = 0; j <= 10; ++j) {
            k.push_back(-0.3 + 0.06 * j);
            iv.push_back(s.iv(k.back(), T));
        }
        out.emplace_back(T, k, iv);
    }
    return out;
}
}  // namespace

TEST(StudioModel, AtTheMoneyVolatilityOfASlice) {
    struct Case {
        const char* what;
        std::vector<double> k, iv;
        double T, atmIv;
    };
    // The quotes need not be sorted: the outer cases take the k nearest zero wherever it stands in
    // the list. With equal k, taking the second quote would give (0.5 + 0.21) / 2 = 0.355 instead
    // of 0.23.
    const Case cases[] = {
        {"interpolated to k = 0", {-0.1, 0.1}, {0.25, 0.21}, 0.5, 0.23},
        {"all above: the smallest k, no extrapolation", {0.3, 0.1, 0.2}, {0.30, 0.21, 0.25}, 1, 0.21},
        {"all below: the largest k", {-0.3, -0.05, -0.2}, {0.30, 0.24, 0.27}, 1, 0.24},
        {"a quote at 0 is used unchanged", {-0.1, 0.0, 0.1}, {0.25, 0.3, 0.21}, 1, 0.3},
        {"the first of equal k wins", {-0.1, -0.1, 0.1}, {0.25, 0.5, 0.21}, 1, 0.23},
        {"a k that is not a number is passed over", {-0.1, kNoValue, 0.1}, {0.25, 0.9, 0.21}, 1, 0.23},
    };
    for (const Case& c : cases) {
        const Slice s(c.T, c.k, c.iv);
        EXPECT_NEAR(s.atmIv(), c.atmIv, 1e-15) << c.what;
        EXPECT_NEAR(s.atmW(), c.atmIv * c.atmIv * c.T, 1e-15) << c.what;
    }
    // 0.23² · 0.5 = 0.02645: volatility is interpolated first and then squared, not the variances
    // averaged.
    EXPECT_NEAR(Slice(0.5, {-0.1, 0.1}, {0.25, 0.21}).atmW(), 0.02645, 1e-15);
    EXPECT_TRUE(std::isnan(Slice(0.5, {}, {}).atmW())) << "a slice without quotes has no at-the-money value";
}

TEST(StudioModel, WeightsAreOneAtTheMoneyAndHalfAtOneStandardDeviation) {
    const Slice s(0.5, {-0.1, 0.0, 0.1}, {0.25, 0.23, 0.21});
    const double a = s.atmW();
    // Both slices have T = 0.5 and a quote of 0.23 at k = 0, so they share the same at-the-money
    // variance a, and √a = 0.163 is one standard deviation in t too. The weights keep the order of
    // the quotes.
    const Slice t(0.5, {0.0, std::sqrt(a), -std::sqrt(a)}, {0.23, 0.2, 0.26});
    ASSERT_EQ(t.weights().size(), 3u);
    EXPECT_DOUBLE_EQ(t.weights()[0], 1.0);
    EXPECT_NEAR(t.weights()[1], 0.5, 1e-12);
    EXPECT_NEAR(t.weights()[2], 0.5, 1e-12);
    EXPECT_EQ(&t.weights(), &t.weights()) << "computed once and kept";
}

TEST(StudioModel, ThetaOutsideAndBetweenTheExpiries) {
    const Ssvi s{.rho = -0.5, .eta = 1, .gamma = 0.3, .ts = {0.1, 0.5, 1.0}, .thetas = {0.004, 0.02, 0.05}};
    struct Case {
        double T, theta;
    };
    // Between expiries θ is linear in T: 0.3 is halfway from 0.1 to 0.5 and gives 0.012. Before
    // the first and after the last it is proportional to T, so 0.05 halves 0.004 and 2.0 doubles
    // 0.05.
    for (const Case& c : {Case{0.05, 0.002}, Case{0.1, 0.004}, Case{0.3, 0.012}, Case{0.75, 0.035}, Case{1.0, 0.05},
                          Case{2.0, 0.1}}) {
        EXPECT_NEAR(s.theta(c.T), c.theta, 1e-15) << "T " << c.T;
    }
    EXPECT_TRUE(std::isnan(s.theta(kNoValue)));
    EXPECT_TRUE(std::isnan(Ssvi{}.theta(0.5))) << "no expiries";
    const Ssvi one{.rho = 0, .eta = 1, .gamma = 0.3, .ts = {0.5}, .thetas = {0.02}};
    // With one expiry there is nothing to interpolate, yet a time that is not a number must not
    // come back as a plausible θ.
    EXPECT_TRUE(std::isnan(one.theta(kNoValue))) << "a single expiry and a time that is not a number";
}

TEST(StudioModel, AtTheMoneyTotalVarianceIsThetaForEveryParameterSet) {
    const double params[][3] = {{-0.6, 1.1, 0.4}, {0.0, 0.5, 0.01}, {0.9, 1.0, 0.49}, {-0.998, 1.0, 0.25}};
    for (const auto& q : params) {
        const Ssvi s{.rho = q[0], .eta = q[1], .gamma = q[2], .ts = {0.05, 0.25, 1.0}, .thetas = {0.002, 0.01125, 0.05}};
        // At k = 0 the SSVI root is √(ρ² + 1 − ρ²) = 1, so w = θ/2 · (1 + 1) = θ whatever the
        // parameters. The times cover before, on, between and after the expiries.
        for (double T : {0.01, 0.05, 0.2, 0.7, 1.5}) EXPECT_NEAR(s.w(0, T), s.theta(T), 1e-15 * s.theta(T) + 1e-18);
    }
}

TEST(StudioModel, ImpliedVolatilityIsFlooredNeverZero) {
    const Ssvi s{.rho = 0, .eta = 1, .gamma = 0.3, .ts = {0.5, 1.0}, .thetas = {1e-20, 2e-20}};
    // Total variance is held at 1e-12 or more before the root, which gives about 1.4e-6 here, so
    // later divisions by the volatility stay finite.
    EXPECT_DOUBLE_EQ(s.iv(0, 0.5), std::sqrt(1e-12 / 0.5));
    EXPECT_GT(s.iv(0.1, 1.0), 0.0);
}

TEST(StudioModel, OnlyThetaIsSigned) {
    for (Greek g : kGreeks) EXPECT_EQ(isSigned(g), g == Greek::theta) << greekName(g).toStdString();
    EXPECT_EQ(greekNamed(QStringLiteral("vega")), Greek::vega);
    // Names match by exact case, and an unknown one gives no value instead of a default Greek.
    EXPECT_EQ(greekNamed(QStringLiteral("Vega")), std::nullopt);
}

TEST(StudioFit, MonotonePassCarriesEveryRaiseForward) {
    struct Case {
        std::vector<double> in, out;
    };
    // Each θ must reach 1.0001 times the one before it, as already raised: 0.02 lifts 0.01 to
    // 0.020002, and that lifts 0.005 to 0.0200040002.
    const Case cases[] = {
        {{0.010, 0.008}, {0.010, 0.010001}},
        {{0.02, 0.01, 0.005}, {0.02, 0.020002, 0.0200040002}},
        {{0.01, 0.02, 0.03}, {0.01, 0.02, 0.03}},
    };
    for (const Case& c : cases) {
        std::vector<double> t = c.in;
        monotonePass(t);
        ASSERT_EQ(t.size(), c.out.size());
        for (std::size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(t[i], c.out[i], 1e-15);
    }
    std::vector<double> withNaN = {0.01, kNoValue, 0.005};
    monotonePass(withNaN);
    EXPECT_TRUE(std::isnan(withNaN[1]));
    // The value after the gap is compared with its direct predecessor, not with the last number
    // seen, so 0.005 stays below 0.01.
    EXPECT_EQ(withNaN[2], 0.005) << "a comparison with a value that is not a number changes nothing";
}

TEST(StudioFit, NelderMeadFindsAQuadraticMinimumAndStopsAtOnceOnAConstant) {
    int calls = 0;
    const auto x = nelderMead(
        [&](const std::vector<double>& u) {
            ++calls;
            return (u[0] - 1) * (u[0] - 1) + (u[1] + 2) * (u[1] + 2);
        },
        {0, 0}, {0.5, 0.5});
    EXPECT_NEAR(x[0], 1, 1e-6);
    EXPECT_NEAR(x[1], -2, 1e-6);
    // Three starting vertices and, in two dimensions, at most four evaluations an iteration:
    // reflection, contraction and two for a shrink.
    EXPECT_LT(calls, 3 + 300 * 4) << "well before the 400th iteration";

    calls = 0;
    const auto c = nelderMead(
        [&](const std::vector<double>&) {
            ++calls;
            return 7.0;
        },
        {0.3, -0.2, 4}, {0.5, 0.5, 0.5});
    EXPECT_EQ(c, (std::vector<double>{0.3, -0.2, 4}));
    // Equal values at all four vertices meet the stopping test before the first iteration, which
    // is why the start comes back exactly.
    EXPECT_EQ(calls, 4) << "only the starting vertices are evaluated";
}

TEST(StudioFit, NelderMeadWithNoNumbersRunsItsBoundAndReturns) {
    int calls = 0;
    const auto x = nelderMead(
        [&](const std::vector<double>&) {
            ++calls;
            return kNoValue;
        },
        {1, 2, 3}, {0.5, 0.5, 0.5});
    EXPECT_EQ(x.size(), 3u);
    // A spread that is not a number never passes the stopping test, so the iteration bound alone
    // ends the search. Three dimensions cost up to five evaluations an iteration.
    EXPECT_LE(calls, 4 + 400 * 5);
    EXPECT_GT(calls, 400);
}

TEST(StudioFit, TheTransformsStayInsideTheNoArbitrageRegion) {
    // At ±40 a tanh or logistic curve has rounded to its limit, so the strict bounds hold only if
    // the limits themselves lie inside the region. Gamma may touch its ends.
    for (double u : {-40.0, -3.0, 0.0, 2.5, 40.0}) {
        const double rho = rhoOf(u);
        EXPECT_LT(std::abs(rho), 0.999);
        EXPECT_LT(etaOf(u, rho) * (1 + std::abs(rho)), 2.0);
        EXPECT_GE(gamOf(u), 0.01);
        EXPECT_LE(gamOf(u), 0.5);
    }
    // −0.46166 agrees with 0.999 · tanh(−0.5), and 0.255 is the middle of 0.01 to 0.5. These
    // inputs are the fit's starting point.
    EXPECT_NEAR(rhoOf(-1), -0.46166, 1e-5);
    EXPECT_NEAR(etaOf(0.5, rhoOf(-1)), 0.85172, 1e-5);
    EXPECT_DOUBLE_EQ(gamOf(0), 0.255);
}

TEST(StudioFit, AnExactSurfaceIsFittedBack) {
    const Ssvi truth{.rho = -0.6, .eta = 1.1, .gamma = 0.4, .ts = {0.05, 0.25, 1.0}, .thetas = {0.002, 0.01125, 0.05}};
    const Ssvi fit = fitSsvi(exactSlices(truth));
    EXPECT_NEAR(fit.rho, truth.rho, 1e-4);
    EXPECT_NEAR(fit.eta, truth.eta, 1e-4);
    EXPECT_NEAR(fit.gamma, truth.gamma, 1e-4);
    ASSERT_EQ(fit.thetas.size(), 3u);
    EXPECT_EQ(fit.ts, truth.ts);
    // The thetas differ by a factor of 25, so they are compared as ratios to hold each slice to
    // the same precision.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(fit.thetas[i] / truth.thetas[i], 1.0, 1e-6) << "slice " << i;
}

TEST(StudioFit, SeededRandomMarketsKeepTheConstraints) {
    // The standard fixes the engine's sequence but not how the distribution maps it, so the
    // markets may differ between libraries. The checks below are therefore bounds, not fitted
    // numbers.
    std::mt19937 rng(20261215);
    std::uniform_real_distribution<double> u(0, 1);
    for (int m = 0; m < 12; ++m) {
        std::vector<Slice> slices;
        const int n = 2 + static_cast<int>(u(rng) * 6);
        double T = 0.01 + 0.05 * u(rng);
        const double base = 0.1 + 0.5 * u(rng), skew = -0.8 + 1.2 * u(rng);
        for (int s = 0; s < n; ++s) {
            std::vector<double> k, iv;
            const int q = 5 + static_cast<int>(u(rng) * 40);
            for (int j = 0; j < q; ++j) {
                k.push_back((-0.5 + u(rng)) * (0.2 + 1.5 * std::sqrt(T)));
                iv.push_back(std::max(0.02, base + skew * k.back() + 0.8 * k.back() * k.back() + 0.03 * (u(rng) - 0.5)));
            }
            slices.emplace_back(T, k, iv);
            // The factor lies between 1.3 and 3.3, so expiries strictly ascend, as the monotone
            // check on θ needs.
            T *= 1.3 + 2 * u(rng);
        }
        const Ssvi fit = fitSsvi(slices);
        EXPECT_LT(std::abs(fit.rho), 0.999) << "market " << m;
        EXPECT_GT(fit.gamma, 0.01) << "market " << m;
        EXPECT_LT(fit.gamma, 0.5) << "market " << m;
        EXPECT_LT(fit.eta * (1 + std::abs(fit.rho)), 2.0) << "market " << m;
        // The last factor leaves room for rounding when a θ sits exactly on 1.0001 times its
        // predecessor.
        for (std::size_t i = 1; i < fit.thetas.size(); ++i)
            EXPECT_GE(fit.thetas[i], fit.thetas[i - 1] * 1.0001 * (1 - 1e-15)) << "market " << m;
    }
}

TEST(StudioFit, ANonFiniteVolatilityEndsItsThetaAtTheTopOfItsBracket) {
    const Ssvi truth{.rho = -0.6, .eta = 1.1, .gamma = 0.4, .ts = {0.05, 0.25, 1.0}, .thetas = {0.002, 0.01125, 0.05}};
    std::vector<Slice> slices = exactSlices(truth);
    slices[2].iv[0] = kNoValue;  // far from the money: the at-the-money value stays a number
    const double a = slices[2].atmW();
    const Ssvi fit = fitSsvi(slices);
    ASSERT_EQ(fit.thetas.size(), 3u);
    // An error that is not a number loses every comparison, so the search drifts to the upper end,
    // 1.25 times the at-the-money variance: 0.05 gives 0.0625. The other slices still determine ρ.
    EXPECT_NEAR(fit.thetas[2] / (a * 1.25), 1.0, 1e-9);
    EXPECT_LT(std::abs(fit.rho), 0.999);
}

TEST(StudioFit, NoSlicesGiveTheStartParameters) {
    // Without quotes the objective has nothing to tell apart, so the search returns its start (−1,
    // 0.5, 0) and the transforms turn that into parameters.
    const Ssvi fit = fitSsvi({});
    EXPECT_NEAR(fit.rho, rhoOf(-1), 1e-15);
    EXPECT_NEAR(fit.eta, etaOf(0.5, rhoOf(-1)), 1e-15);
    EXPECT_DOUBLE_EQ(fit.gamma, 0.255);
    EXPECT_TRUE(fit.ts.empty());
    EXPECT_TRUE(fit.thetas.empty());
}
