// The study bar: chips of studies with their badges, the add button, wrapping;
// and render checks of the bar and the picker in both schemes.
#include "study_test_util.h"

#include <bq_charts_finance/indicator_picker.h>
#include <bq_charts_finance/study_bar.h>
#include <bq_design_system/controls.h>
#include <bq_design_system/fonts.h>
#include <bq_design_system/theme.h>
#include <bq_design_system/ui_scale.h>
#include <bq_design_system/widgets.h>
#include <bq_testing/render_check.h>

#include <gtest/gtest.h>

#include <QImage>

using namespace study_test;

namespace {

// Checks which chips BqStudyBar shows for a list of studies, how they lay out, and how bar and
// picker look against stored images. Tests that need studies build a BarChart, add studies to its
// price pane and pass the raw pointers from list() to the bar. The chart keeps ownership, so it
// must be declared before the bar and outlive it. ScriptedBackend wraps the real engine and
// refuses batches while failBatch is set, which gives a failed study on demand.
struct BarChart {
    BarChart() : controller(bars) {
        load(bars, walk(120, false));
        pane = &controller.addPane(price, QStringLiteral("Price"), {.id = QStringLiteral("price")});
    }
    ~BarChart() {
        // The studies go first, while the controller and pane they were added to are still in use.
        // Left to member destruction, they would be destroyed only after dispose().
        studies.clear();
        controller.dispose();
    }
    BqStudy& add(std::shared_ptr<TaBackend> b, const char* name, TaParams p = {}) {
        // The vector holds pointers, so the returned reference stays valid when later studies make
        // the vector grow.
        studies.push_back(BqStudy::add(std::move(b), controller, bars, QString::fromLatin1(name), p, *pane));
        return *studies.back();
    }
    std::vector<BqStudy*> list() const {
        std::vector<BqStudy*> out;
        // Pointers come in the order of adding, and the tests count on the chips keeping it:
        // chips()[0] is the study added first.
        for (const auto& s : studies) out.push_back(s.get());
        return out;
    }
    BqBars bars;
    BqPriceScale price;
    // Declared after bars because its constructor takes them; it is also destroyed before them.
    BqChartController controller;
    BqChartPane* pane = nullptr;
    std::vector<std::unique_ptr<BqStudy>> studies;
};

}  // namespace

TEST(StudyBar, EmptyListShowsTheButtonAndTheHint) {
    BqStudyBar bar({}, {.add = [] {}}, QStringLiteral("Engine 1 on this machine"));
    EXPECT_EQ(bar.layout()->count(), 2);
    EXPECT_TRUE(bar.chips().empty());
    EXPECT_EQ(bar.addButton()->label(), QStringLiteral("Indicators"));
    EXPECT_TRUE(bar.addButton()->isActive());
    EXPECT_EQ(bar.hint(), QStringLiteral("Engine 1 on this machine"));
    // With neither studies nor a hint a single layout item is left, so a missing hint takes no
    // place in the layout.
    BqStudyBar plain({}, {});
    EXPECT_EQ(plain.layout()->count(), 1);
}

TEST(StudyBar, ChipsShowErrorsEditAndRemove) {
    BarChart chart;
    auto scripted = std::make_shared<ScriptedBackend>(engine());
    BqStudy& ema = chart.add(engine(), "EMA", {{"timeperiod", 20}});
    // Set before the study is added, so its very first computation fails. add() still returns a
    // study, which carries the error.
    scripted->failBatch = true;
    BqStudy& bad = chart.add(scripted, "RSI");
    ASSERT_TRUE(bad.error());
    BqStudy* edited = nullptr;
    BqStudy* removed = nullptr;
    BqStudyBar bar(chart.list(), {.add = nullptr, .edit = [&](BqStudy& s) { edited = &s; },
                                  .remove = [&](BqStudy& s) { removed = &s; }});
    EXPECT_FALSE(bar.addButton()->isActive());  // no add action
    ASSERT_EQ(bar.chips().size(), 2u);
    const BqStudyChip& ok = *bar.chips()[0];
    const BqStudyChip& failed = *bar.chips()[1];
    EXPECT_FALSE(ok.failed());
    EXPECT_EQ(ok.badgeTone(), BqTone::ok);
    // The expected text follows what the engine reports for EMA, so the test holds for either
    // class of exactness.
    EXPECT_EQ(ok.badgeText(), ema.info().exactness == TaExactness::doubleDouble ? QStringLiteral("Exact to rounding")
                                                                                : QStringLiteral("Exact"));
    EXPECT_EQ(ok.closeButton()->toolTip(), QStringLiteral("Remove EMA 20"));
    EXPECT_TRUE(failed.failed());
    EXPECT_EQ(failed.badgeText(), QStringLiteral("Error"));
    EXPECT_EQ(failed.badgeTone(), BqTone::bad);
    EXPECT_EQ(failed.area()->tooltip(), QStringLiteral("batch refused"));
    // The failed chip's border is drawn in the bad colour.
    bar.resize(bar.sizeHint().expandedTo(QSize(600, 40)));
    const QImage img = bq::testing::renderWidget(bar, bar.size());
    // The chip's geometry is used directly as image coordinates. The middle of the top edge is on
    // the border and away from the corners.
    const QRect r = failed.geometry();
    const QColor edge = img.pixelColor(r.center().x(), r.top());
    EXPECT_EQ(edge.rgb(), BqTokens::of(&bar).bad.rgb());
    // Chips still edit and remove without an add action.
    bar.chips()[0]->area()->activate();
    EXPECT_EQ(edited, &ema);
    bar.chips()[1]->closeButton()->activate();
    EXPECT_EQ(removed, &bad);
    // After a good recomputation the chip shows its exactness again.
    scripted->failBatch = false;
    bad.recompute();
    // The list is set again after the recomputation, and the chips are then fetched from the bar,
    // not through ok and failed, which were bound before set().
    bar.set(chart.list(), {});
    EXPECT_FALSE(bar.chips()[1]->failed());
    EXPECT_EQ(bar.chips()[1]->badgeTone(), BqTone::ok);
}

