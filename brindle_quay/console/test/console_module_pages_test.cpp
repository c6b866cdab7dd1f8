// The seven volatility and pricing module pages from the module screen,
// against the seeded firm on the hosted stand-in: each tab runs its example
// request (the body sent is the route's example) and shows its blocks; a
// sandbox user gets the implied volatility and American pages and the pilot
// note on the others.
#include "console_support.h"

#include <bq_app/module_list.h>
#include <bq_api/catalogue.h>
#include <bq_api/sample_request.h>
#include <bq_testing/stand_vol_modules.h>

#include <bq_console/module_screen.h>
#include <bq_console/workbench.h>

using namespace bq::console;
using namespace bq::console::test;
using bq_core::decodeJson;
using bq_core::Json;

namespace {

// Describes what one page must show. The sandbox flag says whether a sandbox user gets the page,
// and the export name is compared with the name of the result.
struct Page {
    const char* route;
    const char* title;
    bool sandbox;
    std::vector<std::pair<const char*, const char*>> tabs;  // id, export name
};

// The list is built on the first call and shared by the tests, so a page added here is checked
// both with full access and as a sandbox user.
const std::vector<Page>& pages() {
    static const std::vector<Page> p = {
        {"iv", "Implied Volatility Solver", true, {{"spot", "iv-spot"}, {"fwd", "iv-forward"}}},
        {"events", "Event Move Calculator", false, {{"implied", "event-move"}, {"atm", "event-atm"}}},
        {"exercise", "Early-Exercise Monitor", false,
         {{"decision", "exercise-decision"}, {"value", "american-value"}, {"iv", "american-iv"}}},
        {"qvi", "Implied Variance Index", false, {{"strip", "qvi-terms"}, {"cm", "qvi"}}},
        {"exposure", "Dealer Exposure", false, {{"gex", "dealer-exposure-by-strike"}, {"mp", "max-pain"}}},
        {"american", "American Option Pricer", true, {{"price", "american-value"}, {"iv", "american-iv"}}},
        {"surrogates", "Surrogate Pricers", false, {{"price", "surrogate-prices"}, {"iv", "surrogate-iv"}}},
    };
    return p;
}

// Finds the module through the route derived from its slug. If there is none, the failure is
// recorded and the first module is returned, because a function with a return value cannot use the
// fatal assertions; the caller's later checks then run on the wrong page.
bq_api::BqModule moduleOf(const char* route) {
    for (const bq_api::BqModule& m : bq_api::bqBuiltinModules())
        if (bq::app::moduleRoute(m.slug) == QLatin1String(route)) return m;
    ADD_FAILURE() << "no module " << route;
    return bq_api::bqBuiltinModules().front();
}

}  // namespace

