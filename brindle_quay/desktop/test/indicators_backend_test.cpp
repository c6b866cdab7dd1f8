// The technical-analysis backend of the desktop state's engine and its lookup
// through the application controller: against the technical-analysis
// stand-in opened as the local engine, the pricing stand-in without those
// exports, a hosted engine, and the engine library itself.
#include "desk_state_util.h"

#include <bq_app/app_controller.h>
#include <bq_desktop/app_state_desk.h>
#include <bq_app/desk_port.h>
#include <bq_app/open_indicators.h>
#include <bq_desktop/app_state_indicators.h>

#include <bq_api/cognito.h>
#include <bq_engine/hosted_engine.h>
#include <bq_engine/local_engine.h>

#include <QLibrary>

#include <stdexcept>

namespace {

using bq::desktop::AppState;
using bq::desktop::EnginePtr;
using bq::desktop::indicatorsFor;
using desk_test::run;

// Variables of the technical-analysis stand-in (packages/bq_engine/test/fake/fake_ta.c).
constexpr int V_COUNT = 0;
constexpr int V_COUNT_CALLS = 20;
constexpr int V_INFO_CALLS = 21;

// The controls of the technical-analysis stand-in, loaded once more by path:
// the same library the local engine opened.
struct FakeTa {
    FakeTa() {
        lib.setFileName(QStringLiteral(BQ_FAKE_TA_LIB));
        if (!lib.load()) throw std::runtime_error(lib.errorString().toStdString());
        reset = reinterpret_cast<void (*)()>(lib.resolve("fake_ta_reset"));
        set = reinterpret_cast<void (*)(int, int64_t)>(lib.resolve("fake_ta_set"));
        get = reinterpret_cast<int64_t (*)(int)>(lib.resolve("fake_ta_get"));
        reset();
    }
    ~FakeTa() { reset(); }
    QLibrary lib;
    void (*reset)() = nullptr;
    void (*set)(int, int64_t) = nullptr;
    int64_t (*get)(int) = nullptr;
};

EnginePtr localEngine(const QString& path) {
    return std::make_shared<bq_engine::FfiEngine>(bq_engine::Engine::open(path), path, std::nullopt);
}

const QString kWithTa = QStringLiteral(BQ_FAKE_TA_LIB);
const QString kWithoutTa = QStringLiteral(BQ_FAKE_ENGINE);

class IndicatorsBackend : public desk_test::DeskFolderTest {
protected:
    void SetUp() override {
        DeskFolderTest::SetUp();
        fake.emplace();
    }
    void TearDown() override {
        fake.reset();
        DeskFolderTest::TearDown();
    }
    std::optional<FakeTa> fake;
};

// The failure code an indicatorsFor task ends with, or a marker.
int failureCode(const AppState& state) {
    try {
        run(indicatorsFor(state));
    } catch (const TaException& e) {
        EXPECT_FALSE(e.text().isEmpty());
        return e.code();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "other failure: " << e.what();
        return 1;
    }
    return 0;
}

}  // namespace

TEST_F(IndicatorsBackend, OneBackendPerEngineWithOneCatalogueRead) {
    AppState state;
    state.engine = localEngine(kWithTa);
    auto first = run(indicatorsFor(state));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->label(), QStringLiteral("Engine 9.8.7 on this machine"));
    const int64_t infoBefore = fake->get(V_INFO_CALLS);
    ASSERT_EQ(first->functions().size(), 3u);
    auto second = run(indicatorsFor(state));
    EXPECT_EQ(second.get(), first.get());
    EXPECT_EQ(second->find(QStringLiteral("HILO")), &first->functions()[1]);
    EXPECT_EQ(fake->get(V_INFO_CALLS) - infoBefore, 3);  // one record per function, read once

    // Another engine object over the same library has a backend of its own.
    AppState other;
    other.engine = localEngine(kWithTa);
    auto third = run(indicatorsFor(other));
    ASSERT_NE(third, nullptr);
    EXPECT_NE(third.get(), first.get());
}

TEST_F(IndicatorsBackend, BackendKeepsItsEngineAndTheCacheDoesNot) {
    AppState state;
    state.engine = localEngine(kWithTa);
    std::weak_ptr<bq_engine::BqEngine> engine = state.engine;
    auto backend = run(indicatorsFor(state));
    ASSERT_NE(backend, nullptr);
    state.engine.reset();
    // A held backend keeps the library it calls loaded.
    EXPECT_FALSE(engine.expired());
    EXPECT_EQ(backend->functions().size(), 3u);
    backend.reset();
    EXPECT_TRUE(engine.expired());
}

