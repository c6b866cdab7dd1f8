/*
 * Checks the closed-form and tree pricing functions against known values and against relations
 * that hold between prices, then the small shared parts of the engine interface. The pricing tests
 * call free functions directly and share no state. The interface tests use a stub engine with
 * empty answers, because the label is built in the base class from the kind and version that the
 * stub supplies. The last test turns fit records into JSON and checks member order, NaN and number
 * types.
 */
#include <bq_engine/engine.h>
#include <bq_engine/formulas.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace bq_engine;

TEST(Formulas, NormCdfSymmetryAcrossTheSwitch) {
    EXPECT_EQ(normCdf(0.0), 0.5);
    // Three of the points crowd round 2√2, about 2.8284, so a step in the function there would
    // push the sum of the two tails away from 1.
    for (double x : {0.1, 1.0, 2.8, 2.8284271247461903, 2.83, 4.0, 7.5})
        EXPECT_NEAR(normCdf(x) + normCdf(-x), 1.0, 1e-15) << x;
    EXPECT_NEAR(normCdf(1.0), 0.8413447460685429, 1e-15);
    // The value is tiny, so the tolerance is too: 1e-21 is about 3.5e-15 of it. The 1e-15 used
    // above would allow an error of several parts in a billion.
    EXPECT_NEAR(normCdf(-5.0), 2.866515718791939e-07, 1e-21);
}

TEST(Formulas, ValuesAndProbabilities) {
    // Flag 2 is a put, like 0.
    const auto v = formulaValues({100, 100, 100}, {100, 100, 100}, {1, 1, 1}, {0.05, 0.05, 0.05}, {0, 0, 0},
                                 {0.2, 0.2, 0.2}, {1, 0, 2}, {false, false, false});
    EXPECT_NEAR(v[0], 10.450583572185565, 1e-12);
    // A tolerance of zero asks for equal values, so both put flags must give the same price.
    EXPECT_NEAR(v[1], v[2], 0.0);
    // Put-call parity without dividends: call minus put is S - K·exp(-rT), here 100 - 95.123 =
    // 4.877.
    EXPECT_NEAR(v[0] - v[1], 100 - 100 * std::exp(-0.05), 1e-12);
    // T = 0 gives intrinsic value and a 0/1 probability.
    const auto z = formulaValues({110}, {100}, {0}, {0.05}, {0}, {0.2}, {1}, {false});
    EXPECT_NEAR(z[0], 10.0, 1e-8);
    // With no time left, the spot alone decides: 110 is above the strike of 100 and gives 1, while
    // 90 gives 0.
    const auto p = formulaProbItm({110, 90}, {100, 100}, {0, 0}, {0.05, 0.05}, {0, 0}, {0.2, 0.2}, {1, 1});
    EXPECT_EQ(p[0], 1.0);
    EXPECT_EQ(p[1], 0.0);
}

// The tree only approximates the closed formula, hence the wide 0.03 in the first check. Immediate
// exercise involves no such error: 100 - 50 is 50 to within 1e-12.
TEST(Formulas, BinomialAmerican) {
    // No dividends: the American call is the European call within the tree's error.
    EXPECT_NEAR(crrAmerican(true, 100, 100, 1, 0.05, 0, 0.2), 10.450583572185565, 0.03);
    // Deep in the money the put is exercised at once.
    EXPECT_NEAR(crrAmerican(false, 50, 100, 1, 0.05, 0, 0.2), 50.0, 1e-12);
    // Tiny volatility with a large rate clamps the up probability instead of going negative.
    const double v = crrAmerican(true, 100, 90, 1, 0.5, 0, 1e-6);
    EXPECT_TRUE(std::isfinite(v));
    // Exercising at once yields 100 - 90 = 10, and an American option can't be worth less than
    // that.
    EXPECT_GE(v, 10.0);
    // The American put is worth at least the European one.
    EXPECT_GE(crrAmerican(false, 100, 100, 1, 0.05, 0, 0.2), Bsm(100, 100, 1, 0.05, 0, 0.2, false).value());
}