TEST(ConsoleModulePages, EachTabRunsItsExampleOnTheStandIn) {
    Firm f;
    bq::testing::answerVolModules(f.hosted);
    for (const Page& p : pages()) {
        EXPECT_EQ(modulePageKind(QLatin1String(p.route)), QStringLiteral("page"));
        // The cast gives null when the module opens a screen of another kind, which the next
        // assertion reports by route.
        auto* page = dynamic_cast<WorkbenchScreen*>(moduleScreen(*f.ctl, moduleOf(p.route)));
        ASSERT_TRUE(page) << p.route;
        Shown shown(page, {1400, 1000});
        EXPECT_EQ(page->workbench().title, QLatin1String(p.title));
        // The tab counts must agree before the tabs are chosen by id below; otherwise a new tab
        // could go unchecked.
        ASSERT_EQ(page->workbench().tabs.size(), p.tabs.size()) << p.route;
        EXPECT_EQ(visibleOf<BqTabs>(page).size(), 1u) << p.route;
        for (const BenchTab& t : page->workbench().tabs) {
            // Only the two tabs that take option rows load a CSV; every tab can sign.
            const bool rows = t.route == QLatin1String("v1/gex/exposure") || t.route == QLatin1String("v1/surrogate/price");
            EXPECT_EQ(t.rowsKey.has_value(), rows) << t.route.toStdString();
            EXPECT_TRUE(t.certificate && !t.extra) << t.route.toStdString();
        }
        for (const auto& [id, name] : p.tabs) {
            page->chooseTab(QLatin1String(id));
            Bench* bench = page->bench();
            ASSERT_TRUE(bench) << p.route << " " << id;
            const QString route = bench->tab().route;
            // One firm serves the whole loop and keeps the requests of earlier tabs, so only the
            // increase caused by this run is meaningful.
            const auto before = f.hosted.requestsTo(QStringLiteral("hosted/") + route).size();
            bench->run();
            // The run ends on success and on failure alike, so the error and the result are
            // checked separately afterwards.
            ASSERT_TRUE(waitFor([&] { return !bench->running(); })) << p.route << " " << id;
            EXPECT_FALSE(bench->error()) << p.route << " " << id << ": " << bench->error().value_or(QString()).toStdString();
            ASSERT_TRUE(bench->result()) << p.route << " " << id;
            const auto sent = f.hosted.requestsTo(QStringLiteral("hosted/") + route);
            ASSERT_EQ(sent.size(), before + 1) << p.route << " " << id;
            // Both sides are compared as parsed JSON, so the layout of the text in the editor
            // doesn't matter.
            EXPECT_EQ(decodeJson(sent.back().body), bq_api::sampleRequest(route.toStdString())) << p.route << " " << id;
            EXPECT_EQ(bench->result()->name, QLatin1String(name)) << p.route << " " << id;
            EXPECT_FALSE(bench->result()->table.rows.empty()) << p.route << " " << id;
            // The answer's table is shown in the result panel.
            EXPECT_FALSE(visibleOf<DataTable2>(bench->resultPanel()).empty()) << p.route << " " << id;
        }
    }
}

TEST(ConsoleModulePages, ARenderingFailureShowsItsSentenceWithTheRequest) {
    Firm f;
    bq::testing::answerVolModules(f.hosted);
    auto* page = dynamic_cast<WorkbenchScreen*>(moduleScreen(*f.ctl, moduleOf("american")));
    ASSERT_TRUE(page);
    Shown shown(page, {1400, 1000});
    Bench* bench = page->bench();
    // Three strikes but only two spots: the call itself is answered, and the failure arises when
    // the answer is laid out beside the request. The message counts contracts from 1, so index 2
    // is "contract 3".
    bench->editor()->setText(QStringLiteral(R"({"S": [100, 100], "K": [90, 100, 110], "is_call": 0})"));
    bench->run();
    ASSERT_TRUE(waitFor([&] { return !bench->running(); }));
    EXPECT_EQ(bench->error(), QStringLiteral("The request's \"S\" list is shorter than \"K\" (2 of 3): contract 3 has no spot."));
    EXPECT_FALSE(bench->result());
    // The answer stays for the JSON export.
    EXPECT_TRUE(bench->answer());
    // The sentence must be visible on the bench and not merely stored in its error.
    EXPECT_TRUE(showsNote(bench, *bench->error()));
}

TEST(ConsoleModulePages, ASandboxUserGetsTwoOfThem) {
    bq::testing::StandFirm::Options o;
    // The tier has to be set in the options before the firm is built, because the firm is
    // constructed from them.
    o.tier = "sandbox";
    Firm f(o);
    for (const Page& p : pages()) {
        auto* page = dynamic_cast<WorkbenchScreen*>(moduleScreen(*f.ctl, moduleOf(p.route)));
        ASSERT_TRUE(page) << p.route;
        Shown shown(page, {1400, 1000});
        // A blocked page has no bench at all, so it also shows no tabs; the pilot note stands in
        // their place. An allowed page is the exact reverse in all four checks.
        EXPECT_EQ(page->blocked(), !p.sandbox) << p.route;
        EXPECT_EQ(page->bench() != nullptr, p.sandbox) << p.route;
        EXPECT_EQ(visibleOf<BqTabs>(page).size(), p.sandbox ? 1u : 0u) << p.route;
        EXPECT_EQ(showsNote(page, sandboxPilotText()), !p.sandbox) << p.route;
    }
}
