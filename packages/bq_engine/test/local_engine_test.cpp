/*
 * Drives the pricing, fitting, certificate, grid and indicator bindings against two shared
 * libraries: a real engine, whose numbers are compared with closed forms, and a scripted one,
 * whose mode selects failures and odd buffers. Worker functions return tasks, and run() waits for
 * a task and hands back its value or rethrows its exception. The scripted library keeps its mode,
 * last key and call counter in process-wide state, so a test sets the mode before the call it
 * wants to influence. The local engine tests also choose the library through an environment
 * variable, which has to be set before openLocalEngine.
 */
#include <bq_testing/run_task.h>

#include <bq_engine/ffi/engine_ffi.h>
#include <bq_engine/formulas.h>
#include <bq_engine/local_engine.h>
#include <bq_engine/workers.h>

#include <QLibrary>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <random>

using namespace bq_engine;
using bq::data::Quote;
using bq::testing::run;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Both macros must expand to string literals supplied by the build, because QStringLiteral works
// on literals at compile time.
const QString kReal = QStringLiteral(BQ_REAL_ENGINE);
const QString kFake = QStringLiteral(BQ_FAKE_ENGINE);

// Loads the scripted library and sets its mode for one scope. The loader maps a library once per
// process, so a mode set through this handle is also seen by an Engine or worker that opens the
// same path.
struct FakeMode {
    explicit FakeMode(int m) : lib(kFake) {
        lib.load();
        set(m);
    }
    // Going back to mode 0 keeps a scripted failure from leaking into the next test, even when an
    // ASSERT returns early. Destroying the QLibrary member does not unload the library, so its
    // state would otherwise persist.
    ~FakeMode() { set(0); }
    void set(int m) { reinterpret_cast<void (*)(int)>(lib.resolve("fake_set_mode"))(m); }
    QString lastKey() {
        auto get = reinterpret_cast<int64_t (*)(char*, int64_t)>(lib.resolve("fake_last_key"));
        // The first call, with a null buffer, asks only for the length. The extra byte leaves room
        // for a terminating NUL, which pop_back removes again before the conversion.
        std::string s(static_cast<size_t>(get(nullptr, 0)) + 1, '\0');
        get(s.data(), static_cast<int64_t>(s.size()));
        s.pop_back();
        return QString::fromStdString(s);
    }
    int64_t calCalls() { return reinterpret_cast<int64_t (*)()>(lib.resolve("fake_cal_calls"))(); }
    QLibrary lib;
};

// Spot 100, rate 0.03 and yield 0.01 are fixed here, and the closed form in the grid test repeats
// them as literals, so a change here must be made there too.
Quote quote(double strike, bool call, bool american, double price, double T = 0.5) {
    Quote q;
    q.strike = strike;
    q.call = call;
    q.american = american;
    q.price = price;
    q.spot = 100;
    q.T = T;
    q.r = 0.03;
    q.q = 0.01;
    return q;
}

// A European quote priced at sigma, with its open interest.
Quote priced(double strike, bool call, double sigma, double oi, double T = 0.5) {
    // The price of 0 is only a placeholder. The formula price at sigma replaces it, so a solver
    // given this quote should return sigma.
    Quote q = quote(strike, call, false, 0, T);
    q.price = Bsm(q.spot, strike, T, q.r, q.q, sigma, call).value();
    q.oi = oi;
    return q;
}

std::vector<QString> names(const Columns& c) {
    std::vector<QString> n;
    for (const auto& [k, v] : c) n.push_back(k);
    return n;
}

// Returns a reference into c, so c must outlive the result. A missing name records a failure
// without stopping the test, and the static empty vector gives that path something valid to refer
// to.
const std::vector<double>& col(const Columns& c, const char* name) {
    for (const auto& [k, v] : c)
        if (k == QLatin1String(name)) return v;
    static const std::vector<double> none;
    ADD_FAILURE() << "no column " << name;
    return none;
}

// Looks up one measure, indexed [time step][spot]. The reference points into g and must not
// outlive it.
const std::vector<std::vector<double>>& measure(const Grid& g, const char* name) {
    for (const auto& [k, v] : g)
        if (k == QLatin1String(name)) return v;
    static const std::vector<std::vector<double>> none;
    ADD_FAILURE() << "no measure " << name;
    return none;
}

}  // namespace

// ---- Book pricing worker -----------------------------------------------------

