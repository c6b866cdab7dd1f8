/*
 * Checks where the page widgets put their parts at given widths, above all on both sides of the
 * width where a layout changes. Boxes of known height stand in for real contents, so the expected
 * rectangles follow from those heights and the 8-pixel gap between parts. Most widgets are shown
 * without appearing on the screen, since the geometry is read after they have been laid out. A
 * render of the header, toolbar and panel is compared with a control image in each scheme, and the
 * fixture loads the fonts before a test and sets the dark theme after it.
 */
#include <bq_design_system/controls.h>
#include <bq_design_system/fonts.h>
#include <bq_design_system/pages.h>
#include <bq_design_system/theme.h>
#include <bq_testing/render_check.h>
#include <bq_testing/wait.h>

#include <QDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include "kit_test_support.h"

namespace {

using namespace bq::kit_test;

// The height comes back unchanged in the expected rectangles, while the preferred width of 50
// gives way to the width of the column or cell.
class Box : public QWidget {
public:
    explicit Box(int h) : h_(h) {}
    QSize sizeHint() const override { return {50, h_}; }

private:
    int h_;
};

class Pages : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(bq::loadFonts(), QString()); }
    void TearDown() override { bqApplyTheme(BqTokens::dark()); }
};

TEST_F(Pages, PagePaddingByWidth) {
    BqPage page({new Box(40)});
    // Qt then lays out and sends events as for a visible widget, but no window appears.
    page.setAttribute(Qt::WA_DontShowOnScreen);
    page.resize(600, 300);
    page.show();
    EXPECT_EQ(page.padding(), QMargins(16, 14, 16, 32));
    // 600 is the first width with the wide padding. One pixel less takes the sides from 16 to 12
    // and the top from 14 to 12, and the bottom stays 32.
    page.resize(599, 300);
    EXPECT_EQ(page.padding(), QMargins(12, 12, 12, 32));
}

TEST_F(Pages, SplitStacksBelow1000) {
    auto* m1 = new Box(30);
    auto* m2 = new Box(40);
    auto* s1 = new Box(20);
    BqSplit split({m1, m2}, {s1}, 340);
    split.resize(1000, 200);
    split.heightForWidth(1000);
    QResizeEvent ev(QSize(1000, 200), QSize());
    split.setAttribute(Qt::WA_DontShowOnScreen);
    split.show();
    EXPECT_FALSE(split.stacked());
    // The side column keeps its 340, so the main one gets 1000 - 340 - 8 = 652 and the side starts
    // at 660.
    EXPECT_EQ(s1->geometry(), QRect(660, 0, 340, 20));
    // The first box is 30 high and the gap 8, so the second starts at 38.
    EXPECT_EQ(m2->geometry(), QRect(0, 38, 652, 40));
    split.resize(999, 200);
    EXPECT_TRUE(split.stacked());
    EXPECT_EQ(m2->geometry(), QRect(0, 38, 999, 40));
    // Stacked, the side part follows the main ones: 30 + 8 + 40 + 8 = 86.
    EXPECT_EQ(s1->geometry(), QRect(0, 86, 999, 20));
}

