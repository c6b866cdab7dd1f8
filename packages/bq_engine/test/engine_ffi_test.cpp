/*
 * Checks how the engine binding converts arguments, results, texts and failures, mostly against a
 * fake library whose behaviour is switched by a mode number. The Fake fixture sets that mode and
 * reads back the flags and row count that the last call received, so a test can see both sides of
 * a call. Other tests open a library that lacks the pricing exports, and go below Engine to the
 * symbol table and the C runtime lookup. The last test compares the real library with closed
 * formulas.
 */
#include <bq_engine/ffi/engine_ffi.h>
#include <bq_engine/formulas.h>

#include <QCoreApplication>
#include <QLibrary>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace bq_engine;

namespace {

// Opens the fake library through the normal Engine path and reaches its control exports through
// the same loaded library.
struct Fake {
    std::unique_ptr<Engine> engine = Engine::open(QStringLiteral(BQ_FAKE_ENGINE));
    // Modes as the tests use them: 0 normal, 1 a failure without a message, 2 a failure with one,
    // 3 null or malformed texts, 4 no named Greeks, 5 and 6 the two failures of partials.
    void mode(int m) {
        auto set = reinterpret_cast<void (*)(int)>(engine->library->resolve("fake_set_mode"));
        set(m);
    }
    // Flags as the library received them, after any conversion by the binding. The buffer holds 64
    // and is cut to the count returned, ample for the two-row calls here.
    std::vector<int32_t> lastFlags() {
        auto get = reinterpret_cast<int64_t (*)(int32_t*, int64_t)>(engine->library->resolve("fake_last_flags"));
        std::vector<int32_t> f(64);
        f.resize(static_cast<size_t>(get(f.data(), 64)));
        return f;
    }
    int64_t lastN() { return reinterpret_cast<int64_t (*)()>(engine->library->resolve("fake_last_n"))(); }
    // The mode lives in the library and could outlast this object, so it is reset for the next
    // test. The destructor body runs before the engine member is destroyed, so the export can
    // still be called.
    ~Fake() { mode(0); }
};

// Two rows that differ in every input but the rate: a call at spot 100 and strike 95, a put at
// spot 110 and strike 120.
const Column kS{100, 110}, kK{95, 120}, kT{0.5, 1}, kR{0.03, 0.03}, kQ{0, 0.01}, kV{0.2, 0.3};
// The two flags differ on purpose of the checks below: inverted into put flags they read {0, 1},
// which cannot be mistaken for {1, 0}.
const Flags kCalls{1, 0};

}  // namespace

// An empty variable counts as unset, so both cases fall back to the library beside the executable.
// The variable is removed at the end so that later tests do not inherit it.
TEST(EngineBinding, LibraryPathFromEnvironmentOrBesideExecutable) {
    qputenv("BRINDLE_QUAY_LIB", "/somewhere/lib.so");
    EXPECT_EQ(Engine::libraryPath(), QStringLiteral("/somewhere/lib.so"));
    qputenv("BRINDLE_QUAY_LIB", "");
    EXPECT_EQ(Engine::libraryPath(), QCoreApplication::applicationDirPath() + QStringLiteral("/libbrindlequay.so"));
    qunsetenv("BRINDLE_QUAY_LIB");
    EXPECT_EQ(Engine::libraryPath(), QCoreApplication::applicationDirPath() + QStringLiteral("/libbrindlequay.so"));
}

// A null text becomes an empty string, and a malformed byte becomes the replacement character
// U+FFFD while the text around it is kept.
TEST(EngineBinding, TextsNullAndInvalidUtf8) {
    Fake f;
    EXPECT_EQ(f.engine->version(), QStringLiteral("9.8.7"));
    f.mode(3);
    EXPECT_EQ(f.engine->version(), QString());
    EXPECT_EQ(f.engine->cpuPath(), QStringLiteral("ab") + QChar(0xFFFD) + QStringLiteral("cd"));
}

