// The screen registry: its rules, what the program derives from it, and a walk
// over every registered screen in the shell.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>

#include <bq_design_system/pages.h>

#include <bq_app_testing/app_test_support.h>
#include <bq_charts_screen/charts_screen.h>
#include <bq_desktop/app_state_desk.h>
#include <bq_desktop/desk_screen.h>
#include <bq_app/screen_registry.h>
#include <bq_shell/screen_table.h>
#include <bq_shell/signed_in_shell.h>

#include "offline_demo.h"

using namespace bq::app;
using namespace bq::app::test;
using bq_core::Json;

namespace {


// The registry shared by the whole process. The refusal test builds a separate ScreenRegistry, so
// its test records stay out of the lists and walks that read this one.
const ScreenRegistry& registry() { return ScreenRegistry::instance(); }

// Collects ids in the order of records(), so a comparison with a literal list checks the
// registration order as well as which records match.
QStringList idsWhere(const std::function<bool(const ScreenRecord&)>& pick) {
    QStringList out;
    for (const ScreenRecord& r : registry().records())
        if (pick(r)) out << r.id;
    return out;
}

// Searches the labels below w at any depth and compares the whole text; a sentence inside a longer
// label does not match.
bool showsText(QWidget* w, const QString& text) {
    for (auto* l : w->findChildren<QLabel*>())
        if (l->text() == text) return true;
    return false;
}

// A shell over a controller, laid out in a shown window.
struct ShellOver {
    // The shell is a child of the window, which deletes it. No layout places it there, so it is
    // resized by hand to the window's 1280 by 800.
    explicit ShellOver(std::unique_ptr<AppController> c) : controller(std::move(c)) {
        window.resize(1280, 800);
        shell = new AppShell(*controller, &window);
        shell->resize(window.size());
        window.show();
    }
    // Lets the shell catch up before the caller looks at it. The second pass over the event queue
    // is for work that the first one leaves behind.
    void open(const QString& route) {
        controller->go(route);
        QApplication::processEvents();
        QApplication::processEvents();
    }
    // Members are destroyed in reverse order, so the window and the shell inside it go before the
    // controller that the shell refers to. With the window declared first, the shell would be torn
    // down with a dangling reference.
    std::unique_ptr<AppController> controller;
    QWidget window;
    AppShell* shell = nullptr;
};


}  // namespace

// Offers a registry with two valid records seven more that each break one rule. add() has to throw
// std::logic_error with the exact sentence, and the lookups at the end show that the refusals left
// no trace.
TEST(ScreenRegistry, RefusesDuplicatesAndBuildersOfAnotherArea) {
    ScreenRegistry r;
    r.add({.id = QStringLiteral("one"), .title = QStringLiteral("One"), .label = QStringLiteral("First"),
           .area = ScreenArea::desktop});
    // Names no area and yet holds a module, which is accepted: a record is a console page unless
    // it says otherwise. The case "six" below collides with this module.
    r.add({.id = QStringLiteral("rates-page"), .title = QStringLiteral("Rates"), .module = QStringLiteral("rates")});
    struct Case {
        const char* what;
        ScreenRecord record;
        const char* sentence;
    };
    const Case cases[] = {
        {"id taken", {.id = QStringLiteral("one"), .title = QStringLiteral("Again")},
         "The screen \"one\" is registered twice."},
        {"label taken",
         {.id = QStringLiteral("two"), .title = QStringLiteral("Two"), .label = QStringLiteral("First"),
          .area = ScreenArea::desktop},
         "The label \"First\" of the screen \"two\" is taken."},
        {"desktop screen on a console record",
         {.id = QStringLiteral("three"),
          .title = QStringLiteral("Three"),
          .desktop = [](bq::desktop::AppState&, const QString&, QWidget*) -> QWidget* { return nullptr; }},
         "The screen \"three\" has a desktop screen but is not a desktop screen."},
        {"console page on a desktop record",
         {.id = QStringLiteral("four"),
          .title = QStringLiteral("Four"),
          .area = ScreenArea::desktop,
          .page = [](AppController&, QWidget*) -> QWidget* { return nullptr; }},
         "The desktop screen \"four\" has a console page."},
        {"module page outside the console",
         {.id = QStringLiteral("five"), .title = QStringLiteral("Five"), .area = ScreenArea::desk,
          .module = QStringLiteral("vol")},
         "The screen \"five\" shows a module but is not a console page."},
        {"module with a page already",
         {.id = QStringLiteral("six"), .title = QStringLiteral("Six"), .module = QStringLiteral("rates")},
         "The module \"rates\" of the screen \"six\" has a page already."},
        {"desk sections on a console record",
         {.id = QStringLiteral("seven"), .title = QStringLiteral("Seven"), .sections = {QStringLiteral("pnl")}},
         "The screen \"seven\" has a desk section's pane but is not a desk section."},
    };
    // The cases share one registry, so a refusal must leave it unchanged for the next case. "two",
    // for example, has a free id and fails on the label "First" alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            r.add(c.record);
            ADD_FAILURE() << "added";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), c.sentence);
        }
    }
    EXPECT_EQ(r.records().size(), 2u);
    EXPECT_EQ(r.byModule(QStringLiteral("rates"))->id, QStringLiteral("rates-page"));
    // Record "one" has no module, but an empty name must not find it.
    EXPECT_EQ(r.byModule(QString()), nullptr);
    EXPECT_EQ(r.byLabel(QStringLiteral("First"))->id, QStringLiteral("one"));
    EXPECT_EQ(r.byLabel(QStringLiteral("One")), nullptr);  // a title is not a label
}