TEST(BookWorker, PricesTheBookWithTheRealLibraryAndACertificate) {
    // One book mixes European and American rows so that both passes run and their columns have to
    // be merged back in row order. A call at 500 on a spot of 100 is above any price the model can
    // reach.
    std::vector<Quote> rows{priced(95, true, 0.22, 10), priced(105, false, 0.25, 5), quote(100, true, true, 6.0),
                            quote(100, true, false, 500.0)};  // the last price has no volatility
    const BookResult r = run(runEngine({kReal, QStringLiteral("Brindle Quay job 7: chain.csv"), std::nullopt, rows}));
    ASSERT_FALSE(r.error) << r.error->toStdString();
    const auto n = names(r.columns);
    ASSERT_FALSE(n.empty());
    EXPECT_EQ(n.front(), QStringLiteral("iv"));
    EXPECT_EQ(n[1], QStringLiteral("model_price"));
    // The engine's value is stored as model_price, so no column shares a name with the quote's own
    // market price.
    EXPECT_EQ(std::count(n.begin(), n.end(), QStringLiteral("price")), 0);
    EXPECT_EQ(n.size(), 21u);  // "iv" and the European set, which holds every American name
    const auto& iv = col(r.columns, "iv");
    EXPECT_NEAR(iv[0], 0.22, 1e-9);
    EXPECT_NEAR(iv[1], 0.25, 1e-9);
    EXPECT_GT(iv[2], 0.0);
    EXPECT_TRUE(std::isnan(iv[3]));
    // Rows 0 to 2 have a usable volatility; the NaN in row 3 is not counted.
    EXPECT_EQ(r.solved, 3);
    // Pricing at the solved volatility must give back the input price, which ties the volatility
    // pass to the Greeks pass.
    EXPECT_NEAR(col(r.columns, "model_price")[0], rows[0].price, 1e-9);
    EXPECT_TRUE(std::isnan(col(r.columns, "delta")[3]));
    EXPECT_TRUE(std::isnan(col(r.columns, "vanna_vol")[2]));  // European-only name, American row
    ASSERT_TRUE(r.certificate);
    // ordered_json keeps the keys in document order, which the check that "signature" comes last
    // depends on.
    const auto doc = nlohmann::ordered_json::parse(r.certificate->toStdString());
    EXPECT_EQ(doc["label"], "Brindle Quay job 7: chain.csv");
    std::vector<std::string> fns;
    for (const auto& c : doc["calls"]) fns.push_back(c["function"]);
    // Both volatility passes come before both Greeks passes, since the Greeks need the solved
    // volatilities. The certificate lists the calls in the order they were made.
    EXPECT_EQ(fns, (std::vector<std::string>{"bq_iv_european_spot", "bq_iv_american", "bq_greeks_european_named",
                                             "bq_greeks_american_named"}));
    EXPECT_EQ(std::prev(doc.end()).key(), "signature");
    EXPECT_GE(r.millis, 0);
}

// With no rows there is no Greeks pass to add names, so only "iv" remains, with zero entries, and
// the certificate holds an empty call list.
TEST(BookWorker, EmptyBookStillBeginsAndEndsACertificate) {
    const BookResult r = run(runEngine({kReal, QStringLiteral("empty"), std::nullopt, {}}));
    EXPECT_FALSE(r.error);
    ASSERT_EQ(r.columns.size(), 1u);
    EXPECT_EQ(r.columns[0].first, QStringLiteral("iv"));
    EXPECT_TRUE(r.columns[0].second.empty());
    ASSERT_TRUE(r.certificate);
    EXPECT_EQ(nlohmann::ordered_json::parse(r.certificate->toStdString())["calls"].size(), 0u);
    EXPECT_EQ(r.solved, 0);
}

TEST(BookWorker, ColumnsByPassAndStyleOnTheScriptedLibrary) {
    FakeMode fake(0);
    // European iv = price / 100, American iv = price / 10.
    std::vector<Quote> rows{quote(90, true, false, 20), quote(95, false, false, -5), quote(99, true, true, 3)};
    const BookResult r = run(runEngine({kFake, QStringLiteral("L"), QStringLiteral("key text"), rows}));
    ASSERT_FALSE(r.error);
    EXPECT_EQ(fake.lastKey(), QStringLiteral("key text"));
    // The European pass's names, then the American name not yet present.
    EXPECT_EQ(names(r.columns), (std::vector<QString>{"iv", "model_price", "delta", "", "gamma"}));
    EXPECT_DOUBLE_EQ(col(r.columns, "iv")[1], -0.05);  // kept as returned, not usable
    EXPECT_TRUE(std::isnan(col(r.columns, "delta")[1]));
    EXPECT_TRUE(std::isnan(col(r.columns, "gamma")[0]));  // American-only name stays NaN for European rows
    EXPECT_DOUBLE_EQ(col(r.columns, "gamma")[2], -1100.0);
    // The volatilities are 0.2, -0.05 and 0.3. The negative one stays in the column but is not
    // counted as solved, and its Greeks are NaN.
    EXPECT_EQ(r.solved, 2);
    EXPECT_EQ(*r.certificate, QStringLiteral("{\"a\":1}"));
}

