/*
 * Checks which screen a route leads to, which section and group hold it, and which navigation
 * targets a user is offered, for ordinary, internal, admin, offline and not signed-in controllers.
 * The helpers make a controller from a set of stands, which must be prepared before make() and
 * start() run. The screen rows also depend on a module catalogue that the whole process shares, so
 * a test that replaces it first sets up a guard that puts it back.
 */
#include <gtest/gtest.h>

#include <bq_app_testing/app_test_support.h>
#include <bq_app/module_list.h>
#include <bq_shell/screen_table.h>

using namespace bq::app;
using namespace bq::app::test;
using bq_core::Json;

namespace {

// A ready controller for a user of the given firm and role.
std::unique_ptr<AppController> signedIn(Stands& s, Json firm, const char* role = "analyst") {
    // The session has to be stored before start(), which is run to its end so that role and firm
    // are known when a test asks for screens.
    s.addUser("nav@example.test", {{"role", role}, {"firm", std::move(firm)}});
    s.storeSessionOf("nav@example.test");
    auto c = s.make();
    run(c->start());
    return c;
}

std::unique_ptr<AppController> offline(Stands& s) {
    s.options = {{"BQ_OFFLINE", "1"}};
    auto c = s.make();
    run(c->start());
    return c;
}

// Restores the catalogue when the test's scope ends, also when a failed ASSERT returns early.
// Without it the test's modules would stay for later tests.
struct CatalogueReset {
    ~CatalogueReset() { resetCatalogue(); }
};

}  // namespace

TEST(ScreenTable, FallBacksByFirmAndOfflineMode) {
    // Declared first, so that the stands outlive the controllers made from them. "nobody" below is
    // made but not started, and so has no signed-in user.
    Stands a, b, o, n;
    auto ordinary = signedIn(a, {{"name", "Acme"}});
    auto internal = signedIn(b, {{"internal", true}});
    auto off = offline(o);
    auto nobody = n.make();
    EXPECT_EQ(screenFor(QStringLiteral("gd-pnl")).id, QStringLiteral("gd-pnl"));
    // The empty id is the overview's route, as the palette test shows.
    EXPECT_EQ(screenFor(QStringLiteral("gd-pnl"), ordinary.get()).id, QString());
    EXPECT_EQ(screenFor(QStringLiteral("gd-pnl"), nobody.get()).id, QString());
    EXPECT_EQ(screenFor(QStringLiteral("gd-pnl"), internal.get()).id, QStringLiteral("gd-pnl"));
    EXPECT_EQ(screenFor(QStringLiteral("gd-pnl"), off.get()).id, QStringLiteral("desk-data"));
    // A route that no row has is not another screen: its own page names it.
    for (const AppController* c : std::vector<const AppController*>{ordinary.get(), off.get(), nobody.get()}) {
        const ScreenDef s = screenFor(QStringLiteral("no-such"), c);
        EXPECT_TRUE(s.unknown);
        EXPECT_EQ(s.id, QStringLiteral("no-such"));
    }
    EXPECT_TRUE(screenFor(QStringLiteral("no-such")).unknown);
    // Being sent to another screen is not the same as being unknown.
    EXPECT_FALSE(screenFor(QStringLiteral("gd-pnl"), ordinary.get()).unknown);
    EXPECT_EQ(screenFor(QStringLiteral("desk-greeks")).title, QStringLiteral("Chain"));
}

TEST(ScreenTable, SectionsOwnTheirRoutes) {
    CatalogueReset reset;
    setCatalogue({{QStringLiteral("vol"), QStringLiteral("Volatility")}});
    Stands a, o;
    auto c = signedIn(a, Json::object());
    auto off = offline(o);
    auto pressure = sectionFor(QStringLiteral("pressure"), *c);
    ASSERT_TRUE(pressure);
    EXPECT_EQ(pressure->title, QStringLiteral("Analysis"));
    EXPECT_EQ(pressure->tabTitle(QStringLiteral("pressure")), QStringLiteral("Pressure map"));
    auto module = sectionFor(QStringLiteral("module/vol"), *c);
    ASSERT_TRUE(module);
    EXPECT_EQ(module->title, QStringLiteral("Modules"));
    // A module page lies in the section but has no tab title there, so a caller needs another
    // source for its title.
    EXPECT_FALSE(module->tabTitle(QStringLiteral("module/vol")));
    // The same route lies in a differently titled section online and offline.
    EXPECT_EQ(sectionFor(QStringLiteral("desk-jobs"), *c)->title, QStringLiteral("Account and data"));
    EXPECT_EQ(sectionFor(QStringLiteral("desk-jobs"), *off)->title, QStringLiteral("Data and jobs"));
    // Offline there is one untitled group: data and jobs, then the trading desk.
    auto groups = navGroups(*off);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_FALSE(groups[0].title);
    QStringList ids;
    for (const auto& item : groups[0].items) ids << item.id;
    EXPECT_EQ(ids, (QStringList{"desk-data", "workspace", "desk-greeks", "strike-plot", "desk-pricer", "charts"}));
}