// A new record of one of the kinds filtered here has to be added to the literal lists too, at its
// place in the registration order.
TEST(ScreenRegistry, TheProgramsListsComeFromTheRecords) {
    // The desktop route switch's routes, and which of them wait for priced data.
    EXPECT_EQ(idsWhere([](const ScreenRecord& r) { return r.area == ScreenArea::desktop; }),
              (QStringList{"desk-data", "workspace", "strike-plot", "pressure", "desk-greeks", "desk-pricer",
                           "desk-surface", "desk-indicators", "desk-history", "desk-jobs", "desk-about"}));
    EXPECT_EQ(idsWhere([](const ScreenRecord& r) { return r.needsPricedData; }),
              (QStringList{"workspace", "strike-plot", "pressure", "desk-greeks", "desk-pricer", "desk-surface"}));
    // A desktop screen is guarded just when it needs priced data, and a screen of another area is
    // guarded regardless. So "workspace" gives true by its flag, "gd-pnl" gives true by its area,
    // and "desk-data" gives false.
    for (const ScreenRecord& r : registry().records())
        EXPECT_EQ(bq::desktop::DeskScreen::guarded(r.id), r.needsPricedData || r.area != ScreenArea::desktop)
            << r.id.toStdString();
    EXPECT_TRUE(bq::desktop::DeskScreen::guarded(QStringLiteral("no-such-route")));
    EXPECT_EQ(idsWhere([](const ScreenRecord& r) { return r.followsSymbol; }),
              (QStringList{"workspace", "strike-plot", "pressure", "desk-greeks", "desk-pricer", "desk-surface",
                           "desk-indicators", "desk-history"}));
    // An unknown route does not follow the symbol, whereas the guard above answers true for one.
    EXPECT_FALSE(followsSymbol(QStringLiteral("desk-data")));
    EXPECT_FALSE(followsSymbol(QStringLiteral("no-such-route")));
    // The internal desk's rows are the desk area.
    EXPECT_EQ(idsWhere([](const ScreenRecord& r) { return r.area == ScreenArea::desk; }),
              (QStringList{"gd-pnl", "gd-positions", "gd-fills", "gd-strategy", "gd-data", "gd-futures",
                           "gd-analytics", "gd-alerts", "gd-research"}));
    // Every record is a row of the screen table, in registration order (the
    // built-in catalogue lists every module page's module); the catalogue's
    // modules without a page follow.
    const std::vector<ScreenDef> rows = screens();
    ASSERT_GE(rows.size(), registry().records().size());
    for (std::size_t i = 0; i < registry().records().size(); ++i) EXPECT_EQ(rows[i].id, registry().records()[i].id);
    EXPECT_EQ(rows.front().title, QStringLiteral("Overview"));
}