TEST_F(Pages, SplitEqualWidthsSideFirstAndNewParts) {
    // Equal widths: the main column the narrower by a pixel at an odd width.
    auto* a = new Box(30);
    auto* b = new Box(50);
    BqSplit equal({a}, {b}, BqSplit::Options{.equalWidths = true});
    equal.setAttribute(Qt::WA_DontShowOnScreen);
    EXPECT_TRUE(equal.stacked());  // before the first placing
    equal.resize(1001, 200);
    equal.show();
    EXPECT_TRUE(equal.sideBySide());
    // 1001 less the gap leaves 993, split into 496 and 497, and the side column starts at 496 + 8
    // = 504.
    EXPECT_EQ(a->geometry(), QRect(0, 0, 496, 30));
    EXPECT_EQ(b->geometry(), QRect(504, 0, 497, 50));
    EXPECT_EQ(equal.heightForWidth(1001), 50);
    // Measuring another width does not change how the columns stand.
    EXPECT_EQ(equal.heightForWidth(600), 30 + 8 + 50);
    EXPECT_TRUE(equal.sideBySide());

    // The side column first, a share of the width within its bounds.
    auto* main = new Box(40);
    auto* side = new Box(20);
    BqSplit split({main}, {side}, BqSplit::Options{.sideWidth = 420, .sideShare = 0.34, .sideMin = 340, .sideFirst = true});
    split.setAttribute(Qt::WA_DontShowOnScreen);
    split.resize(1100, 200);
    split.show();
    // 0.34 of 1100 is 374, which lies between 340 and 420 and is used as it is. The main column
    // starts at 374 + 8 = 382 and takes the remaining 718.
    EXPECT_EQ(side->geometry(), QRect(0, 0, 374, 20));
    EXPECT_EQ(main->geometry(), QRect(382, 0, 718, 40));
    split.resize(1500, 200);
    // 0.34 of 1500 would be 510, so the upper bound of 420 holds.
    EXPECT_EQ(side->geometry().width(), 420);
    split.resize(999, 200);
    EXPECT_TRUE(split.stacked());
    // The side column also comes first when stacked, which puts the main part at 20 + 8 = 28.
    EXPECT_EQ(side->geometry(), QRect(0, 0, 999, 20));
    EXPECT_EQ(main->geometry(), QRect(0, 28, 999, 40));

    // New parts are placed at once; the old ones are left to the caller.
    auto* other = new Box(60);
    // The side part is passed again and stays, while the main one is exchanged. No resize follows,
    // so the geometry checked next comes from this call alone.
    split.setParts({other}, {side});
    EXPECT_EQ(other->parentWidget(), &split);
    EXPECT_EQ(other->geometry(), QRect(0, 28, 999, 60));
    EXPECT_EQ(split.heightForWidth(999), 20 + 8 + 60);
    delete main;
}

TEST_F(Pages, GridColumns) {
    struct Case {
        double width, min;
        int columns;
    };
    // The count is the width over the minimum, rounded down and kept from 1 to 6: 2940 / 420 is 7
    // and becomes 6, 300 / 420 becomes 1. The gap is not counted, so 845 still gives two columns
    // although each cell is then 418.5, just under the minimum.
    for (const Case& c : std::vector<Case>{{300, 420, 1}, {845, 420, 2}, {2940, 420, 6}, {9000, 460, 6}, {919, 460, 1}})
        EXPECT_EQ(BqGrid::columnsFor(c.width, c.min), c.columns) << c.width;
    EXPECT_DOUBLE_EQ(BqGrid::cellWidth(845, 2), 418.5);
    auto* a = new Box(30);
    auto* b = new Box(50);
    auto* c = new Box(10);
    BqGrid grid({a, b, c}, 420);
    grid.setAttribute(Qt::WA_DontShowOnScreen);
    grid.resize(845, 200);
    grid.show();
    EXPECT_EQ(a->geometry().topLeft(), QPoint(0, 0));
    // The second cell starts at 418.5 + 8; widget positions are whole pixels, hence the tolerance
    // of 1.
    EXPECT_NEAR(b->geometry().left(), 426.5, 1);
    EXPECT_EQ(c->geometry().top(), 58);  // below the taller cell of the first row
    // The second row starts at 58 and its box is 10 high.
    EXPECT_EQ(grid.heightForWidth(845), 68);
}

// A subtitle and an action are given, but without a title there is no header to hold them.
TEST_F(Pages, PanelWithoutTitleShowsOnlyItsBody) {
    BqPanel panel(new Box(40), {.subtitle = QStringLiteral("x"), .actions = {new BqButton(QStringLiteral("A"), [] {})}});
    EXPECT_EQ(panel.header(), nullptr);
    for (auto* b : panel.findChildren<BqButton*>()) EXPECT_TRUE(b->isHidden());
}

