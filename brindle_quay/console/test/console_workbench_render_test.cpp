// Pictures of a workbench result with all four blocks, of the modules grid
// and of a routes page, in both schemes (written for review).
#include "console_support.h"

#include <cmath>

#include <QVBoxLayout>

#include <bq_design_system/fonts.h>
#include <bq_design_system/theme.h>
#include <bq_testing/render_check.h>

#include <bq_console/module_screen.h>
#include <bq_console/result_blocks.h>
#include <bq_console/workbench.h>

using namespace bq::console;
using namespace bq::console::test;
using bq_core::Json;

namespace {

// Draws console screens in the dark and light schemes and saves them as PNG files; the checks ask
// only that the fonts load, the run ends with a result and the files are written. One hand-made
// block list is drawn directly through renderBlocks, and again as a workbench result through
// allOf. Its chart and table share the curve 0.2 + 0.00015 × (K − 100)² at nine strikes, giving
// 0.26 at 80 and 120 and 0.2 at 100. Each test ends by applying the dark theme again, so a
// completed test does not leave the light one to the next.
std::vector<Block> allBlocks() {
    BqXYSeries smile{QStringLiteral("iv"), {}, true, true};
    for (int k = 80; k <= 120; k += 5) smile.points.emplace_back(k, 0.2 + 0.00015 * (k - 100) * (k - 100));
    TableBlock t;
    t.columns = {"K", "iv", "type"};
    for (int k = 80; k <= 120; k += 5) t.rows.push_back(Json{{"K", k}, {"iv", 0.2 + 0.00015 * (k - 100) * (k - 100)}, {"type", k < 100 ? "P" : "C"}});
    t.title = "Solved volatilities";
    return {StatsBlock{{{QStringLiteral("Contracts"), QStringLiteral("9")}, {QStringLiteral("ATM vol"), QStringLiteral("20.00%")},
                        {QStringLiteral("Empty"), QString()}}},
            ChartBlock{{smile}, QStringLiteral("Strike"), QStringLiteral("Smile"), true, nullptr, 230},
            t,
            NoteBlock{QStringLiteral("Synthetic chain: the answer of the example request."), BqTone::accent}};
}

}  // namespace

TEST(ConsoleWorkbenchRender, ResultGridAndRoutesInBothSchemes) {
    ASSERT_EQ(bq::loadFonts(), QString());
    Firm f;
    for (const bool dark : {true, false}) {
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        {
            // Each picture has its own scope, so its widgets are gone before the next picture is
            // built and before the theme changes.
            Backdrop w;
            auto* col = new QVBoxLayout(&w);
            col->setContentsMargins(12, 12, 12, 12);
            // Adding a block to the layout makes w its parent, so the blocks are destroyed along
            // with w. The stretch after them takes the spare height and keeps them at the top.
            for (QWidget* b : renderBlocks(allBlocks())) col->addWidget(b);
            col->addStretch(1);
            const QImage img = bq::testing::renderWidget(w, QSize(760, 820));
            ASSERT_TRUE(img.save(QStringLiteral(BQ_TEST_OUT_DIR "/workbench_result_") + schemeName(dark) + ".png"));
        }
        {
            auto* page = new ModulesScreen(*f.ctl);
            Shown shown(page, {1000, 700});
            settle(page);
            ASSERT_TRUE(bq::testing::renderWidget(shown.window, shown.window.size())
                            .save(QStringLiteral(BQ_TEST_OUT_DIR "/modules_grid_") + schemeName(dark) + ".png"));
        }
        {
            // The module is made up here instead of taken from the module list, so changes to that
            // list do not alter the picture.
            auto* page = new RoutesPage(*f.ctl, bq_api::BqModule(QStringLiteral("vix2"),
                                                                 QStringLiteral("Quay Vol Index 2"), QStringLiteral("Next index"), false,
                                                                 {QStringLiteral("v1/vix2/strip"), QStringLiteral("v1/vix2/term")},
                                                                 QStringLiteral("Beta")));
            Shown shown(page, {1000, 500});
            settle(page);
            ASSERT_TRUE(bq::testing::renderWidget(shown.window, shown.window.size())
                            .save(QStringLiteral(BQ_TEST_OUT_DIR "/routes_page_") + schemeName(dark) + ".png"));
        }
    }
    bqApplyTheme(BqTokens::dark());
}

namespace {
// A renderer in the form BenchTab expects. It ignores the answer and never suspends, so the
// picture does not depend on what the service returned.
QCoro::Task<Result> allOf(Json answer, Json, WorkbenchContext) {
    Result r;
    r.blocks = allBlocks();
    // The table is the third block of allBlocks. std::get throws if another kind of block stands
    // there, so the order of that list must be kept.
    r.table = std::get<TableBlock>(r.blocks[2]);
    r.name = QStringLiteral("iv");
    (void)answer;
    co_return r;
}
}  // namespace

TEST(ConsoleWorkbenchRender, AWorkbenchPageAfterARun) {
    ASSERT_EQ(bq::loadFonts(), QString());
    Firm f;
    // Set once for both passes of the loop. It answers only the European route, so the run has to
    // stay on the first tab.
    f.hosted.answer("POST", QStringLiteral("hosted/v1/iv/european"), 200,
                    Json{{"n", 9}, {"compute_ms", 3.21}, {"version", "2.4.1"},
                         {"certificate", {{"result_digest", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"}}}});
    for (const bool dark : {true, false}) {
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        WorkbenchPage wp{QStringLiteral("Implied volatility"), QStringLiteral("Solve implied volatilities from prices."),
                         {BenchTab{.id = QStringLiteral("european"), .label = QStringLiteral("European"),
                                   .route = QStringLiteral("v1/iv/european"), .help = QStringLiteral("Prices, strikes and times to solve."),
                                   .rowsKey = QStringLiteral("quotes"), .certificate = true, .render = allOf},
                          BenchTab{.id = QStringLiteral("spot"), .label = QStringLiteral("With spot"),
                                   .route = QStringLiteral("v1/iv/european/spot"), .help = QStringLiteral("As above."), .render = allOf}},
                         false};
        auto* page = new WorkbenchScreen(*f.ctl, wp);
        Shown shown(page, {1400, 1000});
        page->bench()->setCodeShown(true);
        page->bench()->run();
        // Not running is also true of a bench that has failed or not begun, so the wait asks for a
        // result as well.
        ASSERT_TRUE(waitFor([&] { return page->bench() && !page->bench()->running() && page->bench()->result(); }));
        settle(page);
        ASSERT_TRUE(bq::testing::renderWidget(shown.window, shown.window.size())
                        .save(QStringLiteral(BQ_TEST_OUT_DIR "/workbench_page_") + schemeName(dark) + ".png"));
    }
    bqApplyTheme(BqTokens::dark());
}
