// The sampled surface: rows moved onto slices, ticks, labels, colour range,
// contour levels and cells, the Greeks of a grid point and the normal
// distribution function.
#include <bq_studio/studio_field.h>
#include <bq_studio/studio_fit.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace bq::studio;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The quote at k = 0 pins the at-the-money volatility to iv whatever the skew around it, so 0.2 at
// T = 1 gives a total variance of 0.04.
Slice flat(double T, double iv = 0.2) { return Slice(T, {-0.1, 0.0, 0.1}, {iv + 0.01, iv, iv - 0.005}); }

Market marketOf(std::vector<Slice> slices) { return Market{.name = "m", .symbol = "SPX", .slices = std::move(slices), .extras = {}, .fitted = std::nullopt}; }

Field fieldOf(std::vector<Slice> slices) {
    Market m = marketOf(std::move(slices));
    // The fit reads m.slices because the parameter has been moved from by now.
    return surfaceField(m, fitSsvi(m.slices));
}

std::vector<QString> labelsOf(const std::vector<Tick>& ticks) {
    std::vector<QString> out;
    for (const Tick& t : ticks) out.push_back(t.label);
    return out;
}
}  // namespace

TEST(StudioField, RowsSpanTheExpiriesInRootTime) {
    const Field f = fieldOf({flat(0.02), flat(1.0)});
    // Positions are measured in √T from the first expiry to the last, so 0.02 and 1.0 span 0.8586
    // and land on rows 0 and 32.
    const double s0 = std::sqrt(0.02);
    EXPECT_NEAR(s0, 0.1414, 1e-4);
    EXPECT_NEAR(1 - s0, 0.8586, 1e-4);
    EXPECT_DOUBLE_EQ(f.rowPos[0], 0.0);
    EXPECT_DOUBLE_EQ(f.rowPos[32], 1.0);
    EXPECT_NEAR(f.rowT[0], 0.02, 1e-15);
    EXPECT_NEAR(f.rowT[32], 1.0, 1e-15);
    EXPECT_NEAR(f.rowPos[16], 0.5, 1e-15);
    ASSERT_TRUE(f.rowSlices[0] && f.rowSlices[32]);
    EXPECT_EQ(f.rowSlices[0]->T, 0.02);
    // A row between expiries has a time but no slice, so an entry must be tested before it is
    // used.
    EXPECT_FALSE(f.rowSlices[1]);
    EXPECT_EQ(f.rowAxis, QStringLiteral("Expiry"));
}

TEST(StudioField, ASliceTooCloseToATakenRowGetsNoRow) {
    // 0.021 lies at (0.1449 − 0.1414) / 0.8586 = 0.004, about an eighth of the 1/32 between rows.
    // Its nearest row is 0, which 0.02 holds, and it is left out.
    const Field f = fieldOf({flat(0.02), flat(0.021), flat(1.0)});
    int rows = 0;
    for (const auto& s : f.rowSlices) {
        if (!s) continue;
        ++rows;
        EXPECT_NE(s->T, 0.021);
    }
    EXPECT_EQ(rows, 2);
}

TEST(StudioField, LabelsComeFromTheSliceElseFromTheTime) {
    Slice a = flat(7 / 365.0);
    a.label = QStringLiteral("Dec 22");
    const Field f = fieldOf({a, flat(2.0)});
    EXPECT_EQ(f.labels[0], QStringLiteral("Dec 22"));
    EXPECT_EQ(f.labels[32], QStringLiteral("2.0y"));
    struct Case {
        double days;
        const char* text;
    };
    // The cases bracket the changes of unit: 59.4 days are still days and 90 are months, 539 are
    // still months and 730 are years. Half a day shows as 1d, and 1000 / 365 = 2.74 as 2.7y.
    for (const Case& c : {Case{0.5, "1d"}, Case{1.49, "1d"}, Case{14, "14d"}, Case{59.4, "59d"}, Case{90, "3m"},
                          Case{365, "12m"}, Case{539, "18m"}, Case{730, "2.0y"}, Case{1000, "2.7y"}})
        EXPECT_EQ(daysLabel(c.days / 365), QString::fromLatin1(c.text)) << c.days;
}