// Once the run has begun, a failure does not throw: the result carries the error text and whatever
// was finished. Here the volatility 20 / 100 = 0.2 survives, while solved stays 0 and there is no
// certificate.
TEST(BookWorker, FailuresInsideTheRunComeBackAsErrorText) {
    FakeMode fake(15);  // Greeks fail after the volatilities
    const BookResult r = run(runEngine({kFake, QStringLiteral("L"), std::nullopt, {quote(90, true, false, 20)}}));
    ASSERT_TRUE(r.error);
    EXPECT_EQ(*r.error, QStringLiteral("greeks failed"));
    EXPECT_EQ(names(r.columns), std::vector<QString>{"iv"});
    EXPECT_DOUBLE_EQ(col(r.columns, "iv")[0], 0.2);
    EXPECT_FALSE(r.certificate);
    EXPECT_EQ(r.solved, 0);
}

// A refused key or a library that cannot be loaded stops the work before there is a partial result
// to return, so the awaited task throws instead of filling in the error field.
TEST(BookWorker, FailuresBeforeTheRunFailTheTask) {
    {
        // The inner scope puts the mode back to 0 before the next case.
        FakeMode fake(2);  // the key is refused
        try {
            run(runEngine({kFake, QStringLiteral("L"), QStringLiteral("k"), {}}));
            FAIL();
        } catch (const EngineException& e) {
            EXPECT_EQ(e.code, -3);
            EXPECT_EQ(e.text(), QStringLiteral("bad rows"));
        }
    }
    EXPECT_THROW(run(runEngine({QStringLiteral("/no/such/lib.so"), QStringLiteral("L"), std::nullopt, {}})),
                 LibraryLoadError);
}

// ---- Fits and certificates ------------------------------------------------------

TEST(FitsBinding, RecordsAreReadFieldForField) {
    FakeMode fake(0);
    auto e = Engine::open(kFake);
    // The counter runs on for the life of the process, so the test compares it with an earlier
    // reading instead of with zero.
    const int64_t before = fake.calCalls();
    auto [one, v1] = e->fitSvi({{-0.1, 0, 0.1}}, {{0.2, 0.19, 0.21}}, {0.5});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(v1, 0);
    EXPECT_EQ(fake.calCalls(), before);  // one expiry: the library is not asked
    auto [none, v0] = e->fitSvi({}, {}, {});
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(v0, 0);
    auto [three, v3] = e->fitSvi({{0}, {0}, {0}}, {{0.2}, {0.2}, {0.2}}, {0.1, 0.2, 0.3});
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(v3, 4);
    // The scripted record holds different values in a, s, minG and status, so a field read from
    // the wrong offset shows up as a wrong number.
    EXPECT_EQ(three[2].a, 3.0);
    EXPECT_EQ(three[2].s, 7.0);
    EXPECT_EQ(three[2].minG, 9.0);
    EXPECT_EQ(three[2].status, 2);
    const SsviFit s = e->fitSsvi({{0}, {0}}, {{0.2}, {0.2}}, {0.1, 0.2});
    EXPECT_EQ(s.rho, 0.5);
    EXPECT_EQ(s.rmse, 2.0);
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.theta, (std::vector<double>{0.1, 0.2}));
}

TEST(FitsBinding, RealSviFitRecoversASmile) {
    auto e = Engine::open(kReal);
    std::vector<std::vector<double>> k(2), iv(2);
    const std::vector<double> T{0.25, 1.0};
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 21; ++i) {
            const double x = -0.4 + 0.04 * i;
            // Total variance of an SVI slice with b = 0.1, rho = -0.3, m = 0.02 and s = 0.1; only
            // the level differs, 0.01 against 0.03. The second slice is therefore 0.02 higher at
            // every x, the two never cross, and no violation is expected. At x = 0.02 the first
            // slice has w = 0.01 + 0.1 * 0.1 = 0.02, a volatility of sqrt(0.02 / 0.25), about
            // 0.283.
            const double w = (0.01 + 0.02 * j) + 0.1 * (-0.3 * (x - 0.02) + std::sqrt((x - 0.02) * (x - 0.02) + 0.01));
            k[j].push_back(x);
            iv[j].push_back(std::sqrt(w / T[j]));
        }
    auto [fits, violations] = e->fitSvi(k, iv, T);
    ASSERT_EQ(fits.size(), 2u);
    for (const SviFit& f : fits) {
        EXPECT_GE(f.status, 0);
        EXPECT_LT(f.rmse, 1e-3);
    }
    EXPECT_EQ(violations, 0);
    const SsviFit s = e->fitSsvi(k, iv, T);
    EXPECT_EQ(s.theta.size(), 2u);
    // The longer expiry has more total variance in the input, so its fitted theta must be larger.
    EXPECT_LT(s.theta[0], s.theta[1]);
}