namespace {
// Gives every call an empty answer, so that the class can be instantiated and the functions
// inherited from BqEngine tested without a library or a service.
class StubEngine : public BqEngine {
public:
    StubEngine(EngineKind k, QString v) : k_(k), v_(std::move(v)) {}
    EngineKind kind() const override { return k_; }
    QString version() const override { return v_; }
    QCoro::Task<std::vector<double>> impliedVol(std::vector<double>, std::vector<double>, std::vector<double>,
                                                std::vector<double>, std::vector<double>, std::vector<double>,
                                                std::vector<int32_t>, bool) override {
        co_return std::vector<double>{};
    }
    QCoro::Task<Columns> greeks(std::vector<double>, std::vector<double>, std::vector<double>, std::vector<double>,
                                std::vector<double>, std::vector<double>, std::vector<int32_t>, bool) override {
        co_return Columns{};
    }
    QCoro::Task<std::pair<std::vector<SviFit>, int64_t>> fitSvi(std::vector<std::vector<double>>,
                                                                std::vector<std::vector<double>>,
                                                                std::vector<double>) override {
        co_return std::pair<std::vector<SviFit>, int64_t>{};
    }
    QCoro::Task<SsviFit> fitSsvi(std::vector<std::vector<double>>, std::vector<std::vector<double>>,
                                 std::vector<double>) override {
        co_return SsviFit{};
    }
    GexCalc& gex() override { return gex_; }
    QCoro::Task<Partials> partials(std::vector<bq::data::Quote>, std::vector<double>) override {
        co_return Partials{};
    }
    QCoro::Task<BookResult> computeBook(std::vector<bq::data::Quote>, QString) override { co_return BookResult{}; }
    QCoro::Task<Grid> grid(GridSpec) override { co_return Grid{}; }

private:
    GexCalc gex_;
    EngineKind k_;
    QString v_;
};
}  // namespace

TEST(EngineInterface, LabelsAndKinds) {
    EXPECT_EQ(StubEngine(EngineKind::hosted, "").label(), QStringLiteral("Hosted engine"));
    EXPECT_EQ(StubEngine(EngineKind::hosted, "2.1").label(), QStringLiteral("Hosted engine 2.1"));
    // The embedded label keeps the space on either side of the version, so an empty one leaves two
    // spaces. The hosted label drops its space instead.
    EXPECT_EQ(StubEngine(EngineKind::embedded, "").label(), QStringLiteral("Engine  on this machine"));
    EXPECT_EQ(StubEngine(EngineKind::embedded, "0.1.0").label(), QStringLiteral("Engine 0.1.0 on this machine"));
    EXPECT_EQ(engineKindText(EngineKind::embedded), QStringLiteral("EngineKind.embedded"));
    EXPECT_EQ(engineKindText(EngineKind::hosted), QStringLiteral("EngineKind.hosted"));
}

TEST(EngineInterface, FitRecordsKeepNaNAndStatus) {
    SviFit f;
    f.a = std::numeric_limits<double>::quiet_NaN();
    f.status = -3;
    const auto j = f.toJson();
    std::vector<std::string> keys;
    // The keys are collected in iteration order, so the check covers their order as well as their
    // names.
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "rho", "m", "s", "rmse", "min_g", "status"}));
    EXPECT_TRUE(j["a"].is_number_float());
    // In memory the value is still a NaN number. nlohmann's own dump would write it as null, so
    // the test reads the object and not its text.
    EXPECT_TRUE(std::isnan(j["a"].get<double>()));
    EXPECT_TRUE(j["status"].is_number_integer());
    EXPECT_EQ(j["status"].get<int64_t>(), -3);
    SsviFit s;
    s.theta = {0.01, 0.04};
    const auto js = s.toJson();
    keys.clear();
    for (auto it = js.begin(); it != js.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"rho", "eta", "gamma", "rmse", "theta", "status"}));
    EXPECT_EQ(js["theta"].size(), 2u);
}