TEST(StudioField, TermTicksInsideTheExpiryRange) {
    const Field f = fieldOf({flat(2 / 365.0), flat(0.25), flat(2.0)});
    EXPECT_EQ(labelsOf(f.termTicks), (std::vector<QString>{"7d", "30d", "3m", "6m", "12m", "2.0y"}));
    // Both differences are the same, so the expected position is 1: a tick exactly on the last
    // expiry is kept.
    EXPECT_NEAR(f.termTicks.back().pos, (std::sqrt(2.0) - std::sqrt(2 / 365.0)) / (std::sqrt(2.0) - std::sqrt(2 / 365.0)), 1e-12);
    EXPECT_EQ(labelsOf(f.zTicks), (std::vector<QString>{"-3", "-2", "-1", "ATM", "+1", "+2"}));
    // ATM is z = 0 on an axis from −3.5 to 2.5, hence (0 + 3.5) / 6.
    EXPECT_NEAR(f.zTicks[3].pos, 3.5 / 6, 1e-15);
}

TEST(StudioField, ColumnsInStandardDeviations) {
    const Field f = fieldOf({flat(0.1), flat(1.0)});
    // Forty steps of 0.15 cover −3.5 to 2.5. No column falls on zero: column 23 is at −0.05 and
    // column 24 at 0.10, so 23 stands nearest the money.
    ASSERT_EQ(f.zs.size(), 41u);
    EXPECT_DOUBLE_EQ(f.zs[0], -3.5);
    EXPECT_DOUBLE_EQ(f.zs[40], 2.5);
    EXPECT_NEAR(f.zs[20], -0.5, 1e-15);
    EXPECT_NEAR(f.zs[23], -0.05, 1e-15);
    int nearest = 0;
    for (int i = 1; i < 41; ++i)
        if (std::abs(f.zs[i]) < std::abs(f.zs[nearest])) nearest = i;
    EXPECT_EQ(nearest, 23);
    EXPECT_DOUBLE_EQ(Field::xPos(20), 0.5);
    // k is z times the row's √θ, so the same k falls in different columns on different rows.
    // Column 10 of 40 steps gives 0.25.
    EXPECT_NEAR(f.xOfK(5, f.zs[10] * f.sqrtTheta[5]), 0.25, 1e-12);
    EXPECT_EQ(f.nearestRow(0.5), 16);
    EXPECT_EQ(f.nearestRow(-3), 0);
    // Values are stored row by row, index r · 41 + i, 33 · 41 = 1353 in all.
    for (int r = 0; r < 33; ++r)
        for (int i = 0; i < 41; ++i)
            EXPECT_DOUBLE_EQ(f.ivs[r * 41 + i], f.rowIv(r, f.zs[i] * f.sqrtTheta[r]));
}

TEST(StudioField, ColourRangeSnapsOutwardAndIsAtLeastOneStep) {
    // Equal values would give a range of no width, so the top is raised by one step of 0.02.
    EXPECT_EQ(colourRange(std::vector<double>(1353, 0.2)), (std::pair<double, double>{0.2, 0.22}));
    std::vector<double> spread(1353);
    // The values run from 0.131 to 0.331, and the ends go outward to the multiples of 0.02 around
    // them: 0.12 and 0.34.
    for (int i = 0; i < 1353; ++i) spread[i] = 0.131 + 0.2 * i / 1352.0;
    const auto [lo, hi] = colourRange(spread);
    EXPECT_DOUBLE_EQ(lo, 0.12);
    EXPECT_DOUBLE_EQ(hi, 0.34);
    spread[0] = kNaN;  // sorted last, ranked like a large value
    EXPECT_EQ(colourRange(spread).first, 0.12);
}

TEST(StudioField, ContourLevelsAtWholeSteps) {
    // The multiples of 0.025 inside the range are 0.15 to 0.3. The neighbours 0.125 and 0.325 fall
    // outside.
    const std::vector<double> levels = contourLevels(0.14, 0.32);
    ASSERT_EQ(levels.size(), 7u);
    for (std::size_t i = 0; i < levels.size(); ++i) EXPECT_NEAR(levels[i], 0.15 + 0.025 * i, 1e-12);
    EXPECT_TRUE(contourLevels(0.2, 0.2).empty());
    EXPECT_TRUE(contourLevels(kNaN, 0.2).empty());
    // Steps of 0.025 would give 321 levels here, so a wide range must get a coarser spacing.
    EXPECT_EQ(contourLevels(0, 8).size(), 9u);
}

