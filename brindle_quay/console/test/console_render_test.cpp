// Pictures of the console's status chip and status rows (against controls)
// and of the jobs page and the home over the seeded firm (written for
// review), in both schemes.
#include "console_support.h"

#include <QVBoxLayout>

#include <bq_design_system/fonts.h>
#include <bq_design_system/table.h>
#include <bq_design_system/theme.h>
#include <bq_testing/render_check.h>

#include <bq_console/overview.h>

using namespace bq::console;
using namespace bq::console::test;
using bq_core::Json;

// Each pass applies one scheme, builds fresh widgets on a Backdrop, draws them into an image of
// 420 by 330 pixels and compares it with that scheme's own control picture. Nothing here waits for
// a server: jobs are built straight from JSON.
TEST(ConsoleRender, ChipsAndRowsInBothSchemes) {
    ASSERT_EQ(bq::loadFonts(), QString());
    // Fixed times far from "now" would read as expired; the states are
    // given by status and age relative to the run, so the words are stable.
    const std::string recent = QDateTime::currentDateTimeUtc().addSecs(-60).toString(Qt::ISODate).toStdString();
    const std::string stalled = QDateTime::currentDateTimeUtc().addSecs(-8 * 3600).toString(Qt::ISODate).toStdString();
    const std::string old = QDateTime::currentDateTimeUtc().addDays(-9).toString(Qt::ISODate).toStdString();
    for (const bool dark : {true, false}) {
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        Backdrop w;
        auto* col = new QVBoxLayout(&w);
        col->setContentsMargins(12, 12, 12, 12);
        // Two statuses appear twice so that age alone tells them apart: "running" at one minute
        // and at eight hours, "done" at one minute and at nine days. "queued-x" covers a status
        // that is none of the others in the list.
        for (const auto& [status, created] : std::vector<std::pair<const char*, std::string>>{
                 {"done", recent}, {"running", recent}, {"created", recent}, {"running", stalled}, {"done", old}, {"queued-x", recent}})
            col->addWidget(new StatusChip(bq_api::Job(Json{{"status", status}, {"created", created}})));
        // The three rows differ in their options as well as their tone: a divider with a
        // monospaced value, a divider alone, and a monospaced title with an empty second text.
        col->addWidget(new StatusRow(BqTone::ok, QStringLiteral("Hosted engine"), QStringLiteral("Version 2.4.1"), QStringLiteral("42 ms"),
                                     {.divider = true, .monoValue = true}));
        col->addWidget(new StatusRow(BqTone::warn, QStringLiteral("File uploads"), QStringLiteral("CSV, Parquet and 14 vendor layouts"),
                                     QStringLiteral("Pilot only"), {.divider = true}));
        col->addWidget(new StatusRow(BqTone::bad, QStringLiteral("s3://quay-options-data/brindle-quay/in/"), QString(),
                                     QStringLiteral("error"), {.monoTitle = true}));
        col->addStretch(1);
        const QImage img = bq::testing::renderWidget(w, QSize(420, 330));
        EXPECT_TRUE(bq::testing::matchesControl(img, QStringLiteral(BQ_TEST_DATA_DIR "/console_chips_") + schemeName(dark) + ".png",
                                                QStringLiteral(BQ_TEST_OUT_DIR), {40, 400}));
    }
    // The loop ends on the light scheme and the theme outlives the test, so dark is put back for
    // whatever runs next in this process.
    bqApplyTheme(BqTokens::dark());
}

// These pictures are saved to look at, not compared with a control: the test fails when an awaited
// widget never appears, a page does not settle or a file cannot be written. One signed-in firm
// serves both schemes, while the pages are built anew in each.
TEST(ConsoleRender, JobsPageAndHomeOverTheSeededFirm) {
    ASSERT_EQ(bq::loadFonts(), QString());
    Firm f;
    for (const bool dark : {true, false}) {
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        // The route names the finished job before the jobs page is constructed on the same
        // controller.
        f.ctl->go(QStringLiteral("jobs"), {{QStringLiteral("job"), f.qid("done")}});
        {
            auto* page = new ConsoleJobsScreen(*f.ctl);
            Shown shown(page, {1400, 1100});
            // The rows and the button arrive after the page is built, so both must be visible
            // before the picture is taken.
            ASSERT_TRUE(waitFor([&] {
                return !visibleOf<BqTable<bq_api::Job>>(page).empty() && buttonOf(page, QStringLiteral("Verify on this device"));
            }));
            // Without this the picture could catch the page halfway through its entrance
            // animation.
            settle(page);
            ASSERT_TRUE(bq::testing::renderWidget(shown.window, shown.window.size()).save(QStringLiteral(BQ_TEST_OUT_DIR "/console_jobs_") + schemeName(dark) + ".png"));
        }
        {
            auto* page = new OverviewScreen(*f.ctl);
            Shown shown(page, {1400, 1100});
            ASSERT_TRUE(waitFor([&] { return page->findChild<QWidget*>(QStringLiteral("recentCertificates")) != nullptr; }));
            settle(page);
            ASSERT_TRUE(bq::testing::renderWidget(shown.window, shown.window.size()).save(QStringLiteral(BQ_TEST_OUT_DIR "/console_overview_") + schemeName(dark) + ".png"));
        }
    }
    bqApplyTheme(BqTokens::dark());
}