TEST_F(IndicatorsBackend, NoBackendWithoutALocalEngine) {
    AppState none;
    EXPECT_EQ(run(indicatorsFor(none)), nullptr);
    AppState hosted;
    hosted.engine = std::make_shared<bq_engine::HostedEngine>(
        [](QString, bq_engine::HostedJson) -> QCoro::Task<bq_engine::HostedJson> {
            throw std::logic_error("the hosted engine was called");
        });
    EXPECT_EQ(run(indicatorsFor(hosted)), nullptr);
    EXPECT_EQ(fake->get(V_COUNT_CALLS), 0);
}

TEST_F(IndicatorsBackend, UnbindableLibraryFailsAndIsTriedAgain) {
    AppState state;
    state.engine = localEngine(kWithoutTa);  // no technical-analysis exports
    EXPECT_EQ(failureCode(state), -2);

    struct Row {
        const char* what;
        int64_t count;
    };
    AppState withTa;
    withTa.engine = localEngine(kWithTa);
    for (Row r : {Row{"no functions", 0}, Row{"negative count", -4}}) {
        SCOPED_TRACE(r.what);
        fake->set(V_COUNT, r.count);
        EXPECT_EQ(failureCode(withTa), -2);
    }
    // A failure is not kept: the same engine binds once the library answers.
    fake->set(V_COUNT, 3);
    auto backend = run(indicatorsFor(withTa));
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(backend->functions().size(), 3u);
}

TEST_F(IndicatorsBackend, EngineLibraryItselfHasTheStudies) {
    AppState state;
    state.engine = bq_engine::openLocalEngine();
    auto backend = run(indicatorsFor(state));
    ASSERT_NE(backend, nullptr);
    for (const char* name : {"SMA", "EMA", "BBANDS", "RSI", "HA"})
        EXPECT_NE(backend->find(QString::fromLatin1(name)), nullptr) << name;
}

namespace {

// A controller over a desktop state whose local engine opens path, or fails
// to open when path is empty; or over the stand-in desk when plain is set.
std::unique_ptr<bq::app::AppController> controllerOver(const QString& path, bool plain = false) {
    bq::app::AppController::Options o;
    o.config = bq_api::BqConfig{};
    o.tokenStore = std::make_unique<bq_api::MemoryTokenStore>();
    o.openPreferences = []() -> QCoro::Task<std::shared_ptr<bq::app::PreferencesStore>> {
        co_return std::make_shared<bq::app::MemoryPreferences>();
    };
    o.startOption = [](const QString&) { return std::optional<QString>(); };
    if (plain) {
        o.desk = std::make_unique<bq::app::PlainDesk>();
    } else {
        auto desk = std::make_unique<bq::app::AppStateDesk>();
        desk->state().access.openLocal = [path]() -> EnginePtr {
            if (path.isEmpty()) throw std::runtime_error("no engine here");
            return localEngine(path);
        };
        o.desk = std::move(desk);
    }
    return std::make_unique<bq::app::AppController>(std::move(o));
}

}  // namespace

TEST_F(IndicatorsBackend, OpenIndicatorsStartsTheDesktopFirst) {
    auto controller = controllerOver(kWithTa);
    ASSERT_FALSE(controller->deskStarted());
    auto backend = run(bq::app::openIndicators(*controller));
    EXPECT_TRUE(controller->deskStarted());
    ASSERT_NE(backend, nullptr);
    ASSERT_NE(bq::app::appStateOf(*controller)->engine, nullptr);
    // Once started, the same engine's backend is answered without a new start.
    EXPECT_EQ(run(bq::app::openIndicators(*controller)).get(), backend.get());
    EXPECT_EQ(run(indicatorsFor(*bq::app::appStateOf(*controller))).get(), backend.get());
}

TEST_F(IndicatorsBackend, OpenIndicatorsAnswersNullOnEveryFailure) {
    struct Row {
        const char* what;
        QString path;
        bool plain;
    };
    for (const Row& r : {Row{"library without the exports", kWithoutTa, false},
                         Row{"no engine could be opened", QString(), false},
                         Row{"stand-in desk", QString(), true}}) {
        SCOPED_TRACE(r.what);
        auto controller = controllerOver(r.path, r.plain);
        EXPECT_EQ(run(bq::app::openIndicators(*controller)), nullptr);
        EXPECT_TRUE(controller->deskStarted());
    }
}