TEST(StudioField, CellContourEdgesAndSaddles) {
    // Corners run a (0, 0), b (1, 0), c (1, 1), d (0, 1), and out holds x, y pairs, two points to
    // a segment. In the saddles below a and c are joined through the middle, so the segments cut
    // off b and d.
    struct Case {
        double a, b, c, d, level;
        std::vector<double> out;
    };
    const Case cases[] = {
        {0, 1, 1, 0, 0.5, {0.5, 0, 0.5, 1}},
        {1, 0, 1, 0, 0.5, {0.5, 0, 1, 0.5, 0.5, 1, 0, 0.5}},  // saddle, reordered
        {0, 1, 0, 1, 0.6, {0.6, 0, 1, 0.4, 0.4, 1, 0, 0.6}},  // saddle, mean below like a: unchanged
        {0.5, 0.5, 0.5, 0.5, 0.5, {}},                       // equal to the level is not below it
        {0.5, 0.5, 0, 0, 0.5, {1, 0, 0, 0}},
        {0, 0, 0, 0, 0.5, {}},
        {kNaN, 1, 1, 1, 0.5, {}},
    };
    for (const Case& c : cases) {
        const std::vector<double> got = cellContour(c.a, c.b, c.c, c.d, c.level).list();
        ASSERT_EQ(got.size(), c.out.size()) << c.a << " " << c.b << " " << c.c << " " << c.d;
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.out[i], 1e-15);
    }
}

TEST(StudioField, PercentTexts) {
    EXPECT_EQ(pct(0.2, 0), QStringLiteral("20%"));
    EXPECT_EQ(pct(0.23456), QStringLiteral("23.46%"));
    EXPECT_EQ(pct(1.0512, 1), QStringLiteral("105.1%"));
}

TEST(StudioField, GreeksOfAGridPoint) {
    for (double sigma : {0.05, 0.2, 0.8})
        for (double T : {0.01, 0.5, 3.0}) {
            // At the forward d1 = σ√T / 2, and the normal density stays below 0.4, so delta
            // exceeds one half by less than d1. With 0.2 and 0.5, d1 is 0.071 and delta 0.528.
            const double d = greekAt(Greek::delta, 0, T, sigma);
            EXPECT_GT(d, 0.5);
            EXPECT_LT(d, 0.5 + sigma * std::sqrt(T) / 2) << sigma << " " << T;
        }
    // Below the forward the delta is that of a put: d1 = (0.001 + 0.02) / 0.2 = 0.105, and N(d1) −
    // 1 = −0.458. It jumps by one across k = 0.
    const double put = greekAt(Greek::delta, -0.001, 1, 0.2);
    EXPECT_NEAR(put, -0.46, 0.005);
    EXPECT_GT(put, -0.5);
    // Against finite differences of an undiscounted Black call on a forward of 100.
    auto call = [](double F, double K, double T, double s) {
        const double d1 = (std::log(F / K) + s * s * T / 2) / (s * std::sqrt(T));
        const double d2 = d1 - s * std::sqrt(T);
        return F * 0.5 * std::erfc(-d1 / std::sqrt(2)) - K * 0.5 * std::erfc(-d2 / std::sqrt(2));
    };
    const double k = 0.05, T = 0.4, s = 0.25, K = 100 * std::exp(k), h = 1e-3;
    // Dividing by h² magnifies rounding: errors near 1e-14 become about 1e-8 at this step, within
    // the tolerance, but a much smaller h would exceed it.
    const double gamma = (call(100 + h, K, T, s) - 2 * call(100, K, T, s) + call(100 - h, K, T, s)) / (h * h);
    EXPECT_NEAR(greekAt(Greek::gamma, k, T, s), gamma, 1e-6);  // per 1 % move: 100 · 0.01 · Γ
    const double vega = (call(100, K, T, s + h) - call(100, K, T, s - h)) / (2 * h);
    EXPECT_NEAR(greekAt(Greek::vega, k, T, s), vega * 0.01, 1e-6);
    const double dT = 1e-5;
    // The sign turns growth with T into loss as time passes, and 365 makes it a daily figure.
    const double theta = -(call(100, K, T + dT, s) - call(100, K, T - dT, s)) / (2 * dT) / 365;
    EXPECT_NEAR(greekAt(Greek::theta, k, T, s), theta, 1e-6);
    EXPECT_DOUBLE_EQ(greekAt(Greek::iv, k, T, s), s);
}