TEST(CertBinding, EndReadsExactlyTheReportedBytesAndRefusesAnOverlongLength) {
    FakeMode fake(8);  // junk follows the text in the buffer
    auto e = Engine::open(kFake);
    // The text has to be cut at the length the library reports; searching for a NUL would take in
    // the junk.
    EXPECT_EQ(e->certEnd(), QStringLiteral("{\"a\":1}"));
    fake.set(7);  // a length beyond the buffer
    try {
        e->certEnd();
        // FAIL returns from the test instead of throwing, so the catch below cannot mistake it for
        // the expected error.
        FAIL();
    } catch (const EngineException& x) {
        EXPECT_EQ(x.code, -2);
    }
    fake.set(12);
    EXPECT_THROW(e->certEnd(), EngineException);  // not UTF-8
}

TEST(CertBinding, VerifyReadsAClearedBoundedDetailsBuffer) {
    FakeMode fake(9);  // the whole buffer written, no NUL
    auto e = Engine::open(kFake);
    auto [valid, details] = e->verifyCertificate(QStringLiteral("{}"));
    EXPECT_TRUE(valid);
    // Without a NUL the buffer has no end that can be relied on, so its text is dropped and
    // details stay empty, while the verdict itself is kept.
    EXPECT_TRUE(details.empty());
    fake.set(10);  // writes nothing and fails
    std::tie(valid, details) = e->verifyCertificate(QStringLiteral("{}"));
    EXPECT_FALSE(valid);
    // The buffer is cleared before the call, so a library that writes nothing leaves no stale
    // text, and the details are built from its error message instead.
    EXPECT_EQ(details.dump(), R"({"error":"bad cert"})");
    fake.set(11);
    std::tie(valid, details) = e->verifyCertificate(QStringLiteral("{}"));
    EXPECT_TRUE(valid);
    // An exact dump also checks key order: a JSON type that sorts its keys would put "endorsed"
    // first.
    EXPECT_EQ(details.dump(), R"({"signature_valid":true,"endorsed":true})");
    fake.set(14);  // not JSON
    std::tie(valid, details) = e->verifyCertificate(QStringLiteral("{}"));
    // Details that do not parse turn the verdict to false, with the error in their place.
    EXPECT_FALSE(valid);
    EXPECT_EQ(details.dump(), R"({"error":"bad"})");
}

// No key was given, so the certificate is complete but unsigned. Verification answers with a false
// verdict and details that say why, whereas loading a malformed key throws.
TEST(CertBinding, UnsignedCertificateOfTheRealLibraryIsNotValid) {
    const BookResult r = run(runEngine({kReal, QStringLiteral("plain"), std::nullopt, {priced(100, true, 0.2, 1)}}));
    ASSERT_TRUE(r.certificate);
    auto e = Engine::open(kReal);
    auto [valid, details] = e->verifyCertificate(*r.certificate);
    EXPECT_FALSE(valid);
    EXPECT_EQ(details["signature_valid"], false);
    EXPECT_TRUE(details.contains("error"));
    EXPECT_THROW(e->loadCertKey(QStringLiteral("not a key")), EngineException);
}

// ---- Partials and exposure grid ---------------------------------------------------

TEST(PartialsWorker, AllQuotesInOneCall) {
    const Partials p = run(runPartials(kReal, {priced(95, true, 0.2, 1), priced(105, false, 0.3, 1)}, {0.2, 0.3}));
    EXPECT_EQ(p.first.size(), 56u);
    ASSERT_EQ(p.second.size(), 2u);
    EXPECT_EQ(p.second[0].size(), 56u);
    // The first list gives derivative orders, five to an entry, and the second has one row per
    // quote in that same order. Entry 0 is thus the price and entry 1, {1, 0, 0, 0, 0}, the spot
    // delta.
    EXPECT_EQ(p.first[1], (std::vector<int64_t>{1, 0, 0, 0, 0}));
    EXPECT_NEAR(p.second[0][0], Bsm(100, 95, 0.5, 0.03, 0.01, 0.2, true).value(), 1e-6);
    EXPECT_GT(p.second[0][1], 0.5);  // a call's delta in the money
    EXPECT_LT(p.second[1][1], -0.5);
}