TEST(ScreenRegistry, TitlesAndLabelsOfTheDesktopScreens) {
    struct Row {
        const char* id;
        const char* title;  // breadcrumbs, palette, single sections
        const char* label;  // the screen's own (navigation by label, header before it is built)
    };
    const Row rows[] = {
        {"desk-data", "Data", "Data"},
        {"workspace", "Workspace", "Workspace"},
        {"strike-plot", "Strike Plot", "Strike Plot"},
        {"pressure", "Pressure map", "Pressure map"},
        {"desk-greeks", "Chain", "Greeks Engine"},
        {"desk-pricer", "Pricer", "Option Pricer"},
        {"desk-surface", "Surface", "Surface Builder"},
        {"desk-indicators", "Bar indicators", "Indicators"},
        {"desk-history", "Recordings", "Option History"},
        {"desk-jobs", "Desk jobs", "Jobs and certificates"},
        {"desk-about", "About", "About"},
    };
    for (const Row& row : rows) {
        const ScreenRecord* r = registry().find(QString::fromLatin1(row.id));
        ASSERT_NE(r, nullptr) << row.id;
        EXPECT_EQ(r->title, QString::fromUtf8(row.title)) << row.id;
        // shownLabel() also gives a text where no label is declared: "strike-plot" shows "Strike
        // Plot", yet routeOf() below does not recognise that text as a label.
        EXPECT_EQ(r->shownLabel(), QString::fromUtf8(row.label)) << row.id;
    }
    // Navigation by label reaches only the labels the screens declare; a
    // title is no label, and leads to no screen.
    for (const char* title : {"Strike Plot", "Chain"}) {
        // routeOf() hands back a text that it cannot match, here "Chain" for "Chain". screenFor()
        // then takes it for a route, finds no record and marks the result as unknown.
        EXPECT_EQ(bq::desktop::Shell::routeOf(QString::fromLatin1(title)), QString::fromLatin1(title));
        EXPECT_TRUE(screenFor(bq::desktop::Shell::routeOf(QString::fromLatin1(title))).unknown) << title;
    }
}