TEST(StudyBar, ManyStudiesWrapAtTheirHeight) {
    BarChart chart;
    // Twelve studies, with periods 5 to 16.
    for (int p = 5; p < 17; ++p) chart.add(engine(), "SMA", {{"timeperiod", p}});
    BqStudyBar bar(chart.list(), {.add = [] {}}, QStringLiteral("Engine on this machine"));
    // A width of 4000 leaves room for all chips on one line, which gives the height to compare
    // with.
    const int oneLine = bar.layout()->heightForWidth(4000);
    const int narrow = bar.layout()->heightForWidth(320);
    EXPECT_GT(narrow, 3 * oneLine);
    bar.resize(320, narrow);
    bq::testing::renderWidget(bar, bar.size());
    // No chip is expected at -1, so the first one starts a line. Tops of 0, 0, 28, 28 would count
    // as two lines.
    int lines = 0, lastTop = -1;
    for (const BqStudyChip* c : bar.chips()) {
        EXPECT_EQ(c->height(), 24);
        if (c->y() != lastTop) ++lines, lastTop = c->y();
    }
    EXPECT_GE(lines, 4);
}

// A change of the interface scale builds the chips again at the new size.
TEST(StudyBar, ChipsFollowTheInterfaceScale) {
    BarChart chart;
    chart.add(engine(), "EMA", {{"timeperiod", 20}});
    BqStudyBar bar(chart.list(), {.add = [] {}});
    EXPECT_EQ(bar.chips()[0]->sizeHint().height(), 24);
    bqSetUiScale(1.5);
    // Still one chip: the rebuilt chip replaces the old one and is not added beside it. Chips are
    // fetched anew after each change, since a kept pointer could be to a replaced one.
    EXPECT_EQ(bar.chips().size(), 1u);
    EXPECT_EQ(bar.chips()[0]->sizeHint().height(), 36);
    // Checks the way back, and also leaves the scale at 1.0 for the tests that follow.
    bqSetUiScale(1.0);
    EXPECT_EQ(bar.chips()[0]->sizeHint().height(), 24);
}

// The bar and the picker as a user sees them, in both schemes.
// Drawn as the program draws them: its faces and its theme applied to the
// whole application (the inputs' look comes from the theme's style).
TEST(StudyBar, RenderInBothSchemes) {
    // loadFonts() returns an error text, empty on success. Without the faces the images could not
    // match, so the test stops here.
    ASSERT_EQ(bq::loadFonts(), QString());
    for (const BqTokens* tokens : {&BqTokens::dark(), &BqTokens::light()}) {
        const QString scheme = tokens->isDark ? QStringLiteral("dark") : QStringLiteral("light");
        SCOPED_TRACE(scheme.toStdString());
        bqApplyTheme(*tokens);
        BarChart chart;
        auto scripted = std::make_shared<ScriptedBackend>(engine());
        chart.add(engine(), "EMA", {{"timeperiod", 20}});
        chart.add(engine(), "BBANDS", {{"timeperiod", 20}});
        chart.add(engine(), "RSI");
        // Affects only the MACD study below, the one on the scripted backend, so the image holds a
        // failed chip beside good ones.
        scripted->failBatch = true;
        chart.add(scripted, "MACD");
        QWidget host;
        BqTokens::setScope(&host, tokens);
        host.setAutoFillBackground(true);
        QPalette pal = host.palette();
        pal.setColor(QPalette::Window, tokens->surface);
        host.setPalette(pal);
        // The host owns the bar. It is declared after the chart and so destroyed first, taking the
        // bar away before the studies it points to.
        auto* bar = new BqStudyBar(chart.list(), {.add = [] {}}, engine()->label(), &host);
        // Leaves a margin of 8 on each side of the 600 by 80 image: 8 + 584 + 8 and 8 + 64 + 8.
        bar->setGeometry(8, 8, 584, 64);
        EXPECT_TRUE(bq::testing::renderMatchesControl(
            host, QSize(600, 80), 1.0, QStringLiteral(BQ_TEST_DATA_DIR "/study_bar_") + scheme + QStringLiteral(".png"),
            QStringLiteral(BQ_TEST_OUT_DIR), {.channelDelta = 24, .pixels = 400}));

        QWidget card;
        BqTokens::setScope(&card, tokens);
        card.setAutoFillBackground(true);
        QPalette cp = card.palette();
        cp.setColor(QPalette::Window, tokens->surface);
        card.setPalette(cp);
        auto* picker = new IndicatorPicker(engine(), std::nullopt, false, [](std::optional<StudyChoice>) {}, &card);
        picker->setGeometry(0, 0, 980, 640);
        EXPECT_TRUE(bq::testing::renderMatchesControl(
            card, QSize(980, 640), 1.0,
            QStringLiteral(BQ_TEST_DATA_DIR "/indicator_picker_") + scheme + QStringLiteral(".png"),
            QStringLiteral(BQ_TEST_OUT_DIR), {.channelDelta = 24, .pixels = 1500}));
    }
    // The theme belongs to the whole application and the loop ends on the light one, so the dark
    // one is put back for later tests.
    bqApplyTheme(BqTokens::dark());
}
