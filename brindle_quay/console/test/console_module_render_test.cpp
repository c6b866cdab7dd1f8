// Pictures of the rough Bergomi fit (its smiles over the market, from the
// follow-up calls to the stand-in) and of a replay result, in both schemes,
// against control images.
#include "console_support.h"

#include <cmath>

#include <QVBoxLayout>

#include <bq_design_system/fonts.h>
#include <bq_design_system/theme.h>
#include <bq_testing/render_check.h>
#include <bq_testing/run_task.h>

#include <bq_console/module_fit.h>
#include <bq_console/module_scan.h>
#include <bq_console/result_blocks.h>

using namespace bq::console;
using namespace bq::console::test;
using bq_core::decodeJson;
using bq_core::Json;

namespace {

double smile(double k, double T) { return 0.2 - 0.25 * k + 0.6 * k * k + 0.01 * std::sqrt(T); }

// Two slices of nine quotes and the answer of their fit.
std::pair<Json, Json> fitCase() {
    Json request = Json::object();
    Json slice = Json::array(), T = Json::array(), k = Json::array(), iv = Json::array();
    for (int s = 0; s < 2; ++s)
        for (int j = 0; j < 9; ++j) {
            // The strikes run from -0.2 to 0.2 in steps of 0.05, the same nine in both slices.
            const double kj = -0.2 + 0.05 * j, t = s == 0 ? 0.25 : 1.0;
            slice.push_back(s);
            T.push_back(t);
            k.push_back(kj);
            // Shifts the quotes by -0.004, 0 and 0.004 in turn, so the market points scatter
            // around the curve instead of lying on it.
            iv.push_back(smile(kj, t) + ((j % 3) - 1) * 0.004);
        }
    request["slice_idx"] = slice;
    request["T"] = T;
    request["k"] = k;
    request["iv_mkt"] = iv;
    Json used = Json::array();
    // Quote 4 alone is marked unused; it is the middle strike of the first slice, where k is about
    // 0.
    for (int i = 0; i < 18; ++i) used.push_back(i != 4);
    // Parameters and names pair by position, and the last two names carry the slice numbers 0 and
    // 1.
    const Json answer = {{"params", {0.11, 1.8, -0.72, 0.041, 0.046}},
                         {"names", {"H", "eta", "rho", "xi0_0", "xi0_1"}},
                         {"used", used},
                         {"info", {{"iterations", 23}, {"status", "converged"}}}};
    return {answer, request};
}

Json replayAnswer() {
    Json positions = Json::array(), per = Json::array();
    for (int i = 0; i < 8; ++i) {
        // Every third position loses: -40, 53, 66, -79 and so on. Three losses in eight leave five
        // wins, which agrees with the win rate of 0.625 in the summary.
        const double pnl = (i % 3 == 0 ? -1 : 1) * (40.0 + 13 * i);
        // The opening day is a single digit from 1 to 8, as the text before it already ends in 0.
        // Going past nine positions stays valid because of the remainder.
        positions.push_back(Json{{"id", i + 1},
                                 {"strategy", "iron_condor"},
                                 {"status", "closed"},
                                 {"underlying", "SPX"},
                                 {"expiry", "2027-01-15"},
                                 {"qty", 1},
                                 {"opened_ts", "2026-12-0" + std::to_string(1 + i % 8) + " 10:00"},
                                 {"closed_ts", nullptr},
                                 {"entry_price", 3.2 + 0.1 * i},
                                 {"realized_pnl", pnl},
                                 {"exit_reason", i % 2 ? "target" : "expiry"}});
        per.push_back(Json{{"id", i + 1}, {"realized_pnl", pnl}});
    }
    // The totals add up: the seven sensitivities, the spread cost and the commission sum to the
    // realized 118.85. Keep that when changing one of them.
    return {{"attribution",
             {{"totals", {{"delta", 120.5}, {"gamma", -42}, {"theta", 88.25}, {"vega", -31}, {"vanna", 6}, {"charm", -2.5},
                          {"residual", 4}, {"spread_cost", -18.4}, {"commission", -6}, {"realized_pnl", 118.85}}}}},
            {"positions", positions},
            {"per_position", per},
            {"summary", {{"quote_rows", 5400}, {"iron_condor", {{"trades", 8}, {"win_rate", 0.625}}}}},
            {"data", {{"source", "synthetic"}}},
            {"result_sha256", "9f86d081884c7d659a2feaa0c55ad015"},
            {"warnings", {"2 quotes without a bid were skipped."}}};
}

::testing::AssertionResult picture(const std::vector<Block>& blocks, QSize size, const QString& name) {
    Backdrop w;
    auto* col = new QVBoxLayout(&w);
    col->setContentsMargins(12, 12, 12, 12);
    for (QWidget* b : renderBlocks(blocks)) col->addWidget(b);
    // Takes up the spare height, so the blocks stay at the top and are not stretched apart.
    col->addStretch(1);
    const QImage img = bq::testing::renderWidget(w, size);
    return bq::testing::matchesControl(img, QStringLiteral(BQ_TEST_DATA_DIR "/") + name + QStringLiteral(".png"),
                                       QStringLiteral(BQ_TEST_OUT_DIR), {40, 600});
}

}  // namespace

TEST(ConsoleModuleRender, RoughBergomiFitAndReplayInBothSchemes) {
    // Asserted first, since text drawn in other fonts would not match the control images.
    ASSERT_EQ(bq::loadFonts(), QString());
    Firm f;
    // Must be in place before the fit is rendered, because the follow-up calls arrive during that
    // run. The handler reads "T" at each index of "k", so it expects one expiry per strike.
    f.apiServer.route("POST", f.hosted.fullPath(QStringLiteral("hosted/v1/surrogate/iv")), [](const bq::testing::HttpRequest& r) {
        const Json body = decodeJson(r.body);
        Json iv = Json::array();
        for (std::size_t i = 0; i < body["k"].size(); ++i) iv.push_back(smile(body["k"][i].get<double>(), body["T"][i].get<double>()));
        return bq::testing::HttpResponse::json(200, QByteArray::fromStdString(Json{{"iv", iv}}.dump()));
    });
    const auto [answer, request] = fitCase();
    // Drives the task to its end, so the follow-up answers are already in the result when its
    // blocks are drawn.
    const Result fit = bq::testing::run(rbergomiRender(answer, request, WorkbenchContext(*f.ctl)));
    ASSERT_EQ(fit.blocks.size(), 3u);
    ASSERT_TRUE(std::holds_alternative<ChartBlock>(fit.blocks[1]));
    const Result rep = replayResult(replayAnswer());
    for (const bool dark : {true, false}) {
        // Set before picture builds its widgets, so that both results are drawn in this scheme.
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        EXPECT_TRUE(picture(fit.blocks, QSize(760, 640), QStringLiteral("console_rbergomi_fit_") + schemeName(dark)));
        EXPECT_TRUE(picture(rep.blocks, QSize(900, 1500), QStringLiteral("console_replay_result_") + schemeName(dark)));
    }
    // The theme outlives the test and the loop ends on light, so dark is set again for whatever
    // runs next in this process.
    bqApplyTheme(BqTokens::dark());
}