TEST(StudioField, NormCdfAgainstAnExactReference) {
    EXPECT_NEAR(normCdf(0), 0.5, 1e-7);
    for (double x = -8; x <= 8; x += 0.01) {
        const double exact = 0.5 * std::erfc(-x / std::sqrt(2.0));
        // The bound is relative so that the left tail is held to account as well. The 1e-16 term
        // takes over near x = −8, where the exact value is itself about 6e-16.
        EXPECT_NEAR(normCdf(x), exact, 1.2e-7 * std::max(exact, 1e-300) + 1e-16) << x;
        EXPECT_NEAR(normCdf(-x), 1 - normCdf(x), 1e-15);
    }
}

TEST(StudioField, GreekValuesScaleAndLevels) {
    const Field f = fieldOf({flat(7 / 365.0, 0.3), flat(0.25, 0.22), flat(1.0, 0.18)});
    // Callers may hold this reference: a second request returns the same vector, and iv hands out
    // ivs itself without a copy.
    const std::vector<double>& g = f.values(Greek::gamma);
    EXPECT_EQ(&g, &f.values(Greek::gamma)) << "computed once";
    EXPECT_EQ(&f.values(Greek::iv), &f.ivs);
    EXPECT_DOUBLE_EQ(g[7 * 41 + 3], greekAt(Greek::gamma, f.zs[3] * f.sqrtTheta[7], f.rowT[7], f.ivs[7 * 41 + 3]));
    // Gamma scales by its 98th percentile of absolute values.
    std::vector<double> mags;
    for (double v : g) mags.push_back(std::abs(v));
    std::sort(mags.begin(), mags.end());
    // floor(0.98 · 1353) = 1325, an index into the sorted magnitudes. The larger values above it
    // do not set the scale.
    const double m = mags[static_cast<std::size_t>(std::floor(0.98 * 1353))];
    EXPECT_DOUBLE_EQ(f.scale(Greek::gamma)(m), 1.0);
    EXPECT_DOUBLE_EQ(f.scale(Greek::delta)(-0.4), -0.4);
    EXPECT_DOUBLE_EQ(f.scale(Greek::iv)(f.ivHi), 1.0);
    EXPECT_LT(f.scale(Greek::theta)(f.values(Greek::theta)[20]), 0.0);
    for (Greek greek : kGreeks) {
        const auto& levels = f.levels(greek);
        EXPECT_FALSE(levels.empty()) << greekName(greek).toStdString();
        EXPECT_LE(levels.size(), 10u);
        EXPECT_TRUE(std::is_sorted(levels.begin(), levels.end()));
        EXPECT_EQ(&levels, &f.levels(greek)) << "cached";
    }
    // Volatilities outside the colour range clamp to its ends.
    EXPECT_DOUBLE_EQ(f.zOf(f.ivLo - 1), 0.0);
    EXPECT_DOUBLE_EQ(f.zOf(f.ivHi + 1), 1.0);
}

TEST(StudioField, AMarketOutsideTheInvariantsGivesNoNumbersButNoFailure) {
    // One slice, two slices at the same time, a slice without quotes, no slice.
    const std::vector<std::vector<Slice>> markets = {
        {flat(0.25)},
        {flat(0.25), flat(0.25, 0.3)},
        {flat(0.1), Slice(0.3, {}, {}), flat(1.0)},
        {},
    };
    // These inputs must still give arrays of full size, since painters index them without asking
    // how many slices there were.
    for (const auto& slices : markets) {
        const Field f = fieldOf(slices);
        ASSERT_EQ(f.ivs.size(), 1353u);
        bool someNaN = false;
        for (double v : f.ivs) someNaN = someNaN || std::isnan(v);
        EXPECT_TRUE(someNaN) << slices.size() << " slices";
        for (Greek g : kGreeks) {
            EXPECT_EQ(f.values(g).size(), 1353u);
            EXPECT_LE(f.levels(g).size(), 64u);
            (void)f.scale(g)(0.1);
        }
        // Even where row positions are not numbers, the result must be usable as an index.
        EXPECT_GE(f.nearestRow(0.5), 0);
    }
}
