// The module screen's route table, the routes page and the modules grid.
#include "console_support.h"

#include <QEnterEvent>

#include <bq_app/module_list.h>
#include <bq_api/catalogue.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/transition.h>

#include <bq_console/certificates.h>
#include <bq_console/module_screen.h>
#include <bq_shell/screen_table.h>

using namespace bq::console;
using namespace bq::console::test;

namespace {
// The title, the blurb and the false flag are the same for each module made here, so these modules
// differ by slug, routes and status alone. Leaving out the status gives std::nullopt, which is not
// the same as an empty text.
bq_api::BqModule moduleOf(QString slug, std::vector<QString> routes, std::optional<QString> status = std::nullopt) {
    return bq_api::BqModule(slug, QStringLiteral("Quay Vol Index"), QStringLiteral("Blurb"), false, std::move(routes),
                            std::move(status));
}
}  // namespace

TEST(ConsoleModules, TheModulePagesPickThePage) {
    // Every built-in module has a module page; a module without one, whatever its title, gets the routes page.
    for (const bq_api::BqModule& m : bq_api::bqBuiltinModules()) {
        // "module/" plus the slug is the route that ends in the plain routes page, as
        // module/vol-index-2 does in the next test. A built-in module must therefore map to some
        // other route id.
        EXPECT_NE(bq::app::moduleRoute(m.slug), QStringLiteral("module/") + m.slug) << m.slug.toStdString();
        EXPECT_EQ(modulePageKind(bq::app::moduleRoute(m.slug)), QStringLiteral("page")) << m.slug.toStdString();
    }
    EXPECT_EQ(modulePageKind(QStringLiteral("certificates")), QStringLiteral("page"));
    EXPECT_EQ(modulePageKind(QStringLiteral("vol-index-2")), QStringLiteral("routes"));
    EXPECT_EQ(modulePageKind(QStringLiteral("modules")), QStringLiteral("routes"));  // the grid is no module page

    // The firm is declared before the screens, so the screens are destroyed first, while the
    // controller they were built with still exists.
    Firm f;
    // The slug and the page id differ here: the slug "reproducibility" opens the certificates
    // screen. The match goes through the module's route, not through a page named like its slug.
    std::unique_ptr<QWidget> cert(moduleScreen(*f.ctl, moduleOf(QStringLiteral("reproducibility"), {})));
    EXPECT_TRUE(dynamic_cast<CertificatesScreen*>(cert.get()));
    // No routes and no status: the description falls back to its "Available" wording and the page
    // holds a BqEmpty in place of a list.
    std::unique_ptr<QWidget> unknown(moduleScreen(*f.ctl, moduleOf(QStringLiteral("vol-index-2"), {})));
    auto* routes = dynamic_cast<RoutesPage*>(unknown.get());
    ASSERT_TRUE(routes);
    EXPECT_EQ(routes->description(),
              QStringLiteral("Available on the hosted engine. The app has no form for it yet; call it with your API key."));
    bool empty = false;
    // The loop only asks whether there is at least one BqEmpty. The cast to void keeps the unused
    // loop variable from raising a warning.
    for (BqEmpty* e : unknown->findChildren<BqEmpty*>()) empty = true, (void)e;
    EXPECT_TRUE(empty);
    // With a status, that text replaces "Available" at the start of the description.
    RoutesPage beta(*f.ctl, moduleOf(QStringLiteral("x"), {QStringLiteral("v1/x/run"), QStringLiteral("v1/x/list")}, QStringLiteral("Beta")));
    EXPECT_TRUE(beta.description().startsWith(QStringLiteral("Beta on the hosted engine.")));
    EXPECT_TRUE(showsText(&beta, QStringLiteral("v1/x/run")) || !beta.findChildren<CText*>().isEmpty());
    BqButton* ref = nullptr;
    for (BqButton* b : beta.findChildren<BqButton*>())
        if (b->label().startsWith(QStringLiteral("Reference: "))) ref = b;
    ASSERT_TRUE(ref);
    // The label leaves out the scheme to stay short, while the link that is opened below must keep
    // it.
    EXPECT_EQ(ref->label(), QStringLiteral("Reference: docs.example.test/api"));
    ref->activate();
    EXPECT_EQ(f.rec.links.back(), QStringLiteral("https://docs.example.test/api"));
}

TEST(ConsoleModules, EveryCatalogueRouteOpensItsModuleScreen) {
    Firm f;
    // "modules" is the grid; a catalogue route the service adds gets a page too.
    std::unique_ptr<QWidget> grid(bq::app::screenFor(QStringLiteral("modules"), f.ctl.get()).builder(*f.ctl, nullptr));
    EXPECT_TRUE(dynamic_cast<ModulesScreen*>(grid.get()));
    std::unique_ptr<QWidget> cert(bq::app::screenFor(QStringLiteral("certificates"), f.ctl.get()).builder(*f.ctl, nullptr));
    EXPECT_TRUE(dynamic_cast<CertificatesScreen*>(cert.get()));
    // This is a copy of the built-in list, so adding a module changes nothing until setBqModules()
    // is called.
    std::vector<bq_api::BqModule> live = bq_api::bqBuiltinModules();
    live.push_back(moduleOf(QStringLiteral("vol-index-2"), {QStringLiteral("v1/vix2/run")}));
    bq_api::setBqModules(live);
    // The lookup has to follow setBqModules(), since it is the entry added above that the route
    // names.
    const bq::app::ScreenDef def = bq::app::screenFor(QStringLiteral("module/vol-index-2"), f.ctl.get());
    EXPECT_FALSE(def.unknown);
    std::unique_ptr<QWidget> page(def.builder(*f.ctl, nullptr));
    EXPECT_TRUE(dynamic_cast<RoutesPage*>(page.get()));
    // The catalogue is shared by the whole process, and the grid tests below read it, so the
    // built-in list is put back. The checks above are EXPECTs, which do not return early, so a
    // failed one still reaches this line.
    bq_api::setBqModules(bq_api::bqBuiltinModules());
}

