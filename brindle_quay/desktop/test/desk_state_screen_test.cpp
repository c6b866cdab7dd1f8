// The desktop route switch and its empty-state page.
#include "desk_state_util.h"

#include <bq_app/app_scope.h>
#include <bq_desktop/desk_screen.h>

#include <bq_engine/ffi/engine_ffi.h>

#include <QLabel>

using namespace bq::desktop;
using desk_test::run;

namespace {

class DeskScreenTest : public desk_test::DeskFolderTest {};

// findChildren searches all levels below w, so labels inside nested pages are found too.
QStringList texts(QWidget* w) {
    QStringList out;
    for (auto* l : w->findChildren<QLabel*>()) out.push_back(l->text());
    return out;
}

bool hasText(QWidget* w, const QString& part) {
    for (const auto& t : texts(w))
        if (t.contains(part)) return true;
    return false;
}

// These routes show their screen once the engine has started, with no dataset needed.
const QStringList kOpen = {"desk-data", "desk-about", "desk-history", "desk-indicators", "desk-jobs"};
// These wait for a dataset with computed columns. The order matters: the title checks below index
// strike-plot as 1 and pressure as 2.
const QStringList kGuarded = {"workspace", "strike-plot", "pressure", "desk-greeks", "desk-pricer", "desk-surface"};

}  // namespace

TEST_F(DeskScreenTest, SpinnerUntilStartThenErrorOrScreens) {
    AppState s;
    for (const QString& r : kOpen + kGuarded) {
        DeskScreen d(r, &s, {});
        EXPECT_EQ(d.showing(), QStringLiteral("spinner")) << r.toStdString();
    }
    s.access.openLocal = []() -> EnginePtr { throw bq_engine::EngineException(-1, QStringLiteral("no library here")); };
    // Created before start, so the check covers a screen already built that has to change from
    // spinner to error by itself.
    DeskScreen data(QStringLiteral("desk-data"), &s, {});
    run(s.start());
    EXPECT_EQ(data.showing(), QStringLiteral("error"));
    EXPECT_TRUE(hasText(&data, QStringLiteral("The engine could not start: no library here")));
}

TEST_F(DeskScreenTest, GuardedRoutesWaitForAPricedDataset) {
    AppState s;
    run(s.start());
    for (const QString& r : kOpen) {
        DeskScreen d(r, &s, {});
        EXPECT_EQ(d.showing(), QStringLiteral("screen")) << r.toStdString();
        // Screens below read the state from their scope.
        EXPECT_EQ(&bq::app::AppScope::read<AppState>(d.content()), &s);
    }
    // The screens are kept alive through both runs, so the test sees the same objects switch over
    // instead of fresh ones.
    std::vector<std::unique_ptr<DeskScreen>> guarded;
    for (const QString& r : kGuarded + QStringList{QStringLiteral("no-such-route")}) {
        guarded.push_back(std::make_unique<DeskScreen>(r, &s, GoFn{}));
        EXPECT_EQ(guarded.back()->showing(), QStringLiteral("nodata")) << r.toStdString();
    }
    // The last screen is the unknown route, which gets the title of the workspace.
    auto* nodata = qobject_cast<DeskNoData*>(guarded.back()->content());
    ASSERT_TRUE(nodata);
    EXPECT_EQ(nodata->title(), QStringLiteral("Workspace"));
    EXPECT_EQ(qobject_cast<DeskNoData*>(guarded[1]->content())->title(), QStringLiteral("Strike Plot"));
    EXPECT_EQ(qobject_cast<DeskNoData*>(guarded[2]->content())->title(), QStringLiteral("Pressure map"));

    // A failed run leaves the dataset without columns: still no data.
    s.access.computeBook = [](EnginePtr, std::vector<bq::data::Quote>, QString) -> QCoro::Task<bq_engine::BookResult> {
        bq_engine::BookResult r;
        // Here the failure travels inside the result; the sample test below has computeBook throw
        // instead.
        r.error = QStringLiteral("refused");
        co_return r;
    };
    auto d = desk_test::tinyDataset();
    s.addDataset(d);
    run(s.run(d));
    for (auto& g : guarded) EXPECT_EQ(g->showing(), QStringLiteral("nodata"));

    // Puts the real engine functions back, so the second run of the same dataset fills its
    // columns.
    s.access = EngineAccess::defaults();
    run(s.run(d));
    for (auto& g : guarded) EXPECT_EQ(g->showing(), QStringLiteral("screen")) << g->routeId().toStdString();
}

TEST_F(DeskScreenTest, TheSampleFromTheEmptyPageAndItsFailure) {
    AppState s;
    run(s.start());
    int notified = 0;
    DeskScreen greeks(QStringLiteral("desk-greeks"), &s, {}, [&] { ++notified; });
    auto* page = qobject_cast<DeskNoData*>(greeks.content());
    ASSERT_TRUE(page);

    // A failing run is shown on the page as a note, not lost.
    s.access.computeBook = [](EnginePtr, std::vector<bq::data::Quote>, QString) -> QCoro::Task<bq_engine::BookResult> {
        throw bq_engine::EngineException(-4, QStringLiteral("busy engine"));
        // Never reached, but co_return makes the lambda a coroutine. The exception is then held in
        // the task and surfaces when it is awaited, not at the call.
        co_return {};
    };
    run(page->openSample(), 60000);
    // The callback fires for a failed attempt as well; after the successful one below the count is
    // 2.
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(greeks.showing(), QStringLiteral("nodata"));
    // The same page object must still be in place, because the failure note is read from it next.
    ASSERT_EQ(greeks.content(), page);
    ASSERT_TRUE(page->failure());
    EXPECT_EQ(*page->failure(), QStringLiteral("The sample could not be computed: busy engine"));
    EXPECT_TRUE(hasText(page, QStringLiteral("busy engine")));

    // The real run replaces the page with the screen; its continuation
    // does not touch the page it came from.
    s.access = EngineAccess::defaults();
    QPointer<DeskNoData> guard(page);
    run(page->openSample(), 60000);
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(greeks.showing(), QStringLiteral("screen"));
    ASSERT_TRUE(s.selected);
    EXPECT_FALSE(s.selected->computed.empty());
}

TEST(DeskShell, LabelsToRoutes) {
    const std::pair<const char*, const char*> table[] = {
        {"Data", "desk-data"},           {"Workspace", "workspace"},         {"Greeks Engine", "desk-greeks"},
        {"Option Pricer", "desk-pricer"}, {"Surface Builder", "desk-surface"}, {"Indicators", "desk-indicators"},
        {"Option History", "desk-history"}, {"Jobs and certificates", "desk-jobs"}, {"Elsewhere", "Elsewhere"}};
    // A label without a route of its own, such as Elsewhere, comes back unchanged.
    for (const auto& [label, route] : table) EXPECT_EQ(Shell::routeOf(label), QString::fromLatin1(route)) << label;
    QStringList went;
    Shell::setGo([&](const QString& r, const QMap<QString, QString>& q) {
        EXPECT_TRUE(q.isEmpty());
        went.push_back(r);
    });
    Shell::go(QStringLiteral("Greeks Engine"));
    Shell::go(QStringLiteral("Data"));
    // The slot belongs to Shell and outlives this test, while the lambda refers to the local list
    // went. Clearing it keeps later calls from reaching a destroyed list.
    Shell::setGo({});
    Shell::go(QStringLiteral("Data"));  // an empty slot does nothing
    EXPECT_EQ(went, (QStringList{"desk-greeks", "desk-data"}));
}