// The code and the message travel separately: mode 2 supplies both, while mode 1 gives no message,
// so text() and what() build one from the code.
TEST(EngineBinding, FailureCodesCarryTheLastError) {
    Fake f;
    f.mode(2);
    try {
        f.engine->ivEuropeanSpot({1}, {100}, {100}, {1}, {0}, {0}, {1});
        FAIL();
    } catch (const EngineException& e) {
        EXPECT_EQ(e.code, -3);
        EXPECT_EQ(e.text(), QStringLiteral("bad rows"));
    }
    f.mode(1);
    try {
        f.engine->priceAmerican(kS, kK, kT, kR, kQ, kV, kCalls);
        FAIL();
    } catch (const EngineException& e) {
        EXPECT_EQ(e.code, -7);
        EXPECT_EQ(e.text(), QStringLiteral("Engine error -7"));
        EXPECT_STREQ(e.what(), "Engine error -7");
    }
    f.mode(3);  // null last-error pointer
    EXPECT_EQ(EngineException(-5, QString()).text(), QStringLiteral("Engine error -5"));
}

namespace {

// The sentence of the LibraryLoadError that f throws ("" and a failure when none).
template <class F>
std::string loadError(F&& f) {
    try {
        f();
    } catch (const LibraryLoadError& e) {
        return e.what();
    }
    // A non-fatal failure is needed here, since FAIL() returns without a value and would not
    // compile in a function that returns a string.
    ADD_FAILURE() << "no LibraryLoadError";
    return {};
}

}  // namespace

TEST(EngineBinding, IdentityBoundAtOpenEveryOtherExportWhenFirstCalled) {
    EXPECT_FALSE(loadError([] { Engine::open(QStringLiteral("/no/such/library.so")); }).empty());
    // A library that is not an engine is refused when opened, naming the first export it lacks.
    EXPECT_THAT(loadError([] { Engine::open(QStringLiteral("libm.so.6")); }),
                ::testing::EndsWith(" does not export bq_last_error."));

    // The technical-analysis stand-in has the identity and nothing to price
    // with: it opens, and only the calls that need a missing export fail.
    const QString path = QStringLiteral(BQ_FAKE_TA_LIB);
    auto e = Engine::open(path);
    EXPECT_EQ(e->version(), QStringLiteral("9.8.7"));
    const std::string prefix = "The library " + path.toStdString() + " does not export ";
    struct Row {
        const char* symbol;
        std::function<void()> call;
    };
    // Each symbol is the export named in the error of that call; for partials this is the
    // coefficient count, although the call needs others too.
    for (const Row& r : {Row{"bq_iv_american", [&] { e->ivAmerican({1}, {100}, {100}, {1}, {0}, {0}, {1}); }},
                         Row{"bq_greeks_ncoef", [&] { e->partials(kS, kK, kT, kR, kQ, kV, kCalls); }},
                         Row{"bq_cpu_path", [&] { e->cpuPath(); }},
                         Row{"bq_cert_begin", [&] { e->certBegin(QStringLiteral("L")); }}}) {
        EXPECT_EQ(loadError(r.call), prefix + r.symbol + ".");
        EXPECT_EQ(loadError(r.call), prefix + r.symbol + ".");  // and again: a missing export is not kept as bound
    }
    EXPECT_EQ(e->version(), QStringLiteral("9.8.7"));  // the engine stays usable
}

namespace {

// A table of two exports: one the stand-in has and one it lacks.
struct Probe : private SymbolTable {
    // Accepts a null library as well; the lookup then finds nothing and reports it as "(none)".
    explicit Probe(QLibrary* library) : SymbolTable(library) {}
    // The first argument names the member, the second the export it stands for.
    BQ_SYMBOL(version, bq_version);
    BQ_SYMBOL(kernel, bq_gex_exposure);
};

}  // namespace

TEST(Binder, PresentProbesWithoutThrowingAndACallNamesTheMissingExport) {
    QLibrary lib(QStringLiteral(BQ_FAKE_TA_LIB));
    ASSERT_TRUE(lib.load());
    Probe p(&lib);
    EXPECT_TRUE(p.version.present());
    EXPECT_STREQ(p.version(), "9.8.7");
    EXPECT_FALSE(p.kernel.present());
    // The zeros and null pointers are harmless, because the lookup throws before anything could be
    // called with them.
    EXPECT_EQ(loadError([&] { p.kernel(0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       0, nullptr, 0, nullptr, nullptr, nullptr); }),
              "The library " + lib.fileName().toStdString() + " does not export bq_gex_exposure.");
    // Without a library, present() answers false without throwing, and require() throws without
    // the symbol being called.
    Probe none(nullptr);
    EXPECT_FALSE(none.version.present());
    EXPECT_EQ(loadError([&] { none.version.require(); }), "The library (none) does not export bq_version.");
}

