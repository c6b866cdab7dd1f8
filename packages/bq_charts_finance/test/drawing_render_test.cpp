// Render checks of the drawings (the five kinds, handles, price tags), the
// toolbar and the note dialog, in both schemes. BQ_UPDATE_CONTROLS=1 rewrites
// the controls in test/data.
#include "drawing_fixture.h"

#include <bq_charts/render.h>
#include <bq_charts/series.h>
#include <bq_charts/theme.h>
#include <bq_charts_finance/drawing_toolbar.h>
#include <bq_design_system/fonts.h>
#include <bq_design_system/overlay.h>
#include <bq_design_system/theme.h>
#include <bq_testing/render_check.h>
#include <bq_testing/run_task.h>
#include <bq_testing/wait.h>

#include <QPainter>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <cmath>

using drawing_test::Chart;

namespace {

// Loads the fonts once before the first test, as text in the pictures depends on them. loadFonts
// answers with an empty string on success, otherwise the text shows up in the failed assertion.
class FontsEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(bq::loadFonts(), QString()); }
};
// Registered while statics are initialised, which is before the tests run. GoogleTest takes
// ownership of the environment, so it must not be deleted here.
const auto* const fontsEnvironment = ::testing::AddGlobalTestEnvironment(new FontsEnvironment);

void checkImage(const QImage& actual, const QString& name) {
    // Half a percent of the pixels, cut to a whole number: 1266 for a 600 x 422 chart, 158 for the
    // 720 x 44 toolbar.
    const qint64 limit = static_cast<qint64>(0.005 * actual.width() * actual.height());
    EXPECT_TRUE(bq::testing::matchesControl(actual, QStringLiteral(BQ_TEST_DATA_DIR "/") + name + ".png",
                                            QStringLiteral(BQ_TEST_OUT_DIR), {24, limit}));
}

const char* scheme(bool dark) { return dark ? "dark" : "light"; }

// Candles that wander between 94 and 106 under the drawings.
struct Scene : Chart {
    // bars belongs to the Chart base, which is constructed before this member, so it already
    // exists here.
    BqCandles candles{bars, QStringLiteral("XYZ")};
    Scene() : Chart(drawing_test::minuteTimes(50)) {
        std::vector<double> t = drawing_test::minuteTimes(50), o, h, l, cl;
        double px = 100;
        for (int i = 0; i < 50; ++i) {
            // The two waves stay within 5.5 of 100. At i = 0 the close is 101.5 and the open 100,
            // so the wicks below reach from 99.4 to 102.1.
            const double nx = 100 + std::sin(i * 0.3) * 4 + std::cos(i * 0.11) * 1.5;
            o.push_back(px);
            cl.push_back(nx);
            h.push_back(std::max(px, nx) + 0.6);
            l.push_back(std::min(px, nx) - 0.6);
            // The next candle opens where this one closed.
            px = nx;
        }
        bars.load(t, o, h, l, cl);
        controller->panes.front()->add(candles);
    }
    QImage paint(const BqChartTheme& theme) {
        const QSize size(600, 422);
        // QImage leaves its pixels uninitialised, so the picture depends on paintBase covering the
        // whole size.
        QImage img(size, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&img);
        controller->renderer().paintBase(p, QSizeF(size), theme, 1);
        return img;
    }
};

// i and b->first are bar positions and become times here; p and b->second are prices. The first
// anchor drops any fraction of its position, while the second passes it on to timeOf. The pane
// keeps its default.
BqDrawing make(BqDrawKind kind, const Chart& c, double i, double p, std::optional<std::pair<double, double>> b,
               std::int64_t color) {
    BqDrawing d;
    d.kind = kind;
    d.a = {c.bars.time(static_cast<std::int64_t>(i)), p};
    if (b) d.b = BqAnchor{c.layer->timeOf(b->first), b->second};
    d.color = color;
    return d;
}

}  // namespace

TEST(DrawingRender, FiveKindsWithHandlesAndPriceTags) {
    for (bool dark : {true, false}) {
        // A new scene for each scheme, so no selection or drawing carries over from the previous
        // round.
        Scene s;
        std::vector<BqDrawing> ds;
        ds.push_back(make(BqDrawKind::fib, s, 4, 95, std::pair{18.0, 105.0}, 2));
        BqDrawing trend = make(BqDrawKind::trend, s, 20, 96, std::pair{32.0, 100.0}, 1);
        trend.extend = true;
        ds.push_back(trend);
        ds.push_back(make(BqDrawKind::rect, s, 34, 104, std::pair{44.0, 101.5}, 4));
        ds.push_back(make(BqDrawKind::hline, s, 40, 97.5, std::nullopt, 3));
        ds.push_back(make(BqDrawKind::hline, s, 40, 109.9, std::nullopt, 0));  // just inside the top
        ds.push_back(make(BqDrawKind::hline, s, 40, 120, std::nullopt, 5));    // above the range: no tag
        BqDrawing note = make(BqDrawKind::text, s, 36, 106.5, std::nullopt, 0);
        note.text = QStringLiteral("Range before the break");
        ds.push_back(note);
        ds.push_back(make(BqDrawKind::text, s, 22, 92, std::nullopt, 6));  // empty: "Note"
        BqDrawing other = make(BqDrawKind::hline, s, 40, 99, std::nullopt, 1);
        other.pane = QStringLiteral("study");  // another pane: neither drawn nor tagged
        ds.push_back(other);
        s.layer->putDrawings(ds);
        // The selected box shows its handles.
        s.click(Chart::xOf(34), Chart::yOf(104));
        // Index 2 is the rectangle, the third one pushed; the click was on its first anchor.
        // Inserting a drawing before it shifts this index.
        ASSERT_EQ(s.layer->selected(), s.layer->drawings()[2].get());
        checkImage(s.paint(BqChartTheme::forTokens(dark ? BqTokens::dark() : BqTokens::light())),
                   QStringLiteral("drawing_kinds_%1").arg(scheme(dark)));
    }
}