TEST(ScreenTable, PaletteTargetsOfAnOrdinaryUser) {
    CatalogueReset reset;
    setCatalogue({{QStringLiteral("vol"), QStringLiteral("Volatility")},
                  {QStringLiteral("rates"), QStringLiteral("Rates")}});
    Stands a;
    auto c = signedIn(a, Json::object());
    const auto targets = navTargets(*c);
    ASSERT_FALSE(targets.empty());
    EXPECT_EQ(targets.front().group, QString());
    EXPECT_EQ(targets.front().label, QStringLiteral("Account and data: Overview"));
    EXPECT_EQ(targets.front().route, QString());
    EXPECT_EQ(targets.back().group, QStringLiteral("Administration"));
    EXPECT_EQ(targets.back().label, QStringLiteral("API keys"));
    EXPECT_EQ(targets.back().route, QStringLiteral("keys"));
    auto find = [&](const QString& route) {
        for (const auto& t : targets)
            if (t.route == route) return t;
        return NavTarget{QStringLiteral("<none>"), {}, {}};
    };
    EXPECT_EQ(find(QStringLiteral("modules")).label, QStringLiteral("Modules"));
    EXPECT_EQ(find(QStringLiteral("module/vol")).group, QStringLiteral("Modules"));
    EXPECT_EQ(find(QStringLiteral("module/vol")).label, QStringLiteral("Volatility"));
    EXPECT_EQ(find(QStringLiteral("workspace")).group, QStringLiteral("Trading desk"));
    EXPECT_EQ(find(QStringLiteral("workspace")).label, QStringLiteral("Workspace"));
    EXPECT_EQ(find(QStringLiteral("strike-plot")).label, QStringLiteral("Analysis: Strike Plot"));
    EXPECT_EQ(find(QStringLiteral("audit")).group, QStringLiteral("<none>"));  // not an admin
    EXPECT_EQ(find(QStringLiteral("gd-pnl")).group, QStringLiteral("<none>"));  // not internal
    // A replaced catalogue: the old module routes no longer resolve.
    setCatalogue({{QStringLiteral("new"), QStringLiteral("New one")}});
    // targets was taken before the change and still holds "module/vol"; screenFor() reads the new
    // catalogue.
    EXPECT_TRUE(screenFor(QStringLiteral("module/vol"), c.get()).unknown);
    EXPECT_EQ(screenFor(QStringLiteral("module/new"), c.get()).title, QStringLiteral("New one"));
}

TEST(ScreenTable, AdminsAndInternalFirmsSeeTheirGroups) {
    Stands a;
    auto c = signedIn(a, {{"internal", true}}, "admin");
    const auto groups = navGroups(*c);
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0].title, QStringLiteral("Gullwake Desk"));
    // Five sections cover the nine desk screens; "gd-analytics", for one, lies in "Strategy".
    EXPECT_EQ(groups[0].items.size(), 5u);
    // The account and modules sections below the desk have a heading of
    // their own; for anyone else they lead the sidebar untitled.
    EXPECT_EQ(groups[1].title, QStringLiteral("Console"));
    EXPECT_EQ(groups[1].items.front().id, QString());
    // "audit" comes with the admin role: for the analyst above, the last target is "keys".
    EXPECT_EQ(groups[3].items.back().id, QStringLiteral("audit"));
    EXPECT_EQ(sectionFor(QStringLiteral("gd-analytics"), *c)->title, QStringLiteral("Strategy"));
}