TEST(GridWorker, EuropeanCellsMatchTheClosedFormAndFollowTheModes) {
    GridSpec spec;
    spec.quotes = {priced(100, true, 0.2, 10, 0.25), priced(95, false, 0.25, 4, 0.25)};
    spec.ivs = {0.2, 0.25};
    spec.spots = {98, 100, 102};
    // Elapsed time is nowHours minus the step's hour. The first step equals nowHours, so nothing
    // has elapsed and the closed form below can use T = 0.25 unchanged.
    spec.hours = {6.5, 3.0};
    spec.nowHours = 6.5;
    const Grid g = run(runGrid(kReal, spec));
    std::vector<QString> keys;
    for (const auto& [k, v] : g) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<QString>{"gex", "dex", "vex", "cex", "speed", "color"}));
    // Closed form of the first cell: the call is long to dealers (+10), the put short (-4).
    auto gamma = [](double S, double K, double T, double v) {
        const double d1 = (std::log(S / K) + (0.03 - 0.01 + v * v / 2) * T) / (v * std::sqrt(T));
        return std::exp(-0.01 * T) * std::exp(-d1 * d1 / 2) / std::sqrt(2 * M_PI) / (S * v * std::sqrt(T));
    };
    // Open interest times 100 shares gives 1000 and 400. Spot squared over 100 turns gamma into
    // the dollar delta change for a 1% move.
    const double expect = gamma(98, 100, 0.25, 0.2) * 1000 * 98 * 98 / 100 - gamma(98, 95, 0.25, 0.25) * 400 * 98 * 98 / 100;
    EXPECT_NEAR(measure(g, "gex")[0][0], expect, 1e-9 * std::abs(expect));
    // cex and color from the two steps; speed across spots.
    const double dt = (6.5 - 3.0) / 24;
    EXPECT_DOUBLE_EQ(measure(g, "cex")[0][1], (measure(g, "dex")[1][1] - measure(g, "dex")[0][1]) / dt);
    EXPECT_DOUBLE_EQ(measure(g, "cex")[1][1], measure(g, "cex")[0][1]);  // backward at the last step
    // Speed is the change in gex per percent of spot, a forward difference at the first spot. The
    // move from 98 to 100 counts as about 2.04 percent.
    EXPECT_DOUBLE_EQ(measure(g, "speed")[0][0],
                     (measure(g, "gex")[0][1] - measure(g, "gex")[0][0]) / ((100.0 - 98.0) / 98.0 * 100));

    // Mode 1 reverses both positions, so the call counts as -10 and the put as +4. The
    // difference-based measures are linear in the positions and must change sign as well.
    spec.mode = 1;
    const Grid flipped = run(runGrid(kReal, spec));
    for (const char* m : {"gex", "dex", "vex", "cex", "speed", "color"})
        for (size_t t = 0; t < 2; ++t)
            for (size_t s = 0; s < 3; ++s) EXPECT_DOUBLE_EQ(measure(flipped, m)[t][s], -measure(g, m)[t][s]) << m;
}

TEST(GridWorker, NonFinitePositionsAndEdgeShapesAddNothing) {
    GridSpec spec;
    Quote bad = priced(100, true, 0.2, kNaN);  // NaN open interest: no position
    Quote good = priced(100, false, 0.2, 3);
    spec.quotes = {bad, good};
    spec.ivs = {0.2, 0.2};
    spec.spots = {100};
    spec.hours = {1.0};
    const Grid g = run(runGrid(kReal, spec));
    // One NaN position must not spoil the sum: the cell stays finite, and the put with 3 contracts
    // still makes it nonzero.
    EXPECT_TRUE(std::isfinite(measure(g, "gex")[0][0]));
    EXPECT_NE(measure(g, "gex")[0][0], 0.0);
    // With a single spot or a single step there is no neighbour to take a difference with, so
    // these measures are 0 rather than NaN.
    EXPECT_EQ(measure(g, "speed")[0][0], 0.0);  // one spot
    EXPECT_EQ(measure(g, "cex")[0][0], 0.0);    // one step
    spec.mode = 4;                              // nobody carries a dealer position
    spec.quotes[1].dealerPos = kNaN;
    const Grid none = run(runGrid(kReal, spec));
    for (const auto& [k, v] : none) EXPECT_EQ(v[0][0], 0.0) << k.toStdString();
    spec.hours = {};
    const Grid empty = run(runGrid(kReal, spec));
    // Without scenario times a measure is still present by name but has no rows.
    for (const auto& [k, v] : empty) EXPECT_TRUE(v.empty());
}

TEST(GridWorker, AmericanQuotesAndExpiredScenarioTimes) {
    GridSpec spec;
    Quote am = quote(100, false, true, 0);
    am.T = 0.0001;  // shorter than the scenario's elapsed time
    am.oi = 5;
    spec.quotes = {am};
    spec.ivs = {0.3};
    spec.spots = {99, 101};
    spec.hours = {0.0};
    // From hour 24 to hour 0 a full day passes, while T = 0.0001 years is only about 53 minutes,
    // so the remaining time would be negative without a floor.
    spec.nowHours = 24.0;
    const Grid g = run(runGrid(kReal, spec));
    for (const auto& row : measure(g, "dex"))
        for (double v : row) EXPECT_TRUE(std::isfinite(v));
    EXPECT_NE(measure(g, "dex")[0][0], 0.0);  // priced at five minutes, not at zero
}