// Empty settings give the very same runtime object as system(). A named library must supply both
// functions: a valid malloc with an unknown free is refused, and the error names the one not
// found.
TEST(Binder, RuntimeByNameOrThePlatformsOwn) {
    EXPECT_EQ(CRuntime::open({}), CRuntime::system());
    const QString fake = QStringLiteral(BQ_FAKE_TA_LIB);
    auto counted = CRuntime::open({fake, "fake_malloc", "fake_free"});
    ASSERT_NE(counted, nullptr);
    EXPECT_NE(counted->malloc, CRuntime::system()->malloc);
    EXPECT_EQ(loadError([&] { CRuntime::open({fake, "fake_malloc", "nope"}); }),
              "The runtime library " + fake.toStdString() + " does not export nope.");
    EXPECT_FALSE(loadError([] { CRuntime::open({QStringLiteral("/no/such/runtime.so")}); }).empty());
}

// The caller passes call flags everywhere, and the binding turns them into what each export
// expects. After each call the flags seen by the library show which convention was applied.
TEST(EngineBinding, FlagConventionsPerCall) {
    Fake f;
    const auto named = f.engine->greeksNamed(kS, kK, kT, kR, kQ, kV, kCalls);
    EXPECT_EQ(f.lastFlags(), (Flags{0, 1}));  // European named Greeks take put flags
    ASSERT_EQ(named.size(), 3u);
    EXPECT_EQ(named[0].first, QStringLiteral("price"));
    EXPECT_EQ(named[2].first, QString());  // a null name reads as ""
    // The second column of the fake is the spot plus 1000, so it shows that columns are split
    // correctly and keep the row order.
    EXPECT_EQ(named[1].second, (Column{1100, 1110}));
    const auto am = f.engine->greeksNamed(kS, kK, kT, kR, kQ, kV, kCalls, true);
    EXPECT_EQ(f.lastFlags(), kCalls);
    ASSERT_EQ(am.size(), 2u);
    EXPECT_EQ(am[1].first, QStringLiteral("gamma"));
    f.engine->aloDeltaGamma(kS, kK, kT, kR, kQ, kV, kCalls);
    EXPECT_EQ(f.lastFlags(), kCalls);
    f.engine->ivAmerican({1, 2}, kS, kK, kT, kR, kQ, kCalls);
    EXPECT_EQ(f.lastFlags(), kCalls);
    f.engine->probItm(kS, kK, kT, kR, kQ, kV, kCalls);
    // Both rows are sent with flag 2, whether call or put; the difference is made afterwards, as
    // the probability test shows.
    EXPECT_EQ(f.lastFlags(), (Flags{2, 2}));
    f.engine->partials(kS, kK, kT, kR, kQ, kV, kCalls);
    EXPECT_EQ(f.lastFlags(), (Flags{0, 1}));
}

TEST(EngineBinding, RowMajorOutputsAndProbabilities) {
    Fake f;
    const auto [delta, gamma] = f.engine->aloDeltaGamma(kS, kK, kT, kR, kQ, kV, kCalls);
    // Each row returns its delta and gamma together, 1 and 2 for the first and 10 and 11 for the
    // second, and the binding separates them into two columns.
    EXPECT_EQ(delta, (Column{1, 10}));
    EXPECT_EQ(gamma, (Column{2, 11}));
    const Column p = f.engine->probItm(kS, kK, kT, kR, kQ, kV, kCalls);
    // The library's 0.25 is a discounted value, so it is multiplied by exp(rT): 0.25 * exp(0.015)
    // is about 0.2538. For the put the complement is taken, 1 - 0.25 * exp(0.03), about 0.7424.
    EXPECT_DOUBLE_EQ(p[0], 0.25 * std::exp(0.03 * 0.5));
    EXPECT_DOUBLE_EQ(p[1], 1.0 - 0.25 * std::exp(0.03 * 1.0));
    const auto [tuples, rows] = f.engine->partials(kS, kK, kT, kR, kQ, kV, kCalls);
    ASSERT_EQ(tuples.size(), 56u);
    EXPECT_EQ(tuples[3], (Monomial{3, 3, 3, 3, 3}));
    ASSERT_EQ(rows.size(), 2u);
    // Row 1 begins at flat position 1 * 56 + 0 and ends at 1 * 56 + 55 = 111, so the values prove
    // that the rows are cut at 56 coefficients.
    EXPECT_EQ(rows[1][0], 56.0);
    EXPECT_EQ(rows[1][55], 111.0);
}

