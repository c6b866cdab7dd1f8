// Pictures of the Greeks page's chain (calls, puts, both; the in-the-money
// shading) against controls, in both schemes.
#include "console_support.h"

#include <bq_design_system/fonts.h>
#include <bq_design_system/theme.h>
#include <bq_testing/render_check.h>

#include <bq_console/greeks.h>
#include <bq_console/history.h>

using namespace bq::console;
using bq_core::Json;

// Draws the chain six times, once for each scheme and side, and compares each picture with the
// control file named after both.
TEST(ConsoleGreeksRender, TheChainInBothSchemes) {
    ASSERT_EQ(bq::loadFonts(), QString());
    std::vector<Json> rows;
    // Strikes run 90, 95, 100, 105, 110 around a spot of 100, so both sides have strikes in and
    // out of the money. Call prices fall from 11.0 to 1.0 while put prices rise from 0.5 to 8.0 at
    // 105.
    for (int k = 0; k < 5; ++k)
        for (int call : {1, 0}) {
            if (k == 4 && call == 0) continue;  // a strike quoted only as a call
            rows.push_back({{"K", 90 + 5 * k}, {"S", 100.0}, {"is_call", call}, {"iv", 0.2 + 0.01 * k},
                            {"price", call ? 11.0 - 2.5 * k : 0.5 + 2.5 * k}, {"delta", call ? 0.9 - 0.2 * k : -0.1 - 0.2 * k}});
        }
    // The pointers are taken only once rows is complete, because a later push_back could move the
    // rows and leave them dangling.
    std::vector<const Json*> view;
    for (const Json& r : rows) view.push_back(&r);
    const std::vector<GreekCol> cols = {{"price", "Market price", std::nullopt, 0},
                                        {"iv", "IV", std::nullopt, 0},
                                        {"delta", "Delta", std::nullopt, 0}};
    for (const bool dark : {true, false}) {
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        for (const char* side : {"both", "calls", "puts"}) {
            SCOPED_TRACE(side);
            QWidget host;
            // The chain is a child of host, so it goes with it at the end of each pass.
            auto* chain = new GreeksChain(view, cols, QString::fromLatin1(side), &host);
            QPalette pal = host.palette();
            // The surface colour is read after the theme was applied, so the ground behind the
            // chain belongs to the scheme of this pass.
            pal.setColor(QPalette::Window, BqTokens::of(&host).surface);
            host.setPalette(pal);
            host.setAutoFillBackground(true);
            // There is no layout to size the chain, so it gets its own size hint, the same size
            // the picture is taken at.
            chain->setGeometry(QRect(QPoint(0, 0), chain->sizeHint()));
            const QString name = QStringLiteral("console_greeks_chain_") + QString::fromLatin1(side) +
                                 (dark ? QStringLiteral("_dark.png") : QStringLiteral("_light.png"));
            EXPECT_TRUE(bq::testing::renderMatchesControl(host, chain->sizeHint(), 1.0, QStringLiteral(BQ_TEST_DATA_DIR "/") + name,
                                                          QStringLiteral(BQ_TEST_OUT_DIR), {40, 300}));
        }
    }
    // The loop ends on the light scheme, so the dark one is put back for tests that run later in
    // the same process.
    bqApplyTheme(BqTokens::dark());
}

namespace {
// The page has entered and laid itself out.
void settlePage(QWidget* page) {
    // Only rises visible within the page hold up the wait; one on a hidden part is passed over.
    EXPECT_TRUE(bq::console::test::waitFor([&] {
        for (BqRise* r : page->findChildren<BqRise*>())
            if (r->isVisibleTo(page) && r->progress() < 1) return false;
        return true;
    }));
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}
}  // namespace

// Pictures of the pages with results, written for review (not compared):
// the Greeks page with the full set, Option History after a chain query and
// the own-quotes section after a computation.
TEST(ConsoleGreeksRender, PagesWithResultsForReview) {
    ASSERT_EQ(bq::loadFonts(), QString());
    bq::console::test::Firm f;
    for (const bool dark : {true, false}) {
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // The route is set before the page is built, so the page finds its job there.
        f.ctl->go(QStringLiteral("greeks"), {{QStringLiteral("job"), f.qid("done")}});
        {
            auto* page = new ConsoleGreeksScreen(*f.ctl);
            bq::console::test::Shown shown(page, {1400, 900});
            ASSERT_TRUE(bq::console::test::waitFor([&] { return page->chain() != nullptr; }));
            page->chooseSet(QStringLiteral("full"));
            // The chain can be null while the new set is being built, so it is tested again
            // together with the column count.
            ASSERT_TRUE(bq::console::test::waitFor([&] { return page->chain() && page->shownColumns().size() == 55; }));
            settlePage(page);
            page->grab().save(QStringLiteral(BQ_TEST_OUT_DIR "/review_greeks_full_") + scheme + QStringLiteral(".png"));
        }
        {
            auto* page = new ConsoleHistoryScreen(*f.ctl);
            bq::console::test::Shown shown(page, {1400, 2600});
            page->form().chainMode = true;
            page->query();
            page->ownQuotes()->run();
            // Asking for rows as well as for idleness keeps a failed first query from passing as a
            // finished one.
            ASSERT_TRUE(bq::console::test::waitFor([&] { return !page->busy() && !page->ownQuotes()->busy() && !page->rows().empty(); }));
            settlePage(page);
            page->grab().save(QStringLiteral(BQ_TEST_OUT_DIR "/review_history_") + scheme + QStringLiteral(".png"));
        }
    }
    bqApplyTheme(BqTokens::dark());
}