// ---- Dealer-exposure calculator ---------------------------------------------------

TEST(GexCalc, NativeKernelEqualsTheFormulas) {
    auto lib = Engine::open(kReal);
    GexCalc native(GexEngine::open(lib->library));
    ASSERT_TRUE(native.native());
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    ExposureInput in;
    in.spot = 101.5;
    in.strikeCount = 7;
    for (int i = 0; i < 200; ++i) {
        // The NaN periods 17, 13 and 11 differ, so gamma, vanna and open interest are missing in
        // different rows, sometimes together, as in row 0.
        in.gamma.push_back(i % 17 == 0 ? kNaN : u(rng) * 0.05);
        in.delta.push_back(u(rng) * 2 - 1);
        in.vanna.push_back(i % 13 == 0 ? kNaN : u(rng) - 0.5);
        in.charm.push_back(u(rng) - 0.5);
        in.oi.push_back(i % 11 == 0 ? kNaN : std::floor(u(rng) * 1000));
        in.isCall.push_back(i % 2 == 0);
        // Seven is odd, so alternating calls and puts gives each strike both kinds, and the index
        // stays below strikeCount.
        in.strikeIndex.push_back(i % 7);
    }
    in.own.emplace();
    // Own positions cover three cases: absent, present but NaN, and a signed number between -25
    // and 25.
    for (int i = 0; i < 200; ++i)
        in.own->push_back(i % 5 == 0 ? std::nullopt : std::optional<double>(i % 9 == 0 ? kNaN : u(rng) * 50 - 25));
    for (Positioning p : {Positioning::standard, Positioning::customerLong, Positioning::customerSupplied}) {
        in.positioning = p;
        const ExposureResult a = native.exposure(in), b = GexCalc::formulas(in);
        // These comparisons are exact, so the kernel and the formulas must add in the same way to
        // the last bit; change one and the other has to follow. A NaN in either result would also
        // fail, as NaN never equals itself.
        EXPECT_EQ(a.calls, b.calls);
        EXPECT_EQ(a.puts, b.puts);
        EXPECT_EQ(a.exposure.total, b.exposure.total);
        EXPECT_TRUE(std::isfinite(a.exposure.total));
    }
    // Had the kernel failed on the way, native() would now be false and the loop would not have
    // tested the kernel at all.
    EXPECT_TRUE(native.native());
}

TEST(GexCalc, FormulaCasesAndKernelFailure) {
    ExposureInput in;
    in.spot = 100;
    in.gamma = {0.01, kNaN};
    in.delta = {0.5, 0.5};
    in.vanna = {0.1, 0.1};
    in.charm = {0.2, 0.2};
    in.oi = {10, 7};
    in.isCall = {true, true};
    in.strikeIndex = {0, 1};
    in.strikeCount = 2;
    ExposureResult r = GexCalc::formulas(in);
    // Gamma 0.01 on 10 contracts of 100 shares, times 100 * 100 / 100 for a 1% move, gives 1000.
    EXPECT_DOUBLE_EQ(r.calls[0][0], 0.01 * 10 * 100 * 100);
    for (double v : r.calls[1]) EXPECT_EQ(v, 0.0);  // NaN gamma: not even its open interest
    in.positioning = Positioning::customerLong;
    EXPECT_DOUBLE_EQ(GexCalc::formulas(in).calls[0][0], -0.01 * 10 * 100 * 100);
    in.positioning = Positioning::customerSupplied;  // without own: every position 0
    r = GexCalc::formulas(in);
    EXPECT_EQ(r.calls[0][0], 0.0);
    EXPECT_EQ(r.calls[0][1], 0.0);
    // Slots 4 and 5 ignore the positioning: the gross gamma is still 1000 and the open interest
    // still 10, although the signed slots are 0.
    EXPECT_DOUBLE_EQ(r.calls[0][4], 0.01 * 10 * 100 * 100);
    EXPECT_EQ(r.calls[0][5], 10.0);
    EXPECT_EQ(r.exposure.total, 0.0);
    EXPECT_EQ(positioningCode(Positioning::customerSupplied), 4);
    EXPECT_EQ(positioningText(Positioning::customerLong), QStringLiteral("Positioning.customerLong"));
    EXPECT_TRUE(GexCalc::formulas(ExposureInput{}).calls.empty());

    auto lib = Engine::open(kReal);
    GexCalc calc(GexEngine::open(lib->library));
    ExposureInput broken = in;
    broken.strikeIndex = {0, 5};  // outside the count: the kernel refuses
    // The refusal does not leave exposure() as an exception. It only shows in native() turning
    // false, so a caller who cares has to ask.
    calc.exposure(broken);
    EXPECT_FALSE(calc.native());
    calc.exposure(in);
    EXPECT_FALSE(calc.native());  // stays false after a later success
    auto fake = Engine::open(kFake);
    EXPECT_FALSE(GexCalc(GexEngine::open(fake->library)).native());  // no kernel in that library
}