TEST(EngineBinding, ValuesSplitByExerciseStyle) {
    Fake f;
    const Column v = f.engine->values(kS, kK, kT, kR, kQ, kV, kCalls, {false, true});
    // The first row takes the European value 100 and the second the American one, 1000 + 110 - 120
    // = 990, merged back in the order of the input.
    EXPECT_EQ(v, (Column{100, 1000 + 110 - 120}));
    f.engine->values(kS, kK, kT, kR, kQ, kV, kCalls, {false, false});
    EXPECT_EQ(f.lastFlags(), (Flags{0, 1}));  // no American call was made
    f.mode(4);  // no named Greeks: no "price"
    EXPECT_THROW(f.engine->values(kS, kK, kT, kR, kQ, kV, kCalls, {false, true}), EngineException);
    EXPECT_TRUE(f.engine->greekNames(false).empty());
    EXPECT_TRUE(f.engine->greeksNamed(kS, kK, kT, kR, kQ, kV, kCalls).empty());
}

// An empty input is not short-circuited: the library is called with n = 0, so the names of the
// Greeks and the 56 tuples still come back, without any rows.
TEST(EngineBinding, ZeroRowsStillCallWithN0) {
    Fake f;
    EXPECT_TRUE(f.engine->ivEuropeanSpot({}, {}, {}, {}, {}, {}, {}).empty());
    EXPECT_EQ(f.lastN(), 0);
    const auto named = f.engine->greeksNamed({}, {}, {}, {}, {}, {}, {});
    ASSERT_EQ(named.size(), 3u);
    EXPECT_TRUE(named[0].second.empty());
    const auto [tuples, rows] = f.engine->partials({}, {}, {}, {}, {}, {}, {});
    EXPECT_EQ(tuples.size(), 56u);
    EXPECT_TRUE(rows.empty());
}

// Two different steps of partials can fail, and each must surface with its own code and message,
// not as an empty result.
TEST(EngineBinding, PartialsRangeAndMonomialFailures) {
    Fake f;
    f.mode(5);
    try {
        f.engine->partials(kS, kK, kT, kR, kQ, kV, kCalls);
        FAIL();
    } catch (const EngineException& e) {
        EXPECT_EQ(e.code, -2);
        EXPECT_EQ(e.text(), QStringLiteral("nvars must be 1..6 and order 0..8"));
    }
    f.mode(6);
    try {
        f.engine->partials(kS, kK, kT, kR, kQ, kV, kCalls);
        FAIL();
    } catch (const EngineException& e) {
        EXPECT_EQ(e.code, -4);
        EXPECT_EQ(e.text(), QStringLiteral("no monomial"));
    }
}

TEST(EngineBinding, RealLibraryAgreesWithClosedForms) {
    auto e = Engine::open(QStringLiteral(BQ_REAL_ENGINE));
    EXPECT_FALSE(e->version().isEmpty());
    const auto names = e->greekNames(false);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], QStringLiteral("price"));
    const Column v = e->values(kS, kK, kT, kR, kQ, kV, kCalls, {false, false});
    EXPECT_NEAR(v[0], Bsm(100, 95, 0.5, 0.03, 0, 0.2, true).value(), 1e-12);
    EXPECT_NEAR(v[1], Bsm(110, 120, 1, 0.03, 0.01, 0.3, false).value(), 1e-12);
    const Column p = e->probItm(kS, kK, kT, kR, kQ, kV, kCalls);
    const Column fp = formulaProbItm(kS, kK, kT, kR, kQ, kV, kCalls);
    EXPECT_NEAR(p[0], fp[0], 1e-14);
    EXPECT_NEAR(p[1], fp[1], 1e-14);
    // A round trip: the prices computed above with volatilities 0.2 and 0.3 must give those
    // volatilities back.
    const Column iv = e->ivEuropeanSpot(v, kS, kK, kT, kR, kQ, kCalls);
    EXPECT_NEAR(iv[0], 0.2, 1e-13);
    EXPECT_NEAR(iv[1], 0.3, 1e-13);
    const auto [tuples, rows] = e->partials(kS, kK, kT, kR, kQ, kV, kCalls);
    ASSERT_EQ(tuples.size(), 56u);
    EXPECT_EQ(tuples[0], (Monomial{0, 0, 0, 0, 0}));
    // The tuple of five zeros is the term without any derivative, so its coefficient must be the
    // option value itself.
    EXPECT_NEAR(rows[0][0], v[0], 1e-12);
}