TEST(DrawingRender, PendingTrendIsHighlightedOnTop) {
    for (bool dark : {true, false}) {
        Scene s;
        s.layer->putDrawings({make(BqDrawKind::rect, s, 4, 104, std::pair{18.0, 96.0}, 0)});
        s.layer->setTool(BqDrawKind::trend);
        // Press and release at one point set the first anchor and leave the line pending; the
        // hover then moves its free end. The start lies inside the rectangle (bars 4 to 18, prices
        // 96 to 104), so the two overlap and the picture shows which is on top.
        s.send(BqPointerPhase::down, Chart::xOf(6), Chart::yOf(102));
        s.send(BqPointerPhase::up, Chart::xOf(6), Chart::yOf(102));
        s.send(BqPointerPhase::hover, Chart::xOf(24), Chart::yOf(97));
        checkImage(s.paint(BqChartTheme::forTokens(dark ? BqTokens::dark() : BqTokens::light())),
                   QStringLiteral("drawing_pending_%1").arg(scheme(dark)));
    }
}

TEST(DrawingRender, SteadyRepaintMakesNoNewTextLayouts) {
    Scene s;
    BqDrawing fib = make(BqDrawKind::fib, s, 4, 95, std::pair{18.0, 105.0}, 2);
    BqDrawing note = make(BqDrawKind::text, s, 36, 106.5, std::nullopt, 0);
    note.text = QStringLiteral("n");
    s.layer->putDrawings({fib, note, make(BqDrawKind::hline, s, 40, 97.5, std::nullopt, 3)});
    s.paint(BqChartTheme::darkSet());
    const auto made = s.layer->texts().layoutsMade();
    // Without this the comparison below would also pass for a counter that stays at 0.
    EXPECT_GT(made, 0);
    s.paint(BqChartTheme::darkSet());
    EXPECT_EQ(s.layer->texts().layoutsMade(), made);
}

TEST(DrawingRender, ToolbarInBothSchemes) {
    for (bool dark : {true, false}) {
        // The theme is global, so it is set before the widgets are built.
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        Chart c;
        // One default drawing gives "Clear all" something to act on; the calls after it put
        // colour, magnet and tool into visible states.
        c.layer->putDrawings({BqDrawing{}});
        c.layer->setColor(2);
        c.layer->setMagnet(true);
        c.layer->setTool(BqDrawKind::fib);
        QWidget host;
        host.setAutoFillBackground(true);
        auto* col = new QVBoxLayout(&host);
        col->setContentsMargins(8, 8, 8, 8);
        // The layout hands the toolbar to host. As host is declared after c, it is destroyed
        // first, and the toolbar goes before the layer it refers to.
        col->addWidget(new BqDrawingToolbar(*c.layer));
        col->addStretch(1);
        QImage img = bq::testing::renderWidget(host, QSize(720, 44));
        checkImage(img, QStringLiteral("drawing_toolbar_%1").arg(scheme(dark)));
    }
    // Puts the dark theme back, since the loop ends on light and later tests share the process.
    bqApplyTheme(BqTokens::dark());
}

TEST(DrawingRender, NoteDialogInBothSchemes) {
    for (bool dark : {true, false}) {
        bqApplyTheme(dark ? BqTokens::dark() : BqTokens::light());
        QWidget window;
        window.setAutoFillBackground(true);
        window.resize(480, 260);
        // Lets show() run its course without a window appearing on the screen.
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.show();
        // The dialog must be on the stack as soon as start returns, because its layer is fetched
        // without waiting.
        auto task = bq::testing::start(askNoteText(&window));
        BqOverlayLayer* layer = BqOverlayStack::of(&window)->top();
        ASSERT_NE(layer, nullptr);
        // Waits until the layer is fully shown; an earlier picture could catch it half faded in
        // and differ from run to run.
        ASSERT_TRUE(bq::testing::waitFor([&] { return layer->shownFraction() >= 1.0; }));
        QImage img = bq::testing::renderWidget(window, QSize(480, 260));
        checkImage(img, QStringLiteral("drawing_note_dialog_%1").arg(scheme(dark)));
        layer->dismiss();
        EXPECT_EQ(task.finish(bq::testing::kDefaultWaitMs), std::nullopt);
    }
    bqApplyTheme(BqTokens::dark());
}

TEST(DrawingRender, ColourIndexesWrapAroundThePalette) {
    Scene s;
    const BqChartTheme& theme = BqChartTheme::darkSet();
    // The indexes expected below hold only for a palette of seven: 7 wraps to 0 and -1 to 6. A
    // plain C++ remainder would give -1 for the latter, outside the palette.
    ASSERT_EQ(theme.series.size(), 7u);
    BqDrawing seven = make(BqDrawKind::hline, s, 40, 100, std::nullopt, 7);
    BqDrawing minusOne = make(BqDrawKind::hline, s, 40, 95, std::nullopt, -1);
    // Far from zero: the retracement's level colours must not overflow.
    BqDrawing far = make(BqDrawKind::fib, s, 4, 92, std::pair{18.0, 96.0}, INT64_MAX);
    // The retracement only has to be painted without harm; its colours aren't compared. Only the
    // two levels are sampled below.
    s.layer->putDrawings({seven, minusOne, far});
    const QImage img = s.paint(theme);
    EXPECT_EQ(img.pixel(546, static_cast<int>(Chart::yOf(100))), theme.series[0]);
    EXPECT_EQ(img.pixel(546, static_cast<int>(Chart::yOf(95))), theme.series[6]);
}