// ---- Exact indicators -------------------------------------------------------------

TEST(ExactIndicators, VarianceOfPricesFarFromZero) {
    auto lib = Engine::open(kReal);
    auto ind = ExactIndicators::tryOpen(lib->library);
    ASSERT_TRUE(ind);
    std::vector<double> prices;
    // Squares of these prices are near 1e12, where neighbouring doubles lie about 1e-4 apart.
    // Summing raw squares could not meet the 1e-15 tolerance below, so the variance has to be
    // computed on whole ticks.
    for (int i = 0; i < 100; ++i) prices.push_back(1000000.0 + (i % 7) * 0.01 + (i % 3) * 0.05);
    const std::vector<double> v = ind->variance(prices, 20, 100);
    ASSERT_EQ(v.size(), 100u);
    // A window of 20 is first full at index 19, so index 18 still has no value.
    EXPECT_TRUE(std::isnan(v[18]));
    // Reference on the cents alone (variance does not move with the offset).
    double s = 0, ss = 0;
    for (int i = 80; i < 100; ++i) {
        const double c = (i % 7) + (i % 3) * 5.0;
        s += c;
        ss += c * c;
    }
    // Population variance, divided by 20 and not 19. Dividing by 10000 = 100 * 100 turns squared
    // cents back into squared price units.
    EXPECT_NEAR(v[99], (ss / 20 - (s / 20) * (s / 20)) / 10000.0, 1e-15);
    EXPECT_TRUE(ind->variance({}, 20, 100).empty());
    EXPECT_THROW(ind->variance({1.0, kNaN}, 2, 100), IndicatorException);
    // At 100 ticks per unit this would be 1e302, far outside a 64-bit integer, so it is rejected
    // like the NaN above.
    EXPECT_THROW(ind->variance({1e300}, 2, 100), IndicatorException);
    EXPECT_THROW(ind->variance({1.0, 2.0}, 0, 100), IndicatorException);  // the kernel refuses the window
    int64_t t = 0;
    // 0.125 * 100 is exactly 12.5 and rounds away from zero to 13; rounding half to even would
    // give 12. The negative case below mirrors it.
    ASSERT_TRUE(ExactIndicators::toTick(0.125, 100, t));
    EXPECT_EQ(t, 13);
    // The double nearest to 1.005 lies slightly below it, so the scaled value falls short of 100.5
    // and rounds to 100.
    ASSERT_TRUE(ExactIndicators::toTick(1.005, 100, t));
    EXPECT_EQ(t, 100);
    ASSERT_TRUE(ExactIndicators::toTick(-0.125, 100, t));
    EXPECT_EQ(t, -13);
}

// ---- Local engine -------------------------------------------------------------------

TEST(LocalEngine, OpensFromTheLibraryPathAndHandsTheKeyToLaterBooks) {
    qputenv("BRINDLE_QUAY_LIB", "/no/such/brindlequay.so");
    try {
        openLocalEngine();
        FAIL();
    } catch (const EngineException& e) {
        EXPECT_EQ(e.code, -1);
        EXPECT_EQ(e.text(), QStringLiteral("The Brindle Quay engine is not installed next to the app (/no/such/brindlequay.so)."));
    }
    FakeMode fake(0);
    qputenv("BRINDLE_QUAY_LIB", kFake.toUtf8());
    std::unique_ptr<FfiEngine> e = openLocalEngine();
    // The variable is needed only while opening. Clearing it at once keeps it from steering later
    // tests, and the books below still reach the same library.
    qunsetenv("BRINDLE_QUAY_LIB");
    EXPECT_EQ(e->kind(), EngineKind::embedded);
    EXPECT_EQ(e->label(), QStringLiteral("Engine 9.8.7 on this machine"));
    EXPECT_EQ(e->cpuPath(), QStringLiteral("fake"));
    EXPECT_EQ(e->indicators(), nullptr);
    // Asked a second time to show that an earlier miss does not change the answer.
    EXPECT_EQ(e->indicators(), nullptr);
    EXPECT_FALSE(e->gex().native());
    // The key is set after opening and must still reach the next book, so it is read when the book
    // is computed.
    e->certKey = QStringLiteral("later key");
    const BookResult r = run(e->computeBook({quote(90, true, false, 20)}, QStringLiteral("L")));
    EXPECT_FALSE(r.error);
    EXPECT_EQ(fake.lastKey(), QStringLiteral("later key"));
    // Calling-thread operations deliver failures through the task.
    fake.set(2);
    // Created outside the EXPECT_THROW on purpose: the call itself must return a task, and the
    // exception may appear only when that task is awaited.
    auto task = e->impliedVol({1}, {100}, {100}, {1}, {0}, {0}, {1}, false);
    EXPECT_THROW(run(std::move(task)), EngineException);
}

