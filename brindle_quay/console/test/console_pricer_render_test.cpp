// Pictures of the pricer in both schemes: a priced single contract with its
// signed badge, and the batch's priced table (written for review), with the
// badge's tint and the table's rows checked in the pixels.
#include "console_pricer_support.h"

#include <bq_design_system/fonts.h>
#include <bq_design_system/theme.h>
#include <bq_testing/render_check.h>

#include <bq_console/result_blocks.h>

using namespace bq::console;
using namespace bq::console::test;
using bq_core::Json;

namespace {

// Pixels inside a rect of the image that pass a test.
int pixelsWhere(const QImage& img, const QRect& r, const std::function<bool(const QColor&)>& test) {
    int n = 0;
    const QRect box = r.intersected(img.rect());
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (test(img.pixelColor(x, y))) ++n;
    return n;
}
bool greenish(const QColor& c) { return c.green() > c.red() + 40 && c.green() > c.blue() + 20; }

QRect rectIn(QWidget* w, QWidget* top) { return QRect(w->mapTo(top, QPoint(0, 0)), w->size()); }

}  // namespace

TEST(ConsolePricerRender, APricedContractAndABatchInBothSchemes) {
    ASSERT_EQ(bq::loadFonts(), QString());
    for (const bool dark : {true, false}) {
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        const BqTokens& t = dark ? BqTokens::dark() : BqTokens::light();
        {
            PricerBed b({}, {1300, 900});
            b.one()->setCertificate(true);
            b.one()->setCall(false);
            b.one()->setAmerican(true);
            ASSERT_TRUE(b.calc());
            settle(b.page);
            const QImage img = bq::testing::renderWidget(b.shown.window, b.shown.window.size());
            ASSERT_TRUE(img.save(QStringLiteral(BQ_TEST_OUT_DIR "/pricer_single_") + schemeName(dark) + ".png"));
            auto badges = visibleOf<BqBadge>(b.one()->resultPanel());
            ASSERT_EQ(badges.size(), 1u);
            // The badge is drawn in the ok (green) tone; nothing else of the panel is.
            // (The page's entrance may still offset the content by its padding.)
            EXPECT_GT(pixelsWhere(img, rectIn(badges[0], &b.shown.window).adjusted(-24, -24, 24, 24), greenish), 10);
            EXPECT_EQ(pixelsWhere(img, rectIn(b.one()->inputPanel(), &b.shown.window), greenish), 0);
            auto cells = visibleOf<IdCell>(b.one()->resultPanel());
            ASSERT_EQ(cells.size(), 1u);
            EXPECT_EQ(cells[0]->fullText().size(), 64);
            // Side by side, the result panel as tall as its table.
            EXPECT_TRUE(b.one()->sideBySide());
            EXPECT_GT(b.one()->resultPanel()->height(), 300);
        }
        {
            PricerBed b({}, {1300, 900});
            b.page->chooseTab(QStringLiteral("batch"));
            ASSERT_TRUE(b.runBatch());
            settle(b.page);
            const QImage img = bq::testing::renderWidget(b.shown.window, b.shown.window.size());
            ASSERT_TRUE(img.save(QStringLiteral(BQ_TEST_OUT_DIR "/pricer_batch_") + schemeName(dark) + ".png"));
            ASSERT_TRUE(b.batch()->table());
            const QRect table = rectIn(b.batch()->table(), &b.shown.window);
            EXPECT_TRUE(img.rect().contains(table.topLeft()));
            // Text in the table's rows: pixels near the ink colour below its head.
            const QColor ink = t.ink;
            EXPECT_GT(pixelsWhere(img, table.adjusted(0, 30, 0, 0),
                                  [&](const QColor& c) {
                                      return std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) +
                                                 std::abs(c.blue() - ink.blue()) < 60;
                                  }),
                      100);
        }
    }
    bqApplyTheme(BqTokens::dark());
}