TEST(ScreenRegistry, EveryRegisteredScreenOpensInTheOfflineShell) {
    ShellOver f(offlineDemo());
    ASSERT_TRUE(f.controller->offline());
    // The state must exist before the next lines dereference it. The engine, a selection and
    // computed data have to be there for the screens that need priced data to open in the walk
    // below.
    ASSERT_NE(bq::app::appStateOf(*f.controller), nullptr);
    ASSERT_TRUE(bq::app::appStateOf(*f.controller)->engine) << "the engine library of this build did not open";
    ASSERT_TRUE(bq::app::appStateOf(*f.controller)->selected);
    ASSERT_FALSE(bq::app::appStateOf(*f.controller)->selected->computed.empty());
    int opened = 0;
    for (const ScreenRecord& r : registry().records()) {
        SCOPED_TRACE(r.id.toStdString());
        f.open(r.id);
        // The route stays the one asked for even where another screen is shown: on "gd-pnl" it
        // reads "gd-pnl" while screenFor() gives "desk-data".
        ASSERT_EQ(f.controller->route(), r.id);
        const ScreenDef shown = screenFor(r.id, f.controller.get());
        QWidget* page = f.shell->page();
        ASSERT_NE(page, nullptr);
        EXPECT_NE(page->objectName(), QStringLiteral("unknownRoute"));
        if (r.area == ScreenArea::desk) {
            // The internal desk offline falls back to the desktop data screen.
            EXPECT_EQ(shown.id, QStringLiteral("desk-data"));
            continue;
        }
        ++opened;
        EXPECT_EQ(shown.id, r.id);
        EXPECT_FALSE(shown.unknown);
        // The frame names this screen.
        const BqShell::Params& p = f.shell->frame()->params();
        const std::optional<NavSection> section = sectionFor(r.id, *f.controller);
        // The last crumb is the section's tab title if there is one. Without a section, or where
        // the section has no tab title for this route, it is the record's title.
        EXPECT_EQ(p.crumbs.back(), section ? section->tabTitle(r.id).value_or(r.title) : r.title);
        EXPECT_EQ(p.current, section ? section->id : r.id);
        if (r.area == ScreenArea::desktop) {
            auto* desk = qobject_cast<bq::desktop::DeskScreen*>(page);
            ASSERT_NE(desk, nullptr);
            EXPECT_EQ(desk->routeId(), r.id);
            EXPECT_EQ(desk->showing(), QStringLiteral("screen"));
            ASSERT_NE(desk->body(), nullptr);
            // A built screen shows itself; one not built yet shows its header.
            EXPECT_EQ(desk->body()->objectName() == QStringLiteral("deskPlaceholder"), !r.desktop);
            EXPECT_NE(desk->body()->objectName(), QStringLiteral("unknownRoute"));
        } else if (r.id == bq::app::ids::charts) {
            // The charts screen fills the height: a page of its own, not a scrolling one.
            EXPECT_NE(qobject_cast<bq::app::ChartsScreen*>(page), nullptr);
        } else {
            // A page, or a page that rebuilds its BqPage inside itself.
            EXPECT_TRUE(qobject_cast<BqPage*>(page) || page->findChild<BqPage*>());
        }
    }
    // A lower limit, so console pages can be added without a change here. With eleven desktop
    // screens in the records, at least nine console pages must have opened as well.
    EXPECT_GE(opened, 20);

    // A route that no record has: one sentence naming it, in the shell and in
    // the desktop route switch.
    f.open(QStringLiteral("no-such-page"));
    EXPECT_TRUE(screenFor(QStringLiteral("no-such-page"), f.controller.get()).unknown);
    QWidget* page = f.shell->page();
    EXPECT_EQ(page->objectName(), QStringLiteral("unknownRoute"));
    EXPECT_TRUE(showsText(page, QStringLiteral("No screen has the route \u201Cno-such-page\u201D.")));
    EXPECT_EQ(f.shell->frame()->params().crumbs.back(), QStringLiteral("no-such-page"));
    // A label that no screen declares: the same page, naming it.
    bq::desktop::Shell::go(QStringLiteral("Greeks Engine"));
    QApplication::processEvents();
    // "Greeks Engine" is the label of "desk-greeks", so this one resolves. Shell::go() is not
    // given a controller, yet it moves this one.
    EXPECT_EQ(f.controller->route(), QStringLiteral("desk-greeks"));
    bq::desktop::Shell::go(QStringLiteral("No Such Screen"));
    QApplication::processEvents();
    QApplication::processEvents();
    // Asked for again, because the pointer taken above belongs to a screen that the shell has
    // moved on from.
    page = f.shell->page();
    EXPECT_EQ(page->objectName(), QStringLiteral("unknownRoute"));
    EXPECT_TRUE(showsText(page, QStringLiteral("No screen has the route \u201CNo Such Screen\u201D.")));
    // The route switch has to handle an unknown id without a shell around it too. It is declared
    // after f and so destroyed first, while the application state it was given still exists.
    bq::desktop::DeskScreen direct(QStringLiteral("desk-nothing"), bq::app::appStateOf(*f.controller), {});
    EXPECT_EQ(direct.showing(), QStringLiteral("screen"));
    EXPECT_EQ(direct.body()->objectName(), QStringLiteral("unknownRoute"));
    EXPECT_TRUE(showsText(direct.body(), QStringLiteral("No screen has the route \u201Cdesk-nothing\u201D.")));
}

TEST(ScreenRegistry, TheInternalDeskOpensForAnInternalFirm) {
    Stands s;
    s.addUser("desk@example.test", {{"role", "analyst"}, {"firm", {{"name", "Gullwake"}, {"internal", true}}}});
    // Stored before make() and start(), so that the controller finds the session when it starts. s
    // is declared ahead of the shell and thus outlives the controller made from it.
    s.storeSessionOf("desk@example.test");
    auto c = s.make();
    run(c->start());
    ShellOver f(std::move(c));
    for (const ScreenRecord& r : registry().records()) {
        if (r.area != ScreenArea::desk) continue;
        SCOPED_TRACE(r.id.toStdString());
        f.open(r.id);
        EXPECT_EQ(screenFor(r.id, f.controller.get()).id, r.id);
        const std::optional<NavSection> section = sectionFor(r.id, *f.controller);
        ASSERT_TRUE(section);
        EXPECT_EQ(f.shell->frame()->params().current, section->id);
        EXPECT_EQ(f.shell->frame()->params().crumbs.back(), section->tabTitle(r.id).value_or(r.title));
        EXPECT_NE(f.shell->page()->objectName(), QStringLiteral("unknownRoute"));
    }
}