TEST(LocalEngine, RealLibraryOperations) {
    qputenv("BRINDLE_QUAY_LIB", kReal.toUtf8());
    std::unique_ptr<FfiEngine> e = openLocalEngine();
    qunsetenv("BRINDLE_QUAY_LIB");
    EXPECT_TRUE(e->gex().native());
    EXPECT_NE(e->indicators(), nullptr);
    const Quote c = priced(100, true, 0.3, 1);
    const auto iv = run(e->impliedVol({c.price}, {100}, {100}, {0.5}, {0.03}, {0.01}, {1}, false));
    EXPECT_NEAR(iv[0], 0.3, 1e-9);
    const Columns g = run(e->greeks({100}, {100}, {0.5}, {0.03}, {0.01}, {0.3}, {1}, true));
    // The American set has 11 names, fewer than the 20 European ones the book test counts beside
    // "iv".
    EXPECT_EQ(g.size(), 11u);
    // The fields are filled by position, so this line depends on the declaration order in
    // GridSpec.
    const Grid grid = run(e->grid(GridSpec{{c}, {0.3}, {100}, {1}, 1, 0, 0}));
    EXPECT_EQ(grid.size(), 6u);
    const Partials p = run(e->partials({c}, {0.3}));
    EXPECT_EQ(p.second.size(), 1u);
}

TEST(LocalEngine, SurfaceFitsRunOnWorkersWithTheSameResultAsTheLibrary) {
    qputenv("BRINDLE_QUAY_LIB", kReal.toUtf8());
    std::unique_ptr<FfiEngine> e = openLocalEngine();
    qunsetenv("BRINDLE_QUAY_LIB");
    std::vector<std::vector<double>> k(3), iv(3);
    const std::vector<double> T{0.1, 0.4, 1.0};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 31; ++i) {
            // Builds an SSVI surface from known parameters: rho = -0.5, eta = 0.9 and gamma = 0.4,
            // the values the fit must recover below. At x = 0 the root is sqrt(0.25 + 0.75) = 1,
            // so w = theta = 0.04 * T and the volatility is 0.2 at each expiry.
            const double x = -0.3 + 0.02 * i, theta = 0.04 * T[static_cast<size_t>(j)];
            const double phi = 0.9 / std::pow(theta, 0.4) / std::pow(1 + theta, 0.6);
            const double w = theta / 2 * (1 - 0.5 * phi * x + std::sqrt((phi * x - 0.5) * (phi * x - 0.5) + 0.75));
            k[static_cast<size_t>(j)].push_back(x);
            iv[static_cast<size_t>(j)].push_back(std::sqrt(w / T[static_cast<size_t>(j)]));
        }
    // Both fits run on workers at once; the window's thread only awaits them.
    // (Whether a task is still open when its call returns depends on the
    // scheduler: a fit of a few milliseconds can finish on its worker first.)
    auto ssviTask = e->fitSsvi(k, iv, T);
    // Started before the first task is awaited, so the two fits may overlap. Neither may depend on
    // the other having finished.
    auto sviTask = e->fitSvi(k, iv, T);
    const SsviFit s = run(std::move(ssviTask));
    const auto [svi, violations] = run(std::move(sviTask));
    // The same numbers as the library called on this thread.
    const SsviFit direct = e->engine->fitSsvi(k, iv, T);
    // Exact equality is intended: the same library on the same input must give the same bits on a
    // worker as on this thread. The tolerances further down only measure how well the fit recovers
    // the parameters.
    EXPECT_EQ(s.rho, direct.rho);
    EXPECT_EQ(s.eta, direct.eta);
    EXPECT_EQ(s.gamma, direct.gamma);
    EXPECT_EQ(s.theta, direct.theta);
    EXPECT_NEAR(s.rho, -0.5, 1e-6);
    EXPECT_NEAR(s.eta, 0.9, 1e-5);
    EXPECT_NEAR(s.gamma, 0.4, 1e-5);
    ASSERT_EQ(svi.size(), 3u);
    EXPECT_EQ(svi[1].a, e->engine->fitSvi(k, iv, T).first[1].a);
    EXPECT_EQ(violations, 0);
    // A library that cannot be opened fails the awaited task, not the call.
    auto failing = runFitSsvi(QStringLiteral("/no/such/brindlequay.so"), k, iv, T);
    EXPECT_ANY_THROW(run(std::move(failing)));
}