TEST_F(Pages, HeaderActionsWrapToTheLeft) {
    BqPageHeader header(QStringLiteral("Jobs"), QStringLiteral("Console"), QStringLiteral("Everything that ran"),
                        {new BqButton(QStringLiteral("New job"), [] {}, {.kind = BqButtonKind::primary})});
    header.setAttribute(Qt::WA_DontShowOnScreen);
    header.resize(800, 100);
    header.show();
    // QRect counts the last pixel inside, so a row that reaches the edge of an 800-pixel header
    // has its right at 799.
    EXPECT_EQ(header.actionRow()->geometry().right(), 799);
    header.resize(160, 200);
    EXPECT_EQ(header.actionRow()->geometry().left(), 0);
    // At 160 pixels the title and the button no longer fit side by side, so the button moves to a
    // line below the title block.
    EXPECT_GT(header.actionRow()->geometry().top(), header.titleBlock()->geometry().bottom());
    BqPageHeader bare(QStringLiteral("Jobs"));
    EXPECT_EQ(bare.actionRow(), nullptr);
}

TEST_F(Pages, RenderPanelAndToolbar) {
    for (bool dark : {true, false}) {
        // Set before the widgets are made, so each pass builds them under its own scheme. The root
        // owns them through its layout and deletes them at the end of the pass.
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        QWidget root;
        auto* col = new QVBoxLayout(&root);
        col->addWidget(new BqPageHeader(QStringLiteral("Jobs"), QStringLiteral("Console"),
                                        QStringLiteral("Everything that ran"),
                                        {new BqButton(QStringLiteral("New job"), [] {}, {.kind = BqButtonKind::primary})}));
        col->addWidget(new BqToolbar({new BqButton(QStringLiteral("Filter"), [] {}, {.small = true}),
                                      new BqButton(QStringLiteral("Export"), [] {}, {.small = true})}));
        col->addWidget(new BqPanel(new Box(40), {.title = QStringLiteral("Recent"),
                                                 .subtitle = QStringLiteral("last 24 hours"),
                                                 .actions = {new BqIconButton(BqIcons::refresh, QStringLiteral("Refresh"), [] {}, 22)}}));
        // Takes up the height left over, so that the three parts are not stretched to fill 240
        // pixels.
        col->addStretch(1);
        root.setAutoFillBackground(true);
        EXPECT_TRUE(bq::testing::renderMatchesControl(
            root, QSize(420, 240), 1.0, control(dark ? QStringLiteral("pages_dark.png") : QStringLiteral("pages_light.png")),
            QStringLiteral(BQ_TEST_OUT_DIR), {.channelDelta = 24, .pixels = 200}));
    }
}

}  // namespace

TEST_F(Pages, ALongDescriptionWrapsAndThePageFollowsItsContentsHeight) {
    const QString description = QStringLiteral(
        "A description long enough to need more than one line in a narrow header, so that its last words stay "
        "readable instead of being cut off with an ellipsis at the edge of the title block.");
    BqPageHeader header(QStringLiteral("Title"), QString(), description);
    // A Qt layout asks for a height by width only if this is true; otherwise the wrapped lines
    // would get no extra room.
    ASSERT_TRUE(header.hasHeightForWidth());
    EXPECT_GT(header.heightForWidth(320), header.heightForWidth(1600));

    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(600, 400);
    auto* col = new QVBoxLayout(&window);
    col->setContentsMargins(0, 0, 0, 0);
    auto* grows = new QWidget;
    auto* inner = new QVBoxLayout(grows);
    inner->setContentsMargins(0, 0, 0, 0);
    auto* first = new QWidget;
    first->setFixedHeight(40);
    inner->addWidget(first);
    auto* page = new BqPage({grows});
    col->addWidget(page);
    window.show();
    // Layout requests are posted events. Handling them here makes the height read next a settled
    // one.
    QCoreApplication::processEvents();
    const int before = page->content()->height();
    // A part added later (an answer that arrived) makes the page taller.
    auto* second = new QWidget;
    second->setFixedHeight(300);
    inner->addWidget(second);
    // The page learns of the new part through posted events too, so its height is waited for. The
    // layout's spacing may add to the 300, hence at least and not exactly.
    ASSERT_TRUE(bq::testing::waitFor([&] { return page->content()->height() >= before + 300; }));
}