TEST(ConsoleModules, GridColumns) {
    EXPECT_EQ(moduleGridShape(299).columns, 1);
    EXPECT_EQ(moduleGridShape(600).columns, 2);
    // Two cells of 296 take 592 of the 600 pixels and leave a gap of 8. The second card below
    // therefore starts at 296 + 8 = 304.
    EXPECT_EQ(moduleGridShape(600).cellWidth, 296);
    EXPECT_EQ(moduleGridShape(1000).columns, 3);
    Firm f;
    ModulesGrid grid(*f.ctl);
    // With this attribute show() lays the widget out and delivers its events without putting a
    // window on the screen.
    grid.setAttribute(Qt::WA_DontShowOnScreen);
    grid.show();
    // The height depends on the column count, and so on the width, which is why it is asked for
    // the same 600 pixels.
    grid.resize(600, grid.heightForWidth(600));
    QCoreApplication::processEvents();
    EXPECT_EQ(grid.cards().size(), bq_api::bqModules().size());
    EXPECT_EQ(grid.cards()[1]->geometry(), QRect(304, 0, 296, 76));
    // The cards stand in catalogue order, so card 2 must lead to the route of module 2. The
    // static_cast relies on each card being a BqHover.
    static_cast<BqHover*>(grid.cards()[2])->activate();
    EXPECT_EQ(f.ctl->route(), bq::app::moduleRoute(bq_api::bqModules()[2].slug));
}

// A card's fill, border and icon move to the hover colours over 120 ms.
TEST(ConsoleModules, CardsMoveToTheirHoverColours) {
    Firm f;
    ModulesGrid grid(*f.ctl);
    grid.setAttribute(Qt::WA_DontShowOnScreen);
    grid.show();
    grid.resize(600, grid.heightForWidth(600));
    QCoreApplication::processEvents();
    QWidget* card = grid.cards()[0];
    // repaint() paints at once instead of waiting for the event loop, so the resting colours are
    // in place before they are read.
    card->repaint();
    const auto transitions = card->findChildren<BqTransition*>();
    ASSERT_EQ(transitions.size(), 3u);
    for (BqTransition* t : transitions) EXPECT_TRUE(t->settled());
    const QColor before = transitions[0]->shown().value<QColor>();
    // The pointer is not really there, so the enter event is built by hand and sent straight to
    // the card.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), card->mapToGlobal(QPointF(10, 10)));
    QCoreApplication::sendEvent(card, &enter);
    card->repaint();
    // Qt moves animations on by timer. No events are processed between the enter event and these
    // checks, so the transitions are still running.
    for (BqTransition* t : transitions) {
        EXPECT_EQ(t->duration(), 120);
        EXPECT_EQ(t->state(), QAbstractAnimation::Running);
    }
    // Pausing first keeps the clock from moving the colour on. 60 of the 120 ms is then half way,
    // and settle() jumps to the end.
    transitions[0]->pause();
    transitions[0]->setCurrentTime(60);
    const QColor half = transitions[0]->shown().value<QColor>();
    transitions[0]->settle();
    const QColor after = transitions[0]->shown().value<QColor>();
    EXPECT_NE(before, after);
    EXPECT_NE(half, before);
    // Three different colours show that the change is gradual: a jump would make the half-way
    // colour equal to the first or the last.
    EXPECT_NE(half, after);
}

// A job names its module by the module page's route id (the surface builder
// also by its slug); the job lists show that page's title. Other ids, those
// of module pages that run no jobs among them, are shown as they are.
TEST(ConsoleModules, JobsNameTheirModuleByTheModulePagesTitle) {
    // A null QString counts as no id and gets the same default title as std::nullopt. The last
    // four ids come back unchanged, "iv" for example as "iv", whether or not a page of that id
    // exists.
    const std::pair<std::optional<QString>, const char*> cases[] = {
        {std::nullopt, "Greeks Engine"},
        {QString(), "Greeks Engine"},
        {QStringLiteral("greeks"), "Greeks Engine"},
        {QStringLiteral("surface"), "Volatility Surface Builder"},
        {QStringLiteral("surfaces"), "Volatility Surface Builder"},
        {QStringLiteral("qvi"), "Implied Variance Index"},
        {QStringLiteral("scanner"), "Rich/Cheap Scanner"},
        {QStringLiteral("replay"), "Strategy Replay"},
        {QStringLiteral("iv"), "iv"},
        {QStringLiteral("certificates"), "certificates"},
        {QStringLiteral("dealer-exposure"), "dealer-exposure"},
        {QStringLiteral("tarot"), "tarot"},
    };
    for (const auto& [key, want] : cases)
        EXPECT_EQ(bq::app::jobModuleName(key), QString::fromUtf8(want)) << key.value_or("<none>").toStdString();
}
