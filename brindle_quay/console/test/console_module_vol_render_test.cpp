// Pictures of the dealer exposure result (figures, the three exposure lines,
// the walls and the by-strike table) and of the American value chart, in
// both schemes, made from the stand-in's answers to the example requests.
#include "console_support.h"

#include <QVBoxLayout>

#include <bq_app/module_list.h>
#include <bq_api/catalogue.h>
#include <bq_api/sample_request.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/fonts.h>
#include <bq_design_system/theme.h>
#include <bq_testing/render_check.h>
#include <bq_testing/stand_vol_modules.h>

#include <bq_console/module_pricing.h>
#include <bq_console/module_screen.h>
#include <bq_console/module_vol.h>
#include <bq_console/result_blocks.h>

using namespace bq::console;
using namespace bq::console::test;
using bq_core::Json;

namespace {

Json answerOf(const std::string& route) {
    for (const bq::testing::VolModuleAnswer& a : bq::testing::volModuleAnswers())
        if (a.route == route) return a.body;
    ADD_FAILURE() << route;
    return Json::object();
}

// The share of the picture's pixels that differ from its corner, the backdrop.
double drawnShare(const QImage& img) {
    const QRgb back = img.pixel(1, 1);
    int drawn = 0;
    for (int y = 0; y < img.height(); y += 2)
        for (int x = 0; x < img.width(); x += 2)
            if (img.pixel(x, y) != back) ++drawn;
    return static_cast<double>(drawn) / ((img.width() / 2) * (img.height() / 2));
}

// The picture of a result's blocks, and how much of a band of it is drawn.
QImage picture(const std::vector<Block>& blocks, QSize size) {
    Backdrop w;
    auto* col = new QVBoxLayout(&w);
    col->setContentsMargins(12, 12, 12, 12);
    for (QWidget* b : renderBlocks(blocks)) col->addWidget(b);
    col->addStretch(1);
    return bq::testing::renderWidget(w, size);
}

}  // namespace

TEST(ConsoleModuleVolRender, ExposureAndAmericanValueInBothSchemes) {
    ASSERT_EQ(bq::loadFonts(), QString());
    const Result gex = gexExposureResult(answerOf("v1/gex/exposure"), bq_api::sampleRequest("v1/gex/exposure"));
    ASSERT_EQ(gex.blocks.size(), 4u);
    const Result value = americanValueResult(answerOf("v1/price/american"), bq_api::sampleRequest("v1/price/american"));
    ASSERT_EQ(value.blocks.size(), 3u);
    // The chart alone of the value result.
    const std::vector<Block> valueChart = {value.blocks[1]};
    for (const bool dark : {true, false}) {
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        const QImage a = picture(gex.blocks, QSize(900, 1300));
        ASSERT_TRUE(a.save(QStringLiteral(BQ_TEST_OUT_DIR "/module_exposure_") + scheme + ".png"));
        EXPECT_GT(drawnShare(a), 0.05);
        const QImage b = picture(valueChart, QSize(760, 300));
        ASSERT_TRUE(b.save(QStringLiteral(BQ_TEST_OUT_DIR "/module_american_value_") + scheme + ".png"));
        EXPECT_GT(drawnShare(b), 0.02);
    }
    bqApplyTheme(BqTokens::dark());
}

// Each of the seven pages after a run of its first tab on the stand-in, as
// the user sees it (written for review).
TEST(ConsoleModuleVolRender, ThePagesAfterARun) {
    ASSERT_EQ(bq::loadFonts(), QString());
    Firm f;
    bq::testing::answerVolModules(f.hosted);
    for (const char* route : {"iv", "events", "exercise", "qvi", "exposure", "american", "surrogates"}) {
        const bq_api::BqModule* module = nullptr;
        for (const bq_api::BqModule& m : bq_api::bqBuiltinModules())
            if (bq::app::moduleRoute(m.slug) == QLatin1String(route)) module = &m;
        ASSERT_TRUE(module) << route;
        auto* page = dynamic_cast<WorkbenchScreen*>(moduleScreen(*f.ctl, *module));
        ASSERT_TRUE(page) << route;
        Shown shown(page, {1400, 1100});
        page->bench()->run();
        ASSERT_TRUE(waitFor([&] { return !page->bench()->running(); })) << route;
        EXPECT_TRUE(page->bench()->result()) << route;
        EXPECT_TRUE(waitFor([&] {
            for (BqRise* r : page->findChildren<BqRise*>())
                if (r->isVisibleTo(page) && r->progress() < 1) return false;
            return true;
        }));
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
        ASSERT_TRUE(bq::testing::renderWidget(shown.window, shown.window.size())
                        .save(QStringLiteral(BQ_TEST_OUT_DIR "/module_page_") + QLatin1String(route) + ".png"));
    }
}
